// Spawn modifiers: the commands fill records, the rules change a particle
// with draws from the process generator, and the records write themselves
// back as the lines that recreate them.
#include "engine/qvt/particles/particle_modifiers.h"

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/particles/particle_file.h"
#include "engine/servlib/maths/random.h"
#include "tests/engine/qvt/particles/crt_draws.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using PmtDraws = particles_test::CrtDraws;

// Starts the console and then the particle module, and makes one registered declaration current,
// because a particle_spawn_ line run through the console adds its record to the current
// declaration. The tests then allocate a particle, run the records on it with
// ParticleRunSpawnModifiers, and compare the outcome with a second generator started from the same
// seed.
class SpawnModifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The module picks its table sizes from this global while it initialises, so the value has
        // to be set before Initialize. The old value is kept because the global outlives the
        // fixture.
        savedPicmip_ = g_r_picmip;
        g_r_picmip = 1;
        ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
        ASSERT_TRUE(ModuleParticles_c::Instance()->Initialize());
        declaration_ = ParticleDeclaration_New();
        std::strcpy(declaration_->name, "test");
        ASSERT_TRUE(ParticleDeclaration_Register(declaration_));
        ParticleDeclaration_SetCurrent(declaration_);
        emitter_ = Emitter_t::Create();
    }
    void TearDown() override {
        // The current declaration is dropped before the module holding it shuts down, and the two
        // modules stop in the reverse of their starting order.
        ParticleDeclaration_SetCurrent(nullptr);
        ModuleParticles_c::Instance()->Shutdown();
        ModuleConsole_c::Instance()->Shutdown();
        g_r_picmip = savedPicmip_;
    }
    // A new particle as the emission makes it.
    Particle_t* fresh() {
        // The flags stay as ParticleAllocate left them, with the alive bit set, since the rules
        // skip a particle without it. The other fields get known values, so an expectation can be
        // computed from them.
        Particle_t* p = ParticleAllocate(emitter_, declaration_);
        EXPECT_NE(p, nullptr);
        std::memset(p->position, 0, sizeof p->position);
        std::memset(p->velocity, 0, sizeof p->velocity);
        p->age = 0;
        p->lifetime = 60;
        // 512 is also the factor in the size expectations: a size of 2 with a draw of 0 gives
        // 1024.
        p->sizeX = p->sizeY = 512;
        p->rotation = 0;
        for (float& c : p->colour) c = 1.0f;
        p->frame = 0;
        return p;
    }
    // Collects the text of all the spawn records in list order, each written by the type that its
    // typeId selects. Write takes a FILE*, so the text passes through a temporary file.
    std::string written(const Effect_t& d) {
        std::FILE* f = std::tmpfile();
        for (std::int32_t i = 0; i < d.spawnModifierCount; ++i)
            ParticleUpdateTypeById(d.spawnModifiers[i].typeId)->Write(f, &d.spawnModifiers[i]);
        // A stream that was written to must be repositioned before it is read, and the text is
        // wanted from its start.
        std::rewind(f);
        std::string out;
        // c is an int so that EOF stays distinct from every byte value.
        for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<char>(c));
        std::fclose(f);
        return out;
    }
    Effect_t* declaration_ = nullptr;
    Emitter_t* emitter_ = nullptr;
    std::int32_t savedPicmip_ = 0;
};

// Runs each console line alone on a new particle. before sets what the rule should read or
// overwrite, and expect recomputes the result from r, which repeats the generator's draws. The
// order of the draws in expect is therefore part of what is checked.
TEST_F(SpawnModifierTest, EveryKindAppliesItsRule) {
    struct Case {
        const char* line;
        std::function<void(Particle_t&)> before;
        std::function<void(Particle_t&, PmtDraws&)> expect;
    };
    auto none = [](Particle_t&) {};
    const Case cases[] = {
        {"particle_spawn_boxposition 1 2 3 0.5 0.25 2", none,
         [](Particle_t& p, PmtDraws& r) {
             // The rule draws z first and x last. The declarators are evaluated from left to
             // right, so their order here must stay z, y, x.
             const float z = r.spread(2), y = r.spread(0.25f), x = r.spread(0.5f);
             EXPECT_FLOAT_EQ(p.position[0], 1 + x);
             EXPECT_FLOAT_EQ(p.position[1], 2 + y);
             EXPECT_FLOAT_EQ(p.position[2], 3 + z);
         }},
        {"particle_spawn_sphericalposition 2 0.5", none,
         [](Particle_t& p, PmtDraws& r) {
             // The radius is drawn first. The draws that then place the point inside that radius
             // are not repeated here, so only the distance is bounded, with a small factor for
             // rounding.
             const float rad = 2 + r.spread(0.5f);
             const float d = std::sqrt(p.position[0] * p.position[0] + p.position[1] * p.position[1] +
                                       p.position[2] * p.position[2]);
             EXPECT_LE(d, rad * 1.0001f);
             EXPECT_GT(d, 0.0f);
         }},
        {"particle_spawn_cylindrycalposition 3 0", [](Particle_t& p) { p.position[1] = 7; },
         [](Particle_t& p, PmtDraws&) {
             // The cylinder's axis is y, which keeps its 7. The other two coordinates lie in a
             // disc of radius 3, so the sum of their squares is at most 9, plus a little for
             // rounding.
             EXPECT_EQ(p.position[1], 7.0f);
             EXPECT_LE(p.position[0] * p.position[0] + p.position[2] * p.position[2], 9.001f);
         }},
        {"particle_spawn_randomsize 2 0.5", none,
         [](Particle_t& p, PmtDraws& r) {
             // One draw serves both axes, and the product is cut towards zero, not rounded: a draw
             // of 0.3 gives 2.3 * 512 = 1177.6, stored as 1177.
             const auto s = static_cast<std::int16_t>(static_cast<std::int32_t>((2 + r.spread(0.5f)) * 512.0f));
             EXPECT_EQ(p.sizeX, s);
             EXPECT_EQ(p.sizeY, s);
         }},
        {"particle_spawn_boxvelocity 0 1 0 1 1 1", [](Particle_t& p) { p.velocity[1] = 10; },
         [](Particle_t& p, PmtDraws& r) {
             // The draws again run from z to x, and the result is added to the velocity already
             // there: 10 + 1 + y.
             const float z = r.spread(1), y = r.spread(1), x = r.spread(1);
             EXPECT_FLOAT_EQ(p.velocity[0], x);
             EXPECT_FLOAT_EQ(p.velocity[1], 11 + y);
             EXPECT_FLOAT_EQ(p.velocity[2], z);
         }},
        {"particle_spawn_starvelocity 0 0 0 2 0", [](Particle_t& p) { p.position[0] = 3; p.position[2] = 4; },
         [](Particle_t& p, PmtDraws& r) {
             // The speed uses up a draw even though its spread is 0. The particle at (3, 0, 4) is
             // 5 away from the centre, so its direction is (0.6, 0, 0.8), and a speed of 2 gives
             // 1.2 and 1.6.
             r.next();
             EXPECT_FLOAT_EQ(p.velocity[0], 1.2f);
             EXPECT_FLOAT_EQ(p.velocity[2], 1.6f);
         }},
        // At the centre: no direction, the velocity is kept.
        {"particle_spawn_starvelocity 1 1 1 2 0",
         [](Particle_t& p) { p.position[0] = p.position[1] = p.position[2] = 1; p.velocity[0] = 5; },
         [](Particle_t& p, PmtDraws& r) {
             r.next();  // the speed is drawn all the same
             EXPECT_EQ(p.velocity[0], 5.0f);
             EXPECT_EQ(p.velocity[1], 0.0f);
         }},
        {"particle_spawn_randomrotation 1.5707964 0", [](Particle_t& p) { p.rotation = 100; },
         [](Particle_t& p, PmtDraws& r) {
             // A full turn is 65536 steps, so the quarter turn of 1.5707964 radians adds 16384 to
             // the rotation.
             r.next();
             EXPECT_EQ(p.rotation, 100 + 16384);
         }},
        {"particle_spawn_randomrotation 1.5707964 0", [](Particle_t& p) { p.flags |= 0x2; p.rotation = 100; },
         [](Particle_t& p, PmtDraws& r) {
             // With flag 0x2 set the same angle is subtracted. 100 - 16384 is -16284, which wraps
             // to 49252 in 16 bits. This is the flag that particle_spawn_randomspin sets from the
             // low bit of its draw.
             r.next();
             EXPECT_EQ(p.rotation, static_cast<std::uint16_t>(100 - 16384));
         }},
        {"particle_spawn_boxcolor 0.5 0.5 0.5 0.5 0.1 0.2 0.3 0.4", [](Particle_t& p) { p.colour[0] = 9; },
         [](Particle_t& p, PmtDraws& r) {
             // The fourth component is drawn first, and each component has its own spread, so
             // swapped draws would show as wrong colours.
             const float w = r.spread(0.4f), z = r.spread(0.3f), y = r.spread(0.2f), x = r.spread(0.1f);
             EXPECT_FLOAT_EQ(p.colour[0], 0.5f + x);  // replaced, not added to
             EXPECT_FLOAT_EQ(p.colour[1], 0.5f + y);
             EXPECT_FLOAT_EQ(p.colour[2], 0.5f + z);
             EXPECT_FLOAT_EQ(p.colour[3], 0.5f + w);
         }},
        {"particle_spawn_randomtime 30 10", none,
         [](Particle_t& p, PmtDraws& r) {
             // The lifetime is cut to a whole number. The two cases below show the difference
             // between the time rules: a lifetime of -5 is raised to 1, while an age of -10 stays
             // negative.
             EXPECT_EQ(p.lifetime, static_cast<std::int16_t>(static_cast<std::int32_t>(30 + r.spread(10))));
         }},
        {"particle_spawn_randomtime -5 0", none, [](Particle_t& p, PmtDraws& r) { r.next(); EXPECT_EQ(p.lifetime, 1); }},
        {"particle_spawn_delaytime -10 0", none, [](Particle_t& p, PmtDraws& r) { r.next(); EXPECT_EQ(p.age, -10); }},
        {"particle_spawn_resetposition", [](Particle_t& p) { p.position[1] = 4; p.flags |= PARTICLE_WORLD_SPACE; },
         [](Particle_t& p, PmtDraws&) {
             // Resetting the position also clears the world space flag, so the two have to be
             // checked together.
             EXPECT_EQ(p.position[1], 0.0f);
             EXPECT_EQ(p.flags & PARTICLE_WORLD_SPACE, 0);
         }},
        {"particle_spawn_resetvelocity", [](Particle_t& p) { p.velocity[2] = 4; },
         [](Particle_t& p, PmtDraws&) { EXPECT_EQ(p.velocity[2], 0.0f); }},
        {"particle_spawn_resetrotation", [](Particle_t& p) { p.rotation = 4; },
         [](Particle_t& p, PmtDraws&) { EXPECT_EQ(p.rotation, 0); }},
        // Mesh kinds without an attached mesh do nothing.
        {"particle_spawn_meshemission 2", none, [](Particle_t& p, PmtDraws&) { EXPECT_EQ(p.velocity[0], 0.0f); }},
        {"particle_spawn_meshposition", none, [](Particle_t& p, PmtDraws&) { EXPECT_EQ(p.position[0], 0.0f); }},
        {"particle_spawn_meshattachemission 1", none, [](Particle_t& p, PmtDraws&) { EXPECT_EQ(p.position[0], 0.0f); }},
        {"particle_spawn_meshattachdirectionemission 1 3", none,
         [](Particle_t& p, PmtDraws&) { EXPECT_EQ(p.velocity[2], 0.0f); }},
        {"particle_spawn_randomspin", none,
         [](Particle_t& p, PmtDraws& r) { EXPECT_EQ((p.flags & 0x2) != 0, (r.next() & 1) != 0); }},
        {"particle_spawn_texturestartframe 2 9", none,
         [](Particle_t& p, PmtDraws& r) { EXPECT_EQ(p.frame, 2 + r.next() % 7); }},
        {"particle_spawn_randomsizeaxis 1 0.5 3 0.25", none,
         [](Particle_t& p, PmtDraws& r) {
             // Unlike particle_spawn_randomsize, this rule makes two draws, the one for sizeX
             // before the one for sizeY.
             EXPECT_EQ(p.sizeX, static_cast<std::int16_t>(static_cast<std::int32_t>((1 + r.spread(0.5f)) * 512.0f)));
             EXPECT_EQ(p.sizeY, static_cast<std::int16_t>(static_cast<std::int32_t>((3 + r.spread(0.25f)) * 512.0f)));
         }},
    };
    for (std::uint32_t seed = 1; seed <= 3; ++seed)
        for (const Case& c : cases) {
            SCOPED_TRACE(c.line);
            // Emptying the list puts the next line's record at index 0, so only the rule under
            // test runs on the particle.
            declaration_->spawnModifierCount = 0;
            ASSERT_TRUE(ConsoleParseAndExec(c.line));
            ASSERT_EQ(declaration_->spawnModifierCount, 1);
            Particle_t* p = fresh();
            c.before(*p);
            // Seeded only after the particle is ready, directly before the rules run, so the
            // generator's final state depends on the rule's own draws.
            servlib::crt_random().seed(seed);
            ParticleRunSpawnModifiers(p, declaration_);
            // r starts from the same seed, and its state is compared below. An expectation must
            // therefore call next() even for a draw whose value has no effect, as with a spread of
            // 0.
            PmtDraws r{seed};
            c.expect(*p, r);
            // Every draw the rule made is accounted for.
            if (std::strstr(c.line, "spherical") == nullptr && std::strstr(c.line, "cylindrycal") == nullptr)
                EXPECT_EQ(servlib::crt_random().state(), r.state);
            ParticleFree(p);
        }
}

// With the flags at 0 the alive bit is missing, so the reset rule must not run and the rotation
// keeps its 9.
TEST_F(SpawnModifierTest, ADeadParticleIsLeftAlone) {
    ASSERT_TRUE(ConsoleParseAndExec("particle_spawn_resetrotation"));
    Particle_t* p = fresh();
    p->rotation = 9;
    p->flags = 0;
    ParticleRunSpawnModifiers(p, declaration_);
    EXPECT_EQ(p->rotation, 9);
    // The particle gets its alive flag back before TearDown shuts the module down.
    p->flags = PARTICLE_ALIVE;
}

// The start frame is the lower bound plus the draw modulo the width of the range, so the upper
// bound itself is not reached. Bounds of 3 and 3 would give a width of 0. The record ends up
// holding 3 and 4, where any draw modulo 1 is 0 and the frame is 3.
TEST_F(SpawnModifierTest, EqualFrameBoundsGiveThatFrameAndRaiseTheRecord) {
    ASSERT_TRUE(ConsoleParseAndExec("particle_spawn_texturestartframe 3 3"));
    for (int i = 0; i < 5; ++i) {
        Particle_t* p = fresh();
        ParticleRunSpawnModifiers(p, declaration_);
        EXPECT_EQ(p->frame, 3);
    }
    EXPECT_EQ(written(*declaration_), "particle_spawn_texturestartframe 3 4\n");
}

// A declaration holds 32 spawn records. The 33rd command still reports success to the console, so
// a caller sees the limit only in the count.
TEST_F(SpawnModifierTest, AThirtyThirdModifierAddsNothing) {
    for (int i = 0; i < 33; ++i) ASSERT_TRUE(ConsoleParseAndExec("particle_spawn_randomsize 1 0"));
    EXPECT_EQ(declaration_->spawnModifierCount, 32);
    // Without a current declaration the command has nowhere to put a record, and the earlier
    // declaration must not receive it.
    ParticleDeclaration_SetCurrent(nullptr);
    ConsoleParseAndExec("particle_spawn_randomsize 1 0");
    EXPECT_EQ(declaration_->spawnModifierCount, 32);
}

TEST_F(SpawnModifierTest, ZeroRadiiGiveTheZeroPoint) {
    servlib::crt_random().seed(5);
    const ParticleVec4 ball = RandomPointInBall(0.0f);
    const ParticleVec4 disc = RandomPointInDisc(0.0f);
    EXPECT_EQ(ball.x, 0.0f);
    EXPECT_EQ(ball.y, 0.0f);
    EXPECT_EQ(ball.z, 0.0f);
    EXPECT_EQ(disc.x, 0.0f);
    EXPECT_EQ(disc.y, 0.0f);
    // No number at all ends too.
    EXPECT_EQ(RandomPointInBall(std::nanf("")).x, 0.0f);
    // An infinite radius has to come to an end as well, and gives 0 like the NaN above.
    EXPECT_EQ(RandomPointInDisc(INFINITY).y, 0.0f);
}

TEST_F(SpawnModifierTest, WrittenLinesRecreateTheRecordsWordForWord) {
    const char* lines[] = {
        "particle_spawn_boxposition 1.5 -2 3 0.5 0.25 2",
        "particle_spawn_sphericalposition 2 0.5",
        "particle_spawn_cylindrycalposition 3 0.125",
        "particle_spawn_randomsize 2 0.5",
        "particle_spawn_boxvelocity 0 1 0 1 1 1",
        "particle_spawn_starvelocity 0 0.5 0 2 0.75",
        "particle_spawn_randomrotation 1.25 0.5",
        "particle_spawn_boxcolor 0.5 0.5 0.5 0.5 0.1 0.2 0.3 0.4",
        "particle_spawn_perlinalpha 1 2 3 0.5 0.25",
        "particle_spawn_randomtime 30 10",
        "particle_spawn_delaytime -10 0",
        "particle_spawn_resetposition",
        "particle_spawn_resetvelocity",
        "particle_spawn_resetrotation",
        "particle_spawn_meshemission 2",
        "particle_spawn_meshposition",
        "particle_spawn_randomspin",
        "particle_spawn_meshattachemission 7",
        "particle_spawn_texturestartframe 2 9",
        "particle_spawn_meshattachdirectionemission 3 1.5",
        "particle_spawn_randomsizeaxis 1 0.5 3 0.25",
    };
    for (const char* line : lines) ASSERT_TRUE(ConsoleParseAndExec(line)) << line;
    ASSERT_EQ(declaration_->spawnModifierCount, 21);
    // Type ids do not follow the list order: index 17 is particle_spawn_meshattachemission, whose
    // id is 43. Its argument is stored as the integer 7, not as float bits.
    EXPECT_EQ(declaration_->spawnModifiers[17].typeId, 43);
    EXPECT_EQ(declaration_->spawnModifiers[17].words[0], 7u);
    // The first three numbers fill words 0 to 2, word 3 stays 0, and the fourth number starts at
    // word 4. The star velocity has the same gap, so its fifth number is in word 5.
    EXPECT_EQ(declaration_->spawnModifiers[0].words[3], 0u);
    EXPECT_EQ(declaration_->spawnModifiers[0].words[4], std::bit_cast<std::uint32_t>(0.5f));
    EXPECT_EQ(declaration_->spawnModifiers[5].words[5], std::bit_cast<std::uint32_t>(0.75f));
    const std::string text = written(*declaration_);
    EXPECT_NE(text.find("particle_spawn_boxposition 1.500000 -2.000000 3.000000 0.500000 0.250000 2.000000\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("particle_spawn_meshattachdirectionemission 3 1.500000\n"), std::string::npos) << text;

    // The copy needs a name of its own to be registered, and must be current before the lines are
    // run again, or they would go to the first declaration.
    Effect_t* again = ParticleDeclaration_New();
    std::strcpy(again->name, "again");
    ASSERT_TRUE(ParticleDeclaration_Register(again));
    ParticleDeclaration_SetCurrent(again);
    std::size_t start = 0;
    // Takes the text apart at its newlines and runs each piece without the newline. Text after the
    // last newline would be left out, so each written line has to end with one.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        ASSERT_TRUE(ConsoleParseAndExec(text.substr(start, end - start).c_str()));
    ASSERT_EQ(again->spawnModifierCount, 21);
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(again->spawnModifiers[i].typeId, declaration_->spawnModifiers[i].typeId) << i;
        // Compares all the words of a record, including those its kind has no argument for, so
        // these must be filled the same way on both runs.
        EXPECT_EQ(std::memcmp(again->spawnModifiers[i].words, declaration_->spawnModifiers[i].words,
                              sizeof again->spawnModifiers[i].words),
                  0)
            << lines[i];
    }
    // Writing the copy gives the same text, so repeated saving and loading does not change the
    // lines.
    EXPECT_EQ(written(*again), text);
}

// Uses no fixture, so the mapping has to work without a started module. The ids have gaps: 1 to
// 17, then 43, 44, 49 and 51.
TEST(ParticleUpdateTypesTest, IdsMapBothWays) {
    for (std::int32_t id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 43, 44, 49, 51}) {
        SpawnUpdateBase_c* t = ParticleUpdateTypeById(id);
        ASSERT_NE(t, nullptr) << id;
        EXPECT_EQ(ParticleUpdateTypeId(t), id);
    }
    for (std::int32_t id : {0, 18, 53, -1}) EXPECT_EQ(ParticleUpdateTypeById(id), nullptr) << id;
    // A null type maps to 0, and id 0 maps to no type, so 0 can stand for "none" in both
    // directions.
    EXPECT_EQ(ParticleUpdateTypeId(nullptr), 0);
}

}  // namespace

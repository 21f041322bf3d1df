// Step and collision modifiers: script lines make the records, the rules
// change live particles (with the process generator seeded), spawn children
// and ask the emitter's collision callback.
#include "engine/qvt/particles/particle_modifiers.h"

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/particles/particle_file.h"
#include "engine/qvt/particles/particle_step.h"
#include "engine/qvt/particles/perlin.h"
#include "engine/servlib/maths/random.h"
#include "tests/engine/qvt/particles/crt_draws.h"

#include "platform/d3d9_base/d3dx_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using PxtDraws = particles_test::CrtDraws;

// Runs step and collision modifiers on real particles. A script line goes through the console and
// appends an Update_t to the current declaration; Line returns that record, and Apply finds its
// kind by typeId and runs it on one particle, without the emitter's step. Fresh gives a particle
// in a known state. Results also depend on things outside the particle, namely the emitter's
// clock, the process-wide random generator and the state kept by the step and collision rules, so
// tests set or reset these before they compare.
class ExecModifierTest : public ::testing::Test {
protected:
    // The console comes first because the particles module enters its commands there when it
    // starts. The last two calls clear rule state that could remain from the test before.
    void SetUp() override {
        savedPicmip_ = g_r_picmip;
        g_r_picmip = 1;
        ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
        ASSERT_TRUE(ModulePerlin_c::Instance()->Initialize());
        ASSERT_TRUE(ModuleParticles_c::Instance()->Initialize());
        declaration_ = Declare("test");
        // Registering does not select, so the declaration is made current here; otherwise the
        // lines that tests run would have nothing to write to.
        ParticleDeclaration_SetCurrent(declaration_);
        emitter_ = Emitter_t::Create();
        ParticleEffect_SetDeclaration(emitter_, declaration_);
        ParticleExecResetState();
        ParticleCollideReset();
    }
    // Clears the selection first, then stops the modules in the reverse of their start order.
    void TearDown() override {
        ParticleDeclaration_SetCurrent(nullptr);
        ModuleParticles_c::Instance()->Shutdown();
        ModulePerlin_c::Instance()->Shutdown();
        ModuleConsole_c::Instance()->Shutdown();
        g_r_picmip = savedPicmip_;
    }
    // Makes a declaration without a script. Registering it lets a quoted name in a later line
    // resolve to it, so a target has to be declared before the line that names it.
    Effect_t* Declare(const char* name) {
        Effect_t* d = ParticleDeclaration_New();
        std::snprintf(d->name, sizeof d->name, "%s", name);
        EXPECT_TRUE(ParticleDeclaration_Register(d));
        return d;
    }
    // A new particle as the emission makes it, of the test declaration.
    Particle_t* Fresh(Effect_t* d = nullptr) {
        // The slot may have held another particle, so the fields that tests read are all written
        // below. Sizes are fixed-point with 512 as 1.0, which is why a size speed of -0.5 takes
        // off 256.
        Particle_t* p = ParticleAllocate(emitter_, d != nullptr ? d : declaration_);
        EXPECT_NE(p, nullptr);
        std::memset(p->position, 0, sizeof p->position);
        std::memset(p->velocity, 0, sizeof p->velocity);
        p->age = 0;
        p->lifetime = 60;
        p->sizeX = p->sizeY = 512;
        p->rotation = 0;
        for (float& c : p->colour) c = 1.0f;
        p->frame = 0;
        return p;
    }
    // The record the line appends to the current declaration's update list.
    Update_t& Line(const std::string& line) {
        // The count before and after proves that the line appended exactly one record; the last
        // entry is then the one just made.
        const std::int32_t before = declaration_->updateModifierCount;
        EXPECT_TRUE(ConsoleParseAndExec(line.c_str())) << line;
        EXPECT_EQ(declaration_->updateModifierCount, before + 1) << line;
        return declaration_->updateModifiers[declaration_->updateModifierCount - 1];
    }
    // The record is passed as mutable because some kinds keep running state in it, such as
    // AttachedSpawn's fraction.
    static void Apply(Particle_t* p, Update_t& u) { ParticleUpdateTypeById(u.typeId)->Apply(p, &u); }
    static bool Alive(const Particle_t* p) { return (p->flags & PARTICLE_ALIVE) != 0; }

    Effect_t* declaration_ = nullptr;
    Emitter_t* emitter_ = nullptr;
    std::int32_t savedPicmip_ = 0;
};

TEST_F(ExecModifierTest, KillingKinds) {
    struct Row {
        const char* line;
        std::function<void(Particle_t&)> before;
        int applies;
        bool alive;
    };
    // Size reaching 0 is still alive; only the step that would go below 0 kills, so 512 at -0.5
    // lives for two steps and dies on the third. For sizespeedxy one axis is enough. groundkill
    // spares a particle exactly at the height, while timekill kills as soon as the time reaches
    // its number.
    const Row rows[] = {
        {"particle_exec_sizespeed -0.5 0 100", [](Particle_t&) {}, 2, true},  // 512 -> 256 -> 0
        {"particle_exec_sizespeed -0.5 0 100", [](Particle_t&) {}, 3, false},
        {"particle_exec_sizespeed -5 10 100", [](Particle_t&) {}, 3, true},  // outside its window
        {"particle_exec_sizespeedxy 0 -1 0 100 0 100", [](Particle_t&) {}, 1, true},
        {"particle_exec_sizespeedxy 0 -1 0 100 0 100", [](Particle_t&) {}, 2, false},
        {"particle_exec_groundkill 1", [](Particle_t& p) { p.position[1] = 1.0f; }, 1, true},
        {"particle_exec_groundkill 1", [](Particle_t& p) { p.position[1] = 0.5f; }, 1, false},
        {"particle_exec_timekill 0", [](Particle_t&) {}, 1, true},  // 0 never kills, even at time 1000
        {"particle_exec_timekill 1001", [](Particle_t&) {}, 1, true},
        {"particle_exec_timekill 1000", [](Particle_t&) {}, 1, false},
    };
    // timekill reads the emitter's clock and not the particle's age, which is 0 in every row.
    emitter_->time = 1000;
    for (const Row& r : rows) {
        Particle_t* p = Fresh();
        // Each row adds another record to the same list, but only the row's own record is applied,
        // so earlier rows do not interfere.
        Update_t& u = Line(r.line);
        r.before(*p);
        // The loop ends once the particle is dead, since its slot has then been given back and
        // must not be changed.
        for (int i = 0; i < r.applies && Alive(p); ++i) Apply(p, u);
        EXPECT_EQ(Alive(p), r.alive) << r.line << " x" << r.applies;
        // A killed particle is already back in the pool; only a survivor is freed here.
        if (Alive(p)) ParticleFree(p);
    }
}

TEST_F(ExecModifierTest, MotionKinds) {
    struct Row {
        const char* line;
        std::function<void(Particle_t&)> before;
        std::function<void(const Particle_t&, PxtDraws&)> check;
    };
    const Row rows[] = {
        {"particle_exec_sinwave 0.5 1 2 3", [](Particle_t& p) { p.age = 3; },
         [](const Particle_t& p, PxtDraws&) {
             // Frequency 0.5 at age 3 gives the sine of 1.5, which is then multiplied by each
             // axis's own amplitude.
             const float s = std::sin(1.5f);
             EXPECT_FLOAT_EQ(p.position[0], s);
             EXPECT_FLOAT_EQ(p.position[1], 2 * s);
             EXPECT_FLOAT_EQ(p.position[2], 3 * s);
         }},
        {"particle_exec_speedlimit -1 -1 -1 1 1 1",
         [](Particle_t& p) { p.velocity[0] = 5, p.velocity[1] = -5, p.velocity[2] = 0.5f; },
         [](const Particle_t& p, PxtDraws&) {
             // Each component is limited on its own, so the direction may change; the third lies
             // inside the limits and stays.
             EXPECT_EQ(p.velocity[0], 1.0f);
             EXPECT_EQ(p.velocity[1], -1.0f);
             EXPECT_EQ(p.velocity[2], 0.5f);
         }},
        // A quarter turn of yaw about the origin takes +x to -z.
        {"particle_exec_corkscrew 0 0 0 1.5707964 0 0", [](Particle_t& p) { p.position[0] = 1; },
         [](const Particle_t& p, PxtDraws&) {
             EXPECT_NEAR(p.position[0], 0.0f, 1e-6);
             EXPECT_NEAR(p.position[2], -1.0f, 1e-6);
         }},
        {"particle_exec_corkscrew 2 0 0 3.1415927 0 0", [](Particle_t& p) { p.position[0] = 1; },
         [](const Particle_t& p, PxtDraws&) { EXPECT_NEAR(p.position[0], 3.0f, 1e-6); }},
        {"particle_exec_acseleration 0 -1 0 0.5 0.25 0.125 0 100", [](Particle_t&) {},
         [](const Particle_t& p, PxtDraws& d) {
             // The modifier draws for z first, then y, then x. The predicted draws have to be
             // taken in that order, or each axis would be compared with another's number.
             const float z = d.spread(0.125f), y = d.spread(0.25f), x = d.spread(0.5f);
             EXPECT_FLOAT_EQ(p.velocity[0], x);
             EXPECT_FLOAT_EQ(p.velocity[1], -1 + y);
             EXPECT_FLOAT_EQ(p.velocity[2], z);
         }},
        {"particle_exec_acseleration 0 -1 0 0 0 0 5 100", [](Particle_t&) {},
         [](const Particle_t& p, PxtDraws&) { EXPECT_EQ(p.velocity[1], 0.0f) << "before its window"; }},
        {"particle_exec_rotationspeed 0.5 0 10", [](Particle_t&) {},
         [](const Particle_t& p, PxtDraws&) {
             // Rotation is a 16-bit angle with 32768 for half a turn: 0.5 radians gives 5215 after
             // truncation.
             EXPECT_EQ(p.rotation, static_cast<std::uint16_t>(static_cast<int>(0.5f * 32768.0f / 3.14159274f)));
         }},
        {"particle_exec_rotationspeed 0.5 0 10", [](Particle_t& p) { p.flags |= 0x2; },
         [](const Particle_t& p, PxtDraws&) {
             // Flag 0x2 turns the other way, and the unsigned type wraps: -5215 is stored as
             // 60321.
             EXPECT_EQ(p.rotation, static_cast<std::uint16_t>(-static_cast<int>(0.5f * 32768.0f / 3.14159274f)));
         }},
        {"particle_exec_colorspeed 0.5 -0.25 0 1 0 10", [](Particle_t&) {},
         [](const Particle_t& p, PxtDraws&) {
             EXPECT_EQ(p.colour[0], 1.5f) << "no clamping";
             EXPECT_EQ(p.colour[1], 0.75f);
             EXPECT_EQ(p.colour[3], 2.0f);
         }},
        // Cells of 10 around offset 1: 0 gives the offset, 15 and -15 fold in.
        {"particle_exec_everywhere 1 1 1 10 10 10",
         [](Particle_t& p) { p.position[0] = 0, p.position[1] = 15, p.position[2] = -15; },
         [](const Particle_t& p, PxtDraws&) {
             // The cell runs from 1 - 5 = -4 to 1 + 5 = 6. After the offset, 15 becomes 16 and
             // drops two cells to -4, while -15 becomes -14 and rises two cells to 6.
             EXPECT_FLOAT_EQ(p.position[0], 1.0f);
             EXPECT_FLOAT_EQ(p.position[1], -4.0f);
             EXPECT_FLOAT_EQ(p.position[2], 6.0f);
         }},
        {"particle_exec_jittering 1 2 3 0", [](Particle_t&) {},
         [](const Particle_t& p, PxtDraws& d) {
             // A period of 0 jitters on the first application. The draws again go z, y, x.
             const float z = d.spread(3), y = d.spread(2), x = d.spread(1);
             EXPECT_FLOAT_EQ(p.position[0], x);
             EXPECT_FLOAT_EQ(p.position[1], y);
             EXPECT_FLOAT_EQ(p.position[2], z);
         }},
        {"particle_exec_randomalpha 0 10 0.25 0.75", [](Particle_t&) {},
         [](const Particle_t& p, PxtDraws& d) {
             EXPECT_FLOAT_EQ(p.colour[3], static_cast<float>(0.25 + 0.5 * d.unit()));
         }},
        {"particle_exec_perlinalphanoise 0.5 0.25 1 2 0.1",
         [](Particle_t& p) { p.position[0] = 1.3f, p.position[1] = 2.7f, p.position[2] = -0.4f; },
         [](const Particle_t& p, PxtDraws&) {
             // The noise is read at the position times the declaration's scale and the line's
             // factor for that axis; for x that is 1.3 * 2 * 0.5.
             const float c[3] = {1.3f * 2 * 0.5f, 2.7f * 1 * 0.25f, -0.4f * 3 * 1.0f};
             EXPECT_FLOAT_EQ(p.colour[3], PerlinNoise3(c) * 2 + 0.1f);
         }},
        {"particle_exec_perlinvelocitynoise 0.5 0.25 1",
         [](Particle_t& p) { p.position[0] = 1.3f, p.position[1] = 2.7f, p.position[2] = -0.4f; },
         [](const Particle_t& p, PxtDraws&) {
             const float c[3] = {1.3f * 2 * 0.5f, 2.7f * 1 * 0.25f, -0.4f * 3 * 1.0f};
             const float n = PerlinNoise3(c);
             // Noise of 0 would leave the position unchanged, and the checks below would then pass
             // for a modifier that does nothing.
             ASSERT_NE(n, 0.0f);
             EXPECT_FLOAT_EQ(p.position[0], 1.3f + 2 * n * 0.5f);
             EXPECT_FLOAT_EQ(p.position[2], -0.4f + 2 * n * 1.0f);
             EXPECT_EQ(p.velocity[0], 0.0f) << "the position moves, not the velocity";
         }},
    };
    // Three different scales make a mix-up of axes show in the noise.
    declaration_->perlinScale[0] = 2, declaration_->perlinScale[1] = 1, declaration_->perlinScale[2] = 3;
    g_particleManager->stepAccumulator = 0.0;
    for (const Row& r : rows) {
        Particle_t* p = Fresh();
        Update_t& u = Line(r.line);
        r.before(*p);
        // Seeded after Fresh and Line and right before Apply, so the first number drawn is the
        // modifier's own. PxtDraws starts from the same seed and predicts the sequence.
        servlib::crt_random().seed(99);
        PxtDraws draws{99};
        Apply(p, u);
        r.check(*p, draws);
        ParticleFree(p);
        // Some kinds keep state between applications, such as the jitter counter; it must not
        // reach the next row.
        ParticleExecResetState();
    }
}

TEST_F(ExecModifierTest, JitteringWaitsItsPeriod) {
    Update_t& u = Line("particle_exec_jittering 1 1 1 2");
    Particle_t* p = Fresh();
    Apply(p, u);
    Apply(p, u);
    EXPECT_EQ(p->position[0], 0.0f) << "counter 0, then 1: below the period";
    // The third application finds the counter at the period of 2, so the particle moves.
    Apply(p, u);
    EXPECT_NE(p->position[0], 0.0f);
}

TEST_F(ExecModifierTest, ChainPullsTowardItsNeighbours) {
    Update_t& u = Line("particle_exec_chain 0.5 0.25");
    Particle_t* lone = Fresh();
    // With no neighbour on either side there is nothing to pull, so the position has to stay
    // exactly as it was.
    lone->position[0] = 3;
    Apply(lone, u);
    EXPECT_EQ(lone->position[0], 3.0f) << "no neighbours";
    ParticleFree(lone);

    // Creation order sets the neighbours: a new particle goes to the head of the list, so the one
    // made before the middle is its next and the one made after it is its prev.
    Particle_t* older = Fresh();
    Particle_t* middle = Fresh();
    Particle_t* newer = Fresh();
    older->position[0] = 4;   // next of the middle one
    newer->position[1] = 8;   // prev of the middle one (the newer)
    Apply(middle, u);
    // The second factor belongs to the older neighbour and the first to the newer: x moves 4 *
    // 0.25 = 1 and y moves 8 * 0.5 = 4.
    EXPECT_FLOAT_EQ(middle->position[0], 4 * 0.25f);
    EXPECT_FLOAT_EQ(middle->position[1], 8 * 0.5f);
    // A neighbour in the other space counts as the particle itself.
    middle->position[0] = middle->position[1] = 0;
    newer->flags |= PARTICLE_WORLD_SPACE;
    Apply(middle, u);
    // The older neighbour still pulls by 1, while the newer one, now in world space, adds nothing
    // to y.
    EXPECT_FLOAT_EQ(middle->position[0], 1.0f);
    EXPECT_FLOAT_EQ(middle->position[1], 0.0f);
}

TEST_F(ExecModifierTest, SlowingStopsOrSheds) {
    Update_t& stop = Line("particle_exec_slowing 2 0");
    Particle_t* p = Fresh();
    p->velocity[0] = 1.0f;
    Apply(p, stop);
    EXPECT_EQ(p->velocity[0], 0.0f) << "a rate at least the speed stops at once";

    Update_t& shed = Line("particle_exec_slowing 0.5 10");
    p->velocity[0] = 0.0f;
    p->velocity[1] = 2.0f;
    emitter_->time = 3;
    Apply(p, shed);
    EXPECT_FLOAT_EQ(p->velocity[1], 1.5f) << "the speed drops by the rate";
    // The limit is compared with the emitter's clock. On reaching 10 the speed goes from 1.5
    // straight to 0 instead of losing another 0.5.
    emitter_->time = 10;
    Apply(p, shed);
    EXPECT_EQ(p->velocity[1], 0.0f) << "past its time limit";
}

TEST_F(ExecModifierTest, TextureFramesAdvanceAndWrap) {
    struct Row {
        const char* line;
        std::int32_t framesDim;
        std::vector<int> frames;  // after each step, ages 0, 1, 2, ...
    };
    // A dimension of 2 means 2 * 2 = 4 frames, so the frame after 3 is 0. A period of 1 advances
    // at ages 0, 2 and 4. The age window includes both ends: with 2 to 3, only those two ages
    // advance the frame.
    const Row rows[] = {
        {"particle_exec_textureanimation 0 0 100", 2, {1, 2, 3, 0, 1}},
        {"particle_exec_textureanimation 1 0 100", 2, {1, 1, 2, 2, 3}},
        {"particle_exec_textureanimation -1 0 100", 2, {1, 2, 3, 0, 1}},  // a period of -1 as 0
        {"particle_exec_textureanimation 0 0 100", 0, {0, 0, 0}},         // no frames: one frame
        {"particle_exec_textureanimation 0 2 3", 3, {0, 0, 1, 2, 2}},
    };
    for (const Row& r : rows) {
        declaration_->framesDim = r.framesDim;
        Update_t& u = Line(r.line);
        Particle_t* p = Fresh();
        for (std::size_t i = 0; i < r.frames.size(); ++i) {
            p->age = static_cast<std::int16_t>(i);
            Apply(p, u);
            EXPECT_EQ(p->frame, r.frames[i]) << r.line << " age " << i;
        }
        ParticleFree(p);
    }
    // The last number is the single age at which the frame is chosen, from 4 up to but not
    // including 8.
    Update_t& next = Line("particle_exec_texturenextframe 4 8 5");
    Particle_t* p = Fresh();
    servlib::crt_random().seed(5);
    PxtDraws d{5};
    // The application at this age must draw nothing, since the prediction below uses the first
    // number after the seed.
    p->age = 4;
    Apply(p, next);
    EXPECT_EQ(p->frame, 0) << "not its age";
    p->age = 5;
    Apply(p, next);
    EXPECT_EQ(p->frame, 4 + d.next() % 4);
}

TEST_F(ExecModifierTest, InterpolationLaysTheParticlesAlongTheLine) {
    Update_t& u = Line("particle_exec_interpolation 10 0 0 0 0 0");
    Particle_t* parts[4];
    for (Particle_t*& p : parts) p = Fresh();
    // parts[3] is the newest: it rebuilds the frame and stays.
    parts[3]->position[0] = 2.0f;
    // The newest particle goes first because the others are placed by the frame it builds, which
    // runs from its own position to the line's target.
    Apply(parts[3], u);
    EXPECT_EQ(parts[3]->position[0], 2.0f);
    // The distance of 8 is split by the particle count, 4, so the older ones land at 4, 6 and 8.
    // The target at 10 itself is not taken.
    for (int k = 1; k <= 3; ++k) {
        Apply(parts[3 - k], u);
        EXPECT_FLOAT_EQ(parts[3 - k]->position[0], 2.0f + k * (10.0f - 2.0f) / 4.0f) << k;
        EXPECT_FLOAT_EQ(parts[3 - k]->position[1], 0.0f);
    }
}

TEST_F(ExecModifierTest, SpawningKindsMakeChildren) {
    Effect_t* child = Declare("child");
    child->emissionRate = 2.0f;
    // Group 1 puts the children in listCounts[1], so they are counted apart from the parent.
    child->groupIndex = 1;
    ParticleDeclaration_SetCurrent(declaration_);
    Update_t& ground = Line("particle_exec_groundspawn 5 \"child\"");
    // The name is resolved when the line runs, and the record keeps a pointer to the declaration.
    ASSERT_EQ(ground.reference, child);
    Particle_t* p = Fresh();
    p->position[1] = 0.0f;
    for (int step = 1; step <= 3; ++step) {
        Apply(p, ground);
        EXPECT_EQ(emitter_->listCounts[1], 2 * step) << "a new batch every step below the height";
    }
    p->position[1] = 6.0f;
    Apply(p, ground);
    EXPECT_EQ(emitter_->listCounts[1], 6);
    EXPECT_TRUE(Alive(p)) << "the particle itself lives on";

    // AttachedSpawn keeps the fraction from step to step.
    child->emissionRate = 1.5f;
    Update_t& attached = Line("particle_exec_attachedspawn 0 100 \"child\"");
    // A rate of 1.5 gives one child and leaves 0.5 owed; the next step has 0.5 + 1.5 = 2 and
    // leaves nothing. The count goes from 6 to 7 to 9.
    Apply(p, attached);
    EXPECT_EQ(emitter_->listCounts[1], 7);
    // The fraction is stored as float bits in a word of the modifier record, so it belongs to the
    // record and not to the particle.
    EXPECT_EQ(std::bit_cast<float>(attached.words[2]), 0.5f);
    Apply(p, attached);
    EXPECT_EQ(emitter_->listCounts[1], 9);
    EXPECT_EQ(std::bit_cast<float>(attached.words[2]), 0.0f);

    // The limit stops spawning; the rest stays owed.
    child->emissionLimit = 10;
    // The list holds 9, so one child brings it to 10 and half of the 1.5 asked for remains.
    Apply(p, attached);
    EXPECT_EQ(emitter_->listCounts[1], 10);
    EXPECT_EQ(std::bit_cast<float>(attached.words[2]), 0.5f);

    // An undeclared target spawns nothing and zeroes the accumulator.
    Update_t& none = Line("particle_exec_attachedspawn 0 100 \"nobody\"");
    EXPECT_EQ(none.reference, nullptr);
    // A value other than 0 is put in first; otherwise the check for zero would pass without the
    // modifier having written anything.
    none.words[2] = std::bit_cast<std::uint32_t>(3.0f);
    Apply(p, none);
    EXPECT_EQ(none.words[2], 0u);
    EXPECT_EQ(emitter_->listCounts[1], 10);

    // ExitNode waits for the emitter to outlive its declaration.
    child->emissionLimit = 4096;
    child->emissionRate = 1.0f;
    declaration_->lifetime = 5;
    Update_t& exit = Line("particle_exec_exitnode \"child\"");
    // The comparison is strict: at time 5 with a lifetime of 5 nothing happens, and at 6 the child
    // appears.
    emitter_->time = 5;
    Apply(p, exit);
    EXPECT_EQ(emitter_->listCounts[1], 10);
    emitter_->time = 6;
    Apply(p, exit);
    EXPECT_EQ(emitter_->listCounts[1], 11);

    // Copies take the parent's state.
    p->position[0] = 7.0f;
    p->colour[1] = 0.25f;
    // The amount asked for comes back less the whole children made, so exactly 1 leaves 0. The
    // last argument asks for a copy of the parent.
    const float left = ParticleSpawnChildren(p, child, 1.0f, true);
    EXPECT_EQ(left, 0.0f);
    // The newest particle is at the emitter's head, which is how these tests reach a child they
    // were not handed.
    const Particle_t& copy = g_particleManager->particles[emitter_->particleHead];
    EXPECT_EQ(copy.position[0], 7.0f);
    EXPECT_EQ(copy.colour[1], 0.25f);
    EXPECT_EQ(Particle_GetEffect(&copy), child);
}

// A test collision callback: hits at H while `hits` says so, counting calls.
struct PxtCollider {
    // The state is static because the emitter takes a plain function. It outlasts a test, so each
    // one sets both members before use.
    static inline int calls = 0;
    static inline bool hits = true;
    static void Collide(Emitter_t*, const float*, void*, ParticleCollision_t* r) {
        ++calls;
        r->hit = hits ? 1 : 0;
        // The point is filled in on a miss as well, so a rule has to look at hit before using it.
        // The normal is not written here.
        r->point[0] = 5, r->point[1] = 6, r->point[2] = 7, r->point[3] = 1;
    }
};

TEST_F(ExecModifierTest, CollisionKinds) {
    emitter_->collide = &PxtCollider::Collide;
    PxtCollider::calls = 0;
    PxtCollider::hits = true;

    Update_t& bounce = Line("particle_collision_bounce 0 1 0");
    Particle_t* p = Fresh();
    p->velocity[0] = 1, p->velocity[1] = -2;
    Apply(p, bounce);
    // The particle is moved to the reported point. Its velocity (1, -2) is mirrored on the line's
    // normal (0, 1, 0): the part along the normal, -2, becomes 2, and the part across it stays 1.
    EXPECT_EQ(p->position[0], 5.0f);
    EXPECT_EQ(p->position[2], 7.0f);
    EXPECT_EQ(p->velocity[0], 1.0f);
    EXPECT_EQ(p->velocity[1], 2.0f);

    // Apply runs outside the emitter's step, so the collision state is reset by hand before each
    // new question.
    ParticleCollideReset();
    Update_t& bounceSpawn = Line("particle_collision_spawnbounceoncollision");
    const std::int32_t before = emitter_->particleCount;
    Apply(p, bounceSpawn);
    ASSERT_EQ(emitter_->particleCount, before + 1);
    const Particle_t& copy = g_particleManager->particles[emitter_->particleHead];
    EXPECT_EQ(copy.position[1], 6.0f);
    EXPECT_EQ(copy.velocity[1], 2.0f) << "normal (0, 0, 0): the velocity stays";

    // SpawnOnCollision's new particle starts as an emitted one, whatever
    // its slot held.
    ParticleCollideReset();
    // A particle with odd values is freed so that its slot is the next one handed out. The address
    // check below confirms the reuse, which makes any value left over from it visible.
    Particle_t* stale = Fresh();
    stale->lifetime = 3;
    stale->velocity[2] = 9;
    stale->colour[0] = 0.0f;
    ParticleFree(stale);
    Update_t& spawn = Line("particle_collision_spawnoncollision");
    Apply(p, spawn);
    const Particle_t& born = g_particleManager->particles[emitter_->particleHead];
    EXPECT_EQ(&born, stale);
    EXPECT_EQ(born.position[0], 5.0f);
    EXPECT_EQ(born.lifetime, 60);
    EXPECT_EQ(born.velocity[2], 0.0f);
    EXPECT_EQ(born.colour[0], 1.0f);

    ParticleCollideReset();
    Update_t& kill = Line("particle_collision_killoncollision");
    // The callback is still asked, but its answer is a miss, so the particle has to live.
    PxtCollider::hits = false;
    Apply(p, kill);
    EXPECT_TRUE(Alive(p)) << "no hit";
    ParticleCollideReset();
    PxtCollider::hits = true;
    Apply(p, kill);
    EXPECT_FALSE(Alive(p));

    // Without a callback nothing collides.
    emitter_->collide = nullptr;
    ParticleCollideReset();
    Particle_t* q = Fresh();
    Apply(q, kill);
    EXPECT_TRUE(Alive(q));
}

TEST_F(ExecModifierTest, ALoneParticleIsAskedAgainEveryStep) {
    emitter_->collide = &PxtCollider::Collide;
    PxtCollider::calls = 0;
    PxtCollider::hits = false;
    // The returned record is not needed: the step itself walks the declaration's update list and
    // applies it.
    Line("particle_collision_killoncollision");
    Particle_t* p = Fresh();
    // A long lifetime rules out age as the cause of death, leaving the collision as the only one.
    p->lifetime = 100;
    EmitterStepParticles(0.0, emitter_);
    EXPECT_EQ(PxtCollider::calls, 1);
    EXPECT_TRUE(Alive(p));
    // The callback changes its answer between two steps of the same single particle. An answer
    // kept from the first step would leave the particle alive.
    PxtCollider::hits = true;
    EmitterStepParticles(0.0, emitter_);
    EXPECT_EQ(PxtCollider::calls, 2) << "the last step's answer is not reused";
    EXPECT_FALSE(Alive(p));
}

TEST_F(ExecModifierTest, WrittenLinesRecreateTheRecords) {
    // The target has to exist before the lines run, or their references would be null and a lost
    // name could not be told from a kept one.
    Declare("target");
    ParticleDeclaration_SetCurrent(declaration_);
    // The lines make records, the records are written to a file, and running that text on a second
    // declaration has to give equal records. The numbers must survive printing with six decimals,
    // as 0.1 does: 0.100000 reads back as the same float.
    const char* lines[] = {
        "particle_exec_chain 0.5 0.25",
        "particle_exec_sinwave 1 2 3 4",
        "particle_exec_speedlimit -1 -2 -3 1 2 3",
        "particle_exec_corkscrew 1 2 3 0.1 0.2 0.3",
        "particle_exec_sizespeed -0.5 1 20",
        "particle_exec_acseleration 0 -1 0 0.5 0.25 0.125 2 30",
        "particle_exec_rotationspeed 0.5 0 10",
        "particle_exec_colorspeed 0.1 0.2 0.3 0.4 1 2",
        "particle_exec_perlinalphanoise 1 2 3 4 5",
        "particle_exec_randomspawn 0.5 1 2 \"target\"",
        "particle_exec_groundspawn 3 \"target\"",
        "particle_exec_groundkill 1.5",
        "particle_exec_everywhere 1 2 3 4 5 6",
        "particle_exec_slowing 0.25 30",
        "particle_exec_interpolation 1 2 3 4 5 6",
        "particle_exec_timekill 40",
        "particle_exec_jittering 1 2 3 4",
        "particle_exec_perlinvelocitynoise 1 2 3",
        "particle_exec_textureanimation 3 0 10",
        "particle_exec_texturenextframe 1 5 7",
        "particle_exec_attachedspawn 0 10 \"target\"",
        "particle_exec_exitnode \"target\"",
        "particle_exec_randomalpha 0 10 0.25 0.75",
        "particle_exec_sizespeedxy 1 2 3 4 5 6",
        "particle_collision_bounce 0 1 0",
    };
    for (const char* line : lines) Line(line);
    // Index 9 is the randomspawn line, so inserting a line above it in the table shifts this
    // index.
    EXPECT_EQ(declaration_->updateModifiers[9].words[3], 0u) << "the name is kept typed, not in a word";
    std::FILE* f = std::tmpfile();
    for (std::int32_t i = 0; i < declaration_->updateModifierCount; ++i)
        ParticleUpdateTypeById(declaration_->updateModifiers[i].typeId)->Write(f, &declaration_->updateModifiers[i]);
    // The parameterless collision kinds write nothing.
    Update_t kill;
    kill.typeId = 42;
    ParticleUpdateTypeById(42)->Write(f, &kill);
    std::rewind(f);
    std::string text;
    // The character is read as an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(f);
    EXPECT_NE(text.find("particle_exec_randomspawn 0.500000 1.000000 2.000000 \"target\"\n"), std::string::npos)
        << text;
    // Whole-number fields are written as integers and float fields with decimals, even within one
    // line.
    EXPECT_NE(text.find("particle_exec_texturenextframe 1 5 7.000000\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("killoncollision"), std::string::npos);

    Effect_t* again = Declare("again");
    // Selected so that the written lines append to the new declaration and not to the one they
    // came from.
    ParticleDeclaration_SetCurrent(again);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        ASSERT_TRUE(ConsoleParseAndExec(text.substr(start, end - start).c_str())) << text.substr(start, end - start);
    // Lines are cut at their newline, so a last line written without one would be skipped; the
    // equal counts rule that out.
    ASSERT_EQ(again->updateModifierCount, declaration_->updateModifierCount);
    for (std::int32_t i = 0; i < again->updateModifierCount; ++i) {
        const Update_t &a = again->updateModifiers[i], &b = declaration_->updateModifiers[i];
        EXPECT_EQ(a.typeId, b.typeId) << lines[i];
        // Comparing raw bytes makes float words match bit for bit and includes the words that a
        // kind does not use.
        EXPECT_EQ(std::memcmp(a.words, b.words, sizeof a.words), 0) << lines[i];
        EXPECT_EQ(a.reference, b.reference) << lines[i];
    }
}

// A slope with a different factor for x and z makes swapped arguments show.
float PxtGround(float x, float z) { return x + 2 * z; }

TEST_F(ExecModifierTest, GroundScatterLandsOnTheGroundAroundThePlacement) {
    // This layer bit selects the scatter over the ground, within the emission radius of the
    // placement.
    declaration_->layer = 0x80;
    declaration_->emissionRadius = 4.0f;
    D3DXMATRIX at;
    D3DXMatrixTranslation(&at, 10.0f, 50.0f, -3.0f);
    ParticleEffect_SetTransform(emitter_, &at);
    // The cast gives both entries of the list the same type, which the loop needs. Without a
    // callback the ground height counts as 0, not as the placement's 50.
    for (ParticleGroundHeightFn ground : {static_cast<ParticleGroundHeightFn>(nullptr), &PxtGround}) {
        ParticlesSetGroundHeightCallback(ground);
        for (int i = 0; i < 50; ++i) {
            Particle_t* p = ParticleSpawn(emitter_, declaration_);
            ASSERT_NE(p, nullptr);
            const float dx = p->position[0] - 10.0f, dz = p->position[2] + 3.0f;
            // The radius is measured in the horizontal plane only; the small margin allows for
            // rounding.
            EXPECT_LE(std::sqrt(dx * dx + dz * dz), 4.0f + 1e-4f);
            EXPECT_FLOAT_EQ(p->position[1], ground != nullptr ? ground(p->position[0], p->position[2]) : 0.0f);
            EXPECT_NE(p->flags & PARTICLE_WORLD_SPACE, 0);
        }
    }
    // The callback is shared state outside the fixture, so it is removed here by hand.
    ParticlesSetGroundHeightCallback(nullptr);
    // The renderer's generator: the epsilon range draws nothing.
    const std::uint32_t seed = ParticleFastRandomSeed();
    EXPECT_EQ(ParticleFastRandom(2.0f, 2.0f), 2.0f);
    EXPECT_EQ(ParticleFastRandomSeed(), seed);
    ParticleFastRandomSeed() = 0;
    // From seed 0 one generator step gives 1013904223. Its low 23 bits become the mantissa of a
    // float from 1 up to 2, and taking 1 off gives about 0.8668.
    EXPECT_FLOAT_EQ(ParticleFastRandom(0.0f, 1.0f), std::bit_cast<float>(0x3F800000u | (1013904223u & 0x7FFFFFu)) - 1.0f);
}

TEST_F(ExecModifierTest, ChildrenBornFresh) {
    Particle_t* parent = Fresh();
    parent->position[0] = 3.0f;
    parent->rotation = 77;
    parent->flags |= PARTICLE_WORLD_SPACE;
    // The declaration's 5 and the parent's 77 both differ from 0, so a rotation of 0 can have come
    // from neither.
    declaration_->rotation[3] = 5;
    Particle_t* child = ParticleSpawnFromParent(emitter_, declaration_, parent, false);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->position[0], 0.0f);
    EXPECT_EQ(child->rotation, 0) << "not the declaration's start rotation";
    EXPECT_EQ(child->lifetime, 60);
    EXPECT_NE(child->flags & PARTICLE_WORLD_SPACE, 0) << "the parent's space";
    // A missing target leaves nothing owed, whereas 2.5 below makes two children and returns the
    // remaining 0.5.
    EXPECT_EQ(ParticleSpawnChildren(parent, nullptr, 3.0f, false), 0.0f);
    EXPECT_EQ(ParticleSpawnChildren(parent, declaration_, 2.5f, false), 0.5f);
}

TEST_F(ExecModifierTest, AttachByNamePlaysTheFilesMainDeclaration) {
    Effect_t* smoke = Declare("smoke");
    smoke->delayTime = 4;
    // The record table is shared by the process, so it is emptied before the inserts and again at
    // the end.
    ParticleFreeRecords();
    ParticleRecord_t* inserted = ParticleInsertRecord("smoke.ptc", smoke, Vec4_t{}, Vec4_t{});
    ParticleInsertRecord("empty.ptc", nullptr, Vec4_t{}, Vec4_t{});
    Emitter_t* e = Emitter_t::Create();
    EXPECT_EQ(ParticleEffect_AttachByName(e, "smoke.ptc"), inserted);
    // One reference comes from the insert and one from the attach; the clock below starts at minus
    // the delay.
    EXPECT_EQ(inserted->references, 2);
    EXPECT_EQ(e->effect, smoke);
    EXPECT_EQ(e->time, -4);
    // A failed attach changes nothing: the emitter goes on with the declaration it had.
    EXPECT_EQ(ParticleEffect_AttachByName(e, "empty.ptc"), nullptr) << "no main declaration";
    EXPECT_EQ(e->effect, smoke);
    ParticleFreeRecords();
}

TEST(ParticleExecTypesTest, EveryKindHasItsIdAndRandomIntRangeIsOneDraw) {
    for (std::int32_t id = 1; id <= 52; ++id) {
        SpawnUpdateBase_c* t = ParticleUpdateTypeById(id);
        // Number 18 is the one gap in the range, which leaves 51 kinds. A lookup there gives null,
        // so code that takes an id from elsewhere has to check for it.
        if (id == 18) {
            EXPECT_EQ(t, nullptr);
            continue;
        }
        ASSERT_NE(t, nullptr) << id;
        EXPECT_EQ(ParticleUpdateTypeId(t), id);
    }
    servlib::crt_random().seed(1);
    EXPECT_EQ(servlib::random_int_in_range(3, 3), 3);
    EXPECT_EQ(servlib::crt_random().state(), 1u) << "equal bounds draw nothing";
    EXPECT_EQ(servlib::random_int_in_range(0, 256), 41);  // the first draw from 1 is 41
    // The second draw from seed 1 is 18467, and 18467 % 10 = 7 gives 17. The upper bound itself is
    // never returned.
    EXPECT_EQ(servlib::random_int_in_range(10, 20), 10 + 18467 % 10);
}

}  // namespace

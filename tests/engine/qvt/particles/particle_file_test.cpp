// Particle files: the stored form by version, name prefixes, the record
// table, our writer's round trip, and refused hostile files. The files are
// made here byte by byte, apart from our writer.
#include "engine/qvt/particles/particle_file.h"

#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/particles/particle_module.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Little-endian archive bytes.
struct PfBytes {
    std::vector<std::uint8_t> b;
    // Pushes the low byte first, so the byte order does not depend on the host: 0x20011 becomes 11
    // 00 02 00. Every number and label goes through here, and the returned reference allows
    // chained calls.
    PfBytes& u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    PfBytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    // Stores the float's bit pattern rather than a converted number, so 1.0f goes out as
    // 0x3F800000 and an exact comparison holds after reading.
    PfBytes& f32(float f) { return u32(std::bit_cast<std::uint32_t>(f)); }
    PfBytes& vec3(float x, float y, float z) { return f32(x).f32(y).f32(z); }
    // Writes a hash of the name, not its text. Each character is lower-cased, rotated left by its
    // position modulo 32 and XORed in, so case is ignored but order counts. For "ab": 0x61 ^
    // rotl(0x62, 1) = 0x61 ^ 0xC4 = 0xA5.
    PfBytes& label(const char* name) {
        std::uint32_t h = 0;
        for (std::uint32_t i = 0; name[i] != 0; ++i)
            h ^= std::rotl(static_cast<std::uint32_t>(std::tolower(static_cast<unsigned char>(name[i]))),
                           static_cast<int>(i % 32));
        return u32(h);
    }
    // The length excludes the closing zero byte, which is written all the same. An empty string
    // therefore takes five bytes: four for the length and one for the zero.
    PfBytes& str(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
};

// One declaration's record at minor version v, with distinct values.
struct PfEffect {
    std::string name = "flame";
    std::string texture;
    std::int32_t type = 2, layer = 0x205, blend[3] = {1, 5, 6};
    float rate = 2.5f;
    std::int32_t lifetime = 90, delay = 3, segments = 7;
    float lightning[5] = {0.5f, 1.5f, 2.5f, 0.25f, 4.0f};
    std::int32_t axis = 1, limit = 300;
    float perlinScale[3] = {1, 2, 3}, perlinSpeed[3] = {4, 5, 6};
    float jitter = 0.125f, boost = 2.0f;
    std::int32_t framesDim = 4, restart = 30, restartRand = 12;
    std::int32_t rotation[4] = {10, 20, 30, 40};
    // Zero differs from what files below minor version 17 give, which is true, so a test can tell
    // a stored value from a default.
    std::int32_t scaling = 0;
    float density = 0.75f, radius = 3.5f;
    std::int32_t startFrame = 6;
    float spacing = 0.3f, alphaMin = 0.2f, alphaMax = 0.9f;
    std::string mesh, animation;
    // Raw modifier records (each starting with its label).
    std::vector<PfBytes> spawn, update;

    // The order of the calls is the file layout, and v must be the minor version alone. The
    // version checks do not rise steadily: rotation, added at 15, comes before density, added at
    // 8. Sorting these lines by version would shift every field after the first one moved.
    void write(PfBytes& o, std::uint32_t v) const {
        o.label("Effect_t").str(name).str(texture);
        o.i32(type).i32(layer).i32(blend[0]).i32(blend[1]).i32(blend[2]).f32(rate).i32(lifetime).i32(delay);
        o.i32(segments);
        for (float f : lightning) o.f32(f);
        if (v >= 1) o.i32(axis);
        if (v >= 2) o.i32(limit);
        // The count precedes the records, which carry no length of their own. A reader has to know
        // from the type how many words follow.
        o.i32(static_cast<std::int32_t>(spawn.size()));
        for (const auto& m : spawn) o.b.insert(o.b.end(), m.b.begin(), m.b.end());
        o.i32(static_cast<std::int32_t>(update.size()));
        for (const auto& m : update) o.b.insert(o.b.end(), m.b.begin(), m.b.end());
        o.vec3(perlinScale[0], perlinScale[1], perlinScale[2]).vec3(perlinSpeed[0], perlinSpeed[1], perlinSpeed[2]);
        if (v >= 6) o.f32(jitter).f32(boost).i32(framesDim);
        // Minor version 8 stores a single restart value and 9 onward stores two. Below 8 neither
        // is present.
        if (v >= 9) o.i32(restart).i32(restartRand);
        else if (v == 8) o.i32(restart);
        if (v >= 15)
            for (std::int32_t r : rotation) o.i32(r);
        if (v >= 17) o.i32(scaling);
        if (v >= 8) o.f32(density);
        if (v >= 10) o.f32(radius);
        if (v >= 12) o.i32(startFrame);
        if (v >= 13) o.f32(spacing);
        if (v >= 14) o.f32(alphaMin).f32(alphaMax);
        if (v >= 15) o.str(mesh);
        if (v >= 16) o.str(animation);
    }
};

// Builds a whole file: version, bounds, declaration count, the list of names, the main effect's
// name, then one full record per declaration in the same order. INT32_MIN means "use the real
// number of effects", which leaves values such as -1 free to be passed as a false count.
std::vector<std::uint8_t> PfFile(std::uint32_t version, const std::vector<PfEffect>& effects, const std::string& main,
                                 std::int32_t count = INT32_MIN) {
    PfBytes o;
    o.u32(version).label("ParticleEffectGroup_t").vec3(-1, -2, -3).vec3(4, 5, 6);
    o.i32(count == INT32_MIN ? static_cast<std::int32_t>(effects.size()) : count);
    o.label("Declarations");
    for (const auto& e : effects) o.str(e.name);
    o.label("Main effect").str(main).label("Effects");
    // The low 16 bits are the minor version, so 0x20011 gives 17 and the records get every field.
    // The high 16 bits hold the major version, here 2.
    for (const auto& e : effects) e.write(o, version & 0xFFFF);
    return o.b;
}

// Builds one modifier record: label, type, then the given words with no count. The same label
// serves the spawn and update lists. A type that also stores a reference needs its label and
// string appended by the caller.
PfBytes PfModifier(std::int32_t type, std::initializer_list<std::uint32_t> words) {
    PfBytes m;
    m.label("Update_t").i32(type);
    for (std::uint32_t w : words) m.u32(w);
    return m;
}

// Gives each test a directory for made files and a particle module that is shut down afterwards.
// The tests store their input files first, then call begin() and load.
class ParticleFileTest : public scene_test::MeshFilesTest {
protected:
    void SetUp() override {
        MeshFilesTest::SetUp();
        // g_r_picmip is a global, so its old value is kept and put back in TearDown. Otherwise the
        // 1 set here would reach other tests in the same process.
        savedPicmip_ = g_r_picmip;
        g_r_picmip = 1;
    }
    void TearDown() override {
        // A test may end before the module is initialized, hence the check. The shutdown comes
        // before the base class tears down its part, the reverse of the order in begin().
        if (ModuleParticles_c::Instance()->IsInitialized()) ModuleParticles_c::Instance()->Shutdown();
        g_r_picmip = savedPicmip_;
        MeshFilesTest::TearDown();
    }
    // Binary mode keeps bytes equal to a newline from being translated on some platforms. The name
    // is appended to root_ as it stands, with no separator added.
    void put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(root_ + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void begin() {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(ModuleParticles_c::Instance()->Initialize());
    }
    // Returns the raw bytes for comparison. A file that cannot be opened yields an empty vector,
    // so comparing it with real content fails.
    std::vector<std::uint8_t> slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
    }
    std::int32_t savedPicmip_ = 0;
};

TEST_F(ParticleFileTest, TheNewestVersionReadsEveryField) {
    PfEffect e;
    e.name = "Flame";
    e.mesh = "nothing.cms";  // names that load nothing leave null references
    e.animation = "nothing";  // no animation extension: never handed to the loader
    // The six words are the floats 1 to 6. In memory they form two groups of three with an unused
    // slot between, so file words 0 to 2 go to slots 0 to 2 and words 3 to 5 go to slots 4 to 6.
    e.spawn.push_back(PfModifier(1, {0x3F800000, 0x40000000, 0x40400000, 0x40800000, 0x40A00000, 0x40C00000}));
    e.spawn.push_back(PfModifier(38, {}));  // no words: the next record follows at once
    e.spawn.push_back(PfModifier(24, {1, 2, 3, 4, 5, 6, 7, 8}));
    e.update.push_back(PfModifier(18, {0xAAAA, 0xBBBB}));  // read, not kept
    PfBytes ref = PfModifier(29, {77});
    // This type stores one word and then the name of another declaration. "spark" comes later in
    // the same file, so the reference must resolve even though that record has not been read yet.
    ref.label("ParticleEffectReference").str("spark");
    e.update.push_back(ref);
    PfEffect spark;
    spark.name = "spark";
    spark.animation = "missing.BSA";
    put("fire.ptc", PfFile(0x20011, {e, spark}, "Flame"));
    begin();
    ParticleRecord_t* r = ParticleAddRecord("fire.ptc");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->references, 1);
    EXPECT_EQ(r->boundsMin.y, -2.0f);
    EXPECT_EQ(r->boundsMax.z, 6.0f);
    Effect_t* d = r->mainEffect;
    ASSERT_NE(d, nullptr);
    // The registered name is the file name followed directly by the stored name, which keeps equal
    // names in different files apart.
    EXPECT_STREQ(d->name, "fire.ptcFlame");
    EXPECT_EQ(ParticleDeclaration_Find("fire.ptcFlame"), d);
    // groupIndex is the declaration's position in the file, counted from zero.
    EXPECT_EQ(d->groupIndex, 0);
    EXPECT_EQ(ParticleDeclaration_Find("fire.ptcspark")->groupIndex, 1);
    EXPECT_EQ(ParticleDeclaration_Find("fire.ptcspark")->meshAnimation, nullptr);
    EXPECT_EQ(d->type, 2);
    EXPECT_EQ(d->layer, 0x205u);
    EXPECT_EQ(d->blend[1], 5);
    EXPECT_EQ(d->emissionRate, 2.5f);
    EXPECT_EQ(d->lifetime, 90);
    EXPECT_EQ(d->delayTime, 3);
    EXPECT_EQ(d->lightningSegments, 7);
    EXPECT_EQ(d->lightningMaxStep, 4.0f);
    EXPECT_EQ(d->axisType, 1);
    EXPECT_EQ(d->emissionLimit, 300);
    EXPECT_EQ(d->perlinSpeed[2], 6.0f);
    EXPECT_EQ(d->renderPosJitter, 0.125f);
    EXPECT_EQ(d->renderBoost, 2.0f);
    EXPECT_EQ(d->framesDim, 4);
    EXPECT_EQ(d->restartTime, 30);
    EXPECT_EQ(d->restartRandTime, 12);
    EXPECT_EQ(d->rotation[3], 40);
    EXPECT_FALSE(d->scaling);
    EXPECT_EQ(d->spawnDensity, 0.75f);
    EXPECT_EQ(d->emissionRadius, 3.5f);
    EXPECT_EQ(d->animationStartFrame, 6);
    EXPECT_EQ(d->letterSpacing, 0.3f);
    EXPECT_EQ(d->randomAlphaMin, 0.2f);
    EXPECT_EQ(d->randomAlphaMax, 0.9f);
    EXPECT_EQ(d->mesh, nullptr);
    EXPECT_EQ(d->meshAnimation, nullptr);
    ASSERT_EQ(d->spawnModifierCount, 3);
    EXPECT_EQ(d->spawnModifiers[0].words[2], 0x40400000u);
    EXPECT_EQ(d->spawnModifiers[0].words[3], 0u);  // the gap between the two vectors
    EXPECT_EQ(d->spawnModifiers[0].words[6], 0x40C00000u);
    EXPECT_EQ(d->spawnModifiers[1].typeId, 38);
    EXPECT_EQ(d->spawnModifiers[2].typeId, 24);
    // Eight words were stored, yet the last one sits in slot 9, so this type also has slots that
    // the file does not fill.
    EXPECT_EQ(d->spawnModifiers[2].words[9], 8u);
    ASSERT_EQ(d->updateModifierCount, 2);
    // The two words of type 18 leave no trace in memory but still have to be consumed. If they
    // were not, the next record's label would be looked for eight bytes too early.
    EXPECT_EQ(d->updateModifiers[0].words[0], 0u);
    EXPECT_EQ(d->updateModifiers[1].words[0], 77u);
    EXPECT_EQ(d->updateModifiers[1].reference, ParticleDeclaration_Find("fire.ptcspark"));

    // A second request reads nothing and shares the record.
    std::filesystem::remove(root_ + "fire.ptc");
    EXPECT_EQ(ParticleAddRecord("fire.ptc"), r);
    EXPECT_EQ(r->references, 2);
}

// Writes the same values at three minor versions. Fields a version does not store must come back
// as the defaults in the table, not as the values held in PfEffect.
TEST_F(ParticleFileTest, OlderVersionsGiveTheirDefaults) {
    PfEffect e;
    put("v5.ptc", PfFile(0x20005, {e}, "flame"));
    put("v8.ptc", PfFile(0x20008, {e}, "flame"));
    put("v0.ptc", PfFile(0x20000, {e}, "flame"));
    begin();
    struct Case {
        const char* file;
        float jitter, boost;
        std::int32_t framesDim, restart, restartRand;
        float density, radius;
        std::int32_t axis, limit;
    };
    // In the version 8 row the one stored restart value, 30, fills both restart fields, although
    // PfEffect holds 12 for the second. The version 0 row lacks axis and limit as well, so they
    // become 0 and 4096 instead of 1 and 300.
    const Case cases[] = {
        {"v5.ptc", 0.0f, 1.0f, 1, 0, 0, 0.0f, 0.0f, 1, 300},
        {"v8.ptc", 0.125f, 2.0f, 4, 30, 30, 0.75f, 0.0f, 1, 300},
        {"v0.ptc", 0.0f, 1.0f, 1, 0, 0, 0.0f, 0.0f, 0, 4096},
    };
    for (const Case& c : cases) {
        ParticleRecord_t* r = ParticleAddRecord(c.file);
        ASSERT_NE(r, nullptr) << c.file;
        const Effect_t& d = *r->mainEffect;
        EXPECT_EQ(d.renderPosJitter, c.jitter) << c.file;
        EXPECT_EQ(d.renderBoost, c.boost) << c.file;
        EXPECT_EQ(d.framesDim, c.framesDim) << c.file;
        EXPECT_EQ(d.restartTime, c.restart) << c.file;
        EXPECT_EQ(d.restartRandTime, c.restartRand) << c.file;
        EXPECT_EQ(d.spawnDensity, c.density) << c.file;
        EXPECT_EQ(d.emissionRadius, c.radius) << c.file;
        EXPECT_EQ(d.axisType, c.axis) << c.file;
        EXPECT_EQ(d.emissionLimit, c.limit) << c.file;
        EXPECT_EQ(d.mesh, nullptr) << c.file;
        // PfEffect holds 0 for scaling and 40 for rotation[3], but none of these versions writes
        // them. True and 0 are therefore defaults.
        EXPECT_TRUE(d.scaling) << c.file;
        EXPECT_EQ(d.rotation[3], 0) << c.file;
    }
}

TEST_F(ParticleFileTest, OneStoredNameInTwoFilesMakesTwoDeclarations) {
    PfEffect e;
    put("a.ptc", PfFile(0x20011, {e}, "flame"));
    // The bytes of a.ptc are already on disk, so this change reaches only the second file. The two
    // lifetimes, 90 and 5, then show which file each declaration came from.
    e.lifetime = 5;
    put("B.ptc", PfFile(0x20011, {e}, "flame"));
    begin();
    ParticleRecord_t* a = ParticleAddRecord("a.ptc");
    ParticleRecord_t* b = ParticleAddRecord("B.ptc");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->mainEffect, b->mainEffect);
    EXPECT_STREQ(b->mainEffect->name, "b.ptcflame");  // the prefix is lower-cased
    EXPECT_EQ(a->mainEffect->lifetime, 90);
    EXPECT_EQ(b->mainEffect->lifetime, 5);
    // The bare stored name is never registered, only the prefixed one. The next check makes sure
    // that the prefix, which is shared state, is cleared once loading is over.
    EXPECT_EQ(ParticleDeclaration_Find("flame"), nullptr);
    EXPECT_STREQ(ParticleNamePrefix(), "");
}

// An unknown main effect name does not reject the file: the record is made with a null mainEffect
// and its declarations stay registered. A file that does not exist, or an empty name, gives no
// record at all.
TEST_F(ParticleFileTest, AMissingMainEffectOrMissingFileGivesNull) {
    PfEffect e;
    put("nomain.ptc", PfFile(0x20011, {e}, "absent"));
    begin();
    ParticleRecord_t* r = ParticleAddRecord("nomain.ptc");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->mainEffect, nullptr);
    EXPECT_NE(ParticleDeclaration_Find("nomain.ptcflame"), nullptr);
    EXPECT_EQ(ParticleAddRecord("missing.ptc"), nullptr);
    EXPECT_EQ(ParticleAddRecord(""), nullptr);
}

TEST_F(ParticleFileTest, NewerMinorVersionsAreRefused) {
    PfEffect e;
    // 0x20012 is minor version 18, one above the newest accepted 17. The refusal must come before
    // any declaration is registered, which the lookup below checks.
    put("new.ptc", PfFile(0x20012, {e}, "flame"));
    begin();
    EXPECT_EQ(ParticleAddRecord("new.ptc"), nullptr);
    EXPECT_EQ(ParticleDeclaration_Find("new.ptcflame"), nullptr);
}

TEST_F(ParticleFileTest, AnotherMajorVersionIsFatal) {
    PfEffect e;
    put("major.ptc", PfFile(0x30000, {e}, "flame"));
    begin();
    // The call runs in a child process that must die with this message, so the test itself
    // survives. The text is matched as a regular expression, in which each dot stands for any
    // character.
    EXPECT_DEATH(ParticleAddRecord("major.ptc"), "archive 'major.ptc' is v.3.0, and this binary only supports v.2.17");
}

TEST_F(ParticleFileTest, HostileFilesAreRefusedNamingTheFile) {
    PfEffect ok;
    PfEffect badType = ok;
    badType.spawn.push_back(PfModifier(53, {}));
    PfEffect zeroType = ok;
    zeroType.update.push_back(PfModifier(0, {}));
    std::vector<PfEffect> seventeen(17, ok);
    // Separate names make sure that the count of 17 is what gets refused, not a repeated name.
    for (int i = 0; i < 17; ++i) seventeen[i].name = "e" + std::to_string(i);
    PfEffect manyModifiers = ok;
    // Type 38 carries no words, so each record is just a label and a type. 33 is one more than the
    // 32 slots a declaration has for spawn modifiers.
    for (int i = 0; i < 33; ++i) manyModifiers.spawn.push_back(PfModifier(38, {}));
    PfEffect longName = ok;
    longName.name = std::string(64, 'n');
    PfEffect otherName = ok;
    otherName.name = "other";
    std::vector<std::uint8_t> renamed = PfFile(0x20011, {ok}, "flame");
    {
        // The Effect_t record names another declaration than its list entry.
        PfBytes alt;
        otherName.write(alt, 17);
        const std::vector<std::uint8_t> head = PfFile(0x20011, {}, "flame", 0);
        renamed = PfFile(0x20011, {ok}, "flame");
        PfBytes own;
        ok.write(own, 17);
        // The single effect record ends the file, so cutting off its length and appending the
        // other record swaps it exactly. The name list still says "flame" while the record says
        // "other". Both records must be written at 17, the minor version of 0x20011, for the cut
        // to fit.
        renamed.resize(renamed.size() - own.b.size());
        renamed.insert(renamed.end(), alt.b.begin(), alt.b.end());
    }
    std::vector<std::uint8_t> truncated = PfFile(0x20011, {ok}, "flame");
    // The file ends with two empty strings, mesh and animation, of five bytes each. Removing seven
    // bytes drops the whole second string and leaves three of the four length bytes of the first,
    // so the data ends in the middle of a number.
    truncated.resize(truncated.size() - 7);
    // When says is null, only the null result and the cleared prefix are checked, not the printed
    // text.
    struct Case {
        const char* file;
        std::vector<std::uint8_t> bytes;
        const char* says;
    };
    const Case cases[] = {
        {"type53.ptc", PfFile(0x20011, {badType}, "flame"), "modifier type 53"},
        {"type0.ptc", PfFile(0x20011, {zeroType}, "flame"), "modifier type 0"},
        {"count17.ptc", PfFile(0x20011, seventeen, "e0"), "declaration count 17"},
        {"negative.ptc", PfFile(0x20011, {ok}, "flame", -1), "declaration count -1"},
        {"mods33.ptc", PfFile(0x20011, {manyModifiers}, "flame"), "modifier count 33"},
        {"renamed.ptc", renamed, "declaration name differs"},
        {"longname.ptc", PfFile(0x20011, {longName}, "flame"), nullptr},
        {"truncated.ptc", truncated, nullptr},
        {"empty.ptc", {}, nullptr},
    };
    for (const Case& c : cases) put(c.file, c.bytes);
    begin();
    // With this empty hook a fatal report comes back to the caller, so the loop can go on to the
    // next file.
    Serializer_c::SetFatalHook([](const char*) {});
    for (const Case& c : cases) {
        // Output is captured separately for each file, so a message printed for one cannot satisfy
        // the check for another.
        testing::internal::CaptureStdout();
        EXPECT_EQ(ParticleAddRecord(c.file), nullptr) << c.file;
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.says != nullptr) {
            EXPECT_NE(out.find(std::string("\"") + c.file + "\""), std::string::npos) << c.file << out;
            EXPECT_NE(out.find(c.says), std::string::npos) << c.file << out;
        }
        // The prefix has to be cleared on the failing paths too, or the next load would start with
        // a stale one.
        EXPECT_STREQ(ParticleNamePrefix(), "") << c.file;
    }
    // The hook is static and outlives this test. Left in place, it would also take the fatal
    // reports of later tests.
    Serializer_c::SetFatalHook(nullptr);
}

// Loads a hand-made file, writes the result with our writer and compares the bytes, then reads
// those bytes under a second name. The byte comparison covers the writer, and the second read
// covers how names and references are rebuilt.
TEST_F(ParticleFileTest, OurWriterReadsBackEqualAndRewritesTheSameBytes) {
    PfEffect e;
    e.spawn.push_back(PfModifier(34, {1, 2, 3, 4, 5, 6, 7}));
    e.spawn.push_back(PfModifier(8, {9, 8, 7, 6, 5, 4, 3, 2}));
    PfBytes ref = PfModifier(47, {11, 12});
    ref.label("ParticleEffectReference").str("spark");
    e.update.push_back(ref);
    PfBytes none = PfModifier(48, {});
    // An empty name is the stored form of "no reference". It must read as null and be written as
    // an empty string again.
    none.label("ParticleEffectReference").str("");
    e.update.push_back(none);
    PfEffect spark;
    spark.name = "spark";
    spark.spawn.push_back(PfModifier(15, {42}));
    const std::vector<std::uint8_t> original = PfFile(0x20011, {e, spark}, "flame");
    put("w.ptc", original);
    begin();
    ParticleRecord_t* r = ParticleAddRecord("w.ptc");
    ASSERT_NE(r, nullptr);
    ParticleEffectGroup_t group;
    group.mainEffect = r->mainEffect;
    group.count = 2;
    // The group points at the registered declarations. They are listed in file order, flame then
    // spark, because the output is compared byte for byte.
    group.effects[0] = ParticleDeclaration_Find("w.ptcflame");
    group.effects[1] = ParticleDeclaration_Find("w.ptcspark");
    for (int i = 0; i < 3; ++i) {
        group.boundsMin[i] = (&r->boundsMin.x)[i];
        group.boundsMax[i] = (&r->boundsMax.x)[i];
    }
    const std::string out = root_ + "written.ptc";
    {
        Writeable_c w(out.c_str(), kParticleFileVersion);
        ASSERT_TRUE(w.Open());
        // With the prefix set, the writer stores "w.ptcflame" as plain "flame". Without it the
        // names would go out in full and the bytes would differ from the original.
        ParticleSetNamePrefix("w.ptc");
        ParticleSerializeEffectGroup(w, group);
        ParticleSetNamePrefix(nullptr);
        ASSERT_TRUE(w.Close());
    }
    EXPECT_EQ(slurp(out), original);

    // Read back under another name: equal declarations.
    const std::vector<std::uint8_t> bytes = slurp(out);
    // The reader works on a memory buffer, so bytes has to stay alive and unchanged while it is in
    // use.
    Readable_c reader(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "written.ptc", kParticleFileVersion);
    ASSERT_TRUE(reader.Open());
    ParticleEffectGroup_t back;
    // A different prefix gives the second set of declarations names of their own, next to those
    // from w.ptc that are still registered.
    ParticleSetNamePrefix("written.ptc");
    ParticleSerializeEffectGroup(reader, back);
    ParticleSetNamePrefix(nullptr);
    ASSERT_FALSE(reader.HasError());
    ASSERT_NE(back.mainEffect, nullptr);
    EXPECT_EQ(back.count, 2);
    EXPECT_EQ(back.boundsMax[1], 5.0f);
    const Effect_t& a = *r->mainEffect;
    const Effect_t& b = *back.mainEffect;
    EXPECT_STREQ(b.name, "written.ptcflame");
    EXPECT_EQ(b.emissionLimit, a.emissionLimit);
    EXPECT_EQ(b.restartRandTime, a.restartRandTime);
    ASSERT_EQ(b.spawnModifierCount, 2);
    // Compares the whole word array, including slots the file does not fill, so those must come
    // out the same on both reads.
    EXPECT_EQ(std::memcmp(b.spawnModifiers[1].words, a.spawnModifiers[1].words, sizeof a.spawnModifiers[1].words), 0);
    // Type 47 stored two words, 11 and 12, so the third slot stays zero.
    EXPECT_EQ(b.updateModifiers[0].words[2], 0u);
    // The reference must lead to the spark read under the new prefix, not to the one from w.ptc.
    EXPECT_EQ(b.updateModifiers[0].reference, ParticleDeclaration_Find("written.ptcspark"));
    EXPECT_EQ(b.updateModifiers[1].reference, nullptr);
}

// A texture that cannot be loaded does not reject the file: the record is made and the texture
// pointer stays null. The printed line names both the texture and the particle file.
TEST_F(ParticleFileTest, OnlyLaterTextureFailuresArePrinted) {
    PfEffect e;
    e.texture = "nothere.dds";
    PfEffect f = e;
    f.name = "other";
    f.texture = "alsomissing.dds";
    put("tex.ptc", PfFile(0x20011, {e, f}, "flame"));
    begin();
    testing::internal::CaptureStdout();
    ParticleRecord_t* r = ParticleAddRecord("tex.ptc");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->mainEffect->texture, nullptr);
    EXPECT_NE(out.find("[ operator << ] Can't load particle texture \"alsomissing.dds\" [tex.ptc]\n"),
              std::string::npos)
        << out;
}

// Needs no module or files: the functions work on whichever declaration was last made current.
// With none set they return null. Spawn and update modifiers have separate arrays and counts, so a
// full spawn list still leaves the first update slot free.
TEST(ParticleModifierSlotsTest, SlotsComeFromTheCurrentDeclarationUpTo32) {
    ParticleDeclaration_SetCurrent(nullptr);
    EXPECT_EQ(ParticleDeclaration_AddSpawnModifier(), nullptr);
    Effect_t d;
    ParticleDeclaration_SetCurrent(&d);
    for (int i = 0; i < 32; ++i) {
        Update_t* u = ParticleDeclaration_AddSpawnModifier();
        ASSERT_EQ(u, &d.spawnModifiers[i]);
    }
    // The 33rd request returns null and leaves the count at 32, so callers have to check the
    // result before writing to it.
    EXPECT_EQ(ParticleDeclaration_AddSpawnModifier(), nullptr);
    EXPECT_EQ(d.spawnModifierCount, 32);
    EXPECT_EQ(ParticleDeclaration_AddUpdateModifier(), &d.updateModifiers[0]);
    EXPECT_EQ(d.updateModifierCount, 1);
    // d is a local variable, so the current pointer is reset before d goes out of scope and cannot
    // be left dangling for later tests.
    ParticleDeclaration_SetCurrent(nullptr);
}

}  // namespace

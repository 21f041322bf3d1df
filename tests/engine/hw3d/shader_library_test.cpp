/*
 * Tests how compiled shader files are read into the library and how an instance picks one variant
 * by its defines. A file is a block of nested chunks holding its name, its defines, the code of
 * its variants and its constants. An instance turns its define values into an index and hands out
 * that variant's shader, or null if none was made. The built-in files are checked first; then a
 * small chunk writer builds blocks in memory, some damaged on purpose, and the tests compare the
 * shaders, log messages and device calls that result.
 */
#include "engine/hw3d/manager.h"
#include "engine/hw3d/shader_library.h"
#include "tests/engine/hw3d/null_device_support.h"
#include "tests/engine/input/log_capture.h"

#include "platform/d3d9/null_device.h"
#include "platform/d3d9/shader_tokens.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace hw3d;
using namespace platform;
namespace null = platform::d3d9null;

namespace {

class Hw3dLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        m = hw3d_test::startStandalone(64, 64);
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override { Manager::term(); }
    const ShaderFileInternal* fileNamed(const char16_t* name) {
        ShaderLibrary& lib = m->shaderLibrary();
        for (std::uint32_t i = 0; i < lib.fileCount(); ++i)
            if (lib.file(i).name == name) return &lib.file(i);
        return nullptr;
    }
    ManagerImpWinDx9* m = nullptr;
    testing_support::LogCapture log;
};

TEST_F(Hw3dLibrary, TheBuiltInFilesLoadWithTheirTables) {
    ShaderLibrary& lib = m->shaderLibrary();
    ASSERT_EQ(lib.fileCount(), 24u);
    // The variant count is the product of the defines' value counts, so a file without defines
    // still has one variant, as depth_of_field.psl shows.
    struct Case {
        const char16_t* name;
        std::uint32_t variants, defines, constants;
    } cases[] = {
        {u"fixed.vsl", 4, 2, 1},          {u"fixed.psl", 20, 3, 1},      {u"standart_3d.psl", 1, 0, 0},
        {u"light_3d.vsl", 160, 6, 5},     {u"light_3d.psl", 120, 6, 8},  {u"light_3d_add.vsl", 180, 5, 7},
        {u"light_3d_add.psl", 16, 4, 2},  {u"shadow_3d.vsl", 10, 2, 2},  {u"show_depth_texture.psl", 2, 1, 1},
        {u"standart_2d_psp.psl", 10, 2, 3}, {u"depth_of_field.psl", 1, 0, 1},
    };
    for (const Case& c : cases) {
        const ShaderFileInternal* f = fileNamed(c.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->variants.size(), c.variants);
        EXPECT_EQ(f->defines.size(), c.defines);
        EXPECT_EQ(f->constants.size(), c.constants);
    }
    auto light = lib.createInstance(u"light_3d.psl");
    ASSERT_NE(light, nullptr);
    // A handle is a start and a count. An unknown name gives count 0, not an error, as the wrongly
    // cased lookup below shows.
    const ShaderConstantHandle offsets = light->findConstant(u"vMapOffset");
    EXPECT_EQ(offsets.first, 12);
    EXPECT_EQ(offsets.count, 5);
    EXPECT_EQ(light->file()->constants[7].elements, 8u);
    EXPECT_EQ(light->findConstant(u"vmapoffset").count, 0);  // names compare exactly
    EXPECT_EQ(lib.createInstance(u"Fixed.vsl"), nullptr);
    EXPECT_EQ(lib.createInstance(u"nothing.psl"), nullptr);
}

// The index is the first define's value, plus the first define's count times the second's value,
// and so on. With counts 3 and 2, the values 2 and 1 give 2 + 3 × 1 = 5. A value past its define's
// count yields no shader instead of another variant's.
TEST_F(Hw3dLibrary, VariantsFollowTheDefinesFirstDefineLowest) {
    auto vs = m->shaderLibrary().createInstance(u"light_3d.vsl");
    ASSERT_NE(vs, nullptr);
    EXPECT_EQ(vs->variantIndex(), 0u);
    vs->setDefine(vs->findDefine(u"SKIN"), 3);
    vs->setDefine(vs->findDefine(u"SHADOW"), 1);
    vs->setDefine(vs->findDefine(u"NOT_THERE"), 1);  // ignored
    EXPECT_EQ(vs->variantIndex(), 56u);
    ShaderProgramRef ref;
    // The null device can tell which permutation a shader was created from, so this proves it is
    // variant 56 and not merely some shader.
    ASSERT_TRUE(null::shader_program(vs->currentVertexShader(), &ref));
    EXPECT_EQ(ref.permutation, 56u);
    EXPECT_EQ(vs->currentPixelShader(), nullptr);  // a vertex file holds no pixel shaders
    vs->setDefine(vs->findDefine(u"SKIN"), 5);     // past the define's count: no variant
    EXPECT_EQ(vs->currentVertexShader(), nullptr);
    auto plain = m->shaderLibrary().createInstance(u"standart_3d.psl");
    EXPECT_EQ(plain->variantIndex(), 0u);
    EXPECT_NE(plain->currentPixelShader(), nullptr);
}

// In this table ps_2_b passes only with DF16 and without NULL targets, and ps_2_a only with both.
// ps_3_0 and the empty profile are refused in each case tried, while the older profiles pass.
TEST_F(Hw3dLibrary, PixelProfilesByTheDepthCapabilities) {
    struct Case {
        const char* profile;
        bool df16, nullTargets, accepted;
    } cases[] = {
        {"vs_1_1", false, false, true}, {"vs_3_0", false, false, true}, {"ps_1_1", false, false, true},
        {"ps_1_4", true, true, true},   {"ps_2_0", false, false, true}, {"ps_3_0", true, false, false},
        {"ps_3_0", true, true, false},  {"ps_2_b", false, false, false}, {"ps_2_b", true, false, true},
        {"ps_2_b", true, true, false},  {"ps_2_a", true, false, false}, {"ps_2_a", true, true, true},
        {"ps_2_a", false, true, false}, {"", true, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shaderProfileAccepted(c.profile, c.df16, c.nullTargets), c.accepted)
            << c.profile << " " << c.df16 << c.nullTargets;
    // The manager has 'DF16' and no NULL targets: ps_2_b variants exist, ps_2_a ones do not.
    auto ps = m->shaderLibrary().createInstance(u"light_3d.psl");
    const std::int32_t shadow = ps->findDefine(u"SHADOW");
    // One entry for each SHADOW value from 0 to 4. Values 1 and 2 are valid choices but have no
    // shader on this device, so callers must expect null.
    const std::uint32_t made[5] = {1, 0, 0, 1, 1};
    for (std::uint32_t v = 0; v < 5; ++v) {
        ps->setDefine(shadow, v);
        EXPECT_EQ(ps->currentPixelShader() != nullptr, made[v] != 0) << "SHADOW " << v;
    }
    auto depth = m->shaderLibrary().createInstance(u"show_depth_texture.psl");
    EXPECT_EQ(depth->currentPixelShader(), nullptr);  // PLATFORM 0 is ps_2_a
    depth->setDefine(0, 1);
    EXPECT_NE(depth->currentPixelShader(), nullptr);
}

// A block of the test's own making.
struct TestBlock {
    std::vector<std::uint8_t> bytes;
    // Offsets of size fields not yet filled in, innermost last. Each begin needs its end, in
    // nested order.
    std::vector<std::size_t> open;
    void begin(const char (&t)[5]) {
        // The first letter goes into the top byte and u32 writes the low byte first, so "SHDR"
        // lies in memory as "RDHS". The size stays 0 until end fills it in.
        u32((std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
            (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint8_t(t[3]));
        open.push_back(bytes.size());
        u32(0);
    }
    void end() {
        // The size counts the payload only, without the tag or the size field itself: a chunk from
        // chunkU32 has size 4.
        const auto size = static_cast<std::uint32_t>(bytes.size() - open.back() - 4);
        std::memcpy(&bytes[open.back()], &size, 4);
        open.pop_back();
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void text(const char* s) { bytes.insert(bytes.end(), s, s + std::strlen(s) + 1); }
    void chunkU32(const char (&t)[5], std::uint32_t v) {
        begin(t);
        u32(v);
        end();
    }
    // Writes one variant: index, profile, instruction count, then the code with its byte length in
    // front. claimedLength replaces the true length and keptWords cuts the code short before that
    // length is worked out; zero leaves either alone.
    void variant(std::uint32_t index, const char* profile, std::uint32_t claimedLength = 0, std::size_t keptWords = 0) {
        auto tokens = MakeShaderTokens(profile[0] == 'v' ? D3DVS_VERSION(2, 0) : D3DPS_VERSION(2, 0), 77, index);
        if (keptWords) tokens.resize(keptWords);
        begin("SHDR");
        chunkU32("VRNT", index);
        begin("VERS");
        text(profile);
        end();
        chunkU32("NUMI", 12);
        begin("SHD1");
        u32(claimedLength ? claimedLength : static_cast<std::uint32_t>(tokens.size() * 4));
        for (DWORD t : tokens) u32(t);
        end();
        end();
    }
};

TEST_F(Hw3dLibrary, MalformedPartsAreRefusedAndTheRestLoads) {
    TestBlock b;
    b.begin("SHDR");
    b.begin("HEAD");
    b.begin("NAME");
    b.text("test.vsl");
    b.end();
    b.begin("DFNM");
    b.chunkU32("SIZE", 2);
    // The two defines have 2 and 3 values, so there are 2 × 3 = 6 variants, numbered 0 to 5.
    b.begin("DFN1");
    b.text("A");
    b.u32(2);
    b.end();
    b.begin("DFN1");
    b.text("B");
    b.u32(3);
    b.end();
    b.end();
    b.end();
    b.begin("ALLS");
    b.variant(5, "vs_2_0");
    b.variant(6, "vs_2_0");         // past the six variants
    b.variant(1, "vs_2_0", 4096);   // code claimed past its chunk
    b.end();
    b.begin("CNST");
    b.begin("CSF4");
    b.chunkU32("SIZE", 1);
    b.begin("ELEM");
    b.begin("HEAD");
    b.text("c0");
    b.u32(0);
    b.u32(1);
    b.u32(1);
    b.end();
    b.end();
    b.begin("ELEM");  // past SIZE
    b.begin("HEAD");
    b.text("c1");
    b.u32(1);
    b.u32(1);
    b.u32(1);
    b.end();
    b.end();
    b.end();
    b.end();
    b.begin("JUNK");  // an unknown chunk inside a file is skipped
    b.u32(0);
    b.end();
    b.end();
    ShaderLibrary& lib = m->shaderLibrary();
    const std::uint32_t before = lib.fileCount();
    log.records.clear();
    EXPECT_TRUE(lib.load(b.bytes.data(), static_cast<std::uint32_t>(b.bytes.size()), u"test block"));
    ASSERT_EQ(lib.fileCount(), before + 1);
    const ShaderFileInternal& f = lib.file(before);
    EXPECT_EQ(f.name, u"test.vsl");
    ASSERT_EQ(f.variants.size(), 6u);
    EXPECT_NE(f.variants[5].vertex, nullptr);
    // Variant 1 keeps its slot in the table, but its code was refused, so the shader stays null.
    EXPECT_EQ(f.variants[1].vertex, nullptr);
    ASSERT_EQ(f.constants.size(), 1u);
    EXPECT_EQ(f.constants[0].name, u"c0");
    int refused = 0;
    // Counts only error lines that carry this block's and file's names. A total of three also
    // shows that the unknown JUNK chunk raised none.
    for (const auto& r : log.records)
        refused += r.text.rfind(u"test block: test.vsl: ", 0) == 0 && r.level == zv::LOG_ERROR;
    EXPECT_EQ(refused, 3);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"test block: test.vsl: variant index past the variant count: 6"));
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"test block: test.vsl: constant past the table: 1"));
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"test block: test.vsl: shader code past its chunk: 4096"));
}

// The length is honest here, 2 words or 8 bytes, so the check that caught 4096 above finds nothing
// wrong. The code has to be refused because its tokens run out before an end token.
TEST_F(Hw3dLibrary, CodeWithoutItsEndInsideItsBytesNeverReachesTheDevice) {
    TestBlock b;
    b.begin("SHDR");
    b.begin("HEAD");
    b.begin("NAME");
    b.text("cut.vsl");
    b.end();
    b.begin("DFNM");  // no defines: one variant
    b.chunkU32("SIZE", 0);
    b.end();
    b.end();
    b.begin("ALLS");
    b.variant(0, "vs_2_0", 0, 2);  // the version and the comment's first word only
    b.end();
    b.end();
    // Start-up has already created the built-in vertex shaders, so the log must be emptied for the
    // zero count below to mean anything.
    null::call_log().clear();
    log.records.clear();
    ShaderLibrary& lib = m->shaderLibrary();
    const std::uint32_t before = lib.fileCount();
    lib.load(b.bytes.data(), static_cast<std::uint32_t>(b.bytes.size()));
    ASSERT_EQ(lib.fileCount(), before + 1);
    ASSERT_EQ(lib.file(before).variants.size(), 1u);
    EXPECT_EQ(lib.file(before).variants[0].vertex, nullptr);
    EXPECT_EQ(null::count_calls("CreateVertexShader"), 0);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"Cannot create shader. See log."));
}

TEST_F(Hw3dLibrary, ARefusedCreateIsReportedWithTheVariantsDigits) {
    TestBlock b;
    b.begin("SHDR");
    b.begin("HEAD");
    b.begin("NAME");
    b.text("bad.psl");
    b.end();
    b.begin("DFNM");
    b.chunkU32("SIZE", 2);
    b.begin("DFN1");
    b.text("X");
    b.u32(3);
    b.end();
    b.begin("DFN1");
    b.text("Y");
    b.u32(2);
    b.end();
    b.end();
    b.end();
    b.begin("ALLS");
    b.variant(5, "ps_2_0");
    b.end();
    b.end();
    // Set only now, after the built-in shaders were made, so that the failure falls on this
    // block's single variant.
    null::fail_next("CreatePixelShader", D3DERR_INVALIDCALL);
    log.records.clear();
    m->shaderLibrary().load(b.bytes.data(), static_cast<std::uint32_t>(b.bytes.size()));
    ASSERT_EQ(log.records.size(), 2u);
    EXPECT_EQ(log.records[0].text, u"Cannot create shader. See log.");
    // The index is split by the define counts: 5 mod 3 = 2 for X, and 5 / 3 = 1 for Y. The 12 is
    // the value that variant wrote in its NUMI chunk.
    EXPECT_EQ(log.records[1].text,
              u"Shader type: pixel shader\nFilename: bad.psl\nnuminstructions = 12\n   X=2\n   Y=1\n");
}

}  // namespace

// The shader permutation tables, the material name registry and the shader
// choice of a draw, on the null device: what each family's tables hold, which
// entries share a shader, and what a word binds.
#include "tests/engine/qvt/fx/fx_device_fixture.h"

#include "engine/qvt/fx/fx_init.h"
#include "engine/qvt/fx/fx_shader_tables.h"
#include "engine/qvt/render/material_programs.h"
#include "tests/engine/input/log_capture.h"

#include "platform/d3d9/shader_tokens.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace fx_shader_tables_test {

// A pass and a permutation word are turned into a vertex and a pixel index, and the family's
// tables give the shaders to bind. Several entries may point to one shader object, so the tests
// compare pointers and reference counts as well as the number of filled entries. The tables are
// already built when a test body starts, and selection changes the device's bound pair, which the
// helpers read back. Entries for field values that have no shader stay null, and selecting them
// falls back to a neighbouring word.
class FxShaderTablesTest : public fx_test::FxStartedTest {
protected:
    static const FXShaderTable_t& Table(std::int32_t code) { return *FXShaderTables(code); }
    // Entries filled within the reachable size, distinct objects among them.
    template <class Shader, std::size_t N>
    static void Count(Shader* const (&entries)[N], std::int32_t size, int* filled, int* distinct, int* beyond) {
        // Sharing is found by address: a shader in two entries adds two to filled and one to
        // distinct. Entries past size count as beyond and in neither of the others.
        std::set<const Shader*> seen;
        *filled = *beyond = 0;
        for (std::size_t i = 0; i < N; ++i) {
            if (entries[i] == nullptr) continue;
            if (static_cast<std::int32_t>(i) >= size) {
                ++*beyond;
                continue;
            }
            ++*filled;
            seen.insert(entries[i]);
        }
        *distinct = static_cast<int>(seen.size());
    }
    static void Select(std::int32_t code, std::int32_t pass, std::uint32_t word) {
        FXSelectShaders(code, pass, word);
    }
    static RenderShader_c* BoundVertex() { return RenderGetCurrentVertexShader(); }
    static RenderShader_c* BoundPixel() { return RenderGetCurrentPixelShader(); }
};

TEST_F(FxShaderTablesTest, RegistryHoldsTheThirtyOneFamilyNames) {
    FXMaterialNameTable_t& names = FXMaterialNameTable();
    const struct {
        const char* name;
        std::int32_t code;
    } cases[] = {{"diffuseenv", 2}, {"depth", 0}, {"smvariance_blurxy", 30}, {"k_landscape", 12},
                 {"k_specularenvspecmask_uvanim", 19}};
    for (const auto& c : cases) {
        // A miss also returns a slot, one with a null key, so the key has to be tested before the
        // value means anything.
        const auto* slot = names.find(c.name);
        ASSERT_NE(slot, nullptr) << c.name;
        ASSERT_NE(slot->key, nullptr) << c.name;
        EXPECT_EQ(slot->value, c.code) << c.name;
        EXPECT_STREQ(slot->key, c.name);
    }
    const auto* unknown = names.find("k_nothing");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->key, nullptr) << "an unregistered name meets an empty slot";
    EXPECT_EQ(FXMaterialCodeOfName("k_nothing"), -1);
    EXPECT_EQ(FXMaterialCodeOfName("DiffuseEnv"), -1) << "names are lower case";
    EXPECT_EQ(FXMaterialNameCount(), 31);
    // Every code once.
    std::set<std::int32_t> codes;
    // A name that failed to resolve would add -1 to the set. With 31 distinct values, lowest 0 and
    // highest 30, every code in that range appears exactly once.
    for (std::int32_t i = 0; i < kFXFamilyCount; ++i) codes.insert(FXMaterialCodeOfName(FXFamilies()[i].name));
    EXPECT_EQ(codes.size(), 31u);
    EXPECT_EQ(*codes.begin(), 0);
    EXPECT_EQ(*codes.rbegin(), 30);
}

TEST_F(FxShaderTablesTest, EveryFamilyFillsItsTables) {
    // Counts multiply out from the fields of the word. For diffuse, 6 transform kinds x 3 fog
    // variants x 4 omni counts x 2 x 2 fills 288 entries. Omni counts 2 and 3 share a shader, so 6
    // x 3 x 3 x 2 x 2 leaves 216 objects. The table itself has room for full bit fields, 8 x 4 x 4
    // x 2 x 2 = 512.
    const struct {
        const char* name;
        int vertexShaders, vertexFilled, vertexSize, pixelShaders, pixelFilled, pixelSize;
    } rows[] = {
        {"depth", 24, 24, 32, 2, 2, 2},
        {"diffuse", 216, 288, 512, 3, 4, 4},
        {"diffuseenv", 216, 288, 512, 3, 4, 4},
        {"d_darkshadow_flame", 12, 12, 16, 1, 1, 1},
        {"k_alphadecal", 24, 24, 32, 3, 4, 4},
        {"k_alphadecalhf", 24, 24, 32, 3, 4, 4},
        {"k_bumpomni", 54, 72, 128, 1, 1, 1},
        {"k_bumpspecular", 216, 288, 512, 3, 4, 4},
        {"k_diffuse", 216, 288, 512, 3, 4, 4},
        {"k_diffuseclip", 216, 288, 512, 3, 4, 4},
        {"k_diffuselumi", 216, 288, 512, 3, 4, 4},
        {"k_diffusemasklumi", 216, 288, 512, 3, 4, 4},
        {"k_diffuseomnibump", 54, 72, 128, 1, 1, 1},
        {"k_landscape", 24, 24, 32, 3, 4, 4},
        {"k_levelsspecial", 216, 288, 512, 3, 4, 4},
        {"k_skydiffuse", 12, 12, 16, 1, 1, 1},
        {"k_specular", 108, 144, 256, 3, 4, 4},
        {"k_specularenv", 108, 144, 256, 3, 4, 4},
        {"k_specularenvmask", 126, 288, 512, 4, 8, 8},
        {"k_specularenvspecmask", 108, 144, 256, 3, 4, 4},
        {"k_specularenvspecmask_uvanim", 108, 144, 256, 3, 4, 4},
        {"k_texture", 12, 12, 16, 1, 1, 1},
        {"k_treeleaf", 216, 288, 512, 3, 4, 4},
        {"landscapeshadow", 1, 1, 1, 1, 1, 1},
        {"postprocess_hdr", 3, 3, 4, 2, 2, 2},
        {"postprocess_hdrblend", 1, 1, 1, 1, 1, 1},
        {"shadow", 36, 72, 128, 3, 6, 8},
        {"smvariance_blurxy", 1, 1, 1, 2, 2, 2},
        {"solid", 6, 6, 8, 1, 1, 1},
        {"specular", 108, 144, 256, 3, 4, 4},
        {"specularenv", 108, 144, 256, 3, 4, 4},
    };
    int total = 0;
    for (std::int32_t i = 0; i < kFXFamilyCount; ++i) {
        const FXFamily_t& f = FXFamilies()[i];
        const auto& r = rows[i];
        // Rows are paired with families by position, so a new family needs its row at the same
        // place. The ASSERT stops before later rows are compared with the wrong family.
        ASSERT_STREQ(f.name, r.name) << "the loader's order";
        EXPECT_EQ(FXVertexTableSize(f.scheme), r.vertexSize) << r.name;
        EXPECT_EQ(FXPixelTableSize(f.scheme), r.pixelSize) << r.name;
        int filled, distinct, beyond;
        Count(Table(f.code).vertex, r.vertexSize, &filled, &distinct, &beyond);
        EXPECT_EQ(filled, r.vertexFilled) << r.name;
        EXPECT_EQ(distinct, r.vertexShaders) << r.name;
        EXPECT_EQ(beyond, 0) << r.name;
        total += distinct;
        Count(Table(f.code).pixel, r.pixelSize, &filled, &distinct, &beyond);
        EXPECT_EQ(filled, r.pixelFilled) << r.name;
        EXPECT_EQ(distinct, r.pixelShaders) << r.name;
        EXPECT_EQ(beyond, 0) << r.name;
        total += distinct;
        // The class with code 17 packs both passes into one table: 108 shaders for pass 0 and 18
        // for pass 1 give its 126.
        EXPECT_EQ(f.passes, f.code == 17 ? 2 : 1) << r.name;
    }
    EXPECT_EQ(total, 3081);
    // The sum of the per-family counts equals the number of objects, so no shader is shared
    // between two families.
    EXPECT_EQ(FXShaderObjectCount(), 3081);
}

// A shader's count equals the number of entries that hold it. This lets a release walk the entries
// one by one without caring which of them are shared.
TEST_F(FxShaderTablesTest, SharedEntriesHoldOneReferenceEach) {
    for (std::int32_t i = 0; i < kFXFamilyCount; ++i) {
        const FXFamily_t& f = FXFamilies()[i];
        const FXShaderTable_t& t = Table(f.code);
        if (FXPixelTableSize(f.scheme) == 4) {
            // The pixel index comes from bits 11 and 12 of the word. Entry 2 is bit 12 without bit
            // 11, and it takes the shader of entry 0.
            EXPECT_EQ(t.pixel[0], t.pixel[2]) << f.name;
            ASSERT_NE(t.pixel[0], nullptr);
            EXPECT_EQ(t.pixel[0]->refCount(), 2u) << f.name;
            EXPECT_EQ(t.pixel[1]->refCount(), 1u) << f.name;
        }
    }
    // A five-digit shader of omni count 2 stands in the entry of count 3 too.
    const FXShaderTable_t& diffuse = Table(1);
    // The omni count weighs 32 in the index, so with transform kind 5 count 2 is entry 69 and
    // count 3 is entry 101.
    EXPECT_EQ(diffuse.vertex[5 + 64], diffuse.vertex[5 + 96]);
    EXPECT_EQ(diffuse.vertex[5 + 64]->refCount(), 2u);
    // Shadow casters without the light-depth constant: four entries a shader.
    const FXShaderTable_t& shadow = Table(23);
    // Index 19 is transform kind 3 with caster kind 1, which weighs 16. Its four holders are
    // caster kinds 1 and 2, each with and without alpha test.
    EXPECT_EQ(shadow.vertex[3 + 16]->refCount(), 4u);
    EXPECT_EQ(shadow.pixel[2]->refCount(), 4u);
    // Pixel entries run as alpha test plus twice the caster kind, so 6 and 7 belong to kind 3,
    // which has no shader.
    EXPECT_EQ(shadow.pixel[6], nullptr);
    EXPECT_EQ(shadow.pixel[7], nullptr);
    EXPECT_EQ(Table(27).vertex[3], nullptr);
    // The two-pass class's pass-1 shaders: eight entries each.
    EXPECT_EQ(Table(17).vertex[256 + 2 + 8]->refCount(), 8u);
    EXPECT_EQ(Table(17).pixel[4]->refCount(), 4u);
}

TEST_F(FxShaderTablesTest, EveryEntryNamesItsFamilyProgram) {
    for (std::int32_t i = 0; i < kFXFamilyCount; ++i) {
        const FXFamily_t& f = FXFamilies()[i];
        const FXShaderTable_t& t = Table(f.code);
        for (std::int32_t e = 0; e < FXVertexTableSize(f.scheme); ++e) {
            if (t.vertex[e] == nullptr) continue;
            platform::ShaderProgramRef ref;
            // The parser returns 0 on failure, so the ASSERT keeps an unfilled ref from being
            // compared.
            ASSERT_NE(platform::ShaderTokensParse(t.vertex[e]->tokens(), 64, &ref), 0u) << f.name << " " << e;
            // In Direct3D version tokens the high half 0xFFFE marks a vertex shader and 0xFFFF a
            // pixel shader; 0x0200 is model 2.0.
            EXPECT_EQ(ref.version, 0xFFFE0200u);
            EXPECT_EQ(ref.program, MaterialProgramId(f.code, false)) << f.name;
            // The permutation's fields lead back to the entry.
            EXPECT_EQ(t.vertex[FXSchemeIndices(f.scheme, ref.permutation >> 16, ref.permutation & 0x1FFFu).vertex],
                      t.vertex[e])
                << f.name << " entry " << e;
            EXPECT_EQ(t.vertex[e]->ownsTokens(), false) << "the registry's tokens, never copied";
            // Source text is demanded just for families that report their program as landed; the
            // others still need valid tokens.
            if (MaterialProgramLanded(f.code))
                EXPECT_NE(platform::ShaderProgramSource(ref.program), nullptr) << f.name;
        }
        // This walks the whole pixel array, including slots past the family's own size, which are
        // null and skipped.
        for (const RenderPixelShader_c* p : t.pixel) {
            if (p == nullptr) continue;
            platform::ShaderProgramRef ref;
            ASSERT_NE(platform::ShaderTokensParse(p->tokens(), 64, &ref), 0u);
            EXPECT_EQ(ref.version, 0xFFFF0200u);
            EXPECT_EQ(ref.program, MaterialProgramId(f.code, true));
            if (MaterialProgramLanded(f.code))
                EXPECT_NE(platform::ShaderProgramSource(ref.program), nullptr) << f.name;
        }
    }
}

TEST_F(FxShaderTablesTest, LoadingMakesNoDeviceShaderAndReloadingLeaksNothing) {
    // FXInit of SetUp built the tables.
    EXPECT_TRUE(Calls("CreateVertexShader").empty());
    EXPECT_TRUE(Calls("CreatePixelShader").empty());
    // Taken with the tables loaded, so after a reload the number must be the same, and after a
    // release exactly 3081 lower.
    const std::uint16_t objects = hw3d::RenderObject::list().count();
    FXLoadShaderTables();
    EXPECT_EQ(hw3d::RenderObject::list().count(), objects) << "the old objects are released first";
    EXPECT_EQ(FXShaderObjectCount(), 3081);
    EXPECT_EQ(FXMaterialNameCount(), 31) << "present names are left as they are";
    EXPECT_NE(Table(2).vertex[301], nullptr);
    FXReleaseShaderTables();
    // Objects other than the table shaders are still alive here, so the test looks at the
    // difference and not at zero.
    EXPECT_EQ(hw3d::RenderObject::list().count(), objects - 3081);
    EXPECT_EQ(Table(2).vertex[301], nullptr);
}

TEST_F(FxShaderTablesTest, IdentifiersNameThePermutationDigits) {
    // The text after p gives the pass and the digits after c the fields in order. Word 0x945 of
    // code 2 splits into transform kind 5, fog 1, omni 1, bit 10 clear and bit 11 set, hence
    // c5_1_1_0_1. Families with a single vertex entry have no digits, whatever the word.
    const struct {
        std::int32_t code, pass;
        std::uint32_t word;
        const char* id;
    } cases[] = {
        {2, 0, 0x000, "g_fxDiffuseEnv_vs_default_p0_c0_0_0_0_0"},
        {2, 0, 0x945, "g_fxDiffuseEnv_vs_default_p0_c5_1_1_0_1"},
        {17, 1, 0x085, "g_fxK_SpecularEnvmask_vs_default_p1_c5_2_0_0"},
        {17, 1, 0xB85, "g_fxK_SpecularEnvmask_vs_default_p1_c5_2_0_0"},
        {0, 0, 0x40D, "g_fxdepth_vs_default_p0_c5_1_1"},
        {22, 0, 0x1FFF, "g_fxLandscapeShadow_vs_default_p0_c"},
        {28, 0, 0x123, "g_fxPostProcess_HDRBlend_vs_default_p0_c"},
        {12, 0, 0x9C0 & ~0xC0u, "g_fxK_Landscape_vs_default_p0_c0_0_0_1_1"},
        {3, 0, 0x340, "g_fxK_AlphaDecal_vs_default_p0_c1_3_0"},
        {5, 0, 0x143, "g_fxK_BumpOmni_vs_default_p0_c3_1_1_0"},
        {11, 0, 0x143, "g_fxK_DiffuseOmniBump_vs_default_p0_c3_1_1"},
        {23, 0, 0x41D, "g_fxShadow_vs_default_p0_c5_0_1_1"},
        {23, 0, 0x015, "g_fxShadow_vs_default_p0_c5_0_1_0"},
        {20, 0, 0x404, "g_fxK_Texture_vs_default_p0_c4_0_0_1"},
        {27, 0, 0x020, "g_fxPostProcess_HDR_vs_default_p0_c0_2"},
        {30, 0, 0x008, "g_fxSMVariance_BlurXY_vs_default_p0_c0"},
        {24, 0, 0x003, "g_fxSolid_vs_default_p0_c3"},
    };
    for (const auto& c : cases) {
        const FXFamily_t* f = FXFamilyOfCode(c.code);
        // The identifier belongs to the shader found in the entry, not to the word asked for.
        // Shadow word 0x41D has its alpha-test bit set but reads c5_0_1_1, because the shared
        // shader carries the name of the variant without it.
        const std::int32_t e = FXSchemeIndices(f->scheme, c.pass, c.word).vertex;
        EXPECT_EQ(FXVertexShaderIdentifier(Table(c.code).vertex[e]), c.id) << f->name << " word " << c.word;
    }
}

TEST_F(FxShaderTablesTest, SelectionBindsTheEntriesOfPassAndWord) {
    // DiffuseEnv 0x945: A 5, B 1, C 1, D 0, E 1.
    EXPECT_EQ(FXSchemeIndices(FXScheme_FiveDigit, 0, 0x945).vertex, 301);
    Select(2, 0, 0x945);
    EXPECT_EQ(BoundVertex(), Table(2).vertex[301]);
    EXPECT_EQ(FXVertexShaderIdentifier(static_cast<RenderVertexShader_c*>(BoundVertex())),
              "g_fxDiffuseEnv_vs_default_p0_c5_1_1_0_1");
    EXPECT_EQ(BoundPixel(), Table(2).pixel[1]);

    // Returning both shaders as a pair lets one comparison cover the vertex and the pixel choice.
    // Every call rebinds the device, so a result has to be kept in a variable if it is compared
    // later.
    const auto pair = [](std::int32_t code, std::int32_t pass, std::uint32_t word) {
        FXSelectShaders(code, pass, word);
        return std::make_pair(RenderGetCurrentVertexShader(), RenderGetCurrentPixelShader());
    };
    // Omni counts 2 and 3 of a five-digit family: one shader.
    EXPECT_EQ(pair(7, 0, 0x243), pair(7, 0, 0x343));
    EXPECT_NE(pair(7, 0, 0x143), pair(7, 0, 0x243));
    // Bit 10 of a four-digit family changes nothing; of a five-digit one it does.
    for (std::uint32_t w : {0x000u, 0x145u, 0x9C2u & ~0xC0u, 0x1A85u}) EXPECT_EQ(pair(15, 0, w), pair(15, 0, w | 0x400));
    EXPECT_NE(pair(1, 0, 0x001), pair(1, 0, 0x401));
    // The two-pass class's pass 1: its pair whatever bits 8-12.
    const auto pass1 = pair(17, 1, 0x085);
    // Pass 1 has pixel entries 4 to 7, all holding one shader, so entry 4 stands for them.
    EXPECT_EQ(pass1.second, Table(17).pixel[4]);
    // The shift binds tighter than the or, so high runs through all 32 values of bits 8 to 12
    // above a fixed 0x085.
    for (std::uint32_t high = 0; high < 32; ++high) EXPECT_EQ(pair(17, 1, 0x085 | high << 8), pass1) << high;
    EXPECT_NE(pair(17, 0, 0x085).first, pass1.first);
    // Shadow casters of kind 1 or 2: one vertex shader for both alpha-test
    // variants; pixel entries 2 to 5 are one shader.
    const auto caster = pair(23, 0, 0x412);
    for (std::uint32_t w : {0x41Au, 0x422u, 0x42Au}) {
        EXPECT_EQ(pair(23, 0, w).first, caster.first);
        EXPECT_EQ(pair(23, 0, w).second, caster.second);
    }
    EXPECT_NE(pair(23, 0, 0x402).first, caster.first) << "kind 0 reads the light depth";
    EXPECT_NE(pair(23, 0, 0x40A).second, pair(23, 0, 0x402).second) << "the alpha-tested caster";
    // Bit 12 without bit 11: entry 2, the unshadowed shader.
    EXPECT_EQ(pair(1, 0, 0x1000).second, Table(1).pixel[0]);
    // Bit 11 decides whether bit 12 counts: 0x1000 falls back to pixel entry 0, while 0x1800
    // reaches entry 3.
    EXPECT_EQ(pair(1, 0, 0x1800).second, Table(1).pixel[3]);
    // One pair for every word.
    for (std::int32_t code : {22, 28}) {
        const auto fixed = pair(code, 0, 0);
        // The step of 37 is odd, so the 222 sampled words vary the low bits as well as the high
        // ones without trying all 8192.
        for (std::uint32_t w = 0; w < 0x2000; w += 37) EXPECT_EQ(pair(code, 0, w), fixed) << code << " " << w;
    }
}

TEST_F(FxShaderTablesTest, RebindingTheBoundPairMakesNoDeviceCall) {
    Select(12, 0, 0x940);
    // Cleared after the first selection, whose own bind would otherwise be counted.
    platform::d3d9null::call_log().clear();
    Select(12, 0, 0x940);
    Select(12, 0, 0x940 | 0x7);  // bits the decal scheme does not read
    EXPECT_TRUE(Calls("SetVertexShader").empty());
    EXPECT_TRUE(Calls("SetPixelShader").empty());
    // Bit 8 changes from 0x940 to 0x840 and moves the vertex entry. Bits 11 and 12 stay the same,
    // so the pixel shader is already bound and no call is made for it.
    Select(12, 0, 0x840);
    EXPECT_EQ(Calls("SetVertexShader").size(), 1u);
    EXPECT_TRUE(Calls("SetPixelShader").empty());
}

// A field value without a shader is replaced by 0 and the rest of the word is kept. For example
// 0x946 has transform kind 6 and becomes 0x940, and 0x432 loses caster kind 3 and becomes 0x402.
TEST_F(FxShaderTablesTest, WordsWithoutShaderBindTheirNeighbourReportedOnce) {
    testing_support::LogCapture log;
    const struct {
        std::int32_t code;
        std::uint32_t word, neighbour;
    } cases[] = {
        {1, 0x946, 0x940},   // transform kind 6
        {8, 0x9C1, 0x901},   // fog variant 3
        {12, 0x8C0, 0x800},  // decal scheme, fog variant 3
        {23, 0x432, 0x402},  // caster kind 3
        {27, 0x038, 0x008},  // HDR caster kind 3
        {24, 0x007, 0x000},  // solid, kind 7
    };
    for (const auto& c : cases) {
        // Records are dropped for each case, so the count below belongs to one class.
        log.records.clear();
        FXSelectShaders(c.code, 0, c.word);
        const auto bound = std::make_pair(BoundVertex(), BoundPixel());
        EXPECT_NE(bound.first, nullptr) << c.code;
        // The repeat shows that a second use of the same word adds no report. The neighbour that
        // follows is a valid word and must not report either.
        FXSelectShaders(c.code, 0, c.word);
        FXSelectShaders(c.code, 0, c.neighbour);
        EXPECT_EQ(std::make_pair(BoundVertex(), BoundPixel()), bound) << c.code;
        int reports = 0;
        for (const auto& r : log.records)
            if (r.channel == u"QXE" && r.text.find(u"permutation") != std::u16string::npos) {
                ++reports;
                const std::string name = FXFamilyClassName(*FXFamilyOfCode(c.code));
                // Copying char by char into a UTF-16 string is correct because class names are
                // plain ASCII.
                EXPECT_NE(r.text.find(std::u16string(name.begin(), name.end())), std::u16string::npos);
            }
        EXPECT_EQ(reports, 1) << "once per class, code " << c.code;
    }
}

// A plain TEST without the started fixture, since detection is fed hand-made caps and a null
// device. Both versions must be at least 2.0: a vertex 1.1 or a pixel 1.4 is enough to give -1,
// and higher versions still give profile 0.
TEST(FxDetectDeviceTest, ProfileFollowsBothShaderVersions) {
    const struct {
        platform::DWORD vs, ps;
        std::int32_t profile;
    } cases[] = {
        {0xFFFE0200u, 0xFFFF0200u, 0},  {0xFFFE0300u, 0xFFFF0300u, 0}, {0xFFFE0101u, 0xFFFF0300u, -1},
        {0xFFFE0200u, 0xFFFF0104u, -1}, {0, 0, -1},                    {0xFFFE0201u, 0xFFFF0200u, 0},
    };
    // The detected profile is global state, so it is saved here and put back at the end for tests
    // that run later in the same process.
    const std::int32_t saved = FXDetectedProfile();
    for (const auto& c : cases) {
        platform::D3DCAPS9 caps{};
        caps.VertexShaderVersion = c.vs;
        caps.PixelShaderVersion = c.ps;
        FXDetectDevice(nullptr, &caps);
        EXPECT_EQ(FXDetectedProfile(), c.profile) << std::hex << c.vs << " " << c.ps;
    }
    FXSetDetectedProfile(saved);
}

}  // namespace fx_shader_tables_test

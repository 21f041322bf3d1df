// The written material families' GLSL against their interface, compiled and
// linked on the OpenGL renderer (Mesa's llvmpipe): each permutation's program
// reads exactly the constants and samplers its table entry lists, at the
// registers and stages the material code feeds. Every filled entry is
// compiled with ULM_FX_COMPILE_ALL=1; otherwise the widest and the narrowest
// define sets.
#include "engine/qvt/fx/fx_shader_tables.h"
#include "engine/qvt/render/material_programs.h"

#include "platform/d3d9/shader_tokens.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace fx_material_programs_gl_test {

namespace d3d9gl = platform::d3d9gl;
using Names = std::set<std::string>;

class FxMaterialProgramsGlTest : public ::testing::Test {
protected:
    void SetUp() override { ULM_INSTALL_GL_OR_SKIP(); }
    void TearDown() override {
        if (d3d9gl::Installed()) d3d9gl::Uninstall();
    }
    // The active uniforms of the family's programs for a vertex and a pixel
    // permutation, with every constant a uniform of its own.
    static Names Active(std::int32_t code, std::uint32_t vertexWord, std::uint32_t pixelWord, bool* linked) {
        std::vector<std::string> uniforms;
        std::string log;
        *linked = d3d9gl::LinkProgramUniforms(
            MaterialProgramStandalone(MaterialProgramId(code, false), vertexWord, true),
            MaterialProgramStandalone(MaterialProgramId(code, true), pixelWord, true), &uniforms, &log);
        EXPECT_TRUE(*linked) << log;
        return Names(uniforms.begin(), uniforms.end());
    }
    // The same pair as the device compiles it (registers of c[] and pc[]).
    static bool LinksAsDrawn(std::int32_t code, std::uint32_t vertexWord, std::uint32_t pixelWord) {
        std::string log;
        const bool ok = d3d9gl::LinkProgramUniforms(
            MaterialProgramStandalone(MaterialProgramId(code, false), vertexWord, false),
            MaterialProgramStandalone(MaterialProgramId(code, true), pixelWord, false), nullptr, &log);
        EXPECT_TRUE(ok) << log;
        return ok;
    }
    static Names Split(const Names& all, bool pixel, std::int32_t code) {
        Names out;
        const MaterialProgramInterface_t* in = MaterialProgramInterfaceOf(MaterialProgramId(code, pixel));
        for (const std::string& n : all) {
            bool mine = false;
            for (std::int32_t i = 0; in != nullptr && i < in->constantCount; ++i) mine |= n == in->constants[i].name;
            for (std::int32_t i = 0; in != nullptr && i < in->samplerCount; ++i) mine |= n == in->samplers[i].name;
            if (mine) out.insert(n);
        }
        return out;
    }
    static const MaterialProgramConstant_t* Constant(std::int32_t code, bool pixel, const char* name) {
        const MaterialProgramInterface_t* in = MaterialProgramInterfaceOf(MaterialProgramId(code, pixel));
        for (std::int32_t i = 0; in != nullptr && i < in->constantCount; ++i)
            if (std::string(in->constants[i].name) == name) return &in->constants[i];
        return nullptr;
    }
    static std::int32_t Stage(std::int32_t code, const char* name) {
        const MaterialProgramInterface_t* in = MaterialProgramInterfaceOf(MaterialProgramId(code, true));
        for (std::int32_t i = 0; in != nullptr && i < in->samplerCount; ++i)
            if (std::string(in->samplers[i].name) == name) return in->samplers[i].stage;
        return -1;
    }
};

const Names kShared = {"g_tmViewProj", "g_vDirlightDir", "g_vCamera", "g_vFog"};

Names Plus(Names a, const Names& b) {
    a.insert(b.begin(), b.end());
    return a;
}

TEST_F(FxMaterialProgramsGlTest, LandscapeAndDecalsReadWhatTheirEntriesList) {
    const struct {
        std::int32_t code;
        Names vertexOwn;
        Names pixel0, pixel1, pixel3;
    } families[] = {
        {12, {"g_vTex0", "g_deep", "g_vAmbient", "g_v012S", "g_cSunDiffuse"},
         {"g_cWaterDeep", "tex_diffuse"}, {"g_cShadowColor", "g_vTransp", "tex_shadowmap"},
         {"g_vShadowmapOffsets", "g_vShadowmapScale"}},
        {3, {"g_deep", "g_vAmbient", "g_v012S", "g_cSunDiffuse"},
         {"g_fogCW", "g_cWaterDeep", "g_fogColor", "g_vCameraPos", "tex_decal"},
         {"g_cShadowColor", "g_vTransp", "tex_shadowmap"}, {"g_vShadowmapOffsets", "g_vShadowmapScale"}},
        {4, {"g_deep", "g_vAmbient", "g_v012S", "g_cSunDiffuse"},
         {"g_cWaterDeep", "g_fogCW", "g_fogColor", "g_vCameraPos", "tex_decal"},
         {"g_cShadowColor", "g_vTransp", "tex_shadowmap"}, {"g_vShadowmapOffsets", "g_vShadowmapScale"}},
    };
    for (const auto& f : families) {
        bool linked = false;
        // Widest: fog variant 0, three omni groups, shadowed and filtered.
        Names all = Active(f.code, 0x0B00, 0x1800, &linked);
        ASSERT_TRUE(linked) << f.code;
        EXPECT_EQ(Split(all, false, f.code),
                  Plus(Plus(kShared, f.vertexOwn), {"g_vFog2", "g_tmShadow", "g_vOmni", "g_vOmniRanges"}))
            << f.code;
        EXPECT_EQ(Split(all, true, f.code), Plus(Plus(f.pixel0, f.pixel1), f.pixel3)) << f.code;
        // Narrowest: fog variant 1, no lights, no shadow.
        all = Active(f.code, 0x0040, 0x0000, &linked);
        EXPECT_EQ(Split(all, false, f.code), Plus(kShared, f.vertexOwn)) << f.code;
        EXPECT_EQ(Split(all, true, f.code), f.pixel0) << f.code;
        all = Active(f.code, 0x0140, 0x0800, &linked);
        EXPECT_EQ(Split(all, true, f.code), Plus(f.pixel0, f.pixel1)) << f.code;
        EXPECT_TRUE(Split(all, false, f.code).count("g_vOmni")) << "one omni group";
        EXPECT_TRUE(LinksAsDrawn(f.code, 0x0B00, 0x1800));
        EXPECT_TRUE(LinksAsDrawn(f.code, 0x0080, 0x0000));
    }
    // The registers and stages the material code feeds.
    EXPECT_EQ(Constant(12, false, "g_vOmni")->firstRegister, 29);
    EXPECT_EQ(Constant(12, false, "g_vOmniRanges")->firstRegister, 53);
    EXPECT_EQ(Constant(3, false, "g_vOmni")->firstRegister, 28);
    EXPECT_EQ(Constant(4, false, "g_vOmniRanges")->firstRegister, 52);
    EXPECT_EQ(Constant(12, false, "g_vOmni")->count, 24);
    EXPECT_EQ(Constant(12, false, "g_v012S")->firstRegister, 27);
    EXPECT_EQ(Constant(3, false, "g_v012S")->firstRegister, 26);
    EXPECT_EQ(Constant(3, true, "g_vCameraPos")->firstRegister, 6);
    EXPECT_EQ(Constant(4, true, "g_vCameraPos")->firstRegister, 7);
    EXPECT_EQ(Stage(12, "tex_diffuse"), 0);
    EXPECT_EQ(Stage(12, "tex_shadowmap"), 7);
    EXPECT_EQ(Stage(3, "tex_decal"), 1);
    EXPECT_EQ(Stage(4, "tex_shadowmap"), 0);
    // Nothing of the lit scheme's block at c30.
    for (std::int32_t code : {3, 4, 12}) {
        const MaterialProgramInterface_t* in = MaterialProgramInterfaceOf(MaterialProgramId(code, false));
        for (std::int32_t i = 0; i < in->constantCount; ++i)
            EXPECT_NE(in->constants[i].firstRegister, 30) << in->constants[i].name;
    }
}

TEST_F(FxMaterialProgramsGlTest, LandscapeShadowReadsTheLightDepthOnly) {
    bool linked = false;
    const Names all = Active(22, 0, 0, &linked);
    ASSERT_TRUE(linked);
    EXPECT_EQ(Split(all, false, 22), (Names{"g_tmViewProj", "g_vLightZ", "g_v012S"}));
    EXPECT_TRUE(Split(all, true, 22).empty());
    EXPECT_TRUE(LinksAsDrawn(22, 0, 0));
}

TEST_F(FxMaterialProgramsGlTest, FilledEntriesOfTheWrittenFamiliesCompile) {
    const char* all = std::getenv("ULM_FX_COMPILE_ALL");
    const bool every = all != nullptr && std::string(all) == "1";
    int compiled = 0;
    for (std::int32_t code : {3, 4, 12, 22}) {
        ASSERT_TRUE(MaterialProgramLanded(code));
        const FXFamily_t* f = FXFamilyOfCode(code);
        // The tables' permutations: the entries' own words.
        for (std::int32_t e = 0; e < FXVertexTableSize(f->scheme); ++e) {
            if (!every && e != 0 && e != FXVertexTableSize(f->scheme) - 1) continue;
            const std::uint32_t word = f->scheme == FXScheme_Decal
                                           ? static_cast<std::uint32_t>((e & 3) << 6 | ((e >> 2) & 3) << 8 |
                                                                        ((e >> 4) & 1) << 11)
                                           : 0u;
            if (((word >> 6) & 3) == 3) continue;  // no shader
            for (std::uint32_t pixel : {0x0u, 0x800u, 0x1800u}) {
                if (f->scheme == FXScheme_Fixed && pixel != 0) continue;
                EXPECT_TRUE(LinksAsDrawn(code, word, pixel)) << f->name << " entry " << e;
                ++compiled;
            }
        }
    }
    EXPECT_GT(compiled, 0);
}

}  // namespace fx_material_programs_gl_test

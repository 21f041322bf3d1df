// The terrain and full-screen material families' GLSL against their
// interface, compiled and linked on the OpenGL renderer (Mesa's llvmpipe):
// each permutation's program reads exactly the constants and samplers its
// table entry lists, at the registers and stages the material code feeds.
// Every family's filled entries link (all of them with ULM_FX_COMPILE_ALL=1).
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

// The full-screen families: the HDR steps read the screen corrections and
// offsets, the darkening and the screen picture (both entries); the blend
// adds the source picture at stage 1; the blur's vertex program reads
// nothing, its pixel program the map size and the map.
TEST_F(FxMaterialProgramsGlTest, FullScreenFamiliesReadWhatTheirEntriesList) {
    const struct {
        std::int32_t code;
        std::uint32_t vertexWord, pixelWord;
        Names vertex, pixel;
    } cases[] = {
        {27, 0x00, 0x0, {"_ycorrection", "_uvoffset"}, {"_darkening", "tex_screen"}},
        {27, 0x10, 0x8, {"_ycorrection", "_uvoffset"}, {"_darkening", "tex_screen"}},
        {27, 0x20, 0x8, {"_ycorrection", "_uvoffset"}, {"_darkening", "tex_screen"}},
        {28, 0x1FFF, 0x1FFF, {"_ycorrection", "_uvoffset"}, {"_darkening", "tex_screen", "tex_hdr"}},
        {30, 0x0, 0x0, {}, {"smsize", "tex_shadowmap"}},
        {30, 0x0, 0x8, {}, {"smsize", "tex_shadowmap"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " " << std::hex << c.vertexWord << "/" << c.pixelWord);
        bool linked = false;
        const Names all = Active(c.code, c.vertexWord, c.pixelWord, &linked);
        ASSERT_TRUE(linked);
        EXPECT_EQ(Split(all, false, c.code), c.vertex);
        EXPECT_EQ(Split(all, true, c.code), c.pixel);
        EXPECT_TRUE(LinksAsDrawn(c.code, c.vertexWord, c.pixelWord));
    }
    EXPECT_EQ(Constant(27, false, "_ycorrection")->firstRegister, 23);
    EXPECT_EQ(Constant(28, false, "_uvoffset")->firstRegister, 24);
    EXPECT_EQ(Constant(28, true, "_darkening")->firstRegister, 0);
    EXPECT_EQ(Constant(30, true, "smsize")->firstRegister, 0);
    EXPECT_EQ(Stage(28, "tex_hdr"), 1);
    EXPECT_EQ(Stage(28, "tex_screen"), 0);
    EXPECT_EQ(Stage(30, "tex_shadowmap"), 0);
}

// Every family has its programs, and the tables' entries link as the device
// compiles them: each filled vertex entry with the pixel entry of the same
// word. The words run over the fields that have shaders (transform kinds
// 0-5, fog variants 0-2, caster kinds 0-2) and every other bit, so each
// filled entry of either table is met. With ULM_FX_COMPILE_ALL=1 every
// filled entry is linked; otherwise the first and last vertex entry and
// every pixel entry of each family.
TEST_F(FxMaterialProgramsGlTest, FilledEntriesOfEveryFamilyCompile) {
    const char* all = std::getenv("ULM_FX_COMPILE_ALL");
    const bool every = all != nullptr && std::string(all) == "1";
    for (std::int32_t k = 0; k < kFXFamilyCount; ++k) {
        const FXFamily_t& f = FXFamilies()[k];
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(MaterialProgramLanded(f.code));
        // One word (pass in bit 16) for each reachable vertex and pixel entry.
        std::vector<std::int64_t> byVertex(512, -1), byPixel(8, -1);
        for (std::int32_t pass = 0; pass < f.passes; ++pass)
            for (std::uint32_t w = 0; w < 0x2000u; ++w) {
                if ((w & 7u) >= 6 || ((w >> 6) & 3u) == 3 || ((w >> 4) & 3u) == 3) continue;
                const FXShaderIndices_t i = FXSchemeIndices(f.scheme, pass, w);
                const std::int64_t word = static_cast<std::int64_t>(w | static_cast<std::uint32_t>(pass) << 16);
                if (byVertex[static_cast<std::size_t>(i.vertex)] < 0) byVertex[static_cast<std::size_t>(i.vertex)] = word;
                if (byPixel[static_cast<std::size_t>(i.pixel)] < 0) byPixel[static_cast<std::size_t>(i.pixel)] = word;
            }
        std::vector<std::int64_t> words;
        for (std::int64_t w : byVertex)
            if (w >= 0) words.push_back(w);
        ASSERT_FALSE(words.empty());
        if (!every) words = {words.front(), words.back()};
        for (std::int64_t w : byPixel)
            if (w >= 0) words.push_back(w);
        for (std::int64_t w : words) {
            const auto word = static_cast<std::uint32_t>(w);
            EXPECT_TRUE(LinksAsDrawn(f.code, word, word)) << std::hex << word;
        }
    }
}

}  // namespace fx_material_programs_gl_test

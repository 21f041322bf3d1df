// The specular, environment, bump-mapped, unlit, flame and sky families' GLSL
// against their interface on llvmpipe: each permutation links, and reads
// exactly the constants and samplers its table entry lists at the registers
// and stages the material classes feed.
#include "engine/qvt/render/material_programs.h"

#include "platform/d3d9_gl/gl_device.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace fx_lit_programs_gl_test {

namespace d3d9gl = platform::d3d9gl;
using Names = std::set<std::string>;

class FxLitProgramsGlTest : public ::testing::Test {
protected:
    void SetUp() override { ULM_INSTALL_GL_OR_SKIP(); }
    void TearDown() override {
        if (d3d9gl::Installed()) d3d9gl::Uninstall();
    }
    // The names of the family's interface the linked pair reads, split by
    // stage; also links the pair as the device compiles it.
    static void Read(std::int32_t code, std::uint32_t vertexWord, std::uint32_t pixelWord, Names* vertex,
                     Names* pixel) {
        std::vector<std::string> uniforms;
        std::string log;
        ASSERT_TRUE(d3d9gl::LinkProgramUniforms(
            MaterialProgramStandalone(MaterialProgramId(code, false), vertexWord, true),
            MaterialProgramStandalone(MaterialProgramId(code, true), pixelWord, true), &uniforms, &log))
            << code << " " << std::hex << vertexWord << "/" << pixelWord << "\n" << log;
        ASSERT_TRUE(d3d9gl::LinkProgramUniforms(
            MaterialProgramStandalone(MaterialProgramId(code, false), vertexWord, false),
            MaterialProgramStandalone(MaterialProgramId(code, true), pixelWord, false), nullptr, &log))
            << code << " as drawn\n" << log;
        *vertex = Own(uniforms, code, false);
        *pixel = Own(uniforms, code, true);
    }
    // A pixel program's reads alone: linked with a vertex program that reads
    // no uniform and writes every output from the position.
    static Names PixelAlone(std::int32_t code, std::uint32_t pixelWord) {
        static const char* const kVaryingVs =
            "#version 330 core\nlayout(location = 0) in vec4 a_pos;\n"
            "out vec4 v_D0;\nout vec4 v_D1;\nout vec4 v_T[8];\nout float v_fog;\n"
            "void main() {\n  gl_Position = a_pos;\n  v_D0 = a_pos;\n  v_D1 = a_pos.yzwx;\n"
            "  for (int i = 0; i < 8; ++i) v_T[i] = a_pos * float(i + 1);\n  v_fog = a_pos.x;\n}\n";
        std::vector<std::string> uniforms;
        std::string log;
        EXPECT_TRUE(d3d9gl::LinkProgramUniforms(kVaryingVs,
                                                MaterialProgramStandalone(MaterialProgramId(code, true), pixelWord, true),
                                                &uniforms, &log))
            << log;
        return Own(uniforms, code, true);
    }
    static Names Own(const std::vector<std::string>& all, std::int32_t code, bool pixel) {
        Names out;
        const MaterialProgramInterface_t* in = MaterialProgramInterfaceOf(MaterialProgramId(code, pixel));
        for (const std::string& n : all) {
            for (std::int32_t i = 0; in != nullptr && i < in->constantCount; ++i)
                if (n == in->constants[i].name) out.insert(n);
            for (std::int32_t i = 0; in != nullptr && i < in->samplerCount; ++i)
                if (n == in->samplers[i].name) out.insert(n);
        }
        return out;
    }
    static std::int32_t Register(std::int32_t code, bool pixel, const char* name) {
        const MaterialProgramInterface_t* in = MaterialProgramInterfaceOf(MaterialProgramId(code, pixel));
        for (std::int32_t i = 0; in != nullptr && i < in->constantCount; ++i)
            if (std::string(in->constants[i].name) == name) return in->constants[i].firstRegister;
        return -1;
    }
};

Names Plus(Names a, const Names& b) {
    a.insert(b.begin(), b.end());
    return a;
}

const Names kLitVs = {"g_tmViewProj", "g_vPosScale", "g_tmWorld", "g_tmExtra", "g_vCamera", "g_vFog"};
const Names kShadowVs = {"g_tmShadow"};
const Names kOmniVs = {"g_vOmni", "g_vOmniRanges"};

TEST_F(FxLitProgramsGlTest, SpecularFamiliesReadWhatTheirEntriesList) {
    const Names specVs = Plus(kLitVs, {"g_vDirlightDir", "g_tgDiffuse1", "g_tgDiffuse0", "g_tgSpecular1",
                                       "g_tgSpecular0", "g_cTotalDiffuse"});
    const Names specPs = {"g_cLumi", "g_cSpec", "g_cTotalDiffuse", "g_cAmbi", "tex_specular", "tex_diffuse"};
    const Names envPs = Plus(specPs, {"g_cEnv", "tex_environment"});
    const Names shadowPs = {"g_cShadowTransp", "tex_shadowmap"};
    const Names filterPs = {"g_vShadowmapOffsets", "g_vShadowmapScale"};
    const struct {
        std::int32_t code;
        Names vertex, pixel;
    } families[] = {
        {15, specVs, specPs},
        {25, specVs, specPs},
        {16, specVs, envPs},
        {19, specVs, envPs},
        {26, specVs, envPs},
        {18, Plus(kLitVs, {"g_vDirlightDir", "g_deep", "g_tgDiffuse1", "g_tgDiffuse0", "g_cTotalDiffuse"}),
         Plus(envPs, {"g_cWaterDeep"})},
        // g_cEnv is a name of both programs (vs c27, ps c0): linked, the
        // pixel program's read shows on the vertex side too.
        {17, Plus(specVs, {"g_cEnv"}), Plus(envPs, {"tex_environmentmask"})},
    };
    for (const auto& f : families) {
        Names vertex, pixel;
        EXPECT_EQ(PixelAlone(f.code, 0), f.pixel) << f.code;
        // Narrowest: fog variant 1, no lights, no shadow.
        Read(f.code, 0x0040, 0x0000, &vertex, &pixel);
        EXPECT_EQ(vertex, f.vertex) << f.code;
        EXPECT_EQ(pixel, f.pixel) << f.code;
        // Widest: fog variant 0, two lights, shadowed and filtered.
        Read(f.code, 0x0A00, 0x1800, &vertex, &pixel);
        EXPECT_EQ(vertex, Plus(Plus(Plus(f.vertex, kShadowVs), kOmniVs), {"g_vFog2"})) << f.code;
        EXPECT_EQ(pixel, Plus(Plus(f.pixel, shadowPs), filterPs)) << f.code;
        Read(f.code, 0x0140, 0x0800, &vertex, &pixel);
        EXPECT_EQ(pixel, Plus(f.pixel, shadowPs)) << f.code;
    }
    // The two-pass family's pass 1: the mask coordinates, the environment
    // colour; the pixel program reads no constant, the cube at 0, the mask at 1.
    Names vertex, pixel;
    Read(17, 0x10040, 0x10000, &vertex, &pixel);
    EXPECT_EQ(vertex, (Names{"g_tmViewProj", "g_vPosScale", "g_tmWorld", "g_tmExtra", "g_vCamera", "g_tgSpecular1",
                             "g_tgSpecular0", "g_cEnv"}));
    EXPECT_EQ(PixelAlone(17, 0x10000), (Names{"texEnv", "texEnvmask"}));
    // The registers the classes feed.
    EXPECT_EQ(Register(15, false, "g_cTotalDiffuse"), 29);
    EXPECT_EQ(Register(25, false, "g_cTotalDiffuse"), 28);
    EXPECT_EQ(Register(18, false, "g_cTotalDiffuse"), 28);
    EXPECT_EQ(Register(17, false, "g_cEnv"), 27);
    EXPECT_EQ(Register(15, true, "g_cTotalDiffuse"), 3);
    EXPECT_EQ(Register(25, true, "g_cTotalDiffuse"), 4);
    EXPECT_EQ(Register(18, true, "g_cWaterDeep"), 1);
    EXPECT_EQ(Register(16, true, "g_cAmbi"), 5);
    EXPECT_EQ(Register(15, false, "g_vOmni"), 30);
    EXPECT_EQ(Register(15, false, "g_vOmniRanges"), 46);
}

TEST_F(FxLitProgramsGlTest, BumpFamiliesReadWhatTheirEntriesList) {
    Names vertex, pixel;
    // Omni-bump: the first light's registers even without lights.
    Read(5, 0x0040, 0, &vertex, &pixel);
    EXPECT_EQ(vertex, Plus(kLitVs, {"g_vOmni", "g_cAmbiLumi", "g_tgDiffuse1", "g_tgDiffuse0"}));
    EXPECT_EQ(pixel, (Names{"g_cDiff", "g_cLumi", "tex_diffuse", "tex_normal"}));
    Read(5, 0x0100, 0, &vertex, &pixel);
    EXPECT_EQ(vertex, Plus(kLitVs, {"g_vOmni", "g_vOmniRanges", "g_vFog2", "g_tgDiffuse1", "g_tgDiffuse0"}));
    Read(11, 0x0040, 0, &vertex, &pixel);
    EXPECT_EQ(vertex, Plus(kLitVs, {"g_vOmni", "g_cAmbiLumi", "g_tgDiffuse1", "g_tgDiffuse0"}));
    EXPECT_EQ(pixel, (Names{"g_Const3", "g_cDiff", "g_cLumi", "tex_diffuse", "tex_normal"}));
    // Five-digit bump specular: position scale only with bit 10.
    const Names bumpVs = {"g_tmViewProj", "g_tmWorld", "g_tmExtra", "g_vCamera", "g_vFog", "g_vDirlightDir",
                          "g_tgDiffuse1", "g_tgDiffuse0", "g_tgMixed1", "g_tgMixed0"};
    const Names bumpPs = {"g_cShadowTransp", "g_cAmbiLumi", "g_cDiff", "g_cSpec", "tex_normal", "tex_halfangle",
                          "tex_diffuse"};
    Read(6, 0x0040, 0, &vertex, &pixel);
    EXPECT_EQ(vertex, bumpVs);
    EXPECT_EQ(pixel, bumpPs);
    Read(6, 0x0E00, 0x1800, &vertex, &pixel);
    EXPECT_EQ(vertex, Plus(Plus(Plus(bumpVs, kShadowVs), kOmniVs), {"g_vPosScale", "g_vFog2"}));
    EXPECT_EQ(pixel, Plus(bumpPs, {"tex_shadowmap", "g_vShadowmapOffsets", "g_vShadowmapScale"}));
    EXPECT_EQ(Register(11, true, "g_cLumi"), 6);
    EXPECT_EQ(Register(5, false, "g_tgDiffuse0"), 27);
    EXPECT_EQ(Register(11, false, "g_tgDiffuse0"), 26);
}

TEST_F(FxLitProgramsGlTest, UnlitFlameAndSkyReadWhatTheirEntriesList) {
    Names vertex, pixel;
    const Names unlitVs = {"g_tmViewProj", "g_tmWorld", "g_tgDiffuse1", "g_tgDiffuse0"};
    Read(20, 0, 0, &vertex, &pixel);
    EXPECT_EQ(vertex, Plus(unlitVs, {"g_cMatDiffuse"}));
    EXPECT_EQ(pixel, (Names{"g_cAlpha", "texDiffuse"}));
    Read(20, 0x0400, 0, &vertex, &pixel);
    EXPECT_EQ(vertex, Plus(unlitVs, {"g_cMatDiffuse", "g_vPosScale"})) << "scaled with bit 10";
    // The flame's pixel program reads no constant and no sampler.
    Read(29, 0, 0, &vertex, &pixel);
    EXPECT_EQ(vertex, Plus(unlitVs, {"g_cMatDiffuse"}));
    EXPECT_TRUE(pixel.empty());
    Read(14, 0, 0, &vertex, &pixel);
    EXPECT_EQ(vertex, Plus(unlitVs, {"g_custom"}));
    EXPECT_EQ(pixel, (Names{"g_cWaterDeep", "g_cAlpha", "texDiffuse"}));
    EXPECT_EQ(Register(14, true, "g_cWaterDeep"), 0);
    EXPECT_EQ(Register(14, false, "g_custom"), 26);
}

TEST_F(FxLitProgramsGlTest, EveryFilledWordOfTheNewFamiliesLinks) {
    // Every transform kind, fog variant, light count and shadow setting of
    // the tables' words.
    for (std::int32_t code : {5, 6, 11, 14, 15, 16, 17, 18, 19, 20, 25, 26, 29}) {
        ASSERT_TRUE(MaterialProgramLanded(code)) << code;
        for (std::uint32_t a = 0; a < 6; a += 5)
            for (std::uint32_t b = 0; b < 3; ++b)
                for (std::uint32_t c = 0; c < 3; c += 2) {
                    const std::uint32_t word = a | b << 6 | c << 8;
                    Names vertex, pixel;
                    Read(code, word, 0, &vertex, &pixel);
                }
    }
}

}  // namespace fx_lit_programs_gl_test

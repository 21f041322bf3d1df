// The specular, environment, bump-mapped, unlit, flame and sky families' GLSL
// against their interface on llvmpipe: each permutation links, and reads
// exactly the constants and samplers its table entry lists at the registers
// and stages the material classes feed.
#include "tests/engine/qvt/fx/fx_program_contract.h"

#include "engine/qvt/render/material_programs.h"

#include "platform/d3d9_gl/gl_device.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace fx_lit_programs_gl_test {

namespace d3d9gl = platform::d3d9gl;
using Names = fx_test::ProgramNames;

using FxLitProgramsGlTest = fx_test::FxProgramContractTest;
using fx_test::Plus;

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

// The transform kinds of the word place every lit and unlit family's
// vertices as they place the diffuse ones: rigid through the world and normal
// rows, kinds 1-4 through the bone palette at the index scale (the normal
// decoded by the position scale), kind 5 by a copy's rows alone. Where the
// scheme always scales positions, every kind reads the scale.
TEST_F(FxLitProgramsGlTest, TransformKindsPlaceEveryFamilysVertices) {
    const struct {
        std::int32_t code;
        std::uint32_t pass;  // in bit 16 of the word
        bool alwaysScaled, normal;
    } families[] = {
        {15, 0, true, true}, {16, 0, true, true},   {18, 0, true, true}, {17, 0, true, true},
        {17, 1, true, true}, {5, 0, true, true},    {11, 0, true, true}, {6, 0, false, true},
        {20, 0, false, false}, {29, 0, false, false}, {14, 0, false, false},
    };
    for (const auto& f : families)
        for (std::uint32_t kind = 0; kind < 6; ++kind) {
            SCOPED_TRACE(testing::Message() << f.code << " pass " << f.pass << " kind " << kind);
            Names vertex, pixel;
            Read(f.code, f.pass << 16 | 0x40u | kind, f.pass << 16, &vertex, &pixel);
            const bool skinned = kind >= 1 && kind <= 4;
            EXPECT_EQ(vertex.count("g_dSkin"), kind == 0 ? 0u : 1u);
            EXPECT_EQ(vertex.count("g_vDirlightColor"), skinned ? 1u : 0u);
            EXPECT_EQ(vertex.count("g_tmWorld"), kind == 5 ? 0u : 1u);
            EXPECT_EQ(vertex.count("g_tmExtra"), kind == 0 && f.normal ? 1u : 0u);
            EXPECT_EQ(vertex.count("g_vPosScale"), f.alwaysScaled || (skinned && f.normal) ? 1u : 0u);
        }
    // Bit 10 scales the unlit and five-digit families' positions whatever
    // the kind.
    for (std::int32_t code : {6, 20})
        for (std::uint32_t kind : {0u, 3u, 5u}) {
            Names vertex, pixel;
            Read(code, 0x440u | kind, 0, &vertex, &pixel);
            EXPECT_EQ(vertex.count("g_vPosScale"), 1u) << code << " kind " << kind;
        }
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

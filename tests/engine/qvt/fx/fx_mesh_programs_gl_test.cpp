// The diffuse, depth, shadow-caster and solid families' GLSL against their
// interface on llvmpipe: each permutation links and reads exactly the
// constants and samplers its table entry lists, at the registers the
// material classes feed; the transform kinds read the world rows, the bone
// palette and the position scale as the words say.
#include "tests/engine/qvt/fx/fx_program_contract.h"

#include "engine/qvt/render/material_programs.h"

#include <gtest/gtest.h>

namespace fx_mesh_programs_gl_test {

using Names = fx_test::ProgramNames;
using FxMeshProgramsGlTest = fx_test::FxProgramContractTest;
using fx_test::Plus;

Names Minus(Names a, const Names& b) {
    for (const std::string& n : b) a.erase(n);
    return a;
}

const Names kMeshVs = {"g_tmViewProj", "g_tmWorld", "g_tmExtra", "g_vDirlightDir", "g_vCamera", "g_vFog"};

TEST_F(FxMeshProgramsGlTest, DiffuseFamiliesReadWhatTheirEntriesList) {
    const Names plainPs = {"g_cWaterDeep", "g22", "g_cLumi", "g_cAlpha", "g_cTotalDiffuse", "g_cAmbi", "tex_diffuse"};
    const Names layerVs = {"g_deep", "g_vTex0", "g_tgDiffuse1", "g_tgDiffuse0", "g_cTotalDiffuse"};
    const struct {
        std::int32_t code;
        Names vertex, omniVertex, pixel, shadowPixel;
    } families[] = {
        {1, {"g_deep", "g_tgDiffuse1", "g_tgDiffuse0", "g_cTotalDiffuse"}, {}, plainPs, {}},
        {7, {"g_deep", "g_tgDiffuse1", "g_tgDiffuse0", "g_cTotalDiffuse"}, {}, plainPs, {}},
        {21, {"g_deep", "g_tgDiffuse1", "g_tgDiffuse0", "g_cTotalDiffuse"}, {}, plainPs, {}},
        {8, layerVs, {}, Plus(plainPs, {"g34", "tex_clip"}), {"g_cShadowColor"}},
        {13, layerVs, {}, Plus(plainPs, {"tex_add"}), {"g_cShadowColor"}},
        {2, {"g_deep", "g_tgDiffuse1", "g_tgDiffuse0", "g_cAmbiLumi", "g_cTotalDiffuse"}, {"g_cMatDiffuse"},
         {"g_cEnv", "g_cAlpha", "tex_environment", "tex_diffuse"}, {}},
        {9, {"g_tgLumiMap1", "g_tgDiffuse1", "g_tgDiffuse0", "g_tgLumiMap0", "g_cTotalDiffuse"}, {"g_cMatDiffuse"},
         {"g_cAmbiLumi", "g_cAlpha", "tex_lumi", "tex_diffuse"}, {}},
        {10, {"g_tgLumiMap1", "g_tgDiffuse1", "g_tgDiffuse0", "g_tgLumiMap0", "g_cTotalDiffuse"}, {"g_cMatDiffuse"},
         {"g_cAmbiLumi", "g_cAlpha", "tex_lumi", "tex_diffuse"}, {}},
    };
    const Names shadowPs = {"g_cShadowTransp", "tex_shadowmap"};
    const Names filterPs = {"g_vShadowmapOffsets", "g_vShadowmapScale"};
    for (const auto& f : families) {
        SCOPED_TRACE(f.code);
        ASSERT_TRUE(MaterialProgramLanded(f.code));
        Names vertex, pixel;
        EXPECT_EQ(PixelAlone(f.code, 0), f.pixel);
        // Rigid, fog variant 1, no lights, no shadow, no position scale.
        Read(f.code, 0x0040, 0x0000, &vertex, &pixel);
        // A name both programs know shows on both sides once linked.
        const Names shared = Minus(f.pixel, Minus(f.pixel, f.vertex));
        EXPECT_EQ(Minus(vertex, shared), Minus(Plus(kMeshVs, f.vertex), shared));
        EXPECT_EQ(pixel, f.pixel);
        // Fog variant 0, two lights, shadowed and filtered.
        Read(f.code, 0x0A00, 0x1800, &vertex, &pixel);
        EXPECT_EQ(Minus(vertex, shared),
                  Minus(Plus(Plus(Plus(kMeshVs, f.vertex), f.omniVertex),
                             {"g_tmShadow", "g_vOmni", "g_vOmniRanges", "g_vFog2"}),
                        shared));
        EXPECT_EQ(pixel, Plus(Plus(Plus(f.pixel, shadowPs), filterPs), f.shadowPixel));
        EXPECT_EQ(PixelAlone(f.code, 0x800), Plus(Plus(f.pixel, shadowPs), f.shadowPixel));
    }
}

// Rigid without bit 10 reads neither the position scale nor the palette; a
// skinned draw without it reads the scale only to decode its normal, the
// palette and the index scale; kind 5 reads the palette in place of the world
// rows and the normal rows.
TEST_F(FxMeshProgramsGlTest, TransformKindsReadTheirRegisters) {
    const Names skin = {"g_dSkin", "g_vDirlightColor"};
    const struct {
        std::uint32_t word;
        Names added, dropped;
    } kinds[] = {
        {0x40, {}, {"g_vPosScale", "g_dSkin", "g_vDirlightColor"}},
        {0x440, {"g_vPosScale"}, {"g_dSkin", "g_vDirlightColor"}},
        {0x41, Plus(skin, {"g_vPosScale"}), {"g_tmExtra"}},
        {0x42, Plus(skin, {"g_vPosScale"}), {"g_tmExtra"}},
        {0x43, Plus(skin, {"g_vPosScale"}), {"g_tmExtra"}},
        {0x44, Plus(skin, {"g_vPosScale"}), {"g_tmExtra"}},
        {0x45, {"g_dSkin"}, {"g_tmWorld", "g_tmExtra", "g_vPosScale", "g_vDirlightColor"}},
    };
    for (const auto& k : kinds) {
        Names vertex, pixel;
        Read(7, k.word, 0, &vertex, &pixel);
        for (const std::string& n : k.added) EXPECT_EQ(vertex.count(n), 1u) << std::hex << k.word << " " << n;
        for (const std::string& n : k.dropped) EXPECT_EQ(vertex.count(n), 0u) << std::hex << k.word << " " << n;
    }
}

TEST_F(FxMeshProgramsGlTest, CoverageFamiliesReadTheCutTheTextureOrTheColour) {
    const struct {
        std::int32_t code;
        std::uint32_t vertexWord, pixelWord;
        Names vertex, pixel;
    } cases[] = {
        // Depth: entry 0 the cut, entry 1 (bit 3) the texture too.
        {0, 0x0, 0x0, {"g_tmViewProj", "g_tmWorld", "g_vCamera"}, {"g_cAlphaCut"}},
        {0, 0x8, 0x8, {"g_tmViewProj", "g_tmWorld", "g_vCamera"}, {"g_cAlphaCut", "texDiffuse"}},
        {0, 0x409, 0x8, {"g_tmViewProj", "g_tmWorld", "g_vCamera", "g_vPosScale", "g_dSkin", "g_vDirlightColor"},
         {"g_cAlphaCut", "texDiffuse"}},
        // Shadow caster: kind 0 the light-depth vector; the cut only at bit 3.
        {23, 0x0, 0x0, {"g_tmViewProj", "g_tmWorld", "g_vLightZ"}, {}},
        {23, 0x8, 0x8, {"g_tmViewProj", "g_tmWorld", "g_vLightZ"}, {"g_cAlphaCut", "texDiffuse"}},
        {23, 0x10, 0x10, {"g_tmViewProj", "g_tmWorld"}, {}},
        {23, 0x25, 0x10, {"g_tmViewProj", "g_dSkin"}, {}},
        // Solid: always scaled, the normal through the extra rows.
        {24, 0x0, 0x0, {"g_tmViewProj", "g_vPosScale", "g_tmWorld", "g_tmExtra", "g_vCamera", "g_fScale"},
         {"g_cColor", "texDiffuse"}},
    };
    for (const auto& c : cases) {
        Names vertex, pixel;
        Read(c.code, c.vertexWord, c.pixelWord, &vertex, &pixel);
        EXPECT_EQ(vertex, c.vertex) << c.code << " " << std::hex << c.vertexWord;
        EXPECT_EQ(pixel, c.pixel) << c.code << " " << std::hex << c.pixelWord;
    }
    EXPECT_EQ(Register(24, false, "g_fScale"), 23);
    EXPECT_EQ(Register(24, true, "g_cColor"), 0);
    EXPECT_EQ(Register(0, true, "g_cAlphaCut"), 0);
    EXPECT_EQ(Register(7, false, "g_dSkin"), 48);
    EXPECT_EQ(Register(7, false, "g_cTotalDiffuse"), 28);
    EXPECT_EQ(Register(8, false, "g_cTotalDiffuse"), 29);
    EXPECT_EQ(Register(9, false, "g_cTotalDiffuse"), 27);
    EXPECT_EQ(Register(8, true, "g_cAlpha"), 7);
    EXPECT_EQ(Register(2, true, "g_cAlpha"), 2);
}

TEST_F(FxMeshProgramsGlTest, EveryFilledWordOfTheMeshFamiliesLinks) {
    for (std::int32_t code : {1, 2, 7, 8, 9, 10, 13, 21})
        for (std::uint32_t a = 0; a < 6; a += 2)
            for (std::uint32_t b = 0; b < 3; b += 2) {
                const std::uint32_t word = a | b << 6 | 2u << 8 | 1u << 10 | 1u << 11;
                Names vertex, pixel;
                Read(code, word, 0x800, &vertex, &pixel);
            }
    for (std::int32_t code : {0, 23, 24})
        for (std::uint32_t a = 0; a < 6; ++a) {
            Names vertex, pixel;
            Read(code, a | 0x8u | 0x400u, 0x8, &vertex, &pixel);
        }
}

}  // namespace fx_mesh_programs_gl_test

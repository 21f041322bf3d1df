// The FX start-up and shutdown, the material factory, the pattern the
// material classes share, and the landscape, landscape-shadow and decal
// classes: what they upload, bind and announce, on the null device.
#include "tests/engine/qvt/fx/fx_device_fixture.h"

#include "engine/qvt/fx/fx_init.h"
#include "engine/qvt/fx/fx_material_classes.h"
#include "engine/qvt/fx/fx_shader_tables.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/texture_load.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace fx_landscape_materials_test {

// Checks the FX layer from start-up to shader selection by reading back what it left behind:
// shader constant registers, the call log, reference counts and published registers. The usual
// path is to create a material by code, set parameters by name, fill the registers with a marker
// value, run SetMaterialConstants or SetTextures, then compare rows. The marker, -7 in the first
// component, shows which registers an upload left alone. Lighting, water values, the shadow map,
// the profile and the call log are global state, so tests set, clear or restore them around the
// calls they measure.
std::vector<std::string>& FxLandWarnings() {
    // A function-local static, because the warning callback is a plain function with nowhere to
    // carry state. It lives for the whole run, so a test must clear it before counting warnings.
    static std::vector<std::string> w;
    return w;
}
// Copies the text into a string, so the caller's buffer need not outlive the call.
void FxLandCollect(const char* text) { FxLandWarnings().push_back(text); }

// Adds helpers to a fixture that has already run the FX start-up: the first test checks its
// results without calling FXInit. Tests that shut the layer down therefore start it again
// themselves when they need it.
class FxLandscapeMaterialsTest : public fx_test::FxStartedTest {
protected:
    // Uses EXPECT rather than ASSERT, so one wrong component does not hide the other three, and
    // the label tells which register row failed.
    static void ExpectRow(const float* r, float x, float y, float z, float w, const char* what) {
        EXPECT_FLOAT_EQ(r[0], x) << what;
        EXPECT_FLOAT_EQ(r[1], y) << what;
        EXPECT_FLOAT_EQ(r[2], z) << what;
        EXPECT_FLOAT_EQ(r[3], w) << what;
    }
    // Keeps the log entries that begin with the call's name, in call order, so a comparison of the
    // result also checks the order of binding. The log accumulates, hence callers clear it just
    // before the call under test.
    static std::vector<std::string> Binds() {
        std::vector<std::string> out;
        for (const std::string& l : FXCallLog())
            if (l.rfind("FXBindTexture(", 0) == 0) out.push_back(l);
        return out;
    }
    // A light block with distinct colours.
    static void Light() {
        // The fourth component of each colour is 9 on purpose: the uploaded rows are expected to
        // end in 1, so a 9 in a register would mean the alpha had been passed through.
        FXSetLighting(Vec4_t{0, -1, 0, 0}, Vec4_t{0.1f, 0.2f, 0.3f, 9}, Vec4_t{0.4f, 0.5f, 0.6f, 9}, 1.0f, nullptr);
        // Only the third and fourth colours are given values; they come back as the shadow colour
        // and deep water pixel rows.
        FXSetLightingKeyColours(Vec4_t{}, Vec4_t{}, Vec4_t{0.7f, 0.71f, 0.72f, 9}, Vec4_t{0.8f, 0.81f, 0.82f, 9},
                                Vec4_t{});
        // The two water values arrive together as one g_deep row, (5.5, 0.25, 0, 0).
        FXSetWaterConstant0(5.5f);
        FXSetWaterConstant1(0.25f);
    }
};

// ---- start-up ----

TEST_F(FxLandscapeMaterialsTest, StartUpMakesTexturesIdentityAndTables) {
    RenderTextureObject_c* def = FXGetDefaultTexture();
    ASSERT_NE(def, nullptr);
    auto* texture = static_cast<RenderTexture_c*>(def);
    EXPECT_EQ(def->format(), platform::D3DFMT_A8R8G8B8);
    platform::D3DLOCKED_RECT rect{};
    ASSERT_EQ(texture->texture()->LockRect(0, &rect, nullptr, platform::D3DLOCK_READONLY), platform::D3D_OK);
    platform::D3DSURFACE_DESC desc{};
    texture->texture()->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 4u);
    EXPECT_EQ(desc.Height, 4u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            std::uint32_t texel;
            // Rows are stepped by the locked pitch, since a driver may pad them beyond 16 bytes,
            // and memcpy avoids reading the bytes through a mistyped pointer. In A8R8G8B8 the
            // expected texel is alpha 255, red 128, green 128, blue 255.
            std::memcpy(&texel, static_cast<const std::uint8_t*>(rect.pBits) + y * rect.Pitch + 4 * x, 4);
            EXPECT_EQ(texel, 0xFF8080FFu) << x << "," << y;
        }
    texture->texture()->UnlockRect(0);
    // No file of that name: generated at edge 64 and entered under it.
    ASSERT_NE(FXGetNormalizationMap(), nullptr);
    EXPECT_EQ(RenderFindLoadedTexture("normalization-map.dds"), FXGetNormalizationMap());
    auto* cube = dynamic_cast<RenderCubeMap_c*>(FXGetNormalizationMap());
    ASSERT_NE(cube, nullptr);
    platform::D3DSURFACE_DESC face{};
    cube->texture()->GetLevelDesc(0, &face);
    EXPECT_EQ(face.Width, 64u);
    // Exact comparison is fine here because 0 and 1 have exact float representations. The combined
    // matrix must be identity too, before any view or projection is set.
    for (const D3DXMATRIX* m : {FXGetViewMatrix(), FXGetProjectionMatrix(), FXGetViewProjMatrix()})
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_EQ(m->m[r][c], r == c ? 1.0f : 0.0f);
    EXPECT_EQ(FXMaterialNameCount(), 31);
    EXPECT_EQ(FXShaderObjectCount(), 3081);
    // Start-up fills the tables with thousands of shader objects, yet no device shader has been
    // requested at this point.
    EXPECT_TRUE(Calls("CreateVertexShader").empty());
    EXPECT_TRUE(Calls("CreatePixelShader").empty());
    EXPECT_EQ(FXAnimatedCount(), 0);
}

TEST_F(FxLandscapeMaterialsTest, ShutdownClearsAndAStartUpAgainLeaksNothing) {
    // The baseline is taken after the fixture's start-up and before the material exists, so it
    // counts just what one start-up keeps alive.
    const std::uint16_t objects = hw3d::RenderObject::list().count();
    FXMaterial_c* animated = FXMaterialCreate(12);
    animated->SetFlags(FXFlag_TexGenAnimated);
    EXPECT_EQ(FXAnimatedCount(), 1);
    // Shutdown happens while an animated material is still held: the animated count must fall to 0
    // regardless, and the later Release must cope with the list already emptied.
    FXShutdown();
    EXPECT_EQ(FXGetDefaultTexture(), nullptr);
    EXPECT_EQ(FXGetNormalizationMap(), nullptr);
    EXPECT_EQ(FXMaterialNameCount(), 0);
    EXPECT_EQ(FXMaterialCodeOfName("k_landscape"), -1);
    EXPECT_EQ(FXAnimatedCount(), 0);
    EXPECT_EQ(FXShaderTables(2)->vertex[301], nullptr);
    // A material still held keeps its textures (the old default one too).
    animated->Release();
    // The material has to be released first, because its hold on the old default texture would
    // otherwise raise the object count above the baseline.
    FXInit();
    EXPECT_EQ(hw3d::RenderObject::list().count(), objects) << "a second start-up refills without leaking";
    EXPECT_EQ(FXMaterialNameCount(), 31);
    // Calling start-up again with no shutdown between must also leave the count unchanged.
    FXInit();
    EXPECT_EQ(hw3d::RenderObject::list().count(), objects);
    // A normalisation map already in the texture cache is the one taken.
    FXShutdown();
    // Edge 4 differs from the generated edge of 64. The pointer comparison below proves that
    // start-up adopted this map, and the reference obtained here is given back by the test.
    RenderTextureObject_c* cached = RenderGetNormalizationMap(4);
    FXInit();
    EXPECT_EQ(FXGetNormalizationMap(), cached);
    RenderReleaseObject(cached);
}

// ---- factory ----

TEST_F(FxLandscapeMaterialsTest, FactoryAnswersTheClassOfACode) {
    // The collector is registered only around the two failing calls and removed before the
    // comparison, so it does not stay behind for later tests.
    WarningCallbacks().Add(FxLandCollect);
    FxLandWarnings().clear();
    // 31 equals the number of material names, and -1 is what the name lookup returned after
    // shutdown. Both must give null and one warning each, so callers have to check the result.
    EXPECT_EQ(FXMaterialCreate(31), nullptr);
    EXPECT_EQ(FXMaterialCreate(-1), nullptr);
    WarningCallbacks().Remove(FxLandCollect);
    EXPECT_EQ(FxLandWarnings(),
              (std::vector<std::string>{"unknown FXMaterial_e code '31'", "unknown FXMaterial_e code '-1'"}));
    const struct {
        std::int32_t code;
        const char* name;
        std::int32_t params;
    } classes[] = {{3, "k_alphadecal", 9}, {4, "k_alphadecalhf", 9}, {12, "k_landscape", 28}, {22, "landscapeshadow", 4}};
    for (const auto& c : classes) {
        FXMaterial_c* m = FXMaterialCreate(c.code);
        ASSERT_NE(m, nullptr) << c.code;
        EXPECT_EQ(m->GetPassCount(), 1);
        EXPECT_EQ(m->GetClassCode(), c.code);
        EXPECT_STREQ(m->GetClassName(), c.name);
        EXPECT_EQ(m->GetParamCount(), c.params);
        // The factory hands over a single reference, so one Release by the caller balances each
        // creation.
        EXPECT_EQ(m->refCount(), 1u);
        m->Release();
        // By family name, as the archives name it.
        FXMaterial_c* byName = FXMaterialCreateByName(c.name);
        ASSERT_NE(byName, nullptr) << c.name;
        EXPECT_EQ(byName->GetClassCode(), c.code);
        byName->Release();
    }
}

// ---- the common pattern ----

TEST_F(FxLandscapeMaterialsTest, OnlyPassZeroOfProfileZeroUploads) {
    FXMaterial_c* m = FXMaterialCreate(12);
    // Three different values, so that a field which is reset or swapped can be told from its
    // neighbours.
    FXPublishedRegisters() = FXRegisters_t{11, 12, 13};
    Sentinel(23, 6);
    m->SetMaterialConstants(1);
    EXPECT_FLOAT_EQ(VertexRegister(23)[0], -7.0f) << "pass 1 uploads nothing";
    EXPECT_EQ(FXPublishedRegisters().bones, 11) << "and keeps the announcements";
    EXPECT_EQ(FXPublishedRegisters().lights, 12);
    EXPECT_EQ(FXPublishedRegisters().lightRanges, 13);
    // The profile is global: it is set to -1 to show that pass 0 alone is not enough, and put back
    // to 0 below before the upload that must work.
    fx_test::FxTestProfile() = -1;
    m->SetMaterialConstants(0);
    EXPECT_FLOAT_EQ(VertexRegister(23)[0], -7.0f) << "profile -1 uploads nothing";
    FXCallLog().clear();
    m->SetTextures(0);
    EXPECT_TRUE(Binds().empty());
    fx_test::FxTestProfile() = 0;
    // With pass 0 and profile 0 the upload runs and resets all three announcements to -1,
    // replacing the seeded 11, 12 and 13.
    m->SetMaterialConstants(0);
    EXPECT_EQ(FXPublishedRegisters().bones, -1);
    EXPECT_EQ(FXPublishedRegisters().lights, -1);
    EXPECT_EQ(FXPublishedRegisters().lightRanges, -1);
    m->Release();
}

TEST_F(FxLandscapeMaterialsTest, FlagsChooseAddressingAndFiltering) {
    FXMaterial_c* m = FXMaterialCreate(3);
    // 0x100 gives mode 3 and wins over 0x800, which alone gives mode 2; with neither the mode is
    // 1. 0x8 turns filtering off independently, so 0x808 gives mode 2 with filtering 0.
    const struct {
        std::uint32_t flags;
        int mode;
        int filtered;
    } cases[] = {{0, 1, 1}, {0x100 | 0x800, 3, 1}, {0x800, 2, 1}, {0x100, 3, 1}, {0x8, 1, 0}, {0x808, 2, 0}};
    for (const auto& c : cases) {
        m->SetFlags(c.flags);
        FXCallLog().clear();
        m->SetTextures(0);
        // A fatal check, because the next line indexes the first entry.
        ASSERT_FALSE(Binds().empty());
        EXPECT_EQ(Binds()[0], "FXBindTexture(1, texture, " + std::to_string(c.mode) + ", " +
                                  std::to_string(c.filtered) + ")")
            << std::hex << c.flags;
    }
    m->Release();
}

TEST_F(FxLandscapeMaterialsTest, CloneTakesOneReferencePerBoundTexture) {
    auto* m = static_cast<FXMaterial_K_Landscape_c*>(FXMaterialCreate(12));
    RenderTextureObject_c* layer = Texture();
    RenderTextureObject_c* clouds = Texture();
    m->SetParamTexture("texLayer0", layer);
    m->SetParamTexture("texClouds", clouds);
    const float v[4] = {1, 2, 3, 4};
    m->SetParamFloat4("vTex0", v);
    m->SetParamFloat("fHeightScale", 16.0f);
    m->flags = 0x101;
    // Baselines are read after binding, so they already include the reference held by the original
    // material.
    const std::uint32_t layerRefs = layer->refCount(), cloudRefs = clouds->refCount();
    const std::uint32_t defaultRefs = FXGetDefaultTexture()->refCount();
    FXMaterial_c* copy = m->Clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->refCount(), 1u);
    EXPECT_EQ(layer->refCount(), layerRefs + 1);
    EXPECT_EQ(clouds->refCount(), cloudRefs + 1);
    // Unset slots hold the default texture with a reference each. Two of the thirteen slots were
    // given textures, so the clone adds eleven to the default's count.
    EXPECT_EQ(FXGetDefaultTexture()->refCount(), defaultRefs + 11) << "the other eleven slots";
    auto* c = static_cast<FXMaterial_K_Landscape_c*>(copy);
    EXPECT_EQ(c->texLayer[0].texture, layer);
    EXPECT_FLOAT_EQ(c->vTex[0][2], 3.0f);
    EXPECT_FLOAT_EQ(c->fHeightScale, 16.0f);
    EXPECT_EQ(c->flags, 0x101u);
    copy->Release();
    EXPECT_EQ(layer->refCount(), layerRefs);
    EXPECT_EQ(clouds->refCount(), cloudRefs);
    EXPECT_EQ(FXGetDefaultTexture()->refCount(), defaultRefs);
    // The decals share their member copy.
    FXMaterial_c* decal = FXMaterialCreate(4);
    decal->SetParamTexture("texDiffuse", layer);
    FXMaterial_c* decalCopy = decal->Clone();
    EXPECT_EQ(static_cast<FXMaterial_DecalBase_c*>(decalCopy)->texDiffuse.texture, layer);
    // Two above the baseline: one reference for the decal and one for its clone.
    EXPECT_EQ(layer->refCount(), layerRefs + 2);
    decalCopy->Release();
    decal->Release();
    m->Release();
    // One below the baseline, because the baseline included the landscape's own reference, now
    // gone.
    EXPECT_EQ(layer->refCount(), layerRefs - 1);
}

// ---- K_Landscape ----

TEST_F(FxLandscapeMaterialsTest, LandscapeUploadsItsBlocks) {
    Light();
    auto* m = FXMaterialCreate(12);
    // Marks c23 to c29, one more than the six rows uploaded, so c29 acts as a guard against
    // writing too far. The pixel side does the same with c5 after five rows.
    Sentinel(23, 7);
    Sentinel(0, 6, true);
    m->SetMaterialConstants(0);
    // The row is (t, 1 - t, clouds intensity, 0) with t the shadow transparency. A new material
    // has zeros, giving (0, 1, 0, 0); 0.25 and 0.5 below give (0.25, 0.75, 0.5, 0).
    ExpectRow(PixelRegister(2), 0, 1, 0, 0, "a new landscape's g_vTransp");
    // The last component is the reciprocal of fHeightScale, which starts at 0 and so yields
    // positive infinity until it is set. A scale of 16 gives 0.0625.
    EXPECT_TRUE(std::isinf(VertexRegister(27)[3]) && VertexRegister(27)[3] > 0) << "1 / 0";
    const float tex0[4] = {2, 3, 0.5f, 0.25f}, clouds[4] = {9, 8, 7, 6};
    m->SetParamFloat4("vTex0", tex0);
    m->SetParamFloat4("vTexClouds", clouds);
    m->SetParamFloat("fHeightScale", 16.0f);
    m->SetParamFloat("fShadowTransp", 0.25f);
    m->SetParamFloat("fCloudsIntensity", 0.5f);
    m->SetMaterialConstants(0);
    ExpectRow(VertexRegister(23), 2, 3, 0.5f, 0.25f, "vs c23 vTex0");
    ExpectRow(VertexRegister(24), 5.5f, 0.25f, 0, 0, "vs c24 g_deep");
    ExpectRow(VertexRegister(25), 0.1f, 0.2f, 0.3f, 1, "vs c25 ambient");
    ExpectRow(VertexRegister(26), 9, 8, 7, 6, "vs c26 vTexClouds");
    ExpectRow(VertexRegister(27), 0, 1, 2, 0.0625f, "vs c27 g_v012S");
    ExpectRow(VertexRegister(28), 0.4f, 0.5f, 0.6f, 1, "vs c28 sun");
    EXPECT_FLOAT_EQ(VertexRegister(29)[0], -7.0f) << "the omni block is the pass's";
    ExpectRow(PixelRegister(0), 0.7f, 0.71f, 0.72f, 1, "ps c0 shadow colour");
    ExpectRow(PixelRegister(1), 0.8f, 0.81f, 0.82f, 1, "ps c1 deep water");
    ExpectRow(PixelRegister(2), 0.25f, 0.75f, 0.5f, 0, "ps c2 g_vTransp");
    ExpectRow(PixelRegister(3), 0, 1, 2, 0.0625f, "ps c3");
    ExpectRow(PixelRegister(4), 0.4f, 0.5f, 0.6f, 1, "ps c4");
    EXPECT_FLOAT_EQ(PixelRegister(5)[0], -7.0f);
    // Omni lights by name: 24 rows at c29, 3 at c53.
    std::vector<float> omni(24 * 4), ranges(3 * 4);
    // Each float holds its own index, so both ends of the copy can be checked: 24 rows make 96
    // floats, and the last, 95, must land in c52's fourth component. The ranges run from 100 to
    // 111 and end in c55, leaving c56 as the guard.
    for (std::size_t i = 0; i < omni.size(); ++i) omni[i] = static_cast<float>(i);
    for (std::size_t i = 0; i < ranges.size(); ++i) ranges[i] = 100.0f + static_cast<float>(i);
    Sentinel(29, 30);
    EXPECT_TRUE(m->SetVertexConstantsByName("g_vOmni", 0, omni.data()));
    EXPECT_TRUE(m->SetVertexConstantsByName("g_vOmniRanges", 0, ranges.data()));
    EXPECT_FLOAT_EQ(VertexRegister(29)[0], 0.0f);
    EXPECT_FLOAT_EQ(VertexRegister(52)[3], 95.0f);
    EXPECT_FLOAT_EQ(VertexRegister(53)[0], 100.0f);
    EXPECT_FLOAT_EQ(VertexRegister(55)[3], 111.0f);
    EXPECT_FLOAT_EQ(VertexRegister(56)[0], -7.0f);
    // Binding: clouds at 6, layer 0 at 0, the shadow map at 7; the other
    // slots never.
    RenderTextureObject_c* shadow = Texture();
    FXSetShadowMap(shadow, nullptr);
    // A bump texture is supplied on purpose, to show that filling this slot adds no bind call.
    m->SetParamTexture("texBump0", Texture());
    FXCallLog().clear();
    m->SetTextures(0);
    EXPECT_EQ(Binds(), (std::vector<std::string>{"FXBindTexture(6, texture, 1, 1)", "FXBindTexture(0, texture, 1, 1)",
                                                 "FXBindTexture(7, texture, 1, 1)"}));
    FXSetShadowMap(nullptr, nullptr);
    FXCallLog().clear();
    m->SetTextures(0);
    // The call for stage 7 is still made without a shadow map, but with a null texture.
    EXPECT_EQ(Binds().back(), "FXBindTexture(7, null, 1, 1)") << "no map yet: nothing bound";
    m->Release();
}

TEST_F(FxLandscapeMaterialsTest, LandscapeShadowUploadsOneRow) {
    auto* m = FXMaterialCreate(22);
    m->SetParamFloat("fHeightScale", 16.0f);
    // Marks c22 to c25, so the single row at c23 has a guard on both sides.
    Sentinel(22, 4);
    Sentinel(0, 4, true);
    FXCallLog().clear();
    m->SetMaterialConstants(0);
    m->SetTextures(0);
    EXPECT_FLOAT_EQ(VertexRegister(22)[0], -7.0f);
    ExpectRow(VertexRegister(23), 0, 1, 2, 0.0625f, "vs c23");
    EXPECT_FLOAT_EQ(VertexRegister(24)[0], -7.0f);
    EXPECT_FLOAT_EQ(PixelRegister(0)[0], -7.0f);
    EXPECT_TRUE(Binds().empty());
    EXPECT_EQ(FXPublishedRegisters().bones, -1);
    m->Release();
}

// ---- decals ----

TEST_F(FxLandscapeMaterialsTest, DecalsUploadTheirBlocks) {
    Light();
    const float colour[4] = {1, 0, 0, 1}, cw[4] = {0.1f, 0.2f, 0.3f, 0.4f}, cw2[4] = {5, 6, 7, 8},
                fogColour[4] = {0.5f, 0.6f, 0.7f, 0.8f}, camera[4] = {10, 20, 30, 1}, tex0[4] = {1, 1, 0, 0};
    // Both decals get identical parameters, so any difference in their registers comes from the
    // class and not from the input.
    const auto configure = [&](FXMaterial_c* m) {
        m->SetParamFloat4("cColor", colour);
        m->SetParamFloat4("fogCW", cw);
        m->SetParamFloat4("fogCW2", cw2);
        m->SetParamFloat4("fogColor", fogColour);
        m->SetParamFloat4("vCameraPos", camera);
        m->SetParamFloat4("vTex0", tex0);
        m->SetParamFloat("fHeightScale", 16.0f);
        m->SetParamFloat("fShadowTransp", 0.4f);
    };
    FXMaterial_c* plain = FXMaterialCreate(3);
    FXMaterial_c* hf = FXMaterialCreate(4);
    configure(plain);
    configure(hf);
    // The vertex block is the same for both classes: five rows from c23, with c28 as the guard.
    for (FXMaterial_c* m : {plain, hf}) {
        Sentinel(23, 6);
        Sentinel(0, 9, true);
        m->SetMaterialConstants(0);
        ExpectRow(VertexRegister(23), 5.5f, 0.25f, 0, 0, "vs c23 g_deep");
        ExpectRow(VertexRegister(24), 1, 1, 0, 0, "vs c24 vTex0");
        ExpectRow(VertexRegister(25), 0.1f, 0.2f, 0.3f, 1, "vs c25");
        ExpectRow(VertexRegister(26), 0, 1, 2, 0.0625f, "vs c26");
        ExpectRow(VertexRegister(27), 0.4f, 0.5f, 0.6f, 1, "vs c27");
        EXPECT_FLOAT_EQ(VertexRegister(28)[0], -7.0f);
    }
    // The pixel blocks: 7 rows and 8 rows.
    Sentinel(0, 9, true);
    plain->SetMaterialConstants(0);
    ExpectRow(PixelRegister(0), 1, 0, 0, 1, "c0 cColor");
    ExpectRow(PixelRegister(1), 0.1f, 0.2f, 0.3f, 0.4f, "c1 fogCW");
    ExpectRow(PixelRegister(2), 0.7f, 0.71f, 0.72f, 1, "c2 shadow colour");
    ExpectRow(PixelRegister(3), 0.8f, 0.81f, 0.82f, 1, "c3 deep water");
    // Same (t, 1 - t) rule as the landscape, here 0.4 and 0.6, but the third component stays 0
    // because decals have no clouds value in this row.
    ExpectRow(PixelRegister(4), 0.4f, 0.6f, 0, 0, "c4 g_vTransp");
    ExpectRow(PixelRegister(5), 0.5f, 0.6f, 0.7f, 0.8f, "c5 fogColor");
    ExpectRow(PixelRegister(6), 10, 20, 30, 1, "c6 vCameraPos");
    EXPECT_FLOAT_EQ(PixelRegister(7)[0], -7.0f);
    Sentinel(0, 9, true);
    hf->SetMaterialConstants(0);
    ExpectRow(PixelRegister(0), 0.7f, 0.71f, 0.72f, 1, "HF c0");
    ExpectRow(PixelRegister(1), 0.8f, 0.81f, 0.82f, 1, "HF c1");
    ExpectRow(PixelRegister(2), 0.4f, 0.6f, 0, 0, "HF c2");
    ExpectRow(PixelRegister(3), 5, 6, 7, 8, "HF c3 fogCW2");
    ExpectRow(PixelRegister(4), 1, 0, 0, 1, "HF c4 cColor");
    ExpectRow(PixelRegister(5), 0.1f, 0.2f, 0.3f, 0.4f, "HF c5 fogCW");
    ExpectRow(PixelRegister(6), 0.5f, 0.6f, 0.7f, 0.8f, "HF c6");
    ExpectRow(PixelRegister(7), 10, 20, 30, 1, "HF c7");
    EXPECT_FLOAT_EQ(PixelRegister(8)[0], -7.0f);
    // fogCW2 reaches HF's registers only.
    const float other[4] = {-1, -2, -3, -4};
    // None of the plain decal's expected rows starts with -1, so finding that value in a register
    // would mean fogCW2 had leaked into its block.
    plain->SetParamFloat4("fogCW2", other);
    Sentinel(0, 9, true);
    plain->SetMaterialConstants(0);
    for (std::uint32_t r = 0; r < 7; ++r) EXPECT_NE(PixelRegister(r)[0], -1.0f) << r;
    hf->SetParamFloat4("fogCW2", other);
    hf->SetMaterialConstants(0);
    ExpectRow(PixelRegister(3), -1, -2, -3, -4, "HF c3 follows fogCW2");
    // The omni block by name at c28 / c52.
    std::vector<float> omni(24 * 4, 3.0f), ranges(12, 4.0f);
    // Marks c28 to c55. The light block starts one register lower than the landscape's because the
    // decals' vertex block is one row shorter; 24 rows fill c28 to c51, three ranges fill c52 to
    // c54, and c55 is the guard.
    Sentinel(28, 28);
    EXPECT_TRUE(plain->SetVertexConstantsByName("g_vOmni", 0, omni.data()));
    EXPECT_TRUE(plain->SetVertexConstantsByName("g_vOmniRanges", 0, ranges.data()));
    EXPECT_FLOAT_EQ(VertexRegister(28)[0], 3.0f);
    EXPECT_FLOAT_EQ(VertexRegister(51)[3], 3.0f);
    EXPECT_FLOAT_EQ(VertexRegister(52)[0], 4.0f);
    EXPECT_FLOAT_EQ(VertexRegister(54)[3], 4.0f);
    EXPECT_FLOAT_EQ(VertexRegister(55)[0], -7.0f);
    // Textures: the decal at stage 1, then the shadow map at 0.
    FXSetShadowMap(Texture(), nullptr);
    FXCallLog().clear();
    hf->SetTextures(0);
    EXPECT_EQ(Binds(), (std::vector<std::string>{"FXBindTexture(1, texture, 1, 1)", "FXBindTexture(0, texture, 1, 1)"}));
    // The shadow map is global state, so it is taken out again before the test ends.
    FXSetShadowMap(nullptr, nullptr);
    plain->Release();
    hf->Release();
}

TEST_F(FxLandscapeMaterialsTest, ApplySelectsTheFamilyShaders) {
    FXMaterial_c* m = FXMaterialCreate(12);
    m->SetParamFloat("fHeightScale", 16.0f);
    m->BindPass(0, 0x940, FXObjectParams_t{});
    const FXShaderTable_t* t = FXShaderTables(12);
    // The expected vertex shader is found through the same scheme index function a caller can use,
    // with the same flag word that was passed to BindPass.
    EXPECT_EQ(RenderGetCurrentVertexShader(), t->vertex[FXSchemeIndices(FXScheme_Decal, 0, 0x940).vertex]);
    EXPECT_EQ(RenderGetCurrentPixelShader(), t->pixel[1]);
    // Checks the choice by name as well, which does not depend on the index calculation above and
    // would catch a wrong index that both sides shared.
    EXPECT_EQ(FXVertexShaderIdentifier(static_cast<RenderVertexShader_c*>(RenderGetCurrentVertexShader())),
              "g_fxK_Landscape_vs_default_p0_c0_0_1_1_1");
    m->Release();
}

}  // namespace fx_landscape_materials_test

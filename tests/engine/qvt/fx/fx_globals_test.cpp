#include "engine/qvt/fx/fx_draw.h"

#include "engine/qvt/fx/fx_material.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class FxGlobalsTest : public ::testing::Test {
protected:
    void TearDown() override {
        FXSetViewMatrix(nullptr);
        FXSetProjectionMatrix(nullptr);
        FXCallLog().clear();
    }
};

TEST_F(FxGlobalsTest, ViewAndProjectionMakeTheViewProjectionAndTheCamera) {
    // A camera at (1, 2, 3) looking down +z: the view is the translation
    // by (-1, -2, -3).
    D3DXMATRIX view, projection;
    platform::D3DXMatrixTranslation(&view, -1.0f, -2.0f, -3.0f);
    platform::D3DXMatrixScaling(&projection, 2.0f, 3.0f, 1.0f);
    FXSetViewMatrix(&view);
    FXSetProjectionMatrix(&projection);

    const Vec4_t eye = FXGetCameraPosition();
    EXPECT_FLOAT_EQ(eye.x, 1.0f);
    EXPECT_FLOAT_EQ(eye.y, 2.0f);
    EXPECT_FLOAT_EQ(eye.z, 3.0f);
    EXPECT_FLOAT_EQ(eye.w, 1.0f);
    const D3DXMATRIX& vp = *FXGetViewProjMatrix();
    EXPECT_FLOAT_EQ(vp._11, 2.0f);
    EXPECT_FLOAT_EQ(vp._22, 3.0f);
    EXPECT_FLOAT_EQ(vp._41, -2.0f);  // (-1) x 2
    EXPECT_FLOAT_EQ(vp._42, -6.0f);  // (-2) x 3
    EXPECT_FLOAT_EQ(vp._43, -3.0f);
    EXPECT_FLOAT_EQ(FXGetViewMatrix()->_43, -3.0f);
    EXPECT_FLOAT_EQ(FXGetProjectionMatrix()->_22, 3.0f);

    // Null puts identity back.
    FXSetViewMatrix(nullptr);
    EXPECT_FLOAT_EQ(FXGetViewProjMatrix()->_41, 0.0f);
    EXPECT_FLOAT_EQ(FXGetCameraPosition().z, 0.0f);
}

TEST_F(FxGlobalsTest, LightingIsKeptAndRecorded) {
    FXCallLog().clear();
    const Vec4_t extra{1.0f, 2.0f, 3.0f, 4.0f};
    FXSetLighting(Vec4_t{0.0f, -1.0f, 0.0f, 1.0f}, Vec4_t{0.2f, 0.2f, 0.2f, 1.0f}, Vec4_t{1.0f, 0.5f, 0.0f, 1.0f},
                  0.75f, &extra);
    EXPECT_EQ(FXGetLighting().direction.y, -1.0f);
    EXPECT_EQ(FXGetLighting().ambient.x, 0.2f);
    EXPECT_EQ(FXGetLighting().diffuse.y, 0.5f);
    EXPECT_EQ(FXGetLighting().intensity, 0.75f);
    EXPECT_EQ(FXGetLighting().extra.w, 4.0f);
    FXSetLighting(Vec4_t{0.0f, 0.0f, 1.0f, 0.0f}, Vec4_t{}, Vec4_t{}, 1.0f, nullptr);
    EXPECT_EQ(FXGetLighting().extra.w, 0.0f);
    ASSERT_EQ(FXCallLog().size(), 2u);
    EXPECT_EQ(FXCallLog()[0], "FXSetLighting(0 -1 0, 0.75)");
}

// Every frame of a running game records its drawing steps and nobody reads
// them: the record keeps its newest lines within its limit.
TEST_F(FxGlobalsTest, TheCallRecordStaysBoundedAndKeepsTheNewestLines) {
    FXCallLog().clear();
    const std::size_t total = 3 * kFXCallLogLimit + 5;
    for (std::size_t k = 0; k < total; ++k) {
        if (k + 1 == total) {
            FogParams_t fog;
            fog.mode = 5;
            FXSetFog(&fog);
        } else {
            FXApplyFogState(k % 2 == 0);
        }
        ASSERT_LE(FXCallLog().size(), kFXCallLogLimit) << k;
    }
    EXPECT_GE(FXCallLog().size(), kFXCallLogLimit / 2);
    EXPECT_EQ(FXCallLog().back(), "FXSetFog(5)");
    EXPECT_EQ(FXCallLog()[FXCallLog().size() - 2], "FXApplyFogState(0)") << "the order is kept";
}

TEST_F(FxGlobalsTest, DecalMaterialsShadowStateAndRecordedConstants) {
    const struct {
        std::int32_t code;
        const char* name;
    } codes[] = {{FXMaterialCode_AlphaDecal, "FXMaterial_K_AlphaDecal_c"},
                 {FXMaterialCode_AlphaDecalHF, "FXMaterial_K_AlphaDecalHF_c"},
                 {5, nullptr}};
    FXCallLog().clear();
    for (const auto& c : codes) {
        FXMaterial_c* m = FXMaterialCreate(c.code);
        if (c.name == nullptr) {
            EXPECT_EQ(m, nullptr) << c.code;
            continue;
        }
        ASSERT_NE(m, nullptr) << c.code;
        EXPECT_STREQ(m->GetClassName(), c.name);
        const float values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        m->SetConstantArray("g_vOmni", 0, values, 2);
        m->SetParamFloat("fHeightScale", 16.0f);
        m->Release();
    }
    EXPECT_EQ(FXCallLog(),
              (std::vector<std::string>{"SetConstantArray(FXMaterial_K_AlphaDecal_c, g_vOmni, 0, 1 2 3 4 5 6 7 8)",
                                        "SetParamFloat(FXMaterial_K_AlphaDecal_c, fHeightScale, 16)",
                                        "SetConstantArray(FXMaterial_K_AlphaDecalHF_c, g_vOmni, 0, 1 2 3 4 5 6 7 8)",
                                        "SetParamFloat(FXMaterial_K_AlphaDecalHF_c, fHeightScale, 16)"}));
    FXSetShadowMode(2);
    EXPECT_EQ(FXGetShadowMode(), 2);
    FXSetShadowMode(0);
    EXPECT_EQ(FXGetShadowTexture(), nullptr);
    FXCallLog().clear();
    FXSetGlobalScalars(1.0f, 0.5f);
    FXSetFog(nullptr);
    EXPECT_EQ(FXCallLog(), (std::vector<std::string>{"FXSetGlobalScalars(1, 0.5)", "FXSetFog(0)"}));
}

}  // namespace

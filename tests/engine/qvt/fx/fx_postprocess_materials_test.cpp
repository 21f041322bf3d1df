// The full-screen pass materials on the null device: their parameters,
// constants, the screen buffers they bind at which stages, and clones.
#include "tests/engine/qvt/fx/fx_device_fixture.h"

#include "engine/qvt/fx/fx_material_classes.h"
#include "engine/qvt/fx/fx_postprocess_material_classes.h"
#include "engine/qvt/render/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace fx_postprocess_materials_test {

// Materials are made by class code, told to upload constants or bind textures, and then judged by
// the null device's registers, the bound textures and the call log. Registers are filled with a
// sentinel before an upload, so an untouched row can be told from a written zero. The log is
// cleared before a bind whose calls are compared. Screen buffers are state shared with the
// materials, so teardown releases them before the base fixture ends.
class FxPostProcessTest : public fx_test::FxStartedTest {
protected:
    void TearDown() override {
        ScreenReleaseBuffers();
        fx_test::FxStartedTest::TearDown();
    }
    static std::vector<std::string> Binds() {
        std::vector<std::string> out;
        // rfind with position 0 matches at the start of the line alone, so a call that merely
        // mentions the name is not counted.
        for (const std::string& l : FXCallLog())
            if (l.rfind("FXBindTexture(", 0) == 0) out.push_back(l);
        return out;
    }
    static void ExpectRow(const float* r, float x, float y, float z, float w, const char* what) {
        EXPECT_FLOAT_EQ(r[0], x) << what;
        EXPECT_FLOAT_EQ(r[1], y) << what;
        EXPECT_FLOAT_EQ(r[2], z) << what;
        EXPECT_FLOAT_EQ(r[3], w) << what;
    }
};

// Parameter order is checked as well as the names, since callers can address parameters by index.
TEST_F(FxPostProcessTest, TheFactoryMakesTheThreeClassesWithTheirVectorParameters) {
    const struct {
        std::int32_t code;
        const char* name;
        std::vector<std::string> params;
    } classes[] = {
        {27, "postprocess_hdr", {"var_ycorrection", "var_uvoffset", "var_darkening"}},
        {28, "postprocess_hdrblend", {"var_ycorrection", "var_uvoffset", "var_darkening"}},
        {30, "smvariance_blurxy", {"var_smsize"}},
    };
    for (const auto& c : classes) {
        FXMaterial_c* m = FXMaterialCreate(c.code);
        ASSERT_NE(m, nullptr) << c.code;
        EXPECT_STREQ(m->GetClassName(), c.name);
        // This has to be an ASSERT: with a larger count the loop below would read past the end of
        // c.params.
        ASSERT_EQ(m->GetParamCount(), static_cast<std::int32_t>(c.params.size())) << c.name;
        for (std::int32_t i = 0; i < m->GetParamCount(); ++i) {
            EXPECT_EQ(m->GetParamName(i), c.params[static_cast<std::size_t>(i)]) << c.name;
            EXPECT_EQ(m->GetParamKind(i), FXParam_Vector) << c.name;
        }
        m->Release();
    }
}

TEST_F(FxPostProcessTest, HdrPairUploadsZeroUntilSetAndTheSameConstantsBoth) {
    auto* hdr = static_cast<FXMaterial_PostProcessBase_c*>(FXMaterialCreate(27));
    auto* blend = static_cast<FXMaterial_PostProcessBase_c*>(FXMaterialCreate(28));
    ASSERT_NE(hdr, nullptr);
    ASSERT_NE(blend, nullptr);
    // Without the sentinel, registers that were already zero would let the next three checks pass
    // with no upload at all.
    Sentinel(23, 2);
    Sentinel(0, 1, true);
    hdr->SetMaterialConstants(0);
    ExpectRow(VertexRegister(23), 0, 0, 0, 0, "c23 of a new material");
    ExpectRow(VertexRegister(24), 0, 0, 0, 0, "c24 of a new material");
    ExpectRow(PixelRegister(0), 0, 0, 0, 0, "ps c0 of a new material");

    // Both classes go through their common base, which shows that they share members and
    // registers: ycorrection in c23, uvoffset in c24, darkening in pixel c0.
    for (FXMaterial_PostProcessBase_c* m : {hdr, blend}) {
        const float y[4] = {1, 2, 3, 4}, uv[4] = {5, 6, 7, 8}, dark[4] = {0.1f, 0.2f, 0.3f, 0.4f};
        std::memcpy(m->var_ycorrection, y, sizeof y);
        std::memcpy(m->var_uvoffset, uv, sizeof uv);
        std::memcpy(m->var_darkening, dark, sizeof dark);
        // The sentinel is written again for each material, otherwise blend could pass on the
        // values hdr left behind.
        Sentinel(23, 2);
        Sentinel(0, 1, true);
        m->SetMaterialConstants(0);
        ExpectRow(VertexRegister(23), 1, 2, 3, 4, m->GetClassName());
        ExpectRow(VertexRegister(24), 5, 6, 7, 8, m->GetClassName());
        ExpectRow(PixelRegister(0), 0.1f, 0.2f, 0.3f, 0.4f, m->GetClassName());
        // A clone carries the values.
        auto* copy = static_cast<FXMaterial_PostProcessBase_c*>(m->Clone());
        EXPECT_EQ(copy->GetClassCode(), m->GetClassCode());
        EXPECT_FLOAT_EQ(copy->var_uvoffset[3], 8.0f);
        EXPECT_FLOAT_EQ(copy->var_darkening[1], 0.2f);
        copy->Release();
    }
    hdr->Release();
    blend->Release();
}

TEST_F(FxPostProcessTest, BindingsFollowTheScreenBuffers) {
    ScreenCreateBuffers(SCREEN_GROUP_SHADOW | SCREEN_GROUP_HDR);
    ASSERT_NE(ScreenGetHDRBuffer(), nullptr);
    // No bloom texture exists with these two groups, which is why stage 0 is expected to get null
    // below.
    ASSERT_EQ(ScreenGetHDRBloomTexture(), nullptr);
    FXMaterial_c* hdr = FXMaterialCreate(27);
    FXMaterial_c* blend = FXMaterialCreate(28);
    FXMaterial_c* blur = FXMaterialCreate(30);

    FXCallLog().clear();
    hdr->SetTextures(0);
    EXPECT_EQ(Binds(), (std::vector<std::string>{"FXBindTexture(0, null, 1, 1)"}));
    FXCallLog().clear();
    blend->SetTextures(0);
    // The vector compares order too: the HDR buffer goes to stage 1 first, then the missing bloom
    // texture to stage 0.
    EXPECT_EQ(Binds(), (std::vector<std::string>{"FXBindTexture(1, texture, 1, 1)", "FXBindTexture(0, null, 1, 1)"}));
    // The log says just "texture", so the identity of the object has to be read back from the
    // stage.
    EXPECT_EQ(RenderGetBoundTexture(1), ScreenGetHDRBuffer());
    FXCallLog().clear();
    blur->SetTextures(0);
    EXPECT_EQ(Binds(), (std::vector<std::string>{"FXBindTexture(0, texture, 1, 1)"}));
    EXPECT_EQ(RenderGetBoundTexture(0), ScreenGetSurface(SCREEN_SHADOW));
    // Passes other than 0 bind nothing.
    FXCallLog().clear();
    blur->SetTextures(1);
    EXPECT_TRUE(Binds().empty());

    // The buffers made again (the old ones kept alive, so the new ones
    // cannot share their addresses): the next bind takes the new ones.
    RenderTarget_c* oldShadow = ScreenGetSurface(SCREEN_SHADOW);
    RenderTarget_c* oldHdr = ScreenGetHDRBuffer();
    // The extra references keep both old targets allocated past ScreenReleaseBuffers, and the two
    // releases at the end give them back.
    oldShadow->addRef();
    oldHdr->addRef();
    ScreenReleaseBuffers();
    ScreenCreateBuffers(SCREEN_GROUP_SHADOW | SCREEN_GROUP_HDR);
    ASSERT_NE(ScreenGetSurface(SCREEN_SHADOW), oldShadow);
    // The same material objects are used as before the rebuild, so a buffer pointer cached at the
    // first bind would show here.
    blur->SetTextures(0);
    EXPECT_EQ(RenderGetBoundTexture(0), ScreenGetSurface(SCREEN_SHADOW));
    blend->SetTextures(0);
    EXPECT_EQ(RenderGetBoundTexture(1), ScreenGetHDRBuffer());
    EXPECT_NE(RenderGetBoundTexture(1), oldHdr);
    RenderReleaseObject(oldShadow);
    RenderReleaseObject(oldHdr);

    hdr->Release();
    blend->Release();
    blur->Release();
}

TEST_F(FxPostProcessTest, BlurUploadsItsSizeAndClonesIt) {
    auto* blur = static_cast<FXMaterial_SMVariance_BlurXY_c*>(FXMaterialCreate(30));
    ASSERT_NE(blur, nullptr);
    Sentinel(0, 1, true);
    // Register 23 is where the HDR pair writes, so finding -7 there afterwards shows that the blur
    // leaves the vertex side alone.
    Sentinel(23, 1);
    blur->SetMaterialConstants(0);
    ExpectRow(PixelRegister(0), 0, 0, 0, 0, "zero until set");
    ExpectRow(VertexRegister(23), -7, -7, -7, -7, "no vertex rows");
    // 1/512 is a power of two and exact in a float, so upload and clone can be compared without
    // rounding.
    const float size[4] = {512, 1.0f / 512, 0, 1};
    std::memcpy(blur->var_smsize, size, sizeof size);
    blur->SetMaterialConstants(0);
    ExpectRow(PixelRegister(0), 512, 1.0f / 512, 0, 1, "var_smsize");
    auto* copy = static_cast<FXMaterial_SMVariance_BlurXY_c*>(blur->Clone());
    EXPECT_FLOAT_EQ(copy->var_smsize[1], 1.0f / 512);
    copy->Release();
    blur->Release();
}

}  // namespace fx_postprocess_materials_test

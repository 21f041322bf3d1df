// One sphere (vertex format 9: float position, the normal as a colour,
// texture coordinates in 1/2048) drawn on the OpenGL renderer (Mesa's
// llvmpipe) at 128 x 128 with k_specularenv, k_bumpspecular, k_texture,
// k_skydiffuse and the two passes of k_specularenvmask; the pictures'
// invariants are checked, and the four materials' pictures are compared with
// the references kept beside this test (made again only with
// ULM_UPDATE_GOLDEN=1).
#include "tests/engine/qvt/fx/fx_device_fixture.h"
#include "tests/engine/qvt/fx/fx_sphere.h"

#include "engine/qvt/fx/fx_init.h"
#include "engine/qvt/fx/fx_lit_material_classes.h"
#include "platform/d3d9_base/d3dx_math.h"
#include "platform/d3d9_gl/gl_device.h"
#include "platform/image/png_reader.h"
#include "tests/support/golden_picture.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fx_lit_picture_gl_test {

namespace d3d9gl = platform::d3d9gl;
using namespace platform;

// Renders one sphere through real material classes and judges the pixels read back. A test makes a
// material by its class code, feeds it textures and colours, sets the lighting with Light and then
// calls Draw, which returns kSize x kSize colours in rows from the top. Lighting is state of the
// FX layer and not of the material, so Light has to run before the Draw it is meant for. Project
// turns a point on the sphere into the pixel to look at. Materials and textures made through the
// fixture stay in its lists until TearDown.
constexpr int kSize = 128;
constexpr float kPi = 3.14159265f;

using fx_test::FxSpherePack;

// Weights red, green and blue 3:6:1 in whole numbers, so the result stays in 0..255: 0xC08040
// gives (576 + 768 + 64) / 10 = 140.
int FxSphereLuma(std::uint32_t c) {
    return static_cast<int>(((c >> 16) & 255) * 3 + ((c >> 8) & 255) * 6 + (c & 255)) / 10;
}
int FxSphereChannel(std::uint32_t c, int shift) { return static_cast<int>((c >> shift) & 255); }

class FxLitPictureGlTest : public fx_test::FxDeviceTest {
protected:
    void SetUp() override {
        // The GL device goes in before the base fixture builds on it; TeardDown undoes this in
        // reverse, and its Installed check covers a run where nothing was installed.
        ULM_INSTALL_GL_OR_SKIP();
        FxDeviceTest::SetUp();
        FXInit();
        // GetRenderTarget adds a reference to the surface, which TearDown gives back.
        ASSERT_EQ(g_pD3DDevice->GetRenderTarget(0, &back_), D3D_OK);
        D3DSURFACE_DESC desc{};
        back_->GetDesc(&desc);
        // Kept in pixels, not bytes; the target may be wider than the picture, so Draw steps rows
        // by this and not by kSize.
        pitch_ = desc.Width;
        ASSERT_TRUE(sphere_.Make());
        // The camera sits on the negative z axis, so the point of the sphere nearest to it is (0,
        // 0, -1), and +x is to the right in the picture.
        const D3DXVECTOR3 eye{0.0f, 0.0f, -3.2f}, look{0.0f, 0.0f, 0.0f}, up{0.0f, 1.0f, 0.0f};
        D3DXMatrixLookAtLH(&view_, &eye, &look, &up);
        // The aspect is 1 because the picture is square. A unit sphere seen from 3.2 away has an
        // outline of about 50 pixels' radius: tan(asin(1 / 3.2)) / tan(0.4) x 64.
        D3DXMatrixPerspectiveFovLH(&projection_, 0.8f, 1.0f, 0.5f, 20.0f);
    }
    void TearDown() override {
        if (!d3d9gl::Installed()) return;
        // Materials and textures go while the FX layer and the device still exist; the GL device
        // is uninstalled last.
        for (FXMaterial_c* m : made_) m->Release();
        for (RenderTextureObject_c* t : own_) RenderReleaseObject(t);
        sphere_.Release();
        if (back_ != nullptr) back_->Release();
        FXShutdown();
        FxDeviceTest::TearDown();
        d3d9gl::Uninstall();
    }
    FXMaterial_c* Make(std::int32_t code) {
        FXMaterial_c* m = FXMaterialCreate(code);
        EXPECT_NE(m, nullptr);
        // The fixture keeps the reference from the creation, so tests use the pointer and do not
        // release it.
        made_.push_back(m);
        return m;
    }
    // A 64 x 64 texture from a texel function (0xAARRGGBB).
    template <class F>
    RenderTexture_c* Image(F texel) {
        std::vector<std::uint8_t> bytes(64 * 64 * 4);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // Rows are packed without padding: texel (3, 2) is number 2 * 64 + 3 = 131 and
                // starts at byte 524. The copy keeps the machine's byte order, which on a
                // little-endian one is the B, G, R, A order of D3DFMT_A8R8G8B8.
                const std::uint32_t c = texel(x, y);
                std::memcpy(&bytes[static_cast<std::size_t>(y * 64 + x) * 4], &c, 4);
            }
        auto* t = new RenderTexture_c(64, 64, D3DFMT_A8R8G8B8, 1, bytes.data(), D3DPOOL_MANAGED, 0);
        own_.push_back(t);
        return t;
    }
    // With one colour in every texel, neither the texture coordinates nor filtering can change
    // what a pixel samples.
    RenderTexture_c* Plain(std::uint32_t colour) {
        return Image([colour](int, int) { return colour; });
    }
    // The sun travels along `sun`; specular key colour as given.
    static void Light(const Vec4_t& sun, const Vec4_t& specular = Vec4_t{1, 1, 1, 1}) {
        FXSetLighting(sun, Vec4_t{0.2f, 0.2f, 0.2f, 1.0f}, Vec4_t{0.8f, 0.8f, 0.8f, 1.0f}, 1.0f, nullptr);
        FXSetLightingKeyColours(specular, Vec4_t{}, Vec4_t{}, Vec4_t{}, Vec4_t{});
    }
    // Clears (unless asked not to), applies the passes and draws the sphere.
    std::vector<std::uint32_t> Draw(FXMaterial_c* m, std::int32_t firstPass = 0, std::int32_t lastPass = 0,
                                    bool clear = true) {
        // Limits drawing to the top left kSize square of the target, the part read back below.
        D3DVIEWPORT9 vp{0, 0, kSize, kSize, 0.0f, 1.0f};
        g_pD3DDevice->SetViewport(&vp);
        // Cleared once before the loop and not between passes, so a second pass meets the colours
        // and depths the first one left.
        if (clear) g_pD3DDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        FXSetViewMatrix(&view_);
        FXSetProjectionMatrix(&projection_);
        FXSetFog(nullptr);
        // The range includes both ends: the defaults draw pass 0 alone, and (0, 1) draws two
        // passes in order.
        for (std::int32_t pass = firstPass; pass <= lastPass; ++pass) EXPECT_TRUE(sphere_.DrawPass(m, pass));
        fx_test::FxSphere::Unbind();
        const auto bytes = d3d9null::read_back(back_);
        std::vector<std::uint32_t> out;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                std::uint32_t t;
                // With a target 640 pixels wide, pixel (3, 2) would start at byte (2 * 640 + 3) *
                // 4 = 5132.
                std::memcpy(&t, &bytes[(static_cast<std::size_t>(y) * pitch_ + static_cast<std::size_t>(x)) * 4], 4);
                // Alpha is dropped, so comparing two pictures compares colours alone.
                out.push_back(t & 0x00FFFFFFu);
            }
        return out;
    }
    // The pixel of a world point.
    void Project(const D3DXVECTOR3& p, int* x, int* y) const {
        D3DXMATRIX vp;
        D3DXMatrixMultiply(&vp, &view_, &projection_);
        D3DXVECTOR3 ndc;
        // Divides by w, giving -1..1 across the view. The y axis is turned over below because
        // picture rows run downwards; (0, 0, -1) lands on pixel (64, 64), and points outside the
        // view are clamped to the border.
        D3DXVec3TransformCoord(&ndc, &p, &vp);
        *x = std::clamp(static_cast<int>((ndc.x + 1.0f) * 0.5f * kSize), 0, kSize - 1);
        *y = std::clamp(static_cast<int>((1.0f - ndc.y) * 0.5f * kSize), 0, kSize - 1);
    }
    // There is no bounds check: x and y must be in 0..kSize - 1.
    static std::uint32_t At(const std::vector<std::uint32_t>& picture, int x, int y) {
        return picture[static_cast<std::size_t>(y) * kSize + x];
    }
    // Mean squared deviation of the luma over a square patch.
    static double Variance(const std::vector<std::uint32_t>& picture, int cx, int cy, int half) {
        // Computes the mean of the squares less the square of the mean. Half the pixels at 90 and
        // half at 110 give 10100 - 10000 = 100. The patch has (2 * half + 1) squared pixels, 169
        // for a half of 6, and must lie inside the picture.
        double sum = 0, squares = 0;
        int n = 0;
        for (int y = cy - half; y <= cy + half; ++y)
            for (int x = cx - half; x <= cx + half; ++x) {
                const double l = FxSphereLuma(At(picture, x, y));
                sum += l;
                squares += l * l;
                ++n;
            }
        return squares / n - (sum / n) * (sum / n);
    }

    // Channels within 2 of the reference picture (a few edge pixels may
    // differ).
    static void Golden(const std::vector<std::uint32_t>& picture, const std::string& name) {
        golden_picture::expect_like(golden_picture::source_path("tests/engine/qvt/fx/golden/" + name), picture, kSize,
                                    kSize, {2, 16});
    }

    IDirect3DSurface9* back_ = nullptr;
    UINT pitch_ = 0;
    fx_test::FxSphere sphere_;
    D3DXMATRIX view_, projection_;
    std::vector<FXMaterial_c*> made_;
    std::vector<RenderTextureObject_c*> own_;
};

TEST_F(FxLitPictureGlTest, SpecularEnvHighlightSitsWhereTheReflectedSunMeetsTheView) {
    // The sun comes from the upper right, in front of the sphere.
    Light(Vec4_t{-1.0f, -1.0f, 1.0f, 0.0f});
    FXMaterial_c* m = Make(16);
    m->SetParamTexture("texDiffuse", Plain(0xFF606060u));
    m->SetParamTexture("texSpecular", Plain(0xFFFFFFFFu));
    // This map comes from the FX layer and is not put in own_, so the fixture does not release it.
    m->SetParamTexture("texEnv", FXGetNormalizationMap());
    // The weak cEnv keeps the reflection faint beside the white cSpecular, so the brightest pixel
    // can stand for the highlight.
    const float lumi[4] = {0, 0, 0, 1}, env[4] = {0.05f, 0.05f, 0.05f, 1}, spec[4] = {1, 1, 1, 1};
    m->SetParamColor("cLuminosity", lumi);
    m->SetParamColor("cEnv", env);
    m->SetParamColor("cSpecular", spec);
    const std::vector<std::uint32_t> picture = Draw(m);
    Golden(picture, "lit_specularenv_128.png");
    // The point whose normal halves the directions to the sun and to the
    // camera (found by iteration on the unit sphere).
    D3DXVECTOR3 l{1, 1, -1}, h{0, 0, -1};
    D3DXVec3Normalize(&l, &l);
    // On a unit sphere the point equals its normal, so v, the direction from the point to the eye,
    // changes with h and the halfway vector has to be refined. The first round moves h from (0, 0,
    // -1) to about (0.325, 0.325, -0.888).
    for (int k = 0; k < 32; ++k) {
        D3DXVECTOR3 v{-h.x, -h.y, -3.2f - h.z};
        D3DXVec3Normalize(&v, &v);
        D3DXVECTOR3 sum{l.x + v.x, l.y + v.y, l.z + v.z};
        D3DXVec3Normalize(&h, &sum);
    }
    int hx = 0, hy = 0;
    Project(h, &hx, &hy);
    // Starting at -1 lets even a black pixel count; among equally bright pixels the first in row
    // order is kept.
    int bx = 0, by = 0, best = -1;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            if (FxSphereLuma(At(picture, x, y)) > best) {
                best = FxSphereLuma(At(picture, x, y));
                bx = x;
                by = y;
            }
    // The tolerance is the sum of the column and row distances, not a distance along the diagonal.
    EXPECT_LE(std::abs(bx - hx) + std::abs(by - hy), 6) << bx << "," << by << " vs " << hx << "," << hy;
    int cx = 0, cy = 0;
    Project(D3DXVECTOR3{0, 0, -1}, &cx, &cy);
    EXPECT_GT(best, FxSphereLuma(At(picture, cx, cy)) + 40) << "a highlight, not a flat disc";
}

TEST_F(FxLitPictureGlTest, BumpMappedSphereHasMoreLocalContrastThanTheFlatOne) {
    Light(Vec4_t{-1.0f, -1.0f, 1.0f, 0.0f});
    RenderTexture_c* diffuse = Plain(0xFFA0A0A0u);
    // Ripples along u: the normal tilts in the tangent frame's x (the
    // ImageMagick-made fixture of fixtures/make_fixtures.sh).
    const std::vector<std::uint32_t> map = golden_picture::read(
        golden_picture::source_path("tests/engine/qvt/fx/fixtures/ripples_normal.png"), 64, 64);
    // Must stop the test here, because the lambda below indexes the map without a check.
    ASSERT_EQ(map.size(), 64u * 64u);
    RenderTexture_c* ripples =
        Image([&map](int x, int y) { return 0xFF000000u | map[static_cast<std::size_t>(y) * 64 + x]; });
    // Both materials get the same diffuse texture and the same light; the ripple map goes to this
    // one alone.
    FXMaterial_c* bump = Make(6);
    bump->SetParamTexture("texDiffuse", diffuse);
    bump->SetParamTexture("texMixed", ripples);
    FXMaterial_c* flat = Make(15);
    flat->SetParamTexture("texDiffuse", diffuse);
    const std::vector<std::uint32_t> bumpy = Draw(bump);
    const std::vector<std::uint32_t> smooth = Draw(flat);
    Golden(bumpy, "lit_bumpspecular_128.png");
    int cx = 0, cy = 0;
    // A point on the sunlit upper right, at about pixel (89, 44). The 13 x 13 patch around it
    // stays inside the sphere's outline, so the black background adds no contrast.
    Project(D3DXVECTOR3{0.4f, 0.3f, -0.866f}, &cx, &cy);
    // The added 10 keeps the check meaningful when the smooth patch is nearly even: a variance of
    // 0 there still asks for more than 10, and one of 5 for more than 30.
    EXPECT_GT(Variance(bumpy, cx, cy, 6), 4.0 * Variance(smooth, cx, cy, 6) + 10.0)
        << Variance(bumpy, cx, cy, 6) << " vs " << Variance(smooth, cx, cy, 6);
}

TEST_F(FxLitPictureGlTest, TextureIsTextureTimesColourWhateverTheSun) {
    FXMaterial_c* m = Make(20);
    m->SetParamTexture("texDiffuse", Plain(0xFFC08040u));
    Light(Vec4_t{-1.0f, -1.0f, 1.0f, 0.0f});
    const std::vector<std::uint32_t> a = Draw(m);
    // The exact opposite of the first sun; any share of directional light would make the two
    // pictures differ.
    Light(Vec4_t{1.0f, 1.0f, -1.0f, 0.0f});
    const std::vector<std::uint32_t> b = Draw(m);
    EXPECT_EQ(a, b);
    Golden(a, "lit_texture_128.png");
    // Every face: 0.6 x (0xC0, 0x80, 0x40).
    for (const D3DXVECTOR3& p : {D3DXVECTOR3{0, 0, -1}, D3DXVECTOR3{0.7f, 0.0f, -0.714f},
                                 D3DXVECTOR3{-0.6f, 0.6f, -0.53f}, D3DXVECTOR3{0.0f, -0.8f, -0.6f}}) {
        // The points have z of -0.53 or less. From an eye at 3.2 the visible cap of a unit sphere
        // ends at z = -1 / 3.2, so none of them is hidden behind the sphere.
        int x = 0, y = 0;
        Project(p, &x, &y);
        const std::uint32_t c = At(a, x, y);
        // Red is expected at 115.2, so 113 to 118 pass.
        EXPECT_NEAR(FxSphereChannel(c, 16), 0xC0 * 0.6, 3) << std::hex << c;
        EXPECT_NEAR(FxSphereChannel(c, 8), 0x80 * 0.6, 3) << std::hex << c;
        EXPECT_NEAR(FxSphereChannel(c, 0), 0x40 * 0.6, 3) << std::hex << c;
    }
}

TEST_F(FxLitPictureGlTest, SkyTracksTheSpecularLightColour) {
    FXMaterial_c* m = Make(14);
    m->SetParamTexture("texDiffuse", Plain(0xFFC0C0C0u));
    int x = 0, y = 0;
    Project(D3DXVECTOR3{0, 0, -1}, &x, &y);
    Light(Vec4_t{0, -1, 0, 0}, Vec4_t{1.0f, 0.0f, 0.0f, 1});
    const std::vector<std::uint32_t> redSky = Draw(m);
    Golden(redSky, "lit_skydiffuse_128.png");
    const std::uint32_t red = At(redSky, x, y);
    // Nothing but the light changes between the draws, so the new colour must reach the material
    // without its parameters being set again. Half green over 0xC0 gives 0x60.
    Light(Vec4_t{0, -1, 0, 0}, Vec4_t{0.0f, 0.5f, 0.0f, 1});
    const std::uint32_t green = At(Draw(m), x, y);
    EXPECT_NEAR(FxSphereChannel(red, 16), 0xC0, 3) << std::hex << red;
    EXPECT_LE(FxSphereChannel(red, 8), 2);
    EXPECT_NEAR(FxSphereChannel(green, 8), 0x60, 3) << std::hex << green;
    EXPECT_LE(FxSphereChannel(green, 16), 2);
}

TEST_F(FxLitPictureGlTest, EnvmaskSecondPassAddsNothingWhereTheMaskIsBlack) {
    Light(Vec4_t{-1.0f, -1.0f, 1.0f, 0.0f});
    FXMaterial_c* m = Make(17);
    m->SetParamTexture("texDiffuse", Plain(0xFF808080u));
    m->SetParamTexture("texEnv", FXGetNormalizationMap());
    m->SetParamTexture("texEnvmask", Plain(0xFF000000u));
    const std::vector<std::uint32_t> first = Draw(m, 0, 0);
    // Draw clears first, so this is a complete picture of its own and must match the one-pass
    // picture exactly.
    const std::vector<std::uint32_t> both = Draw(m, 0, 1);
    EXPECT_EQ(first, both);
    // A white mask: the reflection adds light.
    m->SetParamTexture("texEnvmask", Plain(0xFFFFFFFFu));
    // Drawn again with the white mask in place, so that the second pass is the sole difference
    // between the two pictures.
    const std::vector<std::uint32_t> firstWhite = Draw(m, 0, 0);
    const std::vector<std::uint32_t> bothWhite = Draw(m, 0, 1);
    int x = 0, y = 0;
    Project(D3DXVECTOR3{0, 0, -1}, &x, &y);
    EXPECT_GT(FxSphereLuma(At(bothWhite, x, y)), FxSphereLuma(At(firstWhite, x, y)) + 20);
}

}  // namespace fx_lit_picture_gl_test

// A material of the parameter model drawn on the OpenGL renderer (Mesa's
// llvmpipe without a window system): textured quads over mid-grey through
// the material's own render states, 64 x 64. Blend 0, 1, 3 and 4 read back
// as the texel, grey + texel, the alpha mix and grey - texel; alphacut 128
// at draw alpha 100 removes exactly the texels of alpha 50 or less. The
// first picture is also compared with the reference kept beside this test
// (made again only with ULM_UPDATE_GOLDEN=1).
//
// The material's programs are this test's own (GLSL under test program
// ids): positions in clip space, the texture's texel unchanged.
#include "tests/engine/qvt/fx/fx_device_fixture.h"

#include "engine/qvt/render/render_shaders.h"
#include "platform/image/png_reader.h"
#include "tests/support/golden_picture.h"
#include "platform/d3d9/shader_tokens.h"
#include "platform/d3d9_gl/gl_device.h"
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

namespace fx_material_picture_gl_test {

namespace d3d9gl = platform::d3d9gl;
using namespace platform;

// The two ids link three places: SetUp registers the GLSL below under them, and SelectShaders
// builds shader tokens from the same numbers. A changed id must stay the same in both uses, and
// the vertex and pixel ids must differ.
constexpr DWORD kFxPictureVertexProgram = 0x7E5801;
constexpr DWORD kFxPicturePixelProgram = 0x7E5802;
// Picture reads a block of this size from the target's top left corner, so the back buffer must be
// at least this wide and high.
constexpr int kFxPictureSide = 64;

const char* const kFxPictureVertexGlsl = R"(
void program() {
  oPos = vec4(a_pos.xyz, 1.0);
  oT0 = a_tex0;
})";
const char* const kFxPicturePixelGlsl = R"(
uniform sampler2D s0;
vec4 program() { return texture(s0, T0.xy); })";

// The texels: one colour, eight alphas from left to right.
constexpr std::uint32_t kFxTexel = 0x00406020u;
// 50 and 51 sit on either side of the cut reference in the second half of the test. Without that
// pair, a reference or comparison off by one would go unnoticed.
constexpr std::uint32_t kFxAlphas[8] = {40, 50, 51, 60, 100, 128, 200, 255};
constexpr std::uint32_t kFxGrey = 0x808080u;

class FxPictureMaterial_c : public FXMaterial_c {
public:
    // Descriptor runs before this object's own fields exist. That works because it is static and
    // touches no instance.
    FxPictureMaterial_c() : FXMaterial_c(&Descriptor()) {}
    static const FXClassDescriptor_t& Descriptor() {
        // The table has static storage because the descriptor keeps a pointer to it. Its lambda
        // captures nothing and finds the field in the material passed in, so one table serves each
        // instance.
        static const FXParamEntry_t entries[] = {
            {FXParam_Texture, "Diffuse map", "texDiffuse",
             [](FXMaterial_c& m) -> void* { return &static_cast<FxPictureMaterial_c&>(m).texDiffuse; }, 1, {}, {}}};
        static const FXClassDescriptor_t d{{1}, 1, entries, "k_fxpicture", 1, nullptr, 0};
        return d;
    }
    FXMaterial_c* Clone() const override {
        // The copy starts with null shader pointers and creates its own pair at its first
        // SelectShaders, so the two destructors do not share a pointer.
        auto* m = new FxPictureMaterial_c;
        m->Assign(*this);
        return m;
    }
    void SelectShaders(std::int32_t pass, std::uint32_t permutation) override {
        // The base selection goes first, so the test's pair, bound last, is the one left for the
        // draw.
        FXMaterial_c::SelectShaders(pass, permutation);
        // Shaders are created on first use and kept. Pass and permutation play no part in the
        // choice, so one pair serves every selection.
        if (vs_ == nullptr)
            vs_ = RenderVertexShader_c::Create(MakeShaderTokens(0xFFFE0200u, kFxPictureVertexProgram, 0).data(), true);
        if (ps_ == nullptr)
            ps_ = RenderPixelShader_c::Create(MakeShaderTokens(0xFFFF0200u, kFxPicturePixelProgram, 0).data(), true);
        vs_->Bind();
        ps_->Bind();
    }
    // Stage 0 has to agree with sampler s0 in the pixel GLSL.
    void SetTextures(std::int32_t) override { FXBindTexture(0, texDiffuse.texture, D3DTADDRESS_CLAMP, false); }
    ~FxPictureMaterial_c() override {
        // A material that was never drawn still has null pointers here.
        if (vs_ != nullptr) RenderReleaseObject(vs_);
        if (ps_ != nullptr) RenderReleaseObject(ps_);
    }

    FXMap_t texDiffuse;

private:
    RenderVertexShader_c* vs_ = nullptr;
    RenderPixelShader_c* ps_ = nullptr;
};

// The layout must agree with the declaration in SetUp: position at byte 0, texture coordinates at
// byte 12, and a stride of 20 bytes.
struct FxQuadVertex_t {
    float x, y, z;
    float u, v;
};

std::uint32_t FxChannel(std::uint32_t c, int shift) { return (c >> shift) & 255u; }
// Compares the three colour channels and ignores the top byte. The channels become signed before
// subtracting, since 0x7F minus 0x80 would wrap to a huge value in unsigned arithmetic.
bool FxNear(std::uint32_t a, std::uint32_t b, int tolerance = 2) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>(FxChannel(a, shift)) - static_cast<int>(FxChannel(b, shift));
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}
// Applies f to each channel and clamps the result as a saturating blend would. With grey and the
// texel, the sum gives 0xC0E0A0 and the difference 0x402060.
std::uint32_t FxPerChannel(std::uint32_t a, std::uint32_t b, int (*f)(int, int)) {
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= static_cast<std::uint32_t>(std::clamp(f(int(FxChannel(a, shift)), int(FxChannel(b, shift))), 0, 255))
               << shift;
    return out;
}
// Weights the texel by alpha and the grey by the remainder, then rounds. Alpha 128 gives 0x607050.
// A weighted mean of two bytes stays within 0 to 255, so no clamp is needed.
std::uint32_t FxMix(std::uint32_t alpha) {
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const double v = FxChannel(kFxTexel, shift) * (alpha / 255.0) + FxChannel(kFxGrey, shift) * (1.0 - alpha / 255.0);
        out |= static_cast<std::uint32_t>(std::lround(v)) << shift;
    }
    return out;
}

class FxMaterialPictureGlTest : public fx_test::FxDeviceTest {
protected:
    void SetUp() override {
        ULM_INSTALL_GL_OR_SKIP();
        FxDeviceTest::SetUp();
        // GetRenderTarget hands over a reference, which TearDown releases.
        ASSERT_EQ(g_pD3DDevice->GetRenderTarget(0, &back_), D3D_OK);
        D3DSURFACE_DESC desc{};
        back_->GetDesc(&desc);
        width_ = desc.Width;
        height_ = desc.Height;
        SetShaderProgramSource(kFxPictureVertexProgram, kFxPictureVertexGlsl);
        SetShaderProgramSource(kFxPicturePixelProgram, kFxPicturePixelGlsl);
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                              {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                              D3DDECL_END()};
        ASSERT_EQ(g_pD3DDevice->CreateVertexDeclaration(elements, &declaration_), D3D_OK);
        std::vector<std::uint8_t> texels;
        for (int y = 0; y < 8; ++y)
            for (std::uint32_t a : kFxAlphas) {
                // Bytes go in lowest first, which is the memory order of A8R8G8B8: alpha 40 makes
                // 0x28406020, stored as 20 60 40 28. All eight rows are alike.
                const std::uint32_t argb = a << 24 | kFxTexel;
                texels.insert(texels.end(), {std::uint8_t(argb), std::uint8_t(argb >> 8), std::uint8_t(argb >> 16),
                                             std::uint8_t(argb >> 24)});
            }
        texture_ = new RenderTexture_c(8, 8, D3DFMT_A8R8G8B8, 1, texels.data(), D3DPOOL_MANAGED, 0);
        texture_->m_alpha = 1;
        material_ = new FxPictureMaterial_c;
        material_->SetParamTexture(0, texture_);
        material_->SetFlags(FXFlag_TwoSided);
    }
    void TearDown() override {
        if (!d3d9gl::Installed()) return;  // skipped before anything started
        // The null checks cover a SetUp that stopped at a failed assertion. Device objects go
        // before the fixture's TearDown, and the GL renderer is uninstalled last.
        if (material_ != nullptr) material_->Release();
        if (texture_ != nullptr) RenderReleaseObject(texture_);
        if (declaration_ != nullptr) declaration_->Release();
        if (back_ != nullptr) back_->Release();
        FxDeviceTest::TearDown();
        d3d9gl::Uninstall();
    }
    // The pass's default states leave the alpha test on (the material sets
    // its function and reference).
    void Clear() {
        // Depth is cleared to 1.0, behind the quads at 0.5.
        g_pD3DDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u | kFxGrey, 1.0f, 0);
        RenderSetRenderState(D3DRS_ALPHATESTENABLE, 1);
    }
    // A quad over the pixels [x0, x1) x [y0, y1) with the whole texture.
    void Quad(int x0, int y0, int x1, int y1, std::uint32_t alpha) {
        // Pixel edges are scaled by the real target size, not by 64. On a target 640 wide, x = 64
        // maps to -0.8, and the picture stays in the top left corner.
        const auto cx = [&](int x) { return 2.0f * static_cast<float>(x) / static_cast<float>(width_) - 1.0f; };
        const auto cy = [&](int y) { return 1.0f - 2.0f * static_cast<float>(y) / static_cast<float>(height_); };
        const FxQuadVertex_t v[4] = {{cx(x0), cy(y0), 0.5f, 0.0f, 0.0f},
                                     {cx(x1), cy(y0), 0.5f, 1.0f, 0.0f},
                                     {cx(x0), cy(y1), 0.5f, 0.0f, 1.0f},
                                     {cx(x1), cy(y1), 0.5f, 1.0f, 1.0f}};
        FXObjectParams_t block;
        block.alpha = alpha;
        // The blend and alphacut fields must be set before this call, and the commit must come
        // before the draw.
        material_->BindPass(0, 0, block);
        hw3d2::ShadersManager::instance()->commit();
        IDirect3DVertexBuffer9* vb = nullptr;
        // A failure here returns from Quad only; the calling test carries on.
        ASSERT_EQ(g_pD3DDevice->CreateVertexBuffer(sizeof v, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
        void* p = nullptr;
        vb->Lock(0, 0, &p, 0);
        std::memcpy(p, v, sizeof v);
        vb->Unlock();
        g_pD3DDevice->SetStreamSource(0, vb, 0, sizeof(FxQuadVertex_t));
        g_pD3DDevice->SetVertexDeclaration(declaration_);
        g_pD3DDevice->BeginScene();
        EXPECT_EQ(g_pD3DDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        g_pD3DDevice->EndScene();
        // Unbinding the stream drops the device's hold on the buffer before it is released.
        g_pD3DDevice->SetStreamSource(0, nullptr, 0, 0);
        vb->Release();
    }
    std::vector<std::uint32_t> Picture() {
        const auto bytes = d3d9null::read_back(back_);
        std::vector<std::uint32_t> out;
        for (int y = 0; y < kFxPictureSide; ++y)
            for (int x = 0; x < kFxPictureSide; ++x) {
                std::uint32_t t;
                // Source rows are width_ pixels long while the result is packed at 64 per row. The
                // mask drops alpha, leaving colours that compare directly with the expected ones.
                std::memcpy(&t, &bytes[(static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)) * 4], 4);
                out.push_back(t & 0x00FFFFFFu);
            }
        return out;
    }

    IDirect3DSurface9* back_ = nullptr;
    UINT width_ = 0;
    UINT height_ = 0;
    IDirect3DVertexDeclaration9* declaration_ = nullptr;
    RenderTexture_c* texture_ = nullptr;
    FxPictureMaterial_c* material_ = nullptr;
};

TEST_F(FxMaterialPictureGlTest, BlendModesAndAlphaCutOverGrey) {
    // Four quadrants of 32 x 32: blend 0, 1 (top), 3, 4 (bottom); every
    // texel 4 x 4 pixels. Alphacut 0 keeps every texel.
    material_->alphacut = 0;
    Clear();
    const struct {
        std::int32_t blend;
        int x, y;
    } quads[] = {{0, 0, 0}, {1, 32, 0}, {3, 0, 32}, {4, 32, 32}};
    for (const auto& q : quads) {
        // Set before each Quad, which binds the material anew. The quadrants do not overlap, so
        // one Clear serves all four.
        material_->blend = q.blend;
        Quad(q.x, q.y, q.x + 32, q.y + 32, 255);
    }
    const std::vector<std::uint32_t> seen = Picture();
    const auto at = [&](int x, int y) { return seen[static_cast<std::size_t>(y) * kFxPictureSide + x]; };
    for (const auto& q : quads)
        for (int column = 0; column < 8; ++column)
            for (int row : {0, 7}) {
                const std::uint32_t a = kFxAlphas[column];
                // Only blend 3 depends on the texel's alpha; the other modes expect one colour
                // across all eight columns.
                const std::uint32_t want =
                    q.blend == 0   ? kFxTexel
                    : q.blend == 1 ? FxPerChannel(kFxGrey, kFxTexel, [](int g, int t) { return g + t; })
                    : q.blend == 3 ? FxMix(a)
                                   : FxPerChannel(kFxGrey, kFxTexel, [](int g, int t) { return g - t; });
                // Samples two pixels into each 4 x 4 block, away from its edges. Column 7 of a
                // right-hand quadrant is read at x = 32 + 28 + 2 = 62.
                const std::uint32_t got = at(q.x + 4 * column + 2, q.y + 4 * row + 2);
                EXPECT_TRUE(FxNear(got, want)) << "blend " << q.blend << " alpha " << a << std::hex << ": " << got
                                               << " wanted " << want;
            }

    // The reference picture, channels within 2.
    golden_picture::expect_like(golden_picture::source_path("tests/engine/qvt/fx/golden/material_blends_64.png"), seen,
                                kFxPictureSide, kFxPictureSide, {2, 0});

    // Alphacut 128 at draw alpha 100: reference 50, so exactly the texels of
    // alpha 50 or less stay grey; the rest mix (an opaque material drawn
    // below full alpha blends).
    material_->alphacut = 128;
    material_->blend = 0;
    // Removes the first picture, so the mix is again over plain grey.
    Clear();
    Quad(0, 0, kFxPictureSide, kFxPictureSide, 100);
    const std::vector<std::uint32_t> cut = Picture();
    for (int column = 0; column < 8; ++column)
        for (int row = 0; row < 8; ++row) {
            const std::uint32_t a = kFxAlphas[column];
            // The kept texels mix by their own alpha, not scaled by the draw alpha of 100. Alpha
            // 51 gives 0x737A6D, at least 6 from grey in each channel, so a tolerance of 2 still
            // tells kept from cut.
            const std::uint32_t want = a <= 50 ? kFxGrey : FxMix(a);
            // Each texel now covers 8 x 8 pixels, and the offset of 4 reads near its middle.
            const std::uint32_t got = cut[static_cast<std::size_t>(8 * row + 4) * kFxPictureSide + 8 * column + 4];
            EXPECT_TRUE(FxNear(got, want)) << "alpha " << a << std::hex << ": " << got << " wanted " << want;
        }
}

}  // namespace fx_material_picture_gl_test

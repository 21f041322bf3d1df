// Pictures drawn by the OpenGL renderer on the device core (Mesa's llvmpipe
// without a window system), read back from the device's copies: coverage by
// D3D's integer pixel centres, the three triangle forms, orientation and
// culling, depth, textures mapped 1:1 with point filtering (A8R8G8B8 and DXT1
// through both DXT paths), blending, and levels a worker thread fills.
#include "platform/d3d9_gl/gl_device.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_renderer.h"
#include "platform/image/dxt_decode.h"
#include "platform/d3d9/null_device.h"
#include "platform/image/png_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
namespace null = platform::d3d9null;

namespace gl_device_test {

constexpr UINT kSide = 32;

struct RhwVertex {
    float x, y, z, rhw;
    DWORD colour;
};
struct RhwTexVertex {
    float x, y, z, rhw;
    DWORD colour;
    float u, v;
};
struct XyzVertex {
    float x, y, z;
    DWORD colour;
};

class GlDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ULM_INSTALL_GL_OR_SKIP();
        null::reset();
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = pp.BackBufferHeight = kSide;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &device_), D3D_OK);
        ASSERT_EQ(device_->GetRenderTarget(0, &back_), D3D_OK);
        device_->SetRenderState(D3DRS_CULLMODE, 1);
        device_->SetRenderState(D3DRS_LIGHTING, 0);
    }
    void TearDown() override {
        if (back_) back_->Release();
        if (device_) {
            EXPECT_EQ(device_->Release(), 0u);
        }
        if (d3d_) d3d_->Release();
        d3d9gl::Uninstall();
    }

    template <class V>
    void draw(D3DPRIMITIVETYPE type, UINT primitives, const std::vector<V>& vertices, DWORD fvf) {
        IDirect3DVertexBuffer9* vb = nullptr;
        const UINT bytes = static_cast<UINT>(vertices.size() * sizeof(V));
        ASSERT_EQ(device_->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, fvf, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
        void* p = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
        std::memcpy(p, vertices.data(), bytes);
        vb->Unlock();
        device_->SetStreamSource(0, vb, 0, sizeof(V));
        device_->SetFVF(fvf);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        EXPECT_EQ(device_->DrawPrimitive(type, 0, primitives), D3D_OK);
        device_->EndScene();
        device_->SetStreamSource(0, nullptr, 0, 0);
        vb->Release();
    }
    void clear(D3DCOLOR colour) {
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour, 1.0f, 0), D3D_OK);
    }
    std::vector<std::uint32_t> picture(IDirect3DSurface9* s = nullptr) {
        const auto bytes = null::read_back(s ? s : back_);
        std::vector<std::uint32_t> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }
    static std::uint32_t at(const std::vector<std::uint32_t>& p, UINT x, UINT y) { return p[y * kSide + x]; }
    // The back buffer's texels as a lock, a copy into system memory and a
    // stretch into another target give them.
    std::vector<std::uint32_t> lockedPicture() {
        D3DLOCKED_RECT l{};
        if (back_->LockRect(&l, nullptr, D3DLOCK_READONLY) != D3D_OK) return {};
        std::vector<std::uint32_t> out(kSide * kSide);
        for (UINT y = 0; y < kSide; ++y)
            std::memcpy(&out[y * kSide], static_cast<const std::uint8_t*>(l.pBits) + y * static_cast<UINT>(l.Pitch),
                        kSide * 4);
        back_->UnlockRect();
        return out;
    }
    std::vector<std::uint32_t> copiedPicture() {
        IDirect3DSurface9* copy = nullptr;
        if (device_->CreateOffscreenPlainSurface(kSide, kSide, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr) !=
            D3D_OK)
            return {};
        std::vector<std::uint32_t> out;
        if (device_->GetRenderTargetData(back_, copy) == D3D_OK) out = picture(copy);
        copy->Release();
        return out;
    }
    std::vector<std::uint32_t> stretchedPicture() {
        IDirect3DSurface9* copy = nullptr;
        if (device_->CreateRenderTarget(kSide, kSide, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &copy,
                                        nullptr) != D3D_OK)
            return {};
        std::vector<std::uint32_t> out;
        if (device_->StretchRect(back_, nullptr, copy, nullptr, D3DTEXF_NONE) == D3D_OK) out = picture(copy);
        copy->Release();
        return out;
    }
    // Every channel within `tolerance`.
    static bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
        for (int shift = 0; shift < 32; shift += 8) {
            const int d = static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255);
            if (d > tolerance || d < -tolerance) return false;
        }
        return true;
    }

    // Compares the top-left w x h of the picture with `want`, every channel
    // within `tolerance`; on a difference saves the picture, the wanted one
    // and a difference image (white where they differ) as PNG files.
    void expectPicture(const std::vector<std::uint32_t>& want, UINT w, UINT h, int tolerance, const char* name) {
        const auto p = picture();
        std::vector<std::uint32_t> seen(static_cast<std::size_t>(w) * h), diff(seen.size());
        int wrong = 0;
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x) {
                seen[y * w + x] = at(p, x, y);
                const bool same = near(seen[y * w + x], want[y * w + x], tolerance);
                diff[y * w + x] = same ? 0xFF000000u : 0xFFFFFFFFu;
                wrong += !same;
            }
        if (wrong == 0) return;
        const std::string base = testing::TempDir() + "gl_device_" + name;
        png_write_argb((base + ".png").c_str(), seen.data(), w, h);
        png_write_argb((base + "_wanted.png").c_str(), want.data(), w, h);
        png_write_argb((base + "_diff.png").c_str(), diff.data(), w, h);
        ADD_FAILURE() << wrong << " pixels differ; pictures in " << base << "*.png";
    }

    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    IDirect3DSurface9* back_ = nullptr;
};

TEST_F(GlDeviceTest, ScreenQuadsCoverThePixelsWhoseCentresTheyHold) {
    // The rectangle (8.5, 8.5) - (24.5, 16.5) in screen pixels: with centres
    // on integers it covers columns 9 … 24 and rows 9 … 16 (with centres
    // half a pixel further it would cover 8 … 23 and 8 … 15), in all three
    // forms.
    const DWORD red = 0xFFFF0000u;
    const RhwVertex a{8.5f, 8.5f, 0.5f, 1, red}, b{24.5f, 8.5f, 0.5f, 1, red}, c{8.5f, 16.5f, 0.5f, 1, red},
        d{24.5f, 16.5f, 0.5f, 1, red};
    struct Case {
        const char* what;
        D3DPRIMITIVETYPE type;
        std::vector<RhwVertex> vertices;
    };
    const Case cases[] = {
        {"list", D3DPT_TRIANGLELIST, {a, b, c, c, b, d}},
        {"strip", D3DPT_TRIANGLESTRIP, {a, b, c, d}},
        {"fan", D3DPT_TRIANGLEFAN, {a, b, d, c}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        clear(0xFF000000u);
        draw(k.type, 2, k.vertices, D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        std::vector<std::uint32_t> want(kSide * kSide);
        for (UINT y = 0; y < kSide; ++y)
            for (UINT x = 0; x < kSide; ++x)
                want[y * kSide + x] = x >= 9 && x <= 24 && y >= 9 && y <= 16 ? red : 0xFF000000u;
        expectPicture(want, kSide, kSide, 0, k.what);
    }
}

TEST_F(GlDeviceTest, ProjectedTrianglesKeepUpAndTheirWinding) {
    // Clip-space triangle with its apex up: on screen the apex is in the top
    // rows. Clockwise on screen is drawn under D3DCULL_CCW, culled under CW.
    const DWORD green = 0xFF00FF00u;
    const XyzVertex left{-1, -1, 0.5f, green}, apex{0, 1, 0.5f, green}, right{1, -1, 0.5f, green};
    struct Case {
        std::vector<XyzVertex> vertices;
        DWORD cull;
        bool drawn;
    };
    const Case cases[] = {
        {{left, apex, right}, 3, true},  // clockwise on screen, CCW culled
        {{left, apex, right}, 2, false},
        {{right, apex, left}, 3, false},
        {{right, apex, left}, 1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.cull) + (k.drawn ? " drawn" : " culled"));
        clear(0xFF000000u);
        device_->SetRenderState(D3DRS_CULLMODE, k.cull);
        draw(D3DPT_TRIANGLELIST, 1, k.vertices, D3DFVF_XYZ | D3DFVF_DIFFUSE);
        const auto p = picture();
        EXPECT_EQ(at(p, 16, 2), k.drawn ? green : 0xFF000000u);   // under the apex
        EXPECT_EQ(at(p, 16, 30), k.drawn ? green : 0xFF000000u);  // the wide bottom
        EXPECT_EQ(at(p, 2, 2), 0xFF000000u);                     // beside the apex
    }
    device_->SetRenderState(D3DRS_CULLMODE, 1);
}

TEST_F(GlDeviceTest, DepthKeepsTheNearerSurface) {
    clear(0xFF000000u);
    const auto quad = [](float z, DWORD c) {
        return std::vector<RhwVertex>{{0, 0, z, 1, c}, {32, 0, z, 1, c}, {0, 32, z, 1, c}, {32, 32, z, 1, c}};
    };
    draw(D3DPT_TRIANGLESTRIP, 2, quad(0.25f, 0xFFFF0000u), D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    draw(D3DPT_TRIANGLESTRIP, 2, quad(0.75f, 0xFF0000FFu), D3DFVF_XYZRHW | D3DFVF_DIFFUSE);  // behind: hidden
    EXPECT_EQ(at(picture(), 5, 5), 0xFFFF0000u);
    device_->SetRenderState(D3DRS_ZFUNC, 8);  // ALWAYS
    draw(D3DPT_TRIANGLESTRIP, 2, quad(0.75f, 0xFF0000FFu), D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    EXPECT_EQ(at(picture(), 5, 5), 0xFF0000FFu);
}

TEST_F(GlDeviceTest, TexturesMapOneToOneWithPointFiltering) {
    // 8 x 8 texels drawn at (0, 0) - (8, 8): vertices half a pixel up and
    // left put each texel centre on a pixel centre.
    const std::vector<RhwTexVertex> quad = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0},
                                            {7.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 1, 0},
                                            {-0.5f, 7.5f, 0, 1, 0xFFFFFFFFu, 0, 1},
                                            {7.5f, 7.5f, 0, 1, 0xFFFFFFFFu, 1, 1}};
    std::vector<std::uint32_t> argb(64);
    for (UINT i = 0; i < 64; ++i) argb[i] = 0xFF000000u | (i * 4) << 16 | (255 - i * 3) << 8 | (i * 37 & 255);
    // DXT1 blocks of our own: four blocks with different end colours and
    // indices, one of them with transparent texels (c0 <= c1).
    const std::uint8_t blocks[32] = {0x00, 0xF8, 0x1F, 0x00, 0x1B, 0xE4, 0x1B, 0xE4,
                                     0xE0, 0x07, 0x00, 0xF8, 0x55, 0xAA, 0x55, 0xAA,
                                     0x10, 0x00, 0xFF, 0xFF, 0xE4, 0xE4, 0x1B, 0x1B,
                                     0xFF, 0xFF, 0x00, 0x00, 0x00, 0x55, 0xAA, 0xFF};
    std::vector<std::uint32_t> decoded(64);
    DxtDecodeRect(decoded.data(), 32, 8, 8, 0, 0, blocks, 16, DXT_FORMAT_DXT1);
    struct Case {
        const char* what;
        D3DFORMAT format;
        bool forceDecode;
        int tolerance;  // S3TC decoders may round interpolated colours otherwise
    };
    const Case cases[] = {{"A8R8G8B8", D3DFMT_A8R8G8B8, false, 0},
                          {"DXT1 decoded", D3DFMT_DXT1, true, 0},
                          {"DXT1 through S3TC", D3DFMT_DXT1, false, 2}};
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.format == D3DFMT_DXT1 && !k.forceDecode && !d3d9gl::HasS3tc()) continue;
        d3d9gl::SetForceDxtDecode(k.forceDecode);
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, k.format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        D3DLOCKED_RECT r{};
        ASSERT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
        if (k.format == D3DFMT_DXT1)
            for (int row = 0; row < 2; ++row) std::memcpy(static_cast<std::uint8_t*>(r.pBits) + row * r.Pitch, blocks + row * 16, 16);
        else
            for (int row = 0; row < 8; ++row)
                std::memcpy(static_cast<std::uint8_t*>(r.pBits) + row * r.Pitch, &argb[row * 8], 32);
        t->UnlockRect(0);
        const auto& want = k.format == D3DFMT_DXT1 ? decoded : argb;
        clear(0x00000000u);
        device_->SetTexture(0, t);
        draw(D3DPT_TRIANGLESTRIP, 2, quad, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        device_->SetTexture(0, nullptr);
        expectPicture(want, 8, 8, k.tolerance, k.format == D3DFMT_DXT1 ? (k.forceDecode ? "dxt1_decoded" : "dxt1_s3tc") : "argb");
        EXPECT_EQ(at(picture(), 8, 0), 0u);
        t->Release();
    }
    d3d9gl::SetForceDxtDecode(false);
}

// A streaming worker fills the levels of a managed texture the main thread
// made and drew: the next main-thread draw shows the new texels of every
// level. Making a texture off the main thread is refused.
TEST_F(GlDeviceTest, LevelsFilledOffTheMainThreadShowAtTheNextDraw) {
    const std::vector<RhwTexVertex> quad8 = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0},
                                             {7.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 1, 0},
                                             {-0.5f, 7.5f, 0, 1, 0xFFFFFFFFu, 0, 1},
                                             {7.5f, 7.5f, 0, 1, 0xFFFFFFFFu, 1, 1}};
    const std::vector<RhwTexVertex> quad4 = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0},
                                             {3.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 1, 0},
                                             {-0.5f, 3.5f, 0, 1, 0xFFFFFFFFu, 0, 1},
                                             {3.5f, 3.5f, 0, 1, 0xFFFFFFFFu, 1, 1}};
    // Level 0 (8 x 8, four blocks) and level 1 (4 x 4, one block), before
    // and after the worker's fill.
    const std::uint8_t before0[32] = {0x00, 0xF8, 0x1F, 0x00, 0x1B, 0xE4, 0x1B, 0xE4, 0xE0, 0x07, 0x00, 0xF8, 0x55,
                                      0xAA, 0x55, 0xAA, 0x10, 0x00, 0xFF, 0xFF, 0xE4, 0xE4, 0x1B, 0x1B, 0xFF, 0xFF,
                                      0x00, 0x00, 0x00, 0x55, 0xAA, 0xFF};
    std::uint8_t after0[32];
    for (int b = 0; b < 4; ++b) std::memcpy(after0 + 8 * b, before0 + 8 * (3 - b), 8);
    const std::uint8_t before1[8] = {0x1F, 0x00, 0xE0, 0x07, 0x00, 0x55, 0xAA, 0xFF};
    const std::uint8_t after1[8] = {0xE0, 0x07, 0x00, 0xF8, 0xFF, 0xAA, 0x55, 0x00};
    std::vector<std::uint32_t> want0(64), want1(16);
    DxtDecodeRect(want0.data(), 32, 8, 8, 0, 0, after0, 16, DXT_FORMAT_DXT1);
    DxtDecodeRect(want1.data(), 16, 4, 4, 0, 0, after1, 8, DXT_FORMAT_DXT1);
    std::vector<std::uint32_t> first0(64);
    DxtDecodeRect(first0.data(), 32, 8, 8, 0, 0, before0, 16, DXT_FORMAT_DXT1);
    const auto fill = [](IDirect3DTexture9* t, UINT level, const std::uint8_t* blocks, UINT rows, UINT rowBytes) {
        D3DLOCKED_RECT r{};
        if (t->LockRect(level, &r, nullptr, 0) != D3D_OK) return false;
        for (UINT row = 0; row < rows; ++row)
            std::memcpy(static_cast<std::uint8_t*>(r.pBits) + row * r.Pitch, blocks + row * rowBytes, rowBytes);
        return t->UnlockRect(level) == D3D_OK;
    };
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    struct Case {
        const char* what;
        bool forceDecode;
        int tolerance;
    };
    for (const Case& k : {Case{"decoded", true, 0}, Case{"S3TC", false, 2}}) {
        SCOPED_TRACE(k.what);
        if (!k.forceDecode && !d3d9gl::HasS3tc()) continue;
        d3d9gl::SetForceDxtDecode(k.forceDecode);
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(device_->CreateTexture(8, 8, 2, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        ASSERT_TRUE(fill(t, 0, before0, 2, 16));
        ASSERT_TRUE(fill(t, 1, before1, 1, 8));
        device_->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
        clear(0x00000000u);
        device_->SetTexture(0, t);
        draw(D3DPT_TRIANGLESTRIP, 2, quad8, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        expectPicture(first0, 8, 8, k.tolerance, "stream_before");

        bool filled = false;
        HRESULT created = D3D_OK;
        IDirect3DTexture9* offThread = nullptr;
        std::thread worker([&] {
            filled = fill(t, 0, after0, 2, 16) && fill(t, 1, after1, 1, 8);
            created = device_->CreateTexture(8, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &offThread, nullptr);
        });
        worker.join();
        EXPECT_TRUE(filled);
        EXPECT_EQ(created, D3DERR_INVALIDCALL);
        EXPECT_EQ(offThread, nullptr);

        // The stage still holds the texture: the draw itself uploads.
        clear(0x00000000u);
        draw(D3DPT_TRIANGLESTRIP, 2, quad8, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        expectPicture(want0, 8, 8, k.tolerance, "stream_level0");
        // Level 1 alone, one texel a pixel.
        device_->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 1);
        clear(0x00000000u);
        draw(D3DPT_TRIANGLESTRIP, 2, quad4, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        expectPicture(want1, 4, 4, k.tolerance, "stream_level1");
        device_->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
        device_->SetTexture(0, nullptr);
        t->Release();
    }
    d3d9gl::SetForceDxtDecode(false);
}

TEST_F(GlDeviceTest, BlendingMixesWithTheTarget) {
    const auto quad = [](DWORD c) {
        return std::vector<RhwVertex>{{0, 0, 0, 1, c}, {32, 0, 0, 1, c}, {0, 32, 0, 1, c}, {32, 32, 0, 1, c}};
    };
    struct Case {
        DWORD src, dest, op;
        std::uint32_t want;
    };
    const Case cases[] = {
        {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 1, 0xBF80007Fu},  // half red over blue (alpha blends too)
        {D3DBLEND_ONE, D3DBLEND_ONE, 1, 0xFFFF00FFu},               // additive
        {D3DBLEND_ONE, D3DBLEND_ONE, 3, 0x7F0000FFu},               // reverse subtract: blue - red
    };
    // Colour and alpha from the vertices (no texture on the stage).
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.src * 100 + k.dest * 10 + k.op);
        clear(0xFF0000FFu);
        device_->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        device_->SetRenderState(D3DRS_SRCBLEND, k.src);
        device_->SetRenderState(D3DRS_DESTBLEND, k.dest);
        device_->SetRenderState(D3DRS_BLENDOP, k.op);
        draw(D3DPT_TRIANGLESTRIP, 2, quad(0x80FF0000u), D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        EXPECT_TRUE(near(at(picture(), 10, 10), k.want, 1)) << std::hex << at(picture(), 10, 10);
    }
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
}


TEST_F(GlDeviceTest, PointsAndLinesLightTheirPixels) {
    clear(0xFF000000u);
    const DWORD white = 0xFFFFFFFFu;
    draw(D3DPT_POINTLIST, 3, std::vector<RhwVertex>{{3, 3, 0, 1, white}, {10, 20, 0, 1, white}, {28, 5, 0, 1, white}},
         D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    auto p = picture();
    int lit = 0;
    for (std::uint32_t t : p) lit += t == white;
    EXPECT_EQ(lit, 3);
    EXPECT_EQ(at(p, 3, 3), white);
    EXPECT_EQ(at(p, 10, 20), white);
    EXPECT_EQ(at(p, 28, 5), white);

    // Size 3 at (10, 10): the pixels whose centres lie within 1.5 of it.
    clear(0xFF000000u);
    const float three = 3.0f;
    DWORD bits;
    std::memcpy(&bits, &three, sizeof bits);
    device_->SetRenderState(D3DRS_POINTSIZE, bits);
    draw(D3DPT_POINTLIST, 1, std::vector<RhwVertex>{{10, 10, 0, 1, white}}, D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    p = picture();
    for (UINT y = 7; y <= 13; ++y)
        for (UINT x = 7; x <= 13; ++x)
            EXPECT_EQ(at(p, x, y), x >= 9 && x <= 11 && y >= 9 && y <= 11 ? white : 0xFF000000u) << x << "," << y;
    const float one = 1.0f;
    std::memcpy(&bits, &one, sizeof bits);
    device_->SetRenderState(D3DRS_POINTSIZE, bits);

    // A horizontal line lights one row; its ends are the rasteriser's.
    clear(0xFF000000u);
    draw(D3DPT_LINELIST, 1, std::vector<RhwVertex>{{2, 10, 0, 1, white}, {20, 10, 0, 1, white}},
         D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    p = picture();
    for (UINT x = 3; x <= 18; ++x) {
        EXPECT_EQ(at(p, x, 10), white) << x;
        EXPECT_EQ(at(p, x, 9), 0xFF000000u) << x;
        EXPECT_EQ(at(p, x, 11), 0xFF000000u) << x;
    }
}

TEST_F(GlDeviceTest, AlphaTestKeepsTexelsFromTheReference) {
    // Alphas 126, 127, 128, 255 against reference 127 (what an alpha
    // reference of 0.5 becomes) with GREATEREQUAL: the first is dropped.
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(4, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    const std::uint32_t texels[4] = {0x7E00FF00u, 0x7F00FF00u, 0x8000FF00u, 0xFF00FF00u};
    D3DLOCKED_RECT r{};
    ASSERT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
    std::memcpy(r.pBits, texels, sizeof texels);
    t->UnlockRect(0);
    device_->SetTexture(0, t);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device_->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    device_->SetRenderState(D3DRS_ALPHAREF, 127);
    device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    clear(0xFF000000u);
    draw(D3DPT_TRIANGLESTRIP, 2,
         std::vector<RhwTexVertex>{{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0}, {3.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 1, 0},
                                   {-0.5f, 0.5f, 0, 1, 0xFFFFFFFFu, 0, 1}, {3.5f, 0.5f, 0, 1, 0xFFFFFFFFu, 1, 1}},
         D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    const auto p = picture();
    EXPECT_EQ(at(p, 0, 0), 0xFF000000u);
    for (UINT x = 1; x < 4; ++x) EXPECT_EQ(at(p, x, 0), texels[x]) << x;
    device_->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    device_->SetTexture(0, nullptr);
    t->Release();
}

TEST_F(GlDeviceTest, PointSpritesSpreadTheTextureTopDownAndScale) {
    // A 2 x 2 texture (red, green / blue, white) on an 8-pixel sprite at
    // (12, 12): each quadrant of the sprite shows its texel.
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    const std::uint32_t texels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    D3DLOCKED_RECT r{};
    ASSERT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
    std::memcpy(r.pBits, texels, 8);
    std::memcpy(static_cast<std::uint8_t*>(r.pBits) + r.Pitch, texels + 2, 8);
    t->UnlockRect(0);
    device_->SetTexture(0, t);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    const auto floatBits = [](float f) {
        DWORD b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    };
    device_->SetRenderState(D3DRS_POINTSPRITEENABLE, 1);
    device_->SetRenderState(D3DRS_POINTSIZE, floatBits(8.0f));
    clear(0xFF000000u);
    draw(D3DPT_POINTLIST, 1, std::vector<RhwVertex>{{12, 12, 0, 1, 0xFFFFFFFFu}}, D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    auto p = picture();
    EXPECT_EQ(at(p, 9, 9), texels[0]);
    EXPECT_EQ(at(p, 14, 9), texels[1]);
    EXPECT_EQ(at(p, 9, 14), texels[2]);
    EXPECT_EQ(at(p, 14, 14), texels[3]);
    EXPECT_EQ(at(p, 7, 12), 0xFF000000u);
    EXPECT_EQ(at(p, 16, 12), 0xFF000000u);

    // Scaled: size 0.25 of the 32-pixel view height at distance 0 with A = 1
    // gives 8 pixels around the centre of the view.
    device_->SetTexture(0, nullptr);
    device_->SetRenderState(D3DRS_POINTSPRITEENABLE, 0);
    device_->SetRenderState(D3DRS_POINTSCALEENABLE, 1);
    device_->SetRenderState(D3DRS_POINTSIZE, floatBits(0.25f));
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    clear(0xFF000000u);
    draw(D3DPT_POINTLIST, 1, std::vector<XyzVertex>{{0, 0, 0.5f, 0xFFFFFFFFu}}, D3DFVF_XYZ | D3DFVF_DIFFUSE);
    p = picture();
    for (UINT x : {12u, 19u}) EXPECT_EQ(at(p, x, 16), 0xFFFFFFFFu) << x;
    for (UINT x : {11u, 20u}) EXPECT_EQ(at(p, x, 16), 0xFF000000u) << x;
    device_->SetRenderState(D3DRS_POINTSCALEENABLE, 0);
    t->Release();
}

}  // namespace gl_device_test

namespace gl_device_test {

TEST_F(GlDeviceTest, UserClipPlanesCutInWorldSpace) {
    // A quad over the whole target, moved right by 0.25 in world space; the
    // plane x ≥ 0.5 (world) keeps what lies right of clip x 0.5, i.e. columns
    // whose centres lie past 24 (with the screen 32 wide: (0.5 + 1) × 16 − 0.5).
    const DWORD blue = 0xFF0000FFu;
    const std::vector<XyzVertex> quad = {{-1, 1, 0.5f, blue}, {1, 1, 0.5f, blue}, {-1, -1, 0.5f, blue},
                                         {1, -1, 0.5f, blue}};
    D3DMATRIX world{};
    for (int i = 0; i < 4; ++i) world.m[i][i] = 1.0f;
    world.m[3][0] = 0.25f;
    device_->SetTransform(D3DTS_WORLD, &world);
    const float plane[4] = {1.0f, 0.0f, 0.0f, -0.5f};
    ASSERT_EQ(device_->SetClipPlane(0, plane), D3D_OK);
    struct Case {
        DWORD enabled;
        UINT firstDrawn;  // columns from here on are blue
    };
    // Enabled: clip x ≥ 0.5 → pixel centres from 23.5 on, column 24; the
    // world shift leaves columns from (−0.75 + 1) × 16 − 0.5 = 3.5, column 4.
    const Case cases[] = {{1, 24}, {0, 4}, {2, 4}};
    for (const Case& k : cases) {
        SCOPED_TRACE("CLIPPLANEENABLE " + std::to_string(k.enabled));
        clear(0xFF000000u);
        device_->SetRenderState(D3DRS_CLIPPLANEENABLE, k.enabled);
        draw(D3DPT_TRIANGLESTRIP, 2, quad, D3DFVF_XYZ | D3DFVF_DIFFUSE);
        const auto p = picture();
        for (UINT x = 0; x < kSide; ++x) EXPECT_EQ(at(p, x, 10), x >= k.firstDrawn ? blue : 0xFF000000u) << x;
    }
    device_->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
}

}  // namespace gl_device_test

namespace gl_device_test {

TEST_F(GlDeviceTest, PresentsGoOutThroughTheGammaRamp) {
    struct Shown {
        HWND window = nullptr;
        std::vector<std::uint32_t> argb;
        UINT width = 0, height = 0;
    } shown;
    d3d9gl::SetPresentSink([&](HWND window, const std::uint32_t* argb, UINT width, UINT height) {
        shown.window = window;
        shown.argb.assign(argb, argb + static_cast<std::size_t>(width) * height);
        shown.width = width;
        shown.height = height;
    });
    const auto window = reinterpret_cast<HWND>(std::uintptr_t{0x1234});
    // A new device shows texels as they are (alpha made opaque).
    clear(0x00402010u);
    ASSERT_EQ(device_->Present(nullptr, nullptr, window, nullptr), D3D_OK);
    ASSERT_EQ(shown.width, kSide);
    ASSERT_EQ(shown.height, kSide);
    EXPECT_EQ(shown.window, window);
    EXPECT_EQ(shown.argb[5 * kSide + 7], 0xFF402010u);
    // Red inverted, green halved, blue raised to the top: the screen sees the
    // ramp, the back buffer keeps its texels.
    D3DGAMMARAMP ramp{};
    for (int i = 0; i < 256; ++i) {
        ramp.red[i] = static_cast<WORD>((255 - i) * 257);
        ramp.green[i] = static_cast<WORD>(i / 2 * 257);
        ramp.blue[i] = 0xFFFF;
    }
    ASSERT_EQ(device_->SetGammaRamp(0, 0, &ramp), D3D_OK);
    ASSERT_EQ(device_->Present(nullptr, nullptr, window, nullptr), D3D_OK);
    EXPECT_EQ(shown.argb[5 * kSide + 7], 0xFFBF10FFu);
    EXPECT_EQ(at(picture(), 7, 5), 0x00402010u);
    d3d9gl::SetPresentSink(nullptr);
}

}  // namespace gl_device_test

namespace gl_device_test {

struct XyzUvVertex {
    float x, y, z;
    DWORD colour;
    float u, v;
};
struct XyzUvwVertex {
    float x, y, z;
    DWORD colour;
    float u, v, w;
};

// A texture of w x h texels, row by row.
IDirect3DTexture9* makeTexture(IDirect3DDevice9* device, UINT w, UINT h, const std::vector<std::uint32_t>& texels) {
    IDirect3DTexture9* t = nullptr;
    if (device->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr) != D3D_OK) return nullptr;
    D3DLOCKED_RECT locked{};
    t->LockRect(0, &locked, nullptr, 0);
    for (UINT y = 0; y < h; ++y)
        std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * static_cast<UINT>(locked.Pitch), &texels[y * w],
                    w * 4);
    t->UnlockRect(0);
    return t;
}

// A quad over the whole target with texture coordinates 0 … 1.
std::vector<XyzUvVertex> fullQuad(DWORD colour) {
    return {{-1, 1, 0.5f, colour, 0, 0}, {1, 1, 0.5f, colour, 1, 0}, {-1, -1, 0.5f, colour, 0, 1},
            {1, -1, 0.5f, colour, 1, 1}};
}

TEST_F(GlDeviceTest, StagesPastTheSecondCascade) {
    IDirect3DTexture9* red = makeTexture(device_, 1, 1, {0xFF800000u});
    IDirect3DTexture9* green = makeTexture(device_, 1, 1, {0xFF004000u});
    IDirect3DTexture9* blue = makeTexture(device_, 1, 1, {0x80000060u});
    ASSERT_TRUE(red && green && blue);
    device_->SetTexture(0, red);
    device_->SetTexture(1, green);
    device_->SetTexture(3, blue);
    device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF808080u);
    const auto stage = [&](DWORD s, DWORD op, DWORD a1, DWORD a2) {
        device_->SetTextureStageState(s, D3DTSS_COLOROP, op);
        device_->SetTextureStageState(s, D3DTSS_COLORARG1, a1);
        device_->SetTextureStageState(s, D3DTSS_COLORARG2, a2);
        device_->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device_->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    };
    // 0: red; 1: + green; 2: × (1 − tfactor) ≈ × 0.5; 3: + blue × its alpha
    // (BLENDTEXTUREALPHA with CURRENT: cur + (blue − cur) × 0.5); 4 off.
    stage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    stage(1, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT);
    stage(2, D3DTOP_MODULATE, D3DTA_TFACTOR | D3DTA_COMPLEMENT, D3DTA_CURRENT);
    stage(3, D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_CURRENT);
    clear(0xFF000000u);
    draw(D3DPT_TRIANGLESTRIP, 2, fullQuad(0xFFFFFFFFu), D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    const float k = 127.0f / 255.0f, half = 128.0f / 255.0f;
    const float r = 0x80 * k, g = 0x40 * k;
    const auto blend = [&](float cur, float tex) { return tex * half + cur * (1 - half); };
    const std::uint32_t want = 0xFF000000u | static_cast<std::uint32_t>(std::lround(blend(r, 0))) << 16 |
                               static_cast<std::uint32_t>(std::lround(blend(g, 0))) << 8 |
                               static_cast<std::uint32_t>(std::lround(blend(0, 0x60)));
    EXPECT_TRUE(near(at(picture(), 16, 16), want, 2)) << std::hex << at(picture(), 16, 16) << " wanted " << want;
    for (DWORD s = 0; s < 4; ++s) device_->SetTexture(s, nullptr);
    stage(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    for (DWORD s = 1; s < 4; ++s) device_->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_DISABLE);
    red->Release();
    green->Release();
    blue->Release();
}

// A fresh device reads each stage's texture through the coordinate set of
// the stage's own number: stage 1 samples set 1 without being told.
TEST_F(GlDeviceTest, EachStageReadsItsOwnCoordinateSetByDefault) {
    struct TwoSetVertex {
        float x, y, z, rhw;
        DWORD colour;
        float u0, v0, u1, v1;
    };
    // Set 0 stays on the left texel; set 1 spans the texture.
    const std::vector<TwoSetVertex> quad = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0, 0, 0},
                                            {7.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0, 1, 0},
                                            {-0.5f, 7.5f, 0, 1, 0xFFFFFFFFu, 0, 0, 0, 1},
                                            {7.5f, 7.5f, 0, 1, 0xFFFFFFFFu, 0, 0, 1, 1}};
    IDirect3DTexture9* white = makeTexture(device_, 1, 1, {0xFFFFFFFFu});
    IDirect3DTexture9* halves = makeTexture(device_, 2, 1, {0xFFFF0000u, 0xFF00FF00u});
    ASSERT_TRUE(white && halves);
    device_->SetTexture(0, white);
    device_->SetTexture(1, halves);
    device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device_->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    clear(0xFF000000u);
    draw(D3DPT_TRIANGLESTRIP, 2, quad, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2);
    const auto p = picture();
    EXPECT_TRUE(near(at(p, 1, 4), 0xFFFF0000u, 1)) << std::hex << at(p, 1, 4);
    EXPECT_TRUE(near(at(p, 6, 4), 0xFF00FF00u, 1)) << std::hex << at(p, 6, 4);
    device_->SetTexture(0, nullptr);
    device_->SetTexture(1, nullptr);
    device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    white->Release();
    halves->Release();
}

TEST_F(GlDeviceTest, TextureTransformsMoveTheCoordinates) {
    // Left texel red, right blue, point filtered and wrapped. A set of two
    // coordinates carries 1 in the third, so the third row translates it.
    IDirect3DTexture9* t = makeTexture(device_, 2, 1, {0xFFFF0000u, 0xFF0000FFu});
    ASSERT_NE(t, nullptr);
    device_->SetTexture(0, t);
    struct Case {
        const char* name;
        float scaleU, thirdRowU;
        DWORD flags;
        std::uint32_t left, right;  // at columns 4 and 28
    };
    const Case cases[] = {
        {"no transform", 1, 0, D3DTTFF_DISABLE, 0xFFFF0000u, 0xFF0000FFu},
        {"transform off in the flags", 0.5f, 0, D3DTTFF_DISABLE, 0xFFFF0000u, 0xFF0000FFu},
        {"u halved", 0.5f, 0, D3DTTFF_COUNT2, 0xFFFF0000u, 0xFFFF0000u},
        {"u moved by half through the third row", 1, 0.5f, D3DTTFF_COUNT2, 0xFF0000FFu, 0xFFFF0000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3DMATRIX m{};
        for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
        m.m[0][0] = c.scaleU;
        m.m[2][0] = c.thirdRowU;
        device_->SetTransform(D3DTS_TEXTURE0, &m);
        device_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
        clear(0xFF000000u);
        draw(D3DPT_TRIANGLESTRIP, 2, fullQuad(0xFFFFFFFFu), D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        const auto p = picture();
        EXPECT_EQ(at(p, 4, 16), c.left);
        EXPECT_EQ(at(p, 28, 16), c.right);
    }
    device_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    device_->SetTexture(0, nullptr);
    t->Release();
}

TEST_F(GlDeviceTest, CubeAndVolumeTexturesAreReadByDirection) {
    // A 2 x 2 cube map whose texels name their face and place: 0xFF000000 |
    // face << 16 | (y * 2 + x) << 8 | 0x40. A direction reads the face of its
    // major axis at D3D's face coordinates.
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device_->CreateCubeTexture(2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    for (UINT f = 0; f < 6; ++f) {
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &locked, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < 2; ++y)
            for (UINT x = 0; x < 2; ++x) {
                const std::uint32_t texel = 0xFF000040u | f << 16 | (y * 2 + x) << 8;
                std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * static_cast<UINT>(locked.Pitch) + x * 4,
                            &texel, 4);
            }
        cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
    }
    struct Case {
        float d[3];
        UINT face;
        float sc, tc;  // D3D's face coordinates before scaling to 0 … 1
    };
    // +X: (-z, -y); -X: (z, -y); +Y: (x, z); -Y: (x, -z); +Z: (x, -y); -Z: (-x, -y).
    const Case cases[] = {
        {{1, 0.5f, -0.5f}, 0, 0.5f, -0.5f},  {{-1, 0.5f, -0.5f}, 1, -0.5f, -0.5f},
        {{0.5f, 1, -0.5f}, 2, 0.5f, -0.5f},  {{0.5f, -1, -0.5f}, 3, 0.5f, 0.5f},
        {{-0.5f, 0.5f, 1}, 4, -0.5f, -0.5f}, {{-0.5f, 0.5f, -1}, 5, 0.5f, -0.5f},
    };
    device_->SetTexture(0, cube);
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);
    for (const Case& c : cases) {
        SCOPED_TRACE("face " + std::to_string(c.face));
        std::vector<XyzUvwVertex> quad;
        for (const auto& corner : fullQuad(0xFFFFFFFFu))
            quad.push_back({corner.x, corner.y, corner.z, corner.colour, c.d[0], c.d[1], c.d[2]});
        clear(0xFF000000u);
        draw(D3DPT_TRIANGLESTRIP, 2, quad, fvf);
        const UINT x = (c.sc + 1) / 2 >= 0.5f ? 1 : 0, y = (c.tc + 1) / 2 >= 0.5f ? 1 : 0;
        EXPECT_EQ(at(picture(), 16, 16), 0xFF000040u | c.face << 16 | (y * 2 + x) << 8);
    }
    cube->Release();

    // A 1 x 1 x 2 volume: slice 0 red, slice 1 green, read by w.
    IDirect3DVolumeTexture9* volume = nullptr;
    ASSERT_EQ(device_->CreateVolumeTexture(1, 1, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr),
              D3D_OK);
    D3DLOCKED_BOX box{};
    ASSERT_EQ(volume->LockBox(0, &box, nullptr, 0), D3D_OK);
    const std::uint32_t slices[2] = {0xFFFF0000u, 0xFF00FF00u};
    std::memcpy(box.pBits, &slices[0], 4);
    std::memcpy(static_cast<std::uint8_t*>(box.pBits) + box.SlicePitch, &slices[1], 4);
    volume->UnlockBox(0);
    device_->SetTexture(0, volume);
    for (int s = 0; s < 2; ++s) {
        std::vector<XyzUvwVertex> quad;
        for (const auto& corner : fullQuad(0xFFFFFFFFu))
            quad.push_back({corner.x, corner.y, corner.z, corner.colour, 0.5f, 0.5f, s == 0 ? 0.25f : 0.75f});
        clear(0xFF000000u);
        draw(D3DPT_TRIANGLESTRIP, 2, quad, fvf);
        EXPECT_EQ(at(picture(), 16, 16), slices[s]) << "slice " << s;
    }
    device_->SetTexture(0, nullptr);
    volume->Release();
}

TEST_F(GlDeviceTest, FogMixesTowardsTheFogColour) {
    // Black vertices under white fog: the grey is 255 × (1 − f). Identity
    // transforms: eye z = depth = 0.5 (an orthographic projection fogs by z).
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device_->SetRenderState(D3DRS_FOGCOLOR, 0xFFFFFFFFu);
    const auto setFloat = [&](D3DRENDERSTATETYPE state, float v) {
        DWORD bits;
        std::memcpy(&bits, &v, 4);
        device_->SetRenderState(state, bits);
    };
    setFloat(D3DRS_FOGSTART, 0.0f);
    setFloat(D3DRS_FOGEND, 1.0f);
    setFloat(D3DRS_FOGDENSITY, 2.0f);
    struct Case {
        const char* name;
        DWORD enable, table, vertex;
        float f;
    };
    const Case cases[] = {
        {"off", 0, D3DFOG_LINEAR, D3DFOG_NONE, 1.0f},
        {"vertex linear", 1, D3DFOG_NONE, D3DFOG_LINEAR, 0.5f},
        {"table linear", 1, D3DFOG_LINEAR, D3DFOG_NONE, 0.5f},
        {"table exp", 1, D3DFOG_EXP, D3DFOG_LINEAR, std::exp(-1.0f)},
        {"table exp2", 1, D3DFOG_EXP2, D3DFOG_NONE, std::exp(-1.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_->SetRenderState(D3DRS_FOGENABLE, c.enable);
        device_->SetRenderState(D3DRS_FOGTABLEMODE, c.table);
        device_->SetRenderState(D3DRS_FOGVERTEXMODE, c.vertex);
        clear(0xFF000000u);
        draw(D3DPT_TRIANGLESTRIP, 2, fullQuad(0xFF000000u), D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        const auto grey = static_cast<std::uint32_t>(std::lround(255.0f * (1 - c.f)));
        EXPECT_TRUE(near(at(picture(), 16, 16), 0xFF000000u | grey * 0x010101u, 2)) << std::hex << at(picture(), 16, 16);
    }
    // Screen vertices without a fog mode take the factor from the specular
    // alpha: 0x40 → f = 0.25.
    struct RhwSpecular {
        float x, y, z, rhw;
        DWORD diffuse, specular;
    };
    device_->SetRenderState(D3DRS_FOGENABLE, 1);
    device_->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    device_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
    const std::vector<RhwSpecular> quad = {{-0.5f, -0.5f, 0.5f, 1, 0xFF000000u, 0x40000000u},
                                           {31.5f, -0.5f, 0.5f, 1, 0xFF000000u, 0x40000000u},
                                           {-0.5f, 31.5f, 0.5f, 1, 0xFF000000u, 0x40000000u},
                                           {31.5f, 31.5f, 0.5f, 1, 0xFF000000u, 0x40000000u}};
    clear(0xFF000000u);
    draw(D3DPT_TRIANGLESTRIP, 2, quad, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
    const auto grey = static_cast<std::uint32_t>(std::lround(255.0f * (1 - 64.0f / 255.0f)));
    EXPECT_TRUE(near(at(picture(), 16, 16), 0xFF000000u | grey * 0x010101u, 2)) << std::hex << at(picture(), 16, 16);
    device_->SetRenderState(D3DRS_FOGENABLE, 0);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
}

}  // namespace gl_device_test

namespace gl_device_test {

// Event queries are the renderer's fences: one per issued query, replaced
// when it is issued again and gone with the query; a query outliving the
// renderer answers that its work is done.
TEST_F(GlDeviceTest, EventQueriesAreFences) {
    IDirect3DQuery9* query = nullptr;
    ASSERT_EQ(device_->CreateQuery(D3DQUERYTYPE_EVENT, &query), D3D_OK);
    EXPECT_EQ(query->GetData(nullptr, 0, D3DGETDATA_FLUSH), D3DERR_INVALIDCALL) << "never issued";
    clear(0xFF000000u);
    draw(D3DPT_TRIANGLELIST, 1, std::vector<RhwVertex>{{0, 0, 0, 1, 0xFFFFFFFFu}, {8, 0, 0, 1, 0xFFFFFFFFu},
                                                        {0, 8, 0, 1, 0xFFFFFFFFu}},
         D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    for (int issue = 0; issue < 2; ++issue) {
        ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
        EXPECT_EQ(d3d9gl::LiveFenceCount(), 1u);
        picture();
        HRESULT answer = S_FALSE;
        // The work was read back already: the fence passes at once or after
        // a few polls, never later than the renderer's own finish.
        for (int poll = 0; poll < 1000 && answer == S_FALSE; ++poll) answer = query->GetData(nullptr, 0, D3DGETDATA_FLUSH);
        EXPECT_EQ(answer, S_OK);
    }
    IDirect3DQuery9* other = nullptr;
    ASSERT_EQ(device_->CreateQuery(D3DQUERYTYPE_EVENT, &other), D3D_OK);
    ASSERT_EQ(other->Issue(D3DISSUE_END), D3D_OK);
    EXPECT_EQ(d3d9gl::LiveFenceCount(), 2u);
    other->Release();
    EXPECT_EQ(d3d9gl::LiveFenceCount(), 1u);
    query->Release();
    EXPECT_EQ(d3d9gl::LiveFenceCount(), 0u);

    // The renderer goes while a query waits: nothing is left to wait for.
    ASSERT_EQ(device_->CreateQuery(D3DQUERYTYPE_EVENT, &query), D3D_OK);
    ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
    d3d9gl::Uninstall();
    EXPECT_EQ(query->GetData(nullptr, 0, 0), S_OK);
    query->Release();
}

}  // namespace gl_device_test

namespace gl_device_test {

// What a draw leaves reaches every way the picture is read here: a lock of
// the target, a copy into system memory, a stretch into another surface and
// the device's own read-back; a second draw after such a read adds to the
// picture read, and a read after it sees both.
TEST_F(GlDeviceTest, DrawsReachEveryReadOfTheTarget) {
    const DWORD red = 0xFFFF0000u, green = 0xFF00FF00u, black = 0xFF000000u;
    const auto quad = [](float x0, float x1, DWORD c) {
        return std::vector<RhwVertex>{{x0, 0, 0.5f, 1, c}, {x1, 0, 0.5f, 1, c}, {x0, 32, 0.5f, 1, c}, {x1, 32, 0.5f, 1, c}};
    };
    struct Case {
        const char* what;
        std::function<std::vector<std::uint32_t>()> read;
    };
    const Case cases[] = {
        {"lock", [this] { return lockedPicture(); }},
        {"render target data", [this] { return copiedPicture(); }},
        {"stretch", [this] { return stretchedPicture(); }},
        {"read back", [this] { return picture(); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        clear(black);
        draw(D3DPT_TRIANGLESTRIP, 2, quad(0, 16, red), D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        auto p = k.read();
        ASSERT_EQ(p.size(), kSide * kSide);
        EXPECT_EQ(at(p, 3, 7), red);
        EXPECT_EQ(at(p, 28, 7), black);
        draw(D3DPT_TRIANGLESTRIP, 2, quad(16, 32, green), D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        p = k.read();
        ASSERT_EQ(p.size(), kSide * kSide);
        EXPECT_EQ(at(p, 3, 7), red);
        EXPECT_EQ(at(p, 28, 7), green);
    }
}

// Writes to part of a drawn picture (a locked rectangle, a cleared
// rectangle, a stretch into a rectangle) change only their texels: the
// drawn rest stays, also under the draws that follow.
TEST_F(GlDeviceTest, PartialWritesKeepTheDrawnRest) {
    const DWORD red = 0xFFFF0000u, blue = 0xFF0000FFu, white = 0xFFFFFFFFu, black = 0xFF000000u;
    const std::vector<RhwVertex> whole{{0, 0, 0.5f, 1, red}, {32, 0, 0.5f, 1, red}, {0, 32, 0.5f, 1, red},
                                       {32, 32, 0.5f, 1, red}};
    const std::vector<RhwVertex> corner{{24, 24, 0.5f, 1, blue}, {32, 24, 0.5f, 1, blue}, {24, 32, 0.5f, 1, blue},
                                        {32, 32, 0.5f, 1, blue}};
    IDirect3DSurface9* source = nullptr;
    ASSERT_EQ(device_->CreateRenderTarget(kSide, kSide, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &source,
                                          nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(source->LockRect(&locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < kSide; ++y)
        for (UINT x = 0; x < kSide; ++x)
            std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * static_cast<UINT>(locked.Pitch) + x * 4, &white,
                        4);
    source->UnlockRect();
    struct Case {
        const char* what;
        std::function<void()> write;  // white into the rectangle (2, 2) - (6, 6)
    };
    const Case cases[] = {
        {"lock",
         [&] {
             const RECT r{2, 2, 6, 6};
             D3DLOCKED_RECT l{};
             ASSERT_EQ(back_->LockRect(&l, &r, 0), D3D_OK);
             for (int y = 0; y < 4; ++y)
                 for (int x = 0; x < 4; ++x)
                     std::memcpy(static_cast<std::uint8_t*>(l.pBits) + y * l.Pitch + x * 4, &white, 4);
             back_->UnlockRect();
         }},
        {"clear",
         [&] {
             const D3DRECT r{2, 2, 6, 6};
             ASSERT_EQ(device_->Clear(1, &r, D3DCLEAR_TARGET, white, 1.0f, 0), D3D_OK);
         }},
        {"stretch",
         [&] {
             const RECT r{2, 2, 6, 6};
             ASSERT_EQ(device_->StretchRect(source, &r, back_, &r, D3DTEXF_NONE), D3D_OK);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        clear(black);
        draw(D3DPT_TRIANGLESTRIP, 2, whole, D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        k.write();
        draw(D3DPT_TRIANGLESTRIP, 2, corner, D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        const auto p = picture();
        EXPECT_EQ(at(p, 3, 3), white);
        EXPECT_EQ(at(p, 1, 1), red);
        EXPECT_EQ(at(p, 6, 6), red);
        EXPECT_EQ(at(p, 16, 16), red);
        EXPECT_EQ(at(p, 28, 28), blue);
    }
    source->Release();
}

// A texture drawn into and then drawn with shows what was drawn, draw after
// draw, in a format kept exactly and in a float format; its copy in memory
// agrees once read.
TEST_F(GlDeviceTest, DrawnTexturesAreSampledAsDrawn) {
    const std::vector<RhwTexVertex> screen{{0, 0, 0.5f, 1, 0xFFFFFFFFu, 0, 0},
                                           {32, 0, 0.5f, 1, 0xFFFFFFFFu, 1, 0},
                                           {0, 32, 0.5f, 1, 0xFFFFFFFFu, 0, 1},
                                           {32, 32, 0.5f, 1, 0xFFFFFFFFu, 1, 1}};
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    for (const D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_A16B16G16R16F}) {
        SCOPED_TRACE(static_cast<int>(format));
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(device_->CreateTexture(kSide, kSide, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &texture,
                                         nullptr),
                  D3D_OK);
        IDirect3DSurface9* level = nullptr;
        ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
        for (const DWORD colour : {0xFF00FF00u, 0xFF0000FFu}) {
            SCOPED_TRACE(colour);
            ASSERT_EQ(device_->SetRenderTarget(0, level), D3D_OK);
            ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0), D3D_OK);
            const std::vector<RhwVertex> left{{0, 0, 0.5f, 1, colour}, {16, 0, 0.5f, 1, colour},
                                              {0, 32, 0.5f, 1, colour}, {16, 32, 0.5f, 1, colour}};
            device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
            draw(D3DPT_TRIANGLESTRIP, 2, left, D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
            ASSERT_EQ(device_->SetRenderTarget(0, back_), D3D_OK);
            clear(0xFFFF0000u);
            device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            device_->SetTexture(0, texture);
            draw(D3DPT_TRIANGLESTRIP, 2, screen, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
            device_->SetTexture(0, nullptr);
            const auto p = picture();
            EXPECT_EQ(at(p, 4, 9) | 0xFF000000u, colour);
            EXPECT_EQ(at(p, 27, 9) | 0xFF000000u, 0xFF000000u);
        }
        if (format == D3DFMT_A8R8G8B8) {
            const auto p = picture(level);
            EXPECT_EQ(at(p, 4, 9), 0xFF0000FFu);
            EXPECT_EQ(at(p, 27, 9), 0xFF000000u);
        }
        level->Release();
        texture->Release();
    }
}

// The bytes a clear leaves in the device's own memory copy: the same clear
// made with no renderer installed, on a twin surface.
std::vector<std::uint8_t> memoryClear(IDirect3DDevice9* device, IDirect3DSurface9* twin, bool depth, D3DCOLOR colour,
                                      float z, DWORD stencil) {
    D3D9Renderer* renderer = GetD3D9Renderer();
    SetD3D9Renderer(nullptr);
    IDirect3DSurface9* saved = nullptr;
    if (depth) device->GetDepthStencilSurface(&saved), device->SetDepthStencilSurface(twin);
    else device->GetRenderTarget(0, &saved), device->SetRenderTarget(0, twin);
    device->Clear(0, nullptr, depth ? D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL : D3DCLEAR_TARGET, colour, z, stencil);
    if (depth) device->SetDepthStencilSurface(saved);
    else device->SetRenderTarget(0, saved);
    if (saved) saved->Release();
    SetD3D9Renderer(renderer);
    return null::read_back(twin);
}

// A whole clear of a colour target gives every way of reading it the
// texels a clear of the memory copy gives, read at once or under a draw
// into part of it, in every target format; the texels cleared before
// (drawn or cleared) never show through.
TEST_F(GlDeviceTest, ColourClearsGiveTheTexelsOfAClearInMemory) {
    const std::vector<RhwVertex> left{{0, 0, 0.5f, 1, 0xFFFF0000u},
                                      {16, 0, 0.5f, 1, 0xFFFF0000u},
                                      {0, 32, 0.5f, 1, 0xFFFF0000u},
                                      {16, 32, 0.5f, 1, 0xFFFF0000u}};
    const std::vector<RhwVertex> whole{{0, 0, 0.5f, 1, 0xFF00FF00u},
                                       {32, 0, 0.5f, 1, 0xFF00FF00u},
                                       {0, 32, 0.5f, 1, 0xFF00FF00u},
                                       {32, 32, 0.5f, 1, 0xFF00FF00u}};
    device_->SetRenderState(D3DRS_ZENABLE, 0);
    const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8,      D3DFMT_G16R16,        D3DFMT_A16B16G16R16,
                                 D3DFMT_R32F,     D3DFMT_G16R16F,       D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F};
    for (const D3DFORMAT format : formats)
        for (const D3DCOLOR colour : {0x80402010u, 0xFF00FF7Fu, 0x00000000u}) {
            SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(format) << " colour " << std::hex
                                            << colour);
            IDirect3DSurface9 *target = nullptr, *twin = nullptr;
            for (IDirect3DSurface9** s : {&target, &twin})
                ASSERT_EQ(device_->CreateRenderTarget(kSide, kSide, format, D3DMULTISAMPLE_NONE, 0, FALSE, s, nullptr),
                          D3D_OK);
            const auto wanted = memoryClear(device_, twin, false, colour, 1.0f, 0);
            const std::size_t bpp = wanted.size() / (kSide * kSide);
            ASSERT_EQ(device_->SetRenderTarget(0, target), D3D_OK);
            // Something else first: a drawn picture, then an earlier clear.
            draw(D3DPT_TRIANGLESTRIP, 2, whole, D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
            ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080u, 1.0f, 0), D3D_OK);
            ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK);
            EXPECT_EQ(null::read_back(target), wanted) << "cleared, then read";

            ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK);
            draw(D3DPT_TRIANGLESTRIP, 2, left, D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
            D3DLOCKED_RECT locked{};
            ASSERT_EQ(target->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
            int rightSame = 0, leftSame = 0;
            for (UINT y = 0; y < kSide; ++y)
                for (UINT x = 0; x < kSide; ++x) {
                    const bool same = std::memcmp(static_cast<const std::uint8_t*>(locked.pBits) +
                                                      y * static_cast<UINT>(locked.Pitch) + x * bpp,
                                                  &wanted[(y * kSide + x) * bpp], bpp) == 0;
                    (x < 16 ? leftSame : rightSame) += same;
                }
            target->UnlockRect();
            EXPECT_EQ(rightSame, static_cast<int>(kSide * kSide / 2)) << "cleared, drawn into its left half, locked";
            EXPECT_EQ(leftSame, 0) << "the drawn half";
            ASSERT_EQ(device_->SetRenderTarget(0, back_), D3D_OK);
            target->Release();
            twin->Release();
        }
    // A colour the test knows: the memory layout, not only agreement.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80402010u, 1.0f, 0), D3D_OK);
    EXPECT_EQ(at(picture(), 5, 5), 0x80402010u);
}

// A whole clear of the depth buffer holds the depth and stencil a clear of
// the memory copy holds, read at once, and is what the draws that follow
// test against (0 stops a draw at 0.5, 1 and 0.75 let it through), for the
// depth formats with and without stencil.
TEST_F(GlDeviceTest, DepthClearsGiveTheTexelsOfAClearInMemoryAndTestTheDrawsAfter) {
    const std::vector<RhwVertex> quad{{0, 0, 0.5f, 1, 0xFFFF0000u},
                                      {32, 0, 0.5f, 1, 0xFFFF0000u},
                                      {0, 32, 0.5f, 1, 0xFFFF0000u},
                                      {32, 32, 0.5f, 1, 0xFFFF0000u}};
    struct Case {
        D3DFORMAT format;
        float z;
        DWORD stencil;
        bool drawn;
    };
    const Case cases[] = {
        {D3DFMT_D24S8, 1.0f, 0x5A, true},  {D3DFMT_D24S8, 0.0f, 0x03, false}, {D3DFMT_D24S8, 0.75f, 0x11, true},
        {D3DFMT_D16, 1.0f, 0, true},       {D3DFMT_D16, 0.0f, 0, false},      {D3DFMT_D24X8, 1.0f, 0x7F, true},
    };
    device_->SetRenderState(D3DRS_ZENABLE, 1);
    device_->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(k.format) << " z " << k.z);
        IDirect3DSurface9 *depth = nullptr, *twin = nullptr;
        for (IDirect3DSurface9** s : {&depth, &twin})
            ASSERT_EQ(device_->CreateDepthStencilSurface(kSide, kSide, k.format, D3DMULTISAMPLE_NONE, 0, FALSE, s,
                                                         nullptr),
                      D3D_OK);
        const auto wanted = memoryClear(device_, twin, true, 0, k.z, k.stencil);
        ASSERT_EQ(device_->SetDepthStencilSurface(depth), D3D_OK);
        // Something else first: an earlier clear and a draw over it.
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0x22), D3D_OK);
        draw(D3DPT_TRIANGLESTRIP, 2, quad, D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, k.z, k.stencil), D3D_OK);
        EXPECT_EQ(null::read_back(depth), wanted) << "cleared, then read";

        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, k.z, k.stencil), D3D_OK);
        draw(D3DPT_TRIANGLESTRIP, 2, quad, D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        EXPECT_EQ(at(picture(), 9, 9), k.drawn ? 0xFFFF0000u : 0xFF000000u) << "cleared, then drawn at 0.5";
        const auto after = null::read_back(depth);
        ASSERT_EQ(after.size(), wanted.size());
        if (!k.drawn) EXPECT_EQ(after, wanted) << "the depth a draw did not pass";
        else
            EXPECT_NE(std::memcmp(after.data(), wanted.data(), wanted.size() / (kSide * kSide)), 0)
                << "the depth the draw left";
        ASSERT_EQ(device_->SetDepthStencilSurface(nullptr), D3D_OK);
        depth->Release();
        twin->Release();
    }
}

}  // namespace gl_device_test

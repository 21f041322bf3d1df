// The built-in programs drawn by the OpenGL renderer (Mesa's llvmpipe without
// a window system): each pixel program over a screen quad with textures and
// constants chosen by the test, the colour it must give computed here from
// the program's formula; vertex programs through vertex declarations (the
// point sprites' size by distance, the zoom blur's second coordinates).
#include "engine/qvt/render/builtin_programs.h"

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/null_device.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace platform;
namespace null = platform::d3d9null;

namespace builtin_programs_gl_test {

// Side of the square render target. It is kept small because pixel() reads the whole target back
// on every call. Being even, it puts the clip-space origin on pixel 4, which the half-screen and
// clip-plane checks rely on.
constexpr UINT kSide = 8;

float sat(float v) { return std::clamp(v, 0.0f, 1.0f); }
// Takes one channel out of an ARGB value as 0 … 1. The shift picks it: 24 alpha, 16 red, 8 green,
// 0 blue. 0x80 gives 128/255 = 0.50196 rather than 0.5, so expected colours must be computed
// through this function and not from rounded decimals.
float unit(std::uint32_t argb, int shift) { return static_cast<float>((argb >> shift) & 255) / 255.0f; }
// Clamps each channel before rounding to the nearest step, so callers may pass formula results
// outside 0 … 1: 2.2 becomes 255, -0.05 becomes 0 and 0.6 becomes 153.
std::uint32_t argbOf(float r, float g, float b, float a) {
    const auto q = [](float v) { return static_cast<std::uint32_t>(std::lround(sat(v) * 255.0f)); };
    return q(a) << 24 | q(r) << 16 | q(g) << 8 | q(b);
}

// A screen vertex with four coordinate sets (a declaration describes it).
struct ScreenVertex {
    // The members have no padding between them: position at byte 0, colour at 16, the sets at 20,
    // 36, 52 and 68. The declaration in drawScreen repeats these offsets, so a change here must be
    // made there too.
    float x, y, z, rhw;
    DWORD colour;
    float t[4][4];
};

// Gives each test a fresh device over an 8 x 8 target and the helpers to bind inputs, draw and
// read pixels. A test binds textures and constants first, then draws, then reads. Bindings and
// constants stay set between draws of one test, so loops over cases must replace or clear what
// they do not want to inherit.
class BuiltinProgramsGlTest : public ::testing::Test {
public:
    void SetUp() override {
        ULM_INSTALL_GL_OR_SKIP();
        null::reset();
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = pp.BackBufferHeight = kSide;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.Windowed = TRUE;
        ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &device_), D3D_OK);
        // GetRenderTarget hands out a reference, which pixel() reads through; it has to be given
        // back before the device's last release is checked in TearDown.
        ASSERT_EQ(device_->GetRenderTarget(0, &back_), D3D_OK);
        // 1 is D3DCULL_NONE, so the winding of the quads does not matter. With lighting and the
        // depth test off as well, the output is what the program or the texture stages computed.
        device_->SetRenderState(D3DRS_CULLMODE, 1);
        device_->SetRenderState(D3DRS_LIGHTING, 0);
        device_->SetRenderState(D3DRS_ZENABLE, 0);
    }
    // Also runs when SetUp skipped or stopped early, hence the null checks. Textures and the
    // target go before the device, because the device's count is expected to reach zero; a test
    // that forgets to release a shader or declaration can show up here.
    void TearDown() override {
        for (IDirect3DTexture9* t : textures_) t->Release();
        for (IDirect3DCubeTexture9* t : cubes_) t->Release();
        if (back_) back_->Release();
        if (device_) {
            EXPECT_EQ(device_->Release(), 0u);
        }
        if (d3d_) d3d_->Release();
        d3d9gl::Uninstall();
    }

    // A 2 x 2 texture of one colour, bound to `stage`.
    void texture(DWORD stage, std::uint32_t argb) {
        // Every texel has the same colour, so the sampled value depends neither on the filter nor
        // on the coordinates. The fixture keeps the reference until TearDown, and the texture
        // stays bound until the stage is set again.
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(t->LockRect(0, &locked, nullptr, 0), D3D_OK);
        // Rows are stepped by the locked pitch, since a row may take more than the 8 bytes its two
        // texels need.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &argb, 4);
        t->UnlockRect(0);
        device_->SetTexture(stage, t);
        textures_.push_back(t);
    }
    // Sets one four-float register. The ASSERT macros return from this helper only: a failure
    // marks the test as failed, but the caller goes on unless it checks.
    void pixelConstant(UINT index, float x, float y, float z, float w) {
        const float v[4] = {x, y, z, w};
        ASSERT_EQ(device_->SetPixelShaderConstantF(index, v, 1), D3D_OK);
    }
    void vertexConstant(UINT index, float x, float y, float z, float w) {
        const float v[4] = {x, y, z, w};
        ASSERT_EQ(device_->SetVertexShaderConstantF(index, v, 1), D3D_OK);
    }

    // Draws the whole target as one screen quad through the pixel program of
    // `slot`; the coordinates of every set run 0 … 1 across it (set 1's
    // first value is `coordinate1`). Answers the draw's result.
    HRESULT drawScreen(std::int32_t slot, DWORD colour = 0xFFFFFFFFu, float coordinate1 = 0.5f, float w1 = 1.0f) {
        // Returns E_FAIL if the program cannot be created, so callers can assert on one result.
        // The target is not cleared here; a caller that could mistake an earlier picture for a new
        // one clears it first.
        IDirect3DPixelShader9* shader = nullptr;
        if (device_->CreatePixelShader(BuiltinPixelTokens(slot), &shader) != D3D_OK) return E_FAIL;
        const D3DVERTEXELEMENT9 elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
            {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
            {0, 20, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 0},
            {0, 36, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 1},
            {0, 52, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 2},
            {0, 68, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 3},
            D3DDECL_END()};
        IDirect3DVertexDeclaration9* declaration = nullptr;
        EXPECT_EQ(device_->CreateVertexDeclaration(elements, &declaration), D3D_OK);
        std::vector<ScreenVertex> v(4);
        // Direct3D 9 puts pixel centres on whole coordinates, so the quad runs from -0.5 to 7.5 to
        // cover exactly pixels 0 … 7. Pixel 3 then gets the coordinate (3 + 0.5) / 8 = 0.4375.
        const float s = static_cast<float>(kSide) - 0.5f;
        const float corners[4][2] = {{-0.5f, -0.5f}, {s, -0.5f}, {-0.5f, s}, {s, s}};
        // The corners are in strip order: the low bit of i chooses left or right, the next bit top
        // or bottom. Corner 2 is bottom left and gets the coordinates (0, 1).
        for (int i = 0; i < 4; ++i) {
            v[i] = ScreenVertex{corners[i][0], corners[i][1], 0.5f, 1.0f, colour, {}};
            for (auto& t : v[i].t) {
                t[0] = i % 2 ? 1.0f : 0.0f;
                t[1] = i / 2 ? 1.0f : 0.0f;
                t[2] = 0.0f;
                t[3] = 1.0f;
            }
            // Set 1 is overwritten with the same values at all corners, so it is constant over the
            // quad and a program that divides by w gets one known quotient at every pixel.
            v[i].t[1][0] = coordinate1;
            v[i].t[1][1] = coordinate1;
            v[i].t[1][3] = w1;
        }
        const HRESULT hr = drawVertices(v, declaration, shader, nullptr);
        declaration->Release();
        shader->Release();
        return hr;
    }
    // Draws a vertex list through a declaration and returns the result of the draw itself, so a
    // test can also expect a refusal. The stride is sizeof(V), so the declaration's offsets must
    // match V's layout. A null vertex program suits pretransformed positions. The caller owns the
    // declaration and both shaders; the defaults fit a four-vertex strip.
    template <class V>
    HRESULT drawVertices(const std::vector<V>& v, IDirect3DVertexDeclaration9* declaration,
                         IDirect3DPixelShader9* pixel, IDirect3DVertexShader9* vertex,
                         D3DPRIMITIVETYPE type = D3DPT_TRIANGLESTRIP, UINT primitives = 2) {
        IDirect3DVertexBuffer9* vb = nullptr;
        const UINT bytes = static_cast<UINT>(v.size() * sizeof(V));
        EXPECT_EQ(device_->CreateVertexBuffer(bytes, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
        void* p = nullptr;
        vb->Lock(0, 0, &p, 0);
        std::memcpy(p, v.data(), bytes);
        vb->Unlock();
        device_->SetStreamSource(0, vb, 0, sizeof(V));
        device_->SetVertexDeclaration(declaration);
        device_->SetPixelShader(pixel);
        device_->SetVertexShader(vertex);
        device_->BeginScene();
        const HRESULT hr = device_->DrawPrimitive(type, 0, primitives);
        device_->EndScene();
        // Everything bound for this draw is unbound again before the buffer is released. The next
        // draw starts without these shaders, which drawFvf needs because it never sets a pixel
        // program itself.
        device_->SetPixelShader(nullptr);
        device_->SetVertexShader(nullptr);
        device_->SetStreamSource(0, nullptr, 0, 0);
        vb->Release();
        return hr;
    }
    // The target cleared to opaque black, then the vertices drawn through
    // the FVF and the vertex program.
    template <class V>
    HRESULT drawFvf(const std::vector<V>& v, DWORD fvf, IDirect3DVertexShader9* vertex, D3DPRIMITIVETYPE type,
                    UINT primitives) {
        // Unlike drawVertices, this path leaves the pixel program alone. With none bound, the
        // fixed texture stages turn the vertex program's output into the pixel, so a test must set
        // up stage 0 before calling.
        IDirect3DVertexBuffer9* vb = nullptr;
        const UINT bytes = static_cast<UINT>(v.size() * sizeof(V));
        if (device_->CreateVertexBuffer(bytes, 0, fvf, D3DPOOL_MANAGED, &vb, nullptr) != D3D_OK) return E_FAIL;
        void* p = nullptr;
        vb->Lock(0, 0, &p, 0);
        std::memcpy(p, v.data(), bytes);
        vb->Unlock();
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        device_->SetStreamSource(0, vb, 0, sizeof(V));
        device_->SetFVF(fvf);
        device_->SetVertexShader(vertex);
        device_->BeginScene();
        const HRESULT hr = device_->DrawPrimitive(type, 0, primitives);
        device_->EndScene();
        device_->SetVertexShader(nullptr);
        device_->SetStreamSource(0, nullptr, 0, 0);
        vb->Release();
        return hr;
    }
    // Reads the target as tightly packed rows of four bytes: pixel (3, 4) starts at byte (4 * 8 +
    // 3) * 4 = 140. The coordinates are not checked and must stay below kSide.
    std::uint32_t pixel(UINT x, UINT y) {
        const auto bytes = null::read_back(back_);
        std::uint32_t t;
        std::memcpy(&t, &bytes[(static_cast<std::size_t>(y) * kSide + x) * 4], 4);
        return t;
    }
    // Compares channel by channel, because the difference of the whole values would mix channels:
    // 0x00FF and 0x0100 differ by one as numbers, yet their second channels differ by 1 and their
    // lowest by 255. The tolerance of 2 steps leaves room for rounding inside the renderer.
    static bool near(std::uint32_t a, std::uint32_t b, int tolerance = 2) {
        for (int shift = 0; shift < 32; shift += 8) {
            const int d = static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255);
            if (d > tolerance || d < -tolerance) return false;
        }
        return true;
    }

    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    IDirect3DSurface9* back_ = nullptr;
    // Textures a test has created, each holding one reference that TearDown releases. Tests that
    // build a texture by hand add it here instead of releasing it themselves.
    std::vector<IDirect3DTexture9*> textures_;
    std::vector<IDirect3DCubeTexture9*> cubes_;
};

// Works through a table: each case binds its own inputs, draws the quad and compares one pixel
// with a colour computed on the CPU. The formulas clamp at the steps where the programs are
// expected to clamp, which changes the result whenever an intermediate value leaves 0 … 1.
TEST_F(BuiltinProgramsGlTest, PixelProgramsGiveTheirFormulasColours) {
    struct Case {
        const char* name;
        std::int32_t slot;
        std::function<void(BuiltinProgramsGlTest&)> setUp;
        std::uint32_t want;
    };
    const std::uint32_t texel = 0xC0CC8033u;  // a 0.75, r 0.8, g 0.5, b 0.2
    const float r = unit(texel, 16), g = unit(texel, 8), b = unit(texel, 0), a = unit(texel, 24);
    // Y = U = V = 0x80: grey, (Y + small) - 0.0625 scaled by 1.142875.
    const float y = 128.0f / 255.0f, uv = 2.0f * 128.0f / 255.0f - 1.0f;
    // Takes a channel's sum before the black offset and the scale are applied. For red, 0.50196 +
    // 0.7015 * 0.00392 = 0.50471; less 0.0625 and times 1.142875 that is 0.5054, or 129 of 255.
    // Sums below 0.0625 end at 0.
    const auto yuv = [](float v) { return sat(sat(sat(v) - 0.0625f) * 1.142875f); };
    // With the texel above this is 0.24 + 0.3012 + 0.02 = 0.5612.
    const float lit = sat(r * 0.3f + g * 0.6f + b * 0.1f);  // psLightning's g with c0 = (0.3, 0.6, 0.1)
    const Case cases[] = {
        {"blur of four equal inputs at 0.25", 2,
         [&](BuiltinProgramsGlTest& t) {
             // The index serves both as texture stage and as constant register, so each input has
             // its own weight. Four weights of 0.25 add up to 1 and must give the texel back
             // unchanged.
             for (DWORD s = 0; s < 4; ++s) {
                 t.texture(s, texel);
                 t.pixelConstant(s, 0.25f, 0.25f, 0.25f, 0.25f);
             }
         },
         texel},
        {"bloom", 1,
         [&](BuiltinProgramsGlTest& t) {
             t.texture(0, texel);
             // The three channels take different paths: red is 4 * 0.55 * 1 = 2.2 and clamps to 1,
             // green is 4 * 0.252 * 0.5 = 0.504, and blue falls below the 0.25 threshold and gives
             // 0. Alpha comes straight from c0.w.
             t.pixelConstant(0, 1.0f, 0.5f, 2.0f, 0.6f);
             t.pixelConstant(1, 0.25f, 0.25f, 0.25f, 0.0f);
         },
         argbOf(4 * sat(r - 0.25f) * 1.0f, 4 * sat(g - 0.25f) * 0.5f, 4 * sat(b - 0.25f) * 2.0f, 0.6f)},
        {"constant c7", 3, [](BuiltinProgramsGlTest& t) { t.pixelConstant(7, 0.2f, 0.4f, 0.6f, 0.8f); },
         argbOf(0.2f, 0.4f, 0.6f, 0.8f)},
        {"texture", 4, [&](BuiltinProgramsGlTest& t) { t.texture(0, texel); }, texel},
        {"half a bump map", 8, [&](BuiltinProgramsGlTest& t) { t.texture(0, texel); },
         argbOf(r / 2, g / 2, b / 2, a / 2)},
        {"YUV grey", 10,
         [](BuiltinProgramsGlTest& t) {
             // All three planes hold the same grey in every colour channel, so the result does not
             // depend on which channel the program takes from each plane.
             for (DWORD s = 0; s < 3; ++s) t.texture(s, 0xFF808080u);
         },
         argbOf(yuv(y + 0.7015f * uv), yuv(y - 0.172f * uv - 0.357f * uv), yuv(y + 0.885f * uv), 1.0f)},
        {"anaglyph of two white pictures", 25,
         [](BuiltinProgramsGlTest& t) {
             t.texture(0, 0xFFFFFFFFu);
             t.texture(1, 0xFFFFFFFFu);
         },
         0xFFFFFFFFu},
        {"colour correction", 20,
         [&](BuiltinProgramsGlTest& t) {
             t.texture(0, texel);
             // Red exceeds 0.7 by 0.1 and gains twice that, reaching 1.0; blue exceeds 0.1 by 0.1
             // and rises from 0.2 to 0.4. Green, at 0.502, lies below 0.7 and is expected
             // unchanged.
             t.pixelConstant(0, 0.7f, 0.7f, 0.1f, 0.5f);
         },
         argbOf(r + sat(2 * sat(r - 0.7f)), g, b + sat(2 * sat(b - 0.1f)), a)},
        {"render depth", 14, [&](BuiltinProgramsGlTest& t) { t.texture(0, texel); },
         argbOf(0.05f * r, 0.05f * r, 0.05f * r, 1.0f)},
        {"depth difference", 17,
         [&](BuiltinProgramsGlTest& t) {
             t.texture(0, texel);
             t.texture(1, 0xFF333333u);
             // The scaled difference is (0.8 - 0.2) * 2 + 0.1 = 1.3, so this case also checks that
             // the output clamps to white.
             t.pixelConstant(0, 2.0f, 0.1f, 0, 0);
         },
         argbOf((r - 0.2f) * 2 + 0.1f, (r - 0.2f) * 2 + 0.1f, (r - 0.2f) * 2 + 0.1f, 1.0f)},
        {"lightning where the mask is clear", 19,
         [&](BuiltinProgramsGlTest& t) {
             t.texture(0, texel);
             // The mask is white with alpha 0. The expected result is the plain texel, which shows
             // that alpha and not colour selects the effect.
             t.texture(1, 0x00FFFFFFu);
             t.pixelConstant(0, 0.3f, 0.6f, 0.1f, 0.0f);
             t.pixelConstant(1, 1, 1, 1, 1);
         },
         texel},
        {"lightning where the mask is full", 19,
         [&](BuiltinProgramsGlTest& t) {
             t.texture(0, texel);
             t.texture(1, 0xFFFFFFFFu);
             t.pixelConstant(0, 0.3f, 0.6f, 0.1f, 0.0f);
             t.pixelConstant(1, 0.5f, 0.25f, 1.0f, 1.0f);
             t.pixelConstant(2, 0, 0, -0.5f, 0.0f);
             // The factor 0.25 cancels the final multiplication by 4, so the wanted colour is lit
             // times c1: 0.281, 0.140 and 0.561.
             t.pixelConstant(3, 0.0f, 0.0f, 0.0f, 0.25f);
         },
         argbOf(sat(4 * (sat(lit * 0.5f) * 0.25f)), sat(4 * (sat(lit * 0.25f) * 0.25f)),
                sat(4 * (sat(lit * 1.0f) * 0.25f)), 1.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the stages so that a texture from the case before cannot stand in for one this
        // case failed to bind. Constants are not reset; each case has to set those its result
        // depends on.
        for (DWORD s = 0; s < 8; ++s) device_->SetTexture(s, nullptr);
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        c.setUp(*this);
        ASSERT_EQ(drawScreen(c.slot), D3D_OK);
        // One pixel is enough, since flat textures and constant registers give the same colour
        // over the whole quad.
        EXPECT_TRUE(near(pixel(3, 4), c.want)) << std::hex << pixel(3, 4) << " wanted " << c.want;
    }
}

TEST_F(BuiltinProgramsGlTest, RefractionReadsTheFrameCopyAtItsProjectedCoordinates) {
    // The frame copy: left column red, right column blue.
    IDirect3DTexture9* copy = nullptr;
    ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &copy, nullptr), D3D_OK);
    // Handed to the fixture before the lock, so it is still released if one of the assertions
    // below ends the test.
    textures_.push_back(copy);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(copy->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const std::uint32_t texel = x == 0 ? 0xFFFF0000u : 0xFF0000FFu;
            std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &texel, 4);
        }
    copy->UnlockRect(0);
    texture(0, 0xFF000000u);  // no displacement
    // Stage 1 samples with coordinate set 1, the one drawScreen fills with the case's value and w.
    // The displacement matrix is zeroed as well, so only the projected coordinates decide which
    // column is read.
    device_->SetTexture(1, copy);
    device_->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    for (DWORD state : {D3DTSS_BUMPENVMAT00, D3DTSS_BUMPENVMAT01, D3DTSS_BUMPENVMAT10, D3DTSS_BUMPENVMAT11})
        device_->SetTextureStageState(1, static_cast<D3DTEXTURESTAGESTATETYPE>(state), 0);
    // The coordinate is used for both u and v. The results, 0.75 and 0.25, are the texel centres
    // of a two-texel row, so filtering cannot mix red and blue and the comparison can be exact.
    // The case with w = 1 is the control without a real division.
    struct case_s {
        float coordinate, w;
        std::uint32_t want;
    };
    // (2.25, 2.25) over w = 3 is (0.75, 0.75): the right column; read
    // undivided it would wrap to 0.25, the left one.
    const case_s cases[] = {{2.25f, 3.0f, 0xFF0000FFu}, {0.75f, 1.0f, 0xFF0000FFu}, {0.5f, 2.0f, 0xFFFF0000u}};
    for (const case_s& c : cases) {
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        ASSERT_EQ(drawScreen(9, 0xFFFFFFFFu, c.coordinate, c.w), D3D_OK);
        EXPECT_EQ(pixel(3, 4), c.want) << c.coordinate << " / " << c.w;
    }
}

// The water pixel programs: a 2 x 2 cube whose faces (+X, -X, +Y, -Y, +Z,
// -Z) have distinct colours, bump maps of one texel, every coordinate set
// constant over the quad; the wanted colour follows each program's formula.
constexpr std::uint32_t kWaterFaces[6] = {0xFFC00000u, 0xFF00C0C0u, 0xFF2040E0u,
                                          0xFF604020u, 0xFF20C020u, 0xFFC0C000u};
// 0x80 expands to 0.0039 and not to 0, so this normal leans very slightly. That is harmless for
// the reflections here, because they only have to select a cube face.
constexpr std::uint32_t kFlatBump = 0xFF8080FFu;    // (0, 0, 1) after expansion
constexpr std::uint32_t kLeaningBump = 0xFFFF80FFu;  // (1, 0, 1)

struct WaterVec {
    float x, y, z;
};
WaterVec waterExpand(std::uint32_t argb) {
    return {2.0f * unit(argb, 16) - 1.0f, 2.0f * unit(argb, 8) - 1.0f, 2.0f * unit(argb, 0) - 1.0f};
}
float waterDot(WaterVec a, WaterVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// m reflects e: 2 (m.e) / (m.m) m - e.
WaterVec waterReflect(WaterVec m, WaterVec e) {
    // Dividing by m.m makes the length of m irrelevant, so the sum of two bump maps needs no
    // normalizing; m must not be the zero vector. For m = (0, 0, 1) and e = (0.8, 0, 0.6) the
    // factor is 1.2 and the result (-0.8, 0, 0.6).
    const float k = 2.0f * waterDot(m, e) / waterDot(m, m);
    return {k * m.x - e.x, k * m.y - e.y, k * m.z - e.z};
}
// Selects the face as a cube lookup does, by the component of largest magnitude and its sign.
// (-0.8, 0, 0.6) is led by x and negative, so it gives entry 1, the -X face. Ties go to x first,
// then y.
std::uint32_t waterFace(WaterVec r) {
    const float ax = std::fabs(r.x), ay = std::fabs(r.y), az = std::fabs(r.z);
    if (ax >= ay && ax >= az) return kWaterFaces[r.x > 0 ? 0 : 1];
    if (ay >= az) return kWaterFaces[r.y > 0 ? 2 : 3];
    return kWaterFaces[r.z > 0 ? 4 : 5];
}

// Adds a cube map and a six-set screen quad to the fixture. Expected colours come from
// waterReflect and waterFace, which choose the same kWaterFaces entry that the program should
// sample.
class BuiltinWaterProgramsGlTest : public BuiltinProgramsGlTest {
public:
    void cube(DWORD stage) {
        IDirect3DCubeTexture9* t = nullptr;
        ASSERT_EQ(device_->CreateCubeTexture(2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        // The face number is used as the Direct3D face constant and as the index into kWaterFaces,
        // so the table must keep the order +X, -X, +Y, -Y, +Z, -Z that waterFace assumes.
        for (int face = 0; face < 6; ++face) {
            D3DLOCKED_RECT locked{};
            ASSERT_EQ(t->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0), D3D_OK);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x)
                    std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &kWaterFaces[face], 4);
            t->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
        }
        device_->SetTexture(stage, t);
        cubes_.push_back(t);
    }
    // The screen quad with coordinate sets T0 … T5 equal at every corner,
    // diffuse d0 and specular d1, through the pixel program of `slot`;
    // answers the pixel in the middle.
    std::uint32_t drawWater(std::int32_t slot, const float (&t)[6][4], DWORD d0 = 0xFFFFFFFFu, DWORD d1 = 0) {
        struct Vertex {
            float x, y, z, rhw;
            DWORD d0, d1;
            float t[6][4];
        };
        IDirect3DPixelShader9* shader = nullptr;
        EXPECT_EQ(device_->CreatePixelShader(BuiltinPixelTokens(slot), &shader), D3D_OK);
        if (shader == nullptr) return 0;
        std::vector<D3DVERTEXELEMENT9> elements = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                                   {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                                   {0, 20, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 1}};
        // The sets follow 16 bytes of position and two 4-byte colours, so set i starts at 24 + 16
        // i and set 5 at 104. The offsets must follow the local Vertex layout.
        for (BYTE i = 0; i < 6; ++i)
            elements.push_back({0, static_cast<WORD>(24 + 16 * i), D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, i});
        elements.push_back(D3DDECL_END());
        IDirect3DVertexDeclaration9* declaration = nullptr;
        EXPECT_EQ(device_->CreateVertexDeclaration(elements.data(), &declaration), D3D_OK);
        for (DWORD stage = 0; stage < 8; ++stage) device_->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
        const float side = static_cast<float>(kSide) - 0.5f;
        const float corners[4][2] = {{-0.5f, -0.5f}, {side, -0.5f}, {-0.5f, side}, {side, side}};
        std::vector<Vertex> v(4);
        for (int i = 0; i < 4; ++i) {
            v[i] = Vertex{corners[i][0], corners[i][1], 0.5f, 1.0f, d0, d1, {}};
            // Each corner gets the same sets, so interpolation changes nothing and the pixel is
            // the program evaluated at exactly these values.
            std::memcpy(v[i].t, t, sizeof v[i].t);
        }
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        EXPECT_EQ(drawVertices(v, declaration, shader, nullptr), D3D_OK);
        declaration->Release();
        shader->Release();
        return pixel(3, 4);
    }
};

// Compares programs 6 and 7 with a reflection computed on the CPU. The eye vectors are chosen so
// that the reflected vector has one clearly largest component, which keeps small errors of the
// expanded normals from changing the face.
TEST_F(BuiltinWaterProgramsGlTest, BumpedReflectionsReadTheCubeOnTheirStages) {
    // Identity rows; psWater finds the eye vector in their fourth values,
    // psWaterBump2 in T5 and its second normal at T4 on stage 1.
    struct Case {
        const char* name;
        std::int32_t slot;
        std::uint32_t bump2;
        WaterVec eye;
    };
    const Case cases[] = {
        {"one map, eye leaning to +x: the -X face", 6, 0, {0.8f, 0.0f, 0.6f}},
        {"one map, eye leaning to -y: the +Y face", 6, 0, {0.0f, -0.9f, 0.3f}},
        {"two flat maps: the -X face", 7, kFlatBump, {0.8f, 0.0f, 0.6f}},
        {"a leaning second map turns the reflection to +Z", 7, kLeaningBump, {0.8f, 0.0f, 0.6f}},
    };
    const DWORD d0 = 0xC0808080u, d1 = 0xFF102030u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two programs expect the cube on different stages, so bindings from the previous case
        // have to go first.
        for (DWORD stage = 0; stage < 8; ++stage) device_->SetTexture(stage, nullptr);
        texture(0, kFlatBump);
        WaterVec n = waterExpand(kFlatBump);
        if (c.slot == 7) {
            texture(1, c.bump2);
            cube(2);
            const WaterVec n2 = waterExpand(c.bump2);
            // x and y of both maps are added and scaled by 0.25, while z comes from the first map
            // alone. With the leaning map this is about (0.25, 0, 1), which turns the reflection
            // to (-0.42, 0, 0.91) and so to the +Z face.
            n = {(n.x + n2.x) * 0.25f, (n.y + n2.y) * 0.25f, n.z};
        } else {
            cube(3);
        }
        // The eye is supplied both in the fourth values of the rows and in the last set, so one
        // table serves both programs.
        float t[6][4] = {{0.5f, 0.5f, 0.0f, 1.0f}, {1, 0, 0, c.eye.x}, {0, 1, 0, c.eye.y}, {0, 0, 1, c.eye.z},
                         {0.5f, 0.5f, 0.0f, 1.0f}, {c.eye.x, c.eye.y, c.eye.z, 1.0f}};
        const std::uint32_t face = waterFace(waterReflect(n, c.eye));
        // The reflection is multiplied by the diffuse colour and the specular colour is added. For
        // the -X face this gives red 0x10, green 192 * 128 / 255 + 32 = 128 and blue 144; alpha is
        // the diffuse alpha, 0xC0.
        const auto channel = [&](int shift) { return unit(face, shift) * unit(d0, shift) + unit(d1, shift); };
        const std::uint32_t want = argbOf(channel(16), channel(8), channel(0), unit(d0, 24));
        const std::uint32_t got = drawWater(c.slot, t, d0, d1);
        EXPECT_TRUE(near(got, want)) << std::hex << got << " wanted " << want;
    }
    // The two cases of psWaterBump2 meet different faces.
    EXPECT_NE(waterFace(waterReflect({0.0f, 0.0f, 1.0f}, {0.8f, 0.0f, 0.6f})),
              waterFace(waterReflect({0.25f, 0.0f, 1.0f}, {0.8f, 0.0f, 0.6f})));
}

// Each case changes one influence on the water colour and states the factors it should produce;
// the test combines them into the expected colour. Keeping kD, kF and fog as written numbers keeps
// the check independent of the program's own arithmetic.
TEST_F(BuiltinWaterProgramsGlTest, OpenWaterOverHeightsTakesDepthFresnelAndFog) {
    // The water point (0, 5, 0) seen from above at (0, 15, 0); the pass binds the
    // normal map on stages 0 … 2 and the cube on stage 3. Level 5, depth
    // alpha 0.5, Fresnel alpha 1, depth scale 0.25; illumination
    // (0.8, 0.9, 1), tint (0.1, 0.05, 0).
    struct Case {
        const char* name;
        std::int32_t slot;
        float ground, bias, fogVector[4], farFog[4];
        float kD, kF, fog;  // what the case gives
    };
    // The eye is 15 - 5 = 10 above the water, so the distance terms match squared distance: 1 -
    // 0.005 * 100 = 0.5 and 1 - 0.008 * 100 = 0.2. The height term of 0.6 matches 1 - 0.1 * (7 -
    // 5)²; with 5 in place of 7 it is 1, which leaves the distance term smaller.
    const Case cases[] = {
        {"deep water, no fog", 12, -20.0f, -0.25f, {0, 1, 0, 0}, {0, 0, 0, 0}, 1.0f, 1.0f, 1.0f},
        {"shallow water: the alphas move the depth", 12, 4.5f, -0.25f, {0, 1, 0, 0}, {0, 0, 0, 0}, 0.25f, 0.375f, 1.0f},
        {"ground above the water: tint only, clear", 12, 10.0f, 0.0f, {0, 1, 0, 0}, {0, 0, 0, 0}, 0.0f, 0.0f, 1.0f},
        {"distance fog halves the alpha", 12, -20.0f, 0.5f, {-0.005f, 1, 0, 0}, {-0.008f, 1, 0, 1}, 1.0f, 1.0f, 0.5f},
        {"fog type 4: the height term is the smaller", 13, -20.0f, 0.0f, {-0.1f, 1, 0, 7}, {-0.001f, 1, 0, 1}, 1.0f,
         1.0f, 0.6f},
        {"fog type 4: the distance term is the smaller", 13, -20.0f, 0.0f, {-0.1f, 1, 0, 5}, {-0.008f, 1, 0, 1}, 1.0f,
         1.0f, 0.2f},
    };
    const WaterVec eye{0.8f, 0.0f, 0.6f};
    const float illumination[3] = {0.8f, 0.9f, 1.0f}, tint[3] = {0.1f, 0.05f, 0.0f};
    const float fresnelScale = 1.2f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (DWORD stage = 0; stage < 8; ++stage) device_->SetTexture(stage, nullptr);
        // The same flat map on all three stages keeps the combined normal pointing up, so the
        // reflection always meets the -X face and only the case's factors vary.
        for (DWORD stage = 0; stage < 3; ++stage) texture(stage, kFlatBump);
        cube(3);
        pixelConstant(2, c.fogVector[0], c.fogVector[1], c.fogVector[2], c.fogVector[3]);
        pixelConstant(3, c.farFog[0], c.farFog[1], c.farFog[2], c.farFog[3]);
        pixelConstant(4, 0.0f, 15.0f, 0.0f, 0.0f);
        pixelConstant(5, tint[0], tint[1], tint[2], 0.0f);
        pixelConstant(6, illumination[0], illumination[1], illumination[2], 0.0f);
        pixelConstant(7, c.bias, fresnelScale, 0.0f, 0.0f);
        // The depth factors follow from these values: for ground 4.5, (5.5 - 4.5) * 0.25 = 0.25
        // and (6 - 4.5) * 0.25 = 0.375. Ground at -20 gives more than 1 and clamps to 1; ground at
        // 10 is negative and clamps to 0.
        pixelConstant(8, 5.5f, 6.0f, 5.0f, 0.25f);
        // The view runs straight down onto the normal map's (0, 0, 1), the
        // rows' up axis (third): F = 1 - bias.
        float t[6][4] = {{0.5f, 0.5f, 0.0f, 1.0f}, {1, 0, 0, eye.x}, {0, 1, 0, eye.y},
                         {0, 0, 1, eye.z},         {0.0f, -15.0f, 0.0f, c.ground}, {0.0f, -5.0f, 0.0f, 1.0f}};
        // A negative bias takes F above 1: -0.25 gives 1.25, which goes into the colour unclamped.
        const float F = 1.0f - c.bias;
        const std::uint32_t face = waterFace(waterReflect(waterExpand(kFlatBump), eye));
        // Only the final sum is clamped. In the deep case green is 0.753 * 1.25 * 0.9 + 0.05 =
        // 0.897. With kF at 0 the tint alone is left.
        const auto channel = [&](int shift, int i) {
            return sat(unit(face, shift) * c.kF * F * illumination[i] + tint[i]);
        };
        // Alpha in the deep case is (0.5 + 0.5 * 1.25) * 1.2 * 0.5 = 0.675, or 172 of 255. A kD of
        // 0 makes it fully clear whatever the other factors are.
        const std::uint32_t want = argbOf(channel(16, 0), channel(8, 1), channel(0, 2),
                                          (0.5f + 0.5f * F) * c.kD * fresnelScale * 0.5f * c.fog);
        const std::uint32_t got = drawWater(c.slot, t);
        EXPECT_TRUE(near(got, want)) << std::hex << got << " wanted " << want;
    }
}

TEST_F(BuiltinProgramsGlTest, SectorMaskClearsAlphaInsideTheRingBehindTheSector) {
    // Centre (0.5, 0.5), direction (cos, sin) = (1, 0), distance 0, radius² 0:
    // the first test holds everywhere; the second (dx·0 − dy·1 ≥ 0) holds
    // where dy ≤ 0, i.e. below the centre (v > 0.5).
    texture(0, 0xFF4080C0u);
    pixelConstant(0, 1.0f, 0.0f, 0.0f, 0.0f);
    pixelConstant(1, 0.5f, 0.5f, 1.0f, 0.0f);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    ASSERT_EQ(drawScreen(24), D3D_OK);
    // Row 1 has v = 1.5 / 8 = 0.19 and row 6 has v = 6.5 / 8 = 0.81, so both samples lie well away
    // from the dividing line at 0.5.
    EXPECT_EQ(pixel(3, 1) >> 24, 0u) << "above the centre";
    EXPECT_EQ(pixel(3, 6) >> 24, 255u) << "below the centre";
    EXPECT_EQ(pixel(3, 6) & 0xFFFFFF, 0x4080C0u);
}

// Checks where a vertex program puts geometry by testing which columns of one row are painted,
// first with the matrix alone and then with a clip plane added.
TEST_F(BuiltinProgramsGlTest, VertexProgramsPlaceDeclaredVertices) {
    // vsPositionTexture (slot 24): clip = c0 x + c1 y + c2 z + c3 (w = 1), the
    // matrix held as columns; a quad over clip x 0 … 1 (right half) with
    // psTexture reading stage 0 at the passed coordinates.
    struct V {
        float x, y, z;
        float u, v;
    };
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device_->CreateVertexShader(BuiltinVertexTokens(24), &vs), D3D_OK);
    ASSERT_EQ(device_->CreatePixelShader(BuiltinPixelTokens(4), &ps), D3D_OK);
    // Columns: x' = 0.5 x + 0.5 (so x 0 … 1 lands on 0.5 … 1), y' = y, z' = 0.5.
    vertexConstant(0, 0.5f, 0.0f, 0.0f, 0.0f);
    vertexConstant(1, 0.0f, 1.0f, 0.0f, 0.0f);
    vertexConstant(2, 0.0f, 0.0f, 0.0f, 0.0f);
    vertexConstant(3, 0.5f, 0.0f, 0.5f, 1.0f);
    texture(0, 0xFF20A040u);
    const std::vector<V> quad = {{-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {-1, -1, 0, 0, 1}, {1, -1, 0, 1, 1}};
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    ASSERT_EQ(drawVertices(quad, declaration, ps, vs), D3D_OK);
    // Pixel x lies on clip x / 4 - 1. Column 4 is therefore exactly on the quad's left edge at 0,
    // and a left edge counts as inside.
    for (UINT x = 0; x < kSide; ++x)
        EXPECT_EQ(pixel(x, 3) & 0xFFFFFF, x >= 4 ? 0x20A040u : 0u) << "column " << x;
    // The same program with a user clip plane in clip space: x' ≥ 0.75 only.
    const float plane[4] = {1.0f, 0.0f, 0.0f, -0.75f};
    // A point is kept where its product with the plane is not negative. Column 7 lies on 7 / 4 - 1
    // = 0.75 and gives exactly 0, so it is the one column left.
    ASSERT_EQ(device_->SetClipPlane(0, plane), D3D_OK);
    device_->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    ASSERT_EQ(drawVertices(quad, declaration, ps, vs), D3D_OK);
    for (UINT x = 0; x < kSide; ++x)
        EXPECT_EQ(pixel(x, 3) & 0xFFFFFF, x >= 7 ? 0x20A040u : 0u) << "clipped column " << x;
    device_->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    vs->Release();
    ps->Release();
    declaration->Release();
}

TEST_F(BuiltinProgramsGlTest, ParticleProgramFadesColourByDistanceForTheTextureStages) {
    // vsParticles (slot 1) with the fixed texture stages (diffuse only):
    // f = clamp(|p|² × c9.x + c9.y, c9.z, c9.w), colour × f × c10.
    struct V {
        float x, y, z;
        DWORD colour;
        float u, v;
    };
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    IDirect3DVertexShader9* vs = nullptr;
    ASSERT_EQ(device_->CreateVertexShader(BuiltinVertexTokens(1), &vs), D3D_OK);
    // Fills c0 … c3 and c4 … c7 with the same identity matrix. Identity reads the same by rows and
    // by columns, so this setup does not depend on how the program stores its matrices.
    for (UINT r = 0; r < 8; ++r) {
        const float row[4] = {r % 4 == 0 ? 1.0f : 0.0f, r % 4 == 1 ? 1.0f : 0.0f, r % 4 == 2 ? 1.0f : 0.0f,
                              r % 4 == 3 ? 1.0f : 0.0f};
        device_->SetVertexShaderConstantF(r, row, 1);  // identity world-view and projection
    }
    // Every corner has |p|² = 1 + 1 + 0.25: f = 2.25 × 0.2 + 0.1 = 0.55,
    // inside [0.2, 0.9], the same at each vertex.
    vertexConstant(9, 0.2f, 0.1f, 0.2f, 0.9f);
    vertexConstant(10, 1.0f, 0.5f, 1.0f, 1.0f);
    // Stage 0 passes the interpolated vertex colour and alpha through, so the pixel shows the
    // vertex program's output directly and no texture is needed.
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    const DWORD colour = 0xFFC08040u;
    const std::vector<V> quad = {{-1, 1, 0.5f, colour, 0, 0}, {1, 1, 0.5f, colour, 1, 0},
                                 {-1, -1, 0.5f, colour, 0, 1}, {1, -1, 0.5f, colour, 1, 1}};
    ASSERT_EQ(drawFvf(quad, fvf, vs, D3DPT_TRIANGLESTRIP, 2), D3D_OK);
    vs->Release();
    // The wanted channels are 192 * 0.55 = 106, 128 * 0.55 * 0.5 = 35 and 64 * 0.55 = 35, with
    // alpha 140. The halved green shows that c10 is applied per channel, and alpha fades along
    // with the colour.
    EXPECT_TRUE(near(pixel(4, 4), argbOf(unit(colour, 16) * 0.55f, unit(colour, 8) * 0.55f * 0.5f,
                                         unit(colour, 0) * 0.55f, 0.55f)))
        << std::hex << pixel(4, 4);
}

TEST_F(BuiltinProgramsGlTest, PointSpriteProgramSizesPointsByDistance) {
    // vsPointSprites (slot 2): size = S × c8.x / |p|, p the position in view
    // space (c4 … c7 identity); the projection (c0 … c3) keeps x and y and
    // puts every point at depth 0.5.
    struct V {
        float x, y, z, size;
        DWORD colour;
    };
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_PSIZE | D3DFVF_DIFFUSE;
    IDirect3DVertexShader9* vs = nullptr;
    ASSERT_EQ(device_->CreateVertexShader(BuiltinVertexTokens(2), &vs), D3D_OK);
    // Here each register is one output row: c2 gives a depth of 0.5 and c3 a w of 1 for any point.
    // With w fixed there is no perspective division, so the size can change only through the
    // program's own formula.
    vertexConstant(0, 1, 0, 0, 0);
    vertexConstant(1, 0, 1, 0, 0);
    vertexConstant(2, 0, 0, 0, 0.5f);
    vertexConstant(3, 0, 0, 0, 1);
    for (UINT r = 4; r < 8; ++r) vertexConstant(r, r == 4 ? 1.0f : 0.0f, r == 5 ? 1.0f : 0.0f, r == 6 ? 1.0f : 0.0f,
                                                r == 7 ? 1.0f : 0.0f);
    vertexConstant(9, 0.0f, 1.0f, 0.0f, 1.0f);  // no fade
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    struct Case {
        float size, scale, distance;
        UINT pixels;
    };
    // The expected widths are 4 * 1 / 1 = 4, 4 * 1 / 2 = 2, 2 * 3 / 1 = 6 and 8 * 0.5 / 2 = 2, so
    // size, scale and distance each have an effect. The point has x = y = 0, which makes its
    // distance equal to its z.
    for (const Case& c : {Case{4, 1, 1, 4}, Case{4, 1, 2, 2}, Case{2, 3, 1, 6}, Case{8, 0.5f, 2, 2}}) {
        SCOPED_TRACE(c.pixels);
        vertexConstant(8, c.scale, 0, 0, 0);
        // At the middle of the 8 x 8 target (between pixels 3 and 4).
        const std::vector<V> point = {{0.0f, 0.0f, c.distance, c.size, 0xFF40C080u}};
        ASSERT_EQ(drawFvf(point, fvf, vs, D3DPT_POINTLIST, 1), D3D_OK);
        // Counts along row 3 and column 3, which cross even the two-pixel sprite. drawFvf clears
        // the target each time, so pixels of a larger earlier sprite are not counted.
        UINT across = 0, down = 0;
        for (UINT i = 0; i < kSide; ++i) {
            across += (pixel(i, 3) & 0xFFFFFF) == 0x40C080u;
            down += (pixel(3, i) & 0xFFFFFF) == 0x40C080u;
        }
        EXPECT_EQ(across, c.pixels);
        EXPECT_EQ(down, c.pixels);
    }
    vs->Release();
}

// The second coordinates cannot be read directly, so they are turned into alpha by the pixel
// program and compared at a grid of pixels.
TEST_F(BuiltinProgramsGlTest, ZoomBlurVertexProgramWritesItsSecondCoordinates) {
    // vsZoomBlur (slot 17): oT1 = (c0 - (0.5 P + 0.5)) x 0.25 + 0.5 for the
    // clip position P, read back through psZoomBlur, whose alpha with pixel
    // c0.w = 1/16 and c0.z = 0 is l = sat(4 |2 T1 - 1|²) (colour and
    // texture white).
    struct V {
        float x, y, z, w;
        DWORD colour;
        float u, v;
    };
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          {0, 20, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device_->CreateVertexShader(BuiltinVertexTokens(17), &vs), D3D_OK);
    ASSERT_EQ(device_->CreatePixelShader(BuiltinPixelTokens(11), &ps), D3D_OK);
    texture(0, 0xFFFFFFFFu);
    // Pixel and vertex constants are separate register files: this c0 scales the alpha, while the
    // vertex program's c0, set in the loop, holds the centre.
    pixelConstant(0, 0.0f, 0.0f, 0.0f, 1.0f / 16.0f);
    const std::vector<V> quad = {{-1, 1, 0.5f, 1, 0xFFFFFFFFu, 0, 0}, {1, 1, 0.5f, 1, 0xFFFFFFFFu, 1, 0},
                                 {-1, -1, 0.5f, 1, 0xFFFFFFFFu, 0, 1}, {1, -1, 0.5f, 1, 0xFFFFFFFFu, 1, 1}};
    struct Centre {
        float x, y, z;
    };
    // The quad has depth 0.5, which maps to 0.75, so the first two centres cancel the third
    // component. The last one, at 0.9, makes it 0.5375 and shows that depth counts too.
    for (const Centre& c : {Centre{0.5f, 0.5f, 0.75f}, Centre{0.75f, 0.25f, 0.75f}, Centre{0.5f, 0.5f, 0.9f}}) {
        SCOPED_TRACE(c.x + c.y * 10 + c.z * 100);
        vertexConstant(0, c.x, c.y, c.z, 1.0f);
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000u, 1.0f, 0);
        ASSERT_EQ(drawVertices(quad, declaration, ps, vs), D3D_OK);
        // Samples pixels 0, 3 and 6 in each direction, because the alpha varies over the quad and
        // one pixel would not show the slope.
        for (UINT y = 0; y < kSide; y += 3)
            for (UINT x = 0; x < kSide; x += 3) {
                // Direct3D's pixel centres: pixel 0's lies on clip x = -1.
                const float px = static_cast<float>(x) / 4.0f - 1.0f;
                const float py = 1.0f - static_cast<float>(y) / 4.0f;
                const float t[3] = {(c.x - (0.5f * px + 0.5f)) * 0.25f + 0.5f,
                                    (c.y - (0.5f * py + 0.5f)) * 0.25f + 0.5f,
                                    (c.z - (0.5f * 0.5f + 0.5f)) * 0.25f + 0.5f};
                float d = 0;
                for (float v : t) d += (2 * sat(v) - 1) * (2 * sat(v) - 1);
                // For the first centre at pixel (0, 0) the coordinates are 0.625, 0.375 and 0.5,
                // so d = 0.0625 + 0.0625 = 0.125. The inner clamp gives 0.5 and the alpha is 4 *
                // 0.5 * 4 / 16 = 0.5.
                const float alpha = sat(4 * sat(4 * d) * 4 / 16.0f);
                const int want = static_cast<int>(std::lround(alpha * 255));
                const int got = static_cast<int>(pixel(x, y) >> 24);
                EXPECT_NEAR(got, want, 2) << x << "," << y;
            }
    }
    vs->Release();
    ps->Release();
    declaration->Release();
}

// Creating a shader from such tokens succeeds; the refusal comes only when it is drawn with. Code
// that checks only the creation result would therefore miss it.
TEST_F(BuiltinProgramsGlTest, ProgramWithoutSourceIsRefused) {
    const std::vector<DWORD> tokens = MakeShaderTokens(0xFFFF0101u, 999, 0);
    IDirect3DPixelShader9* shader = nullptr;
    ASSERT_EQ(device_->CreatePixelShader(tokens.data(), &shader), D3D_OK);
    struct V {
        float x, y, z, rhw;
    };
    const std::vector<V> quad = {{0, 0, 0, 1}, {8, 0, 0, 1}, {0, 8, 0, 1}, {8, 8, 0, 1}};
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0}, D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    // The result is that of DrawPrimitive, passed on by drawVertices, which has already unbound
    // the shader when it returns.
    EXPECT_EQ(drawVertices(quad, declaration, shader, nullptr), D3DERR_INVALIDCALL);
    declaration->Release();
    shader->Release();
}

}  // namespace builtin_programs_gl_test

namespace builtin_programs_gl_test {

// Checks only that the renderer accepts each program, not its colours, so no textures or matching
// constants are set up. Slots without a name hold no program and are skipped.
TEST_F(BuiltinProgramsGlTest, EveryBuiltInProgramCompilesAndDraws) {
    // Each pixel program over the screen quad; each vertex program with the
    // constant-colour pixel program over a vertex of every input it reads.
    for (std::int32_t slot = 0; slot < kBuiltinShaderSlots; ++slot) {
        if (!BuiltinPixelProgram(slot).name) continue;
        SCOPED_TRACE(std::string("pixel slot ") + std::to_string(slot) + " " + BuiltinPixelProgram(slot).name);
        EXPECT_EQ(drawScreen(slot), D3D_OK);
    }
    // Offers position, normal, colour, point size and two coordinate sets in 64 bytes, so one
    // declaration serves all the vertex programs. The offsets in the elements below must follow
    // this layout.
    struct V {
        float x, y, z;
        float normal[3];
        DWORD colour;
        float size;
        float t0[4], t1[4];
    };
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                          {0, 24, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          {0, 28, D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_PSIZE, 0},
                                          {0, 32, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          {0, 48, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 1},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    IDirect3DPixelShader9* ps = nullptr;
    // Slot 3 outputs constant c7 and needs nothing from the vertex stage, so it can be paired with
    // vertex programs whatever outputs they write.
    ASSERT_EQ(device_->CreatePixelShader(BuiltinPixelTokens(3), &ps), D3D_OK);
    const std::vector<V> triangle = {{0, 0, 0.5f, {0, 1, 0}, 0xFFFFFFFFu, 1, {0, 0, 0, 1}, {0, 1, 0, 1}},
                                     {1, 0, 0.5f, {0, 1, 0}, 0xFFFFFFFFu, 1, {1, 0, 0, 1}, {0, 1, 0, 1}},
                                     {0, 1, 0.5f, {0, 1, 0}, 0xFFFFFFFFu, 1, {0, 1, 0, 1}, {0, 1, 0, 1}}};
    for (std::int32_t slot = 0; slot < kBuiltinShaderSlots; ++slot) {
        if (!BuiltinVertexProgram(slot).name) continue;
        SCOPED_TRACE(std::string("vertex slot ") + std::to_string(slot) + " " + BuiltinVertexProgram(slot).name);
        IDirect3DVertexShader9* vs = nullptr;
        ASSERT_EQ(device_->CreateVertexShader(BuiltinVertexTokens(slot), &vs), D3D_OK);
        EXPECT_EQ(drawVertices(triangle, declaration, ps, vs, D3DPT_TRIANGLELIST, 1), D3D_OK);
        // drawVertices has already unbound the program, so each one can be released before the
        // next slot is tried.
        vs->Release();
    }
    ps->Release();
    declaration->Release();
}

}  // namespace builtin_programs_gl_test

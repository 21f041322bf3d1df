// Bitmap text and the screen copy drawn by the OpenGL renderer (Mesa's
// llvmpipe without a window system) on a 256 x 256 view, checked against
// invariants computed here: a font made for exactly the view (DejaVu Sans
// through fontmake) is drawn unfiltered, so every glyph cell on screen
// holds its page's texels; a variant made for another size is filtered and
// leaves no ink more than a pixel outside its measured box; the texture
// buffer is copied onto the back buffer texel for texel.
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/font.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/render/screen_post.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tools/fontmake/fontmake_tool.h"

#include "platform/d3d9_gl/gl_device.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace platform;
namespace null = platform::d3d9null;

namespace font_picture_gl_test {

constexpr int kSide = 256;
const char* const kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class PictureGlTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        namespace d3d9gl = platform::d3d9gl;
        ULM_INSTALL_GL_OR_SKIP();
        RenderTest::SetUp();
        std::string pattern = testing::TempDir() + "font_picture_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        InputFeed::instance().setClientSize(kSide, kSide);
        SetWindowPos(window, nullptr, 0, 0, kSide, kSide, SWP_NOMOVE | SWP_NOZORDER);
    }
    void TearDown() override {
        if (!platform::d3d9gl::Installed()) return;
        if (fonts_) ModuleFont_c::Instance()->Shutdown();
        if (back_) back_->Release();
        if (started_) {
            ScreenReleaseBuffers();
            ScreenCreateBuffers(0);
            ScreenReleaseBuffers();
            DrawReleaseBuffers();
        }
        RenderTest::TearDown();
        if (files_) ModuleFile_c::Instance()->Shutdown();
        std::filesystem::remove_all(root_);
        platform::d3d9gl::Uninstall();
    }
    void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(std::filesystem::path(root_) / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void Start() {
        FileSetDataRoot(root_.c_str());
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
        files_ = true;
        ASSERT_TRUE(start(kSide, kSide, true));
        started_ = true;
        ASSERT_EQ(RenderGetVideoMode()->viewWidth, kSide);
        ASSERT_EQ(RenderGetVideoMode()->viewHeight, kSide);
        ASSERT_EQ(g_pD3DDevice->GetRenderTarget(0, &back_), D3D_OK);
        D3DSURFACE_DESC desc{};
        back_->GetDesc(&desc);
        ASSERT_EQ(desc.Width, static_cast<UINT>(kSide));
        DrawCreateBuffers();
        ScreenInit();
        ASSERT_TRUE(ModuleFont_c::Instance()->Initialize());
        fonts_ = true;
    }
    std::vector<std::uint32_t> readBack() const {
        const auto bytes = null::read_back(back_);
        std::vector<std::uint32_t> out(static_cast<std::size_t>(kSide) * kSide);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }
    static std::uint32_t at(const std::vector<std::uint32_t>& p, int x, int y) {
        return p[static_cast<std::size_t>(y) * kSide + static_cast<std::size_t>(x)] & 0x00FFFFFFu;
    }

    std::string root_;
    bool files_ = false, fonts_ = false, started_ = false;
    IDirect3DSurface9* back_ = nullptr;
};

// Opens a scene on the current target for immediate drawing in pixels
// (D3D pixel centres on integers), diffuse colour only.
void beginPixelDraw() {
    DrawBeginScene();
    DrawResetStates();
    D3DXMATRIX pixels;
    D3DXMatrixIdentity(&pixels);
    pixels._11 = 2.0f / kSide;
    pixels._22 = -2.0f / kSide;
    pixels._41 = -1.0f;
    pixels._42 = 1.0f;
    DrawSetTransform(D3DTS_PROJECTION, &pixels);
    DrawSetCombiner(0);
    DrawSetCullMode(D3DCULL_NONE);
    DrawSetZFunc(D3DCMP_ALWAYS);
    DrawBegin(D3DPT_TRIANGLELIST);
}

// A square of the colour over pixels x0 .. x1 - 1, y0 .. y1 - 1.
void pixelSquare(int x0, int y0, int x1, int y1, std::uint32_t colour) {
    const float l = static_cast<float>(x0) - 0.5f, t = static_cast<float>(y0) - 0.5f;
    const float r = static_cast<float>(x1) - 0.5f, b = static_cast<float>(y1) - 0.5f;
    DrawEnsureRoom(6);
    DrawSetColor(colour);
    for (const auto& p : {std::pair{l, t}, {r, t}, {r, b}, {l, t}, {r, b}, {l, b}}) DrawVertex3f(p.first, p.second, 0.5f);
}

void endPixelDraw() {
    DrawEnd();
    DrawEndScene();
}

TEST_F(PictureGlTest, ExactVariantCellsHoldThePageTexels) {
    fontmake::Variant v;
    std::string error;
    ASSERT_TRUE(fontmake::render_variant(kFace, 13, kSide, kSide, v, error)) << error;
    Write("pic.fnt", fontmake::write_fnt({v}, 2));
    Write(fontmake::page_name("pic", v, 2), fontmake::write_dds(v.pageWidth, v.pageHeight, v.page));
    Start();
    RenderClear(D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    ASSERT_TRUE(FontDrawBegin("pic", true));
    EXPECT_TRUE(FontIsExactMatch());
    // Three pixels between glyphs, so no cell overlaps another.
    const char* text = "Glyph Ok!";
    FontDrawAt(0.1f, 0.2f, 0xFFFFFFFFu, text, 0, 3.0f / kSide, 0.0f);
    std::vector<DrawVertex_t> batch(DrawGetBatch(), DrawGetBatch() + DrawGetCount());
    FontDrawEnd();
    const auto pixels = readBack();
    ASSERT_EQ(batch.size(), std::strlen(text) * 6);
    int inked = 0;
    for (std::size_t i = 0; i < std::strlen(text); ++i) {
        const fontmake::Glyph& g = v.glyphs[static_cast<unsigned char>(text[i])];
        const DrawVertex_t& corner = batch[i * 6];
        // Cell edges lie between pixel centres: the cell's first pixel is
        // the one after the edge.
        const int x0 = static_cast<int>(std::floor(corner.x * kSide)) + 1;
        const int y0 = static_cast<int>(std::floor(corner.y * kSide)) + 1;
        for (int r = 0; r < v.lineHeight; ++r)
            for (int c = 0; c < g.b; ++c) {
                const std::uint32_t alpha = v.page[static_cast<std::size_t>((g.y + r) * v.pageWidth + g.x + c)] >> 24;
                const std::uint32_t got = at(pixels, x0 + c, y0 + r);
                const int grey = static_cast<int>(got & 0xFF);
                ASSERT_LE(std::abs(grey - static_cast<int>(alpha)), 1)
                    << "'" << text[i] << "' texel " << c << "," << r << " pixel " << std::hex << got;
                inked += alpha > 0;
            }
    }
    EXPECT_GT(inked, 100);
}

TEST_F(PictureGlTest, FilteredVariantStaysInsideItsMeasuredBox) {
    fontmake::Variant v;
    std::string error;
    ASSERT_TRUE(fontmake::render_variant(kFace, 16, 300, 300, v, error)) << error;
    Write("soft.fnt", fontmake::write_fnt({v}, 2));
    Write(fontmake::page_name("soft", v, 2), fontmake::write_dds(v.pageWidth, v.pageHeight, v.page));
    Start();
    RenderClear(D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    ASSERT_TRUE(FontDrawBegin("soft", true));
    EXPECT_FALSE(FontIsExactMatch());
    const char* text = "Wrapped and\ncentred text, filtered";
    const std::uint32_t flags = JF_FONTBREAK | JF_CENTER | JF_VCENTER;
    float box[4] = {0.15f, 0.2f, 0.85f, 0.8f};
    FontDraw(box, 0xFFFFFFFFu, text, flags | JF_MEASURE, 0.0f, 0.0f);
    float rect[4] = {0.15f, 0.2f, 0.85f, 0.8f};
    FontDraw(rect, 0xFFFFFFFFu, text, flags, 0.0f, 0.0f);
    FontDrawEnd();
    const auto pixels = readBack();
    int inked = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            if (at(pixels, x, y) == 0) continue;
            ++inked;
            // Pixel centres at integers: the ink may reach one pixel past.
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            ASSERT_GE(fx, box[0] * kSide - 1.0f) << x << "," << y;
            ASSERT_LE(fx, box[2] * kSide + 1.0f) << x << "," << y;
            ASSERT_GE(fy, box[1] * kSide - 1.0f) << x << "," << y;
            ASSERT_LE(fy, box[3] * kSide + 1.0f) << x << "," << y;
        }
    EXPECT_GT(inked, 100);
}

TEST_F(PictureGlTest, TheTextureBufferIsCopiedTexelForTexel) {
    Start();
    ScreenCreateBuffers(SCREEN_GROUP_FRONT_COPY);
    ScreenBeginFrame();
    RenderTarget_c* texture = ScreenGetSurface(SCREEN_TEXTURE_BUFFER);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->width(), kSide);
    // A checkerboard of 8-pixel squares drawn into the texture buffer.
    const auto square = [](int x, int y) { return ((x / 8) + (y / 8)) % 2 ? 0xFF3060A0u : 0xFFC08010u; };
    RenderSetTargets(texture, RenderPeekBackDepthBuffer());
    beginPixelDraw();
    for (int y = 0; y < kSide; y += 8)
        for (int x = 0; x < kSide; x += 8) pixelSquare(x, y, x + 8, y + 8, square(x, y));
    endPixelDraw();
    // The back buffer gets something else first: the copy clears it.
    RenderSetTargets(RenderPeekBackBuffer(), RenderPeekBackDepthBuffer());
    RenderClear(D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
    ScreenPostProcess(0, nullptr, nullptr);
    const auto back = readBack();
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            ASSERT_EQ(at(back, x, y), square(x, y) & 0x00FFFFFFu) << x << "," << y;
}

TEST_F(PictureGlTest, RefractionShiftsTheCopyByTheBumpMatrixTimesTheDistortion) {
    Start();
    ScreenCreateBuffers(SCREEN_GROUP_DISTORTION);
    ScreenBeginFrame();
    RenderTarget_c* texture = ScreenGetSurface(SCREEN_TEXTURE_BUFFER);
    RenderTarget_c* distortion = ScreenGetSurface(SCREEN_DISTORTION);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(distortion, nullptr);
    const auto square = [](int x, int y) { return ((x / 8) + (y / 8)) % 2 ? 0xFF3060A0u : 0xFFC08010u; };
    RenderSetTargets(texture, RenderPeekBackDepthBuffer());
    beginPixelDraw();
    for (int y = 0; y < kSide; y += 8)
        for (int x = 0; x < kSide; x += 8) pixelSquare(x, y, x + 8, y + 8, square(x, y));
    endPixelDraw();
    // Red is du, green dv: (16/255, 0) times the matrix's 4.0 moves the
    // look-up 64.25 pixels to the right; zero distortion moves nothing.
    for (const int red : {0, 16}) {
        SCOPED_TRACE(red);
        RenderSetTargets(distortion, RenderPeekBackDepthBuffer());
        RenderClear(D3DCLEAR_TARGET, 0xFF000000u | (static_cast<std::uint32_t>(red) << 16), 1.0f, 0);
        RenderSetTargets(RenderPeekBackBuffer(), RenderPeekBackDepthBuffer());
        RenderClear(D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
        ScreenPostProcess(SCREEN_POST_REFRACTION, nullptr, nullptr);
        const auto back = readBack();
        const int shift = red == 0 ? 0 : 64;
        // Square centres, away from the filtered edges and the clamped end.
        for (int y = 4; y < kSide; y += 8)
            for (int x = 4; x + shift < kSide - 8; x += 8)
                ASSERT_EQ(at(back, x, y), square(x + shift, y) & 0x00FFFFFFu) << x << "," << y;
    }
}

TEST_F(PictureGlTest, TheAnaglyphOfTwoWhitePicturesIsWhite) {
    // The copy with a right eye reads both through sRGB and writes sRGB.
    Start();
    ScreenCreateBuffers(SCREEN_GROUP_FRONT_COPY);
    ScreenBeginFrame();
    RenderTarget_c* left = ScreenGetSurface(SCREEN_TEXTURE_BUFFER);
    RenderTarget_c* right = RenderCreateScreenTarget(1.0f, 1.0f, D3DFMT_A8R8G8B8, false);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    for (RenderTarget_c* eye : {left, right}) {
        RenderSetTargets(eye, RenderPeekBackDepthBuffer());
        RenderClear(D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
    }
    ScreenPostProcess(0, nullptr, right);
    const auto picture = readBack();
    for (int y = 0; y < kSide; y += 5)
        for (int x = 0; x < kSide; x += 5) ASSERT_EQ(at(picture, x, y), 0xFFFFFFu) << x << "," << y;
    RenderReleaseObject(right);
}

TEST_F(PictureGlTest, GlowAddsAHaloAndNeverDarkens) {
    Start();
    ScreenCreateBuffers(SCREEN_GROUP_GLOW);
    ScreenBeginFrame();
    RenderTarget_c* glow = ScreenGetSurface(SCREEN_GLOW);
    ASSERT_NE(glow, nullptr);
    ASSERT_EQ(glow->width(), kSide);
    const std::uint32_t base = 0x00204060u;
    // A black glow buffer leaves the target as it was.
    RenderSetTargets(glow, RenderPeekBackDepthBuffer());
    RenderClear(D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    RenderSetTargets(RenderPeekBackBuffer(), RenderPeekBackDepthBuffer());
    RenderClear(D3DCLEAR_TARGET, 0xFF000000u | base, 1.0f, 0);
    ScreenPostProcess(SCREEN_POST_GLOW, nullptr, nullptr);
    auto picture = readBack();
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) ASSERT_EQ(at(picture, x, y), base) << x << "," << y;

    // One white spot of 8 x 8 pixels at the middle.
    RenderSetTargets(glow, RenderPeekBackDepthBuffer());
    RenderClear(D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    beginPixelDraw();
    pixelSquare(124, 124, 132, 132, 0xFFFFFFFFu);
    endPixelDraw();
    RenderSetTargets(RenderPeekBackBuffer(), RenderPeekBackDepthBuffer());
    RenderClear(D3DCLEAR_TARGET, 0xFF000000u | base, 1.0f, 0);
    ScreenPostProcess(SCREEN_POST_GLOW, nullptr, nullptr);
    picture = readBack();
    const auto green = [&](int x, int y) { return static_cast<int>((at(picture, x, y) >> 8) & 0xFF); };
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const std::uint32_t p = at(picture, x, y);
            ASSERT_GE(p >> 16 & 0xFF, base >> 16 & 0xFF) << x << "," << y;
            ASSERT_GE(p >> 8 & 0xFF, base >> 8 & 0xFF) << x << "," << y;
            ASSERT_GE(p & 0xFF, base & 0xFF) << x << "," << y;
        }
    // The halo: the light added lies around the spot and beyond it, with
    // its brightest pixels on the spot; the same profile across as down,
    // falling off on both sides. (The halo's middle lies about four pixels
    // right of and below the spot's on llvmpipe: the glow quads sample 0.45
    // texel off centre at every level; the bound here is that measure.)
    const auto added = [&](int x, int y) { return green(x, y) - static_cast<int>(base >> 8 & 0xFF); };
    double sum = 0, sx = 0, sy = 0;
    int peak = 0, peakX = 0, peakY = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const int a = added(x, y);
            sum += a;
            sx += a * x;
            sy += a * y;
            if (a > peak) peak = a, peakX = x, peakY = y;
        }
    ASSERT_GT(sum, 64.0 * 255);
    EXPECT_NEAR(sx / sum, 127.5, 4.5);
    EXPECT_NEAR(sy / sum, 127.5, 4.5);
    EXPECT_NEAR(sx / sum, sy / sum, 0.1);
    EXPECT_GE(peakX, 124);
    EXPECT_LT(peakX, 132);
    EXPECT_GE(peakY, 124);
    EXPECT_LT(peakY, 132);
    EXPECT_GT(peak, 100);
    const int cx = static_cast<int>(std::lround(sx / sum)), cy = static_cast<int>(std::lround(sy / sum));
    EXPECT_GT(added(cx + 6, cy), 0);
    EXPECT_GT(added(cx - 6, cy), 0);
    EXPECT_GT(added(cx, cy + 6), 0);
    EXPECT_GT(added(cx, cy - 6), 0);
    for (int d = 0; d < 24; ++d) {
        SCOPED_TRACE(d);
        EXPECT_NEAR(added(cx + d, cy), added(cx, cy + d), 3);
        EXPECT_NEAR(added(cx - d, cy), added(cx, cy - d), 3);
        EXPECT_LE(added(cx + d + 1, cy), added(cx + d, cy) + 1);
        EXPECT_LE(added(cx - d - 1, cy), added(cx - d, cy) + 1);
    }
    EXPECT_EQ(added(cx + 40, cy), 0);
    EXPECT_EQ(added(cx - 40, cy), 0);
}

}  // namespace font_picture_gl_test

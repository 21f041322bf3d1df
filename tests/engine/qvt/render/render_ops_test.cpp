// Render-state, filter, target and screenshot operations and the mesh
// instances' allocations, on the null device.
#include "engine/qvt/geom/records.h"
#include "engine/qvt/kernel/memory/pool.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/state_cache.h"
#include "engine/zv/memory.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cfloat>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using namespace platform;
namespace null = platform::d3d9null;
namespace fs = std::filesystem;

namespace {

using render_test::RenderTest;

// Picks the sampler calls out of the null device's log in the order they were made. rfind with
// position 0 matches only at the start of a line, so it is a prefix test, and comparing the result
// checks order and count as well as values.
std::vector<std::string> samplerCalls() {
    std::vector<std::string> out;
    for (const auto& l : null::call_log())
        if (l.rfind("SetSamplerState", 0) == 0) out.push_back(l);
    return out;
}

TEST_F(RenderTest, SourceBlendWithoutTheFactorBecomesOne) {
    D3DCAPS9 caps = null::default_caps();
    caps.SrcBlendCaps &= ~D3DPBLENDCAPS_BOTHINVSRCALPHA;
    null::set_caps(caps);
    ASSERT_TRUE(start(640, 480, true));
    // Startup sets render states of its own, so the log is emptied first. The comparison then
    // demands exactly one call: state 19 is D3DRS_SRCBLEND and 0x2 is D3DBLEND_ONE.
    null::call_log().clear();
    EXPECT_TRUE(RenderSetRenderState(D3DRS_SRCBLEND, D3DBLEND_BOTHINVSRCALPHA));
    EXPECT_EQ(null::call_log(), std::vector<std::string>{"SetRenderState(19, 0x2)"});
}

TEST_F(RenderTest, FilterQualities) {
    ASSERT_TRUE(start(640, 480, true));
    struct Case {
        std::int32_t quality;
        std::vector<std::string> calls;
    };
    // Sampler states 5, 6, 7 and 10 are Direct3D's magnification, minification and mip filters and
    // the maximum anisotropy; the filter values are 0 none, 1 point, 2 linear and 3 anisotropic.
    // Quality 5 thus minifies anisotropically with a limit of 16, and only it sets state 10.
    // Qualities 7 and -1 both end at point filtering without mip levels.
    const Case cases[] = {
        {7, {"SetSamplerState(1, 5, 0x1)", "SetSamplerState(1, 6, 0x1)", "SetSamplerState(1, 7, 0x0)"}},
        {5, {"SetSamplerState(1, 5, 0x2)", "SetSamplerState(1, 6, 0x3)", "SetSamplerState(1, 7, 0x2)",
             "SetSamplerState(1, 10, 0x10)"}},
        {0, {"SetSamplerState(1, 5, 0x2)", "SetSamplerState(1, 6, 0x2)", "SetSamplerState(1, 7, 0x0)"}},
        {-1, {"SetSamplerState(1, 5, 0x1)", "SetSamplerState(1, 6, 0x1)", "SetSamplerState(1, 7, 0x0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        // The state cache is reset so that a value equal to the previous case's still reaches the
        // device: quality 0 sets state 5 to 0x2, just as quality 5 did before it.
        GfxDeviceResetCache();
        null::call_log().clear();
        RenderSetTextureFilter(1, c.quality);
        EXPECT_EQ(samplerCalls(), c.calls);
    }
    GfxDeviceResetCache();
    null::call_log().clear();
    // Unlike qualities 7 and -1, this also sets the mip filter to point, so mip levels stay in
    // use.
    RenderSetPointFilter(2);
    EXPECT_EQ(samplerCalls(), (std::vector<std::string>{"SetSamplerState(2, 5, 0x1)", "SetSamplerState(2, 6, 0x1)",
                                                        "SetSamplerState(2, 7, 0x1)"}));
}

TEST_F(RenderTest, TargetsViewportAndScissor) {
    ASSERT_TRUE(start(640, 480, true));
    RenderTarget_c* target = RenderCreateTarget(64, 32, D3DFMT_A8R8G8B8, false, false);
    // Binding a texture target makes it hold its level-0 surface in m_pTexSurface until another
    // colour target takes its place.
    RenderSetTargets(target, nullptr);
    EXPECT_EQ(RenderGetColorTarget(), target);
    EXPECT_NE(target->m_pTexSurface, nullptr);
    // A null viewport means the whole of the current colour target, here 64 x 32 and not the 640 x
    // 480 back buffer.
    RenderSetViewport(nullptr);
    D3DVIEWPORT9 vp{};
    g_pD3DDevice->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 64u);
    EXPECT_EQ(vp.Height, 32u);
    EXPECT_EQ(vp.MaxZ, 1.0f);

    // A null colour goes to the device as null; the remembered target stays.
    null::call_log().clear();
    RenderSetTargets(nullptr, RenderPeekBackDepthBuffer());
    EXPECT_EQ(null::count_calls("SetRenderTarget(0, null)"), 1);
    EXPECT_EQ(RenderGetColorTarget(), target);

    // Another target: the previous one gives its level-0 surface back.
    RenderSetTargets(RenderPeekBackBuffer(), RenderPeekBackDepthBuffer());
    EXPECT_EQ(target->m_pTexSurface, nullptr);
    // The target is released only after the back buffer has replaced it, when it no longer holds
    // its surface.
    RenderReleaseObject(target);

    null::call_log().clear();
    const RECT r{1, 2, 30, 40};
    // Setting a rectangle sends the rectangle first and then switches the scissor test on (state
    // 174). Null only switches the test off and sends no rectangle.
    RenderSetScissor(&r);
    RenderSetScissor(nullptr);
    EXPECT_EQ(null::call_log(), (std::vector<std::string>{"SetScissorRect(1, 2, 30, 40)", "SetRenderState(174, 0x1)",
                                                          "SetRenderState(174, 0x0)"}));
}

TEST_F(RenderTest, MeshInstanceAllocations) {
    // With no pool the array comes from the aligned heap, so it must go back through
    // zv::freeAligned. Each entry starts at 255, and a count of zero yields null instead of an
    // empty block.
    std::uint16_t* entries = MeshAllocIndexArray(nullptr, 5);
    ASSERT_NE(entries, nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(entries[i], 255);
    zv::freeAligned(entries);
    EXPECT_EQ(MeshAllocIndexArray(nullptr, 0), nullptr);

    SizedPool_c pool("mesh instances");
    // The one size class has blocks of 64 bytes, so SizeOf reports 64, the size of the block
    // handed out and not that of the two spheres asked for.
    ASSERT_TRUE(pool.AddClass(64, 4));
    BoundSphere_t* spheres = MeshAllocBoundSpheres(&pool, 2);
    ASSERT_NE(spheres, nullptr);
    EXPECT_EQ(pool.SizeOf(spheres), 64u);
    for (int i = 0; i < 2; ++i) {
        // A new sphere sits at the origin with the largest finite radius, so before real bounds
        // are stored it encloses practically everything.
        EXPECT_EQ(spheres[i].radius, FLT_MAX);
        EXPECT_EQ(spheres[i].centre.x, 0.0f);
        EXPECT_EQ(spheres[i].centre.w, 0.0f);
    }
    pool.Free(spheres, false);
}

// Reads a 24-bit BMP by its documented offsets: width, height, image size,
// and the pixel rows (padded to four bytes), bottom row first.
struct BmpFile {
    // These three are the values the headers state, which the tests compare with the real length
    // of bytes.
    std::uint32_t fileSize = 0, offset = 0, imageSize = 0;
    std::int32_t width = 0, height = 0;
    std::uint16_t bits = 0;
    std::vector<std::uint8_t> bytes;
    // Stays false if the file is missing, too short, lacks the BM signature or has another info
    // header size. Check it before calling pixel, which does no range checks.
    bool ok = false;

    explicit BmpFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        // 54 bytes are the 14-byte file header and the 40-byte info header. With that many
        // present, each fixed offset read below is in range.
        if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return;
        fileSize = u32(2);
        offset = u32(10);
        width = static_cast<std::int32_t>(u32(18));
        height = static_cast<std::int32_t>(u32(22));
        bits = static_cast<std::uint16_t>(bytes[28] | (bytes[29] << 8));
        imageSize = u32(34);
        ok = u32(14) == 40;
    }
    // Little-endian read. The top byte is widened to unsigned before the shift, because 0x80 or
    // more shifted by 24 doesn't fit a signed int. The caller must make sure that at + 3 is inside
    // the file.
    std::uint32_t u32(std::size_t at) const {
        return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    }
    // Rounds the row up to a multiple of four: 1366 pixels take 4098 bytes, (4098 + 3) / 4 is
    // 1025, and the stride is 4100.
    std::size_t stride() const { return (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4; }
    // Blue, green, red of a pixel counted from the top.
    std::array<std::uint8_t, 3> pixel(std::int32_t x, std::int32_t y) const {
        // Rows are stored bottom first, so y = 0, the top row, is the last one in the file, at
        // height - 1.
        const std::size_t at = offset + static_cast<std::size_t>(height - 1 - y) * stride() + static_cast<std::size_t>(x) * 3;
        return {bytes[at], bytes[at + 1], bytes[at + 2]};
    }
};

class ScreenshotTest : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        // The process id keeps test processes running side by side out of each other's folder.
        folder = fs::temp_directory_path() / ("render_shots_" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override {
        RenderTest::TearDown();
        fs::remove_all(folder);
    }
    // Presents a frame cleared to the colour with the window's client area
    // where it stands on the desktop.
    void presentCleared(D3DCOLOR colour) {
        // The origin is read afresh on each call and handed over before Present, so the frame
        // lands where the window stands now. A test that moves the window must therefore move it
        // before calling this.
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        null::set_window_origin(origin.x, origin.y);
        RenderClear(D3DCLEAR_TARGET, colour, 1.0f, 0);
        // A failed ASSERT in a helper leaves only the helper; the calling test carries on.
        ASSERT_EQ(g_pD3DDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    }
    std::string path(const char* name) const { return (folder / name).string(); }
    fs::path folder;
};

TEST_F(ScreenshotTest, AWindowedFrameBecomesA24BitBitmap) {
    ASSERT_TRUE(start(1366, 100, true));
    presentCleared(0xFF3366CCu);
    ASSERT_TRUE(RenderSaveScreenshot(path("shot.bmp").c_str(), false));
    const BmpFile bmp(path("shot.bmp"));
    ASSERT_TRUE(bmp.ok);
    EXPECT_EQ(bmp.width, 1366);
    EXPECT_EQ(bmp.height, 100);
    EXPECT_EQ(bmp.bits, 24);
    // The header counts packed pixels, 1366 x 100 x 3 = 409800 bytes, while the rows in the file
    // are padded and take 4100 x 100 = 410000.
    EXPECT_EQ(bmp.imageSize, 1366u * 100u * 3u);
    EXPECT_EQ(bmp.offset, 54u);
    EXPECT_EQ(bmp.stride(), 4100u);  // 4098 bytes of pixels, padded
    ASSERT_EQ(bmp.bytes.size(), 54u + bmp.stride() * 100u);
    EXPECT_EQ(bmp.fileSize, bmp.imageSize + 54u);
    for (std::int32_t y = 0; y < bmp.height; ++y)
        for (std::int32_t x = 0; x < bmp.width; ++x)
            if (bmp.pixel(x, y) != std::array<std::uint8_t, 3>{0xCC, 0x66, 0x33}) {
                // Stops at the first wrong pixel, as a wholly wrong picture would otherwise report
                // 136,600 failures.
                ADD_FAILURE() << "pixel " << x << ", " << y;
                return;
            }
}

// Every texel of the rectangle lands as blue, green, red in its bottom-up
// row, whatever the width (groups of four and the texels after them) and
// left edge; the padding after a row is never written.
TEST(BottomUpDib, EveryTexelOfTheRectangleInItsRow) {
    // The pitch is 60 bytes, 8 more than the 52 of texels, so a copy that stepped by width times
    // four would drift from the second row on.
    constexpr LONG kSurfaceWidth = 13, kSurfaceHeight = 4, kPitch = kSurfaceWidth * 4 + 8;
    std::vector<std::uint8_t> surface(static_cast<std::size_t>(kPitch) * kSurfaceHeight);
    // 7 is odd, so the values repeat only after 256 bytes. The surface has 240, which makes each
    // byte unique, and a byte copied from the wrong place can't match by chance.
    for (std::size_t k = 0; k < surface.size(); ++k) surface[k] = static_cast<std::uint8_t>(k * 7 + 1);
    D3DLOCKED_RECT locked{};
    locked.Pitch = kPitch;
    locked.pBits = surface.data();
    // The widths are 1, 4, 5, 7, 9, 13, 8 and 1: fewer than four texels, whole groups of four, and
    // groups with one or three left over. The last rectangle is the surface's bottom right texel.
    const RECT rects[] = {{0, 0, 1, 1},  {0, 0, 4, 2},  {1, 1, 6, 3},  {3, 0, 10, 4},
                          {2, 2, 11, 4}, {0, 0, 13, 4}, {5, 1, 13, 2}, {12, 3, 13, 4}};
    for (const RECT& r : rects) {
        const LONG width = r.right - r.left, height = r.bottom - r.top;
        const std::size_t row = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
        // 0xEE marks bytes that must stay untouched: the padding of each row and the four spare
        // bytes after the last, of which the first is checked at the end.
        std::vector<std::uint8_t> out(row * static_cast<std::size_t>(height) + 4, 0xEE);
        RenderCopyToBottomUpDib(locked, r, out.data());
        for (LONG y = 0; y < height; ++y)
            for (std::size_t b = 0; b < row; ++b) {
                const std::uint8_t got = out[static_cast<std::size_t>(y) * row + b];
                if (b >= static_cast<std::size_t>(width) * 3) {
                    EXPECT_EQ(got, 0xEE) << "padding of row " << y << " in " << r.left << "," << r.top << "," << r.right;
                    continue;
                }
                const std::size_t x = b / 3, channel = b % 3;
                // Output row y comes from surface row bottom - 1 - y. For the rectangle 1,1 to
                // 6,3, row 0 and byte 4 mean texel 1, channel 1, so the source is 2 x 60 + (1 + 1)
                // x 4 + 1 = 129. The fourth byte of a texel is never expected in the output.
                const std::size_t at = static_cast<std::size_t>(r.bottom - 1 - y) * kPitch +
                                       (static_cast<std::size_t>(r.left) + x) * 4 + channel;
                EXPECT_EQ(got, surface[at]) << "row " << y << " byte " << b << " in " << r.left << "," << r.top << ","
                                            << r.right << "," << r.bottom;
            }
        EXPECT_EQ(out[row * static_cast<std::size_t>(height)], 0xEE) << "past the picture";
    }
}

TEST_F(ScreenshotTest, OnlyTheVisiblePartIsCaptured) {
    ASSERT_TRUE(start(640, 480, true));
    RECT frame{};
    GetWindowRect(window, &frame);
    // The window keeps its outer size and is pushed over the right and bottom edges of the 1920 x
    // 1080 display, which leaves only the part from its client origin to those edges.
    MoveWindow(window, 1700, 1000, frame.right - frame.left, frame.bottom - frame.top, TRUE);
    presentCleared(0xFF102030u);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    BITMAPINFOHEADER header{};
    std::uint8_t* pixels = nullptr;
    ASSERT_TRUE(RenderGrabFrontBuffer(&header, &pixels));
    EXPECT_EQ(header.biWidth, 1920 - origin.x);
    EXPECT_EQ(header.biHeight, 1080 - origin.y);
    // The pixels are in blue, green, red order, so 0x102030 begins with 0x30 and has 0x10 third.
    EXPECT_EQ(pixels[0], 0x30);
    EXPECT_EQ(pixels[2], 0x10);
    // The grab allocates the pixels with new[] and the caller owns them after a successful call.
    delete[] pixels;

    // Wholly off the display: nothing to capture, nothing allocated.
    MoveWindow(window, 2500, 0, frame.right - frame.left, frame.bottom - frame.top, TRUE);
    // Cleared so that the check below can tell an untouched pointer from the one just deleted.
    pixels = nullptr;
    EXPECT_FALSE(RenderGrabFrontBuffer(&header, &pixels));
    EXPECT_EQ(pixels, nullptr);
    EXPECT_FALSE(RenderSaveScreenshot(path("none.bmp").c_str(), false));
    EXPECT_FALSE(fs::exists(path("none.bmp")));
}

// Globals, because the callback that uses them is a lambda without captures.
std::string g_nestedShotPath;
bool g_nestedShotAnswer = false;

TEST_F(ScreenshotTest, ARequestDuringACaptureWritesNothing) {
    ASSERT_TRUE(start(640, 480, true));
    presentCleared(0xFF000000u);
    g_nestedShotPath = path("nested.bmp");
    RenderPort port = render_test::recordingPort();
    // A screenshot taken with true as its second argument runs this callback while the capture is
    // under way, so the inner request arrives in the middle of the outer one.
    port.mainLoopFrameCallbacks = [] { g_nestedShotAnswer = RenderSaveScreenshot(g_nestedShotPath.c_str(), true); };
    RenderSetPort(port);
    ASSERT_TRUE(RenderSaveScreenshot(path("outer.bmp").c_str(), true));
    // The answer starts as false, so true proves both that the callback ran and that the inner
    // request reports success even though it leaves no file.
    EXPECT_TRUE(g_nestedShotAnswer);
    EXPECT_FALSE(fs::exists(g_nestedShotPath));
    EXPECT_TRUE(fs::exists(path("outer.bmp")));
}

}  // namespace

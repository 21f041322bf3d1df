/*
 * Runs render targets on a null Direct3D 9 device that logs the calls it gets and counts live
 * resources, so a test can judge both a target's state and what it sent. The fixture starts a
 * bound manager, marks it as inside a frame and empties the log; the tests then create, select and
 * clear targets and compare log lines. Others lose and reset the device, or save TGA files to a
 * temporary folder and read them back with a separate parser.
 */
#include "engine/hw3d/manager.h"
#include "engine/hw3d/render_target.h"
#include "engine/hw3d/screen_shot.h"
#include "engine/zv/file_manager.h"
#include "tests/engine/hw3d/null_device_support.h"
#include "tests/engine/input/log_capture.h"

#include "platform/d3d9/null_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace hw3d;
using namespace platform;
namespace null = platform::d3d9null;

namespace {

class Hw3dTargets : public hw3d_test::BoundManagerTest {
protected:
    void SetUp() override {
        BoundManagerTest::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so without this check the
        // next line could use a missing manager.
        if (HasFatalFailure()) return;
        // A select outside a frame is reported as an error, so the flag comes first. The log is
        // emptied last to leave out start-up calls.
        ManagerImpWinDx9::instance()->inFrame = true;
        null::call_log().clear();
    }
    // The log lines from the first one starting with `from`.
    static std::vector<std::string> callsWith(const std::string& prefix) {
        std::vector<std::string> out;
        // With position 0, rfind can match only at the start of the line. Longer names match too,
        // which is why the clear test passes "Clear(" with its bracket.
        for (const std::string& line : null::call_log())
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
    testing_support::LogCapture log;
};

TEST_F(Hw3dTargets, FormatCodesAndDepthKinds) {
    struct Case {
        bool texture;
        std::uint32_t code, depth;
        bool ok;
        D3DFORMAT colour;
        const char16_t* message;
    } cases[] = {
        {false, 0, 0, false, D3DFMT_UNKNOWN, u"Bad render terget format: 0"},
        {true, 0, 0, true, D3DFMT_A8R8G8B8, nullptr},  // no 'NULL' targets on a bound manager
        {false, 4, 0, false, D3DFMT_UNKNOWN, u"Bad render terget format: 4"},
        {true, 8, 0, false, D3DFMT_UNKNOWN, u"Bad render terget format: 8"},
        {false, 2, 2, true, D3DFMT_A16B16G16R16F, nullptr},
        {true, 3, 4, true, D3DFMT_A32B32G32R32F, nullptr},
        {true, 6, 3, true, D3DFMT_R32F, nullptr},
        {false, 7, 0, true, D3DFMT_G16R16F, nullptr},
        // Depth kind 1 fails once the colour buffer exists; it is given back.
        {false, 1, 1, false, D3DFMT_UNKNOWN, nullptr},
        {true, 1, 1, false, D3DFMT_UNKNOWN, nullptr},
    };
    // The manager may hold default-pool resources of its own, so later counts are compared with
    // this figure and not with zero.
    const int before = null::live_resources(D3DPOOL_DEFAULT);
    for (const Case& c : cases) {
        log.records.clear();
        null::call_log().clear();
        {
            // Has its own block so that its destructor has run before the resource count after the
            // block is compared.
            RenderTargetDx t;
            const bool ok = c.texture ? t.initTexture(8, 4, c.code, c.depth, false)
                                      : t.initSurface(8, 4, c.code, c.depth, 0);
            EXPECT_EQ(ok, c.ok) << c.code << "/" << c.depth;
            if (c.message) EXPECT_TRUE(log.has(zv::LOG_FATAL, u"HW3D", c.message)) << c.code;
            if (c.ok) {
                ASSERT_NE(t.colourSurface(), nullptr);
                D3DSURFACE_DESC desc{};
                t.colourSurface()->GetDesc(&desc);
                EXPECT_EQ(desc.Format, c.colour);
                EXPECT_EQ(desc.Width, 8u);
                EXPECT_EQ(t.getColorTexture() != nullptr, c.texture);
                EXPECT_EQ(t.depthSurface() != nullptr, c.depth != 0);
                EXPECT_EQ(t.getDepthTexture() != nullptr, c.depth == DEPTH_TEXTURE);
            } else {
                EXPECT_EQ(t.colourSurface(), nullptr);
                // Checked while t is still alive: a failed init has to release its buffers itself,
                // not leave them to the destructor.
                EXPECT_EQ(null::live_resources(D3DPOOL_DEFAULT), before);
                // Exactly one creation call shows that the colour buffer was made before the depth
                // kind failed, so a release really took place.
                if (c.depth == 1)
                    EXPECT_EQ(callsWith(c.texture ? "CreateTexture" : "CreateRenderTarget").size(), 1u);
            }
        }
        EXPECT_EQ(null::live_resources(D3DPOOL_DEFAULT), before) << c.code;
    }
}

// Flags for buffers the target lacks are dropped, and nothing is sent when none remain. The logged
// bits are Direct3D's: 1 target, 2 depth, 4 stencil, so colour with depth gives 0x3. Red and blue
// change places on the way: 0x80FF0000 is sent as 0x800000ff.
TEST_F(Hw3dTargets, ClearsSendTheViewportColourAndOnlyExistingBuffers) {
    RenderTargetDx noDepth, withDepth;
    ASSERT_TRUE(noDepth.initSurface(16, 8, FORMAT_RT_A8R8G8B8, DEPTH_NONE, 0));
    ASSERT_TRUE(withDepth.initSurface(16, 8, FORMAT_RT_A8R8G8B8, DEPTH_D24S8, 0));
    noDepth.setClearColor(0x80FF0000u);  // red 0, green 0, blue 255, alpha 128
    withDepth.setClearColor(0x80FF0000u);
    struct Case {
        RenderTargetDx* target;
        std::uint32_t flags;
        const char* sent;  // null: nothing
    } cases[] = {
        {&noDepth, CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL, "Clear(1, 0x1, 0x800000ff)"},
        {&noDepth, CLEAR_DEPTH, nullptr},
        {&noDepth, 0, nullptr},
        {&withDepth, CLEAR_COLOUR | CLEAR_DEPTH, "Clear(1, 0x3, 0x800000ff)"},
        {&withDepth, CLEAR_STENCIL, "Clear(1, 0x4, 0x800000ff)"},
    };
    for (const Case& c : cases) {
        c.target->select(0, true);
        // Reset first, so that isCleared below can only come from this clear call, which sets it
        // even when nothing was sent.
        c.target->resetCleared();
        null::call_log().clear();
        c.target->clear(c.flags);
        const auto sent = callsWith("Clear(");
        if (c.sent) {
            ASSERT_EQ(sent.size(), 1u) << c.flags;
            EXPECT_EQ(sent[0], c.sent);
        } else {
            EXPECT_TRUE(sent.empty()) << c.flags;
        }
        EXPECT_TRUE(c.target->isCleared());
    }
    // The colour reached the surface in the device's byte order (B, G, R, A).
    const auto bytes = null::read_back(noDepth.colourSurface());
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 128);
    EXPECT_TRUE(log.records.empty());
}

// The manager remembers the target in each slot, and an unforced select skips the device calls if
// that target is already there. The viewport is still set, since it may differ for the same
// target.
TEST_F(Hw3dTargets, SelectingTheCurrentTargetOnlySetsTheViewport) {
    RenderTargetDx a, b;
    ASSERT_TRUE(a.initSurface(16, 8, FORMAT_RT_A8R8G8B8, DEPTH_D24X8, 0));
    ASSERT_TRUE(b.initTexture(4, 4, FORMAT_RT_A8R8G8B8, DEPTH_NONE, false));
    a.select(0, false);
    EXPECT_EQ(callsWith("SetRenderTarget").size(), 1u);
    EXPECT_EQ(callsWith("SetDepthStencilSurface").size(), 1u);
    null::call_log().clear();
    a.select(Viewport{1, 2, 3, 4}, 0, false);
    EXPECT_TRUE(callsWith("SetRenderTarget").empty());
    EXPECT_TRUE(callsWith("SetDepthStencilSurface").empty());
    EXPECT_TRUE(callsWith("SetRenderState").empty());
    D3DVIEWPORT9 v{};
    device->GetViewport(&v);
    EXPECT_EQ(v.X, 1u);
    EXPECT_EQ(v.Height, 4u);
    // Forced, or another target: sent again. Index 1 leaves the depth alone.
    null::call_log().clear();
    a.select(0, true);
    EXPECT_EQ(callsWith("SetRenderTarget").size(), 1u);
    null::call_log().clear();
    b.select(1, false);
    EXPECT_EQ(callsWith("SetRenderTarget").size(), 1u);
    EXPECT_TRUE(callsWith("SetDepthStencilSurface").empty());
    EXPECT_EQ(ManagerImpWinDx9::instance()->currentTarget(1), &b);
    // Out of a frame and past the four slots: reported.
    ManagerImpWinDx9::instance()->inFrame = false;
    null::call_log().clear();
    // The select is forced, so the empty call log below means it was refused, not that the target
    // was already current.
    b.select(4, true);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"Bad call onRender sequence"));
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"Bad render target index"));
    EXPECT_TRUE(callsWith("SetRenderTarget").empty());
}

// Losing the device drops the surfaces, but a target keeps its size, format, depth kind and cube
// flag, and the reset creates the buffers from these. Surface pointers taken before the loss are
// stale, so the test fetches them again afterwards.
TEST_F(Hw3dTargets, AResetMakesTargetsAgainFromTheirParameters) {
    RenderTargetDx surface, cube, backBuffer;
    ASSERT_TRUE(surface.initSurface(16, 8, FORMAT_RT_R32F, DEPTH_D24S8, 0));
    ASSERT_TRUE(cube.initTexture(8, 2, FORMAT_RT_A16B16G16R16F, DEPTH_NONE, true));
    cube.setCubeFace(3);
    backBuffer.initFromBackBuffer();
    EXPECT_EQ(backBuffer.getWidth(), 64u);
    EXPECT_EQ(cube.getHeight(), 8u);  // a cube's edge is its width
    broadcastDeviceLost(false);
    EXPECT_EQ(surface.colourSurface(), nullptr);
    EXPECT_EQ(cube.getColorTexture(), nullptr);
    EXPECT_EQ(backBuffer.colourSurface(), nullptr);
    broadcastDeviceReset();
    ASSERT_NE(surface.colourSurface(), nullptr);
    D3DSURFACE_DESC desc{};
    surface.colourSurface()->GetDesc(&desc);
    EXPECT_EQ(desc.Format, D3DFMT_R32F);
    EXPECT_EQ(desc.Width, 16u);
    EXPECT_EQ(desc.Height, 8u);
    ASSERT_NE(surface.depthSurface(), nullptr);
    surface.depthSurface()->GetDesc(&desc);
    EXPECT_EQ(desc.Format, D3DFMT_D24S8);
    ASSERT_NE(cube.getColorTexture(), nullptr);
    EXPECT_EQ(cube.getColorTexture()->d3dTexture()->GetType(), D3DRTYPE_CUBETEXTURE);
    EXPECT_TRUE(cube.isCube());
    EXPECT_EQ(backBuffer.colourSurface(), nullptr);  // the manager takes the back buffer itself
}

// A file that cannot be opened gives an empty vector, which parseTga refuses as shorter than the
// 18-byte header.
std::vector<std::uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class TempFiles {
public:
    // GoogleTest's ASSERT macros return from the function and cannot be used in a constructor,
    // hence EXPECT. mkdtemp replaces the X characters inside t, so path is set only after it.
    TempFiles() {
        std::string t = (std::filesystem::path(testing::TempDir()) / "ulm_hw3d_XXXXXX").string();
        EXPECT_NE(::mkdtemp(t.data()), nullptr);
        path = t;
        EXPECT_TRUE(zv::FileManager::_init());
    }
    ~TempFiles() {
        // The file manager stops before its folder is deleted. The error-code form of remove_all
        // reports file system errors without throwing out of the destructor.
        zv::FileManager::_shutdown();
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::u16string wide(const std::string& name) const {
        // Each byte becomes one UTF-16 unit, so the path has to be plain ASCII.
        const std::string s = (path / name).string();
        return std::u16string(s.begin(), s.end());
    }
    std::filesystem::path path;
};

// The test's own TGA reader: header fields and the pixel bytes.
struct Tga {
    std::uint8_t imageType = 0, depth = 0, descriptor = 0;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};
// Accepts only files with no image id, no colour map and exactly the pixel bytes the header
// promises: 4 by 1 at 32 bits needs 18 + 16 = 34. If the size is wrong, the header fields of out
// have already been overwritten.
bool parseTga(const std::vector<std::uint8_t>& f, Tga& out) {
    if (f.size() < 18 || f[0] != 0 || f[1] != 0) return false;
    out.imageType = f[2];
    out.width = f[12] | (f[13] << 8);
    out.height = f[14] | (f[15] << 8);
    out.depth = f[16];
    out.descriptor = f[17];
    if (f.size() != 18 + std::size_t{out.width} * out.height * (out.depth / 8)) return false;
    out.pixels.assign(f.begin() + 18, f.end());
    return true;
}

TEST_F(Hw3dTargets, R32FTargetsSaveAsSixteenBitDepthInTga) {
    TempFiles files;
    RenderTargetDx target;
    ASSERT_TRUE(target.initTexture(4, 1, FORMAT_RT_R32F, DEPTH_NONE, false));
    // Put the values in through a managed texture and a copy.
    IDirect3DTexture9* source = nullptr;
    // The CPU can lock and fill a managed texture, which an ordinary render target in the default
    // pool does not allow.
    ASSERT_EQ(device->CreateTexture(4, 1, 1, 0, D3DFMT_R32F, D3DPOOL_MANAGED, &source, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(source->LockRect(0, &locked, nullptr, 0), D3D_OK);
    const float values[4] = {1.0f, 0.5f, 0.0f, 2.0f};
    std::memcpy(locked.pBits, values, sizeof values);
    source->UnlockRect(0);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(source->GetSurfaceLevel(0, &level), D3D_OK);
    ASSERT_EQ(device->StretchRect(level, nullptr, target.colourSurface(), nullptr, D3DTEXF_POINT), D3D_OK);
    level->Release();
    source->Release();

    ASSERT_TRUE(target.saveToFile(files.wide("depth.tga").c_str()));
    Tga tga;
    ASSERT_TRUE(parseTga(readFile(files.path / "depth.tga"), tga));
    EXPECT_EQ(tga.imageType, 2);
    EXPECT_EQ(tga.depth, 32);
    // 0x28 is 8 alpha bits plus 0x20, which means the top row comes first.
    EXPECT_EQ(tga.descriptor, 0x28);
    EXPECT_EQ(tga.width, 4u);
    EXPECT_EQ(tga.height, 1u);
    // 1.0 → 65535, 0.5 → 32767.5 rounded to even 32768, 2.0 held to 65535.
    EXPECT_EQ(tga.pixels, (std::vector<std::uint8_t>{0, 255, 255, 255, 0, 128, 0, 255, 0, 0, 0, 255, 0, 255, 255, 255}));
    EXPECT_EQ(null::live_resources(D3DPOOL_SYSTEMMEM), 0);  // the staging copy is gone

    // A colour target is written as it reads back; a depth-only one cannot be.
    RenderTargetDx colour;
    ASSERT_TRUE(colour.initSurface(3, 2, FORMAT_RT_A8R8G8B8, DEPTH_NONE, 0));
    // The lowest byte is red: 0x99 red, 0x66 green, 0x33 blue. The file stores blue first, hence
    // the order 0x33, 0x66, 0x99, 0xFF below.
    colour.setClearColor(0xFF336699u);
    colour.select(0, true);
    colour.clear(CLEAR_COLOUR);
    ASSERT_TRUE(colour.saveToFile(files.wide("colour.tga").c_str()));
    ASSERT_TRUE(parseTga(readFile(files.path / "colour.tga"), tga));
    ASSERT_EQ(tga.pixels.size(), 24u);
    for (std::size_t i = 0; i < tga.pixels.size(); i += 4)
        EXPECT_EQ((std::vector<std::uint8_t>(tga.pixels.begin() + i, tga.pixels.begin() + i + 4)),
                  (std::vector<std::uint8_t>{0x33, 0x66, 0x99, 0xFF}));
    RenderTargetDx depthOnly;
    ASSERT_TRUE(depthOnly.initTexture(4, 4, FORMAT_RT_NONE, DEPTH_TEXTURE, false));
    EXPECT_FALSE(depthOnly.saveToFile(files.wide("none.tga").c_str()));
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"_initFormat == FORMAT_RT_NONE"));
    EXPECT_FALSE(std::filesystem::exists(files.path / "none.tga"));
}

TEST_F(Hw3dTargets, TgaWriterHeaderKinds) {
    TempFiles files;
    const std::uint8_t grey[6] = {1, 2, 3, 4, 5, 6};
    std::uint8_t palette[768] = {};
    palette[3] = 9;
    // Without a palette the writer makes type 3, greyscale. With one it makes type 1 and adds 256
    // entries of three bytes: 18 + 768 + 6 = 792.
    struct Case {
        const char* name;
        const std::uint8_t* palette;
        std::uint8_t type, descriptor;
        std::size_t size;
    } cases[] = {{"grey.tga", nullptr, 3, 0x20, 18 + 6}, {"mapped.tga", palette, 1, 0x20, 18 + 768 + 6}};
    for (const Case& c : cases) {
        ASSERT_TRUE(writeTga(grey, 3, 2, 1, c.palette, files.wide(c.name).c_str(), 0));
        const auto f = readFile(files.path / c.name);
        ASSERT_EQ(f.size(), c.size);
        EXPECT_EQ(f[2], c.type);
        EXPECT_EQ(f[16], 8);
        EXPECT_EQ(f[17], c.descriptor);
        // The last input byte ends the file, so rows keep their order and nothing follows the
        // pixels.
        EXPECT_EQ(f.back(), 6);
    }
    EXPECT_FALSE(writeTga(grey, 3, 2, 1, nullptr, files.wide("no/such/folder/x.tga").c_str(), 0));
}

}  // namespace

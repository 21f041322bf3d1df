/*
 * Checks how the list of video modes is built, on a null Direct3D 9 device. A test first scripts
 * the null device's display modes and depth formats, then calls list() and compares entries() with
 * the whole expected table, so the order counts as well as the content. The null device's settings
 * are global state, which is why the fixture resets them on both sides of a test. The last test
 * takes the path through Manager instead of list().
 */
#include "engine/hw3d/manager.h"
#include "engine/hw3d/video_mode.h"
#include "tests/engine/input/log_capture.h"

#include "platform/d3d9/null_device.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

using namespace hw3d;
using namespace platform;
namespace null = platform::d3d9null;

namespace {

D3DDISPLAYMODE displayMode(UINT w, UINT h, UINT hz) { return D3DDISPLAYMODE{w, h, hz, D3DFMT_X8R8G8B8}; }

class VideoModes : public ::testing::Test {
protected:
    void SetUp() override {
        zv::setLogLevel(zv::LOG_DEBUG, nullptr);
        null::reset();
        // The desktop is 1920 x 1080 at 75 Hz while the tests script modes at other rates, so a 75
        // in a windowed entry can only come from the desktop.
        null::set_display_mode(displayMode(1920, 1080, 75));
    }
    void TearDown() override {
        // Tests that never call list() leave d3d null.
        if (d3d) d3d->Release();
        null::reset();
    }
    // Lists the modes of a fresh Direct3D object.
    bool list() {
        // Call this once per test: a second call would overwrite the pointer, and TearDown
        // releases just one object.
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        return modes.init(d3d);
    }
    // (width, height, depth code, refresh, adapter, full screen) of each entry.
    std::vector<std::tuple<int, int, int, int, int, int>> entries() const {
        std::vector<std::tuple<int, int, int, int, int, int>> out;
        for (std::uint32_t i = 0; i < modes.getModeCount(); ++i) {
            const VideoMode* m = modes.getMode(i);
            // Fields that must hold the same value in every entry are checked here and kept out of
            // the tuple, which keeps the expected tables short.
            EXPECT_EQ(m->width2, m->width);
            EXPECT_EQ(m->height2, m->height);
            EXPECT_EQ(m->colorFormat, 1u);
            EXPECT_EQ(m->multiSampleType, 0u);
            EXPECT_EQ(m->offscreen, 0u);
            out.emplace_back(m->width, m->height, m->depthFormat, m->refreshRate, m->adapter, m->fullscreen);
        }
        return out;
    }
    IDirect3D9* d3d = nullptr;
    VideoModeEnumD3D9 modes;
    testing_support::LogCapture log;
};

using Entries = std::vector<std::tuple<int, int, int, int, int, int>>;

TEST_F(VideoModes, EachModeGetsItsUsableDepthFormatsInOrderThenTheWindowedEntry) {
    null::set_adapter_modes({displayMode(800, 600, 60)});
    ASSERT_TRUE(list());
    // D24S8, D32, D24X8, D16; the windowed entry takes the first of D24S8,
    // D24X8, D32, D16 and the desktop's refresh rate, not its size.
    EXPECT_EQ(entries(), (Entries{{800, 600, 4, 60, 0, 1},
                                  {800, 600, 5, 60, 0, 1},
                                  {800, 600, 2, 60, 0, 1},
                                  {800, 600, 1, 60, 0, 1},
                                  {1024, 768, 4, 75, 0, 0}}));
    EXPECT_TRUE(log.records.empty());
}

TEST_F(VideoModes, RepeatedDisplayModesAreListedOnceAndOtherRatesApart) {
    null::set_adapter_modes({displayMode(640, 480, 60), displayMode(640, 480, 60), displayMode(640, 480, 85)});
    // D16 is given first, yet the entries below start with code 5 (D32): the order comes from the
    // enumeration and not from the device. Two distinct rates times two formats, plus the windowed
    // entry, make five.
    null::set_depth_formats({D3DFMT_D16, D3DFMT_D32});
    ASSERT_TRUE(list());
    EXPECT_EQ(entries(), (Entries{{640, 480, 5, 60, 0, 1},
                                  {640, 480, 1, 60, 0, 1},
                                  {640, 480, 5, 85, 0, 1},
                                  {640, 480, 1, 85, 0, 1},
                                  {1024, 768, 5, 75, 0, 0}}));
}

TEST_F(VideoModes, EveryAdapterEndsWithItsWindowedEntry) {
    // Giving adapter 1 an identifier makes the null device report a second adapter; both share the
    // modes and formats set below.
    null::set_adapter_identifier(1, "second");
    null::set_adapter_modes({displayMode(1280, 720, 60)});
    null::set_depth_formats({D3DFMT_D24X8});
    ASSERT_TRUE(list());
    EXPECT_EQ(entries(), (Entries{{1280, 720, 2, 60, 0, 1},
                                  {1024, 768, 2, 75, 0, 0},
                                  {1280, 720, 2, 60, 1, 1},
                                  {1024, 768, 2, 75, 1, 0}}));
}

TEST_F(VideoModes, WithoutAnyDepthFormatNothingIsListedAndTheWindowFails) {
    null::set_adapter_modes({displayMode(800, 600, 60)});
    null::set_depth_formats({});
    EXPECT_FALSE(list());
    EXPECT_EQ(modes.getModeCount(), 0u);
    // The mode without depth formats says nothing; the desktop does.
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"no valid depth/stencil for window mode"));
}

TEST_F(VideoModes, AModeThatCannotBeReadIsReportedAndSkipped) {
    null::set_adapter_modes({displayMode(640, 480, 60), displayMode(800, 600, 60)});
    null::set_depth_formats({D3DFMT_D16});
    // Just the next call fails, so mode 0 is lost while mode 1 and the windowed entry still
    // arrive.
    null::fail_next("EnumAdapterModes", D3DERR_INVALIDCALL);
    ASSERT_TRUE(list());
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"can't acquire info about mode 0 on adapter 0"));
    EXPECT_EQ(entries(), (Entries{{800, 600, 1, 60, 0, 1}, {1024, 768, 1, 75, 0, 0}}));
}

TEST_F(VideoModes, DepthFormatCodes) {
    // A8R8G8B8 is no depth format and shows the fallback: it gets 1, the same code as D16.
    const std::pair<D3DFORMAT, std::uint32_t> cases[] = {
        {D3DFMT_D32, 5}, {D3DFMT_D24S8, 4}, {D3DFMT_D24X8, 2}, {D3DFMT_D16, 1}, {D3DFMT_A8R8G8B8, 1}};
    for (const auto& [format, code] : cases) EXPECT_EQ(depthFormatCode(format), code) << format;
}

TEST_F(VideoModes, TheManagersInitListsThemAndFailsWhenTheWindowHasNoDepth) {
    null::set_adapter_modes({displayMode(800, 600, 60)});
    {
        ASSERT_TRUE(Manager::init(64, 64));
        ManagerImpWinDx9* m = ManagerImpWinDx9::instance();
        ASSERT_TRUE(m->init());
        // One display mode with four depth formats gives indices 0 to 3, and the windowed entry is
        // index 4.
        ASSERT_EQ(m->getVideoModeEnum().getModeCount(), 5u);
        // An entry is an initialisation record as it stands.
        initHw3dParam param;
        // The assignment goes through the base class, so it replaces the VideoMode part alone and
        // leaves the other fields of param as they were.
        static_cast<VideoMode&>(param) = *m->getVideoModeEnum().getMode(4);
        EXPECT_EQ(param.width, 1024);
        EXPECT_EQ(param.depthFormat, 4u);
        EXPECT_EQ(param.fullscreen, 0);
        Manager::term();
    }
    // Manager::init still succeeds without depth formats; it is the implementation's init() that
    // enumerates modes and fails. The manager exists by then, so term() is needed on this path
    // too.
    null::set_depth_formats({});
    ASSERT_TRUE(Manager::init(64, 64));
    EXPECT_FALSE(ManagerImpWinDx9::instance()->init());
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"can't enumerate video modes"));
    Manager::term();
}

}  // namespace

/*
 * Drives the command line parser, the step that copies parsed switches into the settings, the
 * desktop mode lookup and the aspect ratio fitting, mostly through tables of inputs and expected
 * results. Parsing yields a plain value that a second call writes into the app and game settings,
 * so the two halves are checked apart. The settings live in one shared ModuleConfig_c instance,
 * which the tests that touch it destroy at the end so that changed values do not reach the next
 * test. The ratio tests with a list also need a data root on disk before the file module starts.
 */
#include "game/app/command_line.h"
#include "game/app/display_mode.h"

#include "game/core/app_state.h"
#include "game/core/module_config.h"

#include "engine/qvt/kernel/files/file_system.h"

#include "platform/font/gdi_memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <stdlib.h>

namespace {

// Switch names match by exact case, and a missing value is treated differently by the two
// switches: -load without one stays off, while -res is still on with zeros for what is absent. In
// the row with two spaces the empty token becomes the height, so 600 lands in the windowed place
// and reads as false. A number too large for int stops at 2147483647.
TEST(CommandLine, Switches) {
    const struct {
        const char* line;
        bool load;
        const char* location;
        bool res;
        int width, height;
        bool windowed, dev;
    } cases[] = {
        {"ulmgard -res 1280 720 1 -load map01", true, "map01", true, 1280, 720, true, false},
        {"\"C:\\Program Files\\ulm.exe\" -res 1280", false, "", true, 1280, 0, false, false},
        {"ulm -load", false, "", false, 0, 0, false, false},
        {"ulm -dev -res 800 600 enable", false, "", true, 800, 600, true, true},
        {"ulm -res x 600 true", false, "", true, 0, 600, true, false},
        {"ulm -res 800  600 1", false, "", true, 800, 0, false, false},  // an empty token is a value
        {"ulm -LOAD a -Dev", false, "", false, 0, 0, false, false},
        {"-dev", false, "", false, 0, 0, false, true},  // no space: nothing is skipped
        {"\"ulm.exe\"-dev -dev", false, "", false, 0, 0, false, true},
        {"ulm -res 99999999999 -5 disable", false, "", true, 2147483647, -5, false, false},
    };
    for (const auto& c : cases) {
        // Names the failing row, since the expectations below print just the two values.
        SCOPED_TRACE(c.line);
        const qx::CommandLineSwitches s = qx::parseCommandLine(c.line);
        EXPECT_EQ(s.load, c.load);
        EXPECT_EQ(s.location, c.location);
        EXPECT_EQ(s.res, c.res);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
        EXPECT_EQ(s.windowed, c.windowed);
        EXPECT_EQ(s.dev, c.dev);
    }
    // A location of 200 characters is cut to 127, not rejected.
    EXPECT_EQ(qx::parseCommandLine("u -load " + std::string(200, 'm')).location.size(), 127u);
}

TEST(CommandLine, AppliedToTheSettings) {
    ModuleConfig_c* module = ModuleConfig_c::Instance();
    // These start values differ from what the switches would store, so an untouched field can be
    // told from a written one.
    module->game.ScreenResoultionX = 1024;
    module->game.ScreenResoultionY = 768;
    module->game.windowed = true;
    // The height is missing and parses as 0, so the size stays at 1024 x 768, yet the windowed
    // flag is still overwritten with false.
    qx::applyCommandLine(qx::parseCommandLine("u -res 1280"), &module->app, &module->game);
    EXPECT_EQ(module->game.ScreenResoultionX, 1024) << "-res 1280 alone stores no size";
    EXPECT_FALSE(module->game.windowed);
    qx::applyCommandLine(qx::parseCommandLine("u -res 1280 720 1 -load map01"), &module->app, &module->game);
    EXPECT_EQ(module->game.ScreenResoultionX, 1280);
    EXPECT_EQ(module->game.ScreenResoultionY, 720);
    EXPECT_TRUE(module->game.windowed);
    EXPECT_STREQ(module->app.auto_location, "map01");
    qx::applyCommandLine(qx::parseCommandLine("u -load"), &module->app, &module->game);
    EXPECT_STREQ(module->app.auto_location, "map01") << "a trailing -load changes nothing";
    EXPECT_FALSE(developer_mode());
    qx::applyCommandLine(qx::parseCommandLine("u -dev"), &module->app, &module->game);
    EXPECT_TRUE(developer_mode());
    // Developer mode is read through a free function, so it is switched off by hand before other
    // tests run.
    set_developer_mode(false);
    ModuleConfig_c::Destroy();
}

// A desktop too small in either direction is replaced as a whole, refresh rate included: 1023 x
// 768 at 50 becomes 1024 x 768 at 60, while 1024 x 768 keeps its 50.
TEST(DisplayMode, DesktopBelowTheMinimumIsReplaced) {
    const struct {
        platform::DWORD w, h, hz;
        int width, height, refresh;
    } cases[] = {
        {1280, 720, 75, 1280, 720, 75},
        {800, 600, 85, 1024, 768, 60},
        {1024, 768, 50, 1024, 768, 50},
        {1023, 768, 50, 1024, 768, 60},
    };
    game_config_c& config = ModuleConfig_c::Instance()->game;
    for (const auto& c : cases) {
        platform::SetDisplayModeForTest(c.w, c.h, c.hz);
        // Set to true again for each row, so that the false expected below must come from the
        // call.
        config.windowed = true;
        qx::detectDisplayMode(config);
        EXPECT_EQ(config.ScreenResoultionX, c.width);
        EXPECT_EQ(config.ScreenResoultionY, c.height);
        EXPECT_EQ(config.r_refresh_rate, c.refresh);
        EXPECT_FALSE(config.windowed);
    }
    platform::SetDisplayModeForTest(0, 0, 0);
    ModuleConfig_c::Destroy();
}

// The result is the largest whole multiple of the ratio inside the given size. For 1366 x 768 and
// 16:9, 1366 / 16 and 768 / 9 both give 85, hence 1360 x 765. With 1000 x 8 the multiple is 0, so
// the call fails and leaves the size alone.
TEST(DisplayMode, Fit) {
    const struct {
        int w, h, x, y;
        bool fits;
        int fw, fh;
    } cases[] = {
        {1920, 1200, 16, 9, true, 1920, 1080}, {1920, 1200, 4, 3, true, 1600, 1200},
        {1366, 768, 16, 9, true, 1360, 765},   {5, 5, 16, 9, false, 5, 5},
        {1000, 8, 16, 9, false, 1000, 8},      {1000, 9, 16, 9, true, 16, 9},
    };
    for (const auto& c : cases) {
        int w = c.w, h = c.h;
        EXPECT_EQ(qx::fitResolution(&w, &h, c.x, c.y), c.fits) << c.w << "x" << c.h << " " << c.x << ":" << c.y;
        EXPECT_EQ(w, c.fw);
        EXPECT_EQ(h, c.fh);
    }
}

class ResolutionHook : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "resolutions_XXXXXX";
        // mkdtemp writes the unique name over the X characters, so it needs the string's own
        // writable buffer.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern + "/";
        std::filesystem::create_directories(root_ + "data");
        std::ofstream(root_ + "data/resolutions.txt") << "4.3\n16.9\nbad\n";
        // The root has to be set and filled before the file module starts, because the list is
        // read through it later.
        FileSetDataRoot(root_.c_str());
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
    }
    void TearDown() override {
        // The settings go first, then the file module, and the folder last, when nothing should
        // still be reading from it.
        ModuleConfig_c::Destroy();
        ModuleFile_c::Instance()->Shutdown();
        std::filesystem::remove_all(root_);
    }
    std::string root_;
};

// A configured ratio counts when it reduces to a listed one; otherwise the listed ratio covering
// the most pixels wins. For 1920 x 1200 that is 16:9, as 1920 x 1080 is 2073600 pixels against
// 1920000 for 1600 x 1200.
TEST_F(ResolutionHook, ConfiguredRatioOrTheLargestArea) {
    game_config_c& config = ModuleConfig_c::Instance()->game;
    const struct {
        int ax, ay, w, h, fw, fh;
    } cases[] = {
        {32, 18, 1920, 1200, 1920, 1080},  // 32:18 is 16:9 twice
        {0, 0, 1920, 1200, 1920, 1080},    // larger than 1600 x 1200
        {8, 6, 1920, 1200, 1600, 1200},
        {5, 4, 1280, 1024, 1280, 960},     // not listed: the largest area
        {0, 0, 3, 2, 3, 2},                // nothing fits: unchanged
    };
    for (const auto& c : cases) {
        config.AspectRatioX = c.ax;
        config.AspectRatioY = c.ay;
        int w = c.w, h = c.h;
        qx::adjustResolution(&w, &h);
        EXPECT_EQ(w, c.fw) << c.ax << ":" << c.ay << " " << c.w << "x" << c.h;
        EXPECT_EQ(h, c.fh);
    }
    // The list file has three lines and the count is 3, so the line that is no ratio is counted
    // too.
    EXPECT_EQ(config.resolutions.par_count(), 3u) << "loaded on demand";
}

}  // namespace

/*
 * Tests the on-screen info lines, the numbering of capture files, screenshots and video recording.
 * A recording port takes the place of the render side, and the tests compare the calls it noted.
 * Info lines join the core's helper list when they are created; draw_screen_helpers then ages,
 * draws and deletes them. Captures take their date from a fixed local time and their next number
 * from the files already on disk.
 */
#include "core_fixture.h"

#include "game/core/app_state.h"
#include "game/core/screen_info.h"
#include "game/core/screen_port.h"
#include "game/core/screenshot.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using coretest::CoreTest;

namespace {

// Records what the core's screen tools ask of the render side.
class RecordingScreenPort final : public screen_port_c {
public:
    void begin_helpers() override { calls.push_back("begin"); }
    void end_helpers() override { calls.push_back("end"); }
    void set_camera(const float view[16], const float projection[16]) override {
        // One element of each matrix is enough to tell a camera set by a test from the default,
        // which is logged as camera 0 1.
        calls.push_back("camera " + std::to_string(static_cast<int>(view[12])) + " " +
                        std::to_string(static_cast<int>(projection[0])));
    }
    void draw_info_line(float x, float y, std::uint32_t colour, const char* label, const char* text) override {
        char line[160];
        std::snprintf(line, sizeof line, "line %g %g %08X %s=%s", x, y, colour, label, text);
        calls.push_back(line);
    }
    bool save_screenshot_bmp(const char* path) override {
        // Noted before the writable check, so a failed save still counts as an attempt.
        shots.push_back(path);
        if (!writable) return false;
        std::string file = path;
        // With slashes the file lands in the real folder. It has to exist, because the number of
        // the next shot is worked out from the files found there.
        std::replace(file.begin(), file.end(), '\\', '/');
        std::ofstream(file) << "BM";
        return true;
    }
    // Counts frames in the port's own counter through a reference, so the count can still be read
    // after the core has dropped the writer. The port must therefore outlive the writer.
    class Writer final : public video_writer_c {
    public:
        explicit Writer(int& frames) : frames_(frames) {}
        void capture_frame() override { ++frames_; }

    private:
        int& frames_;
    };
    std::unique_ptr<video_writer_c> create_video_writer(const char* path) override {
        videos.push_back(path);
        return std::make_unique<Writer>(frames);
    }
    std::vector<std::string> calls, shots, videos;
    bool writable = true;
    int frames = 0;
};

class ScreenToolsTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        set_screen_port(&port);
        // 0.25 is exact in binary, so a line can be timed to reach precisely 0.
        core->frame_dt = 0.25;
    }
    // Deleting a helper takes it off the list, which moves core->helpers on and ends the loop.
    // This is done while the port and the core are still in place.
    void TearDown() override {
        while (core->helpers != nullptr) delete core->helpers;
        set_screen_port(nullptr);
        CoreTest::TearDown();
    }
    static std::vector<helper_screen_info_text_c*> lines() {
        std::vector<helper_screen_info_text_c*> out;
        for (core_helper_c* h = g_core->helpers; h != nullptr; h = h->next())
            if (auto* line = dynamic_cast<helper_screen_info_text_c*>(h)) out.push_back(line);
        return out;
    }
    RecordingScreenPort port;
};

TEST_F(ScreenToolsTest, InfoLinesStackDownwardsAndAnEqualLabelUpdatesTheShownLine) {
    auto* fps = new helper_screen_info_text_c("fps", "60", 5.0f, 0xFFFFFFFFu);
    auto* units = new helper_screen_info_text_c("units", "12", 5.0f, 0xFFFFFFFFu);
    auto* path = new helper_screen_info_text_c("path", "none", 5.0f, 0xFFFFFFFFu);
    // Each new line goes 14 below the lowest shown one.
    EXPECT_EQ(fps->y, 14.0f);
    EXPECT_EQ(units->y, 28.0f);
    EXPECT_EQ(path->y, 42.0f);
    for (auto* line : {fps, units, path}) EXPECT_EQ(line->x, 10.0f);

    // Same label: the shown line takes the value, time and colour; the new
    // object is merged and goes at the next pass without being drawn.
    auto* again = new helper_screen_info_text_c("fps", "59", 2.0f, 0xFFFF0000u);
    EXPECT_EQ(fps->text, "59");
    EXPECT_EQ(fps->remaining, 2.0f);
    EXPECT_EQ(fps->colour, 0xFFFF0000u);
    EXPECT_EQ(again->x, -100.0f);
    EXPECT_EQ(again->remaining, 0.0f);
    // A merged line is no shown line: a later label stacks below the three.
    auto* fourth = new helper_screen_info_text_c("time", "3", 5.0f, 0xFFFFFFFFu);
    EXPECT_EQ(fourth->y, 56.0f);

    // The pass runs from the newest line to the oldest. The merged object starts it with 0 left,
    // falls to -0.25 and is deleted undrawn.
    draw_screen_helpers();
    EXPECT_EQ(lines().size(), 4u);  // the merged object is gone
    const std::vector<std::string> drawn{"begin",
                                         "camera 0 1",
                                         "line 10 56 FFFFFFFF time=3",
                                         "camera 0 1",
                                         "line 10 42 FFFFFFFF path=none",
                                         "camera 0 1",
                                         "line 10 28 FFFFFFFF units=12",
                                         "camera 0 1",
                                         "line 10 14 FFFF0000 fps=59",
                                         "end"};
    EXPECT_EQ(port.calls, drawn);

    // Removing the top line moves every line below it up by 14.
    delete fps;
    EXPECT_EQ(units->y, 14.0f);
    EXPECT_EQ(path->y, 28.0f);
    EXPECT_EQ(fourth->y, 42.0f);
}

// A helper goes when its time falls below 0, not when it reaches 0. Over two passes brief goes
// 0.25, 0, -0.25 and longer goes 0.3, 0.05, -0.2, so both last through the first pass and leave in
// the second.
TEST_F(ScreenToolsTest, HelpersAgeByTheFrameTimeAndGoWhenTheirTimeRunsOut) {
    core->camera.view[12] = 7.0f;
    core->camera.projection[0] = 3.0f;
    auto* brief = new helper_screen_info_text_c("brief", "", 0.25f, 0xFF00FF00u);  // 0 after one pass: stays
    auto* longer = new helper_screen_info_text_c("longer", "", 0.3f, 0xFF00FF00u);
    (void)longer;
    draw_screen_helpers();
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(brief->remaining, 0.0f);
    draw_screen_helpers();  // both fall below 0
    EXPECT_TRUE(lines().empty());
    // The camera's transforms come back before each helper that follows one
    // that changed them.
    EXPECT_EQ(port.calls[1], "camera 7 3");

    // An empty list: the pass still opens and closes its scene.
    port.calls.clear();
    draw_screen_helpers();
    EXPECT_EQ(port.calls, (std::vector<std::string>{"begin", "end"}));
}

class CaptureTest : public ScreenToolsTest {
protected:
    void SetUp() override {
        ScreenToolsTest::SetUp();
        // Fixed at 21 June 2013, so each new capture name holds 130621.
        platform::SYSTEMTIME day{};
        day.wYear = 2013;
        day.wMonth = 6;
        day.wDay = 21;
        day.wHour = 12;
        platform::setVirtualLocalTime(day);
        set_personal_folder((root.path() + "/").c_str());
    }
    void TearDown() override {
        set_personal_folder("");
        ScreenToolsTest::TearDown();
    }
    std::string folder(const char* name) const { return root.path() + "/" + name + "\\"; }
    void touch(const char* sub, const std::string& name) {
        std::filesystem::create_directories(root.at(sub));
        std::ofstream(root.at(std::string(sub) + "/" + name)) << "x";
    }
};

TEST_F(CaptureTest, DateTextAndNumbering) {
    EXPECT_EQ(capture_date_text(), "130621");
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::uint32_t expected;
    };
    // The result is today's highest number plus one, or 0 when no file has the extension. Files of
    // another day and unreadable numbers count as 0, not as absent: yesterday's 000 and 007 alone
    // give 1, and today's 000 to 004 beside yesterday's 009 give 4 + 1 = 5.
    const std::vector<Case> cases{
        {"empty folder", {}, 0},
        {"only yesterday's", {"screen_130620_000.bmp", "screen_130620_007.bmp"}, 1},
        {"today's 000 to 004", {"screen_130621_000.bmp", "screen_130621_001.bmp", "screen_130621_002.bmp",
                                "screen_130621_003.bmp", "screen_130621_004.bmp", "screen_130620_009.bmp"}, 5},
        {"names without two underscores skipped", {"screen130621_009.bmp", "shot.bmp", "screen_130621_002.bmp"}, 3},
        {"a number part that is no number counts 0", {"screen_130621_zz.bmp"}, 1},
        {"other extensions ignored", {"screen_130621_008.avi"}, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own folder, so its files do not count in the next.
        const std::string sub = "case" + std::to_string(n++);
        std::filesystem::create_directories(root.at(sub));
        for (const std::string& f : c.files) touch(sub.c_str(), f);
        EXPECT_EQ(next_capture_number(folder(sub.c_str()), "bmp", "130621"), c.expected) << c.what;
    }
}

TEST_F(CaptureTest, ScreenshotsAreNumberedFilesUnderThePersonalFolder) {
    TakeScreenShot(false, false);
    TakeScreenShot(false, false);
    ASSERT_EQ(port.shots.size(), 2u);
    EXPECT_EQ(port.shots[0], folder("screenshots") + "screen_130621_000.bmp");
    // The 001 comes from finding the 000 file that the port wrote for the first shot.
    EXPECT_EQ(port.shots[1], folder("screenshots") + "screen_130621_001.bmp");
    EXPECT_TRUE(std::filesystem::exists(root.at("screenshots/screen_130621_001.bmp")));
}

// Starting a video freezes the clock at 30 steps per second, so three ticks add 3/30 = 0.1 however
// far the virtual clock is moved. While a writer exists, the plain key closes it and gives the
// real timer back instead of taking a screenshot.
TEST_F(CaptureTest, VideoRecordsInFixedStepsUntilThePlainKeyStopsIt) {
    TakeScreenShot(true, false);
    ASSERT_EQ(port.videos, (std::vector<std::string>{folder("videorecords") + "rolik_130621_000.avi"}));
    ASSERT_TRUE(core->video_writer);
    EXPECT_NE(core->flags & CORE_FIXED_CLOCK, 0u);
    // Whatever the real time, each frame is 1/30 s.
    const double start = core->clock;
    for (int i = 0; i < 3; ++i) {
        platform::advanceVirtualClock(500'000'000);
        core->tick_clock();
        EXPECT_DOUBLE_EQ(core->frame_dt, 1.0 / 30.0);
        core->capture_video_frame();
    }
    EXPECT_NEAR(core->clock - start, 0.1, 1e-9);
    EXPECT_EQ(port.frames, 3);
    EXPECT_EQ(TimeSourceSeconds(), core->clock);

    // The plain key stops it and takes no picture.
    TakeScreenShot(false, false);
    EXPECT_FALSE(core->video_writer);
    EXPECT_TRUE(port.shots.empty());
    EXPECT_EQ(core->flags & CORE_FIXED_CLOCK, 0u);
    EXPECT_EQ(TimeSourceSeconds, &TimerGetSeconds);

    // With antialiasing on nothing is recorded and the clock stays real.
    ModuleConfig_c::Instance()->game.r_fsaa = true;
    TakeScreenShot(true, false);
    // Set back right after the call, as the settings object is shared by the whole process.
    ModuleConfig_c::Instance()->game.r_fsaa = false;
    EXPECT_FALSE(core->video_writer);
    EXPECT_EQ(port.videos.size(), 1u);
    EXPECT_EQ(core->flags & CORE_FIXED_CLOCK, 0u);
}

// The adventure map with a message on it.
class MapUi final : public game_ui_port_c {
public:
    class Map final : public map_form_port_c {
    public:
        bool is_message_shown() const override { return shown; }
        void show_message(const char16_t* text, float seconds, std::int32_t mode) override {
            messages.emplace_back(text);
            times.push_back(seconds);
            modes.push_back(mode);
            // An empty text hides the message, so is_message_shown turns false once the core has
            // cleared it.
            shown = text[0] != 0;
        }
        bool shown = true;
        std::vector<std::u16string> messages;
        std::vector<float> times;
        std::vector<std::int32_t> modes;
    };
    map_form_port_c* get_map_form() override { return &map; }
    Map map;
};

// While a message is shown, the call just clears it, with an empty text for 1.0, and leaves the
// shot waiting. The next update of the real-time timers takes the shot and then shows the saved
// label for 3.0, even though the port refuses to write here.
TEST_F(CaptureTest, AMapMessageIsClearedAndTheShotTakenOnTheNextTick) {
    auto* ui = new MapUi;
    core->ui.reset(ui);
    port.writable = false;  // the message comes all the same
    TakeScreenShot(false, false);
    EXPECT_TRUE(port.shots.empty());
    ASSERT_EQ(ui->map.messages.size(), 1u);
    EXPECT_EQ(ui->map.messages[0], u"");
    EXPECT_EQ(ui->map.times[0], 1.0f);

    core->realtime_timers.update(0.01);
    ASSERT_EQ(port.shots.size(), 1u);
    EXPECT_EQ(port.shots[0], folder("screenshots") + "screen_130621_000.bmp");
    ASSERT_EQ(ui->map.messages.size(), 2u);
    EXPECT_EQ(ui->map.messages[1], ModuleCore_c::make_label("screenshotsaved").c_str());
    EXPECT_EQ(ui->map.times[1], 3.0f);
    core->ui.reset();
}

}  // namespace

// The loading loop on the null device: the bar's values through a loading
// form that records them, the frames rendered (the device's call log and
// the UI's count), the 1/60 s frame gap on the virtual clock, the end fill,
// and the core's loading bit. The start-up movies over scripted tracks
// (each movie file holds "ok", the track starts, or anything else), and
// over real clips our encoder fixture writes.
#include "engine/av/manager.h"
#include "engine/av/track.h"
#include "platform/dsound/dsound.h"
#include "platform/win/clock.h"
#include "tests/engine/av/ogg_fixture.h"
#include "engine/hw3d/manager.h"
#include "engine/input/state.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/screen.h"
#include "game/ui/video_player.h"
#include "platform/dinput/dik.h"
#include "game/core/module_core.h"
#include "game/ui/forms/form_loading.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tests/engine/sound/sound_files.h"
#include "tests/game/ui/ui_fixture.h"
#include "tests/engine/input/log_capture.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ui_loading_test {

using uitest::UiTest;

std::vector<float>& bar() {
    static std::vector<float> values;
    return values;
}

class recording_loading_c : public game_form_loading_c {
public:
    using game_form_loading_c::game_form_loading_c;
    void set_progress(float progress) override {
        bar().push_back(progress);
        game_form_loading_c::set_progress(progress);
    }
};

game_form_c* make_recording_loading(form_custom_processing_c* processor, const char* name, const char* kind,
                                    const std::string& param, const servlib::block_par_c* description) {
    return new recording_loading_c(processor, name, kind, param, description);
}

class UiLoadingTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        bar().clear();
        using namespace platform;
        selectWindowBackend(true);
        d3d9null::reset();
        window = render_test::open_render_window(u"loading_test");
        ASSERT_NE(window, nullptr);
        InputFeed::instance().setClientSize(640, 480);
        SetFocus(window);
        ASSERT_TRUE(render_test::start_windowed_device());
    }
    void TearDown() override {
        RenderShutdown();
        hw3d::Manager::term();
        Render_SetMainWindow(nullptr);
        platform::DestroyWindow(window);
        platform::SetFocus(nullptr);
        UiTest::TearDown();
    }
    UI_Game_c& start() {
        UI_Game_c& ui = start_ui(config("loading {\nform=loading\n}\n"));
        game_form_registry::set_factory("loading", &make_recording_loading);
        return ui;
    }
    static int count(const std::string& prefix) {
        int n = 0;
        for (const std::string& line : platform::d3d9null::call_log()) n += line.rfind(prefix, 0) == 0;
        return n;
    }
    // The colour target set last before each clear whose log line starts
    // so (the device's name of the surface).
    static std::vector<std::string> targets_of_clears(const std::string& clear) {
        std::vector<std::string> out;
        std::string target = "none";
        const std::string set = "SetRenderTarget(0, ";
        for (const std::string& line : platform::d3d9null::call_log()) {
            if (line.rfind(set, 0) == 0) target = line.substr(set.size(), line.size() - set.size() - 1);
            if (line.rfind(clear, 0) == 0) out.push_back(target);
        }
        return out;
    }
    static std::string back_buffer_name() {
        return platform::d3d9null::name_of(RenderPeekBackBuffer()->GetSurface());
    }
    static std::vector<float> steps(float from, float span) {
        std::vector<float> out;
        for (int i = 0; i < 20; ++i) out.push_back(from + span * static_cast<float>(i) / 20.0f);
        return out;
    }
    platform::HWND window = nullptr;
};

TEST_F(UiLoadingTest, AFirstReportOfOneFillsTheBarToNinetyFivePercent) {
    UI_Game_c& ui = start();
    ASSERT_NE(ui.open_form_by_name("main_menu"), nullptr);
    // The screen's own texture made, so that target 1 is not the back buffer.
    ScreenCreateBuffers(SCREEN_GROUP_FRONT_COPY);
    ASSERT_NE(ScreenGetSurface(SCREEN_TEXTURE), RenderPeekBackBuffer());
    ui.update_loading(1.0f, false);
    EXPECT_EQ(bar(), steps(0.0f, 1.0f));
    EXPECT_FLOAT_EQ(bar().back(), 0.95f);
    EXPECT_EQ(ui.loading_frames, 21u);  // the opening frame and one per step
    EXPECT_NE(core->flags & CORE_UI_LOADING, 0u);
    EXPECT_FALSE(ui.is_form_open("main_menu"));  // the other forms closed
    EXPECT_TRUE(ui.is_form_open("loading"));
    EXPECT_EQ(count("Present"), 21);
    EXPECT_EQ(count("Clear(0, 0x7, 0x00000000)"), 21);
    // Every loading frame draws straight into the back buffer (target 4).
    EXPECT_EQ(targets_of_clears("Clear(0, 0x7, 0x00000000)"), std::vector<std::string>(21, back_buffer_name()));
    ScreenReleaseBuffers();

    // Above 0.86 the end closes at once.
    ui.update_loading(-1.0f, false);
    EXPECT_EQ(ui.loading_frames, 21u);
    EXPECT_FALSE(ui.is_form_open("loading"));
    EXPECT_EQ(core->flags & CORE_UI_LOADING, 0u);
}

TEST_F(UiLoadingTest, ReportsMoveTheBarAndRenderAtMostSixtyFramesASecond) {
    UI_Game_c& ui = start();
    ui.update_loading(0.3f, false);
    EXPECT_EQ(bar(), steps(0.0f, 0.15f));
    EXPECT_FLOAT_EQ(bar().back(), 0.1425f);

    bar().clear();
    const std::uint32_t before = ui.loading_frames;
    advance(0.02);
    ui.update_loading(0.3f, false);
    EXPECT_EQ(bar(), std::vector<float>{0.6f * 0.3f + 0.15f});
    EXPECT_FLOAT_EQ(bar().back(), 0.33f);
    EXPECT_EQ(ui.loading_frames, before + 1);
    advance(0.005);
    ui.update_loading(0.4f, false);  // 5 ms later: no frame
    EXPECT_EQ(ui.loading_frames, before + 1);
    ui.update_loading(0.45f, true);  // unless forced
    EXPECT_EQ(ui.loading_frames, before + 2);
    advance(0.017);
    ui.update_loading(0.5f, false);
    EXPECT_EQ(ui.loading_frames, before + 3);

    // At 0.86 or below the end fills from 0.85 before closing.
    bar().clear();
    ui.update_loading(-1.0f, false);
    EXPECT_EQ(bar(), steps(0.85f, 0.15f));
    EXPECT_EQ(ui.loading_frames, before + 3 + 21);
    EXPECT_FALSE(ui.is_form_open("loading"));
    EXPECT_EQ(core->flags & CORE_UI_LOADING, 0u);
}

TEST_F(UiLoadingTest, AnEndWithoutAScreenOpensNothing) {
    UI_Game_c& ui = start();
    ui.update_loading(-1.0f, false);
    EXPECT_FALSE(ui.is_form_open("loading"));
    EXPECT_EQ(ui.loading_frames, 0u);
    EXPECT_EQ(core->flags & CORE_UI_LOADING, 0u);
    // The core's progress bar reaches the loop through the port.
    ui.show_load_progress(0.5f, false);
    EXPECT_TRUE(ui.is_form_open("loading"));
}

// A track the media manager makes for the tests: it starts when its file
// says "ok", plays until told to stop or to end, and counts its draws.
class script_track_c final : public av::StreamTrack {
public:
    script_track_c() { live().push_back(this); }
    ~script_track_c() override { std::erase(live(), this); }
    bool create(av::TrackSource source, std::int32_t mode) override {
        char text[8] = {};
        source.read(text, 7);
        startable_ = std::string(text) == "ok";
        made_mode = mode;
        return true;
    }
    void update() override {}
    bool play() override {
        if (!startable_) return false;
        state_ = 1;
        return true;
    }
    bool pause() override {
        state_ = 0;
        return true;
    }
    bool resume() override { return true; }
    std::int32_t getState() override { return state_; }
    void setVolume(std::int32_t) override {}
    void draw(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) override {
        ++draws;
        EXPECT_EQ(x + y + w + h, -4);
    }
    void present(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    bool setGamma(const std::uint32_t*) override { return false; }
    float getDuration() override { return 1.0f; }
    bool seek(float) override { return false; }
    float getPosition() override { return 0.0f; }
    bool isFrameDue() override { return true; }
    static std::vector<script_track_c*>& live() {
        static std::vector<script_track_c*> tracks;
        return tracks;
    }
    int draws = 0;
    std::int32_t made_mode = -1;

private:
    bool startable_ = false;
    std::int32_t state_ = 0;
};

class UiVideoTest : public UiLoadingTest {
protected:
    void SetUp() override {
        UiLoadingTest::SetUp();
        av::setTrackMaker([] { return std::make_unique<script_track_c>(); });
        ASSERT_TRUE(av::Manager::createWithoutWorker());
    }
    void TearDown() override {
        delete qx::VideoPlayer::current();
        av::Manager::destroy();
        av::setTrackMaker(nullptr);
        UiLoadingTest::TearDown();
        cwd.reset();
    }
    // Movie files holding their texts under the current folder's
    // "data/interface/video" and named by "startvideo<n>"; the UI starts
    // with movies on and begins the sequence itself.
    UI_Game_c& with_movies(const std::vector<std::string>& texts) {
        cwd = std::make_unique<soundtest::TempCwd>();
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "main_menu");
        game_config().cl_movies = true;
        std::string keys;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string name = "movie" + std::to_string(i) + ".ogv";
            cwd->write("data/interface/video/" + name, texts[i]);
            keys += "startvideo" + std::to_string(i) + "=" + name + "\n";
        }
        UI_Game_c& ui = start_ui(config("loading {\nform=loading\n}\n", keys));
        EXPECT_EQ(ui.start_videos.size(), texts.size());
        return ui;
    }
    std::unique_ptr<soundtest::TempCwd> cwd;
    static void press(unsigned dik, bool mouse = false) {
        input::State state{};
        state.clear();
        const int slot = mouse ? input::SLOT_MOUSE_LEFT : input::keySlot(dik);
        state[slot] = input::Slot{input::KIND_DIGITAL, 1.0f};
        qx::VideoPlayer::current()->onInput(state, 0);
        state[slot] = input::Slot{input::KIND_DIGITAL, 0.0f};
        qx::VideoPlayer::current()->onInput(state, 0);
    }
    static int playing() {
        qx::VideoPlayer* p = qx::VideoPlayer::current();
        return p == nullptr ? -1 : p->track() == nullptr ? 0 : static_cast<int>(p->index());
    }
};

TEST_F(UiVideoTest, ThreeMoviesEndBySpaceAndEnterThenTheGameStarts) {
    UI_Game_c& ui = with_movies({"ok", "ok", "ok"});
    ASSERT_NE(qx::VideoPlayer::current(), nullptr);
    EXPECT_EQ(script_track_c::live().size(), 1u);
    EXPECT_EQ(script_track_c::live().front()->made_mode, 3);
    platform::d3d9null::call_log().clear();
    video_sequence_frame();
    EXPECT_EQ(script_track_c::live().front()->draws, 1);
    EXPECT_EQ(count("Clear(0, 0x1, 0xff000000)"), 1);
    EXPECT_EQ(count("Present"), 1);
    // With the screen's own texture made, a video frame clears and draws
    // into it first (target 1), not into the back buffer, which only the
    // closing copy clears after it.
    ScreenCreateBuffers(SCREEN_GROUP_FRONT_COPY);
    ASSERT_NE(ScreenGetSurface(SCREEN_TEXTURE), RenderPeekBackBuffer());
    platform::d3d9null::call_log().clear();
    video_sequence_frame();
    EXPECT_EQ(script_track_c::live().front()->draws, 2);
    const std::vector<std::string> cleared = targets_of_clears("Clear(0, 0x1, 0xff000000)");
    ASSERT_FALSE(cleared.empty());
    EXPECT_NE(cleared.front(), back_buffer_name());
    EXPECT_NE(cleared.front(), "none");
    ScreenReleaseBuffers();

    script_track_c::live().front()->pause();  // the first ends by itself
    video_sequence_frame();
    EXPECT_EQ(playing(), 2);
    press(platform::DIK_SPACE);
    video_sequence_frame();
    EXPECT_EQ(playing(), 3);
    press(platform::DIK_RETURN);
    EXPECT_TRUE(stack_names(ui).empty());
    video_sequence_frame();  // the list is used up: the game starts
    EXPECT_EQ(qx::VideoPlayer::current(), nullptr);
    EXPECT_TRUE(script_track_c::live().empty());
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"main_menu"});
}

// The same sequence over real clips: three short Theora-and-Vorbis files
// from our encoder fixture, decoded by the game's own Ogg tracks, the
// media worker stepped by hand on the virtual clock.
class UiClipVideoTest : public UiVideoTest {
protected:
    void SetUp() override {
        UiLoadingTest::SetUp();
        platform::dsoundSetAvailable(true);
        av::setTrackMaker(nullptr);
        ASSERT_TRUE(av::Manager::createWithoutWorker());
    }
    static std::string clip() {
        avtest::OggSpec spec;
        spec.seconds = 0.3;
        spec.theora = true;
        return avtest::writeOgg(spec);
    }
};

TEST_F(UiClipVideoTest, ThreeClipsEndByThemselvesBySpaceAndByEnterThenTheGameStarts) {
    const std::string bytes = clip();
    ASSERT_GT(bytes.size(), 100u);
    UI_Game_c& ui = with_movies({bytes, bytes, bytes});
    ASSERT_NE(qx::VideoPlayer::current(), nullptr);
    EXPECT_EQ(playing(), 1);
    // The first plays until its track ends (its stream used up): a worker
    // pass and a frame every 10 ms, no input.
    auto* media = static_cast<av::ManagerImplWin*>(av::Manager::instance());
    platform::d3d9null::call_log().clear();
    int frames = 0;
    for (; frames < 300 && playing() == 1; ++frames) {
        media->workerPass();
        video_sequence_frame();
        platform::advanceVirtualClock(10'000'000ull);
    }
    EXPECT_EQ(playing(), 2);
    EXPECT_GT(frames, 1) << "the clip ended at once";
    EXPECT_GE(count("Present"), frames);
    media->workerPass();
    press(platform::DIK_SPACE);
    video_sequence_frame();
    EXPECT_EQ(playing(), 3);
    media->workerPass();
    press(platform::DIK_RETURN);
    EXPECT_TRUE(stack_names(ui).empty());
    video_sequence_frame();  // the list is used up: the game starts
    EXPECT_EQ(qx::VideoPlayer::current(), nullptr);
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"main_menu"});
}

TEST_F(UiVideoTest, EscapeEndsTheSequenceAtTheNextFrame) {
    UI_Game_c& ui = with_movies({"ok", "ok", "ok"});
    ASSERT_NE(qx::VideoPlayer::current(), nullptr);
    press(platform::DIK_ESCAPE);
    EXPECT_EQ(playing(), 0);
    EXPECT_TRUE(stack_names(ui).empty());
    platform::d3d9null::call_log().clear();
    video_sequence_frame();
    EXPECT_EQ(qx::VideoPlayer::current(), nullptr);
    EXPECT_EQ(count("Present"), 0);  // nothing drawn in that frame
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"main_menu"});
}

TEST_F(UiVideoTest, AMovieThatCannotStartEndsTheSequenceAFrameLater) {
    UI_Game_c& ui = with_movies({"ok", "broken", "ok"});
    ASSERT_NE(qx::VideoPlayer::current(), nullptr);
    // A click stops the first movie; the next frame goes on with the second.
    press(0, true);
    video_sequence_frame();  // the second cannot start: drawn without a movie
    EXPECT_EQ(playing(), 0);
    EXPECT_NE(qx::VideoPlayer::current(), nullptr);
    press(0, true);  // no track: nothing happens
    EXPECT_EQ(playing(), 0);
    video_sequence_frame();
    EXPECT_EQ(qx::VideoPlayer::current(), nullptr);
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"main_menu"});
}

TEST_F(UiVideoTest, AListThatCannotStartStartsTheGameAtOnce) {
    UI_Game_c& ui = with_movies({"broken", "ok"});
    EXPECT_EQ(qx::VideoPlayer::current(), nullptr);
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"main_menu"});
}

}  // namespace ui_loading_test

namespace ui_loading_test {

// "%lang%" in a movie's name takes the game's language, else "eng"; a movie
// found under neither is left out of the list with an error naming the
// name as written and the language.
TEST_F(UiVideoTest, ALanguageTokenTakesTheGamesLanguageThenEnglish) {
    struct case_s {
        const char* language;
        std::vector<std::string> files;
        const char16_t* chosen;  // null: left out
    } const cases[] = {
        {"ger", {"intro_ger.ogv", "intro_eng.ogv"}, u"cwd:/data/interface/video/intro_ger.ogv"},
        {"ger", {"intro_eng.ogv"}, u"cwd:/data/interface/video/intro_eng.ogv"},
        {"ger", {"intro_fra.ogv"}, nullptr},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.files.front());
        cwd.reset();  // back in the folder before the last case's
        cwd = std::make_unique<soundtest::TempCwd>();
        for (const std::string& file : c.files) cwd->write("data/interface/video/" + file, "ok");
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "main_menu");
        coretest::copy(app->language, sizeof app->language, c.language);
        game_config().cl_movies = true;
        testing_support::LogCapture logged;
        UI_Game_c& ui = start_ui(config("loading {\nform=loading\n}\n", "startvideo0=intro_%lang%.ogv\n"));
        if (c.chosen != nullptr) {
            ASSERT_EQ(ui.start_videos.size(), 1u);
            EXPECT_EQ(ui.start_videos.front(), c.chosen);
        } else {
            EXPECT_TRUE(ui.start_videos.empty());
        }
        EXPECT_EQ(logged.count(u"can't find movie 'cwd:/data/interface/video/intro_%lang%.ogv' with language 'ger'"),
                  c.chosen == nullptr ? 1 : 0);
        delete qx::VideoPlayer::current();
        core->Shutdown();
    }
}

}  // namespace ui_loading_test

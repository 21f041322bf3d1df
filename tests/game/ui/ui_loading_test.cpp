// The loading loop on the null device: the bar's values through a loading
// form that records them, the frames rendered (the device's call log and
// the UI's count), the 1/60 s frame gap on the virtual clock, the end fill,
// and the core's loading bit.
#include "engine/hw3d/manager.h"
#include "game/core/module_core.h"
#include "game/ui/forms/form_loading.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tests/game/ui/ui_fixture.h"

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
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = render_test::windowProc;
            wc.lpszClassName = u"loading_test";
            return RegisterClassExW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        window = CreateWindowExW(0, u"loading_test", u"loading", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        InputFeed::instance().setClientSize(640, 480);
        Render_SetMainWindow(window);
        SetFocus(window);
        RenderModeRequest_t request;
        request.width = 640;
        request.height = 480;
        request.windowed = 1;
        RenderSetModeRequest(&request);
        ASSERT_TRUE(RenderInit());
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
    ui.update_loading(1.0f, false);
    EXPECT_EQ(bar(), steps(0.0f, 1.0f));
    EXPECT_FLOAT_EQ(bar().back(), 0.95f);
    EXPECT_EQ(ui.loading_frames, 21u);  // the opening frame and one per step
    EXPECT_NE(core->flags & CORE_UI_LOADING, 0u);
    EXPECT_FALSE(ui.is_form_open("main_menu"));  // the other forms closed
    EXPECT_TRUE(ui.is_form_open("loading"));
    EXPECT_EQ(count("Present"), 21);
    EXPECT_EQ(count("Clear(0, 0x7, 0x00000000)"), 21);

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

}  // namespace ui_loading_test

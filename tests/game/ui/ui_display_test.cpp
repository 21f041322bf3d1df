// The main window for the configured size on the headless window: full
// screen a pop-up at the origin; windowed grown by what the frame takes.
#include "engine/display/render_mode.h"
#include "game/core/settings.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/input_view.h"
#include "platform/window/backend.h"
#include "platform/window/placement.h"
#include "platform/window/window.h"
#include "tests/game/ui/ui_fixture.h"

namespace ui_display_test {

platform::LRESULT display_test_proc(platform::HWND h, platform::UINT m, platform::WPARAM w, platform::LPARAM l) {
    return platform::DefWindowProcW(h, m, w, l);
}

class UiWindowTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        using namespace platform;
        selectWindowBackend(true);
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = display_test_proc;
            wc.lpszClassName = u"display_test";
            return RegisterClassExW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        window = CreateWindowExW(0, u"display_test", u"display", WS_OVERLAPPEDWINDOW, 40, 30, 800, 600, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        Render_SetMainWindow(nullptr);
        platform::DestroyWindow(window);
        UiTest::TearDown();
    }
    platform::HWND window = nullptr;
};

TEST_F(UiWindowTest, TheWindowTakesTheConfiguredSize) {
    UI_Game_c& ui = start_ui();
    Render_SetMainWindow(window);
    game_config_c* config = g_game_config();
    ASSERT_NE(config, nullptr);
    config->ScreenResoultionX = 1280;
    config->ScreenResoultionY = 960;

    // Windowed: the client the frame leaves at that size (1264 x 922 for a
    // frame of 16 x 38 gives 1296 x 998) decides the outer size.
    config->windowed = true;
    platform::MoveWindow(window, 0, 0, 1280, 960, platform::TRUE);
    platform::RECT client{};
    platform::GetClientRect(window, &client);
    const int frame_x = 1280 - client.right, frame_y = 960 - client.bottom;
    ASSERT_GT(frame_x, 0);
    ASSERT_GT(frame_y, 0);
    platform::MoveWindow(window, 40, 30, 800, 600, platform::TRUE);
    ui.apply_window_size();
    platform::RECT outer{};
    platform::GetWindowRect(window, &outer);
    EXPECT_EQ(outer.left, 0);
    EXPECT_EQ(outer.top, 0);
    EXPECT_EQ(outer.right, 2 * 1280 - client.right);
    EXPECT_EQ(outer.bottom, 2 * 960 - client.bottom);
    platform::GetClientRect(window, &client);
    EXPECT_EQ(client.right, 1280);
    EXPECT_EQ(client.bottom, 960);

    // Full screen: a pop-up of exactly the size.
    config->windowed = false;
    ui.apply_window_size();
    EXPECT_EQ(static_cast<platform::DWORD>(platform::GetWindowLongPtrW(window, platform::GWL_STYLE)),
              platform::WS_POPUP);
    platform::GetWindowRect(window, &outer);
    EXPECT_EQ(outer.right, 1280);
    EXPECT_EQ(outer.bottom, 960);
    platform::GetClientRect(window, &client);
    EXPECT_EQ(client.right, 1280);
    EXPECT_EQ(client.bottom, 960);
}

}  // namespace ui_display_test

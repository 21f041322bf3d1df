// The main window for the configured screen size: full screen a pop-up of
// that size at the origin; windowed grown so that its client area has it.
#include "engine/display/render_mode.h"
#include "game/core/settings.h"
#include "game/ui/ui_game.h"
#include "platform/window/input_view.h"
#include "platform/window/placement.h"
#include "platform/window/window.h"

void UI_Game_c::apply_window_size() {
    const platform::HWND window = Render_GetMainWindow();
    const game_config_c* config = g_game_config();
    if (window == nullptr || config == nullptr) return;
    const int width = config->ScreenResoultionX, height = config->ScreenResoultionY;
    platform::MoveWindow(window, 0, 0, width, height, platform::TRUE);
    if (!config->windowed) {
        platform::SetWindowLongPtrW(window, platform::GWL_STYLE, static_cast<platform::LONG_PTR>(platform::WS_POPUP));
        platform::SetWindowPos(window, nullptr, 0, 0, 0, 0,
                               platform::SWP_NOMOVE | platform::SWP_NOSIZE | platform::SWP_NOZORDER |
                                   platform::SWP_FRAMECHANGED);
        return;
    }
    platform::RECT client{};
    platform::GetClientRect(window, &client);
    platform::MoveWindow(window, 0, 0, 2 * width - (client.right - client.left), 2 * height - (client.bottom - client.top),
                         platform::TRUE);
}

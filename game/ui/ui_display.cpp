// The main window for the configured screen size: full screen a pop-up of
// that size at the origin; windowed grown so that its client area has it.
// The display mode the same way: the configured size, corrected once by the
// size the device reports.
#include "engine/display/render_mode.h"
#include "game/core/game_math.h"
#include "game/core/screen_port.h"
#include "game/core/settings.h"
#include "game/ui/ui_game.h"
#include "platform/window/input_view.h"
#include "platform/window/placement.h"
#include "platform/window/window.h"

#include <cstdint>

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

void UI_Game_c::set_display_size(std::int32_t width, std::int32_t height, bool windowed) {
    apply_video_mode(width, height, windowed);
    // A window's frame may take from the size the device gets: asking for
    // the difference once more gives the device the size itself.
    std::int32_t got_width = 0, got_height = 0;
    if (!screen_port().video_mode_size(&got_width, &got_height)) return;
    if (got_width == width && got_height == height) return;
    const std::int64_t again_width = 2 * static_cast<std::int64_t>(width) - got_width;
    const std::int64_t again_height = 2 * static_cast<std::int64_t>(height) - got_height;
    if (again_width <= 0 || again_height <= 0 || again_width > INT32_MAX || again_height > INT32_MAX) return;
    apply_video_mode(static_cast<std::int32_t>(again_width), static_cast<std::int32_t>(again_height), windowed);
}

void UI_Game_c::on_display_mode(const RenderMode_t* mode) {
    const game_config_c* config = g_game_config();
    if (config == nullptr) return;
    const std::int32_t width = config->ScreenResoultionX, height = config->ScreenResoultionY;
    // The mode says which kind of window the device went to (a toggle
    // between window and full screen keeps the configured size).
    const bool windowed = mode != nullptr ? mode->windowed != 0 : config->windowed;
    set_display_size(width, height, windowed);
    relayout_forms(width, height);
}

void UI_Game_c::display_mode_entry(const RenderMode_t* mode) {
    if (UI_Game_c* ui = game_ui()) ui->on_display_mode(mode);
}

/*
 * Fills the utility library's port with thin forwards to the platform's window functions and
 * installs it.
 */
#include "game/app/window_port.h"

#include "engine/servlib/window_port.h"
#include "platform/window/window.h"

namespace qx {

void installWindowPort() {
    servlib::window_port_s port;
    port.message_box = platform::MessageBoxW;
    port.take_message = [](servlib::window_message_s* out) {
        platform::MSG msg;
        // Never waits: with no message queued it answers false and leaves the output untouched.
        if (!platform::PeekMessageW(&msg, nullptr, 0, 0, platform::PM_REMOVE)) return false;
        *out = {msg.hwnd, msg.message, msg.wParam, msg.lParam, msg.time};
        return true;
    };
    port.dispatch_message = [](const servlib::window_message_s& m) {
        // The port's message carries no cursor position, so the point is rebuilt as 0, 0.
        const platform::MSG msg{m.hwnd, m.message, m.wparam, m.lparam, m.time, {0, 0}};
        platform::DispatchMessageW(&msg);
    };
    port.post_message = [](platform::HWND hwnd, platform::UINT message, platform::WPARAM w, platform::LPARAM l) {
        return platform::PostMessageW(hwnd, message, w, l) != platform::FALSE;
    };
    port.show_cursor = [](bool show) { return platform::ShowCursor(show ? platform::TRUE : platform::FALSE); };
    servlib::install_window_port(port);
}

}  // namespace qx

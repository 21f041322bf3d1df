#include "engine/servlib/window_port.h"

#include <atomic>
#include <mutex>

namespace servlib {

namespace {

int headless_box(platform::HWND, const char16_t* text, const char16_t* caption, platform::UINT type) {
    return platform::HeadlessMessageBox(text, caption, type);
}

bool no_message(window_message_s*) { return false; }
void drop_message(const window_message_s&) {}
bool drop_post(platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM) { return false; }

std::atomic<int> g_cursor_count{0};
int count_cursor(bool show) { return show ? ++g_cursor_count : --g_cursor_count; }

window_port_s with_defaults(const window_port_s& port) {
    window_port_s p = port;
    if (p.message_box == nullptr) p.message_box = headless_box;
    if (p.take_message == nullptr) p.take_message = no_message;
    if (p.dispatch_message == nullptr) p.dispatch_message = drop_message;
    if (p.post_message == nullptr) p.post_message = drop_post;
    if (p.show_cursor == nullptr) p.show_cursor = count_cursor;
    return p;
}

window_port_s& installed() {
    static window_port_s port = with_defaults({});
    return port;
}

}  // namespace

void install_window_port(const window_port_s& port) { installed() = with_defaults(port); }

const window_port_s& window_port() { return installed(); }

int show_message_box(platform::HWND owner, const char16_t* text, const char16_t* caption,
                     platform::UINT type) {
    return installed().message_box(owner, text, caption, type);
}

}  // namespace servlib

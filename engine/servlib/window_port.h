// The utility library's way to the window system: message boxes, the message
// queue and the cursor display count. The library sits below the window
// layer, so the program installs a port built on it at start-up; until then,
// and in tests and tools, the headless defaults serve: boxes go to standard
// error and the report hook and are answered at once (platform/win/
// message_box.h), the queue is empty, the cursor count is kept here. Later
// libraries that show boxes (the army library's warnings, say) show them
// through show_message_box too.
#pragma once

#include "platform/win/message_box.h"
#include "platform/win/system.h"

namespace servlib {

// One queued window message, as the port hands it over.
struct window_message_s {
    platform::HWND hwnd = nullptr;
    platform::UINT message = 0;
    platform::WPARAM wparam = 0;
    platform::LPARAM lparam = 0;
    platform::DWORD time = 0;
};

// Null entries keep their headless default.
struct window_port_s {
    // As MessageBoxW: owner, text, caption, MB_ style; answers the ID choice.
    int (*message_box)(platform::HWND owner, const char16_t* text, const char16_t* caption,
                       platform::UINT type) = nullptr;
    // Takes the next queued message; false when the queue is empty.
    bool (*take_message)(window_message_s* message) = nullptr;
    void (*dispatch_message)(const window_message_s& message) = nullptr;
    bool (*post_message)(platform::HWND hwnd, platform::UINT message, platform::WPARAM wparam,
                         platform::LPARAM lparam) = nullptr;
    // As ShowCursor: moves the display count, answers the new count.
    int (*show_cursor)(bool show) = nullptr;
};

// Installs the port (entries left null take the headless defaults); a
// default-constructed port puts every default back.
void install_window_port(const window_port_s& port);
const window_port_s& window_port();

// The message-box entry every library above uses: MessageBoxW's arguments.
int show_message_box(platform::HWND owner, const char16_t* text, const char16_t* caption,
                     platform::UINT type);

}  // namespace servlib

// The one input feed for screen tests that click and type as a player does:
// a keyboard and a three-button mouse on a window of the given size, the
// input module reading them, and the posted window messages run as the
// window procedure runs them (keys to the key list, pointer messages to the
// mouse list).
#pragma once

#include "engine/input/window_lists.h"
#include "engine/qvt/input/input_module.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/window.h"

namespace uitest {

inline void drain_window_messages() {
    platform::MSG msg{};
    while (platform::PeekMessageW(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
        zv::MessageData_s data{msg.message, msg.wParam, msg.lParam};
        if (msg.message >= 0x0100 && msg.message <= 0x0105)
            input::KeyMessageList().Call(&data);
        else if (msg.message >= 0x0200 && msg.message <= 0x020A)
            input::MouseMessageList().Call(&data);
    }
}

// False when the input module did not start.
inline bool start_window_feed(platform::LONG width, platform::LONG height) {
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.reset();
    feed.addKeyboard(u"Keyboard");
    feed.addMouse(u"Mouse", 3);
    feed.setClientSize(width, height);
    return ModuleInput_c::Instance()->Initialize();
}

inline void stop_window_feed() {
    platform::InputFeed::instance().reset();
    drain_window_messages();
    if (ModuleInput_c::Instance()->IsInitialized()) ModuleInput_c::Instance()->Shutdown();
}

}  // namespace uitest

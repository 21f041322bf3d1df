// The engine's global callback lists that the main window procedure runs for
// the input layers: the 8-bit character list (WM_CHAR, the character in the
// engine's code page) and the window-size list (WM_SIZE that is not a
// minimisation). The game's window procedure calls them; input devices put
// their callbacks on them. Both are global lists (released at the end of the
// message loop with ReleaseGlobalCallbackLists).
//
// Three more lists carry whole messages ({message, wParam, lParam}) to the
// window-message input devices: the all-messages list (every message the game
// handles except WM_ACTIVATEAPP), the key-message list (WM_KEYDOWN, WM_KEYUP,
// WM_SYSKEYDOWN, WM_SYSKEYUP) and the mouse-message list (pointer, button and
// wheel messages).
#pragma once

#include "engine/zv/callbacker.h"
#include "engine/zv/events.h"

namespace input {

Callbacker_T<char>& CharacterList();
Callbacker_T<void>& WindowSizeList();
Callbacker_T<const zv::MessageData_s*>& AllMessagesList();
Callbacker_T<const zv::MessageData_s*>& KeyMessageList();
Callbacker_T<const zv::MessageData_s*>& MouseMessageList();

}  // namespace input

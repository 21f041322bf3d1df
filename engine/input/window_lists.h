// The engine's global callback lists that the main window procedure runs for
// the input layers: the 8-bit character list (WM_CHAR, the character in the
// engine's code page) and the window-size list (WM_SIZE that is not a
// minimisation). The game's window procedure calls them; input devices put
// their callbacks on them. Both are global lists (released at the end of the
// message loop with ReleaseGlobalCallbackLists).
#pragma once

#include "engine/zv/callbacker.h"

namespace input {

Callbacker_T<char>& CharacterList();
Callbacker_T<void>& WindowSizeList();

}  // namespace input

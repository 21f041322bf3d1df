// The clipboard in the shape of the Win32 calls the engine pastes with
// (OpenClipboard, IsClipboardFormatAvailable, GetClipboardData,
// CloseClipboard), text only. The text comes from the window backend's
// clipboard (UTF-8, as SDL keeps it) or, where the backend has none, from an
// in-memory clipboard that tests set; CF_TEXT hands it out in the engine's
// 8-bit code page, characters without a form there becoming the default
// character '?'.
#pragma once

#include "platform/win/resource.h"
#include "platform/win/win_types.h"

#include <string>

namespace platform {

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_UNICODETEXT = 13;

// False when the clipboard is already open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// CF_TEXT and CF_UNICODETEXT while the clipboard holds text.
BOOL IsClipboardFormatAvailable(UINT format);
// A block the clipboard owns (valid until the clipboard is closed): CF_TEXT
// gives NUL-terminated 8-bit text. Null when the clipboard is not open, the
// format is not CF_TEXT or no text is held.
HGLOBAL GetClipboardData(UINT format);

// The in-memory clipboard (UTF-8) used when the backend keeps none; an empty
// text empties it.
void setClipboardText(const std::string& utf8);
std::string clipboardText();

}  // namespace platform

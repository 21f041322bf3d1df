// Message box styles and answers with the Windows values, and the box a run
// without a display shows: the text on standard error and through the report
// hook, answered at once. The window stand-in's headless backend and the
// utility library's headless window port both show this one.
#pragma once

#include "platform/win/win_types.h"

namespace platform {

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONSTOP = MB_ICONERROR;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;

// Writes "caption: text" to standard error, reports "message box: caption:
// text" (error level for an error icon, warning for a warning icon, else
// report level) and answers the next scripted answer when there is one, else
// the choice that goes on (IDOK, or IDRETRY for an Abort/Retry/Ignore box).
int HeadlessMessageBox(const char16_t* text, const char16_t* caption, UINT type);
// Queues the answer of the next headless message box (tests script the
// player's choice with it).
void ScriptMessageBoxAnswer(int answer);

}  // namespace platform

// The error box of the script sets: modal, on the main window, caption
// "Error", the error icon. The rule side shows it through here so that it
// needs no window header of its own.
#pragma once

void ScriptErrorBox(const char* text);

/*
 * Puts the text in a message box, which has no owner window while there is no application object.
 */
#include "engine/qvt/lua/script_error_box.h"

#include "engine/zv/application.h"

#include "platform/window/window.h"

void ScriptErrorBox(const char* text) {
    zv::Application* app = zv::getWinApplication();
    platform::HWND owner = app != nullptr ? app->mainWindow : nullptr;
    platform::MessageBoxA(owner, text, "Error", platform::MB_OK | platform::MB_ICONERROR);
}

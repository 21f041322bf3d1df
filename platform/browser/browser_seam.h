// Test seam of the browser stand-in: what it was started with, the input a
// browser received, a way to wait for the worker without polling the clock,
// and a wrong build revision.
#pragma once

#include <string>
#include <vector>

#include "platform/browser/browser.h"

namespace platform::browser_seam {

// Makes cef_build_revision answer this revision; 0 restores the real one.
void setBuildRevision(int revision);

// Whether the framework runs, and the settings the last cef_initialize got.
bool running();
CefSettings lastSettings();

// Blocks until a callback is due or the worker has nothing left to do;
// false when neither happened within the timeout (a failure guard for
// tests, never a pacing clock).
bool waitForWork(int timeoutMilliseconds);

// The input events the browser received, oldest first, as text:
// "click <x> <y> <left|middle|right> <down|up> <count>",
// "move <x> <y> <leave 0|1>", "wheel <x> <y> <dx> <dy>",
// "key <type> <code> <sys 0|1> <ime 0|1> <modifiers>".
std::vector<std::string> inputLog(CefBrowser& browser);

}  // namespace platform::browser_seam

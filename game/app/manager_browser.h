// Starts and stops the embedded browser framework, once per process, and
// pumps its message loop for the screen that shows a browser.
#pragma once

namespace webui {

class BrowserManager {
public:
    // Starts the framework with its cache (and its log, "debug.log") in the
    // folder. A second start only warns and answers true.
    static bool init(const char16_t* cacheFolder);
    // A stop without a start only warns.
    static void term();
    // One pass of the framework's message loop; its callbacks run inside.
    static void doMessageLoopWork();
    static bool isRunning();
};

}  // namespace webui

#include "platform/window/backend.h"

#include "platform/win/report.h"
#include "platform/win/system.h"

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <deque>
#include <mutex>

namespace platform {

namespace {

// No native windows and no native events: windows live in the tables of
// window.cpp only, and messages come from PostMessageW. Message boxes never
// block: they are written to standard error and reported.
class HeadlessBackend final : public WindowBackend {
public:
    const char* name() const override { return "headless"; }
    bool createWindow(HWND, const char16_t*, int, int, int, int, DWORD) override { return true; }
    void destroyWindow(HWND) override {}
    void showWindow(HWND, int) override {}
    void pumpEvents() override {}
    bool waitEvents(DWORD) override { return false; }

    int messageBox(HWND, const char16_t* text, const char16_t* caption, UINT type) override {
        const std::string t = toUtf8(text != nullptr ? text : u"");
        const std::string c = toUtf8(caption != nullptr ? caption : u"");
        std::fprintf(stderr, "%s%s%s\n", c.c_str(), c.empty() ? "" : ": ", t.c_str());
        std::fflush(stderr);
        const int level = (type & 0xF0) == MB_ICONERROR     ? 1
                          : (type & 0xF0) == MB_ICONWARNING ? 2
                                                            : 3;
        const std::string line = "message box: " + c + (c.empty() ? "" : ": ") + t;
        report(level, line.c_str(), __FILE__, __LINE__, "platform::MessageBoxW");
        {
            std::lock_guard<std::mutex> lock(answersMutex_);
            if (!answers_.empty()) {
                const int answer = answers_.front();
                answers_.pop_front();
                return answer;
            }
        }
        return (type & 0xF) == MB_ABORTRETRYIGNORE ? IDRETRY : IDOK;
    }

    void scriptAnswer(int answer) {
        std::lock_guard<std::mutex> lock(answersMutex_);
        answers_.push_back(answer);
    }

private:
    std::mutex answersMutex_;
    std::deque<int> answers_;
};

std::mutex g_mutex;
std::unique_ptr<WindowBackend> g_backend;
std::atomic<DisplayBackendFactory> g_display_factory{nullptr};

}  // namespace

std::unique_ptr<WindowBackend> makeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

void ScriptMessageBoxAnswer(int answer) {
    if (auto* headless = dynamic_cast<HeadlessBackend*>(&windowBackend())) headless->scriptAnswer(answer);
}

int ShowCursor(BOOL show) {
    static std::atomic<int> count{0};
    const int now = show ? ++count : --count;
    // The pointer changes only when the count crosses between -1 and 0.
    if ((show && now == 0) || (!show && now == -1)) windowBackend().showCursor(now >= 0);
    return now;
}

void registerDisplayBackend(DisplayBackendFactory factory) { g_display_factory = factory; }

const char* selectWindowBackend(bool headless) {
    std::unique_ptr<WindowBackend> chosen;
    if (!headless) {
        if (const DisplayBackendFactory factory = g_display_factory) chosen = factory();
        if (chosen == nullptr)
            report(2, "no display: running headless", __FILE__, __LINE__,
                   "platform::selectWindowBackend");
    }
    if (chosen == nullptr) chosen = makeHeadlessBackend();
    std::lock_guard lock(g_mutex);
    g_backend = std::move(chosen);
    return g_backend->name();
}

void shutdownWindowBackend() {
    std::lock_guard lock(g_mutex);
    g_backend = makeHeadlessBackend();
}

WindowBackend& windowBackend() {
    std::lock_guard lock(g_mutex);
    // Until start-up chooses, windows are headless: tests never need to pick.
    if (g_backend == nullptr) g_backend = makeHeadlessBackend();
    return *g_backend;
}

const char* windowBackendName() { return windowBackend().name(); }

}  // namespace platform

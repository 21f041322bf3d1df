// One loop pass dispatching 128 queued messages to the game's handler,
// against taking the same 128 messages from the headless queue alone.
#include "game/app/application.h"
#include "game/app/message_loop.h"

#include "platform/win/clock.h"
#include "platform/window/window.h"

#include <benchmark/benchmark.h>

namespace {

using namespace platform;

HWND makeWindow() {
    // The static initialiser runs once, so the class is registered and the window created a single
    // time, however often the benchmarks call this.
    static HWND window = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &zv::windowProc;
        wc.lpszClassName = u"bench_loop";
        RegisterClassExW(&wc);
        return CreateWindowExW(0, u"bench_loop", u"", 0, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
    }();
    return window;
}

void post128(HWND window) {
    for (int i = 0; i < 128; ++i) PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(i, i));
}

// The idle callback takes no arguments, so it reaches the running benchmark's application through
// this pointer, which must be set before the loop starts.
qx::Application* g_app = nullptr;
void stopAfterOnePass() { g_app->stopFlag = true; }

void BM_LoopPassDispatching128Messages(benchmark::State& state) {
    useVirtualClock(true);
    qx::Application app;
    g_app = &app;
    qx::WindowLoopHelper handler(app);
    const HWND window = makeWindow();
    qx::setMainWindowHandle(window);
    qx::idleList().Add(&stopAfterOnePass);
    for (auto _ : state) {
        state.PauseTiming();
        post128(window);
        // The idle callback raised the flag in the previous pass; it has to be lowered before the
        // loop is entered again.
        app.stopFlag = false;
        state.ResumeTiming();
        qx::runMessageLoop(app, handler);
    }
    // The idle list outlives app, so the callback that writes to app is dropped before this
    // function returns.
    qx::idleList().ReleaseList();
    qx::setMainWindowHandle(nullptr);
    useVirtualClock(false);
}
BENCHMARK(BM_LoopPassDispatching128Messages);

void BM_HeadlessQueueBareGet128(benchmark::State& state) {
    const HWND window = makeWindow();
    MSG msg{};
    for (auto _ : state) {
        // Posting is left out of the time here as in the loop benchmark, so only taking the
        // messages is compared.
        state.PauseTiming();
        post128(window);
        state.ResumeTiming();
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) benchmark::DoNotOptimize(msg);
    }
}
BENCHMARK(BM_HeadlessQueueBareGet128);

}  // namespace

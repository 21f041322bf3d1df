// The loading loop: while a location or a game loads the main loop stands,
// and the loading code reports its progress here. The loading screen is
// kept on screen and moving: opened at the first report, its bar mapped
// from the reports, a frame of the UI alone rendered at most about sixty
// times a second, the bar filled and the screen closed at the end.
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/kernel/module.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/screen.h"
#include "game/core/module_core.h"
#include "game/ui/forms/form_loading.h"
#include "game/ui/ui_game.h"
#include "platform/win/clock.h"

namespace ui_loading_impl {

constexpr double kLoadingFrameTime = 1.0 / 30.0;
constexpr double kMinFrameGap = 0.016666668;

// At least a thousandth of a second on the performance counter, yielding
// the processor meanwhile. A clock that stands still (a stopped virtual
// clock) is moved on by a real millisecond sleep instead of spinning.
void wait_one_ms() {
    platform::LARGE_INTEGER frequency{}, start{}, now{};
    platform::QueryPerformanceFrequency(&frequency);
    platform::QueryPerformanceCounter(&start);
    const std::int64_t wait = frequency.QuadPart / 1000;
    for (;;) {
        platform::QueryPerformanceCounter(&now);
        if (now.QuadPart - start.QuadPart >= wait) return;
        const std::int64_t before = now.QuadPart;
        platform::Sleep(0);
        platform::QueryPerformanceCounter(&now);
        if (now.QuadPart == before) platform::Sleep(1);
    }
}

game_form_loading_c* loading_form(UI_Game_c& ui) { return dynamic_cast<game_form_loading_c*>(ui.find_form("loading")); }

}  // namespace ui_loading_impl

using namespace ui_loading_impl;

void UI_Game_c::render_loading_frame(double dt) {
    RenderAcquireDevice();
    ScreenBeginFrame();
    ScreenSetTarget(4);
    ScreenEndFrame();
    RenderClear(7, 0, 1.0f, 0);
    update_all_frames(dt);
    RenderPresent(nullptr);
    if (g_core != nullptr) g_core->Render();
    ++loading_frames;
}

void UI_Game_c::fill_loading_bar(float from, float span) {
    for (int i = 0; i < 20; ++i) {
        wait_one_ms();
        if (game_form_loading_c* form = loading_form(*this)) form->set_progress(from + span * static_cast<float>(i) / 20.0f);
        render_loading_frame(kLoadingFrameTime);
    }
}

void UI_Game_c::update_loading(float progress, bool force) {
    const double now = TimerGetSeconds();
    game_form_loading_c* form = loading_form(*this);
    if (form == nullptr) {
        // A report that ends a loading never shown has nothing to close.
        if (progress < 0.0f) return;
        if ((flags() & kTearingDown) == 0) {
            close_forms_except(nullptr);
            recompute_form_mode();
        }
        if (g_core != nullptr) {
            g_core->Render();
            g_core->flags |= CORE_UI_LOADING;
        }
        open_form(nullptr, 0, "loading", nullptr, 0, 0);
        loading_frame_time_ = now;
        render_loading_frame(kLoadingFrameTime);
        if (loading_form(*this) == nullptr) return;
        fill_loading_bar(0.0f, progress >= 1.0f ? 1.0f : 0.15f);
        return;
    }
    if (progress < 0.0f) {
        if (form->get_progress() <= 0.86f) {
            render_loading_frame(kLoadingFrameTime);
            fill_loading_bar(0.85f, 0.15f);
        }
        close_form("loading");
        if (g_core != nullptr) g_core->flags &= ~CORE_UI_LOADING;
        return;
    }
    form->set_progress(0.6f * progress + 0.15f);
    const double dt = now - loading_frame_time_;
    if (force || dt >= kMinFrameGap) {
        loading_frame_time_ = now;
        render_loading_frame(dt);
    }
}

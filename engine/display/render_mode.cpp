/*
 * Holds the window and the view-size hook as process-wide state, replaced by their setters, and
 * builds each event on its first use.
 */
#include "engine/display/render_mode.h"

#include "engine/zv/application.h"

namespace {

platform::HWND g_renderWindow = nullptr;
RenderViewSizeHook g_viewSizeHook = nullptr;

}  // namespace

platform::HWND Render_GetMainWindow() {
    if (g_renderWindow) return g_renderWindow;
    // Asked anew on each call, so the fallback follows the application; without one the result is
    // null.
    const zv::Application* app = zv::getWinApplication();
    return app ? app->mainWindow : nullptr;
}

void Render_SetMainWindow(platform::HWND window) { g_renderWindow = window; }

Callbacker_T<const RenderMode_t*>& RenderWindowedEvent() {
    static Callbacker_T<const RenderMode_t*> event(true);
    return event;
}

Callbacker_T<void>& RenderModeSetEvent() {
    static Callbacker_T<void> event(true);
    return event;
}

void Render_SetViewSizeHook(RenderViewSizeHook hook) { g_viewSizeHook = hook; }

void Render_AdjustDisplaySize(std::int32_t* width, std::int32_t* height) {
    if (g_viewSizeHook && width && height) g_viewSizeHook(width, height);
}

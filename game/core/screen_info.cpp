/*
 * Stacks info lines in rows 14 pixels apart and runs the frame's pass over the core's helpers. The
 * constructor takes the row below the lowest shown line, or hands its values to a shown line with
 * the same label; the destructor closes the gap a shown line leaves. The sign of x tells shown
 * lines from merged ones, so merged objects take no row.
 */
#include "game/core/screen_info.h"

#include "game/core/module_core.h"
#include "game/core/screen_port.h"

#include <cstring>

namespace {

helper_screen_info_text_c* as_info_text(core_helper_c* helper) {
    return dynamic_cast<helper_screen_info_text_c*>(helper);
}

}  // namespace

helper_screen_info_text_c::helper_screen_info_text_c(const char* label_text, const char* value, float duration,
                                                     std::uint32_t argb)
    : colour(argb), label(label_text != nullptr ? label_text : ""), text(value != nullptr ? value : "") {
    remaining = duration;
    bool any_shown = false;
    float lowest = 0.0f;
    for (core_helper_c* h = next(); h != nullptr; h = h->next()) {
        helper_screen_info_text_c* line = as_info_text(h);
        if (line == nullptr || !line->shown()) continue;
        if (line->label == label) {
            line->text = text;
            line->remaining = duration;
            line->colour = colour;
            // With no time left, the merged object is deleted by the first pass that subtracts a
            // positive frame time.
            remaining = 0.0f;
            x = kMergedX;
            return;
        }
        if (!any_shown || line->y > lowest) lowest = line->y;
        any_shown = true;
    }
    x = kShownX;
    // Shown lines at 14 and 28 put the new one at 42; when the line at 14 goes, the others move up
    // to 14 and 28.
    y = any_shown ? lowest + kLineStep : kLineStep;
}

helper_screen_info_text_c::~helper_screen_info_text_c() {
    if (!shown() || g_core == nullptr) return;
    for (core_helper_c* h = g_core->helpers; h != nullptr; h = h->next()) {
        helper_screen_info_text_c* line = as_info_text(h);
        if (line != nullptr && line != this && line->y > y) line->y -= kLineStep;
    }
}

bool helper_screen_info_text_c::draw() {
    if (!shown()) return false;
    screen_port().draw_info_line(x, y, colour, label.c_str(), text.c_str());
    return true;
}

void draw_screen_helpers() {
    ModuleCore_c* core = g_core;
    if (core == nullptr) return;
    screen_port_c& port = screen_port();
    port.begin_helpers();
    const float seconds = static_cast<float>(core->frame_dt);
    bool restore = true;
    for (core_helper_c* helper = core->helpers; helper != nullptr;) {
        core_helper_c* following = helper->next();
        if (restore) port.set_camera(core->camera.view, core->camera.projection);
        restore = helper->draw();
        // Time is taken off after drawing, so even a helper with a very short duration gets one
        // draw call.
        helper->remaining -= seconds;
        if (helper->remaining < 0.0f) delete helper;
        helper = following;
    }
    port.end_helpers();
}

/*
 * Joins open forms to the processors that drive them. A form keeps its processor through a hook,
 * passes control events to it, and asks it before closing; an agreed close then goes on to the
 * game UI. Destruction tells the processor without waiting for consent. Screen effects go through
 * one installed player shared by all forms.
 */
#include "game/core/form_processing.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"

#include <cstring>

namespace {
screen_effect_player_t g_screen_effect_player = nullptr;
}

void set_screen_effect_player(screen_effect_player_t player) { g_screen_effect_player = player; }

void game_form_c::play_screen_effect(const char* effect, const char* control) {
    if (g_screen_effect_player != nullptr) g_screen_effect_player(*this, effect, control);
}

game_form_c::~game_form_c() {
    // The releases of keys this form took reach nobody.
    if (g_core != nullptr && g_core->ui) g_core->ui->forget_form_keys(this);
    // The hook is cleared before on_close because a counted processor may delete itself in that
    // call; the local pointer carries the last call.
    if (form_custom_processing_c* linked = processor()) {
        dialog_processor_.clear();
        linked->on_close(close_destroyed);
    }
    // The hooks on the form clear as hook_target_c goes.
}

void game_form_c::get_tag_picture(std::string& result, const char* control) {
    (void)control;
    result = "unknown_picture.png";
}

void game_form_c::get_tag_text(std::u16string& result, const char* control, const std::u16string& tag,
                               const std::u16string& argument) {
    (void)control, (void)argument;
    result = u"?tag?" + tag + u"?";
}

bool game_form_c::query_close(close_reason_e reason) {
    form_custom_processing_c* linked = processor();
    // A form without a processor agrees at once. A refusal leaves the form open, and
    // close_destroyed never asks the UI to close it again.
    const bool agreed = linked == nullptr || linked->on_close(reason);
    if (agreed && reason != close_destroyed && g_core != nullptr && g_core->ui) {
        const std::string name = description_name();  // the form may go with the close
        g_core->ui->close_form(name.c_str());
    }
    return agreed;
}

void game_form_c::attach_processing(form_custom_processing_c* processor) {
    if (processor == nullptr) return;
    // The processor may answer with another object or with null; null leaves the present link as
    // it was.
    form_custom_processing_c* linked = processor->link(this);
    if (linked == nullptr) return;
    dialog_processor_.set_target(linked);
}

form_custom_processing_c* game_form_c::processor() const {
    return static_cast<form_custom_processing_c*>(dialog_processor_.target);
}

bool game_form_c::process_event(form_event_t event, const char* control) {
    form_custom_processing_c* linked = processor();
    return linked != nullptr && linked->event(*this, event, control != nullptr ? control : "");
}

bool game_form_c::set_control_script(const char* control, const char* script) {
    control_scripts[control != nullptr ? control : ""] = script != nullptr ? script : "";
    return true;
}

const std::string* game_form_c::control_script(const char* control) const {
    const auto it = control_scripts.find(control != nullptr ? control : "");
    return it != control_scripts.end() ? &it->second : nullptr;
}

// For entertext_processing_c the count goes from 1 to 2 in link and back to 1 in on_close, so the
// maker's reference remains.
void close_unused_processor(form_custom_processing_c* processor) {
    if (processor == nullptr) return;
    processor->link(nullptr);
    processor->on_close(close_destroyed);
}

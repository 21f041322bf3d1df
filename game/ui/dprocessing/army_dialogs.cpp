/*
 * Runs the two dialogs in which the player divides units between two army slots with a slider. The
 * constructors copy the counts, start() sets up the slider, and event 13 turns the slider's value
 * into new counts and queues the text tags that show them. Until the form closes these counts live
 * in the processor alone: on_close() with reason 0 writes them to the army of the session's hero,
 * and then the panels are told to update both slots. Reason 3 comes as a separate call that gives
 * up the form's reference, so nothing may use the processor after it.
 */
#include "game/ui/dprocessing/army_dialogs.h"

#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "game/arena/arena_belligerent.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/army.h"
#include "game/ui/forms/hero_army.h"
#include "game/ui/forms/super_frame.h"
#include "game/ui/ui_text.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace army_dialogs_impl {

logic_unit_c* hero_unit() {
    // Null without a core, without a session or without a hero. The closing dialogs ask anew
    // instead of keeping a pointer from their opening, and write nothing when the answer is null.
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    return session != nullptr ? session->get_hero_lu() : nullptr;
}

// The form's "slider"; its absence is a broken layout.
gui_slider_c* form_slider(game_form_c& form) {
    auto* slider = dynamic_cast<gui_slider_c*>(form.find_control("slider"));
    if (slider == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return slider;
}

servlib::storage_wstr_t wide(const std::string& text) {
    const std::u16string w = ui_shell::widen(text.c_str());
    return servlib::storage_wstr_t(w.c_str());
}

// Puts the two tags on the form's refresh list (once each).
void queue_refresh(game_form_c& form, const char* first, const char* second) {
    for (const char* tag : {first, second})
        name_index_add(form.pending_refresh, tag);
}

bool is(const char* control, const char* name) { return control != nullptr && std::string(control) == name; }

}  // namespace army_dialogs_impl

using namespace army_dialogs_impl;

std::string army_dialog_picture(const std::string& unit, const char* tag) {
    if (tag != nullptr && std::string(tag) == "face" && !unit.empty()) return unit + ".png";
    return "unknown_picture.png";
}

// ---- split dialog -------------------------------------------------------------------------

split_dialog_processing_c::split_dialog_processing_c(std::int32_t source_slot, std::int32_t target_slot,
                                                     common_hero_army_c* panel, const char* unit, std::int32_t extra,
                                                     std::int32_t total, std::int32_t first_target)
    : unit_(unit != nullptr ? unit : ""),
      target_(std::min(first_target, total)),
      extra_(extra),
      total_(std::max(total - extra, 1)),
      source_slot_(source_slot),
      target_slot_(target_slot),
      panel_(panel) {}

form_custom_processing_c* split_dialog_processing_c::link(game_form_c* form) {
    (void)form;
    add_ref();
    return this;
}

gui_slider_c* split_dialog_processing_c::slider(game_form_c& form) const { return form_slider(form); }

void split_dialog_processing_c::start(game_form_c& form) {
    game_form_c::center_on_screen(form);
    gui_slider_c* s = slider(form);
    // total_ is the part the slider divides; extra_ units stay in the source slot on top of it.
    // With a total of 10 and an extra of 3 from the caller, total_ is 7 and the slider runs from 1
    // to 6, so the source keeps between 4 and 9 units. The max keeps the range from turning over
    // at total_ 1, where it becomes 1 .. 1.
    s->set_range(1, std::max(total_ - 1, 1));
    s->slider_flags |= GUI_SLIDER_SNAP;
    if (target_ < 1) target_ = total_ / 2;
    s->set_value(target_);
}

bool split_dialog_processing_c::event(game_form_c& form, form_event_t event, const char* control) {
    if (event == 6 || event == 10) {
        if (is(control, "b_even")) {
            // Half of total_, rounded down and without extra_: 7 gives the target 3. The buttons
            // move the slider and leave target_ alone; event 13 reads it back.
            slider(form)->set_value(total_ / 2);
            return true;
        }
        if (is(control, "s_left") || is(control, "s_right")) {
            slider(form)->step(is(control, "s_left"));
            return true;
        }
        return false;
    }
    if (event == 13) {
        target_ = slider(form)->get_value();
        queue_refresh(form, "group1", "group2");
        form.refresh_pending();
        return true;
    }
    return false;
}

servlib::storage_wstr_t split_dialog_processing_c::text(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    if (t == "name") return wide("<label=cpsn_" + unit_ + ">");
    // The two texts add up to total_ + extra_ wherever the slider stands: with total_ 7, extra_ 3
    // and target_ 2 they read 8 and 2. on_close() writes the same two numbers, so the formulas
    // must change together.
    if (t == "group1") return wide(std::to_string(total_ - target_ + extra_));
    if (t == "group2") return wide(std::to_string(target_));
    return wide("?spl?" + t + "?");
}

bool split_dialog_processing_c::on_close(close_reason_e reason) {
    // Returns at once, because the release may have destroyed this object and no member can be
    // read after it.
    if (reason == 3) {
        release();  // the form's reference; may be the last
        return true;
    }
    logic_unit_c* hero = hero_unit();
    if (panel_.target != nullptr && hero != nullptr && reason == 0) {
        army_c army;
        army.attach(hero);
        // An empty target slot has no stack whose count could be set, so the units are split off
        // the source into it. With a stack already there, both counts are set outright, and their
        // sum stays total_ + extra_.
        if (army.get_count(target_slot_) < 1) {
            if (target_ > 0) army.split_to_slot(source_slot_, target_slot_, target_, true);
        } else {
            army.set_count(source_slot_, total_ + extra_ - target_, true);
            army.set_count(target_slot_, target_, true);
        }
        // The army object is a working copy until this call; the panels are told afterwards, so
        // that they find the new counts.
        army.write_back();
        common_hero_army_c::notify_all(source_slot_, target_slot_);
    }
    return true;
}

// ---- move dialog ---------------------------------------------------------------------------

namespace dprocess_units {

mov_from_reserve_dialog_processing_c::mov_from_reserve_dialog_processing_c(
    common_hero_army_c* panel, const char* unit, std::int32_t target_count, std::int32_t source_count,
    std::int32_t maximum, std::int32_t unit_cost, std::int32_t leadership, std::int32_t source_slot,
    std::int32_t target_slot)
    : unit_(unit != nullptr ? unit : ""),
      target_(target_count),
      start_target_(target_count),
      source_(source_count),
      start_source_(source_count),
      maximum_(maximum),
      panel_(panel),
      unit_cost_(unit_cost),
      leadership_(leadership),
      source_slot_(source_slot),
      target_slot_(target_slot) {}

form_custom_processing_c* mov_from_reserve_dialog_processing_c::link(game_form_c* form) {
    (void)form;
    add_ref();
    return this;
}

bool mov_from_reserve_dialog_processing_c::blocked() const {
    // Counts the whole target stack, not just the units moved. With leadership 100 and a unit cost
    // of 30, a target of 3 leaves 10 and passes, while 4 leaves -20 and blocks; exactly 0 still
    // passes. The product is taken in 64 bits because two large 32-bit factors could overflow.
    const std::int64_t left = static_cast<std::int64_t>(leadership_) -
                              static_cast<std::int64_t>(unit_cost_) * static_cast<std::int64_t>(target_);
    return left < 0 || maximum_ <= 0;
}

void mov_from_reserve_dialog_processing_c::update_controls(game_form_c& form) {
    // Shows the tags queued by event 13 before the controls are set. "lim_lead" appears whenever
    // b_ok is blocked, also when maximum_ is 0 and leadership is not the reason. A layout without
    // the two limit controls is accepted.
    form.refresh_pending();
    form.enable_control("b_ok", true);
    for (const char* c : {"slider", "s_left", "s_right"}) form.enable_control(c, maximum_ > 0);
    const bool stop = blocked();
    form.enable_control("b_ok", !stop);
    if (gui_frameobject_c* lead = form.find_control("lim_lead")) {
        if (stop)
            lead->show();
        else
            lead->hide();
    }
    if (gui_frameobject_c* units = form.find_control("lim_units")) units->hide();
}

void mov_from_reserve_dialog_processing_c::start(game_form_c& form) {
    game_form_c::center_on_screen(form);
    gui_slider_c* s = form_slider(form);
    // The range ends at the whole source stack, not at maximum_, so the player can choose more
    // than the leadership allows; update_controls() then disables b_ok.
    s->set_range(1, start_source_);
    s->slider_flags |= GUI_SLIDER_SNAP;
    s->set_value(maximum_);
    update_controls(form);
}

bool mov_from_reserve_dialog_processing_c::event(game_form_c& form, form_event_t event, const char* control) {
    if (event == 6 || event == 10) {
        if (is(control, "s_left") || is(control, "s_right")) {
            form_slider(form)->step(is(control, "s_left"));
            return true;
        }
        return false;
    }
    if (event == 13) {
        const std::int32_t v = form_slider(form)->get_value();
        // Both counts are worked out from the starting ones, so repeated slider events do not add
        // up. Starting with 5 and 8, a value of 3 gives 8 and 5, and a later value of 2 gives 7
        // and 6.
        target_ = start_target_ + v;
        source_ = start_source_ - v;
        moved_ = v;
        queue_refresh(form, "army", "garrison");
        update_controls(form);
        return true;
    }
    return false;
}

servlib::storage_wstr_t mov_from_reserve_dialog_processing_c::text(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    if (t == "name") return wide("<label=cpn_" + unit_ + ">");
    if (t == "army") return wide(std::to_string(target_));
    if (t == "garrison") return wide(std::to_string(source_));
    return wide("?buy?" + t + "?");
}

bool mov_from_reserve_dialog_processing_c::on_close(close_reason_e reason) {
    if (reason == 3) {
        release();
        return true;
    }
    if (reason == 0)
        if (logic_unit_c* hero = hero_unit()) {
            army_c army;
            army.attach(hero);
            // Sets name and count together, so this works for an empty target slot as well as for
            // a stack being enlarged.
            army.set_slot(target_slot_, unit_.c_str(), target_, true);
            if (source_ > 0)
                army.set_slot(source_slot_, unit_.c_str(), source_, true);
            else
                army.clear_slot(source_slot_, true);
            army.write_back();
        }
    // Runs after a cancel too, since the selection that led to the dialog has to go either way.
    // The hook's target is null once the panel is gone, and the other panels are still told.
    if (auto* panel = static_cast<common_hero_army_c*>(panel_.target)) panel->drop_selection();
    common_hero_army_c::notify_all(source_slot_, target_slot_);
    return true;
}

}  // namespace dprocess_units

// The two slider dialogs of the hero army panel. The split dialog
// ("dlg_split", texts "spl") divides one slot's units between it and
// another slot; the move dialog ("dlg_army_reserve_moving", texts "mov")
// moves part of a stack when all of it would exceed the leadership left.
// Each is the form's processor and the info container of its texts; the
// form's link and close take and give back one reference, the container
// registry holds another.
#pragma once

#include "engine/servlib/memory/hook.h"
#include "game/core/form_processing.h"
#include "game/core/info_container.h"

#include <cstdint>
#include <string>

class common_hero_army_c;
class logic_unit_c;
class gui_slider_c;

// What the slider dialogs share (the army dialogs' and the trade dialogs'):
// the form's "slider" (missing or of another class: fatal), and tags queued
// for the form's refresh once each.
namespace army_dialogs_impl {
gui_slider_c* form_slider(game_form_c& form);
void queue_refresh(game_form_c& form, const char* first, const char* second);
// The session's hero unit, or null.
logic_unit_c* hero_unit();
// An 8-bit text as a tag text.
servlib::storage_wstr_t wide(const std::string& text);
// Whether the control's name is the name.
bool is(const char* control, const char* name);
}  // namespace army_dialogs_impl

// Both dialogs' pictures: "face" is the unit's picture (unit + ".png"),
// everything else, and an empty unit, "unknown_picture.png".
std::string army_dialog_picture(const std::string& unit, const char* tag);

class split_dialog_processing_c final : public form_custom_processing_c, public interface_info_container_c {
public:
    // The target amount is first_target clamped to the total; the total is
    // kept as max(total - extra, 1).
    split_dialog_processing_c(std::int32_t source_slot, std::int32_t target_slot, common_hero_army_c* panel,
                              const char* unit, std::int32_t extra, std::int32_t total, std::int32_t first_target);

    form_custom_processing_c* link(game_form_c* form) override;
    // Reason 0 with the panel and a hero alive: the slots get the split;
    // every panel updates both slots. Reason 3 gives back the form's
    // reference. Always true.
    bool on_close(close_reason_e reason) override;
    bool event(game_form_c& form, form_event_t event, const char* control) override;
    // Centres the form, snaps the slider to 1 .. max(total - 1, 1) and puts
    // it at the target amount (total / 2 when below 1).
    void start(game_form_c& form) override;
    servlib::storage_wstr_t text(const char* tag) override;
    std::string picture(const char* tag) override { return army_dialog_picture(unit_, tag); }

    std::int32_t target_amount() const { return target_; }
    std::int32_t total() const { return total_; }

private:
    gui_slider_c* slider(game_form_c& form) const;

    std::string unit_;
    std::int32_t target_ = 0;
    std::int32_t extra_ = 0;
    std::int32_t total_ = 1;
    std::int32_t source_slot_ = 0, target_slot_ = 0;
    servlib::hook_s panel_;
};

namespace dprocess_units {

class mov_from_reserve_dialog_processing_c final : public form_custom_processing_c,
                                                   public interface_info_container_c {
public:
    mov_from_reserve_dialog_processing_c(common_hero_army_c* panel, const char* unit, std::int32_t target_count,
                                         std::int32_t source_count, std::int32_t maximum, std::int32_t unit_cost,
                                         std::int32_t leadership, std::int32_t source_slot, std::int32_t target_slot);

    form_custom_processing_c* link(game_form_c* form) override;
    // Reason 0 with a hero: the target slot gets the target count, the
    // source the rest (emptied at 0). Any reason but 3: the panel drops its
    // selection and every panel updates both slots. Always true.
    bool on_close(close_reason_e reason) override;
    bool event(game_form_c& form, form_event_t event, const char* control) override;
    // Centres the form, snaps the slider to 1 .. the starting source count
    // at the maximum, and updates the controls.
    void start(game_form_c& form) override;
    servlib::storage_wstr_t text(const char* tag) override;
    std::string picture(const char* tag) override { return army_dialog_picture(unit_, tag); }

    // Blocked while the target stack would cost more than the leadership
    // left, or nothing may be moved.
    bool blocked() const;
    std::int32_t target_count() const { return target_; }
    std::int32_t source_count() const { return source_; }

private:
    void update_controls(game_form_c& form);

    std::string unit_;
    std::int32_t target_ = 0, start_target_ = 0;
    std::int32_t source_ = 0, start_source_ = 0;
    std::int32_t moved_ = 0;
    std::int32_t maximum_ = 0;
    servlib::hook_s panel_;
    std::int32_t unit_cost_ = 0;
    std::int32_t leadership_ = 0;
    std::int32_t source_slot_ = 0, target_slot_ = 0;
};

}  // namespace dprocess_units

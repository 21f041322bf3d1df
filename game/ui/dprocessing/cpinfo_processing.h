// The unit information window's helpers and the unit dismissal dialog.
//
// The dismissal dialog ("dlg_delete", texts "del") sends away part or all
// of one stack of the hero's army: a slider chooses how many go, "group1"
// and "group2" show how many stay and go; confirming writes the stack's new
// count. It is opened at the next tick after the unit info window's kill
// button (dismiss_open_delayed_c), which replaces "dlg_chesspiece" by it.
//
// The features text of the unit info window is split into features at a
// fixed set of punctuation marks (ASCII and the full-width and CJK marks);
// the hovered feature is shown in bold by rewriting the features label.
#pragma once

#include "engine/servlib/memory/hook.h"
#include "game/core/core_delayed_code.h"
#include "game/core/form_processing.h"
#include "game/core/info_container.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class client_arena_actor_c;
class common_hero_army_c;
class gui_text_c;
struct arena_actor_logic_params_s;
namespace servlib {
class block_par_c;
}

// ---- features ------------------------------------------------------------------------------

// The separators between the features of a features text: UTF-16 units,
// never parts of a surrogate pair.
const std::u16string& cpinfo_feature_separators();
// The text split at every separator: pieces[i] is followed by separators[i]
// (the last piece by none), so that joining them gives the text back.
struct cpinfo_features_s {
    std::vector<std::u16string> pieces;
    std::vector<char16_t> separators;
};
cpinfo_features_s cpinfo_split_features(const std::u16string& text);
std::u16string cpinfo_join_features(const cpinfo_features_s& features);
// The text with feature n (from 1; piece n - 1) wrapped in the bold-on and
// bold-off label references; false (text unchanged) when there is no such
// piece.
bool cpinfo_bold_feature(const std::u16string& text, std::int32_t n, std::u16string& out);

// ---- unit information ---------------------------------------------------------------------

// The processor of "info_chesspiece" and "dlg_chesspiece": beside the tags
// of the unit's "cpi" container it adds the damage-type and ability icons,
// the round counters of the spells acting on the unit, the hover hints of
// the window's parts (features one by one, the hovered one in bold) and the
// kill button that leads to the dismissal dialog. It lives until its form
// closes.
class cpinfo_processing_c final : public form_custom_processing_c {
public:
    // A stack of the hero's army (1-based slot), its block built at start;
    // the panel is refreshed on close.
    cpinfo_processing_c(std::int32_t army_slot, common_hero_army_c* panel);
    // The caller's parameter block (a town's unit, a unit for sale), which
    // must outlive the dialog, shown through a display unit of its own; the
    // watched panel (or null) is refreshed on close; no_dismiss disables
    // the kill button.
    cpinfo_processing_c(arena_actor_logic_params_s* params, common_hero_army_c* watched, bool no_dismiss);
    // A unit offered in a building (a town's unit or garrison stack): the
    // window owns the block and shows it through a display unit named after
    // the unit; no kill button, no panel.
    cpinfo_processing_c(std::unique_ptr<arena_actor_logic_params_s> params, const char* unit_name);
    // A piece on the battle board (watched: the window shows nothing of it
    // once it is gone), with the spells acting on it.
    cpinfo_processing_c(client_arena_actor_c* piece, common_hero_army_c* watched);
    ~cpinfo_processing_c() override;

    // For a stack of the hero's army before any form: forgets the form and
    // builds the slot's display unit (none for an empty slot). The army
    // panel keeps one such prepared window per slot.
    void load_slot_unit();

    void start(game_form_c& form) override;
    // 14 on "b_kill": the dismissal dialog at the next tick. 1: the hint of
    // the control (and its feature); 3 on the hinted control: the hint goes.
    bool event(game_form_c& form, form_event_t event, const char* control) override;
    // The features label as it was, the panel refreshed (once); true. The
    // form going (3) deletes the processor.
    bool on_close(close_reason_e reason) override;
    // Puts the features label back as it stood when the dialog started.
    void reset_feature_highlight();

    std::int32_t army_slot() const { return army_slot_; }
    std::int32_t hovered_feature() const { return hovered_; }
    const std::string& hint_control() const { return hint_control_; }
    // The unit shown (null when none, or once a battle piece died) and the
    // parameter block it reads.
    client_arena_actor_c* unit() const;
    const arena_actor_logic_params_s* params() const;

private:
    struct hint_s {
        std::u16string header, body, style;
    };
    // The hint row of the control; false when it has none.
    bool select_hint(const std::string& control, hint_s& hint);
    // The feature under the pointer made bold: true when it is a feature
    // other than the one hovered before.
    bool hover_features();
    // The hovered feature's hint; false when it has none.
    bool feature_hint(hint_s& hint) const;
    void open_hint(game_form_c& form, const std::string& control, const hint_s& hint);
    std::u16string style(const char16_t* key) const;
    void make_damage_icons(game_form_c& form);
    void make_ability_icons(game_form_c& form);
    void make_round_counters(game_form_c& form);
    void set_features_label(const std::u16string& text);
    // The display unit of the army slot's stack (none for an empty slot).
    void make_slot_unit();
    // The name scripts know the shown unit by ("" without one).
    std::string owner_name() const;

    servlib::hook_s form_;
    std::int32_t army_slot_ = -1;
    std::int32_t hovered_ = -1;
    servlib::hook_s owner_;
    const servlib::block_par_c* hints_ = nullptr;
    std::string hint_control_;
    std::u16string features_text_;
    std::u16string features_label_;  // the features label's name
    bool has_features_text_ = false;
    gui_text_c* features_control_ = nullptr;  // owned by the form's frame
    std::unique_ptr<arena_actor_logic_params_s> own_params_;
    // The unit shown: a display unit of this window's (owned_unit_) or a
    // battle piece, held by hook either way.
    servlib::hook_s unit_;
    std::unique_ptr<client_arena_actor_c> owned_unit_;
    bool no_dismiss_ = false;
    bool closed_ = false;
};

// ---- dismissal -----------------------------------------------------------------------------

class del_dialog_processing_c final : public form_custom_processing_c, public interface_info_container_c {
public:
    // The maximum is max(stack - only_stack, 1); the dismiss count starts at
    // min(proposed, stack).
    del_dialog_processing_c(std::int32_t army_slot, common_hero_army_c* panel, const char* unit,
                            std::int32_t only_stack, std::int32_t stack_count, std::int32_t proposed);

    form_custom_processing_c* link(game_form_c* form) override;
    // Confirmed with the panel and a hero alive: the slot keeps maximum -
    // dismissed + only_stack units (none empties it) and every panel hears
    // of the slot. Reason 3 gives back the form's reference. Always true.
    bool on_close(close_reason_e reason) override;
    bool event(game_form_c& form, form_event_t event, const char* control) override;
    // Centres the form and puts the slider (1 .. maximum) at the dismiss
    // count (at least 1).
    void start(game_form_c& form) override;
    servlib::storage_wstr_t text(const char* tag) override;
    std::string picture(const char* tag) override;

    std::int32_t dismiss_count() const { return dismiss_; }
    std::int32_t maximum() const { return maximum_; }

private:
    std::string unit_;
    std::int32_t dismiss_ = 0;
    std::int32_t only_stack_ = 0;
    std::int32_t maximum_ = 1;
    std::int32_t army_slot_ = 0;
    servlib::hook_s owner_;
};

// What the dialog proposes for a stack: the units of the type beyond what
// the hero's leadership commands (over slots 1..5), or else the whole
// stack. A cost of 0 counts as 1.
std::int32_t dismiss_proposed_count(std::int32_t leadership, std::int32_t cost, std::int32_t type_total,
                                    std::int32_t stack_count);

// Run at the next tick after a kill click: works out the proposal for the
// hero's army slot, registers the dialog as "del", closes
// "dlg_chesspiece" and opens "dlg_delete". The panel is held by hook.
class dismiss_open_delayed_c final : public core_delayed_code_c {
public:
    dismiss_open_delayed_c(std::int32_t army_slot, common_hero_army_c* panel);
    void run() override;
    void on_timer_removed() override { delete this; }
    // Posts the code on the core's timer (deleted at once without a core).
    static void post(std::int32_t army_slot, common_hero_army_c* panel);

private:
    std::int32_t army_slot_;
    servlib::hook_s panel_;
};

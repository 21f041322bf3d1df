// The hero army panel: the controller behind the hero's ten army slots
// wherever a screen shows them (slots 1-5 fight, 6-10 are the reserve).
// It owns no controls: the host form forwards its control events, and the
// panel shows and hides the slot controls of the host's frame ("hub_N"
// click zones, "ramka_N" highlight frames, "divide_N" buttons, hint zones).
// Every change goes through army_c on the hero's logic unit with
// propagation on, so every other view of that army follows; every live
// panel then updates the changed slots.
#pragma once

#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class cpinfo_processing_c;
class game_form_c;
class gui_frame_c;

// What a host screen redraws when the army (or the selection) changed.
class arena_actor_info_c;

class army_callback_c {
public:
    virtual ~army_callback_c() = default;
    virtual void on_army_changed() = 0;
};

class common_hero_army_c : public servlib::hook_target_c {
public:
    static constexpr std::int32_t kSlots = 10;
    static constexpr std::int32_t kArmySlots = 5;

    common_hero_army_c();
    ~common_hero_army_c() override;
    common_hero_army_c(const common_hero_army_c&) = delete;
    common_hero_army_c& operator=(const common_hero_army_c&) = delete;

    // Every live panel updates the two slots, oldest panel first.
    static void notify_all(std::int32_t slot_a, std::int32_t slot_b);
    static const std::vector<common_hero_army_c*>& panels();

    // Binds the panel to its host form and the frame holding the slot
    // controls, drops the selection, registers the "hui" texts and has every
    // panel update slots 1-5.
    void attach(game_form_c* form, gui_frame_c* frame);
    // A control event the host forwards; true when consumed.
    bool handle_event(std::int32_t event, const char* control);
    // Hides the highlight frames and "divide_" buttons, tells the army
    // callbacks, forgets the selected slot. A missing "ramka_" frame of
    // slots 1-5 is fatal.
    virtual void drop_selection();
    // Slot a and, when b >= 0, slot b redrawn on every panel.
    virtual void update_slots(std::int32_t slot_a, std::int32_t slot_b);
    // Sets the selected slot's count (0 empties it), updates it everywhere
    // and drops the selection.
    void set_selected_count(std::int32_t count);
    // The hero's leadership minus what slots 1-5 would need with that many
    // more units of the kind; 0 without a hero.
    static std::int32_t leadership_left(const char* unit, std::int32_t count);

    // Clicking slot n (the "hub_" zone or a "divide_" button).
    void click_slot(std::int32_t n, bool left, bool right);
    // Moves the stack of slot `from` to the empty or same-unit slot `to`,
    // through the move or split dialog where leadership or the player asks.
    void move_stack(std::int32_t from, std::int32_t to, bool merge, bool force_split);

    // The unit information of a stack (slot -1: the selected one): a "cpi"
    // container for the actor index slot - 1 named after the unit, its
    // block the unit's battle parameters at the stack's count with the
    // army's morale applied ("@mo@fake" on the morale, "attack_moral_bonus"
    // and "defense_moral_bonus" from the morale row) unless the cached
    // record's flag is set. With drop the selection is dropped. The script
    // hook "on_army_unit_changed" runs with the unit name. Null for no such
    // slot or an empty one; the caller receives one reference.
    arena_actor_info_c* build_unit_info(std::int32_t slot, bool drop);

    // The army hint of army slot index + 1 (index 0-4), over its hint zone:
    // the slot's battle unit published as the "gen" texts (kept while the
    // hint opens), the map's army hint labels, and the form "spell_hint".
    // Nothing for the open hint's slot, while the hero window shows the
    // extra inventory, or when the zone is missing or hidden.
    void open_army_hint(std::int32_t index);

    std::int32_t selected_slot() const { return selected_; }
    std::int32_t hint_slot() const { return hint_slot_; }
    // The unit information kept for army slot index + 1 (index 0-4; null
    // when none was prepared yet), rebuilt on every update of the slot.
    cpinfo_processing_c* unit_info(std::int32_t index) const;
    game_form_c* form() const;
    gui_frame_c* frame() const { return frame_; }

    // Told on every change of the army or of the selection (null: none).
    army_callback_c* first_callback = nullptr;
    army_callback_c* second_callback = nullptr;

private:
    void show_ramka(std::int32_t n, bool show);
    void show_divide(std::int32_t n, bool show);
    void swap_slots(std::int32_t from, std::int32_t to);
    void finish_change();
    // The unit information window of slot n's stack.
    void open_unit_info(std::int32_t n, const char* form_name, std::int32_t extra);
    void open_split(std::int32_t from, std::int32_t to, const std::string& unit, std::int32_t total,
                    std::int32_t first_target);
    void tell_callbacks();
    void update_own(std::int32_t slot);

    servlib::hook_s form_;
    gui_frame_c* frame_ = nullptr;
    std::int32_t selected_ = -1;
    std::int32_t hint_slot_ = -1;
    bool broadcast_ = false;
    std::unique_ptr<cpinfo_processing_c> unit_info_[kArmySlots];
};

// The selected slot's unit and count of the panel's army (empty and 0
// without a selection or a hero).
void hero_army_get_slot(const common_hero_army_c* panel, std::string* unit, std::int32_t* count);
// Writes unit and count into the panel's selected slot, if any.
void hero_army_set_slot(const common_hero_army_c* panel, const char* unit, std::int32_t count);
// Adds bought units to the first of slots 1..slots that holds the same
// unit, else the first empty one; false without a hero or a place. The
// slot taken goes into *slot.
bool hero_army_add_units(const char* unit, std::int32_t count, std::int32_t* slot, std::int32_t slots);
// The count of a hero's army slot, 0 without a hero.
std::int32_t hero_army_slot_count(std::int32_t slot);

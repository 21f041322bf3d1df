// The logic actions that change what a unit fights with: CHANGE_ARMY
// (slot by slot, from an embryo, or a share of another unit's army copied
// or moved, with an optional backup of the old army for the fight) and
// FIGHT_MODE (the unit becomes the opponent of the next fight and the
// battle's loading starts), with the end of a fight that restores the
// backed-up armies (the battle code calls end_fight).
#pragma once

#include "game/scenario/logic_action.h"
#include "game/scenario/luselected.h"

#include <cstdint>
#include <string>

class army_c;

class logic_action_change_army_c final : public logic_action_c {
public:
    static constexpr int kSlots = 10;
    enum mode_e : std::uint32_t { mode_slots = 0, mode_embryo = 1, mode_copy_share = 2, mode_move_share = 3 };
    static constexpr std::uint32_t kBackup = 0x100;  // dop bit 8
    static constexpr std::uint32_t kSetNrs = 0x200;  // dop bit 9
    // The flush of an embryo's army into the unit (mode 1).
    static constexpr std::uint32_t kEmbryoFlush = 0x40002;

    struct slot_op_s {
        std::string tag = "_clear";
        std::string count = "1";
    };

    logic_action_change_army_c() : logic_action_c(kind_change_army) { from.text = "$send"; }
    void execute(la_execute_params_s& params) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;

    std::uint32_t mode() const { return dop & 0xFF; }
    std::uint32_t share() const { return dop >> 16; }

    slot_op_s slots[kSlots];
    luselected_s lu;
    luselected_s from;
    servlib::storage_name_t emb;
    std::uint32_t huid = 0;
    std::uint32_t dop = 20u << 16;

private:
    void run_slots(army_c& army, la_execute_params_s& params);
    void transfer_share(army_c& target, army_c& source);
};

class logic_action_fight_mode_c final : public logic_action_c {
public:
    logic_action_fight_mode_c() : logic_action_c(kind_fight_mode) {}
    void execute(la_execute_params_s& params) override;

    // Restores the armies backed up for a fight of that unit (and the
    // hero's), when it is the fight-mode unit; nothing otherwise.
    static void end_fight(logic_unit_c* unit);
    // The unit prepared as the next fight's opponent, or null.
    static logic_unit_c* fight_mode_unit();
};

void register_army_actions();

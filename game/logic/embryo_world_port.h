// The embryo world (the logic server's world index: every embryo record of
// the game by name) as the rule side below the armies sees it. The records
// and their embryos live in the army library above this one, which installs
// the world's maker (ModuleLogicServer_c::set_embryo_world_factory); the
// server owns the world and empties it when a game starts or ends. Quest
// rewards are such records: boxes named after the quest and the slot.
#pragma once

#include "engine/servlib/memory/hook.h"
#include "engine/servlib/storage/storage.h"

#include <cstdint>

class logic_unit_c;

// A record of the world: its name, difficulty value and flags; its embryo
// and contents are the army library's, which makes the records. Holders
// (quest reward slots) refer to a record by hook, so a record that goes
// leaves them without one.
struct embryo_world_record_s : servlib::hook_target_c {
    // Flags the scenario's requests change.
    static constexpr std::uint32_t kSwitchedOff = 0x40;
    static constexpr std::uint32_t kAggressive = 0x80;

    servlib::storage_name_t name;
    std::uint32_t difficulty = 0;
    std::uint32_t flags = 0;
    // The uid of the object the record placed on its location (0: none).
    std::uint32_t gauid = 0;
    // The assortment waiting to be applied to the record's castle or
    // character: a shop name (empty: none) and its refresh flags.
    servlib::storage_name_t shop_name;
    std::uint32_t refresh_flags = 0;
};

class embryo_world_if_c {
public:
    // Record flag: a quest's reward box.
    static constexpr std::uint32_t kRecordReward = 0x4;
    // Flush flags of a quest reward handed to the hero.
    static constexpr std::uint32_t kFlushReward = 0x30001;

    virtual ~embryo_world_if_c() = default;
    // Deletes every record.
    virtual void clear() = 0;
    // The record of that name, or null.
    virtual embryo_world_record_s* find(const char* name) = 0;
    // The smallest positive embryo id that no record's embryo uses.
    virtual std::uint32_t free_embryo_id() const = 0;
    // A new record with that name and difficulty value whose embryo is a
    // plain box read from the stored form, under a fresh embryo id, with
    // the record flags set, added in name order; answers the record.
    virtual embryo_world_record_s* add_box_record(const char* name, std::uint32_t difficulty, std::uint32_t flags,
                                                  const servlib::storage_folder_c& box) = 0;
    // Whether the record's embryo agrees to be handed out with those flags.
    virtual bool can_hand_out(const embryo_world_record_s& record, std::uint32_t flags) = 0;
    // The scenario's requests (the logic actions EMBRYO_SWITCH, AGGRESSIVE
    // and ASSORT). The record keeps the state; the world that places the
    // records also switches, arms or restocks a placed object of the
    // current location at once (and forgets a gauid whose object is gone).
    // What a world without placed objects does is all the defaults do.
    virtual void switch_state(embryo_world_record_s& record, bool off) {
        record.flags = off ? (record.flags | embryo_world_record_s::kSwitchedOff)
                           : (record.flags & ~embryo_world_record_s::kSwitchedOff);
    }
    virtual void set_aggressive(embryo_world_record_s& record, bool on) {
        record.flags = on ? (record.flags | embryo_world_record_s::kAggressive)
                          : (record.flags & ~embryo_world_record_s::kAggressive);
    }
    virtual void set_assortment(embryo_world_record_s& record, const char* shop_name, std::uint32_t refresh_flags) {
        record.shop_name = shop_name != nullptr ? shop_name : "";
        record.refresh_flags = refresh_flags;
    }
    // Hands the record's contents to the unit (null: the hero's unit);
    // true when something was handed over.
    virtual bool flush(embryo_world_record_s& record, logic_unit_c* unit, std::uint32_t flags) = 0;
    // The text the record's contents give through the generator script
    // (empty when the record has no contents).
    virtual servlib::storage_wstr_t reward_text(const embryo_world_record_s& record, const char* generator) = 0;
    // The three passes a location switch ends with, in this order, over the
    // placed records of the location now current: switched-off objects
    // hidden, aggression set, stored assortments handed over. A world whose
    // records are never placed has nothing to do.
    virtual void apply_switches(const char* location) { (void)location; }
    virtual void apply_aggressive(const char* location) { (void)location; }
    virtual void apply_assortments(const char* location) { (void)location; }
};

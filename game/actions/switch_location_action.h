// SWITCH_LOCATION (logic_action_switch_location_c): moves the hero out of the
// current location — through a portal to another map, to a portal of the
// same map (a teleport), back to a stored position, or into a battle on an
// arena. A switch is never immediate: the first execution of an action
// posts ON_BEFORE_LOC_LEAVE and locks switching; once that message has been
// delivered the lock counts down over three deferred ticks while the action
// re-executes each tick, and only an execution that finds the lock free
// switches (after an optional delay that Escape cuts short).
//
// The static operations are the one road by which the rest of the game
// changes location on the hero's behalf (do_switch, move_hero_to,
// restore_stored_view, lock_switch).
//
// (Other places call lock_switch lock_location_switch, move_hero_to
// teleport_hero.)
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/servlib/memory/hook.h"
#include "game/core/entry_point.h"
#include "game/scenario/logic_action.h"

class logic_unit_c;

// The "storp" record of the hero's ".temp" folder: where the hero stood and
// how the hero-follow camera looked before a switch with flags bit 1.
#pragma pack(push, 1)
struct stored_position_s {
    std::uint32_t flags;  // bit 0: the three camera values are valid
    float yaw;
    float pitch;
    float distance;
    float x;
    float z;
    float heading;
    char location[64];  // zero-terminated, at most 63 characters
};
#pragma pack(pop)
static_assert(sizeof(stored_position_s) == 92, "the storp record is 92 bytes");

class logic_action_switch_location_c final : public logic_action_c, public servlib::hook_target_c {
public:
    // Flags bits.
    static constexpr std::uint32_t kShowLoading = 1;
    static constexpr std::uint32_t kStorePosition = 2;
    static constexpr std::uint32_t kIdleAnimation = 4;

    logic_action_switch_location_c() : logic_action_c(kind_switch_location) {}
    ~logic_action_switch_location_c() override;

    void execute(la_execute_params_s& params) override;
    // "delay" (double from any number item, absent 0), "flags" (absent 1),
    // "locs": the names of its folder children.
    void load(const servlib::storage_folder_c& folder) override;
    // An entry "$portal" is written as "$portal.<its location>" while the
    // portal unit is known and placed; otherwise it is left out.
    std::unique_ptr<servlib::storage_folder_c> save() const override;
    // Appends each "$..." entry (longer than "$") without its "$", once.
    void collect_portals(std::vector<servlib::str_c>& out) const override;

    // ---- the shared switch state ------------------------------------------------------------
    // true: lock (-1); false: release countdown 3, one deferred step posted.
    static void lock_switch(bool locked);
    // While the lock is -1 or above 0.
    static bool switch_pending();
    static std::int32_t switch_lock();
    // Sets the lock as it stands (-2 held while a delay runs, 0 free).
    static void set_switch_lock(std::int32_t value);
    // Back to unlocked with no pending action (a session start or a load
    // mid-switch must not leave the game unable to switch).
    static void reset_switch_state();
    // Performs a switch to one entry.
    static bool do_switch(const char* entry, bool show_loading);
    // Moves the hero to a point of a location, changing location when needed.
    static void move_hero_to(const char* location, float x, float z);
    // Applies the "storp" record's camera values and removes the record.
    static void restore_stored_view();

    std::vector<servlib::str_c> locs;
    double delay = 0.0;
    std::uint32_t flags = kShowLoading;
    bool before_leave_fired = false;
};

// The battle's entry selector: the battle description (the hero's filled
// slots 1..5 and, after "@enemy", the enemy's 1..10, then "@tdf") and the
// battle's seed.
class gep_arena_c : public get_entry_point_c {
public:
    gep_arena_c(servlib::str_c hero_army, servlib::str_c enemy_army, std::uint32_t seed, bool tdf)
        : hero_army_(std::move(hero_army)), enemy_army_(std::move(enemy_army)), seed_(seed), tdf_(tdf) {}
    servlib::str_c entry_text(game_location_c* location) override;
    std::uint32_t prepare_seed() override { return seed_; }

protected:
    gep_arena_c() = default;
    servlib::str_c hero_army_;
    servlib::str_c enemy_army_;
    std::uint32_t seed_ = 0;
    bool tdf_ = false;
};

// The selector of a battle against the unit fighting the hero, built from
// the hero's and that unit's armies (the location's difficulty decides,
// against "split_difficulty" of config.txt, whether the enemy's stacks may
// be split for it); both units lose their ".temp" "item_id".
class gep_lu_based_c final : public gep_arena_c {
public:
    explicit gep_lu_based_c(std::int32_t difficulty);
};
// "split_difficulty" of config.txt: 50 when absent, 0 when not a number.
std::int32_t switch_location_split_difficulty();

// The battle seed of a fight: the session seed's mix plus the unit's "ugid".
std::uint32_t switch_location_battle_seed(std::uint32_t session_seed, std::uint32_t ugid);

// Fills the action table's row and installs the locations' switch hook.
void register_switch_location_action();

// What the attack kinds share: the owner's named feature, the conditions
// check of the cell filters, the hostility of a side, whether a unit is busy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "game/logic/logic_unit.h"

class aa_attack_c;
class arena_belligerent_c;
class chessboard_cell_array_c;
class cl_filter_c;
class client_arena_actor_c;
class game_location_arena_c;
class item_builder_c;
class logic_unit_c;
class lua_funcset_c;
struct attack_context_s;
struct attack_selection_s;

// The unit has the named feature of the configuration's "features" (false
// without a unit or parameter block, or for a name not listed).
bool attack_unit_has_feature(const client_arena_actor_c* unit, const char* name);

// The unit has a feature the attack excludes ("nfeatures"), or none of the
// features it requires ("features", when it requires any). A unit without a
// parameter block has no features.
bool attack_rejects_unit_features(const aa_attack_c& attack, const client_arena_actor_c* unit);

// Whether the pointed selection holds any cell, and whether one of its cells
// points back at the attack (a selection made for another attack is not
// this attack's to run).
bool attack_selection_has_cells(const attack_selection_s& selection);
bool attack_selection_names(const attack_selection_s& selection, const aa_attack_c* attack);

// The conditions check the cell filters call back: the attack's filter
// against the side record (`attack_check_conditions` takes a pointer to it).
struct attack_conditions_s {
    const cl_filter_c* filter;
    const arena_belligerent_c* side;
};
bool attack_check_conditions(const void* conditions, const client_arena_actor_c* unit,
                             const client_arena_actor_c* attacker);
// The sides the side fights: its battle side record's hostility, else the
// board's answer.
std::uint32_t attack_side_hostility(game_location_arena_c* arena, std::uint32_t side);
// The unit's brain is at work: it has one and the head is not the idle
// brain.
bool attack_unit_busy(const client_arena_actor_c* unit);

// A camera cut already fired this turn (the core's action-camera bit): the
// next blows get no close-up until the battle clears the bit.
bool attack_camera_suppressed();

// Drops the list's cells whose unit the attack's features, nfeatures or
// conditions (checked against the side record) exclude; nothing without
// any of them.
void attack_filter_targets(chessboard_cell_array_c& list, const aa_attack_c& attack,
                           const arena_belligerent_c* side_record);

// The pushes of one call of an attack's script, undone in reverse order on
// every way out: with_logic the hero's Logic context (a temporary logic
// unit without a hero, with the spell's item-use context when there is a
// spell item), the run record on the Attack stack, the owner's parameter
// block with the run's targets and side.
class attack_call_scope_c {
public:
    attack_call_scope_c(lua_funcset_c& lua, attack_context_s& context, client_arena_actor_c* owner, bool with_logic,
                        const item_builder_c* spell_item, std::int32_t spell_level);
    ~attack_call_scope_c();
    attack_call_scope_c(const attack_call_scope_c&) = delete;
    attack_call_scope_c& operator=(const attack_call_scope_c&) = delete;

private:
    lua_funcset_c& lua_;
    bool logic_;
    // Made in place: a script call without a hero makes one per call.
    std::optional<logic_unit_c> temporary_;
};

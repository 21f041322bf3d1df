// attack_context_s: the record of one battle-script run. Whoever runs
// battle-script Lua code for an attack (cell scripts, path scripts, the
// damage computation, after-action scripts, the attack kinds) fills one and
// pushes it on the "Attack" function set's context stack, together with the
// Logic context of the hero (attack_script_scope_c does both); the set's
// functions read and write only the top record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/memory/buf.h"
#include "engine/servlib/memory/hook.h"
#include "game/arena/arena_attack.h"
#include "game/arena/chessboard.h"
#include "game/atoms/arena_port.h"

class aa_attack_c;
class atom_animated_c;
class atom_c;
class chessboard_cell_array_c;
class chesscell_c;
class client_pawn_c;
struct anim_sequence_s;
struct script_target_s;
class client_arena_actor_c;
class item_builder_c;
class location_arena_data_c;
class logic_unit_c;
class lua_funcset_c;
namespace servlib {
class storage_folder_c;
}

// What a script run keeps for one atom it animates or spawns: the id (-1 a
// unit's atom, 1000 + k the k-th spawned atom), the atom (animated, or a
// plain spawned one; held by hook, so a removed atom leaves it empty), the
// sequence built for it (null until one is needed) and the event that
// places a spawned atom.
struct aseq_description_s {
    aseq_description_s();
    ~aseq_description_s();
    aseq_description_s(const aseq_description_s&) = delete;
    aseq_description_s& operator=(const aseq_description_s&) = delete;

    atom_animated_c* animated() const;
    atom_c* plain() const;

    std::int32_t id = -1;
    servlib::hook_s animated_atom;
    servlib::hook_s plain_atom;
    std::unique_ptr<anim_sequence_s> sequence;
    move_event_s* spawn_event = nullptr;

    // What the run's damage events make of the atom (post_damage_events):
    // the start of its sequence, the blow (no target: none) and when it
    // lands, the events collected while the blow was computed (their times
    // count from the blow), and the requests the script left.
    float time_shift = 0.0f;
    damage_result_s damage;
    float hit_time = 0.0f;
    std::vector<std::unique_ptr<move_event_s>> collected_events;
    struct teleport_request_s {
        chesscell_c* cell = nullptr;  // none: no teleport
        float start = 0.0f;
        float angle = 0.0f;
    } teleport;
    struct number_request_s {
        bool set = false;
        float time = 0.0f;
        std::int32_t amount = 0;
    } number;
    struct size_request_s {
        bool set = false;
        float time = 0.0f;
    } shrink, enlarge;
};

struct attack_context_s {
    // With an attacker (the acting unit).
    attack_context_s(client_arena_actor_c* attacker, aa_attack_c* attack, location_arena_data_c* battle_data,
                     std::uint32_t side, servlib::storage_folder_c* custom, servlib::storage_folder_c* storage);
    // Without one.
    attack_context_s(aa_attack_c* attack, location_arena_data_c* battle_data, std::uint32_t side,
                     servlib::storage_folder_c* custom, servlib::storage_folder_c* storage);
    ~attack_context_s();
    attack_context_s(const attack_context_s&) = delete;
    attack_context_s& operator=(const attack_context_s&) = delete;

    // Every field to its starting value (the given ones stay).
    void init();
    // Turns the run's results into move events on the arena and answers the
    // time at which they end: the descriptions' sequences, each blow as a
    // damage command at its hit time (with the events computed for it), the
    // teleport, number and size requests, a prioritised end of the move
    // when one was asked for, then every hit or killed unit's reaction
    // (on_damage), each unit as often as it has entries. The blows may be
    // struck back when allow_retaliation is set; is_retaliation marks them
    // as a strike back themselves.
    float post_damage_events(bool allow_retaliation = false, bool is_retaliation = false);

    // ---- camera (arena_camera_events.cpp) ---------------------------------------------------
    // A camera track at start: refused (false) when the priority is below
    // the camera-track budget's current value, which then drops by one
    // (the no-dimming list is cleared). Otherwise the frame looks from the
    // second target's position to the first's and eases over the keys
    // from..to; with from >= to (or one position) it follows the first
    // target's unit, else stands at its cell. The event takes the
    // no-dimming list; the budget is reset.
    bool queue_camtrack(float start, float from, float to, script_target_s& first, script_target_s& second,
                        const char* name, std::int32_t priority, float duration);
    // A camera shake at the target's sequence start plus the delay; false
    // with "[camshake] no sequence initialized for requested unit" when
    // the target has no description.
    bool queue_camshake(script_target_s& target, float delay, const char* name);
    // A camera shake at start.
    bool queue_camshake(float start, const char* name);

    // ---- damage time and corpses (arena_script_support.cpp) -------------------------------------
    // The hit time of the target's description; false with "[dmgtshift] no
    // sequence initialized for requested unit" when it has none.
    bool set_damage_time(script_target_s& target, float time);
    // The top corpse of the target's cell (none, or a cell off the ground
    // layer: false) of an ally (a side outside the run side's enemies) or
    // of an enemy (a side among them).
    // Raises the top corpse of the target's cell when nothing stands there
    // (a unit with a dead-only attack comes back for good: those attacks
    // disabled, the others enabled, at full health), playing "respawn" at
    // the delay (with a frame key: that key's time before it); else
    // restores the amount to a living stack that can be restored. False
    // for an amount below 1 or when neither applies.
    bool resurrect(script_target_s& target, std::int32_t amount, float delay, const char* frame_key);
    bool cell_has_ally_corpse(script_target_s& target);
    // Another action for the target's unit: false without a unit or when it
    // already waits in the round or the waiting queue; else it goes first in
    // the waiting queue, shows its action points again and the queue display
    // is renumbered.
    bool give_extra_action(script_target_s& target);
    bool cell_has_enemy_corpse(script_target_s& target);

    // ---- spirit experience (game/attacks/attack_spirit.cpp) -----------------------------------
    // The experience a spirit (or the hero's pet) earns for this run, in
    // 32-bit floats: hero_skill is the hero's spirit coefficient, level and
    // experience the spirit's. The spirit's first action of the battle
    // (the attacker's atom name not yet among the battle data's acted
    // spirits) counts at factor 1.0, later ones at the strength ratio, never
    // above 1.0. Three "[spirit exp]" lines go to the experience log.
    float calc_spirit_experience(float hero_skill, std::int32_t level, std::int32_t experience);

    std::vector<servlib::hook_s> no_dimming;
    // The last trace a script asked for (records of the board's trace: a
    // cell, or a bare point), read back by index.
    std::vector<trace_position_s> trace;
    location_arena_data_c* battle_data = nullptr;
    client_arena_actor_c* attacker = nullptr;
    aa_attack_c* attack = nullptr;
    std::uint32_t side = 0;
    chessboard_cell_array_c* target_list = nullptr;
    attack_selection_s targets;
    std::int32_t direction = -1;
    servlib::storage_folder_c* custom_params = nullptr;
    servlib::storage_folder_c* stored_values = nullptr;
    std::int32_t selection_mode = 1;
    std::uint8_t railgun = 0;
    std::uint8_t direction_flag = 0;
    std::int32_t spawned_atoms = 0;
    float latest_event_time = 0.0f;
    std::int32_t experience = 0;
    const item_builder_c* spell_item = nullptr;
    std::int32_t spell_level = 0;
    // The item words of a damage computation: the item and its level.
    const item_builder_c* item = nullptr;
    std::int32_t item_owner = 0;
    float end_of_move_time = 0.0f;
    std::uint8_t end_of_move_request = 0;
    float next_selection_time = 0.0f;
    std::uint8_t next_selection_request = 0;
    std::uint8_t resort = 0;
    std::uint8_t computer = 0;
    std::uint8_t retaliation = 0;
    std::vector<client_arena_actor_c*> killed_units;
    // The spell bracket a script opened (empty name: none open): the
    // spell's name and record, its target, and the target's effective
    // speed less its action points when the bracket opened.
    std::string spell_bracket_name;
    const item_builder_c* spell_bracket_definition = nullptr;
    script_target_s spell_bracket_target;
    std::int32_t spell_bracket_ap_gap = 0;

    // ---- the script run's atoms (arena_script_target.cpp) --------------------------------------
    // The target's unit, else the unit of its description's atom (no
    // description made); a client that is no battle unit is fatal.
    client_arena_actor_c* get_target_unit(script_target_s& target);
    // A unit's description (see get_unit_aseq_description); a spawned id's
    // description ("cannot create aseq description for spawned atom" when
    // create asks for a missing one; a sequence for an atom that is not
    // animated is made with "cannot initialize sequence for non animated
    // atom"); null for anything else.
    aseq_description_s* find_aseq_description(script_target_s& target, bool create, bool need_sequence);
    // The first description of the unit's atom; made (the atom must be
    // animated: fatal otherwise) when create asks; a sequence attached when
    // one is needed.
    aseq_description_s* get_unit_aseq_description(client_arena_actor_c* unit, bool create, bool need_sequence);
    // The description of a spawned id, or null.
    aseq_description_s* spawned_description(std::int32_t id) const;

    std::vector<std::unique_ptr<aseq_description_s>> aseq_descriptions;
    // Pawns a script's damage hit, each once, at most 20.
    std::vector<client_pawn_c*> hit_pawns;
};

// The camera-track duration override of the Attack function set, reset to
// -1.0 by every context's init.
float attack_camera_track_override();
void set_attack_camera_track_override(float seconds);

// Pushes a run's contexts (Attack, the hero's Logic context, a temporary
// empty logic unit when there is no hero, and the AU context: the attack in
// use with its "ad_factor" flag, or null and 0 for scripts that run about no
// hit) and pops them in reverse when it goes.
class attack_script_scope_c {
public:
    // With an item, the hero's Logic context carries the item's use
    // context at that level.
    attack_script_scope_c(lua_funcset_c& lua, attack_context_s& context, aa_attack_c* au_attack, std::uint8_t au_flag,
                          const item_builder_c* item = nullptr, std::int32_t item_level = 0);
    ~attack_script_scope_c();
    attack_script_scope_c(const attack_script_scope_c&) = delete;
    attack_script_scope_c& operator=(const attack_script_scope_c&) = delete;

private:
    lua_funcset_c& lua_;
    std::unique_ptr<logic_unit_c> temporary_;
};

// The deferred changes of the "Attack" set's appearance, movement, spell and
// loot functions (see attack_local_events.h for how they are made, run and
// copied), and the named events those functions queue: attaching a unit,
// removing a unit and refreshing a unit's position after a move its client
// did not follow.
#pragma once

#include <cstdint>
#include <string>

#include "engine/servlib/memory/hook.h"
#include "game/atoms/arena_port.h"
#include "game/attacks/attack_local_events.h"

class atom_c;
class client_arena_actor_c;

namespace attack_local_events {

namespace act_animate {
// Releases the atom's held animation and plays the named one.
struct move_event_temp_s final : move_event_s {
    move_event_temp_s(atom_c* atom_in, const char* name_in);
    move_event_temp_s(float start_time, const move_event_temp_s& prototype);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return ULM_ATTACK_LOCAL_EVENT_NAME("act_animate"); }
    servlib::hook_s atom;
    std::string name;
};
}  // namespace act_animate

namespace act_transparency {
// The opacity factor of the unit's current model.
struct move_event_temp_s final : move_event_s {
    move_event_temp_s(client_arena_actor_c* unit_in, float value_in);
    move_event_temp_s(float start_time, const move_event_temp_s& prototype);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return ULM_ATTACK_LOCAL_EVENT_NAME("act_transparency"); }
    servlib::hook_s unit;
    float value = 1.0f;
};
}  // namespace act_transparency

namespace act_set_diff_tex {
// The atom's diffuse texture override (empty name: none) for the material
// and mesh given (-1: all of them / the current one).
struct move_event_temp_s final : move_event_s {
    move_event_temp_s(atom_c* atom_in, const char* name_in, std::int32_t material_in, std::int32_t mesh_in);
    move_event_temp_s(float start_time, const move_event_temp_s& prototype);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return ULM_ATTACK_LOCAL_EVENT_NAME("act_set_diff_tex"); }
    servlib::hook_s atom;
    std::string name;
    std::int32_t material = -1;
    std::int32_t mesh = -1;
};
}  // namespace act_set_diff_tex

namespace act_set_armour {
// The armour atom (none: the piece goes without) stands where the piece
// stands, facing its way, and becomes the piece's armour; an armour worn
// before leaves the arena.
struct move_event_temp_s final : move_event_s {
    move_event_temp_s(client_arena_actor_c* piece_in, atom_c* armour_in);
    move_event_temp_s(float start_time, const move_event_temp_s& prototype);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return ULM_ATTACK_LOCAL_EVENT_NAME("act_set_armour"); }
    servlib::hook_s piece;
    servlib::hook_s armour;
    bool has_armour = false;
};
}  // namespace act_set_armour

namespace cast_spell {
// Casts the spell (scripted_attack_framework_s::cast_spell_now); a caster
// gone meanwhile casts as nobody.
struct move_event_temp_s final : move_event_s {
    move_event_temp_s(client_arena_actor_c* caster_in, const char* spell_in, std::int32_t level_in,
                      std::uint32_t side_in, std::int32_t first_in, std::int32_t second_in);
    move_event_temp_s(float start_time, const move_event_temp_s& prototype);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return ULM_ATTACK_LOCAL_EVENT_NAME("cast_spell"); }
    servlib::hook_s caster;
    std::string spell;
    std::int32_t level = 0;
    std::uint32_t side = 0;
    std::int32_t first_cell = -1;
    std::int32_t second_cell = -1;
};
}  // namespace cast_spell

namespace loot_it {
// Rolls the arena's loot from the box definition (the embryo world's
// roll_arena_loot), tells the player "gold_found" with "<money>" as the
// signed amount, and adds the money to the hero.
struct move_event_temp_s final : move_event_s {
    explicit move_event_temp_s(const char* box_in);
    move_event_temp_s(float start_time, const move_event_temp_s& prototype);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return ULM_ATTACK_LOCAL_EVENT_NAME("loot_it"); }
    std::string box;
};
}  // namespace loot_it

// A unit (by hook) and a name: what the two effect-atom changes record.
struct unit_name_event_s : move_event_s {
    unit_name_event_s(client_arena_actor_c* unit_in, const char* name_in);
    unit_name_event_s(float start_time, const unit_name_event_s& prototype);
    servlib::hook_s unit;
    std::string name;
};

namespace act_attach_atom {
// Starts the named effect atom on the unit (client_arena_actor_c::attach_atom).
struct move_event_temp_s final : unit_name_event_s {
    using unit_name_event_s::unit_name_event_s;
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return ULM_ATTACK_LOCAL_EVENT_NAME("act_attach_atom"); }
};
}  // namespace act_attach_atom

namespace act_deattach_atom {
// Sends the unit's effect atom of that name off with "finish"
// (client_arena_actor_c::detach_atom).
struct move_event_temp_s final : unit_name_event_s {
    using unit_name_event_s::unit_name_event_s;
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return ULM_ATTACK_LOCAL_EVENT_NAME("act_deattach_atom"); }
};
}  // namespace act_deattach_atom

namespace act_change_tag {
// The stack becomes the unit kind of the tag (client_chesspiece_c::
// change_tag), then the battle checks morale and control again. Made for a
// unit that is no stack, it holds none and does nothing.
struct move_event_temp_s final : move_event_s {
    move_event_temp_s(client_arena_actor_c* piece_in, const char* tag_in);
    move_event_temp_s(float start_time, const move_event_temp_s& prototype);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return ULM_ATTACK_LOCAL_EVENT_NAME("act_change_tag"); }
    servlib::hook_s piece;
    std::string tag;
};
}  // namespace act_change_tag

}  // namespace attack_local_events

// The unit joins the receiver's attached units (once).
struct move_event_attach_s final : move_event_s {
    move_event_attach_s(float start_time, client_arena_actor_c* receiver_in, client_arena_actor_c* unit_in);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_attach_s"; }
    servlib::hook_s receiver;
    servlib::hook_s unit;
};

// The unit leaves the battle: a chess piece as a real death does (board,
// client and atom), any other unit's atom leaves the board and the arena.
struct move_event_actor_remove_s final : move_event_s {
    move_event_actor_remove_s(float start_time, client_arena_actor_c* unit_in);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_actor_remove_s"; }
    servlib::hook_s unit;
};

// After a move the client did not follow: the client takes its atom's place
// and heading, and its move is over (move state 1).
struct move_event_update_client_pos_s final : move_event_s {
    move_event_update_client_pos_s(float start_time, client_arena_actor_c* unit_in);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_update_client_pos_s"; }
    servlib::hook_s unit;
};

// The deferred changes of the "Attack" set's functions: each function that
// changes what the player sees builds its own event (move_event_temp_s in
// the namespace named after the function) on its stack, runs it at once or
// queues a copy (scripted_attack_framework_s::post_event). A copy made with
// (start, prototype) holds references of its own: atoms and units by hook,
// so one removed before the event runs leaves it nothing to do.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/servlib/memory/hook.h"
#include "game/atoms/arena_port.h"

class atom_c;
class chesscell_c;
class client_arena_actor_c;
class storage_variant_c;
namespace servlib {
class storage_folder_c;
}

namespace attack_local_events {

// The report name of the event local to the set's function fn.
#define ULM_ATTACK_LOCAL_EVENT_NAME(fn) "move_event_s in scripted_attack_framework_s::LUAFN_" fn "::move_event_temp_s::dtag"

namespace hero_change_item_count {
// Adds the amount to the hero's item counter of that name.
struct move_event_temp_s final : move_event_s {
    move_event_temp_s(const char* item_in, std::int32_t amount_in);
    move_event_temp_s(float start_time, const move_event_temp_s& prototype);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return ULM_ATTACK_LOCAL_EVENT_NAME("hero_change_item_count"); }
    std::string item;
    std::int32_t amount = 0;
};
}  // namespace hero_change_item_count

namespace act_fadeout {
// An alpha mutator on the atom from one alpha to the other over the
// duration (a duration of 0 ends in 0.001 s).
struct move_event_temp_s final : move_event_s {
    move_event_temp_s(atom_c* atom_in, float from_in, float to_in, float duration_in);
    move_event_temp_s(float start_time, const move_event_temp_s& prototype);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return ULM_ATTACK_LOCAL_EVENT_NAME("act_fadeout"); }
    servlib::hook_s atom;
    float from = 1.0f;
    float to = 0.0f;
    float duration = 0.0f;
};
}  // namespace act_fadeout

namespace act_hp {
// The unit's top health becomes the value (0 included); its floating info
// shows it.
struct move_event_temp_s final : move_event_s {
    move_event_temp_s(client_arena_actor_c* unit_in, std::int32_t value_in);
    move_event_temp_s(float start_time, const move_event_temp_s& prototype);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return ULM_ATTACK_LOCAL_EVENT_NAME("act_hp"); }
    servlib::hook_s unit;
    std::int32_t value = 0;
};
}  // namespace act_hp

namespace act_nodraw {
// Sets or clears the atom's no-draw bit; a hidden chess piece hides its
// floating info too (showing it again leaves the info alone).
struct move_event_temp_s final : move_event_s {
    move_event_temp_s(client_arena_actor_c* unit_in, bool on_in);
    move_event_temp_s(float start_time, const move_event_temp_s& prototype);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return ULM_ATTACK_LOCAL_EVENT_NAME("act_nodraw"); }
    servlib::hook_s unit;
    bool on = false;
};
}  // namespace act_nodraw

namespace log {
// A line of the battle screen's log, unless the unit is given and its top
// health is below 1. Nothing without a battle screen.
struct move_event_temp_s final : move_event_s {
    move_event_temp_s(atom_c* atom_in, const char* text_in, client_arena_actor_c* unit_in);
    // A finished wide text (a label with its keys replaced).
    move_event_temp_s(atom_c* atom_in, std::u16string text_in, client_arena_actor_c* unit_in);
    move_event_temp_s(float start_time, const move_event_temp_s& prototype);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return ULM_ATTACK_LOCAL_EVENT_NAME("log"); }
    servlib::hook_s atom;
    std::string text;
    servlib::hook_s unit;
    bool has_unit = false;
    std::u16string wide;
    bool is_wide = false;
};
}  // namespace log

namespace cp_remove {
// Takes the chess piece out of the battle.
struct move_event_temp_s final : move_event_s {
    explicit move_event_temp_s(atom_c* atom_in);
    move_event_temp_s(float start_time, const move_event_temp_s& prototype);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return ULM_ATTACK_LOCAL_EVENT_NAME("cp_remove"); }
    servlib::hook_s atom;
};
}  // namespace cp_remove

namespace cell_set_trap {
// Puts the trap (a pawn atom, or none) on the cell.
struct move_event_temp_s final : move_event_s {
    move_event_temp_s(chesscell_c* cell_in, atom_c* trap_in);
    move_event_temp_s(float start_time, const move_event_temp_s& prototype);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return ULM_ATTACK_LOCAL_EVENT_NAME("cell_set_trap"); }
    chesscell_c* cell = nullptr;
    servlib::hook_s trap;
    bool has_trap = false;
};
}  // namespace cell_set_trap

namespace cell_remove_last_corpse {
// The top corpse of the cell (at the time the event runs) leaves the board
// and the arena.
struct move_event_temp_s final : move_event_s {
    explicit move_event_temp_s(chesscell_c* cell_in);
    move_event_temp_s(float start_time, const move_event_temp_s& prototype);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return ULM_ATTACK_LOCAL_EVENT_NAME("cell_remove_last_corpse"); }
    chesscell_c* cell = nullptr;
};
}  // namespace cell_remove_last_corpse

namespace water_height_level {
// The arena's water starts easing to height over duration seconds.
struct move_event_temp_s final : move_event_s {
    move_event_temp_s(float height_in, float duration_in);
    move_event_temp_s(float start_time, const move_event_temp_s& prototype);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return ULM_ATTACK_LOCAL_EVENT_NAME("water_height_level"); }
    float height = 0.0f;
    float duration = 0.0f;
};
}  // namespace water_height_level

namespace val_store {
// Puts a copy of the variant into the folder, replacing a value of the
// same name.
struct move_event_temp_s final : move_event_s {
    move_event_temp_s(servlib::storage_folder_c* folder_in, const storage_variant_c& value_in);
    move_event_temp_s(float start_time, const move_event_temp_s& prototype);
    ~move_event_temp_s() override;
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return ULM_ATTACK_LOCAL_EVENT_NAME("val_store"); }
    servlib::storage_folder_c* folder = nullptr;
    std::unique_ptr<storage_variant_c> value;
};
}  // namespace val_store

}  // namespace attack_local_events

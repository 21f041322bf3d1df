// The turn half of the battle: the move events the turn order queues (the
// deferred item attack, the start of the next move, a unit's sequence), the
// script calls of the turn and round hooks, and the hook through which the
// session's items make their battle attacks.
//
// The operations of the turn order, the sides and the turn driver are
// members of location_arena_data_c and arena_belligerent_c
// (arena_turns.cpp, arena_belligerent.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "game/arena/arena_attack.h"
#include "game/atoms/arena_port.h"

class LuaStateMachine_c;
class client_arena_actor_c;
class game_location_arena_c;
struct anim_sequence_s;

// Calls the global function with one or two numbers for one result; true
// (and out set) only when the answer is a boolean. A missing function or a
// failed call leaves out as it was.
bool lua_call_boolean_1f(LuaStateMachine_c& state, bool& out, const char* function, float a);
bool lua_call_boolean_2f(LuaStateMachine_c& state, bool& out, const char* function, float a, float b);

// How the session's items make their battle attacks: the item of that name
// (per_turn: its each-turn definition) for the owner, or null when the
// item or that definition is unknown; whether the item has an each-turn
// attack. Installed by the item side; without one no item is found.
struct item_attack_maker_s {
    std::unique_ptr<aa_attack_c> (*make)(const char* item, client_arena_actor_c* owner, bool per_turn,
                                         std::int32_t second_flag) = nullptr;
    bool (*has_per_turn_attack)(const char* item) = nullptr;
};
void set_item_attack_maker(const item_attack_maker_s& maker);
const item_attack_maker_s& item_attack_maker();

// The deferred item attack: runs location_arena_data_c::exec_item_attack
// with the stored values. The one kind the queue holds back while any other
// kind waits.
struct move_event_execspell_s final : move_event_s {
    move_event_execspell_s(float start_time, const char* item_in, client_arena_actor_c* owner_in,
                           const attack_selection_s& targets_in, std::uint32_t side_in, bool per_turn_in,
                           std::int32_t second_flag_in);
    bool is_spell_event() const override { return true; }
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_execspell_s"; }

    std::string item;
    client_arena_actor_c* item_owner = nullptr;  // the unit the item attack is made for, or null
    attack_selection_s targets;
    std::uint32_t side = 0;
    std::int32_t second_flag = 0;
    bool per_turn = false;
};

// Runs the logic event 4 (the next move) for the arena.
struct move_event_initnextmove_s final : move_event_s {
    explicit move_event_initnextmove_s(float start_time) { start = start_time; }
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_initnextmove_s"; }
};

// Hands a prepared animation sequence to the unit: a sequence-playing brain
// on the client of a chess piece, pawn or spirit (replacing a sequence brain
// that still runs; the piece's floating info hides), for any other atom the
// sequence is dropped. The unit is held weakly: an event whose unit is gone
// (a transformation replaced it) does nothing. No sequence: "something
// bad!".
struct move_event_run_sequence_s final : move_event_s {
    move_event_run_sequence_s(float start_time, client_arena_actor_c* target_in,
                              std::unique_ptr<anim_sequence_s> sequence_in);
    ~move_event_run_sequence_s() override;
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_run_sequence_s"; }

    servlib::hook_s target;
    std::unique_ptr<anim_sequence_s> sequence;
};


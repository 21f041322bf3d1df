// The battle's server commands and the move events that carry them. An
// action travels as a move command (the acting unit, its target selection
// and whether it may be struck back), which the logic server executes by
// running the unit's attack chain; each blow's damage becomes a damage
// command queued inside a move event at the blow's time. Spells and spirits
// have commands of their own.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/servlib/memory/hook.h"
#include "game/arena/arena_attack.h"
#include "game/atoms/arena_port.h"
#include "game/logic/cmd_server.h"

class client_arena_actor_c;
class game_location_arena_c;

// A move event whose times a unit's animation sequence may stretch
// (brain_run_anim_seq_c holds it by hook, as every event may be held, while
// it waits).
struct arena_timed_event_s : move_event_s {
    float second_time = 0.0f;
    // Moves both times by seconds.
    void add_wait(float seconds) {
        start += seconds;
        second_time += seconds;
    }
};

// A move event that executes a server command at its time.
struct move_event_command_s final : arena_timed_event_s {
    move_event_command_s(float start_time, std::unique_ptr<cmd_server_c> command_in);
    // The command runs through the logic server and is deleted; an event
    // without one logs "something bad".
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_command_s"; }
    virtual bool flag() const { return false; }

    std::unique_ptr<cmd_server_c> command;
};

// The end of a unit's move (the turn logic's event): which unit's move ends
// and, after a strike back, the unit that struck first.
struct move_event_move_done_s final : arena_timed_event_s {
    move_event_move_done_s(float start_time, client_arena_actor_c* unit_in, client_arena_actor_c* second_in);
    // Counts the end of the move in the battle data; the turn order acts on
    // it there.
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_move_done_s"; }

    servlib::hook_s unit;
    servlib::hook_s second;
    // The run's resort byte when a script asked for the end of the move.
    std::uint8_t resort = 0;
};

class cmd_server_arena_actor_move_c final : public cmd_server_c {
public:
    cmd_server_arena_actor_move_c(client_arena_actor_c* unit, std::uint32_t side, const attack_selection_s& selection,
                                  bool allow_retaliation, bool is_retaliation, bool computer,
                                  client_arena_actor_c* target);
    void execute() override;

    client_arena_actor_c* unit = nullptr;
    client_arena_actor_c* target = nullptr;
    attack_execute_params_s params;
};

class cmd_server_arena_actor_damage_c final : public cmd_server_c {
public:
    // The attack and the target are held by hook: the blow lands later, and
    // either may be gone by then.
    cmd_server_arena_actor_damage_c(aa_attack_c* attack, const damage_result_s& result, bool retaliate, bool counter,
                                    bool third);
    void execute() override;

    servlib::hook_s attack;
    servlib::hook_s target;
    damage_result_s blow;
    bool retaliate = false;
    bool counter = false;
    bool third = false;
};

class cmd_server_run_arena_magic_c final : public cmd_server_c {
public:
    cmd_server_run_arena_magic_c(client_arena_actor_c* caster, aa_attack_c* attack, const attack_execute_params_s& params);
    void execute() override;

    client_arena_actor_c* caster = nullptr;
    aa_attack_c* attack = nullptr;
    attack_execute_params_s params;
};

class cmd_server_run_arena_spirit_c final : public cmd_server_c {
public:
    cmd_server_run_arena_spirit_c(client_arena_actor_c* spirit, aa_attack_c* attack, const attack_execute_params_s& params);
    void execute() override;

    client_arena_actor_c* spirit = nullptr;
    aa_attack_c* attack = nullptr;
    attack_execute_params_s params;
};

// Runs the command through the logic server when there is one, else at
// once.
void arena_execute_command(cmd_server_c& command);

// The latest start time of the arena's queued events, at least its battle
// time.
float arena_latest_event_time(game_location_arena_c* arena);

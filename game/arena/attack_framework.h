// scripted_attack_framework_s: the holder of the "Attack" Lua function set
// through which battle scripts act on a running battle. Every function of
// the set finds the script run it serves on the set's context stack (the
// top attack_context_s, pushed by whoever runs battle-script code), decodes
// its unit and place arguments with read_target, and defers what the player
// sees into move events (post_event). The Lua side (read_target, the
// deferral, the set's bodies) is game/attacks'; the arena declares the
// holder because the run record it serves is the arena's.
#pragma once

#include <cstdint>
#include <memory>

struct attack_context_s;
struct lua_State;
struct move_event_s;
struct script_target_s;
class LuaStack_c;
class game_location_arena_c;

struct scripted_attack_framework_s {
    // The current run record after the set's guard: null (with the box
    // "Can't use \"Attack\" function set" unless quiet) when no run pushed
    // one. No record is read then.
    static attack_context_s* context(lua_State* state, bool quiet = false);
    // Decodes the Lua value at the index into out (first matching rule):
    // a cell object, a unit object, a number (negative: a ground point;
    // 1000..1999: a spawned atom of this run; 0: the acting unit; else the
    // battle's unit at n - 1), a table's "cell" id. Anything else resolves
    // nothing and, in developer mode, warns "Unknown type of arena unit
    // (%s): %s" with the function's name and the script's position. False
    // when nothing was resolved.
    static bool read_target(attack_context_s* context, const LuaStack_c& stack, int index, const char* function,
                            script_target_s& out);
    // The arena the deferred changes run on: the session's current
    // location, which must be an arena (fatal otherwise).
    static game_location_arena_c* arena();
    // A deferred change: a delay of exactly 0 runs the event at once (and
    // drops it); any other delay queues it at that start time. The run's
    // latest event time becomes at least the delay.
    static void post_event(attack_context_s& context, std::unique_ptr<move_event_s> event, float delay);
};

// The morale of every stack of one army, computed at once: from the army's
// composition (the morale rules), the hero's leadership, items and skills,
// the unit's own morale script and the spells on it.
//
// A stack on the arena (a record with a client) receives named modificators
// of its "moral" parameter (all named "@mo@..." so that the next run removes
// them by prefix) and, from the resulting level, an attack and a defence
// bonus; a stack shown outside battle gets an integer in its record. Both
// get a list of reasons ("<n>.<source>", or "bad" for a stack beyond the
// hero's leadership) for the screens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct arena_actor_logic_params_s;
class client_arena_actor_c;
class client_chesspiece_c;
class logic_unit_c;
class lua_funcset_c;

struct moral_record_s {
    moral_record_s();
    ~moral_record_s();
    moral_record_s(moral_record_s&&) noexcept;
    moral_record_s& operator=(moral_record_s&&) noexcept;

    // The stack's morale when it has no client (-5..5 after a run).
    std::int32_t moral = 0;
    // The unit class; empty marks an empty record.
    std::string unit_name;
    // The unit's block: the client's own on the arena, else the class's.
    arena_actor_logic_params_s* params = nullptr;
    client_chesspiece_c* client = nullptr;
    // A stand-alone actor over params when there is no client (owned).
    std::unique_ptr<client_arena_actor_c> private_actor;
    std::int32_t count = 0;
    std::int32_t total_count = 0;
    std::int32_t first_stack = -1;
    std::vector<std::u16string> reasons;
    bool leadership_exceeded = false;
    bool script_fixed = false;

    // The client, else the private actor (null with neither).
    client_arena_actor_c* actor() const;
    // The reasons joined with ','.
    std::u16string joined_reasons() const;
};

// What a morale script answered: ok false when the function is missing,
// fails, or does not answer (number, boolean, boolean).
struct moral_script_result_s {
    bool ok = false;
    float value = 0.0f;
    bool replace = false;
    bool continue_sources = true;
};
moral_script_result_s call_moral_script(lua_funcset_c& lua, const char* function, client_arena_actor_c* actor);

// Runs the computation over the records (hero null: an army without hero).
void calc_army_moral(logic_unit_c* hero, moral_record_s* records, std::int32_t count);

// The contexts a script call from the UI runs under: the hero's logic unit
// (else a unit made for the call) as the Logic set's current unit, an empty
// AU record and an Attack record without attacker for the battle (none
// outside one). Pushed at construction, popped in reverse order when the
// holder goes, on every path.
#pragma once

#include "game/arena/arena_attack_context.h"
#include "game/logic/lua_funcset.h"

#include <memory>
#include <optional>

class location_arena_data_c;
class logic_unit_c;
class session_port_c;

class hero_script_contexts_c {
public:
    hero_script_contexts_c(session_port_c& session, lua_funcset_c& lua, location_arena_data_c* battle);
    ~hero_script_contexts_c();
    hero_script_contexts_c(const hero_script_contexts_c&) = delete;
    hero_script_contexts_c& operator=(const hero_script_contexts_c&) = delete;

private:
    std::unique_ptr<logic_unit_c> temporary_;
    attack_context_s attack_;
    std::optional<lua_context_scope_c> logic_scope_;
    std::optional<lua_context_scope_c> au_scope_;
    std::optional<lua_context_scope_c> attack_scope_;
};

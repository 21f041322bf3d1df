/*
 * Gives a script call its Logic, AU and Attack contexts by following each push with a scope
 * object, which the destructor releases in reverse order.
 */
#include "game/ui/script_contexts.h"

#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"

hero_script_contexts_c::hero_script_contexts_c(session_port_c& session, lua_funcset_c& lua,
                                               location_arena_data_c* battle)
    : attack_(nullptr, battle, 0, nullptr, nullptr) {
    logic_unit_c* unit = session.get_hero_lu();
    if (unit == nullptr) {
        // The holder owns this unit, so the pointer pushed below stays valid until the scopes are
        // gone.
        temporary_ = std::make_unique<logic_unit_c>(session.units());
        unit = temporary_.get();
    }
    lua.push_logic_context(unit);
    logic_scope_.emplace(lua, lua_context_e::LOGIC);
    lua.push_au_context(nullptr, 0);
    au_scope_.emplace(lua, lua_context_e::AU);
    lua.push_context_ptr(lua_context_e::ATTACK, &attack_);
    attack_scope_.emplace(lua, lua_context_e::ATTACK);
}

hero_script_contexts_c::~hero_script_contexts_c() {
    attack_scope_.reset();
    au_scope_.reset();
    logic_scope_.reset();
}

// Script calls of the game UI: a handler key names a Lua function through
// handlers.txt; the call runs with the contexts the game's function sets
// read (an empty parameter block, the hero's Logic record, an empty AU
// record and an attack record without attacker), one text in, one text out.
#include "game/ui/ui_game.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/zv/log.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_location.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/ui/script_contexts.h"
#include "game/ui/ui_text.h"

#include "engine/qvt/lua/lua_api.h"

#include <algorithm>
#include <iterator>
#include <memory>

namespace {

// Remembers the UI's context object and puts it back on every path out of
// the call (a Lua error unwinds through here).
class gcall_context_guard_c {
public:
    gcall_context_guard_c(servlib::hook_s& hook, servlib::hook_target_c* context)
        : hook_(hook), previous_(hook.get<servlib::hook_target_c>()) {
        if (context != nullptr) hook_.set_target(context);
    }
    ~gcall_context_guard_c() { hook_.set_target(previous_.get<servlib::hook_target_c>()); }
    gcall_context_guard_c(const gcall_context_guard_c&) = delete;
    gcall_context_guard_c& operator=(const gcall_context_guard_c&) = delete;

private:
    servlib::hook_s& hook_;
    servlib::hook_s previous_;  // a hook, so that a context that dies meanwhile reads null
};

std::string gcall_cut(const char* text, std::size_t length) {
    std::string out(text != nullptr ? text : "", text != nullptr ? length : 0);
    if (out.size() > UI_Game_c::kScriptTextLimit) out.resize(UI_Game_c::kScriptTextLimit);
    return out;
}

}  // namespace

const servlib::block_par_c& UI_Game_c::get_handlers_table() {
    // Not game_config(): that reads the tables again while config.txt is
    // empty, on every call.
    game_config_c& config = ModuleConfig_c::Instance()->game;
    if (config.handlers.entry_count() == 0) config.config_table();
    // A filler entry, so that an empty table is never read again.
    if (config.handlers.entry_count() == 0) config.handlers.set_par(u"blabla", u"medved");
    return config.handlers;
}

namespace {

// The handler of the key: handlers.txt's value when there is a non-empty
// one, else the key. Keys are short ASCII names: they are widened on the
// stack, not through the code page.
std::string gcall_function(const servlib::block_par_c& handlers, const char* key) {
    char16_t wide[64];
    std::size_t n = 0;
    bool plain = true;
    for (; key[n] != '\0' && n + 1 < std::size(wide); ++n) {
        plain = plain && static_cast<unsigned char>(key[n]) < 0x80;
        wide[n] = static_cast<char16_t>(static_cast<unsigned char>(key[n]));
    }
    wide[n] = u'\0';
    const servlib::bp_str_t* value = plain && key[n] == '\0' ? handlers.get_par(wide)
                                                               : handlers.get_par(ui_shell::widen(key).c_str());
    if (value != nullptr && value->length() != 0) return ui_shell::narrow(std::u16string(value->c_str(), value->length()));
    return key;
}

}  // namespace

std::string UI_Game_c::gcall(const char* key, const char* text, servlib::hook_target_c* context) {
    if (key == nullptr) key = "";
    if (text == nullptr) text = "";
    const std::size_t argument_length = std::min(std::char_traits<char>::length(text), kScriptTextLimit);
    const std::string function = gcall_function(get_handlers_table(), key);

    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    if (session == nullptr) {
        QXE_LOG(zv::LOG_ERROR, u"UI_Game_c::gcall", "%s (%s:%s)",
                "can't execute script now due no game session started   ", key, gcall_cut(text, argument_length).c_str());
        return {};
    }
    lua_funcset_c* lua = session->lua_state();
    if (lua == nullptr || (lua->flags() & lua_funcset_c::kInitialized) == 0) {
        QXE_LOG(zv::LOG_ERROR, u"UI_Game_c::gcall", "%s (%s:%s)",
                "can't execute script now due script system not yet initialized  ", key,
                gcall_cut(text, argument_length).c_str());
        return {};
    }

    location_arena_data_c* battle = nullptr;
    if (auto* arena = dynamic_cast<game_location_arena_c*>(session->current_location())) battle = arena->battle_data();

    lua->push_param_block(nullptr, nullptr, -1);  // an empty block
    lua_context_scope_c param_scope(*lua, lua_context_e::PARAM_BLOCK);
    gcall_context_guard_c context_scope(context_object, context);
    const hero_script_contexts_c contexts(*session, *lua, battle);

    std::string answer;
    LuaStack_c stack(lua->GetLuaStateMachine());
    if (!stack.GetGlobalFunction(function.c_str())) return answer;
    lua_State* state = lua->GetLuaStateMachine();
    lua_pushlstring(state, text, argument_length);
    if (lua->Call(1, 1)) {
        // Exactly a string: a number converts to one but is no answer.
        if (lua_type(state, -1) == LUA_TSTRING) {
            std::size_t length = 0;
            const char* result = lua_tolstring(state, -1, &length);
            answer = gcall_cut(result, length);
        }
        lua->Pop(1);
    }
    return answer;
}

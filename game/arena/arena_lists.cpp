/*
 * Searches the session's logic units by the hero uid they carry, posts pooled messages to them,
 * reads weighted configuration lists and asks Lua functions for a yes or no. The finders, like the
 * list readers, are thin wrappers over one shared routine with a switch. On failure the searches
 * and script calls leave the caller's out value alone, so a default set beforehand survives.
 */
#include "game/arena/arena_lists.h"

#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_state_machine.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/achtung.h"
#include "game/logic/lua_value.h"

#include <algorithm>
#include <string>
#include "game/atoms/client.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/msg_inpool.h"

namespace arena_lists_impl {

// A unit without the value never matches, not even for uid 0; a folder under that name is turned
// away before it is read as a number.
bool fights(logic_unit_c& unit, std::uint32_t uid) {
    const servlib::storage_item_base_c* value = unit.get_temp_value("fhuid");
    return value != nullptr && value->kind() != servlib::storage_kind_folder && value->get_uint() == uid;
}

// A unit bound to a map object whose client is flagged 0x400 does not
// count as the fighting unit.
bool excluded(const logic_unit_c& unit) {
    if ((unit.flags() & logic_unit_c::kBound) == 0) return false;
    const client_c* client = unit.client();
    return client != nullptr && (client->flags & 0x400u) != 0;
}

bool find(const lu_storage_c* units, std::uint32_t uid, logic_unit_c*& out, bool drop_item) {
    if (units == nullptr) return false;
    for (std::uint32_t i = 0; i < units->count(); ++i) {
        logic_unit_c* unit = units->at(i);
        if (unit == nullptr || !fights(*unit, uid)) continue;
        // The item goes before the exclusion test, so an excluded unit loses it too. The scan
        // stops at the first accepted unit, and matches after it keep theirs.
        if (drop_item) unit->remove_temp_value("item_id");
        if (excluded(*unit)) continue;
        out = unit;
        return true;
    }
    return false;
}

}  // namespace arena_lists_impl

bool lu_array_find_by_fhuid(const lu_storage_c* units, std::uint32_t uid, logic_unit_c*& out) {
    return arena_lists_impl::find(units, uid, out, false);
}

bool lu_array_find_by_fhuid_drop_item(const lu_storage_c* units, std::uint32_t uid, logic_unit_c*& out) {
    return arena_lists_impl::find(units, uid, out, true);
}

// The exclusion test of the searches is not applied here: a bound unit with a flagged client gets
// the message as well.
void lu_array_post_by_fhuid(const lu_storage_c* units, std::uint32_t uid, const arena_poster_s& poster) {
    if (units == nullptr) return;
    for (std::uint32_t i = 0; i < units->count(); ++i)
        if (logic_unit_c* unit = units->at(i); unit != nullptr && arena_lists_impl::fights(*unit, uid))
            post_message_to_unit(poster, unit);
}

bool post_message_to_unit(const arena_poster_s& poster, logic_unit_c* unit) {
    auto* message = new msg_inpool_c(poster.id, MSG_TO_TARGET);
    message->set_target(unit);
    message->set_source(poster.source);
    ModuleLogicServer_c::instance()->post_message(message);
    return true;
}

// ---- weighted lists, script answers, named references -------------------------------------

namespace arena_lists_impl {

// The entry name as a decimal weight: a leading sign and digits, 0 for
// anything else; negative weights count 0, values past 32 bits saturate.
std::int64_t weight_of(const char* text) {
    // Blanks and tabs before the number are skipped and text after the digits is ignored: " 12abc"
    // weighs 12, "+7" weighs 7, "-5" and "abc" weigh 0.
    if (text == nullptr) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return 0;
    std::int64_t value = 0;
    // Clamping at each digit keeps value below 2^32, so the next multiplication by ten cannot
    // overflow 64 bits however long the digit string is.
    for (; *p >= '0' && *p <= '9'; ++p) value = std::min<std::int64_t>(value * 10 + (*p - '0'), 0xFFFFFFFFll);
    return negative ? 0 : value;
}

// One output character per UTF-16 unit; anything outside ASCII becomes "?", so a surrogate pair
// gives two. Null text gives an empty string.
std::string narrow(const servlib::bp_str_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (std::uint32_t i = 0; i < text->length(); ++i) {
        const char16_t c = text->c_str()[i];
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

// Entries named "30" and "70" give a total of 100. Entries that are not parameters are skipped,
// and an entry of weight 0 is still listed.
bool read_list(const servlib::block_par_c* block, weighted_list_s& list, bool split) {
    list = weighted_list_s{};
    if (block == nullptr) return true;
    std::int64_t total = 0;
    for (const servlib::block_par_entry_c* e = block->first_entry(); e != nullptr; e = e->next()) {
        if (e->kind() != servlib::bp_kind_par) continue;
        const std::string name = narrow(&e->name());
        total += weight_of(name.c_str());
        // Tested before the entry is stored and while the sum is still 64 bits wide, so the later
        // narrowing to 32 bits loses nothing.
        if (total > 0x7FFFFFFFll) {
            DAchtung("weights of %s exceed the limit at entry %s", narrow(block->name_in_parent()).c_str(), name.c_str());
            list = weighted_list_s{};
            return false;
        }
        list.names.push_back(name);
        const std::string value = narrow(e->value());
        if (!split) {
            list.values.push_back(value);
            continue;
        }
        // Only the first comma splits: "a,b,c" gives value "a" and parameter "b,c". Without a
        // comma the whole text is the value and an empty parameter is added, which keeps the three
        // vectors the same length.
        const std::size_t comma = value.find(',');
        list.values.push_back(value.substr(0, comma));
        list.params.push_back(comma == std::string::npos ? std::string() : value.substr(comma + 1));
    }
    list.total = static_cast<std::int32_t>(total);
    return true;
}

}  // namespace arena_lists_impl

std::int64_t weighted_entry_weight(const char* name) { return arena_lists_impl::weight_of(name); }

bool read_weighted_list(const servlib::block_par_c* block, weighted_list_s& list) {
    return arena_lists_impl::read_list(block, list, false);
}

bool read_weighted_list3(const servlib::block_par_c* block, weighted_list_s& list) {
    return arena_lists_impl::read_list(block, list, true);
}

// The callback must push exactly as many values as arguments says, since that number is what the
// call is told to take from the stack.
bool arena_call_boolean(LuaStateMachine_c& state, bool& out, const char* function, int arguments,
                        void (*push)(lua_State* L, const void* context), const void* context) {
    lua_State* L = state.GetLuaStateMachine();
    if (L == nullptr || function == nullptr) return false;
    const int height = lua_gettop(L);
    lua_getfield(L, LUA_GLOBALSINDEX, function);
    bool is_boolean = false;
    if (lua_type(L, -1) == LUA_TFUNCTION) {
        push(L, context);
        if (state.Call(arguments, 1)) {
            is_boolean = lua_type(L, -1) == LUA_TBOOLEAN;
            if (is_boolean) out = lua_toboolean(L, -1) != 0;
        }
    }
    // Going back to the saved height drops the result, an error value or a global that is no
    // function, whichever path was taken.
    lua_settop(L, height);
    return is_boolean;
}

bool call_lua_bool(LuaStateMachine_c& state, bool& out, const char* function, client_arena_actor_c* unit) {
    return arena_call_boolean(
        state, out, function, 1,
        [](lua_State* L, const void* u) {
            push_arena_unit(L, const_cast<client_arena_actor_c*>(static_cast<const client_arena_actor_c*>(u)));
        },
        unit);
}

void set_named_ref(named_ref_s& record, const char* name, void* pointer, std::uint32_t flag) {
    // A std::string must not be assigned a null pointer, so null takes the same way as an empty
    // name.
    if (name == nullptr || *name == '\0')
        record.name.clear();
    else
        record.name = name;
    record.pointer = pointer;
    record.flag = flag;
}

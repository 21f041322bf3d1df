// The Game set's installation and what its bodies share.
#include "game/app/game_set.h"
#include "game/app/game_set_support.h"

#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/files/path.h"
#include "engine/servlib/text/str.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/logic/lua_funcset.h"

#include <cstring>

namespace qx {

namespace game_set {

// Both tests come before the dereference, so a missing UI, a missing core or an empty ui pointer
// all give null. The pointer is borrowed from g_core; callers fetch it afresh instead of storing
// it.
game_ui_port_c* gameUi() { return GameUiExists() && g_core != nullptr ? g_core->ui.get() : nullptr; }

game_location_c* currentLocation() {
    return g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
}

// Null stands both for no location and for a location without the arena flag, so callers need one
// test only.
game_location_c* currentArena() {
    game_location_c* location = currentLocation();
    return location != nullptr && (location->flags & LOCATION_ARENA) != 0 ? location : nullptr;
}

void appendValue(std::string& out, const LuaStack_c& stack, int index) {
    lua_State* L = stack.GetState();
    switch (lua_type(L, index)) {
        // The type is switched on first because lua_tostring would turn a number on the stack into
        // a string in place.
        case LUA_TBOOLEAN:
            out += lua_toboolean(L, index) ? "true" : "false";
            return;
        case LUA_TNUMBER: {
            servlib::str_c number;
            number.append_float(lua_tonumber(L, index), 8);
            out += number.c_str();
            return;
        }
        case LUA_TSTRING:
            // Passing the length keeps zero bytes inside a Lua string.
            out.append(lua_tostring(L, index), lua_strlen(L, index));
            return;
        default:
            out += "[";
            out += stack.TypeName(index);
            out += "]";
            return;
    }
}

std::u16string widen(const char* text) {
    if (text == nullptr) return {};
    const auto length = static_cast<std::uint32_t>(std::strlen(text));
    std::u16string wide(length + 1, u'\0');
    servlib::mb_to_wide(wide.data(), length + 1, text, length);
    // A multi-byte page can yield fewer units than bytes, so the zero-filled buffer is cut at its
    // first zero.
    wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
    return wide;
}

std::string narrow(const char16_t* text, std::size_t length) {
    if (text == nullptr || length == 0) return {};
    // Two bytes a unit covers any single-byte page's conversion.
    std::string out(2 * length + 1, '\0');
    servlib::wide_to_mb(out.data(), static_cast<std::uint32_t>(out.size()), text, static_cast<std::uint32_t>(length));
    // The cut at the first zero also drops whatever follows a zero unit inside the text.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

}  // namespace game_set

// The first three lists join one set; the last goes to the ATTACK set, so its scripts can call
// atom_getpar too.
void installGameSet() {
    lua_funcset_c::add_set_bodies(lua_set_e::GAME, game_set::kScreenBodies);
    lua_funcset_c::add_set_bodies(lua_set_e::GAME, game_set::kQueryBodies);
    lua_funcset_c::add_set_bodies(lua_set_e::GAME, game_set::kItemBodies);
    lua_funcset_c::add_set_bodies(lua_set_e::ATTACK, game_set::kAttackSharedBodies);
}

}  // namespace qx

// What the Game set's bodies share: the game UI while a game runs, the
// current location, the Log conversion of Lua values and the wide text of
// script texts.
#pragma once

#include <string>

class LuaStack_c;
class game_location_c;
class game_ui_port_c;
struct luaL_Reg;

namespace qx::game_set {

// The game UI while one exists, else null.
game_ui_port_c* gameUi();
// The session's current location, or null.
game_location_c* currentLocation();
// The current location when it is a battle arena, else null.
game_location_c* currentArena();

// Appends the value at the index as Log writes it: booleans "true" or
// "false", numbers with 8 significant digits and no exponent, strings as
// they are, anything else "[" + type name + "]".
void appendValue(std::string& out, const LuaStack_c& stack, int index);
// A script text (engine code page) as UTF-16.
std::u16string widen(const char* text);
// UTF-16 as a script text (engine code page).
std::string narrow(const char16_t* text, std::size_t length);

// The bodies of each part, null-terminated.
extern const luaL_Reg kScreenBodies[];
extern const luaL_Reg kQueryBodies[];
extern const luaL_Reg kItemBodies[];
// The Game set's functions the "Attack" set offers under the same name.
extern const luaL_Reg kAttackSharedBodies[];

}  // namespace qx::game_set

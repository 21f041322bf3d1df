// The hero's level-up bonuses as the level-up script reports them through
// the Lua set "Levelup": each entry names a counter item of the hero and
// what applying it adds to the counter's value and limit, either always
// (option 0) or only when the player picks that alternative (1 to 3).
//
// Collecting: the caller pushes its list on the set's context stack
// (lua_context_e::LEVELUP) and calls the script; "add" appends to the list
// on top of that stack.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct levelup_bonus {
    std::string name;
    std::int32_t amount = 0;
    std::int32_t limit_amount = 0;
    std::int32_t option = 0;
};

using levelup_bonus_list = std::vector<levelup_bonus>;

// Installs the body of "Levelup"'s "add" (once at start-up, like the other
// sets' owners).
void install_levelup_lua_set();

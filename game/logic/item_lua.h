// The item functions of the "Logic" Lua set: adding, taking away and
// counting a unit's items, setting their counters, item queries, clearing
// a unit's items and handing them to another unit.
#pragma once

// Gives the set its item bodies (game_session_install calls it).
void install_item_lua_bodies();

// The army functions of the "Logic" Lua set: a unit's army as a definition
// text, changing the count of a unit type, garrison and shop counts,
// whether a unit has units, joining them to another army, and the
// leadership a unit type costs the hero.
#pragma once

// Gives the set its army bodies (game_session_install calls it).
void install_army_lua_bodies();

// The "Attack" set's functions that ask about a unit and set its simple
// values: identity, side, stack, health, action points, kind and state.
#pragma once

// Adds the bodies to the "Attack" set (the session's install of the
// respawn, spell and spirit kinds runs it).
void install_attack_unit_lua_bodies();

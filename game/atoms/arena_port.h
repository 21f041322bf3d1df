// The battle arena as the world objects below it reach it. The arena library
// sits above game_world, so everything the atoms, brains and Lua sets ask of
// the board, its cells and the battle goes through this one port, which the
// arena installs at start-up. The default answers as if no arena existed:
// no battle is running, there is no board and nothing is done.
//
// Owners add the operations they call here, under the arena's own names.
#pragma once

class atom_c;
class game_location_c;

class arena_port_c {
public:
    virtual ~arena_port_c() = default;
    // True while a battle arena is the running location.
    virtual bool battle_running() const { return false; }
    // The name of the map location the arena was entered from
    // (game_location_arena_c's map-location name); null when unknown.
    virtual const char* map_location_name(const game_location_c* arena) const {
        (void)arena;
        return nullptr;
    }
};

arena_port_c& arena_port();
// The installer keeps ownership; null restores the default.
void set_arena_port(arena_port_c* port);

// The Game Lua set's functions that reach the whole game: the log and the
// screen, message boxes and text entry, delayed script calls, cut-scenes,
// open forms, the state of the running game (location, time, difficulty,
// battle), the configuration tables, the game variables, spells in battle
// and the story's hero items. They join the same "Game" table as the random
// numbers that game_world adds (game_set_random_install); without a game UI
// most of them do nothing and return no values.
#pragma once

#include <cstdint>

namespace qx {

// Adds the bodies to the Game set, once, at start-up (after the logic side
// has been installed).
void installGameSet();

// The number of the last TLog line of this run.
std::uint32_t gameSetTLogCounter();

}  // namespace qx

// The random numbers of the Game Lua set: Random, Seed, RandomAlloc,
// RandomFree, RandomNext, CurLocSeed, CurLocRand, CurLocMutate, MapLocSeed,
// MapLocRand, MapLocMutate and Mutate. Scripts draw from the session's
// generator in a running game (the core's otherwise), from the current
// location's or, in a battle, the map location's seed, or from generators
// of their own; the Mutate kinds answer values keyed by the location or
// session and the keys given, the same every time.
#pragma once

// Adds the bodies to the Game set (world_install calls it).
void game_set_random_install();

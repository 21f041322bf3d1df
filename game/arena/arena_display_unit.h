// A unit client that stands on no board: the unit information window shows
// a stack of the hero's army, a town's unit or a unit for sale through it.
// It has no atom and no side, and it reads a parameter block its caller
// keeps (the block outlives the client and stays the caller's).
#pragma once

#include <memory>

class client_arena_actor_c;
struct arena_actor_logic_params_s;

// The client reads `params` (not owned; may be null) and carries the
// block's count, unit flags and army slot; its name for scripts is
// `unit_name` (null: empty).
std::unique_ptr<client_arena_actor_c> make_display_arena_unit(arena_actor_logic_params_s* params,
                                                              const char* unit_name);

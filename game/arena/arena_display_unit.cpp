#include "game/arena/arena_display_unit.h"

#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"

std::unique_ptr<client_arena_actor_c> make_display_arena_unit(arena_actor_logic_params_s* params,
                                                              const char* unit_name) {
    // The block's own owner stays: the block is only lent to this client.
    auto unit = std::make_unique<client_arena_actor_c>(params, unit_name);
    if (params != nullptr) {
        unit->count = params->count;
        unit->unit_flags = params->unit_flags;
        unit->army_slot = params->slot > 0 ? params->slot : 0;
    }
    return unit;
}

#include "game/arena/arena_data.h"

arena_belligerent_c* location_arena_data_c::get_belligerent(std::uint32_t id) const {
    for (const auto& side : sides)
        if (side->id == id) return side.get();
    return nullptr;
}

arena_belligerent_c* location_arena_data_c::add_belligerent(std::uint32_t id, std::uint32_t hostility) {
    if (arena_belligerent_c* side = get_belligerent(id)) {
        side->hostility = hostility;
        return side;
    }
    sides.push_back(std::make_unique<arena_belligerent_c>(id, hostility));
    return sides.back().get();
}

void location_arena_data_c::reset_queues() {
    units.clear();
    round_queue.clear();
    wait_queue.clear();
}

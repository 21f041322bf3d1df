#include "game/arena/arena_data.h"

#include <algorithm>

#include "game/arena/arena_location.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/core/achtung.h"
#include "game/core/seed_mix.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"

namespace {

// The record keeps four side records, for five side ids.
constexpr std::size_t kDataSideRoom = 4;

std::uint32_t data_draw_step(std::uint32_t x) { return spread(x) * 1664525u + 1013904223u; }

}  // namespace

// ---- the battle's life ---------------------------------------------------------------------------

void location_arena_data_c::battle_seeds(std::uint32_t seed, std::uint32_t battle_count, std::uint32_t& seed1_out,
                                         std::uint32_t& seed2_out) {
    std::uint32_t s2 = data_draw_step(seed);
    s2 = data_draw_step(mix(s2) + battle_count / 3u);
    seed2_out = s2;
    seed1_out = spread(mix(s2));
}

void location_arena_data_c::begin_battle(game_location_arena_c* arena, std::uint32_t seed) {
    std::uint32_t count = 0;
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
        if (server_session_data_c* session = server->session_data()) count = session->count_battle();
    battle_seeds(seed, count, seed1, seed2);
    if (arena != nullptr) location = arena;
    battle_over = 0;
    if (!sides.empty()) return;
    for (const std::uint32_t id : {1u, 4u}) {
        sides.push_back(std::make_unique<arena_belligerent_c>(id, side_hostility_mask(id)));
        sides.back()->data = this;
        sides.back()->logic_unit = id == 1 ? logic_hero_lu() : enemy_unit;
    }
}

std::unique_ptr<servlib::storage_folder_c> location_arena_data_c::save(servlib::storage_folder_c* context,
                                                                       std::uint32_t mode) {
    (void)context, (void)mode;
    return nullptr;
}

// ---- sides ---------------------------------------------------------------------------------------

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

void location_arena_data_c::add_to_side(client_arena_actor_c* unit) {
    if (unit == nullptr) return;
    const std::uint32_t id = unit->get_belligerent();
    arena_belligerent_c* record = get_belligerent(id);
    if (record == nullptr) {
        if (sides.size() >= kDataSideRoom) {
            DAchtung("add_to_side: no room for side %u", static_cast<unsigned>(id));
            return;
        }
        // Side 1 made here (not by begin_battle) fights nobody.
        record = add_belligerent(id, id == 1 ? 0u : side_hostility_mask(id));
        record->data = this;
        if (id == 4 || id == 8) record->logic_unit = enemy_unit;
    }
    if (std::find(record->units.begin(), record->units.end(), unit) == record->units.end()) record->add_unit(unit);
}

void location_arena_data_c::set_unit_side(client_arena_actor_c* unit, std::uint32_t side_id) {
    if (unit == nullptr || unit->get_belligerent() == side_id) return;
    if (auto* piece = dynamic_cast<client_chesspiece_c*>(unit))
        piece->set_belligerent(side_id);
    else
        unit->side = side_id;
    if (auto* figure = dynamic_cast<atom_chesspiece_c*>(unit->atom)) {
        figure->hide_floating_info();
        figure->update_floating_info();
    }
    for (const auto& record : sides) {
        if (std::find(record->units.begin(), record->units.end(), unit) == record->units.end()) continue;
        record->remove_unit(unit);
        add_to_side(unit);
        return;
    }
}

void location_arena_data_c::reset_queues() {
    units.clear();
    round_queue.clear();
    wait_queue.clear();
}

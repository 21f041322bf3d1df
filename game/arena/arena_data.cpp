/*
 * Keeps one battle's record in step with the units on the arena: it draws the battle's seeds,
 * groups units into side records and lets clients join and leave. begin_battle points the record
 * at the arena, passes each client already there through add_client, then captures the arena's
 * state. add_client and remove_client mirror each other over the shared unit list, side records,
 * turn queues and boss pointer, so a unit that leaves must vanish from all of them. The destructor
 * sends the live clients still listed through remove_client, with closing_ set so that no round
 * starts. The lookups for the enemy hero, leadership and intellect only read this state.
 */
#include "game/arena/arena_data.h"

#include <algorithm>
#include <climits>
#include <string>

#include "engine/qvt/kernel/fatal_error.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/client_base.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/seed_mix.h"
#include "game/core/session_port.h"
#include "game/logic/actor.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_server.h"

namespace {

// The record keeps four side records, for five side ids.
constexpr std::size_t kDataSideRoom = 4;

// The arithmetic is unsigned and wraps modulo 2^32, so overflow is a normal part of the step.
std::uint32_t data_draw_step(std::uint32_t x) { return spread(x) * 1664525u + 1013904223u; }

}  // namespace

// ---- the battle's life ---------------------------------------------------------------------------

void location_arena_data_c::battle_seeds(std::uint32_t seed, std::uint32_t battle_count, std::uint32_t& seed1_out,
                                         std::uint32_t& seed2_out) {
    std::uint32_t s2 = data_draw_step(seed);
    // The division drops the remainder, so three battles in a row share their seeds when the
    // starting seed is the same: counts 3, 4 and 5 all add 1, count 6 adds 2.
    s2 = data_draw_step(mix(s2) + battle_count / 3u);
    seed2_out = s2;
    seed1_out = spread(mix(s2));
}

void location_arena_data_c::begin_battle(game_location_arena_c* arena, std::uint32_t seed) {
    // Stays 0 without a logic server or session; the seeds are then drawn from the given seed
    // alone.
    std::uint32_t count = 0;
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
        if (server_session_data_c* session = server->session_data()) count = session->count_battle();
    battle_seeds(seed, count, seed1, seed2);
    if (arena != nullptr) {
        // Set before the walk, so the record already knows its arena while add_client runs the
        // units' join steps.
        location = arena;
        // Clients already on the arena join the battle; a box joins only
        // with a logic unit (bound now when it has none).
        arena->walk_atoms([this, arena](atom_c* atom) {
            client_base_c* base = atom->client();
            client_c* client = base != nullptr ? base->as_client() : nullptr;
            // Skipping listed clients matters beyond the list itself: a second add_client would
            // add the stack's count to the battle statistics again.
            if (client == nullptr || is_listed(client)) return;
            if (atom->kind() == CELL_ATOM_BOX && client->unit == nullptr && !client->attach_logic_unit(arena)) return;
            add_client(client);
        });
        // The record takes the arena's state now that its clients are in.
        capture(arena, 0);
    }
    battle_over = 0;
    // The walk above may already have made records through add_to_side. If any side exists,
    // neither default record is made.
    if (!sides.empty()) return;
    for (const std::uint32_t id : {1u, 4u}) {
        sides.push_back(std::make_unique<arena_belligerent_c>(id, side_hostility_mask(id)));
        sides.back()->data = this;
        // enemy_unit may still be null here; set_enemy_unit hands the unit to side 4 when it
        // arrives.
        sides.back()->logic_unit = id == 1 ? logic_hero_lu() : enemy_unit;
    }
}

location_arena_data_c::~location_arena_data_c() {
    // Units still listed leave the battle as any leaving unit does (the
    // boss role, their cell's marks); stored records go with the base.
    closing_ = true;
    for (client_base_c* c = client_head(); c != nullptr;) {
        // Read before the removal, which takes c out of the list being walked.
        client_base_c* next = c->next;
        if (!c->is_stored()) remove_client(c);
        c = next;
    }
    // Passing null releases the one reference the record holds on its reward container.
    set_win_bonus(nullptr);
    // Last: while closing, battle_data() links no record anew.
    if (typed_by_ != nullptr) typed_by_->typed_data_ = nullptr;
}

std::unique_ptr<servlib::storage_folder_c> location_arena_data_c::save(servlib::storage_folder_c* context,
                                                                       std::uint32_t mode) {
    (void)context, (void)mode;
    return nullptr;
}

// ---- sides ---------------------------------------------------------------------------------------

arena_belligerent_c* location_arena_data_c::get_belligerent(std::uint32_t id) const {
    // The vector owns the records through unique_ptr, so a returned pointer stays valid when more
    // sides are added.
    for (const auto& side : sides)
        if (side->id == id) return side.get();
    return nullptr;
}

arena_belligerent_c* location_arena_data_c::add_belligerent(std::uint32_t id, std::uint32_t hostility) {
    if (arena_belligerent_c* side = get_belligerent(id)) {
        // An existing record keeps its units and logic unit; only its mask changes.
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
        // With sides 1, 2, 4 and 16 present, a unit of side 8 is refused here and belongs to no
        // side record.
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
    // A chess piece takes its side through its own setter; any other unit just has the field
    // written.
    if (auto* piece = dynamic_cast<client_chesspiece_c*>(unit))
        piece->set_belligerent(side_id);
    else
        unit->side = side_id;
    if (auto* figure = dynamic_cast<atom_chesspiece_c*>(unit->atom)) {
        figure->hide_floating_info();
        figure->update_floating_info();
    }
    // Comes after the side change because add_to_side files the unit by the side it now reports.
    for (const auto& record : sides) {
        if (std::find(record->units.begin(), record->units.end(), unit) == record->units.end()) continue;
        record->remove_unit(unit);
        add_to_side(unit);
        // The loop must end here: add_to_side may append to sides, which would invalidate the
        // iteration and the record reference.
        return;
    }
}

// Leaves the action queue, re-entry pool, departures and side records as they are.
void location_arena_data_c::reset_queues() {
    units.clear();
    round_queue.clear();
    wait_queue.clear();
}

// ---- participants --------------------------------------------------------------------------------

bool location_arena_data_c::set_boss(client_pawn_c* unit) {
    // Also refuses the unit that is already the boss.
    if (boss != nullptr) return false;
    boss = unit;
    flags |= kBossFlag;
    return true;
}

bool location_arena_data_c::remove_unit(client_arena_actor_c* unit) {
    std::erase(round_queue, unit);
    std::erase(wait_queue, unit);
    std::erase(units, unit);
    // The null test comes first because a null unit would otherwise match an empty boss and answer
    // true.
    if (unit == nullptr || static_cast<client_arena_actor_c*>(boss) != unit) return false;
    boss = nullptr;
    return true;
}

void location_arena_data_c::set_enemy_unit(logic_unit_c* unit) {
    // Stored first because get_enemy_hero below reads it. A null unit yields no hero, so the mana
    // lines never touch a null pointer.
    enemy_unit = unit;
    if (arena_belligerent_c* side = get_belligerent(4)) side->logic_unit = unit;
    if (const hero_c* hero = get_enemy_hero()) {
        const auto mana = static_cast<std::int32_t>(hero->ma);
        unit->item_limit_change_by_name("mana", mana);
        unit->item_count_change_by_name("mana", mana);
    }
}

const hero_c* location_arena_data_c::get_enemy_hero() const {
    if (enemy_unit == nullptr || g_core == nullptr || !g_core->session) return nullptr;
    // An id of 0 means that no hero leads the unit.
    const std::uint32_t id = enemy_unit->get_ehero();
    const hero_list_c* heroes = g_core->session->hero_list();
    return id != 0 && heroes != nullptr ? hero_find_by_id(*heroes, id) : nullptr;
}

float location_arena_data_c::get_leadership_totals(std::int64_t& enemy, std::int64_t& friendly) const {
    enemy = 0;
    friendly = 0;
    for (const client_arena_actor_c* unit : units) {
        if (unit == nullptr || unit->logic_params == nullptr) continue;
        // Widened before multiplying, so a large stack's product does not overflow 32 bits.
        const std::int64_t strength =
            static_cast<std::int64_t>(unit->logic_params->leadership(nullptr, nullptr)) * unit->logic_params->count;
        switch (unit->get_belligerent()) {
            case 1:
            case 2: friendly += strength; break;
            case 4:
            case 8: enemy += strength; break;
            default: break;
        }
    }
    // The floor of 1 avoids a division by zero: 3000 against 1500 gives 2.0, 3000 against 0 gives
    // 3000.0.
    return static_cast<float>(enemy) / static_cast<float>(std::max<std::int64_t>(1, friendly));
}

std::int32_t location_arena_data_c::get_intellect(client_arena_actor_c* unit) {
    // A given unit that is not a pawn is ignored in favour of the acting one. Passing true keeps
    // this query from starting a new round.
    if (unit == nullptr || !unit->is_pawn()) unit = get_current_actor(true);
    if (unit == nullptr) return 1;
    if (unit->is_pawn()) {
        const servlib::storage_item_base_c* item = unit->values.find_item("intellect");
        return item != nullptr ? item->get_int(1) : 1;
    }
    const auto* piece = dynamic_cast<client_chesspiece_c*>(unit);
    if (piece == nullptr) return 1;
    switch (piece->current_side()) {
    case 1:
    case 2: {
        const logic_unit_c* hero = logic_hero_lu();
        return hero != nullptr ? hero->item_count_by_name("intellect") : 1;
    }
    case 4:
    case 8: {
        const hero_c* hero = get_enemy_hero();
        return hero != nullptr ? static_cast<std::int32_t>(hero->in) : 1;
    }
    default:
        return 1;
    }
}

// ---- clients joining and leaving -------------------------------------------------------------

namespace {

client_arena_actor_c* data_arena_unit(client_base_c* client) {
    // Null, a client that is not live, another type or a missing sided flag all give null, which
    // callers treat as not an arena unit.
    auto* live = client != nullptr ? client->as_client() : nullptr;
    auto* unit = dynamic_cast<client_arena_actor_c*>(live);
    return unit != nullptr && (unit->flags & CLIENT_FLAG_SIDED) != 0 ? unit : nullptr;
}

bool data_is_piece(const client_arena_actor_c& unit) {
    // Goes by the atom's kind, so a unit without an atom does not count as a piece.
    return unit.atom != nullptr && unit.atom->kind() == CELL_ATOM_CHESSPIECE;
}

client_pawn_c& data_pawn(client_arena_actor_c& unit) {
    auto* pawn = dynamic_cast<client_pawn_c*>(&unit);
    // Callers test is_pawn() first, so this is reached only when that answer and the real type
    // disagree.
    if (pawn == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return *pawn;
}

}  // namespace

void location_arena_data_c::add_client(client_base_c* client) {
    // Linked once: a second link would break the list.
    if (!is_listed(client)) location_data_c::add_client(client);
    client_arena_actor_c* unit = data_arena_unit(client);
    if (unit == nullptr) return;
    // The pet stays out of the unit list but still passes through the steps below.
    if (unit != pet && std::find(units.begin(), units.end(), unit) == units.end()) units.push_back(unit);
    if (data_is_piece(*unit)) {
        add_to_side(unit);
        auto* piece = dynamic_cast<client_chesspiece_c*>(unit);
        if (piece == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        if (piece->current_side() == 1)
            if (game_ui_port_c* ui = arena_game_ui()) {
                const bool named = unit->logic_params != nullptr ? (unit->logic_params->unit_flags & UNIT_FLAG_NAMED) != 0
                                                                 : (unit->unit_flags & UNIT_FLAG_NAMED) != 0;
                // This name is the statistics key: a named unit is counted under its block name,
                // others under their atom's name, so stacks sharing a name add up.
                const std::string name = named ? std::string(unit->block_name.c_str()) : unit->atom->name().c_str();
                const std::int32_t count = unit->logic_params != nullptr ? unit->logic_params->count : unit->count;
                // Summed in 64 bits and then clamped: 2147483000 plus 1000 is stored as 2147483647
                // instead of wrapping negative.
                const std::int64_t sum =
                    static_cast<std::int64_t>(ui->stat_get_in("latest_battle_units", name.c_str())) + count;
                ui->stat_set_in("latest_battle_units", name.c_str(),
                                static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX)));
                ui->request_medal_check();
            }
    }
    // Runs last, when the pawn is already linked and listed in the battle.
    if (unit->is_pawn()) data_pawn(*unit).setup(this);
}

void location_arena_data_c::remove_client(client_base_c* client) {
    client_arena_actor_c* unit = data_arena_unit(client);
    if (unit == nullptr) {
        location_data_c::remove_client(client);
        return;
    }
    // Taken before the queues are changed, since afterwards the unit could no longer be recognised
    // as the acting one. Passing true keeps the lookup from starting a round.
    client_arena_actor_c* const current = get_current_actor(true);
    if (unit->is_pawn()) data_pawn(*unit).drop_boss();
    if (data_is_piece(*unit))
        if (arena_belligerent_c* side = get_belligerent(unit->get_belligerent())) side->remove_unit(unit);
    std::erase(round_queue, unit);
    std::erase(wait_queue, unit);
    std::erase(action_queue, unit);
    game_location_arena_c* arena = arena_location();
    // A unit whose atom stands on this battle's arena has a cell to leave.
    if (arena != nullptr && unit->atom != nullptr && unit->atom->location() == arena)
        if (chesscell_c* cell = unit->get_cell()) {
            // Cleared only when the trap is this unit's own; another unit's trap on the cell
            // stays.
            if (cell->trap != nullptr && cell->trap->client() == unit) cell->trap = nullptr;
            // The leaving unit may be the armour of the piece standing on the cell, in which case
            // that piece must drop its hook.
            if (cell->atom != nullptr && cell->atom->kind() == CELL_ATOM_CHESSPIECE)
                if (auto* piece = dynamic_cast<client_chesspiece_c*>(cell->atom->client());
                    piece != nullptr && piece->armour.get<atom_c>() == unit->atom)
                    piece->armour.clear();
        }
    // Must precede the round check below, which asks whether other units are left. If A held the
    // last turn and B remains, the queues are empty but units is not, so a new round starts.
    std::erase(units, unit);
    std::erase(reentry_pool, unit);
    // Pointers this record keeps to the unit go with it.
    std::erase(departures, unit);
    if (pending_actor == unit) pending_actor = nullptr;
    if (current_unit == unit) current_unit = nullptr;
    game_ui_port_c* ui = arena_game_ui();
    const bool screen_open = ui != nullptr && ui->get_arena_form() != nullptr;
    if (round_queue.empty() && wait_queue.empty() && !units.empty()) {
        // A record going away starts no round.
        if (screen_open && !closing_) start_round();
    } else {
        renumber_queue();
    }
    // A negative horizon means it is not open yet; one already running keeps its value.
    if (unit == current && !units.empty() && screen_open && !closing_ && arena != nullptr &&
        arena->event_horizon < 0.0f)
        arena->event_horizon = 0.0f;
    // The base unlinks the client last, after the steps above that still read the unit.
    location_data_c::remove_client(client);
}

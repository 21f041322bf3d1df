// The "Attack" set's functions on the board: cells and their properties,
// corpses, bonus pawns and the boss's cells, board layers, paths, traces,
// and the deferred cell changes.
#include "game/attacks/attack_set_support.h"
#include "game/attacks/attack_lookups.h"

#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/core/settings.h"
#include "game/attacks/attack_local_events.h"
#include "game/location/game_location.h"
#include "game/logic/lua_funcset.h"
#include "engine/qvt/kernel/fatal_error.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace attack_set_board {

using attack_set::call_s;

// Lets attack scripts question and change the chessboard through Lua functions. Each body wraps
// the state in a call_s, returns nothing without an attack context, and usually turns its first
// argument into a script_target_s to reach a cell. Questions are answered at once, and so are
// changes of passability, bonus, cell text and boxes, while traps and corpse removal are posted as
// events. The attack context carries state between calls: one trace call fills its records and
// later ones read them, and cell_resurrect raises its latest event time. A missing cell is
// answered differently from function to function, with nothing, false, true, 0 or -1, and scripts
// may depend on which. attack_set_install_board puts the bodies into the set.
constexpr std::uint32_t k_photogenic_shift = 15;

// The cell of argument i: the target's cell, else its unit's.
chesscell_c* cell_of(const call_s& c, int i, const char* function) {
    script_target_s t;
    // An argument that cannot be read as a target and a target that has no cell both end as null,
    // so callers need a single test.
    if (!c.target(i, function, t)) return nullptr;
    return t.get_cell();
}

int cell_count(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    chessboard_c* b = c.board();
    return c.push_int(b != nullptr ? static_cast<std::int32_t>(b->cells.size()) : 0);
}

int cell_get(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    chessboard_c* b = c.board();
    if (b == nullptr) return 0;
    // Without an argument the cell with id 0 is looked up, while a given number is a position in
    // the cells array counted from 0. The two ways do not have to give the same cell for 0.
    if (c.argc < 1) return c.push_cell(b->get_cell_by_id(0));
    const std::int32_t i = c.rounded(1);
    // Outside the array is reported and reads nothing.
    if (i < 0 || static_cast<std::size_t>(i) >= b->cells.size()) {
        if (servlib::error_hook != nullptr) servlib::error_hook("get: out of range of array");
        return 0;
    }
    return c.push_cell(b->cells[static_cast<std::size_t>(i)].get());
}

int get_cell(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    chesscell_c* cell = cell_of(c, 1, "scripted_attack_framework_s::LUAFN_get_cell");
    return cell != nullptr ? c.push_cell(cell) : 0;
}

// Converts in both directions: a number gives the cell with that id, and anything else gives the
// id of the target's cell. The type test is strict, so an id passed as a string is treated as a
// target.
int cell_id(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    if (lua_type(L, 1) == LUA_TNUMBER) {
        chessboard_c* b = c.board();
        chesscell_c* cell = b != nullptr ? b->get_cell_by_id(c.rounded(1)) : nullptr;
        return cell != nullptr ? c.push_cell(cell) : 0;
    }
    chesscell_c* cell = cell_of(c, 1, "scripted_attack_framework_s::LUAFN_cell_id");
    return cell != nullptr ? c.push_int(cell->id) : 0;
}

// Inside an attack this always answers true or false, even without an argument, so scripts can use
// it as a guard before functions that return nothing for a missing cell.
int cell_present(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    return c.push_bool(c.argc >= 1 && cell_of(c, 1, "scripted_attack_framework_s::LUAFN_cell_present") != nullptr);
}

int cell_dir(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    chesscell_c* cell = c.argc >= 1 ? cell_of(c, 1, "scripted_attack_framework_s::LUAFN_cell_dir") : nullptr;
    // The facing sits in the low bits that the mask selects from props. A missing cell gives -1,
    // since 0 may be a real facing.
    return c.push_int(cell != nullptr ? static_cast<std::int32_t>(cell->props & CELL_PROP_FACING_MASK) : -1);
}

int bosscellid(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    // Exactly one argument is expected: with two or more the answer is 0, just as for a missing
    // cell.
    chesscell_c* cell = c.argc == 1 ? cell_of(c, 1, "scripted_attack_framework_s::LUAFN_bosscellid") : nullptr;
    return c.push_int(cell != nullptr ? static_cast<std::int32_t>(cell->boss_part()) : 0);
}

// With one argument this reads the cell's layer, and with two it sets the layer and returns
// nothing. Layer 0 is the freely passable one.
int cell_passability(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    chesscell_c* cell = cell_of(c, 1, "scripted_attack_framework_s::LUAFN_cell_passability");
    if (cell == nullptr) return 0;
    if (c.argc < 2) return c.push_int(static_cast<std::int32_t>(cell->layer()));
    // Only the two lowest bits are kept, so the stored layer stays within 0 to 3: a 5 is stored as
    // 1 and a -1 as 3.
    cell->set_layer(static_cast<std::uint32_t>(c.rounded(2)) & 3u);
    // The grid mark follows: shown on a passable cell while the player
    // wants the battle grid, gone from a cell that stopped being one.
    const game_config_c* config = g_game_config();
    cell->set_grid_mark(config != nullptr && config->highlight_arena && cell->layer() == 0);
    return 0;
}

int cell_is_pass(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    chesscell_c* cell = c.argc >= 1 ? cell_of(c, 1, "scripted_attack_framework_s::LUAFN_cell_is_pass") : nullptr;
    if (cell == nullptr) return c.push_bool(false);
    // The second argument raises the highest layer that still counts as passable, and its sign is
    // ignored. A cell on layer 1 fails with no level but passes with 1 or -1. The value is widened
    // first because the absolute value of the lowest 32-bit integer does not fit in 32 bits.
    const std::int64_t level = c.argc >= 2 ? std::llabs(static_cast<long long>(c.rounded(2))) : 0;
    return c.push_bool(static_cast<std::int64_t>(cell->layer()) <= level);
}

int cell_is_box(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    chesscell_c* cell = c.argc >= 1 ? cell_of(c, 1, "scripted_attack_framework_s::LUAFN_cell_is_box") : nullptr;
    atom_c* a = cell != nullptr ? cell->get_atom() : nullptr;
    // Judged by the kind of the atom standing on the cell; a missing cell and a bare one both
    // answer false.
    return c.push_bool(a != nullptr && a->kind() == CELL_ATOM_BOX);
}

int cell_is_empty(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    if (c.argc < 1) return c.push_bool(false);
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_cell_is_empty", t);
    chesscell_c* cell = t.get_cell();
    // A target off the board counts as empty, whereas a call without an argument answers false.
    // Scripts that need a real cell must ask cell_present as well.
    if (cell == nullptr) return c.push_bool(true);
    // Both tests are needed: the cell may hold an atom that is no unit, such as a box, and the
    // target may carry a unit of its own.
    return c.push_bool(cell->get_atom() == nullptr && t.get_unit() == nullptr);
}

int cell_dist(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    chesscell_c* a = cell_of(c, 1, "scripted_attack_framework_s::LUAFN_cell_dist");
    chesscell_c* b = cell_of(c, 2, "scripted_attack_framework_s::LUAFN_cell_dist");
    chessboard_c* board = c.board();
    // With two arguments but a missing cell or board the distance is -1, so scripts must test for
    // it before comparing distances, or it will pass as the nearest.
    if (a == nullptr || b == nullptr || board == nullptr) return c.push_int(-1);
    return c.push_int(board->cell_distance(a, b));
}

// Measures the straight line between two positions in space, not a number of cells, and so also
// works for targets that have no cell. Offsets of 3, 0 and 4 along the axes give 5. With fewer
// than two arguments it answers false, not a number.
int cell_mdist(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    if (c.argc < 2) return c.push_bool(false);
    script_target_s a, b;
    c.target(1, "scripted_attack_framework_s::LUAFN_cell_mdist", a);
    c.target(2, "scripted_attack_framework_s::LUAFN_cell_mdist", b);
    float p[4], q[4];
    a.get_position(p);
    b.get_position(q);
    const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
    // The positions have four components, and only the first three enter the distance.
    return c.push_number(std::sqrt(dx * dx + dy * dy + dz * dz));
}

int cell_adjacent(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_cell_adjacent", t);
    // The framework function pushes its own results on the given stack, and its return value goes
    // to Lua as their count. cell_calczero works the same way.
    return scripted_attack_framework_s::push_adjacent(t, c.context, c.rounded(2), c.stack);
}

int cell_calczero(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_cell_calczero", t);
    return scripted_attack_framework_s::push_ring_cell(t, c.context, c.rounded(2), c.stack);
}

int find_nearest_cell(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    chessboard_c* b = c.board();
    if (b == nullptr) return 0;
    // Scripts give only the two horizontal coordinates; the board's own height fills the middle
    // one, so the point lies in the board's plane.
    const float p[3] = {c.number(1), b->height, c.number(2)};
    return c.push_cell(b->get_nearest_cell(p, nullptr));
}

int photogenic(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    // Each cell holds a two-bit grade in props, starting at bit 15, and the highest grade among
    // all arguments is returned. Props of 0x8000 and 0x10000 give grades 1 and 2, so the answer
    // for the pair is 2. Arguments without a cell are skipped, and no arguments at all give 0.
    std::int32_t best = 0;
    for (int i = 1; i <= c.argc; ++i)
        if (chesscell_c* cell = cell_of(c, i, "scripted_attack_framework_s::LUAFN_photogenic"))
            best = std::max(best, static_cast<std::int32_t>((cell->props >> k_photogenic_shift) & 3u));
    return c.push_int(best);
}

// The top corpse of a freely passable cell.
atom_c* passable_corpse(chesscell_c* cell) {
    if (cell == nullptr || cell->layer() != 0) return nullptr;
    return cell->top_corpse();
}

int cell_get_corpse(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    atom_c* corpse = passable_corpse(cell_of(c, 1, "scripted_attack_framework_s::LUAFN_cell_get_corpse"));
    // A corpse is stored as an atom, so the unit is reached through the atom's client. A corpse
    // whose client is not an arena actor gives no value, as does a cell that cannot be walked on.
    auto* unit = corpse != nullptr ? dynamic_cast<client_arena_actor_c*>(corpse->client()) : nullptr;
    return unit != nullptr ? c.push_unit(unit) : 0;
}

int cell_has_ally_corpse(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    if (c.argc < 1) return c.push_bool(false);
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_cell_has_ally_corpse", t);
    // The attack context is asked, not the cell, because what counts as an ally depends on who is
    // attacking. cell_has_enemy_corpse asks in the same way.
    return c.push_bool(c.context->cell_has_ally_corpse(t));
}

int cell_has_enemy_corpse(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    if (c.argc < 1) return c.push_bool(false);
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_cell_has_enemy_corpse", t);
    return c.push_bool(c.context->cell_has_enemy_corpse(t));
}

int cell_need_resurrect(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    if (c.argc < 1) return c.push_bool(false);
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_cell_need_resurrect", t);
    // Here the target itself decides and the attack context is not consulted, unlike in the two
    // corpse questions above.
    return c.push_bool(t.can_be_restored());
}

int cell_bonus(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    chesscell_c* cell = cell_of(c, 1, "scripted_attack_framework_s::LUAFN_cell_bonus");
    if (cell == nullptr) return 0;
    // One argument reads the bonus pawn and two set it. A second argument that leads to no unit
    // changes nothing, so the old bonus stays in place.
    if (c.argc < 2) {
        client_pawn_c* pawn = cell->get_bonus_client();
        return pawn != nullptr ? c.push_unit(pawn) : 0;
    }
    script_target_s t;
    c.target(2, "scripted_attack_framework_s::LUAFN_cell_bonus", t);
    client_arena_actor_c* unit = c.context->get_target_unit(t);
    if (unit == nullptr) return 0;
    // Only a pawn can lie on a cell as its bonus: another unit is a fault
    // of the script's data that must not go on.
    auto* pawn = dynamic_cast<client_pawn_c*>(unit);
    if (pawn == nullptr) FatalError("NULL pointer conversion: %s:%i", "attack_set_board", __LINE__);
    cell->bonus.set_target(pawn);
    return 0;
}

// The boss's answer for the cell (a hook named by which).
int boss_cell_answer(lua_State* L, bool boss_attacks, const char* function) {
    // Shared by both boss questions, with boss_attacks choosing the hook. No value is returned
    // unless there is exactly one argument, a cell, and a boss pawn that carries the boss flag.
    call_s c(L);
    if (c.context == nullptr || c.argc != 1) return 0;
    chesscell_c* cell = cell_of(c, 1, function);
    game_location_arena_c* arena = c.arena();
    location_arena_data_c* data = arena != nullptr ? arena->battle_data() : c.data();
    client_pawn_c* boss = data != nullptr ? data->boss : nullptr;
    if (cell == nullptr || boss == nullptr || (boss->flags & CLIENT_FLAG_BOSS) == 0) return 0;
    const bool yes = boss_attacks ? boss->boss_attack_cell(c.context->attacker, c.context->attack, cell)
                                  : boss->cell_attack_boss(c.context->attacker, c.context->attack, cell);
    // A refusal comes back as no value, never as false. Scripts that test for truth see no
    // difference, but a comparison with false would fail.
    return yes ? c.push_bool(true) : 0;
}

// Asks whether the boss can strike the cell; cell_boss_can_be_attacked asks the opposite, whether
// the boss can be struck from it.
int cell_boss_can_attack(lua_State* L) {
    return boss_cell_answer(L, true, "scripted_attack_framework_s::LUAFN_cell_boss_can_attack");
}

int cell_boss_can_be_attacked(lua_State* L) {
    return boss_cell_answer(L, false, "scripted_attack_framework_s::LUAFN_cell_boss_can_be_attacked");
}

int get_board_layer(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    chessboard_c* b = c.board();
    std::int32_t layer = c.truncated(1);
    // Counts the used places of a layer; a negative entry marks an unused one. A missing board or
    // a layer outside 0 to 5 counts as empty, which keeps the index within the six layers.
    const auto filled = [b](std::int32_t l) {
        if (b == nullptr || l < 0 || l >= 6) return 0;
        int n = 0;
        for (std::int32_t v : b->placement[l]) n += v >= 0 ? 1 : 0;
        return n;
    };
    // An empty first or fourth layer stands for the one after it.
    if ((layer == 0 || layer == 3) && filled(layer) == 0) ++layer;
    // Used entries are packed from index 1, so their places in the layer are lost: -1, 7, -1, 12
    // becomes 7, 12 with n set to 2. A table is returned even for a bad layer, with n at 0.
    lua_newtable(L);
    int n = 0;
    if (b != nullptr && layer >= 0 && layer < 6)
        for (std::int32_t v : b->placement[layer])
            if (v >= 0) {
                lua_pushnumber(L, v);
                lua_rawseti(L, -2, ++n);
            }
    lua_pushnumber(L, n);
    lua_setfield(L, -2, "n");
    return 1;
}

// The flying bit of an attack's features.
bool flies(const aa_attack_c* attack) {
    // The size is checked first because the feature set may be shorter than five bytes; the bit
    // tested is the lowest one of the fifth byte.
    return attack != nullptr && attack->features.size() > 4 && (attack->features.bytes()[4] & 1u) != 0;
}

// Returns the path between two targets as a list of tables, each with a cell, its id and the
// direction to the next cell. No value is returned when an end has no cell, when no mover is found
// or when no path exists.
int calc_path(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    script_target_s from, to, third;
    c.target(1, "scripted_attack_framework_s::LUAFN_calc_path", from);
    c.target(2, "scripted_attack_framework_s::LUAFN_calc_path", to);
    client_arena_actor_c* mover = nullptr;
    // The mover decides how the path may run. It is the third argument's unit if there is one,
    // else the unit at the start, else the attacker of this attack.
    if (c.argc >= 3 && c.target(3, "scripted_attack_framework_s::LUAFN_calc_path", third)) mover = third.get_unit();
    if (mover == nullptr) mover = from.get_unit();
    if (mover == nullptr) mover = c.context->attacker;
    chessboard_c* b = c.board();
    chesscell_c* a = from.get_cell();
    chesscell_c* z = to.get_cell();
    if (mover == nullptr || b == nullptr || a == nullptr || z == nullptr) return 0;
    int mode = 0;
    const aa_attack_c* moveattack = nullptr;
    // The way of moving comes from the logic parameters when the mover has them, and otherwise
    // from the actor's own flags. The attack named moveattack is searched for only in the first
    // case; the first match is enough.
    if (mover->logic_params != nullptr) {
        for (const auto& atk : mover->logic_params->attacks)
            if (atk && atk->name == "moveattack") {
                moveattack = atk.get();
                break;
            }
        mode = static_cast<int>(mover->logic_params->unit_flags & UNIT_FLAG_MOVETYPE_MASK);
    } else {
        mode = static_cast<int>(mover->unit_flags & UNIT_FLAG_MOVETYPE_MASK);
    }
    // Must come after the flags have been read, as a flying moveattack overrides whatever they
    // say.
    if (flies(moveattack)) mode = 2;
    chessboard_cell_array_c path;
    if (!b->find_path(path, a, z, mode, -1)) return 0;
    // The list and its entries are sized up front and filled raw, the three
    // keys made once: a path across the board is a few dozen entries built
    // on every call.
    const int n = static_cast<int>(path.size());
    lua_createtable(L, n, 0);
    // The list's absolute index is the base for everything below: the three keys lie at the next
    // three places and the cell object helper at the fourth. Pushing anything else in between
    // would shift these indices.
    const int list = lua_gettop(L);
    lua_pushliteral(L, "cell");
    lua_pushliteral(L, "id");
    lua_pushliteral(L, "dir");
    const int key_cell = list + 1, key_id = list + 2, key_dir = list + 3;
    // Five values here and at most three more per entry: well within the
    // room every C function is given, so no cell push checks the stack.
    PushCellObjects(L);
    const int objects = list + 4;
    for (int i = 0; i < n; ++i) {
        chesscell_c* cell = path[static_cast<std::size_t>(i)];
        // Each entry is built on top of the stack. With a key and a value pushed above it the
        // entry lies at -3, and each rawset removes both again, so the stack is level before the
        // next field.
        lua_createtable(L, 0, 3);
        lua_pushvalue(L, key_cell);
        PushCellFrom(c.stack, objects, cell);
        lua_rawset(L, -3);
        lua_pushvalue(L, key_id);
        lua_pushnumber(L, cell->id);
        lua_rawset(L, -3);
        // The last cell has no next one, so its entry has no dir at all; in a path of three cells
        // only the first two carry it. The value is the index, 0 to 5, of the neighbour that comes
        // next, or -1 if none matches.
        if (i + 1 < n) {
            const chesscell_c* next = path[static_cast<std::size_t>(i) + 1];
            int dir = -1;
            for (int d = 0; d < 6; ++d)
                if (cell->neighbour(d) == next) {
                    dir = d;
                    break;
                }
            lua_pushvalue(L, key_dir);
            lua_pushnumber(L, dir);
            lua_rawset(L, -3);
        }
        lua_rawseti(L, list, i + 1);
    }
    // Drops the keys and the helper object, leaving the list on top as the one result.
    lua_settop(L, list);
    return 1;
}

// Works in two steps. With a target and a direction it fills the attack's trace and returns the
// number of records; with a single number it reads one record back. If the first call returns 5,
// the records are read with 0 to 4, and any other index gives no value.
int trace(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    std::vector<trace_position_s>& records = c.context->trace;
    if (c.argc < 2) {
        const std::int32_t i = c.rounded(1);
        if (i < 0 || static_cast<std::size_t>(i) >= records.size()) return 0;
        // A copy: the push may register a ground point, never the buffer.
        script_target_s record = records[static_cast<std::size_t>(i)];
        return scripted_attack_framework_s::push_target(record, c.context, c.stack);
    }
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_trace", t);
    chessboard_c* b = c.board();
    // Cleared before the board is tested, so records of an earlier trace never survive a new one;
    // without a board the count is 0.
    records.clear();
    if (b != nullptr) {
        const int direction = c.rounded(2);
        // A target with a cell is traced from that cell, and any other from its position in space.
        if (chesscell_c* cell = t.get_cell()) {
            b->trace_from_cell(cell, direction, records);
        } else {
            float p[4];
            t.get_position(p);
            b->trace_from_point(p, direction, records);
        }
    }
    return c.push_int(static_cast<std::int32_t>(records.size()));
}

int get_spirit_cell(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    chessboard_c* b = c.board();
    // A negative spirit_cell_id means that the board has no spirit cell, so it is tested before
    // the lookup.
    chesscell_c* cell = b != nullptr && b->spirit_cell_id >= 0 ? b->get_spirit_cell() : nullptr;
    if (cell == nullptr) return 0;
    location_arena_data_c* data = c.data();
    const bool pet = data != nullptr && data->hero_spirits.find_item("pet") != nullptr;
    // Three results are returned in this order: the cell, the angle, and whether the hero's
    // spirits include one named pet. Each push must add exactly one value for the count below to
    // be right.
    c.push_cell(cell);
    c.push_number(b->spirit_angle);
    c.push_bool(pet);
    return 3;
}

int cell_select(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    chesscell_c* cell = cell_of(c, 1, "scripted_attack_framework_s::LUAFN_cell_select");
    if (cell == nullptr) return 0;
    const std::u16string text = attack_set::widen(c.text(2));
    // Replaces the cell's first screen text at once, with no event and no delay.
    cell->screen_text[0] = servlib::wstr_c(text.c_str());
    return 0;
}

int cell_set_trap(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    chesscell_c* cell = cell_of(c, 1, "scripted_attack_framework_s::LUAFN_cell_set_trap");
    if (cell == nullptr) return 0;
    // The trap stays null when the second argument is left out, is nil, or leads to no unit, and
    // the event is posted all the same. A script that wants a delay without a trap passes nil in
    // second place.
    atom_c* trap = nullptr;
    if (c.argc >= 2 && !lua_isnil(L, 2)) {
        script_target_s t;
        if (c.target(2, "scripted_attack_framework_s::LUAFN_cell_set_trap", t))
            if (client_arena_actor_c* unit = c.context->get_target_unit(t)) trap = unit->atom;
    }
    const float delay = c.argc >= 3 ? c.number(3) : 0.0f;
    scripted_attack_framework_s::post_event(
        *c.context, std::make_unique<attack_local_events::cell_set_trap::move_event_temp_s>(cell, trap), delay);
    return 0;
}

int cell_remove_last_corpse(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    chesscell_c* cell = c.argc >= 1 ? cell_of(c, 1, "scripted_attack_framework_s::LUAFN_cell_remove_last_corpse")
                                    : nullptr;
    // The corpse is looked for now, before anything is posted, so false means that there was
    // nothing to remove. True means only that the removal was queued.
    if (cell == nullptr || cell->top_corpse() == nullptr) return c.push_bool(false);
    const float delay = c.argc >= 2 ? c.number(2) : 0.0f;
    // The event is given the cell, not the corpse seen by the check above.
    scripted_attack_framework_s::post_event(
        *c.context, std::make_unique<attack_local_events::cell_remove_last_corpse::move_event_temp_s>(cell), delay);
    return c.push_bool(true);
}

int cell_resurrect(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_cell_resurrect", t);
    const float delay = c.argc >= 3 ? c.number(3) : 0.0f;
    const std::string key = c.argc >= 4 ? c.text(4) : std::string();
    // No event is posted in this function, so it moves the attack's latest event time forward
    // itself. Taking the larger value keeps a short delay from pulling it back: 2.0 followed by
    // 0.5 stays at 2.0. This happens before the outcome of the resurrection is known.
    c.context->latest_event_time = std::max(c.context->latest_event_time, delay);
    // A missing fourth argument and an empty one are both passed on as null.
    return c.push_bool(c.context->resurrect(t, c.rounded(2), delay, key.empty() ? nullptr : key.c_str()));
}

int box_kill(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    chesscell_c* cell = cell_of(c, 1, "scripted_attack_framework_s::LUAFN_box_kill");
    atom_c* box = cell != nullptr ? cell->get_atom() : nullptr;
    // Only a box may be removed this way; any other atom on the cell is left alone and the script
    // gets no value.
    if (box == nullptr || box->kind() != CELL_ATOM_BOX) return 0;
    // Acts at once, not through an event. A location that is already being destroyed is not asked
    // to remove atoms.
    if (game_location_c* where = box->location())
        if ((where->flags & LOCATION_DESTROYING) == 0) where->remove_atom(box, true);
    // Scripts read their own argument back.
    lua_pushvalue(L, 1);
    return 1;
}

// Scripts find the bodies by these strings, so they must match what the scripts call. The closing
// null pair ends the list.
const luaL_Reg k_bodies[] = {
    {"cell_count", &cell_count},
    {"cell_get", &cell_get},
    {"get_cell", &get_cell},
    {"cell_id", &cell_id},
    {"cell_present", &cell_present},
    {"cell_dir", &cell_dir},
    {"bosscellid", &bosscellid},
    {"cell_passability", &cell_passability},
    {"cell_is_pass", &cell_is_pass},
    {"cell_is_box", &cell_is_box},
    {"cell_is_empty", &cell_is_empty},
    {"cell_dist", &cell_dist},
    {"cell_mdist", &cell_mdist},
    {"cell_adjacent", &cell_adjacent},
    {"cell_calczero", &cell_calczero},
    {"find_nearest_cell", &find_nearest_cell},
    {"photogenic", &photogenic},
    {"cell_get_corpse", &cell_get_corpse},
    {"cell_has_ally_corpse", &cell_has_ally_corpse},
    {"cell_has_enemy_corpse", &cell_has_enemy_corpse},
    {"cell_need_resurrect", &cell_need_resurrect},
    {"cell_bonus", &cell_bonus},
    {"cell_boss_can_attack", &cell_boss_can_attack},
    {"cell_boss_can_be_attacked", &cell_boss_can_be_attacked},
    {"get_board_layer", &get_board_layer},
    {"calc_path", &calc_path},
    {"trace", &trace},
    {"get_spirit_cell", &get_spirit_cell},
    {"cell_select", &cell_select},
    {"cell_set_trap", &cell_set_trap},
    {"cell_remove_last_corpse", &cell_remove_last_corpse},
    {"cell_resurrect", &cell_resurrect},
    {"box_kill", &box_kill},
    {nullptr, nullptr},
};

}  // namespace attack_set_board

// The bodies join the same ATTACK set that attack_set_install_battle adds to, so the names of both
// tables share one space.
void attack_set_install_board() { lua_funcset_c::add_set_bodies(lua_set_e::ATTACK, attack_set_board::k_bodies); }

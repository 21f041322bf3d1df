// The spirit attack: its record, the Lua cells and action with their
// context pushes, the spirit's coming and going on the board, the cursor,
// and the spirit experience shared with the hero's pet.
#include "game/attacks/attack_spirit.h"
#include "game/attacks/attack_kind_support.h"
#include "game/attacks/attack_lookups.h"

#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_attack_events.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/client_spirit.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/atom_pawn.h"
#include "game/atoms/atom_spirit.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/str.h"

#include <algorithm>
#include <cmath>

namespace {

// Lets two Lua scripts drive a spirit's attack. calc_cells runs the first, which gathers target
// cells through a context, then marks those cells as belonging to this attack and keeps a
// direction flag that get_cursor reads later. v_execute puts the spirit's atom on the board, runs
// the second script and, if it answers true, queues damage, experience and the spirit's leaving in
// timed order. If the script fails or answers false, the atom is taken off again at once.
constexpr const char* k_spirit_source = "arena_actor_attack_spirit";

// Null without a core or session; both callers then skip the script and end up in their script
// error branch.
lua_funcset_c* spirit_lua() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->lua_state() : nullptr;
}

arena_form_port_c* spirit_form() {
    game_ui_port_c* ui = arena_game_ui();
    return ui != nullptr ? ui->get_arena_form() : nullptr;
}

// A null owner fails the cast just as a wrong type does. Callers use the result without testing
// it.
client_spirit_c* spirit_owner(client_arena_actor_c* owner) {
    auto* spirit = dynamic_cast<client_spirit_c*>(owner);
    if (spirit == nullptr) FatalError("NULL pointer conversion: %s:%i", k_spirit_source, __LINE__);
    return spirit;
}

// An empty string stands in for a missing owner or atom, so the result can go straight into the
// log's %s arguments.
const char* spirit_atom_name(const client_arena_actor_c* owner) {
    return owner != nullptr && owner->atom != nullptr ? owner->atom->name().c_str() : "";
}

// The end of the spirit's move, without an actor; the run's resort byte
// has the turn order sorted again when the script asked for it.
void spirit_queue_move_done(game_location_arena_c& arena, float at, std::uint8_t resort) {
    auto done = std::make_unique<move_event_move_done_s>(at, nullptr, nullptr);
    done->resort = resort;
    arena.add_move_event(std::move(done));
}

}  // namespace

// ---- the spirit's leaving -------------------------------------------------------------------

move_event_unspirit_s::move_event_unspirit_s(float start_time, atom_c* spirit_in) {
    start = start_time;
    spirit.set_target(spirit_in);
}

// Runs either from the arena's event queue or directly from v_execute when the attack comes to
// nothing, so it relies on nothing but the atom and the arena passed in.
void move_event_unspirit_s::execute(game_location_c* arena) {
    if (arena_form_port_c* form = spirit_form()) form->refresh_unit_panel();
    atom_c* atom = spirit.get<atom_c>();
    auto* location = dynamic_cast<game_location_arena_c*>(arena);
    if (atom != nullptr && arena != nullptr) arena->remove_atom(atom, false);
    // Dropping the target means that a second run would find no atom to remove.
    spirit.set_target(nullptr);
    if (location == nullptr || !location->board) return;
    // With the spirit gone, the floating info of the pieces and pawns still standing is brought up
    // to date. An empty cell fails both casts and is passed over.
    for (const auto& cell : location->board->cells) {
        atom_c* standing = cell->atom;
        if (auto* piece = dynamic_cast<atom_chesspiece_c*>(standing))
            piece->update_floating_info();
        else if (auto* pawn = dynamic_cast<atom_pawn_c*>(standing))
            pawn->update_floating_info();
    }
}

// ---- record -------------------------------------------------------------------------------

aa_attack_spirit_c::aa_attack_spirit_c(client_arena_actor_c* owner_in, const servlib::storage_folder_c* folder)
    : aa_attack_c("spirit", owner_in, folder, false) {
    // The flags are adjusted before the folder test, so they hold for an attack built without a
    // folder too.
    flags &= ~ATTACK_AD_FACTOR;
    flags |= ATTACK_NO_OWNER_CELL;
    if (folder == nullptr) return;
    name = folder->name().c_str();
    script_calccells = attack_folder_text(*folder, "script_calccells");
    script_attack = attack_folder_text(*folder, "script_attack");
    framekey = attack_folder_text(*folder, "framekey");
}

aa_attack_spirit_c::~aa_attack_spirit_c() = default;

bool aa_attack_spirit_c::is_instant() const {
    // Asking starts the attack's cycle over.
    const_cast<aa_attack_spirit_c*>(this)->cycle = 0;
    // Without a cell script there are no target cells to work out, so the attack counts as
    // instant.
    return script_calccells.empty();
}

bool aa_attack_spirit_c::check_selection(game_location_arena_c* arena, std::int32_t value,
                                         attack_selection_s& selection) {
    (void)arena, (void)value, (void)selection;
    // Anything is accepted here; v_execute does its own check of a selection that has cells.
    return true;
}

// ---- target cells -------------------------------------------------------------------------

std::int32_t aa_attack_spirit_c::calc_cells(attack_cell_query_s& query) {
    game_location_arena_c* arena = query.arena != nullptr ? query.arena : game_location_arena_c::current();
    // -1 reports that there is no board to work on; the caller's lists are left as they were.
    if (arena == nullptr || !arena->board) return -1;
    // Step 1.
    arena->board->reset_path_state();
    if (!own_cells_) {
        own_cells_ = std::make_unique<chessboard_cell_array_c>();
        own_cells_->cells.reserve(128);
    }
    // The array is kept between queries and refilled, so the cells of the previous query have to
    // go first.
    own_cells_->clear();
    // Step 2.
    client_spirit_c* spirit = spirit_owner(owner);
    location_arena_data_c* data = query.battle_data != nullptr ? query.battle_data : arena->battle_data();
    attack_context_s context(spirit, this, data, query.side, &spirit->spirit_data, &spirit->spirit_data);
    // The script's cells are collected in own_cells_ through this pointer.
    context.target_list = own_cells_.get();
    context.computer = query.computer;
    // Step 3.
    bool answer = false;
    // Stays false when there is no Lua state as well, so that case is logged like a failing
    // script.
    bool ok = false;
    if (lua_funcset_c* lua = spirit_lua()) {
        attack_call_scope_c scope(*lua, context, spirit, false, nullptr, 0);
        ok = lua->CallGetBoolean(answer, script_calccells.c_str());
    }
    // A failure is logged but does not end the query: cells gathered before it are still marked
    // and handed out.
    if (!ok)
        DAchtung("script execution tragical error: %s, %s, %s", spirit_atom_name(spirit), name.c_str(),
                 script_calccells.c_str());
    // Step 4.
    for (chesscell_c* c : own_cells_->cells) c->cell_attack = this;
    // One list receives the cells: last if the caller gave it, with available emptied, otherwise
    // available.
    if (query.last != nullptr) {
        query.last->assign(*own_cells_);
        if (query.available != nullptr) query.available->clear();
    } else if (query.available != nullptr) {
        query.available->assign(*own_cells_);
    }
    // Step 5.
    if (arena_form_port_c* form = spirit_form()) form->set_mark_flag(context.direction_flag != 0);
    // The flag outlives this query because get_cursor depends on it, so it must be cleared as well
    // as set.
    if (context.direction_flag != 0)
        flags |= SPIRIT_DIRECTION_CURSOR;
    else
        flags &= ~SPIRIT_DIRECTION_CURSOR;
    // Step 6.
    return context.selection_mode;
}

// ---- cursor -------------------------------------------------------------------------------

bool aa_attack_spirit_c::get_cursor(std::string& cursor, game_location_arena_c* arena,
                                    const attack_selection_s& selection) {
    (void)arena;
    if (!attack_selection_names(selection, this)) return false;
    if (!has_flag(SPIRIT_DIRECTION_CURSOR)) {
        cursor = "sptarget";
        return true;
    }
    chesscell_c* first = selection.count > 0 ? selection.cells[0] : nullptr;
    const std::int32_t d = selection.direction;
    // Directions 0 to 5 pick one of six neighbours; any other value, or a missing neighbour, leads
    // to the plain cursor below.
    chesscell_c* beside = first != nullptr && d >= 0 && d < 6 ? first->neighbour(d) : nullptr;
    if (first == nullptr || !attack_selection_has_cells(selection) || d < 0 || beside == nullptr) {
        cursor = "spirit";
        return true;
    }
    // The vector runs from the neighbour towards the selected cell.
    const double dx = static_cast<double>(first->centre[0]) - beside->centre[0];
    const double dz = static_cast<double>(first->centre[2]) - beside->centre[2];
    const double pi = 3.14159265358979323846;
    // atan2 gives -180 to 180 degrees; adding 540 makes that 360 to 720, so the truncation below
    // works on a positive number.
    const double degrees = (std::atan2(dx, dz) + 3.0 * pi) * 57.29577951308232;
    // Rounds to the nearest 15 degrees. With dx 1 and dz 0 the angle is 90 + 540 = 630, the step
    // is 42, and 630 % 360 gives "attack270".
    const std::int32_t step = static_cast<std::int32_t>((degrees + 7.5) / 15.0);
    cursor = "attack" + std::to_string((step * 15) % 360);
    return true;
}

// ---- execution ----------------------------------------------------------------------------

bool aa_attack_spirit_c::v_execute(const attack_execute_params_s& params) {
    game_location_arena_c* arena = params.arena != nullptr ? params.arena : game_location_arena_c::current();
    if (arena == nullptr || !arena->board) return false;
    // Step 1.
    flags |= ATTACK_BASE_ATTACK;
    // A selection without cells passes. The refusal comes before the spirit is placed, so there is
    // nothing to undo.
    if (attack_selection_has_cells(params.selection) && !attack_selection_names(params.selection, this)) return false;
    // Step 2.
    client_spirit_c* spirit = spirit_owner(owner);
    auto* atom = dynamic_cast<atom_spirit_c*>(spirit->atom);
    if (atom == nullptr) FatalError("NULL pointer conversion: %s:%i", k_spirit_source, __LINE__);
    chessboard_c& board = *arena->board;
    // The spirit stands on the board's spirit cell with the board's angle; failing that on cell 0,
    // or at the origin, with angle 0.
    if (chesscell_c* place = board.get_spirit_cell()) {
        std::copy(place->centre, place->centre + 3, spirit->position);
        spirit->angle = board.spirit_angle;
    } else {
        chesscell_c* first = board.get_cell_by_id(0);
        if (first != nullptr)
            std::copy(first->centre, first->centre + 3, spirit->position);
        else
            std::fill(spirit->position, spirit->position + 3, 0.0f);
        spirit->angle = 0.0f;
    }
    spirit->scale = atom->get_main_float("spawnscale", 1.0f);
    // A spirit still on the board (its leaving not run yet) is not added twice.
    if (atom->location() != arena && arena->add_atom(atom, nullptr)) atom->start(0);
    // Step 3.
    location_arena_data_c* data = arena->battle_data();
    attack_context_s context(spirit, this, data, params.side, &spirit->spirit_data, &spirit->spirit_data);
    context.targets = params.selection;
    context.direction = params.selection.direction;
    context.computer = params.computer;
    // Step 4.
    bool called = false;
    bool answer = false;
    if (lua_funcset_c* lua = spirit_lua()) {
        attack_call_scope_c scope(*lua, context, spirit, true, nullptr, 0);
        lua_State* L = lua->GetLuaStateMachine();
        const LuaStack_c stack(L);
        // A missing function short-circuits the call, leaving called false.
        if (stack.GetGlobalFunction(script_attack.c_str()) && lua->Call(0, 1)) {
            // Only a boolean counts as an answer. A script returning nil or a number is treated as
            // failed, although Lua would take the number as true.
            called = lua_type(L, -1) == LUA_TBOOLEAN;
            answer = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
        }
    }
    const char* spirit_name = spirit_atom_name(spirit);
    if (called && answer) {
        // Step 5.1: experience, only for a real hero.
        logic_unit_c* hero = logic_hero_lu();
        std::int32_t experience = 0;
        if (hero != nullptr) {
            const float amount = context.calc_spirit_experience(
                hero->spell_upgrade_coeff(), hero->spirit_level(spirit_name), hero->spirit_experience(spirit_name));
            // The bounds are the largest float magnitudes below 2^31; INT32_MAX itself would round
            // up to 2^31 as a float and overflow the cast. A non-finite amount gives 0.
            experience = std::isfinite(amount)
                             ? static_cast<std::int32_t>(std::clamp(std::round(amount), -2147483520.0f, 2147483520.0f))
                             : 0;
        }
        // Steps 5.2-5.4.
        const float end =
            std::max(1.0f, context.post_damage_events(params.allow_retaliation != 0, params.is_retaliation != 0));
        // Times keep the order: experience at end, leaving at end + 0.01, move done at end + 0.02.
        // If the damage events finish at 0.4, end is raised to 1.0 and the three fall at 1.0, 1.01
        // and 1.02.
        arena->add_move_event(std::make_unique<move_event_unspirit_s>(end + 0.01f, atom));
        if (params.computer != 0) spirit_queue_move_done(*arena, end + 0.02f, context.resort);
        // A positive amount implies a hero, since experience stays 0 without one.
        if (experience > 0)
            arena->add_move_event(std::make_unique<move_event_add_exp_s>(end, hero, spirit_name, experience));
        arena->end_move(end, false, nullptr, nullptr);
        // Step 5.5.
        if (arena_form_port_c* form = spirit_form()) {
            form->set_spirit_used(true);
            // The spirit's "rest" value, 0 if it has none, is stored under the spirit's name.
            if (servlib::storage_folder_c* rest = form->spirit_rest_folder())
                rest->put(new servlib::storage_int_c(spirit_name, spirit->spirit_data.get_int("rest", 0)));
        }
        return true;
    }
    // Step 6: the spirit leaves at once.
    {
        // Run on the spot instead of being queued, which still gives the panel and floating info
        // refresh of a normal leaving.
        move_event_unspirit_s leave(0.0f, atom);
        leave.execute(arena);
    }
    // A failed script returns false without ending the move.
    if (!called) {
        DAchtung("script execution tragical error: %s, %s, %s", spirit_name, name.c_str(), script_attack.c_str());
        return false;
    }
    // The script answered false: the move ends at time 0 and counts as executed, but no experience
    // is given and the spirit is not marked as used.
    arena->end_move(0.0f, false, nullptr, nullptr);
    spirit_queue_move_done(*arena, 0.0f, context.resort);
    return true;
}

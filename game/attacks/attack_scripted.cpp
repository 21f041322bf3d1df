// The scripted attack: its record, the scope of one script call, target
// cells, the cell filter, the execution and its end of the move, the cursor
// and the distance factor.
#include "game/attacks/attack_scripted.h"
#include "game/attacks/attack_kind_support.h"
#include "game/attacks/attack_lookups.h"

#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_attack_events.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/army/item_builder.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"

#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/text/str.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

// Lets Lua scripts decide which cells an attack offers, which picked cells are kept and what the
// attack does. For each script call make_context builds a context, set_up_context completes it and
// a call scope surrounds the call. calc_cells has to run before check_selection can filter,
// because it creates the own_cells_ list that the filter consults, and it marks the listed cells
// as belonging to this attack. v_execute runs the attack script, then reads the requests left in
// the context and turns them into move events and an end of the move. get_cursor and
// get_damage_factor work without scripts, from the distance and the stored settings.
lua_funcset_c* scripted_lua() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->lua_state() : nullptr;
}

// Null when there is no user interface or it has no arena form, so callers test the result before
// they use it.
arena_form_port_c* scripted_form() {
    game_ui_port_c* ui = arena_game_ui();
    return ui != nullptr ? ui->get_arena_form() : nullptr;
}

// A float kept as text: the text's number; an empty or bad text reads 0.
float scripted_text_float(const servlib::storage_folder_c& folder, const char* key) {
    const std::string text = attack_folder_text(folder, key);
    if (text.empty()) return 0.0f;
    // Copying character by character is enough here, since the characters of a plain number are
    // ASCII.
    const std::u16string wide(text.begin(), text.end());
    return servlib::wstr_c(wide.c_str()).to_float();
}

// The step through unsigned char matters where char is signed: byte 0xE9 becomes U+00E9, while a
// direct conversion would extend the sign and give 0xFFE9. The text must not be null.
std::u16string scripted_widen(const char* text) {
    std::u16string out;
    for (const char* p = text; *p != 0; ++p) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    return out;
}

}  // namespace

// Gives the direction from one point to the other in the ground plane, in steps of 15 degrees from
// 0 to 345. Zero points along +z and 90 along +x; the height, index 1, plays no part.
std::int32_t scripted_cursor_angle(const float from[4], const float to[4]) {
    const double dx = static_cast<double>(to[0]) - from[0];
    const double dz = static_cast<double>(to[2]) - from[2];
    const double pi = 3.14159265358979323846;
    // The added full turn keeps the angle positive, so that the truncation below rounds to the
    // nearest step. Going along +x gives 450 degrees, (450 + 7.5) / 15 truncates to 30, and 30 *
    // 15 % 360 is 90.
    const double degrees = (std::atan2(dx, dz) + 2.0 * pi) * 57.29577951308232;
    const std::int32_t step = static_cast<std::int32_t>((degrees + 7.5) / 15.0);
    // The remainder also folds the top step back: -5 degrees becomes 355, rounds to step 24, which
    // is 360, and ends as 0.
    return (step * 15) % 360;
}

// Returns whether the script ran, which is separate from its verdict: result is written only on
// success, so a caller must test the return value first.
bool scripted_attack_framework_s::call_cell_filter(LuaStateMachine_c& lua, bool& result, const char* function,
                                                   chesscell_c* cell, bool flag) {
    if (function == nullptr || function[0] == 0) return false;
    lua_State* L = lua.GetLuaStateMachine();
    const LuaStack_c stack(L);
    if (!stack.GetGlobalFunction(function)) return false;
    PushCell(stack, cell);
    // The flag is the second argument, after the cell, which matches the argument count of 2 in
    // the call.
    stack.PushBoolean(flag);
    if (!lua.Call(2, 1)) return false;
    result = lua_toboolean(L, -1) != 0;
    // The one result is taken off again, so repeated calls for many cells don't grow the Lua
    // stack.
    lua_pop(L, 1);
    return true;
}

// ---- record -------------------------------------------------------------------------------

aa_attack_scripted_c::aa_attack_scripted_c(client_arena_actor_c* owner_in, const servlib::storage_folder_c* folder)
    : aa_attack_c("scripted", owner_in, folder, false) {
    // Set before the folder is tested, so an attack built without settings is marked as scripted
    // too.
    flags |= ATTACK_SCRIPTED;
    if (folder == nullptr) return;
    script_calccells = attack_folder_text(*folder, "script_calccells");
    script_attack = attack_folder_text(*folder, "script_attack");
    script_filter = attack_folder_text(*folder, "script_filter");
    attack_cursor = attack_folder_text(*folder, "attack_cursor");
    // A missing penalty reads as 0, and get_damage_factor then answers 0 beyond the attack's
    // distance.
    penalty = scripted_text_float(*folder, "penalty");
}

aa_attack_scripted_c::~aa_attack_scripted_c() = default;

bool aa_attack_scripted_c::is_instant() const {
    // Asking starts the attack's cycle over (the attack is never a const
    // object: only the question is).
    const_cast<aa_attack_scripted_c*>(this)->cycle = 0;
    // With no cell script there are no cells to choose; calc_cells answers 0 in the same case.
    return script_calccells.empty();
}

// Battle data passed by the caller saves a lookup; with null the arena's own data is used, and
// with no arena either it stays null.
attack_context_s aa_attack_scripted_c::make_context(game_location_arena_c* arena, std::uint32_t side,
                                                    location_arena_data_c* data) {
    if (data == nullptr && arena != nullptr) data = arena->battle_data();
    // Each branch builds the caller's record in place (no copy, and no
    // holder to clear first).
    if (owner != nullptr) return attack_context_s(owner, this, data, side, &custom_params, &owner->values);
    // Without an owner there are no unit values, so the custom parameters fill both places.
    return attack_context_s(this, data, side, &custom_params, &custom_params);
}

// With cells set, the context points at own_cells_ without owning it, so that list must outlive
// the context. v_execute passes false and leaves target_list as the constructor made it.
void aa_attack_scripted_c::set_up_context(attack_context_s& context, std::uint8_t computer, bool cells) {
    context.computer = computer;
    context.spell_item = spell_item;
    context.spell_level = spell_level;
    if (cells) context.target_list = own_cells_.get();
}

void aa_attack_scripted_c::report_failure(const char* function) const {
    if (owner != nullptr)
        DAchtung("script execution tragical error: %s, %s", owner->atom != nullptr ? owner->atom->name().c_str() : "",
                 function);
    else
        DAchtung("script execution tragical error: %s", function);
}

// ---- target cells -------------------------------------------------------------------------

std::int32_t aa_attack_scripted_c::calc_cells(attack_cell_query_s& query) {
    // The results differ in meaning: 0 says there is no cell script, -1 that there is no board,
    // the script failed or it answered no, and otherwise the script's selection mode is returned.
    if (script_calccells.empty()) return 0;
    game_location_arena_c* arena = query.arena != nullptr ? query.arena : game_location_arena_c::current();
    if (arena == nullptr || !arena->board) return -1;
    arena->board->clear_path_marks();
    // The list is created once and kept between queries, because check_selection needs it later.
    // Clearing it on each run drops the old cells.
    if (!own_cells_) {
        own_cells_ = std::make_unique<chessboard_cell_array_c>();
        own_cells_->cells.reserve(128);
    }
    own_cells_->clear();

    // The query's battle data is its arena's (the chain's walk looked it up).
    location_arena_data_c* data = query.arena == arena ? query.battle_data : nullptr;
    attack_context_s context = make_context(arena, query.side, data);
    set_up_context(context, query.computer, true);
    bool answer = false;
    bool ok = false;
    if (lua_funcset_c* lua = scripted_lua()) {
        // The scope lives just for this block, so it has ended before the results are used below.
        attack_call_scope_c scope(*lua, context, owner, true, spell_item, spell_level);
        ok = lua->CallGetBoolean(answer, script_calccells.c_str());
    }
    // A failure doesn't leave the method early. The list, whatever it holds, is still filtered and
    // handed out, and the form is still updated; the final return then gives -1.
    if (!ok) report_failure(script_calccells.c_str());

    // Units the side can't see are taken out of the script's choice, unless the owner has the
    // "eyeless" feature.
    if (!attack_unit_has_feature(owner, "eyeless")) {
        // The owner's present side takes precedence over the side named in the query.
        const std::uint32_t side = owner != nullptr ? owner->get_belligerent() : query.side;
        // The sides are the current battle's: the run's data serves when
        // it is that battle's.
        if (arena == game_location_arena_c::current())
            own_cells_->remove_invisible_units(side, context.battle_data);
        else
            own_cells_->remove_invisible_units(side);
    }
    // This mark is what check_selection later compares to tell its own cells from those of other
    // attacks.
    for (chesscell_c* c : own_cells_->cells) c->cell_attack = this;
    // The cells go to one list only: last if it is given, with available emptied, and otherwise
    // available. Both receive a copy, so later changes to them don't reach own_cells_.
    if (query.last != nullptr) {
        query.last->assign(*own_cells_);
        if (query.available != nullptr) query.available->clear();
    } else if (query.available != nullptr) {
        query.available->assign(*own_cells_);
    }
    if (arena_form_port_c* form = scripted_form()) {
        // Passing null clears an earlier mark when the script did not ask for the railgun or there
        // is no owner.
        form->set_marked_cell(context.railgun != 0 && owner != nullptr ? unit_cell(arena, owner) : nullptr);
        form->set_mark_flag(context.direction_flag != 0);
    }
    return ok && answer ? context.selection_mode : -1;
}

// ---- selection ----------------------------------------------------------------------------

bool aa_attack_scripted_c::check_selection(game_location_arena_c* arena, std::int32_t value,
                                           attack_selection_s& selection) {
    (void)value;
    if (arena == nullptr) arena = game_location_arena_c::current();
    location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
    const std::int32_t d = selection.direction;
    // The battle's pet picks a side to strike from, and this can be settled without a script. A
    // direction of -1 means none was chosen and leaves the matter to the filter.
    if (owner != nullptr && data != nullptr && data->pet == owner && d != -1 && selection.count > 0) {
        chesscell_c* cell = selection.cells[0];
        if (cell == nullptr || cell->cell_attack != this) return false;
        // A direction off the six is no index: the filter decides.
        if (d >= 0 && d < 6 && get_cell_target(this, arena, cell, false) != nullptr) {
            // Bit d of approach_bits stands for direction d, so an open direction is accepted
            // unchanged.
            if ((cell->approach_bits & (1u << d)) != 0) return true;
            // Tries the nearest directions first, one step to either side, then two, then the
            // opposite. For d = 4 the order is 5, 3, 0, 2, 1; with only 0 and 2 open the selection
            // is turned to 0.
            for (const std::int32_t k : {1, -1, 2, -2, 3}) {
                const std::int32_t t = ((d + k) % 6 + 6) % 6;
                if ((cell->approach_bits & (1u << t)) != 0) {
                    selection.direction = t;
                    return true;
                }
            }
        }
    }
    // Reached also by a pet that found no open direction. Without a filter script, or before
    // calc_cells has made the list, the selection is refused.
    if (script_filter.empty() || !own_cells_) return false;
    lua_funcset_c* lua = scripted_lua();
    attack_context_s context = make_context(arena, owner != nullptr ? owner->get_belligerent() : 0u);
    set_up_context(context, 0, true);
    context.targets = selection;
    context.direction = selection.direction;
    // One scope serves all the filter calls. Being declared after the context, it is destroyed
    // before it.
    std::optional<attack_call_scope_c> scope;
    if (lua != nullptr) scope.emplace(*lua, context, owner, true, spell_item, spell_level);
    // The count is bounded by the size of the cells array, so a wrong count can't lead the loop
    // past its end.
    const std::int32_t count = std::clamp(selection.count, 0, attack_selection_s::kMaxCells);
    for (std::int32_t i = 0; i < count; ++i) {
        chesscell_c* cell = selection.cells[i];
        if (cell == nullptr) continue;
        // Whether the cell was offered is just told to the script; the script may keep a cell that
        // was not on the list.
        const bool listed = std::find(own_cells_->begin(), own_cells_->end(), cell) != own_cells_->end();
        bool keep = false;
        const bool ok = lua != nullptr &&
                        scripted_attack_framework_s::call_cell_filter(*lua, keep, script_filter.c_str(), cell, listed);
        if (!ok) report_failure(script_filter.c_str());
        // Rejected cells become null in place, while the count and the positions of the others
        // stay. The method returns true even if none is left, so readers of the selection must
        // expect null entries.
        if (!ok || !keep) selection.cells[i] = nullptr;
    }
    return true;
}

// ---- execution ----------------------------------------------------------------------------

bool aa_attack_scripted_c::v_execute(const attack_execute_params_s& params) {
    game_location_arena_c* arena = params.arena != nullptr ? params.arena : game_location_arena_c::current();
    if (arena == nullptr || !arena->board) return false;
    const attack_selection_s& selection = params.selection;
    // A selection without cells is allowed, since a script may need none; one with cells has to
    // name this attack.
    if (attack_selection_has_cells(selection) && !attack_selection_names(selection, this)) return false;

    attack_context_s context = make_context(arena, params.side);
    set_up_context(context, params.computer, false);
    context.retaliation = params.is_retaliation;
    context.targets = selection;
    context.direction = selection.direction;

    bool called = false;
    bool success = false;
    lua_funcset_c* lua = scripted_lua();
    if (lua != nullptr) {
        attack_call_scope_c scope(*lua, context, owner, true, spell_item, spell_level);
        lua_State* L = lua->GetLuaStateMachine();
        const LuaStack_c stack(L);
        // The script takes no arguments and gives three results: success at -3, then two log texts
        // at -2 and -1. Lua fills missing ones with nil, which reads as no success and no text.
        if (stack.GetGlobalFunction(script_attack.c_str()) && lua->Call(0, 3)) {
            called = true;
            success = lua_toboolean(L, -3) != 0;
            // The type test lets real strings through only; a number is not turned into text, and
            // the previous log text then stays.
            if (lua_type(L, -2) == LUA_TSTRING) special_log = scripted_widen(lua_tostring(L, -2));
            if (lua_type(L, -1) == LUA_TSTRING) special_log2 = scripted_widen(lua_tostring(L, -1));
            lua_pop(L, 3);
        }
    }
    // False means that the script could not be run. A script that ran and answered no still makes
    // the method return true, with the move ended further below.
    if (!called) {
        report_failure(script_attack.c_str());
        return false;
    }

    if (success) {
        // The damage the script recorded becomes events here, and their end time sets the length
        // of the move, at least 0.2.
        float end = std::max(0.2f, context.post_damage_events(params.allow_retaliation != 0, params.is_retaliation != 0));
        // Events already waiting in the arena can last longer than the damage, and the move must
        // not end before them.
        end = std::max(end, arena->max_event_time_left());
        client_arena_actor_c* retaliating = params.is_retaliation != 0 ? owner : nullptr;
        // If the script asked for the end of the move itself, no closing event is added here, but
        // end_move is still called below.
        if (context.end_of_move_request == 0) {
            if (context.next_selection_request != 0) {
                // The caller's record learns that the attack goes on with a
                // next target (its execution record is never a constant).
                const_cast<attack_execute_params_s&>(params).spare = 1;
                // The event that asks for the next target is posted just for a human player; for
                // the computer the mark in the record is all that is set.
                if (params.computer == 0)
                    arena->add_move_event(
                        std::make_unique<move_event_move_next_selection_s>(context.next_selection_time, this));
            } else if (owner != nullptr || params.computer != 0) {
                // The owner is named as the one whose move is done only if the attack carries the
                // end-of-move flag.
                client_arena_actor_c* actor = has_flag(ATTACK_ENDMOVE) ? owner : nullptr;
                // In a retaliation the unit on the first target cell replaces that actor, if there
                // is one.
                if (params.is_retaliation != 0 && context.targets.count > 0 && context.targets.cells[0] != nullptr) {
                    atom_c* atom = context.targets.cells[0]->atom;
                    if (atom != nullptr)
                        if (auto* unit = dynamic_cast<client_arena_actor_c*>(atom->client())) actor = unit;
                }
                // The small offset puts this event just after the last effect and before the end
                // of the move: with an end of 0.2 it falls at 0.201 and end_move gets 0.3.
                auto done = std::make_unique<move_event_move_done_s>(end + 0.001f, actor, retaliating);
                done->resort = context.resort;
                arena->add_move_event(std::move(done));
                // An attack that doesn't end the move counts as used here.
                if (!has_flag(ATTACK_ENDMOVE)) use();
            } else {
                // A human's cast without a unit has no mover to report, so an unmagic event closes
                // it instead.
                arena->add_move_event(
                    std::make_unique<move_event_unmagic_s>(end + 0.001f, static_cast<std::uint8_t>(context.side)));
            }
        }
        // The pet learns from what it did (its spirit's experience).
        location_arena_data_c* data = arena->battle_data();
        if (owner != nullptr && data != nullptr && data->pet == owner)
            if (logic_unit_c* hero = logic_hero_lu()) {
                const float amount = context.calc_spirit_experience(hero->spell_upgrade_coeff(),
                                                                     hero->spirit_level("pet"),
                                                                     hero->spirit_experience("pet"));
                // The bounds are the largest floats that fit a 32-bit integer, as the next one up,
                // 2147483648, would overflow the cast. Infinity and NaN give 0. An amount of 2.6
                // becomes 3, while 0.4 becomes 0 and posts no event.
                const std::int32_t experience =
                    std::isfinite(amount)
                        ? static_cast<std::int32_t>(std::clamp(std::nearbyint(amount), -2147483520.0f, 2147483520.0f))
                        : 0;
                if (experience > 0)
                    arena->add_move_event(std::make_unique<move_event_add_exp_s>(0.0f, hero, "pet", experience));
            }
        arena->end_move(end + 0.1f, false, owner, retaliating);
    } else if (owner != nullptr) {
        // The script ran but declined. The move ends at once, and the owner is passed on only if
        // its after-move flag is set.
        arena->end_move(0.0f, true, (owner->flags & CLIENT_FLAG_AFTERMOVE) != 0 ? owner : nullptr, nullptr);
    } else {
        if (arena_form_port_c* form = scripted_form()) form->send_logic_event(0, false);
        arena->add_move_event(std::make_unique<move_event_unmagic_s>(0.001f, context.resort));
        arena->end_move(0.1f, false, nullptr, nullptr);
    }
    return true;
}

// ---- cursor and factor --------------------------------------------------------------------

bool aa_attack_scripted_c::get_cursor(std::string& cursor, game_location_arena_c* arena,
                                      const attack_selection_s& selection) {
    if (arena == nullptr) arena = game_location_arena_c::current();
    const bool has_cells = attack_selection_has_cells(selection);
    // No cursor is given for cells that belong to another attack, which leaves the choice to that
    // one.
    if (has_cells && !attack_selection_names(selection, this)) return false;
    chesscell_c* first = selection.count > 0 ? selection.cells[0] : nullptr;
    // A distance of 2 or more marks a ranged attack, and its arrow takes precedence over the
    // configured cursor.
    if (distance >= 2 && first != nullptr) {
        chesscell_c* start = owner != nullptr && arena != nullptr ? unit_cell(arena, owner) : nullptr;
        // With no starting cell, as in a cast without an owner, the target counts as within range.
        // At a distance of 3, a cell 3 steps away gets the whole arrow and one 4 steps away the
        // broken one.
        const bool near = start == nullptr || arena->board->cell_distance(start, first) <= distance;
        cursor = near ? "archer_arrow" : "archer_arrow_broken";
        return true;
    }
    if (attack_cursor.empty()) return false;
    // The name "attack" is a stem to which the angle is added; other names are used as they are,
    // as is this one without an owner or a cell.
    if (attack_cursor == "attack" && owner != nullptr && first != nullptr) {
        float from[4] = {owner->position[0], owner->position[1], owner->position[2], 1.0f};
        location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
        const std::int32_t d = selection.direction;
        // The pet strikes from the neighbouring cell in the chosen direction, so the angle is
        // measured from that cell's centre and not from where the pet stands now.
        if (data != nullptr && data->pet == owner && d >= 0 && d < 6 && first->neighbour(d) != nullptr)
            std::copy(first->neighbour(d)->centre, first->neighbour(d)->centre + 4, from);
        // A strike along +x gives "attack90".
        cursor = "attack" + std::to_string(scripted_cursor_angle(from, first->centre));
        return true;
    }
    cursor = attack_cursor;
    return true;
}

// Scales damage by range: 1 up to the attack's distance and the penalty beyond it. With a distance
// of 3 and a penalty of 0.5, a target 4 cells away takes half. Where the range can't be measured,
// for want of a cell or a board, the factor is 1.
float aa_attack_scripted_c::get_damage_factor(chesscell_c* attacker_cell, chesscell_c* target_cell,
                                              std::int32_t direction) {
    (void)direction;
    // A melee attack is exempt from the penalty, whatever cells are passed.
    if (distance == 1) return 1.0f;
    if (attacker_cell == nullptr || target_cell == nullptr) return 1.0f;
    game_location_arena_c* arena = target_cell->arena != nullptr ? target_cell->arena : game_location_arena_c::current();
    if (arena == nullptr || !arena->board) return 1.0f;
    return arena->board->cell_distance(attacker_cell, target_cell) <= distance ? 1.0f : penalty;
}

// ---- creation -----------------------------------------------------------------------------

namespace {
std::unique_ptr<aa_attack_c> scripted_create(client_arena_actor_c* owner, const servlib::storage_folder_c* folder) {
    return std::make_unique<aa_attack_scripted_c>(owner, folder);
}
}  // namespace

// Registers the maker under the same type name that the constructor gives to its base.
void attacks_install_scripted() { aa_attack_c::set_creator("scripted", &scripted_create); }

// Answers true even without a spell item, and the name is then empty, so callers can't take true
// to mean that there is a name.
bool aa_attack_scripted_c::spell_log_name(std::string& out) const {
    out = spell_item != nullptr ? std::string(spell_item->name().c_str()) : std::string();
    return true;
}

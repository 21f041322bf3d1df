// The battle screen's target pick under the pointer, its cell-list helpers
// and the small queries the battle input asks (hero spirits and pet, the
// pointed cell, object centres, special attack name keys, Lua calls).
#include "game/ui/forms/form_arena.h"

#include "engine/gui/gui_multitext.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_state_machine.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_lists.h"
#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/brain.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_info_containers.h"
#include "game/core/game_math.h"
#include "game/core/screen_info.h"
#include "game/arena/arena_unit_params.h"
#include "platform/window/input_view.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// The test is by pointer, so it asks for this very cell object, not for one with equal contents.
bool in_list(const chessboard_cell_array_c& list, const chesscell_c* cell) {
    return std::find(list.begin(), list.end(), cell) != list.end();
}

// The root is left out because the result is used for comparing distances, and squaring keeps
// their order.
float distance2_3d(const chesscell_c& cell, const game_vec4_s& p) {
    const float dx = cell.centre[0] - p.x, dy = cell.centre[1] - p.y, dz = cell.centre[2] - p.z;
    return dx * dx + dy * dy + dz * dz;
}

// The existing neighbour of the cell whose centre lies nearest the point
// (squared 3D distance; the lower direction on ties); -1 without one.
int nearest_neighbour(const chesscell_c& cell, const game_vec4_s& p) {
    int best = -1;
    float best_d = std::numeric_limits<float>::max();
    for (int d = 0; d < 6; ++d) {
        const chesscell_c* n = cell.neighbour(d);
        if (n == nullptr) continue;
        const float dd = distance2_3d(*n, p);
        if (dd < best_d) best_d = dd, best = d;
    }
    return best;
}

// The directions ordered by how near their direction point (one cell
// spacing from the centre) lies to the point on the ground; only
// directions with a neighbour when need_neighbour.
int nearest_direction_point(const chesscell_c& cell, float spacing, const game_vec4_s& p, bool need_neighbour,
                            int skip = -1) {
    // Stays -1 when every direction is skipped or lacks a required neighbour, so callers test the
    // result before using it as an index. Passing an earlier answer as skip yields the runner-up.
    int best = -1;
    float best_d = std::numeric_limits<float>::max();
    for (int d = 0; d < 6; ++d) {
        if (d == skip || (need_neighbour && cell.neighbour(d) == nullptr)) continue;
        float q[2];
        // The point is two-dimensional: q[0] is compared with the pointer's x and q[1] with its z,
        // and height plays no part.
        chesscell_c::point_in_direction(cell, spacing, d, q);
        const float dx = q[0] - p.x, dz = q[1] - p.z;
        const float dd = dx * dx + dz * dz;
        if (dd < best_d) best_d = dd, best = d;
    }
    return best;
}

// The board's spacing of neighbouring cells (its cell size, else the
// distance to the first neighbour found).
float cell_spacing(const chessboard_c& board, const chesscell_c& cell) {
    // The fallback measures along x and z alone, so a height step between two cells does not
    // lengthen the spacing. A cell with no neighbour at all gets 1.0, which keeps the spacing
    // positive.
    if (board.cell_size > 0.0f) return board.cell_size;
    for (int d = 0; d < 6; ++d)
        if (const chesscell_c* n = cell.neighbour(d)) {
            const float dx = n->centre[0] - cell.centre[0], dz = n->centre[2] - cell.centre[2];
            return std::sqrt(dx * dx + dz * dz);
        }
    return 1.0f;
}

bool is_unit_or_pawn(const atom_c* atom) {
    return atom != nullptr && (atom->kind() == CELL_ATOM_CHESSPIECE || atom->kind() == CELL_ATOM_PAWN);
}

// Carries both script arguments through the single untyped context pointer that the push callback
// receives.
struct cell_number_s {
    chesscell_c* cell;
    double number;
};

// Pushes exactly two values, the cell first and then the number. The argument count given in
// lua_call_cell_bool has to match this, and the context must really point to a cell_number_s
// because the cast is unchecked.
void push_cell_and_number(lua_State* L, const void* context) {
    const auto* args = static_cast<const cell_number_s*>(context);
    lua_UserdataValue<chesscell_c*>(args->cell).push(L);
    lua_pushnumber(L, static_cast<lua_Number>(args->number));
}

}  // namespace

// ---- cell lists -------------------------------------------------------------------------------

bool cell_list_contains(const attack_selection_s& target, const chesscell_c* cell) {
    // The count is clamped before indexing, so a negative count reads nothing and one that is too
    // large stops at the end of the array.
    const std::int32_t n = std::clamp(target.count, 0, attack_selection_s::kMaxCells);
    for (std::int32_t i = 0; i < n; ++i)
        if (target.cells[i] == cell) return true;
    return false;
}

// The comparison goes position by position: the same cells in another order are a different
// selection, and so is the same set with another direction. Empty slots compare equal to each
// other.
bool cell_list_equals(const attack_selection_s& a, const attack_selection_s& b) {
    if (a.count != b.count || a.direction != b.direction) return false;
    const std::int32_t n = std::clamp(a.count, 0, attack_selection_s::kMaxCells);
    for (std::int32_t i = 0; i < n; ++i)
        if (a.cells[i] != b.cells[i]) return false;
    return true;
}

// Removal leaves a null hole and keeps the count, so the other cells keep their positions. Code
// that walks a selection must therefore skip null entries. Only the first occurrence is removed.
void cell_list_remove(attack_selection_s& target, const chesscell_c* cell) {
    const std::int32_t n = std::clamp(target.count, 0, attack_selection_s::kMaxCells);
    for (std::int32_t i = 0; i < n; ++i)
        if (target.cells[i] == cell) {
            target.cells[i] = nullptr;
            return;
        }
}

void highlight_cells(const chessboard_cell_array_c& cells, const char16_t* texture, int layer) {
    for (chesscell_c* c : cells)
        if (c != nullptr) c->set_highlight(texture, layer);
}

// Tells whether the caller may paint the cell, but it also changes highlights on the way, so it is
// not a pure test. Cells already in the marked target are refused before anything on them is
// touched.
bool filter_marked_cell(const marked_target_s& marked, chesscell_c* cell) {
    if (cell == nullptr || cell_list_contains(marked.target, cell)) return false;
    // Such a cell gets a null texture on layer 1 and is refused, so the caller's texture does not
    // go over it.
    if ((cell->marks & CELL_MARK_OWN_HIGHLIGHT) != 0) {
        cell->set_highlight(nullptr, 1);
        return false;
    }
    atom_c* atom = cell->atom;
    // A cell with a chess piece is refused whatever its side. The piece's own highlight 2 is
    // cleared in each case, while the cell's layer 1 is reset only when the side matches the mask.
    if (atom != nullptr && atom->kind() == CELL_ATOM_CHESSPIECE) {
        atom->clear_highlight(2);
        auto* piece = dynamic_cast<client_chesspiece_c*>(atom->client());
        if (piece == nullptr) FatalError("NULL pointer conversion: %s:%i", "ui_game_form_arena", __LINE__);
        // Sides are compared as bits: a piece of side 2 matches mask 3 (2 & 3 = 2) but not mask 1
        // (2 & 1 = 0).
        if ((piece->get_belligerent() & marked.side_mask) != 0) cell->set_highlight(nullptr, 1);
        return false;
    }
    return true;
}

void highlight_cells_filtered(const chessboard_cell_array_c& cells, const char16_t* texture, int layer,
                              marked_target_s marked) {
    // The filter runs for each cell of the list, so its changes to highlights happen even where
    // nothing is painted afterwards.
    for (chesscell_c* c : cells)
        if (filter_marked_cell(marked, c)) c->set_highlight(texture, layer);
}

// ---- queries ----------------------------------------------------------------------------------

const char* pass_class_name(std::int32_t pass_class) {
    // Values outside 0 to 3, negative ones included, fall to the default name, so the result is
    // never null.
    switch (pass_class) {
        case 0: return "4all";
        case 1: return "4h&f";
        case 2: return "4fly";
        case 3: return "no";
        default: return "hz";
    }
}

bool hero_has_spirits(const logic_unit_c* hero) {
    if (hero == nullptr) return false;
    std::vector<std::string> spirits;
    hero->get_spirit_upgrades(spirits, false);
    // Only the first entry decides. A list that starts with "pet" counts as having no spirits,
    // whatever follows it, while a list with another name in front and "pet" behind it counts as
    // having them.
    return !spirits.empty() && spirits.front() != "pet";
}

bool hero_has_pet(const logic_unit_c* hero) {
    if (hero == nullptr) return false;
    std::vector<std::string> spirits;
    hero->get_spirit_upgrades(spirits, false);
    // Here the whole list is searched, so the pet is found at any position, unlike the test on the
    // first entry in hero_has_spirits.
    return std::find(spirits.begin(), spirits.end(), "pet") != spirits.end();
}

// On a null object x and y keep their old values, so the caller must look at the result before
// using them.
bool get_centre(const gui_frameobject_c* object, float& x, float& y) {
    if (object == nullptr) return false;
    x = object->x + object->w / 2.0f;
    y = object->y + object->h / 2.0f;
    return true;
}

bool lua_call_cell_bool(LuaStateMachine_c& state, const char* function, chesscell_c* cell, double number,
                        bool& out) {
    // The arguments live on this stack frame, which is enough because the callback reads them
    // while the call is running.
    const cell_number_s args{cell, number};
    return arena_call_boolean(state, out, function, 2, &push_cell_and_number, &args);
}

// The result says whether a function of that name exists, not whether it ran well. When the call
// fails or answers with something other than a string, out keeps what it held before, so callers
// should pass in the default they want.
bool lua_call_string(LuaStateMachine_c& state, const char* function, std::string& out) {
    lua_State* L = state.GetLuaStateMachine();
    if (L == nullptr || function == nullptr) return false;
    // The height is remembered so that one lua_settop at the end removes whatever was left on the
    // stack: the function's result, an error value or a global that was no function.
    const int height = lua_gettop(L);
    lua_getfield(L, LUA_GLOBALSINDEX, function);
    bool found = false;
    if (lua_type(L, -1) == LUA_TFUNCTION) {
        found = true;
        // The type is tested first because lua_tolstring also accepts numbers and converts them in
        // place; here a numeric answer is ignored.
        if (state.Call(0, 1) && lua_type(L, -1) == LUA_TSTRING) {
            std::size_t n = 0;
            const char* text = lua_tolstring(L, -1, &n);
            // The text is copied with its length, so embedded zero bytes survive. The copy must
            // come before the stack is reset, since the pointer belongs to the Lua value still
            // lying there.
            out.assign(text != nullptr ? text : "", text != nullptr ? n : 0);
        }
    }
    lua_settop(L, height);
    return found;
}

// ---- the screen's pick --------------------------------------------------------------------------

chesscell_c* game_form_arena_c::cell_under_pointer() const {
    game_location_arena_c& arena = arena_screen_required_location(__LINE__);
    chessboard_c* board = arena.board.get();
    if (board == nullptr) return nullptr;
    const game_vec4_s p = ray_point_at_height(board->height);
    // A ray parallel to the board meets it nowhere.
    if (!std::isfinite(p.x) || !std::isfinite(p.z)) return nullptr;
    return board->get_cell_at(p.x, p.z, nullptr);
}

// A missing control and a control of another type both end as null here, because the cast of a
// null pointer is null. The fatal flag decides whether that stops the game or is left to the
// caller.
gui_multitext_c* game_form_arena_c::find_multitext(const char* name, bool fatal) {
    gui_frameobject_c* object = find_control(name);
    auto* text = dynamic_cast<gui_multitext_c*>(object);
    if (text == nullptr && fatal) FatalError("NULL pointer conversion: %s:%i", "ui_game_form_arena", __LINE__);
    return text;
}

// Fills target from the pointer's place on the board. The result is true only when the attack's
// highlight script answered true; an ordinary pick returns false, so a caller must read
// target.count to learn whether something was chosen. Mode 3 takes three cells, mode 0 none, mode
// 1 one cell with its spread, and other modes go through set_multi.
bool game_form_arena_c::pick_target(attack_selection_s& target, game_location_arena_c& arena, std::int32_t mode,
                                    std::int32_t spread, bool direction_choice, bool hover) {
    target = attack_selection_s{};
    chessboard_c* board = arena.board.get();
    if (board == nullptr) return false;
    const game_vec4_s p = ray_point_at_height(board->height);
    if (!std::isfinite(p.x) || !std::isfinite(p.z)) return false;
    // The cell found by the pointer move is reused when board, x and z are exactly the same, which
    // saves a second board search. Any difference leads to a fresh lookup.
    chesscell_c* c = move_pick_.valid && move_pick_.board == board && move_pick_.x == p.x && move_pick_.z == p.z
                         ? move_pick_.cell
                         : board->get_cell_at(p.x, p.z, nullptr);
    location_arena_data_c* data = arena.battle_data();
    if (mode == 3 && c != nullptr) {
        if (direction_choice) {
            // A line through the cell along the neighbour nearest the point;
            // only a line wholly in the final-step list counts.
            const int d = nearest_neighbour(*c, p);
            chesscell_c* front = d >= 0 ? c->neighbour(d) : nullptr;
            // Directions run from 0 to 5, so adding 3 modulo 6 gives the opposite one: 4 becomes
            // (4 + 3) % 6 = 1.
            chesscell_c* back = d >= 0 ? c->neighbour((d + 3) % 6) : nullptr;
            // At the board's edge there is no cell on one side, so no line can be formed and the
            // target stays empty.
            if (front == nullptr || back == nullptr) return false;
            target.cells[0] = c;
            target.cells[1] = front;
            target.cells[2] = back;
            target.direction = d;
            const bool all = data != nullptr && in_list(data->avlast_cells, c) && in_list(data->avlast_cells, front) &&
                             in_list(data->avlast_cells, back);
            // The cells and the direction stay filled in when the line is refused; the zero count
            // alone marks it as not chosen. This branch returns before the highlight script
            // further down can run.
            target.count = all ? 3 : 0;
            return false;
        }
        const float spacing = cell_spacing(*board, *c);
        const int first = nearest_direction_point(*c, spacing, p, false);
        // Skipping the first answer gives the second nearest direction. Together with the cell
        // under the pointer they make the group of three around the corner being pointed at.
        const int second = nearest_direction_point(*c, spacing, p, false, first);
        // The count is 3 even at the edge of the board, where a direction without a neighbour
        // leaves a null slot in the group.
        target.count = 3;
        target.cells[0] = c;
        target.cells[1] = first >= 0 ? c->neighbour(first) : nullptr;
        target.cells[2] = second >= 0 ? c->neighbour(second) : nullptr;
    }
    // The script stage needs an attack with a highlight script, an arena that is not busy, and a
    // cell from one of the two reachable lists. Otherwise control goes on to the plain picks.
    if (hover && c != nullptr && data != nullptr) {
        aa_attack_c* attack = get_action_attack();
        bool scripted = false;
        if (attack != nullptr && !attack->script_highlight.empty() && !arena.is_busy() &&
            (in_list(data->available_cells, c) || in_list(data->avlast_cells, c))) {
            // Another unit's attack (not the pet's) without its own-cell flag
            // runs only for cells its owner's attacks reached.
            bool allowed = true;
            client_arena_actor_c* owner = attack->owner;
            if (owner != nullptr && owner != data->pet && !attack->has_flag(ATTACK_NO_OWNER_CELL)) {
                // The cell's reaching attack is looked up by pointer among the current actor's
                // attacks. Without a current actor, or without a match, the script is not run.
                client_arena_actor_c* cur = data->get_current_actor(true);
                allowed = false;
                if (cur != nullptr && cur->logic_params != nullptr)
                    for (const auto& a : cur->logic_params->attacks)
                        if (a && a.get() == c->cell_attack) allowed = true;
            }
            lua_funcset_c* lua = g_core != nullptr && g_core->session ? g_core->session->lua_state() : nullptr;
            if (allowed && lua != nullptr) {
                // A group of three from mode 3 is kept as it is; in other modes the script starts
                // from the single pointed cell.
                if (target.count == 0) {
                    target.cells[0] = c;
                    target.count = 1;
                }
                if (direction_choice) target.direction = nearest_direction_point(*c, cell_spacing(*board, *c), p, true);
                // A hero's spell has no attacker: it acts for side 1.
                auto context = owner != nullptr
                                   ? std::make_unique<attack_context_s>(owner, attack, data, owner->get_belligerent(),
                                                                        nullptr, nullptr)
                                   : std::make_unique<attack_context_s>(attack, data, 1u, nullptr, nullptr);
                // The context gets its own copy of the target, so set_multi for mode 19 shapes
                // what the script sees and leaves the caller's target alone.
                context->targets = target;
                if (mode == 19) context->targets.set_multi(19);
                // The scope object has to outlive the call below, so that the script runs with
                // this attack and context in place.
                attack_script_scope_c scope(*lua, *context, attack, 0);
                // The helper's own result is ignored: scripted starts as false and stays so if no
                // answer is written to it.
                lua_call_cell_bool(*lua, attack->script_highlight.c_str(), c, 0.0, scripted);
            }
        }
        if (scripted) return true;
    }
    // A target filled by mode 3 or by the script stage is final. So when the script ran and
    // answered false, the single cell chosen for it is kept and the mode branches below are not
    // reached.
    if (target.count != 0 || c == nullptr) return false;
    if (mode == 0) {
        target.count = 0;
        target.direction = -1;
        return false;
    }
    if (mode == 1) {
        // A cell of the board's multi-cell unit holds that unit.
        const bool boss_cell = c->boss_part() != 0;
        // The cell's own atom comes first. For a part of the multi-cell unit that has none,
        // get_atom supplies the unit, so the direction rule further down applies to those cells as
        // well.
        atom_c* standing = c->atom != nullptr ? c->atom : (boss_cell ? c->get_atom() : nullptr);
        const float spacing = cell_spacing(*board, *c);
        if (direction_choice) {
            // The direction must lead to an existing neighbour. Without one the target stays
            // empty, because nothing has been written to it yet.
            const int d = nearest_direction_point(*c, spacing, p, true);
            if (d < 0) return false;
            target.cells[0] = c;
            target.count = 1;
            target.direction = d;
            return false;
        }
        // A cell on layer 3 cannot be picked, except where it belongs to the multi-cell unit.
        if (c->layer() == 3 && !boss_cell) return false;
        target.cells[0] = c;
        target.count = 1;
        target.direction = -1;
        // The pointed cell stays first and the others follow in board order, up to the given cell
        // distance. When the array is full the rest are dropped, so a large spread keeps the cells
        // met first, not the nearest ones.
        if (spread > 0)
            for (const auto& other : board->cells) {
                if (target.count >= attack_selection_s::kMaxCells) break;
                if (other.get() != c && board->cell_distance(c, other.get()) <= spread)
                    target.cells[target.count++] = other.get();
            }
        if (is_unit_or_pawn(standing)) {
            // A cell with a unit or pawn also needs a side to approach from. If it has no
            // neighbour, the whole pick is dropped, including the cells gathered by the spread.
            const int d = nearest_direction_point(*c, spacing, p, true);
            if (d < 0) {
                target = attack_selection_s{};
                return false;
            }
            target.direction = d;
        }
        return false;
    }
    target.cells[0] = c;
    target.count = 1;
    target.set_multi(mode);
    return false;
}

// ---- the hovered unit and object -----------------------------------------------------------

void game_form_arena_c::set_pointed_piece(client_c* client) { pointed_piece_.set_target(client); }

// Null means that no unit is being pointed at. A held client of any other type is a broken rule
// and ends in the fatal error, so only chess pieces may be given to set_pointed_piece.
client_chesspiece_c* game_form_arena_c::get_pointed_piece() const {
    auto* client = pointed_piece_.get<client_c>();
    if (client == nullptr) return nullptr;
    auto* piece = dynamic_cast<client_chesspiece_c*>(client);
    if (piece == nullptr) FatalError("NULL pointer conversion: %s:%i", "ui_game_form_arena", __LINE__);
    return piece;
}

void game_form_arena_c::forget_pointed_piece() { pointed_piece_.clear(); }

client_c* game_form_arena_c::pointed_client() const { return pointed_client_.get<client_c>(); }

// Expects the pointed client to be a box whenever it has an atom; follow_pointed_unit keeps this
// by storing clients of boxes only.
atom_box_c* game_form_arena_c::get_pointed_box() const {
    client_c* client = pointed_client();
    if (client == nullptr || client->atom == nullptr) return nullptr;
    auto* box = dynamic_cast<atom_box_c*>(client->atom);
    if (box == nullptr) FatalError("NULL pointer conversion: %s:%i", "ui_game_form_arena", __LINE__);
    return box;
}

void game_form_arena_c::register_unit_info(client_arena_actor_c* unit) {
    UI_Game_c* ui = game_ui();
    if (ui == nullptr || unit == nullptr) return;
    // The creator's reference is released only after registration, so the object is still held
    // while the container takes it in.
    auto* info = new arena_actor_info_c(unit);
    ui->register_info_container("cpi", info);
    info->release();
}

void game_form_arena_c::follow_pointed_unit() {
    // The idle unit under the pointer keeps its hover mark while the pointer
    // stays on it; the one it leaves loses it.
    atom_c* standing = pointed_cell_ != nullptr ? pointed_cell_->atom.get() : nullptr;
    auto* client = standing != nullptr ? dynamic_cast<client_c*>(standing->client()) : nullptr;
    // Units that are busy with anything but the idle brain are passed over, and the earlier unit
    // then keeps its mark. The last comparison stops the hover from being restarted on each call
    // for the same unit.
    if (standing != nullptr && standing->kind() == CELL_ATOM_CHESSPIECE && client != nullptr &&
        client->brains != nullptr && client->brains->type == BRAIN_ARENA_IDLE &&
        client != pointed_piece_.get<client_c>()) {
        // The old unit loses its mark before the stored pointer is replaced, as afterwards there
        // would be no way to reach it.
        if (client_c* previous = pointed_piece_.get<client_c>(); previous != nullptr)
            if (auto* old = dynamic_cast<atom_chesspiece_c*>(previous->atom)) old->set_pointer_hover(false);
        forget_pointed_piece();
        set_pointed_piece(client);
        if (auto* piece = dynamic_cast<atom_chesspiece_c*>(standing)) piece->set_pointer_hover(true);
    }
    // A box the target takes is the pointed object; when the target is gone
    // it plays its un-hover.
    if (auto* box = dynamic_cast<atom_box_c*>(standing);
        pointed_.count != 0 && box != nullptr && client != nullptr && client != pointed_client_.get<client_c>()) {
        // Storing the client is what keeps cursor_on from being played again on the next call with
        // the same box.
        pointed_client_.set_target(client);
        box->cursor_on();
    }
    if (pointed_.count == 0) {
        client_c* held = pointed_client_.get<client_c>();
        // The type is checked before get_pointed_box is called, since that method treats anything
        // but a box as fatal.
        if (held != nullptr && dynamic_cast<atom_box_c*>(held->atom) != nullptr) {
            // The un-hover must come before the clear, because get_pointed_box finds the box
            // through pointed_client_.
            get_pointed_box()->cursor_off();
            pointed_client_.clear();
        }
    }
}

// Three things must agree: the hero owns the pet upgrade, the battle has a pet actor, and that
// actor's "available" value is not zero. A missing value reads as 0 and means no.
bool game_form_arena_c::can_use_pet() const {
    game_location_arena_c* arena = arena_screen_location();
    location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
    if (data == nullptr || !hero_has_pet(data->hero_unit) || data->pet == nullptr) return false;
    return data->pet->values.get_int("available", 0) != 0;
}

void battle_log_refill() {
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return;
    arena_form_port_c* port = ui->get_arena_form();
    // With neither an arena form nor a map form there is nothing to refill and the call ends
    // quietly; a map form in its place is treated as a wrong call.
    if (port == nullptr) {
        // Another screen is current: it is not the battle screen.
        if (ui->get_map_form() != nullptr) FatalError("NULL pointer conversion: %s:%i", "ui_game_form_arena", __LINE__);
        return;
    }
    auto* form = dynamic_cast<game_form_arena_c*>(port);
    if (form == nullptr) FatalError("NULL pointer conversion: %s:%i", "ui_game_form_arena", __LINE__);
    form->refill_log_view();
}

// ---- the developer overlay ----------------------------------------------------------------

namespace {

std::string arena_overlay_number(float value) {
    char text[32];
    // The buffer bounds the text, so a huge coordinate is cut short rather than written past the
    // end; 1.5 becomes "1.50".
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

// The overlay shows while Tab is held.
constexpr int kOverlayVkTab = 0x09;

// Negative numbers bring their own sign, so only the others get a plus: 5 gives "+5", 0 gives "+0"
// and -3 gives "-3".
std::string arena_overlay_signed(std::int32_t value) { return (value >= 0 ? "+" : "") + std::to_string(value); }

}  // namespace

// The list grows as more is known and is returned early when something is absent: no lines for a
// point that is not finite, one off the board, four for a cell without an arena actor, and six
// with one.
std::vector<overlay_line_s> arena_overlay_lines(const chessboard_c& board, float x, float z) {
    std::vector<overlay_line_s> lines;
    if (!std::isfinite(x) || !std::isfinite(z)) return lines;
    // The label Y shows the world's z, the second axis of the ground plane; height is not printed.
    lines.push_back({"on board coord", "X:" + arena_overlay_number(x) + " Y:" + arena_overlay_number(z)});
    const chesscell_c* cell = board.get_cell_at(x, z, nullptr);
    if (cell == nullptr) return lines;
    lines.push_back({"cell coord", "X:" + arena_overlay_number(cell->centre[0]) + " Y:" + arena_overlay_number(cell->centre[2])});
    const auto yes_no = [](bool on) { return std::string(on ? "yes" : "no"); };
    std::string info = "id: " + std::to_string(cell->id);
    info += ", obstacle: " + yes_no((cell->props & CELL_PROP_OBSTACLE) != 0);
    info += ", box: " + yes_no((cell->props & CELL_PROP_BOX) != 0);
    info += ", pawn: " + yes_no((cell->props & CELL_PROP_PAWN) != 0);
    // The pass class occupies the bits from the shift upwards and is not masked, so any further
    // high bit would change the value and print the default name.
    info += std::string(", pass: ") + pass_class_name(static_cast<std::int32_t>(cell->props >> CELL_PROP_LAYER_SHIFT));
    info += ", atom: " + std::string(cell->atom != nullptr ? cell->atom->name().c_str() : "none");
    lines.push_back({"cell info", info});
    lines.push_back({"cell corpses", std::to_string(cell->corpses.size())});
    const auto* unit = cell->atom != nullptr ? dynamic_cast<const client_arena_actor_c*>(cell->atom->client()) : nullptr;
    const arena_actor_logic_params_s* block = unit != nullptr ? unit->logic_params : nullptr;
    if (block == nullptr) return lines;
    // Each value with the sum of its modifiers in parentheses.
    std::string resists;
    for (const std::string& type : arena_damage_type_names()) {
        // The modifier is the current value minus the base one: 25 now with a base of 10 prints
        // "25 (+15)".
        const std::int32_t now = block->get_resistance(type.c_str());
        resists += type + ": " + std::to_string(now) + " (" +
                   arena_overlay_signed(now - block->get_base_resistance(type.c_str())) + ") ";
    }
    lines.push_back({"resists", resists});
    const param_slot_s& moral = block->params[PARAM_MORAL];
    // The modifier is taken from the unclamped moral, so it shows the full sum even where the
    // value in front has been limited. With base 2, unclamped 5 and a limited value of 3 the line
    // reads "3 / 2...moral mod (+3)".
    lines.push_back({"moral", std::to_string(block->get_moral()) + " / " + std::to_string(moral.base) +
                                  "...moral mod (" + arena_overlay_signed(block->get_moral_unclamped() - moral.base) + ")"});
    return lines;
}

void game_form_arena_c::draw_overlay() {
    game_location_arena_c* arena = arena_screen_location();
    location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
    // The queue listing has its own switch and comes before the developer test, so it works
    // without developer mode and without Tab.
    if (turn_order_listing && data != nullptr) data->show_queue_debug();
    const bool developer = g_core != nullptr && (g_core->flags & CORE_DEV_MODE) != 0;
    if (!developer || arena == nullptr || arena->board == nullptr) return;
    // The high bit of the key state means the key is down at this moment; the low bit is ignored,
    // so an earlier press does not count.
    if ((platform::GetAsyncKeyState(kOverlayVkTab) & 0x8000) == 0) return;
    const game_vec4_s point = ray_point_at_height(arena->board->height);
    constexpr std::uint32_t kOverlayColour = 0xFFFFFF00u;
    // The lines join the core's helper list, which owns them and drops them
    // after this frame.
    for (const overlay_line_s& line : arena_overlay_lines(*arena->board, point.x, point.z))
        new helper_screen_info_text_c(line.label.c_str(), line.text.c_str(), 0.0f, kOverlayColour);
}


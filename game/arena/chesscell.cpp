/*
 * Runs one cell of the battle board: who stands on it, its stack of corpses, its trap and bonus,
 * and the effects that mark it. The standing atom and the corpse list are kept in step, so that
 * dying, reviving or leaving a cell also changes which corpse is shown. Marks go through one
 * spawning helper that looks up an arena-select entry and places its effect at the cell's centre,
 * and each handle is stopped before it is replaced. Direction marks are also counted on the board,
 * which relies on that count to know whether any are shown. The direction helpers at the end
 * convert between ground offsets, angles and direction numbers, using the current arena's
 * rotation.
 */
#include "game/arena/chesscell.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/text/code_page.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_turns.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"

namespace chesscell_impl {

constexpr float kCellPi = 3.14159265358979f;

// The UI flag that stops the battle displays (clear without a game UI).
bool displays_suppressed() {
    // Every pointer is tested before the flag is read, so a run without a core or a UI counts as
    // not suppressed.
    return GameUiExists() && g_core != nullptr && g_core->ui != nullptr &&
           (g_core->ui->flags() & UI_FLAG_NO_BATTLE_DISPLAY) != 0;
}

std::string narrow(const char16_t* text, std::uint32_t length) {
    std::string out;
    out.reserve(length);
    for (std::uint32_t i = 0; i < length; ++i) out += zv::wideCharToAnsi(text[i]);
    return out;
}

// Null counts as length 0, which lets set_highlight treat a null name like an empty one.
std::uint32_t wide_length(const char16_t* text) {
    std::uint32_t n = 0;
    if (text != nullptr)
        while (text[n] != 0) ++n;
    return n;
}

// The current location as an arena while a game UI exists (the board angle
// turns directions only then).
const game_location_c* rotating_arena() {
    // Null is a normal answer here: the direction helpers pass it straight on to the arena port.
    if (!GameUiExists() || g_core == nullptr || !g_core->session) return nullptr;
    const game_location_c* location = g_core->session->current_location();
    return location != nullptr && (location->flags & LOCATION_ARENA) != 0 ? location : nullptr;
}

}  // namespace chesscell_impl

// The bits of props_in from CELL_PROP_LAYER_SHIFT upwards are kept as the starting layer.
// Occupancy is refreshed in the body, once all members are initialised. Only x of the centre comes
// from the caller; the board sets y from its "zp".
chesscell_c::chesscell_c(std::int32_t id_in, std::uint32_t props_in, float x, game_location_arena_c* arena_in)
    : initial_layer(props_in >> CELL_PROP_LAYER_SHIFT), id(id_in), props(this, props_in), arena(arena_in) {
    refresh_occupancy();
    centre[0] = x;
}

chesscell_c::~chesscell_c() {
    // ask_cells_ is shared by the cells and counts those in the ask state, so a dying cell has to
    // take itself out.
    if (occupancy == CELL_OCCUPANCY_ASK) --ask_cells_;
    bonus.clear();
    // The effects belong to the scene; the cell lets go of what it shows.
    stop_fx(highlight_fx[0]);
    stop_fx(highlight_fx[1]);
    // The board's count is corrected before the direction effect is stopped, while the cell's mark
    // state can still be read.
    if (board != nullptr && has_direction_mark() && board->direction_marks_shown > 0) --board->direction_marks_shown;
    stop_fx(direction_fx);
    stop_fx(grid_fx);
}

// ---- occupation ---------------------------------------------------------------------------------

atom_c* chesscell_c::get_atom() const {
    // The cell's own atom wins. Otherwise a cell that is part of the boss answers with the boss's
    // atom, but only if the boss confirms that it can be attacked through this cell.
    if (atom != nullptr) return atom;
    if (boss_part() == 0 || arena == nullptr) return nullptr;
    location_arena_data_c* data = arena->battle_data();
    client_pawn_c* boss = data != nullptr ? data->boss : nullptr;
    if (boss == nullptr || !boss->cell_attack_boss(nullptr, nullptr, this)) return nullptr;
    return boss->atom;
}

void chesscell_c::release_atom(atom_c* which) {
    // A caller may release an atom that has already left: unless it is the one standing here,
    // nothing changes. Otherwise the top corpse fades back in once the cell is free.
    if (which == nullptr || atom != which) return;
    atom = nullptr;
    show_top_corpse();
}

client_pawn_c* chesscell_c::get_bonus_client() const {
    if (bonus.target == nullptr) return nullptr;
    auto* pawn = dynamic_cast<client_pawn_c*>(bonus.target);
    if (pawn == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return pawn;
}

// The wanted cell is returned if it is a neighbour, even when occupied or raised. Only then does
// the second pass take the first neighbour in link order that has no atom and lies on layer 0. A
// null cell matches nothing and goes straight to that second pass.
chesscell_c* chesscell_c::find_neighbour_or_free(chesscell_c* cell) const {
    for (chesscell_c* n : neighbours)
        if (n != nullptr && n == cell) return cell;
    for (chesscell_c* n : neighbours)
        if (n != nullptr && n->atom == nullptr && n->layer() == 0) return n;
    return nullptr;
}

// ---- corpses ------------------------------------------------------------------------------------

namespace chesscell_impl {

// A null atom fails the cast too and ends in the fatal error, so callers check for an empty corpse
// list first.
atom_chesspiece_c* as_piece(atom_c* atom) {
    auto* piece = dynamic_cast<atom_chesspiece_c*>(atom);
    if (piece == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return piece;
}

}  // namespace chesscell_impl

void chesscell_c::add_corpse(atom_c* corpse) {
    atom_chesspiece_c* piece = chesscell_impl::as_piece(corpse);
    auto* unit = dynamic_cast<client_chesspiece_c*>(piece->client());
    if (unit == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    // The back of the list is the corpse on show, so the previous one is buried before the new one
    // goes on top. A unit with UNIT_FLAG_REALDEATH still plays its death below but leaves no
    // corpse to revive.
    if ((unit->unit_flags & UNIT_FLAG_REALDEATH) == 0) {
        if (!corpses.empty()) chesscell_impl::as_piece(corpses.back())->bury();
        corpses.push_back(corpse);
    }
    piece->die();
    if (atom == corpse) atom = nullptr;
}

// The removed atom itself is not touched; the corpse uncovered beneath it runs die() again to
// become the one shown.
void chesscell_c::pop_corpse() {
    if (corpses.empty()) return;
    corpses.pop_back();
    if (!corpses.empty()) chesscell_impl::as_piece(corpses.back())->die();
}

void chesscell_c::revive_top_corpse() {
    if (corpses.empty()) return;
    atom_c* top = corpses.back();
    // An occupied cell is only reported: the corpse still takes over the atom pointer.
    if (atom != nullptr) DAchtung("setting not NULL atom");
    atom = top;
    corpses.pop_back();
    if (!corpses.empty()) chesscell_impl::as_piece(corpses.back())->die();
    chesscell_impl::as_piece(top)->revive();
}

void chesscell_c::remove_corpse(atom_c* corpse) {
    // Removes the corpse at any depth and keeps the order of the rest. Unlike pop_corpse, it does
    // not run die() on a newly uncovered top.
    corpses.erase(std::remove(corpses.begin(), corpses.end(), corpse), corpses.end());
}

void chesscell_c::show_top_corpse() {
    if (atom_c* top = top_corpse()) chesscell_impl::as_piece(top)->fade_in();
}

void chesscell_c::dim_top_corpse() {
    if (atom_c* top = top_corpse()) chesscell_impl::as_piece(top)->fade_under();
}

// ---- marks --------------------------------------------------------------------------------------

void* chesscell_c::spawn_select_fx(const char* entry, bool turned, float angle) const {
    servlib::str_c effect;
    float number = 0.0f;
    if (!arena_port().get_arenaselect_entry(entry, effect, number) || effect.length() == 0) return nullptr;
    // Rotation about y, then the translation (row vectors).
    const float c = turned ? std::cos(angle) : 1.0f;
    const float s = turned ? std::sin(angle) : 0.0f;
    // With an angle of a quarter turn, c is 0 and s is 1: the effect's x axis becomes -z and its z
    // axis becomes +x. The last row moves it to the cell's centre.
    const float m[16] = {c,         0.0f,  -s,        0.0f, 0.0f, 1.0f, 0.0f, 0.0f, s,    0.0f, c,
                         0.0f,      centre[0], centre[1] + number, centre[2], 1.0f};
    return arena_port().spawn_scene_fx(effect.c_str(), m, !turned, false);
}

// Takes the handle by reference and nulls it, so stopping the same slot twice does nothing the
// second time.
void chesscell_c::stop_fx(void*& effect) {
    if (effect != nullptr) arena_port().stop_scene_fx(effect);
    effect = nullptr;
}

void chesscell_c::set_grid_mark(bool on) {
    if (!on) {
        stop_fx(grid_fx);
        return;
    }
    if (grid_fx == nullptr) grid_fx = spawn_select_fx("highlight", false, 0.0f);
}

// The key joins the entry's text and its direction in one number. Each character is fed to the
// checksum low byte first, so 0x0041 gives 41 00 on any host, and the direction is then mixed into
// the top byte: direction 3 flips 0x03000000.
std::uint32_t chesscell_c::direction_key_of(const char16_t* entry, int direction) {
    const std::uint32_t n = chesscell_impl::wide_length(entry);
    std::string bytes;
    bytes.reserve(n * 2u);
    for (std::uint32_t i = 0; i < n; ++i) {
        bytes += static_cast<char>(entry[i] & 0xFF);
        bytes += static_cast<char>(entry[i] >> 8);
    }
    return servlib::calc_crc(bytes.data(), static_cast<std::uint32_t>(bytes.size())) ^
           (static_cast<std::uint32_t>(direction) << 24);
}

// Compares the state before and after the change, so replacing one mark with another leaves the
// board's count alone. Changing the mark by another route would break that count, and
// clear_direction_marks walks the cells only while it is above zero.
bool chesscell_c::set_direction_mark(bool on, const char16_t* entry, int direction) {
    const bool was = has_direction_mark();
    const bool answer = change_direction_mark(on, entry, direction);
    const bool now = has_direction_mark();
    if (board != nullptr && was != now) {
        if (now)
            ++board->direction_marks_shown;
        else if (board->direction_marks_shown > 0)
            --board->direction_marks_shown;
    }
    return answer;
}

bool chesscell_c::change_direction_mark(bool on, const char16_t* entry, int direction) {
    if (on) {
        // While displays are suppressed the existing mark and its key stay as they are, yet the
        // answer is true.
        if (chesscell_impl::displays_suppressed()) return true;
        const std::uint32_t key = direction_key_of(entry, direction);
        if (direction_fx != nullptr && direction_key == key) return false;
        // A mark whose entry named nothing keeps a zero handle with its key.
        if (direction_fx == nullptr && direction_key == key && key != 0) return false;
        stop_fx(direction_fx);
        // The key is stored before the spawn and kept even if that yields nothing, so repeating
        // the same request does not look the entry up again.
        direction_key = key;
        const std::uint32_t n = chesscell_impl::wide_length(entry);
        direction_fx = spawn_select_fx(chesscell_impl::narrow(entry, n).c_str(), true, direction_to_angle(direction));
        return true;
    }
    // The key is cleared even without an effect, which also forgets an entry that named nothing.
    // The answer is true only if an effect was stopped.
    direction_key = 0;
    if (direction_fx == nullptr) return false;
    stop_fx(direction_fx);
    return true;
}

bool chesscell_c::set_highlight(const char16_t* name, int layer_index) {
    // Layer 0 uses the first slot; any other value uses the second.
    const std::size_t l = layer_index == 0 ? 0u : 1u;
    const std::uint32_t n = chesscell_impl::wide_length(name);
    if (n == 0) {
        // An empty name clears the screen text whichever layer was asked for, and this works even
        // while displays are suppressed.
        screen_text[0] = servlib::wstr_c();
        if (highlight_fx[l] == nullptr) return false;
        highlight_name[l] = servlib::wstr_c();
        stop_fx(highlight_fx[l]);
        return true;
    }
    if (chesscell_impl::displays_suppressed()) return false;
    if (highlight_name[l].length() == n && std::memcmp(highlight_name[l].c_str(), name, n * sizeof(char16_t)) == 0)
        return false;
    highlight_name[l] = servlib::wstr_c(name);
    stop_fx(highlight_fx[l]);
    std::string entry = chesscell_impl::narrow(name, n);
    bool turned = false;
    float angle = 0.0f;
    const char last = entry.back();
    // A final digit is a direction, not part of the entry: "mark3" spawns entry "mark" turned to
    // direction 3.
    if (last >= '0' && last <= '9') {
        turned = true;
        angle = direction_to_angle(last - '0');
        entry.pop_back();
    }
    highlight_fx[l] = spawn_select_fx(entry.c_str(), turned, angle);
    // Forgetting the name after a failed spawn lets the same request try again; otherwise the
    // comparison above would reject it as already shown.
    if (highlight_fx[l] == nullptr) highlight_name[l] = servlib::wstr_c();
    return true;
}

// ---- traps and resets ---------------------------------------------------------------------------

void chesscell_c::set_trap(atom_c* pawn) {
    if (trap != nullptr) {
        auto* old = dynamic_cast<client_arena_actor_c*>(trap->client());
        // The old trap dies at once: its death sequence runs now, and its
        // unit is spent (no health, no count).
        auto* animated = dynamic_cast<atom_animated_c*>(trap);
        game_location_arena_c* arena = dynamic_cast<game_location_arena_c*>(trap->location());
        if (old != nullptr && animated != nullptr && arena != nullptr) {
            std::unique_ptr<anim_sequence_s> sequence = atom_animated_c::aseq_create();
            animated->aseq_add_animation(*sequence, "death", anim_options_s::flagged(true, false));
            move_event_run_sequence_s death(0.0f, old, std::move(sequence));
            death.execute(arena);
        }
        // The unit is spent even when the death sequence could not be run, in both the actor and
        // its logic parameters.
        if (old != nullptr) {
            old->count = 0;
            if (old->logic_params != nullptr) {
                old->logic_params->count = 0;
                old->logic_params->top_health = 0;
            }
        }
    }
    // Null is allowed and just leaves the cell without a trap; any other atom must be a pawn.
    if (pawn != nullptr && pawn->kind() != CELL_ATOM_PAWN) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    trap = pawn;
}

// Calls the script function named by the bonus pawn's "pl_bonus" with the value and the actor, and
// returns its rounded answer. No bonus, no function, an answer that is not a number or one out of
// range all give 0.
std::int32_t chesscell_c::apply_bonus(std::int32_t value, client_arena_actor_c* actor) {
    client_pawn_c* pawn = get_bonus_client();
    if (pawn == nullptr) return 0;
    const servlib::str_c function = pawn->atom != nullptr ? pawn->atom->script_name("pl_bonus") : servlib::str_c();
    float result = 0.0f;
    bool answered = false;
    lua_funcset_c* lua = function.length() != 0 ? logic_game_lua() : nullptr;
    if (lua != nullptr) {
        logic_unit_c* hero = logic_hero_lu();
        // Declared ahead of the context scope so that a temporary hero outlives it.
        std::unique_ptr<logic_unit_c> stand_in;
        if (hero == nullptr) {
            stand_in = std::make_unique<logic_unit_c>(nullptr);
            hero = stand_in.get();
        }
        lua->push_logic_context(hero);
        lua_context_scope_c scope(*lua, lua_context_e::LOGIC);
        // The value travels as a float, which is exact only up to 2^24: 16777217 reaches the
        // script as 16777216.
        const lua_NumberValue number(static_cast<float>(value));
        const lua_UserdataValue<client_arena_actor_c*> unit(actor);
        const std::unique_ptr<lua_BaseValue> answer = lua_call_global(*lua, function.c_str(), {&number, &unit});
        if (answer != nullptr && answer->type() == LUA_TNUMBER) {
            result = static_cast<const lua_NumberValue&>(*answer).value();
            answered = true;
        }
    }
    // A bonus works once.
    bonus.clear();
    // By now the bonus is gone, even if the script gave no usable answer.
    if (!answered) return 0;
    // In the default rounding mode halves go to the even number: 2.5 gives 2 and 3.5 gives 4.
    const float rounded = std::nearbyint(result);
    // Written as a negated range test so that NaN fails it too; converting a value outside the
    // range to an integer would be undefined.
    if (!(rounded > -2147483648.0f && rounded < 2147483648.0f)) return 0;
    return static_cast<std::int32_t>(rounded);
}

// Pointers to atoms, trap and corpses are simply dropped, with no death or fade played. The
// direction mark is left alone, as it is counted on the board and goes through set_direction_mark.
void chesscell_c::reset() {
    atom = nullptr;
    trap = nullptr;
    stop_fx(grid_fx);
    bonus.clear();
    corpses.clear();
    screen_text[0] = servlib::wstr_c();
    for (std::size_t l = 0; l < 2; ++l) {
        highlight_name[l] = servlib::wstr_c();
        stop_fx(highlight_fx[l]);
    }
}

// ---- directions ---------------------------------------------------------------------------------

float chesscell_c::direction_to_angle(int direction) {
    return arena_port().direction_to_angle(chesscell_impl::rotating_arena(), direction);
}

int chesscell_c::direction_from_angle(float angle) {
    return arena_port().direction_from_angle(chesscell_impl::rotating_arena(), angle);
}

// The angle is measured from the z axis and turned by half a circle: a step along +x gives
// atan2(1, 0) = pi/2, so 3pi/2 before wrapping.
float chesscell_c::heading(float dx, float dz) { return board_wrap_angle(std::atan2(dx, dz) + chesscell_impl::kCellPi); }

int chesscell_c::direction_between(const chesscell_c* a, const chesscell_c* b, float* deviation) {
    if (a == nullptr || b == nullptr) {
        if (deviation != nullptr) *deviation = 0.0f;
        return 0;
    }
    const float h = heading(b->centre[0] - a->centre[0], b->centre[2] - a->centre[2]);
    const int d = direction_from_angle(h);
    if (deviation != nullptr) {
        // The signed angle left over after snapping to a direction. Anything within one degree
        // (0.017453292 radians) is reported as exactly 0, so 0.01 becomes 0 while 0.02 is kept.
        const float dev = board_wrap_angle(h - direction_to_angle(d));
        *deviation = std::fabs(dev) <= 0.017453292f ? 0.0f : dev;
    }
    return d;
}

// Works on the ground plane only; the heights p[1] and q[1] are ignored.
int chesscell_c::direction_between_points(const float p[3], const float q[3]) {
    return direction_from_angle(heading(q[0] - p[0], q[2] - p[2]));
}

void chesscell_c::point_in_direction(float x, float z, float distance, int direction, float out[2]) {
    // Takes back the half turn that heading adds, so the two agree: an angle of 3pi/2 becomes
    // pi/2, and the point lands at x + distance with z unchanged.
    const float a = direction_to_angle(direction) - chesscell_impl::kCellPi;
    out[0] = x + distance * std::sin(a);
    out[1] = z + distance * std::cos(a);
}

void chesscell_c::point_in_direction(const chesscell_c& cell, float distance, int direction, float out[2]) {
    point_in_direction(cell.centre[0], cell.centre[2], distance, direction, out);
}

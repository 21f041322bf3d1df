/*
 * Runs the battle location: it loads the board and settings from storage, ties the arena to its
 * battle record, and on leaving writes the survivors back to an army. A run counter joined to the
 * location's name names the record, so each prepared battle asks the binder for a new one. The
 * port class at the end lets code that knows only the general location type reach the board, the
 * units and the record; its methods cast first and mostly answer with a neutral value when the
 * cast fails. The install function must run before that port is in use.
 */
#include "game/arena/arena_location.h"
#include "game/arena/arena_commands.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/core/exact_cast.h"
#include "game/arena/arena_lists.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/arena_spawn.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_spirit.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/server_command.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/core/module_config.h"
#include "game/logic/army.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"

namespace arena_location_impl {

// Shared by all arenas: raised when a battle is prepared, saved and loaded as "urt", and part of
// the record's name.
std::uint32_t g_run_counter = 0;
game_location_arena_c* g_current = nullptr;
arena_data_binder_t g_binder = nullptr;

// Null without a game interface or core; deactivate takes this as the sign to skip the write-back
// and cleanup of a played battle.
game_ui_port_c* ui() { return GameUiExists() && g_core != nullptr ? g_core->ui.get() : nullptr; }

game_location_c* make_arena(session_port_c* owner) { return new game_location_arena_c(owner); }

// A chance key: a value below 1 (an absent key included) is 50.
std::int32_t chance(const servlib::storage_folder_c& root, const char* key) {
    // A configured 0 or negative number also becomes 50, so a chance of "never" cannot be written
    // this way; 1 is the lowest value kept.
    const std::int32_t value = root.get_int(key, 0);
    return value < 1 ? 50 : value;
}

// The hero's client uid, which the units fighting the hero carry as
// "fhuid"; 0 without a hero.
std::uint32_t hero_uid() {
    if (g_core == nullptr || g_core->hero_atom == nullptr) return 0;
    const auto* hero = static_cast<const atom_c*>(g_core->hero_atom);
    const auto* client = dynamic_cast<const client_c*>(hero->client());
    return client != nullptr ? client->uid : 0u;
}

logic_unit_c* hero_lu() { return g_core != nullptr && g_core->session ? g_core->session->get_hero_lu() : nullptr; }

lu_storage_c* session_units() { return g_core != nullptr && g_core->session ? g_core->session->units() : nullptr; }

// The survivors of a side go into the army: onto a slot that holds units,
// or into an empty slot with the unit's type name.
void write_back(army_c& army, const location_arena_data_c& data, std::uint32_t side) {
    // Works on the units still listed in the battle record, so it has to run before the pieces are
    // removed. Slots without a survivor are not touched; the caller empties the army first, or old
    // counts would be added to the survivors.
    for (client_arena_actor_c* unit : data.units) {
        auto* piece = dynamic_cast<client_chesspiece_c*>(unit);
        if (piece == nullptr || piece->current_side() != side) continue;
        if ((piece->unit_flags & UNIT_FLAG_OUT_OF_ARMY) != 0 || piece->count < 1 || piece->army_slot < 1) continue;
        // Two stacks may share a slot, for instance after a split: with 10 and 5 units for an
        // emptied slot 2, the first sets the slot to 10 and the second adds 5.
        if (army.get_count(piece->army_slot) > 0) {
            army.add_count(piece->army_slot, piece->count, true);
            continue;
        }
        // A unit flagged as named goes by its block name, any other by its atom's name; with
        // neither, the type stays empty.
        servlib::str_c type;
        if ((piece->unit_flags & UNIT_FLAG_NAMED) != 0)
            type = piece->block_name;
        else if (piece->atom != nullptr)
            type = piece->atom->name();
        army.set_slot(piece->army_slot, type.c_str(), piece->count, true);
    }
}

}  // namespace arena_location_impl

// ---- construction ------------------------------------------------------------------------------

game_location_arena_c::game_location_arena_c(session_port_c* owner) : game_location_c(owner) {
    kind_name = servlib::str_c("arena");
    flags |= LOCATION_ARENA;
    // A board without a folder stands in until load_root builds the real one, so methods that use
    // the board without a test have one from the start.
    board = std::make_unique<chessboard_c>(this, nullptr);
    running_events.reserve(4);
    aura_borders.reserve(128);
    spawned_atoms.reserve(4);
    marker_effects.reserve(64);
}

game_location_arena_c::~game_location_arena_c() {
    // The record holds a pointer back to this arena; cutting it first keeps the record from
    // reaching an arena that is being destroyed.
    if (typed_data_ != nullptr) typed_data_->typed_by_ = nullptr;
    flags |= LOCATION_DESTROYING;
    // The board goes while the other members still exist. Its pointer is already null while its
    // destructor runs, which is why remove_atom tests the board before using it.
    board.reset();
    // Another arena may have become the current one in the meantime; only a pointer to this one is
    // cleared.
    if (arena_location_impl::g_current == this) arena_location_impl::g_current = nullptr;
    saved_highlights.clear();
    while (!marker_effects.empty()) {
        arena_port().stop_scene_fx(marker_effects.back());
        marker_effects.pop_back();
    }
    spawned_atoms.clear();
    while (!running_events.empty()) running_events.pop_back();
}

std::uint32_t game_location_arena_c::run_counter() { return arena_location_impl::g_run_counter; }
void game_location_arena_c::set_run_counter(std::uint32_t value) { arena_location_impl::g_run_counter = value; }
game_location_arena_c* game_location_arena_c::current() { return arena_location_impl::g_current; }
void game_location_arena_c::set_current(game_location_arena_c* arena) { arena_location_impl::g_current = arena; }

void set_arena_data_binder(arena_data_binder_t binder) { arena_location_impl::g_binder = binder; }

std::unique_ptr<location_data_c> make_arena_data(location_data_owner_c* owner, const char* name) {
    return std::make_unique<location_arena_data_c>(owner, name);
}

// ---- the location's operations -----------------------------------------------------------------

void game_location_arena_c::update_atoms(float x, float y, float z) {
    board->move_by(x, y, 0.0f);
    game_location_c::update_atoms(x, y, z);
}

// Name "keep" with counter 7 gives "keep7". The reference is to a member rewritten by each call,
// so a caller that needs the name across calls must copy it.
const servlib::str_c& game_location_arena_c::get_data_name() const {
    data_name_ = servlib::str_c((std::string(name.c_str()) + std::to_string(arena_location_impl::g_run_counter)).c_str());
    return data_name_;
}

void game_location_arena_c::remove_atom(atom_c* atom, bool delete_it) {
    const auto it = std::find(spawned_atoms.begin(), spawned_atoms.end(), atom);
    // The last entry fills the gap, so removal does not shift the rest but the list's order is not
    // kept.
    if (it != spawned_atoms.end()) {
        *it = spawned_atoms.back();
        spawned_atoms.pop_back();
    }
    if (atom != nullptr)
        if (auto* client = dynamic_cast<client_c*>(atom->client())) {
            // The client is taken off while the atom can still be asked for it; the base class
            // handles the atom itself at the very end. With an interface the logic server runs the
            // removal at once as a command.
            if (GameUiExists()) {
                cmd_server_delclient_c command(client, this);
                ModuleLogicServer_c::instance()->execute_command(&command);
            } else if (location_data != nullptr && location_data->is_listed(client)) {
                // No server to tell: the record lets the client go itself, so
                // that it never lists a client that is gone.
                location_data->remove_client(client);
            }
        }
    // An event still holding an atom (an effect, a missile) lets it go while
    // the arena is torn down, after the board.
    if (board) board->release_atom_except(atom, nullptr);
    game_location_c::remove_atom(atom, delete_it);
}

location_data_c* game_location_arena_c::bind_location_data() {
    // Without an installed binder, or when it has none to give, the arena is left with no record
    // and callers get null. The record's link to its location is set here so that both sides know
    // each other.
    location_data_c* data =
        arena_location_impl::g_binder != nullptr ? arena_location_impl::g_binder(this, get_data_name().c_str()) : nullptr;
    location_data = data;
    if (data != nullptr) data->location = this;
    return data;
}

location_arena_data_c* game_location_arena_c::battle_data() {
    // Asked every frame: the record found last answers while it is still
    // the bound one (it forgets itself here when it goes, so an address
    // reused by another kind of record never matches).
    if (typed_data_ != nullptr && location_data == typed_data_) return typed_data_;
    // An arena with no record binds one on demand, so even a plain question can create the link.
    // After prepare_arena this is how the next battle's record arrives under its new name.
    location_data_c* data = location_data != nullptr ? location_data : bind_location_data();
    location_arena_data_c* typed = exact_cast<location_arena_data_c>(data);
    // A closing record is still returned but not remembered, so no new link is made to something
    // about to go. A record of another type gives null.
    if (typed != nullptr && typed != typed_data_ && !typed->closing_) {
        // One arena per record and one record per arena: both links always
        // name each other, so either side going clears the other's.
        if (typed_data_ != nullptr) typed_data_->typed_by_ = nullptr;
        if (typed->typed_by_ != nullptr) typed->typed_by_->typed_data_ = nullptr;
        typed_data_ = typed;
        typed->typed_by_ = this;
    }
    return typed;
}

const servlib::str_c& game_location_arena_c::get_came_from() const {
    return retloc.length() != 0 ? retloc : game_location_c::get_came_from();
}

void game_location_arena_c::activate(std::uint32_t load_flags) {
    // The closed flag falls before the base class activates, so whatever that sets off already
    // finds the arena open.
    flags &= ~ARENA_CLOSED;
    water_left = 0.0f;
    game_location_c::activate(load_flags);
}

// Leaves the battle in a fixed order: capture the state, clear the board, settle the armies, tell
// the fighting units the outcome, and only then drop queues and atoms. The armies are filled from
// the live pieces and the outcome from the record, so both must be read before that last step.
void game_location_arena_c::deactivate() {
    location_arena_data_c* data = battle_data();
    game_ui_port_c* ui = arena_location_impl::ui();
    // Captured before the cells are reset just below, while the board still shows how the battle
    // stands.
    if (ui != nullptr && data != nullptr) data->capture(this, 0);
    flags |= ARENA_CLOSED;
    board->reset_cells();
    clear_aura_borders();
    if (ui != nullptr) {
        board->clear_highlights();
        board->show_grid(false);
        board->clear_direction_marks();
        unhighlight_atoms(CELL_ATOM_CHESSPIECE);
        event_clock = 0.0f;
        running_events.clear();
        // Clearing alone keeps the memory a long battle made the list grow to; it is given back
        // here, and the small reserve of the constructor is taken again.
        running_events.shrink_to_fit();
        running_events.reserve(4);
        // The lowest float marks the horizon as not set; battle_end_time hands this field out as
        // it is.
        event_horizon = std::numeric_limits<float>::lowest();
        // The record's timer subscriptions end with the battle, so no log timer calls into it
        // afterwards.
        if (data != nullptr && g_core != nullptr) g_core->log_timers.unsubscribe_all(data);
        const std::int32_t outcome = data != nullptr ? data->get_outcome_code() : ARENA_OUTCOME_UNDECIDED;
        if (data != nullptr && outcome == ARENA_OUTCOME_VICTORY) {
            ui->stat_add("ma_exterminator", 1);
            if (logic_unit_c* hero = arena_location_impl::hero_lu()) {
                army_c army;
                army.attach(hero);
                // Slots 1 to 5 are emptied first because the write-back visits only survivors: a
                // stack that was wiped out would otherwise keep its old count.
                for (int slot = 1; slot <= 5; ++slot) army.clear_slot(slot, true);
                arena_location_impl::write_back(army, *data, 1);
            }
        } else if (data != nullptr) {
            // Any outcome but victory, an undecided one included, goes this way: the unit fighting
            // the hero gets its army rebuilt from the survivors of side 4. The search also takes
            // "item_id" off the matching units it passes.
            logic_unit_c* enemy = nullptr;
            if (lu_array_find_by_fhuid_drop_item(arena_location_impl::session_units(), arena_location_impl::hero_uid(),
                                                 enemy)) {
                army_c army;
                army.attach(enemy);
                army.clear();
                army.write_back();
                arena_location_impl::write_back(army, *data, 4);
            }
        }
        // The outcome code itself is the message id, so the receiver learns the result from the
        // kind of message. The hero's unit is the source.
        if (data != nullptr)
            lu_array_post_by_fhuid(arena_location_impl::session_units(), arena_location_impl::hero_uid(),
                                   {arena_location_impl::hero_lu(), static_cast<std::uint32_t>(outcome)});
        if (data != nullptr) data->reset_queues();
        // The pieces go after the write-back has read their counts and slots. The loop over the
        // spawned atoms ends because remove_atom takes each one off that list.
        remove_atoms_of_kind(CELL_ATOM_CHESSPIECE);
        while (!spawned_atoms.empty()) remove_atom(spawned_atoms.front(), true);
        // Layers changed during the battle return to their loaded values, so the next battle on
        // this board starts from the same ground.
        for (auto& cell : board->cells) cell->set_layer(cell->initial_layer);
    }
    game_location_c::deactivate();
}

// The camera stands behind and above cell 0 and looks down at it. With that cell's centre at 0, 0,
// 0 the position is 0, 16.5, -14: the offsets 18 and -15 plus the direction's -1.5 and 1.
bool game_location_arena_c::get_default_view(float position[4], float direction[4]) const {
    direction[0] = 0.0f;
    direction[1] = -1.5f;
    direction[2] = 1.0f;
    direction[3] = 1.0f;
    const chesscell_c* zero = board->get_cell_by_id(0);
    // Without a cell 0 the view is built around the origin at the board's own height.
    const float base[3] = {zero != nullptr ? zero->centre[0] : 0.0f, zero != nullptr ? zero->centre[1] : board->height,
                           zero != nullptr ? zero->centre[2] : 0.0f};
    position[0] = base[0] + 0.0f + direction[0];
    position[1] = base[1] + 18.0f + direction[1];
    position[2] = base[2] - 15.0f + direction[2];
    position[3] = 1.0f;
    return true;
}

bool game_location_arena_c::load_root(const servlib::storage_folder_c& root, std::uint32_t load_flags) {
    // A missing base folder is accepted and its load skipped; only a base load that fails stops
    // the arena from loading.
    if (const servlib::storage_item_base_c* base = root.find_item("game_location_c");
        base != nullptr && base->kind() == servlib::storage_kind_folder)
        if (!load(base, root, load_flags, nullptr)) return false;
    // The board is replaced here, before the angle and the border below are applied to it. Without
    // a folder the failure is reported and the earlier board stays, so the steps below still have
    // one.
    if (const servlib::storage_folder_c* folder = root.find_folder("chessboard_c"))
        board = std::make_unique<chessboard_c>(this, folder);
    else
        DAchtung("Arena %s has no \"chessboard_c\" folder: an arena without a board is not supported", name.c_str());
    if (const servlib::storage_folder_c* folder = root.find_folder("camera")) {
        camera.load_folder(*folder);
        flags |= ARENA_OWN_CAMERA;
    } else {
        // Parameters of an earlier load are reset before the configuration is read, so nothing of
        // a previous arena's own camera remains.
        flags &= ~ARENA_OWN_CAMERA;
        camera = arena_camera_params_s{};
        camera.load_config();
    }
    retloc = root.get_str("retloc");
    adscript = root.get_str("adscript");
    boscript = root.get_str("boscript");
    startspell = root.get_str("startspell");
    turnspell = root.get_str("turnspell");
    partpres = root.get_str("partpres");
    logbits = root.get_uint("logbits", 0);
    ashape = root.get_int("ashape", 0);
    // Must follow the reading of "adscript" and "boscript": it fills in the standard script for
    // whichever of the two came out empty.
    set_disable_captains();
    sickcam = root.get_str("sickcam");
    obgroup = root.get_wstr("obgroup");
    obcount = root.get_int("obcount", 0);
    obchance = arena_location_impl::chance(root, "obchance");
    board->set_angle(this, root.get_float("arangle", 0.0f));
    bxgroup = root.get_wstr("bxgroup");
    bxcount = root.get_int("bxcount", 0);
    bxchance = arena_location_impl::chance(root, "bxchance");
    pagroup = root.get_wstr("pagroup");
    pacount = root.get_int("pacount", 0);
    pachance = arena_location_impl::chance(root, "pachance");
    // Comes last, once the board has been built and turned to its angle.
    board->mark_border();
    return true;
}

void game_location_arena_c::load_current(const servlib::storage_folder_c& folder) {
    // Brings back the counter that save_current stored, so the name built from it is again the one
    // the saved battle's record had. A save without the value starts from 0.
    arena_location_impl::g_run_counter = folder.get_uint("urt", 0);
}

bool game_location_arena_c::save_current(servlib::storage_folder_c& save_folder) {
    servlib::storage_folder_c* curloc = write_curloc(save_folder);
    if (curloc == nullptr) return false;
    // A sorted folder takes the value through put, any other through add, which keeps a sorted
    // folder in order.
    if (curloc->is_sorted())
        curloc->put(new servlib::storage_uint_c("urt", arena_location_impl::g_run_counter));
    else
        curloc->add(new servlib::storage_uint_c("urt", arena_location_impl::g_run_counter));
    return true;
}

// ---- the arena's own ---------------------------------------------------------------------------

void game_location_arena_c::place_board(const float point[3]) {
    // Shifts the whole board so that cell 0 lands on the point; the point's height is ignored.
    // With cell 0 at x 2, z 3 and a point at x 10, z 7 the shift is 8 and 4. A board without cell
    // 0 stays where it is.
    const chesscell_c* zero = board->get_cell_by_id(0);
    if (zero == nullptr) return;
    board->move_by(point[0] - zero->centre[0], point[2] - zero->centre[2], 0.0f);
}

// Atoms listed here belong to the battle and are removed when the arena is deactivated.
void game_location_arena_c::add_spawned_atom(atom_c* atom) {
    if (atom != nullptr) spawned_atoms.push_back(atom);
}

// Goes further than remove_atom_from_cells: the atom leaves the cells' corpses as well as their
// standing places. The first call binds a record if the arena has none; its answer is not needed.
void game_location_arena_c::forget_atom(atom_c* atom) {
    battle_data();
    for (auto& cell : board->cells) {
        cell->release_atom(atom);
        cell->remove_corpse(atom);
    }
}

void game_location_arena_c::set_disable_captains() {
    if (game_ui_port_c* ui = arena_location_impl::ui()) {
        // The setting is published as a number because scripts and interface share it as a
        // statistic: 1 for disabled, 0 otherwise. Without an interface this is skipped, while the
        // script names below are still filled in.
        const bool disabled = game_config().DisableCaptains;
        ui->stat_set_float("disable_captains", disabled ? 1.0f : 0.0f);
    }
    if (adscript.length() == 0) adscript = servlib::str_c("apply_damage");
    if (boscript.length() == 0) boscript = servlib::str_c("calc_bonus");
}

// ---- the installed arena port ------------------------------------------------------------------

namespace arena_location_impl {

// Null in, or a location that is no arena, gives null, so callers need only one test. The const is
// taken off because even questions such as battle_over go through battle_data, which may bind a
// record.
game_location_arena_c* as_arena(const game_location_c* location) {
    return const_cast<game_location_arena_c*>(dynamic_cast<const game_location_arena_c*>(location));
}

// Translates the general arena port into calls on this arena, its board and its units. Cells cross
// the interface as untyped pointers, so a cell handed in must be one that this port gave out; the
// casts back are not checked, except in exec_spell, which compares against the board.
class arena_board_port_c final : public arena_effects_port_c {
public:
    void adjust_min_damage(aa_attack_c* attack, const char* type, std::int32_t value, std::int32_t mode) override {
        if (attack != nullptr) attack->adjust_min_damage(type, value, mode);
    }
    void adjust_max_damage(aa_attack_c* attack, const char* type, std::int32_t value, std::int32_t mode) override {
        if (attack != nullptr) attack->adjust_max_damage(type, value, mode);
    }
    // A chess piece or pawn stands on other cells: the auras follow.
    void set_board_changed(game_location_c* arena) override {
        // Only raises a flag; no aura is recomputed in this call.
        if (game_location_arena_c* a = as_arena(arena)) a->flags |= ARENA_AURA_REBUILD;
    }
    // A unit's animation sequence holds a blow's event: both its times wait.
    void add_damage_wait(servlib::hook_target_c* record, float seconds) override {
        if (auto* event = dynamic_cast<arena_timed_event_s*>(record)) event->add_wait(seconds);
    }
    const char* select_block_name(const game_location_c* arena) const override {
        const game_location_arena_c* a = as_arena(arena);
        // The text belongs to the arena and stays valid only until its settings are loaded again
        // or it goes.
        return a != nullptr ? a->partpres.c_str() : nullptr;
    }
    void prepare_arena(game_location_c* arena) override {
        // The counter goes up even without an arena. Dropping the record makes the next
        // battle_data call bind a new one: after "keep7" it asks for "keep8". Without the higher
        // number the finished battle's name would be asked for again.
        ++g_run_counter;
        if (arena != nullptr) arena->location_data = nullptr;
    }
    float board_rotation(const game_location_c* arena) const override {
        const game_location_arena_c* a = as_arena(arena);
        return a != nullptr ? a->board_angle : 0.0f;
    }
    std::uint32_t logic_bits(const game_location_c* arena) const override {
        const game_location_arena_c* a = as_arena(arena);
        return a != nullptr ? a->logbits : 0u;
    }
    std::int32_t shape(const game_location_c* arena) const override {
        const game_location_arena_c* a = as_arena(arena);
        return a != nullptr ? a->ashape : 0;
    }
    void* cell_by_id(game_location_c* arena, std::int32_t id) override {
        game_location_arena_c* a = as_arena(arena);
        return a != nullptr ? a->board->get_cell_by_id(id) : nullptr;
    }
    float cell_distance(const game_location_c* arena) const override {
        const game_location_arena_c* a = as_arena(arena);
        return a != nullptr ? a->board->cell_size : 0.0f;
    }
    void* get_nearest_cell(game_location_c* arena, const float point[3], void* skip) override {
        game_location_arena_c* a = as_arena(arena);
        return a != nullptr ? a->board->get_nearest_cell(point, static_cast<chesscell_c*>(skip)) : nullptr;
    }
    std::int32_t cell_count(const game_location_c* arena) const override {
        const game_location_arena_c* a = as_arena(arena);
        return a != nullptr ? static_cast<std::int32_t>(a->board->cells.size()) : 0;
    }
    void* cell_at(game_location_c* arena, std::int32_t index) override {
        game_location_arena_c* a = as_arena(arena);
        // The negative test has to come before the conversion to an unsigned size, where -1 would
        // turn into a huge index.
        if (a == nullptr || index < 0 || static_cast<std::size_t>(index) >= a->board->cells.size()) return nullptr;
        return a->board->cells[static_cast<std::size_t>(index)].get();
    }
    void cell_center(const void* cell, float& x, float& z) const override {
        const auto* c = static_cast<const chesscell_c*>(cell);
        x = c != nullptr ? c->centre[0] : 0.0f;
        z = c != nullptr ? c->centre[2] : 0.0f;
    }
    atom_c* cell_atom(const void* cell) const override {
        return cell != nullptr ? static_cast<const chesscell_c*>(cell)->atom.get() : nullptr;
    }
    void set_cell_atom(void* cell, atom_c* atom) override {
        auto* c = static_cast<chesscell_c*>(cell);
        if (c == nullptr) return;
        // An atom put on the cell dims the corpse beneath it. Emptying the cell leaves the corpse
        // as it is; show_top_corpse or update_corpse_display brings it back.
        c->atom = atom;
        if (atom != nullptr) c->dim_top_corpse();
    }
    void release_atom_except(game_location_c* arena, atom_c* atom, void* cell) override {
        if (game_location_arena_c* a = as_arena(arena)) a->board->release_atom_except(atom, static_cast<chesscell_c*>(cell));
    }
    void* get_cell_at(game_location_c* arena, const float point[3]) override {
        game_location_arena_c* a = as_arena(arena);
        // Only x and z are used, as the board is searched on the ground plane and the height plays
        // no part.
        return a != nullptr ? a->board->get_cell_at(point[0], point[2], nullptr) : nullptr;
    }
    void forget_atom(game_location_c* arena, atom_c* atom) override {
        if (game_location_arena_c* a = as_arena(arena)) a->forget_atom(atom);
    }
    void remove_atom_from_cells(game_location_c* arena, atom_c* atom) override {
        if (game_location_arena_c* a = as_arena(arena)) a->board->release_atom_except(atom, nullptr);
    }
    void show_top_corpse(void* cell) override {
        if (cell != nullptr) static_cast<chesscell_c*>(cell)->show_top_corpse();
    }
    void clear_cell_atom(void* cell, atom_c* atom) override {
        auto* c = static_cast<chesscell_c*>(cell);
        // Clears the cell only while this very atom stands there, so a unit that has since taken
        // the cell is not pushed off by a late call.
        if (c != nullptr && c->atom == atom) c->atom = nullptr;
    }
    void* cell_neighbour(game_location_c* arena, void* cell, int direction) override {
        (void)arena;
        // A cell has six sides, numbered 0 to 5; a number outside them gives null like a missing
        // cell.
        if (cell == nullptr || direction < 0 || direction > 5) return nullptr;
        return static_cast<chesscell_c*>(cell)->neighbour(direction);
    }
    void add_spawned_atom(game_location_c* arena, atom_c* atom) override {
        if (game_location_arena_c* a = as_arena(arena)) a->add_spawned_atom(atom);
    }
    // The cells a walking unit's sequence steps from: the ones under its
    // position, never the cell its move already booked (the walk would
    // start at its end, and a refresh would put it back where it stood).
    void* unit_cell(client_c* unit, bool second) override {
        auto* actor = dynamic_cast<client_arena_actor_c*>(unit);
        // The unit must have an atom standing in an arena before its cells are asked for; a unit
        // shown only in a window has none.
        if (actor == nullptr || actor->atom == nullptr || as_arena(actor->atom->location()) == nullptr) return nullptr;
        chesscell_c* first = nullptr;
        chesscell_c* other = nullptr;
        actor->get_cells(first, other);
        return second ? other : first;
    }
    bool unit_numbers(const client_c* client, arena_unit_numbers_s& out) const override {
        const auto* unit = dynamic_cast<const client_arena_actor_c*>(client);
        if (unit == nullptr) return false;
        // The structure is reset first, so fields not set below hold their defaults. When the
        // client is no arena unit the method leaves it untouched.
        out = arena_unit_numbers_s{};
        out.count = unit->count;
        out.unit_flags = unit->unit_flags;
        out.side = unit->side;
        return true;
    }
    // ---- the battle's turns (arena_turns.cpp, arena_queue.cpp) ----
    float battle_time(const game_location_c* arena) const override {
        const game_location_arena_c* a = as_arena(arena);
        // The same clock that deactivate sets back to 0, so times from one battle mean nothing in
        // the next.
        return a != nullptr ? a->event_clock : 0.0f;
    }
    void add_move_event(game_location_c* arena, std::unique_ptr<move_event_s> event) override {
        if (game_location_arena_c* a = as_arena(arena))
            a->add_move_event(std::move(event));
        else
            arena_port_c::add_move_event(arena, std::move(event));
    }
    servlib::hook_target_c* battle_data(game_location_c* arena, bool create) override {
        (void)create;
        // The create flag makes no difference here: the arena binds a record whenever it has none.
        game_location_arena_c* a = as_arena(arena);
        return a != nullptr ? a->battle_data() : nullptr;
    }
    bool play_pet_emotion(servlib::hook_target_c* battle_data, std::int32_t event) override {
        auto* data = dynamic_cast<location_arena_data_c*>(battle_data);
        return data != nullptr && data->play_pet_emotion(event);
    }
    void drive_turn(location_data_c* battle_data, std::int32_t code) override {
        if (auto* data = dynamic_cast<location_arena_data_c*>(battle_data)) data->drive_turn(code);
    }
    bool battle_over(const game_location_c* arena) const override {
        game_location_arena_c* a = as_arena(arena);
        const location_arena_data_c* data = a != nullptr ? a->battle_data() : nullptr;
        return data != nullptr && data->battle_over != 0;
    }
    // A battle runs while the session's current location is an arena.
    bool battle_running() const override {
        return g_core != nullptr && g_core->session != nullptr &&
               as_arena(g_core->session->current_location()) != nullptr;
    }
    // The map location the battle was entered from: the base's return
    // name (an arena's own "retloc" only says where the battle leaves to).
    const char* map_location_name(const game_location_c* arena) const override {
        const game_location_arena_c* a = as_arena(arena);
        if (a == nullptr) return nullptr;
        // The qualified call goes round the arena's own override, which would answer with "retloc"
        // when that is set.
        const servlib::str_c& name = a->game_location_c::get_came_from();
        return name.length() != 0 ? name.c_str() : nullptr;
    }
    // The enemy's strength at battle start and its ratio to the player's.
    bool fight_params(const game_location_c* arena, std::int32_t& number, float& value) const override {
        game_location_arena_c* a = as_arena(arena);
        const location_arena_data_c* data = a != nullptr ? a->battle_data() : nullptr;
        // Both out values stay as they were when there is no record, so the caller must look at
        // the answer first.
        if (data == nullptr) return false;
        number = static_cast<std::int32_t>(data->enemy_strength);
        value = data->strength_ratio;
        return true;
    }
    // A script's spell: the battle's item attack with the record's side as
    // the side and a as the second flag. The caster comes from a script
    // context that holds either a unit or its parameter block: only a unit
    // of this battle (found either way) becomes the owner, and only cells
    // of this board are aimed at (anything else is dropped, never used).
    void exec_spell(game_location_c* arena, const char* spell, void* caster, const lua_param_block_s& targets,
                    std::int32_t value, std::int32_t a) override {
        game_location_arena_c* loc = as_arena(arena);
        location_arena_data_c* data = loc != nullptr ? loc->battle_data() : nullptr;
        if (data == nullptr || spell == nullptr) return;
        client_arena_actor_c* owner = nullptr;
        // The caster is only compared as an address and never read through, so a stale or foreign
        // pointer simply finds no owner. The spell still runs then, without one.
        if (caster != nullptr)
            for (client_arena_actor_c* unit : data->units)
                if (static_cast<void*>(unit) == caster ||
                    (unit->logic_params != nullptr && static_cast<void*>(unit->logic_params) == caster)) {
                    owner = unit;
                    break;
                }
        attack_selection_s selection;
        // The limit is applied while the number is unsigned; a huge count converted first could
        // turn negative and skip the loop.
        const std::int32_t count =
            static_cast<std::int32_t>(std::min<std::uint32_t>(targets.target_count, attack_selection_s::kMaxCells));
        for (std::int32_t i = 0; i < count; ++i) {
            void* target = targets.targets[i];
            // A target found on the board keeps its own index in the selection. One that is not
            // found is not stored, though the count still includes its place.
            for (const auto& cell : loc->board->cells)
                if (cell.get() == target) {
                    selection.cells[i] = cell.get();
                    break;
                }
        }
        selection.count = count;
        selection.direction = static_cast<std::int32_t>(targets.extra);
        data->exec_item_attack(spell, owner, selection, static_cast<std::uint32_t>(value), false, a);
    }
    // A unit's idle script runs with a record of the unit (its side, its
    // script values) on the battle data, no attack.
    std::unique_ptr<arena_attack_context_c> idle_attack_context(client_c* client,
                                                                servlib::hook_target_c* battle_data) override {
        // Keeps the context alive for as long as the caller holds the returned object; the pointer
        // from record() leads into it and must not be used longer. A pawn or a missing unit gets
        // side value 0.
        class idle_context_c final : public arena_attack_context_c {
        public:
            idle_context_c(client_arena_actor_c* unit, location_arena_data_c* data)
                : context(unit, nullptr, data, unit != nullptr && !unit->is_pawn() ? unit->get_belligerent() : 0u,
                          nullptr, unit != nullptr ? &unit->values : nullptr) {}
            void* record() override { return &context; }
            attack_context_s context;
        };
        auto* data = dynamic_cast<location_arena_data_c*>(battle_data);
        if (data == nullptr) return nullptr;
        return std::make_unique<idle_context_c>(dynamic_cast<client_arena_actor_c*>(client), data);
    }
    // The battle is ending while its after-action horizon is set.
    float battle_end_time(const game_location_c* arena) const override {
        const game_location_arena_c* a = as_arena(arena);
        // Outside an arena the base port's answer is given, so callers see one convention for a
        // battle that is not ending.
        return a != nullptr ? a->event_horizon : arena_port_c::battle_end_time(arena);
    }
    // A cell's top corpse lies dimmed under a standing atom, shown in full
    // on an empty cell.
    void update_corpse_display(void* cell) override {
        auto* c = static_cast<chesscell_c*>(cell);
        if (c == nullptr) return;
        // The standing atom can be the top corpse itself, a unit that has just died on its cell;
        // it is then shown in full and not dimmed under itself.
        if (c->atom != nullptr && c->atom != c->top_corpse())
            c->dim_top_corpse();
        else
            c->show_top_corpse();
    }
    // A piece set off the board takes its cells again (the refresh that
    // follows places it).
    void leave_special_display(atom_c* piece) override {
        if (auto* p = dynamic_cast<atom_chesspiece_c*>(piece)) p->set_off_board(false);
    }
    void end_move(game_location_c* arena, float delay) override {
        game_location_arena_c* a = as_arena(arena);
        if (a == nullptr) return;
        location_arena_data_c* data = a->battle_data();
        // The unit whose move ends is taken from the record's current actor; without a record the
        // move is ended with no unit.
        a->end_move(delay, true, data != nullptr ? data->get_current_actor(true) : nullptr, nullptr);
    }
    void rejoin_unit(servlib::hook_target_c* battle_data, client_c* unit) override {
        auto* data = dynamic_cast<location_arena_data_c*>(battle_data);
        if (data != nullptr) data->rejoin_unit(dynamic_cast<client_arena_actor_c*>(unit));
    }
    void on_unit_death(servlib::hook_target_c* battle_data, client_c* unit) override {
        auto* data = dynamic_cast<location_arena_data_c*>(battle_data);
        if (data != nullptr) data->on_unit_death(dynamic_cast<client_arena_actor_c*>(unit));
    }

    std::unique_ptr<client_c> make_chesspiece_client(atom_c* atom, const char* receiver) override {
        (void)receiver;
        return std::make_unique<client_chesspiece_c>(atom);
    }
    std::unique_ptr<client_c> make_spirit_client(atom_c* atom) override {
        return std::make_unique<client_spirit_c>(atom);
    }
    aa_attack_c* find_spirit_attack(client_c* spirit, const char* name, bool make_current) override {
        auto* s = dynamic_cast<client_spirit_c*>(spirit);
        return s != nullptr ? s->find_attack(name, make_current) : nullptr;
    }
    // A death step of a unit's sequence: the unit's own death.
    void unit_dies(client_c* unit) override {
        if (auto* actor = dynamic_cast<client_arena_actor_c*>(unit)) actor->on_dead();
    }
    // A dying stack's spells end with it (their bonuses and penalties go).
    void drop_effects(client_c* unit) override {
        auto* actor = dynamic_cast<client_arena_actor_c*>(unit);
        // The spells hang on the parameter block, not on the unit, so a unit without a block has
        // nothing to drop.
        if (actor != nullptr && actor->logic_params != nullptr) actor->logic_params->remove_all_spells();
    }
    // A pawn's trap test: the script's answer about the unit stepping on
    // its cell, inside the battle's script context with a record made for
    // that unit; a failed call refuses.
    bool call_unit_predicate(game_location_c* arena, const char* function, client_c* unit) override {
        game_location_arena_c* a = as_arena(arena);
        auto* actor = dynamic_cast<client_arena_actor_c*>(unit);
        lua_funcset_c* lua = g_core != nullptr && g_core->session != nullptr ? g_core->session->lua_state() : nullptr;
        if (a == nullptr || lua == nullptr || function == nullptr || *function == '\0') return false;
        // Declared before the script scope and so destroyed after it: the scope works on this
        // context and must not outlive it. A client that is no arena unit gets a context without a
        // unit, and a pawn counts with side value 0.
        attack_context_s context =
            actor != nullptr ? attack_context_s(actor, nullptr, a->battle_data(), actor->is_pawn() ? 0u : actor->get_belligerent(),
                                                nullptr, &actor->values)
                             : attack_context_s(nullptr, a->battle_data(), 0, nullptr, nullptr);
        // Starts as a refusal. A missing function, a failed call or an answer that is no boolean
        // leaves it so, and only a true from the script lets the test pass.
        bool answer = false;
        {
            attack_script_scope_c scope(*lua, context, nullptr, 0);
            call_lua_bool(*lua, answer, function, actor);
        }
        return answer;
    }
    // A pawn's trap: its script runs without arguments with the pawn as the
    // attacker (its current attack, its cell the target); the blows it
    // records become the arena's events, whose end time is the answer.
    float run_trap_script(game_location_c* arena, client_c* pawn, const char* function) override {
        game_location_arena_c* a = as_arena(arena);
        auto* p = dynamic_cast<client_pawn_c*>(pawn);
        // Unlike the other port methods this one stops the program on a wrong arena or pawn
        // instead of giving a neutral answer.
        if (a == nullptr || p == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        lua_funcset_c* lua = g_core != nullptr && g_core->session != nullptr ? g_core->session->lua_state() : nullptr;
        // With no script to run nothing is posted, and the end time is 0.
        if (lua == nullptr || function == nullptr || *function == '\0') return 0.0f;
        aa_attack_c* attack = p->logic_params != nullptr ? p->logic_params->current_attack_record() : nullptr;
        attack_context_s context(p, attack, a->battle_data(), 0, nullptr, &p->values);
        // A laid trap stands on no cell: its cell is the one it lies on.
        chesscell_c* cell = aa_attack_c::unit_cell(a, p);
        // Looked for only when the usual lookup finds nothing. The pawn's atom is compared with
        // each cell's trap; if no cell holds it, the script runs with no target set.
        if (cell == nullptr && a->board != nullptr)
            for (const auto& c : a->board->cells)
                if (c != nullptr && c->trap != nullptr && c->trap == p->atom) {
                    cell = c.get();
                    break;
                }
        if (cell != nullptr) {
            context.targets.cells[0] = cell;
            context.targets.count = 1;
            context.targets.direction = -1;
        }
        {
            // The inner block closes the script scope before the recorded blows are posted. The
            // script's boolean is thrown away, as a trap acts through the blows it records.
            attack_script_scope_c scope(*lua, context, nullptr, 0);
            bool ignored = false;
            lua->CallGetBoolean(ignored, function);
        }
        // Turns the blows gathered in the context into events; must come after the script, since
        // before it there are none.
        return context.post_damage_events();
    }
    void finish_death(client_c* pawn) override {
        if (auto* p = dynamic_cast<client_pawn_c*>(pawn)) p->die();
    }
    bool drop_boss(client_c* pawn) override {
        auto* p = dynamic_cast<client_pawn_c*>(pawn);
        if (p == nullptr) return false;
        // The answer tells whether the client was a pawn, not what dropping did.
        p->drop_boss();
        return true;
    }
    std::unique_ptr<client_c> make_pawn_client(atom_c* atom, const char* receiver) override {
        (void)receiver;
        return std::make_unique<client_pawn_c>(atom);
    }
};

}  // namespace arena_location_impl

arena_port_c& arena_effects_port() {
    // Built on the first call and kept to the program's end, so the pointer handed to
    // set_arena_port stays valid. Each caller gets the same object.
    static arena_location_impl::arena_board_port_c port;
    return port;
}

void arena_location_install() {
    // Registers the maker under the class name, so a location of that kind can be created by name,
    // and then makes the board port the one arena_port() hands out.
    location_register_class("game_location_arena_c", &arena_location_impl::make_arena);
    set_arena_port(&arena_effects_port());
}

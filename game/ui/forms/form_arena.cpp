/*
 * Runs the battle screen: it turns the pointer, the buttons and the lines of a recorded battle
 * into one pending action, which take_pending_action hands out. Hovering picks a target among the
 * cells the current attack can reach, and a click commits it; until that is taken, further targets
 * are ignored. The modes, the pending action and the replay position are process-wide and outlive
 * the form, so its constructor and destructor clear what the next battle must not inherit. Player
 * commands are written to the replay file, and a played line goes through largely the same methods
 * as the buttons.
 */
#include "game/ui/forms/form_arena.h"
#include "game/ui/dprocessing/book_processing.h"
#include "game/ui/forms/form_visa.h"

#include "game/ui/forms/form_registry.h"
#include "game/ui/ui_game.h"
#include "game/ui/dprocessing/cpinfo_processing.h"
#include "game/ui/ui_text.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/floating_frameobject.h"
#include "engine/gui/gui_multitext.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_space.h"
#include "engine/input/window_lists.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/servlang.h"
#include "engine/zv/gui_listener.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/battle_log.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "game/core/achtung.h"
#include "game/core/game_math.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "engine/qvt/lua/lua_api.h"
#include "platform/window/input_view.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

// ---- replay lines ---------------------------------------------------------------------------

replay_line_s split_replay_line(std::string_view line) {
    // The line "smr:2,14,-1" gives the command "smr" and the arguments "2,14,-1". A line without a
    // colon comes back empty with has_colon unset, and play_replay_line skips it.
    replay_line_s out;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return out;
    out.has_colon = true;
    out.command.assign(line.substr(0, colon));
    // Lines are written with "\r\n", so the newline has to come off before the carriage return; in
    // the other order the '\r' would stay in the last argument.
    std::string_view rest = line.substr(colon + 1);
    while (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    while (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    out.arguments.assign(rest);
    return out;
}

// Reads digits up to the first character that does not fit, so "12,3" gives 12 and "-1" gives -1.
// Empty text, a leading space or a leading plus sign gives 0, which the caller cannot tell from a
// real 0.
std::int32_t replay_leading_number(std::string_view text) {
    std::int32_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // A number past the 32-bit range reads as none.
    if (std::from_chars(first, last, value).ec != std::errc()) return 0;
    return value;
}

// The first number is the direction and the ones after it are cell ids: "2,14,-1" gives direction
// 2 and ids 14 and -1, while "2" alone gives no ids. Ids past kMaxCells are only counted in
// dropped, so ids always fits the cell array of a selection.
replay_target_s parse_replay_target(std::string_view arguments) {
    replay_target_s out;
    std::size_t comma = arguments.find(',');
    out.direction = replay_leading_number(arguments.substr(0, comma));
    while (comma != std::string_view::npos) {
        arguments.remove_prefix(comma + 1);
        // The next comma is searched in the shortened text; when none is left, substr takes the
        // remainder as the last id and the loop ends.
        comma = arguments.find(',');
        const std::int32_t id = replay_leading_number(arguments.substr(0, comma));
        if (out.ids.size() < static_cast<std::size_t>(attack_selection_s::kMaxCells))
            out.ids.push_back(id);
        else
            ++out.dropped;
    }
    return out;
}

// The reverse of parse_replay_target. An empty slot is written as -1 so that the cells after it
// keep their places: direction 3 with cell 14, no cell and cell 15 gives "3,14,-1,15".
std::string format_replay_target(const attack_selection_s& target) {
    std::string text = std::to_string(target.direction);
    const std::int32_t n = std::min(target.count, attack_selection_s::kMaxCells);
    for (std::int32_t i = 0; i < n; ++i) {
        const chesscell_c* cell = target.cells[i];
        text += ',';
        text += std::to_string(cell != nullptr ? cell->id : -1);
    }
    return text;
}

namespace {

// The system pointer in the GUI's virtual units.
gui_point_s pointer_in_virtual_units() {
    platform::POINT p{};
    platform::GetCursorPos(&p);
    gui_point_s point{static_cast<std::int32_t>(p.x), static_cast<std::int32_t>(p.y)};
    gui_screen_to_virtual(point);
    return point;
}

// ---- process-wide state of the battle screen -----------------------------------------------

game_form_arena_c* g_current_arena_form = nullptr;

// The replay playback, which survives battle screens.
struct replay_state_s {
    // Zero means that no replay is open.
    FsHandle file = 0;
    // Lines are played while the battle's round is not above this number; with a limit of 3,
    // playback pauses when round 4 comes up.
    std::int32_t round_limit = 1000;
    std::int32_t line = 0;
    // Playback is paused, though the file stays open: its position marks where write_replay_line
    // cuts the recording when the player takes over.
    bool finished = false;
    // The next line written replaces the whole replay file instead of being added at its end.
    bool new_file = false;
    // Keeps the message about dropped cell ids to one for each opened replay.
    bool dropped_logged = false;
};
// Built on the first call and kept until the process ends, so a battle screen that closes and
// another that opens see the same playback settings.
replay_state_s& replay() {
    static replay_state_s state;
    return state;
}

constexpr const char* kReplayPath = ".\\$save\\$replay.log";
constexpr const char* kLastCombatPath = ".\\$save\\$lastcombat.log";

bool replay_option_on() {
    const game_config_c* config = g_game_config();
    return config != nullptr && config->save_combat_replay_log;
}

// Without a configuration the log counts as enabled.
bool fight_log_disabled() {
    const game_config_c* config = g_game_config();
    return config != nullptr && config->DisableFightLog;
}

// Reads one line of at most kReplayLineMax characters (the rest of a
// longer one is skipped); answers the bytes taken from the file, the
// skipped rest included (0 at the end of the file).
std::size_t read_replay_line(FsHandle file, std::string& line) {
    // Reading byte by byte leaves the file position right after the newline, and the returned
    // count includes every byte passed. play_replay_line needs both to step back to the exact
    // start of a line. The newline itself is kept in the text when there is room for it.
    line.clear();
    char c = 0;
    std::size_t taken = 0;
    while (fsRead(&c, 1, 1, file) == 1) {
        ++taken;
        if (line.size() < game_form_arena_c::kReplayLineMax) line.push_back(c);
        if (c == '\n') break;
    }
    return taken;
}

game_location_arena_c* current_arena() { return arena_screen_location(); }
game_location_arena_c& required_arena(int line) { return arena_screen_required_location(line); }

// Labels are expanded before narrowing; without a loaded language they go through as they are
// written.
std::string expanded_narrow(const std::u16string& text) {
    servlib::lang_str_t expanded(text.c_str());
    if (g_core != nullptr && g_core->language) g_core->language->expand_labels(expanded);
    return ui_shell::narrow(std::u16string(expanded.c_str(), expanded.length()));
}

// A unit may wait while it acts from the round queue and others still act
// after it this round (a waiting unit cannot wait again).
bool unit_may_wait(const location_arena_data_c* data, const client_arena_actor_c* unit) {
    return data != nullptr && unit != nullptr && data->unit_can_act(unit) && data->in_round_queue(unit) &&
           data->round_queue_has_several();
}

// Only the high bit says that the key is down now; the low bits of the answer are masked out.
bool key_down(int key) { return (platform::GetAsyncKeyState(key) & 0x8000) != 0; }

// An "arenaselect" entry looked up once for the many cells it marks; the
// effect's matrix differs from cell to cell only in its translation.
class cell_fx_entry_c {
public:
    explicit cell_fx_entry_c(const char* key) : key_(key), port_(arena_port()) {}
    // The entry's effect on the cell (null when the entry names none).
    void* spawn(const chesscell_c& cell) {
        // The flag is set before the lookup, so an entry that is missing is not asked for again;
        // effect_name_ then stays null and each spawn answers null.
        if (!looked_up_) {
            looked_up_ = true;
            if (port_.get_arenaselect_entry(key_, effect_, height_) && effect_.length() != 0)
                effect_name_ = effect_.c_str();
        }
        // A preview spawns one effect per reached cell: the name is taken
        // from the entry once.
        if (effect_name_ == nullptr) return nullptr;
        // Elements 12 to 14 are the translation of the matrix, the rest stays the identity. The
        // entry's height is added to the cell's centre on the vertical axis.
        m_[12] = cell.centre[0];
        m_[13] = cell.centre[1] + height_;
        m_[14] = cell.centre[2];
        return port_.spawn_scene_fx(effect_name_, m_, true, false);
    }

private:
    // The pointer is kept and not copied, so the key must outlive the entry; the uses here pass
    // string literals.
    const char* key_;
    arena_port_c& port_;
    // effect_name_ points into this string, so it must not change once the lookup is done.
    servlib::str_c effect_;
    float height_ = 0.0f;
    float m_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const char* effect_name_ = nullptr;  // effect_'s text while the entry names one
    bool looked_up_ = false;
};

bool list_has(const chessboard_cell_array_c& list, const chesscell_c* cell) {
    for (const chesscell_c* c : list)
        if (c == cell) return true;
    return false;
}

bool target_has(const attack_selection_s& target, const chesscell_c* cell) { return cell_list_contains(target, cell); }

// Direction -1 stands for no direction, and it is set explicitly on top of the default selection.
void empty_target(attack_selection_s& target) {
    target = attack_selection_s{};
    target.direction = -1;
}

// A null cell and a cell with nothing on it both answer 0, so callers can compare kinds without
// testing the pointer first.
std::uint32_t atom_kind_on(const chesscell_c* cell) {
    return cell != nullptr && cell->atom != nullptr ? cell->atom->kind() : 0u;
}

// The listener of the escape question: a confirmed escape settles the
// battle as escaped and lost.
struct escape_now_s final : gui_listener_c {
    // The battle is looked up when the answer comes, not when the question is asked, so an arena
    // that has gone in the meantime is simply not settled.
    bool answer() override {
        if (game_location_arena_c* arena = current_arena())
            if (location_arena_data_c* data = arena->battle_data()) data->settle_battle(true, false);
        return false;
    }
};

}  // namespace

// ---- the frame ------------------------------------------------------------------------------

class game_form_arena_c::fr_c final : public game_form_c::super_frame_c {
public:
    fr_c(game_form_generic_c* owner, const char* layout) : super_frame_c(owner, layout) {}
    // The common frame handles the event first, and only what it leaves reaches the form. A null
    // control name becomes an empty string because frame_event compares names with strcmp.
    bool handle_event(control_events_e event, const char* control_name) override {
        if (super_frame_c::handle_event(event, control_name)) return true;
        if (form == nullptr) return false;
        auto* owner = dynamic_cast<game_form_arena_c*>(form);
        if (owner == nullptr) FatalError("NULL pointer conversion: %s:%i", "ui_game_form_arena", __LINE__);
        return owner->frame_event(event, control_name != nullptr ? control_name : "");
    }
    // "areap" (the acting unit's moves left or speed) before the common
    // resolution.
    void resolve_tag_text(std::u16string& result, const char* control_name, const std::u16string& tag,
                          const std::u16string& param) override {
        // Another parameter of "areap", or a frame whose form is not a battle screen, falls
        // through to the common resolution.
        if (tag == u"areap" && (param == u"cur" || param == u"max"))
            if (auto* owner = dynamic_cast<game_form_arena_c*>(form)) {
                result = owner->action_points_text(param);
                return;
            }
        super_frame_c::resolve_tag_text(result, control_name, tag, param);
    }
    std::int32_t hint_owner = -1;
    // The control whose "arena_hint" form is to be closed: frame_event does so when event 3 comes
    // from the control of this name.
    std::string hint_name;
};

namespace {

game_form_c::super_frame_c* make_arena_frame(game_form_generic_c* owner, const char* layout) {
    return new game_form_arena_c::fr_c(owner, layout);
}

game_form_c* make_arena(form_custom_processing_c* processor, const char* name, const char* kind,
                        const std::string& param, const servlib::block_par_c* description) {
    return new game_form_arena_c(processor, name, kind, param, description);
}

}  // namespace

void register_arena_form() { game_form_registry::set_factory("arena", &make_arena); }

// ---- lifecycle ------------------------------------------------------------------------------

game_form_arena_c::game_form_arena_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                     const std::string& param, const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description, &make_arena_frame) {
    g_current_arena_form = this;
    // A new window size lays the log's lines out again for the view's width.
    input::WindowSizeList().Add(battle_log_refill);
    empty_target(pointed_);
    empty_target(hint_target_);
    arena_screen_state_s& state = arena_screen_state();
    state.casket_blocked = 0;
    state.countdowns->clear();
    if (replay_option_on()) {
        if (FsHandle old = fsOpen(kLastCombatPath, 1)) fsClose(old);  // emptied: the log of this battle
        // The first command of this battle then starts a new replay file, and write_replay_line
        // clears the mark so that the following ones are added.
        replay().new_file = true;
    }
    if (g_core != nullptr && g_core->session != nullptr)
        if (const logic_unit_c* hero = g_core->session->get_hero_lu()) {
            pet_level = hero->spirit_level("pet");
            pet_experience = hero->spirit_experience("pet");
        }
    if (gui_frameobject_c* visa = find_control("button_visa"))
        if (dynamic_cast<gui_button_c*>(visa) != nullptr) visa->disable();
    // The base built the frame before this class was complete.
    frame_built();
}

game_form_arena_c::~game_form_arena_c() {
    // This state outlives the form, so a special spell, a spirit action or the pet mode left here
    // would still be active when the next battle screen opens.
    arena_screen_state_s& state = arena_screen_state();
    state.special_spell.reset();
    state.spirit_action = nullptr;
    state.flags &= ~ARENA_SCREEN_PET_MODE;
    // A newer form may already have put itself here; the pointer is cleared only while it still
    // names this one.
    if (g_current_arena_form == this) g_current_arena_form = nullptr;
    input::WindowSizeList().Remove(battle_log_refill);
    // Bit 24 of the core's state word: the map built after the battle shows
    // no location title (and clears the bit).
    if (g_core != nullptr) g_core->flags |= 0x1000000u;
    close_replay();
}

game_form_arena_c* game_form_arena_c::current() { return g_current_arena_form; }

// Only mode 1 does anything: it brings the screen to its state at the start of a battle, with an
// empty log, no target and the action buttons locked.
void game_form_arena_c::activate(std::int32_t mode) {
    if (mode != 1) return;
    auto* view = dynamic_cast<gui_multitext_c*>(gui_frameobject_c::find_child(frame(), "arena_hits_view", true, nullptr));
    if (view == nullptr) FatalError("NULL pointer conversion: %s:%i", "ui_game_form_arena", __LINE__);
    // The view and log_lines_ are emptied together, since add_log_text adds each line to both.
    view->clear();
    log_lines_.clear();
    if (UI_Game_c* ui = game_ui()) ui->close_other_forms(description_name());
    if (frame() != nullptr) frame()->set_active(true);
    empty_target(pointed_);
    pointed_cell_ = nullptr;
    special_attack_index_ = 0;
    previous_special_attack_ = 0;
    rebuild_hud_attacks();
    clear_ability_buttons();
    lock_action_buttons();
    // The pointer is taken to be over the form's controls until hovering finds out otherwise, so
    // update_cursor below chooses the interface arrow and not a cursor for a board cell.
    placement_flags |= kPointerOver;
    if (UI_Game_c* ui = game_ui()) ui->set_flag_bits(UI_Game_c::kPointerOverForm, true);
    update_cursor(0);
}

void game_form_arena_c::create_frame(const char* layout) {
    game_form_generic_c::create_frame(layout);
    // A later rebuild of the frame comes through this override. The call made inside the base
    // constructor cannot reach it, which is why the constructor calls frame_built on its own.
    // Fresh controls also need their enabled states worked out again.
    frame_built();
    refresh_action_buttons();
}

void game_form_arena_c::frame_built() {
    if (frame() == nullptr) return;
    // The height given by the layout must be read before set_log_height below changes the panel.
    if (gui_frameobject_c* view = find_control("arena_hits_view")) log_view_height = static_cast<std::int32_t>(view->h);
    refill_log_view();
    build_hud();
    // The panel of the last battle's height (the smallest without one).
    if (UI_Game_c* ui = game_ui(); ui != nullptr && find_control("log_top") != nullptr)
        set_log_height(ui->stat_get("battle_log_height"));
}

// An unknown control is reported, while show_control passes over it in silence. Callers whose
// layout may lack a button, such as "pet_button", therefore look it up with find_control first.
void game_form_arena_c::enable_control(const char* control, bool enable) {
    gui_frameobject_c* object = find_control(control);
    if (object == nullptr) {
        DAchtung("gui_frameobject not found: %s", control != nullptr ? control : "");
        return;
    }
    enable ? object->enable() : object->disable();
}

bool game_form_arena_c::save_state(servlib::storage_folder_c& folder) {
    (void)folder;
    return false;
}

// Null when the current location is not an arena; most callers here run during moments when that
// is possible and test for it.
location_arena_data_c* game_form_arena_c::battle() const {
    game_location_arena_c* arena = current_arena();
    return arena != nullptr ? arena->battle_data() : nullptr;
}

// ---- port -----------------------------------------------------------------------------------

void game_form_arena_c::set_info_hint(const char16_t* text) { set_status_text(text != nullptr ? text : u""); }

float game_form_arena_c::spirit_rest(const char* spirit) {
    return static_cast<float>(arena_screen_state().spirit_rest(spirit));
}

// The state keeps the ownership; the caller gets a plain pointer.
servlib::storage_folder_c* game_form_arena_c::spirit_rest_folder() { return arena_screen_state().countdowns.get(); }

void game_form_arena_c::book_refresh_request() { arena_screen_state().flags |= ARENA_SCREEN_SPELLS_STALE; }

void game_form_arena_c::on_round_start_ui() { arena_screen_state().on_round_start(); }

void game_form_arena_c::clear_action_mode() { arena_screen_state().clear_action_mode(); }

void game_form_arena_c::set_mark_flag(bool on) {
    std::uint32_t& flags = arena_screen_state().flags;
    flags = on ? flags | ARENA_SCREEN_DIRECTION_CHOICE : flags & ~ARENA_SCREEN_DIRECTION_CHOICE;
}

bool game_form_arena_c::send_logic_event(std::int32_t code, bool flag) {
    (void)flag;
    required_arena(__LINE__);
    arena_screen_state_s& state = arena_screen_state();
    // The mode is read on entry because the test after state.send_logic_event still needs to know
    // whether a spell was being cast. Code 0, sent by wait, end_move and right_release, leaves the
    // spell mode without paying for a spell.
    const bool spell_mode = !state.special_spell && (state.flags & ARENA_SCREEN_SPELL_MODE) != 0;
    // Leaving the spell mode after the cast pays for it; a used scroll
    // changes the list.
    if (spell_mode && code != 0)
        if (hero_spell_s* entry = state.selected_hud_attack())
            if (spend_spell(*entry)) rebuild_hud_attacks();
    const bool left = state.send_logic_event(battle());
    // After a spell the selection goes back to attack 0, so the unit does not go on with a spell
    // that has been spent or given up.
    if (spell_mode && left) select_special_attack(0);
    return left;
}

void game_form_arena_c::cancel_special_action() {
    arena_screen_state_s& state = arena_screen_state();
    // A missing arena is fatal only when something is really pending and the session stands in
    // some location. Without a location the state is just cleared.
    const bool pending = state.spirit_action != nullptr || (state.flags & ARENA_SCREEN_PET_MODE) != 0;
    if (pending && current_arena() == nullptr && g_core != nullptr && g_core->session &&
        g_core->session->current_location() != nullptr)
        required_arena(__LINE__);
    state.cancel_special_action(battle());
}

aa_attack_c* game_form_arena_c::get_action_attack() const {
    const arena_screen_state_s& state = arena_screen_state();
    // The special spell is available before any arena attack, so only the other case insists on an
    // arena. Callers that may run without one have to check first, as set_status_text does.
    if (!state.special_spell) required_arena(__LINE__);
    return state.get_action_attack(battle());
}

// ---- the pending action ---------------------------------------------------------------------

std::int32_t game_form_arena_c::take_pending_action(attack_selection_s& out) {
    // The player's pending action goes first. Without one, an open and unpaused replay gives one
    // line per call, so a recorded battle advances step by step with the arena's own requests.
    required_arena(__LINE__);
    arena_screen_state_s& state = arena_screen_state();
    if ((state.flags & ARENA_SCREEN_ACTION_PENDING) != 0) {
        // The reach preview parks the acting unit's marks, so it has to end and put them back
        // before the action is carried out.
        end_reach_preview();
        return state.take_pending_action(battle(), out);
    }
    replay_state_s& r = replay();
    if (r.file != 0 && !r.finished) {
        location_arena_data_c* data = battle();
        // No line is read while the battle has a countdown running in log_timers.
        const bool countdown_running = data != nullptr && g_core != nullptr && g_core->log_timers.has_subscriber(data);
        if (!countdown_running) {
            // Only an "smr" line answers an action at once. A played "wait" or "defense" answers
            // none here but sets the pending bit, so its action is handed out by the next call.
            const std::int32_t code = play_replay_line();
            if (code != ARENA_ACTION_NONE) return state.take_pending_action(battle(), out);
            return ARENA_ACTION_NONE;
        }
    }
    return ARENA_ACTION_NONE;
}

std::int32_t game_form_arena_c::play_replay_line() {
    replay_state_s& r = replay();
    location_arena_data_c* data = battle();
    std::string line;
    const std::size_t taken = read_replay_line(r.file, line);
    // At the end of the file the replay closes and the following actions come from the player.
    if (taken == 0) {
        close_replay();
        set_status_text(u"");
        return ARENA_ACTION_NONE;
    }
    if (data != nullptr && data->round > r.round_limit) {
        // Paused before the line is taken: the position goes back to its
        // start, past a long line's skipped rest too.
        fsSeek(r.file, -static_cast<std::int64_t>(taken), 1);
        // The file stays open at the line not yet played, so that playback can resume with
        // set_replay_paused or be cut there by the next command. The limit goes back to 1000 so
        // that a resumed replay does not stop again at once.
        r.finished = true;
        r.round_limit = 1000;
        return ARENA_ACTION_NONE;
    }
    ++r.line;
    // Once a line has been played the file holds a part to keep, so a later write must not replace
    // it as a whole.
    r.new_file = false;
    const replay_line_s parsed = split_replay_line(line);
    if (!parsed.has_colon) return ARENA_ACTION_NONE;
    const std::int32_t n = replay_leading_number(parsed.arguments);
    arena_screen_state_s& state = arena_screen_state();
    if (parsed.command == "smr") {
        const replay_target_s target = parse_replay_target(parsed.arguments);
        if (target.dropped > 0 && !r.dropped_logged) {
            DAchtung("replay line %i: %i cell ids past the target's slots dropped", r.line, target.dropped);
            r.dropped_logged = true;
        }
        game_location_arena_c* arena = current_arena();
        chessboard_c* board = arena != nullptr ? arena->board.get() : nullptr;
        // The target is written straight into the state; it comes from the file and needs no new
        // replay line.
        state.pending_action = attack_selection_s{};
        state.pending_action.direction = target.direction;
        // parse_replay_target keeps at most kMaxCells ids, so the index stays within the cells. Id
        // -1 becomes a null cell, as format_replay_target wrote it, and the cells after it keep
        // their slots.
        for (std::size_t i = 0; i < target.ids.size(); ++i)
            state.pending_action.cells[i] =
                target.ids[i] >= 0 && board != nullptr ? board->get_cell_by_id(target.ids[i]) : nullptr;
        state.pending_action.count = static_cast<std::int32_t>(target.ids.size());
        state.flags |= ARENA_SCREEN_ACTION_PENDING;
        return ARENA_ACTION_UNIT;
    }
    // These commands go through the methods used by the player's buttons. Each of them calls
    // write_replay_line again, which writes nothing while a replay is open and not paused, so
    // playing a file does not change it.
    if (parsed.command == "sattack")
        select_special_attack(n);
    else if (parsed.command == "wait")
        wait();
    else if (parsed.command == "defense")
        end_move();
    else if (parsed.command == "begin_fight")
        set_fight_started(true);
    else if (parsed.command == "spell") {
        // "spell:12,3" casts spell 12 at level 3: the leading number stops at the comma, and a
        // line without a comma means level 0.
        const std::size_t comma = parsed.arguments.find(',');
        const std::int32_t level =
            comma != std::string::npos ? replay_leading_number(std::string_view(parsed.arguments).substr(comma + 1)) : 0;
        cast_spell(n, level);
    } else if (parsed.command == "pet")
        use_pet_ability(parsed.arguments.c_str(), true);
    return ARENA_ACTION_NONE;
}

// The first target holds until it is taken, and later clicks are dropped. A target without cells
// is stored but writes no line of its own.
void game_form_arena_c::commit_target(const attack_selection_s& target) {
    arena_screen_state_s& state = arena_screen_state();
    if ((state.flags & ARENA_SCREEN_ACTION_PENDING) != 0) return;
    if (target.count > 0) write_replay_line("smr", format_replay_target(target).c_str());
    state.pending_action = target;
    state.flags |= ARENA_SCREEN_ACTION_PENDING;
}

// ---- replay file ----------------------------------------------------------------------------

void game_form_arena_c::write_replay_line(const char* command, const char* argument) {
    // Three cases: without an open replay the line is added, or starts a new file when new_file is
    // set; with a paused one it replaces the part not yet played; during playback nothing is
    // written.
    replay_state_s& r = replay();
    if (replay_option_on() && (r.file == 0 || r.finished)) {
        std::int64_t position = -1;
        if (r.file != 0) {
            // The position must be read before the handle is closed, because the file was opened
            // for reading and is opened again below for writing.
            position = fsTell(r.file);
            close_replay();
        }
        if (FsHandle out = fsOpen(kReplayPath, r.new_file ? 1 : 2)) {
            // A pause at the very start replaces the whole file too.
            if (position >= 0) fsSeek(out, position, 0);
            // With the replay paused at byte 120 of 300, the new line is written at 120 and the
            // truncation after it drops the remaining old lines, so the file holds the played part
            // and the player's new course.
            std::string line = std::string(command != nullptr ? command : "") + ":" + (argument != nullptr ? argument : "") + "\r\n";
            fsWrite(line.data(), 1, line.size(), out);
            if (position >= 0) fsTruncate(out);
            // The file is opened and closed for each line, so no write handle stays open between
            // commands.
            fsClose(out);
        }
    }
    if (replay_option_on()) r.new_file = false;
    required_arena(__LINE__);
    // Any command ends the reach preview, also when nothing was written.
    if (game_form_arena_c* form = current()) form->end_reach_preview();
}

// An earlier replay is closed first, since its handle would be lost otherwise. If the file cannot
// be opened the handle stays 0 and replay_open answers false.
void game_form_arena_c::open_replay(std::int32_t round_limit) {
    close_replay();
    replay_state_s& r = replay();
    r.file = fsOpen(kReplayPath, 0);
    r.round_limit = round_limit;
    r.line = 0;
    r.finished = false;
    r.dropped_logged = false;
    arena_screen_state().all_human = false;
}

// Can be called with nothing open. The line counter, the round limit and the paused state are left
// as they are; open_replay sets them again.
void game_form_arena_c::close_replay() {
    replay_state_s& r = replay();
    if (r.file != 0) fsClose(r.file);
    r.file = 0;
}

bool game_form_arena_c::replay_open() { return replay().file != 0; }
std::int32_t game_form_arena_c::replay_line() { return replay().line; }
bool game_form_arena_c::replay_new_file() { return replay().new_file; }
// Pausing keeps the file open and its position, so clearing the pause goes on with the next line.
void game_form_arena_c::set_replay_paused(bool paused) { replay().finished = paused; }
bool game_form_arena_c::replay_finished() { return replay().finished; }
std::int32_t game_form_arena_c::replay_round_limit() { return replay().round_limit; }

// ---- the battle log -------------------------------------------------------------------------

void game_form_arena_c::add_log_text(const std::u16string& text) {
    // With the log disabled, nothing is shown or written to the file, and a line held in log_text
    // stays there.
    if (fight_log_disabled()) return;
    auto* view = dynamic_cast<gui_multitext_c*>(gui_frameobject_c::find_child(frame(), "arena_hits_view", true, nullptr));
    if (view == nullptr) FatalError("NULL pointer conversion: %s:%i", "ui_game_form_arena", __LINE__);
    if (replay_option_on()) {
        std::u16string written;
        // The held line belongs to an earlier action, so it goes out before the new text, here and
        // in the view below. Empty parts add no blank lines, which lets an empty text serve to
        // flush the held line alone.
        if (!log_text.empty()) written += log_text + u"\r\n";
        if (!text.empty()) written += text + u"\r\n";
        if (!written.empty()) {
            const std::string bytes = expanded_narrow(written);
            if (FsHandle out = fsOpen(kLastCombatPath, 2)) {
                fsWrite(bytes.data(), 1, bytes.size(), out);
                fsClose(out);
            }
        }
    }
    // Both pointers need the same type for the braced list to compile, hence the cast of the first
    // one to a pointer to const.
    for (const std::u16string* line : {static_cast<const std::u16string*>(&log_text), &text}) {
        if (line->empty()) continue;
        view->set_text(*line, true);
        log_lines_.push_back(*line);
    }
    // Cleared last, since the file and the view both read it above.
    log_text.clear();
}

void game_form_arena_c::log_action(std::int32_t kind, const void* params, client_c* unit, void* attack) {
    if (params == nullptr) return;
    // The untyped pointers are cast without a check: params must point to an
    // attack_execute_params_s, and attack to an aa_attack_c or be null.
    const auto& execution = *static_cast<const attack_execute_params_s*>(params);
    std::u16string line = battle_log_c(battle_log_language())
                              .compose_action(kind, execution, dynamic_cast<client_arena_actor_c*>(unit),
                                              static_cast<aa_attack_c*>(attack));
    // The line of an action is held back for one step: when action B is logged, the line of action
    // A goes to the view and B takes its place in log_text. Until then right_release can still
    // drop it.
    if (!log_text.empty()) add_log_text(u"");
    log_text = std::move(line);
}

void game_form_arena_c::log_defense(client_c* unit, std::int32_t bonus) {
    auto* actor = dynamic_cast<client_arena_actor_c*>(unit);
    if (actor == nullptr) return;
    add_log_text(battle_log_c(battle_log_language()).compose_defense(*actor, bonus));
}

// Only records the text; update_info_text creates or changes the object on the screen. An empty
// text removes the object at once and also cancels a change still waiting, which would otherwise
// bring up an empty object.
void game_form_arena_c::set_status_text(const std::u16string& text) {
    if (text.empty()) {
        if (auto* shown = info_ffo.get<gui_frameobject_c>()) shown->destroy();
        info_ffo.clear();
        flags_ &= ~kStatusChanged;
    } else if (info_ffo.target == nullptr || text != status_text_) {
        flags_ |= kStatusChanged;
    }
    const arena_screen_state_s& state = arena_screen_state();
    // get_action_attack is fatal without an arena unless a special spell is set, so both are
    // tested before the call.
    if (state.special_spell || current_arena() != nullptr) status_attack_ = get_action_attack();
    status_text_ = text;
}

// While there is no frame, kStatusChanged stays set and the text appears once one exists.
void game_form_arena_c::update_info_text() {
    gui_frame_c* on = frame();
    const servlib::block_par_c* ffo = game_config().config_table().get_block(u"ffo_config");
    if ((flags_ & kStatusChanged) != 0 && on != nullptr) {
        if (info_ffo.target == nullptr)
            on->add_named_ffo(info_ffo, FFO_ARENA_INFO, u"arena_info_text", ffo);
        if (auto* shown = info_ffo.get<gui_floating_frameobject_c>()) shown->set_text(status_text_.c_str());
        flags_ &= ~kStatusChanged;
    }
    if (auto* temp = temp_info_ffo.get<gui_floating_frameobject_c>()) {
        // The share of the time used up gives the transparency: age 1.5 of duration 2 passes 0.75
        // to fade_alpha. A duration of 0 with age 0 goes to the other branch, so there is no
        // division by zero.
        if (temp_info_duration > temp_info_age) {
            temp->set_alpha(fade_alpha(temp_info_age / temp_info_duration));
        } else {
            temp->destroy();
            temp_info_ffo.clear();
        }
    }
}

// ---- controls -------------------------------------------------------------------------------

void game_form_arena_c::show_control(const char* name, bool shown) {
    if (gui_frameobject_c* object = find_control(name)) shown ? object->show() : object->hide();
}

bool game_form_arena_c::frame_event(control_events_e event, const char* control) {
    auto is = [control](const char* name) { return std::strcmp(control, name) == 0; };
    // The plain cast relies on the frame having been made by make_arena_frame, which the
    // constructor hands to the base.
    auto* fr = static_cast<fr_c*>(game_form_generic_c::frame);
    switch (static_cast<int>(event)) {
    case 6:
        if (is("b_up") || is("b_down")) {
            // Event 6 marks the arrow as held and asks for one scroll step; event 14 below ends
            // the hold and asks for a step as well.
            flags_ |= (is("b_up") ? kScrollUpHeld : kScrollDownHeld) | kScrollStepDue;
            return true;
        }
        if (is("log_top")) {
            // The pointer's place and the height of the view at the start are kept, and hover
            // works out each new height from them, so small movements do not add up to an error.
            flags_ |= kLogResizeDrag;
            const gui_point_s point = pointer_in_virtual_units();
            drag_start_[0] = point.x;
            drag_start_[1] = point.y;
            const gui_frameobject_c* view = find_control("arena_hits_view");
            drag_start_height_ = view != nullptr ? static_cast<std::int32_t>(view->h) : 0;
            return true;
        }
        return false;
    case 7: flags_ &= ~kLogResizeDrag; return false;
    case 14:
        if (is("button_tactics")) {
            set_fight_started(true);
        } else if (is("b_postpone")) {
            wait();
        } else if (is("b_endmove")) {
            end_move();
        } else if (is("b_up") || is("b_down")) {
            flags_ = (flags_ & ~(kScrollUpHeld | kScrollDownHeld)) | kScrollStepDue;
        } else if (is("casket_button") || is("pet_button")) {
            location_arena_data_c* data = battle();
            // In a boss battle refresh_action_buttons does not lock these two buttons for the
            // usual reasons, so that a click can explain why spirits or the pet are of no use
            // there.
            const bool boss = data != nullptr && (data->flags & location_arena_data_c::kBossFlag) != 0;
            UI_Game_c* ui = game_ui();
            if (ui == nullptr) return true;
            if (boss) {
                const char16_t* text = is("casket_button") ? u"<label=cannt_use_spirits_in_boss_arenas>"
                                                           : u"<label=cannt_use_pet_in_boss_arenas>";
                ui->message_box("warning", text, 0x100, nullptr, nullptr, description_name(), false, false);
            } else {
                ui->open_form_by_name(is("casket_button") ? "casket" : "pet");
            }
        } else if (is("b_book")) {
            if (UI_Game_c* ui = game_ui()) open_spell_book(*ui);
        } else if (is("button_visa")) {
            if (UI_Game_c* ui = game_ui()) {
                ui->set_pause_flags(game_form_visa_c::kModalPause, true);
                ui->open_visa_form(battle());
            }
        } else if (is("b_menu")) {
            if (UI_Game_c* ui = game_ui()) ui->open_form_by_name("menu");
        } else if (is("b_autofight")) {
            toggle_autofight();
        } else if (is("b_escape")) {
            escape();
        } else {
            return false;
        }
        return true;
    case 3:
        // Event 3 closes the hint only when it comes from the control the hint belongs to; the
        // event of another control leaves it open.
        if (fr != nullptr && !fr->hint_name.empty() && fr->hint_name == control) {
            fr->hint_name.clear();
            if (UI_Game_c* ui = game_ui()) ui->close_form("arena_hint");
            return true;
        }
        // The seven characters are the length of "b_spec_", so the "b_spec_r_" controls match too.
        return fr != nullptr && std::strncmp(control, "b_spec_", 7) == 0;
    default: return false;
    }
}

void game_form_arena_c::toggle_autofight() {
    arena_screen_state_s& state = arena_screen_state();
    // Switching off is put off: autofight stays on with its button disabled, and begin_step_ui
    // clears both bits at the start of the next step. Switching on works at once.
    if ((state.flags & ARENA_SCREEN_AUTOFIGHT) != 0) {
        enable_control("b_autofight", false);
        state.flags |= ARENA_SCREEN_AUTOFIGHT_ENDING;
        add_log_text(u"<label=log_autofight_off>");
        return;
    }
    state.flags |= ARENA_SCREEN_AUTOFIGHT;
    add_log_text(u"<label=log_autofight_on>");
    set_fight_started(true);
    // run_targeting returns early during autofight, before it gets to the preview, so a preview
    // still showing has to be ended here.
    end_reach_preview();
    refresh_action_buttons();
}

void game_form_arena_c::begin_step_ui() {
    arena_screen_state_s& state = arena_screen_state();
    // The second half of switching autofight off. The button is enabled again only now, which
    // keeps a second click from falling between the request and its effect.
    if ((state.flags & ARENA_SCREEN_AUTOFIGHT_ENDING) != 0) {
        state.flags &= ~(ARENA_SCREEN_AUTOFIGHT_ENDING | ARENA_SCREEN_AUTOFIGHT);
        enable_control("b_autofight", true);
    }
}

void game_form_arena_c::escape() {
    const servlib::block_par_c* labels = game_config().config_table().get_block(u"labels");
    const servlib::bp_str_t* text = labels != nullptr ? labels->get_par(u"escape") : nullptr;
    // Without the label there is no question to ask, so the click does nothing and the battle goes
    // on.
    if (text == nullptr) {
        DAchtung("Label \"escape\" not found!");
        return;
    }
    if (UI_Game_c* ui = game_ui()) {
        const std::u16string question(text->c_str(), text->length());
        ui->message_box("escape", question.c_str(), 0x100, std::make_unique<escape_now_s>(), nullptr,
                        description_name(), false, false);
    }
}

void game_form_arena_c::wait() {
    write_replay_line("wait", "");
    // Leaving the spirit, pet or spell mode comes before the new bits are set, so the wait belongs
    // to the unit and not to an action half chosen.
    cancel_special_action();
    send_logic_event(0, false);
    location_arena_data_c* data = battle();
    client_arena_actor_c* cur = data != nullptr ? data->get_current_actor(true) : nullptr;
    auto* piece = dynamic_cast<client_chesspiece_c*>(cur);
    // Side 1 is the player's. When the unit may not wait, the call has still cancelled the special
    // action but leaves no action pending.
    if (piece == nullptr || piece->current_side() != 1 || !unit_may_wait(data, cur)) return;
    arena_screen_state_s& state = arena_screen_state();
    // Wait and end of move exclude each other, so each of the two methods clears the other's bit
    // as it sets its own.
    state.flags = (state.flags & ~ARENA_SCREEN_END_MOVE) | ARENA_SCREEN_WAIT | ARENA_SCREEN_ACTION_PENDING;
    data->clear_target_cells();
}

// Works like wait, but asks neither for the side nor for the round queue.
void game_form_arena_c::end_move() {
    write_replay_line("defense", "");
    cancel_special_action();
    send_logic_event(0, false);
    arena_screen_state_s& state = arena_screen_state();
    state.flags = (state.flags & ~ARENA_SCREEN_WAIT) | ARENA_SCREEN_END_MOVE | ARENA_SCREEN_ACTION_PENDING;
    if (location_arena_data_c* data = battle()) data->clear_target_cells();
}

// Does two jobs: it sets the buttons for the state given, which refresh_action_buttons repeats at
// each refresh, and it starts the battle itself, which happens only while the special spell is
// still set.
void game_form_arena_c::set_fight_started(bool started) {
    arena_screen_state_s& state = arena_screen_state();
    state.flags = started ? state.flags | ARENA_SCREEN_FIGHT_STARTED : state.flags & ~ARENA_SCREEN_FIGHT_STARTED;
    show_control("button_tactics", !started);
    // These two buttons may be absent from a layout, so they are looked up first to avoid a
    // message from enable_control.
    if (find_control("casket_button") != nullptr) enable_control("casket_button", started);
    location_arena_data_c* data = battle();
    logic_unit_c* hero = data != nullptr ? data->hero_unit : nullptr;
    if (find_control("pet_button") != nullptr) {
        // A hero can only come from existing battle data, so data needs no test of its own here.
        const bool has_pet = hero != nullptr && data->pet != nullptr;
        show_control("pet_button", has_pet);
        enable_control("pet_button", has_pet && started);
    }
    enable_control("b_book", started && state.can_use_book(hero));
    enable_control("b_postpone", started);
    enable_control("b_endmove", started);
    for (const char* n : {"1", "2", "3"}) {
        show_control((std::string("b_spec_r_") + n).c_str(), started);
        show_control((std::string("b_spec_") + n).c_str(), started);
    }
    if (!started || !state.special_spell) return;
    // Dropping the spell is what makes the rest run once: the next call with started set returns
    // at the test above.
    state.special_spell.reset();
    if (data != nullptr) data->clear_target_cells();
    arena_send_logic_event(data, arena_screen_state_s::kLogicEventSpecialSpell);
    add_log_text(u"<label=battle_start>");
    write_replay_line("begin_fight", "");
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    lua_funcset_c* lua = session != nullptr ? session->lua_state() : nullptr;
    if (lua == nullptr || data == nullptr) return;
    attack_context_s context(nullptr, data, 1, nullptr, nullptr);
    // The scope must live across the script call, which runs with this battle as its context.
    attack_script_scope_c scope(*lua, context, nullptr, 0);
    lua_State* L = lua->GetLuaStateMachine();
    // The stack height is noted first and restored at the end, which removes either the value that
    // was not a function or the call's single result. Scripts need not define the function.
    const int height = lua_gettop(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "on_battle_really_start");
    if (lua_type(L, -1) == LUA_TFUNCTION)
        lua->Call(0, 1);  // its answer is read and not used
    lua_settop(L, height);
}

// Also locks the escape button, which refresh_action_buttons enables again. The hover is updated
// at the end because the button under the pointer may just have been disabled.
void game_form_arena_c::lock_action_buttons() {
    for (const char* name : {"b_postpone", "b_escape", "b_endmove", "b_book"}) enable_control(name, false);
    for (const char* name : {"casket_button", "pet_button"})
        if (find_control(name) != nullptr) enable_control(name, false);
    if (frame() != nullptr) frame()->update_hover();
}

void game_form_arena_c::transformed_unit_spent() {
    clear_ability_buttons();
    lock_action_buttons();
}

void game_form_arena_c::refresh_action_buttons() {
    // get_action_attack below is fatal without an arena, so this test has to come first.
    if (current_arena() == nullptr) return;
    aa_attack_c* attack = get_action_attack();
    if (attack == nullptr) return;
    arena_screen_state_s& state = arena_screen_state();
    location_arena_data_c* data = battle();
    // The side the action belongs to. The pet mode, an attack without an owner and one owned by
    // the hero count as side 1, a piece gives its own side, and any other owner gives 0, which has
    // no belligerent and locks the buttons.
    std::uint32_t side = 1;
    if ((state.flags & ARENA_SCREEN_PET_MODE) == 0) {
        if (auto* piece = dynamic_cast<client_chesspiece_c*>(attack->owner))
            side = piece->current_side();
        else if (attack->owner != nullptr && (data == nullptr || attack->owner != data->hero))
            side = 0;
    }
    // Sets each button by the start of the battle alone; the steps after it narrow that down for
    // the unit and the hero, so it must run before them.
    set_fight_started(!state.special_spell);
    // No rule of this battle forbids escaping yet.
    enable_control("b_escape", true);
    // Before the battle has started there is no acting unit to offer buttons for. The cells open
    // to the special spell are marked on layer 0, while layer 1 is left to mark_target.
    if (state.special_spell) {
        clear_ability_buttons();
        if (data != nullptr) {
            for (chesscell_c* c : data->available_cells) c->set_highlight(u"available", 0);
            for (chesscell_c* c : data->avlast_cells) c->set_highlight(u"avlast", 0);
        }
        return;
    }
    arena_belligerent_c* owner_side = data != nullptr && side != 0 ? data->get_belligerent(side) : nullptr;
    // A side led by the computer and a battle whose end is already shown leave nothing for the
    // player to press.
    if (owner_side == nullptr || !owner_side->is_human_controlled() || (state.flags & ARENA_SCREEN_END_SHOWN) != 0) {
        clear_ability_buttons();
        lock_action_buttons();
        return;
    }
    const bool started = (state.flags & ARENA_SCREEN_FIGHT_STARTED) != 0;
    client_arena_actor_c* cur = data->get_current_actor(true);
    enable_control("b_postpone", started && unit_may_wait(data, cur));
    close_attack_hint();
    if (started) enable_control("b_endmove", true);
    enable_control("b_book", state.can_use_book(data->hero_unit));
    const bool boss = (data->flags & location_arena_data_c::kBossFlag) != 0;
    if (find_control("casket_button") != nullptr) enable_control("casket_button", state.can_use_casket(data) || boss);
    // Only switches the button off: set_fight_started has already enabled it when there is a pet
    // and the battle has begun.
    if (find_control("pet_button") != nullptr && !can_use_pet() && !boss) enable_control("pet_button", false);
    refresh_unit_panel();
}

bool game_form_arena_c::select_special_attack(std::int32_t n) {
    game_location_arena_c& arena = required_arena(__LINE__);
    location_arena_data_c* data = arena.battle_data();
    // A busy arena refuses the change, and neither the selection nor the replay file is touched.
    if (arena.is_busy() || data == nullptr) return false;
    arena_screen_state_s& state = arena_screen_state();
    if (!data->select_attack(n, 1, state.target_mode)) return false;
    // Written only after the battle has accepted the attack, so a refused choice does not get into
    // the recording.
    write_replay_line("sattack", std::to_string(n).c_str());
    previous_special_attack_ = special_attack_index_;
    special_attack_index_ = n;
    state.flags &= ~ARENA_SCREEN_SPELL_MODE;
    drop_spirit_action();
    // hover runs once per frame; setting the number to that of the frame before makes it run again
    // now, so the target under the pointer fits the new attack without waiting for a movement.
    pointer_frame = (g_core != nullptr ? g_core->frame_counter : 0u) - 1u;
    hover();
    refresh_action_buttons();
    client_arena_actor_c* cur = data->get_current_actor(true);
    aa_attack_c* attack = cur != nullptr && cur->logic_params != nullptr ? cur->logic_params->current_attack_record() : nullptr;
    // An instant attack, or one with target mode 0, needs no cell, so it is committed here without
    // waiting for a click.
    if (aa_attack_c::chain_is_instant(attack) || state.target_mode == 0) commit_target(attack_selection_s(nullptr, -1));
    return true;
}

void game_form_arena_c::close_attack_hint() {
    if (UI_Game_c* ui = game_ui()) ui->close_form("attack_hint");
    empty_target(hint_target_);
}

// ---- pointer and targeting --------------------------------------------------------------------

bool game_form_arena_c::player_may_act(bool need_human) const {
    game_location_arena_c* arena = current_arena();
    if (arena == nullptr || arena->is_busy()) return false;
    const arena_screen_state_s& state = arena_screen_state();
    // Before the battle starts no unit is acting yet, so the special spell alone is enough to let
    // the player act.
    if (state.special_spell) return true;
    location_arena_data_c* data = arena->battle_data();
    client_arena_actor_c* cur = data != nullptr ? data->get_current_actor(true) : nullptr;
    auto* piece = dynamic_cast<client_chesspiece_c*>(cur);
    if (piece == nullptr || piece->current_side() != 1) return false;
    // The right button asks without need_human, so information and cancelling also work while side
    // 1 is not led by a human; targeting and the left button ask with it.
    if (!need_human) return true;
    arena_belligerent_c* side = data->get_belligerent(1);
    return side != nullptr && side->is_human_controlled();
}

void game_form_arena_c::end_reach_preview() {
    // Forgetting the cell lets the preview be built again when the pointer is still on the same
    // unit.
    preview_cell_ = nullptr;
    release_preview(current_arena());
}

void game_form_arena_c::stop_preview_effects() {
    arena_port_c& port = arena_port();
    // Entries without an effect are kept as null pointers and passed over here.
    for (auto it = preview_fx_.rbegin(); it != preview_fx_.rend(); ++it)
        if (*it != nullptr) port.stop_scene_fx(*it);
    preview_fx_.clear();
}

void game_form_arena_c::release_preview(game_location_arena_c* arena) {
    // Must be read before the effects are stopped, which empties the list. Without a preview the
    // saved marks are those of an earlier one and must not be put back.
    const bool had = !preview_fx_.empty();
    stop_preview_effects();
    if (!had || arena == nullptr) return;
    const auto& cells = arena->board->cells;
    // The board may have another number of cells than when the marks were saved, so only the
    // common part is restored.
    const std::size_t n = std::min(cells.size(), arena->saved_highlights.size());
    for (std::size_t i = 0; i < n; ++i) cells[i]->set_highlight(arena->saved_highlights[i].first.c_str(), 0);
}

void game_form_arena_c::reach_preview(game_location_arena_c& arena, chesscell_c* cell) {
    const UI_Game_c* ui = game_ui();
    // The preview shows while Shift or Control is held, or while the compact unit popup is open.
    const bool wanted = key_down(platform::VK_SHIFT) || key_down(platform::VK_CONTROL) ||
                        (ui != nullptr && ui->is_form_open("info_chesspiece"));
    if (!wanted) {
        end_reach_preview();
        return;
    }
    // With the pointer resting on one cell the work is done once, not on every frame.
    if (cell == preview_cell_) return;
    // The marks stay parked while the preview moves to another unit.
    const bool had = !preview_fx_.empty();
    stop_preview_effects();
    preview_cell_ = cell;
    const std::uint32_t kind = atom_kind_on(cell);
    auto* unit = kind == CELL_ATOM_CHESSPIECE || kind == CELL_ATOM_PAWN
                     ? dynamic_cast<client_arena_actor_c*>(cell->atom->client())
                     : nullptr;
    arena_actor_logic_params_s* params = unit != nullptr ? unit->logic_params : nullptr;
    // A unit without attacks, or one that must skip its move, gets no preview.
    if (params != nullptr && !params->attacks.empty() && params->params[PARAM_SKIPMOVE].effective() == 0) {
        // The first base attack with nothing chained after it shows the reach; if there is none,
        // the last attack in the list is used.
        aa_attack_c* attack = params->attacks.back().get();
        for (const auto& a : params->attacks)
            if (a && a->has_flag(ATTACK_BASE_ATTACK) && a->next() == nullptr) {
                attack = a.get();
                break;
            }
        // The acting unit's cells and mode are left as they were.
        const auto& cells = arena.board->cells;
        // Computing the reach of another unit overwrites the path data in the cells themselves, so
        // the fields are copied first and put back below.
        const std::size_t count = cells.size();
        preview_scratch_.resize(count);
        cell_scratch_s* saved = preview_scratch_.data();
        const std::unique_ptr<chesscell_c>* board_cells = cells.data();
        for (std::size_t i = 0; i < count; ++i) {
            const chesscell_c& c = *board_cells[i];
            saved[i] = {c.path_distance, c.came_from, c.cell_attack, c.approach_bits, c.marks};
        }
        arena_screen_state_s& state = arena_screen_state();
        // The computation may also change the spread and the direction bit of the acting unit's
        // attack; both are kept and restored in the same way.
        const std::int32_t spread = state.target_spread;
        const std::uint32_t direction = state.flags & ARENA_SCREEN_DIRECTION_CHOICE;
        // The lists keep their room from one preview to the next.
        chessboard_cell_array_c& reach = preview_reach_;
        chessboard_cell_array_c& last = preview_last_;
        reach.clear();
        last.clear();
        aa_attack_c::calc_avcells(attack, &arena, unit->get_belligerent(), reach, &last, false);
        // The path marks are listed again only when a cell's marks changed.
        // (The count is read again: a computation may add or drop cells.)
        const std::size_t restored = std::min(cells.size(), count);
        board_cells = cells.data();
        std::uint32_t marks_changed = 0;
        for (std::size_t i = 0; i < restored; ++i) {
            chesscell_c& c = *board_cells[i];
            const cell_scratch_s& was = saved[i];
            c.path_distance = was.path_distance;
            c.came_from = was.came_from;
            c.cell_attack = was.cell_attack;
            c.approach_bits = was.approach_bits;
            // Gathers the bits that differ in any cell: marks 5 before and 4 after add bit 1. If
            // the sum stays 0, the lists of path marks are still right and the costly rebuilding
            // is left out.
            marks_changed |= c.marks ^ was.marks;
            c.marks = was.marks;
        }
        if (marks_changed != 0) arena.board->relist_path_marks();
        state.target_spread = spread;
        state.flags = (state.flags & ~ARENA_SCREEN_DIRECTION_CHOICE) | direction;
        cell_fx_entry_c available("available"), altenemy("altenemy"), avlast("avlast");
        preview_fx_.reserve(reach.size() + last.size());
        // A null pointer is stored when the entry names no effect, so the list still counts as a
        // shown preview in the tests for an empty one.
        for (chesscell_c* c : reach) preview_fx_.push_back(available.spawn(*c));
        for (chesscell_c* c : last) {
            // A box among the last cells gets no effect; other occupied cells are told apart from
            // empty ones.
            if (atom_kind_on(c) == CELL_ATOM_BOX) continue;
            preview_fx_.push_back(c->atom != nullptr ? altenemy.spawn(*c) : avlast.spawn(*c));
        }
    }
    // had and has together decide what happens to the marks: they are parked when a preview
    // appears, put back when it ends on a cell without one, and stay parked when it moves from one
    // unit to another.
    const bool has = !preview_fx_.empty();
    if (!had && has) {
        // The acting unit's marks are parked while the preview shows.
        arena.saved_highlights.clear();
        for (const auto& c : arena.board->cells) {
            // Both layers are copied before they are cleared, because clearing removes the names
            // being saved.
            arena.saved_highlights.emplace_back(c->highlight_name[0], c->highlight_name[1]);
            c->set_highlight(nullptr, 0);
            c->set_highlight(nullptr, 1);
        }
    } else if (had && !has) {
        const std::size_t n = std::min(arena.board->cells.size(), arena.saved_highlights.size());
        for (std::size_t i = 0; i < n; ++i)
            arena.board->cells[i]->set_highlight(arena.saved_highlights[i].first.c_str(), 0);
    }
}

bool game_form_arena_c::hover() {
    const std::uint32_t frame_no = g_core != nullptr ? g_core->frame_counter : 0u;
    // Several callers ask within a frame and only the first one does the work. Those that need a
    // fresh target, such as left_press, set pointer_frame back first.
    if (pointer_frame == frame_no) return false;
    pointer_frame = frame_no;
    if ((flags_ & kLogResizeDrag) != 0) {
        // The button's state is asked directly, so the drag also ends when the release never
        // reached the form.
        if (key_down(platform::VK_LBUTTON)) {
            // The panel's top edge follows the pointer: up makes it taller.
            const gui_point_s point = pointer_in_virtual_units();
            // A view 100 high grabbed at y 400 becomes 120 high when the pointer is at y 380.
            if (find_control("arena_hits_view") != nullptr)
                set_log_height(drag_start_height_ + drag_start_[1] - point.y);
            return true;
        }
        flags_ &= ~kLogResizeDrag;
    }
    // A control under the pointer takes the hover, and the board behind it gets no new target.
    if (game_form_generic_c::hover()) return true;
    run_targeting();
    return false;
}

void game_form_arena_c::run_targeting() {
    const arena_screen_state_s& state = arena_screen_state();
    // A negative target mode means there is nothing to aim at, and during autofight or after the
    // end the player has no target to choose.
    if ((state.flags & (ARENA_SCREEN_AUTOFIGHT | ARENA_SCREEN_END_SHOWN)) != 0 || state.target_mode < 0) return;
    if (!player_may_act(true)) return;
    game_location_arena_c& arena = required_arena(__LINE__);
    location_arena_data_c* data = arena.battle_data();
    if (!state.special_spell) {
        client_arena_actor_c* cur = data->get_current_actor(true);
        if (cur != nullptr && cur->atom != nullptr) cur->atom->set_highlight(1);
    }
    chesscell_c* under = nullptr;
    if (arena.board != nullptr) {
        const game_vec4_s p = ray_point_at_height(arena.board->height);
        // A point that is not finite gives no cell. The cell found is kept in move_pick_ only for
        // the length of the pick_target call below.
        if (std::isfinite(p.x) && std::isfinite(p.z)) {
            under = arena.board->get_cell_at(p.x, p.z, nullptr);
            move_pick_ = {true, arena.board.get(), p.x, p.z, under};
        }
    }
    reach_preview(arena, under);
    // Copied before pick_target overwrites it, since mark_target needs the old cells to take their
    // marks away.
    const attack_selection_s old_target = pointed_;
    const bool scripted = pick_target(pointed_, arena, state.target_mode, state.target_spread,
                                      (state.flags & ARENA_SCREEN_DIRECTION_CHOICE) != 0, true);
    move_pick_.valid = false;
    // Set before the target may be emptied below, so left_press and update_cursor still know which
    // cell the pointer is on when there is nothing to attack.
    pointed_cell_ = pointed_.count > 0 ? pointed_.cells[0] : under;
    aa_attack_c* attack = get_action_attack();
    if (pointed_.count != 0) {
        if (attack == nullptr) {
            empty_target(pointed_);
        } else if (data->available_cells.empty() && data->avlast_cells.empty()) {
            if (pointed_.count == 1) empty_target(pointed_);
        } else if (!list_has(data->available_cells, pointed_.cells[0]) &&
                   !list_has(data->avlast_cells, pointed_.cells[0])) {
            empty_target(pointed_);
        } else {
            // Occupied cells outside the reach become null in place instead of being removed:
            // cells A, B, C with a unit out of reach on B become A, null, C, and the count stays
            // 3. Code reading the cells has to expect nulls.
            for (std::int32_t i = 0; i < std::min(pointed_.count, attack_selection_s::kMaxCells); ++i) {
                chesscell_c* c = pointed_.cells[i];
                if (c != nullptr && c->atom != nullptr && !list_has(data->available_cells, c) &&
                    !list_has(data->avlast_cells, c))
                    pointed_.cells[i] = nullptr;
            }
            aa_attack_c::chain_applicable(attack, &arena, 0, pointed_);
            // With Shift or Control held a unit is looked at, not attacked. The empty target makes
            // left_press open the unit's window instead of committing an action.
            const bool modifier = key_down(platform::VK_SHIFT) || key_down(platform::VK_CONTROL);
            if (modifier && atom_kind_on(pointed_.cells[0]) == CELL_ATOM_CHESSPIECE) empty_target(pointed_);
        }
    }
    if (attack != nullptr) arena_chain_preview(attack, &arena, pointed_);
    if (!scripted) mark_target(old_target);
    update_attack_hint(arena);
}

void game_form_arena_c::mark_target(const attack_selection_s& old_target) {
    game_location_arena_c* arena = current_arena();
    location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
    if (data == nullptr) return;
    aa_attack_c* attack = get_action_attack();
    // Starts as the old target and loses the cells that are still pointed at: from old 5, 6 to new
    // 6, 7 only 5 is left, and the loop below takes its marks away.
    attack_selection_s rest = old_target;
    bool changed = false;
    const std::int32_t n = std::min(pointed_.count, attack_selection_s::kMaxCells);
    for (std::int32_t i = 0; i < n; ++i) {
        chesscell_c* c = pointed_.cells[i];
        if (c == nullptr) continue;
        for (std::int32_t j = 0; j < std::min(rest.count, attack_selection_s::kMaxCells); ++j)
            if (rest.cells[j] == c) rest.cells[j] = nullptr;
        atom_c* hit = attack != nullptr ? aa_attack_c::get_cell_target(attack, arena, c, false) : nullptr;
        const char16_t* mark = nullptr;
        if (hit == nullptr && c->atom == nullptr) {
            // A move-attack's preview draws its own marks on empty cells.
            if ((arena->flags & ARENA_PREVIEW_SHOWN) == 0) mark = u"destination";
        } else if (hit != nullptr && hit->kind() == CELL_ATOM_CHESSPIECE) {
            hit->set_highlight(2);
            mark = u"avenemy";
        } else if (hit != nullptr && hit->kind() == CELL_ATOM_BOX) {
            mark = u"destination";
        } else if (hit != nullptr && hit->kind() == CELL_ATOM_PAWN) {
            // The board's multi-cell unit is struck; other pawns are walked to.
            const bool boss = data->boss != nullptr && hit->client() == data->boss;
            mark = boss ? u"avenemy" : u"destination";
        }
        // A mark that is already there does not count as a change, so a resting pointer leaves the
        // sweep at the end undone.
        if (mark != nullptr && c->set_highlight(mark, 1)) changed = true;
    }
    for (std::int32_t j = 0; j < std::min(rest.count, attack_selection_s::kMaxCells); ++j) {
        chesscell_c* c = rest.cells[j];
        if (c == nullptr) continue;
        if (c->set_highlight(nullptr, 1)) changed = true;
        if (c->atom != nullptr) c->atom->clear_highlight(2);
    }
    if (!changed) return;
    // Takes layer 1 marks and unit highlights off the reachable cells that are not in the new
    // target, whatever put them there.
    for (const chessboard_cell_array_c* list : {&data->available_cells, &data->avlast_cells})
        for (chesscell_c* c : *list) {
            // Most cells carry no mark and no unit: clearing them would
            // change nothing.
            atom_c* standing = c->atom;
            const bool lit = standing != nullptr && standing->kind() == CELL_ATOM_CHESSPIECE;
            if (!lit && c->highlight_fx[1] == nullptr && c->screen_text[0].empty()) continue;
            if (target_has(pointed_, c)) continue;
            c->set_highlight(nullptr, 1);
            if (lit) standing->clear_highlight(2);
        }
}

bool game_form_arena_c::input(bool down, std::int32_t key, std::int32_t parameter) {
    // The release of the right button closes the popup first and goes no further, so it does not
    // also cancel the current action.
    if (key == kMouseRight && !down && (flags_ & kInfoPopupShown) != 0 && info_popup_ != -1) {
        if (gui_frame_c* f = frame()) f->delete_message_boxes();
        info_popup_ = -1;
        return true;
    }
    if (key != kMouseLeft && key != kMouseRight) return key_input(down, key, parameter);
    if ((arena_screen_state().flags & ARENA_SCREEN_END_SHOWN) != 0) return false;
    if (key == kMouseLeft || key == kMouseRight) {
        // The controls of the frame come before the board, so a click on a button does not choose
        // the cell behind it.
        if (route_to_frame(down, key)) return true;
        if (key == kMouseLeft && down) return left_press();
        if (key == kMouseRight && down) return right_press();
        if (key == kMouseRight) return right_release();
    }
    return false;
}

bool game_form_arena_c::left_press() {
    if (!player_may_act(true)) return false;
    // The old target is dropped so that the click depends on the hover run right below. If a
    // control takes that hover, both stay empty and nothing is committed.
    pointed_cell_ = nullptr;
    empty_target(pointed_);
    pointer_frame = (g_core != nullptr ? g_core->frame_counter : 0u) - 1u;  // run the targeting at once
    hover();
    const arena_screen_state_s& state = arena_screen_state();
    // Something stands on the cell but is no target. A unit opens its window; any other atom just
    // uses up the click.
    if (pointed_cell_ != nullptr && pointed_.count == 0 && pointed_cell_->atom != nullptr) {
        if (pointed_cell_->atom->kind() == CELL_ATOM_CHESSPIECE)
            if (UI_Game_c* ui = game_ui()) {
                // The unit's own window: its piece's block, the spells on it.
                auto* piece = dynamic_cast<client_arena_actor_c*>(pointed_cell_->atom->client());
                if (piece != nullptr) {
                    register_unit_info(piece);
                    ui->open_form(new cpinfo_processing_c(piece, nullptr), 0, "dlg_chesspiece", nullptr, 0, 0);
                }
            }
        return true;
    }
    // Before the battle starts the target is committed as picked, without regard to what stands on
    // the cell.
    if (state.special_spell && pointed_.count != 0) {
        commit_target(pointed_);
        return true;
    }
    if (pointed_.count == 0) return true;
    if (pointed_.count == 1 && pointed_.cells[0] != nullptr && pointed_.cells[0]->atom != nullptr) {
        const std::uint32_t kind = pointed_.cells[0]->atom->kind();
        attack_selection_s target = pointed_;
        // A box is reached without regard to the side it is approached from, so the direction is
        // cleared in a copy and pointed_ keeps its own.
        if (kind == CELL_ATOM_BOX) target.direction = -1;
        if (kind == CELL_ATOM_CHESSPIECE || kind == CELL_ATOM_PAWN || kind == CELL_ATOM_BOX) commit_target(target);
        close_attack_hint();
        return true;
    }
    // What is left here is empty ground or a target of several slots.
    commit_target(pointed_);
    // A click marker on the empty ground clicked, unless battle displays
    // are hidden.
    chesscell_c* first = pointed_.cells[0];
    const UI_Game_c* ui = game_ui();
    if (first != nullptr && first->atom == nullptr && (ui == nullptr || (ui->flags() & game_ui_port_c::kNoHighlights) == 0))
        if (game_location_arena_c* arena = current_arena()) {
            const float facing[3] = {0.0f, 0.0f, 1.0f};
            arena->spawn_pointer("arena", first->centre, facing);
        }
    return true;
}

bool game_form_arena_c::right_press() {
    if (!player_may_act(false)) return false;
    const arena_screen_state_s& state = arena_screen_state();
    game_location_arena_c& arena = required_arena(__LINE__);
    // Picks into a selection of its own, so a right press does not disturb the target that
    // hovering has marked.
    attack_selection_s picked;
    pick_target(picked, arena, state.target_mode, state.target_spread,
                (state.flags & ARENA_SCREEN_DIRECTION_CHOICE) != 0, false);
    chesscell_c* first = picked.count > 0 ? picked.cells[0] : nullptr;
    atom_c* standing = first != nullptr ? first->get_atom() : nullptr;
    if (standing != nullptr && standing->kind() == CELL_ATOM_CHESSPIECE) {
        // The unit's information: the full dialog in info mode, else the
        // compact popup.
        auto* piece = dynamic_cast<client_arena_actor_c*>(standing->client());
        UI_Game_c* ui = game_ui();
        if (piece != nullptr && ui != nullptr) {
            const char* form = ui->battle_info_mode ? "dlg_chesspiece" : "info_chesspiece";
            register_unit_info(piece);
            ui->open_form(new cpinfo_processing_c(piece, nullptr), 0, form, nullptr, 0, 0);
            // The compact popup counts as a wish for the reach preview, so the hover below is made
            // to run again and show it in this frame.
            if (!ui->battle_info_mode) pointer_frame = (g_core != nullptr ? g_core->frame_counter : 0u) - 1u;
        }
        hover();
        close_attack_hint();
        return true;
    }
    if (standing != nullptr) {
        // Another atom shows its information text in a popup.
        const atom_infobox_s* infobox = standing->get_infobox();
        if (infobox != nullptr && infobox->hint.length() != 0) {
            hint_descriptor_s descriptor;
            descriptor.load(game_config().config_table().get_block(u"mbox"), u"mbox");
            descriptor.text.assign(infobox->hint.c_str(), infobox->hint.length());
            info_popup_ = show_info_popup(std::move(descriptor), -1);
            flags_ |= kInfoPopupShown;
        }
        return true;
    }
    // Only a press on a cell with nothing on it can lead to a cancel; right_release checks the bit
    // and the distance from the place stored here.
    flags_ |= kRightPressOnEmpty;
    platform::POINT p{};
    platform::GetCursorPos(&p);
    right_press_pos_[0] = p.x;
    right_press_pos_[1] = p.y;
    return true;
}

// Builds the popup while the form goes by another name, when one is given, and answers -1 without
// a frame. An empty name leaves the form's own in place.
std::int32_t game_form_arena_c::show_info_popup(hint_descriptor_s descriptor, std::int32_t previous,
                                                const std::string& name) {
    // The stand-in name goes back however the build ends (no frame, or a
    // throw out of the popup's construction).
    class name_swap_c {
    public:
        name_swap_c(std::string& slot, const std::string& stand_in)
            : slot_(slot), other_(stand_in), active_(!stand_in.empty()) {
            if (active_) slot_.swap(other_);
        }
        ~name_swap_c() {
            if (active_) slot_.swap(other_);
        }
        // A copy would swap the name a second time on its destruction and leave the wrong one in
        // place.
        name_swap_c(const name_swap_c&) = delete;
        name_swap_c& operator=(const name_swap_c&) = delete;

    private:
        std::string& slot_;
        std::string other_;
        bool active_;
    } swap_guard(description_name_, name);
    gui_frame_c* f = frame();
    if (f == nullptr) return -1;
    // The name is swapped back only after this call has finished, since the guard is destroyed
    // after the answer has been worked out.
    return f->show_message_box(previous, std::move(descriptor), true);
}

bool game_form_arena_c::right_release() {
    if (!player_may_act(false)) return false;
    if ((flags_ & kRightPressOnEmpty) == 0) return true;
    flags_ &= ~kRightPressOnEmpty;
    platform::POINT p{};
    platform::GetCursorPos(&p);
    const std::int64_t dx = p.x - right_press_pos_[0];
    const std::int64_t dy = p.y - right_press_pos_[1];
    // Tells a click from a drag by the squared distance: a shift of 2 and 1 gives 5 and is a
    // click, 2 and 2 gives 8 and is not. An action already pending cannot be cancelled either.
    if (dx * dx + dy * dy >= 8 || (arena_screen_state().flags & ARENA_SCREEN_ACTION_PENDING) != 0) return true;
    cancel_special_action();
    // If there was no mode to leave, the cancel goes to the attack itself and the choice returns
    // to attack 0. The log line still held back is then dropped.
    if (!send_logic_event(0, false)) select_special_attack(0);
    log_text.clear();
    return true;
}

std::int32_t game_form_arena_c::update_cursor(std::int32_t round) {
    (void)round;
    const arena_screen_state_s& state = arena_screen_state();
    const char* name = nullptr;
    // name may point into this string, so it has to live until the cursor is set at the end.
    std::string chosen;
    game_location_arena_c* arena = current_arena();
    location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
    client_arena_actor_c* cur = data != nullptr ? data->get_current_actor(true) : nullptr;
    auto* piece = dynamic_cast<client_chesspiece_c*>(cur);
    const gui_frameobject_c* log_top = find_control("log_top");
    // The first row that fits wins: the end of the battle, resizing the log, the interface, then a
    // busy arena or another side's turn. Only when none fits does the board choose the cursor.
    if ((state.flags & ARENA_SCREEN_FINISHED) != 0) {
        name = "nothing";
    } else if ((flags_ & kLogResizeDrag) != 0 || (log_top != nullptr && const_cast<gui_frameobject_c*>(log_top)->is_mouse_over())) {
        name = "vresize";
    } else if ((placement_flags & kPointerOver) != 0) {
        name = "uiarrow";
    } else if (arena == nullptr || arena->is_busy() ||
               (state.flags & (ARENA_SCREEN_AUTOFIGHT | ARENA_SCREEN_END_SHOWN)) != 0) {
        name = "busy";
    } else if (!state.special_spell && (piece == nullptr || piece->current_side() != 1)) {
        name = "busy";
    }
    if (name == nullptr) {
        // Past the rows that take the board away the hover follows the
        // pointer.
        follow_pointed_unit();
    }
    if (name != nullptr) {
        // chosen by the rows above
    } else if (pointed_.count == 0) {
        aa_attack_c* attack = get_action_attack();
        const std::uint32_t kind = atom_kind_on(pointed_cell_);
        // With no target a pawn blocks the way, any other atom can be looked at, and on an empty
        // cell the kind of the current attack decides.
        if (kind == CELL_ATOM_PAWN)
            name = "nopath";
        else if (kind != 0)
            name = "info";
        else if (attack != nullptr && attack->owner == nullptr && attack != state.special_spell.get())
            name = "spell";
        else if (attack != nullptr && std::strcmp(attack->type_name, "spirit") == 0)
            name = "spirit";
        else
            name = "nopath";
    } else {
        aa_attack_c* attack = get_action_attack();
        if (attack == nullptr) {
            name = "nopath";
        } else if (aa_attack_c::chain_cursor(attack, chosen, arena, pointed_)) {
            name = chosen.c_str();  // an empty name keeps the cursor set before
        } else {
            name = "busy";
        }
    }
    // Each branch above sets name, and a new one must do so too, because a string cannot be
    // assigned from a null pointer.
    cursor_choice = name;
    if (g_core != nullptr && !cursor_choice.empty()) g_core->set_cursor(cursor_choice.c_str(), false);
    return 2;
}

// Answers null without a session, without a location, or in a location not flagged as an arena;
// code that can do without a battle uses this one.
game_location_arena_c* arena_screen_location() {
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    game_location_c* location = session != nullptr ? session->current_location() : nullptr;
    if (location == nullptr || (location->flags & LOCATION_ARENA) == 0) return nullptr;
    return dynamic_cast<game_location_arena_c*>(location);
}

// The caller passes its own line so that the message points to the place that needed the arena.
// The answer below relies on FatalError not returning.
game_location_arena_c& arena_screen_required_location(int line) {
    game_location_arena_c* arena = arena_screen_location();
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", "ui_game_form_arena", line);
    return *arena;
}

// The battle screen ("arena"): the form through which the player fights a
// battle. It turns clicks, buttons and a replay file into the pending action
// of the human side, shows the action buttons as the battle state allows,
// marks the target under the pointer and picks the cursor, sends the
// battle's logic events and keeps the battle log's lines. Everything the
// rules read or change lives in the rule-side record (arena_screen_state);
// the form keeps display state only, and the battle reaches it through the
// arena port while it is the current screen.
#pragma once

#include "game/arena/arena_screen_state.h"
#include "game/arena/chessboard.h"
#include "game/core/game_ui_port.h"
#include "game/ui/forms/form_generic.h"
#include "engine/gui/gui_frame.h"
#include "engine/servlib/memory/hook.h"

#include "engine/qvt/kernel/files/path.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class aa_attack_c;
class atom_box_c;
class client_chesspiece_c;
class atom_c;
class chesscell_c;
class client_arena_actor_c;
class gui_filler_c;
class gui_multitext_c;
class client_c;
namespace servlib {
class servlang_base_c;
}
class gui_slider_vertical_c;
class game_location_arena_c;
class chessboard_cell_array_c;
class chessboard_c;
class gui_frameobject_c;
class logic_unit_c;
class actor_c;
class LuaStateMachine_c;
class location_arena_data_c;

// One line of a replay file split: the command before the first ":" and
// the arguments after it (trailing LF, then trailing CR removed); no
// colon: not a command.
struct replay_line_s {
    bool has_colon = false;
    std::string command;
    std::string arguments;
};
replay_line_s split_replay_line(std::string_view line);
// The leading decimal number of a text (optional "-"; 0 when none).
std::int32_t replay_leading_number(std::string_view text);
// "smr" arguments: the direction, then up to kMaxCells cell ids (negative:
// an empty slot). The ids past the record's slots are counted in dropped.
struct replay_target_s {
    std::int32_t direction = 0;
    std::vector<std::int32_t> ids;
    std::int32_t dropped = 0;
};
replay_target_s parse_replay_target(std::string_view arguments);
// The "smr" argument text of a target: the direction, then "," and each
// used slot's cell id (-1 for an empty slot).
std::string format_replay_target(const attack_selection_s& target);

// A flying text of a damage tally record: its text, floating-object kind
// and "ffo_config" sub-block. The first kind bit of 32 (killed count), 16
// (half), 2 (critical), 4 (miss) decides; labels are looked up without a
// warning (a missing miss label shows the amount).
struct flying_text_s {
    std::u16string text;
    std::int32_t kind = 0;
    std::string block;
};

class game_form_arena_c final : public game_form_generic_c, public arena_form_port_c {
public:
    class fr_c;

    // Display flag bits of the form (its own word; the rule bits are the
    // record's).
    static constexpr std::uint32_t kScrollUpHeld = 0x80;
    static constexpr std::uint32_t kScrollDownHeld = 0x100;
    static constexpr std::uint32_t kScrollStepDue = 0x2000;
    static constexpr std::uint32_t kRightPressOnEmpty = 0x400000;
    static constexpr std::uint32_t kInfoPopupShown = 0x800000;
    static constexpr std::uint32_t kStatusChanged = 0x1000000;
    static constexpr std::uint32_t kLogResizeDrag = 0x20000000;
    // Longest replay line read (the rest of a longer line is skipped).
    static constexpr std::size_t kReplayLineMax = 999;
    // Mouse codes of the input operation.
    static constexpr std::int32_t kMouseLeft = 1;
    static constexpr std::int32_t kMouseRight = 2;

    game_form_arena_c(form_custom_processing_c* processor, const char* name, const char* kind,
                      const std::string& param, const servlib::block_par_c* description);
    ~game_form_arena_c() override;
    // The battle screen from its construction to its destruction (null: none).
    static game_form_arena_c* current();

    // ---- game_form_c ---------------------------------------------------------------------
    void activate(std::int32_t mode) override;
    // Per frame: the status text, the temporary info's fade, the log's
    // scroll buttons and a held scroll step every 0.1 s.
    void tick() override;
    // The cursor for the pointer state (the first row that holds).
    std::int32_t update_cursor(std::int32_t round) override;
    void create_frame(const char* layout) override;
    // Logs a missing control ("gui_frameobject not found: %s").
    void enable_control(const char* control, bool enable) override;
    bool save_state(servlib::storage_folder_c& folder) override;
    bool input(bool down, std::int32_t key, std::int32_t parameter) override;
    // The pointer move: the log splitter drag, the controls' hover, then
    // the target under the pointer (once per frame).
    bool hover() override;
    bool frame_event(control_events_e event, const char* control) override;

    // ---- arena_form_port_c ---------------------------------------------------------------
    void set_info_hint(const char16_t* text) override;
    float spirit_rest(const char* spirit) override;
    servlib::storage_folder_c* spirit_rest_folder() override;
    void book_refresh_request() override;
    gui_frame_c* frame() override { return game_form_generic_c::frame; }
    void on_round_start_ui() override;
    void refresh_actions() override { refresh_action_buttons(); }
    void clear_action_mode() override;
    void transformed_unit_spent() override;
    void set_mark_flag(bool on) override;
    void log_line(const char16_t* text) override { add_log_text(text != nullptr ? text : u""); }
    // The executed action's line waits in log_text; the one before it is
    // shown now.
    void log_action(std::int32_t kind, const void* params, client_c* unit, void* attack) override;
    // Defence and wait lines are shown at once.
    void log_defense(client_c* unit, std::int32_t bonus) override;
    void log_wait(client_c* unit) override { log_defense(unit, -1); }
    // code non-zero: spend (the hero's spell is paid when the mode is left).
    bool send_logic_event(std::int32_t code, bool flag) override;
    // The computer player's hero actions (form_arena_commander.cpp): the
    // spell list, the spirits' and the pet's menus as made for the casket
    // and the pet form, and the caster's "enemy_cast" effect.
    void rebuild_spell_list() override { rebuild_hud_attacks(); }
    bool spirit_menu_abilities(const char* spirit, bool use_ui_definitions, std::vector<arena_menu_ability_s>& out,
                               std::unique_ptr<atom_c>* atom) override;
    bool pet_menu_abilities(std::vector<arena_menu_ability_s>& out) override;
    void show_cast_effect(const char* control) override;
    // The book's entry is cast as cast_spell casts it.
    bool use_book_entry(std::int32_t entry, std::int32_t level) override { return cast_spell(entry, level); }
    // The pet mode with the battle pet's attack of that key (its parameters
    // copied from the pet's menu entry when asked): the target cells are
    // marked, or an attack needing none is committed at once. Nothing on a
    // busy arena or without the pet or the attack.
    void use_pet_ability(const char* key, bool copy) override { start_pet_ability(key, copy); }
    // The pet's action with the attack named by the key (copy: with the
    // pet menu entry's parameters): false on a busy arena, without such a
    // pet attack, or when the attack reaches no cell.
    bool start_pet_ability(const char* key, bool copy);
    std::int32_t take_pending_action(attack_selection_s& out) override;
    // A battle script shows or hides "button_visa", and shows its short text.
    void set_visa_button_visible(bool visible) override;
    void show_temp_info(const char16_t* text, float seconds) override {
        show_temp_info(std::u16string(text != nullptr ? text : u""), seconds);
    }
    // The acting unit's panel: the reset (clear_ability_buttons), then, for
    // a unit of the player's side while the player plays, the unit's own
    // icons and special buttons (its parameter block's update_form).
    void refresh_unit_panel() override;

    // ---- the unit panel's controls (the screen's frame; a control is a
    // gui_frameobject_c) ------------------------------------------------------------------------
    void* frame_find_object(const char* name) override;
    void frame_object_position(void* control, float& x, float& y) override;
    // A registered interface image's size, else the image file's own.
    bool find_texture(const char* texture, float& width, float& height) override;
    std::uint32_t object_state(void* control) override;
    void set_object_state(void* control, std::uint32_t state) override;
    void enable_object(void* control, bool enable) override;
    // A picture takes the texture; a button takes it for its four looks.
    void set_texture_by_name(void* control, const char* texture) override;
    void* add_picture(const char* name, const char* texture, float x, float y, float width, float height,
                      std::uint32_t state) override;
    void* create_picture(const char* texture, float width, float height) override;
    void* create_effect_mask(const char* texture, float width, float height, std::int32_t period,
                             std::int32_t progress) override;
    void* create_text_picture(const char16_t* text, float width, float height) override;
    // Option 1: the control stays the caller's (it is only unlinked when
    // the holder lets its attached objects go).
    void attach_object(void* holder, void* control, float x, float y, std::int32_t option) override;
    void* next_attached(void* control) override;
    void show_object(void* control) override;
    void set_listener(void* control, std::unique_ptr<gui_listener_c> listener) override;
    void set_button_pictures(void* button, const char* normal, const char* hover, const char* pressed,
                             const char* disabled) override;
    bool button_pressed(void* button) override;
    void press_visual(void* button) override;
    void release_visual(void* button) override;
    void set_special_slot(std::int32_t index, aa_attack_c* attack) override;
    void* slot_overlay(std::int32_t index) override;
    bool select_attack(std::int32_t index) override { return select_special_attack(index); }
    // The special attacks on the three buttons (filled by the panel), and
    // the overlay of each button ("ui_ability_alpha.ogm" over "b_spec_e_"
    // k; null when it does not load), the screen's own.
    aa_attack_c* ability_state[3] = {nullptr, nullptr, nullptr};
    std::unique_ptr<gui_frameobject_c> ability_overlays[3];

    // ---- the pending action and the logic events ------------------------------------------
    aa_attack_c* get_action_attack() const;
    void cancel_special_action();
    // Makes the target the pending action unless one is committed; a
    // non-empty target is recorded as the replay line "smr".
    void commit_target(const attack_selection_s& target);

    // ---- controls and commands ------------------------------------------------------------
    void toggle_autofight();
    void escape();
    void wait();
    void end_move();
    void set_fight_started(bool started);
    void lock_action_buttons();
    void refresh_action_buttons();
    void clear_ability_buttons();
    // A unit's step begins: an ending autofight ends now.
    void begin_step_ui() override;
    // The acting unit's attack n becomes current when the battle takes it
    // (never while the arena is busy): recorded as "sattack", the spell
    // mode, the spirit action and the pet mode end, the pointer's target and
    // the buttons follow, and an attack without target cells is committed
    // at once. False when refused.
    bool select_special_attack(std::int32_t n);
    // An empty text removes the floating status text; a text other than the
    // one shown (or with none shown) is shown at the next tick. The current
    // attack is recorded with it.
    void set_status_text(const std::u16string& text);
    // The tick's floating texts: the changed status text shown (made as
    // "arena_info_text" on first use), the temporary info faded and, when
    // its time is up, removed.
    void update_info_text();
    // The floating status text and temporary info text (empty hooks: none).
    servlib::hook_s info_ffo;
    servlib::hook_s temp_info_ffo;
    const std::u16string& status_text() const { return status_text_; }
    // The HUD's gauges ("mana_pos", "rage_pos", with their watchers on the
    // hero's counters) and hidden bonus texts; the rest of the HUD is a
    // later step's.
    void build_hud();
    // Shows or hides the enemy hero's mana group (its numbers refreshed).
    void show_enemy_mana(bool show);
    // The hero's castable spells (book order, at their levels) and scrolls
    // (as -1 - n, level 0; scrolls of spell kind 5 left out) as the list the
    // spell mode casts from; the list is no longer stale.
    void rebuild_hud_attacks();
    // Pays a spell entry: a scroll uses one charge (true when one was used);
    // a spell takes its mana cost at the level from its owner (none with
    // "no_spend_mana" 1; at most the mana there; a negative cost is logged
    // and not taken), counted as the hero's "mana_spent" of the battle or
    // shown on the enemy's gauge. The cast is recorded as a spell use.
    bool spend_spell(hero_spell_s& entry);

    // ---- indicators -----------------------------------------------------------------------
    // A bonus text: the change shown, the seconds since it restarted, its
    // flag bit and its two controls.
    struct bonus_s {
        std::uint32_t flag;
        const char* background;
        const char* text;
        std::int32_t value = 0;
        float age = 0.0f;
    };
    static constexpr std::uint32_t kRageBonusShown = 0x2000000;
    static constexpr std::uint32_t kManaBonusShown = 0x4000000;
    static constexpr std::uint32_t kEnemyManaBonusShown = 0x8000000;
    static constexpr float kBonusFade = 3.5f;
    bonus_s mana_bonus{kManaBonusShown, "mana_podlojka", "mana_bonus_text"};
    bonus_s rage_bonus{kRageBonusShown, "rage_podlojka", "rage_bonus_text"};
    bonus_s enemy_mana_bonus{kEnemyManaBonusShown, "enemy_mana_podlojka", "enemy_mana_bonus"};
    std::unique_ptr<gui_filler_c> mana_gauge;
    std::unique_ptr<gui_filler_c> rage_gauge;
    std::unique_ptr<gui_filler_c> enemy_mana_gauge;
    // A change of the hero's mana or rage, or the enemy hero's mana: the
    // gauge follows, and a non-zero change restarts its bonus text (changes
    // of one frame add up, but not the enemy's).
    void update_mana(std::int32_t delta);
    void update_rage(std::int32_t delta);
    void update_enemy_mana(std::int32_t delta);
    // The bonus's fade step of a tick; after 3.5 s it hides.
    void fade_bonus_text(bonus_s& bonus);
    // "custom" tag text of a bonus: "+ 7 ", " -4 ", " 0 "; empty while idle.
    std::u16string bonus_text(const std::u16string& which) const;
    // One flying text per damage tally record, then the tally is emptied
    // (the texts of the last call are kept in emitted_flying_texts).
    void emit_flying_texts() override;
    std::vector<flying_text_s> emitted_flying_texts;
    // "button_visa" shows the realm of the statistic "arena_visa" (1..9, else 1).
    void refresh_visa_button();
    // "button_visa" enabled, or disabled with its realm's pictures.
    void enable_visa_button(bool on);
    std::string visa_picture;
    void get_tag_text(std::u16string& result, const char* control, const std::u16string& tag,
                      const std::u16string& argument) override;
    // "her_face": the hero's face; "enemy_face": the enemy hero's actor
    // picture ("c" and its key); anything else no picture.
    void get_tag_picture(std::string& result, const char* tag) override;
    // The "ar_en" tag: the enemy hero's level, name, short name, hints and
    // description, the enemy unit's mana; empty without them, except the
    // hints, which fall back to the base's "?tag?" text.
    std::u16string enemy_tag_text(const char* control, const std::u16string& which);
    // The battle's enemy logic unit (null: none) and the actor of the hero
    // leading it, found by the hero's id among the session's actors (null
    // without the hero or such an actor).
    logic_unit_c* get_enemy_unit() const;
    actor_c* get_enemy_hero_actor() const;
    // The frame's "areap" tag: the acting unit's moves left ("cur") or its
    // speed ("max", 1..88).
    std::u16string action_points_text(const std::u16string& which);
    // The view cleared and every kept line added again.
    void refill_log_view();
    // The log panel's height (clamped to the layout's view height .. 850,
    // stored as "battle_log_height"): the view keeps its bottom edge, the
    // frame parts follow its top, and past 40 units taller it has a scroll
    // bar between "b_up" and "b_down".
    void set_log_height(std::int32_t height);
    std::int32_t log_view_height = 0;
    // Log scrolling: < 0 up, > 0 down, 0 stops; the step is due at once.
    void scroll_log(std::int32_t direction);
    double scroll_repeat_delay = 0.1;
    std::int32_t scroll_steps = 0;
    // The temporary info text, its duration and age; its alpha now.
    void show_temp_info(const std::u16string& text, float seconds);
    std::int32_t temp_info_alpha() const;
    bool temp_info_shown() const { return temp_info_duration > 0.0f; }
    std::u16string temp_info_text;
    float temp_info_duration = 0.0f;
    float temp_info_age = 0.0f;
    // Developer switch: the battle's turn order listed every frame.
    bool turn_order_listing = false;
    // The drawing step's developer overlay: the turn order listing while it
    // is on; in developer mode with Tab held, debug lines about the point
    // where the pick ray meets the board and the cell there.
    void update() override { draw_overlay(); }
    void draw_overlay();

    // ---- spells and abilities -------------------------------------------------------------
    // The hero's spell entry of the id (-1: none).
    std::int32_t find_hud_attack(std::int32_t spell_id) const;
    // Enters the spell mode with the spell at the level (-1: the entry's,
    // one lower with Shift, two with Ctrl, at least 1); false when it is
    // not in the list, not affordable, the arena is busy or the attack
    // cannot be used now (its warning shown).
    bool cast_spell(std::int32_t spell_id, std::int32_t level);
    // Enters the ability mode of a spirit's or the pet's battle object
    // (owned by the screen from now on) with its attack of that name.
    bool start_unit_attack(std::unique_ptr<client_arena_actor_c> actor, const char* attack);
    // The same for a summoned spirit's atom (owned by the screen from now
    // on; its client acts). Refused, the atom deleted, without a client.
    bool start_unit_attack(std::unique_ptr<atom_c> actor, const char* attack);
    void drop_spirit_action();

    // ---- the battle log and the replay ----------------------------------------------------
    // Shows the waiting log text and then the text (an empty text only
    // flushes the waiting one).
    void add_log_text(const std::u16string& text);
    const std::vector<std::u16string>& log_lines() const { return log_lines_; }
    std::u16string log_text;
    // One line of the replay file ("$replay.log" in the working folder's
    // "$save"), only with the game option on; nothing while a replay plays.
    static void write_replay_line(const char* command, const char* argument);
    // Opens the replay file for playback to the round limit.
    static void open_replay(std::int32_t round_limit);
    static bool replay_open();
    static bool replay_finished();
    static std::int32_t replay_round_limit();
    static void close_replay();
    static std::int32_t replay_line();
    static bool replay_new_file();
    static void set_replay_paused(bool paused);

    // ---- targeting ------------------------------------------------------------------------
    // The target under the pointer for a target mode (form_arena_cells.cpp):
    // 3 a line of three (with the direction choice: along the neighbour
    // nearest the point, kept only when all three cells are final-step
    // cells), 1 the cell (with the spread's cells; a unit or pawn on it
    // gives the direction point nearest the point), 0 nothing, any other
    // mode the cell widened to it. With hover, the current attack's
    // highlight script runs on the cell; true when it drew the marks itself.
    bool pick_target(attack_selection_s& target, game_location_arena_c& arena, std::int32_t mode, std::int32_t spread,
                     bool direction_choice, bool hover);
    // The board cell at the pointer's ground point (the current location
    // must be the arena; null off the board or for a ray along it).
    chesscell_c* cell_under_pointer() const;
    // The frame's control of that name as a multi-line text (null, or fatal
    // with the flag, for anything else).
    gui_multitext_c* find_multitext(const char* name, bool fatal);
    // The information popup of the descriptor on the frame: a new one on
    // top for -1, else that popup shown again (-1 when it is gone); the
    // descriptor's listeners pass to the popup. A non-empty name stands in
    // for the form's own name while the popup is built (it captions the
    // popup); the form's name is back on every way out.
    std::int32_t show_info_popup(hint_descriptor_s descriptor, std::int32_t previous, const std::string& name = {});
    std::int32_t info_popup() const { return info_popup_; }
    const attack_selection_s& pointed() const { return pointed_; }
    // The reach preview of another unit (while Shift or Ctrl is held or the
    // unit's information popup is open): the cell it is shown for and its
    // effects. Ending it gives the cells their layer-0 marks back.
    chesscell_c* preview_cell() const { return preview_cell_; }
    std::size_t preview_effects() const { return preview_fx_.size(); }
    void end_reach_preview();
    chesscell_c* pointed_cell() const { return pointed_cell_; }

    // ---- the hovered unit and object ---------------------------------------------------------
    // The piece the cursor operation highlights: the hook moves to the
    // client (it empties itself when the client dies).
    void set_pointed_piece(client_c* client);
    // The hooked client as a chess piece (null: none; another client is the
    // fatal conversion); forgetting unhooks it.
    client_chesspiece_c* get_pointed_piece() const;
    void forget_pointed_piece();
    // The unit or object under the pointer.
    client_c* pointed_client() const;
    // The atom of the pointed client as a box (null without one; another
    // atom is the fatal conversion).
    atom_box_c* get_pointed_box() const;
    // The battle unit's information container "cpi" registered for the
    // unit dialogs that follow.
    void register_unit_info(client_arena_actor_c* unit);

    // ---- the battle log's height drag --------------------------------------------------------
    // Where the drag of "log_top" began (virtual units) and the view's
    // height then.
    const std::int32_t* drag_start() const { return drag_start_; }
    std::int32_t drag_start_height() const { return drag_start_height_; }
    // The pet may act now: the arena is the current location, the hero has
    // the pet, the battle has its client and that client's "available" is
    // not 0.
    bool can_use_pet() const;
    std::uint32_t display_flags() const { return flags_; }
    std::uint32_t pointer_frame = 0;
    // The cursor name the last cursor choice gave (empty: the one set
    // before is kept).
    std::string cursor_choice;

    // The hero's pet (spirit "pet") when the screen was built: its level
    // and experience (0 without a hero), what the statistics screen animates
    // from.
    std::int32_t pet_level = 0;
    std::int32_t pet_experience = 0;

private:
    location_arena_data_c* battle() const;
    // The keyboard part of the input (key: virtual key, scan: scan code
    // with 0x80 for an extended key); true when the key was taken.
    bool key_input(bool down, std::int32_t key, std::int32_t scan);
    bool developer_key(std::int32_t key, std::int32_t scan);
    // The developer combinations tried before the battle-over check (C, Z,
    // X, U); true when the key was taken.
    bool developer_combination(std::int32_t scan);
    // U: the battle's marks, highlights, floating information and grid
    // hidden (the game UI's flag set) or shown again.
    void toggle_battle_overlays();
    // K: the stacks play "death" and lose count and health (real death with
    // real set); the move ends 0.1 s after the longest animation.
    void developer_kill(const std::vector<client_arena_actor_c*>& units, bool real);
    // The developer's Shift: held, the book, casket and pet buttons are on;
    // let go, each is off again unless it may be used now.
    void developer_shift(bool down);
    // The held scroll button's due steps of this tick (one at once, then one
    // per 0.1 s, the missed ones made up).
    void scroll_log_steps();
    // What follows every build of the frame: the log view's layout height,
    // its lines, the HUD and the stored panel height.
    void frame_built();
    aa_attack_c* status_attack_ = nullptr;
    void restart_bonus(bonus_s& bonus, std::int32_t delta, bool add_within_frame);
    std::unique_ptr<client_arena_actor_c> owned_spirit_action_;
    std::unique_ptr<atom_c> owned_spirit_atom_;
    // The ability mode of the acting object the screen holds.
    bool enter_ability_mode(game_location_arena_c& arena, location_arena_data_c& data, client_arena_actor_c* unit,
                            const char* attack);
    // The next replay line's pending code (0 for everything but "smr").
    std::int32_t play_replay_line();
    void run_targeting();
    // The reach of the unit on `cell` (the pointer's cell of this move).
    void reach_preview(game_location_arena_c& arena, chesscell_c* cell);
    // Stops the preview's effects, keeping the list's room for the next.
    void stop_preview_effects();
    // Releases the preview's effects; when the preview has just gone the
    // acting unit's layer-0 marks come back.
    void release_preview(game_location_arena_c* arena);
    void mark_target(const attack_selection_s& old_target);
    // The cursor operation's hover follow: the idle unit under the pointer
    // becomes the pointed piece with its hover mark; a box pointed at plays
    // its hover, and its un-hover when the target is gone.
    void follow_pointed_unit();
    void close_attack_hint();
    // The pointer move's last step: the first cell of the pointed target
    // whose unit or pawn the attack would hit (any cell with
    // "always_hint") and which an attack of the current chain reaches gets
    // the hint; a target already shown is left as it is.
    void update_attack_hint(game_location_arena_c& arena);
    // Builds and opens the hint for the chosen cell (the atom the attack
    // would hit there, or null); nothing when a rule gives no hint.
    void show_attack_hint(game_location_arena_c& arena, aa_attack_c& attack, chesscell_c& cell, atom_c* target);
    // The text of the attack's Lua generator (empty when it fails or
    // answers no string), run under the hero's item-use, parameter block,
    // logic, unit and attack contexts.
    std::u16string attack_hint_script_text(game_location_arena_c& arena, aa_attack_c& attack);
    bool left_press();
    bool right_press();
    bool right_release();
    void show_control(const char* name, bool shown);
    bool player_may_act(bool need_human) const;

    std::uint32_t flags_ = 0;
    attack_selection_s pointed_;
    attack_selection_s hint_target_;
    chesscell_c* pointed_cell_ = nullptr;
    chesscell_c* preview_cell_ = nullptr;
    std::vector<void*> preview_fx_;
    // What the cell computation overwrites on a cell, kept across a preview
    // (the buffer is kept from one preview to the next).
    struct cell_scratch_s {
        std::int32_t path_distance;
        chesscell_c* came_from;
        aa_attack_c* cell_attack;
        std::uint32_t approach_bits;
        std::uint32_t marks;
    };
    std::vector<cell_scratch_s> preview_scratch_;
    chessboard_cell_array_c preview_reach_;
    chessboard_cell_array_c preview_last_;
    // The cell under the pointer as this move found it, which the target
    // pick of the same move reuses (valid only while the move runs).
    struct move_pick_s {
        bool valid = false;
        const chessboard_c* board = nullptr;
        float x = 0.0f, z = 0.0f;
        chesscell_c* cell = nullptr;
    } move_pick_;
    std::int32_t right_press_pos_[2] = {0, 0};
    std::int32_t info_popup_ = -1;
    std::int32_t special_attack_index_ = 0;
    std::int32_t previous_special_attack_ = 0;
    std::u16string status_text_;
    std::vector<std::u16string> log_lines_;
    servlib::hook_s pointed_client_;
    servlib::hook_s pointed_piece_;
    std::int32_t drag_start_[2] = {0, 0};
    std::int32_t drag_start_height_ = 0;
};

// Lays the current battle screen's log lines out again (after the window's
// size changed); nothing without a current form, which must be the battle
// screen.
void battle_log_refill();

flying_text_s flying_text_for(std::int32_t amount, std::int32_t kind, const servlib::servlang_base_c& language);
// Where a client's flying text starts: its atom's "damage" attach point, else
// its position at the height of its model box's top.
void flying_text_position(client_c& client, float out[4]);
// The enemy hero's name shortened for the HUD: past 18 characters its first
// 16 and ".".
std::u16string shorten_enemy_name(const std::u16string& name);

// The log's scroll bar from the view: hidden while the text fits; else
// the range (100 / content ratio, 100), a thumb of the bar's height over
// the ratio (at least 40 units) and the position at the view's.
void refresh_log_scrollbar(gui_slider_vertical_c* slider, gui_multitext_c* view);

// The current location when it is the arena (null otherwise); the
// required form is fatal ("NULL pointer conversion") without one.
game_location_arena_c* arena_screen_location();
game_location_arena_c& arena_screen_required_location(int line);

// ---- cell lists and queries (form_arena_cells.cpp) ----------------------------------------
// Membership among the first count slots; equality of count, direction and
// those slots; removal clears the slot (the count stays).
bool cell_list_contains(const attack_selection_s& target, const chesscell_c* cell);
bool cell_list_equals(const attack_selection_s& a, const attack_selection_s& b);
void cell_list_remove(attack_selection_s& target, const chesscell_c* cell);
// The highlight (null: none) on the layer of every cell of the list.
void highlight_cells(const chessboard_cell_array_c& cells, const char16_t* texture, int layer);
// A marked target and the side bits whose units lose their layer-1 marks.
struct marked_target_s {
    attack_selection_s target;
    std::uint32_t side_mask = 0;
};
// False for a cell of the target; a cell carrying its own highlight loses
// its layer-1 mark, a unit's cell its hover highlight (and its layer-1 mark
// for a unit of the mask's sides): false. Else true.
bool filter_marked_cell(const marked_target_s& marked, chesscell_c* cell);
void highlight_cells_filtered(const chessboard_cell_array_c& cells, const char16_t* texture, int layer,
                              marked_target_s marked);
// A cell's passability class (the top two bits of its property word) as
// the developer overlay prints it: "4all", "4h&f", "4fly", "no", else "hz".
const char* pass_class_name(std::int32_t pass_class);
// The hero has a spirit and the first of them (the UI's order) is not the
// pet; the hero has the spirit "pet".
bool hero_has_spirits(const logic_unit_c* hero);
bool hero_has_pet(const logic_unit_c* hero);
// A control's centre; false without one.
bool get_centre(const gui_frameobject_c* object, float& x, float& y);
// A global Lua function called with the cell and a number: its boolean
// answer stored; false when the function is missing or answers none.
bool lua_call_cell_bool(LuaStateMachine_c& state, const char* function, chesscell_c* cell, double number, bool& out);
// A global Lua function called without arguments: its string answer
// stored; false when the function is missing.
bool lua_call_string(LuaStateMachine_c& state, const char* function, std::string& out);

// The developer overlay's lines for a point of the board's plane: the
// point, the nearest cell's place, what it holds and is, its corpses, and
// for a unit there its resistances and morale (modifier sums in
// parentheses). Nothing for a point that is not finite; only the point off
// the board.
struct overlay_line_s {
    std::string label;
    std::string text;
};
class chessboard_c;
std::vector<overlay_line_s> arena_overlay_lines(const chessboard_c& board, float x, float z);

// Registers the battle screen's factory under "arena".
void register_arena_form();

// The attack hint's texts and place (form_arena_hint.cpp).
namespace arena_attack_hint {
// Healing H = heal x healers on a unit missing `missing` of its top unit's
// health: "<label=dmg_hint_just_heal> amount.<br><label=dmg_hint_just_effectiveness> e%."
// with e = floor(amount / H x 100); empty for H = 0.
std::u16string heal_text(std::int32_t heal_total, std::int32_t max_health, std::int32_t top_health);
// Raising H on a stack of `count` units (maximum health per unit, maximum
// count, total health): the units raised and the share of H used; empty
// for H = 0 or a unit without health.
std::u16string raise_text(std::int32_t heal_total, std::int32_t max_health, std::int32_t max_count,
                          std::int32_t total_health, std::int32_t count);
// The anchor through the core's two camera matrices (rows, each point
// divided by w) into the GUI's virtual resolution; false behind the camera.
bool project(const float anchor[3], const float (&first)[16], const float (&second)[16], std::int32_t width,
             std::int32_t height, std::int32_t& x, std::int32_t& y);
}  // namespace arena_attack_hint

// The port through which the core reaches the game UI root (UI_Game_c of the
// game shell, which derives from game_ui_port_c and installs its factory at
// start-up). Without the shell the core makes the headless default: its
// init does the core's share of the UI start (mount the base session folder
// once, then load the game data), its term settles the timer queues, and
// its per-frame steps and script calls do nothing.
//
// "Does the game UI exist" is one answer per run: no by default, yes once
// the shell's UI is installed (tests set it). The core's user message and
// the battle UI read it.
#pragma once

#include "game/core/economy_table.h"

#include "engine/servlib/maths/timer.h"
#include "engine/servlib/memory/hook.h"
#include "engine/zv/callbacker.h"
#include "engine/zv/gui_listener.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

class form_custom_processing_c;
class game_form_c;
class atom_c;
class client_c;
class client_arena_actor_c;
class chesscell_c;
struct attack_selection_s;
class aa_attack_c;
class gui_frame_c;
class interface_info_container_c;
class item_builder_c;
class logic_unit_c;
class location_arena_data_c;
class minimap_mark_control_c;
class skill_table_c;

namespace servlib {
template <class T>
class str_array_T;
using str_array_c = str_array_T<char>;
class storage_item_base_c;
class storage_folder_c;
}  // namespace servlib

// A save record's loader: reads the record (its top-level item in the save
// tree, or a child of a carried folder such as the core's "logtimer"); full
// is the full-load argument of the state loader. False: the record is bad.
using state_loader_fn = bool (*)(servlib::storage_item_base_c& record, bool full);


// An entry of the game UI's message-box queue: work that waits for the
// pending level-up screens, run in priority order (lower first). Dropping an
// entry without running it discards it.
class post_levelup_commands_c {
public:
    explicit post_levelup_commands_c(std::int32_t priority) : priority(priority) {}
    virtual ~post_levelup_commands_c() = default;
    virtual void run() = 0;
    std::int32_t priority;
};

// The adventure-map screen as the core's tools reach it: its status message.
class map_form_port_c {
public:
    virtual ~map_form_port_c() = default;
    virtual bool is_message_shown() const = 0;
    // Replaces the shown message for `seconds` (10000 or more: until replaced).
    virtual void show_message(const char16_t* text, float seconds, std::int32_t mode) = 0;
    // Rebuilds the hero panel (a map object came or went).
    virtual void refresh_hero_panel() {}
    // game_form_map_c::update_adv_buffs: the adventure buffs shown are
    // counted again after an adventure spell (new_buff: the spell's item
    // just gave one).
    virtual void update_adv_buffs(bool new_buff, const item_builder_c* item) { (void)new_buff, (void)item; }
    // The after-fight notification ran (the screen's flag 0x2000000).
    virtual void mark_after_fight() {}
    // The screen's flag word: kAutoCamera asks the hero camera to turn
    // behind the walking hero (the screen raises it, the camera clears it).
    static constexpr std::uint32_t kAutoCamera = 0x8000;
    std::uint32_t form_flags = 0;
    // The destination the player chose on the map (x, y, z), while the
    // screen holds one; false otherwise (the default).
    virtual bool chosen_destination(float (&point)[3]) const {
        (void)point;
        return false;
    }
    // Removes the message boxes of the screen's frame (a conversation opens).
    virtual void delete_message_boxes() {}
    // The pop-up information box of an atom: with show and a non-empty text
    // the text is shown as the "hint" box in the named form (a new box for
    // id -1, else that box refreshed) and its id answered; otherwise the box
    // of that id goes (when not -1) and the answer is -1. The default shows
    // no box.
    virtual std::int32_t show_atom_infobox(std::int32_t id, const char16_t* text, const char* form, bool show) {
        (void)id;
        (void)text;
        (void)form;
        (void)show;
        return -1;
    }
    // The time-of-day icon (0..3) the screen shows.
    virtual void set_daytime_icon(std::int32_t icon) { (void)icon; }
    // Whether the screen's logic display is on ("logic:" not "OFF").
    virtual bool logic_display_on() const { return true; }
    // A minimap picture for a map object's mark (size and kind of the mark),
    // inserted into the screen's frame before the minimap frame; the screen
    // owns it. Null when the screen makes none (the default).
    virtual minimap_mark_control_c* create_minimap_mark(void* atom, std::uint32_t size, std::uint32_t kind) {
        (void)atom;
        (void)size;
        (void)kind;
        return nullptr;
    }
};

// A map object's picture on the adventure-map screen's minimap. The screen
// owns it; holders keep a hook (a deleted control reads null) and ask the
// screen to delete it through destroy.
class minimap_mark_control_c : public servlib::hook_target_c {
public:
    ~minimap_mark_control_c() override = default;
    // The mark changed size or kind, or its object moved out of the radar.
    virtual void refresh(std::uint32_t size, std::uint32_t kind) = 0;
    // Takes the control out of the screen's frame and deletes it.
    virtual void destroy() = 0;
};

// The hero window form while it is open.
class hero_window_port_c {
public:
    virtual ~hero_window_port_c() = default;
    // Rebuilds the spirit panel (a spirit was granted, unlocked or grew).
    virtual void refresh_spirits() = 0;
};

// One ability of a spirit's or the pet's menu as the computer player reads
// it: its name, a copy of its parameters folder and whether it cannot be
// used now.
struct arena_menu_ability_s {
    std::string name;
    std::unique_ptr<servlib::storage_folder_c> params;
    bool unavailable = false;
};

// The arena screen as the Game set reaches it.
class arena_form_port_c {
public:
    virtual ~arena_form_port_c() = default;
    // The box the cursor points at (a move-attack's "take" cursor sets it;
    // null: none).
    virtual atom_c* pointed_box() { return nullptr; }
    virtual void set_pointed_box(atom_c* box) { (void)box; }
    // The information hint: a label reference, or empty to clear it.
    virtual void set_info_hint(const char16_t* text) = 0;
    // The number the arena side keeps for the spirit (0 when none).
    virtual float spirit_rest(const char* spirit) = 0;
    // A spirit acted this turn (the spirit panel shows it used), and the
    // folder of the spirits' rest counts by spirit name (null: none kept).
    virtual void set_spirit_used(bool used) { (void)used; }
    virtual servlib::storage_folder_c* spirit_rest_folder() { return nullptr; }
    // The spell book changed: the arena screen rebuilds its book (its flag
    // 0x100000).
    virtual void book_refresh_request() {}
    // Refreshes the flying damage texts (a camera track that keeps them
    // going calls it each frame).
    virtual void emit_flying_texts() {}
    // The screen's frame that the battle units' floating info lives in
    // (null: the units show none).
    virtual gui_frame_c* frame() { return nullptr; }
    // The battle-log line of a unit that defends, with its defence bonus.
    virtual void log_defense(client_c* unit, std::int32_t bonus) { (void)unit, (void)bonus; }
    // The battle-log line of a unit that waits.
    virtual void log_wait(client_c* unit) { (void)unit; }
    // The screen's steps at a round start and at the battle start.
    virtual void on_round_start_ui() {}
    virtual void on_battle_start_ui() {}
    // A unit's step begins (an ending autofight ends then).
    virtual void begin_step_ui() {}
    // Refreshes of the action buttons and the current unit's panel.
    virtual void refresh_actions() {}
    virtual void refresh_unit_panel() {}
    // The screen drops its pending action mode.
    virtual void clear_action_mode() {}
    // A unit transformed in its own turn has no movement left: the screen
    // empties the unit's special-attack buttons and locks its action
    // buttons until the next unit's step.
    virtual void transformed_unit_spent() {}
    // The cell the screen marks while a scripted attack is aimed (a
    // railgun's origin; null: none), and whether the pointer's direction
    // mark is shown on the target cells.
    virtual void set_marked_cell(chesscell_c* cell) { (void)cell; }
    virtual void set_mark_flag(bool on) { (void)on; }
    // A line of the battle log (language labels as "<label=...>" tags).
    virtual void log_line(const char16_t* text) { (void)text; }
    // Whether the pet may react to what happens now.
    virtual bool pet_may_react() { return true; }
    // A floating number over a battle unit (game_form_arena_c::add_damage):
    // flags 0x2 healing, 0x20 a killed count. None while the UI's flag
    // 0x40000 is set.
    virtual void add_floating_number(client_c* unit, std::int32_t number, std::uint32_t flags) {
        (void)unit, (void)number, (void)flags;
    }
    // The battle log's entry of an action (kind 0 a unit's action, 1 a
    // spell, 2 a spirit) with the execution record, the acting unit and the
    // attack.
    virtual void log_action(std::int32_t kind, const void* params, client_c* unit, void* attack) {
        (void)kind, (void)params, (void)unit, (void)attack;
    }
    // game_form_arena_c::send_logic_event: sends the battle's logic event;
    // true when it was sent (an attack that cannot be used then stays
    // chosen). Headless nothing is sent.
    virtual bool send_logic_event(std::int32_t code, bool flag) {
        (void)code, (void)flag;
        return false;
    }
    // game_form_arena_c::use_book_entry: the spell book's entry (a spell
    // index, or -1 - a scroll index) becomes the pending cast at the level
    // (-1: the book's); true when the screen took it. Headless: refused.
    virtual bool use_book_entry(std::int32_t entry, std::int32_t level) {
        (void)entry, (void)level;
        return false;
    }
    // game_form_arena_c::use_pet_ability: the pet acts with the ability of
    // that key (its attack's parameters already set).
    virtual void use_pet_ability(const char* key, bool copy) { (void)key, (void)copy; }
    // The next target step of a multi-step attack for the player: the
    // screen takes the cell count, marks the cells, follows the pointer once
    // and answers its cursor choice for 0 (headless: the count itself).
    virtual std::int32_t next_target_step(std::int32_t count) { return count; }
    // game_form_arena_c::take_pending_action: the human side's pending code
    // 0..6 with its target (a replay being played answers too); -1: the
    // screen leaves it to the rule side's record.
    virtual std::int32_t take_pending_action(attack_selection_s& out) {
        (void)out;
        return -1;
    }
    // ---- battle scripts' screen texts and buttons ----
    // A script's short text in the floating object "arena_temp_info" for
    // that many seconds.
    virtual void show_temp_info(const char16_t* text, float seconds) { (void)text, (void)seconds; }
    // Shows or hides the "button_visa" button.
    virtual void set_visa_button_visible(bool visible) { (void)visible; }

    // ---- what the computer player's hero actions ask of the screen ----
    // Rebuilds the hero's spell list (arena_screen_state().hud_attacks).
    virtual void rebuild_spell_list() {}
    // The abilities of the spirit's menu, in menu order (the menu made with
    // the flag and freed again); with atom given, the spirit's atom the menu
    // made (its client the spirit's battle actor) is handed over (null when
    // it has none). False: no menu (headless).
    virtual bool spirit_menu_abilities(const char* spirit, bool use_ui_definitions,
                                       std::vector<arena_menu_ability_s>& out, std::unique_ptr<atom_c>* atom) {
        (void)spirit, (void)use_ui_definitions, (void)out, (void)atom;
        return false;
    }
    // The abilities of the pet's menu; false: no menu (headless).
    virtual bool pet_menu_abilities(std::vector<arena_menu_ability_s>& out) {
        (void)out;
        return false;
    }
    // The delayed "enemy_cast" effect centred on the control (the caster's
    // portrait).
    virtual void show_cast_effect(const char* control) { (void)control; }

    // ---- the unit panel: controls of the screen's frame ------------------------------------
    // Controls are the screen's own objects, opaque here (null: none). The
    // default screen has no frame: nothing is found and nothing is made.
    // Frame_c::find_object (not fatal).
    virtual void* frame_find_object(const char* name) {
        (void)name;
        return nullptr;
    }
    // The control's position in virtual screen units.
    virtual void frame_object_position(void* control, float& x, float& y) {
        (void)control;
        x = y = 0.0f;
    }
    // gui_texture_manager_c::find_texture: the interface texture's size;
    // false when there is none.
    virtual bool find_texture(const char* texture, float& width, float& height) {
        (void)texture;
        width = height = 0.0f;
        return false;
    }
    // The state flags (2: the mouse flag, 0x200: hidden) and their change.
    virtual std::uint32_t object_state(void* control) {
        (void)control;
        return 0;
    }
    virtual void set_object_state(void* control, std::uint32_t state) { (void)control, (void)state; }
    virtual void enable_object(void* control, bool enable) { (void)control, (void)enable; }
    // gui_picture_c::SetTextureByName.
    virtual void set_texture_by_name(void* control, const char* texture) { (void)control, (void)texture; }
    // A new picture with the texture, size and position and the state flags
    // given, added at the end of the screen's frame (message boxes kept on
    // top), named (cut to 31 characters).
    virtual void* add_picture(const char* name, const char* texture, float x, float y, float width, float height,
                              std::uint32_t state) {
        (void)name, (void)texture, (void)x, (void)y, (void)width, (void)height, (void)state;
        return nullptr;
    }
    // A picture of the texture and size for attaching (width or height 0:
    // the texture's own size).
    virtual void* create_picture(const char* texture, float width, float height) {
        (void)texture, (void)width, (void)height;
        return nullptr;
    }
    // gui_effect_mask_c: a mask of the texture and size with the period and
    // progress.
    virtual void* create_effect_mask(const char* texture, float width, float height, std::int32_t period,
                            std::int32_t progress) {
        (void)texture, (void)width, (void)height, (void)period, (void)progress;
        return nullptr;
    }
    // A picture showing the rich text rendered with the toolkit's first font
    // into a text texture of that size.
    virtual void* create_text_picture(const char16_t* text, float width, float height) {
        (void)text, (void)width, (void)height;
        return nullptr;
    }
    // gui_frameobject_c::attach_object at the offset with the option; the
    // first attached object (null: none); show (visible and opaque with the
    // attached objects).
    virtual void attach_object(void* holder, void* control, float x, float y, std::int32_t option) {
        (void)holder, (void)control, (void)x, (void)y, (void)option;
    }
    virtual void* next_attached(void* control) {
        (void)control;
        return nullptr;
    }
    virtual void show_object(void* control) { (void)control; }
    // gui_frameobject_c::set_listener: the control deletes its previous
    // listener and keeps this one.
    virtual void set_listener(void* control, std::unique_ptr<gui_listener_c> listener) {
        (void)control, (void)listener;
    }
    // gui_button_c: its four state pictures and its pressed look.
    virtual void set_button_pictures(void* button, const char* normal, const char* hover, const char* pressed,
                                     const char* disabled) {
        (void)button, (void)normal, (void)hover, (void)pressed, (void)disabled;
    }
    virtual bool button_pressed(void* button) {
        (void)button;
        return false;
    }
    virtual void press_visual(void* button) { (void)button; }
    virtual void release_visual(void* button) { (void)button; }
    // The screen's three special-attack slots (k - 1) and its per-slot
    // overlay objects (null: none).
    virtual void set_special_slot(std::int32_t index, aa_attack_c* attack) { (void)index, (void)attack; }
    virtual void* slot_overlay(std::int32_t index) {
        (void)index;
        return nullptr;
    }
    // The select-attack operation: true when the battle took the attack of
    // the current unit at that index.
    virtual bool select_attack(std::int32_t index) {
        (void)index;
        return false;
    }
};

// One registration of the item-effect table: a copy (template, id) of a
// unit, held by hook (cleared when the unit dies), whose script of one kind
// runs whenever that kind is dispatched. The list holds one reference; a
// dispatch holds another while it runs the scripts, so a registration
// dropped by a script meanwhile lives until the dispatch lets it go (and
// its hook leaves the unit then).
struct item_effect_rec_s {
    item_effect_rec_s(const item_builder_c* item_in, servlib::hook_target_c* unit, std::int32_t id_in)
        : item(item_in), owner(unit), id(id_in) {}
    const item_builder_c* item = nullptr;
    servlib::hook_s owner;
    std::int32_t id = 0;
};
using item_effect_ref_t = std::shared_ptr<item_effect_rec_s>;

// The item-effect table: one registration list per script kind (0..11),
// and the countdown (seconds) of the "tick" kind with its period.
struct item_effect_table_s {
    static constexpr std::int32_t kKinds = 12;
    float period = 1.0f;
    float countdown = 1.0f;
    std::vector<item_effect_ref_t> lists[kKinds];

    // Drops, from the last to the first, every registration of the unit or
    // of a unit gone; the last registration moves into each freed place.
    void item_effects_remove_unit(std::int32_t kind, const servlib::hook_target_c* unit);
    // A registration of the unit and copy id in the kind's list (searched
    // from the last).
    bool item_effects_contains(std::int32_t kind, const servlib::hook_target_c* unit, std::int32_t id) const;
    void clear();
};

class game_ui_port_c {
public:
    game_ui_port_c();
    virtual ~game_ui_port_c();
    // The UI's start, with app.ini's "auto_location".
    virtual void init(const char* auto_location);
    // The UI's end, before the core deletes it.
    virtual void term();
    // Per-frame operation (from the core's update_session).
    virtual void update() {}
    // Draws the interface over the frame, inside the frame's scene. The
    // headless default draws nothing.
    virtual void draw() {}
    // A form that covers the whole screen is open (the world behind it
    // needs no hero spot).
    virtual bool full_screen_form_open() const { return false; }
    // The unit of that atom name can be taken captive (the rule tables'
    // list, compared as wide text). None can without the UI's tables.
    virtual bool can_be_captive(const char16_t* atom_name) const {
        (void)atom_name;
        return false;
    }
    // Per-frame logic step (from the core's tick_game_timers).
    virtual void logic_step(bool second_tick) { (void)second_tick; }
    // A script call by event name with a text; answers the script's result.
    virtual std::string gcall(const char* event, const char* text) {
        (void)event;
        (void)text;
        return {};
    }
    // Loading progress 0..1 with a flag; -1 ends the display. The default
    // keeps the last value.
    virtual void show_load_progress(float value, bool flag) {
        last_progress = value;
        last_progress_flag = flag;
    }
    // The UI's first flags word (0x80: keep the watchers of closed forms;
    // kLevelupFlag while level-ups are pending). The default keeps it here.
    virtual std::uint32_t flags() const { return flag_word; }
    virtual void set_flag_bits(std::uint32_t bits, bool on) { flag_word = on ? flag_word | bits : flag_word & ~bits; }
    std::uint32_t flag_word = 0;
    static constexpr std::uint32_t kLevelupFlag = 0x100;
    // The game's pause bits (kLevelupPause while a level-up dialog waits).
    virtual void set_pause_flags(std::uint32_t bits, bool on) {
        pause_flags = on ? pause_flags | bits : pause_flags & ~bits;
    }
    std::uint32_t pause_flags = 0;
    static constexpr std::uint32_t kLevelupPause = 0x1000;
    static constexpr std::uint32_t kRetreatPause = 0x80000;
    // Opens the retreat notice for the reward record (the registry's
    // "bns"). The game UI opens it with the processor that hands the reward
    // over; the default opens the form alone.
    virtual void open_retreat_dialog(interface_info_container_c* reward) {
        (void)reward;
        open_form(nullptr, 0, "retreat", "");
    }
    // The escape-pending bit (0x40 of the flags word): a location switch
    // delay or a migrator reveal waits for its time or the Escape key.
    virtual void set_escape_pending(bool on) { (void)on; }
    // ---- scenarios ---------------------------------------------------------------------
    // Bit 11 of the flags word: messages go out at once (else they are
    // parked until the logic server's next dispatch, which drops them).
    static constexpr std::uint32_t kMessageFlag = 0x800;
    // The lock counter of scenarios (never below 0; nothing is sent for the
    // hero while it is positive). The game UI also halts the hero.
    virtual void lock_for_scenario() { ++scenario_locks; }
    // The session's per-frame step of the item-effect table while a
    // location is current (the game UI runs it; headless nothing).
    virtual void tick_objects() {}
    void release_scenario_lock() {
        if (scenario_locks > 0) --scenario_locks;
    }
    std::int32_t scenario_locks = 0;
    // Closes every open form but the named one.
    virtual void close_forms_except(const char* form) { (void)form; }
    // A listener told (its countdown id 4) when the location switches.
    virtual void add_location_switch_listener(servlib::timer_subscriber_c* listener) { (void)listener; }
    // Before the session leaves its location: the entries waiting for the
    // location they were made in are told and dropped. Headless nothing
    // waits.
    virtual void prepare_switch() {}
    // After the session switched: the screen of the location opens ("arena"
    // for a battle arena, else "map"). (Other places call it
    // enter_location.)
    virtual void on_location_switch(bool arena) { open_form(nullptr, 0, arena ? "arena" : "map", ""); }
    // The migrator-wait count: migrators held back after a switch wait for
    // their reveal (a switch holds them in one reveal, so the count is 1
    // while one waits). Told that migrators wait, it is at least 1; one
    // reveal ending lowers it by one (never below 0); a migrator shown at
    // once resets it.
    virtual void migrators_waiting() { migrator_wait_count = std::max(migrator_wait_count, 1); }
    virtual void release_waiting_migrator() {
        if (migrator_wait_count > 0) --migrator_wait_count;
    }
    virtual void reset_waiting_migrators() { migrator_wait_count = 0; }
    std::int32_t migrator_wait_count = 0;
    // Bit 11 clear: the messages the UI held back this frame go to the
    // logic server's queue (the takt's release step). The UI's own queue of
    // pending messages is delivered to their targets. Headless the UI holds
    // and queues none (the logic server's module step dispatches).
    virtual void release_held_messages() {}
    virtual void deliver_messages() {}
    // Leaving a location: the UI forwards a location update to the hero
    // object (its panels follow the hero out).
    virtual void on_location_update() {}
    // Asks the open form of that description name to refresh the tag (added
    // to its list unless already there); false when no such form is open.
    virtual bool refresh_form_tag(const char* form, const char* tag) {
        (void)form;
        (void)tag;
        return false;
    }
    // The highest location difficulty the game expects; a location above it
    // is reported when a game starts.
    // The default: the economy table's largest numbered key (no limit while
    // the table is empty).
    virtual std::uint32_t location_difficulty_limit() const {
        return economy_table_.rows().empty() ? 0xFFFFFFFFu : economy_table_.largest_key();
    }
    // The experience threshold of a hero level in the game UI's table, and
    // the running difficulty's factor on it.
    // The default reads hero_exp_table (0 past its end).
    virtual std::int32_t exp_threshold(std::int32_t level) const {
        const std::span<const std::int32_t> table = hero_exp_table();
        return level >= 0 && static_cast<std::size_t>(level) < table.size() ? table[static_cast<std::size_t>(level)] : 0;
    }
    virtual float difficulty_factor() const { return 1.0f; }
    // The hero class the medals of one class ask for; the skills view group
    // whose first levels count as "ma_inspired".
    virtual std::int32_t hero_class() const { return 0; }
    // The hero's skin number (its decimal text goes in front of the hero's
    // model names; 0 none), taken when game.ini's "HeroSkin" is negative.
    virtual std::int32_t skin_number() const { return skin; }
    std::int32_t skin = 0;
    // The hero moved: the UI refreshes what lies around it (the hero
    // unit's "search_radius").
    virtual void refresh_hero_surroundings() {}
    // The hero leaves a location: the treasure marker shown there goes.
    virtual void remove_treasure_marker() {}
    // The blocking-mode bits (a modal screen is up): looping animations are
    // not restarted while any is set.
    virtual std::uint32_t blocking_modes() const { return blocking_mode_bits; }
    std::uint32_t blocking_mode_bits = 0;
    // Asks the adventure map for a medal check on its next frames.
    virtual void request_medal_check() {}
    // The hero sheet shows changed equipment, medals, title or skills.
    virtual void set_hero_changed() {}
    // Opens the "new_achievement" form with its dialog processor of that
    // kind (the info container "nap"): 0 an achievement item (the name is
    // its template), 1 a hero title, 2 the game won (no name); calls the
    // listener when it closes. The headless default shows nothing and drops
    // the listener.
    virtual void show_new_achievement(std::int32_t kind, const char* name, std::unique_ptr<gui_listener_c> listener) {
        (void)kind;
        (void)name;
        (void)listener;
    }
    // The name of the map icon of that number in the UI's icon list; null
    // past its end.
    virtual const char* map_icon_name(std::uint32_t index) const {
        (void)index;
        return nullptr;
    }
    // The number of levels of that table.
    virtual std::int32_t exp_level_count() const { return static_cast<std::int32_t>(hero_exp_table().size()); }
    // The skills table the running game uses (game/logic's skill_table_c),
    // null while the UI has none.
    virtual const skill_table_c* skill_table() const { return nullptr; }
    // The hero learned a level of a skill (a script set it): the UI's
    // handling runs the skill's script (skill_c::run_script) and refreshes
    // its skills sheet. The default has no sheet and runs nothing.
    virtual void skill_learned(const char* skill, std::int32_t level) {
        (void)skill;
        (void)level;
    }
    // Appends the text and "|" to the statistics list "sdlist".
    virtual void stat_list_append(const char* text) { (void)text; }
    // Sets the pause flag kChatPause while a conversation is on screen
    // (is_chat_on_screen), clears it otherwise.
    virtual void refresh_chat_pause();
    static constexpr std::uint32_t kChatPause = 0x20000;
    // Whether a form of that description name is open; the headless
    // default opens none.
    virtual bool is_form_open(const char* name) const {
        (void)name;
        return false;
    }
    // The form that takes input now, and the form that takes input instead
    // of a given one (the form itself when it is the passive top form);
    // null in the headless default.
    virtual game_form_c* get_active_form() { return nullptr; }
    virtual game_form_c* get_blocking_form(game_form_c* form) {
        (void)form;
        return nullptr;
    }
    // Whether a form, walking the open forms in input order from the
    // active one, has another form take input instead of it
    // (get_blocking_form answers one); the headless default has none.
    virtual bool has_blocking_form() { return false; }
    // The state-flag word (kStateDeferredChatAnswer while a dialog answer
    // that waited for the conversation's end runs).
    static constexpr std::uint32_t kStateDeferredChatAnswer = 0x20000;
    std::uint32_t state_flags = 0;
    // The adventure-map screen, or null while there is none.
    virtual map_form_port_c* get_map_form() { return nullptr; }
    // What the current form is: none, the adventure-map screen (get_map_form)
    // or another screen.
    enum class current_form_e { none, map, other };
    virtual current_form_e current_form() const { return current_form_e::none; }
    // Bit 18 of the flags word: atoms show no highlights; on the battle
    // screen it is the info toggle (the units' floating info off).
    static constexpr std::uint32_t kNoHighlights = 0x40000;
    // The battle screen's info mode (Alt): the unit under the pointer shows
    // its reach and a right click its full dialog.
    bool battle_info_mode = false;
    // Bit 9 of the flags word: the battle units always show their full
    // floating info (markers and health bars), as while Control is held.
    static constexpr std::uint32_t kAlwaysShowUnitInfo = 0x200;
    // The item-mark setting of the running options (below 0.5: boxes show
    // no minimap mark); the default shows them.
    virtual float item_mark_setting() const { return 1.0f; }
    // The damage-number setting of the running options: 1 a blow shows the
    // killed count, 2 the damage and the killed count, else the damage.
    virtual std::int32_t damage_number_setting() const { return 0; }
    // The critical damage coefficient of the morale table (0 without one).
    virtual float critical_damage_coefficient() const { return 0.0f; }
    // Publishes the info texts bound to the unit (null: none), so that
    // language labels can show its values; the default publishes nothing.
    virtual void publish_for_logic_unit(logic_unit_c* unit) { (void)unit; }
    // The label text naming an army's strength relative to the hero's, for
    // the leadership total of the army of the unit (" <label=...>"); empty
    // without a hero. The default of a game without its dialogs is empty.
    virtual std::u16string army_strength_label(std::int32_t leadership, logic_unit_c* unit) {
        (void)leadership;
        (void)unit;
        return {};
    }
    // The open hero window form; null while it is closed.
    virtual hero_window_port_c* get_hero_window() { return nullptr; }
    // The world map's discovered locations: the session's location records,
    // then (merge_saved) the saved "discovered_locations" merged in and
    // written back; headless: nothing.
    virtual void collect_discovered_locations(std::vector<std::string>& list, bool merge_saved) {
        (void)list, (void)merge_saved;
    }
    // Redraws the open world map at the location (an unknown or empty name
    // falls back to the world overview unless no_fallback); headless: nothing.
    virtual void redraw_location(const char* location, bool no_fallback) { (void)location, (void)no_fallback; }
    // Back to the normal camera and screens after a cut-scene that asked
    // for it; the headless default counts the requests.
    virtual void restore_normal_view() { ++restored_views; }
    std::uint32_t restored_views = 0;
    // The game-variable folder (what scripts read as game variables); the
    // default keeps one of its own.
    virtual servlib::storage_folder_c& game_vars();
    // The game statistics (integers by name, 0 when absent), kept in the
    // game-variable folder beside the variables.
    virtual std::int32_t stat_get(const char* name);
    virtual void stat_set(const char* name, std::int32_t value);
    virtual void stat_add(const char* name, std::int32_t amount);
    // A float statistic (UI_Game_c::stat_set_float): the folder is sorted,
    // the value replaces an item of that name, a medal check is asked for.
    virtual void stat_set_float(const char* name, float value);
    // A flag statistic: an unsigned 1 or 0 replacing an item of that name
    // in the sorted folder; a medal check is asked for.
    void stat_set_bool(const char* name, bool flag);
    // The statistics folder: the game-variable folder, which the save record
    // "gv" carries (null until a variable or a statistic was written).
    const servlib::storage_folder_c* stats_folder() const { return game_vars_.get(); }
    // Statistics kept per name inside a group ("units_kupleno" per unit
    // type); the default keeps each group as a folder of its own.
    virtual std::int32_t stat_get_in(const char* group, const char* name);
    virtual void stat_set_in(const char* group, const char* name, std::int32_t value);
    // Marks (or clears) the army panel's slot (0-based) as just changed.
    virtual void set_ui_override(std::int32_t slot, bool on) {
        (void)slot;
        (void)on;
    }
    // Raises (direction > 0) or lowers (< 0) the highlight of the display
    // of the named counter; the default shows none.
    virtual void set_ui_override_by_name(const char* name, std::int32_t direction) {
        (void)name;
        (void)direction;
    }

    // The highest difficulty value of the game's economy table; quest
    // rewards of a higher difficulty are reported. The default: the economy
    // table's largest quest number (no limit while the table is empty).
    virtual std::uint32_t highest_difficulty() const {
        return economy_table_.rows().empty() ? 0xFFFFFFFFu : economy_table_.largest_quest();
    }
    // The economy table (the "difficulty" block of the game tables, read by
    // the UI that owns them; empty in the headless default, whose look-ups
    // answer a row of defaults).
    economy_table_c& economy_table() { return economy_table_; }
    const economy_table_c& economy_table() const { return economy_table_; }

    // A message box of that kind ("amb" information, "aqu" question) with
    // the text, pause bits (0x20 freeze), the yes (or only) and no answers
    // (either may be null), the id of the unit its text tags belong to,
    // whether it waits for pending level-up screens, whether it is only
    // queued. The headless default shows nothing and drops the listeners.
    virtual void message_box(const char* kind, const char16_t* text, std::uint32_t pause_flags,
                             std::unique_ptr<gui_listener_c> yes, std::unique_ptr<gui_listener_c> no,
                             const char* owner, bool wait_levelups, bool queue_only) {
        (void)kind;
        (void)text;
        (void)pause_flags;
        (void)yes;
        (void)no;
        (void)owner;
        (void)wait_levelups;
        (void)queue_only;
    }
    // A floating frame object of that kind and name showing the text at the
    // world anchor (x, y, z), set up by the named configuration block, on
    // the adventure-map screen while it is open, else on the battle screen;
    // false (nothing shown) with neither open, as the default does.
    virtual bool add_ffo(std::int32_t kind, const char* name, const char16_t* text, const float anchor[3],
                         const char* config) {
        (void)kind;
        (void)name;
        (void)text;
        (void)anchor;
        (void)config;
        return false;
    }
    // Puts the entry into the message-box queue by priority. The default
    // discards it.
    virtual void queue_message_box(std::unique_ptr<post_levelup_commands_c> entry) { (void)entry; }
    // Level-up screens waiting to be shown: the counts of the level-up queue.
    virtual std::uint32_t levelup_count() const;

    // ---- experience tables and the level-up queue -----------------------------------------
    // The hero's level table (its base thresholds; difficulty_factor scales
    // them) and the spirits' ("arenacommon" "exptable", scaled by the
    // difficulty's "spexp"). Empty without a UI that read them.
    virtual std::span<const std::int32_t> hero_exp_table() const { return {}; }
    virtual std::span<const std::int32_t> spirit_exp_table() const { return {}; }
    // The leadership table ("leadtable") and the resistance kinds' names, as
    // the UI read them from the game tables; empty without them.
    virtual std::span<const std::int32_t> leadership_table() const { return {}; }
    // What army generation reads besides: the dispersion percent
    // ("leadcalcdispersion"), the running difficulty's entry of the "alead"
    // list of "difficulty_k", and the race list ("races"). Defaults without
    // them.
    virtual std::int32_t lead_dispersion() const { return 0; }
    virtual float lead_difficulty_factor() const { return 1.0f; }
    virtual std::span<const std::string> race_names() const { return {}; }
    // The unit pick counters army generation balances its choices against
    // (a key to a count); emptied before the world pregeneration.
    std::map<std::string, std::int32_t>& unit_pick_counters() { return unit_pick_counters_; }
    virtual std::span<const std::string> resistance_names() const { return {}; }
    // The property names by bit ("propbits"), as the UI read them; null
    // without them.
    virtual const servlib::str_array_c* propbit_names() const { return nullptr; }
    virtual float spirit_exp_factor() const { return 1.0f; }
    // The display order of spirits ("sporder").
    virtual const std::vector<std::string>& spirit_order() const;
    // The level-up queue: {unit name (empty: the hero; else a spirit's
    // name), pending level-ups}, in insertion order.
    struct levelup_entry_s {
        std::string name;
        std::int32_t count = 0;
    };
    const std::vector<levelup_entry_s>& levelup_queue() const { return levelup_queue_; }
    // The record of that name; with create a new {name, 0} is appended
    // when none is there; else null.
    levelup_entry_s* find_levelup_entry(const char* name, bool create);
    // The first record's count drops by one; at 0 the record goes.
    void pop_levelup_queue();
    void remove_levelup_entry(std::size_t index);
    void clear_levelup_queue() { levelup_queue_.clear(); }
    // Whether a level-up dialog is up now.
    virtual bool levelup_shown() const { return false; }
    // Makes the level-up dialog's processor for the queue's entry, holding
    // the next step (run shortly after the player confirms) and the delay
    // before it; the caller registers it as the info container "lvu" and
    // drops the maker's reference. The default has no dialogs: it keeps the
    // step until the next call replaces it and answers null.
    virtual interface_info_container_c* make_levelup_processor(const levelup_entry_s& entry, float delay,
                                                               std::unique_ptr<servlib::timer_subscriber_c> next) {
        (void)entry;
        (void)delay;
        levelup_processor_step_ = std::move(next);
        return nullptr;
    }
    // Points at the current level-up's next step (cleared when it goes).
    servlib::hook_s levelup_step;
    // Opens the form of that description name (processor null: the form's
    // own) in the mode, with the parameter (a unit id). The form links
    // itself to the processor and starts it.
    virtual void open_form(form_custom_processing_c* processor, std::int32_t mode, const char* name,
                           const char* parameter) {
        (void)processor;
        (void)mode;
        (void)name;
        (void)parameter;
    }
    // Closes the open form of that description name (nothing when none is).
    virtual void close_form(const char* name) { (void)name; }
    // The message-box dialog processors alive now (a conversation waits
    // while there is one).
    virtual std::uint32_t message_box_processors() const { return 0; }
    // Writes an automatic save.
    virtual void auto_save() {}
    // The game UI's share of a save: its records in front of the logic
    // server's (false: it refuses, and nothing is saved), its records after
    // the core's, and its rows of "saveinfo" (before "version"). Headless
    // there are none.
    virtual bool write_ui_records_front(servlib::storage_folder_c& tree) {
        (void)tree;
        return true;
    }
    virtual void write_ui_records_back(servlib::storage_folder_c& tree) { (void)tree; }
    virtual void write_save_info(servlib::storage_folder_c& info) { (void)info; }
    // Nothing is sent for the hero while the lock counter is positive, a
    // cut-scene runs or the hero takes off or lands.
    std::int32_t lock_counter = 0;
    virtual bool cutscene_running() const { return false; }
    virtual bool is_hero_in_flight_transition() const { return false; }
    // While set, the hero's client takes no flight request (take-off or
    // descent).
    std::int32_t flight_blocking = 0;
    // The logic layer boat interactions use.
    std::int32_t boat_interaction_layer = 0;
    // The logic unit the player points out on the map with Tab (held
    // while the key is down).
    servlib::hook_s inspected_unit;
    // The item on the mouse cursor: the unit it belongs to, its template
    // name and count; kHeldFromBody in the flags word says it was taken from
    // the unit's body (else from its rucksack).
    struct held_item_s {
        servlib::hook_s unit;
        std::string item;
        std::uint32_t count = 0;
    };
    held_item_s held_item;
    static constexpr std::uint32_t kHeldFromBody = 0x80000;
    // ---- the hero's items ------------------------------------------------------------------
    // Asks for a rebuild of the hero's army slots and inventory panels.
    virtual void request_army_refresh() {}
    // Rebuilds the hero's army slots at once (after a change of its army).
    virtual void refresh_army_slots() {}
    // A unit's worn items or rucksack changed (the open views rebuild).
    virtual void announce_body_changed() {}
    virtual void announce_rucksack_changed() {}
    // The text generator of the item (its pictures and texts) is built and
    // published: the player is told of an item just given.
    virtual void publish_item_text(const char* item) { (void)item; }
    // The hero's new-item counter: copies that came into the rucksack.
    virtual void add_new_items(std::int32_t count) { new_items += count; }
    std::int32_t new_items = 0;
    // The spell book screen's remembered school tab and page.
    std::int32_t book_school_tab = 0;
    std::int32_t book_page = 0;
    // The achievements book's spread (0..4): kept for the run, so the book
    // reopens where it was left.
    std::int32_t achievement_page = 0;
    // The entries of the effect template of that name were taken away: the
    // item-effect table drops them.
    virtual void effect_item_removed(const char* name) { (void)name; }
    // The item-effect table: every registration of the unit (and of units
    // gone) is dropped; one registration of a worn or carried copy (unit,
    // template, copy id, script kind 0..11) is added to that kind's list.
    virtual void forget_unit_effects(servlib::hook_target_c* unit) {
        for (std::int32_t kind = 0; kind < item_effect_table_s::kKinds; ++kind) item_effects.item_effects_remove_unit(kind, unit);
    }
    virtual void register_item_effect(servlib::hook_target_c* unit, const item_builder_c* item, std::int32_t id,
                                      std::int32_t kind) {
        if (kind < 0 || kind >= item_effect_table_s::kKinds) return;
        item_effects.lists[kind].push_back(std::make_shared<item_effect_rec_s>(item, unit, id));
    }
    item_effect_table_s item_effects;
    // The copy whose pacify battle was set off last (its "tick" and the
    // other dispatched scripts skip it): template and id.
    const item_builder_c* pacify_item = nullptr;
    std::int32_t pacify_item_id = 0;
    // The effect item the hero took last, and the checksum of the position
    // record of the container emptied last.
    std::string last_effect_item;
    std::uint32_t last_emptied_container_crc = 0;
    // The save thumbnails of the last captured frame (PNG, 256x256 and 72x54).
    std::vector<std::uint8_t> save_thumbnail;
    std::vector<std::uint8_t> save_thumbnail_small;
    // The army information of the unit when the current form is the
    // adventure map (false, nothing shown, otherwise).
    virtual bool show_army_info(const char* unit_id) {
        (void)unit_id;
        return false;
    }

    // Sets request bits the UI serves on its next frame (0x4: recount the
    // actors' task counters from the running quest pool).
    virtual void request(std::uint32_t bits) { requests |= bits; }
    // The quest shown on the adventure map; the map's quest display follows.
    virtual void set_tracked_quest(std::uint32_t uid) { tracked_quest = uid; }
    // True when the named counter of the game statistics exists and is not 0.
    virtual bool stat_get_bool(const char* name) const {
        (void)name;
        return false;
    }
    // Shows a status text on the adventure-map screen for that many seconds;
    // false when the screen does not exist.
    virtual bool show_map_message(const char16_t* text, float seconds) {
        (void)text;
        (void)seconds;
        return false;
    }
    // Registers a tag-text source under a three-letter tag; the registry
    // takes its own reference. The default registry is the same table the
    // screens read.
    virtual void register_info_container(const char* tag, interface_info_container_c* container);
    // The container registered under the tag, or null.
    interface_info_container_c* info_container(const char* tag) const;
    // Empties the table, giving back its reference to each container.
    void clear_info_containers();

    // The save loader table: one loader per record name (a later
    // registration of a name replaces the earlier).
    void register_loader(const char* name, state_loader_fn loader);
    state_loader_fn find_loader(const char* name) const;
    // Runs, for every child of the folder in order, the loader registered
    // under the child's name; a name without one is reported ("[state load]
    // handler not found: %s") and skipped. False when a loader refused its
    // record (the rest still run).
    // (The game UI prepares and finishes a full load around it.)
    virtual bool apply_records(servlib::storage_folder_c& folder, bool full);

    // ---- what the Game Lua set reaches -------------------------------------------------
    // A game variable's text ("" when absent) and its write (a text item
    // replacing any item of that name); writes tell game_var_changed.
    virtual std::string get_game_var(const char* name);
    virtual void set_game_var(const char* name, const char* text);
    // A number or sub-folder of the variable folder changed; the default
    // asks for a medal check, as every variable write does.
    virtual void game_var_changed(const char* name) {
        (void)name;
        request_medal_check();
    }
    // The variable names scripts may read but not write (the UI builds
    // them at run time; the default has none).
    virtual bool is_reserved_game_var(const char* name) const {
        (void)name;
        return false;
    }
    // The first start's recommended settings (no screen size configured
    // yet): the shell runs them on an options form without frame and applies
    // them for good; nothing is written to game.ini. The default has none.
    virtual void run_first_configuration() {}
    // A form goes: the held keys it took are forgotten (the default holds
    // none).
    virtual void forget_form_keys(game_form_c* form) { (void)form; }
    // The restart request (the message loop restarts the game).
    virtual void request_restart() { restart_requested = true; }
    bool restart_requested = false;
    // Clears both bits of the named override (its mark and its value).
    virtual void clear_ui_override(const char* name) { (void)name; }
    // The tip text.
    virtual void set_tip(const char16_t* text) { tip = text != nullptr ? text : u""; }
    std::u16string tip;
    // The form of that description name maps the control to the handler
    // name; false when the form is not open.
    virtual bool set_form_control_script(const char* form, const char* control, const char* handler) {
        (void)form, (void)control, (void)handler;
        return false;
    }
    // Shows or hides a named object of the open form's frame; false when
    // the form is not open or has no such object.
    virtual bool set_form_control_visible(const char* form, const char* object, bool visible) {
        (void)form, (void)object, (void)visible;
        return false;
    }
    // The arena screen while it is the screen on display, else null.
    virtual arena_form_port_c* get_arena_form() { return nullptr; }
    // The battle screen's selected entry of the hero's spell list, which
    // the spell cast of a player-controlled side takes (-1: none).
    virtual std::int32_t get_arena_selected_spell() { return -1; }
    // Whether the UI toolkit's module runs (none in this port).
    virtual bool gui_module_exists() const { return false; }
    // Creates and activates a spawned UI frame of that description for a
    // world object's attachment, closing after lifetime seconds.
    virtual void spawn_attached_ui_frame(const char* ui_name, float lifetime) { (void)ui_name, (void)lifetime; }
    // The running cut-scene player (game/session's cutsceneplayer_c); it
    // deletes itself when its script is done.
    servlib::hook_s cutscene_player;
    // The difficulty index and the two coefficients of that difficulty
    // (money, rage).
    virtual std::int32_t difficulty_index() const { return 0; }
    virtual float money_coefficient() const { return 1.0f; }
    virtual float rage_coefficient() const { return 1.0f; }
    // The running difficulty's "bosshp" and "bossatk" factors: a boss's
    // health and attack are raised by them.
    virtual float boss_hp_coefficient() const { return 1.0f; }
    virtual float boss_attack_coefficient() const { return 1.0f; }
    // The running difficulty's "exp" entry of "difficulty_k" (experience
    // found in boxes).
    virtual float exp_coefficient() const { return 1.0f; }
    // The names of the arena logic bits, bit i named by entry i.
    virtual std::vector<std::string> logic_bit_names() const { return {}; }
    // Whether the building screen is open.
    virtual bool building_screen_open() const { return false; }
    // The open building screen's form-state word (0 without one); its bit
    // kBuildingCameraLock holds the hero camera's rotation.
    virtual std::uint32_t building_form_state() const { return 0; }
    static constexpr std::uint32_t kBuildingCameraLock = 0x100;
    // The logic unit the open building screen shows (null: none), and the
    // rebuilding of its troop, item and spell lists from that unit.
    virtual logic_unit_c* building_screen_unit() const { return nullptr; }
    virtual void refresh_troop_panel() {}
    virtual void refresh_item_panel() {}
    virtual void refresh_magic_panel() {}
    // Forgets the item whose pacification battle ran (a battle is settled).
    virtual void clear_pacified_item() {}
    // The level of the item whose inner world was entered; false when none.
    virtual bool entered_item_level(std::uint32_t& level) const {
        (void)level;
        return false;
    }
    // Reads the configuration tables again (a script changed one).
    virtual void reload_config_tables() {}

    // ---- the adventure map ------------------------------------------------------------
    // The cursor the map chose for the mouse ("arrow", "boat", "anchor",
    // "nopath" or an atom's own); the default keeps the name and sets the
    // core's cursor of that name.
    virtual void set_map_cursor(const char* name);
    std::string map_cursor;
    // The radius round the view centre over which the map's lighting zones
    // blend (the explored bytes are stamped whatever it is).
    virtual float view_blend_radius() const { return 0.0f; }
    // The hero chosen on the new-game screen (negative: none chosen yet, and
    // the map takes the first).
    std::int32_t hero_selection = -1;
    // What the player entered for a new game; the map's hero unit takes it.
    struct new_game_s {
        std::u16string name;
        std::u16string nickname;
        std::u16string petname;
        std::int32_t heraldic = 0;
    };
    new_game_s new_game;

    // ---- locations ----------------------------------------------------------------------
    // Flags-word bits of a location switch: a switch runs (set by the
    // session's switch, cleared at its end); the tracking camera is kept.
    static constexpr std::uint32_t kSwitchingFlag = 0x1000;
    static constexpr std::uint32_t kTrackerCameraFlag = 0x2000;
    // The recent-location lists, one of maps and one of arenas, most
    // recently noted first. A listed name moves to the front; a new one goes
    // to the front, and then every map beyond game.ini's "in_mem_maps" and
    // every arena beyond "in_mem_arenas" (each at least 1) is unloaded from
    // the session and dropped, last first. (Other places call it
    // touch_location.) The session's current location is spared here: it
    // goes with trim_recent_locations once the new location is in, so a load
    // that fails leaves the player where they were.
    void note_location(const char* name, bool arena);
    // Unloads and drops what lies beyond the limits, the current location
    // included.
    void trim_recent_locations();
    // Takes a name off both lists without unloading anything (a load that
    // failed).
    void forget_location(const char* name);
    const std::vector<std::string>& recent_maps() const { return recent_maps_; }
    const std::vector<std::string>& recent_arenas() const { return recent_arenas_; }

    float last_progress = -1.0f;
    bool last_progress_flag = false;
    std::uint32_t requests = 0;
    std::uint32_t tracked_quest = 0;

    // ---- battle scripts ----
    // Opens the "visa" form with the battle whose visa it chooses.
    virtual void open_visa_form(location_arena_data_c* data) {
        (void)data;
        open_form(nullptr, 0, "visa", "");
    }

protected:
    // The statistics folder for writing: the game-variable folder.
    servlib::storage_folder_c& stats_storage();

private:
    std::unique_ptr<servlib::storage_folder_c> game_vars_;
    std::map<std::string, state_loader_fn> loaders_;
    std::map<std::string, interface_info_container_c*> info_containers_;  // one reference each
    std::vector<levelup_entry_s> levelup_queue_;
    std::map<std::string, std::int32_t> unit_pick_counters_;
    std::unique_ptr<servlib::timer_subscriber_c> levelup_processor_step_;
    std::vector<std::string> recent_maps_;
    std::vector<std::string> recent_arenas_;
    economy_table_c economy_table_;
    void trim_recent(const char* spare);
};

using create_game_ui_fn = game_ui_port_c* (*)();
// The factory the core's Initialize uses; null restores the default.
void SetGameUiFactory(create_game_ui_fn factory);
// Whether a factory is set (a program leaves one a test set in place).
bool HasGameUiFactory();
game_ui_port_c* create_game_ui();

bool GameUiExists();
void SetGameUiExists(bool exists);

// The game's frame callback and the frame list it goes on, handed down by
// the start-up chain: the UI's init puts the callback on the list and its
// term takes it off, so frames run exactly while a UI exists. Null (the
// default) leaves the list alone.
void SetGameUiFrameCallback(Callbacker_T<void>* frame_list, void (*frame_callback)());
// What SetGameUiFrameCallback was given (null when nothing).
Callbacker_T<void>* GameUiFrameList();
using game_ui_frame_fn = void (*)();
game_ui_frame_fn GameUiFrameCallback();

// UI_Game_c: the root of the game's user interface, one per run. The core
// module makes it through the game-UI port's factory (SetGameUiFactory) and
// drives it: init, start, the per-frame update and draw, deferred frame
// deletion, term. It owns the stack of open forms (bottom first) and walks
// it in input order, and keeps the state words the screens test; the state
// below the screens (flags and pause words, queues, loaders, game variables
// and statistics, info containers, recent locations, the held item) is the
// port's own.
//
// Other names: open_form_by_name is what start and the location switch use;
// close_forms_except is close_all_forms_except; lock_for_scenario raises the
// block counter ("hernm"); has_blocking_form is get_blocking_form != null.
#pragma once

#include "game/core/game_ui_port.h"
#include "game/core/form_processing.h"
#include "game/core/module_core.h"
#include "game/ui/ui_records.h"
#include "game/logic/logic_support.h"
#include "game/ui/ui_rule_tables.h"

#include "engine/servlib/maths/random.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

class gui_frame_c;
class cutsceneplayer_c;
class game_form_c;
class game_form_building_c;
class form_custom_processing_c;
class save_entry_c;
class skill_c;
struct arena_actor_logic_params_s;
struct moral_level_s;
struct moral_record_s;
struct RenderMode_t;
class clip_dist_table_c;

namespace servlib {
class block_par_c;
class storage_folder_c;
class timer_subscriber_c;
}

// The player's options as the options screen edits them (game.ini's values
// and app.ini's language). The texture qualities keep the device's classes
// in the order 1, 3, 2, 4.
struct game_options_s {
    std::int32_t screen_width = 0;
    std::int32_t screen_height = 0;
    bool fsaa = false;
    bool vsync = false;
    std::int32_t shadow_resolution = 0;
    bool shadowmap_4sample = false;
    float master_volume = 0.0f;
    float sound_volume = 0.0f;
    bool sound_on = false;
    float music_volume = 0.0f;
    bool music_on = false;
    float gamma = 0.0f;
    std::int32_t anim_speed = 0;
    std::int32_t clip_distance = 0;
    std::int32_t water_quality = 0;
    std::int32_t refresh_rate = 0;
    bool rotate_radar = false;
    bool movies = false;
    bool invert_x = false;
    bool invert_y = false;
    float mouse_sens = 0.0f;
    bool stereo = false;
    bool unit_shadow = false;
    float stereo_effect = 0.0f;
    std::int32_t filter = 0;
    std::int32_t skipmip_landscape = 0;
    std::int32_t skipmip_units = 0;
    std::int32_t skipmip_particles = 0;
    std::int32_t skipmip_other = 0;
    std::string language;
};

// The game's start parameters (the new-game screen fills them).
struct hero_start_params_s {
    std::u16string hero_name = u"Brann";
    std::u16string nickname = u"Halvarsen";
    std::u16string pet_name;
    std::int32_t heraldry = 0;
    std::int32_t hero_class = -1;
    std::int32_t difficulty = 0;

    // The save record "hero": "pn", "n", "nickname", "h", "c", "d" (read
    // back with empty texts, 0 and class -1 for missing fields).
    void save(servlib::storage_folder_c& folder) const;
    void load(const servlib::storage_folder_c& folder);
};

class UI_Game_c : public game_ui_port_c {
public:
    // Flags-word bits.
    static constexpr std::uint32_t kInitialised = 0x1;
    static constexpr std::uint32_t kFramesMarked = 0x8;
    static constexpr std::uint32_t kDestroying = 0x10;
    static constexpr std::uint32_t kCursorHidden = 0x40;
    static constexpr std::uint32_t kCreatingForm = 0x80;
    static constexpr std::uint32_t kDiscardEffects = 0x8000;
    static constexpr std::uint32_t kPointerOverForm = 0x10000;
    static constexpr std::uint32_t kTearingDown = 0x100000;
    // Request-word bits: inventories, army panels, quest tasks, town screen,
    // medal check (the one that survives the pass).
    static constexpr std::uint32_t kRequestInventory = 0x1;
    static constexpr std::uint32_t kRequestArmy = 0x2;
    static constexpr std::uint32_t kRequestQuests = 0x4;
    static constexpr std::uint32_t kRequestTown = 0x10;
    static constexpr std::uint32_t kRequestMedals = 0x20;
    // The periods of the request pass and of the forms' periodic pass.
    static constexpr double kRequestPeriod = 0.277;
    static constexpr double kFormPeriod = 0.117;

    // The frame of a world object's attachment (ui_game_spawn.h).
    class spawn_ui_c;

    UI_Game_c();
    ~UI_Game_c() override;

    // Installs UI_Game_c as what the core module makes (and says a game UI
    // exists); uninstall restores the port's default.
    static void install();
    static void uninstall();

    // ---- life -------------------------------------------------------------------------
    // The start save name ("-load"); empty: none. Ends in start, directly
    // or after the start-up videos.
    void init(const char* start_save) override;
    void term() override;
    void start();
    // Ends the running game: every form destroyed (top first) and the
    // marked frames deleted, the core's timed actions dropped, the battle
    // and the logic server stopped; then the menu music at full volume and
    // app.ini's "main_menu_form"; the spell book forgets its place and the
    // next effect pass is discarded.
    void return_to_main_menu();
    // With "cl_movies" off, start at once; else the play list of the
    // "startvideo<n>" keys and the player over it (an empty list too: the
    // player cannot start it, and the game starts at once).
    void play_start_videos();
    // Makes the player of start_videos and starts it; when the first movie
    // starts, video_sequence_frame takes the frames over (until the sequence
    // ends and start runs). False, with a log line, when it cannot start.
    bool begin_video_sequence();
    // The per-frame passes: request pass, tick walk, periodic pass, cursor.
    void update() override;
    void draw() override;
    // Deletes the marked form frames and spawn frames and clears the
    // frames-marked bit; nothing while that bit is clear.
    void delete_marked_frames();
    // Advances the shell's passes by dt seconds (the core's frame time is
    // what update uses).
    void update_passes(double dt);
    // With the "clip_cursor" option: in full screen the pointer stays in the
    // main window's rectangle; windowed, any clipping is released.
    void clip_cursor_to_window();
    // The running cut-scene is told each frame whether the game is paused.
    void step_cutscene();
    // While a cut-scene runs: two opaque black bars over the whole width,
    // each its stripe percentage of the screen height, in screen pixels;
    // true when a cut-scene runs (the frames are then not updated).
    bool draw_cutscene_bars();

    // ---- delayed UI actions ------------------------------------------------------------
    // The UI's delayed actions, at most one per object they are about, on the
    // core's real-time countdowns; a new action for an object cancels the
    // one before. Without a core the action runs at once. The UI owns them:
    // its end cancels every one still waiting.
    void add_timer_subscription(const void* object, std::unique_ptr<servlib::timer_subscriber_c> action,
                                double seconds);
    // Takes the object's action out (a firing action takes itself out
    // before it runs, and ends with the returned pointer); null when none.
    std::unique_ptr<servlib::timer_subscriber_c> take_timer_subscription(const void* object);
    // Removes the object's action and cancels its countdown.
    void remove_timer_subscription(const void* object);
    // Cancels every action and empties the map.
    void cancel_timer_subscriptions();
    std::size_t timer_subscription_count() const { return timer_subscriptions_.size(); }

    // ---- pause -------------------------------------------------------------------------
    // Sets or clears bits of the pause word; crossing zero pauses or resumes
    // game time (core bit 2, time scale 0 / the stored scale).
    void set_pause_flags(std::uint32_t bits, bool on) override;
    void pause_game_time();
    void resume_game_time();
    float game_time_scale() const { return time_scale_; }

    // ---- forms ------------------------------------------------------------------------
    // Opens the form described under the name (processor may be null; the
    // call takes it): null when the description or its class is missing,
    // the form was open already (it is raised) or a restricted request was
    // refused. value_a non-zero hands both values to the form.
    game_form_c* open_form(form_custom_processing_c* processor, std::int32_t extra, const char* name,
                           const char* parameter, std::int32_t value_a, std::int32_t value_b);
    void open_form(form_custom_processing_c* processor, std::int32_t mode, const char* name,
                   const char* parameter) override;
    // Without a processor; a missing description opens nothing silently.
    game_form_c* open_form_by_name(const char* name);
    // The visa selector "visa" with the battle whose realm it chooses (the
    // opener sets pause bit 0x100).
    void open_visa_form(location_arena_data_c* data) override;
    // The form described under the key (an object's infobox form), without
    // a processor, its parameter the text (UTF-8) the form shows.
    game_form_c* open_form_with_text(const char* key, const std::u16string& text);
    // While the adventure map is the top form: its army tooltip of the unit
    // of that id; false, nothing shown, otherwise.
    bool show_army_info(const char* unit_id) override;
    // army_relative_strength_text of the army tooltip.
    std::u16string army_strength_label(std::int32_t leadership, logic_unit_c* unit) override;
    void close_form(const char* name) override;
    // Destroys every form whose name differs (every form for null).
    void close_forms_except(const char* name) override;
    // Closes the other forms one by one through close_form.
    void close_other_forms(const char* name);
    game_form_c* find_form(const char* name) const;
    bool is_form_open(const char* name) const override;
    // The first form of the input walk. It is kept until the stack changes
    // (a form opened, closed or restacked): a form's placement flags or
    // group set after it opened take effect at restack_forms.
    game_form_c* get_active_form() override;
    game_form_c* get_blocking_form(game_form_c* form) override;
    bool has_blocking_form(game_form_c* form) { return get_blocking_form(form) != nullptr; }
    bool has_blocking_form() override;
    void restack_forms();
    // Picks the layout variant for the size and rebuilds every open form's
    // frame from it.
    void relayout_forms(std::int32_t width, std::int32_t height);
    // The forms of one walk in input order (the draw walk; each_once: the
    // tick pass's own list that ends at a form already walked).
    std::vector<game_form_c*> walk_forms(bool each_once);
    // The form was among those the last tick pass collected and ticked
    // (compared by address only: a form closed since is never read).
    bool is_form_updated(const game_form_c* form) const;
    const std::vector<std::unique_ptr<game_form_c>>& open_forms() const { return forms_; }
    std::uint32_t form_mode_word() const { return form_mode_word_; }
    void update_cursor();
    // CtlHandle: the open form's control binding; false when not open.
    bool set_form_control_script(const char* form, const char* control, const char* handler) override;
    // The forms' layout variant table, game options and screen size, as
    // get_layout_resolution reads them.
    static std::u16string layout_resolution();
    // While an item is dragged: every control of the open forms' frames
    // (the army panel's frame of a map, reserve or hero window that has
    // one, else default_frame) leaves the mouse-over test (gui flag 0x400),
    // except item slots ("slot_...") and their backgrounds ("bck...");
    // unlock_form_controls clears the flag again.
    void lock_form_controls(gui_frame_c* default_frame);
    void unlock_form_controls(gui_frame_c* default_frame);
    // The open forms bottom first, each with its frame's objects in list
    // order, one line each: name, kind (button, picture, text or object),
    // position and size, and "hidden", a button's state, a picture's
    // texture or a text's text when they apply. For reading a screen back
    // (tests, a headless run's report).
    std::string describe_forms() const;

    // ---- script calls --------------------------------------------------------------------
    // Runs the Lua function that handlers.txt maps the key to (the key
    // itself when it maps to nothing or to an empty name) with the text as
    // its one argument, and answers the string it returned; empty when the
    // call did not run, failed or answered anything but a string. Texts are
    // cut to kScriptTextLimit bytes. The context object (null: keep the
    // current one) is the UI's context object for the call's duration.
    // (The key is 8-bit here; other places pass it wide.)
    static constexpr std::size_t kScriptTextLimit = 255;
    std::string gcall(const char* key, const char* text) override { return gcall(key, text, nullptr); }
    std::string gcall(const char* key, const char* text, servlib::hook_target_c* context);
    // handlers.txt (loaded on first use); never empty: a table that loads
    // empty gets the one filler entry "blabla".
    const servlib::block_par_c& get_handlers_table();
    // What a running script call is about.
    servlib::hook_s context_object;

    // The linked screens as their ports: null while the link is empty; a
    // linked form of another class is fatal ("NULL pointer conversion").
    arena_form_port_c* get_arena_form() override;
    // True while the gui module runs.
    bool gui_module_exists() const override;
    // A spawn frame of that description script and lifetime, made active
    // (in front of the frames); it goes when its lifetime runs out.
    void spawn_attached_ui_frame(const char* ui_name, float lifetime) override;
    // The human side's pending action from the battle screen (its code 0..6
    // and target); -1 without a battle screen.
    std::int32_t take_arena_action(attack_selection_s& out);
    // The battle screen's spell list read at its current index: that
    // entry's spell id; -1 without a battle screen, and -1 with the range
    // error "get: out of range of array" for an index outside the list.
    std::int32_t get_arena_selected_spell() override;
    // The developer item hot keys: every "items.txt" block whose "hotkey"
    // starts with the digit changes the hero's count by its second value and
    // its limit by its third (the second when there is none), up or down;
    // "experience" is given, never taken ("cant decrease experience" stops
    // the run). Each change is shown for 3 s.
    void run_item_hotkey(std::int32_t digit, bool decrease, logic_unit_c* hero);
    // The load's quest fixer: config.txt's "fixer" N (an unsigned decimal
    // number, not 0) completes and drops running quest N, then starts N
    // again from the session's definition, whose units come from
    // "quest_<N>.lu" when it has none yet.
    void run_quest_fixer();
    map_form_port_c* get_map_form() override;
    // The map screen's journal notice on or off; nothing without a map screen.
    void show_journal_notice(bool on);
    hero_window_port_c* get_hero_window() override;
    // The world map's (form_bigmap.cpp).
    void collect_discovered_locations(std::vector<std::string>& list, bool merge_saved) override;
    void redraw_location(const char* location, bool no_fallback) override;
    // A floating object on the adventure-map screen's frame while that
    // screen is open with one, else on the battle screen's; its settings
    // are the named block of config.txt, its anchor (x, y, z, 1), and the
    // object takes the name. False when neither screen has a frame or the
    // kind makes nothing.
    bool add_ffo(std::int32_t kind, const char* name, const char16_t* text, const float anchor[3],
                 const char* config) override;
    // CtlVisible: shows or hides a named object of the open form's frame.
    bool set_form_control_visible(const char* form, const char* object, bool visible) override;
    // Queues the tag for the open form's next periodic refresh (once).
    bool refresh_form_tag(const char* form, const char* tag) override;

    // ---- message boxes ----------------------------------------------------------------
    // Flags-word bit: a queued message box is showing.
    static constexpr std::uint32_t kQueuedBoxShowing = 0x400;
    // The countdown before a taken queue entry runs.
    static constexpr double kReplayDelay = 0.001;
    // Shows the form "message_box" for the request at once, unless a
    // cut-scene runs, it is queue-only, a conversation blocks ("chat" open
    // unless the conversation runs a script: kStateDeferredChatAnswer of the
    // state flags), a message box is up, or it waits for pending
    // level-ups outside a battle arena: then its text is frozen (labels
    // expanded, "<gen=" tags resolved) and it is queued at priority 20.
    void message_box(const char* kind, const char16_t* text, std::uint32_t pause_bits,
                     std::unique_ptr<gui_listener_c> yes, std::unique_ptr<gui_listener_c> no, const char* owner,
                     bool wait_levelups, bool queue_only) override;
    // Inserts the entry by priority (descending; the last runs first).
    void queue_message_box(std::unique_ptr<post_levelup_commands_c> entry) override;
    // The adventure-map screen's step: with kQueuedBoxShowing clear and an
    // entry queued, sets the bit and runs the last entry after kReplayDelay
    // on the core's countdowns. True when an entry was taken.
    bool replay_message_queue();
    // The adventure-map screen's step: true while a queued box shows,
    // else what replay_message_queue answers.
    bool start_next_message_box();
    // Empties the queue and clears kQueuedBoxShowing (a save is loaded).
    void clear_message_queue();
    const std::vector<std::unique_ptr<post_levelup_commands_c>>& message_queue() const { return command_queue_; }
    std::uint32_t message_box_processors() const override;
    // The hero's level-up dialog gets a levelup_processing_c (entry, 0,
    // step, 0); spirit entries keep the port's default until their dialog
    // exists.
    interface_info_container_c* make_levelup_processor(const levelup_entry_s& entry, float delay,
                                                       std::unique_ptr<servlib::timer_subscriber_c> next) override;
    // The retreat notice with a retreat_processing_c registered as "vic".
    void open_retreat_dialog(interface_info_container_c* reward) override;
    // The new-achievement dialog for what was earned (kind 0 an achievement,
    // 1 a hero title, 2 the end of the game), its processor registered as
    // "nap"; the listener hears when the dialog is dismissed.
    void show_new_achievement(std::int32_t kind, const char* name, std::unique_ptr<gui_listener_c> listener) override;

    // The quick load (F8 of the generic forms): the newest quick save of
    // this campaign, loaded at once when current, else after the player
    // confirmed the "badsave" question (one timer tick after the answer);
    // every request is counted.
    void do_quick_load();
    // The game UI's "bnums" record from a loaded save: a copy of its bytes,
    // or 4 zero bytes when it had none.
    void set_bnums(const std::vector<std::uint8_t>& bytes);
    std::uint32_t quick_load_requests = 0;
    // Saves into a new quick entry (the manager keeps two older ones),
    // capturing the thumbnails first unless told to keep them; every
    // request is counted (a refused one too).
    void quick_save(bool keep_thumbnails);
    std::uint32_t quick_save_requests = 0;
    // A save into a fresh automatic entry (its permission may refuse).
    void auto_save() override;
    // Loads the entry, cursor locked "busy"; on success the build numbers
    // become the save's "bnums" (one word 0 without them).
    void finish_quick_load(const save_entry_c& entry, const std::vector<std::uint8_t>& builds);
    // Runs the task at the core's next timer tick (the UI keeps it).
    void defer_quick_load(std::unique_ptr<servlib::timer_subscriber_c> task);

    // ---- info containers ------------------------------------------------------------
    // The container registered under the tag, or null.
    interface_info_container_c* find_info_container(const char* tag) const { return info_container(tag); }
    // A text generator bound to the unit (null: none) becomes "gen".
    void publish_for_logic_unit(logic_unit_c* unit) override;

    // ---- cameras and locations ---------------------------------------------------------
    // The "default" camera for the current location, made by the camera port
    // (the argument is not used); false when none was made.
    bool setup_default_camera(std::int32_t unused = 0);
    // After the session switched: the tracker camera again when a tracker
    // run asked to keep it (flag 0x2000), else the default camera; then the
    // location's screen ("arena" or "map"). The switch flags are cleared and
    // the next effect pass discards its requests.
    void on_location_switch(bool arena) override;
    // The end of a cut-scene that asked for it: the default camera again.
    void restore_normal_view() override;
    // ---- keyboard and mouse --------------------------------------------------------------
    // Keys a form may hold at once.
    static constexpr std::size_t kHeldKeyLimit = 16;
    // Mouse parameters of the input events.
    static constexpr std::int32_t kMouseLeftParam = 230;
    static constexpr std::int32_t kMouseRightParam = 231;
    static constexpr std::int32_t kDoubleClickParam = 233;
    static constexpr std::int32_t kDoubleClickKey = 1000;
    // The key callback: Print Screen takes a screenshot (a video with Ctrl),
    // every other key goes to on_input with its scan code (bits 16-22 of
    // the key data, the extended bit 24 as bit 7).
    void on_key_message(std::uint32_t message, std::uintptr_t virtual_key, std::intptr_t key_data);
    // The mouse callback: moves run the hover pass and clear the
    // double-click clock; buttons and the wheel become input events. Other
    // messages are answered unchanged.
    std::intptr_t on_mouse_message(std::uint32_t message, std::uintptr_t first_param);
    // An input event offered to the forms in input order; a pressed key is
    // remembered with the form that took it, whose release it gets even
    // when another form became active. Then the global keys (Escape/F3:
    // "save_load") and, in developer mode, the developer hot keys.
    // Most events are a press the active form takes or the release of the
    // key it holds: those go the short way written here, so that the
    // callers keep the event in their own registers across the form's call;
    // every other event goes the long way (ui_input.cpp).
    [[gnu::always_inline]] inline bool on_input(bool down, std::int32_t key, std::int32_t parameter) {
        // The developer flag and the 3-and-D question (asked again only
        // after the feed's key state changed) send events the long way.
        if ((g_core != nullptr && (g_core->flags & CORE_DEV_MODE) != 0) ||
            quick_version_word_->load(std::memory_order_acquire) != quick_version_)
            return on_input_in_general(down, key, parameter);
        if (down) {
            game_form_c* form = quick_press_;
            if (form == nullptr || key == 4) return on_input_in_general(down, key, parameter);
            // An event dispatched from inside the answer, or a change of the
            // stack, marks input_depth_ and finds the short ways closed.
            quick_press_ = nullptr;
            input_depth_ = 1;
            const bool took = form->input(true, key, parameter);
            if (!took || input_depth_ != 1) [[unlikely]]
                return quick_press_answered(took, key, parameter);
            input_depth_ = 0;
            // Held record 0 is hooked on the form (when the form died taking
            // the key, its release reaches nobody); the armed release stands
            // for the record until the long way writes it out.
            quick_release_ = key;
            return true;
        }
        if (key != quick_release_) return on_input_in_general(down, key, parameter);
        auto* form = static_cast<game_form_c*>(held_keys_[0].form.target);
        // Record 0 keeps its hook for the next press.
        quick_release_ = kNoQuickRelease;
        quick_press_ = armed_form_;
        return form != nullptr && form->input(false, key, parameter);
    }
    // The hover pass over the forms in input order; true when any form
    // reported the pointer over it.
    bool on_mouse_move();
    // Drops the held keys of a form that goes away, searched from the first,
    // the last record filling each gap.
    void forget_form_keys(game_form_c* form) override;
    // Joins or leaves the window's key and mouse message lists.
    void install_input_callbacks();
    void remove_input_callbacks();
    std::size_t held_key_count() const { return quick_release_ != kNoQuickRelease ? 1 : held_count_; }
    // The key of held record i (0 past the count).
    std::int32_t held_key_code(std::size_t i) const {
        if (quick_release_ != kNoQuickRelease) return i == 0 ? static_cast<std::int32_t>(quick_release_) : 0;
        return i < held_count_ ? held_keys_[i].key : 0;
    }
    // Destroys every open form whose mode word has one of the bits (nothing
    // while the stack is torn down), then recomputes the form mode word.
    void close_forms_with_mode(std::uint32_t mask);

    // ---- services --------------------------------------------------------------------------
    // Watches the object: at the next location switch it hears on_timer(4)
    // once, when it still exists (other places call it watch_object).
    void add_location_switch_listener(servlib::timer_subscriber_c* listener) override;
    // One more scenario lock, and the hero halted: its walking client (the
    // boat's while it rides one) stops its segment, finishes its way-walk
    // and follow-path brains and stops turning. A hero or boat client that
    // is no walking client is fatal (other places call it hold_hero).
    void lock_for_scenario() override;
    // The session's per-frame step of the registered item scripts on a
    // current location: off an arena the object timer ("objtickttl") falls
    // by the core's frame time and, below 0, restarts at its period and
    // runs "tick"; while new items are counted one is taken and, with a
    // hero, "newobjr" runs.
    void tick_objects() override;
    // The location switch tells the watched objects and forgets them.
    void prepare_switch() override { notify_watched_objects(); }
    void notify_watched_objects();
    std::size_t watched_object_count() const { return watched_.size(); }
    // Asks the request pass for the army panels (request-word bit 1) and the
    // open inventories (bit 0: each forwards a body and a rucksack rebuild).
    void request_army_refresh() override { requests |= kRequestArmy | kRequestInventory; }
    // The open inventory dialogs rebuild at once, in the order they opened.
    void announce_body_changed() override;
    void announce_rucksack_changed() override;
    // Every army panel updates slots 1-8, as the pairs (1,2) (3,4) (5,6) (7,8).
    void refresh_army_slots() override;
    // Walks a location's "bytemap" (a file item of (16 szy) x (16 szx) bytes,
    // rows first) with its "szx" and "szy": the cell callback gets row,
    // column and byte. Nothing is walked when a size is absent or negative,
    // the item is no file or its size differs (sizes checked in 64 bits).
    // False when nothing was walked.
    using bytemap_cell_fn = void (*)(void* context, std::int32_t row, std::int32_t column, std::uint8_t value);
    static bool walk_location_bytemap(const servlib::storage_folder_c& data, bytemap_cell_fn cell, void* context);

    // ---- rule-table texts ---------------------------------------------------------------
    // Four floats, 1 by default, from the first four "|"-separated pieces
    // (an optional "-", digits and one "."; an empty piece keeps 1).
    static void parse_four_floats(const std::u16string& text, float (&out)[4]);
    // Two unsigned decimals split at the first of the separators; a side
    // that is no number takes its default, as does the second without a
    // separator.
    static void parse_number_pair(const std::u16string& text, std::uint32_t& first, std::uint32_t& second,
                                  const char16_t* separators, std::uint32_t first_default,
                                  std::uint32_t second_default);
    // 0 when no click is pending, else the tick of the first click.
    std::uint32_t double_click_clock = 0;

    // ---- main window ---------------------------------------------------------------------
    // Moves the main window to (0, 0) with the configured size: full screen
    // as a pop-up window; windowed grown so that its client area has the
    // size (outer = 2 x configured - reported client).
    void apply_window_size();
    // The display-mode callback: the configured size again in the mode's
    // window kind (corrected once by what the device reports), then the
    // open forms laid out for it.
    void on_display_mode(const RenderMode_t* mode);
    // The entry on the core's display-mode list (reaches the game UI).
    static void display_mode_entry(const RenderMode_t* mode);
    // Sets the display mode; when the device reports another size, sets it
    // again with twice the size minus the reported one.
    static void set_display_size(std::int32_t width, std::int32_t height, bool windowed);

    // ---- loading loop ---------------------------------------------------------------------
    // The loading screen while the main loop stands: the first report opens
    // "loading" (closing the other forms unless kTearingDown) and fills its
    // bar to 0.15 (0.95 for a report of 1 or more) in 20 steps of at least
    // 1 ms; reports of 0..1 set 0.6 p + 0.15 and render a frame when forced
    // or 1/60 s has passed; a negative report fills from 0.85 (unless the bar
    // stands above 0.86) and closes the screen. The core's CORE_UI_LOADING
    // is set while it is up.
    void update_loading(float progress, bool force);
    void show_load_progress(float value, bool flag) override {
        game_ui_port_c::show_load_progress(value, flag);
        update_loading(value, flag);
    }
    // One frame of the UI alone: target 4, cleared with flags 7, the frames
    // updated with dt, presented.
    void render_loading_frame(double dt);
    // Frames render_loading_frame rendered (all runs).
    std::uint32_t loading_frames = 0;

    // ---- the town screen ------------------------------------------------------------
    // The open town screen (the link of the description "building") and
    // its building unit and row refreshes (defined with the screen).
    bool building_screen_open() const override;
    // The open town screen itself, or null.
    game_form_building_c* get_building_form() const;
    std::uint32_t building_form_state() const override;
    logic_unit_c* building_screen_unit() const override;
    void refresh_troop_panel() override;
    void refresh_item_panel() override;
    void refresh_magic_panel() override;

    // ---- the map screen's services ----------------------------------------------------
    // The float of the variable folder's item of that name (0 when none).
    float get_game_var_float(const char* name);
    // The developer and cheat commands of the map screen's command line:
    // the first word names the command (compared ignoring case, "fps"
    // exactly), the others are its arguments; other words do nothing.
    void docmd(const std::vector<std::string>& words);
    // Adds "day/<day>/cmd/<words joined by />" under the current location's
    // name to the game variables' "cheatlog" folder (made when missing).
    void log_cheat(const std::vector<std::string>& words);
    // The owner id the hero's boats share ("cbbuid"): made from the core's
    // boat counter the first time and kept in the game variables.
    std::uint32_t hero_boat_owner_id();
    // ---- treasure search and digging (ui_dig.cpp) ------------------------------------------
    // The hero stepped: shows the marker effect ("default_treasure_effect")
    // on the nearest buried box within the hero's "search_radius" (farther
    // than the hero's own bound radius); a shown marker stays while the hero
    // is within the radius of it.
    void update_treasure_marker();
    void refresh_hero_surroundings() override { update_treasure_marker(); }
    // Digs out the nearest buried box within the search radius at a free
    // random point near its spot, with the success effect and sound; the
    // failure effect and sound at the hero when there is none. Nothing at
    // all while paused, blocked, in a cutscene, airborne, in a boat or
    // without a placed hero.
    void dig();
    // How many digs were asked for (the map screen's dig key and button).
    std::uint32_t dig_presses = 0;
    // Whether the hero flies, or takes off or lands now; false without a
    // hero client.
    bool is_hero_airborne() const;
    // Whether the hero takes off or lands now (its transition runs, a rate
    // that is no number counting as running); false without a hero client.
    bool is_hero_in_flight_transition() const override;
    // Takes the marker effect atom out of its own location (left to a
    // location being destroyed, which takes it along) and forgets it.
    void remove_treasure_marker() override;
    // The marker effect atom shown now (empties when the atom dies).
    servlib::hook_s treasure_marker;

    // ---- other state ------------------------------------------------------------------
    bool is_locked() const;
    bool cutscene_running() const override { return cutscene_player.target != nullptr; }
    // The row of "morale.txt" for a morale value (-5..+5, clamped to the
    // first and last rows), read into the rule side's morale data as the
    // game data loads.
    const moral_level_s& morale_row(std::int32_t morale) const;
    float critical_damage_coefficient() const override;
    const std::string& start_save_name() const { return start_save_; }

    // ---- rule tables, effect requests and statistics ---------------------------------
    // Reads the rule tables from the game tables (at init, and again when a
    // script changed a configuration value); the per-location difficulty
    // rows go into the port's economy table.
    void read_rule_tables();
    void reload_config_tables() override { read_rule_tables(); }
    // The row of a keyed table ({key, payload} rows, see
    // ui_rules::find_table_row_index) chosen by the value; null for an
    // empty table.
    template <class Row>
    static const Row* find_table_row(std::span<const Row> rows, std::int32_t value) {
        std::vector<std::int32_t> keys;
        keys.reserve(rows.size());
        for (const Row& row : rows) keys.push_back(static_cast<std::int32_t>(row.key));
        const std::optional<std::size_t> index = ui_rules::find_table_row_index(keys, value);
        return index ? &rows[*index] : nullptr;
    }
    // The spirit level reached with the experience and the threshold of the
    // next level; the threshold at which the current level began.
    std::pair<std::int32_t, std::int32_t> spirit_level_by_exp(std::int32_t experience) const;
    std::int32_t spirit_level_start_exp(std::int32_t experience) const;
    // A coefficient row of "difficulty_k" for the game's difficulty.
    float difficulty_coefficient(difficulty_row_e row) const {
        return rules.coefficient(row, start_params.difficulty);
    }

    std::span<const std::int32_t> hero_exp_table() const override { return rules.hero_exp; }
    std::span<const std::int32_t> spirit_exp_table() const override { return rules.battle_exp; }
    std::span<const std::int32_t> leadership_table() const override { return rules.leadership; }
    std::int32_t lead_dispersion() const override { return rules.lead_dispersion; }
    float lead_difficulty_factor() const override { return difficulty_coefficient(difficulty_row_e::alead); }
    std::span<const std::string> race_names() const override { return rules.races; }
    std::span<const std::string> resistance_names() const override { return rules.resistances; }
    const servlib::str_array_c* propbit_names() const override { return &rules.propbits; }
    float spirit_exp_factor() const override { return difficulty_coefficient(difficulty_row_e::spexp); }
    // The level a spirit's experience reached in the spirit table.
    std::int32_t spirit_level_for_exp(std::int32_t amount) const {
        return exp_table_level_for(spirit_exp_table(), amount, spirit_exp_factor());
    }
    const std::vector<std::string>& spirit_order() const override { return rules.spell_order; }
    float difficulty_factor() const override { return difficulty_coefficient(difficulty_row_e::exp); }
    float exp_coefficient() const override { return difficulty_coefficient(difficulty_row_e::exp); }
    float money_coefficient() const override { return difficulty_coefficient(difficulty_row_e::money); }
    float rage_coefficient() const override { return difficulty_coefficient(difficulty_row_e::rage); }
    std::int32_t difficulty_index() const override { return start_params.difficulty; }
    std::vector<std::string> logic_bit_names() const override { return rules.logic_bits; }
    const char* map_icon_name(std::uint32_t index) const override {
        return index < rules.map_icons.size() ? rules.map_icons[index].c_str() : nullptr;
    }

    // Statistics: every write keeps the folder sorted, replaces the item of
    // that name and asks for a medal check (request bit 5).
    void stat_set(const char* name, std::int32_t value) override;
    void stat_set_in(const char* group, const char* name, std::int32_t value) override;
    bool stat_get_bool(const char* name) const override;
    void request_medal_check() override { requests |= kRequestMedals; }

    // Effect requests: a pair of bits per effect (requested, gain), numbers
    // 0..6 the army and reserve slots, the named hero values after them.
    static constexpr std::uint32_t kEffectSlots = 7;
    void set_ui_override(std::int32_t number, bool gain) override;
    void set_ui_override_by_name(const char* name, std::int32_t change) override;
    void clear_ui_override(const char* name) override { clear_ui_override_by_name(name); }
    void clear_ui_override_by_name(const char* name);
    // Plays the requested effects on the hero window, else on the
    // adventure-map screen, and clears the word; with kDiscardEffects set
    // the word is dropped unplayed (and the bit cleared).
    void apply_ui_overrides();
    // The effect names by hero value, as the constructor fills them: the
    // value's "requested" bit.
    const std::map<std::string, std::uint32_t>& effect_names() const { return effect_names_; }

    ui_rule_tables_s rules;

    // ---- save games --------------------------------------------------------------------
    // Flags-word bit 21: a save is written whatever else holds (no
    // screenshots then). Pause-word bit 31: the save records "pause".
    static constexpr std::uint32_t kSaveAlways = 0x200000;
    static constexpr std::uint32_t kPauseSaveRecorded = 0x80000000u;
    // Whether the game may be saved now.
    bool can_save();
    // Writes the whole game into the entry: false when saving is not
    // allowed, or when a record owner refused and nothing was stored.
    bool save_game(save_entry_c& entry);
    // The save tree's records: the UI's own in front (noise, "pause",
    // "flags", "clouds", "hero", "mapm", "gamemisc", "gv"), the logic
    // server's, the session's and the core's, then "ui" and the open forms'.
    // False when the UI is busy or an owner refused.
    bool write_ui_records(servlib::storage_folder_c& tree);
    bool write_ui_records_front(servlib::storage_folder_c& tree) override;
    void write_ui_records_back(servlib::storage_folder_c& tree) override;
    // The UI's rows of "saveinfo" (pictures, the hero's values, the army,
    // "bnums").
    void write_save_info(servlib::storage_folder_c& info) override;
    // Updates the save history variables ("bldhist" and the sealed lists).
    void record_save_history();
    // The clouds of the maps (name = the map, kind = the cloud's packed
    // position) and the player's map marks, as saved. A cloud's state: 1
    // revealed and waiting to fade, 2 gone (every saved one loads as 2).
    struct map_cloud_s {
        std::string name;
        std::uint32_t kind = 0;
        std::uint32_t state = 2;
        bool operator==(const map_cloud_s&) const = default;
    };
    std::vector<map_cloud_s> map_clouds;
    // The state of the map's cloud at that packed position; a cloud not
    // listed yet is appended with state 1 and answers 0.
    std::uint32_t cloud_state(const std::string& map, std::uint32_t position);
    // The exploration pass of a location map: every cell of the location's
    // "bytemap" (the live location's when it is the current one) reveals
    // the clouds of the map frame (a world map's) at its projected point.
    // False, nothing revealed, without a record or with a damaged one.
    bool draw_location_bytemap(gui_frame_c* map_frame, const std::string& location, float scale, float angle,
                               float x, float y, float quad);
    struct map_marker_s {
        std::string name;
        std::u16string text;
        std::int32_t x = 0;
        std::int32_t y = 0;
    };
    std::vector<map_marker_s> map_markers;
    // The player id the logic server gave the game at its start.
    std::uint32_t player_id = 0;

    // ---- loading a save ------------------------------------------------------------------
    // Flags-word bit 20: the "ui" record leaves the open forms open.
    static constexpr std::uint32_t kKeepFormsOnLoad = 0x100000;
    // Registers the loaders of the UI's own records ("crap", "clouds",
    // "gamemisc", "gv", "ui", "hero", "mapm", "pause", "flags").
    void register_ui_loaders();
    // The hero level an experience reaches: the smallest i (1..n) whose
    // scaled threshold t[i-1] lies above it, n + 1 when none does.
    std::int32_t hero_level_for(std::int32_t experience) const;
    // Set by the "pause" record; the map screen takes it after a load.
    bool pause_after_load = false;
    // Flags-word bit 22: a screen's state loader opened its screen.
    static constexpr std::uint32_t kScreenOpenedByLoad = 0x400000;
    // Loads the entry through the session's checked loader (nothing changes
    // when it is damaged), then opens "map" unless a screen was opened, sets
    // the hero's "level" and runs the script call "game_load".
    bool load_game(const save_entry_c& entry);
    // A full load (reached only by a save that passed its checks) first
    // drops the main menu's scenery session, resets the per-game state, and
    // discards the effect requests of the next frame after.
    bool apply_records(servlib::storage_folder_c& folder, bool full) override;
    // Clears the per-game state (a load, a new game).
    void reset_game_state();
    // Deletes the running session when its current location is the main
    // menu's scenery (location flag LOCATION_MENU): a game replaces it.
    void drop_menu_session();

    // ---- new game ------------------------------------------------------------------------
    // Starts a new game with the parameters at the location: the per-game
    // state reset, the logic server (re)started, the new-game progress
    // stages, ten frames without frame drawing, the session sent to the
    // location (gep_start_c picks the entry), "game_new", "rare_items" 0.
    void game_start(const hero_start_params_s& params, const char* location);

    // ---- look-ups ----------------------------------------------------------------------
    // The picture file of a heraldry ("newgame_heraldry01.png" for index 0);
    // the index wraps within config.txt's "heraldrycount" (10 without it) in
    // place.
    std::string get_heraldry_picture(std::int32_t& index) const;
    // A hero picture from "herofaces" (the captain's block, else the hero
    // class's); with_skin puts the skin number in front of a class picture.
    // "unknown_picture.png" when any step is missing.
    std::string get_hero_face(const char16_t* key, bool with_skin) const;
    // A morale picture from "unitos_morales" ("big" or "small"; a special
    // one is always "-6").
    std::string get_morale_picture(bool special, bool big, std::int32_t morale) const;
    // The current options.
    void get_options(game_options_s& options) const;
    // Applies the record against the current options. The language and the
    // display device (size, refresh rate, antialiasing, vsync, texture
    // qualities) change with apply_device, or with at_start where they
    // differ; a device change empties the core's display-mode callbacks,
    // sets the mode when the device asks for a reset or the record differs
    // (and re-lays out the forms), and installs on_display_mode. Every other
    // option is set with at_start or where it differs (the texture filter
    // also with apply_device). True only when neither flag is set and a
    // device setting was left pending (the options screen's preview).
    // Nothing is written to disk.
    bool apply_options(const game_options_s& options, bool at_start, bool apply_device);
    // How often apply_options re-laid out the forms for a new size or language.
    std::int32_t options_rebuilds = 0;
    // The first start's recommended settings (an options form without frame).
    void run_first_configuration() override;
    // The definition folder of a spirit, built on first use ("main" with
    // "class" = "spirit", and copies of the definition's "slogic" and
    // "spirit"); the same folder on every later call.
    servlib::storage_folder_c& get_spirit_folder(const char* name);
    // The top of the open-forms stack, or null.
    game_form_c* get_top_form() const { return forms_.empty() ? nullptr : forms_.back().get(); }
    // Unsigned statistics beside the signed ones (0 when absent).
    std::uint32_t stat_get_uint(const char* name) const;
    void stat_set_uint(const char* name, std::uint32_t value);
    // Whether the unit can be taken captive ("canbe_captive_list", exact).
    bool can_be_captive(const char16_t* unit) const override;
    // With request bit 1 set (cleared here): the hero's army slots 1 to 5
    // with their morale, for the screens' morale pictures and hints.
    void refresh_army_cache();
    // Record i (0..4) of the cache: its leadership-exceeded flag, morale and
    // (when text is given) reasons joined with ","; true when the slot holds
    // a unit. i outside 0..4: false, nothing written.
    bool get_army_morale(std::int32_t i, bool& flag, std::int32_t& value, std::u16string* text = nullptr) const;
    static constexpr std::size_t kArmyCacheSlots = 5;
    // The hero learned a level of the skill: its level effects run and the
    // army panel is refreshed.
    void set_hero_skill(const skill_c* skill, const char* name, std::int32_t level);
    // The adventure buffs gained since the map screen last flashed them.
    std::vector<const item_builder_c*> new_adventure_buffs;

    hero_start_params_s start_params;
    // The hall of records (nine empty rows, selslot 0 until a screen loads
    // it from the files).
    game_records_table_s records_table;
    std::uint32_t effect_requests = 0;
    std::int32_t draw_skip = 0;
    std::vector<std::uint8_t> build_numbers;
    std::u16string load_tips_label = u"default_load_tips";
    double form_timer = kFormPeriod;
    double request_timer = kRequestPeriod;
    // The start-up play list (paths), kept for the player.
    std::vector<std::u16string> start_videos;
    // The forms' links: battle, adventure map, hero window, town screen.
    servlib::hook_s arena_link, map_link, hero_link, town_link;

private:
    struct walk_s;
    struct held_key_s {
        servlib::hook_s form;
        std::int32_t key = 0;
    };
    void remove_held_key(std::size_t index);
    // Every event that cannot go the short way: the developer flag, the
    // stereo keys, then the press or release in general. The short ways are
    // closed while it runs and, outside any dispatch, armed again after it.
    bool on_input_in_general(bool down, std::int32_t key, std::int32_t parameter);
    bool dispatch_in_general(bool down, std::int32_t key, std::int32_t parameter, bool developer);
    // A release of any held key, or with forms open that close on it.
    bool on_release_in_general(std::int32_t key, std::int32_t parameter, bool developer);
    // A press when keys are held, the active form must be found, the UI's
    // hook is elsewhere or the press is nested in a form's answer.
    bool on_press_in_general(std::int32_t key, std::int32_t parameter, bool developer);
    // The rest of a short-way press the active form refused, or whose
    // answer changed the UI (a nested event, the stack): the walk below, the
    // unclaimed keys or the held-key record; then the short ways armed again.
    bool quick_press_answered(bool took, std::int32_t key, std::int32_t parameter);
    // What follows a short-way press (offered_) the active form answered:
    // the walk below when it refused, the unclaimed keys, else the record.
    bool after_first_answer(bool took);
    // The record of a press taken by taker (null when it died taking it);
    // true, the press being taken.
    bool hold_key(std::int32_t key, servlib::hook_target_c* taker);
    // The stereo keys' toggle, which takes the event.
    bool toggle_stereo_mode();
    // A press offered to the forms in input order; true when a form took
    // it, with taker the form (null when it died taking it).
    bool offer_press(std::int32_t key, std::int32_t parameter, servlib::hook_target_c*& taker);
    bool offer_press_nested(game_form_c* first, std::int32_t key, std::int32_t parameter,
                            servlib::hook_target_c*& taker);
    // The walk past the first form, which refused the press and lives.
    bool offer_press_below(std::int32_t key, std::int32_t parameter, servlib::hook_target_c*& taker);
    // An event no form took: the save/load keys on a press, then the
    // developer keys.
    bool unclaimed_input(bool down, std::int32_t key, std::int32_t parameter, bool developer);
    // The developer hot keys by scan code; true when the press was taken.
    bool developer_hot_key(std::int32_t scan_code);
    // Replaces the hero's army with the next troops.txt block for the digit.
    void developer_troops(std::int32_t digit);
    // The fill of the loading bar: 20 steps, each after a wait of at least
    // 1 ms, from `from` by `span` / 20.
    void fill_loading_bar(float from, float span);
    double loading_frame_time_ = 0.0;
    std::list<servlib::hook_s> watched_;
    // Records past held_count_ keep their hook: the next press taken by the
    // same form reuses the link instead of making it again.
    std::array<held_key_s, kHeldKeyLimit> held_keys_{};
    // The watch on the form asked first for a press, kept on the last form
    // asked between events (cleared when that form goes). A dispatch nested
    // in a form's input watches through a hook of its own.
    servlib::hook_s asked_form_;
    // The dispatches under way (the low bits), and kInputDisturbed, set by
    // every event that goes the long way and every change of the stack, the
    // held keys or the mode word: a short-way press finding it set after
    // its form answered finishes the long way.
    static constexpr std::uint32_t kInputDisturbed = 0x80000000u;
    std::uint32_t input_depth_ = 0;
    std::uint32_t input_depth() const { return input_depth_ & ~kInputDisturbed; }
    // The short-way press quick_press_answered finishes (never in developer
    // mode).
    struct offered_press_s {
        std::int32_t key = 0;
        std::int32_t parameter = 0;
    };
    offered_press_s offered_;
    // The short ways of the common events, armed between events outside any
    // dispatch, with no developer mode, no stereo keys and no open form that
    // closes on a release. armed_form_ is the active form, the UI's hook on
    // it; quick_press_ is armed_form_ while no key is held and held record 0
    // is hooked on it; quick_release_ is the one held key, taken by
    // armed_form_ (kNoQuickRelease: none). While it is armed the held-key
    // table counts no record and the key's record is held record 0, hooked
    // on armed_form_ but with its key not written: dropping the short ways
    // writes it out. Any change of the stack or the mode word drops them
    // all.
    static constexpr std::int64_t kNoQuickRelease = std::int64_t{1} << 40;
    game_form_c* armed_form_ = nullptr;
    game_form_c* quick_press_ = nullptr;
    std::int64_t quick_release_ = kNoQuickRelease;
    void drop_quick_input() {
        if (quick_release_ != kNoQuickRelease) {
            held_keys_[0].key = static_cast<std::int32_t>(quick_release_);
            held_count_ = 1;
        }
        armed_form_ = nullptr;
        quick_press_ = nullptr;
        quick_release_ = kNoQuickRelease;
        input_depth_ |= kInputDisturbed;
    }
    void forget_active_form() {
        active_form_known_ = false;
        drop_quick_input();
    }
    // Arms the short ways for the state the UI is in (outside a dispatch).
    void arm_quick_input();
    // The stereo keys read again when the feed's key-state version moved
    // (the version is taken before the keys).
    void read_stereo_keys();
    // The short ways' key-state check: the feed's version word and the
    // version the stereo keys were last read at, up. While the keys are
    // held (or before the first read), a word that never matches.
    static constexpr std::uint32_t kUnreadKeyStateVersion = 1;
    inline static const std::atomic<std::uint32_t> unread_key_state_{kUnreadKeyStateVersion};
    const std::atomic<std::uint32_t>* quick_version_word_ = &unread_key_state_;
    std::uint32_t quick_version_ = kUnreadKeyStateVersion - 1;
    std::uint32_t stereo_keys_version_ = 0;
    bool stereo_keys_read_ = false;
    bool stereo_keys_down_ = false;
    // get_active_form's answer while active_form_known_ holds.
    game_form_c* active_form_ = nullptr;
    bool active_form_known_ = false;
    std::size_t held_count_ = 0;
    // The troops.txt block chosen last per digit (-1: none yet).
    std::array<std::int32_t, 10> troop_choice_{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    game_form_c* create_form(form_custom_processing_c* processor, std::int32_t extra, const char* name,
                             const char* kind, const char* parameter, const servlib::block_par_c* description);
    game_form_c* instantiate_form(form_custom_processing_c* processor, std::int32_t extra, const char* name,
                                  const char* kind, const char* parameter, const servlib::block_par_c* description);
    void activation_walk(std::int32_t code);
    void recompute_form_mode();
    void close_hint_forms(game_form_c* keep);
    void set_form_controls_locked(gui_frame_c* default_frame, bool locked);
    // The cut-scene player, null when none runs; a player of another class
    // is fatal.
    cutsceneplayer_c* running_cutscene();
    void run_request_pass();
    // With the core's path display on: the hero's path search towards the
    // atom under the pointer drawn over the location's ground.
    void draw_path_debug();
    // The gui module forgets the game's language table (the core owns it).
    void release_language_table();
    // The camera visibility table back to its defaults, installed for the
    // scene's mesh classes; uninstall takes it back when it is still ours.
    void reset_camera_clip_table();
    void uninstall_camera_clip_table();
    // Every open form destroyed, top first, while close and find requests
    // return at once; then the marked frames deleted.
    void destroy_every_form();
    // The gui module takes the game's settings: the digit group separator
    // (low byte of "splitnumchar"), the language, its fonts, the language
    // table; the gui's own object factory and a fresh projection.
    void prepare_gui_module();
    // The end of a game in progress: the battle of a current arena stops,
    // then a running logic server.
    void stop_battle_and_server();

    // Reads the "minimapicons" block into the minimap tables and publishes
    // them to the gui's minimap pictures.
    void load_minimap_icons();
    // Takes them back from the gui when they are still the published ones.
    void unpublish_minimap_icons();

    std::vector<std::unique_ptr<game_form_c>> forms_;
    // The forms the last tick pass collected.
    std::vector<game_form_c*> updated_forms_;
    std::map<const void*, std::unique_ptr<servlib::timer_subscriber_c>> timer_subscriptions_;
    std::unique_ptr<servlib::timer_subscriber_c> pending_quick_load_;
    // The noise of the save record "crap" draws from a generator of its own.
    servlib::crt_random_c save_noise_{0x5A17u};
    // The spirit folders (never saved) and the army cache (records and the
    // unit blocks they own), made on first use.
    struct lookup_state_s;
    struct lookup_state_deleter_s {
        void operator()(lookup_state_s* state) const;
    };
    lookup_state_s& lookup_state() const;
    mutable std::unique_ptr<lookup_state_s, lookup_state_deleter_s> lookup_state_;
    std::map<std::string, std::uint32_t> effect_names_{{"money", 18},   {"rage", 20},    {"mana", 22},
                                                       {"attack", 24},  {"defense", 26}, {"intellect", 28},
                                                       {"leadership", 30}};
    // The minimap pictures' tables: the names of "ENEMY" to "ITEM_IMAGE" and
    // the sizes of "SMALL" to "ITEM_SIZE" (the name pointers point into
    // the strings).
    std::array<std::string, 5> minimap_icon_names_;
    std::array<const char*, 5> minimap_icon_name_ptrs_{};
    // The game camera's visibility table (clip, shadow and blend distances
    // per class of scene object), which the mesh classes ask while this UI
    // has it installed.
    std::unique_ptr<clip_dist_table_c> camera_clip_table_;
    std::array<std::uint32_t, 5> minimap_icon_sizes_{};
    std::vector<std::unique_ptr<post_levelup_commands_c>> command_queue_;
    std::uint32_t form_mode_word_ = 0;
    std::string start_save_;
    float time_scale_ = 1.0f;
    float stored_time_scale_ = 1.0f;
    bool time_paused_ = false;
};

// The game UI while one is installed and initialised, else null.
UI_Game_c* game_ui();

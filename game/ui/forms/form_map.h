// The adventure-map screen ("map"): the heads-up display over the 3D map
// (hero and menu buttons, the mana, rage and experience bars, the day
// counter's time-of-day index, the flying and sea-travel buttons, the army
// panel) and the input that turns clicks and keys into hero movement, object
// clicks, the screens opened by keys, quick save and load, the pause and the
// micro console. One exists at a time: the current map screen.
#pragma once

#include "game/ui/forms/form_generic.h"
#include "game/core/game_ui_port.h"
#include "game/ui/forms/hero_army.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class atom_c;
class CamCtl_c;
class client_c;
class game_config_c;
class game_location_c;
class game_location_map_c;
class gui_animation_c;
class gui_editbox_c;
class gui_filler_c;
class gui_masked_picture_c;
class gui_picture_c;
class item_builder_c;

namespace map_screen {

// The micro console's line as the command dispatcher gets it: split at every
// space, each word stripped of spaces, tabs, CR and LF at both ends, empty
// words dropped (an empty line gives no words).
std::vector<std::string> split_console_line(const std::u16string& line);

// The object-click debounce: a click at `now` (ms of the one clock) is
// accepted unless one was accepted less than 501 ms before; the difference
// is taken in 32-bit unsigned arithmetic, so a clock wrap counts forward.
// Nothing accepted yet accepts. The state is process-wide (every map screen
// shares it).
bool accept_object_click(std::uint32_t now);
void reset_object_clicks();

// The timed text's opacity (0..255) at t = elapsed / duration.
std::int32_t fade_alpha(float t);

// The location as the adventure map, or null (the class is final: its exact
// type answers, cheaper than a cast in code that runs every frame).
game_location_map_c* as_map_location(game_location_c* location);

}  // namespace map_screen

class game_form_map_c final : public game_form_generic_c, public map_form_port_c {
public:
    // State-word bits.
    static constexpr std::uint32_t kOverControl = 0x8;
    static constexpr std::uint32_t kLeftHeld = 0x40;
    static constexpr std::uint32_t kFollowing = 0x80;
    static constexpr std::uint32_t kRightHeld = 0x100;
    static constexpr std::uint32_t kObjectClicked = 0x200;
    static constexpr std::uint32_t kRightUsed = 0x400;
    static constexpr std::uint32_t kRightHint = 0x800;
    static constexpr std::uint32_t kHasTarget = 0x1000;
    static constexpr std::uint32_t kDevDelete = 0x4000;
    static constexpr std::uint32_t kMovedByPlayer = 0x8000;
    static constexpr std::uint32_t kLogicDisplay = 0x10000;
    static constexpr std::uint32_t kWalkForward = 0x20000;
    static constexpr std::uint32_t kWalkLeft = 0x80000;
    static constexpr std::uint32_t kWalkRight = 0x100000;
    static constexpr std::uint32_t kTextsDirty = 0x200000;
    static constexpr std::uint32_t kNotice = 0x400000;
    static constexpr std::uint32_t kPersistentShown = 0x800000;
    static constexpr std::uint32_t kCursorBusy = 0x1000000;
    static constexpr std::uint32_t kBuffsChanged = 0x2000000;

    // Core game-flag bits the screen reads.
    static constexpr std::uint32_t kCoreDeveloper = 0x1;
    static constexpr std::uint32_t kCoreDevNoDraw = 0x100;
    static constexpr std::uint32_t kCoreInputBlock = 0x400000;
    static constexpr std::uint32_t kCoreNoTitle = 0x1000000;
    static constexpr std::uint32_t kCoreScreenLock = 0x2000000;
    static constexpr std::uint32_t kCoreSaveLock = 0x80000000u;
    // Game UI pause and state bits.
    static constexpr std::uint32_t kConsolePause = 0x40000;
    static constexpr std::uint32_t kPlayerPause = 0x80000000u;
    static constexpr std::uint32_t kInterfaceHidden = 0x1000000;
    // Timings.
    static constexpr double kFlyButtonPeriod = 0.04;
    static constexpr std::uint32_t kHoldMs = 500;
    static constexpr float kFollowDistance = 1.5f;
    static constexpr float kPersistentSeconds = 10000.0f;
    static constexpr std::size_t kConsoleChars = 100;

    game_form_map_c(form_custom_processing_c* processor, const char* name, const char* kind,
                    const std::string& param, const servlib::block_par_c* description);
    ~game_form_map_c() override;

    // The screen open now, or null.
    static game_form_map_c* current();

    // ---- game_form_c ------------------------------------------------------------------------
    void activate(std::int32_t mode) override;
    void tick() override;
    std::int32_t update_cursor(std::int32_t round) override;
    void create_frame(const char* layout) override;
    bool save_state(servlib::storage_folder_c& folder) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool hover() override;
    bool frame_event(control_events_e event, const char* control) override;

    // ---- map_form_port_c --------------------------------------------------------------------
    bool is_message_shown() const override { return is_notice_showing(); }
    void show_message(const char16_t* text, float seconds, std::int32_t mode) override;
    void refresh_hero_panel() override { refresh_hud(); }
    void set_daytime_icon(std::int32_t icon) override;
    bool chosen_destination(float (&point)[3]) const override;
    bool logic_display_on() const override { return (state & kLogicDisplay) != 0; }

    // ---- the HUD ----------------------------------------------------------------------------
    void refresh_hud();
    void update_mana_bar();
    void update_rage_bar();
    void update_experience_bar();
    // Shows or hides the flying buttons after "canfly", then the sea-travel
    // group.
    void refresh_flying_buttons();
    void refresh_sea_travel();
    // The tick's switch of the two flying buttons by the hero's state.
    void switch_flying_buttons();
    // The last (maximum, value) each bar was given.
    struct bar_s {
        std::int32_t maximum = 0;
        std::int32_t value = 0;
    };
    bar_s mana_shown, rage_shown, experience_shown;
    gui_filler_c* mana_bar() const { return mana_bar_.get(); }
    gui_filler_c* rage_bar() const { return rage_bar_.get(); }
    gui_filler_c* experience_bar() const { return experience_bar_.get(); }

    // ---- status texts -----------------------------------------------------------------------
    void update_status_texts();
    bool is_notice_showing() const;
    // The pause on or off; nothing without a map screen.
    static void set_pause(bool on);
    const std::u16string& timed_text() const { return timed_text_; }
    const std::u16string& persistent_text() const { return persistent_text_; }
    float timed_elapsed() const { return timed_text_elapsed; }
    float timed_duration() const { return timed_text_duration; }
    std::int32_t notice_countdown() const { return notice_countdown_; }
    // The control of each slot while it is on screen, or null.
    gui_frameobject_c* timed_control() const;
    gui_frameobject_c* persistent_control() const;

    // ---- input and movement -----------------------------------------------------------------
    // The client that moves for the hero: the hero atom's hero client (a
    // client of another class is fatal), its boat's while it sits in one
    // (null when the boat reference is empty); null without a hero.
    static client_c* hero_movement_client();
    void walk(bool pressed, std::int32_t direction);
    void follow_pointer(float minimum);
    bool start_sea_travel();
    // The army tooltip processor for the unit, registered as "ari", in
    // "army_hint" (as a hint) or "army_info" (which closes "army_hint").
    void show_army_info(logic_unit_c* unit, bool as_hint);
    // A hint box of the "mbox" style with the text, in place of the box of
    // that handle (-1: a new one); its handle.
    std::int32_t show_hint(std::int32_t id, const std::u16string& text, const char16_t* style);
    void close_console();
    bool console_open() const { return console_edit_ != nullptr; }
    gui_editbox_c* console_edit() const { return console_edit_; }
    gui_picture_c* console_background() const { return console_background_; }
    // The tick's box hover feedback: a treasure box under the pointer plays
    // its "charge", the one it leaves its "release".
    void update_box_hover();
    // The box under the pointer now, or null.
    atom_c* hovered_box_atom() const;

    std::uint32_t state = 0;
    // The four time-of-day animations ("day_night1" .. "day_night4" of
    // animations.txt at "day_pos"), owned by the frame; a slot is null when
    // its block is missing.
    gui_animation_c* day_night_animations[4] = {nullptr, nullptr, nullptr, nullptr};
    std::int32_t day_night_index = -1;
    bool day_night_first_show = true;
    // What set_daytime_icon did last: the index started and whether it
    // jumped to its last picture.
    std::int32_t day_night_started = -1;
    bool day_night_jumped = false;
    float walk_target[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    std::uint32_t press_time = 0;
    std::int32_t info_hint_id = -1;
    double fly_button_timer = kFlyButtonPeriod;
    std::uint32_t fly_refreshes = 0;

    // The notice on the quests button that the journal has news: shown
    // (its video playing) or hidden; nothing without the picture.
    void set_quest_log_blink(bool on);
    gui_picture_c* quest_log_blink() const { return quest_log_blink_; }

    // ---- minimap, compass and radar (form_map_radar.cpp) -----------------------------------
    // Finds the three radar controls (fatal when missing or of another
    // kind), loads the location's radar picture, then updates.
    void setup_minimap();
    // Centre, turn and zoom of the radar, turns of pointer and compass, and
    // which of radar and placeholder shows.
    void update_minimap();
    // The tick's step that turns the main panel after the camera heading.
    void rotate_panel();
    // The same two for a controller of the active camera and the game
    // settings already looked up (the tick looks them up once for both;
    // null: no active camera or none).
    void update_minimap(CamCtl_c* controller, const game_config_c& config);
    void rotate_panel(CamCtl_c* controller, const game_config_c& config);
    static CamCtl_c* active_camera_controller();
    // A radar icon for the map object, inserted before the radar; null
    // without a radar.
    minimap_mark_control_c* create_minimap_mark(void* atom, std::uint32_t size, std::uint32_t kind) override;
    gui_masked_picture_c* radar() const;
    gui_picture_c* radar_pointer() const;
    gui_picture_c* compass() const;
    // The radar's side S and the map point (u, v') of the world point (x, z)
    // on the current location; false without a map location.
    static bool radar_map_point(float x, float z, float& u, float& v, float& side);

    // ---- stat effects, tag pictures and adventure buffs (form_map_stats.cpp) ---------------
    void play_army_slot_effect(std::int32_t slot, bool grew);
    void play_money_effect(bool grew);
    void play_mana_effect(bool grew);
    void play_rage_effect(bool grew);
    void play_leadership_effect(bool grew);
    void get_tag_picture(std::string& result, const char* control) override;
    void count_adventure_buffs(bool clear_pending);
    void update_adv_buffs(bool new_buff, const item_builder_c* item) override;
    // The tick's step: recount on the buffs-changed bit, run the flash down.
    void tick_adventure_buffs();
    std::int32_t adventure_buff_count = 0;
    float buff_flash_timer = 0.0f;

private:
    void build_hud();
    void build_day_night_animations();
    void show_title();
    void open_console();
    bool left_button(bool down, std::int32_t code);
    bool right_button(bool down);
    bool player_key(std::int32_t scan_code);
    void poll_walking_keys();
    void pending_dialogs();
    void destroy_timed_control();
    void destroy_persistent_control();
    bool hero_airborne() const;

    std::unique_ptr<gui_filler_c> mana_bar_, rage_bar_, experience_bar_;
    gui_picture_c* quest_log_blink_ = nullptr;
    gui_editbox_c* console_edit_ = nullptr;
    gui_picture_c* console_background_ = nullptr;
    std::u16string timed_text_;
    std::u16string persistent_text_;
    bool timed_control_ = false;
    bool persistent_control_ = false;
    servlib::hook_s timed_text_control;
    servlib::hook_s persistent_text_control;
    // The timed text's control while that text is a notice.
    servlib::hook_s notice_hook;
    float timed_text_elapsed = 0.0f;
    float timed_text_duration = 0.0f;
    std::int32_t notice_countdown_ = 0;
    // The treasure box under the pointer (its client).
    servlib::hook_s hovered_box;

public:
    // ---- the hero's army panel (form_map_army.cpp) ------------------------------------------
    // Binds the panel to the frame when the layout has its slots ("ramka_1");
    // a layout without them has no panel.
    void attach_army_panel();
    // A control event for the army panel (the reserve screen's too); false
    // when the panel did not take it or there is none.
    bool forward_army_event(std::int32_t event, const char* name);
    // The panel, or null while the layout has none.
    common_hero_army_c* army_panel() { return army_attached_ ? &army_panel_ : nullptr; }

private:
    common_hero_army_c army_panel_;
    bool army_attached_ = false;
    // The minimap's controls, held by hook (a control its frame deleted
    // reads null).
    servlib::hook_s radar_, radar_pointer_, compass_;
    // The same controls by their kinds (read only while their hooks hold).
    gui_masked_picture_c* radar_kind_ = nullptr;
    gui_picture_c* radar_pointer_kind_ = nullptr;
    gui_picture_c* compass_kind_ = nullptr;
    // The radar's placeholder and the main panel, which every tick shows or
    // turns: found by name once, then held by hook (looked up again once
    // their frame deleted them; see held_control).
    // A control missing from the layout is looked up again only once the
    // frame's objects have changed since the failed look-up.
    struct held_control_s {
        servlib::hook_s hook;
        const void* missed_in = nullptr;
        std::uint64_t missed_stamp = 0;
        // The held control whose class `as_kind` was cast for (forgotten at
        // every new look-up, so a new control at an old address is cast).
        const gui_frameobject_c* cast_from = nullptr;
        void* as_kind = nullptr;
    };
    held_control_s placeholder_, panel_, pointer_by_name_;
    // Values the radar reads every tick but which change only with the
    // hero atom (or its definition, which a rebuild in place changes) or
    // the location, each held with what it was read for; setup_minimap,
    // run on entering a location, reads them again: the hero's
    // "radar_radius" and the location's "bigmaps" angle.
    struct radar_values_s {
        servlib::hook_s hero;
        const void* hero_definition = nullptr;
        float radius = 16.0f;
        servlib::hook_s location;
        float angle = 0.0f;
    };
    radar_values_s radar_values_;
    // The radar's centre and zoom as last set, with what they were worked
    // out from (the radar and its picture, the map's size and border, the
    // hero's spot and radar radius): a tick with the same inputs leaves
    // both as they are. setup_minimap, which loads the picture anew,
    // forgets them.
    struct radar_view_s {
        const void* radar = nullptr;
        const void* image = nullptr;
        std::int32_t size_x = 0, size_y = 0, border = 0;
        float spot_x = 0.0f, spot_z = 0.0f, radius = 0.0f;
    };
    radar_view_s radar_view_;
    // The panel's angle as last drawn, with the turn's angle it was worked
    // out from and the control it went to: a tick whose turn left that angle
    // as it was, on the same control still at that angle, draws nothing
    // new.
    struct panel_step_s {
        const void* control = nullptr;
        std::uint32_t shown = 0, drawn = 0;  // as bits
        bool valid = false;
    };
    panel_step_s panel_step_;
    float radar_radius_of(atom_c* hero);
    float radar_angle_of(game_location_c* location);
    float read_radar_angle(game_location_c* location);
    // The flying buttons' and the sea-travel group's controls, held the
    // same way (the ticks refresh them).
    held_control_s fly_background_, fly_take_off_, fly_land_;
    held_control_s travel_controls_[5];
    // The held control, or the one of the name looked up anew.
    gui_frameobject_c* held_control(held_control_s& held, const char* name) {
        if (gui_frameobject_c* control = held.hook.get<gui_frameobject_c>()) return control;
        return look_up_control(held, name);
    }
    gui_frameobject_c* look_up_control(held_control_s& held, const char* name);
};

namespace map_screen {

// The number after the last '_' of a control name when the rest is all
// decimal digits (at most 9 of them); -1 otherwise.
std::int32_t tag_number(const char* name);

// The panel's turn: the last camera heading and the angle shown (radians),
// process-wide.
struct panel_turn_s {
    float last_heading = 0.0f;
    float shown = 0.0f;
};
panel_turn_s& panel_turn();
// One step towards the heading at 500 degrees per second over dt seconds,
// the shorter way round.
void turn_panel(panel_turn_s& turn, float heading, float dt);

// The radar picture of a map w x h tiles with a border of b tiles: its side
// S and the picture point (u, v') of the ground point (x, z).
void radar_point(std::int32_t w, std::int32_t h, std::int32_t b, float x, float z, float& u, float& v, float& side);

// Counts the adventure buffs among the items (template flag 0x2000 and a
// name); false at a ninth (the count is then not set).
bool count_adventure_buffs(const std::vector<const item_builder_c*>& items, std::int32_t& count);

}  // namespace map_screen

// Fills the registry slot of "map" and registers the "form_map" save record's
// loader with the game UI.
void register_map_form();

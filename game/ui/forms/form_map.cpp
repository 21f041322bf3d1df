/*
 * Runs the screen over the adventure map: it draws the hero's bars, buttons, day animations and
 * status texts, and turns pointer and keys into commands, messages and other forms. tick does the
 * timed work, and input passes each event down a fixed list of steps. The bits of state tie the
 * two together: a press recorded by input becomes following in tick, and hover's result steers the
 * cursor. Pointers into the frame are dropped by create_frame before the frame is replaced. The
 * item watchers find the screen through g_current_map.
 */
#include "game/ui/forms/form_map.h"

#include "game/core/exact_cast.h"
#include "game/ui/dprocessing/addons_processing.h"
#include "game/ui/dprocessing/army_infobox_processing.h"
#include "game/ui/dprocessing/book_processing.h"
#include "game/ui/forms/form_bigmap.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include "engine/gui/floating_frameobject.h"
#include "engine/gui/gui_animation.h"
#include "engine/gui/gui_editbox.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/servlang.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/atom_hero.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/server_command.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/screen_port.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/location/game_location.h"
#include "game/location/location_map.h"
#include "game/location/landscape.h"
#include "game/location/passfield.h"
#include "game/logic/army.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/msg_inpool.h"
#include "game/session/game_session.h"
#include "platform/win/clock.h"
#include "platform/window/input_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <typeinfo>

namespace {

// The map screen open now, or null. Plain functions without an object (the item watchers,
// set_pause) reach the screen through it.
game_form_map_c* g_current_map = nullptr;

// The process-wide time of the last accepted object click.
struct map_object_click_s {
    // Tells "no click yet" from a click at time 0, which is a valid clock value.
    bool any = false;
    std::uint32_t time = 0;
};
// Kept outside the form, so closing and reopening the screen does not restart the interval;
// reset_object_clicks does.
map_object_click_s g_map_object_click;

// Virtual keys and scan codes of the screen's input.
constexpr std::int32_t kMapKeyEscape = 27;
constexpr std::int32_t kMapKeySpace = 0x20;
constexpr std::int32_t kMapKeyTab = 9;
constexpr std::int32_t kMapKeyF5 = 0x74;
constexpr std::int32_t kMapKeyF8 = 0x77;
constexpr std::int32_t kMapKeyD = 0x44;
constexpr std::int32_t kMapKeyE = 0x45;
constexpr std::int32_t kMapMouseLeft = 1;
constexpr std::int32_t kMapMouseRight = 2;
// Comes in through the same argument as the virtual keys; the value lies above their one-byte
// range and cannot collide with one.
constexpr std::int32_t kMapDoubleClick = 1000;
// Scan codes name a key by its place on the keyboard, whatever letter the layout puts there.
constexpr std::int32_t kMapScanEnter = 0x1C;
constexpr std::int32_t kMapScanConsole = 0x29;
constexpr std::int32_t kMapScanF2 = 0x3C;
// The walking keys of the keyboard device.
constexpr std::int32_t kMapDikUp = 200;
constexpr std::int32_t kMapDikLeft = 203;
constexpr std::int32_t kMapDikRight = 205;
constexpr std::int32_t kMapDikW = 0x11;
constexpr std::int32_t kMapDikA = 0x1E;
constexpr std::int32_t kMapDikD = 0x20;
// The walk command's id and modes.
constexpr std::uint32_t kMapWalkStartForward = 0;
constexpr std::uint32_t kMapWalkStopForward = 1;
// Left and right share this mode; the sign of the rate sent with it tells them apart. Walking
// forward has its own start and stop, so the hero can walk and turn at once.
constexpr std::uint32_t kMapWalkTurn = 3;
constexpr std::uint32_t kMapWalkStopTurning = 4;
constexpr std::uint32_t kMapWalkStopAll = 5;

UI_Game_c* map_ui() { return game_ui(); }

bool map_held(int vk) { return (platform::GetAsyncKeyState(vk) & 0x8000) != 0; }
bool map_shift_held() { return map_held(platform::VK_SHIFT); }
bool map_ctrl_held() { return map_held(platform::VK_CONTROL); }
bool map_alt_held() { return map_held(platform::VK_MENU); }
bool map_any_modifier() { return map_shift_held() || map_ctrl_held() || map_alt_held(); }

std::uint32_t map_core_flags() { return g_core != nullptr ? g_core->flags : 0u; }

// Null when there is no core, no session or no hero; callers test the result.
logic_unit_c* map_hero_unit() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->get_hero_lu() : nullptr;
}

game_location_c* map_current_location() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->current_location() : nullptr;
}

atom_c* map_hero_atom() { return g_core != nullptr ? static_cast<atom_c*>(g_core->hero_atom) : nullptr; }

}  // namespace

// Asks for exactly this class: unlike with dynamic_cast, an object of a derived class gives null.
game_location_map_c* map_screen::as_map_location(game_location_c* location) {
    return exact_cast<game_location_map_c>(location);
}

namespace {

// The client as a hero client, or null. The class is final, so its exact
// type answers (the pointer follows the hero every frame).
client_hero_c* map_as_hero(client_base_c* client) {
    return exact_cast<client_hero_c>(client);
}

// The hero atom's client as a hero client: null without one; a client of
// another class is fatal.
client_hero_c* map_hero_client() {
    atom_c* atom = map_hero_atom();
    if (atom == nullptr || atom->client() == nullptr) return nullptr;
    client_hero_c* hero = map_as_hero(atom->client());
    if (hero == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return hero;
}

bool map_in_flight_transition() {
    const UI_Game_c* ui = map_ui();
    return ui != nullptr && ui->is_hero_in_flight_transition();
}

// While this is true, walk ignores new presses, hover does not follow the pointer, and input goes
// no further than the HUD's controls.
bool map_forms_modal() {
    const UI_Game_c* ui = map_ui();
    return ui != nullptr && (ui->form_mode_word() & 0x28u) != 0;
}

// A hero without the variable cannot fly. The developer key in input creates it.
bool map_hero_can_fly() {
    logic_unit_c* unit = map_hero_unit();
    if (unit == nullptr) return false;
    const logic_var_c* var = unit->vars().find("canfly");
    return var != nullptr && var->get_int(0) != 0;
}

// The save screen's two thumbnails of the frame shown now.
void map_capture_thumbnails(UI_Game_c& ui) {
    // Takes the picture on screen now, so it has to be called before another form or the console
    // covers the map.
    screen_port().capture_thumbnails(256, 256, ui.save_thumbnail, 72, 54, ui.save_thumbnail_small);
}

void map_execute(cmd_server_c& command) { ModuleLogicServer_c::instance()->execute_command(&command); }

// A null unit is dropped here, which lets the click code pass an object's unit without a test of
// its own.
void map_post_to_unit(std::uint32_t id, logic_unit_c* unit) {
    if (unit == nullptr) return;
    auto* message = new msg_inpool_c(id, 1);
    message->set_target(unit);
    ModuleLogicServer_c::instance()->post_message(message);
}

// The atom kinds whose right click can show an army.
constexpr std::uint32_t kMapKindArmy = 3;
constexpr std::uint32_t kMapKindBox = 4;
constexpr std::uint32_t kMapKindCastle = 5;
constexpr std::uint32_t kMapKindNpc = 6;

// The text a right-clicked object's form or hint names it by: its logic
// unit's name (empty without one).
std::u16string map_unit_text(const logic_unit_c* unit) {
    return unit != nullptr ? ui_shell::widen(unit->name().c_str()) : std::u16string();
}

// Returns a tag that names the label, not the label's text.
std::u16string map_label_ref(const char* name) {
    const servlib::lang_str_t tag = servlib::make_label_tag(servlib::lang_str_t(ui_shell::widen(name).c_str()));
    return std::u16string(tag.c_str(), tag.length());
}

// The placeholder of that name, or null.
gui_frameobject_c* map_control_of(gui_frame_c* frame, const char* name) {
    // A layout may leave out any of these controls, so callers have to expect null.
    return frame != nullptr ? gui_frameobject_c::find_child(frame, name, false, nullptr) : nullptr;
}

void map_set_shown(gui_frameobject_c* object, bool shown) {
    if (object == nullptr) return;
    shown ? object->show() : object->hide();
}

// The console line is already cut at spaces; this also strips tabs and line ends from the pieces.
bool map_is_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Each watcher reaches the screen open at the time of the change.
void map_on_mana_changed(const item_builder_c*, std::int32_t, std::int32_t, std::int32_t) {
    // The reported amounts are ignored: the bar reads the hero's count and limit afresh. After the
    // screen has closed the pointer is null and the change is dropped.
    if (g_current_map != nullptr) g_current_map->update_mana_bar();
}
void map_on_rage_changed(const item_builder_c*, std::int32_t, std::int32_t, std::int32_t) {
    if (g_current_map != nullptr) g_current_map->update_rage_bar();
}
void map_on_experience_changed(const item_builder_c*, std::int32_t, std::int32_t, std::int32_t) {
    if (g_current_map != nullptr) g_current_map->update_experience_bar();
}

// The frame of the map screen: the control scripts and processor, then the
// screen's own buttons.
class map_frame_c final : public game_form_c::super_frame_c {
public:
    map_frame_c(game_form_c* owner, const char* layout) : super_frame_c(owner, layout) {}
    bool handle_event(control_events_e event, const char* control_name) override {
        if (form == nullptr) return false;
        if (super_frame_c::handle_event(event, control_name)) return true;
        // frame_event compares the name with strcmp, so a null name becomes an empty one here.
        return static_cast<game_form_map_c*>(form)->frame_event(event, control_name != nullptr ? control_name : "");
    }
};

game_form_c::super_frame_c* make_map_frame(game_form_generic_c* owner, const char* layout) {
    return new map_frame_c(owner, layout);
}

game_form_c* make_map(form_custom_processing_c* processor, const char* name, const char* kind,
                      const std::string& param, const servlib::block_par_c* description) {
    return new game_form_map_c(processor, name, kind, param, description);
}

}  // namespace

// ---- the shared helpers -------------------------------------------------------------------

namespace map_screen {

// "give  gold 5" with two spaces gives "give", "gold" and "5": the empty piece between the two
// spaces is dropped.
std::vector<std::string> split_console_line(const std::u16string& line) {
    std::vector<std::string> words;
    std::size_t start = 0;
    // The "<=" gives an empty line one pass, which adds no word. When no further space is found,
    // end is the size, start becomes size + 1 and the loop ends.
    while (start <= line.size()) {
        std::size_t end = line.find(u' ', start);
        if (end == std::u16string::npos) end = line.size();
        std::size_t first = start;
        std::size_t last = end;
        while (first < last && map_is_space(line[first])) ++first;
        while (last > first && map_is_space(line[last - 1])) --last;
        if (last > first) words.push_back(ui_shell::narrow(line.substr(first, last - first)));
        start = end + 1;
    }
    return words;
}

// Lets one object click through per interval: 500 ms after the last accepted one a click is
// refused, at 501 ms it passes. The unsigned difference survives the clock's wrap: from 0xFFFFFF00
// to 0x100 it is 0x200, that is 512. A refused click does not move the time, so steady clicking
// still gets through.
bool accept_object_click(std::uint32_t now) {
    if (g_map_object_click.any && static_cast<std::uint32_t>(now - g_map_object_click.time) < 501u) return false;
    g_map_object_click.any = true;
    g_map_object_click.time = now;
    return true;
}

void reset_object_clicks() { g_map_object_click = {}; }

std::int32_t fade_alpha(float t) {
    const float d = 0.3f - t;
    float a = 20.0f * t * (1.0f - t) * (0.49f - d * d);
    a = std::clamp(a, 0.0f, 1.0f);
    return static_cast<std::int32_t>(a * 255.0f);
}

}  // namespace map_screen

// ---- life ------------------------------------------------------------------------------------

game_form_map_c::game_form_map_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                 const std::string& param, const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description, &make_map_frame) {
    group_index = 0;
    // Set before build_hud, which registers watchers that look the screen up here.
    g_current_map = this;
    // The base constructor cannot reach this class's create_frame through a virtual call, so its
    // steps are made here. The title belongs to the opening alone: create_frame does not repeat
    // it.
    build_hud();
    attach_army_panel();
    setup_minimap();
    show_title();
}

game_form_map_c::~game_form_map_c() {
    // Tested first, because a newer screen may already have put itself here.
    if (g_current_map == this) g_current_map = nullptr;
    // The bars were made on the frame, so they go before the base class, whose destructor runs
    // after this body.
    mana_bar_.reset();
    rage_bar_.reset();
    experience_bar_.reset();
    if (game_location_c* location = map_current_location()) location->hide_infoboxes();
    // Also lifts the console's pause, which would otherwise outlast the screen.
    if (console_edit_ != nullptr) close_console();
}

game_form_map_c* game_form_map_c::current() { return g_current_map; }

// Everything that points into the old frame is let go before the base replaces it, and the HUD is
// then built on the new one.
void game_form_map_c::create_frame(const char* layout) {
    if (game_location_c* location = map_current_location()) location->hide_infoboxes();
    // Has to happen while the old frame exists, since the console's controls are deleted through
    // it.
    if (console_edit_ != nullptr) close_console();
    mana_bar_.reset();
    rage_bar_.reset();
    experience_bar_.reset();
    quest_log_blink_ = nullptr;
    radar_.clear();
    radar_pointer_.clear();
    compass_.clear();
    game_form_generic_c::create_frame(layout);
    build_hud();
    attach_army_panel();
    setup_minimap();
}

void game_form_map_c::set_quest_log_blink(bool on) {
    // Null when the layout has no "b_quests" or the video picture could not be made.
    if (quest_log_blink_ == nullptr) return;
    on ? quest_log_blink_->show() : quest_log_blink_->hide();
}

void UI_Game_c::show_journal_notice(bool on) {
    // With the map closed the link gives null, the cast of null stays null, and the notice is
    // dropped.
    if (auto* map = dynamic_cast<game_form_map_c*>(map_link.get<game_form_c>())) map->set_quest_log_blink(on);
}

// Makes the parts of the HUD that the layout only marks a place for. It begins by dropping its
// earlier bars, so it can run again for a new frame.
void game_form_map_c::build_hud() {
    mana_bar_.reset();
    rage_bar_.reset();
    experience_bar_.reset();
    quest_log_blink_ = nullptr;
    auto* session = g_core != nullptr ? dynamic_cast<game_session_c*>(g_core->session.get()) : nullptr;
    // One row per bar, so that the three go through the same steps: find the anchor, make the bar
    // at its place, watch the counter.
    struct bar_spec_s {
        const char* anchor;
        const char* fill;
        const char* background;
        std::int32_t direction;
        std::unique_ptr<gui_filler_c>* bar;
        const char* counter;
        item_change_callback_fn watcher;
    };
    const bar_spec_s bars[] = {
        {"mana_pos", "mana4_full.png", "mana4_empty.png", 0, &mana_bar_, "mana", &map_on_mana_changed},
        {"rage_pos", "rage1_full.png", "rage1_empty.png", 0, &rage_bar_, "rage", &map_on_rage_changed},
        {"progress_pos", "lvl_progressbar03.png", "lvl_progressbar03.png", 2, &experience_bar_, "experience",
         &map_on_experience_changed},
    };
    for (const bar_spec_s& spec : bars) {
        gui_frameobject_c* anchor = map_control_of(frame, spec.anchor);
        // Without its anchor the bar stays null and gets no watcher; the update methods skip a
        // null bar.
        if (anchor == nullptr) continue;
        *spec.bar = std::make_unique<gui_filler_c>(std::trunc(anchor->x), std::trunc(anchor->y), frame, spec.direction,
                                                   spec.fill, spec.background, 1.0f, 0.0f);
        // The destructor does not take the watcher back: a late call finds g_current_map null.
        if (session != nullptr) session->add_item_watcher(spec.counter, spec.watcher);
    }
    if (gui_frameobject_c* quests = map_control_of(frame, "b_quests")) {
        // Without video textures there is no picture: the blink is skipped.
        quest_log_blink_ = gui_picture_c::create_from_texture_file(frame, "ui_log_add.ogm", quests->x, quests->y, true, true, false);
        if (quest_log_blink_ != nullptr) quest_log_blink_->hide();
    }
    // The watchers report changes, so the starting values have to be read here.
    update_mana_bar();
    update_rage_bar();
    update_experience_bar();
    gui_frameobject_c* buff_icon = map_control_of(frame, "buff_icon");
    gui_frameobject_c* buff_text = map_control_of(frame, "buff_text");
    // Icon and text are treated as a pair: with one of them missing, neither is touched.
    if (buff_icon != nullptr && buff_text != nullptr) {
        buff_icon->hide();
        buff_text->hide();
    }
    count_adventure_buffs(false);
    refresh_flying_buttons();
    build_day_night_animations();
    // No icon has the index -1, so the next set_daytime_icon is not dropped as unchanged. The flag
    // below makes that first icon rest on its last picture instead of playing through.
    day_night_index = -1;
    day_night_first_show = true;
    // The spell book's counters answer under "boo" while the book is closed.
    if (UI_Game_c* ui = map_ui()) {
        auto* book = new book_iic_c();
        ui->register_info_container("boo", book);
        // Gives back the reference from the creation; the registry keeps its own.
        book->release();
    }
}

void game_form_map_c::build_day_night_animations() {
    // The old pointers belonged to an earlier frame. An animation whose block is missing stays
    // null, and set_daytime_icon skips it.
    for (gui_animation_c*& animation : day_night_animations) animation = nullptr;
    if (frame == nullptr) return;
    game_config_c& config = game_config();
    config.config_table();  // the data tables, animations.txt among them
    // A layout without "day_pos" puts the animations at 0, 0.
    float x = 0.0f, y = 0.0f;
    if (gui_frameobject_c* place = map_control_of(frame, "day_pos")) {
        x = place->x;
        y = place->y;
    }
    for (std::int32_t i = 0; i < 4; ++i) {
        // Index 0 is "day_night1" in the configuration and as the control's name.
        const std::u16string name = u"day_night" + ui_shell::widen(std::to_string(i + 1).c_str());
        const servlib::block_par_c* block = config.animations.get_block(name.c_str());
        if (block == nullptr) continue;
        auto* animation = new gui_animation_c(block, x, y, frame);
        animation->set_name(("day_night" + std::to_string(i + 1)).c_str());
        frame->add_object(animation, false);
        // The last picture, or 0 when the animation has none: 0 - 1 would otherwise be a negative
        // index.
        animation->current = std::max<std::int32_t>(0, animation->frame_count - 1);
        day_night_animations[i] = animation;
    }
    frame->refresh_object_order();
}

// Shows the location's name when the screen opens. The label "<name>_full" is tried first, then
// the name in lower case: "Town_1" looks for "Town_1_full", then "town_1". Without either label
// nothing is shown.
void game_form_map_c::show_title() {
    if (g_core == nullptr) return;
    if ((g_core->flags & kCoreNoTitle) != 0) {
        // The flag holds for one opening: it is used up here, and the next screen shows its title
        // again.
        g_core->flags &= ~kCoreNoTitle;
        return;
    }
    const char* name = g_core->session != nullptr ? g_core->session->current_location_name() : nullptr;
    if (name == nullptr || *name == '\0' || !g_core->language) return;
    std::string label = std::string(name) + "_full";
    if (g_core->language->find_label(ui_shell::widen(label.c_str()).c_str()) == nullptr) {
        label = name;
        // Changes only A to Z, independent of the locale; other bytes pass through unchanged.
        std::transform(label.begin(), label.end(), label.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (g_core->language->find_label(ui_shell::widen(label.c_str()).c_str()) == nullptr) return;
    }
    show_message(map_label_ref(label.c_str()).c_str(), 5.0f, 0);
}

// Mode 1 makes the map the leading form: other forms close, the frame becomes active and the hero
// stops. Any other mode just brings hover and cursor up to date.
void game_form_map_c::activate(std::int32_t mode) {
    if (mode == 1) {
        if (UI_Game_c* ui = map_ui()) ui->close_other_forms(description_name());
        if (frame != nullptr) frame->set_active(true);
        if (g_core != nullptr) g_core->set_cursor("uiarrow", false);
        if (client_c* client = hero_movement_client()) {
            // Ends a walk or turn still running from before; the command goes to the boat when the
            // hero sails.
            cmd_server_map_actor_walk_c stop(client, kMapWalkStopAll, 0.0f);
            map_execute(stop);
        }
        if (UI_Game_c* ui = map_ui()) ui->request_army_refresh();
        refresh_flying_buttons();
        setup_minimap();
    }
    // Must come before update_cursor, which reads the kOverControl bit set here.
    hover();
    update_cursor(0);
}

// Whether the pointer is over a HUD control, recorded in three places: state for the cursor,
// placement_flags for the form and a flag in the game UI. When it is not, and the player is
// dragging the hero along, the walk target is moved too.
bool game_form_map_c::hover() {
    const bool over = frame != nullptr && frame->update_hover();
    state = over ? state | kOverControl : state & ~kOverControl;
    placement_flags = over ? placement_flags | kPointerOver : placement_flags & ~kPointerOver;
    if (UI_Game_c* ui = map_ui()) ui->set_flag_bits(UI_Game_c::kPointerOverForm, over);
    if (over) return true;
    if (map_in_flight_transition()) return false;
    // Following stops for modal forms and for an open right-click hint, but the bit stays set and
    // the walk resumes after them.
    if (!map_forms_modal() && (state & kRightHint) == 0 && (state & kFollowing) != 0) {
        state |= kMovedByPlayer;
        follow_pointer(kFollowDistance);
    }
    return false;
}

std::int32_t game_form_map_c::update_cursor(std::int32_t round) {
    // Guards against a nested call, which gets 0. Each branch below must run on to the end, where
    // the bit is cleared; a return in between would leave the cursor stuck for good.
    if ((state & kCursorBusy) != 0) return 0;
    state |= kCursorBusy;
    std::int32_t result = 0;
    const UI_Game_c* ui = map_ui();
    auto* on_map = dynamic_cast<game_location_map_c*>(map_current_location());
    // The branches are in order of precedence: locked interface, take-off or landing under way,
    // HUD control, flying hero, and last the map itself.
    if (ui != nullptr && ui->is_locked()) {
        if (g_core != nullptr) g_core->set_cursor("busy", false);
        result = 2;
    } else if (ui != nullptr && ui->is_hero_in_flight_transition()) {
        // Clears what was shown for the pointer, such as a landing marker, while the hero rises or
        // descends.
        if (on_map != nullptr) on_map->drop_pending_object();
        if (g_core != nullptr) g_core->set_cursor("busy", false);
        result = 2;
    } else if ((state & kOverControl) != 0) {
        if (g_core != nullptr) g_core->set_cursor("uiarrow", false);
        result = 2;
    } else if (hero_airborne() && on_map != nullptr) {
        result = 2;
        on_map->update_hover_infobox();
        if (on_map->hovered_atom() == nullptr) {
            // Where the hero could come down: ground under the pointer, no
            // object there, and a place the hero can land on.
            client_hero_c* hero = map_hero_client();
            const float* point = on_map->pick_point();
            const bool landable = (on_map->flags & LOCATION_PICK_HIT) != 0 &&
                                  hero != nullptr && hero->can_land_at(point[0], point[2]);
            if (g_core != nullptr) g_core->set_cursor(landable ? "descent" : "nodescent", false);
            // The marker follows the same test as the cursor, so the two cannot disagree about a
            // spot.
            landable ? on_map->show_landing_marker(point) : on_map->drop_pending_object();
        }
    } else if (round == 0) {
        // Round 0 answers 1 and leaves the cursor alone; the location is asked in the other
        // rounds.
        result = 1;
    } else {
        result = on_map != nullptr && on_map->update_cursor() ? 2 : 0;
    }
    state &= ~kCursorBusy;
    return result;
}

bool game_form_map_c::save_state(servlib::storage_folder_c& folder) {
    // Just a marker value is stored: the texts, the walk target and the held keys are not kept.
    folder.add(new servlib::storage_uint_c("form_map", 0));
    return true;
}

// ---- bars ----------------------------------------------------------------------------------

void game_form_map_c::update_mana_bar() {
    // The bar is null when the layout has no anchor for it.
    if (!mana_bar_) return;
    logic_unit_c* unit = map_hero_unit();
    // Without a hero both numbers come from an empty bar_s. The pair is kept, so what was last
    // shown can be read back.
    mana_shown = unit != nullptr ? bar_s{unit->item_limit_by_name("mana"), unit->item_count_by_name("mana")} : bar_s{};
    mana_bar_->set_progress(mana_shown.maximum, mana_shown.value);
}

void game_form_map_c::update_rage_bar() {
    if (!rage_bar_) return;
    logic_unit_c* unit = map_hero_unit();
    rage_shown = unit != nullptr ? bar_s{unit->item_limit_by_name("rage"), unit->item_count_by_name("rage")} : bar_s{};
    rage_bar_->set_progress(rage_shown.maximum, rage_shown.value);
}

void game_form_map_c::update_experience_bar() {
    if (!experience_bar_) return;
    logic_unit_c* unit = map_hero_unit();
    experience_shown = {};
    if (unit != nullptr) {
        const std::int32_t e = unit->item_count_by_name("experience");
        const std::int32_t m = unit->item_limit_by_name("experience");
        // At the limit the bar is drawn at 99 of 100 whatever the thresholds say. The test for 0
        // keeps a hero with neither experience nor limit out of this case.
        if (e == m && e != 0) {
            experience_shown = {100, 99};
        } else {
            // The start of the current level: the last scaled threshold not
            // above the experience.
            std::int32_t start = 0;
            // Measures progress within the level, not from zero. With thresholds 100, 300, 600 and
            // a factor of 1.5 the scaled ones are 150, 450, 900; for 500 points and a limit of 900
            // the start is 450, and the bar shows 50 of 450.
            if (const UI_Game_c* ui = map_ui()) {
                const float factor = ui->difficulty_factor();
                for (const std::int32_t threshold : ui->hero_exp_table()) {
                    const auto scaled = static_cast<std::int32_t>(std::nearbyint(static_cast<double>(threshold) * factor));
                    // Relies on the table rising: the first threshold above the experience ends
                    // the search.
                    if (scaled > e) break;
                    start = scaled;
                }
            }
            experience_shown = {m - start, e - start};
        }
    }
    experience_bar_->set_progress(experience_shown.maximum, experience_shown.value);
}

// Reads everything about the hero again at once, without waiting for the item watchers.
void game_form_map_c::refresh_hud() {
    update_mana_bar();
    update_rage_bar();
    update_experience_bar();
    count_adventure_buffs(false);
    if (frame != nullptr) frame->refresh_objects(nullptr);
    if (UI_Game_c* ui = map_ui()) {
        ui->request_army_refresh();
        ui->refresh_army_slots();
    }
}

// ---- flying buttons and sea travel ---------------------------------------------------------

bool game_form_map_c::hero_airborne() const {
    // A client of another class just means "not flying" here, whereas map_hero_client treats it as
    // fatal.
    atom_c* atom = map_hero_atom();
    if (atom == nullptr || atom->client() == nullptr) return false;
    const auto* hero = dynamic_cast<const client_hero_c*>(atom->client());
    return hero != nullptr && hero->fly_mode();
}

// Decides whether the flying buttons exist for this hero at all, and shows both of them. Picking
// the one that fits is left to switch_flying_buttons, which must therefore run second, as it does
// in tick.
void game_form_map_c::refresh_flying_buttons() {
    ++fly_refreshes;
    gui_frameobject_c* background = held_control(fly_background_, "fly_zaglushka");
    gui_frameobject_c* take_off = held_control(fly_take_off_, "fly_button1");
    gui_frameobject_c* land = held_control(fly_land_, "fly_button2");
    // The group is handled whole: with one of the three missing, none is changed.
    if (background != nullptr && take_off != nullptr && land != nullptr) {
        const bool can_fly = map_hero_can_fly();
        map_set_shown(background, can_fly);
        map_set_shown(take_off, can_fly);
        map_set_shown(land, can_fly);
    }
    refresh_sea_travel();
}

// Leaves one button visible: take-off on the ground, landing in the air. When the move is not
// possible here the button stays visible but disabled, and its hint gives the reason.
void game_form_map_c::switch_flying_buttons() {
    gui_frameobject_c* take_off = held_control(fly_take_off_, "fly_button1");
    gui_frameobject_c* land = held_control(fly_land_, "fly_button2");
    if (take_off == nullptr || land == nullptr || !map_hero_can_fly()) return;
    atom_c* atom = map_hero_atom();
    if (atom == nullptr || atom->client() == nullptr) return;
    auto* hero = dynamic_cast<client_hero_c*>(atom->client());
    if (hero == nullptr) return;
    if (!hero_airborne()) {
        land->hide();
        take_off->show();
        const bool can = hero->can_take_off();
        can ? take_off->enable() : take_off->disable();
        take_off->set_hint(map_label_ref(can ? "btn_fly_hint" : "btn_cant_fly_hint").c_str());
    } else {
        take_off->hide();
        land->show();
        const bool can = hero->check_position();
        can ? land->enable() : land->disable();
        land->set_hint(map_label_ref(can ? "btn_land_hint" : "btn_cant_land_hint").c_str());
    }
}

void game_form_map_c::refresh_sea_travel() {
    atom_c* atom = map_hero_atom();
    // The boat flag by itself is not enough: the hero's atom must also have a client.
    const bool aboard = atom != nullptr && atom->client() != nullptr && (atom->state_flags & ATOM_HERO_IN_BOAT) != 0;
    UI_Game_c* ui = map_ui();
    const bool shown = aboard && ui != nullptr && ui->get_game_var_float("disable_long_travel") == 0.0f;
    // Shown again too: a hero who boards after the screen hid the group
    // sees it at the next refresh.
    constexpr const char* kTravelControls[] = {"travel_bg", "travel_button", "travel_text_1", "travel_text_2",
                                               "travel_border"};
    for (std::size_t i = 0; i < std::size(kTravelControls); ++i)
        map_set_shown(held_control(travel_controls_[i], kTravelControls[i]), shown);
}

// Opens the big map in travel mode. False means no travel was started, and both callers then go on
// looking for someone else to handle the event.
bool game_form_map_c::start_sea_travel() {
    atom_c* atom = map_hero_atom();
    if (atom == nullptr || (atom->state_flags & ATOM_HERO_IN_BOAT) == 0) return false;
    UI_Game_c* ui = map_ui();
    if (ui == nullptr) return false;
    const char* here = g_core->session != nullptr ? g_core->session->current_location_name() : nullptr;
    // A cave refuses with a warning. g_core needs no test here, since a hero atom was found
    // through it.
    if (here != nullptr && g_core->session->is_cave(here)) {
        ui->message_box("warning", map_label_ref("cant_travel_from_dungeons").c_str(), 0, nullptr, nullptr, "", false,
                        false);
        return false;
    }
    // Comes before the big map opens and covers the scene.
    map_capture_thumbnails(*ui);
    game_form_c* opened = ui->open_form_by_name("bigmap");
    auto* bigmap = dynamic_cast<game_form_bigmap_c*>(opened);
    // Also reached when the form did not open at all, as the cast of null gives null.
    if (bigmap == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    bigmap->enter_travel_mode();
    return true;
}

// ---- time of day ---------------------------------------------------------------------------

void game_form_map_c::set_daytime_icon(std::int32_t icon) {
    // A repeated icon is ignored, so calling this again does not restart the animation.
    if (icon == day_night_index) return;
    day_night_index = icon;
    day_night_started = icon;
    day_night_jumped = day_night_first_show;
    for (std::int32_t i = 0; i < 4; ++i) {
        gui_animation_c* animation = day_night_animations[i];
        if (animation == nullptr) continue;
        animation->timer = 0.0f;
        // The animations of the other times of day are stopped and rewound, ready to play from
        // their first picture later.
        if (i != icon) {
            animation->anim_flags &= ~gui_animation_c::ANIM_PLAYING;
            animation->current = 0;
        } else if (day_night_first_show) {
            // Shown resting on its last picture.
            animation->anim_flags |= gui_animation_c::ANIM_PLAYING;
            // With 10 pictures this is index 9: the first icon after the HUD is built appears in
            // its final state.
            animation->current = std::max<std::int32_t>(0, animation->frame_count - 1);
        } else {
            // A real change of the time of day plays from the start.
            animation->current = 0;
            animation->anim_flags |= gui_animation_c::ANIM_PLAYING;
        }
    }
    day_night_first_show = false;
}

// The last point the player sent the hero to. On false the caller's array is left untouched.
bool game_form_map_c::chosen_destination(float (&point)[3]) const {
    if ((state & kHasTarget) == 0) return false;
    point[0] = walk_target[0];
    point[1] = walk_target[1];
    point[2] = walk_target[2];
    return true;
}

// ---- status texts --------------------------------------------------------------------------

namespace {

// A status text's floating text (kind 7, "map_info_text" of "ffo_config"),
// made on first use, showing the text. The slot's logic does not depend on
// it: without one (no frame) the slot still runs.
gui_floating_frameobject_c* map_status_control(gui_frame_c* frame, servlib::hook_s& hook, const std::u16string& text) {
    if (frame == nullptr) return nullptr;
    // The control is made once and reused; after map_drop_status_control the hook is empty and the
    // next text makes a new one.
    if (hook.target == nullptr) {
        const servlib::block_par_c* ffo = game_config().config_table().get_block(u"ffo_config");
        frame->add_named_ffo(hook, 7, u"map_info_text", ffo != nullptr ? ffo->get_block(u"map_info_text") : nullptr);
    }
    auto* control = hook.get<gui_floating_frameobject_c>();
    if (control != nullptr) control->set_text(text.c_str());
    return control;
}

void map_drop_status_control(servlib::hook_s& hook) {
    // Destroyed before the hook is cleared, since the hook holds the pointer to it.
    if (auto* control = hook.get<gui_frameobject_c>()) control->destroy();
    hook.clear();
}

}  // namespace

void game_form_map_c::destroy_timed_control() {
    // The flag says the slot is in use and is kept apart from the hook, because without a frame a
    // slot runs with no control.
    timed_control_ = false;
    map_drop_status_control(timed_text_control);
}

gui_frameobject_c* game_form_map_c::timed_control() const { return timed_text_control.get<gui_frameobject_c>(); }
gui_frameobject_c* game_form_map_c::persistent_control() const {
    return persistent_text_control.get<gui_frameobject_c>();
}
void game_form_map_c::destroy_persistent_control() {
    persistent_control_ = false;
    map_drop_status_control(persistent_text_control);
}

// Two slots share the place on screen: a timed text, and one that stays when seconds reaches
// kPersistentSeconds. An empty text removes the one in its slot. This method only decides which
// slot is due and sets kTextsDirty; update_status_texts makes the controls.
void game_form_map_c::show_message(const char16_t* text_in, float seconds, std::int32_t mode) {
    const std::u16string text = text_in != nullptr ? text_in : u"";
    const bool notice = mode != 0;
    const UI_Game_c* ui = map_ui();
    if (ui != nullptr && (ui->state_flags & kInterfaceHidden) != 0) {
        // With the interface hidden both controls go, and the new text is not remembered for
        // later.
        destroy_timed_control();
        destroy_persistent_control();
        return;
    }
    if (seconds < kPersistentSeconds) {
        if (text.empty()) {
            destroy_timed_control();
            // The end of the timed text gives the place back to the persistent one.
            state |= kTextsDirty | kPersistentShown;
            // Keeps is_notice_showing true a little longer: the next update counts 2 down to 1,
            // the one after it to 0.
            if (notice && notice_countdown_ == 0) notice_countdown_ = 2;
        } else {
            // The same text again just restarts the clock. A different text also clears
            // kPersistentShown, so that the timed slot takes the place.
            timed_text_elapsed = 0.0f;
            timed_text_duration = seconds;
            if (!timed_control_ || timed_text_ != text) {
                state = (state & ~kPersistentShown) | kTextsDirty;
                destroy_persistent_control();
            }
            state = notice ? state | kNotice : state & ~kNotice;
        }
        timed_text_ = text;
        return;
    }
    if (text.empty()) {
        // Clearing kPersistentShown lets a timed text come back: its words and elapsed time were
        // kept, so one that a pause interrupted goes on with the time it had left.
        if (persistent_control_) {
            state |= kTextsDirty;
            destroy_persistent_control();
            state &= ~kPersistentShown;
        }
    } else if (!persistent_control_ || persistent_text_ != text) {
        state |= kTextsDirty | kPersistentShown;
        // A new persistent text takes the place at once instead of waiting for the timed one to
        // run out.
        destroy_timed_control();
    }
    persistent_text_ = text;
}

// Carries out what show_message decided, then runs the timed text's clock and fade.
void game_form_map_c::update_status_texts() {
    const UI_Game_c* ui = map_ui();
    if (ui != nullptr && (ui->state_flags & kInterfaceHidden) != 0) {
        destroy_timed_control();
        destroy_persistent_control();
        return;
    }
    if (notice_countdown_ > 0) --notice_countdown_;
    // The controls are made or dropped on a change, not on every call. kPersistentShown picks the
    // slot.
    if ((state & kTextsDirty) != 0) {
        if ((state & kPersistentShown) == 0) {
            if (timed_text_.empty()) {
                destroy_persistent_control();
                state |= kPersistentShown;
            } else {
                timed_control_ = true;
                gui_floating_frameobject_c* control = map_status_control(frame, timed_text_control, timed_text_);
                // The hook ties the notice to this very control, and is_notice_showing looks at
                // it.
                if ((state & kNotice) != 0 && control != nullptr) notice_hook.set_target(control);
            }
        } else if (!timed_control_ && !persistent_text_.empty()) {
            persistent_control_ = true;
            map_status_control(frame, persistent_text_control, persistent_text_);
        } else {
            destroy_persistent_control();
            state &= ~kPersistentShown;
        }
        state &= ~kTextsDirty;
    }
    if (timed_control_ && timed_text_duration > 0.0f) {
        // At the end of its time the slot is cleared. A waiting persistent text sets kTextsDirty,
        // and since that bit was handled above, its control appears at the next update.
        if (timed_text_elapsed >= timed_text_duration) {
            destroy_timed_control();
            state = persistent_text_.empty() ? (state & ~kTextsDirty) | kPersistentShown
                                             : state | kTextsDirty | kPersistentShown;
        } else {
            if (auto* control = timed_text_control.get<gui_floating_frameobject_c>())
                control->set_alpha(map_screen::fade_alpha(timed_text_elapsed / timed_text_duration));
            // The clock stands still during a cutscene. It advances after the fade is set, so a
            // new text starts at t = 0, fully transparent.
            if (ui == nullptr || !ui->cutscene_running())
                timed_text_elapsed += static_cast<float>(g_core != nullptr ? g_core->frame_dt : 0.0);
        }
    }
}

bool game_form_map_c::is_notice_showing() const {
    // Without a frame the slot runs without a control: its own flag stands
    // for the control then.
    const bool live = notice_hook.target != nullptr || (timed_control_ && frame == nullptr);
    // kNotice stays set after the text has gone, so either a live control or the countdown has to
    // confirm it.
    return (state & kNotice) != 0 && (live || notice_countdown_ > 0);
}

// Works on the open screen, not on a given object, and does nothing without one. The pause bit is
// set before the text is looked up, so a missing label costs the text but not the pause.
void game_form_map_c::set_pause(bool on) {
    game_form_map_c* map = g_current_map;
    UI_Game_c* ui = map_ui();
    if (map == nullptr || ui == nullptr) return;
    ui->set_pause_flags(kPlayerPause, on);
    if (!on) {
        map->show_message(u"", kPersistentSeconds, 0);
        return;
    }
    const servlib::block_par_c* labels = game_config().config_table().get_block(u"labels");
    const servlib::bp_str_t* text = labels != nullptr ? labels->get_par(u"pause") : nullptr;
    if (text == nullptr) return;
    map->show_message(std::u16string(text->c_str(), text->length()).c_str(), kPersistentSeconds, 0);
    // Makes the control right away instead of at the next tick.
    map->update_status_texts();
}

// ---- tick ----------------------------------------------------------------------------------

void game_form_map_c::tick() {
    const double dt = g_core != nullptr ? g_core->frame_dt : 0.0;
    // Counts down in game seconds and refreshes the flying buttons once per period. A long frame
    // may skip several periods: the loop brings the timer back above 0, but the refresh is done
    // once.
    fly_button_timer -= dt;
    if (fly_button_timer < 0.0) {
        while (fly_button_timer < 0.0) fly_button_timer += kFlyButtonPeriod;
        refresh_flying_buttons();
        switch_flying_buttons();
    }
    tick_adventure_buffs();
    // Both steps follow the active camera and read the settings: looked up
    // once for the two.
    CamCtl_c* const controller = active_camera_controller();
    const game_config_c& config = game_config();
    rotate_panel(controller, config);
    update_minimap(controller, config);
    update_status_texts();
    poll_walking_keys();
    update_box_hover();
    pending_dialogs();
    // A left press held longer than kHoldMs turns into following: from then on the hero is sent
    // after the pointer on each tick until the button comes up. The unsigned difference stays
    // right when the clock wraps.
    if ((state & kLeftHeld) != 0) {
        const std::uint32_t now = platform::timeGetTime();
        if (static_cast<std::uint32_t>(now - press_time) > kHoldMs) {
            state = (state & ~kLeftHeld) | kFollowing | kMovedByPlayer;
        }
    }
    if ((state & kFollowing) != 0) follow_pointer(kFollowDistance);
}

// Lets one kind of dialog through at a time: level-ups first, then queued message boxes, then
// medals.
void game_form_map_c::pending_dialogs() {
    UI_Game_c* ui = map_ui();
    if (ui == nullptr) return;
    if (!ui->levelup_queue().empty()) {
        ui->set_flag_bits(UI_Game_c::kQueuedBoxShowing, false);
        if (logic_unit_c* hero = map_hero_unit()) {
            ui->close_form("save_load");
            hero->open_levelup_dialog();
        }
        // Returns even without a hero, so nothing else opens while a level-up waits.
        return;
    }
    // A cutscene, or a message box that was just started, puts the medals off to a later tick.
    if (ui->cutscene_running() || ui->start_next_message_box()) return;
    if ((ui->requests & UI_Game_c::kRequestMedals) == 0) return;
    logic_unit_c* hero = map_hero_unit();
    // The check takes one medal at a time: the request stays while more wait.
    if (hero != nullptr && !hero->check_medals()) ui->requests &= ~UI_Game_c::kRequestMedals;
}

// Reads the keyboard's state instead of key events and sends a walk command when a key changes.
// The arrows work at all times, the letters with EnableWSAD.
void game_form_map_c::poll_walking_keys() {
    InputDeviceKeyboard_c* keys = InputGetKeyboard();
    if (keys == nullptr) return;
    const bool wsad = game_config().EnableWSAD;
    struct key_s {
        std::int32_t arrow;
        std::int32_t letter;
        std::uint32_t bit;
        std::int32_t direction;
    };
    // The directions 0, 2 and 3 are the cases that walk knows.
    const key_s walking[] = {{kMapDikUp, kMapDikW, kWalkForward, 0}, {kMapDikLeft, kMapDikA, kWalkLeft, 2},
                             {kMapDikRight, kMapDikD, kWalkRight, 3}};
    bool any = false;
    for (const key_s& key : walking) {
        const bool down = keys->IsKeyDown(key.arrow) || (wsad && keys->IsKeyDown(key.letter));
        any = any || down;
        // The bit remembers the last state, so a held key sends one command and not one per tick.
        // It follows the key even when walk turns the command down.
        if (down != ((state & key.bit) != 0)) {
            walk(down, key.direction);
            state = down ? state | key.bit : state & ~key.bit;
        }
    }
    if (any) state |= kMovedByPlayer;
}

// ---- box hover feedback --------------------------------------------------------------------

atom_c* game_form_map_c::hovered_box_atom() const {
    // The box is remembered through its client; an empty hook means that no box is highlighted.
    const auto* client = hovered_box.get<client_c>();
    return client != nullptr ? client->atom : nullptr;
}

// Keeps at most one box highlighted. The old box is switched off before the new one is switched
// on, and leaving the box or taking off switches it off as well.
void game_form_map_c::update_box_hover() {
    game_location_c* location = map_current_location();
    if (location == nullptr) return;
    if (map_screen::as_map_location(location) == nullptr)
        FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    atom_c* hovered = nullptr;
    // A flying hero gets no box: hovered stays null, which below counts as the pointer having
    // left.
    if ((location->flags & LOCATION_PICK_HIT) != 0 && !hero_airborne()) hovered = location->picked_atom();
    atom_c* remembered = hovered_box_atom();
    if (hovered != nullptr && hovered != remembered && hovered->kind() == kMapKindBox) {
        auto* client = dynamic_cast<client_c*>(hovered->client());
        const logic_unit_c* unit = client != nullptr ? client->unit : nullptr;
        // A box without a unit counts as not taken.
        if (client != nullptr && (unit == nullptr || !unit->test_flags(BOX_UNIT_TAKEN))) {
            if (auto* old_box = dynamic_cast<atom_box_c*>(remembered)) old_box->cursor_off();
            hovered_box.set_target(client);
            remembered = hovered;
            if (auto* box = dynamic_cast<atom_box_c*>(hovered)) box->cursor_on();
        }
    }
    // After a switch above the two are equal and this is skipped. It catches the pointer moving to
    // the ground, to another object or to a taken box.
    if (remembered != nullptr && remembered != hovered) {
        if (auto* box = dynamic_cast<atom_box_c*>(remembered)) box->cursor_off();
        hovered_box.clear();
    }
}

// ---- movement ------------------------------------------------------------------------------

client_c* game_form_map_c::hero_movement_client() {
    client_hero_c* hero = map_hero_client();
    if (hero == nullptr) return nullptr;
    // Aboard a boat it is the boat that moves, so callers address their commands to it.
    if ((hero->atom->state_flags & ATOM_HERO_IN_BOAT) != 0) return hero->get_boat();
    return hero;
}

// Turns a key's press or release into a walk command for the hero or the boat. With the interface
// locked, a cutscene, a pause or a take-off or landing under way, neither gets through.
void game_form_map_c::walk(bool pressed, std::int32_t direction) {
    const UI_Game_c* ui = map_ui();
    if (ui == nullptr || ui->lock_counter > 0 || ui->cutscene_running() || ui->pause_flags != 0 ||
        ui->is_hero_in_flight_transition())
        return;
    // Holds back presses only: a release has to pass, or a hero set walking before the form opened
    // would not stop.
    if (pressed && (map_forms_modal() || (state & kRightHint) != 0)) return;
    client_c* client = hero_movement_client();
    if (client == nullptr) return;
    // Steering by hand cancels a landing ordered by a double click.
    if (auto* hero = dynamic_cast<client_hero_c*>(client)) hero->flags &= ~CLIENT_HERO_DESCEND_WHEN_STILL;
    const float turn = client->atom != nullptr ? client->atom->get_main_float("turn_speed", 0.0f) : 0.0f;
    std::uint32_t mode = 0;
    float rate = 0.0f;
    switch (direction) {
    case 0:
        mode = pressed ? kMapWalkStartForward : kMapWalkStopForward;
        break;
    case 2:
        mode = pressed ? kMapWalkTurn : kMapWalkStopTurning;
        // Left is the negative rate: with a turn speed of 2, left sends -2 and right sends 2.
        rate = pressed ? -turn : 0.0f;
        break;
    case 3:
        mode = pressed ? kMapWalkTurn : kMapWalkStopTurning;
        rate = pressed ? turn : 0.0f;
        break;
    default:
        return;
    }
    cmd_server_map_actor_walk_c command(client, mode, rate);
    map_execute(command);
}

// Sends the hero to the point where the pointer's ray meets the level plane at the hero's height,
// so it works with no ground under the pointer. Targets closer than minimum are ignored;
// left_button passes 0 to accept any distance.
void game_form_map_c::follow_pointer(float minimum) {
    const UI_Game_c* ui = map_ui();
    if (ui == nullptr || g_core == nullptr || ui->lock_counter > 0 || ui->cutscene_running() ||
        ui->is_hero_in_flight_transition())
        return;
    client_c* client = hero_movement_client();
    if (client == nullptr) return;
    if (client_hero_c* hero = map_as_hero(client)) hero->flags &= ~CLIENT_HERO_DESCEND_WHEN_STILL;
    const core_ray_s& ray = g_core->pick_ray;
    const float* hero_at = g_core->hero_spot;
    // A ray parallel to the hero's height plane meets it nowhere.
    if (ray.direction[1] == 0.0f) return;
    // With the ray starting at height 10, falling 0.5 per unit, and the hero at height 0, t is (0
    // - 10) / -0.5 = 20.
    const float t = (hero_at[1] - ray.origin[1]) / ray.direction[1];
    // A direction very close to level can overflow the division to infinity, which would give a
    // useless target.
    if (!std::isfinite(t)) return;
    const float target[4] = {ray.origin[0] + t * ray.direction[0], ray.origin[1] + t * ray.direction[1],
                             ray.origin[2] + t * ray.direction[2], 1.0f};
    const float dx = target[0] - hero_at[0];
    const float dy = target[1] - hero_at[1];
    const float dz = target[2] - hero_at[2];
    if (std::sqrt(dx * dx + dy * dy + dz * dz) < minimum) return;
    // Kept for chosen_destination, which answers once kHasTarget is set.
    std::copy(std::begin(target), std::end(target), walk_target);
    state |= kHasTarget;
    cmd_server_actor_follow_path_c command(client, nullptr, 1, 1, target);
    map_execute(command);
}

// ---- input ---------------------------------------------------------------------------------

bool game_form_map_c::input(bool down, std::int32_t key, std::int32_t scan) {
    // True means the event is used up. The steps run in order and the first that takes the event
    // wins, so moving a step changes who gets the key.
    UI_Game_c* ui = map_ui();
    if (ui == nullptr) return false;
    // 1. The core's input block swallows everything.
    if ((map_core_flags() & kCoreInputBlock) != 0) return true;
    // 2. The right-click hint lives until the right button comes up.
    if ((state & kRightHint) != 0 && key == kMapMouseRight && !down && info_hint_id != -1) {
        if (frame != nullptr)
            if (gui_message_box_c* box = frame->find_message_box(info_hint_id)) frame->delete_object(box);
        // The id -1 stands for "no hint open"; show_hint uses the same value.
        info_hint_id = -1;
        state &= ~kRightHint;
        return true;
    }
    const bool cutscene = ui->cutscene_running();
    game_location_c* location = map_current_location();
    // 3. Any other release takes the hovered object's infobox away.
    if (!down)
        if (auto* on_map = dynamic_cast<game_location_map_c*>(location)) on_map->clear_hover_infobox();
    // 4. ESC: the console, then the location's pending delays, then the menu.
    if (key == kMapKeyEscape && down && !cutscene) {
        if (console_open()) {
            close_console();
            return true;
        }
        // A location that handled the key keeps the menu from opening.
        if (location != nullptr && location->has_escape_handlers() && location->run_escape_handlers()) return true;
        ui->open_form_by_name("menu");
        return true;
    }
    // One lock for quick load, quick save and the save screen; the keys then fall through to the
    // later steps.
    const bool save_locked = (map_core_flags() & kCoreSaveLock) != 0;
    // 5. Quick load.
    if (key == kMapKeyF8 && down && !map_any_modifier() && !save_locked) {
        ui->do_quick_load();
        return true;
    }
    if (cutscene) {
        // 6. SPACE pauses or resumes the cutscene; 7. any other press ends it.
        if (key == kMapKeySpace) {
            if (down) set_pause((ui->pause_flags & kPlayerPause) == 0);
            return true;
        }
        // Releases are swallowed too, so letting go of a key pressed before the cutscene does not
        // end it.
        if (!down) return true;
        // Deleting the player is what ends the cutscene. The location's pending delays are then
        // run, as Escape would do outside one.
        delete static_cast<servlib::hook_target_c*>(ui->cutscene_player.target);
        if (location != nullptr && location->has_escape_handlers()) location->run_escape_handlers();
        return true;
    }
    // 8.
    if (ui->lock_counter > 0 || ui->is_hero_in_flight_transition()) return false;
    // 9. The HUD's controls.
    if (frame != nullptr && frame->on_mouse_button(down, key)) return true;
    // 10.
    if (map_hero_atom() == nullptr || map_forms_modal()) return false;
    // 11. Enter runs the console's line.
    if (scan == kMapScanEnter && console_open()) {
        if (!down) return true;
        // The line is read before close_console deletes the edit box. The command runs afterwards,
        // with the console and its pause gone.
        const std::vector<std::string> words = map_screen::split_console_line(console_edit_->get_text());
        close_console();
        ui->docmd(words);
        return true;
    }
    // 12. Shift and the key left of 1 open or close the console.
    if (scan == kMapScanConsole && map_shift_held() && !map_ctrl_held() && !map_alt_held()) {
        // The release is used up as well; the console changes on the press alone.
        if (!down) return true;
        console_open() ? close_console() : open_console();
        return true;
    }
    // 13. Quick save.
    if (key == kMapKeyF5 && down && !map_any_modifier() && !save_locked) {
        ui->quick_save(false);
        return true;
    }
    // 14.
    if (console_open()) return false;
    // 15. The pause; Tab points out the object under the pointer.
    if (key == kMapKeySpace && down) set_pause((ui->pause_flags & kPlayerPause) == 0);
    if (key == kMapKeyTab) {
        // Cleared on press and release alike, so the unit is pointed out just while Tab is held.
        ui->inspected_unit.clear();
        atom_c* atom = down && location != nullptr && (location->flags & LOCATION_PICK_HIT) != 0
                           ? location->picked_atom()
                           : nullptr;
        client_c* mover = atom != nullptr ? hero_movement_client() : nullptr;
        auto* client = atom != nullptr ? dynamic_cast<client_c*>(atom->client()) : nullptr;
        // The hero, or the boat that carries him, is not pointed out to himself.
        if (client != nullptr && (mover == nullptr || mover->atom != atom) && client->unit != nullptr)
            ui->inspected_unit.set_target(client->unit);
    }
    // 16. The player keys.
    if (down && !map_any_modifier() && player_key(scan)) return true;
    // 17. The mouse buttons.
    if (key == kMapMouseLeft || key == kMapDoubleClick) return left_button(down, key);
    if (key == kMapMouseRight && right_button(down)) return true;
    // 18. The save screen.
    if (scan == kMapScanF2 && down && !map_any_modifier() && !save_locked) {
        map_capture_thumbnails(*ui);
        // The form takes over the processor made here.
        ui->open_form(new save_processing_c(), 0, "save_load", "", 0, 0);
        return true;
    }
    // 19. Dig.
    if (key == (game_config().EnableWSAD ? kMapKeyE : kMapKeyD) && down && !map_any_modifier()) {
        // With EnableWSAD on, D turns the hero, so digging moves from D to E.
        ui->dig();
        return true;
    }
    // 20. The developer keys.
    if ((map_core_flags() & kCoreDeveloper) == 0) return false;
    if (key == 'F' && down && map_ctrl_held() && map_shift_held() && map_alt_held()) {
        if (logic_unit_c* unit = map_hero_unit()) {
            unit->vars().put(std::make_unique<logic_var_c>("canfly", logic_var_c::kUnitData), "canfly");
            unit->vars().find("canfly")->set_str(unit, "1");
        }
        return true;
    }
    if (key == 0x2E && !down && g_core != nullptr) {  // Delete
        // Each release of the key flips the core's flag, and the screen's own bit is then set to
        // match it.
        g_core->flags ^= kCoreDevNoDraw;
        state = (g_core->flags & kCoreDevNoDraw) != 0 ? state | kDevDelete : state & ~kDevDelete;
        return true;
    }
    return false;
}

// The keys that work with no modifier held. True uses the key up, which is also the answer for a
// locked screen, so a locked key opens nothing and goes no further. T is the exception: when
// locked or disabled it returns false and input goes on with its later steps. The caller has
// already checked that the game UI exists.
bool game_form_map_c::player_key(std::int32_t scan) {
    UI_Game_c* ui = map_ui();
    const bool locked = (map_core_flags() & kCoreScreenLock) != 0;
    switch (scan) {
    case 0x21: {  // F
        client_hero_c* hero = map_hero_client();
        if (map_in_flight_transition() || hero == nullptr) return true;
        // One key for both ways: up from the ground, down from the air.
        hero->update_flight(!hero_airborne());
        return true;
    }
    case 0x23:  // H
        if (!locked) ui->open_form_by_name("herwin");
        return true;
    case 0x30:  // B
    case 0x2E:  // C
        if (!locked) open_spell_book(*ui);
        return true;
    case 0x10:  // Q
        if (!locked) ui->open_form_by_name("quests_journal");
        return true;
    case 0x14:  // T
        if (locked || ui->get_game_var_float("disable_long_travel") != 0.0f) return false;
        return start_sea_travel();
    case 0x32:  // M
        if (!locked) ui->open_form_by_name("bigmap");
        return true;
    default:
        return false;
    }
}

// A press becomes one of four things: a message to the clicked object, a landing from the boat, a
// walk to a point, or, with nothing under the pointer, a walk on the hero's own level. The caller
// has checked the game UI.
bool game_form_map_c::left_button(bool down, std::int32_t code) {
    UI_Game_c* ui = map_ui();
    if (ui->pause_flags != 0) return true;
    if (!down) {
        // Letting go ends the hold and the following, whichever of them was under way.
        state &= ~(kLeftHeld | kFollowing | kMovedByPlayer | kObjectClicked);
        return true;
    }
    game_location_c* location = map_current_location();
    client_hero_c* hero = map_hero_client();
    const bool hit = location != nullptr && (location->flags & LOCATION_PICK_HIT) != 0;
    // A sailing hero may also aim at the water.
    const bool sailing = hero != nullptr && (hero->flags & CLIENT_ABOARD) != 0;
    float water[3] = {0.0f, 0.0f, 0.0f};
    bool on_water = false;
    if (sailing && location != nullptr && g_core != nullptr) {
        float normal[3];
        on_water = location->landscape().pick_water(g_core->pick_ray.origin, g_core->pick_ray.direction, water, normal);
    }
    // Starts the clock that tick compares with kHoldMs. Clearing kFollowing makes each press wait
    // out that time again.
    const auto start_hold = [this] {
        state = (state & ~kFollowing) | kLeftHeld;
        press_time = platform::timeGetTime();
    };
    if (ui->is_locked() || (!hit && !on_water) || map_in_flight_transition()) {
        start_hold();
        follow_pointer(0.0f);
        return true;
    }
    client_c* mover = hero_movement_client();
    const bool airborne = hero_airborne();
    atom_c* atom = hit ? location->picked_atom() : nullptr;
    // A flying hero clicks through objects to the ground below, and a click on the hero or his
    // boat counts as one on the ground.
    if (!airborne && atom != nullptr && atom->client() != nullptr && (mover == nullptr || mover->atom != atom)) {
        state |= kObjectClicked;
        // A click that comes too soon is still used up, so it does not turn into a walk behind the
        // object. There is no start_hold in this branch: holding the button on an object does not
        // start following.
        if (!map_screen::accept_object_click(platform::timeGetTime())) return true;
        auto* client = dynamic_cast<client_c*>(atom->client());
        logic_unit_c* unit = client != nullptr ? client->unit : nullptr;
        map_post_to_unit(MSG_CLICK_CAPTURE, unit);
        // The click animation is for a box not yet taken; one without a unit counts as such.
        if (atom->kind() == kMapKindBox && (unit == nullptr || !unit->test_flags(BOX_UNIT_TAKEN)))
            if (auto* animated = dynamic_cast<atom_animated_c*>(atom)) animated->play_click_animation();
        return true;
    }
    // The ground point, or the water's unless the ground is strictly nearer.
    const float* target = hit ? location->pick_point() : water;
    bool to_water = !hit;
    if (hit && on_water) {
        const float* o = g_core->pick_ray.origin;
        const auto dist2 = [o](const float* p) {
            return (p[0] - o[0]) * (p[0] - o[0]) + (p[1] - o[1]) * (p[1] - o[1]) + (p[2] - o[2]) * (p[2] - o[2]);
        };
        // Squared distances from the eye are enough to compare: ground at 25 and water at 16 picks
        // the water, ground at 9 the ground. On a tie the water wins.
        to_water = !(dist2(target) < dist2(water));
        if (to_water) target = water;
    }
    // Set before the disembark test, which reads the point from here.
    std::copy(target, target + 3, walk_target);
    walk_target[3] = 1.0f;
    state |= kHasTarget;
    if (sailing && hero != nullptr && hero->atom != nullptr) {
        // Stepping ashore: the boat is told, nothing walks.
        client_boat_c* boat = hero->get_boat();
        passfield_c* field = location->landscape().passfield();
        bool lands = false;
        // The same test as the map's "anchor" cursor: the riding hero's
        // footprint and logic layers are brought back for it alone.
        if (boat != nullptr && boat->atom != nullptr && field != nullptr)
            lands = field->can_disembark(*hero->atom, *boat->atom,
                                         static_cast<std::uint32_t>(ui->boat_interaction_layer), walk_target[0],
                                         walk_target[2]);
        // The message goes to the boat's unit and no path command is sent.
        if (lands) {
            map_post_to_unit(MSG_UNBOAT, boat->unit);
            start_hold();
            return true;
        }
    }
    if (mover != nullptr) {
        const float zero[3] = {0.0f, 0.0f, 0.0f};
        // The location needs no test at this point: with neither ground nor water hit, the press
        // was dealt with above.
        location->spawn_pointer(sailing && to_water ? "water" : "landscape", walk_target, zero);
        // The walk goes to the point of the route the mover can reach.
        float reachable[4] = {walk_target[0], walk_target[1], walk_target[2], 1.0f};
        passfield_c* field = mover->atom != nullptr ? mover->atom->field() : nullptr;
        // Without a passfield the clicked point itself is used.
        if (field != nullptr) {
            const passfield_position_s end =
                field->nearest_reachable({walk_target[0], walk_target[1], walk_target[2], 1.0f}, *mover->atom);
            reachable[0] = end.x;
            reachable[1] = end.y;
            reachable[2] = end.z;
        }
        cmd_server_actor_follow_path_c command(mover, nullptr, 1, 1, reachable);
        map_execute(command);
        // In the air a double click on a spot fit for landing also orders the landing when the
        // hero comes to rest there; a single click takes such an order back.
        if (airborne && hero != nullptr && hero->can_land_at(reachable[0], reachable[2]))
            hero->flags = code == kMapDoubleClick ? hero->flags | CLIENT_HERO_DESCEND_WHEN_STILL
                                               : hero->flags & ~CLIENT_HERO_DESCEND_WHEN_STILL;
    }
    start_hold();
    return true;
}

// Shows what is known about the object under the pointer: its army, a form, a hint or a composed
// text, the first that applies. False lets input try its later steps.
bool game_form_map_c::right_button(bool down) {
    if (!down) {
        state &= ~kRightHeld;
        // The release that belongs to a used press is used up too; any other is passed on.
        if ((state & kRightUsed) != 0) {
            state &= ~kRightUsed;
            return true;
        }
        return false;
    }
    state |= kRightHeld;
    game_location_c* location = map_current_location();
    if (location == nullptr || (location->flags & LOCATION_PICK_HIT) == 0) return false;
    atom_c* atom = location->picked_atom();
    if (atom == nullptr) return false;
    auto* client = dynamic_cast<client_c*>(atom->client());
    logic_unit_c* unit = client != nullptr ? client->unit : nullptr;
    // An NPC or castle with an army shows the army.
    if (unit != nullptr && (atom->kind() == kMapKindNpc || atom->kind() == kMapKindCastle)) {
        // A temporary army, attached to the unit just to count. A total of 0 means there is none
        // to show, and the infobox gets its turn.
        army_c army;
        army.attach(unit);
        if (army.leadership_total() != 0) {
            show_army_info(unit, false);
            state |= kRightUsed;
            return true;
        }
    }
    if (const atom_infobox_s* infobox = atom->get_infobox()) {
        UI_Game_c* ui = map_ui();
        const char* form_key = infobox->form.c_str();
        if (*form_key != '\0') {
            const servlib::block_par_c* forms = game_config().config_table().get_block(u"forms");
            const servlib::block_par_c* entry =
                forms != nullptr ? forms->get_block(ui_shell::widen(form_key).c_str()) : nullptr;
            // The form opens when the configuration knows it. There is no return here: control
            // runs on to the end, where the object's unit is also sent MSG_CLICK_INFO.
            if (entry != nullptr && entry->get_par(u"form") != nullptr && ui != nullptr) {
                ui->open_form_with_text(form_key, map_unit_text(unit));
                state |= kRightUsed;
            }
        } else if (!infobox->hint.empty()) {
            // Passes the id of the last hint and keeps the new one, by which input finds and
            // removes the box when the button comes up.
            info_hint_id = show_hint(info_hint_id, std::u16string(infobox->hint.c_str(), infobox->hint.length()), u"rbox");
            state |= kRightHint;
            return true;
        } else if (!infobox->msgbox.empty() && atom->kind() != kMapKindArmy) {
            // The description: the key with the kind's letter, through the
            // infobox text builder for the object's unit.
            servlib::wstr_c key = infobox->msgbox;
            // A box has kind 4, and 'A' + 4 is 'E', so the key "abc" becomes "abcE".
            key += static_cast<char16_t>(u'A' + atom->kind());
            servlib::wstr_c text;
            servlib::str_c form;
            atom_c::compose_infobox_text(text, key, unit, form, false);
            info_hint_id = show_hint(info_hint_id, std::u16string(text.c_str(), text.length()), u"rbox");
            state |= kRightHint;
            return true;
        }
    }
    // An object without a client has nobody to receive the message.
    if (client == nullptr) return false;
    map_post_to_unit(MSG_CLICK_INFO, unit);
    state |= kRightUsed;
    return true;
}

std::int32_t game_form_map_c::show_hint(std::int32_t id, const std::u16string& text, const char16_t* style) {
    // Without a frame there is nowhere to show the box, and -1 tells the caller so.
    if (frame == nullptr) return -1;
    hint_descriptor_s descriptor;
    descriptor.load(game_config().config_table().get_block(u"mbox"), style);
    descriptor.text = text;
    return frame->show_message_box(id, std::move(descriptor), true);
}

// ---- the micro console ---------------------------------------------------------------------

void game_form_map_c::open_console() {
    // A second call while the console is open does nothing.
    if (frame == nullptr || console_edit_ != nullptr) return;
    // Taken before the console is drawn over the scene.
    if (UI_Game_c* ui = map_ui()) map_capture_thumbnails(*ui);
    // Centred: on a virtual width of 1000 the box starts at (1000 - 300) / 2 = 350, with its
    // background 7 further left.
    const std::int32_t x = (gui_virtual_width() - 300) / 2;
    const std::int32_t y = gui_virtual_height() / 2;
    console_background_ = gui_picture_c::create(frame, "Start_header_bg.png", static_cast<float>(x - 7),
                                                static_cast<float>(y - 5), true, nullptr);
    // The width is forced to that of the edit box; the picture keeps its own height.
    if (console_background_ != nullptr) console_background_->size_to(300.0f, console_background_->h);
    draw_text_s request;
    request.frame = frame;
    request.width = 300;
    request.x = static_cast<float>(x);
    request.y = static_cast<float>(y);
    console_edit_ = gui_editbox_c::create("whitepixel.png", request, true);
    console_edit_->set_focus(true);
    console_edit_->set_name("microconsole");
    console_edit_->set_max_chars(static_cast<std::int32_t>(kConsoleChars));
    // The console opens with Shift and the key left of 1, which types this character on a US
    // keyboard.
    console_edit_->forbidden_chars = "~";
    // The console has a pause bit of its own, so closing it does not lift a pause the player set.
    if (UI_Game_c* ui = map_ui()) ui->set_pause_flags(kConsolePause, true);
}

// Used by Enter, Escape, the destructor and create_frame. The controls are deleted through the
// frame and the pointers then cleared, so a later call finds nothing to delete twice.
void game_form_map_c::close_console() {
    if (frame != nullptr) {
        if (console_edit_ != nullptr) frame->delete_object(console_edit_);
        if (console_background_ != nullptr) frame->delete_object(console_background_);
    }
    console_edit_ = nullptr;
    console_background_ = nullptr;
    if (UI_Game_c* ui = map_ui()) ui->set_pause_flags(kConsolePause, false);
}

// ---- frame events --------------------------------------------------------------------------

bool game_form_map_c::frame_event(control_events_e event, const char* control) {
    UI_Game_c* ui = map_ui();
    if (ui == nullptr) return false;
    if (event == 14) {
        // Needs a name that is not null; map_frame_c sees to that.
        const auto is = [control](const char* name) { return std::strcmp(control, name) == 0; };
        // The comma drops the result of opening the form: the click counts as handled either way.
        if (is("b_hero") || is("hero_butt")) return ui->open_form_by_name("herwin"), true;
        if (is("fly_button1") || is("fly_button2")) {
            if (client_hero_c* hero = map_hero_client()) {
                // The first button asks for flight, the second for landing. Without a hero the
                // event goes on to the army slots below.
                hero->update_flight(is("fly_button1"));
                return true;
            }
        } else if (is("travel_button")) {
            // When travel is refused the event is likewise passed on to the army slots.
            if (start_sea_travel()) return true;
        } else if (is("b_book")) {
            return open_spell_book(*ui), true;
        } else if (is("b_menu")) {
            return ui->open_form_by_name("menu"), true;
        } else if (is("lopata")) {
            return ui->dig(), true;
        } else if (is("b_map")) {
            return ui->open_form_by_name("bigmap"), true;
        } else if (is("b_quests")) {
            return ui->open_form_by_name("quests_journal"), true;
        } else if (is("reserve_open")) {
            return ui->open_form_by_name("reserve"), true;
        }
    }
    if (forward_army_event(event, control)) return true;
    // Except for events 4 and 5, an event is reported as handled even when nothing here acted on
    // it.
    return event != 4 && event != 5;
}

// ---- army information ----------------------------------------------------------------------

void game_form_map_c::show_army_info(logic_unit_c* unit, bool as_hint) {
    // Opens the army's data either as the small hint or as the full form; the same processor
    // serves both and is told which.
    UI_Game_c* ui = map_ui();
    if (ui == nullptr || unit == nullptr) return;
    auto* tooltip = new army_infobox_processing_c(unit, as_hint);
    // Registered before the form opens, so "ari" already leads to this unit while the form is
    // being made.
    ui->register_info_container("ari", tooltip);
    ui->open_form(tooltip, 0, as_hint ? "army_hint" : "army_info", nullptr, 0, 0);
    tooltip->release();  // the registry and the form hold their own
    // The full form replaces a hint that is still open.
    if (!as_hint) ui->close_form("army_hint");
}

void register_map_form() { game_form_registry::set_factory("map", &make_map); }

// What the logic side reads of the game UI and the session, which sit above
// it: through the core module's game-UI and session ports (game/core). While
// no game UI exists there is nothing to refresh; while no session runs
// there is no game Lua state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class atom_c;
class client_c;
class game_ui_port_c;
class logic_unit_c;
class lua_funcset_c;
namespace servlib {
class storage_folder_c;
}

// Whether the game UI exists (one answer per run).
bool logic_ui_exists();
// The game UI while it exists, else null.
game_ui_port_c* logic_game_ui();
// The game UI's first flags word (0x80: keep the watchers of closed forms);
// 0 without a game UI.
std::uint32_t logic_ui_flags();
// Asks the open form of that description name to refresh the tag (appended
// to its list unless already there); false when no such form is open.
bool logic_ui_refresh_form_tag(const char* form, const char* tag);
// Appends the text to the game UI's statistics list "sdlist".
void logic_ui_stat_list_append(const char* text);
// The game UI's chat pause flag follows the "chat" form.
void logic_ui_refresh_chat_pause();
// The running session's Lua state, or null.
lua_funcset_c* logic_game_lua();
// The hero's logic unit of the running session, or null.
logic_unit_c* logic_hero_lu();
// The session data's seed of item-copy ids (advanced in place), or null.
std::uint32_t* logic_item_id_seed();
// The session data's map-item registry: the text registered for an item
// name (false when none is, or without session data), and a unit waiting
// for an item's text (nothing without session data).
bool logic_map_init_text(const char* item, std::string* text);
void logic_wait_map_init(const char* item, logic_unit_c* unit);
// The game UI's statistics (nothing without a game UI: reads 0).
std::int32_t logic_ui_stat_get(const char* name);
void logic_ui_stat_set(const char* name, std::int32_t value);
void logic_ui_stat_add(const char* name, std::int32_t amount);
// Raises (direction > 0) or lowers (< 0) the highlight of the named counter's
// display.
void logic_ui_set_override_by_name(const char* name, std::int32_t direction);
// The map-object uid a bound client copies from its atom (through the world
// port); false for none.
bool logic_client_uid(const client_c* client, std::uint32_t* uid);
// Whether a bound client's map object outlives its location (armies and
// characters that are dead or removed do not; through the world port).
bool logic_client_persistent(const client_c* client);
// Reports an achievement by its name to the player's statistics (Steam);
// the program installs the reporter, none by default.
void logic_report_achievement(const char* name);
void set_achievement_reporter(void (*reporter)(const char* name));
// Shows (shown) or hides a picture among the title screen's layers (a
// companion's "titlescreen_image" while that companion is with the hero);
// the program installs the title screen's, none by default.
void logic_title_picture(const char* picture, bool shown);
void set_title_picture_hook(void (*hook)(const char* picture, bool shown));
// What an embedded browser page tells the screen that shows it; called on
// the main thread, inside the browser framework's message-loop pass.
class embedded_page_events_c {
public:
    virtual ~embedded_page_events_c() = default;
    // The browser exists: the page may load.
    virtual void page_created() = 0;
    // width x height pixels of 4 bytes, row after row.
    virtual void page_painted(const void* pixels, int width, int height) = 0;
    // A resource of the page is redirected to the address (UTF-8).
    virtual void page_redirected(const std::string& address) = 0;
    // A resource of the page answered; its "Post-Result" header (empty
    // when it has none).
    virtual void page_answered(const std::string& post_result) = 0;
};
// An embedded browser page (windowless, painted through its events).
class embedded_page_c {
public:
    virtual ~embedded_page_c() = default;
    virtual void set_view_size(int width, int height) = 0;
    // Loads a POST of the body to the address into the page.
    virtual void post_form(const std::string& address, const std::string& body) = 0;
    // Stops the page's current load.
    virtual void stop_load() = 0;
    // Closes the browser; no event arrives afterwards.
    virtual void close() = 0;
    // Input for the page, at pixels of the page. Dropped while the browser
    // does not exist (before it announces itself, after it is closed).
    // Button 0 is the left button, 1 the right, any other the middle.
    virtual void send_mouse_down(int button, int x, int y) = 0;
    virtual void send_mouse_up(int button, int x, int y) = 0;
    virtual void send_mouse_move(int x, int y) = 0;
    virtual void send_mouse_wheel(int x, int y, int delta_x, int delta_y) = 0;
    // kind 1 key down, 0 key up, 2 character; the key code and the
    // modifiers as the key message carries them.
    virtual void send_key_event(int kind, bool system, bool ime, int key_code, int modifiers) = 0;
};

// What the screens ask of the program above them (the title screen's
// layers, the Steam user, embedded pages; others as screens need them).
// The program installs its own; the default, for headless runs and tests,
// has none of them.
class app_services_port_c {
public:
    // The player's Steam user id in unsigned decimal; empty without Steam.
    virtual std::string steam_user_id() const { return {}; }
    // Whether the Steam module is up (sharing is offered only then).
    virtual bool steam_available() const { return false; }
    // The player profile's flag of that index (0 "fb", 1 "tw", 2 "vk").
    virtual bool profile_flag(std::uint32_t index) const {
        (void)index;
        return false;
    }
    // A new embedded page reporting to the events (which must outlive it);
    // null when no browser can be made.
    virtual std::unique_ptr<embedded_page_c> create_page(embedded_page_events_c& events) {
        (void)events;
        return nullptr;
    }
    virtual ~app_services_port_c() = default;
    // The title screen's layers that are switched on, bottom to top: their
    // picture paths.
    virtual std::vector<std::string> visible_title_layers() const { return {}; }
    // Shows the title screen's picture of the hero class (0 to 2; -1 the
    // no-hero picture); the default shows nothing.
    virtual void set_title_main_hero(std::int32_t hero_class) { (void)hero_class; }
    // The cloud storage's total and free bytes; false when there is none.
    virtual bool cloud_quota(std::int64_t& total, std::int64_t& available) const {
        (void)total;
        (void)available;
        return false;
    }
    // The final score of a won game for the online leaderboard; the default
    // sends nothing.
    virtual void submit_final_score(std::int32_t score) { (void)score; }
};
app_services_port_c& app_services_port();
// The installer keeps ownership; null restores the default.
void set_app_services_port(app_services_port_c* port);
// Opens a location of the big map as discovered (show: the discovery is
// announced); the scenario installs the opener. Without one the request is
// reported and false.
using logic_open_location_fn = bool (*)(const char* name, bool show);
void set_logic_open_location(logic_open_location_fn opener);
bool logic_open_location(const char* name, bool show);
// The game UI's location difficulty limit; none without a game UI.
std::uint32_t logic_ui_location_difficulty_limit();

// What the logic side needs of the world (locations, atoms), which sits
// above it; the world library installs its implementation. The default has
// no location files.
class logic_world_port_c {
public:
    virtual ~logic_world_port_c() = default;
    // Reads the parts (selector bits: 4 the logic content, 16 the logic
    // units) of the named location's file into tree; false when there is no
    // such file.
    virtual bool read_location(const char* name, std::uint32_t parts, servlib::storage_folder_c& tree) {
        (void)name;
        (void)parts;
        (void)tree;
        return false;
    }
    // The icon number of the "main" folder of a map object's data (-1 without one).
    virtual std::int32_t client_map_icon(const client_c& client) {
        (void)client;
        return -1;
    }
    // Whether the unit's map object shows no icon: its atom says so, or it
    // is the boat the hero sits in.
    virtual bool hides_map_icon(const logic_unit_c& unit) {
        (void)unit;
        return false;
    }
    // The map-object uid a bound client copies from its atom; false without
    // world objects.
    virtual bool client_uid(const client_c& client, std::uint32_t& uid) {
        (void)client;
        (void)uid;
        return false;
    }
    // Binds the unit to the client (a unit bound elsewhere leaves its old
    // client first, without being deleted): flags 0x2000 and 0x4 set, 0x1000
    // cleared, both links made, the client's position copied; unless quiet,
    // an army's own variables are imported. Without world objects only the
    // unit's side is set.
    virtual void bind_client(logic_unit_c& unit, client_c& client, bool quiet);
    // The client forgets the unit (its side of the link, when it points at
    // the unit); the unit's side is the caller's.
    virtual void unbind_client(logic_unit_c& unit, client_c& client) {
        (void)unit;
        (void)client;
    }
    // The map object of that uid in the session's location of that name;
    // null without one (or without world objects).
    virtual atom_c* location_object(const char* location, std::uint32_t uid) {
        (void)location;
        (void)uid;
        return nullptr;
    }
    // Whether a bound client's map object outlives its location.
    virtual bool client_persistent(const client_c& client) {
        (void)client;
        return true;
    }
    // Whether the client is the hero's map client.
    virtual bool client_is_hero(const client_c& client) {
        (void)client;
        return false;
    }
    // The name of the map object the unit stands for: its client's object
    // when bound, else (flags 0x1 and 0x1000) the object of the stored id in
    // the unit's location; false when there is none.
    virtual bool unit_object_name(const logic_unit_c& unit, std::string& name) {
        (void)unit;
        (void)name;
        return false;
    }
    // The atom kind of a bound client's map object, -1 without one.
    virtual std::int32_t client_atom_kind(const client_c& client) {
        (void)client;
        return -1;
    }
    // Turns a box's minimap mark off (kind and size "OFF").
    virtual void box_mark_off(const client_c& client) { (void)client; }
    // The client's flag word and the flag word of the location its object
    // stands on (0 without one); false without world objects.
    virtual bool client_flag_words(const client_c& client, std::uint32_t& client_flags,
                                   std::uint32_t& location_flags) {
        (void)client;
        (void)client_flags;
        (void)location_flags;
        return false;
    }
    // Clears a bound client's interaction-suppression bit (bit 27 of its
    // flag word); nothing without world objects.
    virtual void resume_client_interactions(client_c& client) { (void)client; }
    // A text of the "main" parameter block of a bound client's map object;
    // false when the object or the value is missing.
    virtual bool client_main_text(const client_c& client, const char* key, std::string& text) {
        (void)client;
        (void)key;
        (void)text;
        return false;
    }
    // Gives a bound client's map object its map-mark classes (kind, size);
    // nothing for objects without a map mark.
    virtual void set_map_mark_class(client_c& client, const char* kind, const char* size) {
        (void)client;
        (void)kind;
        (void)size;
    }
    // Takes a bound client's map object out of its location for deletion (a
    // unit told to remove itself); nothing without world objects, or while
    // the location is being destroyed.
    virtual void remove_map_object(client_c& client) { (void)client; }
    // The label text the map objects build from the extra text for the unit.
    virtual std::u16string map_label_text(const logic_unit_c& unit, const std::u16string& extra) {
        (void)unit;
        return extra;
    }
    // The one-character kind code of a bound client's map object ('A' plus
    // its kind index); 0 without world objects.
    virtual char16_t map_kind_code(const client_c& client) {
        (void)client;
        return 0;
    }
    // The hint text of a bound client's map object's infobox; false when it
    // has none (or there are no world objects).
    virtual bool map_infobox_hint(const client_c& client, std::u16string& hint) {
        (void)client;
        (void)hint;
        return false;
    }
    // Replaces the hint and/or the message-box text (each when not null) of
    // a bound client's map object's infobox; nothing without world objects.
    virtual void set_map_object_texts(client_c& client, const std::u16string* hint, const std::u16string* msgbox) {
        (void)client;
        (void)hint;
        (void)msgbox;
    }
    // The map object with that uid on the current location: its kind and
    // the logic unit of its client (null without one); false when there is
    // no such object (or no current location).
    virtual bool current_object(std::uint32_t uid, std::int32_t& kind, logic_unit_c*& unit) {
        (void)uid;
        (void)kind;
        (void)unit;
        return false;
    }
    // Switches that object of the current location off or back on, then
    // plays its kind's hide (off) or show (on) effect.
    virtual void switch_current_object(std::uint32_t uid, bool off) {
        (void)uid;
        (void)off;
    }
    // Hides or shows that object of the current location, without an effect.
    virtual void hide_current_object(std::uint32_t uid, bool hidden) {
        (void)uid;
        (void)hidden;
    }
};
logic_world_port_c& logic_world_port();
// Null restores the default.
void set_logic_world_port(logic_world_port_c* port);

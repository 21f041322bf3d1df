// Doubles of the map-object tests: a game UI with an adventure-map screen
// that records its boxes and minimap controls, an arena port that records
// the scene effects it starts and ends, a session with actors, and a test
// atom that answers a marker matrix.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/atoms/arena_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/logic/actor.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "tests/engine/qvt/kernel/expect_fatal.h"
#include "tests/game/atoms/atom_fixture.h"

namespace mapobj_test {

// A minimap mark that reports to its screen's log. The log is borrowed, so it has to outlive the
// mark; size and kind hold the values of the latest refresh.
class mark_control_c final : public minimap_mark_control_c {
public:
    mark_control_c(std::uint32_t size_in, std::uint32_t kind_in, std::vector<std::string>* log_in)
        : size(size_in), kind(kind_in), log(log_in) {}
    // Refreshes are only counted, not logged, so the log stays a plain sequence of "create" and
    // "destroy".
    void refresh(std::uint32_t size_in, std::uint32_t kind_in) override {
        size = size_in;
        kind = kind_in;
        ++refreshes;
    }
    // The line is logged first because the object is gone after delete this. The mark must
    // therefore come from new, as in create_minimap_mark, and must not be touched after this call.
    void destroy() override {
        log->push_back("destroy");
        delete this;
    }
    std::uint32_t size;
    std::uint32_t kind;
    int refreshes = 0;
    std::vector<std::string>* log;
};

class map_screen_c final : public map_form_port_c {
public:
    bool is_message_shown() const override { return false; }
    void show_message(const char16_t*, float, std::int32_t) override {}
    // Text and form are recorded even when nothing is shown, with null stored as empty. Hiding or
    // an empty text answers -1; otherwise an id of 0 or more is kept and a negative one gets the
    // next free number, so two new boxes receive 7 and then 8.
    std::int32_t show_atom_infobox(std::int32_t id, const char16_t* text, const char* form, bool show) override {
        last_text = text != nullptr ? text : u"";
        last_form = form != nullptr ? form : "";
        if (!show || last_text.empty()) return -1;
        return id >= 0 ? id : next_id++;
    }
    bool logic_display_on() const override { return logic_on; }
    minimap_mark_control_c* create_minimap_mark(void*, std::uint32_t size, std::uint32_t kind) override {
        auto* control = new mark_control_c(size, kind, &log);
        controls.emplace_back(control);
        log.push_back("create");
        return control;
    }
    std::u16string last_text;
    std::string last_form;
    std::int32_t next_id = 7;
    bool logic_on = true;
    std::vector<servlib::hook_s> controls;
    std::vector<std::string> log;
};

class game_ui_c final : public game_ui_port_c {
public:
    // Null on every form but the map, so a test can set form to run code that has no map screen.
    map_form_port_c* get_map_form() override { return form == current_form_e::map ? &map : nullptr; }
    current_form_e current_form() const override { return form; }
    float item_mark_setting() const override { return item_marks; }
    void publish_for_logic_unit(logic_unit_c* unit) override { published = unit; }
    // Only the last digit of the leadership goes into the label: 37 gives " <label=strength7>",
    // with the leading space included.
    std::u16string army_strength_label(std::int32_t leadership, logic_unit_c*) override {
        return u" <label=strength" + std::u16string(1, static_cast<char16_t>(u'0' + leadership % 10)) + u">";
    }
    // Records the box as "kind/flags/owner: text". The yes listener is kept in confirm so a test
    // can answer the box later; the other listener is dropped, and a further box replaces the kept
    // one.
    void message_box(const char* kind, const char16_t* text, std::uint32_t flags, std::unique_ptr<gui_listener_c> yes,
                     std::unique_ptr<gui_listener_c>, const char* owner, bool, bool) override {
        boxes.push_back(std::string(kind) + "/" + std::to_string(flags) + "/" + owner + ": " + narrow(text));
        confirm = std::move(yes);
    }
    // Of the anchor only the height, element 1, is kept, and each call overwrites the last one.
    bool add_ffo(std::int32_t kind, const char* name, const char16_t* text, const float anchor[3],
                 const char* config_name) override {
        ffos.push_back(std::to_string(kind) + " " + name + " " + config_name + ": " + narrow(text));
        ffo_height = anchor[1];
        return true;
    }
    // Keeps the low byte of each character, so only plain ASCII survives: U+0416 would become
    // 0x16. A null text gives an empty string.
    static std::string narrow(const char16_t* text) {
        std::string out;
        for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);
        return out;
    }
    map_screen_c map;
    std::vector<std::string> boxes;
    std::unique_ptr<gui_listener_c> confirm;
    std::vector<std::string> ffos;
    float ffo_height = 0.0f;
    current_form_e form = current_form_e::map;
    float item_marks = 1.0f;
    logic_unit_c* published = nullptr;
};

class arena_double_c final : public arena_port_c {
public:
    void* spawn_scene_fx(const char* name, const float m[16], bool aligned, bool arena_only) override {
        spawned.push_back(std::string(name) + "@" + std::to_string(m[13]) + (aligned && arena_only ? "" : "?"));
        // The size is read after the push, so the first effect gets slot 1, the eighth slot 0 and
        // the ninth slot 1 again. Handles are never null, but they are distinct only within eight
        // consecutive effects.
        return &handles[spawned.size() % 8];
    }
    // Counts the calls without checking which handle was passed.
    void stop_scene_fx(void*) override { ++stopped; }
    std::vector<std::string> spawned;
    int stopped = 0;
    int handles[8] = {};
};

// A session that lends out pointers to its own lists and registry, valid only while it lives. The
// hero and the current location stay null until a test sets them.
class session_c final : public session_port_c {
public:
    actor_list_c* actors() override { return &actor_list; }
    lu_storage_c* units() override { return &registry; }
    logic_unit_c* get_hero_lu() override { return hero; }
    game_location_c* current_location() const override { return current; }
    actor_list_c actor_list;
    game_location_c* current = nullptr;
    hero_list_c hero_list;
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

// ".army" with a stack text.
inline void give_unit_army(logic_unit_c* unit, const char* stack) {
    // The variable has to be put before the find below, whose result is used without a null check.
    unit->vars().put(std::make_unique<logic_var_c>(".army", logic_var_c::kUnitData), ".army");
    // Held as the base type that set_item works with, hence the cast to reach add. It is passed
    // without a move, so whatever the pointer still holds afterwards is freed on return.
    std::unique_ptr<servlib::storage_item_base_c> folder(new servlib::storage_folder_c());
    static_cast<servlib::storage_folder_c*>(folder.get())->add(new servlib::storage_str_c("stack", stack));
    unit->vars().find(".army")->set_item(unit, folder);
}

// A plain (not script-bound) text variable of the unit.
inline void set_unit_var(logic_unit_c* unit, const char* name, const char* value) {
    unit->vars().put(std::make_unique<logic_var_c>(name, logic_var_c::kUnitData), name);
    unit->vars().find(name)->set_str(unit, value);
}

// The base of the map-object tests: the world test's core with the game UI
// double (existing), the session double, the arena double.
class MapObjectTest : public worldtest::WorldTest {
protected:
    void SetUp() override {
        // The base goes first because the lines below need its core.
        WorldTest::SetUp();
        ui = new game_ui_c();
        core->ui.reset(ui);
        auto made = std::make_unique<session_c>();
        // The plain pointer is saved before ownership moves to the core; it is good only as long
        // as the core keeps this session.
        session = made.get();
        core->session = std::move(made);
        set_arena_port(&arena);
        SetGameUiExists(true);
    }
    void TearDown() override {
        SetFatalErrorHooks(FatalErrorHooks{});
        SetGameUiExists(false);
        // The port points at a member of this fixture, so it is cleared before the fixture is
        // destroyed.
        set_arena_port(nullptr);
        // The configuration table is reached through a global accessor, so entries left in it
        // would carry over into the next test.
        game_config().config_table().clear();
        WorldTest::TearDown();
    }
    // The registry owns the unit; callers get a plain pointer and must not delete it.
    logic_unit_c* make_unit(const char* name) {
        return session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, name));
    }
    // ".army" with a stack text.
    static void give_army(logic_unit_c* unit, const char* stack) { give_unit_army(unit, stack); }
    static void set_var(logic_unit_c* unit, const char* name, const char* value) { set_unit_var(unit, name, value); }
    void add_actor(std::uint32_t id, const char16_t* name) {
        servlib::storage_folder_c definition;
        // The id is given twice, in the definition and to the constructor, so that both agree.
        definition.add(new servlib::storage_uint_c("uid", id));
        definition.add(new servlib::storage_wstr_c("fn", servlib::storage_wstr_t(name)));
        auto actor = std::make_unique<actor_c>(id);
        actor->load_definition(definition, nullptr);
        session->actor_list.push_back(std::move(actor));
    }
    static servlib::block_par_c& config() { return game_config().config_table(); }
    static void expect_fatal(const char* what, const std::function<void()>& step) { fataltest::expect_fatal(what, step); }

    game_ui_c* ui = nullptr;
    session_c* session = nullptr;
    arena_double_c arena;
};

}  // namespace mapobj_test

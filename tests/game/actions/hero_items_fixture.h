// A hero unit of a session double with its ".items" entries made by the
// tests, the item templates double and a game UI that records forms,
// achievements and requests: the fixture of the actions that move or take
// the hero's items.
#pragma once

#include "game/actions/actions_install.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "game/scenario/scenario_port.h"

#include "tests/game/logic/item_templates_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace heroitems {


// The session the core sees, with a unit registry and a hero pointer. The hero is one of the
// registry's units and is not owned through the pointer; the scenario port below reads the same
// pointer, so both sides agree on who the hero is.
class hero_items_session_c final : public session_port_c {
public:
    lu_storage_c* units() override { return &registry; }
    logic_unit_c* get_hero_lu() override { return hero; }
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

// What the scenario side asks of the session: the same hero.
class hero_items_scenario_port_c final : public scenario_port_c {
public:
    // Null until the fixture has set the session, so asking too early gives no hero instead of a
    // crash.
    logic_unit_c* hero_unit() override { return session != nullptr ? session->hero : nullptr; }
    hero_items_session_c* session = nullptr;
};

// Notes calls in the order they come and opens nothing. Tests compare the lists and the two notice
// counters after running an action.
class hero_items_ui_c final : public game_ui_port_c {
public:
    void open_form(form_custom_processing_c*, std::int32_t, const char* name, const char*) override {
        forms.emplace_back(name);
    }
    void show_new_achievement(std::int32_t kind, const char* name, std::unique_ptr<gui_listener_c> listener) override {
        // Kept as "kind:name", with the kind in decimal.
        achievements.push_back(std::to_string(kind) + ":" + name);
        // The listener is held so that a test can play the closing of the window later. A second
        // achievement replaces it.
        closed = std::move(listener);
    }
    void request(std::uint32_t bits) override { requested.push_back(bits); }
    void announce_body_changed() override { ++body_notices; }
    void announce_rucksack_changed() override { ++rucksack_notices; }
    void message_box(const char* kind, const char16_t* text, std::uint32_t, std::unique_ptr<gui_listener_c>,
                     std::unique_ptr<gui_listener_c>, const char*, bool, bool) override {
        boxes.push_back(kind);
        // A null text is noted as an empty one, which keeps this list the same length as boxes.
        box_texts.emplace_back(text != nullptr ? text : u"");
    }
    void publish_item_text(const char* item) override { published.emplace_back(item); }
    std::vector<std::string> boxes;
    std::vector<std::u16string> box_texts;
    std::vector<std::string> published;
    std::vector<std::string> forms;
    std::vector<std::string> achievements;
    std::unique_ptr<gui_listener_c> closed;
    std::vector<std::uint32_t> requested;
    int body_notices = 0;
    int rucksack_notices = 0;
};

// The templates double whose copies keep their ids in the entries ("id").
class hero_templates_c final : public itemdouble::Templates {
public:
    using itemdouble::Templates::Templates;
    item_state_s read_state(const item_builder_c* item, const servlib::storage_folder_c& entry) const override {
        item_state_s state;
        state.item = item;
        // An entry without "id" reads as 0, which matches give(), where an id of 0 is not written.
        state.id = entry.get_int("id", 0);
        return state;
    }
    void write_state(const item_state_s& state, servlib::storage_folder_c& entry) const override {
        entry.put(new servlib::storage_int_c("id", state.id));
    }
};

inline itemdouble::Templates::template_s hero_item(const char* name, std::uint32_t props = 0,
                                           std::map<std::string, std::uint32_t> slots = {}) {
    itemdouble::Templates::template_s t;
    t.name = name;
    t.props = props;
    t.slots = std::move(slots);
    return t;
}

// Puts a hero into the session double and offers helpers that write item entries straight into the
// hero's ".items" variable, so tests start from a known inventory without running game code for
// it.
class HeroItemsTest : public testing::Test {
protected:
    void SetUp() override {
        core = ModuleCore_c::Instance();
        auto made = std::make_unique<hero_items_session_c>();
        // The plain pointer is taken before ownership moves to the core, and it is valid as long
        // as the core keeps this session.
        session = made.get();
        core->session = std::move(made);
        ui = new hero_items_ui_c();
        core->ui.reset(ui);
        SetGameUiExists(true);
        actions_install();
        // The registry owns the unit and hands back the pointer stored here. It comes after the
        // session is installed and before the scenario port is set.
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        scenario.session = session;
        set_scenario_port(&scenario);
    }
    void TearDown() override {
        // The port is a member of this fixture, so it is unregistered before the fixture goes
        // away. The core is destroyed just when it still exists, which lets a test destroy it
        // itself.
        set_scenario_port(nullptr);
        SetGameUiExists(false);
        if (g_core != nullptr) ModuleCore_c::Destroy();
    }
    // Makes the ".items" folder on first use and returns the same one afterwards. The variable is
    // looked up again after adding, because the local pointer was moved away.
    servlib::storage_folder_c& items() {
        logic_var_c* var = hero()->vars().find(".items");
        if (var == nullptr) {
            auto made = std::make_unique<logic_var_c>(servlib::storage_name_t(".items"), 0u);
            std::unique_ptr<servlib::storage_item_base_c> folder = std::make_unique<servlib::storage_folder_c>(".items");
            made->set_item(hero(), folder);
            hero()->vars().add(std::move(made));
            var = hero()->vars().find(".items");
        }
        return *static_cast<servlib::storage_folder_c*>(var->value());
    }
    // An entry of the item worn on the slot, or (slot null) held loose.
    void give(const char* item, const char* slot, std::int32_t id = 0) {
        auto* entry = new servlib::storage_folder_c(item);
        // A loose item has no "slbody" at all, and entries() then shows an empty slot part.
        if (slot != nullptr) entry->put(new servlib::storage_str_c("slbody", servlib::storage_name_t(slot)));
        if (id != 0) entry->put(new servlib::storage_int_c("id", id));
        entry->put(new servlib::storage_int_c("count", 1));
        items().add(entry);
    }
    // A rucksack stack of the item: count copies at the slot, copy id id.
    void pack(const char* item, std::int32_t slot, std::int32_t count, std::int32_t id) {
        auto* entry = new servlib::storage_folder_c(item);
        // Place and count are joined as text, so slot 4 with 3 copies becomes "4,3". The count is
        // also stored by itself below, and the two must agree.
        const std::string place = std::to_string(slot) + "," + std::to_string(count);
        entry->put(new servlib::storage_str_c("slruck", servlib::storage_name_t(place.c_str())));
        entry->put(new servlib::storage_int_c("id", id));
        entry->put(new servlib::storage_int_c("count", count));
        items().add(entry);
    }
    // The hero's entries as "name:worn slots:R when in the rucksack", sorted.
    std::vector<std::string> entries() {
        std::vector<std::string> out;
        servlib::storage_folder_c& folder = items();
        for (std::uint32_t i = 0; i < folder.count(); ++i) {
            // The cast relies on the folder holding nothing but folders, as give() and pack() add
            // them. A worn item reads like "sword:hand:", one in the rucksack like "sword::R".
            const auto* entry = static_cast<const servlib::storage_folder_c*>(folder.get(i));
            out.push_back(std::string(entry->name().c_str()) + ":" + entry->get_str("slbody").c_str() + ":" +
                          (entry->find_item("slruck") != nullptr ? "R" : ""));
        }
        // Sorting makes comparisons independent of the order in which an action removed and added
        // entries. Equal entries stay in the list, so duplicates still show.
        std::sort(out.begin(), out.end());
        return out;
    }
    logic_unit_c* hero() { return session->hero; }

    ModuleCore_c* core = nullptr;
    hero_items_session_c* session = nullptr;
    hero_items_ui_c* ui = nullptr;
    hero_items_scenario_port_c scenario;
};

}  // namespace heroitems

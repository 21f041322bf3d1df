// Shared pieces of the scenario tests: a port with a registry, a hero, a
// location random state and a global value folder; the reports collected
// from Warning, GAchtung and DAchtung.
#pragma once

#include "game/scenario/scenario_port.h"

#include "game/core/achtung.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// The static lives for the whole process and, as the function is inline, is one list for all test
// sources of the binary. Reports would therefore carry over from test to test if SetUp did not
// clear them.
inline std::vector<std::string>& scenario_reports() {
    static std::vector<std::string> reports;
    return reports;
}
inline void scenario_collect(const char* text) { scenario_reports().push_back(text); }

class test_port_c final : public scenario_port_c {
public:
    lu_storage_c* session_registry() override { return registry; }
    logic_unit_c* hero_unit() override { return hero; }
    bool location_random(std::uint32_t** s, std::uint32_t** st) override {
        if (!has_location) return false;
        *s = &seed;
        *st = &state;
        return true;
    }
    bool ui_exists() override { return ui; }
    servlib::storage_folder_c* global_values() override { return &globals; }
    std::int32_t day_counter() override { return day; }
    bool location_is_arena() override { return arena; }
    quest_pool_c* quest_library() override { return library; }
    // On an unknown hero it returns false and leaves *actor_id as it was, so a caller may read the
    // result after true alone.
    bool hero_actor(std::uint32_t hero_id, std::uint32_t* actor_id) override {
        const auto found = hero_actors.find(hero_id);
        if (found == hero_actors.end()) return false;
        *actor_id = found->second;
        return true;
    }
    std::map<std::uint32_t, std::uint32_t> hero_actors;  // hero definition id -> its actor
    std::vector<std::unique_ptr<chat_c>>* chats() override { return chat_list; }
    void flag_actors_changed() override { ++actors_flagged; }
    void reset_actor_tasks() override {
        ++task_resets;
        tasks.clear();
    }
    void add_actor_task(std::uint32_t actor) override { ++tasks[actor]; }

    lu_storage_c* registry = nullptr;
    logic_unit_c* hero = nullptr;
    bool has_location = true;
    std::uint32_t seed = 12345;
    std::uint32_t state = 777;
    bool ui = true;
    bool arena = false;
    std::int32_t day = 0;
    servlib::storage_folder_c globals;
    quest_pool_c* library = nullptr;
    std::vector<std::unique_ptr<chat_c>>* chat_list = nullptr;
    std::uint32_t actors_flagged = 0;
    std::uint32_t task_resets = 0;
    std::map<std::uint32_t, std::uint32_t> tasks;  // actor id -> tasks counted
};

class scenario_test_c : public ::testing::Test {
protected:
    // The lists are emptied before the collector is added, so a test sees reports of its own run.
    // The port gets its registry before it is published, because code reached through the port may
    // ask for it at once.
    void SetUp() override {
        scenario_reports().clear();
        DAchtungRecentTexts().clear();
        GAchtungEnable(true);
        WarningCallbacks().Add(&scenario_collect);
        port.registry = &registry;
        set_scenario_port(&port);
    }
    // The port is a member of the fixture, so the global pointer to it is cleared here, before the
    // fixture is destroyed.
    void TearDown() override {
        set_scenario_port(nullptr);
        set_scenario_seed_source(nullptr);
        WarningCallbacks().Remove(&scenario_collect);
        GAchtungEnable(false);
    }
    // The registry takes ownership of the unit; the returned pointer is borrowed and must not be
    // deleted by the test.
    logic_unit_c* add_unit(const char* name) {
        auto unit = std::make_unique<logic_unit_c>(&registry, name);
        unit->set_flags(logic_unit_c::kRuntime);
        return registry.insert_unit(std::move(unit));
    }
    // A missing unit variable and one without a value both give the fallback. The default -999 is
    // thus ambiguous for a variable that really holds -999; pass another fallback there.
    static std::int32_t var_int(logic_unit_c* unit, const char* name, std::int32_t fallback = -999) {
        const logic_var_c* v = unit->vars().find(name);
        return v != nullptr && v->value() != nullptr ? v->get_int(fallback) : fallback;
    }
    bool reported(const std::string& text) const {
        for (const auto& r : scenario_reports())
            if (r == text) return true;
        return false;
    }

    // Declared before port, so it is destroyed after it and port.registry stays valid for the
    // port's whole life.
    lu_storage_c registry;
    test_port_c port;
};

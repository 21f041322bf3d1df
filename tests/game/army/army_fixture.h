// What the army embryo and generation tests share: units with battle data
// through the logic side's battle port, a core module with a game UI whose
// tables the test sets, warnings collected, the process-wide state reset.
#pragma once

#include "game/army/army_generation.h"
#include "game/army/embryo_army.h"
#include "game/core/achtung.h"
#include "game/core/app_state.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/logic/actor.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/army.h"
#include "game/logic/battle_port.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace armytest {

// Replaces the outside services that army generation reads with small in-memory fakes and wires
// them up anew for each test. The fixture holds the battle port and the unit registry as members,
// while the UI and session fakes are handed to the core module and reached through raw pointers.
// Tests fill the fakes' public fields directly, then run generation code, which reads them through
// the port interfaces. Warning texts pass through a registered callback into one process-wide
// list, which warned() searches.
class UnitPort final : public logic_battle_port_c {
public:
    bool unit_type_data(const char* type, unit_type_data_s& data) override {
        // A name never added yields false and leaves data untouched, which is how tests stand for
        // a unit without battle data.
        const auto found = units.find(type);
        if (found == units.end()) return false;
        data = found->second;
        return true;
    }
    void add(const char* name, std::int32_t leadership, std::int32_t level = 1, std::int32_t race = 0,
             std::int32_t health = 10) {
        unit_type_data_s data;
        data.leadership = leadership;
        data.level = level;
        data.race_index = race;
        data.health = health;
        units[name] = data;
    }
    std::map<std::string, unit_type_data_s> units;
};

class TestUi final : public game_ui_port_c {
public:
    // The span views the vector itself, so a test may change the table between calls but must not
    // resize it while a caller still holds a span.
    std::span<const std::int32_t> leadership_table() const override { return table; }
    std::int32_t lead_dispersion() const override { return dispersion; }
    float lead_difficulty_factor() const override { return factor; }
    std::span<const std::string> race_names() const override { return races; }
    std::vector<std::int32_t> table;
    std::int32_t dispersion = 0;
    float factor = 1.0f;
    std::vector<std::string> races;
};

class TestSession final : public session_port_c {
public:
    logic_unit_c* get_hero_lu() override { return hero; }
    lu_storage_c* units() override { return registry; }
    const std::vector<std::unique_ptr<hero_c>>* hero_list() const override { return &heroes; }
    std::vector<std::unique_ptr<actor_c>>* actors() override { return &actor_list; }
    const char* current_location_name() const override { return current != nullptr ? current->name.c_str() : nullptr; }
    game_location_c* current_location() const override { return current; }
    logic_unit_c* hero = nullptr;
    lu_storage_c* registry = nullptr;
    game_location_c* current = nullptr;
    std::vector<std::unique_ptr<hero_c>> heroes;
    std::vector<std::unique_ptr<actor_c>> actor_list;
};

inline std::vector<std::string>& warnings() {
    // The list outlives each fixture because on_warning is a static function with no fixture
    // object to write to; SetUp empties it instead.
    static std::vector<std::string> list;
    return list;
}

class ArmyFixture : public ::testing::Test {
protected:
    void SetUp() override {
        embryo_rng_reset();
        embryo_set_current_name(nullptr);
        WarningCallbacks().Add(&on_warning);
        GAchtungEnable(true);
        // GAchtung drops a text equal to one of its last 16: 16 texts never
        // seen before push out what earlier tests said.
        static int serial = 0;
        for (int i = 0; i < 16; ++i) GAchtung("army fixture %d", serial++);
        // Clearing comes after the filler texts, since the callback is already registered and
        // would otherwise leave them in the list a test searches.
        DAchtungRecentTexts().clear();
        warnings().clear();
        set_logic_battle_port(&port);
        core = ModuleCore_c::Instance();
        auto made = std::make_unique<TestUi>();
        // The raw pointer is taken before the move, because made is null afterwards.
        ui = made.get();
        core->ui = std::move(made);
        auto made_session = std::make_unique<TestSession>();
        session = made_session.get();
        // The session only borrows the registry, so units made by Unit() are the ones the session
        // reports.
        session->registry = &registry;
        core->session = std::move(made_session);
        SetGameUiExists(true);
    }
    void TearDown() override {
        SetGameUiExists(false);
        set_developer_mode(false);
        core->ui.reset();
        ModuleLogicServer_c::destroy();
        ModuleCore_c::Destroy();
        // The installed pointer refers to a member of this fixture and must not stay behind once
        // the fixture is destroyed.
        set_logic_battle_port(nullptr);
        WarningCallbacks().Remove(&on_warning);
        GAchtungEnable(false);
        embryo_set_current_name(nullptr);
        embryo_rng_reset();
    }
    static void on_warning(const char* text) { warnings().emplace_back(text); }
    bool warned(const std::string& text) const {
        for (const std::string& w : warnings())
            if (w.find(text) != std::string::npos) return true;
        return false;
    }

    logic_unit_c* Unit(const char* name) {
        auto unit = std::make_unique<logic_unit_c>(&registry, servlib::storage_name_t(name));
        // Ownership moves into the registry; the returned pointer is for use while the registry
        // keeps the unit.
        return registry.insert_unit(std::move(unit));
    }
    // The unit's army slots as "slot:name count", space-separated.
    static std::string Stacks(logic_unit_c* unit) {
        army_c army;
        army.attach(unit);
        std::string out;
        // Slots count from 1 up to and including kSlots. Empty ones are skipped but keep their
        // number, so stacks in slots 1 and 3 give "1:wolf 5 3:bear 2".
        for (int i = 1; i <= army_c::kSlots; ++i) {
            std::string name;
            std::int32_t count = 0;
            army.get_slot(i, &name, &count);
            if (name.empty()) continue;
            if (!out.empty()) out += ' ';
            out += std::to_string(i) + ":" + name + " " + std::to_string(count);
        }
        return out;
    }

    UnitPort port;
    ModuleCore_c* core = nullptr;
    TestUi* ui = nullptr;
    TestSession* session = nullptr;
    lu_storage_c registry;
};

// A troop entry of explicit units.
inline army_troop_s Troop(std::vector<std::string> units, std::int32_t fillt = 0, std::int32_t prob = 10,
                          std::string kolvo = "", std::string perc = "", std::int32_t ext = -1) {
    // Races, level and the other fields not set here keep their own defaults; tests that need
    // races fill them in on the returned value.
    army_troop_s troop;
    troop.units = std::move(units);
    troop.fillt = fillt;
    troop.prob = prob;
    troop.kolvo = std::move(kolvo);
    troop.perc = std::move(perc);
    troop.ext = ext;
    return troop;
}

}  // namespace armytest

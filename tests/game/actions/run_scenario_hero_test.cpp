// RUN_SCENARIO's hero scenarios: the equipment outside or inside the wife's
// slots goes to the backpack, and a won game takes the marked items before
// its achievement dialog, whose end opens the victory screen.
#include "game/actions/run_scenario_action.h"

#include "game/actions/actions_install.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"

#include "tests/game/logic/item_templates_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class hero_scenario_session_c final : public session_port_c {
public:
    lu_storage_c* units() override { return &registry; }
    logic_unit_c* get_hero_lu() override { return hero; }
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

class hero_scenario_ui_c final : public game_ui_port_c {
public:
    void open_form(form_custom_processing_c*, std::int32_t, const char* name, const char*) override {
        forms.emplace_back(name);
    }
    void show_new_achievement(std::int32_t kind, const char* name, std::unique_ptr<gui_listener_c> listener) override {
        achievements.push_back(std::to_string(kind) + ":" + name);
        closed = std::move(listener);
    }
    std::vector<std::string> forms;
    std::vector<std::string> achievements;
    std::unique_ptr<gui_listener_c> closed;
};

itemdouble::Templates::template_s hero_item(const char* name, std::uint32_t props = 0,
                                           std::map<std::string, std::uint32_t> slots = {}) {
    itemdouble::Templates::template_s t;
    t.name = name;
    t.props = props;
    t.slots = std::move(slots);
    return t;
}

class RunScenarioHeroTest : public testing::Test {
protected:
    void SetUp() override {
        core = ModuleCore_c::Instance();
        auto made = std::make_unique<hero_scenario_session_c>();
        session = made.get();
        core->session = std::move(made);
        ui = new hero_scenario_ui_c();
        core->ui.reset(ui);
        SetGameUiExists(true);
        actions_install();
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
    }
    void TearDown() override {
        SetGameUiExists(false);
        if (g_core != nullptr) ModuleCore_c::Destroy();
    }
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
    void give(const char* item, const char* slot) {
        auto* entry = new servlib::storage_folder_c(item);
        if (slot != nullptr) entry->put(new servlib::storage_str_c("slbody", servlib::storage_name_t(slot)));
        entry->put(new servlib::storage_int_c("count", 1));
        items().add(entry);
    }
    // The hero's entries as "name:worn slots:rucksack place", sorted.
    std::vector<std::string> entries() {
        std::vector<std::string> out;
        servlib::storage_folder_c& folder = items();
        for (std::uint32_t i = 0; i < folder.count(); ++i) {
            const auto* entry = static_cast<const servlib::storage_folder_c*>(folder.get(i));
            out.push_back(std::string(entry->name().c_str()) + ":" + entry->get_str("slbody").c_str() + ":" +
                          (entry->find_item("slruck") != nullptr ? "R" : ""));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    bool run(std::int32_t id) {
        lars_core_s scenario;
        scenario.id = id;
        la_execute_params_s params;
        params.self = hero();
        return logic_action_run_scenario_c::raw_exec(scenario, params);
    }
    logic_unit_c* hero() { return session->hero; }

    ModuleCore_c* core = nullptr;
    hero_scenario_session_c* session = nullptr;
    hero_scenario_ui_c* ui = nullptr;
};

TEST_F(RunScenarioHeroTest, EquipmentGoesToTheBackpackByTheWifesSlots) {
    using S = logic_action_run_scenario_c;
    itemdouble::Templates templates({hero_item("bride", 0, {{"comp_a", 1}, {"comp_b", 2}}), hero_item("cape"),
                                     hero_item("hat"), hero_item("ring")});
    struct Case {
        const char* what;
        bool with_wife;
        std::int32_t id;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"wife slots", true, S::SCN_UNEQUIP_WIFE_SLOTS,
         {"bride:body0:", "cape::R", "hat:head:", "ring::R"}},
        {"other slots (the wife's own slot is not in her list)", true, S::SCN_UNEQUIP_OTHER_SLOTS,
         {"bride::R", "cape:comp_a:", "hat::R", "ring:comp_b:"}},
        {"no wife: her slots are none", false, S::SCN_UNEQUIP_WIFE_SLOTS, {"cape:comp_a:", "hat:head:", "ring:comp_b:"}},
        {"no wife: every slot", false, S::SCN_UNEQUIP_OTHER_SLOTS, {"cape::R", "hat::R", "ring::R"}},
    };
    for (const Case& c : cases) {
        items().clear();
        if (c.with_wife) give("bride", "body0");
        give("cape", "comp_a");
        give("hat", "head");
        give("ring", "comp_b");
        EXPECT_FALSE(run(c.id)) << c.what;
        EXPECT_EQ(entries(), c.after) << c.what;
    }
    // Without a hero nothing happens.
    session->hero = nullptr;
    EXPECT_FALSE(run(S::SCN_UNEQUIP_OTHER_SLOTS));
}

TEST_F(RunScenarioHeroTest, VictoryTakesTheMarkedItemsThenOpensTheEnding) {
    itemdouble::Templates templates({hero_item("crown", 1u << 13), hero_item("hat"), hero_item("orb", 1u << 14)});
    give("crown", nullptr);
    give("hat", "head");
    give("orb", nullptr);
    EXPECT_FALSE(run(logic_action_run_scenario_c::SCN_VICTORY));
    EXPECT_EQ(entries(), (std::vector<std::string>{"hat:head:", "orb::"}));
    EXPECT_EQ(ui->achievements, std::vector<std::string>{"2:"});
    EXPECT_TRUE(ui->forms.empty()) << "the ending waits for the dialog";
    ASSERT_NE(ui->closed, nullptr);
    ui->closed->answer();
    EXPECT_EQ(ui->forms, std::vector<std::string>{"splash_victory"});
}

}  // namespace

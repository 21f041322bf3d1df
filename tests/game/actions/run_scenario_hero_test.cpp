// RUN_SCENARIO's hero scenarios: the equipment outside or inside the wife's
// slots goes to the backpack, and a won game takes the marked items before
// its achievement dialog, whose end opens the victory screen.
#include "game/actions/run_scenario_action.h"

#include "tests/game/actions/hero_items_fixture.h"

namespace {

using heroitems::hero_item;

class RunScenarioHeroTest : public heroitems::HeroItemsTest {
protected:
    bool run(std::int32_t id) {
        lars_core_s scenario;
        scenario.id = id;
        la_execute_params_s params;
        params.self = hero();
        return logic_action_run_scenario_c::raw_exec(scenario, params);
    }
};

TEST_F(RunScenarioHeroTest, EquipmentGoesToTheBackpackByTheWifesSlots) {
    using S = logic_action_run_scenario_c;
    heroitems::hero_templates_c templates({hero_item("bride", 0, {{"comp_a", 1}, {"comp_b", 2}}), hero_item("cape"),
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
    heroitems::hero_templates_c templates({hero_item("crown", 1u << 13), hero_item("hat"), hero_item("orb", 1u << 14)});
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

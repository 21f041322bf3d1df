// RUN_SCENARIO's hero scenarios: the equipment outside or inside the wife's
// slots goes to the backpack, and a won game takes the marked items before
// its achievement dialog, whose end opens the victory screen.
#include "game/actions/run_scenario_action.h"

#include "engine/servlib/text/servlang.h"
#include "game/logic/logic_var.h"

#include "tests/game/actions/hero_items_fixture.h"

#include <set>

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

// A location opened before gives the hero one of the map spells (school
// 5), drawn from the session seed and the last hand-over, named in the box.
TEST_F(RunScenarioHeroTest, AnOpenedLocationGivesTheHeroAMapSpell) {
    auto language = std::make_unique<servlib::servlang_c>();
    language->set_label(nullptr, u"location_already_opened", u"<locname>: <name> <image><blend>");
    core->language = std::move(language);
    auto spell = [](const char* name, std::int32_t school, const char* image) {
        itemdouble::Templates::template_s t = hero_item(name);
        t.kind = item_kind_spell;
        t.school = school;
        t.button_image = image;
        return t;
    };
    heroitems::hero_templates_c templates(
        {spell("bolt", 1, "bolt.png"), spell("gate", 5, "gate.png"), hero_item("hat"), spell("heal", 5, "heal.png")});
    const auto known = [this] {
        std::vector<std::string> names;
        const logic_var_c* var = hero()->vars().find(".spells");
        const auto* spells = var != nullptr ? dynamic_cast<const servlib::storage_folder_c*>(var->value()) : nullptr;
        const servlib::storage_folder_c* levels = spells != nullptr ? spells->find_folder("m") : nullptr;
        for (std::uint32_t i = 0; levels != nullptr && i < levels->count(); ++i)
            names.push_back(std::string(levels->get(i)->name().c_str()) + "=" +
                            std::to_string(levels->get(i)->get_int(0)));
        return names;
    };
    const auto open = [this](const char* location) {
        lars_core_s scenario;
        scenario.id = logic_action_run_scenario_c::SCN_OPEN_LOCATION;
        scenario.text = location;
        la_execute_params_s params;
        params.self = hero();
        return logic_action_run_scenario_c::raw_exec(scenario, params);
    };

    // A first opening gives nothing; a second one a map spell.
    EXPECT_FALSE(open("bay"));
    EXPECT_TRUE(known().empty());
    ui->book_school_tab = 3;
    EXPECT_FALSE(open("bay"));
    const std::vector<std::string> first = known();
    ASSERT_EQ(first.size(), 1u);
    const std::string name = first[0].substr(0, first[0].find('='));
    EXPECT_TRUE(name == "gate" || name == "heal") << first[0];
    EXPECT_EQ(first[0], name + "=1");
    EXPECT_EQ(ui->book_school_tab, 0) << "the book was told";
    ASSERT_EQ(ui->box_texts.size(), 2u);
    const std::u16string wide(name.begin(), name.end());
    EXPECT_EQ(ui->box_texts[1],
              u"<label=bay>: [" + wide + u"] <image=" + wide + u".png><blend=" + wide + u".png>");
    EXPECT_EQ(ui->published, std::vector<std::string>{name});

    // The draw depends on the last hand-over alone: the same value gives the
    // same spell again, and some value gives the other one.
    std::set<std::string> drawn;
    for (std::uint32_t crc = 0; crc < 16; ++crc) {
        hero()->vars().remove(".spells");
        ui->last_emptied_container_crc = crc;
        open("bay");
        const std::vector<std::string> once = known();
        hero()->vars().remove(".spells");
        open("bay");
        EXPECT_EQ(known(), once) << crc;
        if (!once.empty()) drawn.insert(once[0]);
    }
    EXPECT_EQ(drawn, (std::set<std::string>{"gate=1", "heal=1"}));

    // Without a map spell the text keeps its tags and nothing is given.
    heroitems::hero_templates_c plain({spell("bolt", 1, "bolt.png")});
    hero()->vars().remove(".spells");
    open("bay");
    EXPECT_TRUE(known().empty());
    EXPECT_EQ(ui->box_texts.back(), u"<label=bay>: <name> <image><blend>");
}

}  // namespace

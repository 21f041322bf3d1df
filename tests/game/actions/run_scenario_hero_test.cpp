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

// The wife on body slot 0 bears a child the hero does not hold yet, into
// one of the slots she opens; its name goes to the front of "childrensp".
TEST_F(RunScenarioHeroTest, TheWifeBearsAChildTheHeroDoesNotHoldYet) {
    using S = logic_action_run_scenario_c;
    auto wife = [](const char* name, std::vector<std::string> children) {
        itemdouble::Templates::template_s t = hero_item(name);
        t.opened = {"comp_a", "comp_b"};
        t.children = std::move(children);
        return t;
    };
    auto child = [](const char* name, std::uint32_t weight) {
        itemdouble::Templates::template_s t = hero_item(name);
        t.weight = weight;
        return t;
    };
    heroitems::hero_templates_c templates({wife("bride", {"son", "girl", "twin", "nobody"}), wife("nun", {}),
                                           child("son", 10), child("girl", 10), child("twin", 10)});
    const auto held = [this](const char* name) {
        for (const std::string& e : entries())
            if (e.rfind(std::string(name) + ":", 0) == 0) return true;
        return false;
    };
    const auto spawned = [this] { return std::string(ui->game_vars().get_str("childrensp").c_str()); };

    // No wife, or a wife without children: nothing.
    EXPECT_FALSE(run(S::SCN_CHILD_BIRTH));
    give("nun", "body0");
    EXPECT_FALSE(run(S::SCN_CHILD_BIRTH));
    EXPECT_EQ(entries(), std::vector<std::string>{"nun:body0:"});

    // Two of three born: the third is the only one left, whatever the seed.
    items().clear();
    give("bride", "body0");
    pack("son", 0, 1, 7);
    pack("girl", 1, 1, 8);
    ui->game_vars().put(new servlib::storage_str_c("childrensp", servlib::str_c("son|girl")));
    EXPECT_FALSE(run(S::SCN_CHILD_BIRTH));
    EXPECT_TRUE(held("twin"));
    EXPECT_EQ(spawned(), "twin|son|girl");
    const std::vector<std::string> all = entries();
    const bool on_a = std::find(all.begin(), all.end(), "twin:comp_a:") != all.end();
    const bool on_b = std::find(all.begin(), all.end(), "twin:comp_b:") != all.end();
    EXPECT_TRUE(on_a != on_b) << "one of the slots the wife opens";
    EXPECT_FALSE(run(S::SCN_CHILD_BIRTH));
    EXPECT_EQ(spawned(), "twin|son|girl") << "all born: nothing more";

    // A name spawned many times weighs next to nothing against a fresh one,
    // whichever wife (and so whichever draw); the same state bears the same
    // child again.
    const std::string often = [] {
        std::string text;
        for (int i = 0; i < 20; ++i) text += "son|girl|";
        return text + "son";
    }();
    for (const char* name : {"bride", "w1", "w2", "w3", "w4", "w5"}) {
        heroitems::hero_templates_c wives({wife(name, {"son", "girl", "twin"}), child("son", 10), child("girl", 10),
                                           child("twin", 10)});
        std::vector<std::string> chosen;
        for (int replay = 0; replay < 2; ++replay) {
            items().clear();
            give(name, "body0");
            ui->game_vars().put(new servlib::storage_str_c("childrensp", servlib::str_c(often.c_str())));
            EXPECT_FALSE(run(S::SCN_CHILD_BIRTH));
            chosen.push_back(spawned().substr(0, spawned().find('|')));
        }
        EXPECT_EQ(chosen[0], "twin") << name;
        EXPECT_EQ(chosen[1], chosen[0]) << name;
    }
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

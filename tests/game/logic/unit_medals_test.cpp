#include "game/logic/item_templates.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"

#include "engine/servlib/text/servlang.h"

#include "tests/game/logic/item_templates_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using MedalTemplates = itemdouble::Templates;

// The game UI as the medals see it: statistics (the port's own), the hero
// class, boxes and achievement forms holding their listeners.
class MedalUi final : public game_ui_port_c {
public:
    std::int32_t hero_class() const override { return klass; }
    void request_medal_check() override { ++requests_made; }
    void set_hero_changed() override { ++hero_changes; }
    void message_box(const char* kind, const char16_t* text, std::uint32_t flags, std::unique_ptr<gui_listener_c> yes,
                     std::unique_ptr<gui_listener_c>, const char*, bool, bool) override {
        shown.push_back({kind, text, flags});
        listeners.push_back(std::move(yes));
    }
    void show_new_achievement(std::int32_t kind, const char* name, std::unique_ptr<gui_listener_c> listener) override {
        shown.push_back({"new_achievement", std::u16string(name, name + std::strlen(name)), 0});
        achievement_kinds.push_back(kind);
        listeners.push_back(std::move(listener));
    }
    // Closes the oldest open box.
    void close() {
        ASSERT_FALSE(listeners.empty());
        std::unique_ptr<gui_listener_c> listener = std::move(listeners.front());
        listeners.erase(listeners.begin());
        listener->answer();
    }
    struct shown_s {
        std::string kind;
        std::u16string text;
        std::uint32_t flags;
    };
    std::int32_t klass = 0;
    int requests_made = 0;
    int hero_changes = 0;
    std::vector<shown_s> shown;
    // The kinds the achievement forms were opened with.
    std::vector<std::int32_t> achievement_kinds;
    std::vector<std::unique_ptr<gui_listener_c>> listeners;
};

std::vector<std::string> g_medal_reports;
void medal_test_report(const char* name) { g_medal_reports.emplace_back(name); }

class Medals : public testing::Test {
protected:
    void SetUp() override {
        g_medal_reports.clear();
        set_achievement_reporter(&medal_test_report);
        ModuleCore_c* core = ModuleCore_c::Instance();
        auto made = std::make_unique<MedalUi>();
        ui = made.get();
        core->ui = std::move(made);
        SetGameUiExists(true);
        auto language = std::make_unique<servlib::servlang_c>();
        language->set_label(nullptr, u"medal_new", u"New <image> <name> <level>");
        language->set_label(nullptr, u"medal_upgrade", u"Up <name> <level>");
        core->language = std::move(language);
        hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
        auto items = std::make_unique<logic_var_c>(servlib::storage_name_t(".items"), 0u);
        std::unique_ptr<servlib::storage_item_base_c> folder = std::make_unique<servlib::storage_folder_c>(".items");
        items->set_item(hero, folder);
        hero->vars().add(std::move(items));
    }
    void TearDown() override {
        set_achievement_reporter(nullptr);
        SetGameUiExists(false);
        if (g_core != nullptr) {
            g_core->ui.reset();
            ModuleCore_c::Destroy();
        }
    }
    std::vector<std::string> owned() const {
        std::vector<std::string> names;
        const servlib::storage_folder_c* folder = hero->items_folder();
        for (std::uint32_t i = 0; i < folder->count(); ++i) names.emplace_back(folder->get(i)->name().c_str());
        return names;
    }
    void give(const char* name) {
        hero->items_folder()->add(new servlib::storage_folder_c(name));
    }

    MedalUi* ui = nullptr;
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

using strings_t = std::vector<std::string>;

// A medal template (definition flag 8) of that kind ("medtype").
MedalTemplates::template_s medal(const char* name, const char* type, std::map<std::string, std::string> more = {}) {
    if (type != nullptr) more["medtype"] = type;
    MedalTemplates::template_s t;
    t.name = name;
    t.props = 8;
    t.params = std::move(more);
    return t;
}
MedalTemplates::template_s plain(const char* name) {
    MedalTemplates::template_s t;
    t.name = name;
    return t;
}

TEST_F(Medals, OneMedalPerCheckAwardedWhenTheBoxCloses) {
    MedalTemplates templates({medal("medal_brave_1", "1", {{"image", "brave.png"}}), plain("sword"),
                              medal("medal_wise_1", "1")});
    templates.qualifying = {"medal_brave_1", "medal_wise_1", "sword"};
    EXPECT_TRUE(hero->check_medals());  // two qualified, one taken
    ASSERT_EQ(ui->shown.size(), 1u);
    EXPECT_EQ(ui->shown[0].kind, "warning");
    EXPECT_EQ(ui->shown[0].flags, 256u);
    EXPECT_EQ(ui->shown[0].text, u"New <image=brave.png> [medal_brave_1] 1");
    EXPECT_EQ(ui->stat_get("ma_nice_player"), 1);
    EXPECT_TRUE(owned().empty());  // awarded when the player closes the box
    ui->close();
    EXPECT_EQ(owned(), strings_t{"medal_brave_1"});
    EXPECT_EQ(ui->hero_changes, 1);
    EXPECT_EQ(hero->items_folder()->get_folder("medal_brave_1")->get_str("slbody").c_str(), std::string("@1"));

    EXPECT_FALSE(hero->check_medals());  // the other, and nothing more
    ui->close();
    EXPECT_EQ(owned(), (strings_t{"medal_brave_1", "medal_wise_1"}));
    EXPECT_EQ(hero->items_folder()->get_folder("medal_wise_1")->get_str("slbody").c_str(), std::string("@2"));
    EXPECT_FALSE(hero->check_medals());
    EXPECT_EQ(ui->shown.size(), 2u);
    EXPECT_EQ(ui->stat_get("ma_nice_player"), 2);
}

TEST_F(Medals, LevelsFollowEachOther) {
    MedalTemplates templates({medal("medal_brave_1", "1"), medal("medal_brave_2", "1"), medal("medal_brave_3", "1")});
    // Level 3 qualifies while only level 1 is owned: nothing for the family.
    give("medal_brave_1");
    templates.qualifying = {"medal_brave_3"};
    EXPECT_FALSE(hero->check_medals());
    EXPECT_TRUE(ui->shown.empty());
    // Level 2 is offered and replaces level 1, on a fresh "@" slot.
    templates.qualifying = {"medal_brave_2", "medal_brave_3"};
    EXPECT_FALSE(hero->check_medals());
    ASSERT_EQ(ui->shown.size(), 1u);
    EXPECT_EQ(ui->shown[0].text, u"Up [medal_brave_2] 2");
    ui->close();
    EXPECT_EQ(owned(), strings_t{"medal_brave_2"});
    EXPECT_EQ(ui->stat_get("ma_nice_player"), 0);  // not a first level
    EXPECT_FALSE(hero->check_medals());
    ui->close();
    EXPECT_EQ(owned(), strings_t{"medal_brave_3"});
}

TEST_F(Medals, NoLevelTwoBeforeLevelOne) {
    MedalTemplates templates({medal("medal_brave_1", "1"), medal("medal_brave_2", "1")});
    templates.qualifying = {"medal_brave_2"};
    EXPECT_FALSE(hero->check_medals());
    EXPECT_TRUE(ui->shown.empty());
}

TEST_F(Medals, NestedFamilyPrefixesBlockEachOthersFirstLevel) {
    MedalTemplates templates({medal("medal_a_b_1", "1"), medal("medal_a_1", "1")});
    templates.qualifying = {"medal_a_b_1", "medal_a_1"};
    // medal_a_1 drops the earlier medal_a_b_1 from the candidates.
    EXPECT_FALSE(hero->check_medals());
    ui->close();
    EXPECT_EQ(owned(), strings_t{"medal_a_1"});
    // Owning medal_a_1 does not block medal_a_b_1 (its prefix is longer)...
    EXPECT_FALSE(hero->check_medals());
    ui->close();
    EXPECT_EQ(owned(), (strings_t{"medal_a_1", "medal_a_b_1"}));
}

// Drops among many families: a nested first level drops its longer family
// both before and after an earlier drop, and families in between (and ones
// sharing only the leading "medal_") stay candidates in template order.
TEST_F(Medals, NestedDropsAmongManyFamilies) {
    std::vector<MedalTemplates::template_s> list;
    std::vector<std::string> qualifying;
    const auto add = [&](const std::string& name) {
        list.push_back(medal(name.c_str(), "1"));
        qualifying.push_back(name);
    };
    for (int i = 0; i < 40; ++i) add("medal_f" + std::to_string(i) + "_1");
    add("medal_a_b_1");
    add("medal_a_1");  // drops medal_a_b_1
    for (int i = 40; i < 80; ++i) add("medal_f" + std::to_string(i) + "_1");
    add("medal_c_d_e_1");
    add("medal_c_d_1");  // drops medal_c_d_e_1
    add("medal_c_x_1");  // shares "medal_c_" only: stays
    add("medal_c_1");    // drops medal_c_d_1 and medal_c_x_1
    MedalTemplates templates(list);
    templates.qualifying.insert(qualifying.begin(), qualifying.end());
    // One medal a check: the first candidate in template order.
    for (int round = 0; round < 200; ++round) {
        (void)hero->check_medals();
        if (ui->listeners.empty()) break;
        ui->close();
    }
    // A shorter family owned opens the longer ones it had dropped.
    strings_t expected;
    for (int i = 0; i < 40; ++i) expected.push_back("medal_f" + std::to_string(i) + "_1");
    expected.insert(expected.end(), {"medal_a_1", "medal_a_b_1"});
    for (int i = 40; i < 80; ++i) expected.push_back("medal_f" + std::to_string(i) + "_1");
    expected.insert(expected.end(), {"medal_c_1", "medal_c_d_1", "medal_c_d_e_1", "medal_c_x_1"});
    EXPECT_EQ(owned(), expected);
}

// The candidates a check weighs (the medals whose condition it asks), in
// template order, against the rules spelled out one by one: a template
// owned is no candidate; a first level is one while no owned medal's family
// starts with its family, and it drops the candidates before it whose
// family starts with its own; a later level is one while an owned medal of
// a family starting with its own holds the level below. Random nested
// families, levels past 63, names without a level, class-bound medals and
// plain items; every case with templates that keep no stamp and with
// stamped ones asked twice (the second check reuses what the first
// derived).
TEST_F(Medals, CandidatesFollowTheFamilyRulesInRandomTemplateSets) {
    const auto prefix_of = [](const std::string& name) {
        const std::size_t last = name.rfind('_');
        return last == std::string::npos ? std::string() : name.substr(0, last + 1);
    };
    const auto level_of = [](const std::string& name) -> long long {
        const std::size_t last = name.rfind('_');
        if (last == std::string::npos || last + 1 == name.size()) return -1;
        long long value = 0;
        for (std::size_t i = last + 1; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') return -1;
            value = value * 10 + (name[i] - '0');
            if (value > INT32_MAX) return -1;
        }
        return value;
    };
    const char* const segments[] = {"a", "b", "ab"};
    const char* const tails[] = {"1", "1", "2", "2", "3", "4", "0", "63", "64", "65", "x", "99999999999"};
    std::mt19937 random(71);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<MedalTemplates::template_s> list;
        std::set<std::string> names;
        const int count = 4 + static_cast<int>(random() % 22);
        while (static_cast<int>(list.size()) < count) {
            std::string name = "m_";
            const int depth = 1 + static_cast<int>(random() % 3);
            for (int d = 0; d < depth; ++d) name += std::string(segments[random() % 3]) + "_";
            name += tails[random() % std::size(tails)];
            if (random() % 9 == 0) name = "plainname";
            if (!names.insert(name).second) continue;
            const bool is_medal = random() % 6 != 0;
            std::map<std::string, std::string> params;
            if (random() % 5 == 0) params["medclass"] = random() % 2 == 0 ? "1" : "2";
            list.push_back(is_medal ? medal(name.c_str(), "1", params) : plain(name.c_str()));
        }
        std::shuffle(list.begin(), list.end(), random);
        const std::int32_t hero_class = 1 + static_cast<std::int32_t>(random() % 2);
        std::vector<const MedalTemplates::template_s*> owned;
        for (const auto& t : list)
            if (random() % 4 == 0) owned.push_back(&t);

        strings_t expected;
        for (const auto& t : list) {
            if (t.props != 8) continue;
            const auto wanted = t.params.find("medclass");
            if (wanted != t.params.end() && std::stoi(wanted->second) != hero_class) continue;
            const long long level = level_of(t.name);
            if (level < 1) continue;
            if (std::find(owned.begin(), owned.end(), &t) != owned.end()) continue;
            const std::string family = prefix_of(t.name);
            bool take = false;
            if (level == 1) {
                std::erase_if(expected, [&](const std::string& c) { return prefix_of(c).starts_with(family); });
                take = std::none_of(owned.begin(), owned.end(), [&](const auto* o) {
                    return o->props == 8 && prefix_of(o->name).starts_with(family);
                });
            } else {
                take = std::any_of(owned.begin(), owned.end(), [&](const auto* o) {
                    return o->props == 8 && prefix_of(o->name).starts_with(family) && level_of(o->name) == level - 1;
                });
            }
            if (take) expected.push_back(t.name);
        }

        for (const std::uint64_t stamp : {std::uint64_t{0}, static_cast<std::uint64_t>(1000 + round)}) {
            MedalTemplates templates(list);
            templates.stamp = stamp;
            servlib::storage_folder_c* folder = hero->items_folder();
            while (folder->count() > 0) folder->remove_at(folder->count() - 1);
            for (const auto* o : owned) give(o->name.c_str());
            ui->klass = hero_class;
            for (int pass = 0; pass < 2; ++pass) {
                templates.asked.clear();
                EXPECT_FALSE(hero->check_medals());
                EXPECT_EQ(templates.asked, expected) << "stamp " << stamp << " pass " << pass;
            }
        }
    }
}

// Stamped templates: what a check derived is kept while the stamp holds
// and made again once it changes (here the templates change with it).
TEST_F(Medals, ANewStampMakesTheCheckSeeTheNewTemplates) {
    MedalTemplates templates({medal("medal_brave_1", "1"), medal("medal_brave_2", "1")});
    templates.stamp = 5;
    templates.qualifying = {"medal_brave_1", "medal_brave_2", "medal_wise_1", "medal_wise_3"};
    give("medal_brave_1");
    EXPECT_FALSE(hero->check_medals());
    EXPECT_EQ(templates.asked, strings_t{"medal_brave_2"});
    ui->close();
    EXPECT_EQ(owned(), strings_t{"medal_brave_2"});

    templates.replace({medal("medal_wise_1", "1"), medal("medal_wise_2", "1"), medal("medal_wise_3", "1")});
    templates.stamp = 6;
    templates.asked.clear();
    EXPECT_FALSE(hero->check_medals());
    EXPECT_EQ(templates.asked, strings_t{"medal_wise_1"});
    ui->close();
    EXPECT_EQ(owned(), (strings_t{"medal_brave_2", "medal_wise_1"}));
}

TEST_F(Medals, OwnedLongerFamilyBlocksTheShorterOnesFirstLevel) {
    MedalTemplates templates({medal("medal_a_1", "1"), medal("medal_a_b_1", "1")});
    give("medal_a_b_1");
    templates.qualifying = {"medal_a_1"};
    EXPECT_FALSE(hero->check_medals());
    EXPECT_TRUE(ui->shown.empty());
}

TEST_F(Medals, HeroClassAndEinherian) {
    MedalTemplates templates({medal("medal_true_einherian_1", "1"), medal("medal_true_einherian_2", "1"),
                              medal("medal_mage_1", "1", {{"medclass", "2"}})});
    give("medal_true_einherian_1");
    templates.qualifying = {"medal_true_einherian_2", "medal_mage_1"};
    ui->klass = 1;
    EXPECT_FALSE(hero->check_medals());
    EXPECT_EQ(ui->stat_get("valkyre_ability_countdown_res"), 2);
    ui->close();
    EXPECT_FALSE(hero->check_medals());  // the mage medal is for class 2
    ui->klass = 2;
    EXPECT_FALSE(hero->check_medals());
    ui->close();
    EXPECT_EQ(owned(), (strings_t{"medal_true_einherian_2", "medal_mage_1"}));
}

TEST_F(Medals, AchievementsCountAndShift) {
    MedalTemplates templates({medal("achievement_cormorant_1", "2", {{"order", "7"}}),
                              medal("achievement_other_1", "2", {{"order", "9"}})});
    ui->stat_set("ach_num", 4);
    ui->stat_set("ma_last_0", 3);
    ui->stat_set("ma_last_1", 2);
    templates.qualifying = {"achievement_cormorant_1"};
    EXPECT_FALSE(hero->check_medals());
    EXPECT_EQ(ui->stat_get("ach_num"), 5);
    EXPECT_EQ(ui->stat_get("achievement_cormorant_1"), 5);
    EXPECT_EQ(ui->stat_get("ma_adventurer"), 1);
    EXPECT_EQ(ui->stat_get("ma_last_0"), 7);
    EXPECT_EQ(ui->stat_get("ma_last_1"), 3);
    EXPECT_EQ(ui->stat_get("ma_last_2"), 2);
    EXPECT_EQ(ui->stat_get("ma_nice_player"), 0);  // achievements are no medals
    EXPECT_EQ(g_medal_reports, strings_t{"achievement_cormorant_1"});
    ASSERT_EQ(ui->shown.size(), 1u);
    EXPECT_EQ(ui->shown[0].kind, "new_achievement");
    // Announced as an achievement: kind 2 would share it as the end of the game.
    EXPECT_EQ(ui->achievement_kinds, std::vector<std::int32_t>{0});
    ui->close();
    EXPECT_EQ(owned(), strings_t{"achievement_cormorant_1"});
    EXPECT_GT(ui->requests_made, 0);
}

TEST_F(Medals, NothingIsAwardedWhenTheHeroIsGone) {
    MedalTemplates templates({medal("medal_brave_1", "1")});
    templates.qualifying = {"medal_brave_1"};
    auto taken = std::make_unique<logic_unit_c>(nullptr);
    logic_unit_c* gone = taken.get();
    EXPECT_FALSE(gone->check_medals());
    taken.reset();  // the hero dies while the box is open
    ui->close();    // no award, no touch of the dead unit
    EXPECT_EQ(ui->hero_changes, 0);
}

TEST_F(Medals, TheSheetRows) {
    std::vector<MedalTemplates::template_s> list = {
        medal("medal_brave_1", "1"), medal("medal_brave_2", "1"), medal("medal_wise_1", "1"),
        medal("achievement_x_1", "2"), medal("medal_mage_1", "1", {{"medclass", "5"}}), plain("sword"),
        medal("medal_huge_1", "4294967297")};
    MedalTemplates templates(list);
    give("medal_brave_2");
    ui->stat_set("medal_wise_1", 3);
    ui->stat_set("medal_huge_1", 4);
    const std::vector<medal_entry_s> rows = hero->list_item_defs();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(templates.name(rows[0].def), std::string("medal_brave_2"));
    EXPECT_EQ(rows[0].level, 2);
    EXPECT_EQ(rows[0].counter, -1000);  // no statistic of that name
    EXPECT_EQ(templates.name(rows[1].def), std::string("medal_wise_1"));
    EXPECT_EQ(rows[1].level, 0);
    EXPECT_EQ(rows[1].counter, 3);
    EXPECT_EQ(templates.name(rows[2].def), std::string("achievement_x_1"));
    EXPECT_EQ(rows[2].counter, -1000);
    // A kind beyond 32 bits is no kind (it is not kind 1): no progress.
    EXPECT_EQ(templates.name(rows[3].def), std::string("medal_huge_1"));
    EXPECT_EQ(rows[3].counter, -1000);

    // At most 128 rows.
    std::vector<MedalTemplates::template_s> many;
    for (int i = 0; i < 200; ++i) many.push_back(medal(("medal_m" + std::to_string(i) + "_1").c_str(), "1"));
    MedalTemplates lots(many);
    EXPECT_EQ(hero->list_item_defs().size(), logic_unit_c::kMedalRows);
}

TEST_F(Medals, TheEntryPictureShowsAFamilyNotBegunByItsType) {
    MedalTemplates templates({medal("medal_brave_1", "1", {{"image", "brave.png"}}),
                              medal("achievement_x_1", "2", {{"image", "medal.png"}}),
                              medal("achievement_y_1", "2", {{"image", "abc"}}),
                              medal("medal_odd_1", "3", {{"image", "odd.png"}}), medal("medal_bare_1", "1")});
    const struct {
        const char* name;
        std::int32_t level;
        const char* icon;
    } cases[] = {
        {"medal_brave_1", 2, "brave.png"},      {"medal_brave_1", 0, "0brave.png"},
        {"achievement_x_1", 0, "medal_dis.png"}, {"achievement_x_1", 1, "medal.png"},
        {"achievement_y_1", 0, "_dis.png"},      // shorter than four characters: all of it goes
        {"medal_odd_1", 0, "odd.png"},           {"medal_bare_1", 0, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(c.level));
        const medal_entry_s entry{templates.find(c.name), c.level, -1000};
        EXPECT_EQ(entry.icon_name(), c.icon);
    }
    EXPECT_EQ(medal_entry_s{}.icon_name(), "");
}

}  // namespace

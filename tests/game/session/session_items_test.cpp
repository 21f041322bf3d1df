/*
 * Loads item tables from text into a game_session_c and checks what the logic side then sees:
 * templates, unit counters, resting during travel and change watchers. The fixture installs the
 * item templates that connect the session's table to logic_unit_c, so load_items must come before
 * a unit's counters are used by name. Tests that need a hero put a small session port into the
 * core, and they take it out again before the hero goes out of scope.
 */
#include "game/session/game_session.h"

#include "game/army/army_items.h"
#include "game/army/item_builder.h"
#include "game/army/item_table.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/core/daytime.h"
#include "game/core/session_port.h"
#include "game/session/session_data.h"

#include "engine/servlib/storage/blockpar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class SessionItemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        core = ModuleCore_c::Instance();
        army_install_item_templates();
    }
    // Templates, logic server and core outlast a single test, so each is dropped here, the core
    // last because SetUp took it first.
    void TearDown() override {
        set_item_templates(nullptr);
        ModuleLogicServer_c::destroy();
        ModuleCore_c::Destroy();
    }
    ModuleCore_c* core = nullptr;
};

}  // namespace

TEST_F(SessionItemsTest, TheSessionsTableAnswersTheLogicSide) {
    servlib::block_par_c& config = game_config().config_table();
    config.set_par(u"races", u"human, elf");
    // An entry's position is its bit number, and the entry with an empty name still takes one:
    // "wife" is bit 0 and "living" bit 4, so living,wife gives 0x01 + 0x10 = 0x11. Skipping the
    // unnamed entry would move "living" to bit 3.
    servlib::block_par_c* bits = config.add_block(u"propbits");
    bits->add_par(u"wife", u"");
    bits->add_par(u"", u"x1");
    bits->add_par(u"x2", u"");
    bits->add_par(u"x3", u"");
    bits->add_par(u"living", u"");
    const std::string text = "gold {\ncount=5\n}\nring {\ncategory=o\nrace=elf\npropbits=living,wife\n}\n";
    servlib::block_par_c items;
    ASSERT_GT(items.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false), 0u);
    {
        game_session_c session;
        session.load_items(&items);
        ASSERT_NE(session.find_item("ring"), nullptr);
        // "elf" is the second name in "races", counted from 0.
        EXPECT_EQ(session.find_item("ring")->object()->race, 1);
        EXPECT_EQ(session.find_item("ring")->get_props(), 0x11u);
        EXPECT_EQ(item_template_find("gold"), session.find_item("gold"));
        logic_unit_c unit(nullptr);
        // The unit was never given gold; the 5 comes from the template's count.
        EXPECT_EQ(unit.item_count_by_name("gold"), 5);
        std::uint32_t kind = 0;
        std::uint32_t flags = 0;
        EXPECT_TRUE(item_template_definition("ring", kind, flags));
        EXPECT_EQ(kind, 1u);
        EXPECT_EQ(flags, 0x11u);
        // Loading again empties the table first.
        servlib::block_par_c none;
        session.load_items(&none);
        EXPECT_EQ(session.find_item("gold"), nullptr);
        // Filled again so that "gold" exists when the session ends; otherwise the check after the
        // block would pass with an empty table.
        session.load_items(&items);
    }
    // The session's end takes its templates away from the logic side.
    EXPECT_EQ(item_template_find("gold"), nullptr);
}

namespace {

// A session port that only knows the hero.
class travel_session_c final : public session_port_c {
public:
    logic_unit_c* get_hero_lu() override { return hero; }
    // Not owned: it points at a local of the test, so the port must be reset before that unit is
    // destroyed.
    logic_unit_c* hero = nullptr;
};

}  // namespace

TEST_F(SessionItemsTest, TravelRestsTheHeroWithinTheManaLimit) {
    const std::string text = "mana {\nlimit=500\n}\nrage {\nlimit=100\n}\nflask {\nlimit=1000000\n}\n";
    servlib::block_par_c items;
    ASSERT_GT(items.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false), 0u);
    game_session_c session;
    session.load_items(&items);
    logic_unit_c hero(nullptr, servlib::storage_name_t("hero"));
    hero.item_count_change_by_name("mana", 3);
    hero.item_count_change_by_name("rage", 40);
    hero.item_count_change_by_name("nothing", 7);  // no such template: nothing happens
    ASSERT_EQ(hero.item_count_by_name("mana"), 3);
    ASSERT_EQ(hero.item_count_by_name("rage"), 40);
    EXPECT_EQ(hero.item_entry("nothing"), nullptr);
    hero.item_limit_change_by_name("flask", 2000000);
    // The call sets the limit and does not add to it, and the template's 1000000 does not hold it
    // down.
    EXPECT_EQ(hero.item_limit_by_name("flask"), 2000000);

    auto port = std::make_unique<travel_session_c>();
    // Set before the move, since "port" is empty once the core owns the object.
    port->hero = &hero;
    core->session = std::move(port);
    set_default_time_of_day(20.0f);
    session_data_c data;
    data.travel(6.0f);
    EXPECT_EQ(hero.item_count_by_name("mana"), 500) << "full, as far as the limit allows";
    EXPECT_EQ(hero.item_count_by_name("rage"), 0);
    // 20 + 6 = 26 hours, which wraps past midnight to 2.
    EXPECT_FLOAT_EQ(world_time_of_day(), 2.0f);
    hero.item_limit_change_by_name("mana", 2000000);
    data.travel(1.0f);
    // Resting fills mana to at most 1000000, even though the limit is now 2000000.
    EXPECT_EQ(hero.item_count_by_name("mana"), 1000000);
    core->session.reset();
    // The default time is global state, so it is put back for later tests.
    set_default_time_of_day(0.0f);
}

namespace {

struct watched_change_s {
    std::string item;
    std::int32_t old_value;
    std::int32_t new_value;
};
// The watcher is a plain function without a context argument, so its records go to a global that
// the test clears before and after use.
std::vector<watched_change_s> g_watched;
void session_items_watch(const item_builder_c* item, std::int32_t, std::int32_t old_value, std::int32_t new_value) {
    g_watched.push_back({item->name().c_str(), old_value, new_value});
}

}  // namespace

// A screen's watcher hears every change of the hero's counter once, with the old
// and the new amount, however often it registered; other counters and
// unknown names leave it alone.
TEST_F(SessionItemsTest, ItemWatchersHearTheirCounterOnce) {
    const std::string text = "mana {\nlimit=500\n}\nrage {\nlimit=100\n}\n";
    servlib::block_par_c items;
    ASSERT_GT(items.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false), 0u);
    game_session_c session;
    session.load_items(&items);
    g_watched.clear();
    session.add_item_watcher("mana", &session_items_watch);
    session.add_item_watcher("mana", &session_items_watch);
    session.add_item_watcher("nothing", &session_items_watch);

    logic_unit_c hero(nullptr, servlib::storage_name_t("hero"));
    logic_unit_c other(nullptr, servlib::storage_name_t("other"));
    auto port = std::make_unique<travel_session_c>();
    port->hero = &hero;
    // The port names the hero, so it must be in place before the first change for the watcher to
    // know whose counter moved.
    core->session = std::move(port);
    hero.item_count_change_by_name("mana", 30);
    hero.item_count_change_by_name("rage", 20);
    other.item_count_change_by_name("mana", 10);  // only the hero's counters are watched
    // The amount is the new value and not an increase: the watcher gets 30 to 45, not 30 to 75.
    hero.item_count_change_by_name("mana", 45);
    // Done before the checks, because a failing ASSERT would leave the test with the port still
    // pointing at the local hero.
    core->session.reset();
    ASSERT_EQ(g_watched.size(), 2u);
    EXPECT_EQ(g_watched[0].item, "mana");
    EXPECT_EQ(g_watched[0].old_value, 0);
    EXPECT_EQ(g_watched[0].new_value, 30);
    EXPECT_EQ(g_watched[1].old_value, 30);
    EXPECT_EQ(g_watched[1].new_value, 45);
    g_watched.clear();
}

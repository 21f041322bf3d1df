/*
 * Checks small helpers of the game logic: experience thresholds, searches over item entries, a Lua
 * notification call, a look-up of several named children, name prefixes, records tied to a unit,
 * and a count writer. There is no shared fixture, so a test that installs something global, such
 * as the core's UI or the item templates, removes it again before it ends. Several tests run
 * through tables of cases, while the child look-up is compared with find_item on random entries.
 */
#include "game/logic/logic_support.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"

#include "engine/qvt/lua/lua_state_machine.h"
#include "engine/servlib/storage/blockpar.h"
#include "tests/engine/qvt/lua/lua_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct SupportTestUi : game_ui_port_c {
    std::int32_t exp_threshold(std::int32_t level) const override { return thresholds.at(static_cast<std::size_t>(level)); }
    float difficulty_factor() const override { return factor; }
    std::vector<std::int32_t> thresholds;
    float factor = 1.0f;
};

struct SupportTestTemplates : item_template_if_c {
    item_use_ctx_s* make_use_context(void*, logic_unit_c*, std::uint32_t) override { return nullptr; }
    void free_use_context(item_use_ctx_s*) override {}
    // The searches count squire and page, with kind 1 and flag 1, as companions. The banner fails
    // on its kind and the sword on its flag, so both conditions are exercised. An unknown name
    // leaves the outputs alone.
    bool definition(const char* name, std::uint32_t& kind, std::uint32_t& flags) const override {
        const std::string n = name;
        if (n == "squire" || n == "page") {
            kind = 1;
            flags = 1;
        } else if (n == "banner") {  // flagged, but no ordinary item
            kind = 2;
            flags = 1;
        } else if (n == "sword") {
            kind = 1;
            flags = 0;
        } else {
            return false;
        }
        return true;
    }
};

bool support_test_has_charges(const servlib::storage_folder_c& entry, const void*) {
    return entry.find_item("charges") != nullptr;
}

std::vector<std::string> support_test_names(const item_entry_list_t& entries) {
    std::vector<std::string> names;
    for (const auto* entry : entries) names.push_back(entry->name().c_str());
    return names;
}

}  // namespace

TEST(LogicSupportTest, ExperienceTableFromTheGameUiOrTheGameTables) {
    ModuleCore_c* core = ModuleCore_c::Instance();
    auto ui = std::make_unique<SupportTestUi>();
    ui->thresholds = {5, 7, 100, 3};
    SupportTestUi* game_ui = ui.get();
    core->ui = std::move(ui);
    SetGameUiExists(true);
    // With a game UI present no table is loaded, and exp_table_value accepts a null table and
    // takes the threshold and the factor from the UI.
    EXPECT_EQ(exp_table_load(), nullptr);  // the UI's own table serves
    struct {
        float factor;
        std::vector<std::int32_t> expected;
    } cases[] = {{0.5f, {2, 4, 50, 2}}, {1.5f, {8, 10, 150, 4}}, {1.0f, {5, 7, 100, 3}}};
    for (const auto& c : cases) {
        game_ui->factor = c.factor;
        std::vector<std::int32_t> values;
        for (std::int32_t level = 0; level < 4; ++level) values.push_back(exp_table_value(nullptr, level));
        EXPECT_EQ(values, c.expected) << c.factor;
    }
    SetGameUiExists(false);
    core->ui.reset();
    EXPECT_EQ(exp_table_value(nullptr, 1), 0);

    // Without a game UI: the "exptable" parameter of the game tables.
    game_config().config_table().add_par(u"other", u"1");
    EXPECT_EQ(exp_table_load(), nullptr);
    // Blanks on either side of a number are skipped and a negative value is kept. Four entries
    // give the levels 0 to 3; 4 and -1 lie outside and read as 0.
    game_config().config_table().add_par(u"exptable", u"0, 150,-20 ,4000");
    std::unique_ptr<exp_table_t> table = exp_table_load();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(*table, (exp_table_t{0, 150, -20, 4000}));
    EXPECT_EQ(exp_table_value(table.get(), 3), 4000);
    EXPECT_EQ(exp_table_value(table.get(), 4), 0);
    EXPECT_EQ(exp_table_value(table.get(), -1), 0);
    ModuleConfig_c::Destroy();
    ModuleCore_c::Destroy();
}

TEST(LogicSupportTest, ExperienceTableLookUpsScaleEachThreshold) {
    // With factor 1.5 the thresholds become 150, 375 and 750. `reached` counts those at or below
    // the amount, `next` is the first one above it, and the level threshold is the last one
    // reached, or 0 if there is none. An amount of 374 gives 1, 375 and 150. Once all are reached,
    // `next` stays at the last threshold, as 800 shows.
    const exp_table_t table{100, 250, 500};
    struct {
        std::int32_t amount;
        float factor;
        std::uint32_t reached;
        std::int32_t next;
        std::int32_t threshold;
    } cases[] = {
        {0, 1.5f, 0, 150, 0},        {149, 1.5f, 0, 150, 0},     {150, 1.5f, 1, 375, 150},
        {374, 1.5f, 1, 375, 150},    {375, 1.5f, 2, 750, 375},   {800, 1.5f, 3, 750, 750},
        {-5, 1.0f, 0, 100, 0},       {99, 1.0f, 0, 100, 0},      {100, 1.0f, 1, 250, 100},
        {500, 1.0f, 3, 500, 500},    {INT32_MAX, 1.0f, 3, 500, 500},
    };
    for (const auto& c : cases) {
        const exp_level_s level = exp_table_find_level(table, c.amount, c.factor);
        EXPECT_EQ(level.reached, c.reached) << c.amount << " x " << c.factor;
        EXPECT_EQ(level.next, c.next) << c.amount << " x " << c.factor;
        EXPECT_EQ(exp_table_level_threshold(table, c.amount, c.factor), c.threshold) << c.amount << " x " << c.factor;
    }

    // An empty table reaches nothing and has no threshold.
    const exp_level_s empty = exp_table_find_level({}, 1000, 1.0f);
    EXPECT_EQ(empty.reached, 0u);
    EXPECT_EQ(empty.next, 0);
    EXPECT_EQ(exp_table_level_threshold({}, 1000, 1.0f), 0);

    // Unordered thresholds: the first one above the amount stops the walk,
    // and a negative threshold is reached by a zero amount (signed compare).
    const exp_table_t odd{-20, 300, 150};
    EXPECT_EQ(exp_table_find_level(odd, 200, 1.0f).reached, 1u);
    EXPECT_EQ(exp_table_find_level(odd, 200, 1.0f).next, 300);
    EXPECT_EQ(exp_table_level_threshold(odd, 200, 1.0f), -20);
    EXPECT_EQ(exp_table_level_threshold(odd, 0, 1.0f), -20);
}

TEST(LogicSupportTest, ExperienceScalingRoundsHalvesToEvenAndSaturates) {
    // A product outside the 32-bit range is held at the nearer end: 2000000000 x 1.5 is 3000000000
    // and gives INT32_MAX. Negative halves also go to even, -2.5 to -2, and a factor that is not a
    // number gives 0.
    struct {
        std::int32_t threshold;
        float factor;
        std::int32_t expected;
    } cases[] = {
        {5, 0.5f, 2},          {7, 0.5f, 4},          {-5, 0.5f, -2},   {3, 0.5f, 2},
        {2000000000, 1.5f, INT32_MAX},                 {-2000000000, 1.5f, INT32_MIN},
        // The product is taken in double: in float 16777217 x 1 would be 16777216.
        {16777217, 1.0f, 16777217},                   {100, std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exp_table_scale(c.threshold, c.factor), c.expected) << c.threshold << " x " << c.factor;
}

TEST(LogicSupportTest, ItemChangeNotificationCallsWithTheCutText) {
    LuaStateMachine_c lua;
    ASSERT_TRUE(lua.OpenStdLibs());
    // "seen" leaves the text length and both numbers in the global `got` and returns a boolean.
    // "plain" returns a number, which must not be accepted as an answer.
    luatest::Run(lua, "function seen(t, a, b) got = string.len(t) .. ' ' .. a .. ' ' .. b return a > b end "
                      "function plain() return 1 end");
    item_notify_args_s args;
    args.set_text(std::string(300, 'x').c_str());
    args.first = 3.0f;
    args.second = 1.5f;
    bool result = false;
    EXPECT_TRUE(notify_item_change_call(lua, "seen", args, result));
    EXPECT_TRUE(result);
    EXPECT_EQ(luatest::GlobalText(lua, "got"), "255 3 1.5");
    result = false;
    EXPECT_FALSE(notify_item_change_call(lua, "plain", args, result));
    EXPECT_FALSE(notify_item_change_call(lua, "missing", args, result));
    EXPECT_FALSE(result);
    // Nothing may stay on the Lua stack, after the failed calls as well as the good one.
    EXPECT_EQ(lua_gettop(lua.GetLuaStateMachine()), 0);
}

TEST(LogicSupportTest, SearchesOverItemEntries) {
    SupportTestTemplates templates;
    set_item_templates(&templates);
    // `owned` keeps the entries alive while the list holds plain pointers. Dropping an entry only
    // takes it off the list, so `page` can still be used afterwards.
    std::vector<std::unique_ptr<servlib::storage_folder_c>> owned;
    item_entry_list_t entries;
    auto entry = [&](const char* name, int slot) {
        owned.push_back(std::make_unique<servlib::storage_folder_c>(name));
        if (slot >= 0) owned.back()->add(new servlib::storage_int_c("slbody", slot));
        entries.push_back(owned.back().get());
        return owned.back().get();
    };
    entry("sword", 2);
    servlib::storage_folder_c* squire = entry("squire", 1);
    servlib::storage_folder_c* page = entry("page", 2);
    entry("banner", 2);
    servlib::storage_folder_c* wand = entry("wand", -1);
    wand->add(new servlib::storage_int_c("charges", 3));
    entry("sword", -1);

    EXPECT_EQ(item_count_companions(entries), 2u);
    EXPECT_EQ(item_find_by_name(entries, "page"), page);
    EXPECT_EQ(item_find_by_name(entries, "pag"), nullptr);
    EXPECT_EQ(item_find_by_body_slot(entries, 2), page);  // the sword and the banner are no companions
    EXPECT_EQ(item_find_by_body_slot(entries, 1), squire);
    EXPECT_EQ(item_find_by_body_slot(entries, 0), nullptr);
    EXPECT_EQ(item_find_by_test(entries, &support_test_has_charges, nullptr), wand);

    // The two swords stand first and last in the list; both must go, and the rest keep their
    // order.
    item_drop_by_name(entries, "sword");
    EXPECT_EQ(support_test_names(entries), (std::vector<std::string>{"squire", "page", "banner", "wand"}));
    item_drop_by_test(entries, &support_test_has_charges, nullptr);
    EXPECT_EQ(support_test_names(entries), (std::vector<std::string>{"squire", "page", "banner"}));
    // Neighbouring equal entries catch a removal that skips the entry following the one just taken
    // out.
    item_entry_list_t same = {page, page, page};
    item_drop_by_name(same, "page");
    EXPECT_TRUE(same.empty());

    EXPECT_EQ(item_name_compare(*page, "page"), 0);
    // The sign tells how the given text compares with the entry's name: "pag" sorts before "page"
    // and gives -1. The byte 0xE0 is 224 unsigned and sorts after 'p' (112); read as signed it
    // would be negative and sort before it.
    EXPECT_EQ(item_name_compare(*page, "pag"), -1);
    EXPECT_EQ(item_name_compare(*page, "\xE0"), 1);  // unsigned bytes
    // Clears the pointer to the local templates before they go. With none set, no entry counts as
    // a companion, though squire and page are still listed.
    set_item_templates(nullptr);
    EXPECT_EQ(item_count_companions(entries), 0u);
}

// The one-walk look-up of several names gives what find_item gives for each,
// on random entries (fixed seed) whose names share prefixes, repeat a
// pattern ("abcd", "abcdabcd"), come twice, or hold a zero byte (such a name
// reads up to that byte), sorted and unsorted; and the counter integers read
// through it are those get_int reads.
TEST(LogicSupportTest, NamedChildrenAreThoseFindItemGives) {
    static const char* const kWanted[] = {"",      "a",      "ab",       "abc",       "abcd",   "abcda",
                                          "abcdabcd", "abcdabcda", "%count", "%cpr",  "count", "%c",
                                          "b%ab",  "aaaaaaaa", "aaaaaaaaaaaa", "%"};
    static const char kBytes[] = {'a', 'b', 'c', 'd', '%', '\0'};
    std::mt19937 random(71);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int round = 0; round < 400; ++round) {
        servlib::storage_folder_c entry;
        const std::size_t children = pick(12);
        for (std::size_t c = 0; c < children; ++c) {
            std::string name;
            // Half of the names come from the wanted list, as hits would otherwise be rare; the
            // others are 0 to 10 random bytes.
            if (pick(2) == 0) {
                name = kWanted[pick(std::size(kWanted))];
                if (pick(4) == 0) name += std::string(1, '\0') + "x";  // reads as the wanted name
            } else {
                for (std::size_t n = pick(11); n > 0; --n) name += kBytes[pick(std::size(kBytes))];
            }
            const servlib::storage_name_t text(name.data(), static_cast<std::uint32_t>(name.size()));
            if (pick(3) == 0)
                entry.add(new servlib::storage_str_c(text.c_str(), servlib::storage_name_t("12")));
            else
                entry.add(new servlib::storage_int_c(text, static_cast<std::int32_t>(c)));
            // The string item is built from c_str(), which ends at the first zero byte, so the
            // full name is set again on the child just added.
            if (name.find('\0') != std::string::npos) entry.get(entry.count() - 1)->set_name(text);
        }
        if (pick(4) == 0) entry.sort(false);
        std::array<entry_name_s, 4> names{kWanted[pick(std::size(kWanted))], kWanted[pick(std::size(kWanted))],
                                          kWanted[pick(std::size(kWanted))], kWanted[pick(std::size(kWanted))]};
        servlib::storage_item_base_c* found[4];
        find_named_children(entry, names, found);
        // Pointers are compared, so among children with equal names it must be the same one that
        // find_item picks.
        for (std::size_t k = 0; k < names.size(); ++k)
            ASSERT_EQ(found[k], entry.find_item(names[k].text)) << "round " << round << ", name " << names[k].text;
        std::int32_t ints[3];
        stored_counter_ints(entry, {names[0], names[1], names[2]}, ints);
        for (std::size_t k = 0; k < 3; ++k) ASSERT_EQ(ints[k], entry.get_int(names[k].text, 0)) << "round " << round;
    }
}

// The underscore itself is kept: the last one in "a_b_c" is the fourth character, so four
// characters stay. With no underscore nothing is left.
TEST(LogicSupportTest, NamePrefixKeepsUpToTheLastUnderscore) {
    struct {
        const char* name;
        const char* prefix;
    } cases[] = {{"a_b_c", "a_b_"}, {"abc", ""}, {"medal_", "medal_"}, {"_x", "_"}, {"", ""}};
    for (const auto& c : cases) EXPECT_STREQ(name_prefix_record(c.name).c_str(), c.prefix) << c.name;
}

TEST(LogicSupportTest, SmallRecordsFollowTheirUnitAndBuffer) {
    auto unit = std::make_unique<logic_unit_c>(nullptr, servlib::storage_name_t("hero"));
    char kept[4] = "abc";
    {
        medal_message_c owned(unit.get(), std::make_unique<char[]>(8), 0);
        // This buffer lies on the stack, and the unique pointer is only the way to pass it in.
        // kKeepBuffer must stop the message from freeing it, since delete[] on such memory is
        // undefined.
        medal_message_c borrowed(unit.get(), std::unique_ptr<char[]>(kept), medal_message_c::kKeepBuffer);
        item_effect_record_s effect(&kept, unit.get(), 4);
        EXPECT_EQ(owned.unit(), unit.get());
        EXPECT_EQ(effect.state, 1);
        servlib::hook_s watch(&owned);
        // The unit dies before the records that point at it. Their links must become null by
        // themselves, while the borrowed text stays readable.
        unit.reset();
        EXPECT_EQ(owned.unit(), nullptr);
        EXPECT_EQ(effect.unit.target, nullptr);
        EXPECT_STREQ(borrowed.buffer(), "abc");
    }
    EXPECT_STREQ(kept, "abc");  // a kept buffer is not freed (ASan would report it)

    // A fresh slot holds 100, and release() returns a used slot to that value and an empty name.
    companion_slots_s slots;
    for (const auto& s : slots.slots) EXPECT_EQ(s.value, 100);
    slots.slots[2].name = "squire";
    slots.slots[2].value = 7;
    slots.release();
    EXPECT_EQ(slots.slots[2].name.length(), 0u);
    EXPECT_EQ(slots.slots[2].value, 100);
}

TEST(LogicSupportTest, CountWriterSetsTheCountVariableWhenActive) {
    logic_unit_c box(nullptr, servlib::storage_name_t("box"));
    lu_count_writer_c(&box, 12, false).finish();
    EXPECT_EQ(box.vars().find("count"), nullptr);
    lu_count_writer_c(&box, 12, true).finish();
    logic_var_c* count = box.vars().find("count");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->kind(), 0u);
    EXPECT_STREQ(count->get_str_value().c_str(), "12");
    // The second write reuses the variable made by the first, so the pointer taken earlier stays
    // valid and shows the new text.
    lu_count_writer_c(&box, -3, true).finish();
    EXPECT_EQ(box.vars().find("count"), count);
    EXPECT_STREQ(count->get_str_value().c_str(), "-3");
}

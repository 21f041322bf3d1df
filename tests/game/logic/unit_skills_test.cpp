#include "game/logic/logic_unit.h"

#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/logic/item_templates.h"
#include "game/logic/lu_storage.h"
#include "game/logic/skill_table.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/storage/blockpar.h"
#include "tests/engine/qvt/lua/lua_fixture.h"
#include "tests/engine/zv/temp_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Templates by name with a kind, property bits and "params" texts; a
// template is the address of its record.
class SkillsTestTemplates : public item_template_if_c {
public:
    struct record_s {
        std::string name;
        std::int32_t kind = item_kind_object;
        std::uint32_t props = 0;
        std::map<std::string, std::string> params;
    };
    // Construction installs the object as the global template source and destruction sets that
    // back to null, so keep one alive at a time, for as long as the unit may look up templates.
    explicit SkillsTestTemplates(std::vector<record_s> records) : records_(std::move(records)) {
        set_item_templates(this);
    }
    ~SkillsTestTemplates() override { set_item_templates(nullptr); }

    // Item use plays no part in these tests, so no context is made and there is nothing to free.
    item_use_ctx_s* make_use_context(void*, logic_unit_c*, std::uint32_t) override { return nullptr; }
    void free_use_context(item_use_ctx_s*) override {}
    // The first record with the name wins, and an unknown name gives null, as for the "unknown"
    // item entry below.
    const item_builder_c* find(const char* name) const override {
        for (const record_s& r : records_)
            if (r.name == name) return reinterpret_cast<const item_builder_c*>(&r);
        return nullptr;
    }
    const char* name(const item_builder_c* item) const override { return rec(item).name.c_str(); }
    std::int32_t kind(const item_builder_c* item) const override { return rec(item).kind; }
    std::uint32_t props(const item_builder_c* item) const override { return rec(item).props; }
    // Null means the template lacks the parameter, which differs from having an empty text;
    // "cloak" takes this path.
    const char* param(const item_builder_c* item, const char* name) const override {
        auto at = rec(item).params.find(name);
        return at != rec(item).params.end() ? at->second.c_str() : nullptr;
    }

private:
    // Undoes the cast made in find, so it accepts only pointers that came from this object, and
    // not null.
    static const record_s& rec(const item_builder_c* item) { return *reinterpret_cast<const record_s*>(item); }
    // Addresses of these elements are handed out as templates, so the vector must not grow or be
    // reordered after construction.
    std::vector<record_s> records_;
};

class UnitSkillsTest : public testing::Test {
protected:
    void SetUp() override {
        DAchtungRecentTexts().clear();
        unit = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    }
    // Runs before the fixture's members are destroyed, so the added files are dropped while the
    // temporary folder still exists. The configuration goes too, so its coefficients don't reach
    // the next test.
    void TearDown() override {
        ModuleConfig_c::Destroy();
        FileRemoveAll();
    }
    // The file has to be written before it can be added. A failed assertion leaves only this
    // helper; the calling test goes on.
    void write_skills(const std::string& text) {
        folder.write("skills.txt", text);
        ASSERT_TRUE(FileAddOneFile(folder.at("skills.txt").c_str()));
    }
    void config(const char16_t* name, const char16_t* value) { game_config().config_table().set_par(name, value); }
    // Adds a separate entry on each call, even for a repeated item name. A null id leaves the "id"
    // value out altogether, which is not the same stored data as "0". The returned pointer is for
    // looking only, as the entry now sits in the unit's folder.
    servlib::storage_folder_c* add_entry(const char* item, const char* id) {
        servlib::storage_folder_c* items = static_cast<servlib::storage_folder_c*>(unit->items_var()->value());
        auto* entry = new servlib::storage_folder_c(item);
        if (id != nullptr) entry->add(new servlib::storage_int_c("id", std::atoi(id)));
        items->add(entry);
        return entry;
    }

    luatest::Warnings warnings;
    zvtest::TempFolder folder;
    lu_storage_c registry;
    // Belongs to the registry, which received it in SetUp; don't delete it.
    logic_unit_c* unit = nullptr;
};

// Three levels of "barter" (buy, sell, sell-scroll; spell upgrade), one of
// "lore".
const char* const kUnitSkillsFile =
    "0 {\n"
    "  barter {\n"
    "    levels {\n"
    "      1 {\n"
    "        trade=0.25,0.25,0.5\n"
    "        spupskill=0.5\n"
    "      }\n"
    "      2 {\n"
    "        trade=0.5,0.5,0.75\n"
    "        spupskill=1.5\n"
    "      }\n"
    "      3 {\n"
    "        trade=0.75,0.75,1\n"
    "        spupskill=-3\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "  lore {\n"
    "    levels {\n"
    "      1 {\n"
    "        trade=0.5,0.5,0.5\n"
    "        spupskill=0.25\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}\n";

}  // namespace

TEST_F(UnitSkillsTest, SkillLevelsAreStoredAndZeroRemoves) {
    EXPECT_EQ(unit->skill_count(), 0);
    // Filled with stale values to show that a position without a skill overwrites both outputs,
    // with an empty name and 0.
    servlib::storage_name_t name("stale");
    std::int32_t level = 9;
    unit->find_skill(0, &name, &level);
    EXPECT_EQ(name.length(), 0u);
    EXPECT_EQ(level, 0);

    unit->set_skill("lore", 2);
    unit->set_skill("barter", 1);
    // Replaces the level 2 without moving the entry: skills keep the order they were added in, so
    // "lore" stays at 0 and "barter" at 1.
    unit->set_skill("lore", 3);
    EXPECT_EQ(unit->skill_count(), 2);
    EXPECT_EQ(unit->skill_level("lore"), 3);
    unit->find_skill(1, &name, &level);
    EXPECT_EQ(std::string(name.c_str()), "barter");
    EXPECT_EQ(level, 1);
    unit->find_skill(2, &name, &level);  // past the end
    EXPECT_EQ(level, 0);

    unit->set_skill("lore", 0);
    EXPECT_EQ(unit->skill_count(), 1);
    // An absent skill reads as level 0, which is why storing 0 can simply remove it.
    EXPECT_EQ(unit->skill_level("lore"), 0);
    unit->clear_skills();
    // Clearing drops the whole variable and not just its entries.
    EXPECT_EQ(unit->vars().find(".skills"), nullptr);
}

// Selling returns the sum of the configured default and each skill's share; buying returns 1 minus
// that sum, the part of the price still to pay.
TEST_F(UnitSkillsTest, TradeAndSpellCoefficientsSumTheSkillLevels) {
    write_skills(kUnitSkillsFile);
    SkillsTestTemplates templates({{"sword", item_kind_object, 0, {}}, {"fireball", item_kind_spell, 0, {}}});
    const item_builder_c* sword = templates.find("sword");
    const item_builder_c* scroll = templates.find("fireball");

    // No skills, no configuration.
    EXPECT_FLOAT_EQ(unit->trade_coeff(true, nullptr), 1.0f);
    EXPECT_FLOAT_EQ(unit->trade_coeff(false, sword), 0.0f);
    EXPECT_FLOAT_EQ(unit->spell_upgrade_coeff(), 0.0f);

    config(u"default_buy_coeff", u"0.125");
    config(u"default_sell_coeff", u"0.25");
    config(u"default_sell_scroll_coeff", u"0.0625");
    unit->set_skill("barter", 1);
    unit->set_skill("unknown", 7);  // skipped
    // Buying takes 0.25 from "barter" level 1 and 0.125 from the configuration.
    EXPECT_FLOAT_EQ(unit->trade_coeff(true, nullptr), 1.0f - 0.375f);
    EXPECT_FLOAT_EQ(unit->trade_coeff(false, sword), 0.5f);
    // A template of the spell kind uses the third trade number and the scroll default: 0.5 +
    // 0.0625. The sword uses the second: 0.25 + 0.25.
    EXPECT_FLOAT_EQ(unit->trade_coeff(false, scroll), 0.5625f);
    EXPECT_FLOAT_EQ(unit->spell_upgrade_coeff(), 0.5f);

    // Sums above 1 clamp: nothing to pay, everything back.
    unit->set_skill("barter", 3);
    unit->set_skill("lore", 1);
    // 0.75 + 0.5 + 0.125 is 1.375, clamped to 1 before it is taken from 1. Selling the sword sums
    // to 1.5 and clamps to 1.
    EXPECT_FLOAT_EQ(unit->trade_coeff(true, nullptr), 0.0f);
    EXPECT_FLOAT_EQ(unit->trade_coeff(false, sword), 1.0f);
    // -3 from "barter" level 3 plus 0.25 from "lore".
    EXPECT_FLOAT_EQ(unit->spell_upgrade_coeff(), -2.75f);  // no clamping

    // A level the skill does not define: 1.0 at once, whatever the others add.
    unit->set_skill("barter", 4);
    // The coefficients are computed while this table is filled, so the reports have been made by
    // the time the loop looks for them. "lore" is still at level 1, but its share no longer
    // counts.
    struct {
        float value;
        const char* report;
    } cases[] = {
        {unit->trade_coeff(true, nullptr), "[trade_coeff] skill <barter> level <4> is greater then defined"},
        {unit->trade_coeff(false, sword), "[trade_coeff] skill <barter> level <4> is greater then defined"},
        {unit->spell_upgrade_coeff(), "[spup_coeff] skill <barter> level <4> is greater then defined"},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(c.value, 1.0f) << c.report;
        EXPECT_TRUE(warnings.contains(c.report)) << c.report;
    }
}

TEST_F(UnitSkillsTest, ItemMoraleBonusesAndTitle) {
    SkillsTestTemplates templates({{"arrows", item_kind_object, 32, {{"spbonus", "a,7"}}},
                                   {"ring", item_kind_object, 0, {{"spbonus", "5"}}},
                                   {"amulet", item_kind_object, 0, {{"spbonus", "a,x"}}},
                                   {"cloak", item_kind_object, 0, {}}});
    // This entry stores id 4, yet the call with id 99 below must still reach it.
    servlib::storage_folder_c* arrows = add_entry("arrows", "4");
    servlib::storage_folder_c* ring_a = add_entry("ring", "1");
    servlib::storage_folder_c* ring_b = add_entry("ring", "2");
    servlib::storage_folder_c* ring_none = add_entry("ring", nullptr);
    add_entry("amulet", nullptr);
    add_entry("cloak", nullptr);
    add_entry("unknown", nullptr);

    // Per entry: "a,7" 7, "5" 5 (three rings), "a,x" 0, no parameter nothing.
    EXPECT_EQ(unit->item_param_bonus("spbonus"), 7 + 5 * 3);
    EXPECT_EQ(unit->item_param_bonus("other"), 0);

    struct {
        const char* item;
        std::int32_t id;
        std::int32_t value;
        servlib::storage_folder_c* expect_set;
        // Morale is held within -100 to 100, so 150 is stored as 100 and -150 as -100.
        std::int32_t expected;
    } cases[] = {
        {"arrows", 99, 150, arrows, 100},  // stackable: whatever the id
        {"ring", 2, -150, ring_b, -100},
        {"ring", 0, 30, ring_none, 30},  // an entry without "id" is 0
        {"ring", 1, 5, ring_a, 5},
    };
    for (const auto& c : cases) {
        unit->set_item_morale(templates.find(c.item), c.id, c.value);
        // The fallback -1000 lies outside the morale range, so an entry that was never set can't
        // pass for one that was.
        EXPECT_EQ(c.expect_set->get_int("moral", -1000), c.expected) << c.item << " " << c.id;
    }
    EXPECT_EQ(ring_b->get_int("moral", -1000), -100);  // untouched by the later calls
    // No ring has id 77, so the call changes nothing and ring_a keeps its 5.
    unit->set_item_morale(templates.find("ring"), 77, 1);
    EXPECT_EQ(ring_a->get_int("moral", -1000), 5);

    EXPECT_EQ(unit->hero_title().length(), 0u);
    unit->set_hero_title("Knight", true);
    EXPECT_EQ(std::string(unit->hero_title().c_str()), "Knight");
    // With false the title is emptied although a text is passed, and the variable stays in place,
    // unlike the skills after clear_skills.
    unit->set_hero_title("Knight", false);
    EXPECT_EQ(unit->hero_title().length(), 0u);
    EXPECT_NE(unit->vars().find("hero_title"), nullptr);
}

/*
 * Runs a unit's spirits through a real core module with a stub user interface in place of the
 * game's. The stub supplies the experience table and the display order, and the core's atoms hold
 * the upgrade definitions. Each test creates spirits with a reset call or by replacing the whole
 * set, changes them through the unit, then reads them back as one line of text. The fixture builds
 * the module, the configuration and the unit anew for each test, so nothing carries over between
 * tests, though the rows of a case table may build on one another.
 */
#include "game/logic/logic_unit.h"

#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/logic/lu_storage.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/zv/log.h"
#include "tests/engine/input/log_capture.h"
#include "tests/engine/qvt/lua/lua_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The fields stay public so that a test can change the table or the order midway; the overrides
// return views of these same fields, so the change shows at the next call. The table holds the
// experience needed to pass each level: 100, 250, then 500.
struct SpiritsTestUi : game_ui_port_c {
    std::span<const std::int32_t> spirit_exp_table() const override { return table; }
    float spirit_exp_factor() const override { return factor; }
    const std::vector<std::string>& spirit_order() const override { return order; }
    std::vector<std::int32_t> table{100, 250, 500};
    float factor = 1.0f;
    std::vector<std::string> order;
};

// Holds the singletons, the log captures and one unit named "hero". The core owns the stub
// interface and the registry owns the unit, so both are kept here as plain pointers.
class SpiritsTest : public testing::Test {
protected:
    void SetUp() override {
        DAchtungRecentTexts().clear();
        core = ModuleCore_c::Instance();
        auto made = std::make_unique<SpiritsTestUi>();
        // The pointer is taken before the move, because the unique_ptr is empty afterwards.
        ui = made.get();
        core->ui = std::move(made);
        SetGameUiExists(true);
        hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
        // Configured spirits "b", "a", "c", in that order.
        servlib::block_par_c* spirits = game_config().config_table().add_block(u"spirits");
        // The order is deliberately not alphabetical, so a result sorted by name cannot pass for
        // one in configured order.
        for (const char16_t* name : {u"b", u"a", u"c"}) spirits->add_block(name);
    }
    void TearDown() override {
        // Lowered while the core still exists. The fixture's members are destroyed only after
        // TearDown, so the registry and its unit outlive both modules.
        SetGameUiExists(false);
        ModuleConfig_c::Destroy();
        ModuleCore_c::Destroy();
    }
    // A definition with upgrade entries {name, level, "default"}.
    void define(const char* spirit, const char* folder_name,
                const std::vector<std::tuple<const char*, int, const char*>>& entries, const char* attacks = nullptr) {
        // The tree is built from plain pointers and handed whole to the core's atoms at the end;
        // nothing here deletes it.
        auto* definition = new servlib::storage_folder_c(spirit);
        auto* folder = new servlib::storage_folder_c(folder_name);
        if (attacks != nullptr) folder->add(new servlib::storage_str_c("attacks", attacks));
        for (const auto& [name, level, defaults] : entries) {
            auto* entry = new servlib::storage_folder_c(name);
            // A negative level stands for an entry with no "level" item, which is not the same
            // input as a stored 0.
            if (level >= 0) entry->add(new servlib::storage_int_c("level", level));
            entry->add(new servlib::storage_str_c("default", defaults));
            folder->add(entry);
        }
        definition->add(folder);
        core->atoms.insert_owned(spirit, definition);
    }
    // Packs experience, next threshold, level and upgrade text into one string such as "120/250
    // lev 1 [bite.x]", so a single comparison also catches a change in a part the test did not
    // mean to touch.
    std::string state(const char* name) const {
        return std::to_string(hero->spirit_experience(name)) + "/" + std::to_string(hero->spirit_next_experience(name)) +
               " lev " + std::to_string(hero->spirit_level(name)) + " [" + hero->spirit_upgrade_text(name).c_str() + "]";
    }
    // A spirit with no entry counts as 0 level-ups instead of failing the test.
    std::int32_t queued(const char* name) {
        const game_ui_port_c::levelup_entry_s* entry = ui->find_levelup_entry(name, false);
        return entry != nullptr ? entry->count : 0;
    }

    luatest::Warnings warnings;
    testing_support::LogCapture log;
    ModuleCore_c* core = nullptr;
    SpiritsTestUi* ui = nullptr;
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

}  // namespace

TEST_F(SpiritsTest, ExperienceClimbsTheTableAndQueuesLevelUps) {
    hero->serv_upgrade_spirit("", 1, "", logic_unit_c::kSpiritReset);
    EXPECT_EQ(state("a"), "0/100 lev 1 []");

    hero->add_spirit_experience("a", 120);
    // 120 passes the first threshold only, so the next one is 250 and one level-up is queued. The
    // level itself stays 1: gaining experience queues level-ups but does not apply them.
    EXPECT_EQ(state("a"), "120/250 lev 1 []");
    EXPECT_EQ(queued("a"), 1);

    // More than the whole table needs: capped, N - lev + 1 level-ups.
    hero->add_spirit_experience("b", 1000);
    // 1000 is cut to the last threshold, 500. That passes 100, 250 and 500 from level 1, hence 3 -
    // 1 + 1 = 3 queued.
    EXPECT_EQ(state("b"), "500/500 lev 1 []");
    EXPECT_EQ(queued("b"), 3);
    // At the cap nothing more is gained or queued.
    hero->add_spirit_experience("b", 10);
    EXPECT_EQ(state("b"), "500/500 lev 1 []");
    EXPECT_EQ(queued("b"), 3);

    // Never "pet", never an amount below 1; a spirit the hero lacks is reported.
    hero->serv_upgrade_spirit("pet", 1, "", logic_unit_c::kSpiritReset);
    for (const auto& [name, amount] : std::vector<std::pair<const char*, int>>{{"pet", 50}, {"c", 0}, {"c", -5}})
        hero->add_spirit_experience(name, amount);
    EXPECT_EQ(state("pet"), "0/100 lev 1 []");
    EXPECT_EQ(state("c"), "0/100 lev 1 []");
    hero->add_spirit_experience("ghost", 5);
    EXPECT_TRUE(warnings.contains("Logic unit <hero> has no spirit <ghost>"));

    // An empty spirit table: every threshold is 0.
    ui->table.clear();
    hero->serv_upgrade_spirit("c", 2, "", logic_unit_c::kSpiritSetExperience);
    EXPECT_EQ(state("c"), "0/0 lev 1 []");
    hero->add_spirit_experience("a", 5);
    // The next threshold is still 250 although the table is now empty: a gain that passes no
    // threshold leaves the stored value alone, and the empty table does not cap the experience at
    // 0.
    EXPECT_EQ(state("a"), "125/250 lev 1 []");
}

TEST_F(SpiritsTest, UpgradeOperationsFollowTheirFlags) {
    define("a", "spirit", {{"bite", 1, "x,y"}, {"howl", 2, "z"}, {"rage", -1, "w"}});
    // The pet's grants follow the order of "attacks", not of the entries: "tail" before "claw".
    // "none" has no entry and adds nothing, and "skip" is left out because the list does not name
    // it.
    define("pet", "arena_params", {{"claw", 1, "p"}, {"tail", 1, "q"}, {"skip", 1, "s"}}, "tail,claw,none");

    // A reset with an empty name makes every configured spirit afresh, in order.
    hero->serv_upgrade_spirit("", 1, "", logic_unit_c::kSpiritReset);
    std::vector<std::string> names;
    hero->get_spirit_upgrades(names, false);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c"}));

    // The rows run in order on the same unit, so each expected text includes what earlier rows did
    // to that spirit. Moving or removing a row changes the ones after it.
    struct {
        const char* name;
        // Its meaning depends on the flags. With defaults it is the highest entry level granted,
        // so 2 adds "howl" while the spirit stays at level 1. With set and add together it is
        // first stored and then added, 3 + 3 = 6. With set experience it picks the table step: 3
        // gives 250/500.
        std::int32_t level;
        // These are merged before the defaults: "m.n" lands ahead of "howl.z", and "bite.x" is
        // already held, so it is not repeated.
        const char* upgrades;
        std::uint32_t flags;
        const char* expected;
    } cases[] = {
        {"a", 1, "", logic_unit_c::kSpiritDefaults, "0/100 lev 1 [bite.x/bite.y/rage.w]"},  // no "level": 0
        {"a", 2, "m.n/bite.x", logic_unit_c::kSpiritDefaults, "0/100 lev 1 [bite.x/bite.y/rage.w/m.n/howl.z]"},
        {"a", 3, "", logic_unit_c::kSpiritSetLevel | logic_unit_c::kSpiritAddLevel, "0/100 lev 6 [bite.x/bite.y/rage.w/m.n/howl.z]"},
        {"a", 3, "", logic_unit_c::kSpiritSetExperience, "250/500 lev 6 [bite.x/bite.y/rage.w/m.n/howl.z]"},
        {"a", 1, "", logic_unit_c::kSpiritSetExperience, "0/100 lev 6 [bite.x/bite.y/rage.w/m.n/howl.z]"},
        {"a", 4, "", logic_unit_c::kSpiritSetExperience, "0/100 lev 6 [bite.x/bite.y/rage.w/m.n/howl.z]"},  // past N
        {"b", 1, "", logic_unit_c::kSpiritDefaults, "0/100 lev 1 []"},  // no definition: nothing written
        {"pet", 1, "", logic_unit_c::kSpiritReset | logic_unit_c::kSpiritDefaults, "0/100 lev 1 [tail.q/claw.p]"},
    };
    for (const auto& c : cases) {
        hero->serv_upgrade_spirit(c.name, c.level, c.upgrades, c.flags);
        EXPECT_EQ(state(c.name), c.expected) << c.name << " flags " << c.flags;
    }
    // "pet" touched only "pet".
    EXPECT_EQ(state("a"), "0/100 lev 6 [bite.x/bite.y/rage.w/m.n/howl.z]");

    // One entry granted without a level test; an unknown entry writes back unchanged.
    hero->serv_upgrade_spirit("", 1, "", logic_unit_c::kSpiritReset);
    // "howl" needs level 2 and the spirit is at level 1, so only a grant that skips the level test
    // can add it.
    hero->serv_hack_spirit("a", "howl");
    EXPECT_EQ(state("a"), "0/100 lev 1 [howl.z]");
    hero->serv_hack_spirit("a", "none");
    EXPECT_EQ(state("a"), "0/100 lev 1 [howl.z]");
    hero->serv_hack_spirit("pet", "skip");  // not named by "attacks"
    EXPECT_EQ(state("pet"), "0/100 lev 1 [tail.q/claw.p]");  // nor reset with the configured spirits

    // An empty name without the reset, on spirits that exist: not configured.
    hero->serv_upgrade_spirit("", 1, "", 0);
    hero->serv_hack_spirit("ghost", "bite");
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE", u"spirit '' not configured (not found)"));
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE", u"spirit 'ghost' not configured (not found)"));
}

TEST_F(SpiritsTest, QueriesOrderAndCopies) {
    EXPECT_FALSE(hero->has_spirits_without_pet());
    // Starts with a leftover name to show that the result replaces the vector's contents, even
    // when the unit has no spirits.
    std::vector<std::string> names{"stale"};
    hero->get_spirit_upgrades(names, false);
    EXPECT_TRUE(names.empty());

    hero->serv_upgrade_spirit("", 1, "", logic_unit_c::kSpiritReset);
    EXPECT_TRUE(hero->has_spirits_without_pet());
    hero->serv_upgrade_spirit("a", 1, "u.v", 0);
    hero->serv_upgrade_spirit("c", 1, "w.x", 0);
    EXPECT_TRUE(hero->spirit_has_upgrades("a"));
    EXPECT_FALSE(hero->spirit_has_upgrades("b"));

    // Names missing from the order list come first, in folder order, and the listed ones follow in
    // list order. With {"b", "a"}, "c" is unlisted, so the result is c, b, a. Asking for upgraded
    // spirits only drops "b", which holds no upgrades.
    struct {
        std::vector<std::string> order;
        bool only_upgraded;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, false, {"b", "a", "c"}},
        {{"b", "a"}, false, {"c", "b", "a"}},  // a name "sporder" lacks comes first
        {{"c", "b", "a"}, false, {"c", "b", "a"}},
        {{"c", "a"}, true, {"c", "a"}},
        {{"x"}, false, {"b", "a", "c"}},  // none listed: folder order kept
    };
    for (const auto& c : cases) {
        ui->order = c.order;
        hero->get_spirit_upgrades(names, c.only_upgraded);
        EXPECT_EQ(names, c.expected);
    }

    servlib::storage_folder_c copy;
    copy.add(new servlib::storage_int_c("junk", 1));
    hero->copy_spirits(copy);
    // Exactly the three spirits: the junk item put in beforehand is gone, so copying clears the
    // target first.
    EXPECT_EQ(copy.count(), 3u);
    hero->add_spirit_experience("a", 300);
    hero->replace_spirits(copy);
    // The 300 points gained after the copy are undone by putting it back, so the copy did not
    // follow the live spirits.
    EXPECT_EQ(state("a"), "0/100 lev 1 [u.v]");
    hero->replace_spirits(servlib::storage_folder_c());  // empty: nothing
    EXPECT_EQ(state("a"), "0/100 lev 1 [u.v]");

    hero->serv_upgrade_spirit("pet", 1, "", logic_unit_c::kSpiritReset);
    // The three configured spirits are still there; the presence of "pet" alone turns the answer
    // to false.
    EXPECT_FALSE(hero->has_spirits_without_pet());
}

TEST_F(SpiritsTest, ThePetIsAwakenedByItsUpgrades) {
    EXPECT_FALSE(hero->has_awakened_pet());  // no spirits at all
    hero->serv_upgrade_spirit("", 1, "", logic_unit_c::kSpiritReset);
    struct {
        const char* spirit;
        const char* upgrades;  // null: no "upgs" item
        bool awakened;
    } cases[] = {
        {"pet", "tail.q", true},
        {"pet", "", false},
        {"pet", nullptr, false},
        {"a", "u.v", false},  // another spirit's upgrades
    };
    for (const auto& c : cases) {
        servlib::storage_folder_c spirits;
        auto* spirit = new servlib::storage_folder_c(c.spirit);
        spirit->add(new servlib::storage_int_c("lev", 1));
        if (c.upgrades != nullptr) spirit->add(new servlib::storage_str_c("upgs", c.upgrades));
        spirits.add(spirit);
        // Replaces the whole set, so no row sees the spirit of the row before.
        hero->replace_spirits(spirits);
        EXPECT_EQ(hero->has_awakened_pet(), c.awakened) << c.spirit << " " << (c.upgrades ? c.upgrades : "-");
    }
}

TEST_F(SpiritsTest, MergedUpgradesKeepTheFieldsAlreadyThere) {
    // The upgrades a spirit holds stay as written (empty and repeated fields
    // too); each given one that is not empty and not among them goes at the end.
    hero->serv_upgrade_spirit("", 1, "", logic_unit_c::kSpiritReset);
    // Held "a//a/" has the fields a, empty, a, empty. From "b/a//b/" the first b is new, a is
    // held, the empty fields are skipped and the second b is by then present, giving "a//a//b". A
    // held "/" is two empty fields, so the new one follows a further separator: "//u.v".
    struct {
        const char* held;  // null: no "upgs" item
        const char* given;
        const char* expected;
    } cases[] = {
        {nullptr, "u.v/w.x", "u.v/w.x"},
        {"", "u.v//u.v/", "u.v"},
        {"/", "u.v", "//u.v"},
        {"a//a/", "b/a//b/", "a//a//b"},
        {"u.v", "u.v/u", "u.v/u"},
        {"u.v/w", "w.x/u.v/w", "u.v/w/w.x"},
        {"x", "", "x"},
    };
    for (const auto& c : cases) {
        servlib::storage_folder_c spirits;
        auto* spirit = new servlib::storage_folder_c("a");
        if (c.held != nullptr) spirit->add(new servlib::storage_str_c("upgs", c.held));
        spirits.add(spirit);
        hero->replace_spirits(spirits);
        hero->serv_upgrade_spirit("a", 1, c.given, 0);
        EXPECT_EQ(hero->spirit_upgrade_text("a").c_str(), std::string(c.expected))
            << (c.held != nullptr ? c.held : "-") << " + " << c.given;
    }

    // A granted item that holds a '/' is never one of the held fields, even
    // where the held text spells it across two; it still goes in only once.
    define("a", "spirit", {{"bite", 0, "x/y,x/y,z,x"}});
    servlib::storage_folder_c spirits;
    auto* spirit = new servlib::storage_folder_c("a");
    spirit->add(new servlib::storage_str_c("upgs", "bite.x/y"));
    spirits.add(spirit);
    hero->replace_spirits(spirits);
    // The held fields are "bite.x" and "y". From the given text only "bite" is new. Of the
    // defaults, "bite.x/y" matches no single field and is added once, "bite.z" is added, and
    // "bite.x" is already held.
    hero->serv_upgrade_spirit("a", 1, "y/bite", logic_unit_c::kSpiritDefaults);
    EXPECT_EQ(hero->spirit_upgrade_text("a").c_str(), std::string("bite.x/y/bite/bite.x/y/bite.z"));
}

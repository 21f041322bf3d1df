// The embryo world's index: box records added in any order are found by
// name in byte order, take the smallest embryo id no record uses, keep
// their box read from its stored form, and answer the hand-out requests a box
// takes; the logic server makes this world once it is installed.
#include "game/army/embryo_world.h"

#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

servlib::storage_folder_c box_form(std::uint32_t uid, const char* extra) {
    servlib::storage_folder_c box("reward");
    box.add(new servlib::storage_int_c("qcpi", 2));
    if (uid != 0) box.add(new servlib::storage_uint_c("uid", uid));
    box.add(new servlib::storage_str_c("upds", servlib::str_c(extra)));
    return box;
}

TEST(EmbryoWorldTest, RecordsAreFoundByNameInByteOrderUnderFreeEmbryoIds) {
    army_embryo_world_c world;
    EXPECT_EQ(world.free_embryo_id(), 1u);
    struct Case {
        const char* name;
        std::uint32_t difficulty;
    };
    const Case added[] = {{"_12_1", 1030}, {"_12_0", 1030}, {"_a7_0", 0}, {"_3_0", 1024}, {"_\xE9_0", 1}};
    for (const Case& c : added) {
        embryo_world_record_s* record =
            world.add_box_record(c.name, c.difficulty, embryo_world_if_c::kRecordReward, box_form(99, c.name));
        ASSERT_NE(record, nullptr) << c.name;
        EXPECT_EQ(record->difficulty, c.difficulty);
        EXPECT_EQ(record->flags, embryo_world_if_c::kRecordReward | army_embryo_record_s::kIndexRecord)
            << "indexed: the not-indexed bit is gone";
    }
    std::vector<std::string> order;
    for (std::size_t i = 0; i < world.count(); ++i) order.emplace_back(world.at(i).name.c_str());
    EXPECT_EQ(order, (std::vector<std::string>{"_12_0", "_12_1", "_3_0", "_a7_0", "_\xE9_0"}))
        << "bytes compare unsigned: 0xE9 last";
    for (const Case& c : added) {
        embryo_world_record_s* found = world.find(c.name);
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_STREQ(found->name.c_str(), c.name);
    }
    for (const char* absent : {"", "_12", "_12_2", "_a7_00", "z"}) EXPECT_EQ(world.find(absent), nullptr) << absent;
    EXPECT_EQ(world.find(nullptr), nullptr);

    // Ids 1 to 5 in the order added, whatever the stored "uid" said.
    std::vector<std::uint32_t> ids;
    for (const Case& c : added)
        ids.push_back(static_cast<const army_embryo_record_s*>(world.find(c.name))->embryo->uid);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(world.free_embryo_id(), 6u);
    // A gap is taken first.
    static_cast<army_embryo_record_s*>(world.find("_3_0"))->embryo->uid = 40;
    EXPECT_EQ(world.free_embryo_id(), 4u);
    world.clear();
    EXPECT_EQ(world.count(), 0u);
    EXPECT_EQ(world.free_embryo_id(), 1u);
}

TEST(EmbryoWorldTest, ABoxReadsItsStoredFormAndTakesOnlyHandOutRequests) {
    army_embryo_world_c world;
    servlib::storage_folder_c form = box_form(0, "gold|100");
    form.add(new servlib::storage_uint_c("chance", 40));
    form.add(new servlib::storage_uint_c("wuid", 8));
    embryo_world_record_s* record = world.add_box_record("_5_0", 1025, embryo_world_if_c::kRecordReward, form);
    const auto& box = static_cast<const embryo_box_c&>(*static_cast<army_embryo_record_s*>(record)->embryo);
    EXPECT_EQ(box.chance, 100u) << "reward boxes always appear";
    EXPECT_EQ(box.wuid, 8u);
    servlib::storage_folder_c written("e");
    box.write_storage(written);
    EXPECT_EQ(written.find_item("qcpi"), nullptr) << "the quest keeps its reward point";
    EXPECT_STREQ(written.get_str("upds").c_str(), "gold|100");
    EXPECT_EQ(written.get_uint("uid", 0), box.uid);
    EXPECT_EQ(written.get_uint("chance", 0), 100u);

    EXPECT_TRUE(world.can_hand_out(*record, 1));
    EXPECT_TRUE(world.can_hand_out(*record, embryo_world_if_c::kFlushReward));
    EXPECT_FALSE(world.can_hand_out(*record, 2));
    embryo_world_record_s foreign;  // a record of no army world has no embryo
    EXPECT_FALSE(world.can_hand_out(foreign, 1));
    EXPECT_FALSE(world.flush(*record, nullptr, embryo_world_if_c::kFlushReward)) << "a box without variants holds nothing";
    EXPECT_EQ(world.reward_text(*record, "gen").length(), 0u);
}

TEST(EmbryoWorldTest, InstalledTheLogicServerMakesIt) {
    army_install_embryo_world();
    embryo_world_if_c* world = ModuleLogicServer_c::instance()->embryo_world();
    EXPECT_NE(dynamic_cast<army_embryo_world_c*>(world), nullptr);
    ModuleLogicServer_c::destroy();
    ModuleLogicServer_c::set_embryo_world_factory(nullptr);
}

// A record whose object stands on its location hands over what that
// object's unit holds: its ".army" and ".ehero" (a missing ".ehero" is
// removed from the taker). The object's unit is found in the taker's
// registry by location and map-object uid; without a taker the hero takes.
class EmbryoFlushTest : public ::testing::Test {
protected:
    struct hero_session_s final : session_port_c {
        logic_unit_c* get_hero_lu() override { return hero; }
        logic_unit_c* hero = nullptr;
    };
    void SetUp() override {
        core = ModuleCore_c::Instance();
        auto made = std::make_unique<hero_session_s>();
        session = made.get();
        core->session = std::move(made);
    }
    void TearDown() override { ModuleCore_c::Destroy(); }
    logic_unit_c* add(const char* name, const char* location, std::uint32_t uid) {
        auto unit = std::make_unique<logic_unit_c>(&registry, servlib::storage_name_t(name));
        unit->set_location(location);
        if (uid != 0) {
            unit->set_flags(unit->flags() | logic_unit_c::kClientUid);
            unit->set_stored_uid(uid);
        }
        return registry.insert_unit(std::move(unit));
    }
    static void set_text(logic_unit_c* unit, const char* name, const char* text) {
        if (unit->vars().find(name) == nullptr)
            unit->vars().put(std::make_unique<logic_var_c>(servlib::storage_name_t(name), 0u),
                             servlib::storage_name_t(name));
        unit->vars().find(name)->set_str(unit, servlib::storage_name_t(text));
    }
    static std::string text(const logic_unit_c* unit, const char* name) {
        const logic_var_c* v = unit->vars().find(name);
        if (v == nullptr) return "(none)";
        return v->value() != nullptr ? std::string(v->value()->get_str().c_str()) : "";
    }

    ModuleCore_c* core = nullptr;
    hero_session_s* session = nullptr;
    lu_storage_c registry;
    army_embryo_world_c world;
};

TEST_F(EmbryoFlushTest, ALiveObjectHandsOverItsArmyAndEnemyHero) {
    logic_unit_c* elsewhere = add("cove_chest", "cove", 31);  // same uid, other location
    set_text(elsewhere, ".army", "wrong");
    logic_unit_c* chest = add("chest", "bay", 31);
    set_text(chest, ".army", "archer/5");
    set_text(chest, ".ehero", "12");
    logic_unit_c* plain = add("plain", "bay", 32);  // no variables at all
    logic_unit_c* taker = add("taker", "bay", 0);

    embryo_world_record_s* record = world.add_box_record("bay.chest", 0, 0, box_form(0, "x"));
    const struct {
        const char* name;
        std::uint32_t gauid;
        std::uint32_t flags;
        bool handed;
        const char* army;
        const char* ehero;
    } cases[] = {
        {"bay.chest", 31, 0x20001, true, "archer/5", "12"},
        {"bay.chest", 31, 0x10001, true, "archer/5", "12"},  // the keep bit is no request
        {"bay.chest", 32, 0x20001, true, "mine", "(none)"},   // no ".army" kept; ".ehero" removed
        {"bay.chest", 33, 0x20001, false, "mine", "old"},    // no such object: contents, none yet
        {"bay.chest", 0, 0x20001, false, "mine", "old"},     // nothing placed
        {"bay.chest", 31, 0x40002, false, "mine", "old"},    // a box takes no army request
        {".chest", 31, 0x20001, false, "mine", "old"},       // no location before the dot
        {"baychest", 31, 0x20001, false, "mine", "old"},
    };
    for (const auto& c : cases) {
        set_text(taker, ".army", "mine");
        set_text(taker, ".ehero", "old");
        record->name = c.name;
        record->gauid = c.gauid;
        EXPECT_EQ(world.flush(*record, taker, c.flags), c.handed) << c.name << " " << c.gauid;
        EXPECT_EQ(text(taker, ".army"), c.army) << c.name << " " << c.gauid;
        EXPECT_EQ(text(taker, ".ehero"), c.ehero) << c.name << " " << c.gauid;
    }
    EXPECT_EQ(text(chest, ".army"), "archer/5") << "the object keeps its own";
    EXPECT_EQ(text(plain, ".army"), "(none)");

    // No taker given: the live object's copy is for a given taker only; the
    // hero's unit takes the record's contents, and a box that rolls nothing
    // hands nothing over.
    logic_unit_c* hero = add("hero", "bay", 0);
    record->name = "bay.chest";
    record->gauid = 31;
    EXPECT_FALSE(world.flush(*record, nullptr, 0x20001));
    session->hero = hero;
    EXPECT_FALSE(world.flush(*record, nullptr, 0x20001));
    EXPECT_EQ(text(hero, ".army"), "(none)");
    EXPECT_TRUE(world.flush(*record, hero, 0x20001)) << "given: the object's copy";
    EXPECT_EQ(text(hero, ".army"), "archer/5");
    EXPECT_EQ(text(hero, ".ehero"), "12");
}

}  // namespace

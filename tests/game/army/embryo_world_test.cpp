// The embryo world's index: box records added in any order are found by
// name in byte order, take the smallest embryo id no record uses, keep
// their box's stored form whole, and answer the hand-out requests a box
// takes; the logic server makes this world once it is installed.
#include "game/army/embryo_world.h"

#include "game/logic/logic_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

servlib::storage_folder_c box_form(std::uint32_t uid, const char* extra) {
    servlib::storage_folder_c box("reward");
    box.add(new servlib::storage_int_c("qcpi", 2));
    if (uid != 0) box.add(new servlib::storage_uint_c("uid", uid));
    box.add(new servlib::storage_str_c("items", servlib::str_c(extra)));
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

TEST(EmbryoWorldTest, ABoxKeepsItsStoredFormAndTakesOnlyHandOutRequests) {
    army_embryo_world_c world;
    servlib::storage_folder_c form = box_form(0, "gold|100");
    form.add(new servlib::storage_uint_c("chance", 40));
    form.add(new servlib::storage_uint_c("wuid", 8));
    embryo_world_record_s* record = world.add_box_record("_5_0", 1025, embryo_world_if_c::kRecordReward, form);
    const embryo_box_c& box = *static_cast<army_embryo_record_s*>(record)->embryo;
    EXPECT_EQ(box.chance, 100u) << "reward boxes always appear";
    EXPECT_EQ(box.wuid, 8u);
    servlib::storage_folder_c written("e");
    box.write_storage(written);
    EXPECT_EQ(written.get_int("qcpi", 0), 2);
    EXPECT_STREQ(written.get_str("items").c_str(), "gold|100");
    EXPECT_EQ(written.get_uint("uid", 0), box.uid);
    EXPECT_EQ(written.get_uint("chance", 0), 100u);

    EXPECT_TRUE(world.can_hand_out(*record, 1));
    EXPECT_TRUE(world.can_hand_out(*record, embryo_world_if_c::kFlushReward));
    EXPECT_FALSE(world.can_hand_out(*record, 2));
    embryo_world_record_s foreign;  // a record of no army world has no embryo
    EXPECT_FALSE(world.can_hand_out(foreign, 1));
    EXPECT_FALSE(world.flush(*record, nullptr, embryo_world_if_c::kFlushReward)) << "nothing generated to hand out";
    EXPECT_EQ(world.reward_text(*record, "gen").length(), 0u);
}

TEST(EmbryoWorldTest, InstalledTheLogicServerMakesIt) {
    army_install_embryo_world();
    embryo_world_if_c* world = ModuleLogicServer_c::instance()->embryo_world();
    EXPECT_NE(dynamic_cast<army_embryo_world_c*>(world), nullptr);
    ModuleLogicServer_c::destroy();
    ModuleLogicServer_c::set_embryo_world_factory(nullptr);
}

}  // namespace

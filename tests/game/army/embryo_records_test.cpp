/*
 * Takes embryo records through saving and loading, alone, in a location's list and in the world
 * index, and checks that what comes back is complete and saves to the same bytes. records_sample
 * fills nearly every part of a record, and records_round_trip saves it, loads the bytes and saves
 * again. What a load keeps depends on two switches: the index bit given to the constructor, and
 * the full argument of load. The keys tied to the game UI also depend on a process-wide flag,
 * which the fixture turns on and one test toggles. Loading an embryo goes through the registered
 * factories, so they must be in place first.
 */
#include "tests/game/army/embryo_fixture.h"

#include "game/army/embryo_records.h"
#include "game/army/embryo_world.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/logic_server.h"

#include <cstring>

using embryotest::Binary;
using embryotest::EmbryoFixture;
using embryotest::FromBinary;
using embryotest::Keys;
using servlib::storage_folder_c;

namespace {

// Adds a game UI to the base fixture, because records write and read their difficulty, shop,
// contents and object uid only while one exists. The base is set up first and torn down last.
class EmbryoRecords : public EmbryoFixture {
protected:
    void SetUp() override {
        EmbryoFixture::SetUp();
        ModuleCore_c::Instance()->ui = std::make_unique<game_ui_port_c>();
        SetGameUiExists(true);
    }
    void TearDown() override {
        SetGameUiExists(false);
        ModuleLogicServer_c::destroy();
        ModuleCore_c::Destroy();
        EmbryoFixture::TearDown();
    }
};

// Values differ from their defaults so that a field lost in a save shows up. The index argument
// chooses between a world-list record and a location's own, and difficulty is fixed at 3 by the
// constructor.
std::unique_ptr<army_embryo_record_s> records_sample(const char* name, bool index, int instances) {
    auto record = std::make_unique<army_embryo_record_s>(3, index);
    record->name = name;
    record->aa = "extra";
    record->rndid = 0xDEADBEEF;
    // Combined rather than assigned, since the constructor has already set the index bit.
    record->flags |= army_embryo_record_s::kTakesPart | embryo_world_record_s::kAggressive;
    record->gauid = 77;
    record->aov.add(new servlib::storage_str_c("mapicon", "2"));
    auto embryo = std::make_unique<embryotest::kind_c>(12, 40);
    embryo->items = "sword";
    record->embryo = std::move(embryo);
    // Every point is derived from k, so a mix-up of points is visible. Point 1 has x 2, angle 0.5,
    // uid 101 and a variable holding 6.
    for (int k = 0; k < instances; ++k) {
        auto point = std::make_unique<embryo_instance_s>();
        const float position[4] = {1.0f + k, 2.0f, 3.0f, 1.0f};
        std::memcpy(point->position, position, sizeof position);
        point->angle = 0.5f * k;
        point->scale = 1.5f;
        point->uid = 100 + k;
        auto var = std::make_unique<logic_var_c>(servlib::storage_name_t("v"), logic_var_c::kUnitData);
        var->set_int(nullptr, 5 + k);
        point->variables.add(std::move(var));
        record->instances.push_back(std::move(point));
    }
    auto pregen = std::make_unique<embpg_units_s>();
    pregen->units = {"peasant", "4"};
    record->pregen = std::move(pregen);
    auto assortment = std::make_unique<embryo_assortment_s>();
    assortment->name = "shop";
    assortment->index = 1;
    assortment->units = {"peasant", "2"};
    record->shop.assortments.push_back(std::move(assortment));
    record->shop.selector = 1;
    return record;
}

// Compares bytes instead of fields, so a change of key order or type also fails. Meant for full
// loads: a partial one drops generated contents, and the second save of such a record could not
// match.
std::vector<std::uint8_t> records_round_trip(const army_embryo_record_s& record, bool full,
                                             std::unique_ptr<army_embryo_record_s>* out = nullptr) {
    storage_folder_c first;
    record.save(first);
    const std::vector<std::uint8_t> saved = Binary(first);
    // The index bit comes from the constructor and is not taken from the file, so the new record
    // has to be built with the same one. Difficulty starts at 0 to show that the 3 is really read.
    auto again = std::make_unique<army_embryo_record_s>(0, (record.flags & army_embryo_record_s::kIndexRecord) != 0);
    EXPECT_TRUE(again->load(*FromBinary(saved), full));
    storage_folder_c second;
    again->save(second);
    EXPECT_EQ(Binary(second), saved);
    if (out != nullptr) *out = std::move(again);
    return saved;
}

}  // namespace

TEST_F(EmbryoRecords, ARecordRoundTripsByteIdenticallyInItsOrder) {
    auto record = records_sample("loc.chest", true, 2);
    std::unique_ptr<army_embryo_record_s> again;
    const std::vector<std::uint8_t> saved = records_round_trip(*record, true, &again);
    // The order of keys is part of the saved form. The last four are the ones that need a game UI,
    // and "tr" is absent because the sample has no traps.
    EXPECT_EQ(Keys(*FromBinary(saved)), "rndid n aa f cnt ii0 ii1 aov e dif asso pregen gauid");
    EXPECT_EQ(again->rndid, 0xDEADBEEFu);
    EXPECT_STREQ(again->name.c_str(), "loc.chest");
    EXPECT_STREQ(again->aa.c_str(), "extra");
    EXPECT_EQ(again->difficulty, 3u);
    EXPECT_EQ(again->gauid, 77u);
    ASSERT_EQ(again->instances.size(), 2u);
    EXPECT_EQ(again->instances[1]->uid, 101u);
    EXPECT_EQ(again->instances[1]->position[0], 2.0f);
    EXPECT_EQ(again->instances[1]->angle, 0.5f);
    ASSERT_EQ(again->instances[1]->variables.count(), 1u);
    EXPECT_EQ(again->instances[1]->variables.at(0)->get_int(0), 6);
    EXPECT_EQ(again->embryo->uid, 12u);
    EXPECT_EQ(again->embryo->wuid, 40u);
    EXPECT_EQ(static_cast<embryotest::kind_c&>(*again->embryo).items, "sword");
    // The contents must come back as their own subtype, not just as some non-null object.
    ASSERT_NE(dynamic_cast<embpg_units_s*>(again->pregen.get()), nullptr);

    // "p": four little-endian floats, byte for byte.
    const std::unique_ptr<storage_folder_c> read = FromBinary(saved);
    // The first folder is the sample's k = 0 point, whose position is 1, 2, 3, 1.
    const storage_folder_c* point = read->find_folder("ii0");
    ASSERT_NE(point, nullptr);
    const auto* p = static_cast<const servlib::storage_file_c*>(point->find_item("p"));
    ASSERT_EQ(p->size(), 16u);
    const std::uint8_t expected[16] = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40,
                                       0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x80, 0x3f};
    std::uint32_t p_size = 0;
    EXPECT_EQ(std::memcmp(p->get_data(p_size), expected, 16), 0);
    EXPECT_EQ(Keys(*point), "p a s u vp");
}

TEST_F(EmbryoRecords, NoInstancesReadsBackAsOneAtZero) {
    auto record = records_sample("loc.empty", true, 0);
    storage_folder_c saved;
    record->save(saved);
    // An empty list writes no count at all, which is what lets a load tell it from an explicit
    // count of 0.
    EXPECT_EQ(saved.find_item("cnt"), nullptr);
    EXPECT_EQ(saved.find_item("ii0"), nullptr);
    army_embryo_record_s again(0, true);
    ASSERT_TRUE(again.load(saved, true));
    // With the count missing, the load makes up one default point. The record therefore changes on
    // its first reading and keeps its form after that.
    ASSERT_EQ(again.instances.size(), 1u);
    EXPECT_EQ(again.instances[0]->uid, 0u);
    for (float v : again.instances[0]->position) EXPECT_EQ(v, 0.0f);
    // The older form is stable from the second write on.
    records_round_trip(again, true);

    // A "cnt" of 0 gives none; a "cnt" above the folders present reads
    // those present.
    storage_folder_c zero;
    record->save(zero);
    // The same saved record with only the count added, so the key's presence alone decides between
    // one point and none.
    zero.add(new servlib::storage_uint_c("cnt", 0));
    ASSERT_TRUE(again.load(zero, true));
    EXPECT_TRUE(again.instances.empty());
    auto two = records_sample("loc.two", true, 2);
    storage_folder_c many;
    two->save(many);
    many.remove("cnt");
    // The largest 32-bit count. The load must end at the first folder it cannot find, giving 2
    // points, rather than believe the number.
    many.add(new servlib::storage_uint_c("cnt", 0xFFFFFFFFu));
    // The record was empty from the load before and now has exactly 2 points, so loading replaces
    // the list.
    ASSERT_TRUE(again.load(many, true));
    EXPECT_EQ(again.instances.size(), 2u);
}

TEST_F(EmbryoRecords, TrapsFlagsAndTheGameUiKeys) {
    // A location record keeps its traps; the same folder read as a world-list
    // record leaves them out.
    auto record = records_sample("chest", false, 1);
    record->traps = std::make_unique<trap_c::list_t>();
    record->traps->push_back(std::make_unique<trap_c>(nullptr));
    record->flags |= 0x400;  // not the list's: the index bit stays as constructed
    storage_folder_c saved;
    record->save(saved);
    ASSERT_NE(saved.find_folder("tr"), nullptr);
    army_embryo_record_s location(0, false);
    // Read as a location does it: index bit off and a partial load.
    ASSERT_TRUE(location.load(saved, false));
    ASSERT_NE(location.traps, nullptr);
    EXPECT_EQ(location.traps->size(), 1u);
    // The file has 0x400 set, yet the record was built without it and stays that way. The other
    // flags do come from the file, as the next check shows.
    EXPECT_EQ(location.flags & 0x400, 0u);
    EXPECT_EQ(location.flags & embryo_world_record_s::kAggressive, embryo_world_record_s::kAggressive);
    EXPECT_EQ(location.pregen, nullptr) << "full clear: no pregeneration";
    EXPECT_EQ(location.gauid, 0u);
    army_embryo_record_s index(0, true);
    // The very same folder, now built as an index record and loaded in full, so differences come
    // from the mode and not from the data.
    ASSERT_TRUE(index.load(saved, true));
    EXPECT_EQ(index.traps, nullptr);
    EXPECT_EQ(index.flags & 0x400, 0x400u);

    // Without a game UI the four keys are neither written nor read.
    SetGameUiExists(false);
    // Saved while the flag is off, so the four keys are left out. The flag goes back on before the
    // load, which then has to handle their absence.
    storage_folder_c headless;
    records_sample("loc.x", true, 1)->save(headless);
    for (const char* key : {"dif", "asso", "pregen", "gauid"}) EXPECT_EQ(headless.find_item(key), nullptr) << key;
    SetGameUiExists(true);
    // Starts with difficulty 9, uid 5 and selector 4, so the checks prove that absent keys reset
    // the fields to 0, 0 and -1 instead of leaving old values.
    army_embryo_record_s read(9, true);
    read.gauid = 5;
    read.shop.selector = 4;
    ASSERT_TRUE(read.load(headless, true));
    EXPECT_EQ(read.difficulty, 0u);
    EXPECT_EQ(read.pregen, nullptr);
    EXPECT_EQ(read.gauid, 0u);
    EXPECT_EQ(read.shop.selector, -1);
    EXPECT_TRUE(read.shop.assortments.empty());

    // No embryo: the load fails.
    storage_folder_c no_embryo;
    records_sample("loc.y", true, 1)->save(no_embryo);
    // Copied before "e" is removed from the first folder. The copy keeps its own "e", which the
    // second case goes on to damage.
    storage_folder_c unknown = no_embryo;
    no_embryo.remove("e");
    EXPECT_FALSE(army_embryo_record_s(0, true).load(no_embryo, true));
    // The embryo folder is still there but its kind can no longer be told, which fails the load
    // just like a missing folder.
    unknown.find_folder("e")->remove("class");
    EXPECT_FALSE(army_embryo_record_s(0, true).load(unknown, true));
}

TEST_F(EmbryoRecords, ListsReadByPositionAndTheOlderForm) {
    embryo_location_record_s list;
    // Added as b, a, c on purpose: unlike the world index, a list keeps the order of its records
    // and does not sort them.
    list.records.push_back(records_sample("b", true, 1));
    list.records.push_back(records_sample("a", true, 2));
    list.records.push_back(records_sample("c", true, 0));
    list.records.back()->instances.clear();
    list.general.add(new servlib::storage_int_c("count", 3));
    std::unique_ptr<storage_folder_c> saved = list.save();
    EXPECT_STREQ(saved->name().c_str(), "embs");
    EXPECT_EQ(Keys(*saved), "els gd");
    // A record without an embryo is dropped; renamed "els" entries change nothing.
    storage_folder_c* els = saved->find_folder("els");
    auto* broken = new storage_folder_c("");
    // Holds a name and nothing else, so it can only be dropped for lack of an embryo.
    broken->add(new servlib::storage_str_c("n", "broken"));
    els->add(broken);
    // Entries are read by position, so even a changed folder name must not lose or move a record.
    els->get(0)->set_name("zzz");
    embryo_location_record_s again;
    again.load(*saved, true);
    // Four entries go in and three come out, with the dropped one leaving no gap.
    ASSERT_EQ(again.records.size(), 3u);
    EXPECT_STREQ(again.records[0]->name.c_str(), "b");
    EXPECT_STREQ(again.records[2]->name.c_str(), "c");
    EXPECT_EQ(again.general.get_int("count", 0), 3);
    // The highest point uid over all records: "a" has two points, 100 and 101.
    EXPECT_EQ(embryo_records_max_uid(again), 101u);
    std::unique_ptr<storage_folder_c> resaved = again.save();
    std::unique_ptr<storage_folder_c> third;
    {
        embryo_location_record_s once_more;
        once_more.load(*resaved, true);
        third = once_more.save();
    }
    // Compared with the second save, not the first, because the first still has the broken entry,
    // and "c" gains its default point when loaded.
    EXPECT_EQ(Binary(*third), Binary(*resaved));

    // The older form: the records straight in the folder, no general data.
    storage_folder_c older;
    // Cloned because each folder owns its children, and els still holds the originals.
    for (std::uint32_t i = 0; i < 2; ++i) older.add(els->get(i)->clone());
    embryo_location_record_s old_list;
    old_list.general.add(new servlib::storage_int_c("stale", 1));
    old_list.load(older, false);
    EXPECT_EQ(old_list.records.size(), 2u);
    // An empty list has no uid to offer and gives 0.
    EXPECT_EQ(embryo_records_max_uid(embryo_location_record_s{}), 0u);
}

TEST_F(EmbryoRecords, TheWorldIndexSavesAndLoadsInNameOrder) {
    army_embryo_world_c world;
    storage_folder_c box;
    box.add(new servlib::storage_str_c("items", "gold"));
    // Registers the kinds, the box among them, that the records of this index are made and loaded
    // with.
    army_install_embryos();
    // Added in reverse, so that finding q_1 first after the load proves the ordering. The second
    // argument is read back as the difficulty: 1026 belongs to q_2.
    world.add_box_record("q_2", 1026, embryo_world_if_c::kRecordReward, box);
    world.add_box_record("q_1", 1025, embryo_world_if_c::kRecordReward, box);
    world.general().add(new servlib::storage_uint_c("box_count", 2));
    std::unique_ptr<storage_folder_c> saved = world.save_index();
    army_embryo_world_c loaded;
    loaded.load_index(*saved);
    ASSERT_EQ(loaded.record_count(), 2u);
    EXPECT_STREQ(loaded.record_at(0)->name.c_str(), "q_1");
    EXPECT_EQ(loaded.record_at(1)->difficulty, 1026u);
    EXPECT_NE(loaded.find("q_2"), nullptr);
    EXPECT_EQ(loaded.general().get_uint("box_count", 0), 2u);
    // Reward boxes have no spawn point: they read back with one, and are
    // stable from the second write on.
    ASSERT_EQ(static_cast<army_embryo_record_s*>(loaded.record_at(0))->instances.size(), 1u);
    const std::unique_ptr<storage_folder_c> second = loaded.save_index();
    army_embryo_world_c third;
    third.load_index(*second);
    EXPECT_EQ(Binary(*third.save_index()), Binary(*second));
    atom_register_embryo_factory(embryo_c::kBox, nullptr);
}

TEST_F(EmbryoRecords, ALocationReadsItsListWithTrapsAndNoGameKeys) {
    army_install_embryos();
    embryo_location_record_s list;
    list.records.push_back(records_sample("a", false, 2));
    // Set before the save so that the check below can show that reading a location clears it.
    list.records.back()->flags |= army_embryo_record_s::kLocationRead;
    list.records.back()->traps = std::make_unique<trap_c::list_t>();
    list.records.back()->traps->push_back(std::make_unique<trap_c>(nullptr));
    std::unique_ptr<storage_folder_c> embs = list.save();
    std::unique_ptr<location_embryo_list_c> made = make_location_embryo_list();
    // The factory hands out the base type. The cast proves that the army's own list was installed
    // and gives access to its records.
    auto* location = dynamic_cast<army_location_embryos_c*>(made.get());
    ASSERT_NE(location, nullptr);
    location->load(*embs);
    ASSERT_EQ(location->list.records.size(), 1u);
    const army_embryo_record_s& read = *location->list.records[0];
    EXPECT_EQ(read.flags & army_embryo_record_s::kLocationRead, 0u);
    EXPECT_EQ(read.flags & army_embryo_record_s::kIndexRecord, 0u);
    ASSERT_NE(read.traps, nullptr);
    EXPECT_EQ(read.traps->size(), 1u);
    // The sample was saved with generated contents, but a location's load leaves them out while it
    // keeps the traps.
    EXPECT_EQ(read.pregen, nullptr);
    EXPECT_EQ(location->max_uid(), 101u);
    set_location_embryo_list_factory(nullptr);
    // With no factory installed the maker returns null instead of a default list, so callers have
    // to check.
    EXPECT_EQ(make_location_embryo_list(), nullptr);
    atom_register_embryo_factory(embryo_c::kBox, nullptr);
}

// Spawning an army record on a location: what happens before any atom is
// made (no atom class, no atom name, a spawn point the contents do not
// name, a record of the wrong class), the regeneration switch, and the
// location list's traps by name.
#include "tests/game/army/army_fixture.h"

#include "game/army/embryo_world.h"
#include "game/atoms/atom_registry.h"
#include "game/location/game_location.h"

using armytest::ArmyFixture;
using armytest::Troop;
using armytest::warnings;

namespace {

class spawn_location_c final : public game_location_c {
public:
    spawn_location_c() : game_location_c(nullptr, false) { name = "isle"; }
    ~spawn_location_c() override { flags |= LOCATION_DESTROYING; }
    location_data_c* bind_location_data() override { return nullptr; }
    bool load_root(const servlib::storage_folder_c&, std::uint32_t) override { return true; }
};

class ArmySpawn : public ArmyFixture {
protected:
    void SetUp() override {
        ArmyFixture::SetUp();
        previous_ = atom_kind_embryo_factory(embryo_c::kArmy);
        army_register_army_embryo();
        port.add("wolf", 10);
    }
    void TearDown() override {
        core->flags &= ~CORE_EMBRYO_REGENERATE;
        atom_register_embryo_factory(embryo_c::kArmy, previous_);
        ArmyFixture::TearDown();
    }
    // A world record "isle.pack" of an army of wolves with two spawn points.
    army_embryo_record_s& Pack(army_embryo_world_c& world) {
        servlib::storage_folder_c embs("embs");
        army_embryo_record_s record;
        record.name = "pack";
        record.flags = 0x1;
        record.rndid = 9;
        for (int i = 0; i < 2; ++i) record.instances.push_back(std::make_unique<embryo_instance_s>());
        auto army = std::make_unique<embryo_army_c>(4, 4);
        auto slot = std::make_unique<army_choice_s>();
        slot->lead1 = slot->lead2 = 10;
        slot->troops.push_back(Troop({"wolf"}, 0, 10, "3"));
        army->choices.push_back(std::move(slot));
        record.embryo = std::move(army);
        auto* child = new servlib::storage_folder_c("");
        embs.add(child);
        record.save(*child);
        world.add_location(embs, "isle", 0);
        return static_cast<army_embryo_record_s&>(*world.find("isle.pack"));
    }

    spawn_location_c location;
    embryo_factory_t previous_ = nullptr;
};

TEST_F(ArmySpawn, NoAtomClassMeansNoObjectAndTheContentsGo) {
    army_embryo_world_c world;
    army_embryo_record_s& record = Pack(world);
    std::uint32_t state = 3;
    world.pregenerate_record(record, &state, 1, false, false, false);
    ASSERT_NE(record.pregen, nullptr);
    EXPECT_EQ(world.spawn_record(record, location), nullptr);
    EXPECT_TRUE(warned("atom not found: army_wolf"));
    EXPECT_EQ(record.pregen, nullptr) << "spent by the try";
    EXPECT_EQ(record.gauid, 0u);
    EXPECT_EQ(record.instances[0]->uid, 0u) << "no uid taken before an atom class is found";

    // Without contents nothing is tried, unless the regeneration switch is
    // on: then they are rolled from the location data's second seed.
    warnings().clear();
    EXPECT_EQ(world.spawn_record(record, location), nullptr);
    EXPECT_FALSE(warned("atom not found"));
    core->flags |= CORE_EMBRYO_REGENERATE;
    EXPECT_EQ(world.spawn_record(record, location), nullptr);
    EXPECT_EQ(warned("atom not found: army_wolf"), location.get_location_data() != nullptr)
        << "rolled only where the location has its data";
}

TEST_F(ArmySpawn, ContentsOutsideTheSpawnPointsMakeNothing) {
    army_embryo_world_c world;
    army_embryo_record_s& record = Pack(world);
    std::uint32_t state = 3;
    world.pregenerate_record(record, &state, 1, false, false, false);
    ASSERT_NE(record.pregen, nullptr);
    record.pregen->iin = 2;
    EXPECT_EQ(world.spawn_record(record, location), nullptr);
    EXPECT_FALSE(warned("atom not found"));
}

TEST_F(ArmySpawn, ARecordOfAnotherClassIsFatal) {
    embryo_army_c army(1, 1);
    army.choices.push_back(std::make_unique<army_choice_s>());
    army_embryo_record_s record;
    embryo_instance_s point;
    embpg_empty_s wrong;
    EXPECT_DEATH(army.spawn(record, &wrong, location, point), "NULL pointer conversion: embryo_army:");
}

TEST_F(ArmySpawn, AnArmyWithoutADisplayableUnitMakesNothing) {
    port.units["wolf"].arena_only = true;
    army_embryo_world_c world;
    army_embryo_record_s& record = Pack(world);
    std::uint32_t state = 3;
    world.pregenerate_record(record, &state, 1, false, false, false);
    ASSERT_NE(record.pregen, nullptr);
    EXPECT_EQ(world.spawn_record(record, location), nullptr);
    EXPECT_TRUE(warned("Army generation failed (strongest, [isle.pack])"));
    EXPECT_FALSE(warned("atom not found"));
}

TEST_F(ArmySpawn, LocationTrapsAreFoundByTheRecordsOwnName) {
    auto list = std::make_unique<army_location_embryos_c>();
    for (const char* name : {"alpha", "beta", "gamma"}) {
        auto record = std::make_unique<army_embryo_record_s>();
        record->name = name;
        record->traps = std::make_unique<trap_c::list_t>();
        list->list.records.push_back(std::move(record));
    }
    const trap_c::list_t* beta = list->list.records[1]->traps.get();
    location.embryos = std::move(list);
    embryo_world_record_s world_record;
    struct Case {
        const char* name;
        const trap_c::list_t* expected;
    };
    const Case cases[] = {{"isle.beta", beta}, {"other.beta", beta}, {"isle.delta", nullptr}, {"beta", nullptr}};
    for (const Case& c : cases) {
        world_record.name = c.name;
        EXPECT_EQ(embryo_location_find_traps(world_record, location), c.expected) << c.name;
    }
    EXPECT_FALSE(warned("not in name order"));
    // Out of order: said once for the location.
    auto* own = static_cast<army_location_embryos_c*>(location.embryos.get());
    std::swap(own->list.records[0], own->list.records[2]);
    own->order_checked = false;
    world_record.name = "isle.beta";
    embryo_location_find_traps(world_record, location);
    embryo_location_find_traps(world_record, location);
    int said = 0;
    for (const std::string& w : warnings())
        if (w.find("not in name order") != std::string::npos) ++said;
    EXPECT_EQ(said, 1);
}

TEST_F(ArmySpawn, SwitchingOnARecordOfTheCurrentLocationGeneratesIt) {
    session->current = &location;
    army_embryo_world_c world;
    army_embryo_record_s& record = Pack(world);
    record.flags |= embryo_world_record_s::kSwitchedOff;
    // Held back from generation: switched on, nothing is tried.
    record.flags |= embryo_world_record_s::kNoGeneration;
    world.switch_state(record, false);
    EXPECT_EQ(record.flags & embryo_world_record_s::kSwitchedOff, 0u);
    EXPECT_FALSE(warned("atom not found"));
    // Otherwise its contents are rolled and it is placed now.
    record.flags &= ~embryo_world_record_s::kNoGeneration;
    world.switch_state(record, false);
    EXPECT_TRUE(warned("atom not found: army_wolf"));
    EXPECT_EQ(record.pregen, nullptr);
    // Another location's record is left alone.
    warnings().clear();
    record.name = "cove.pack";
    world.switch_state(record, false);
    EXPECT_FALSE(warned("atom not found"));
    session->current = nullptr;
}

}  // namespace

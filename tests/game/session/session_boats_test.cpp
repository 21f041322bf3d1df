// The session's boat records: where each boat is, the boats a location makes
// when it becomes active, and the boat switches (off takes the boat's atoms
// away, on makes the boat again), also through the stored switch lists.
#include "game/session/game_session.h"
#include "game/session/session_data.h"

#include "game/atoms/atom_boat.h"
#include "game/atoms/atom_registry.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/landscape.h"
#include "game/location/location_map.h"
#include "game/location/passfield.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/session/session_map_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

class SessionBoatsTest : public sessiontest::SessionMapTest {
protected:
    void SetUp() override {
        SessionMapTest::SetUp();
        skiff_main->add(new servlib::storage_str_c("lutemplate", servlib::str_c("boatman")));
        auto model = std::make_unique<logic_unit_c>(session.units(), servlib::storage_name_t("boatman"));
        model->set_flags(logic_unit_c::kTemplate);
        session.units()->insert_unit(std::move(model));
        map = add_map("fieldmap");
    }
    // A record of the boat "skiff" with that uid and number in the location
    // at (x, z).
    void add_record(std::uint32_t uid, std::uint32_t number, const char* location, float x, float z) {
        servlib::storage_folder_c atom_record("a");
        atom_record.add(new servlib::storage_str_c("tag", servlib::str_c("skiff")));
        atom_record.add(new servlib::storage_uint_c("uid", uid));
        const float pos[4] = {x, 0.0f, z, 1.0f};
        atom_record.add_binary16("pos", pos);
        data.add_boat(location, atom_record, number);
    }
    std::vector<std::uint32_t> boat_uids() const {
        std::vector<std::uint32_t> uids;
        for (atom_c* a = map->atom_list_head(ATOM_KIND_BOAT); a != nullptr; a = a->kind_next) uids.push_back(a->uid());
        return uids;
    }

    session_data_c data;
    game_location_c* map = nullptr;
};

TEST_F(SessionBoatsTest, TheActiveLocationMakesItsMissingBoatsAndRecordsFollowTheirBoats) {
    add_record(40, 1, "fieldmap", 6.0f, 6.0f);
    add_record(41, 2, "fieldmap", 9.0f, 9.0f);
    add_record(42, 3, "elsewhere", 4.0f, 4.0f);
    ASSERT_NE(data.boats[1]->spawn(map), nullptr);  // 41 is there already
    data.spawn_boats(map);
    EXPECT_EQ(boat_uids(), (std::vector<std::uint32_t>{41, 40}));
    auto* made = dynamic_cast<atom_boat_c*>(map->find_atom(40));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->number, 1u);
    data.spawn_boats(map);  // nothing twice
    EXPECT_EQ(boat_uids().size(), 2u);

    data.set_boat_location("elsewhere", 40);
    data.set_boat_location("harbour", 99);  // no such boat: nothing
    EXPECT_EQ(data.boats[0]->location, "elsewhere");
    EXPECT_EQ(data.boats[1]->location, "fieldmap");
    EXPECT_EQ(data.boats[2]->location, "elsewhere");
}

TEST_F(SessionBoatsTest, SwitchingABoatOffTakesItAwayAndOnMakesItAgain) {
    add_record(40, 1, "fieldmap", 6.0f, 6.0f);
    ASSERT_NE(data.boats[0]->spawn(map), nullptr);

    // Off: the boat of the record's number goes; on: it is made again.
    data.switch_boat_in(map, "fieldmap", 40, true);
    map->flush_dead_atoms();
    EXPECT_TRUE(boat_uids().empty());
    data.switch_boat_in(map, "fieldmap", 40, false);
    EXPECT_EQ(boat_uids(), (std::vector<std::uint32_t>{40}));

    // No record of that uid: off still takes the boat atom of the uid away.
    ASSERT_NE(add_boat(map, 77), nullptr);
    data.switch_boat_in(map, "fieldmap", 77, false);
    EXPECT_NE(map->find_atom(77), nullptr) << "on without a record: nothing";
    data.switch_boat_in(map, "fieldmap", 77, true);
    map->flush_dead_atoms();
    EXPECT_EQ(boat_uids(), (std::vector<std::uint32_t>{40}));

    // The stored switches of the location, as activation applies them.
    data.record_switch("fieldmap", 40, 1);
    data.apply_switches(map);
    map->flush_dead_atoms();
    EXPECT_TRUE(boat_uids().empty());
    // Through the session's current location.
    session.set_current_location(map);
    data.switch_boat("fieldmap", 40, false);
    EXPECT_EQ(boat_uids(), (std::vector<std::uint32_t>{40}));
}

}  // namespace

TEST_F(SessionBoatsTest, ABoatArrivingReplacesTheBoatsOfItsOwnerThere) {
    game_location_c* harbour = add_map("port");
    auto boat_in = [&](game_location_c* where, std::uint32_t uid, std::uint32_t number) {
        atom_c* atom = add_boat(where, uid);
        static_cast<atom_boat_c*>(atom)->number = number;
        return atom;
    };
    boat_in(map, 40, 7);  // the owner's old boat
    boat_in(map, 41, 8);  // another owner's
    boat_in(map, 42, 0);  // nobody's
    // The owner's new boat arrives: its old one goes, the others stay.
    atom_c* first = boat_in(harbour, 61, 7);
    session.queue_arrival_at_point(first, "fieldmap", 6.0f, 6.0f);
    ASSERT_TRUE(session.goto_location("fieldmap", nullptr));
    map->flush_dead_atoms();
    EXPECT_EQ(first->location(), map);
    std::vector<std::uint32_t> expected{41, 42, first->uid()};
    std::sort(expected.begin(), expected.end());
    std::vector<std::uint32_t> uids = boat_uids();
    std::sort(uids.begin(), uids.end());
    EXPECT_EQ(uids, expected);

    // A boat of nobody replaces nothing.
    ASSERT_TRUE(session.goto_location("port", nullptr));
    atom_c* second = boat_in(harbour, 62, 0);
    session.queue_arrival_at_point(second, "fieldmap", 7.0f, 7.0f);
    ASSERT_TRUE(session.goto_location("fieldmap", nullptr));
    map->flush_dead_atoms();
    expected.push_back(second->uid());
    std::sort(expected.begin(), expected.end());
    uids = boat_uids();
    std::sort(uids.begin(), uids.end());
    EXPECT_EQ(uids, expected);
}

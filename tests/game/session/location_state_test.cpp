// A map's live state kept by its location data: the monorails' station
// flags, the explored bytes of its passability field, the logic timers of its
// units and the saved states of atoms without a client are taken when the
// game is saved or the map is left, and come back when the map is made
// current again, after a load as after a switch.
#include "game/session/game_session.h"
#include "game/session/session_data.h"

#include "game/atoms/atom_registry.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/landscape.h"
#include "game/location/location_data.h"
#include "game/location/location_map.h"
#include "game/location/monorails.h"
#include "game/location/passfield.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/session/cutscene_player.h"
#include "tests/game/atoms/atom_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Two stations 10 apart, as a location file lists them.
std::unique_ptr<servlib::storage_folder_c> locstate_rails() {
    auto root = std::make_unique<servlib::storage_folder_c>("Monorails");
    auto* stations = new servlib::storage_folder_c("Stations");
    stations->add(new servlib::storage_int_c("StationsCount", 2));
    for (int i = 0; i < 2; ++i) {
        auto* entry = new servlib::storage_folder_c(std::to_string(i).c_str());
        entry->add(new servlib::storage_str_c("StationName", servlib::str_c(i == 0 ? "pier" : "mill")));
        entry->add(new servlib::storage_str_c("PlatformType", servlib::str_c("raft")));
        monorail_way_point_s way_point;
        way_point.position[0] = 10.0f * static_cast<float>(i);
        way_point.position[3] = 1.0f;
        entry->add(new servlib::storage_file_c("WayPoint", &way_point, sizeof way_point));
        stations->add(entry);
    }
    root->add(stations);
    return root;
}

class LocationStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        core = ModuleCore_c::Instance();
        core->ui = std::make_unique<game_ui_port_c>();
        SetGameUiExists(true);
        core->session.reset(&session);
        // Atoms without a client of the static kind (0).
        for (const char* name : {"lantern", "rock"}) {
            servlib::storage_folder_c* main = nullptr;
            auto def = worldtest::make_definition(name, "static", &main);
            // Only an atom that can be switched off keeps a state.
            if (std::string(name) == "lantern") main->add(new servlib::storage_int_c("offline", 0));
            core->atoms.insert_owned(name, def.release());
        }
        keeper = add_keeper(session);
        map = make_map(session);
        session.set_current_location(map);
    }
    void TearDown() override {
        session.timers().clear();
        other.timers().clear();
        session.reset();
        other.reset();
        SetGameUiExists(false);
        core->session.release();
        ModuleLogicServer_c::destroy();
        ModuleCore_c::Destroy();
    }
    static logic_unit_c* add_keeper(game_session_c& owner) {
        auto unit = std::make_unique<logic_unit_c>(owner.units(), servlib::storage_name_t("keeper"));
        unit->set_location(servlib::storage_name_t("fieldmap"));
        return owner.units()->insert_unit(std::move(unit));
    }
    // The map as its file makes it: one tile (16 x 16 cells), the two
    // stations, a lantern (uid 5) and a rock (uid 6).
    game_location_c* make_map(game_session_c& owner) {
        auto made = std::make_unique<game_location_map_c>(&owner);
        made->name = "fieldmap";
        made->flags |= LOCATION_NO_STREAMING;
        made->landscape().resize(1, 1);
        made->monorails().load(*locstate_rails());
        game_location_c* location = owner.add_location(std::move(made));
        for (const auto& [name, uid] : {std::pair<const char*, std::uint32_t>{"lantern", 5}, {"rock", 6}}) {
            atom_c* atom = atom_c::create(location, uid, servlib::str_c(name), core->find_atom_data(name), nullptr,
                                          nullptr, nullptr);
            EXPECT_NE(atom, nullptr) << name;
            location->add_atom(atom, nullptr);
        }
        return location;
    }
    static worldtest::test_atom_c& atom(game_location_c& location, std::uint32_t uid) {
        return *static_cast<worldtest::test_atom_c*>(location.find_atom(uid));
    }
    // What the game changed on the map since it was loaded.
    void play(game_location_c& location, logic_unit_c* unit) {
        location.monorails().station(1)->flags = MONORAIL_STATION_OCCUPIED;
        location.landscape().passfield()->stamp_explored({3.0f, 4.0f});
        session_of(location).set_timer(unit, 5.0f, 3, false);
        core->log_timers.update(2.0);
        for (std::uint32_t uid : {5u, 6u}) atom(location, uid).matrix[12] = 7.0f;
    }
    // The 16 x 16 explored bytes, row by row.
    static std::vector<std::uint8_t> explored_bytes(game_location_c& location) {
        std::vector<std::uint8_t> bytes;
        for (std::int32_t y = 0; y < 16; ++y)
            for (std::int32_t x = 0; x < 16; ++x) bytes.push_back(location.landscape().passfield()->explored_at(x, y));
        return bytes;
    }
    game_session_c& session_of(game_location_c& location) { return &location == map ? session : other; }
    static double time_left(game_session_c& owner, const logic_unit_c* unit) {
        const logic_timer_c* timer = owner.timers().find(unit, 3);
        double left = -1.0;
        if (timer == nullptr || !timer->remaining(left)) return -1.0;
        return left;
    }

    worldtest::test_kind_scope_c kinds{0};
    ModuleCore_c* core = nullptr;
    game_session_c session;
    game_session_c other;
    logic_unit_c* keeper = nullptr;
    game_location_c* map = nullptr;
};

TEST_F(LocationStateTest, ASavedMapComesBackAsItWasAfterALoad) {
    session_data_c data;
    data.store_map(map);
    play(*map, keeper);
    const std::vector<std::uint8_t> explored = explored_bytes(*map);
    ASSERT_NE(explored[4 * 16 + 3], 255);

    // The save captures the current map first.
    servlib::storage_folder_c parent;
    ASSERT_TRUE(data.save(parent));
    const servlib::storage_folder_c* saved = parent.find_folder("sesd")->find_folder("maps")->find_folder("fieldmap");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->get_uint("flags") & 0x3Cu, 0x3Cu);
    for (const char* key : {"mnr", "ats", "lts", "nla"}) EXPECT_NE(saved->find_folder(key), nullptr) << key;
    EXPECT_NE(saved->find_folder("ats")->find_item("bytemap"), nullptr);
    EXPECT_NE(saved->find_folder("lts")->find_folder("keeper"), nullptr);
    // Only the lantern can be switched off.
    EXPECT_NE(saved->find_folder("nla")->find_folder("5"), nullptr);
    EXPECT_EQ(saved->find_folder("nla")->find_folder("6"), nullptr);

    // A load: another session with its own units, the map made from its
    // file again, the saved data applied when the map is made current.
    logic_unit_c* loaded_keeper = add_keeper(other);
    core->session.release();
    core->session.reset(&other);
    game_location_c* loaded = make_map(other);
    other.set_current_location(loaded);
    session_data_c read;
    ASSERT_TRUE(read.load(*parent.find_folder("sesd")));
    ASSERT_NE(read.store_map(loaded), nullptr);

    EXPECT_EQ(loaded->monorails().station(0)->flags, 0u);
    EXPECT_EQ(loaded->monorails().station(1)->flags, MONORAIL_STATION_OCCUPIED);
    EXPECT_EQ(explored_bytes(*loaded), explored);
    ASSERT_EQ(other.timers().count(), 1u);
    EXPECT_FLOAT_EQ(other.timers().find(loaded_keeper, 3)->period(), 5.0f);
    EXPECT_NEAR(time_left(other, loaded_keeper), 3.0, 1e-6);
    EXPECT_FLOAT_EQ(atom(*loaded, 5).matrix[12], 7.0f);
    EXPECT_FLOAT_EQ(atom(*loaded, 6).matrix[12], 0.0f);
    EXPECT_EQ(read.find_map("fieldmap")->flags & 0x3Cu, 0u);
}

TEST_F(LocationStateTest, LeavingAMapKeepsItsStateForTheReturn) {
    session_data_c data;
    data.store_map(map);
    play(*map, keeper);
    map->deactivate();
    location_data_c* kept = map->location_data;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->flags & 0x1Cu, 0x1Cu);
    EXPECT_NE(map->flags & LOCATION_LEFT, 0u);

    // Away, the state drifts: stations, explored bytes and the timer run on.
    map->monorails().station(1)->flags = 0;
    map->monorails().station(0)->flags = MONORAIL_STATION_AWAITED;
    core->log_timers.update(1.0);
    map->landscape().passfield()->reset_explored();

    // Back: the kept state returns, the unit's timer taking the running
    // one's place (one timer, the time it had when the map was left).
    map->activate(0);
    EXPECT_EQ(kept->flags & 0x1Cu, 0u);
    EXPECT_EQ(map->monorails().station(0)->flags, 0u);
    EXPECT_EQ(map->monorails().station(1)->flags, MONORAIL_STATION_OCCUPIED);
    EXPECT_NE(map->landscape().passfield()->explored_at(3, 4), 255);
    EXPECT_EQ(session.timers().count(), 1u);
    EXPECT_NEAR(time_left(session, keeper), 3.0, 1e-6);
}

TEST_F(LocationStateTest, TheFirstVisitOfAFurtherMapPlaysTheIntroOnce) {
    servlib::hook_s& player = core->ui->cutscene_player;
    session_data_c data;
    data.store_map(map);
    EXPECT_EQ(player.get<cutsceneplayer_c>(), nullptr) << "the first map of a game has no intro";
    auto made = std::make_unique<game_location_map_c>(&session);
    made->name = "seamap";
    made->flags |= LOCATION_NO_STREAMING;
    made->landscape().resize(1, 1);
    game_location_c* sea = session.add_location(std::move(made));
    data.store_map(sea);
    ASSERT_NE(player.get<cutsceneplayer_c>(), nullptr);
    EXPECT_EQ(player.get<cutsceneplayer_c>()->name(), "mega_epic_intro");
    EXPECT_TRUE(player.get<cutsceneplayer_c>()->restore_ui());
    delete player.get<cutsceneplayer_c>();  // the scene ended
    ASSERT_EQ(player.get<cutsceneplayer_c>(), nullptr);
    for (game_location_c* again : {sea, map}) {
        data.store_map(again);
        EXPECT_EQ(player.get<cutsceneplayer_c>(), nullptr) << again->name.c_str() << ": known maps play nothing";
    }
    // Without a game UI a new map plays nothing either.
    SetGameUiExists(false);
    auto third = std::make_unique<game_location_map_c>(&session);
    third->name = "icemap";
    third->flags |= LOCATION_NO_STREAMING;
    third->landscape().resize(1, 1);
    data.store_map(session.add_location(std::move(third)));
    EXPECT_EQ(player.get<cutsceneplayer_c>(), nullptr);
}

TEST_F(LocationStateTest, WithoutTheGameUiLeavingTakesNothing) {
    session_data_c data;
    data.store_map(map);
    play(*map, keeper);
    SetGameUiExists(false);
    map->deactivate();
    EXPECT_EQ(map->location_data->flags & 0x1Cu, 0u);
    EXPECT_EQ(map->location_data->mnr.count(), 0u);
}

}  // namespace

// Atoms travelling with a location switch: the activation of the location
// they go to places them, and those arriving at a unit with a reveal delay
// wait hidden until the delay ends or the player presses Escape.
#include "game/session/game_session.h"

#include "game/atoms/atom_boat.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/client.h"
#include "game/atoms/client_automoved.h"
#include "game/core/game_camera_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/escape_handler.h"
#include "game/location/landscape.h"
#include "game/location/location_map.h"
#include "game/location/passfield.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/msg_inpool.h"
#include "game/logic/lu_storage.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/session/session_map_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

class SessionMigratorsTest : public sessiontest::SessionMapTest {
protected:
    void SetUp() override {
        SessionMapTest::SetUp();
        map = add_map("fieldmap");
        port = add_map("port");
        // The portal unit of the map the boats sail to.
        auto unit = std::make_unique<logic_unit_c>(session.units(), servlib::storage_name_t("dock"));
        unit->set_location(servlib::storage_name_t("fieldmap"));
        unit->set_position(5.0f, 0.0f, 9.0f);
        dock = session.units()->insert_unit(std::move(unit));
        dock->vars().put(std::make_unique<logic_var_c>(".portal", 0), ".portal");
        dock->vars().find(".portal")->set_str(dock, "dock");
    }
    static bool hidden(const atom_c* atom) { return (atom->flags & ATOM_HIDDEN) != 0; }
    static bool frozen(const atom_c* atom) { return (atom->client()->flags & 0x80u) != 0; }

    game_location_c* map = nullptr;
    game_location_c* port = nullptr;
    logic_unit_c* dock = nullptr;
};

TEST_F(SessionMigratorsTest, ArrivalsAtADelayedUnitWaitHiddenUntilTheDelayOrEscape) {
    dock->reveal_delay = 3.0f;
    SetGameUiExists(true);
    for (const bool by_escape : {false, true}) {
        SCOPED_TRACE(by_escape ? "Escape" : "countdown");
        ASSERT_TRUE(session.goto_location("port", nullptr));
        atom_c* first = add_boat(port, 50);
        atom_c* second = add_boat(port, 51);
        session.queue_arrival_at_portal(first, "fieldmap", "dock");
        session.queue_arrival_at_portal(second, "fieldmap", "dock");
        ASSERT_TRUE(session.goto_location("fieldmap", nullptr));
        EXPECT_EQ(session.queued_arrivals(), 0u);
        for (atom_c* a : {first, second}) {
            EXPECT_EQ(a->location(), map);
            float at[4];
            a->get_position(at);
            EXPECT_FLOAT_EQ(at[0], 5.0f);
            EXPECT_FLOAT_EQ(at[2], 9.0f);
            EXPECT_TRUE(hidden(a));
            EXPECT_TRUE(frozen(a));
        }
        EXPECT_EQ(core->ui->migrator_wait_count, 1);
        ASSERT_NE(map->find_escape_handler(ESCAPE_BEFORE_DRAW_MIGRATORS), nullptr);
        if (by_escape) {
            EXPECT_TRUE(map->run_escape_handlers());
        } else {
            core->log_timers.update(2.0);
            EXPECT_TRUE(hidden(first) && hidden(second));
            core->log_timers.update(1.5);
        }
        // Both appear together; their clients move again.
        for (atom_c* a : {first, second}) {
            EXPECT_FALSE(hidden(a));
            EXPECT_FALSE(frozen(a));
        }
        EXPECT_EQ(core->ui->migrator_wait_count, 0);
        EXPECT_FALSE(map->has_escape_handlers());
    }
    SetGameUiExists(false);
}

TEST_F(SessionMigratorsTest, WithoutADelayTheyShowAtOnceAlsoInTheLocationAlreadyCurrent) {
    ASSERT_TRUE(session.goto_location("fieldmap", nullptr));
    SetGameUiExists(true);
    core->ui->migrator_wait_count = 1;
    // The location is current already: no activation, the switch places it.
    atom_c* boat = add_boat(port, 60);
    session.queue_arrival_at_portal(boat, "fieldmap", "dock");
    ASSERT_TRUE(session.goto_location("fieldmap", nullptr));
    EXPECT_EQ(boat->location(), map);
    EXPECT_FALSE(hidden(boat));
    EXPECT_FALSE(frozen(boat));
    EXPECT_EQ(core->ui->migrator_wait_count, 0);
    EXPECT_FALSE(map->has_escape_handlers());
    // Its brain was set up on arrival (a boat's idle brain).
    EXPECT_NE(boat->client()->as_client()->brains, nullptr);
    SetGameUiExists(false);
}

TEST_F(SessionMigratorsTest, ATargetGivesItsPlaceAngleAndOneTeleportAPointGivesTheGround) {
    ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
    // The dock stands for an object of the map whose client faces 1.25.
    atom_c* post = add_boat(map, 30);
    client_c* post_client = post->client()->as_client();
    post_client->bind_unit(dock);
    post_client->angle = 1.25f;
    dock->set_position(5.0f, 0.0f, 9.0f);  // binding took the object's place
    ASSERT_TRUE(session.goto_location("port", nullptr));
    atom_c* first = add_boat(port, 70);
    atom_c* second = add_boat(port, 71);
    atom_c* loose = add_boat(port, 72);
    session.queue_arrival_at_portal(first, "fieldmap", "dock");
    session.queue_arrival_at_portal(second, "fieldmap", "dock");
    session.queue_arrival_at_point(loose, "fieldmap", 11.0f, 3.0f);
    server->messages().clear_messages();
    // Where the player will look: the last queued one's point.
    float view[2] = {-1.0f, -1.0f};
    EXPECT_FALSE(session.migrator_view_point("port", view[0], view[1]));
    EXPECT_EQ(view[0], -1.0f);
    ASSERT_TRUE(session.migrator_view_point("fieldmap", view[0], view[1]));
    EXPECT_FLOAT_EQ(view[0], 11.0f);
    EXPECT_FLOAT_EQ(view[1], 3.0f);
    ASSERT_TRUE(session.goto_location("fieldmap", nullptr));
    EXPECT_FALSE(session.migrator_view_point("fieldmap", view[0], view[1]));
    // The walkers left the port's list for the map's.
    const auto walkers = [](game_location_c* where) -> const std::vector<client_automoved_c*>& {
        return static_cast<game_location_map_c*>(where)->walkers();
    };
    for (atom_c* a : {first, second, loose}) {
        const auto* client = static_cast<client_automoved_c*>(a->client()->as_client());
        EXPECT_EQ(std::count(walkers(map).begin(), walkers(map).end(), client), 1);
        EXPECT_EQ(std::count(walkers(port).begin(), walkers(port).end(), client), 0);
    }
    for (atom_c* a : {first, second}) {
        const client_c* client = a->client()->as_client();
        EXPECT_FLOAT_EQ(client->position[0], 5.0f);
        EXPECT_FLOAT_EQ(client->position[2], 9.0f);
        EXPECT_FLOAT_EQ(client->angle, 1.25f);
    }
    const client_c* at_point = loose->client()->as_client();
    EXPECT_FLOAT_EQ(at_point->position[0], 11.0f);
    EXPECT_FLOAT_EQ(at_point->position[1], map->ground_height(11.0f, 3.0f, false));
    EXPECT_FLOAT_EQ(at_point->position[2], 3.0f);
    // The dock is told once of the two arrivals; the point tells nobody.
    int teleports = 0;
    for (int queue : {0, 1}) {
        servlib::storage_folder_c saved;
        server->messages().save_queue(queue, saved);
        for (std::uint32_t i = 0; i < saved.count(); ++i) {
            const auto* m = dynamic_cast<const servlib::storage_folder_c*>(saved.get(i));
            if (m != nullptr && std::string(m->get_str("msg").c_str()) == msg_name(MSG_ON_TELEPORT)) {
                ++teleports;
                EXPECT_STREQ(m->get_str("tlu").c_str(), "dock");
            }
        }
    }
    EXPECT_EQ(teleports, 1);
}

TEST_F(SessionMigratorsTest, ArrivalsCarryTheirNewUidInTheirClients) {
    // Each arrival takes a uid of the map it arrives in; its client must
    // name the same one, or the map's data, restored from a save, finds no
    // record for the atom and deletes it.
    ASSERT_TRUE(session.goto_location("port", nullptr));
    map->last_uid = 500;
    atom_c* at_unit = add_boat(port, 70);
    atom_c* at_point = add_boat(port, 71);
    session.queue_arrival_at_portal(at_unit, "fieldmap", "dock");
    session.queue_arrival_at_point(at_point, "fieldmap", 11.0f, 3.0f);
    ASSERT_TRUE(session.goto_location("fieldmap", nullptr));
    struct expected_s {
        atom_c* atom;
        std::uint32_t uid;
    };
    for (const expected_s& e : {expected_s{at_unit, 501}, expected_s{at_point, 502}}) {
        SCOPED_TRACE(e.uid);
        EXPECT_EQ(e.atom->uid(), e.uid);
        EXPECT_EQ(e.atom->client()->as_client()->uid, e.uid);
        EXPECT_EQ(map->find_atom(e.uid), e.atom);
    }
    // A uid renewed on the map goes to the client as well.
    at_point->renew_uid();
    EXPECT_EQ(at_point->uid(), 503u);
    EXPECT_EQ(at_point->client()->as_client()->uid, 503u);
    EXPECT_EQ(map->find_atom(503), at_point);
}

// The camera's view and aim as the arrivals set them.
class migrators_camera_c final : public game_camera_port_c {
public:
    bool set_hero_follow_view(float yaw, float pitch, float distance) override {
        view[0] = yaw, view[1] = pitch, view[2] = distance;
        return true;
    }
    bool aim_hero_camera(CamCtl_LookAtLocalHero_c*, const float position[4]) override {
        aimed[0] = position[0], aimed[1] = position[1], aimed[2] = position[2];
        ++aims;
        return true;
    }
    float view[3] = {};
    float aimed[3] = {};
    int aims = 0;
};

TEST_F(SessionMigratorsTest, AnNpcsUnitGivesItsHeadingAndThePortalItsView) {
    worldtest::test_kind_scope_c npcs{6};
    core->atoms.insert_owned("guard", worldtest::make_definition("guard", "npc").release());
    migrators_camera_c camera;
    set_game_camera_port(&camera);
    // The dock stands for the npc of uid 90, which faces 0.75; the portal
    // asks for the view (30, 50, 12).
    atom_c* guard = atom_c::create(map, 90, servlib::str_c("guard"), core->find_atom_data("guard"), nullptr, nullptr,
                                   nullptr);
    ASSERT_NE(guard, nullptr);
    ASSERT_EQ(guard->kind(), 6u);
    map->add_atom(guard, nullptr);
    const float where[3] = {5.0f, 0.0f, 9.0f};
    guard->set_transform_parts(1 | 4, where, 1.0f, 0.75f, 0.0f, 0.0f);
    dock->set_flags(dock->flags() | logic_unit_c::kClientUid);
    dock->set_stored_uid(90);
    dock->vars().find(".portal")->set_str(dock, "dock/30/50/12");
    ASSERT_STREQ(dock->portal_target().c_str(), "dock");
    ASSERT_TRUE(session.goto_location("port", nullptr));
    atom_c* boat = add_boat(port, 80);
    session.queue_arrival_at_portal(boat, "fieldmap", "dock");
    camera.aims = 0;
    ASSERT_TRUE(session.goto_location("fieldmap", nullptr));
    EXPECT_FLOAT_EQ(boat->client()->as_client()->angle, 0.75f);
    float yaw = 0.0f, pitch = 0.0f, distance = 0.0f;
    dock->portal_params(yaw, pitch, distance);
    EXPECT_FLOAT_EQ(camera.view[0], yaw);
    EXPECT_FLOAT_EQ(camera.view[1], pitch);
    EXPECT_FLOAT_EQ(camera.view[2], distance);
    EXPECT_GE(camera.aims, 1);
    EXPECT_FLOAT_EQ(camera.aimed[0], 5.0f);
    EXPECT_FLOAT_EQ(camera.aimed[2], 9.0f);
    set_game_camera_port(nullptr);
}

}  // namespace

// The walking client on a map's passability field: segment steps, sliding,
// the field's edge, turning, arrival, interactions and the save form.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "game/atoms/client_automoved.h"
#include "game/location/passfield.h"
#include "tests/game/atoms/client_fixture.h"

namespace {

using clienttest::add_walker;
using clienttest::brain_log;
using clienttest::ev;
using clienttest::recording_brain_c;
using clienttest::walker_of;
using worldtest::tree_bytes;

constexpr float kWalkTestPi = 3.14159265358979323846f;
// Move angles of the four axis directions ((sin(a - pi), cos(a - pi))).
constexpr float kToPlusX = -kWalkTestPi / 2.0f;
// For a = pi / 2 the formula gives sin(-pi / 2) = -1 and cos(-pi / 2) = 0, a step toward lower x.
constexpr float kToMinusX = kWalkTestPi / 2.0f;
// For a = pi it gives sin 0 = 0 and cos 0 = 1, a step straight up z.
constexpr float kToPlusZ = kWalkTestPi;

float deg(float d) { return d * kWalkTestPi / 180.0f; }

// A walk as the brains start one: face the way, then the segment (without
// turning, a walking client moves along its facing).
void walk(client_automoved_c* c, float angle, float distance, bool run = false, bool no_slide = false,
          next_m0ve_handler_c* handler = nullptr) {
    c->set_angle(angle, true);
    c->start_segment(angle, distance, handler, run, no_slide);
}

class WalkTest : public clienttest::map_client_test_c {
protected:
    // The base SetUp() has to run first, since it makes the map that the field is taken from. The
    // brain log is a static shared by all tests of the program, so lines left by an earlier test
    // are cleared here.
    void SetUp() override {
        map_client_test_c::SetUp();
        brain_log().clear();
        field = map->landscape().passfield();
        ASSERT_NE(field, nullptr);
    }
    // The obstacle fills the column over the field's whole depth, so no walk can get round its
    // end.
    void wall_at_column(std::int32_t x) {
        for (std::int32_t z = 0; z < field->szy(); ++z) field->cell(x, z)->flags |= PASSCELL_OBSTACLE;
    }
    client_automoved_c* walker(std::uint32_t uid, float x, float z) {
        return walker_of(add_walker(*map, *definition, uid, x, z));
    }

    // add_walker() makes its atoms with kind 3, so this number must stay the same as the one in
    // the fixture header.
    worldtest::test_kind_scope_c kinds{3};
    // Borrowed from the map's landscape; it is not valid once TearDown() has reset the map.
    passfield_c* field = nullptr;
};

TEST_F(WalkTest, StepsAreCappedAndTheLastOneIsTheRest) {
    client_automoved_c* c = walker(1, 10.0f, 10.0f);
    EXPECT_NE(c->flags & CLIENT_WALKING, 0u);
    EXPECT_FLOAT_EQ(c->walk_speed, 2.0f);
    EXPECT_FLOAT_EQ(c->run_speed, 4.0f);
    ASSERT_EQ(map->walkers().size(), 1u);
    auto* head = new recording_brain_c();
    c->set_brain(head, false);
    // Cleared after set_brain(), so that only what the walk itself reports is compared.
    brain_log().clear();

    walk(c, kToPlusX, 1.2f);
    EXPECT_FLOAT_EQ(c->speed, 2.0f);
    // The segment of 1.2 is covered in steps of 0.5, 0.5 and the remaining 0.2. Without the cap
    // the first frame alone, 2 units long, would finish it.
    const float expected_x[] = {10.5f, 11.0f, 11.2f};
    for (float x : expected_x) {
        c->update(1.0f);  // 2 units a second: capped at 0.5 a frame
        EXPECT_FLOAT_EQ(c->position[0], x);
        EXPECT_FLOAT_EQ(c->position[2], 10.0f);
    }
    EXPECT_FLOAT_EQ(c->distance, 0.0f);
    EXPECT_FLOAT_EQ(c->speed, 0.0f);
    // Event 2 with parameter -1 is how a brain hears that its segment has ended.
    EXPECT_EQ(brain_log(), std::vector<std::string>{ev(head, 2, -1)});
    // The atom and its footprint followed.
    float at[4];
    c->atom->get_position(at);
    EXPECT_FLOAT_EQ(at[0], 11.2f);
    EXPECT_FLOAT_EQ(c->atom->registered_x, 11.2f);
    // Arrival is told once however often the segment is finished.
    c->finish_segment(0, false);
    c->update(1.0f);
    EXPECT_EQ(brain_log().size(), 1u);
    // Running takes the run speed; a small frame a small step.
    walk(c, kToPlusZ, 1.0f, true);
    EXPECT_FLOAT_EQ(c->speed, 4.0f);
    // 4 units a second for 0.05 seconds is 0.2, below the cap, so the step is taken in full.
    c->update(0.05f);
    EXPECT_NEAR(c->position[2], 10.2f, 1e-5f);
}

TEST_F(WalkTest, SlidesAlongAWallAndStopsWhenNoProgressIsMade) {
    wall_at_column(13);
    client_automoved_c* c = walker(1, 11.0f, 10.0f);
    // Diagonally into the wall (direction (+x, +z) / sqrt 2): x is held off,
    // z goes on.
    walk(c, -3.0f * kWalkTestPi / 4.0f, 4.0f);
    for (int i = 0; i < 20 && c->distance > 0.0f; ++i) c->update(0.25f);
    EXPECT_TRUE(std::isfinite(c->position[0]) && std::isfinite(c->position[2]));
    // An open field would end this walk at about (13.83, 12.83), as 4 / sqrt 2 is 2.83. Staying
    // below 12.2 in x while passing 12 in z shows that only the blocked part of each step was
    // lost.
    EXPECT_LT(c->position[0], 12.2f);
    EXPECT_GT(c->position[2], 12.0f);

    // Straight into the wall: the slide gains nothing and the segment ends.
    client_automoved_c* d = walker(2, 11.0f, 20.0f);
    auto* head = new recording_brain_c();
    d->set_brain(head, false);
    brain_log().clear();
    walk(d, kToPlusX, 5.0f);
    for (int i = 0; i < 40 && d->distance > 0.0f; ++i) d->update(0.25f);
    // A distance of 0 means that the segment is over, not that it was walked: the goal lay at x =
    // 16 and the client stays before 12.2. The brain is told of the end in the same way as on a
    // real arrival.
    EXPECT_FLOAT_EQ(d->distance, 0.0f);
    EXPECT_LT(d->position[0], 12.2f);
    EXPECT_EQ(brain_log(), std::vector<std::string>{ev(head, 2, -1)});

    // Without sliding the first blocked step ends the segment where it is.
    client_automoved_c* e = walker(3, 12.0f, 25.0f);
    const float before = e->position[0];
    walk(e, kToPlusX, 3.0f, false, true);
    // Two free steps of 0.5 would leave 2 of the 3 units to go. A distance of 0 after them
    // therefore shows that the block ended the segment.
    e->update(0.25f);
    e->update(0.25f);
    EXPECT_FLOAT_EQ(e->distance, 0.0f);
    EXPECT_LE(e->position[0], before + 0.5f);
}

TEST_F(WalkTest, APointOutsideTheFieldIsNotTaken) {
    client_automoved_c* c = walker(1, 0.8f, 5.0f);
    // The goal would be x = -2.2, beyond the edge of the field.
    walk(c, kToMinusX, 3.0f);
    for (int i = 0; i < 10 && c->distance > 0.0f; ++i) c->update(0.25f);
    EXPECT_FLOAT_EQ(c->distance, 0.0f);
    EXPECT_GE(c->position[0], -0.5f);
    // The rounded position is the cell index. -0.5 rounds to even, that is to zero, so it is the
    // lowest x that still belongs to column 0.
    EXPECT_GE(std::nearbyint(c->position[0]), 0.0f);
}

TEST_F(WalkTest, TurningTowardATarget) {
    client_automoved_c* c = walker(1, 10.0f, 10.0f);
    c->set_angle(deg(350.0f), true);
    // A positive second argument is the time the turn may take. From 350 to 10 degrees the short
    // way is 20 degrees through zero, so the speed is +20 degrees a second and not -340.
    c->turn_to(deg(10.0f), 1.0f);
    EXPECT_NEAR(c->turn_speed, deg(20.0f), 1e-5f);
    c->update(0.5f);
    c->update(0.5f);
    EXPECT_NEAR(c->angle, deg(10.0f), 1e-4f);
    c->update(0.5f);  // the next step would overshoot: it snaps
    EXPECT_FLOAT_EQ(c->angle, c->target_angle);
    EXPECT_FLOAT_EQ(c->turn_speed, 0.0f);
    EXPECT_EQ(c->flags & CLIENT_TURNING, 0u);
    // The atom was turned with it.
    EXPECT_FLOAT_EQ(c->atom->angle_z(), c->angle);

    struct speed_case_s {
        float from;
        float to;
        float expected;
    };
    // A negative second argument gives the turning rate itself, here 8.3 radians a second. Its
    // sign does not set the direction, which follows the shorter way: 350 to 10 degrees turns up,
    // 10 to 350 turns down.
    const speed_case_s speeds[] = {{0.0f, 1.0f, 8.3f}, {0.0f, -1.0f, -8.3f}, {deg(350.0f), deg(10.0f), 8.3f},
                                   {deg(10.0f), deg(350.0f), -8.3f}};
    for (const speed_case_s& s : speeds) {
        c->set_angle(s.from, true);
        c->turn_to(s.to, -8.3f);
        EXPECT_FLOAT_EQ(c->turn_speed, s.expected) << s.from << " -> " << s.to;
    }
    // A big frame lands on the target at once.
    c->set_angle(0.0f, true);
    c->turn_to(2.0f, 0.5f);
    // 2 radians in 0.5 seconds is a speed of 4, so this frame would turn by 20 radians if the
    // target did not stop it.
    c->update(5.0f);
    EXPECT_FLOAT_EQ(c->angle, 2.0f);
    EXPECT_FLOAT_EQ(c->turn_speed, 0.0f);
    // Continuous rotation carries the move angle.
    c->set_turn_speed(1.0f);
    c->update(0.5f);
    EXPECT_FLOAT_EQ(c->angle, 2.5f);
    EXPECT_FLOAT_EQ(c->move_angle, 2.5f);
}

TEST_F(WalkTest, FrozenClientArrivesAtOnceAndMotionRecords) {
    client_automoved_c* c = walker(1, 10.0f, 10.0f);
    auto* head = new recording_brain_c();
    c->set_brain(head, false);
    brain_log().clear();
    c->flags |= CLIENT_FROZEN;
    // A frozen client gets no distance to walk, yet its brain must still hear of the arrival or it
    // would wait for ever. The update that follows adds neither movement nor a second event.
    c->start_segment(kToPlusX, 3.0f, nullptr, false, false);
    EXPECT_FLOAT_EQ(c->distance, 0.0f);
    c->update(1.0f);
    EXPECT_FLOAT_EQ(c->position[0], 10.0f);
    EXPECT_EQ(brain_log(), std::vector<std::string>{ev(head, 2, -1)});
    c->flags &= ~CLIENT_FROZEN;

    client_motion_s record;
    c->start_segment(kToPlusX, 3.0f, nullptr, true, false);
    // With true the client is stopped once its motion has been copied: the record holds speed 4
    // and distance 3, and the client's own speed drops to 0.
    c->get_motion_state(record, true);
    EXPECT_FLOAT_EQ(record.speed, 4.0f);
    EXPECT_FLOAT_EQ(record.distance, 3.0f);
    EXPECT_FLOAT_EQ(c->speed, 0.0f);
    // A record without speed does not bring its 3 units back. The client gets its walking speed
    // and a token distance of 0.01, less than a frame of 0.1 seconds covers at speed 2.
    record.speed = 0.0f;
    c->set_motion_state(record, false);
    EXPECT_FLOAT_EQ(c->speed, c->walk_speed);
    EXPECT_FLOAT_EQ(c->distance, 0.01f);
    record.angle = 1.0f;
    c->set_motion_state(record, true);
    EXPECT_NE(c->flags & CLIENT_TURNING, 0u);
    // Only the size is compared, because the sign depends on the angle the client has at this
    // point.
    EXPECT_FLOAT_EQ(std::fabs(c->turn_speed), 8.3f);
}

// A segment handler that takes over once.
class once_handler_c final : public next_m0ve_handler_c {
public:
    // Returning true says that the handler has started a new segment, and the brain is not told;
    // false lets the arrival go on to the brain. The call is counted before the check, so the
    // second call is the one that declines.
    bool on_segment_end(client_automoved_c* client, float) override {
        ++calls;
        if (calls > 1) return false;
        // The handler passes itself on again, which is why it is also asked at the end of the
        // second segment.
        walk(client, kToPlusZ, 0.5f, false, false, this);
        return true;
    }
    int calls = 0;
};

TEST_F(WalkTest, SegmentHandlerTakesOverOnce) {
    client_automoved_c* c = walker(1, 10.0f, 10.0f);
    auto* head = new recording_brain_c();
    c->set_brain(head, false);
    brain_log().clear();
    // The handler lives on the stack while the client keeps a bare pointer to it. It must outlast
    // both segments, and the client has to drop the pointer at the end, which the test checks.
    once_handler_c handler;
    walk(c, kToPlusX, 0.5f, false, false, &handler);
    // Each frame covers 0.5, so the first ends the x segment and the second ends the z segment.
    // The last two must add nothing.
    for (int i = 0; i < 4; ++i) c->update(0.25f);
    EXPECT_EQ(handler.calls, 2);
    EXPECT_FLOAT_EQ(c->position[0], 10.5f);
    EXPECT_FLOAT_EQ(c->position[2], 10.5f);
    EXPECT_EQ(c->handler, nullptr);
    EXPECT_EQ(brain_log(), std::vector<std::string>{ev(head, 2, -1)});
}

TEST_F(WalkTest, ContactsReportOnceAndOffAtSeparation) {
    client_automoved_c* a = walker(1, 10.0f, 10.0f);
    client_automoved_c* b = walker(2, 10.8f, 10.0f);
    // A unit is found for a client by location and uid, so "fieldmap" and the numbers 1 and 2 must
    // match the map's name and the two walkers.
    logic_unit_c* ua = clienttest::add_map_unit(session->registry, "ua", "fieldmap", 1);
    logic_unit_c* ub = clienttest::add_map_unit(session->registry, "ub", "fieldmap", 2);
    // The neighbour list that the check runs through is tied by hand here, with b as the only
    // neighbour of a.
    a->prev = nullptr;
    a->next = b;
    b->prev = a;
    b->next = nullptr;
    ASSERT_TRUE(a->attach_logic_unit(map.get()));
    ASSERT_TRUE(b->attach_logic_unit(map.get()));
    ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
    a->flags |= CLIENT_INTERACT_ALWAYS;

    int on_reports = 0;
    // The server's reports are cleared in every round, so its filter cannot hide a repeat. A count
    // of 1 after five checks therefore comes from the contact record that the client keeps.
    for (int check = 0; check < 5; ++check) {
        a->track_interactions();
        for (const logic_interaction_s& r : server->interactions_on()) {
            EXPECT_EQ(r.active, ua);
            EXPECT_EQ(r.passive, ub);
            EXPECT_EQ(r.parameter, 0x1u);
            ++on_reports;
        }
        EXPECT_TRUE(server->interactions_off().empty());
        server->clear_interactions();  // the server's own repeat filter out of the way
    }
    EXPECT_EQ(on_reports, 1);
    ASSERT_EQ(a->contact_records().size(), 1u);
    EXPECT_EQ(a->contact_records()[0]->hits, 0x1u);

    // Now 10 units apart: the next check reports the separation and drops the contact record, so a
    // later touch counts as new.
    b->set_position(20.0f, 10.0f);
    a->track_interactions();
    EXPECT_TRUE(server->interactions_on().empty());
    ASSERT_EQ(server->interactions_off().size(), 1u);
    EXPECT_EQ(server->interactions_off()[0].passive, ub);
    EXPECT_TRUE(a->contact_records().empty());
    server->clear_interactions();

    // Paused: nothing; pulse: ON then OFF for a current contact.
    b->set_position(10.8f, 10.0f);
    a->pause_interactions();
    a->track_interactions();
    EXPECT_TRUE(server->interactions_on().empty());
    a->resume_interactions();
    a->pulse_interactions();
    EXPECT_EQ(server->interactions_on().size(), 1u);
    EXPECT_EQ(server->interactions_off().size(), 1u);
    // The links set by hand are undone before teardown, so that neither client is destroyed while
    // the other still points to it.
    a->prev = a->next = b->prev = b->next = nullptr;
}

// A region reports when its trigger zone names a unit of the session: bit
// 0x80000000 on entering and again at leaving; a zone whose name is no unit
// (or only a template's) reports nothing.
TEST_F(WalkTest, ARegionReportsWhenItsZoneNamesAUnit) {
    struct Case {
        const char* zone;
        bool is_template;
        bool reports;
    };
    const Case cases[] = {{"gate", false, true}, {"nobody", false, false}, {"mould", true, false}};
    client_automoved_c* a = walker(1, 10.0f, 10.0f);
    logic_unit_c* ua = clienttest::add_map_unit(session->registry, "ua", "fieldmap", 1);
    ASSERT_TRUE(a->attach_logic_unit(map.get()));
    a->flags |= CLIENT_INTERACT_ALWAYS;
    ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        logic_unit_c* zone_unit = nullptr;
        // For "nobody" no unit is made and zone_unit stays null.
        if (std::string(c.zone) != "nobody") {
            auto unit = std::make_unique<logic_unit_c>(&session->registry, servlib::storage_name_t(c.zone));
            if (c.is_template) unit->set_flags(logic_unit_c::kTemplate);
            zone_unit = session->registry.insert_unit(std::move(unit));
        }
        // The record repeats the field's present size, so loading it brings in the zone without
        // changing the dimensions.
        servlib::storage_folder_c record("passfield_c");
        record.add(new servlib::storage_uint_c("pass_szx", static_cast<std::uint32_t>(field->szx())));
        record.add(new servlib::storage_uint_c("pass_szy", static_cast<std::uint32_t>(field->szy())));
        auto* zones = new servlib::storage_folder_c("pass_trigger_zones");
        // The entry's name is the unit to look up, and the number before the # is the zone's tag,
        // the same 3 that the cells get below.
        zones->add(new servlib::storage_str_c(c.zone, servlib::str_c("3#a way through")));
        record.add(zones);
        field->load(record);
        // The tags are written after load(), so they land on the cells as the load leaves them.
        for (std::int32_t x = 20; x <= 22; ++x) field->cell(x, 10)->tags[0] = 3;
        server->clear_interactions();

        a->set_position3(21.0f, 10.0f, 0.0f);
        a->track_interactions();
        // The size is tested first, so that element 0 is not read from an empty list.
        const bool entered = server->interactions_on().size() == 1 && server->interactions_on()[0].active == ua &&
                             server->interactions_on()[0].passive == zone_unit &&
                             server->interactions_on()[0].parameter == 0x80000000u;
        EXPECT_EQ(entered, c.reports);
        // A wrong report would also leave entered false, so the cases that must stay silent need
        // the count as well.
        EXPECT_EQ(server->interactions_on().size(), c.reports ? 1u : 0u);
        a->set_position3(10.0f, 10.0f, 0.0f);
        a->track_interactions();
        EXPECT_EQ(server->interactions_off().size(), c.reports ? 1u : 0u);
        if (c.reports) {
            EXPECT_EQ(server->interactions_off()[0].passive, zone_unit);
        }
    }
}

TEST_F(WalkTest, AClientDestroyedByItsOwnCheckStopsTracking) {
    worldtest::test_atom_c* atom = add_walker(*map, *definition, 1, 10.0f, 10.0f);
    client_automoved_c* a = walker_of(atom);
    client_automoved_c* b = walker(2, 10.8f, 10.0f);
    client_automoved_c* c = walker(3, 9.2f, 10.0f);
    // The order is a, b, c. The stop happens at b with c still to come, so a loop that went on
    // would read the destroyed client's data.
    a->next = b;
    b->prev = a;
    b->next = c;
    c->prev = b;
    auto* head = new recording_brain_c();
    a->set_brain(head, false);
    // The brain deletes the atom on event 2, and the client and the brain itself go with it. The
    // whole chain runs inside track_interactions().
    head->delete_atom_on_arrival = atom;
    a->flags |= CLIENT_STOP_ON_TOUCH | CLIENT_INTERACT_DUE;
    a->stop_layer = 0;
    a->stop_uid = b->uid;
    a->track_interactions();  // stopping on b destroys a: nothing may touch it after
    EXPECT_EQ(map->walkers().size(), 2u);
    // Client a is gone, so b becomes the front of the list instead of pointing back at freed
    // memory.
    b->prev = nullptr;
    b->next = c;
}

// A client sent for the hero runs a scenario when it arrives: the one it
// was handed, once, else its atom's own (none here); the handed text
// survives a save.
TEST_F(WalkTest, ArrivalRunsTheHandedScenarioElseTheAtomsOwn) {
    struct Case {
        const char* handed;
        bool scenario_brain;
    };
    std::uint32_t uid = 0;
    for (const Case& c : {Case{"", false}, Case{"walk_away(2)", true}}) {
        client_automoved_c* mover = walker(++uid, 10.0f, 10.0f);
        mover->set_brain(new recording_brain_c(), false);
        // Being frozen makes start_segment() arrive at once, so the test needs no updates.
        mover->flags |= CLIENT_RUN_SCENARIO | CLIENT_TO_HERO | CLIENT_FROZEN;
        mover->arrival_scenario = c.handed;

        servlib::storage_folder_c saved("c");
        // Saved before the arrival, because arriving uses the handed text up.
        ASSERT_TRUE(client_c::save_sorted(mover, nullptr, nullptr, saved, 1));
        EXPECT_EQ(saved.find_item("amscn") != nullptr, c.scenario_brain) << c.handed;
        client_automoved_c* copy = walker(++uid, 30.0f, 30.0f);
        copy->load(saved);
        EXPECT_STREQ(copy->arrival_scenario.c_str(), c.handed);

        mover->start_segment(kToPlusX, 3.0f, nullptr, false, false);
        ASSERT_NE(mover->brains, nullptr);
        // The recording brain has type 0, so type 4 at the head shows that a scenario brain was
        // put on top of it.
        EXPECT_EQ(mover->brains->type == 4, c.scenario_brain) << c.handed;
        EXPECT_EQ(mover->flags & CLIENT_RUN_SCENARIO, 0u) << "once";
        EXPECT_EQ(mover->arrival_scenario.length(), 0u) << "used up";
    }
}

TEST_F(WalkTest, SaveFormRoundTripWithContacts) {
    client_automoved_c* a = walker(1, 10.0f, 10.0f);
    client_automoved_c* b = walker(2, 10.8f, 10.0f);
    a->flags |= CLIENT_BASE_POINT | CLIENT_NO_SLIDE;
    a->base_point[0] = 3.0f;
    a->base_angle = 0.5f;
    a->turn_speed = 0.25f;
    a->region = 7;
    a->stop_layer = 2;
    a->stop_uid = 9;
    a->goal_layer = 3;
    a->goal_uid = 11;
    a->path_request.points = {{1.0f, 2.0f}, {3.0f, 4.0f}};
    walk(a, kToPlusX, 2.0f, false, true);
    a->apply_transform();
    // The contact is entered by hand with mask 0x5; the saved list must show it under b's uid,
    // "2".
    a->add_contact_record(b, 0x5);

    servlib::storage_folder_c pfd("pfd");
    servlib::storage_folder_c saved("c");
    ASSERT_TRUE(client_c::save_sorted(a, &pfd, nullptr, saved, 1));
    std::string where;
    EXPECT_TRUE(client_check_record(saved, &where)) << where;
    // The whole value is compared, so a flag that should not be stored fails the test just as a
    // missing one does.
    EXPECT_EQ(saved.get_uint("amfl"), 0x1000u | 0x200u | 0x20u);
    const servlib::storage_folder_c* imps = pfd.find_folder("amprevimps");
    ASSERT_NE(imps, nullptr);
    EXPECT_EQ(imps->get_uint("m"), 1u);
    EXPECT_EQ(imps->get_uint("2"), 0x5u);
    // Without full, the hero's contacts are left out.
    b->flags |= CLIENT_HERO;
    servlib::storage_folder_c pfd2("pfd");
    servlib::storage_folder_c partial("c");
    ASSERT_TRUE(a->save(&pfd2, nullptr, partial, 0));
    EXPECT_EQ(pfd2.find_folder("amprevimps")->find_item("2"), nullptr);

    // The copy starts at (30, 30), so a position and a registered x of 10 can only come from the
    // record.
    client_automoved_c* copy = walker(3, 30.0f, 30.0f);
    copy->load(saved);
    EXPECT_FLOAT_EQ(copy->position[0], 10.0f);
    EXPECT_FLOAT_EQ(copy->distance, 2.0f);
    EXPECT_EQ(copy->region, 7u);
    EXPECT_EQ(copy->path_request.points.size(), 2u);
    EXPECT_NE(copy->atom->flags & COLSHAPE_REGISTERED, 0u);
    EXPECT_FLOAT_EQ(copy->atom->registered_x, 10.0f);
    // The copy was made with uid 3; it takes a's uid so that the two records can be equal.
    copy->atom->set_uid(1);
    servlib::storage_folder_c again("c");
    // Both saves get a null folder for contacts. The copy was loaded without that folder, so the
    // comparison covers the client's own record alone.
    ASSERT_TRUE(client_c::save_sorted(copy, nullptr, nullptr, again, 1));
    servlib::storage_folder_c plain("c");
    ASSERT_TRUE(client_c::save_sorted(a, nullptr, nullptr, plain, 1));
    EXPECT_EQ(tree_bytes(again), tree_bytes(plain));
}

}  // namespace

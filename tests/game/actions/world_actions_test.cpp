/*
 * Runs logic actions against a test world, a test session and the logic server's message queue,
 * which record what the actions ask for. The fixture raises the game UI flag and adds two units,
 * self and other; run() executes an action for self with an optional target. Most checks go
 * through tables of cases whose recorded calls, messages or reports are compared with expected
 * texts. The cases of a test share one fixture, so the records are cleared between them. Several
 * tests lower the UI flag near their end, after which actions must leave no trace.
 */
#include "game/actions/actor_platform_actions.h"
#include "game/actions/spawn_actions.h"
#include "game/actions/teleport_timer_actions.h"
#include "game/actions/var_script_actions.h"

#include "game/core/game_ui_port.h"
#include "game/logic/actor.h"

#include "tests/game/actions/actions_fixture.h"

#include "engine/servlib/maths/random.h"
#include "engine/zv/log.h"
#include "platform/win/system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <string_view>

using servlib::storage_folder_c;

namespace {

class WorldActionsTest : public actions_test_c {
protected:
    void SetUp() override {
        actions_test_c::SetUp();
        // A UI port object and the "exists" flag are both set up; tests lower just the flag to see
        // an action refuse to work.
        core->ui = std::make_unique<game_ui_port_c>();
        SetGameUiExists(true);
        self = add_unit("self");
        other = add_unit("other");
    }
    void TearDown() override {
        SetGameUiExists(false);
        actions_test_c::TearDown();
    }
    // self is the unit that performs the action. A null target is a normal case, and some actions
    // then fall back to self.
    void run(logic_action_c& action, logic_unit_c* target = nullptr) {
        la_execute_params_s params;
        params.self = self;
        params.target = target;
        action.execute(params);
    }
    // An actor listed (off) by the unit, with the unit as its dependent.
    actor_c* add_actor(std::uint32_t id, logic_unit_c* unit, bool on) {
        // The link is made on both sides: the unit lists the actor's id with its state, and the
        // actor lists the unit as a dependent. The session owns the actor; the returned pointer is
        // borrowed.
        auto actor = std::make_unique<actor_c>(id);
        unit->add_actor(id, on);
        actor->add_dependent(unit);
        session->actor_list.push_back(std::move(actor));
        return session->actor_list.back().get();
    }
    // The unit must already list the id, since the index found is used unchecked. "enabled" begins
    // as false, so a state that is not written reads as off.
    static bool actor_on(const logic_unit_c* unit, std::uint32_t id) {
        bool enabled = false;
        unit->actor_at(static_cast<std::uint32_t>(unit->actor_index(id)), &enabled);
        return enabled;
    }

    logic_unit_c* self = nullptr;
    logic_unit_c* other = nullptr;
};

// Covers one actor turned on, one turned off, one that no entry names and one entry without an
// actor. Actor 9 must keep its state, so an action changes just the actors it lists.
TEST_F(WorldActionsTest, ActorSwitchFollowsTheHighBitOfEachEntry) {
    add_actor(5, other, false);
    add_actor(7, other, true);
    add_actor(9, other, true);
    logic_action_actor_switch_c action;
    action.add_entry(5, true);
    action.add_entry(7, false);
    action.add_entry(42, true);  // no such actor: skipped
    run(action);
    EXPECT_TRUE(actor_on(other, 5));
    EXPECT_FALSE(actor_on(other, 7));
    EXPECT_TRUE(actor_on(other, 9));

    // Without the game UI nothing switches.
    SetGameUiExists(false);
    // This entry would turn actor 5 off; the actor staying on shows that the action stopped at the
    // missing UI.
    logic_action_actor_switch_c back;
    back.add_entry(5, false);
    run(back);
    EXPECT_TRUE(actor_on(other, 5));
}

TEST_F(WorldActionsTest, ActorSwitchStorageKeepsWholeEntries) {
    // No entries: an empty folder.
    logic_action_actor_switch_c empty;
    // With no entries not even an empty "a" item is written.
    EXPECT_EQ(empty.save()->count(), 0u);

    // Seven bytes: one entry, the tail dropped on the way back.
    const std::uint8_t bytes[] = {5, 0, 0, 0x80, 7, 0, 0};
    storage_folder_c folder("ACTOR_SWITCH");
    folder.add(new servlib::storage_file_c("a", bytes, sizeof bytes));
    logic_action_actor_switch_c loaded;
    loaded.load(folder);
    ASSERT_EQ(loaded.entry_count(), 1u);
    // The four bytes are read low byte first: 5, 0, 0, 0x80 give 0x80000005, which is id 5 with
    // the high bit set, meaning on.
    EXPECT_EQ(loaded.entry(0), 0x80000005u);
    auto saved = loaded.save();
    std::uint32_t size = 0;
    static_cast<const servlib::storage_file_c*>(saved->find_item("a"))->get_data(size);
    // Seven bytes hold one whole entry of four; the three left over were not kept, so saving
    // writes four.
    EXPECT_EQ(size, 4u);

    // "a" of another kind leaves the buffer empty, replacing what was there.
    storage_folder_c wrong("ACTOR_SWITCH");
    wrong.add(new servlib::storage_str_c("a", "5"));
    // Loads into the same object that still holds an entry, so the zero count shows that a load
    // replaces and does not add.
    loaded.load(wrong);
    EXPECT_EQ(loaded.entry_count(), 0u);
}

TEST_F(WorldActionsTest, SelfdestructZeroPostsTheRemovalToTheTargetElseSelf) {
    struct case_s {
        bool with_target;
        const char* expected;
    };
    for (const case_s c : {case_s{false, "self"}, case_s{true, "other"}}) {
        // The queue is shared by the cases, and the count of one below holds only if it is emptied
        // first.
        ModuleLogicServer_c::instance()->messages().clear_messages();
        logic_action_selfdestruct_c action;
        run(action, c.with_target ? other : nullptr);
        auto queue = posted();
        ASSERT_EQ(queue->count(), 1u);
        const auto* m = static_cast<const storage_folder_c*>(queue->get(0));
        EXPECT_EQ(std::string(m->get_str("msg").c_str()), "internal message");
        EXPECT_EQ(m->get_uint("tgt"), 1u);
        // "tlu" names the unit that receives the removal: the target when there is one, otherwise
        // self.
        EXPECT_EQ(std::string(m->get_str("tlu").c_str()), c.expected);
    }
    // No game UI: nothing posted.
    ModuleLogicServer_c::instance()->messages().clear_messages();
    SetGameUiExists(false);
    logic_action_selfdestruct_c action;
    run(action);
    EXPECT_EQ(posted()->count(), 0u);
}

// For the kinds accepted, the removal state is the mode plus one: 1 gives 2, 2 gives 3 and 3 gives
// 4. Other kinds, unbound units and unknown modes such as 4 or -1 record nothing, and no case
// posts a message.
TEST_F(WorldActionsTest, SelfdestructDyingOnlyForArmiesAndCharacters) {
    struct case_s {
        std::int32_t sdo;
        std::int32_t atom_kind;
        bool bound;
        std::int32_t removal_state;  // 0: nothing
    };
    const case_s cases[] = {
        {1, 3, true, 2}, {2, 3, true, 3}, {3, 6, true, 4},   // army, character
        {1, 5, true, 0}, {2, 1, true, 0},                    // a box, the hero
        {1, 3, false, 0},                                    // not bound to a map object
        {4, 3, true, 0}, {-1, 3, true, 0},                   // unknown modes
    };
    for (const case_s& c : cases) {
        world.dying.clear();
        ModuleLogicServer_c::instance()->messages().clear_messages();
        test_client_s client;
        client.atom_kind = c.atom_kind;
        // Brings self back to an unbound state before each case, because the client of the
        // previous case was local to its loop pass.
        self->set_flags(logic_unit_c::kRuntime);
        self->set_client(nullptr);
        if (c.bound) bind(self, client);
        logic_action_selfdestruct_c action;
        action.sdo = c.sdo;
        // other is passed as the target, yet the client recorded as dying is self's, so these
        // modes act on the performing unit.
        run(action, other);
        if (c.removal_state == 0) {
            EXPECT_TRUE(world.dying.empty()) << c.sdo << " kind " << c.atom_kind;
        } else {
            ASSERT_EQ(world.dying.size(), 1u) << c.sdo;
            EXPECT_EQ(world.dying[0].first, &client);
            EXPECT_EQ(world.dying[0].second, c.removal_state);
        }
        EXPECT_EQ(posted()->count(), 0u) << c.sdo;
    }
    // The last case's client has gone out of scope, so self must not go on pointing at it.
    self->set_client(nullptr);
}

TEST_F(WorldActionsTest, TimerModesReachTheSessionTimers) {
    struct case_s {
        std::uint32_t td;
        const char* lu;
        const char* expected;  // empty: no call
    };
    // Mode 0 sets a repeating timer, 2 a single one and 1 kills the timer; 3 is unknown and does
    // nothing. The unit text must name one existing unit: "$all" and "nobody" lead to no call.
    const case_s cases[] = {
        {0, "$self", "set self 2.500000 3 repeat"},
        {2, "other", "set other 2.500000 3 once"},
        {1, "$self", "kill self 3"},
        {3, "$self", ""},
        {0, "$all", ""},
        {0, "nobody", ""},
    };
    for (const case_s& c : cases) {
        session->timer_calls.clear();
        logic_action_timer_c action;
        action.td = c.td;
        action.idx = 3;
        action.per = 2.5f;
        action.lu.text = c.lu;
        run(action);
        if (*c.expected == '\0')
            EXPECT_TRUE(session->timer_calls.empty()) << c.td << " " << c.lu;
        else
            EXPECT_EQ(session->timer_calls, std::vector<std::string>{c.expected}) << c.td << " " << c.lu;
    }

    // The Action set's act_timer runs the same core with the script's record:
    // (td, idx[, lu[, per]]), per 1 by default.
    session->timer_calls.clear();
    // Five calls, three results: (2, 3) sets timer 3 once on self with the default period of 1,
    // the next two set and kill timer 4 on other, and "$all" and mode 7 are dropped without
    // stopping the script.
    ASSERT_TRUE(lua_run(R"(function probe()
        Action.act_timer(2, 3); Action.act_timer(0, 4, 'other', 0.5); Action.act_timer(1, 4, 'other')
        Action.act_timer(0, 5, '$all'); Action.act_timer(7, 5)
        return false end)"));
    logic_action_execute_script_c script;
    script.fname = "probe";
    run(script);
    EXPECT_EQ(session->timer_calls, (std::vector<std::string>{"set self 1.000000 3 once", "set other 0.500000 4 repeat",
                                                              "kill other 4"}));

    // Without the game UI nothing is asked.
    session->timer_calls.clear();
    SetGameUiExists(false);
    logic_action_timer_c action;
    run(action);
    EXPECT_TRUE(session->timer_calls.empty());
}

// The texts of the "QXE" log records written while it lives, as
// "<level> <function>: <text>".
class qxe_records_c final : public zv::ILogTracer {
public:
    // Raises the channel's level to include report records, since some tests expect level 3 lines
    // that would otherwise not be sure to arrive.
    qxe_records_c() { zv::setLogLevel(zv::LOG_REPORT, u"QXE"); }
    // Leaves out records of other channels. The null test comes first because a string view cannot
    // be made from a null pointer.
    void write(const zv::LogRecord& r) override {
        if (r.channel == nullptr || std::u16string_view(r.channel) != u"QXE") return;
        lines.push_back(std::to_string(r.level) + " " + platform::toUtf8(r.function) + ": " + platform::toUtf8(r.text));
    }
    std::vector<std::string> lines;
};

// Turns a unit into a portal: the name that teleport looks for is the text of its ".portal"
// variable, not the unit's own name. With "placed" false the flag is left unset, which makes a
// portal that exists but cannot be used.
logic_unit_c* world_actions_portal(logic_unit_c* unit, const char* name, const char* location, bool placed) {
    // The variable has to be in the table before find() on the next line, whose result is used
    // without a check.
    unit->vars().put(std::make_unique<logic_var_c>(".portal", 0), ".portal");
    unit->vars().find(".portal")->set_str(unit, name);
    unit->set_location(location);
    if (placed) unit->set_flags(unit->flags() | logic_unit_c::kPlaced);
    unit->set_position(30.0f, 2.0f, -40.0f);
    return unit;
}

// The portals differ in one respect each: "north" is here and placed, "south" lies in another
// location, and "west" is not placed. First the walker is moved, then the angle is taken over,
// then a boat is moved in its place, and last come the refusals.
TEST_F(WorldActionsTest, TeleportPutsTheWalkerOrItsBoatOnThePortal) {
    logic_unit_c* gate = world_actions_portal(add_unit("gate"), "north", "here", true);
    world_actions_portal(add_unit("far"), "south", "elsewhere", true);
    world_actions_portal(add_unit("unplaced"), "west", "here", false);
    // Made now but bound to the gate later, so that the first round sees a portal without an angle
    // of its own.
    test_client_s gate_client;
    gate_client.yaw = 1.25f;
    test_client_s walker;
    walker.flags = action_world_port_c::kClientWalking;
    walker.yaw = -0.5f;
    bind(self, walker);

    struct case_s {
        const char* portal;
        bool moved;
        const char* report;  // null: none
    };
    const case_s cases[] = {
        {"south", false, "logic_action_teleport can teleport within current location only"},
        {"west", false, nullptr},      // not placed: silent
        {"nowhere", false, nullptr},   // unknown: silent
        {"north", true, nullptr},
    };
    for (const case_s& c : cases) {
        scenario_reports().clear();
        // Sets the walker back to the origin, so that a move in one case cannot pass for a move in
        // the next.
        walker.position[0] = walker.position[2] = 0.0f;
        logic_action_teleport_c action;
        action.tppt = c.portal;
        run(action);
        EXPECT_EQ(walker.position[0], c.moved ? 30.0f : 0.0f) << c.portal;
        EXPECT_EQ(walker.position[2], c.moved ? -40.0f : 0.0f) << c.portal;
        EXPECT_EQ(reported(c.report != nullptr ? c.report : ""), c.report != nullptr) << c.portal;
        if (c.report == nullptr) {
            EXPECT_TRUE(scenario_reports().empty()) << c.portal;
        }
    }
    EXPECT_EQ(walker.yaw, -0.5f) << "a portal without a map object keeps the angle";

    // A portal bound to a map object gives its angle too.
    bind(gate, gate_client);
    logic_action_teleport_c action;
    action.tppt = "north";
    run(action);
    EXPECT_EQ(walker.yaw, 1.25f);

    // The hero in a boat: the boat moves, the hero stays aboard it.
    test_client_s boat;
    // From here the world reports a boat for the hero. Together with the hidden flag on the walker
    // this sends the move to the boat.
    world.boat = as_client(boat);
    walker.flags |= action_world_port_c::kClientHidden;
    walker.position[0] = 0.0f;
    run(action);
    EXPECT_EQ(boat.position[0], 30.0f);
    EXPECT_EQ(boat.position[2], -40.0f);
    EXPECT_EQ(boat.yaw, 1.25f);
    // The walker was set to 0 before the run and is still there, so its own position was not
    // written while aboard.
    EXPECT_EQ(walker.position[0], 0.0f);

    // Refusals: no client, not a walker.
    scenario_reports().clear();
    // Clears the walking flag along with the hidden one, so the client still exists but is no
    // longer taken for an actor.
    walker.flags = 0;
    run(action);
    EXPECT_TRUE(reported("logic_action_teleport: client is not actor"));
    self->set_flags(logic_unit_c::kRuntime);
    // With the client gone as well, the action reports the missing client instead of the wrong
    // kind.
    self->set_client(nullptr);
    run(action);
    EXPECT_TRUE(reported("logic_action_teleport: logic unit has no client"));
}

// The location name is cut after its last dot: "a.b.c" acts on "c", "plain" has no dot and is used
// whole, and "a.missing" leads to "missing", which is not known. The flag isim chooses between
// "now" and "later".
TEST_F(WorldActionsTest, SwitchLandTexpackActsOnTheLocationAfterTheLastDot) {
    world.locations["c"] = "";
    world.locations["plain"] = "";
    struct case_s {
        const char16_t* locn;
        bool isim;
        const char* location;  // null: unknown
        const char* expected;
    };
    const case_s cases[] = {
        {u"a.b.c", false, "c", "snow later"},
        {u"plain", true, "plain", "snow now"},
        {u"a.missing", true, nullptr, nullptr},
    };
    for (const case_s& c : cases) {
        // A new recorder for each case, so the lines compared belong to that case alone.
        qxe_records_c log;
        logic_action_switch_land_texpack_c action;
        action.locn = c.locn;
        action.ntpn = u"snow";
        action.isim = c.isim;
        run(action);
        if (c.location != nullptr) {
            EXPECT_EQ(world.locations[c.location], c.expected);
            EXPECT_TRUE(log.lines.empty());
        } else {
            EXPECT_EQ(log.lines, std::vector<std::string>{"1 logic_action_switch_land_texpack_c::execute: Invalid "
                                                          "location name: didn't find, won't switch"});
        }
    }
    // Load and save leave their report records; names are kept to 63 units.
    qxe_records_c log;
    storage_folder_c folder("SWITCH_LAND_TEXPACK");
    folder.add(new servlib::storage_wstr_c("locn", servlib::storage_wstr_t(std::u16string(70, u'x').c_str())));
    folder.add(new servlib::storage_wstr_c("ntpn", u"snow"));
    // Any number but 0 counts as true, and saving writes a plain 1, so the 5 is not kept.
    folder.add(new servlib::storage_int_c("isim", 5));
    logic_action_switch_land_texpack_c loaded;
    loaded.load(folder);
    EXPECT_EQ(loaded.locn.length(), 63u);
    EXPECT_TRUE(loaded.isim);
    EXPECT_EQ(loaded.save()->get_int("isim", -1), 1);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"3 logic_action_switch_land_texpack_c::load: SwitchLandTexPack: Load",
                                                   "3 logic_action_switch_land_texpack_c::save: SwitchLandTexPack: Save"}));
}

// The operation sits in the bits from 16 up: 0 places, 1 removes, 2 sends and 3 sets the stop.
// 0x100000 adds unique placement, and 6 is no operation, so nothing is called.
TEST_F(WorldActionsTest, PlatformOperationsReachTheMonorails) {
    // Added as tram, lift, tram, which gives the numbers 1, 2 and 3. That is why a stop for "tram"
    // shows up as calls for 1 and 3 and passes over 2.
    world.add_platform("tram");
    world.add_platform("lift");
    world.add_platform("tram");
    struct case_s {
        std::uint32_t un;
        const char* lun;
        const char* stn;
        float sp;
        std::vector<std::string> calls;
    };
    // When sending, a stop text is applied first to each platform of that name, and an empty one
    // is skipped. For operation 3 the empty text is passed on as it is. Placing, removing and
    // sending are each one call by name.
    const case_s cases[] = {
        {0x000000, "", "depot", 3.0f, {"place tram depot"}},
        {0x100000, "", "depot", 3.0f, {"place tram depot unique"}},
        {0x010000, "", "depot", 5.0f, {"remove tram depot"}},
        {0x010000, "upper", "", 5.0f, {"remove tram "}},
        {0x020000, "upper", "", 0.0f, {"stop 1 upper", "stop 3 upper", "send tram  0.000000"}},
        {0x020000, "", "depot", 2.0f, {"send tram depot 2.000000"}},
        {0x030000, "", "", 2.0f, {"stop 1 ", "stop 3 "}},
        {0x060000, "upper", "depot", 2.0f, {}},  // no such operation
    };
    for (const case_s& c : cases) {
        world.monorail_calls.clear();
        logic_action_platform_c action;
        action.un = c.un;
        action.pln = "tram";
        action.lun.text = c.lun;
        action.stn = c.stn;
        action.sp = c.sp;
        run(action);
        EXPECT_EQ(world.monorail_calls, c.calls) << std::hex << c.un;
    }
}

// Listeners are added to both trams, fired, removed, and at last dropped because their unit is
// gone. The lift, with another name, shows that platforms not named stay untouched.
TEST_F(WorldActionsTest, PlatformListenersAreAddedOnceRemovedEverywhereAndFire) {
    auto* tram1 = world.add_platform("tram");
    auto* lift = world.add_platform("lift");
    auto* tram2 = world.add_platform("tram");
    // Stations are numbered in this order, so "hill" is 1, the station stored in the listener and
    // used for firing below.
    world.stations = {"depot", "hill"};
    // The low bits of "un" choose the lists: 5 is bits 0 and 2, so lists 0 and 2, and 2 is list 1.
    // 0x40000 is the listen operation, and 0x200000 makes the entry leave after it has fired.
    auto listen = [&](std::uint32_t un, const char* stn, std::int32_t cuv, const char* lun = "$self") {
        logic_action_platform_c action;
        action.un = un;
        action.pln = "tram";
        action.stn = stn;
        action.cuv = cuv;
        action.lun.text = lun;
        run(action);
    };
    listen(0x40005, "", 9);
    listen(0x40005, "", 9);  // equal entries are not added twice
    listen(0x240002, "hill", 4);
    listen(0x40001, "nowhere", 6, "other");  // unknown station: any
    listen(0x40001, "", 1, "nobody");        // no unit: nothing
    // List 0 holds two entries, one of self and one of other; the repeated call added none. Both
    // have station -1, which stands for any station: one was given no station, the other an
    // unknown one.
    for (auto* tram : {tram1, tram2}) {
        ASSERT_EQ(tram->listeners.list(0).size(), 2u);
        EXPECT_EQ(tram->listeners.list(0)[0].station, -1);
        EXPECT_EQ(tram->listeners.list(0)[1].station, -1);
        EXPECT_EQ(tram->listeners.list(0)[1].unit.get<logic_unit_c>(), other);
        ASSERT_EQ(tram->listeners.list(1).size(), 1u);
        EXPECT_EQ(tram->listeners.list(1)[0].station, 1);
        EXPECT_TRUE(tram->listeners.list(1)[0].once);
        EXPECT_EQ(tram->listeners.list(2).size(), 1u);
        EXPECT_TRUE(tram->listeners.list(3).empty());
    }
    EXPECT_TRUE(lift->listeners.list(0).empty());

    // Firing: the station filter, one-shot entries leave, the event goes from
    // and to the unit with its value.
    tram1->listeners.fire(1, 0);
    EXPECT_EQ(posted()->count(), 0u);
    // The entry waits for station 1, so firing for station 0 above posted nothing and this one
    // posts its event.
    tram1->listeners.fire(1, 1);
    auto queue = posted();
    ASSERT_EQ(queue->count(), 1u);
    const auto* m = static_cast<const storage_folder_c*>(queue->get(0));
    EXPECT_EQ(std::string(m->get_str("msg").c_str()), "CUSTOM_EVENT");
    EXPECT_EQ(m->get_int("par"), 4);
    EXPECT_EQ(m->get_uint("tgt"), 1u);
    EXPECT_EQ(std::string(m->get_str("tlu").c_str()), "self");
    EXPECT_EQ(std::string(m->get_str("slu").c_str()), "self");
    // The entry was marked once, and having fired it is gone from this tram; the other tram keeps
    // its own list.
    EXPECT_TRUE(tram1->listeners.list(1).empty());
    ModuleLogicServer_c::instance()->messages().clear_messages();
    tram1->listeners.fire(0, 7);
    // Both entries of list 0 accept any station, even 7, so self and other each get an event.
    EXPECT_EQ(posted()->count(), 2u);
    EXPECT_EQ(tram1->listeners.list(0).size(), 2u) << "lasting entries stay";

    // Stop listening: every list, whatever the mask.
    listen(0x50000, "", 0);
    // self is taken out of each list although the mask was 0; the entry left in list 0 is other's.
    for (auto* tram : {tram1, tram2}) {
        EXPECT_EQ(tram->listeners.list(0).size(), 1u);
        EXPECT_TRUE(tram->listeners.list(1).empty());
        EXPECT_TRUE(tram->listeners.list(2).empty());
    }
    // A unit that goes is dropped at the next firing.
    ModuleLogicServer_c::instance()->messages().clear_messages();
    // The listener still refers to the removed unit. Firing finds that the unit is gone, posts
    // nothing and clears the entry.
    registry.remove_unit(other);
    tram2->listeners.fire(0, 0);
    EXPECT_EQ(posted()->count(), 0u);
    EXPECT_TRUE(tram2->listeners.list(0).empty());
}

// Prepares what a spawn needs: a loaded location that matches self's label, an atom definition
// "wolf", a template unit with a variable, and a fixed random state so that drawn values repeat
// from run to run.
class SpawnClientTest : public WorldActionsTest {
protected:
    void SetUp() override {
        WorldActionsTest::SetUp();
        world.locations["field"] = "";
        // The label chooses the location of the spawn, and the position below becomes the position
        // of the new object.
        self->set_location("field");
        self->set_position(3.0f, 1.0f, 4.0f);
        core->atoms.insert_owned("wolf", new storage_folder_c("wolf"));
        model = add_unit("wolf_template");
        // Marks the unit as a template; the spawn makes a copy of it, and the template itself must
        // stay as it is.
        model->set_flags(logic_unit_c::kTemplate);
        model->vars().put(std::make_unique<logic_var_c>("hp", 0), "hp");
        model->vars().find("hp")->set_int(model, 10);
        core->random_state = 1234;
    }
    // Gives an action that succeeds as it stands, so a test changes just what it is about. Angle
    // and scale are texts because they may describe a random range; the angle is in degrees.
    std::unique_ptr<logic_action_spawn_client_c> spawn(const char* angle = "0", const char* scale = "1") {
        auto action = std::make_unique<logic_action_spawn_client_c>();
        action->luname = "wolf_template";
        action->atom = "wolf";
        action->angle = angle;
        action->scale = scale;
        action->anim = "howl";
        action->blend = 0.5f;
        return action;
    }
    logic_unit_c* model = nullptr;
};

// Checks the object, the order of the world calls, the cloned unit with its variables, and the
// links between spawner and spawned.
TEST_F(SpawnClientTest, SpawnsAPlacedStartedRegisteredObjectWithAClonedUnit) {
    test_client_s self_client;
    // Self's own atom carries the inherited flag, and the spawned object is expected to take it
    // over.
    self_client.atom_flags = action_world_port_c::kAtomInherited;
    bind(self, self_client);
    auto action = spawn("90", "2");
    action->vars.put(std::make_unique<logic_var_c>("hp", 0), "hp");
    action->vars.find("hp")->set_int(nullptr, 25);
    action->vars.put(std::make_unique<logic_var_c>("pack", 0), "pack");
    action->vars.find("pack")->set_int(nullptr, 3);
    run(*action);

    ASSERT_EQ(world.spawned.size(), 1u);
    const test_client_s& made = *world.spawned[0];
    // 90 degrees given in the action arrive as a quarter turn in radians, pi / 2.
    EXPECT_FLOAT_EQ(made.yaw, 1.5707963f);
    EXPECT_EQ(made.scale, 2.0f);
    EXPECT_EQ(made.position[0], 3.0f);
    EXPECT_EQ(made.position[2], 4.0f);
    EXPECT_TRUE(made.inherited);
    // The order matters: the object is created, then registered with the server, then started with
    // its opacity and animation.
    EXPECT_EQ(world.spawn_calls, (std::vector<std::string>{"create field wolf", "register", "start 0.500000 howl"}));
    logic_unit_c* unit = self->master_unit();
    ASSERT_NE(unit, nullptr);
    EXPECT_NE(unit, model);
    EXPECT_EQ(unit->spawner_unit(), self);
    EXPECT_EQ(unit->client(), as_client(*world.spawned[0]));
    EXPECT_EQ(var_int(unit, "hp"), 25) << "the action's value wins";
    EXPECT_EQ(var_int(unit, "pack"), 3) << "missing ones are copied in";
    // The template still has 10, so the action's 25 went into the clone's own variable.
    EXPECT_EQ(var_int(model, "hp"), 10);

    // Each spawn moves the master link to the newest unit.
    run(*spawn());
    // self's master link now leads to the second unit, while the first keeps its link back to
    // self, so the two directions are independent.
    logic_unit_c* second = self->master_unit();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, unit);
    EXPECT_EQ(second->spawner_unit(), self);
    EXPECT_EQ(unit->spawner_unit(), self);
    // A unit that goes leaves no link pointing at it.
    registry.remove_unit(second);
    // The link becomes null and does not fall back to the earlier unit, which still exists.
    EXPECT_EQ(self->master_unit(), nullptr);
}

TEST_F(SpawnClientTest, AnglesAndScalesFromRandomTexts) {
    // Three numbers joined by colons: 0, 90, 180 or 270 degrees, never 360.
    std::set<int> degrees;
    // Two hundred draws over four possible values make it all but impossible to miss one, and the
    // fixed random state keeps the outcome the same in each run.
    for (int i = 0; i < 200; ++i) run(*spawn("0:90:360"));
    // Turns radians back to degrees and rounds them, because the float conversion does not return
    // exactly 90 or 180.
    for (const auto& c : world.spawned) degrees.insert(static_cast<int>(std::lround(c->yaw / 0.017453292f)));
    EXPECT_EQ(degrees, (std::set<int>{0, 90, 180, 270}));

    // The same state draws the same values; the scale is drawn first.
    core->random_state = 99;
    world.spawned.clear();
    run(*spawn("0:360", "1:2"));
    // Repeats the two draws on a copy of the state in the same order. Drawing the angle first
    // would give both results other numbers.
    std::uint32_t state = 99;
    const float scale = servlib::random_float_from_spec(&state, "1:2", 0.0f);
    const float angle = servlib::random_float_from_spec(&state, "0:360", 0.0f) * 0.017453292f;
    ASSERT_EQ(world.spawned.size(), 1u);
    EXPECT_EQ(world.spawned[0]->scale, scale);
    EXPECT_EQ(world.spawned[0]->yaw, angle);
    // Equal states show that the spawn took no further random values beyond these two.
    EXPECT_EQ(core->random_state, state);

    // Loaded without "scale": scale 0; made by the factory: scale 1.
    world.spawned.clear();
    storage_folder_c folder("SPAWN_CLIENT");
    folder.add(new servlib::storage_str_c("luname", "wolf_template"));
    folder.add(new servlib::storage_str_c("atom", "wolf"));
    logic_action_spawn_client_c loaded;
    loaded.load(folder);
    run(loaded);
    // An action made by the factory has its own defaults, so setting just the atom is enough to
    // spawn with scale 1.
    auto made = logic_action_c::create("SPAWN_CLIENT");
    static_cast<logic_action_spawn_client_c*>(made.get())->atom = "wolf";
    run(*made);
    ASSERT_EQ(world.spawned.size(), 2u);
    EXPECT_EQ(world.spawned[0]->scale, 0.0f);
    EXPECT_EQ(world.spawned[0]->yaw, 0.0f);
    EXPECT_EQ(world.spawned[1]->scale, 1.0f);
}

// Each case fails at a different step, and the list of calls shows how far the spawn got: none for
// an unknown atom, "create" alone when the atom is not made or is refused, and all three when just
// the template is missing.
TEST_F(SpawnClientTest, FailuresReportAndStopWhereTheyShould) {
    struct case_s {
        const char* name;
        const char* atom;
        const char* luname;
        bool made;
        bool refused;
        std::uint32_t client_flags;
        std::vector<std::string> calls;
        const char* report;  // null: none
        bool unit;
    };
    // A missing template still leaves a started object, but without a unit. The hero case is a
    // report and not a stop: the unit is made all the same.
    const case_s cases[] = {
        {"unknown atom", "bear", "wolf_template", true, false, 0, {}, "atom not found: bear", false},
        {"empty atom", "", "wolf_template", true, false, 0, {}, "atom not found: ", false},
        {"not made", "wolf", "wolf_template", false, false, 0, {"create field wolf"}, nullptr, false},
        {"refused", "wolf", "wolf_template", true, true, 0, {"create field wolf"},
         "Atom not added to location! <spawned atom>", false},
        {"no template", "wolf", "nobody", true, false, 0, {"create field wolf", "register", "start 0.500000 howl"},
         "LOGIC_ACTION_SPAWN_CLIENT : Template logic unit not found: nobody", false},
        {"hero client", "wolf", "wolf_template", true, false, action_world_port_c::kClientHero,
         {"create field wolf", "register", "start 0.500000 howl"}, "Old hero detected!", true},
    };
    for (const case_s& c : cases) {
        scenario_reports().clear();
        world.spawn_calls.clear();
        world.atoms_made = c.made;
        world.refuse_atoms = c.refused;
        world.new_client_flags = c.client_flags;
        // Clears the link left by an earlier case; otherwise the last check could find an old unit
        // and take it for a new one.
        self->set_master(nullptr);
        auto action = spawn();
        action->atom = c.atom;
        action->luname = c.luname;
        run(*action);
        EXPECT_EQ(world.spawn_calls, c.calls) << c.name;
        if (c.report != nullptr)
            EXPECT_TRUE(reported(c.report)) << c.name;
        else
            EXPECT_TRUE(scenario_reports().empty()) << c.name;
        EXPECT_EQ(self->master_unit() != nullptr, c.unit) << c.name;
    }

    // No location loaded by self's label, or no game UI: nothing at all.
    world.spawn_calls.clear();
    world.atoms_made = true;
    world.refuse_atoms = false;
    self->set_location("elsewhere");
    run(*spawn());
    SetGameUiExists(false);
    // Puts the good location back while the UI is off, so that the missing UI alone is what stops
    // the second run.
    self->set_location("field");
    run(*spawn());
    EXPECT_TRUE(world.spawn_calls.empty());
}

// Tells two kinds of defaults apart: those of an action made by the factory and those of keys
// absent on loading. After that, actions of each type go through load and save, and the bytes are
// compared.
TEST_F(WorldActionsTest, StorageDefaultsAndRoundTrip) {
    // TIMER: made with per 1, idx -1, "$self"; loaded empty: per 0, idx 0.
    auto timer = logic_action_c::create("TIMER")->save();
    EXPECT_EQ(timer->get_float("per", -1.0f), 1.0f);
    // The index is held unsigned, so the factory's -1 is a wrapped value that reads as -1 again
    // through get_int().
    EXPECT_EQ(timer->get_int("idx", 0), -1);
    EXPECT_EQ(std::string(timer->get_str("lu").c_str()), "$self");
    logic_action_timer_c bare_timer;
    bare_timer.load(storage_folder_c("TIMER"));
    EXPECT_EQ(bare_timer.per, 0.0f);
    EXPECT_EQ(bare_timer.idx, 0u);
    EXPECT_EQ(std::string(bare_timer.lu.text.c_str()), "$self");
    // PLATFORM: made with "$self", sp 3, unique placement; loaded empty: "",
    // sp 3, un 0; all six keys written.
    auto platform = logic_action_c::create("PLATFORM")->save();
    EXPECT_EQ(std::string(platform->get_str("lun").c_str()), "$self");
    EXPECT_EQ(platform->get_uint("un"), 0x100000u);
    EXPECT_EQ(platform->count(), 6u);
    logic_action_platform_c bare_platform;
    bare_platform.load(storage_folder_c("PLATFORM"));
    EXPECT_EQ(std::string(bare_platform.lun.text.c_str()), "");
    EXPECT_EQ(bare_platform.sp, 3.0f);
    EXPECT_EQ(bare_platform.un, 0u);
    // SPAWN_CLIENT: "flags" keeps three bits; "vars" replaces the table only
    // when it is a folder.
    storage_folder_c spawn_folder("SPAWN_CLIENT");
    // 0xFF has eight bits set and 7 keeps the lowest three, which is what must be saved.
    spawn_folder.add(new servlib::storage_uint_c("flags", 0xFF));
    spawn_folder.add(new servlib::storage_str_c("vars", "x"));
    logic_action_spawn_client_c bare_spawn;
    bare_spawn.vars.put(std::make_unique<logic_var_c>("kept", 0), "kept");
    // "vars" is a string here, so the table stays as it was and "kept" is still found after the
    // load.
    bare_spawn.load(spawn_folder);
    EXPECT_EQ(bare_spawn.save()->get_uint("flags"), 7u);
    EXPECT_NE(bare_spawn.vars.find("kept"), nullptr);
    EXPECT_EQ(bare_spawn.blend, 1.0f);
    // SELFDESTRUCT: absent sdo 0.
    logic_action_selfdestruct_c bare_sd;
    // Starts from 5 so that the 0 after loading must come from the load, not from the initial
    // value.
    bare_sd.sdo = 5;
    bare_sd.load(storage_folder_c("SELFDESTRUCT"));
    EXPECT_EQ(bare_sd.sdo, 0);

    storage_folder_c list("actions");
    {
        logic_action_timer_c t;
        t.td = 2;
        t.idx = 9;
        t.per = 0.25f;
        t.lu.text = "other";
        // The folder takes ownership of what save() returns, hence the release().
        list.add(t.save().release());
        logic_action_selfdestruct_c s;
        s.sdo = 3;
        list.add(s.save().release());
        logic_action_actor_switch_c a;
        a.add_entry(5, true);
        a.add_entry(7, false);
        list.add(a.save().release());
        // An action without entries is kept in the list on purpose, since its folder is empty and
        // must still come back as an action.
        list.add(logic_action_actor_switch_c().save().release());
        logic_action_platform_c p;
        // Combines the once bit, the listen operation and the mask 5 in one number, so that losing
        // any part of it changes the bytes.
        p.un = 0x240005;
        p.pln = "tram";
        p.stn = "hill";
        p.cuv = -3;
        p.sp = 0.5f;
        list.add(p.save().release());
        logic_action_teleport_c t2;
        t2.tppt = "north";
        list.add(t2.save().release());
        logic_action_spawn_client_c sc;
        sc.luname = "wolf_template";
        sc.atom = "wolf";
        sc.angle = "0:90:360";
        sc.scale = "1,2";
        sc.anim = "howl";
        sc.blend = 0.25f;
        sc.flags = 5;
        sc.vars.put(std::make_unique<logic_var_c>("hp", 0), "hp");
        sc.vars.find("hp")->set_int(nullptr, 25);
        list.add(sc.save().release());
        logic_action_switch_land_texpack_c x;
        x.locn = u"a.b";
        x.ntpn = u"snow";
        x.isim = true;
        list.add(x.save().release());
    }
    action_container_c first;
    first.load(&list);
    // Eight were added and eight must load, so no folder was skipped as unknown, the empty one
    // included.
    ASSERT_EQ(first.action_count(), 8u);
    auto once = first.save("actions");
    action_container_c second;
    second.load(once.get());
    // Two comparisons: a second pass changes nothing more, and the first pass gave back the
    // original list byte for byte.
    EXPECT_EQ(action_tree_bytes(*once), action_tree_bytes(*second.save("actions")));
    EXPECT_EQ(action_tree_bytes(list), action_tree_bytes(*once));
}

}  // namespace

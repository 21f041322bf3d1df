/*
 * Runs the location-switch action against fake world, camera, session and UI ports, and checks
 * what travel it asks for. The fixture plugs the fakes into the shared modules; a test then
 * executes an action or calls do_switch directly and reads the session's call record, the hero's
 * client and the camera. The switch lock, the pending action and the port pointers are global
 * state, so the fixture resets them around each test. Time and messages stand still until a test
 * pumps them, through settle, the core's timers or the message dispatch. Later tests cover
 * storage, map icons, battle descriptions and seeds.
 */
#include "game/actions/switch_location_action.h"

#include "game/actions/action_world_port.h"
#include "game/actions/actions_install.h"
#include "game/core/game_camera_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/escape_handler.h"
#include "game/location/game_location.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/actor.h"
#include "game/logic/msg_inpool.h"
#include "game/actions/army_actions.h"
#include "game/logic/unit_traps.h"
#include "game/core/module_config.h"
#include "game/logic/army.h"
#include "game/scenario/trap.h"
#include "engine/servlib/storage/blockpar.h"

#include "tests/game/scenario/scenario_fixture.h"
#include "tests/game/atoms/atom_fixture.h"
#include "game/location/location_map.h"

#include "engine/servlib/maths/random.h"
#include "engine/zv/log.h"
#include "platform/win/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using servlib::storage_folder_c;

namespace {

// A client of this test's world: a pose and whether it is shown.
struct switch_client_s {
    // Held as x, height, z. The fake world's place_client writes indexes 0 and 2, so a move leaves
    // the height as it was.
    float position[3] = {};
    float yaw = 0.0f;
    bool hidden = false;
    std::uint32_t id = 0;
};
// The engine type serves purely as a handle here: the pointer really leads to a switch_client_s
// and has to go back through switch_of_client before it is read. Using it as a real client_c would
// read the wrong memory.
client_c* switch_as_client(switch_client_s& c) { return reinterpret_cast<client_c*>(&c); }
// Undoes switch_as_client. The const_cast lets the port's setters write through their const
// reference, which is legal because the clients made in these tests are themselves non-const
// objects.
switch_client_s& switch_of_client(const client_c& c) {
    return const_cast<switch_client_s&>(*reinterpret_cast<const switch_client_s*>(&c));
}

// Answers the action's questions about clients from the plain switch_client_s records and writes
// its moves back into them, so a test can compare a pose or the hidden state directly after a
// switch.
class switch_world_c final : public action_world_port_c {
public:
    bool client_pose(const client_c& client, float (&position)[3], float* yaw) override {
        // The parameter is a reference to an array, so sizeof gives the full 12 bytes of three
        // floats and not the size of a pointer.
        std::memcpy(position, switch_of_client(client).position, sizeof position);
        *yaw = switch_of_client(client).yaw;
        return true;
    }
    std::uint32_t client_id(const client_c& client) override { return switch_of_client(client).id; }
    // The client asked about is ignored: one pointer answers for them all. Null means on foot, and
    // setting it puts the hero aboard.
    const client_c* hero_boat(const client_c&) override { return boat; }
    void place_client(const client_c& client, float x, float z) override {
        switch_of_client(client).position[0] = x;
        switch_of_client(client).position[2] = z;
    }
    void set_client_angle(const client_c& client, float yaw) override { switch_of_client(client).yaw = yaw; }
    void set_client_hidden(const client_c& client, bool hidden) override { switch_of_client(client).hidden = hidden; }
    // The session only records the atoms it is given: a token stands for them.
    atom_c* client_atom(const client_c&) override { return reinterpret_cast<atom_c*>(&atom_token); }
    // Just the client with id 77 has an atom that can play animations. A client left at the
    // default id 0 gets null, so the other tests also exercise a switch that finds no atom to
    // stop.
    atom_c* animated_atom(const client_c& client) override {
        return switch_of_client(client).id == 77 ? animated : nullptr;
    }
    atom_c* animated = nullptr;  // the atom of the client with id 77
    bool take_off_platform(const client_c& client) override {
        taken_off.push_back(switch_of_client(client).id);
        return true;
    }
    // Client ids in the order they were taken off; a repeated removal would show as a second
    // entry.
    std::vector<std::uint32_t> taken_off;
    const client_c* hero_client() override { return hero; }
    const client_c* hero = nullptr;
    const client_c* boat = nullptr;
    // Its address is what gets handed out as an atom pointer; the value is not read. The fake
    // session drops the atom argument, so nothing here looks behind the pointer.
    int atom_token = 0;
};

// A follow camera that can be missing. While present is false each method refuses and leaves both
// its outputs and its records untouched, which lets a test tell a switch that skipped the camera
// from one that set it.
class switch_camera_c final : public game_camera_port_c {
public:
    bool hero_follow_view(float& yaw, float& pitch, float& distance) override {
        if (!present) return false;
        yaw = view[0], pitch = view[1], distance = view[2];
        return true;
    }
    bool set_hero_follow_view(float yaw, float pitch, float distance) override {
        if (!present) return false;
        view[0] = yaw, view[1] = pitch, view[2] = distance;
        // Counted after the presence check, so a refused call does not raise the number.
        ++views_set;
        return true;
    }
    bool aim_hero_camera(CamCtl_LookAtLocalHero_c*, const float position[4]) override {
        if (!present) return false;
        // The target's height at index 1 is dropped, as the tests compare ground positions.
        aimed.push_back({position[0], position[2]});
        return true;
    }
    bool present = false;
    float view[3] = {};
    int views_set = 0;
    std::vector<std::pair<float, float>> aimed;  // (x, z) of each target given
};

class switch_location_c final : public game_location_c {
public:
    switch_location_c() : game_location_c(nullptr) {}
    // A derived destructor body runs before the base destructor, so the flag is already up while
    // the base part is torn down.
    ~switch_location_c() override { flags |= LOCATION_DESTROYING; }
    location_data_c* bind_location_data() override { return nullptr; }
    bool load_root(const storage_folder_c&, std::uint32_t) override { return true; }
};

// The session as the switch sees it: the hero, the current location and a
// record of the travel asked for.
class switch_session_c final : public session_port_c {
public:
    logic_unit_c* get_hero_lu() override { return hero; }
    game_location_c* current_location() const override { return location; }
    const char* current_location_name() const override { return current.c_str(); }
    // Every name exists except "nowhere", so tests can invent location names freely.
    bool has_location(const char* name) const override { return std::string(name) != "nowhere"; }
    // "cellar" is the one cave. The map icon test depends on this for the row whose icon carries
    // no location name.
    bool is_cave(const char* name) const override { return std::string(name) == "cellar"; }
    // Travel is recorded as text: "goto map2" without a selector, or "goto plains [...]" with the
    // selector's entry text in brackets. The selector arrives by value and is destroyed on return,
    // so its text has to be taken here.
    bool goto_location(const char* name, std::unique_ptr<get_entry_point_c> selector) override {
        calls.push_back("goto " + std::string(name) +
                        (selector != nullptr ? " [" + std::string(selector->entry_text(nullptr).c_str()) + "]" : ""));
        // The travel takes effect at once, so a later switch in the same test starts from the new
        // place. Loops that need the old starting point must set current again on each pass.
        current = name;
        return true;
    }
    void queue_arrival_at_portal(atom_c*, const char* location, const char* portal) override {
        calls.push_back("arrive " + std::string(location) + " " + portal);
    }
    void queue_arrival_at_point(atom_c*, const char* location, float x, float z) override {
        // The casts cut the coordinates to whole numbers, so a point of 7.0 and 9.0 reads "7,9"
        // and not "7.000000,9.000000".
        calls.push_back("arrive " + std::string(location) + " " + std::to_string(static_cast<int>(x)) + "," +
                        std::to_string(static_cast<int>(z)));
    }
    // Notes the id and does nothing else with the message. The list therefore proves that a
    // message was delivered and in which order, not what a handler made of it.
    void dispatch_message(msg_inpool_c* message) override { delivered.push_back(message->id); }
    std::vector<std::unique_ptr<actor_c>>* actors() override { return &actor_list; }
    const std::vector<std::unique_ptr<hero_c>>* hero_list() const override { return &heroes; }
    std::vector<std::unique_ptr<actor_c>> actor_list;
    std::vector<std::unique_ptr<hero_c>> heroes;
    logic_unit_c* hero = nullptr;
    game_location_c* location = nullptr;
    std::string current = "here";
    // Arrivals and travels share one list so that their order can be checked: the arrival has to
    // be queued before the location is changed.
    std::vector<std::string> calls;
    std::vector<std::uint32_t> delivered;
};

// "QXE" records written while it lives, as "<level> <text>".
class switch_qxe_log_c final : public zv::ILogTracer {
public:
    switch_qxe_log_c() { zv::setLogLevel(zv::LOG_REPORT, u"QXE"); }
    void write(const zv::LogRecord& r) override {
        // The null test must come first, because building a string view from a null pointer is
        // undefined. Records of other channels are dropped so that unrelated logging cannot
        // satisfy a check.
        if (r.channel == nullptr || std::u16string_view(r.channel) != u"QXE") return;
        lines.push_back(std::to_string(r.level) + " " + platform::toUtf8(r.text));
    }
    // Looks for the whole line including the level in front, so the right text at another level
    // does not count as found.
    bool has(const std::string& line) const {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
    std::vector<std::string> lines;
};

class SwitchLocationTest : public scenario_test_c {
protected:
    // The order matters: the core must exist before the UI and session are put into it, and the
    // session before the hero and location are stored in it. The lock is reset last, so a test
    // starts unlocked whatever ran before.
    void SetUp() override {
        scenario_test_c::SetUp();
        actions_install();
        core = ModuleCore_c::Instance();
        core->ui = std::make_unique<game_ui_port_c>();
        SetGameUiExists(true);
        auto made = std::make_unique<switch_session_c>();
        // The raw pointer is taken before the move. The core owns the session from then on, and
        // the pointer is valid until the core is destroyed in TearDown.
        session = made.get();
        core->session = std::move(made);
        set_action_world_port(&world);
        set_game_camera_port(&camera);
        hero = add_unit("hero");
        // The bound flag and the client are set together wherever a unit here gets a client. The
        // flag is or-ed in to keep the unit's other flags.
        hero->set_flags(hero->flags() | logic_unit_c::kBound);
        hero->set_client(switch_as_client(hero_client));
        session->hero = hero;
        session->location = &location;
        logic_action_switch_location_c::reset_switch_state();
    }
    void TearDown() override {
        logic_action_switch_location_c::reset_switch_state();
        // The ports were registered as addresses of fixture members, so they have to be
        // unregistered before the fixture object goes away; otherwise the global pointers would
        // dangle into the next test.
        set_game_camera_port(nullptr);
        set_action_world_port(nullptr);
        SetGameUiExists(false);
        ModuleLogicServer_c::destroy();
        ModuleCore_c::Destroy();
        scenario_test_c::TearDown();
    }
    // Executes on the hero's behalf with the other parameters at their defaults, which means not
    // from a dialog. Tests about dialogs or other units fill in the parameters themselves.
    void run(logic_action_c& action) {
        la_execute_params_s params;
        params.self = hero;
        action.execute(params);
    }
    // Delivers the posted messages, then runs deferred ticks until the
    // session was asked to travel (at most `ticks`); the ticks it took.
    int settle(int ticks) {
        // Dispatching comes first because the lock set by an announcing execution is released
        // through the posted message; ticks alone would leave it in place.
        ModuleLogicServer_c::instance()->dispatch_messages();
        // Taken after the dispatch, so the returned number counts timer ticks alone. Travel during
        // the dispatch itself would not be noticed and the result would be -1, the same as when
        // nothing happens.
        const std::size_t before = session->calls.size();
        for (int i = 1; i <= ticks; ++i) {
            core->realtime_timers.update(0.01);
            if (session->calls.size() != before) return i;
        }
        return -1;
    }
    // Turns a unit into a portal by giving it the ".portal" text, a location and the point (12,
    // 34) that the teleport checks expect. Without placed, the location is still set but the unit
    // lacks the placed flag, which makes a portal whose whereabouts count as unknown.
    static logic_unit_c* portal(logic_unit_c* unit, const char* name, const char* where, bool placed) {
        unit->vars().put(std::make_unique<logic_var_c>(".portal", 0), ".portal");
        unit->vars().find(".portal")->set_str(unit, name);
        unit->set_location(where);
        if (placed) unit->set_flags(unit->flags() | logic_unit_c::kPlaced);
        unit->set_position(12.0f, 0.0f, 34.0f);
        return unit;
    }
    // Leaves before_leave_fired unset, so the first execution of the result merely announces the
    // leave. Tests interested in the switch itself set that field before running the action.
    std::unique_ptr<logic_action_switch_location_c> action_to(const char* entry, double delay = 0.0) {
        auto action = std::make_unique<logic_action_switch_location_c>();
        action->locs.emplace_back(entry);
        action->delay = delay;
        return action;
    }

    // The landscape tiles (column, row) marked for loading, rows first.
    std::vector<std::pair<int, int>> marked_tiles() const {
        std::vector<std::pair<int, int>> out;
        // The const_cast is needed because landscape() is not const; the tiles are only read.
        const location_landscape_c& land = const_cast<switch_location_c&>(location).landscape();
        for (int row = 0; row < land.size_y(); ++row)
            for (int column = 0; column < land.size_x(); ++column)
                if ((land.tile(column, row)->flags & TILE_IN_RADIUS) != 0) out.emplace_back(column, row);
        return out;
    }

    ModuleCore_c* core = nullptr;
    switch_session_c* session = nullptr;
    switch_world_c world;
    switch_camera_c camera;
    switch_location_c location;
    switch_client_s hero_client;
    logic_unit_c* hero = nullptr;
};

// Follows one action from its announcement to the switch. Three executions before any message is
// dispatched must end in one delivered message and one travel, since the later ones find the lock
// taken.
TEST_F(SwitchLocationTest, FirstExecutionOnlyAnnouncesTheLeaveAndTheLockCountsDownToTheSwitch) {
    switch_qxe_log_c log;
    auto action = action_to("$p1.map2");
    run(*action);
    EXPECT_TRUE(session->calls.empty()) << "the first execution never switches";
    // -1 marks a lock that waits for the leave message. A lock held by a counting delay reads -2,
    // as the delay test shows.
    EXPECT_EQ(logic_action_switch_location_c::switch_lock(), -1);
    EXPECT_TRUE(logic_action_switch_location_c::switch_pending());
    EXPECT_TRUE(log.has("3 Fired and processed onBeforeLocLeave event"));
    run(*action);  // locked: only a re-execution is scheduled
    EXPECT_TRUE(session->calls.empty());
    run(*action);  // a second one replaces it: the action switches once

    const int ticks = settle(10);
    EXPECT_EQ(session->delivered, std::vector<std::uint32_t>{MSG_ON_BEFORE_LOC_LEAVE});
    EXPECT_TRUE(log.has("3 BeforeExecuted completed, releasing switch location lock"));
    // A result of 1 would mean the lock opened on the first tick instead of counting down, and -1
    // would mean that no switch came at all.
    EXPECT_GE(ticks, 2) << "the lock counts down over deferred ticks";
    EXPECT_LE(ticks, 3);
    EXPECT_EQ(session->calls, (std::vector<std::string>{"arrive map2 p1", "goto map2"}));
    EXPECT_EQ(logic_action_switch_location_c::switch_lock(), 0);

    // The same object later switches at once, without the message.
    session->calls.clear();
    session->delivered.clear();
    run(*action);
    EXPECT_EQ(session->calls, (std::vector<std::string>{"arrive map2 p1", "goto map2"}));
    // Pumps the queue before looking, because a message that was posted but not yet dispatched
    // would otherwise go unnoticed.
    ModuleLogicServer_c::instance()->dispatch_messages();
    EXPECT_TRUE(session->delivered.empty());
}

TEST_F(SwitchLocationTest, NothingWithoutGameUiOrDuringAConversationOrForAnotherFighter) {
    auto action = action_to("$p1.map2");
    // Marks the announcement as done. Without this the first execution would make no calls for a
    // different reason, and the empty lists below would prove nothing.
    action->before_leave_fired = true;
    SetGameUiExists(false);
    run(*action);
    EXPECT_TRUE(session->calls.empty());
    SetGameUiExists(true);
    core->ui->set_flag_bits(0x100, true);
    run(*action);
    EXPECT_TRUE(session->calls.empty()) << "conversation flag and not from a dialog";
    la_execute_params_s from_dialog;
    // The UI's conversation flag is still set, so what lets this execution through is from_dialog
    // alone. It yields two calls, the arrival and the travel.
    from_dialog.self = hero;
    from_dialog.from_dialog = 1;
    action->execute(from_dialog);
    EXPECT_EQ(session->calls.size(), 2u);
}

TEST_F(SwitchLocationTest, EntriesChoosePortalsTeleportsAndTheirReports) {
    // The three portals differ in what is known of them: "gate" stands in the current location,
    // "dock" in another one, and "cave" has a location but is not placed. They give a teleport, a
    // travel, and a failure unless the entry names a location itself.
    logic_unit_c* near = portal(add_unit("near"), "gate", "here", true);
    portal(add_unit("far"), "dock", "map3", true);
    portal(add_unit("loose"), "cave", "map4", false);
    switch_client_s near_client;
    near_client.yaw = 0.75f;
    // Given a client with its own yaw because the hero is expected to take over the portal's
    // direction after the teleport: 0.75 here, against the 0 the hero starts with.
    near->set_flags(near->flags() | logic_unit_c::kBound);
    near->set_client(switch_as_client(near_client));
    struct case_s {
        const char* entry;
        std::vector<std::string> calls;
        const char* report;
    };
    // A placed portal's own location wins over the one in the entry, so "$dock.ignored" goes to
    // map3. The entry's location counts when the portal's is unknown: "$cave.map5" goes to map5,
    // while plain "$cave" and "$ghost" are reported and go nowhere.
    const case_s cases[] = {
        {"$dock", {"arrive map3 dock", "goto map3"}, nullptr},
        {"$dock.ignored", {"arrive map3 dock", "goto map3"}, nullptr},
        {"$cave", {}, "no information about portal location: cave"},
        {"$cave.map5", {"arrive map5 cave", "goto map5"}, nullptr},
        {"$ghost", {}, "no information about portal location: ghost"},
        {"$gate", {}, nullptr},
    };
    for (const case_s& c : cases) {
        session->calls.clear();
        // An earlier row may have moved the session to map3 or map5. "$gate" is a teleport only if
        // the session is back in "here", and it must stay the last row for the position checks
        // after the loop.
        session->current = "here";
        scenario_reports().clear();
        DAchtungRecentTexts().clear();
        hero_client.position[0] = hero_client.position[2] = 0.0f;
        auto action = action_to(c.entry);
        action->before_leave_fired = true;
        run(*action);
        EXPECT_EQ(session->calls, c.calls) << c.entry;
        if (c.report != nullptr) {
            EXPECT_TRUE(reported(c.report)) << c.entry;
        }
    }
    // The last case was the teleport within the location.
    EXPECT_EQ(hero_client.position[0], 12.0f);
    EXPECT_EQ(hero_client.position[2], 34.0f);
    EXPECT_EQ(hero_client.yaw, 0.75f);
}

// A delayed switch shows in three places at once: the lock at -2, the core's delay flag, and an
// escape handler that holds the target. Escape has to clear all three and travel immediately.
TEST_F(SwitchLocationTest, DelayedSwitchKeepsAShorterOneAndEscapeSwitchesAtOnce) {
    auto first = action_to("$p1.map2", 2.0);
    first->before_leave_fired = true;
    run(*first);
    EXPECT_TRUE(session->calls.empty());
    EXPECT_EQ(logic_action_switch_location_c::switch_lock(), -2);
    EXPECT_NE(core->flags & CORE_SWITCH_DELAY, 0u);
    on_escape_c* handler = location.find_escape_handler(ESCAPE_SWITCH_DELAY);
    ASSERT_NE(handler, nullptr);

    // While one counts, a second execution does nothing at all.
    auto second = action_to("$p9.map9", 5.0);
    second->before_leave_fired = true;
    run(*second);
    EXPECT_EQ(location.find_escape_handler(ESCAPE_SWITCH_DELAY), handler);

    // Released by other means, a longer delay still keeps the shorter one.
    logic_action_switch_location_c::lock_switch(false);
    // The unlocking is not immediate but counts down over timer ticks. Four small updates are
    // enough for it and far too short for the delay of 2.0 to run out.
    for (int i = 0; i < 4; ++i) core->realtime_timers.update(0.01);
    ASSERT_EQ(logic_action_switch_location_c::switch_lock(), 0);
    run(*second);
    EXPECT_EQ(location.find_escape_handler(ESCAPE_SWITCH_DELAY), handler);
    // The static cast relies on the handler found under ESCAPE_SWITCH_DELAY being of this class.
    // Its target shows that the first action, with 2.0, was kept over the second with 5.0.
    auto* kept = static_cast<on_escape_break_switch_loc_delay_c*>(handler);
    EXPECT_STREQ(kept->target().c_str(), "$p1.map2");

    // Escape: the switch happens now.
    EXPECT_TRUE(location.run_escape_handlers());
    EXPECT_EQ(session->calls, (std::vector<std::string>{"arrive map2 p1", "goto map2"}));
    EXPECT_EQ(location.find_escape_handler(ESCAPE_SWITCH_DELAY), nullptr);
    EXPECT_EQ(logic_action_switch_location_c::switch_lock(), 0);
    EXPECT_EQ(core->flags & CORE_SWITCH_DELAY, 0u);
}

// Leaves a location with the position stored, wipes what the record should bring back, and returns
// with "$". The rows vary whether a camera is there to be saved and whether the location name fits
// into the record.
TEST_F(SwitchLocationTest, StoredPositionRecordAndItsReturn) {
    struct case_s {
        bool camera;
        const char* location;
        const char* stored;  // what the record names
        bool too_long;
    };
    // Longer than the record can hold: of these 70 characters the first 63 come back as the
    // location to return to, and the cut is reported.
    const std::string seventy(70, 'x');
    const case_s cases[] = {
        {false, "meadow", "meadow", false},
        {true, "meadow", "meadow", false},
        {false, seventy.c_str(), nullptr, true},
    };
    for (const case_s& c : cases) {
        session->calls.clear();
        scenario_reports().clear();
        DAchtungRecentTexts().clear();
        session->current = c.location;
        camera.present = c.camera;
        camera.view[0] = 0.5f, camera.view[1] = 0.25f, camera.view[2] = 12.0f;
        camera.views_set = 0;
        hero_client.position[0] = 7.0f;
        hero_client.position[2] = 9.0f;
        hero_client.yaw = 1.5f;
        auto leave = action_to("$far.elsewhere");
        leave->flags = logic_action_switch_location_c::kShowLoading | logic_action_switch_location_c::kStorePosition;
        leave->before_leave_fired = true;
        run(*leave);
        // Compares both ways: the report must appear for the long name and must be missing for the
        // short ones.
        EXPECT_EQ(reported("2 long loc tag: " + std::string(c.location)), c.too_long);

        // Back: "$" reads the record, moves the hero, and the arrival removes it.
        session->calls.clear();
        session->current = "elsewhere";
        // Cleared along with the yaw, so that the values seen after the return can only have come
        // from the record.
        camera.view[0] = camera.view[1] = camera.view[2] = 0.0f;
        hero_client.yaw = 0.0f;
        EXPECT_TRUE(logic_action_switch_location_c::do_switch("$", false));
        const std::string stored = c.stored != nullptr ? c.stored : std::string(63, 'x');
        // Asserted rather than expected, because the next line indexes the list and would read
        // past its end if the switch had made no calls.
        ASSERT_EQ(session->calls.size(), 2u) << c.location;
        EXPECT_EQ(session->calls[0], "arrive " + stored + " 7,9");
        EXPECT_EQ(hero_client.yaw, 1.5f);
        EXPECT_EQ(camera.views_set, c.camera ? 1 : 0) << "a clear camera bit leaves the camera";
        if (c.camera) {
            EXPECT_EQ(camera.view[2], 12.0f);
        }
        // do_switch uses the record but leaves it in place; this call, made here as the arrival
        // would, is what removes it from the hero's temp folder.
        logic_action_switch_location_c::restore_stored_view();
        servlib::storage_folder_c* temp = hero->lock_temp_folder();
        EXPECT_EQ(temp->find_item("storp"), nullptr) << "the record goes after arrival";
        hero->unlock_temp_folder();
    }

    // "$" without a record, or with one of the wrong size: reported, no switch.
    struct hostile_s {
        std::uint32_t size;  // 0: no record
        const char* report;
    } hostile[] = {{0, "no stored position to return to: hero"}, {50, "storp record of 50 bytes ignored (92 expected)"}};
    // Size 0 adds nothing and so tests the missing record. The 50 bytes test that a record is
    // judged by its length before its content is used, since 92 bytes are expected.
    for (const hostile_s& h : hostile) {
        session->calls.clear();
        scenario_reports().clear();
        DAchtungRecentTexts().clear();
        if (h.size != 0) {
            const std::vector<std::uint8_t> bytes(h.size, 7);
            servlib::storage_folder_c* temp = hero->lock_temp_folder();
            temp->add(new servlib::storage_file_c("storp", bytes.data(), h.size));
            hero->unlock_temp_folder();
        }
        EXPECT_FALSE(logic_action_switch_location_c::do_switch("$", false)) << h.size;
        EXPECT_TRUE(session->calls.empty());
        EXPECT_TRUE(reported(h.report)) << h.report;
        // The refused record is still there after the failed switch, so it is taken out by hand to
        // leave the hero without one.
        hero->remove_temp_value("storp");
    }

    // Aboard a boat no record is made and nothing switches.
    switch_client_s boat;
    world.boat = switch_as_client(boat);
    session->calls.clear();
    auto leave = action_to("$far.elsewhere");
    leave->flags = logic_action_switch_location_c::kStorePosition;
    leave->before_leave_fired = true;
    run(*leave);
    EXPECT_TRUE(reported("Can's store pos while hero on boat"));
    EXPECT_TRUE(session->calls.empty());
}

// Saving resolves portals: "$gate" gains the location of its placed unit and becomes "$gate.map7",
// while "$lost" matches no portal and is dropped. Entries that name their own location, the plain
// "$" and the arena pass through unchanged.
TEST_F(SwitchLocationTest, StorageRoundTripWritesPortalLocationsAndDropsUnknownPortals) {
    portal(add_unit("gate"), "gate", "map7", true);
    logic_action_switch_location_c action;
    action.locs = {"$gate", "$lost", "$dock.map2", "$", "arena1"};
    action.delay = 1.5;
    action.flags = 6;
    std::unique_ptr<storage_folder_c> saved = action.save();
    logic_action_switch_location_c loaded;
    loaded.load(*saved);
    EXPECT_EQ(loaded.locs, (std::vector<servlib::str_c>{"$gate.map7", "$dock.map2", "$", "arena1"}));
    EXPECT_EQ(loaded.delay, 1.5);
    EXPECT_EQ(loaded.flags, 6u);
    std::vector<servlib::str_c> portals{"dock"};
    // Adds to the given list without the leading "$", and skips "$" and "arena1" as they name no
    // portal. "dock" and "dock.map2" are different texts, so both remain.
    loaded.collect_portals(portals);
    EXPECT_EQ(portals, (std::vector<servlib::str_c>{"dock", "gate.map7", "dock.map2"}));

    // Defaults, and a "locs" that is no folder.
    storage_folder_c bare("SWITCH_LOCATION");
    bare.add(new servlib::storage_int_c("delay", 3));
    bare.add(new servlib::storage_str_c("locs", servlib::str_c("x")));
    logic_action_switch_location_c defaults;
    // An integer item is accepted for the delay and read as 3.0, absent flags become 1, and a
    // "locs" that is a string gives an empty list instead of an error.
    defaults.load(bare);
    EXPECT_EQ(defaults.delay, 3.0);
    EXPECT_EQ(defaults.flags, 1u);
    EXPECT_TRUE(defaults.locs.empty());
}

TEST_F(SwitchLocationTest, BattleDescriptionListsFilledSlotsAndAlwaysTheEnemy) {
    struct case_s {
        const char* hero;
        const char* enemy;
        bool tdf;
        const char* text;
    };
    // Armies are name|count pairs and a pair's position gives its slot from 1. In the first row
    // the empty second pair is skipped, yet knight keeps slot 3. A count of 0 drops the slot while
    // -2 is written as it is, and the sixth pair of the last row is left out because five slots
    // are listed.
    const case_s cases[] = {
        {"bowman|5|||knight|-2", "", false, "@hero/1/bowman/5/3/knight/-2/@enemy"},
        {"", "orc|7|goblin|0", true, "@hero/@enemy/1/orc/7/@tdf"},
        {"a|1|b|2|c|3|d|4|e|5|f|6", "", false, "@hero/1/a/1/2/b/2/3/c/3/4/d/4/5/e/5/@enemy"},
    };
    for (const case_s& c : cases) {
        gep_arena_c selector(c.hero, c.enemy, 77, c.tdf);
        EXPECT_STREQ(selector.entry_text(nullptr).c_str(), c.text) << c.hero;
        EXPECT_EQ(selector.prepare_seed(), 77u);
    }
    // The seed: the draw step's mix of the session seed, plus the unit's "ugid".
    EXPECT_EQ(switch_location_battle_seed(0, 5), 0xAC85E9C2u);
    // The unit's number is added after the mixing, so with 0 the result is the mixed session seed
    // itself, and with 5 it is that seed plus 5.
    EXPECT_EQ(switch_location_battle_seed(0x12345678u, 0), servlib::mix_draw(0x12345678u));
    EXPECT_EQ(switch_location_battle_seed(0xFFFFFFFFu, 1), servlib::mix_draw(0xFFFFFFFFu) + 1);
}

TEST_F(SwitchLocationTest, ResetLeavesNoLockAndNoPendingAction) {
    auto action = action_to("$p1.map2");
    // The leave message is now posted but not yet dispatched, so the reset happens while a release
    // is still on its way.
    run(*action);
    ASSERT_EQ(logic_action_switch_location_c::switch_lock(), -1);
    logic_action_switch_location_c::reset_switch_state();
    EXPECT_EQ(logic_action_switch_location_c::switch_lock(), 0);
    EXPECT_FALSE(logic_action_switch_location_c::switch_pending());
    // The message's release no longer re-runs the forgotten action.
    EXPECT_EQ(settle(5), -1);
    EXPECT_TRUE(session->calls.empty());
}

}  // namespace

namespace {

// A trap on ACTIVATED running the actions.
storage_folder_c* switch_trap(const char* name, std::vector<std::unique_ptr<logic_action_c>> actions) {
    auto* trap = new storage_folder_c(name);
    trap->add(new servlib::storage_uint_c("flags", 0));
    auto* msg = new storage_folder_c("msg");
    msg->add(new servlib::storage_str_c("msg", "ACTIVATED"));
    trap->add(msg);
    auto* list = new storage_folder_c("actions");
    // The trap receives the saved form of each action, and release hands that tree to the list.
    // The actions themselves are destroyed when this function returns.
    for (const auto& action : actions) list->add(action->save().release());
    trap->add(list);
    return trap;
}

}  // namespace

// Loads two traps onto a unit and follows their portals into the "bmd" folder behind its map icon.
// For keeper, "arena1" is no portal and the second "$p1.map2" repeats the first, so the list is
// p1.map2, gate.map3 and the icon takes p1.
TEST_F(SwitchLocationTest, TheFirstPortalATrapLeadsToGivesTheUnitsMapIcon) {
    scenario_install_unit_traps();
    // The key "4" is the value given to the unit's "mapicon" variable below; the two have to
    // match.
    game_config().config_table().add_block(u"mapicons")->add_par(u"4", u"x");
    struct {
        const char* unit;
        std::vector<const char*> first;   // entries of the first trap (inside a MULTIACTION)
        std::vector<const char*> second;  // entries of the second trap
        std::vector<servlib::str_c> portals;
        const char* p;
        const char* l;  // "": none written
        const char* label;
    } cases[] = {
        {"keeper", {"arena1", "$p1.map2"}, {"$gate.map3", "$p1.map2"}, {"p1.map2", "gate.map3"}, "p1", "map2", "map2"},
        {"warden", {"$door.cellar"}, {"$p1.map2"}, {"door.cellar", "p1.map2"}, "door", "", "cellar"},
        {"idle", {"arena1"}, {}, {}, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        logic_unit_c* unit = add_unit(c.unit);
        // Wraps the first trap's switches in a multi-action, so the portals are found only if the
        // search goes down into nested actions.
        auto multi = std::make_unique<logic_action_multiaction_c>();
        for (const char* entry : c.first) multi->add(action_to(entry));
        std::vector<std::unique_ptr<logic_action_c>> first;
        first.push_back(std::move(multi));
        std::vector<std::unique_ptr<logic_action_c>> second;
        for (const char* entry : c.second) second.push_back(action_to(entry));
        storage_folder_c traps("traps");
        traps.add(switch_trap("#0", std::move(first)));
        traps.add(switch_trap("#1", std::move(second)));
        unit->set_traps(unit_traps_port().load(*unit, traps, nullptr));
        std::vector<servlib::str_c> portals;
        unit_traps_port().collect_portals(*unit->traps(), portals);
        EXPECT_EQ(portals, c.portals) << c.unit;

        unit->vars().put(std::make_unique<logic_var_c>(servlib::storage_name_t("mapicon"), 0u), "mapicon");
        unit->vars().find("mapicon")->set_int(unit, 4);
        unit->init_map_icon(nullptr);
        // The flag is set even for the idle unit that leads nowhere: it says that the icon was
        // dealt with, not that a portal was found.
        EXPECT_NE(unit->flags() & logic_unit_c::kMapIconDone, 0u) << c.unit;
        logic_var_c* temp = unit->vars().find(".temp");
        const storage_folder_c* bmd =
            temp != nullptr && temp->get_folder() != nullptr ? temp->get_folder()->find_folder("bmd") : nullptr;
        // Compares presence on both sides, so a folder written for the unit without portals fails
        // as surely as one missing from the others.
        ASSERT_EQ(bmd != nullptr, c.p != nullptr) << c.unit;
        if (bmd == nullptr) continue;
        EXPECT_EQ(std::string(bmd->get_str("p").c_str()), c.p) << c.unit;
        EXPECT_EQ(std::string(bmd->get_str("l").c_str()), c.l) << c.unit;  // a cave names no location
        EXPECT_EQ(servlib::wstr_c(bmd->get_wstr("h").c_str()), ModuleCore_c::make_label(c.label)) << c.unit;
    }
    game_config().config_table().clear();
    // The trap port is global, and the fixture's own TearDown does not reset it, so this test
    // takes out what it installed.
    set_unit_traps_port(nullptr);
}

namespace {

// An atom that records the animations it is asked to play.
class switch_animated_atom_c final : public worldtest::test_atom_c {
public:
    using worldtest::test_atom_c::test_atom_c;
    bool play_animation(const char* name, bool, bool) override {
        played.emplace_back(name);
        return true;
    }
    std::vector<std::string> played;
};

// Deleted by whoever ends the cut-scene.
struct switch_cutscene_s final : servlib::hook_target_c {
    explicit switch_cutscene_s(bool& gone) : gone_(gone) {}
    // Reports the deletion through a flag owned by the test, because the object itself can no
    // longer be asked. The flag has to outlive the object.
    ~switch_cutscene_s() override { gone_ = true; }
    bool& gone_;
};

}  // namespace

TEST_F(SwitchLocationTest, ATeleportTurnsTheViewToThePortalsCameraAndTheHeroStandsIdle) {
    // The portal's text carries its camera after its name.
    logic_unit_c* gate = portal(add_unit("gate_unit"), "gate/0.5/0.25/25/-7", "here", true);
    // The lookup compares the part of the text before the first slash, so the name finds the unit
    // and the whole text does not.
    EXPECT_EQ(registry.find_by_portal("gate"), gate);
    EXPECT_EQ(registry.find_by_portal("gate/0.5/0.25/25/-7"), nullptr);
    EXPECT_EQ(registry.find_by_portal(""), nullptr);  // units without a portal are none
    auto definition = worldtest::make_definition("walker", "army");
    atom_create_params_s p;
    p.definition = definition.get();
    switch_animated_atom_c hero_atom(p, 2);
    world.animated = &hero_atom;
    // 77 is the id for which the fake world returns its animated atom, so the hero can be seen to
    // go idle.
    hero_client.id = 77;
    camera.present = true;
    struct {
        bool show_loading;
        std::uint32_t countdown;  // the core's frame settle after showing the map
    } cases[] = {{true, 2}, {false, 0}};
    location.landscape().resize(6, 6);
    for (const auto& c : cases) {
        hero_atom.played.clear();
        camera.aimed.clear();
        // Cleared on each pass, or the 2 left by the row with the loading screen would still be
        // there when the next row expects 0.
        core->frame_countdown = 0;
        hero_client.position[0] = hero_client.position[2] = 0.0f;
        // Puts a mark far from the portal beforehand. An exact match of the tile list afterwards
        // shows that old marks are cleared and not merely added to.
        location.landscape().flag_tiles_in_radius(90.0f, 90.0f, 0.0f);  // only the far corner marked
        EXPECT_TRUE(logic_action_switch_location_c::do_switch("$gate", c.show_loading));
        // The tiles within 32 units of the portal (12, 34) are the ones
        // loaded before the hero lands; the far corner no longer is.
        const std::vector<std::pair<int, int>> near_portal = {
            {0, 0}, {1, 0}, {2, 0},          //
            {0, 1}, {1, 1}, {2, 1}, {3, 1},  //
            {0, 2}, {1, 2}, {2, 2}, {3, 2},  //
            {0, 3}, {1, 3}, {2, 3}, {3, 3},  //
            {0, 4}, {1, 4}, {2, 4}};
        EXPECT_EQ(marked_tiles(), near_portal);
        EXPECT_EQ(hero_client.position[0], 12.0f);
        EXPECT_EQ(hero_client.position[2], 34.0f);
        EXPECT_EQ(core->camera_target[0], 12.0f);
        EXPECT_EQ(core->camera_target[2], 34.0f);
        EXPECT_EQ(hero_atom.played, std::vector<std::string>{"idle"});
        // The three values are the first three numbers of the portal's text, 0.5, 0.25 and 25, in
        // the order yaw, pitch, distance.
        EXPECT_FLOAT_EQ(camera.view[0], 0.5f);
        EXPECT_FLOAT_EQ(camera.view[1], 0.25f);
        EXPECT_FLOAT_EQ(camera.view[2], 25.0f);
        // With the loading screen the camera looks at the portal first; the
        // hero's new place is its last target either way.
        ASSERT_FALSE(camera.aimed.empty());
        EXPECT_EQ(camera.aimed.size(), c.show_loading ? 2u : 1u);
        EXPECT_EQ(camera.aimed.back(), (std::pair<float, float>{12.0f, 34.0f}));
        EXPECT_EQ(static_cast<std::uint32_t>(core->frame_countdown), c.countdown);
    }
    // A move within the location marks the tiles round its point alone.
    logic_action_switch_location_c::move_hero_to("here", 80.0f, 8.0f);
    EXPECT_EQ(hero_client.position[0], 80.0f);
    EXPECT_EQ(hero_client.position[2], 8.0f);
    const std::vector<std::pair<int, int>> marked = marked_tiles();
    EXPECT_NE(std::find(marked.begin(), marked.end(), std::pair<int, int>{5, 0}), marked.end());
    EXPECT_EQ(std::find(marked.begin(), marked.end(), std::pair<int, int>{0, 0}), marked.end());
    // The atom is a local of this test, so the world must let go of it before it is destroyed.
    world.animated = nullptr;
}

TEST_F(SwitchLocationTest, ASwitchEndsTheCutSceneAndAnIdleUnitStopsBeforeLeaving) {
    bool gone = false;
    // The player is given a heap object that nothing in the test deletes, so gone can turn true
    // only when the switch ends the cut-scene.
    core->ui->cutscene_player.set_target(new switch_cutscene_s(gone));
    auto definition = worldtest::make_definition("walker", "army");
    atom_create_params_s p;
    p.definition = definition.get();
    switch_animated_atom_c atom(p, 3);
    world.animated = &atom;
    switch_client_s guard_client;
    // This time the guard has the animated atom's id and the hero does not, so the recorded "idle"
    // belongs to the unit that executes the action.
    guard_client.id = 77;
    logic_unit_c* guard = add_unit("guard");
    guard->set_flags(guard->flags() | logic_unit_c::kBound | logic_unit_c::kPlaced);
    guard->set_location("here");
    guard->set_client(switch_as_client(guard_client));

    auto action = action_to("$p1.map2");
    action->flags |= logic_action_switch_location_c::kIdleAnimation;
    action->before_leave_fired = true;
    la_execute_params_s params;
    params.self = guard;
    action->execute(params);
    EXPECT_TRUE(gone);
    EXPECT_EQ(core->ui->cutscene_player.target, nullptr);
    EXPECT_EQ(atom.played, std::vector<std::string>{"idle"});
    EXPECT_EQ(session->calls, (std::vector<std::string>{"arrive map2 p1", "goto map2"}));

    // Delayed, the atom stops when the countdown ends (or Escape cuts it).
    atom.played.clear();
    auto delayed = action_to("$p1.map2", 1.0);
    delayed->flags |= logic_action_switch_location_c::kIdleAnimation;
    delayed->before_leave_fired = true;
    delayed->execute(params);
    // Nothing may be played while the delay is still counting: the unit goes idle at the moment of
    // the switch, not when the action is executed.
    EXPECT_TRUE(atom.played.empty());
    ASSERT_TRUE(location.run_escape_handlers());
    EXPECT_EQ(atom.played, std::vector<std::string>{"idle"});
    world.animated = nullptr;
}

TEST_F(SwitchLocationTest, WithoutEntriesAMapFightsOnItsArenaForThePlace) {
    game_location_map_c map(nullptr);
    map.default_arena = "plains";
    session->location = &map;
    struct {
        const char* own;    // the unit's ".arena"
        const char* goes;
    } cases[] = {{"", "goto plains"}, {"swamp", "goto swamp"}};
    for (const auto& c : cases) {
        session->calls.clear();
        // Each pass must start unlocked with nothing pending, so that the second row is not held
        // back by what the first left behind.
        logic_action_switch_location_c::reset_switch_state();
        hero->vars().put(std::make_unique<logic_var_c>(".arena", 0), ".arena");
        hero->vars().find(".arena")->set_str(hero, c.own);
        logic_action_switch_location_c action;
        action.before_leave_fired = true;
        run(action);
        ASSERT_EQ(session->calls.size(), 1u) << c.own;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The bracketed battle description that follows the arena name is left unchecked.
        // The unit's own ".arena" wins, and an empty one falls back to the map's default.
        EXPECT_EQ(session->calls[0].rfind(c.goes, 0), 0u) << session->calls[0];
    }
    // The map is a local object, so the session is pointed back at the fixture's location before
    // the map is destroyed.
    session->location = &location;
}

namespace {

class switch_map_form_c final : public map_form_port_c {
public:
    bool is_message_shown() const override { return false; }
    void show_message(const char16_t*, float, std::int32_t) override {}
};

// A game UI whose adventure-map screen is open.
class switch_map_ui_c final : public game_ui_port_c {
public:
    // Returning a form at all is what marks the map screen as open here; the plain game UI is used
    // for the rows where it is closed.
    map_form_port_c* get_map_form() override { return &form; }
    switch_map_form_c form;
};

}  // namespace

TEST_F(SwitchLocationTest, OnTheMapScreenTheHeroLeavesItsPlatformAndIsHiddenUnlessOneCarriesIt) {
    hero_client.id = 5;
    struct {
        bool map_screen;
        bool on_platform;  // the core's bit: a platform carries the hero
        bool hidden;       // while the switch waits for its delay
        std::vector<std::uint32_t> taken_off;
    } cases[] = {
        {true, false, true, {5}},
        {true, true, false, {5}},
        {false, false, false, {}},
    };
    for (const auto& c : cases) {
        if (c.map_screen)
            core->ui = std::make_unique<switch_map_ui_c>();
        else
            core->ui = std::make_unique<game_ui_port_c>();
        logic_action_switch_location_c::reset_switch_state();
        world.taken_off.clear();
        hero_client.hidden = false;
        // Sets or clears the one bit and keeps the core's other flags, since the same core serves
        // every row.
        core->flags = c.on_platform ? core->flags | 0x4000000u : core->flags & ~0x4000000u;
        // The delay keeps the switch waiting, which gives the test a moment in which the hidden
        // hero can be observed.
        auto action = action_to("$p1.map2", 1.0);
        action->before_leave_fired = true;
        run(*action);
        EXPECT_EQ(hero_client.hidden, c.hidden) << c.map_screen << c.on_platform;
        ASSERT_TRUE(location.run_escape_handlers());
        // On the map screen the hero is taken off the platform in both rows, even where being
        // carried spares it the hiding. Off the map screen neither happens.
        EXPECT_EQ(world.taken_off, c.taken_off) << c.map_screen << c.on_platform;
        EXPECT_FALSE(hero_client.hidden);
    }
    core->flags &= ~0x4000000u;
}

namespace {

// A game UI that records the game script calls.
class switch_gcall_ui_c final : public game_ui_port_c {
public:
    std::string gcall(const char* event, const char* text) override {
        // The null test is needed because appending a null character pointer to a string is
        // undefined.
        calls.push_back(std::string(event) + " " + (text != nullptr ? text : ""));
        return {};
    }
    std::vector<std::string> calls;
};

}  // namespace

// The script call carries arena, enemy hero id and name, separated by slashes. The name needs both
// an actor with that id and a hero record pointing at it; if either is missing the id is still
// written and the name stays empty.
TEST_F(SwitchLocationTest, ABattleStartNamesTheEnemyHeroOfTheFightUnit) {
    auto made = std::make_unique<switch_gcall_ui_c>();
    switch_gcall_ui_c* ui = made.get();
    core->ui = std::move(made);
    hero_client.id = 5;
    world.hero = switch_as_client(hero_client);
    session->actor_list.push_back(std::make_unique<actor_c>(100));
    auto hero_record = std::make_unique<hero_c>();
    hero_record->id = 3;
    // Equal to the id of the actor added above, which is how the record is tied to it.
    hero_record->au = 100;
    hero_record->h = u"Grimbald";
    session->heroes.push_back(std::move(hero_record));
    struct {
        std::uint32_t ehero;  // 0: none
        const char* call;
    } cases[] = {
        {100, "fight_start arena1/100/Grimbald"},
        {101, "fight_start arena1/101/"},  // no such actor
        {0, "fight_start arena1/0/"},
    };
    std::uint32_t n = 0;
    for (const auto& c : cases) {
        logic_unit_c* bandit = add_unit(("bandit" + std::to_string(++n)).c_str());
        if (c.ehero != 0) bandit->set_ehero(c.ehero);
        // The unit in fight mode is global, so the previous row's fight has to end before the next
        // bandit can take its place.
        logic_action_fight_mode_c::end_fight(logic_action_fight_mode_c::fight_mode_unit());
        logic_action_fight_mode_c fight;
        la_execute_params_s params;
        params.self = bandit;
        params.from_dialog = 1;
        fight.execute(params);
        ASSERT_EQ(logic_action_fight_mode_c::fight_mode_unit(), bandit);
        ui->calls.clear();
        EXPECT_TRUE(logic_action_switch_location_c::do_switch("arena1", false));
        ASSERT_FALSE(ui->calls.empty());
        EXPECT_EQ(ui->calls.front(), c.call);
    }
    // Ends the last fight so that the global does not keep pointing at a unit from this test.
    logic_action_fight_mode_c::end_fight(logic_action_fight_mode_c::fight_mode_unit());
    world.hero = nullptr;
}

namespace {

// The battle against the unit fighting the hero: both armies, the fight's
// seed from the unit's "ugid", and both units' "item_id" dropped; without a
// fighter the enemy side is empty and the seed 0.
TEST_F(SwitchLocationTest, ALuBasedBattleTakesBothArmiesAndTheFightersSeed) {
    hero_client.id = 5;
    // Fills the unit's army from a name|count text. The army_c object is a temporary handle; the
    // stacks must outlive it, as the selectors below read them from the unit.
    const auto give = [](logic_unit_c* unit, const char* stack) {
        army_c army;
        army.attach(unit);
        army.set_definition(stack, false, false, true);
    };
    // Adds a number to the unit's temp folder. The lock and unlock calls belong together, so an
    // early return between them would leave the folder locked.
    const auto temp = [](logic_unit_c* unit, const char* name, std::uint32_t value) {
        servlib::storage_folder_c* folder = unit->lock_temp_folder();
        folder->add(new servlib::storage_uint_c(name, value));
        unit->unlock_temp_folder();
    };
    give(hero, "bowman|5|||knight|2");
    temp(hero, "item_id", 9);
    {
        gep_lu_based_c alone(0);
        EXPECT_STREQ(alone.entry_text(nullptr).c_str(), "@hero/1/bowman/5/3/knight/2/@enemy");
        EXPECT_EQ(alone.prepare_seed(), 0u);
        // The hero's "item_id" is dropped even though no opponent was found.
        EXPECT_EQ(hero->get_temp_value("item_id"), nullptr);
    }
    logic_unit_c* orcs = add_unit("orcs");
    give(orcs, "orc|7|||goblin|3");
    // The same number as the hero client's id set at the top, which makes this unit the one
    // fighting the hero.
    temp(orcs, "fhuid", 5);
    temp(orcs, "ugid", 40);
    temp(orcs, "item_id", 2);
    gep_lu_based_c fight(60);
    EXPECT_STREQ(fight.entry_text(nullptr).c_str(), "@hero/1/bowman/5/3/knight/2/@enemy/1/orc/7/3/goblin/3");
    // The session's seed is 0 in this test, so the result is the mixed 0 plus the unit's 40.
    EXPECT_EQ(fight.prepare_seed(), switch_location_battle_seed(0, 40));
    EXPECT_EQ(orcs->get_temp_value("item_id"), nullptr);
    EXPECT_NE(orcs->get_temp_value("ugid"), nullptr);  // only "item_id" goes
}

// An absent key and an unusable value are different cases: the first gives 50, while "many" and
// the empty text give 0. Negative numbers are passed on without being limited.
TEST_F(SwitchLocationTest, TheSplitDifficultyIsFiftyWithoutTheKeyAndZeroForAnythingButANumber) {
    struct {
        const char16_t* value;  // null: absent
        std::int32_t expected;
    } cases[] = {{nullptr, 50}, {u"20", 20}, {u"-3", -3}, {u"many", 0}, {u"", 0}};
    for (const auto& c : cases) {
        // Removes the value of the previous row, since the config table is shared and an absent
        // key has to be truly absent.
        game_config().config_table().clear();
        if (c.value != nullptr) game_config().config_table().add_par(u"split_difficulty", c.value);
        EXPECT_EQ(switch_location_split_difficulty(), c.expected);
    }
    game_config().config_table().clear();
}

}  // namespace

/*
 * Exercises one game_session_c against the real module core and logic server: message delivery,
 * unit activation, played time, hero lookup and start-up from files. Two hooks installed by the
 * fixture decide which units have traps and which take a message, and the receiver writes to a
 * shared log that tests compare with the expected order. The fixture owns the session and lends it
 * to the core where a test needs that, so a loan has to be released before teardown resets the
 * core. Start-up tests write files into a temporary folder, register them one at a time and then
 * call start().
 */
#include "game/session/game_session.h"
#include "game/actions/switch_location_action.h"
#include "game/scenario/quest_info.h"
#include "game/scenario/quest_pool.h"
#include "game/scenario/scenario_port.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/msg_inpool.h"
#include "game/session/session_desc.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/pack/stream.h"
#include "platform/win/clock.h"
#include "tests/engine/zv/temp_folder.h"
#include "tests/platform/win/virtual_clock_scope.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The hooks below are plain functions with no access to the fixture, so the receiver reports
// through this global. SetUp clears it, which keeps one test's entries out of the next.
std::vector<std::string> g_session_log;

// The first letter of a unit's name picks its behaviour in these tests: a name starting with n has
// no traps.
bool session_test_has_traps(const logic_unit_c& unit) { return unit.name().c_str()[0] != 'n'; }

// Logs before answering, so a unit that refuses a message still appears. That makes the visiting
// order visible when a message goes from unit to unit until one takes it.
bool session_test_receive(logic_unit_c& unit, msg_inpool_c& message) {
    g_session_log.push_back(std::string(unit.name().c_str()) + " " + msg_name(message.id));
    return unit.name().c_str()[0] == 't';  // units named t... take it
}

struct SessionTestUi : game_ui_port_c {
    std::string gcall(const char* event, const char*) override {
        g_session_log.push_back(std::string("gcall ") + event);
        return {};
    }
};

// Makes the contents of a unit file. The unit gets no registry (nullptr), so nothing is added to
// the session under test; it has to arrive there through start().
std::string session_test_body_bytes(const char* name, const char* location) {
    logic_unit_c unit(nullptr, servlib::storage_name_t(name));
    unit.set_location(location);
    std::unique_ptr<servlib::storage_folder_c> body = unit.save(false);
    servlib::stream_output_memory_c<1024> out;
    EXPECT_TRUE(body->save(out, 0));
    // The size is passed explicitly because the saved form is binary: a zero byte would end a
    // string built from the pointer alone.
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

class GameSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_session_log.clear();
        core = ModuleCore_c::Instance();
        set_msg_has_traps(&session_test_has_traps);
        set_msg_receiver(&session_test_receive);
    }
    void TearDown() override {
        // The hooks go before the server and the core are torn down. The ui and session slots are
        // reached through core, so they must be emptied before ModuleCore_c::Destroy().
        set_msg_has_traps(nullptr);
        set_msg_receiver(nullptr);
        ModuleLogicServer_c::destroy();
        SetGameUiExists(false);
        core->ui.reset();
        core->session.reset();
        ModuleCore_c::Destroy();
        // File registrations are global and would otherwise be found by the next test's start().
        FileRemoveAll();
    }
    // The registry takes ownership of the unit; the returned pointer is borrowed and must not be
    // used once the registry has dropped the unit, as happens to a kDeathOnDeactivate unit.
    logic_unit_c* add(const char* name, const char* location, std::uint32_t flags = 0) {
        auto unit = std::make_unique<logic_unit_c>(session.units(), servlib::storage_name_t(name));
        unit->set_location(location);
        unit->set_flags(flags);
        return session.units()->insert_unit(std::move(unit));
    }
    // Delivers what the server queued and answers the log.
    std::vector<std::string> deliver() {
        g_session_log.clear();
        // The core needs a current session while the server dispatches. The session is a fixture
        // member, so release() must take it back without destroying it.
        core->session.reset(&session);
        ModuleLogicServer_c::instance()->dispatch_messages();
        core->session.release();
        std::vector<std::string> log;
        // Swapping with an empty vector also leaves the global log empty for the next check.
        log.swap(g_session_log);
        return log;
    }

    ModuleCore_c* core = nullptr;
    game_session_c session;
};

}  // namespace

// Units are visited in name order, not insertion order: t_late comes before t_taker although it
// was added later. The broadcast skips the unit without traps, the template and the unit located
// in "fort". First-taker mode does reach n_notraps, passes a_active and n_notraps because neither
// takes the message, and stops at t_late, so t_taker is not asked.
TEST_F(GameSessionTest, DeliveryByModeOverTheRegistry) {
    add("a_active", "");
    add("n_notraps", "");
    add("t_template", "", logic_unit_c::kTemplate);
    add("t_taker", "");
    add("t_late", "");
    add("z_elsewhere", "fort");
    struct {
        std::uint32_t delivery;
        std::vector<std::string> expected;
    } cases[] = {
        {MSG_BROADCAST, {"a_active NEW_DAY", "t_late NEW_DAY", "t_taker NEW_DAY"}},
        {MSG_FIRST_TAKER, {"a_active NEW_DAY", "n_notraps NEW_DAY", "t_late NEW_DAY"}},
    };
    for (const auto& c : cases) {
        msg_inpool_c message(MSG_NEW_DAY, c.delivery);
        g_session_log.clear();
        // Handed straight to the session, bypassing the server's queue, so no deliver() is needed.
        session.dispatch_message(&message);
        EXPECT_EQ(g_session_log, c.expected) << c.delivery;
    }
}

TEST_F(GameSessionTest, ActivationPostsStartOnceThenActivated) {
    logic_unit_c* guard = add("guard", "fort");
    logic_unit_c* ghost = add("ghost", "fort");
    ghost->set_flags(logic_unit_c::kDeathOnDeactivate, true);
    // "forte" begins with "fort"; it stays inactive because location names are compared whole, not
    // by prefix.
    logic_unit_c* other = add("other", "forte");
    logic_unit_c* model = add("model", "fort", logic_unit_c::kTemplate);

    session.set_units_active("fort", true, true);
    // The flags change at once, while the messages wait in the server until deliver().
    EXPECT_NE(guard->flags() & logic_unit_c::kAlwaysActive, 0u);
    EXPECT_NE(guard->flags() & logic_unit_c::kStarted, 0u);
    EXPECT_EQ(other->flags() & logic_unit_c::kAlwaysActive, 0u);
    EXPECT_EQ(model->flags() & logic_unit_c::kAlwaysActive, 0u);
    EXPECT_EQ(deliver(), (std::vector<std::string>{"ghost START_GAME", "ghost ACTIVATED", "guard START_GAME",
                                                   "guard ACTIVATED"}));

    session.set_units_active("fort", false, false);
    EXPECT_EQ(guard->flags() & logic_unit_c::kAlwaysActive, 0u);
    EXPECT_EQ(session.units()->find_by_id("ghost", false), nullptr);  // went with its location
    EXPECT_EQ(session.units()->find_by_id("guard", false), guard);

    session.set_units_active("fort", true, true);
    // kStarted survives deactivation, so START_GAME is not repeated. This log covers both the
    // deactivation and the new activation, so it also shows that leaving sent guard no message.
    EXPECT_EQ(deliver(), (std::vector<std::string>{"guard ACTIVATED"}));
}

TEST_F(GameSessionTest, PlayedSecondsGrowBySmallStepsOnlyWhileRunning) {
    platform_test::VirtualClockScope clock;
    // Two seconds before the year ends, so that the date changes during the steps: 23:59:58 plus 1
    // plus 2 gives 00:00:01 on 1 January.
    platform::SYSTEMTIME base{};
    base.wYear = 2026;
    base.wMonth = 12;
    base.wDay = 31;
    base.wHour = 23;
    base.wMinute = 59;
    base.wSecond = 58;
    platform::setVirtualLocalTime(base);
    const std::uint64_t second = 1'000'000'000u;
    // Rows build on each other, since the clock and the counter carry over. Steps of one and two
    // seconds are added, a step of three is dropped. The dropped gap still moves the stored time:
    // the following one-second row raises 3 to 4, not to 7.
    struct {
        std::uint64_t advance_seconds;
        bool paused;
        std::uint32_t expected;
    } steps[] = {
        {0, false, 0},   // the first tick only stores the count
        {1, false, 1},   // across the new year
        {2, false, 3},
        {3, false, 3},   // a gap of three seconds is not counted
        {1, false, 4},
        {1, true, 4},    // paused: nothing
        {5, false, 4},   // first tick after the pause only stores
        {1, false, 5},
        {0, false, 5},   // the same second again
    };
    for (const auto& s : steps) {
        platform::advanceVirtualClock(s.advance_seconds * second);
        // Changes just the pause bit and leaves the other core flags as they are.
        core->flags = s.paused ? (core->flags | CORE_PAUSED) : (core->flags & ~CORE_PAUSED);
        session.update(true);
        EXPECT_EQ(core->uniqs[CORE_UNIQ_PLAYED_SECONDS], s.expected) << s.advance_seconds;
    }
}

TEST_F(GameSessionTest, HeroIsTheUnitOfTheHeroAlias) {
    EXPECT_EQ(session.get_hero_lu(), nullptr);
    // The alias may be set before its unit exists. It is resolved when the hero is asked for, so
    // the lookup gives null until knight@4 is added and finds it afterwards without a new alias.
    logic_add_alias("@hero", "knight@4");
    EXPECT_EQ(session.get_hero_lu(), nullptr);
    logic_unit_c* knight = add("knight@4", "");
    EXPECT_EQ(session.get_hero_lu(), knight);
}

TEST_F(GameSessionTest, StartReadsTheDescriptionAndDisconnectRunsShutdown) {
    zvtest::TempFolder root;
    // A failed ASSERT_TRUE returns from this lambda, not from the test, which then carries on
    // without the file.
    auto add_file = [&](const std::string& name, const std::string& bytes) {
        root.write(name, bytes);
        ASSERT_TRUE(FileAddOneFile(root.at(name).c_str())) << name;
    };
    add_file("session.txt", "start=town\n");
    // An empty tree is enough for a location. It holds no map name, so the "town" expected below
    // comes from the file name.
    add_file("town.loc", [] {
        servlib::storage_folder_c tree("game_location_c");
        servlib::stream_output_memory_c<64> out;
        tree.save(out, 0);
        return std::string(reinterpret_cast<const char*>(out.data()), out.size());
    }());
    add_file("guard.lu", session_test_body_bytes("guard", "town"));
    core->ui = std::make_unique<SessionTestUi>();
    SetGameUiExists(true);

    // A switch the previous game left waiting on its lock (-1) must not
    // hold this one.
    logic_action_switch_location_c::set_switch_lock(-1);
    EXPECT_TRUE(session.start());
    EXPECT_EQ(logic_action_switch_location_c::switch_lock(), 0);
    EXPECT_FALSE(logic_action_switch_location_c::switch_pending());
    ASSERT_NE(session.desc(), nullptr);
    EXPECT_EQ(std::string(session.desc()->start().c_str()), "town");
    EXPECT_EQ(session.count_maps(), 1u);
    EXPECT_STREQ(session.map_name(0), "town");
    // The capital letter is deliberate: location names match regardless of case.
    EXPECT_TRUE(session.is_location("Town"));
    EXPECT_NE(session.units()->find_by_id("guard", false), nullptr);
    EXPECT_NE(session.lua_state(), nullptr);

    session.player_disconnect();
    // The log has not been cleared since SetUp, so this single entry also shows that start() made
    // no gcall of its own.
    EXPECT_EQ(g_session_log, (std::vector<std::string>{"gcall shutdown"}));
    session.reset();
    EXPECT_EQ(session.desc(), nullptr);
}

namespace {

// The cpi of 3 differs from the -1 expected after loading, so the test can tell a reset value from
// one kept from the file.
std::string session_test_quest_bytes(std::uint32_t uid) {
    servlib::storage_folder_c quest("q");
    quest.add(new servlib::storage_uint_c("uid", uid));
    quest.add(new servlib::storage_int_c("cpi", 3));
    servlib::stream_output_memory_c<256> out;
    EXPECT_TRUE(quest.save(out, 0));
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

TEST_F(GameSessionTest, StartReadsTheQuestLibraryAndUpdatePostsQuestChanges) {
    zvtest::TempFolder root;
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"session.txt", "start=town\n"},
             {"b.qst", session_test_quest_bytes(20)},
             {"a.qst", session_test_quest_bytes(10)}}) {
        root.write(name, bytes);
        ASSERT_TRUE(FileAddOneFile(root.at(name).c_str())) << name;
    }
    // No town.loc is registered here: start() succeeds even when the start location has no file.
    ASSERT_TRUE(session.start());
    ASSERT_NE(session.quest_library(), nullptr);
    EXPECT_TRUE(session.quest_library()->sorted());
    for (std::uint32_t uid : {10u, 20u}) {
        ASSERT_NE(session.quest_library()->find(uid), nullptr) << uid;
        EXPECT_EQ(session.quest_library()->find(uid)->cpi, -1) << "a library resets its reward points";
    }

    logic_unit_c* waiting = add("w", "");
    // The change takes three steps to arrive: it is marked for a subscribed unit, update() posts
    // the message, and deliver() dispatches it.
    session.units()->subscribe_quest_change(waiting, 20, "n", true);
    session.units()->mark_quest_changed(20, "n", true);
    session.update(false);
    EXPECT_EQ(deliver(), (std::vector<std::string>{"w QCHANGE"}));
}

}  // namespace

namespace {

std::string session_test_tree_bytes(const servlib::storage_folder_c& tree) {
    servlib::stream_output_memory_c<256> out;
    EXPECT_TRUE(tree.save(out, 0));
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

TEST_F(GameSessionTest, QuestsCountTasksFlagAndNameTheSessionsActors) {
    zvtest::TempFolder root;
    servlib::storage_folder_c ann("a");
    ann.add(new servlib::storage_uint_c("uid", 100));
    ann.add(new servlib::storage_wstr_c("fn", servlib::storage_wstr_t(u"Ann")));
    servlib::storage_folder_c bob("b");
    bob.add(new servlib::storage_uint_c("uid", 101));
    servlib::storage_folder_c quest("q");
    quest.add(new servlib::storage_uint_c("uid", 20));
    quest.add(new servlib::storage_uint_c("tkact", 100));
    quest.add(new servlib::storage_uint_c("flg", 1));
    auto* qsl = new servlib::storage_folder_c("QSL");
    auto* stage = new servlib::storage_folder_c();
    stage->add(new servlib::storage_int_c("state", 1));
    // Actor 100 is listed twice and is also the quest's tkact, yet its expected count is 2, not 3.
    // No actor has id 555, so collecting must cope with an unknown id.
    const std::uint32_t acts[] = {100, 101, 100, 555};
    stage->add(new servlib::storage_file_c("acts", acts, sizeof acts));
    qsl->add(stage);
    quest.add(qsl);
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"session.txt", "start=town\n"},
             {"a.act", session_test_tree_bytes(ann)},
             {"b.act", session_test_tree_bytes(bob)},
             {"q.qst", session_test_tree_bytes(quest)}}) {
        root.write(name, bytes);
        ASSERT_TRUE(FileAddOneFile(root.at(name).c_str())) << name;
    }
    ASSERT_TRUE(session.start());
    // The scenario port is obtained without naming a session, so the core is given this one first.
    core->session.reset(&session);
    set_scenario_port(&game_session_scenario_port());
    actor_c* a = actor_c::find_by_id(*session.actors(), 100);
    actor_c* b = actor_c::find_by_id(*session.actors(), 101);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->set_flags(7);  // a stale count and no changed bit
    b->set_flags(0);

    quest_pool_c* library = session.quest_library();
    ASSERT_NE(library->find(20), nullptr);
    library->collect_tasks();
    // The stale 7 is replaced rather than added to.
    EXPECT_EQ(a->flags() & actor_c::kSeMask, 2u);
    EXPECT_EQ(b->flags() & actor_c::kSeMask, 1u);

    library->find(20)->set_state(2);
    EXPECT_NE(a->flags() & actor_c::kReevaluate, 0u);
    // Actor 101 appears only in the stage's acts, so being listed there is enough to be flagged
    // when the quest's state changes.
    EXPECT_NE(b->flags() & actor_c::kReevaluate, 0u);

    quest_info_c info(20);
    // The name is found in two hops: quest 20 gives tkact 100, and that actor's fn is "Ann".
    EXPECT_EQ(info.text("tka_name"), servlib::storage_wstr_t(u"Ann"));

    set_scenario_port(nullptr);
    // Must happen before TearDown, whose core->session.reset() would otherwise act on a session
    // the fixture owns.
    core->session.release();
}

}  // namespace

namespace {

TEST_F(GameSessionTest, StartReadsTheDialogTreesInIdOrder) {
    // File names sort "10" before "9"; the trees are found by id.
    zvtest::TempFolder root;
    std::vector<std::pair<std::string, std::string>> files{{"session.txt", "start=town\n"}};
    for (std::uint32_t uid : {10u, 9u}) {
        servlib::storage_folder_c tree("chat");
        tree.add(new servlib::storage_uint_c("uid", uid));
        files.emplace_back(std::to_string(uid) + ".chat", session_test_tree_bytes(tree));
    }
    for (const auto& [name, bytes] : files) {
        root.write(name, bytes);
        ASSERT_TRUE(FileAddOneFile(root.at(name).c_str())) << name;
    }
    ASSERT_TRUE(session.start());
    ASSERT_EQ(session.chats().size(), 2u);
    for (std::uint32_t uid : {9u, 10u}) {
        ASSERT_NE(chat_list_find(session.chats(), uid), nullptr) << uid;
        // The trees store just a uid, so this checks the default priority.
        EXPECT_EQ(chat_list_find(session.chats(), uid)->priority, 0u);
    }
}

}  // namespace

/*
 * Runs the logic server through starts, updates, stops, interaction records, cached location units
 * and units made from templates. Fakes take the place of the session, its data, the world reader
 * and the game UI, and many of their calls append a line to one shared log, so a test can check
 * what the server asked for and in what order across the fakes. The fixture puts them in place
 * before a test and removes them after it. Posted messages wait in a queue until a running server
 * is updated.
 */
#include "game/logic/logic_server.h"

#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "tests/engine/qvt/lua/lua_fixture.h"
#include "tests/engine/zv/temp_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Kept outside the fakes because the server deletes the session data itself, and the log must
// outlive that object to hold its "data deleted" line.
std::vector<std::string> g_server_log;

// A session over a registry of its own, with a list of maps; it logs what
// the server asks of it and every message it is given.
struct ServerTestSession : session_port_c {
    bool start() override {
        g_server_log.push_back("start");
        return true;
    }
    void reset() override { g_server_log.push_back("reset"); }
    void player_disconnect() override { g_server_log.push_back("disconnect"); }
    lu_storage_c* units() override { return &registry; }
    const char* current_location_name() const override { return "fort"; }
    std::uint32_t count_maps() const override { return static_cast<std::uint32_t>(maps.size()); }
    const char* map_name(std::uint32_t index) const override { return maps[index].c_str(); }
    // The "to" and "from" parts appear only when the message has a target or a source, as in "msg
    // START_GAME to army@12 par 0". The message is not freed here.
    void dispatch_message(msg_inpool_c* message) override {
        std::string line = std::string("msg ") + msg_name(message->id);
        if (message->target() != nullptr) line += " to " + std::string(message->target()->name().c_str());
        if (message->source() != nullptr) line += " from " + std::string(message->source()->name().c_str());
        line += " par " + std::to_string(message->parameter);
        g_server_log.push_back(line);
    }
    lu_storage_c registry;
    std::vector<std::string> maps;
};

struct ServerTestData : server_session_data_c {
    ServerTestData() { g_server_log.push_back("new data"); }
    ~ServerTestData() override { g_server_log.push_back("data deleted"); }
    void new_session_id() override {}
    void clear_boats() override { g_server_log.push_back("clear boats"); }
    void add_boat(const char* location, const servlib::storage_folder_c& record, std::uint32_t id) override {
        g_server_log.push_back("boat " + std::string(record.name().c_str()) + " at " + location + " id " +
                               std::to_string(id));
    }
    void logic_event(std::int32_t code) override { g_server_log.push_back("event " + std::to_string(code)); }
};

// Location trees by name, counting reads per part selector.
struct ServerTestWorld : logic_world_port_c {
    // The read is logged before the look-up, so a failed one shows too, as "read nowhere 16". The
    // stored tree is copied out, which leaves it whole for a second read.
    bool read_location(const char* name, std::uint32_t parts, servlib::storage_folder_c& tree) override {
        g_server_log.push_back("read " + std::string(name) + " " + std::to_string(parts));
        auto found = trees.find(name);
        if (found == trees.end()) return false;
        tree.copy_from(*found->second);
        return true;
    }
    std::map<std::string, std::unique_ptr<servlib::storage_folder_c>> trees;
};

struct ServerTestUi : game_ui_port_c {
    std::uint32_t location_difficulty_limit() const override { return 3; }
};

// A location tree: "game_location_c" with optional parts.
std::unique_ptr<servlib::storage_folder_c> location_tree(std::int32_t difficulty, const char* unit,
                                                          std::uint32_t boats) {
    // A negative difficulty leaves out "difficulty" and "embs", a null unit leaves out "llus", and
    // zero boats leave out "boats". So location_tree(-1, nullptr, 2) holds just boat0 and boat1
    // under "game_location_c".
    auto tree = std::make_unique<servlib::storage_folder_c>("root");
    auto* content = new servlib::storage_folder_c("game_location_c");
    if (difficulty >= 0) {
        content->add(new servlib::storage_uint_c("difficulty", static_cast<std::uint32_t>(difficulty)));
        content->add(new servlib::storage_folder_c("embs"));
    }
    if (unit != nullptr) {
        auto* llus = new servlib::storage_folder_c("llus");
        auto* bodies = new servlib::storage_folder_c("lubodies");
        // This unit belongs to no storage and exists only to be saved. A start later turns the
        // saved folder back into a registered unit of the same name.
        logic_unit_c body(nullptr, servlib::storage_name_t(unit));
        bodies->add(body.save(false).release());
        llus->add(bodies);
        llus->add(new servlib::storage_folder_c("lutree"));
        content->add(llus);
    }
    if (boats > 0) {
        auto* list = new servlib::storage_folder_c("boats");
        for (std::uint32_t i = 0; i < boats; ++i)
            list->add(new servlib::storage_folder_c(("boat" + std::to_string(i)).c_str()));
        content->add(list);
    }
    tree->add(content);
    return tree;
}

class LogicServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_server_log.clear();
        core = ModuleCore_c::Instance();
        auto made = std::make_unique<ServerTestSession>();
        session = made.get();
        core->session = std::move(made);
        server = ModuleLogicServer_c::instance();
        ModuleLogicServer_c::set_session_data_factory(
            []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<ServerTestData>(); });
        // The port is the bare address of a fixture member, so TearDown has to clear it before the
        // fixture goes.
        set_logic_world_port(&world);
        a = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "a"));
        b = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "b"));
    }
    void TearDown() override {
        // The server goes first, since a test may leave it running, and the session, factory and
        // world port it works with are still in place here.
        ModuleLogicServer_c::destroy();
        ModuleLogicServer_c::set_session_data_factory(nullptr);
        set_logic_world_port(nullptr);
        SetGameUiExists(false);
        core->ui.reset();
        core->session.reset();
        ModuleCore_c::Destroy();
        FileRemoveAll();
    }
    void add_file(const std::string& name, const std::string& bytes) {
        folder.write(name, bytes);
        ASSERT_TRUE(FileAddOneFile(folder.at(name).c_str())) << name;
    }
    std::vector<std::string> take_log() {
        std::vector<std::string> log;
        // Swapping empties the shared log, so a later call returns only what was added since.
        log.swap(g_server_log);
        return log;
    }

    ModuleCore_c* core = nullptr;
    ServerTestSession* session = nullptr;
    ModuleLogicServer_c* server = nullptr;
    ServerTestWorld world;
    logic_unit_c* a = nullptr;
    logic_unit_c* b = nullptr;
    zvtest::TempFolder folder;
};

}  // namespace

TEST_F(LogicServerTest, UpdateWhileStoppedDoesNothing) {
    server->post_message(new msg_inpool_c(MSG_NEW_DAY, MSG_BROADCAST));
    server->post_interaction_on(a, b, 1);
    server->Update(5.0);
    // One posted message plus the active and passive messages of the interaction make three. All
    // are still queued, because a stopped server hands nothing to the session.
    EXPECT_EQ(server->messages().queued(server->messages().current()), 3u);
    ASSERT_EQ(server->interactions_on().size(), 1u);
    EXPECT_FLOAT_EQ(server->interactions_on()[0].remaining, 1.0f);
    EXPECT_TRUE(take_log().empty());
}

TEST_F(LogicServerTest, EveryStartAnswersOneAndLoadedPlayIdLastsUntilTheNext) {
    EXPECT_EQ(server->start_server(nullptr, true), 1u);
    EXPECT_EQ(server->play_id, 2u);
    server->play_id = 9;  // as a loaded "plid" sets it
    EXPECT_EQ(server->start_server(nullptr, true), 1u);
    EXPECT_EQ(server->play_id, 2u);
    EXPECT_TRUE(server->running());
}

TEST_F(LogicServerTest, StartWithoutLocationsReadsNothingAndPostsNoEvent) {
    session->maps = {"forest"};
    // The forest can be read and has two boats, so a visit to it would show in the log.
    world.trees["forest"] = location_tree(-1, nullptr, 2);
    core->uniqs[0] = 5;
    server->start_server(nullptr, true);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"new data", "start"}));
    EXPECT_EQ(core->uniqs[0], 0u);
}

TEST_F(LogicServerTest, StartBuildsLocationsNotSkippedAndReplacesTheSessionData) {
    // Names listed here are passed over when a start builds the locations, unless one is the
    // starting location. "cave" is no map of this session, so its entry changes nothing.
    add_file("skiplocs.txt", "forest=\nhills=\ncave=\n");
    session->maps = {"forest", "hills", "town"};
    world.trees["forest"] = location_tree(-1, "guard", 0);
    world.trees["hills"] = location_tree(-1, "hermit", 0);
    world.trees["town"] = location_tree(-1, nullptr, 2);
    server->start_server("forest", false);
    // The starting location is created although listed; "hills" is not.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"new data", "start", "clear boats", "read forest 4",
                                                    "read town 4", "boat boat0 at town id 1",
                                                    "boat boat1 at town id 2", "event 6"}));
    EXPECT_NE(session->registry.find_by_id("guard", false), nullptr);
    EXPECT_EQ(session->registry.find_by_id("hermit", false), nullptr);
    EXPECT_EQ(core->uniqs[CORE_UNIQ_LAST_BOAT], 2u);

    // Now "hills" is the starting location, so its entry in the list no longer keeps it out. The
    // old data must be deleted before its successor is made.
    server->start_server("hills", false);
    const std::vector<std::string> log = take_log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "data deleted");
    EXPECT_EQ(log[1], "new data");
    EXPECT_NE(std::find(log.begin(), log.end(), "read hills 4"), log.end());
    EXPECT_NE(session->registry.find_by_id("hermit", false), nullptr);
}

TEST_F(LogicServerTest, AnomalousDifficultyIsReportedAndTheLocationStillLoads) {
    luatest::Warnings warnings;
    DAchtungRecentTexts().clear();
    core->ui = std::make_unique<ServerTestUi>();
    SetGameUiExists(true);
    session->maps = {"peak", "vale", "void"};
    // Against the limit of 3, "peak" with 5 is reported but its unit still has to load. "vale"
    // sits exactly on the limit and passes. "void" is found by the reader but has no
    // "game_location_c" inside, which gives a different warning.
    world.trees["peak"] = location_tree(5, "yeti", 0);
    world.trees["vale"] = location_tree(3, nullptr, 0);
    world.trees["void"] = std::make_unique<servlib::storage_folder_c>("root");
    server->start_server(nullptr, false);
    EXPECT_TRUE(warnings.contains("Anomalous location difficulty: 5 (location [peak])"));
    EXPECT_FALSE(warnings.anyStartsWith("Anomalous location difficulty: 3"));
    EXPECT_TRUE(warnings.contains("Folder not found: game_location_c (location [void])"));
    EXPECT_NE(session->registry.find_by_id("yeti", false), nullptr);
}

TEST_F(LogicServerTest, StopDisconnectsDeletesDataAndResetsTheSession) {
    server->start_server(nullptr, true);
    logic_add_alias("@hero", "a");
    take_log();
    server->stop_server();
    EXPECT_EQ(take_log(), (std::vector<std::string>{"disconnect", "data deleted", "reset"}));
    EXPECT_FALSE(server->running());
    EXPECT_EQ(server->session_data(), nullptr);
    EXPECT_EQ(logic_aliases().count(), 0u);
}

TEST_F(LogicServerTest, InteractionPairsRepeatOnlyAfterAging) {
    server->start_server(nullptr, true);
    take_log();
    // An accepted post makes a record with 1.0 second remaining and two messages: ACTIVE_ON to the
    // first unit from the second, and PASSIVE_ON the other way round. While the record lives, a
    // repeat is dropped. The off table is separate, so the on record does not hold back the off
    // post.
    server->post_interaction_on(a, b, 1);
    server->post_interaction_on(a, b, 1);  // within the second: nothing
    server->post_interaction_on(b, a, 1);  // the other order is another pair
    server->post_interaction_off(a, b, 1);
    // One update both delivers the queue in posting order and ages the records. Three of the four
    // posts were accepted, hence six messages, and about 0.4 seconds remain on the records.
    server->Update(0.6);
    EXPECT_EQ(take_log(), (std::vector<std::string>{
                              "msg INTERACTION_ACTIVE_ON to a from b par 1",
                              "msg INTERACTION_PASSIVE_ON to b from a par 1",
                              "msg INTERACTION_ACTIVE_ON to b from a par 1",
                              "msg INTERACTION_PASSIVE_ON to a from b par 1",
                              "msg INTERACTION_ACTIVE_OFF to a from b par 1",
                              "msg INTERACTION_PASSIVE_OFF to b from a par 1",
                          }));
    server->post_interaction_on(a, b, 1);
    server->Update(0.5);  // 1.0 - 0.6 - 0.5 < 0: the records go
    EXPECT_TRUE(take_log().empty());
    EXPECT_TRUE(server->interactions_on().empty());
    // With the record gone the pair counts as new, and a zero step delivers its two messages
    // without ageing anything.
    server->post_interaction_on(a, b, 1);
    server->Update(0.0);
    EXPECT_EQ(take_log().size(), 2u);
}

TEST_F(LogicServerTest, ForgettingAPairClearsBothOrdersInBothTables) {
    logic_unit_c* c = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "c"));
    // The on table gets a-b, b-a and a-c, the off table a-b. Forgetting (b, a) removes all but
    // a-c, whatever the order of the pair or the number posted with it. The tables are kept up
    // although the server is not running.
    server->post_interaction_on(a, b, 1);
    server->post_interaction_on(b, a, 2);
    server->post_interaction_off(a, b, 3);
    server->post_interaction_on(a, c, 1);
    server->forget_interaction(b, a);
    ASSERT_EQ(server->interactions_on().size(), 1u);
    EXPECT_EQ(server->interactions_on()[0].passive, c);
    EXPECT_TRUE(server->interactions_off().empty());
    server->clear_interactions();
    EXPECT_TRUE(server->interactions_on().empty());
}

TEST_F(LogicServerTest, LocationUnitsAreCachedWithoutTheirTree) {
    world.trees["fort"] = location_tree(-1, "guard", 0);
    // The first call reads the location with selector 16 and keeps its "llus" folder without
    // "lutree". The second returns the same pointer without a read, so the log holds one line.
    servlib::storage_folder_c* units = server->get_location_units("fort");
    ASSERT_NE(units, nullptr);
    EXPECT_EQ(units->find_folder("lutree"), nullptr);
    EXPECT_NE(units->find_folder("lubodies")->find_folder("guard"), nullptr);
    EXPECT_EQ(server->get_location_units("fort"), units);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"read fort 16"}));

    EXPECT_EQ(server->get_location_units("nowhere"), nullptr);
    EXPECT_EQ(server->get_location_units("nowhere"), nullptr);  // nothing cached: read again
    world.trees["bare"] = location_tree(-1, nullptr, 0);
    EXPECT_EQ(server->get_location_units("bare"), nullptr);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"read nowhere 16", "read nowhere 16", "read bare 16"}));

    auto replacement = std::make_unique<servlib::storage_folder_c>("llus");
    servlib::storage_folder_c* given = replacement.get();
    server->set_location_units("fort", std::move(replacement));
    EXPECT_EQ(server->get_location_units("fort"), given);
}

TEST_F(LogicServerTest, DynamicUnitsFromATemplate) {
    luatest::Warnings warnings;
    DAchtungRecentTexts().clear();
    lu_storage_c& units = session->registry;
    auto made_model = std::make_unique<logic_unit_c>(&units, "army");
    made_model->set_flags(logic_unit_c::kTemplate);
    logic_unit_c* model = units.insert_unit(std::move(made_model));
    units.insert_unit(std::make_unique<logic_unit_c>(&units, "army@13"));  // kept from an older count
    // No unit answers to "@boss" yet, so the watch waits as pending. Creating the unit with that
    // alias has to settle it, which leaves the pending list empty.
    units.watch_var("@boss", "hp", "form", "tag");
    // The serial is raised before it is used, so 11 gives army@12. The next number, 13, is taken
    // by the unit inserted above, which moves the second case on to 14, and the third gets 15.
    core->uniqs[CORE_UNIQ_UNIT_SERIAL] = 11;

    struct {
        const char* location;
        const char* alias;
        const char* name;
        std::uint32_t active;
    } cases[] = {
        {"fort", "@boss", "army@12", logic_unit_c::kAlwaysActive},
        {"hills", nullptr, "army@14", 0},  // 13 is taken
        {nullptr, nullptr, "army@15", 0},
    };
    for (const auto& c : cases) {
        logic_unit_c* unit = units.create_dynamic_unit(*model, c.location, c.alias);
        ASSERT_NE(unit, nullptr) << c.name;
        EXPECT_STREQ(unit->name().c_str(), c.name);
        EXPECT_EQ(units.find_by_id(c.name, true), unit);
        // The new unit does not take over kTemplate from its model. Only the first case, placed at
        // the session's current location "fort" and given an alias, also has kAlwaysActive.
        const std::uint32_t expected = logic_unit_c::kRuntime | logic_unit_c::kStarted |
                                       logic_unit_c::kTrapsRestored | c.active;
        EXPECT_EQ(unit->flags(), expected) << c.name;
        EXPECT_STREQ(unit->location().c_str(), c.location != nullptr ? c.location : "") << c.name;
    }
    EXPECT_EQ(core->uniqs[CORE_UNIQ_UNIT_SERIAL], 15u);
    EXPECT_EQ(std::string(logic_resolve_alias("@boss").c_str()), "army@12");
    EXPECT_TRUE(units.pending_watches().empty());

    // The alias again: refused, reported, the first unit untouched.
    EXPECT_EQ(units.create_dynamic_unit(*model, "fort", "@boss"), nullptr);
    EXPECT_TRUE(warnings.contains(
        "Cannot create dynamic logic unit based on <army>. Name transform alredy present for alias <@boss>"));
    EXPECT_EQ(std::string(logic_resolve_alias("@boss").c_str()), "army@12");
    EXPECT_EQ(core->uniqs[CORE_UNIQ_UNIT_SERIAL], 15u);

    // Three messages per unit wait in the queue for the running server's update.
    server->start_server(nullptr, true);
    take_log();
    server->Update(0.0);
    const std::vector<std::string> log = take_log();
    ASSERT_EQ(log.size(), 9u);
    EXPECT_EQ(log[0], "msg START_GAME to army@12 par 0");
    EXPECT_EQ(log[1], "msg SPAWNED to army@12 par 0");
    EXPECT_EQ(log[2], "msg ACTIVATED to army@12 par 0");
}

// A running game's save records: the session ("lus", "sesd", "curloc",
// "timers", "actos", the unit links) with the server's and the core's, read
// back through the game UI's loader table into a fresh game.
#include "game/session/game_session.h"
#include "game/session/session_data.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/logic/actor.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "game/logic/msg_inpool.h"
#include "game/scenario/quest_pool.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "tests/engine/zv/temp_folder.h"
#include "tests/platform/win/virtual_clock_scope.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::string game_save_bytes(const servlib::storage_folder_c& folder) {
    servlib::stream_output_memory_c<4096> out;
    EXPECT_TRUE(folder.save(out, 0));
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

std::string game_save_unit_bytes(const char* name, const char* location) {
    logic_unit_c unit(nullptr, servlib::storage_name_t(name));
    unit.set_location(location);
    std::unique_ptr<servlib::storage_folder_c> body = unit.save(false);
    return game_save_bytes(*body);
}

std::vector<std::string> game_save_names(const servlib::storage_folder_c& folder) {
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < folder.count(); ++i) names.emplace_back(folder.get(i)->name().c_str());
    return names;
}

class GameSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        core = ModuleCore_c::Instance();
        quest_pool_install();
        ModuleLogicServer_c::set_session_data_factory(
            []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<session_data_c>(); });
        ModuleLogicServer_c::set_session_factory(
            []() -> std::unique_ptr<session_port_c> { return std::make_unique<game_session_c>(); });
        set_location_switcher(&game_session_switch_location);
        core->ui = std::make_unique<game_ui_port_c>();
        SetGameUiExists(true);
        game_session_register_loaders(*core->ui);

        servlib::storage_folder_c town("game_location_map_c");
        town.add(new servlib::storage_folder_c("game_location_c"));
        servlib::storage_folder_c actor("a");
        actor.add(new servlib::storage_uint_c("uid", 100));
        for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
                 {"session.txt", "start=town\n"},
                 {"town.loc", game_save_bytes(town)},
                 {"guard.lu", game_save_unit_bytes("guard", "town")},
                 {"clock.lu", game_save_unit_bytes("clock", "")},
                 {"a.act", game_save_bytes(actor)}}) {
            root.write(name, bytes);
            ASSERT_TRUE(FileAddOneFile(root.at(name).c_str())) << name;
        }
    }
    void TearDown() override {
        ModuleLogicServer_c::destroy();
        ModuleLogicServer_c::set_quest_pool_factory(nullptr);
        ModuleLogicServer_c::set_session_data_factory(nullptr);
        ModuleLogicServer_c::set_session_factory(nullptr);
        set_location_switcher(nullptr);
        SetGameUiExists(false);
        core->session.reset();
        core->ui.reset();
        ModuleCore_c::Destroy();
        FileRemoveAll();
    }

    static ModuleLogicServer_c& server() { return *ModuleLogicServer_c::instance(); }
    game_session_c& session() { return static_cast<game_session_c&>(*core->session); }
    session_data_c& data() { return static_cast<session_data_c&>(*server().session_data()); }

    // A game in town with something of every kind the session saves.
    void start_game() {
        server().start_server(nullptr, true);
        ASSERT_NE(session().load_location("town", 0), nullptr);
        logic_unit_c* guard = session().units()->find_by_id("guard", false);
        logic_unit_c* clock = session().units()->find_by_id("clock", false);
        ASSERT_NE(guard, nullptr);
        ASSERT_NE(clock, nullptr);
        auto gold = std::make_unique<logic_var_c>(servlib::storage_name_t("gold"), 1);
        gold->set_int(guard, 250);
        guard->vars().put(std::move(gold), servlib::storage_name_t("gold"));
        clock->master().set_target(guard);
        logic_add_alias(servlib::storage_name_t("@hero"), servlib::storage_name_t("guard"));
        session().set_timer(clock, 5.0f, 3, false);
        actor_c* actor = actor_c::find_by_id(*session().actors(), 100);
        ASSERT_NE(actor, nullptr);
        actor->set_flags(actor_c::kKilled | 2);
        data().day = 4;
        data().record_switch("town", 17, 1);
        servlib::storage_folder_c quests;
        auto* quest = new servlib::storage_folder_c();
        quest->add(new servlib::storage_uint_c("uid", 20));
        quest->add(new servlib::storage_int_c("cpi", 3));
        quests.add(quest);
        server().quests()->load(quests, true);
        auto* message = new msg_inpool_c(MSG_CUSTOM_EVENT, MSG_TO_TARGET);
        message->set_target(guard);
        message->parameter = 7;
        server().post_message(message);
        core->uniqs[CORE_UNIQ_UNIT_SERIAL] = 12;
    }

    // What the game UI's writer adds for the server, the session and the core.
    std::unique_ptr<servlib::storage_folder_c> save_game() {
        auto tree = std::make_unique<servlib::storage_folder_c>();
        EXPECT_TRUE(server().save_records(*tree));
        EXPECT_TRUE(core->save_core(*tree));
        return tree;
    }

    // The loader table over a copy of the tree, as a full load runs it.
    bool load_game(const servlib::storage_folder_c& tree) {
        servlib::storage_folder_c copy;
        copy.copy_from(tree);
        server().flags() |= ModuleLogicServer_c::kLoadingSave | ModuleLogicServer_c::kClearBeforePost;
        const bool applied = core->ui->apply_records(copy, true);
        server().flags() &= ~(ModuleLogicServer_c::kLoadingSave | ModuleLogicServer_c::kClearBeforePost);
        return applied;
    }

    // Ends the game and forgets what the core counted.
    void end_game() {
        server().stop_server();
        core->session.reset();
        for (std::uint32_t& counter : core->uniqs) counter = 0;
    }

    platform_test::VirtualClockScope clock_;
    zvtest::TempFolder root;
    ModuleCore_c* core = nullptr;
};

}  // namespace

TEST_F(GameSaveTest, RecordsComeInTheirOrderAndWithoutALocationNothingSaves) {
    server().start_server(nullptr, true);
    servlib::storage_folder_c refused;
    EXPECT_FALSE(server().save_records(refused)) << "no current location";
    EXPECT_EQ(game_save_names(refused), (std::vector<std::string>{"initserver"}));

    ASSERT_NE(session().load_location("town", 0), nullptr);
    EXPECT_STREQ(session().current_location_name(), "town");
    servlib::storage_folder_c tree;
    ASSERT_TRUE(server().save_records(tree));
    EXPECT_EQ(game_save_names(tree),
              (std::vector<std::string>{"initserver", "session", "slavedeps", "spawndeps", "server"}));
    EXPECT_EQ(game_save_names(*tree.find_folder("session")),
              (std::vector<std::string>{"lus", "sesd", "curloc", "timers", "actos"}));
}

TEST_F(GameSaveTest, AGameSavedLoadedAndSavedAgainIsTheSame) {
    start_game();
    const std::unique_ptr<servlib::storage_folder_c> first = save_game();
    const std::string first_bytes = game_save_bytes(*first);
    end_game();

    ASSERT_TRUE(load_game(*first));
    // What the records carried is back in the running game.
    logic_unit_c* guard = session().units()->find_by_id("guard", false);
    logic_unit_c* clock = session().units()->find_by_id("clock", false);
    ASSERT_NE(guard, nullptr);
    ASSERT_NE(clock, nullptr);
    ASSERT_NE(guard->vars().find("gold"), nullptr);
    EXPECT_EQ(guard->vars().find("gold")->get_int(0), 250);
    EXPECT_EQ(clock->master_unit(), guard);
    EXPECT_EQ(session().get_hero_lu(), guard);
    EXPECT_EQ(session().timers().count(), 1u);
    EXPECT_NE(actor_c::find_by_id(*session().actors(), 100)->flags() & actor_c::kKilled, 0u);
    EXPECT_EQ(data().day, 4u);
    EXPECT_STREQ(session().current_location_name(), "town");
    EXPECT_TRUE(server().quests()->contains(20));
    EXPECT_EQ(server().messages().queued(server().messages().current()), 1u);
    EXPECT_EQ(core->uniqs[CORE_UNIQ_UNIT_SERIAL], 12u);

    const std::unique_ptr<servlib::storage_folder_c> second = save_game();
    EXPECT_EQ(game_save_bytes(*second), first_bytes);
}

TEST_F(GameSaveTest, ASaveWithDamagedSessionDataChangesNothingOfTheSession) {
    start_game();
    std::unique_ptr<servlib::storage_folder_c> tree = save_game();
    servlib::storage_folder_c* session_record = tree->find_folder("session");
    servlib::storage_folder_c* sesd = session_record->find_folder("sesd");
    sesd->remove("day");
    sesd->add(new servlib::storage_str_c("day", servlib::storage_name_t("four")));

    data().day = 9;
    logic_unit_c* guard = session().units()->find_by_id("guard", false);
    guard->vars().find("gold")->set_int(guard, 1);
    servlib::storage_folder_c before;
    ASSERT_TRUE(session().save(before));
    EXPECT_FALSE(session().load(*session_record));
    servlib::storage_folder_c after;
    ASSERT_TRUE(session().save(after));
    EXPECT_EQ(game_save_bytes(after), game_save_bytes(before));
}

// A running game's save records: the session ("lus", "sesd", "curloc",
// "timers", "actos", the unit links) with the server's and the core's, read
// back through the game UI's loader table into a fresh game.
#include "game/session/game_save.h"
#include "game/actions/switch_location_action.h"
#include "game/session/game_session.h"
#include "game/session/save_manager.h"
#include "game/session/session_data.h"

#include "game/core/achtung.h"
#include "game/core/app_state.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/atoms/atom.h"
#include "game/location/game_location.h"
#include "tests/game/atoms/atom_fixture.h"
#include "game/location/location_data.h"
#include "game/location/location_map.h"
#include "game/logic/actor.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "game/logic/msg_inpool.h"
#include "game/scenario/quest_pool.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"
#include "tests/engine/zv/temp_folder.h"
#include "tests/platform/win/virtual_clock_scope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The comparable form of a record tree: two trees with equal bytes hold the same items in the same
// order. A failed save is reported, but the bytes written so far are still returned.
std::string game_save_bytes(const servlib::storage_folder_c& folder) {
    servlib::stream_output_memory_c<4096> out;
    EXPECT_TRUE(folder.save(out, 0));
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// Makes a unit outside any session and saves it, so the test's ".lu" files have the form the unit
// class itself writes.
std::string game_save_unit_bytes(const char* name, const char* location) {
    logic_unit_c unit(nullptr, servlib::storage_name_t(name));
    unit.set_location(location);
    std::unique_ptr<servlib::storage_folder_c> body = unit.save(false);
    return game_save_bytes(*body);
}

// The callback is a plain function without a context, so the texts gather in a static list that
// outlives a test; SetUp clears it.
std::vector<std::string>& game_save_warnings() {
    static std::vector<std::string> list;
    return list;
}
void game_save_on_warning(const char* text) { game_save_warnings().emplace_back(text); }

// The four files of a save folder, by name.
std::map<std::string, std::string> game_save_files(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::FILE* f = std::fopen(e.path().c_str(), "rb");
        std::string bytes;
        // Read in pieces of up to 4096 bytes until fread gives 0, so the files may have any length
        // and may contain zero bytes.
        char buf[4096];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        std::fclose(f);
        files[e.path().filename().string()] = bytes;
    }
    return files;
}

// Returns void because ASSERT_NE leaves by a plain return. That ends this helper and not the
// calling test.
void game_save_put_file(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Item names in stored order, so comparing the list checks the order of the records as well as
// their presence.
std::vector<std::string> game_save_names(const servlib::storage_folder_c& folder) {
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < folder.count(); ++i) names.emplace_back(folder.get(i)->name().c_str());
    return names;
}

// A small game on disk and in memory. SetUp writes a session description, a town, two units and an
// actor to a temporary folder and installs the factories; a test then starts the server, which
// makes the session. Saves go to a second temporary folder. Much of the state is global, so
// TearDown has to put back whatever SetUp replaced.
class GameSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The third value is the day of the week and the fourth the day of the month, so 14 is the
        // day and 4 the hour. The fixed clock makes two saves fall in the same second and lets the
        // stored time be compared byte for byte.
        platform::setVirtualLocalTime(platform::SYSTEMTIME{2026, 12, 1, 14, 4, 30, 5, 250});
        // The game's code makes the configuration module on first use, and
        // its app settings would replace ours as the ones read: make it now,
        // then ours.
        game_config();
        app.emplace();
        // The session's name comes back in a save's info record as "base/".
        std::snprintf(app->session, sizeof app->session, "base");
        set_personal_folder((saves.path() + "/").c_str());
        game_save_warnings().clear();
        WarningCallbacks().Add(&game_save_on_warning);
        GAchtungEnable(true);
        DAchtungRecentTexts().clear();
        core = ModuleCore_c::Instance();
        quest_pool_install();
        // session() and data() cast to game_session_c and session_data_c without a check, so these
        // two factories must make exactly those types.
        ModuleLogicServer_c::set_session_data_factory(
            []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<session_data_c>(); });
        ModuleLogicServer_c::set_session_factory(
            []() -> std::unique_ptr<session_port_c> { return std::make_unique<game_session_c>(); });
        set_location_switcher(&game_session_switch_location);
        core->ui = std::make_unique<game_ui_port_c>();
        SetGameUiExists(true);
        // load_game() works through the loaders registered here. A UI port put in later starts
        // without them.
        game_session_register_loaders(*core->ui);

        // The smallest map that loads: the root's name chooses the location class, and one child
        // folder stands for the location.
        servlib::storage_folder_c town("game_location_map_c");
        town.add(new servlib::storage_folder_c("game_location_c"));
        servlib::storage_folder_c actor("a");
        actor.add(new servlib::storage_uint_c("uid", 100));
        // The description names "town" as the start location. The guard is placed in the town,
        // while the clock belongs to no location.
        for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
                 {"session.txt", "start=town\n"},
                 {"town.loc", game_save_bytes(town)},
                 {"guard.lu", game_save_unit_bytes("guard", "town")},
                 {"clock.lu", game_save_unit_bytes("clock", "")},
                 {"a.act", game_save_bytes(actor)}}) {
            root.write(name, bytes);
            // The game finds files by what is registered here and not by looking in the folder, so
            // a file a test adds later needs the same call.
            ASSERT_TRUE(FileAddOneFile(root.at(name).c_str())) << name;
        }
    }
    void TearDown() override {
        // The callback list is global and would otherwise go on filling the warning list during
        // other tests.
        WarningCallbacks().Remove(&game_save_on_warning);
        GAchtungEnable(false);
        set_personal_folder("");
        // The game's own order: the core with its UI and session ends
        // before the server, so that what they post on their way out (a
        // cut-scene's end) goes with this server and not into a new one the
        // next test would find.
        SetGameUiExists(false);
        core->session.reset();
        core->ui.reset();
        ModuleCore_c::Destroy();
        ModuleLogicServer_c::destroy();
        ModuleLogicServer_c::set_quest_pool_factory(nullptr);
        ModuleLogicServer_c::set_session_data_factory(nullptr);
        ModuleLogicServer_c::set_session_factory(nullptr);
        set_location_switcher(nullptr);
        set_map_data_binder(nullptr);
        // Forgets the registered paths, since the temporary folder they point into goes with the
        // fixture.
        FileRemoveAll();
    }

    static ModuleLogicServer_c& server() { return *ModuleLogicServer_c::instance(); }
    game_session_c& session() { return static_cast<game_session_c&>(*core->session); }
    session_data_c& data() { return static_cast<session_data_c&>(*server().session_data()); }

    // A game in town with something of every kind the session saves.
    void start_game() {
        // The session exists from this call on; session() must not be used before it. An ASSERT
        // that fails below leaves this function and not the test that called it.
        server().start_server(nullptr, true);
        ASSERT_NE(session().load_location("town", 0), nullptr);
        logic_unit_c* guard = session().units()->find_by_id("guard", false);
        logic_unit_c* clock = session().units()->find_by_id("clock", false);
        ASSERT_NE(guard, nullptr);
        ASSERT_NE(clock, nullptr);
        auto gold = std::make_unique<logic_var_c>(servlib::storage_name_t("gold"), 1);
        gold->set_int(guard, 250);
        // The variable is filled first and then moved into the unit's list, after which gold is
        // empty.
        guard->vars().put(std::move(gold), servlib::storage_name_t("gold"));
        // Gives the saved units a link from one to the other, which can be restored when both
        // units are there again.
        clock->master().set_target(guard);
        // Makes the guard the hero: get_hero_lu() finds its unit through this alias, so the alias
        // has to survive a save too.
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
        // Quests are given in their stored form, as a loader would get them, here one with the uid
        // 20.
        server().quests()->load(quests, true);
        auto* message = new msg_inpool_c(MSG_CUSTOM_EVENT, MSG_TO_TARGET);
        message->set_target(guard);
        message->parameter = 7;
        // Posted but not dispatched, so the message is still queued when the game is saved.
        server().post_message(message);
        // A value that end_game() wipes, so finding 12 again after a load shows that it came from
        // the record.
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
        // The loaders work on a copy, so the caller's tree remains as it was saved and can be
        // compared or loaded again.
        copy.copy_from(tree);
        server().flags() |= ModuleLogicServer_c::kLoadingSave | ModuleLogicServer_c::kClearBeforePost;
        const bool applied = core->ui->apply_records(copy, true);
        // Both flags are taken off whether or not the load succeeded, so a refused load does not
        // leave the server in its loading state.
        server().flags() &= ~(ModuleLogicServer_c::kLoadingSave | ModuleLogicServer_c::kClearBeforePost);
        return applied;
    }

    // Ends the game and forgets what the core counted.
    void end_game() {
        server().stop_server();
        core->session.reset();
        // With the counters at zero, equal values after a load can come from the records alone.
        for (std::uint32_t& counter : core->uniqs) counter = 0;
    }

    // Declared first, so it is made before the other members and destroyed after them; the virtual
    // time covers their whole life.
    platform_test::VirtualClockScope clock_;
    // Optional so that it can be made inside SetUp, after game_config(), and not together with the
    // fixture.
    std::optional<app_config_c> app;
    // What the game writes goes here; root holds the files it reads.
    zvtest::TempFolder saves;
    zvtest::TempFolder root;
    ModuleCore_c* core = nullptr;
};

}  // namespace

TEST_F(GameSaveTest, RecordsComeInTheirOrderAndWithoutALocationNothingSaves) {
    // The maps find their data through the session data (the hand-back of
    // captured state is the locations' and not part of this round trip).
    set_map_data_binder(&game_session_bind_map_data);
    server().start_server(nullptr, true);
    servlib::storage_folder_c refused;
    EXPECT_FALSE(server().save_records(refused)) << "no current location";
    // The server's own record was written before the session refused. After a false result the
    // tree holds a part of a save and must not be used.
    EXPECT_EQ(game_save_names(refused), (std::vector<std::string>{"initserver"}));

    ASSERT_NE(session().load_location("town", 0), nullptr);
    EXPECT_STREQ(session().current_location_name(), "town");
    servlib::storage_folder_c tree;
    ASSERT_TRUE(server().save_records(tree));
    EXPECT_EQ(game_save_names(tree),
              (std::vector<std::string>{"initserver", "session", "slavedeps", "spawndeps", "server"}));
    EXPECT_EQ(game_save_names(*tree.find_folder("session")),
              (std::vector<std::string>{"lus", "sesd", "curloc", "timers", "actos"}));
    // Saving gave the loaded map its data, seeds chosen once ("sol").
    const servlib::storage_folder_c* maps = tree.find_folder("session")->find_folder("sesd")->find_folder("maps");
    ASSERT_NE(maps, nullptr);
    ASSERT_NE(maps->find_folder("town"), nullptr);
    EXPECT_EQ(maps->find_folder("town")->get_uint("sol"), 1u);
    // The loaded map and the session data must share one object; with two, changes to the map
    // would miss the save.
    EXPECT_EQ(session().current_location()->location_data, data().find_map("town"));

    // An atom between locations: nothing saves until it has arrived.
    world_install();
    // release() gives the definition up to the table under the name "crate", by which it is looked
    // up two lines on.
    core->atoms.insert_owned("crate", worldtest::make_definition("crate", "dynamic").release());
    game_location_c* town = session().current_location();
    atom_c* moving = atom_c::create(town, 90, servlib::str_c("crate"), core->find_atom_data("crate"), nullptr,
                                    nullptr, nullptr);
    ASSERT_NE(moving, nullptr);
    town->add_atom(moving, nullptr);
    // The atom now waits for its arrival, and a save at this moment could lose it. Unlike
    // save_records() without a location, the session refuses before writing anything.
    session().queue_arrival_at_point(moving, "town", 1.0f, 1.0f);
    servlib::storage_folder_c between;
    EXPECT_FALSE(session().save(between));
    EXPECT_EQ(between.count(), 0u) << "nothing written";
    // Going to the location that is already current still places the waiting atom, after which
    // saving works again.
    ASSERT_TRUE(session().goto_location("town", nullptr));
    EXPECT_EQ(session().queued_arrivals(), 0u);
    servlib::storage_folder_c arrived;
    EXPECT_TRUE(session().save(arrived));
    // The data goes with the game before the location does: the location
    // forgets it.
    end_game();
}

TEST_F(GameSaveTest, AGameSavedLoadedAndSavedAgainIsTheSame) {
    start_game();
    const std::unique_ptr<servlib::storage_folder_c> first = save_game();
    // Taken before the game ends, to be compared with a save made from the loaded game.
    const std::string first_bytes = game_save_bytes(*first);
    // Units, timers, quests and counters are gone after this, so the values checked below have to
    // come out of the records.
    end_game();

    // A switch waiting from the earlier game must not run in the loaded one, so loading has to
    // bring the lock back to 0.
    logic_action_switch_location_c::set_switch_lock(-1);  // a switch left waiting
    ASSERT_TRUE(load_game(*first));
    EXPECT_EQ(logic_action_switch_location_c::switch_lock(), 0);
    // What the records carried is back in the running game.
    logic_unit_c* guard = session().units()->find_by_id("guard", false);
    logic_unit_c* clock = session().units()->find_by_id("clock", false);
    ASSERT_NE(guard, nullptr);
    ASSERT_NE(clock, nullptr);
    ASSERT_NE(guard->vars().find("gold"), nullptr);
    EXPECT_EQ(guard->vars().find("gold")->get_int(0), 250);
    // The pointer must be the newly loaded guard, so the link has been tied to the new units and
    // not just read.
    EXPECT_EQ(clock->master_unit(), guard);
    EXPECT_EQ(session().get_hero_lu(), guard);
    EXPECT_EQ(session().timers().count(), 1u);
    EXPECT_NE(actor_c::find_by_id(*session().actors(), 100)->flags() & actor_c::kKilled, 0u);
    EXPECT_EQ(data().day, 4u);
    EXPECT_STREQ(session().current_location_name(), "town");
    EXPECT_TRUE(server().quests()->contains(20));
    // The town's guard's START_GAME and ACTIVATED (posted when the town was
    // entered) and the custom event; the load posted none of its own.
    EXPECT_EQ(server().messages().queued(server().messages().current()), 3u);
    EXPECT_NE(guard->flags() & logic_unit_c::kStarted, 0u) << "started before the save";
    EXPECT_EQ(core->uniqs[CORE_UNIQ_UNIT_SERIAL], 12u);

    // Byte equality covers what the single checks above leave out: an item lost, added or put in
    // another order by the load changes the bytes.
    const std::unique_ptr<servlib::storage_folder_c> second = save_game();
    EXPECT_EQ(game_save_bytes(*second), first_bytes);
}

TEST_F(GameSaveTest, ASaveWithDamagedSessionDataChangesNothingOfTheSession) {
    start_game();
    std::unique_ptr<servlib::storage_folder_c> tree = save_game();
    servlib::storage_folder_c* session_record = tree->find_folder("session");
    servlib::storage_folder_c* sesd = session_record->find_folder("sesd");
    sesd->remove("day");
    // The item keeps its name and changes its kind from number to text, so the damage is found
    // when kinds are checked, not by a missing name.
    sesd->add(new servlib::storage_str_c("day", servlib::storage_name_t("four")));

    // The running game now differs from the saved one (day 9 against 4, gold 1 against 250). Had
    // the refused load applied even a part, the two saves around it would differ.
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

TEST_F(GameSaveTest, ASaveEntryWrittenLoadedAndWrittenAgainHasTheSameFiles) {
    start_game();
    save_entry_c entry;
    entry.name = u"Town, day 4";
    ASSERT_TRUE(game_save_write(entry));
    const std::string folder = entry.local_path();
    const std::map<std::string, std::string> first = game_save_files(folder);
    // The info, the packed records, their checksum and one file more.
    ASSERT_EQ(first.size(), 4u);
    // "data": "slcb", sizes, then a zlib stream; "crc" its checksum.
    const std::string& packed = first.at("data");
    // Four bytes of tag and eight of sizes come first, so a length over 12 means that something
    // follows the header.
    ASSERT_GT(packed.size(), 12u);
    EXPECT_EQ(packed.substr(0, 4), "slcb");
    // The checksum covers the whole file with its tag and sizes, not just the compressed part, and
    // is stored as four raw bytes.
    const std::uint32_t crc = servlib::calc_crc(packed.data(), static_cast<std::uint32_t>(packed.size()));
    EXPECT_EQ(first.at("crc"), std::string(reinterpret_cast<const char*>(&crc), 4));
    servlib::storage_folder_c info;
    ASSERT_TRUE(game_save_read_info(first.at("info").data(), static_cast<std::uint32_t>(first.at("info").size()), info));
    EXPECT_EQ(game_save_names(info),
              (std::vector<std::string>{"time", "session", "game_day", "game_time", "location", "version"}));
    EXPECT_EQ(std::string(info.get_str("session").c_str()), "base/");
    EXPECT_EQ(info.get_uint("game_day"), 4u);
    EXPECT_EQ(std::string(info.get_str("location").c_str()), "town");
    EXPECT_EQ(info.get_int("version"), 303);
    // The virtual time as eight 16-bit words, low byte first: 0xEA, 0x07 is 0x07EA, the year 2026,
    // and 0xFA, 0 is 250 milliseconds.
    const std::uint8_t time_words[16] = {0xEA, 0x07, 12, 0, 1, 0, 14, 0, 4, 0, 30, 0, 5, 0, 0xFA, 0};
    std::uint32_t time_size = 0;
    const void* time = static_cast<const servlib::storage_file_c*>(info.find_item("time"))->get_data(time_size);
    ASSERT_EQ(time_size, 16u);
    EXPECT_EQ(std::memcmp(time, time_words, 16), 0);

    // The core has no session after this, so loading the entry has to set up a running game by
    // itself.
    end_game();
    save_list_t list;
    // The entry is taken from the listing, so the written folder must also be one the manager
    // recognises as a save.
    Savemanager::Instance().list_saves(list, nullptr, true, true);
    ASSERT_EQ(list.size(), 1u);
    ASSERT_TRUE(game_save_load(*list[0]));
    EXPECT_STREQ(session().current_location_name(), "town");
    EXPECT_EQ(data().day, 4u);

    save_entry_c again;
    again.name = u"Town, day 4";
    ASSERT_TRUE(game_save_write(again));
    EXPECT_EQ(again.local_path(), folder);  // the same second: exchanged in place
    // Compares the names and contents of all the files, so the loaded game must write the same
    // info and the same packed bytes as the first.
    EXPECT_EQ(game_save_files(folder), first);
}

TEST_F(GameSaveTest, ADamagedSaveIsRefusedWithItsPlaceAndTheGameStaysAsItWas) {
    start_game();
    save_entry_c entry;
    ASSERT_TRUE(game_save_write(entry));
    const std::string folder = entry.local_path();
    const std::map<std::string, std::string> good = game_save_files(folder);
    // Records repacked with a matching checksum, so only the record check
    // can refuse them.
    auto repack = [&](const std::function<void(servlib::storage_folder_c&)>& damage) {
        servlib::stream_input_memory_c stream(good.at("data").data(), static_cast<std::uint32_t>(good.at("data").size()));
        servlib::storage_folder_c tree;
        EXPECT_TRUE(tree.load(stream, 0));
        damage(tree);
        servlib::stream_output_memory_c<4096> plain;
        EXPECT_TRUE(tree.save(plain, 0));
        servlib::buf_granula_c packed;
        // Room for the tag, which is filled in once the compressed part stands behind it. The
        // checksum has to come last because it covers the tag too.
        EXPECT_TRUE(packed.resize(4));
        EXPECT_TRUE(servlib::slcb_compress(plain.data(), plain.size(), packed, 0, 4, true));
        std::memcpy(packed.bytes(), "slcb", 4);
        const std::uint32_t crc = servlib::calc_crc(packed.bytes(), packed.size());
        game_save_put_file(folder + "data", std::string(reinterpret_cast<const char*>(packed.bytes()), packed.size()));
        game_save_put_file(folder + "crc", std::string(reinterpret_cast<const char*>(&crc), 4));
    };
    // The old item is removed under the new one's name first; otherwise the folder could hold two
    // items of one name and a lookup could find the undamaged one.
    auto replace = [](servlib::storage_folder_c& folder, servlib::storage_item_base_c* item) {
        folder.remove(item->name().c_str());
        folder.add(item);
    };
    // One way to damage a save and the place the report must name. The functions refer to local
    // variables of this test and must be run inside it.
    struct damage_case_s {
        const char* what;
        std::function<void()> damage;
        const char* expected;  // the report's file and record
    };
    std::string data = good.at("data");
    // The first five cases damage the files themselves, and the checksum or the file check stops
    // them. The others go through repack(), pass the checksum and must be stopped by the check of
    // the records, which names the item by its path, such as session/sesd/day.
    const damage_case_s cases[] = {
        {"flipped byte", [&] { std::string d = data; d[d.size() / 2] ^= 0x20; game_save_put_file(folder + "data", d); },
         "file data, record (checksum)"},
        {"truncated data", [&] { game_save_put_file(folder + "data", data.substr(0, data.size() - 1)); },
         "file data, record (checksum)"},
        {"truncated crc", [&] { game_save_put_file(folder + "crc", good.at("crc").substr(0, 3)); },
         "file crc, record (missing or truncated)"},
        {"truncated info", [&] { game_save_put_file(folder + "info", good.at("info").substr(0, good.at("info").size() - 2)); },
         "file info, record (missing or damaged)"},
        {"missing data", [&] { std::filesystem::remove(folder + "data"); },
         "file data, record (missing or truncated)"},
        {"session data kind", [&] { repack([&](servlib::storage_folder_c& tree) {
             servlib::storage_folder_c* sesd = tree.find_folder("session")->find_folder("sesd");
             replace(*sesd, new servlib::storage_str_c("day", servlib::storage_name_t("four")));
         }); }, "file data, record session/sesd/day"},
        {"switch list size", [&] { repack([&](servlib::storage_folder_c& tree) {
             // The item keeps its name and kind; its three bytes are a size the list cannot have.
             servlib::storage_folder_c* town = tree.find_folder("session")->find_folder("sesd")->find_folder("aoff")->find_folder("town");
             replace(*town, new servlib::storage_file_c("f", "abc", 3));
         }); }, "file data, record session/sesd/aoff/town/f"},
        {"core counters size", [&] { repack([&](servlib::storage_folder_c& tree) {
             // The counters are 32-bit, and six bytes are one and a half of them.
             replace(*tree.find_folder("core"), new servlib::storage_file_c("uniqs", "123456", 6));
         }); }, "file data, record core/uniqs"},
        {"queue index kind", [&] { repack([&](servlib::storage_folder_c& tree) {
             // The text "1" where a number belongs: it must not be accepted just because it could
             // be read as one.
             replace(*tree.find_folder("server"), new servlib::storage_str_c("pool", servlib::storage_name_t("1")));
         }); }, "file data, record server/pool"},
        {"unit body kind", [&] { repack([&](servlib::storage_folder_c& tree) {
             // Nothing is replaced here; a number is added among the unit bodies, so the check has
             // to look at items it does not expect as well.
             tree.find_folder("session")->find_folder("lus")->find_folder("lubodies")->add(
                 new servlib::storage_int_c("stray", 1));
         }); }, "file data, record session/lus/lubodies/stray"},
        {"no server record", [&] { repack([&](servlib::storage_folder_c& tree) { tree.remove("server"); }); },
         "file data, record server"},
    };
    // The state of the running game in the form a save would have. It is compared after each case.
    servlib::storage_folder_c before;
    ASSERT_TRUE(game_save_write_records(before));
    const std::string before_bytes = game_save_bytes(before);
    for (const damage_case_s& c : cases) {
        // Puts all files back first, including one the previous case removed, so that each case
        // has a single damage.
        for (const auto& [name, bytes] : good) game_save_put_file(folder + name, bytes);
        c.damage();
        // The entry as found on disk (a damaged "info" keeps it out of the
        // listing, so it is opened by its time).
        const save_entry_c found(entry.time, false, false, false);
        game_save_warnings().clear();
        DAchtungRecentTexts().clear();
        EXPECT_FALSE(game_save_load(found)) << c.what;
        // Exactly one report: the first thing wrong ends the load, and no later step adds a
        // warning of its own.
        ASSERT_EQ(game_save_warnings().size(), 1u) << c.what;
        // For the last case the text ends in ", file data, record server".
        const std::string expected = "Save not loaded: " + found.folder_name8() + ", " + c.expected;
        EXPECT_NE(game_save_warnings()[0].find(expected), std::string::npos) << c.what << ": " << game_save_warnings()[0];
        servlib::storage_folder_c after;
        ASSERT_TRUE(game_save_write_records(after));
        // The refusal has to come before anything is applied, since the game that was running goes
        // on after it.
        EXPECT_EQ(game_save_bytes(after), before_bytes) << c.what;
    }
    // The good files still load.
    for (const auto& [name, bytes] : good) game_save_put_file(folder + name, bytes);
    save_list_t list;
    Savemanager::Instance().list_saves(list, nullptr, true, true);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(game_save_load(*list[0]));
}

TEST_F(GameSaveTest, GotoLocationLeavesTheCurrentOneAndReportsUnknownNames) {
    servlib::storage_folder_c cave("game_location_map_c");
    cave.add(new servlib::storage_folder_c("game_location_c"));
    // Town is written in SetUp; this test needs a second place to go to and come back from.
    root.write("cave.loc", game_save_bytes(cave));
    ASSERT_TRUE(FileAddOneFile(root.at("cave.loc").c_str()));
    server().start_server(nullptr, true);
    ASSERT_NE(session().load_location("town", 0), nullptr);
    game_location_c* town = session().current_location();

    struct case_s {
        const char* name;
        const char* report;
    };
    // An empty name is refused and is not the same as null, which below means the start location.
    const case_s refused[] = {{"", "Session has no start location defined!"},
                              {"atlantis", "Location atlantis not found!"}};
    // An entry selector: deleted after use, and when the switch is refused.
    struct selector_c final : get_entry_point_c {
        // The flag belongs to the caller and has to outlive the selector, which writes it in its
        // destructor.
        explicit selector_c(bool* gone) : gone_(gone) {}
        ~selector_c() override { *gone_ = true; }
        servlib::str_c entry_text(game_location_c*) override { return "p1"; }
        std::uint32_t prepare_seed() override { return 9; }
        bool* gone_;
    };
    for (const case_s& c : refused) {
        game_save_warnings().clear();
        DAchtungRecentTexts().clear();
        bool refused_gone = false;
        // The selector is handed over with the call, so goto_location must delete it on the
        // refusing paths as well.
        EXPECT_FALSE(session().goto_location(c.name, std::make_unique<selector_c>(&refused_gone)));
        EXPECT_TRUE(refused_gone) << c.name;
        EXPECT_NE(std::find(game_save_warnings().begin(), game_save_warnings().end(), c.report),
                  game_save_warnings().end())
            << (c.name != nullptr ? c.name : "null");
        EXPECT_EQ(session().current_location(), town);
    }
    // No name: the description's start location ("town", current already).
    EXPECT_TRUE(session().goto_location(nullptr, nullptr));
    EXPECT_EQ(session().current_location(), town);

    // An entry selector is read and deleted; the core settles two frames.
    bool gone = false;
    // Taken off first, so that finding the bit set afterwards shows that this switch set it.
    core->flags &= ~CORE_FRAME_COUNTDOWN;
    ASSERT_TRUE(session().goto_location("cave", std::make_unique<selector_c>(&gone)));
    EXPECT_TRUE(gone);
    EXPECT_STREQ(session().current_location_name(), "cave");
    EXPECT_STREQ(session().current_location()->get_came_from().c_str(), "town");
    EXPECT_STREQ(session().last_entry_text().c_str(), "p1");
    EXPECT_NE(core->flags & CORE_FRAME_COUNTDOWN, 0u);
    EXPECT_EQ(core->frame_countdown, 2);
    // Back to the loaded town: the same object again (names are taken
    // lower-case); a player is connected and the UI's switch bits are down.
    core->ui->set_flag_bits(game_ui_port_c::kTrackerCameraFlag, true);
    ASSERT_TRUE(session().goto_location("TOWN", nullptr));
    EXPECT_EQ(session().current_location(), town);
    EXPECT_NE(session().flags() & game_session_c::kPlayerConnected, 0u);
    EXPECT_EQ(core->ui->flags() & (game_ui_port_c::kSwitchingFlag | game_ui_port_c::kTrackerCameraFlag), 0u);

    // From elsewhere, no name enters the start location.
    ASSERT_TRUE(session().goto_location("cave", nullptr));
    // Makes sure the next call has a real way to go, unlike the earlier one with null, where town
    // was already current.
    ASSERT_STREQ(session().current_location_name(), "cave");
    ASSERT_TRUE(session().goto_location(nullptr, nullptr));
    EXPECT_EQ(session().current_location(), town);
    EXPECT_STREQ(session().current_location()->get_came_from().c_str(), "cave");
}

// The recent-map list keeps game.ini's "in_mem_maps" maps loaded: a new map
// beyond it unloads the one noted least recently (with 1, the current map
// goes before the new one is read); a listed map only moves to the front.
TEST_F(GameSaveTest, MapsBeyondTheRecentListsLimitAreUnloaded) {
    // Two more maps beside the town, so that a limit of two can be exceeded.
    for (const char* name : {"cave", "dune"}) {
        servlib::storage_folder_c map("game_location_map_c");
        map.add(new servlib::storage_folder_c("game_location_c"));
        const std::string file = std::string(name) + ".loc";
        root.write(file, game_save_bytes(map));
        ASSERT_TRUE(FileAddOneFile(root.at(file).c_str()));
    }
    struct case_s {
        std::int32_t in_mem_maps;
        std::vector<const char*> visits;
        std::vector<std::string> loaded;  // of town, cave, dune
        std::vector<std::string> recent;
    };
    // In the second case the return to town moves it in front of cave. Dune then comes as a third
    // map and pushes out cave, although town was loaded earlier: what counts is the last visit,
    // not the first load.
    const case_s cases[] = {
        {2, {"town", "cave", "dune"}, {"cave", "dune"}, {"dune", "cave"}},
        {2, {"town", "cave", "town", "dune"}, {"town", "dune"}, {"dune", "town"}},
        {1, {"town", "cave"}, {"cave"}, {"cave"}},
        {0, {"town", "cave"}, {"cave"}, {"cave"}},  // at least one stays
        {3, {"town", "cave", "dune"}, {"town", "cave", "dune"}, {"dune", "cave", "town"}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.in_mem_maps);
        // The recent list is kept in the UI port, so a new port starts each case with an empty
        // list.
        core->ui = std::make_unique<game_ui_port_c>();
        g_game_config()->in_mem_maps = c.in_mem_maps;
        server().start_server(nullptr, true);
        for (const char* name : c.visits) {
            game_location_c* location = session().load_location(name, 0);
            ASSERT_NE(location, nullptr) << name;
            EXPECT_EQ(session().current_location(), location);
        }
        // The names are tried in a fixed order, so c.loaded is written as town, cave, dune and
        // says nothing about recency; c.recent does.
        std::vector<std::string> loaded;
        for (const char* name : {"town", "cave", "dune"})
            if (session().find_location(name) != nullptr) loaded.emplace_back(name);
        EXPECT_EQ(loaded, c.loaded);
        // Finds a location that is still loaded but not under one of the three names.
        EXPECT_EQ(session().location_count(), c.loaded.size());
        EXPECT_EQ(core->ui->recent_maps(), c.recent);
        end_game();
    }
    // The configuration outlives the test, so the limit must not stay at the last case's value.
    g_game_config()->in_mem_maps = 2;
}

// A location that cannot be read (no such file, or a root of no known
// location class) loads nothing: the current one stays current, active and
// loaded, also when the recent list holds a single map (the current one is
// spared until a new one is in), the failed name leaves the list again and
// the loading state ends.
TEST_F(GameSaveTest, AFailedLoadLeavesTheCurrentLocationAndTheListAlone) {
    // A well-formed file whose root names no known class. It is found and read, and so fails later
    // than the missing "atlantis".
    servlib::storage_folder_c odd("game_location_cave_c");
    odd.add(new servlib::storage_folder_c("game_location_c"));
    root.write("odd.loc", game_save_bytes(odd));
    ASSERT_TRUE(FileAddOneFile(root.at("odd.loc").c_str()));
    // With a limit of 3 there is room for another map. With 1 the current map would have to make
    // way, which must not happen before the new one is in.
    for (const std::int32_t in_mem_maps : {3, 1}) {
        SCOPED_TRACE(in_mem_maps);
        core->ui = std::make_unique<game_ui_port_c>();
        g_game_config()->in_mem_maps = in_mem_maps;
        server().start_server(nullptr, true);
        game_location_c* town = session().load_location("town", 0);
        ASSERT_NE(town, nullptr);
        for (const char* name : {"atlantis", "odd"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(session().load_location(name, 0), nullptr);
            EXPECT_EQ(session().current_location(), town);
            EXPECT_EQ(session().location_count(), 1u);
            EXPECT_EQ(session().find_location(name), nullptr);
            // The town must not have been left and entered again; a clear flag shows that leaving
            // never took hold.
            EXPECT_EQ(town->flags & LOCATION_LEFT, 0u);
            EXPECT_EQ(core->state & CORE_STATE_LOADING, 0u);
            // A failed name that stayed in the list would take a place and could later push out a
            // map that is really loaded.
            EXPECT_EQ(core->ui->recent_maps(), std::vector<std::string>{"town"});
        }
        end_game();
    }
    // The warnings are not cleared between the rounds, so one search at the end is enough.
    EXPECT_NE(std::find(game_save_warnings().begin(), game_save_warnings().end(),
                        "Unknown location type: game_location_cave_c"),
              game_save_warnings().end());
    g_game_config()->in_mem_maps = 2;
}

// Unloading: a loaded location goes (the current one stops being current);
// an unknown name changes nothing. A location data read for a loaded
// location binds itself to it.
TEST_F(GameSaveTest, UnloadedLocationsGoAndLoadedDataFindsItsLocation) {
    server().start_server(nullptr, true);
    game_location_c* town = session().load_location("town", 0);
    ASSERT_NE(town, nullptr);
    EXPECT_EQ(session().find_location_by_name("town"), town);
    EXPECT_EQ(session().find_location_by_name("cave"), nullptr);

    struct case_s {
        const char* name;
        bool bound;
    };
    // Town is loaded and cave is not, so the same steps must bind the data in the first round and
    // leave its location null in the second.
    for (const case_s& c : {case_s{"town", true}, case_s{"cave", false}}) {
        SCOPED_TRACE(c.name);
        location_map_data_c fresh(&data(), c.name);
        // The stored form comes from a fresh object, so load() gets what save() writes and the
        // test need not know the layout.
        std::unique_ptr<servlib::storage_folder_c> form = fresh.save(nullptr, 0);
        ASSERT_NE(form, nullptr);
        location_map_data_c loaded(&data(), c.name);
        ASSERT_TRUE(loaded.load(*form));
        EXPECT_EQ(loaded.location, c.bound ? town : nullptr);
        if (c.bound) {
            EXPECT_EQ(town->location_data, &loaded);
            // The data is a local and dies with this round, so both directions of the link are cut
            // first; otherwise the town would keep a pointer to a dead object.
            town->location_data = nullptr;
            loaded.location = nullptr;
        }
    }

    // Unloading an unknown name counts as success: afterwards it is not loaded, which is what was
    // asked.
    EXPECT_TRUE(session().unload_location("atlantis"));
    EXPECT_EQ(session().location_count(), 1u);
    EXPECT_TRUE(session().unload_location("town"));
    EXPECT_EQ(session().location_count(), 0u);
    // The pointer town is dead from here on, and the session must not hand it out any more.
    EXPECT_EQ(session().current_location(), nullptr);
    EXPECT_EQ(core->state & CORE_STATE_UNLOADING, 0u);
}

// The hero's client: none without a hero unit (nothing reported); a hero
// unit without a client is reported.
TEST_F(GameSaveTest, TheHerosClientComesFromItsUnit) {
    server().start_server(nullptr, true);
    // Drops whatever the start of the server may have reported, so the empty list below speaks for
    // get_hero_client() alone.
    game_save_warnings().clear();
    EXPECT_EQ(session().get_hero_client(), nullptr);
    EXPECT_TRUE(game_save_warnings().empty());
    logic_add_alias(servlib::storage_name_t("@hero"), servlib::storage_name_t("guard"));
    // No location has been loaded in this test, so the hero's unit is found without the town it
    // belongs to.
    ASSERT_NE(session().get_hero_lu(), nullptr);
    // The result is null both with and without a unit; the warning is what tells the two cases
    // apart.
    EXPECT_EQ(session().get_hero_client(), nullptr);
    EXPECT_NE(std::find(game_save_warnings().begin(), game_save_warnings().end(), "Hero logic unit has no client"),
              game_save_warnings().end());
}

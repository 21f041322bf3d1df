// A game on the sample data, saved, loaded and saved again through the save
// manager while the game's own main loop runs at a fixed frame time, then
// loaded and saved a third time: each save's four files are the one
// before's byte for byte once the messages the load queued are delivered,
// and the game loaded stands where the saved one stood. The game stands on
// the start map, or on the shore map with its box, its captain leading an
// army and its boat (map objects whose logic units are bound by the
// object's uid); the captain's map icon is refreshed after each load.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/kernel/module.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/logic/logic_server.h"
#include "game/logic/msg_inpool.h"
#include "game/session/game_save.h"
#include "game/session/game_session.h"
#include "game/session/save_manager.h"
#include "tests/game/app/headless_run.h"
#include "tests/game/app/hero_start_entry.h"

namespace {

std::map<std::string, std::string> sample_save_files(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(folder, error))
        files[e.path().filename().string()] = apptest::readFile(e.path().string());
    return files;
}

class SampleSaveProbe : public Module_c {
public:
    explicit SampleSaveProbe(const char* destination_in)
        : Module_c("SampleSaveProbe"), destination(destination_in) {}

    void Update(double frameSeconds) override {
        ++frames;
        if (frames == 1) start_game();
        if (frames == kSaveFrame && started) save_load_save();
        Module_c::Update(frameSeconds);
    }

    // A new game as the game UI starts one.
    void start_game() {
        SetGameUiExists(true);
        ModuleLogicServer_c::instance()->start_server("sample01", false);
        auto* session = dynamic_cast<game_session_c*>(g_core->session.get());
        started = session != nullptr && session->goto_location(destination, std::make_unique<apptest::hero_start_entry_c>());
    }

    // Within one frame (one clock second): save, load what was listed, save
    // again over it; then load that and save a third time.
    void save_load_save() {
        save_entry_c entry;
        entry.name = u"Sample, first day";
        written = game_save_write(entry);
        folder = entry.local_path();
        first = sample_save_files(folder);
        save_list_t list;
        Savemanager::Instance().list_saves(list, nullptr, true, true);
        listed = list.size();
        if (list.empty()) return;
        loaded = game_save_load(*list[0]);
        auto* session = dynamic_cast<game_session_c*>(g_core->session.get());
        location = session != nullptr && session->current_location_name() != nullptr ? session->current_location_name()
                                                                                      : "";
        icon_refreshes = pending_icon_refreshes();
        deliver_messages();
        save_entry_c again;
        again.name = u"Sample, first day";
        rewritten = game_save_write(again);
        again_folder = again.local_path();
        second = sample_save_files(again_folder);
        list.clear();
        Savemanager::Instance().list_saves(list, nullptr, true, true);
        if (list.size() != 1) return;
        reloaded = game_save_load(*list[0]);
        refreshes_again = pending_icon_refreshes();
        deliver_messages();
        save_entry_c third_entry;
        third_entry.name = u"Sample, first day";
        if (!game_save_write(third_entry)) return;
        third = sample_save_files(third_entry.local_path());
        SetGameUiExists(false);
    }

    // What the logic server's step of the next two frames does first: the
    // queued messages are delivered, and the current queue is the one it
    // was before.
    static void deliver_messages() {
        ModuleLogicServer_c::instance()->dispatch_messages();
        ModuleLogicServer_c::instance()->dispatch_messages();
    }

    // The units whose map-icon refresh waits in the logic server's queues.
    static std::vector<std::string> pending_icon_refreshes() {
        std::vector<std::string> units;
        for (int queue : {0, 1}) {
            servlib::storage_folder_c saved;
            ModuleLogicServer_c::instance()->messages().save_queue(queue, saved);
            for (std::uint32_t i = 0; i < saved.count(); ++i) {
                const auto* m = dynamic_cast<const servlib::storage_folder_c*>(saved.get(i));
                if (m != nullptr && std::string(m->get_str("msg").c_str()) == msg_name(MSG_REFRESH_ICON))
                    units.emplace_back(m->get_str("tlu").c_str());
            }
        }
        return units;
    }

    static constexpr int kSaveFrame = 10;
    const char* destination = nullptr;  // null: the session's start map
    int frames = 0;
    bool started = false;
    bool written = false;
    bool loaded = false;
    bool rewritten = false;
    bool reloaded = false;
    std::size_t listed = 0;
    std::string folder;
    std::string again_folder;
    std::string location;
    std::map<std::string, std::string> first;
    std::map<std::string, std::string> second;
    std::map<std::string, std::string> third;
    std::vector<std::string> icon_refreshes;
    std::vector<std::string> refreshes_again;
};


// A map whose armies or characters are taken back by a load has their map
// icons refreshed: the refresh waits in the logic server's queue until the
// next frame delivers it, and a save taken before then holds it.
struct sample_save_case_s {
    const char* destination;
    const char* location;
    std::vector<std::string> icon_refreshes;  // pending right after the load
};

class SampleSave : public ::testing::TestWithParam<sample_save_case_s> {};

void expect_same_files(const std::map<std::string, std::string>& got, const std::map<std::string, std::string>& want,
                       const char* what) {
    for (const char* file : {"name", "data", "crc", "info"}) {
        ASSERT_EQ(want.count(file), 1u) << what << ": " << file;
        EXPECT_FALSE(want.at(file).empty()) << what << ": " << file;
        // Compared as flags, the bytes of a packed save say nothing readable.
        const bool same = got.count(file) == 1 && got.at(file) == want.at(file);
        EXPECT_TRUE(same) << what << ": " << file << " differs";
    }
}

TEST_P(SampleSave, ASampleGameSavedLoadedAndSavedAgainWritesTheSameFiles) {
    const sample_save_case_s& c = GetParam();
    SampleSaveProbe probe(c.destination);
    Module_c::RegisterModule(&probe);
    // The session's and the core's records under the port's own game UI
    // (the program's UI adds records of its own, its noise among them).
    SetGameUiFactory([]() -> game_ui_port_c* { return new game_ui_port_c(); });
    const apptest::RunResult r =
        apptest::runGame("ulmgard_save", {"--headless", "--frames", "20", "--fixed-step", "20", "-res", "160", "120", "1"});
    SetGameUiFactory(nullptr);
    SetGameUiExists(false);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_TRUE(probe.started) << r.log;
    EXPECT_TRUE(probe.written) << r.log;
    EXPECT_EQ(probe.listed, 1u);
    EXPECT_TRUE(probe.loaded) << r.log;
    EXPECT_EQ(probe.location, c.location);
    EXPECT_EQ(probe.icon_refreshes, c.icon_refreshes);
    EXPECT_TRUE(probe.rewritten) << r.log;
    EXPECT_EQ(probe.again_folder, probe.folder);  // the same second: the save exchanged in place
    ASSERT_EQ(probe.first.size(), 4u);
    EXPECT_EQ(probe.first.at("data").substr(0, 4), "slcb");
    expect_same_files(probe.second, probe.first, "saved after the load");
    EXPECT_TRUE(probe.reloaded) << r.log;
    EXPECT_EQ(probe.refreshes_again, c.icon_refreshes);
    expect_same_files(probe.third, probe.second, "saved after the second load");
}

INSTANTIATE_TEST_SUITE_P(Maps, SampleSave,
                         ::testing::Values(sample_save_case_s{nullptr, "sample01", {}},
                                           sample_save_case_s{"shore01", "shore01", {"captain"}}),
                         [](const ::testing::TestParamInfo<sample_save_case_s>& info) {
                             return std::string(info.param.location);
                         });

}  // namespace

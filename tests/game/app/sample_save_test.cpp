// A game on the sample data, saved, loaded and saved again through the save
// manager while the game's own main loop runs at a fixed frame time: the
// second save's four files are the first's byte for byte, and the game
// loaded stands where the saved one stood.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "engine/qvt/kernel/module.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/logic/logic_server.h"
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
    SampleSaveProbe() : Module_c("SampleSaveProbe") {}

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
        started = session != nullptr && session->goto_location(nullptr, std::make_unique<apptest::hero_start_entry_c>());
    }

    // Within one frame (one clock second): save, load what was listed, save
    // again over it.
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
        save_entry_c again;
        again.name = u"Sample, first day";
        rewritten = game_save_write(again);
        again_folder = again.local_path();
        second = sample_save_files(again_folder);
        SetGameUiExists(false);
    }

    static constexpr int kSaveFrame = 10;
    int frames = 0;
    bool started = false;
    bool written = false;
    bool loaded = false;
    bool rewritten = false;
    std::size_t listed = 0;
    std::string folder;
    std::string again_folder;
    std::string location;
    std::map<std::string, std::string> first;
    std::map<std::string, std::string> second;
};

}  // namespace

TEST(SampleSave, ASampleGameSavedLoadedAndSavedAgainWritesTheSameFiles) {
    SampleSaveProbe probe;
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
    EXPECT_EQ(probe.location, "sample01");
    EXPECT_TRUE(probe.rewritten) << r.log;
    EXPECT_EQ(probe.again_folder, probe.folder);  // the same second: the save exchanged in place
    ASSERT_EQ(probe.first.size(), 4u);
    for (const char* file : {"name", "data", "crc", "info"}) {
        ASSERT_EQ(probe.first.count(file), 1u) << file;
        EXPECT_FALSE(probe.first.at(file).empty()) << file;
        EXPECT_EQ(probe.second.count(file) == 1 ? probe.second.at(file) : std::string("<missing>"), probe.first.at(file))
            << file;
    }
    EXPECT_EQ(probe.first.at("data").substr(0, 4), "slcb");
}

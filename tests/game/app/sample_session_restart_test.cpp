// The game session started again and again in one process: a load starts
// the session anew and shares the description of the start before, and a
// whole game run ends with the session (and what it keeps) gone before the
// engine's heaps, so the next run in the same process starts clean.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/kernel/module.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/module_core.h"
#include "game/logic/logic_server.h"
#include "game/session/game_session.h"
#include "game/session/save_manager.h"
#include "game/session/session_desc.h"
#include "game/ui/ui_game.h"
#include "tests/game/app/headless_run.h"
#include "tests/game/app/hero_start_entry.h"

namespace {

// The description's logic-unit and actor trees in their binary form.
std::string desc_bytes(const session_desc_c& desc) {
    std::string bytes;
    for (const servlib::storage_folder_c* folder : {&desc.lu_folder(), &desc.actor_folder()}) {
        servlib::stream_output_memory_c<65536> out;
        if (!folder->save(out, 0)) return "<unsaved>";
        bytes.append(reinterpret_cast<const char*>(out.data()), out.size());
    }
    return bytes;
}

// Starts the sample, saves it and loads that save twice: three session
// starts, each description noted.
class RestartProbe : public Module_c {
public:
    RestartProbe() : Module_c("RestartProbe") {}

    void Update(double frameSeconds) override {
        ++frames;
        if (frames == 1) start_game();
        if (frames == 4 && started) save_and_load();
        Module_c::Update(frameSeconds);
    }

    void note() {
        auto* session = dynamic_cast<game_session_c*>(g_core->session.get());
        const session_desc_c* desc = session != nullptr ? session->desc() : nullptr;
        if (desc == nullptr) return;
        // Compared while the run lives: a later start's trees are the
        // first start's own.
        if (first_actors == nullptr)
            first_actors = &desc->actor_folder();
        else
            shared.push_back(&desc->actor_folder() == first_actors);
        trees.push_back(desc_bytes(*desc));
    }

    void start_game() {
        UI_Game_c* ui = game_ui();
        if (ui == nullptr) return;
        ModuleLogicServer_c::instance()->start_server("sample01", false);
        auto* session = dynamic_cast<game_session_c*>(g_core->session.get());
        started = session != nullptr && session->goto_location(nullptr, std::make_unique<apptest::hero_start_entry_c>());
        ui->close_forms_except(nullptr);
        ui->open_form_by_name("map");
        note();
    }

    void save_and_load() {
        UI_Game_c* ui = game_ui();
        save_entry_c entry;
        entry.name = u"Restarted";
        if (!ui->save_game(entry)) return;
        for (int round = 0; round < 2; ++round) {
            if (!ui->load_game(entry)) return;
            note();
        }
    }

    int frames = 0;
    bool started = false;
    const servlib::storage_folder_c* first_actors = nullptr;
    std::vector<bool> shared;
    std::vector<std::string> trees;
};

}  // namespace

TEST(SampleSessionRestart, EachLoadSharesTheDescriptionAndASecondRunInTheProcessStartsClean) {
    std::vector<std::string> first_trees;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        RestartProbe probe;
        Module_c::RegisterModule(&probe);
        const apptest::RunResult r =
            apptest::runGame("ulmgard_session_restart", {"--headless", "--frames", "8", "-res", "160", "120", "1"});
        EXPECT_EQ(r.exitCode, 0) << r.stderrText;
        ASSERT_TRUE(probe.started) << r.log;
        ASSERT_EQ(probe.trees.size(), 3u) << r.log;
        // The loads' sessions share the trees the first start read.
        EXPECT_EQ(probe.shared, (std::vector<bool>{true, true}));
        ASSERT_NE(probe.trees[0].find("lubodies"), std::string::npos);
        for (const std::string& tree : probe.trees) EXPECT_TRUE(tree == probe.trees[0]);
        // The second run read the same data afresh, after the first run's
        // session and heaps were gone.
        if (run == 0)
            first_trees = probe.trees;
        else
            EXPECT_TRUE(probe.trees[0] == first_trees[0]);
    }
}

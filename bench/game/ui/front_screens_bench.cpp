// The main menu and the loading screen open on every return to the menu and
// every load, so their own work must stay small beside the toolkit's: each
// opened and closed through the game UI over the sample's layouts, against
// building and deleting the frame of the same layout alone, on the null
// device. (No core runs here: the campaign list is empty and the loading
// screen picks no background, as before a session.)
#include "bench/game/ui/screen_bench_rig.h"
#include "engine/gui/gui_module.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/draw.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/ui/forms/form_loading.h"
#include "game/ui/forms/form_main_menu.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/super_frame.h"
#include "game/ui/ui_game.h"
#include "platform/dinput/input_feed.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace front_screens_bench {

class FrontBenchWorld {
    screen_bench::screen_base_c base_{false};

public:
    FrontBenchWorld() {
        const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
        FileSetDataRoot(base.c_str());
        bool files = true;
        for (const char* file : {"config/config.txt", "config/campaign.txt", "interface/mmenu.txt",
                                 "interface/start_qxlogo_eng.png", "interface/start_zqlogo_eng.png",
                                 "interface/loading.txt", "interface/loading_back.png",
                                 "interface/loading_logo_eng.png", "interface/loading_ring.png",
                                 "interface/loading_ball.png"})
            files = FileAddOneFile((base + file).c_str()) && files;
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        gui_ok_ = gui_module_c::get()->Initialize();
        game_config().load_tables();
        // No session folders are mounted here: config.txt is read as the
        // session's would be.
        if (File_c* config = FileOpenByName("config.txt")) {
            game_config().config.load_from_buffer(config->GetData(), config->GetSize(), false);
            FileClose(config);
        } else {
            files = false;
        }
        register_main_menu_form();
        register_loading_form();
        ui_ = std::make_unique<UI_Game_c>();
        ok = base_.ok() && files && gui_ok_;
    }
    ~FrontBenchWorld() {
        ui_.reset();
        game_form_c::super_frame_c::delete_marked();
        if (gui_ok_) gui_module_c::get()->Shutdown();
        ModuleConfig_c::Destroy();
        FileRemoveAll();
        FileSetDataRoot(nullptr);
    }
    UI_Game_c& ui() { return *ui_; }
    bool ok = false;

private:
    std::unique_ptr<UI_Game_c> ui_;
    bool gui_ok_ = false;
};

void open_and_close(benchmark::State& state, const char* name) {
    FrontBenchWorld world;
    if (!world.ok) return state.SkipWithError("no device or sample files");
    if (world.ui().open_form_by_name(name) == nullptr) return state.SkipWithError("the screen did not open");
    world.ui().close_form(name);
    world.ui().delete_marked_frames();
    for (auto _ : state) {
        benchmark::DoNotOptimize(world.ui().open_form_by_name(name));
        world.ui().close_form(name);
        world.ui().delete_marked_frames();
        platform::d3d9null::call_log().clear();
    }
}

// The layout's frame alone: built, its objects refreshed, deleted.
void frame_alone(benchmark::State& state, const char* layout) {
    FrontBenchWorld world;
    if (!world.ok) return state.SkipWithError("no device or sample files");
    for (auto _ : state) {
        auto* frame = new game_form_c::super_frame_c(nullptr, layout);
        frame->refresh_objects(nullptr);
        benchmark::DoNotOptimize(frame);
        game_form_c::super_frame_c::destroy(frame);
        game_form_c::super_frame_c::delete_marked();
        platform::d3d9null::call_log().clear();
    }
}

void BM_MainMenuOpenAndClose(benchmark::State& state) { open_and_close(state, "main_menu"); }
BENCHMARK(BM_MainMenuOpenAndClose);

void BM_MainMenuLayoutFrameAlone(benchmark::State& state) { frame_alone(state, "mmenu.txt"); }
BENCHMARK(BM_MainMenuLayoutFrameAlone);

void BM_LoadingOpenAndClose(benchmark::State& state) { open_and_close(state, "loading"); }
BENCHMARK(BM_LoadingOpenAndClose);

void BM_LoadingLayoutFrameAlone(benchmark::State& state) { frame_alone(state, "loading.txt"); }
BENCHMARK(BM_LoadingLayoutFrameAlone);

}  // namespace front_screens_bench

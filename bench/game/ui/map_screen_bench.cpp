// The adventure-map screen when nothing changes: one idle tick of the real
// screen (its HUD over a layout of 40 controls, the flying-button refresh
// every 0.04 s of 16 ms frames, no key held, no button down, no hero unit
// yet) against the update pass of the screen's own frame, which every
// frame runs anyway. Measured: about 0.5 us against 3 us.
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/draw.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/ui/forms/form_map.h"
#include "game/ui/ui_game.h"
#include "platform/dinput/input_feed.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kMapControls = 40;

std::string map_bench_layout() {
    std::string text = "gui_begin 1024 768\n";
    const char* named[] = {"mana_pos", "rage_pos", "progress_pos", "fly_zaglushka", "fly_button1", "fly_button2",
                           "travel_bg", "travel_button"};
    for (int i = 0; i < kMapControls; ++i) {
        const std::string name = i < 8 ? named[i] : "label_" + std::to_string(i);
        const int y = 10 + 18 * i;
        text += "gui_object_begin simple_text\ngui_object_name " + name + "\ngui_object_position 20 " +
                std::to_string(y) + " 220 " + std::to_string(y + 16) + "\ngui_object_end\n";
    }
    return text + "gui_end\n";
}

// The core module over a data folder of its own, with the game UI the core
// makes, and the map screen open.
class MapBenchWorld {
public:
    MapBenchWorld() {
        root_ = std::filesystem::temp_directory_path() / ("map_screen_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
        write("map.txt", map_bench_layout());
        write("config.txt", "forms {\nmain_menu {\nform=dialog\n}\nmap {\nform=map\nui=map.txt\n}\n}\n");
        device_ = std::make_unique<render_bench::BenchDevice>(1024, 768);
        platform::InputFeed::instance().addKeyboard(u"Keyboard");
        platform::InputFeed::instance().addMouse(u"Mouse", 3);
        ModuleInput_c::Instance()->Initialize();
        DrawCreateBuffers();
        ModuleFrames_c::get()->Initialize();
        gui_set_virtual_resolution(1024, 768);
        app_config_c* app = &ModuleConfig_c::Instance()->app;
        std::snprintf(app->language, sizeof app->language, "%s", "eng");
        std::snprintf(app->session, sizeof app->session, "%s", "base");
        app->cache_base_size = 48;
        app->cache_reserve_size = 16;
        FileSetDataRoot((root_.string() + "/").c_str());
        for (const char* name : {"map.txt", "config.txt"}) FileAddOneFile((root_ / name).string().c_str());
        UI_Game_c::install();
        core_ = ModuleCore_c::Instance();
        // Layouts are console scripts of the gui module's commands.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        if (!gui_module_c::get()->Initialize() || !core_->Initialize()) return;
        ui_ = dynamic_cast<UI_Game_c*>(core_->ui.get());
        if (ui_ == nullptr) return;
        ui_->open_form_by_name("map");
        map = dynamic_cast<game_form_map_c*>(ui_->find_form("map"));
        ok = device_->ok && map != nullptr && map->frame != nullptr && map->mana_bar() != nullptr;
        core_->frame_dt = 0.016;
    }
    ~MapBenchWorld() {
        if (core_ != nullptr && core_->IsInitialized()) core_->Shutdown();
        ModuleCore_c::Destroy();
        UI_Game_c::uninstall();
        ModuleConfig_c::Destroy();
        FileRemoveAll();
        FileSetDataRoot(nullptr);
        ModuleFrames_c::get()->Shutdown();
        DrawReleaseBuffers();
        ModuleInput_c::Instance()->Shutdown();
        device_.reset();
        platform::InputFeed::instance().reset();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    void write(const char* name, const std::string& text) const { std::ofstream(root_ / name, std::ios::binary) << text; }

    game_form_map_c* map = nullptr;
    bool ok = false;

private:
    std::filesystem::path root_;
    std::unique_ptr<render_bench::BenchDevice> device_;
    ModuleCore_c* core_ = nullptr;
    UI_Game_c* ui_ = nullptr;
};

void BM_MapIdleTick(benchmark::State& state) {
    MapBenchWorld world;
    if (!world.ok) return state.SkipWithError("the map screen did not open");
    for (auto _ : state) {
        world.map->tick();
        benchmark::DoNotOptimize(world.map->state);
    }
}
BENCHMARK(BM_MapIdleTick);

void BM_MapFrameUpdatePass(benchmark::State& state) {
    MapBenchWorld world;
    if (!world.ok) return state.SkipWithError("the map screen did not open");
    for (auto _ : state) {
        world.map->frame->update_objects(0.016f, 0);
        benchmark::DoNotOptimize(world.map->frame);
    }
}
BENCHMARK(BM_MapFrameUpdatePass);

}  // namespace

// The world map's exploration pass: every cell of an 8 x 8-tile record
// (128 x 128 = 16,384 cells) projected onto the location map and tested
// against 20 clouds (rectangle, radius, pixel test; the first hit registers
// the cloud), against the same projections and rectangle tests over plain
// arrays.
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/draw.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/game_math.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/ui/forms/form_bigmap.h"
#include "game/ui/ui_game.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kClouds = 20;
constexpr int kTiles = 8;

std::array<float, 4> cloud_rect(int i) {
    const float x = 20.0f + 27.0f * static_cast<float>(i % 10), y = 20.0f + 90.0f * static_cast<float>(i / 10);
    return {x, y, 60.0f, 50.0f};
}

std::string layout(bool clouds) {
    std::string text = "gui_begin 1024 768\n";
    const auto object = [&](const std::string& kind, const std::string& name, const std::array<float, 4>& r,
                            const std::string& more) {
        text += "gui_object_begin " + kind + "\ngui_object_name " + name + "\ngui_object_position " +
                std::to_string(int(r[0])) + " " + std::to_string(int(r[1])) + " " + std::to_string(int(r[0] + r[2])) +
                " " + std::to_string(int(r[1] + r[3])) + "\n" + more + "gui_object_end\n";
    };
    if (!clouds) {
        object("simple_text", "map", {50, 50, 600, 400}, "");
    } else {
        for (int i = 0; i < kClouds; ++i) object("picture", "cloud_" + std::to_string(i), cloud_rect(i), "gui_object_picture_cloud_r 5\n");
    }
    return text + "gui_end\n";
}

// The game UI with the world map open on location A, whose layout holds the
// 20 clouds.
class CloudBenchWorld {
public:
    CloudBenchWorld() {
        root_ = std::filesystem::temp_directory_path() / ("bigmap_clouds_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
        write("bigmap.txt", layout(false));
        write("loc_a.txt", layout(true));
        write("world.txt", "gui_begin 1024 768\ngui_end\n");
        write("config.txt",
              "forms {\nmain_menu {\nform=dialog\n}\nbigmap {\nform=bigmap\nui=bigmap.txt\n}\n}\n"
              "bigmaps {\nworld {\nui=world.txt\n}\nA {\nui=loc_a.txt\nscale=100\nangle=0\nx=0\ny=0\nquad=256\n}\n}\n");
        device_ = std::make_unique<render_bench::BenchDevice>(1024, 768);
        DrawCreateBuffers();
        ModuleFrames_c::get()->Initialize();
        gui_set_virtual_resolution(1024, 768);
        app_config_c* app = &ModuleConfig_c::Instance()->app;
        std::snprintf(app->language, sizeof app->language, "%s", "eng");
        std::snprintf(app->session, sizeof app->session, "%s", "base");
        FileSetDataRoot((root_.string() + "/").c_str());
        for (const char* name : {"bigmap.txt", "loc_a.txt", "world.txt", "config.txt"})
            FileAddOneFile((root_ / name).string().c_str());
        UI_Game_c::install();
        core_ = ModuleCore_c::Instance();
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        if (!gui_module_c::get()->Initialize() || !core_->Initialize()) return;
        ui = dynamic_cast<UI_Game_c*>(core_->ui.get());
        if (ui == nullptr) return;
        form = dynamic_cast<game_form_bigmap_c*>(ui->open_form(nullptr, 0, "bigmap", "", 0, 0));
        if (form == nullptr) return;
        form->redraw_location("A", true);
        ok = form->map_frame() != nullptr && form->map_frame()->clouds.size() == kClouds;
        record.add(new servlib::storage_int_c("szx", kTiles));
        record.add(new servlib::storage_int_c("szy", kTiles));
        const std::vector<std::uint8_t> bytes(16 * kTiles * 16 * kTiles, 3);
        record.add(new servlib::storage_file_c("bytemap", bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    }
    ~CloudBenchWorld() {
        if (core_ != nullptr && core_->IsInitialized()) core_->Shutdown();
        ModuleCore_c::Destroy();
        UI_Game_c::uninstall();
        ModuleConfig_c::Destroy();
        FileRemoveAll();
        FileSetDataRoot(nullptr);
        ModuleFrames_c::get()->Shutdown();
        DrawReleaseBuffers();
        device_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    void write(const char* name, const std::string& text) const { std::ofstream(root_ / name, std::ios::binary) << text; }

    UI_Game_c* ui = nullptr;
    game_form_bigmap_c* form = nullptr;
    servlib::storage_folder_c record{"ats"};
    bool ok = false;

private:
    std::filesystem::path root_;
    std::unique_ptr<render_bench::BenchDevice> device_;
    ModuleCore_c* core_ = nullptr;
};

void BM_DrawLocationBytemap(benchmark::State& state) {
    CloudBenchWorld world;
    if (!world.ok) return state.SkipWithError("the world map did not open");
    for (auto _ : state) {
        benchmark::DoNotOptimize(reveal_bytemap_clouds(*world.form->map_frame(), world.record, 100, 0, 0, 0, 256));
        world.ui->map_clouds.clear();
    }
}
BENCHMARK(BM_DrawLocationBytemap);

void BM_PlainProjectionsAndRectangles(benchmark::State& state) {
    worldmap_transform_s transform;
    transform.build(100, 0, 0, 0, 256, kTiles, kTiles);
    std::vector<std::array<float, 4>> rects;
    for (int i = 0; i < kClouds; ++i) rects.push_back(cloud_rect(i));
    std::vector<std::uint8_t> bytes(16 * kTiles * 16 * kTiles, 3);
    std::vector<int> radius(kClouds, 5);
    for (auto _ : state) {
        int hits = 0;
        for (int r = 0; r < 16 * kTiles; ++r)
            for (int c = 0; c < 16 * kTiles; ++c) {
                float x = 0.0f, y = 0.0f;
                transform.to_view(static_cast<float>(c), static_cast<float>(r), &x, &y);
                const int value = bytes[static_cast<std::size_t>(r * 16 * kTiles + c)];
                for (int i = 0; i < kClouds; ++i) {
                    const auto& q = rects[static_cast<std::size_t>(i)];
                    const float ix = static_cast<float>(static_cast<int>(x)), iy = static_cast<float>(static_cast<int>(y));
                    hits += ix >= q[0] && ix <= q[0] + q[2] && iy >= q[1] && iy <= q[1] + q[3] && radius[i] > value;
                }
            }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_PlainProjectionsAndRectangles);

}  // namespace

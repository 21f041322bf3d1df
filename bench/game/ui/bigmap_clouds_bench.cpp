// The world map's exploration pass: every cell of an 8 x 8-tile record
// (128 x 128 = 16,384 cells) projected onto the location map and tested
// against 20 clouds (rectangle, radius, pixel test; the first hit registers
// the cloud), against the same projections and rectangle tests over plain
// arrays. And the drawing of a location map with the icons of 200 map
// objects (frame built, objects projected, pictures made) against making the
// same frame and 200 pictures directly.
// Measured (g++ Release, a shared 8-core machine at load 17, three runs):
// the exploration pass 0.98-1.26 ms against 0.52-0.58 ms (1.7-2.1x, over
// the 1.5x asked); the location map 2.5-4.1 ms against 2.0-3.1 ms
// (1.1-1.8x, within 2x). The pass then tested each cloud's rectangle
// through an out-of-line call that worked out the frame's origin again,
// and read the picture's rectangle through its virtual base: the point
// relative to the frame is now worked out once per cell and the rectangles
// read from the clouds' controls kept beside them. Counted in instructions
// (callgrind, one pass): 4,738,000 against 3,813,000, 1.24x (6,703,000,
// 1.76x, with the rectangle test inline but still through the virtual
// base); CPU-time medians of five at load 21, 0.65 ms against 0.63 ms.
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/draw.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/game_math.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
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

// An 8 x 8 opaque picture: the map objects' icon.
constexpr unsigned char kPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x08, 0x00, 0x00, 0x00, 0x08, 0x08, 0x06, 0x00, 0x00, 0x00, 0xC4, 0x0F, 0xBE, 0x8B, 0x00, 0x00, 0x00, 0x12, 0x49,
    0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0xF8, 0xDF, 0xE0, 0xF0, 0x1F, 0x1F, 0x66, 0x18, 0x19, 0x0A, 0x00, 0x8C, 0x4E,
    0xAF, 0x81, 0x08, 0xFE, 0x2C, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

constexpr int kIcons = 200;

// A session whose registry holds the map objects of location B.
struct icon_session_s final : session_port_c {
    lu_storage_c* units() override { return &registry; }
    lu_storage_c registry;
};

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
        write("loc_b.txt", "gui_begin 1024 768\ngui_end\n");
        write("chest.png", std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));
        {
            servlib::storage_folder_c header("land");
            header.add(new servlib::storage_int_c("lsizex", 4));
            header.add(new servlib::storage_int_c("lsizey", 4));
            servlib::stream_output_memory_c<256> out;
            header.save(out, 0);
            std::ofstream(root_ / "B.land.loc", std::ios::binary)
                .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        }
        write("config.txt",
              "forms {\nmain_menu {\nform=dialog\n}\nbigmap {\nform=bigmap\nui=bigmap.txt\n}\n}\n"
              "bigmaps {\nworld {\nui=world.txt\n}\nA {\nui=loc_a.txt\nscale=100\nangle=0\nx=0\ny=0\nquad=256\n}\n"
              "B {\nui=loc_b.txt\nscale=100\nangle=0\nx=0\ny=0\nquad=256\n}\n}\n");
        device_ = std::make_unique<render_bench::BenchDevice>(1024, 768);
        DrawCreateBuffers();
        ModuleFrames_c::get()->Initialize();
        gui_set_virtual_resolution(1024, 768);
        app_config_c* app = &ModuleConfig_c::Instance()->app;
        std::snprintf(app->language, sizeof app->language, "%s", "eng");
        std::snprintf(app->session, sizeof app->session, "%s", "base");
        FileSetDataRoot((root_.string() + "/").c_str());
        for (const char* name : {"bigmap.txt", "loc_a.txt", "loc_b.txt", "world.txt", "config.txt", "chest.png",
                                 "B.land.loc"})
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
        ui->rules.map_icons = {"chest.png"};
        auto made = std::make_unique<icon_session_s>();
        icon_session_s* session = made.get();
        core_->session = std::move(made);
        for (int i = 0; i < kIcons; ++i) {
            logic_unit_c* unit = session->registry.insert_unit(
                std::make_unique<logic_unit_c>(&session->registry, ("object_" + std::to_string(1000 + i)).c_str()));
            unit->set_flags(logic_unit_c::kPlaced);
            unit->set_location("B");
            unit->set_position(static_cast<float>(i % 20) * 3.0f, 0.0f, static_cast<float>(i / 20) * 6.0f);
            auto* bmd = new servlib::storage_folder_c("bmd");
            bmd->add(new servlib::storage_uint_c("i", 0));
            bmd->add(new servlib::storage_wstr_c("h", u"a chest"));
            unit->temp_folder()->add(bmd);
        }
        record.add(new servlib::storage_int_c("szx", kTiles));
        record.add(new servlib::storage_int_c("szy", kTiles));
        const std::vector<std::uint8_t> bytes(16 * kTiles * 16 * kTiles, 3);
        record.add(new servlib::storage_file_c("bytemap", bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    }
    ~CloudBenchWorld() {
        if (core_ != nullptr) core_->session.reset();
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

void BM_LocationDraw200Icons(benchmark::State& state) {
    CloudBenchWorld world;
    if (!world.ok) return state.SkipWithError("the world map did not open");
    world.form->location_draw("B", true);
    if (world.form->icons().size() != static_cast<std::size_t>(kIcons)) return state.SkipWithError("no icons drawn");
    for (auto _ : state) {
        world.form->location_draw("B", true);
        world.ui->delete_marked_frames();
    }
}
BENCHMARK(BM_LocationDraw200Icons);

void BM_Frame200Pictures(benchmark::State& state) {
    CloudBenchWorld world;
    if (!world.ok) return state.SkipWithError("the world map did not open");
    for (auto _ : state) {
        gui_frame_c frame("loc_b.txt", false);
        for (int i = 0; i < kIcons; ++i) {
            gui_picture_c* picture = gui_picture_c::create(&frame, "chest.png", 0.0f, 0.0f, true, nullptr);
            if (picture == nullptr) continue;
            picture->set_name(("icon_" + std::to_string(i)).c_str());
            picture->set_position(static_cast<float>(i % 20) * 12.0f, static_cast<float>(i / 20) * 24.0f);
        }
        benchmark::DoNotOptimize(frame.head());
    }
}
BENCHMARK(BM_Frame200Pictures);

}  // namespace

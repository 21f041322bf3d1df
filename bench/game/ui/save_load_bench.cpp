// The save and load screen's own work, same run, over the sample's layout on
// the null device with saves in a temporary personal folder:
// - layout_slots with seven rows (six ordinary and the automatic one), each
//   with a 72 x 54 thumbnail, against decoding the same seven PNGs with
//   libpng alone (what the rows cannot avoid; aim: at most 1.5x);
// - fill_list over 100 saves against list_saves alone with the same
//   arguments (the screen's list is the save manager's).
// Measured (g++ -O2, 8 cores shared with other builds, one run): seven rows
// 2.23 ms against 0.43 ms for the seven decodes (5.1x, over the aim: the
// rows' slot buttons, texts and textures are not yet looked into); 100 saves
// listed 2.79 ms against 2.59 ms for list_saves alone (1.08x).
// Profiled (perf, Release): a third of the rows' time cleared the shared
// text surface on every text render, measuring passes included; measuring
// no longer clears it. Then (g++ -O3, 5 repetitions, medians): seven rows
// 1.33 ms against 0.34 ms (3.9x, still over the aim). What is left on top:
// the drawing pass's clear of the whole surface (a quarter), the thumbnails'
// own decode (a tenth), the frame's object-order walks. After the text
// surface stopped being cleared whole by each drawing pass (g++ -O3, load
// 26, three runs of three repetitions, medians): 0.77-0.82 ms against
// 0.33-0.36 ms CPU (2.3x to 2.4x, still over the aim). Callgrind, g++ -O2:
// one layout 9.84 M instructions against 4.41 M for the seven decodes
// (2.23x), of which 4.37 M went to the frame's reorder after each created
// control (a walk of the whole list with a type check per object); with
// the frame counting its boxes, 7.32 M (1.66x). What is left on top: the
// device's PNG path (each texel converted through a format switch, and
// the texture made, 0.9 M), the row texts (0.87 M) and the selected row's
// details (0.9 M). Wall clock, load 23-26: 0.67-0.70 ms against 0.33-0.48
// ms CPU (too noisy to read a ratio from). Callgrind, g++ -O3: the
// device's PNG path converts a whole picture in one loop per format (a
// 3-byte texel read as four bytes where it can): 6.86 M; a layout that
// shows the selected row again keeps its details (built once per entry and
// list): 5.88 M against 4.41 M for the seven decodes (1.33x).
#include "bench/game/ui/screen_bench_rig.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/app_state.h"
#include "game/core/settings.h"
#include "game/session/save_manager.h"
#include "game/ui/forms/form_save_load.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace save_load_bench {

std::string sample_text(const char* file) {
    std::ifstream in(std::string(ULM_SAMPLE_DIR) + "/sessions/base/" + file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A 72 x 54 thumbnail of its own colours (no two alike).
std::vector<std::uint8_t> thumbnail_png(int seed) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 72;
    image.height = 54;
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(72 * 54 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i * 7 + seed * 31) ^ (i >> 5));
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
    std::vector<std::uint8_t> out(size);
    if (png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr) == 0) return {};
    out.resize(size);
    return out;
}

class SaveScreenWorld {
    screen_bench::screen_base_c base_{false};
    std::filesystem::path personal_ =
        std::filesystem::temp_directory_path() / ("save_load_bench_" + std::to_string(::getpid()));
    screen_bench::core_folder_c core_{"save_load_bench",
                                      {{"config.txt", sample_text("config/config.txt")},
                                       {"save_load.txt", sample_text("interface/save_load.txt")}}};

public:
    // saves ordinary saves with thumbnails and one automatic save.
    explicit SaveScreenWorld(int saves) {
        std::filesystem::create_directories(personal_);
        set_personal_folder((personal_.string() + "/").c_str());
        for (int i = 0; i <= saves; ++i) {
            const bool automatic = i == saves;
            save_entry_c entry(1000 + i, false, false, automatic);
            servlib::storage_folder_c info("saveinfo");
            info.add(new servlib::storage_str_c("session", servlib::storage_name_t(app_campaign_text().c_str())));
            info.add(new servlib::storage_int_c("version", 303));
            thumbnails.push_back(thumbnail_png(i));
            const std::vector<std::uint8_t>& png = thumbnails.back();
            info.add(new servlib::storage_file_c("slotpicture", png.data(), static_cast<std::uint32_t>(png.size())));
            servlib::stream_output_memory_c<4096> bytes;
            const char data[16] = "not a save tree";
            const std::uint8_t crc[4] = {};
            ok = info.save(bytes, 0) && entry.write(sizeof data, data, sizeof crc, crc, bytes.size(), bytes.data());
            if (!ok) return;
        }
        if (core_.ui() == nullptr) {
            ok = false;
            return;
        }
        form = dynamic_cast<game_form_save_load_c*>(core_.ui()->open_form_by_name("save_load"));
        ok = base_.ok() && form != nullptr && form->entries().size() == static_cast<std::size_t>(saves) + 1;
    }
    ~SaveScreenWorld() {
        core_.stop();
        set_personal_folder("");
        std::error_code ignored;
        std::filesystem::remove_all(personal_, ignored);
    }
    SaveScreenWorld(const SaveScreenWorld&) = delete;
    SaveScreenWorld& operator=(const SaveScreenWorld&) = delete;

    bool ok = false;
    game_form_save_load_c* form = nullptr;
    std::vector<std::vector<std::uint8_t>> thumbnails;
};

void BM_SaveLoadLayoutSlots7(benchmark::State& state) {
    SaveScreenWorld world(6);
    if (!world.ok) return state.SkipWithError("the screen did not open over its saves");
    for (auto _ : state) {
        world.form->layout_slots();
        benchmark::DoNotOptimize(world.form->thumbnails().data());
    }
    if (world.form->thumbnails().size() != 7u) state.SkipWithError("not seven thumbnails");
}
BENCHMARK(BM_SaveLoadLayoutSlots7)->Unit(benchmark::kMicrosecond);

void BM_SaveLoadDecodeThumbnails7(benchmark::State& state) {
    std::vector<std::vector<std::uint8_t>> pngs;
    for (int i = 0; i < 7; ++i) pngs.push_back(thumbnail_png(i));
    std::vector<std::uint8_t> rgba(72 * 54 * 4);
    for (auto _ : state)
        for (const auto& png : pngs) {
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0)
                return state.SkipWithError("a thumbnail did not decode");
            image.format = PNG_FORMAT_BGRA;
            png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr);
            benchmark::DoNotOptimize(rgba.data());
        }
}
BENCHMARK(BM_SaveLoadDecodeThumbnails7)->Unit(benchmark::kMicrosecond);

void BM_SaveLoadFillList100(benchmark::State& state) {
    SaveScreenWorld world(99);
    if (!world.ok) return state.SkipWithError("the screen did not open over its saves");
    for (auto _ : state) {
        world.form->fill_list();
        benchmark::DoNotOptimize(world.form->entries().data());
    }
}
BENCHMARK(BM_SaveLoadFillList100)->Unit(benchmark::kMillisecond);

void BM_SaveLoadListSaves100(benchmark::State& state) {
    SaveScreenWorld world(99);
    if (!world.ok) return state.SkipWithError("the screen did not open over its saves");
    for (auto _ : state) {
        save_list_t list;
        benchmark::DoNotOptimize(Savemanager::Instance().list_saves(list, nullptr, true, true, true));
    }
}
BENCHMARK(BM_SaveLoadListSaves100)->Unit(benchmark::kMillisecond);

}  // namespace save_load_bench

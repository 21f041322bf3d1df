// Saving and loading the sample game through the game UI, inside a running
// game: the program starts headless in this process on a home folder of its
// own under the temporary folder, starts the sample on its map screen, and
// a few frames later, from inside its main loop, runs the benchmarks:
// - UI_Game_c::save_game into one save entry (written again each time)
//   against the same tree saved by the storage tree, packed by zlib's
//   compress2 at level 1 and written as one file;
// - UI_Game_c::load_game of that entry against reading the file back,
//   zlib's uncompress and loading the storage tree from it.
// The aim: each at most 1.3x its baseline.
// Measured (g++ -O2, load 11-19 on 8 shared cores, three repetitions,
// medians, CPU time): save_game 1.48 ms against 0.143 ms (about 10x; wall
// 6.4 ms against 0.38 ms); load_game 113 ms against 0.147 ms. The load is
// mostly the loading screen's own frames (perf: the input poll, the UI
// manager's timer and the device's clears under the loading loop, which
// paces its bar steps), not the records. The save adds gathering the
// records from the running game to the packing, and the entry's atomic
// write of its four files (the wall time beyond the CPU time).
// The load's own work is measured apart as well, its progress reports sent
// to a display that shows nothing (g++ -O3, the machine heavily loaded,
// medians of three, CPU time): save_game 9.15 ms against 0.71 ms (12.8x);
// load_game 108 ms, without the loading screen 19.2 ms, against 0.25 ms
// (78x for the load itself).
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "engine/qvt/kernel/module.h"
#include "engine/zv/entry.h"
#include "game/app/application.h"
#include "game/core/entry_point.h"
#include "game/core/module_core.h"
#include "game/core/progress_bar.h"
#include "game/logic/logic_server.h"
#include "game/session/game_save.h"
#include "game/session/game_session.h"
#include "game/session/save_manager.h"
#include "game/ui/ui_game.h"
#include "platform/win/system.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

class sample_start_entry_c final : public get_entry_point_c {
public:
    servlib::str_c entry_text(game_location_c*) override { return servlib::str_c("hero"); }
    std::uint32_t prepare_seed() override { return 0; }
};

// The saved entry and the tree its data holds, shared by the benchmarks.
struct bench_game_s {
    UI_Game_c* ui = nullptr;
    save_entry_c entry;
    servlib::storage_folder_c tree;
    std::string baseline_file;
    bool ready = false;
};
bench_game_s g_game;

std::vector<std::uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void BM_SampleSaveGame(benchmark::State& state) {
    if (!g_game.ready) return state.SkipWithError("the sample game did not start");
    for (auto _ : state)
        if (!g_game.ui->save_game(g_game.entry)) return state.SkipWithError("save_game refused");
}
BENCHMARK(BM_SampleSaveGame)->Unit(benchmark::kMillisecond);

void BM_SampleTreeWriteCompress1(benchmark::State& state) {
    if (!g_game.ready) return state.SkipWithError("the sample game did not start");
    std::vector<Bytef> packed;
    for (auto _ : state) {
        servlib::stream_output_memory_c<65536> plain;
        g_game.tree.save(plain, 0);
        uLongf size = compressBound(static_cast<uLong>(plain.size()));
        packed.resize(size);
        compress2(packed.data(), &size, static_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()), 1);
        std::ofstream out(g_game.baseline_file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(size));
        out.close();
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_SampleTreeWriteCompress1)->Unit(benchmark::kMillisecond);

void BM_SampleLoadGame(benchmark::State& state) {
    if (!g_game.ready) return state.SkipWithError("the sample game did not start");
    for (auto _ : state)
        if (!g_game.ui->load_game(g_game.entry)) return state.SkipWithError("load_game refused");
}
BENCHMARK(BM_SampleLoadGame)->Unit(benchmark::kMillisecond);

// The load's own work: the progress reports go to a display that shows
// nothing, so the loading screen's paced frames are left out.
void BM_SampleLoadGameWithoutLoadingScreen(benchmark::State& state) {
    if (!g_game.ready) return state.SkipWithError("the sample game did not start");
    ProgressBar::set_display([](float, bool) {});
    for (auto _ : state)
        if (!g_game.ui->load_game(g_game.entry)) {
            ProgressBar::set_display(nullptr);
            return state.SkipWithError("load_game refused");
        }
    ProgressBar::set_display(nullptr);
}
BENCHMARK(BM_SampleLoadGameWithoutLoadingScreen)->Unit(benchmark::kMillisecond);

void BM_SampleTreeReadUncompress(benchmark::State& state) {
    if (!g_game.ready) return state.SkipWithError("the sample game did not start");
    servlib::stream_output_memory_c<65536> plain;
    g_game.tree.save(plain, 0);
    const uLong plain_size = static_cast<uLong>(plain.size());
    std::vector<Bytef> unpacked(plain_size);
    for (auto _ : state) {
        const std::vector<std::uint8_t> packed = read_all(g_game.baseline_file);
        uLongf size = plain_size;
        uncompress(unpacked.data(), &size, packed.data(), static_cast<uLong>(packed.size()));
        servlib::stream_input_memory_c stream(unpacked.data(), static_cast<std::uint32_t>(size));
        servlib::storage_folder_c tree;
        tree.load(stream, 0);
        benchmark::DoNotOptimize(tree.count());
    }
}
BENCHMARK(BM_SampleTreeReadUncompress)->Unit(benchmark::kMillisecond);

// Starts the sample on the map screen at the first frame; at the fourth
// saves once, decodes that save as the baselines' tree and runs the
// benchmarks.
class sample_bench_module_c final : public Module_c {
public:
    sample_bench_module_c() : Module_c("SampleSaveBench") {}
    void Update(double frame_seconds) override {
        ++frames_;
        if (frames_ == 1) start();
        if (frames_ == 4) run();
        Module_c::Update(frame_seconds);
    }

private:
    void start() {
        UI_Game_c* ui = game_ui();
        if (ui == nullptr) return;
        ModuleLogicServer_c::instance()->start_server("sample01", false);
        auto* session = dynamic_cast<game_session_c*>(g_core->session.get());
        started_ = session != nullptr && session->goto_location(nullptr, std::make_unique<sample_start_entry_c>());
        ui->close_forms_except(nullptr);
        ui->open_form_by_name("map");
    }
    void run() {
        g_game.ui = game_ui();
        g_game.entry.name = u"Sample bench";
        if (started_ && g_game.ui != nullptr && g_game.ui->save_game(g_game.entry)) {
            const std::string folder = g_game.entry.local_path();
            const std::vector<std::uint8_t> data = read_all(folder + "/data");
            const std::vector<std::uint8_t> crc = read_all(folder + "/crc");
            g_game.baseline_file = folder + "/baseline";
            g_game.ready = game_save_decode(data.data(), static_cast<std::uint32_t>(data.size()), crc.data(),
                                            static_cast<std::uint32_t>(crc.size()), g_game.tree, nullptr, nullptr);
        }
        benchmark::RunSpecifiedBenchmarks();
    }
    int frames_ = 0;
    bool started_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string home = (std::filesystem::temp_directory_path() /
                              ("sample_save_bench." + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    std::vector<const char*> args = {"ulmgard", "--headless", "--frames", "6", "-res", "160", "120", "1"};
    platform::setCommandLine(static_cast<int>(args.size()), args.data());
    sample_bench_module_c probe;
    Module_c::RegisterModule(&probe);
    int code = 0;
    {
        qx::Application app;
        code = zv::WinMain(nullptr, nullptr, platform::GetCommandLineW(), 1);
    }
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return code;
}

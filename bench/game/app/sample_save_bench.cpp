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
// Two benchmarks measure alone what the game does and the baselines do
// not: the entry's atomic write of its four files (BM_SampleEntryWrite)
// and the rebuilding of the current location (BM_SampleLocationRebuild).
// The device's call log is off, as in the game's own main.
// Measured (clang -O3, load ~20 on 8 shared cores, medians of three, CPU
// time): save_game 7.9 ms against 0.62 ms (12.8x), but the entry's write
// alone is 6.9 ms (kernel work: four new files synced, a folder made,
// moved into place, the last save removed), so save_game is 1.06x the
// baseline and that write together. load_game 155 ms, without the loading
// screen 129 ms, against 0.21 ms: the load's own records and checks are a
// few ms; nearly all of it is the location's world built again, its
// placement and collision pools (SceneWorld_c's cells) zeroed on pages the
// allocator handed back to the system at the last load (the same rebuild
// on reused memory is 2.0 ms: BM_SampleLocationRebuild). The loading
// screen adds its two bar fills of twenty steps of at least 1 ms each.
// Later (g++ -O2, load ~22, pinned, medians of five, CPU time): the game
// session keeps the session description and shares it with its next start
// while the file registry's stamp, session.txt and the storage factory's
// hook stay the same: load_game without the loading screen 6.25 ms (7.69 ms
// before) against 0.20 ms; callgrind of one load 27.2 M instructions
// before, 20.4 M now: the session start 10.8 M (the Lua state's init
// 10.1 M: its scripts 7.9 M, register_sets 1.9 M), the saved session's
// load 5.0 M (the location 4.6 M), the map screen 1.9 M, the decode 1.2 M.
// save_game 5.8 ms against 0.49 ms, with the entry's write alone swinging
// from 3.6 to 5.2 ms under this load. Its own work apart from that write
// (BM_SampleSaveOwnWork) is 0.50 ms against 0.086 ms for the baseline
// without its file (BM_SampleTreeCompress1InMemory); in instructions
// 2.5 M against 1.26 M (2.0x): the outer pack and the tree's bytes are
// the baseline's own 1.25 M, the rest is the tree itself, which the
// baseline is handed: the records 0.84 M (the current location's clients
// packed inside them 0.40 M, the embryo index 0.25 M) and freeing it
// 0.2 M.
// Later (g++ -O2, load ~9-11, pinned, medians of five, CPU time): each save
// adds a word to the game's save history, so the save benchmarks grew from
// one iteration to the next (the history's sealing alone was a third of the
// run's samples); they now put the history back between iterations, outside
// the timing. save_game 1.94 ms against 0.20 ms (its entry's write alone
// 0.90 ms); its own work 0.27 ms against 0.073 ms in memory; in
// instructions 2.51 M against 1.25 M (2.0x): the outer pack 1.08 M and the
// tree's bytes 0.19 M as the baseline's, the current location's clients
// packed at level 9 inside the records 0.44 M, the embryo index 0.27 M,
// the rest of the records 0.19 M, freeing the tree 0.21 M, checksum and
// information record 0.03 M. What a save must do beyond the baseline
// without building a single record (the level-9 client block, checksum,
// information) is already 1.73 M, 1.38x. The load: 18.95 M
// against 1.37 M; without the Lua state's start (10.0 M) and the location
// (4.42 M) 4.52 M: the decode 1.06 M, reading and freeing the files and
// tree 0.28 M (the baseline's own work together 1.37 M), the session
// data's and the locations' loaders checking their folders again 0.4 M
// (a location's packed clients unpacked for each check), the map screen
// opened again by its record 1.95 M (its frame 0.75 M, its controls' text
// drawn 0.43 M, the HUD built 0.27 M) and refreshed after the load 0.45 M,
// the server records 0.13 M. load_game without the loading screen 4.0-4.9 ms against
// 0.17 ms.
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "engine/qvt/kernel/module.h"
#include "engine/zv/entry.h"
#include "game/app/application.h"
#include "game/core/entry_point.h"
#include "game/core/module_core.h"
#include "game/core/progress_bar.h"
#include "game/location/game_location.h"
#include "game/logic/logic_server.h"
#include "game/session/game_save.h"
#include "game/session/game_session.h"
#include "game/session/save_manager.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_save.h"
#include "platform/d3d9/null_device.h"
#include "platform/win/system.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <unistd.h>

#include <array>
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
// The run's own home folder, removed at the end.
std::string g_home;

std::vector<std::uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The baseline's save: the tree's bytes packed by compress2 at level 1 and
// written as one file; false when packing or writing failed.
bool write_baseline(std::vector<Bytef>& packed) {
    servlib::stream_output_memory_c<65536> plain;
    if (!g_game.tree.save(plain, 0)) return false;
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    packed.resize(size);
    if (compress2(packed.data(), &size, static_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()), 1) !=
        Z_OK)
        return false;
    std::ofstream out(g_game.baseline_file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(size));
    out.close();
    return static_cast<bool>(out);
}

// Every save adds a word to the game's save history (kept among its game
// variables and saved with them). Thousands of saves in a row would measure a
// game saved thousands of times, its history and so every save growing from
// one iteration to the next, against a baseline tree that holds the history
// of one save. The history is put back after each save, outside the timing
// (ui_save::save_history_keeper_c).

void BM_SampleSaveGame(benchmark::State& state) {
    if (!g_game.ready) return state.SkipWithError("the sample game did not start");
    ui_save::save_history_keeper_c history(g_game.ui->game_vars());
    for (auto _ : state) {
        if (!g_game.ui->save_game(g_game.entry)) return state.SkipWithError("save_game refused");
        state.PauseTiming();
        history.restore();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SampleSaveGame)->Unit(benchmark::kMillisecond);

void BM_SampleTreeWriteCompress1(benchmark::State& state) {
    if (!g_game.ready) return state.SkipWithError("the sample game did not start");
    std::vector<Bytef> packed;
    for (auto _ : state) {
        if (!write_baseline(packed)) return state.SkipWithError("the baseline was not written");
        benchmark::DoNotOptimize(packed.data());
    }
}
BENCHMARK(BM_SampleTreeWriteCompress1)->Unit(benchmark::kMillisecond);

// save_game's own work apart from the entry's write: the save history
// recorded, the records collected into a tree, saved, packed and checked,
// and the information record, into blocks in memory.
void BM_SampleSaveOwnWork(benchmark::State& state) {
    if (!g_game.ready) return state.SkipWithError("the sample game did not start");
    ui_save::save_history_keeper_c history(g_game.ui->game_vars());
    for (auto _ : state) {
        g_game.ui->record_save_history();
        game_save_blocks_s blocks;
        if (!game_save_build(blocks)) return state.SkipWithError("the blocks were not built");
        benchmark::DoNotOptimize(blocks.data.bytes());
        state.PauseTiming();
        history.restore();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SampleSaveOwnWork)->Unit(benchmark::kMillisecond);

// The baseline's save without its file: the tree saved and packed by
// compress2 at level 1 in memory.
void BM_SampleTreeCompress1InMemory(benchmark::State& state) {
    if (!g_game.ready) return state.SkipWithError("the sample game did not start");
    std::vector<Bytef> packed;
    for (auto _ : state) {
        servlib::stream_output_memory_c<65536> plain;
        if (!g_game.tree.save(plain, 0)) return state.SkipWithError("the tree was not saved");
        uLongf size = compressBound(static_cast<uLong>(plain.size()));
        packed.resize(size);
        if (compress2(packed.data(), &size, static_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()),
                      1) != Z_OK)
            return state.SkipWithError("the tree was not packed");
        benchmark::DoNotOptimize(packed.data());
    }
}
BENCHMARK(BM_SampleTreeCompress1InMemory)->Unit(benchmark::kMillisecond);

// The part of save_game no baseline writes: the entry's atomic write of its
// four files (a fresh folder, each file synced, moved into place over the
// last save, which is then removed), of the same blocks.
void BM_SampleEntryWrite(benchmark::State& state) {
    if (!g_game.ready) return state.SkipWithError("the sample game did not start");
    game_save_blocks_s blocks;
    if (!game_save_build(blocks)) return state.SkipWithError("the blocks were not built");
    for (auto _ : state)
        if (!g_game.entry.write(blocks.data.size(), blocks.data.bytes(), sizeof blocks.crc, blocks.crc,
                                blocks.info.size(), blocks.info.bytes()))
            return state.SkipWithError("the entry was not written");
}
BENCHMARK(BM_SampleEntryWrite)->Unit(benchmark::kMillisecond);

// The part of load_game no baseline reads: a load starts the session anew
// and builds its current location again from the location's files (its
// world's grids among it). Here the location alone is unloaded and loaded
// as the save's "curloc" record loads it, progress to a display that shows
// nothing.
void BM_SampleLocationRebuild(benchmark::State& state) {
    if (!g_game.ready) return state.SkipWithError("the sample game did not start");
    auto* session = dynamic_cast<game_session_c*>(g_core->session.get());
    const char* current = session != nullptr ? session->current_location_name() : nullptr;
    if (current == nullptr) return state.SkipWithError("no current location");
    const std::string name = current;
    ProgressBar::set_display([](float, bool) {});
    for (auto _ : state) {
        session->unload_location(name.c_str());
        if (session->load_location(name.c_str(), LOCATION_LOAD_CURLOC) == nullptr) {
            ProgressBar::set_display(nullptr);
            return state.SkipWithError("the location did not load");
        }
    }
    ProgressBar::set_display(nullptr);
}
BENCHMARK(BM_SampleLocationRebuild)->Unit(benchmark::kMillisecond);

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
        if (uncompress(unpacked.data(), &size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK)
            return state.SkipWithError("the baseline does not unpack");
        servlib::stream_input_memory_c stream(unpacked.data(), static_cast<std::uint32_t>(size));
        servlib::storage_folder_c tree;
        if (!tree.load(stream, 0)) return state.SkipWithError("the baseline holds no tree");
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
            // Beside the entry's folder, which each save replaces.
            g_game.baseline_file = g_home + "/baseline";
            g_game.ready = game_save_decode(data.data(), static_cast<std::uint32_t>(data.size()), crc.data(),
                                            static_cast<std::uint32_t>(crc.size()), g_game.tree, nullptr, nullptr);
            // The read baseline has its file whichever benchmarks run.
            std::vector<Bytef> packed;
            g_game.ready = g_game.ready && write_baseline(packed);
        }
        benchmark::RunSpecifiedBenchmarks();
        // The run ends here, without the game's shutdown (no part of what is
        // measured): the headless main loop was seen running on past its
        // frame limit, and a bench run must end.
        benchmark::Shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(g_home, ignored);
        std::fflush(nullptr);
        std::_Exit(0);
    }
    int frames_ = 0;
    bool started_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string& home = g_home = (std::filesystem::temp_directory_path() /
                              ("sample_save_bench." + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    std::vector<const char*> args = {"ulmgard", "--headless", "--frames", "6", "-res", "160", "120", "1"};
    platform::setCommandLine(static_cast<int>(args.size()), args.data());
    // As in the game's own main: the device's call log is for tests reading
    // back what was drawn, and the game runs without it.
    platform::d3d9null::set_call_log(false);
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

// The options screen's own work beside what it cannot avoid: the language
// list walks the whole file-name index (196 608 slots), against a plain loop
// over the same slots; the recommended settings' performance index against
// one bare run of the same script in a fresh Lua state.
// Measured (Release, a shared 8-core machine at load ~25, CPU medians of 3):
// language list 600 us against 520 us (1.15x, aim 1.2x); performance index
// 31.3 us against 29.4 us (1.06x, aim 1.5x). The whole recommendation
// (Autoconfigure) 76 us against 24-39 us for the bare script run (~2.8x, aim
// 1.5x; it was 150-170 us while every call had the system format its
// processor text anew). By instructions (callgrind) the whole run is 1.04
// times the index alone; the rest was system calls, 11 per run: the script
// file opened, examined three times and read (now its text is kept and only
// its size and write time asked for), and the online processor count, which
// the C library reads from a system file on every call (now taken once per
// process). Two are left (the memory query and the file's stamp). Measured
// again (Release, load 23-28, CPU medians of 5, three runs): 46-64 us
// against 31-45 us, 1.23-1.63 times (aim 1.5).
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/kernel/memory/buffer.h"
#include "game/logic/lua_funcset.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/logic/lua_value.h"
#include "game/ui/forms/form_options.h"
#include "game/ui/forms/hardware_profile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace options_bench {

const char* kScript =
    "function get_sys_index(t)\n"
    "  local i = t.freq / 100 + t.nop * 5 + t.vidmem / 16777216 + t.psver * 10\n"
    "  if t.sysmem < 1073741824 then i = i / 2 end\n"
    "  return i\n"
    "end\n";

// A data folder of 400 registered files, 8 of them language files.
class LanguageFiles {
public:
    LanguageFiles() {
        folder_ = std::filesystem::temp_directory_path() / ("options_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        for (int i = 0; i < 400; ++i) {
            std::string name = "file" + std::to_string(i) + ".txt";
            if (i % 50 == 0) name = std::string(i % 100 == 0 ? "eng_" : "ger_") + std::to_string(i) + ".lng";
            const std::filesystem::path path = folder_ / name;
            std::ofstream(path) << "x";
            FileAddOneFile(path.string().c_str());
        }
    }
    ~LanguageFiles() {
        FileRemoveAll();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::filesystem::path folder_;
};

void BM_LanguageListWalk(benchmark::State& state) {
    LanguageFiles files;
    for (auto _ : state) benchmark::DoNotOptimize(game_form_options_c::collect_language_codes());
}
BENCHMARK(BM_LanguageListWalk);

void BM_PlainSlotLoop(benchmark::State& state) {
    LanguageFiles files;
    for (auto _ : state) {
        std::uint32_t used = 0;
        const std::uint32_t slots = FileTableSlotCount();
        for (std::uint32_t i = 0; i < slots; ++i) used += FileTableSlot(i) != nullptr;
        benchmark::DoNotOptimize(used);
    }
}
BENCHMARK(BM_PlainSlotLoop);

void BM_PerformanceIndex(benchmark::State& state) {
    hardware_profile_s profile;
    profile.cpu_mhz = 3000;
    profile.cpu_name = u"Bench CPU";
    profile.physical_memory = 8ull << 30;
    profile.video_memory = 1ull << 30;
    profile.processor_count = 8;
    profile.pixel_shader_version = 0x0300;
    const std::string script = kScript;
    for (auto _ : state) benchmark::DoNotOptimize(performance_index(profile, &script));
}
BENCHMARK(BM_PerformanceIndex);

void BM_BareScriptRun(benchmark::State& state) {
    for (auto _ : state) {
        lua_funcset_c lua;
        lua.OpenMathLib();
        lua.OpenTableLib();
        lua.OpenStringLib();
        lua.OpenBaseLib();
        lua.run_buffer(StringBuffer_c(kScript), "getsysindex");
        lua_TableValue input;
        for (const char* name : {"freq", "nop", "sysmem", "vidmem", "psver", "vsver"})
            input.slot_by_name(name) = std::make_unique<lua_NumberValue>(1.0f);
        input.slot_by_name("cpuname") = std::make_unique<lua_StringValue>("Bench CPU");
        benchmark::DoNotOptimize(lua_call_global_with_table(lua, "get_sys_index", input));
    }
}
BENCHMARK(BM_BareScriptRun);

// The whole recommendation as the screen's button runs it: the machine's
// profile read from the system, the index from the registered script, the
// fixed defaults and an "autoconf" row (a screen without a frame: its
// controls are not there, as on the first start).
void BM_Autoconfigure(benchmark::State& state) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("options_bench_auto_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path script = folder / "getsysindex.txt";
    std::ofstream(script) << kScript;
    FileAddOneFile(script.string().c_str());
    game_config_c& config = game_config();
    config.declare();
    const std::string rows = "autoconf {\nlow {\nMinSystemPerfomanceIndex=0\nShadowResolution=0\n}\n"
                             "high {\nMinSystemPerfomanceIndex=100\nShadowResolution=2048\n}\n}\n";
    if (config.config_table().load_from_buffer(rows.data(), static_cast<std::uint32_t>(rows.size()), false) == 0) {
        state.SkipWithError("the autoconf rows did not read");
        return;
    }
    game_form_options_c form(nullptr, "", "options", "", nullptr);
    for (auto _ : state) {
        form.autoconfigure();
        benchmark::DoNotOptimize(form.edited().shadow_resolution);
    }
    FileRemoveAll();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_Autoconfigure);

}  // namespace options_bench

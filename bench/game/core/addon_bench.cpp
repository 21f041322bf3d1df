// Session add-ons: committing 10,000 pending add-on files (each looked up,
// then registered; or each replacing a registered loose file of the data
// folder) against registering the same files directly.
//
// Measured (RelWithDebInfo, CPU medians of 5, pinned): the replacing commit
// (/1) 0.71-0.76 ms against 0.50-0.55 ms for the direct registration
// (1.37-1.41x; 1.58-1.60x while the replacement looked the name up again).
// Per replacing file 741 instructions against 470 per registration: the one
// look-up 345 (lower-casing the name 160, the table 160), the replacement
// in the slot found about 100, releasing and destroying the replaced file
// about 190 (free() 110).
#include "game/core/module_core.h"

#include "engine/qvt/kernel/files/file_system.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kAddonBenchFiles = 10000;

std::vector<File_c*> AddonBenchFiles(const char* folder, const char* prefix) {
    const char* directory = FilePathTableString(folder);
    std::vector<File_c*> files;
    files.reserve(kAddonBenchFiles);
    char name[64];
    for (int i = 0; i < kAddonBenchFiles; ++i) {
        std::snprintf(name, sizeof name, "%s%05d.txt", prefix, i);
        files.push_back(new FileOnDisk_c(directory, name, 0, 0));
    }
    return files;
}

void BM_CommitAddonFiles(benchmark::State& bench) {
    ModuleCore_c* core = ModuleCore_c::Instance();
    const bool replacing = bench.range(0) != 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        FileRemoveAll();
        if (replacing)
            for (File_c* base : AddonBenchFiles("data\\", "f")) FileRegister(base);
        core->addon.pending = AddonBenchFiles("sessions\\extra\\", "f");
        bench.ResumeTiming();
        core->commit_addon_files();
    }
    FileRemoveAll();
    ModuleCore_c::Destroy();
}
BENCHMARK(BM_CommitAddonFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RegisterFilesDirectly(benchmark::State& bench) {
    for (auto _ : bench) {
        bench.PauseTiming();
        FileRemoveAll();
        std::vector<File_c*> files = AddonBenchFiles("sessions\\extra\\", "f");
        bench.ResumeTiming();
        for (File_c* file : files)
            if (!FileRegister(file)) delete file;
    }
    FileRemoveAll();
}
BENCHMARK(BM_RegisterFilesDirectly)->Unit(benchmark::kMillisecond);

}  // namespace

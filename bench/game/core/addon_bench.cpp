// Session add-ons: committing 10,000 pending add-on files (each looked up,
// then registered; or each replacing a registered loose file of the data
// folder) against registering the same files directly.
//
// Measured (RelWithDebInfo, CPU medians of 5, pinned, on a loaded machine):
// the replacing commit (/1) 0.61-0.65 ms against 0.44-0.49 ms for the direct
// registration (1.34-1.43x; the same runs of the previous build 1.28-1.35x:
// the machine's noise is larger than the change). Instructions (callgrind)
// per file: 700 for a replacing file against 476 per registration with its
// loop (1.47x; 746, 1.57x, while the replacement compared the keys two
// characters a step and the released-file callbacks set up a walk of an
// empty list): the one look-up 310 (lowering the name 140, the table 140),
// the replacement in the slot about 120 (the text compared by strcmp 24),
// releasing and destroying the replaced file about 170 (free() 110, the
// released-callback list's accessor 12 a call, two calls).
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

// Log record emission: the cost of a record whose level is filtered out
// (one CRC of the channel and a table look-up, nothing formatted), and of one
// that is formatted and written to the UTF-16 file sink.
#include "engine/zv/log.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

void BM_LogFilteredOut(benchmark::State& state) {
    zv::setLogLevel(zv::LOG_FATAL, nullptr);
    std::int32_t value = 0;
    for (auto _ : state) {
        ZV_LOG(zv::LOG_DEBUG, u"INPUT:keyboard", u"bench", u"key " << ++value << u" pressed");
        benchmark::DoNotOptimize(value);
    }
    zv::setLogLevel(zv::LOG_REPORT, nullptr);
}
BENCHMARK(BM_LogFilteredOut);

void BM_LogWrittenToFile(benchmark::State& state) {
    char dir[] = "/tmp/ulm-log-bench.XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(dir) + "/game.log";
    const std::u16string wide(path.begin(), path.end());
    zv::setLogLevel(zv::LOG_FATAL, nullptr);
    std::int32_t value = 0;
    {
        zv::LogTracerFile file(wide.c_str());
        for (auto _ : state)
            ZV_LOG(zv::LOG_FATAL, u"QXE", u"bench", u"module init <ModuleTimer_c> " << ++value);
        file.flush();
    }
    state.SetItemsProcessed(state.iterations());
    zv::setLogLevel(zv::LOG_REPORT, nullptr);
    std::remove(path.c_str());
    ::rmdir(dir);
}
BENCHMARK(BM_LogWrittenToFile);

void BM_PatternFormat(benchmark::State& state) {
    const zv::LogRecord r{1, u"module init <ModuleTimer_c>", 1234, u"engine/qvt/kernel/module.cpp", 71,
                          u"Module_c::InitializeAllModules", 0, u"QXE"};
    for (auto _ : state) {
        zv::LogBuffer out;
        zv::LogTracerCommon::formatPattern(u"%n %t %l %f(%#): %e: %m", r, out);
        benchmark::DoNotOptimize(out.length());
    }
}
BENCHMARK(BM_PatternFormat);

}  // namespace

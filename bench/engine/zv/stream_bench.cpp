// Whole-file loads through the file manager against a plain read() of the
// same file into a reused buffer, and line reading through the file
// manager's stream against stdio's fgets on the same lines: the ratios
// should stay near 1. The line benchmarks count the read system calls
// (from /proc/self/io) per pass.
#include "engine/zv/application.h"
#include "engine/zv/file_manager.h"
#include "engine/zv/memory.h"
#include "engine/zv/stream.h"

#include "platform/win/system.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class BenchApp : public zv::Application {
public:
    int onMainLoop() override { return 0; }
};

// One file of the asked size in a temporary folder, with the file manager up.
struct Fixture {
    explicit Fixture(std::size_t size) {
        char pattern[] = "/tmp/zv_bench_XXXXXX";
        folder = ::mkdtemp(pattern);
        path = folder + "/Data.bin";
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13);
        std::ofstream(path, std::ios::binary) << bytes;
        // The engine asks by another case; the platform finds the real name.
        wide = platform::toUtf16(folder + "/data.BIN");
        zv::FileManager::_init();
    }
    ~Fixture() {
        zv::FileManager::_shutdown();
        std::filesystem::remove_all(folder);
    }
    BenchApp app;
    std::string folder, path;
    std::u16string wide;
};

void BM_PlainRead(benchmark::State& state) {
    Fixture f(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const int fd = ::open(f.path.c_str(), O_RDONLY);
        struct stat st;
        ::fstat(fd, &st);
        void* buffer = std::malloc(static_cast<std::size_t>(st.st_size));
        benchmark::DoNotOptimize(::read(fd, buffer, static_cast<std::size_t>(st.st_size)));
        ::close(fd);
        std::free(buffer);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The same read into freshly committed pages, as every whole-file load of the
// file manager gets them: the page faults and the release are the cost.
void BM_PlainReadFreshPages(benchmark::State& state) {
    Fixture f(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const int fd = ::open(f.path.c_str(), O_RDONLY);
        struct stat st;
        ::fstat(fd, &st);
        void* buffer = zv::virtualAlloc(static_cast<std::size_t>(st.st_size));
        benchmark::DoNotOptimize(::read(fd, buffer, static_cast<std::size_t>(st.st_size)));
        ::close(fd);
        zv::virtualFree(buffer);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The best case of a loader: one read() into a buffer that stays mapped.
void BM_PlainReadReusedBuffer(benchmark::State& state) {
    Fixture f(static_cast<std::size_t>(state.range(0)));
    std::vector<char> buffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const int fd = ::open(f.path.c_str(), O_RDONLY);
        struct stat st;
        ::fstat(fd, &st);
        benchmark::DoNotOptimize(::read(fd, buffer.data(), static_cast<std::size_t>(st.st_size)));
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_FileManagerLoad(benchmark::State& state) {
    Fixture f(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::uint32_t size = 0;
        void* data = zv::FileManager::loadFileMem(f.wide.c_str(), &size);
        benchmark::DoNotOptimize(data);
        zv::virtualFree(data);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_MemoryStreamFromFile(benchmark::State& state) {
    Fixture f(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        zv::StreamReadMemory stream(f.wide.c_str());
        benchmark::DoNotOptimize(stream.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Read system calls of this process so far.
long readCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return 0;
}

std::string linesText(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "setf some_variable " + std::to_string(i) + "\n";
    return text;
}

void BM_StreamReadLines(benchmark::State& state) {
    Fixture f(16);
    std::ofstream(f.path, std::ios::binary | std::ios::trunc) << linesText(static_cast<int>(state.range(0)));
    long calls = 0;
    for (auto _ : state) {
        const long before = readCalls();
        std::unique_ptr<zv::StreamRead> s = zv::FileManager::openFileRead(f.wide.c_str(), 1, 2);
        char16_t line[256];
        int lines = 0;
        while (s->readString8(line, 256, u'\n')) ++lines;
        benchmark::DoNotOptimize(lines);
        calls += readCalls() - before - 1;  // less the read of /proc/self/io itself
    }
    state.counters["read_calls"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FgetsLines(benchmark::State& state) {
    Fixture f(16);
    std::ofstream(f.path, std::ios::binary | std::ios::trunc) << linesText(static_cast<int>(state.range(0)));
    long calls = 0;
    for (auto _ : state) {
        const long before = readCalls();
        std::FILE* file = std::fopen(f.path.c_str(), "rb");
        char line[256];
        int lines = 0;
        while (std::fgets(line, sizeof line, file) != nullptr) ++lines;
        std::fclose(file);
        benchmark::DoNotOptimize(lines);
        calls += readCalls() - before - 1;
    }
    state.counters["read_calls"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_PlainRead)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20);
BENCHMARK(BM_PlainReadFreshPages)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20);
BENCHMARK(BM_PlainReadReusedBuffer)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20);
BENCHMARK(BM_FileManagerLoad)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20);
BENCHMARK(BM_MemoryStreamFromFile)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20);
BENCHMARK(BM_StreamReadLines)->Arg(1024)->Arg(4096)->Arg(16384);
BENCHMARK(BM_FgetsLines)->Arg(1024)->Arg(4096)->Arg(16384);

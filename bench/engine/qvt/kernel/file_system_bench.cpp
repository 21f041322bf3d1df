// The file registry against std::unordered_map: registering 10,000 and
// 100,000 files and looking 100,000 names up; and a whole-file load against a plain read().
#include "engine/qvt/kernel/files/file_system.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kFiles = 100000;

const std::vector<std::string>& names() {
    // Built on the first call and kept, so the strings are shared by the benchmarks and their
    // addresses stay valid.
    static const std::vector<std::string> list = [] {
        std::vector<std::string> v;
        v.reserve(kFiles);
        for (int i = 0; i < kFiles; ++i) {
            char name[64];
            // The multiplier scatters the numbers, so the names don't arrive in sorted order. They
            // stay distinct, since 1000003 is prime and larger than kFiles, and the product stays
            // below 800 million, within an int. For i = 127 the name is "texture_005710_x.dds".
            std::snprintf(name, sizeof name, "texture_%06d_%c.dds", i * 7919 % 1000003, 'a' + i % 26);
            v.emplace_back(name);
        }
        return v;
    }();
    return list;
}

// The names as callers write them: a folder in front, mixed case.
const std::vector<std::string>& askedNames() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> v;
        for (const std::string& n : names()) {
            std::string asked = "Data\\Textures\\" + n;
            // The folder part is 14 characters long, so the change of case starts at the bare name
            // and takes every third character: "texture_" becomes "TexTurE_".
            for (std::size_t i = 14; i < asked.size(); i += 3)
                asked[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(asked[i])));
            v.push_back(asked);
        }
        return v;
    }();
    return list;
}

std::string lowerBare(const std::string& asked) {
    // Without a separator find_last_of returns npos, and npos + 1 wraps to 0, so the whole string
    // is kept.
    std::string bare = asked.substr(asked.find_last_of("\\/") + 1);
    for (char& c : bare) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return bare;
}

// The first state.range(0) names: 10,000 and 100,000 show how the cost grows.
void BM_RegistryRegister(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) FileRegister(new FileOnDisk_c(nullptr, names()[i].c_str(), 0, 0));
        // Emptying the registry is not timed, but has to happen in each iteration so that the next
        // one registers into an empty registry.
        state.PauseTiming();
        FileRemoveAll();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedMapRegister(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        // No reserve, so the growth of the table and its rehashing count towards the time.
        std::unordered_map<std::string, File_c*> map;
        for (std::size_t i = 0; i < n; ++i) {
            auto* f = new FileOnDisk_c(nullptr, names()[i].c_str(), 0, 0);
            map.emplace(f->GetName(), f);
        }
        state.PauseTiming();
        // The map holds plain pointers, so the files are deleted by hand before clear drops the
        // entries, both with the timer stopped.
        for (auto& [k, f] : map) delete f;
        map.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RegistryLookUp(benchmark::State& state) {
    for (const std::string& n : names()) FileRegister(new FileOnDisk_c(nullptr, n.c_str(), 0, 0));
    for (auto _ : state)
        for (const std::string& asked : askedNames()) benchmark::DoNotOptimize(FileFind(asked.c_str()));
    state.SetItemsProcessed(state.iterations() * kFiles);
    FileRemoveAll();
}

void BM_UnorderedMapLookUp(benchmark::State& state) {
    std::unordered_map<std::string, std::unique_ptr<File_c>> map;
    // The keys are the generated names, which are already in lower case, so what lowerBare returns
    // can match them. Its cost is part of each timed lookup, as the plain map has no handling of
    // folders or case.
    for (const std::string& n : names()) map.emplace(n, std::make_unique<FileOnDisk_c>(nullptr, n.c_str(), 0, 0));
    for (auto _ : state)
        for (const std::string& asked : askedNames()) benchmark::DoNotOptimize(map.find(lowerBare(asked)));
    state.SetItemsProcessed(state.iterations() * kFiles);
}

// A whole-file load through the registry against open/fstat/read/close.
struct LoadFixture {
    explicit LoadFixture(std::size_t size) {
        // An array and not a pointer to a literal, because mkdtemp writes the folder's final name
        // over the X characters.
        char pattern[] = "/tmp/vfs_bench_XXXXXX";
        folder = ::mkdtemp(pattern);
        std::filesystem::create_directories(folder + "/Data");
        path = folder + "/Data/Stone.DDS";
        // The temporary stream closes at the end of this statement, so the file has its full size
        // on disk before the folder is scanned.
        std::ofstream(path, std::ios::binary) << std::string(size, 's');
        FileScanDirectory(folder.c_str(), true, false, &FileRegister);
        // Asked for in lower case, although the file on disk is "Stone.DDS".
        file = FileFind("stone.dds");
    }
    ~LoadFixture() {
        // The registry is emptied first, so it holds no entries for files that the next line
        // deletes.
        FileRemoveAll();
        std::filesystem::remove_all(folder);
    }
    std::string folder, path;
    File_c* file;
};

void BM_PlainReadWholeFile(benchmark::State& state) {
    LoadFixture f(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const int fd = ::open(f.path.c_str(), O_RDONLY);
        struct stat st;
        ::fstat(fd, &st);
        // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded
        // up to 16: 100 bytes would become 112.
        void* buffer = std::aligned_alloc(16, (static_cast<std::size_t>(st.st_size) + 15) & ~std::size_t{15});
        benchmark::DoNotOptimize(::read(fd, buffer, static_cast<std::size_t>(st.st_size)));
        ::close(fd);
        std::free(buffer);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RegistryLoadWholeFile(benchmark::State& state) {
    LoadFixture f(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Finding the file by name is part of every round, as opening it by path is in the plain
        // read.
        File_c* file = FileOpenByName("stone.dds");
        benchmark::DoNotOptimize(file->GetData());
        FileClose(file);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

// 10,000 and 100,000 files: a cost per file that stays level makes the second ten times the first.
BENCHMARK(BM_RegistryRegister)->Arg(kFiles / 10)->Arg(kFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapRegister)->Arg(kFiles / 10)->Arg(kFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegistryLookUp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapLookUp)->Unit(benchmark::kMillisecond);
// Files of 64 KiB and 8 MiB: the small one shows the fixed cost per load, the large one the cost
// of moving the bytes.
BENCHMARK(BM_PlainReadWholeFile)->Arg(64 << 10)->Arg(8 << 20);
BENCHMARK(BM_RegistryLoadWholeFile)->Arg(64 << 10)->Arg(8 << 20);

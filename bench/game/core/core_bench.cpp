// The core's hot look-ups against the plain containers they compete with:
// cached animation descriptions, the atom registry's load, and file opens
// through the file data cache.
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/core_hooks.h"
#include "game/core/module_core.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

struct Description final : anim_description_s {
    bool is_valid() const override { return true; }
    bool is_empty() const override { return false; }
    float get_length(bool, const char*) override { return 1.0f; }
    Animation_c* create_animation(bool, anim_create_out_s*) override { return nullptr; }
    Animation_c* restart_animation(Animation_c*, bool, anim_create_out_s*) override { return nullptr; }
};

// A data folder of its own under the temporary directory, registered file
// by file.
struct DataFolder {
    std::filesystem::path root;
    DataFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "core_bench_XXXXXX").string();
        root = ::mkdtemp(pattern.data());
    }
    ~DataFolder() {
        FileRemoveAll();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    void add(const std::string& name, const std::string& bytes) {
        std::ofstream(root / name, std::ios::binary) << bytes;
        FileAddOneFile((root / name).string().c_str());
    }
};

std::string atom_text(int i) {
    return "main {\nclass=" + std::string(i % 3 == 0 ? "chesspiece" : "decor") +
           "\nmodel=model_" + std::to_string(i) + "\n}\nanimations {\nidle=idle.bft\nrun=run_" +
           std::to_string(i) + ".bft\nattack=attack.bft\n}\narena_params {\nhp=" + std::to_string(10 + i) +
           "\nspeed=3\n}\n";
}

const std::vector<std::string>& names() {
    static std::vector<std::string> list = [] {
        std::vector<std::string> n;
        for (int i = 0; i < 256; ++i) n.push_back("anim_" + std::to_string(i));
        return n;
    }();
    return list;
}

void BM_AnimDescCachedHit(benchmark::State& state) {
    DataFolder data;
    ModuleCore_c* core = ModuleCore_c::Instance();
    std::string animations = "animations {\n";
    for (const std::string& n : names()) animations += n + "=x.bft\n";
    data.add("wolf.atom", animations + "}\n");
    core->load_atoms();
    CoreHooks().create_anim_description = [](const char*, const servlib::storage_folder_c&, const char*,
                                             const char*) -> anim_description_s* { return new Description; };
    for (const std::string& n : names()) core->get_anim_desc("wolf", n.c_str());
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(core->get_anim_desc("wolf", names()[i++ & 255].c_str()));
    }
    CoreHooks() = core_hooks_s{};
    ModuleCore_c::Destroy();
}
BENCHMARK(BM_AnimDescCachedHit);

void BM_AnimDescCachedMiss(benchmark::State& state) {
    DataFolder data;
    ModuleCore_c* core = ModuleCore_c::Instance();
    data.add("rock.atom", "main {\nclass=decor\n}\n");
    core->load_atoms();
    for (const std::string& n : names()) core->get_anim_desc("rock", n.c_str());
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(core->get_anim_desc("rock", names()[i++ & 255].c_str()));
    }
    ModuleCore_c::Destroy();
}
BENCHMARK(BM_AnimDescCachedMiss);

void BM_UnorderedMapFind(benchmark::State& state) {
    std::unordered_map<std::string, std::unordered_map<std::string, int>> table;
    for (const std::string& n : names()) table["wolf"][n] = 1;
    std::size_t i = 0;
    for (auto _ : state) {
        auto atom = table.find("wolf");
        benchmark::DoNotOptimize(atom->second.find(names()[i++ & 255]));
    }
}
BENCHMARK(BM_UnorderedMapFind);

// Atom loads of 200 and 2,000 files show how the cost grows. Beside the
// parse alone, the same files read with plain calls, parsed and turned into
// storage trees: the work a load cannot leave out; and below, the system
// calls alone.
// Measured (RelWithDebInfo, one pinned core of a loaded machine, CPU medians
// of 5): 2,000 atoms load in 62.9 ms against 4.34 ms to parse them (200:
// 3.20 ms against 0.428 ms), while the load runs under twice the parse's
// instructions (72.7 M against 41.6 M for 2,000, counted in user code).
// The rest is not instructions. A sampling profile of a whole run (the
// files written, then loaded again and again) puts 37% in the kernel, most
// of it the load's 8,000 opens, stats, reads and closes (their bare floor
// below takes 22.4 ms alone), and about 17% in the heaps' free lists (the
// utility heap's pop_block and malloc), each step a load from a cold block
// freed by the previous load's trees: likely also why the CPU time grows
// faster than tenfold from 200 to 2,000. Page faults are few (about 5,000
// in a whole run).
void BM_LoadAtoms(benchmark::State& state) {
    const auto atoms = static_cast<int>(state.range(0));
    DataFolder data;
    for (int i = 0; i < atoms; ++i) data.add("atom_" + std::to_string(i) + ".atom", atom_text(i));
    ModuleCore_c* core = ModuleCore_c::Instance();
    for (auto _ : state) core->load_atoms();
    state.SetItemsProcessed(state.iterations() * atoms);
    ModuleCore_c::Destroy();
}
BENCHMARK(BM_LoadAtoms)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_ParseAtomTexts(benchmark::State& state) {
    const auto atoms = static_cast<int>(state.range(0));
    std::vector<std::string> texts;
    for (int i = 0; i < atoms; ++i) texts.push_back(atom_text(i));
    for (auto _ : state) {
        for (const std::string& t : texts) {
            servlib::block_par_c block;
            block.load_from_buffer(t.data(), static_cast<std::uint32_t>(t.size()), false);
            benchmark::DoNotOptimize(block.par_count());
        }
    }
    state.SetItemsProcessed(state.iterations() * atoms);
}
BENCHMARK(BM_ParseAtomTexts)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// The atom files of the read benches, written to the data folder: their paths.
std::vector<std::string> write_atom_files(DataFolder& data, int atoms) {
    std::vector<std::string> paths;
    for (int i = 0; i < atoms; ++i) {
        const std::string name = "atom_" + std::to_string(i) + ".atom";
        data.add(name, atom_text(i));
        paths.push_back((data.root / name).string());
    }
    return paths;
}

void BM_ReadParseAndStoreAtomFiles(benchmark::State& state) {
    const auto atoms = static_cast<int>(state.range(0));
    DataFolder data;
    const std::vector<std::string> paths = write_atom_files(data, atoms);
    std::vector<std::unique_ptr<servlib::storage_folder_c>> stored;
    std::string bytes;
    for (auto _ : state) {
        for (const std::string& path : paths) {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            servlib::block_par_c block;
            block.load_from_buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), false);
            auto folder = std::make_unique<servlib::storage_folder_c>();
            block.to_storage_folder(*folder, false);
            stored.push_back(std::move(folder));
        }
        stored.clear();
    }
    state.SetItemsProcessed(state.iterations() * atoms);
}
BENCHMARK(BM_ReadParseAndStoreAtomFiles)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// The floor of an atom load's file work: the same files opened, measured,
// read whole into one reused buffer and closed with bare system calls.
void BM_OpenReadCloseAtomFiles(benchmark::State& state) {
    const auto atoms = static_cast<int>(state.range(0));
    DataFolder data;
    const std::vector<std::string> paths = write_atom_files(data, atoms);
    std::vector<char> buffer;
    for (auto _ : state) {
        for (const std::string& path : paths) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            if (fd < 0 || ::fstat(fd, &st) != 0) {
                state.SkipWithError("an atom file did not open");
                break;
            }
            buffer.resize(static_cast<std::size_t>(st.st_size));
            benchmark::DoNotOptimize(::read(fd, buffer.data(), buffer.size()));
            ::close(fd);
        }
    }
    state.SetItemsProcessed(state.iterations() * atoms);
}
BENCHMARK(BM_OpenReadCloseAtomFiles)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// 10,000 opens over 64 files of 64 KiB (4 MiB): without a cache (0), with
// a 1 MiB cache that evicts on every open (1), with an 8 MiB cache that
// keeps them all (8).
void BM_FileOpens(benchmark::State& state) {
    const auto cache_mib = static_cast<std::uint32_t>(state.range(0));
    DataFolder data;
    for (int i = 0; i < 64; ++i) data.add("f" + std::to_string(i) + ".bin", std::string(64 * 1024, 'x'));
    ModuleCore_c* core = ModuleCore_c::Instance();
    if (cache_mib != 0) core->install_file_cache(cache_mib, 0);
    std::vector<std::string> files;
    for (int i = 0; i < 64; ++i) files.push_back("f" + std::to_string(i) + ".bin");
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            File_c* f = FileOpenByName(files[static_cast<std::size_t>((i * 7) & 63)].c_str());
            FileClose(f);
        }
    }
    core->close_file_cache();
    ModuleCore_c::Destroy();
}
BENCHMARK(BM_FileOpens)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

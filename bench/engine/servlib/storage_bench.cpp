// Storage tree save and load of about 100,000 items against memcpy of the
// same bytes; slcb packing against raw zlib; zip pack indexing.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/pack/zip.h"
#include "tests/engine/servlib/zip_builder.h"

namespace {

using namespace servlib;

// 1,000 folders of 100 items of mixed kinds: about 101,000 items.
std::unique_ptr<storage_folder_c> big_tree() {
    auto root = std::make_unique<storage_folder_c>();
    char name[32];
    for (int f = 0; f < 1000; ++f) {
        // Zero padding makes creation order match alphabetical order, folder0000 to folder0999.
        std::snprintf(name, sizeof(name), "folder%04d", f);
        auto* folder = new storage_folder_c(name);
        for (int i = 0; i < 100; ++i) {
            std::snprintf(name, sizeof(name), "item%03d", i);
            // Each folder gets 20 items of each of the five kinds. BM_StorageBuildBaseline repeats
            // this switch, and both must change together or the load no longer compares with the
            // same tree.
            switch (i % 5) {
            case 0: folder->add(new storage_int_c(name, i * f)); break;
            case 1: folder->add(new storage_float_c(name, static_cast<float>(i) * 0.5f)); break;
            case 2: folder->add(new storage_str_c(name, storage_name_t("some text value"))); break;
            case 3: folder->add(new storage_double_c(name, f / 3.0)); break;
            // The size of 16 leaves out the literal's terminating NUL.
            default: folder->add(new storage_file_c(name, "0123456789abcdef", 16)); break;
            }
        }
        // Sorted once, after all its items are in, and before the folder joins the root.
        folder->sort(false);
        root->add(folder);
    }
    return root;
}

std::vector<std::uint8_t> save_bytes(const storage_folder_c& f) {
    stream_output_memory_c<1048576> out;
    f.save(out, 0);
    // Copies the bytes out because the stream and its buffer end with this function.
    return std::vector<std::uint8_t>(out.data(), out.data() + out.size());
}

void BM_StorageSave(benchmark::State& state) {
    auto tree = big_tree();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A new stream per iteration makes each save start from empty output; the tree itself is
        // built once, outside the timing.
        stream_output_memory_c<1048576> out;
        tree->save(out, 0);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_StorageSave)->Unit(benchmark::kMillisecond);

void BM_StorageLoad(benchmark::State& state) {
    // The temporary tree lives until the end of this statement, so only the saved bytes remain
    // during the loop.
    const auto bytes = save_bytes(*big_tree());
    for (auto _ : state) {
        stream_input_memory_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        // Loading into a fresh root keeps iterations from adding to one another. Its destruction
        // at the end of the body is timed too, as in the build baseline.
        storage_folder_c root;
        benchmark::DoNotOptimize(root.load(in, 0));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_StorageLoad)->Unit(benchmark::kMillisecond);

// The baseline of the load: the same tree built through the public API from
// values already decoded (names formatted beforehand), so the ratio shows
// what reading the bytes adds to building the tree.
void BM_StorageBuildBaseline(benchmark::State& state) {
    // Formatting the names here keeps snprintf out of the timed loop, which then holds only
    // construction, adding, sorting and teardown.
    std::vector<std::string> folder_names, item_names;
    char name[32];
    for (int f = 0; f < 1000; ++f) {
        std::snprintf(name, sizeof(name), "folder%04d", f);
        folder_names.emplace_back(name);
    }
    for (int i = 0; i < 100; ++i) {
        std::snprintf(name, sizeof(name), "item%03d", i);
        item_names.emplace_back(name);
    }
    const storage_name_t text("some text value");
    for (auto _ : state) {
        storage_folder_c root;
        for (int f = 0; f < 1000; ++f) {
            auto* folder = new storage_folder_c(folder_names[static_cast<std::size_t>(f)].c_str());
            for (int i = 0; i < 100; ++i) {
                const char* n = item_names[static_cast<std::size_t>(i)].c_str();
                switch (i % 5) {
                case 0: folder->add(new storage_int_c(n, i * f)); break;
                case 1: folder->add(new storage_float_c(n, static_cast<float>(i) * 0.5f)); break;
                case 2: folder->add(new storage_str_c(n, text)); break;
                case 3: folder->add(new storage_double_c(n, f / 3.0)); break;
                default: folder->add(new storage_file_c(n, "0123456789abcdef", 16)); break;
                }
            }
            folder->sort(false);
            root.add(folder);
        }
        benchmark::DoNotOptimize(&root);
    }
}
BENCHMARK(BM_StorageBuildBaseline)->Unit(benchmark::kMillisecond);

// The floor both compare against: copying the same bytes once.
void BM_StorageMemcpy(benchmark::State& state) {
    const auto bytes = save_bytes(*big_tree());
    std::vector<std::uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        // Makes the compiler treat memory as read and changed, so the repeated copy isn't dropped
        // as redundant.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_StorageMemcpy)->Unit(benchmark::kMillisecond);

void BM_SlcbPack(benchmark::State& state) {
    const auto plain = save_bytes(*big_tree());
    // The arguments 1 and 9 mirror the zlib levels of BM_ZlibCompress2, so results pair up by
    // argument: 1 selects the fast mode, 9 the other.
    const bool fast = state.range(0) == 1;
    for (auto _ : state) {
        buf_granula_c out;
        benchmark::DoNotOptimize(slcb_compress(plain.data(), static_cast<std::uint32_t>(plain.size()), out, 0, 4, fast));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(plain.size()) * state.iterations());
}
BENCHMARK(BM_SlcbPack)->Arg(1)->Arg(9)->Unit(benchmark::kMillisecond);

void BM_ZlibCompress2(benchmark::State& state) {
    const auto plain = save_bytes(*big_tree());
    // compressBound gives the worst-case size, so compress2 can't run out of room even on data
    // that doesn't shrink.
    std::vector<Bytef> out(compressBound(static_cast<uLong>(plain.size())));
    for (auto _ : state) {
        // In and out value: the capacity before the call, the packed length after it. Without the
        // reset, the next call would see only the previous packed length as its room.
        uLongf n = static_cast<uLongf>(out.size());
        benchmark::DoNotOptimize(compress2(out.data(), &n, plain.data(), static_cast<uLong>(plain.size()),
                                           static_cast<int>(state.range(0))));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(plain.size()) * state.iterations());
}
BENCHMARK(BM_ZlibCompress2)->Arg(1)->Arg(9)->Unit(benchmark::kMillisecond);

void BM_SlcbUnpack(benchmark::State& state) {
    const auto plain = save_bytes(*big_tree());
    buf_granula_c packed;
    // Packed once in fast mode before the loop; the rate below counts unpacked bytes, as in
    // BM_ZlibUncompress.
    slcb_compress(plain.data(), static_cast<std::uint32_t>(plain.size()), packed, 0, 0, true);
    for (auto _ : state) {
        buf_granula_c out;
        benchmark::DoNotOptimize(slcb_decompress(packed.bytes(), packed.size(), out, 0, 0));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(plain.size()) * state.iterations());
}
BENCHMARK(BM_SlcbUnpack)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompress(benchmark::State& state) {
    const auto plain = save_bytes(*big_tree());
    std::vector<Bytef> packed(compressBound(static_cast<uLong>(plain.size())));
    uLongf n = static_cast<uLongf>(packed.size());
    // n now holds the packed length, which uncompress needs below; the vector keeps its larger
    // worst-case size.
    compress2(packed.data(), &n, plain.data(), static_cast<uLong>(plain.size()), 1);
    std::vector<Bytef> out(plain.size());
    for (auto _ : state) {
        // Also an in and out value, set back to the full capacity each time. The buffer has
        // exactly the plain size, which zlib's format doesn't record and the caller must know.
        uLongf m = static_cast<uLongf>(out.size());
        benchmark::DoNotOptimize(uncompress(out.data(), &m, packed.data(), n));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(plain.size()) * state.iterations());
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

void BM_ZipIndex10000(benchmark::State& state) {
    servlib_test::ZipBuilder zb;
    char name[64];
    for (int i = 0; i < 10000; ++i) {
        // Spreads the entries over 50 directories of 200 files: i = 123 gives
        // data/set23/file00123.bin.
        std::snprintf(name, sizeof(name), "data/set%02d/file%05d.bin", i % 50, i);
        zb.add(name, "x");
    }
    // The process id keeps benchmark runs going on at the same time from writing to each other's
    // file.
    const std::string path = "/tmp/ulm_zip_bench_" + std::to_string(::getpid()) + ".zip";
    zb.write(path);
    for (auto _ : state) {
        // A new object per iteration, so open starts without an index from the previous round.
        zip_file_c zip(path.c_str(), 0);
        benchmark::DoNotOptimize(zip.open());
    }
    // Removed only after the loop, since each iteration opens the file again by its path.
    std::remove(path.c_str());
    state.SetItemsProcessed(10000 * state.iterations());
}
BENCHMARK(BM_ZipIndex10000)->Unit(benchmark::kMillisecond);

}  // namespace

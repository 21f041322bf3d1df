// Saves on disk and in memory, each beside the least the same work can cost:
// - a location data's save form with 1,000 stored client records (packed
//   into its "clb" block) against compress2 level 9 of the same records;
// - a 5 MB save written atomically (temporary folder, four files, fsync of
//   files and folders, rename) against one write and fsync of 5 MB;
// - listing 100 saves (each "info" read and matched against the campaign,
//   sorted) against reading the folder and each "info" file.
#include "game/session/save_manager.h"
#include "game/session/session_data.h"

#include "game/core/app_state.h"
#include "game/core/settings.h"
#include "game/location/location_data.h"

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "platform/win/clock.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSaveBenchClients = 1000;

// A client record as a stored one looks: a tag, a uid, a pose and a few
// keys of its own.
servlib::storage_folder_c* SaveBenchClientRecord(int i) {
    auto* record = new servlib::storage_folder_c();
    record->add(new servlib::storage_str_c("tag", servlib::storage_name_t(i % 3 == 0 ? "tree" : "chest")));
    record->add(new servlib::storage_uint_c("uid", static_cast<std::uint32_t>(i + 1)));
    const float pose[4] = {static_cast<float>(i % 97), 0.0f, static_cast<float>(i / 97), 1.0f};
    record->add(new servlib::storage_file_c("pos", pose, sizeof pose));
    record->add(new servlib::storage_int_c("hp", 10 + i % 7));
    record->add(new servlib::storage_float_c("angz", 0.25f * static_cast<float>(i % 8)));
    return record;
}

servlib::storage_folder_c SaveBenchClients() {
    servlib::storage_folder_c clients("clients");
    for (int i = 0; i < kSaveBenchClients; ++i) clients.add(SaveBenchClientRecord(i));
    return clients;
}

void BM_LocationDataSave1000Clients(benchmark::State& bench) {
    session_data_c owner;
    location_data_c data(&owner, "map01");
    servlib::storage_folder_c form("map01");
    form.add(new servlib::storage_folder_c(SaveBenchClients()));
    if (!data.load(form)) {
        bench.SkipWithError("the client records were refused");
        return;
    }
    for (auto _ : bench) {
        std::unique_ptr<servlib::storage_folder_c> saved = data.save(nullptr, 0);
        benchmark::DoNotOptimize(saved.get());
    }
}
BENCHMARK(BM_LocationDataSave1000Clients)->Unit(benchmark::kMillisecond);

void BM_Compress2Level9Of1000Clients(benchmark::State& bench) {
    const servlib::storage_folder_c clients = SaveBenchClients();
    servlib::stream_output_memory_c<1u << 20> plain;
    clients.save(plain, 0);
    std::vector<Bytef> out(compressBound(plain.size()));
    for (auto _ : bench) {
        uLongf size = out.size();
        compress2(out.data(), &size, plain.data(), plain.size(), 9);
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_Compress2Level9Of1000Clients)->Unit(benchmark::kMillisecond);

// A personal folder of its own, campaign "base".
struct SaveBenchFolder {
    SaveBenchFolder() {
        char tmpl[] = "/tmp/ulm_save_bench_XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) std::abort();
        path = tmpl;
        std::snprintf(app.session, sizeof app.session, "base");
        set_personal_folder((path + "/").c_str());
    }
    ~SaveBenchFolder() {
        set_personal_folder("");
        std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
    }
    app_config_c app;
    std::string path;
};

constexpr std::uint32_t kSaveBenchBytes = 5u * 1024u * 1024u;

void BM_AtomicSave5MB(benchmark::State& bench) {
    SaveBenchFolder folder;
    const std::vector<std::uint8_t> data(kSaveBenchBytes, 0x5A);
    const std::uint8_t crc[4] = {1, 2, 3, 4};
    const std::vector<std::uint8_t> info(160, 0x11);
    save_entry_c entry;
    entry.is_auto = true;  // the same folder every time: exchanged in place
    for (auto _ : bench) {
        if (!entry.write(kSaveBenchBytes, data.data(), 4, crc, static_cast<std::uint32_t>(info.size()), info.data())) {
            bench.SkipWithError("the save was not written");
            break;
        }
    }
}
BENCHMARK(BM_AtomicSave5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteFsync5MB(benchmark::State& bench) {
    SaveBenchFolder folder;
    const std::vector<std::uint8_t> data(kSaveBenchBytes, 0x5A);
    const std::string path = folder.path + "/plain";
    for (auto _ : bench) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) || ::fsync(fd) != 0) {
            bench.SkipWithError("the file was not written");
            if (fd >= 0) ::close(fd);
            break;
        }
        ::close(fd);
    }
}
BENCHMARK(BM_WriteFsync5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kSaveBenchSaves = 100;

// 100 saves one second apart, each with a small "saveinfo" of the campaign.
void SaveBenchPutSaves() {
    servlib::storage_folder_c info("saveinfo");
    info.add(new servlib::storage_str_c("session", servlib::storage_name_t("base/")));
    info.add(new servlib::storage_int_c("version", 303));
    servlib::stream_output_memory_c<256> bytes;
    info.save(bytes, 0);
    const std::uint8_t data[16] = {};
    const std::uint8_t crc[4] = {};
    for (int i = 0; i < kSaveBenchSaves; ++i) {
        save_entry_c entry;
        entry.time += i;
        entry.write(sizeof data, data, 4, crc, bytes.size(), bytes.data());
    }
}

void BM_ListSaves100(benchmark::State& bench) {
    SaveBenchFolder folder;
    SaveBenchPutSaves();
    for (auto _ : bench) {
        save_list_t list;
        const std::uint32_t n = Savemanager::Instance().list_saves(list, nullptr, true, true);
        if (n != kSaveBenchSaves) {
            bench.SkipWithError("not every save was listed");
            break;
        }
        Savemanager::clear_list(list);
    }
}
BENCHMARK(BM_ListSaves100)->Unit(benchmark::kMillisecond);

void BM_ReaddirAndInfo100(benchmark::State& bench) {
    SaveBenchFolder folder;
    SaveBenchPutSaves();
    const std::string root = Savemanager::Instance().local_root8();
    std::vector<char> buffer(4096);
    for (auto _ : bench) {
        DIR* dir = ::opendir(root.c_str());
        std::size_t total = 0;
        while (dirent* e = dir != nullptr ? ::readdir(dir) : nullptr) {
            if (e->d_name[0] == '.') continue;
            const int fd = ::open((root + e->d_name + "/info").c_str(), O_RDONLY);
            if (fd < 0) continue;
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got > 0) total += static_cast<std::size_t>(got);
            ::close(fd);
        }
        if (dir != nullptr) ::closedir(dir);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ReaddirAndInfo100)->Unit(benchmark::kMillisecond);

}  // namespace

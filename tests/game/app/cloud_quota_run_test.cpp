// The cloud quota the save screen reads, through the program's own services
// during a run: nothing while the Steam module reports no cloud storage
// (the game never connects it), the remote storage's two numbers once it
// does, none free when the storage cannot tell; counts past the 32-bit
// range read as the largest one.
#include "tests/game/app/headless_run.h"

#include <cstdint>
#include <utility>

#include "engine/qvt/kernel/module.h"
#include "game/app/module_steam.h"
#include "game/logic/logic_ports.h"

namespace {

class quota_storage_c final : public platform::ISteamRemoteStorage {
public:
    bool GetQuota(std::uint64_t* total_bytes, std::uint64_t* available_bytes) override {
        if (!answers) return false;
        *total_bytes = total;
        *available_bytes = available;
        return true;
    }
    bool answers = true;
    std::uint64_t total = 0;
    std::uint64_t available = 0;
};

struct quota_answer_s {
    bool known = false;
    std::int64_t total = -1;
    std::int64_t available = -1;
};

class CloudQuotaProbe : public Module_c {
public:
    CloudQuotaProbe() : Module_c("CloudQuotaProbe") {}

    void Update(double frameSeconds) override {
        if (++frames == 2) ask_all();
        Module_c::Update(frameSeconds);
    }

    quota_answer_s ask() const {
        quota_answer_s a;
        a.known = app_services_port().cloud_quota(a.total, a.available);
        return a;
    }

    void ask_all() {
        ModuleSteam_c* steam = ModuleSteam_c::Instance();
        if (steam == nullptr) return;
        as_started = ask();
        storage.total = 100u * 1048576u;
        storage.available = 10485759u;  // one byte under 10 MiB
        platform::ISteamRemoteStorage* const saved_storage = steam->remoteStorage;
        const bool saved_enabled = steam->cloudEnabled;
        steam->remoteStorage = &storage;
        steam->cloudEnabled = true;
        connected = ask();
        storage.answers = false;
        unanswered = ask();
        steam->remoteStorage = saved_storage;
        steam->cloudEnabled = saved_enabled;
    }

    int frames = 0;
    quota_storage_c storage;
    quota_answer_s as_started, connected, unanswered;
};

// Counts past the 32-bit range read as the largest one, never negative.
TEST(CloudQuotaRun, QuotasPastTheThirtyTwoBitRangeReadAsTheLargestCount) {
    quota_storage_c storage;
    ModuleSteam_c steam;
    steam.remoteStorage = &storage;
    const std::pair<std::uint64_t, std::int32_t> cases[] = {
        {0, 0}, {10485760, 10485760}, {0x7FFFFFFFu, 0x7FFFFFFF}, {0x80000000u, 0x7FFFFFFF}, {3ull << 30, 0x7FFFFFFF}};
    for (const auto& [bytes, read] : cases) {
        storage.total = storage.available = bytes;
        EXPECT_EQ(steam.getCloudAvailable(), read) << bytes;
        EXPECT_EQ(steam.getCloudTotal(), read) << bytes;
    }
    steam.remoteStorage = nullptr;
}

TEST(CloudQuotaRun, TheProgramAnswersTheQuotaOnlyWhileSteamReportsCloudStorage) {
    CloudQuotaProbe probe;
    Module_c::RegisterModule(&probe);
    const apptest::RunResult r =
        apptest::runGame("ulmgard_quota", {"--headless", "--frames", "3", "--fixed-step", "20", "-res", "160", "120", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_GE(probe.frames, 2) << r.log;
    EXPECT_FALSE(probe.as_started.known);
    EXPECT_TRUE(probe.connected.known);
    EXPECT_EQ(probe.connected.total, 100 * 1048576);
    EXPECT_EQ(probe.connected.available, 10485759);
    // The storage that cannot tell reports nothing free.
    EXPECT_TRUE(probe.unanswered.known);
    EXPECT_EQ(probe.unanswered.available, 0);
}

}  // namespace

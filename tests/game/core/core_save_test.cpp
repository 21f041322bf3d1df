#include "game/core/log_timer.h"
#include "tests/game/core/core_fixture.h"
#include "tests/platform/win/virtual_clock_scope.h"

#include "engine/servlib/maths/random.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using coretest::CoreTest;
using servlib::storage_folder_c;

struct DeferredCount : servlib::timer_subscriber_c {
    int fired = 0;
    void on_timer(std::uint32_t) override { ++fired; }
};

// A game-time countdown that writes one child named after it, or refuses.
struct PendingCountdown : log_timer_subscriber_c {
    explicit PendingCountdown(const char* n, bool ok = true) : name(n), writes(ok) {}
    void on_timer(std::uint32_t) override {}
    bool save_pending(storage_folder_c& folder) override {
        if (writes) folder.add(new servlib::storage_uint_c(name, 7));
        return writes;
    }
    const char* name;
    bool writes;
};

struct PlainCountdown : servlib::timer_subscriber_c {
    void on_timer(std::uint32_t) override {}
};

std::vector<std::string> g_core_save_loaded;
bool load_t1(servlib::storage_item_base_c& record, bool full) {
    g_core_save_loaded.push_back(std::string(record.name().c_str()) + (full ? " full" : " partial"));
    return true;
}

struct CoreSaveFatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

TEST_F(CoreTest, CoreRecordCarriesCountersSeedAndCountdowns) {
    for (std::uint32_t i = 0; i < 7; ++i) core->uniqs[i] = 100 + i;
    DeferredCount deferred;
    core->post_deferred(&deferred);
    storage_folder_c root("save");
    ASSERT_TRUE(core->save_core(root));
    EXPECT_EQ(deferred.fired, 1);  // the deferred action ran before the save
    const storage_folder_c* record = root.find_folder("core");
    ASSERT_NE(record, nullptr);
    // Without pending countdowns: "uniqs" and "seed" only.
    ASSERT_EQ(record->count(), 2u);
    const auto* uniqs = static_cast<const servlib::storage_file_c*>(record->find_item("uniqs"));
    ASSERT_NE(uniqs, nullptr);
    ASSERT_EQ(uniqs->size(), 28u);
    std::uint32_t size = 0;
    const auto* bytes = static_cast<const unsigned char*>(uniqs->get_data(size));
    EXPECT_EQ(bytes[4], 101);  // little-endian counters in order
    const std::uint32_t seed = record->get_uint("seed");

    // Loading reseeds: the numbers after loading are those after the save.
    servlib::crt_random_c& random = servlib::crt_random();
    const int a = random.next(), b = random.next();
    for (std::uint32_t i = 0; i < 7; ++i) core->uniqs[i] = 0;
    core->load_core(*root.find_folder("core"));
    EXPECT_EQ(random.next(), a);
    EXPECT_EQ(random.next(), b);
    EXPECT_EQ(core->uniqs[6], 106u);
    (void)seed;

    // Eight bytes of counters restore two and clear five; another kind of
    // item leaves them.
    storage_folder_c shortRecord("core");
    const std::uint32_t two[2] = {5, 6};
    shortRecord.add(new servlib::storage_file_c("uniqs", two, 8));
    core->load_core(shortRecord);
    EXPECT_EQ(core->uniqs[0], 5u);
    EXPECT_EQ(core->uniqs[1], 6u);
    EXPECT_EQ(core->uniqs[2], 0u);
    storage_folder_c otherKind("core");
    otherKind.add(new servlib::storage_uint_c("uniqs", 9));
    core->load_core(otherKind);
    EXPECT_EQ(core->uniqs[0], 5u);
}

TEST_F(CoreTest, CoreRecordCountdownsAndTheirLoaders) {
    PendingCountdown first("t1"), second("t2");
    core->log_timers.subscribe(&first, 10.0, 1, true);
    core->log_timers.subscribe(&second, 20.0, 1, true);
    storage_folder_c root("save");
    ASSERT_TRUE(core->save_core(root));
    const storage_folder_c* pending = root.find_folder("core")->find_folder("logtimer");
    ASSERT_NE(pending, nullptr);
    ASSERT_EQ(pending->count(), 2u);

    // Loading hands each child to the game UI's loader of its name, not a
    // full load; a name without a loader is reported.
    core->ui = std::make_unique<game_ui_port_c>();
    core->ui->register_loader("t1", &load_t1);
    g_core_save_loaded.clear();
    EXPECT_EQ(core->ui->find_loader("core"), &core_record_loader);
    ASSERT_TRUE(core->ui->apply_records(root, true));
    EXPECT_EQ(g_core_save_loaded, std::vector<std::string>{"t1 partial"});
    EXPECT_TRUE(DAchtungRecentTexts().contains("[state load] handler not found: t2"));

    // An owner that cannot write stops the save: "core" keeps its counters
    // and seed, without "logtimer".
    PendingCountdown refusing("t3", false);
    core->log_timers.subscribe(&refusing, 5.0, 1, true);
    storage_folder_c failed("save");
    EXPECT_FALSE(core->save_core(failed));
    ASSERT_NE(failed.find_folder("core"), nullptr);
    EXPECT_EQ(failed.find_folder("core")->count(), 2u);
    core->log_timers.clear();

    // A countdown that cannot be saved is a fault of the program.
    PlainCountdown plain;
    core->log_timers.subscribe(&plain, 5.0, 1, true);
    FatalErrorHooks hooks;
    hooks.unwind = [](const char* text) { throw CoreSaveFatal(text); };
    SetFatalErrorHooks(hooks);
    storage_folder_c faulty("save");
    try {
        core->save_core(faulty);
        ADD_FAILURE() << "no fatal error";
    } catch (const CoreSaveFatal& e) {
        EXPECT_EQ(std::string(e.what()).rfind("NULL pointer conversion: ", 0), 0u) << e.what();
    }
    SetFatalErrorHooks(FatalErrorHooks{});
    core->log_timers.clear();
    core->ui.reset();
}

namespace {

// A countdown that writes its remaining time under its name and is made
// again by its loader from that record.
struct ResumableCountdown : log_timer_subscriber_c {
    explicit ResumableCountdown(const char* n) : name(n) {}
    void on_timer(std::uint32_t) override {}
    bool save_pending(storage_folder_c& folder) override {
        double remaining = 0.0;
        if (!g_core->log_timers.get_remaining(this, 1, remaining)) return false;
        folder.add(new servlib::storage_float_c(name, static_cast<float>(remaining)));
        return true;
    }
    const char* name;
};

std::vector<std::unique_ptr<ResumableCountdown>> g_resumed;
bool resume_countdown(servlib::storage_item_base_c& record, bool) {
    auto made = std::make_unique<ResumableCountdown>(record.name() == servlib::storage_name_t("a") ? "a" : "b");
    g_core->log_timers.subscribe(made.get(), record.get_float(), 1, true);
    g_resumed.push_back(std::move(made));
    return true;
}

std::string core_record_bytes(const storage_folder_c& folder) {
    servlib::stream_output_memory_c<1024> out;
    folder.save(out, 0);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

}  // namespace

TEST_F(CoreTest, CoreRecordWrittenReadAndWrittenAgainIsTheSame) {
    platform_test::VirtualClockScope clock;  // the saved seed comes from the clock
    core->ui = std::make_unique<game_ui_port_c>();
    core->ui->register_loader("a", &resume_countdown);
    core->ui->register_loader("b", &resume_countdown);
    for (std::uint32_t i = 0; i < 7; ++i) core->uniqs[i] = 40 + 3 * i;
    ResumableCountdown a("a"), b("b");
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending ? "with logtimer" : "without logtimer");
        g_resumed.clear();
        core->log_timers.clear();
        if (pending) {
            core->log_timers.subscribe(&a, 12.5, 1, true);
            core->log_timers.subscribe(&b, 3.25, 1, true);
        }
        storage_folder_c first("save");
        ASSERT_TRUE(core->save_core(first));
        EXPECT_EQ(first.find_folder("core")->find_folder("logtimer") != nullptr, pending);
        const std::string bytes = core_record_bytes(first);

        // A fresh game: counters and countdowns gone, then the record read.
        core->log_timers.clear();
        for (std::uint32_t i = 0; i < 7; ++i) core->uniqs[i] = 0;
        storage_folder_c copy;
        copy.copy_from(first);
        ASSERT_TRUE(core->ui->apply_records(copy, true));
        EXPECT_EQ(g_resumed.size(), pending ? 2u : 0u);
        storage_folder_c second("save");
        ASSERT_TRUE(core->save_core(second));
        EXPECT_EQ(core_record_bytes(second), bytes);
    }
    core->log_timers.clear();
    g_resumed.clear();
    core->ui.reset();
}

// Message delivery: 10,000 messages posted to the logic server's pool and
// dispatched to 1,000 units whose traps take nothing, broadcast and first
// taker, against a loop calling an empty function once per message and unit.
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/msg_inpool.h"
#include "game/logic/unit_traps.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

// BenchDelivery sets up the global parts a delivery needs: a session on the core, a traps port and
// the unit receiver. It fills the session's registry with units, and each iteration then posts all
// the messages and dispatches them in one go. A message handed to the session goes on to
// deliver_message with that registry. The global hooks are cleared before the session is dropped,
// and the core goes last.
constexpr int kBenchUnits = 1000;
constexpr int kBenchMessages = 10000;

struct BenchTraps : unit_traps_c {};
struct BenchTrapsPort : unit_traps_port_c {
    bool has_traps(const unit_traps_c&) override { return true; }
    // Refusing every message gives a first-taker message no unit to stop at, so both kinds of
    // delivery are counted over the same units.
    bool dispatch(unit_traps_c&, msg_inpool_c&) override { return false; }
};

struct BenchSession : session_port_c {
    void dispatch_message(msg_inpool_c* message) override { deliver_message(registry, *message); }
    lu_storage_c registry;
};

void BenchDelivery(benchmark::State& state, std::uint32_t delivery) {
    ModuleCore_c* core = ModuleCore_c::Instance();
    auto owned = std::make_unique<BenchSession>();
    // The core owns the session after the move below, so the plain pointer has to be taken first.
    BenchSession* session = owned.get();
    core->session = std::move(owned);
    BenchTrapsPort port;
    // The port is a local object; it has to be unset again before this function returns.
    set_unit_traps_port(&port);
    logic_install_unit_receiver();
    char name[32];
    for (int i = 0; i < kBenchUnits; ++i) {
        // Four digits give unit0000 to unit0999, all different.
        std::snprintf(name, sizeof name, "unit%04d", i);
        auto unit = std::make_unique<logic_unit_c>(&session->registry, servlib::storage_name_t(name));
        unit->set_traps(std::make_unique<BenchTraps>());
        session->registry.insert_unit(std::move(unit));
    }
    msg_pool_c pool;
    for (auto _ : state) {
        // Creating and posting the messages is inside the timed loop, so the result covers it
        // along with the dispatch.
        for (int m = 0; m < kBenchMessages; ++m) pool.post_message(new msg_inpool_c(MSG_NEW_DAY, delivery));
        pool.dispatch_messages();
    }
    // Items are message and unit pairs, 10,000 x 1,000 = 10,000,000 per iteration.
    // BM_EmptyCallPerPair counts the same way, so the rates can be compared directly.
    state.SetItemsProcessed(state.iterations() * kBenchMessages * kBenchUnits);
    set_msg_receiver(nullptr);
    set_msg_has_traps(nullptr);
    set_unit_traps_port(nullptr);
    core->session.reset();
    ModuleCore_c::Destroy();
}

void BM_MessagesBroadcast(benchmark::State& state) { BenchDelivery(state, MSG_BROADCAST); }
BENCHMARK(BM_MessagesBroadcast)->Unit(benchmark::kMillisecond);

void BM_MessagesFirstTaker(benchmark::State& state) { BenchDelivery(state, MSG_FIRST_TAKER); }
BENCHMARK(BM_MessagesFirstTaker)->Unit(benchmark::kMillisecond);

// The floor: one call of an empty function per message and unit.
__attribute__((noinline)) void BenchEmptyCall(int unit, int message) {
    // Marks the arguments as used, so the compiler cannot drop them or the call.
    benchmark::DoNotOptimize(unit);
    benchmark::DoNotOptimize(message);
}

void BM_EmptyCallPerPair(benchmark::State& state) {
    // The volatile pointer is read anew for each call, which keeps the compiler from resolving the
    // target and inlining it.
    void (*volatile call)(int, int) = &BenchEmptyCall;
    for (auto _ : state) {
        for (int m = 0; m < kBenchMessages; ++m)
            for (int u = 0; u < kBenchUnits; ++u) call(u, m);
    }
    state.SetItemsProcessed(state.iterations() * kBenchMessages * kBenchUnits);
}
BENCHMARK(BM_EmptyCallPerPair)->Unit(benchmark::kMillisecond);

}  // namespace

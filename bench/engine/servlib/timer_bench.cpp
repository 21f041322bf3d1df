// The per-frame countdown update with many live countdowns, most of which do
// not fire in a given frame.
#include "engine/servlib/maths/timer.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

class Rearm : public servlib::timer_subscriber_c {
public:
    explicit Rearm(servlib::timer_c& timer) : timer_(timer) {}
    void on_timer(std::uint32_t id) override { timer_.subscribe(this, 1.0 + (id % 7), id, false); }

private:
    servlib::timer_c& timer_;
};

void BM_TimerUpdate(benchmark::State& state) {
    servlib::timer_c timer;
    std::vector<std::unique_ptr<Rearm>> subscribers;
    for (int i = 0; i < state.range(0); ++i) {
        subscribers.push_back(std::make_unique<Rearm>(timer));
        timer.subscribe(subscribers.back().get(), 0.5 + (i % 97) * 0.03, static_cast<std::uint32_t>(i), false);
    }
    for (auto _ : state) timer.update(1.0 / 60);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TimerUpdate)->Arg(64)->Arg(1024);

}  // namespace

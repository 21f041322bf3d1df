// Creating an animation through a cached description with 16 frame events
// against loading the same file and setting its rate and range by hand: the
// events are handed out by reference, so the two should stay close.
#include "engine/qvt/scene/animation.h"
#include "game/atoms/anim_desc.h"
#include "game/atoms/anim_frame_event.h"
#include "game/core/core_hooks.h"
#include "game/core/module_core.h"
#include "tests/game/atoms/anim_fixture.h"

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Sets up the animation file, the core and an atom "knight" whose "idle" carries the frame events,
// for both benchmarks to run in the same world. One creates through the description, the other by
// file name with the settings repeated by hand. The destructor drops the core first, then resets
// the global hooks, and the files member goes last, so the core never outlives the loader scope.
struct anim_bench_world_s {
    anim_bench_world_s() : files({{"a.bsa", 60}}) {
        core = ModuleCore_c::Instance();
        anim_desc_install();
        animtest::anim_events_t::value_type events{"idle", {}};
        // Keys are the number i * 3, then "?e" and i: i = 4 gives "12?e4" with "x", i = 5 gives
        // "15?e5" with "alpha/0.5/10".
        for (int i = 0; i < 16; ++i)
            events.second.emplace_back(std::to_string(i * 3) + "?e" + std::to_string(i), i % 2 ? "alpha/0.5/10" : "x");
        animtest::add_animated_atom(*core, "knight", {{"idle", "a.bsa/r:2:50/fr:30:60"}}, {events});
    }
    ~anim_bench_world_s() {
        ModuleCore_c::Destroy();
        CoreHooks() = core_hooks_s{};
    }
    animtest::anim_loader_scope_c files;
    ModuleCore_c* core = nullptr;
};

void BM_DescriptionCreateWith16Events(benchmark::State& state) {
    anim_bench_world_s world;
    anim_description_s* idle = world.core->get_anim_desc("knight", "idle");
    // The locals behind out's pointers are reused by all iterations, so they must outlive the
    // loop.
    anim_frame_event_list_c events;
    std::int32_t m = 0;
    servlib::str_c name, clip;
    anim_create_out_s out;
    out.events = &events;
    out.m = &m;
    out.name = &name;
    out.clip = &clip;
    for (auto _ : state) {
        Animation_c* a = idle->create_animation(false, &out);
        benchmark::DoNotOptimize(a);
        a->Release();
    }
}
BENCHMARK(BM_DescriptionCreateWith16Events);

void BM_CreateByNameResetRateRange(benchmark::State& state) {
    anim_bench_world_s world;
    for (auto _ : state) {
        Animation_c* a = AnimationCreateByName("a.bsa", nullptr);
        // The rate 30 and range 2 to 50 repeat the numbers in the clip text of "idle"; change them
        // together or the comparison no longer holds.
        a->SetPlaybackMode(AnimPlay_Once);
        a->SetFrameRate(30.0f);
        a->SetFrameRange(2, 50);
        a->SetFrame(2.0f);
        benchmark::DoNotOptimize(a);
        a->Release();
    }
}
BENCHMARK(BM_CreateByNameResetRateRange);

}  // namespace

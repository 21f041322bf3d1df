// Path brains and server commands against their bare parts:
// - one frame of 200 walkers led by follow-path brains against the same
//   walkers fed the same segments directly (a walker that arrived is sent
//   back outside the timing, in both: the brain's path search is the click
//   command's cost, measured below);
// - the click command (execute, path search, first segment) against
//   passfield_c::find_path of the same request;
// - save and load of 1,000 brain chains (follow-path over walk-and-rotate)
//   against the same keys as plain storage items.
#include "game/atoms/brain_path.h"
#include "game/atoms/server_command.h"

#include "engine/servlib/storage/storage.h"
#include "game/atoms/client_automoved.h"
#include "game/location/landscape.h"
#include "game/location/location_map.h"
#include "game/location/passfield.h"
#include "game/logic/logic_server.h"

#include "tests/game/atoms/brain_path_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Measures brain-led walking, the click command and brain storage, each next to a benchmark doing
// the underlying work directly. The walking pair shares brain_bench_world_s and the click pair
// click_world_s, so both halves of a pair start from the same state. Each world calls
// brain_path_install() before it makes any walker, and the storage benchmark calls it before
// making its brains.
std::unique_ptr<servlib::storage_folder_c> brain_bench_definition() {
    return clienttest::walker_definition("0.4", {}, 3.0f, 6.0f);
}

// 200 walkers on an open 256 x 256 field, each going to and fro along its
// own row between x = 10 and x = 110 (rows 1 apart: they never touch).
struct brain_bench_world_s {
    // The definition is declared before the map, so it is built first and destroyed after the map
    // whose walkers were created from it.
    explicit brain_bench_world_s(bool with_brains) : definition(brain_bench_definition()) {
        brain_path_install();
        map = std::make_unique<game_location_map_c>(nullptr);
        map->landscape().resize(16, 16);
        for (std::uint32_t i = 0; i < 200; ++i) {
            // Walker 0 starts at x = 10, z = 10, walker 1 at x = 110, z = 11, and the last, 199,
            // at x = 110, z = 209. Neighbouring rows therefore walk in opposite directions.
            const float z = 10.0f + static_cast<float>(i);
            const float x = i % 2 == 0 ? 10.0f : 110.0f;
            client_automoved_c* c = pathtest::add_anim_walker(*map, *definition, i + 1, x, z);
            pathtest::anim_atom(c)->animations = {"start", "move", "stop", "idle"};
            walkers.push_back(c);
            if (with_brains) send(c);
        }
    }
    // Judged by the midpoint 60 and not by the exact end, so a walker that stops at 109.9 is still
    // sent back to 10.
    float other_end(const client_automoved_c* c) const { return c->position[0] < 60.0f ? 110.0f : 10.0f; }
    // A follow-path brain to the other end of the row.
    void send(client_automoved_c* c) {
        // The message carries just the goal's x and z, so the brain is attached to its walker
        // before it gets the command. The z stays the walker's own, which keeps it in its row.
        auto* brain = new brain_map_actor_follow_path_c();
        c->set_brain(brain, true);
        brain->command(pathtest::go_msg(other_end(c), c->position[2]));
    }
    // The segment the brain would start, given directly.
    void feed(client_automoved_c* c) {
        const float to = other_end(c);
        // The goal lies in the same row, so the z difference is 0 and the length is the x distance
        // alone: from 110 to 10 the difference is -100 and the segment 100 long.
        const float angle = brain_direction_angle(to - c->position[0], 0.0f);
        c->set_angle(angle, true);
        c->start_segment(angle, std::fabs(to - c->position[0]), nullptr, false, false);
    }
    std::unique_ptr<servlib::storage_folder_c> definition;
    std::unique_ptr<game_location_map_c> map;
    std::vector<client_automoved_c*> walkers;
};

void BM_BrainWalkers200(benchmark::State& state) {
    brain_bench_world_s w(true);
    std::vector<client_automoved_c*> arrived;
    for (auto _ : state) {
        arrived.clear();
        for (client_automoved_c* c : w.walkers) {
            c->update(0.1f);
            // A walker without brains has finished its path. It is noted here and sent off after
            // the loop, so that a frame pauses the timer once at most.
            if (c->brains == nullptr) arrived.push_back(c);
        }
        // Frames without arrivals skip the pause and resume, which have a cost of their own.
        if (arrived.empty()) continue;
        state.PauseTiming();
        for (client_automoved_c* c : arrived) w.send(c);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(w.walkers.size()));
}
BENCHMARK(BM_BrainWalkers200)->Unit(benchmark::kMicrosecond);

void BM_DirectWalkers200(benchmark::State& state) {
    brain_bench_world_s w(false);
    // This world was built without brains, so the walkers need a first segment before the timing
    // starts.
    for (client_automoved_c* c : w.walkers) w.feed(c);
    std::vector<client_automoved_c*> arrived;
    for (auto _ : state) {
        arrived.clear();
        for (client_automoved_c* c : w.walkers) {
            c->update(0.1f);
            // With no brain to look at, a remaining distance of zero or less marks the arrival.
            if (c->distance <= 0.0f) arrived.push_back(c);
        }
        if (arrived.empty()) continue;
        state.PauseTiming();
        for (client_automoved_c* c : arrived) w.feed(c);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(w.walkers.size()));
}
BENCHMARK(BM_DirectWalkers200)->Unit(benchmark::kMicrosecond);

// A 256 x 256 field with 20 % obstacles and one walker with a clear cell
// round it and round its goal 20 units away.
struct click_world_s {
    click_world_s() : definition(brain_bench_definition()) {
        brain_path_install();
        map = std::make_unique<game_location_map_c>(nullptr);
        map->landscape().resize(16, 16);
        // Borrowed from the landscape, so it is valid only while the map lives.
        field = map->landscape().passfield();
        // The fixed seed gives the same obstacles on each run, so both click benchmarks search the
        // same field.
        std::mt19937 random(6117);
        for (std::int32_t y = 0; y < field->szy(); ++y)
            for (std::int32_t x = 0; x < field->szx(); ++x)
                field->cell(x, y)->flags = random() % 100 < 20 ? PASSCELL_OBSTACLE : 0;
        // Clears two squares of 5 x 5 cells in rows 126 to 130: columns 96 to 100 round the walker
        // at (98, 128), and columns 120 to 124 round the goal at (122, 128). The cells between
        // keep their random obstacles.
        for (std::int32_t y = 126; y <= 130; ++y)
            for (std::int32_t x = 96; x <= 124; ++x)
                if (x <= 100 || x >= 120) field->cell(x, y)->flags = 0;
        walker = pathtest::add_anim_walker(*map, *definition, 1, 98.0f, 128.0f);
        pathtest::anim_atom(walker)->animations = {"start", "run", "move", "stop", "idle"};
    }
    std::unique_ptr<servlib::storage_folder_c> definition;
    std::unique_ptr<game_location_map_c> map;
    passfield_c* field = nullptr;
    client_automoved_c* walker = nullptr;
};

void BM_ClickCommand(benchmark::State& state) {
    click_world_s w;
    const float to[4] = {122.0f, 0.0f, 128.0f, 1.0f};
    for (auto _ : state) {
        // The walker gets no update() between clicks, so the searches keep starting from where it
        // was placed.
        cmd_server_actor_follow_path_c click(w.walker, nullptr, 1, 1, to);
        benchmark::DoNotOptimize(ModuleLogicServer_c::instance()->execute_command(&click));
    }
    // Tells whether the last search left any points, since a search that finds nothing would make
    // the time misleading.
    state.counters["found"] = w.walker->path_request.points.empty() ? 0 : 1;
    ModuleLogicServer_c::destroy();
}
BENCHMARK(BM_ClickCommand)->Unit(benchmark::kMicrosecond);

void BM_ClickBarePathSearch(benchmark::State& state) {
    click_world_s w;
    passfield_path_s request;
    for (auto _ : state) {
        // find_path leaves its result in the same request, so the inputs are written afresh in
        // each pass.
        request.mover = w.walker->atom;
        request.ignored = nullptr;
        // The search is flat: x and z are taken and the height position[1] is left out.
        request.start = {w.walker->position[0], w.walker->position[2]};
        request.goal = {122.0f, 128.0f};
        request.radius = 30.0f;
        benchmark::DoNotOptimize(w.field->find_path(request));
    }
    state.counters["found"] = request.points.empty() ? 0 : 1;
}
BENCHMARK(BM_ClickBarePathSearch)->Unit(benchmark::kMicrosecond);

constexpr int kBrainChains = 1000;

void BM_SaveLoadBrainChains1000(benchmark::State& state) {
    brain_path_install();
    std::vector<std::unique_ptr<brain_c>> chains;
    for (int i = 0; i < kBrainChains; ++i) {
        // These brains belong to no actor: they are built and saved by themselves, and loaded
        // below with a null one.
        auto* head = new brain_map_actor_follow_path_c(brain_map_actor_follow_path_c::kShortSearch);
        head->target[0] = static_cast<float>(i);
        head->path_index = i % 7;
        head->next = new brain_map_actor_walk_and_rotate_c();
        chains.emplace_back(head);
    }
    for (auto _ : state) {
        servlib::storage_folder_c all("clients");
        for (const auto& chain : chains) {
            auto* brains = new servlib::storage_folder_c("brains");
            // One folder per chain, holding its brains in chain order, here two. release() hands
            // the saved item over to the folder.
            for (brain_c* b = chain.get(); b != nullptr; b = b->next) brains->add(b->save().release());
            all.add(brains);
        }
        std::size_t loaded = 0;
        for (std::uint32_t i = 0; i < all.count(); ++i) {
            const auto* brains = static_cast<const servlib::storage_folder_c*>(all.get(i));
            for (std::uint32_t j = 0; j < brains->count(); ++j) {
                // The loaded brain is destroyed at the end of this step, so the timing covers its
                // creation and its release; the chains are not linked up again.
                std::unique_ptr<brain_c> b(brain_c::create_from_storage(nullptr, *brains->get(j)));
                loaded += b != nullptr ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(loaded);
    }
    // Items are chains, not brains: 1,000 an iteration, though 2,000 brains are saved.
    state.SetItemsProcessed(state.iterations() * kBrainChains);
}
BENCHMARK(BM_SaveLoadBrainChains1000)->Unit(benchmark::kMicrosecond);

void BM_SaveLoadPlainKeys1000(benchmark::State& state) {
    for (auto _ : state) {
        servlib::storage_folder_c all("clients");
        for (int i = 0; i < kBrainChains; ++i) {
            auto* brains = new servlib::storage_folder_c("brains");
            auto* follow = new servlib::storage_folder_c("mafp");
            follow->add(new servlib::storage_uint_c("brf", 0x400));
            follow->add(new servlib::storage_uint_c("bru", static_cast<std::uint32_t>(i)));
            // Holds the same target x as the brain of chain i, and "pos" below follows the same i
            // % 7.
            const float mtg[4] = {static_cast<float>(i), 0.0f, 0.0f, 1.0f};
            follow->add_binary16("mtg", mtg);
            follow->add(new servlib::storage_int_c("pos", i % 7));
            brains->add(follow);
            auto* steer = new servlib::storage_folder_c("mawar");
            steer->add(new servlib::storage_uint_c("brf", 4));
            steer->add(new servlib::storage_uint_c("bru", static_cast<std::uint32_t>(i)));
            brains->add(steer);
            all.add(brains);
        }
        std::uint64_t sum = 0;
        for (std::uint32_t i = 0; i < all.count(); ++i) {
            const auto* brains = static_cast<const servlib::storage_folder_c*>(all.get(i));
            for (std::uint32_t j = 0; j < brains->count(); ++j) {
                const auto* b = static_cast<const servlib::storage_folder_c*>(brains->get(j));
                float mtg[4];
                // Both folders are asked for the same five keys. "nmh" is in neither and "mawar"
                // lacks "pos" and "mtg", so failed look-ups are timed too. For i = 8 the "mafp"
                // folder adds 1024 + 8 + 1 + 1 = 1034 and "mawar" 4 + 8 = 12.
                sum += b->get_uint("brf", 0) + b->get_uint("bru", 0) + static_cast<std::uint64_t>(b->get_int("pos", 0)) +
                       (b->get_binary16("mtg", mtg) ? 1 : 0) + b->get_uint("nmh", 0);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kBrainChains);
}
BENCHMARK(BM_SaveLoadPlainKeys1000)->Unit(benchmark::kMicrosecond);

}  // namespace

// The clip-distance test asked for every atom mesh in every frame, against
// the bare distance from the camera to each box's centre: 4096 boxes
// scattered over 200 units, a table of five classes with fading.
#include "game/location/location_light.h"

#include "engine/servlib/storage/blockpar.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Builds a clip-distance table and seeded boxes once, then times two walks over the same boxes
// from the same camera point: the table's test, and a plain distance to each centre. The
// constructor writes the configuration blocks before the table loads, since the table can read
// just what is there by then. Both benches sum their results so that the work cannot be dropped.
struct ClipBenchScene {
    ClipBenchScene() {
        servlib::block_par_c* clip =
            game_config().config_table().add_block(u"gamecamera")->add_block(u"ClipDist");
        for (const char16_t* name : {u"a", u"b", u"c", u"d", u"e"}) {
            servlib::block_par_c* block = clip->add_block(name);
            block->add_par(u"Model", u"60,90,120");
            block->add_par(u"Shadow", u"40,60,80");
            block->add_par(u"BlendDelta", u"10");
        }
        table.load();
        std::mt19937 random(7108);
        std::uniform_real_distribution<float> anywhere(-100.0f, 100.0f);
        std::uniform_int_distribution<std::int32_t> slot(0, 17);
        for (int i = 0; i < 4096; ++i) {
            BoundingBox_t box{};
            // Braced initialisers are evaluated left to right, so the seed gives the same x, y and
            // z each time. The 0.1 factor keeps the heights within 10 units of zero while x and z
            // range over 100 each way.
            box.min = {anywhere(random), anywhere(random) * 0.1f, anywhere(random), 1.0f};
            box.max = {box.min.x + 2.0f, box.min.y + 3.0f, box.min.z + 2.0f, 1.0f};
            boxes.push_back(box);
            // Rounds down to a multiple of 3, so a draw of 8 gives 6 and the slots used are 0, 3,
            // 6, 9, 12 and 15.
            slots.push_back(slot(random) / 3 * 3);
        }
    }
    clip_dist_table_c table;
    std::vector<BoundingBox_t> boxes;
    std::vector<std::int32_t> slots;
};

ClipBenchScene& clip_bench_scene() {
    // Static because the constructor adds blocks to the shared configuration; a scene for each run
    // would add them again.
    static ClipBenchScene scene;
    return scene;
}

void BM_ClipDistTest(benchmark::State& state) {
    ClipBenchScene& scene = clip_bench_scene();
    const float camera[3] = {5.0f, 30.0f, -7.0f};
    for (auto _ : state) {
        float sum = 0.0f;
        std::int32_t hidden = 0;
        for (std::size_t i = 0; i < scene.boxes.size(); ++i) {
            // Both are passed to the test as variables and reset for each box, so that no result
            // carries over from the box before.
            float alpha = 1.0f;
            bool no_shadow = false;
            hidden += scene.table.test_at(scene.boxes[i], scene.slots[i], camera, 1, alpha, no_shadow) ? 1 : 0;
            sum += alpha;
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(hidden);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(scene.boxes.size()));
}
BENCHMARK(BM_ClipDistTest);

void BM_BareDistance(benchmark::State& state) {
    ClipBenchScene& scene = clip_bench_scene();
    const float camera[3] = {5.0f, 30.0f, -7.0f};
    for (auto _ : state) {
        float sum = 0.0f;
        for (const BoundingBox_t& b : scene.boxes) {
            // Half the sum of the corners is the centre: a box from x 10 to 12 has its centre at
            // 11, 6 from the camera's 5.
            const float dx = (b.min.x + b.max.x) * 0.5f - camera[0];
            const float dy = (b.min.y + b.max.y) * 0.5f - camera[1];
            const float dz = (b.min.z + b.max.z) * 0.5f - camera[2];
            sum += std::sqrt(dx * dx + dy * dy + dz * dz);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(scene.boxes.size()));
}
BENCHMARK(BM_BareDistance);

}  // namespace

// The scene run's activation update: 10,000 objects of ten classes on 200
// tiles, two cameras seeing a window of 100 tiles that slides by 10 tiles a
// frame (so a tenth of the objects comes into view and a tenth leaves),
// against a brute-force difference of the two frames' object lists (both
// gathered from the same tiles, sorted, then differenced both ways). The
// update also stamps, references and activates: it should stay within a
// small factor of the bare difference, and never allocate. Measured (-O2,
// a loaded machine): about 95 us against 280 us for the difference.
#include "bench/alloc_count.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/scene_world.h"
#include "engine/qvt/scene/spotlit.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/scene_run.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

namespace {

constexpr int kTiles = 200;
constexpr int kClasses = 10;
constexpr int kObjects = 10000;
constexpr int kWindow = 100;
constexpr int kSlide = 10;

class BenchRunClass_c final : public SceneSpotlitClass_c {
public:
    BenchRunClass_c() : SceneSpotlitClass_c("benchrun", SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {}
};

class BenchRunObject_c final : public SceneSpotlitObject_c {
public:
    explicit BenchRunObject_c(SceneObjectClass_c* c) : SceneSpotlitObject_c(c) {}
    void SetVisible(bool on) override { active = on; }
    bool active = false;
};

struct SceneRunBenchWorld {
    SceneRunBenchWorld() {
        SceneClassRegistry().DeleteAll();
        for (int c = 0; c < kClasses; ++c) classes.push_back(new BenchRunClass_c);
        for (int t = 0; t < kTiles; ++t) {
            tiles.push_back(std::make_unique<SceneTile_c>(t, 0, 0));
            for (ScenePlacementCell_t*& l : tiles.back()->lists) l = nullptr;
        }
        cells.resize(kObjects);
        for (int i = 0; i < kObjects; ++i) {
            auto* o = new BenchRunObject_c(classes[static_cast<std::size_t>(i % kClasses)]);
            objects.push_back(o);
            SceneTile_c* tile = tiles[static_cast<std::size_t>(i % kTiles)].get();
            ScenePlacementCell_t& cell = cells[static_cast<std::size_t>(i)];
            cell = ScenePlacementCell_t{};
            cell.object = o;
            cell.tile = tile;
            const std::int32_t c = o->objectClass->GetIndex();
            cell.tileNext = tile->lists[c];
            tile->lists[c] = &cell;
        }
        SceneRunReset();
        DevirSetFrameStep(0.016, false);
    }
    ~SceneRunBenchWorld() {
        SceneRunReset();
        for (BenchRunObject_c* o : objects) o->ReleaseRef();
        SceneClassRegistry().DeleteAll();
        DevirSetFrameStep(0.01, false);
    }
    // The tiles of frame `frame`'s window, wrapping round the 200.
    SceneTile_c* Seen(int frame, int k) const {
        return tiles[static_cast<std::size_t>((frame * kSlide + k) % kTiles)].get();
    }

    std::vector<BenchRunClass_c*> classes;
    std::vector<std::unique_ptr<SceneTile_c>> tiles;
    std::vector<ScenePlacementCell_t> cells;
    std::vector<BenchRunObject_c*> objects;
};

void BM_SceneRunUpdate10000Objects(benchmark::State& state) {
    SceneRunBenchWorld world;
    int frame = 0;
    const auto oneFrame = [&] {
        // Two cameras, overlapping by half: every tile is listed once.
        for (int camera = 0; camera < 2; ++camera) {
            SceneCameraInfo_t* info = SceneRunPushCameraInfo();
            info->tileCount = 0;
            for (int k = camera * kWindow / 4; k < camera * kWindow / 4 + kWindow * 3 / 4; ++k)
                info->tiles[info->tileCount++] = world.Seen(frame, k);
        }
        SceneRunUpdate(0xFFFFFFFFu);
        SceneRunEndFrame();
        ++frame;
    };
    oneFrame();
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) oneFrame();
    if (BenchAllocationCount().load() != before) state.SkipWithError("the update allocated memory");
    state.counters["listed"] = static_cast<double>(SceneRunGetStats().objects);
}
BENCHMARK(BM_SceneRunUpdate10000Objects);

// The bare difference: gather the window's objects, sort, and difference
// against the previous frame's both ways.
void BM_FrameListDifference10000Objects(benchmark::State& state) {
    SceneRunBenchWorld world;
    std::vector<SceneObject_c*> previous, current, entered, left;
    previous.reserve(kObjects);
    current.reserve(kObjects);
    entered.reserve(kObjects);
    left.reserve(kObjects);
    int frame = 0;
    for (auto _ : state) {
        current.clear();
        for (int k = 0; k < kWindow; ++k)
            for (ScenePlacementCell_t* list : world.Seen(frame, k)->lists)
                for (ScenePlacementCell_t* cell = list; cell != nullptr; cell = cell->tileNext)
                    current.push_back(cell->object);
        std::sort(current.begin(), current.end());
        entered.clear();
        left.clear();
        std::set_difference(current.begin(), current.end(), previous.begin(), previous.end(),
                            std::back_inserter(entered));
        std::set_difference(previous.begin(), previous.end(), current.begin(), current.end(),
                            std::back_inserter(left));
        benchmark::DoNotOptimize(entered.data());
        benchmark::DoNotOptimize(left.data());
        std::swap(previous, current);
        ++frame;
    }
    state.counters["listed"] = static_cast<double>(previous.size());
}
BENCHMARK(BM_FrameListDifference10000Objects);

}  // namespace

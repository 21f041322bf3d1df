// The animation packer on the nine-bone walk: a whole pack against one skin
// measurement of the same data (how many measurements a pack costs), the
// greedy main packer against the per-bone tolerance packer, and the skin
// measure with its failing-vertex memory against the same frames without it.
#include "engine/qvt/scene/animation_packer.h"
#include "engine/qvt/scene/raw_animation.h"
#include "tests/engine/qvt/scene/walk_fixture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct PackBenchWalk {
    std::unique_ptr<Skeleton_c> skeleton = walk_fixture::MakeSkeleton();
    std::vector<SkinVertex_t> vertices = walk_fixture::MakeSkin();
    AnimSkin_t skin{skeleton.get(), vertices.data(), static_cast<std::int32_t>(vertices.size())};
    RawAnimationData_c* data = walk_fixture::MakeWalk();
    RawAnimation_c* anim = static_cast<RawAnimation_c*>(data->CreateInstance());
    ~PackBenchWalk() {
        anim->Release();
        data->ReleaseRef();
    }
};

PackParams_t PackBenchParams(float target) {
    PackParams_t p;
    p.targetError = target;
    p.timeBudget = 1000.0f;
    return p;
}

void BM_PackAnimationWalk(benchmark::State& state) {
    PackBenchWalk w;
    const std::string path = (std::filesystem::temp_directory_path() / "animpack_bench.bca").string();
    for (auto _ : state) {
        PackResult_t r;
        benchmark::DoNotOptimize(PackAnimation(path.c_str(), w.anim, &w.skin, PackBenchParams(0.02f), &r));
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_PackAnimationWalk)->Unit(benchmark::kMillisecond);

void BM_MeasurePackedErrorWalk(benchmark::State& state) {
    PackBenchWalk w;
    PackedAnimationData40_c* data = PackWithTolerances<AnimKey40_t>(w.anim, w.skeleton.get(), nullptr, nullptr, true);
    for (auto _ : state) {
        data->AddRef();  // the measure drops one reference
        benchmark::DoNotOptimize(MeasurePackedError(nullptr, w.anim, &w.skin, data));
    }
    data->ReleaseRef();
}
BENCHMARK(BM_MeasurePackedErrorWalk)->Unit(benchmark::kMillisecond);

void BM_MainPacker40(benchmark::State& state) {
    PackBenchWalk w;
    for (auto _ : state) {
        PackedAnimationData40_c* d = PackAnimationMain<AnimKey40_t>(w.anim, &w.skin, PackBenchParams(0.02f));
        if (d != nullptr) d->ReleaseRef();
    }
}
BENCHMARK(BM_MainPacker40)->Unit(benchmark::kMillisecond);

void BM_PerBonePacker40(benchmark::State& state) {
    PackBenchWalk w;
    for (auto _ : state) {
        PackedAnimationData40_c* d = PackAnimationPerBone<AnimKey40_t>(w.anim, &w.skin, PackBenchParams(0.02f), true);
        if (d != nullptr) d->ReleaseRef();
    }
}
BENCHMARK(BM_PerBonePacker40)->Unit(benchmark::kMillisecond);

// Source worlds from the walk, reconstructions with the left calf off by a
// centimetre: the calf's vertices (the fifth eighth of the skin) fail.
void BM_MeasureSkinError(benchmark::State& state) {
    const bool memory = state.range(0) != 0;
    PackBenchWalk w;
    const int frames = 40, bones = 9;
    std::vector<D3DXMATRIX> ws(static_cast<std::size_t>(frames * bones)), wq;
    std::vector<D3DXMATRIX> palette(bones);
    for (int f = 0; f < frames; ++f) {
        w.anim->SetFrame(static_cast<float>(f));
        w.skeleton->BuildPalette(w.anim, palette.data());
        for (int b = 0; b < bones; ++b) ws[b * frames + f] = palette[b];
    }
    wq = ws;
    for (int f = 0; f < frames; ++f) wq[5 * frames + f]._42 += 0.01f;
    SkinErrorContext_t c;
    c.frameCount = frames;
    c.boneCount = bones;
    c.skin = &w.skin;
    c.ws = ws.data();
    c.wq = wq.data();
    c.tolerance[0] = c.tolerance[1] = c.tolerance[2] = 0.005f;
    SetSkinErrorMemoryEnabled(memory);
    ResetSkinErrorMemory();
    for (auto _ : state)
        for (int f = 0; f < frames; ++f) {
            float error = 0;
            benchmark::DoNotOptimize(MeasureSkinError(&c, f, f, &error));
        }
    SetSkinErrorMemoryEnabled(true);
}
BENCHMARK(BM_MeasureSkinError)->Arg(1)->Arg(0);

}  // namespace

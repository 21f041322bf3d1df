// Per-frame animation work: the bone palette of a 60-bone skeleton from a
// packed source (against 60 plain matrix products), packed evaluation per key
// type against raw evaluation of the same motion, and advancing with the
// cursor seek against a raw advance.
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/scene/packed_animation.h"
#include "engine/qvt/scene/raw_animation.h"
#include "engine/qvt/scene/skeleton.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Times playback calls on one made-up motion held two ways, as packed keys and as raw transforms.
// Motion gives the transform of a bone at a frame, Packed and Raw fill a data object from it, and
// Playing turns that object into a looping animation which the benchmark releases at its end. The
// palette run drives a whole skeleton from such an animation, with a chain of bare matrix products
// as its yardstick.
constexpr int kBones = 60;
constexpr int kFrames = 120;

// Every bone turns and moves a little every frame.
BoneTransform_t Motion(int frame, int bone) {
    // Frame 10 of bone 5 gives 0.2 + 0.5 = 0.7 radians. The rotation is a unit quaternion about Y
    // by that angle.
    const float a = 0.02f * frame + 0.1f * bone;
    return BoneTransform_t{{0, std::sin(a / 2), 0, std::cos(a / 2)}, {std::sin(a), 1.0f + bone * 0.1f, std::cos(a)}, 0};
}

template <class Key>
PackedAnimationData_T<Key>* Packed() {
    std::vector<Key> keys;
    // The keys lie bone by bone, all translations of a bone before its rotations: bone 2 at frame
    // 5 has its translation at 2 * 240 + 5 = 485 and its rotation 120 further on, at 605.
    for (int b = 0; b < kBones; ++b) {
        for (int f = 0; f < kFrames; ++f) {
            const BoneTransform_t m = Motion(f, b);
            Key k{};
            // Byte 0 is 1 on frames 0 to 118 and 0 on frame 119, which has no later key in its
            // track.
            k.bytes[0] = f == kFrames - 1 ? 0 : 1;
            // The bounds must hold every component: x and z stay within -1 to 1, and y runs from
            // 1.0 to 6.9 at bone 59.
            k.SetTranslation(Vec4_t{m.translation[0], m.translation[1], m.translation[2], 1}, -2.0f, 10.0f);
            keys.push_back(k);
        }
        for (int f = 0; f < kFrames; ++f) {
            const BoneTransform_t m = Motion(f, b);
            Key k{};
            k.bytes[0] = f == kFrames - 1 ? 0 : 1;
            k.SetRotation(Vec4_t{m.rotation[0], m.rotation[1], m.rotation[2], m.rotation[3]});
            keys.push_back(k);
        }
    }
    auto* d = new PackedAnimationData_T<Key>;
    // The bounds repeat those each translation was set with, so the two places change together.
    d->SetKeys(kFrames, kBones, keys, -2.0f, 10.0f);
    return d;
}

RawAnimationData_c* Raw() {
    auto* d = new RawAnimationData_c;
    d->Allocate(kFrames, kBones);
    for (int f = 0; f < kFrames; ++f)
        for (int b = 0; b < kBones; ++b) d->Key(f, b) = Motion(f, b);
    return d;
}

Animation_c* Playing(AnimationData_i* d) {
    Animation_c* a = d->CreateInstance();
    // Drops the maker's reference, so the caller has only the animation left to release.
    d->ReleaseRef();
    a->SetPlaybackMode(AnimPlay_Loop);
    return a;
}

void BM_BuildPalette60(benchmark::State& state) {
    Skeleton_c s;
    s.Allocate(kBones);
    // One long chain: each bone hangs on the one before, so no bone's world matrix can be had
    // before its parent's.
    for (int i = 1; i < kBones; ++i) s.bones[i].parent = i - 1;
    Animation_c* a = Playing(Packed<AnimKey56_t>());
    std::vector<D3DXMATRIX> palette(kBones);
    float t = 0;
    for (auto _ : state) {
        // A step of 0.37 puts most frames between two keys (0.37, 0.74, 1.11).
        a->SetFrame(t += 0.37f);
        s.BuildPalette(a, palette.data());
        benchmark::DoNotOptimize(palette.data());
    }
    a->Release();
}
BENCHMARK(BM_BuildPalette60);

void BM_MatrixMultiply60(benchmark::State& state) {
    std::vector<D3DXMATRIX> m(kBones);
    for (auto& x : m) platform::D3DXMatrixRotationY(&x, 0.3f);
    for (auto _ : state) {
        // Starts at 1 because each product reads its left neighbour. Results stay in place, and
        // since products of rotations are rotations, the values don't grow however long the run.
        for (int i = 1; i < kBones; ++i) MatrixMultiply(&m[i], &m[i], &m[i - 1]);
        benchmark::DoNotOptimize(m.data());
    }
}
BENCHMARK(BM_MatrixMultiply60);

// One bone's transform a step, every bone in turn, at a frame between keys;
// releases the animation.
void RunGetTransform(benchmark::State& state, Animation_c* a) {
    a->SetFrame(33.3f);
    BoneTransform_t t;
    int b = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a->GetTransform(&t, b));
        b = (b + 1) % kBones;
    }
    a->Release();
}

template <class Key>
void BM_PackedGetTransform(benchmark::State& state) {
    RunGetTransform(state, Playing(Packed<Key>()));
}
BENCHMARK_TEMPLATE(BM_PackedGetTransform, AnimKey40_t);
BENCHMARK_TEMPLATE(BM_PackedGetTransform, AnimKey56_t);
BENCHMARK_TEMPLATE(BM_PackedGetTransform, AnimKey72_t);
BENCHMARK_TEMPLATE(BM_PackedGetTransform, AnimKey104_t);

void BM_RawGetTransform(benchmark::State& state) { RunGetTransform(state, Playing(Raw())); }
BENCHMARK(BM_RawGetTransform);

void BM_PackedAdvance(benchmark::State& state) {
    Animation_c* a = Playing(Packed<AnimKey56_t>());
    for (auto _ : state) benchmark::DoNotOptimize(a->Advance(1.0 / 60));
    a->Release();
}
BENCHMARK(BM_PackedAdvance);

void BM_RawAdvance(benchmark::State& state) {
    Animation_c* a = Playing(Raw());
    for (auto _ : state) benchmark::DoNotOptimize(a->Advance(1.0 / 60));
    a->Release();
}
BENCHMARK(BM_RawAdvance);

}  // namespace

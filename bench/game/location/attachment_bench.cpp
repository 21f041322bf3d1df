// 1 000 resting scene-object attachments updated once a frame (condition,
// cycle, composed matrix and the bitwise compare that keeps them unmoved)
// against a bare loop comparing the same 12 floats of 1 000 matrices.
#include "game/atoms/attachment.h"

#include "tests/game/atoms/attachment_scene_fixture.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Times updates of attachments whose parent matrix never changes, and a raw compare of equally
// many matrices as the yardstick. Both take their input from bench_points_s, which lays the
// matrices out end to end, 16 floats each, so matrix i starts at 16 * i.
constexpr int kBenchAttachments = 1000;

struct bench_points_s {
    std::vector<float> matrices;
    bench_points_s() : matrices(16 * kBenchAttachments) {
        for (int i = 0; i < kBenchAttachments; ++i) {
            float* m = &matrices[16 * i];
            // Indices 0, 5, 10 and 15 are the diagonal, so this writes an identity matrix before
            // the translation is set.
            for (int k = 0; k < 16; ++k) m[k] = (k % 5 == 0) ? 1.0f : 0.0f;
            // A grid of 200 columns, 1 apart, and 5 rows, 3 apart: i = 437 lands at m[12] = 37 and
            // m[14] = 6.
            m[12] = static_cast<float>(i % 200);
            m[14] = static_cast<float>(i / 200) * 3.0f;
        }
    }
};

void BM_RestingAttachments(benchmark::State& state) {
    attachtest::scene_scope_c scene;
    const bench_points_s points;
    std::vector<std::unique_ptr<attachtest::scene_attachment_c>> attachments;
    attachment_context_s context;
    for (int i = 0; i < kBenchAttachments; ++i) {
        attachments.push_back(std::make_unique<attachtest::scene_attachment_c>());
        // This first update, outside the timing, places the attachment; the timed ones then pass
        // the same matrix again and find it at rest.
        attachments.back()->update(&points.matrices[16 * i], context);
    }
    for (auto _ : state)
        for (int i = 0; i < kBenchAttachments; ++i) attachments[i]->update(&points.matrices[16 * i], context);
    attachments.clear();
    state.SetItemsProcessed(state.iterations() * kBenchAttachments);
}
BENCHMARK(BM_RestingAttachments);

void BM_TwelveFloatCompareLoop(benchmark::State& state) {
    const bench_points_s points;
    // Built separately but with equal values, so no memcmp can stop early at a difference.
    const bench_points_s placed;
    for (auto _ : state) {
        int changed = 0;
        for (int i = 0; i < kBenchAttachments; ++i) {
            const float* a = &points.matrices[16 * i];
            const float* b = &placed.matrices[16 * i];
            // Takes floats 0 to 2 of each group of four and skips the fourth. memcmp compares
            // bits, so 0.0 and -0.0 would count as changed.
            for (int r = 0; r < 4; ++r) changed += std::memcmp(a + 4 * r, b + 4 * r, sizeof(float) * 3) != 0;
        }
        benchmark::DoNotOptimize(changed);
    }
    state.SetItemsProcessed(state.iterations() * kBenchAttachments);
}
BENCHMARK(BM_TwelveFloatCompareLoop);

}  // namespace

// Collision queries run many times per frame: polygon pairs, circles against
// polygons, and the bounding-circle rejection that most queries end at.
#include "engine/servlib/shape/shape.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using namespace servlib;

// A regular polygon of n points wound with the inside on the right.
std::vector<shape_point_s> regular(int n, float r) {
    std::vector<shape_point_s> pts;
    for (int i = 0; i < n; ++i) {
        const double a = -2.0 * M_PI * i / n;
        pts.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a))});
    }
    return pts;
}

shape_c make_shape(int points) {
    shape_c s;
    const auto pts = regular(points, 1.0f);
    s.add_polygon(pts.data(), static_cast<std::uint32_t>(pts.size()));
    s.place(1.0f, 0.3f);
    return s;
}

void BM_PolygonPair(benchmark::State& state) {
    const shape_c a = make_shape(static_cast<int>(state.range(0)));
    const shape_c b = make_shape(static_cast<int>(state.range(0)));
    float x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.intersects(b, {1.5f + x, 0.2f}));
        x = x > 0.5f ? 0.0f : x + 0.01f;
    }
}
BENCHMARK(BM_PolygonPair)->Arg(4)->Arg(16)->Arg(256);

void BM_CircleContact(benchmark::State& state) {
    const shape_c a = make_shape(static_cast<int>(state.range(0)));
    float y = 0;
    for (auto _ : state) {
        shape_contact_s c{0, 0, 1e30};
        benchmark::DoNotOptimize(a.circle_contact(0.4f, {1.1f, y}, &c));
        y = y > 1.0f ? -1.0f : y + 0.01f;
    }
}
BENCHMARK(BM_CircleContact)->Arg(8)->Arg(64);

void BM_BoundingReject(benchmark::State& state) {
    const shape_c a = make_shape(64);
    const shape_c b = make_shape(64);
    for (auto _ : state) benchmark::DoNotOptimize(a.intersects(b, {5.0f, 5.0f}));
}
BENCHMARK(BM_BoundingReject);

}  // namespace

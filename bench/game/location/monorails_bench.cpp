// Monorail routes: placing 256 travelling platforms on 16-segment routes
// against the bare cost of one cubic and one slerp each at a known t, and
// building a 100-station route against one 7-point rule per interval.
#include "game/location/monorails.h"

#include "engine/servlib/storage/storage.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// A winding network of `count` stations joined by one route.
std::unique_ptr<location_monorails_c> rails_bench_network(int count) {
    // The tree built here mirrors what load() reads: a Stations folder and a Routes folder, each
    // with a count and children named "0", "1" and so on.
    servlib::storage_folder_c root("Monorails");
    auto* stations = new servlib::storage_folder_c("Stations");
    stations->add(new servlib::storage_int_c("StationsCount", count));
    std::vector<std::int32_t> indexes;
    for (int i = 0; i < count; ++i) {
        auto* s = new servlib::storage_folder_c(std::to_string(i).c_str());
        s->add(new servlib::storage_str_c("StationName", servlib::str_c(("s" + std::to_string(i)).c_str())));
        s->add(new servlib::storage_str_c("PlatformType", servlib::str_c("raft")));
        monorail_way_point_s wp;
        // Stations advance 12 units in x while height and z swing, so the segments bend. Station 1
        // stands at about (12, 1.29, 8.10).
        wp.position[0] = 12.0f * static_cast<float>(i);
        wp.position[1] = 2.0f * std::sin(0.7f * static_cast<float>(i));
        wp.position[2] = 9.0f * std::cos(0.45f * static_cast<float>(i));
        wp.position[3] = 1.0f;
        // A quaternion holds half the turning angle, so station i is turned by 0.3 * i radians
        // about the y axis. Station 10 has half = 1.5 and a turn of 3 radians. Sine and cosine of
        // the same angle keep the quaternion at unit length.
        const float half = 0.15f * static_cast<float>(i);
        wp.orientation = platform::D3DXQUATERNION{0.0f, std::sin(half), 0.0f, std::cos(half)};
        // The way point is stored as the raw bytes of the struct, so its layout is the file format
        // here.
        s->add(new servlib::storage_file_c("WayPoint", &wp, sizeof wp));
        stations->add(s);
        // The route visits the stations in order, which gives count - 1 segments: 17 stations make
        // 16.
        indexes.push_back(i);
    }
    root.add(stations);
    auto* routes = new servlib::storage_folder_c("Routes");
    routes->add(new servlib::storage_int_c("RoutesCount", 1));
    auto* r = new servlib::storage_folder_c("0");
    r->add(new servlib::storage_str_c("RouteName", servlib::str_c("line")));
    r->add(new servlib::storage_int_c("IndexesCount", count));
    // The size is in bytes, 4 for each 32-bit index, so 17 stations take 68 bytes.
    r->add(new servlib::storage_file_c("Indexes", indexes.data(), static_cast<std::uint32_t>(indexes.size() * 4)));
    routes->add(r);
    root.add(routes);
    auto rails = std::make_unique<location_monorails_c>();
    // The tree is local to this function, so the network has to be loaded from it before the
    // return.
    rails->load(root);
    return rails;
}

void BM_MonorailPlaceAt256(benchmark::State& state) {
    auto rails = rails_bench_network(17);
    monorail_route_c* route = rails->route(0);
    // Building comes before length() and before the loop, so its cost stays out of the timing.
    route->build();
    const double length = route->length();
    std::vector<double> along(256);
    // The platforms start evenly spread over the route; number 128 starts halfway along it.
    for (std::size_t i = 0; i < along.size(); ++i) along[i] = length * static_cast<double>(i) / 256.0;
    float position[4];
    platform::D3DXQUATERNION q;
    for (auto _ : state) {
        for (double& d : along) {
            d += 0.07;
            // One subtraction is enough to wrap round, because d was below length before a step of
            // only 0.07. This keeps every distance in [0, length).
            if (d >= length) d -= length;
            route->place_at(d, position, &q);
            benchmark::DoNotOptimize(position);
            benchmark::DoNotOptimize(q);
        }
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_MonorailPlaceAt256);

void BM_MonorailCubicAndSlerp256(benchmark::State& state) {
    auto rails = rails_bench_network(17);
    monorail_route_c* route = rails->route(0);
    route->build();
    // The segment is fixed, so this baseline pays nothing for finding the segment and t that
    // belong to a distance. The reference relies on the route not being rebuilt during the loop.
    const monorail_segment_s& segment = route->segments()[7];
    float t = 0.97f;
    float position[4];
    platform::D3DXQUATERNION q;
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) {
            segment.position_at(t, position);
            platform::D3DXQuaternionSlerp(&q, &segment.start_orientation, &segment.end_orientation, t);
            benchmark::DoNotOptimize(position);
            benchmark::DoNotOptimize(q);
            // Passing t as a modifiable value makes the compiler assume it may have changed, so
            // the cubic and the slerp cannot be moved out of the loop.
            benchmark::DoNotOptimize(t);
        }
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_MonorailCubicAndSlerp256);

void BM_MonorailBuild100(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // A new network is made for each iteration, so that build() starts from a route that was
        // never built.
        auto rails = rails_bench_network(100);
        state.ResumeTiming();
        benchmark::DoNotOptimize(rails->route(0)->build());
    }
    // An item is one interval of one segment, and 100 stations give 99 segments. The one-rule
    // benchmark below counts the same way, so the two rates compare directly.
    state.SetItemsProcessed(state.iterations() * 99 * monorail_segment_s::kIntervals);
}
BENCHMARK(BM_MonorailBuild100);

// The floor of a build: one 7-point rule per interval, no refinement.
void BM_MonorailOneRulePerInterval100(benchmark::State& state) {
    auto rails = rails_bench_network(100);
    monorail_route_c* route = rails->route(0);
    route->build();
    static constexpr double nodes[7] = {0.0, 0.40584515137739717, -0.40584515137739717, 0.74153118559939444,
                                        -0.74153118559939444, 0.94910791234275852, -0.94910791234275852};
    // The weights pair up with the nodes by index and add up to 2, the length of the range [-1, 1]
    // the nodes lie in.
    static constexpr double weights[7] = {0.41795918367346939, 0.38183005050511894, 0.38183005050511894,
                                          0.27970539148927667, 0.27970539148927667, 0.12948496616886969,
                                          0.12948496616886969};
    for (auto _ : state) {
        double total = 0.0;
        for (const monorail_segment_s& segment : route->segments())
            for (int k = 0; k < monorail_segment_s::kIntervals; ++k) {
                // Each interval is mapped from [-1, 1] to its part of the segment's [0, 1]. If
                // there were 4 intervals, k = 1 would have mid 0.375 and half 0.125, covering 0.25
                // to 0.5. The factor half scales the weights to that width.
                const double half = 0.5 / monorail_segment_s::kIntervals;
                const double mid = (k + 0.5) / monorail_segment_s::kIntervals;
                for (int i = 0; i < 7; ++i) total += weights[i] * half * segment.speed_at(mid + half * nodes[i]);
            }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * 99 * monorail_segment_s::kIntervals);
}
BENCHMARK(BM_MonorailOneRulePerInterval100);

}  // namespace

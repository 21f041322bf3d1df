// Path search on a 512 x 512 field (20 % obstacles, water, 300 posts) over
// 1,000 seeded start/goal pairs within 25 cells: find_path test-only and
// full, against a plain A* written here on the same grid and pairs with the
// same steps, costs, heuristic, radius, cell rule and step tests, but a
// std::priority_queue with lazy deletion and its state in a hash map. The
// same searches again on a 64 x 64 cut of the field: a search costs the
// cells of its disc, never the map's.
#include "game/location/passfield.h"
#include "tests/game/location/passfield_fixture.h"

#include "engine/servlib/shape/shape.h"
#include "game/atoms/colshape_object.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <queue>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

// Seeded start/goal pairs within 25 cells, inside [0, side - 1].
std::vector<std::pair<passfield_point_s, passfield_point_s>> bench_pairs(std::int32_t side, std::uint32_t seed) {
    // The same side and seed give the same pairs again, so the searches being compared get equal
    // work.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> anywhere(0.0f, static_cast<float>(side - 1));
    std::uniform_real_distribution<float> offset(-17.0f, 17.0f);
    std::vector<std::pair<passfield_point_s, passfield_point_s>> pairs;
    while (pairs.size() < 1000) {
        // Braces evaluate their values from left to right, so x is drawn before z and the sequence
        // is well defined.
        const passfield_point_s s{anywhere(random), anywhere(random)};
        const passfield_point_s g{s.x + offset(random), s.z + offset(random)};
        // A goal off the field is dropped along with its start and drawn again, not clamped, so
        // goals do not pile up on the border.
        if (g.x < 0 || g.z < 0 || g.x > side - 1 || g.z > side - 1) continue;
        // Offsets of at most 17 per axis reach about 24.04, so this limit only takes effect if the
        // offset range is widened. It matches the radius of 25 given to plain_astar.
        if (std::hypot(g.x - s.x, g.z - s.z) >= 25.0f) continue;
        pairs.push_back({s, g});
    }
    return pairs;
}

// The 512 x 512 field, and its 64 x 64 cut (the same cells and posts of the
// corner [0, 64) x [0, 64)).
struct BenchPathWorld {
    // Without a source world this builds the whole field; with one it builds the cut by copying
    // from it.
    explicit BenchPathWorld(const BenchPathWorld* whole) : field(nullptr, whole ? 4 : 32, whole ? 4 : 32), mover(nullptr, "0.35", 0, 0) {
        const std::int32_t side = field.szx();
        std::mt19937 random(7104);
        for (std::int32_t y = 0; y < side; ++y)
            for (std::int32_t x = 0; x < side; ++x) {
                // One draw decides the cell: 0 to 19 is an obstacle, 20 to 23 water, the rest
                // open. The cut ignores the draw and copies the cell at the same coordinates.
                const std::uint32_t r = random() % 100;
                field.cell(x, y)->flags = whole != nullptr ? whole->field.cell(x, y)->flags
                                          : r < 20         ? PASSCELL_OBSTACLE
                                          : r < 24         ? PASSCELL_WATER
                                                           : 0u;
            }
        std::uniform_real_distribution<float> anywhere(0.0f, 511.0f);
        for (int i = 0; i < 300; ++i) {
            // The cut reuses the whole field's post positions instead of drawing its own, so a
            // search in the corner meets the same posts on both fields.
            const float x = whole != nullptr ? whole->posts[i]->x : anywhere(random);
            const float z = whole != nullptr ? whole->posts[i]->z : anywhere(random);
            posts.push_back(std::make_unique<worldtest::pf_object_c>(nullptr, "0.4", x, z));
            field.update_owner(*posts.back()->ground(), {x, z}, true, posts.back().get(), 1);
        }
    }
    passfield_c field;
    worldtest::pf_object_c mover;
    std::vector<std::unique_ptr<worldtest::pf_object_c>> posts;
};

BenchPathWorld& bench_world(bool cut) {
    // The order matters: corner copies from whole, so whole has to be constructed first. The first
    // call builds both, whichever is asked for.
    static BenchPathWorld whole(nullptr);
    static BenchPathWorld corner(&whole);
    return cut ? corner : whole;
}

const std::vector<std::pair<passfield_point_s, passfield_point_s>>& bench_pairs_of(bool cut) {
    static const auto whole = bench_pairs(512, 40);
    // These pairs lie within 0 to 63 on both axes, so they are valid on the cut and on the whole
    // field.
    static const auto corner = bench_pairs(64, 41);
    return cut ? corner : whole;
}

// Searches per timed iteration. With the 10 iterations set at registration this covers the 1,000
// pairs once, so a change here needs a matching change there.
constexpr int kBenchBatch = 100;

// The plain A*: the same search, its state in a hash map.
bool plain_astar(passfield_c& field, colshape_object_c& mover, passfield_point_s start, passfield_point_s goal,
                 float radius) {
    struct dir_s {
        int dx, dy;
        float cost;
    };
    // The order is relied on below: four straight steps, then four diagonals, each group going
    // round so that the opposite of a step is two places on.
    static constexpr dir_s dirs[8] = {{0, 1, 1.0f},        {1, 0, 1.0f},        {0, -1, 1.0f},
                                      {-1, 0, 1.0f},       {-1, 1, 1.4142135f}, {1, 1, 1.4142135f},
                                      {1, -1, 1.4142135f}, {-1, -1, 1.4142135f}};
    // The record of one cell, created with these defaults on first access. A parent of -1 means no
    // step has reached the cell; rejected cells are never looked at again.
    struct state_s {
        float g = 0.0f;
        std::int32_t parent = -1;
        std::uint32_t blocked = 0;  // direction bits found blocked
        bool closed = false;
        bool rejected = false;
        bool queued = false;
    };
    // The search runs between the nearest cells, but the exact start and goal points are kept for
    // the radius and the first steps.
    const int sx = static_cast<int>(std::nearbyint(start.x)), sy = static_cast<int>(std::nearbyint(start.z));
    const int gx = static_cast<int>(std::nearbyint(goal.x)), gy = static_cast<int>(std::nearbyint(goal.z));
    const int w = field.szx();
    if (!field.cell(sx, sy) || !field.cell(gx, gy)) return false;
    // The goal is tested up front, both its cell and its exact point, so a hopeless search ends
    // before anything is expanded.
    if (!field.can_enter(*field.cell(gx, gy), mover) || field.is_blocked_at(goal, mover, nullptr)) return false;
    // Within a single cell there are no steps to search, so the straight segment alone decides.
    if (sx == gx && sy == gy) return !field.is_segment_blocked(start, goal, mover, nullptr);
    std::unordered_map<std::int32_t, state_s> state;
    using entry_t = std::pair<float, std::int32_t>;
    // std::greater puts the smallest estimate on top; equal estimates are settled by the smaller
    // cell key.
    std::priority_queue<entry_t, std::vector<entry_t>, std::greater<>> open;
    // The search runs from the goal back to the start, so the distance is measured to the start.
    // It counts 2 for a diagonal that costs about 1.41, so the route found need not be the
    // cheapest; only whether one exists is returned.
    const auto h = [&](int x, int y) { return static_cast<float>(std::abs(x - sx) + std::abs(y - sy)); };
    // A key is row times width plus column: on the 512 field, cell (3, 2) has key 1027, and 1027 %
    // 512 and 1027 / 512 give 3 and 2 back.
    const std::int32_t start_key = sy * w + sx, goal_key = gy * w + gx;
    state[goal_key].queued = true;
    open.push({h(gx, gy), goal_key});
    while (!open.empty()) {
        const auto [f, key] = open.top();
        open.pop();
        // This reference stays valid while neighbours are added below, because an unordered_map
        // does not move its elements when it grows.
        state_s& c = state[key];
        // A cell whose cost improved was pushed again and its older entry left in the queue. That
        // entry surfaces later and is dropped here.
        if (c.closed) continue;
        if (key == start_key) break;
        c.closed = true;
        const int cx = key % w, cy = key / w;
        for (int k = 0; k < 8; ++k) {
            // The bit may have been set from the other side, when the neighbour was expanded and
            // found the shared step blocked.
            if ((c.blocked & (1u << k)) != 0) continue;
            const int nx = cx + dirs[k].dx, ny = cy + dirs[k].dy;
            passfield_cell_s* n = field.cell(nx, ny);
            if (n == nullptr) continue;
            const std::int32_t nkey = ny * w + nx;
            state_s& ns = state[nkey];
            state_s& cs = state[key];
            if (ns.closed || ns.rejected) continue;
            const float ex = nx - start.x, ey = ny - start.z;
            // The disc is centred on the exact start point and excludes its rim. From start (10,
            // 10), cell (25, 30) gives 225 + 400 = 625, equal to 25 squared, and is rejected.
            if (double{ex} * ex + double{ey} * ey >= double{radius} * radius) {
                ns.rejected = true;
                continue;
            }
            bool blocked;
            const bool diagonal = dirs[k].dx != 0 && dirs[k].dy != 0;
            const passfield_point_s nc{float(nx), float(ny)};
            if (key == goal_key) {
                if (!diagonal) {
                    // The first step leaves from the exact goal point, not from the centre of its
                    // cell.
                    blocked = field.is_segment_blocked(nc, goal, mover, nullptr);
                } else {
                    // A diagonal out of the goal cell is tested in two pieces through a point just
                    // inside the cell's corner. From goal cell (10, 10) towards (11, 11) that
                    // point is (10.495, 10.495).
                    const passfield_point_s corner{gx + 0.495f * (nx > gx ? 1 : -1), gy + 0.495f * (ny > gy ? 1 : -1)};
                    blocked = field.is_segment_blocked(corner, goal, mover, nullptr) ||
                              field.is_segment_blocked(nc, corner, mover, nullptr);
                }
            } else if (nkey == start_key) {
                // A step into the start cell tests only the midpoint between the two cells, such
                // as (4.5, 4) between (4, 4) and (5, 4).
                blocked = field.is_blocked_at({(cx + nx) / 2.0f, (cy + ny) / 2.0f}, mover, nullptr);
            } else {
                blocked = field.is_segment_blocked({float(cx), float(cy)}, nc, mover, nullptr);
            }
            if (blocked) {
                cs.blocked |= 1u << k;
                // The neighbour gets the bit of the opposite direction, so the step is not tested
                // twice. Step 1, (1, 0), maps to 3, (-1, 0); step 5, (1, 1), maps to 7, (-1, -1).
                ns.blocked |= 1u << (k < 4 ? (k + 2) % 4 : 4 + (k - 4 + 2) % 4);
                continue;
            }
            const float g = cs.g + dirs[k].cost;
            if (ns.queued) {
                // Only a strictly cheaper route replaces the old one. The cell is pushed again
                // because a priority_queue cannot change an entry in place.
                if (g < ns.g) {
                    ns.g = g;
                    ns.parent = key;
                    open.push({g + h(nx, ny), nkey});
                }
                continue;
            }
            // The cell rule is checked once, when a cell is first reached by an open step. The
            // start cell is exempt, so a mover standing where can_enter refuses it can still get a
            // path.
            if (nkey != start_key && !field.can_enter(*n, mover)) {
                ns.rejected = true;
                continue;
            }
            ns.g = g;
            ns.parent = key;
            ns.queued = true;
            open.push({g + h(nx, ny), nkey});
        }
    }
    const auto it = state.find(start_key);
    // The start has a parent only if some step reached it. Using find() avoids creating a record
    // for a start that was never touched.
    return it != state.end() && it->second.parent >= 0;
}

// field: 0 the whole field, 1 its cut; pairs: those of the whole field or
// of the cut (run on both).
void BM_FindPath(benchmark::State& state, bool cut_field, bool cut_pairs, bool test_only) {
    // The world and the pairs are fetched before the loop, so building them on first use is not
    // timed.
    BenchPathWorld& world = bench_world(cut_field);
    const auto& pairs = bench_pairs_of(cut_pairs);
    std::size_t i = 0;
    std::int64_t found = 0;
    for (auto _ : state)
        for (int k = 0; k < kBenchBatch; ++k) {
            const auto& pair = pairs[i++ % pairs.size()];
            // Each search gets a new request, so no points are carried over from the one before.
            passfield_path_s request;
            request.mover = &world.mover;
            request.start = pair.first;
            request.goal = pair.second;
            request.test_only = test_only ? 1 : 0;
            found += world.field.find_path(request) ? 1 : 0;
            benchmark::DoNotOptimize(request.points.data());
        }
    // The share of searches that found a path, from 0 to 1. The divisor i counts single searches,
    // not iterations.
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(i);
}

void BM_PlainAStar(benchmark::State& state) {
    BenchPathWorld& world = bench_world(false);
    const auto& pairs = bench_pairs_of(false);
    std::size_t i = 0;
    std::int64_t found = 0;
    for (auto _ : state)
        for (int k = 0; k < kBenchBatch; ++k) {
            const auto& pair = pairs[i++ % pairs.size()];
            found += plain_astar(world.field, world.mover, pair.first, pair.second, 25.0f) ? 1 : 0;
        }
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(i);
}

// Every run goes through the same 1,000 pairs in ten batches of 100.
BENCHMARK_CAPTURE(BM_FindPath, field512_test_only, false, false, true)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindPath, field512_full, false, false, false)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainAStar)->Iterations(10)->Unit(benchmark::kMillisecond);
// This run and the next use the same pairs on fields of different size, so the difference between
// them shows what the map's size costs.
BENCHMARK_CAPTURE(BM_FindPath, cut_pairs_on_field512, false, true, false)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindPath, cut_pairs_on_field64, true, true, false)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

// The arithmetic of the treasure search and the dig, apart from the
// location and atom objects they run on: the nearest buried box within a
// ring around the hero, and the free point a dug box comes up at. Kept
// here so that the per-step search stays one tight loop and the random
// placement can be replayed from its seed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

namespace treasure {

// Straight-line distance in three dimensions.
inline float spot_distance(const float a[3], const float b[3]) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The index of the spot nearest the hero with near <= d <= radius, or -1.
// position_at(i) answers the entry's (x, y, z), or null for an entry
// without one; accept(i) whether the entry is a candidate now, asked only
// for an entry within the ring and not farther than the best so far (the
// full check costs far more than the distance, and this scan runs on every
// step of the hero). A later spot at the same distance replaces the
// earlier.
template <typename PositionAt, typename Accept>
std::int32_t nearest_spot(const float hero[3], std::uint32_t count, float near, float radius,
                          PositionAt&& position_at, Accept&& accept) {
    float best = std::numeric_limits<float>::max();
    std::int32_t found = -1;
    for (std::uint32_t i = 0; i < count; ++i) {
        const float* at = position_at(i);
        if (at == nullptr) continue;
        const float d = spot_distance(hero, at);
        if (d < near || d > radius || d > best || !accept(i)) continue;
        best = d;
        found = static_cast<std::int32_t>(i);
    }
    return found;
}

// The same scan where every entry with a position is a candidate.
template <typename PositionAt>
std::int32_t nearest_spot(const float hero[3], std::uint32_t count, float near, float radius,
                          PositionAt&& position_at) {
    return nearest_spot(hero, count, near, radius, position_at, [](std::uint32_t) { return true; });
}

// Where a dug box may come up.
struct dig_query_s {
    float box[3] = {};
    float hero[3] = {};
    float popup_radius = 0.0f;   // R: how far from its spot the box may come up
    float search_radius = 0.0f;  // the hero's "search_radius"
    bool has_field = false;      // the location has a pass field to test points with
};

// Whether the box standing at (x, z) would be blocked.
using blocked_test_t = std::function<bool(float x, float z)>;

// One draw of the dig's random source as a fraction in [0, 1].
double dig_fraction(std::uint32_t* state);

// The point the box comes up at (y taken from the box or the hero; the
// caller sets the ground height): first up to 256 random points around
// the box (one without a field or with R <= 0.01), then, when all of those
// were blocked, the free point around the hero nearest to the box. False
// when none is free. The state is the dig's seed and advances.
bool find_dig_point(const dig_query_s& query, std::uint32_t* state, const blocked_test_t& blocked, float out[3]);

}  // namespace treasure

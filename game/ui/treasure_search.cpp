/*
 * Turns a seeded random stream into a free point for a dug box, first around the box and then
 * around the hero. Each try draws the angle before the distance, so changing the order or number
 * of draws changes the point a given seed leads to.
 */
#include "game/ui/treasure_search.h"

#include "engine/servlib/maths/random.h"

namespace treasure {

namespace {
constexpr double kTwoPi = 6.283185307179586;
}

double dig_fraction(std::uint32_t* state) {
    const std::uint32_t u = servlib::rand_below(state, std::uint64_t{1} << 32);
    // The divisor is 2^32 - 1, so the largest draw gives exactly 1.0.
    return static_cast<double>(u) / 4294967295.0;
}

bool find_dig_point(const dig_query_s& query, std::uint32_t* state, const blocked_test_t& blocked, float out[3]) {
    const std::int32_t tries = query.has_field && query.popup_radius > 0.01f ? 256 : 1;
    for (std::int32_t i = 0; i < tries; ++i) {
        const double angle = dig_fraction(state) * kTwoPi;
        const double distance = dig_fraction(state) * query.popup_radius;
        const float x = query.box[0] + static_cast<float>(distance * std::cos(angle));
        const float z = query.box[2] + static_cast<float>(distance * std::sin(angle));
        // The field is checked first because blocked may only be called when there is one.
        if (!query.has_field || !blocked(x, z)) {
            out[0] = x, out[1] = query.box[1], out[2] = z;
            return true;
        }
    }
    // Every point around the box is taken: the free point around the hero
    // that lies nearest to the box. (Reached only with a field: without one
    // the first point is always taken.)
    const float reach = std::max(query.popup_radius, query.search_radius) - 1.0f;
    float best = std::numeric_limits<float>::max();
    bool found = false;
    for (std::int32_t i = 0; i < tries; ++i) {
        const double angle = dig_fraction(state) * kTwoPi;
        // Distances run from 1 to the larger radius: with radii 3 and 10, reach is 9 and the range
        // is 1 to 10.
        const double distance = dig_fraction(state) * reach + 1.0;
        const float point[3] = {query.hero[0] + static_cast<float>(distance * std::cos(angle)), query.hero[1],
                                query.hero[2] + static_cast<float>(distance * std::sin(angle))};
        if (blocked(point[0], point[2])) continue;
        const float d = spot_distance(point, query.box);
        // On a tie the earlier point stays.
        if (d >= best) continue;
        best = d;
        out[0] = point[0], out[1] = point[1], out[2] = point[2];
        found = true;
    }
    return found;
}

}  // namespace treasure

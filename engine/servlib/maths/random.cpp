/*
 * Produces pseudo-random numbers from a 32-bit state held by the caller, so the same state and the
 * same calls give the same values. mix_next is the one place where that state advances; the range
 * functions scale one such draw, and the pattern function parses text and chooses through them.
 * The process-wide generator at the end is independent of this state.
 */
#include "engine/servlib/maths/random.h"

#include "engine/servlib/text/str.h"
#include "engine/servlib/text/str_array.h"

#include <cmath>

namespace servlib {

std::uint32_t mix_draw(std::uint32_t x) {
    std::uint32_t a = x + ~(x << 16);
    a ^= a >> 5;
    a *= 9u;
    a ^= a >> 13;
    a += ~(a << 9);
    a ^= a >> 17;
    return a;
}

std::uint32_t mix_next(std::uint32_t* state) {
    const std::uint32_t x = *state * 1664525u + 1013904223u;
    *state = x;
    return mix_draw(x);
}

std::uint32_t rand_below(std::uint32_t* state, std::uint64_t n) {
    const std::uint64_t a = mix_next(state);
    // Scales the draw by n / 2^32: 0x80000000 with n = 10 gives 5. The 64-bit product can't
    // overflow for n up to 2^32.
    return static_cast<std::uint32_t>((a * n) >> 32);
}

float rand_range_f(std::uint32_t* state, float min, float max) {
    const double a = mix_next(state);
    return static_cast<float>(double{min} + (double{max} - double{min}) * a * (1.0 / 4294967296.0));
}

float random_float_from_spec(std::uint32_t* state, const str_template_c<char>& spec, float default_value) {
    str_array_c pieces(spec, ',');
    if (pieces.count() == 0) return default_value;
    if (pieces.count() >= 2) {
        const std::uint32_t k = rand_below(state, pieces.count());
        return random_float_from_spec(state, pieces.get(k), 0.0f);
    }
    str_array_c parts(spec, ':');
    if (parts.count() == 2)
        return rand_range_f(state, parts.get(0).to_float(default_value), parts.get(1).to_float(default_value));
    if (parts.count() == 3) {
        const float a = parts.get(0).to_float(default_value);
        const float step = parts.get(1).to_float(1.0f);
        const float b = parts.get(2).to_float(default_value);
        // A step of 0 or a range against the step has no choices: a.
        const double steps = step != 0.0f ? std::trunc((double{b} - double{a}) / double{step}) : 0.0;
        const std::uint64_t m = steps > 0.0 ? static_cast<std::uint64_t>(std::fmin(steps, 4294967296.0)) : 0;
        // "0:2:5" has 2 whole steps, so k is 0 or 1 and the result 0 or 2. With m = 0 a draw is
        // still used up.
        const std::uint32_t k = rand_below(state, m);
        return a + static_cast<float>(k) * step;
    }
    return spec.to_float(default_value);
}

crt_random_c& crt_random() {
    static crt_random_c generator;
    return generator;
}

}  // namespace servlib

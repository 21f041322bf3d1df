#pragma once
// Small vectors for the floating objects' per-frame placement: four floats
// or two doubles worked on at once, each lane exactly as the scalar
// arithmetic would work it out (the same operations in the same order), so
// a placement made four or two at a time lands where a single one does.
// Written with the compilers' vector types: whole-register operations on
// any target, nothing beyond the baseline instruction set.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace gui_ffo_impl {

typedef float ffo_lanes_t __attribute__((vector_size(16)));
typedef std::int32_t ffo_masks_t __attribute__((vector_size(16)));
typedef double ffo_doubles_t __attribute__((vector_size(16)));
typedef std::int64_t ffo_wide_masks_t __attribute__((vector_size(16)));
typedef float ffo_pair_t __attribute__((vector_size(8)));  // a point: x, y

inline ffo_lanes_t lanes_of(const float* f) {
    ffo_lanes_t v;
    std::memcpy(&v, f, sizeof v);
    return v;
}

inline ffo_lanes_t all_lanes(float f) { return ffo_lanes_t{f, f, f, f}; }

// The constant vectors of the rounding, defined in floating_lanes.cpp so
// that a placement loop takes them as memory operands instead of building
// them again at every turn.
struct ffo_round_constants_s {
    ffo_lanes_t halves;           // 0.5f
    ffo_lanes_t fraction_below;   // 2^23
    ffo_doubles_t double_halves;  // 0.5
    ffo_doubles_t whole_from_here;  // 2^52
};
extern const ffo_round_constants_s ffo_round_constants;

template <typename To, typename From>
inline To lane_bits(From v) {
    static_assert(sizeof(To) == sizeof(From));
    To out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

// Each lane towards zero to a whole number, as std::trunc: the sign kept
// (-0.5 gives -0.0); NaN, the infinities and magnitudes of 2^23 and above
// (whole already) unchanged. Only lanes with a fraction go through the
// integer conversion, so none overflows it.
inline ffo_lanes_t trunc_lanes(ffo_lanes_t v) {
    const ffo_masks_t bits = lane_bits<ffo_masks_t>(v);
    const ffo_masks_t sign = bits & INT32_MIN;
    const ffo_lanes_t magnitude = lane_bits<ffo_lanes_t>(bits & INT32_MAX);
    const ffo_masks_t fraction = magnitude < ffo_round_constants.fraction_below;  // false for NaN
    const ffo_lanes_t convertible = lane_bits<ffo_lanes_t>(bits & fraction);
    const ffo_lanes_t whole = __builtin_convertvector(__builtin_convertvector(convertible, ffo_masks_t), ffo_lanes_t);
    const ffo_masks_t signed_whole = lane_bits<ffo_masks_t>(whole) | sign;
    return lane_bits<ffo_lanes_t>((signed_whole & fraction) | (bits & ~fraction));
}

// To the nearest whole pixel, halves to even (std::nearbyint in the
// default rounding mode) without a library call: a magnitude below 2^52
// plus 2^52 lands where whole numbers are one apart, so the addition rounds
// it, and taking 2^52 away again is exact; the sign is put back (-0.3
// gives -0.0). Larger magnitudes, NaN and the infinities are whole already
// or stay as they are.
constexpr double kWholeFromHere = 4503599627370496.0;  // 2^52

inline float nearest(double v) {
    const double magnitude = std::fabs(v);
    if (!(magnitude < kWholeFromHere)) return static_cast<float>(v);
    return static_cast<float>(std::copysign((magnitude + kWholeFromHere) - kWholeFromHere, v));
}

// The same in each lane, before the conversion to float.
inline ffo_doubles_t nearest_lanes(ffo_doubles_t v) {
    const ffo_wide_masks_t bits = lane_bits<ffo_wide_masks_t>(v);
    const ffo_wide_masks_t sign = bits & INT64_MIN;
    const ffo_doubles_t magnitude = lane_bits<ffo_doubles_t>(bits & INT64_MAX);
    const ffo_doubles_t shift = ffo_round_constants.whole_from_here;
    const ffo_wide_masks_t fraction = magnitude < shift;  // false for NaN
    const ffo_doubles_t rounded = (magnitude + shift) - shift;  // not negative
    const ffo_wide_masks_t signed_rounded = lane_bits<ffo_wide_masks_t>(rounded) | sign;
    return lane_bits<ffo_doubles_t>((signed_rounded & fraction) | (bits & ~fraction));
}

}  // namespace gui_ffo_impl

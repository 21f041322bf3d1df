// The field's helpers shared by its source files: clamped conversions, the
// bound radius an object tests with, and the disc visitor (cells whose
// square touches a disc, row by row from the lowest row, within a row from
// the lowest column; a visitor answering false stops the walk).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/servlib/shape/shape.h"
#include "game/atoms/colshape_object.h"
#include "game/location/passfield.h"

namespace passfield_impl {

// floor(v) as an integer clamped to [lo, hi] in floating point, so huge
// values never overflow the conversion; NaN gives lo.
inline std::int32_t floor_clamped(double v, std::int32_t lo, std::int32_t hi) {
    if (!(v >= lo)) return lo;
    if (v >= hi) return hi;
    return static_cast<std::int32_t>(std::floor(v));
}

inline std::int32_t ceil_clamped(double v, std::int32_t lo, std::int32_t hi) {
    if (!(v >= lo)) return lo;
    if (v >= hi) return hi;
    return static_cast<std::int32_t>(std::ceil(v));
}

inline bool obeys(const colshape_object_c& object) { return (object.flags & COLSHAPE_ACTIVE) != 0; }

inline double bound_radius(const colshape_object_c& object) {
    const servlib::shape_c* ground = object.ground();
    return obeys(object) && ground != nullptr ? double{ground->get_bound_radius()} : 0.0;
}

// Whether cell (i, j) touches the disc of radius r around (cx, cz).
inline bool cell_in_disc(std::int32_t i, std::int32_t j, double cx, double cz, double r2) {
    const double ey = std::max(std::abs(j - cz) - 0.5, 0.0);
    const double ex = std::max(std::abs(i - cx) - 0.5, 0.0);
    return ey * ey + ex * ex <= r2;
}

}  // namespace passfield_impl

template <class Visit>
void passfield_c::visit_disc(double cx, double cz, double r, Visit&& visit) {
    if (!(std::isfinite(cx) && std::isfinite(cz) && r >= 0.0) || szx_ == 0 || szy_ == 0) return;
    const double r2 = r * r;
    const std::int32_t x0 = passfield_impl::floor_clamped(cx - r, 0, szx_ - 1);
    const std::int32_t x1 = passfield_impl::ceil_clamped(cx + r, 0, szx_ - 1);
    const std::int32_t y0 = passfield_impl::floor_clamped(cz - r, 0, szy_ - 1);
    const std::int32_t y1 = passfield_impl::ceil_clamped(cz + r, 0, szy_ - 1);
    for (std::int32_t j = y0; j <= y1; ++j)
        for (std::int32_t i = x0; i <= x1; ++i)
            if (passfield_impl::cell_in_disc(i, j, cx, cz, r2) &&
                !visit(cells_[static_cast<std::size_t>(j) * pitch_ + i]))
                return;
}


/*
 * Fits smooth curves through points and provides some small geometry and integer helpers. build
 * turns each pair of neighbouring points into cubic coefficients, which evaluate later reads, so
 * build has to come first; with no segments evaluate leaves its output alone. The 2D segment uses
 * the same coefficient formula, and the remaining functions stand alone.
 */
#include "engine/servlib/maths/servmath.h"

#include "engine/servlib/servlib.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace servlib {

namespace {

// Catmull-Rom coefficients of one coordinate.
void coefficients(float p0, float p1, float p2, float p3, float c[3]) {
    // The constant term is p1 itself. The three coefficients add up to p2 - p1, so a segment ends
    // exactly where the next begins.
    c[0] = (p2 - p0) * 0.5f;
    c[1] = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
    c[2] = 1.5f * (p1 - p2) + 0.5f * (p3 - p0);
}

float at(float c0, const float c[3], float u) { return ((c[2] * u + c[1]) * u + c[0]) * u + c0; }

// Signed area of the quadrant [0, a] × [0, b] inside the disc of radius r.
double quadrant(double r, double a, double b) {
    // Mirrors negative sides with a sign change, which lets rect_circle_area combine corners on
    // either side of the centre.
    if (a < 0) return -quadrant(r, -a, b);
    if (b < 0) return -quadrant(r, a, -b);
    // Nothing beyond r adds area, and the limit keeps the square roots and arcsines below in their
    // domain.
    a = std::min(a, r);
    b = std::min(b, r);
    const double r2 = r * r;
    if (a * a + b * b <= r2) return a * b;
    // With a = b = r the roots vanish and pi * r2 / 4 remains, a quarter of the disc.
    return (a * std::sqrt(r2 - a * a) + r2 * std::asin(a / r) + b * std::sqrt(r2 - b * b) + r2 * std::asin(b / r) -
            r2 * std::numbers::pi / 2) /
           2;
}

}  // namespace

void spline_c::build(const float* points, std::int32_t n, bool from_start) {
    if (n < 2) report_assertion(__FILE__, __LINE__);
    const std::int32_t count = n - 1;
    if (count <= 0 || points == nullptr) {
        count_ = 0;
        return;
    }
    // The buffer is reused while it is large enough. When it grows, pointers obtained earlier from
    // segments() become invalid.
    if (!segments_ || count > capacity_) {
        segments_ = std::make_unique<spline_segment_s[]>(static_cast<std::size_t>(count));
        capacity_ = count;
    }
    count_ = count;
    for (std::int32_t k = 0; k < count; ++k) {
        // For three points, segment 0 uses points 0, 0, 1, 2 and segment 1 uses 0, 1, 2, 2.
        const float* p[4] = {points + 3 * std::max(k - 1, 0), points + 3 * k, points + 3 * (k + 1),
                             points + 3 * std::min(k + 2, n - 1)};
        spline_segment_s& s = segments_[k];
        for (int i = 0; i < 3; ++i) s.p1[i] = p[1][i];
        coefficients(p[0][0], p[1][0], p[2][0], p[3][0], s.cx);
        coefficients(p[0][1], p[1][1], p[2][1], p[3][1], s.cy);
        coefficients(p[0][2], p[1][2], p[2][2], p[3][2], s.cz);
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 3; ++i) s.control[j][i] = p[j][i];
    }
    cursor_segment_ = from_start ? 0 : count - 1;
    cursor_parameter_ = from_start ? 0.0f : 1.0f;
}

void spline_c::evaluate(float t, float out[3]) const {
    if (count_ <= 0) return;
    // With 4 segments, t = 0.625 gives s = 2.5: segment 2 at u = 0.5.
    const float s = static_cast<float>(count_) * t;
    const auto i = static_cast<std::int32_t>(s);  // toward zero
    if (i < 0) {
        for (int k = 0; k < 3; ++k) out[k] = segments_[0].p1[k];
        return;
    }
    // t = 1 also lands here, as i then equals count_; the sum is the cubic at u = 1.
    if (i >= count_) {
        const spline_segment_s& last = segments_[count_ - 1];
        out[0] = last.p1[0] + last.cx[0] + last.cx[1] + last.cx[2];
        out[1] = last.p1[1] + last.cy[0] + last.cy[1] + last.cy[2];
        out[2] = last.p1[2] + last.cz[0] + last.cz[1] + last.cz[2];
        return;
    }
    const spline_segment_s& seg = segments_[i];
    const float u = s - static_cast<float>(i);
    out[0] = at(seg.p1[0], seg.cx, u);
    out[1] = at(seg.p1[1], seg.cy, u);
    out[2] = at(seg.p1[2], seg.cz, u);
}

void spline2_segment(const float p0[2], const float p1[2], const float p2[2], const float p3[2],
                     spline2_segment_s& out) {
    out.p1[0] = p1[0];
    out.p1[1] = p1[1];
    coefficients(p0[0], p1[0], p2[0], p3[0], out.cx);
    coefficients(p0[1], p1[1], p2[1], p3[1], out.cy);
}

double rect_circle_area(double x0, double y0, double x1, double y1, double cx, double cy, double r) {
    const double a0 = x0 - cx, a1 = x1 - cx, b0 = y0 - cy, b1 = y1 - cy;
    // Adds and subtracts the four corner areas so that only the rectangle's share is left. Swapped
    // corners merely flip the sign, which fabs removes.
    return std::fabs(quadrant(r, a1, b0) - quadrant(r, a0, b0) - quadrant(r, a1, b1) + quadrant(r, a0, b1));
}

void fit_ratio(std::int32_t out[2], std::int32_t limit, std::int32_t start, std::int32_t m, std::int32_t d) {
    if (d == 0) return;
    // Counting down finds the largest fit first: start 20, m = 16, d = 9 and limit 100 stop at b =
    // 18 with (32, 18). The 64-bit product avoids overflow.
    for (std::int64_t b = start; b >= d; --b) {
        const std::int64_t product = b * m;
        if (product % d == 0 && product / d <= limit) {
            out[0] = static_cast<std::int32_t>(product / d);
            out[1] = static_cast<std::int32_t>(b);
            return;
        }
    }
}

bool set_bits(std::uint32_t& flags, std::uint32_t mask, bool on) {
    if (on)
        flags |= mask;
    else
        flags &= ~mask;
    return on;
}

}  // namespace servlib

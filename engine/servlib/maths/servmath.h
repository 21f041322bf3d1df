// The library's math helpers: a Catmull-Rom spline through 3D points and its
// 2D segment, the area a rectangle shares with a disc, the largest whole size
// of an aspect ratio within a limit, and a flag-word setter. The sine table
// of the same module is in servlib.h.
#pragma once

#include <cstdint>
#include <memory>

namespace servlib {

// One spline segment from P1 to P2: per coordinate the value
// ((c3 u + c2) u + c1) u + P1 for u in 0..1, then the four control points.
struct spline_segment_s {
    float p1[3];
    float cx[3];  // c1, c2, c3 of x
    float cy[3];
    float cz[3];
    float control[4][3];  // P0, P1, P2, P3
};
static_assert(sizeof(spline_segment_s) == 24 * sizeof(float), "24 floats per segment");

struct spline2_segment_s {
    float p1[2];
    float cx[3];
    float cy[3];
};
static_assert(sizeof(spline2_segment_s) == 8 * sizeof(float), "8 floats per 2D segment");

class spline_c {
public:
    // n points of three floats each; segment k runs from point k to point
    // k + 1 with the end points repeated as outer control points. Fewer than
    // 2 points is reported as an assertion through the error hook. The cursor
    // starts at the beginning with `from_start`, else at the end.
    void build(const float* points, std::int32_t n, bool from_start);
    // The point at t in 0..1 over the whole curve; below 0 the start, beyond
    // the last segment its end; a small negative t whose scaled value
    // truncates to 0 extrapolates the first segment.
    void evaluate(float t, float out[3]) const;

    std::int32_t segment_count() const { return count_; }
    const spline_segment_s* segments() const { return segments_.get(); }
    std::int32_t cursor_segment() const { return cursor_segment_; }
    float cursor_parameter() const { return cursor_parameter_; }

private:
    std::unique_ptr<spline_segment_s[]> segments_;
    std::int32_t count_ = 0;
    std::int32_t capacity_ = 0;
    std::int32_t cursor_segment_ = 0;
    float cursor_parameter_ = 0.0f;
};

// The 2D segment through four points (x, y each).
void spline2_segment(const float p0[2], const float p1[2], const float p2[2], const float p3[2],
                     spline2_segment_s& out);

// Area of the rectangle [x0, x1] × [y0, y1] inside the disc of radius r
// around (cx, cy).
double rect_circle_area(double x0, double y0, double x1, double y1, double cx, double cy, double r);

// For b from start down to d: the first b with b × m divisible by d and
// (b × m) / d at most limit gives out = ((b × m) / d, b). Nothing qualifies
// (or start < d): out is left as it was.
void fit_ratio(std::int32_t out[2], std::int32_t limit, std::int32_t start, std::int32_t m, std::int32_t d);

// Sets (on) or clears the mask's bits in the word; answers on.
bool set_bits(std::uint32_t& flags, std::uint32_t mask, bool on);

}  // namespace servlib

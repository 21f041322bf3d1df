// Diagnostic geometry of the manager: typed 32-byte records of lines,
// boxes and spheres in 3D and lines and filled rectangles in 2D.
#pragma once

#include <cstdint>

namespace hw3d {

// Word 0 the type: 0 2D line (i32 x0, y0, x1, y1), 1 3D line (f32 start,
// end), 2 2D filled rectangle (i32 x0, y0, x1, y1), 3 3D box outline (f32
// minimum, maximum), 4 3D sphere (f32 centre, radius); word 7 the colour
// (red in the low byte … alpha in the top one). Other types draw nothing.
struct DebugPrimitive {
    std::uint32_t words[8] = {};

    static DebugPrimitive line2D(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                                 std::uint32_t colour);
    static DebugPrimitive line3D(const float* start, const float* end, std::uint32_t colour);
    static DebugPrimitive rectangle2D(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                                      std::uint32_t colour);
    static DebugPrimitive box3D(const float* minimum, const float* maximum, std::uint32_t colour);
    static DebugPrimitive sphere(const float* centre, float radius, std::uint32_t colour);

    std::uint32_t type() const { return words[0]; }
    std::uint32_t colour() const { return words[7]; }
    std::int32_t integer(int i) const { return static_cast<std::int32_t>(words[i]); }
    float real(int i) const;
};
static_assert(sizeof(DebugPrimitive) == 32);

}  // namespace hw3d

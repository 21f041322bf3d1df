// flsurf_c: the flight surface of an adventure map: a smooth height field
// above the landscape along which a flying hero moves, the switch that allows
// flying on the map, and the border band near the map's edge that a flying
// hero may not enter. The landscape owns it (when its location has one),
// reads it from the "flsurf_c" section of its record and resizes it with
// itself.
//
// Heights are samples on a grid of `step` samples a tile (16 units) along
// each axis, read through a bicubic Catmull-Rom sampler. Positions are
// ground-plane points (x, z) in world units.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace servlib {
class shape_c;
class storage_folder_c;
}  // namespace servlib
class location_landscape_c;

// The most samples a tile may have (the spacing 16 / step stays at least 1).
constexpr std::int32_t FLSURF_MAX_STEP = 16;

class flsurf_c {
public:
    // Every height 10.0, every margin 0.2, flying not allowed, no border
    // shape. The landscape, when given, names the location in messages.
    flsurf_c(std::int32_t tiles_x, std::int32_t tiles_z, std::int32_t step, location_landscape_c* landscape = nullptr);
    flsurf_c(const flsurf_c&) = delete;
    flsurf_c& operator=(const flsurf_c&) = delete;
    ~flsurf_c();

    // The record: "flfa" (|value| = step, negative allows flying), "fllm"
    // (up to eight f32 margins), "flssx"/"flssy" (tiles) and "flda" (the
    // heights, row-major). A step above 16 or a size beyond the landscape's
    // 32 x 32 tiles is refused with a message naming the location, key and
    // value, and the surface stays as it was. A short "flda" fills the
    // samples it holds; the rest stay 10.0.
    void load(const servlib::storage_folder_c& folder);

    // The surface's height at (x, z); beyond the grid the edge repeats.
    float height_at(float x, float z) const;
    // The angle (radians) of the straight climb from the surface above a to
    // the surface above b (points x, z).
    float climb_angle(const float a[2], const float b[2]) const;
    // Remakes the grid at tiles x step + 1 samples along each axis, keeping
    // the surface: the same step copies (clamped), a larger one samples the
    // old surface, a smaller one picks the old samples it falls on. Sizes
    // and steps the load refuses are refused here too.
    void resize(std::int32_t tiles_x, std::int32_t tiles_z, std::int32_t step);
    // The eight polygons of the band between the inner flight area and the
    // map's edges, built on the first call.
    const servlib::shape_c& get_border_shape();

    bool flying_allowed() const { return flying_allowed_; }
    std::int32_t step() const { return step_; }
    std::int32_t count_x() const { return count_x_; }
    std::int32_t count_z() const { return count_z_; }
    float sample(std::int32_t i, std::int32_t j) const;
    const float* margins() const { return margins_; }

private:
    bool check_size(const char* key, std::uint64_t tiles) const;
    bool check_step(std::int64_t step) const;
    void report(const char* key, const char* what, double value) const;

    std::vector<float> heights_;
    std::int32_t count_x_ = 1;
    std::int32_t count_z_ = 1;
    std::int32_t step_ = 0;
    bool flying_allowed_ = false;
    float margins_[8];
    std::unique_ptr<servlib::shape_c> border_;
    location_landscape_c* landscape_ = nullptr;
};

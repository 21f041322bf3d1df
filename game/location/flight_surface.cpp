/*
 * Keeps a grid of flight heights over the map and answers smooth heights, climb angles and the
 * border band from it. Samples are stored row by row along x, with tiles * step + 1 of them on an
 * axis. The constructor, load and resize pass sizes and steps through the same two checks before
 * accepting them. Reads go through sample, which clamps indices to the edge, and height_at blends
 * sixteen such samples into one height.
 */
#include "game/location/flight_surface.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/achtung.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"

namespace flight_surface_impl {

constexpr float kFreshHeight = 10.0f;
constexpr float kFreshMargin = 0.2f;

// Cubic curve through p1 at t = 0 and p2 at t = 1, with p0 and p3 shaping the slopes. Evenly
// spaced values stay on a straight line: 0, 1, 2, 3 at t = 0.5 give 1.5.
float catmull_rom(float p0, float p1, float p2, float p3, float t) {
    return p1 + t * (p2 - p0) * 0.5f + t * t * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) +
           t * t * t * (1.5f * (p1 - p2) + 0.5f * (p3 - p0));
}

// Needs a count of at least 1, which the extra sample on each axis guarantees.
std::int32_t clamp_index(std::int64_t i, std::int32_t count) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(i, 0, count - 1));
}

// The sample spacing in units; a step of 0 has a one-sample grid, for which
// any spacing reads the same sample.
std::int32_t spacing_of(std::int32_t step) { return step > 0 ? 16 / step : 16; }

// The grid position of a coordinate, limited to two samples beyond either
// edge (where every sample read is the edge's, so the answer is the same) so
// that huge or non-finite coordinates convert safely.
float grid_coordinate(float v, std::int32_t spacing, std::int32_t count) {
    const float g = v / static_cast<float>(spacing);
    // The negated comparison also catches NaN, which fails every comparison; a plain g < -2 would
    // let it through to the integer conversion.
    if (!(g >= -2.0f)) return -2.0f;
    return std::min(g, static_cast<float>(count) + 2.0f);
}

}  // namespace flight_surface_impl

flsurf_c::flsurf_c(std::int32_t tiles_x, std::int32_t tiles_z, std::int32_t step, location_landscape_c* landscape)
    : landscape_(landscape) {
    std::fill(std::begin(margins_), std::end(margins_), flight_surface_impl::kFreshMargin);
    // Negative counts are raised to 0 for these checks, so the unsigned cast cannot turn them into
    // huge sizes; the last two tests then catch them without a message.
    if (!check_size("tiles", static_cast<std::uint64_t>(std::max(tiles_x, 0))) ||
        !check_size("tiles", static_cast<std::uint64_t>(std::max(tiles_z, 0))) || !check_step(step) || tiles_x < 0 ||
        tiles_z < 0) {
        // Refused input leaves a valid grid of one sample, so later reads still work.
        tiles_x = tiles_z = step = 0;
    }
    step_ = step;
    // The extra sample closes the far edge: 2 tiles at step 4 need 9 samples, not 8.
    count_x_ = tiles_x * step + 1;
    count_z_ = tiles_z * step + 1;
    heights_.assign(static_cast<std::size_t>(count_x_) * count_z_, flight_surface_impl::kFreshHeight);
}

flsurf_c::~flsurf_c() = default;

void flsurf_c::report(const char* key, const char* what, double value) const {
    const game_location_c* location = landscape_ != nullptr ? landscape_->location() : nullptr;
    DAchtung("Location %s: flight surface \"%s\" %s (%g); the surface is left as it was",
             location != nullptr ? location->name.c_str() : "", key, what, value);
}

bool flsurf_c::check_size(const char* key, std::uint64_t tiles) const {
    if (tiles <= static_cast<std::uint64_t>(LANDSCAPE_MAX_TILES)) return true;
    report(key, "is beyond the landscape's 32 tiles", static_cast<double>(tiles));
    return false;
}

bool flsurf_c::check_step(std::int64_t step) const {
    if (step >= 0 && step <= FLSURF_MAX_STEP) return true;
    report("flfa", "is above 16 samples a tile", static_cast<double>(step));
    return false;
}

float flsurf_c::sample(std::int32_t i, std::int32_t j) const {
    return heights_[static_cast<std::size_t>(flight_surface_impl::clamp_index(j, count_z_)) * count_x_ +
                    flight_surface_impl::clamp_index(i, count_x_)];
}

void flsurf_c::load(const servlib::storage_folder_c& folder) {
    // Everything is checked before anything changes.
    const servlib::storage_item_base_c* flfa = folder.find_item("flfa");
    const std::int64_t raw = flfa != nullptr ? std::int64_t{flfa->get_int(0)} : 0;
    // The sign carries the flying switch and the magnitude the step, so -4 means step 4 with
    // flying allowed. The value is widened to 64 bits first because the smallest 32-bit integer
    // has no 32-bit negation.
    const std::int64_t step = raw < 0 ? -raw : raw;
    if (!check_step(step)) return;
    const servlib::storage_item_base_c* data = folder.find_item("flda");
    const bool with_data = data != nullptr && data->kind() == servlib::storage_kind_file;
    const std::uint32_t tiles_x = folder.get_uint("flssx", 0);
    const std::uint32_t tiles_z = folder.get_uint("flssy", 0);
    // The tile counts matter only when heights come with them, so without a data file they are not
    // checked.
    if (with_data && (!check_size("flssx", tiles_x) || !check_size("flssy", tiles_z))) return;

    flying_allowed_ = raw < 0;
    step_ = static_cast<std::int32_t>(step);
    const servlib::storage_item_base_c* fllm = folder.find_item("fllm");
    if (fllm != nullptr && fllm->kind() == servlib::storage_kind_file) {
        std::uint32_t size = 0;
        const void* bytes = static_cast<const servlib::storage_file_c*>(fllm)->get_data(size);
        // Copies whole floats only, at most eight: 10 bytes replace the first two margins and
        // leave the other six alone.
        if (bytes != nullptr) std::memcpy(margins_, bytes, std::min<std::uint32_t>(size, sizeof margins_) / 4 * 4);
    }
    if (with_data) {
        count_x_ = step_ * static_cast<std::int32_t>(tiles_x) + 1;
        count_z_ = step_ * static_cast<std::int32_t>(tiles_z) + 1;
        heights_.assign(static_cast<std::size_t>(count_x_) * count_z_, flight_surface_impl::kFreshHeight);
        std::uint32_t size = 0;
        const void* bytes = static_cast<const servlib::storage_file_c*>(data)->get_data(size);
        // Limited to the grid's size, so surplus heights in the record are ignored rather than
        // written past the end.
        const std::size_t n = std::min<std::size_t>(size / 4, heights_.size());
        if (bytes != nullptr) std::memcpy(heights_.data(), bytes, n * 4);
    }
}

float flsurf_c::height_at(float x, float z) const {
    using namespace flight_surface_impl;
    // Example: at step 4 the spacing is 4 units, so x = 10 gives gx = 2.5, ix = 2 and tx = 0.5,
    // and columns 1 to 4 are read.
    const std::int32_t spacing = spacing_of(step_);
    const float gx = grid_coordinate(x, spacing, count_x_);
    const float gz = grid_coordinate(z, spacing, count_z_);
    const auto ix = static_cast<std::int32_t>(gx);  // truncated
    const auto iz = static_cast<std::int32_t>(gz);
    const float tx = gx - static_cast<float>(ix);
    const float tz = gz - static_cast<float>(iz);
    float rows[4];
    // Blends four neighbouring rows along x first; the final call blends those four results along
    // z.
    for (std::int32_t r = 0; r < 4; ++r) {
        const std::int32_t j = iz - 1 + r;
        rows[r] = catmull_rom(sample(ix - 1, j), sample(ix, j), sample(ix + 1, j), sample(ix + 2, j), tx);
    }
    return catmull_rom(rows[0], rows[1], rows[2], rows[3], tz);
}

float flsurf_c::climb_angle(const float a[2], const float b[2]) const {
    const float dx = b[0] - a[0];
    const float dz = b[1] - a[1];
    // Rise over ground distance: positive when b lies higher, and 0 when both points are the same.
    return std::atan2(height_at(b[0], b[1]) - height_at(a[0], a[1]), std::sqrt(dx * dx + dz * dz));
}

void flsurf_c::resize(std::int32_t tiles_x, std::int32_t tiles_z, std::int32_t step) {
    // Tested before the casts below, which would turn a negative count into a huge one.
    if (tiles_x < 0 || tiles_z < 0) {
        report("tiles", "is negative", std::min(tiles_x, tiles_z));
        return;
    }
    if (!check_size("tiles", static_cast<std::uint64_t>(tiles_x)) ||
        !check_size("tiles", static_cast<std::uint64_t>(tiles_z)) || !check_step(step))
        return;
    const std::int32_t nx = tiles_x * step + 1;
    const std::int32_t nz = tiles_z * step + 1;
    // Filled apart from heights_, because sample and height_at still read the old grid, counts and
    // step; the members change together after the loop.
    std::vector<float> grid(static_cast<std::size_t>(nx) * nz);
    for (std::int32_t j = 0; j < nz; ++j)
        for (std::int32_t i = 0; i < nx; ++i) {
            float v;
            // With an equal step the indices match, and samples past the old edge repeat it. With
            // a smaller step the index is scaled: from step 8 to 4, new sample 3 takes old sample
            // 6.
            if (step == step_) {
                v = sample(i, j);
            } else if (step > step_) {
                // Converts the new index to world units: from step 4 to 8, sample 3 lies at 6
                // units, halfway between old samples 1 and 2.
                v = height_at(static_cast<float>(i * 16 / step), static_cast<float>(j * 16 / step));
            } else {
                // step < step_, so step_ > 0; a new step of 0 keeps sample 0.
                v = step > 0 ? sample(i * step_ / step, j * step_ / step) : sample(0, 0);
            }
            grid[static_cast<std::size_t>(j) * nx + i] = v;
        }
    heights_ = std::move(grid);
    count_x_ = nx;
    count_z_ = nz;
    step_ = step;
}

const servlib::shape_c& flsurf_c::get_border_shape() {
    if (border_ != nullptr) return *border_;
    // The map's size in units; a step of 0 has none.
    const float W = step_ > 0 ? static_cast<float>((count_x_ * 16 - 16) / step_) : 0.0f;
    // Undoes the sample count: 9 samples at step 4 give (9 * 16 - 16) / 4 = 32 units, or two
    // tiles.
    const float H = step_ > 0 ? static_cast<float>((count_z_ * 16 - 16) / step_) : 0.0f;
    const float* m = margins_;
    // The margins are four pairs of x and z insets, for the corners (0, 0), (0, H), (W, 0) and (W,
    // H) in that order. The first four polygons are the sides and the last four the corner
    // rectangles; unequal insets make a side's inner edge slant.
    const servlib::shape_point_s polygons[8][4] = {
        {{m[2], H - m[3]}, {m[0], m[1]}, {0, m[1]}, {0, H - m[3]}},
        {{W - m[6], H - m[7]}, {m[2], H - m[3]}, {m[2], H}, {W - m[6], H}},
        {{W - m[4], m[5]}, {W - m[6], H - m[7]}, {W, H - m[7]}, {W, m[5]}},
        {{m[0], m[1]}, {W - m[4], m[5]}, {W - m[4], 0}, {m[0], 0}},
        {{0, 0}, {0, m[1]}, {m[0], m[1]}, {m[0], 0}},
        {{0, H}, {m[2], H}, {m[2], H - m[3]}, {0, H - m[3]}},
        {{W, 0}, {W - m[4], 0}, {W - m[4], m[5]}, {W, m[5]}},
        {{W, H}, {W, H - m[7]}, {W - m[6], H - m[7]}, {W - m[6], H}},
    };
    auto shape = std::make_unique<servlib::shape_c>();
    for (const auto& polygon : polygons) shape->add_polygon(polygon, 4);
    shape->place(1.0f, 0.0f);
    shape->update_bounds();
    border_ = std::move(shape);
    return *border_;
}

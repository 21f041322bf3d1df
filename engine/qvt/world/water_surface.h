// The projected-grid water surface as far as the location code uses it so
// far: its mask list, the squares of the plane where no water is drawn (the
// location refills it with its hole shapes and the water tiles). The grid,
// the projector and the drawing come with the water module.
#pragma once

#include <vector>

struct WaterMask_t {
    float position[4];  // only x and z are used
    float half_size;
};

class grid_surface_c {
public:
    grid_surface_c() = default;
    grid_surface_c(const grid_surface_c&) = delete;
    grid_surface_c& operator=(const grid_surface_c&) = delete;
    virtual ~grid_surface_c() = default;

    void ClearMasks() { masks_.clear(); }
    void AddMask(const float position[4], float half_size);
    const std::vector<WaterMask_t>& Masks() const { return masks_; }

private:
    std::vector<WaterMask_t> masks_;
};

// The current water surface, null until one is made; the water module sets
// it when it builds or drops its surface (not owned here).
grid_surface_c* WaterGetSurface();
void WaterSetSurface(grid_surface_c* surface);

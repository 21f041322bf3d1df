#include "engine/qvt/world/water_surface.h"

namespace water_surface_impl {
grid_surface_c* g_surface = nullptr;
}

void grid_surface_c::AddMask(const float position[4], float half_size) {
    masks_.push_back(WaterMask_t{{position[0], position[1], position[2], position[3]}, half_size});
}

grid_surface_c* WaterGetSurface() { return water_surface_impl::g_surface; }
void WaterSetSurface(grid_surface_c* surface) { water_surface_impl::g_surface = surface; }

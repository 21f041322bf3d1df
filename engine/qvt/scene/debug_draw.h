// Immediate-mode debug drawing of geometric records, in world space with the
// current view and projection of the render device.
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstdint>

// One filled triangle (triangle list), corners 0, 1, 2, in the colour (ARGB).
void DebugDrawTriangle(const Triangle_t* triangle, std::uint32_t colour);

// The screen as the geometry library sees it: its size in pixels (640 x 480
// until the render window reports one), the world pick ray under a pixel,
// and textured screen rectangles clipped against a clipping rectangle.
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstdint>

// Reads the render window's client area; when both sides are non-zero they
// become the screen size, passed through the view-size hook. An empty
// client area changes nothing and runs no hook.
void Screen_UpdateSize();
void Screen_GetSize(std::int32_t* width, std::int32_t* height);

// The world ray under pixel (x, y) ((0, 0) top left) for the given
// projection and view; the direction is unit length. An orthographic
// projection starts the ray on the near plane under the pixel, a perspective
// one at the eye.
Ray_t* Screen_PickRay(Ray_t* out, std::int32_t x, std::int32_t y, const D3DXMATRIX* projection,
                      const D3DXMATRIX* view);

// rect (x0, y0, x1, y1) with texture (u0, v0, u1, v1) mapped onto it, cut to
// clip (x0, y0, x1, y1), each cut edge taking the texture coordinate of the
// uncut mapping. False, with nothing changed, when the rectangle lies wholly
// outside (touching is not outside). A cut rectangle of zero width or height
// keeps its texture coordinates.
bool ScreenRect_ClipTextured(float rect[4], float texture[4], const float clip[4]);

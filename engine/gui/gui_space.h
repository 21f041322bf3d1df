// The virtual GUI space: every frame and control is laid out in a space of a
// fixed size (set by the description scripts) that is fitted into the render
// area, which is centred in the window. This maps it onto the screen: the
// projection the controls draw with, window pixels to virtual units, the
// screen pixels per virtual unit by which texts snap to pixels, and a
// UTF-16 text without its markup tags.
//
// (Other places call gui_get_scale gui_scale or gui_scale_factor, and the
// virtual size gui_virtual_resolution.)
#pragma once

#include "platform/d3d9_base/d3dx_math.h"

#include <cstdint>
#include <string>

struct gui_point_s {
    std::int32_t x, y;
};

// The virtual space's size (VW, VH); 1024 x 768 until set.
void gui_set_virtual_resolution(std::int32_t width, std::int32_t height);
std::int32_t gui_virtual_width();
std::int32_t gui_virtual_height();

// Rebuilds gui_projection for the current video mode: the virtual rectangle
// covers the render area exactly and the margins of the window around it
// widen the projected range on each side.
void gui_update_projection();
const platform::D3DXMATRIX& gui_projection();
// Replaces the projection until the next gui_update_projection (a screen
// that lays out in other units for one call sets its own and puts the old
// one back).
void gui_set_projection(const platform::D3DXMATRIX& matrix);
// Starts immediate drawing in the virtual space: the scene begun, the
// drawing states reset, the GUI projection, no culling, no alpha or depth
// test, no depth writes.
void gui_begin_draw();
// One quad of the current texture and states as a triangle strip of
// (x0, y0), (x0, y1), (x1, y0), (x1, y1) with the matching texture
// corners, every vertex of the colour, at depth 0; drawn at once.
void gui_draw_quad(std::uint32_t colour, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1);
// The render size of the last gui_update_projection.
std::int32_t gui_projection_width();
std::int32_t gui_projection_height();

// A window-pixel point to virtual units, in place (halves round to even).
void gui_screen_to_virtual(gui_point_s& point);
// Screen pixels per virtual unit: 1 for a render area of 1280 x 1024 or
// 1280 x 960, else min(Rh / VH, Rw / VW).
float gui_get_scale();

// A copy without its tags; an unclosed "<" stays with what follows it.
std::u16string gui_strip_tags(const std::u16string& text);

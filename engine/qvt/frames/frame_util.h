// Small helpers the frame kinds share: bounded copies of names and texts,
// points through a matrix, and the boxes the mesh and particle kinds fit.
#pragma once

#include "engine/qvt/frames/frame.h"
#include "engine/qvt/geom/records.h"

#include "platform/d3d9_base/d3dx_math.h"

#include <cstddef>

// At most `limit` characters and a NUL; null copies nothing.
void frame_copy_cut(char* out, std::size_t limit, const char* text);
// out = (x, y, z, 1): an angle or scale triple marked as set.
void frame_set_triple(float out[4], float x, float y, float z);
// (x, y, z, 1) through m, divided by w (unless w is 0).
platform::D3DXVECTOR4 frame_transform_point(const platform::D3DXMATRIX& m, float x, float y, float z);
// a × b (row vectors: a first), a translation, and the rotations about x,
// then y, then z by the first three angles.
platform::D3DXMATRIX frame_matrix_mul(const platform::D3DXMATRIX& a, const platform::D3DXMATRIX& b);
platform::D3DXMATRIX frame_matrix_translation(float x, float y, float z);
platform::D3DXMATRIX frame_matrix_rotations(const float angles[3]);
// The axis-aligned box {min, max} around the eight corners of lo..hi
// through m.
void frame_box_through(const Vec4_t& lo, const Vec4_t& hi, const platform::D3DXMATRIX& m,
                       platform::D3DXVECTOR4 out[2]);
// The box's minimum and maximum corners through the frame projection,
// sorted into a rectangle.
FrameRect_s frame_project_box(const platform::D3DXVECTOR4 box[2]);

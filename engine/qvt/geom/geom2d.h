// 2D geometry: a triangle projected onto the coordinate plane that keeps most
// of its area and a point tested against it, 2D rays and segments clipped
// against rectangles, 2D triangle measures, and a square-root-free length.
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstdint>

// Vertices P0, P1, P2 as x0, y0, x1, y1, x2, y2.
struct Triangle2D_t {
    float x0, y0, x1, y1, x2, y2;
};

// Projection codes: 1 keeps (x, y), 2 keeps (z, y), 3 keeps (x, z). The
// projected triangle is counter-clockwise whenever the dominant normal
// component exceeds 0.0001 in magnitude.
std::int32_t Triangle_ProjectTo2D(const Triangle_t* triangle, Triangle2D_t* out);
void Vec4_ProjectTo2D(Vec2_t* out, std::int32_t code, const Vec4_t* point);
// Points on an edge, or within 1e-6 outside it, are inside; the triangle must
// be counter-clockwise.
bool Triangle2D_ContainsPoint(float x, float y, const Triangle2D_t* triangle);
// The ray from (x0, y0) through (x1, y1) against a rectangle. near (written
// only when the start lies outside) and far are multiples of the direction;
// either out pointer may be null.
bool Ray2D_ClipToRect(float x0, float y0, float x1, float y1, float minX, float minY, float maxX, float maxY,
                      float* nearOut, float* farOut);
// Against a rectangle centred on the origin with the given half sizes; true
// when the rectangle narrowed the range.
bool Segment2D_ClipToCentredRect(const Vec2_t* start, const Vec2_t* end, const Vec2_t* half, float& nearT,
                                 float& farT);
float Triangle2D_Area(const Triangle2D_t* triangle);
Vec2_t* Triangle2D_Centroid(const Triangle2D_t* triangle, Vec2_t* out);
// Every vertex moved away from the centroid (towards it for a negative
// distance, never past it).
void Triangle2D_Inflate(Triangle2D_t* triangle, float distance);
void Point2D_MoveFromCentre(Vec2_t* point, const Vec2_t* centre, float distance);
// 0.961 * larger + 0.398 * smaller of |x|, |y|.
float Vec2_ApproxLength(float x, float y);

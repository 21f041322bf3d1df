// Small inline vector helpers shared by the geometry sources (not part of the
// library's interface): three-lane dot, cross and length, four-lane sum,
// difference and scale.
#pragma once

#include "engine/qvt/geom/records.h"

#include <cmath>

namespace geom {

inline Vec4_t Add(const Vec4_t& a, const Vec4_t& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
inline Vec4_t Sub(const Vec4_t& a, const Vec4_t& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
inline Vec4_t Scale(const Vec4_t& a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
inline float Dot(const Vec4_t& a, const Vec4_t& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec4_t Cross(const Vec4_t& a, const Vec4_t& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
inline float LengthSq(const Vec4_t& a) { return Dot(a, a); }
inline float Length(const Vec4_t& a) { return std::sqrt(Dot(a, a)); }
// x, y, z divided by the length; w kept. A zero vector gives non-finite lanes,
// as the tests that normalise contact normals document.
inline Vec4_t Unit(const Vec4_t& a) {
    const float inv = 1.0f / Length(a);
    return {a.x * inv, a.y * inv, a.z * inv, a.w};
}
inline Vec4_t Point(float x, float y, float z) { return {x, y, z, 1.0f}; }
inline float Get(const Vec4_t& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
inline void Set(Vec4_t& v, int axis, float value) {
    if (axis == 0)
        v.x = value;
    else if (axis == 1)
        v.y = value;
    else
        v.z = value;
}

// The nearest of several ray hits, by displacement from the ray's origin: a
// hit replaces the best only when strictly shorter. The sweeps built on ray
// tests start the best at a displacement that bounds what they accept.
struct NearestHit {
    Vec4_t origin;
    Vec4_t best;
    Vec4_t normal{0.0f, 0.0f, 0.0f, 0.0f};
    bool found = false;

    void Take(const Vec4_t& displacement, const Vec4_t& hitNormal) {
        best = displacement;
        normal = hitNormal;
        found = true;
    }
    void Consider(bool hit, const Contact_t& contact) {
        if (!hit) return;
        const Vec4_t d = Sub(contact.point, origin);
        if (LengthSq(d) < LengthSq(best)) Take(d, contact.normal);
    }
};

}  // namespace geom

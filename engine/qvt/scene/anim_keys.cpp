/*
 * Packs animation keys into byte records of four sizes and unpacks them again. The setters turn
 * each component into an integer through AnimKey_Quantise, except in the 104-bit form, which
 * stores raw floats, and write it after the step byte; the getters undo the scaling. Rotations
 * reuse the translation setters with minimum -1 and range 2. A translation decodes correctly only
 * with the same m and r it was encoded with.
 */
#include "engine/qvt/scene/anim_keys.h"

#include <cmath>
#include <cstring>

namespace {

// Building values from single bytes fixes the byte order whatever the host and allows unaligned
// fields, which start at byte 1.
std::uint32_t U16(const std::uint8_t* p) { return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8; }
void PutU16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint32_t U32(const std::uint8_t* p) { return U16(p) | U16(p + 2) << 16; }
void PutU32(std::uint8_t* p, std::uint32_t v) {
    PutU16(p, v & 0xFFFF);
    PutU16(p + 2, v >> 16);
}
float F32(const std::uint8_t* p) {
    const std::uint32_t bits = U32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
void PutF32(std::uint8_t* p, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    PutU32(p, bits);
}

// w = -sqrt(1 - x^2 - y^2 - z^2), the radicand clamped to 0..1.
Vec4_t WithRebuiltW(float x, float y, float z) {
    // Rounded components can have squares that sum above 1: three of 0.6 give 1 - 1.08 = -0.08,
    // whose root would be NaN without the clamp.
    float s = 1.0f - x * x - y * y - z * z;
    s = s < 0.0f ? 0.0f : s > 1.0f ? 1.0f : s;
    return Vec4_t{x, y, z, -std::sqrt(s)};
}

// The stored quaternion has w not positive.
Vec4_t NonPositiveW(const Vec4_t& q) { return q.w > 0.0f ? Vec4_t{-q.x, -q.y, -q.z, q.w} : q; }

}  // namespace

// With c = 0.5, m = -1, r = 2 and n = 2048 the result is 1.5 * 2048 / 2 = 1536, which GetRotation
// turns back into 0.5.
std::uint32_t AnimKey_Quantise(float c, float m, float r, float n, std::uint32_t max) {
    // Written as a negation so that a NaN range also ends here.
    if (!(r > 0.0f)) return 0;
    const float v = ((c - m) * n) * (1.0f / r);
    if (!(v >= 0.0f)) return 0;  // negative or NaN
    const float rounded = std::nearbyint(v);  // the default mode: nearest, ties to even
    // Compared before the cast, because converting a float too large for the integer type is
    // undefined.
    if (rounded >= static_cast<float>(max)) return max;
    return static_cast<std::uint32_t>(rounded);
}

// 40-bit keys.

Vec4_t AnimKey40_t::GetTranslation(float m, float r) const {
    const std::uint32_t w = U32(bytes + 1);
    const float x = float(w & 0x7FF), y = float((w >> 11) & 0x3FF), z = float(w >> 21);
    // Dividing by the number of steps leaves the largest field one step short of m + r: 2047 with
    // m = 0 and r = 2 gives about 1.999.
    return Vec4_t{x * r * (1.0f / 2048) + m, y * r * (1.0f / 1024) + m, z * r * (1.0f / 2048) + m, 1.0f};
}

Vec4_t AnimKey40_t::GetRotation() const {
    const std::uint32_t w = U32(bytes + 1);
    const float x = float(w & 0x7FF), y = float((w >> 11) & 0x3FF), z = float(w >> 21);
    return WithRebuiltW(x * 2 * (1.0f / 2048) - 1, y * 2 * (1.0f / 1024) - 1, z * 2 * (1.0f / 2048) - 1);
}

void AnimKey40_t::SetTranslation(const Vec4_t& v, float m, float r) {
    const std::uint32_t x = AnimKey_Quantise(v.x, m, r, 2048, 2047);
    const std::uint32_t y = AnimKey_Quantise(v.y, m, r, 1024, 1023);
    const std::uint32_t z = AnimKey_Quantise(v.z, m, r, 2048, 2047);
    // The caps passed above keep each value within its bit field, so no masks are needed here.
    PutU32(bytes + 1, x | y << 11 | z << 21);
}

// Negating x, y and z gives the same rotation with the opposite w, which suits the non-positive w
// that GetRotation rebuilds.
void AnimKey40_t::SetRotation(const Vec4_t& q) { SetTranslation(NonPositiveW(q), -1.0f, 2.0f); }

// 56-bit keys.

Vec4_t AnimKey56_t::GetTranslation(float m, float r) const {
    auto d = [&](int i) { return float(U16(bytes + 1 + 2 * i)) * r * (1.0f / 65536) + m; };
    return Vec4_t{d(0), d(1), d(2), 1.0f};
}

Vec4_t AnimKey56_t::GetRotation() const {
    auto d = [&](int i) { return float(U16(bytes + 1 + 2 * i)) * 2 * (1.0f / 65536) - 1; };
    return WithRebuiltW(d(0), d(1), d(2));
}

void AnimKey56_t::SetTranslation(const Vec4_t& v, float m, float r) {
    const float c[3] = {v.x, v.y, v.z};
    // A component at m + r scales to 65536, one more than the field holds, so the cap is 65535.
    for (int i = 0; i < 3; ++i) PutU16(bytes + 1 + 2 * i, AnimKey_Quantise(c[i], m, r, 65536, 65535));
}

void AnimKey56_t::SetRotation(const Vec4_t& q) { SetTranslation(NonPositiveW(q), -1.0f, 2.0f); }

// 72-bit keys.

Vec4_t AnimKey72_t::GetTranslation(float m, float r) const {
    // The divisor equals the setter's scale, so both ends of the range survive a round trip.
    auto d = [&](int i) { return float(U16(bytes + 1 + 2 * i)) * r / 65535 + m; };
    return Vec4_t{d(0), d(1), d(2), 1.0f};
}

Vec4_t AnimKey72_t::GetRotation() const {
    auto d = [&](int i) { return float(U16(bytes + 1 + 2 * i)) * 2 / 65535 - 1; };
    return Vec4_t{d(0), d(1), d(2), d(3)};
}

void AnimKey72_t::SetTranslation(const Vec4_t& v, float m, float r) {
    const float c[3] = {v.x, v.y, v.z};
    for (int i = 0; i < 3; ++i) PutU16(bytes + 1 + 2 * i, AnimKey_Quantise(c[i], m, r, 65535, 65535));
}

void AnimKey72_t::SetRotation(const Vec4_t& q) {
    // Fills bytes 1 to 6 only; w goes separately into bytes 7 and 8.
    SetTranslation(q, -1.0f, 2.0f);
    // w: round((w + 1) * 65535 * 0.5), clamped alike.
    const float v = (q.w + 1.0f) * 65535 * 0.5f;
    std::uint32_t w = 0;
    if (v >= 0.0f) {
        const float rounded = std::nearbyint(v);
        w = rounded >= 65535.0f ? 65535u : static_cast<std::uint32_t>(rounded);
    }
    PutU16(bytes + 7, w);
}

// 104-bit keys.

Vec4_t AnimKey104_t::GetTranslation(float, float) const {
    return Vec4_t{F32(bytes + 1), F32(bytes + 5), F32(bytes + 9), 1.0f};
}

Vec4_t AnimKey104_t::GetRotation() const { return WithRebuiltW(F32(bytes + 1), F32(bytes + 5), F32(bytes + 9)); }

void AnimKey104_t::SetTranslation(const Vec4_t& v, float, float) {
    PutF32(bytes + 1, v.x);
    PutF32(bytes + 5, v.y);
    PutF32(bytes + 9, v.z);
}

// The two zeros are ignored, since this format stores floats unscaled.
void AnimKey104_t::SetRotation(const Vec4_t& q) { SetTranslation(NonPositiveW(q), 0.0f, 0.0f); }

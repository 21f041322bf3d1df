// The key records of packed animations: byte records without padding whose
// byte 0 is the step to the next key of the track (0 on a track's last key)
// and whose bytes 1 and up hold three or four quantised components,
// little-endian. Translations are quantised over the animation's minimum m
// and range r, rotations over -1..1. Each record offers the same four
// operations; the set operations leave the step byte alone.
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstdint>

// One unsigned 32-bit word: x bits 0-10, y bits 11-20, z bits 21-31.
// Rotation w is rebuilt (never positive). Type code 0.
struct AnimKey40_t {
    std::uint8_t bytes[5];

    Vec4_t GetTranslation(float m, float r) const;
    Vec4_t GetRotation() const;
    void SetTranslation(const Vec4_t& value, float m, float r);
    // Stores the quaternion with w not positive (x, y, z negated when w > 0).
    void SetRotation(const Vec4_t& q);
    std::uint8_t Step() const { return bytes[0]; }
};

// Three unsigned 16-bit fields; w rebuilt. Type code 1.
struct AnimKey56_t {
    std::uint8_t bytes[7];

    Vec4_t GetTranslation(float m, float r) const;
    Vec4_t GetRotation() const;
    void SetTranslation(const Vec4_t& value, float m, float r);
    void SetRotation(const Vec4_t& q);
    std::uint8_t Step() const { return bytes[0]; }
};

// Four unsigned 16-bit fields (translations use three); all four rotation
// components stored, no sign change. The largest field decodes to exactly
// m + r. Type code 3.
struct AnimKey72_t {
    std::uint8_t bytes[9];

    Vec4_t GetTranslation(float m, float r) const;
    Vec4_t GetRotation() const;
    void SetTranslation(const Vec4_t& value, float m, float r);
    void SetRotation(const Vec4_t& q);
    std::uint8_t Step() const { return bytes[0]; }
};

// Three 32-bit floats as stored; rotation w rebuilt. Type code 2.
struct AnimKey104_t {
    std::uint8_t bytes[13];

    Vec4_t GetTranslation(float m, float r) const;
    Vec4_t GetRotation() const;
    void SetTranslation(const Vec4_t& value, float m, float r);
    void SetRotation(const Vec4_t& q);
    std::uint8_t Step() const { return bytes[0]; }
};

static_assert(sizeof(AnimKey40_t) == 5);
static_assert(sizeof(AnimKey56_t) == 7);
static_assert(sizeof(AnimKey72_t) == 9);
static_assert(sizeof(AnimKey104_t) == 13);

// The quantisation rule shared by the keys: v = ((c - m) * n) * (1 / r) in
// single precision, rounded to nearest (ties to even) and clamped to
// 0..max; 0 when r is not above 0 (and for NaN).
std::uint32_t AnimKey_Quantise(float c, float m, float r, float n, std::uint32_t max);

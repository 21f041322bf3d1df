#include "engine/qvt/scene/anim_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

std::uint32_t Word(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }
std::uint32_t Half(const std::uint8_t* p) { return p[0] | p[1] << 8; }

template <class Key>
Key Fresh(std::uint8_t step) {
    Key k;
    std::memset(k.bytes, 0xEE, sizeof k.bytes);
    k.bytes[0] = step;
    return k;
}

}  // namespace

TEST(AnimKeys, FortyBitLayoutAndExactCentre) {
    AnimKey40_t k = Fresh<AnimKey40_t>(7);
    k.SetTranslation(Vec4_t{0, 0, 0, 1}, -2.0f, 4.0f);
    EXPECT_EQ(k.Step(), 7);  // the step byte is left alone
    const std::uint32_t w = Word(k.bytes + 1);
    EXPECT_EQ(w & 0x7FF, 1024u);
    EXPECT_EQ((w >> 11) & 0x3FF, 512u);
    EXPECT_EQ(w >> 21, 1024u);
    const Vec4_t t = k.GetTranslation(-2.0f, 4.0f);
    EXPECT_EQ(t.x, 0.0f);
    EXPECT_EQ(t.y, 0.0f);
    EXPECT_EQ(t.z, 0.0f);
    EXPECT_EQ(t.w, 1.0f);
    // Clamping: below the minimum 0, above the range the field's maximum,
    // which decodes just below m + r.
    k.SetTranslation(Vec4_t{-10, 100, 1.999f, 1}, -2.0f, 4.0f);
    const std::uint32_t c = Word(k.bytes + 1);
    EXPECT_EQ(c & 0x7FF, 0u);
    EXPECT_EQ((c >> 11) & 0x3FF, 1023u);
    EXPECT_EQ(k.GetTranslation(-2.0f, 4.0f).y, 1023 * 4.0f * (1.0f / 1024) - 2.0f);
    // A range of 0 stores zeros and decodes the minimum.
    k.SetTranslation(Vec4_t{5, 6, 7, 1}, 3.0f, 0.0f);
    EXPECT_EQ(Word(k.bytes + 1), 0u);
    EXPECT_EQ(k.GetTranslation(3.0f, 0.0f).x, 3.0f);
}

TEST(AnimKeys, RotationsKeepWNonPositive) {
    const Vec4_t q{0.5f, -0.5f, 0.5f, 0.5f};  // w > 0: stored negated
    AnimKey56_t k56 = Fresh<AnimKey56_t>(1);
    k56.SetRotation(q);
    Vec4_t r = k56.GetRotation();
    EXPECT_NEAR(r.x, -0.5f, 1e-4f);
    EXPECT_NEAR(r.y, 0.5f, 1e-4f);
    EXPECT_NEAR(r.z, -0.5f, 1e-4f);
    EXPECT_NEAR(r.w, -0.5f, 1e-4f);
    AnimKey40_t k40 = Fresh<AnimKey40_t>(1);
    k40.SetRotation(q);
    r = k40.GetRotation();
    EXPECT_NEAR(r.x, -0.5f, 2e-3f);
    EXPECT_NEAR(r.w, -0.5f, 5e-3f);
    AnimKey104_t k104 = Fresh<AnimKey104_t>(0);
    k104.SetRotation(q);
    r = k104.GetRotation();
    EXPECT_EQ(r.x, -0.5f);
    EXPECT_EQ(r.y, 0.5f);
    EXPECT_EQ(r.w, -0.5f);

    // The 72-bit key stores all four components, signs unchanged; its ends
    // decode exactly.
    AnimKey72_t k72 = Fresh<AnimKey72_t>(2);
    k72.SetRotation(q);
    r = k72.GetRotation();
    EXPECT_NEAR(r.x, 0.5f, 2e-5f);
    EXPECT_NEAR(r.w, 0.5f, 2e-5f);
    k72.SetRotation(Vec4_t{-1, 1, -1, 1});
    EXPECT_EQ(Half(k72.bytes + 1), 0u);
    EXPECT_EQ(Half(k72.bytes + 3), 65535u);
    r = k72.GetRotation();
    EXPECT_EQ(r.x, -1.0f);
    EXPECT_EQ(r.y, 1.0f);
    EXPECT_EQ(r.w, 1.0f);
    EXPECT_EQ(k72.Step(), 2);
    k72.SetTranslation(Vec4_t{4, -1, 0, 1}, -1.0f, 5.0f);
    EXPECT_EQ(k72.GetTranslation(-1.0f, 5.0f).x, 4.0f);  // the maximum decodes to exactly m + r
    EXPECT_EQ(k72.GetTranslation(-1.0f, 5.0f).y, -1.0f);

    // Random unit quaternions: every rebuilt w is not positive and the
    // rotation is kept (up to the sign of the whole quaternion).
    std::mt19937 rng(5);
    std::normal_distribution<float> n(0.0f, 1.0f);
    for (int i = 0; i < 2000; ++i) {
        Vec4_t u{n(rng), n(rng), n(rng), n(rng)};
        const float l = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z + u.w * u.w);
        u = Vec4_t{u.x / l, u.y / l, u.z / l, u.w / l};
        k56.SetRotation(u);
        k40.SetRotation(u);
        k104.SetRotation(u);
        for (const Vec4_t& d : {k56.GetRotation(), k40.GetRotation(), k104.GetRotation()}) {
            ASSERT_LE(d.w, 0.0f);
            const float dot = std::fabs(d.x * u.x + d.y * u.y + d.z * u.z + d.w * u.w);
            EXPECT_NEAR(dot, 1.0f, 2e-2f);
        }
    }
}

TEST(AnimKeys, RoundingIsToNearestWithTiesToEven) {
    // With m = 0 and r = 65536 the 56-bit field value is the component itself.
    struct Case {
        float c;
        std::uint32_t q;
    };
    const Case cases[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {3.5f, 4}, {2.4f, 2}, {2.6f, 3}, {-0.4f, 0}, {-3, 0},
                          {65534.5f, 65534}, {65535.5f, 65535}, {70000, 65535}};
    for (const Case& c : cases) {
        AnimKey56_t k = Fresh<AnimKey56_t>(0);
        k.SetTranslation(Vec4_t{c.c, 0, 0, 1}, 0.0f, 65536.0f);
        EXPECT_EQ(Half(k.bytes + 1), c.q) << c.c;
        EXPECT_EQ(AnimKey_Quantise(c.c, 0.0f, 65536.0f, 65536, 65535), c.q);
    }
    EXPECT_EQ(AnimKey_Quantise(NAN, 0.0f, 1.0f, 2048, 2047), 0u);
    EXPECT_EQ(AnimKey_Quantise(1.0f, 0.0f, -1.0f, 2048, 2047), 0u);
}

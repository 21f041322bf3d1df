/*
 * Checks image resampling from its coefficient tables and the split of an axis into regions up to
 * whole bitmaps, through both bitmap_c::resample and VDPixmapResampler. Whole images are compared
 * with a plain scalar model: reference_for picks the kernel, reference_resample filters rows and
 * then columns, and blend computes one pixel. The model takes its tables from the library's own
 * BuildCoefficientTable, so an error there would appear on both sides; the filter tests guard
 * against that with values worked out by hand. Targets less than 16 pixels wide take a separate
 * direct Lanczos3 path and have their own tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine/servlib/image/bitmap.h"
#include "engine/servlib/image/resample/resample.h"
#include "engine/servlib/image/resample/resample_filters.h"
#include "engine/servlib/image/resample/resample_stages.h"
#include "tests/engine/servlib/bitmap_test_tools.h"

namespace {

using servlib::bitmap_c;

// Equal sizes and seeds must give equal pixels, since IntoItself builds its twin bitmaps this way.
// The single memcpy relies on 32-bit rows lying back to back, with a pitch of exactly w * 4.
bitmap_c random_bitmap(int w, int h, std::uint32_t seed) {
    bitmap_c b;
    b.create_32(w, h);
    const auto bytes = bitmap_test::pattern_bytes(std::size_t(w) * h * 4, seed);
    std::memcpy(b.bits(), bytes.data(), bytes.size());
    return b;
}

// Goes through memcpy, so the byte buffer needs no particular alignment. There is no bounds check:
// x and y must lie inside the bitmap.
std::uint32_t px(const bitmap_c& b, int x, int y) {
    std::uint32_t v;
    std::memcpy(&v, b.bits() + y * b.pitch() + x * 4, 4);
    return v;
}

// ---------------------------------------------------------------------------
// Filters

TEST(ResampleFilters, TapCountsAndPhaseSums) {
    struct Case {
        std::unique_ptr<servlib::IVDResamplerFilter> filter;
        int taps;
    };
    // Shrinking stretches the kernel by 1 / scale, and the tap count stays even. Linear at 0.3
    // reaches 3.33 source pixels to each side, rounded up to 4, hence 8 taps; Lanczos3 at 0.25
    // reaches 12, hence 24.
    Case cases[] = {
        {std::make_unique<servlib::VDResamplerLinearFilter>(1.0f), 2},
        {std::make_unique<servlib::VDResamplerLinearFilter>(0.5f), 4},
        {std::make_unique<servlib::VDResamplerLinearFilter>(0.3f), 8},
        {std::make_unique<servlib::VDResamplerCubicFilter>(1.0f, -0.75f), 4},
        {std::make_unique<servlib::VDResamplerCubicFilter>(0.5f, -0.6f), 8},
        {std::make_unique<servlib::VDResamplerLanczos3Filter>(1.0f), 6},
        {std::make_unique<servlib::VDResamplerLanczos3Filter>(0.25f), 24},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.filter->GetTapCount(), c.taps);
        const auto table = servlib::BuildCoefficientTable(*c.filter);
        // The table holds 256 phases one after another, with the taps of each phase side by side,
        // so phase p starts at p * taps.
        ASSERT_EQ(table.size(), std::size_t(c.taps) * 256);
        for (int p = 0; p < 256; ++p) {
            const int sum = std::accumulate(table.begin() + p * c.taps, table.begin() + (p + 1) * c.taps, 0);
            // A phase should sum to 16384, which is 1.0 in 14-bit fixed point. Rounding moves each
            // coefficient by at most a half, so k taps can drift by k / 2 in total.
            EXPECT_LE(std::abs(sum - 16384), c.taps / 2) << "taps " << c.taps << " phase " << p;
        }
    }
}

TEST(ResampleFilters, CoefficientValues) {
    const auto cubic = servlib::BuildCoefficientTable(servlib::VDResamplerCubicFilter(1.0f, -0.75f));
    // At phase 0 the taps sit at x = -1, 0, 1 and 2. The cubic is 1 at zero and 0 at the other
    // whole numbers, so the second tap carries the full 16384.
    EXPECT_EQ(std::vector<int>(cubic.begin(), cubic.begin() + 4), (std::vector<int>{0, 16384, 0, 0}));
    // Phase 128 of cubic A = -0.75 at x = -1.5, -0.5, 0.5, 1.5: -0.09375, 0.59375, ...
    EXPECT_EQ(std::vector<int>(cubic.begin() + 128 * 4, cubic.begin() + 129 * 4),
              (std::vector<int>{-1536, 9728, 9728, -1536}));

    // Linear at scale 0.5, phase 128: taps at -0.75, -0.25, 0.25, 0.75.
    const auto linear = servlib::BuildCoefficientTable(servlib::VDResamplerLinearFilter(0.5f));
    // The triangle gives 0.25, 0.75, 0.75, 0.25, which sums to 2. Normalised, that is 0.125 and
    // 0.375 of 16384, or 2048 and 6144.
    EXPECT_EQ(std::vector<int>(linear.begin() + 128 * 4, linear.begin() + 129 * 4),
              (std::vector<int>{2048, 6144, 6144, 2048}));

    // Lanczos3 at scale 1: phase 0 is the identity; phase 64 follows the
    // kernel at x = -2.25 ... 2.75, normalised.
    const auto lanczos = servlib::BuildCoefficientTable(servlib::VDResamplerLanczos3Filter(1.0f));
    EXPECT_EQ(std::vector<int>(lanczos.begin(), lanczos.begin() + 6), (std::vector<int>{0, 0, 16384, 0, 0, 0}));
    double k[6], sum = 0;
    // The sum is gathered along with the weights because the raw kernel values do not add up to
    // exactly 1.
    for (int i = 0; i < 6; ++i) sum += k[i] = servlib::lanczos3_kernel(-2.25 + i);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(lanczos[64 * 6 + i], k[i] / sum * 16384, 1.0) << i;
}

TEST(ResampleFilters, Lanczos3Kernel) {
    EXPECT_EQ(servlib::lanczos3_kernel(0.0), 1.0);
    EXPECT_EQ(servlib::lanczos3_kernel(3.0), 0.0);
    EXPECT_EQ(servlib::lanczos3_kernel(-4.0), 0.0);
    const double pi = 3.14159265358979323846;
    // The kernel equals 3 sin(pi x) sin(pi x / 3) / (pi x)^2. At 1.5 the sines are -1 and 1,
    // giving -3 on top; at 0.5 they are 1 and 0.5, giving 1.5.
    EXPECT_NEAR(servlib::lanczos3_kernel(1.5), -3.0 / (2.25 * pi * pi), 1e-12);
    EXPECT_NEAR(servlib::lanczos3_kernel(-0.5), 1.5 / (0.25 * pi * pi), 1e-12);
}

// ---------------------------------------------------------------------------
// Axis regions

TEST(ResampleAxis, RegionsOfEnlargingWithOffset) {
    // The window starts at u = -737280. Pixels are copies while even the last of the 4 taps is at
    // or before source pixel 0, that is while u < -131072, which takes 19 steps of 32768. Four
    // more steps bring u from -114688 up to 16384, past the clipped part, and the 9 pixels left
    // are active.
    servlib::ResampleAxis a;
    a.dudx = 32768;  // 16 -> 32
    a.Compute(0, 32, 0, -10 * 65536, 16, 4);
    EXPECT_EQ(a.dx, 32);
    EXPECT_EQ(a.dx_precopy, 19);
    EXPECT_EQ(a.dx_preclip, 4);
    EXPECT_EQ(a.dx_active, 9);
    EXPECT_EQ(a.dx_postclip, 0);
    EXPECT_EQ(a.dx_postcopy, 0);
    EXPECT_EQ(a.dx_dualclip, 0);
    // Compute leaves u at the first pixel that needs filtering, with the leading copies already
    // stepped over.
    EXPECT_EQ(a.u, -737280 + 19 * 32768);

    // Source narrower than the window: no active pixel, the clipped ones
    // become dual-clip.
    servlib::ResampleAxis b;
    b.dudx = 16384;  // 2 -> 8
    b.Compute(0, 8, 0, 0, 2, 4);
    EXPECT_EQ(b.dx_precopy, 0);
    EXPECT_EQ(b.dx_active, 0);
    EXPECT_EQ(b.dx_preclip, 0);
    EXPECT_EQ(b.dx_postclip, 0);
    EXPECT_EQ(b.dx_dualclip, 8);
    // Half a step is 8192; taking off two source pixels for the 4-tap window and adding half a
    // pixel gives 8192 - 131072 + 32768 = -90112.
    EXPECT_EQ(b.u, -90112);

    // Plain shrink 64 -> 32 with a 4-tap window: clip, active, clip, copy.
    servlib::ResampleAxis c;
    c.dudx = 131072;
    c.Compute(0, 32, 0, 0, 64, 4);
    // The regions must cover the destination exactly, with no pixel lost or counted twice.
    EXPECT_EQ(c.dx_precopy + c.dx_preclip + c.dx_active + c.dx_postclip + c.dx_postcopy + c.dx_dualclip, 32);
    EXPECT_EQ(c.dx_precopy, 0);
    EXPECT_EQ(c.dx_preclip, 1);   // u = -32768
    EXPECT_EQ(c.dx_active, 30);   // while u < 61 * 65536
    EXPECT_EQ(c.dx_postclip, 1);  // taps 61 .. 64
    EXPECT_EQ(c.dx_postcopy, 0);
}

// ---------------------------------------------------------------------------
// Whole resamples against a reference written from the formulas: 16.16
// positions, copies beyond the edges, clamped taps elsewhere, 14-bit kernels
// (or the fixed linear blend), rows filtered first.

struct Reference {
    // One kind serves both axes. The tables stay empty for point and linear, which compute their
    // weights directly from the position.
    enum Kind { point, linear, table } kind;
    std::vector<std::int32_t> xtable, ytable;
    int kx = 1, ky = 1;
};

// Returns the 16.16 source position of the first tap for destination pixel x1: the pixel centre
// times the step, rounded, plus the source offset, less half the window. For a same-size cubic
// this is 32768 - 131072 + 32768 = -65536, so the taps cover source pixels -1 to 2 and the second
// one lands on pixel 0.
std::int64_t first_u(std::int64_t x1, std::int32_t fx1, std::int64_t step, std::int32_t fu, int k) {
    return ((((x1 << 16) - fx1 + 0x8000) * step + 0x8000) >> 16) + fu - k * 32768 + 0x8000;
}

// Computes one output pixel from a row or column whose window starts at u. The line must not be
// empty, as both edge copies index into it.
std::uint32_t blend(const std::vector<std::uint32_t>& line, std::int64_t u, int k, Reference::Kind kind,
                    const std::vector<std::int32_t>& table) {
    const std::int64_t w = std::int64_t(line.size());
    // True when the last tap is at source pixel 0 or before, so the whole window would be clamped
    // to that one pixel. The next test is its mirror at the far end.
    if (u + (k - 1) * 65536 < 65536) return line[0];
    if (u >= (w - 1) * 65536) return line[std::size_t(w - 1)];
    auto at = [&](std::int64_t i) { return line[std::size_t(std::clamp<std::int64_t>(i, 0, w - 1))]; };
    // The shift rounds down for negative positions too, and the phase agrees with it: u = -32768
    // gives pixel -1 and phase 128, halfway to pixel 0.
    const std::int64_t i0 = u >> 16;
    const std::uint32_t phase = std::uint32_t(u >> 8) & 255;
    std::uint32_t out = 0;
    for (int ch = 0; ch < 4; ++ch) {
        std::int32_t v;
        if (kind == Reference::point) {
            v = std::int32_t(at(i0) >> (8 * ch) & 255);
        } else if (kind == Reference::linear) {
            // The two weights add up to 256 and the shift drops the fraction. This blend
            // truncates, unlike the table path, which rounds.
            v = std::int32_t(((at(i0) >> (8 * ch) & 255) * (256 - phase) + (at(i0 + 1) >> (8 * ch) & 255) * phase) >> 8);
        } else {
            // Starts at half of 1 << 14 so that the final shift rounds to nearest. The clamp is
            // needed because negative lobes can push a sum below 0 or above 255.
            std::int32_t sum = 0x2000;
            for (int t = 0; t < k; ++t) sum += table[phase * k + t] * std::int32_t(at(i0 + t) >> (8 * ch) & 255);
            v = std::clamp(sum >> 14, 0, 255);
        }
        out |= std::uint32_t(v) << (8 * ch);
    }
    return out;
}

// Filters every source row to the target width, then every resulting column to the target height.
// The order affects the result, because the first pass already rounds and clamps to 8 bits before
// the second one reads it.
std::vector<std::uint32_t> reference_resample(const bitmap_c& src, int dw, int dh, const Reference& r, double sx = 0,
                                              double sy = 0) {
    const int sw = src.width(), sh = src.height();
    // The step is cut to whole 16.16 units: 20 to 37 pixels gives 1310720 / 37 = 35424.86, so
    // 35424. Rounding it up instead would shift positions further with each pixel.
    const std::int64_t xstep = std::int64_t(std::floor(std::floor(sw * 65536.0) / dw));
    const std::int64_t ystep = std::int64_t(std::floor(std::floor(sh * 65536.0) / dh));
    const std::int32_t fsx = std::int32_t(sx * 65536), fsy = std::int32_t(sy * 65536);
    // Rows filtered horizontally.
    std::vector<std::vector<std::uint32_t>> rows(static_cast<std::size_t>(sh), std::vector<std::uint32_t>(static_cast<std::size_t>(dw)));
    for (int y = 0; y < sh; ++y) {
        std::vector<std::uint32_t> line(static_cast<std::size_t>(sw));
        for (int x = 0; x < sw; ++x) line[std::size_t(x)] = px(src, x, y);
        const std::int64_t u0 = first_u(0, 0, xstep, fsx, r.kx);
        for (int x = 0; x < dw; ++x) rows[std::size_t(y)][std::size_t(x)] = blend(line, u0 + x * xstep, r.kx, r.kind, r.xtable);
    }
    std::vector<std::uint32_t> out(std::size_t(dw) * dh);
    const std::int64_t v0 = first_u(0, 0, ystep, fsy, r.ky);
    for (int x = 0; x < dw; ++x) {
        std::vector<std::uint32_t> column(static_cast<std::size_t>(sh));
        for (int y = 0; y < sh; ++y) column[std::size_t(y)] = rows[std::size_t(y)][std::size_t(x)];
        for (int y = 0; y < dh; ++y)
            out[std::size_t(y) * dw + x] = blend(column, v0 + y * ystep, r.ky, r.kind, r.ytable);
    }
    return out;
}

// Translates a resample code into the matching model. Codes 1 and 2 only interpolate and keep
// scale 1 even when shrinking; the others widen their kernel by the shrink ratio, separately for
// each axis.
Reference reference_for(int code, int sw, int sh, int dw, int dh) {
    Reference r;
    const bool interp = code == 1 || code == 2;
    const float scale_x = float(interp || sw <= dw ? 1.0 : double(dw) / sw);
    const float scale_y = float(interp || sh <= dh ? 1.0 : double(dh) / sh);
    auto use = [&](const servlib::IVDResamplerFilter& fx, const servlib::IVDResamplerFilter& fy) {
        r.kind = Reference::table;
        r.xtable = servlib::BuildCoefficientTable(fx);
        r.ytable = servlib::BuildCoefficientTable(fy);
        r.kx = fx.GetTapCount();
        r.ky = fy.GetTapCount();
    };
    switch (code) {
        case 1: case 3:
            // The fixed blend is used only if neither axis shrinks. As kind is shared by both
            // axes, a size that shrinks one and enlarges the other cannot be modelled here for
            // code 3.
            if (scale_x >= 1 && scale_y >= 1) {
                r.kind = Reference::linear;
                r.kx = r.ky = 2;
            } else {
                // Mixed fixed/table stages do not occur in these cases.
                use(servlib::VDResamplerLinearFilter(scale_x), servlib::VDResamplerLinearFilter(scale_y));
            }
            break;
        case 2: case 4: case 5: case 6: {
            // Codes 2 and 4 share the factor -0.75 and differ only in scale: 2 keeps four taps,
            // while 4 widens when shrinking.
            const float a = code == 5 ? -0.6f : code == 6 ? -1.0f : -0.75f;
            use(servlib::VDResamplerCubicFilter(scale_x, a), servlib::VDResamplerCubicFilter(scale_y, a));
            break;
        }
        case 7:
            use(servlib::VDResamplerLanczos3Filter(scale_x), servlib::VDResamplerLanczos3Filter(scale_y));
            break;
        default:
            r.kind = Reference::point;
    }
    return r;
}

TEST(Resample, MatchesReferenceForEveryFilter) {
    // No target is narrower than 16 pixels, since those would go to direct Lanczos3 whatever the
    // code. A size added here must also not shrink just one axis.
    const struct { int sw, sh, dw, dh; } sizes[] = {
        {20, 17, 37, 41},  // enlarge
        {64, 48, 21, 16},  // shrink
        {40, 40, 16, 16},  // shrink both ways, fixed stages when interpolating only
        {1, 5, 16, 16},    // one source column
        {3, 2, 19, 16},    // window wider than the source
        {33, 33, 33, 33},  // same size
    };
    for (const auto& s : sizes) {
        const bitmap_c src = random_bitmap(s.sw, s.sh, std::uint32_t(s.sw * 100 + s.sh));
        for (int code = 0; code <= 9; ++code) {
            // Code 8 is not compared. Code 9 falls to the default case of reference_for and is
            // held to point sampling.
            if (code == 8) continue;
            bitmap_c dst;
            ASSERT_TRUE(src.resample(dst, s.dw, s.dh, code));
            ASSERT_EQ(dst.width(), s.dw);
            ASSERT_EQ(dst.height(), s.dh);
            ASSERT_EQ(dst.bits_per_pixel(), 32u);
            const auto expect = reference_resample(src, s.dw, s.dh, reference_for(code, s.sw, s.sh, s.dw, s.dh));
            // Counts every mismatch but prints only the first three, so a broken filter does not
            // flood the log.
            int bad = 0;
            for (int y = 0; y < s.dh; ++y)
                for (int x = 0; x < s.dw; ++x)
                    if (px(dst, x, y) != expect[std::size_t(y) * s.dw + x] && bad++ < 3)
                        ADD_FAILURE() << "code " << code << " " << s.sw << "x" << s.sh << "->" << s.dw << "x" << s.dh
                                      << " at " << x << "," << y << ": " << std::hex << px(dst, x, y) << " expected "
                                      << expect[std::size_t(y) * s.dw + x];
            EXPECT_EQ(bad, 0) << "code " << code;
        }
    }
}

TEST(Resample, IntoItself) {
    bitmap_c b = random_bitmap(20, 20, 12);
    // Generated again from the same seed rather than copied, so it cannot share storage with b.
    const bitmap_c original = random_bitmap(20, 20, 12);
    bitmap_c expect;
    ASSERT_TRUE(original.resample(expect, 32, 24, 7));
    // Source and destination are one object, so the old pixels must stay readable until the last
    // output pixel is computed.
    ASSERT_TRUE(b.resample(b, 32, 24, 7));
    ASSERT_EQ(b.width(), 32);
    EXPECT_EQ(std::memcmp(b.bits(), expect.bits(), 32 * 24 * 4), 0);
}

// With equal sizes the step is exactly 65536 and every window falls on phase 0, where one tap
// holds all 16384. The rounded sum (v * 16384 + 8192) >> 14 gives back v unchanged.
TEST(Resample, SameSizeIsIdentityForEveryFilter) {
    const bitmap_c src = random_bitmap(24, 18, 77);
    for (int code = 0; code <= 7; ++code) {
        bitmap_c dst;
        ASSERT_TRUE(src.resample(dst, 24, 18, code));
        EXPECT_EQ(std::memcmp(dst.bits(), src.bits(), 24 * 18 * 4), 0) << "code " << code;
    }
}

TEST(Resample, StageChoice) {
    servlib::VDPixmapResampler r;
    // Interpolation-only linear keeps the fixed 2-tap stages when shrinking;
    // the filtered form takes 4-tap table stages.
    ASSERT_TRUE(r.Init(32, 32, 8, 64, 64, 8, servlib::resampler_filter_linear, 0, true));
    // Init takes the destination size first, so this halves 64 to 32. The window sizes reveal
    // which stages were chosen.
    EXPECT_EQ(r.HorizWindow(), 2);
    EXPECT_EQ(r.VertWindow(), 2);
    ASSERT_TRUE(r.Init(32, 32, 8, 64, 64, 8, servlib::resampler_filter_linear, 0, false));
    EXPECT_EQ(r.HorizWindow(), 4);
    EXPECT_EQ(r.VertWindow(), 4);
    EXPECT_EQ(servlib::GetCpuExtensions(), 0x24u);
    // The horizontal filter decides both directions.
    ASSERT_TRUE(r.Init(32, 16, 8, 16, 64, 8, servlib::resampler_filter_lanczos3, servlib::resampler_filter_point, false));
    // The width doubles from 16 to 32 and keeps the plain 6 taps; the height shrinks from 64 to
    // 16, a ratio of 4, which makes 24.
    EXPECT_EQ(r.HorizWindow(), 6);
    EXPECT_EQ(r.VertWindow(), 24);
    ASSERT_TRUE(r.Init(32, 32, 8, 16, 16, 8, servlib::resampler_filter_point, servlib::resampler_filter_cubic, false));
    // The cubic given for the vertical direction has no effect: both windows are the single tap of
    // point sampling.
    EXPECT_EQ(r.HorizWindow(), 1);
    EXPECT_EQ(r.VertWindow(), 1);
    // Formats other than 8, or unequal ones, are refused; so are empty sizes.
    EXPECT_FALSE(r.Init(32, 32, 8, 16, 16, 7, servlib::resampler_filter_point, 0, false));
    EXPECT_FALSE(r.Init(32, 32, 9, 16, 16, 9, servlib::resampler_filter_point, 0, false));
    EXPECT_FALSE(r.Init(0, 32, 8, 16, 16, 8, servlib::resampler_filter_point, 0, false));
    EXPECT_EQ(r.HorizWindow(), 1);  // no stage after a refused Init
}

TEST(Resample, NegativeSourceOffsetCopiesEdgePixels) {
    const bitmap_c src = random_bitmap(16, 16, 5);
    bitmap_c dst;
    dst.create_32(32, 32);
    // Fills the target with a known value first, so pixels that Process leaves unwritten show up
    // as mismatches.
    dst.fill_rect({0, 0}, {32, 32}, 0xDEADBEEF);
    servlib::VDPixmapResampler r;
    r.SetCubicFactor(-0.75);
    ASSERT_TRUE(r.Init(32, 32, 8, 16, 16, 8, servlib::resampler_filter_cubic, 0, false));
    r.Process(servlib::pixmap_from_bitmap(dst), 0, 0, 32, 32, servlib::pixmap_from_bitmap(src), -10, -3);

    Reference ref;
    ref.kind = Reference::table;
    // Both axes enlarge, so the cubic stays at scale 1 with its 4 taps.
    ref.kx = ref.ky = 4;
    ref.xtable = ref.ytable = servlib::BuildCoefficientTable(servlib::VDResamplerCubicFilter(1.0f, -0.75f));
    // With offset -3 the first row window starts at 16384 - 196608 - 131072 + 32768 = -278528.
    // Rows 0 to 4 stay below -131072 and are copies; row 5, at -114688, is the first to be
    // filtered.
    const auto expect = reference_resample(src, 32, 32, ref, -10, -3);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(px(dst, x, y), expect[std::size_t(y) * 32 + x]) << x << "," << y;
    // The first 19 columns lie wholly left of the source, the first 5 rows
    // wholly above it: copies of source pixel (0, 0), not filtered.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 19; ++x) EXPECT_EQ(px(dst, x, y), px(src, 0, 0)) << x << "," << y;
}

TEST(Resample, PartialRectangleWritesOnlyInside) {
    const bitmap_c src = random_bitmap(20, 20, 6);
    bitmap_c dst;
    dst.create_32(40, 40);
    dst.fill_rect({0, 0}, {40, 40}, 0x01020304);
    servlib::VDPixmapResampler r;
    ASSERT_TRUE(r.Init(20, 20, 8, 20, 20, 8, servlib::resampler_filter_point, 0, true));
    // Corner at (5.5, 10.2) rounds to (6, 10); the end (25.4, 30.5) to (25, 31).
    r.Process(servlib::pixmap_from_bitmap(dst), 5.5, 10.2, 25.4, 30.5, servlib::pixmap_from_bitmap(src), 0, 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            // The rounded rectangle excludes its right and bottom ends, so it covers 19 by 21
            // pixels. Only the pixels outside are checked.
            const bool inside = x >= 6 && x < 25 && y >= 10 && y < 31;
            if (!inside) {
                ASSERT_EQ(px(dst, x, y), 0x01020304u) << x << "," << y;
            }
        }
    // Empty and reversed rectangles.
    bitmap_c before = dst;
    // The snapshot must own its pixels. If it shared them with dst, the final memcmp would compare
    // a buffer with itself and pass whatever Process had written.
    before.make_unique();
    // Both 3 and 3.2 round to 3, so the rectangle has no width.
    r.Process(servlib::pixmap_from_bitmap(dst), 3, 3, 3.2, 20, servlib::pixmap_from_bitmap(src), 0, 0);
    // The left end at 50 is already past the 40-pixel width, so the right end, once cut to the
    // bitmap, comes before it.
    r.Process(servlib::pixmap_from_bitmap(dst), 50, 0, 60, 20, servlib::pixmap_from_bitmap(src), 0, 0);
    EXPECT_EQ(std::memcmp(dst.bits(), before.bits(), 40 * 40 * 4), 0);
}

TEST(Resample, OneColumnSourceGivesEqualRows) {
    // With a single source column every horizontal tap is clamped to it, so each output row must
    // be one repeated colour. Only the vertical filter changes anything.
    const bitmap_c src = random_bitmap(1, 9, 8);
    bitmap_c dst;
    ASSERT_TRUE(src.resample(dst, 16, 16, 4));
    for (int y = 0; y < 16; ++y)
        for (int x = 1; x < 16; ++x) ASSERT_EQ(px(dst, x, y), px(dst, 0, y)) << x << "," << y;
}

// Column stages round every pixel alike, whatever the row width.
TEST(Resample, ColumnStagesRoundTailPixelsLikeTheRest) {
    servlib::VDResamplerSeparableCubicColStage cubic(-0.75f);
    servlib::VDResamplerSeparableTableColStage lanczos{servlib::VDResamplerLanczos3Filter(0.5f)};
    // The cast gives both list entries the same pointer type, without which the loop's list type
    // could not be deduced.
    for (servlib::VDResamplerSeparableTableColStage* stage : {static_cast<servlib::VDResamplerSeparableTableColStage*>(&cubic), &lanczos}) {
        const int k = stage->GetWindowSize();
        // Taken in groups of four, widths 5, 7 and 9 leave 1, 3 and 1 pixels over, and width 1 is
        // nothing but a tail.
        for (const std::uint32_t w : {1u, 4u, 5u, 7u, 9u}) {
            std::vector<std::vector<std::uint32_t>> rows(static_cast<std::size_t>(k));
            std::vector<const std::uint32_t*> ptrs;
            for (int t = 0; t < k; ++t) {
                // Each row has its own seed, so taps applied to the wrong rows would change the
                // result.
                const auto bytes = bitmap_test::pattern_bytes(w * 4, std::uint32_t(t + 50));
                rows[std::size_t(t)].resize(w);
                std::memcpy(rows[std::size_t(t)].data(), bytes.data(), w * 4);
                // Every pixel of a row the same, so every output must be equal.
                std::fill(rows[std::size_t(t)].begin(), rows[std::size_t(t)].end(), rows[std::size_t(t)][0]);
                // The row was resized before its address is taken and is not resized again, so the
                // pointer stays valid for all the calls below.
                ptrs.push_back(rows[std::size_t(t)].data());
            }
            // Only bits 8 to 15 select the phase, so these positions test phases 0, 85, 128 and
            // 255.
            for (const std::uint32_t v : {0u, 0x5500u, 0x8000u, 0xFF00u}) {
                std::vector<std::uint32_t> out(w, 0);
                stage->ProcessColumn(out.data(), ptrs.data(), w, v);
                const std::int32_t* c = stage->table().phase((v >> 8) & 255);
                std::uint32_t expect = 0;
                for (int ch = 0; ch < 4; ++ch) {
                    std::int32_t sum = 0x2000;
                    for (int t = 0; t < k; ++t) sum += c[t] * std::int32_t(ptrs[std::size_t(t)][0] >> (8 * ch) & 255);
                    expect |= std::uint32_t(std::clamp(sum >> 14, 0, 255)) << (8 * ch);
                }
                // The pixels within a row are equal, so one expected value serves the whole
                // output; a tail rounded differently would differ from it.
                for (std::uint32_t x = 0; x < w; ++x) ASSERT_EQ(out[x], expect) << "w " << w << " x " << x;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Small targets

TEST(Resample, SmallTargetsUseDirectLanczos) {
    const bitmap_c src = random_bitmap(30, 50, 9);
    std::vector<std::uint8_t> direct(15 * 40 * 4);
    // The direct resize is the yardstick here, and it returns 1 on success. Its output is tightly
    // packed, 15 * 4 bytes per row, as the memcmp below expects of the bitmap too.
    ASSERT_EQ(servlib::lanczos3_resize(src.bits(), 30, 50, direct.data(), 15, 40, 3.0), 1);
    // Code 0 would be point sampling; below 16 wide it is Lanczos3 all the same.
    bitmap_c dst;
    ASSERT_TRUE(src.resample(dst, 15, 40, 0));
    EXPECT_EQ(std::memcmp(dst.bits(), direct.data(), direct.size()), 0);
}

TEST(Resample, Lanczos3ResizeValues) {
    // One row 4 -> 2: output 0 weighs source 0..3 at distances 0, 0.5, 1, 1.5
    // (scale 0.5); the single row is kept.
    const std::uint8_t src[16] = {100, 0, 255, 7, 200, 0, 255, 7, 50, 0, 255, 7, 0, 0, 255, 7};
    std::uint8_t dst[8] = {};
    ASSERT_EQ(servlib::lanczos3_resize(src, 4, 1, dst, 2, 1, 3.0), 1);
    double w[4], total = 0;
    // The weights are 1, 0.608, 0 and -0.135, about 1.473 in total. Channel 0 is then (100 + 200 *
    // 0.608) / 1.473 = 150.45, stored as 150 because the result is truncated, not rounded.
    for (int j = 0; j < 4; ++j) total += w[j] = servlib::lanczos3_kernel(-j * 0.5);
    for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (int j = 0; j < 4; ++j) sum += w[j] * src[4 * j + c];
        EXPECT_EQ(dst[c], std::uint8_t(std::clamp(std::trunc(sum / total), 0.0, 255.0))) << c;
    }
    EXPECT_NE(dst[0], 100);  // a blend, not a copy

    std::uint8_t copy[16];
    // Equal sizes must return the source bytes exactly, without filter error.
    EXPECT_EQ(servlib::lanczos3_resize(src, 4, 1, copy, 4, 1, 3.0), 1);
    EXPECT_EQ(std::memcmp(copy, src, 16), 0);
    // A zero source width, a null source and a zero target height are each refused with 0.
    EXPECT_EQ(servlib::lanczos3_resize(src, 0, 1, copy, 4, 1, 3.0), 0);
    EXPECT_EQ(servlib::lanczos3_resize(nullptr, 4, 1, copy, 4, 1, 3.0), 0);
    EXPECT_EQ(servlib::lanczos3_resize(src, 4, 1, copy, 4, 0, 3.0), 0);
}

TEST(Resample, RefusesSourcesItCannotRead) {
    bitmap_c rgb;
    // A 24-bit source is refused even though its size is valid; the source that has no pixels and
    // the target of zero width below must fail as well.
    rgb.create_24(20, 20);
    bitmap_c dst;
    EXPECT_FALSE(rgb.resample(dst, 32, 32, 7));
    const bitmap_c empty;
    EXPECT_FALSE(empty.resample(dst, 32, 32, 7));
    const bitmap_c src = random_bitmap(8, 8, 1);
    EXPECT_FALSE(src.resample(dst, 0, 32, 7));
}

}  // namespace

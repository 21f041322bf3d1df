// The wave noise generator: noise frames from the seeded C-runtime sequence,
// octave amplitudes and frame weights, the shared time step, the time wrap,
// the octave values, the grid corners from a range matrix, the texture
// formats the filtering allows and the textures on the null device.
#include "engine/qvt/world/software_noisemaker.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/servlib/maths/random.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace platform;
namespace null = platform::d3d9null;

namespace noisemaker_test {

// Here 16x16 noise frames and a packed size of 128 come out of kLevel1, 32x32 and 256 out of
// kLevel2; the last two values are the width and height of the height-normal map.
const WaterQualityParams_t kLevel1{5, 4, 256, 512, 512};
const WaterQualityParams_t kLevel2{6, 4, 256, 512, 1024};

TEST(SoftwareNoisemaker, OneSeedGivesTheSameSmoothedNoiseFrames) {
    // The constructor draws its noise from the shared generator, so the seed is set again before
    // each one; otherwise b would go on from where a stopped and get other frames.
    servlib::crt_random().seed(1234);
    software_noisemaker_c a(33, 65, kLevel1);
    servlib::crt_random().seed(1234);
    software_noisemaker_c b(33, 65, kLevel1);
    ASSERT_EQ(a.NoiseSize(), 16);
    ASSERT_EQ(a.PackedSize(), 128);
    // Steps of 51 take in frames 0, 51, 102, 153, 204 and 255, so the first and the last are both
    // compared.
    for (int f = 0; f < 256; f += 51)
        for (int n = 0; n < 256; ++n) ASSERT_EQ(a.NoiseFrame(f)[n], b.NoiseFrame(f)[n]) << f << " " << n;

    // Frame 0 by hand: raw values in -2..2, each texel six times its own
    // value plus its eight neighbours (wrapping), over 14.
    servlib::crt_random_c rnd(1234);
    // Frame 0 takes the first 256 draws after the seed, row by row, so a private generator with
    // the same seed can rebuild it.
    std::vector<float> raw(256);
    for (float& r : raw) r = (static_cast<float>(rnd.next()) / 32767.0f - 0.5f) * 4.0f;
    // (0, 0) and (15, 15) need neighbours across both edges, (7, 0) only across the top one, and
    // (3, 9) has all its neighbours inside.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{15, 15}, std::pair{7, 0}, std::pair{3, 9}}) {
        float sum = 0.0f;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                // The mask wraps both ways: -1 & 15 is 15 and 16 & 15 is 0.
                const float v = raw[((y + dy) & 15) * 16 + ((x + dx) & 15)];
                sum += (dx == 0 && dy == 0) ? 6.0f * v : v;
            }
        // The factor is 1/14, the weights being 6 + 8 * 1, so a frame of equal values would pass
        // through unchanged.
        EXPECT_FLOAT_EQ(a.NoiseFrame(0)[y * 16 + x], sum * 0.0714285746f) << x << " " << y;
    }
    software_noisemaker_c level2(33, 65, kLevel2);
    EXPECT_EQ(level2.NoiseSize(), 32);
    EXPECT_EQ(level2.PackedSize(), 256);
}

TEST(SoftwareNoisemaker, AmplitudesSumToOneAndWeightsToOneAndAHalfAmplitudes) {
    software_noisemaker_c noise(33, 65, kLevel1);
    noise.animationSpeed = 0.0f;
    noise.CalcNoise();
    ASSERT_EQ(noise.ActiveOctaves(), 8);
    float sum = 0.0f;
    for (int i = 0; i < 8; ++i) sum += noise.Amplitudes()[i];
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    // A ratio of 0.607 and a sum of one fix the first of eight amplitudes at 0.393 / (1 -
    // 0.607^8), about 0.400.
    for (int i = 1; i < 8; ++i) EXPECT_NEAR(noise.Amplitudes()[i] / noise.Amplitudes()[i - 1], 0.607f, 1e-5f);
    for (double f : {0.0, 0.1, 0.25, 0.5, 0.77, 0.999}) {
        float w[3];
        software_noisemaker_c::FrameWeights(f, 0.4f, w);
        // The weights total 1.5 * 0.4 = 0.6 at every fraction tried, so the strength of an octave
        // does not pulse as time moves from one frame to the next.
        EXPECT_NEAR(w[0] + w[1] + w[2], 0.6f, 1e-5f) << f;
    }
    // The new count takes effect at the next CalcNoise, which scales the amplitudes again: the
    // first three of the eight would sum to only about 0.79.
    noise.octaveCount = 3;
    noise.CalcNoise();
    EXPECT_EQ(noise.ActiveOctaves(), 3);
    EXPECT_NEAR(noise.Amplitudes()[0] + noise.Amplitudes()[1] + noise.Amplitudes()[2], 1.0f, 1e-6f);
}

TEST(SoftwareNoisemaker, TheSharedStepEasesTowardsTheSpeedAndTimeWraps) {
    // The frame step is global state, so it is kept here and put back on the last line for the
    // tests that follow.
    const float savedStep = DevirGetFrameStep();
    DevirAdvanceScene(0.01f, 1.0f);
    software_noisemaker_c a(33, 65, kLevel1);
    software_noisemaker_c b(33, 65, kLevel1);
    a.animationSpeed = 50.0f;
    for (int i = 0; i < 20; ++i) a.CalcNoise();
    const double step = software_noisemaker_c::SharedTimeStep();
    ASSERT_GT(step, 0.0);
    // Speed 0: the one filter value decays by 0.99 a frame, whichever
    // generator runs it, and the waves slow to a stop.
    b.animationSpeed = 0.0f;
    b.CalcNoise();
    EXPECT_NEAR(software_noisemaker_c::SharedTimeStep(), 0.99 * step, 1e-12);
    // 0.99^3000 is about 8e-14, so even a step of 0.5 shrinks to some 4e-14, well under the 1e-12
    // allowed below.
    for (int i = 0; i < 3000; ++i) b.CalcNoise();
    const double frozen = b.Time();
    b.CalcNoise();
    EXPECT_LT(b.Time() - frozen, 1e-12);

    a.SetTime(255.999);
    // b has run the shared step down to almost nothing, so a needs many frames to bring it up
    // again before the wrap can be tried.
    for (int i = 0; i < 200; ++i) a.CalcNoise();  // the step settles back near 0.5 frames
    a.SetTime(255.9);
    a.CalcNoise();
    const double now = software_noisemaker_c::SharedTimeStep();
    // Time stands 0.1 short of 256, so only a step above 0.1 crosses the end in one call.
    ASSERT_GT(now, 0.1);
    // The wrap takes 256 off and keeps the rest: a step of 0.4 would lead from 255.9 to 0.3, not
    // to 0.
    EXPECT_NEAR(a.Time(), 255.9 + now - 256.0, 1e-9);
    DevirAdvanceScene(savedStep, 1.0f);
}

TEST(SoftwareNoisemaker, OctavesBlendThreeFramesAroundTheTime) {
    software_noisemaker_c noise(33, 65, kLevel1);
    noise.animationSpeed = 0.0f;
    for (double t : {0.0, 3.25, 254.5, 255.75}) {
        noise.SetTime(t);
        noise.CalcNoise();
        double m = 1.0;
        // Each octave runs 1.27 times as fast as the one before, so the last moves about 5.3
        // frames for each frame of the first.
        for (int i = 0; i < 8; ++i, m *= 1.27f) {
            double whole = 0.0;
            // Time is read back instead of using t, because CalcNoise may still add what an
            // earlier test left in the shared step.
            const double f = std::modf(noise.Time() * m, &whole);
            float w[3];
            software_noisemaker_c::FrameWeights(f, noise.Amplitudes()[i], w);
            const auto k = static_cast<int>(whole);
            for (int n : {0, 17, 255}) {
                // The frame index wraps at 256: time 255.75 blends frames 255, 0 and 1 in octave
                // 0, and time 254.5 gives octave 1 position 323.2, so frames 67, 68 and 69. The
                // last step moves the signed sum so that zero noise lands on 0.5.
                const float expected = 0.5f + 0.5f * (w[0] * noise.NoiseFrame(k & 255)[n] +
                                                      w[1] * noise.NoiseFrame((k + 1) & 255)[n] +
                                                      w[2] * noise.NoiseFrame((k + 2) & 255)[n]);
                EXPECT_NEAR(noise.Octave(i)[n], expected, 1e-5f) << t << " " << i << " " << n;
            }
        }
    }
}

TEST(SoftwareNoisemaker, CornersAreWhereTheRaysMeetThePlane) {
    software_noisemaker_c noise(33, 65, kLevel1);
    // (u, v, z, w) -> (u, z + 0.5 w, v, 0.5 z + w): rays along y, meeting
    // y = 0 a quarter of the way, at w 0.75.
    D3DXMATRIX range{};
    range.m[0][0] = 1.0f;
    range.m[1][2] = 1.0f;
    range.m[2][1] = 1.0f;
    range.m[2][3] = 0.5f;
    range.m[3][1] = 0.5f;
    range.m[3][3] = 1.0f;
    // On a ray from z -1 to z 1 at w 1, y goes from -0.5 to 1.5 and is zero at z -0.5, where w is
    // 0.5 * -0.5 + 1 = 0.75.
    noise.CalcCorners(range);
    // The order is u first, then v. The two corners at low v lie 0.01 outside the unit square, the
    // other two exactly on it, and x and z are not divided by w.
    const float expected[4][4] = {
        {-0.01f, 0.0f, -0.01f, 0.75f}, {1.01f, 0.0f, -0.01f, 0.75f}, {0.0f, 0.0f, 1.0f, 0.75f}, {1.0f, 0.0f, 1.0f, 0.75f}};
    for (int c = 0; c < 4; ++c) {
        const D3DXVECTOR4& p = noise.Corners()[c];
        EXPECT_FLOAT_EQ(p.x, expected[c][0]) << c;
        EXPECT_NEAR(p.y, expected[c][1], 1e-7f) << c;
        EXPECT_FLOAT_EQ(p.z, expected[c][2]) << c;
        EXPECT_FLOAT_EQ(p.w, expected[c][3]) << c;
    }
}

TEST(SoftwareNoisemaker, TheGridRunsZeroToOneWithUpNormals) {
    software_noisemaker_c noise(33, 65, kLevel1);
    ASSERT_EQ(noise.Grid().size(), 33u * 65u);
    const WaterGridVertex_t& last = noise.Grid().back();
    EXPECT_EQ(last.u, 1.0f);
    EXPECT_EQ(last.v, 1.0f);
    // u runs fastest, so this is column 8 of row 2; the divisors are one less than the vertex
    // counts, which puts the last vertex at exactly 1.
    const WaterGridVertex_t& v = noise.Grid()[2 * 33 + 8];
    EXPECT_FLOAT_EQ(v.u, 8.0f / 32.0f);
    EXPECT_FLOAT_EQ(v.v, 2.0f / 64.0f);
    EXPECT_EQ(v.normal[1], 1.0f);
}

TEST(SoftwareNoisemaker, FormatsFallBackByWhatTheCardFilters) {
    struct Case {
        bool f32, half, word;
        D3DFORMAT octave, packed, map;
        const char* message;
    };
    // With both half and word true the 16-bit words win, and f32 changes nothing but the octave
    // format.
    const Case cases[] = {
        {true, true, true, D3DFMT_R32F, D3DFMT_G16R16, D3DFMT_A16B16G16R16, "Water texture: g16r16_filter"},
        {false, true, true, D3DFMT_L16, D3DFMT_G16R16, D3DFMT_A16B16G16R16, "Water texture: g16r16_filter"},
        {true, true, false, D3DFMT_R32F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, "Water texture: g16r16f_filter"},
        {false, false, false, D3DFMT_L16, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, "Water texture: D3DFMT_A8R8G8B8"},
    };
    for (const Case& c : cases) {
        const WaterNoiseFormats_t f = software_noisemaker_c::PickFormats(c.f32, c.half, c.word);
        EXPECT_EQ(f.octave, c.octave);
        EXPECT_EQ(f.packed, c.packed);
        EXPECT_EQ(f.map, c.map);
        EXPECT_STREQ(f.message, c.message);
    }
}

TEST(SoftwareNoisemaker, L16TexelsTruncateAndWrap) {
    // The value is scaled by 65536, cut, and kept to its low 16 bits: 0.3 gives 19660.8 and so
    // 19660, 1.0 gives 65536 and so 0, 1.25 gives 81920 - 65536 = 16384.
    const std::pair<float, std::uint16_t> cases[] = {
        {0.0f, 0}, {0.5f, 32768}, {0.99999f, 65535}, {1.0f, 0}, {1.25f, 16384}, {0.3f, 19660}};
    for (auto [value, word] : cases) EXPECT_EQ(software_noisemaker_c::L16Word(value), word) << value;
}

class NoisemakerDeviceTest : public render_test::RenderTest {};

TEST_F(NoisemakerDeviceTest, TexturesAreMadeUploadedAndReleased) {
    ASSERT_TRUE(start(0, 0, true));
    // Counts are taken before the generator makes anything, so the checks below hold whatever else
    // is already alive on the device.
    const int managed = null::live_resources(D3DPOOL_MANAGED);
    const int defaults = null::live_resources(D3DPOOL_DEFAULT);
    software_noisemaker_c noise(33, 65, kLevel2);
    testing::internal::CaptureStdout();
    noise.init_textures();
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(out.rfind("Water texture: ", 0), 0u) << out;
    EXPECT_NE(out.back(), '\n');
    ASSERT_TRUE(noise.TexturesReady());
    for (int i = 0; i < 8; ++i) ASSERT_NE(noise.OctaveTexture(i), nullptr) << i;
    ASSERT_NE(noise.PackedTexture(), nullptr);
    ASSERT_NE(noise.HeightNormalMap(), nullptr);
    ASSERT_NE(noise.TileNormalTexture(), nullptr);
    ASSERT_NE(noise.QuadAndGridBuffer(), nullptr);
    // Only the eight octave textures, which are locked from the CPU, go to the managed pool.
    EXPECT_EQ(null::live_resources(D3DPOOL_MANAGED), managed + 8);
    D3DSURFACE_DESC desc{};
    noise.HeightNormalMap()->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 512u);
    EXPECT_EQ(desc.Height, 1024u);
    EXPECT_EQ(desc.Format, noise.MapFormat());

    noise.animationSpeed = 0.0f;
    // Once the textures exist, CalcNoise also uploads the octaves, so the texel locked below must
    // match the array.
    noise.CalcNoise();
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(noise.OctaveTexture(5)->LockRect(0, &locked, nullptr, 0), D3D_OK);
    const int row = 7, col = 30;
    // Rows are Pitch bytes apart, which need not equal the width times the texel size; the same
    // texel in the array is 7 * 32 + 30 = 254.
    const auto* at = static_cast<const std::uint8_t*>(locked.pBits) + row * locked.Pitch;
    if (noise.OctaveFormat() == D3DFMT_R32F) {
        float v = 0.0f;
        std::memcpy(&v, at + 4 * col, 4);
        EXPECT_EQ(v, noise.Octave(5)[row * 32 + col]);
    } else {
        std::uint16_t v = 0;
        std::memcpy(&v, at + 2 * col, 2);
        EXPECT_EQ(v, software_noisemaker_c::L16Word(noise.Octave(5)[row * 32 + col]));
    }
    noise.OctaveTexture(5)->UnlockRect(0);

    noise.ReleaseTextures();
    EXPECT_FALSE(noise.TexturesReady());
    EXPECT_EQ(noise.OctaveTexture(0), nullptr);
    EXPECT_EQ(null::live_resources(D3DPOOL_MANAGED), managed);
    EXPECT_EQ(null::live_resources(D3DPOOL_DEFAULT), defaults);
}

// The device's filter answers choose the formats: R32F octaves only when R32F
// filters; 16-bit words when both G16R16 formats filter, else half floats when
// both half-float formats do, else A8R8G8B8; every texture is made in them.
TEST_F(NoisemakerDeviceTest, TheDeviceFilterAnswersChooseTheFormats) {
    struct Case {
        std::vector<D3DFORMAT> unfiltered;
        D3DFORMAT octave, packed, map;
        const char* message;
    };
    // One refused format is enough to rule out its pair, so each pair is broken from either side
    // across the rows.
    const Case cases[] = {
        {{}, D3DFMT_R32F, D3DFMT_G16R16, D3DFMT_A16B16G16R16, "Water texture: g16r16_filter"},
        {{D3DFMT_R32F}, D3DFMT_L16, D3DFMT_G16R16, D3DFMT_A16B16G16R16, "Water texture: g16r16_filter"},
        {{D3DFMT_G16R16}, D3DFMT_R32F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, "Water texture: g16r16f_filter"},
        {{D3DFMT_A16B16G16R16, D3DFMT_R32F}, D3DFMT_L16, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F,
         "Water texture: g16r16f_filter"},
        {{D3DFMT_G16R16, D3DFMT_A16B16G16R16F}, D3DFMT_R32F, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8,
         "Water texture: D3DFMT_A8R8G8B8"},
        {{D3DFMT_A16B16G16R16, D3DFMT_G16R16F, D3DFMT_R32F}, D3DFMT_L16, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8,
         "Water texture: D3DFMT_A8R8G8B8"},
    };
    ASSERT_TRUE(start(0, 0, true));
    // A missing texture or a failed query reads as D3DFMT_UNKNOWN, which matches no row, so it
    // shows as a failed comparison.
    const auto level_format = [](IDirect3DTexture9* texture) {
        D3DSURFACE_DESC desc{};
        if (texture == nullptr || texture->GetLevelDesc(0, &desc) != D3D_OK) return D3DFMT_UNKNOWN;
        return desc.Format;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + std::string(" with ") + std::to_string(c.unfiltered.size()) + " refused");
        // The refusals must be set before init_textures, which asks the device and picks the
        // formats.
        null::set_unfiltered_formats(c.unfiltered);
        software_noisemaker_c noise(33, 65, kLevel1);
        testing::internal::CaptureStdout();
        noise.init_textures();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        ASSERT_TRUE(noise.TexturesReady());
        EXPECT_EQ(noise.OctaveFormat(), c.octave);
        EXPECT_EQ(noise.PackedFormat(), c.packed);
        EXPECT_EQ(noise.MapFormat(), c.map);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(level_format(noise.OctaveTexture(i)), c.octave) << i;
        EXPECT_EQ(level_format(noise.PackedTexture()), c.packed);
        EXPECT_EQ(level_format(noise.HeightNormalMap()), c.map);
        EXPECT_EQ(level_format(noise.TileHeightTexture()), c.map);
        EXPECT_EQ(level_format(noise.TileNormalTexture()), c.map);
        noise.ReleaseTextures();
    }
}

}  // namespace noisemaker_test

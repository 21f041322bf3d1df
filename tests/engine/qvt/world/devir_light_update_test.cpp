// The light update: the clock, key selection on the day-phase table, fog
// modes and "r_fog", the sun path, mixing, colour alterations, the fog
// transition and the text forms.
#include <gtest/gtest.h>

#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/devir_light.h"
#include "tests/engine/input/log_capture.h"

#include <cmath>
#include <cstring>

namespace {

// The light code works on process-wide state, so each test starts from a reset record and gives
// back the settings and view it found. The keys get distinct values, which lets a blended result
// tell which keys were mixed and by how much.
class DevirLightUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        DevirResetLight();
        SceneResetLightParams();
        fog_ = g_r_fog;
        shadowmap_ = g_r_shadowmap;
        g_r_fog = 1.0f;
        // Distinct keys: key k's ambient red is k + 1, its diffuse green 10 (k + 1).
        DevirTimeState_t* record = DevirGetTimeState();
        for (int k = 0; k < 4; ++k) {
            record->keys[k].cAmbient[0] = static_cast<float>(k + 1);
            record->keys[k].cDiffuse[1] = 10.0f * static_cast<float>(k + 1);
            // Near distance is 100 k + f, so key 1's fog record 2 has 102: the hundreds name the
            // key and the units the fog record.
            for (int f = 0; f < 5; ++f) record->keys[k].fogKeys[f].nearDistance = 100.0f * static_cast<float>(k) + f;
        }
        // With speed 0 an update leaves the hour where a test put it; tests of the clock set their
        // own speed.
        record->fTimeSpeed = 0.0f;
        DevirView_t view = DevirGetView();
        original_ = view;
    }
    void TearDown() override {
        g_r_fog = fog_;
        g_r_shadowmap = shadowmap_;
        DevirSetView(original_);
        DevirResetLight();
    }
    // The light state at the hour, with the clock stopped.
    const DevirLightingKey_t& At(float hour) {
        // The returned reference is to the shared light state, so a later update changes what an
        // earlier reference shows. The step of 0 seconds also keeps timed fades from advancing.
        DevirGetTimeState()->fTime = hour;
        DevirUpdateLight(0.0);
        return *DevirGetLightState();
    }
    // Only the direction changes, the rest of the view is kept. The vector is passed on as given,
    // not normalised.
    void Facing(float x, float z) {
        DevirView_t view = DevirGetView();
        view.forward[0] = x;
        view.forward[1] = 0.0f;
        view.forward[2] = z;
        DevirSetView(view);
    }
    float fog_ = 1.0f;
    bool shadowmap_ = true;
    DevirView_t original_;
};

TEST_F(DevirLightUpdateTest, TheDayPhaseTablePicksTheKeysAroundTheHour) {
    const DevirTimeState_t* record = DevirGetTimeState();
    struct {
        float hour;
        float ambientRed;  // 1 morning .. 4 night
    } const cases[] = {
        {7.0f, 1.0f},   // 5..7 at t = 1: the morning key exactly
        {9.25f, 1.5f},  // 7.5..11 at 0.5: morning and day
        {2.0f, 4.0f},   // the wrap segment, night at both ends
        {19.0f, 2.5f},  // 18..20 at 0.5: day and evening
        {23.5f, 4.0f},
    };
    // The expected reds are weighted means of k + 1. At 9.25 the weight is (9.25 - 7.5) / (11 -
    // 7.5) = 0.5, giving 0.5 * 1 + 0.5 * 2 = 1.5; at 19 it is (19 - 18) / 2 = 0.5, giving 0.5 * 2
    // + 0.5 * 3 = 2.5.
    for (const auto& c : cases) EXPECT_FLOAT_EQ(At(c.hour).cAmbient[0], c.ambientRed) << c.hour;
    // Compared byte for byte: at the end of a segment the key must come through without rounding
    // from the blend.
    EXPECT_EQ(std::memcmp(At(7.0f).cDiffuse, record->keys[0].cDiffuse, 16), 0);
    EXPECT_EQ(At(7.0f).fClouds, record->keys[0].fClouds);
    // Equal neighbouring hours (bad data) blend at 0 instead of dividing by zero.
    const float hours[8] = {5, 7, 7, 11, 18, 20, 20.5f, 23};
    // These hours are shared state that TearDown does not touch; the next SetUp resets them. Hour
    // 7 falls on the segment 7..7 of length zero.
    SceneSetLightParams(hours);
    EXPECT_TRUE(std::isfinite(At(7.0f).cAmbient[0]));
}

TEST_F(DevirLightUpdateTest, TheClockWrapsBothWays) {
    DevirTimeState_t* record = DevirGetTimeState();
    record->fTime = 23.99f;
    record->fTimeSpeed = 0.02f;
    // 23.99 + 0.02 * 1 = 24.01, which wraps to 0.01. The sun's clock is separate and has only
    // moved from 0 to 0.02.
    DevirUpdateLight(1.0);
    EXPECT_NEAR(record->fTime, 0.01f, 1e-4);
    EXPECT_NEAR(record->fSunTime, 0.02f, 1e-4);
    record->fTime = 0.005f;
    record->fTimeSpeed = -0.01f;
    // 0.005 - 0.01 = -0.005, which wraps up to 23.995; the hour has to stay below 24.
    DevirUpdateLight(1.0);
    EXPECT_NEAR(record->fTime, 23.995f, 1e-4);
    EXPECT_LT(record->fTime, 24.0f);
    EXPECT_EQ(DevirGetHour(), record->fTime);
}

TEST_F(DevirLightUpdateTest, FogModesResolveTheFogAndRFogScalesIt) {
    DevirTimeState_t* record = DevirGetTimeState();
    record->eFog = 0;
    const FogParams_t& fog = At(7.0f).resolvedFog;
    FogParams_t defaults;
    EXPECT_EQ(std::memcmp(&fog, &defaults, sizeof fog), 0);
    // DevirGetFog points into the light state itself, so it follows each update.
    EXPECT_EQ(DevirGetFog(), &fog);
    record->eFog = 4;
    // The pairs are the setting and the scale it leads to: values are held within 1 to 1.25, so
    // 0.5 acts as 1 and 2 as 1.25.
    for (const auto& [r, s] : {std::pair{0.5f, 1.0f}, std::pair{1.1f, 1.1f}, std::pair{2.0f, 1.25f}}) {
        g_r_fog = r;
        const FogParams_t& f4 = At(7.0f).resolvedFog;
        EXPECT_EQ(f4.mode, 4u);
        // In mode 4 the near distance is moved by 1024 and is not scaled, while extra is.
        EXPECT_FLOAT_EQ(f4.nearDistance, 0.0f + 1024.0f) << r;  // key 0 fog 0 near is 0
        EXPECT_FLOAT_EQ(f4.extra, 50.0f * s) << r;
    }
    record->eFog = 1;
    for (const auto& [r, s] : {std::pair{0.5f, 1.0f}, std::pair{2.0f, 1.25f}}) {
        g_r_fog = r;
        const FogParams_t& f1 = At(9.25f).resolvedFog;  // key 0 and 1 at 0.5: near 50
        // Mode 1 blends the fog of the two keys, (0 + 100) / 2 = 50, and then scales it: 62.5 at a
        // setting of 2, with far at 1250.
        EXPECT_FLOAT_EQ(f1.nearDistance, 50.0f * s) << r;
        EXPECT_FLOAT_EQ(f1.farDistance, 1000.0f * s) << r;
    }
}

TEST_F(DevirLightUpdateTest, ViewDirectionFogsFollowTheCameraQuadrant) {
    DevirGetTimeState()->eFog = 2;
    struct {
        float x, z;
        int record;
    } const cases[] = {{-1, 0, 1}, {0, -1, 2}, {1, 0, 3}, {0, 1, 4}};
    // With the formula given below, v = 2 + 2 * angle / pi, where the angle is atan2(z, x).
    // Forward (0, -1) gives v = 1 and (1, 0) gives 2, and the fog record is v + 1. Forward (-1, 0)
    // gives 4, which has to wrap to 0 to reach record 1.
    for (const auto& c : cases) {
        Facing(c.x, c.z);
        // Key 0 (7.0 h): fog record f has near 0 + f.
        EXPECT_FLOAT_EQ(At(7.0f).resolvedFog.nearDistance, static_cast<float>(c.record)) << c.x << "," << c.z;
    }
    // Half way from -x to -z (forward (-1, -1)): v = 2 + 2 (-3 pi / 4) / pi = 0.5.
    Facing(-1.0f, -1.0f);
    // v = 0.5 lies half way between fog records 1 and 2, whose near distances are 1 and 2.
    EXPECT_NEAR(At(7.0f).resolvedFog.nearDistance, 1.5f, 1e-5);
}

TEST_F(DevirLightUpdateTest, TheSunRunsOnAnEllipseBetweenThePitches) {
    DevirTimeState_t* record = DevirGetTimeState();
    record->fMinPitch = 0.5f;
    record->fMaxPitch = 1.3f;
    struct {
        // The ratio is the horizontal length of the light direction over its downward part. It
        // reaches the maximum pitch at 8 and 20 and the minimum at 14 and 2, a quarter turn every
        // six hours.
        float hour, ratio;
    } const cases[] = {{8.0f, 1.3f}, {20.0f, 1.3f}, {14.0f, 0.5f}, {2.0f, 0.5f}};
    for (const auto& c : cases) {
        record->fSunTime = c.hour;
        DevirUpdateLight(0.0);
        const float* d = DevirGetLightState()->vDirLight;
        EXPECT_LT(d[1], 0.0f);
        EXPECT_NEAR(std::sqrt(d[0] * d[0] + d[2] * d[2]) / -d[1], c.ratio, 1e-4) << c.hour;
        EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0f, 1e-5);
        EXPECT_EQ(d[3], 1.0f);
    }
    // A fixed sun stands at its own hour; zero pitches keep it straight down.
    record->bFixedTime = 1;
    record->fFixedTime = 14.0f;
    // The running sun clock at 8 would give the ratio 1.3, so getting 0.5 shows that the fixed
    // hour 14 is used.
    record->fSunTime = 8.0f;
    DevirUpdateLight(0.0);
    const float* d = DevirGetLightState()->vDirLight;
    EXPECT_NEAR(std::sqrt(d[0] * d[0] + d[2] * d[2]) / -d[1], 0.5f, 1e-4);
    record->fMinPitch = record->fMaxPitch = 0.0f;
    // d still points into the shared light state, so the checks below read the direction of this
    // update.
    DevirUpdateLight(0.0);
    EXPECT_EQ(d[0], 0.0f);
    EXPECT_EQ(d[1], -1.0f);
    EXPECT_EQ(d[2], 0.0f);
    float ambient[4], diffuse[4], direction[4];
    DevirGetSunLight(ambient, diffuse, direction);
    EXPECT_EQ(direction[1], -1.0f);
    EXPECT_EQ(std::memcmp(diffuse, DevirGetLightState()->cDiffuse, 16), 0);
}

TEST_F(DevirLightUpdateTest, MixedRecordsAddByWeight) {
    DevirTimeState_t other = *DevirGetTimeState();
    for (auto& key : other.keys) key.cAmbient[0] = 8.0f;
    // One record of weight 0, the current one below the threshold: all zero.
    other.weight = 0.0f;
    DevirSetTimeStateWeight(0.0005f);
    // The mix is queued here and used up by the next update, so records and weights have to be set
    // before At is called.
    DevirMixTimeState(&other);
    const DevirLightingKey_t& state = At(7.0f);
    const float* f = state.cAmbient;
    // With no record contributing, the sums stay at zero, alpha included; there is no fallback to
    // the current record.
    for (const float* colour : {state.cAmbient, state.cDiffuse, state.cSpecular, state.cLandscapeShadow,
                                state.cObjectShadow, state.cWaterDeep, state.cWaterTint})
        for (int i = 0; i < 4; ++i) EXPECT_EQ(colour[i], 0.0f);
    for (const float v : {state.fSpecularPower, state.fShadowTransp, state.fBloomThresh, state.fBloomFactor,
                          state.fBloomIndoorFactor, state.fClouds})
        EXPECT_EQ(v, 0.0f);
    (void)f;
    // The update empties the list and puts the current record's weight back to 1, which is why the
    // second half sets both again.
    EXPECT_TRUE(DevirGetTimeStateMix().empty());
    EXPECT_EQ(DevirGetTimeState()->weight, 1.0f);
    // 0.25 of the other record and 0.75 of the current one.
    other.weight = 0.25f;
    DevirSetTimeStateWeight(0.75f);
    DevirMixTimeState(&other);
    // 0.25 * 8 + 0.75 * 1 = 2.75.
    EXPECT_FLOAT_EQ(At(7.0f).cAmbient[0], 0.25f * 8.0f + 0.75f * 1.0f);
}

TEST_F(DevirLightUpdateTest, AlterationsCombineAndMoveTheColoursInHsl) {
    const float hslA[4] = {0.7f, 1.0f, 1.0f, 1.0f}, hslB[4] = {0.6f, 1.0f, 1.0f, 1.0f};
    const float mulA[4] = {1.0f, 1.0f, 1.0f, 1.0f}, mulB[4] = {0.5f, 1.0f, 1.0f, 1.0f};
    DevirTimeState_t* record = DevirGetTimeState();
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    std::memcpy(record->keys[0].cDiffuse, red, 16);
    // Both pairs of arguments are the same, so the outcome does not depend on which pair applies
    // to which colour.
    DevirAddLightAlteration(hslA, mulA, hslA, mulA);
    // Two alterations join into one: the hues add up, 0.7 + 0.6 = 1.3, and drop the whole turn to
    // 0.3, while the factors multiply, 1 * 0.5 = 0.5 for red.
    DevirAddLightAlteration(hslB, mulB, hslB, mulB);
    const DevirLightingKey_t& state = At(7.0f);
    // Hue + 0.3 turns, then red halved.
    float expected[4];
    const float combined[4] = {0.3f, 1.0f, 1.0f, 1.0f};
    // The expected colour comes from the same function the update relies on, so this test covers
    // the joining alone; the colour arithmetic is checked against the table in the next test.
    DevirAlterColor(expected, red, combined, mulB);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(state.cDiffuse[i], expected[i], 1e-5) << i;
    // Red moved by 0.3 turns (108 degrees) is a green.
    EXPECT_GT(expected[1], 0.9f);
    // The list lives for one update.
    EXPECT_EQ(std::memcmp(At(7.0f).cDiffuse, red, 16), 0);
}

TEST_F(DevirLightUpdateTest, AlterColorMatchesPythonsColorsys) {
    static const float table[][16] = {
#include "tests/engine/qvt/world/fixtures/alter_color_table.inc"
    };
    // A row holds four groups of four: input colour, HSL change, factors and expected result. The
    // tolerance of 1/512 is half of a 1/256 colour step.
    for (const auto& row : table) {
        float out[4];
        DevirAlterColor(out, row, row + 4, row + 8);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], row[12 + i], 1.0f / 512.0f) << row[0] << " " << i;
    }
}

TEST_F(DevirLightUpdateTest, AFogTransitionEndsOnItsTargetAfterOneSecond) {
    DevirTimeState_t* record = DevirGetTimeState();
    FogParams_t fog;
    fog.nearDistance = 500.0f;
    fog.farDistance = 3000.0f;
    const float before = record->keys[1].fogKeys[0].nearDistance;  // 100
    // The last argument false asks for a gradual change, so the key still holds values between old
    // and new after half a second.
    DevirSetFogKey(1, 0, fog, false);
    DevirUpdateLight(0.5);
    const float half = record->keys[1].fogKeys[0].nearDistance;
    EXPECT_GT(half, before);
    EXPECT_LT(half, 500.0f);
    // The clock is started only for the update that finishes the transition: from 0 it must reach
    // 1 * 0.5 = 0.5, moved once and not reset by the fog's arrival.
    record->fTimeSpeed = 1.0f;
    DevirUpdateLight(0.5);
    // Exact equality is meant: the end takes the target values themselves, not a blend that comes
    // close.
    EXPECT_EQ(record->keys[1].fogKeys[0].nearDistance, 500.0f);
    EXPECT_EQ(record->keys[1].fogKeys[0].farDistance, 3000.0f);
    // The clock ran on through the hand-over.
    EXPECT_NEAR(record->fTime, 0.5f, 1e-5);
    DevirUpdateLight(0.5);
    EXPECT_EQ(record->keys[1].fogKeys[0].nearDistance, 500.0f);
}

TEST_F(DevirLightUpdateTest, ColourScaleAndIndoorFadesStepWithTheFrames) {
    DevirSetLightColorScale(0.5f, 0.5f, 0.5f, 0.0f, 1.0f);
    // A step of 0 leaves the scale at its start, so the colour is still the plain key.
    const DevirLightingKey_t& a = At(11.0f);  // the day key: ambient red 2
    EXPECT_FLOAT_EQ(a.cAmbient[0], 2.0f);
    DevirGetTimeState()->fTime = 11.0f;
    DevirUpdateLight(0.5);
    // Half a second into the one-second fade the scale is half way from 1 to 0.5, so 2 * 0.75 =
    // 1.5; the next half second brings it to 2 * 0.5 = 1.
    EXPECT_FLOAT_EQ(DevirGetLightState()->cAmbient[0], 2.0f * 0.75f);
    DevirUpdateLight(0.5);
    EXPECT_FLOAT_EQ(DevirGetLightState()->cAmbient[0], 1.0f);
    EXPECT_FLOAT_EQ(DevirGetLightState()->cAmbient[3], 1.0f);  // alpha is not scaled
    g_r_shadowmap = true;
    DevirSetIndoor(true);
    EXPECT_TRUE(DevirIsIndoor());
    DevirUpdateLight(1.0);
    // After a full second indoors the indoor bloom factor, 0.05 by default, is added whole to the
    // key's own 0.1.
    EXPECT_FLOAT_EQ(DevirGetLightState()->fBloomFactor, 0.1f + 0.05f);
}

TEST_F(DevirLightUpdateTest, ASingleKeyLightsTheWholeDay) {
    DevirLightingKey_t key;
    key.cAmbient[0] = 0.25f;
    key.resolvedFog.nearDistance = 12.0f;
    const float dir[4] = {-1.0f, -1.0f, 0.0f, 1.0f};
    std::memcpy(key.vDirLight, dir, 16);
    // The single key is copied to the four keys, and its resolved fog to their five fog records,
    // so neither the hour nor the view direction changes the result.
    DevirSetSingleKey(key, 3);
    const DevirTimeState_t* record = DevirGetTimeState();
    EXPECT_EQ(record->eFog, 3);
    EXPECT_EQ(record->fTimeSpeed, 0.0f);
    for (const auto& k : record->keys) {
        EXPECT_EQ(k.cAmbient[0], 0.25f);
        for (const FogParams_t& fog : k.fogKeys) EXPECT_EQ(fog.nearDistance, 12.0f);
    }
    EXPECT_NEAR(record->fTime, 6.0f, 1e-5);
    // The direction (-1, -1, 0) has equal horizontal and downward parts, hence a pitch of 1. Only
    // its size is checked, as the sign depends on how the direction is expressed.
    EXPECT_FLOAT_EQ(std::fabs(record->fMinPitch), 1.0f);
}

TEST_F(DevirLightUpdateTest, RecordsRoundTripAsBytesAndAsText) {
    DevirTimeState_t record;
    record.fTime = 13.5f;
    record.keys[2].fogKeys[3].farDistance = 77.0f;
    record.bBloom = 1;
    unsigned char bytes[sizeof(DevirTimeState_t)];
    std::memcpy(bytes, &record, sizeof bytes);
    DevirTimeState_t back;
    std::memcpy(static_cast<void*>(&back), bytes, sizeof bytes);
    EXPECT_EQ(std::memcmp(&back, &record, sizeof back), 0);
    // The sizes are part of the stored form: a changed field would shift the offsets of saved
    // records.
    EXPECT_EQ(sizeof(DevirTimeState_t), 1536u);
    EXPECT_EQ(sizeof(DevirLightingKey_t), 368u);
    EXPECT_EQ(sizeof(FogParams_t), 36u);

    DevirLightingKey_t key;
    const float ambient[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    std::memcpy(key.cAmbient, ambient, 16);
    key.cDiffuse[3] = 0.0f;
    key.cSpecular[1] = 0.0f;
    key.fShadowTransp = 0.625f;
    key.fClouds = 0.125f;
    key.fBloomFactor = 0.5f;
    key.fBloomThresh = 0.25f;
    key.fBloomIndoorFactor = 0.75f;
    key.fSpecularPower = 16.0f;
    for (int f = 0; f < 5; ++f) {
        // The distances differ for each fog record, so records read in the wrong order would show.
        // Fractions such as 0.5 and 0.25 are exact in binary, which allows the plain comparisons
        // below.
        key.fogKeys[f].nearDistance = 10.0f * f + 0.5f;
        key.fogKeys[f].farDistance = 2000.0f + f;
        key.fogKeys[f].limit = 0.25f;
        key.fogKeys[f].red = 1.0f;
        key.fogKeys[f].alpha = 1.0f;
    }
    const std::string line = DevirLightingKeyToText("light_key", 2, key);
    DevirLightingKey_t read;
    // The reader returns the key's index from the line, here 2, and -1 on failure. A failed read
    // stops the test, since the fields below would hold defaults.
    ASSERT_EQ(DevirLightingKeyFromText(line.c_str(), &read), 2) << line;
    for (int i = 0; i < 4; ++i) {
        // Colours are compared in packed form, because a value such as 0.2 need not come back from
        // the text bit for bit.
        EXPECT_EQ(DevirPackColor(read.cAmbient), DevirPackColor(key.cAmbient));
        EXPECT_EQ(DevirPackColor(read.cDiffuse), DevirPackColor(key.cDiffuse));
        EXPECT_EQ(DevirPackColor(read.cSpecular), DevirPackColor(key.cSpecular));
    }
    for (int f = 0; f < 5; ++f) {
        EXPECT_EQ(read.fogKeys[f].nearDistance, key.fogKeys[f].nearDistance);
        EXPECT_EQ(read.fogKeys[f].farDistance, key.fogKeys[f].farDistance);
        EXPECT_EQ(read.fogKeys[f].limit, key.fogKeys[f].limit);
        EXPECT_EQ(read.fogKeys[f].red, 1.0f);
        EXPECT_EQ(read.fogKeys[f].alpha, 1.0f);
    }
    for (const auto& [a, b] : {std::pair{read.fShadowTransp, key.fShadowTransp}, std::pair{read.fClouds, key.fClouds},
                               std::pair{read.fBloomFactor, key.fBloomFactor},
                               std::pair{read.fBloomThresh, key.fBloomThresh},
                               std::pair{read.fBloomIndoorFactor, key.fBloomIndoorFactor},
                               std::pair{read.fSpecularPower, key.fSpecularPower}})
        EXPECT_EQ(a, b);
    // A line one value short changes nothing and says so.
    testing_support::LogCapture log;
    // Cutting at the last space drops exactly one value, which leaves the 29 named in the message.
    const std::string shortLine = line.substr(0, line.rfind(' '));
    DevirLightingKey_t untouched;
    const DevirLightingKey_t copy = untouched;
    EXPECT_EQ(DevirLightingKeyFromText(shortLine.c_str(), &untouched), -1);
    EXPECT_EQ(std::memcmp(&untouched, &copy, sizeof copy), 0);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE", u"a lighting key line holds 30 values, not 29"));

    DevirTimeState_t time;
    time.fTimeSpeed = 0.5f;
    time.eFog = 4;
    time.fMinPitch = 0.25f;
    time.fMaxPitch = 2.0f;
    time.bBloom = 1;
    time.bFixedTime = 1;
    time.fFixedTime = 13.25f;
    DevirTimeState_t timeBack;
    // Success is 0 here, not an index as for a key line. The temporary string lives until the call
    // has returned, so its c_str may be passed directly.
    EXPECT_EQ(DevirTimeStateFromText(DevirTimeStateToText("light_info", time).c_str(), &timeBack), 0);
    EXPECT_EQ(timeBack.fTimeSpeed, 0.5f);
    EXPECT_EQ(timeBack.eFog, 4);
    EXPECT_EQ(timeBack.fMinPitch, 0.25f);
    EXPECT_EQ(timeBack.fMaxPitch, 2.0f);
    EXPECT_EQ(timeBack.bBloom, 1);
    EXPECT_EQ(timeBack.bFixedTime, 1);
    EXPECT_EQ(timeBack.fFixedTime, 13.25f);
}

TEST_F(DevirLightUpdateTest, ADefaultTimeRecordInstallsTheWorldClock) {
    g_sceneTimeOfDay = nullptr;
    // Constructing the record is the step under test: its constructor sets the scene's time-of-day
    // hook, which was cleared just before so that an earlier record cannot account for it.
    const DevirTimeState_t record;
    // This has to stop the test on failure, as the hook is called below.
    ASSERT_EQ(g_sceneTimeOfDay, &DevirGetHour);
    DevirGetTimeState()->fTime = 17.5f;
    EXPECT_EQ(g_sceneTimeOfDay(), 17.5f);
}

}  // namespace

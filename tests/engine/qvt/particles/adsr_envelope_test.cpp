// Envelopes: levels and phases along the curve, zero-length phases, the
// endless sustain, and the fits that stretch one phase to a total length.
#include "engine/qvt/particles/adsr_envelope.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

namespace {

// Checks envelopes against tables of hand-worked points. Each test builds an envelope from levels
// and phase lengths, and ExpectAdsrSamples then writes elapsed for each row and compares value and
// phase, so rows do not depend on their order. Phases count 1 attack, 2 decay, 3 sustain and 4
// release; 0 means outside the curve, where the value is 0. A boundary time belongs to the phase
// that starts there, not to the one that ends.
struct AdsrSample {
    double elapsed;
    double value;
    int phase;
};

// The envelope comes in by value, so writing elapsed here leaves the caller's at its old time.
// FullCurveThroughEveryPhase needs that: it advances from 0 after sampling.
void ExpectAdsrSamples(AdsrEnvelope_t env, const std::vector<AdsrSample>& samples) {
    for (const AdsrSample& s : samples) {
        env.elapsed = s.elapsed;
        EXPECT_NEAR(AdsrEnvelope_GetValue(env), s.value, 1e-6) << "at " << s.elapsed;
        EXPECT_EQ(AdsrEnvelope_GetPhase(env), s.phase) << "at " << s.elapsed;
    }
}

TEST(AdsrEnvelope, DefaultIsAOneSecondAttackToOne) {
    AdsrEnvelope_t env;
    // At exactly 1.0 the value is 0 and not the peak, because the phases after the attack have no
    // length and the curve is already over.
    ExpectAdsrSamples(env, {{0.0, 0.0, 1}, {0.5, 0.5, 1}, {0.999, 0.999, 1}, {1.0, 0.0, 0}, {7.0, 0.0, 0},
                            {-0.25, 0.0, 0}});
    // The level constructor keeps the default times.
    AdsrEnvelope_t levels(3.0f, 0.25f);
    EXPECT_EQ(levels.peak, 3.0f);
    EXPECT_EQ(levels.sustainLevel, 0.25f);
    EXPECT_EQ(levels.attackEnd, 1.0);
    EXPECT_EQ(levels.releaseEnd, 1.0);
    EXPECT_EQ(levels.elapsed, 0.0);
    // Half of the attack to a peak of 3 gives 1.5. The sustain level never shows, since no time is
    // left for it.
    ExpectAdsrSamples(levels, {{0.5, 1.5, 1}, {1.0, 0.0, 0}});
}

TEST(AdsrEnvelope, EndlessSustainHoldsItsLevelUpToTheLargestDouble) {
    AdsrEnvelope_t env;
    AdsrEnvelope_SetLevels(env, 0.0f, 1.0f);
    // The zero-length release ends the curve where the sustain ends, so DBL_MAX itself is already
    // phase 0 while DBL_MAX / 2 still holds 1.0.
    AdsrEnvelope_SetTimes(env, 0.0, 0.0, DBL_MAX, 0.0);
    ExpectAdsrSamples(env, {{0.0, 1.0, 3}, {1e-9, 1.0, 3}, {12345.0, 1.0, 3}, {1e300, 1.0, 3},
                            {DBL_MAX / 2, 1.0, 3}, {DBL_MAX, 0.0, 0}, {-1e-9, 0.0, 0}});
}

TEST(AdsrEnvelope, FullCurveThroughEveryPhase) {
    AdsrEnvelope_t env;
    AdsrEnvelope_SetLevels(env, 2.0f, 1.0f);
    // The arguments are lengths, but the envelope stores running ends: 1, 1, 2, 1 becomes 1, 2, 4,
    // 5.
    AdsrEnvelope_SetTimes(env, 1.0, 1.0, 2.0, 1.0);
    EXPECT_EQ(env.attackEnd, 1.0);
    EXPECT_EQ(env.decayEnd, 2.0);
    EXPECT_EQ(env.sustainEnd, 4.0);
    EXPECT_EQ(env.releaseEnd, 5.0);
    // Halfway through the decay from 2 to 1 is 1.5, and halfway through the release from 1 to 0 is
    // 0.5.
    ExpectAdsrSamples(env, {{0.5, 1.0, 1}, {1.0, 2.0, 2}, {1.5, 1.5, 2}, {2.0, 1.0, 3}, {3.0, 1.0, 3},
                            {4.0, 1.0, 4}, {4.5, 0.5, 4}, {5.0, 0.0, 0}, {-0.5, 0.0, 0}});
    // Advancing and restarting move only the elapsed time.
    AdsrEnvelope_Advance(env, 1.25);
    AdsrEnvelope_Advance(env, 0.25);
    EXPECT_NEAR(AdsrEnvelope_GetValue(env), 1.5, 1e-6);
    AdsrEnvelope_Restart(env);
    EXPECT_EQ(env.elapsed, 0.0);
    EXPECT_EQ(AdsrEnvelope_GetPhase(env), 1);
}

TEST(AdsrEnvelope, ZeroLengthPhasesAreSteps) {
    // No attack: time 0 is already in the decay and gives the peak.
    AdsrEnvelope_t noAttack;
    AdsrEnvelope_SetLevels(noAttack, 4.0f, 2.0f);
    AdsrEnvelope_SetTimes(noAttack, 0.0, 1.0, 0.0, 1.0);
    // At 1.0 the phase goes from 2 straight to 4, since the empty sustain is passed over; the
    // release then starts from the sustain level, 2.
    ExpectAdsrSamples(noAttack, {{0.0, 4.0, 2}, {0.5, 3.0, 2}, {1.0, 2.0, 4}, {1.5, 1.0, 4}, {2.0, 0.0, 0}});
    // A falling attack (peak below zero) is clamped between its two levels.
    AdsrEnvelope_t falling;
    AdsrEnvelope_SetLevels(falling, -2.0f, 0.0f);
    AdsrEnvelope_SetTimes(falling, 2.0, 0.0, 0.0, 0.0);
    ExpectAdsrSamples(falling, {{1.0, -1.0, 1}, {1.999, -1.999, 1}});
}

TEST(AdsrEnvelope, FitsStretchOnePhaseOrRefuse) {
    struct FitCase {
        const char* name;
        bool (*fit)(AdsrEnvelope_t&, double);
        double total;
        bool accepted;
        double attack, decay, sustain, release;
    };
    // Every case starts from lengths 1, 1, 5, 2, a total of 9. The fitted phase gets the total
    // less the other three: the sustain for 10 is 10 - 4 = 6, the decay for 9.5 is 9.5 - 8 = 1.5.
    // A result of 0 is accepted; a negative one, such as 7.5 - 8, is refused.
    const std::vector<FitCase> cases = {
        {"sustain too short", AdsrEnvelope_FitSustain, 3.0, false, 1, 1, 5, 2},
        {"sustain to 10", AdsrEnvelope_FitSustain, 10.0, true, 1, 1, 6, 2},
        {"sustain to exactly the rest", AdsrEnvelope_FitSustain, 4.0, true, 1, 1, 0, 2},
        {"attack to 12", AdsrEnvelope_FitAttack, 12.0, true, 4, 1, 5, 2},
        {"attack too short", AdsrEnvelope_FitAttack, 7.5, false, 1, 1, 5, 2},
        {"decay to 9.5", AdsrEnvelope_FitDecay, 9.5, true, 1, 1.5, 5, 2},
        {"decay too short", AdsrEnvelope_FitDecay, 1.0, false, 1, 1, 5, 2},
        {"release to 8", AdsrEnvelope_FitRelease, 8.0, true, 1, 1, 5, 1},
        {"release too short", AdsrEnvelope_FitRelease, 6.9, false, 1, 1, 5, 2},
    };
    for (const FitCase& c : cases) {
        AdsrEnvelope_t env(2.0f, 1.0f);
        AdsrEnvelope_SetTimes(env, 1.0, 1.0, 5.0, 2.0);
        // A time other than 0 shows that a fit does not restart the envelope.
        env.elapsed = 3.5;
        const AdsrEnvelope_t before = env;
        EXPECT_EQ(c.fit(env, c.total), c.accepted) << c.name;
        EXPECT_DOUBLE_EQ(AdsrEnvelope_GetAttack(env), c.attack) << c.name;
        EXPECT_DOUBLE_EQ(AdsrEnvelope_GetDecay(env), c.decay) << c.name;
        EXPECT_DOUBLE_EQ(AdsrEnvelope_GetSustain(env), c.sustain) << c.name;
        EXPECT_DOUBLE_EQ(AdsrEnvelope_GetRelease(env), c.release) << c.name;
        EXPECT_EQ(env.elapsed, 3.5) << c.name;
        EXPECT_EQ(env.peak, before.peak) << c.name;
        // A refused fit must leave the old end untouched, so that comparison is exact.
        if (c.accepted) EXPECT_DOUBLE_EQ(env.releaseEnd, c.total) << c.name;
        else EXPECT_EQ(env.releaseEnd, before.releaseEnd) << c.name;
    }
}

TEST(AdsrEnvelope, CopyTakesEveryFieldWithTheElapsedTime) {
    AdsrEnvelope_t source(0.75f, 0.125f);
    AdsrEnvelope_SetTimes(source, 0.5, 0.25, 3.0, 1.0);
    source.elapsed = 2.0;
    AdsrEnvelope_t destination;
    AdsrEnvelope_Copy(destination, source);
    EXPECT_EQ(AdsrEnvelope_GetPeak(destination), 0.75f);
    EXPECT_EQ(AdsrEnvelope_GetSustainLevel(destination), 0.125f);
    EXPECT_EQ(destination.attackEnd, 0.5);
    EXPECT_EQ(destination.decayEnd, 0.75);
    EXPECT_EQ(destination.sustainEnd, 3.75);
    EXPECT_EQ(destination.releaseEnd, 4.75);
    EXPECT_EQ(destination.elapsed, 2.0);
}

}  // namespace

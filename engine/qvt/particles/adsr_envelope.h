// Attack-decay-sustain-release envelopes: a plain value that turns the time
// since its start into a level. Owners copy it freely and advance it once a
// frame; it holds no resources. Everything here is inline arithmetic so that
// per-frame use costs no call and no allocation.
#pragma once

namespace adsr_detail {

// A straight ramp from level a at t0 to level b at t1, evaluated at t. The
// arithmetic is in single precision; the result is clamped between the two
// levels so rounding never overshoots. A span that is zero in single
// precision is a step at t0.
inline double Ramp(double a, double t0, double b, double t1, double t) {
    const float span = static_cast<float>(t1 - t0);
    if (span == 0.0f) return t >= t0 ? b : a;
    const float fa = static_cast<float>(a);
    const float fb = static_cast<float>(b);
    float r = fa + static_cast<float>(t - t0) * (fb - fa) / span;
    const float lo = fa < fb ? fa : fb;
    const float hi = fa < fb ? fb : fa;
    if (r < lo) r = lo;
    if (r > hi) r = hi;
    return r;
}

}  // namespace adsr_detail

// The four ends are absolute times from the start, kept in order; the phase
// lengths are their differences.
struct AdsrEnvelope_t {
    float peak = 1.0f;
    float sustainLevel = 0.5f;
    double attackEnd = 1.0;
    double decayEnd = 1.0;
    double sustainEnd = 1.0;
    double releaseEnd = 1.0;
    double elapsed = 0.0;

    AdsrEnvelope_t() = default;
    AdsrEnvelope_t(float peakLevel, float sustain) : peak(peakLevel), sustainLevel(sustain) {}
};

// Phases reported by AdsrEnvelope_GetPhase.
enum AdsrPhase_e : int {
    ADSR_PHASE_OFF = 0,
    ADSR_PHASE_ATTACK = 1,
    ADSR_PHASE_DECAY = 2,
    ADSR_PHASE_SUSTAIN = 3,
    ADSR_PHASE_RELEASE = 4,
};

inline void AdsrEnvelope_SetLevels(AdsrEnvelope_t& env, float peak, float sustainLevel) {
    env.peak = peak;
    env.sustainLevel = sustainLevel;
}

// Phase lengths in seconds, stored as running sums.
inline void AdsrEnvelope_SetTimes(AdsrEnvelope_t& env, double attack, double decay, double sustain,
                                  double release) {
    env.attackEnd = attack;
    env.decayEnd = env.attackEnd + decay;
    env.sustainEnd = env.decayEnd + sustain;
    env.releaseEnd = env.sustainEnd + release;
}

inline void AdsrEnvelope_Restart(AdsrEnvelope_t& env) { env.elapsed = 0.0; }
inline void AdsrEnvelope_Advance(AdsrEnvelope_t& env, double dt) { env.elapsed += dt; }

inline double AdsrEnvelope_GetAttack(const AdsrEnvelope_t& env) { return env.attackEnd; }
inline double AdsrEnvelope_GetDecay(const AdsrEnvelope_t& env) { return env.decayEnd - env.attackEnd; }
inline double AdsrEnvelope_GetSustain(const AdsrEnvelope_t& env) { return env.sustainEnd - env.decayEnd; }
inline double AdsrEnvelope_GetRelease(const AdsrEnvelope_t& env) { return env.releaseEnd - env.sustainEnd; }
inline float AdsrEnvelope_GetPeak(const AdsrEnvelope_t& env) { return env.peak; }
inline float AdsrEnvelope_GetSustainLevel(const AdsrEnvelope_t& env) { return env.sustainLevel; }

inline double AdsrEnvelope_GetValue(const AdsrEnvelope_t& env) {
    const double e = env.elapsed;
    if (e < 0.0 || e >= env.releaseEnd) return 0.0;
    if (e < env.attackEnd) return adsr_detail::Ramp(0.0, 0.0, env.peak, env.attackEnd, e);
    if (e < env.decayEnd) return adsr_detail::Ramp(env.peak, env.attackEnd, env.sustainLevel, env.decayEnd, e);
    if (e < env.sustainEnd) return env.sustainLevel;
    return adsr_detail::Ramp(env.sustainLevel, env.sustainEnd, 0.0, env.releaseEnd, e);
}

// Phase 0 after an advance means the envelope has ended (or not begun).
inline int AdsrEnvelope_GetPhase(const AdsrEnvelope_t& env) {
    const double e = env.elapsed;
    if (e < 0.0 || e >= env.releaseEnd) return ADSR_PHASE_OFF;
    if (e < env.attackEnd) return ADSR_PHASE_ATTACK;
    if (e < env.decayEnd) return ADSR_PHASE_DECAY;
    if (e < env.sustainEnd) return ADSR_PHASE_SUSTAIN;
    return ADSR_PHASE_RELEASE;
}

namespace adsr_detail {

// Gives phase `phase` (0 attack ... 3 release) the length that makes the
// envelope last `total`, keeping the other lengths; the ends before that
// phase stay as stored, the later ones are summed again.
inline bool Fit(AdsrEnvelope_t& env, int phase, double total) {
    double length[4] = {AdsrEnvelope_GetAttack(env), AdsrEnvelope_GetDecay(env), AdsrEnvelope_GetSustain(env),
                        AdsrEnvelope_GetRelease(env)};
    double fitted = total;
    for (int i = 0; i < 4; ++i)
        if (i != phase) fitted -= length[i];
    if (fitted < 0.0) return false;
    length[phase] = fitted;
    double* ends[4] = {&env.attackEnd, &env.decayEnd, &env.sustainEnd, &env.releaseEnd};
    double end = phase == 0 ? 0.0 : *ends[phase - 1];
    for (int i = phase; i < 4; ++i) {
        end += length[i];
        *ends[i] = end;
    }
    return true;
}

}  // namespace adsr_detail

// The fits give one phase the length that makes the whole envelope last
// `total` seconds, keeping the other three lengths; a negative length is
// refused and leaves the envelope as it was.
inline bool AdsrEnvelope_FitAttack(AdsrEnvelope_t& env, double total) { return adsr_detail::Fit(env, 0, total); }
inline bool AdsrEnvelope_FitDecay(AdsrEnvelope_t& env, double total) { return adsr_detail::Fit(env, 1, total); }
inline bool AdsrEnvelope_FitSustain(AdsrEnvelope_t& env, double total) { return adsr_detail::Fit(env, 2, total); }
inline bool AdsrEnvelope_FitRelease(AdsrEnvelope_t& env, double total) { return adsr_detail::Fit(env, 3, total); }

inline void AdsrEnvelope_Copy(AdsrEnvelope_t& destination, const AdsrEnvelope_t& source) {
    destination = source;
}

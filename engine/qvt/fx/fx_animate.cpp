/*
 * Steps the materials that animate over time. SetFlags puts a material on a process-wide list when
 * its animated bit goes on and takes it off when the bit goes off; FXMaterialsUpdate then walks
 * that list. Each material's Update rebuilds its texture-coordinate rows and its flickering alpha,
 * according to its other flag bits.
 */
#include "engine/qvt/fx/fx_material.h"

#include "engine/qvt/kernel/sine_table.h"
#include "engine/qvt/render/render_port.h"

#include <cmath>
#include <vector>

namespace {

// Room for 768 from the start; a longer list grows rather than overflows.
std::vector<FXMaterial_c*>& FxAnimatedList() {
    static std::vector<FXMaterial_c*> list = [] {
        std::vector<FXMaterial_c*> v;
        v.reserve(768);
        return v;
    }();
    return list;
}

void FxAnimatedRemove(FXMaterial_c* m) {
    std::vector<FXMaterial_c*>& list = FxAnimatedList();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == m) {
            list.erase(it);
            return;
        }
}

}  // namespace

// Only a change of the animated bit touches the list, so setting the same flags twice adds no
// duplicate. The list holds bare pointers: a material has to be off it before it is destroyed.
void FXMaterial_c::SetFlags(std::uint32_t newFlags) {
    const bool was = (flags & FXFlag_Animated) != 0;
    const bool is = (newFlags & FXFlag_Animated) != 0;
    if (was && !is) FxAnimatedRemove(this);
    if (!was && is) FxAnimatedList().push_back(this);
    flags = newFlags;
}

void FXMaterial_c::Update(double dt) {
    if (flags & FXFlag_TexGenAnimated)
        for (std::int32_t i = 0; i < GetParamCount(); ++i)
            if (GetParamKind(i) == FXParam_TexGen)
                if (FXTexGen_t* g = GetParamTexGen(i)) FXTexGenStep(*g, dt);
    if (flags & FXFlag_AlphaAnimated) alpha = FXNoiseAlphaStep(alphaNoise, dt);
}

void FXMaterialsUpdate(double dt) {
    std::vector<FXMaterial_c*>& list = FxAnimatedList();
    // Indexing with the size read again each round stays valid if an Update appends to the list
    // and it reallocates.
    for (std::size_t i = 0; i < list.size(); ++i) list[i]->Update(dt);
}

std::int32_t FXAnimatedCount() { return static_cast<std::int32_t>(FxAnimatedList().size()); }

FXMaterial_c* FXAnimatedAt(std::int32_t index) {
    const std::vector<FXMaterial_c*>& list = FxAnimatedList();
    return index >= 0 && static_cast<std::size_t>(index) < list.size() ? list[static_cast<std::size_t>(index)]
                                                                      : nullptr;
}

// The materials keep their flags; only the list forgets them (start-up and
// shutdown).
void FXAnimatedClear() { FxAnimatedList().clear(); }

// The rows are built from the time before this step, and dt is added last. A type other than 0 or
// 1 only has its time advanced.
void FXTexGenStep(FXTexGen_t& g, double dt) {
    constexpr float k = 1.0f / 2048.0f;
    if (g.type == 0) {
        g.row0[0] = g.scaleu * k;
        g.row0[1] = 0.0f;
        g.row0[2] = g.speedu * g.time;
        g.row0[3] = g.speedv * g.time;
        g.row1[0] = 0.0f;
        g.row1[1] = g.scalev * k;
        g.row1[2] = 0.0f;
        g.row1[3] = 0.0f;
    } else if (g.type == 1) {
        const float a = g.rotspeed * g.time;
        // A turn is 65536 units of the sine table's fixed-point angle.
        const double turns = static_cast<double>(a * 32768.0f / 3.14159265f);
        // Clamped first because converting an out-of-range double to an integer is undefined; fmin
        // also turns a NaN into the upper bound.
        const auto n = static_cast<std::int32_t>(std::fmax(-2147483648.0, std::fmin(2147483647.0, turns)));
        const float s = SinTableSin(n);
        const float c = SinTableCos(n);
        const float cu = g.rotcenteru, cv = g.rotcenterv;
        g.row0[0] = c * k;
        g.row0[1] = -s * k;
        // These offsets keep the rotation centre in place: at u = cu, v = cv the turned coordinate
        // comes out as cu, cv again.
        g.row0[2] = cu * (1.0f - c) + cv * s;
        g.row0[3] = cv * (1.0f - c) - cu * s;
        g.row1[0] = s * k;
        g.row1[1] = c * k;
        g.row1[2] = 0.0f;
        g.row1[3] = 0.0f;
    }
    g.time += static_cast<float>(dt);
}

// The process-wide C-runtime sequence: one seed replays the flicker.
servlib::crt_random_c& FXRandom() { return servlib::crt_random(); }

std::int32_t FXNoiseAlphaStep(float n[7], double dt) {
    float& min = n[0];
    float& max = n[1];
    float& amp = n[2];
    float& periodMin = n[3];
    float& periodMax = n[4];
    float& phase = n[5];
    float& period = n[6];
    phase = static_cast<float>(phase + dt);
    if (phase > period) {
        // The finished period is taken off before a new one is drawn, and the rest is folded into
        // the new period, so a long dt cannot leave the phase beyond it.
        phase -= period;
        const float r = static_cast<float>(FXRandom().next()) / 32767.0f;
        period = periodMin + (periodMax - periodMin) * r;
        // A zero period from the data would divide by zero: the phase stays.
        if (period > 0.0f) phase = phase - std::floor(phase / period) * period;
    }
    // A triangle wave from min up to max and back. With min 0, max 1, period 2, phase 0.5 and amp
    // 0, x is 0.5, v is 0.5 and the result is 127.
    const float x = period / 2.0f > phase ? phase * (max - min) : (period - phase) * (max - min);
    float v = period > 0.0f ? min + 2.0f * x / period : min;
    const float r2 = static_cast<float>(FXRandom().next()) / 32767.0f;
    v -= amp * r2;
    const float a = v * 255.0f;
    // Written as a negated test so that a NaN also ends as 0 and never reaches the integer
    // conversion.
    if (!(a >= 0.0f)) return 0;
    if (a > 255.0f) return 255;
    return static_cast<std::int32_t>(a);
}

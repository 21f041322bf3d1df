/*
 * Moves a number or a four-part vector to a target in a straight line over a given time. Starting
 * a fade sets a rate and the time remaining, and each Advance uses some of that time until the
 * value lands on the target.
 */
#include "engine/qvt/camera/value_fader.h"

// A fader at rest, already at its target. The initialisers follow the member order of the struct,
// and the last two are the other way round in Vec4Fader_Make.
ValueFader ValueFader_Make(float value) { return ValueFader{value, 0.0f, value, 0, 0.0}; }

Vec4Fader Vec4Fader_Make(const Vec4_t& value) { return Vec4Fader{value, {0, 0, 0, 0}, value, 0.0, 0}; }

bool ValueFader_Advance(ValueFader* fader, double dt) {
    if (fader->remaining > 0.0) {
        // The last step copies the target, so rounding errors do not remain. From 0 to 10 in 2
        // seconds the rate is 5: a dt of 0.5 gives 2.5 with 1.5 left, and a dt of 2 then gives
        // exactly 10.
        if (dt >= fader->remaining) {
            fader->value = fader->target;
            fader->remaining = 0.0;
        } else {
            fader->remaining -= dt;
            fader->value += static_cast<float>(static_cast<double>(fader->rate) * dt);
        }
    }
    return fader->remaining > 0.0;
}

bool Vec4Fader_Advance(Vec4Fader* fader, double dt) {
    if (fader->remaining > 0.0) {
        if (dt >= fader->remaining) {
            fader->value = fader->target;
            fader->remaining = 0.0;
        } else {
            fader->remaining -= dt;
            const float step = static_cast<float>(dt);
            fader->value.x += fader->rate.x * step;
            fader->value.y += fader->rate.y * step;
            fader->value.z += fader->rate.z * step;
            fader->value.w += fader->rate.w * step;
        }
    }
    return fader->remaining > 0.0;
}

void ValueFader_Start(ValueFader* fader, float target, double time) {
    fader->target = target;
    if (time > 0.0) {
        fader->remaining = time;
        // Measured from the current value, so a new fade started midway continues without a jump.
        fader->rate = static_cast<float>((static_cast<double>(target) - fader->value) / time);
    } else {
        fader->value = target;
        fader->remaining = 0.0;
    }
}

void ValueFader_SetTarget(ValueFader* fader, const float* target, double time) {
    if (time <= 0.0) {
        fader->value = fader->target = *target;
        fader->remaining = 0.0;
        return;
    }
    // Lets callers repeat the same request every frame without stretching the fade: with 1.5
    // seconds left, asking for 2 is ignored, while asking for 1 restarts it faster.
    if (fader->target == *target && fader->remaining <= time) return;
    ValueFader_Start(fader, *target, time);
}

void Vec4Fader_Start(Vec4Fader* fader, const Vec4_t& target, double time) {
    fader->target = target;
    if (time > 0.0) {
        // One remaining time serves all four components, so they arrive together.
        fader->remaining = time;
        const float t = static_cast<float>(time);
        fader->rate = {(target.x - fader->value.x) / t, (target.y - fader->value.y) / t,
                       (target.z - fader->value.z) / t, (target.w - fader->value.w) / t};
    } else {
        fader->value = target;
        fader->remaining = 0.0;
    }
}

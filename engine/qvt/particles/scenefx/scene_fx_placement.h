// The arithmetic that places scene effects: the critically damped follow,
// the lean of a lagging mesh, the camera-facing orientation of billboard
// meshes and the box of an effect's frame. Closed-form and allocation-free;
// matrices use row vectors (three axis rows, then the translation row).
#pragma once

#include "platform/d3d9_base/d3dx_math.h"

#include <cfloat>
#include <cmath>
#include <numbers>

using platform::D3DXMATRIX;
using platform::D3DXVECTOR3;
using platform::D3DXVECTOR4;

// One step of a critically damped follow of `target`, per component in
// single precision; `velocity` carries the follow's state between steps.
inline D3DXVECTOR4 SmoothDamp(const D3DXVECTOR4& current, const D3DXVECTOR4& target, D3DXVECTOR4& velocity,
                              double smoothTime, double dt) {
    const float t = static_cast<float>(smoothTime);
    const float step = static_cast<float>(dt);
    const float omega = 2.0f / t;
    const float x = omega * step;
    const float k = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
    const float cur[4] = {current.x, current.y, current.z, current.w};
    const float tgt[4] = {target.x, target.y, target.z, target.w};
    float vel[4] = {velocity.x, velocity.y, velocity.z, velocity.w};
    float out[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        const float change = cur[i] - tgt[i];
        const float temp = (vel[i] + omega * change) * step;
        vel[i] = (vel[i] - omega * temp) * k;
        out[i] = tgt[i] + (change + temp) * k;
    }
    velocity = {vel[0], vel[1], vel[2], vel[3]};
    return {out[0], out[1], out[2], out[3]};
}

// The lean of a mesh that follows `target` with its own damped lag: the axis
// is perpendicular to the horizontal part of the velocity before this step,
// the angle is the horizontal lag after it, within a quarter turn. Without a
// horizontal velocity there is no axis and no lean (identity).
inline void SceneFxTilt(D3DXMATRIX* out, D3DXVECTOR4& slopePosition, D3DXVECTOR4& slopeVelocity,
                        const D3DXVECTOR4& target, double smoothSlope, double dt) {
    D3DXVECTOR3 axis{-slopeVelocity.z, 0.0f, slopeVelocity.x};
    slopePosition = SmoothDamp(slopePosition, target, slopeVelocity, smoothSlope, dt);
    const float dx = target.x - slopePosition.x;
    const float dz = target.z - slopePosition.z;
    float angle = std::sqrt(dx * dx + dz * dz);
    const float limit = std::numbers::pi_v<float> / 2.0f;
    angle = angle < -limit ? -limit : (angle > limit ? limit : angle);
    const float length = std::sqrt(axis.x * axis.x + axis.z * axis.z);
    if (!(length > 0.0f) || angle == 0.0f) {
        platform::D3DXMatrixIdentity(out);
        return;
    }
    axis.x /= length;
    axis.z /= length;
    platform::D3DXMatrixRotationAxis(out, &axis, angle);
}

// The orientation of a billboard facing along `forward`: rows right, up,
// forward, (0, 0, 0, 1). A forward along the vertical takes right = (1, 0, 0).
inline void SceneFxBillboardOrientation(D3DXMATRIX* out, const D3DXVECTOR4& forward) {
    const D3DXVECTOR3 f{forward.x, forward.y, forward.z};
    // (0, 1, 0) x f
    D3DXVECTOR3 right{f.z, 0.0f, -f.x};
    float length = std::sqrt(right.x * right.x + right.z * right.z);
    if (length > 0.0f) {
        right.x /= length;
        right.z /= length;
    } else {
        right = {1.0f, 0.0f, 0.0f};
    }
    D3DXVECTOR3 up{f.y * right.z - f.z * right.y, f.z * right.x - f.x * right.z, f.x * right.y - f.y * right.x};
    length = std::sqrt(up.x * up.x + up.y * up.y + up.z * up.z);
    if (length > 0.0f) {
        up.x /= length;
        up.y /= length;
        up.z /= length;
    }
    *out = D3DXMATRIX{};
    out->_11 = right.x, out->_12 = right.y, out->_13 = right.z;
    out->_21 = up.x, out->_22 = up.y, out->_23 = up.z;
    out->_31 = f.x, out->_32 = f.y, out->_33 = f.z;
    out->_44 = 1.0f;
}

// The matrix of a billboard mesh: orientation x scale x translation.
inline void SceneFxBillboardMatrix(D3DXMATRIX* out, const D3DXVECTOR4& forward, float scale, float x, float y,
                                   float z) {
    SceneFxBillboardOrientation(out, forward);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out->m[r][c] *= scale;
    out->_41 = x, out->_42 = y, out->_43 = z, out->_44 = 1.0f;
}

// The box of an effect's frame: the images of (1, 1, 1) and (-1, -1, -1).
inline void SceneFxFrameBounds(const D3DXMATRIX& placement, D3DXVECTOR4* boxMin, D3DXVECTOR4* boxMax) {
    *boxMin = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
    *boxMax = {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
    float a[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float b[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int c = 0; c < 4; ++c) {
        const float axes = placement.m[0][c] + placement.m[1][c] + placement.m[2][c];
        a[c] = placement.m[3][c] + axes;
        b[c] = placement.m[3][c] - axes;
    }
    float* lo[4] = {&boxMin->x, &boxMin->y, &boxMin->z, &boxMin->w};
    float* hi[4] = {&boxMax->x, &boxMax->y, &boxMax->z, &boxMax->w};
    for (int c = 0; c < 4; ++c) {
        *lo[c] = std::fmin(*lo[c], std::fmin(a[c], b[c]));
        *hi[c] = std::fmax(*hi[c], std::fmax(a[c], b[c]));
    }
}

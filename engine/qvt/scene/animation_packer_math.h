// Small helpers the two animation packers share: pose matrices, source keys
// with the frame clamped, parents and the translation range.
#pragma once

#include "engine/qvt/scene/raw_animation.h"
#include "engine/qvt/scene/skeleton.h"
#include "platform/d3d9_base/d3dx_math.h"

#include <algorithm>
#include <cstdint>

namespace anim_pack {

// Matrix of a rotation quaternion and a translation, no scaling.
inline D3DXMATRIX PoseMatrix(const float* q, const float* t) {
    const platform::D3DXQUATERNION r{q[0], q[1], q[2], q[3]};
    const platform::D3DXVECTOR3 p{t[0], t[1], t[2]};
    D3DXMATRIX m;
    platform::D3DXMatrixTransformation(&m, nullptr, nullptr, nullptr, nullptr, &r, &p);
    return m;
}

inline D3DXMATRIX Mul(const D3DXMATRIX& a, const D3DXMATRIX& b) {
    D3DXMATRIX m;
    platform::D3DXMatrixMultiply(&m, &a, &b);
    return m;
}

// The inverse; identity for a singular matrix.
inline D3DXMATRIX Inverse(const D3DXMATRIX& a) {
    D3DXMATRIX m;
    if (platform::D3DXMatrixInverse(&m, nullptr, &a) == nullptr) platform::D3DXMatrixIdentity(&m);
    return m;
}

// The source's key with the frame clamped to the source.
inline BoneTransform_t RawKey(RawAnimation_c* source, std::int32_t bone, std::int32_t frame) {
    const std::int32_t n = source->GetFrameCount();
    BoneTransform_t t;
    source->GetKey(&t, bone, std::clamp(frame, 0, n > 0 ? n - 1 : 0));
    return t;
}

// The parent index, or -1 when there is none (0 or less).
inline std::int32_t ParentOf(const Skeleton_c* skeleton, std::int32_t bone) {
    if (skeleton == nullptr || bone >= skeleton->boneCount) return -1;
    const std::int32_t p = skeleton->bones[bone].parent;
    return p > 0 && p < bone ? p : -1;
}

// The minimum and the range over x, y and z of every raw translation.
inline void TranslationRange(RawAnimation_c* source, float* minimum, float* range) {
    float lo = 0.0f, hi = 0.0f;
    bool any = false;
    for (std::int32_t b = 0; b < source->GetBoneCount(); ++b)
        for (std::int32_t f = 0; f < source->GetFrameCount(); ++f) {
            const BoneTransform_t t = RawKey(source, b, f);
            for (float c : t.translation) {
                lo = any ? std::min(lo, c) : c;
                hi = any ? std::max(hi, c) : c;
                any = true;
            }
        }
    *minimum = lo;
    *range = hi - lo;
}

}  // namespace anim_pack

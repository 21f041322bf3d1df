// A nine-bone biped with a procedural walk and a skin of about 200 vertices,
// built in memory for the animation packer's tests and benchmarks.
#pragma once

#include "engine/qvt/scene/raw_animation.h"
#include "engine/qvt/scene/skeleton.h"
#include "platform/d3d9_base/d3dx_math.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace walk_fixture {

struct BoneDef {
    const char* name;
    std::int32_t parent;
    float local[3];  // rest translation against the parent
};

// Bone 0 is the skeleton's unused root entry; bone 2's parent is bone 1.
inline const BoneDef kBones[9] = {
    {"bip01", -1, {0, 0, 0}},
    {"bip01 pelvis", 0, {0, 1.0f, 0}},
    {"bip01 spine", 1, {0, 0.3f, 0}},
    {"bip01 head", 2, {0, 0.45f, 0}},
    {"bip01 l thigh", 1, {0.15f, -0.1f, 0}},
    {"bip01 l calf", 4, {0, -0.45f, 0}},
    {"bip01 r thigh", 1, {-0.15f, -0.1f, 0}},
    {"bip01 r calf", 6, {0, -0.45f, 0}},
    {"bip01 l upperarm", 2, {0.25f, 0.35f, 0}},
};

inline void RestWorld(int b, float out[3]) {
    out[0] = out[1] = out[2] = 0;
    for (int i = b; i > 0; i = kBones[i].parent)
        for (int k = 0; k < 3; ++k) out[k] += kBones[i].local[k];
}

// offsetMatrix = the inverse of the rest world matrix (a translation).
inline std::unique_ptr<Skeleton_c> MakeSkeleton(int bones = 9) {
    auto s = std::make_unique<Skeleton_c>();
    s->Allocate(bones);
    for (int b = 0; b < bones; ++b) {
        std::snprintf(s->bones[b].name, sizeof s->bones[b].name, "%s", kBones[b % 9].name);
        s->bones[b].parent = b < 9 ? kBones[b].parent : 0;
        platform::D3DXMatrixIdentity(&s->bones[b].offsetMatrix);
        float w[3];
        RestWorld(b < 9 ? b : 0, w);
        s->bones[b].offsetMatrix._41 = -w[0];
        s->bones[b].offsetMatrix._42 = -w[1];
        s->bones[b].offsetMatrix._43 = -w[2];
    }
    return s;
}

inline void AxisAngle(float* q, float ax, float ay, float az, float angle) {
    const float s = std::sin(angle / 2);
    q[0] = ax * s;
    q[1] = ay * s;
    q[2] = az * s;
    q[3] = std::cos(angle / 2);
}

// Sine-driven rotations about x for legs and arm, a swaying spine, and a
// pelvis moving forward and bobbing.
inline RawAnimationData_c* MakeWalk(int frames = 40) {
    auto* d = new RawAnimationData_c;
    d->Allocate(frames, 9);
    for (int f = 0; f < frames; ++f) {
        const float ph = 2.0f * 3.14159265f * static_cast<float>(f) / 40.0f;
        for (int b = 0; b < 9; ++b) {
            BoneTransform_t t{{0, 0, 0, 1}, {kBones[b].local[0], kBones[b].local[1], kBones[b].local[2]}, 0};
            switch (b) {
            case 1:
                t.translation[2] = 0.04f * static_cast<float>(f);
                t.translation[1] = 1.0f + 0.03f * std::sin(2 * ph);
                AxisAngle(t.rotation, 0, 1, 0, 0.1f * std::sin(ph));
                break;
            case 2: AxisAngle(t.rotation, 0, 0, 1, 0.08f * std::sin(ph + 0.5f)); break;
            case 3: AxisAngle(t.rotation, 1, 0, 0, 0.1f * std::sin(2 * ph)); break;
            case 4: AxisAngle(t.rotation, 1, 0, 0, 0.5f * std::sin(ph)); break;
            case 5: AxisAngle(t.rotation, 1, 0, 0, 0.4f + 0.4f * std::sin(ph + 1.0f)); break;
            case 6: AxisAngle(t.rotation, 1, 0, 0, -0.5f * std::sin(ph)); break;
            case 7: AxisAngle(t.rotation, 1, 0, 0, 0.4f - 0.4f * std::sin(ph + 1.0f)); break;
            case 8: AxisAngle(t.rotation, 1, 0, 0, -0.4f * std::sin(ph)); break;
            default: break;
            }
            d->Key(f, b) = t;
        }
    }
    return d;
}

// About 200 vertices around the bones 1..8: 25 each, every other fully on its
// bone (weight 255), the rest split with the parent.
inline std::vector<SkinVertex_t> MakeSkin() {
    std::vector<SkinVertex_t> v;
    std::uint32_t seed = 12345;
    auto rnd = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>((seed >> 8) & 0xFFFF) / 65535.0f - 0.5f;
    };
    for (int b = 1; b < 9; ++b) {
        float w[3];
        RestWorld(b, w);
        for (int i = 0; i < 25; ++i) {
            SkinVertex_t s{};
            s.position[0] = w[0] + 0.2f * rnd();
            s.position[1] = w[1] + 0.3f * rnd();
            s.position[2] = w[2] + 0.2f * rnd();
            s.bones[0] = b;
            s.bones[1] = s.bones[2] = s.bones[3] = 0;
            if (i % 2 == 0 || kBones[b].parent <= 0) {
                s.weights[0] = 255;
            } else {
                s.bones[1] = kBones[b].parent;
                s.weights[0] = 160;
                s.weights[1] = 95;
            }
            v.push_back(s);
        }
    }
    return v;
}

}  // namespace walk_fixture

// An animation of five frames at its rate for mesh tests: Advance answers
// false from the end on; the bone count is the one the test sets (so it can
// match a mesh of our ".cms" tool or differ on purpose). Its data makes a new
// one for every load.
#pragma once

#include "engine/qvt/scene/animation.h"

#include <cstdint>

namespace counted_animation {

inline std::int32_t& bones() {
    static std::int32_t n = 0;
    return n;
}

class counted_animation_c final : public Animation_c {
public:
    bool Advance(double dt) override {
        frame += static_cast<float>(dt * frameRate);
        return frame < 5.0f;
    }
    BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t) override { return out; }
    std::int32_t GetFrameCount() override { return 5; }
    std::int32_t GetBoneCount() override { return bones(); }
    const char* GetName() override { return "counted"; }
    Animation_c* Clone() override { return nullptr; }
    AnimationData_i* GetData() override { return nullptr; }
    std::int32_t GetKind() override { return 0; }
    const BoundingBox_t* GetBox() override { return nullptr; }
};

class counted_data_c final : public AnimationData_i {
public:
    Animation_c* CreateInstance() override { return new counted_animation_c; }
    bool Serialize(Serializeable_c*) override { return false; }
};

}  // namespace counted_animation

// A test animation of a chosen frame count that advances by its rate, over
// shared test data (optionally tagged with a kind text); the scene tests and
// the world's animation tests and benchmarks use it.
#pragma once

#include "engine/qvt/scene/animation.h"

#include <cstdint>
#include <string>
#include <utility>

namespace animtest {

class test_anim_data_c;

// `frames` frames, advancing by the rate; data may be null.
class test_animation_c final : public Animation_c {
public:
    test_animation_c(test_anim_data_c* data, std::int32_t frames);
    ~test_animation_c() override;
    bool Advance(double dt) override {
        SetFrame(frame + static_cast<float>(dt * frameRate));
        return true;
    }
    BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t) override { return out; }
    std::int32_t GetFrameCount() override { return frames_; }
    std::int32_t GetBoneCount() override { return 1; }
    const char* GetName() override { return "test"; }
    Animation_c* Clone() override { return nullptr; }
    AnimationData_i* GetData() override;
    std::int32_t GetKind() override { return 0; }

private:
    test_anim_data_c* data_;
    std::int32_t frames_;
};

class test_anim_data_c final : public AnimationData_i {
public:
    explicit test_anim_data_c(std::int32_t frames, std::string kind = {}) : frames_(frames), kind_(std::move(kind)) {}
    Animation_c* CreateInstance() override { return new test_animation_c(this, frames_); }
    bool Serialize(Serializeable_c*) override { return true; }
    const std::string& Kind() const { return kind_; }

private:
    std::int32_t frames_;
    std::string kind_;
};

inline test_animation_c::test_animation_c(test_anim_data_c* data, std::int32_t frames) : data_(data), frames_(frames) {
    if (data_ != nullptr) data_->AddRef();
}
inline test_animation_c::~test_animation_c() {
    if (data_ != nullptr) data_->ReleaseRef();
}
inline AnimationData_i* test_animation_c::GetData() { return data_; }

}  // namespace animtest

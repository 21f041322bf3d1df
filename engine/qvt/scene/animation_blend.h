// Sources that play other sources: AnimationBlender_c mixes up to four by
// weight, bone by bone (it never owns them); AnimationGluer_c takes the
// upper-body bones from a top source and the others from a bottom source
// (owning them when built to). Both forward the playback calls to their
// sources and can be stored in object graphs by name.
#pragma once

#include "engine/qvt/scene/animation.h"

#include <cstdint>

class Serializer_c;
class Skeleton_c;

class AnimationBlender_c : public Animation_c {
public:
    struct Entry {
        Animation_c* source;
        float weight;
    };
    static constexpr std::int32_t kMaxSources = 4;

    AnimationBlender_c();

    bool Advance(double dt) override;
    // Each source contributes in proportion to its weight. Without sources:
    // the identity.
    BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t bone) override;
    std::int32_t GetFrameCount() override { return frameCount_; }
    std::int32_t GetBoneCount() override;
    // "name [weight] " per source.
    const char* GetName() override;
    Animation_c* Clone() override;
    const BoundingBox_t* GetBox() override;
    AnimationData_i* GetData() override { return nullptr; }
    std::int32_t GetKind() override { return 1; }
    void SetPlaybackMode(std::int32_t mode) override;
    void SetFrame(float t) override;
    float GetFrame() override;
    void SetFlags(std::uint32_t value) override;

    std::int32_t GetSourceCount() const { return count_; }
    const Entry& GetEntry(std::int32_t i) const { return entries_[i]; }
    bool ClearSources();
    // A full blender replaces its lightest entry only for a heavier source.
    void AddSource(Animation_c* src, float weight);
    void RemoveSource(Animation_c* src);
    void RemoveOtherSource(Animation_c* src);
    // Below 0.01 the source is removed.
    void SetSourceWeight(Animation_c* src, float weight);
    void SetOrAddSource(Animation_c* src, float weight);
    void UpdateBox();
    Serializer_c* GetSerializer();
    void Serialize(Serializeable_c& archive);

private:
    Entry* Find(Animation_c* src);
    void Remove(Entry* e);
    Entry entries_[kMaxSources];
    std::int32_t count_ = 0;
    std::int32_t frameCount_ = 0;
    BoundingBox_t box_;
};

class AnimationGluer_c : public Animation_c {
public:
    explicit AnimationGluer_c(bool ownsSources = false);
    ~AnimationGluer_c() override;

    bool Advance(double dt) override;
    // Upper-body bones from the top source, the others from the bottom (each
    // standing in for a missing other).
    BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t bone) override;
    std::int32_t GetFrameCount() override { return frameCount_; }
    std::int32_t GetBoneCount() override { return boneCount_; }
    const char* GetName() override;
    Animation_c* Clone() override;
    const BoundingBox_t* GetBox() override;
    AnimationData_i* GetData() override { return nullptr; }
    std::int32_t GetKind() override { return 2; }
    void SetPlaybackMode(std::int32_t mode) override;
    void SetFrame(float t) override;
    float GetFrame() override;
    void SetFlags(std::uint32_t value) override;

    void SetTop(Animation_c* src);
    void SetBottom(Animation_c* src);
    Animation_c* Top() const { return top_; }
    Animation_c* Bottom() const { return bottom_; }
    void BuildMask(const Skeleton_c* skeleton);
    void Refresh();
    Serializer_c* GetSerializer();
    void Serialize(Serializeable_c& archive);

private:
    Animation_c* top_ = nullptr;
    Animation_c* bottom_ = nullptr;
    std::uint8_t* mask_ = nullptr;
    std::int32_t maskSize_ = 0;
    std::int32_t frameCount_ = 0;
    std::int32_t boneCount_ = 0;
    std::uint8_t ownsSources_;
    BoundingBox_t box_;
};

// A source by name with its playback state; an empty name for no source.
// Reading into no source creates it with AnimationCreateByName (a name that
// gives nothing skips the six fields).
void SerializeAnimationRef(Serializeable_c& archive, Animation_c** source);

// Packed animations: the key data of one animation file shared by any number
// of playing instances, each with its own position and one key cursor per
// bone. Per bone the key block holds a translation track, then a rotation
// track, each ending in a key of step 0. One template per key record
// (anim_keys.h), instantiated for the four key types.
#pragma once

#include "engine/qvt/scene/anim_keys.h"
#include "engine/qvt/scene/animation.h"

#include <cstdint>
#include <vector>

class Serializeable_c;

// The archive version packed animations are written with: from 0x20002 on
// the box count is stored; 0x20001 archives carry two boxes without one.
constexpr std::uint32_t kPackedAnimationVersion = 0x00020002;

template <class Key>
class PackedAnimationData_T : public AnimationData_i {
public:
    static const std::uint8_t kTypeTag;  // the byte in front of the block

    PackedAnimationData_T() = default;
    ~PackedAnimationData_T() override;

    Animation_c* CreateInstance() override;
    // The "PackedAnimation" block (writing puts the type byte first). Bad
    // counts (no frames, no or more than 256 bones, keys beyond the bytes
    // left, more than 3 boxes, a track without its closing key) are refused
    // with a warning naming the file.
    bool Serialize(Serializeable_c* archive) override;
    void SetName(const char* name) override { name_ = name; }
    const char* GetName() const { return name_; }

    // Rebuilds the first-key tables by walking the key block; false when a
    // track runs past the block.
    bool BuildTrackTables();
    // Replaces the keys (a packer's output): tracks of `bones` bones.
    bool SetKeys(std::int32_t frames, std::int32_t bones, const std::vector<Key>& keys, float minimum, float range);

    std::int32_t frameCount = 0;
    std::int32_t trackCount = 0;
    std::int32_t keyCount = 0;
    float translationMinimum = 0.0f;
    float translationRange = 0.0f;
    std::vector<const Key*> translationStart;
    std::vector<const Key*> rotationStart;

private:
    void FreeKeys();
    const char* name_ = nullptr;
    Key* keys_ = nullptr;
};

template <class Key>
class PackedAnimation_T : public Animation_c {
public:
    explicit PackedAnimation_T(PackedAnimationData_T<Key>* data);
    ~PackedAnimation_T() override;

    bool Advance(double dt) override;
    BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t bone) override;
    std::int32_t GetFrameCount() override { return data_->frameCount; }
    std::int32_t GetBoneCount() override { return data_->trackCount; }
    const char* GetName() override { return data_ != nullptr ? data_->GetName() : nullptr; }
    // A new instance on the same data with the same playback state.
    Animation_c* Clone() override;
    AnimationData_i* GetData() override { return data_; }
    std::int32_t GetKind() override { return 0; }
    // Stores t wrapped or clamped by the mode, then seeks.
    void SetFrame(float t) override;

    // Puts every cursor on the key whose span holds the current frame (the
    // last key past a track's end); loop modes wrap the frame first.
    void Seek();

    struct Cursor {
        const Key* translation;
        std::int32_t translationFrame;
        const Key* rotation;
        std::int32_t rotationFrame;
    };
    const std::vector<Cursor>& Cursors() const { return cursors_; }

private:
    PackedAnimationData_T<Key>* data_;
    std::vector<Cursor> cursors_;
};

using PackedAnimationData40_c = PackedAnimationData_T<AnimKey40_t>;
using PackedAnimationData56_c = PackedAnimationData_T<AnimKey56_t>;
using PackedAnimationData72_c = PackedAnimationData_T<AnimKey72_t>;
using PackedAnimationData104_c = PackedAnimationData_T<AnimKey104_t>;

// Reads the type byte and the block from an open archive: the data with one
// reference, or null (a warning names the file).
AnimationData_i* PackedAnimationRead(Serializeable_c& archive, const char* name);
// Empties the list and appends the names of the packed animations loaded now
// (sorted by name).
void CollectPackedAnimationData(std::vector<const char*>* names);
// The registered file by name through the name cache: a cached object gains a
// reference; null when the file is missing or unreadable.
AnimationData_i* LoadPackedAnimationData(const char* name);

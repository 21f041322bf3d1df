// Raw animations: every bone's rotation and translation at every frame,
// unquantised, read from ".bsa" archives (one "AnimationHeader" block) with
// an optional ".bft" text side file naming keys that are held instead of
// interpolated. The data is shared through a name cache and reference
// counts; each playing instance is a RawAnimation_c.
#pragma once

#include "engine/qvt/scene/animation.h"

#include <cstdint>
#include <vector>

class File_c;
class Serializer_c;

// The newest raw archive version read and written (2.2: the box count is
// stored; 2.1 carries two boxes, 2.0 none).
constexpr std::uint32_t kRawAnimationVersion = 0x00020002;

class RawAnimationData_c : public AnimationData_i {
public:
    RawAnimationData_c() = default;
    ~RawAnimationData_c() override;

    Animation_c* CreateInstance() override;
    // Reading refuses 0 or more than 256 bones, 0 frames, keys beyond the bytes
    // left and more than 3 boxes (a warning naming the file).
    bool Serialize(Serializeable_c* archive) override;

    // Allocates frames x bones cleared keys (for tests and tools).
    void Allocate(std::int32_t frames, std::int32_t bones);
    BoneTransform_t& Key(std::int32_t frame, std::int32_t bone) { return keys_[frame * boneCount + bone]; }
    const BoneTransform_t& Key(std::int32_t frame, std::int32_t bone) const { return keys_[frame * boneCount + bone]; }
    const char* GetName() const { return name_; }
    void SetCachedName(const char* name) { name_ = name; }

    std::int32_t frameCount = 0;
    std::int32_t boneCount = 0;

private:
    void FreeKeys();
    void ReadStepKeys(const char* archiveName);
    BoneTransform_t* keys_ = nullptr;
    const char* name_ = nullptr;
};

class RawAnimation_c : public Animation_c {
public:
    explicit RawAnimation_c(RawAnimationData_c* data);
    ~RawAnimation_c() override;

    bool Advance(double dt) override;
    BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t bone) override;
    std::int32_t GetFrameCount() override { return data_->frameCount; }
    std::int32_t GetBoneCount() override { return data_->boneCount; }
    const char* GetName() override { return data_->GetName(); }
    // A new instance on the same data with the same playback state.
    Animation_c* Clone() override;
    AnimationData_i* GetData() override { return data_; }
    std::int32_t GetKind() override { return 0; }
    // The stored key record (step flag included).
    BoneTransform_t* GetKey(BoneTransform_t* out, std::int32_t bone, std::int32_t frame);
    Serializer_c* GetSerializer();

private:
    RawAnimationData_c* data_;
};

// Reads a data object from an opened file (one reference), or null; it
// enters the raw cache under the file's registered name.
RawAnimationData_c* ReadRawAnimationData(File_c* file);
// A new reference on the cached data of that file, or the file read; null
// with "Unable to load animation '%s'." when there is no such file.
RawAnimationData_c* LoadRawAnimationData(const char* name);
// Empties the list and fills it with the names of the packed animations
// loaded now, then those of the raw ones (each group sorted by name).
void CollectAnimationNames(std::vector<const char*>* names);
// Installs the ".bca" (packed) and ".bsa" (raw) rows of the loader table.
void AnimationInstallLoaders();

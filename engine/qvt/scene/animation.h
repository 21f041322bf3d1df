// The animation source interface: Animation_c is the polymorphic base of
// every source (raw and packed key-frame animations, blends and glues, the
// game's procedural sources). It owns the playback state (position in frames,
// mode, frame rate, frame range), the root-motion flags, the mask of hidden
// body groups and a lock. What playing instances of one animation share lives
// in a reference-counted AnimationData_i, cached by name by its loader.
#pragma once

#include "engine/qvt/geom/records.h"
#include "engine/qvt/kernel/memory/com_object.h"

#include <cstddef>
#include <cstdint>

class Serializeable_c;
class AnimationData_i;
struct AnimSkin_t;

// One bone's pose, also a raw key's record.
struct alignas(16) BoneTransform_t {
    float rotation[4];     // unit quaternion x, y, z, w
    float translation[3];  // x, y, z
    std::uint8_t stepFlag;  // a raw key held until the next frame
};
static_assert(sizeof(BoneTransform_t) == 32);

enum AnimPlaybackMode_e : std::int32_t {
    AnimPlay_Once = 0,       // held at count - 0.001; Advance true until the end
    AnimPlay_Loop = 1,       // wrapped; the range becomes 0 .. count
    AnimPlay_LoopRange = 2,  // wrapped into first .. last
    AnimPlay_Range = 3,      // held at last - 0.001; Advance always false
};

enum : std::uint32_t {
    AnimFlag_NoRootZ = 1,       // bone 1's translation z becomes 0
    AnimFlag_NoRootMotion = 2,  // bone 1's translation becomes 0; GetBox answers box 1
};

enum : std::uint32_t {
    AnimHide_RightArm = 1,
    AnimHide_LeftArm = 2,
    AnimHide_Head = 4,
    AnimHide_UpperBody = 8,
    AnimHide_RightLeg = 16,
    AnimHide_LeftLeg = 32,
};

class Animation_c {
public:
    Animation_c() = default;
    virtual ~Animation_c() = default;

    Animation_c(const Animation_c&) = delete;
    Animation_c& operator=(const Animation_c&) = delete;

    // Destroys the object.
    virtual void Release() { delete this; }
    // Moves the position by dt seconds times the frame rate, then wraps or
    // clamps it by mode.
    virtual bool Advance(double dt) = 0;
    virtual BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t bone) = 0;
    virtual std::int32_t GetFrameCount() = 0;
    virtual std::int32_t GetBoneCount() = 0;
    virtual const char* GetName() = 0;
    virtual Animation_c* Clone() = 0;
    // The data's box for the current state, null when it has none.
    virtual const BoundingBox_t* GetBox();
    virtual AnimationData_i* GetData() = 0;
    // 0 plain, 1 blender, 2 gluer.
    virtual std::int32_t GetKind() = 0;
    // -1 in the looping modes, else the frame count.
    virtual std::int32_t GetLength();
    virtual void SetFrameRate(float rate) { frameRate = rate; }
    virtual float GetFrameRate() { return frameRate; }
    virtual std::int32_t GetPlaybackMode() { return playbackMode; }
    // Loop also sets the range to 0 .. frame count.
    virtual void SetPlaybackMode(std::int32_t mode);
    // Stores t wrapped or clamped by the mode. A mode outside 0..3 is fatal.
    virtual void SetFrame(float t);
    virtual float GetFrame() { return frame; }
    // Each bound lowered to count - 1 at most; no lower bound.
    virtual void SetFrameRange(std::int32_t first, std::int32_t last);
    virtual double GetDuration() { return GetLength() / GetFrameRate(); }
    virtual std::uint32_t GetFlags() { return flags; }
    virtual void SetFlags(std::uint32_t value) { flags = value; }

    void GetFrameRange(std::int32_t* first, std::int32_t* last) const;
    // 0 clears the mask; the upper body takes the arms and head bits out of m.
    void HideParts(std::uint32_t m);
    void ShowParts(std::uint32_t m) { hiddenParts &= ~m; }
    // Position, mode, rate and range (not flags, mask or lock).
    void CopyPlaybackTo(Animation_c* dst) const;

    static void* operator new(std::size_t size);
    static void operator delete(void* block);

    float frame = 0.0f;
    std::int32_t playbackMode = AnimPlay_Once;
    float frameRate = 25.0f;
    std::int32_t firstFrame = 0;
    std::int32_t lastFrame = 0;
    std::uint32_t flags = 0;
    std::uint32_t hiddenParts = 0;
    std::uint8_t locked = 0;
    float lockTime = 0.0f;
};

// The shared, reference-counted data of raw and packed animations. A loader
// hands out one reference; every playing instance holds one; whoever drops
// the last calls Release (ReleaseRef does both).
class AnimationData_i : public ComObject_c {
public:
    AnimationData_i();
    ~AnimationData_i() override = default;

    virtual Animation_c* CreateInstance() = 0;
    virtual bool Serialize(Serializeable_c* archive) = 0;
    virtual void SetName(const char*) {}
    // The three boxes over a skinned vertex set (vertex 0 takes no part):
    // every frame; every frame without root motion; the last frame. Sets the
    // box count to 3.
    void CalcBoxes(const AnimSkin_t* skin);

    void AddRef() { ++refCount; }
    void ReleaseRef() {
        if (--refCount == 0) Release();
    }

    static void* operator new(std::size_t size);
    static void operator delete(void* block);

    std::int32_t refCount = 1;
    std::int32_t boxCount = 0;  // 0 to 3
    BoundingBox_t boxes[3];     // every frame; every frame without root motion; the last frame
};

// *lo when *v < *lo, else *hi when *v > *hi, else *v.
float ClampFloat(const float* v, const float* lo, const float* hi);

// A loader turns a file name into data with one reference for the caller,
// or null. The packed (".bca") and raw (".bsa") rows are installed at
// start-up; a missing row answers nothing; a null loader removes the row.
using AnimationLoader_f = AnimationData_i* (*)(const char* name);
void AnimationSetLoader(const char* extension, AnimationLoader_f loader);

// The process-wide switch preferring packed resources (on from the start).
bool& AnimationPreferPacked();

// A new instance for "<name>.bsa" or "<name>.bca" (the extension's letters in
// any case; any other name is fatal): the packed form when preferred or asked
// for and present, else the raw form; null when neither loads. With
// settingsFrom its playback state is carried over, the range clamped to
// 0 .. n and the position to 0 .. n - 0.001, flags copied.
Animation_c* AnimationCreateByName(const char* name, const Animation_c* settingsFrom);

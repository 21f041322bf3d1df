// The animation packer: turns a raw animation of a skinned character into a
// packed animation file. Each key type (40, 56, then 72 bits) is tried in
// turn; the first result whose skinned-vertex displacement stays within the
// target error is kept. The main packer removes keys greedily under a time
// budget, measuring every trial against the skin; when it gives up or runs out
// of time, a per-bone tolerance packer takes over. Nothing in the game calls
// it: tools/animpack is its way in.
//
// The result record and the failing-vertex memory are process-wide: one pack
// at a time.
#pragma once

#include "engine/qvt/geom/records.h"
#include "engine/qvt/scene/packed_animation.h"
#include "engine/qvt/scene/skeleton.h"

#include <cstdint>
#include <vector>

class Animation_c;
class RawAnimation_c;

struct PackParams_t {
    float targetError = 0.01f;  // largest acceptable skinned-vertex displacement
    std::uint32_t reserved = 0;  // read by no packer
    float timeBudget = 60.0f;  // seconds of key reduction per main-packer attempt
    std::uint8_t giveUp = 0;   // stop an attempt as soon as its key type cannot reach the target
};

enum PackStatus_e : std::int32_t {
    PackStatus_Done = 0,
    PackStatus_Working = 1,
    PackStatus_BadSource = 2,
    PackStatus_BoneMismatch = 3,
    PackStatus_OutOfTime = 4,
    PackStatus_WriteFailed = 5,
};

struct PackResult_t {
    std::int32_t status = PackStatus_Done;
    float endFrameError = 0.0f;      // min of the fully keyed first and last frame errors
    float startingTolerance = 0.0f;  // the tolerance the key reduction started with
    float elapsed = 0.0f;            // seconds from the bone count check to the end
    float finalError = 0.0f;         // largest displacement of the packed result
    float ratio = 0.0f;              // raw size / packed size (0 without a file)
    std::int32_t rawSize = 0;        // (frames x bones + 1) x 28
    std::int32_t packedSize = 0;     // bytes of the file at the path (0 without one)
    char message[256] = {};          // why a source was rejected
};

// The record the packer fills now (the caller's, or its own).
PackResult_t* PackCurrentResult();

// What the packers report while they work, for tests and diagnostics.
enum PackTraceEvent_e : std::int32_t {
    PackTrace_Attempt = 0,         // value: key type code; a main-packer attempt starts
    PackTrace_Reduction = 1,       // the key reduction starts (its clock starts here)
    PackTrace_MainDone = 2,        // value: the main packer's status
    PackTrace_PerBoneStart = 3,    // the tolerance fallback starts
    PackTrace_GlobalPass = 4,      // every tolerance shrank by 0.125
    PackTrace_BonePass = 5,        // value: bones tightened
    PackTrace_TolerancePack = 6,   // value: the measured error of one tolerance pack
    PackTrace_FinalPack = 7,       // the surviving pack of the fallback
    PackTrace_Written = 8,         // value: key type code; the file was written
};
using PackTraceHook_f = void (*)(PackTraceEvent_e event, float value, void* user);
// Installs (or with null removes) the trace hook.
void SetPackTraceHook(PackTraceHook_f hook, void* user);
// Reports an event to the hook, when one is installed.
void PackTraceEmit(PackTraceEvent_e event, float value);

// Packs source for the skin into path: the final status. The skin's vertices
// must be writable: each vertex's tolerance class is written into it.
int PackAnimation(const char* path, RawAnimation_c* source, AnimSkin_t* skin, PackParams_t params,
                  PackResult_t* result);

// One attempt with one key type: the main packer, then the fallback; writes
// the file on success. The status is in the current record.
template <class Key>
void PackAnimationToFile(const char* path, RawAnimation_c* source, AnimSkin_t* skin, PackParams_t params,
                         bool compensate);

// Checks every key, frames outer, bones inner; false (with a message for the
// two named faults) at the first bad key.
bool ValidateAnimationSource(RawAnimation_c* source, const Skeleton_c* skeleton, PackResult_t* result);

// The main packer of a key type: complete data with status 0, or null with
// another status in the current record.
template <class Key>
PackedAnimationData_T<Key>* PackAnimationMain(RawAnimation_c* source, AnimSkin_t* skin, PackParams_t params);

// What MeasureSkinError reads: world matrices of the source (ws) and of the
// reconstruction (wq), indexed bone * frameCount + frame.
struct SkinErrorContext_t {
    std::int32_t frameCount = 0;
    std::int32_t boneCount = 0;
    const AnimSkin_t* skin = nullptr;
    const D3DXMATRIX* ws = nullptr;
    const D3DXMATRIX* wq = nullptr;
    float tolerance[3] = {1000.0f, 1000.0f, 1000.0f};
};
// The first frame of first..last at which a vertex exceeds its class
// threshold, or -1; error is that vertex's displacement (or the largest met).
int MeasureSkinError(const SkinErrorContext_t* context, int firstFrame, int lastFrame, float* error);
void ResetSkinErrorMemory();
// Vertices held in the failing-vertex memory, newest first (empty entries
// have no influences).
const SkinVertex_t* SkinErrorMemory();
// Off, MeasureSkinError tests every vertex in order without the memory.
void SetSkinErrorMemoryEnabled(bool on);

// Rotation parts within 0.01, translations within 0.005.
bool MatricesNearlyEqual(const D3DXMATRIX& a, const D3DXMATRIX& b);
void PrintMatrix(const char* name, const D3DXMATRIX& m);
float QuaternionDistance(const float* a, const float* b);

// The per-bone tolerance fallback: data with status 0, or null with status 1.
template <class Key>
PackedAnimationData_T<Key>* PackAnimationPerBone(RawAnimation_c* source, AnimSkin_t* skin, PackParams_t params,
                                                 bool compensate);
// The per-bone tolerances the fallback starts with: 0.1 and 0.032, bone 1
// 0.025 and 0.008 when there are 3 bones or more and bone 2's parent is 1.
// A tightened bone stalls when its new error lies strictly between 0.99 and
// 1.01 times its old one (changed by less than 1 %).
bool PerBoneErrorStalled(float oldError, float newError);
void PerBoneStartingTolerances(const Skeleton_c* skeleton, std::int32_t bones, std::vector<float>* translation,
                               std::vector<float>* rotation);
// The tolerance packer of a key type; a null tolerance array keeps every
// frame of that track. One reference for the caller.
template <class Key>
PackedAnimationData_T<Key>* PackWithTolerances(RawAnimation_c* source, const Skeleton_c* skeleton,
                                               const float* translationTolerances, const float* rotationTolerances,
                                               bool compensate);
// The largest skinned-vertex displacement between source and data, per bone
// too (influences above 32 of 255) when perBone is given. Takes over the
// caller's reference on the data and drops it.
float MeasurePackedError(std::vector<float>* perBone, Animation_c* source, const AnimSkin_t* skin,
                         AnimationData_i* data);
template <class Key>
float PackAndMeasure(std::vector<float>* perBone, RawAnimation_c* source, AnimSkin_t* skin,
                     const float* translationTolerances, const float* rotationTolerances, bool compensate);

/*
 * Holds the playback state common to animation sources, a small table of loaders keyed by
 * extension, and the creation of instances by name. The mode and range setters fix the bounds
 * against which SetFrame wraps or holds a position. AnimationCreateByName looks up a loader in the
 * table, lets the loaded data make an instance and may carry over another animation's settings.
 * Loaders have to be registered through AnimationSetLoader first, or creation by name finds
 * nothing.
 */
#include "engine/qvt/scene/animation.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/zv/memory.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace {

// Keeps a held position just below the frame count, so that its whole part is still a valid frame:
// a count of 10 holds at 9.999, in frame 9.
constexpr float kEndGap = 0.001f;

// A row with a null loader is free, whatever its extension holds.
struct LoaderRow {
    char extension[8];
    AnimationLoader_f loader;
};
LoaderRow g_loaders[4] = {};

AnimationLoader_f FindLoader(const char* extension) {
    for (const LoaderRow& row : g_loaders)
        if (row.loader != nullptr && strcasecmp(row.extension, extension) == 0) return row.loader;
    return nullptr;
}

}  // namespace

void* Animation_c::operator new(std::size_t size) { return SceneAllocAligned(size); }
// Must stay paired with the aligned allocation in operator new.
void Animation_c::operator delete(void* block) { zv::freeAligned(block); }

const BoundingBox_t* Animation_c::GetBox() {
    AnimationData_i* d = GetData();
    if (d == nullptr || d->boxCount == 0) return nullptr;
    int index = (flags & AnimFlag_NoRootMotion) ? 1 : 0;
    // The last-frame box takes precedence over the choice by flags: with 10 frames, a position of
    // 9.4 truncates to 9 and selects box 2.
    if (d->boxCount > 2 && playbackMode == AnimPlay_Once && static_cast<std::int32_t>(frame) == GetFrameCount() - 1)
        index = 2;
    return &d->boxes[index];
}

std::int32_t Animation_c::GetLength() {
    // The negative length marks a looping source; AnimationGluer_c::Refresh relies on it.
    if (playbackMode == AnimPlay_Loop || playbackMode == AnimPlay_LoopRange) return -1;
    return GetFrameCount();
}

void Animation_c::SetPlaybackMode(std::int32_t mode) {
    if (mode == AnimPlay_Loop) {
        firstFrame = 0;
        // In the looping modes lastFrame is the first position that wraps, hence the count and not
        // count - 1.
        lastFrame = GetFrameCount();
    }
    playbackMode = mode;
}

void Animation_c::SetFrame(float t) {
    const float fi = std::floor(t);
    // Positions far outside any range compare as their float floors.
    const std::int64_t i = std::isfinite(fi) && std::fabs(fi) < 9e18f ? static_cast<std::int64_t>(fi) : 0;
    switch (playbackMode) {
    case AnimPlay_Once: {
        const float end = static_cast<float>(GetFrameCount()) - kEndGap;
        frame = t < end ? t : end;
        return;
    }
    case AnimPlay_Loop:
    case AnimPlay_LoopRange: {
        // Everything below the end is kept as given, including positions before firstFrame.
        if (i < lastFrame) {
            frame = t;
            return;
        }
        // Widened before subtracting so that extreme bounds cannot overflow.
        const std::int64_t length = std::int64_t{lastFrame} - firstFrame;
        if (length <= 0) {
            // A range of no length has nothing to wrap into: hold its start.
            frame = static_cast<float>(firstFrame);
            return;
        }
        // Whole range lengths are taken off and the fraction survives: for 10..20 and t = 37.5, k
        // is 27 / 10 = 2 and the frame becomes 17.5.
        const std::int64_t k = (i - firstFrame) / length;
        frame = t - static_cast<float>(k * length);
        return;
    }
    case AnimPlay_Range: {
        float v = t;
        if (i <= firstFrame) v = static_cast<float>(firstFrame);
        if (i >= lastFrame) {
            // Holds at lastFrame itself unless that reaches the frame count: with 10 frames, a
            // last of 5 holds at 5.0 and a last of 10 at 9.999.
            const float end = static_cast<float>(GetFrameCount()) - kEndGap;
            const float last = static_cast<float>(lastFrame);
            v = last < end ? last : end;
        }
        frame = v;
        return;
    }
    default:
        FatalError("INTERNAL ERROR: unknown animation playback mode '%d'.", playbackMode);
    }
}

void Animation_c::SetFrameRange(std::int32_t first, std::int32_t last) {
    const std::int32_t top = GetFrameCount() - 1;
    firstFrame = first < top ? first : top;
    lastFrame = last < top ? last : top;
}

void Animation_c::GetFrameRange(std::int32_t* first, std::int32_t* last) const {
    if (first != nullptr) *first = firstFrame;
    if (last != nullptr) *last = lastFrame;
}

void Animation_c::HideParts(std::uint32_t m) {
    if (m == 0) {
        hiddenParts = 0;
        return;
    }
    // Filters only the incoming bits, so 8 | 1 adds just 8, while arm or head bits set by earlier
    // calls remain.
    if (m & AnimHide_UpperBody) m &= ~(AnimHide_RightArm | AnimHide_LeftArm | AnimHide_Head);
    hiddenParts |= m;
}

// Copies the fields directly, so nothing is wrapped or clamped to the frame count of dst.
void Animation_c::CopyPlaybackTo(Animation_c* dst) const {
    dst->frame = frame;
    dst->playbackMode = playbackMode;
    dst->frameRate = frameRate;
    dst->firstFrame = firstFrame;
    dst->lastFrame = lastFrame;
}

AnimationData_i::AnimationData_i() {
    for (BoundingBox_t& b : boxes) BoundingBox_SetEmpty(&b);
}

void* AnimationData_i::operator new(std::size_t size) { return SceneAllocAligned(size); }
void AnimationData_i::operator delete(void* block) { zv::freeAligned(block); }

float ClampFloat(const float* v, const float* lo, const float* hi) {
    // The lower bound is tested first and therefore wins for a value below it, even if the bounds
    // are crossed.
    if (*lo > *v) return *lo;
    if (*v > *hi) return *hi;
    return *v;
}

// The whole table is searched before a free row is used, so registering an extension again
// replaces its loader instead of adding a second row. When all four rows are taken, a new
// extension is ignored.
void AnimationSetLoader(const char* extension, AnimationLoader_f loader) {
    LoaderRow* free_row = nullptr;
    for (LoaderRow& row : g_loaders) {
        if (row.loader != nullptr && strcasecmp(row.extension, extension) == 0) {
            row.loader = loader;
            return;
        }
        if (row.loader == nullptr && free_row == nullptr) free_row = &row;
    }
    if (free_row == nullptr || loader == nullptr) return;
    std::strncpy(free_row->extension, extension, sizeof free_row->extension - 1);
    // strncpy writes no terminator when the source fills the space.
    free_row->extension[sizeof free_row->extension - 1] = 0;
    free_row->loader = loader;
}

// Returns a reference, so callers change the switch by assigning to the result.
bool& AnimationPreferPacked() {
    static bool prefer = true;
    return prefer;
}

Animation_c* AnimationCreateByName(const char* name, const Animation_c* settingsFrom) {
    char buffer[256];
    // Works on a copy because the extension is rewritten before each loader is tried.
    std::strncpy(buffer, name, sizeof buffer - 1);
    buffer[sizeof buffer - 1] = 0;
    const std::size_t len = std::strlen(buffer);
    char* ext = len >= 4 ? buffer + len - 4 : nullptr;
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    if (ext == nullptr || ext[0] != '.' || lower(ext[1]) != 'b' || lower(ext[3]) != 'a' ||
        (lower(ext[2]) != 's' && lower(ext[2]) != 'c'))
        FatalError("Unknown extension in animation name '%s'.", name);

    AnimationData_i* data = nullptr;
    if (lower(ext[2]) == 'c' || AnimationPreferPacked()) {
        // Overwrites just the four extension characters; the terminator behind them stays.
        std::memcpy(ext, ".bca", 4);
        if (AnimationLoader_f loader = FindLoader(".bca")) data = loader(buffer);
    }
    if (data == nullptr) {
        std::memcpy(ext, ".bsa", 4);
        if (AnimationLoader_f loader = FindLoader(".bsa")) data = loader(buffer);
    }
    if (data == nullptr) return nullptr;
    Animation_c* instance = data->CreateInstance();
    // Runs even if no instance was made, so the loader's reference is dropped in that case too.
    data->ReleaseRef();  // the instance holds its own reference
    if (instance == nullptr || settingsFrom == nullptr) return instance;

    const std::int32_t n = instance->GetFrameCount();
    // Fields are set directly, since SetPlaybackMode would replace the range in loop mode. With n
    // = 30, a range of 0..40 becomes 0..30 and a position of 35.2 becomes 29.999.
    instance->frameRate = settingsFrom->frameRate;
    instance->playbackMode = settingsFrom->playbackMode;
    auto clamp_int = [n](std::int32_t v) { return v < 0 ? 0 : v > n ? n : v; };
    instance->firstFrame = clamp_int(settingsFrom->firstFrame);
    instance->lastFrame = clamp_int(settingsFrom->lastFrame);
    const float lo = 0.0f, hi = static_cast<float>(n) - kEndGap;
    instance->frame = ClampFloat(&settingsFrom->frame, &lo, &hi);
    instance->flags = settingsFrom->flags;
    return instance;
}

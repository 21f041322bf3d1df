/*
 * Loads, caches and plays animations that store a rotation and translation for every bone at every
 * frame. A load by name first tries the cache; otherwise it opens the file, reads it through an
 * archive and enters the data under the file's name. The cache holds plain pointers without a
 * reference of their own, and the data object removes its entry when it is destroyed. Playing
 * instances each hold one reference on the shared data and keep their own frame, which Advance
 * moves and GetTransform turns into a blend of two neighbouring keys.
 */
#include "engine/qvt/scene/raw_animation.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/scene/packed_animation.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/zv/memory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

// How far before the end a finished animation stops, so that its floor still names the last frame:
// with 10 frames it rests at 9.999, which floors to 9.
constexpr float kRawEndGap = 0.001f;
constexpr std::int32_t kRawMaxBones = 256;

// Built on the first call, so it can be used during static initialisation. The pointers do not
// own: an entry must go before its object does.
std::unordered_map<std::string, RawAnimationData_c*>& RawCache() {
    static std::unordered_map<std::string, RawAnimationData_c*> cache;
    return cache;
}

// Floor as an integer for any float. NaN and infinity give 0 and the rest is limited to a thousand
// million either way, because converting a float outside the integer's range is undefined.
std::int64_t RawFloorFrame(float t) {
    const float f = std::floor(t);
    if (!std::isfinite(f)) return 0;
    if (f < -1e9f) return -1000000000;
    if (f > 1e9f) return 1000000000;
    return static_cast<std::int64_t>(f);
}

// The factory of "RawAnimation_c" objects in object graphs: the name, then
// an identity word the reader ignores.
class RawAnimationSerializer_c : public Serializer_c {
public:
    RawAnimationSerializer_c() : Serializer_c("RawAnimation_c") {}
    // An object without a name is written as an empty string, and reading an empty name creates
    // nothing. An object already present in the slot is kept.
    void SerializeObject(Serializeable_c& archive, void** object) override {
        if (!archive.Label("RawAnimation_c")) return;
        char name[260] = {};
        auto* anim = static_cast<RawAnimation_c*>(*object);
        if (!archive.IsReading() && anim != nullptr && anim->GetName() != nullptr)
            std::strncpy(name, anim->GetName(), sizeof name - 1);
        if (!archive.SerializeString(name, sizeof name)) return;
        std::uint32_t identity = archive.IsReading() ? 0 : ++written_;
        archive.Serialize(&identity, 4);
        if (archive.IsReading() && *object == nullptr && name[0] != 0) *object = AnimationCreateByName(name, nullptr);
    }

private:
    std::uint32_t written_ = 0;  // a per-run counter, never an address
};

RawAnimationSerializer_c g_rawSerializer;

// A pointer to LoadRawAnimationData has a different return type and would not convert to a pointer
// to a function returning AnimationData_i*, so this wrapper converts the result instead.
AnimationData_i* LoadRawRow(const char* name) { return LoadRawAnimationData(name); }
AnimationData_i* LoadPackedRow(const char* name) { return LoadPackedAnimationData(name); }

}  // namespace

RawAnimationData_c::~RawAnimationData_c() {
    if (name_ != nullptr) {
        auto it = RawCache().find(name_);
        // Two objects can carry the same name while the cache knows just the first one read. The
        // pointer comparison keeps the second from removing the entry of the first.
        if (it != RawCache().end() && it->second == this) RawCache().erase(it);
    }
    FreeKeys();
}

void RawAnimationData_c::FreeKeys() {
    zv::freeAligned(keys_);
    keys_ = nullptr;
}

// Keys lie frame after frame, so the counts must be set before Key is used: with 20 bones, bone 5
// of frame 3 is key 3 * 20 + 5 = 65. At least one key is requested even when a count is 0. Each
// key starts as the identity rotation with no translation and a clear step flag.
void RawAnimationData_c::Allocate(std::int32_t frames, std::int32_t bones) {
    FreeKeys();
    frameCount = frames;
    boneCount = bones;
    const std::size_t n = static_cast<std::size_t>(frames) * static_cast<std::size_t>(bones);
    keys_ = static_cast<BoneTransform_t*>(SceneAllocAligned(sizeof(BoneTransform_t) * (n > 0 ? n : 1)));
    for (std::size_t i = 0; i < n; ++i) keys_[i] = BoneTransform_t{{0, 0, 0, 1}, {0, 0, 0}, 0};
}

Animation_c* RawAnimationData_c::CreateInstance() { return new RawAnimation_c(this); }

// Marks the keys that hold their value until the next frame. A line "12 5" sets the flag of bone
// 12 at frame 5; lines that don't parse or lie outside the counts are skipped. Needs the counts
// set and the keys allocated.
void RawAnimationData_c::ReadStepKeys(const char* archiveName) {
    // The side file is named after the animation file, without directory
    // and extension.
    std::string base = archiveName != nullptr ? archiveName : "";
    const std::size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) base = base.substr(slash + 1);
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) base = base.substr(0, dot);
    if (base.empty() || !FileExists((base + ".bft").c_str())) return;
    File_c* file = FileOpenByName((base + ".bft").c_str());
    if (file == nullptr) return;
    const char* text = static_cast<const char*>(file->GetData());
    std::string line;
    auto take = [&]() {
        int bone = 0, frame = 0;
        // The %i conversion also takes hexadecimal and octal, so "010" means 8.
        if (!line.empty() && std::sscanf(line.c_str(), "%i %i", &bone, &frame) == 2 && bone >= 0 && bone < boneCount &&
            frame >= 0 && frame < frameCount)
            Key(frame, bone).stepFlag = 1;
        line.clear();
    };
    for (std::uint32_t i = 0; text != nullptr && i < file->GetSize(); ++i) {
        // Both characters end a line; the empty line between the two of a CR LF pair is dropped by
        // take.
        if (text[i] == '\r' || text[i] == '\n')
            take();
        else
            line += text[i];
    }
    // The last line may lack a line end.
    take();
    FileClose(file);
}

bool RawAnimationData_c::Serialize(Serializeable_c* archive) {
    Serializeable_c& a = *archive;
    if (!a.Label("AnimationHeader")) return false;
    a.Serialize(&frameCount, 4);
    a.Serialize(&boneCount, 4);
    std::int32_t reserved = 0;
    a.Serialize(&reserved, 4);
    if (a.HasError()) return false;
    // A frame takes 28 bytes per bone, 16 for rotation and 12 for translation, plus 4: 564 bytes
    // for 20 bones. The 64-bit type keeps the product with the frame count from overflowing.
    const std::int64_t frame_bytes = 4 + std::int64_t{boneCount} * 28;
    if (a.IsReading()) {
        const std::uint64_t left = a.BytesLeft();
        // Checked before allocating, so a damaged count cannot ask for a huge block.
        if (frameCount < 1 || boneCount < 1 || boneCount > kRawMaxBones || static_cast<std::uint64_t>(frameCount * frame_bytes) > left) {
            Warning("Raw animation '%s': %d frames of %d bones do not fit (1..256 bones, %llu bytes left).",
                    a.GetName(), frameCount, boneCount, static_cast<unsigned long long>(left));
            frameCount = boneCount = 0;
            return false;
        }
        Allocate(frameCount, boneCount);
        // Must follow Allocate, which clears the step flags. The frame loop below reads only
        // rotation and translation and leaves the flags alone.
        ReadStepKeys(a.GetName());
    }
    for (std::int32_t f = 0; f < frameCount && !a.HasError(); ++f) {
        if (!a.Label("AnimationFrame")) return false;
        for (std::int32_t b = 0; b < boneCount; ++b) {
            BoneTransform_t& k = Key(f, b);
            a.Serialize(k.rotation, 16);
            a.Serialize(k.translation, 12);
        }
    }
    std::int32_t boxes_stored = boxCount;
    const std::uint32_t version = a.GetVersion();
    // A default for archives without a stored count; from 0x20002 on the next line replaces it
    // with the stored one.
    if (a.IsReading()) boxes_stored = version == 0x00020001 ? 2 : 0;
    if (version >= 0x00020002) a.Serialize(&boxes_stored, 4);
    if (a.IsReading()) {
        if (boxes_stored < 0 || boxes_stored > 3) {
            Warning("Raw animation '%s': %d boxes (at most 3).", a.GetName(), boxes_stored);
            return false;
        }
        boxCount = boxes_stored;
    }
    for (std::int32_t b = 0; b < boxes_stored; ++b) {
        a.SerializeVector3(&boxes[b].min.x);
        a.SerializeVector3(&boxes[b].max.x);
        // The archive holds three components per corner, so w is filled in here.
        if (a.IsReading()) boxes[b].min.w = boxes[b].max.w = 1.0f;
    }
    if (a.IsReading())
        for (std::int32_t b = boxes_stored; b < 3; ++b) BoundingBox_SetEmpty(&boxes[b]);
    return !a.HasError();
}

RawAnimation_c::RawAnimation_c(RawAnimationData_c* data) : data_(data) { data_->AddRef(); }

RawAnimation_c::~RawAnimation_c() { data_->ReleaseRef(); }

Serializer_c* RawAnimation_c::GetSerializer() { return &g_rawSerializer; }

// Moves the frame by dt seconds' worth of frames and applies the end rule of the playback mode. A
// lock with time left still plays while its countdown runs; once that is at 0, the frame stays
// put.
bool RawAnimation_c::Advance(double dt) {
    if (locked) {
        if (lockTime <= 0.0f) return true;
        lockTime = static_cast<float>(std::fmax(lockTime - dt, 0.0));
    }
    const float f = frame + static_cast<float>(dt * frameRate);
    frame = f;
    const float count = static_cast<float>(data_->frameCount);
    switch (playbackMode) {
    case AnimPlay_Once:
        if (f < count) return true;
        frame = count - kRawEndGap;
        return false;
    case AnimPlay_Loop:
    case AnimPlay_LoopRange: {
        if (f < static_cast<float>(lastFrame)) return true;
        const std::int64_t length = std::int64_t{lastFrame} - firstFrame;
        if (length <= 0) {
            frame = static_cast<float>(firstFrame);  // a range of no length holds its start
            return true;
        }
        // Takes off whole lengths and keeps the fraction, even after a step of several loops. For
        // the range 2 to 10 and f = 27.5: 25 / 8 * 8 = 24, so the frame becomes 3.5.
        frame = f - static_cast<float>((RawFloorFrame(f) - firstFrame) / length * length);
        return true;
    }
    case AnimPlay_Range:
        if (!(f < static_cast<float>(lastFrame))) frame = static_cast<float>(lastFrame) - kRawEndGap;
        return false;
    default:
        FatalError("INTERNAL ERROR: unknown animation playback mode '%d'.", playbackMode);
    }
}

// Frame 3.25 blends key 3 with key 4 at u = 0.25. An unknown bone or empty data gives the
// identity.
BoneTransform_t* RawAnimation_c::GetTransform(BoneTransform_t* out, std::int32_t bone) {
    const std::int32_t n = data_->frameCount;
    if (bone < 0 || bone >= data_->boneCount || n < 1) {
        *out = BoneTransform_t{{0, 0, 0, 1}, {0, 0, 0}, 0};
        return out;
    }
    std::int64_t i = RawFloorFrame(frame);
    float u = frame - static_cast<float>(i);
    if (i < 0) {  // before the first key: key 0
        i = 0;
        u = 0.0f;
    }
    std::int64_t j = i + 1;
    switch (playbackMode) {
    case AnimPlay_Loop:
    case AnimPlay_LoopRange:
        // The last frame of a loop blends back to its first: in the range 2 to 10, frame 9.5 lies
        // halfway between keys 9 and 2.
        if (j >= lastFrame) j = firstFrame;
        break;
    case AnimPlay_Once:
        if (j >= n) j = n - 1;
        break;
    case AnimPlay_Range:
        if (j >= lastFrame) j = lastFrame;
        break;
    default:
        FatalError("INTERNAL ERROR: unknown animation playback mode '%d'.", playbackMode);
    }
    // Keys outside the data (ranges reaching the frame count) read the
    // nearest stored key.
    i = i >= n ? n - 1 : i;
    j = j < 0 ? 0 : j >= n ? n - 1 : j;
    const BoneTransform_t& a = data_->Key(static_cast<std::int32_t>(i), bone);
    const BoneTransform_t& b = data_->Key(static_cast<std::int32_t>(j), bone);
    // A step key is handed out whole, flag included, for its entire frame; blended results have
    // the flag cleared.
    if (a.stepFlag) {
        *out = a;
        return out;
    }
    const platform::D3DXQUATERNION qa{a.rotation[0], a.rotation[1], a.rotation[2], a.rotation[3]};
    const platform::D3DXQUATERNION qb{b.rotation[0], b.rotation[1], b.rotation[2], b.rotation[3]};
    platform::D3DXQUATERNION q;
    platform::D3DXQuaternionSlerp(&q, &qa, &qb, u);
    out->rotation[0] = q.x;
    out->rotation[1] = q.y;
    out->rotation[2] = q.z;
    out->rotation[3] = q.w;
    for (int k = 0; k < 3; ++k) out->translation[k] = a.translation[k] + (b.translation[k] - a.translation[k]) * u;
    out->stepFlag = 0;
    return out;
}

// Takes the bone before the frame, the reverse of Key. Indices out of range give the identity.
BoneTransform_t* RawAnimation_c::GetKey(BoneTransform_t* out, std::int32_t bone, std::int32_t frame_index) {
    if (bone < 0 || bone >= data_->boneCount || frame_index < 0 || frame_index >= data_->frameCount) {
        *out = BoneTransform_t{{0, 0, 0, 1}, {0, 0, 0}, 0};
        return out;
    }
    *out = data_->Key(frame_index, bone);
    return out;
}

// The constructor takes the copy's own reference, so either instance may be deleted first.
Animation_c* RawAnimation_c::Clone() {
    auto* copy = new RawAnimation_c(data_);
    CopyPlaybackTo(copy);
    return copy;
}

RawAnimationData_c* ReadRawAnimationData(File_c* file) {
    Readable_c archive(file->GetData(), file->GetSize(), file->GetName(), kRawAnimationVersion);
    if (!archive.Open()) return nullptr;
    auto* data = new RawAnimationData_c;
    RawAnimationData_c* result = nullptr;
    if (data->Serialize(&archive)) {
        // Only the pointer is kept, so the string must outlive the data: the destructor uses it to
        // find the cache entry.
        data->SetCachedName(file->GetName());
        RawCache().emplace(file->GetName(), data);  // a name already there keeps its entry
        result = data;
    } else {
        // No name is set yet, so destroying the data leaves the cache untouched.
        data->ReleaseRef();
    }
    archive.Close();
    return result;
}

RawAnimationData_c* LoadRawAnimationData(const char* name) {
    auto it = RawCache().find(name);
    if (it != RawCache().end() && it->second != nullptr) {
        it->second->AddRef();
        return it->second;
    }
    File_c* file = FileOpenByName(name);
    if (file == nullptr) {
        Warning("Unable to load animation '%s'.", name);
        return nullptr;
    }
    RawAnimationData_c* data = ReadRawAnimationData(file);
    // The keys were copied into the data's own block, so the file can be closed.
    FileClose(file);
    return data;
}

// The packed names come first because that call empties the list. The raw names point into the
// cache's own keys and stay valid only while their entries do.
void CollectAnimationNames(std::vector<const char*>* names) {
    CollectPackedAnimationData(names);
    const std::size_t packed = names->size();
    for (const auto& entry : RawCache())
        if (entry.second != nullptr) names->push_back(entry.first.c_str());
    std::sort(names->begin() + static_cast<std::ptrdiff_t>(packed), names->end(),
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

void AnimationInstallLoaders() {
    AnimationSetLoader(".bca", &LoadPackedRow);
    AnimationSetLoader(".bsa", &LoadRawRow);
}

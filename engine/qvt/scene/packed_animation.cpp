/*
 * Plays bone animations from packed keys that instances share through one reference-counted data
 * object. LoadPackedAnimationData returns a cached object or opens the file; PackedAnimationRead
 * picks the key type from the first byte, and Serialize reads the keys and has BuildTrackTables
 * find where each bone's tracks start. An instance keeps a translation and a rotation cursor per
 * bone: SetFrame and Advance change the frame and call Seek to move the cursors, and GetTransform
 * then interpolates from them.
 */
#include "engine/qvt/scene/packed_animation.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/zv/memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

// Stopping this far below an end keeps the whole part on the last frame: 30 frames end at 29.999,
// whole frame 29.
constexpr float kPackedEndGap = 0.001f;
constexpr std::int32_t kMaxBones = 256;

// The name cache: registered file name -> data. It holds no reference.
std::unordered_map<std::string, AnimationData_i*>& Cache() {
    static std::unordered_map<std::string, AnimationData_i*> cache;
    return cache;
}

// Two objects can carry one name, as a load never replaces an existing entry, so destroying the
// one outside the cache must leave the other's entry in place.
void ForgetCached(const char* name, const AnimationData_i* data) {
    if (name == nullptr) return;
    auto it = Cache().find(name);
    if (it != Cache().end() && it->second == data) Cache().erase(it);  // only when it holds this object
}

template <class Key>
const Key* NextKey(const Key* k) {
    return k + 1;
}

// Converting a non-finite or huge float to an integer is undefined, hence 0 for NaN and infinity
// and a limit of a billion either way. Rounds down, so -0.5 gives -1.
std::int64_t FloorFrame(float t) {
    const float f = std::floor(t);
    if (!std::isfinite(f)) return 0;
    if (f < -1e9f) return -1000000000;
    if (f > 1e9f) return 1000000000;
    return static_cast<std::int64_t>(f);
}

}  // namespace

// The tags are stored in files and must agree with the switch in PackedAnimationRead. They do not
// follow key size: 104 has 2 and 72 has 3.
template <>
const std::uint8_t PackedAnimationData_T<AnimKey40_t>::kTypeTag = 0;
template <>
const std::uint8_t PackedAnimationData_T<AnimKey56_t>::kTypeTag = 1;
template <>
const std::uint8_t PackedAnimationData_T<AnimKey104_t>::kTypeTag = 2;
template <>
const std::uint8_t PackedAnimationData_T<AnimKey72_t>::kTypeTag = 3;

template <class Key>
PackedAnimationData_T<Key>::~PackedAnimationData_T() {
    ForgetCached(name_, this);
    FreeKeys();
}

template <class Key>
void PackedAnimationData_T<Key>::FreeKeys() {
    zv::freeAligned(keys_);
    keys_ = nullptr;
    keyCount = 0;
    translationStart.clear();
    rotationStart.clear();
}

template <class Key>
Animation_c* PackedAnimationData_T<Key>::CreateInstance() {
    return new PackedAnimation_T<Key>(this);
}

// Keys lie bone by bone, the translation run and then the rotation run, each closed by a key whose
// step is 0. Steps 5, 5, 0, 0, 10, 0, 0 for two bones put the translation starts at keys 0 and 4
// and the rotation starts at 3 and 6. Returns false when the keys run out before a closing key;
// keys after the last track are ignored.
template <class Key>
bool PackedAnimationData_T<Key>::BuildTrackTables() {
    translationStart.assign(static_cast<std::size_t>(trackCount), nullptr);
    rotationStart.assign(static_cast<std::size_t>(trackCount), nullptr);
    std::int32_t i = 0;
    for (std::int32_t t = 0; t < trackCount; ++t) {
        for (int stream = 0; stream < 2; ++stream) {
            if (i >= keyCount) return false;
            (stream == 0 ? translationStart : rotationStart)[t] = keys_ + i;
            while (i < keyCount && keys_[i].Step() != 0) ++i;
            if (i >= keyCount) return false;  // no closing key
            ++i;
        }
    }
    return true;
}

// Copies the keys in from memory. Cursors of existing instances point into the old block, so call
// it only while the data has no instances.
template <class Key>
bool PackedAnimationData_T<Key>::SetKeys(std::int32_t frames, std::int32_t bones, const std::vector<Key>& keys,
                                         float minimum, float range) {
    FreeKeys();
    frameCount = frames;
    trackCount = bones;
    translationMinimum = minimum;
    translationRange = range;
    keys_ = static_cast<Key*>(SceneAllocAligned(keys.size() * sizeof(Key) + 1));
    std::memcpy(keys_, keys.data(), keys.size() * sizeof(Key));
    keyCount = static_cast<std::int32_t>(keys.size());
    return frames > 0 && bones > 0 && BuildTrackTables();
}

template <class Key>
bool PackedAnimationData_T<Key>::Serialize(Serializeable_c* archive) {
    Serializeable_c& a = *archive;
    const char* file = a.GetName();
    if (!a.IsReading()) {
        std::uint8_t tag = kTypeTag;
        a.Serialize(&tag, 1);
    }
    if (!a.Label("PackedAnimation")) return false;
    a.Serialize(&frameCount, 4);
    a.Serialize(&trackCount, 4);
    // Kept apart from keyCount until it has passed the checks, so a refused count leaves keyCount
    // matching the block in keys_.
    std::int32_t count = keyCount;
    a.Serialize(&count, 4);
    a.Serialize(&translationMinimum, 4);
    a.Serialize(&translationRange, 4);
    if (a.HasError()) return false;
    if (a.IsReading()) {
        const std::uint64_t left = a.BytesLeft();
        const char* problem = nullptr;
        // The order matters: trackCount is bounded before it is doubled, and a negative count
        // fails that comparison before the cast to unsigned. Each bone needs at least two closing
        // keys, so 3 bones need 6 keys. The test against the bytes left stops a false count from
        // causing a huge allocation.
        if (frameCount < 1)
            problem = "no frames";
        else if (trackCount < 1 || trackCount > kMaxBones)
            problem = "a bone count outside 1..256";
        else if (count < 2 * trackCount || static_cast<std::uint64_t>(count) * sizeof(Key) > left)
            problem = "a key count that does not fit the bones or the bytes left";
        if (problem != nullptr) {
            Warning("Packed animation '%s': %s (frames %d, bones %d, keys %d).", file, problem, frameCount,
                    trackCount, count);
            return false;
        }
        FreeKeys();
        keys_ = static_cast<Key*>(SceneAllocAligned(static_cast<std::size_t>(count) * sizeof(Key)));
        keyCount = count;
    }
    a.Serialize(keys_, static_cast<std::uint32_t>(keyCount) * sizeof(Key));
    std::int32_t boxes_stored = boxCount;
    if (a.IsReading()) {
        const std::uint32_t version = a.GetVersion();
        // Version 0x00020001 has two boxes and no count, later versions store the count, and
        // earlier ones have no boxes.
        boxes_stored = version == 0x00020001 ? 2 : 0;
        if (version >= 0x00020002) a.Serialize(&boxes_stored, 4);
        if (boxes_stored < 0 || boxes_stored > 3) {
            Warning("Packed animation '%s': %d boxes (at most 3).", file, boxes_stored);
            return false;
        }
        boxCount = boxes_stored;
    } else if (a.GetVersion() >= 0x00020002) {
        a.Serialize(&boxes_stored, 4);
    }
    for (std::int32_t b = 0; b < boxes_stored; ++b) a.Serialize(&boxes[b], sizeof(BoundingBox_t));
    for (std::int32_t b = boxes_stored; b < 3; ++b) BoundingBox_SetEmpty(&boxes[b]);
    if (a.HasError()) return false;
    if (a.IsReading() && !BuildTrackTables()) {
        Warning("Packed animation '%s': a track without its closing key.", file);
        return false;
    }
    return true;
}

// Instances.

template <class Key>
PackedAnimation_T<Key>::PackedAnimation_T(PackedAnimationData_T<Key>* data) : data_(data) {
    // The cursors point straight into the data's keys, so the reference must last as long as the
    // instance. Each cursor starts on its track's first key at frame 0.
    data_->AddRef();
    cursors_.resize(static_cast<std::size_t>(data_->trackCount));
    for (std::int32_t t = 0; t < data_->trackCount; ++t)
        cursors_[t] = Cursor{data_->translationStart[t], 0, data_->rotationStart[t], 0};
}

template <class Key>
PackedAnimation_T<Key>::~PackedAnimation_T() {
    data_->ReleaseRef();
}

template <class Key>
void PackedAnimation_T<Key>::Seek() {
    float t = frame;
    std::int64_t f = FloorFrame(t);
    if (playbackMode == AnimPlay_Loop) {
        f %= data_->frameCount;
    } else if (playbackMode == AnimPlay_LoopRange && f >= lastFrame) {
        // Takes off whole range lengths: in a range of 10 to 20, 37.5 loses (37 - 10) / 10 * 10 =
        // 20 and becomes 17.5. A range without length would divide by zero, so it stays on
        // firstFrame.
        const std::int64_t length = std::int64_t{lastFrame} - firstFrame;
        t = length > 0 ? t - static_cast<float>((f - firstFrame) / length * length) : static_cast<float>(firstFrame);
        frame = t;
        f = FloorFrame(t);
    }
    for (std::int32_t b = 0; b < data_->trackCount; ++b) {
        Cursor& c = cursors_[b];
        // Moves a cursor on from where it stands, so forward playback does not rescan passed keys;
        // going back restarts at the first key. With steps 5, 5, 0, frame 7 stops on the key at 5,
        // and frame 10 or later on the closing key, which keeps the walk out of the next track.
        auto walk = [f](const Key*& key, std::int32_t& key_frame, const Key* first) {
            if (f < key_frame) {
                key = first;
                key_frame = 0;
            }
            while (key->Step() != 0 && f >= std::int64_t{key_frame} + key->Step()) {
                key_frame += key->Step();
                key = NextKey(key);
            }
        };
        walk(c.translation, c.translationFrame, data_->translationStart[b]);
        walk(c.rotation, c.rotationFrame, data_->rotationStart[b]);
    }
}

template <class Key>
void PackedAnimation_T<Key>::SetFrame(float t) {
    Animation_c::SetFrame(t);
    Seek();
}

template <class Key>
bool PackedAnimation_T<Key>::Advance(double dt) {
    frame = frame + static_cast<float>(frameRate * dt);
    const float count = static_cast<float>(data_->frameCount);
    switch (playbackMode) {
    case AnimPlay_Once:
        // Written as a negated less-than so that a NaN frame also ends at the clamp.
        if (!(frame < count)) {
            frame = count - kPackedEndGap;
            Seek();
            return false;
        }
        Seek();
        return true;
    case AnimPlay_Loop:
    case AnimPlay_LoopRange:
        if (!(frame < static_cast<float>(lastFrame))) {
            const std::int64_t length = std::int64_t{lastFrame} - firstFrame;
            if (length <= 0)
                frame = static_cast<float>(firstFrame);  // a range of no length holds its start
            else
                frame = frame - static_cast<float>(length * ((FloorFrame(frame) - firstFrame) / length));
        }
        Seek();
        return true;
    case AnimPlay_Range:
        if (!(frame < static_cast<float>(lastFrame))) frame = static_cast<float>(lastFrame) - kPackedEndGap;
        Seek();
        return false;
    default:
        FatalError("INTERNAL ERROR: unknown animation playback mode '%d'.", playbackMode);
    }
}

template <class Key>
BoneTransform_t* PackedAnimation_T<Key>::GetTransform(BoneTransform_t* out, std::int32_t bone) {
    if (bone < 0 || bone >= data_->trackCount) {
        *out = BoneTransform_t{{0, 0, 0, 1}, {0, 0, 0}, 0};
        return out;
    }
    const Cursor& c = cursors_[bone];
    // Picks the key to interpolate towards. On a closing key, Loop heads for the track's first key
    // over one frame, while the other modes return the same key, so the pose holds whatever the
    // weight. The span divides below and must not be 0.
    auto next = [&](const Key* key, const Key* first, std::int32_t* span) -> const Key* {
        if (key->Step() != 0) {
            *span = key->Step();
            return NextKey(key);
        }
        *span = 1;
        switch (playbackMode) {
        case AnimPlay_Loop:
            return first;
        case AnimPlay_Once:
        case AnimPlay_LoopRange:
        case AnimPlay_Range:
            return key;
        default:
            FatalError("INTERNAL ERROR: unknown animation playback mode %d in PackedAnimation_c::GetTransform().",
                       playbackMode);
        }
    };
    std::int32_t sa = 1, sr = 1;
    const Key* tb = next(c.translation, data_->translationStart[bone], &sa);
    const Key* rb = next(c.rotation, data_->rotationStart[bone], &sr);
    // The two tracks have their own key times, hence two weights. A cursor at frame 5 with step 5
    // gives (7.5 - 5) / 5 = 0.5 at frame 7.5.
    const float ut = (frame - static_cast<float>(c.translationFrame)) / static_cast<float>(sa);
    const float ur = (frame - static_cast<float>(c.rotationFrame)) / static_cast<float>(sr);
    const float m = data_->translationMinimum, r = data_->translationRange;
    const Vec4_t ta = c.translation->GetTranslation(m, r), tbv = tb->GetTranslation(m, r);
    const Vec4_t ra = c.rotation->GetRotation(), rbv = rb->GetRotation();
    const platform::D3DXQUATERNION qa{ra.x, ra.y, ra.z, ra.w}, qb{rbv.x, rbv.y, rbv.z, rbv.w};
    platform::D3DXQUATERNION q;
    platform::D3DXQuaternionSlerp(&q, &qa, &qb, ur);
    out->rotation[0] = q.x;
    out->rotation[1] = q.y;
    out->rotation[2] = q.z;
    out->rotation[3] = q.w;
    out->translation[0] = ta.x + ut * (tbv.x - ta.x);
    out->translation[1] = ta.y + ut * (tbv.y - ta.y);
    out->translation[2] = ta.z + ut * (tbv.z - ta.z);
    out->stepFlag = 0;
    return out;
}

template <class Key>
Animation_c* PackedAnimation_T<Key>::Clone() {
    auto* copy = new PackedAnimation_T<Key>(data_);
    CopyPlaybackTo(copy);
    // The constructor left the cursors on the first keys; the copied frame needs them moved.
    copy->Seek();
    return copy;
}

// The members are defined in this source, so others can link only to the key types listed. A new
// one also needs a tag and a case in PackedAnimationRead.
template class PackedAnimationData_T<AnimKey40_t>;
template class PackedAnimationData_T<AnimKey56_t>;
template class PackedAnimationData_T<AnimKey72_t>;
template class PackedAnimationData_T<AnimKey104_t>;
template class PackedAnimation_T<AnimKey40_t>;
template class PackedAnimation_T<AnimKey56_t>;
template class PackedAnimation_T<AnimKey72_t>;
template class PackedAnimation_T<AnimKey104_t>;

namespace {

template <class Key>
AnimationData_i* ReadAs(Serializeable_c& archive, const char* name) {
    auto* data = new PackedAnimationData_T<Key>;
    data->SetName(name);
    if (!data->Serialize(&archive)) {
        data->SetName(nullptr);  // never in the cache: nothing to forget
        data->ReleaseRef();
        return nullptr;
    }
    return data;
}

}  // namespace

AnimationData_i* PackedAnimationRead(Serializeable_c& archive, const char* name) {
    std::uint8_t tag = 0xFF;
    if (!archive.Serialize(&tag, 1)) {
        Warning("Unable to read file '%s'.", name);
        return nullptr;
    }
    switch (tag) {
    case 0:
        return ReadAs<AnimKey40_t>(archive, name);
    case 1:
        return ReadAs<AnimKey56_t>(archive, name);
    case 2:
        return ReadAs<AnimKey104_t>(archive, name);
    case 3:
        return ReadAs<AnimKey72_t>(archive, name);
    default:
        Warning("Unknown packed animation type '%d' in file '%s'.", tag, name);
        return nullptr;
    }
}

void CollectPackedAnimationData(std::vector<const char*>* names) {
    names->clear();
    // The pointers refer to the cache's own key strings and hold only until the entry is erased,
    // which happens when its data is destroyed. Sorting hides the map's arbitrary order.
    for (const auto& entry : Cache())
        if (entry.second != nullptr) names->push_back(entry.first.c_str());
    std::sort(names->begin(), names->end(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

// Each non-null result carries a reference the caller has to release; the cache has none of its
// own, so the entry disappears with the last one.
AnimationData_i* LoadPackedAnimationData(const char* name) {
    auto it = Cache().find(name);
    if (it != Cache().end() && it->second != nullptr) {
        it->second->AddRef();
        return it->second;
    }
    File_c* file = FileOpenByName(name);
    if (file == nullptr) return nullptr;
    Readable_c archive(file->GetData(), file->GetSize(), file->GetName(), kPackedAnimationVersion);
    AnimationData_i* data = nullptr;
    if (!archive.Open()) {
        Warning("Unable to read file '%s'.", name);
    } else {
        data = PackedAnimationRead(archive, file->GetName());
        // Uses the same name ReadAs passed to SetName, since the destructor looks the entry up by
        // it.
        if (data != nullptr) Cache().emplace(file->GetName(), data);  // a name already there keeps its entry
    }
    // The archive was built over the file's memory, so it closes before the file. The keys were
    // read into their own block and outlast both.
    archive.Close();
    FileClose(file);
    return data;
}

/*
 * Combines several animations into one source. The blender mixes its sources by weight for each
 * bone, while the gluer takes each bone whole from a top or a bottom source according to a mask.
 * Both pass time, position, mode and flags on to their sources and keep a box that joins the
 * sources' boxes. Sources are held as plain pointers: the blender releases none, the gluer only
 * when told that it owns them. The gluer needs BuildMask before it can tell upper bones from lower
 * ones. In archives a source is stored as its name and playback state, from which it is loaded
 * again.
 */
#include "engine/qvt/scene/animation_blend.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/skeleton.h"
#include "engine/zv/memory.h"

#include <cstdio>
#include <cstring>

namespace {

// T must derive from Animation_c. The untyped pointer stands for an Animation_c*, so both
// directions cast through that base; casting straight to T could give a wrong address if the base
// were not at the start of T. Reading creates an object only when none was passed in.
template <class T>
class BlendSerializer_c : public Serializer_c {
public:
    explicit BlendSerializer_c(const char* name) : Serializer_c(name) {}
    void SerializeObject(Serializeable_c& archive, void** object) override {
        if (archive.IsReading() && *object == nullptr) *object = static_cast<Animation_c*>(new T);
        static_cast<T*>(static_cast<Animation_c*>(*object))->Serialize(archive);
    }
};

BlendSerializer_c<AnimationBlender_c> g_blenderSerializer("AnimationBlender_c");
BlendSerializer_c<AnimationGluer_c> g_gluerSerializer("AnimationGluer_c");
std::uint32_t g_identity = 0;  // written identity words: a per-run counter, never an address

void Append(char (&text)[1024], const char* piece) {
    const std::size_t used = std::strlen(text);
    if (used >= 1023) return;
    // strncat adds its terminator after the counted characters, so the limit leaves one byte of
    // the 1024 for it. Text that does not fit is cut off.
    std::strncat(text, piece, 1023 - used);
}

// The word is discarded on reading but must still be consumed, or whatever follows in the archive
// would be read from the wrong place.
void SerializeIdentity(Serializeable_c& archive) {
    std::uint32_t identity = archive.IsReading() ? 0 : ++g_identity;
    archive.Serialize(&identity, 4);
}

}  // namespace

// Stores a name followed by six 4-byte values; reading and writing share the calls, so their order
// and sizes stay equal. An empty name stands for no source and ends the record at once in both
// directions.
void SerializeAnimationRef(Serializeable_c& archive, Animation_c** source) {
    char name[260] = {};
    if (!archive.IsReading()) {
        const char* n = *source != nullptr ? (*source)->GetName() : nullptr;
        // At most 255 characters go into the zeroed 260-byte buffer, so the name stays terminated.
        if (n != nullptr) std::strncpy(name, n, 255);
        archive.SerializeString(name, 256);
        if (name[0] == 0) return;
    } else {
        if (!archive.SerializeString(name, sizeof name) || name[0] == 0) return;
        // A source that is already present is kept and only has its state replaced. No settings
        // are passed because the state follows in the archive.
        if (*source == nullptr) *source = AnimationCreateByName(name, nullptr);
    }
    // Locals take the values even if the animation could not be loaded, which keeps the archive in
    // step for the next record.
    float frame = 0, rate = 25;
    std::int32_t mode = 0, first = 0, last = 0;
    std::uint32_t flags = 0;
    Animation_c* s = *source;
    if (s != nullptr && !archive.IsReading()) {
        frame = s->frame;
        mode = s->playbackMode;
        rate = s->frameRate;
        flags = s->flags;
        first = s->firstFrame;
        last = s->lastFrame;
    }
    archive.Serialize(&frame, 4);
    archive.Serialize(&mode, 4);
    archive.Serialize(&rate, 4);
    archive.Serialize(&flags, 4);
    archive.Serialize(&first, 4);
    archive.Serialize(&last, 4);
    // Nothing is applied until all six values have been read without error, so a damaged record
    // leaves the source's state as it was.
    if (archive.IsReading() && s != nullptr && !archive.HasError()) {
        // Checked here because SetFrame treats a mode outside this range as fatal.
        if (mode < AnimPlay_Once || mode > AnimPlay_Range) {
            archive.Damaged("SerializeAnimationRef: playback mode %d of '%s' in '%s' file", mode, name,
                            archive.GetName());
            return;
        }
        // Assigned directly: SetPlaybackMode in loop mode would overwrite the stored range.
        s->frame = frame;
        s->playbackMode = mode;
        s->frameRate = rate;
        s->flags = flags;
        s->firstFrame = first;
        s->lastFrame = last;
    }
}

// Blender.

AnimationBlender_c::AnimationBlender_c() {
    for (Entry& e : entries_) e = Entry{nullptr, 0.0f};
    // With an empty box GetBox answers null until a source contributes one.
    BoundingBox_SetEmpty(&box_);
}

bool AnimationBlender_c::Advance(double dt) {
    bool any = false;
    // Advance stands left of the || so that it runs for each source; the other way round, the
    // first true would stop the rest from moving.
    for (std::int32_t i = 0; i < count_; ++i)
        if (entries_[i].source != nullptr) any = entries_[i].source->Advance(dt) || any;
    return any;
}

// Folds the sources into a running result. The first is copied, and each later one is mixed in by
// its share of the weight so far, so the weights need not sum to 1. Weights 1, 1 and 2 give steps
// of 1/2 and 1/2, which leaves translation shares of 1/4, 1/4 and 1/2.
BoneTransform_t* AnimationBlender_c::GetTransform(BoneTransform_t* out, std::int32_t bone) {
    bool started = false;
    float w = 0.0f;
    for (std::int32_t i = 0; i < count_; ++i) {
        Animation_c* src = entries_[i].source;
        if (src == nullptr) continue;
        if (!started) {
            src->GetTransform(out, bone);
            w = entries_[i].weight;
            started = true;
            continue;
        }
        BoneTransform_t t;
        src->GetTransform(&t, bone);
        // The share of the result so far, not of the new source.
        const float a = w / (w + entries_[i].weight);
        const platform::D3DXQUATERNION qt{t.rotation[0], t.rotation[1], t.rotation[2], t.rotation[3]};
        const platform::D3DXQUATERNION qo{out->rotation[0], out->rotation[1], out->rotation[2], out->rotation[3]};
        platform::D3DXQUATERNION q;
        // Goes from the new source at 0 to the result so far at 1, matching the meaning of a;
        // swapping the two quaternions would exchange their shares.
        platform::D3DXQuaternionSlerp(&q, &qt, &qo, a);
        out->rotation[0] = q.x;
        out->rotation[1] = q.y;
        out->rotation[2] = q.z;
        out->rotation[3] = q.w;
        // The same direction as the slerp: an old value of 4 with weight 1 and a new one of 8 with
        // weight 3 give a = 0.25 and 8 - 4 * 0.25 = 7.
        for (int k = 0; k < 3; ++k) out->translation[k] = t.translation[k] + (out->translation[k] - t.translation[k]) * a;
        w += entries_[i].weight;
    }
    // Without a source the bone gets the identity pose, so out is filled in either case.
    if (!started) *out = BoneTransform_t{{0, 0, 0, 1}, {0, 0, 0}, 0};
    return out;
}

// Only the first slot is asked, although GetTransform passes the same bone index to each source.
std::int32_t AnimationBlender_c::GetBoneCount() {
    return count_ > 0 && entries_[0].source != nullptr ? entries_[0].source->GetBoneCount() : 0;
}

// The text lives in one static buffer shared by all blenders, so the next call overwrites it; a
// caller that keeps the name must copy it. Each source adds a piece such as "walk.bca [0.50] ".
const char* AnimationBlender_c::GetName() {
    static char text[1024];
    text[0] = 0;
    for (std::int32_t i = 0; i < count_; ++i) {
        if (entries_[i].source == nullptr) continue;
        const char* n = entries_[i].source->GetName();
        char piece[256];
        std::snprintf(piece, sizeof piece, "%s [%.2f] ", n != nullptr ? n : "", entries_[i].weight);
        Append(text, piece);
    }
    return text;
}

// A blend offers no copy of itself; calling this is fatal.
Animation_c* AnimationBlender_c::Clone() { FatalError("Who call this?"); }

const BoundingBox_t* AnimationBlender_c::GetBox() { return BoundingBox_IsEmpty(&box_) ? nullptr : &box_; }

void AnimationBlender_c::SetPlaybackMode(std::int32_t mode) {
    // The base call sets the blender's own mode and range; the loop then lets each source apply
    // the mode to itself.
    Animation_c::SetPlaybackMode(mode);
    for (std::int32_t i = 0; i < count_; ++i)
        if (entries_[i].source != nullptr) entries_[i].source->SetPlaybackMode(mode);
}

// The blender keeps t as given, while each source wraps or holds it by its own mode and length.
void AnimationBlender_c::SetFrame(float t) {
    frame = t;
    for (std::int32_t i = 0; i < count_; ++i)
        if (entries_[i].source != nullptr) entries_[i].source->SetFrame(t);
}

// Answers from the sources, not from the blender's own frame field: the first position above 0
// wins, and 0 means that no source has one.
float AnimationBlender_c::GetFrame() {
    for (std::int32_t i = 0; i < count_; ++i)
        if (entries_[i].source != nullptr && entries_[i].source->GetFrame() > 0.0f) return entries_[i].source->GetFrame();
    return 0.0f;
}

void AnimationBlender_c::SetFlags(std::uint32_t value) {
    // Must be stored before UpdateBox, which hands this value to the sources.
    flags = value;
    UpdateBox();
}

// Forgets the sources without releasing them. The frame count has to be reset here because
// AddSource only ever raises it.
bool AnimationBlender_c::ClearSources() {
    count_ = 0;
    frameCount_ = 0;
    return true;
}

// When all slots are taken, the newcomer replaces the lightest entry, and only if it is strictly
// heavier. Against weights 0.1, 0.4, 0.3 and 0.2, a new 0.15 takes the place of 0.1, while a new
// 0.1 is dropped.
void AnimationBlender_c::AddSource(Animation_c* src, float weight) {
    Entry* slot = nullptr;
    if (count_ < kMaxSources) {
        slot = &entries_[count_++];
    } else {
        Entry* lightest = &entries_[0];
        for (Entry& e : entries_)
            if (e.weight < lightest->weight) lightest = &e;
        if (!(weight > lightest->weight)) return;
        slot = lightest;
    }
    *slot = Entry{src, weight};
    // The blend is as long as the longest source added.
    if (src != nullptr && src->GetFrameCount() > frameCount_) frameCount_ = src->GetFrameCount();
    UpdateBox();
}

// The returned entry is good only until the next removal, which moves entries between slots.
AnimationBlender_c::Entry* AnimationBlender_c::Find(Animation_c* src) {
    for (std::int32_t i = 0; i < count_; ++i)
        if (entries_[i].source == src) return &entries_[i];
    return nullptr;
}

// Fills the gap with the last entry, so the order of sources can change, and with it the slot that
// GetBoneCount asks. The entry must be one in use; if it is the last, it is copied onto itself and
// then cleared.
void AnimationBlender_c::Remove(Entry* e) {
    *e = entries_[count_ - 1];
    entries_[--count_] = Entry{nullptr, 0.0f};
    UpdateBox();
}

void AnimationBlender_c::RemoveSource(Animation_c* src) {
    if (Entry* e = Find(src)) Remove(e);
}

void AnimationBlender_c::RemoveOtherSource(Animation_c* src) {
    for (std::int32_t i = 0; i < count_; ++i)
        if (entries_[i].source != src) {
            // Drops a single entry per call. Remove has just moved another entry into slot i, so
            // carrying on with i + 1 would pass over it.
            Remove(&entries_[i]);
            return;
        }
}

void AnimationBlender_c::SetSourceWeight(Animation_c* src, float weight) {
    // A weight this small counts as absent, so fading a source out also takes it from the list.
    if (weight < 0.01f) {
        RemoveSource(src);
        return;
    }
    if (Entry* e = Find(src)) {
        e->weight = weight;
        UpdateBox();
    }
}

void AnimationBlender_c::SetOrAddSource(Animation_c* src, float weight) {
    // A source that is not listed and has a tiny weight falls through to SetSourceWeight, where
    // the removal finds nothing to do.
    if (weight >= 0.01f && Find(src) == nullptr) {
        AddSource(src, weight);
        return;
    }
    SetSourceWeight(src, weight);
}

void AnimationBlender_c::UpdateBox() {
    BoundingBox_SetEmpty(&box_);
    for (std::int32_t i = 0; i < count_; ++i) {
        Animation_c* src = entries_[i].source;
        if (src == nullptr) continue;
        // Flags go first because the box a source answers can depend on them, as in
        // Animation_c::GetBox.
        src->SetFlags(flags);
        BoundingBox_AddBox(&box_, src->GetBox());
    }
}

Serializer_c* AnimationBlender_c::GetSerializer() { return &g_blenderSerializer; }

void AnimationBlender_c::Serialize(Serializeable_c& archive) {
    if (!archive.Label("AnimationBlender_c")) return;
    // Read into a local and checked before it reaches count_, which bounds the loops over
    // entries_.
    std::int32_t count = count_;
    archive.Serialize(&count, 4);
    archive.Serialize(&frameCount_, 4);
    if (archive.IsReading()) {
        if (archive.HasError()) return;
        if (count < 0 || count > kMaxSources) {
            archive.Damaged("AnimationBlender_c: %d sources in '%s' file (at most 4)", count, archive.GetName());
            return;
        }
        count_ = count;
    }
    // Stops at the first archive error instead of working through the remaining entries.
    for (std::int32_t i = 0; i < count_ && !archive.HasError(); ++i) {
        archive.Serialize(&entries_[i].weight, 4);
        SerializeAnimationRef(archive, &entries_[i].source);
    }
    SerializeIdentity(archive);
    // The box is not stored, so it is rebuilt from the sources just read.
    if (archive.IsReading()) UpdateBox();
}

// Gluer.

AnimationGluer_c::AnimationGluer_c(bool ownsSources) : ownsSources_(ownsSources ? 1 : 0) { BoundingBox_SetEmpty(&box_); }

// A source that serves as both top and bottom is released once.
AnimationGluer_c::~AnimationGluer_c() {
    zv::free(mask_);
    if (ownsSources_) {
        if (top_ != nullptr) top_->Release();
        if (bottom_ != nullptr && bottom_ != top_) bottom_->Release();
    }
}

// As in the blender, both halves advance whatever the other answers, and the result is true while
// either still reports true.
bool AnimationGluer_c::Advance(double dt) {
    bool any = false;
    if (top_ != nullptr) any = top_->Advance(dt) || any;
    if (bottom_ != nullptr) any = bottom_->Advance(dt) || any;
    return any;
}

// Bones marked as upper body in the mask come from the top source, others from the bottom; if the
// wanted half is missing, the other stands in. A bone outside the mask counts as lower, so with a
// mask of 30 entries bone 35 comes from the bottom.
BoneTransform_t* AnimationGluer_c::GetTransform(BoneTransform_t* out, std::int32_t bone) {
    const bool upper = bone >= 0 && bone < maskSize_ && mask_ != nullptr && (mask_[bone] & BoneFlag_UpperBody);
    Animation_c* src = upper ? (top_ != nullptr ? top_ : bottom_) : (bottom_ != nullptr ? bottom_ : top_);
    if (src == nullptr) {
        *out = BoneTransform_t{{0, 0, 0, 1}, {0, 0, 0}, 0};
        return out;
    }
    return src->GetTransform(out, bone);
}

// Uses one static buffer for all gluers, so the text lasts only until the next call.
const char* AnimationGluer_c::GetName() {
    static char text[1024];
    text[0] = 0;
    char piece[1024];
    if (top_ != nullptr) {
        std::snprintf(piece, sizeof piece, "Top: %s ", top_->GetName() != nullptr ? top_->GetName() : "");
        Append(text, piece);
    }
    if (bottom_ != nullptr) {
        std::snprintf(piece, sizeof piece, "Bottom: %s", bottom_->GetName() != nullptr ? bottom_->GetName() : "");
        Append(text, piece);
    }
    return text;
}

Animation_c* AnimationGluer_c::Clone() { FatalError("Who call this?"); }

const BoundingBox_t* AnimationGluer_c::GetBox() { return BoundingBox_IsEmpty(&box_) ? nullptr : &box_; }

void AnimationGluer_c::SetPlaybackMode(std::int32_t mode) {
    Animation_c::SetPlaybackMode(mode);
    if (top_ != nullptr) top_->SetPlaybackMode(mode);
    if (bottom_ != nullptr) bottom_->SetPlaybackMode(mode);
}

void AnimationGluer_c::SetFrame(float t) {
    frame = t;
    if (top_ != nullptr) top_->SetFrame(t);
    if (bottom_ != nullptr) bottom_->SetFrame(t);
}

// The top source is asked first; the bottom one counts only while the top is absent or not above
// 0.
float AnimationGluer_c::GetFrame() {
    if (top_ != nullptr && top_->GetFrame() > 0.0f) return top_->GetFrame();
    if (bottom_ != nullptr && bottom_->GetFrame() > 0.0f) return bottom_->GetFrame();
    return 0.0f;
}

void AnimationGluer_c::SetFlags(std::uint32_t value) {
    flags = value;
    Refresh();
}

void AnimationGluer_c::SetTop(Animation_c* src) {
    top_ = src;
    Refresh();
    // The first source with bones fixes the bone count; later ones leave it alone. BuildMask sizes
    // the mask by it.
    if (src != nullptr && boneCount_ == 0) boneCount_ = src->GetBoneCount();
}

void AnimationGluer_c::SetBottom(Animation_c* src) {
    bottom_ = src;
    Refresh();
    if (src != nullptr && boneCount_ == 0) boneCount_ = src->GetBoneCount();
}

// Recomputes what depends on the two sources, and so runs after a change of source or flags and
// after reading.
void AnimationGluer_c::Refresh() {
    // A negative length means a looping source, and one is enough to mark the whole as looping.
    // Only the field is set, so the sources keep their own modes and ranges.
    if ((top_ != nullptr && top_->GetLength() < 0) || (bottom_ != nullptr && bottom_->GetLength() < 0))
        playbackMode = AnimPlay_Loop;
    // Pushed before the boxes are fetched below, since the flags can decide which box a source
    // answers.
    if (top_ != nullptr) top_->SetFlags(flags);
    if (bottom_ != nullptr) bottom_->SetFlags(flags);
    const std::int32_t t = top_ != nullptr ? top_->GetFrameCount() : 0;
    const std::int32_t b = bottom_ != nullptr ? bottom_->GetFrameCount() : 0;
    // The longer half sets the length: 20 and 30 frames give 30.
    frameCount_ = t > b ? t : b;
    BoundingBox_SetEmpty(&box_);
    if (top_ != nullptr) BoundingBox_AddBox(&box_, top_->GetBox());
    if (bottom_ != nullptr) BoundingBox_AddBox(&box_, bottom_->GetBox());
}

// Copies the body-group flags of each bone from the skeleton. The bone count may have come from a
// source and differ from the skeleton's: with 40 against 35, entries 35 to 39 become 0 and those
// bones play from the bottom source.
void AnimationGluer_c::BuildMask(const Skeleton_c* skeleton) {
    if (boneCount_ == 0) boneCount_ = skeleton->GetBoneCount();
    // A mask of the right size is reused; only a changed bone count forces a new one.
    if (mask_ != nullptr && maskSize_ != boneCount_) {
        zv::free(mask_);
        mask_ = nullptr;
    }
    if (mask_ == nullptr && boneCount_ > 0) {
        mask_ = static_cast<std::uint8_t*>(zv::alloc(static_cast<std::size_t>(boneCount_)));
        if (mask_ != nullptr) std::memset(mask_, 0, static_cast<std::size_t>(boneCount_));
    }
    // A failed allocation leaves the size at 0, so GetTransform treats each bone as lower and the
    // loop below does nothing.
    maskSize_ = mask_ != nullptr ? boneCount_ : 0;
    for (std::int32_t i = 0; i < maskSize_; ++i)
        mask_[i] = static_cast<std::uint8_t>(i < skeleton->GetBoneCount() ? skeleton->bones[i].flags &
                                                                                 (BoneFlag_UpperBody | BoneFlag_LeftArm | BoneFlag_RightArm)
                                                                           : 0);
}

Serializer_c* AnimationGluer_c::GetSerializer() { return &g_gluerSerializer; }

// Only the size of the mask is stored, not its contents, so BuildMask has to run after reading to
// bring back the split.
void AnimationGluer_c::Serialize(Serializeable_c& archive) {
    if (!archive.Label("AnimationGluer_c")) return;
    SerializeAnimationRef(archive, &top_);
    SerializeAnimationRef(archive, &bottom_);
    std::int32_t size = maskSize_;
    archive.Serialize(&size, 4);
    archive.Serialize(&frameCount_, 4);
    archive.Serialize(&boneCount_, 4);
    archive.Serialize(&ownsSources_, 1);
    // A mask that already exists is kept, and the size read is then ignored.
    if (archive.IsReading() && !archive.HasError() && mask_ == nullptr) {
        // Checked before the size is used for the allocation and the memset.
        if (size < 0 || size > 4096) {
            archive.Damaged("AnimationGluer_c: a mask of %d bytes in '%s' file", size, archive.GetName());
            return;
        }
        if (size > 0) {
            // Zeroed until BuildMask runs: every bone from the bottom source.
            mask_ = static_cast<std::uint8_t*>(zv::alloc(static_cast<std::size_t>(size)));
            if (mask_ != nullptr) std::memset(mask_, 0, static_cast<std::size_t>(size));
            maskSize_ = mask_ != nullptr ? size : 0;
        }
    }
    SerializeIdentity(archive);
    // Sets the frame count, box and source flags anew, so the frame count read above gives way to
    // one taken from the loaded sources.
    if (archive.IsReading()) Refresh();
}

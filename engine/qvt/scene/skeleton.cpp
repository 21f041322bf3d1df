/*
 * Reads, writes and compares a skinned mesh's bone array, and turns an animation pose into
 * skinning matrices. A read checks the stored count, allocates the array, fills it and then
 * derives the root, the special bones and the body flags from the lower-cased names. Parents stand
 * before their children, which lets the flag pass and the palette pass each build on finished
 * parents. The palette code uses the special bones to collapse hidden body parts. The box
 * calculation at the end runs that palette over an animation's frames and bounds the skinned
 * vertices.
 */
#include "engine/qvt/scene/skeleton.h"

#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/zv/memory.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

char g_currentMeshName[256] = "";

namespace {

bool EndsWith(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// An index past the end gives an empty string, where substr alone would throw, so short bone names
// simply fail to match.
std::string From(const std::string& s, std::size_t index) { return s.size() > index ? s.substr(index) : std::string(); }

// The fields after a bone's name, in block order, for either direction.
void BoneFields(Serializeable_c& a, SkeletonBone_t& b, bool withMatrix) {
    // The order of these calls is the file layout for both directions. Version 1 blocks hold no
    // offset matrix, so their bones keep the identity set by Allocate.
    a.Serialize(&b.parent, 4);
    a.Serialize(b.extentA, 12);
    a.Serialize(b.extentB, 12);
    a.Serialize(b.sphereCentre, 12);
    a.Serialize(&b.sphereRadius, 4);
    a.Serialize(&b.flags, 4);
    if (withMatrix) a.Serialize(b.offsetMatrix.f, 64);
}

// The bytes one stored bone takes at least (a version-1 bone with an empty
// name).
constexpr std::int64_t kMinBoneBytes = 4 + 1 + 4 + 4 * 10 + 4;

}  // namespace

// Leaves a null array and a zero count, so loops over the bones do nothing afterwards. The root
// and special bone indices keep their old values until DeriveFromNames runs again.
void Skeleton_c::Free() {
    zv::freeAligned(bones);
    bones = nullptr;
    boneCount = 0;
}

void Skeleton_c::Allocate(std::int32_t n) {
    Free();
    if (n <= 0) return;
    bones = static_cast<SkeletonBone_t*>(SceneAllocAligned(sizeof(SkeletonBone_t) * static_cast<std::size_t>(n)));
    std::memset(static_cast<void*>(bones), 0, sizeof(SkeletonBone_t) * static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        bones[i].sphereRadius = FLT_MAX;
        platform::D3DXMatrixIdentity(&bones[i].offsetMatrix);
    }
    boneCount = n;
}

bool Skeleton_c::Serialize(Serializeable_c* archive) {
    Serializeable_c& a = *archive;
    const std::uint32_t v2 = Serializeable_c::LabelHash("Skeleton2");
    if (!a.IsReading()) {
        std::uint32_t label = v2;
        a.Serialize(&label, 4);
        a.Serialize(&boneCount, 4);
        for (std::int32_t i = 0; i < boneCount; ++i) {
            SkeletonBone_t& b = bones[i];
            char name[32];
            // The copy is cut to 31 characters and terminated, so a name that fills its 32 bytes
            // cannot run on into the parent field, and writing leaves the bone itself unchanged.
            std::memcpy(name, b.name, sizeof name);
            name[31] = 0;
            a.SerializeString(name, sizeof name);
            BoneFields(a, b, true);
        }
        return !a.HasError();
    }

    const std::uint32_t label = a.ReadU32();
    if (a.HasError()) return false;
    int version;
    if (label == v2)
        version = 2;
    else if (label == Serializeable_c::LabelHash("Skeleton"))
        version = 1;
    else
        FatalError("Skeleton_c::Serialize(): no known label found. Mesh: %s", g_currentMeshName);
    std::int32_t count = 0;
    if (!a.Serialize(&count, 4)) return false;
    const std::uint64_t left = a.BytesLeft();
    // Checked before Allocate, so a refused count keeps the old bones. The product is 64-bit and
    // cannot overflow. A bone takes at least 53 bytes, so 10 bones need 530 bytes left.
    if (count < 0 || count > kMaxBones || static_cast<std::uint64_t>(count * kMinBoneBytes) > left) {
        Warning("Skeleton_c::Serialize(): %d bones in '%s' (at most %d, and as many as the bytes left hold).", count,
                a.GetName(), kMaxBones);
        a.SetError();
        return false;
    }
    Allocate(count);
    for (std::int32_t i = 0; i < count && !a.HasError(); ++i) {
        SkeletonBone_t& b = bones[i];
        a.SerializeString(b.name, sizeof b.name);
        // DeriveFromNames compares with lower-case text. The cast is needed because tolower is
        // undefined for negative values other than EOF.
        for (char& c : b.name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        BoneFields(a, b, version == 2);
        // Bone 0 is exempt, having no earlier bone. The others must name one, since
        // DeriveFromNames indexes the array by parent without a test of its own.
        if (i > 0 && (b.parent < 0 || b.parent >= i)) {
            Warning("Skeleton_c::Serialize(): bone %d of '%s' has parent %d, not an earlier bone.", i, a.GetName(),
                    b.parent);
            a.SetError();
        }
    }
    // A failure part way also drops the bones already read, so no half-filled skeleton remains.
    if (a.HasError()) {
        Free();
        return false;
    }
    DeriveFromNames();
    return true;
}

void Skeleton_c::DeriveFromNames() {
    for (int& s : specialBones) s = -1;
    rootBone = 0;
    static const std::pair<const char*, int> kSpecial[] = {{"l upperarm", 1}, {"r upperarm", 0}, {"head", 2},
                                                            {"spine1", 3},     {"l thigh", 5},    {"r thigh", 4}};
    static const char* const kArmParts[] = {" finger", " upperarm", " forearm", " clavicle", " hand"};
    for (std::int32_t i = 0; i < boneCount; ++i) {
        SkeletonBone_t& b = bones[i];
        const std::string name(b.name, strnlen(b.name, sizeof b.name));
        for (const auto& s : kSpecial)
            if (EndsWith(name, s.first)) {
                // If several names match, the last bone wins, because a later match overwrites the
                // index.
                specialBones[s.second] = i;
                break;
            }
        // Here the first match wins, since the test is skipped once rootBone is no longer 0.
        if (rootBone == 0 && ((StartsWith(name, "bip") && From(name, 5) == " pelvis") || name == "bone01")) rootBone = i;
        // Positions are fixed: in "bip01 l upperarm" index 5 is the first space, index 6 the side
        // letter, and index 7 starts " upperarm". A prefix of another length would not match.
        const std::string tail = From(name, 7).substr(0, 31);
        for (const char* part : kArmParts)
            if (StartsWith(tail, part)) {
                b.flags |= (name.size() > 6 && name[6] == 'r') ? BoneFlag_RightArm : BoneFlag_LeftArm;
                break;
            }
        const std::string after_bip = From(name, 5);
        // Bones 0 and 1 start the chain without the flag. "bip01 spine1" then turns it on, while
        // plain "bip01 spine" falls through to the last branch and inherits.
        if (i <= 1) {
            b.flags &= ~BoneFlag_UpperBody;
        } else if (StartsWith(name, "bip") && StartsWith(after_bip, " spine") && after_bip != " spine") {
            b.flags |= BoneFlag_UpperBody;
        } else if (StartsWith(name, "top")) {
            b.flags |= BoneFlag_UpperBody;
        } else if (StartsWith(name, "bottom")) {
            b.flags &= ~BoneFlag_UpperBody;
        } else {
            b.flags &= ~BoneFlag_UpperBody;
            // The parent is an earlier bone, so its flag is already final and passes down the
            // chain in this one loop.
            b.flags |= bones[b.parent].flags & BoneFlag_UpperBody;
        }
    }
    // No match, or a match on bone 0 alone, ends as bone 1.
    if (rootBone == 0) rootBone = 1;
}

bool Skeleton_c::IsSameAs(const Skeleton_c* other) const {
    if (other == nullptr || other->boneCount != boneCount) return false;
    for (std::int32_t i = 0; i < boneCount; ++i) {
        if (bones[i].parent != other->bones[i].parent) return false;
        for (int k = 0; k < 16; ++k)
            if (std::fabs(bones[i].offsetMatrix.f[k] - other->bones[i].offsetMatrix.f[k]) > 0.03f) return false;
    }
    return true;
}

void Skeleton_c::BuildPalette(Animation_c* anim, D3DXMATRIX* out) const {
    const std::int32_t n = boneCount < kMaxBones ? boneCount : kMaxBones;
    int mark[kMaxBones] = {};
    const std::uint32_t hidden = anim->hiddenParts;
    // Storing k + 1 keeps 0 free for visible bones: a hidden head (k = 2, bit value 4) gets mark
    // 3.
    for (int k = 0; k < 6; ++k)
        if (specialBones[k] >= 1 && specialBones[k] < n && (hidden & (1u << k))) mark[specialBones[k]] = k + 1;
    const std::uint32_t flags = anim->GetFlags();
    for (std::int32_t i = 1; i < n; ++i) {
        const std::int32_t p = bones[i].parent;
        const int parent_mark = p >= 0 && p < i ? mark[p] : 0;
        if (mark[i] != 0 && parent_mark != 0) {
            // A hidden group inside another: it collapses onto the outer
            // group's special bone.
            mark[i] = parent_mark;
            continue;
        }
        if (mark[i] == 0 && parent_mark != 0) {
            mark[i] = parent_mark;  // inside a hidden group: its matrix is the group's
            continue;
        }
        BoneTransform_t t;
        anim->GetTransform(&t, i);
        if (i == 1) {
            if (flags & AnimFlag_NoRootZ) t.translation[2] = 0.0f;
            if (flags & AnimFlag_NoRootMotion) t.translation[0] = t.translation[1] = t.translation[2] = 0.0f;
        }
        const platform::D3DXQUATERNION q{t.rotation[0], t.rotation[1], t.rotation[2], t.rotation[3]};
        platform::D3DXMatrixRotationQuaternion(&out[i], &q);
        out[i]._41 = t.translation[0];
        out[i]._42 = t.translation[1];
        out[i]._43 = t.translation[2];
        // Local times parent gives the world matrix. A parent of 0 is skipped because out[0] is
        // not written by this method.
        if (p > 0 && p < i) MatrixMultiply(&out[i], &out[i], &out[p]);
    }
    // The collapse points: a hidden special bone keeps only its position.
    D3DXMATRIX collapse[6];
    for (int k = 0; k < 6; ++k) {
        const std::int32_t s = specialBones[k];
        if (s <= 0 || s >= n || mark[s] != k + 1) continue;
        // Clearing the first three rows removes rotation and scale and leaves the translation row,
        // so the whole group shrinks to one point.
        std::memset(out[s].f, 0, 12 * sizeof(float));
        collapse[k] = out[s];
    }
    // The collapse matrices had to be copied out before this pass, which replaces each world
    // matrix in out with offset times world.
    for (std::int32_t i = 1; i < n; ++i) {
        const D3DXMATRIX& world = mark[i] != 0 ? collapse[mark[i] - 1] : out[i];
        MatrixMultiply(&out[i], &bones[i].offsetMatrix, &world);
    }
}

void AnimationData_i::CalcBoxes(const AnimSkin_t* skin) {
    Animation_c* instance = CreateInstance();
    if (instance == nullptr) return;
    const std::int32_t bone_count = instance->GetBoneCount();
    D3DXMATRIX* palette =
        static_cast<D3DXMATRIX*>(SceneAllocAligned(sizeof(D3DXMATRIX) * static_cast<std::size_t>(bone_count > 0 ? bone_count : 1)));
    boxCount = 3;
    const std::int32_t frames = instance->GetFrameCount();
    for (int b = 0; b < 3; ++b) {
        BoundingBox_SetEmpty(&boxes[b]);
        instance->SetFlags(b == 1 ? std::uint32_t{AnimFlag_NoRootMotion} : 0u);
        // Boxes 0 and 1 cover the whole animation, with and without root motion; box 2 covers the
        // last frame only. With 30 frames it starts at 29, and with none the boxes stay empty.
        const std::int32_t first = b == 2 ? frames - 1 : 0;
        for (std::int32_t f = first < 0 ? 0 : first; f < frames; ++f) {
            instance->SetFrame(static_cast<float>(f));
            skin->skeleton->BuildPalette(instance, palette);
            // BuildPalette leaves entry 0 unwritten, yet a vertex may name bone 0.
            platform::D3DXMatrixIdentity(&palette[0]);
            for (std::int32_t v = 1; v < skin->vertexCount; ++v) {
                const SkinVertex_t& sv = skin->vertices[v];
                D3DXMATRIX m;
                std::memset(m.f, 0, sizeof m.f);
                for (int k = 0; k < 4; ++k) {
                    const std::int32_t bi = sv.bones[k];
                    if (bi < 0 || bi >= bone_count) continue;
                    for (int e = 0; e < 16; ++e) m.f[e] += sv.weights[k] * palette[bi].f[e];
                }
                const Vec4_t q = Vec4_TransformPoint(Vec4_t{sv.position[0], sv.position[1], sv.position[2], 1}, &m);
                BoundingBox_AddPoint(&boxes[b], q.x, q.y, q.z);
            }
        }
    }
    instance->Release();
    zv::freeAligned(palette);
}

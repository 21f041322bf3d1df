/*
 * Turns a raw skeletal animation into packed keys, dropping keys while the skinned vertices stay
 * within a tolerance, and writes the result to a file. PackAnimation checks the source, then tries
 * up to three key types in turn; an attempt runs the main packer and falls back to the per-bone
 * one. The main packer quantises parents before children, then thins one track at a time, judging
 * each trial by the movement it causes in the skin. The current result record, the trace hook and
 * the list of failing vertices are process-wide globals, so two packs must not overlap.
 */
#include "engine/qvt/scene/animation_packer.h"

#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/module.h"
#include "engine/qvt/scene/animation_packer_math.h"
#include "engine/qvt/scene/raw_animation.h"
#include "platform/d3d9_base/d3dx_math.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

PackResult_t g_ownPackResult;
// Where the packers report. It points at the caller's record while PackAnimation runs and at the
// packer's own record otherwise, so it is not null.
PackResult_t* g_packResult = &g_ownPackResult;
PackTraceHook_f g_packTraceHook = nullptr;
void* g_packTraceUser = nullptr;

constexpr int kSkinMemorySize = 16;
// Copies of vertices that broke a tolerance lately. MeasureSkinError tries them before the whole
// skin, because a vertex that failed one trial is likely to fail the next and ends the scan early.
// The copies include the tolerance class, so the list must be reset when the skin or its classes
// change.
SkinVertex_t g_skinMemory[kSkinMemorySize];
bool g_skinMemoryEnabled = true;

SkinVertex_t EmptySkinRecord() {
    SkinVertex_t v{};
    v.bones[0] = v.bones[1] = v.bones[2] = v.bones[3] = -1;
    return v;  // position (0, 0, 0) with w taken as 1, no influences, class 0
}

using anim_pack::Inverse;
using anim_pack::Mul;
using anim_pack::ParentOf;
using anim_pack::RawKey;
using anim_pack::TranslationRange;

D3DXMATRIX PoseMatrix(const Vec4_t& q, const Vec4_t& t) {
    const float qf[4] = {q.x, q.y, q.z, q.w}, tf[3] = {t.x, t.y, t.z};
    return anim_pack::PoseMatrix(qf, tf);
}

Vec4_t RotationOf(const D3DXMATRIX& m) {
    platform::D3DXQUATERNION q;
    platform::D3DXQuaternionRotationMatrix(&q, &m);
    return Vec4_t{q.x, q.y, q.z, q.w};
}

// Poses act on row vectors, so the translation sits in the fourth row.
Vec4_t TranslationOf(const D3DXMATRIX& m) { return Vec4_t{m._41, m._42, m._43, 1.0f}; }

Vec4_t Slerp(const Vec4_t& a, const Vec4_t& b, float u) {
    const platform::D3DXQUATERNION qa{a.x, a.y, a.z, a.w}, qb{b.x, b.y, b.z, b.w};
    platform::D3DXQUATERNION q;
    platform::D3DXQuaternionSlerp(&q, &qa, &qb, u);
    return Vec4_t{q.x, q.y, q.z, q.w};
}

Vec4_t Lerp(const Vec4_t& a, const Vec4_t& b, float u) {
    return Vec4_t{a.x + u * (b.x - a.x), a.y + u * (b.y - a.y), a.z + u * (b.z - a.z), 1.0f};
}

Vec4_t KeyRotation(const BoneTransform_t& t) {
    return Vec4_t{t.rotation[0], t.rotation[1], t.rotation[2], t.rotation[3]};
}
Vec4_t KeyTranslation(const BoneTransform_t& t) {
    return Vec4_t{t.translation[0], t.translation[1], t.translation[2], 1.0f};
}

// The skin's displacement of one vertex at one frame, squared, on the 0..255
// weight scale.
float VertexDisplacementSquared(const SkinErrorContext_t& c, const SkinVertex_t& v, int frame) {
    // The bone matrices are subtracted first and the vertex is transformed once by the difference,
    // which equals the distance between the two skinned positions. Influences with a bone index
    // out of range or no weight add nothing, so an empty record yields 0 and exceeds no tolerance.
    float d[3] = {0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const std::int32_t bone = v.bones[k];
        if (bone < 0 || bone >= c.boneCount || v.weights[k] == 0.0f) continue;
        // Same bone-major layout as MainPacker_c::At; the two must change together.
        const std::size_t i = static_cast<std::size_t>(bone) * c.frameCount + frame;
        D3DXMATRIX diff;
        for (int e = 0; e < 16; ++e) diff.f[e] = c.ws[i].f[e] - c.wq[i].f[e];
        const D3DXMATRIX dk = Mul(c.skin->skeleton->bones[bone].offsetMatrix, diff);
        const float p[4] = {v.position[0], v.position[1], v.position[2], 1.0f};
        for (int col = 0; col < 3; ++col) {
            float s = 0.0f;
            for (int row = 0; row < 4; ++row) s += p[row] * dk.f[row * 4 + col];
            d[col] += v.weights[k] * s;
        }
    }
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

void RememberFailingVertex(const SkinVertex_t& v, int at) {
    // at: the entry it held, or kSkinMemorySize for a new one (the oldest drops).
    const int from = std::min(at, kSkinMemorySize - 1);
    for (int i = from; i > 0; --i) g_skinMemory[i] = g_skinMemory[i - 1];
    g_skinMemory[0] = v;
}

// Frame state of the main packer for one bone at one frame.
template <class Key>
struct PackCell_t {
    // Model-space pose rebuilt from the decoded or interpolated track values, on top of the
    // parent's rebuilt pose.
    D3DXMATRIX wq;
    // Kept with wq because each child's Quantise needs it to express itself relative to this bone.
    D3DXMATRIX wqInverse;
    // The two keys hold what would be written out. Interpolation changes the decoded values below
    // but leaves the keys alone, so a frame that stays kept still has its quantised key.
    Key translationKey;
    Key rotationKey;
    Vec4_t translation;  // decoded (or interpolated)
    Vec4_t rotation;
};

// Holds one packing run. ws is the target pose and wq the pose a player would rebuild; reduction
// drops a key when the skin moved by wq stays close enough to the skin moved by ws.
template <class Key>
struct MainPacker_c {
    MainPacker_c(RawAnimation_c* src, AnimSkin_t* sk, PackParams_t p)
        : source(src), skin(sk), skeleton(sk->skeleton), params(p) {}

    RawAnimation_c* source;
    AnimSkin_t* skin;
    const Skeleton_c* skeleton;
    PackParams_t params;
    std::int32_t frames = 0, bones = 0;
    float minimum = 0.0f, range = 0.0f;
    std::vector<D3DXMATRIX> ws;
    std::vector<D3DXMATRIX> wq;  // mirrors the cells' wq for the skin measure
    std::vector<PackCell_t<Key>> cells;
    // One state per bone and frame: 0 is dropped, 1 is still a candidate for dropping, 2 is kept
    // for good.
    std::vector<std::uint8_t> rotationState, translationState;
    // Filled in ascending bone order, so a parent comes before its children. Reduce relies on that
    // when it requantises a subtree.
    std::vector<std::vector<std::int32_t>> descendants;
    std::vector<std::int32_t> stillClass;

    std::size_t At(std::int32_t b, std::int32_t f) const { return static_cast<std::size_t>(b) * frames + f; }

    // The parent's cell for the same frame must be up to date first. A parent index of 0 or less
    // counts as no parent, here and wherever the hierarchy is walked; the tests must agree or ws
    // and wq would be built in different spaces.
    void Rebuild(std::int32_t b, std::int32_t f) {
        PackCell_t<Key>& c = cells[At(b, f)];
        D3DXMATRIX m = PoseMatrix(c.rotation, c.translation);
        const std::int32_t p = ParentOf(skeleton, b);
        if (p > 0) m = Mul(m, cells[At(p, f)].wq);
        c.wq = m;
        c.wqInverse = Inverse(m);
        wq[At(b, f)] = m;
    }

    // The bone's local transform against its parent's reconstruction,
    // quantised and decoded.
    void Quantise(std::int32_t b, std::int32_t f) {
        // Measuring against the parent's rebuilt pose, not its source pose, lets the child absorb
        // the parent's error. If the parent ends up 0.02 too far along x, the child's local
        // translation comes out shifted to cancel it, so rounding errors do not pile up down the
        // chain.
        const std::int32_t p = ParentOf(skeleton, b);
        const D3DXMATRIX local = p > 0 ? Mul(ws[At(b, f)], cells[At(p, f)].wqInverse) : ws[At(b, f)];
        PackCell_t<Key>& c = cells[At(b, f)];
        c.translationKey.SetTranslation(TranslationOf(local), minimum, range);
        c.rotationKey.SetRotation(RotationOf(local));
        c.translation = c.translationKey.GetTranslation(minimum, range);
        c.rotation = c.rotationKey.GetRotation();
        Rebuild(b, f);
    }

    // The context borrows the storage of ws and wq, so it must not outlive a resize of either.
    // Classes 1 and 2 get tighter limits: with e = 0.02 the three tolerances are 0.02, 0.002 and
    // 0.0066.
    SkinErrorContext_t Context(float e) const {
        SkinErrorContext_t c;
        c.frameCount = frames;
        c.boneCount = bones;
        c.skin = skin;
        c.ws = ws.data();
        c.wq = wq.data();
        c.tolerance[0] = e;
        c.tolerance[1] = 0.1f * e;
        c.tolerance[2] = 0.33f * e;
        return c;
    }

    // One track's key reduction; false when the budget ran out.
    bool Reduce(std::int32_t b, bool rotation, double started, float e0, float* tolerance) {
        ResetSkinErrorMemory();
        std::vector<std::uint8_t>& state = rotation ? rotationState : translationState;
        const std::int32_t last = frames - 1;
        // s is the last kept key and w the number of frames tried beyond the next candidate n.
        // With s = 0, n = 1 and w = 16, the trial ends at e = 17 and drops frames 1 to 16
        // together. If that holds, n becomes 17 and the next trial interpolates from 0 to 33.
        std::int32_t s = 0, w = 16;
        std::vector<PackCell_t<Key>> saved;
        std::vector<std::uint8_t> changed;
        for (;;) {
            // Checked before each trial. Running out leaves the track half reduced, and Run then
            // abandons the whole result.
            if (TimerGetSeconds() - started > static_cast<double>(params.timeBudget)) return false;
            std::int32_t n = -1;
            for (std::int32_t f = s + 1; f < last; ++f)
                if (state[At(b, f)] != 0) {
                    n = f;
                    break;
                }
            if (n < 0) return true;
            // The distance to the next key is stored in one byte, so a key is forced here before
            // the gap can outgrow it.
            if (n - s >= 254) {
                state[At(b, n)] = 2;
                s = n;
                continue;
            }
            // Keeps e - s at 254 or less. For n - s = 250 the window shrinks from 16 to 4. Since n
            // - s is at most 253 here, w stays at least 1.
            if (n - s + w >= 255) w = 254 - (n - s);
            const std::int32_t e = std::min(n + w, last);
            // Save the span of the bone and its descendants.
            const std::int32_t span = e - s - 1;
            // A trial rewrites the cells in place, so the old ones are kept for a rejection.
            // Descendants are included because they get requantised against the moved bone.
            saved.clear();
            auto save = [&](std::int32_t bone) {
                for (std::int32_t f = s + 1; f < e; ++f) saved.push_back(cells[At(bone, f)]);
            };
            save(b);
            for (std::int32_t d : descendants[b]) save(d);
            // Interpolate the track between its decoded keys at s and e.
            changed.assign(static_cast<std::size_t>(span), 0);
            bool any = false;
            // These references stay valid during the loop: it writes frames s + 1 to e - 1, never
            // s or e.
            const PackCell_t<Key>& ks = cells[At(b, s)];
            const PackCell_t<Key>& ke = cells[At(b, e)];
            const float du = 1.0f / static_cast<float>(e - s);
            float u = 0.0f;
            for (std::int32_t f = s + 1; f < e; ++f) {
                u += du;
                PackCell_t<Key>& c = cells[At(b, f)];
                if (rotation)
                    c.rotation = Slerp(ks.rotation, ke.rotation, u);
                else
                    c.translation = Lerp(ks.translation, ke.translation, u);
                const D3DXMATRIX old = c.wq;
                Rebuild(b, f);
                for (int k = 0; k < 16; ++k)
                    if (std::fabs(c.wq.f[k] - old.f[k]) > 0.00001f) {
                        // Frames whose pose barely moved are not marked, which spares requantising
                        // the subtree there.
                        changed[f - s - 1] = 1;
                        any = true;
                        break;
                    }
            }
            // If no frame moved noticeably, the keys are redundant and go without a skin
            // measurement.
            bool accepted = !any;
            if (any) {
                // Descendants still have all their keys at this point, since Run reduces lower
                // bone indices first. Giving them fresh keys therefore undoes no earlier
                // reduction.
                for (std::int32_t d : descendants[b])
                    for (std::int32_t f = s + 1; f < e; ++f)
                        if (changed[f - s - 1]) Quantise(d, f);
                const SkinErrorContext_t ctx = Context(*tolerance);
                float error = 0.0f;
                accepted = MeasureSkinError(&ctx, s + 1, e - 1, &error) < 0;
                // The tolerance tightens to the error just accepted but not below e0. With a
                // tolerance of 0.05 and e0 = 0.02, an accepted error of 0.03 makes 0.03 the new
                // limit, while one of 0.01 leaves it at 0.05.
                if (accepted && !(error < e0)) *tolerance = error;
            }
            if (accepted) {
                // s stays where it is, so the next trial interpolates over these frames again with
                // a later end key.
                for (std::int32_t f = s + 1; f < e; ++f) state[At(b, f)] = 0;
                continue;
            }
            // Restoring must visit the bones in the order they were saved, because one running
            // index walks the flat list. The wq mirror is put back too, or the next measurement
            // would see the rejected pose.
            std::size_t i = 0;
            auto restore = [&](std::int32_t bone) {
                for (std::int32_t f = s + 1; f < e; ++f, ++i) {
                    cells[At(bone, f)] = saved[i];
                    wq[At(bone, f)] = saved[i].wq;
                }
            };
            restore(b);
            for (std::int32_t d : descendants[b]) restore(d);
            // On rejection the window halves: 16, 8, 4, 2, 1. When even w = 1 fails, dropping n
            // itself is too costly, so n is kept and the search starts afresh from it.
            if (w > 1) {
                w /= 2;
            } else {
                state[At(b, n)] = 2;
                s = n;
                w = 16;
            }
        }
    }

    PackedAnimationData_T<Key>* Run() {
        PackResult_t* result = PackCurrentResult();
        bones = source->GetBoneCount();
        // At least three frames ensures an inner frame between the two fixed end keys. For a
        // shorter source, RawKey is asked for frames past its count.
        frames = std::max(source->GetFrameCount(), 3);
        TranslationRange(source, &minimum, &range);
        const std::size_t n = static_cast<std::size_t>(bones) * frames;
        ws.resize(n);
        wq.resize(n);
        cells.assign(n, PackCell_t<Key>{});
        rotationState.assign(n, 1);
        translationState.assign(n, 1);
        for (std::int32_t b = 0; b < bones; ++b) {
            // The first and last keys are fixed, so each inner frame has a key on both sides to
            // interpolate between.
            rotationState[At(b, 0)] = translationState[At(b, 0)] = 2;
            rotationState[At(b, frames - 1)] = translationState[At(b, frames - 1)] = 2;
        }
        for (std::int32_t b = 0; b < bones; ++b) {
            const std::int32_t p = ParentOf(skeleton, b);
            for (std::int32_t f = 0; f < frames; ++f) {
                const BoneTransform_t t = RawKey(source, b, f);
                D3DXMATRIX m = PoseMatrix(KeyRotation(t), KeyTranslation(t));
                // Reads the parent's finished pose, which requires parents to have lower indices
                // than their children.
                if (p > 0) m = Mul(m, ws[At(p, f)]);
                ws[At(b, f)] = m;
            }
        }
        for (std::int32_t f = 0; f < frames; ++f)
            for (std::int32_t b = 0; b < bones; ++b) Quantise(b, f);

        // Descendants and still classes.
        descendants.assign(static_cast<std::size_t>(bones), {});
        for (std::int32_t b = 0; b < bones; ++b)
            for (std::int32_t a = ParentOf(skeleton, b); a > 0; a = ParentOf(skeleton, a))
                descendants[static_cast<std::size_t>(a)].push_back(b);
        stillClass.assign(static_cast<std::size_t>(bones), 0);
        // A leaf bone that holds nearly still over four frames in a row (three matching pairs)
        // gets class 1, with a tenth of the tolerance. The loop stops at the first such run,
        // wherever it lies in the animation.
        for (std::int32_t b = 0; b < bones; ++b) {
            if (!descendants[b].empty()) continue;
            int run = 0;
            for (std::int32_t f = 0; f + 1 < frames && run < 3; ++f)
                run = MatricesNearlyEqual(ws[At(b, f)], ws[At(b, f + 1)]) ? run + 1 : 0;
            if (run >= 3) stillClass[b] = 1;
        }
        for (std::int32_t b = 0; b < bones; ++b) {
            const std::int32_t p = ParentOf(skeleton, b);
            // The parent of a still leaf gets class 2. It has a descendant, so it cannot be class
            // 1 itself, and the marking goes no further up.
            if (stillClass[b] == 1 && p > 0) stillClass[p] = 2;
        }
        // This writes into the caller's skin, despite the const pointer, and the classes remain
        // there afterwards. Only a vertex bound to a single bone with the full weight of 255 takes
        // that bone's class; blended vertices use class 0.
        auto* vertices = const_cast<SkinVertex_t*>(skin->vertices);
        for (std::int32_t v = 0; v < skin->vertexCount; ++v) {
            SkinVertex_t& sv = vertices[v];
            const std::int32_t bone = sv.bones[0];
            sv.toleranceClass = sv.weights[0] == 255.0f && bone >= 0 && bone < bones ? stillClass[bone] : 0;
        }

        // Starting tolerance.
        ResetSkinErrorMemory();
        // A tolerance this wide is meant to stop nothing, so the measurement covers the whole
        // range and returns its largest error.
        const SkinErrorContext_t wide = Context(1000.0f);
        SkinErrorContext_t all = wide;
        all.tolerance[1] = all.tolerance[2] = 1000.0f;
        const std::int32_t last = frames - 1;
        float e0 = 0.0f, eL = 0.0f, eI = 0.0f;
        // The end frames never lose their keys, so their error comes from quantisation alone and
        // key reduction cannot lower it.
        MeasureSkinError(&all, 0, 0, &e0);
        MeasureSkinError(&all, last, last, &eL);
        result->endFrameError = std::min(e0, eL);
        // The floor for the tolerance: neither the target nor what quantisation already costs at
        // the ends can be undercut.
        const float E0 = std::max({params.targetError, e0, eL});
        // With giveUp set, a key type too coarse even at its better end frame is abandoned before
        // the slow reduction. For a target of 0.01 the limit is 0.0105.
        if (params.giveUp && std::min(e0, eL) > 1.05f * params.targetError) {
            result->status = PackStatus_Working;
            return nullptr;
        }
        MeasureSkinError(&all, 1, last - 1, &eI);
        // Starting no lower than the error already present in the inner frames keeps the first
        // trials from failing on quantisation alone.
        float E = std::max(E0, eI);
        result->startingTolerance = E;
        if (params.giveUp && E > 4.0f * params.targetError) {
            result->status = PackStatus_Working;
            return nullptr;
        }

        const double started = TimerGetSeconds();
        PackTraceEmit(PackTrace_Reduction, E);
        // The ascending order matters: a bone's subtree must not be reduced before the bone is. E
        // carries over from track to track, so early acceptances tighten the limit for later ones.
        for (std::int32_t b = 0; b < bones; ++b)
            for (bool rotation : {true, false})
                if (!Reduce(b, rotation, started, E0, &E)) {
                    result->status = PackStatus_OutOfTime;
                    return nullptr;
                }

        ResetSkinErrorMemory();
        float final_error = 0.0f;
        MeasureSkinError(&all, 0, last, &final_error);
        result->finalError = final_error;

        std::vector<Key> keys;
        // Keys go out bone by bone, the translation track before the rotation track.
        for (std::int32_t b = 0; b < bones; ++b)
            for (bool rotation : {false, true}) {
                const std::vector<std::uint8_t>& state = rotation ? rotationState : translationState;
                std::int32_t previous = -1;
                for (std::int32_t f = 0; f < frames; ++f) {
                    if (state[At(b, f)] == 0) continue;
                    // Each key's first byte is the number of frames to the next key of its track,
                    // filled in once that key is found. Kept frames 0, 5 and 12 give 5, 7 and 0,
                    // the 0 marking the end.
                    if (previous >= 0) keys.back().bytes[0] = static_cast<std::uint8_t>(f - previous);
                    Key k = rotation ? cells[At(b, f)].rotationKey : cells[At(b, f)].translationKey;
                    k.bytes[0] = 0;
                    keys.push_back(k);
                    previous = f;
                }
            }
        auto* data = new PackedAnimationData_T<Key>;
        if (!data->SetKeys(frames, bones, keys, minimum, range)) {
            data->ReleaseRef();
            result->status = PackStatus_Working;
            return nullptr;
        }
        result->status = PackStatus_Done;
        return data;
    }
};

}  // namespace

PackResult_t* PackCurrentResult() { return g_packResult; }

void SetPackTraceHook(PackTraceHook_f hook, void* user) {
    g_packTraceHook = hook;
    g_packTraceUser = user;
}

void PackTraceEmit(PackTraceEvent_e event, float value) {
    if (g_packTraceHook != nullptr) g_packTraceHook(event, value, g_packTraceUser);
}

void ResetSkinErrorMemory() {
    for (SkinVertex_t& v : g_skinMemory) v = EmptySkinRecord();
}

const SkinVertex_t* SkinErrorMemory() { return g_skinMemory; }

void SetSkinErrorMemoryEnabled(bool on) { g_skinMemoryEnabled = on; }

// Returns the first frame in which a vertex exceeds its tolerance, with that vertex's error, or -1
// with the largest error found. Both frame bounds are inclusive; frames out of range are skipped,
// and an empty range gives -1 and an error of 0.
int MeasureSkinError(const SkinErrorContext_t* context, int firstFrame, int lastFrame, float* error) {
    const SkinErrorContext_t& c = *context;
    float threshold[3];
    for (int k = 0; k < 3; ++k) {
        // Displacements carry the 0..255 weight scale and are compared squared, so no root is
        // needed per vertex. A tolerance of 0.01 becomes 2.547, and 6.49 squared. The factor 0.999
        // makes an accepted error come out slightly below the tolerance.
        const float t = c.tolerance[k] * 255.0f * 0.999f;
        threshold[k] = t * t;
    }
    auto over = [&](const SkinVertex_t& v, float d2) {
        const int cls = v.toleranceClass >= 0 && v.toleranceClass < 3 ? v.toleranceClass : 0;
        return d2 > threshold[cls];
    };
    float largest = 0.0f;
    for (int f = firstFrame; f <= lastFrame; ++f) {
        if (f < 0 || f >= c.frameCount) continue;
        if (g_skinMemoryEnabled)
            for (int i = 0; i < kSkinMemorySize; ++i) {
                const float d2 = VertexDisplacementSquared(c, g_skinMemory[i], f);
                if (over(g_skinMemory[i], d2)) {
                    RememberFailingVertex(g_skinMemory[i], i);
                    *error = std::sqrt(d2) / 255.0f;
                    return f;
                }
            }
        for (std::int32_t v = 0; v < c.skin->vertexCount; ++v) {
            const SkinVertex_t& sv = c.skin->vertices[v];
            const float d2 = VertexDisplacementSquared(c, sv, f);
            if (over(sv, d2)) {
                if (g_skinMemoryEnabled) RememberFailingVertex(sv, kSkinMemorySize);
                *error = std::sqrt(d2) / 255.0f;
                return f;
            }
            largest = std::max(largest, d2);
        }
    }
    *error = std::sqrt(largest) / 255.0f;
    return -1;
}

// Compares the 3x3 part within 0.01 and the translation row within 0.005; the fourth column is
// ignored. The negated test makes a NaN count as different.
bool MatricesNearlyEqual(const D3DXMATRIX& a, const D3DXMATRIX& b) {
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            if (!(std::fabs(a.f[r * 4 + k] - b.f[r * 4 + k]) <= 0.01f)) return false;
    for (int k = 12; k < 15; ++k)
        if (!(std::fabs(a.f[k] - b.f[k]) <= 0.005f)) return false;
    return true;
}

void PrintMatrix(const char* name, const D3DXMATRIX& m) {
    Warning("%s=\n%.3f, %.3f, %.3f, %.3f\n%.3f, %.3f, %.3f, %.3f\n%.3f, %.3f, %.3f, %.3f\n%.3f, %.3f, %.3f, %.3f\n",
            name, m.f[0], m.f[1], m.f[2], m.f[3], m.f[4], m.f[5], m.f[6], m.f[7], m.f[8], m.f[9], m.f[10], m.f[11],
            m.f[12], m.f[13], m.f[14], m.f[15]);
}

// Compares components, not rotations: a unit quaternion and its negation turn alike but are 2
// apart here.
float QuaternionDistance(const float* a, const float* b) {
    float s = 0.0f;
    for (int k = 0; k < 4; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(s);
}

// Rejects non-finite values without a message, and over-long quaternions or huge translations with
// one naming the bone and frame. An animation without frames or bones passes.
bool ValidateAnimationSource(RawAnimation_c* source, const Skeleton_c* skeleton, PackResult_t* result) {
    auto bone_name = [&](std::int32_t b) -> const char* {
        return skeleton != nullptr && b < skeleton->boneCount ? skeleton->bones[b].name : "";
    };
    for (std::int32_t f = 0; f < source->GetFrameCount(); ++f)
        for (std::int32_t b = 0; b < source->GetBoneCount(); ++b) {
            BoneTransform_t t;
            source->GetKey(&t, b, f);
            float length = 0.0f;
            for (float r : t.rotation) {
                if (!std::isfinite(r)) return false;
                length += r * r;
            }
            // Finite components can still overflow when squared, so the sum is checked as well.
            if (!std::isfinite(length)) return false;
            // This is the squared length, so the limit on the length itself is about 1.0005.
            // Shorter quaternions pass.
            if (length > 1.001f) {
                std::snprintf(result->message, sizeof result->message, "bone '%s', frame %d: unnormalized quaternion",
                              bone_name(b), f);
                return false;
            }
            for (float c : t.translation) {
                if (!std::isfinite(c)) return false;
                if (std::fabs(c) > 10000.0f) {
                    std::snprintf(result->message, sizeof result->message, "bone '%s', frame %d: 10km+ translation",
                                  bone_name(b), f);
                    return false;
                }
            }
        }
    return true;
}

template <class Key>
PackedAnimationData_T<Key>* PackAnimationMain(RawAnimation_c* source, AnimSkin_t* skin, PackParams_t params) {
    MainPacker_c<Key> packer(source, skin, params);
    return packer.Run();
}

template <class Key>
void PackAnimationToFile(const char* path, RawAnimation_c* source, AnimSkin_t* skin, PackParams_t params,
                         bool compensate) {
    // Both packers report through this shared record, so its status decides whether the fallback
    // runs and whether a file is written.
    PackResult_t* result = PackCurrentResult();
    PackTraceEmit(PackTrace_Attempt, static_cast<float>(PackedAnimationData_T<Key>::kTypeTag));
    AnimationData_i* data = PackAnimationMain<Key>(source, skin, params);
    PackTraceEmit(PackTrace_MainDone, static_cast<float>(result->status));
    if (result->status != PackStatus_Done) {
        if (data != nullptr) data->ReleaseRef();
        data = PackAnimationPerBone<Key>(source, skin, params, compensate);
        // The status stays as the per-bone packer set it, and this attempt writes no file.
        if (data == nullptr || result->status != PackStatus_Done) {
            if (data != nullptr) data->ReleaseRef();
            return;
        }
    }
    // The boxes read weights as stored (0..1) while the packer's skin holds
    // them on the 0..255 scale: hand over a scaled copy.
    std::vector<SkinVertex_t> scaled(skin->vertices, skin->vertices + skin->vertexCount);
    for (SkinVertex_t& v : scaled)
        for (float& w : v.weights) w /= 255.0f;
    const AnimSkin_t box_skin{skin->skeleton, scaled.data(), skin->vertexCount};
    data->CalcBoxes(&box_skin);
    {
        Writeable_c out(path, kPackedAnimationVersion);
        bool ok = out.Open();
        ok = ok && data->Serialize(&out) && !out.HasError();
        // Close comes first in the expression so that it runs even after a failed write.
        ok = out.Close() && ok;
        if (!ok) {
            result->status = PackStatus_WriteFailed;
        } else {
            PackTraceEmit(PackTrace_Written, static_cast<float>(PackedAnimationData_T<Key>::kTypeTag));
        }
    }
    // Gives up the reference obtained from whichever packer produced the data, whether or not the
    // write succeeded.
    data->ReleaseRef();
}

int PackAnimation(const char* path, RawAnimation_c* source, AnimSkin_t* skin, PackParams_t params,
                  PackResult_t* result) {
    g_packResult = result != nullptr ? result : &g_ownPackResult;
    PackResult_t* r = g_packResult;
    *r = PackResult_t{};
    r->status = PackStatus_Working;
    // Used before any packing starts: it stores the status, copies the record into the packer's
    // own and points the global back to it.
    auto finish_early = [&](PackStatus_e status) {
        r->status = status;
        if (r != &g_ownPackResult) g_ownPackResult = *r;
        g_packResult = &g_ownPackResult;
        return static_cast<int>(status);
    };
    if (!ValidateAnimationSource(source, skin->skeleton, r)) return finish_early(PackStatus_BadSource);
    if (source->GetBoneCount() != skin->skeleton->GetBoneCount()) return finish_early(PackStatus_BoneMismatch);
    const double started = TimerGetSeconds();
    // A finished pack may still miss the target by up to 5 percent. Beyond that the next key type
    // is tried, even though a file has been written.
    auto good = [&] { return r->status == PackStatus_Done && r->finalError < 1.05f * params.targetError; };
    PackParams_t p = params;
    p.giveUp = 1;
    // The first attempt may give up early, the second follows the caller's setting, and the last
    // must see the reduction through, as no other key type is left. A later attempt writes to the
    // same path.
    PackAnimationToFile<AnimKey40_t>(path, source, skin, p, true);
    if (!good()) {
        PackAnimationToFile<AnimKey56_t>(path, source, skin, params, true);
        if (!good()) {
            p.giveUp = 0;
            PackAnimationToFile<AnimKey72_t>(path, source, skin, p, false);
        }
    }
    std::error_code ec;
    // The error code overload avoids an exception when there is no file; size and ratio are then
    // 0.
    const auto size = std::filesystem::file_size(path, ec);
    r->packedSize = ec ? 0 : static_cast<std::int32_t>(size);
    r->elapsed = static_cast<float>(TimerGetSeconds() - started);
    // For 100 frames and 50 bones this gives 5001 * 28 = 140028 bytes, so a packed file of 14000
    // bytes has a ratio of about 10.
    r->rawSize = (source->GetFrameCount() * source->GetBoneCount() + 1) * 28;
    r->ratio = r->packedSize > 0 ? static_cast<float>(r->rawSize) / static_cast<float>(r->packedSize) : 0.0f;
    const int status = r->status;
    // The caller's record may not outlive the call: later direct calls of the
    // packers fill the packer's own record.
    if (r != &g_ownPackResult) g_ownPackResult = *r;
    g_packResult = &g_ownPackResult;
    return status;
}

// The template bodies live in this source file, so other files can link only against the key types
// instantiated here. A new key type needs its own line.
#define ULM_PACKER_INSTANTIATE(Key)                                                                            \
    template PackedAnimationData_T<Key>* PackAnimationMain<Key>(RawAnimation_c*, AnimSkin_t*, PackParams_t); \
    template void PackAnimationToFile<Key>(const char*, RawAnimation_c*, AnimSkin_t*, PackParams_t, bool);
ULM_PACKER_INSTANTIATE(AnimKey40_t)
ULM_PACKER_INSTANTIATE(AnimKey56_t)
ULM_PACKER_INSTANTIATE(AnimKey72_t)
#undef ULM_PACKER_INSTANTIATE

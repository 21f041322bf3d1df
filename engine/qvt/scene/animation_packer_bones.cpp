// The per-bone tolerance fallback of the animation packer: each bone gets a
// translation and a rotation tolerance, a tolerance packer picks each track's
// keys from them alone, and the bones whose skinned vertices still move too
// far are tightened pass by pass.
#include "engine/qvt/scene/animation_packer.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/animation_packer_math.h"
#include "engine/qvt/scene/raw_animation.h"
#include "engine/zv/memory.h"
#include "platform/d3d9_base/d3dx_math.h"

#include <algorithm>
#include <cmath>

namespace {

using anim_pack::Inverse;
using anim_pack::Mul;
using anim_pack::ParentOf;
using anim_pack::PoseMatrix;
using anim_pack::RawKey;

// Works on plain float arrays so that raw keys and decoded keys take the same interpolation: u = 0
// gives a, u = 1 gives b. The key choice and the reconstruction in PackWithTolerances both go
// through it, so they agree on what lies between two keys.
void TolSlerp(float* out, const float* a, const float* b, float u) {
    const platform::D3DXQUATERNION qa{a[0], a[1], a[2], a[3]}, qb{b[0], b[1], b[2], b[3]};
    platform::D3DXQUATERNION q;
    platform::D3DXQuaternionSlerp(&q, &qa, &qb, u);
    out[0] = q.x;
    out[1] = q.y;
    out[2] = q.z;
    out[3] = q.w;
}

// Adds keys until every frame between two keys lies within the tolerance of
// the interpolation; diff(frame, from, to) answers a frame's difference.
template <class Diff>
void RefineKeys(std::vector<std::uint8_t>& key, float tolerance, Diff diff) {
    // The first and the last flag must be set on entry: the first span starts at frame 0 whether
    // or not it is flagged, and frames after the last flag are never tested.
    const std::int32_t n = static_cast<std::int32_t>(key.size());
    // A pass splits each failing span once, at its worst frame, and passes repeat until none
    // fails. With keys 0 and 10 and the worst frame 4, the next pass tests 1 to 3 against keys 0
    // and 4, and 5 to 9 against keys 4 and 10. It ends because each added key sets a flag that was
    // clear.
    for (bool added = true; added;) {
        added = false;
        std::int32_t a = 0;
        for (std::int32_t b = 1; b < n; ++b) {
            if (!key[b]) continue;
            std::int32_t worst = -1;
            float worst_diff = 0.0f;
            for (std::int32_t f = a + 1; f < b; ++f) {
                const float d = diff(f, a, b);
                // The test for worst < 0 takes the first frame of the span whatever its
                // difference; on a tie the earlier frame stays.
                if (worst < 0 || d > worst_diff) {
                    worst = f;
                    worst_diff = d;
                }
            }
            // A difference equal to the tolerance passes. Neighbouring keys have no frame between
            // them, leave worst at -1 and are not split.
            if (worst >= 0 && worst_diff > tolerance) {
                key[worst] = 1;
                added = true;
            }
            // The next span starts at the old key b, not at the one just added; the two halves of
            // a split span wait for the next pass.
            a = b;
        }
    }
}

// Steps stay at most 255 frames.
void LimitSpans(std::vector<std::uint8_t>& key) {
    // A key stores its step to the next key in one byte, so a longer span needs keys in between.
    // Flags at 0 and 600 gain 255 and 510, which gives steps of 255, 255 and 90.
    std::int32_t previous = 0;
    for (std::int32_t f = 1; f < static_cast<std::int32_t>(key.size()); ++f)
        if (key[f] || f - previous > 254) {
            key[f] = 1;
            previous = f;
        }
}

}  // namespace

// Handles one bone at a time: its pose per frame, its translation keys, its rotation keys, then
// its reconstruction, which its children read from packed_world. ParentOf only returns an index
// below the bone's own, so a parent is complete before its children need it. The key list holds
// each bone's translation track followed by its rotation track, and a step of 0 marks the end of a
// track.
template <class Key>
PackedAnimationData_T<Key>* PackWithTolerances(RawAnimation_c* source, const Skeleton_c* skeleton,
                                               const float* translationTolerances, const float* rotationTolerances,
                                               bool compensate) {
    const std::int32_t bones = source->GetBoneCount();
    // A shorter source is stretched to 3 frames. RawKey clamps the frame, so a source of one frame
    // repeats it for frames 1 and 2.
    const std::int32_t frames = std::max(source->GetFrameCount(), 3);
    float minimum = 0.0f, range = 0.0f;
    anim_pack::TranslationRange(source, &minimum, &range);
    const auto n = static_cast<std::size_t>(bones) * static_cast<std::size_t>(frames);
    // Source and reconstructed world matrices of the bones packed so far.
    std::vector<D3DXMATRIX> source_world(n), packed_world(n);
    std::vector<Key> keys;
    std::vector<BoneTransform_t> pose(static_cast<std::size_t>(frames));
    std::vector<std::uint8_t> key(static_cast<std::size_t>(frames));
    // Limits the spans of a track's key flags and appends its keys in frame
    // order, each with the step to the next (0 for the last): the frames.
    auto emit = [&](std::vector<std::uint8_t>& flags, const auto& set) {
        LimitSpans(flags);
        std::vector<std::int32_t> at;
        for (std::int32_t f = 0; f < frames; ++f)
            if (flags[f]) at.push_back(f);
        for (std::size_t i = 0; i < at.size(); ++i) {
            Key k{};
            set(k, at[i]);
            // LimitSpans ran first, so the step fits the byte. Keys at frames 0, 4 and 10 get the
            // steps 4, 6 and 0.
            k.bytes[0] = static_cast<std::uint8_t>(i + 1 < at.size() ? at[i + 1] - at[i] : 0);
            keys.push_back(k);
        }
        return at;
    };
    for (std::int32_t b = 0; b < bones; ++b) {
        const std::int32_t parent = ParentOf(skeleton, b);
        auto at = [&](std::int32_t bone, std::int32_t f) {
            return static_cast<std::size_t>(bone) * static_cast<std::size_t>(frames) + f;
        };
        for (std::int32_t f = 0; f < frames; ++f) {
            const BoneTransform_t raw = RawKey(source, b, f);
            D3DXMATRIX src_local = PoseMatrix(raw.rotation, raw.translation);
            // Vectors are rows here, so the local matrix stands left of the parent's world matrix.
            // Bone 0 as a parent counts as none, and its children keep their local matrix as world
            // matrix.
            source_world[at(b, f)] = parent > 0 ? Mul(src_local, source_world[at(parent, f)]) : src_local;
            // Without compensation the raw key is packed as it is, and a parent's packing error
            // carries over to the bones below it.
            if (!compensate || parent <= 0) {
                pose[f] = raw;
                continue;
            }
            // The source world matrix relative to the parent's reconstruction.
            const D3DXMATRIX local = Mul(source_world[at(b, f)], Inverse(packed_world[at(parent, f)]));
            // Combined with the parent's reconstruction, this pose puts the bone back at its
            // source position, so the parent's error is absorbed here. Without rotation: a parent
            // that belongs at x = 2 but unpacks to 2.1, with a child that belongs at 5, gives the
            // child a local x of 2.9 in place of 3.
            platform::D3DXQUATERNION q;
            platform::D3DXQuaternionRotationMatrix(&q, &local);
            pose[f] = BoneTransform_t{{q.x, q.y, q.z, q.w}, {local._41, local._42, local._43}, 0};
        }

        // Translation track.
        std::fill(key.begin(), key.end(), 0);
        // RefineKeys needs both ends flagged, and the reconstruction below starts from a key at
        // frame 0.
        key[0] = key[frames - 1] = 1;
        if (translationTolerances == nullptr) {
            std::fill(key.begin(), key.end(), 1);
        } else {
            const float tol = translationTolerances[b];
            // The last candidate frame, which need not have become a key.
            std::int32_t previous = -1;
            for (std::int32_t f = 1; f + 1 < frames; ++f) {
                float before[3], after[3];
                for (int k = 0; k < 3; ++k) {
                    before[k] = pose[f].translation[k] - pose[f - 1].translation[k];
                    after[k] = pose[f + 1].translation[k] - pose[f].translation[k];
                }
                const bool x_keeps = before[0] * after[0] > 0.0f;
                const bool y_turns = before[1] * after[1] < 0.0f;
                const bool z_turns = before[2] * after[2] < 0.0f;
                if (x_keeps && y_turns && z_turns) continue;  // not a candidate
                if (previous < 0) {
                    key[f] = 1;
                } else {
                    // One axis moving more than the tolerance since the previous candidate is
                    // enough, and then both candidates become keys, so the movement between them
                    // is held at both ends.
                    for (int k = 0; k < 3; ++k)
                        if (std::fabs(pose[f].translation[k] - pose[previous].translation[k]) > tol) {
                            key[f] = key[previous] = 1;
                            break;
                        }
                }
                // Moves on even when no key was set. A slow drift that stays below the tolerance
                // from one candidate to the next therefore passes this loop and is left to
                // RefineKeys.
                previous = f;
            }
            // The difference is the largest error on a single axis, not the distance: errors of
            // 0.03, 0.04 and 0 count as 0.04, not 0.05. It is taken in the bone's local space, so
            // it does not bound the movement of the skin; MeasurePackedError finds that
            // afterwards.
            RefineKeys(key, tol, [&](std::int32_t f, std::int32_t a, std::int32_t e) {
                const float u = static_cast<float>(f - a) / static_cast<float>(e - a);
                float worst = 0.0f;
                for (int k = 0; k < 3; ++k) {
                    const float v = pose[a].translation[k] + u * (pose[e].translation[k] - pose[a].translation[k]);
                    worst = std::max(worst, std::fabs(v - pose[f].translation[k]));
                }
                return worst;
            });
        }
        // Indexed by frame, but filled only at key frames; the reconstruction reads no other
        // entry.
        std::vector<Vec4_t> decoded_translation(static_cast<std::size_t>(frames));
        const std::vector<std::int32_t> translation_key_frames = emit(key, [&](Key& k, std::int32_t f) {
            k.SetTranslation(Vec4_t{pose[f].translation[0], pose[f].translation[1], pose[f].translation[2], 1.0f},
                             minimum, range);
            // Reads back the value just encoded, so that the reconstruction includes the rounding
            // of the key type as well as the interpolation error.
            decoded_translation[f] = k.GetTranslation(minimum, range);
        });

        // Rotation track.
        std::fill(key.begin(), key.end(), 0);
        key[0] = key[frames - 1] = 1;
        if (rotationTolerances == nullptr) {
            std::fill(key.begin(), key.end(), 1);
        } else {
            // Rotations have no candidate step: refinement starts from the two end keys alone and
            // adds frames where the interpolated rotation strays too far.
            RefineKeys(key, rotationTolerances[b], [&](std::int32_t f, std::int32_t a, std::int32_t e) {
                float q[4];
                TolSlerp(q, pose[a].rotation, pose[e].rotation,
                         static_cast<float>(f - a) / static_cast<float>(e - a));
                return QuaternionDistance(q, pose[f].rotation);
            });
        }
        std::vector<Vec4_t> decoded_rotation(static_cast<std::size_t>(frames));
        const std::vector<std::int32_t> rotation_key_frames = emit(key, [&](Key& k, std::int32_t f) {
            k.SetRotation(Vec4_t{pose[f].rotation[0], pose[f].rotation[1], pose[f].rotation[2], pose[f].rotation[3]});
            decoded_rotation[f] = k.GetRotation();
        });

        // The bone's reconstruction, interpolated between its decoded keys as
        // playback does, for the bones below it.
        std::size_t ti = 0, ri = 0;
        // ti and ri point at the last key at or before f. They only move forward, since f rises
        // and the key frames are in ascending order; the two tracks have separate keys, hence two
        // cursors.
        for (std::int32_t f = 0; f < frames; ++f) {
            while (ti + 1 < translation_key_frames.size() && translation_key_frames[ti + 1] <= f) ++ti;
            while (ri + 1 < rotation_key_frames.size() && rotation_key_frames[ri + 1] <= f) ++ri;
            const std::int32_t ta = translation_key_frames[ti];
            const std::int32_t tb = ti + 1 < translation_key_frames.size() ? translation_key_frames[ti + 1] : ta;
            const std::int32_t ra = rotation_key_frames[ri];
            const std::int32_t rb = ri + 1 < rotation_key_frames.size() ? rotation_key_frames[ri + 1] : ra;
            // Between keys 4 and 10, frame 7 gives 3 / 6 = 0.5. At the last key there is no next
            // one, tb equals ta, and the zero both avoids a division by zero and holds the key's
            // value.
            const float ut = tb > ta ? static_cast<float>(f - ta) / static_cast<float>(tb - ta) : 0.0f;
            const float ur = rb > ra ? static_cast<float>(f - ra) / static_cast<float>(rb - ra) : 0.0f;
            const Vec4_t& t0 = decoded_translation[ta];
            const Vec4_t& t1 = decoded_translation[tb];
            const float t[3] = {t0.x + ut * (t1.x - t0.x), t0.y + ut * (t1.y - t0.y), t0.z + ut * (t1.z - t0.z)};
            const float q0[4] = {decoded_rotation[ra].x, decoded_rotation[ra].y, decoded_rotation[ra].z,
                                 decoded_rotation[ra].w};
            const float q1[4] = {decoded_rotation[rb].x, decoded_rotation[rb].y, decoded_rotation[rb].z,
                                 decoded_rotation[rb].w};
            float q[4];
            TolSlerp(q, q0, q1, ur);
            const D3DXMATRIX local = PoseMatrix(q, t);
            // Built on the parent's reconstruction, not its source, so it shows where the bone
            // ends up after unpacking. Compensation of the children depends on that.
            packed_world[at(b, f)] = parent > 0 ? Mul(local, packed_world[at(parent, f)]) : local;
        }
    }
    auto* data = new PackedAnimationData_T<Key>;
    // When the keys are refused, the reference held here is dropped and the caller gets null,
    // which PackAndMeasure reports as an infinite error.
    if (!data->SetKeys(frames, bones, keys, minimum, range)) {
        data->ReleaseRef();
        return nullptr;
    }
    return data;
}

// Plays the source and the packed data side by side at each whole source frame. Skinning is linear
// in the matrices, so each vertex is skinned once, with the difference of the two palettes, and
// the result is its displacement. Maxima are kept squared and the roots taken at the end. The
// source's current frame is changed and not restored.
float MeasurePackedError(std::vector<float>* perBone, Animation_c* source, const AnimSkin_t* skin,
                         AnimationData_i* data) {
    const std::int32_t n = source->GetBoneCount();
    if (perBone != nullptr) perBone->assign(static_cast<std::size_t>(n), 0.0f);
    Animation_c* instance = data->CreateInstance();
    // Large enough for the source's bones and for the skeleton's, and at least 1 because slot 0 is
    // written below in any case.
    const std::int32_t palette_size = std::max({n, skin->skeleton->boneCount, 1});
    std::vector<D3DXMATRIX> sp(static_cast<std::size_t>(palette_size)), pp(sp.size()), d(sp.size());
    std::vector<float> bone_max(static_cast<std::size_t>(palette_size), 0.0f);
    float overall = 0.0f;
    for (std::int32_t f = 0; f < source->GetFrameCount(); ++f) {
        source->SetFrame(static_cast<float>(f));
        instance->SetFrame(static_cast<float>(f));
        skin->skeleton->BuildPalette(source, sp.data());
        skin->skeleton->BuildPalette(instance, pp.data());
        // With the identity in both palettes the difference for slot 0 is zero, so influences of
        // bone 0 add no displacement.
        platform::D3DXMatrixIdentity(&sp[0]);
        platform::D3DXMatrixIdentity(&pp[0]);
        for (std::size_t i = 0; i < sp.size(); ++i)
            for (int e = 0; e < 16; ++e) d[i].f[e] = sp[i].f[e] - pp[i].f[e];
        for (std::int32_t v = 0; v < skin->vertexCount; ++v) {
            const SkinVertex_t& sv = skin->vertices[v];
            const float p[4] = {sv.position[0], sv.position[1], sv.position[2], 1.0f};
            float disp[3] = {0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                const std::int32_t bone = sv.bones[k];
                if (bone < 0 || bone >= palette_size) continue;
                // A weight of 255 is full influence; 51 gives 0.2.
                const float w = sv.weights[k] / 255.0f;
                for (int col = 0; col < 3; ++col) {
                    float s = 0.0f;
                    for (int row = 0; row < 4; ++row) s += p[row] * d[bone].f[row * 4 + col];
                    disp[col] += w * s;
                }
            }
            const float d2 = disp[0] * disp[0] + disp[1] * disp[1] + disp[2] * disp[2];
            overall = std::max(overall, d2);
            // The whole displacement of the vertex is charged to each bone that holds more than
            // about an eighth of it (32 / 255), not a share by weight. A bone with weaker
            // influences only keeps an error of 0, and the fallback then does not tighten it.
            for (int k = 0; k < 4; ++k) {
                const std::int32_t bone = sv.bones[k];
                if (bone >= 0 && bone < n && sv.weights[k] > 32.0f) bone_max[bone] = std::max(bone_max[bone], d2);
            }
        }
    }
    if (perBone != nullptr)
        for (std::int32_t b = 0; b < n; ++b) (*perBone)[b] = std::sqrt(bone_max[b]);
    instance->Release();
    data->ReleaseRef();
    return std::sqrt(overall);
}

// One trial: pack, measure, discard. The packed data does not survive the call, which is why
// PackAnimationPerBone packs once more at its end. If packing fails, perBone is left untouched.
template <class Key>
float PackAndMeasure(std::vector<float>* perBone, RawAnimation_c* source, AnimSkin_t* skin,
                     const float* translationTolerances, const float* rotationTolerances, bool compensate) {
    PackedAnimationData_T<Key>* data =
        PackWithTolerances<Key>(source, skin->skeleton, translationTolerances, rotationTolerances, compensate);
    if (data == nullptr) return INFINITY;
    return MeasurePackedError(perBone, source, skin, data);
}

// The limits themselves do not count, so two errors of zero are not a stall.
bool PerBoneErrorStalled(float oldError, float newError) {
    return newError > 0.99f * oldError && newError < 1.01f * oldError;
}

void PerBoneStartingTolerances(const Skeleton_c* skeleton, std::int32_t bones, std::vector<float>* translation,
                               std::vector<float>* rotation) {
    translation->assign(static_cast<std::size_t>(bones), 0.1f);
    rotation->assign(static_cast<std::size_t>(bones), 0.032f);
    // The root bone of a biped (bone 2 hangs on it) moves every vertex: it
    // starts tighter.
    if (bones >= 3 && skeleton->boneCount >= 3 && skeleton->bones[2].parent == 1) {
        (*translation)[1] = 0.025f;
        (*rotation)[1] = 0.008f;
    }
}

// Starts with loose tolerances and tightens them until the measured error e is no larger than the
// goal E, or until no bone is left to tighten. Each trial packs and measures the whole animation.
// PackStatus_Done does not promise the requested target: E may have been raised, or the loop may
// have stopped early, so finalError is the value to look at.
template <class Key>
PackedAnimationData_T<Key>* PackAnimationPerBone(RawAnimation_c* source, AnimSkin_t* skin, PackParams_t params,
                                                 bool compensate) {
    PackResult_t* result = PackCurrentResult();
    PackTraceEmit(PackTrace_PerBoneStart, 0.0f);
    // With every frame kept nothing is interpolated between keys, so e1 is the error the key
    // type's precision alone causes.
    const float e1 = PackAndMeasure<Key>(nullptr, source, skin, nullptr, nullptr, compensate);
    // With a target of 0.01, an attempt that may give up does so when e1 is above 0.04.
    if (params.giveUp && e1 > 4.0f * params.targetError) {
        result->status = PackStatus_Working;
        return nullptr;
    }
    float E = params.targetError;
    // Removing keys is not expected to beat the fully keyed pack, so its error becomes the goal:
    // target 0.01 and e1 0.03 give E = 0.03.
    if (e1 > params.targetError) {
        E = e1;
        result->endFrameError = e1;
        result->startingTolerance = e1;
    }
    const std::int32_t bones = source->GetBoneCount();
    const auto nb = static_cast<std::size_t>(bones);
    const Skeleton_c* skeleton = skin->skeleton;
    std::vector<float> translation_tol, rotation_tol;
    PerBoneStartingTolerances(skeleton, bones, &translation_tol, &rotation_tol);
    // tag, per pass: 0 untouched, 1 tightened, above 1 left to an ancestor, one more than that
    // ancestor's tag. depth: how many ancestors may be searched for one to blame. stall: passes in
    // a row in which tightening the bone barely changed its error.
    std::vector<std::int32_t> tag(nb, 0), depth(nb, 16), stall(nb, 0);
    std::vector<float> old_error, new_error;
    float e = PackAndMeasure<Key>(&old_error, source, skin, translation_tol.data(), rotation_tol.data(), compensate);
    PackTraceEmit(PackTrace_TolerancePack, e);
    while (E < e) {
        // Far from the goal, small steps would take too many trials, so all tolerances shrink to
        // an eighth. With E = 0.01, an error of 0.5 is more than 40 times E and takes this path,
        // while 0.3 goes bone by bone; with E = 0.1, an error of 1.2 takes it because it lies more
        // than 1 above.
        const bool global = e > 40.0f * E || e - E > 1.0f;
        if (global) {
            for (std::size_t b = 0; b < nb; ++b) {
                translation_tol[b] *= 0.125f;
                rotation_tol[b] *= 0.125f;
            }
            PackTraceEmit(PackTrace_GlobalPass, e);
        } else {
            std::fill(tag.begin(), tag.end(), 0);
            int tightened = 0;
            for (std::int32_t b = 0; b < bones; ++b) {
                // Bones below the goal are left alone, as are those where 16 tightenings in a row
                // achieved nothing.
                if (stall[b] >= 16 || old_error[b] < E) continue;
                bool blamed = false;
                std::int32_t p = ParentOf(skeleton, b);
                // A child moves with its ancestors, so its error may come from one already tagged
                // in this pass; parents have lower indices and are decided first. In a chain of
                // bones 1, 2 and 3, all above E, bone 1 is tightened with tag 1, bone 2 gets tag 2
                // and depth 1, and bone 3 gets tag 3 and depth 2.
                for (std::int32_t steps = 0; p > 0 && steps < depth[b]; ++steps, p = ParentOf(skeleton, p))
                    if (tag[p] != 0) {
                        tag[b] = tag[p] + 1;
                        depth[b] = tag[p];
                        blamed = true;
                        break;
                    }
                if (blamed) continue;
                translation_tol[b] *= 0.9f;
                rotation_tol[b] *= 0.9f;
                tag[b] = 1;
                ++tightened;
            }
            // A blamed bone always leads back to a tightened one, so zero means that no bone was
            // tagged and another trial would change nothing. The loop ends with e still above E.
            if (tightened == 0) break;
            PackTraceEmit(PackTrace_BonePass, static_cast<float>(tightened));
        }
        e = PackAndMeasure<Key>(&new_error, source, skin, translation_tol.data(), rotation_tol.data(), compensate);
        PackTraceEmit(PackTrace_TolerancePack, e);
        if (!global)
            for (std::size_t b = 0; b < nb; ++b) {
                const bool flat = PerBoneErrorStalled(old_error[b], new_error[b]);
                if (tag[b] == 1) {
                    // One pass with a real change starts the count again.
                    stall[b] = flat ? stall[b] + 1 : 0;
                } else if (tag[b] > 1) {
                    stall[b] = 0;
                    // Work on the ancestor did not help this bone, so its next search goes one
                    // ancestor less far. At depth 0 it looks at none and the bone is tightened
                    // itself.
                    if (flat) --depth[b];
                }
            }
        // Done after global passes too, so that a stall is always judged against the trial just
        // before.
        old_error = new_error;
    }
    // The tolerances are those of the last trial, also when the loop broke off, because that pass
    // tightened nothing. So e is the error of this pack as well.
    PackedAnimationData_T<Key>* data =
        PackWithTolerances<Key>(source, skeleton, translation_tol.data(), rotation_tol.data(), compensate);
    PackTraceEmit(PackTrace_FinalPack, e);
    if (data == nullptr) {
        result->status = PackStatus_Working;
        return nullptr;
    }
    result->status = PackStatus_Done;
    result->finalError = e;
    return data;
}

// The template bodies live in this source file, so each key type used elsewhere has to be
// instantiated here, after the definitions. A new key type needs its own line below.
#define ULM_TOLERANCE_PACKER_INSTANTIATE(Key)                                                                      \
    template PackedAnimationData_T<Key>* PackWithTolerances<Key>(RawAnimation_c*, const Skeleton_c*, const float*, \
                                                                 const float*, bool);                              \
    template float PackAndMeasure<Key>(std::vector<float>*, RawAnimation_c*, AnimSkin_t*, const float*,           \
                                       const float*, bool);                                                        \
    template PackedAnimationData_T<Key>* PackAnimationPerBone<Key>(RawAnimation_c*, AnimSkin_t*, PackParams_t, bool);
ULM_TOLERANCE_PACKER_INSTANTIATE(AnimKey40_t)
ULM_TOLERANCE_PACKER_INSTANTIATE(AnimKey56_t)
ULM_TOLERANCE_PACKER_INSTANTIATE(AnimKey72_t)
#undef ULM_TOLERANCE_PACKER_INSTANTIATE

/*
 * Exercises the animation packer from the whole file down to its parts: the main packer that tries
 * ever finer keys, the per-bone packer it falls back on, and the skin error measure that judges
 * both. Most tests build a small walk or a still pose on a nine-bone skeleton, pack it, and then
 * check the keys, the file, the measured error or the trace of events. The trace hook, the virtual
 * clock, the current result and the memory of failing vertices are shared by the whole process, so
 * tests restore or reset what they change.
 */
#include "engine/qvt/scene/animation_packer.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/scene/packed_animation.h"
#include "engine/qvt/scene/raw_animation.h"
#include "platform/win/clock.h"
#include "tests/engine/qvt/scene/walk_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

using walk_fixture::MakeSkeleton;
using walk_fixture::MakeSkin;
using walk_fixture::MakeWalk;

// mkdtemp fills in the X characters of the string in place. An empty string is returned when the
// directory cannot be made.
std::string PackerTempDir() {
    std::string dir = testing::TempDir() + "animpack_XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) return {};
    return dir;
}

std::vector<std::uint8_t> PackerReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads the file directly, without registering it by name. The result is null for a missing or
// empty file; otherwise the caller owns a reference, and must cast to the class that matches the
// key type stored in the file.
AnimationData_i* ReadPacked(const std::string& path) {
    const std::vector<std::uint8_t> bytes = PackerReadFile(path);
    if (bytes.empty()) return nullptr;
    Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), path.c_str(), kPackedAnimationVersion);
    if (!in.Open()) return nullptr;
    return PackedAnimationRead(in, path.c_str());
}

// Key frames of every track of packed data: bone by bone, translation then
// rotation; also checks that no step exceeds 255 and a track ends at the last
// frame.
template <class Key>
std::vector<std::vector<int>> TrackFrames(const PackedAnimationData_T<Key>* d) {
    // Each track starts at frame 0 and each key holds the distance to the next one, with 0 marking
    // the last key. Steps 254, 254, 91, 0 give the frames 0, 254, 508, 599. The callers compare
    // the spans with 255 and the end with the last frame.
    std::vector<std::vector<int>> out;
    for (int b = 0; b < d->trackCount; ++b)
        for (const Key* k : {d->translationStart[b], d->rotationStart[b]}) {
            std::vector<int> frames{0};
            for (; k->Step() != 0; ++k) frames.push_back(frames.back() + k->Step());
            out.push_back(frames);
        }
    return out;
}

struct Trace {
    std::vector<std::pair<PackTraceEvent_e, float>> events;
    bool advanceOnReduction = false;
    // A static function with a user pointer, as the hook type asks for. Moving the virtual clock
    // from inside the reduction event lets a test run out of time at a known point of the packer's
    // work.
    static void Hook(PackTraceEvent_e e, float v, void* user) {
        auto* t = static_cast<Trace*>(user);
        t->events.emplace_back(e, v);
        if (e == PackTrace_Reduction && t->advanceOnReduction) platform::advanceVirtualClock(2'000'000'000);
    }
    int Count(PackTraceEvent_e e) const {
        int n = 0;
        for (const auto& ev : events) n += ev.first == e;
        return n;
    }
};

// The hook keeps a pointer to a Trace on the test's stack, so it must be taken out before that
// object goes. The destructor does this even when an ASSERT leaves the block early.
struct TraceScope {
    explicit TraceScope(Trace* t) { SetPackTraceHook(&Trace::Hook, t); }
    ~TraceScope() { SetPackTraceHook(nullptr, nullptr); }
};

// Goes back to the real clock however the test ends, so that later tests do not run on a clock
// that stands still.
struct VirtualClockScope {
    VirtualClockScope() { platform::useVirtualClock(true); }
    ~VirtualClockScope() { platform::useVirtualClock(false); }
};

// Skinned positions of both sources, frame by frame, vertex by vertex: the
// largest displacement (weights 0..255).
float ReferenceError(Animation_c* raw, Animation_c* packed, const Skeleton_c& s, const std::vector<SkinVertex_t>& v) {
    std::vector<D3DXMATRIX> a(s.boneCount), b(s.boneCount);
    float worst = 0;
    for (int f = 0; f < raw->GetFrameCount(); ++f) {
        raw->SetFrame(static_cast<float>(f));
        packed->SetFrame(static_cast<float>(f));
        s.BuildPalette(raw, a.data());
        s.BuildPalette(packed, b.data());
        for (const SkinVertex_t& sv : v) {
            const Vec4_t p{sv.position[0], sv.position[1], sv.position[2], 1};
            float pa[3] = {0, 0, 0}, pb[3] = {0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                // Slots without weight and slots on bone 0 or below add nothing to either sum, so
                // they cannot add to the difference.
                if (sv.weights[k] == 0 || sv.bones[k] <= 0) continue;
                const Vec4_t qa = Vec4_TransformPoint(p, &a[sv.bones[k]]);
                const Vec4_t qb = Vec4_TransformPoint(p, &b[sv.bones[k]]);
                const float w = sv.weights[k] / 255.0f;
                pa[0] += w * qa.x, pa[1] += w * qa.y, pa[2] += w * qa.z;
                pb[0] += w * qb.x, pb[1] += w * qb.y, pb[2] += w * qb.z;
            }
            worst = std::max(worst, std::hypot(pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]));
        }
    }
    return worst;
}

// Every frame the walk's first pose.
RawAnimationData_c* MakeStill(int frames) {
    // The walk is only a source of keys: they are copied out and its reference is given back here,
    // while the caller owns the new data.
    auto* d = new RawAnimationData_c;
    d->Allocate(frames, 9);
    RawAnimationData_c* walk = MakeWalk();
    for (int f = 0; f < frames; ++f)
        for (int b = 0; b < 9; ++b) d->Key(f, b) = walk->Key(0, b);
    walk->ReleaseRef();
    return d;
}

// Takes over the caller's reference to the data and releases the instance before it. The skin
// holds pointers into the skeleton and the vertices, which must be declared first, since members
// are initialised in the order of their declaration.
struct WalkSetup {
    std::unique_ptr<Skeleton_c> skeleton = MakeSkeleton();
    std::vector<SkinVertex_t> vertices = MakeSkin();
    AnimSkin_t skin{skeleton.get(), vertices.data(), static_cast<std::int32_t>(vertices.size())};
    RawAnimationData_c* data;
    RawAnimation_c* anim;
    explicit WalkSetup(RawAnimationData_c* d = MakeWalk()) : data(d) {
        anim = static_cast<RawAnimation_c*>(data->CreateInstance());
    }
    ~WalkSetup() {
        anim->Release();
        data->ReleaseRef();
    }
};

// The default budget of 1000 seconds is meant to be out of reach, so time plays no part unless a
// test passes its own.
PackParams_t Params(float target, float budget = 1000.0f, bool give_up = false) {
    PackParams_t p;
    p.targetError = target;
    p.timeBudget = budget;
    p.giveUp = give_up ? 1 : 0;
    return p;
}

TEST(AnimationPacker, WalkPacksWithinTargetAndReloads) {
    const std::string dir = PackerTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/packwalk.bca";
    WalkSetup w;
    PackResult_t r;
    const float target = 0.02f;
    ASSERT_EQ(PackAnimation(path.c_str(), w.anim, &w.skin, Params(target), &r), PackStatus_Done);
    EXPECT_EQ(r.status, PackStatus_Done);
    // The target is not a hard limit here: 5 percent above it still counts, so 0.021 for a target
    // of 0.02.
    EXPECT_LT(r.finalError, 1.05f * target);
    // The walk has 40 frames of 9 bones, so this is 361 x 28 = 10108 bytes.
    EXPECT_EQ(r.rawSize, (40 * 9 + 1) * 28);
    EXPECT_EQ(r.packedSize, static_cast<std::int32_t>(std::filesystem::file_size(path)));
    EXPECT_FLOAT_EQ(r.ratio, static_cast<float>(r.rawSize) / static_cast<float>(r.packedSize));
    EXPECT_GT(r.ratio, 1.0f);  // keys were removed
    // Vertices fully on a bone took their bone's class; split ones 0.
    for (const SkinVertex_t& v : w.vertices)
        if (v.weights[0] != 255.0f) EXPECT_EQ(v.toleranceClass, 0);

    ASSERT_TRUE(FileAddOneFile(path.c_str()));
    AnimationData_i* loaded = LoadPackedAnimationData("packwalk.bca");
    ASSERT_NE(loaded, nullptr);
    // Byte 4 of the file names the key type, and only the class that belongs to it may be used in
    // the casts below: 0 for 40-bit keys, 1 for 56-bit and 3 for 72-bit.
    const std::uint8_t type = PackerReadFile(path)[4];
    Animation_c* packed = loaded->CreateInstance();
    auto check_steps = [&](auto* d) {
        for (const auto& track : TrackFrames(d)) {
            EXPECT_EQ(track.back(), 39);
            for (std::size_t i = 1; i < track.size(); ++i) EXPECT_LE(track[i] - track[i - 1], 255);
        }
    };
    if (type == 0) check_steps(static_cast<PackedAnimationData40_c*>(loaded));
    if (type == 1) check_steps(static_cast<PackedAnimationData56_c*>(loaded));
    if (type == 3) check_steps(static_cast<PackedAnimationData72_c*>(loaded));
    const float measured = ReferenceError(w.anim, packed, *w.skeleton, w.vertices);
    // The reported error must not be smaller than the one measured here, apart from rounding. An
    // error above 0 shows that the packed motion really differs from the raw one.
    EXPECT_LE(measured, r.finalError * 1.001f + 1e-6f);
    EXPECT_GT(measured, 0.0f);

    // Boxes: the raw animation's boxes over the same skin with weights 0..1.
    std::vector<SkinVertex_t> unit = w.vertices;
    // PackAnimation takes weights from 0 to 255 and CalcBoxes from 0 to 1. A copy is scaled,
    // because the skin in w still points at the original vertices.
    for (SkinVertex_t& v : unit)
        for (float& x : v.weights) x /= 255.0f;
    const AnimSkin_t unit_skin{w.skeleton.get(), unit.data(), static_cast<std::int32_t>(unit.size())};
    w.data->CalcBoxes(&unit_skin);
    ASSERT_EQ(loaded->boxCount, 3);
    for (int b = 0; b < 3; ++b) {
        // A side of a box moves no further than the vertex that moves most, so twice the target,
        // 0.04, leaves room for an error slightly above it.
        const float slack = 2 * target;
        EXPECT_NEAR(loaded->boxes[b].min.x, w.data->boxes[b].min.x, slack) << b;
        EXPECT_NEAR(loaded->boxes[b].min.y, w.data->boxes[b].min.y, slack) << b;
        EXPECT_NEAR(loaded->boxes[b].max.y, w.data->boxes[b].max.y, slack) << b;
        EXPECT_NEAR(loaded->boxes[b].max.z, w.data->boxes[b].max.z, slack) << b;
    }
    packed->Release();
    loaded->ReleaseRef();
    FileRemoveAll();
    std::filesystem::remove_all(dir);
}

TEST(AnimationPacker, LadderEndsOnTheFirstKeyTypeThatMeetsTheTarget) {
    const std::string dir = PackerTempDir();
    struct Case {
        float target;
        std::uint8_t type;  // the file's type byte
    };
    // Each target is too small for the key type of the row before it, so the packer has to climb:
    // 0.05 is met with 40-bit keys, 0.0002 needs 56-bit and 0.000005 needs 72-bit keys.
    const Case cases[] = {{0.05f, 0}, {0.0002f, 1}, {0.000005f, 3}};
    for (const Case& c : cases) {
        WalkSetup w;
        Trace trace;
        const std::string path = dir + "/ladder.bca";
        // The three cases share one path. A file left by the case before could otherwise pass for
        // the result of this one.
        std::filesystem::remove(path);
        PackResult_t r;
        {
            TraceScope scope(&trace);
            PackAnimation(path.c_str(), w.anim, &w.skin, Params(c.target, 1000, true), &r);
        }
        const std::vector<std::uint8_t> bytes = PackerReadFile(path);
        ASSERT_GT(bytes.size(), 4u) << c.target;
        EXPECT_EQ(bytes[4], c.type) << c.target;
        EXPECT_NE(bytes[4], 2);  // float keys are never produced
        // The file holds the last successful attempt.
        float last_written = -1;
        // The value of a Written event is the key type that was saved. An attempt that is traced
        // but not written must leave the earlier file in place, so the last such event has to
        // match the type byte.
        for (const auto& ev : trace.events)
            if (ev.first == PackTrace_Written) last_written = ev.second;
        EXPECT_EQ(last_written, static_cast<float>(c.type)) << c.target;
        EXPECT_EQ(r.packedSize, static_cast<std::int32_t>(bytes.size()));
        if (c.type == 3) {
            // 72-bit translation keys leave their fourth field 0.
            AnimationData_i* back = ReadPacked(path);
            ASSERT_NE(back, nullptr);
            auto* d = static_cast<PackedAnimationData72_c*>(back);
            for (int b = 0; b < d->trackCount; ++b)
                for (const AnimKey72_t* k = d->translationStart[b]; k < d->rotationStart[b]; ++k) {
                    EXPECT_EQ(k->bytes[7], 0);
                    EXPECT_EQ(k->bytes[8], 0);
                }
            back->ReleaseRef();
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(AnimationPacker, BadSourcesAreRejectedBeforeAnythingIsWritten) {
    const std::string dir = PackerTempDir();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int frame, bone;
        BoneTransform_t key;
        int status;
        const char* message;
    };
    // Half a metre beyond the 10 km limit named in the message.
    const BoneTransform_t far{{0, 0, 0, 1}, {0, 10000.5f, 0}, 0};
    // The squared length is 0.49 + 0.5184 + 0.01 = 1.0184, too far from 1 for a unit quaternion.
    const BoneTransform_t unnormal{{0.7f, 0.72f, 0, 0.1f}, {0, 0, 0}, 0};
    const BoneTransform_t not_finite{{0, 0, 0, 1}, {nan, 0, 0}, 0};
    const BoneTransform_t nan_rotation{{nan, 0, 0, 1}, {0, 0, 0}, 0};
    const Case cases[] = {
        {7, 5, far, 2, "bone 'bip01 l calf', frame 7: 10km+ translation"},
        {3, 2, unnormal, 2, "bone 'bip01 spine', frame 3: unnormalized quaternion"},
        {4, 1, not_finite, 2, ""},
        {4, 3, nan_rotation, 2, ""},
    };
    for (const Case& c : cases) {
        WalkSetup w;
        w.data->Key(c.frame, c.bone) = c.key;
        // A later fault in frame order must not win: frame 9 of bone 1.
        w.data->Key(9, 1).translation[0] = -20000.0f;
        const std::string path = dir + "/bad/out.bca";
        PackResult_t r;
        // Text put in beforehand shows that the packer overwrites the message instead of leaving
        // an old one standing.
        std::strcpy(r.message, "stale");
        EXPECT_EQ(PackAnimation(path.c_str(), w.anim, &w.skin, Params(0.05f), &r), c.status) << c.message;
        EXPECT_EQ(r.status, c.status);
        EXPECT_STREQ(r.message, c.message);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(r.packedSize, 0);
    }
    // A skeleton with another bone count: status 3, nothing touched.
    WalkSetup w;
    // Eight bones against the nine tracks of the walk.
    auto eight = MakeSkeleton(8);
    AnimSkin_t skin{eight.get(), w.vertices.data(), static_cast<std::int32_t>(w.vertices.size())};
    const std::string path = dir + "/mismatch/out.bca";
    PackResult_t r;
    EXPECT_EQ(PackAnimation(path.c_str(), w.anim, &skin, Params(0.05f), &r), PackStatus_BoneMismatch);
    // Not even the output directory may appear, so the bone count is compared before the path is
    // prepared.
    EXPECT_FALSE(std::filesystem::exists(dir + "/mismatch"));
    std::filesystem::remove_all(dir);
}

TEST(AnimationPacker, ShortAndStillSources) {
    const std::string dir = PackerTempDir();
    // 1 and 2 frames pack as 3, the last repeated.
    for (int frames : {1, 2}) {
        auto* d = new RawAnimationData_c;
        d->Allocate(frames, 9);
        RawAnimationData_c* walk = MakeWalk();
        for (int f = 0; f < frames; ++f)
            for (int b = 0; b < 9; ++b) d->Key(f, b) = walk->Key(f * 10, b);
        walk->ReleaseRef();
        WalkSetup w(d);
        const std::string path = dir + "/short.bca";
        PackResult_t r;
        ASSERT_EQ(PackAnimation(path.c_str(), w.anim, &w.skin, Params(0.05f), &r), PackStatus_Done) << frames;
        AnimationData_i* back = ReadPacked(path);
        ASSERT_NE(back, nullptr);
        auto* p = static_cast<PackedAnimationData40_c*>(back);
        ASSERT_EQ(PackerReadFile(path)[4], 0);
        EXPECT_EQ(p->frameCount, 3);
        Animation_c* inst = back->CreateInstance();
        BoneTransform_t a, b;
        // Frame 2 of the packed data is the added one. It is compared with the last source frame,
        // which is 0 for one frame and 1 for two.
        inst->SetFrame(2.0f);
        inst->GetTransform(&a, 1);
        w.anim->SetFrame(static_cast<float>(frames - 1));
        w.anim->GetTransform(&b, 1);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.translation[k], b.translation[k], 0.01f) << frames;
        inst->Release();
        back->ReleaseRef();
    }
    // 600 still frames.
    {
        WalkSetup w(MakeStill(600));
        const std::string path = dir + "/still.bca";
        PackResult_t r;
        ASSERT_EQ(PackAnimation(path.c_str(), w.anim, &w.skin, Params(0.05f), &r), PackStatus_Done);
        AnimationData_i* back = ReadPacked(path);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(PackerReadFile(path)[4], 0);
        // Nothing moves, so only the longest allowed span forces keys: two steps of 254 and a rest
        // of 91. The main packer stops at 254, while the per-bone packer goes up to 255.
        const std::vector<int> expected = {0, 254, 508, 599};
        for (const auto& track : TrackFrames(static_cast<PackedAnimationData40_c*>(back))) EXPECT_EQ(track, expected);
        EXPECT_EQ(r.rawSize, (600 * 9 + 1) * 28);
        back->ReleaseRef();
    }
    std::filesystem::remove_all(dir);
}

TEST(AnimationPacker, GiveUpAndTimeBudgetFallBackOnThePerBonePacker) {
    // Time stands still unless a test moves it, so the speed of the machine cannot change which
    // packer gives up.
    VirtualClockScope clock;
    const std::string dir = PackerTempDir();
    {
        // A target far below what 40-bit keys can hold: the main packer stops
        // at once and the per-bone packer decides.
        WalkSetup w;
        Trace trace;
        PackResult_t r;
        {
            TraceScope scope(&trace);
            PackAnimation((dir + "/giveup.bca").c_str(), w.anim, &w.skin, Params(0.00005f, 1000, true), &r);
        }
        // The events are read by index below, so a shorter list has to end the test here.
        ASSERT_GE(trace.events.size(), 3u);
        EXPECT_EQ(trace.events[0], std::make_pair(PackTrace_Attempt, 0.0f));
        EXPECT_EQ(trace.events[1], std::make_pair(PackTrace_MainDone, 1.0f));
        EXPECT_EQ(trace.events[2].first, PackTrace_PerBoneStart);
    }
    {
        // A budget of 0 s with the clock moved during the reduction.
        WalkSetup w;
        Trace trace;
        trace.advanceOnReduction = true;
        PackResult_t r;
        {
            TraceScope scope(&trace);
            // The first reduction moves the clock two seconds past a budget of 0, so the main
            // packer must stop after a single reduction and hand over to the per-bone packer.
            PackAnimation((dir + "/budget.bca").c_str(), w.anim, &w.skin, Params(0.05f, 0.0f), &r);
        }
        ASSERT_GE(trace.events.size(), 4u);
        EXPECT_EQ(trace.events[0], std::make_pair(PackTrace_Attempt, 0.0f));
        EXPECT_EQ(trace.events[1].first, PackTrace_Reduction);
        EXPECT_EQ(trace.events[2], std::make_pair(PackTrace_MainDone, 4.0f));
        EXPECT_EQ(trace.events[3].first, PackTrace_PerBoneStart);
        EXPECT_EQ(r.status, PackStatus_Done);  // the fallback met the target
        EXPECT_LT(r.finalError, 1.05f * 0.05f);
        EXPECT_GE(r.elapsed, 2.0f);  // the virtual clock's two seconds
    }
    std::filesystem::remove_all(dir);
}

TEST(AnimationPacker, PerBonePasses) {
    struct Case {
        float target;
        bool global;    // global passes expected
        bool perBone;   // per-bone passes expected
    };
    const Case cases[] = {
        {0.5f, false, false},    // met at once: one tolerance pack plus the final pack
        {0.00002f, true, true},  // far off: shrink all, then per bone
    };
    for (const Case& c : cases) {
        WalkSetup w;
        Trace trace;
        // Called directly, the per-bone packer reports through the shared current result, not
        // through a structure passed in. The reference therefore shows the new values after the
        // call.
        PackResult_t& r = *PackCurrentResult();
        PackedAnimationData56_c* d = nullptr;
        {
            TraceScope scope(&trace);
            d = PackAnimationPerBone<AnimKey56_t>(w.anim, &w.skin, Params(c.target), true);
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(r.status, PackStatus_Done);
        EXPECT_EQ(trace.Count(PackTrace_GlobalPass) > 0, c.global) << c.target;
        EXPECT_EQ(trace.Count(PackTrace_BonePass) > 0, c.perBone) << c.target;
        EXPECT_EQ(trace.Count(PackTrace_FinalPack), 1);
        // Every global pass ran while the error was beyond 40 x E or 1 above it.
        float E = c.target;
        for (const auto& ev : trace.events)
            if (ev.first == PackTrace_GlobalPass) EXPECT_TRUE(ev.second > 40 * E || ev.second - E > 1.0f);
        if (!c.global && !c.perBone) {
            // The loose target is met by the first pack, so no second one may be made in search of
            // a better error.
            EXPECT_EQ(trace.Count(PackTrace_TolerancePack), 1);
            EXPECT_LE(r.finalError, c.target);
        }
        for (const auto& track : TrackFrames(d))
            for (std::size_t i = 1; i < track.size(); ++i) EXPECT_LE(track[i] - track[i - 1], 255);
        d->ReleaseRef();
    }
}

TEST(AnimationPacker, PerBoneErrorStalledBelowOnePercent) {
    struct Case {
        float oldError, newError;
        bool stalled;
    };
    // Stalled means a change of less than 1 percent of the old error, in either direction. From
    // 1.0 to 0.9901 is 0.99 percent and counts, while 0.99 does not. From 0.02 to 0.0199 is 0.5
    // percent, and to 0.0197 it is 1.5.
    const Case cases[] = {
        {1.0f, 1.0f, true},     {1.0f, 0.9901f, true}, {1.0f, 1.0099f, true}, {1.0f, 0.9899f, false},
        {1.0f, 1.0101f, false}, {1.0f, 0.99f, false},  {1.0f, 1.01f, false},  {0.02f, 0.0199f, true},
        {0.02f, 0.0197f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PerBoneErrorStalled(c.oldError, c.newError), c.stalled) << c.oldError << " -> " << c.newError;
}

// A still pose whose head (a leaf) is pushed 0.01 aside on one frame: every
// tolerance the per-bone packer reaches in 16 tightenings hides the push, so
// the head's error never reacts and the bone is given up.
TEST(AnimationPacker, PerBoneGivesUpAStalledBoneAfter16Passes) {
    RawAnimationData_c* still = MakeStill(40);
    still->Key(20, 3).translation[0] += 0.01f;
    WalkSetup w(still);
    // Only vertices wholly on one bone, so the push is blamed on the head alone.
    std::vector<SkinVertex_t> whole;
    // The test is exact: a vertex shared between bones has a first weight below 255 and is left
    // out.
    for (const SkinVertex_t& v : w.vertices)
        if (v.weights[0] == 255) whole.push_back(v);
    ASSERT_GT(whole.size(), 10u);
    AnimSkin_t skin{w.skeleton.get(), whole.data(), static_cast<std::int32_t>(whole.size())};
    Trace trace;
    PackResult_t& r = *PackCurrentResult();
    PackedAnimationData40_c* d = nullptr;
    {
        TraceScope scope(&trace);
        d = PackAnimationPerBone<AnimKey40_t>(w.anim, &skin, Params(0.005f), true);
    }
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(r.status, PackStatus_Done);
    EXPECT_EQ(trace.Count(PackTrace_GlobalPass), 0);
    // 16 passes each tightening the head alone, each pack as bad as the last;
    // then no bone is left to tighten and the search ends above the target.
    EXPECT_EQ(trace.Count(PackTrace_BonePass), 16);
    // One pack with the starting tolerances and one after each of the 16 passes.
    EXPECT_EQ(trace.Count(PackTrace_TolerancePack), 17);
    EXPECT_EQ(trace.Count(PackTrace_FinalPack), 1);
    float first = -1;
    for (const auto& ev : trace.events) {
        // The value of the event is the number of bones tightened in the pass, and it stays at 1
        // because the head alone is to blame.
        if (ev.first == PackTrace_BonePass) EXPECT_EQ(ev.second, 1.0f);
        if (ev.first == PackTrace_TolerancePack) {
            if (first < 0) first = ev.second;
            // Every later error is compared with the first one, not with the one before, so a slow
            // drift over the passes would be noticed as well.
            EXPECT_TRUE(PerBoneErrorStalled(first, ev.second)) << ev.second;
        }
    }
    // The push is lost in every pack, so the error equals the push itself, twice the target of
    // 0.005.
    EXPECT_NEAR(first, 0.01f, 0.001f);
    EXPECT_GT(r.finalError, 0.005f);
    EXPECT_EQ(trace.events.back().first, PackTrace_FinalPack);
    d->ReleaseRef();
}

TEST(AnimationPacker, PerBoneStartingTolerances) {
    struct Case {
        int bones;
        int parentOf2;
        float t1, r1;
    };
    // Bone 1 starts at a quarter of the usual tolerances, 0.025 and 0.008, when bone 2 hangs from
    // it. With bone 2 on bone 0, or without a bone 2, it keeps 0.1 and 0.032. The number of other
    // bones does not matter.
    const Case cases[] = {{9, 1, 0.025f, 0.008f}, {3, 1, 0.025f, 0.008f}, {9, 0, 0.1f, 0.032f},
                          {3, 0, 0.1f, 0.032f}, {2, -1, 0.1f, 0.032f}};
    for (const Case& c : cases) {
        auto s = MakeSkeleton(c.bones);
        // A skeleton of two bones has no bone 2 whose parent could be set.
        if (c.bones >= 3) s->bones[2].parent = c.parentOf2;
        std::vector<float> t, r;
        PerBoneStartingTolerances(s.get(), c.bones, &t, &r);
        ASSERT_EQ(t.size(), static_cast<std::size_t>(c.bones));
        EXPECT_EQ(t[1], c.t1) << c.bones << " " << c.parentOf2;
        EXPECT_EQ(r[1], c.r1) << c.bones << " " << c.parentOf2;
        for (int b = 0; b < c.bones; ++b) {
            if (b == 1) continue;
            EXPECT_EQ(t[b], 0.1f) << b;
            EXPECT_EQ(r[b], 0.032f) << b;
        }
    }
}

TEST(AnimationPacker, PerBoneSpansStayWithin255Frames) {
    WalkSetup w(MakeStill(700));
    // A tolerance of 1 hides everything in a still pose, so the keys come from the seeding and the
    // span limit alone.
    const float tol[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (bool compensate : {false, true}) {
        PackedAnimationData56_c* p = PackWithTolerances<AnimKey56_t>(w.anim, w.skeleton.get(), tol, tol, compensate);
        ASSERT_NE(p, nullptr);
        // The seeding pass keys the first inner frame of a translation track;
        // from each key the span limit adds one 255 frames on.
        const std::vector<int> translation = {0, 1, 256, 511, 699}, rotation = {0, 255, 510, 699};
        const auto tracks = TrackFrames(p);
        // TrackFrames puts the translation before the rotation of each bone, so even indices are
        // translations.
        for (std::size_t i = 0; i < tracks.size(); ++i) EXPECT_EQ(tracks[i], i % 2 == 0 ? translation : rotation) << i;
        p->ReleaseRef();
    }
}

TEST(AnimationPacker, ToleranceTracksMeetTheirTolerances) {
    WalkSetup w;
    struct Case {
        float translation, rotation;
    };
    const Case cases[] = {{0.05f, 0.05f}, {0.01f, 0.01f}, {0.002f, 0.003f}};
    for (const Case& c : cases) {
        std::vector<float> tt(9, c.translation), rt(9, c.rotation);
        // The widest of the packed key types is used, so that rounding of the keys stays within
        // the extra 0.001 and the tolerances themselves are what is tested.
        PackedAnimationData72_c* p = PackWithTolerances<AnimKey72_t>(w.anim, w.skeleton.get(), tt.data(), rt.data(), false);
        ASSERT_NE(p, nullptr);
        Animation_c* inst = p->CreateInstance();
        for (int f = 0; f < 40; ++f) {
            inst->SetFrame(static_cast<float>(f));
            for (int b = 1; b < 9; ++b) {
                BoneTransform_t got, want;
                inst->GetTransform(&got, b);
                // The wanted pose is the raw key itself, read at a whole frame, so the comparison
                // has no interpolation on the raw side.
                w.anim->GetKey(&want, b, f);
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(got.translation[k], want.translation[k], c.translation + 0.001f) << b << " " << f;
                EXPECT_LE(QuaternionDistance(got.rotation, want.rotation), c.rotation + 0.001f) << b << " " << f;
            }
        }
        inst->Release();
        p->ReleaseRef();
    }
}

TEST(AnimationPacker, MeasureSkinErrorThresholdsAndMemory) {
    // Two bones, one frame; vertex displacement = weight x translation error.
    auto s = MakeSkeleton(3);
    std::vector<SkinVertex_t> v(3);
    for (int i = 0; i < 3; ++i) {
        // Each vertex hangs on a single bone with full weight, so it moves exactly as far as that
        // bone's translation error. The class equals the index, which lets the memory checks tell
        // the vertices apart.
        v[i] = SkinVertex_t{};
        v[i].bones[0] = 1 + i % 2;
        v[i].weights[0] = 255;
        v[i].toleranceClass = i;
    }
    const AnimSkin_t skin{s.get(), v.data(), 3};
    D3DXMATRIX ws[3], wq[3];
    for (int b = 0; b < 3; ++b) {
        // Both sets start as identity, so the only difference is the value written into _41 later.
        platform::D3DXMatrixIdentity(&ws[b]);
        platform::D3DXMatrixIdentity(&wq[b]);
    }
    SkinErrorContext_t c;
    c.frameCount = 1;
    c.boneCount = 3;
    c.skin = &skin;
    c.ws = ws;
    c.wq = wq;
    c.tolerance[0] = 0.1f;
    c.tolerance[1] = 0.01f;
    c.tolerance[2] = 0.033f;
    struct Case {
        float bone1, bone2;  // translation errors
        int frame;
        float error;
        int remembered;  // the vertex at the front of the memory, -1 none
    };
    // A vertex fails from 0.999 of its tolerance on. Class 2 passes at 0.0329, below 0.032967, and
    // class 1 already fails at 0.009995 although that is less than 0.01. In the first row class 0
    // sits on the same bone but passes, as 0.0998 is under 0.0999.
    const Case cases[] = {
        {0.0998f, 0.0f, 0, 0.0998f, 2},  // class 2 on bone 1 fails (0.033)
        {0.0329f, 0.0f, -1, 0.0329f, -1},
        {0.0f, 0.009995f, 0, 0.009995f, 1},  // class 1 (0.01 x 0.999 = 0.00999)
        {0.0f, 0.00998f, -1, 0.00998f, -1},
    };
    for (const Case& k : cases) {
        // The memory outlives the calls. A vertex remembered from the case before would be tested
        // first and could answer in place of the expected one.
        ResetSkinErrorMemory();
        v[0].bones[0] = 1, v[2].bones[0] = 1, v[1].bones[0] = 2;
        ws[1]._41 = k.bone1;
        ws[2]._41 = k.bone2;
        float error = -1;
        // The answer is the frame of the failure, or -1 when all vertices pass. The error is
        // filled in both ways.
        EXPECT_EQ(MeasureSkinError(&c, 0, 0, &error), k.frame) << k.bone1 << " " << k.bone2;
        EXPECT_NEAR(error, k.error, 1e-6f);
        if (k.remembered >= 0) {
            EXPECT_EQ(SkinErrorMemory()[0].toleranceClass, k.remembered);
            // A first bone of -1 marks an unused slot, so exactly one vertex was stored.
            EXPECT_EQ(SkinErrorMemory()[1].bones[0], -1);  // the rest empty
        } else {
            EXPECT_EQ(SkinErrorMemory()[0].bones[0], -1);
        }
    }
    // A remembered vertex is tested first: with vertex 2 remembered and both
    // class 0 and 2 on bone 1 failing, the answer is vertex 2's error.
    ResetSkinErrorMemory();
    // 0.05 is above the limit of class 2 and below that of class 0, so vertex 2 is the only one
    // that can fail and be remembered.
    ws[1]._41 = 0.05f;
    ws[2]._41 = 0;
    float error = 0;
    ASSERT_EQ(MeasureSkinError(&c, 0, 0, &error), 0);  // vertex 2 (class 2)
    v[0].position[0] = 10;  // vertex 0 now fails too, and further
    ws[1]._41 = 0.2f;
    ASSERT_EQ(MeasureSkinError(&c, 0, 0, &error), 0);
    EXPECT_NEAR(error, 0.2f, 1e-5f);  // vertex 2 from the memory, not vertex 0
    EXPECT_EQ(SkinErrorMemory()[0].toleranceClass, 2);
    // Without the memory the first vertex in order answers.
    SetSkinErrorMemoryEnabled(false);
    ws[1]._11 = 1.0f;
    ASSERT_EQ(MeasureSkinError(&c, 0, 0, &error), 0);
    // The switch is shared by the whole process, so it goes back on before the next check.
    SetSkinErrorMemoryEnabled(true);
    EXPECT_NEAR(error, 0.2f, 1e-5f);
    ResetSkinErrorMemory();
}

TEST(AnimationPacker, MemoryKeepsTheSixteenNewest) {
    auto s = MakeSkeleton(2);
    std::vector<SkinVertex_t> v(20);
    for (int i = 0; i < 20; ++i) {
        v[i] = SkinVertex_t{};
        v[i].bones[0] = 1;
        v[i].weights[0] = 255;
        v[i].position[0] = static_cast<float>(i + 1);
    }
    D3DXMATRIX ws[2], wq[2];
    for (int b = 0; b < 2; ++b) {
        platform::D3DXMatrixIdentity(&ws[b]);
        platform::D3DXMatrixIdentity(&wq[b]);
    }
    // Doubling x moves a vertex by its own x, so vertex i moves by i + 1.
    ws[1]._11 = 2.0f;  // a vertex moves by its x
    SkinErrorContext_t c;
    c.frameCount = 1;
    c.boneCount = 2;
    c.ws = ws;
    c.wq = wq;
    ResetSkinErrorMemory();
    float error;
    // Each skin holds one vertex, and the tolerance lets every earlier one
    // pass: 20 distinct failures, the newest first.
    for (int i = 0; i < 20; ++i) {
        // At i = 5 the tolerance is 5.5: the remembered vertices moved by 1 to 5 and pass, and the
        // new one moves by 6 and fails. With a lower tolerance a remembered vertex would answer
        // first and the new one would not be stored.
        c.tolerance[0] = static_cast<float>(i) + 0.5f;
        const AnimSkin_t one{s.get(), &v[i], 1};
        c.skin = &one;
        ASSERT_EQ(MeasureSkinError(&c, 0, 0, &error), 0);
    }
    // Slot 0 holds the vertex at 20 and slot 15 the one at 5, so the four oldest, at 1 to 4, were
    // pushed out.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(SkinErrorMemory()[k].position[0], static_cast<float>(20 - k));
    ResetSkinErrorMemory();
}

TEST(AnimationPacker, MatricesNearlyEqualLimits) {
    struct Case {
        int element;
        float delta;
        bool equal;
    };
    // The limit is about 0.01 for the upper elements and about 0.005 for the translation in
    // elements 12 to 14. Elements 3 and 15 may differ by any amount, as the fourth column is not
    // compared.
    const Case cases[] = {
        {1, 0.01f, true},     {2, -0.01f, true},    {0, 0.0102f, false}, {5, -0.0099f, true},
        {10, 0.011f, false},  {13, 0.005f, true},   {14, -0.005f, true}, {13, 0.0052f, false},
        {12, -0.0049f, true}, {12, 0.0052f, false}, {3, 5.0f, true},  // outside the compared part
        {15, 5.0f, true},
    };
    for (const Case& c : cases) {
        D3DXMATRIX a, b;
        platform::D3DXMatrixIdentity(&a);
        a._41 = 3;
        b = a;
        b.f[c.element] += c.delta;
        EXPECT_EQ(MatricesNearlyEqual(a, b), c.equal) << c.element << " " << c.delta;
        // The order of the two matrices must not matter, so each case is also tested the other way
        // round.
        EXPECT_EQ(MatricesNearlyEqual(b, a), c.equal) << c.element << " " << c.delta;
    }
}

TEST(AnimationPacker, MeasurePackedErrorAttributesBones) {
    WalkSetup w;
    // A tolerance of 1000 hides all of the walk's motion, so the inner frames are lost on these
    // bones.
    std::vector<float> tt(9, 1000.0f), rt(9, 1000.0f);
    // Bone 8 (the arm) keeps every frame; the others only their ends.
    tt[8] = rt[8] = 0;
    std::vector<float> per_bone;
    const float e = PackAndMeasure<AnimKey72_t>(&per_bone, w.anim, &w.skin, tt.data(), rt.data(), false);
    ASSERT_EQ(per_bone.size(), 9u);
    // Losing the motion must cost more than 0.05, which makes sure that there is an error to
    // attribute.
    EXPECT_GT(e, 0.05f);
    float worst = 0;
    for (float x : per_bone) worst = std::max(worst, x);
    // The overall error is the largest of the per-bone ones, so the worst bone can be found from
    // the table.
    EXPECT_FLOAT_EQ(worst, e);
    EXPECT_EQ(per_bone[0], 0.0f);
    // The data is dropped with the caller's reference unless held elsewhere.
    PackedAnimationData72_c* p = PackWithTolerances<AnimKey72_t>(w.anim, w.skeleton.get(), nullptr, nullptr, false);
    p->AddRef();
    // The per-bone table may be null when only the total is wanted. Packed without tolerance
    // tables, the data stays within 0.001 of the raw animation.
    EXPECT_LT(MeasurePackedError(nullptr, w.anim, &w.skin, p), 0.001f);
    // The extra reference made the count 2 and the measuring took one away. Without it the data
    // would be gone by now.
    EXPECT_EQ(p->refCount, 1);
    p->ReleaseRef();
}

}  // namespace

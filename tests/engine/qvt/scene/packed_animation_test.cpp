/*
 * Builds small packed animations from hand-made keys and checks how they are sought, advanced,
 * blended, stored and loaded. Keys go into a reference-counted data object, and instances created
 * from it keep a cursor per bone and a play position. Each bone contributes a translation track
 * followed by a rotation track, and a key's first byte is the distance in frames to the next key,
 * with 0 closing the track. Tests drop their own reference once an instance holds the data. The
 * last test plays the same motion through a raw animation and expects matching frames and
 * transforms.
 */
#include "engine/qvt/scene/packed_animation.h"
#include "engine/qvt/scene/raw_animation.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/kernel/data/serializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Builds one key that lies step frames before the next one in its track. For a rotation, w is
// derived from the unit length and taken as not positive: y = 0.6 gives w = -0.8. The fmax keeps
// rounding from putting a negative number under the root.
template <class Key>
Key MakeKey(std::uint8_t step, float x, float y, float z, bool rotation = false) {
    Key k{};
    k.bytes[0] = step;
    if (rotation)
        k.SetRotation(Vec4_t{x, y, z, -std::sqrt(std::fmax(0.0f, 1 - x * x - y * y - z * z))});
    else
        k.SetTranslation(Vec4_t{x, y, z, 1}, -100.0f, 200.0f);
    return k;
}

// One bone: translation x = frame at every frame 0..29 (steps of 1), and a
// single identity rotation key.
PackedAnimationData104_c* Ramp() {
    // Frames 0 to 28 have step 1 and frame 29 has step 0, which ends the translation track. The
    // next key therefore starts the rotation track and, being alone, closes it at once.
    std::vector<AnimKey104_t> keys;
    for (int f = 0; f < 30; ++f) keys.push_back(MakeKey<AnimKey104_t>(f == 29 ? 0 : 1, float(f), 0, 0));
    keys.push_back(MakeKey<AnimKey104_t>(0, 0, 0, 0, true));
    // The caller receives the first reference and has to release it.
    auto* d = new PackedAnimationData104_c;
    EXPECT_TRUE(d->SetKeys(30, 1, keys, -100, 200));
    return d;
}

// One bone: translation keys at frames 0 (x 0) and 29 (x 29), rotation keys
// at 0 and 29.
PackedAnimationData104_c* TwoKeys() {
    // A step of 29 leads from frame 0 straight to frame 29, so everything between is interpolated.
    std::vector<AnimKey104_t> keys = {MakeKey<AnimKey104_t>(29, 0, 0, 0), MakeKey<AnimKey104_t>(0, 29, 2, 0),
                                      MakeKey<AnimKey104_t>(29, 0, 0, 0, true),
                                      MakeKey<AnimKey104_t>(0, 0, 0.6f, 0, true)};
    auto* d = new PackedAnimationData104_c;
    EXPECT_TRUE(d->SetKeys(30, 1, keys, -100, 200));
    return d;
}

// Samples bone 0 at the current position. With Ramp the x value equals the frame, which makes the
// position visible in the result.
float X(Animation_c* a) {
    BoneTransform_t t;
    return a->GetTransform(&t, 0)->translation[0];
}

// The callback is a plain function without a context argument, so the texts are gathered in a
// global that a test clears itself.
std::vector<std::string> g_warnings;
void Collect(const char* text) { g_warnings.push_back(text); }

}  // namespace

TEST(PackedAnimation, SeekByMode) {
    PackedAnimationData104_c* d = Ramp();
    // The cast to the concrete key type gives access to the cursors.
    auto* a = static_cast<PackedAnimation_T<AnimKey104_t>*>(d->CreateInstance());
    d->ReleaseRef();
    EXPECT_EQ(d->refCount, 1);  // the instance's
    ASSERT_EQ(a->Cursors().size(), 1u);
    EXPECT_EQ(a->Cursors()[0].translationFrame, 0);

    // The fields are set directly here, so nothing moves until Seek is called.
    a->playbackMode = AnimPlay_Loop;
    // 65.5 is two whole loops of 30 plus 5.5, so the cursor rests on key 5.
    a->frame = 65.5f;
    a->Seek();
    EXPECT_EQ(a->Cursors()[0].translationFrame, 5);
    a->playbackMode = AnimPlay_LoopRange;
    a->firstFrame = 10;
    a->lastFrame = 20;
    // The range is 10 long: 25.5 lies 15.5 past its start, which wraps to 5.5 and gives frame
    // 15.5.
    a->frame = 25.5f;
    a->Seek();
    EXPECT_FLOAT_EQ(a->frame, 15.5f);
    EXPECT_EQ(a->Cursors()[0].translationFrame, 15);
    EXPECT_FLOAT_EQ(X(a), 15.5f);
    a->playbackMode = AnimPlay_Once;
    a->SetFrame(3.25f);  // backwards: the stream restarts
    EXPECT_EQ(a->Cursors()[0].translationFrame, 3);
    EXPECT_FLOAT_EQ(X(a), 3.25f);
    EXPECT_EQ(a->Cursors()[0].rotationFrame, 0);  // the single key never moves
    a->SetFrame(28.0f);
    // The cursor must still point at the start of the bone's rotation track.
    EXPECT_EQ(a->Cursors()[0].rotation, d->rotationStart[0]);

    // Advance: Once holds the last keys exactly; LoopRange steps 10 .. 20.
    a->SetFrame(20.0f);
    // One second is 25 frames, so 20 would become 45. Playback stops just short of frame 30 and
    // reports false, while sampling gives the last key without blending.
    EXPECT_FALSE(a->Advance(1.0));
    EXPECT_FLOAT_EQ(a->frame, 29.999f);
    EXPECT_EQ(X(a), 29.0f);
    a->SetPlaybackMode(AnimPlay_LoopRange);
    a->SetFrameRange(10, 20);
    a->SetFrame(19.5f);
    // Four frames from 19.5 make 23.5, which wraps by the range length of 10 to 13.5. A looping
    // mode goes on, hence true.
    EXPECT_TRUE(a->Advance(4.0 / 25.0));
    EXPECT_FLOAT_EQ(a->frame, 13.5f);
    EXPECT_FLOAT_EQ(X(a), 13.5f);
    a->SetPlaybackMode(AnimPlay_Range);
    a->SetFrameRange(4, 8);
    a->SetFrame(7.5f);
    // Without looping the position is held just below the range end of 8, and the result is false.
    EXPECT_FALSE(a->Advance(1.0));
    EXPECT_FLOAT_EQ(a->frame, 7.999f);

    // Packed SetFrame stores the wrapped position, as every source does.
    a->SetPlaybackMode(AnimPlay_Loop);
    // 53.5 wraps by the 30 frames to 23.5, and the wrapped value is what the field keeps.
    a->SetFrame(23.5f + 30);
    EXPECT_FLOAT_EQ(a->frame, 23.5f);
    EXPECT_FLOAT_EQ(X(a), 23.5f);
    a->Release();
}

TEST(PackedAnimation, InterpolationAtTheEndsAndBeforeTheStart) {
    PackedAnimationData104_c* d = TwoKeys();
    Animation_c* a = d->CreateInstance();
    d->ReleaseRef();
    // Loop at count - 0.5: halfway from the last key back to the first.
    a->SetPlaybackMode(AnimPlay_Loop);
    // Frame 30 of the loop is frame 0 again, so x is halfway between 29 and 0, and y halfway
    // between 2 and 0.
    a->SetFrame(29.5f);
    BoneTransform_t t;
    a->GetTransform(&t, 0);
    EXPECT_FLOAT_EQ(t.translation[0], 14.5f);
    EXPECT_FLOAT_EQ(t.translation[1], 1.0f);
    EXPECT_EQ(t.stepFlag, 0);
    // Once past the end: the last keys exactly.
    a->SetPlaybackMode(AnimPlay_Once);
    a->SetFrame(40.0f);
    a->GetTransform(&t, 0);
    EXPECT_EQ(t.translation[0], 29.0f);
    EXPECT_NEAR(t.rotation[1], 0.6f, 1e-6f);
    EXPECT_NEAR(t.rotation[3], -0.8f, 1e-6f);
    // A negative frame keeps the first keys with a negative factor.
    a->SetFrame(-2.9f);
    // The factor is -2.9 / 29 = -0.1, so x is extrapolated to -0.1 * 29 = -2.9 and not clamped to
    // 0.
    a->GetTransform(&t, 0);
    EXPECT_NEAR(t.translation[0], -2.9f, 1e-5f);
    // Halfway through: the rotation is the slerp of the two keys.
    a->SetFrame(14.5f);
    a->GetTransform(&t, 0);
    // The keys are asin(0.6) apart as quaternions, so the midpoint has a y of the sine of half
    // that, about 0.316. The sign is ignored because q and -q are the same rotation.
    const float half = std::sin(0.5f * std::asin(0.6f));
    EXPECT_NEAR(std::fabs(t.rotation[1]), half, 1e-4f);
    // A clone plays the same data from the same position.
    Animation_c* c = a->Clone();
    EXPECT_EQ(c->GetData(), a->GetData());
    // One reference for each of the two instances, as the clone shares the data.
    EXPECT_EQ(c->GetData()->refCount, 2);
    EXPECT_FLOAT_EQ(X(c), X(a));
    c->Release();
    a->Release();
}

TEST(PackedAnimation, StreamsRoundTripAndRefuseBadCounts) {
    std::string dir = testing::TempDir() + "packed_XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs the string's own writable
    // buffer.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    auto read_file = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    // Six keys for two bones: bone 0 has two translation keys and one rotation key, bone 1 has one
    // translation key and two rotation keys. Each track's steps end in 0.
    std::vector<AnimKey56_t> keys = {MakeKey<AnimKey56_t>(3, 1, 2, 3), MakeKey<AnimKey56_t>(0, -4, 5, 6),
                                     MakeKey<AnimKey56_t>(0, 0.1f, 0.2f, 0.3f, true),
                                     MakeKey<AnimKey56_t>(0, 7, 8, 9), MakeKey<AnimKey56_t>(2, 0, 0.5f, 0, true),
                                     MakeKey<AnimKey56_t>(0, 0, 0, 0.5f, true)};
    PackedAnimationData56_c data;
    ASSERT_TRUE(data.SetKeys(5, 2, keys, -100, 200));
    data.boxCount = 2;
    data.boxes[0] = BoundingBox_t{{-1, -2, -3, 1}, {1, 2, 3, 1}};
    data.boxes[1] = BoundingBox_t{{-4, -5, -6, 1}, {4, 5, 6, 1}};
    // The lambda returns nothing because the ASSERT macros leave the enclosing function with a
    // plain return.
    auto write = [&](PackedAnimationData56_c& d, const std::string& path, std::uint32_t version) {
        Writeable_c out(path.c_str(), version);
        ASSERT_TRUE(out.Open());
        ASSERT_TRUE(d.Serialize(&out));
        ASSERT_TRUE(out.Close());
    };
    write(data, dir + "/a.bca", kPackedAnimationVersion);
    const std::vector<std::uint8_t> bytes = read_file(dir + "/a.bca");
    EXPECT_EQ(bytes[4], 1);  // the type byte first, then the label
    {
        Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "a.bca", kPackedAnimationVersion);
        ASSERT_TRUE(in.Open());
        AnimationData_i* back = PackedAnimationRead(in, "a.bca");
        ASSERT_NE(back, nullptr);
        auto* b = static_cast<PackedAnimationData56_c*>(back);
        EXPECT_EQ(b->frameCount, 5);
        EXPECT_EQ(b->trackCount, 2);
        EXPECT_EQ(b->boxCount, 2);
        // Bone 1's rotation track starts at key 4, after three keys of bone 0 and one translation
        // key.
        EXPECT_EQ(b->rotationStart[1] - b->translationStart[0], 4);
        write(*b, dir + "/b.bca", kPackedAnimationVersion);
        // Writing the loaded object again must reproduce the file byte for byte.
        EXPECT_EQ(read_file(dir + "/b.bca"), bytes);
        back->ReleaseRef();
    }
    // A 0x20001 archive: two boxes without a count, the third empty.
    write(data, dir + "/old.bca", 0x00020001);
    const std::vector<std::uint8_t> old = read_file(dir + "/old.bca");
    // The older layout lacks the four-byte box count.
    EXPECT_EQ(old.size(), bytes.size() - 4);
    {
        // The current version is passed here too, so the older layout has to be recognised from
        // the stored version.
        Readable_c in(old.data(), static_cast<std::uint32_t>(old.size()), "old.bca", kPackedAnimationVersion);
        ASSERT_TRUE(in.Open());
        AnimationData_i* back = PackedAnimationRead(in, "old.bca");
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->boxCount, 2);
        EXPECT_EQ(back->boxes[1].max.z, 6.0f);
        EXPECT_TRUE(BoundingBox_IsEmpty(&back->boxes[2]));
        back->ReleaseRef();
    }

    // Bad input: a warning naming the file, nothing returned.
    WarningCallbacks().Add(&Collect);
    struct Bad {
        std::size_t offset;  // into the stored bytes
        std::vector<std::uint8_t> value;
        const char* says;
    };
    // Layout: version 4, type 1, label 4, frames 4 (at 9), bones 4 (13), keys 4 (17), m, r, keys (29..).
    const std::size_t boxes_at = 29 + keys.size() * sizeof(AnimKey56_t);
    // Each entry overwrites a few stored bytes, low byte first: 1, 1, 0, 0 reads as 257, and 0xFF,
    // 0xFF, 0, 0 as 65535 keys where six are stored. Key 3 is bone 1's lone translation key, so
    // changing its step from 0 to 1 removes the end of that track.
    const Bad bads[] = {
        {4, {4}, "Unknown packed animation type '4' in file 'bad.bca'."},
        {9, {0, 0, 0, 0}, "no frames"},
        {13, {1, 1, 0, 0}, "bone count"},  // 257
        {17, {0xFF, 0xFF, 0, 0}, "key count"},
        {29 + 3 * sizeof(AnimKey56_t), {1}, "closing key"},  // bone 1's translation track never ends
        {boxes_at, {4, 0, 0, 0}, "4 boxes"},
    };
    for (const Bad& bad : bads) {
        // A fresh copy each time keeps one case's damage out of the next.
        std::vector<std::uint8_t> b = bytes;
        std::memcpy(b.data() + bad.offset, bad.value.data(), bad.value.size());
        g_warnings.clear();
        Readable_c in(b.data(), static_cast<std::uint32_t>(b.size()), "bad.bca", kPackedAnimationVersion);
        ASSERT_TRUE(in.Open());
        EXPECT_EQ(PackedAnimationRead(in, "bad.bca"), nullptr) << bad.says;
        // Exactly one warning is expected, so a refusal must not be reported twice.
        ASSERT_EQ(g_warnings.size(), 1u) << bad.says;
        EXPECT_NE(g_warnings[0].find(bad.says), std::string::npos) << g_warnings[0];
        EXPECT_NE(g_warnings[0].find("bad.bca"), std::string::npos) << g_warnings[0];
    }
    WarningCallbacks().Remove(&Collect);
    std::filesystem::remove_all(dir);
}

TEST(PackedAnimation, LoaderSharesOneObjectPerName) {
    std::string dir = testing::TempDir() + "packed_load_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/walkcycle.bca";
    {
        // One key per track is enough for three frames, since a lone key holds for the whole
        // animation.
        std::vector<AnimKey40_t> keys = {MakeKey<AnimKey40_t>(0, 1, 2, 3), MakeKey<AnimKey40_t>(0, 0, 0, 0, true)};
        PackedAnimationData40_c data;
        ASSERT_TRUE(data.SetKeys(3, 1, keys, -100, 200));
        Writeable_c out(path.c_str(), kPackedAnimationVersion);
        ASSERT_TRUE(out.Open());
        ASSERT_TRUE(data.Serialize(&out));
        ASSERT_TRUE(out.Close());
    }
    // The file is registered by its full path and then loaded by its bare name.
    ASSERT_TRUE(FileAddOneFile(path.c_str()));
    AnimationData_i* a = LoadPackedAnimationData("walkcycle.bca");
    ASSERT_NE(a, nullptr);
    AnimationData_i* b = LoadPackedAnimationData("walkcycle.bca");
    EXPECT_EQ(a, b);
    // Both loads return the same object, and each adds a reference that its caller must release.
    EXPECT_EQ(a->refCount, 2);
    EXPECT_EQ(LoadPackedAnimationData("missing.bca"), nullptr);
    b->ReleaseRef();
    a->ReleaseRef();  // the last reference: the cache forgets it
    AnimationData_i* c = LoadPackedAnimationData("walkcycle.bca");
    ASSERT_NE(c, nullptr);
    // A count of 1 shows a new object. Comparing addresses would prove nothing, as the allocator
    // may reuse the old one.
    EXPECT_EQ(c->refCount, 1);
    c->ReleaseRef();
    // Undoes the registration before the file itself is deleted.
    FileRemoveAll();
    std::filesystem::remove_all(dir);
}

TEST(PackedAnimation, FloatKeysAtEveryFrameEvaluateLikeTheRawAnimation) {
    // The same motion as a raw animation and as 104-bit keys at every frame.
    constexpr int kFrames = 12, kBones = 3;
    RawAnimationData_c* raw = new RawAnimationData_c;
    raw->Allocate(kFrames, kBones);
    std::vector<AnimKey104_t> keys;
    for (int b = 0; b < kBones; ++b) {
        for (int f = 0; f < kFrames; ++f) {
            // The rotation angle grows by 0.3 per frame and starts one radian later for each bone.
            // The axis (0.6, 0.8, 0) has length 1, so the sine and cosine of the half angle form a
            // unit quaternion.
            const float a = 0.3f * f + b;
            raw->Key(f, b) = BoneTransform_t{{std::sin(a / 2) * 0.6f, std::sin(a / 2) * 0.8f, 0, std::cos(a / 2)},
                                             {float(f), 2.0f * b, -0.5f * f},
                                             0};
            keys.push_back(MakeKey<AnimKey104_t>(f == kFrames - 1 ? 0 : 1, float(f), 2.0f * b, -0.5f * f));
        }
        // A second loop is needed because a bone's rotation keys must follow all of its
        // translation keys.
        for (int f = 0; f < kFrames; ++f) {
            const BoneTransform_t& k = raw->Key(f, b);
            AnimKey104_t key{};
            key.bytes[0] = f == kFrames - 1 ? 0 : 1;
            key.SetRotation(Vec4_t{k.rotation[0], k.rotation[1], k.rotation[2], k.rotation[3]});
            keys.push_back(key);
        }
    }
    auto* packed = new PackedAnimationData104_c;
    // The translation range is 0, 0 although MakeKey used -100 and 200: 104-bit keys are expected
    // to play back right without it.
    ASSERT_TRUE(packed->SetKeys(kFrames, kBones, keys, 0, 0));
    Animation_c* r = raw->CreateInstance();
    raw->ReleaseRef();
    Animation_c* p = packed->CreateInstance();
    packed->ReleaseRef();
    struct Case {
        std::int32_t mode, first, last;
        float t;
    };
    // The positions cover the inside, the ends and beyond. Looping at 23.5 wraps by 12 to 11.5,
    // which blends the last key with the first, and 10.25 in the range 3 to 9 wraps to 4.25.
    const Case cases[] = {{AnimPlay_Once, 0, 0, 0.0f},    {AnimPlay_Once, 0, 0, 4.75f},  {AnimPlay_Once, 0, 0, 11.999f},
                          {AnimPlay_Once, 0, 0, 30.0f},   {AnimPlay_Loop, 0, 12, 23.5f}, {AnimPlay_Loop, 0, 12, 11.5f},
                          {AnimPlay_LoopRange, 3, 9, 10.25f}, {AnimPlay_Range, 2, 8, 5.5f},  {AnimPlay_Range, 2, 8, 20.0f}};
    for (const Case& c : cases) {
        for (Animation_c* a : {r, p}) {
            // Mode and range come before SetFrame, which uses them to wrap or limit the position.
            a->playbackMode = c.mode;
            a->firstFrame = c.first;
            a->lastFrame = c.last;
            a->SetFrame(c.t);
        }
        // Transforms can be compared only if both instances settled on the same position.
        ASSERT_FLOAT_EQ(r->GetFrame(), p->GetFrame()) << c.mode << " " << c.t;
        for (int b = 0; b < kBones; ++b) {
            BoneTransform_t tr, tp;
            r->GetTransform(&tr, b);
            p->GetTransform(&tp, b);
            // The tolerance grows with the size of the value, as float rounding does.
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(tp.translation[k], tr.translation[k], 1e-6f * (1 + std::fabs(tr.translation[k]))) << c.mode << " " << c.t;
            // The packed keys keep w not positive: the same rotation up to sign.
            const float dot = tr.rotation[0] * tp.rotation[0] + tr.rotation[1] * tp.rotation[1] +
                              tr.rotation[2] * tp.rotation[2] + tr.rotation[3] * tp.rotation[3];
            // Two unit quaternions describe the same rotation when their dot product is 1 or -1.
            EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-6f) << c.mode << " " << c.t << " bone " << b;
        }
    }
    r->Release();
    p->Release();
}

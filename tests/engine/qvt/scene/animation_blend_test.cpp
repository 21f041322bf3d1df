/*
 * Checks two ways of combining animations, blending by weight and taking some bones from one
 * source and the rest from another, and the stream form of a blend. The pose tests use sources
 * whose answer is the same for every bone and frame, so each expected number follows from the
 * weights or the bone mask alone. The stream test uses real files instead: it writes two
 * animations, registers them, creates them by name, writes a blend of both, reads it back and
 * writes it again to compare the bytes. It ends by damaging the stored source count and watching
 * the fatal hook.
 */
#include "engine/qvt/scene/animation_blend.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/scene/raw_animation.h"
#include "engine/qvt/scene/skeleton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace platform;

namespace {

// A constant pose: every bone turned `angle` about y and standing at `at`,
// with its own box data.
class Fixed : public Animation_c {
public:
    // Box 0 follows the position and box 1 does not, so a test can tell from the x range which of
    // the two was used: at 8 they span 7 to 9 and -1 to 1.
    Fixed(const char* name, float angle, float at, std::int32_t frames = 10, bool loop = false)
        : name_(name), angle_(angle), at_(at), frames_(frames) {
        if (loop) SetPlaybackMode(AnimPlay_Loop);
        data_.boxes[0] = BoundingBox_t{{at - 1, 0, 0, 1}, {at + 1, 1, 1, 1}};
        data_.boxes[1] = BoundingBox_t{{-1, 0, 0, 1}, {1, 1, 1, 1}};  // without root motion
        data_.boxCount = 2;
        data_.refCount = 1000;  // lives with the test
    }
    bool Advance(double) override { return advanceAnswer; }
    // The bone index is ignored. The quaternion is the half-angle form of a turn about y, and y of
    // the translation is twice x, so a blend that mixed up components would show.
    BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t) override {
        *out = BoneTransform_t{{0, std::sin(angle_ / 2), 0, std::cos(angle_ / 2)}, {at_, 2 * at_, 0}, 0};
        return out;
    }
    std::int32_t GetFrameCount() override { return frames_; }
    std::int32_t GetBoneCount() override { return 9; }
    const char* GetName() override { return name_; }
    Animation_c* Clone() override { return nullptr; }
    AnimationData_i* GetData() override { return &data_; }
    std::int32_t GetKind() override { return 0; }

    bool advanceAnswer = false;

private:
    struct Data : AnimationData_i {
        Animation_c* CreateInstance() override { return nullptr; }
        bool Serialize(Serializeable_c*) override { return true; }
    } data_;
    const char* name_;
    float angle_, at_;
    std::int32_t frames_;
};

// Undoes the quaternion built by Fixed: for 0.8 it holds sin 0.4 and cos 0.4, atan2 gives 0.4 and
// doubling gives 0.8. It holds only for turns about y.
float Angle(const BoneTransform_t& t) { return 2 * std::atan2(t.rotation[1], t.rotation[3]); }

}  // namespace

TEST(AnimationBlender, WeightsAndSourceManagement) {
    Fixed a("walk.bsa", 0.0f, 0.0f), b("wave.bsa", 0.8f, 8.0f, 30), c("c.bsa", 1.6f, 16.0f);
    AnimationBlender_c blend;
    BoneTransform_t t;
    EXPECT_EQ(blend.GetTransform(&t, 0)->rotation[3], 1.0f);  // no sources: identity
    blend.AddSource(&a, 1);
    blend.AddSource(&b, 1);
    blend.GetTransform(&t, 0);
    EXPECT_NEAR(t.translation[0], 4.0f, 1e-5f);  // the midpoint
    EXPECT_NEAR(Angle(t), 0.4f, 1e-5f);
    // The weights become 2, 1 and 1 of a total of 4, hence the shares noted below. That puts x at
    // 2 + 4 = 6, y at 12 and the angle at 0.6.
    blend.SetSourceWeight(&a, 2);
    blend.AddSource(&c, 1);
    blend.GetTransform(&t, 0);  // 0.5, 0.25, 0.25
    EXPECT_NEAR(t.translation[0], 0.25f * 8 + 0.25f * 16, 1e-4f);
    EXPECT_NEAR(t.translation[1], 2 * (0.25f * 8 + 0.25f * 16), 1e-4f);
    EXPECT_NEAR(Angle(t), 0.25f * 0.8f + 0.25f * 1.6f, 1e-4f);  // turns about one axis: angles add
    // The sources have 10, 30 and 10 frames, and the blend reports the longest.
    EXPECT_EQ(blend.GetFrameCount(), 30);
    EXPECT_EQ(blend.GetBoneCount(), 9);

    // Full: 0.5, 0.2, 0.2, 0.9; 0.3 replaces index 1, 0.2 changes nothing.
    Fixed d("d.bsa", 0, 0), e("e.bsa", 0, 0), f("f.bsa", 0, 0);
    // With four entries taken, a new source must outweigh the lightest one. e at 0.3 takes the
    // place of b, the first of the two at 0.2, while f at 0.2 only equals the remaining c and is
    // turned away.
    AnimationBlender_c full;
    full.AddSource(&a, 0.5f);
    full.AddSource(&b, 0.2f);
    full.AddSource(&c, 0.2f);
    full.AddSource(&d, 0.9f);
    full.AddSource(&e, 0.3f);
    EXPECT_EQ(full.GetEntry(1).source, &e);
    full.AddSource(&f, 0.2f);
    for (int i = 0; i < 4; ++i) EXPECT_NE(full.GetEntry(i).source, &f);
    EXPECT_EQ(full.GetFrameCount(), 30);  // b's count stays after it left
    // A weight of 0.01 still keeps its source, while 0.005 removes it, so lowering a weight far
    // enough changes the count and may move the other entries.
    full.SetSourceWeight(&c, 0.01f);
    EXPECT_EQ(full.GetSourceCount(), 4);
    full.SetSourceWeight(&c, 0.005f);
    EXPECT_EQ(full.GetSourceCount(), 3);
    // Clearing resets the frame count, unlike the replacement above, which left it at 30.
    EXPECT_TRUE(full.ClearSources());
    EXPECT_EQ(full.GetFrameCount(), 0);

    AnimationBlender_c abc;
    abc.AddSource(&a, 1);
    abc.AddSource(&b, 1);
    abc.AddSource(&c, 1);
    // The last entry fills the gap, so a, b, c becomes c, b and the order of the sources is not
    // kept.
    abc.RemoveSource(&a);
    EXPECT_EQ(abc.GetEntry(0).source, &c);
    abc.ClearSources();
    abc.AddSource(&a, 1);
    abc.AddSource(&b, 1);
    abc.AddSource(&c, 1);
    // One call takes out a single source other than a, here b, the first one found; c stays. This
    // differs from clearing everything but a.
    abc.RemoveOtherSource(&a);
    ASSERT_EQ(abc.GetSourceCount(), 2);
    EXPECT_EQ(abc.GetEntry(0).source, &a);
    EXPECT_EQ(abc.GetEntry(1).source, &c);
    // b was removed above, so the call adds it and the count goes from 2 to 3.
    abc.SetOrAddSource(&b, 0.5f);
    EXPECT_EQ(abc.GetSourceCount(), 3);

    AnimationBlender_c named;
    named.AddSource(&a, 1);
    named.AddSource(&b, 0.5f);
    EXPECT_STREQ(named.GetName(), "walk.bsa [1.00] wave.bsa [0.50] ");
    // Flags reach the sources and the box is rebuilt from their box 1.
    named.SetFlags(AnimFlag_NoRootMotion);
    EXPECT_EQ(a.GetFlags(), AnimFlag_NoRootMotion);
    ASSERT_NE(named.GetBox(), nullptr);
    EXPECT_EQ(named.GetBox()->min.x, -1.0f);
    // Without the flag the box comes from box 0 of each source: a spans -1 to 1 and b spans 7 to
    // 9, so the joined box ends at 9.
    named.SetFlags(0);
    EXPECT_EQ(named.GetBox()->max.x, 9.0f);
    // Playback calls reach every source.
    named.SetFrame(3.5f);
    EXPECT_FLOAT_EQ(b.GetFrame(), 3.5f);
    EXPECT_FLOAT_EQ(named.GetFrame(), 3.5f);
    // a still answers false, so one true answer is enough to make the whole blend report true.
    b.advanceAnswer = true;
    EXPECT_TRUE(named.Advance(0.1));
}

TEST(AnimationGluer, MaskRefreshAndNames) {
    Fixed top("wave.bsa", 0.5f, 1.0f, 10, true), bottom("walk.bsa", 0.0f, 5.0f, 20);
    Skeleton_c s;
    s.Allocate(9);
    // Bones 3 to 7 count as upper body and 7 is also marked as left arm. With a gluer built with
    // false that extra mark makes no difference: bone 7 is expected from the top like the other
    // four.
    for (int i = 3; i <= 7; ++i) s.bones[i].flags = BoneFlag_UpperBody | (i == 7 ? std::uint32_t{BoneFlag_LeftArm} : 0u);
    AnimationGluer_c glue(false);
    glue.SetBottom(&bottom);
    BoneTransform_t t;
    EXPECT_EQ(glue.GetTransform(&t, 4)->translation[0], 5.0f);  // no top: the bottom answers
    glue.SetTop(&top);
    glue.BuildMask(&s);
    EXPECT_EQ(glue.GetBoneCount(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(glue.GetTransform(&t, i)->translation[0], i >= 3 && i <= 7 ? 1.0f : 5.0f) << i;
    EXPECT_EQ(glue.GetPlaybackMode(), AnimPlay_Loop);  // a looping source makes the glue loop
    // The top has 10 frames and the bottom 20, and the longer count is reported.
    EXPECT_EQ(glue.GetFrameCount(), 20);
    EXPECT_STREQ(glue.GetName(), "Top: wave.bsa Bottom: walk.bsa");
    glue.SetFlags(AnimFlag_NoRootMotion);
    EXPECT_EQ(bottom.GetFlags(), AnimFlag_NoRootMotion);
    // The bottom's box 0 would reach 6, so 1 shows that the flag made the gluer use box 1 of its
    // sources.
    EXPECT_EQ(glue.GetBox()->max.x, 1.0f);
}

TEST(AnimationBlendDeathTest, CloneIsFatal) {
    // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run.
    // The message is matched as a regular expression, hence the escaped question mark.
    EXPECT_EXIT(AnimationBlender_c().Clone(), testing::ExitedWithCode(1), "Who call this\\?");
    EXPECT_EXIT(AnimationGluer_c().Clone(), testing::ExitedWithCode(1), "Who call this\\?");
}

TEST(AnimationBlend, StreamsRoundTrip) {
    std::string dir = testing::TempDir() + "blend_XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer and the name must end with them.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    AnimationInstallLoaders();
    for (const char* name : {"walk.bsa", "wave.bsa"}) {
        RawAnimationData_c d;
        d.Allocate(12, 2);
        const std::string path = dir + "/" + name;
        Writeable_c out(path.c_str(), kRawAnimationVersion);
        ASSERT_TRUE(out.Open());
        ASSERT_TRUE(d.Serialize(&out));
        ASSERT_TRUE(out.Close());
        ASSERT_TRUE(FileAddOneFile(path.c_str()));
    }
    auto read_file = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    // The ASSERT macros return from the function they stand in, so the lambda must return void,
    // and a failure leaves only the lambda.
    auto write_graph = [&](Animation_c* root, Serializer_c* factory, const std::string& path) {
        Writeable_c out(path.c_str(), 0x00010000);
        ASSERT_TRUE(out.Open());
        Serializer_c::SerializeGraphHeader(out, false);
        // The void pointer is made from an Animation_c pointer. Readers must therefore turn it
        // back into Animation_c first and only then cast down to the blender; a direct cast would
        // skip any pointer adjustment between the two.
        void* p = root;
        factory->WriteObject(out, &p);
        ASSERT_TRUE(out.Close());
    };
    Animation_c* walk = AnimationCreateByName("walk.bsa", nullptr);
    Animation_c* wave = AnimationCreateByName("wave.bsa", nullptr);
    ASSERT_NE(walk, nullptr);
    walk->SetPlaybackMode(AnimPlay_Loop);
    walk->SetFrame(4.5f);
    AnimationBlender_c blend;
    blend.AddSource(walk, 1.0f);
    blend.AddSource(wave, 0.5f);
    write_graph(&blend, blend.GetSerializer(), dir + "/blend.bin");
    const std::vector<std::uint8_t> first = read_file(dir + "/blend.bin");

    Readable_c in(first.data(), static_cast<std::uint32_t>(first.size()), "blend.bin", 0x00010000);
    ASSERT_TRUE(in.Open());
    Serializer_c::SerializeGraphHeader(in, false);
    void* read = nullptr;
    Serializer_c::ReadObject(in, &read);
    ASSERT_NE(read, nullptr);
    auto* back = static_cast<AnimationBlender_c*>(static_cast<Animation_c*>(read));
    ASSERT_EQ(back->GetSourceCount(), 2);
    EXPECT_STREQ(back->GetEntry(0).source->GetName(), "walk.bsa");
    EXPECT_FLOAT_EQ(back->GetEntry(0).source->frame, 4.5f);
    EXPECT_EQ(back->GetEntry(0).source->playbackMode, AnimPlay_Loop);
    EXPECT_EQ(back->GetEntry(1).weight, 0.5f);
    // Re-written: the same bytes but for the identity word at the end.
    write_graph(back, back->GetSerializer(), dir + "/again.bin");
    std::vector<std::uint8_t> again = read_file(dir + "/again.bin");
    ASSERT_EQ(again.size(), first.size());
    // The last 8 bytes are left out: the identity word, which differs between two objects, and the
    // 4-byte end label after it.
    EXPECT_TRUE(std::equal(first.begin(), first.end() - 8, again.begin()));
    // The sources created by the read are separate from walk and wave, so each needs its own
    // Release here before the blender is deleted.
    for (int i = 0; i < 2; ++i) back->GetEntry(i).source->Release();
    delete back;

    // A reference to no source is 5 bytes; a named one 24 more than its text.
    auto ref_size = [&](Animation_c* source) {
        const std::string path = dir + "/ref.bin";
        Writeable_c out(path.c_str(), 0x00010000);
        EXPECT_TRUE(out.Open());
        SerializeAnimationRef(out, &source);
        EXPECT_TRUE(out.Close());
        return read_file(path).size() - 4;
    };
    EXPECT_EQ(ref_size(nullptr), 5u);
    // The name is 8 characters and a terminator, so 9 bytes, and the whole reference takes 37.
    EXPECT_EQ(ref_size(walk), 4u + 9 + 24);

    // A stored source count of 5 is refused.
    std::vector<std::uint8_t> bad = first;
    // From the end: end label, identity, two entries, frame count, then the count.
    const std::size_t count_at = first.size() - (4 + 4 + 2 * (4 + 4 + 9 + 24) + 4 + 4);
    bad[count_at] = 5;
    // The hook lambda captures nothing, so the text can only leave it through a variable with
    // static storage.
    static std::string damage;
    // With the hook installed the fatal error returns to the reader, so the test can go on and
    // look at the message. It must be taken out again afterwards, as it is shared by the whole
    // process.
    Serializer_c::SetFatalHook([](const char* text) { damage = text; });
    Readable_c bin(bad.data(), static_cast<std::uint32_t>(bad.size()), "bad.bin", 0x00010000);
    ASSERT_TRUE(bin.Open());
    Serializer_c::SerializeGraphHeader(bin, false);
    void* nothing = nullptr;
    Serializer_c::ReadObject(bin, &nothing);
    EXPECT_NE(damage.find("5 sources"), std::string::npos) << damage;
    Serializer_c::SetFatalHook(nullptr);
    // The refused read may still have handed back an object, which then belongs to the test and is
    // deleted along the same cast path as above.
    if (nothing != nullptr) delete static_cast<AnimationBlender_c*>(static_cast<Animation_c*>(nothing));

    walk->Release();
    wave->Release();
    FileRemoveAll();
    std::filesystem::remove_all(dir);
}

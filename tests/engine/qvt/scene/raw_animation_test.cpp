/*
 * Small animation files are written into a temporary folder, added to the file table one by one
 * and loaded back by bare name. A loader refusal shows as a null result plus a warning text, which
 * a callback gathers in a shared list. Instances made from a name share reference-counted data
 * through a cache, so the order of releases matters: the last one makes the cache forget the name.
 * Key values follow a simple formula of frame and bone, which lets interpolation, stepping and
 * playback be checked against hand-worked numbers.
 */
#include "engine/qvt/scene/raw_animation.h"
#include "engine/qvt/scene/packed_animation.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace platform;

namespace {

std::vector<std::string> g_raw_warnings;
// The callback is a plain function with no fixture to reach, hence the list at namespace scope.
// Each text is copied into a string and so outlives the call.
void CollectRawWarning(const char* text) { g_raw_warnings.push_back(text); }

class RawAnimationTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "raw_XXXXXX";
        // mkdtemp replaces the six X's in place, so from here on dir_ holds the real folder name.
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        WarningCallbacks().Add(&CollectRawWarning);
        g_raw_warnings.clear();
        AnimationInstallLoaders();
    }
    void TearDown() override {
        // The list is global, so a callback left registered would go on collecting in later tests.
        // The table is emptied before the folder its entries point into is deleted.
        WarningCallbacks().Remove(&CollectRawWarning);
        FileRemoveAll();
        std::filesystem::remove_all(dir_);
    }

    // frames x bones: bone b at frame f turns (f + b) * 0.1 rad about y and
    // stands at (f, b, 2f).
    static void Fill(RawAnimationData_c& d, std::int32_t frames, std::int32_t bones) {
        d.Allocate(frames, bones);
        for (int f = 0; f < frames; ++f)
            for (int b = 0; b < bones; ++b) {
                const float a = (f + b) * 0.1f;
                // A turn by a about y is the quaternion (0, sin(a/2), 0, cos(a/2)), stored x, y,
                // z, w. Key(3, 1) turns 0.4 rad, so it holds sin 0.2 and cos 0.2 and stands at (3,
                // 1, 6).
                d.Key(f, b) = BoneTransform_t{{0, std::sin(a / 2), 0, std::cos(a / 2)}, {float(f), float(b), 2.0f * f}, 0};
            }
    }

    // The file has to be closed before it is added, so that the table gets a complete one. The
    // full path is returned for a test that patches the bytes afterwards; loading goes by the bare
    // name.
    std::string Write(RawAnimationData_c& d, const char* name, std::uint32_t version) {
        const std::string path = dir_ + "/" + name;
        Writeable_c out(path.c_str(), version);
        EXPECT_TRUE(out.Open());
        EXPECT_TRUE(d.Serialize(&out));
        EXPECT_TRUE(out.Close());
        EXPECT_TRUE(FileAddOneFile(path.c_str()));
        return path;
    }
    void WriteText(const char* name, const char* text) {
        const std::string path = dir_ + "/" + name;
        // Binary mode keeps "\r\n" exactly as given. The temporary stream closes at the end of
        // this statement, before the file is added.
        std::ofstream(path, std::ios::binary) << text;
        EXPECT_TRUE(FileAddOneFile(path.c_str()));
    }

    std::string dir_;
};

}  // namespace

TEST_F(RawAnimationTest, ArchiveVersionsAndBoxes) {
    RawAnimationData_c d;
    Fill(d, 4, 2);
    d.boxCount = 3;
    for (int b = 0; b < 3; ++b) d.boxes[b] = BoundingBox_t{{-1.0f - b, 0, 0, 1}, {1.0f + b, 1, 1, 1}};
    struct Case {
        const char* name;
        std::uint32_t version;
        std::int32_t boxes;
    };
    // The archive version decides how many boxes a file carries: none, two or three. boxCount is
    // set to match before each write.
    for (const Case& c : {Case{"v20.bsa", 0x00020000, 0}, Case{"v21.bsa", 0x00020001, 2}, Case{"v22.bsa", 0x00020002, 3}}) {
        d.boxCount = c.boxes;
        Write(d, c.name, c.version);
        RawAnimationData_c* r = LoadRawAnimationData(c.name);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(r->boxCount, c.boxes);
        EXPECT_EQ(r->frameCount, 4);
        EXPECT_EQ(r->Key(3, 1).translation[2], 6.0f);
        Animation_c* a = r->CreateInstance();
        EXPECT_EQ(a->GetBox() == nullptr, c.boxes == 0);
        if (c.boxes == 2) {
            // With two boxes stored, the third slot has to read as empty rather than hold
            // leftovers.
            EXPECT_TRUE(BoundingBox_IsEmpty(&r->boxes[2]));
        }
        if (c.boxes == 3) {
            // Box b starts at x = -1 - b, so box 2 gives -3.
            EXPECT_EQ(r->boxes[2].min.x, -3.0f);
        }
        a->Release();
        // The loader handed out a reference of its own, which is dropped separately from the
        // instance's.
        r->ReleaseRef();
    }
    // Refusals name the file and load nothing.
    RawAnimationData_c empty;
    // Zero frames: the file is written without trouble, and it is the load that refuses it.
    empty.Allocate(0, 2);
    Write(empty, "none.bsa", kRawAnimationVersion);
    EXPECT_EQ(LoadRawAnimationData("none.bsa"), nullptr);
    d.boxCount = 3;
    const std::string path = Write(d, "boxes.bsa", kRawAnimationVersion);
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // Goes 76 bytes back from the end, over three boxes of 24 bytes and the 4-byte count in
        // front of them. The count then says 4 while data for 3 follows.
        f.seekp(-static_cast<std::streamoff>(3 * 24 + 4), std::ios::end);
        const std::int32_t four = 4;
        f.write(reinterpret_cast<const char*>(&four), 4);
    }
    FileRemoveAll();
    ASSERT_TRUE(FileAddOneFile(path.c_str()));
    EXPECT_EQ(LoadRawAnimationData("boxes.bsa"), nullptr);
    EXPECT_EQ(LoadRawAnimationData("missing.bsa"), nullptr);
    // One warning per refusal, in the order of the loads. The three good loads above added none,
    // since the list was cleared in SetUp.
    ASSERT_EQ(g_raw_warnings.size(), 3u);
    EXPECT_NE(g_raw_warnings[0].find("none.bsa"), std::string::npos);
    EXPECT_NE(g_raw_warnings[1].find("4 boxes"), std::string::npos);
    EXPECT_EQ(g_raw_warnings[2], "Unable to load animation 'missing.bsa'.");
}

TEST_F(RawAnimationTest, InterpolationStepKeysAndPlayback) {
    RawAnimationData_c d;
    Fill(d, 10, 4);
    Write(d, "wave.bsa", kRawAnimationVersion);
    // Each line is a bone and a frame: bones 0 and 3 step at frame 5. The last pair lies outside
    // the 4 bones and 10 frames, and the load must still succeed. The step file goes with the
    // animation by its base name, "wave".
    WriteText("wave.bft", "0 5\r\n3 5\r\n99 99");
    Animation_c* a = AnimationCreateByName("wave.bsa", nullptr);
    ASSERT_NE(a, nullptr);
    auto* raw = static_cast<RawAnimation_c*>(a);
    BoneTransform_t t, k2, k3;
    // GetKey takes bone, then frame, the reverse of Key(frame, bone) in the data.
    raw->GetKey(&k2, 1, 2);
    raw->GetKey(&k3, 1, 3);
    a->SetFrame(2.25f);
    a->GetTransform(&t, 1);
    const D3DXQUATERNION q2{k2.rotation[0], k2.rotation[1], k2.rotation[2], k2.rotation[3]},
        q3{k3.rotation[0], k3.rotation[1], k3.rotation[2], k3.rotation[3]};
    D3DXQUATERNION q;
    // Frame 2.25 is a quarter of the way from key 2 to key 3: the translation becomes (2.25, 1,
    // 4.5), and the rotation has to match a slerp at 0.25.
    D3DXQuaternionSlerp(&q, &q2, &q3, 0.25f);
    EXPECT_FLOAT_EQ(t.rotation[1], q.y);
    EXPECT_FLOAT_EQ(t.translation[0], 2.25f);
    EXPECT_FLOAT_EQ(t.translation[2], 4.5f);

    // Bones 0 and 3 hold frame 5's key over [5, 6); bone 1 moves on.
    for (float f : {5.0f, 5.5f, 5.99f}) {
        a->SetFrame(f);
        EXPECT_EQ(a->GetTransform(&t, 0)->translation[0], 5.0f) << f;
        // t still holds bone 0 here; the next GetTransform overwrites it.
        EXPECT_EQ(t.stepFlag, 1);
        EXPECT_EQ(a->GetTransform(&t, 3)->translation[0], 5.0f);
        EXPECT_FLOAT_EQ(a->GetTransform(&t, 1)->translation[0], f);
    }
    a->SetFrame(6.5f);
    EXPECT_FLOAT_EQ(a->GetTransform(&t, 0)->translation[0], 6.5f);

    // Loop 9.5 blends keys 9 and 0; Once 9.999 shows key 9.
    a->SetPlaybackMode(AnimPlay_Loop);
    a->SetFrame(9.5f);
    // Halfway between x = 9 at key 9 and x = 0 at key 0 is 4.5.
    EXPECT_FLOAT_EQ(a->GetTransform(&t, 2)->translation[0], 4.5f);
    a->SetPlaybackMode(AnimPlay_Once);
    a->SetFrame(9.999f);
    EXPECT_FLOAT_EQ(a->GetTransform(&t, 2)->translation[0], 9.0f);
    a->SetFrame(-3.0f);  // before the first key: key 0
    EXPECT_EQ(a->GetTransform(&t, 2)->translation[0], 0.0f);

    // Advance.
    a->SetFrame(1.0f);
    // The rate is 25 frames a second, so 0.1 s moves 2.5 frames, from 1 to 3.5. A whole second
    // would then reach 28.5, which stops at 9.999 and returns false.
    EXPECT_TRUE(a->Advance(0.1));
    EXPECT_FLOAT_EQ(a->GetFrame(), 3.5f);
    EXPECT_FALSE(a->Advance(1.0));
    EXPECT_FLOAT_EQ(a->GetFrame(), 9.999f);
    a->playbackMode = AnimPlay_Range;
    a->firstFrame = 2;
    a->lastFrame = 8;
    a->frame = 3.0f;
    // 0.04 s is one frame, from 3 to 4 and still inside 2 to 8, yet a range playback returns false
    // even then.
    EXPECT_FALSE(a->Advance(0.04));
    EXPECT_FALSE(a->Advance(1.0));
    EXPECT_FLOAT_EQ(a->GetFrame(), 7.999f);
    a->playbackMode = AnimPlay_Once;
    a->frame = 0.0f;
    a->locked = 1;
    // The lock is shorter than the step. The whole 2.5 frames are still played, and the remaining
    // time stops at 0 instead of going to -0.05.
    a->lockTime = 0.05f;
    EXPECT_TRUE(a->Advance(0.1));
    EXPECT_FLOAT_EQ(a->GetFrame(), 2.5f);
    EXPECT_EQ(a->lockTime, 0.0f);
    EXPECT_TRUE(a->Advance(0.1));
    EXPECT_FLOAT_EQ(a->GetFrame(), 2.5f);  // the lock ran out: no move
    a->Release();
}

TEST_F(RawAnimationTest, SharedDataCacheAndObjectGraphs) {
    RawAnimationData_c d;
    Fill(d, 6, 2);
    Write(d, "run.bsa", kRawAnimationVersion);
    Animation_c* a = AnimationCreateByName("run.bsa", nullptr);
    Animation_c* b = AnimationCreateByName("run.bsa", nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->GetData(), b->GetData());
    EXPECT_EQ(a->GetData()->refCount, 2);
    EXPECT_STREQ(a->GetName(), "run.bsa");
    Animation_c* c = a->Clone();
    // A clone takes one more reference on the same data instead of copying the keys.
    EXPECT_EQ(c->GetData()->refCount, 3);
    c->Release();
    b->Release();
    // Another spelling misses the cache and loads a second copy; dropping
    // that copy leaves the first one's entry alone.
    Animation_c* other = AnimationCreateByName("RUN.BSA", nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->GetData(), a->GetData());
    other->Release();
    Animation_c* same = AnimationCreateByName("run.bsa", nullptr);
    EXPECT_EQ(same->GetData(), a->GetData());
    same->Release();

    // A graph holding the animation by name.
    const std::string path = dir_ + "/graph.bin";
    {
        Writeable_c out(path.c_str(), 0x00010000);
        ASSERT_TRUE(out.Open());
        // Writer and reader both pass the graph header before the object, with the same version,
        // or the reader would start at the wrong place.
        Serializer_c::SerializeGraphHeader(out, false);
        void* p = a;
        static_cast<RawAnimation_c*>(a)->GetSerializer()->WriteObject(out, &p);
        ASSERT_TRUE(out.Close());
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    Readable_c r(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "graph.bin", 0x00010000);
    ASSERT_TRUE(r.Open());
    Serializer_c::SerializeGraphHeader(r, false);
    void* read = nullptr;
    Serializer_c::ReadObject(r, &read);
    ASSERT_NE(read, nullptr);
    auto* back = static_cast<Animation_c*>(static_cast<RawAnimation_c*>(read));
    // The graph stores the name, and the read finds the cached data because a is still alive; a
    // must not be released earlier.
    EXPECT_EQ(back->GetData(), a->GetData());
    back->Release();
    a->Release();  // the last reference: the cache forgets the data
    RawAnimationData_c* again = LoadRawAnimationData("run.bsa");
    ASSERT_NE(again, nullptr);
    // A count of 1 shows a fresh load: an entry still in the cache would have counted higher.
    EXPECT_EQ(again->refCount, 1);
    again->ReleaseRef();
}

TEST_F(RawAnimationTest, NamesOfLoadedAnimations) {
    RawAnimationData_c d;
    Fill(d, 3, 1);
    Write(d, "zeta.bsa", kRawAnimationVersion);
    Write(d, "alpha.bsa", kRawAnimationVersion);
    {
        std::vector<AnimKey104_t> keys(2);
        keys[0].bytes[0] = keys[1].bytes[0] = 0;
        PackedAnimationData104_c packed;
        ASSERT_TRUE(packed.SetKeys(2, 1, keys, 0, 1));
        const std::string path = dir_ + "/jump.bca";
        Writeable_c out(path.c_str(), kPackedAnimationVersion);
        ASSERT_TRUE(out.Open());
        ASSERT_TRUE(packed.Serialize(&out));
        ASSERT_TRUE(out.Close());
        ASSERT_TRUE(FileAddOneFile(path.c_str()));
    }
    // The old entry shows that the list is replaced, not appended to. Files that are only in the
    // file table do not count as loaded.
    std::vector<const char*> names = {"stale"};
    CollectAnimationNames(&names);
    EXPECT_TRUE(names.empty());
    RawAnimationData_c* z = LoadRawAnimationData("zeta.bsa");
    RawAnimationData_c* a = LoadRawAnimationData("alpha.bsa");
    AnimationData_i* j = LoadPackedAnimationData("jump.bca");
    ASSERT_NE(j, nullptr);
    CollectAnimationNames(&names);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_STREQ(names[0], "jump.bca");  // packed first
    // alpha comes before zeta although it was loaded after it.
    EXPECT_STREQ(names[1], "alpha.bsa");
    EXPECT_STREQ(names[2], "zeta.bsa");
    z->ReleaseRef();
    CollectAnimationNames(&names);
    // Dropping the only reference to zeta takes its name off the list at once.
    EXPECT_EQ(names.size(), 2u);
    a->ReleaseRef();
    j->ReleaseRef();
}

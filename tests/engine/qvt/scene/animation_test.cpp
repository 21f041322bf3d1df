/*
 * Exercises animation playback settings, box choice, part hiding and creation by file name, using
 * in-memory sources in place of real files. Two fake loaders record each name they are asked for
 * and hand back 30-frame data tagged packed or raw, so a test can tell which form was chosen and
 * in what order the forms were tried. The record and the packed switch are globals and the loader
 * table outlives a test, so the creation test sets them before each lookup.
 */
#include "engine/qvt/scene/animation.h"

#include "tests/engine/qvt/scene/frame_animation_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TestSource = animtest::test_animation_c;
using TestData = animtest::test_anim_data_c;

std::vector<std::string> g_asked;
bool g_packedExists = false;

AnimationData_i* PackedLoader(const char* name) {
    g_asked.push_back(name);
    return g_packedExists ? new TestData(30, "packed") : nullptr;
}
AnimationData_i* RawLoader(const char* name) {
    g_asked.push_back(name);
    return new TestData(30, "raw");
}

}  // namespace

// Each row writes mode and range straight into the fields, skipping the setters, so SetFrame meets
// exactly those values. With 10 frames, Loop turns 23.5 into 3.5 by dropping two whole lengths,
// and LoopRange 10 to 20 turns 35.25 into 15.25. A Range ending at 10 gives 9.999 rather than 10,
// because the frame must stay below the count.
TEST(Animation, FreshStateAndSetFrameByMode) {
    TestSource a(nullptr, 10);
    EXPECT_EQ(a.GetFrameRate(), 25.0f);
    EXPECT_EQ(a.GetPlaybackMode(), AnimPlay_Once);
    std::int32_t first = -9, last = -9;
    a.GetFrameRange(&first, &last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(a.flags | a.hiddenParts | a.locked, 0u);

    struct Case {
        std::int32_t mode, first, last;
        float t, expected;
    };
    const Case cases[] = {
        {AnimPlay_Once, 0, 0, 10.0f, 9.999f},
        {AnimPlay_Once, 0, 0, 9.9995f, 9.999f},
        {AnimPlay_Once, 0, 0, -3.0f, -3.0f},
        {AnimPlay_Loop, 0, 10, 23.5f, 3.5f},
        {AnimPlay_Loop, 0, 10, 9.5f, 9.5f},
        {AnimPlay_LoopRange, 10, 20, 20.5f, 10.5f},
        {AnimPlay_LoopRange, 10, 20, 35.25f, 15.25f},
        {AnimPlay_LoopRange, 10, 20, 3.0f, 3.0f},  // below the range: unchanged
        {AnimPlay_LoopRange, 4, 4, 9.5f, 4.0f},    // no length: holds the start
        {AnimPlay_Range, 4, 8, 4.7f, 4.0f},
        {AnimPlay_Range, 4, 8, 5.5f, 5.5f},
        {AnimPlay_Range, 4, 8, 12.0f, 8.0f},
        {AnimPlay_Range, 4, 10, 12.0f, 9.999f},
    };
    for (const Case& c : cases) {
        a.playbackMode = c.mode;
        a.firstFrame = c.first;
        a.lastFrame = c.last;
        a.SetFrame(c.t);
        EXPECT_FLOAT_EQ(a.GetFrame(), c.expected) << "mode " << c.mode << " t " << c.t;
    }
    // The last table row left the range at 4 to 10; switching to Loop replaces it with 0 to 10,
    // and a looping source reports length -1.
    a.SetPlaybackMode(AnimPlay_Loop);
    a.GetFrameRange(&first, &last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 10);  // the count itself
    EXPECT_EQ(a.GetLength(), -1);

    TestSource b(nullptr, 30);
    // The end is cut to the last valid index, 30 - 1 = 29, while a negative start is stored as
    // given.
    b.SetFrameRange(-5, 100);
    b.GetFrameRange(&first, &last);
    EXPECT_EQ(first, -5);
    EXPECT_EQ(last, 29);
    TestSource c(nullptr, 50);
    EXPECT_EQ(c.GetLength(), 50);
    // 50 frames at the default rate of 25 last 2 seconds; a looping mode answers with a negative
    // duration instead.
    EXPECT_DOUBLE_EQ(c.GetDuration(), 2.0);
    c.SetPlaybackMode(AnimPlay_LoopRange);
    EXPECT_LT(c.GetDuration(), 0.0);
}

// EXPECT_EXIT runs its statement in a child process, so the exit does not end the test run, and
// matches the message as a regular expression, hence the escaped final dot. The names cover a
// wrong extension, none at all, a bare extension without its dot, and a name whose last letters
// fit but lack the dot.
TEST(AnimationDeathTest, UnknownModeAndExtensionsAreFatal) {
    EXPECT_EXIT(
        {
            TestSource a(nullptr, 10);
            a.playbackMode = 7;
            a.SetFrame(1.0f);
        },
        testing::ExitedWithCode(1), "INTERNAL ERROR: unknown animation playback mode '7'\\.");
    for (const char* name : {"walk.bft", "walk", "bsa", "walk.bsb", "walkxbsa"})
        EXPECT_EXIT(AnimationCreateByName(name, nullptr), testing::ExitedWithCode(1),
                    std::string("Unknown extension in animation name '") + name + "'\\.");
}

TEST(Animation, HiddenPartsBoxesAndClamp) {
    TestSource a(nullptr, 10);
    // A combined mask does not hide both parts: 8 | 4 leaves just 8 set. Separate calls accumulate
    // to 12, and a mask of 0 clears the whole set.
    a.HideParts(8 | 4);
    EXPECT_EQ(a.hiddenParts, 8u);
    a.HideParts(0);
    a.HideParts(4);
    a.HideParts(8);
    EXPECT_EQ(a.hiddenParts, 12u);
    a.ShowParts(4);
    EXPECT_EQ(a.hiddenParts, 8u);
    a.HideParts(0);
    EXPECT_EQ(a.hiddenParts, 0u);

    TestData* data = new TestData(10, "raw");
    TestSource s(data, 10);
    EXPECT_EQ(s.GetBox(), nullptr);  // no boxes
    data->boxCount = 3;
    EXPECT_EQ(s.GetBox(), &data->boxes[0]);
    s.flags = AnimFlag_NoRootMotion;
    EXPECT_EQ(s.GetBox(), &data->boxes[1]);
    // Frame 9.5 lies in frame 9, the last of 10. The third box is used there only if it exists, so
    // with boxCount 2 the choice falls back to the box for no root motion.
    s.SetFrame(9.5f);  // the last frame, Once: the last-frame box wins
    EXPECT_EQ(s.GetBox(), &data->boxes[2]);
    data->boxCount = 2;
    EXPECT_EQ(s.GetBox(), &data->boxes[1]);
    data->ReleaseRef();  // the source keeps its own reference
    EXPECT_EQ(data->refCount, 1);

    const float lo = 0, hi = 1;
    for (float v : {-1.0f, 0.5f, 2.0f}) {
        const float expected = v < lo ? lo : v > hi ? hi : v;
        EXPECT_EQ(ClampFloat(&v, &lo, &hi), expected);
    }
}

TEST(Animation, CreateByNamePrefersThePackedForm) {
    AnimationSetLoader(".bca", &PackedLoader);
    AnimationSetLoader(".bsa", &RawLoader);
    g_asked.clear();
    g_packedExists = true;
    // The upper-case extension is still recognised, and the packed name is built by replacing it
    // while the rest keeps its case. As the packed loader succeeds, the raw one is not asked.
    Animation_c* a = AnimationCreateByName("anims/Walk.BSA", nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(static_cast<TestData*>(a->GetData())->Kind(), "packed");
    EXPECT_EQ(a->GetData()->refCount, 1);  // the loader's reference was dropped
    EXPECT_EQ(g_asked, (std::vector<std::string>{"anims/Walk.bca"}));
    a->Release();

    g_asked.clear();
    g_packedExists = false;
    TestSource settings(nullptr, 100);
    settings.frameRate = 12.0f;
    settings.playbackMode = AnimPlay_Range;
    settings.firstFrame = -4;
    settings.lastFrame = 90;
    settings.frame = 77.0f;
    settings.flags = AnimFlag_NoRootZ;
    settings.hiddenParts = 4;
    settings.locked = 1;
    // Settings are fitted to the 30 loaded frames: the range -4 to 90 becomes 0 to 30, and frame
    // 77 ends at 29.999. Rate, mode and flags carry over, but hidden parts and the lock do not.
    Animation_c* b = AnimationCreateByName("walk.bca", &settings);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(static_cast<TestData*>(b->GetData())->Kind(), "raw");
    EXPECT_EQ(g_asked, (std::vector<std::string>{"walk.bca", "walk.bsa"}));
    EXPECT_EQ(b->frameRate, 12.0f);
    EXPECT_EQ(b->playbackMode, AnimPlay_Range);
    EXPECT_EQ(b->firstFrame, 0);
    EXPECT_EQ(b->lastFrame, 30);
    EXPECT_FLOAT_EQ(b->frame, 29.999f);
    EXPECT_EQ(b->flags, AnimFlag_NoRootZ);
    EXPECT_EQ(b->hiddenParts, 0u);
    EXPECT_EQ(b->locked, 0);
    b->Release();

    AnimationSetLoader(".bsa", nullptr);  // a null loader removes the row
    // Captureless lambdas convert to plain loader pointers; with both forms failing, creation
    // returns null instead of exiting.
    AnimationSetLoader(".bca", [](const char*) -> AnimationData_i* { return nullptr; });
    AnimationSetLoader(".bsa", [](const char*) -> AnimationData_i* { return nullptr; });
    EXPECT_EQ(AnimationCreateByName("walk.bsa", nullptr), nullptr);
}

// AVI and DDV textures on the null device: AVI frames by the module clock
// (whole frames only, the fraction dropped), looping and stopping, the
// picture's top row on the texture's first row, device loss and reset, the
// fatal texts of files that cannot play; DDV frames by the clock, its rate
// line and the names that fail.
#include "engine/qvt/render/render_acquire.h"
#include "tests/engine/qvt/render/video_texture_fixture.h"
#include "tests/platform/avi/avi_fixture.h"
#include "tests/platform/d3d9/dds_fixture.h"

#include <cmath>
#include <cstring>

using namespace platform;
namespace null = platform::d3d9null;
using video_test::VideoTest;
using video_test::warnings;

namespace video_avi_ddv_test {

// The texel at (x, y) of an A8R8G8B8 level read back.
std::uint32_t texelAt(const std::vector<std::uint8_t>& level, std::int32_t width, std::int32_t x, std::int32_t y) {
    std::uint32_t v = 0;
    // The level is packed without row padding, so in a width of 4 the texel (3, 2) starts at byte
    // (2 * 4 + 3) * 4 = 44. Copying the bytes avoids reading an integer through a byte pointer.
    std::memcpy(&v, level.data() + (static_cast<std::size_t>(y) * width + x) * 4, 4);
    return v;
}

class AviTextureTest : public VideoTest {
protected:
    // The clip is written before the first Start, so that the file module finds it when it
    // registers the folder. The answer is null if the load fails or gives another kind of texture.
    RenderAviTexture_c* load(const char* name, const avi_fixture::Clip& clip) {
        Write(name, avi_fixture::aviBytes(clip));
        if (!files_) Start();
        return dynamic_cast<RenderAviTexture_c*>(RenderLoadTexture(name, D3DPOOL_MANAGED));
    }
    // The frame number the shown display texture holds (the clip's frames
    // carry it below their red top row).
    static std::int32_t shownFrame(RenderAviTexture_c* t) {
        // There are two display textures, and m_iCurrent tells which of them is shown.
        const std::vector<std::uint8_t> level = level0(t->m_pTexture[t->m_iCurrent].pHandle);
        if (level.empty()) return -1;
        // The mask drops alpha. A picture stored bottom row first and not turned over would fail
        // here.
        EXPECT_EQ(texelAt(level, t->width(), 0, 0) & 0xFFFFFF, 0xFF0000u) << "the top row is the picture's top row";
        // The bottom row carries the frame number in its lowest byte, so a clip needs at least two
        // rows to be checked this way.
        return static_cast<std::int32_t>(texelAt(level, t->width(), 0, t->height() - 1) & 0xFF);
    }
};

TEST_F(AviTextureTest, BindsAdvanceWholeFramesByTheModuleClock) {
    RenderAviTexture_c* avi = load("clip.avi", avi_fixture::numberedClip(4, 3, 10));
    ASSERT_NE(avi, nullptr);
    EXPECT_EQ(avi->width(), 4);
    EXPECT_EQ(avi->height(), 3);
    EXPECT_EQ(avi->FrameCount(), 10);
    EXPECT_FLOAT_EQ(avi->FramesPerSecond(), 10.0f);
    EXPECT_EQ(shownFrame(avi), 0);
    struct Step {
        double time;
        std::int32_t frame;
    };
    // 0.25 s moves 2 frames and drops the quarter; 0.05 s later nothing
    // moves; 0.10 s after the last advance is one frame; ten frames more
    // come round to the same frame.
    const Step steps[] = {{0.25, 2}, {0.30, 2}, {0.34, 2}, {0.36, 3}, {1.37, 3}, {1.58, 5}};
    // The reference time moves only when a frame does. At 0.34 the distance from 0.25 is 0.9
    // frames and nothing happens; at 0.36 it is 1.1, which gives one frame. From 0.36 to 1.37 is
    // 10.1 frames, so 3 + 10 wraps to 3, and the last step of 2.1 frames ends on 5.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.time);
        setTime(s.time);
        avi->SetTexture(0);
        EXPECT_EQ(avi->CurrentFrame(), s.frame);
        EXPECT_EQ(shownFrame(avi), s.frame);
        EXPECT_EQ(RenderGetBoundTexture(0), nullptr);  // bound past the cache
    }
    // New frames reach the display textures through UpdateTexture, which copies from the system
    // memory texture.
    EXPECT_NE(null::count_calls("UpdateTexture("), 0);
    RenderReleaseObject(avi);
    EXPECT_EQ(RenderFindLoadedTexture("clip.avi"), nullptr);
}

TEST_F(AviTextureTest, ANonLoopingClipStopsOnItsLastFrameALoopingOneWraps) {
    RenderAviTexture_c* avi = load("clip.avi", avi_fixture::numberedClip(2, 2, 10));
    ASSERT_NE(avi, nullptr);
    avi->SetLoop(false);
    setTime(0.7);
    avi->SetTexture(0);
    EXPECT_FALSE(avi->IsFinished());
    // 2.3 seconds are 23 frames, far past the end, so the clip is held at frame 9 and reported as
    // finished.
    setTime(3.0);
    avi->SetTexture(0);
    EXPECT_EQ(avi->CurrentFrame(), 9);
    EXPECT_TRUE(avi->IsFinished());
    EXPECT_EQ(shownFrame(avi), 9);
    // Looping goes on from the last frame, timed from the bind at 3.0, so the time before that is
    // not made up.
    avi->SetLoop(true);
    setTime(3.41);  // 9 + 4 wraps to 3
    avi->SetTexture(0);
    EXPECT_EQ(avi->CurrentFrame(), 3);
    EXPECT_EQ(shownFrame(avi), 3);
    RenderReleaseObject(avi);
}

TEST_F(AviTextureTest, ALostDeviceDropsTheDisplayTexturesAndTheResetShowsTheCurrentFrame) {
    RenderAviTexture_c* avi = load("clip.avi", avi_fixture::numberedClip(4, 2, 10));
    ASSERT_NE(avi, nullptr);
    setTime(0.5);
    avi->SetTexture(0);
    ASSERT_EQ(avi->CurrentFrame(), 5);
    // The address of the system memory texture is kept, to tell later whether it survived the loss
    // or was made again.
    IDirect3DTexture9* upload = avi->m_pSysTexture.pHandle;
    calls().clear();
    null::lose_device(1);
    EXPECT_TRUE(RenderAcquireDevice());
    // The reset is refused while a default-pool texture lives: it went.
    EXPECT_EQ(null::count_calls("Reset("), 1);
    const int reset = find("Reset(");
    // The search starts at the position of the reset, so the creations found are those that follow
    // it.
    EXPECT_GT(find("CreateTexture(4, 2, 1, 0x200", reset), reset);  // dynamic display textures again
    EXPECT_EQ(avi->m_pSysTexture.pHandle, upload);  // kept: not everything was released
    ASSERT_NE(avi->m_pTexture[0].pHandle, nullptr);
    ASSERT_NE(avi->m_pTexture[1].pHandle, nullptr);
    // The new display textures hold the current frame at once, before another bind and without the
    // clock moving.
    EXPECT_EQ(shownFrame(avi), 5);
    // With true, the loss releases the system memory texture as well, so the reset has to make it
    // again and fill it with frame 5.
    avi->deviceLost(true);
    EXPECT_EQ(avi->m_pSysTexture.pHandle, nullptr);
    EXPECT_EQ(avi->m_pTexture[avi->m_iCurrent].pHandle, nullptr);
    avi->deviceReset();
    EXPECT_EQ(shownFrame(avi), 5);
    RenderReleaseObject(avi);
}

TEST_F(AviTextureTest, AFrameThatCannotBeReadLeavesThePicture) {
    avi_fixture::Clip clip = avi_fixture::numberedClip(2, 2, 4);
    // Frame 2 of this clip is too short to fill the picture.
    clip.shortFrame = 2;
    RenderAviTexture_c* avi = load("clip.avi", clip);
    ASSERT_NE(avi, nullptr);
    setTime(0.1);
    avi->SetTexture(0);
    EXPECT_EQ(shownFrame(avi), 1);
    setTime(0.2);
    avi->SetTexture(0);
    // The frame counter follows the clock even when the read fails, while the texture keeps the
    // last good picture, frame 1.
    EXPECT_EQ(avi->CurrentFrame(), 2);
    EXPECT_EQ(shownFrame(avi), 1);
    RenderReleaseObject(avi);
}

TEST_F(AviTextureTest, FilesThatCannotPlayEndWithTheirPath) {
    avi_fixture::Clip compressed = avi_fixture::numberedClip(2, 2, 2);
    compressed.compression = 0x30355649;  // "IV50"
    compressed.handler = "IV50";
    Write("packed.avi", avi_fixture::aviBytes(compressed));
    std::vector<std::uint8_t> damaged = avi_fixture::aviBytes(avi_fixture::numberedClip(2, 2, 2));
    // Byte 8 begins the form type that follows the RIFF tag and size, so the file no longer says
    // that it is an AVI.
    damaged[8] = 'W';
    Write("damaged.avi", damaged);
    avi_fixture::Clip still = avi_fixture::numberedClip(2, 2, 0);
    Write("empty.avi", avi_fixture::aviBytes(still));
    Write("gone.avi", avi_fixture::aviBytes(avi_fixture::numberedClip(2, 2, 2)));
    Start();
    // The file is deleted after registration, so FileFind still knows it and the failure comes
    // from opening it.
    std::filesystem::remove(std::filesystem::path(root_) / "gone.avi");
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"packed.avi", ": no matching codec installed."},
        {"damaged.avi", ": file corrupt or format unrecognized."},
        {"empty.avi", ": file corrupt or format unrecognized."},
        {"gone.avi", ": open error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File_c* file = FileFind(c.name);
        ASSERT_NE(file, nullptr);
        char path[256];
        file->GetFullPath(path);
        // The constructor ends in the fatal error, and the text must be the full path followed by
        // the reason.
        EXPECT_EQ(fatalOf([&] { RenderAviTexture_c texture(file); }), std::string(path) + c.text);
        // The file must also be closed when the constructor is left through the fatal error.
        EXPECT_EQ(file->GetOpenCount(), 0);
    }
}

// ---------------------------------------------------------------------------
// DDV

class DdvTextureTest : public VideoTest {
protected:
    void SetUp() override {
        VideoTest::SetUp();
        dds_fixture::DdsSpec s = dds_fixture::rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
        s.width = s.height = 2;
        // The three small textures are written for every test here, and the lists refer to them by
        // name.
        for (const char* name : {"a.dds", "b.dds", "c.dds"}) Write(name, dds_fixture::ddsFile(s, 16));
    }
};

TEST_F(DdvTextureTest, FramesFollowTheClockAtTheFileRate) {
    // The text mixes a space after the equals sign, both kinds of line end, an empty line and a
    // last name without a line end. All of it must be read without a warning.
    WriteText("anim.ddv", "fps= 12\r\n\r\na.dds\nb.dds\r\nc.dds");
    Start();
    RenderTextureObject_c* ddv = RenderLoadTexture("anim.ddv", D3DPOOL_MANAGED);
    auto* list = dynamic_cast<RenderDDVTexture_c*>(ddv);
    ASSERT_NE(list, nullptr);
    EXPECT_FLOAT_EQ(list->FramesPerSecond(), 12.0f);
    ASSERT_EQ(list->FrameCount(), 3);
    // The frames are ordinary loaded textures, found under their own names.
    EXPECT_EQ(list->Frame(0), RenderFindLoadedTexture("a.dds"));
    EXPECT_EQ(list->Frame(2), RenderFindLoadedTexture("c.dds"));
    EXPECT_TRUE(warnings().empty());
    for (const double t : {0.0, 0.05, 0.09, 0.17, 0.25, 1.0, 10.5}) {
        SCOPED_TRACE(t);
        setTime(t);
        ddv->SetTexture(1);
        // The frame follows from the absolute time, not from the last bind as in an AVI: 0.17 s is
        // 2.04 frames and shows frame 2, and 0.25 s is frame 3, which wraps to 0.
        const int expected = static_cast<int>(std::floor(t * 12)) % 3;
        // Unlike an AVI, the list binds its frame through the cache, so the bound texture can be
        // asked for.
        EXPECT_EQ(RenderGetBoundTexture(1), list->Frame(expected));
    }
    RenderReleaseObject(ddv);
    // Its frames were the only holders of the three textures.
    EXPECT_EQ(RenderFindLoadedTexture("b.dds"), nullptr);
    EXPECT_EQ(FileFind("anim.ddv")->GetOpenCount(), 0);
}

TEST_F(DdvTextureTest, BadRatesAndNamesWarn) {
    struct Case {
        const char* text;
        float fps;
        int frames;
        std::vector<std::string> warned;  // "%s" stands for the list's name
    };
    const std::string badFps = "RenderDDVTexture_c::LoadFile(): bad fps (ddv=%s), setting 30.0";
    // A rate of zero or an empty one warns and falls back to 30, and a name that cannot be loaded
    // is left out while the rest of the list still counts. The last list has a valid rate but no
    // names, so it fails without a warning.
    const std::vector<Case> cases = {
        {"fps=0\na.dds\n", 30.0f, 1, {badFps}},
        {"fps=\nb.dds", 30.0f, 1, {badFps}},
        {"fps=5\nmissing.dds\nc.dds\n", 5.0f, 1,
         {"RenderDDVTexture_c::LoadFile(): failed to lock texture 'missing.dds' (ddv='%s')"}},
        // A last rate line with fewer than five bytes left is a name.
        {"a.dds\nfps=", 30.0f, 1, {"RenderDDVTexture_c::LoadFile(): failed to lock texture 'fps=' (ddv='%s')"}},
        {"fps=7", 7.0f, 0, {}},
    };
    // Every list is written before Start, so that the file module registers them together.
    for (std::size_t i = 0; i < cases.size(); ++i) WriteText("list" + std::to_string(i) + ".ddv", cases[i].text);
    Start();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.text);
        const std::string name = "list" + std::to_string(i) + ".ddv";
        warnings().clear();
        auto* ddv = new RenderDDVTexture_c();
        // The answer depends on the frames alone: a bad rate or a lost name does not fail the load
        // while one frame remains.
        EXPECT_EQ(ddv->LoadFile(FileFind(name.c_str())), c.frames > 0);
        EXPECT_FLOAT_EQ(ddv->FramesPerSecond(), c.fps);
        EXPECT_EQ(ddv->FrameCount(), c.frames);
        std::vector<std::string> expected;
        // The loop copies each string, so filling in the list's name leaves the table of cases
        // unchanged.
        for (std::string w : c.warned) expected.push_back(w.replace(w.find("%s"), 2, name));
        EXPECT_EQ(warnings(), expected);
        RenderReleaseObject(ddv);
    }
}

TEST_F(DdvTextureTest, AListWithoutAFrameOrNamingItselfGivesNoTexture) {
    WriteText("none.ddv", "fps=10\nmissing.dds\nalso-missing.dds\n");
    WriteText("self.ddv", "self.ddv\n");
    Start();
    EXPECT_EQ(RenderLoadTexture("none.ddv", D3DPOOL_MANAGED), nullptr);
    // Each name that fails gives its own warning.
    EXPECT_EQ(warnings().size(), 2u);
    EXPECT_EQ(RenderFindLoadedTexture("none.ddv"), nullptr);
    EXPECT_EQ(FileFind("none.ddv")->GetOpenCount(), 0);
    // A list that names itself must end with no texture instead of loading itself without end, and
    // its file must be closed again.
    EXPECT_EQ(RenderLoadTexture("self.ddv", D3DPOOL_MANAGED), nullptr);
    EXPECT_EQ(FileFind("self.ddv")->GetOpenCount(), 0);
}

}  // namespace video_avi_ddv_test

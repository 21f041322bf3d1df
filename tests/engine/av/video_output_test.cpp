// The picture buffers of the tracks on the null Direct3D device: texture
// sizes and the padding of the planes, the fitted draw, the device loss and
// reset, the gamma table.
#include "engine/av/manager.h"
#include "engine/av/video_output.h"
#include "engine/hw3d/focus.h"
#include "platform/d3d9/null_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The picture points into the three vectors, so this object must outlive its use, and a copy would
// still point at the source's planes. Samples depend on their index, cut to 8 bits, so neighbours
// differ and a wrong source column shows.
struct VoPlanes {
    std::vector<std::uint8_t> y, cb, cr;
    av::TrackPicture picture;
    VoPlanes(int width, int height) {
        y.resize(static_cast<std::size_t>(width * height));
        cb.resize(static_cast<std::size_t>(width / 2 * (height / 2)));
        cr.resize(cb.size());
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i) y[static_cast<std::size_t>(j * width + i)] = static_cast<std::uint8_t>(i + 3 * j);
        for (std::size_t k = 0; k < cb.size(); ++k) {
            cb[k] = static_cast<std::uint8_t>(k * 7);
            cr[k] = static_cast<std::uint8_t>(255 - k);
        }
        picture = {width, height, width, width / 2, height / 2, width / 2, y.data(), cb.data(), cr.data()};
    }
};

// Copies level 0 with the padding after each row: a texel starts at row * pitch + col * texel
// size. A failed lock gives an empty vector and leaves pitch as it was.
std::vector<std::uint8_t> VoRead(platform::IDirect3DTexture9* texture, int& pitch) {
    platform::D3DLOCKED_RECT locked{};
    std::vector<std::uint8_t> out;
    if (platform::FAILED(texture->LockRect(0, &locked, nullptr, 0))) return out;
    pitch = locked.Pitch;
    platform::D3DSURFACE_DESC desc{};
    texture->GetLevelDesc(0, &desc);
    out.assign(static_cast<const std::uint8_t*>(locked.pBits),
               static_cast<const std::uint8_t*>(locked.pBits) + static_cast<std::size_t>(locked.Pitch) * desc.Height);
    texture->UnlockRect(0);
    return out;
}

class VideoOutputTest : public testing::Test {
protected:
    void SetUp() override {
        platform::d3d9null::reset();
        manager_ = av::VideoManagerDx::create();
    }
    void TearDown() override { manager_->shutdown(); }
    av::VideoManagerDx* manager_ = nullptr;
};

TEST_F(VideoOutputTest, AnOwnDeviceIsMadeForTheWindowSetThroughTheManager) {
    // A window handle of our own making: the device only records it.
    auto* window = reinterpret_cast<platform::HWND>(std::uintptr_t{0x5150});
    // The window has to be set before the first buffer is made, because a Direct3D device keeps
    // the focus window given at its creation. The setting is static, not part of the fixture's
    // manager, so the test clears it at the end.
    av::Manager::setWindow(window);
    ASSERT_NE(manager_->createBuffer(64, 64), nullptr);
    ASSERT_FALSE(av::VideoManagerDx::deviceShared());
    platform::D3DDEVICE_CREATION_PARAMETERS made{};
    ASSERT_TRUE(platform::SUCCEEDED(av::VideoManagerDx::device()->GetCreationParameters(&made)));
    EXPECT_EQ(made.hFocusWindow, window);
    EXPECT_EQ(av::VideoManagerDx::window(), window);
    // Unset, the application's main window (none in this test).
    av::Manager::setWindow(nullptr);
    EXPECT_EQ(av::VideoManagerDx::window(), nullptr);
}

TEST_F(VideoOutputTest, TexturesArePowersOfTwoAndThePlanesArePadded) {
    // 320 x 240 with 8 columns and rows of padding needs 328 x 248, which fits the next powers of
    // two, 512 x 256. The two chroma planes are half as large each way and share one texture, two
    // bytes a texel.
    av::VideoBufferDx* buffer = manager_->createBuffer(320, 240);
    ASSERT_NE(buffer, nullptr);
    EXPECT_FALSE(av::VideoManagerDx::deviceShared());  // no game device: its own
    platform::D3DSURFACE_DESC luma{}, chroma{};
    buffer->luma()->GetLevelDesc(0, &luma);
    buffer->chroma()->GetLevelDesc(0, &chroma);
    EXPECT_EQ(luma.Width, 512u);
    EXPECT_EQ(luma.Height, 256u);
    EXPECT_EQ(luma.Format, platform::D3DFMT_L8);
    EXPECT_EQ(chroma.Width, 256u);
    EXPECT_EQ(chroma.Height, 128u);
    EXPECT_EQ(chroma.Format, platform::D3DFMT_A8L8);

    VoPlanes planes(320, 240);
    ASSERT_TRUE(buffer->upload(planes.picture));
    int pitch = 0;
    const std::vector<std::uint8_t> y = VoRead(buffer->luma(), pitch);
    for (int row : {0, 100, 239})
        for (int col = 319; col < 328; ++col)
            ASSERT_EQ(y[static_cast<std::size_t>(row * pitch + col)], planes.y[static_cast<std::size_t>(row * 320 + 319)])
                << row << " " << col;  // 8 columns repeat the last one
    for (int row = 240; row < 248; ++row)
        for (int col : {0, 160, 319})
            ASSERT_EQ(y[static_cast<std::size_t>(row * pitch + col)], planes.y[static_cast<std::size_t>(239 * 320 + col)])
                << row;  // 8 rows repeat the last one
    // VoRead sets pitch to that of the chroma texture here, so the luma copy y can't be indexed
    // with it any more.
    const std::vector<std::uint8_t> c = VoRead(buffer->chroma(), pitch);
    // Texel i of a row is (Cb[i], Cr[i]); the 4 padding texels repeat the last pair.
    EXPECT_EQ(c[static_cast<std::size_t>(5 * pitch + 2 * 7)], planes.cb[5 * 160 + 7]);
    EXPECT_EQ(c[static_cast<std::size_t>(5 * pitch + 2 * 7 + 1)], planes.cr[5 * 160 + 7]);
    for (int i = 160; i < 164; ++i) {
        // The padding goes on with the last two texels in turn: 160 and 162 take texel 158, 161
        // and 163 take 159.
        const int from = 158 + (i - 160) % 2;
        EXPECT_EQ(c[static_cast<std::size_t>(5 * pitch + 2 * i)], planes.cb[static_cast<std::size_t>(5 * 160 + from)]) << i;
    }
    // Chroma rows 120 … 123 repeat row 119.
    EXPECT_EQ(c[static_cast<std::size_t>(123 * pitch + 2 * 10)], planes.cb[119 * 160 + 10]);

    av::VideoBufferDx* exact = manager_->createBuffer(512, 256);
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact->textureWidth(), 512);
    EXPECT_EQ(exact->textureHeight(), 256);
    VoPlanes full(512, 256);
    EXPECT_TRUE(exact->upload(full.picture));
    // Planes smaller than the picture are refused.
    VoPlanes small(64, 64);
    EXPECT_FALSE(exact->upload(small.picture));
}

TEST_F(VideoOutputTest, AFittedDrawKeepsTheAspect) {
    struct Case {
        int w, h, tw, th;
        av::VideoRect r;
    };
    // 640 x 480 in 1920 x 1080 is bound by the height: 1080 * 640 / 480 = 1440 wide, with (1920 -
    // 1440) / 2 = 240 left on either side. 1920 x 800 in 1024 x 768 is bound by the width: the
    // height 426.67 is cut to 426 and y is (768 - 426) / 2 = 171.
    for (const Case c : {Case{640, 480, 1920, 1080, {240, 0, 1440, 1080}}, Case{640, 480, 640, 480, {0, 0, 640, 480}},
                         Case{1920, 800, 1024, 768, {0, 171, 1024, 426}}}) {
        const av::VideoRect r = av::VideoBufferDx::fit(c.w, c.h, c.tw, c.th);
        EXPECT_EQ(r.x, c.r.x) << c.w << "x" << c.h;
        EXPECT_EQ(r.y, c.r.y) << c.w << "x" << c.h;
        EXPECT_EQ(r.width, c.r.width) << c.w << "x" << c.h;
        EXPECT_EQ(r.height, c.r.height) << c.w << "x" << c.h;
    }
    av::VideoBufferDx* buffer = manager_->createBuffer(320, 240);
    ASSERT_NE(buffer, nullptr);
    VoPlanes planes(320, 240);
    buffer->upload(planes.picture);
    const int draws = platform::d3d9null::count_calls("DrawPrimitive(");
    // Four times -1 asks for the whole target; the picture is 4:3 like the target, so no border
    // remains.
    buffer->draw(-1, -1, -1, -1);  // the device's own 640 x 480 target
    EXPECT_EQ(buffer->lastDraw().width, 640);
    EXPECT_EQ(buffer->lastDraw().height, 480);
    // A given rectangle is taken as it stands: fitting 320 x 240 into 30 x 40 would have reduced
    // the height to 22.
    buffer->draw(10, 20, 30, 40);
    EXPECT_EQ(buffer->lastDraw().x, 10);
    EXPECT_EQ(buffer->lastDraw().height, 40);
    EXPECT_EQ(platform::d3d9null::count_calls("DrawPrimitive("), draws + 2);
}

TEST_F(VideoOutputTest, ALostDeviceTakesTheTexturesAndTheResetBringsThemBack) {
    av::VideoBufferDx* buffer = manager_->createBuffer(64, 48);
    ASSERT_NE(buffer, nullptr);
    std::uint8_t table[1024];
    // Entry 10 is the bytes F5, 0A, 05, EE. The first three become bits 16 to 23, 8 to 15 and 0 to
    // 7 of the stored value and the fourth is dropped, which gives 0x00F50A05.
    for (int i = 0; i < 256; ++i) {
        table[4 * i] = static_cast<std::uint8_t>(255 - i);
        table[4 * i + 1] = static_cast<std::uint8_t>(i);
        table[4 * i + 2] = static_cast<std::uint8_t>(i / 2);
        table[4 * i + 3] = 0xEE;
    }
    ASSERT_TRUE(buffer->setGamma(table));
    EXPECT_TRUE(buffer->gammaEnabled());
    EXPECT_EQ(buffer->gammaTable()[10], 0x00F50A05u);
    // On a loss the buffer lets go of its textures, so a pointer fetched before it is stale; the
    // test fetches them anew after the reset.
    hw3d::broadcastDeviceLost(true);
    EXPECT_EQ(buffer->luma(), nullptr);
    EXPECT_EQ(buffer->chroma(), nullptr);
    EXPECT_EQ(buffer->gammaTexture(), nullptr);
    hw3d::broadcastDeviceReset();
    ASSERT_NE(buffer->luma(), nullptr);
    ASSERT_NE(buffer->gammaTexture(), nullptr);
    int pitch = 0;
    // setGamma isn't called again after the reset, so the entry comes from the table that the
    // buffer keeps outside the texture. Entries are 4 bytes, so entry 10 starts at byte 40.
    const std::vector<std::uint8_t> g = VoRead(buffer->gammaTexture(), pitch);
    std::uint32_t entry = 0;
    std::memcpy(&entry, g.data() + 4 * 10, 4);
    EXPECT_EQ(entry, 0x00F50A05u);  // uploaded again
    // No table: the gamma step is off and the table stays.
    buffer->setGamma(nullptr);
    EXPECT_FALSE(buffer->gammaEnabled());
    EXPECT_EQ(buffer->gammaTable()[10], 0x00F50A05u);
    manager_->deleteBuffer(buffer);
    EXPECT_TRUE(manager_->buffers().empty());
}

}  // namespace

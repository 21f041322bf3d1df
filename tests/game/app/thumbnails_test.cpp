// Save thumbnails from the finished frame: two PNG images of the asked
// sizes on the null device, the small one made from the large one, and a
// target that cannot be made leaving its buffer as it was.
#include "game/app/screen_capture.h"

#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/screen.h"
#include "platform/d3d9/d3dx_image.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

namespace null = platform::d3d9null;

class ThumbnailsTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        ASSERT_TRUE(start(640, 480, true));
    }
    void TearDown() override {
        ScreenReleaseBuffers();
        RenderTest::TearDown();
    }

    // The PNG decoded: its size and the texel in the middle.
    static void decode(const std::vector<std::uint8_t>& png, std::uint32_t* width, std::uint32_t* height,
                       std::uint32_t* middle) {
        platform::D3DXIMAGE_INFO info{};
        std::vector<std::uint32_t> argb;
        ASSERT_TRUE(platform::D3DXDecodeImage(png.data(), png.size(), &info, &argb));
        EXPECT_EQ(info.ImageFileFormat, platform::D3DXIFF_PNG);
        *width = info.Width;
        *height = info.Height;
        *middle = argb[static_cast<std::size_t>(info.Height / 2) * info.Width + info.Width / 2];
    }
};

TEST_F(ThumbnailsTest, TwoPicturesOfTheFinishedFrame) {
    RenderClear(platform::D3DCLEAR_TARGET, 0xFF336699u, 1.0f, 0);
    std::vector<std::uint8_t> large{1, 2, 3}, small;
    null::call_log().clear();
    qx::capture_screen_thumbnails(256, 256, large, 72, 54, small);

    std::uint32_t w = 0, h = 0, colour = 0;
    decode(large, &w, &h, &colour);
    EXPECT_EQ(w, 256u);
    EXPECT_EQ(h, 256u);
    EXPECT_EQ(colour & 0xFFFFFFu, 0x336699u);
    decode(small, &w, &h, &colour);
    EXPECT_EQ(w, 72u);
    EXPECT_EQ(h, 54u);
    EXPECT_EQ(colour & 0xFFFFFFu, 0x336699u);

    // The frame onto the large target, the large onto the small one.
    std::vector<std::string> stretches;
    for (const std::string& line : null::call_log())
        if (line.rfind("StretchRect(", 0) == 0) stretches.push_back(line);
    ASSERT_EQ(stretches.size(), 2u);
    const std::string large_surface = stretches[0].substr(stretches[0].find(", ") + 2);
    EXPECT_EQ(stretches[1].substr(12, stretches[1].find(',') - 12),
              large_surface.substr(0, large_surface.find(',')));
    EXPECT_EQ(stretches[0].substr(stretches[0].rfind(", ") + 2), "2)");  // linear
}

TEST_F(ThumbnailsTest, ATargetThatCannotBeMadeLeavesItsPictureOut) {
    RenderClear(platform::D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0);
    std::vector<std::uint8_t> large{7, 7}, small{9};
    null::fail_next("CreateTexture", platform::D3DERR_OUTOFVIDEOMEMORY);
    qx::capture_screen_thumbnails(256, 256, large, 72, 54, small);
    EXPECT_EQ(large, (std::vector<std::uint8_t>{7, 7}));
    // Without the large picture the small one has nothing to be made from:
    // it is saved as its target stands.
    std::uint32_t w = 0, h = 0, colour = 0;
    decode(small, &w, &h, &colour);
    EXPECT_EQ(w, 72u);
    EXPECT_EQ(h, 54u);
}

}  // namespace

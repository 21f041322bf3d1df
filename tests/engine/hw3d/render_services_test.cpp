#include "engine/hw3d/font.h"
#include "engine/hw3d/manager.h"
#include "engine/display/render_mode.h"
#include "tests/engine/hw3d/font_records.h"
#include "tests/engine/input/log_capture.h"

#include <gtest/gtest.h>

using namespace hw3d;

namespace {

class Hw3dTest : public ::testing::Test {
protected:
    void SetUp() override { zv::setLogLevel(zv::LOG_DEBUG, nullptr); }
    void TearDown() override { Manager::term(); }
    testing_support::LogCapture log;
};

TEST_F(Hw3dTest, WithoutADeviceNothingIsDrawnAndSizesAreZero) {
    EXPECT_EQ(Manager::getWidth(), 0);
    EXPECT_EQ(Manager::getHeight(), 0);
    EXPECT_EQ(Manager::getRenderTarget(), nullptr);
    EXPECT_EQ(Manager::getWhiteTexture(), nullptr);
    Manager::drawSprite(0, 0, 1, 1, nullptr, 0, 0, 0, 0, 1, 1);  // must not crash
    auto font = hw3d_test::importFont(hw3d_test::monospaceSpec("tahoma", 8, 16));
    ASSERT_NE(font, nullptr);
    font->drawString(1, 2, u"x", nullptr);
    EXPECT_EQ(Manager::getDefaultClearColor(), 0xFFFFFFFFu);
}

TEST_F(Hw3dTest, DeviceRecordsClearsSpritesAndText) {
    ASSERT_TRUE(Manager::init(800, 600));
    EXPECT_FALSE(Manager::init(1, 1));
    EXPECT_EQ(Manager::getWidth(), 800);
    Manager::instance()->param().height = 768;
    EXPECT_EQ(Manager::getHeight(), 768);

    RenderTargetDx* target = Manager::getRenderTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->getClearColor(), 0xFFFFFFFFu);
    target->setClearColor(0xFF102030);
    target->setClearDepth(0.5f);
    target->setClearStencil(3);
    target->select(0, true);
    target->clear(CLEAR_COLOUR | CLEAR_DEPTH);
    Manager::drawSprite(10, 20, 30, 40, Manager::getWhiteTexture(), 0x80FFFFFF, 0xFF, 0, 0, 1, 1);
    auto font = hw3d_test::importFont(hw3d_test::monospaceSpec("console", 5, 10));
    ASSERT_NE(font, nullptr);
    const std::uint32_t colour = 0xFF00FF00;
    font->drawStringInBounds({0, 0, 100, 50}, u"abcd", TEXT_CENTER | TEXT_VCENTER, &colour);

    const auto& d = Manager::instance()->drawn();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(target->selectCount(), 1);
    EXPECT_EQ(d[0].kind, DrawRecord::Clear);
    EXPECT_EQ(d[0].colour, 0xFF102030u);
    EXPECT_EQ(d[0].depth, 0.5f);
    EXPECT_EQ(d[0].stencil, 3u);
    EXPECT_EQ(d[0].flags, 3u);
    EXPECT_EQ(d[1].kind, DrawRecord::Sprite);
    EXPECT_EQ(d[1].texture, Manager::getWhiteTexture());
    EXPECT_EQ(d[1].du, 1.0f);
    EXPECT_EQ(d[2].kind, DrawRecord::Text);
    EXPECT_EQ(d[2].text, u"abcd");
    EXPECT_EQ(d[2].x, 40.0f);  // 4 characters of 5 pixels centred in 100
    EXPECT_EQ(d[2].y, 20.0f);
    EXPECT_EQ(d[2].colour, colour);
}

TEST_F(Hw3dTest, ViewSizeHookAndWindowedEvent) {
    std::int32_t w = 1280, h = 1024;
    Render_AdjustDisplaySize(&w, &h);
    EXPECT_EQ(w, 1280);
    Render_SetViewSizeHook([](std::int32_t* width, std::int32_t* height) {
        *width = 1024;
        *height = 768;
    });
    Render_AdjustDisplaySize(&w, &h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    Render_SetViewSizeHook(nullptr);

    static const RenderMode_t* seen = nullptr;
    auto listener = [](const RenderMode_t* mode) { seen = mode; };
    RenderWindowedEvent().Add(listener);
    RenderMode_t mode{800, 600, 800, 600, 0, 0, 0, 1};
    RenderWindowedEvent().Call(&mode);
    EXPECT_EQ(seen, &mode);
    RenderWindowedEvent().Remove(listener);

    Render_SetMainWindow(reinterpret_cast<platform::HWND>(0x10));
    EXPECT_EQ(Render_GetMainWindow(), reinterpret_cast<platform::HWND>(0x10));
    Render_SetMainWindow(nullptr);
    EXPECT_EQ(Render_GetMainWindow(), nullptr);  // no application in this test
}

}  // namespace

#include "engine/hw3d/font.h"
#include "engine/hw3d/manager.h"
#include "engine/display/render_mode.h"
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
    Font font(u"tahoma", 16);
    font.drawString(1, 2, u"x", nullptr);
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
    Font font(u"console", 10);
    const std::uint32_t colour = 0xFF00FF00;
    font.drawStringInBounds({0, 0, 100, 50}, u"abcd", TEXT_CENTER | TEXT_VCENTER, &colour);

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

TEST_F(Hw3dTest, FontsAreFoundByExactNameAndMeasure) {
    Font a(u"tahoma", 20), b(u"tahoma", 12), broken(u"broken", 10, false);
    EXPECT_EQ(Font::findFont(u"tahoma"), &a);
    EXPECT_EQ(Font::findFont(nullptr), nullptr);
    EXPECT_TRUE(log.records.empty());
    EXPECT_EQ(Font::findFont(u"Tahoma"), nullptr);
    EXPECT_TRUE(log.has(zv::LOG_WARNING, u"HW3D", u"Font with name 'Tahoma' not found"));

    float w = -1, h = -1;
    a.calculateTextWidthAndHeight(&w, &h, {0, 0, 0, 0}, u"ab\nabcd", 0);
    EXPECT_EQ(w, 40.0f);
    EXPECT_EQ(h, 40.0f);
    w = h = -1;
    broken.calculateTextWidthAndHeight(&w, &h, {0, 0, 0, 0}, u"ab", 0);
    EXPECT_EQ(w, -1.0f);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"Font implemetation is not created"));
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

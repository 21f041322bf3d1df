/*
 * Checks the manager's static drawing calls with and without a device, then the window and
 * view-size services of the render layer. Without a manager the calls fall back to zero, null or a
 * default; with one, a frame is drawn on the null device and the result is read back as logged
 * calls, depth bytes, sprite strips and text rows. The hook, event and main window used at the end
 * are global rather than tied to the fixture, so that test undoes each of its changes.
 */
#include "engine/hw3d/font.h"
#include "engine/hw3d/manager.h"
#include "engine/display/render_mode.h"
#include "tests/engine/hw3d/drawn_support.h"
#include "tests/engine/hw3d/font_records.h"
#include "tests/engine/hw3d/null_device_support.h"
#include "tests/engine/input/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>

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

// A clear, a sprite and a line of text of a stand-alone manager reach the
// device: the clear with its colour, depth and stencil, the sprite as one
// strip tinted through the colour material, the text as glyph quads.
TEST_F(Hw3dTest, ClearsSpritesAndTextReachTheDevice) {
    ManagerImpWinDx9* m = hw3d_test::startStandalone(800, 600, 4);
    ASSERT_NE(m, nullptr);
    // A second init is refused while a manager exists.
    EXPECT_FALSE(Manager::init(1, 1));
    EXPECT_EQ(Manager::getWidth(), 800);
    auto font = hw3d_test::importFont(hw3d_test::monospaceSpec("console", 5, 10), [](std::uint32_t) {
        // The font asks this callback for its textures; the white texture is enough, as only the
        // text, positions and colours are checked.
        return const_cast<TextureDx*>(Manager::getWhiteTexture());
    });
    ASSERT_NE(font, nullptr);
    m->beginRender();
    platform::d3d9null::call_log().clear();

    RenderTargetDx* target = Manager::getRenderTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->getClearColor(), 0xFFFFFFFFu);
    // Packed with red in the third byte; the record swaps red and blue, so the logged clear shows
    // 0xff302010. The 0x7 there is the sum of target 1, depth 2 and stencil 4.
    target->setClearColor(0xFF102030);
    target->setClearDepth(0.5f);
    target->setClearStencil(3);
    target->select(0, true);
    target->clear(CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL);
    Manager::drawSprite(10, 20, 30, 40, Manager::getWhiteTexture(), 0x80FFFFFF, 0xFF, 0, 0, 1, 1);
    const std::uint32_t colour = 0xFF00FF00;
    font->drawStringInBounds({0, 0, 100, 50}, u"abcd", TEXT_CENTER | TEXT_VCENTER, &colour);

    // Red in the low byte of the record, on top of the device's word.
    EXPECT_EQ(platform::d3d9null::count_calls("Clear(1, 0x7, 0xff302010)"), 1);
    std::uint32_t depth = 0;
    const auto depthBytes = platform::d3d9null::read_back(target->depthSurface());
    ASSERT_GE(depthBytes.size(), 4u);
    std::memcpy(&depth, depthBytes.data(), 4);
    // Depth fills the upper 24 bits and stencil the low 8: 0.5 × 16777215 is cut to 0x7FFFFF, and
    // with stencil 3 the word is 0x7FFFFF03.
    EXPECT_EQ(depth, (static_cast<std::uint32_t>(0.5f * 16777215.0f) << 8) | 3u);

    const auto sprites = hw3d_test::drawnStrips(*m);
    ASSERT_EQ(sprites.size(), 1u);
    EXPECT_EQ(sprites[0].x0, 10.0f);
    EXPECT_EQ(sprites[0].y0, 20.0f);
    // drawSprite takes a size, not a second corner: 10 + 30 = 40, and 20 + 40 = 60.
    EXPECT_EQ(sprites[0].x1, 40.0f);
    EXPECT_EQ(sprites[0].y1, 60.0f);
    EXPECT_EQ(sprites[0].u1, 1.0f);
    EXPECT_EQ(sprites[0].colour, 0xFFFFFFFFu);  // white vertices, the colour in the material
    const float* tint = platform::d3d9null::shader_constants(m->device(), true);
    EXPECT_FLOAT_EQ(tint[0], 1.0f);
    EXPECT_FLOAT_EQ(tint[3], 128.0f / 255.0f);

    const auto rows = hw3d_test::drawnRows(*m, 5, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, u"abcd");
    EXPECT_EQ(rows[0].x, 40);  // 4 characters of 5 pixels centred in 100
    // Centred in the height as well: (50 − 10) / 2 = 20.
    EXPECT_EQ(rows[0].y, 20);
    EXPECT_EQ(rows[0].colour, 0xFF00FF00u);
    m->endRender();
    // getHeight reads the manager's parameters at each call, so a change shows without a new init.
    Manager::instance()->param().height = 768;
    EXPECT_EQ(Manager::getHeight(), 768);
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

    // Static, so that the lambda can write to it without a capture.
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

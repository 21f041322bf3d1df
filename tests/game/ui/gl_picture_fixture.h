// The game UI's picture tests on the OpenGL renderer (Mesa's llvmpipe
// without a window system): the device first, then the GUI's projection and
// texture manager over its screen, then the test's UI rig; the open form's
// frame drawn on black and read back; a control's rectangle on the screen.
#pragma once

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/render/render_resources.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/ui/forms/form_generic.h"
#include "platform/d3d9/null_device.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/engine/gui/gui_golden.h"
#include "tests/engine/qvt/render/draw_gl_fixture.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace uitest {

// Rig: a UI test fixture with up() and down() (its SetUp and TearDown).
template <class Rig>
class GlPictureFixture : public draw_gl_fixture::DrawGlFixture {
protected:
    GlPictureFixture(std::int32_t width, std::int32_t height) {
        request_width_ = width;
        request_height_ = height;
    }
    void SetUp() override {
        DrawGlFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        gui_set_virtual_resolution(static_cast<std::int32_t>(width_), static_cast<std::int32_t>(height_));
        gui_update_projection();
        gui_texture_manager_c::start(false);
        rig_.up();
        rig_up_ = true;
        // The UI's start gives the device the configured texture filter:
        // the pictures keep the one they were drawn with.
        saved_filter_ = g_r_filter;
        game_config().r_filter = kPictureFilter;
    }
    void TearDown() override {
        if (rig_up_) {
            rig_.down();
            gui_texture_manager_c::stop();
            g_r_filter = saved_filter_;
        }
        DrawGlFixture::TearDown();
    }
    // Bilinear, the engine's own default.
    static constexpr std::int32_t kPictureFilter = 1;

    // Draws the form's frame on black and reads the screen back as
    // 0x00RRGGBB.
    std::vector<std::uint32_t> draw(game_form_c& form) {
        RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        form.frame->update(0.0f);
        const std::vector<std::uint8_t> bytes = platform::d3d9null::read_back(back_);
        std::vector<std::uint32_t> out(static_cast<std::size_t>(width_) * height_);
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::memcpy(&out[i], &bytes[i * 4], 4);
            out[i] &= 0x00FFFFFFu;
        }
        return out;
    }

    // A control's rectangle in screen pixels: its frame's origin plus its
    // own, scaled from the layouts' virtual GUI to the screen.
    struct rect_s {
        float x0, y0, x1, y1;
    };
    rect_s on_screen(const game_form_c& form, const gui_frameobject_c& o) const {
        const float sx = static_cast<float>(width_) / static_cast<float>(gui_virtual_width());
        const float sy = static_cast<float>(height_) / static_cast<float>(gui_virtual_height());
        const float fx = form.frame->x, fy = form.frame->y;
        return {(fx + o.x) * sx, (fy + o.y) * sy, (fx + o.x + o.w) * sx, (fy + o.y + o.h) * sy};
    }

    // The picture (0x00RRGGBB) against its reference in fixtures/golden.
    void expect_golden_screen(const char* name, const std::vector<std::uint32_t>& px) const {
        std::vector<std::uint32_t> argb(px.size());
        for (std::size_t i = 0; i < px.size(); ++i) argb[i] = 0xFF000000u | px[i];
        gui_test::expect_like_golden(name, argb, width_, height_);
    }

    Rig rig_;
    bool rig_up_ = false;
    std::int32_t saved_filter_ = 1;
};

}  // namespace uitest

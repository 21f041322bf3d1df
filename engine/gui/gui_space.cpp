/*
 * Holds the size of the virtual space and the projection that maps it onto the window, and
 * converts points and scales between the two. The size, the matrix and the render size of the last
 * update are shared state. gui_begin_draw uses whatever matrix is stored, while
 * gui_screen_to_virtual and gui_get_scale read the video mode afresh on each call. A mode change
 * therefore reaches drawing only after gui_update_projection, but reaches pointer conversion at
 * once.
 */
#include "engine/gui/gui_space.h"

#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_device.h"

#include <cmath>

namespace gui_space_impl {

std::int32_t g_virtual_w = 1024;
std::int32_t g_virtual_h = 768;
// Both stay 0 until the first gui_update_projection.
std::int32_t g_last_w = 0;
std::int32_t g_last_h = 0;

// Built on first use, so it can be asked for during static initialisation; it is the identity
// until a projection is set or computed.
platform::D3DXMATRIX& projection() {
    static platform::D3DXMATRIX m = [] {
        platform::D3DXMATRIX i;
        platform::D3DXMatrixIdentity(&i);
        return i;
    }();
    return m;
}

}  // namespace gui_space_impl

// Leaves the stored projection alone; gui_update_projection has to follow before drawing uses the
// new size.
void gui_set_virtual_resolution(std::int32_t width, std::int32_t height) {
    gui_space_impl::g_virtual_w = width;
    gui_space_impl::g_virtual_h = height;
}
std::int32_t gui_virtual_width() { return gui_space_impl::g_virtual_w; }
std::int32_t gui_virtual_height() { return gui_space_impl::g_virtual_h; }
const platform::D3DXMATRIX& gui_projection() { return gui_space_impl::projection(); }
void gui_set_projection(const platform::D3DXMATRIX& matrix) { gui_space_impl::projection() = matrix; }

void gui_begin_draw() {
    using namespace platform;
    DrawBeginScene();
    // The reset comes first, since it would undo the settings made below.
    DrawResetStates();
    DrawSetTransform(D3DTS_PROJECTION, &gui_projection());
    DrawSetCullMode(D3DCULL_NONE);
    DrawSetAlphaFunc(D3DCMP_ALWAYS);
    DrawSetZFunc(D3DCMP_ALWAYS);
    DrawSetZWrite(false);
}
void gui_draw_quad(std::uint32_t colour, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1) {
    DrawSetColor(colour);
    // The second and third vertices form the diagonal shared by both triangles, so the order of
    // the four can't be changed freely.
    DrawBegin(platform::D3DPT_TRIANGLESTRIP);
    DrawTexCoord(u0, v0);
    DrawVertex3f(x0, y0, 0.0f);
    DrawTexCoord(u0, v1);
    DrawVertex3f(x0, y1, 0.0f);
    DrawTexCoord(u1, v0);
    DrawVertex3f(x1, y0, 0.0f);
    DrawTexCoord(u1, v1);
    DrawVertex3f(x1, y1, 0.0f);
    DrawEnd();
}

std::int32_t gui_projection_width() { return gui_space_impl::g_last_w; }
std::int32_t gui_projection_height() { return gui_space_impl::g_last_h; }

void gui_update_projection() {
    using namespace gui_space_impl;
    const RenderMode_t* mode = RenderGetVideoMode();
    const float vw = static_cast<float>(g_virtual_w), vh = static_cast<float>(g_virtual_h);
    // At least 1, because both sizes are divisors below.
    const std::int32_t rw = mode->viewWidth > 0 ? mode->viewWidth : 1;
    const std::int32_t rh = mode->viewHeight > 0 ? mode->viewHeight : 1;
    // Half of the window's extra width in virtual units. A 1920 x 1080 window with a 1440 x 1080
    // render area and a 1024 x 768 space gives 1365.33 - 1024, halved to 170.67, so x runs from
    // -170.67 to 1194.67 while y keeps 0 to 768.
    const float mx = (static_cast<float>(mode->width) * vw / static_cast<float>(rw) - vw) * 0.5f;
    const float my = (static_cast<float>(mode->height) * vh / static_cast<float>(rh) - vh) * 0.5f;
    // The larger y is passed as the bottom edge, which makes y grow downwards.
    platform::D3DXMatrixOrthoOffCenterLH(&projection(), -mx, vw + mx, vh + my, -my, -1000.0f, 1000.0f);
    g_last_w = mode->viewWidth;
    g_last_h = mode->viewHeight;
}

namespace gui_space_impl {

// Rounds to the nearest integer, ties to even, as std::nearbyint does in the
// default rounding mode, without the library call: every pointer read of
// the hover passes converts a point. Adding 1.5 * 2^23 leaves no fraction
// bits for |v| < 2^22, so the addition itself rounds and the subtraction is
// exact; larger values take the library path.
std::int32_t round_even(float v) {
    constexpr float kShift = 12582912.0f;
    // The sum stays between 2^23 and 2^24 for either sign, where floats are one apart: 2.5 gives 2
    // and 3.5 gives 4. This breaks if floating-point options let the compiler cancel the two
    // shifts.
    if (std::fabs(v) < 4194304.0f) return static_cast<std::int32_t>((v + kShift) - kShift);
    return static_cast<std::int32_t>(std::nearbyint(v));
}

}  // namespace gui_space_impl

void gui_screen_to_virtual(gui_point_s& point) {
    using namespace gui_space_impl;
    const RenderMode_t* mode = RenderGetVideoMode();
    if (mode->viewWidth <= 0 || mode->viewHeight <= 0) return;
    // Takes off the left margin first. With a 1920 x 1080 window, a 1440 x 1080 render area and a
    // 1024 x 768 space, x 960 becomes 720 and then 512. Points in the margins come out below 0 or
    // beyond the virtual size, as nothing is clamped.
    const std::int32_t x = point.x - (mode->width - mode->viewWidth) / 2;
    const std::int32_t y = point.y - (mode->height - mode->viewHeight) / 2;
    const float fx = static_cast<float>(x) / static_cast<float>(mode->viewWidth) * static_cast<float>(g_virtual_w);
    const float fy = static_cast<float>(y) / static_cast<float>(mode->viewHeight) * static_cast<float>(g_virtual_h);
    point.x = round_even(fx);
    point.y = round_even(fy);
}

float gui_get_scale() {
    using namespace gui_space_impl;
    const RenderMode_t* mode = RenderGetVideoMode();
    const std::int32_t rw = mode->viewWidth, rh = mode->viewHeight;
    if (rw == 1280 && (rh == 1024 || rh == 960)) return 1.0f;
    if (g_virtual_w <= 0 || g_virtual_h <= 0) return 1.0f;
    const float sy = static_cast<float>(rh) / static_cast<float>(g_virtual_h);
    const float sx = static_cast<float>(rw) / static_cast<float>(g_virtual_w);
    // The smaller ratio fits both directions: 1920 x 1080 over 1024 x 768 gives 1.875 and 1.40625,
    // so 1.40625 is returned.
    return sy < sx ? sy : sx;
}

// Removes one outermost tag per pass, counting nested brackets, so "a<b<c>d>e" becomes "ae". In
// "a<b<c>" the outer bracket never closes, and the inner tag stays too.
std::u16string gui_strip_tags(const std::u16string& text) {
    std::u16string out = text;
    for (;;) {
        const std::size_t open = out.find(u'<');
        if (open == std::u16string::npos) break;
        std::int32_t depth = 1;
        std::size_t i = open + 1;
        for (; i < out.size(); ++i) {
            if (out[i] == u'<')
                ++depth;
            else if (out[i] == u'>' && --depth == 0)
                break;
        }
        if (i >= out.size()) break;  // unclosed: nothing erased in this pass
        out.erase(open, i - open + 1);
    }
    return out;
}

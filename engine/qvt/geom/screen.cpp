/*
 * Keeps the screen size in two file-level variables, which Screen_UpdateSize refreshes from the
 * window and Screen_PickRay uses to turn a pixel into a world ray. ScreenRect_ClipTextured stands
 * apart and works only on the arrays it is given.
 */
#include "engine/qvt/geom/screen.h"

#include "engine/display/render_mode.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/geom/vec.h"
#include "platform/window/input_view.h"

#include <cmath>

using namespace geom;

namespace {

// Non-zero from the start, since Screen_PickRay divides by both sizes.
std::int32_t g_width = 640;
std::int32_t g_height = 480;

Vec4_t Row(const D3DXMATRIX& m, int r) { return Vec4_t{m.m[r][0], m.m[r][1], m.m[r][2], m.m[r][3]}; }

Vec4_t Unproject(const D3DXMATRIX& m, float x, float y, float z) {
    const Vec4_t p = Vec4_TransformPoint(Vec4_t{x, y, z, 1}, &m);
    return Scale(p, 1.0f / p.w);
}

}  // namespace

void Screen_UpdateSize() {
    platform::RECT rc{};
    if (!platform::GetClientRect(Render_GetMainWindow(), &rc)) return;
    const std::int32_t w = rc.right - rc.left, h = rc.bottom - rc.top;
    if (w == 0 || h == 0) return;
    g_width = w;
    g_height = h;
    // The hook receives pointers to the stored size, so it can alter it in place.
    Render_AdjustDisplaySize(&g_width, &g_height);
}

void Screen_GetSize(std::int32_t* width, std::int32_t* height) {
    *width = g_width;
    *height = g_height;
}

Ray_t* Screen_PickRay(Ray_t* out, std::int32_t x, std::int32_t y, const D3DXMATRIX* projection,
                      const D3DXMATRIX* view) {
    const float nx = static_cast<float>(2.0 * x / g_width - 1.0);
    // Pixel rows grow downwards and clip y upwards, hence the sign: at height 480, y = 0 gives 1
    // and y = 240 gives 0.
    const float ny = static_cast<float>(-(2.0 * y / g_height - 1.0));
    D3DXMATRIX m;
    MatrixMultiply(&m, view, projection);
    MatrixInverse(&m, &m);
    Vec4_t origin, direction;
    // _34 is the share of view z that goes into w; it is zero when the projection has no
    // perspective divide.
    if (std::fabs(projection->_34) < 0.001f) {
        origin = Unproject(m, nx, ny, 0.0f);
        direction = Row(m, 2);
    } else {
        D3DXMATRIX inverse_view;
        MatrixInverse(&inverse_view, view);
        origin = Row(inverse_view, 3);
        // Clip depth 1 is the far plane, so the ray runs from the eye through the far point under
        // the pixel.
        direction = Sub(Unproject(m, nx, ny, 1.0f), origin);
    }
    const float len = Length(direction);
    out->origin = origin;
    out->direction = Vec4_t{direction.x / len, direction.y / len, direction.z / len, direction.w / len};
    return out;
}

bool ScreenRect_ClipTextured(float r[4], float t[4], const float c[4]) {
    if (r[0] > c[2] || c[0] > r[2] || r[1] > c[3] || c[1] > r[3]) return false;
    // Sizes and texture spans are taken before any cut, so both edges use the uncut mapping: x
    // 0..100 with u 0..1, clipped to 25..75, gives u 0.25..0.75.
    const float w = std::fabs(r[2] - r[0]), h = std::fabs(r[3] - r[1]);
    const float du = t[2] - t[0], dv = t[3] - t[1];
    if (c[0] > r[0]) {
        if (w > 0) t[0] += (c[0] - r[0]) / w * du;
        r[0] = c[0];
    }
    if (r[2] > c[2]) {
        if (w > 0) t[2] -= (r[2] - c[2]) / w * du;
        r[2] = c[2];
    }
    if (c[1] > r[1]) {
        if (h > 0) t[1] += (c[1] - r[1]) / h * dv;
        r[1] = c[1];
    }
    if (r[3] > c[3]) {
        if (h > 0) t[3] -= (r[3] - c[3]) / h * dv;
        r[3] = c[3];
    }
    return true;
}

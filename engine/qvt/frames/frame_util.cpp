/*
 * Copies bounded text, packs triples and does the matrix arithmetic for placing and fitting boxes.
 * Points are row vectors with w 1, so in a product the left matrix acts first. frame_box_through()
 * turns a transformed box into an axis-aligned pair of corners, and frame_project_box() turns such
 * a pair into a sorted rectangle. That last step reads the projection held by ModuleFrames_c, so
 * the module must be initialised first; the other helpers depend on their arguments alone.
 */
#include "engine/qvt/frames/frame_util.h"

#include "engine/qvt/frames/frames_module.h"

#include <algorithm>
#include <cmath>

void frame_copy_cut(char* out, std::size_t limit, const char* text) {
    std::size_t n = 0;
    if (text != nullptr)
        for (; n < limit && text[n] != '\0'; ++n) out[n] = text[n];
    // n can equal limit here, so out needs room for limit + 1 characters.
    out[n] = '\0';
}

void frame_set_triple(float out[4], float x, float y, float z) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = 1.0f;
}

platform::D3DXVECTOR4 frame_transform_point(const platform::D3DXMATRIX& m, float x, float y, float z) {
    const platform::D3DXVECTOR4 in{x, y, z, 1.0f};
    platform::D3DXVECTOR4 out{};
    platform::D3DXVec4Transform(&out, &in, &m);
    if (out.w != 0.0f) {
        out.x /= out.w;
        out.y /= out.w;
        out.z /= out.w;
        out.w = 1.0f;
    }
    return out;
}

platform::D3DXMATRIX frame_matrix_mul(const platform::D3DXMATRIX& a, const platform::D3DXMATRIX& b) {
    platform::D3DXMATRIX out;
    platform::D3DXMatrixMultiply(&out, &a, &b);
    return out;
}

platform::D3DXMATRIX frame_matrix_translation(float x, float y, float z) {
    platform::D3DXMATRIX m;
    platform::D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

platform::D3DXMATRIX frame_matrix_rotations(const float angles[3]) {
    platform::D3DXMATRIX x, y, z;
    platform::D3DXMatrixRotationX(&x, angles[0]);
    platform::D3DXMatrixRotationY(&y, angles[1]);
    platform::D3DXMatrixRotationZ(&z, angles[2]);
    return frame_matrix_mul(frame_matrix_mul(x, y), z);
}

void frame_box_through(const Vec4_t& lo, const Vec4_t& hi, const platform::D3DXMATRIX& m,
                       platform::D3DXVECTOR4 out[2]) {
    // Starts inside out, so the first corner replaces both bounds.
    out[0] = platform::D3DXVECTOR4{HUGE_VALF, HUGE_VALF, HUGE_VALF, 1.0f};
    out[1] = platform::D3DXVECTOR4{-HUGE_VALF, -HUGE_VALF, -HUGE_VALF, 1.0f};
    for (int i = 0; i < 8; ++i) {
        // Bits 0, 1 and 2 of i pick hi over lo for x, y and z: i = 5 takes hi.x, lo.y, hi.z.
        const platform::D3DXVECTOR4 p = frame_transform_point(m, (i & 1) != 0 ? hi.x : lo.x,
                                                              (i & 2) != 0 ? hi.y : lo.y, (i & 4) != 0 ? hi.z : lo.z);
        out[0].x = std::min(out[0].x, p.x);
        out[0].y = std::min(out[0].y, p.y);
        out[0].z = std::min(out[0].z, p.z);
        out[1].x = std::max(out[1].x, p.x);
        out[1].y = std::max(out[1].y, p.y);
        out[1].z = std::max(out[1].z, p.z);
    }
}

FrameRect_s frame_project_box(const platform::D3DXVECTOR4 box[2]) {
    const ModuleFrames_c* f = ModuleFrames_c::get();
    const platform::D3DXVECTOR4 a = f->project_point(box[0].x, box[0].y, box[0].z);
    const platform::D3DXVECTOR4 b = f->project_point(box[1].x, box[1].y, box[1].z);
    // The projection flips y, so the minimum corner can give the larger y: 0.2 and 0.4 become 0.6
    // and 0.2.
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

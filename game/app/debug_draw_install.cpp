/*
 * Turns the core's debug drawing calls into the render device's immediate drawing. A caller sets
 * transforms and states, opens a batch with begin, which fixes how many vertices make one
 * primitive, then sends colours and vertices and closes with end. One port object serves every
 * caller, so the vertex count is shared and restarts at each begin.
 */
#include "game/app/debug_draw_install.h"

#include "game/core/debug_draw.h"
#include "game/core/module_core.h"

#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/state_cache.h"
#include "engine/qvt/scene/debug_draw.h"

#include <cstring>

namespace {

// Copies the 16 floats in their stored order, without transposing, so m must point at a full 4 x 4
// matrix.
platform::D3DXMATRIX toMatrix(const float m[16]) {
    platform::D3DXMATRIX out;
    std::memcpy(&out, m, sizeof out);
    return out;
}

class ImmediateDebugDraw final : public debug_draw_port_c {
public:
    void begin_scene() override { DrawBeginScene(); }
    void end_scene() override { DrawEndScene(); }
    void reset_states() override { DrawResetStates(); }
    void set_camera_transforms() override {
        if (g_core == nullptr) return;
        const platform::D3DXMATRIX view = toMatrix(g_core->camera.view);
        const platform::D3DXMATRIX projection = toMatrix(g_core->camera.projection);
        DrawSetTransform(platform::D3DTS_VIEW, &view);
        DrawSetTransform(platform::D3DTS_PROJECTION, &projection);
    }
    void set_world(const debug_matrix_s& world) override {
        const platform::D3DXMATRIX m = toMatrix(&world.m[0][0]);
        DrawSetTransform(platform::D3DTS_WORLD, &m);
    }
    void set_render_state(std::uint32_t state, std::uint32_t value) override {
        if (state == kDebugStateCullMode)
            DrawSetCullMode(static_cast<platform::D3DCULL>(value));
        else
            GfxDevice_SetRenderState(state, value);
    }
    void begin(std::uint32_t primitive) override {
        DrawBegin(static_cast<platform::D3DPRIMITIVETYPE>(primitive));
        // Room is requested at a primitive's first vertex: a triangle list asks for 3 at vertices
        // 0, 3 and 6, a line list for 2 at vertices 0, 2 and 4. Other kinds ask before every
        // vertex.
        perPrimitive_ = primitive == kDebugTriangleList ? 3 : primitive == kDebugLineList ? 2 : 1;
        written_ = 0;
    }
    void set_color(std::uint32_t argb) override { DrawSetColor(argb); }
    void vertex(float x, float y, float z) override {
        // A full batch is sent between primitives, never inside one.
        if (written_++ % perPrimitive_ == 0) DrawEnsureRoom(perPrimitive_);
        DrawVertex3f(x, y, z);
    }
    void end() override { DrawEnd(); }
    void triangle(const float a[4], const float b[4], const float c[4], std::uint32_t argb) override {
        const Triangle_t t{{a[0], a[1], a[2], 1.0f}, {b[0], b[1], b[2], 1.0f}, {c[0], c[1], c[2], 1.0f}};
        DebugDrawTriangle(&t, argb);
    }

private:
    // Starts at 1 so that a vertex sent before the first begin does not divide by zero.
    std::int32_t perPrimitive_ = 1;
    std::int32_t written_ = 0;
};

}  // namespace

namespace qx {

debug_draw_port_c& immediateDebugDrawPort() {
    static ImmediateDebugDraw port;
    return port;
}

void installDebugDraw() { set_debug_draw_port(&immediateDebugDrawPort()); }

}  // namespace qx

/*
 * Checks the stored screen size, the rays through a pixel and the clipping of textured rectangles.
 * The client size is set in InputFeed; Screen_UpdateSize then takes it over and passes it through
 * a hook that may change it, so a new size counts only after that call. Size and hook outlive a
 * test, which is why the tests that depend on them set the size first and remove the hook at the
 * end.
 */
#include "engine/qvt/geom/screen.h"

#include "engine/display/render_mode.h"
#include "platform/dinput/input_feed.h"

#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <cstring>
#include <random>

using namespace platform;

namespace {

// Counts the calls of a hook that leaves both sizes alone, so the test sees whether it ran without
// disturbing the result.
int g_hookCalls = 0;
void CountingHook(std::int32_t*, std::int32_t*) { ++g_hookCalls; }

// Copies the 16 floats without transposing. D3DX stores rows for row vectors and GLM columns for
// column vectors, so the two conventions cancel out in memory.
glm::mat4 ToGlm(const D3DXMATRIX& m) {
    glm::mat4 g;
    std::memcpy(&g[0][0], m.f, sizeof m.f);
    return g;
}

void SetScreen(std::int32_t w, std::int32_t h) {
    InputFeed::instance().setClientSize(w, h);
    Screen_UpdateSize();
}

}  // namespace

TEST(Screen, SizeFollowsTheClientAreaThroughTheHook) {
    SetScreen(640, 480);
    Render_SetViewSizeHook(&CountingHook);
    g_hookCalls = 0;
    // A size with a 0 in it must leave the old one standing and must not reach the hook.
    InputFeed::instance().setClientSize(1024, 0);
    Screen_UpdateSize();
    std::int32_t w = 0, h = 0;
    Screen_GetSize(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(g_hookCalls, 0);
    SetScreen(1024, 768);
    Screen_GetSize(&w, &h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    EXPECT_EQ(g_hookCalls, 1);
    Render_SetViewSizeHook([](std::int32_t* width, std::int32_t* height) {
        *width = 800;
        *height = 600;
    });
    SetScreen(1920, 1080);
    Screen_GetSize(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    // Otherwise the hook would stay installed and force 800 by 600 on the tests that run later.
    Render_SetViewSizeHook(nullptr);
    SetScreen(640, 480);
}

TEST(Screen, PickRays) {
    SetScreen(640, 480);
    D3DXMATRIX identity, proj;
    D3DXMatrixIdentity(&identity);
    struct Case {
        const D3DXMATRIX* p;
        int x, y;
        float origin[3], direction[3];
    };
    // A 90 degree field of view puts the right edge 45 degrees off the axis, hence (0.7071, 0,
    // 0.7071) for x = 640. With the identity, pixel (0, 0) becomes (-1, 1) because screen y runs
    // downwards, and the rays are parallel with differing origins.
    D3DXMatrixPerspectiveFovLH(&proj, 1.5707964f, 1.0f, 1.0f, 100.0f);
    const Case cases[] = {
        {&identity, 320, 240, {0, 0, 0}, {0, 0, 1}},
        {&identity, 0, 0, {-1, 1, 0}, {0, 0, 1}},
        {&proj, 320, 240, {0, 0, 0}, {0, 0, 1}},
        {&proj, 640, 240, {0, 0, 0}, {0.70710678f, 0, 0.70710678f}},
    };
    for (const Case& c : cases) {
        Ray_t ray;
        EXPECT_EQ(Screen_PickRay(&ray, c.x, c.y, c.p, &identity), &ray);
        EXPECT_NEAR(ray.origin.x, c.origin[0], 1e-5f);
        EXPECT_NEAR(ray.origin.y, c.origin[1], 1e-5f);
        EXPECT_NEAR(ray.origin.z, c.origin[2], 1e-5f);
        EXPECT_NEAR(ray.direction.x, c.direction[0], 1e-5f);
        EXPECT_NEAR(ray.direction.y, c.direction[1], 1e-5f);
        EXPECT_NEAR(ray.direction.z, c.direction[2], 1e-5f);
    }

    // Against GLM's unprojection with a placed camera.
    D3DXMATRIX view;
    const D3DXVECTOR3 eye{10, 20, -30}, at{0, 0, 5}, up{0, 1, 0};
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&proj, 0.9f, 640.0f / 480.0f, 1.0f, 500.0f);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> px(0, 640), py(0, 480);
    const glm::vec4 viewport(0, 0, 640, 480);
    for (int i = 0; i < 500; ++i) {
        const int x = px(rng), y = py(rng);
        Ray_t ray;
        Screen_PickRay(&ray, x, y, &proj, &view);
        // GLM's window y runs upwards, so it is given 480 - y. The ZO variant takes depths from 0
        // to 1 as Direct3D does, and the points at both depths fix the line through the pixel.
        const glm::vec3 a = glm::unProjectZO(glm::vec3(x, 480 - y, 0), ToGlm(view), ToGlm(proj), viewport);
        const glm::vec3 b = glm::unProjectZO(glm::vec3(x, 480 - y, 1), ToGlm(view), ToGlm(proj), viewport);
        const glm::vec3 d = glm::normalize(b - a);
        ASSERT_NEAR(ray.direction.x, d.x, 1e-4f) << x << "," << y;
        ASSERT_NEAR(ray.direction.y, d.y, 1e-4f);
        ASSERT_NEAR(ray.direction.z, d.z, 1e-4f);
        // The ray starts at the eye, not at the near plane.
        EXPECT_NEAR(ray.origin.x, 10, 1e-3f);
        EXPECT_NEAR(ray.origin.z, -30, 1e-3f);
    }
}

TEST(Screen, ClipTexturedRectangles) {
    struct Case {
        float clip[4];
        bool inside;
        float rect[4], tex[4];
    };
    // Texture coordinates are cut in proportion to the edges: 2 of 10 gives 0.2. A clip area that
    // only touches x = 10 counts as inside and leaves a rectangle of width 0, while one wholly
    // outside returns false and changes neither array.
    const Case cases[] = {
        {{2, 0, 8, 10}, true, {2, 0, 8, 10}, {0.2f, 0, 0.8f, 1}},
        {{20, 20, 30, 30}, false, {0, 0, 10, 10}, {0, 0, 1, 1}},
        {{10, 0, 20, 10}, true, {10, 0, 10, 10}, {1, 0, 1, 1}},
        {{-5, 5, 5, 7.5f}, true, {0, 5, 5, 7.5f}, {0, 0.5f, 0.5f, 0.75f}},
    };
    for (const Case& c : cases) {
        float r[4] = {0, 0, 10, 10}, t[4] = {0, 0, 1, 1};
        EXPECT_EQ(ScreenRect_ClipTextured(r, t, c.clip), c.inside);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(r[i], c.rect[i]) << i;
            EXPECT_FLOAT_EQ(t[i], c.tex[i]) << i;
        }
    }
}

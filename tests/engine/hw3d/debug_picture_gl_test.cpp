// Debug primitives on the OpenGL renderer (Mesa's llvmpipe) at 128 x 128
// through a rotated view and an orthographic projection of one world unit
// a pixel: a 3D line, a box outline and an opaque sphere. The test projects
// the line and the box's twelve edges itself and finds them lit; the
// sphere's disc covers π r² pixels within 5 %; away from them the clear
// colour stays.
#include "engine/hw3d/debug_primitives.h"
#include "engine/hw3d/manager.h"
#include "tests/engine/hw3d/gl_standalone_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace hw3d_debug_picture {

using namespace hw3d;

constexpr int kSize = 128;
constexpr double kPi = 3.14159265358979323846;

// Row vectors: a point p goes to p × V × P.
struct Scene {
    float view[16] = {};
    float projection[16] = {};
    Scene() {
        const double a = 30.0 * kPi / 180.0, b = 20.0 * kPi / 180.0;
        const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        // Ry(a) × Rx(b), rows as the convention keeps them.
        const double ry[3][3] = {{ca, 0, -sa}, {0, 1, 0}, {sa, 0, ca}};
        const double rx[3][3] = {{1, 0, 0}, {0, cb, sb}, {0, -sb, cb}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (int k = 0; k < 3; ++k) sum += ry[r][k] * rx[k][c];
                view[4 * r + c] = static_cast<float>(sum);
            }
        view[15] = 1;
        // x and y: 64 units to the edge; depth −100 … 100 to −1 … 1.
        projection[0] = projection[5] = 1.0f / 64.0f;
        projection[10] = 0.01f;
        projection[15] = 1;
    }
    // The pixel a world point lands on (D3D's pixel centres at integers).
    std::array<double, 2> pixel(const std::array<double, 3>& p) const {
        double v[3];
        for (int c = 0; c < 3; ++c) v[c] = p[0] * view[c] + p[1] * view[4 + c] + p[2] * view[8 + c];
        const double x = v[0] * projection[0], y = v[1] * projection[5];
        return {(x + 1.0) * 0.5 * kSize, (1.0 - y) * 0.5 * kSize};
    }
};

class Hw3dDebugPictureGl : public hw3d_test::GlStandaloneTest {
protected:
    void SetUp() override { startGl(kSize, false, 4); }
    void draw(const std::vector<DebugPrimitive>& records) {
        m->beginRender();
        RenderTargetDx* main = m->getRenderTarget();
        main->setClearColor(0xFF000000u);
        main->select(0, true);
        main->clear(CLEAR_COLOUR | CLEAR_DEPTH);
        m->setViewProjection(scene.view, scene.projection);
        m->drawDebugPrimitives(static_cast<std::int32_t>(records.size()), records.data());
        m->endRender();
        std::uint32_t pitch = 0;
        const auto* bits = static_cast<const std::uint8_t*>(main->lockPixels(pitch));
        ASSERT_NE(bits, nullptr);
        rgb.assign(kSize * kSize, {});
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const std::uint8_t* p = bits + static_cast<std::size_t>(y) * pitch + 4 * x;
                rgb[y * kSize + x] = {p[2], p[1], p[0]};
            }
        main->unlockPixels();
    }
    // Channel 0 red, 1 green, 2 blue: the pixel shows that colour alone.
    bool shows(int x, int y, int channel) const {
        if (x < 0 || y < 0 || x >= kSize || y >= kSize) return false;
        const auto& c = rgb[y * kSize + x];
        for (int k = 0; k < 3; ++k)
            if ((k == channel) != (c[k] > 128)) return false;
        return true;
    }
    // Some pixel within one of (x, y) shows the colour.
    bool near(const std::array<double, 2>& at, int channel) const {
        const int x = static_cast<int>(std::lround(at[0])), y = static_cast<int>(std::lround(at[1]));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (shows(x + dx, y + dy, channel)) return true;
        return false;
    }

    Scene scene;
    std::vector<std::array<std::uint8_t, 3>> rgb;
};

TEST_F(Hw3dDebugPictureGl, LineBoxAndSphereLandWhereTheTestProjectsThem) {
    if (!started()) return;
    const float lineFrom[3] = {-55, -45, 0}, lineTo[3] = {-15, -55, 0};
    const float boxMin[3] = {-45, 12, -15}, boxMax[3] = {-15, 42, 15};
    const float centre[3] = {30, -25, 0};
    const float radius = 24.0f;
    draw({DebugPrimitive::line3D(lineFrom, lineTo, 0xFF0000FFu), DebugPrimitive::box3D(boxMin, boxMax, 0xFF00FF00u),
          DebugPrimitive::sphere(centre, radius, 0xFFFF0000u)});

    for (double t : {0.2, 0.5, 0.8}) {
        std::array<double, 3> p{};
        for (int k = 0; k < 3; ++k) p[k] = lineFrom[k] + t * (lineTo[k] - lineFrom[k]);
        EXPECT_TRUE(near(scene.pixel(p), 0)) << "line at " << t;
    }
    // The twelve edges: corners differing in one axis.
    int edges = 0;
    for (int a = 0; a < 8; ++a)
        for (int axis = 0; axis < 3; ++axis) {
            if (a & (1 << axis)) continue;
            const int b = a | (1 << axis);
            ++edges;
            for (double t : {0.25, 0.5, 0.75}) {
                std::array<double, 3> p{};
                for (int k = 0; k < 3; ++k) {
                    const double from = (a >> k) & 1 ? boxMax[k] : boxMin[k];
                    const double to = (b >> k) & 1 ? boxMax[k] : boxMin[k];
                    p[k] = from + t * (to - from);
                }
                EXPECT_TRUE(near(scene.pixel(p), 1)) << "edge " << a << "-" << b << " at " << t;
            }
        }
    EXPECT_EQ(edges, 12);
    // The sphere's disc, about its projected centre.
    int disc = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) disc += shows(x, y, 2);
    const double want = kPi * radius * radius;
    EXPECT_NEAR(disc, want, 0.05 * want);
    const auto c = scene.pixel({centre[0], centre[1], centre[2]});
    EXPECT_TRUE(shows(static_cast<int>(std::lround(c[0])), static_cast<int>(std::lround(c[1])), 2));
    // Away from all three: the clear colour.
    for (auto [x, y] : {std::pair{2, 2}, {125, 2}, {2, 125}, {125, 125}, {64, 2}})
        EXPECT_EQ(rgb[y * kSize + x], (std::array<std::uint8_t, 3>{0, 0, 0})) << x << "," << y;
}

}  // namespace hw3d_debug_picture

// Triangles per second on the OpenGL renderer (Mesa's llvmpipe without a
// window system): a 4 x 4-tile world of hills (every tile at the finest
// level: 512 triangles a tile) drawn by the landscape pass with its vertex
// and pixel programs and three omni lights, against the same triangles of
// the height field sent through immediate drawing (fixed function, one
// colour). Both draw into a 256 x 256 target, so the renderer's read-back
// after each draw is part of both figures. Measured on a loaded machine:
// about 1.7 million triangles a second against 2.1 to 4.3 million.
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_init.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_port.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/devir_module.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/landscape_pass.h"
#include "platform/d3d9_gl/gl_device.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Draws one small hilly world through OpenGL in two ways and reports triangles per second for
// each. The scene's constructor installs the renderer, starts the effect and world modules, fills
// the heights, lights and camera, and copies the height field into a plain triangle list. It sets
// ok only at its very end, so a benchmark must test ok before using anything else in the scene.
// The landscape pass draws from the camera's tiles and the immediate version from the list, but
// both rates are worked out from the list's size.
constexpr std::int32_t kGlLandTiles = 4;

struct GlLandscapeScene {
    GlLandscapeScene() {
        // On failure the reason is left in why for the benchmark to report, and installed stays
        // false, so the destructor has nothing to undo.
        if (!platform::d3d9gl::Install(&why)) return;
        installed = true;
        device = std::make_unique<render_bench::BenchDevice>(256, 256);
        if (!device->ok) return;
        // The port is read, changed in one entry and set again as a whole, so its other functions
        // stay as they were.
        RenderPort port = RenderGetPort();
        port.fxGetCurrentPass = [] { return 0; };
        RenderSetPort(port);
        FXInit();
        DevirGetModuleHooks() = DevirModuleHooks_t{};
        DevirGetModuleHooks().waterStart = [] {};
        if (!ModuleDevir_c::Instance()->Initialize()) return;
        world = new DevirWorld_c(kGlLandTiles, kGlLandTiles);
        DevirWorld_c::SetCurrent(world);
        world->ReleaseRef();
        const std::int32_t width = world->HeightsWidth();
        // Heights lie between 14 and 26 units and are stored in sixteenths, so 20 units becomes
        // 320.
        for (std::int32_t z = 0; z < world->HeightsDepth(); ++z)
            for (std::int32_t x = 0; x < width; ++x)
                world->Heights()[z * width + x] =
                    static_cast<std::int16_t>(16.0 * (20.0 + 6.0 * std::sin(x * 0.2) * std::cos(z * 0.15)));
        world->ReplaceLandObjects();
        *DevirGetLightState() = DevirLightingKey_t{};
        // The lights hang at height 30, above the highest possible hill of 26.
        for (int i = 0; i < 3; ++i) {
            auto* light = new SceneLight_c(Vec4_t{12.0f + 20.0f * i, 30.0f, 20.0f + 10.0f * i, 1.0f}, 14.0f);
            light->colour = 0xFFFFFFFFu;
            light->description2 = 1.0f;
            light->dayCycle = 0;
            world->AddObject(light);
        }
        // Close enough that every tile is drawn at the finest level.
        const platform::D3DXVECTOR3 eye{32.0f, 60.0f, 32.0f}, at{32.0f, 0.0f, 32.5f}, up{0.0f, 1.0f, 0.0f};
        // The target lies half a unit further along z than the eye. Looking straight down would
        // make the view direction parallel to the up vector, and the view matrix could not be
        // built.
        platform::D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        platform::D3DXMatrixPerspectiveFovLH(&projection, 1.4f, 1.0f, 1.0f, 500.0f);
        camera.SetMatrices(0, &projection, &view);
        // The tile pointers are used long after UnlockTile, so the camera record is good only
        // while the world keeps its tiles.
        for (std::int32_t z = 0; z < kGlLandTiles; ++z)
            for (std::int32_t x = 0; x < kGlLandTiles; ++x) {
                SceneTile_c* t = world->LockTile(x, 0, z);
                world->UnlockTile(t, false);
                camera.tiles[camera.tileCount++] = t;
            }
        // The height field's triangles, two a cell, in world units.
        const auto at_height = [&](std::int32_t x, std::int32_t z) {
            return Corner{static_cast<float>(x), world->Heights()[z * width + x] / 16.0f, static_cast<float>(z)};
        };
        // 64 x 64 cells with two triangles each make 8,192 triangles, the same as 16 tiles of 512.
        // Both triangles of a cell share the diagonal from (x, z) to (x + 1, z + 1).
        for (std::int32_t z = 0; z < 16 * kGlLandTiles; ++z)
            for (std::int32_t x = 0; x < 16 * kGlLandTiles; ++x)
                for (const Corner& c : {at_height(x, z), at_height(x + 1, z), at_height(x + 1, z + 1), at_height(x, z),
                                        at_height(x + 1, z + 1), at_height(x, z + 1)})
                    triangles.push_back(c);
        DrawCreateBuffers();
        ok = DevirLandscapeMaterial() != nullptr;
    }
    // Undoes only what the constructor reached: nothing without an installed renderer, and no
    // module or effect shutdown without a working device. The module is asked whether it is
    // initialized because the constructor may have returned when its start failed.
    ~GlLandscapeScene() {
        if (!installed) return;
        if (device && device->ok) {
            DrawReleaseBuffers();
            DevirWorld_c::SetCurrent(nullptr);
            if (ModuleDevir_c::Instance()->IsInitialized()) ModuleDevir_c::Instance()->Shutdown();
            DevirGetModuleHooks() = DevirModuleHooks_t{};
            ColClassRegistry().DeleteAll();
            FXShutdown();
        }
        // The device has to be gone before the renderer that made it is uninstalled.
        device.reset();
        platform::d3d9gl::Uninstall();
    }
    double TriangleCount() const { return static_cast<double>(triangles.size() / 3); }

    std::string why;
    bool installed = false;
    bool ok = false;
    std::unique_ptr<render_bench::BenchDevice> device;
    DevirWorld_c* world = nullptr;
    SceneCameraInfo_t camera;
    struct Corner {
        float x, y, z;
    };
    std::vector<Corner> triangles;  // three corners a triangle
    D3DXMATRIX view, projection;
};

// A rate counter is divided by the elapsed time, so the total over all iterations goes in: 8,192
// triangles over 100 iterations in half a second give 1,638,400 a second.
void GlLandscapeCounters(benchmark::State& state, double triangles) {
    state.counters["triangles"] = triangles;
    state.counters["triangles_per_s"] =
        benchmark::Counter(triangles * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_GlTrianglesLandscapePass(benchmark::State& state) {
    GlLandscapeScene scene;
    if (!scene.ok) return state.SkipWithError(scene.installed ? "no device or landscape material" : scene.why.c_str());
    platform::d3d9null::set_call_log(false);
    for (auto _ : state) {
        // Cleared in each iteration, since the depths left by the frame before could otherwise
        // reject the same triangles. The immediate version clears in the same way, so the cost is
        // in both figures.
        RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        RenderBeginScene();
        DevirDrawLandscape(&scene.camera, DevirLandscapeMaterial(), 0);
        RenderEndScene();
    }
    platform::d3d9null::set_call_log(true);
    // The count comes from the height field and not from the draws issued, so the rate holds only
    // while every tile is drawn at the finest level. A change of camera or world size must keep
    // that true.
    GlLandscapeCounters(state, scene.TriangleCount());
}
BENCHMARK(BM_GlTrianglesLandscapePass)->Unit(benchmark::kMillisecond);

void BM_GlTrianglesLandscapeImmediate(benchmark::State& state) {
    GlLandscapeScene scene;
    if (!scene.ok) return state.SkipWithError(scene.installed ? "no device or landscape material" : scene.why.c_str());
    platform::d3d9null::set_call_log(false);
    // The scene is opened once around the whole loop, and states and transforms are set before it,
    // so that only the clear, the colour and the vertices are timed.
    DrawBeginScene();
    DrawResetStates();
    D3DXMATRIX identity;
    platform::D3DXMatrixIdentity(&identity);
    // The corners are already in world units, so the world transform is the identity.
    DrawSetTransform(platform::D3DTS_WORLD, &identity);
    DrawSetTransform(platform::D3DTS_VIEW, &scene.view);
    DrawSetTransform(platform::D3DTS_PROJECTION, &scene.projection);
    for (auto _ : state) {
        RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        DrawSetColor(0xFF60A040u);
        DrawBegin(platform::D3DPT_TRIANGLELIST);
        for (std::size_t v = 0; v < scene.triangles.size(); v += 3) {
            // Room is asked for a whole triangle before its first corner is sent, not for each
            // vertex.
            DrawEnsureRoom(3);
            for (std::size_t c = v; c < v + 3; ++c)
                DrawVertex3f(scene.triangles[c].x, scene.triangles[c].y, scene.triangles[c].z);
        }
        DrawEnd();
    }
    DrawEndScene();
    platform::d3d9null::set_call_log(true);
    GlLandscapeCounters(state, scene.TriangleCount());
}
BENCHMARK(BM_GlTrianglesLandscapeImmediate)->Unit(benchmark::kMillisecond);

}  // namespace

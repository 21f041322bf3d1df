// The two-pass environment-mask material on the OpenGL renderer (Mesa's
// llvmpipe without a window system) against drawing the same sphere twice
// with the one-pass environment material: per iteration a clear and two
// indexed draws of a 1,536-triangle sphere into a 128 x 128 target, each
// draw preceded by its pass's bind (shaders, constants, textures, states).
//
// Figures (g++ -O2, llvmpipe, a machine shared with other builds, medians of
// five): the two passes 1.85-2.3 ms, two one-pass draws 1.3-1.75 ms wall
// time; 0.47-0.53 ms and 0.43-0.68 ms of this thread's time. The second pass
// switches to its own program pair and re-binds stages 0 and 1, which the
// repeated one-pass draw does not.
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/hw3d/shaders_manager.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_init.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/render/render_port.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "platform/d3d9_base/d3dx_math.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/engine/qvt/fx/fx_sphere.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace platform;

struct LitGlScene {
    LitGlScene() {
        if (!d3d9gl::Install(&why)) return;
        installed = true;
        device = std::make_unique<render_bench::BenchDevice>(128, 128);
        if (!device->ok) return;
        saved = RenderGetPort();
        RenderPort port = saved;
        port.fxGetCurrentPass = [] { return 0; };
        RenderSetPort(port);
        FXInit();
        if (!sphere.Make()) return;
        const std::vector<std::uint8_t> grey(64 * 64 * 4, 0x80);
        texture = new RenderTexture_c(64, 64, D3DFMT_A8R8G8B8, 1, grey.data(), D3DPOOL_MANAGED, 0);
        envmask = FXMaterialCreate(17);
        env = FXMaterialCreate(16);
        for (FXMaterial_c* m : {envmask, env}) {
            m->SetParamTexture("texDiffuse", texture);
            m->SetParamTexture("texSpecular", texture);
            m->SetParamTexture("texEnv", FXGetNormalizationMap());
        }
        envmask->SetParamTexture("texEnvmask", texture);
        const D3DXVECTOR3 eye{0.0f, 0.0f, -3.2f}, look{0.0f, 0.0f, 0.0f}, up{0.0f, 1.0f, 0.0f};
        D3DXMatrixLookAtLH(&view, &eye, &look, &up);
        D3DXMatrixPerspectiveFovLH(&projection, 0.8f, 1.0f, 0.5f, 20.0f);
        FXSetLighting(Vec4_t{-1.0f, -1.0f, 1.0f, 0.0f}, Vec4_t{0.2f, 0.2f, 0.2f, 1.0f}, Vec4_t{0.8f, 0.8f, 0.8f, 1.0f},
                      1.0f, nullptr);
        ok = true;
    }
    ~LitGlScene() {
        if (!installed) return;
        if (device && device->ok) {
            if (envmask != nullptr) envmask->Release();
            if (env != nullptr) env->Release();
            if (texture != nullptr) RenderReleaseObject(texture);
            sphere.Release();
            FXShutdown();
            RenderSetPort(saved);
        }
        device.reset();
        d3d9gl::Uninstall();
    }
    void Begin() {
        D3DVIEWPORT9 vp{0, 0, 128, 128, 0.0f, 1.0f};
        g_pD3DDevice->SetViewport(&vp);
        g_pD3DDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        FXSetViewMatrix(&view);
        FXSetProjectionMatrix(&projection);
        FXSetFog(nullptr);
    }
    void End() {
        d3d9null::call_log().clear();
        FXCallLog().clear();
    }

    std::string why;
    bool installed = false;
    bool ok = false;
    std::unique_ptr<render_bench::BenchDevice> device;
    RenderPort saved{};
    fx_test::FxSphere sphere;
    RenderTexture_c* texture = nullptr;
    FXMaterial_c* envmask = nullptr;
    FXMaterial_c* env = nullptr;
    D3DXMATRIX view, projection;
};

void BM_FxGlSpecularEnvmaskTwoPasses(benchmark::State& state) {
    LitGlScene scene;
    if (!scene.ok) return state.SkipWithError(scene.installed ? "no device" : scene.why.c_str());
    for (auto _ : state) {
        scene.Begin();
        const bool drawn = scene.sphere.DrawPass(scene.envmask, 0) && scene.sphere.DrawPass(scene.envmask, 1);
        scene.End();
        if (!drawn) return state.SkipWithError("a draw failed");
    }
}
BENCHMARK(BM_FxGlSpecularEnvmaskTwoPasses)->Unit(benchmark::kMicrosecond);

void BM_FxGlSpecularEnvTwice(benchmark::State& state) {
    LitGlScene scene;
    if (!scene.ok) return state.SkipWithError(scene.installed ? "no device" : scene.why.c_str());
    for (auto _ : state) {
        scene.Begin();
        const bool drawn = scene.sphere.DrawPass(scene.env, 0) && scene.sphere.DrawPass(scene.env, 0);
        scene.End();
        if (!drawn) return state.SkipWithError("a draw failed");
    }
}
BENCHMARK(BM_FxGlSpecularEnvTwice)->Unit(benchmark::kMicrosecond);

}  // namespace

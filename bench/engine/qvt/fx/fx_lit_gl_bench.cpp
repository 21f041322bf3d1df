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

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace platform;

constexpr int kLitGlRings = 24;
constexpr int kLitGlSegments = 32;

// Vertex format 9: float position, the normal as a colour, texture
// coordinates in 1/2048.
struct LitGlVertex_t {
    float x, y, z;
    std::uint32_t normal;
    std::int16_t u, v;
};

std::uint32_t LitGlByte(float v) { return static_cast<std::uint32_t>((v * 0.5f + 0.5f) * 255.0f + 0.5f); }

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
        std::vector<LitGlVertex_t> v;
        const float pi = 3.14159265f;
        for (int r = 0; r <= kLitGlRings; ++r)
            for (int s = 0; s <= kLitGlSegments; ++s) {
                const float theta = pi * float(r) / kLitGlRings, phi = 2.0f * pi * float(s) / kLitGlSegments;
                const float x = std::sin(theta) * std::cos(phi), y = std::cos(theta), z = std::sin(theta) * std::sin(phi);
                v.push_back({x, y, z, 0xFF000000u | LitGlByte(x) << 16 | LitGlByte(y) << 8 | LitGlByte(z),
                             static_cast<std::int16_t>(2048 * s / kLitGlSegments),
                             static_cast<std::int16_t>(2048 * r / kLitGlRings)});
            }
        std::vector<std::uint16_t> indices;
        for (int r = 0; r < kLitGlRings; ++r)
            for (int s = 0; s < kLitGlSegments; ++s) {
                const auto at = [](int rr, int ss) { return static_cast<std::uint16_t>(rr * (kLitGlSegments + 1) + ss); };
                indices.insert(indices.end(),
                               {at(r, s), at(r + 1, s), at(r, s + 1), at(r, s + 1), at(r + 1, s), at(r + 1, s + 1)});
            }
        vertices = static_cast<UINT>(v.size());
        triangles = static_cast<UINT>(indices.size() / 3);
        void* p = nullptr;
        if (g_pD3DDevice->CreateVertexBuffer(static_cast<UINT>(v.size() * sizeof v[0]), 0, 0, D3DPOOL_MANAGED, &vb,
                                             nullptr) != D3D_OK ||
            g_pD3DDevice->CreateIndexBuffer(static_cast<UINT>(indices.size() * 2), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                            &ib, nullptr) != D3D_OK)
            return;
        vb->Lock(0, 0, &p, 0);
        std::memcpy(p, v.data(), v.size() * sizeof v[0]);
        vb->Unlock();
        ib->Lock(0, 0, &p, 0);
        std::memcpy(p, indices.data(), indices.size() * 2);
        ib->Unlock();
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
            if (vb != nullptr) vb->Release();
            if (ib != nullptr) ib->Release();
            FXShutdown();
            RenderSetPort(saved);
        }
        device.reset();
        d3d9gl::Uninstall();
    }
    // One pass of the material: its binds, the object's rows (identity
    // world, positions as stored, the normal decoded from its colour), the
    // indexed draw; false when the device refused it.
    bool Draw(FXMaterial_c* m, std::int32_t pass) {
        FXObjectParams_t object;
        object.tint = Vec4_t{1, 1, 1, 1};
        m->BindPass(pass, 0x40u, object);
        FXSetObjectConstants();
        const float scale[4] = {0, 1, 1, 2};
        const float world[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        const float extra[3][4] = {{2, 0, 0, -1}, {0, 2, 0, -1}, {0, 0, 2, -1}};
        RenderSetVertexShaderConstantF(8, scale, 1);
        RenderSetVertexShaderConstantF(15, &world[0][0], 4);
        RenderSetVertexShaderConstantF(19, &extra[0][0], 3);
        RenderSetVertexFormat(9);
        hw3d2::ShadersManager::instance()->commit();
        g_pD3DDevice->SetStreamSource(0, vb, 0, sizeof(LitGlVertex_t));
        g_pD3DDevice->SetIndices(ib);
        return g_pD3DDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertices, 0, triangles) == D3D_OK;
    }
    void Begin() {
        D3DVIEWPORT9 vp{0, 0, 128, 128, 0.0f, 1.0f};
        g_pD3DDevice->SetViewport(&vp);
        g_pD3DDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        FXSetViewMatrix(&view);
        FXSetProjectionMatrix(&projection);
        FXSetFog(nullptr);
        g_pD3DDevice->BeginScene();
    }
    void End() {
        g_pD3DDevice->EndScene();
        d3d9null::call_log().clear();
        FXCallLog().clear();
    }

    std::string why;
    bool installed = false;
    bool ok = false;
    std::unique_ptr<render_bench::BenchDevice> device;
    RenderPort saved{};
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    UINT vertices = 0, triangles = 0;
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
        const bool drawn = scene.Draw(scene.envmask, 0) && scene.Draw(scene.envmask, 1);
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
        const bool drawn = scene.Draw(scene.env, 0) && scene.Draw(scene.env, 0);
        scene.End();
        if (!drawn) return state.SkipWithError("a draw failed");
    }
}
BENCHMARK(BM_FxGlSpecularEnvTwice)->Unit(benchmark::kMicrosecond);

}  // namespace

// A unit sphere for drawing mesh materials on a device: vertex format 9
// (float position, the normal as a colour, texture coordinates in 1/2048)
// in a managed vertex and index buffer, and one pass of a material drawn
// over it with an identity world (the pictures' and the benchmarks' scene).
#pragma once

#include "engine/hw3d/shaders_manager.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_shaders.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fx_test {

struct FxSphereVertex_t {
    float x, y, z;
    std::uint32_t normal;
    std::int16_t u, v;
};
static_assert(sizeof(FxSphereVertex_t) == 20);

// A component in -1..1 as a colour byte.
inline std::uint32_t FxSpherePack(float v) {
    return static_cast<std::uint32_t>(std::clamp(v * 0.5f + 0.5f, 0.0f, 1.0f) * 255.0f + 0.5f);
}

class FxSphere {
public:
    static constexpr int kRings = 24, kSegments = 32;

    FxSphere() = default;
    FxSphere(const FxSphere&) = delete;
    FxSphere& operator=(const FxSphere&) = delete;
    ~FxSphere() { Release(); }
    // Gives the buffers back (before the device goes).
    void Release() {
        if (vb_ != nullptr) vb_->Release();
        if (ib_ != nullptr) ib_->Release();
        vb_ = nullptr;
        ib_ = nullptr;
    }

    // Makes the buffers on the current device; false when it refuses.
    bool Make() {
        using namespace platform;
        const float pi = 3.14159265f;
        std::vector<FxSphereVertex_t> v;
        for (int r = 0; r <= kRings; ++r)
            for (int s = 0; s <= kSegments; ++s) {
                const float theta = pi * static_cast<float>(r) / kRings;
                const float phi = 2.0f * pi * static_cast<float>(s) / kSegments;
                const float x = std::sin(theta) * std::cos(phi), y = std::cos(theta), z = std::sin(theta) * std::sin(phi);
                v.push_back(FxSphereVertex_t{
                    x, y, z, 0xFF000000u | FxSpherePack(x) << 16 | FxSpherePack(y) << 8 | FxSpherePack(z),
                    static_cast<std::int16_t>(2048.0f * static_cast<float>(s) / kSegments),
                    static_cast<std::int16_t>(2048.0f * static_cast<float>(r) / kRings)});
            }
        std::vector<std::uint16_t> indices;
        const auto at = [](int r, int s) { return static_cast<std::uint16_t>(r * (kSegments + 1) + s); };
        for (int r = 0; r < kRings; ++r)
            for (int s = 0; s < kSegments; ++s)
                indices.insert(indices.end(), {at(r, s), at(r + 1, s), at(r, s + 1), at(r, s + 1), at(r + 1, s),
                                               at(r + 1, s + 1)});
        vertices_ = static_cast<UINT>(v.size());
        triangles_ = static_cast<UINT>(indices.size() / 3);
        if (g_pD3DDevice->CreateVertexBuffer(static_cast<UINT>(v.size() * sizeof v[0]), 0, 0, D3DPOOL_MANAGED, &vb_,
                                             nullptr) != D3D_OK ||
            g_pD3DDevice->CreateIndexBuffer(static_cast<UINT>(indices.size() * 2), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                            &ib_, nullptr) != D3D_OK)
            return false;
        void* p = nullptr;
        vb_->Lock(0, 0, &p, 0);
        std::memcpy(p, v.data(), v.size() * sizeof v[0]);
        vb_->Unlock();
        ib_->Lock(0, 0, &p, 0);
        std::memcpy(p, indices.data(), indices.size() * 2);
        ib_->Unlock();
        return true;
    }

    // One pass of the material with the word: its binds, the object's rows
    // (identity world, positions as stored, the normal decoded from its
    // colour), the indexed draw inside a scene. False when the device
    // refused the draw.
    bool DrawPass(FXMaterial_c* m, std::int32_t pass, std::uint32_t word = 0x40u) const {
        using namespace platform;
        FXObjectParams_t object;
        object.tint = Vec4_t{1, 1, 1, 1};
        m->BindPass(pass, word, object);
        FXSetObjectConstants();
        const float scale[4] = {0, 1, 1, 2};
        const float world[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        const float extra[3][4] = {{2, 0, 0, -1}, {0, 2, 0, -1}, {0, 0, 2, -1}};
        RenderSetVertexShaderConstantF(8, scale, 1);
        RenderSetVertexShaderConstantF(15, &world[0][0], 4);
        RenderSetVertexShaderConstantF(19, &extra[0][0], 3);
        RenderSetVertexFormat(9);
        hw3d2::ShadersManager::instance()->commit();
        g_pD3DDevice->SetStreamSource(0, vb_, 0, sizeof(FxSphereVertex_t));
        g_pD3DDevice->SetIndices(ib_);
        g_pD3DDevice->BeginScene();
        const bool drawn =
            g_pD3DDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertices_, 0, triangles_) == D3D_OK;
        g_pD3DDevice->EndScene();
        return drawn;
    }
    // Unbinds the buffers from the device.
    static void Unbind() {
        g_pD3DDevice->SetStreamSource(0, nullptr, 0, 0);
        g_pD3DDevice->SetIndices(nullptr);
    }

private:
    platform::IDirect3DVertexBuffer9* vb_ = nullptr;
    platform::IDirect3DIndexBuffer9* ib_ = nullptr;
    platform::UINT vertices_ = 0, triangles_ = 0;
};

}  // namespace fx_test

// A vertex with every attribute the library's programs read, its device
// declaration, and a managed vertex buffer made from a list of them, for
// the picture tests that draw through the device with library shaders.
#pragma once

#include "platform/d3d9/d3d9.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace hw3d_test {

struct FullVertex {
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, -1};
    float uv0[2] = {0, 0};
    float uv1[2] = {0, 0};
    platform::D3DCOLOR colour = 0xFFFFFFFFu;
    float tangent[3] = {1, 0, 0};
    platform::D3DCOLOR weights = 0;  // bytes in memory order: weight of influence 0, 1, 2, 3
    platform::D3DCOLOR indices = 0;  // bytes in memory order: bone of influence 0, 1, 2, 3
};
static_assert(sizeof(FullVertex) == 64);

inline const platform::D3DVERTEXELEMENT9* fullVertexElements() {
    using namespace platform;
    static const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
        {0, 32, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 1},
        {0, 40, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
        {0, 44, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 0},
        {0, 56, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_BLENDWEIGHT, 0},
        {0, 60, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_BLENDINDICES, 0},
        D3DDECL_END(),
    };
    return elements;
}

// Stream 0 and the declaration set for a list of vertices; both released
// with the object (before the device goes).
struct FullVertexStream {
    platform::IDirect3DVertexBuffer9* buffer = nullptr;
    platform::IDirect3DVertexDeclaration9* declaration = nullptr;
    FullVertexStream() = default;
    FullVertexStream(const FullVertexStream&) = delete;
    FullVertexStream& operator=(const FullVertexStream&) = delete;
    ~FullVertexStream() { release(); }
    bool bind(platform::IDirect3DDevice9* d, const std::vector<FullVertex>& vertices) {
        using namespace platform;
        release();
        const UINT bytes = static_cast<UINT>(vertices.size() * sizeof(FullVertex));
        if (d->CreateVertexDeclaration(fullVertexElements(), &declaration) != D3D_OK) return false;
        if (d->CreateVertexBuffer(bytes, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr) != D3D_OK) return false;
        void* at = nullptr;
        if (buffer->Lock(0, 0, &at, 0) != D3D_OK) return false;
        std::memcpy(at, vertices.data(), bytes);
        buffer->Unlock();
        return d->SetVertexDeclaration(declaration) == D3D_OK &&
               d->SetStreamSource(0, buffer, 0, sizeof(FullVertex)) == D3D_OK;
    }
    void release() {
        if (buffer) buffer->Release();
        if (declaration) declaration->Release();
        buffer = nullptr;
        declaration = nullptr;
    }
};

}  // namespace hw3d_test

// The projected-grid water surface: one infinite plane at the water level
// drawn as a fixed grid in parameter space (u, v in 0..1) that a projector
// camera spreads over exactly the part of the plane the real camera sees.
// The surface owns the plane, the projector, the grid's vertex and index
// buffers, the wave generator and the mask list: the squares of the plane
// where no water is drawn (the location refills it with its hole shapes and
// water tiles). Everything the projector computes lives in level-relative
// space, where the water plane is y = 0.
#pragma once

#include "engine/qvt/world/software_noisemaker.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace hw3d {
class IndexBuffer;
}
class RenderTextureObject_c;

struct WaterMask_t {
    float position[4];  // only x and z are used
    float half_size;
};

// The stencil quad of the masks: a unit square on the plane (-1 ... 1 in x
// and z) placed and scaled per mask, drawn with the view-projection it
// points at, writing nothing but the stencil.
class render_quad_c {
public:
    render_quad_c() = default;
    render_quad_c(const render_quad_c&) = delete;
    render_quad_c& operator=(const render_quad_c&) = delete;
    virtual ~render_quad_c();

    // Vertex buffer and shaders, once.
    void Init();
    void Release();
    void SetPosition(float x, float y, float z);
    void SetScale(float x, float y, float z);
    // world = scale x translation.
    void UpdateWorld();
    // Stencil on (replace with 255), colour writes off, the quad's buffer and
    // shaders.
    void Begin();
    void Draw();
    void End();

    bool Ready() const { return ready_ != 0; }
    const platform::D3DXMATRIX& World() const { return world_; }
    // The view-projection the quads are drawn with (not owned).
    const platform::D3DXMATRIX* viewProjection = nullptr;

private:
    platform::IDirect3DVertexBuffer9* buffer_ = nullptr;
    WaterShaderPair_t shaders_;
    platform::D3DXMATRIX world_{};
    std::uint8_t ready_ = 0;
    float position_[4] = {};
    float scale_[4] = {1.0f, 1.0f, 1.0f, 0.0f};
};

class grid_surface_c {
public:
    // The surface of the water start: 32 x 64 cells at quality level 2.
    grid_surface_c();
    // w x h cells, so (w + 1) x (h + 1) grid vertices.
    grid_surface_c(std::int32_t cellsX, std::int32_t cellsY, const WaterQualityParams_t& quality);
    grid_surface_c(const grid_surface_c&) = delete;
    grid_surface_c& operator=(const grid_surface_c&) = delete;
    // Device objects are released by ReleaseDevice before.
    virtual ~grid_surface_c();

    void ClearMasks() { masks_.clear(); }
    void AddMask(const float position[4], float half_size);
    const std::vector<WaterMask_t>& Masks() const { return masks_; }
    std::vector<WaterMask_t>& Masks() { return masks_; }

    // The camera: eye position (y measured from the water level from then
    // on), view, projection and view-projection matrices.
    void SetCamera(const float eye[4], const platform::D3DXMATRIX& view, const platform::D3DXMATRIX& projection,
                   const platform::D3DXMATRIX& viewProjection);
    // The projector; false when no part of the view volume reaches the
    // displaced water layer.
    bool ComputeProjector();
    // Projector, then (when visible) the noise and the grid corners.
    void Prepare();
    // The wave generator's plane height from the base point.
    void SyncLevel();
    // Grid vertex and index buffers and the wave generator's textures
    // (nothing when ready); the release keeps the index buffer unless all.
    void InitDevice();
    void ReleaseDevice(bool all);
    // When visible: the grid's buffers current, then the wave generator's
    // height and normal map over the grid.
    void RenderMaps();
    // The masks into the stencil buffer (nothing for an empty list).
    void DrawMasks();
    // The surface where the stencil holds no mask (nothing when not
    // visible).
    void Render();

    // The grid indices: six per cell, cells row by row.
    static std::vector<std::uint32_t> GridIndices(std::int32_t width, std::int32_t height);

    software_noisemaker_c& Noise() { return *noise_; }
    const WaterQualityParams_t& Quality() const { return quality_; }
    std::int32_t GridWidth() const { return gridWidth_; }
    std::int32_t GridHeight() const { return gridHeight_; }
    bool Visible() const { return visible_ != 0; }
    bool DeviceReady() const { return ready_ != 0; }
    const platform::D3DXMATRIX& Range() const { return range_; }
    const platform::D3DXVECTOR3& CameraPosition() const { return cameraPosition_; }
    const platform::D3DXVECTOR3& CameraForward() const { return cameraForward_; }
    const platform::D3DXVECTOR3& ProjectorPosition() const { return projectorPosition_; }
    const platform::D3DXVECTOR3& ProjectorAim() const { return projectorAim_; }
    platform::IDirect3DVertexBuffer9* GridVertexBuffer() const { return vertexBuffer_; }
    hw3d::IndexBuffer* GridIndexBuffer() const { return indexBuffer_.get(); }

    // Values the surface is drawn with.
    float tint[4] = {};
    float fadeColor[4] = {};
    float refractionScale = 0.0f;
    float fresnelBias = 0.0f;
    float skyBlend = 0.0f;
    // Textures the water pass sets before Render (not owned).
    RenderTextureObject_c* fresnelTexture = nullptr;
    RenderTextureObject_c* skyTexture0 = nullptr;
    RenderTextureObject_c* skyTexture1 = nullptr;
    platform::IDirect3DTexture9* underwaterTexture = nullptr;
    render_quad_c maskQuad;
    const WaterShaderPair_t& SurfaceShaders() const { return shaders_; }

private:
    WaterQualityParams_t quality_;
    std::int32_t gridWidth_, gridHeight_;
    platform::IDirect3DVertexBuffer9* vertexBuffer_ = nullptr;
    std::unique_ptr<hw3d::IndexBuffer> indexBuffer_;
    std::uint8_t ready_ = 0;
    std::uint8_t visible_ = 0;
    platform::D3DXPLANE plane_{};
    platform::D3DXVECTOR3 normal_{0.0f, 1.0f, 0.0f};
    platform::D3DXMATRIX range_{};
    platform::D3DXMATRIX viewAtPlane_{};
    platform::D3DXMATRIX view_{};
    platform::D3DXMATRIX viewProjection_{};
    platform::D3DXMATRIX projection_{};
    platform::D3DXMATRIX planeViewProjection_{};
    platform::D3DXMATRIX inversePlaneViewProjection_{};
    platform::D3DXVECTOR3 base_{0.0f, 0.0f, 0.0f};
    platform::D3DXVECTOR3 cameraPosition_{};
    platform::D3DXVECTOR3 cameraForward_{0.0f, 0.0f, 1.0f};
    platform::D3DXVECTOR3 projectorPosition_{};
    platform::D3DXVECTOR3 projectorAim_{};
    WaterShaderPair_t shaders_;
    std::unique_ptr<software_noisemaker_c> noise_;
    std::vector<WaterMask_t> masks_;
};

// The current water surface, null until one is made; the water module sets
// it when it builds or drops its surface (not owned here).
grid_surface_c* WaterGetSurface();
void WaterSetSurface(grid_surface_c* surface);

/*
 * Draws the water as a fixed grid that is projected onto the visible part of the water plane. In a
 * frame, SetCamera stores the view relative to the plane, Prepare fits the projector to what the
 * camera sees and updates the noise, RenderMaps runs the noise's map passes, DrawMasks stamps
 * quads into the stencil and Render draws the grid where no mask lies. Prepare's result gates
 * RenderMaps and Render. Device objects are made by InitDevice and dropped by ReleaseDevice, so
 * they can be rebuilt while the surface lives on.
 */
#include "engine/qvt/world/water_surface.h"

#include "engine/hw3d/index_buffer.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"

#include <cmath>
#include <cstring>

using namespace platform;

namespace water_surface_impl {

grid_surface_c* g_surface = nullptr;

// The projector is kept at least this far above the displaced layer.
constexpr float kProjectorElevation = 4.0f;
// Stencil operations: keep the value, or replace it with the reference.
constexpr std::uint32_t kStencilKeep = 1, kStencilReplace = 3;

// Signed: positive on the side the normal points to. ComputeProjector relies on the sign to tell
// the sides apart.
float plane_distance(const D3DXPLANE& p, const D3DXVECTOR3& v) { return p.a * v.x + p.b * v.y + p.c * v.z + p.d; }

D3DXVECTOR3 add(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3DXVECTOR3 sub(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3DXVECTOR3 times(const D3DXVECTOR3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Where the line through a and b meets the plane; false when parallel.
bool plane_line(const D3DXPLANE& p, const D3DXVECTOR3& a, const D3DXVECTOR3& b, D3DXVECTOR3* out) {
    // Solves for t along a + t * (b - a) without limiting it to 0 ... 1, so the hit may lie
    // outside a and b. When parallel, out keeps its former value, which ComputeProjector makes use
    // of.
    const D3DXVECTOR3 d = sub(b, a);
    const float along = p.a * d.x + p.b * d.y + p.c * d.z;
    if (along == 0.0f) return false;
    const float t = -(p.a * a.x + p.b * a.y + p.c * a.z + p.d) / along;
    *out = add(a, times(d, t));
    return true;
}

D3DXPLANE plane_through(const D3DXVECTOR3& point, const D3DXVECTOR3& normal) {
    D3DXPLANE p;
    D3DXPlaneFromPointNormal(&p, &point, &normal);
    return p;
}

}  // namespace water_surface_impl

using namespace water_surface_impl;

// Release leaves the shaders alone so that a later Init can go on using them; they go with the
// quad here.
render_quad_c::~render_quad_c() {
    Release();
    shaders_.Release();
}

void render_quad_c::Init() {
    if (ready_ || g_pD3DDevice == nullptr) return;
    // Four vertices of 32 bytes, in triangle strip order. The quad reaches from -1 to 1 in x and
    // z, so a scale of half_size gives sides of twice that. A dynamic buffer is what allows the
    // discarding lock.
    if (buffer_ == nullptr &&
        SUCCEEDED(g_pD3DDevice->CreateVertexBuffer(128, D3DUSAGE_DYNAMIC, 0x112, D3DPOOL_DEFAULT, &buffer_, nullptr))) {
        const WaterGridVertex_t quad[4] = {{{-1.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}, 0.0f, 0.0f},
                                           {{-1.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, 0.0f, 1.0f},
                                           {{1.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}, 1.0f, 0.0f},
                                           {{1.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, 1.0f, 1.0f}};
        void* data = nullptr;
        if (SUCCEEDED(buffer_->Lock(0, sizeof quad, &data, D3DLOCK_DISCARD)) && data != nullptr) {
            std::memcpy(data, quad, sizeof quad);
            buffer_->Unlock();
        }
    }
    shaders_.Create(WaterProgram_e::MaskQuad);
    ready_ = 1;
}

// A buffer in the default pool has to be released before a device reset. Clearing ready_ lets Init
// make it again.
void render_quad_c::Release() {
    if (buffer_ != nullptr) {
        buffer_->Release();
        buffer_ = nullptr;
    }
    ready_ = 0;
}

void render_quad_c::SetPosition(float x, float y, float z) {
    position_[0] = x;
    position_[1] = y;
    position_[2] = z;
    position_[3] = 0.0f;
}

void render_quad_c::SetScale(float x, float y, float z) {
    scale_[0] = x;
    scale_[1] = y;
    scale_[2] = z;
    scale_[3] = 0.0f;
}

// Scaling comes first, so the position is not scaled: scale 5 at x 100 puts the right edge at 105,
// while the other order would give 505.
void render_quad_c::UpdateWorld() {
    D3DXMATRIX scaling, translation;
    D3DXMatrixScaling(&scaling, scale_[0], scale_[1], scale_[2]);
    D3DXMatrixTranslation(&translation, position_[0], position_[1], position_[2]);
    D3DXMatrixMultiply(&world_, &scaling, &translation);
}

// Opens a scene that End closes, so the two must be paired around the Draw calls.
void render_quad_c::Begin() {
    RenderBeginScene();
    RenderSetTransform(D3DTS_WORLD, &world_);
    // The stream is set on the device itself and not through the render layer, so
    // RenderForgetStreams follows, as it does after the other such calls here. Keep the two
    // together.
    g_pD3DDevice->SetStreamSource(0, buffer_, 0, 32);
    RenderForgetStreams();
    RenderSetFVF(0x112);
    RenderSetRenderState(D3DRS_STENCILENABLE, 1);
    RenderSetRenderState(D3DRS_ZWRITEENABLE, 0);
    RenderSetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Neither colour nor depth is written; the quad leaves its mark in the stencil alone.
    RenderSetRenderState(D3DRS_COLORWRITEENABLE, 0);
    RenderSetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    // Replace is set for the depth failure as well as the pass, so 255 is written even where
    // something nearer hides the quad.
    RenderSetRenderState(D3DRS_STENCILFAIL, kStencilReplace);
    RenderSetRenderState(D3DRS_STENCILZFAIL, kStencilReplace);
    RenderSetRenderState(D3DRS_STENCILPASS, kStencilReplace);
    RenderSetRenderState(D3DRS_STENCILREF, 255);
    RenderSetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFFu);
    RenderSetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFFu);
    shaders_.Bind();
}

void render_quad_c::Draw() {
    UpdateWorld();
    D3DXMATRIX transform;
    // The matrix is read through a pointer at draw time, so it must still be alive then. Without
    // one the world matrix alone is used.
    if (viewProjection != nullptr)
        D3DXMatrixMultiply(&transform, &world_, viewProjection);
    else
        transform = world_;
    RenderSetVertexShaderConstantF(0, &transform.m[0][0], 4);
    RenderDrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
}

// Puts back depth writes, colour writes and the disabled stencil. The cull mode and the stencil
// function stay as Begin set them.
void render_quad_c::End() {
    RenderSetRenderState(D3DRS_ZWRITEENABLE, 1);
    RenderSetRenderState(D3DRS_STENCILENABLE, 0);
    RenderSetRenderState(D3DRS_COLORWRITEENABLE, 15);
    RenderEndScene();
}

// 32 by 64 cells make 33 by 65 = 2145 vertices.
grid_surface_c::grid_surface_c() : grid_surface_c(32, 64, WaterQualityParams_t{6, 4, 256, 512, 1024}) {}

grid_surface_c::grid_surface_c(std::int32_t cellsX, std::int32_t cellsY, const WaterQualityParams_t& quality)
    : quality_(quality), gridWidth_(cellsX + 1), gridHeight_(cellsY + 1) {
    plane_ = plane_through(base_, normal_);
    noise_ = std::make_unique<software_noisemaker_c>(gridWidth_, gridHeight_, quality_);
    noise_->planeHeight = base_.y;
}

// The shaders follow a device loss on their own (render-layer objects), so
// they go with the surface.
grid_surface_c::~grid_surface_c() { shaders_.Release(); }

// Masks add up in the list and stay there after DrawMasks. The height in position is stored, but
// DrawMasks puts the quad at the plane's height.
void grid_surface_c::AddMask(const float position[4], float half_size) {
    masks_.push_back(WaterMask_t{{position[0], position[1], position[2], position[3]}, half_size});
}

void grid_surface_c::SetCamera(const float eye[4], const D3DXMATRIX& view, const D3DXMATRIX& projection,
                               const D3DXMATRIX& viewProjection) {
    // The eye is held relative to the plane: at height 30 over a plane at 12 it is 18. Render adds
    // planeHeight back, so a SyncLevel that changes the height belongs before this call and not
    // between it and Render.
    cameraPosition_ = D3DXVECTOR3{eye[0], eye[1] - noise_->planeHeight, eye[2]};
    view_ = view;
    projection_ = projection;
    viewProjection_ = viewProjection;
    D3DXMATRIX inverse;
    D3DXMatrixInverse(&inverse, nullptr, &view_);
    // The rows of the inverse view matrix are the camera's axes in world space: row 2 is forward
    // and row 1 is up.
    cameraForward_ = D3DXVECTOR3{inverse.m[2][0], inverse.m[2][1], inverse.m[2][2]};
    const D3DXVECTOR3 up{inverse.m[1][0], inverse.m[1][1], inverse.m[1][2]};
    const D3DXVECTOR3 at = add(cameraPosition_, cameraForward_);
    // The same view direction from the shifted eye. Its inverse takes ComputeProjector from clip
    // space to plane-relative space, while view_ and viewProjection_ stay in world space for
    // Render.
    D3DXMatrixLookAtLH(&viewAtPlane_, &cameraPosition_, &at, &up);
    D3DXMatrixMultiply(&planeViewProjection_, &viewAtPlane_, &projection_);
    D3DXMatrixInverse(&inversePlaneViewProjection_, nullptr, &planeViewProjection_);
}

// Collects the points where the view volume meets the layer the waves can fill, places a projector
// above that layer, and finds the rectangle these points cover in the projector's view. False
// means that no such point was found; the projector's position and aim are updated even then, but
// range_ is not.
bool grid_surface_c::ComputeProjector() {
    const D3DXVECTOR3& n = normal_;
    const float s = noise_->strength;
    // The displaced water stays between two planes, strength above and strength below the base.
    const D3DXPLANE upper = plane_through(add(base_, times(n, s)), n);
    const D3DXPLANE lower = plane_through(sub(base_, times(n, s)), n);

    D3DXVECTOR3 corners[8];
    for (int i = 0; i < 8; ++i) {
        // Bits 0, 1 and 2 of i choose the sign of x, y and z: corner 5 is (1, -1, 1). The pairs in
        // kEdges differ in a single bit.
        const D3DXVECTOR3 c{(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f};
        D3DXVec3TransformCoord(&corners[i], &c, &inversePlaneViewProjection_);
    }
    static constexpr int kEdges[12][2] = {{0, 1}, {0, 2}, {2, 3}, {1, 3}, {0, 4}, {2, 6},
                                          {3, 7}, {1, 5}, {4, 6}, {4, 5}, {5, 7}, {6, 7}};
    // Twelve edges against two planes plus eight corners give at most 24 + 8 = 32 points, so the
    // array cannot overflow.
    D3DXVECTOR3 points[32];
    int count = 0;
    for (const auto& edge : kEdges) {
        const D3DXVECTOR3& a = corners[edge[0]];
        const D3DXVECTOR3& b = corners[edge[1]];
        for (const D3DXPLANE* p : {&upper, &lower}) {
            // A negative ratio means that the ends lie on opposite sides of the plane, which keeps
            // the line's hit within the edge.
            if (plane_distance(*p, a) / plane_distance(*p, b) < 0.0f && plane_line(*p, a, b, &points[count])) ++count;
        }
    }
    // Corners inside the layer lie below the upper plane and above the lower one, so their
    // distances differ in sign. Without them a view volume that lies within the layer would give
    // no points.
    for (const D3DXVECTOR3& c : corners)
        if (plane_distance(upper, c) / plane_distance(lower, c) < 0.0f) points[count++] = c;

    projectorPosition_ = cameraPosition_;
    const float h = dot(n, projectorPosition_);
    if (h < s + kProjectorElevation) {
        // A camera below the plane is mirrored above it before the margin is added. With s 1, a
        // height of -3 rises by 11 to 8, while a height of 2 rises by 3 to 5.
        const float rise = h < 0.0f ? s + kProjectorElevation - 2.0f * h : s + kProjectorElevation - h;
        projectorPosition_ = add(projectorPosition_, times(n, rise));
    }

    const D3DXVECTOR3& f = cameraForward_;
    D3DXVECTOR3 aim{};
    // True when the camera faces the plane from either side: above and looking down, or below and
    // looking up.
    if ((dot(n, f) < 0.0f) != (plane_distance(plane_, cameraPosition_) < 0.0f)) {
        plane_line(plane_, cameraPosition_, add(cameraPosition_, f), &aim);
    } else {
        // Looking away from the plane: aim along the view mirrored in it.
        const D3DXVECTOR3 mirrored = sub(f, times(n, 2.0f * dot(f, n)));
        plane_line(plane_, cameraPosition_, add(cameraPosition_, mirrored), &aim);
    }
    // Blends two targets by how steeply the camera looks. Looking straight at the plane, af is 1
    // and the hit point counts alone; towards the horizon that point runs off to infinity, and the
    // one 10 units ahead, dropped onto the plane, takes over. A view parallel to the plane has no
    // hit, but then af is 0 and the zero aim has no weight.
    const float af = std::fabs(dot(n, f));
    D3DXVECTOR3 aim2 = add(cameraPosition_, times(f, 10.0f));
    aim2 = sub(aim2, times(n, dot(aim2, n)));
    aim = add(times(aim, af), times(aim2, 1.0f - af));
    projectorAim_ = aim;

    // The camera's up axis, read from column 1 of the view matrix, so the projector keeps the
    // camera's roll.
    const D3DXVECTOR3 up{viewAtPlane_.m[0][1], viewAtPlane_.m[1][1], viewAtPlane_.m[2][1]};
    D3DXMATRIX projectorView, projectorViewProjection, inverseProjector;
    D3DXMatrixLookAtLH(&projectorView, &projectorPosition_, &aim, &up);
    D3DXMatrixMultiply(&projectorViewProjection, &projectorView, &projection_);
    D3DXMatrixInverse(&inverseProjector, nullptr, &projectorViewProjection);
    if (count == 0) return false;

    float xMin = 0.0f, xMax = 0.0f, yMin = 0.0f, yMax = 0.0f;
    for (int i = 0; i < count; ++i) {
        // Points are flattened onto the plane first, as the grid is laid out there before it is
        // displaced.
        D3DXVECTOR3 p = sub(points[i], times(n, dot(points[i], n)));
        D3DXVECTOR3 inView, inProjector;
        D3DXVec3TransformCoord(&inView, &p, &projectorView);
        D3DXVec3TransformCoord(&inProjector, &inView, &projection_);
        // The first point seeds all four limits, so the zeros they start from never count.
        if (i == 0 || inProjector.x < xMin) xMin = inProjector.x;
        if (i == 0 || inProjector.x > xMax) xMax = inProjector.x;
        if (i == 0 || inProjector.y < yMin) yMin = inProjector.y;
        if (i == 0 || inProjector.y > yMax) yMax = inProjector.y;
    }
    // Maps 0 ... 1 to the rectangle found: with xMin -0.5 and xMax 1.5, 0.25 becomes 0.25 * 2 -
    // 0.5 = 0. It is written for column vectors and transposed for D3DX's row vectors. The product
    // with the inverse projector takes grid coordinates to plane-relative space.
    D3DXMATRIX pack{};
    pack.m[0][0] = xMax - xMin;
    pack.m[0][3] = xMin;
    pack.m[1][1] = yMax - yMin;
    pack.m[1][3] = yMin;
    pack.m[2][2] = 1.0f;
    pack.m[3][3] = 1.0f;
    D3DXMATRIX transposed;
    D3DXMatrixTranspose(&transposed, &pack);
    D3DXMatrixMultiply(&range_, &transposed, &inverseProjector);
    return true;
}

// Needs SetCamera first. With nothing in view the noise is not advanced and range_ keeps its old
// value, so RenderMaps and Render must then draw nothing.
void grid_surface_c::Prepare() {
    visible_ = ComputeProjector() ? 1 : 0;
    if (!visible_) return;
    noise_->CalcNoise();
    noise_->CalcCorners(range_);
}

void grid_surface_c::SyncLevel() { noise_->planeHeight = base_.y; }

std::vector<std::uint32_t> grid_surface_c::GridIndices(std::int32_t width, std::int32_t height) {
    std::vector<std::uint32_t> out;
    // Fewer than two rows or columns hold no cell, and the subtractions below would wrap for zero.
    if (width < 2 || height < 2) return out;
    out.reserve(static_cast<std::size_t>(width - 1) * static_cast<std::size_t>(height - 1) * 6u);
    const auto w = static_cast<std::uint32_t>(width);
    for (std::uint32_t y = 0; y + 1 < static_cast<std::uint32_t>(height); ++y)
        for (std::uint32_t x = 0; x + 1 < w; ++x)
            out.insert(out.end(), {y * w + x, y * w + x + 1, (y + 1) * w + x, (y + 1) * w + x, y * w + x + 1,
                                   (y + 1) * w + x + 1});
    return out;
}

// Can be called again after ReleaseDevice: parts still in place are kept and the missing ones are
// made.
void grid_surface_c::InitDevice() {
    if (ready_ || g_pD3DDevice == nullptr) return;
    maskQuad.Init();
    shaders_.Create(WaterProgram_e::Surface);
    if (vertexBuffer_ == nullptr && g_pD3DDevice != nullptr) {
        const UINT bytes = static_cast<UINT>(noise_->Grid().size() * sizeof(WaterGridVertex_t));
        if (SUCCEEDED(g_pD3DDevice->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0x112,
                                                       D3DPOOL_DEFAULT, &vertexBuffer_, nullptr))) {
            D3DVERTEXBUFFER_DESC desc{};
            vertexBuffer_->GetDesc(&desc);
            // The copy is held to the smaller of the size asked for and the size the device
            // reports.
            const UINT size = desc.Size < bytes ? desc.Size : bytes;
            void* data = nullptr;
            if (SUCCEEDED(vertexBuffer_->Lock(0, size, &data, D3DLOCK_DISCARD)) && data != nullptr) {
                std::memcpy(data, noise_->Grid().data(), size);
                vertexBuffer_->Unlock();
            }
        }
    }
    if (indexBuffer_ == nullptr) {
        const std::vector<std::uint32_t> indices = GridIndices(gridWidth_, gridHeight_);
        // The index count is zero for a grid without cells; otherwise it is six a cell, 12,288 for
        // 32 by 64.
        indexBuffer_.reset(hw3d::createIndexBuffer(static_cast<std::uint32_t>(indices.size()), false, true));
        if (indexBuffer_ != nullptr) {
            if (void* data = indexBuffer_->lock(0, static_cast<std::uint32_t>(indices.size()), 0)) {
                std::memcpy(data, indices.data(), indices.size() * sizeof(std::uint32_t));
                indexBuffer_->unlock();
            }
        }
    }
    noise_->init_textures();
    ready_ = 1;
}

// With all false the index buffer is kept, and InitDevice then finds it and does not fill it
// again. The shaders stay in either case.
void grid_surface_c::ReleaseDevice(bool all) {
    if (!ready_) return;
    if (vertexBuffer_ != nullptr) {
        vertexBuffer_->Release();
        vertexBuffer_ = nullptr;
    }
    if (all) indexBuffer_.reset();
    noise_->ReleaseTextures();
    if (maskQuad.Ready()) maskQuad.Release();
    ready_ = 0;
}

// Runs after Prepare and before Render, which samples the noise's map. The grid's stream and
// indices are bound before the noise takes over.
void grid_surface_c::RenderMaps() {
    if (!visible_ || !ready_ || vertexBuffer_ == nullptr) return;
    RenderSetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    RenderSetFVF(0x112);
    g_pD3DDevice->SetStreamSource(0, vertexBuffer_, 0, 32);
    RenderForgetStreams();
    hw3d::setIndexBuffer(indexBuffer_.get());
    noise_->RenderHeightAndNormalMap();
}

// Must come before Render, which leaves out the pixels marked here. It does not depend on
// Prepare's result.
void grid_surface_c::DrawMasks() {
    if (masks_.empty() || !maskQuad.Ready()) return;
    maskQuad.Begin();
    for (const WaterMask_t& mask : masks_) {
        maskQuad.SetPosition(mask.position[0], noise_->planeHeight, mask.position[2]);
        maskQuad.SetScale(mask.half_size, 1.0f, mask.half_size);
        maskQuad.Draw();
    }
    maskQuad.End();
}

void grid_surface_c::Render() {
    if (!visible_ || !ready_ || vertexBuffer_ == nullptr || indexBuffer_ == nullptr) return;
    RenderSetRenderState(D3DRS_STENCILENABLE, 1);
    // Draws where the stencil differs from the 255 that the masks write. A 255 left over from an
    // earlier frame would cut a hole too, so the stencil has to be cleared in between. The keep
    // operations leave the marks as they are.
    RenderSetRenderState(D3DRS_STENCILFUNC, D3DCMP_NOTEQUAL);
    RenderSetRenderState(D3DRS_STENCILREF, 255);
    RenderSetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFFu);
    RenderSetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFFu);
    RenderSetRenderState(D3DRS_STENCILFAIL, kStencilKeep);
    RenderSetRenderState(D3DRS_STENCILZFAIL, kStencilKeep);
    RenderSetRenderState(D3DRS_STENCILPASS, kStencilKeep);
    RenderSetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

    g_pD3DDevice->SetStreamSource(0, vertexBuffer_, 0, 32);
    RenderForgetStreams();
    RenderSetFVF(0x112);
    hw3d::setIndexBuffer(indexBuffer_.get());
    RenderBeginScene();
    shaders_.Bind();

    const float level = noise_->planeHeight;
    // Vertex constants: 0 to 3 view-projection, 4 eye, 5 to 8 view, 9 depth range with refraction
    // scale and level, 10 to 13 grid corners. The Surface program has to use the same layout.
    RenderSetVertexShaderConstantF(0, &viewProjection_.m[0][0], 4);
    const float eye[4] = {cameraPosition_.x, cameraPosition_.y + level, cameraPosition_.z, 1.0f};
    RenderSetVertexShaderConstantF(4, eye, 1);

    RenderSetTexture(0, noise_->HeightNormalMap());
    // Stages 1, 3 and 4 keep what was bound before when their texture is missing.
    if (fresnelTexture != nullptr) fresnelTexture->SetTexture(1);
    RenderSetTexture(2, underwaterTexture);
    if (skyTexture0 != nullptr) skyTexture0->SetTexture(3);
    if (skyTexture1 != nullptr) skyTexture1->SetTexture(4);
    RenderSetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    RenderSetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    for (const std::uint32_t stage : {0u, 3u, 4u}) {
        RenderSetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        RenderSetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        RenderSetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    }
    RenderSetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    RenderSetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);

    RenderSetVertexShaderConstantF(5, &view_.m[0][0], 4);
    const float m33 = projection_.m[2][2], m43 = projection_.m[3][2];
    // Recovers the near and far distances from a left-handed perspective matrix. For near 1 and
    // far 101, m33 is 1.01 and m43 is -1.01, which gives 1 and 101. An m33 of exactly 1 would
    // divide by zero.
    const float znf[4] = {-m43 / m33, m43 / (1.0f - m33), refractionScale, level};
    RenderSetVertexShaderConstantF(9, znf, 1);
    // Sends 16 floats from the first corner on, so the four corners must lie next to each other
    // with four floats each.
    RenderSetVertexShaderConstantF(10, &noise_->Corners()[0].x, 4);
    const float bias[4] = {fresnelBias, skyBlend, 0.0f, 0.0f};
    RenderSetPixelShaderConstantF(0, fadeColor, 1);
    RenderSetPixelShaderConstantF(1, tint, 1);
    RenderSetPixelShaderConstantF(2, bias, 1);

    // The default grid draws 2145 vertices as 32 * 64 * 2 = 4096 triangles.
    RenderDrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<std::uint32_t>(gridWidth_ * gridHeight_), 0,
                               static_cast<std::uint32_t>((gridWidth_ - 1) * (gridHeight_ - 1) * 2));
    RenderSetRenderState(D3DRS_STENCILENABLE, 0);
    RenderSetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    RenderEndScene();
}

grid_surface_c* WaterGetSurface() { return water_surface_impl::g_surface; }
// Stores the pointer alone. The surface held before is not deleted, so its owner has to do that,
// and should set null before deleting the current one.
void WaterSetSurface(grid_surface_c* surface) { water_surface_impl::g_surface = surface; }

/*
 * Builds and draws one sheet of coloured triangles per landscape tile, showing the state of its
 * passability cells. The constructor writes the geometry into a vertex buffer once, while
 * DrawObjects has the colours in that buffer rewritten from the cell flags before it draws each
 * sheet. Both writers walk the cells row by row with 24 vertices a cell, and they must stay in
 * step because the colour writer finds its vertices by position alone. Heights are sampled in
 * landscape coordinates, but x and z stay local to the tile until the world matrix shifts them.
 */
#include "game/location/passfield_overlay.h"

#include <algorithm>
#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/state_cache.h"
#include "engine/qvt/world/devir_world.h"
#include "game/core/module_core.h"
#include "game/location/landscape.h"
#include "game/location/passfield.h"

namespace {

constexpr float kOverlayLift = 0.05f;

// Samples past the landscape's border repeat the border height, so edge cells need no special
// case: with 4 tiles across, x = 64 reads vertex 63 and x = -1 reads vertex 0. The max with 0
// keeps the clamp range valid when a size is 0.
float overlay_height(const location_landscape_c& landscape, std::int32_t x, std::int32_t z) {
    const std::int32_t last_x = std::max(16 * landscape.size_x() - 1, 0);
    const std::int32_t last_z = std::max(16 * landscape.size_y() - 1, 0);
    return landscape.height_at_vertex(std::clamp(x, 0, last_x), std::clamp(z, 0, last_z), false);
}

}  // namespace

void passfield_overlay_build(const location_landscape_c& landscape, std::int32_t column, std::int32_t row,
                             passfield_vertex_s out[PASSFIELD_OVERLAY_VERTICES]) {
    passfield_vertex_s* v = out;
    for (std::int32_t i = 0; i < 16; ++i)
        for (std::int32_t j = 0; j < 16; ++j) {
            const std::int32_t x0 = 16 * column + j;
            const std::int32_t z0 = 16 * row + i;
            const float c = overlay_height(landscape, x0, z0);
            const float l = overlay_height(landscape, x0 - 1, z0);
            const float r = overlay_height(landscape, x0 + 1, z0);
            const float u = overlay_height(landscape, x0, z0 + 1);
            const float d = overlay_height(landscape, x0, z0 - 1);
            const float ur = overlay_height(landscape, x0 + 1, z0 + 1);
            const float dl = overlay_height(landscape, x0 - 1, z0 - 1);
            const float L = static_cast<float>(j) - 0.5f, C = static_cast<float>(j), R = static_cast<float>(j) + 0.5f;
            const float B = static_cast<float>(i) - 0.5f, M = static_cast<float>(i), T = static_cast<float>(i) + 0.5f;
            // Edge points take the mean of the two cells that share them. Each corner takes the
            // mean along one fixed diagonal, so the four cells meeting there agree and no cracks
            // open, even between tiles. If vertex (0, 0) has height 1 and vertex (1, 1) has height
            // 3, then RT of cell (0, 0), LT of (1, 0), RB of (0, 1) and LB of (1, 1) all come to
            // 2.05.
            const passfield_vertex_s CM{C, c + kOverlayLift, M, 0}, CT{C, (c + u) * 0.5f + kOverlayLift, T, 0},
                CB{C, (c + d) * 0.5f + kOverlayLift, B, 0}, LM{L, (c + l) * 0.5f + kOverlayLift, M, 0},
                RM{R, (c + r) * 0.5f + kOverlayLift, M, 0}, RT{R, (c + ur) * 0.5f + kOverlayLift, T, 0},
                LB{L, (c + dl) * 0.5f + kOverlayLift, B, 0}, LT{L, (l + u) * 0.5f + kOverlayLift, T, 0},
                RB{R, (r + d) * 0.5f + kOverlayLift, B, 0};
            // Two triangles for each quarter of the cell, all wound the same way.
            const passfield_vertex_s cell[24] = {LT, CT, LM, LM, CT, CM, CM, CT, RT, RT, RM, CM,
                                                 CM, LB, LM, CM, CB, LB, CM, RM, CB, CB, RM, RB};
            // Even cells start as 0x80FFFF00 and odd ones as 0x8000FFFF; the next successful
            // update_colours replaces both.
            const std::uint32_t colour = 0x8000FF00u | (((i + j) % 2 == 0) ? 0xFF0000u : 0xFFFFu);
            for (const passfield_vertex_s& p : cell) *v++ = {p.x, p.y, p.z, colour};
        }
}

void passfield_overlay_colours(const passfield_c* field, std::int32_t column, std::int32_t row, bool display_bit,
                               passfield_vertex_s out[PASSFIELD_OVERLAY_VERTICES]) {
    passfield_vertex_s* v = out;
    for (std::int32_t i = 0; i < 16; ++i)
        for (std::int32_t j = 0; j < 16; ++j) {
            // A null field and a cell outside the field both end up with flags 0, which draws as
            // free.
            const passfield_cell_s* cell = field != nullptr ? field->cell(16 * column + j, 16 * row + i) : nullptr;
            const std::uint32_t flags = cell != nullptr ? cell->flags : 0;
            std::uint32_t colour = 0x480000FFu;
            if (display_bit && (flags & 0x4000u) != 0) colour = 0x48FFFF00u;
            // Tested after the 0x4000 case so that blocked wins when a cell has both.
            if ((flags & (0x1u | 0x4u)) != 0) colour = 0x48FF00FFu;
            // Raises the alpha from 0x48 to 0x68 on odd cells, which gives a checkerboard without
            // changing the hue.
            if ((i + j) % 2 != 0) colour |= 0x20000000u;
            for (int k = 0; k < 24; ++k) (v++)->colour = colour;
        }
}

// ---- the object ------------------------------------------------------------------------------

passfield_object_c::passfield_object_c(std::int32_t column_in, std::int32_t row_in, location_landscape_c* landscape_in)
    : SceneSpotlitObject_c(SceneClassRegistry().GetClass("pfo")),
      landscape(landscape_in),
      column(column_in),
      row(row_in) {
    BoundingBox_SetEmpty(&tile_bounds);
    // The base's box points at the member, so later writes to tile_bounds need no second
    // assignment. The bounds stay empty until a land object supplies them.
    box = &tile_bounds;
    vertex_buffer = RenderCreateVertexBuffer(PASSFIELD_OVERLAY_VERTICES, sizeof(passfield_vertex_s), 0x42, false, false);
    if (vertex_buffer != nullptr && landscape != nullptr) {
        if (void* data = vertex_buffer->Lock(0, PASSFIELD_OVERLAY_VERTICES, 0)) {
            passfield_overlay_build(*landscape, column, row, static_cast<passfield_vertex_s*>(data));
            vertex_buffer->Unlock();
        }
    }
    // Needs column and row, which the initializer list has already set.
    UpdatePlacement();
}

passfield_object_c::~passfield_object_c() { RenderReleaseObject(vertex_buffer); }

void passfield_object_c::UpdatePlacement() {
    SceneSpotlitObject_c::UpdatePlacement();
    DevirWorld_c* world = DevirWorld_c::Current();
    if (world == nullptr) return;
    if (DevirLandObject_c* land = world->LockTileLandObject(column, row)) {
        // Copied while the land object is locked, so no pointer into it is kept after the unlock.
        tile_bounds = land->bounds;
        world->UnlockTileLandObject(land, false);
    }
}

Serializer_c* passfield_object_c::GetSerializer() {
    FatalError("passfield_object_c: serialization is not supported");
}

void passfield_object_c::update_colours() {
    // Without a landscape the constructor wrote no geometry, so there is nothing to recolour.
    if (vertex_buffer == nullptr || landscape == nullptr) return;
    // The lock has to preserve the old contents, because only the colours are written and the
    // positions date from the constructor.
    void* data = vertex_buffer->Lock(0, PASSFIELD_OVERLAY_VERTICES, 0);
    if (data == nullptr) return;
    const bool display = g_core != nullptr && (g_core->flags & CORE_PASSFIELD_DISPLAY) != 0;
    passfield_overlay_colours(landscape->passfield(), column, row, display, static_cast<passfield_vertex_s*>(data));
    vertex_buffer->Unlock();
}

// ---- the class -------------------------------------------------------------------------------

passfield_object_class_c::passfield_object_class_c()
    : SceneObjectClass_c("pfo", SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {
    flags_ |= 0x3000;
}

void passfield_object_class_c::DrawObjects(std::uint32_t pass, SceneCameraInfo_t*, SceneObject_c** objects,
                                           std::int32_t count) {
    using namespace platform;
    // Leaves before any device state is touched.
    if (pass == 1 || count <= 0) return;
    RenderClearPixelShader();
    // Stage 0 passes the vertex colour and alpha straight through and stage 1 ends the chain, so
    // no texture takes part.
    RenderSetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    RenderSetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    RenderSetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    RenderSetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    RenderSetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    RenderSetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    RenderSetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    // The sheet is mixed over the ground by vertex alpha: 0x48 is 72 of 255, so about 28% overlay
    // and 72% ground.
    RenderSetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    RenderSetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    RenderSetFVF(0x42);
    // Without a core the view and projection already set on the device stay in force.
    if (g_core != nullptr) {
        D3DXMATRIX view;
        D3DXMATRIX projection;
        std::memcpy(&view, g_core->camera.view, sizeof(view));
        std::memcpy(&projection, g_core->camera.projection, sizeof(projection));
        RenderSetTransform(D3DTS_VIEW, &view);
        RenderSetTransform(D3DTS_PROJECTION, &projection);
    }
    RenderSetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // The sheet is transparent, so it must not write depth that would hide things drawn after it.
    RenderSetRenderState(D3DRS_ZWRITEENABLE, 0);
    RenderSetRenderState(D3DRS_ALPHATESTENABLE, 0);
    RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    for (std::int32_t i = 0; i < count; ++i) {
        auto* overlay = static_cast<passfield_object_c*>(objects[i]);
        if (overlay->vertex_buffer == nullptr) continue;
        overlay->update_colours();
        D3DXMATRIX world;
        // Moves the tile-local x and z into place: column 2, row 3 shifts by (32, 0, 48). The y
        // shift is 0 because the vertices already hold landscape heights.
        D3DXMatrixTranslation(&world, 16.0f * static_cast<float>(overlay->column), 0.0f,
                              16.0f * static_cast<float>(overlay->row));
        RenderSetTransform(D3DTS_WORLD, &world);
        overlay->vertex_buffer->SetStreamSource(0, 0);
        RenderDrawPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<std::uint32_t>(overlay->vertex_count / 3));
    }
}

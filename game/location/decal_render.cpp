/*
 * Draws the landscape decal fragments. One DrawObjects call sets the blend, depth and fog states
 * and the material's constants, then gives each fragment its tile's texture placement and omni
 * lights, binds the material pass and issues the indexed draw. The lights are found by walking the
 * light objects listed in the fragment's visible tile and testing their spheres against the view
 * volume and the tile's land bounds. The materials and the vertex declaration sit in one render
 * object made on the first draw and reached through a static pointer that its destructor clears.
 */
#include "game/location/decal_render.h"

#include <algorithm>
#include <cfloat>

#include "engine/hw3d/index_buffer.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/geom/frustum.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/state_cache.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/scene_world.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/devir_world.h"
#include "game/location/decals.h"

using namespace platform;

const D3DVERTEXELEMENT9 kDecalVertexElements[4] = {
    {0, 0, D3DDECLTYPE_SHORT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 8, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END(),
};
// The elements above end at byte 20, the two floats at 12 taking 8 bytes; a change to
// decal_vertex_s has to be matched in the table.
static_assert(sizeof(decal_vertex_s) == 20);

namespace decal_render_impl {

constexpr std::int32_t kOmniLights = kSceneLightCandidates;  // 12
// Fills the range slots no light uses. Used slots hold negative numbers, so the sign tells them
// apart.
constexpr float kUnusedOmniRange = 10000.0f;
constexpr std::uint32_t kPermutationDecal = 0x400;
constexpr std::uint32_t kPermutationShadow = 0x800;
// Bits 8 and 9 hold the number of light groups of four, 0 to 3.
constexpr std::uint32_t kPermutationLights = 0x300;
// Tested against a light's objectFlags. It is no permutation bit, although its value lies inside
// the mask above.
constexpr std::uint32_t kLightHidden = 0x200;

std::uint32_t colour_byte(float channel) {
    // The negated comparison also sends a NaN to 0, which a plain "channel <= 0" would let through
    // to the integer cast.
    if (!(channel > 0.0f)) return 0;
    if (channel >= 1.0f) return 255;
    // Adding 0.5 before the cut rounds to the nearest step: 0.5 * 255 + 0.5 = 128.
    return static_cast<std::uint32_t>(channel * 255.0f + 0.5f);
}

// Zero counts as negative here, so the result is 1 or -1 and not 0.
float sign_of(float v) { return v > 0.0f ? 1.0f : -1.0f; }

// The camera's visible tile at (column, row), or null.
const SceneTile_c* visible_tile(const SceneCameraInfo_t* camera, std::int32_t column, std::int32_t row) {
    for (std::int32_t i = 0; i < camera->tileCount; ++i) {
        const SceneTile_c* tile = camera->tiles[i];
        if (tile != nullptr && tile->x == column && tile->z == row) return tile;
    }
    return nullptr;
}

// Stamps a light first seen this frame: its use marks of the last frame
// step back.
void stamp_light(SceneLight_c* light, std::uint32_t frame) {
    // A light met again under the same query number keeps the marks it was given for an earlier
    // fragment.
    if (light->queryStamp == frame) return;
    light->modes[1] = light->queryStamp == 0 ? light->modes[0] : 0;
    light->modes[0] = 0;
    light->queryStamp = frame;
}

}  // namespace decal_render_impl

std::uint32_t decal_fog_colour(float red, float green, float blue, float alpha) {
    using decal_render_impl::colour_byte;
    // Opaque red (1, 0, 0, 1) gives 0xFFFF0000.
    return colour_byte(alpha) << 24 | colour_byte(red) << 16 | colour_byte(green) << 8 | colour_byte(blue);
}

// ---- fragment steps ---------------------------------------------------------------------

void decal_frag_object_c::bind_tile_texture(FXMaterial_c* material) {
    // The land object is locked just long enough to read its texture index and origin. The record
    // is used after the unlock, so this relies on the world keeping its texture records beyond the
    // lock.
    DevirWorld_c* world = DevirWorld_c::Current();
    const DevirTextureObject_t* record = nullptr;
    std::int32_t column = 0, row = 0;
    if (world != nullptr) {
        if (DevirLandObject_c* land = world->LockTileLandObject(tile_column(), tile_row())) {
            record = world->GetTextureRecord(land->textureIndex);
            // The origin is in world units; dividing by the tile size turns it into the tile's
            // column and row.
            column = static_cast<std::int32_t>(land->originX) / DevirWorld_c::kTileSize;
            row = static_cast<std::int32_t>(land->originZ) / DevirWorld_c::kTileSize;
            world->UnlockTileLandObject(land, false);
        }
    }
    if (record != nullptr) {
        using decal_render_impl::sign_of;
        // Moves the offsets by whole tiles against the sign of the scale: in column 3 a positive
        // scaleU takes 3 off offsetU, a negative one adds 3.
        const float placement[4] = {record->scaleU, record->scaleV,
                                    record->offsetU - sign_of(record->scaleU) * static_cast<float>(column),
                                    record->offsetV - sign_of(record->scaleV) * static_cast<float>(row)};
        material->SetParamFloat4("vTex0", placement);
        RenderSetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
        RenderSetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
    }
    // Stage 1 gets the decal's own texture; the record's texture is just tested for presence.
    // Without both, the stage is emptied so that the previous fragment's texture does not stay
    // bound.
    if (record != nullptr && record->texture != nullptr && texture != nullptr)
        texture->SetTexture(1);
    else
        RenderSetTexture(1, nullptr);
    FXBindTexture(0, FXGetShadowTexture(), D3DTADDRESS_CLAMP, false);
}

bool decal_frag_object_c::set_omni_lights(FXMaterial_c* material, const SceneCameraInfo_t* camera,
                                          std::uint32_t& permutation) {
    using namespace decal_render_impl;
    const SceneTile_c* tile = visible_tile(camera, tile_column(), tile_row());
    DevirWorld_c* world = DevirWorld_c::Current();
    if (tile == nullptr || world == nullptr) return false;
    DevirLandObject_c* land = world->LockTileLandObject(tile_column(), tile_row());
    if (land == nullptr) return false;
    // Bounds and origin are copied out so the tile can be unlocked before the light search starts.
    const BoundingBox_t land_bounds = land->bounds;
    const Vec4_t origin{static_cast<float>(land->originX), 0.0f, static_cast<float>(land->originZ), 1.0f};
    world->UnlockTileLandObject(land, false);

    // The permutation belongs to the caller and carries over from fragment to fragment, so the old
    // group count must go before the new one is or-ed in.
    permutation &= ~kPermutationLights;
    SceneResetLightCandidates();
    const std::uint32_t frame = SceneWorldQueryNumber();
    ObjectClassRegistrator_c& registry = SceneClassRegistry();
    // The class index also selects the tile's object list, so lists of classes not flagged as
    // lights are skipped whole.
    for (std::int32_t c = 0; c < 32; ++c) {
        const SceneObjectClass_c* cls = registry.GetClassByIndex(c);
        if (cls == nullptr || (cls->GetFlags() & SCENE_CLASS_IS_LIGHT) == 0) continue;
        for (const ScenePlacementCell_t* cell = tile->lists[c]; cell != nullptr; cell = cell->tileNext) {
            // The class flag says nothing about the C++ type, so an object that is no SceneLight_c
            // is passed over.
            auto* light = dynamic_cast<SceneLight_c*>(cell->object);
            if (light == nullptr || (light->objectFlags & kLightHidden) != 0 || light->switchedOn == 0) continue;
            if (Frustum_t::SphereOutside(&light->ownSphere, &camera->volume)) continue;
            // Stamped before the land test, so a light that is on and in view has its marks
            // renewed even when it misses this tile.
            stamp_light(light, frame);
            Contact_t work{};
            if (Frustum_t::IntersectsBounds(&work, &light->ownSphere, &land_bounds)) {
                SceneAddLightCandidate(origin, light, true);
                // Mark 1 stands for a light that touches a tile's land, mark 2 below for one that
                // was chosen. The test keeps a 2 already given for an earlier fragment.
                if (light->modes[0] == 0) light->modes[0] = 1;
            }
        }
    }

    std::int32_t count = 0;
    const SceneLightCandidate_t* chosen = SceneGetLightCandidates(&count);
    // The arrays below hold 12 lights, so a longer candidate list is cut to fit.
    count = std::min(count, kOmniLights);
    // Two rows per light, position then colour; the rows of unused lights stay zero.
    float omni[2 * kOmniLights][4] = {};
    float ranges[kOmniLights];
    std::fill(ranges, ranges + kOmniLights, kUnusedOmniRange);
    for (std::int32_t k = 0; k < count; ++k) {
        SceneLight_c* light = chosen[k].light;
        light->modes[0] = 2;
        const Vec4_t& p = light->ownSphere.centre;
        omni[2 * k][0] = p.x;
        omni[2 * k][1] = p.y;
        omni[2 * k][2] = p.z;
        omni[2 * k][3] = p.w - 1.0f;
        // The colour channels stay on the 0 to 255 scale: a description2 of 255 gives a factor of
        // 1, and a red byte of 200 is stored as 200.
        const float intensity = light->description2 / 255.0f;
        omni[2 * k + 1][0] = static_cast<float>((light->colour >> 16) & 0xFFu) * intensity;
        omni[2 * k + 1][1] = static_cast<float>((light->colour >> 8) & 0xFFu) * intensity;
        omni[2 * k + 1][2] = static_cast<float>(light->colour & 0xFFu) * intensity;
        omni[2 * k + 1][3] = static_cast<float>(light->colour >> 24) * intensity;
        // The flicker shortens the reach: radius 6 with flicker 1 leaves 5, and the range becomes
        // -1 / 25 = -0.04.
        const float reach = light->ownSphere.radius - light->flicker;
        // A light whose flicker eats its whole radius fades out at once
        // instead of dividing by zero.
        ranges[k] = reach != 0.0f ? -1.0f / (reach * reach) : -FLT_MAX;
    }
    // Rounds up to whole groups of four: 5 lights make 2 groups and set 0x200, 12 lights make 3
    // and set 0x300, no light sets nothing.
    permutation |= static_cast<std::uint32_t>((count + 3) / 4) << 8;
    // All 24 rows are sent however few lights were found, so no light of the previous fragment
    // remains. The ranges are packed four to a row, which makes 3 rows.
    material->SetConstantArray("g_vOmni", 0, &omni[0][0], 2 * kOmniLights);
    material->SetConstantArray("g_vOmniRanges", 0, ranges, kOmniLights / 4);
    return true;
}

void decal_frag_object_c::draw_buffers() {
    if (vertex_buffer == nullptr || index_buffer == nullptr || primitive_count <= 0) return;
    vertex_buffer->SetStreamSource(0, 0);
    index_buffer->select();
    // The vertex count covers the decal's whole grid, because its fragments share one vertex
    // buffer and their indices run over all of it.
    RenderDrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<std::uint32_t>(vertex_count), 0,
                               static_cast<std::uint32_t>(primitive_count));
}

// ---- classes ----------------------------------------------------------------------------

namespace decal_render_impl {

// The drawing's render objects, owned by a render object of their own. Each
// is held with a second reference: the render layer's shutdown drops one
// reference of every render object in list order, and whichever of them it
// meets first, the rest are freed exactly once (by it or by this owner).
class decal_draw_resources_c final : public hw3d::RenderObject {
public:
    decal_draw_resources_c() {
        materials[0] = FXMaterialCreate(FXMaterialCode_AlphaDecal);
        materials[1] = FXMaterialCreate(FXMaterialCode_AlphaDecalHF);
        declaration = new RenderFormatDeclaration_c(kDecalVertexElements);
        for (FXMaterial_c* m : materials)
            if (m != nullptr) m->addRef();
        declaration->addRef();
    }
    ~decal_draw_resources_c() override {
        for (FXMaterial_c* m : materials)
            if (m != nullptr) m->Release();
        RenderReleaseObject(declaration);
        // Clearing the pointer lets get() make a fresh set later and lets the static getters
        // answer null in between.
        if (current() == this) current() = nullptr;
    }
    void deviceLost(bool) override {}
    void deviceReset() override {}

    static decal_draw_resources_c*& current() {
        static decal_draw_resources_c* instance = nullptr;
        return instance;
    }
    static decal_draw_resources_c* get() {
        if (current() == nullptr) current() = new decal_draw_resources_c();
        return current();
    }

    FXMaterial_c* materials[2] = {nullptr, nullptr};
    RenderFormatDeclaration_c* declaration = nullptr;
};

}  // namespace decal_render_impl

decal_frag_object_class_c::decal_frag_object_class_c()
    : SceneObjectClass_c("dfrg", SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {
    flags_ |= 0x3000;
}

FXMaterial_c* decal_frag_object_class_c::material(std::int32_t index) {
    // Reads current() and not get(), so a query does not create the render objects.
    const decal_render_impl::decal_draw_resources_c* r = decal_render_impl::decal_draw_resources_c::current();
    return r != nullptr && (index == 0 || index == 1) ? r->materials[index] : nullptr;
}

RenderFormatDeclaration_c* decal_frag_object_class_c::declaration() {
    const decal_render_impl::decal_draw_resources_c* r = decal_render_impl::decal_draw_resources_c::current();
    return r != nullptr ? r->declaration : nullptr;
}

void decal_frag_object_class_c::DrawObjects(std::uint32_t pass, SceneCameraInfo_t* camera, SceneObject_c** objects,
                                            std::int32_t count) {
    // Leaves before get(), so a pass that draws nothing does not create the materials either.
    if (pass == 1 || camera == nullptr || objects == nullptr || count <= 0) return;
    decal_render_impl::decal_draw_resources_c* resources = decal_render_impl::decal_draw_resources_c::get();
    FXMaterial_c* material = nullptr;
    RenderFormatDeclaration_c* declaration = resources->declaration;
    // Both materials are required up front, since the fog mode picks between them further down.
    if (resources->materials[0] == nullptr || resources->materials[1] == nullptr) return;
    // 1. Render states and the fog colour of the light state's fog.
    const DevirLightingKey_t* light = DevirGetLightState();
    const FogParams_t fog = light->resolvedFog;
    RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    RenderSetRenderState(D3DRS_ALPHATESTENABLE, 0);
    RenderSetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    RenderSetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    RenderSetRenderState(D3DRS_ZWRITEENABLE, 0);
    RenderSetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    RenderSetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // With these factors the result is source + destination * (1 - source alpha), so the source
    // colour is not multiplied by its alpha at this stage.
    RenderSetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    RenderSetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    RenderSetRenderState(D3DRS_FOGENABLE, 0);
    if (fog.mode != 0)
        RenderSetRenderState(D3DRS_FOGCOLOR, decal_fog_colour(fog.red, fog.green, fog.blue, fog.alpha));
    const std::int32_t previous_format = RenderGetCurrentVertexFormat();
    // A declaration that has no device object yet is asked to make it here, before Bind needs it.
    if (declaration->declaration() == nullptr) declaration->deviceReset();
    declaration->Bind();

    // 2. FX globals and the material's constants.
    FXSetViewMatrix(&camera->view);
    FXSetProjectionMatrix(&camera->projection);
    FXSetViewProjMatrix(&camera->viewProj);
    const auto vec4 = [](const float v[4]) { return Vec4_t{v[0], v[1], v[2], v[3]}; };
    FXSetLighting(vec4(light->vDirLight), vec4(light->cAmbient), vec4(light->cDiffuse), light->fShadowTransp, nullptr);
    FXSetFog(&fog);
    FXSetGlobalScalars(1.0f, 1.0f);
    FXSetObjectConstants();
    // The parameters below go to the chosen material alone, so the choice has to come first.
    material = fog.mode == 4 ? resources->materials[1] : resources->materials[0];
    const Vec4_t eye = FXGetCameraPosition();
    const float camera_position[4] = {eye.x, eye.y, eye.z, 1.0f};
    Vec4_t fog_vector;
    fog.GetShaderConstants(&fog_vector);
    const float fog_cw[4] = {fog_vector.x, fog_vector.y, fog_vector.z, fog_vector.w};
    // An extra of 10 gives -1 / 100 = -0.01; zero gives 0 and avoids the division.
    const float fog_cw2[4] = {fog.extra != 0.0f ? -1.0f / (fog.extra * fog.extra) : 0.0f, 1.0f, 0.0f, 1.0f};
    const float fog_colour[4] = {fog.red, fog.green, fog.blue, fog.alpha};
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    material->SetParamFloat4("vCameraPos", camera_position);
    material->SetParamFloat4("fogCW", fog_cw);
    material->SetParamFloat4("fogCW2", fog_cw2);
    material->SetParamFloat4("fogColor", fog_colour);
    material->SetParamFloat4("cColor", red);
    material->SetParamFloat("fHeightScale", 16.0f);
    // The FX layer's global shadow value times the light state's.
    material->SetParamFloat("fShadowTransp", FXGetLighting().intensity * light->fShadowTransp);
    // The decal and shadow bits are set once for the whole call; set_omni_lights changes just the
    // light bits.
    std::uint32_t permutation = decal_render_impl::kPermutationDecal;
    if (FXGetShadowMode() != 0) permutation |= decal_render_impl::kPermutationShadow;

    // 3-5. Each fragment (a null ends the list).
    for (std::int32_t i = 0; i < count && objects[i] != nullptr; ++i) {
        // The cast is unchecked: the objects handed to this class must be decal fragments.
        auto* fragment = static_cast<decal_frag_object_c*>(objects[i]);
        fragment->bind_tile_texture(material);
        fragment->set_omni_lights(material, camera, permutation);
        // Comes after the fragment's parameters and light bits are set and before its draw, which
        // uses the bound pass.
        material->BindPass(0, permutation, FXObjectParams_t{});
        fragment->draw_buffers();
    }
    RenderSetVertexFormat(previous_format);
}

decal_object_class_c::decal_object_class_c()
    : SceneObjectClass_c("decl", SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {
    flags_ |= 0x3000;
}

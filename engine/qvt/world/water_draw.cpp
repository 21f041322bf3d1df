/*
 * Draws the water of a frame: qxe::Water::draw collects the tiles whose water touches the camera
 * volume, optionally draws the projected-grid surface, then runs the tile list through a
 * refraction pass and a blended pass, and ends with shore foam and a timed swash effect. The state
 * object mirrors the shader registers: code writes the mirror first and then uploads a range of
 * it, and the optional draw log copies the same mirror. Parameters, textures and kinds come from
 * the water module, which has to be started first. WaterAppInit and WaterAppShutdown frame the
 * life of the tile list and of the reference to the scene object.
 */
#include "engine/qvt/world/water_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/hw3d/index_buffer.h"
#include "engine/hw3d/buffers.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fog_params.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/module.h"
#include "engine/qvt/particles/scenefx/scene_particles.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/render/screen_post.h"
#include "engine/qvt/render/state_cache.h"
#include "engine/qvt/scene/mesh_draw.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/scene_world.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/scene_run.h"
#include "engine/qvt/world/tile_geometry.h"
#include "engine/qvt/world/water.h"
#include "engine/qvt/world/water_heights.h"
#include "engine/qvt/world/water_object.h"
#include "engine/qvt/world/water_shore.h"
#include "engine/qvt/world/water_surface.h"
#include "engine/servlib/maths/random.h"

using namespace platform;

namespace {

// The pass's fixed values (set once at the water's start).
constexpr float kW0 = 1.0f, kW1 = 200.0f, kW2 = 100.0f, kW3 = 1024.0f, kW4 = 100.0f;
constexpr float kN0 = 0.0f, kN1 = 1.0f, kN2 = 25.0f;
constexpr float kTwoPi = 6.28318530718f;

// The state that lasts from frame to frame. The object pointer owns one reference, and nextSwash
// at 0 means no swash has been scheduled yet.
struct water_pass_s {
    qxe::Water pass;
    float clock = 0.0f;
    double nextSwash = 0.0;
    SceneWater_c* object = nullptr;
    // The index is the register number: vc[7] is vertex constant c7. Values stay from draw to
    // draw, so a range that is uploaded must have been filled for the shader in use.
    float vc[33][4] = {};
    float pc[10][4] = {};
    std::int32_t vs = -1;
    std::int32_t ps = -1;
    bool logOn = false;
    std::vector<WaterDrawLogEntry_t> log;
};

water_pass_s& pass_state() {
    static water_pass_s state;
    return state;
}

void set4(float (&r)[4], float x, float y, float z, float w) {
    r[0] = x;
    r[1] = y;
    r[2] = z;
    r[3] = w;
}

// The matrix's columns into four registers.
void set_transposed(float (*r)[4], const D3DXMATRIX& m) {
    // Direct3D matrices hold the translation in row 3; transposed, it lands in the w of each
    // register, and one four-component dot product per register transforms a point.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k) r[c][k] = m.m[k][c];
}

// Sends registers first to first + count - 1 out of the mirror: upload_vs(12, 2) sends c12 and
// c13. The sum must stay within the 33 rows.
void upload_vs(std::uint32_t first, std::uint32_t count) {
    RenderSetVertexShaderConstantF(first, &pass_state().vc[first][0], count);
}

void upload_ps(std::uint32_t first, std::uint32_t count) {
    RenderSetPixelShaderConstantF(first, &pass_state().pc[first][0], count);
}

// The slot is remembered because note_draw records which shaders a draw used.
void vertex_shader(std::int32_t slot) {
    pass_state().vs = slot;
    RenderSetBuiltinVertexShader(slot);
}

// A negative slot takes the pixel shader away and leaves the work to the texture stages; the foam
// is drawn that way.
void pixel_shader(std::int32_t slot) {
    pass_state().ps = slot;
    if (slot < 0)
        RenderClearPixelShader();
    else
        RenderSetBuiltinShader(slot);
}

// Texture stage states take a DWORD, so a float has to be passed as its bit pattern: 1.0f goes as
// 0x3F800000. A numeric cast would pass 1.
std::uint32_t float_bits(float f) {
    std::uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Does nothing unless logging is on, and stops at 4096 entries, so a log nobody clears cannot grow
// without end. Passes 0 and 1 are the water, 2 to 4 the three foam layers.
void note_draw(std::int32_t pass, std::int32_t tile) {
    water_pass_s& s = pass_state();
    if (!s.logOn || s.log.size() >= 4096) return;
    WaterDrawLogEntry_t entry{};
    entry.pass = pass;
    entry.vertexShader = s.vs;
    entry.pixelShader = s.ps;
    entry.tile = tile;
    std::memcpy(entry.vc, s.vc, sizeof entry.vc);
    std::memcpy(entry.pc, s.pc, sizeof entry.pc);
    s.log.push_back(entry);
}

// The matrix is the scale on the diagonal and zero elsewhere, so both bump directions shift the
// lookup equally: with scale 0.1 a bump of 0.5 moves it by 0.05. The luminance terms are zeroed.
void bump_environment(float scale) {
    GfxDevice_SetTextureStageState(1, D3DTSS_BUMPENVMAT00, float_bits(scale));
    GfxDevice_SetTextureStageState(1, D3DTSS_BUMPENVMAT01, float_bits(0.0f));
    GfxDevice_SetTextureStageState(1, D3DTSS_BUMPENVMAT10, float_bits(0.0f));
    GfxDevice_SetTextureStageState(1, D3DTSS_BUMPENVMAT11, float_bits(scale));
    GfxDevice_SetTextureStageState(1, D3DTSS_BUMPENVLSCALE, float_bits(0.0f));
    GfxDevice_SetTextureStageState(1, D3DTSS_BUMPENVLOFFSET, float_bits(0.0f));
}

// The wave generator's tileable normal map, bound past the caches so the
// sampler states set before stay in force.
void bind_tile_normal(std::int32_t stage) {
    // Without a grid surface the stage gets a null texture.
    grid_surface_c* surface = WaterGetSurface();
    RenderSetTexture(stage, surface != nullptr ? surface->Noise().TileNormalTexture() : nullptr);
}

// Depth testing is off only while the surface updates; fog stays off afterwards, so whoever needs
// it has to set it again.
void surface_update(const SceneCameraInfo_t& camera) {
    RenderSetRenderState(D3DRS_FOGENABLE, 0);
    RenderSetRenderState(D3DRS_ZENABLE, 0);
    WaterSurfaceUpdate(camera.view, camera.projection, camera.viewProj);
    RenderSetRenderState(D3DRS_ZENABLE, 1);
}

// The defaults describe a viewport that covers the whole screen.
struct viewport_map_s {
    float sx = 1.0f, sy = 1.0f, ox = 0.0f, oy = 0.0f;
};

// Pass 0's registers c1..c5 for a block.
void refraction_rows(const WaterParams_t& p, const viewport_map_s& vp, const float eye[4], bool fine) {
    // Only fills the mirror; the caller uploads, with the full range for the current block or c1
    // to c5 for a kind. The second texture row sits in c5 here, but in c30 in the blended pass.
    water_pass_s& s = pass_state();
    WaterTexTransform(p, s.vc[1], s.vc[5], fine);
    set4(s.vc[2], vp.sx, -vp.sy, p.fRefrScale - vp.ox, p.fRefrScale - vp.oy);
    set4(s.vc[3], 0.0f, 1.0f, 0.5f, p.fWaterLevel);
    set4(s.vc[4], eye[0], eye[1], eye[2], 0.0f);
}

}  // namespace

// Builds the two rows that turn a position into u and v from x and z; the zeros drop y and any
// offset. Without rotation and with scale 1 the rows are (1, 0, 0, 0) and (0, 0, 1, 0), so u = x
// and v = z. A quarter turn gives u = z and v = -x. The fine form, used with height samples,
// divides the scale by 128: 1 becomes 0.0078125.
void WaterTexTransform(const WaterParams_t& block, float row1[4], float row2[4], bool fine) {
    float sx = block.vTextureScale[0], sy = block.vTextureScale[1];
    if (fine) {
        sx /= 128.0f;
        sy /= 128.0f;
    }
    const float c = std::cos(block.fTextureRot), s = std::sin(block.fTextureRot);
    row1[0] = sx * c;
    row1[1] = 0.0f;
    row1[2] = sx * s;
    row1[3] = 0.0f;
    row2[0] = -sy * s;
    row2[1] = 0.0f;
    row2[2] = sy * c;
    row2[3] = 0.0f;
}

// The surface must not be null. The day-phase keys decide which of the two maps goes in which
// slot, and the surface receives both maps and the blend.
void WaterChooseSkies(const WaterTextures_t& textures, grid_surface_c* surface) {
    if (textures.env0 == nullptr || textures.env1 == nullptr) {
        // Both maps are needed for a blend; if either is missing the cube map fills both slots,
        // and skyBlend keeps its old value because there is nothing to mix.
        surface->skyTexture0 = surface->skyTexture1 = textures.cube;
        return;
    }
    std::int32_t a = 0, b = 0;
    float f = 0.0f;
    WaterGetDayPhaseKeys(&a, &b, &f);
    // The night map is env 0, the day map env 1.
    if (a == 2 && b == 3) {
        // From key 2 to key 3 the day map gives way to the night map, with f passed on as the
        // blend.
        surface->skyTexture0 = textures.env1;
        surface->skyTexture1 = textures.env0;
        surface->skyBlend = f;
    } else if (a == 3 && b == 3) {
        // Both keys at 3 are full night, so one map fills both slots.
        surface->skyTexture0 = surface->skyTexture1 = textures.env0;
        surface->skyBlend = 1.0f;
    } else if (a == 3 && b == 0) {
        // From key 3 to key 0 the order is turned round, night map first.
        surface->skyTexture0 = textures.env0;
        surface->skyTexture1 = textures.env1;
        surface->skyBlend = f;
    } else {
        // Every other pair of keys shows the day map alone.
        surface->skyTexture0 = surface->skyTexture1 = textures.env1;
        surface->skyBlend = 1.0f;
    }
}

// The result is true only when the draw got as far as the swash step. It is false not just for
// missing input but also after the tiles were drawn, if there is no shore buffer, height samples
// are present or the scene was not drawn. It therefore does not tell whether water is on the
// screen.
bool qxe::Water::draw(SceneCameraInfo_t* cameraRecord, RenderTarget_c* target, RenderTarget_c* depth) {
    water_pass_s& s = pass_state();
    DevirWorld_c* world = DevirWorld_c::Current();
    if (cameraRecord == nullptr || world == nullptr) {
        QXE_LOG(zv::LOG_ERROR, u"qxe::Water::draw", "invalid params");
        return false;
    }
    if (WaterSurfaceBusy()) return false;
    camera = cameraRecord;
    const WaterParams_t& w = *WaterGetParams();
    const WaterTextures_t& textures = WaterGetTextures();
    RenderTarget_c* fallback = WaterFallbackTarget();
    // Refraction needs both the block's switch and the global setting; only then is the front copy
    // required.
    const bool refraction = w.bRefraction != 0 && g_r_water != 0;
    if (refraction && ScreenGetSurface(SCREEN_FRONT_COPY) == nullptr) return false;
    if (textures.cube == nullptr || fallback == nullptr) return false;

    // The world disables the water object when it removes it: a new one.
    if (s.object != nullptr && (s.object->objectFlags & SceneFlag_Disabled) != 0) {
        // The pass gives up its own reference before it forgets the pointer. That reference is
        // what keeps the flags readable after the world has removed the object.
        s.object->ReleaseRef();
        s.object = nullptr;
    }
    if (s.object == nullptr) {
        auto* object = new SceneWater_c();
        DevirWorldAddObject(object);  // the world keeps the reference of its making
        object->AddRef();
        s.object = object;
    }

    drawList.clear();
    const DevirLightingKey_t* light = DevirGetLightState();
    const Vec4_t sun = Vec4Normalized3(Vec4_t{light->vDirLight[0], light->vDirLight[1], light->vDirLight[2], 0.0f});
    // Subtracting sun.y times the diffuse colour adds light while the direction points down:
    // ambient 0.2, diffuse 0.5 and sun.y = -0.8 give 0.2 + 0.4 = 0.6. Normalizing then keeps the
    // proportions of the channels and drops the brightness.
    Vec4_t colour = Vec4Normalized3(Vec4_t{light->cAmbient[0] - sun.y * light->cDiffuse[0],
                                           light->cAmbient[1] - sun.y * light->cDiffuse[1],
                                           light->cAmbient[2] - sun.y * light->cDiffuse[2], 0.0f});
    colour.w = 1.0f;

    const bool heights = WaterHasSurfaceHeights();
    const std::vector<std::int32_t>& tileKinds = WaterTileKinds();
    const std::vector<WaterHeightRange_t>& ranges = WaterTileHeightRanges();
    // The kind table is sized by WaterSetParams and may not match the world, so a tile beyond it
    // counts as having no kind.
    const auto kindOf = [&](std::int32_t tile) {
        return tile >= 0 && static_cast<std::size_t>(tile) < tileKinds.size() ? tileKinds[static_cast<std::size_t>(tile)]
                                                                            : -1;
    };
    // Adds the tile to the draw list unless its land hides the water or its water box lies outside
    // the camera volume. The bounds and the level of detail are copied and the land object is
    // unlocked at once, so the early returns below cannot leave it locked.
    const auto consider = [&](std::int32_t x, std::int32_t z) {
        DevirLandObject_c* land = world->LockTileLandObject(x, z);
        if (land == nullptr) return;
        const BoundingBox_t box = land->bounds;
        const auto lod = static_cast<std::int32_t>(land->levelOfDetail);
        world->UnlockTileLandObject(land, false);
        // Tiles are numbered row by row: in a world 64 tiles wide, x = 3 and z = 2 give 2 x 64 + 3
        // = 131.
        const std::int32_t tile = z * world->TilesX() + x;
        const WaterParams_t* kind = WaterGetKind(kindOf(tile));
        const float level = kind != nullptr ? kind->fWaterLevel : w.fWaterLevel;
        // Land that lies wholly above a flat level shows no water. With height samples the surface
        // can stand above that level, so the tile is kept for the volume test.
        if (box.min.y > level && !heights) return;
        float lowY = w.fWaterLevel - 0.1f, highY = w.fWaterLevel + 0.1f;
        // With samples the box takes the tile's real lowest and highest water, so waves reaching
        // above the flat level are not cut off.
        if (heights && static_cast<std::size_t>(tile) < ranges.size()) {
            lowY = ranges[static_cast<std::size_t>(tile)].minimum;
            highY = ranges[static_cast<std::size_t>(tile)].maximum;
        }
        // A tile is dropped when all eight corners of its water box lie on the negative side of
        // one plane. The test errs on the side of drawing: a box that is outside but not wholly
        // behind a single plane stays in.
        for (std::int32_t p = 0; p < cameraRecord->volume.count; ++p) {
            const Plane_t& plane = cameraRecord->volume.planes[p];
            bool beyond = true;
            for (int k = 0; k < 8 && beyond; ++k) {
                // The three bits of k pick the corner: k = 5 means the largest x, the low height
                // and the largest z.
                const float cx = (k & 1) ? box.max.x : box.min.x;
                const float cy = (k & 2) ? highY : lowY;
                const float cz = (k & 4) ? box.max.z : box.min.z;
                beyond = plane.a * cx + plane.b * cy + plane.c * cz + plane.d < 0.0f;
            }
            if (beyond) return;
        }
        if (drawList.size() == drawList.capacity()) drawList.reserve(drawList.capacity() == 0 ? 1 : drawList.capacity() * 2);
        // A tile is 16 units wide and the record keeps its world origin: tile (3, 2) starts at x =
        // 48, z = 32. The foam and the swash add it to their tile-local vertices.
        drawList.push_back(WaterDrawRecord_t{16.0f * static_cast<float>(x), 16.0f * static_cast<float>(z), lod, tile});
    };
    // With height samples every tile of the world goes through the test; otherwise just the tiles
    // the camera has already collected.
    if (heights) {
        for (std::int32_t z = 0; z < world->TilesZ(); ++z)
            for (std::int32_t x = 0; x < world->TilesX(); ++x) {
                // The tile is held locked while its land object is examined, and each successful
                // lock is paired with the unlock below.
                SceneTile_c* tile = world->LockTile(x, 0, z);
                if (tile == nullptr) continue;
                consider(x, z);
                world->UnlockTile(tile, false);
            }
    } else {
        for (std::int32_t i = 0; i < cameraRecord->tileCount; ++i)
            if (const SceneTile_c* tile = cameraRecord->tiles[i]) consider(tile->x, tile->z);
    }

    const FogParams_t fog = light->resolvedFog;
    Vec4_t fogVector{};
    fog.GetShaderConstants(&fogVector);
    const DevirView_t view = DevirGetView();
    viewport_map_s vp;
    if (view.hasViewport != 0) {
        RenderSetViewport(&view.viewport);
        // Expresses the viewport as scale and centre shift in clip space. A full-screen viewport
        // gives scale 1 and shift 0; the right half of a screen 1000 wide has X = 500 and W = 500,
        // so sx = 0.5 and ox = (1000 + 500 - 1000) / 1000 = 0.5. Without a usable mode the
        // full-screen defaults stay.
        if (const RenderMode_t* mode = RenderGetVideoMode(); mode != nullptr && mode->width > 0 && mode->height > 0) {
            const auto mw = static_cast<float>(mode->width), mh = static_cast<float>(mode->height);
            const auto X = static_cast<float>(view.viewport.X), Y = static_cast<float>(view.viewport.Y);
            const auto W = static_cast<float>(view.viewport.Width), H = static_cast<float>(view.viewport.Height);
            vp.sx = W / mw;
            vp.sy = H / mh;
            vp.ox = (2.0f * X + W - mw) / mw;
            vp.oy = (2.0f * Y + H - mh) / mh;
        }
    }
    // The clock scrolls the bump map and moves on even when no tile is visible, but stands still
    // in frames that returned earlier.
    s.clock += w.fWaterSpeed2 * static_cast<float>(DevirFrameStep);

    bool surfaceRan = false;
    // The forced surface is drawn before the tile list is tested for being empty, so it appears
    // even when no tile was collected.
    if (WaterGetFlag()) {
        // Without a loaded bump map the wave generator has to run. The targets are set after it,
        // so the draws below go to the right place whatever the update left bound.
        if (textures.bump == nullptr) surface_update(*cameraRecord);
        RenderSetTargets(target, depth);
        RenderSetRenderState(D3DRS_CULLMODE, 1);
        RenderSetRenderState(D3DRS_ALPHATESTENABLE, 0);
        RenderSetRenderState(D3DRS_ZFUNC, 4);
        RenderSetRenderState(D3DRS_FOGENABLE, 0);
        RenderSetVertexFormat(0);
        grid_surface_c* surface = WaterGetSurface();
        if (surface != nullptr) {
            surface->maskQuad.viewProjection = &cameraRecord->viewProj;
            surface->DrawMasks();
        }
        // Copied after the masks and before Render, so the underwater texture shows the scene
        // without the surface that is about to be drawn over it.
        ScreenCopyFrontBuffer(target);
        if (surface != nullptr) {
            WaterChooseSkies(textures, surface);
            RenderTarget_c* copy = ScreenGetSurface(SCREEN_FRONT_COPY);
            surface->underwaterTexture = copy != nullptr ? copy->texture() : nullptr;
            surface->fresnelTexture = textures.fresnel;
            surface->Render();
        }
        // Clears the mirror and the device registers together, so nothing the surface left there
        // reaches the tile passes.
        std::memset(s.vc, 0, sizeof s.vc);
        std::memset(s.pc, 0, sizeof s.pc);
        upload_vs(0, 33);
        upload_ps(0, 10);
        RenderSetTargets(target, depth);
        RenderSetVertexFormat(12);
        // Tells the tile part that the wave update and the front copy for this frame are done.
        surfaceRan = true;
    }

    if (drawList.empty()) return false;

    RenderSetRenderState(D3DRS_FOGENABLE, 0);
    if (textures.bump == nullptr && !surfaceRan) surface_update(*cameraRecord);
    // The refraction pass samples this copy, since a target cannot be read while it is drawn to.
    // It has to be taken before the water tiles go in.
    if (refraction && !surfaceRan) ScreenCopyFrontBuffer(nullptr);
    RenderSetTargets(target, depth);
    // From here on each way out has to call MeshDrawEnd.
    MeshDrawBegin();
    RenderSetRenderState(D3DRS_CULLMODE, 1);
    RenderSetRenderState(D3DRS_ALPHATESTENABLE, 0);
    RenderSetRenderState(D3DRS_ZFUNC, 4);
    RenderFormatDeclaration_c* declaration = WaterVertexDeclaration();
    // Height samples come as a second vertex stream, which needs the two-stream declaration; flat
    // water uses the plain tile format.
    if (heights && declaration != nullptr)
        declaration->Bind();
    else
        RenderSetVertexFormat(static_cast<std::int32_t>(kTileVertexFormat));

    const bool forced = WaterGetFlag();
    const bool fog4 = fog.mode == 4;
    const bool b2 = textures.bump2 != nullptr;
    const bool bothBumps = textures.bump != nullptr && b2;
    float eye[4] = {};
    DevirGetEyePosition(eye);
    // Stands in for a missing bump map, so the stages never get a null texture from the current
    // block.
    RenderTextureObject_c* bumpOrFallback = textures.bump != nullptr ? textures.bump : fallback;
    const float heightOffset = WaterHeightOffset(), heightScale = WaterHeightScale();
    const std::int32_t kinds = WaterKindCount();

    // Pass 0 lays down the refracted scene without blending, and pass 1 blends the water over it.
    // Without refraction only pass 1 runs and blends over the scene as it is.
    for (std::int32_t p = refraction ? 0 : 1; p <= 1; ++p) {
        // The slots depend on height samples, fog mode 4, a second bump map and the forced
        // surface; the last counts only together with samples. Flat water with fog mode 4 and
        // bump2 takes vertex shader 9 and pixel shader 7; sampled, forced water without either
        // takes 21 and 12. A new variant has to be entered for each combination.
        std::int32_t vs = 0, ps = 0;
        if (p == 0) {
            vs = heights ? 12 : 6;
            ps = 9;
        } else if (!heights) {
            vs = fog4 ? (b2 ? 9 : 5) : (b2 ? 4 : 3);
            ps = b2 ? 7 : 6;
        } else if (!forced) {
            vs = fog4 ? (b2 ? 10 : 11) : (b2 ? 8 : 7);
            ps = b2 ? 7 : 6;
        } else {
            vs = fog4 ? (b2 ? 10 : 21) : (b2 ? 4 : 21);
            ps = b2 ? 7 : (fog4 ? 13 : 12);
        }
        vertex_shader(vs);
        pixel_shader(ps);
        // Factors for unpacking the water heights, which are stored in sixteenths. An offset of 8
        // and a scale of 2 give (1, 0.0625, 0.5, 7.96875).
        set4(s.vc[0], 1.0f, 1.0f / 16.0f, heightOffset / 16.0f, (255.0f / heightScale) / 16.0f);
        if (p == 0) {
            refraction_rows(w, vp, eye, heights);
            set4(s.vc[6], 0.0f, 0.0f, 0.0f, 0.0f);
            set_transposed(&s.vc[7], cameraRecord->viewProj);
            // Eleven registers: the unpack factors, the refraction rows, a zero c6 and the
            // view-projection matrix in c7 to c10.
            upload_vs(0, 11);
            RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 0);
            // Stage 0 supplies the bump that displaces the lookup in stage 1, the copy of the
            // scene; fRefrScale sets how far.
            FXBindTexture(0, bumpOrFallback, 1, true);
            FXBindTexture(1, ScreenGetSurface(SCREEN_FRONT_COPY), 1, true);
            GfxDevice_SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
            bump_environment(w.fRefrScale);
            GfxDevice_SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, 0x104);
        } else {
            // The second texture row goes to c30 here, because this pass uses c5 for the wave
            // constants.
            WaterTexTransform(w, s.vc[1], s.vc[30], heights);
            // The alpha distances are turned into absolute heights: level 4 and fDepthAlpha 1 give
            // 5.
            set4(s.vc[2], w.fWaterLevel + w.fDepthAlpha, w.fWaterLevel + w.fFresnelAlpha, w.fWaterLevel, w.fDepthScale);
            set4(s.vc[3], 0.0f, 1.0f, 0.5f, w.fWaterLevel);
            set4(s.vc[4], eye[0], eye[1], eye[2], 0.0f);
            // The third value is the wave slope factor: the default bump scale 0.1 gives 0.1 x
            // 6.283 x 4 x 2, about 5.03.
            set4(s.vc[5], kW1, 1.0f / kW2, w.fBumpScale * kW0 * kTwoPi * (kN0 + 4.0f) * (kN1 + 1.0f), 1.0f / kN2);
            // The vector from the eye to the point (128, 128, 1024), with the squared distance
            // less the squared radius 100 in w. That is the constant term of a ray and sphere
            // intersection, positive while the eye is outside the sphere: an eye at (128, 128, 0)
            // gives 1048576 - 10000 = 1038576.
            const float ex = 128.0f - eye[0], ey = 128.0f - eye[1], ez = kW3 - eye[2];
            set4(s.vc[6], ex, ey, ez, ex * ex + ey * ey + ez * ez - kW4 * kW4);
            set_transposed(&s.vc[7], cameraRecord->viewProj);
            set4(s.vc[11], -200.0f, -0.01f, 0.0f, 1.0f);
            set4(s.vc[12], w.fFresnelBias, 1.0f, w.fFresnelScale * 0.5f, w.fFresnelScale * w.vTint[3]);
            // The tint is multiplied by the light colour, so the water follows the time of day;
            // its fourth value goes into the Fresnel factor in c12 instead.
            set4(s.vc[13], w.vTint[0] * colour.x, w.vTint[1] * colour.y, w.vTint[2] * colour.z, 0.0f);
            set4(s.vc[27], fogVector.x, fogVector.y, fogVector.z, fogVector.w);
            set4(s.vc[28], colour.x, colour.y, colour.z, 0.0f);
            set4(s.vc[29], w.vBumpScale[0], w.vBumpScale[1], s.clock * w.vWaterDir2[0], s.clock * w.vWaterDir2[1]);
            set4(s.vc[31], -1.0f / (fog.extra * fog.extra), 1.0f, 0.0f, 1.0f);
            set4(s.vc[32], 1.0f, 1.0f, 0.0f, 0.0f);
            upload_vs(0, 33);
            RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 1);
            RenderSetRenderState(D3DRS_SRCBLEND, 5);
            RenderSetRenderState(D3DRS_DESTBLEND, 6);
            // The cube map moves with the layout: stage 2 behind two bump maps, or stage 3 behind
            // three stages of one bump map. The kind branch below has to keep the same layout.
            if (bothBumps) {
                FXBindTexture(0, textures.bump, 1, true);
                FXBindTexture(1, textures.bump2, 1, true);
                FXBindTexture(2, textures.cube, 1, true);
            } else {
                for (std::int32_t k = 0; k < 3; ++k) FXBindTexture(k, bumpOrFallback, 1, true);
                FXBindTexture(3, textures.cube, 1, true);
            }
            // Pass 0 left a texture transform on stage 1, which would bend the coordinates of this
            // pass.
            GfxDevice_SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
            set4(s.pc[2], fogVector.x, fogVector.y, fogVector.z, fogVector.w);
            set4(s.pc[3], -1.0f / (fog.extra * fog.extra), 1.0f, 0.0f, 1.0f);
            upload_ps(2, 2);
            // The forced pixel shaders get the eye, tint, light colour, Fresnel and depth values
            // as pixel constants as well, in c4 to c8.
            if (forced) {
                set4(s.pc[4], eye[0], eye[1], eye[2], 0.0f);
                set4(s.pc[5], w.vTint[0] * colour.x, w.vTint[1] * colour.y, w.vTint[2] * colour.z, 0.0f);
                set4(s.pc[6], colour.x, colour.y, colour.z, 0.0f);
                set4(s.pc[7], w.fFresnelBias, w.fFresnelScale, 0.0f, 0.0f);
                set4(s.pc[8], w.fWaterLevel + w.fDepthAlpha, w.fWaterLevel + w.fFresnelAlpha, w.fWaterLevel,
                     w.fDepthScale);
                upload_ps(4, 5);
            }
        }

        // Tiles of the kind just applied find its constants, textures and
        // stage states in force: only a change of kind sets them again.
        std::int32_t appliedKind = -1;
        for (const WaterDrawRecord_t& record : drawList) {
            const std::int32_t column = record.tile % world->TilesX(), row = record.tile / world->TilesX();
            // The tile's buffers are built on first need. The tile number is split again for that:
            // 131 in a world 64 wide is column 3, row 2.
            TileGeometry_t* geometry = CustomIBArray_GetTile(record.tile);
            if (geometry == nullptr) geometry = DevirBuildTileGeometry(column, row);
            const std::int32_t k = kindOf(record.tile);
            const WaterParams_t* kind = kinds > 0 ? WaterGetKind(k) : nullptr;
            if (kind != nullptr && k != appliedKind) {
                appliedKind = k;
                RenderTextureObject_c* const* kt = WaterGetKindTextures(k);
                RenderTextureObject_c* kindBump = kt[1] != nullptr ? kt[1] : fallback;
                if (p == 0) {
                    refraction_rows(*kind, vp, eye, heights);
                    // Only c1 to c5 differ between kinds in this pass; the unpack factors and the
                    // matrix stay as uploaded.
                    upload_vs(1, 5);
                    bind_tile_normal(0);
                    bump_environment(kind->fRefrScale);
                    GfxDevice_SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
                } else {
                    const float level = kind->fWaterLevel;
                    WaterTexTransform(*kind, s.vc[1], s.vc[30], heights);
                    set4(s.vc[2], level + kind->fDepthAlpha, level + kind->fFresnelAlpha, level, kind->fDepthScale);
                    set4(s.vc[3], 0.0f, 1.0f, 0.5f, heights ? 1.0f : level);
                    set4(s.vc[5], kW1, 1.0f / kW2,
                         kind->fBumpScale * kW0 * kTwoPi * (kN0 + 4.0f) * (kN1 + 1.0f), 1.0f / kN2);
                    set4(s.vc[12], kind->fFresnelBias, 1.0f, kind->fFresnelScale * 0.5f,
                         kind->fFresnelScale * kind->vTint[3]);
                    set4(s.vc[13], kind->vTint[0] * colour.x, kind->vTint[1] * colour.y, kind->vTint[2] * colour.z,
                         0.0f);
                    // The scroll uses the current block's direction and the shared clock, so a
                    // kind changes the scale of the second bump but not its drift.
                    set4(s.vc[29], kind->vBumpScale[0], kind->vBumpScale[1], s.clock * w.vWaterDir2[0],
                         s.clock * w.vWaterDir2[1]);
                    // Three ranges cover what a kind changes: c1 to c5, c12 and c13, c29 and c30.
                    // The eye in c4 goes along unchanged. A new value that depends on the kind has
                    // to fall inside one of them or get its own upload.
                    upload_vs(1, 5);
                    upload_vs(12, 2);
                    upload_vs(29, 2);
                    if (bothBumps) {
                        FXBindTexture(0, kt[1], 1, true);
                        FXBindTexture(1, kt[2], 1, true);
                        FXBindTexture(2, kt[0], 1, true);
                    } else {
                        for (std::int32_t stage = 0; stage < 3; ++stage) {
                            // The first bind sets the sampler states for the stage, then the
                            // generator's normal map replaces the texture. Swapping the two would
                            // leave the kind's bump map bound.
                            FXBindTexture(stage, kindBump, 1, true);
                            bind_tile_normal(stage);
                        }
                        FXBindTexture(3, kt[0], 1, true);
                    }
                }
            }
            bool strip = true;
            // The level of detail is held to 0 to 3, so a tile at level 6 uses the grid of level
            // 3.
            hw3d::IndexBuffer* indices = CustomIBArray_GetGridIB(std::clamp(record.levelOfDetail, 0, 3), record.tile, strip);
            hw3d::setIndexBuffer(indices);
            if (geometry != nullptr && geometry->terrain != nullptr) geometry->terrain->SetStreamSource(0, 0);
            if (geometry != nullptr && geometry->water != nullptr) geometry->water->SetStreamSource(1, 0);
            // Only a tile with a kind, geometry and indices is drawn. The element size is tested
            // because the next line divides by it.
            if (kind == nullptr || geometry == nullptr || indices == nullptr || indices->elementSize() == 0) continue;
            // The buffer's size is in bytes: 200 bytes of 2-byte indices are 100 indices, a strip
            // of 98 triangles. Fewer than 3 must stop here, since n - 2 is unsigned and would wrap
            // round.
            const std::uint32_t n = indices->size() / indices->elementSize();
            if (n < 3) continue;
            note_draw(p, record.tile);
            RenderDrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, static_cast<std::int32_t>(geometry->firstVertex), 0,
                                       kTileVertexCount, 0, n - 2);
        }
    }

    RenderVertexBuffer_c* shore = WaterShoreVertexBuffer();
    // Foam lies at one flat level, so it is left out with height samples. This exit also skips the
    // swash, which reads its positions from the same shore buffer.
    if (shore == nullptr || heights || !WaterGetSceneDrawn()) {
        MeshDrawEnd();
        return false;
    }
    // Without foam textures only the drawing is skipped; the swash below still runs.
    if (textures.foam[0] != nullptr || textures.foam[1] != nullptr || textures.foam[2] != nullptr) {
        const auto seconds = static_cast<float>(TimeSourceSeconds());
        RenderSetRenderState(D3DRS_CULLMODE, 1);
        RenderSetRenderState(D3DRS_ZFUNC, 4);
        // The foam is laid over the water without changing depth.
        RenderSetRenderState(D3DRS_ZWRITEENABLE, 0);
        RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        RenderSetRenderState(D3DRS_SRCBLEND, 5);
        RenderSetRenderState(D3DRS_DESTBLEND, 2);
        RenderSetRenderState(D3DRS_ALPHAFUNC, 8);
        hw3d::setIndexBuffer(WaterShoreIndexBuffer());
        shore->SetStreamSource(0, 0);
        vertex_shader(14);
        RenderSetVertexFormat(16);
        pixel_shader(-1);
        GfxDevice_SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        GfxDevice_SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        GfxDevice_SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        GfxDevice_SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        // The colour comes from the foam texture and the alpha from the vertex; stage 1 is
        // disabled to end the stage chain there.
        GfxDevice_SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        GfxDevice_SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        GfxDevice_SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        GfxDevice_SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        // The foam shader takes the matrix in c0 to c3, not in c7 as the water shaders do, so the
        // mirror is overwritten from the start.
        set_transposed(&s.vc[0], cameraRecord->viewProj);
        set4(s.vc[4], eye[0], eye[1], eye[2], 0.0f);
        set4(s.vc[5], fogVector.x, fogVector.y, fogVector.z, fogVector.w);
        upload_vs(0, 6);
        const std::vector<std::int32_t>& starts = WaterShoreWaveStarts();
        const std::vector<std::int32_t>& counts = WaterShoreWaveCounts();
        const std::int32_t layerVertices = WaterShoreLayerVertices();
        // The vertex buffer holds the three layers one after another, each layerVertices long.
        // With 1000 vertices per layer, a tile that starts at 40 begins at 2 x 1000 + 40 = 2040 in
        // layer 2; the index buffer serves all three.
        for (std::int32_t layer = 0; layer < 3; ++layer) {
            if (textures.foam[layer] == nullptr) continue;
            FXBindTexture(0, textures.foam[layer], 1, true);
            for (const WaterDrawRecord_t& record : drawList) {
                const auto t = static_cast<std::size_t>(record.tile);
                // The arrays may be shorter than the tile number, and a count of 0 marks a tile
                // without shore.
                if (t >= counts.size() || t >= starts.size() || counts[t] <= 0) continue;
                const std::int32_t n = counts[t];
                // c6 to c9 are the rows of the tile's world transform. Shore vertices are in
                // 1/1024 units: a stored x of 8192 is 8 units into the tile, and in a tile at 48
                // it lands at 56. The height is fixed 0.03 above the water, so the foam does not
                // share its plane.
                set4(s.vc[6], 1.0f / 1024.0f, 0.0f, 0.0f, record.x);
                set4(s.vc[7], 0.0f, 0.0f, 0.0f, w.fWaterLevel + 0.03f);
                set4(s.vc[8], 0.0f, 1.0f / 1024.0f, 0.0f, record.z);
                set4(s.vc[9], 0.0f, 0.0f, 0.0f, 1.0f);
                // The foam texture moves by speed times seconds; each layer has its own speed.
                set4(s.vc[10], w.fFoamVSpeed[layer] * seconds, 7.96875f, 0.0f, 1.0f);
                upload_vs(6, 5);
                GfxDevice_SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
                note_draw(2 + layer, record.tile);
                // In whole numbers, 24 vertices give 192 / 6 - 3 = 29 triangles. Very small counts
                // give zero or less, for example 2 gives -1, and are skipped before the cast to
                // unsigned.
                const std::int32_t primitives = (8 * n) / 6 - 3;
                if (primitives > 0)
                    RenderDrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, layer * layerVertices + starts[t], 0,
                                               static_cast<std::uint32_t>(n), 0, static_cast<std::uint32_t>(primitives));
            }
        }
    }
    MeshDrawEnd();

    // Swash on the shore, on the real clock.
    const double now = TimerGetSeconds();
    // A zero interval turns the swash off. Otherwise nothing happens until the scheduled time has
    // come.
    if (w.fSwashInterim == 0.0 || now < s.nextSwash) return true;
    servlib::crt_random_c& random = servlib::crt_random();
    // The first time round only schedules, so no effect appears at once when the water starts.
    if (s.nextSwash != 0.0) {
        // One of this frame's tiles is picked at random. If it has no shore, no effect is made,
        // but the next time is still set below.
        const std::size_t index = drawList.empty() ? 0 : static_cast<std::size_t>(random.next()) % drawList.size();
        const WaterDrawRecord_t& record = drawList[index];
        const auto t = static_cast<std::size_t>(record.tile);
        const std::vector<std::int32_t>& counts = WaterShoreWaveCounts();
        const std::int32_t n = t < counts.size() ? counts[t] : 0;
        if (n > 0) {
            // Picks one of the tile's shore vertices; with no layer offset it comes from layer 0.
            const std::int32_t v = random.next() % n;
            const std::int32_t at = WaterShoreWaveStarts()[t] + v;
            WaterShoreVertex_t vertex{};
            // Only one vertex is read back. If the lock fails, the zeroed vertex puts the effect
            // at the tile's origin.
            if (const void* data = shore->Lock(at, 1, D3DLOCK_READONLY)) {
                std::memcpy(&vertex, data, sizeof vertex);
                shore->Unlock();
            }
            const Vec4_t position{static_cast<float>(vertex.x) / 1024.0f + record.x, w.fWaterLevel + 0.3f,
                                  static_cast<float>(vertex.z) / 1024.0f + record.z, 1.0f};
            SceneParticleSystemSpawnAt(w.sSwashEffect, position);
        }
    }
    const auto deviation = static_cast<double>(w.fSwashInterim_Deviation);
    // The random part runs from minus to plus the deviation: an interval of 10 with a deviation of
    // 2 puts the next swash 8 to 12 seconds from now.
    s.nextSwash = w.fSwashInterim + now +
                  (-deviation + 2.0 * deviation * static_cast<double>(random.next()) /
                                    static_cast<double>(servlib::crt_random_c::max_value));
    return true;
}

void WaterDraw(SceneCameraInfo_t* camera, RenderTarget_c* target, RenderTarget_c* depth) {
    DevirFrameLogAdd("WaterDraw", 0);
    // The result is dropped on purpose of this call's form: callers get no answer about what was
    // drawn.
    pass_state().pass.draw(camera, target, depth);
}

// Draws the water as one opaque rectangle over the whole world at the current level, without
// kinds, height samples or shaders of the main pass. It does nothing until the cube texture and
// the fallback target exist.
void WaterDrawFlatPlane(SceneCameraInfo_t* camera) {
    DevirFrameLogAdd("WaterDrawFlatPlane", 0);
    DevirWorld_c* world = DevirWorld_c::Current();
    if (camera == nullptr || !WaterIsReady()) return;
    const float level = WaterGetLevel();
    // The sides are the tile counts times the tile size. Without a world both are 0, and the four
    // corners fall together into one point.
    const float X = world != nullptr ? static_cast<float>(world->TilesX() * DevirWorld_c::kTileSize) : 0.0f;
    const float Z = world != nullptr ? static_cast<float>(world->TilesZ() * DevirWorld_c::kTileSize) : 0.0f;
    DrawBeginScene();
    DrawResetStates();
    DrawSetTransform(D3DTS_PROJECTION, &camera->projection);
    DrawSetTransform(D3DTS_WORLD, nullptr);
    DrawSetTransform(D3DTS_VIEW, &camera->view);
    RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    DrawSetAlphaFunc(D3DCMP_ALWAYS);
    DrawSetCullMode(D3DCULL_CW);
    RenderSetRenderState(D3DRS_ZENABLE, 1);
    DrawSetZWrite(true);
    RenderSetRenderState(D3DRS_FOGENABLE, 0);
    DrawSetCombiner(0);
    DrawBegin(D3DPT_TRIANGLESTRIP);
    DrawSetColor(0xFF0505C1u);
    // The corners are in world units and in strip order, so four vertices make the two triangles.
    DrawVertex3f(0.0f, level, Z);
    DrawVertex3f(0.0f, level, 0.0f);
    DrawVertex3f(X, level, Z);
    DrawVertex3f(X, level, 0.0f);
    DrawEnd();
    DrawEndScene();
}

// Room for 128 records is taken in advance, so a usual frame does not allocate; the 129th tile
// doubles it.
void WaterAppInit() {
    water_pass_s& s = pass_state();
    s.pass.drawList.clear();
    s.pass.drawList.reserve(128);
}

void WaterAppShutdown() {
    water_pass_s& s = pass_state();
    // Swapping with an empty vector gives the memory back, which clear would not do.
    std::vector<WaterDrawRecord_t>().swap(s.pass.drawList);
    // Gives back the reference that draw added; the one the world holds is not touched.
    if (s.object != nullptr) s.object->ReleaseRef();
    s.object = nullptr;
}

qxe::Water& WaterPass() { return pass_state().pass; }
SceneWater_c* WaterSceneObject() { return pass_state().object; }
float WaterClock() { return pass_state().clock; }
double WaterNextSwash() { return pass_state().nextSwash; }
// Clearing nextSwash as well makes the next draw schedule a swash again instead of spawning one.
void WaterResetClock() {
    pass_state().clock = 0.0f;
    pass_state().nextSwash = 0.0;
}

// Switching the log on or off keeps the entries already there; WaterDrawLogClear empties it.
void WaterDrawLogEnable(bool on) {
    water_pass_s& s = pass_state();
    s.logOn = on;
    if (on) s.log.reserve(64);
}
const std::vector<WaterDrawLogEntry_t>& WaterDrawLog() { return pass_state().log; }
void WaterDrawLogClear() { pass_state().log.clear(); }

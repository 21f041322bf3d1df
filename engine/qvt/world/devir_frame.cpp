/*
 * Draws one view of the scene into the screen texture or a caller's target: shadow map, opaque
 * meshes, landscape, water, glow, particles, blended meshes and post-processing, in that order.
 * The view, the list of visible objects, the two camera records and the shadow matrix sit in one
 * shared state, so the matrices and viewport must be set before DevirRenderFrame runs. That call
 * collects objects into the list, and the class-drawing helpers then draw slices of it using index
 * ranges kept in the camera records. Callback events fire between the stages, and a bounded log
 * notes which stages ran. Small functions at the end advance the time step, update objects and
 * close the frame.
 */
#include "engine/qvt/world/devir_frame.h"

#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/particles/particle_render.h"
#include "engine/qvt/particles/particle_step.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/screen_post.h"
#include "engine/qvt/scene/mesh_draw.h"
#include "engine/qvt/scene/mesh_queue.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/landscape_pass.h"
#include "engine/qvt/world/screen_overlays.h"
#include "engine/qvt/world/shadow_camera.h"
#include "engine/qvt/world/shadow_volume.h"
#include "engine/qvt/world/water.h"
#include "engine/qvt/world/water_draw.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/qvt/world/scene_run.h"
#include "platform/win/clock.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

using platform::D3DXVECTOR4;

class SceneObject_c;

namespace {

// State shared by the functions below and reused from view to view. The list holds plain pointers
// and owns no objects; main and shadow point at records obtained from SceneRunPushCameraInfo and
// are replaced by the next view that gets both.
struct FrameState {
    DevirView_t view;
    std::vector<SceneObject_c*> list;
    std::uint32_t views = 0;
    SceneCameraInfo_t* main = nullptr;
    SceneCameraInfo_t* shadow = nullptr;
    DevirShadowParams_t shadowParams;
    // Starts as identity so that DevirShadowTextureMatrix and the shadow-map bindings have a
    // defined matrix before the first shadow pass hands it to DevirShadowCameraSetup.
    D3DXMATRIX shadowTexture = [] {
        D3DXMATRIX m;
        platform::D3DXMatrixIdentity(&m);
        return m;
    }();
};

FrameState& frame() {
    static FrameState state;
    return state;
}

// Reads four consecutive floats, so the lighting fields passed to it must have at least four
// components.
Vec4_t FrameVec(const float* f) { return Vec4_t{f[0], f[1], f[2], f[3]}; }

// Includes the stencil bit, which Direct3D 9 accepts only when the bound depth surface has stencil
// bits.
constexpr std::uint32_t kClearAll =
    platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER | platform::D3DCLEAR_STENCIL;

}  // namespace

// Fired once per drawn view after the water step, even when DEVIR_FRAME_SIMPLE_WATER skips
// WaterDraw. The shadow map has just been bound again for the handlers.
Callbacker_T<void>& DevirOnWater() {
    static Callbacker_T<void> event(true);
    return event;
}

// Fired once the view's targets are bound and, unless DEVIR_FRAME_NO_CLEAR is given, cleared.
// Nothing but the shadow map has been drawn for the view by then.
Callbacker_T<void>& DevirOnFrameBegin() {
    static Callbacker_T<void> event(true);
    return event;
}
// Fired after the opaque mesh queue is flushed and before the landscape; blended meshes are still
// waiting in the queue.
Callbacker_T<void>& DevirOnSceneMeshes() {
    static Callbacker_T<void> event(true);
    return event;
}
// Fired after the landscape step, also when DEVIR_FRAME_NO_LANDSCAPE left the landscape out.
Callbacker_T<void>& DevirOnLandscape() {
    static Callbacker_T<void> event(true);
    return event;
}
// Fired after post-processing and after the mesh queue is reset, but before ScreenEndFrame, the
// screen flash and the fade.
Callbacker_T<void>& DevirOnFrameEnd() {
    static Callbacker_T<void> event(true);
    return event;
}
Callbacker_T<void>& SceneRunOnBegin() {
    static Callbacker_T<void> event(true);
    return event;
}
Callbacker_T<void>& SceneRunOnEnd() {
    static Callbacker_T<void> event(true);
    return event;
}

// Must come before the matrix setters, since it puts both matrices back to identity. Eye position,
// forward vector and viewport keep their earlier values.
void DevirBeginFrame() {
    FrameState& f = frame();
    // Capacity is zero on the first frame and after DevirFreeFrameList; otherwise clear() keeps
    // the memory and no allocation is needed here.
    if (f.list.capacity() == 0) f.list.reserve(1024);
    f.list.clear();
    platform::D3DXMatrixIdentity(&f.view.view);
    platform::D3DXMatrixIdentity(&f.view.projection);
}

void DevirSetProjectionMatrix(const platform::D3DXMATRIX& projection) { frame().view.projection = projection; }
// Stores the matrix and derives the eye and forward vector from its inverse: row 4 is the camera's
// position, row 3 its z axis. An unrotated view with _43 = -5 gives an inverse _43 of 5, so the
// eye is at z = 5. A matrix without an inverse is still stored, but eye and forward keep their
// previous values.
void DevirSetViewMatrix(const platform::D3DXMATRIX& view) {
    DevirView_t& v = frame().view;
    v.view = view;
    platform::D3DXMATRIX inverse;
    if (platform::D3DXMatrixInverse(&inverse, nullptr, &view) == nullptr) return;
    v.position[0] = inverse._41;
    v.position[1] = inverse._42;
    v.position[2] = inverse._43;
    v.forward[0] = inverse._31;
    v.forward[1] = inverse._32;
    v.forward[2] = inverse._33;
}
const DevirView_t& DevirGetView() { return frame().view; }
// Replaces the whole view, eye, forward vector and viewport included, and derives nothing. To save
// and restore a view, copy what DevirGetView returns, because that is a reference to this same
// state.
void DevirSetView(const DevirView_t& view) { frame().view = view; }
// The rectangle is copied, so the caller's structure need not outlive the call. Null switches the
// viewport off and leaves the old rectangle stored but unused.
void DevirSetViewport(const platform::D3DVIEWPORT9* viewport) {
    DevirView_t& v = frame().view;
    v.hasViewport = viewport != nullptr ? 1 : 0;
    if (viewport != nullptr) v.viewport = *viewport;
}
void DevirGetEyePosition(float out[4]) {
    const DevirView_t& v = frame().view;
    out[0] = v.position[0];
    out[1] = v.position[1];
    out[2] = v.position[2];
    out[3] = 1.0f;
}
// The fourth component is 1, as for the eye position, so only the first three describe the
// direction.
void DevirGetViewDirection(float out[4]) {
    const DevirView_t& v = frame().view;
    out[0] = v.forward[0];
    out[1] = v.forward[1];
    out[2] = v.forward[2];
    out[3] = 1.0f;
}
// Swapping with an empty vector gives the memory back, which clear() would not do. Index ranges in
// existing camera records then fail the size check in FrameDrawClass, so nothing is drawn from
// them.
void DevirFreeFrameList() {
    std::vector<SceneObject_c*>().swap(frame().list);
}
std::size_t DevirFrameListCapacity() { return frame().list.capacity(); }
std::size_t DevirFrameListCount() { return frame().list.size(); }

// Runs all stages of one view. A null colourTarget means the screen texture followed by
// post-processing; composeArg is used only in that case. A null depthTarget falls back to the back
// depth buffer.
void DevirRenderFrame(std::uint32_t f, std::uint32_t clearColour, RenderTarget_c* colourTarget,
                      RenderTarget_c* depthTarget, RenderTarget_c* composeArg) {
    FrameState& fs = frame();
    DevirUpdateLight(DevirFrameStep);
    // Without either all-classes flag, the classes in SceneGetClassFlagMask are left out of the
    // main collection: a flag mask of 0x6 gives 0xFFFFFFF9.
    const std::uint32_t classMask =
        (f & (DEVIR_FRAME_ALL_CLASSES_NO_LAND | DEVIR_FRAME_ALL_CLASSES)) ? 0xFFFFFFFFu : ~SceneGetClassFlagMask();

    SceneCameraInfo_t* main = SceneRunPushCameraInfo();
    SceneCameraInfo_t* shadow = SceneRunPushCameraInfo();
    // Both records are needed. Without them the view ends here with the light already updated,
    // nothing drawn, no event fired and the view count unchanged.
    if (main == nullptr || shadow == nullptr) return;
    fs.main = main;
    fs.shadow = shadow;
    main->SetMatrices(classMask, &fs.view.projection, &fs.view.view);
    // Needs the matrices set just above, and runs before CollectVisible and the mesh queue so that
    // both work with the adjusted volume and cull sphere.
    DevirFitViewToFog(main);
    main->CollectVisible(classMask, &fs.list, nullptr);

    if (DevirWorld_c* world = DevirWorld_c::Current(); world != nullptr)
        world->UpdateWeather(Vec4_t{fs.view.position[0], fs.view.position[1], fs.view.position[2], 1.0f});

    ScreenBeginFrame();
    // Comes before bindTargets because it binds the shadow surface as its own target.
    DevirRenderShadowMap(main, shadow, f);

    RenderTarget_c* depth = depthTarget != nullptr ? depthTarget : RenderPeekBackDepthBuffer();
    ScreenEnableDepthBuffers(false);
    // Used at the start and again after the bloom and glow steps, which bind another surface. The
    // viewport goes last because Direct3D 9 resets it to the full surface when a render target is
    // set.
    const auto bindTargets = [&] {
        if (colourTarget != nullptr)
            RenderSetTargets(colourTarget, depth);
        else
            ScreenSetTarget(SCREEN_TEXTURE);
        if (fs.view.hasViewport) RenderSetViewport(&fs.view.viewport);
    };
    bindTargets();
    if ((f & DEVIR_FRAME_NO_CLEAR) == 0) {
        RenderClear(kClearAll, clearColour, 1.0f, 0);
        DevirFrameLogAdd("clear", clearColour);
    }
    DevirOnFrameBegin().Call();

    if (const WaterParams_t* water = WaterGetParams(); water != nullptr) {
        FXSetWaterConstant0(water->fWaterLevel);
        FXSetWaterConstant1(water->fTextureRot);
    }
    if ((f & DEVIR_FRAME_NO_SCENEFX) == 0) DevirDrawSceneFxClass(main);
    // Particles are updated ahead of the passes that draw them below: 0x400 for glow, 1 for the
    // view itself and 2 for refraction.
    if ((f & DEVIR_FRAME_NO_PARTICLES) == 0) {
        ParticlesRenderBegin();
        ParticlesUpdate(true, DevirFrameStep, &main->volume);
        ParticlesRenderEnd();
        DevirFrameLogAdd("particles", 0);
    }
    // The shadow pass uses this same queue and resets it when done, so it is opened again here
    // with the main camera's volume.
    MeshQueueBeginFrame(false);
    MeshQueueSetCullVolume(&main->volume, main->distanceCulling != 0, &main->cullSphere);
    if ((f & (DEVIR_FRAME_ALL_CLASSES_NO_LAND | DEVIR_FRAME_NO_LAND_PREPASS)) == 0) {
        MeshDrawBegin();
        DevirDrawObjectClasses(main, 2);
        MeshDrawEnd();
    }
    // The queue is emptied in parts: opaque entries here, highlights in DevirRenderGlow, blended
    // ones after the particles. That is why MeshQueueReset waits until the end of the view.
    MeshDrawBegin();
    MeshQueueFlushOpaque();
    MeshDrawEnd();
    DevirOnSceneMeshes().Call();

    if ((f & DEVIR_FRAME_NO_LANDSCAPE) == 0) {
        if (f & DEVIR_FRAME_SIMPLE_WATER) WaterDrawFlatPlane(main);
        const float landBias = DevirLandscapeLodBias();
        // The sampler state takes a DWORD holding the float's bit pattern, so -0.5f is passed as
        // 0xBF000000, not converted to an integer.
        for (std::uint32_t sampler = 0; sampler < 8; ++sampler)
            RenderSetSamplerState(sampler, platform::D3DSAMP_MIPMAPLODBIAS, std::bit_cast<std::uint32_t>(landBias));
        RenderBeginScene();
        DevirDrawLandscape(main, DevirLandscapeMaterial(), 0);
        RenderEndScene();
        // Puts the main camera's matrices back in place for the event handlers and for
        // DevirDrawClassesWithFlag, which sets none itself.
        FXSetViewMatrix(&main->view);
        FXSetProjectionMatrix(&main->projection);
        FXSetViewProjMatrix(&main->viewProj);
        DevirFrameLogAdd("landscape", 0);
    }
    DevirOnLandscape().Call();

    // Matters only when drawing to the screen: with g_r_fsaa at 1 the water gets the antialiased
    // depth buffer. A caller's colour target is paired with the depth chosen earlier.
    RenderTarget_c* waterDepth = g_r_fsaa == 1 ? RenderFSAADepthBuffer() : RenderPeekBackDepthBuffer();
    DevirDrawClassesWithFlag(main, 0x2000);
    WaterSetSceneDrawn((f & DEVIR_FRAME_NO_LANDSCAPE) == 0);
    if ((f & DEVIR_FRAME_SIMPLE_WATER) == 0)
        WaterDraw(main, colourTarget != nullptr ? colourTarget : ScreenGetSurface(SCREEN_TEXTURE_BUFFER),
                  colourTarget != nullptr ? depth : waterDepth);
    FXSetShadowMap(ScreenGetSurface(SCREEN_SHADOW), fs.shadowTexture.f);
    DevirOnWater().Call();

    const DevirLightingKey_t* light = DevirGetLightState();
    // Applied before the glow and again after the particles, because the steps between may set
    // lighting and fog of their own.
    const auto applyLight = [light] {
        FXSetLighting(FrameVec(light->vDirLight), FrameVec(light->cAmbient), FrameVec(light->cDiffuse),
                      light->fShadowTransp, nullptr);
        FXSetFog(&light->resolvedFog);
    };
    applyLight();
    DevirRenderBloomSource();
    if (f & DEVIR_FRAME_GLOW) DevirRenderGlow(main, shadow, (f & DEVIR_FRAME_NO_PARTICLES) == 0);

    // Bloom and glow leave SCREEN_GLOW bound, so the view's own targets must return before
    // particles and blended meshes are drawn.
    bindTargets();
    if ((f & DEVIR_FRAME_NO_PARTICLES) == 0) {
        const float particleBias = DevirParticleLodBias();
        for (std::uint32_t sampler = 0; sampler < 8; ++sampler)
            RenderSetSamplerState(sampler, platform::D3DSAMP_MIPMAPLODBIAS, std::bit_cast<std::uint32_t>(particleBias));
        SceneRenderParticles(main, &light->resolvedFog, 1);
    }
    applyLight();
    FXSetShadowMap(ScreenGetSurface(SCREEN_SHADOW), fs.shadowTexture.f);
    FXSetLightZ(shadow->lightZ);
    FXSetCameraPosition(Vec4_t{fs.view.position[0], fs.view.position[1], fs.view.position[2], 1.0f});
    MeshDrawBegin();
    MeshQueueFlushBlended((f & DEVIR_FRAME_LATE_SORT) != 0);
    MeshDrawEnd();
    DevirDrawDistortionTrails();

    // The buffer is cleared to opaque black even when particles are off, so post-processing in
    // refraction mode does not read the previous view's contents.
    if (f & DEVIR_FRAME_REFRACTION) {
        DevirSetScreenTarget(SCREEN_DISTORTION);
        RenderClear(platform::D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        if ((f & DEVIR_FRAME_NO_PARTICLES) == 0) SceneRenderParticles(main, &light->resolvedFog, 2);
        DevirFrameLogAdd("refraction", 0);
    }
    const std::uint32_t mode =
        ((f & DEVIR_FRAME_REFRACTION) ? SCREEN_POST_REFRACTION : 0u) | ((f & DEVIR_FRAME_GLOW) ? SCREEN_POST_GLOW : 0u);
    // A view into a caller's target gets no post-processing; its result is the scene as drawn.
    if (colourTarget == nullptr) {
        ScreenPostProcess(mode, nullptr, composeArg);
        DevirFrameLogAdd("ScreenPostProcess", mode);
    }
    MeshQueueReset();
    DevirOnFrameEnd().Call();
    ScreenEndFrame();
    // Unbinds the shadow map so that drawing after this view does not pick up its shadow state.
    FXSetShadowMode(0);
    FXSetShadowMap(nullptr, nullptr);
    DevirDrawScreenFlash();
    DevirDrawScreenFade();
    // Restores the full video-mode rectangle, so a partial viewport does not carry over into later
    // drawing.
    if (fs.view.hasViewport) {
        const RenderMode_t* video = RenderGetVideoMode();
        const platform::D3DVIEWPORT9 whole{0, 0, static_cast<platform::DWORD>(video->viewWidth),
                                           static_cast<platform::DWORD>(video->viewHeight), 0.0f, 1.0f};
        RenderSetViewport(&whole);
    }
    // A view into a target of its own leaves the screen's target bound again.
    if (colourTarget != nullptr) ScreenSetTarget(SCREEN_TEXTURE);
    // Reached only by views that were drawn to the end.
    ++fs.views;
}

// Null until a first view has obtained both records, as is DevirLastShadowRecord.
SceneCameraInfo_t* DevirLastMainRecord() { return frame().main; }
SceneCameraInfo_t* DevirLastShadowRecord() { return frame().shadow; }

namespace {

// Linear search by exact name over all registry slots, skipping empty ones; the first match wins
// and null means no such class is registered.
SceneObjectClass_c* FrameClassByName(const char* name) {
    for (std::int32_t i = 0; i < ObjectClassRegistrator_c::kMaxClasses; ++i)
        if (SceneObjectClass_c* c = SceneClassRegistry().GetClassByIndex(i);
            c != nullptr && std::strcmp(c->GetName(), name) == 0)
            return c;
    return nullptr;
}

// Draws one class's slice of the shared list: start 10 and end 14 pass four objects beginning at
// entry 10. Empty ranges, negative starts and ranges past the current list size are ignored, which
// covers records older than the last clearing of the list.
void FrameDrawClass(SceneObjectClass_c* cls, SceneCameraInfo_t* r, std::uint32_t pass) {
    const std::int32_t i = cls->GetIndex();
    const std::int32_t start = r->classStart[i], end = r->classEnd[i];
    std::vector<SceneObject_c*>& list = frame().list;
    if (end <= start || start < 0 || static_cast<std::size_t>(end) > list.size()) return;
    cls->DrawObjects(pass, r, list.data() + start, end - start);
}

}  // namespace

// Sets camera, lighting and fog, then draws the eligible classes in registry order. Pass 1 is the
// shadow pass and runs without fog; pass 2 is the main one. The camera position is the view's eye
// in both, even when r is the shadow record.
void DevirDrawObjectClasses(SceneCameraInfo_t* r, std::int32_t pass) {
    FXSetViewMatrix(&r->view);
    FXSetProjectionMatrix(&r->projection);
    FXSetViewProjMatrix(&r->viewProj);
    const DevirView_t& v = frame().view;
    FXSetCameraPosition(Vec4_t{v.position[0], v.position[1], v.position[2], 1.0f});
    const DevirLightingKey_t* l = DevirGetLightState();
    FXSetLighting(FrameVec(l->vDirLight), FrameVec(l->cAmbient), FrameVec(l->cDiffuse), l->fShadowTransp, nullptr);
    FXSetLightingKeyColours(FrameVec(l->cSpecular), FrameVec(l->cObjectShadow), FrameVec(l->cLandscapeShadow),
                            FrameVec(l->cWaterDeep), FrameVec(l->cWaterTint));
    FXSetFog(pass == 1 ? nullptr : &l->resolvedFog);
    const std::uint32_t flagged = SceneGetClassFlagMask();
    for (std::int32_t i = 0; i < ObjectClassRegistrator_c::kMaxClasses; ++i) {
        SceneObjectClass_c* cls = SceneClassRegistry().GetClassByIndex(i);
        if (cls == nullptr || (cls->GetFlags() & 0x800)) continue;
        // A class is drawn if it has flag 0x1000 or its bit is in the class flag mask; index 3
        // tests bit 0x8. Flag 0x800, checked above, excludes it either way.
        if ((cls->GetFlags() & 0x1000) == 0 && (flagged & (1u << i)) == 0) continue;
        FrameDrawClass(cls, r, static_cast<std::uint32_t>(pass));
    }
    DevirFrameLogAdd("DevirDrawObjectClasses", static_cast<std::uint32_t>(pass));
}

void DevirDrawSceneFxClass(SceneCameraInfo_t* r) {
    // Logged before the lookup, so the entry appears even when the class is absent or excluded.
    DevirFrameLogAdd("DevirDrawSceneFxClass", 0);
    SceneObjectClass_c* cls = FrameClassByName("qv_scenefx");
    if (cls == nullptr || (cls->GetFlags() & 0x800)) return;
    FrameDrawClass(cls, r, 0);
}

// Draws classes that share at least one flag bit with mask, as pass 2. It relies on the matrices
// and lighting already set by the caller.
void DevirDrawClassesWithFlag(SceneCameraInfo_t* r, std::uint32_t mask) {
    for (std::int32_t i = 0; i < ObjectClassRegistrator_c::kMaxClasses; ++i) {
        SceneObjectClass_c* cls = SceneClassRegistry().GetClassByIndex(i);
        if (cls == nullptr || (cls->GetFlags() & 0x800) || (cls->GetFlags() & mask) == 0) continue;
        FrameDrawClass(cls, r, 2);
    }
}

// Renders the casters from the light's camera and binds the result with its texture matrix.
// Without DEVIR_FRAME_SHADOWS it switches shadows off instead; a main record with no tiles ends it
// before the shadow surface is touched.
void DevirRenderShadowMap(SceneCameraInfo_t* main, SceneCameraInfo_t* shadow, std::uint32_t f) {
    FrameState& fs = frame();
    if ((f & DEVIR_FRAME_SHADOWS) == 0) {
        FXSetShadowMode(0);
        FXSetShadowMap(nullptr, nullptr);
        return;
    }
    const std::uint32_t flagged = SceneGetClassFlagMask();
    const std::uint32_t casters = (f & DEVIR_FRAME_ALL_CLASSES_NO_LAND) ? 0xFFFFFFFFu : ~flagged;
    if (main->tileCount == 0) return;
    DevirShadowParams_t& params = fs.shadowParams;
    const DevirLightingKey_t* l = DevirGetLightState();
    params.vLightDir = FrameVec(l->vDirLight);
    params.nNearRange = 16;
    params.uObjectClassMask = flagged;
    const SceneObjectClass_c* land = FrameClassByName("landobject");
    params.uLandObjectClassMask = land != nullptr ? land->GetBit() : 0u;
    DevirShadowCameraSetup(&params, main, shadow, fs.shadowTexture.f);
    FXSetLightZ(shadow->lightZ);
    // Collects into the same list as the main record. The main index ranges are drawn from that
    // list afterwards, so the entries already in it must keep their places.
    shadow->CollectVisible(casters, &fs.list, nullptr);

    ScreenSetTarget(SCREEN_SHADOW);
    RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFFFFFFFFu, 1.0f, 0);
    MeshDrawBegin();
    if (g_r_shadowmap_landscape) {
        RenderSetRenderState(platform::D3DRS_ZWRITEENABLE, 1);
        RenderSetRenderState(platform::D3DRS_ZFUNC, platform::D3DCMP_LESS);
        RenderSetRenderState(platform::D3DRS_CULLMODE, platform::D3DCULL_NONE);
        RenderSetRenderState(platform::D3DRS_ALPHABLENDENABLE, 0);
        RenderSetRenderState(platform::D3DRS_ALPHAFUNC, platform::D3DCMP_ALWAYS);
        RenderSetRenderState(platform::D3DRS_FOGENABLE, 0);
        // Shifts the landscape slightly in the shadow map. With row vectors _32 carries world z
        // into clip y, so a point at z = 100 moves by 0.1. The same amount is subtracted after the
        // landscape is drawn, so the object classes are not shifted.
        shadow->viewProj._32 += 0.001f;
        DevirDrawLandscape(shadow, DevirLandscapeShadowMaterial(), 9);
        shadow->viewProj._32 -= 0.001f;
        FXSetLightZ(shadow->lightZ);
    }
    if ((f & DEVIR_FRAME_ALL_CLASSES_NO_LAND) == 0) {
        MeshQueueBeginFrame(true);
        MeshQueueSetCullVolume(&shadow->volume, shadow->distanceCulling != 0, &shadow->cullSphere);
        DevirDrawObjectClasses(shadow, 1);
        MeshQueueFlushOpaque();
        // Leaves the queue empty, so no shadow casters remain when the main pass opens it.
        MeshQueueReset();
    }
    MeshDrawEnd();
    g_r_blur_shadowmap = false;
    FXSetShadowMap(ScreenGetSurface(SCREEN_SHADOW), fs.shadowTexture.f);
    DevirFrameLogAdd("DevirRenderShadowMap", f);
}

// Turns on distance culling for a record in dense enough fog. It returns early when fog is off,
// when its limit is 0.0625 or more, or, except in mode 4, when the fog distance is not short of
// the far plane. The projection itself is unchanged; the volume is rebuilt from the same matrices
// and a cull sphere is added.
void DevirFitViewToFog(SceneCameraInfo_t* r) {
    const FogParams_t& fog = DevirGetLightState()->resolvedFog;
    if (fog.mode == 0 || fog.limit >= 0.0625f) return;
    const D3DXMATRIX& p = r->projection;
    // Recovers the clip distances from a Direct3D perspective matrix. For near 1 and far 5, _33 is
    // 1.25 and _43 is -1.25: near = 1.25 / 1.25 = 1, far = 1 / (1 - 0.8) = 5.
    const float zn = -p._43 / p._33;
    const float zf = zn / (1.0f - 1.0f / p._33);
    D3DXMATRIX inverseView;
    MatrixInverse(&inverseView, &r->view);
    // Length of the camera's z axis in world space: 1 for a view without scaling, otherwise the
    // factor that turns the far distance into world units.
    const float forward =
        std::sqrt(inverseView._31 * inverseView._31 + inverseView._32 * inverseView._32 + inverseView._33 * inverseView._33);
    const float far = zf * forward;
    if (fog.mode != 4 && fog.farDistance >= far) return;
    MatrixMultiply(&r->viewProj, &r->view, &r->projection);
    r->volume.FromMatrix(&r->viewProj);
    r->distanceCulling = 1;
    D3DXVECTOR4 centre;
    // Direct3D clip depth starts at 0, so the clip-space origin is the middle of the near plane.
    // Taken back through the inverse and divided by w, it becomes the sphere's world centre.
    const D3DXVECTOR4 origin{0.0f, 0.0f, 0.0f, 1.0f};
    platform::D3DXVec4Transform(&centre, &origin, &r->volume.inverse);
    r->cullSphere.centre = Vec4_t{centre.x / centre.w, centre.y / centre.w, centre.z / centre.w, 1.0f};
    r->cullSphere.radius = far;
}

// Gives the six corners of two triangles texture coordinates covering only the view's part of the
// screen. A viewport at X 320, 640 wide, in a 1280-wide mode gives u from 0.25 to 0.75. Without a
// viewport, or with a zero video size, the range is 0 to 1.
void DevirBloomQuadTexCoords(float out[6][2]) {
    static const float kUv[6][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}};
    const DevirView_t& v = frame().view;
    float u0 = 0.0f, u1 = 1.0f, v0 = 0.0f, v1 = 1.0f;
    if (v.hasViewport) {
        const RenderMode_t* video = RenderGetVideoMode();
        const float w = static_cast<float>(video->viewWidth), h = static_cast<float>(video->viewHeight);
        if (w > 0.0f && h > 0.0f) {
            u0 = static_cast<float>(v.viewport.X) / w;
            u1 = static_cast<float>(v.viewport.X + v.viewport.Width) / w;
            v0 = static_cast<float>(v.viewport.Y) / h;
            v1 = static_cast<float>(v.viewport.Y + v.viewport.Height) / h;
        }
    }
    for (int i = 0; i < 6; ++i) {
        out[i][0] = kUv[i][0] == 0.0f ? u0 : u1;
        out[i][1] = kUv[i][1] == 0.0f ? v0 : v1;
    }
}

// Draws the scene texture through a pixel shader into the glow surface, with the bloom factor in
// constant 0 and the threshold in constant 1. It does nothing without a time state or when bloom
// is off there, and otherwise leaves SCREEN_GLOW bound.
void DevirRenderBloomSource() {
    const DevirTimeState_t* time = DevirGetTimeState();
    if (time == nullptr || time->bBloom == 0) return;
    DevirSetScreenTarget(SCREEN_GLOW);
    const DevirLightingKey_t* l = DevirGetLightState();
    D3DXMATRIX identity;
    // With all three transforms at identity, the positions below are clip coordinates, and -1 to 1
    // fills the current viewport.
    platform::D3DXMatrixIdentity(&identity);
    DrawBeginScene();
    DrawSetTransform(platform::D3DTS_WORLD, &identity);
    DrawSetTransform(platform::D3DTS_VIEW, &identity);
    DrawSetTransform(platform::D3DTS_PROJECTION, &identity);
    DrawSetCullMode(platform::D3DCULL_NONE);
    DrawSetZFunc(platform::D3DCMP_ALWAYS);
    DrawSetZWrite(false);
    DrawSetCombiner(4);
    RenderSetRenderState(platform::D3DRS_ALPHABLENDENABLE, 1);
    DrawSetBlendOp(platform::D3DBLENDOP_ADD);
    DrawSetBlend(platform::D3DBLEND_SRCALPHA, platform::D3DBLEND_INVSRCALPHA);
    DrawSetAlphaFunc(platform::D3DCMP_ALWAYS);
    RenderSetRenderState(platform::D3DRS_FOGENABLE, 0);
    const float factor[4] = {l->fBloomFactor, l->fBloomFactor, l->fBloomFactor, 0.5f};
    const float thresh[4] = {l->fBloomThresh, l->fBloomThresh, l->fBloomThresh, 0.0f};
    RenderSetPixelShaderConstantF(0, factor, 1);
    RenderSetPixelShaderConstantF(1, thresh, 1);
    RenderSetBuiltinShader(1);
    if (RenderTarget_c* scene = ScreenGetSurface(SCREEN_TEXTURE_BUFFER); scene != nullptr) {
        DrawSetTexture(scene);
        DrawSetTextureAddress(3, 3, 3);
    }
    // The order must match the table in DevirBloomQuadTexCoords corner by corner. Texture v runs
    // downwards, so the bottom-left position (-1, -1) pairs with (0, 1).
    static const float kPos[6][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    float uv[6][2];
    DevirBloomQuadTexCoords(uv);
    DrawBegin(platform::D3DPT_TRIANGLELIST);
    for (int i = 0; i < 6; ++i) {
        DrawTexCoord(uv[i][0], uv[i][1]);
        DrawVertex3f(kPos[i][0], kPos[i][1], 0.5f);
    }
    DrawEnd();
    DrawEndScene();
    DevirFrameLogAdd("DevirRenderBloomSource", 0);
}

// Draws highlighted meshes and the 0x400 particles onto a black glow surface. It must run before
// MeshQueueReset, and the caller has to bind its own targets again afterwards.
void DevirRenderGlow(SceneCameraInfo_t* main, SceneCameraInfo_t* shadow, bool particles) {
    DevirSetScreenTarget(SCREEN_GLOW);
    RenderClear(platform::D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    const DevirLightingKey_t* l = DevirGetLightState();
    FXSetLighting(FrameVec(l->vDirLight), FrameVec(l->cAmbient), FrameVec(l->cDiffuse), l->fShadowTransp, nullptr);
    FXSetFog(&l->resolvedFog);
    FXSetShadowMap(ScreenGetSurface(SCREEN_SHADOW), frame().shadowTexture.f);
    FXSetLightZ(shadow->lightZ);
    const DevirView_t& v = frame().view;
    FXSetCameraPosition(Vec4_t{v.position[0], v.position[1], v.position[2], 1.0f});
    MeshDrawBegin();
    MeshQueueFlushHighlight(false);
    MeshDrawEnd();
    if (particles) SceneRenderParticles(main, &l->resolvedFog, 0x400);
    DevirFrameLogAdd("DevirRenderGlow", particles ? 1u : 0u);
}

// Sets the viewport after the target, as bindTargets does, since Direct3D 9 resets it on a target
// change.
void DevirSetScreenTarget(std::uint32_t bufferId) {
    ScreenSetTarget(bufferId);
    const DevirView_t& v = frame().view;
    if (v.hasViewport) RenderSetViewport(&v.viewport);
}

// Returned by reference so that callers can change it; the value is read anew for each view. A
// negative bias selects larger, sharper mip levels.
float& DevirLandscapeLodBias() {
    static float bias = -0.5f;
    return bias;
}
// Kept apart from the landscape bias because it overwrites that value on the same eight samplers
// before the particles are drawn.
float& DevirParticleLodBias() {
    static float bias = -0.5f;
    return bias;
}

// Points into the shared state, so the pointer stays valid while the contents change with later
// shadow passes.
const float* DevirShadowTextureMatrix() { return frame().shadowTexture.f; }

namespace {

struct FrameLog {
    static constexpr std::int32_t kMax = 256;
    DevirFrameLogEntry_t entries[kMax];
    std::int32_t count = 0;
};
FrameLog& frameLog() {
    static FrameLog log;
    return log;
}

}  // namespace

// Keeps the latest 256 entries. When full, all move down one place, dropping the oldest, and the
// new one goes to index 255. Only the pointer to the text is stored, so it must outlive the log,
// as string literals do.
void DevirFrameLogAdd(const char* what, std::uint32_t value) {
    FrameLog& log = frameLog();
    if (log.count == FrameLog::kMax) {
        for (std::int32_t i = 1; i < FrameLog::kMax; ++i) log.entries[i - 1] = log.entries[i];
        --log.count;
    }
    log.entries[log.count++] = DevirFrameLogEntry_t{what, value};
}
void DevirFrameLogClear() { frameLog().count = 0; }
// Entries run from oldest to newest and only the first *count are valid. Adding to a full log
// shifts them under a pointer obtained earlier.
const DevirFrameLogEntry_t* DevirFrameLog(std::int32_t* count) {
    *count = frameLog().count;
    return frameLog().entries;
}
std::int32_t DevirFrameLogCount(const char* what) {
    std::int32_t n = 0;
    const FrameLog& log = frameLog();
    for (std::int32_t i = 0; i < log.count; ++i)
        if (std::strcmp(log.entries[i].what, what) == 0) ++n;
    return n;
}
// Searches from the newest entry backwards, so it returns the latest value logged under that text,
// or def when there is none.
std::uint32_t DevirFrameLogLast(const char* what, std::uint32_t def) {
    const FrameLog& log = frameLog();
    for (std::int32_t i = log.count - 1; i >= 0; --i)
        if (std::strcmp(log.entries[i].what, what) == 0) return log.entries[i].value;
    return def;
}

std::uint32_t DevirRenderedViews() { return frame().views; }

// Only whether clamp is zero matters; its size is not used. The step is set first because the fade
// advances by it.
void DevirAdvanceScene(float dt, float clamp) {
    DevirSetFrameStep(dt, clamp != 0.0f);
    DevirUpdateScreenFade(DevirFrameStep);
}
float DevirGetFrameStep() { return static_cast<float>(DevirFrameStep); }

// Runs the scene update for every class bit except those of classes named "staticmesh"; if that
// class has bit 0x20, the mask is 0xFFFFFFDF.
void DevirUpdateObjectActivation() {
    std::uint32_t mask = 0xFFFFFFFFu;
    for (std::int32_t c = 0; c < ObjectClassRegistrator_c::kMaxClasses; ++c)
        if (const SceneObjectClass_c* cls = SceneClassRegistry().GetClassByIndex(c);
            cls != nullptr && std::strcmp(cls->GetName(), "staticmesh") == 0)
            mask &= ~cls->GetBit();
    SceneRunUpdate(mask);
}

void DevirEndFrame() {
    SceneRunEndFrame();
    // A negative g_cl_sleep turns the pause off, while 0 still calls Sleep, which gives up the
    // rest of the thread's time slice.
    if (g_cl_sleep >= 0) platform::Sleep(static_cast<platform::DWORD>(g_cl_sleep));
}

// The world frame as the game's frame callback drives it, once per game
// frame: DevirBeginFrame, the projection and view of each view to draw,
// DevirRenderFrame per drawn view, DevirAdvanceScene,
// DevirUpdateObjectActivation, DevirEndFrame.
//
// One view (DevirRenderFrame): the light step, two camera records (the main
// view and its shadow camera), visibility, the weather, the shadow map, the
// clear, the scene-effect class, particles, the object classes and the first
// mesh queue, the landscape, the water, the bloom source and glow, the
// particle layer, the late meshes, the distortion trails, the refraction
// layer, the composition of the screen buffers and the overlays.
//
// The world frame's events: drawing callbacks that the frame runs at fixed
// points of each rendered view, in this order: DevirOnFrameBegin after the
// clear, DevirOnSceneMeshes after the first mesh queue, DevirOnLandscape
// after the landscape, DevirOnWater after the water (a location puts its own
// pass, its sky, there), DevirOnFrameEnd after the composition. Each event
// is a callback list run newest first, not entered again while it runs; a
// callback ends its event's run by setting its stop flag (StopCalling); the
// Devir module's shutdown empties them.
//
// Main thread only.
#pragma once

#include "engine/zv/callbacker.h"
#include "platform/d3d9_base/d3dx_math.h"

#include <cstddef>
#include <cstdint>

class RenderTarget_c;
struct SceneCameraInfo_t;

Callbacker_T<void>& DevirOnWater();
Callbacker_T<void>& DevirOnFrameBegin();
Callbacker_T<void>& DevirOnSceneMeshes();
Callbacker_T<void>& DevirOnLandscape();
Callbacker_T<void>& DevirOnFrameEnd();
// The scene run fires these around each update.
Callbacker_T<void>& SceneRunOnBegin();
Callbacker_T<void>& SceneRunOnEnd();

// The view state the world draws with: the matrices, the camera position and
// forward taken from the view matrix (w as they were: 1), and an optional
// viewport.
struct DevirView_t {
    platform::D3DXMATRIX view;
    platform::D3DXMATRIX projection;
    float position[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float forward[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    std::uint8_t hasViewport = 0;
    platform::D3DVIEWPORT9 viewport{};
};

// Frame flags of DevirRenderFrame.
enum : std::uint32_t {
    DEVIR_FRAME_SHADOWS = 0x4,             // the shadow map
    DEVIR_FRAME_REFRACTION = 0x8,          // the refraction layer (screen buffer 2)
    DEVIR_FRAME_GLOW = 0x10,               // the glow pass
    DEVIR_FRAME_NO_LANDSCAPE = 0x40,       // no landscape, no flat water plane
    DEVIR_FRAME_NO_PARTICLES = 0x80,       // neither the particle update nor its layers
    DEVIR_FRAME_ALL_CLASSES_NO_LAND = 0x400,  // all classes, no land-object pre-pass, no object casters
    DEVIR_FRAME_NO_LAND_PREPASS = 0x800,
    DEVIR_FRAME_ALL_CLASSES = 0x1000,
    DEVIR_FRAME_NO_CLEAR = 0x80000,
    DEVIR_FRAME_SIMPLE_WATER = 0x4000000,  // the flat water plane instead of the water pass
    DEVIR_FRAME_NO_SCENEFX = 0x8000000,    // the "qv_scenefx" class is not pre-drawn
    DEVIR_FRAME_LATE_SORT = 0x10000000,    // handed to the late mesh queue
};

// Starts the world frame: the frame's render list is emptied (room for at
// least 1024 objects kept), view and projection become identity.
void DevirBeginFrame();
void DevirSetProjectionMatrix(const platform::D3DXMATRIX& projection);
// Also the camera position (the inverse's fourth row) and forward (its
// third row).
void DevirSetViewMatrix(const platform::D3DXMATRIX& view);
const DevirView_t& DevirGetView();
// Copies a whole view state in.
void DevirSetView(const DevirView_t& view);
// Null clears the viewport.
void DevirSetViewport(const platform::D3DVIEWPORT9* viewport);
// The camera position and forward of the view state as (x, y, z, 1).
void DevirGetEyePosition(float out[4]);
void DevirGetViewDirection(float out[4]);
// Empties the frame render list and gives its room back (module shutdown).
void DevirFreeFrameList();
// Render-list room and fill (0 after DevirBeginFrame).
std::size_t DevirFrameListCapacity();
std::size_t DevirFrameListCount();

// Renders one view with the current view state, cleared first to the clear
// colour (a D3DCOLOR) unless DEVIR_FRAME_NO_CLEAR is set. A null colour
// target is the screen (screen buffer 1), composed at the end (refraction
// with 0x8, glow with 0x10) with composeArg as the other eye's image of
// stereo output; otherwise the view goes into that target with the depth
// target (the device's own depth buffer when null) and nothing is composed.
// Each call takes two camera records of the scene run's pool of eight: at
// most four views a game frame have records of their own, later ones share
// the top record.
void DevirRenderFrame(std::uint32_t flags, std::uint32_t clearColour, RenderTarget_c* colourTarget,
                      RenderTarget_c* depthTarget, RenderTarget_c* composeArg);
// The frames rendered since start-up (test and statistics).
std::uint32_t DevirRenderedViews();
// The main and shadow records of the last view rendered.
SceneCameraInfo_t* DevirLastMainRecord();
SceneCameraInfo_t* DevirLastShadowRecord();

// The per-class draws: every drawable class (not flagged 0x800; without flag
// 0x1000 only those in the scene's class flag mask) with visible objects
// in the record, after the record's matrices, the light and (pass 1 none,
// else the light state's) fog went to the FX globals.
void DevirDrawObjectClasses(SceneCameraInfo_t* record, std::int32_t pass);
// The class "qv_scenefx", pass 0.
void DevirDrawSceneFxClass(SceneCameraInfo_t* record);
// Every class whose flags share a bit with the mask, pass 2.
void DevirDrawClassesWithFlag(SceneCameraInfo_t* record, std::uint32_t classFlagMask);
// The shadow map (flag 0x4): the shadow camera set up from the main record,
// its casters collected and drawn into screen buffer 8 (the landscape too
// with "r_shadowmap_landscape"), the map and its texture matrix handed to
// the FX globals, "r_blur_shadowmap" set to 0. Without 0x4: shadow mode 0
// and no map. With no visible tile nothing is drawn and the binding stays.
void DevirRenderShadowMap(SceneCameraInfo_t* main, SceneCameraInfo_t* shadow, std::uint32_t flags);
// Shortens the record's mesh culling to a thick fog: the culling sphere
// around the view volume's centre with the fog's reach F (the main far
// distance along the forward axis) as radius, switched on.
void DevirFitViewToFog(SceneCameraInfo_t* record);
// The bloom source (when the time record's bBloom is set) and the glow
// pass, into screen buffer 32.
void DevirRenderBloomSource();
void DevirRenderGlow(SceneCameraInfo_t* main, SceneCameraInfo_t* shadow, bool particles);
// The bloom quad's texture coordinates, vertex by vertex: the whole screen
// buffer, or with a world viewport its rectangle within the video mode.
void DevirBloomQuadTexCoords(float out[6][2]);
// ScreenSetTarget and, when the world viewport is set, that viewport.
void DevirSetScreenTarget(std::uint32_t bufferId);
// The mip-map level-of-detail biases of the landscape and of the particle
// layers (-0.5 each at start); the location sets them.
float& DevirLandscapeLodBias();
float& DevirParticleLodBias();
// The shadow texture matrix of the last shadow set-up.
const float* DevirShadowTextureMatrix();

// The world frame's own log of its steps and of the passes it calls that
// are not built yet (water, overlays), with a value each (flags, modes):
// tests and statistics. Holds the last 256 entries since the clear; never
// allocates.
struct DevirFrameLogEntry_t {
    const char* what;
    std::uint32_t value;
};
void DevirFrameLogAdd(const char* what, std::uint32_t value);
void DevirFrameLogClear();
const DevirFrameLogEntry_t* DevirFrameLog(std::int32_t* count);
// The number of entries of that name since the clear.
std::int32_t DevirFrameLogCount(const char* what);
// The value of the last entry of that name, or def.
std::uint32_t DevirFrameLogLast(const char* what, std::uint32_t def);

// The world's frame step from the frame time (DevirSetFrameStep, limited to
// 1/30 with a clamp other than 0); the game passes 1 as clamp.
void DevirAdvanceScene(float dt, float clamp);
float DevirGetFrameStep();
// The scene run's activation update over every class but "staticmesh".
void DevirUpdateObjectActivation();
// Ends the world frame: the scene run's frame ends (its camera records and
// the references of the frame before go back); sleeps cl_sleep milliseconds
// when it is 0 or more.
void DevirEndFrame();

// The world frame as the game's frame callback drives it, once per game
// frame: DevirBeginFrame, the projection and view of each view to draw,
// DevirRenderFrame per drawn view, DevirAdvanceScene,
// DevirUpdateObjectActivation, DevirEndFrame.
//
// What the world draws of a view so far: the view's target cleared to the
// clear colour, then the world's draw events. The landscape, objects,
// water, shadows and the screen passes join the frame with the terrain
// renderer; the events already run at their place in it.
//
// The world frame's events: drawing callbacks that the frame runs at fixed
// points of each rendered view. A location puts its own pass (its sky) on
// DevirOnWater; the frame fires it after the landscape, before the water
// surfaces. Each event is a callback list run newest first, not entered
// again while it runs; the Devir module's shutdown empties them.
#pragma once

#include "engine/zv/callbacker.h"
#include "platform/d3d9_base/d3dx_math.h"

#include <cstddef>
#include <cstdint>

class RenderTarget_c;

Callbacker_T<void>& DevirOnWater();
// The world frame's other events (frame begin, scene meshes, landscape,
// frame end): their passes are not built yet, so nothing fires them; the
// scene run fires its begin and end around each update. The module's
// shutdown empties them with the rest.
Callbacker_T<void>& DevirOnFrameBegin();
Callbacker_T<void>& DevirOnSceneMeshes();
Callbacker_T<void>& DevirOnLandscape();
Callbacker_T<void>& DevirOnFrameEnd();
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
    DEVIR_FRAME_SHADOWS = 0x4,
    DEVIR_FRAME_NO_LANDSCAPE = 0x40,
    DEVIR_FRAME_NO_CLEAR = 0x80000,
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
// colour unless DEVIR_FRAME_NO_CLEAR is set. A null colour target is the
// screen (screen buffer 1); otherwise the view goes into that target with
// the depth target (the device's own depth buffer when null) and the screen
// targets are bound again afterwards. composeArg is the other eye's image
// of stereo output, for the screen composition to combine with this view.
void DevirRenderFrame(std::uint32_t flags, std::uint32_t clearColour, RenderTarget_c* colourTarget,
                      RenderTarget_c* depthTarget, RenderTarget_c* composeArg);
// The frames rendered since start-up (test and statistics).
std::uint32_t DevirRenderedViews();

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

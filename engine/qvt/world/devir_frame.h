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

// The view state the world draws with.
struct DevirView_t {
    platform::D3DXMATRIX view;
    platform::D3DXMATRIX projection;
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
void DevirSetViewMatrix(const platform::D3DXMATRIX& view);
const DevirView_t& DevirGetView();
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

// The world's frame step from the frame time; the game passes 1 as clamp.
void DevirAdvanceScene(float dt, float clamp);
float DevirGetFrameStep();
// Ends the world frame; sleeps cl_sleep milliseconds when it is 0 or more.
void DevirEndFrame();

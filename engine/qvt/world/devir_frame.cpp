#include "engine/qvt/world/devir_frame.h"

#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/screen.h"
#include "platform/win/clock.h"

#include <vector>

class SceneObject_c;

namespace {

struct FrameState {
    DevirView_t view;
    std::vector<SceneObject_c*> list;
    float step = 0.0f;
    std::uint32_t views = 0;
};

FrameState& frame() {
    static FrameState state;
    return state;
}

constexpr std::uint32_t kClearAll =
    platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER | platform::D3DCLEAR_STENCIL;

}  // namespace

Callbacker_T<void>& DevirOnWater() {
    static Callbacker_T<void> event(true);
    return event;
}

void DevirBeginFrame() {
    FrameState& f = frame();
    if (f.list.capacity() == 0) f.list.reserve(1024);
    f.list.clear();
    platform::D3DXMatrixIdentity(&f.view.view);
    platform::D3DXMatrixIdentity(&f.view.projection);
}

void DevirSetProjectionMatrix(const platform::D3DXMATRIX& projection) { frame().view.projection = projection; }
void DevirSetViewMatrix(const platform::D3DXMATRIX& view) { frame().view.view = view; }
const DevirView_t& DevirGetView() { return frame().view; }
std::size_t DevirFrameListCapacity() { return frame().list.capacity(); }
std::size_t DevirFrameListCount() { return frame().list.size(); }

void DevirRenderFrame(std::uint32_t flags, std::uint32_t clearColour, RenderTarget_c* colourTarget,
                      RenderTarget_c* depthTarget, RenderTarget_c* composeArg) {
    (void)composeArg;
    if (colourTarget != nullptr)
        RenderSetTargets(colourTarget, depthTarget != nullptr ? depthTarget : RenderPeekBackDepthBuffer());
    else
        ScreenSetTarget(SCREEN_TEXTURE);
    if ((flags & DEVIR_FRAME_NO_CLEAR) == 0) RenderClear(kClearAll, clearColour, 1.0f, 0);
    RenderBeginScene();
    DevirOnWater().Call();
    RenderEndScene();
    if (colourTarget != nullptr) ScreenSetTarget(SCREEN_TEXTURE);
    ++frame().views;
}

std::uint32_t DevirRenderedViews() { return frame().views; }

void DevirAdvanceScene(float dt, float clamp) {
    (void)clamp;
    frame().step = dt;
}
float DevirGetFrameStep() { return frame().step; }

void DevirEndFrame() {
    if (g_cl_sleep >= 0) platform::Sleep(static_cast<platform::DWORD>(g_cl_sleep));
}

#include "engine/qvt/world/devir_frame.h"

#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/qvt/world/scene_run.h"
#include "platform/win/clock.h"

#include <cstring>
#include <vector>

class SceneObject_c;

namespace {

struct FrameState {
    DevirView_t view;
    std::vector<SceneObject_c*> list;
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

Callbacker_T<void>& DevirOnFrameBegin() {
    static Callbacker_T<void> event(true);
    return event;
}
Callbacker_T<void>& DevirOnSceneMeshes() {
    static Callbacker_T<void> event(true);
    return event;
}
Callbacker_T<void>& DevirOnLandscape() {
    static Callbacker_T<void> event(true);
    return event;
}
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

void DevirBeginFrame() {
    FrameState& f = frame();
    if (f.list.capacity() == 0) f.list.reserve(1024);
    f.list.clear();
    platform::D3DXMatrixIdentity(&f.view.view);
    platform::D3DXMatrixIdentity(&f.view.projection);
}

void DevirSetProjectionMatrix(const platform::D3DXMATRIX& projection) { frame().view.projection = projection; }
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
void DevirSetView(const DevirView_t& view) { frame().view = view; }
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
void DevirGetViewDirection(float out[4]) {
    const DevirView_t& v = frame().view;
    out[0] = v.forward[0];
    out[1] = v.forward[1];
    out[2] = v.forward[2];
    out[3] = 1.0f;
}
void DevirFreeFrameList() {
    std::vector<SceneObject_c*>().swap(frame().list);
}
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

void DevirAdvanceScene(float dt, float clamp) { DevirSetFrameStep(dt, clamp != 0.0f); }
float DevirGetFrameStep() { return static_cast<float>(DevirFrameStep); }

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
    if (g_cl_sleep >= 0) platform::Sleep(static_cast<platform::DWORD>(g_cl_sleep));
}

/*
 * Holds one table of upward calls and hands it out so that its slots can be called without a null
 * test. The table is a function-local static that starts as the headless set, so a caller that
 * comes before any installation reaches working stubs. Installing overwrites the whole table and
 * then fills the slots left null from a fresh headless set.
 */
#include "engine/qvt/render/render_port.h"

bool FXShadowFourSample = false;

namespace {

std::int32_t g_headlessPass = -1;

bool notInBackground() { return false; }
void nothing() {}
void nothingWithTime(double) {}
void nothingWithFlag(bool) {}
// Null capabilities put the profile back to -1. A version word of 0xFFFE0300 gives 0x0300 and
// passes, 0xFFFE0101 gives 0x0101 and fails.
void rememberCaps(const platform::D3DADAPTER_IDENTIFIER9*, const platform::D3DCAPS9* caps) {
    // Shader model 2.0 at least in both stages: the version words end in
    // major.minor in their low 16 bits.
    g_headlessPass = caps && (caps->VertexShaderVersion & 0xFFFF) >= 0x0200 &&
                             (caps->PixelShaderVersion & 0xFFFF) >= 0x0200
                         ? 0
                         : -1;
}
std::int32_t headlessPass() { return g_headlessPass; }
hw3d::RenderObject* noMaterial(std::int32_t) { return nullptr; }

RenderPort& current() {
    static RenderPort port = RenderDefaultPort();
    return port;
}

}  // namespace

RenderPort RenderDefaultPort() {
    // The initialisers go by position in the order of RenderPort's fields. Many slots share one
    // signature, so a swapped pair would still compile.
    return RenderPort{notInBackground, nothing, nothing, rememberCaps, headlessPass,    nothingWithTime, nothing,
                      nothing,         nothing, noMaterial, nothing,  nothing,         nothing,         nothingWithFlag,
                      nothing};
}

void RenderSetPort(const RenderPort& port) {
    const RenderPort d = RenderDefaultPort();
    RenderPort& p = current();
    p = port;
    // A slot added to RenderPort needs its own line here, or a port that leaves it null would be
    // called through null.
    if (!p.isRunInBackground) p.isRunInBackground = d.isRunInBackground;
    if (!p.fxInit) p.fxInit = d.fxInit;
    if (!p.fxShutdown) p.fxShutdown = d.fxShutdown;
    if (!p.fxSetDeviceCaps) p.fxSetDeviceCaps = d.fxSetDeviceCaps;
    if (!p.fxGetCurrentPass) p.fxGetCurrentPass = d.fxGetCurrentPass;
    if (!p.fxMaterialsUpdate) p.fxMaterialsUpdate = d.fxMaterialsUpdate;
    if (!p.meshReleaseSharedBuffers) p.meshReleaseSharedBuffers = d.meshReleaseSharedBuffers;
    if (!p.meshFreeInstanceBuffers) p.meshFreeInstanceBuffers = d.meshFreeInstanceBuffers;
    if (!p.meshInstanceFreePools) p.meshInstanceFreePools = d.meshInstanceFreePools;
    if (!p.fxMaterialCreate) p.fxMaterialCreate = d.fxMaterialCreate;
    if (!p.mainLoopFrameCallbacks) p.mainLoopFrameCallbacks = d.mainLoopFrameCallbacks;
    if (!p.meshStartup) p.meshStartup = d.meshStartup;
    if (!p.meshDrawBegin) p.meshDrawBegin = d.meshDrawBegin;
    if (!p.meshDrawGlowObjects) p.meshDrawGlowObjects = d.meshDrawGlowObjects;
    if (!p.meshDrawEnd) p.meshDrawEnd = d.meshDrawEnd;
}

const RenderPort& RenderGetPort() { return current(); }

/*
 * Turns texture names into texture references and keeps the fallback texture used for "none", a
 * null name or a failed load. The mesh name in the warning and the light multiplier come from
 * optional callbacks, with fixed values when a callback is not set.
 */
#include "engine/qvt/fx/fx_material.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/texture_load.h"

#include <cstdio>

namespace {

RenderTextureObject_c* g_fxDefaultTexture = nullptr;
FXSceneProviders_t g_fxSceneProviders;

bool FxIsNone(const char* name) {
    const char* none = "none";
    // OR with 0x20 folds capitals, so "NONE" matches too; a shorter name fails at its terminator,
    // where 0 becomes 0x20.
    for (; *none != 0; ++name, ++none)
        if ((*name | 0x20) != *none) return false;
    return *name == 0;
}

RenderTextureObject_c* FxDefaultReference() {
    if (g_fxDefaultTexture != nullptr) g_fxDefaultTexture->addRef();
    return g_fxDefaultTexture;
}

}  // namespace

void FXSetDefaultTexture(RenderTextureObject_c* texture) {
    // The new reference is taken before the old one is released, so setting the same texture again
    // cannot drop its last reference.
    if (texture != nullptr) texture->addRef();
    RenderTextureObject_c* old = g_fxDefaultTexture;
    g_fxDefaultTexture = texture;
    if (old != nullptr) RenderReleaseObject(old);
}

// Adds no reference, unlike FxDefaultReference; the result may be null.
RenderTextureObject_c* FXGetDefaultTexture() { return g_fxDefaultTexture; }

RenderTextureObject_c* FXLockTexture(const char* name) {
    if (name == nullptr || FxIsNone(name)) return FxDefaultReference();
    // The compressed variant first; a long name is cut, the plain one is
    // still tried.
    char prefixed[256];
    std::snprintf(prefixed, sizeof prefixed, "dxt_%s", name);
    if (RenderTextureObject_c* t = RenderLoadTexture(prefixed, platform::D3DPOOL_MANAGED)) return t;
    if (RenderTextureObject_c* t = RenderLoadTexture(name, platform::D3DPOOL_MANAGED)) return t;
    Warning("FXLockTexture(): failed to lock texture '%s', mesh '%s'", name, FXCurrentMeshName());
    return FxDefaultReference();
}

void FXSetSceneProviders(const FXSceneProviders_t& providers) { g_fxSceneProviders = providers; }

float FXSceneLightMultiplier() {
    return g_fxSceneProviders.meshOpacity != nullptr ? g_fxSceneProviders.meshOpacity() : 0.75f;
}

const char* FXCurrentMeshName() {
    const char* n = g_fxSceneProviders.currentMeshName != nullptr ? g_fxSceneProviders.currentMeshName() : nullptr;
    return n != nullptr ? n : "";
}

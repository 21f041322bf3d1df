// Particle drawing: the frame state the callers set (view, projection, fog,
// render layer mask), the per-declaration set-up (blend, texture, stage
// states, the vertex-shader constants of vsParticles and vsPointSprites),
// the vertex ring through which quads and triangles reach the device, the
// walk over a declaration's groups with its emitter filters, and the kinds:
// camera-facing quads and glyph strips, triangles, point sprites, lightning
// ribbons, axis-oriented quads and mesh particles. Positions are put into
// view space here; the shaders only project, fog and light them.
//
// Other names: `ParticlesDraw` is `ParticlesRender`, `ParticleEffect_Draw`
// `ParticlesRenderEmitter`.
#pragma once

#include "engine/qvt/fx/fog_params.h"
#include "engine/qvt/particles/particle_module.h"

#include <cstdint>

struct SceneCameraInfo_t;

struct ParticleRenderState_t {
    D3DXMATRIX viewMatrix;
    D3DXMATRIX projectionMatrix;
    // Transposed: what the shaders apply before projecting (c4..c7), and the
    // projection (c0..c3).
    D3DXMATRIX shaderView;
    D3DXMATRIX shaderProjection;
    FogParams_t fog;
    // An emitter draws only when its layer mask shares a bit with this.
    std::uint32_t layerMask = 0;
    // While set, only this emitter's groups draw.
    Emitter_t* currentEmitter = nullptr;
    std::int32_t quadRingPos = 0;
    std::int32_t triangleRingPos = 0;
    float aspect = 1.0f;
    float halfDiagonal = 0.70710677f;
};

ParticleRenderState_t& ParticleRenderState();

// The frame, in this order: begin, view, projection, fog, layer mask, the
// draws, end (which clears the layer mask: a later draw needs a new one).
void ParticlesRenderBegin();
void ParticlesSetViewMatrix(const D3DXMATRIX* view);
void ParticlesSetProjectionMatrix(const D3DXMATRIX* projection);
// Null or mode 4: the defaults (no fog).
void ParticlesSetFog(const FogParams_t* fog);
void ParticlesSetRenderLayerMask(std::uint32_t mask);
void ParticlesRenderEnd();
// The scene's particle pass of one camera: begin, its view and projection,
// the fog, render layer mask 2, ParticlesRender(layer), end.
void ParticlesRenderScene(const SceneCameraInfo_t* info, const FogParams_t* fog, std::int32_t layer);

// The 11 constant registers (projection, view, point scale, fog, light),
// vertex format and shader (13 and vsPointSprites, or 14 and vsParticles).
void ParticlesSetShaderConstants(float pointScale, bool pointSprites, bool useFog, bool lit, bool unscaled);
// The visible emitters' order: ascending draw keys, then higher first.
int ParticlesCompareEmitters(const Emitter_t* a, const Emitter_t* b);

// Every visible emitter's declarations sharing a bit with the mask.
void ParticlesRender(std::uint32_t mask);
// One emitter (mask -1: every declaration).
void ParticlesRenderEmitter(Emitter_t* emitter, std::uint32_t mask);
// Blend and texture of the declaration, then its kind by `type`.
void ParticlesRenderEffect(Effect_t* declaration);

void ParticlesDrawQuads(Effect_t* declaration);
void ParticlesDrawTriangles(Effect_t* declaration);
void ParticlesDrawPointSprites(Effect_t* declaration);
void ParticlesDrawLightning(Effect_t* declaration);
void ParticlesDrawAxisQuads(Effect_t* declaration);
void ParticlesDrawMeshes(Effect_t* declaration);

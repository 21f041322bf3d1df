// What the mesh drawing asks of the shader-material layer beyond the
// materials themselves: the per-object parameter block, the FX globals
// (view-projection matrix, camera position, fog bits), the instance and
// object constants, the shader permutation, the register numbers the bound
// vertex program publishes, and the three auxiliary materials by code.
//
// The mesh programs of the material layer are not written yet: these are the
// calls the drawing makes, each recorded in FXCallLog() with its arguments,
// and the least behaviour the drawing relies on (the register layout of the
// mesh programs, the permutation's documented bits).
//
// Other names: `FXMaterial_c::GetPassShaderSet` is `GetPassCount`; the FX
// fog setter is `FXSetFog`.
#pragma once

#include "engine/qvt/fx/fog_params.h"
#include "engine/qvt/geom/records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class FXInstance_i;
class FXMaterial_c;
class RenderTextureObject_c;

struct FXObjectParams_t {
    Vec4_t centre{0.0f, 0.0f, 0.0f, 0.0f};
    Vec4_t tint{1.0f, 1.0f, 1.0f, 1.0f};
    float inverseWorld[16] = {};  // transposed
    std::uint32_t alpha = 255;
};

// Register numbers of the bound vertex program; -1 when it lacks the
// constant. Selecting shaders publishes the mesh programs' layout.
struct FXRegisters_t {
    std::int32_t bones = 48;
    std::int32_t lights = 30;
    std::int32_t lightRanges = 46;
};
FXRegisters_t& FXPublishedRegisters();

// Material codes of FXMaterialCreate.
enum : std::int32_t {
    FXMaterialCode_Depth = 0,
    FXMaterialCode_AlphaDecal = 3,    // FXMaterial_K_AlphaDecal_c
    FXMaterialCode_AlphaDecalHF = 4,  // FXMaterial_K_AlphaDecalHF_c (height fog)
    FXMaterialCode_Shadow = 23,
    FXMaterialCode_Solid = 24,
};
// A new material of the kind (one reference); null for other codes. A class
// registered under the kind's class name ("FXMaterial_Solid_c", ...) is made
// when there is one, else the recording stand-in.
FXMaterial_c* FXMaterialCreate(std::int32_t code);
// Sets a material's flags word.
void FXMaterialSetFlags(FXMaterial_c* material, std::uint32_t flags);

// The permutation word: the instance's shader flags, the fog bits, and the
// mesh kind in the low three bits (5 instanced, 1 skinned, 0 static).
std::uint32_t FXGetPermutation(const FXMaterial_c* material, const FXInstance_i* instance);
// Vertex-program registers of the per-draw and per-instance constants, each
// matrix as the four rows of its transpose: the view-projection, the world
// matrix of an instance, and for an instanced instance the world matrix of
// each copy drawn (four registers a copy; a copy's vertices carry 4 x its
// slot as their fourth position component).
constexpr std::uint32_t kFXRegisterViewProj = 0;
constexpr std::uint32_t kFXRegisterWorld = 15;
constexpr std::uint32_t kFXRegisterCopies = 48;
// Uploads the view-projection (registers 0-3).
void FXSetObjectConstants();
// Uploads the world matrix (registers 15-18), or for an instanced instance
// one matrix per copy in use that passed culling, packed from register 48.
void FXSetInstanceConstants(const FXInstance_i* instance, bool shadowMode);
void FXApplyFogState(bool depthPass);
// Copies the record (null: the defaults) and sets the fog bits: mode 4
// none, mode 5 0x80, other modes 0x40. Recorded as "FXSetFog(mode)".
void FXSetFog(const FogParams_t* fog);
std::uint32_t FXGetFogBits();

const D3DXMATRIX* FXGetViewProjMatrix();
// The view and projection globals; setting either recomputes the
// view-projection (view x projection) and the camera position (the inverse
// view's translation, w 1).
const D3DXMATRIX* FXGetViewMatrix();
const D3DXMATRIX* FXGetProjectionMatrix();
void FXSetViewMatrix(const D3DXMATRIX* view);
void FXSetProjectionMatrix(const D3DXMATRIX* projection);

// The global light: direction (w kept), ambient and diffuse colours
// (r, g, b, a), intensity and an optional extra vector (null: zero).
struct FXLighting_t {
    Vec4_t direction{0.0f, -1.0f, 0.0f, 1.0f};
    Vec4_t ambient{1.0f, 1.0f, 1.0f, 1.0f};
    Vec4_t diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    float intensity = 1.0f;
    Vec4_t extra{0.0f, 0.0f, 0.0f, 0.0f};
};
void FXSetLighting(const Vec4_t& direction, const Vec4_t& ambient, const Vec4_t& diffuse, float intensity,
                   const Vec4_t* extra);
const FXLighting_t& FXGetLighting();
void FXSetViewProjMatrix(const D3DXMATRIX* viewProj);
Vec4_t FXGetCameraPosition();
void FXSetCameraPosition(const Vec4_t& position);

// Two global values the materials read; recorded.
void FXSetGlobalScalars(float first, float second);
// The shadow mode (0 none, 1 and 2 the two projections) and the shadow map
// the shadow pass leaves for the materials (no reference taken).
void FXSetShadowMode(std::int32_t mode);
std::int32_t FXGetShadowMode();
void FXSetShadowMap(RenderTextureObject_c* texture, const float* matrix);
RenderTextureObject_c* FXGetShadowTexture();
// Binds the texture (null clears the stage) and sets the sampler's u, v
// and w addressing to the mode; recorded with the arguments.
void FXBindTexture(std::int32_t stage, RenderTextureObject_c* texture, std::int32_t addressMode, bool filtered);

// Every call of the stand-ins above and of the materials' drawing steps,
// the newest last; at kFXCallLogLimit lines the older half is dropped.
inline constexpr std::size_t kFXCallLogLimit = 65536;
std::vector<std::string>& FXCallLog();

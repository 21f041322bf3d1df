// The FX render globals: the one process-wide set of camera matrices, sun
// light and key colours, fog record, shadow map and mode, water values and
// permutation flag word that every material and pass reads; the upload of
// the shared vertex-shader registers (c0-c14 per pass, the instance
// transforms c15-c22 or the copies from c48, c8 per instance), the
// fixed-function fog states, texture binding with its sampler set-up and the
// permutation word of a draw. Also the per-object parameter block and the
// register numbers the bound vertex program publishes, and the three
// auxiliary materials by code.
//
// A few calls the game's tests watch are recorded in FXCallLog() (FXSetFog,
// FXSetLighting, FXSetGlobalScalars, FXBindTexture), as are the drawing
// steps of materials without a class descriptor, while recording is
// switched on (FXSetCallRecording); a running game leaves it off, so these
// calls format and keep nothing.
//
// Other names: `FXMaterial_c::GetPassShaderSet` is `GetPassCount`;
// `FXSetViewProjectionMatrix` is `FXSetViewProjMatrix`; the permutation of
// `FXMaterial_c::GetPermutation` is `FXGetPermutation`.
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

// Material codes (FXMaterial_e) the drawing layers name.
enum : std::int32_t {
    FXMaterialCode_Depth = 0,
    FXMaterialCode_AlphaDecal = 3,    // FXMaterial_K_AlphaDecal_c
    FXMaterialCode_AlphaDecalHF = 4,  // FXMaterial_K_AlphaDecalHF_c (height fog)
    FXMaterialCode_Landscape = 12,
    FXMaterialCode_LandscapeShadow = 22,
    FXMaterialCode_Shadow = 23,
    FXMaterialCode_Solid = 24,
};
// A new material of the class of an FXMaterial_e code 0..30 (one
// reference). A class registered under the code's class name
// ("FXMaterial_Solid_c", ...) is made when there is one, else the layer's own
// class. Any other code warns "unknown FXMaterial_e code '%d'" and answers
// null; a class not built yet answers null, reported once on "QXE".
FXMaterial_c* FXMaterialCreate(std::int32_t code);
// A recording material without a descriptor that answers the class name
// (what tests register in place of a class to watch the drawing).
FXMaterial_c* FXMaterialCreateRecorder(const char* className);
// Sets a material's flags word.
void FXMaterialSetFlags(FXMaterial_c* material, std::uint32_t flags);

// The permutation word of a draw: the instance's shader flags with the
// global fog bits (6-7); the shadow bits 11 (the global bit, unless the
// material has 0x200) and 12 ("r_shadowmap_4sample") while "r_shadow_mesh"
// is on, else both clear; bit 3 from the material's 0x10; bits 0-2 the
// transform kind (5 for an instanced mesh, mesh flag 0x8, else the mesh
// flag's bit 0). Other instance bits pass.
std::uint32_t FXGetPermutation(const FXMaterial_c* material, const FXInstance_i* instance);
// The global word without bits 0-2, 8-10 and 12, with bit 12 from
// "r_shadowmap_4sample".
std::uint32_t FXGetPermutationFlags();
// 0 with vertex and pixel shaders 2.0, else -1 (the render layer keeps it).
std::int32_t FXGetShaderProfile();

// Vertex-program registers: c0-c3 the transposed view-projection, c4-c7 the
// shadow matrix, c8 (0, 1, 1/position scale, 2), c9 the sun direction with
// 0.5, c10 the light colour with 255.001, c11 the camera with 1/2048, c12
// the fog vector, c13 (-1/extra^2, 1, fog-2 z, w), c14 the light-Z vector;
// c15-c18 the instance's world transform, c19-c22 its second transform;
// from c48 four registers per instanced copy. Pixel registers c19-c20 the
// shadow-map offsets and scale.
constexpr std::uint32_t kFXRegisterViewProj = 0;
constexpr std::uint32_t kFXRegisterPosScale = 8;
constexpr std::uint32_t kFXRegisterWorld = 15;
constexpr std::uint32_t kFXRegisterCopies = 48;
// The packed transform of a matrix M (four float4 rows): rows 0-2 the
// columns 0-2 of D x L (L = M without translation and projection, D the
// decode of 0..1 to -1..1), row 3 M's translation with w 1. A program gets
// the world point of a packed position p (0..1) as the three dot products
// of (p, 1) with rows 0-2 plus row 3.
void FXPackedTransform(const D3DXMATRIX& m, float out[16]);
// Uploads c0-c14 in one call, sets the fog states, and with
// "r_shadowmap_4sample" and shader profile 0 the pixel registers c19-c20.
void FXSetObjectConstants();
// Uploads the instance transforms: an instanced mesh (flag 0x8) one
// transform per set bit of the entry mask from c48 (shadow pass: D x B
// transposed, with shader profile -1 also times the view-projection; else
// packed); other meshes c15-c22 (the world matrix transposed for mesh flags
// 0x1 or 0x2, else packed; then the shadow pass's transpose((D x W) x VP) /
// scale, or the unit-scaled transpose(D x N)). Finally c8.
void FXSetInstanceConstants(const FXInstance_i* instance, bool shadowPass);
// The default cull mode (3 in a shadow caster pass of shadow mode 2, else
// 2) and the fixed-function fog states.
void FXApplyFogState(bool shadowCasterPass);
std::int32_t FXGetDefaultCullMode();
// Copies the record (null: the defaults) and sets the fog bits: mode 4
// none, mode 5 0x80, other modes 0x40. Recorded as "FXSetFog(mode)".
void FXSetFog(const FogParams_t* fog);
const FogParams_t& FXGetFog();
std::uint32_t FXGetFogBits();
// The fog colour as a D3DCOLOR (each component clamped to 0..1, then the
// integer part of c x 255 + 0.5).
std::uint32_t FXGetFogColour();
void FXSetFog2ZW(float z, float w);
void FXSetLightZ(const Vec4_t& v);
void FXSetWaterConstant0(float value);
void FXSetWaterConstant1(float value);

// Puts every global back to its first state (matrices identity, all else
// zero, the flag word 0, the default cull 2); the FX start-up runs it.
void FXResetGlobals();
const D3DXMATRIX* FXGetViewProjMatrix();
// The view and projection globals; setting either recomputes the
// view-projection (view x projection) and the camera position (the inverse
// view's translation, w 1).
const D3DXMATRIX* FXGetViewMatrix();
const D3DXMATRIX* FXGetProjectionMatrix();
void FXSetViewMatrix(const D3DXMATRIX* view);
void FXSetProjectionMatrix(const D3DXMATRIX* projection);

// The global light as last set: the arguments (direction, ambient and
// diffuse colours, intensity, an extra vector), and what the registers and
// materials read: the unit sun direction, the light and ambient colours with
// w 1, the shadow strength (intensity x the scene's light multiplier) and
// the five key colours (w 1).
struct FXLighting_t {
    Vec4_t direction{0.0f, -1.0f, 0.0f, 1.0f};
    Vec4_t ambient{1.0f, 1.0f, 1.0f, 1.0f};
    Vec4_t diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    float intensity = 1.0f;
    Vec4_t extra{0.0f, 0.0f, 0.0f, 0.0f};
    Vec4_t sunDirection{0.0f, 0.0f, 0.0f, 0.0f};
    Vec4_t lightColour{0.0f, 0.0f, 0.0f, 0.0f};
    Vec4_t ambientColour{0.0f, 0.0f, 0.0f, 0.0f};
    float shadowStrength = 0.0f;
    Vec4_t specular{0.0f, 0.0f, 0.0f, 0.0f};
    Vec4_t objectShadow{0.0f, 0.0f, 0.0f, 0.0f};
    Vec4_t landscapeShadow{0.0f, 0.0f, 0.0f, 0.0f};
    Vec4_t waterDeep{0.0f, 0.0f, 0.0f, 0.0f};
    Vec4_t waterTint{0.0f, 0.0f, 0.0f, 0.0f};
    float waterConstant0 = 0.0f;
    float waterConstant1 = 0.0f;
};
// A zero direction leaves the sun direction zero.
void FXSetLighting(const Vec4_t& direction, const Vec4_t& ambient, const Vec4_t& diffuse, float intensity,
                   const Vec4_t* extra);
// The lighting key's colours (the caller unpacks its key): specular,
// object shadow, landscape shadow, deep water, water tint.
void FXSetLightingKeyColours(const Vec4_t& specular, const Vec4_t& objectShadow, const Vec4_t& landscapeShadow,
                             const Vec4_t& waterDeep, const Vec4_t& waterTint);
const FXLighting_t& FXGetLighting();
void FXSetViewProjMatrix(const D3DXMATRIX* viewProj);
Vec4_t FXGetCameraPosition();
void FXSetCameraPosition(const Vec4_t& position);

// Two global values the materials read; recorded.
void FXSetGlobalScalars(float first, float second);
// The shadow mode (0 none, 1 and 2 the two projections) and the shadow map
// the shadow pass leaves for the materials: a borrowed pointer, so the
// target's owner calls FXSetShadowMap(null, ...) before destroying it. The
// matrix is stored transposed (null: identity; zero until the first call).
// Bit 11 of the flag word: a map and a mode, set in either order.
void FXSetShadowMode(std::int32_t mode);
std::int32_t FXGetShadowMode();
void FXSetShadowMap(RenderTextureObject_c* texture, const float* matrix);
RenderTextureObject_c* FXGetShadowTexture();
const D3DXMATRIX* FXGetShadowMatrix();
// Binds the texture and sets the stage's u, v and w addressing to the mode
// (1 wrap, 2 mirror, 3 clamp), its filters ("r_filter" when filtered, point
// for the shadow map or unfiltered) and no texture transform. Null binds
// nothing. Recorded with the arguments while recording is on.
void FXBindTexture(std::int32_t stage, RenderTextureObject_c* texture, std::int32_t addressMode, bool filtered);

// The recorded calls, the newest last; at kFXCallLogLimit lines the older
// half is dropped. Off at start: FXRecordCall keeps nothing and the
// recorded calls skip their formatting. Switching it off keeps the lines
// already recorded.
inline constexpr std::size_t kFXCallLogLimit = 65536;
std::vector<std::string>& FXCallLog();
void FXRecordCall(std::string line);
void FXSetCallRecording(bool on);
bool FXCallRecording();

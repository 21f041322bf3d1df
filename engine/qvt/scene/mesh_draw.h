// Mesh instances on the device: a mesh drawing pass with its fixed device
// states, binding an instance (buffers, clip plane, mip bias, instance
// constants), the light and bone constants, the indexed draw of one
// fragment, the immediate draw of a whole instance, and the three auxiliary
// materials (shadow, depth, solid) the queued passes draw with.
//
// Other names: `_bindSkin` is `MeshDrawBindSkin`.
#pragma once

#include <cstdint>

class Animation_c;
class FXMaterial_c;
class MeshInstance_c;
struct MeshFragment_t;

// Opens a pass (blend, alpha test, depth write, samplers 0-3, texture
// stages 0-1, BeginScene); closes it (clip plane off, EndScene).
void MeshDrawBegin();
void MeshDrawEnd();
void MeshDrawClearBoundFlag();
// Made once; released (null afterwards).
void MeshDrawCreateMaterials();
void MeshDrawReleaseMaterials();
FXMaterial_c* MeshDrawShadowMaterial();
FXMaterial_c* MeshDrawDepthMaterial();
FXMaterial_c* MeshDrawSolidMaterial();

void MeshDrawBindInstance(MeshInstance_c* instance, bool shadowMode);
// The fragment's draw call, with the light constants once per instance and
// the bone rows of a skinned mesh.
void MeshDrawFragment(MeshInstance_c* instance, const MeshFragment_t* fragment);
// 16 bones x 3 rows at the published bone register; false (logged on
// "QXE") when the bound program has none.
bool MeshDrawBindSkin(MeshInstance_c* instance, const MeshFragment_t* fragment);

// Immediate draws, inside MeshDrawBegin / MeshDrawEnd.
void MeshDrawInstanceImmediate(MeshInstance_c* instance, Animation_c* animation, bool shadowMode);
void MeshDrawInstanceImmediateNoAnim(MeshInstance_c* instance, bool shadowMode);
// Opaque, translucent-material and fading passes (or the shadow draw).
void MeshDrawInstanceFragments(MeshInstance_c* instance);

// 0.3 R + 0.59 G + 0.11 B of an A8R8G8B8 word, each over 255.
float ColourLuminance(std::uint32_t colour);

// The permutation of a material for an instance; for a skinned mesh the low
// three bits are the fragment's influences per vertex.
std::uint32_t MeshDrawPermutation(const FXMaterial_c* material, const MeshInstance_c* instance,
                                  const MeshFragment_t* fragment);
// Whether the instance was bound for a shadow pass (the last bind).
bool MeshDrawShadowMode();

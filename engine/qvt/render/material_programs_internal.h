// The written material families' sources and interfaces (shared by the
// registry and the file holding the GLSL).
#pragma once

#include "engine/qvt/render/material_programs.h"

#include <vector>

struct MaterialFamilySource_t {
    std::int32_t code;
    const char* defines;  // the family's own switches, before both stages
    const char* vertexInclude;
    const char* vertexBody;
    const char* pixelInclude;
    const char* pixelBody;
    MaterialProgramInterface_t vertex;
    MaterialProgramInterface_t pixel;
};

const std::vector<MaterialFamilySource_t>& MaterialFamilySources();

// The entries of an interface list.
template <class T, std::size_t N>
constexpr std::int32_t MaterialListCount(const T (&)[N]) {
    return static_cast<std::int32_t>(N);
}

// GLSL functions that the terrain and the mesh families' includes share, each
// without guards: every include wraps them in its own conditions.
// fx_clip(world): the clip position through g_tmViewProj.
extern const char* const kMaterialGlslClip;
// fx_fog(world): the fog factor from g_vCamera, g_vFog and g_vFog2 by FX_B.
extern const char* const kMaterialGlslFog;
// fx_shadowCoord(world): the shadow-map position through g_tmShadow.
extern const char* const kMaterialGlslShadowCoord;
// fx_shadow(sc): the shadow-map look-up, filtered by FX_F.
extern const char* const kMaterialGlslShadowLookup;

// The mesh families' pieces (defined with the lit families):
// fx_meshPos() the stored position (scaled by g_vPosScale under
// FX_ALWAYS_SCALED or FX_D), fx_worldOf(q) through the g_tmWorld rows,
// fx_gen(row0, row1) a generator's texture coordinates, fx_placedWorld() the
// world position by the transform kind FX_A (0-5).
extern const char* const kMaterialGlslMeshWorld;
// fx_meshNormal(): the stored normal through g_tmExtra; fx_placedNormal():
// the normal by the transform kind.
extern const char* const kMaterialGlslMeshNormal;
// fx_omni(world, n): one or two omni lights of 8 registers each.
extern const char* const kMaterialGlslMeshOmni;
// fx_shade(sc): 1 lit, s in full shadow by g_cShadowTransp.
extern const char* const kMaterialGlslMeshShade;

// Appends the lit mesh families beyond diffuse (specular, environment,
// bump-mapped) and the unlit, flame and sky families.
void MaterialAppendLitFamilies(std::vector<MaterialFamilySource_t>& sources);
// Appends the diffuse families and the depth, shadow-caster and solid
// families (transform kinds 0-5).
void MaterialAppendMeshFamilies(std::vector<MaterialFamilySource_t>& sources);
// Appends the full-screen families: the HDR bloom, its blend and the
// variance shadow map's blur.
void MaterialAppendPostFamilies(std::vector<MaterialFamilySource_t>& sources);

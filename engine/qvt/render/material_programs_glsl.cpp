// The GLSL of the terrain families (the landscape, its
// shadow-map caster and the two terrain decals) and their interfaces. The
// bodies use the names of material_programs.h's generated header; vertex
// bodies write oPos, oD0, oD1, oT0 … and oFog (the device's fog epilogue
// blends with the fog colour by it), pixel bodies answer program().
#include "engine/qvt/render/material_programs_internal.h"

#include <string>

const char* const kMaterialGlslClip = R"(
vec4 fx_clip(vec4 world) {
  return vec4(dot(world, g_tmViewProj_at(0)), dot(world, g_tmViewProj_at(1)), dot(world, g_tmViewProj_at(2)),
              dot(world, g_tmViewProj_at(3)));
}
)";

// The fog factor (1 clear, 0 fog colour) of a world point: x r^2 + y limited
// below by z; variant 2 runs along the square root of the distance, variant 0
// is limited further by the second fog vector.
const char* const kMaterialGlslFog = R"(
float fx_fog(vec3 world) {
  vec3 d = world - g_vCamera.xyz;
  float r2 = dot(d, d);
#if FX_B == 2
  float f = g_vFog.x * sqrt(sqrt(r2)) + g_vFog.y;
#else
  float f = max(g_vFog.x * r2 + g_vFog.y, g_vFog.z);
#endif
#if FX_B == 0
  f = min(f, max(g_vFog2.x * r2 + g_vFog2.y, g_vFog.z));
#endif
  return sat(f);
}
)";

const char* const kMaterialGlslShadowCoord = R"(
vec4 fx_shadowCoord(vec4 world) {
  return vec4(dot(world, g_tmShadow_at(0)), dot(world, g_tmShadow_at(1)), dot(world, g_tmShadow_at(2)),
              dot(world, g_tmShadow_at(3)));
}
)";

// 1 lit, 0 in shadow: the map holds the light depth in red; the filtered
// lookup blends four neighbouring texels by the position between them.
const char* const kMaterialGlslShadowLookup = R"(
float fx_shadow(vec4 sc) {
  vec3 p = vec3(sc.xy / sc.w, sc.z);
#if FX_F
  vec2 texel = vec2(g_vShadowmapOffsets.x, g_vShadowmapOffsets.z);
  vec2 f = fract(p.xy * g_vShadowmapScale.x);
  float s00 = step(p.z, texture(tex_shadowmap, p.xy).r);
  float s10 = step(p.z, texture(tex_shadowmap, p.xy + vec2(texel.x, 0.0)).r);
  float s01 = step(p.z, texture(tex_shadowmap, p.xy + vec2(0.0, texel.y)).r);
  float s11 = step(p.z, texture(tex_shadowmap, p.xy + texel).r);
  return mix(mix(s00, s10, f.x), mix(s01, s11, f.x), f.y);
#else
  return step(p.z, texture(tex_shadowmap, p.xy).r);
#endif
}
)";

namespace material_programs_glsl {

// ---- the terrain include (vertex): fog variants, omni groups, shadow projection ----

// Groups of four omni lights (FX_C groups): two rows a light (position,
// colour), one range row a group holding -1 / r^2 for its four lights.
const char* const kOmniGroups = R"(
vec3 fx_omni(vec3 world, vec3 n) {
  vec3 sum = vec3(0.0);
#if FX_C > 0
  for (int g = 0; g < FX_C; ++g) {
    vec4 ranges = g_vOmniRanges_at(g);
    for (int k = 0; k < 4; ++k) {
      int i = 4 * g + k;
      vec4 p = g_vOmni_at(2 * i);
      vec4 colour = g_vOmni_at(2 * i + 1);
      vec3 l = p.xyz - world;
      float d2 = max(dot(l, l), 1e-6);
      float att = sat(1.0 + d2 * ranges[k]);
      sum += colour.rgb * att * sat(dot(n, l * inversesqrt(d2)));
    }
  }
#endif
  return sum;
}
)";

// A terrain vertex: (x, height, y, 1) with the height in steps of
// 1 / g_v012S.w; the normal packed as a colour (x, height axis, y).
const char* const kTerrainWorld = R"(
vec4 fx_terrainWorld() { return vec4(a_pos.x, a_pos.y * g_v012S.w, a_pos.z, 1.0); }
)";

const std::string& vertexInclude() {
    static const std::string s = std::string(kMaterialGlslClip) + "#ifdef FX_FOGGED\n" + kMaterialGlslFog +
                                 kOmniGroups + "#endif\n#if FX_E\n" + kMaterialGlslShadowCoord + "#endif\n" +
                                 kTerrainWorld;
    return s;
}

// ---- the terrain pixel include: the shadow lookup and tint ----

// The sun's share and the shadow tint: shade 1 lit, fShadowTransp in full
// shadow; the shadowed part takes the landscape shadow colour.
const char* const kShadeLight = R"(
vec3 fx_shadeLight(vec3 ambient, vec3 sun, vec4 sc) {
  float shade = fx_shadow(sc) * g_vTransp.y + g_vTransp.x;
  vec3 light = ambient + sun * shade;
  return mix(light * g_cShadowColor.rgb, light, shade);
}
)";
const char* const kUnshadedLight = R"(
vec3 fx_shadeLight(vec3 ambient, vec3 sun, vec4 sc) { return ambient + sun; }
)";

const std::string& pixelInclude() {
    static const std::string s = std::string("#if FX_E\n") + kMaterialGlslShadowLookup + kShadeLight + "#else\n" +
                                 kUnshadedLight + "#endif\n";
    return s;
}

// ---- terrain and decals (the decal scheme: fog B, omni groups C, shadow E) ----

// oD0 ambient and omni light, oD1 the sun light with the deep-water share in
// alpha (the depth below the water level times the second water value), oT0
// the layer (or decal) coordinates, oT1 the shadow-map position, oT2 the
// world position.
const char* const kVsTerrain = R"(
void program() {
  vec4 world = fx_terrainWorld();
  oPos = fx_clip(world);
  vec3 n = normalize(a_normal.xyz * 2.0 - 1.0);
  float sun = sat(dot(n, -g_vDirlightDir.xyz));
  oD0 = vec4(g_vAmbient.rgb + fx_omni(world.xyz, n), 1.0);
  oD1 = vec4(g_cSunDiffuse.rgb * sun, sat((g_deep.x - world.y) * g_deep.y));
#ifdef FX_LANDSCAPE
  oT0 = vec4(world.xz * 0.0625 * g_vTex0.xy + g_vTex0.zw, 0.0, 1.0);
#else
  oT0 = a_tex0;
#endif
#if FX_E
  oT1 = fx_shadowCoord(world);
#endif
  oT2 = world;
  oFog = fx_fog(world.xyz);
}
)";

const char* const kPsLandscape = R"(
vec4 program() {
  vec4 t = texture(tex_diffuse, T0.xy);
  vec3 colour = t.rgb * fx_shadeLight(D0.rgb, D1.rgb, T1);
  return vec4(mix(colour, g_cWaterDeep.rgb, D1.a), t.a);
}
)";

// Premultiplied (the decals blend ONE, INVSRCALPHA), fogged here by the
// camera distance.
const char* const kPsDecal = R"(
vec4 program() {
  vec4 t = texture(tex_decal, T0.xy);
  vec3 colour = t.rgb * fx_shadeLight(D0.rgb, D1.rgb, T1);
  colour = mix(colour, g_cWaterDeep.rgb, D1.a);
  vec3 d = T2.xyz - g_vCameraPos.xyz;
  float f = sat(max(g_fogCW.x * dot(d, d) + g_fogCW.y, g_fogCW.z));
  colour = mix(g_fogColor.rgb, colour, f);
  return vec4(colour * t.a, t.a);
}
)";

// ---- landscape into the shadow map: the light depth in red ----

const char* const kVsLandscapeShadow = R"(
void program() {
  vec4 world = fx_terrainWorld();
  oPos = fx_clip(world);
  oT0 = vec4(dot(world, g_vLightZ), 0.0, 0.0, 1.0);
}
)";

const char* const kPsLandscapeShadow = R"(
vec4 program() { return vec4(T0.xxx, 1.0); }
)";

// ---- interfaces ----

#define FX_SHARED_VS                                                                                   \
    {"g_tmViewProj", 0, 4}, {"g_tmShadow", 4, 4}, {"g_vDirlightDir", 9, 1}, {"g_vCamera", 11, 1}, \
        {"g_vFog", 12, 1}, {"g_vFog2", 13, 1}

const MaterialProgramConstant_t kLandscapeVsConstants[] = {
    FX_SHARED_VS,           {"g_vTex0", 23, 1},        {"g_deep", 24, 1}, {"g_vAmbient", 25, 1},
    {"g_v012S", 27, 1},     {"g_cSunDiffuse", 28, 1},  {"g_vOmni", 29, 24}, {"g_vOmniRanges", 53, 3},
};
const MaterialProgramConstant_t kDecalVsConstants[] = {
    FX_SHARED_VS,          {"g_deep", 23, 1},    {"g_vAmbient", 25, 1},     {"g_v012S", 26, 1},
    {"g_cSunDiffuse", 27, 1}, {"g_vOmni", 28, 24}, {"g_vOmniRanges", 52, 3},
};
#undef FX_SHARED_VS

const MaterialProgramConstant_t kLandscapePsConstants[] = {
    {"g_cShadowColor", 0, 1}, {"g_cWaterDeep", 1, 1},         {"g_vTransp", 2, 1},
    {"g_vShadowmapOffsets", 19, 1}, {"g_vShadowmapScale", 20, 1},
};
const MaterialProgramSampler_t kLandscapePsSamplers[] = {{"tex_diffuse", 0, false}, {"tex_shadowmap", 7, false}};

const MaterialProgramConstant_t kAlphaDecalPsConstants[] = {
    {"g_fogCW", 1, 1},    {"g_cShadowColor", 2, 1},       {"g_cWaterDeep", 3, 1},      {"g_vTransp", 4, 1},
    {"g_fogColor", 5, 1}, {"g_vCameraPos", 6, 1},         {"g_vShadowmapOffsets", 19, 1}, {"g_vShadowmapScale", 20, 1},
};
const MaterialProgramConstant_t kAlphaDecalHFPsConstants[] = {
    {"g_cShadowColor", 0, 1}, {"g_cWaterDeep", 1, 1},         {"g_vTransp", 2, 1},      {"g_fogCW", 5, 1},
    {"g_fogColor", 6, 1},     {"g_vCameraPos", 7, 1},         {"g_vShadowmapOffsets", 19, 1}, {"g_vShadowmapScale", 20, 1},
};
const MaterialProgramSampler_t kDecalPsSamplers[] = {{"tex_decal", 1, false}, {"tex_shadowmap", 0, false}};

const MaterialProgramConstant_t kLandscapeShadowVsConstants[] = {
    {"g_tmViewProj", 0, 4}, {"g_vLightZ", 14, 1}, {"g_v012S", 23, 1},
};

}  // namespace material_programs_glsl

#define FX_TERRAIN_IN(c) c, MaterialListCount(c)

const std::vector<MaterialFamilySource_t>& MaterialFamilySources() {
    using namespace material_programs_glsl;
    static const std::vector<MaterialFamilySource_t> sources = [] {
        const char* const kVertexInclude = vertexInclude().c_str();
        const char* const kPixelInclude = pixelInclude().c_str();
        std::vector<MaterialFamilySource_t> all = {
        {3, "#define FX_FOGGED\n", kVertexInclude, kVsTerrain, kPixelInclude, kPsDecal,
         {FX_TERRAIN_IN(kDecalVsConstants), nullptr, 0},
         {FX_TERRAIN_IN(kAlphaDecalPsConstants), FX_TERRAIN_IN(kDecalPsSamplers)}},
        {4, "#define FX_FOGGED\n", kVertexInclude, kVsTerrain, kPixelInclude, kPsDecal,
         {FX_TERRAIN_IN(kDecalVsConstants), nullptr, 0},
         {FX_TERRAIN_IN(kAlphaDecalHFPsConstants), FX_TERRAIN_IN(kDecalPsSamplers)}},
        {12, "#define FX_FOGGED\n#define FX_LANDSCAPE\n", kVertexInclude, kVsTerrain, kPixelInclude, kPsLandscape,
         {FX_TERRAIN_IN(kLandscapeVsConstants), nullptr, 0},
         {FX_TERRAIN_IN(kLandscapePsConstants), FX_TERRAIN_IN(kLandscapePsSamplers)}},
        {22, "", kVertexInclude, kVsLandscapeShadow, "", kPsLandscapeShadow,
         {FX_TERRAIN_IN(kLandscapeShadowVsConstants), nullptr, 0},
         {nullptr, 0, nullptr, 0}},
        };
        MaterialAppendLitFamilies(all);
        MaterialAppendMeshFamilies(all);
        MaterialAppendPostFamilies(all);
        return all;
    }();
    return sources;
}
#undef FX_TERRAIN_IN

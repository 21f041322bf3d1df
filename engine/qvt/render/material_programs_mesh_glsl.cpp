// The GLSL of the diffuse mesh families (five-digit words) and of the depth,
// shadow-caster and solid families, with their interfaces. Conventions as in
// material_programs_glsl.cpp.
//
// The transform kinds 0-5 come with the shared mesh include.
#include "engine/qvt/render/material_programs_internal.h"

#include <string>

namespace material_programs_mesh_glsl {

const std::string& vertexInclude() {
    static const std::string s = std::string(kMaterialGlslClip) + kMaterialGlslMeshWorld + "#ifdef FX_NORMAL\n" +
                                 kMaterialGlslMeshNormal + "#endif\n" +
                                 "#ifdef FX_LIT\n" + kMaterialGlslFog + kMaterialGlslMeshOmni + "#if FX_E\n" +
                                 kMaterialGlslShadowCoord + "#endif\n#endif\n";
    return s;
}

const std::string& pixelInclude() {
    static const std::string s =
        std::string("#if FX_E\n") + kMaterialGlslShadowLookup + kMaterialGlslMeshShade + "#endif\n";
    return s;
}

// ---- the diffuse families ----

// oT0 the diffuse coordinates; oD0 the omni light (the environment member:
// ambient and luminosity in it), oD1 the sun's diffuse light with the
// deep-water share in alpha; oT1 the second coordinates (the landscape
// layer by vTex0, the lumi map's generator, the reflected view), oT2 the
// world position, oT3 the shadow-map position.
const char* const kVsDiffuse = R"(
void program() {
  vec4 world = fx_placedWorld();
  oPos = fx_clip(world);
  vec3 n = fx_placedNormal();
  float sun = sat(dot(n, -g_vDirlightDir.xyz));
  vec3 omni = fx_omni(world.xyz, n);
  oT0 = vec4(fx_gen(g_tgDiffuse0, g_tgDiffuse1), 0.0, 1.0);
#if defined(FX_LUMI)
  oD1 = vec4(g_cTotalDiffuse.rgb * sun, 0.0);
  oT1 = vec4(fx_gen(g_tgLumiMap0, g_tgLumiMap1), 0.0, 1.0);
#else
  oD1 = vec4(g_cTotalDiffuse.rgb * sun, sat((g_deep.x - world.y) * g_deep.y));
#endif
#if defined(FX_ENVMAP) || defined(FX_LUMI)
  oD0 = vec4(0.0, 0.0, 0.0, 1.0);
#if FX_C > 0
  oD0.rgb = omni * g_cMatDiffuse.rgb;
#endif
#else
  oD0 = vec4(omni, 1.0);
#endif
#ifdef FX_ENVMAP
  oD0.rgb += g_cAmbiLumi.rgb;
  oT1 = vec4(reflect(normalize(world.xyz - g_vCamera.xyz), n), 0.0);
#endif
#ifdef FX_LANDSCAPE_LAYER
  oT1 = vec4(world.xz * g_vTex0.xy + g_vTex0.zw, 0.0, 1.0);
  oT2 = world;
#endif
#if FX_E
  oT3 = fx_shadowCoord(world);
#endif
  oFog = fx_fog(world.xyz);
}
)";

// The plain member: texture x (ambient + luminosity + omni + sun x shade),
// limited by g_cAlpha.x, then toward the lit deep-water colour below the
// water level. The landscape members tint their shadowed light with the
// shadow colour; K_LevelsSpecial adds the landscape layer signed
// (x g_cAlpha.y - g_cAlpha.z); K_DiffuseClip drops what lies outside its
// bounds (xz min, xz max) and takes the layer's tint.
const char* const kPsDiffuse = R"(
vec4 program() {
  vec4 t = texture(tex_diffuse, T0.xy);
  float shade = 1.0;
#if FX_E
  shade = fx_shade(T3);
#endif
#if defined(FX_ENVMAP)
  // Under water the reflection fades with the deep-water share.
  vec3 colour = t.rgb * (D0.rgb + D1.rgb * shade) +
                texture(tex_environment, T1.xyz).rgb * g_cEnv.rgb * (1.0 - D1.a);
  return vec4(colour, t.a * g_cAlpha.w);
#elif defined(FX_LUMI)
  vec3 colour = t.rgb * (g_cAmbiLumi.rgb + D0.rgb + D1.rgb * shade + texture(tex_lumi, T1.xy).rgb);
  return vec4(colour, t.a * g_cAlpha.w);
#else
  t *= g22;
  vec3 light = g_cAmbi.rgb + g_cLumi.rgb + D0.rgb + D1.rgb * shade;
#if defined(FX_LANDSCAPE_LAYER) && FX_E
  light = mix(light * g_cShadowColor.rgb, light, shade);
#endif
  vec3 colour = min(t.rgb * light, vec3(g_cAlpha.x));
#ifdef FX_LEVELS
  colour = sat(colour + texture(tex_add, T1.xy).rgb * g_cAlpha.y - g_cAlpha.z);
#endif
#ifdef FX_CLIPPED
  if (any(lessThan(T2.xz, g34.xy)) || any(greaterThan(T2.xz, g34.zw))) discard;
  colour *= texture(tex_clip, T1.xy).rgb;
#endif
  colour = mix(colour, g_cWaterDeep.rgb * g_cTotalDiffuse.rgb, D1.a);
  return vec4(colour, t.a * g_cAlpha.w);
#endif
}
)";

// ---- depth, shadow caster, solid ----

// The depth pass: the distance to the camera in red; with bit 3 the texture
// coordinates (stored in 1/2048) for the alpha test.
const char* const kVsDepth = R"(
void program() {
  vec4 world = fx_placedWorld();
  oPos = fx_clip(world);
  oT1 = vec4(length(world.xyz - g_vCamera.xyz), 0.0, 0.0, 1.0);
#if FX_T
  oT0 = vec4(a_tex0.xy * (1.0 / 2048.0), 0.0, 1.0);
#endif
}
)";

// A texel whose alpha is at most the cut is dropped; the cut rides in alpha.
const char* const kPsDepth = R"(
vec4 program() {
#if FX_T
  if (texture(texDiffuse, T0.xy).a <= g_cAlphaCut.w) discard;
#endif
  return vec4(T1.x, 0.0, 0.0, g_cAlphaCut.w);
}
)";

// Into the shadow map: caster kind 0 writes the light depth of g_vLightZ,
// kinds 1 and 2 the projected depth.
const char* const kVsCaster = R"(
void program() {
  vec4 world = fx_placedWorld();
  oPos = fx_clip(world);
#if FX_S == 0
  oT1 = vec4(dot(world, g_vLightZ), 0.0, 0.0, 1.0);
#else
  oT1 = vec4(oPos.z / oPos.w, 0.0, 0.0, 1.0);
#endif
#if FX_T
  oT0 = vec4(a_tex0.xy * (1.0 / 2048.0), 0.0, 1.0);
#endif
}
)";

const char* const kPsCaster = R"(
vec4 program() {
#if FX_T && FX_S == 0
  if (texture(texDiffuse, T0.xy).a <= g_cAlphaCut.w) discard;
#endif
  return vec4(T1.xxx, 1.0);
}
)";

// One colour, the shape pushed out along its normal by g_fScale.x plus
// g_fScale.y per unit of distance from the camera (outlines).
const char* const kVsSolid = R"(
void program() {
  vec4 world = fx_placedWorld();
  vec3 n = fx_placedNormal();
  world.xyz += n * (g_fScale.x + g_fScale.y * length(world.xyz - g_vCamera.xyz));
  oPos = fx_clip(world);
  oT0 = vec4(a_tex0.xy * (1.0 / 2048.0), 0.0, 1.0);
}
)";

const char* const kPsSolid = R"(
vec4 program() { return vec4(g_cColor.rgb, g_cColor.a * texture(texDiffuse, T0.xy).a); }
)";

// ---- interfaces ----

#define FX_PLACED_VS                                                                                           \
    {"g_tmViewProj", 0, 4}, {"g_vPosScale", 8, 1}, {"g_vDirlightColor", 10, 1}, {"g_tmWorld", 15, 4}, \
        { "g_dSkin", 48, 48 }
#define FX_DIFFUSE_VS                                                                                          \
    FX_PLACED_VS, {"g_tmShadow", 4, 4}, {"g_vDirlightDir", 9, 1}, {"g_vCamera", 11, 1}, {"g_vFog", 12, 1},  \
        {"g_vFog2", 13, 1}, {"g_tmExtra", 19, 3}, {"g_vOmni", 30, 16}, { "g_vOmniRanges", 46, 2 }
#define FX_SHADOW_PS {"g_vShadowmapOffsets", 19, 1}, { "g_vShadowmapScale", 20, 1 }

const MaterialProgramConstant_t kDiffuseVs[] = {
    FX_DIFFUSE_VS, {"g_deep", 23, 1}, {"g_tgDiffuse1", 24, 1}, {"g_tgDiffuse0", 25, 1}, {"g_cTotalDiffuse", 28, 1}};
const MaterialProgramConstant_t kDiffuseEnvVs[] = {
    FX_DIFFUSE_VS,           {"g_deep", 23, 1},     {"g_tgDiffuse1", 24, 1},   {"g_tgDiffuse0", 25, 1},
    {"g_cMatDiffuse", 26, 1}, {"g_cAmbiLumi", 27, 1}, {"g_cTotalDiffuse", 28, 1}};
const MaterialProgramConstant_t kLayerVs[] = {
    FX_DIFFUSE_VS,          {"g_deep", 23, 1},         {"g_vTex0", 24, 1},
    {"g_tgDiffuse1", 25, 1}, {"g_tgDiffuse0", 26, 1},   {"g_cTotalDiffuse", 29, 1}};
const MaterialProgramConstant_t kLumiVs[] = {
    FX_DIFFUSE_VS,          {"g_tgLumiMap1", 23, 1},   {"g_tgDiffuse1", 24, 1}, {"g_tgDiffuse0", 25, 1},
    {"g_tgLumiMap0", 26, 1}, {"g_cTotalDiffuse", 27, 1}, {"g_cMatDiffuse", 28, 1}};

const MaterialProgramConstant_t kDiffusePs[] = {
    {"g_cWaterDeep", 1, 1}, {"g22", 2, 1},  {"g_cShadowTransp", 3, 1}, {"g_cLumi", 4, 1},
    {"g_cAlpha", 5, 1},     {"g_cTotalDiffuse", 6, 1}, {"g_cAmbi", 7, 1}, FX_SHADOW_PS};
const MaterialProgramConstant_t kDiffuseClipPs[] = {
    {"g34", 0, 1},     {"g_cShadowColor", 1, 1},   {"g_cWaterDeep", 2, 1}, {"g22", 4, 1},
    {"g_cShadowTransp", 5, 1}, {"g_cLumi", 6, 1},  {"g_cAlpha", 7, 1},     {"g_cTotalDiffuse", 8, 1},
    {"g_cAmbi", 9, 1}, FX_SHADOW_PS};
const MaterialProgramConstant_t kLevelsPs[] = {
    {"g_cShadowColor", 0, 1}, {"g_cWaterDeep", 1, 1}, {"g22", 2, 1},    {"g_cShadowTransp", 3, 1},
    {"g_cLumi", 4, 1},        {"g_cAlpha", 5, 1},     {"g_cTotalDiffuse", 6, 1}, {"g_cAmbi", 7, 1},
    FX_SHADOW_PS};
const MaterialProgramConstant_t kDiffuseEnvPs[] = {
    {"g_cEnv", 0, 1}, {"g_cShadowTransp", 1, 1}, {"g_cAlpha", 2, 1}, FX_SHADOW_PS};
const MaterialProgramConstant_t kLumiPs[] = {
    {"g_cShadowTransp", 0, 1}, {"g_cAmbiLumi", 1, 1}, {"g_cAlpha", 2, 1}, FX_SHADOW_PS};

const MaterialProgramSampler_t kDiffuseSamplers[] = {{"tex_shadowmap", 0, false}, {"tex_diffuse", 3, false}};
const MaterialProgramSampler_t kDiffuseClipSamplers[] = {
    {"tex_shadowmap", 0, false}, {"tex_clip", 2, false}, {"tex_diffuse", 3, false}};
const MaterialProgramSampler_t kLevelsSamplers[] = {
    {"tex_shadowmap", 0, false}, {"tex_add", 1, false}, {"tex_diffuse", 3, false}};
const MaterialProgramSampler_t kDiffuseEnvSamplers[] = {
    {"tex_shadowmap", 0, false}, {"tex_environment", 2, true}, {"tex_diffuse", 3, false}};
const MaterialProgramSampler_t kLumiSamplers[] = {
    {"tex_shadowmap", 0, false}, {"tex_lumi", 2, false}, {"tex_diffuse", 3, false}};

const MaterialProgramConstant_t kDepthVs[] = {FX_PLACED_VS, {"g_vCamera", 11, 1}};
const MaterialProgramConstant_t kCasterVs[] = {FX_PLACED_VS, {"g_vLightZ", 14, 1}};
const MaterialProgramConstant_t kSolidVs[] = {FX_PLACED_VS, {"g_vCamera", 11, 1}, {"g_tmExtra", 19, 3},
                                              {"g_fScale", 23, 1}};
const MaterialProgramConstant_t kAlphaCutPs[] = {{"g_cAlphaCut", 0, 1}};
const MaterialProgramConstant_t kSolidPs[] = {{"g_cColor", 0, 1}};
const MaterialProgramSampler_t kCoverageSamplers[] = {{"texDiffuse", 0, false}};

#undef FX_PLACED_VS
#undef FX_DIFFUSE_VS
#undef FX_SHADOW_PS

}  // namespace material_programs_mesh_glsl

#define FX_MESH_IN(c) c, MaterialListCount(c)

void MaterialAppendMeshFamilies(std::vector<MaterialFamilySource_t>& sources) {
    using namespace material_programs_mesh_glsl;
    const char* const vi = vertexInclude().c_str();
    const char* const pi = pixelInclude().c_str();
    const char* const lit = "#define FX_LIT\n#define FX_NORMAL\n";
    const MaterialFamilySource_t mesh[] = {
        {1, lit, vi, kVsDiffuse, pi, kPsDiffuse, {FX_MESH_IN(kDiffuseVs), nullptr, 0},
         {FX_MESH_IN(kDiffusePs), FX_MESH_IN(kDiffuseSamplers)}},
        {7, lit, vi, kVsDiffuse, pi, kPsDiffuse, {FX_MESH_IN(kDiffuseVs), nullptr, 0},
         {FX_MESH_IN(kDiffusePs), FX_MESH_IN(kDiffuseSamplers)}},
        {21, lit, vi, kVsDiffuse, pi, kPsDiffuse, {FX_MESH_IN(kDiffuseVs), nullptr, 0},
         {FX_MESH_IN(kDiffusePs), FX_MESH_IN(kDiffuseSamplers)}},
        {8, "#define FX_LIT\n#define FX_NORMAL\n#define FX_LANDSCAPE_LAYER\n#define FX_CLIPPED\n", vi, kVsDiffuse, pi,
         kPsDiffuse, {FX_MESH_IN(kLayerVs), nullptr, 0}, {FX_MESH_IN(kDiffuseClipPs), FX_MESH_IN(kDiffuseClipSamplers)}},
        {13, "#define FX_LIT\n#define FX_NORMAL\n#define FX_LANDSCAPE_LAYER\n#define FX_LEVELS\n", vi, kVsDiffuse, pi,
         kPsDiffuse, {FX_MESH_IN(kLayerVs), nullptr, 0}, {FX_MESH_IN(kLevelsPs), FX_MESH_IN(kLevelsSamplers)}},
        {2, "#define FX_LIT\n#define FX_NORMAL\n#define FX_ENVMAP\n", vi, kVsDiffuse, pi, kPsDiffuse,
         {FX_MESH_IN(kDiffuseEnvVs), nullptr, 0}, {FX_MESH_IN(kDiffuseEnvPs), FX_MESH_IN(kDiffuseEnvSamplers)}},
        {9, "#define FX_LIT\n#define FX_NORMAL\n#define FX_LUMI\n", vi, kVsDiffuse, pi, kPsDiffuse,
         {FX_MESH_IN(kLumiVs), nullptr, 0}, {FX_MESH_IN(kLumiPs), FX_MESH_IN(kLumiSamplers)}},
        {10, "#define FX_LIT\n#define FX_NORMAL\n#define FX_LUMI\n", vi, kVsDiffuse, pi, kPsDiffuse,
         {FX_MESH_IN(kLumiVs), nullptr, 0}, {FX_MESH_IN(kLumiPs), FX_MESH_IN(kLumiSamplers)}},
        {0, "", vi, kVsDepth, "", kPsDepth, {FX_MESH_IN(kDepthVs), nullptr, 0},
         {FX_MESH_IN(kAlphaCutPs), FX_MESH_IN(kCoverageSamplers)}},
        {23, "", vi, kVsCaster, "", kPsCaster, {FX_MESH_IN(kCasterVs), nullptr, 0},
         {FX_MESH_IN(kAlphaCutPs), FX_MESH_IN(kCoverageSamplers)}},
        {24, "#define FX_NORMAL\n#define FX_ALWAYS_SCALED\n", vi, kVsSolid, "", kPsSolid,
         {FX_MESH_IN(kSolidVs), nullptr, 0}, {FX_MESH_IN(kSolidPs), FX_MESH_IN(kCoverageSamplers)}},
    };
    sources.insert(sources.end(), std::begin(mesh), std::end(mesh));
}
#undef FX_MESH_IN

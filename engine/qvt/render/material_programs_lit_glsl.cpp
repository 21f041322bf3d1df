// The GLSL of the lit mesh families beyond diffuse (specular, environment,
// the two-pass environment-mask family, bump-mapped) and of the unlit, flame
// and sky families, with their interfaces. Conventions as in
// material_programs_glsl.cpp: vertex bodies write oPos, oD0, oD1, oT0-oT3 and
// oFog; pixel bodies answer program().
//
// Mesh vertices: the stored position (scaled by g_vPosScale where the scheme
// says) placed by the word's transform kind: the world transform rows
// g_tmWorld (a packed transform adds row 3's translation; a transposed world
// matrix has none there), the bone palette, or an instance copy's rows; the
// stored normal (a colour) through g_tmExtra, which also decodes it, or
// blended as the position. Texture coordinates go through a generator's two
// rows: u from row 0 (scale and the u scroll in z), v from row 1 with the v
// scroll in row 0's w. The bump families build their tangent frame from the
// normal.
#include "engine/qvt/render/material_programs_internal.h"

#include <string>

// The mesh transform and texture coordinates (under FX_LIT the includes add
// the stored normal, fog as the terrain's, omni lights and, for shadow
// receivers, the shadow-map position).
//
// Transform kinds: 0 places the stored position through the world rows and
// the normal through g_tmExtra; 1-4 blend one to four bones (index in
// TEXCOORD2, weight in the same component of TEXCOORD1: z; y, z; y, z, x;
// y, z, x, w), each three palette rows from g_dSkin at the integer part of
// index x g_vDirlightColor.w, then the world rows; 5 reads four rows at the
// stored position's w in place of the world rows (an instance's copy).
// Positions are scaled by g_vPosScale where the scheme says (FX_ALWAYS_SCALED,
// or bit 10).
const char* const kMaterialGlslMeshWorld = R"(
vec4 fx_meshPos() {
#if defined(FX_ALWAYS_SCALED) || FX_D
  return vec4(a_pos.xyz * g_vPosScale.z + g_vPosScale.x, 1.0);
#else
  return vec4(a_pos.xyz, 1.0);
#endif
}
vec4 fx_worldOf(vec4 q) {
  return vec4(dot(q, g_tmWorld_at(0)), dot(q, g_tmWorld_at(1)), dot(q, g_tmWorld_at(2)), 1.0) +
         vec4(g_tmWorld_at(3).xyz, 0.0);
}
vec2 fx_gen(vec4 row0, vec4 row1) {
  vec3 t = vec3(a_tex0.xy, 1.0);
  return vec2(dot(t, row0.xyz), dot(t, row1.xyz) + row0.w);
}
#if FX_A >= 1 && FX_A <= 4
vec3 fx_bone(float index, vec4 v) {
  int o = int(index * g_vDirlightColor.w);
  return vec3(dot(v, g_dSkin_at(o)), dot(v, g_dSkin_at(o + 1)), dot(v, g_dSkin_at(o + 2)));
}
vec3 fx_skin(vec4 v) {
#if FX_A == 1
  return fx_bone(a_tex2.z, v);
#else
  vec3 s = a_tex1.y * fx_bone(a_tex2.y, v) + a_tex1.z * fx_bone(a_tex2.z, v);
#if FX_A >= 3
  s += a_tex1.x * fx_bone(a_tex2.x, v);
#endif
#if FX_A == 4
  s += a_tex1.w * fx_bone(a_tex2.w, v);
#endif
  return s;
#endif
}
#endif
#if FX_A == 5
vec3 fx_copyRows(vec4 v) {
  int o = int(a_pos.w);
  return vec3(dot(v, g_dSkin_at(o)), dot(v, g_dSkin_at(o + 1)), dot(v, g_dSkin_at(o + 2)));
}
#endif
vec4 fx_placedWorld() {
  vec4 q = fx_meshPos();
#if FX_A == 0
  return fx_worldOf(q);
#elif FX_A == 5
  return vec4(fx_copyRows(q) + g_dSkin_at(int(a_pos.w) + 3).xyz, 1.0);
#else
  return fx_worldOf(vec4(fx_skin(q), 1.0));
#endif
}
)";

// The stored normal is a colour (0..1); g_tmExtra's rows decode it to
// -1..1 and turn it into the world. A skinned normal is decoded by
// g_vPosScale (n x w - y) and blended as the position; a copy's rows decode
// the stored colour as they decode positions.
const char* const kMaterialGlslMeshNormal = R"(
vec3 fx_meshNormal() {
  vec4 n = vec4(a_normal.xyz, 1.0);
  return normalize(vec3(dot(n, g_tmExtra_at(0)), dot(n, g_tmExtra_at(1)), dot(n, g_tmExtra_at(2))) +
                   vec3(0.0, 1e-6, 0.0));
}
vec3 fx_placedNormal() {
#if FX_A == 0
  return fx_meshNormal();
#elif FX_A == 5
  return normalize(fx_copyRows(vec4(a_normal.xyz, 1.0)) + vec3(0.0, 1e-6, 0.0));
#else
  vec3 b = fx_skin(vec4(a_normal.xyz * g_vPosScale.w - g_vPosScale.y, 0.0));
  return normalize(vec3(dot(b, g_tmWorld_at(0).xyz), dot(b, g_tmWorld_at(1).xyz), dot(b, g_tmWorld_at(2).xyz)) +
                   vec3(0.0, 1e-6, 0.0));
#endif
}
)";

// One or two omni lights: 8 registers a light (position, colour, ...), one
// range register a light holding -1 / r^2 in x.
const char* const kMaterialGlslMeshOmni = R"(
vec3 fx_omni(vec3 world, vec3 n) {
  vec3 sum = vec3(0.0);
#if FX_C > 0
  for (int i = 0; i < min(FX_C, 2); ++i) {
    vec4 p = g_vOmni_at(8 * i);
    vec4 colour = g_vOmni_at(8 * i + 1);
    vec3 l = p.xyz - world;
    float d2 = max(dot(l, l), 1e-6);
    float att = sat(1.0 + d2 * g_vOmniRanges_at(i).x);
    sum += colour.rgb * att * sat(dot(n, l * inversesqrt(d2)));
  }
#endif
  return sum;
}
)";

// 1 lit, s in full shadow (g_cShadowTransp = 0, 1, 1 - s, s).
const char* const kMaterialGlslMeshShade = R"(
float fx_shade(vec4 sc) { return fx_shadow(sc) * g_cShadowTransp.z + g_cShadowTransp.w; }
)";

namespace material_programs_lit_glsl {

const std::string& meshVertexInclude() {
    static const std::string s = std::string(kMaterialGlslClip) + kMaterialGlslMeshWorld + "#ifdef FX_LIT\n" +
                                 kMaterialGlslMeshNormal + kMaterialGlslFog + kMaterialGlslMeshOmni + "#if defined(FX_RECEIVER) && FX_E\n" +
                                 kMaterialGlslShadowCoord + "#endif\n#endif\n";
    return s;
}

const std::string& meshPixelInclude() {
    static const std::string s =
        // The two-pass family's second pass has no shadow map, whatever the
        // word's shadow bits.
        std::string("#if defined(FX_RECEIVER) && FX_E && FX_PASS == 0\n") + kMaterialGlslShadowLookup + kMaterialGlslMeshShade + "#endif\n";
    return s;
}

// ---- the specular family ----

// oT0 diffuse, oT1 specular (and mask) coordinates, oT2 the reflected view,
// oT3 the shadow-map position; oD0 omni light (alpha: the deep-water share),
// oD1 the sun's diffuse light with the highlight in alpha. Pass 1 of the
// environment-mask family: oT0 the mask coordinates, oT1 the reflected view,
// oD0 the environment colour.
const char* const kVsSpecular = R"(
void program() {
  vec4 world = fx_placedWorld();
  oPos = fx_clip(world);
  vec3 n = fx_placedNormal();
  vec3 v = normalize(g_vCamera.xyz - world.xyz);
#if FX_PASS == 1
  oD0 = g_cEnv;
  oT0 = vec4(fx_gen(g_tgSpecular0, g_tgSpecular1), 0.0, 1.0);
  oT1 = vec4(reflect(-v, n), 0.0);
#else
  vec3 l = -g_vDirlightDir.xyz;
  float sun = sat(dot(n, l));
  float highlight = sun > 0.0 ? pow(sat(dot(reflect(-l, n), v)), 16.0) : 0.0;
  oD0 = vec4(fx_omni(world.xyz, n), 0.0);
  oD1 = vec4(g_cTotalDiffuse.rgb * sun, highlight);
  oT0 = vec4(fx_gen(g_tgDiffuse0, g_tgDiffuse1), 0.0, 1.0);
#ifdef FX_WATER
  oD0.a = sat((g_deep.x - world.y) * g_deep.y);
  oT1 = oT0;
#else
  oT1 = vec4(fx_gen(g_tgSpecular0, g_tgSpecular1), 0.0, 1.0);
#endif
#ifdef FX_ENV
  oT2 = vec4(reflect(-v, n), 0.0);
#endif
#if FX_E
  oT3 = fx_shadowCoord(world);
#endif
  oFog = fx_fog(world.xyz);
#endif
}
)";

const char* const kPsSpecular = R"(
vec4 program() {
#if FX_PASS == 1
  float mask = texture(texEnvmask, T0.xy).r;
  return vec4(texture(texEnv, T1.xyz).rgb * D0.rgb * mask, 1.0);
#else
  vec4 d = texture(tex_diffuse, T0.xy);
  vec4 s = texture(tex_specular, T1.xy);
  float shade = 1.0;
#if FX_E
  shade = fx_shade(T3);
#endif
  vec3 light = g_cAmbi.rgb + D0.rgb * g_cTotalDiffuse.rgb + D1.rgb * shade;
  vec3 colour = d.rgb * (light + g_cLumi.rgb) + g_cSpec.rgb * s.rgb * D1.a * shade;
#ifdef FX_ENV
  vec3 e = texture(tex_environment, T2.xyz).rgb * g_cEnv.rgb * s.a;
#ifdef FX_ENVMASK
  // The masked share is the second pass's.
  e *= 1.0 - texture(tex_environmentmask, T1.xy).r;
#endif
  colour += e;
#endif
#ifdef FX_WATER
  colour = mix(colour, g_cWaterDeep.rgb, D0.a);
#endif
  return vec4(colour, d.a * g_cSpec.a);
#endif
}
)";

// ---- the bump-mapped families ----

// oT0 the diffuse coordinates (K_BumpSpecular: the mixed map's in zw), oT1
// the light in the tangent frame, oT2 the half angle (K_BumpSpecular), oT3
// the shadow-map position; oD0 the omni light.
const char* const kVsBump = R"(
void program() {
  vec4 world = fx_placedWorld();
  oPos = fx_clip(world);
  vec3 n = fx_placedNormal();
  vec3 t = normalize(cross(abs(n.y) < 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0), n));
  vec3 b = cross(n, t);
#ifdef FX_BUMP_SPECULAR
  oT0 = vec4(fx_gen(g_tgDiffuse0, g_tgDiffuse1), fx_gen(g_tgMixed0, g_tgMixed1));
  vec3 l = -g_vDirlightDir.xyz;
  vec3 h = normalize(l + normalize(g_vCamera.xyz - world.xyz));
  oT1 = vec4(dot(l, t), dot(l, b), dot(l, n), 0.0);
  oT2 = vec4(dot(h, t), dot(h, b), dot(h, n), 0.0);
  oD0 = vec4(fx_omni(world.xyz, n), 1.0);
#if FX_E
  oT3 = fx_shadowCoord(world);
#endif
#else
  // Lit by the first omni light; without omni lights its colour plus the
  // ambient-and-luminosity row.
  oT0 = vec4(fx_gen(g_tgDiffuse0, g_tgDiffuse1), 0.0, 1.0);
  vec3 l = g_vOmni_at(0).xyz - world.xyz;
  oT1 = vec4(dot(l, t), dot(l, b), dot(l, n), 0.0);
#if FX_C == 0
  oD0 = vec4(g_vOmni_at(1).rgb + g_cAmbiLumi.rgb, 1.0);
#else
  oD0 = vec4(g_vOmni_at(1).rgb * sat(1.0 + dot(l, l) * g_vOmniRanges_at(0).x), 1.0);
#endif
#endif
  oFog = fx_fog(world.xyz);
}
)";

const char* const kPsBumpOmni = R"(
vec4 program() {
  vec4 d = texture(tex_diffuse, T0.xy);
#ifdef FX_DIFFUSE_OMNI_BUMP
  vec3 nn = bx2(texture(tex_normal, T0.xy).rgb);
  nn.xy *= g_Const3.z * 0.5;
#else
  vec3 nn = bx2(texture(tex_normal, T0.xy).rgb);
#endif
  float diff = sat(dot(normalize(nn), normalize(T1.xyz + vec3(0.0, 0.0, 1e-6))));
  return vec4(d.rgb * (g_cLumi.rgb + g_cDiff.rgb * D0.rgb * diff), d.a);
}
)";

// The normal map's alpha masks the highlight; the half angle is normalised
// through the normalisation cube.
const char* const kPsBumpSpecular = R"(
vec4 program() {
  vec4 d = texture(tex_diffuse, T0.xy);
  vec4 nm = texture(tex_normal, T0.zw);
  vec3 nn = normalize(bx2(nm.rgb));
  vec3 h = bx2(texture(tex_halfangle, T2.xyz).rgb);
  float diff = sat(dot(nn, normalize(T1.xyz + vec3(0.0, 0.0, 1e-6))));
  float spec = pow(sat(dot(nn, h)), 16.0);
  float shade = g_cShadowTransp.y;
#if FX_E
  shade = fx_shade(T3);
#endif
  vec3 colour = d.rgb * (g_cAmbiLumi.rgb + D0.rgb + g_cDiff.rgb * diff * shade) + g_cSpec.rgb * spec * nm.a * shade;
  return vec4(colour, d.a * g_cDiff.a);
}
)";

// ---- unlit, flame, sky ----

// oD0 the material colour (the sky: white; its fog share fogInfo.x), oT0 the
// diffuse coordinates.
const char* const kVsUnlit = R"(
void program() {
  vec4 world = fx_placedWorld();
  oPos = fx_clip(world);
  oT0 = vec4(fx_gen(g_tgDiffuse0, g_tgDiffuse1), 0.0, 1.0);
#ifdef FX_SKY
  oD0 = vec4(1.0);
  oFog = 1.0 - sat(g_custom.x);
#else
  oD0 = g_cMatDiffuse;
#endif
}
)";

const char* const kPsTexture = R"(
vec4 program() {
  vec4 t = texture(texDiffuse, T0.xy);
  return vec4(t.rgb * D0.rgb, t.a * D0.a * g_cAlpha.a);
}
)";

// The flame: the material colour, fading from the middle of the texture
// square to its rim (no texture, no constant).
const char* const kPsFlame = R"(
vec4 program() { return vec4(D0.rgb, D0.a * sat(1.0 - length(T0.xy * 2.0 - 1.0))); }
)";

// The sky: the texture lit by the specular light colour (read as
// g_cWaterDeep).
const char* const kPsSky = R"(
vec4 program() {
  vec4 t = texture(texDiffuse, T0.xy);
  return vec4(t.rgb * g_cWaterDeep.rgb, t.a * g_cAlpha.a);
}
)";

// ---- interfaces ----

#define FX_LIT_VS                                                                                         \
    {"g_tmViewProj", 0, 4}, {"g_tmShadow", 4, 4}, {"g_vPosScale", 8, 1}, {"g_vDirlightDir", 9, 1},      \
        {"g_vDirlightColor", 10, 1}, {"g_vCamera", 11, 1}, {"g_vFog", 12, 1}, {"g_vFog2", 13, 1},       \
        {"g_tmWorld", 15, 4}, {"g_tmExtra", 19, 3}, {"g_vOmni", 30, 16}, {"g_vOmniRanges", 46, 2}, \
        { "g_dSkin", 48, 48 }
#define FX_UNLIT_VS                                                                                 \
    {"g_tmViewProj", 0, 4}, {"g_vPosScale", 8, 1}, {"g_vDirlightColor", 10, 1}, {"g_tmWorld", 15, 4}, \
        { "g_dSkin", 48, 48 }
#define FX_SHADOW_PS {"g_vShadowmapOffsets", 19, 1}, { "g_vShadowmapScale", 20, 1 }

const MaterialProgramConstant_t kSpecularVs[] = {
    FX_LIT_VS,          {"g_tgDiffuse1", 23, 1},   {"g_tgDiffuse0", 24, 1},
    {"g_tgSpecular1", 25, 1}, {"g_tgSpecular0", 26, 1}, {"g_cTotalDiffuse", 29, 1},
};
const MaterialProgramConstant_t kSpecularPlainVs[] = {
    FX_LIT_VS,          {"g_tgDiffuse1", 23, 1},   {"g_tgDiffuse0", 24, 1},
    {"g_tgSpecular1", 25, 1}, {"g_tgSpecular0", 26, 1}, {"g_cTotalDiffuse", 28, 1},
};
const MaterialProgramConstant_t kSpecularEnvmaskVs[] = {
    FX_LIT_VS,          {"g_tgDiffuse1", 23, 1},   {"g_tgDiffuse0", 24, 1}, {"g_tgSpecular1", 25, 1},
    {"g_tgSpecular0", 26, 1}, {"g_cEnv", 27, 1}, {"g_cTotalDiffuse", 29, 1},
};
const MaterialProgramConstant_t kSpecularWaterVs[] = {
    FX_LIT_VS, {"g_deep", 23, 1}, {"g_tgDiffuse1", 24, 1}, {"g_tgDiffuse0", 25, 1}, {"g_cTotalDiffuse", 28, 1},
};

const MaterialProgramConstant_t kSpecularPs[] = {
    {"g_cShadowTransp", 0, 1}, {"g_cLumi", 1, 1}, {"g_cSpec", 2, 1}, {"g_cTotalDiffuse", 3, 1},
    {"g_cAmbi", 4, 1},         FX_SHADOW_PS,
};
const MaterialProgramConstant_t kSpecularPlainPs[] = {
    {"g_cShadowTransp", 0, 1}, {"g_cLumi", 1, 1}, {"g_cSpec", 2, 1}, {"g_cAmbi", 3, 1},
    {"g_cTotalDiffuse", 4, 1}, FX_SHADOW_PS,
};
const MaterialProgramConstant_t kSpecularEnvPs[] = {
    {"g_cEnv", 0, 1},           {"g_cShadowTransp", 1, 1}, {"g_cLumi", 2, 1}, {"g_cSpec", 3, 1},
    {"g_cTotalDiffuse", 4, 1},  {"g_cAmbi", 5, 1},         FX_SHADOW_PS,
};
const MaterialProgramConstant_t kSpecularWaterPs[] = {
    {"g_cEnv", 0, 1},   {"g_cWaterDeep", 1, 1},     {"g_cShadowTransp", 2, 1}, {"g_cLumi", 3, 1},
    {"g_cSpec", 4, 1},  {"g_cTotalDiffuse", 5, 1},  {"g_cAmbi", 6, 1},         FX_SHADOW_PS,
};
const MaterialProgramSampler_t kSpecularSamplers[] = {
    {"tex_shadowmap", 0, false}, {"tex_specular", 1, false}, {"tex_diffuse", 3, false}};
const MaterialProgramSampler_t kSpecularEnvSamplers[] = {{"tex_shadowmap", 0, false},
                                                         {"tex_specular", 1, false},
                                                         {"tex_environment", 2, true},
                                                         {"tex_diffuse", 3, false}};
// Stages 0 and 1 change meaning between the passes (stage 0 a cube in pass 1).
const MaterialProgramSampler_t kSpecularEnvmaskSamplers[] = {
    {"tex_shadowmap", 0, false, 0},       {"tex_specular", 1, false, 0}, {"tex_environment", 2, true, 0},
    {"tex_diffuse", 3, false, 0},         {"tex_environmentmask", 4, false, 0},
    {"texEnv", 0, true, 1},               {"texEnvmask", 1, false, 1},
};

const MaterialProgramConstant_t kBumpOmniVs[] = {
    FX_LIT_VS, {"g_cAmbiLumi", 23, 1}, {"g_tgDiffuse1", 24, 1}, {"g_tgDiffuse0", 27, 1}};
const MaterialProgramConstant_t kDiffuseOmniBumpVs[] = {
    FX_LIT_VS, {"g_cAmbiLumi", 23, 1}, {"g_tgDiffuse1", 24, 1}, {"g_tgDiffuse0", 26, 1}};
const MaterialProgramConstant_t kBumpSpecularVs[] = {
    FX_LIT_VS, {"g_tgDiffuse1", 23, 1}, {"g_tgMixed1", 24, 1}, {"g_tgDiffuse0", 25, 1}, {"g_tgMixed0", 26, 1}};
const MaterialProgramConstant_t kBumpOmniPs[] = {{"g_cDiff", 1, 1}, {"g_cLumi", 4, 1}};
const MaterialProgramSampler_t kBumpOmniSamplers[] = {{"tex_diffuse", 1, false}, {"tex_normal", 3, false}};
const MaterialProgramConstant_t kDiffuseOmniBumpPs[] = {{"g_Const3", 2, 1}, {"g_cDiff", 3, 1}, {"g_cLumi", 6, 1}};
const MaterialProgramSampler_t kDiffuseOmniBumpSamplers[] = {{"tex_normal", 0, false}, {"tex_diffuse", 1, false}};
const MaterialProgramConstant_t kBumpSpecularPs[] = {
    {"g_cShadowTransp", 2, 1}, {"g_cAmbiLumi", 3, 1}, {"g_cDiff", 4, 1}, {"g_cSpec", 5, 1}, FX_SHADOW_PS};
const MaterialProgramSampler_t kBumpSpecularSamplers[] = {
    {"tex_shadowmap", 0, false}, {"tex_normal", 1, false}, {"tex_halfangle", 2, true}, {"tex_diffuse", 3, false}};

const MaterialProgramConstant_t kTextureVs[] = {
    FX_UNLIT_VS, {"g_cMatDiffuse", 23, 1}, {"g_tgDiffuse1", 24, 1}, {"g_tgDiffuse0", 25, 1}};
const MaterialProgramConstant_t kSkyVs[] = {
    FX_UNLIT_VS, {"g_tgDiffuse1", 24, 1}, {"g_tgDiffuse0", 25, 1}, {"g_custom", 26, 1}};
const MaterialProgramConstant_t kTexturePs[] = {{"g_cAlpha", 0, 1}};
const MaterialProgramConstant_t kSkyPs[] = {{"g_cWaterDeep", 0, 1}, {"g_cAlpha", 1, 1}};
const MaterialProgramSampler_t kUnlitSamplers[] = {{"texDiffuse", 0, false}};

#undef FX_LIT_VS
#undef FX_UNLIT_VS
#undef FX_SHADOW_PS

#define FX_IN(c) c, MaterialListCount(c)

const char* const kSpecularDefines = "#define FX_LIT\n#define FX_ALWAYS_SCALED\n#define FX_RECEIVER\n";
const char* const kEnvDefines = "#define FX_LIT\n#define FX_ALWAYS_SCALED\n#define FX_RECEIVER\n#define FX_ENV\n";

}  // namespace material_programs_lit_glsl

void MaterialAppendLitFamilies(std::vector<MaterialFamilySource_t>& sources) {
    using namespace material_programs_lit_glsl;
    const char* const vi = meshVertexInclude().c_str();
    const char* const pi = meshPixelInclude().c_str();
    const MaterialFamilySource_t lit[] = {
        {15, kSpecularDefines, vi, kVsSpecular, pi, kPsSpecular, {FX_IN(kSpecularVs), nullptr, 0},
         {FX_IN(kSpecularPs), FX_IN(kSpecularSamplers)}},
        {25, kSpecularDefines, vi, kVsSpecular, pi, kPsSpecular, {FX_IN(kSpecularPlainVs), nullptr, 0},
         {FX_IN(kSpecularPlainPs), FX_IN(kSpecularSamplers)}},
        {16, kEnvDefines, vi, kVsSpecular, pi, kPsSpecular, {FX_IN(kSpecularVs), nullptr, 0},
         {FX_IN(kSpecularEnvPs), FX_IN(kSpecularEnvSamplers)}},
        {19, kEnvDefines, vi, kVsSpecular, pi, kPsSpecular, {FX_IN(kSpecularVs), nullptr, 0},
         {FX_IN(kSpecularEnvPs), FX_IN(kSpecularEnvSamplers)}},
        {26, kEnvDefines, vi, kVsSpecular, pi, kPsSpecular, {FX_IN(kSpecularVs), nullptr, 0},
         {FX_IN(kSpecularEnvPs), FX_IN(kSpecularEnvSamplers)}},
        {18, "#define FX_LIT\n#define FX_ALWAYS_SCALED\n#define FX_RECEIVER\n#define FX_ENV\n#define FX_WATER\n", vi,
         kVsSpecular, pi, kPsSpecular, {FX_IN(kSpecularWaterVs), nullptr, 0},
         {FX_IN(kSpecularWaterPs), FX_IN(kSpecularEnvSamplers)}},
        {17, "#define FX_LIT\n#define FX_ALWAYS_SCALED\n#define FX_RECEIVER\n#define FX_ENV\n#define FX_ENVMASK\n", vi,
         kVsSpecular, pi, kPsSpecular, {FX_IN(kSpecularEnvmaskVs), nullptr, 0},
         {FX_IN(kSpecularEnvPs), FX_IN(kSpecularEnvmaskSamplers)}},
        {5, "#define FX_LIT\n#define FX_ALWAYS_SCALED\n", vi, kVsBump, "", kPsBumpOmni,
         {FX_IN(kBumpOmniVs), nullptr, 0}, {FX_IN(kBumpOmniPs), FX_IN(kBumpOmniSamplers)}},
        {11, "#define FX_LIT\n#define FX_ALWAYS_SCALED\n#define FX_DIFFUSE_OMNI_BUMP\n", vi, kVsBump, "", kPsBumpOmni,
         {FX_IN(kDiffuseOmniBumpVs), nullptr, 0}, {FX_IN(kDiffuseOmniBumpPs), FX_IN(kDiffuseOmniBumpSamplers)}},
        {6, "#define FX_LIT\n#define FX_RECEIVER\n#define FX_BUMP_SPECULAR\n", vi, kVsBump, pi, kPsBumpSpecular,
         {FX_IN(kBumpSpecularVs), nullptr, 0}, {FX_IN(kBumpSpecularPs), FX_IN(kBumpSpecularSamplers)}},
        {20, "", vi, kVsUnlit, "", kPsTexture, {FX_IN(kTextureVs), nullptr, 0},
         {FX_IN(kTexturePs), FX_IN(kUnlitSamplers)}},
        {29, "", vi, kVsUnlit, "", kPsFlame, {FX_IN(kTextureVs), nullptr, 0}, {nullptr, 0, nullptr, 0}},
        {14, "#define FX_SKY\n", vi, kVsUnlit, "", kPsSky, {FX_IN(kSkyVs), nullptr, 0},
         {FX_IN(kSkyPs), FX_IN(kUnlitSamplers)}},
    };
    sources.insert(sources.end(), std::begin(lit), std::end(lit));
}
#undef FX_IN

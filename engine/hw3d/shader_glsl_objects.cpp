// The GLSL of the object programs: the unlit and the Psp 3D programs, the
// normals display, the lit base pass, the additive light pass and the
// shadow-map pass, every variant of each. A file's defines arrive as the
// digits of the variant (shaderFileDefines), so variants differ by #if.
//
// Vertex programs read the D3D registers c[] and the attributes a_*, and
// write oPos (D3D clip space), oD0 and oT0 … oT7; pixel programs read c[]
// (the pixel constants), D0, T0 … T7 and the samplers sN of their stages,
// and answer the colour.
#include "engine/hw3d/shader_library.h"

#include "platform/d3d9/shader_tokens.h"

#include <string>
#include <utility>
#include <vector>

namespace hw3d {

namespace {

// Bones: three registers from `first`, the rows of the transposed 4 x 3
// matrix. Unskinned, bone 0 moves the vertex; skinned, SKIN_WEIGHTS bones
// by the vertex's packed indices and weights (bytes in memory order), the
// last bone taking the weight the others leave. Indices past the 40 bones
// the constant holds read the last one.
const char* const kSkinning = R"(
vec3 ulm_bone(int first, vec4 v) { return vec3(dot(c[first], v), dot(c[first + 1], v), dot(c[first + 2], v)); }
void ulm_skin(int base, out vec3 pos, out vec3 nrm, out vec3 tng) {
  vec4 p = vec4(a_pos.xyz, 1.0), n = vec4(a_normal.xyz, 0.0), t = vec4(a_tangent.xyz, 0.0);
#if SKIN_WEIGHTS == 0
  pos = ulm_bone(base, p);
  nrm = ulm_bone(base, n);
  tng = ulm_bone(base, t);
#else
  ivec4 index = min(ivec4(a_blendindices.zyxw * 255.0 + 0.5), ivec4(39));
  vec4 weight = a_blendweight.zyxw;
  float left = 1.0;
  pos = vec3(0.0);
  nrm = vec3(0.0);
  tng = vec3(0.0);
  for (int i = 0; i < SKIN_WEIGHTS; ++i) {
    float w = i == SKIN_WEIGHTS - 1 ? left : weight[i];
    left -= w;
    int first = base + 3 * index[i];
    pos += w * ulm_bone(first, p);
    nrm += w * ulm_bone(first, n);
    tng += w * ulm_bone(first, t);
  }
#endif
}
// A world position through the view-projection in c0 … c3.
vec4 ulm_project(vec3 pos) {
  vec4 w = vec4(pos, 1.0);
  return vec4(dot(c[0], w), dot(c[1], w), dot(c[2], w), dot(c[3], w));
}
)";

// A direction of length 0 stays 0 (a missing tangent, no light direction).
// A normal-map texel turns the normal in the frame of tangent, binormal and
// normal.
const char* const kPixelHelpers = R"(
vec3 ulm_unit(vec3 v) { float l = dot(v, v); return l > 0.0 ? v * inversesqrt(l) : vec3(0.0); }
vec3 ulm_bump(vec3 n, vec4 tangent, vec4 binormal, vec4 texel) {
  vec3 b = bx2(texel.xyz);
  return ulm_unit(ulm_unit(tangent.xyz) * b.x + ulm_unit(binormal.xyz) * b.y + n * b.z);
}
)";

// The unlit program: mWVP in c0 … c3, the diffuse colour in c4, times the
// vertex colour with COLOR_IN_VERTEX.
const char* const kStandart3DVertex = R"(
void program() {
  vec4 p = vec4(a_pos.xyz, 1.0);
  oPos = vec4(dot(c[0], p), dot(c[1], p), dot(c[2], p), dot(c[3], p));
#if COLOR_IN_VERTEX
  oD0 = a_color0 * c[4];
#else
  oD0 = c[4];
#endif
  oT0 = a_tex0;
}
)";

// The stage-0 texture (the white one when none is set) by the colour.
const char* const kStandart3DPixel = R"(
uniform sampler2D s0;
vec4 program() { return texture(s0, T0.xy) * D0; }
)";

// The Psp 3D program: mWVP only, the vertex colour and coordinates passed
// on to the Psp texture functions.
const char* const kStandart3DPspVertex = R"(
void program() {
  vec4 p = vec4(a_pos.xyz, 1.0);
  oPos = vec4(dot(c[0], p), dot(c[1], p), dot(c[2], p), dot(c[3], p));
  oD0 = a_color0;
  oT0 = a_tex0;
}
)";

// Normals as lines: each line's base vertex has the first coordinate u = 0,
// its tip u = 1 and lies normalsLen (c2.x) along the normal. Bones in view
// space from c3; the projection's used terms in c0, c1; SKIN 1 blends four
// bones.
const char* const kShowNormalsVertex = R"(
void program() {
  vec3 pos, nrm, tng;
  ulm_skin(3, pos, nrm, tng);
  vec3 v = pos + a_tex0.x * c[2].x * normalize(nrm);
  oPos = vec4(v.x * c[0].x, v.y * c[0].y, v.z * c[0].z + c[1].z, v.z * c[0].w + c[1].w);
}
)";

const char* const kShowNormalsPixel = R"(
vec4 program() { return c[0]; }
)";

// The lit base pass. c0 … c3 view-projection, c4 the ambient light's
// direction, c5 the camera, c6 … c9 the shadow-map matrix, bones from c11.
// T0 coordinates, T1 normal, T2 towards the camera, T3 shadow-map position,
// T4 light-map coordinates, T5 and T6 tangent and binormal, T7 the ambient
// light's direction.
const char* const kLight3DVertex = R"(
void program() {
  vec3 pos, nrm, tng;
  ulm_skin(11, pos, nrm, tng);
  oPos = ulm_project(pos);
  oT0 = a_tex0;
  oT1 = vec4(nrm, 0.0);
  oT2 = vec4(c[5].xyz - pos, 0.0);
  oT7 = vec4(c[4].xyz, 0.0);
#if SHADOW
  vec4 w = vec4(pos, 1.0);
  oT3 = vec4(dot(c[6], w), dot(c[7], w), dot(c[8], w), dot(c[9], w));
#endif
#if LIGHTMAP
  oT4 = a_tex1;
#endif
#if BUMP
  oT5 = vec4(tng, 0.0);
  oT6 = vec4(cross(nrm, tng), 0.0);
#endif
#if VERTEXCOLOR
  oD0 = a_color0;
#endif
}
)";

// Ambient cube (c4 … c9: +x, −x, +y, −y, +z, −z) over the squared normal;
// the ambient light as a hemisphere: vAmbient (c0) everywhere plus vDiffuse
// (c1) by half the normal's turn to the light's direction, its specular
// (c2, power in w) by the reflection. REFLECTION 1 reads a sphere map, 2 a
// cube, by c3; SHADOW 1 … 4 dim the light (not vAmbient) by vShadowStrength
// (c10: k, 1 − k): 1 and 3 filter ten taps of vMapOffset (c12 … c16), 2 and
// 4 four taps at the half-texel corners vInvMapSize (c11). Light map
// (stage 4) and vertex colour multiply the result.
const char* const kLight3DPixel = R"(
uniform sampler2D s0;
#if BUMP
uniform sampler2D s1;
#endif
#if REFLECTION == 1
uniform sampler2D s2;
#elif REFLECTION == 2
uniform samplerCube s2;
#endif
#if SHADOW
uniform sampler2D s3;
#endif
#if LIGHTMAP
uniform sampler2D s4;
#endif
#if SHADOW
float ulm_tap(vec3 p, vec2 offset) { return p.z <= texture(s3, p.xy + offset).r ? 1.0 : 0.0; }
float ulm_visible() {
  vec3 p = T3.w != 0.0 ? T3.xyz / T3.w : T3.xyz;
  float sum = 0.0;
#if SHADOW == 1 || SHADOW == 3
  for (int i = 0; i < 5; ++i) sum += ulm_tap(p, c[12 + i].xy) + ulm_tap(p, c[12 + i].zw);
  return sum / 10.0;
#else
  sum = ulm_tap(p, c[11].xy) + ulm_tap(p, c[11].zw) + ulm_tap(p, c[11].xw) + ulm_tap(p, c[11].zy);
  return sum / 4.0;
#endif
}
#endif
vec4 program() {
  vec3 n = ulm_unit(T1.xyz);
#if BUMP
  n = ulm_bump(n, T5, T6, texture(s1, T0.xy));
#endif
  vec3 q = n * n;
  vec3 light = q.x * (n.x >= 0.0 ? c[4].rgb : c[5].rgb) + q.y * (n.y >= 0.0 ? c[6].rgb : c[7].rgb) +
               q.z * (n.z >= 0.0 ? c[8].rgb : c[9].rgb);
  vec3 toEye = ulm_unit(T2.xyz);
  vec3 l = ulm_unit(T7.xyz);
  light += c[1].rgb * (0.5 - 0.5 * dot(n, l));
  vec3 shine = dot(l, l) > 0.0 ? c[2].rgb * pow(max(0.0, dot(reflect(l, n), toEye)), c[2].w) : vec3(0.0);
#if SHADOW
  float shade = c[10].y + c[10].x * ulm_visible();
  light *= shade;
  shine *= shade;
#endif
  vec4 t = texture(s0, T0.xy);
  vec3 colour = t.rgb * (c[0].rgb + light) + shine;
#if REFLECTION
  vec3 r = reflect(-toEye, n);
#if REFLECTION == 1
  colour += texture(s2, r.xy * 0.5 + 0.5).rgb * c[3].rgb;
#else
  colour += texture(s2, r).rgb * c[3].rgb;
#endif
#endif
  float alpha = t.a * c[1].a;
#if LIGHTMAP
  colour *= texture(s4, T4.xy).rgb;
#endif
#if VERTEXCOLOR
  colour *= D0.rgb;
  alpha *= D0.a;
#endif
  return vec4(colour, alpha);
}
)";

// One further light, added. c0 … c3 view-projection, c4 the light's
// position, c5 its direction, c6 the camera, c7 vRadiusDir (a, k g, a g),
// c8 … c11 the light-texture matrix, bones from c12. LIGHTTYPE 0 a
// direction, 1 and 2 a position with FALLOFF_R 1 (linear) or 2 (squared)
// attenuation max(0, a g / max(d, a) − k g). T0 coordinates, T1 normal, T2
// towards the light, T3 light-texture position, T4.x attenuation, T5
// towards the camera, T6 and T7 tangent and binormal.
const char* const kAddLight3DVertex = R"(
void program() {
  vec3 pos, nrm, tng;
  ulm_skin(12, pos, nrm, tng);
  oPos = ulm_project(pos);
  oT0 = a_tex0;
  oT1 = vec4(nrm, 0.0);
  vec4 w = vec4(pos, 1.0);
  oT3 = vec4(dot(c[8], w), dot(c[9], w), dot(c[10], w), dot(c[11], w));
  oT5 = vec4(c[6].xyz - pos, 0.0);
  float attenuation = 1.0;
#if LIGHTTYPE == 0
  oT2 = vec4(-c[5].xyz, 0.0);
#else
  vec3 toLight = c[4].xyz - pos;
  oT2 = vec4(toLight, 0.0);
  float f = max(0.0, c[7].z / max(length(toLight), c[7].x) - c[7].y);
#if FALLOFF_R == 1
  attenuation = f;
#elif FALLOFF_R == 2
  attenuation = f * f;
#endif
#endif
  oT4 = vec4(attenuation, 0.0, 0.0, 1.0);
#if BUMP
  oT6 = vec4(tng, 0.0);
  oT7 = vec4(cross(nrm, tng), 0.0);
#endif
#if VERTEXCOLOR
  oD0 = a_color0;
#endif
}
)";

// Diffuse (c1) by the normal's turn to the light, specular (c2, power in
// w) by the reflection, both by the attenuation and, with LIGHT_TEXTURE,
// the light texture: projected (LIGHTTYPE 0) or a cube around the light
// (LIGHTTYPE 1).
const char* const kAddLight3DPixel = R"(
uniform sampler2D s0;
#if BUMP
uniform sampler2D s1;
#endif
#if LIGHT_TEXTURE
#if LIGHTTYPE
uniform samplerCube s2;
#else
uniform sampler2D s2;
#endif
#endif
vec4 program() {
  vec3 n = ulm_unit(T1.xyz);
#if BUMP
  n = ulm_bump(n, T6, T7, texture(s1, T0.xy));
#endif
  vec3 l = ulm_unit(T2.xyz);
  float k = max(0.0, dot(n, l));
  vec3 toEye = ulm_unit(T5.xyz);
  float shine = k > 0.0 ? pow(max(0.0, dot(reflect(-l, n), toEye)), c[2].w) : 0.0;
  vec3 tint = vec3(T4.x);
#if LIGHT_TEXTURE
#if LIGHTTYPE
  tint *= texture(s2, T3.xyz).rgb;
#else
  tint *= T3.w > 0.0 ? texture(s2, T3.xy / T3.w).rgb : vec3(0.0);
#endif
#endif
  vec4 t = texture(s0, T0.xy);
  vec3 colour = (t.rgb * c[1].rgb * k + c[2].rgb * shine) * tint;
  float alpha = t.a * c[1].a;
#if VERTEXCOLOR
  colour *= D0.rgb;
  alpha *= D0.a;
#endif
  return vec4(colour, alpha);
}
)";

// Into a shadow map: bones in view space from c2, the projection's used
// terms in c0, c1; T0 the depth's z and w, T1 the coordinates.
const char* const kShadow3DVertex = R"(
void program() {
  vec3 v, nrm, tng;
  ulm_skin(2, v, nrm, tng);
  oPos = vec4(v.x * c[0].x, v.y * c[0].y, v.z * c[0].z + c[1].z, v.z * c[0].w + c[1].w);
  oT0 = vec4(oPos.z, oPos.w, 0.0, 0.0);
  oT1 = a_tex0;
}
)";

// FP32COLOR 1 writes the depth (z / w) into a float colour target; 0 the
// diffuse colour (c1) for a depth-only target. Alpha, for the alpha test,
// is the diffuse texture's by c1's.
const char* const kShadow3DPixel = R"(
uniform sampler2D s0;
vec4 program() {
  float alpha = texture(s0, T1.xy).a * c[1].a;
#if FP32COLOR
  float depth = T0.y != 0.0 ? T0.x / T0.y : 0.0;
  return vec4(depth, depth, depth, alpha);
#else
  return vec4(c[1].rgb, alpha);
#endif
}
)";

std::vector<std::pair<const char*, std::string>> objectTexts() {
    const std::string skin = std::string("#define SKIN_WEIGHTS SKIN\n") + kSkinning;
    return {
        {"standart_3d.vsl", shaderFileDefines("standart_3d.vsl") + kStandart3DVertex},
        {"standart_3d.psl", shaderFileDefines("standart_3d.psl") + kStandart3DPixel},
        {"standart_3d_psp.vsl", shaderFileDefines("standart_3d_psp.vsl") + kStandart3DPspVertex},
        {"show_normals.vsl",
         shaderFileDefines("show_normals.vsl") + "#define SKIN_WEIGHTS (SKIN * 4)\n" + kSkinning + kShowNormalsVertex},
        {"show_normals.psl", shaderFileDefines("show_normals.psl") + kShowNormalsPixel},
        {"light_3d.vsl", shaderFileDefines("light_3d.vsl") + skin + kLight3DVertex},
        {"light_3d.psl", shaderFileDefines("light_3d.psl") + kPixelHelpers + kLight3DPixel},
        {"light_3d_add.vsl", shaderFileDefines("light_3d_add.vsl") + skin + kAddLight3DVertex},
        {"light_3d_add.psl", shaderFileDefines("light_3d_add.psl") + kPixelHelpers + kAddLight3DPixel},
        {"shadow_3d.vsl", shaderFileDefines("shadow_3d.vsl") + skin + kShadow3DVertex},
        {"shadow_3d.psl", shaderFileDefines("shadow_3d.psl") + kShadow3DPixel},
    };
}

}  // namespace

void registerObjectShaderSources() {
    static const std::vector<std::pair<const char*, std::string>> texts = objectTexts();
    for (const auto& [file, text] : texts) platform::SetShaderProgramSource(shaderFileProgram(file), text.c_str());
}

}  // namespace hw3d

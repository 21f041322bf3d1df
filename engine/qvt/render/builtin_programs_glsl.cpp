// The GLSL bodies of the built-in programs, one per program id, registered
// with the device's program sources when the built-in token tables are first
// made. A permutation arrives as PERMUTATION.
//
// Vertex bodies write oPos, oD0, oD1, oT0 … oT7, oPts and read the vertex
// through a_pos, a_normal, a_color0, a_tex0, a_tex1, a_psize and the float4
// registers c[0 … 255]; m4(v, r) is the four dot products of v with the
// registers r … r + 3 (the m4x4 form of the shader-model-1 programs), and
// cols(v, r) the sum of those registers weighted by v's components (the
// matrix held as columns, as the shader-model-2 programs keep it). Pixel
// bodies answer program(): coordinates T0 … T7, colours D0 and D1, registers
// c[0 … 31], samplers s0 … s7 declared with the kind of texture the program
// reads; u_bumpEnv[n] holds stage n's bump matrix (00, 01, 10, 11).
#include "engine/qvt/render/builtin_programs.h"

#include "platform/d3d9/shader_tokens.h"

#include <string>
#include <utility>
#include <vector>

namespace builtin_programs_glsl {

const char* const kVertexHelpers = R"(
vec4 m4(vec4 v, int r) { return vec4(dot(v, c[r]), dot(v, c[r + 1]), dot(v, c[r + 2]), dot(v, c[r + 3])); }
vec4 cols(vec4 v, int r) { return c[r] * v.x + c[r + 1] * v.y + c[r + 2] * v.z + c[r + 3] * v.w; }
)";

// ---- pixel programs ----

const char* const kPsBloom = R"(
uniform sampler2D s0;
vec4 program() {
  vec4 t0 = texture(s0, T0.xy);
  return vec4(sat(4.0 * sat(t0.rgb - c[1].rgb) * c[0].rgb), c[0].a);
})";

const char* const kPsBlur = R"(
uniform sampler2D s0; uniform sampler2D s1; uniform sampler2D s2; uniform sampler2D s3;
vec4 program() {
  return texture(s0, T0.xy) * c[0] + texture(s1, T1.xy) * c[1] + texture(s2, T2.xy) * c[2] +
         texture(s3, T3.xy) * c[3];
})";

const char* const kPsConstC7 = R"(
vec4 program() { return c[7]; })";

const char* const kPsTexture = R"(
uniform sampler2D s0;
vec4 program() { return texture(s0, T0.xy); })";

const char* const kPsMinimap = R"(
uniform sampler2D s0; uniform sampler2D s1;
vec4 program() {
  vec4 t0 = texture(s0, T0.xy);
  vec4 t1 = texture(s1, T1.xy);
  return vec4(sat(t0.rgb + c[0].rgb) * c[2].rgb, sat(t0.a * c[1].a + c[1].z) * t1.b);
})";

// The environment reflected through a bump normal n turned by the rows
// T1 … T3, the eye vector e.
const char* const kPsWater = R"(
uniform sampler2D s0; uniform samplerCube s3;
vec4 program() {
  vec3 n = bx2(texture(s0, T0.xy).rgb);
  vec3 m = vec3(dot(T1.xyz, n), dot(T2.xyz, n), dot(T3.xyz, n));
  vec3 e = vec3(T1.w, T2.w, T3.w);
  vec3 r = 2.0 * dot(m, e) / max(dot(m, m), 1e-20) * m - e;
  return vec4(sat(texture(s3, r).rgb * D0.rgb + D1.rgb), D0.a);
})";

// The second bump map sits on stage 1 (the water pass binds bump, bump2 and
// the cube on stages 0, 1 and 2); the two expanded normals' x and y are
// summed and quartered, the first one's z kept.
const char* const kPsWaterBump2 = R"(
uniform sampler2D s0; uniform sampler2D s1; uniform samplerCube s2;
vec4 program() {
  vec3 n0 = bx2(texture(s0, T0.xy).rgb);
  vec3 n = vec3((n0.xy + bx2(texture(s1, T4.xy).rgb).xy) * 0.25, n0.z);
  vec3 m = vec3(dot(T1.xyz, n), dot(T2.xyz, n), dot(T3.xyz, n));
  vec3 e = T5.xyz;
  vec3 r = 2.0 * dot(m, e) / max(dot(m, m), 1e-20) * m - e;
  return vec4(sat(texture(s2, r).rgb * D0.rgb + D1.rgb), D0.a);
})";

const char* const kPsWaterBumpBX2 = R"(
uniform sampler2D s0;
vec4 program() { return texture(s0, T0.xy) * 0.5; })";

// Stage 1 read at its projected coordinates (divided by their w, the
// water pass's projected look-up) moved by stage 0's (du, dv) through
// stage 1's bump matrix.
const char* const kPsWaterRefr = R"(
uniform sampler2D s0; uniform sampler2D s1;
vec4 program() {
  vec2 d = texture(s0, T0.xy).rg;
  vec4 m = u_bumpEnv[1];
  vec2 p = T1.w != 0.0 ? T1.xy / T1.w : T1.xy;
  vec2 uv = p + vec2(m.x * d.x + m.z * d.y, m.y * d.x + m.w * d.y);
  return texture(s1, uv);
})";

const char* const kPsYUV2RGB = R"(
uniform sampler2D s0; uniform sampler2D s1; uniform sampler2D s2;
vec4 program() {
  float y = texture(s0, T0.xy).r;
  float u = bx2(texture(s1, T1.xy).r);
  float v = bx2(texture(s2, T2.xy).r);
  vec3 rgb = sat(vec3(y + 0.7015 * v, y - 0.172 * u - 0.357 * v, y + 0.885 * u));
  rgb = sat(rgb - 0.0625);
  rgb = sat(rgb * 1.142875);
  return vec4(rgb, 1.0);
})";

const char* const kPsZoomBlur = R"(
uniform sampler2D s0;
vec4 program() {
  vec3 v = bx2(sat(T1.xyz));
  float l = sat(4.0 * dot(v, v));
  return vec4(texture(s0, T0.xy).rgb * D0.rgb, D0.a * sat(4.0 * (l * 4.0 * c[0].w - 4.0 * c[0].z)));
})";

// The open water over height samples (after vsWater2 without fog): the
// bump normal (stage 0) turned by the rows T1 … T3 reflects the mirrored eye
// vector in their fourth values into the environment on stage 3, as psWater
// does (stages 1 and 2 hold the same normal map); the rows' frame has the up
// axis third. T5 carries the water point with y negated, T4.w the ground
// under it. The constants: c4 the camera, c5 cw_tint, c6 cw_illumination,
// c7 cw_frenel (bias, scale), c8 cw_offsets (level + depth alpha, level +
// Fresnel alpha, level, depth scale). The Fresnel term F = 1 + bias ×
// (view · world normal); the depth factors kD and kF
// take the water's depth over the ground moved by the two alphas; colour =
// environment × kF × F × illumination + tint, alpha = (0.5 + 0.5 F) × kD ×
// scale / 2 × fog, the fog factor from the fog vector c2's distance term, or
// with DEEP_FOG (fog type 4) the smaller of c3's distance term and c2's
// height term.
const char* const kPsWaterOpen = R"(
uniform sampler2D s0; uniform samplerCube s3;
vec4 program() {
  vec3 b = bx2(texture(s0, T0.xy).rgb);
  vec3 m = vec3(dot(T1.xyz, b), dot(T2.xyz, b), dot(T3.xyz, b));
  vec3 e = vec3(T1.w, T2.w, T3.w);
  float mm = max(dot(m, m), 1e-20);
  vec3 r = 2.0 * dot(m, e) / mm * m - e;
  // The rows' frame has up third: the world normal takes it back second.
  vec3 n = (m * inversesqrt(mm)).xzy;
  vec3 P = vec3(T5.x, -T5.y, T5.z);
  vec3 V = P - c[4].xyz;
  float d2 = dot(V, V);
  float F = 1.0 + c[7].x * dot(V * inversesqrt(max(d2, 1e-20)), n);
  float depth = P.y - T4.w;
  float kD = sat((depth + c[8].x - c[8].z) * c[8].w);
  float kF = sat((depth + c[8].y - c[8].z) * c[8].w);
#ifdef DEEP_FOG
  float h = max(c[2].w - P.y, 0.0);
  float fog = sat(min(d2 * c[3].x + c[3].y, h * h * c[2].x + c[2].y));
#else
  float fog = sat(d2 * c[2].x + c[2].y);
#endif
  vec3 colour = sat(texture(s3, r).rgb * kF * F * c[6].rgb + c[5].rgb);
  return vec4(colour, sat((0.5 + 0.5 * F) * kD * c[7].y * 0.5 * fog));
})";

const char* const kPsRenderDepth = R"(
uniform sampler2D s0;
vec4 program() { return vec4(vec3(0.05 * texture(s0, T0.xy).r), 1.0); })";

const char* const kPsSceneDepth = R"(
vec4 program() { return vec4(T0.xyz, 1.0); })";

const char* const kPsSceneDepthSub = R"(
uniform sampler2D s1;
vec4 program() { return vec4(T0.xyz - texture(s1, T1.xy).rgb, 1.0); })";

const char* const kPsRenderDepthSub = R"(
uniform sampler2D s0; uniform sampler2D s1;
vec4 program() {
  float d = texture(s0, T0.xy).r - texture(s1, T0.xy).r;
  return vec4(vec3(sat(d * c[0].x + c[0].y)), 1.0);
})";

const char* const kPsClearDepth = R"(
vec4 program() { return c[0]; })";

const char* const kPsLightning = R"(
uniform sampler2D s0; uniform sampler2D s1;
vec4 program() {
  vec4 t0 = texture(s0, T0.xy);
  vec4 t1 = texture(s1, T1.xy);
  float g = sat(dot(t0.rgb, c[0].rgb));
  vec3 A = sat(g * c[1].rgb);
  float a = sat(4.0 * (g * c[2].w + c[2].z));
  vec3 B = sat(A + a);
  float w = sat(t1.a * c[1].a);
  vec3 C = sat(sat(4.0 * (B * c[3].w + c[3].rgb)) + c[0].w);
  return sat(w * vec4(C, w) + (1.0 - w) * t0);
})";

const char* const kPsColorCorrection = R"(
uniform sampler2D s0;
vec4 program() {
  vec4 t0 = texture(s0, T0.xy);
  return vec4(sat(t0.rgb + sat(4.0 * c[0].a * sat(t0.rgb - c[0].rgb))), t0.a);
})";

// PERMUTATION 1 adds the height fog of c3.
const char* const kPsDeepLand = R"(
uniform sampler2D s0;
vec4 program() {
  vec4 T = texture(s0, T0.xy);
  vec3 L = c[4].rgb * D0.rgb;
  float k = max(1.0 - 2.0 * max(L.r, max(L.g, L.b)), 0.0);
  L = L + c[5].rgb * k;
  L = L * clamp(L.r + L.g + L.b, 1.0, 1.2);
  vec3 d = c[1].xyz - T1.xyz;
#if PERMUTATION == 1
  float h = max(c[2].w - T1.y, 1.0);
  float f = min(dot(d, d) * c[3].x + c[3].y, h * h * c[2].x + c[2].y);
#else
  float f = sat(dot(d, d) * c[2].x + c[2].y);
#endif
  f = max(f, 0.0);
  return vec4(T.rgb * L * f + c[6].rgb * (1.0 - f), 1.0);
})";

const char* const kPsSectorMask = R"(
uniform sampler2D s0;
vec4 program() {
  vec4 t = texture(s0, T0.xy);
  float dx = abs(T0.x - c[1].x);
  float dy = (c[1].y - T0.y) * c[1].z;
  float ex = dx - c[0].x * c[0].z, ey = dy - c[0].y * c[0].z;
  bool outside = ex * ex + ey * ey >= c[0].w;
  bool ahead = dx * c[0].y - dy * c[0].x >= 0.0;
  return vec4(t.rgb, outside && !ahead ? 0.0 : t.a);
})";

const char* const kPsAnaglyph = R"(
uniform sampler2D s0; uniform sampler2D s1;
vec4 program() {
  vec4 l = texture(s0, T0.xy);
  vec4 r = texture(s1, T0.xy);
  mat3 ML = transpose(mat3(0.4154, 0.4710, 0.1669, -0.0458, -0.0484, -0.0257, -0.0547, -0.0615, 0.0128));
  mat3 MR = transpose(mat3(-0.0109, -0.0364, -0.0060, 0.3756, 0.7333, 0.0111, -0.0651, -0.1287, 1.2971));
  vec3 A = sat(ML * l.rgb + MR * r.rgb);
  return 0.5 * (vec4(A, 1.0) + vec4(l.r, r.g, r.b, r.a));
})";

// ---- vertex programs ----

// With POINT_SPRITES (vsPointSprites): a size by distance, no colour factor.
const char* const kVsParticles = R"(
void program() {
  vec4 p = m4(vec4(a_pos.xyz, 1.0), 4);
  oPos = m4(p, 0);
  float f = clamp(dot(p.xyz, p.xyz) * c[9].x + c[9].y, c[9].z, c[9].w);
#ifdef POINT_SPRITES
  oPts = a_psize * c[8].x / length(p.xyz);
  oD0 = a_color0 * f;
#else
  oD0 = a_color0 * f * c[10];
  oT0 = a_tex0;
#endif
})";

// The water of the landscape, in two forms. The first (vsWater) puts the
// vertex on the water plane c3.w, takes the bump coordinates from the
// position and the matrix rows from the constant axes; PERMUTATION bit 0
// adds second bump coordinates (and moves the eye vector into oT5), bit 1
// takes the depth fog term. The second (vsWater2, SECOND_FORM) takes the
// bump coordinates from the first coordinate set, the height per vertex and
// the rows from the vertex normal held in the second set; PERMUTATION 1:
// second bump coordinates; 2: those and the depth fog term; 3: the depth fog
// term; 4: no fog factor.
const char* const kVsWater = R"(
#ifdef SECOND_FORM
#define SECOND_BUMP (PERMUTATION == 1 || PERMUTATION == 2)
#define DEPTH_FOG (PERMUTATION == 2 || PERMUTATION == 3)
#define NO_FOG (PERMUTATION == 4)
#else
#define SECOND_BUMP ((PERMUTATION & 1) != 0)
#define DEPTH_FOG ((PERMUTATION & 2) != 0)
#define NO_FOG 0
#endif
void program() {
  vec4 P = vec4(a_pos.x * c[0].x, a_pos.y * c[0].y, a_pos.z * c[0].x, a_pos.w * c[0].x);
#ifdef SECOND_FORM
  vec4 uv = vec4(a_tex0.x, a_tex0.y, a_tex0.y, 1.0);
  oT0 = vec4(dot(uv, c[1]), dot(uv, c[30]), c[3].x, c[3].y);
  float h = c[0].w * a_tex1.w + c[0].z;
  // The water normal's components are stored as the low byte of c x 255:
  // bytes above 127 of the two level axes are negative. The height axis of
  // a water surface's normal never points down, so its byte is read as it
  // stands (an upright normal's 1 is stored as 255, which a signed reading
  // would take for -1/255 and turn the normal over). A frame whose third
  // axis is the normal, in the axes the flat water's rows use (x, then the
  // level axis z, then up), so that level water reflects as the first form.
  vec3 q = floor(a_tex1.xyz * 255.0 + 0.5);
  q = (q - step(vec3(127.5), q) * vec3(256.0, 0.0, 256.0)) / 255.0;
  vec3 n = length(q) > 0.0 ? normalize(q).xzy : vec3(0.0, 0.0, 1.0);
  vec3 t = vec3(1.0, 0.0, 0.0) - n.x * n;
  t = dot(t, t) > 1e-8 ? normalize(t) : vec3(0.0, 1.0, 0.0);
  vec3 b = cross(n, t);
#else
  P.x = P.x * c[32].x + c[32].z;
  P.z = P.z * c[32].y + c[32].w;
  oT0 = vec4(dot(P, c[1]), dot(P, c[30]), c[3].x, c[3].y);
  float h = c[3].w;
  vec3 t = vec3(c[3].y, c[3].x, c[3].x), b = vec3(c[3].x, c[3].y, c[3].x);
  vec3 n = vec3(c[3].x, -c[3].x * c[3].y, c[3].y);
#endif
#ifdef SECOND_FORM
  vec3 D = clamp(vec3(h - P.y) * c[2].w, c[3].x, c[3].y);
#else
  vec3 D = clamp((c[2].xyz - P.y) * c[2].w, c[3].x, c[3].y);
#endif
  float ground = P.y;
  P.y = h;
  oPos = m4(P, 7);
  vec4 E = P - c[4];
  float L = length(E.xyz);
  vec3 e = E.xyz / L;
  float s = clamp((L + c[5].x) * c[5].y, c[3].x, c[3].y);
  s = s * s * c[5].z;
  vec3 x = s * t, y = s * b;
  // The rows of the matrix turning the bump normal, the eye vector in their
  // fourth values unless second bump coordinates take oT4 and oT5; without
  // them oT4 and oT5 carry the camera and the water point (y negated) and
  // oT4.w the ground height, for the open-water programs.
#if SECOND_BUMP
  oT1.xyz = vec3(x.x, y.x, n.x);
  oT2.xyz = vec3(x.y, y.y, n.y);
  oT3.xyz = vec3(x.z, y.z, n.z);
  oT4 = vec4(P.x * c[29].x + c[29].z, P.z * c[29].y + c[29].w, c[3].x, c[3].y);
  oT5.xyz = vec3(-e.x, e.y, -e.z);
#else
  oT1 = vec4(x.x, y.x, n.x, -e.x);
  oT2 = vec4(x.y, y.y, n.y, e.y);
  oT3 = vec4(x.z, y.z, n.z, -e.z);
  oT4 = vec4(c[4].x, -c[4].y, c[4].z, ground);
  oT5.xyz = vec3(P.x, -P.y, P.z);
#endif
  float F = dot(e, vec3(c[3].x, c[3].y, c[3].x)) * c[12].x + c[12].y;
#if NO_FOG
  float fog = 1.0;
#elif DEPTH_FOG && defined(SECOND_FORM)
  float d = max(c[27].w - h, 0.0);
  float fog = min(d * d * c[27].x + c[27].y, c[3].y);
#elif DEPTH_FOG
  float d = max(c[27].w - c[3].w, 0.0);
  float fog = min(L * L * c[31].x + c[31].y, d * d * c[27].x + c[27].y);
#else
  float fog = min(L * L * c[27].x + c[27].y, c[3].y);
#endif
  oD0 = vec4(D.y * F * c[28].rgb, (F * c[3].z + c[3].z) * D.x * fog * c[12].z);
  oD1 = c[13];
})";

// The projected position in texture space for the refraction pass.
const char* const kVsWaterRefr = R"(
void program() {
  vec4 P = vec4(a_pos.x * c[0].x, a_pos.y * c[0].y, a_pos.z * c[0].x, a_pos.w * c[0].x);
  P.y = c[3].w;
  vec4 R = m4(P, 7);
  oPos = R;
  oT0 = vec4(dot(P, c[1]), dot(P, c[5]), 0.0, 1.0);
  oT1 = vec4((R.x * c[2].x + R.w - R.w * c[2].z) * c[3].z, (R.y * c[2].y + R.w - R.w * c[2].w) * c[3].z, R.z, R.w);
})";

const char* const kVsWaterRefr2 = R"(
void program() {
  vec4 P = vec4(a_pos.x * c[0].x, a_pos.y * c[0].y, a_pos.z * c[0].x, a_pos.w * c[0].x);
  P.y = c[0].w * a_tex1.w + c[0].z;
  vec4 R = m4(P, 7);
  oPos = R;
  vec4 uv = vec4(a_tex0.x, a_tex0.y, a_tex0.y, 1.0);
  oT0 = vec4(dot(uv, c[1]), dot(uv, c[5]), 0.0, 1.0);
  oT1 = vec4((R.x * c[2].x + R.w - R.w * c[2].z) * c[3].z, (R.y * c[2].y + R.w - R.w * c[2].w) * c[3].z, R.z, R.w);
})";

const char* const kVsWaterBumpBX2 = R"(
void program() {
  oPos = a_pos;
  oT0 = a_tex0;
})";

const char* const kVsWaterFoam = R"(
void program() {
  vec4 w = m4(vec4(a_pos.xyz, 1.0), 6);
  oPos = m4(w, 0);
  vec3 d = w.xyz - c[4].xyz;
  oT0 = vec4(a_color0.x * c[10].y, a_color0.y * c[10].y + c[10].x, 0.0, 1.0);
  oD0 = vec4(a_color0.z * min(dot(d, d) * c[5].x + c[5].y, c[10].w));
})";

// With SHADOW (vsLandscapeShadow): z at least c8.x (times w).
const char* const kVsLandscape = R"(
void program() {
  vec4 P = a_pos * c[12].ywyy;
  vec4 p = m4(P, 0);
#ifdef SHADOW
  p.z = max(p.z, c[8].x * p.w);
#endif
  oPos = p;
  oT1 = p;
  oT0 = vec4(0.0);
})";

const char* const kVsZoomBlur = R"(
void program() {
  oPos = a_pos;
  oD0 = a_color0;
  oT0 = a_tex0;
  oT1 = (c[0] - (0.5 * a_pos + 0.5)) * 0.25 + 0.5;
})";

// With WATER_DEPTH (vsWaterDepth): the height from c0.w and the squared
// distance.
const char* const kVsLandDepth = R"(
void program() {
  vec4 P = vec4(a_pos.x * c[0].x + c[20].x, a_pos.y * c[0].y + c[20].y, a_pos.z * c[0].x + c[20].z, 1.0);
#ifdef WATER_DEPTH
  P.y = c[0].w;
#endif
  vec4 p = m4(P, 2);
  oPos = p;
  vec3 d = P.xyz - c[1].xyz;
#ifdef WATER_DEPTH
  oT0 = vec4(dot(d, d));
#else
  oT0 = vec4(length(d));
#endif
  oT1 = vec4(p.x / p.w * 0.5 + 0.5, p.z / p.w, 0.0, 1.0);
})";

const char* const kVsWaterSM2 = R"(
void program() {
  vec4 P = vec4(a_pos.x * c[4].x, a_pos.y * c[4].y, a_pos.z * c[4].x, a_pos.w * c[4].x);
  float h = c[5].w;
  vec4 clip = c[0] * P.x + c[1] * h + c[2] * P.z + c[3] * P.w;
  oPos = clip;
  oT2 = vec4((clip.x / clip.w + 1.0) * 0.5, (1.0 - clip.y / clip.w) * 0.5, 0.0, 1.0);
  vec2 B = vec2(P.x * c[8].x, P.z * c[8].y);
  oT0 = vec4(B * 0.03125, 0.0, 1.0);
  oT4 = vec4(B * 0.0625, 0.0, 1.0);
  oT1 = vec4(P.x, h, P.z, P.y);
  oT3 = vec4(vec3(P.x, h, P.z) - c[6].xyz, 1.0);
})";

const char* const kVsDeepLand = R"(
void program() {
  vec4 P = vec4(a_pos.x * c[4].x, a_pos.y * c[4].y, a_pos.z * c[4].x, 1.0);
  oPos = m4(P, 0);
  oT0 = vec4(P.x * c[4].z, P.z * c[4].w, 0.0, 1.0);
  oT1 = P;
  oT2 = P;
  oD0 = vec4(vec3(max(-c[6].y, 0.0)), 1.0);
})";

// PERMUTATION 0 takes w = 1, 1 the position's own w.
const char* const kVsPositionTexture = R"(
void program() {
#if PERMUTATION == 1
  oPos = cols(a_pos, 0);
#else
  oPos = cols(vec4(a_pos.xyz, 1.0), 0);
#endif
  oT0 = a_tex0;
})";

}  // namespace builtin_programs_glsl

void BuiltinProgramsRegisterSources() {
    using namespace builtin_programs_glsl;
    static const std::vector<std::pair<platform::DWORD, std::string>> sources = [] {
        const auto vertex = [](const char* body, const char* define = nullptr) {
            return (define ? std::string("#define ") + define + "\n" : std::string()) + kVertexHelpers + body;
        };
        return std::vector<std::pair<platform::DWORD, std::string>>{
            {1, kPsBloom}, {2, kPsBlur}, {3, kPsConstC7}, {4, kPsTexture}, {5, kPsMinimap}, {6, kPsWater},
            {7, kPsWaterBump2}, {8, kPsWaterBumpBX2}, {9, kPsWaterRefr}, {10, kPsYUV2RGB}, {11, kPsZoomBlur},
            {12, kPsWaterOpen}, {13, std::string("#define DEEP_FOG\n") + kPsWaterOpen}, {14, kPsRenderDepth}, {15, kPsSceneDepth},
            {16, kPsSceneDepthSub}, {17, kPsRenderDepthSub}, {18, kPsClearDepth}, {19, kPsLightning},
            {20, kPsColorCorrection}, {21, kPsDeepLand}, {24, kPsSectorMask}, {25, kPsAnaglyph},
            {101, vertex(kVsParticles)}, {102, vertex(kVsParticles, "POINT_SPRITES")}, {103, vertex(kVsWater)}, {106, vertex(kVsWaterRefr)},
            {107, vertex(kVsWater, "SECOND_FORM")}, {112, vertex(kVsWaterRefr2)}, {113, vertex(kVsWaterBumpBX2)},
            {114, vertex(kVsWaterFoam)}, {115, vertex(kVsLandscape)}, {116, vertex(kVsLandscape, "SHADOW")}, {117, vertex(kVsZoomBlur)},
            {118, vertex(kVsLandDepth)}, {119, vertex(kVsLandDepth, "WATER_DEPTH")}, {120, vertex(kVsWaterSM2)}, {122, vertex(kVsDeepLand)},
            {124, vertex(kVsPositionTexture)},
        };
    }();
    for (const auto& [id, text] : sources) platform::SetShaderProgramSource(id, text.c_str());
}

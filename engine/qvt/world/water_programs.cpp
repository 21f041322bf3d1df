#include "engine/qvt/world/water_programs.h"

#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"

#include "platform/d3d9/shader_tokens.h"

#include <array>
#include <string>
#include <vector>

using platform::DWORD;

namespace water_programs_glsl {

constexpr DWORD kWaterProgramFirst = 300;
constexpr DWORD kVs20 = 0xFFFE0200u, kPs20 = 0xFFFF0200u;

// Vertex bodies read a_pos and a_tex0 and the float4 registers c[]; every
// matrix arrives as its four rows and is applied to a row vector.
const char* const kHelpers = R"(
vec4 rows(vec4 v, int r) { return c[r] * v.x + c[r + 1] * v.y + c[r + 2] * v.z + c[r + 3] * v.w; }
// The grid corners c[k] ... c[k + 3] (v = 0 row first) interpolated at uv,
// kept homogeneous.
vec4 corner_mix(vec2 uv, int k) { return mix(mix(c[k], c[k + 1], uv.x), mix(c[k + 2], c[k + 3], uv.x), uv.y); }
vec2 plane_xz(vec2 uv, int k) { vec4 h = corner_mix(uv, k); return h.xz / h.w; }
)";

// The stencil quad: world x view-projection in c0 ... c3; colour nothing.
const char* const kVsMaskQuad = R"(
void program() {
  oPos = rows(vec4(a_pos.xyz, 1.0), 0);
  oT0 = a_tex0;
})";
const char* const kPsMaskQuad = R"(
vec4 program() { return vec4(0.0); })";

// The surface: c0 ... c3 view-projection, c4 eye, c5 ... c8 view, c9 (near,
// far, refraction scale, water level), c10 ... c13 the grid corners.
// Outputs: T0 the direction from the eye, T1 the screen position and the
// refraction strength, T2 the grid (u, v) and the visibility.
const char* const kVsSurface = R"(
void program() {
  vec2 uv = a_tex0.xy;
  vec2 xz = plane_xz(uv, 10);
  vec4 P = vec4(xz.x, c[9].w, xz.y, 1.0);
  vec4 clip = rows(P, 0);
  oPos = clip;
  oT0 = vec4(normalize(P.xyz - c[4].xyz / c[4].w), 0.0);
  vec4 q = rows(vec4(xz.x, 0.0, xz.y, 1.0), 0);
  float d = q.z / q.w;
  float zView = rows(P, 5).z;
  float t = 1.0 - min(1.0, 20.0 * (1.0 - zView / c[9].y));
  float visibility = min(1.0, 1.0 / exp2(5.77078 * t));
  oT1 = vec4(clip.x / clip.w * 0.5 + 0.5, clip.y / clip.w * -0.5 + 0.5, c[9].z / d, 1.0);
  oT2 = vec4(uv, visibility, 1.0);
})";
// s0 height and normal map (x red, z green, up blue), s1 Fresnel, s2 the
// frame copy, s3 and s4 the two skies; c0 fade colour, c1 tint, c2 (Fresnel
// bias, sky blend).
const char* const kPsSurface = R"(
uniform sampler2D s0; uniform sampler2D s1; uniform sampler2D s2;
uniform samplerCube s3; uniform samplerCube s4;
vec4 program() {
  vec4 m = texture(s0, T2.xy);
  vec3 N = normalize(2.0 * vec3(m.r, m.b, m.g) - 1.0);
  vec3 d = normalize(T0.xyz);
  vec3 r = normalize(d - 2.0 * dot(d, N) * N);
  float rn = dot(r, N);
  float f = texture(s1, vec2(rn, rn)).r;
  vec3 refraction = texture(s2, T1.xy - T1.z * N.xz).rgb;
  vec3 sky = mix(texture(s3, r).rgb, texture(s4, r).rgb, c[2].y);
  float w = sat(f + c[2].x);
  vec3 colour = mix(refraction + c[1].rgb, sky, w);
  return vec4(mix(c[0].rgb, colour, T2.z), 1.0);
})";

// The grid into the map: c0.x the noise scale, c1 ... c4 the corners.
const char* const kVsHeightMap = R"(
void program() {
  vec2 uv = a_tex0.xy;
  oPos = vec4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, 0.0, 1.0);
  vec2 P = plane_xz(uv, 1);
  oT0 = vec4(P * c[0].x / 128.0, 0.0, 1.0);
  oT1 = vec4(P * c[0].x / 8.0, 0.0, 1.0);
})";
const char* const kPsHeightMap = R"(
uniform sampler2D s0;
vec4 program() { return vec4(0.0, 0.0, 0.0, texture(s0, T0.xy).r + texture(s0, T1.xy).g - 0.5); })";

// c0 (1 / width, 1 / height, 2 x strength, 1); the plane spans of ten
// texels along u (T1) and along v (T2).
const char* const kVsNormalMap = R"(
void program() {
  vec2 uv = a_tex0.xy;
  oPos = vec4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, 0.0, 1.0);
  vec2 du = vec2(10.0 * c[0].x, 0.0), dv = vec2(0.0, 10.0 * c[0].y);
  oT0 = vec4(uv, 0.0, 1.0);
  oT1 = vec4(plane_xz(uv + du, 1) - plane_xz(uv - du, 1), 0.0, 1.0);
  oT2 = vec4(plane_xz(uv + dv, 1) - plane_xz(uv - dv, 1), 0.0, 1.0);
})";
// s0 the heights (alpha), read a texel either side.
const char* const kPsNormalMap = R"(
uniform sampler2D s0;
vec4 program() {
  vec2 uv = T0.xy;
  vec2 du = vec2(c[0].x, 0.0), dv = vec2(0.0, c[0].y);
  float hu = (texture(s0, uv + du).a - texture(s0, uv - du).a) * c[0].z;
  float hv = (texture(s0, uv + dv).a - texture(s0, uv - dv).a) * c[0].z;
  vec3 A = vec3(T1.x, hu, T1.y);
  vec3 B = vec3(T2.x, hv, T2.y);
  vec3 N = normalize(cross(B, A));
  return vec4(N.x * 0.5 + 0.5, N.z * 0.5 + 0.5, N.y * 0.5 + 0.5, texture(s0, uv).a);
})";

// The full-screen quad of the quad-and-grid buffer.
const char* const kVsQuad = R"(
void program() {
  oPos = vec4(a_pos.xy, 0.0, 1.0);
  oT0 = a_tex0;
})";
const char* const kPsTileHeight = R"(
uniform sampler2D s0;
vec4 program() { return vec4(texture(s0, 2.0 * T0.xy).r + texture(s0, T0.xy).g - 0.5); })";
// c0 (du, dv, strength, 1); s0 the tile heights.
const char* const kPsTileNormal = R"(
uniform sampler2D s0;
vec4 program() {
  vec2 uv = T0.xy;
  float du = c[0].x, dv = c[0].y;
  float hx = texture(s0, uv + vec2(du, 0.0)).r - texture(s0, uv - vec2(du, 0.0)).r;
  float hy = texture(s0, uv + vec2(0.0, dv)).r - texture(s0, uv - vec2(0.0, dv)).r;
  vec3 N = normalize(vec3(-2.0 * dv * 0.001 * hx, -2.0 * du * 0.001 * hy, 4.0 * du * dv));
  return vec4(N * 0.5 + 0.5, 1.0);
})";
// Octave i on stage i at 2^(i mod 4) times the coordinates; c0.x the offset.
const char* const kPsPacking = R"(
uniform sampler2D s0; uniform sampler2D s1; uniform sampler2D s2; uniform sampler2D s3;
uniform sampler2D s4; uniform sampler2D s5; uniform sampler2D s6; uniform sampler2D s7;
vec4 program() {
  vec2 uv = T0.xy;
  float r = texture(s0, uv).r + texture(s1, 2.0 * uv).r + texture(s2, 4.0 * uv).r + texture(s3, 8.0 * uv).r;
  float g = texture(s4, uv).r + texture(s5, 2.0 * uv).r + texture(s6, 4.0 * uv).r + texture(s7, 8.0 * uv).r;
  return vec4(r - c[0].x, g - c[0].x, 0.0, 1.0);
})";

struct program_text_s {
    const char* vertex;
    const char* pixel;
};

const program_text_s kTexts[static_cast<int>(WaterProgram_e::Count)] = {
    {kVsMaskQuad, kPsMaskQuad},   {kVsSurface, kPsSurface}, {kVsHeightMap, kPsHeightMap},
    {kVsNormalMap, kPsNormalMap}, {kVsQuad, kPsTileHeight}, {kVsQuad, kPsTileNormal},
    {kVsQuad, kPsPacking},
};

// The token arrays, kept for the whole run (the shaders borrow them).
const std::vector<DWORD>& tokens_of(WaterProgram_e program, bool pixel) {
    static const std::array<std::vector<DWORD>, 2 * static_cast<int>(WaterProgram_e::Count)> table = [] {
        std::array<std::vector<DWORD>, 2 * static_cast<int>(WaterProgram_e::Count)> t;
        for (int i = 0; i < static_cast<int>(WaterProgram_e::Count); ++i)
            for (const bool ps : {false, true})
                t[static_cast<std::size_t>(2 * i + (ps ? 1 : 0))] = platform::MakeShaderTokens(
                    ps ? kPs20 : kVs20, WaterProgramId(static_cast<WaterProgram_e>(i), ps), 0);
        return t;
    }();
    return table[static_cast<std::size_t>(2 * static_cast<int>(program) + (pixel ? 1 : 0))];
}

}  // namespace water_programs_glsl

DWORD WaterProgramId(WaterProgram_e program, bool pixel) {
    return water_programs_glsl::kWaterProgramFirst + 2u * static_cast<DWORD>(program) + (pixel ? 1u : 0u);
}

void WaterProgramsRegisterSources() {
    using namespace water_programs_glsl;
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> t;
        for (const program_text_s& p : kTexts) {
            t.push_back(std::string(kHelpers) + p.vertex);
            t.emplace_back(p.pixel);
        }
        return t;
    }();
    for (std::size_t i = 0; i < texts.size(); ++i)
        platform::SetShaderProgramSource(kWaterProgramFirst + static_cast<DWORD>(i), texts[i].c_str());
}

void WaterShaderPair_t::Create(WaterProgram_e program) {
    WaterProgramsRegisterSources();
    if (vs == nullptr) vs = RenderVertexShader_c::Create(water_programs_glsl::tokens_of(program, false).data(), false);
    if (ps == nullptr) ps = RenderPixelShader_c::Create(water_programs_glsl::tokens_of(program, true).data(), false);
}

void WaterShaderPair_t::Release() {
    RenderReleaseObject(vs);
    RenderReleaseObject(ps);
    vs = nullptr;
    ps = nullptr;
}

void WaterShaderPair_t::Bind() const {
    if (vs != nullptr) vs->Bind();
    if (ps != nullptr) ps->Bind();
}

// The GLSL of the layer's programs that have one so far (the 2D programs;
// the lit, additive and shadow object programs in their unskinned,
// untextured-extras form):
// program 0x480000 + the library file's index, its variant as PERMUTATION.
// Vertex programs read the D3D registers c[] and write oPos, oT0…; pixel
// programs read c[] (the pixel constants), T0… and the samplers sN of their
// stages, and answer the colour.
#include "engine/hw3d/shader_library.h"

#include "platform/d3d9/shader_tokens.h"

namespace hw3d {

namespace {

// The 2D program: pixel positions through vOffset (c0) to clip space, the
// vertex colour and the first coordinate set passed on.
const char* const kFixedVertex = R"(
void program() {
  oPos = vec4(2.0 * (a_pos.x * c[0].x + c[0].z), 2.0 * (a_pos.y * c[0].y + c[0].w), a_pos.z, 1.0);
  oD0 = a_color0;
  oT0 = a_tex0;
}
)";

// The vertex colour, times the stage-0 texture when TEXTURE0 is on and the
// tint tfactor (c0) when TFACTOR is on (variant index: colour operation
// + 5 TEXTURE0 + 10 TFACTOR).
const char* const kFixedPixel = R"(
uniform sampler2D s0;
vec4 program() {
  vec4 colour = D0;
  if ((PERMUTATION / 5) % 2 == 1) colour *= texture(s0, T0.xy);
  if (PERMUTATION / 10 == 1) colour *= c[0];
  return colour;
}
)";

// The colour matrix: rows c0 … c2 applied to the texel's colour.
const char* const kMonochromePixel = R"(
uniform sampler2D s0;
vec4 program() {
  vec4 t = texture(s0, T0.xy);
  return vec4(dot(c[0].rgb, t.rgb), dot(c[1].rgb, t.rgb), dot(c[2].rgb, t.rgb), t.a);
}
)";

// Colour correction: texel × mulColor (c1) − minColor (c0).
const char* const kBloomDivPixel = R"(
uniform sampler2D s0;
vec4 program() { return texture(s0, T0.xy) * c[1] - c[0]; }
)";

// Nine taps along one axis: weights in c0 … c2, offsets in c3 … c5.
const char* const kBlurPixel = R"(
uniform sampler2D s0;
vec4 program() {
  vec4 sum = vec4(0.0);
  for (int i = 0; i < 9; ++i) {
    float o = c[3 + i / 4][i % 4];
    vec2 at = PERMUTATION == 1 ? vec2(o, 0.0) : vec2(0.0, o);
    sum += c[i / 4][i % 4] * texture(s0, T0.xy + at);
  }
  return sum;
}
)";

// A bone in three registers from `first` (the transposed 4 x 3 matrix).
const char* const kLight3DVertex = R"(
vec3 boneRow(int first, vec4 p) { return vec3(dot(c[first], p), dot(c[first + 1], p), dot(c[first + 2], p)); }
void program() {
  vec4 p = vec4(a_pos.xyz, 1.0);
  vec4 w = vec4(boneRow(11, p), 1.0);
  vec3 n = vec3(dot(c[11].xyz, a_normal.xyz), dot(c[12].xyz, a_normal.xyz), dot(c[13].xyz, a_normal.xyz));
  oPos = vec4(dot(c[0], w), dot(c[1], w), dot(c[2], w), dot(c[3], w));
  oT0 = a_tex0;
  oT1 = vec4(n, 0.0);
}
)";

// The six-direction ambient cube (c4 … c9: +x, −x, +y, −y, +z, −z) over the
// squared normal, plus the ambient colour, on the diffuse texture.
const char* const kLight3DPixel = R"(
uniform sampler2D s0;
vec4 program() {
  vec3 n = normalize(T1.xyz);
  vec3 q = n * n;
  vec3 cube = q.x * (n.x >= 0.0 ? c[4].rgb : c[5].rgb) + q.y * (n.y >= 0.0 ? c[6].rgb : c[7].rgb) +
              q.z * (n.z >= 0.0 ? c[8].rgb : c[9].rgb);
  vec4 t = texture(s0, T0.xy);
  return vec4(t.rgb * (cube + c[0].rgb), t.a * c[1].a);
}
)";

const char* const kAddLight3DVertex = R"(
void program() {
  vec4 p = vec4(a_pos.xyz, 1.0);
  vec4 w = vec4(dot(c[12], p), dot(c[13], p), dot(c[14], p), 1.0);
  vec3 n = vec3(dot(c[12].xyz, a_normal.xyz), dot(c[13].xyz, a_normal.xyz), dot(c[14].xyz, a_normal.xyz));
  oPos = vec4(dot(c[0], w), dot(c[1], w), dot(c[2], w), dot(c[3], w));
  oT0 = a_tex0;
  oT1 = vec4(n, 0.0);
  oT2 = vec4(c[5].xyz, 0.0);
}
)";

// A directional light: the diffuse colour by the normal's turn to the light.
const char* const kAddLight3DPixel = R"(
uniform sampler2D s0;
vec4 program() {
  vec3 n = normalize(T1.xyz);
  vec3 d = T2.xyz;
  float k = dot(d, d) > 0.0 ? max(0.0, dot(n, -normalize(d))) : 0.0;
  vec4 t = texture(s0, T0.xy);
  return vec4(t.rgb * c[1].rgb * k, t.a * c[1].a);
}
)";

// World-view bone in c2 … c4; the projection's used terms in c0, c1.
const char* const kShadow3DVertex = R"(
void program() {
  vec4 p = vec4(a_pos.xyz, 1.0);
  vec3 v = vec3(dot(c[2], p), dot(c[3], p), dot(c[4], p));
  oPos = vec4(v.x * c[0].x, v.y * c[0].y, v.z * c[0].z + c[1].z, v.z * c[0].w + c[1].w);
  oT0 = vec4(oPos.z, oPos.w, 0.0, 0.0);
}
)";

const char* const kShadow3DPixel = R"(
vec4 program() {
  float depth = T0.y != 0.0 ? T0.x / T0.y : 0.0;
  return vec4(depth, depth, depth, c[1].a);
}
)";

}  // namespace

void registerShaderSources() {
    constexpr platform::DWORD first = 0x00480000;
    platform::SetShaderProgramSource(first + 0, kFixedVertex);
    platform::SetShaderProgramSource(first + 1, kFixedPixel);
    platform::SetShaderProgramSource(first + 12, kBloomDivPixel);
    platform::SetShaderProgramSource(first + 14, kBlurPixel);
    platform::SetShaderProgramSource(first + 16, kMonochromePixel);
    platform::SetShaderProgramSource(first + 6, kLight3DVertex);
    platform::SetShaderProgramSource(first + 7, kLight3DPixel);
    platform::SetShaderProgramSource(first + 8, kAddLight3DVertex);
    platform::SetShaderProgramSource(first + 9, kAddLight3DPixel);
    platform::SetShaderProgramSource(first + 10, kShadow3DVertex);
    platform::SetShaderProgramSource(first + 11, kShadow3DPixel);
}

}  // namespace hw3d

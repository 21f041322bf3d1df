// The GLSL of the layer's 2D and post-effect programs (the object and the
// further screen programs have files of their own):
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

}  // namespace

void registerShaderSources() {
    constexpr platform::DWORD first = 0x00480000;
    platform::SetShaderProgramSource(first + 0, kFixedVertex);
    platform::SetShaderProgramSource(first + 1, kFixedPixel);
    platform::SetShaderProgramSource(first + 12, kBloomDivPixel);
    platform::SetShaderProgramSource(first + 14, kBlurPixel);
    platform::SetShaderProgramSource(first + 16, kMonochromePixel);
    registerObjectShaderSources();
    registerScreenShaderSources();
}

}  // namespace hw3d

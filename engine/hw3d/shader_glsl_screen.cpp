// The GLSL of the screen programs beside the 2D and post-effect ones:
// cosine up-sampling, tone mapping, the normal-map display, the depth
// displays, the Psp texture functions and the depth of field. Each reads
// its texel at T0 (the fixed vertex program's coordinates) unless said.
#include "engine/hw3d/shader_library.h"

#include "platform/d3d9/shader_tokens.h"

#include <string>
#include <utility>
#include <vector>

namespace hw3d {

namespace {

// Up-sampling by cosine weights: the four texels around the point (texsize
// c0: width, height, 1 / width, 1 / height), weighted by
// 0.5 − 0.5 cos(π f) of the point's place f between their centres.
const char* const kMul4CosPixel = R"(
uniform sampler2D s0;
vec4 program() {
  vec2 p = T0.xy * c[0].xy - 0.5;
  vec2 base = floor(p);
  vec2 f = 0.5 - 0.5 * cos(3.14159265 * (p - base));
  vec2 at = (base + 0.5) * c[0].zw;
  vec4 t00 = texture(s0, at), t10 = texture(s0, at + vec2(c[0].z, 0.0));
  vec4 t01 = texture(s0, at + vec2(0.0, c[0].w)), t11 = texture(s0, at + c[0].zw);
  return mix(mix(t00, t10, f.x), mix(t01, t11, f.x), f.y);
}
)";

// (texel − minColor (c1)) × mulColor (c0).
const char* const kTonemappingPixel = R"(
uniform sampler2D s0;
vec4 program() { return sat((texture(s0, T0.xy) - c[1]) * c[0]); }
)";

// A normal-map texel made unit length again after filtering, shown as a
// colour; alpha the texel's by the vertex colour's.
const char* const kColorNormal2DPixel = R"(
uniform sampler2D s0;
vec4 program() {
  vec4 t = texture(s0, T0.xy);
  vec3 n = bx2(t.rgb);
  float l = dot(n, n);
  n = l > 0.0 ? n * inversesqrt(l) : vec3(0.0);
  return vec4(n * 0.5 + 0.5, t.a * D0.a);
}
)";

// The pixel's own depth as grey over zrange (c0: near, far − near,
// 1 / (far − near)).
const char* const kShowDepthPixel = R"(
vec4 program() {
  float g = sat((gl_FragCoord.z - c[0].x) * c[0].z);
  return vec4(g, g, g, 1.0);
}
)";

// A depth texture's first channel as grey over zrange; PLATFORM 0 reads a
// depth-format texture, 1 a colour one, alike on this device.
const char* const kShowDepthTexturePixel = R"(
uniform sampler2D s0;
vec4 program() {
  float g = sat((texture(s0, T0.xy).r - c[0].x) * c[0].z);
  return vec4(g, g, g, 1.0);
}
)";

// The Psp texture functions on fragment colour f = vertex colour × P (c0)
// and texel t: COLOR_OPERATION 0 modulate, 1 decal, 2 blend with E (c1),
// 3 replace, 4 add; COLOR_DOUBLE doubles the colour; S (c2) is added last.
const char* const kStandart2DPspPixel = R"(
uniform sampler2D s0;
vec4 program() {
  vec4 f = D0 * c[0];
  vec4 t = texture(s0, T0.xy);
  vec4 v;
#if COLOR_OPERATION == 0
  v = f * t;
#elif COLOR_OPERATION == 1
  v = vec4(mix(f.rgb, t.rgb, t.a), f.a);
#elif COLOR_OPERATION == 2
  v = vec4(mix(f.rgb, c[1].rgb, t.rgb), f.a * t.a);
#elif COLOR_OPERATION == 3
  v = t;
#else
  v = vec4(f.rgb + t.rgb, f.a * t.a);
#endif
#if COLOR_DOUBLE
  v.rgb *= 2.0;
#endif
  v.rgb += c[2].rgb;
  return sat(v);
}
)";

// Depth of field: the sharp picture (stage 0) toward the blurred one
// (stage 1) by the depth (stage 2, first channel) away from the focus:
// sat(|depth − zrange.x| × zrange.z).
const char* const kDepthOfFieldPixel = R"(
uniform sampler2D s0;
uniform sampler2D s1;
uniform sampler2D s2;
vec4 program() {
  float k = sat(abs(texture(s2, T0.xy).r - c[0].x) * c[0].z);
  return mix(texture(s0, T0.xy), texture(s1, T0.xy), k);
}
)";

std::vector<std::pair<const char*, std::string>> screenTexts() {
    const auto with = [](const char* file, const char* body) {
        return std::pair<const char*, std::string>{file, shaderFileDefines(file) + body};
    };
    return {
        with("mul4cos.psl", kMul4CosPixel),
        with("tonemapping.psl", kTonemappingPixel),
        with("color_normal_2d.psl", kColorNormal2DPixel),
        with("show_depth.psl", kShowDepthPixel),
        with("show_depth_texture.psl", kShowDepthTexturePixel),
        with("standart_2d_psp.psl", kStandart2DPspPixel),
        with("depth_of_field.psl", kDepthOfFieldPixel),
    };
}

}  // namespace

void registerScreenShaderSources() {
    static const std::vector<std::pair<const char*, std::string>> texts = screenTexts();
    for (const auto& [file, text] : texts) platform::SetShaderProgramSource(shaderFileProgram(file), text.c_str());
    // The normal-map display's vertex program is the 2D one.
    if (const char* fixed = platform::ShaderProgramSource(shaderFileProgram("fixed.vsl")))
        platform::SetShaderProgramSource(shaderFileProgram("color_normal_2d.vsl"), fixed);
}

}  // namespace hw3d

// The GLSL of the full-screen families: the HDR bloom steps, the bloom's
// blend back into the picture and the variance shadow map's blur. Their
// vertices are the corners of the screen in clip space (POSITION0 alone);
// conventions as in material_programs_glsl.cpp.
//
// Screen coordinates: u = x / 2 + 1/2 and v = y x _ycorrection.x +
// _ycorrection.y (the owner sets the flip of its target), both moved by
// _uvoffset.xy. The blur's coordinates follow the picture's rows from the
// top (v = 1/2 - y / 2).
#include "engine/qvt/render/material_programs_internal.h"

namespace material_programs_post_glsl {

// oT0-oT3 four taps around the screen position: caster kind 0 all four on
// it (the bright pass), 1 along u and 2 along v, _uvoffset.z (u) or .w (v)
// apart.
const char* const kVsHdr = R"(
void program() {
  oPos = vec4(a_pos.xy, 0.0, 1.0);
  vec2 uv = vec2(a_pos.x * 0.5 + 0.5, a_pos.y * _ycorrection.x + _ycorrection.y) + _uvoffset.xy;
#if FX_S == 1
  vec2 step = vec2(_uvoffset.z, 0.0);
#elif FX_S == 2
  vec2 step = vec2(0.0, _uvoffset.w);
#else
  vec2 step = vec2(0.0);
#endif
  oT0 = vec4(uv - 1.5 * step, 0.0, 1.0);
  oT1 = vec4(uv - 0.5 * step, 0.0, 1.0);
  oT2 = vec4(uv + 0.5 * step, 0.0, 1.0);
  oT3 = vec4(uv + 1.5 * step, 0.0, 1.0);
}
)";

// Entry 0 keeps what lies above the darkening threshold; entry 1 averages
// the four taps and scales them by the darkening.
const char* const kPsHdr = R"(
vec4 program() {
#if FX_T
  vec4 sum = texture(tex_screen, T0.xy) + texture(tex_screen, T1.xy) + texture(tex_screen, T2.xy) +
             texture(tex_screen, T3.xy);
  return vec4(sum.rgb * 0.25 * _darkening.rgb, 1.0);
#else
  vec3 picture = texture(tex_screen, T0.xy).rgb;
  return vec4(max(picture - _darkening.rgb, vec3(0.0)), 1.0);
#endif
}
)";

const char* const kVsHdrBlend = R"(
void program() {
  oPos = vec4(a_pos.xy, 0.0, 1.0);
  oT0 = vec4(vec2(a_pos.x * 0.5 + 0.5, a_pos.y * _ycorrection.x + _ycorrection.y) + _uvoffset.xy, 0.0, 1.0);
}
)";

// The picture plus the bloom weighted by the darkening.
const char* const kPsHdrBlend = R"(
vec4 program() {
  vec4 picture = texture(tex_hdr, T0.xy);
  return vec4(picture.rgb + texture(tex_screen, T0.xy).rgb * _darkening.rgb, picture.a);
}
)";

const char* const kVsBlur = R"(
void program() {
  oPos = vec4(a_pos.xy, 0.0, 1.0);
  oT0 = vec4(a_pos.x * 0.5 + 0.5, 0.5 - a_pos.y * 0.5, 0.0, 1.0);
}
)";

// Five binomial taps (1 4 6 4 1) of both moments, one texel (smsize.x along
// u with entry 0, smsize.y along v with entry 1) apart.
const char* const kPsBlur = R"(
vec4 program() {
#if FX_T
  vec2 step = vec2(0.0, smsize.y);
#else
  vec2 step = vec2(smsize.x, 0.0);
#endif
  vec4 sum = 6.0 * texture(tex_shadowmap, T0.xy);
  sum += 4.0 * (texture(tex_shadowmap, T0.xy - step) + texture(tex_shadowmap, T0.xy + step));
  sum += texture(tex_shadowmap, T0.xy - 2.0 * step) + texture(tex_shadowmap, T0.xy + 2.0 * step);
  return sum * (1.0 / 16.0);
}
)";

const MaterialProgramConstant_t kPostVs[] = {{"_ycorrection", 23, 1}, {"_uvoffset", 24, 1}};
const MaterialProgramConstant_t kPostPs[] = {{"_darkening", 0, 1}};
const MaterialProgramSampler_t kHdrSamplers[] = {{"tex_screen", 0, false}};
const MaterialProgramSampler_t kHdrBlendSamplers[] = {{"tex_screen", 0, false}, {"tex_hdr", 1, false}};
const MaterialProgramConstant_t kBlurPs[] = {{"smsize", 0, 1}};
const MaterialProgramSampler_t kBlurSamplers[] = {{"tex_shadowmap", 0, false}};

}  // namespace material_programs_post_glsl

#define FX_POST_IN(c) c, MaterialListCount(c)

void MaterialAppendPostFamilies(std::vector<MaterialFamilySource_t>& sources) {
    using namespace material_programs_post_glsl;
    const MaterialFamilySource_t post[] = {
        {27, "", "", kVsHdr, "", kPsHdr, {FX_POST_IN(kPostVs), nullptr, 0},
         {FX_POST_IN(kPostPs), FX_POST_IN(kHdrSamplers)}},
        {28, "", "", kVsHdrBlend, "", kPsHdrBlend, {FX_POST_IN(kPostVs), nullptr, 0},
         {FX_POST_IN(kPostPs), FX_POST_IN(kHdrBlendSamplers)}},
        {30, "", "", kVsBlur, "", kPsBlur, {nullptr, 0, nullptr, 0}, {FX_POST_IN(kBlurPs), FX_POST_IN(kBlurSamplers)}},
    };
    sources.insert(sources.end(), std::begin(post), std::end(post));
}
#undef FX_POST_IN

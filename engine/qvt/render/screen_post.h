// The passes that put a frame's screen buffers on the final target: the
// refraction composite (the texture buffer bent through the distortion
// buffer by the fixed-function bump stage), the copy of the texture buffer
// (a red-cyan anaglyph with a right-eye image), and the glow: the glow
// buffer reduced through the four-target chain, recombined with fixed
// weights, the glow objects drawn over it in black, and the result added
// onto the target. A separate copy fills the half-size front copy that
// refractive surfaces sample, once between presents.
//
// Other names: ScreenPostProcess is also ScreenComposeFrame (mode, target,
// argument), ScreenCopyFrontBuffer ScreenCopyToTexture.
#pragma once

#include <cstdint>

class RenderTarget_c;
class RenderVertexBuffer_c;

// Flag bits of ScreenPostProcess.
enum : std::uint32_t {
    SCREEN_POST_REFRACTION = 1,
    SCREEN_POST_GLOW = 4,
};

// The recombination weights of the glow chain's levels and the weights of
// one downsample.
inline constexpr float kScreenGlowWeights[4] = {0.36f, 0.40f, 0.20f, 0.30f};
inline constexpr float kScreenDownsampleWeights[4] = {0.25f, 0.25f, 0.25f, 0.25f};

// Null target: the default colour buffer; null rightEye: a plain copy.
void ScreenPostProcess(std::uint32_t flags, RenderTarget_c* target, RenderTarget_c* rightEye);
// Draws screen buffer `id` over the target, cleared to opaque black first;
// SCREEN_BACK draws nothing.
void ScreenCopy(std::uint32_t id, RenderTarget_c* target, RenderTarget_c* rightEye);
// source (null: the texture buffer) into SCREEN_FRONT_COPY, once until the
// next present.
void ScreenCopyFrontBuffer(RenderTarget_c* source);
void ScreenDownsample(RenderTarget_c* dest, RenderTarget_c* source, RenderVertexBuffer_c* quad,
                      const float weights[4]);
// The front-copy check of the first texture copy runs once per run; this
// forgets that it ran, for tests that start a run afresh.
void ScreenForgetFrontCopyCheck();
// Samplers 0 … 3 clamped, point or linear ("r_fsaa" 1 forces linear),
// texture transforms off, no depth write or test, no culling.
void ScreenSetPostStates(bool linear);

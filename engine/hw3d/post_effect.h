// Full-screen post effects of the layer.
#pragma once

#include "engine/hw3d/material.h"
#include "engine/hw3d/render_target.h"

#include <memory>

namespace hw3d {

class PosteffectBloom {
public:
    virtual ~PosteffectBloom() = default;
    virtual void setBrightRange(const float* min, const float* max) = 0;
    virtual void setToneRange(const float* min, const float* max) = 0;
    virtual void render() = 0;
};

// Bloom with colour correction: the HDR source's parts above the bright
// range, downsampled to a quarter and blurred, are added over the tone-mapped
// source in the destination.
class PosteffectBloomDx : public PosteffectBloom {
public:
    // Keeps source and destination and makes the half and quarter targets
    // (w >> 1, w >> 2; A8R8G8B8, no depth) and, for a source without a colour
    // texture, a copy target. False when one fails: the half and quarter
    // targets made so far are released, the copy kept.
    bool init(RenderTargetDx* source, RenderTargetDx* destination);
    void setBrightRange(const float* min, const float* max) override;
    void setToneRange(const float* min, const float* max) override;
    void render() override;

    RenderTargetDx& half() { return half_; }
    RenderTargetDx& quarterA() { return quarterA_; }
    RenderTargetDx& quarterB() { return quarterB_; }
    RenderTargetDx& copy() { return copy_; }

private:
    void brightPass(TextureDx* source, RenderTargetDx& destination, const float* min, const float* max);
    void fullQuad(RenderTarget& target);

    float brightMin_[4] = {1, 1, 1, 0}, brightMax_[4] = {4, 4, 4, 0};
    float toneMin_[4] = {0, 0, 0, 0}, toneMax_[4] = {1, 1, 1, 0};
    RenderTargetDx* source_ = nullptr;
    RenderTargetDx* destination_ = nullptr;
    RenderTargetDx half_, quarterA_, quarterB_, copy_;
    MaterialBloomDivAndColorCorrection bright_;
    MaterialBlur blur_;
    MaterialTonemapping tonemap_;
    MaterialStandart2D add_;
};

class PosteffectMonochrome {
public:
    virtual ~PosteffectMonochrome() = default;
    virtual void setAmount(float t) = 0;
    virtual void setColor(const float* rgba) = 0;
    virtual void render() = 0;
};

// A tinted monochrome filter of the main target: t = 0 gives the luminance
// (0.299, 0.587, 0.114) tinted by the colour, t = 1 the image unchanged,
// in between a blend. Renders into whatever target is selected.
class PosteffectMonochromeDx : public PosteffectMonochrome {
public:
    // Makes its copy target of the main target's size.
    PosteffectMonochromeDx();
    void setAmount(float t) override { amount_ = t; }
    void setColor(const float* rgba) override;
    void render() override;
    // Whether the copy target could be made.
    bool ready() { return copy_.getColorTexture() != nullptr; }
    // The three rows of the colour matrix for amount t and tint c.
    static void colourMatrix(float t, const float* c, float rows[12]);

private:
    float amount_ = 0.0f;
    float colour_[4] = {1, 1, 1, 1};
    MaterialMonochrome material_;
    RenderTargetDx copy_;
};

}  // namespace hw3d

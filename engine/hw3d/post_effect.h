// Full-screen post effects of the layer.
#pragma once

#include "engine/hw3d/material.h"
#include "engine/hw3d/render_target.h"

#include <memory>

namespace hw3d {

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

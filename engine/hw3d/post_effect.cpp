/*
 * Runs two full-screen effects as chains of textured quads. Bloom needs init first; its render
 * then shrinks the bright parts to half and quarter size, blurs them between two quarter targets,
 * tone-maps the scene into the destination and adds the blur on top. Monochrome copies the main
 * target and draws the copy back through a colour matrix. Sampler settings live on the textures
 * and persist, so the passes set them again whenever a texture changes its role.
 */
#include "engine/hw3d/post_effect.h"

#include "engine/hw3d/manager.h"
#include "engine/zv/log.h"

#include <algorithm>

namespace hw3d {

using namespace platform;

namespace {

// Without clamp the address modes stay as an earlier call left them; they are not reset. A null
// texture is ignored.
void samplerSettings(TextureDx* t, std::uint32_t filter, bool clamp) {
    if (!t) return;
    t->minFilter = t->magFilter = t->mipFilter = filter;
    if (clamp) t->addressU = t->addressV = D3DTADDRESS_CLAMP;
}

// mulColor = 1 / (max − min) per colour, 1 in alpha; minColor = min × mul.
void correction(const float* min, const float* max, float minColor[4], float mulColor[4]) {
    for (int i = 0; i < 3; ++i) {
        // max must differ from min in each colour. The default bright range of 1 to 4 gives a
        // factor of 1/3 and a minColor of 1/3, so colour * mulColor - minColor runs from 0 at 1 to
        // 1 at 4.
        mulColor[i] = 1.0f / (max[i] - min[i]);
        minColor[i] = min[i] * mulColor[i];
    }
    mulColor[3] = 1.0f;
    minColor[3] = 0.0f;
}

}  // namespace

bool PosteffectBloomDx::init(RenderTargetDx* source, RenderTargetDx* destination) {
    source_ = source;
    destination_ = destination;
    if (!source) return false;
    // The sizes are read once, here. A 1280 x 720 source gets a 640 x 360 half target and 320 x
    // 180 quarter targets.
    const std::uint32_t w = source->getWidth(), h = source->getHeight();
    // The copy takes the source's own format so that its value range survives until the bright
    // pass.
    if (!source->getColorTexture() && !copy_.initTexture(w, h, source->getFormat(), 0, false)) return false;
    if (!half_.initTexture(w >> 1, h >> 1, FORMAT_RT_A8R8G8B8, 0, false)) return false;
    if (!quarterA_.initTexture(w >> 2, h >> 2, FORMAT_RT_A8R8G8B8, 0, false)) {
        half_.releaseSurfaces();
        return false;
    }
    if (!quarterB_.initTexture(w >> 2, h >> 2, FORMAT_RT_A8R8G8B8, 0, false)) {
        half_.releaseSurfaces();
        quarterA_.releaseSurfaces();
        return false;
    }
    return true;
}

void PosteffectBloomDx::setBrightRange(const float* min, const float* max) {
    std::copy_n(min, 4, brightMin_);
    std::copy_n(max, 4, brightMax_);
}

void PosteffectBloomDx::setToneRange(const float* min, const float* max) {
    std::copy_n(min, 4, toneMin_);
    std::copy_n(max, 4, toneMax_);
}

void PosteffectBloomDx::fullQuad(RenderTarget& target) {
    // Texture coordinates run from 0 to 1 whatever the target's size, so the quad itself does the
    // shrinking or enlarging.
    ManagerImpWinDx9::instance()->drawQuad(0, 0, static_cast<std::int32_t>(target.getWidth()),
                                           static_cast<std::int32_t>(target.getHeight()), 0xFFFFFFFFu, 0, 0, 1, 1);
}

void PosteffectBloomDx::brightPass(TextureDx* source, RenderTargetDx& destination, const float* min,
                                   const float* max) {
    ManagerImpWinDx9* m = ManagerImpWinDx9::instance();
    // The target is switched before the source is bound: in the second bright pass the source is
    // half_, which was the target just before, and Direct3D 9 does not allow sampling a texture
    // while rendering into it.
    destination.select(0, true);
    m->setAlphaWord(ManagerImpWinDx9::A0);
    samplerSettings(source, D3DTEXF_LINEAR, true);
    m->setTexture(0, source);
    float minColor[4], mulColor[4];
    correction(min, max, minColor, mulColor);
    bright_.setColors(minColor, mulColor);
    bright_.apply();
    fullQuad(destination);
}

void PosteffectBloomDx::render() {
    ManagerImpWinDx9* m = ManagerImpWinDx9::instance();
    if (!m || !m->device() || !source_ || !destination_) return;
    RenderTargetDx* source = source_;
    if (!source->getColorTexture()) {
        // A source that has only a surface cannot be sampled, so its pixels are copied to one that
        // has a texture. Both have the same size, so no filter is needed.
        m->device()->StretchRect(source->colourSurface(), nullptr, copy_.colourSurface(), nullptr, D3DTEXF_NONE);
        source = &copy_;
    }
    TextureDx* scene = source->getColorTexture();
    samplerSettings(scene, D3DTEXF_LINEAR, false);
    brightPass(scene, half_, brightMin_, brightMax_);
    // The range 0 to 1 gives factor 1 and offset 0, which makes this second pass a plain reduction
    // to quarter size.
    const float zero[4] = {0, 0, 0, 0}, one[4] = {1, 1, 1, 0};
    brightPass(half_.getColorTexture(), quarterA_, zero, one);
    // Clamping stops blur samples past an edge from wrapping round to the opposite side.
    samplerSettings(quarterA_.getColorTexture(), D3DTEXF_POINT, true);
    samplerSettings(quarterB_.getColorTexture(), D3DTEXF_POINT, true);
    // Passes 0 and 2 go from quarterA_ to quarterB_ with horizontal off, passes 1 and 3 back with
    // it on. The number of passes must stay even, because the result is read from quarterA_ below.
    for (int k = 0; k < 4; ++k) {
        RenderTargetDx& from = k % 2 == 0 ? quarterA_ : quarterB_;
        RenderTargetDx& to = k % 2 == 0 ? quarterB_ : quarterA_;
        to.select(0, true);
        blur_.horizontal = k % 2 == 1;
        blur_.setup(from.getColorTexture());
        blur_.apply();
        fullQuad(to);
    }
    destination_->select(0, true);
    m->setAlphaWord(ManagerImpWinDx9::A0);
    // The bright pass left the scene on linear filtering; the tone-mapping pass reads it with
    // point sampling.
    samplerSettings(scene, D3DTEXF_POINT, false);
    m->setTexture(0, scene);
    float minColor[4], mulColor[4];
    correction(toneMin_, toneMax_, minColor, mulColor);
    tonemap_.setColors(minColor, mulColor);
    tonemap_.apply();
    fullQuad(*destination_);
    // Linear filtering smooths the quarter-size blur as it is stretched over the destination. This
    // pass has to follow tone mapping, whose image it is added to.
    samplerSettings(quarterA_.getColorTexture(), D3DTEXF_LINEAR, false);
    m->setAlphaWord(ManagerImpWinDx9::A3);
    add_.setTexture(quarterA_.getColorTexture());
    add_.apply();
    fullQuad(*destination_);
    // PosteffectMonochromeDx::render logs an error while this is set, so bloom has to run before
    // it.
    m->hdrPending = false;
}

PosteffectMonochromeDx::PosteffectMonochromeDx() {
    RenderTargetDx* main = Manager::getRenderTarget();
    // With no main target, or one of zero size, the copy stays without a texture and render
    // returns early.
    if (main && main->getWidth() && main->getHeight())
        copy_.initTexture(main->getWidth(), main->getHeight(), FORMAT_RT_A8R8G8B8, 0, false);
}

void PosteffectMonochromeDx::setColor(const float* rgba) { std::copy_n(rgba, 4, colour_); }

void PosteffectMonochromeDx::colourMatrix(float t, const float* c, float rows[12]) {
    static const float kLuminance[3] = {0.299f, 0.587f, 0.114f};
    for (int r = 0; r < 3; ++r) {
        // Blends a tinted luminance row with the identity row. For t = 0.5 and a white tint, row 0
        // is 0.1495 + 0.5 = 0.6495, then 0.2935 and 0.057, which add up to 1, so greys keep their
        // brightness. The tint's alpha is not used.
        for (int k = 0; k < 3; ++k) rows[4 * r + k] = (1.0f - t) * c[r] * kLuminance[k] + (r == k ? t : 0.0f);
        rows[4 * r + 3] = 0.0f;
    }
}

void PosteffectMonochromeDx::render() {
    ManagerImpWinDx9* m = ManagerImpWinDx9::instance();
    if (!m || !m->device()) return;
    // This only reports the wrong order; the effect is still drawn.
    if (m->hdrPending)
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::PosteffectMonochromeDx::render",
               u"PosteffectMonochromeDx работает при HDR только после применения tonemapping.");
    TextureDx* texture = copy_.getColorTexture();
    RenderTargetDx* main = m->getRenderTarget();
    if (!texture || !main || !main->colourSurface() || !copy_.colourSurface()) return;
    // The image is copied out first because the main target may also be the one drawn into, and it
    // cannot be sampled at the same time.
    m->device()->StretchRect(main->colourSurface(), nullptr, copy_.colourSurface(), nullptr, D3DTEXF_NONE);
    texture->minFilter = texture->magFilter = texture->mipFilter = D3DTEXF_POINT;
    m->setAlphaWord(ManagerImpWinDx9::A0);
    if (ShaderInstance* vs = material_.vertexInstance()) vs->setDefine(vs->findDefine(u"TEXTURE0"), 1);
    m->setTexture(0, texture);
    float rows[12];
    colourMatrix(amount_, colour_, rows);
    material_.setCorrect(rows);
    material_.apply();
    m->drawQuad(0, 0, static_cast<std::int32_t>(copy_.getWidth()), static_cast<std::int32_t>(copy_.getHeight()),
                0xFFFFFFFFu, 0, 0, 1, 1);
}

}  // namespace hw3d

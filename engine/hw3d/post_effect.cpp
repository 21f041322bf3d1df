#include "engine/hw3d/post_effect.h"

#include "engine/hw3d/manager.h"
#include "engine/zv/log.h"

namespace hw3d {

using namespace platform;

PosteffectMonochromeDx::PosteffectMonochromeDx() {
    RenderTargetDx* main = Manager::getRenderTarget();
    if (main && main->getWidth() && main->getHeight())
        copy_.initTexture(main->getWidth(), main->getHeight(), FORMAT_RT_A8R8G8B8, 0, false);
}

void PosteffectMonochromeDx::setColor(const float* rgba) {
    for (int i = 0; i < 4; ++i) colour_[i] = rgba[i];
}

void PosteffectMonochromeDx::colourMatrix(float t, const float* c, float rows[12]) {
    static const float kLuminance[3] = {0.299f, 0.587f, 0.114f};
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) rows[4 * r + k] = (1.0f - t) * c[r] * kLuminance[k] + (r == k ? t : 0.0f);
        rows[4 * r + 3] = 0.0f;
    }
}

void PosteffectMonochromeDx::render() {
    ManagerImpWinDx9* m = ManagerImpWinDx9::instance();
    if (!m || !m->device()) return;
    if (m->hdrPending)
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::PosteffectMonochromeDx::render",
               u"PosteffectMonochromeDx работает при HDR только после применения tonemapping.");
    TextureDx* texture = copy_.getColorTexture();
    RenderTargetDx* main = m->getRenderTarget();
    if (!texture || !main || !main->colourSurface() || !copy_.colourSurface()) return;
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

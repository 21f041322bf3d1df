/*
 * Turns colours, matrices, light records and textures into Direct3D 9 constants, texture bindings
 * and shader variants. A new material waits on a shared pending list until restoreAll calls its
 * restore, which loads the shader instances and looks up constant handles and define indices.
 * Setters then send constants and textures straight to the device but only record defines in the
 * instances. Because apply binds the variant those defines select, a setter that changes a define
 * has to run before it. Constants and texture stages are device state shared by all materials, so
 * they must be set again once another material has used them.
 */
#include "engine/hw3d/material.h"

#include "engine/hw3d/manager.h"
#include "engine/hw3d/matrix.h"
#include "engine/zv/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace hw3d {

using namespace platform;

namespace {

ManagerImpWinDx9* mgr() { return ManagerImpWinDx9::instance(); }
IDirect3DDevice9* dev() { return ManagerImpWinDx9::boundDevice(); }

// The lowest byte goes to out[0]: 0x80FF0000 gives (0, 0, 1, 0.502).
void unpack(std::uint32_t c, float* out) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<float>((c >> (8 * i)) & 0xFF) / 255.0f;
}

DWORD bitsOfFloat(float f) {
    DWORD d = 0;
    std::memcpy(&d, &f, 4);
    return d;
}

// A null texture is passed on as well, which clears what an earlier material left on the stage.
void bindStage(std::uint32_t stage, Texture* t) {
    if (ManagerImpWinDx9* m = mgr()) m->setTexture(stage, t);
}

// Used where the shader has no define for a missing texture and the stage must therefore hold
// something.
Texture* orWhite(Texture* t) {
    return t ? t : const_cast<TextureDx*>(Manager::getWhiteTexture());
}

// The camera's position: the last row of the inverse view.
void cameraPosition(float* out4) {
    // Without a manager the camera is taken to be at the origin; w is 1 because this is a point,
    // not a direction.
    const float* inv = mgr() ? mgr()->viewInverse() : nullptr;
    out4[0] = inv ? inv[12] : 0;
    out4[1] = inv ? inv[13] : 0;
    out4[2] = inv ? inv[14] : 0;
    out4[3] = 1.0f;
}

// Sixteen (x, y) sample offsets in shadow map texels; MaterialLight3D::setObject divides them by
// the map's width before uploading them.
const float kShadowOffsets[16][2] = {
    {-0.708608f, -0.888832f}, {-2.40333f, 0.4608f},    {0.791552f, -2.09101f},  {-1.63021f, 1.92512f},
    {-1.23699f, -1.22675f},   {-0.4352f, -0.93696f},   {-0.0512f, 0.10752f},    {-0.771072f, 1.76026f},
    {-1.89952f, -0.004096f},  {1.16736f, -1.24109f},   {0.700416f, 0.279552f},  {0.181248f, 0.662528f},
    {-1.48275f, 2.14528f},    {0.830464f, 0.431104f},  {0.555008f, 1.52678f},   {0.549888f, 2.42381f},
};

}  // namespace

// ---------------------------------------------------------------------------
// Material

zv::List& Material::pendingList() {
    // A function-local static is built on first use, so a material constructed during static
    // initialisation already finds the list.
    static zv::List pending;
    return pending;
}

// Only queues the object: restore is pure virtual here and cannot be reached from the base
// constructor.
Material::Material() { pendingList().append(this); }

// A material destroyed before its first restore must leave the list, or restoreAll would call into
// a dead object.
Material::~Material() {
    if (list()) list()->remove(this);
}

// Each node is unlinked before its restore runs, so the loop ends even if a restore fails, and a
// failed material is not tried again. A material created inside a restore joins the list's end and
// is handled by the same loop.
void Material::restoreAll() {
    zv::List& pending = pendingList();
    while (zv::ListNodeBase* n = pending.head()) {
        auto* m = static_cast<Material*>(static_cast<zv::ListNode<Material>*>(n));
        pending.remove(n);
        m->restore();
    }
}

// The manager remembers the bound shaders for all materials, and a device call is made only on a
// difference. Code that sets a shader on the device directly must update these two fields too, or
// a needed bind would be skipped here. A material without an instance binds null.
void Material::apply() {
    ManagerImpWinDx9* m = mgr();
    IDirect3DDevice9* d = dev();
    if (!m || !d) return;
    IDirect3DPixelShader9* ps = ps_ ? ps_->currentPixelShader() : nullptr;
    if (ps != m->currentPixelShader) {
        d->SetPixelShader(ps);
        m->currentPixelShader = ps;
    }
    IDirect3DVertexShader9* vs = vs_ ? vs_->currentVertexShader() : nullptr;
    if (vs != m->currentVertexShader) {
        d->SetVertexShader(vs);
        m->currentVertexShader = vs;
    }
}

std::unique_ptr<ShaderInstance> Material::instance(const char16_t* file) {
    ShaderLibrary* lib = ShaderLibrary::instance();
    return lib ? lib->createInstance(file) : nullptr;
}

void Material::uploadVertex(const ShaderConstantHandle& h, const float* data, std::int32_t registers) {
    // A negative register count means the whole constant, so data must then hold four floats for
    // each register of the handle. A larger request is cut to the constant's size: 60 registers
    // asked of a 30 register constant upload 30.
    const std::int32_t n = registers < 0 ? h.count : std::min(registers, h.count);
    if (h.count <= 0 || n <= 0) return;
    if (IDirect3DDevice9* d = dev()) d->SetVertexShaderConstantF(static_cast<UINT>(h.first), data, static_cast<UINT>(n));
}

// Pixel and vertex constants live in separate register files, so a handle found in the pixel
// shader belongs here and one from the vertex shader in uploadVertex.
void Material::uploadPixel(const ShaderConstantHandle& h, const float* data, std::int32_t registers) {
    const std::int32_t n = registers < 0 ? h.count : std::min(registers, h.count);
    if (h.count <= 0 || n <= 0) return;
    if (IDirect3DDevice9* d = dev()) d->SetPixelShaderConstantF(static_cast<UINT>(h.first), data, static_cast<UINT>(n));
}

void Material::failed(const char16_t* function, const char16_t* text) {
    ZV_LOG(zv::LOG_ERROR, u"HW3D", function, text);
}

// ---------------------------------------------------------------------------
// 2D materials

void MaterialBase2D::restore() {
    vs_ = instance(u"fixed.vsl");
    // Derived restores call this one first and test vs_ again themselves, so a missing vertex file
    // is logged by both.
    if (!vs_) {
        failed(u"hw3d::MaterialBase2D::restore", u"MaterialBase2D::restore() failed");
        return;
    }
    vOffset_ = vs_->findConstant(u"vOffset");
    // Texturing starts switched on, which the 2D materials without a define for it rely on;
    // MaterialStandart2D::setTexture changes it later.
    vs_->setDefine(vs_->findDefine(u"TEXTURE0"), 1);
}

void MaterialBase2D::apply() {
    ManagerImpWinDx9* m = mgr();
    RenderTarget* target = m ? m->currentTarget(0) : nullptr;
    // Falls back to the manager's own render target when no target is set in slot 0.
    if (!target && m) target = m->getRenderTarget();
    const float w = target && target->getWidth() ? static_cast<float>(target->getWidth()) : 1.0f;
    const float h = target && target->getHeight() ? static_cast<float>(target->getHeight()) : 1.0f;
    // Worked out on each apply because the target may have changed size since the last one. For
    // 800 x 600 this is (0.00125, -0.001667, -0.500625, 0.500833); the 0.5/w and 0.5/h parts are
    // half a pixel. A missing target or a zero size counts as 1, which avoids a division by zero.
    const float offset[4] = {1.0f / w, -1.0f / h, -0.5f - 0.5f / w, 0.5f + 0.5f / h};
    uploadVertex(vOffset_, offset);
    Material::apply();
}

void MaterialStandart2D::restore() {
    MaterialBase2D::restore();
    ps_ = instance(u"fixed.psl");
    if (!vs_ || !ps_) {
        failed(u"hw3d::MaterialStandart2D::restore", u"MaterialStandart2D::restore() failed");
        return;
    }
    psColorOperation_ = ps_->findDefine(u"COLOR_OPERATION");
    vsColorOperation_ = vs_->findDefine(u"COLOR_OPERATION");
    psTexture0_ = ps_->findDefine(u"TEXTURE0");
    vsTexture0_ = vs_->findDefine(u"TEXTURE0");
}

// Null is a valid choice here: instead of a white substitute, both shaders switch to their
// untextured variant. The two defines change together so that the vertex and pixel variants match.
void MaterialStandart2D::setTexture(Texture* t) {
    bindStage(0, t);
    if (ps_) ps_->setDefine(psTexture0_, t != nullptr);
    if (vs_) vs_->setDefine(vsTexture0_, t != nullptr);
}

void MaterialStandart2DColor::restore() {
    MaterialStandart2D::restore();
    // The base restore has already logged the failure, so this only avoids using the null
    // instance.
    if (!ps_) return;
    tfactor_ = ps_->findConstant(u"tfactor");
    tfactorDefine_ = ps_->findDefine(u"TFACTOR");
    // Set once and never cleared by this class, so the colour from setColor applies to whatever it
    // draws.
    ps_->setDefine(tfactorDefine_, 1);
}

// The lowest byte of the colour lands in the constant's x component and the highest in w.
void MaterialStandart2DColor::setColor(std::uint32_t colour) {
    float c[4];
    unpack(colour, c);
    uploadPixel(tfactor_, c);
}

void MaterialMonochrome::restore() {
    MaterialBase2D::restore();
    ps_ = instance(u"monochrome.psl");
    if (!vs_ || !ps_) {
        failed(u"hw3d::MaterialMonochrome::restore", u"MaterialMonochrome::restore() failed");
        return;
    }
    correct_ = ps_->findConstant(u"correct");
}

// Reads 12 floats, four for each of the three rows.
void MaterialMonochrome::setCorrect(const float* rows) { uploadPixel(correct_, rows, 3); }

void MaterialBloomDivAndColorCorrection::restore() {
    MaterialBase2D::restore();
    ps_ = instance(u"bloom_div_and_color_correction.psl");
    if (!vs_ || !ps_) {
        failed(u"hw3d::MaterialBloomDivAndColorCorrection::restore",
               u"MaterialBloomDivAndColorCorrection::restore() failed");
        return;
    }
    minColor_ = ps_->findConstant(u"minColor");
    mulColor_ = ps_->findConstant(u"mulColor");
}

void MaterialBloomDivAndColorCorrection::setColors(const float* minColor, const float* mulColor) {
    uploadPixel(minColor_, minColor);
    uploadPixel(mulColor_, mulColor);
}

void MaterialBlur::restore() {
    MaterialBase2D::restore();
    ps_ = instance(u"blur.psl");
    if (!vs_ || !ps_) {
        failed(u"hw3d::MaterialBlur::restore", u"MaterialBlur::restore() failed");
        return;
    }
    weights_ = ps_->findConstant(u"weights");
    offsets_ = ps_->findConstant(u"offsets");
    horizontalDefine_ = ps_->findDefine(u"HORIZONTAL_BLUR");
}

// Dividing by the sum makes the weights add up to 1, so the blur keeps the picture's brightness.
// The centre tap is 1 before the division and the end taps exp(-0.78125) = 0.458; with a sum of
// about 6.754 they become 0.148 and 0.068.
void MaterialBlur::blurWeights(float out[9]) {
    float sum = 0;
    for (int i = 0; i < 9; ++i) {
        const float d = static_cast<float>(i - 4) * 0.25f;
        out[i] = std::exp(-(d * d) / 1.28f);
        sum += out[i];
    }
    for (int i = 0; i < 9; ++i) out[i] /= sum;
}

void MaterialBlur::setup(Texture* texture) {
    bindStage(0, texture);
    // The public horizontal flag is read here, both for the define and for the offsets, so it must
    // be set before setup; changing it later has no effect until setup runs again.
    if (ps_) ps_->setDefine(horizontalDefine_, horizontal ? 1 : 0);
    const std::uint32_t size = texture ? (horizontal ? texture->width : texture->height) : 0;
    const float n = size ? static_cast<float>(size) : 1.0f;
    // Nine values fill two registers and a quarter of a third, so the arrays are padded with zeros
    // to the 12 floats the upload reads.
    float weights[12] = {}, offsets[12] = {};
    blurWeights(weights);
    // Steps of one texel in texture coordinates: a 256 wide texture gives -4/256 = -0.015625 up to
    // 0.015625. Without a texture n is 1, only to keep the division defined.
    for (int i = 0; i < 9; ++i) offsets[i] = static_cast<float>(i - 4) / n;
    uploadPixel(weights_, weights, 3);
    uploadPixel(offsets_, offsets, 3);
}

// ---------------------------------------------------------------------------
// The unlit 3D material

void MaterialStandart3D::restore() {
    vs_ = instance(u"standart_3d.vsl");
    ps_ = instance(u"standart_3d.psl");
    if (!vs_ || !ps_) {
        failed(u"hw3d::MaterialStandart3D::restore", u"MaterialStandart3D::restore() failed");
        return;
    }
    mWVP_ = vs_->findConstant(u"mWVP");
    vDiffuse_ = vs_->findConstant(u"vDiffuse");
    colourInVertex_ = vs_->findDefine(u"COLOR_IN_VERTEX");
}

void MaterialStandart3D::setDiffuse(std::uint32_t colour, bool colourInVertex) {
    float c[4];
    unpack(colour, c);
    setDiffuse(c[0], c[1], c[2], c[3], colourInVertex);
}

void MaterialStandart3D::setDiffuse(float r, float g, float b, float a, bool colourInVertex) {
    // The flag selects a shader variant, so this must come before apply; the colour itself is
    // uploaded in either case.
    if (vs_) vs_->setDefine(colourInVertex_, colourInVertex);
    const float c[4] = {r, g, b, a};
    uploadVertex(vDiffuse_, c);
}

void MaterialStandart3D::setWorld(const float* world) {
    float w[16], wvp[16], t[16];
    // Works on a copy so that the caller's matrix keeps its own fourth column.
    copyMatrix4x4(w, world);
    w[3] = w[7] = w[11] = 0.0f;
    w[15] = 1.0f;
    const float* vp = mgr() ? mgr()->viewProjection() : nullptr;
    // The output is the middle argument and the product is the third argument times the first. The
    // camera is read at this moment, so setWorld must be called again after the view or projection
    // changes.
    if (vp) multiplyMatrix4x4(vp, wvp, w);  // M × VP
    else copyMatrix4x4(wvp, w);
    // Vectors are rows on this side; transposing puts each column into one register, so the shader
    // can form each output component with one dot product.
    transposeMatrix4x4(t, wvp);
    uploadVertex(mWVP_, t);
}

void MaterialStandart3D::setTexture(Texture* t) { bindStage(0, orWhite(t)); }

// ---------------------------------------------------------------------------
// Object materials

bool MaterialObject3D::bones4x3(const float* matrices, std::int32_t count, float* out) {
    // Checked before anything is written, because callers pass a buffer sized for kMaxBones. A
    // count of zero passes and writes nothing; a negative one is logged as 0, as the log takes an
    // unsigned number.
    if (count < 0 || count > kMaxBones) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::MaterialObject3D::setBones",
               u"Too many bone matrices: " << zv::Dec{static_cast<std::uint64_t>(count < 0 ? 0 : count)}
                                           << u" (at most 20)");
        return false;
    }
    // Reads 16 floats and writes 12 per bone: bone 3 is read from float 48 and written from float
    // 36.
    for (std::int32_t i = 0; i < count; ++i) transposeMatrix4x3(out + 12 * i, matrices + 16 * i);
    return true;
}

// Shared by all light materials and read on each setObject, so a change reaches the next object
// drawn.
bool MaterialLight3D::shadowOffsetSuppression = true;
float MaterialLight3D::shadowStrength = 0.5f;

void MaterialLight3D::restore() {
    vs_ = instance(u"light_3d.vsl");
    ps_ = instance(u"light_3d.psl");
    if (!vs_ || !ps_) {
        failed(u"hw3d::MaterialLight3D::restore", u"MaterialLight3D::restore() failed");
        return;
    }
    mViewProjection_ = vs_->findConstant(u"mViewProjection");
    mWorld_ = vs_->findConstant(u"mWorld");
    vLightDirection_ = vs_->findConstant(u"vLightDirection");
    mShadow_ = vs_->findConstant(u"mShadow");
    vCameraPos_ = vs_->findConstant(u"vCameraPos");
    vAmbient_ = ps_->findConstant(u"vAmbient");
    vDiffuse_ = ps_->findConstant(u"vDiffuse");
    vSpecular_ = ps_->findConstant(u"vSpecular");
    vReflectionAmount_ = ps_->findConstant(u"vReflectionAmount");
    vShadowStrength_ = ps_->findConstant(u"vShadowStrength");
    vInvMapSize_ = ps_->findConstant(u"vInvMapSize");
    vMapOffset_ = ps_->findConstant(u"vMapOffset");
    cAmbientCube_ = ps_->findConstant(u"cAmbientCube");
    // The same define name is looked up separately in each shader, and each index is used only
    // with the instance it came from.
    vsSkin_ = vs_->findDefine(u"SKIN");
    vsBump_ = vs_->findDefine(u"BUMP");
    vsReflection_ = vs_->findDefine(u"REFLECTION");
    vsShadow_ = vs_->findDefine(u"SHADOW");
    vsVertexColour_ = vs_->findDefine(u"VERTEXCOLOR");
    vsLightmap_ = vs_->findDefine(u"LIGHTMAP");
    psBump_ = ps_->findDefine(u"BUMP");
    psReflection_ = ps_->findDefine(u"REFLECTION");
    psShadow_ = ps_->findDefine(u"SHADOW");
    psVertexColour_ = ps_->findDefine(u"VERTEXCOLOR");
    psLightmap_ = ps_->findDefine(u"LIGHTMAP");
}

namespace {

// Bones into `bones`, then the transposed view-projection.
void uploadWorldBones(ShaderInstance* vs, std::int32_t skinDefine, const ShaderConstantHandle& world,
                      const ShaderConstantHandle& viewProjection, const float* matrices, std::int32_t count,
                      std::int32_t skin, bool (*convert)(const float*, std::int32_t, float*),
                      void (*upload)(const ShaderConstantHandle&, const float*, std::int32_t)) {
    float block[12 * MaterialObject3D::kMaxBones];
    // A refused bone count returns before the define or any constant changes, so the previous
    // object's values stay on the device.
    if (!convert(matrices, count, block)) return;
    // A single matrix selects the unskinned variant whatever skin says.
    if (vs) vs->setDefine(skinDefine, static_cast<std::uint32_t>(count > 1 ? skin : 0));
    upload(world, block, 3 * count);
    float t[16];
    if (const ManagerImpWinDx9* m = ManagerImpWinDx9::instance()) {
        transposeMatrix4x4(t, m->viewProjection());
        upload(viewProjection, t, -1);
    }
}

}  // namespace

void MaterialLight3D::setBones(const float* matrices, std::int32_t count, std::int32_t skin) {
    // The conversion and upload functions are protected members that the free helper cannot name,
    // so they are handed over as pointers.
    uploadWorldBones(vs_.get(), vsSkin_, mWorld_, mViewProjection_, matrices, count, skin, &bones4x3, &uploadVertex);
}

// Six registers of four floats; the constant's full register count is read from the array.
void MaterialLight3D::setAmbientCube(const float* colours24) { uploadPixel(cAmbientCube_, colours24); }

void MaterialLight3D::setObject(const ObjectMaterialRecord* m, const LightContext* context, bool vertexColour) {
    // Returns with nothing changed, so a draw after this would still use the previous object's
    // textures, constants and defines.
    if (!m || !m->textures || !context || !context->light) return;
    const LightRecord& L = *context->light;
    const TextureSet& T = *m->textures;
    float d[4], s[4], a[4];
    for (int i = 0; i < 3; ++i) {
        d[i] = L.diffuse[i] * m->diffuse[i];
        s[i] = L.specular[i] * m->specular[i];
    }
    d[3] = static_cast<float>(m->alpha) / 255.0f;
    // Keeps the specular exponent from falling below 1.
    s[3] = std::max(m->power, 1.0f);
    // Half of the diffuse product is taken off the ambient, and the result stops at 0. With a
    // diffuse product of 0.4, an ambient product of 0.6 becomes 0.4 and one of 0.1 becomes 0. The
    // diffuse values must therefore be computed first.
    for (int i = 0; i < 3; ++i) a[i] = std::max(0.0f, L.ambient[i] * m->ambient[i] - 0.5f * d[i]);
    a[3] = m->ambient[3];
    uploadPixel(vAmbient_, a);
    uploadPixel(vDiffuse_, d);
    uploadPixel(vSpecular_, s);
    // What the vertex variant outputs has to match what the pixel variant reads, so both defines
    // are set in one call. The values may differ, as they do for reflection.
    auto setBoth = [&](std::int32_t vsIndex, std::int32_t psIndex, std::uint32_t vsValue, std::uint32_t psValue) {
        if (vs_) vs_->setDefine(vsIndex, vsValue);
        if (ps_) ps_->setDefine(psIndex, psValue);
    };
    bindStage(0, orWhite(T.diffuse));
    setBoth(vsBump_, psBump_, T.bump != nullptr, T.bump != nullptr);
    bindStage(1, T.bump);
    if (T.reflection) {
        const float r[4] = {m->reflection, m->reflection, m->reflection, m->reflection};
        uploadPixel(vReflectionAmount_, r);
        setBoth(vsReflection_, psReflection_, 1, 2);
    } else {
        setBoth(vsReflection_, psReflection_, 0, 0);
    }
    // Also runs when there is no reflection texture, which clears the one the previous object
    // bound.
    bindStage(2, T.reflection);
    const float direction[4] = {L.view[8], L.view[9], L.view[10], 1.0f};
    uploadVertex(vLightDirection_, direction);
    float camera[4];
    cameraPosition(camera);
    uploadVertex(vCameraPos_, camera);

    // Shadows.
    ManagerImpWinDx9* man = mgr();
    if (!man || !man->shadowsOn()) {
        setBoth(vsShadow_, psShadow_, 0, 0);
    } else {
        // The pixel define runs from 1 to 4: 1 or 2 without DF16 support, 3 or 4 with it, the
        // higher of each pair when offset suppression is on. 0 means no shadow.
        setBoth(vsShadow_, psShadow_, 1, (man->supportsDF16() ? 3u : 1u) + (shadowOffsetSuppression ? 1u : 0u));
        Texture* map = man->shadowMap();
        // Only the width is read and it scales both directions, so the shadow map is taken to be
        // square.
        const float n = map && map->width ? static_cast<float>(map->width) : 1.0f;
        // Without suppression half a texel is added: a 1024 wide map gives 0.500488.
        const float o = shadowOffsetSuppression ? 0.5f : 0.5f + 0.5f / n;
        // Maps clip space to texture space with y flipped: x = -1 and y = 1 both become 0 when o
        // is 0.5. The -0.001 lowers the compared depth a little, so that a surface does not shadow
        // itself through rounding.
        const float bias[16] = {0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, o, o, -0.001f, 1};
        float shadow[16], t[16];
        multiplyMatrix4x4(bias, shadow, man->shadowMatrix());  // S × T
        transposeMatrix4x4(t, shadow);
        uploadVertex(mShadow_, t);
        // MaterialShadow3D::setFp32Color may have left a slope bias of 2 on the device; it stays
        // in force until changed and would shift the depth of the objects drawn here.
        if (IDirect3DDevice9* dv = dev()) dv->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, bitsOfFloat(0.0f));
        bindStage(3, map);
        const float k = shadowStrength;
        // A strength of 0.5 and a 1024 wide map give (0.5, 0.5, 0.000977, 1024).
        const float strength[4] = {k, 1.0f - k, 1.0f / n, n};
        uploadPixel(vShadowStrength_, strength);
        // Half a texel as two opposite corners, (h, h) and (-h, -h), packed into one register.
        const float h = 0.5f / n;
        const float inv[4] = {h, h, -h, -h};
        uploadPixel(vInvMapSize_, inv);
        float offsets[32];
        for (int i = 0; i < 16; ++i) {
            // Turns texel offsets into texture coordinates; the 16 pairs are packed two to a
            // register, which makes eight registers.
            offsets[2 * i] = kShadowOffsets[i][0] / n;
            offsets[2 * i + 1] = kShadowOffsets[i][1] / n;
        }
        uploadPixel(vMapOffset_, offsets);
    }
    setBoth(vsVertexColour_, psVertexColour_, vertexColour, vertexColour);
    bindStage(4, T.lightmap);
    setBoth(vsLightmap_, psLightmap_, T.lightmap != nullptr, T.lightmap != nullptr);
}

void MaterialAddLight3D::restore() {
    vs_ = instance(u"light_3d_add.vsl");
    ps_ = instance(u"light_3d_add.psl");
    if (!vs_ || !ps_) {
        failed(u"hw3d::MaterialAddLight3D::restore", u"MaterialAddLight3D::restore() failed");
        return;
    }
    mViewProjection_ = vs_->findConstant(u"mViewProjection");
    mWorld_ = vs_->findConstant(u"mWorld");
    vLightPos_ = vs_->findConstant(u"vLightPos");
    vLightPosProj_ = vs_->findConstant(u"vLightPosProj");
    vCameraPos_ = vs_->findConstant(u"vCameraPos");
    vRadiusDir_ = vs_->findConstant(u"vRadiusDir");
    vLightDirection_ = vs_->findConstant(u"vLightDirection");
    vDiffuse_ = ps_->findConstant(u"vDiffuse");
    vSpecular_ = ps_->findConstant(u"vSpecular");
    vsSkin_ = vs_->findDefine(u"SKIN");
    vsBump_ = vs_->findDefine(u"BUMP");
    vsFalloff_ = vs_->findDefine(u"FALLOFF_R");
    vsLightType_ = vs_->findDefine(u"LIGHTTYPE");
    vsVertexColour_ = vs_->findDefine(u"VERTEXCOLOR");
    psBump_ = ps_->findDefine(u"BUMP");
    psLightTexture_ = ps_->findDefine(u"LIGHT_TEXTURE");
    psLightType_ = ps_->findDefine(u"LIGHTTYPE");
    psVertexColour_ = ps_->findDefine(u"VERTEXCOLOR");
}

void MaterialAddLight3D::setBones(const float* matrices, std::int32_t count, std::int32_t skin) {
    uploadWorldBones(vs_.get(), vsSkin_, mWorld_, mViewProjection_, matrices, count, skin, &bones4x3, &uploadVertex);
}

void MaterialAddLight3D::setObject(const ObjectMaterialRecord* m, const LightContext* context, bool vertexColour) {
    if (!m || !m->textures || !context || !context->light) return;
    const LightRecord& L = *context->light;
    const TextureSet& T = *m->textures;
    const float d[4] = {L.diffuse[0] * m->diffuse[0], L.diffuse[1] * m->diffuse[1], L.diffuse[2] * m->diffuse[2],
                        static_cast<float>(m->alpha) / 255.0f};
    const float s[4] = {L.specular[0] * m->specular[0], L.specular[1] * m->specular[1],
                        L.specular[2] * m->specular[2], m->power};
    uploadPixel(vDiffuse_, d);
    uploadPixel(vSpecular_, s);
    // Stages 0 and 1 are used as in MaterialLight3D, but stage 2 holds the light's texture here,
    // not the reflection, so it has to be bound anew when switching between the two.
    bindStage(0, orWhite(T.diffuse));
    if (vs_) vs_->setDefine(vsBump_, T.bump != nullptr);
    if (ps_) ps_->setDefine(psBump_, T.bump != nullptr);
    bindStage(1, T.bump);
    // Half a texel is added to the centre: a 64 wide light texture gives u = 0.5078125. Without a
    // texture, or with a zero size, plain 0.5 avoids the division.
    float u = 0.5f, v = 0.5f;
    if (L.texture && L.texture->width && L.texture->height) {
        u = 0.5f + 0.5f / static_cast<float>(L.texture->width);
        v = 0.5f + 0.5f / static_cast<float>(L.texture->height);
    }
    const float lightTexture[16] = {0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, u, v, 0, 1};
    // The third column of a view matrix is the viewer's z axis in world space; w is 0 because this
    // is a direction.
    const float direction[4] = {L.view[2], L.view[6], L.view[10], 0.0f};
    uploadVertex(vLightDirection_, direction);
    const float* p = L.view + 12;
    // Recovers the light's world position from its view matrix by multiplying the negated
    // translation by the transposed rotation. This holds only for a view without scaling. With no
    // rotation and a translation of (0, 0, 5) the light is at (0, 0, -5).
    const float position[4] = {-(p[0] * L.view[0] + p[1] * L.view[1] + p[2] * L.view[2]),
                               -(p[0] * L.view[4] + p[1] * L.view[5] + p[2] * L.view[6]),
                               -(p[0] * L.view[8] + p[1] * L.view[9] + p[2] * L.view[10]), 1.0f};
    uploadVertex(vLightPos_, position);
    float proj[16], t[16];
    // A type 3 light gets positions in its own view space, with no projection; the others get
    // texture coordinates of the light's projected image.
    if (L.type == 3) {
        copyMatrix4x4(proj, L.view);
    } else {
        float vp[16];
        multiplyMatrix4x4(L.projection, vp, L.view);  // view × projection
        multiplyMatrix4x4(lightTexture, proj, vp);    // × T'
    }
    transposeMatrix4x4(t, proj);
    uploadVertex(vLightPosProj_, t);
    float camera[4];
    cameraPosition(camera);
    uploadVertex(vCameraPos_, camera);
    const float a = L.radius;
    // With radius 1 and outer radius 10, k is 0.1 and g is 1.1111, so the register holds (1,
    // 0.1111, 1.1111, 0). By these terms a·g/x - k·g is 1 at x = radius and 0 at x = outerRadius.
    // The two tests avoid dividing by zero when the outer radius is 0 or equals the radius.
    const float k = L.outerRadius != 0.0f ? a / L.outerRadius : 0.0f;
    const float g = k != 1.0f ? 1.0f / (1.0f - k) : 0.0f;
    const float radius[4] = {a, k * g, a * g, 0.0f};
    uploadVertex(vRadiusDir_, radius);
    if (vs_) {
        // Kinds other than 1 and 2 select variant 0.
        vs_->setDefine(vsFalloff_, L.falloff == 1 ? 1u : (L.falloff == 2 ? 2u : 0u));
        // Types 1 to 3 become 0 to 2. For type 0 the unsigned subtraction would wrap, so such a
        // light leaves the define as it was.
        if (L.type >= 1 && L.type <= 3) vs_->setDefine(vsLightType_, L.type - 1);
        vs_->setDefine(vsVertexColour_, vertexColour);
    }
    bindStage(2, L.texture);
    if (ps_) {
        ps_->setDefine(psLightTexture_, L.texture != nullptr);
        // The pixel shader only distinguishes type 3 from the rest, unlike the vertex shader's
        // three values.
        ps_->setDefine(psLightType_, L.type == 3);
        ps_->setDefine(psVertexColour_, vertexColour);
    }
}

void MaterialShadow3D::restore() {
    vs_ = instance(u"shadow_3d.vsl");
    ps_ = instance(u"shadow_3d.psl");
    if (!vs_ || !ps_) {
        failed(u"hw3d::MaterialShadow3D::restore", u"MaterialShadow3D::restore() failed");
        return;
    }
    mProjection_ = vs_->findConstant(u"mProjection");
    mWorldView_ = vs_->findConstant(u"mWorldView");
    vDiffuse_ = ps_->findConstant(u"vDiffuse");
    vsSkin_ = vs_->findDefine(u"SKIN");
    vsFp32_ = vs_->findDefine(u"FP32COLOR");
    psFp32_ = ps_->findDefine(u"FP32COLOR");
}

namespace {

// Bones times the view into `worldView` (4 x 3 each), then the projection's
// terms (P00, P11, P22, P23) and (0, 0, P32, P33) into `projection`.
void uploadViewBones(ShaderInstance* vs, std::int32_t skinDefine, const ShaderConstantHandle& worldView,
                     const ShaderConstantHandle& projection, const float* matrices, std::int32_t count,
                     std::int32_t skin, bool (*convert)(const float*, std::int32_t, float*),
                     void (*upload)(const ShaderConstantHandle&, const float*, std::int32_t)) {
    // The count is checked here because the loop below fills a fixed block itself. The converter
    // is called only for its log message; it returns before writing, so the small buffer is
    // enough.
    if (count < 0 || count > MaterialObject3D::kMaxBones) {
        float unused[12];
        convert(matrices, count, unused);  // reports the refusal
        return;
    }
    const ManagerImpWinDx9* m = mgr();
    float block[12 * MaterialObject3D::kMaxBones];
    for (std::int32_t i = 0; i < count; ++i) {
        float view[16];
        // The view is folded into each bone on this side, so the shader needs only the short
        // projection below. Without a manager the bones stay in world space.
        if (m) multiplyMatrix4x4(m->view(), view, matrices + 16 * i);  // bone × view
        else copyMatrix4x4(view, matrices + 16 * i);
        transposeMatrix4x3(block + 12 * i, view);
    }
    if (vs) vs->setDefine(skinDefine, static_cast<std::uint32_t>(count > 1 ? skin : 0));
    upload(worldView, block, 3 * count);
    if (m) {
        const float* P = m->projection();
        // Two registers replace the full matrix: x and y are only scaled, z becomes z·P[10] +
        // P[14] and w becomes z·P[11] + P[15]. Other entries are dropped, so an off-centre
        // projection with P[8] or P[9] set would lose its shift.
        const float terms[8] = {P[0], P[5], P[10], P[11], 0, 0, P[14], P[15]};
        upload(projection, terms, 2);
    }
}

}  // namespace

void MaterialShadow3D::setBones(const float* matrices, std::int32_t count, std::int32_t skin) {
    uploadViewBones(vs_.get(), vsSkin_, mWorldView_, mProjection_, matrices, count, skin, &bones4x3, &uploadVertex);
}

// The light context is not used and may be null. Opacity comes from the fourth diffuse value, not
// from the record's alpha byte.
void MaterialShadow3D::setObject(const ObjectMaterialRecord* m, const LightContext*, bool) {
    if (!m || !m->textures) return;
    uploadPixel(vDiffuse_, m->diffuse);
    bindStage(0, orWhite(m->textures->diffuse));
}

void MaterialShadow3D::setFp32Color(bool on) {
    if (vs_) vs_->setDefine(vsFp32_, on);
    if (ps_) ps_->setDefine(psFp32_, on);
    // Depth drawn without the FP32 variant gets a slope-scaled bias of 2. The state outlasts this
    // material, and MaterialLight3D::setObject clears it when shadows are on.
    if (IDirect3DDevice9* d = dev()) d->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, bitsOfFloat(on ? 0.0f : 2.0f));
}

void MaterialShowNormals::restore() {
    vs_ = instance(u"show_normals.vsl");
    ps_ = instance(u"show_normals.psl");
    if (!vs_ || !ps_) {
        failed(u"hw3d::MaterialShowNormals::restore", u"MaterialShowNormals::restore() failed");
        return;
    }
    mProjection_ = vs_->findConstant(u"mProjection");
    mWorldView_ = vs_->findConstant(u"mWorldView");
    normalsLen_ = vs_->findConstant(u"normalsLen");
    vDiffuse_ = ps_->findConstant(u"vDiffuse");
    vsSkin_ = vs_->findDefine(u"SKIN");
}

void MaterialShowNormals::setBones(const float* matrices, std::int32_t count, std::int32_t skin) {
    // Shares the shadow material's path, so the vertex shader must take mProjection in the same
    // two-register form.
    uploadViewBones(vs_.get(), vsSkin_, mWorldView_, mProjection_, matrices, count, skin, &bones4x3, &uploadVertex);
}

void MaterialShowNormals::setObject(const ObjectMaterialRecord* m, const LightContext*, bool) {
    if (!m || !m->textures) return;
    bindStage(0, orWhite(m->textures->diffuse));
}

// ---------------------------------------------------------------------------
// Vertex colours and the handheld texture functions

void MaterialColorNormal2D::restore() {
    // vOffset_ is looked up in fixed.vsl, and MaterialBase2D::apply keeps uploading through it.
    // The replacement vertex shader must therefore hold vOffset in the same register.
    MaterialBase2D::restore();
    // The base's vertex shader gives way; its offset handle stays.
    vs_ = instance(u"color_normal_2d.vsl");
    ps_ = instance(u"color_normal_2d.psl");
    if (!vs_ || !ps_) failed(u"hw3d::MaterialColorNormal2D::restore", u"MaterialColorNormal2D::restore() failed");
}

void MaterialStandart2DPsp::restore() {
    MaterialBase2D::restore();
    ps_ = instance(u"standart_2d_psp.psl");
    if (!vs_ || !ps_) {
        failed(u"hw3d::MaterialStandart2DPsp::restore", u"MaterialStandart2DPsp::restore() failed");
        return;
    }
    p_ = ps_->findConstant(u"P");
    e_ = ps_->findConstant(u"E");
    s_ = ps_->findConstant(u"S");
    psColorOperation_ = ps_->findDefine(u"COLOR_OPERATION");
    psColorDouble_ = ps_->findDefine(u"COLOR_DOUBLE");
    vs_->setDefine(vs_->findDefine(u"TEXTURE0"), 1);
}

void MaterialStandart3DPsp::restore() {
    vs_ = instance(u"standart_3d_psp.vsl");
    // The same pixel file as MaterialStandart2DPsp, so a change to its constants or defines
    // affects both materials.
    ps_ = instance(u"standart_2d_psp.psl");
    if (!vs_ || !ps_) {
        failed(u"hw3d::MaterialStandart3DPsp::restore", u"MaterialStandart3DPsp::restore() failed");
        return;
    }
    mWVP_ = vs_->findConstant(u"mWVP");
    p_ = ps_->findConstant(u"P");
    e_ = ps_->findConstant(u"E");
    s_ = ps_->findConstant(u"S");
    psColorOperation_ = ps_->findDefine(u"COLOR_OPERATION");
    psColorDouble_ = ps_->findDefine(u"COLOR_DOUBLE");
}

// ---------------------------------------------------------------------------
// Depth texture display

void MaterialShowZTexture::restore() {
    MaterialBase2D::restore();
    ps_ = instance(u"show_depth_texture.psl");
    if (!vs_ || !ps_) {
        failed(u"hw3d::MaterialShowZTexture::restore", u"MaterialShowZTexture::restore() failed");
        return;
    }
    zrange_ = ps_->findConstant(u"zrange");
    platform_ = ps_->findDefine(u"PLATFORM");
}

void MaterialShowZTexture::setTexture(Texture* t) {
    bindStage(0, t);
    bool d16 = false;
    // The cast gives null for a null texture or another texture class, and the type test keeps
    // cube and volume textures away from the IDirect3DTexture9 cast. In those cases, or if the
    // description cannot be read, the texture counts as not D16.
    if (auto* dx = dynamic_cast<TextureDx*>(t); dx && dx->d3dTexture() &&
                                                dx->d3dTexture()->GetType() == D3DRTYPE_TEXTURE) {
        D3DSURFACE_DESC desc{};
        if (static_cast<IDirect3DTexture9*>(dx->d3dTexture())->GetLevelDesc(0, &desc) == D3D_OK)
            d16 = desc.Format == D3DFMT_D16;
    }
    if (ps_) ps_->setDefine(platform_, d16 ? 0u : 1u);
}

void MaterialShowZTexture::apply() {
    // A zero range would divide by zero: its reciprocal stays 0.
    const float span = far_ - near_;
    // setDepthRange only stores its values, so a new range takes effect at the next apply. Near 1
    // and far 101 give (1, 100, 0.01, 0).
    const float zrange[4] = {near_, span, span != 0.0f ? 1.0f / span : 0.0f, 0.0f};
    uploadPixel(zrange_, zrange);
    MaterialBase2D::apply();
}

}  // namespace hw3d

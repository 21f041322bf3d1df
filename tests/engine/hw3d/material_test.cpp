/*
 * Runs the engine's materials on the null Direct3D device and checks what arrives there: selected
 * shader permutations, constant registers, texture bindings and the recorded call log. Each test
 * starts a manager of its own at 64 x 32 and opens a frame, because a material gets its shader
 * instances only at beginRender. Calls such as apply, setBones and setObject then change shader
 * defines or upload constants, which the tests read back from the device. The call log is cleared
 * right before the calls to be counted, so start-up traffic stays out of the counts.
 */
#include "engine/hw3d/manager.h"
#include "engine/hw3d/material.h"
#include "engine/hw3d/matrix.h"
#include "tests/engine/hw3d/null_device_support.h"
#include "tests/engine/input/log_capture.h"

#include "platform/d3d9/null_device.h"
#include "platform/d3d9/shader_tokens.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace hw3d;
using namespace platform;
namespace null = platform::d3d9null;

namespace {

class Hw3dMaterials : public ::testing::Test {
protected:
    void SetUp() override {
        m = hw3d_test::startStandalone(64, 32);
        ASSERT_NE(m, nullptr);
        device = m->device();
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at its assertion, so m may be null here. Tests may
        // leave their frame open; it is closed before the manager goes away.
        if (m && m->inFrame) m->endRender();
        Manager::term();
    }
    // A register is four floats, so register r begins at float 4 × r: vsConstant(11) points at
    // float 44 of the vertex constants.
    const float* vsConstant(int r) { return null::shader_constants(device, false) + 4 * r; }
    const float* psConstant(int r) { return null::shader_constants(device, true) + 4 * r; }
    static std::uint32_t permutation(IUnknownD3D* shader) {
        ShaderProgramRef ref;
        return null::shader_program(shader, &ref) ? ref.permutation : 0xFFFFFFFFu;
    }
    ManagerImpWinDx9* m = nullptr;
    IDirect3DDevice9* device = nullptr;
    testing_support::LogCapture log;
};

TEST_F(Hw3dMaterials, RestoredOnceAtTheFirstFrameAndAppliedWithoutRepeats) {
    MaterialStandart3D material;
    EXPECT_EQ(material.vertexInstance(), nullptr);
    m->beginRender();
    ASSERT_NE(material.vertexInstance(), nullptr);
    ASSERT_NE(material.pixelInstance(), nullptr);
    EXPECT_EQ(material.list(), nullptr);  // off the pending list
    ShaderInstance* first = material.vertexInstance();
    m->endRender();
    m->beginRender();
    EXPECT_EQ(material.vertexInstance(), first);  // not restored again
    null::call_log().clear();
    material.apply();
    EXPECT_EQ(null::count_calls("SetVertexShader("), 1);
    EXPECT_EQ(null::count_calls("SetPixelShader("), 1);
    material.apply();
    EXPECT_EQ(null::count_calls("SetVertexShader("), 1);  // unchanged: nothing sent
    material.setDiffuse(0xFF000000u, true);                // COLOR_IN_VERTEX 1: another variant
    material.apply();
    EXPECT_EQ(null::count_calls("SetVertexShader("), 2);
    EXPECT_EQ(null::count_calls("SetPixelShader("), 1);
    EXPECT_EQ(permutation(m->currentVertexShader), 1u);
    // The packed colour arrives at vertex register 4 as floats: alpha 0xFF becomes 1 and a zero
    // channel 0.
    const float* diffuse = vsConstant(4);
    EXPECT_EQ(diffuse[3], 1.0f);
    EXPECT_EQ(diffuse[0], 0.0f);
}

TEST_F(Hw3dMaterials, AMissingFileLeavesNullShadersAndNoUploads) {
    m->shaderLibrary().clear();  // as if the files were not there
    MaterialLight3D light;
    MaterialStandart2DColor colour;
    m->beginRender();
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"MaterialLight3D::restore() failed"));
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"MaterialBase2D::restore() failed"));
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"MaterialStandart2D::restore() failed"));
    device->SetVertexShader(nullptr);
    null::call_log().clear();
    // Six directions of four floats. The temporary vector lives until the end of the statement,
    // long enough for the call to read it.
    light.setAmbientCube(std::vector<float>(24, 1.0f).data());
    colour.setColor(0xFFFFFFFFu);
    EXPECT_EQ(null::count_calls("SetVertexShaderConstantF"), 0);
    EXPECT_EQ(null::count_calls("SetPixelShaderConstantF"), 0);
    light.apply();
    EXPECT_EQ(m->currentVertexShader, nullptr);
    EXPECT_EQ(m->currentPixelShader, nullptr);
}

TEST_F(Hw3dMaterials, TwoDMaterialsUploadThePixelOffsetOfTheSelectedTarget) {
    MaterialStandart2D material;
    m->beginRender();
    RenderTargetDx target;
    ASSERT_TRUE(target.initTexture(16, 8, FORMAT_RT_A8R8G8B8, DEPTH_NONE, false));
    struct Case {
        RenderTargetDx* target;
        float w, h;
    } cases[] = {{m->getRenderTarget(), 64, 32}, {&target, 16, 8}};
    for (const Case& c : cases) {
        // The offset comes from the target selected at the time of apply, so select has to come
        // first. No define changes between the two rounds, yet the constants must still be
        // uploaded anew.
        c.target->select(0, true);
        material.apply();
        const float* v = vsConstant(0);
        // For 64 x 32 the four floats are 0.015625, −0.03125, −0.5078125 and 0.515625: one pixel's
        // share of the target, then ±0.5 moved outward by half of that share.
        EXPECT_FLOAT_EQ(v[0], 1.0f / c.w);
        EXPECT_FLOAT_EQ(v[1], -1.0f / c.h);
        EXPECT_FLOAT_EQ(v[2], -0.5f - 0.5f / c.w);
        EXPECT_FLOAT_EQ(v[3], 0.5f + 0.5f / c.h);
    }
    // The local target is destroyed when the test returns, before TearDown ends the frame, so the
    // main target is selected again first.
    m->getRenderTarget()->select(0, true);
    // TEXTURE0 follows the texture in both shaders.
    material.setTexture(nullptr);
    material.apply();
    EXPECT_EQ(permutation(m->currentVertexShader), 0u);
    material.setTexture(const_cast<TextureDx*>(Manager::getWhiteTexture()));
    material.apply();
    // The permutation number is in mixed radix: a define counts in steps of the number of values
    // of the define before it. TEXTURE0 therefore adds 2 in the vertex shader and 5 in the pixel
    // shader.
    EXPECT_EQ(permutation(m->currentVertexShader), 2u);  // COLOR_OPERATION 0, TEXTURE0 1
    EXPECT_EQ(permutation(m->currentPixelShader), 5u);   // COLOR_OPERATION 0 + 5 × TEXTURE0 1
}

TEST_F(Hw3dMaterials, BonesSetTheSkinAndAreRefusedPastTwenty) {
    MaterialLight3D light;
    m->beginRender();
    std::vector<float> bones(16 * 21, 0.0f);
    // Each element names its place: 204 can only be element 4 of bone 2.
    for (int b = 0; b < 21; ++b)
        for (int i = 0; i < 16; ++i) bones[16 * b + i] = static_cast<float>(b * 100 + i);
    const std::int32_t skin = light.vertexInstance()->findDefine(u"SKIN");
    light.setBones(bones.data(), 1, 4);
    EXPECT_EQ(light.vertexInstance()->define(skin), 0u);  // one matrix: no skinning
    // mWorld at register 11: the transposed first three columns.
    EXPECT_EQ(vsConstant(11)[0], 0.0f);
    // Register 11 holds elements 0, 4, 8 and 12 of the matrix, so its second float is 4 and its
    // fourth 12.
    EXPECT_EQ(vsConstant(11)[1], 4.0f);
    EXPECT_EQ(vsConstant(11)[3], 12.0f);
    // With more than one matrix the last argument becomes the SKIN define.
    light.setBones(bones.data(), 3, 4);
    EXPECT_EQ(light.vertexInstance()->define(skin), 4u);
    // A bone takes three registers, so bone 2 starts at 11 + 2 × 3 = 17.
    EXPECT_EQ(vsConstant(11 + 6)[1], 204.0f);  // bone 2's first register
    null::call_log().clear();
    light.setBones(bones.data(), 21, 4);
    EXPECT_EQ(null::count_calls("SetVertexShaderConstantF"), 0);
    EXPECT_EQ(light.vertexInstance()->define(skin), 4u);
}

TEST_F(Hw3dMaterials, LitObjectConstantsWithAShadowMap) {
    MaterialLight3D light;
    m->beginRender();
    TextureDx shadowMap;
    shadowMap.width = shadowMap.height = 256;
    float shadowMatrix[16];
    for (int i = 0; i < 16; ++i) shadowMatrix[i] = static_cast<float>(i % 5 == 0 ? 2 : 0);
    m->setShadowMap(&shadowMap, shadowMatrix);
    MaterialLight3D::shadowOffsetSuppression = false;
    MaterialLight3D::shadowStrength = 0.25f;

    TextureSet textures;
    ObjectMaterialRecord record;
    record.textures = &textures;
    record.diffuse[0] = 0.5f;
    record.alpha = 51;
    record.ambient[0] = 1.0f;
    LightRecord lightRecord;
    lightRecord.diffuse[0] = 1.0f;
    lightRecord.ambient[0] = 0.75f;
    // Elements 8 to 10 of the view hold the light's direction, here straight down the y axis; it
    // is expected in vertex register 4 below.
    lightRecord.view[8] = 0.0f;
    lightRecord.view[9] = -1.0f;
    lightRecord.view[10] = 0.0f;
    const LightContext context{&lightRecord};
    light.setObject(&record, &context, true);

    // n is the map's side in texels, k the strength, and o = 0.5 + 0.5 / 256 = 0.501953125 the
    // centre of texture space moved by half a texel.
    const float n = 256.0f, k = 0.25f, o = 0.5f + 0.5f / n;
    const float* strength = psConstant(10);
    EXPECT_FLOAT_EQ(strength[0], k);
    EXPECT_FLOAT_EQ(strength[1], 1.0f - k);
    EXPECT_FLOAT_EQ(strength[2], 1.0f / n);
    EXPECT_FLOAT_EQ(strength[3], n);
    const float* inv = psConstant(11);
    EXPECT_FLOAT_EQ(inv[0], 0.5f / n);
    EXPECT_FLOAT_EQ(inv[2], -0.5f / n);
    const float* offsets = psConstant(12);
    // Registers 12 to 16 hold ten x, y pairs, two to a register, divided by n to turn texels into
    // texture coordinates. Index 13 is the y of pair 6.
    EXPECT_FLOAT_EQ(offsets[0], -0.708608f / n);
    EXPECT_FLOAT_EQ(offsets[3], 0.4608f / n);
    EXPECT_FLOAT_EQ(offsets[13], 0.10752f / n);
    EXPECT_FLOAT_EQ(offsets[19], -1.24109f / n);  // pair 9's y: the last of the five registers
    // mShadow = (remapped shadow matrix) × bias, transposed into c6..c9.
    float remapped[16], bias[16] = {0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, o, o, -0.001f, 1}, want[16];
    // With row vectors this gives z' = 0.5 z + 0.5 w, taking depth from −1..1 to 0..1. The bias
    // above then scales x by 0.5 and y by −0.5, shifts both by o, and pulls depth back by 0.001.
    const float remap[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 1};
    // The second argument receives the product and the third is the left factor, so the shadow
    // matrix acts first and the bias last.
    multiplyMatrix4x4(remap, remapped, shadowMatrix);
    multiplyMatrix4x4(bias, want, remapped);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(vsConstant(6 + r)[c], want[c * 4 + r]) << r << "," << c;
    // Colours: d = L.diffuse × m.diffuse, alpha from the record; a = max(0, L.ambient × m.ambient − d/2).
    EXPECT_FLOAT_EQ(psConstant(1)[0], 0.5f);
    EXPECT_FLOAT_EQ(psConstant(1)[3], 0.2f);
    // 0.75 × 1 − 0.5 / 2 = 0.5, so the floor at 0 is not reached.
    EXPECT_FLOAT_EQ(psConstant(0)[0], 0.5f);
    EXPECT_FLOAT_EQ(vsConstant(4)[1], -1.0f);  // the light's direction
    EXPECT_EQ(vsConstant(4)[3], 1.0f);
    // SHADOW: 1 in the vertex shader, 3 ('DF16') + 0 in the pixel shader.
    EXPECT_EQ(light.vertexInstance()->define(light.vertexInstance()->findDefine(u"SHADOW")), 1u);
    EXPECT_EQ(light.pixelInstance()->define(light.pixelInstance()->findDefine(u"SHADOW")), 3u);
    EXPECT_EQ(light.pixelInstance()->define(light.pixelInstance()->findDefine(u"VERTEXCOLOR")), 1u);
    // Without a shadow map: SHADOW 0 and nothing at stage 3.
    m->clearShadowMap();
    null::call_log().clear();
    light.setObject(&record, &context, false);
    EXPECT_EQ(light.pixelInstance()->define(light.pixelInstance()->findDefine(u"SHADOW")), 0u);
    EXPECT_EQ(null::count_calls("SetTexture(3"), 0);
    // Both are static members that outlive this test, so the values it set for itself are replaced
    // before it ends.
    MaterialLight3D::shadowOffsetSuppression = true;
    MaterialLight3D::shadowStrength = 0.5f;
}

// The manager's further standard materials take their own files at the
// first frame; the 2D ones upload the pixel offset and keep the 2D vertex
// shader's texture on (colour display: its own vertex shader instead).
TEST_F(Hw3dMaterials, StandardDisplayAndHandheldMaterialsTakeTheirFiles) {
    m->beginRender();
    struct Case {
        const char* what;
        Material* material;
        const char16_t* vs;
        const char16_t* ps;
        bool offset;  // a 2D material: vOffset at c0
    } cases[] = {
        {"show normals", &m->showNormals(), u"show_normals.vsl", u"show_normals.psl", false},
        {"colour normal 2D", &m->colorNormal2D(), u"color_normal_2d.vsl", u"color_normal_2d.psl", true},
        {"2D handheld", &m->standart2DPsp(), u"fixed.vsl", u"standart_2d_psp.psl", true},
        {"3D handheld", &m->standart3DPsp(), u"standart_3d_psp.vsl", u"standart_2d_psp.psl", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.material->vertexInstance(), nullptr);
        ASSERT_NE(c.material->pixelInstance(), nullptr);
        EXPECT_EQ(c.material->vertexInstance()->file()->name, c.vs);
        EXPECT_EQ(c.material->pixelInstance()->file()->name, c.ps);
        // Register 0 is filled with a marker first. A 2D material overwrites it with 1 / 64 in
        // apply, while for the others the 9 has to survive.
        device->SetVertexShaderConstantF(0, std::vector<float>(4, 9.0f).data(), 1);
        c.material->apply();
        EXPECT_EQ(m->currentVertexShader, c.material->vertexInstance()->currentVertexShader());
        EXPECT_EQ(m->currentPixelShader, c.material->pixelInstance()->currentPixelShader());
        EXPECT_NE(m->currentVertexShader, nullptr);
        EXPECT_NE(m->currentPixelShader, nullptr);
        if (c.offset) EXPECT_FLOAT_EQ(vsConstant(0)[0], 1.0f / 64.0f);
        else EXPECT_EQ(vsConstant(0)[0], 9.0f);
    }
    ShaderInstance* fixed = m->standart2DPsp().vertexInstance();
    EXPECT_EQ(fixed->define(fixed->findDefine(u"TEXTURE0")), 1u);
}

// The normal display's bones go through the view (bone × view, 4 x 3 at
// mWorldView c3) with the projection's terms at c0, c1; SKIN only for more
// than one bone; its object binds the diffuse texture or the white one.
TEST_F(Hw3dMaterials, NormalDisplayBonesGoThroughTheView) {
    MaterialShowNormals& normals = m->showNormals();
    m->beginRender();
    const float view[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    const float projection[16] = {3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5, 1, 0, 0, 6, 0};
    m->setViewProjection(view, projection);
    std::vector<float> bones(32, 0.0f);
    for (int b = 0; b < 2; ++b) {
        for (int i = 0; i < 4; ++i) bones[16 * b + 5 * i] = 1.0f;
        bones[16 * b + 12] = static_cast<float>(10 * (b + 1));  // translation x 10, 20
    }
    const std::int32_t skin = normals.vertexInstance()->findDefine(u"SKIN");
    normals.setBones(bones.data(), 2, 1);
    EXPECT_EQ(normals.vertexInstance()->define(skin), 1u);
    for (int b = 0; b < 2; ++b) {
        float want[16];
        multiplyMatrix4x4(m->view(), want, bones.data() + 16 * b);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(vsConstant(3 + 3 * b + r)[c], want[c * 4 + r]) << b << r << c;
    }
    EXPECT_FLOAT_EQ(vsConstant(3)[3], 21.0f);  // (10 × 2 + 1): the bone's x through the view
    const float* P = m->projection();
    const float terms[8] = {P[0], P[5], P[10], P[11], 0, 0, P[14], P[15]};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(vsConstant(i / 4)[i % 4], terms[i]) << i;
    normals.setBones(bones.data(), 1, 1);
    EXPECT_EQ(normals.vertexInstance()->define(skin), 0u);

    TextureSet textures;
    ObjectMaterialRecord record;
    record.textures = &textures;
    null::call_log().clear();
    normals.setObject(&record, nullptr, false);
    EXPECT_EQ(null::count_calls("SetTexture(0"), 1);  // the white texture
    // No texture set is not the same as an empty one: the empty set falls back to the white
    // texture, a null pointer binds nothing.
    record.textures = nullptr;
    null::call_log().clear();
    normals.setObject(&record, nullptr, false);
    EXPECT_EQ(null::count_calls("SetTexture("), 0);
}

// Missing files: the display materials say so, as every standard one does.
TEST_F(Hw3dMaterials, MissingDisplayFilesAreReported) {
    m->shaderLibrary().clear();
    // The materials are built before the frame starts so that beginRender tries to restore them;
    // after the failure their instances stay null.
    MaterialShowNormals normals;
    MaterialColorNormal2D colours;
    m->beginRender();
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"MaterialShowNormals::restore() failed"));
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"MaterialColorNormal2D::restore() failed"));
    EXPECT_EQ(normals.vertexInstance(), nullptr);
    EXPECT_EQ(colours.pixelInstance(), nullptr);
}

}  // namespace

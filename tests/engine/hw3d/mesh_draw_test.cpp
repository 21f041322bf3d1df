/*
 * Sends a single mesh node through the manager's drawMesh on the null device and checks the draw
 * count, render states and shader constants that result. The fixture wires node, mesh, material
 * record and transform tree together by plain pointers to its own members, so a test changes the
 * scene by editing those members before it draws. SetUp leaves a frame open with an empty call
 * log, and counts start from there. The tests go through the unlit path, the lit path with its
 * extra pass, the shadow stages and skinning.
 */
#include "engine/hw3d/manager.h"
#include "engine/hw3d/mesh_draw.h"
#include "engine/hw3d/vertex_buffers.h"
#include "engine/hw3d/vertex_declaration.h"
#include "tests/engine/hw3d/null_device_support.h"
#include "tests/engine/input/log_capture.h"

#include "platform/d3d9/null_device.h"
#include "platform/d3d9/shader_tokens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace hw3d;
using namespace platform;
namespace null = platform::d3d9null;

namespace {

class Hw3dMeshes : public ::testing::Test {
protected:
    void SetUp() override {
        m = hw3d_test::startStandalone(64, 64);
        ASSERT_NE(m, nullptr);
        device = m->device();
        decl = std::make_unique<VertexDeclarationD3D9>();
        decl->addElement(2, 0, 0);  // a position
        ASSERT_TRUE(decl->create());
        buffer = std::make_unique<MeshBufferDx>();
        ASSERT_TRUE(buffer->init(3, 1, decl.get()));
        mesh.buffer = buffer.get();
        record.textures = &textures;
        tree.root = &root;
        root.tree = &tree;
        node.node = &root;
        node.mesh = &mesh;
        node.material = &record;
        m->beginRender();
        m->getRenderTarget()->clear(CLEAR_COLOUR | CLEAR_DEPTH);
        null::call_log().clear();
    }
    void TearDown() override {
        m->endRender();
        // Buffer and declaration are device objects, so they go before the manager is torn down,
        // and the buffer before the declaration it was built with.
        buffer.reset();
        decl.reset();
        Manager::term();
    }
    // Pixel registers 4 to 9 hold one ambient colour per direction, with +x first and −x second.
    const float* cube(int direction) { return null::shader_constants(device, true) + 4 * (4 + direction); }
    static int draws() { return null::count_calls("DrawIndexedPrimitive"); }
    static bool sent(const std::string& line) {
        for (const std::string& l : null::call_log())
            if (l == line) return true;
        return false;
    }

    ManagerImpWinDx9* m = nullptr;
    IDirect3DDevice9* device = nullptr;
    std::unique_ptr<VertexDeclarationD3D9> decl;
    std::unique_ptr<MeshBufferDx> buffer;
    MeshData mesh;
    TextureSet textures;
    ObjectMaterialRecord record;
    TransformTree tree;
    TransformNode root;
    MeshNode node;
    testing_support::LogCapture log;
};

TEST_F(Hw3dMeshes, UnlitMeshesGetAWhiteCubeAndOnePass) {
    m->drawMesh(node, nullptr, nullptr, 0);
    EXPECT_EQ(draws(), 1);
    for (int k = 0; k < 6; ++k)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(cube(k)[j], 1.0f) << k << "," << j;
    EXPECT_EQ(m->alphaWord(), ManagerImpWinDx9::A0);
    EXPECT_EQ(m->depthWord(), ManagerImpWinDx9::D1);
    EXPECT_EQ(m->counters[1], 1u);  // the mesh counter got the triangle
    EXPECT_EQ(m->counters[0], 0u);
    // Without a texture set nothing is drawn.
    record.textures = nullptr;
    m->drawMesh(node, nullptr, nullptr, 0);
    EXPECT_EQ(draws(), 1);
}

TEST_F(Hw3dMeshes, AmbientAndDirectionalLightsFillTheCubeAndAddOnePass) {
    mesh.lit = true;
    LightRecord ambient, sun;
    ambient.type = 0;
    ambient.ambient[0] = 0.2f;
    ambient.ambient[1] = 0.3f;
    ambient.ambient[2] = 0.4f;
    sun.type = 1;
    sun.ambient[0] = sun.ambient[1] = sun.ambient[2] = 1.0f;
    sun.falloff = 0;  // no attenuation
    // Shining along −x (words 12 to 14).
    sun.view[8] = -1.0f;
    sun.view[9] = 0.0f;
    sun.view[10] = 0.0f;
    const LightContext lights[2] = {{&ambient}, {&sun}};
    record.ambient[0] = record.ambient[1] = record.ambient[2] = 1.0f;
    m->drawMesh(node, nullptr, lights, 2);
    // +x faces the light: 0.5 − 0.5 × (−1) = 1; −x gets 0; the others 0.5.
    const float weights[6] = {1.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f};
    for (int k = 0; k < 6; ++k) {
        // The lights are summed without a cap at 1: the +x entry is 0.2 + 1 = 1.2 in the first
        // channel.
        EXPECT_FLOAT_EQ(cube(k)[0], 0.2f + weights[k]) << k;
        EXPECT_FLOAT_EQ(cube(k)[2], 0.4f + weights[k]) << k;
    }
    // The ambient light goes into the cube only and gets no pass of its own, hence two draws for
    // two lights.
    EXPECT_EQ(draws(), 2);  // the base pass and the sun's additive pass
    EXPECT_TRUE(sent("SetRenderState(23, 0x3)"));  // ZFUNC EQUAL in the additive pass
    EXPECT_EQ(m->alphaWord(), ManagerImpWinDx9::A3);
    EXPECT_EQ(m->depthWord(), ManagerImpWinDx9::D3);
}

TEST_F(Hw3dMeshes, APointLightAtTheOwnerAddsNothingButGetsItsPass) {
    mesh.lit = true;
    root.local.position[0] = 3.0f;
    LightRecord point;
    point.type = 2;
    point.ambient[0] = 1.0f;
    // Light and owner coincide, so the direction between them has zero length. The cube must come
    // out as exact zeros, which a NaN from normalising would fail, while the additive pass is
    // still drawn.
    point.view[12] = -3.0f;  // the view's eye at (3, 0, 0)
    const LightContext lights[1] = {{&point}};
    m->drawMesh(node, nullptr, lights, 1);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(cube(k)[0], 0.0f) << k;
    EXPECT_EQ(draws(), 2);
}

TEST_F(Hw3dMeshes, BlendingShadowStagesAndBadStages) {
    // 128 is partly transparent and selects the blending state A2; the opaque 255 is put back
    // before the shadow stages.
    record.alpha = 128;
    m->drawMesh(node, nullptr, nullptr, 0);
    EXPECT_EQ(m->alphaWord(), ManagerImpWinDx9::A2);
    record.alpha = 255;
    struct Case {
        std::int32_t stage;
        std::uint32_t fp32;
    } cases[] = {{1, 0}, {2, 1}};
    for (const Case& c : cases) {
        // Stages 1 and 2 both draw with the shadow material; the FP32COLOR define tells them
        // apart.
        m->setDrawStage(c.stage);
        null::call_log().clear();
        m->drawMesh(node, nullptr, nullptr, 0);
        EXPECT_EQ(draws(), 1);
        ShaderInstance* vs = m->shadow3D().vertexInstance();
        ASSERT_NE(vs, nullptr);
        EXPECT_EQ(vs->define(vs->findDefine(u"FP32COLOR")), c.fp32);
        ShaderProgramRef ref;
        ASSERT_TRUE(null::shader_program(m->currentVertexShader, &ref));
        EXPECT_EQ(ref.program, 0x00480000u + 10);  // shadow_3d.vsl
    }
    m->setDrawStage(3);
    null::call_log().clear();
    m->drawMesh(node, nullptr, nullptr, 0);
    EXPECT_EQ(draws(), 0);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"Bad getDrawStage()"));
    m->setDrawStage(0);
}

TEST_F(Hw3dMeshes, SkinnedSubsetsTakeTheirBonesFromTheNodeSet) {
    TransformNode bones[2];
    for (TransformNode& b : bones) root.addChild(b);
    bones[0].local.position[1] = 5.0f;
    tree.table = {Transform{}, Transform{}};
    // This bone takes its transform from entry 1 of the tree's table, while bone 0 uses its own
    // local one, so both sources are covered.
    bones[1].tableIndex = 1;
    tree.table[1].position[2] = 1.0f;
    tree.dirty = true;
    mesh.skinned = true;
    mesh.skin = 1;
    MeshSubset subset;
    // Subset bones are indices into the node set below, which has two nodes.
    subset.bones[0] = 0;
    subset.bones[1] = 1;
    subset.bones[2] = 7;  // past the node set: stands still
    subset.boneCount = 3;
    subset.triangleCount = 1;
    mesh.subsets = {subset};
    NodeSet set{bones, 2, &root};
    m->drawMesh(node, &set, nullptr, 0);
    EXPECT_EQ(draws(), 1);
    // mWorld at c11: bone 0's translation y = 5, bone 1's z = 1, bone 2 identity.
    const float* world = null::shader_constants(device, false) + 4 * 11;
    // Each bone is 12 floats in three registers, and the translation sits in the fourth float of
    // each: y of bone 0 is at 4 + 3 = 7, z of bone 1 at 12 + 8 + 3 = 23.
    EXPECT_EQ(world[7], 5.0f);          // bone 0, second register, fourth element
    EXPECT_EQ(world[12 + 11], 1.0f);    // bone 1, third register
    EXPECT_EQ(world[24 + 0], 1.0f);     // bone 2: identity
    EXPECT_EQ(world[24 + 3], 0.0f);
    ShaderInstance* vs = m->light3D().vertexInstance();
    EXPECT_EQ(vs->define(vs->findDefine(u"SKIN")), 1u);
}

}  // namespace

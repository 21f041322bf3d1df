// Mesh particles drawn on the null device: the instanced batches in the
// call log, the tint the particle's colour gives the shared mesh, and the
// world transform each particle's copy is placed with.
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/sine_table.h"
#include "engine/qvt/particles/particle_module.h"
#include "engine/qvt/particles/particle_render.h"
#include "engine/qvt/particles/particle_step.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_draw.h"
#include "engine/qvt/scene/mesh_file.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "tests/engine/qvt/particles/plain_particle.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A cube of twelve triangles in one material.
const char* const kPmdCubeObj =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "usemtl a\n"
    "f 1 2 3\nf 1 3 4\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\n"
    "f 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n";

class ParticleMeshDrawTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(scene_test::MeshFilesBegin(root_, "particle_mesh_draw"));
        ASSERT_TRUE(start(640, 480, true));
        DrawCreateBuffers();
        savedPicmip_ = g_r_picmip;
        g_r_picmip = 1;
        scene_test::WriteCmsMesh(root_ + "many.cms", kPmdCubeObj, 0, 0, MeshFlag_Instanceable);
        scene_test::WriteCmsMesh(root_ + "one.cms", kPmdCubeObj, 0);
        ASSERT_NO_FATAL_FAILURE(scene_test::MeshFilesStart(root_));
        files_ = true;
        ASSERT_TRUE(ModuleSinCos_c::Instance()->Initialize());
        ASSERT_TRUE(ModuleParticles_c::Instance()->Initialize());
        declaration_ = ParticleDeclaration_New();
        std::strcpy(declaration_->name, "meshes");
        ASSERT_TRUE(ParticleDeclaration_Register(declaration_));
        declaration_->type = 5;
        declaration_->layer = 0x2;
        emitter_ = Emitter_t::Create();
        ParticleEffect_SetDeclaration(emitter_, declaration_);
        ParticleEffect_SetLayerMask(emitter_, 2);
        ParticlesRenderBegin();
        ParticlesSetViewMatrix(nullptr);
        ParticlesSetProjectionMatrix(nullptr);
        ParticlesSetFog(nullptr);
        ParticlesSetRenderLayerMask(2);
    }
    void TearDown() override {
        ParticlesRenderEnd();
        ModuleParticles_c::Instance()->Shutdown();
        ModuleSinCos_c::Instance()->Shutdown();
        g_r_picmip = savedPicmip_;
        DrawReleaseBuffers();
        scene_test::MeshFilesEnd(root_, files_);
        RenderTest::TearDown();
    }
    // The declaration's mesh (the declaration holds the reference), every
    // material with a main texture.
    MeshInstance_c* UseMesh(const char* name, std::uint32_t flags) {
        MeshInstance_c* m = MeshInstance_c::Create(name, flags);
        EXPECT_NE(m, nullptr);
        if (m == nullptr) return nullptr;
        if (declaration_->mesh != nullptr) declaration_->mesh->Release();
        for (FXMaterial_c* material : m->mesh->body.materials) material->SetTextureParam(0, &texture_);
        declaration_->mesh = m;
        return m;
    }
    Particle_t* Add(float x, float y, float z) {
        return particles_test::AddPlainParticle(emitter_, declaration_, x, y, z);
    }
    // The primitive counts of the draws since `from`.
    static std::vector<std::string> Primitives(std::size_t from) {
        std::vector<std::string> out;
        for (std::size_t k = from; k < calls().size(); ++k)
            if (calls()[k].rfind("DrawIndexedPrimitive(", 0) == 0) {
                const std::string& l = calls()[k];
                const std::size_t comma = l.rfind(", ");
                out.push_back(l.substr(comma + 2, l.size() - comma - 3));
            }
        return out;
    }

    std::string root_;
    bool files_ = false;
    FXTexture_t texture_{7, 0};
    Effect_t* declaration_ = nullptr;
    Emitter_t* emitter_ = nullptr;
    std::int32_t savedPicmip_ = 0;
};

// Twelve triangles a copy: a draw of k copies draws 12 k primitives.
TEST_F(ParticleMeshDrawTest, InstancedMeshesDrawElevenParticlesADraw) {
    MeshInstance_c* mesh = UseMesh("many.cms", 4);
    ASSERT_NE(mesh, nullptr);
    ASSERT_TRUE(mesh->instanced && (mesh->mesh->body.flags & MeshFlag_Instanced));
    for (int k = 0; k < 23; ++k) Add(float(k), 0.0f, 0.0f);
    MeshDrawBegin();
    std::size_t from = calls().size();
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    EXPECT_EQ(Primitives(from), (std::vector<std::string>{"132", "132", "12"}));
    // The last batch's one copy is the 23rd particle.
    EXPECT_FLOAT_EQ(mesh->GetPaletteEntry(0)->_41, 22.0f);

    // Eleven: one full batch and nothing left over.
    ParticleEffect_ReleaseGroups(emitter_, true);
    for (int k = 0; k < 11; ++k) Add(float(k), 0.0f, 0.0f);
    from = calls().size();
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    EXPECT_EQ(Primitives(from), (std::vector<std::string>{"132"}));

    // Not instanced: one draw a particle.
    UseMesh("one.cms", 0);
    from = calls().size();
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    EXPECT_EQ(Primitives(from).size(), 11u);
    MeshDrawEnd();
}

// Each channel: 255 from 1 up, 0 from 0 down, else rounded, into the low
// 24 bits of the colour word; its top byte is the particle's alpha.
TEST_F(ParticleMeshDrawTest, TheParticleColourTintsTheMesh) {
    MeshInstance_c* mesh = UseMesh("one.cms", 0);
    ASSERT_NE(mesh, nullptr);
    mesh->colour = 0x00123456u;
    Particle_t* p = Add(0.0f, 0.0f, 0.0f);
    p->colour[0] = 1.2f, p->colour[1] = 0.5f, p->colour[2] = -0.1f;
    MeshDrawBegin();
    const std::size_t from = calls().size();
    ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
    MeshDrawEnd();
    EXPECT_EQ(Primitives(from).size(), 1u);
    EXPECT_EQ(mesh->colour, 0xFFFF8000u);
}

// Without world positions (layer bit 0x4) the particle is carried by the
// emitter's placement; the emitter's scale sizes the copy but never moves it.
TEST_F(ParticleMeshDrawTest, TheCopyIsPlacedByTheEmitter) {
    MeshInstance_c* mesh = UseMesh("one.cms", 0);
    ASSERT_NE(mesh, nullptr);
    declaration_->axisType = 2;  // rotation 0 about z: no turn
    declaration_->scaling = true;
    D3DXMATRIX at;
    platform::D3DXMatrixTranslation(&at, 10.0f, 0.0f, 5.0f);
    ParticleEffect_SetTransform(emitter_, &at);
    Add(0.0f, 0.0f, 0.0f);
    struct PlacedCase {
        float scale;
        std::uint32_t layer;
        float x, z;
    };
    const PlacedCase cases[] = {{1.0f, 0x2, 10.0f, 5.0f}, {3.0f, 0x2, 10.0f, 5.0f}, {3.0f, 0x6, 0.0f, 0.0f}};
    MeshDrawBegin();
    for (const PlacedCase& c : cases) {
        ParticleEffect_SetScale(emitter_, c.scale);
        declaration_->layer = c.layer;
        ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
        const D3DXMATRIX& w = *mesh->GetPaletteEntry(0);
        EXPECT_FLOAT_EQ(w._41, c.x) << "scale " << c.scale << " layer " << c.layer;
        EXPECT_FLOAT_EQ(w._42, 0.0f);
        EXPECT_FLOAT_EQ(w._43, c.z) << "scale " << c.scale << " layer " << c.layer;
        EXPECT_FLOAT_EQ(w._11, c.scale) << "size 512 at the emitter's scale";
        EXPECT_FLOAT_EQ(w._33, c.scale);
    }
    MeshDrawEnd();
}

}  // namespace

// A battle unit's diffuse texture through the arena's engine port as the
// application installs it, on a real model (a one-triangle mesh written by
// our cms tool, its material of the tool's plain class) and a texture file of
// the test: the whole-mesh override is a new code-1 material carrying the
// texture and a white colour, a material number changes that material of the
// mesh, an empty name removes the override, and numbers outside the lists
// change nothing.
#include "game/app/arena_engine_install.h"
#include "game/arena/arena_engine_port.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom_dynamic.h"

#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "tests/game/atoms/map_kind_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// A 24-bit TGA of 4 x 4 texels.
void write_tga(const std::string& path) {
    std::vector<char> bytes(18, 0);
    bytes[2] = 2;
    bytes[12] = 4;
    bytes[14] = 4;
    bytes[16] = 24;
    bytes.resize(bytes.size() + 4 * 4 * 3, 0x40);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The name of the material's texture parameter ("" when it has none).
std::string texture_of(FXMaterial_c* material, const char* parameter) {
    const FXMap_t* slot = material != nullptr ? material->GetParamTextureSlot(material->FindParam(parameter)) : nullptr;
    return slot != nullptr ? FXMapGetName(slot) : "";
}

class ArenaEngineMaterialsTest : public mapobj_test::MapKindTest {
protected:
    void SetUp() override {
        MapKindTest::SetUp();
        for (const char* name : {"skin.tga", "scales.tga"}) {
            write_tga(root_ + name);
            ASSERT_TRUE(FileAddOneFile((root_ + name).c_str())) << name;
        }
        qx::installArenaEnginePort();
        mill = keep(new atom_dynamic_c(params(define("mill", "dynamic"))), "mill");
        ASSERT_NE(mill->current_instance(), nullptr);
        unit = std::make_unique<client_arena_actor_c>(mill);
    }
    void TearDown() override {
        unit.reset();
        qx::uninstallArenaEnginePort();
        MapKindTest::TearDown();
    }
    MeshInstance_c* instance() const { return mill->current_instance(); }
    FXMaterial_c* mesh_material(std::size_t i) const { return instance()->mesh->body.materials.at(i); }

    atom_dynamic_c* mill = nullptr;
    std::unique_ptr<client_arena_actor_c> unit;
};

TEST_F(ArenaEngineMaterialsTest, TheEnginePortReachesTheModelsInstanceAndItsMaterials) {
    arena_engine_port_c& port = arena_engine_port();
    EXPECT_EQ(&port, &qx::engineArenaPort());
    EXPECT_EQ(port.mesh_count(mill), 1);
    EXPECT_EQ(port.current_mesh(mill), 0);
    EXPECT_EQ(port.mesh_instance(mill, 0), instance());
    EXPECT_EQ(port.mesh_instance(mill, 1), nullptr);
    const auto count = static_cast<std::int32_t>(instance()->mesh->body.materials.size());
    ASSERT_GE(count, 1);
    EXPECT_EQ(port.mesh_material_count(instance()), count);
    EXPECT_EQ(port.mesh_material(instance(), 0), mesh_material(0));
    for (std::int32_t outside : {-1, count}) EXPECT_EQ(port.mesh_material(instance(), outside), nullptr) << outside;
    EXPECT_EQ(port.mesh_material_count(nullptr), 0);
}

TEST_F(ArenaEngineMaterialsTest, TheDiffuseTextureOverridesTheMeshOrChangesOneMaterial) {
    // The whole mesh: a new diffuse material of code 1, white, the texture.
    unit->set_diffuse_texture("skin.tga", -1, -1);
    FXMaterial_c* made = instance()->materialOverride;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetClassCode(), 1);
    EXPECT_EQ(texture_of(made, "texDiffuse"), "skin.tga");
    const float* white = made->GetParamFloat4(made->FindParam("cDiffuse"));
    ASSERT_NE(white, nullptr);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(white[c], 1.0f) << c;
    EXPECT_EQ(unit->diffuse_texture, "skin.tga");
    // Again: the instance lets the first one go and holds the new one.
    unit->set_diffuse_texture("scales.tga", -1, 0);
    ASSERT_NE(instance()->materialOverride, nullptr);
    EXPECT_EQ(texture_of(instance()->materialOverride, "texDiffuse"), "scales.tga");

    // Material 0 of the mesh, the override left alone. (The tool's plain
    // class keeps no parameters: the mesh's material becomes a diffuse one.)
    FXMaterial_c*& first = instance()->mesh->body.materials.at(0);
    first->Release();
    first = FXMaterialCreate(1);
    ASSERT_NE(first, nullptr);
    FXMaterial_c* override_now = instance()->materialOverride;
    unit->set_diffuse_texture("skin.tga", 0, -1);
    EXPECT_EQ(texture_of(mesh_material(0), "texDiffuse"), "skin.tga");
    EXPECT_EQ(instance()->materialOverride, override_now);

    // Outside the lists nothing changes; a texture that does not load
    // leaves the material's texture as it was.
    unit->set_diffuse_texture("scales.tga", 7, -1);
    unit->set_diffuse_texture("scales.tga", -1, 3);
    unit->set_diffuse_texture("no_such_skin.tga", 0, -1);
    EXPECT_EQ(texture_of(mesh_material(0), "texDiffuse"), "skin.tga");
    EXPECT_EQ(instance()->materialOverride, override_now);

    // An empty name removes the override and the stored name.
    unit->set_diffuse_texture("", -1, -1);
    EXPECT_EQ(instance()->materialOverride, nullptr);
    EXPECT_EQ(unit->diffuse_texture, "");
}

}  // namespace

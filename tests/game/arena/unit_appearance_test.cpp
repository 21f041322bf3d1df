// How a battle unit looks: scale, half size, diffuse texture and the atoms
// that follow it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/arena/arena_engine_port.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/client.h"
#include "tests/game/location/world_fixture.h"

namespace {

// An animated figure without models whose matrix is what was set last.
class look_figure_c final : public atom_animated_c {
public:
    explicit look_figure_c(const char* name) : atom_animated_c(atom_create_params_s{}, false) {
        kind_ = 12;
        set_name(servlib::str_c(name));
        // Indices 0, 5, 10 and 15 are the diagonal, which makes this the identity matrix.
        for (int i = 0; i < 16; ++i) matrix_[i] = i % 5 == 0 ? 1.0f : 0.0f;
    }
    void takt(float, bool) override {}
    void update_info() override {}
    void start(std::uint32_t) override {}
    // Copies the sixteen numbers, so a caller may pass a local array.
    void set_transform_matrix(const float m[16]) override {
        std::memcpy(matrix_, m, sizeof matrix_);
        ++placed;
    }
    const float* get_matrix() override { return matrix_; }
    void update_attachments() override { ++updates; }
    float matrix_[16];
    int placed = 0;
    int updates = 0;
};

// Two meshes (the second current), each with two material entries of which
// the second is empty; every call is logged.
class look_port_c final : public arena_engine_port_c {
public:
    std::int32_t mesh_count(atom_c*) override { return 2; }
    std::int32_t current_mesh(atom_c*) override { return 1; }
    void* mesh_instance(atom_c*, std::int32_t index) override { return &meshes[index]; }
    std::int32_t mesh_material_count(void*) override { return 2; }
    // The distance from the start of meshes gives the mesh number, so the pointer has to be one
    // that mesh_instance returned. Entry 0 of mesh 1 is material 1; any other entry is null.
    void* mesh_material(void* mesh, std::int32_t index) override {
        return index == 0 ? &materials[static_cast<int*>(mesh) - meshes] : nullptr;
    }
    // Returns the same object each time; the log, not the pointer, tells how often a material was
    // made.
    void* material_create(std::int32_t code) override {
        log.push_back("create " + std::to_string(code));
        return &created;
    }
    void material_set_texture(void* material, const char* parameter, const char* texture) override {
        log.push_back(name_of(material) + " " + parameter + "=" + texture);
    }
    void material_set_color(void* material, const char* parameter, const float rgba[4]) override {
        char text[96];
        // %g drops trailing zeros, so opaque white is logged as (1,1,1,1).
        std::snprintf(text, sizeof text, " %s=(%g,%g,%g,%g)", parameter, rgba[0], rgba[1], rgba[2], rgba[3]);
        log.push_back(name_of(material) + text);
    }
    void set_material_override(void* mesh, void* material) override {
        log.push_back("override mesh" + std::to_string(static_cast<int*>(mesh) - meshes) + " " + name_of(material));
    }
    // Tells materials apart by address. Anything that is neither null nor the created one must
    // point into materials, or the subtraction has no meaning.
    std::string name_of(void* material) const {
        if (material == nullptr) return "none";
        if (material == &created) return "new";
        return "material" + std::to_string(static_cast<int*>(material) - materials);
    }
    int meshes[2] = {0, 0};
    int materials[2] = {0, 0};
    int created = 0;
    std::vector<std::string> log;
};

// One unit on one figure, with the logging port set as the global engine port. The figure owns the
// client and the fixture owns the block; unit is only a view of the client.
class UnitAppearance : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        set_arena_engine_port(&port);
        figure = std::make_unique<look_figure_c>("archer");
        auto made = std::make_unique<client_chesspiece_c>(figure.get());
        unit = made.get();
        figure->set_client(std::move(made));
        block = std::make_unique<arena_actor_logic_params_s>(unit);
        unit->logic_params = block.get();
    }
    // The unit lets go of its block before the block is freed, and the figure takes the client
    // with it. The port goes last, so it is still there while the unit is destroyed.
    void TearDown() override {
        unit->logic_params = nullptr;
        block.reset();
        figure.reset();
        set_arena_engine_port(nullptr);
        WorldTest::TearDown();
    }
    look_port_c port;
    std::unique_ptr<look_figure_c> figure;
    client_chesspiece_c* unit = nullptr;
    std::unique_ptr<arena_actor_logic_params_s> block;
};

// The small flag guards both ways: a second make_small leaves 0.6 and does not halve it to 0.3,
// and make_big without the flag does nothing. The way back is compared with plain equality, so the
// scale must return as exactly the 1.2 that was set.
TEST_F(UnitAppearance, HalfSizeOnceAndBackToTheExactScale) {
    unit->set_scale(1.2f);
    EXPECT_FLOAT_EQ(figure->scale(), 1.2f);
    unit->make_big();  // never made small: nothing
    EXPECT_FLOAT_EQ(figure->scale(), 1.2f);
    unit->make_small();
    EXPECT_FLOAT_EQ(figure->scale(), 0.6f);
    EXPECT_NE(block->unit_flags & UNIT_FLAG_SMALL, 0u);
    unit->make_small();
    EXPECT_FLOAT_EQ(figure->scale(), 0.6f);
    unit->make_big();
    EXPECT_EQ(figure->scale(), 1.2f);
    EXPECT_EQ(block->unit_flags & UNIT_FLAG_SMALL, 0u);
    unit->make_big();
    EXPECT_EQ(figure->scale(), 1.2f);
}

TEST_F(UnitAppearance, DiffuseTexture) {
    struct case_s {
        const char* name;
        std::int32_t material, mesh;
        std::vector<std::string> log;
        const char* kept;
    };
    // The rows run in order on one unit, and kept is the name it holds after the call. Material -1
    // makes a new material and mesh -1 means the current mesh, number 1. An existing entry gets
    // its texture in place, without an override. The empty name takes the override off, and the
    // two failing rows after it still find the empty name kept.
    const case_s cases[] = {
        {"skin.dds", -1, -1, {"create 1", "new texDiffuse=skin.dds", "new cDiffuse=(1,1,1,1)", "override mesh1 new"}, "skin.dds"},
        {"gold.dds", 0, 0, {"material0 texDiffuse=gold.dds"}, "gold.dds"},
        {"gold.dds", 1, -1, {}, "gold.dds"},  // an empty entry is skipped
        {"", 0, -1, {"override mesh1 none"}, ""},
        {"red.dds", 2, 0, {}, ""},   // no such material: nothing changes
        {"red.dds", -1, 2, {}, ""},  // no such mesh
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.material) + " " + std::to_string(c.mesh));
        port.log.clear();
        unit->set_diffuse_texture(c.name, c.material, c.mesh);
        EXPECT_EQ(port.log, c.log);
        EXPECT_EQ(unit->diffuse_texture, c.kept);
    }
}

TEST_F(UnitAppearance, AttachedAtomsAndTheMarkerFollow) {
    look_figure_c torch("fx_torch");
    look_figure_c marker("marker");
    auto marker_client = std::make_unique<client_c>(&marker);
    client_c* marker_unit = marker_client.get();
    marker.set_client(std::move(marker_client));
    unit->attached_atoms.emplace_back(&torch);
    // The marker hangs on the armour link, not in the list of attached atoms, so
    // update_attachments has to move it separately.
    unit->armour.set_target(&marker);
    unit->position[0] = 4.0f;
    unit->position[2] = -3.0f;
    // The unit's transform: scale 2 at (1, 2, 3).
    float m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    // The translation sits in elements 12 to 14, so element 13 is the height. The torch gets 2
    // there, the marker 2 + 0.1 * 2 = 2.2.
    figure->set_transform_matrix(m);
    unit->update_attachments();
    // The unit's atom has no point named "fx_torch": the torch takes M.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(torch.matrix_[i], m[i]) << i;
    EXPECT_EQ(torch.updates, 1);
    // The marker: T x M with T the lift by 0.1, so the lift is scaled by M.
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(marker.matrix_[i], i == 13 ? 2.2f : m[i]) << i;
    EXPECT_EQ(marker.updates, 1);
    // The marker's client takes the unit's own position (4, -3), not the translation (1, 3) of the
    // matrix.
    EXPECT_EQ(marker_unit->position[0], 4.0f);
    EXPECT_EQ(marker_unit->position[2], -3.0f);
    // Scaling moves them again; an atom that went away is skipped.
    unit->attached_atoms.emplace_back();
    unit->set_scale(1.5f);
    EXPECT_EQ(torch.updates, 2);
    EXPECT_EQ(marker.updates, 2);
    // The marker is a local and dies before the unit does, so the link is dropped while both still
    // exist.
    unit->armour.clear();
}

}  // namespace

// The location's four detail biases (land, unit, particle, other): read from
// the configuration or the location file, handed to the landscape, the
// particle system and every atom, whose models take them as their mesh
// instances' mip bias; and the animated atom's collision-mesh debug drawing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "game/atoms/atom_army.h"
#include "game/atoms/atom_dynamic.h"
#include "game/atoms/atom_npc.h"
#include "game/core/debug_draw.h"
#include "game/location/location_map.h"
#include "tests/game/atoms/map_kind_fixture.h"
#include "tools/colmesh/colmesh_tool.h"

namespace {

using namespace mapobj_test;

class AtomDetailBiasTest : public MapKindTest {
protected:
    void SetUp() override {
        MapKindTest::SetUp();
        location = std::make_unique<game_location_map_c>(session);
    }
    void TearDown() override {
        particle_global_bias = 0.0f;
        MapKindTest::TearDown();
    }
    void set_biases(float land, float unit, float particle, float other) {
        location->biases[0] = land;
        location->biases[1] = unit;
        location->biases[2] = particle;
        location->biases[3] = other;
    }
    static float model_bias(const atom_animated_c& atom) {
        MeshInstance_c* instance = atom.current_instance();
        return instance != nullptr ? instance->mipBias : -99.0f;
    }
};

TEST_F(AtomDetailBiasTest, ModelsTakeTheUnitOrTheOtherBiasByKind) {
    set_biases(0.25f, -1.5f, 0.75f, 2.0f);
    struct case_s {
        const char* what;
        atom_animated_c* atom;
        int bias;  // which of the four the models take
    };
    const case_s cases[] = {
        {"dynamic", keep(new atom_dynamic_c(params(define("mill", "dynamic"))), "mill"), 3},
        {"army", keep(new atom_army_c(params(define("orcs", "army"))), "orcs"), 1},
        {"character", keep(new atom_npc_c(params(define("smith", "npc"))), "smith"), 1},
    };
    // Joining the location hands an atom the biases.
    for (const case_s& c : cases) {
        ASSERT_NE(c.atom->current_instance(), nullptr) << c.what;
        EXPECT_FLOAT_EQ(model_bias(*c.atom), location->biases[c.bias]) << c.what;
    }
    // New biases reach every atom at apply_bias, with the land bias going to
    // the landscape and the particle bias to the particle system.
    set_biases(-0.5f, 0.5f, 1.25f, -2.0f);
    location->apply_bias();
    for (const case_s& c : cases) EXPECT_FLOAT_EQ(model_bias(*c.atom), location->biases[c.bias]) << c.what;
    EXPECT_FLOAT_EQ(location->landscape().mip_bias(), -0.5f);
    EXPECT_FLOAT_EQ(particle_global_bias, 1.25f);

    // The developer keys: a step of 0.1 applied at once; names cycle.
    location->step_bias(1, true);
    EXPECT_FLOAT_EQ(location->biases[1], 0.6f);
    EXPECT_FLOAT_EQ(model_bias(*cases[1].atom), 0.6f);
    location->step_bias(3, false);
    EXPECT_FLOAT_EQ(model_bias(*cases[0].atom), -2.1f);
    location->step_bias(4, true);
    location->step_bias(-1, false);
    EXPECT_FLOAT_EQ(location->biases[0], -0.5f);
    struct name_s {
        std::int32_t index;
        const char* name;
    };
    for (const name_s& n : {name_s{0, "unit_bias"}, name_s{2, "other_bias"}, name_s{3, "land_bias"}, name_s{-1, ""},
                            name_s{4, ""}})
        EXPECT_STREQ(game_location_c::next_bias_name(n.index), n.name) << n.index;
}

TEST_F(AtomDetailBiasTest, TheConfigurationGivesTheMapOrTheArenaBlock) {
    servlib::block_par_c* bias = config().add_block(u"bias");
    servlib::block_par_c* map = bias->add_block(u"map");
    map->add_par(u"land_bias", u"1.5");
    map->add_par(u"unit_bias", u"-0.25");
    map->add_par(u"other_bias", u"0.5");  // no particle bias: kept
    bias->add_block(u"arena")->add_par(u"land_bias", u"-3");
    set_biases(9.0f, 9.0f, 9.0f, 9.0f);
    location->load_config_bias(false);
    EXPECT_FLOAT_EQ(location->biases[0], 1.5f);
    EXPECT_FLOAT_EQ(location->biases[1], -0.25f);
    EXPECT_FLOAT_EQ(location->biases[2], 9.0f);
    EXPECT_FLOAT_EQ(location->biases[3], 0.5f);
    location->load_config_bias(true);
    EXPECT_FLOAT_EQ(location->biases[0], -3.0f);
    EXPECT_FLOAT_EQ(location->biases[1], -0.25f);
    config().clear();
    location->load_config_bias(false);  // no block: nothing changes
    EXPECT_FLOAT_EQ(location->biases[0], -3.0f);
}

// Counts the triangles the debug drawing puts and the last world matrix.
class colmesh_recorder_c final : public debug_draw_port_c {
public:
    void triangle(const float[4], const float[4], const float[4], std::uint32_t) override { ++triangles; }
    void set_world(const debug_matrix_s& world) override { last_world = world; }
    int triangles = 0;
    debug_matrix_s last_world = debug_matrix_s::identity();
};

TEST_F(AtomDetailBiasTest, TheCurrentModelsCollisionMeshIsDrawn) {
    std::string error;
    ASSERT_TRUE(ColMeshToolBuild({{2, kKindTriangle, "one"}}, root_ + "collision_one.cms", error)) << error;
    ModuleFile_c::Instance()->Shutdown();  // the file module sees the new file
    ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
    colmesh_recorder_c recorder;
    set_debug_draw_port(&recorder);
    struct case_s {
        const char* colmesh;  // null: no key
        int triangles;
    };
    const case_s cases[] = {{"1", 1}, {"0", 0}, {nullptr, 0}};
    int n = 0;
    for (const case_s& c : cases) {
        const std::string name = "gate" + std::to_string(n++);
        servlib::storage_folder_c* main = nullptr;
        servlib::storage_folder_c* definition = define(name.c_str(), "dynamic", {}, &main);
        if (c.colmesh != nullptr) main->add(new servlib::storage_str_c("colmesh", servlib::str_c(c.colmesh)));
        atom_dynamic_c* gate = keep(new atom_dynamic_c(params(definition)), name.c_str());
        const float at[3] = {6.0f, 0.0f, -3.0f};
        gate->set_transform_parts(1, at, 1.0f, 0.0f, 0.0f, 0.0f);
        recorder.triangles = 0;
        gate->draw_colmesh();
        EXPECT_EQ(recorder.triangles, c.triangles) << (c.colmesh != nullptr ? c.colmesh : "none");
        if (c.triangles > 0) {
            EXPECT_FLOAT_EQ(recorder.last_world.m[3][0], 6.0f);
            EXPECT_FLOAT_EQ(recorder.last_world.m[3][2], -3.0f);
        }
    }
    set_debug_draw_port(nullptr);
}

}  // namespace

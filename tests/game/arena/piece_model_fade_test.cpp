// A stack's model fade over a real mesh: a chess piece on a small arena
// whose model is a one-triangle mesh our cms tool writes. Scripted
// transparency events change the fade as the arena's clock reaches them
// (frames of the core's frame time, no wall clock), and a time return
// brings the saved fade back onto the model.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_snapshot.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/anim_desc.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/attacks/attack_appearance_events.h"
#include "game/core/module_core.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"
#include "tests/game/arena/board_support.h"
#include "tests/game/atoms/anim_fixture.h"
#include "tests/game/location/world_fixture.h"

namespace {

constexpr const char* kFadeTriangle = "v -1 0 -1\nv 1 0 -1\nv 1 0 1\nvn 0 1 0\nf 1//1 2//1 3//1\n";

class PieceModelFadeTest : public scene_test::MeshFilesTest {
protected:
    void SetUp() override {
        MeshFilesTest::SetUp();
        Write("knight.cms", kFadeTriangle, 5, 1);
        ASSERT_NO_FATAL_FAILURE(Start());
        files = std::make_unique<animtest::anim_loader_scope_c>(std::map<std::string, std::int32_t>{{"idle.bsa", 5}});
        core = worldtest::world_test_begin();
        anim_desc_install();
        SceneClassRegistry().DeleteAll();
        new SceneObjectClass_Mesh_c("amesh");
        core->frame_dt = 0.0;
        boardtest::grid_s g;
        g.rows = 2;
        g.columns = 2;
        arena = boardtest::make_arena(g);
    }
    void TearDown() override {
        arena.reset();
        worldtest::world_test_end();
        SceneClassRegistry().DeleteAll();
        files.reset();
        MeshFilesTest::TearDown();
    }

    // A knight stack standing on cell 0, its model the mesh file.
    client_chesspiece_c* knight() {
        servlib::storage_folder_c* definition = animtest::add_animated_atom(*core, "knight", {{"idle", "idle.bsa"}});
        auto* main = new servlib::storage_folder_c("main");
        main->add(new servlib::storage_str_c("class", servlib::str_c("chesspiece")));
        main->add(new servlib::storage_str_c("model", servlib::str_c("knight.cms")));
        definition->add(main);
        atom_create_params_s p;
        p.definition = definition;
        p.location = arena.get();
        p.uid = 1;
        atom_c* atom = boardtest::make_real_piece(p);
        atom->set_name(servlib::str_c("knight"));
        arena->add_atom(atom, nullptr);
        auto* piece = static_cast<client_chesspiece_c*>(atom->client());
        chesscell_c* c = arena->board->get_cell_by_id(0);
        c->atom = atom;
        std::memcpy(piece->position, c->centre, sizeof piece->position);
        return piece;
    }
    static MeshInstance_c* model(client_chesspiece_c* piece) {
        return static_cast<atom_animated_c*>(piece->atom)->current_instance();
    }
    void transparency_at(client_chesspiece_c* piece, float start, float value) {
        attack_local_events::act_transparency::move_event_temp_s prototype(piece, value);
        arena->add_move_event(std::make_unique<attack_local_events::act_transparency::move_event_temp_s>(start, prototype));
    }
    void frame(double dt) {
        core->frame_dt = dt;
        arena->takt(true, true);
    }

    std::unique_ptr<animtest::anim_loader_scope_c> files;
    ModuleCore_c* core = nullptr;
    std::unique_ptr<game_location_arena_c> arena;
};

// The fade is the current model's own factor: opaque as loaded, and each
// scripted change shows from the frame the clock reaches it, clamped to
// 0..1, with the mesh instance holding the same value.
TEST_F(PieceModelFadeTest, ScriptedTransparencyFadesTheModelAsTheClockReachesEachStep) {
    client_chesspiece_c* piece = knight();
    ASSERT_NE(model(piece), nullptr);
    EXPECT_FLOAT_EQ(piece->model_fade(), 1.0f);

    transparency_at(piece, 0.5f, 0.4f);
    transparency_at(piece, 1.0f, -0.3f);
    transparency_at(piece, 1.5f, 1.7f);
    transparency_at(piece, 1.75f, 0.25f);
    struct step_s {
        double dt;
        float fade;
    };
    // The clock after each frame: 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75.
    const step_s steps[] = {{0.25, 1.0f}, {0.25, 0.4f}, {0.25, 0.4f}, {0.25, 0.0f},
                            {0.25, 0.0f}, {0.25, 1.0f}, {0.25, 0.25f}};
    int n = 0;
    for (const step_s& s : steps) {
        SCOPED_TRACE(++n);
        frame(s.dt);
        EXPECT_FLOAT_EQ(piece->model_fade(), s.fade);
        EXPECT_FLOAT_EQ(model(piece)->fade, s.fade);
    }
    EXPECT_TRUE(arena->is_idle());
}

// Two steps due within one frame both run, the later one's value stays; a
// step behind a long frame still runs once the clock passes it.
TEST_F(PieceModelFadeTest, StepsDueInOneFrameLeaveTheLatestValue) {
    client_chesspiece_c* piece = knight();
    transparency_at(piece, 0.2f, 0.6f);
    transparency_at(piece, 0.3f, 0.1f);
    transparency_at(piece, 2.0f, 0.9f);
    frame(0.1);
    EXPECT_FLOAT_EQ(piece->model_fade(), 1.0f);
    frame(0.3);
    EXPECT_FLOAT_EQ(piece->model_fade(), 0.1f);
    frame(5.0);
    EXPECT_FLOAT_EQ(piece->model_fade(), 0.9f);
}

// A time return writes the model's fade and puts it back on the model; a
// check-only restore leaves the fade as it is.
TEST_F(PieceModelFadeTest, TimeReturnPutsTheSavedFadeBackOnTheModel) {
    client_chesspiece_c* piece = knight();
    transparency_at(piece, 0.0f, 0.35f);
    frame(0.0);
    ASSERT_FLOAT_EQ(piece->model_fade(), 0.35f);
    snapshot_stream_s stream;
    ASSERT_TRUE(piece->time_return(true, false, &stream));

    transparency_at(piece, 0.5f, 0.8f);
    frame(0.5);
    ASSERT_FLOAT_EQ(piece->model_fade(), 0.8f);
    ASSERT_TRUE(piece->time_return(false, true, &stream));
    EXPECT_FLOAT_EQ(piece->model_fade(), 0.8f);
    ASSERT_TRUE(piece->time_return(false, false, &stream));
    EXPECT_FLOAT_EQ(piece->model_fade(), 0.35f);
    EXPECT_FLOAT_EQ(model(piece)->fade, 0.35f);
}

}  // namespace

// The map-object kinds over real one-triangle meshes written by our cms tool
// and test animations of chosen frame counts (5 frames "idle"; at 0.1 s a
// frame step, an animation of n frames ends after ceil(n / 2.5) steps), with
// the game UI, session and arena doubles of the map-object tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/qvt/scene/scene_mesh_object.h"
#include "game/atoms/anim_desc.h"
#include "game/atoms/atom_animated.h"
#include "tests/engine/qvt/kernel/expect_fatal.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"
#include "tests/game/atoms/anim_fixture.h"
#include "tests/game/atoms/map_object_fixture.h"

namespace mapobj_test {

inline const char* const kKindTriangle = "v -1 0 -1\nv 1 0 -1\nv 1 0 1\nvn 0 1 0\nf 1//1 2//1 3//1\n";

class MapKindTest : public scene_test::MeshFilesTest {
protected:
    void SetUp() override {
        MeshFilesTest::SetUp();
        Write("one.cms", kKindTriangle, 5, 1);
        Start();
        files = std::make_unique<animtest::anim_loader_scope_c>(std::map<std::string, std::int32_t>{
            {"idle.bsa", 5}, {"open.bsa", 5}, {"close.bsa", 5}, {"wave.bsa", 5}, {"long.bsa", 50}});
        core = worldtest::world_test_begin();
        ui = new game_ui_c();
        core->ui.reset(ui);
        auto made = std::make_unique<session_c>();
        session = made.get();
        core->session = std::move(made);
        set_arena_port(&arena);
        anim_desc_install();
        SceneClassRegistry().DeleteAll();
        new SceneObjectClass_Mesh_c("amesh");
        new SceneObjectClass_Mesh_c("acamcoll");
        new SceneObjectClass_Mesh_c("bridge");
        core->frame_dt = 0.1;
    }
    void TearDown() override {
        atoms.clear();
        location.reset();
        SetFatalErrorHooks(FatalErrorHooks{});
        SetGameUiExists(false);
        set_arena_port(nullptr);
        game_config().config_table().clear();
        worldtest::world_test_end();
        SceneClassRegistry().DeleteAll();
        files.reset();
        MeshFilesTest::TearDown();
    }

    // A definition in the core's registry: "main" with the class and the
    // model, the animations given (name -> file) plus "idle".
    servlib::storage_folder_c* define(const char* name, const char* class_text,
                                      std::vector<std::pair<std::string, std::string>> animations = {},
                                      servlib::storage_folder_c** main_out = nullptr) {
        animations.emplace_back("idle", "idle.bsa");
        servlib::storage_folder_c* definition = animtest::add_animated_atom(*core, name, animations);
        auto* main = new servlib::storage_folder_c("main");
        main->add(new servlib::storage_str_c("class", servlib::str_c(class_text)));
        main->add(new servlib::storage_str_c("model", servlib::str_c("one.cms")));
        definition->add(main);
        if (main_out != nullptr) *main_out = main;
        return definition;
    }
    atom_create_params_s params(servlib::storage_folder_c* definition) {
        atom_create_params_s p;
        p.definition = definition;
        p.location = location.get();
        p.uid = static_cast<std::uint32_t>(++uids);
        return p;
    }
    // Takes the atom into the test's ownership and the location's lists.
    template <class T>
    T* keep(T* atom, const char* name) {
        atom->set_name(servlib::str_c(name));
        location->add_atom(atom, nullptr);
        return atom;
    }
    static void steps(atom_c& atom, int n, bool full = true) {
        for (int i = 0; i < n; ++i) atom.takt(0.1f, full);
    }
    static std::string playing(const atom_animated_c& atom) { return atom.animation().c_str(); }
    static void expect_fatal(const char* what, const std::function<void()>& step) { fataltest::expect_fatal(what, step); }
    static servlib::block_par_c& config() { return game_config().config_table(); }

    std::unique_ptr<animtest::anim_loader_scope_c> files;
    ModuleCore_c* core = nullptr;
    game_ui_c* ui = nullptr;
    session_c* session = nullptr;
    arena_double_c arena;
    std::unique_ptr<game_location_c> location = std::make_unique<worldtest::test_location_c>();
    std::vector<std::unique_ptr<atom_c>> atoms;
    int uids = 0;
};

}  // namespace mapobj_test

// Animated atoms over real meshes: one-bone meshes written by our cms tool
// ("one.cms", "two.cms", "2one.cms" and the placeholder "h_portal.bms"),
// test animations of chosen frame counts by file name, the descriptions
// installed and the core's frame time at 0.1 s (2.5 frames at 25 frames a
// second); definitions go into the core's atom registry.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "game/atoms/anim_desc.h"
#include "game/core/module_core.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"
#include "tests/game/atoms/anim_fixture.h"
#include "tests/game/location/world_fixture.h"

namespace animatedtest {

inline const char* const kAnimatedTriangle = "v -1 0 -1\nv 1 0 -1\nv 1 0 1\nvn 0 1 0\nf 1//1 2//1 3//1\n";

using animated_pairs_t = std::vector<std::pair<std::string, std::string>>;

struct animated_def_s {
    animated_def_s(std::vector<std::string> models_in, bool folder_in, animated_pairs_t main_in,
                   animated_pairs_t animations_in, animtest::anim_events_t events_in = {})
        : models(std::move(models_in)), folder(folder_in), main_keys(std::move(main_in)),
          animations(std::move(animations_in)), events(std::move(events_in)) {}
    std::vector<std::string> models;  // several: a "model" folder
    bool folder = false;
    animated_pairs_t main_keys;
    animated_pairs_t animations;
    animtest::anim_events_t events;
};

// The definition in the core's registry: "animations" (and "@" events) and
// "main" with the class, the model(s) and the extra keys.
inline servlib::storage_folder_c* add_definition(ModuleCore_c& core, const char* name, const char* class_text,
                                                 const animated_def_s& def) {
    servlib::storage_folder_c* definition = animtest::add_animated_atom(core, name, def.animations, def.events);
    auto* main = new servlib::storage_folder_c("main");
    main->add(new servlib::storage_str_c("class", servlib::str_c(class_text)));
    if (def.folder) {
        auto* models = new servlib::storage_folder_c("model");
        for (const std::string& m : def.models) models->add(new servlib::storage_str_c("m", servlib::str_c(m.c_str())));
        main->add(models);
    } else if (!def.models.empty()) {
        main->add(new servlib::storage_str_c("model", servlib::str_c(def.models[0].c_str())));
    }
    for (const auto& [key, value] : def.main_keys)
        main->add(new servlib::storage_str_c(key.c_str(), servlib::str_c(value.c_str())));
    definition->add(main);
    return definition;
}

class AnimatedSceneTest : public scene_test::MeshFilesTest {
protected:
    void SetUp() override {
        MeshFilesTest::SetUp();
        for (const char* name : {"one.cms", "two.cms", "2one.cms", "h_portal.bms"})
            Write(name, kAnimatedTriangle, 5, 1);
        Start();
        // After the mesh start-up, which installs the engine's own loaders.
        files = std::make_unique<animtest::anim_loader_scope_c>(std::map<std::string, std::int32_t>{
            {"walk.bsa", 10}, {"idle.bsa", 5}, {"hit.bsa", 8}, {"water.bsa", 6}, {"flight.bsa", 12}, {"t31.bsa", 31}});
        core = worldtest::world_test_begin();
        anim_desc_install();
        SceneClassRegistry().DeleteAll();
        new SceneObjectClass_Mesh_c("amesh");
        core->frame_dt = 0.1;
    }
    // Derived fixtures drop their atoms and locations first.
    void TearDown() override {
        SetGameUiExists(false);
        worldtest::world_test_end();
        SceneClassRegistry().DeleteAll();
        files.reset();
        MeshFilesTest::TearDown();
    }

    std::unique_ptr<animtest::anim_loader_scope_c> files;
    ModuleCore_c* core = nullptr;
};

}  // namespace animatedtest

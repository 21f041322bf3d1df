// The scene classes of the game's scene objects. The scene world calls each
// class's draw slot once per pass (1 the shadow pass, 2 the main colour
// pass) with the visible objects of the class; these decide per object
// whether and how it is drawn: hidden atoms, the clip distances of the game
// camera, the location's shadow mask, highlights, dimming of atoms that hide
// the camera's target, and the location's list of owners drawn this frame
// (game_location_c::begin_drawn_frame / note_drawn).
#pragma once

#include "engine/qvt/world/devir_world.h"

#include <cstdint>

class atom_c;
class ModuleCore_c;
class clip_dist_table_c;
class atom_engine_staticmesh_c;
class SceneStaticMesh_c;

class atom_animmesh_class_c : public DevirObjectClass_Mesh_c {
public:
    // One of "bridge", "platform", "amesh", "acamcoll".
    explicit atom_animmesh_class_c(const char* name);
    void DrawObjects(std::uint32_t pass, SceneCameraInfo_t* camera, SceneObject_c** objects,
                     std::int32_t count) override;
};

class atom_staticmesh_class_c : public DevirObjectClass_StaticMesh_c {
public:
    // "smesh" or "scamcoll" (and "land" for the land parts' class).
    explicit atom_staticmesh_class_c(const char* name);
    void DrawObjects(std::uint32_t pass, SceneCameraInfo_t* camera, SceneObject_c** objects,
                     std::int32_t count) override;
};

// Land parts: the shadow pass draws all; otherwise the owners neither
// hidden nor clipped are drawn by the static rule, each part whose first
// material has "vClipBounds" once per landscape tile it covers (its
// parameters rebuilt every frame, material_params.h).
class engine_static_land_object_class_c : public atom_staticmesh_class_c {
public:
    engine_static_land_object_class_c();
    void DrawObjects(std::uint32_t pass, SceneCameraInfo_t* camera, SceneObject_c** objects,
                     std::int32_t count) override;

private:
    std::vector<SceneObject_c*> visible_;
};

// Levels pieces ("lvls"): the world's mesh draw, then, while the core's
// passability display bit is set, the pieces count as drawn.
class levels_object_class_c : public DevirObjectClass_StaticMesh_c {
public:
    levels_object_class_c();
    void DrawObjects(std::uint32_t pass, SceneCameraInfo_t* camera, SceneObject_c** objects,
                     std::int32_t count) override;
};

// The game's instanced meshes ("instancedmesh", flags 0x1006): every owner
// counts as drawn, pass 2 picks the lights, then the instance is drawn.
class instmesh_class_c : public SceneSpotlitClass_c {
public:
    instmesh_class_c();
    void DrawObjects(std::uint32_t pass, SceneCameraInfo_t* camera, SceneObject_c** objects,
                     std::int32_t count) override;
};

// Registers the game's own classes in the scene's registry: "amesh",
// "bridge", "platform", "acamcoll", "smesh", "scamcoll", "lvls", "pfo",
// "land" and the game's "instancedmesh", in that order.
void game_render_classes_register();
// The game's whole class set in place of the world's standard one: the
// registries emptied, the land-object, sound, light, particle-system and
// attractor classes, the game's own classes, the collision classes of the
// game's meshes, the classes the shadow pass draws flagged, the plain mesh
// classes, the scene cameras' class, the scene's light masks, and the core's
// class masks. The core's scene-class hook (world installs it; the start-up
// chain runs it once the modules are up).
void game_scene_classes_register(ModuleCore_c& core);
// Deletes every scene and collision class (at shutdown).
void game_scene_classes_unregister();
// The game's instanced-mesh class (the engine's class of the same name is
// found first by name); null before registration.
instmesh_class_c* game_instmesh_class();

// The game camera's clip table the mesh classes ask (installed by the game
// UI, which owns it; null: nothing is clipped).
void set_game_clip_table(const clip_dist_table_c* table);
const clip_dist_table_c* game_clip_table();

// Pass 2's dimming check of an atom (and its mesh object, or null): when it
// hides the camera's target, its dimming mutator is installed or re-armed.
// True when it hides the target.
bool atom_dimming_check(atom_c& atom, SceneStaticMesh_c* mesh);

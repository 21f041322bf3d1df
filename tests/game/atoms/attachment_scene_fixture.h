// A scene class, a boxed placeable object of it, a light world whose tiles
// come from the heap (counting moves), and a scene-object attachment kind
// that makes one such object: shared by the attachment tests and benchmark.
#pragma once

#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/spotlit.h"
#include "game/atoms/attachment.h"

namespace attachtest {

inline int& destroyed_objects() {
    static int count = 0;
    return count;
}

class scene_class_c : public SceneSpotlitClass_c {
public:
    scene_class_c() : SceneSpotlitClass_c("attachtest", SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {}
};

class scene_object_c : public SceneSpotlitObject_c {
public:
    scene_object_c() : SceneSpotlitObject_c(SceneClassRegistry().GetClass("attachtest")) {
        own_box = BoundingBox_t{{0, 0, 0, 1}, {1, 1, 1, 1}};
        box = &own_box;
    }
    ~scene_object_c() override { ++destroyed_objects(); }
    BoundingBox_t own_box;
};

class scene_world_c : public SceneLightWorld_c {
public:
    scene_world_c() : SceneLightWorld_c(16, 16, 16, 64, 64) {}
    ~scene_world_c() override {
        Clear();
        DeleteAllTiles();
    }
    SceneTile_c* NewTile(std::int32_t x, std::int32_t y, std::int32_t z) override { return new SceneTile_c(x, y, z); }
    void DeleteTile(SceneTile_c* tile) override { delete tile; }
    void MoveObject(SceneSpotlitObject_c* object) override {
        ++moves;
        SceneLightWorld_c::MoveObject(object);
    }
    int moves = 0;
};

class scene_attachment_c final : public engine_attachment_base_c {
public:
    int kind() const override { return ATTACHMENT_MESH; }
    bool initialize(const attachment_context_s&) override {
        if (object() == nullptr) set_object(new scene_object_c);
        return true;
    }
};

// The class registered and a 16 x 1 x 16 world made current for a scope.
class scene_scope_c {
public:
    scene_scope_c() {
        SceneClassRegistry().DeleteAll();
        new scene_class_c;
        destroyed_objects() = 0;
        world = new scene_world_c;
        world->Setup(16, 1, 16);
        g_currentSceneWorld = world;
    }
    ~scene_scope_c() {
        world->Clear();
        g_currentSceneWorld = nullptr;
        world->ReleaseRef();
        SceneClassRegistry().DeleteAll();
    }
    scene_scope_c(const scene_scope_c&) = delete;
    scene_scope_c& operator=(const scene_scope_c&) = delete;
    scene_world_c* world = nullptr;
};

}  // namespace attachtest

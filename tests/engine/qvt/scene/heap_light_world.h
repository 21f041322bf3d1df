// A light world whose tiles come from the heap, for tests and benchmarks of
// the objects that live in the scene (emitters, cameras, particle objects).
#pragma once

#include "engine/qvt/scene/spotlit.h"

namespace scene_test {

class HeapLightWorld : public SceneLightWorld_c {
public:
    // Pools of the given sizes (the default: small ones).
    explicit HeapLightWorld(std::int32_t cells = 256, std::int32_t links = 16)
        : SceneLightWorld_c(16, 16, 16, cells, links) {}
    ~HeapLightWorld() override {
        Clear();
        DeleteAllTiles();
    }
    SceneTile_c* NewTile(std::int32_t x, std::int32_t y, std::int32_t z) override { return new SceneTile_c(x, y, z); }
    void DeleteTile(SceneTile_c* tile) override { delete tile; }
};

}  // namespace scene_test

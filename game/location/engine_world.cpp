/*
 * Sets up a location's tile world in place and clears temporary objects out of it. The constructor
 * and recreate both publish the world's serial, make the world current and end in reset_tiles,
 * which wipes every tile's texture. The serial counter and the last published serial are shared by
 * all worlds.
 */
#include "game/location/engine_world.h"

#include <vector>

#include "engine/qvt/scene/spotlit.h"

namespace {

std::uint32_t g_engine_world_counter = 0;
// Stays 0 until a world is made: the counter is incremented before use, so the first serial is 1.
std::uint32_t g_engine_world_current_serial = 0;

}  // namespace

engine_world_c::engine_world_c(std::int32_t width, std::int32_t height)
    : DevirWorld_c(width, height), serial_(++g_engine_world_counter) {
    g_engine_world_current_serial = serial_;
    DevirWorld_c::SetCurrent(nullptr);
    DevirWorld_c::SetCurrent(this);
    reset_tiles();
}

void engine_world_c::recreate(std::int32_t width, std::int32_t height) {
    // The world is rebuilt in place: whoever holds it keeps a valid pointer
    // and its references.
    Setup(width, 1, height);
    g_engine_world_current_serial = serial_;
    if (DevirWorld_c::Current() != this) DevirWorld_c::SetCurrent(this);
    reset_tiles();
}

void engine_world_c::reset_tiles() {
    // Reuses the present size, so recreate has to call Setup with the new size before coming here.
    Setup(TilesX(), 1, TilesZ());
    changed = 1;
    for (std::int32_t z = 0; z < TilesZ(); ++z)
        for (std::int32_t x = 0; x < TilesX(); ++x)
            if (DevirLandObject_c* land = LockTileLandObject(x, z)) {
                land->textureIndex = -1;
                UnlockTileLandObject(land, true);
            }
    changed = 0;
}

std::uint32_t engine_world_c::current_serial() { return g_engine_world_current_serial; }

std::int32_t engine_world_c::remove_unused_objects() {
    // Collected first: taking an object out unlinks it from the list walked.
    std::vector<SceneSpotlitObject_c*> unused;
    for (std::int32_t i = 0; i < ObjectClassRegistrator_c::kMaxClasses; ++i)
        for (SceneLink_t* link = ClassListHead(i); link != nullptr; link = link->next) {
            auto* object = dynamic_cast<SceneSpotlitObject_c*>(link->object);
            if (object != nullptr && (object->objectFlags & ENGINE_OBJECT_NOT_KEPT) != 0) unused.push_back(object);
        }
    std::int32_t removed = 0;
    for (SceneSpotlitObject_c* object : unused)
        if (DisableObject(object)) ++removed;
    // Counts successful DisableObject calls only, so it can be lower than the number collected.
    return removed;
}

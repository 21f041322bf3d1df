// engine_world_c: the engine world of an active location. Each one takes
// the next serial number of a global counter and becomes the current world
// when it is made; its tiles start without a landscape texture.
#pragma once

#include "engine/qvt/world/devir_world.h"

#include <cstdint>

// Object flag (SceneSpotlitObject_c::objectFlags) of an object placed for
// one landscape build only: its kept flag is clear, and it goes when the
// landscape writes tiles again. Every object without it is kept: the land
// objects, the atoms' meshes, levels pieces, instanced meshes, lights,
// overlays, effects and whatever else the game holds.
constexpr std::uint32_t ENGINE_OBJECT_NOT_KEPT = 0x8000;

class engine_world_c : public DevirWorld_c {
public:
    // The world of width x height tiles, made current, tiles reset.
    engine_world_c(std::int32_t width, std::int32_t height);

    // Rebuilds this same world for a new landscape size: objects and tiles
    // go, the grid and the land objects are made again; the address, the
    // reference count and the serial stay; the world is current afterwards.
    void recreate(std::int32_t width, std::int32_t height);
    // Clears the objects, sets the world up again and gives every tile's
    // land object texture index -1 (with the bulk-edit switch held).
    void reset_tiles();

    // Takes every object of the 32 class lists whose kept flag is clear out
    // of the world (disabled, its collision gone, the world's reference
    // dropped); answers how many went.
    std::int32_t remove_unused_objects();

    std::uint32_t serial() const { return serial_; }
    // The serial of the world last made or rebuilt.
    static std::uint32_t current_serial();

private:
    std::uint32_t serial_;
};

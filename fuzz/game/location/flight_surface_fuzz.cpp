// A flight surface record ("flsurf_c") from an arbitrary storage tree: the
// step, sizes, margins and heights are read (refused ones leave the surface
// as it was), then the surface is asked for heights and climbs on and off
// its grid, resized and its border built, so a damaged step, size or height
// block never reads or writes outside the grid and never divides by a step
// of 0.
#include "game/location/flight_surface.h"

#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/storage.h"
#include "fuzz/engine/servlib/storage_fuzz_support.h"

#include <cstddef>
#include <cstdint>

namespace {

void ask(flsurf_c& surface) {
    const std::int32_t step = surface.step();
    if (step < 0 || step > FLSURF_MAX_STEP) __builtin_trap();
    if (surface.count_x() < 1 || surface.count_z() < 1 || surface.count_x() > 32 * FLSURF_MAX_STEP + 1 ||
        surface.count_z() > 32 * FLSURF_MAX_STEP + 1)
        __builtin_trap();
    const float points[][2] = {{-5.0f, -5.0f}, {0.0f, 0.0f}, {7.5f, 3.25f}, {100.0f, 40.0f}, {600.0f, 600.0f}};
    for (const auto& a : points) {
        (void)surface.height_at(a[0], a[1]);
        for (const auto& b : points) (void)surface.climb_angle(a, b);
    }
    (void)surface.sample(surface.count_x() - 1, surface.count_z() - 1);
    (void)surface.get_border_shape();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    servlib::storage_folder_c root;
    if (!storagefuzz::load_tree(data, size, root)) return 0;
    flsurf_c surface(4, 4, 2);
    surface.load(root);
    ask(surface);
    surface.resize(3, 5, surface.step() == 0 ? 1 : surface.step() + 1);
    ask(surface);
    surface.resize(2, 2, 1);
    ask(surface);
    return 0;
}

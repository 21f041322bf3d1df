// Shake curves over arbitrary bytes, both as a file the core turns into its
// cached form and as cached bytes taken as they are (a count beyond the
// points present): every shake is evaluated along its run and the shaker
// drops it once its time passes the duration.
#include "game/core/camera_shaker.h"
#include "game/core/module_core.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    camera_shaker_c shaker;
    core_file_buffer_s entry;
    if (ModuleCore_c::make_shaker_entry(bytes, entry)) {
        shaker.shakes.push_back(std::make_unique<camera_shake_s>());
        shaker.shakes.back()->curve = entry.data;
    }
    shaker.shakes.push_back(std::make_unique<camera_shake_s>());
    shaker.shakes.back()->curve = bytes;
    shaker.shakes.back()->falloff = 0.25f;
    const float eye[3] = {1.0f, 2.0f, 3.0f};
    for (double dt : {0.0, 0.01, 0.5, 1e3, 1e30}) CameraShaker_Update(shaker, dt, eye);
    // Whatever survives has a finite time left to run or goes with the next step.
    CameraShaker_Update(shaker, INFINITY, eye);
    CameraShaker_Update(shaker, 0.0, eye);
    for (const auto& shake : shaker.shakes)
        if (!(shake->time > 0.0 || shake->time == 0.0)) __builtin_trap();
    return 0;
}

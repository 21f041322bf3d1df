// arena_engine_port_c: the engine services the rule side asks for during a
// battle (the water level, where the camera is). The application installs
// the engine's own calls; the headless default keeps a water level of its
// own and stands the camera at the origin, which is what tests and replays
// run on.
#pragma once

#include <cstdint>

#include "engine/qvt/kernel/fatal_error.h"

class arena_engine_port_c {
public:
    virtual ~arena_engine_port_c() = default;
    // The current water level, and a new one.
    virtual float water_level() { return water_; }
    virtual void set_water_level(float level) { water_ = level; }
    // The camera's current position (not the target of a running move):
    // x, y, z, 1.
    virtual void camera_position(float out[4]) {
        out[0] = out[1] = out[2] = 0.0f;
        out[3] = 1.0f;
    }

    // ---- textures ----
    // Whether the texture of that name loads (flag: the loader's option).
    // Without an engine nothing can be loaded: the request is logged and
    // answered as loaded, so scripts run the same way headless.
    virtual bool RenderLoadTexture(const char* name, std::uint32_t flag) {
        QXE_LOG(zv::LOG_REPORT, u"RenderLoadTexture", "RenderLoadTexture (no engine): %s, %u", name != nullptr ? name : "",
                static_cast<unsigned>(flag));
        return true;
    }

private:
    float water_ = 0.0f;
};

// The installed port (the default one when none is).
arena_engine_port_c& arena_engine_port();
// Null goes back to the default.
void set_arena_engine_port(arena_engine_port_c* port);

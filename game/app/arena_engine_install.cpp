#include "game/app/arena_engine_install.h"

#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/geom/records.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/qvt/world/water.h"
#include "game/arena/arena_engine_port.h"

namespace qx {

namespace {

class EngineArenaPort_c final : public arena_engine_port_c {
public:
    float water_level() override { return WaterGetLevel(); }
    void set_water_level(float level) override { WaterSetLevel(level); }
    // Where the eye is now, not where a running fade takes it; the origin
    // while no camera is current (before the first screen).
    void camera_position(float out[4]) override {
        const Camera_c* camera = CameraGetCurrent();
        if (camera == nullptr) {
            arena_engine_port_c::camera_position(out);
            return;
        }
        Vec4_t eye{};
        camera->GetCurrentPosition(&eye);
        out[0] = eye.x;
        out[1] = eye.y;
        out[2] = eye.z;
        out[3] = 1.0f;
    }
    // The texture is only asked whether it loads: the reference taken here
    // goes at once (the user of the name loads it for itself).
    bool RenderLoadTexture(const char* name, std::uint32_t flag) override {
        (void)flag;
        RenderTextureObject_c* texture = ::RenderLoadTexture(name, platform::D3DPOOL_MANAGED);
        if (texture == nullptr) return false;
        RenderReleaseObject(texture);
        return true;
    }
};

}  // namespace

arena_engine_port_c& engineArenaPort() {
    static EngineArenaPort_c port;
    return port;
}

void installArenaEnginePort() { set_arena_engine_port(&engineArenaPort()); }

void uninstallArenaEnginePort() { set_arena_engine_port(nullptr); }

}  // namespace qx

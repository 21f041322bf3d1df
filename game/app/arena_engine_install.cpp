#include "game/app/arena_engine_install.h"

#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/geom/records.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/world/water.h"
#include "game/arena/arena_engine_port.h"
#include "game/atoms/atom_animated.h"
#include "game/core/achtung.h"
#include "game/location/game_scene_objects.h"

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

    // A unit's meshes are its models' mesh instances; their materials are
    // those of the mesh file (shared by every instance of the mesh).
    void* mesh_instance(atom_c* atom, std::int32_t index) override {
        auto* animated = dynamic_cast<atom_animated_c*>(atom);
        atom_engine_animmesh_c* model = animated != nullptr ? animated->model(index) : nullptr;
        return model != nullptr ? model->instance : nullptr;
    }
    std::int32_t mesh_material_count(void* mesh) override {
        const Mesh_c* file = mesh_file(mesh);
        return file != nullptr ? static_cast<std::int32_t>(file->body.materials.size()) : 0;
    }
    void* mesh_material(void* mesh, std::int32_t index) override {
        const Mesh_c* file = mesh_file(mesh);
        if (file == nullptr || index < 0 || static_cast<std::size_t>(index) >= file->body.materials.size()) return nullptr;
        return file->body.materials[static_cast<std::size_t>(index)];
    }
    void* material_create(std::int32_t code) override { return FXMaterialCreate(code); }
    // A texture that does not load leaves the parameter as it was.
    void material_set_texture(void* material, const char* parameter, const char* texture) override {
        if (material == nullptr) return;
        RenderTextureObject_c* loaded = ::RenderLoadTexture(texture, platform::D3DPOOL_MANAGED);
        if (loaded == nullptr) {
            DAchtung("texture <%s> not loaded for \"%s\"", texture != nullptr ? texture : "", parameter);
            return;
        }
        static_cast<FXMaterial_c*>(material)->SetParamTexture(parameter, loaded);  // takes its own reference
        RenderReleaseObject(loaded);
    }
    void material_set_color(void* material, const char* parameter, const float rgba[4]) override {
        if (material != nullptr) static_cast<FXMaterial_c*>(material)->SetParamColor(parameter, rgba);
    }
    // The instance takes the new material's reference and releases the one
    // it held.
    void set_material_override(void* mesh, void* material) override {
        if (mesh != nullptr) static_cast<MeshInstance_c*>(mesh)->SetMaterialOverride(static_cast<FXMaterial_c*>(material));
    }

private:
    static const Mesh_c* mesh_file(void* mesh) {
        return mesh != nullptr ? static_cast<MeshInstance_c*>(mesh)->mesh : nullptr;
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

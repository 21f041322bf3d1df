// arena_engine_port_c: the engine services the rule side asks for during a
// battle (the water level, where the camera is). The application installs
// the engine's own calls; the headless default keeps a water level of its
// own and stands the camera at the origin, which is what tests and replays
// run on.
#pragma once

#include <cstdint>

#include "engine/qvt/kernel/fatal_error.h"

class atom_c;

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

    // ---- unit appearance: materials of a unit's meshes ---------------------------------
    // Meshes are the models of an animated atom, by index; the handles are
    // the engine's mesh instances and FX materials, opaque here. The
    // headless answers: the atom's model count and current model (the
    // animated atom's own numbers), mesh handles that are the models, no
    // mesh materials, and no new material (so nothing is drawn).
    virtual std::int32_t mesh_count(atom_c* atom);
    virtual std::int32_t current_mesh(atom_c* atom);
    virtual void* mesh_instance(atom_c* atom, std::int32_t index);
    // The mesh instance's material list: its length and entry i (null: an
    // empty entry).
    virtual std::int32_t mesh_material_count(void* mesh) {
        (void)mesh;
        return 0;
    }
    virtual void* mesh_material(void* mesh, std::int32_t index) {
        (void)mesh, (void)index;
        return nullptr;
    }
    // FXMaterialCreate: a new FX material of the code (owned by the caller
    // until handed to set_material_override), or null.
    virtual void* material_create(std::int32_t code) {
        (void)code;
        return nullptr;
    }
    // The material's texture parameter becomes the texture of that name
    // (taken from the texture cache or loaded); its colour parameter the
    // colour.
    virtual void material_set_texture(void* material, const char* parameter, const char* texture) {
        (void)material, (void)parameter, (void)texture;
    }
    virtual void material_set_color(void* material, const char* parameter, const float rgba[4]) {
        (void)material, (void)parameter, (void)rgba;
    }
    // MeshInstance_c::SetMaterialOverride: the material replaces every
    // material of the instance (null removes the override).
    virtual void set_material_override(void* mesh, void* material) { (void)mesh, (void)material; }

private:
    float water_ = 0.0f;
};

// The installed port (the default one when none is).
arena_engine_port_c& arena_engine_port();
// Null goes back to the default.
void set_arena_engine_port(arena_engine_port_c* port);

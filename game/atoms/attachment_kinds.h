// The attachment kinds:
//  - scene-object kinds (each owns one scene object of the current scene
//    world): "particle" (a particle effect), "omni" (a light following a
//    looping list of keys), "mesh" (a mesh) and "sound" (a sound emitter);
//  - kinds without a scene object: "light_alterator" (tints the world's
//    light while it runs), "camshaker" (one camera shake per activation),
//    "aspawn" (places an atom into the current location), "uispawn" (opens a
//    UI frame) and "dummy" (a tagged place only).
// attachment_kinds_install registers all nine by their folder names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/servlib/files/path.h"
#include "engine/servlib/text/str.h"
#include "game/atoms/attachment.h"

class atom_c;

void attachment_kinds_install();

// The looping key list of the omni light and the light alterator: key time
// and index advance by the frame time; the time of key k is the length of
// the blend from key k - 1 into key k (at least 0.04 s), wrapping from the
// last key to the first.
struct attachment_key_cursor_s {
    float time = 0.0f;
    std::int32_t index = 0;

    // Blend weights over n keys: values = key `to` x f + key `from` x (1 - f).
    // n = 0 gives false (nothing changes); one key gives from = to = 0, f = 1.
    template <typename Key>
    bool blend(const std::vector<Key>& keys, std::int32_t& from, std::int32_t& to, float& f);
    void reset() {
        time = 0.0f;
        index = 0;
    }
};

// ---- scene-object kinds ---------------------------------------------------------------------

class attachment_particle_c final : public engine_attachment_base_c {
public:
    static attachment_base_c* make() { return new attachment_particle_c; }
    // + "file", "meshemission".
    void load(const servlib::storage_folder_c& folder) override;
    // Whether the effect exists (looked up with texture class 2 pending).
    bool validate() override;
    bool initialize(const attachment_context_s& context) override;
    void on_start(const attachment_context_s& context) override;
    void apply_transform(const float world[16], const attachment_context_s& context) override;
    // In the world and its effect not run out.
    bool is_alive() const override;
    // The system is dropped; the next start makes a new one.
    void reset() override { release(true); }
    void deactivate() override { release(true); }
    int kind() const override { return ATTACHMENT_PARTICLE; }

    servlib::str_c effect_name;
};

struct attachment_omni_key_s {
    float time = 0.0f;
    std::uint32_t colour = 0;  // A8R8G8B8
    float radius = 0.0f;
    float intensity = 0.0f;
};

class attachment_omni_c final : public engine_attachment_base_c {
public:
    static attachment_base_c* make() { return new attachment_omni_c; }
    // + every "key" (time/colour/radius/intensity), "lightland", "daynight".
    void load(const servlib::storage_folder_c& folder) override;
    // A light of radius 5 when there is none.
    bool initialize(const attachment_context_s& context) override;
    void on_start(const attachment_context_s& context) override;
    // Radius, intensity and colour from the keys; then the light is placed.
    void apply_transform(const float world[16], const attachment_context_s& context) override;
    // The keys start over; the light stays.
    void reset() override { cursor.reset(); }
    int kind() const override { return ATTACHMENT_OMNI; }

    attachment_key_cursor_s cursor;
    std::vector<attachment_omni_key_s> keys;
};

class attachment_mesh_c final : public engine_attachment_base_c {
public:
    static attachment_base_c* make() { return new attachment_mesh_c; }
    // + "file".
    void load(const servlib::storage_folder_c& folder) override;
    // A static mesh object, or an animated one for a mesh with a skeleton.
    bool initialize(const attachment_context_s& context) override;
    void reset() override {}
    int kind() const override { return ATTACHMENT_MESH; }

    servlib::str_c mesh_name;
};

class attachment_sound_c final : public engine_attachment_base_c {
public:
    static attachment_base_c* make() { return new attachment_sound_c; }
    // + "file" (wide, at most 259 units kept), "fadetime".
    void load(const servlib::storage_folder_c& folder) override;
    // Spawns the emitter; a one-shot sound narrows the frame window to two
    // frames from its start.
    bool initialize(const attachment_context_s& context) override;
    void on_start(const attachment_context_s& context) override;
    // Placed, then played while starting.
    void apply_transform(const float world[16], const attachment_context_s& context) override;
    // With a fade time an emitter in the world fades out and finishes by
    // itself; otherwise it is taken out at once.
    void release(bool force) override;
    void reset() override { release(true); }
    void deactivate() override { release(true); }
    int kind() const override { return ATTACHMENT_SOUND; }

    float fade_time = 0.0f;
    std::u16string sound_name;
};

// ---- kinds without a scene object ----------------------------------------------------------

struct attachment_alteration_key_s {
    float time = 0.0f;
    float values[12] = {};
};

class attachment_light_alterator_c final : public attachment_smart_c {
public:
    static attachment_base_c* make() { return new attachment_light_alterator_c; }
    // + every "key" of 13 parts.
    void load(const servlib::storage_folder_c& folder) override;
    bool initialize(const attachment_context_s&) override { return has_resource(); }
    bool has_resource() const override { return !keys.empty(); }
    bool activate() override;
    void deactivate() override { flags &= ~ATTACH_ACTIVE; }
    void release(bool) override { deactivate(); }
    void reset() override { cursor.reset(); }
    // Hands the world this frame's alteration (the matrix is not used).
    void apply_transform(const float world[16], const attachment_context_s& context) override;
    int kind() const override { return ATTACHMENT_LIGHT_ALTERATOR; }

    attachment_key_cursor_s cursor;
    std::vector<attachment_alteration_key_s> keys;
};

class attachment_camera_shaker_c final : public attachment_smart_c {
public:
    static attachment_base_c* make() { return new attachment_camera_shaker_c; }
    ~attachment_camera_shaker_c() override;
    // + "envelope", "attenuation".
    void load(const servlib::storage_folder_c& folder) override;
    // Whether the core knows the envelope.
    bool validate() override;
    bool initialize(const attachment_context_s&) override { return has_resource(); }
    bool has_resource() const override { return envelope.length() != 0; }
    // Starts the shake unless active; a refused start is tried next update.
    bool activate() override;
    void deactivate() override { flags &= ~ATTACH_ACTIVE; }
    void release(bool) override {}
    void reset() override { deactivate(); }
    // The shake entries of this attachment move to the matrix's translation.
    void apply_transform(const float world[16], const attachment_context_s& context) override;
    int kind() const override { return ATTACHMENT_CAMSHAKER; }

    servlib::str_c envelope;
    float attenuation = 0.0f;
};

class attachment_atom_spawner_c final : public attachment_smart_c {
public:
    static attachment_base_c* make() { return new attachment_atom_spawner_c; }
    // A pending atom never placed is deleted.
    ~attachment_atom_spawner_c() override;
    // + "atag".
    void load(const servlib::storage_folder_c& folder) override;
    // Makes the pending atom; false when none could be made.
    bool validate() override;
    bool initialize(const attachment_context_s&) override { return has_resource(); }
    bool has_resource() const override { return tag_name.length() != 0; }
    bool activate() override;
    void deactivate() override { flags &= ~ATTACH_ACTIVE; }
    void release(bool) override {}
    // Makes a pending atom when none is.
    void reset() override;
    // Places the pending atom into the current location and starts it.
    void apply_transform(const float world[16], const attachment_context_s& context) override;
    int kind() const override { return ATTACHMENT_ASPAWN; }

    atom_c* pending() const { return pending_; }

    servlib::str_c tag_name;

private:
    void make_pending();
    atom_c* pending_ = nullptr;
};

class attachment_ui_spawner_c final : public attachment_smart_c {
public:
    static attachment_base_c* make() { return new attachment_ui_spawner_c; }
    // + "uiname", "lifetime".
    void load(const servlib::storage_folder_c& folder) override;
    bool initialize(const attachment_context_s&) override { return has_resource(); }
    bool has_resource() const override { return ui_name.length() != 0; }
    // Spawns the frame when not active and the game UI answers; true always.
    bool activate() override;
    void deactivate() override { flags &= ~ATTACH_ACTIVE; }
    void release(bool) override {}
    void reset() override {}
    void apply_transform(const float[16], const attachment_context_s&) override {}
    int kind() const override { return ATTACHMENT_UISPAWN; }

    servlib::str_c ui_name;
    float lifetime = 0.0f;
};

// A tagged place on its attach point; nothing runs.
class attachment_dummy_c final : public attachment_base_c {
public:
    static attachment_base_c* make() { return new attachment_dummy_c; }
    void update(const float[16], const attachment_context_s&) override {}
    void release(bool) override {}
    void reset() override {}
    int kind() const override { return ATTACHMENT_DUMMY; }
};

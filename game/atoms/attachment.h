// Attachments: the small objects hung on an atom's attach points
// (attach_point.h) that follow the point every frame and, by kind, put a
// particle effect, a light, a sound or a mesh into the scene, alter the
// world's light, shake the camera, spawn an atom or a UI frame, or only mark
// a tagged place. This file holds what every kind shares:
//  - attachment_base_c: tag, optional own transform, placement flags, the
//    world matrix composed from the point's, the kind factory;
//  - attachment_smart_c: the trigger condition (hours, frames, surface,
//    animation, relation) and the start/stop cycle run every frame;
//  - engine_attachment_base_c: a smart attachment owning one scene object
//    that it puts into and takes out of the current scene world.
// The kinds register their constructors by folder name
// (attachment_register_kind); a name whose kind is not installed makes
// nothing, as an unknown name does.
//
// Matrices are 16 floats, row vectors, translation in the fourth row; A x B
// applies A first.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/servlib/files/path.h"

namespace servlib {
class storage_folder_c;
}
class MeshInstance_c;
class SceneSpotlitObject_c;

// Flag word of an attachment.
enum : std::uint32_t {
    ATTACH_MESH_EMISSION = 0x1,     // "meshemission"
    ATTACH_DAY_NIGHT = 0x2,         // "daynight"
    ATTACH_LIGHT_LAND = 0x4,        // "lightland"
    ATTACH_FINISHED = 0x8,          // the resource ran out; waits for a restart
    ATTACH_RESTART = 0x10,          // "restart": restart at every animation cycle
    ATTACH_COMPASS = 0x20,          // "compass": keep the own transform's orientation
    ATTACH_ACTIVE = 0x40,           // the resource is started or in the scene
    ATTACH_RESTART_PENDING = 0x80,  // an animation (re)started since the last restart
    ATTACH_STARTING = 0x100,        // this update (re)starts the resource
    ATTACH_BBOX_TOP = 0x200,        // "bboxtop": lift by the carrier's box height
    ATTACH_NO_POINT_SCALE = 0x400,  // "nopscale": remove the point's scale
    ATTACH_IINA = 0x800,            // "iina": (re)create only when a new animation starts
    ATTACH_IN_WINDOW = 0x1000,      // the condition passed earlier in this animation cycle
};

// Kind codes (attachment_base_c::kind).
enum : int {
    ATTACHMENT_PARTICLE = 0,
    ATTACHMENT_OMNI = 1,
    ATTACHMENT_MESH = 2,
    ATTACHMENT_SOUND = 3,
    ATTACHMENT_ASPAWN = 4,
    ATTACHMENT_UISPAWN = 5,
    ATTACHMENT_CAMSHAKER = 6,
    ATTACHMENT_LIGHT_ALTERATOR = 7,
    ATTACHMENT_DUMMY = 8,
};

// What an atom hands its attach points each frame (one shared record, filled
// and consumed within one atom's attachment update).
struct attachment_context_s {
    float time_of_day = 0.0f;  // hours, 0 without a time-of-day source
    float frame = 0.0f;        // animation position from its first frame
    float box_height = 0.0f;   // top of the bounding box above the position
    std::uint32_t surface = 255;
    servlib::str_c animation;  // the chosen variant's name
    MeshInstance_c* model = nullptr;
    std::int32_t relation = 0;
    std::uint8_t animation_started = 0;
    std::uint8_t new_animation = 0;
    std::uint8_t fast_animation = 0;
};
attachment_context_s& attachment_context();

// When an attachment runs.
struct attachment_condition_s {
    float time_from = 0.0f;
    float time_to = 24.0f;
    float frame_from = 0.0f;
    float frame_to = 10000.0f;
    std::uint32_t surface = 255;  // 255: any
    servlib::str_c animation;     // lower-cased; empty: any
    std::int32_t relation = 0;    // 0: any

    // "animation", "time", "frame", "surface", "logic_state".
    void load(const servlib::storage_folder_c& folder);
    // strict: a frame outside the window fails; otherwise a frame beyond
    // the window's end still passes (a window skipped over by a long frame).
    bool test(const attachment_context_s& context, bool strict) const;
};

class attachment_base_c {
public:
    attachment_base_c();
    virtual ~attachment_base_c();
    attachment_base_c(const attachment_base_c&) = delete;
    attachment_base_c& operator=(const attachment_base_c&) = delete;

    // Makes the kind named by the folder's name (exact comparison, in the
    // order "particle", "omni", "sound", "aspawn", "mesh",
    // "light_alterator", "camshaker", "dummy", "uispawn") and loads it; null
    // for any other name or a kind not installed.
    static attachment_base_c* create(const servlib::storage_folder_c& folder);

    virtual bool validate() { return true; }
    // Once per frame with the point's world matrix.
    virtual void update(const float point[16], const attachment_context_s& context) = 0;
    virtual void release(bool force) = 0;
    virtual void reset() = 0;
    // "tag", "trans", "compass", "bboxtop", "nopscale".
    virtual void load(const servlib::storage_folder_c& folder);
    virtual int kind() const = 0;

    // The attachment's world matrix from the point's (P) and the carrier's
    // box height: own transform T x P (the point's scale removed with
    // "nopscale", T's orientation kept with "compass"), plus the jitter on
    // the fourth row, lifted by the box height with "bboxtop".
    void compose_world(const float point[16], float box_height, float out[16]) const;

    const servlib::str_c& tag() const { return tag_; }
    const float* own_transform() const { return own_transform_.get(); }
    const float* jitter() const { return jitter_; }

    std::uint32_t flags = 0;

protected:
    void set_flag(std::uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

private:
    float jitter_[4];
    std::unique_ptr<float[]> own_transform_;
    servlib::str_c tag_;
};

class attachment_smart_c : public attachment_base_c {
public:
    // The start/stop cycle.
    void update(const float point[16], const attachment_context_s& context) override;
    void reset() override {}
    // + the condition, "restart", "iina".
    void load(const servlib::storage_folder_c& folder) override;

    virtual bool activate() = 0;
    virtual void deactivate() = 0;
    virtual void apply_transform(const float world[16], const attachment_context_s& context) = 0;
    // Makes the resource when it does not exist; must return at once when it does.
    virtual bool initialize(const attachment_context_s& context) = 0;
    virtual bool is_active() const { return (flags & ATTACH_ACTIVE) != 0; }
    virtual bool is_alive() const { return true; }
    virtual void on_start(const attachment_context_s&) {}
    virtual bool has_resource() const = 0;

    const attachment_condition_s& condition() const { return condition_; }

protected:
    // For kinds whose resource narrows when it runs (a one-shot sound).
    attachment_condition_s& mutable_condition() { return condition_; }

private:
    attachment_condition_s condition_;
};

// A smart attachment whose resource is one scene object of the current scene
// world (one reference held).
class engine_attachment_base_c : public attachment_smart_c {
public:
    ~engine_attachment_base_c() override;

    // Out of the world when in it, inactive, the reference dropped.
    void release(bool force) override;
    void reset() override { release(true); }
    // Into the current scene world unless active; false without an object
    // or without a scene world.
    bool activate() override;
    void deactivate() override;
    // Moves the object only when the matrix really changed (first three
    // columns of the four rows, bit for bit).
    void apply_transform(const float world[16], const attachment_context_s& context) override;
    bool is_alive() const override;
    bool has_resource() const override { return object_ != nullptr; }

    SceneSpotlitObject_c* object() const { return object_; }

protected:
    // Takes over the caller's reference (the kinds' initialize); the object
    // must not be in a world yet.
    void set_object(SceneSpotlitObject_c* object);
    // Drops the reference and forgets the object, leaving it where it is
    // (an object that ends by itself in the world, a fading sound).
    void drop_object();

private:
    SceneSpotlitObject_c* object_ = nullptr;
};

using attachment_factory_t = attachment_base_c* (*)();
// Installs the constructor of a kind by its folder name and answers the one
// it replaces (null gives the row back to "not installed"). A name outside
// the nine kinds is fatal.
attachment_factory_t attachment_register_kind(const char* name, attachment_factory_t factory);

// The boolean reading of definition keys: an integer is true when not 0, a
// text through the library's truth words, anything else (or nothing) false.
bool storage_key_bool(const servlib::storage_folder_c& folder, const char* key);

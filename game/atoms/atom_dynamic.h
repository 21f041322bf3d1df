// atom_dynamic_c: animated scenery without a client (kind 1: mills, doors,
// gates, flags, creatures that react). It loops its "mode" animation, plays
// one-shot animations requested with priorities (a queue waits for the
// current one-shot), reacts through radius watches from its definition's
// "dynamic" folder when the hero (or a character or an army) comes near,
// may expire after a time to live (-0.0: when its first animation ends),
// starts with the definition's mutators and opacity ("blend"), and can be
// switched offline, which also takes its collision shape off the map.
//
// Record: the animated record, "dyal" (the mode) and, while offline,
// "offsb" (the flags word masked with 0x68000000).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "game/atoms/atom_animated.h"

namespace servlib {
class storage_item_base_c;
}

// Dynamic bits of the atom flags word.
enum : std::uint32_t {
    ATOM_DYNAMIC_OFFLINE = 0x08000000u,
    ATOM_DYNAMIC_WAS_ACTIVE = 0x20000000u,  // the shape was active when the atom went offline
    ATOM_DYNAMIC_SHAPE_OFF = 0x40000000u,   // offline: the shape is off the map
    ATOM_DYNAMIC_SAVED_BITS = 0x68000000u,
};

// State-flags reason bits of the dynamic atom.
enum : std::uint32_t {
    ATOM_REASON_ATTACH_POINTS = 1u << 1,
    ATOM_REASON_TTL = 1u << 4,
    ATOM_REASON_WATCHES = 1u << 9,
};

class atom_dynamic_c : public atom_animated_c {
public:
    // One animation to play once and the mode to loop afterwards.
    struct anim_request_s {
        servlib::str_c animation;
        servlib::str_c mode;
        std::int32_t priority = 0;
    };

    class watch_s {
    public:
        virtual ~watch_s() = default;
        // The check a sampled update left pending (update_info).
        virtual void flush(atom_dynamic_c& atom) = 0;
        // The per-frame sample (takt).
        virtual void update(atom_dynamic_c& atom) = 0;
    };

    // "radius" (1 when absent), "in" and "out" ("animation,mode[,priority]"):
    // samples the hero's distance every 0.177 s and, while the hero is within
    // 30 units or a check is pending, looks for the hero, a character whose
    // shape is active or an army within the radius; entering requests "in",
    // leaving "out".
    class watch_hero_in_radius_s final : public watch_s {
    public:
        watch_hero_in_radius_s(const atom_dynamic_c& atom, const servlib::storage_folder_c& folder);
        void flush(atom_dynamic_c& atom) override;
        void update(atom_dynamic_c& atom) override;
        void check(atom_dynamic_c& atom);

        float radius_sq = 1.0f;
        float hero_dist_sq = 0.0f;
        anim_request_s in_request;
        anim_request_s out_request;
        double timer = 0.177;
        bool inside = false;
        bool pending = false;
    };

    // "camcol" true makes the model a camera-collision scene object.
    explicit atom_dynamic_c(const atom_create_params_s& params);
    ~atom_dynamic_c() override;

    bool set_offline(bool off) override;
    bool is_offline() override { return (flags & ATOM_DYNAMIC_OFFLINE) != 0; }
    servlib::str_c get_cursor_name() override;
    void takt(float dt, bool full) override;
    void update_info() override;
    bool save(void* context, void* out, servlib::storage_folder_c& folder, std::uint32_t flags_in) override;
    void load(const servlib::storage_folder_c& folder) override;
    void start(std::uint32_t start_flags) override;
    bool on_animation_end() override;

    // Plays the request at once, queues it or drops it by its priority
    // against the playing one and the queue.
    void request_animation(const anim_request_s& request);
    // In the running game, the opacity takes main "blend" (1 when absent).
    void apply_blend();
    // The same for another kind's atom (the platform reads it too).
    static void apply_blend(atom_c& atom);

    float ttl = -1.0f;
    servlib::str_c mode;
    std::int32_t priority = 0;
    std::vector<std::unique_ptr<watch_s>> watches;
    std::vector<anim_request_s> requests;  // oldest first

private:
    // Steps of going offline that load shares: shape off the map, hidden,
    // model out of collision queries, attachments reset.
    void take_offline();
    // Leaves the location (unless it is being destroyed).
    void leave_location();
};

// The model of an animated atom in or out of the scene's collision queries.
void atom_model_collision(atom_animated_c& atom, bool on);
// A record's item read only when it has the given kind (another kind reads
// as absent).
const servlib::storage_item_base_c* atom_record_item(const servlib::storage_folder_c& folder, const char* key,
                                                     std::uint32_t kind);

// Fills the registry row of kind 1 ("dynamic").
void atom_dynamic_install();

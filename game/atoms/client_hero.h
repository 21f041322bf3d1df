// The hero's client and the boats' client. Both walk like every walking
// client and carry the marionette relation (a weak link from one client to
// another: the send-for-hero action links the hero to its target). The hero
// rides boats: the boat carries its rider, the hero keeps its boat on free
// water near it, and both record the ride in the location data's relations
// ("boatj", "sfhj") when saved.
//
// (Other places call set_collision_active set_in_world, board and unboard
// enter_boat and leave_boat, embark join.)
#pragma once

#include <cstdint>
#include <memory>

#include "engine/servlib/memory/hook.h"
#include "game/atoms/client_automoved.h"

namespace servlib {
class shape_c;
}

// Hero flags.
constexpr std::uint32_t CLIENT_HERO_FLYING = 0x10000000;
constexpr std::uint32_t CLIENT_HERO_GROUND_POSE = 0x20000000;
constexpr std::uint32_t CLIENT_HERO_DESCEND_WHEN_STILL = 0x40000000;

class client_boat_c;

class sfh_marionetka_c {
public:
    virtual ~sfh_marionetka_c() = default;
    // Links self to puppet (the old puppet, the linking client and a
    // walking new puppet are told to track interactions every frame).
    void attach(client_c* self, client_c* puppet);
    void detach(client_c* self);
    // A u32 named with own_uid in pfd's "sfhj" (made when missing), holding
    // the puppet's uid; nothing without a puppet or pfd.
    void save_link(std::uint32_t own_uid, servlib::storage_folder_c* pfd) const;
    void unlink() { puppet_hook.clear(); }
    client_c* puppet() const { return puppet_hook.get<client_c>(); }

    servlib::hook_s puppet_hook;
};

class client_hero_c final : public client_automoved_c, public sfh_marionetka_c {
public:
    // Flag 0x400; the landing circle of radius max(d, 1) from the
    // configuration's "d" (none without it).
    explicit client_hero_c(atom_c* atom);
    client_hero_c();
    ~client_hero_c() override;

    bool save(servlib::storage_folder_c* pfd, servlib::storage_folder_c* parent, servlib::storage_folder_c& folder,
              std::uint32_t full) override;
    void init(const servlib::storage_folder_c* definition) override;
    void update(float dt) override;
    // Leaving and entering a boat.
    void unboard(client_c* boat) override;
    void board(client_c* boat) override;
    void load(const servlib::storage_folder_c& folder) override;

    // The boat the hero rides, or null (a hooked client of another class is
    // a fatal fault).
    client_boat_c* get_boat() const;
    bool fly_mode() const;
    // Roll from the bank while flying.
    void apply_flight_tilt(float& roll, float& pitch) const;

    float flight_progress = 0.0f;
    float flight_duration = 0.0f;
    float bank_target = 0.0f;
    float bank = 0.0f;
    float pitch_blend = 0.0f;
    std::unique_ptr<servlib::shape_c> landing_shape;
    servlib::hook_s boat_hook;

protected:
    bool skips_regions() const override { return fly_mode(); }
};

class client_boat_c final : public client_automoved_c, public sfh_marionetka_c {
public:
    explicit client_boat_c(atom_c* atom);
    client_boat_c();
    ~client_boat_c() override;

    bool save(servlib::storage_folder_c* pfd, servlib::storage_folder_c* parent, servlib::storage_folder_c& folder,
              std::uint32_t full) override;
    void update(float dt) override;
    void load(const servlib::storage_folder_c& folder) override;
    // On the water at (x, z); the rider goes to the same spot.
    void set_position(float x, float z) override;

    // A previous rider is put off first; the rider boards and stands at the
    // boat's place on the water.
    void embark(client_c* rider);
    void disembark();
    client_c* rider() const { return rider_hook.get<client_c>(); }

    servlib::hook_s rider_hook;
};

// Links the live clients of the location again from the relations folder
// of its location data (as the walking clients, the hero and the boats
// wrote it): "amprevimps" (a u32 "m" with a walking client's uid, then one
// u32 per contact named with the other client's uid, holding the layers),
// "sfhj" (the linking client's uid -> the puppet's uid) and "boatj" (the
// hero's uid -> the boat's uid). Entries naming no live client of the
// right class are skipped. Answers how many links were made.
std::uint32_t client_restore_relations(game_location_c& location, const servlib::storage_folder_c& pfd);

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
struct shape_contact_s;
}

// Hero flags.
constexpr std::uint32_t CLIENT_HERO_FLYING = 0x10000000;
constexpr std::uint32_t CLIENT_HERO_GROUND_POSE = 0x20000000;
constexpr std::uint32_t CLIENT_HERO_DESCEND_WHEN_STILL = 0x40000000;

class client_boat_c;
class flsurf_c;

// How far above the flight surface the hero flies.
constexpr float CLIENT_HERO_FLIGHT_RISE = 1024.0f;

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
    // The height: taking off or descending it eases between the ground and
    // the flight height; flying it is the flight height (pushed out of the
    // no-fly band, or the hero stops there); on the ground y as given, the
    // slope flags read again once after a flight. Without an enabled flight
    // area y as given.
    void set_position3(float x, float z, float y) override;

    // The boat the hero rides, or null (a hooked client of another class is
    // a fatal fault).
    client_boat_c* get_boat() const;
    bool fly_mode() const;
    // Roll from the bank; pitch from the flight surface's slope along the
    // facing while flying (weighed by pitch_blend).
    void apply_flight_tilt(float& roll, float& pitch) const;

    // ---- flight ---------------------------------------------------------------------------
    // Asks for a take-off (fly) or a descent. Nothing while the game UI
    // blocks flight, without a unit, without the unit's "canfly" or while
    // its "walking" is set. A take-off or descent switches the flying flag,
    // stops the head brain (messages 7, 8) and plays "takeoff" / "descent",
    // whose length (when it plays) times the height transition.
    void update_flight(bool fly);
    // Whether the hero may take off where it stands: not aboard, not in a
    // transition, not flying, not frozen, on a map with an enabled flight
    // area, outside the no-fly band, and the landing circle (else the
    // ground shape) fits there.
    bool can_take_off();
    // Whether the flying hero may land at (x, z): not where the hero always
    // flies, not in a transition, with an enabled flight area, and the
    // landing circle fits there.
    bool can_land_at(float x, float z);
    bool check_position() { return can_land_at(position[0], position[2]); }
    // The flight surface's height at (x, z) + 1024.
    float flight_height(float x, float z) const;

    float flight_progress = 0.0f;
    float flight_duration = 0.0f;
    float bank_target = 0.0f;
    float bank = 0.0f;
    float pitch_blend = 0.0f;
    std::unique_ptr<servlib::shape_c> landing_shape;
    servlib::hook_s boat_hook;

protected:
    bool skips_regions() const override { return fly_mode(); }

private:
    // The map's flight surface while flying is allowed there, else null.
    flsurf_c* flight_area() const;
    // Whether the ground shape at (x, z) reaches into the no-fly band; push
    // receives the contact.
    bool in_no_fly_band(float x, float z, servlib::shape_contact_s* push) const;
    // The field's answer for the atom at (x, z) with the landing circle as
    // its ground shape (the ground shape comes back on every path).
    bool landing_fits(float x, float z);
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
    // A boat with an infobox is labelled on the big map by its hint and
    // kind code.
    void on_logic_unit(logic_unit_c* bound) override;
    // On the water at (x, z); the rider goes to the same spot.
    void set_position(float x, float z) override;

    // A previous rider is put off first; the rider boards and stands at the
    // boat's place on the water.
    // The occupied look goes on, and the session records the boat's
    // location.
    void embark(client_c* rider);
    // The rider unboards; the occupied look goes off and the session
    // records the boat's location.
    void disembark();
    // An animated boat's current model shows its own look while empty
    // (display byte 1) and leaves it to its rider while occupied (0).
    void set_occupied_look(bool occupied);
    client_c* rider() const { return rider_hook.get<client_c>(); }

    servlib::hook_s rider_hook;
};

// Links the live clients of the location again from the relations folder
// of its location data (as the walking clients, the hero and the boats
// wrote it): "amprevimps" (a u32 "m" with a walking client's uid, then one
// u32 per contact named with the other client's uid, holding the layers),
// "sfhj" (the linking client's uid -> the puppet's uid) and "boatj" (the
// hero's uid -> the boat's uid). Entries naming no live client of the
// right class are skipped. Answers how many links were made; mover, when
// given, receives the walking client "m" named (null when none).
std::uint32_t client_restore_relations(game_location_c& location, const servlib::storage_folder_c& pfd,
                                       client_automoved_c** mover = nullptr);
// After a location's clients came back, the hero and its boat find each
// other again from the walking client the relations named: the hero takes
// the last boat of the location whose uid lies within the location's uid
// range of its own; a boat takes the location's first hero. Both must be
// there and of their classes; true when they were linked.
bool client_relink_hero_and_boat(game_location_c& location, client_automoved_c* mover);

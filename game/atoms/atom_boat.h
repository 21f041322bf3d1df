// atom_boat_c: a boat on the adventure map (atom kind 15), an animated atom
// standing on the water height that the hero can ride. Its client is a
// client_boat_c, which carries the rider; the session keeps a
// boat_descriptor_c per boat and makes the atom again from it when the
// boat's location becomes active (boat_descriptor_c::spawn).
//
// Record: the animated record, then "brnu" (the boat's number).
//
// (Other places call start create_brain, on_animation_end the end of an
// interaction.)
#pragma once

#include <cstdint>

#include "game/atoms/atom_animated.h"

class client_boat_c;

constexpr std::uint32_t ATOM_KIND_BOAT = 15;

class atom_boat_c final : public atom_animated_c {
public:
    // Kind 15, number 0, on the water (ATOM_IN_WATER); a fresh client_boat_c,
    // or the spawn context's client (which must be a client_boat_c).
    explicit atom_boat_c(const atom_create_params_s& params);
    ~atom_boat_c() override;

    servlib::str_c get_cursor_name() override { return servlib::str_c("boat"); }
    // Mutators, attachments and the animation advance as for every animated
    // atom; then, when active (flag) and not removed, the client's update.
    void takt(float dt, bool flag) override;
    void update_info() override {}
    bool save(void* context, void* out, servlib::storage_folder_c& folder, std::uint32_t flags) override;
    // "brnu" is 0 when missing.
    void load(const servlib::storage_folder_c& folder) override;
    // "idle" (bit 7 of the flags: the fast choice), a map-idle brain when
    // the client has none, and the active list.
    void start(std::uint32_t flags) override;
    // Refused while a scenario of the rider plays the boat's animation
    // (ATOM_SCENARIO_ANIMATION).
    bool play_animation(const char* name, bool keep_if_same, bool option) override;
    // The end of a scenario animation: the flag goes, the hero riding is
    // told (its head brain, event 0 with -1) and every walk-and-rotate brain
    // of the boat is finished. Always false (the base goes on).
    bool on_animation_end() override;

    // The client (null without one; another class is fatal).
    client_boat_c* boat_client() const;

    std::uint32_t number = 0;
};

// Fills the registry row of kind 15 ("boat").
void atom_boat_install();

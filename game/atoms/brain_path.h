// The brains that move a walking client on the adventure map:
// - the follow-path brain walks to a point along a path searched in the
//   location's passability field, one straight segment per path point (the
//   client moves along a segment by itself and calls the brain back at its
//   end), and holds while its logic unit is in a dialog;
// - the walk-and-rotate brain walks and turns under direct control (the
//   keyboard);
// - the map-idle brain holds a client still and plays its idle script.
// The way-walk brain (brain_way_walk.h) uses follow-path brains for its legs.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/servlib/memory/hook.h"
#include "game/atoms/brain.h"
#include "game/atoms/client_automoved.h"

// The turn rate of every brain turn (radians a second; negative: a rate,
// not a time, for client_automoved_c::turn_to).
constexpr float kBrainTurnRate = -8.3f;

// The direction angle of (dx, dz): atan2(dx, dz) + pi, brought into
// [-pi, pi].
float brain_direction_angle(float dx, float dz);
// The walking client a brain works for; a client of another class is the
// fatal conversion (null stays null).
client_automoved_c* brain_walker(client_c* client);
// Whether the client is the hero's client flying.
bool brain_fly_mode(const client_c* client);
// Whether the client's logic unit is in a dialog (its flag 64); never
// without a unit.
bool brain_in_dialog(const client_c* client);
// The hero's client (the session's hero unit's), or null.
client_c* brain_hero_client();
// Runs the atom's "idle" script (the atom's "spr" text cleared first);
// owner names the brain in the two reports of a missing script.
void brain_run_idle_script(client_c* client, const char* owner);

class brain_map_actor_follow_path_c final : public brain_c, public next_m0ve_handler_c {
public:
    // Flag bits of this brain.
    static constexpr std::uint32_t kMoving = 8;
    static constexpr std::uint32_t kStopped = 16;
    static constexpr std::uint32_t kRun = 32;
    static constexpr std::uint32_t kDirect = 64;
    static constexpr std::uint32_t kGiveUp = 0x80;
    static constexpr std::uint32_t kArrivalEvent = 0x100;
    static constexpr std::uint32_t kQuietEnd = 0x200;
    static constexpr std::uint32_t kShortSearch = 0x400;
    static constexpr std::uint32_t kHeld = 0x800;
    static constexpr std::uint32_t kHolding = 0x1000;
    static constexpr std::uint32_t kAnimStarted = 0x2000;
    // The construction flags a builder may give.
    static constexpr std::uint32_t kConstructionFlags = kGiveUp | kQuietEnd | kShortSearch;

    explicit brain_map_actor_follow_path_c(std::uint32_t construction_flags = 0);
    // A walking client that still names this brain its segment handler
    // forgets it.
    ~brain_map_actor_follow_path_c() override;

    void on_event(std::int32_t event, std::int32_t param) override;
    void command(const brain_msg_s& msg) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() override;
    bool on_segment_end(client_automoved_c* walker, float remaining) override;

    // The client told of the arrival (the send-for-hero action's target).
    void set_target(client_c* target_client) { target_hook.set_target(target_client); }
    client_c* target_client() const { return target_hook.get<client_c>(); }

    // The destination (x, z, y).
    float target[3] = {0.0f, 0.0f, 0.0f};
    std::int32_t path_index = -1;
    servlib::hook_s target_hook;

private:
    void go(float x, float z, float y, atom_c* target_atom, bool run);
    void step(bool path_mode);
    void arrival();
    void start_walk_animation();
    void end_animation();
    void post_arrival_event();
    // Passes the message to a way-walk brain right below.
    void pass_down(const brain_msg_s& msg);
    void resend_go();

    // Set while a call that may delete this brain runs (see the guard in
    // the source).
    bool* gone_ = nullptr;
    // The client this brain was made segment handler of (a popped brain no
    // longer knows its client; a brain never outlives it).
    client_automoved_c* handled_ = nullptr;
};

class brain_map_actor_walk_and_rotate_c final : public brain_c, public next_m0ve_handler_c {
public:
    static constexpr std::uint32_t kWalking = 8;
    static constexpr std::uint32_t kTurning = 16;
    static constexpr std::uint32_t kWalkAnimation = 32;

    // Uninterruptible from the start.
    brain_map_actor_walk_and_rotate_c();
    ~brain_map_actor_walk_and_rotate_c() override;

    void on_event(std::int32_t event, std::int32_t param) override;
    void command(const brain_msg_s& msg) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() override;
    bool on_segment_end(client_automoved_c*, float) override { return true; }

private:
    void halt_animation();

    client_automoved_c* handled_ = nullptr;
};

class brain_map_actor_idle_c final : public brain_c {
public:
    static constexpr std::uint32_t kFinishOnResume = 8;

    brain_map_actor_idle_c() : brain_c(BRAIN_MAP_IDLE) {}

    void on_event(std::int32_t event, std::int32_t param) override;
    void command(const brain_msg_s& msg) override;
    void load(const servlib::storage_folder_c& folder) override;

    const servlib::str_c& script() const { return script_; }

private:
    void read_script();
    void settle();

    servlib::str_c script_;
};

// Fills the factory rows of the map-idle, follow-path and walk-and-rotate
// brains.
void brain_path_install();

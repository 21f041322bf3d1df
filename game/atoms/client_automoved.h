// client_automoved_c: the client of every map object that moves by itself
// (the hero, wandering armies and characters, boats). It walks its atom
// along straight segments at a walk or run speed (at most 0.5 units a frame,
// so a slow frame cannot tunnel through thin obstacles), turns toward target
// angles, slides along obstacles of the passability field, reports arrival
// to its brains and to a segment handler, and keeps track of the clients and
// map regions it touches so that the logic server can post interaction
// messages.
//
// (Other places call set_position teleport, set_collision_active
// set_in_world, passfield_path_s map_path_s.)
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/servlib/memory/hook.h"
#include "game/atoms/client.h"
#include "game/location/passfield.h"

// Client flag bits of walking clients.
constexpr std::uint32_t CLIENT_TRANSFORM_CHANGED = 0x8000;
constexpr std::uint32_t CLIENT_ARRIVED = 0x10000;
constexpr std::uint32_t CLIENT_NO_SLIDE = 0x20000;
constexpr std::uint32_t CLIENT_TURNING = 0x40000;
constexpr std::uint32_t CLIENT_ABOARD = 0x80000;
constexpr std::uint32_t CLIENT_FROZEN = 0x100000;
constexpr std::uint32_t CLIENT_KEPT_SHAPE_ACTIVE = 0x200000;
constexpr std::uint32_t CLIENT_KEPT_DISABLED = 0x400000;
constexpr std::uint32_t CLIENT_COLLISIONS_OFF = 0x800000;
constexpr std::uint32_t CLIENT_BASE_POINT = 0x1000000;
constexpr std::uint32_t CLIENT_INTERACT_DUE = 0x2000000;
constexpr std::uint32_t CLIENT_INTERACT_ALWAYS = 0x4000000;
constexpr std::uint32_t CLIENT_INTERACT_PAUSED = 0x8000000;

// The region layer bit of interaction reports.
constexpr std::uint32_t CLIENT_REGION_LAYER = 0x80000000u;
constexpr std::uint32_t CLIENT_NO_REGION = 255;
// The core's second-word bit that follows the freezing of the hero's client.
constexpr std::uint32_t CORE_HERO_FROZEN = 0x4000000;

class client_automoved_c;

// Consulted when a segment ends: true means the handler took over (it
// started a new segment or wants the client to go on).
class next_m0ve_handler_c {
public:
    virtual ~next_m0ve_handler_c() = default;
    virtual bool on_segment_end(client_automoved_c* client, float remaining) = 0;
};

// What an army keeps of its motion while it is engaged.
struct client_motion_s {
    float angle = 0.0f;
    float turn_speed = 0.0f;
    float target_angle = 0.0f;
    float move_angle = 0.0f;
    float speed = 0.0f;
    float distance = 0.0f;
    std::uint8_t turning = 0;
};

// A contact that lasts: the other client (cleared when it dies) and the
// layers touched at the last check.
struct client_contact_record_s {
    explicit client_contact_record_s(client_c* other_in, std::uint32_t hits_in) : other(other_in), hits(hits_in) {}
    client_c* get() const { return other.get<client_c>(); }
    servlib::hook_s other;
    std::uint32_t hits;
};

class client_automoved_c : public client_c {
public:
    // Speeds from the atom's "main" ("walk_speed" 0.5, "run_speed" the walk
    // speed); flag 0x200; registered with the atom's location.
    explicit client_automoved_c(atom_c* atom);
    // A client read back from a save.
    client_automoved_c();
    ~client_automoved_c() override;

    bool save(servlib::storage_folder_c* pfd, servlib::storage_folder_c* parent, servlib::storage_folder_c& folder,
              std::uint32_t full) override;
    // One frame: finished brains popped, turning, then a step of at most
    // 0.5 units along the segment (dt: the frame time).
    void update(float dt) override;
    void unboard(client_c* carrier) override;
    void board(client_c* carrier) override;
    void set_collision_active(bool on) override;
    void load(const servlib::storage_folder_c& folder) override;
    // Places the client and applies the transform at once.
    virtual void set_position3(float x, float z, float y);
    // The same on the ground (or water) at (x, z).
    virtual void set_position(float x, float z);

    // ---- segments ----------------------------------------------------------------------------
    void start_segment(float angle_in, float distance_in, next_m0ve_handler_c* handler_in, bool run, bool no_slide);
    void finish_segment(std::int32_t param, bool skip_handler);
    // The atom takes the client's position, scale and yaw; the unit its
    // position.
    void apply_transform();

    // ---- turning -------------------------------------------------------------------------------
    // Continuous rotation at s radians a second.
    void set_turn_speed(float s);
    // Toward angle_in: in t seconds (t > 0) or at |t| radians a second.
    void turn_to(float angle_in, float t);
    void set_angle(float angle_in, bool stop_turning);

    void get_motion_state(client_motion_s& record, bool stop);
    void set_motion_state(const client_motion_s& record, bool smooth);
    // A client standing still gets a 0.01 segment, so that its next update
    // runs the arrival steps.
    void kick();
    void reload_speeds(const atom_c* source);
    bool get_base_point(float out[4], float& out_angle) const;

    void set_frozen(bool freeze);
    bool is_frozen() const { return (flags & CLIENT_FROZEN) != 0; }

    // ---- interactions --------------------------------------------------------------------------
    void pause_interactions() { flags |= CLIENT_INTERACT_PAUSED; }
    void resume_interactions() { flags &= ~CLIENT_INTERACT_PAUSED; }
    void track_interactions();
    void end_interactions();
    void pulse_interactions();
    void check_goal_contacts(std::uint32_t other_uid, std::int32_t layer);
    // Restores a saved contact (the location data's "amprevimps"), so that it
    // is not reported again.
    void add_contact_record(client_c* other, std::uint32_t hits);
    const std::vector<std::unique_ptr<client_contact_record_s>>& contact_records() const { return contacts_; }

    // Joins the map location's walking clients (nothing more in an arena);
    // any other kind of location is a fatal fault.
    void register_with_location(game_location_c* location);
    // The map is going away: forget it without touching it.
    void forget_location() { location_hook.clear(); }

    float base_point[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float base_angle = 0.0f;
    passfield_path_s path_request;
    float walk_speed = 0.5f;
    float run_speed = 0.5f;
    float turn_speed = 0.0f;
    float target_angle = 0.0f;
    float move_angle = 0.0f;
    float speed = 0.0f;
    float distance = 0.0f;
    std::uint32_t region = CLIENT_NO_REGION;
    next_m0ve_handler_c* handler = nullptr;
    std::int32_t goal_layer = 0;
    std::uint32_t goal_uid = 0;
    std::int32_t stop_layer = 0;
    std::uint32_t stop_uid = 0;
    // The scenario a send-for-hero handed the mover for its arrival; empty:
    // the atom's own "scenario" script runs. Saved as "amscn" when set.
    servlib::str_c arrival_scenario;
    servlib::hook_s location_hook;

protected:
    // Whether the region steps are skipped (a flying hero).
    virtual bool skips_regions() const { return false; }
    void apply_if_changed() {
        if ((flags & CLIENT_TRANSFORM_CHANGED) != 0) apply_transform();
    }

private:
    void unregister_from_location();
    void report_on(logic_unit_c* other, std::uint32_t bit);
    void report_off(logic_unit_c* other, std::uint32_t bit);
    // Reports every bit of hits for the other client (0x1..0x100).
    void report_bits(client_c* other, std::uint32_t hits, bool on, bool check_goal);
    void save_contacts(servlib::storage_folder_c* pfd, std::uint32_t full);

    std::vector<std::unique_ptr<client_contact_record_s>> contacts_;
};

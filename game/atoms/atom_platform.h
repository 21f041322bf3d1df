// atom_platform_c: a movable deck (a raft, a lift) of a location's monorail
// network (kind 16, "platform"). It stands at a station or travels the route
// from its station to another one, easing in and out over the first and last
// ten units, and carries the one unit that stood on its deck when it left
// (held by a weak hook, released on arrival with the heading of its carried
// matrix). It has named states, each with a ground shape and on, off and
// idle animations played in that order when the state changes; a travelling
// platform waits for an off animation to end.
//
// Logic units listen to six event kinds (its platform_listeners_c): 0 it
// settled at a station, 1 its departure routine ran, 2 units entered its
// contact area, 3 the hero stepped onto its deck (adhesion area), 4 units
// left the contact area, 5 never posted (it keeps the contact check going).
// A standing platform checks the two areas every 0.273 s while anybody
// listens to kinds 2 to 5.
//
// Its own fields travel in the monorail network's saved state (save_state /
// restore_state); the atom record is the animated one.
//
// (Other places call attach_rider attach_client, next_state_name
// next_station_name, set_state select_stop, trip_start_station
// departure_station, trip_target_station destination_station, subscribe
// add_listener, unsubscribe remove_listener, fire fire_event.)
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/servlib/memory/hook.h"
#include "game/atoms/atom_animated.h"
#include "game/logic/platform_listeners.h"

namespace servlib {
class shape_c;
}
namespace platform {
struct D3DXQUATERNION;
}
class client_automoved_c;
class location_monorails_c;
class monorail_route_c;

// Platform flags.
enum : std::uint32_t {
    PLATFORM_ON_NETWORK = 0x1,   // put at a station; stays set while it travels
    PLATFORM_TRAVELLING = 0x2,
    PLATFORM_BACKWARDS = 0x4,    // the trip runs from the route's last station to its first
    PLATFORM_PLAYING_ON = 0x8,   // the current state's on animation plays
    PLATFORM_PLAYING_OFF = 0x10, // the previous state's off animation plays; travel waits
};

// State-flags reason bits of the platform.
enum : std::uint32_t {
    ATOM_REASON_TRAVEL = 1u << 7,
    ATOM_REASON_CONTACTS = 1u << 8,
};

struct platform_state_s {
    servlib::str_c name;
    servlib::str_c anim_on;
    servlib::str_c anim_off;
    servlib::str_c anim_idle;
    // Lent to the atom's ground slot while this is the state whose shape
    // stands there.
    std::unique_ptr<servlib::shape_c> shape;
};

class atom_platform_c final : public atom_animated_c {
public:
    static constexpr double kContactPeriod = 0.273;
    static constexpr std::uint32_t kKind = 16;

    // Models of the "platform" scene class; "collisions" ("contact",
    // "adhesion"), "states", "main" "spawnscale" (1) and, in the running
    // game, "blend".
    explicit atom_platform_c(const atom_create_params_s& params);
    ~atom_platform_c() override;

    // ---- atom slots ----------------------------------------------------------------------
    // The ground slot emptied, the pass shape's cells no longer free, then
    // the animated removal.
    void remove_from_world(void* world) override;
    // The definition's cursor, else "platform".
    servlib::str_c get_cursor_name() override;
    // Mutators, attachments, clipper; with full the travel step and the
    // contact check; then the animation.
    void takt(float dt, bool full) override;
    void update_info() override {}
    void on_moved() override {}
    // Mutators (running game), attach-point reason, active list, and the
    // station's default state ("open" without one, or when not standing).
    void start(std::uint32_t flags) override;
    // The state animations: off, then on, then idle.
    bool on_animation_end() override;

    // ---- network -----------------------------------------------------------------------
    // Stands at the station under the logic unit name: false for an empty
    // name or an unknown station.
    bool put_at_station(const servlib::str_c& name, std::int32_t station);
    // Leaves for the target (negative: along the only route ending at the
    // station) at the speed (not above 0: "run_speed", at least 0.01). False
    // when travelling, at the target already, without a route, with two or
    // more units in the contact area or one outside the adhesion area,
    // without either area, or when the route does not build or is no longer
    // than 0.001.
    bool travel_to(std::int32_t target, float speed);

    // ---- states --------------------------------------------------------------------------
    using atom_c::set_state;
    // Switches to the state of exactly that name (nothing but clearing the
    // animation bits when unknown or current).
    void set_state(const char* name);
    // The name of the state after the current one, wrapping ("" without
    // states; the first with no current state).
    servlib::str_c next_state_name() const;

    // ---- questions -------------------------------------------------------------------------
    bool is_moving() const { return (flags_ & (PLATFORM_ON_NETWORK | PLATFORM_TRAVELLING)) == 0x3; }
    bool is_standing() const { return (flags_ & (PLATFORM_ON_NETWORK | PLATFORM_TRAVELLING)) == PLATFORM_ON_NETWORK; }
    std::int32_t current_station() const { return is_standing() ? station_ : -1; }
    // The trip's ends (-1 unless travelling on a route that exists).
    std::int32_t trip_start_station() const;
    std::int32_t trip_target_station() const;
    const servlib::str_c& platform_name() const { return name_; }
    std::uint32_t platform_flags() const { return flags_; }
    float speed() const { return speed_; }
    std::int32_t station() const { return station_; }
    std::int32_t route() const { return route_; }
    double distance() const { return distance_; }
    float spawn_scale() const { return spawn_scale_; }
    const servlib::str_c& last_animation() const { return last_animation_; }
    std::int32_t current_state() const { return current_state_; }
    const std::vector<std::unique_ptr<platform_state_s>>& states() const { return states_; }
    const servlib::shape_c* contact_shape() const { return contact_shape_.get(); }
    const servlib::shape_c* adhesion_shape() const { return adhesion_shape_.get(); }
    client_automoved_c* rider() const;
    const float* rider_offset() const { return rider_offset_; }
    // The rider steps off where the platform has carried it (its heading
    // taken from its matrix) and walks again; the trip goes on without it.
    void release_rider();

    // ---- saved state -------------------------------------------------------------------------
    // A new folder named by the atom's name in the network's "pl" folder
    // (parent) with the platform's fields; a hooked rider goes into data's
    // "prilip" (made when missing) as an item named by the platform's uid
    // whose value is the rider's uid.
    servlib::storage_folder_c* save_state(servlib::storage_folder_c& parent, servlib::storage_folder_c& data);
    // Reads what save_state wrote (after the network made the atom).
    void restore_state(const servlib::storage_folder_c& record);
    // The location data's rider: hooked and placed at its carried offset
    // (its saved marks are kept).
    void attach_rider(client_automoved_c* client);

    // ---- contact events -----------------------------------------------------------------------
    void subscribe(int kind, logic_unit_c* unit, std::int32_t station, std::int32_t event, bool auto_unsubscribe);
    void unsubscribe(int kind, const logic_unit_c* unit);
    // Posts kind k at the station; true when the kind has no entry left.
    bool fire(int kind, std::int32_t station);
    // Both member sets afresh; posts kinds 2 and 3 for the units there.
    void rebuild_contacts();
    // The periodic check of a standing platform.
    void track_contacts();
    // Reason bit 8 follows whether anybody listens to kinds 2 to 5.
    void update_tracking_reason();
    // The logic units of the characters, armies and heroes inside the shape
    // (a carried or flying hero does not count).
    std::vector<logic_unit_c*> collect_members(const servlib::shape_c& shape);
    platform_listeners_c& listeners() { return listeners_; }
    // Members still there (gone units read as null).
    std::vector<logic_unit_c*> contact_members() const;
    std::vector<logic_unit_c*> adhesion_members() const;
    double contact_timer() const { return contact_timer_; }

    // The heading (about the vertical axis) of a row-vector matrix.
    static float matrix_heading(const float m[16]);

private:
    class listeners_c final : public platform_listeners_c {
    public:
        explicit listeners_c(atom_platform_c& owner) : owner_(owner) {}

    protected:
        void added(bool contact_before) override;

    private:
        atom_platform_c& owner_;
    };

    location_monorails_c* network() const;
    monorail_route_c* travel_route() const;
    // Position p, orientation q: the matrix spawn scale x rotation x
    // translation, the heading of it, the areas turned with it.
    void place_model(const float p[4], const platform::D3DXQUATERNION& q);
    void update_shape_transforms();
    // The state's shape into the ground slot (-1: none); the shape there
    // goes back to its state.
    void lend_ground(std::int32_t state);
    // Ground shape registered, pass cells free, model collides (on); or
    // none of these.
    void collision_on();
    void collision_off();
    void apply_state_shape();
    bool find_rider(client_automoved_c** rider);
    void depart(client_automoved_c* rider);
    void settle();
    void step_travel();
    // The carried unit placed at its offset from the platform.
    void carry_rider(client_automoved_c& rider);
    // The platform's world matrix (identity without a model).
    const float* world_matrix();
    void hook_rider(client_automoved_c* rider);
    static std::vector<servlib::hook_s> to_hooks(const std::vector<logic_unit_c*>& units);
    static void read_members(const servlib::storage_folder_c& record, const char* key,
                             std::vector<servlib::hook_s>& members);

    float rider_offset_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    servlib::hook_s rider_;
    std::uint32_t flags_ = 0;
    servlib::str_c name_;
    float speed_ = 0.0f;
    std::int32_t station_ = -1;
    std::int32_t route_ = -1;
    double distance_ = 0.0;
    float spawn_scale_ = 1.0f;
    servlib::str_c last_animation_;
    std::unique_ptr<servlib::shape_c> contact_shape_;
    std::unique_ptr<servlib::shape_c> adhesion_shape_;
    listeners_c listeners_{*this};
    std::vector<std::unique_ptr<platform_state_s>> states_;
    std::int32_t current_state_ = -1;
    std::vector<servlib::hook_s> contact_members_;
    std::vector<servlib::hook_s> adhesion_members_;
    double contact_timer_ = kContactPeriod;
    // Which state's shape stands in the ground slot (-1: the definition's
    // own, kept in base_ground_ while a state's stands there).
    std::int32_t ground_state_ = -1;
    std::unique_ptr<servlib::shape_c> base_ground_;
};

// Fills the registry row of kind 16 ("platform").
void atom_platform_install();

/*
 * Runs the hero's flight, the boat that carries it, and the links between clients that survive a
 * save. A flight is a mode flag plus a signed duration: update_flight() starts a transition,
 * update() advances it, and set_position3() turns mode and progress into a height. The boat and
 * its rider hold hooks to each other, and moving the boat moves the rider. Loading drops every
 * link held by a hero or boat, so client_restore_relations() or client_relink_hero_and_boat() has
 * to run once the location's atoms and clients exist.
 */
#include "game/atoms/client_hero.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_boat.h"
#include "game/atoms/atom_hero.h"
#include "game/atoms/atom_platform.h"
#include "game/atoms/attachment.h"
#include "game/atoms/brain.h"
#include "game/atoms/client_map_objects.h"
#include "game/core/achtung.h"
#include "game/core/anim_description.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/location/game_location.h"
#include "game/location/flight_surface.h"
#include "game/location/game_scene_objects.h"
#include "game/location/landscape.h"
#include "game/location/passfield.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"

namespace {

// Thirty degrees, the most a turning hero leans to either side.
constexpr float kHeroBankLimit = 0.5235988f;  // pi / 6
// The share of the old bank and pitch that is left after one millisecond of easing.
constexpr float kHeroBlendBase = 0.995f;
constexpr float kHeroPi = 3.14159265f;
// The slope under a flying hero is sampled this far before and after it.
constexpr float kHeroPitchReach = 0.33f;

// Length in seconds of the atom's animation of that name, 0 when it cannot
// be told.
float hero_animation_length(const atom_c& atom, const char* name) {
    // The result becomes a flight duration, where 0 means that no transition runs, so a missing
    // core, a missing description and a length that is not positive all end as 0.
    anim_description_s* description = g_core != nullptr ? g_core->get_anim_desc(atom.name().c_str(), name) : nullptr;
    const float length = description != nullptr ? description->get_length(false, nullptr) : 0.0f;
    return length > 0.0f ? length : 0.0f;
}

// Messages 7 (stop) and 8 (stop turning) to the head brain.
void hero_stop_head_brain(client_c& client) {
    // The head brain is read anew for each message, because handling the first may change or empty
    // the list.
    for (std::uint32_t code : {BRAIN_MSG_STOP, BRAIN_MSG_STOP_TURNING}) {
        if (client.brains == nullptr) return;
        brain_msg_s msg{};
        msg.code = code;
        client.brains->command(msg);
    }
}

// A logic variable of the unit read as an integer; missing is 0, as is a
// missing unit.
bool hero_unit_var(logic_unit_c* unit, const char* name, std::int32_t& value) {
    // A variable that exists with the value 0 still returns true, so callers test the value as
    // well. On false the value is left as it was.
    logic_var_c* var = unit != nullptr ? unit->vars().find(name) : nullptr;
    if (var == nullptr) return false;
    value = var->get_int(0);
    return true;
}

// The folder of pfd with that name, made when missing.
servlib::storage_folder_c* hero_relation_folder(servlib::storage_folder_c& pfd, const char* name) {
    servlib::storage_folder_c* folder = pfd.find_folder(name);
    if (folder == nullptr) {
        folder = new servlib::storage_folder_c(name);
        pfd.add(folder);
    }
    return folder;
}

void hero_add_relation(servlib::storage_folder_c* pfd, const char* folder, std::uint32_t key_uid,
                       std::uint32_t value) {
    // The item is named by the key's uid in decimal and holds the other uid: hero 12 aboard boat
    // 40 becomes item "12" with value 40 in "boatj". Sixteen characters hold the ten digits of the
    // largest 32-bit uid.
    if (pfd == nullptr) return;
    char name[16];
    std::snprintf(name, sizeof name, "%u", key_uid);
    hero_relation_folder(*pfd, folder)->add(new servlib::storage_uint_c(name, value));
}

void hero_track_every_frame(client_c* client) {
    if (client != nullptr && (client->flags & CLIENT_WALKING) != 0) client->flags |= CLIENT_INTERACT_ALWAYS;
}

// The configuration's "d": the landing circle's radius is max(d, 1).
std::unique_ptr<servlib::shape_c> hero_landing_shape() {
    ModuleConfig_c* config = g_module_config();
    if (config == nullptr) return nullptr;
    const servlib::bp_str_t* d = config->game.config_table().get_par(u"d");
    if (d == nullptr) return nullptr;
    float radius = d->to_float(0.0f);
    // Written as a negated comparison so that a value that is not a number also becomes 1. Without
    // a configuration or a "d" there is no shape at all, and landing_fits() then tests the atom's
    // own ground shape.
    if (!(radius >= 1.0f)) radius = 1.0f;
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(radius));
    return std::unique_ptr<servlib::shape_c>(servlib::shape_c::create(text, 0.0f, 0.0f));
}

}  // namespace

// ---- marionette relation -------------------------------------------------------------------

void sfh_marionetka_c::attach(client_c* self, client_c* new_puppet) {
    // The old puppet is flagged while the hook still leads to it. Old puppet, new puppet and
    // holder all get their interactions tracked every frame from here on.
    hero_track_every_frame(puppet());
    puppet_hook.clear();
    puppet_hook.set_target(new_puppet);
    if (self != nullptr) self->flags |= CLIENT_INTERACT_ALWAYS;
    hero_track_every_frame(new_puppet);
}

void sfh_marionetka_c::detach(client_c* self) {
    // As in attach(), the puppet has to be flagged before the hook is cleared, since nothing leads
    // to it afterwards.
    hero_track_every_frame(puppet());
    puppet_hook.clear();
    if (self != nullptr) self->flags |= CLIENT_INTERACT_ALWAYS;
}

void sfh_marionetka_c::save_link(std::uint32_t own_uid, servlib::storage_folder_c* pfd) const {
    // A puppet that has died reads as null from its hook, so no relation is written for it.
    if (const client_c* linked = puppet()) hero_add_relation(pfd, "sfhj", own_uid, linked->uid);
}

// ---- hero ----------------------------------------------------------------------------------

client_hero_c::client_hero_c() { flags |= CLIENT_HERO; }

client_hero_c::client_hero_c(atom_c* atom_in) : client_automoved_c(atom_in), landing_shape(hero_landing_shape()) {
    flags |= CLIENT_HERO;
}

client_hero_c::~client_hero_c() {
    landing_shape.reset();
    boat_hook.clear();
    unlink();
}

// Two things make the hero fly: its own flag, which take-off and descent switch, and a location
// where the hero flies throughout. In the second case can_land_at() refuses, so the hero cannot
// leave the mode there.
bool client_hero_c::fly_mode() const {
    if ((flags & CLIENT_HERO) == 0) return false;
    if ((flags & CLIENT_HERO_FLYING) != 0) return true;
    const game_location_c* location = atom != nullptr ? atom->location() : nullptr;
    return location != nullptr && (location->flags & LOCATION_HERO_FLIES) != 0;
}

client_boat_c* client_hero_c::get_boat() const {
    client_c* hooked = boat_hook.get<client_c>();
    // No boat, or one that has died, gives null. A hooked client of another class is a broken link
    // and stops the program.
    if (hooked == nullptr) return nullptr;
    auto* boat = dynamic_cast<client_boat_c*>(hooked);
    if (boat == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return boat;
}

void client_hero_c::board(client_c* boat) {
    // The link is made before the base class boards, so get_boat() already answers during that
    // call.
    boat_hook.set_target(boat);
    client_automoved_c::board(boat);
    // The hero atom's aboard look.
    if (auto* hero = dynamic_cast<atom_hero_c*>(atom)) hero->set_in_boat(true);
}

void client_hero_c::unboard(client_c* boat) {
    // The link goes first here too, so get_boat() gives null while the base class puts the hero
    // ashore.
    boat_hook.clear();
    client_automoved_c::unboard(boat);
    if (auto* hero = dynamic_cast<atom_hero_c*>(atom)) hero->set_in_boat(false);
}

void client_hero_c::init(const servlib::storage_folder_c* definition) {
    client_c::init(definition);
    // The ground pose flag says that the atom's slope bits are those of a walking hero. A flying
    // hero starts without it, so that set_position3() reads the slope settings at the first
    // placement after landing.
    if (fly_mode())
        flags &= ~CLIENT_HERO_GROUND_POSE;
    else
        flags |= CLIENT_HERO_GROUND_POSE;
}

void client_hero_c::apply_flight_tilt(float& roll, float& pitch) const {
    roll += bank;
    // With no pitch blended in, the surface need not be sampled. The bank above is added in any
    // case, so it can still fade out after landing.
    if (pitch_blend == 0.0f) return;
    const flsurf_c* area = flight_area();
    if (area == nullptr) return;
    // The forward direction is the angle less half a turn. At angle pi, dx is 0 and dz is 0.33, so
    // the two samples lie 0.33 behind and 0.33 ahead along z.
    const float dx = std::sin(angle - kHeroPi) * kHeroPitchReach;
    const float dz = std::cos(angle - kHeroPi) * kHeroPitchReach;
    const float before[2] = {position[0] - dx, position[2] - dz};
    const float after[2] = {position[0] + dx, position[2] + dz};
    pitch += pitch_blend * area->climb_angle(before, after);
}

// ---- flight ------------------------------------------------------------------------------

flsurf_c* client_hero_c::flight_area() const {
    game_location_c* location = atom != nullptr ? atom->location() : nullptr;
    // Null stands for every reason not to fly: no location, an arena, no surface, or a surface
    // that forbids flying. Callers need only this one test.
    if (location == nullptr || (location->flags & LOCATION_ARENA) != 0) return nullptr;
    flsurf_c* area = location->landscape().flight_surface();
    return area != nullptr && area->flying_allowed() ? area : nullptr;
}

float client_hero_c::flight_height(float x, float z) const {
    const game_location_c* location = atom != nullptr ? atom->location() : nullptr;
    // Unlike flight_area(), this does not ask whether flying is allowed. Without a surface the
    // height is the rise alone.
    const flsurf_c* area = location != nullptr ? location->landscape().flight_surface() : nullptr;
    return (area != nullptr ? area->height_at(x, z) : 0.0f) + CLIENT_HERO_FLIGHT_RISE;
}

bool client_hero_c::in_no_fly_band(float x, float z, servlib::shape_contact_s* push) const {
    flsurf_c* area = flight_area();
    // With nothing to test against, the hero counts as outside the band.
    if (area == nullptr || atom == nullptr || atom->ground() == nullptr) return false;
    const servlib::shape_c& band = area->get_border_shape();
    // The band stands in world points: seen from the hero it lies at -(x, z).
    const servlib::shape_point_s offset{-x, -z};
    // Take-off needs only a yes or no. set_position3() passes push to learn which way and how far
    // to move the hero out.
    if (push == nullptr) return atom->ground()->intersects(band, offset);
    return atom->ground()->intersects_contact(band, offset, *push);
}

bool client_hero_c::landing_fits(float x, float z) {
    passfield_c* field = atom != nullptr ? atom->field() : nullptr;
    if (atom == nullptr) return false;
    // Scale and turn are read before the swap and given to both swaps, so the landing circle and
    // the hero's own shape are fitted alike.
    const float scale = atom->scale();
    const float turn = atom->angle_z();
    std::unique_ptr<servlib::shape_c> kept;
    const bool swapped = landing_shape != nullptr;
    // The landing circle stands in for the hero's ground shape during the test. landing_shape is
    // empty meanwhile, so the second swap must run before any return, or the hero would keep the
    // circle as its shape.
    if (swapped) kept = atom->swap_ground(std::move(landing_shape), scale, turn);
    // A hero in no field has nothing to collide with, so any spot fits.
    const bool fits = field == nullptr || field->is_free_at({x, z}, *atom, nullptr);
    if (swapped) landing_shape = atom->swap_ground(std::move(kept), scale, turn);
    return fits;
}

bool client_hero_c::can_take_off() {
    // A nonzero duration means that a take-off or descent is still running, and a second one must
    // not start over it.
    if ((flags & CLIENT_ABOARD) != 0 || flight_duration != 0.0f || fly_mode() || is_frozen()) return false;
    if (flight_area() == nullptr || in_no_fly_band(position[0], position[2], nullptr)) return false;
    // Taking off needs the same room as landing, tested at the hero's present spot.
    return landing_fits(position[0], position[2]);
}

bool client_hero_c::can_land_at(float x, float z) {
    const game_location_c* location = atom != nullptr ? atom->location() : nullptr;
    if (location == nullptr || (location->flags & LOCATION_HERO_FLIES) != 0) return false;
    if (flight_duration != 0.0f || (flags & CLIENT_HERO) == 0 || (flags & CLIENT_HERO_FLYING) == 0) return false;
    if (flight_area() == nullptr) return false;
    // The flying hero stands in no field: it does for the test.
    set_collision_active(true);
    // The result is kept in a variable because collisions must be off again before returning,
    // whether the spot fits or not.
    const bool fits = landing_fits(x, z);
    set_collision_active(false);
    return fits;
}

void client_hero_c::update_flight(bool fly) {
    // These checks hold for descents as well as take-offs: the interface may block flight,
    // "canfly" must exist and be nonzero, and a nonzero "walking" forbids it. A missing "walking"
    // forbids nothing.
    if (g_core != nullptr && g_core->ui != nullptr && g_core->ui->flight_blocking != 0) return;
    std::int32_t value = 0;
    if (unit == nullptr || !hero_unit_var(unit, "canfly", value) || value == 0) return;
    if (hero_unit_var(unit, "walking", value) && value != 0) return;
    // Asking a flying hero to fly, or a walking one to land, falls through to the checks below and
    // changes nothing.
    if (!fly_mode()) {
        const bool take_off = fly && can_take_off();
        if (take_off) {
            flags |= CLIENT_HERO_FLYING;
            set_collision_active(false);
            // Orders given for walking are stopped, as the way through the air differs.
            hero_stop_head_brain(*this);
            // When the animation does not play or has no length, the duration stays 0 and the next
            // placement puts the hero straight at flight height.
            if (atom != nullptr && atom->play_animation("takeoff", false, false)) {
                flight_duration = hero_animation_length(*atom, "takeoff");
                flight_progress = 0.0f;
            }
            // Played or not: the ground pose is taken again after landing.
            flags &= ~CLIENT_HERO_GROUND_POSE;
            return;
        }
    }
    // Descent.
    if (fly || (flags & CLIENT_HERO) == 0 || !fly_mode()) return;
    // This has to come before the flag is cleared, since can_land_at() accepts only a hero that
    // still has it. It leaves collisions off, and they stay off until set_position3() restores the
    // ground pose.
    if (!can_land_at(position[0], position[2])) return;
    flags &= ~CLIENT_HERO_FLYING;
    hero_stop_head_brain(*this);
    if (atom != nullptr && atom->play_animation("descent", false, false)) {
        // The minus sign marks a descent. update() divides by the absolute value, so a length of 2
        // with a frame of 0.1 moves the progress by 0.05 either way.
        flight_duration = -hero_animation_length(*atom, "descent");
        flight_progress = 0.0f;
    }
    flags &= ~CLIENT_HERO_GROUND_POSE;
}

void client_hero_c::set_position3(float x, float z, float y) {
    // Where flying is impossible, the position goes to the base class untouched.
    if (flight_area() != nullptr && atom != nullptr) {
        constexpr std::uint32_t slope_flags = ATOM_STATE_SLOPING_V | ATOM_STATE_SLOPING_H;
        if (flight_duration != 0.0f) {
            atom->state_flags &= ~slope_flags;
            flags &= ~CLIENT_HERO_GROUND_POSE;
            // The cosine makes the motion start and end gently: progress 0.25 gives s of about
            // 0.146, 0.5 gives 0.5, and 1 gives 1.
            const float s = (1.0f - std::cos(kHeroPi * flight_progress)) / 2.0f;
            const float h = flight_height(x, z);
            // The mode already names the goal, so it picks the direction. From ground height 2 and
            // flight height 10, progress 0.25 gives about 3.17 when taking off and about 8.83 when
            // descending.
            y = fly_mode() ? s * h + (1.0f - s) * y : s * y + (1.0f - s) * h;
        } else if (fly_mode()) {
            atom->state_flags &= ~slope_flags;
            flags &= ~CLIENT_HERO_GROUND_POSE;
            servlib::shape_contact_s push{};
            // A steadily flying hero may not enter the band at the surface's border. It is first
            // pushed out along the contact and then tested again.
            if (in_no_fly_band(x, z, &push)) {
                const double length = std::sqrt(double{push.nx} * push.nx + double{push.ny} * push.ny);
                if (length > 0.0 && std::isfinite(push.depth)) {
                    // Dividing by the length leaves only the direction of the normal. With a
                    // normal of (0, 2) and a depth of 0.5, x stays and z falls by 0.5.
                    x -= static_cast<float>(push.depth * push.nx / length);
                    z -= static_cast<float>(push.depth * push.ny / length);
                }
                // A contact without direction gives no way out. The segment then ends with its
                // handler consulted, and the return keeps the base class from placing the hero
                // inside the band.
                if (length == 0.0 || in_no_fly_band(x, z, nullptr)) {
                    // Still inside: the hero stops where it was.
                    finish_segment(0, false);
                    return;
                }
            }
            // The caller's height is replaced, so a flying hero follows the flight surface
            // whatever y was asked for.
            y = flight_height(x, z);
        } else if ((flags & CLIENT_HERO_GROUND_POSE) == 0) {
            // This branch runs at the first steady placement on the ground, and the flag set below
            // keeps the settings from being read again at every step. A missing main folder means
            // no sloping.
            const servlib::storage_folder_c* main = atom->main_folder();
            const bool sloping_v = main != nullptr && storage_key_bool(*main, "sloping_v");
            const bool sloping_h = main != nullptr && storage_key_bool(*main, "sloping_h");
            atom->state_flags = (atom->state_flags & ~slope_flags) | (sloping_v ? ATOM_STATE_SLOPING_V : 0u) |
                                (sloping_h ? ATOM_STATE_SLOPING_H : 0u);
            flags |= CLIENT_HERO_GROUND_POSE;
            // Back from a flight: collisions come back as they were kept
            // (aboard, the boat keeps them off).
            if ((flags & CLIENT_COLLISIONS_OFF) != 0 && (flags & CLIENT_ABOARD) == 0) set_collision_active(true);
        }
    }
    client_automoved_c::set_position3(x, z, y);
}

void client_hero_c::update(float dt) {
    // 1. A take-off or descent in progress moves the height along; a
    // descent asked for by the map waits until the hero stands still.
    if (flight_duration == 0.0f) {
        // The request is good for one try: it is dropped even when update_flight() refuses.
        if ((flags & CLIENT_HERO_DESCEND_WHEN_STILL) != 0 && speed == 0.0f) {
            update_flight(false);
            flags &= ~CLIENT_HERO_DESCEND_WHEN_STILL;
        }
    } else {
        flight_progress += dt / std::fabs(flight_duration);
        // Both values are reset before the placement below, so that it sees a finished flight.
        // Progress beyond 1 would make the cosine turn the height back again.
        if (flight_progress > 1.0f) {
            flight_progress = 0.0f;
            flight_duration = 0.0f;
        }
        set_position(position[0], position[2]);
    }

    // 2. Pitch and 3. bank ease at the same rate.
    const float keep = std::pow(kHeroBlendBase, dt * 1000.0f);
    const float k = 1.0f - keep;
    const float old_bank = bank;
    const float old_pitch = pitch_blend;
    const bool flying = fly_mode();
    // The pitch eases toward 1 while the hero flies forward and toward 0 when it hovers or walks.
    // It weighs the slope in apply_flight_tilt().
    if (flying && speed != 0.0f)
        pitch_blend = k + (1.0f - k) * pitch_blend;
    else
        pitch_blend = keep * pitch_blend;
    if (flying && turn_speed != 0.0f) {
        const float s = std::copysign(kHeroBankLimit, turn_speed);
        // A lean left over from a turn the other way is dropped at once, so the target never works
        // against the present turn.
        if (bank_target * s < 0.0f) bank_target = 0.0f;
        // The target grows by twice the limit a second and so reaches 30 degrees after half a
        // second of turning. The bank itself follows more slowly.
        bank_target += 2.0f * s * dt;
        if (bank_target > kHeroBankLimit) bank_target = kHeroBankLimit;
        if (bank_target < -kHeroBankLimit) bank_target = -kHeroBankLimit;
        bank = k * bank_target + (1.0f - k) * bank;
    } else {
        // The target falls to level at once, while the visible bank fades.
        bank_target = 0.0f;
        bank = keep * bank;
    }
    // 4.
    if (bank != old_bank || pitch_blend != old_pitch) flags |= CLIENT_TRANSFORM_CHANGED;

    // 5.
    servlib::hook_s self(this);
    client_automoved_c::update(dt);
    // The base update may destroy this client, which clears the hook. No member may be touched
    // after that, and the same holds after track_interactions().
    if (self.target == nullptr) return;
    track_interactions();
    if (self.target == nullptr) return;

    // 6. Aboard: the boat stays on free water near the hero.
    if ((flags & CLIENT_ABOARD) == 0) return;
    client_boat_c* boat = get_boat();
    passfield_c* field = atom != nullptr ? atom->field() : nullptr;
    if (boat == nullptr || boat->atom == nullptr || field == nullptr) return;
    // The nearest cell is taken, so 7.6 falls in cell 8. The range is checked on the doubles,
    // before the conversion to integers, and a position that is not a number fails the check.
    const double cx = std::nearbyint(double{position[0]});
    const double cz = std::nearbyint(double{position[2]});
    if (!(cx >= 0.0 && cz >= 0.0 && cx < field->szx() && cz < field->szy())) return;
    const passfield_cell_s* cell = field->cell(static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz));
    // Either bit is enough to leave the boat alone. Only a cell with neither makes it move.
    if (cell == nullptr || (cell->flags & (PASSCELL_WATER | PASSCELL_FREE)) != 0) return;
    passfield_position_s near;
    near.x = position[0];
    near.y = position[1];
    near.z = position[2];
    // The search starts at the hero but uses the boat's atom, since the boat is what has to fit
    // there.
    const passfield_position_s spot = field->find_free_point_near(near, *boat->atom);
    // This brings the hero along, as the boat places its rider wherever it goes.
    boat->set_position(spot.x, spot.z);
}

bool client_hero_c::save(servlib::storage_folder_c* pfd, servlib::storage_folder_c* parent,
                         servlib::storage_folder_c& folder, std::uint32_t full) {
    // Relations are written only once the base class has succeeded, so a client that could not be
    // saved leaves no links behind from here.
    if (!client_automoved_c::save(pfd, parent, folder, full)) return false;
    save_link(uid, pfd);
    if ((flags & CLIENT_ABOARD) != 0)
        if (const client_boat_c* boat = get_boat()) hero_add_relation(pfd, "boatj", uid, boat->uid);
    // Only the mode is written here. As load() sets the duration to 0, a hero saved during
    // take-off comes back in full flight.
    folder.add(new servlib::storage_uint_c("amhf", (flags & CLIENT_HERO_FLYING) != 0 ? 1u : 0u));
    return true;
}

void client_hero_c::load(const servlib::storage_folder_c& folder) {
    client_automoved_c::load(folder);
    // Links from before the load are dropped. The saved ones name other clients by uid, so they
    // are restored separately, when those can be found.
    unlink();
    boat_hook.clear();
    if (folder.get_uint("amhf", 0) != 0)
        flags |= CLIENT_HERO_FLYING;
    else
        flags &= ~CLIENT_HERO_FLYING;
    flight_duration = 0.0f;
    if (g_core != nullptr) {
        // The core's bit is set or cleared to match the loaded client, so a freeze from before the
        // load does not linger.
        if (is_frozen())
            g_core->flags |= CORE_HERO_FROZEN;
        else
            g_core->flags &= ~CORE_HERO_FROZEN;
    }
}

// ---- boat ----------------------------------------------------------------------------------

namespace {

// The session's boat record follows the boat to its location.
void boat_record_location(const client_boat_c& boat) {
    const game_location_c* location = boat.atom != nullptr ? boat.atom->location() : nullptr;
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    server_session_data_c* data = server != nullptr ? server->session_data() : nullptr;
    // Without a location or a running session there is nothing to record, and the boat's own state
    // is unaffected.
    if (location == nullptr || data == nullptr) return;
    data->set_boat_location(location->get_name().c_str(), boat.atom->uid());
}

}  // namespace

client_boat_c::client_boat_c() = default;
client_boat_c::client_boat_c(atom_c* atom_in) : client_automoved_c(atom_in) {}

client_boat_c::~client_boat_c() {
    rider_hook.clear();
    unlink();
}

void client_boat_c::embark(client_c* new_rider) {
    // The old rider leaves before the new one is looked at, so embark(nullptr) simply empties the
    // boat.
    if (rider() != nullptr) disembark();
    if (new_rider == nullptr) return;
    auto* walker = dynamic_cast<client_automoved_c*>(new_rider);
    if (walker == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    // Rider and boat are linked from both ends before the rider is placed, board() making the
    // hero's half.
    rider_hook.set_target(new_rider);
    new_rider->board(this);
    // The boat's own height serves when there is no location to ask.
    float y = position[1];
    if (atom != nullptr && atom->location() != nullptr)
        y = atom->location()->ground_height(position[0], position[2], true);
    walker->set_position3(position[0], position[2], y);
    set_occupied_look(true);
    boat_record_location(*this);
}

void client_boat_c::disembark() {
    client_c* current = rider();
    // An empty boat is left as it is, its look and record included.
    if (current == nullptr) return;
    current->unboard(this);
    rider_hook.clear();
    set_occupied_look(false);
    boat_record_location(*this);
}

void client_boat_c::set_occupied_look(bool occupied) {
    if (atom == nullptr || (atom->flags & ATOM_ANIMATED) == 0) return;
    auto* animated = dynamic_cast<atom_animated_c*>(atom);
    if (animated == nullptr) return;
    // An occupied boat hides its own model, while the hero's atom switches to its aboard look in
    // client_hero_c::board().
    if (atom_engine_animmesh_c* model = animated->current()) model->display = occupied ? 0 : 1;
}

void client_boat_c::set_position(float x, float z) {
    float y = position[1];
    if (atom != nullptr && atom->location() != nullptr) y = atom->location()->ground_height(x, z, true);
    // The base method is named outright to move the boat alone. The rider then gets the same point
    // and height through its virtual method, so a hero still applies its own rules.
    client_automoved_c::set_position3(x, z, y);
    if (client_c* current = rider()) {
        auto* walker = dynamic_cast<client_automoved_c*>(current);
        if (walker == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        walker->set_position3(x, z, y);
    }
}

void client_boat_c::on_logic_unit(logic_unit_c* bound) {
    if (bound != nullptr && atom != nullptr) map_label_from_infobox(*atom, *bound);
}

void client_boat_c::update(float dt) {
    // The hook tells whether the boat outlived its base update. If it did not, interactions must
    // not be tracked.
    servlib::hook_s self(this);
    client_automoved_c::update(dt);
    if (self.target == nullptr) return;
    track_interactions();
}

bool client_boat_c::save(servlib::storage_folder_c* pfd, servlib::storage_folder_c* parent,
                         servlib::storage_folder_c& folder, std::uint32_t full) {
    if (!client_automoved_c::save(pfd, parent, folder, full)) return false;
    // Only the boat's puppet link is written here. The rider is saved from the hero's side as
    // "boatj", which restores both ends.
    save_link(uid, pfd);
    return true;
}

void client_boat_c::load(const servlib::storage_folder_c& folder) {
    client_automoved_c::load(folder);
    unlink();
    rider_hook.clear();
}

// ---- relations -----------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kHeroRelationPlatformKind = 16;


// The live client of the atom whose uid the text names, or null.
client_c* hero_relation_client(game_location_c& location, const char* uid_text) {
    if (uid_text == nullptr || *uid_text == '\0') return nullptr;
    char* end = nullptr;
    const unsigned long value = std::strtoul(uid_text, &end, 10);
    // The whole text has to be a number that fits 32 bits: "12" passes, while "12a" and 4294967296
    // give null.
    if (end == uid_text || *end != '\0' || value > 0xFFFFFFFFul) return nullptr;
    atom_c* atom = location.find_atom(static_cast<std::uint32_t>(value));
    // The cast also turns away a stored record, which is a client without being a live one.
    return atom != nullptr ? dynamic_cast<client_c*>(atom->client()) : nullptr;
}

// The hero's boat link and the boat's rider link point at each other.
void hero_link_boat(client_hero_c& hero, client_boat_c& boat) {
    // Only the hooks are set. Neither board() nor set_occupied_look() runs, so positions and looks
    // stay as they were.
    hero.boat_hook.set_target(&boat);
    boat.rider_hook.set_target(&hero);
}

client_c* hero_relation_client_by_uid(game_location_c& location, std::uint32_t uid) {
    atom_c* atom = location.find_atom(uid);
    return atom != nullptr ? dynamic_cast<client_c*>(atom->client()) : nullptr;
}

bool hero_relation_uint(const servlib::storage_item_base_c& item, std::uint32_t& value) {
    // Signed and unsigned items are both accepted. The callers skip any other kind and go on with
    // the next item.
    if (item.kind() != servlib::storage_kind_uint && item.kind() != servlib::storage_kind_int) return false;
    value = item.get_uint();
    return true;
}

}  // namespace

// Every relation is optional: an item whose atom, client or class does not match is passed over,
// and the result counts the links actually made. The mover comes out null when no "m" item leads
// to a walking client.
std::uint32_t client_restore_relations(game_location_c& location, const servlib::storage_folder_c& pfd,
                                       client_automoved_c** mover) {
    std::uint32_t links = 0;
    if (mover != nullptr) *mover = nullptr;
    if (const servlib::storage_folder_c* imps = pfd.find_folder("amprevimps")) {
        client_automoved_c* walker = nullptr;
        for (std::uint32_t i = 0; i < imps->count(); ++i) {
            const servlib::storage_item_base_c& item = *imps->get(i);
            std::uint32_t value = 0;
            if (!hero_relation_uint(item, value)) continue;
            // The order of items matters here, as "m" names the walker for the contacts that
            // follow it. The run m = 5, "7" = 3, "9" = 1 gives client 5 contacts with 7 (hits 3)
            // and 9 (hits 1). An "m" that finds no walker makes its contacts be skipped.
            if (std::strcmp(item.name().c_str(), "m") == 0) {
                walker = dynamic_cast<client_automoved_c*>(hero_relation_client_by_uid(location, value));
                if (mover != nullptr) *mover = walker;
                continue;
            }
            client_c* other = walker != nullptr ? hero_relation_client(location, item.name().c_str()) : nullptr;
            if (other == nullptr) continue;
            walker->add_contact_record(other, value);
            ++links;
        }
    }
    if (const servlib::storage_folder_c* sfhj = pfd.find_folder("sfhj")) {
        for (std::uint32_t i = 0; i < sfhj->count(); ++i) {
            const servlib::storage_item_base_c& item = *sfhj->get(i);
            std::uint32_t value = 0;
            if (!hero_relation_uint(item, value)) continue;
            client_c* self = hero_relation_client(location, item.name().c_str());
            // The link part is a separate base of the client, so the cast goes across from
            // client_c and gives null for a client without one.
            auto* linker = dynamic_cast<sfh_marionetka_c*>(self);
            client_c* puppet = hero_relation_client_by_uid(location, value);
            if (linker == nullptr || puppet == nullptr) continue;
            linker->attach(self, puppet);
            ++links;
        }
    }
    if (const servlib::storage_folder_c* prilip = pfd.find_folder("prilip")) {
        for (std::uint32_t i = 0; i < prilip->count(); ++i) {
            const servlib::storage_item_base_c& item = *prilip->get(i);
            std::uint32_t value = 0;
            if (!hero_relation_uint(item, value)) continue;
            atom_c* atom = location.find_atom(static_cast<std::uint32_t>(std::strtoul(item.name().c_str(), nullptr, 10)));
            // The kind is checked first, so an item naming some other atom is merely skipped. An
            // atom of this kind that is not a platform is fatal.
            if (atom == nullptr || atom->kind() != kHeroRelationPlatformKind) continue;
            auto* platform = dynamic_cast<atom_platform_c*>(atom);
            if (platform == nullptr) FatalError("NULL pointer conversion: %s:%i", "location_data", __LINE__);
            auto* rider = dynamic_cast<client_automoved_c*>(hero_relation_client_by_uid(location, value));
            if (rider == nullptr) continue;
            platform->attach_rider(rider);
            ++links;
        }
    }
    if (const servlib::storage_folder_c* boatj = pfd.find_folder("boatj")) {
        for (std::uint32_t i = 0; i < boatj->count(); ++i) {
            const servlib::storage_item_base_c& item = *boatj->get(i);
            std::uint32_t value = 0;
            if (!hero_relation_uint(item, value)) continue;
            // The item's name is the hero's uid and its value the boat's, as client_hero_c::save()
            // wrote them.
            auto* hero = dynamic_cast<client_hero_c*>(hero_relation_client(location, item.name().c_str()));
            auto* boat = dynamic_cast<client_boat_c*>(hero_relation_client_by_uid(location, value));
            if (hero == nullptr || boat == nullptr) continue;
            hero_link_boat(*hero, *boat);
            ++links;
        }
    }
    return links;
}

bool client_relink_hero_and_boat(game_location_c& location, client_automoved_c* mover) {
    if (mover == nullptr) return false;
    client_c* hero = nullptr;
    client_c* boat = nullptr;
    if ((mover->flags & CLIENT_HERO) != 0) {
        hero = mover;
        // Without an atom, the client's own uid stands in.
        const std::uint32_t own = mover->atom != nullptr ? mover->atom->uid() : mover->uid;
        for (atom_c* atom = location.atom_list_head(ATOM_KIND_BOAT); atom != nullptr; atom = atom->kind_next) {
            const std::uint32_t uid = atom->uid();
            // The smaller uid is taken from the larger, as the unsigned difference would otherwise
            // wrap: 5 and 9 give 4 in either order.
            const std::uint32_t distance = uid > own ? uid - own : own - uid;
            // The walk goes on after a match, so with several boats in range the last one in the
            // list is linked.
            if (distance < location.last_uid)
                if (auto* client = dynamic_cast<client_c*>(atom->client())) boat = client;
        }
    } else {
        // A mover that is not a hero is taken for the boat, and the class check below turns away
        // anything else. The hero is then the first one in the location's list.
        boat = mover;
        atom_c* first = location.atom_list_head(ATOM_KIND_HERO);
        hero = first != nullptr ? dynamic_cast<client_c*>(first->client()) : nullptr;
    }
    if (hero == nullptr || boat == nullptr) return false;
    auto* hero_client = dynamic_cast<client_hero_c*>(hero);
    auto* boat_client = dynamic_cast<client_boat_c*>(boat);
    // Both classes are checked before either hook is set, so a refusal leaves the existing links
    // as they were.
    if (hero_client == nullptr || boat_client == nullptr) {
        DAchtung("hero and boat of %s not relinked: a client of another class", location.get_name().c_str());
        return false;
    }
    hero_link_boat(*hero_client, *boat_client);
    return true;
}

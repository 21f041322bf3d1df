/*
 * Moves clients on the adventure map through three brains and the helpers they share. A go command
 * makes the follow-path brain search the passability field and start one straight segment; the
 * client's callback at the segment's end starts the next, until arrival() marks the brain
 * finished. The walk-and-rotate brain runs one long segment and obeys separate commands to walk,
 * turn and stop, while the idle brain stops the client and runs its script. The flags word carries
 * the state between events, commands and callbacks. Both moving brains register as the client's
 * segment handler, so their destructors must withdraw that pointer.
 */
#include "game/atoms/brain_path.h"

#include <cmath>
#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "game/atoms/atom.h"
#include "game/atoms/client_hero.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/passfield.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/msg_inpool.h"

namespace brain_path_impl {

constexpr float kPi = 3.14159265358979323846f;
constexpr std::uint32_t kUnitInDialog = 64;
// An atom that does not turn to the hero when its walk is held for a dialog.
constexpr std::uint32_t kAtomNoTurnToHero = 0x40;

// False means no client, no atom or an animation the atom did not play. Callers rely on this
// single answer to chain fallbacks, such as "run" and then "move".
bool play(client_c* client, const char* name, bool keep) {
    return client != nullptr && client->atom != nullptr && client->atom->play_animation(name, keep, false);
}

// "move", reported when the atom has none.
void play_move(client_c* client, bool keep) {
    if (play(client, "move", keep)) return;
    // A null client or atom also ends here, because play() returns false for it; the report then
    // carries an empty name.
    DAchtung("atom [%s]: animation [move] not found!", client != nullptr && client->atom != nullptr
                                                           ? client->atom->name().c_str()
                                                           : "");
}

// Sets the destruction flag of the brain it guards: a call that may delete
// the brain (the client pops a brain that finished) is followed by a check.
// Guards nest: an inner one hands a destruction on to the outer one.
struct brain_alive_guard_s {
    // The guard puts the address of its own `gone` into the brain's slot and remembers the pointer
    // that was there. The brain's destructor writes through the slot, and `gone` lies on the
    // caller's stack, so it can still be read after the brain is deleted.
    explicit brain_alive_guard_s(bool*& slot_in) : slot(slot_in), outer(slot_in) { slot = &gone; }
    // The slot is a member of the brain, so it may be restored only while the brain lives; after a
    // deletion the write would hit freed memory. With two nested guards, the destructor sets the
    // inner `gone`, and the inner guard then sets the outer one, so both callers see the loss.
    ~brain_alive_guard_s() {
        if (!gone)
            slot = outer;
        else if (outer != nullptr)
            *outer = true;
    }
    // A copy would restore the slot a second time, possibly to a `gone` that has already left the
    // stack.
    brain_alive_guard_s(const brain_alive_guard_s&) = delete;
    brain_alive_guard_s& operator=(const brain_alive_guard_s&) = delete;
    bool*& slot;
    bool* outer;
    bool gone = false;
};

// A walking client forgets a handler that goes away.
void forget_handler(client_automoved_c* walker, next_m0ve_handler_c* handler) {
    // The comparison matters: another brain may have become the handler since, and its
    // registration must stay.
    if (walker != nullptr && walker->handler == handler) walker->handler = nullptr;
}

}  // namespace brain_path_impl

using namespace brain_path_impl;

// The x difference comes first in atan2, so the angle is measured from the z axis, and half a turn
// is added. For (0, -1) atan2 gives pi, the sum 2 pi is brought back to 0; for (1, 0) the sum 3/2
// pi becomes -pi/2; for (0, 1) the result is pi.
float brain_direction_angle(float dx, float dz) {
    float a = std::atan2(dx, dz) + kPi;
    if (a > kPi) a -= 2.0f * kPi;
    if (a < -kPi) a += 2.0f * kPi;
    return a;
}

client_automoved_c* brain_walker(client_c* client) {
    if (client == nullptr) return nullptr;
    auto* walker = dynamic_cast<client_automoved_c*>(client);
    if (walker == nullptr) FatalError("NULL pointer conversion: %s:%i", "game/atoms/brain_path.cpp", __LINE__);
    return walker;
}

bool brain_fly_mode(const client_c* client) {
    // The cast of a null client or of any other class gives null, so both count as not flying.
    const auto* hero = dynamic_cast<const client_hero_c*>(client);
    return hero != nullptr && hero->fly_mode();
}

bool brain_in_dialog(const client_c* client) {
    return client != nullptr && client->unit != nullptr && client->unit->test_flags(kUnitInDialog);
}

void brain_run_idle_script(client_c* client, const char* owner) {
    if (client == nullptr) return;
    // Tells an atom without a "scripts" folder from one whose folder lacks the "idle" entry, as
    // the name comes back empty in the second case and gets its own report.
    bool scripts = false;
    const servlib::str_c name = brain_atom_script(client->atom, "idle", &scripts);
    if (!scripts) {
        DAchtung("%s: atom has no any scripts", owner);
        return;
    }
    if (name.empty()) {
        DAchtung("%s: atom has no idle script", owner);
        return;
    }
    client->atom->spr = servlib::str_c();
    brain_run_atom_script(name.c_str(), client);
}

client_c* brain_hero_client() {
    logic_unit_c* hero = g_core != nullptr && g_core->session != nullptr ? g_core->session->get_hero_lu() : nullptr;
    return hero != nullptr ? hero->client() : nullptr;
}

// ---- follow path ---------------------------------------------------------------------------------

brain_map_actor_follow_path_c::brain_map_actor_follow_path_c(std::uint32_t construction_flags)
    : brain_c(BRAIN_FOLLOW_PATH) {
    // The mask keeps a builder from setting state bits: kGiveUp | kRun (0xA0) leaves only kGiveUp
    // (0x80).
    flags = construction_flags & kConstructionFlags;
}

brain_map_actor_follow_path_c::~brain_map_actor_follow_path_c() {
    // Tells a guard in step() that this object is gone, so that step() returns without touching a
    // member.
    if (gone_ != nullptr) *gone_ = true;
    forget_handler(handled_, this);
}

void brain_map_actor_follow_path_c::pass_down(const brain_msg_s& msg) {
    // A brain of another type below is left alone, and without one the message is simply dropped.
    if (next != nullptr && next->type == BRAIN_WAY_WALK) next->command(msg);
}

// Tries "flight" for a flying hero, else "start", else "run" when running, else "move". Once
// "start" has played, a later act event switches to "run" or "move".
void brain_map_actor_follow_path_c::start_walk_animation() {
    if (brain_fly_mode(client)) {
        play(client, "flight", true);
    } else if (!play(client, "start", false)) {
        if ((flags & kRun) == 0 || !play(client, "run", true)) play_move(client, true);
    }
}

void brain_map_actor_follow_path_c::end_animation() {
    if (brain_fly_mode(client)) {
        play(client, "flight", true);
    } else if ((flags & kMoving) == 0 || !play(client, "stop", false)) {
        play(client, "idle", false);
    }
    // Cleared last, because the choice above needs it: "stop" is tried only for a client that was
    // moving, and a standing one goes straight to "idle".
    flags &= ~kMoving;
}

// Posts at most once, since the flag is cleared after the post. When a condition fails the flag
// stays set and nothing is sent. The message runs from the target client's unit to the walker's
// own unit, not the other way round.
void brain_map_actor_follow_path_c::post_arrival_event() {
    if ((flags & kArrivalEvent) == 0) return;
    client_c* other = target_client();
    if (other == nullptr || client == nullptr || (client->flags & CLIENT_TO_HERO) == 0) return;
    if (other->unit == nullptr || client->unit == nullptr) return;
    auto* message = new msg_inpool_c(MSG_LOGIC_EVENT, MSG_TO_TARGET);
    message->set_source(other->unit);
    message->set_target(client->unit);
    message->parameter = 3;
    ModuleLogicServer_c::instance()->post_message(message);
    flags &= ~kArrivalEvent;
}

void brain_map_actor_follow_path_c::go(float x, float z, float y, atom_c* target_atom, bool run) {
    // Stored before the dialog check, so a destination given during a dialog is kept and
    // resend_go() can use it afterwards. The order is x, z, y, whereas the client's position is x,
    // y, z.
    target[0] = x;
    target[1] = z;
    target[2] = y;
    if (brain_in_dialog(client)) return;
    brain_msg_s down{};
    down.code = BRAIN_MSG_GO;
    down.f[0] = x;
    down.f[1] = z;
    down.f[2] = y;
    down.target = target_atom;
    down.run = run ? 1 : 0;
    pass_down(down);

    const bool was_running = (flags & kRun) != 0;
    if (run)
        flags |= kRun;
    else
        flags &= ~kRun;
    // Only the change from walking to running switches the animation here. kAnimStarted then tells
    // step() not to replace it with "start".
    if (!was_running && run) {
        if (brain_fly_mode(client))
            play(client, "flight", true);
        else if (!play(client, "run", true))
            play_move(client, true);
        flags |= kAnimStarted;
    }

    client_automoved_c* walker = brain_walker(client);
    if (walker == nullptr) return;
    passfield_path_s& request = walker->path_request;
    request.mover = walker->atom;
    request.ignored = target_atom;
    request.start = {walker->position[0], walker->position[2]};
    request.goal = {x, z};
    // Normally the distance to the goal plus 10, so the goal lies within the radius: from (0, 0)
    // to (30, 40) the distance is 50 and the radius 60. With kShortSearch it is 30 however far the
    // goal is.
    request.radius = (flags & kShortSearch) != 0
                         ? 30.0f
                         : std::hypot(x - walker->position[0], z - walker->position[2]) + 10.0f;
    // A client without an atom or field is treated like a failed search.
    passfield_c* field = walker->atom != nullptr ? walker->atom->field() : nullptr;
    if (field != nullptr && field->find_path(request)) {
        // step() advances the index before using it, so the walk begins with point 1 and point 0
        // is not walked to.
        path_index = 0;
        step(true);
        return;
    }
    // Without a path a kGiveUp brain finishes where it stands; any other walks straight at the
    // destination through step(false).
    if ((flags & kGiveUp) != 0) {
        post_arrival_event();
        flags |= BRAIN_FINISHED;
        return;
    }
    step(false);
}

void brain_map_actor_follow_path_c::step(bool path_mode) {
    client_automoved_c* walker = brain_walker(client);
    if (walker == nullptr) return;
    // A reference into the walker's own request, which arrival() clears; no point may be read
    // after that call.
    const std::vector<passfield_point_s>& points = walker->path_request.points;
    if (path_mode) {
        flags &= ~kDirect;
        if (points.empty()) return;
        // With three points, go() leads to index 1, the first segment end to 2, and the next to 3,
        // which is past the end and means arrival.
        ++path_index;
        if (path_index < 0 || static_cast<std::size_t>(path_index) >= points.size()) {
            arrival();
            return;
        }
    } else {
        flags |= kDirect;
    }
    for (;;) {
        // kMoving stays set from one segment to the next, so the walk animation is started once
        // and not again at each path point.
        if ((flags & (kMoving | kAnimStarted)) == 0) start_walk_animation();
        flags &= ~kAnimStarted;
        const float tx = path_mode ? points[static_cast<std::size_t>(path_index)].x : target[0];
        const float tz = path_mode ? points[static_cast<std::size_t>(path_index)].z : target[1];
        const float dx = tx - walker->position[0];
        const float dz = tz - walker->position[2];
        const float length = std::sqrt(dx * dx + dz * dz);
        // A point this close gives no usable direction. In path mode the loop goes on to the next
        // point; a direct walk has just one target and so has arrived.
        if (length > 0.001f) {
            const float heading = brain_direction_angle(dx, dz);
            walker->turn_to(heading, kBrainTurnRate);
            // A frozen client ends the segment at once, and the arrival may
            // pop this brain.
            brain_alive_guard_s alive(gone_);
            // Set before the call, so the destructor can withdraw the handler even if the brain is
            // deleted during it.
            handled_ = walker;
            walker->start_segment(heading, length, this, (flags & kRun) != 0, !path_mode);
            if (alive.gone) return;
            flags |= kMoving;
            return;
        }
        if (!path_mode) break;
        ++path_index;
        if (static_cast<std::size_t>(path_index) >= points.size()) break;
    }
    arrival();
}

void brain_map_actor_follow_path_c::arrival() {
    client_automoved_c* walker = brain_walker(client);
    if (walker == nullptr) return;
    walker->path_request.points.clear();
    // Set before the segment is finished: a callback during that call then returns false instead
    // of stepping along the points just cleared.
    flags |= kStopped;
    walker->finish_segment(0, true);
    if ((flags & kQuietEnd) == 0) end_animation();
    // end_animation() clears this too, but a kQuietEnd brain skips it.
    flags &= ~kMoving;
    post_arrival_event();
    flags |= BRAIN_FINISHED;
}

// Goes through command() and go(), so a new path is searched from where the client stands now
// instead of continuing the old points.
void brain_map_actor_follow_path_c::resend_go() {
    brain_msg_s msg{};
    msg.code = BRAIN_MSG_GO;
    msg.f[0] = target[0];
    msg.f[1] = target[1];
    msg.f[2] = target[2];
    msg.run = (flags & kRun) != 0 ? 1 : 0;
    command(msg);
}

bool brain_map_actor_follow_path_c::on_segment_end(client_automoved_c*, float) {
    // A stopped or direct walk has no further point. Otherwise step() moves on, and if that
    // reaches the arrival, kStopped is set and the result becomes false.
    if ((flags & (kStopped | kDirect)) != 0) return false;
    step(true);
    return (flags & kStopped) == 0;
}

void brain_map_actor_follow_path_c::on_event(std::int32_t event, std::int32_t) {
    switch (event) {
    case BRAIN_EVENT_ACT:
        if ((flags & kHolding) != 0) {
            brain_run_idle_script(client, "brain_map_actor_follow_path_c");
        } else if ((flags & kMoving) != 0) {
            if (brain_fly_mode(client))
                play(client, "flight", false);
            else if ((flags & kRun) == 0 || !play(client, "run", false))
                play_move(client, false);
            if (client_automoved_c* walker = brain_walker(client)) walker->kick();
        } else {
            // With the dialog flag dropped first, the resume below finds no dialog and sends the
            // walk again instead of only marking it held.
            if (client != nullptr && client->unit != nullptr) client->unit->set_flags(kUnitInDialog, false);
            on_event(BRAIN_EVENT_RESUMED, -1);
        }
        break;
    case BRAIN_EVENT_STOPPED: {
        auto* walker = dynamic_cast<client_automoved_c*>(client);
        if (walker != nullptr && walker->handler == this) walker->handler = nullptr;
        // arrival(), a stop command or a dialog hold has already ended the movement, so the
        // animation and the event are not repeated.
        if ((flags & kStopped) != 0) break;
        if ((flags & kQuietEnd) == 0) end_animation();
        post_arrival_event();
        flags |= BRAIN_FINISHED;
        // The pop deletes this brain: nothing after it.
        if (client != nullptr && client->brains == this) client->set_brain(nullptr, false);
        return;
    }
    case BRAIN_EVENT_RESUMED: {
        const bool talking = brain_in_dialog(client);
        if (talking) {
            flags |= kHeld;
        } else {
            flags &= ~kHeld;
            // Cleared so that step() starts the walk animation again for the new path.
            flags &= ~kMoving;
            resend_go();
        }
        break;
    }
    case BRAIN_EVENT_STARTED:
        // Only records the dialog state; the walk itself begins with a go command.
        if (brain_in_dialog(client))
            flags |= kHeld;
        else
            flags &= ~kHeld;
        break;
    case BRAIN_EVENT_UNIT_FLAGS: {
        // kHeld holds the dialog state seen last, and comparing it with the present one finds the
        // moment a dialog begins or ends. Flag changes that leave the dialog state alone start and
        // stop nothing.
        const bool talking = brain_in_dialog(client);
        if ((flags & kHeld) != 0 && !talking) {
            // kStopped must go as well, or on_segment_end() would refuse the second segment of the
            // new path.
            flags &= ~(kMoving | kStopped | kHolding | kHeld);
            resend_go();
            return;
        }
        if ((flags & kHeld) == 0 && talking && (flags & kMoving) != 0) {
            // Set before finish_segment(), as in arrival(). end_animation() then needs kMoving
            // still set to choose "stop", and kHolding afterwards makes act events run the idle
            // script.
            flags |= kStopped;
            if (client_automoved_c* walker = brain_walker(client)) walker->finish_segment(0, true);
            end_animation();
            flags |= kHolding;
            client_c* hero = brain_hero_client();
            // Turns the client to face the hero it talks with, unless the atom forbids it or the
            // client is the hero itself.
            if (client != nullptr && client->atom != nullptr && (client->atom->flags & kAtomNoTurnToHero) == 0 &&
                hero != nullptr && hero != client) {
                if (client_automoved_c* walker = brain_walker(client))
                    walker->turn_to(brain_direction_angle(hero->position[0] - walker->position[0],
                                                          hero->position[2] - walker->position[2]),
                                    kBrainTurnRate);
            }
        }
        if (talking)
            flags |= kHeld;
        else
            flags &= ~kHeld;
        break;
    }
    default:
        break;
    }
}

void brain_map_actor_follow_path_c::command(const brain_msg_s& msg) {
    switch (msg.code) {
    case BRAIN_MSG_GO:
        go(msg.f[0], msg.f[1], msg.f[2], msg.target, msg.run != 0);
        break;
    case BRAIN_MSG_STOP: {
        // A way-walk brain below hears of the stop first; then this brain ends as at an arrival,
        // with the animation, the event and the finished flag in the same order.
        pass_down(msg);
        flags |= kStopped;
        if (client_automoved_c* walker = brain_walker(client)) walker->finish_segment(0, true);
        if ((flags & kQuietEnd) == 0) end_animation();
        post_arrival_event();
        flags |= BRAIN_FINISHED;
        break;
    }
    case BRAIN_MSG_CONTACTS:
        pass_down(msg);
        break;
    default:
        break;
    }
}

void brain_map_actor_follow_path_c::load(const servlib::storage_folder_c& folder) {
    brain_c::load(folder);
    // The key says that this brain was the segment handler when saved. Registering again lets the
    // end of a segment reach it, and handled_ lets the destructor withdraw it.
    if (folder.get_uint("nmh", 0) != 0) {
        if (client_automoved_c* walker = brain_walker(client)) {
            walker->handler = this;
            handled_ = walker;
        }
    }
    float mtg[4];
    // The record holds x, y, z and 1, while `target` holds x, z, y, so the last two change places:
    // a target of (10, 20, 3) is stored as (10, 3, 20, 1).
    if (folder.get_binary16("mtg", mtg)) {
        target[0] = mtg[0];
        target[1] = mtg[2];
        target[2] = mtg[1];
    } else if (client != nullptr) {
        // No usable target: where the client stands, so a walk resumed
        // from this record ends where it is rather than at the origin.
        target[0] = client->position[0];
        target[1] = client->position[2];
        target[2] = client->position[1];
    }
    path_index = folder.get_int("pos", 0);
}

std::unique_ptr<servlib::storage_folder_c> brain_map_actor_follow_path_c::save() {
    auto folder = brain_c::save();
    // A plain cast instead of brain_walker(): saving a brain whose client is of another class
    // leaves the key out and raises no fatal error.
    auto* walker = dynamic_cast<client_automoved_c*>(client);
    if (walker != nullptr && walker->handler == this) folder->add(new servlib::storage_uint_c("nmh", 1));
    const float mtg[4] = {target[0], target[2], target[1], 1.0f};
    folder->add_binary16("mtg", mtg);
    folder->add(new servlib::storage_int_c("pos", path_index));
    return folder;
}

// ---- walk and rotate -----------------------------------------------------------------------------

brain_map_actor_walk_and_rotate_c::brain_map_actor_walk_and_rotate_c() : brain_c(BRAIN_WALK_AND_ROTATE) {
    flags = BRAIN_UNINTERRUPTIBLE;
}

brain_map_actor_walk_and_rotate_c::~brain_map_actor_walk_and_rotate_c() { forget_handler(handled_, this); }

// "stop" is tried only after an act event has set kWalkAnimation; a walk halted earlier, still in
// its "start" animation, goes straight to "idle".
void brain_map_actor_walk_and_rotate_c::halt_animation() {
    if (brain_fly_mode(client))
        play(client, "flight", true);
    else if ((flags & kWalkAnimation) == 0 || !play(client, "stop", false))
        play(client, "idle", false);
}

void brain_map_actor_walk_and_rotate_c::command(const brain_msg_s& msg) {
    client_automoved_c* walker = brain_walker(client);
    if (walker == nullptr) return;
    switch (msg.code) {
    case BRAIN_MSG_TURN:
        walker->set_turn_speed(msg.f[0]);
        flags |= kTurning;
        break;
    case BRAIN_MSG_WALK:
        // A repeated walk command changes nothing, so the running segment and its animation are
        // not started over.
        if ((flags & kWalking) != 0) break;
        flags |= kWalking;
        handled_ = walker;
        // There is no destination: the segment runs 1000 units ahead along the present angle, and
        // a stop command is what normally ends it.
        walker->start_segment(walker->angle, 1000.0f, this, true, false);
        if (brain_fly_mode(client))
            play(client, "flight", true);
        else if (!play(client, "start", true))
            play(client, "move", true);
        break;
    case BRAIN_MSG_STOP:
        // Setting the angle the client already has ends the turn where it stands.
        walker->set_angle(walker->angle, true);
        walker->finish_segment(0, true);
        halt_animation();
        flags &= ~(kWalking | kTurning);
        flags |= BRAIN_FINISHED;
        break;
    case BRAIN_MSG_STOP_TURNING:
        walker->set_angle(walker->angle, true);
        flags &= ~kTurning;
        // Walking and turning end independently, and the brain finishes with the later one. With
        // both set (8 + 16), stopping the turn leaves 8 and the brain goes on; stopping the walk
        // then leaves neither and finishes it.
        if ((flags & kWalking) == 0) flags |= BRAIN_FINISHED;
        break;
    case BRAIN_MSG_STOP_WALKING:
        walker->finish_segment(0, true);
        halt_animation();
        flags &= ~kWalking;
        if ((flags & kTurning) == 0) flags |= BRAIN_FINISHED;
        break;
    default:
        break;
    }
}

void brain_map_actor_walk_and_rotate_c::on_event(std::int32_t event, std::int32_t) {
    const bool flying = brain_fly_mode(client);
    if (event == BRAIN_EVENT_ACT) {
        if ((flags & kWalking) != 0) {
            if (flying) {
                play(client, "flight", false);
            } else {
                play(client, "move", false);
                // From here on halt_animation() and the stopped event may play "stop".
                flags |= kWalkAnimation;
            }
        } else {
            play(client, flying ? "flight" : "idle", false);
        }
    } else if (event == BRAIN_EVENT_STOPPED) {
        if (flying)
            play(client, "flight", true);
        else if ((flags & kWalkAnimation) == 0 || !play(client, "stop", false))
            play(client, "idle", false);
    }
}

void brain_map_actor_walk_and_rotate_c::load(const servlib::storage_folder_c& folder) {
    brain_c::load(folder);
    // Restores the handler registration in the same way as the follow-path brain.
    if (folder.get_uint("nmh", 0) != 0) {
        if (client_automoved_c* walker = brain_walker(client)) {
            walker->handler = this;
            handled_ = walker;
        }
    }
}

std::unique_ptr<servlib::storage_folder_c> brain_map_actor_walk_and_rotate_c::save() {
    auto folder = brain_c::save();
    auto* walker = dynamic_cast<client_automoved_c*>(client);
    if (walker != nullptr && walker->handler == this) folder->add(new servlib::storage_uint_c("nmh", 1));
    return folder;
}

// ---- map idle ------------------------------------------------------------------------------------

void brain_map_actor_idle_c::read_script() {
    bool scripts = false;
    script_ = brain_atom_script(client != nullptr ? client->atom : nullptr, "idle", &scripts);
    if (!scripts)
        DAchtung("brain_map_actor_idle_c: atom has no any scripts");
    else if (script_.empty())
        DAchtung("brain_map_actor_idle_c: atom has no idle script");
}

// A walking client stands still and stops turning.
void brain_map_actor_idle_c::settle() {
    // Clients without the walking flag have no segment to finish. Past this test the client is not
    // null, so the walker is used without a check of its own.
    if (client == nullptr || (client->flags & CLIENT_WALKING) == 0) return;
    client_automoved_c* walker = brain_walker(client);
    walker->finish_segment(0, true);
    walker->set_turn_speed(0.0f);
}

void brain_map_actor_idle_c::on_event(std::int32_t event, std::int32_t) {
    switch (event) {
    case BRAIN_EVENT_STARTED:
        read_script();
        // Without a script the first act is left out, as read_script() has just reported the lack;
        // settle() runs in both cases.
        if (!script_.empty()) {
            if (client != nullptr && client->atom != nullptr) client->atom->spr = servlib::str_c();
            on_event(BRAIN_EVENT_ACT, -1);
        }
        settle();
        break;
    case BRAIN_EVENT_RESUMED:
        if (finished()) break;
        // Such a brain is meant for a single stay: when it gets control back it finishes instead
        // of holding the client again.
        if ((flags & kFinishOnResume) != 0) {
            flags |= BRAIN_FINISHED;
            break;
        }
        settle();
        break;
    case BRAIN_EVENT_ACT:
        // Reported at each act, since the brain stays in place without a script.
        if (script_.empty()) {
            DAchtung("atom <%s> has no required script (idle)",
                     client != nullptr && client->atom != nullptr ? client->atom->name().c_str() : "");
            break;
        }
        brain_run_atom_script(script_.c_str(), client);
        break;
    default:
        break;
    }
}

void brain_map_actor_idle_c::command(const brain_msg_s& msg) {
    if (msg.code != BRAIN_MSG_END_IDLE) return;
    // Set before the pop and kept if another brain lies on top; in that case this one is not
    // removed here and is only marked finished.
    flags |= BRAIN_FINISHED;
    // The pop deletes this brain: nothing after it.
    if (client != nullptr && client->brains == this) client->set_brain(nullptr, false);
}

void brain_map_actor_idle_c::load(const servlib::storage_folder_c& folder) {
    brain_c::load(folder);
    // The script name is read anew from the atom, not from the record. Nothing is run or stopped
    // here, unlike at the started event.
    script_ = brain_atom_script(client != nullptr ? client->atom : nullptr, "idle", nullptr);
    if (script_.empty()) DAchtung("brain_map_actor_idle_c: atom has no idle script");
}

// ---- factory rows --------------------------------------------------------------------------------

void brain_path_install() {
    brain_register_factory(BRAIN_MAP_IDLE, [] { return static_cast<brain_c*>(new brain_map_actor_idle_c()); });
    // Made with no construction flags; the target and the path index come from load().
    brain_register_factory(BRAIN_FOLLOW_PATH,
                           [] { return static_cast<brain_c*>(new brain_map_actor_follow_path_c()); });
    brain_register_factory(BRAIN_WALK_AND_ROTATE,
                           [] { return static_cast<brain_c*>(new brain_map_actor_walk_and_rotate_c()); });
}

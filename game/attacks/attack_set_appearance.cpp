// The "Attack" set's functions that make a scripted action visible: they
// play and pause animations, move, drop, rotate and scale units and spawned
// atoms, fade and hide them, change their textures, armour and unit kind,
// attach units and effect atoms, and mark units to shrink, grow or teleport
// when the action's damage events play. Movements are mutators carried by add-mutator events.
#include "game/attacks/attack_set_support.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_engine_port.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_mutator_event.h"
#include "game/arena/arena_transform_event.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_pawn.h"
#include "game/atoms/mutator.h"
#include "game/attacks/attack_appearance_events.h"
#include "game/attacks/attack_local_events.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/logic/lua_funcset.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace attack_set_appearance {

using attack_set::call_s;

// Half a turn in radians: wrap_angle folds angles with it, and act_rotate adds it to the direction
// it works out.
constexpr float k_appearance_pi = 3.14159265358979f;
// How long after a move's end the unit is taken as standing again, and the
// refresh of its client's place just after that.
constexpr float k_move_settle = 0.2f;
constexpr float k_refresh_after = 0.001f;

// Leaves the resolved target in t even when it returns null, so that mover_of can go on to look
// for a spawned atom. Callers must test the result before they touch the unit or its atom.
client_arena_actor_c* unit_at(const call_s& c, int i, const char* function, script_target_s& t) {
    c.target(i, function, t);
    return c.context->get_target_unit(t);
}

// The atom a movement works on: the unit's, else the spawned atom of the
// run named by the argument (its animated atom, else its plain one).
atom_c* mover_of(const call_s& c, int i, const char* function, client_arena_actor_c*& unit) {
    // The unit comes first and the spawned atom is tried only when there is no unit with an atom.
    // Callers read the unit output to tell the two apart: non-null means the returned atom is that
    // unit's own.
    script_target_s t;
    unit = unit_at(c, i, function, t);
    if (unit != nullptr && unit->atom != nullptr) return unit->atom;
    // Clears a unit that was found but has no atom; otherwise a spawned atom could be returned
    // together with a unit it does not belong to.
    unit = nullptr;
    // A negative spawned_id names no spawned atom, so the lookup is skipped and the result is
    // null.
    const aseq_description_s* d = t.spawned_id >= 0 ? c.context->spawned_description(t.spawned_id) : nullptr;
    if (d == nullptr) return nullptr;
    if (atom_c* a = d->animated()) return a;
    return d->plain();
}

// Ownership of the event passes to the arena. No run record is passed in, so a caller that wants
// the record to know the event's time must call raise_latest as well.
void queue(std::unique_ptr<move_event_s> event) {
    scripted_attack_framework_s::arena()->add_move_event(std::move(event));
}

// The mutator travels inside the event, so the event carries the start time and the mutator needs
// only its duration. Moving along several axes takes one call per axis.
void queue_mutator(float start, atom_c* atom, std::unique_ptr<mutator_c> mutator) {
    queue(std::make_unique<move_event_add_mutator_s>(start, atom, std::move(mutator)));
}

// Takes the maximum, so calls may come in any order: after 2.0, a call with 1.0 leaves 2.0.
void raise_latest(attack_context_s& context, float time) {
    context.latest_event_time = std::max(context.latest_event_time, time);
}

// Script arguments are unit, animation name and an optional time, 0 when left out. Only units are
// accepted here; a target that resolves to no unit returns nothing to the script instead of false.
int act_animate(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    script_target_s t;
    client_arena_actor_c* unit = unit_at(c, 1, "scripted_attack_framework_s::LUAFN_act_animate", t);
    if (unit == nullptr) return 0;
    const std::string name = c.text(2);
    scripted_attack_framework_s::post_event(
        *c.context, std::make_unique<attack_local_events::act_animate::move_event_temp_s>(unit->atom, name.c_str()),
        c.argc >= 3 ? c.number(3) : 0.0f);
    return c.push_bool(true);
}

// Sets the playback directly on the atom during the script call, with no event in between, unlike
// act_animate, which posts its change.
int act_animation_pause(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    script_target_s t;
    client_arena_actor_c* unit = unit_at(c, 1, "scripted_attack_framework_s::LUAFN_act_animation_pause", t);
    if (unit == nullptr) return 0;
    auto* atom = dynamic_cast<atom_animated_c*>(unit->atom);
    // The cast gives null both for a unit without an atom and for an atom that is not animated, so
    // both cases end in the fatal error.
    if (atom == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    atom->set_playback(c.truth(2) ? 1 : 0, c.number(3));
    return c.push_bool(true);
}

// Appends a named animation to the target's sequence while the script runs, and returns what
// aseq_add_animation reports. The options come in two forms, chosen by whether argument 3 is a
// boolean.
int act_aseq(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_act_aseq", t);
    aseq_description_s* d = c.context->find_aseq_description(t, true, true);
    atom_animated_c* atom = d != nullptr ? d->animated() : nullptr;
    // The atom is null whenever the description is, so testing it first keeps d->sequence from
    // being read through a null pointer.
    if (atom == nullptr || !d->sequence) return c.push_bool(false);
    anim_options_s options;
    if (c.is_boolean(3)) {
        options = anim_options_s::flagged(c.truth(3), c.argc >= 4 && c.truth(4));
    } else {
        // The mode stays 0 when argument 4 is missing or is not a number.
        std::int32_t mode = 0;
        if (c.argc >= 4) {
            if (c.is_number(4))
                mode = c.rounded(4);
            else
                GAchtung("act_aseq: [0,1,2,3] param 4 expected");
        }
        // Packs both values into one word: argument 3 in bits 0 to 7, the mode in bits 8 to 10.
        // With 5 and mode 2 the word is 0x205. The masks keep a large or negative argument 3 from
        // spilling into the mode bits: 300 (0x12C) is stored as 0x2C.
        options.word = (static_cast<std::uint32_t>(c.rounded(3)) & 0xFFu) | ((static_cast<std::uint32_t>(mode) & 7u) << 8);
    }
    const std::string name = c.text(2);
    return c.push_bool(atom->aseq_add_animation(*d->sequence, name.c_str(), options));
}

// The live units attached to the unit, in order.
std::vector<client_arena_actor_c*> attached_of(client_arena_actor_c* unit) {
    std::vector<client_arena_actor_c*> out;
    // No unit gives an empty list, so the one-argument form of act_attach answers 0 for it.
    if (unit == nullptr) return out;
    // Empty slots are dropped, so positions in the result can differ from those in attached_units:
    // for A, null, B the list has two entries and B is at index 1.
    for (client_arena_actor_c* u : unit->attached_units)
        if (u != nullptr) out.push_back(u);
    return out;
}

// The arena unit of a description's atom; null when its client is none.
client_arena_actor_c* described_unit(const aseq_description_s* d) {
    // Prefers the animated atom to the plain one, the same order as mover_of.
    atom_c* a = d != nullptr ? (d->animated() != nullptr ? d->animated() : d->plain()) : nullptr;
    // The dynamic cast also turns a null client into null, so callers have a single case to test.
    return a != nullptr ? dynamic_cast<client_arena_actor_c*>(a->client()) : nullptr;
}

// The number of arguments selects the job: one returns how many units are attached, two returns
// the attached unit at a zero-based index, and three (receiver, unit, time) queues an attachment.
// Any other number returns nothing.
int act_attach(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    static const char* const k_function = "scripted_attack_framework_s::LUAFN_act_attach";
    if (c.argc == 1 || c.argc == 2) {
        script_target_s t;
        const std::vector<client_arena_actor_c*> list = attached_of(unit_at(c, 1, k_function, t));
        if (c.argc == 1) return c.push_int(static_cast<std::int32_t>(list.size()));
        const std::int32_t index = c.rounded(2);
        // The sign is tested before the cast, because a negative index would become a huge
        // unsigned value. With two attached units the indices 0 and 1 are valid; others return
        // nothing to the script.
        if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return 0;
        return c.push_unit(list[static_cast<std::size_t>(index)]);
    }
    if (c.argc != 3) return 0;
    script_target_s receiver_target, unit_target;
    c.target(1, k_function, receiver_target);
    c.target(2, k_function, unit_target);
    const aseq_description_s* receiver_d = c.context->find_aseq_description(receiver_target, true, false);
    const aseq_description_s* unit_d = c.context->find_aseq_description(unit_target, true, false);
    if (receiver_d == nullptr || unit_d == nullptr) return c.push_bool(false);
    client_arena_actor_c* receiver = described_unit(receiver_d);
    client_arena_actor_c* unit = described_unit(unit_d);
    // When either side is not an arena unit, developer mode reports which one and answers false,
    // while a normal run stops with the fatal error. Past this block both pointers are expected to
    // be non-null.
    if (g_core != nullptr && (g_core->flags & CORE_DEV_MODE) != 0) {
        if (receiver == nullptr) GAchtung("[attach_to] attach receiver is not a arena actor");
        if (unit == nullptr) GAchtung("[attach_to] attach is not a arena actor");
        if (receiver == nullptr || unit == nullptr) return c.push_bool(false);
    } else if (receiver == nullptr || unit == nullptr) {
        FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    }
    // The receiver goes before the unit, matching the script's argument order; argument 3 is the
    // event's time.
    queue(std::make_unique<move_event_attach_s>(c.number(3), receiver, unit));
    return c.push_bool(true);
}

// act_attach_atom / act_deattach_atom: the named effect atom on the unit,
// started or sent off by the deferred change.
template <class event_t>
int attachment_change(lua_State* L, const char* function) {
    // Shared body of the functions whose script arguments are unit, name and optional time. An
    // event type used here must be constructible from a unit and a C string. It is given the unit
    // itself, not its atom, so the atom is not checked at this point.
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    script_target_s t;
    client_arena_actor_c* unit = unit_at(c, 1, function, t);
    if (unit == nullptr) return 0;
    const std::string name = c.text(2);
    scripted_attack_framework_s::post_event(*c.context, std::make_unique<event_t>(unit, name.c_str()),
                                            c.argc >= 3 ? c.number(3) : 0.0f);
    return c.push_bool(true);
}

int act_attach_atom(lua_State* L) {
    return attachment_change<attack_local_events::act_attach_atom::move_event_temp_s>(
        L, "scripted_attack_framework_s::LUAFN_act_attach_atom");
}

int act_deattach_atom(lua_State* L) {
    return attachment_change<attack_local_events::act_deattach_atom::move_event_temp_s>(
        L, "scripted_attack_framework_s::LUAFN_act_deattach_atom");
}

// A unit that is no stack still gets its event, which holds no piece.
int act_change_tag(lua_State* L) {
    return attachment_change<attack_local_events::act_change_tag::move_event_temp_s>(
        L, "scripted_attack_framework_s::LUAFN_act_change_tag");
}

// Accepts a unit or a spawned atom and returns three numbers, or nothing when the atom or the
// named attach point is not found.
int act_attachment_pos(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    client_arena_actor_c* unit = nullptr;
    atom_c* atom = mover_of(c, 1, "scripted_attack_framework_s::LUAFN_act_attachment_pos", unit);
    if (atom == nullptr) return 0;
    const std::string name = c.text(2);
    float m[16];
    if (!atom->find_attach_point(servlib::str_c(name.c_str()), m, nullptr)) return 0;
    // Elements 12 to 14 hold the translation, and the last two are swapped on the way out. The
    // script gets x, z, y, the order act_move takes in its arguments 4 to 6, so the results can be
    // passed straight on.
    c.stack.PushNumber(m[12]);
    c.stack.PushNumber(m[14]);
    c.stack.PushNumber(m[13]);
    return 3;
}

// Script arguments are unit, start, end, then optionally the end alpha and the start alpha. The
// end alpha comes first of the two.
int act_fadeout(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 3) return 0;
    script_target_s t;
    client_arena_actor_c* unit = unit_at(c, 1, "scripted_attack_framework_s::LUAFN_act_fadeout", t);
    if (unit == nullptr || unit->atom == nullptr) return 0;
    const float start = c.number(2);
    const float end = c.number(3);
    const float end_alpha = c.argc >= 4 ? c.number(4) : 0.1f;
    // The default start alpha mirrors the end alpha: an end of 0.1 gives a start of 1.0, a fade
    // out, while an end of 1.0 gives a start of 0.1, which makes the same call a fade in.
    const float start_alpha = c.argc >= 5 ? c.number(5) : 1.1f - end_alpha;
    // The event holds a length and is posted at the start time: start 2.0 and end 3.5 give a fade
    // of 1.5 posted at 2.0.
    scripted_attack_framework_s::post_event(
        *c.context,
        std::make_unique<attack_local_events::act_fadeout::move_event_temp_s>(unit->atom, start_alpha, end_alpha,
                                                                             end - start),
        start);
    return c.push_bool(true);
}

// Script arguments are start, end, mover and a number handed to the mutator as it is. The script
// gives an end time, but the mutator wants a duration, hence the subtraction. Spawned atoms can
// fall too.
int act_falldown(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 4) return 0;
    client_arena_actor_c* unit = nullptr;
    atom_c* atom = mover_of(c, 3, "scripted_attack_framework_s::LUAFN_act_falldown", unit);
    if (atom == nullptr) return c.push_bool(false);
    const float start = c.number(1);
    queue_mutator(start, atom, std::make_unique<mutator_falldown_c>(c.number(4), c.number(2) - start));
    return c.push_bool(true);
}

// Script arguments are start, end and mover, followed by either one place (four or five arguments)
// or three coordinates (six or more). One mutator per axis is queued, all with the same start and
// duration.
int act_move(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 4) return 0;
    static const char* const k_function = "scripted_attack_framework_s::LUAFN_act_move";
    float to[3];  // x, z, y
    // Only the coordinate form can turn this off, through argument 7. A move to a place keeps it
    // true.
    bool no_update = true;
    if (c.argc >= 6) {
        to[0] = c.number(4);
        to[1] = c.number(5);
        to[2] = c.number(6);
        if (c.argc >= 7) no_update = c.truth(7);
    } else {
        script_target_s place;
        c.target(4, k_function, place);
        float p[4];
        place.get_position(p);
        // Positions are stored x, y, z with y as the height, while this array is x, z, y. A place
        // at (10, 0, 20) becomes 10, 20, 0.
        to[0] = p[0];
        to[1] = p[2];
        to[2] = p[1];
    }
    client_arena_actor_c* unit = nullptr;
    atom_c* atom = mover_of(c, 3, k_function, unit);
    if (atom == nullptr) return c.push_bool(false);
    const float start = c.number(1);
    const float end = c.number(2);
    const float duration = end - start;
    // The order must match that of the target array, since both are read with the same index.
    static constexpr std::uint32_t k_channels[3] = {MUTATOR_POS_X, MUTATOR_POS_Z, MUTATOR_POS_Y};
    for (int k = 0; k < 3; ++k) {
        std::unique_ptr<mutator_c> m;
        if (no_update)
            m = std::make_unique<mutator_move_to_noupd_c>(k_channels[k], to[k], duration);
        else
            m = std::make_unique<mutator_move_to_c>(k_channels[k], to[k], duration);
        queue_mutator(start, atom, std::move(m));
    }
    // For an end of 1.5 this gives 1.7. A unit moved with no_update adds the refresh offset, so
    // its refresh event and the time reported to the run record are both 1.701.
    float latest = end + k_move_settle;
    // Spawned atoms have no client unit to refresh, so they skip this block, as do moves made with
    // the updating mutators.
    if (unit != nullptr && no_update) {
        latest += k_refresh_after;
        queue(std::make_unique<move_event_update_client_pos_s>(latest, unit));
        // Takes effect while the script runs, not when the movement ends.
        unit->set_move_state(0);
    }
    raise_latest(*c.context, latest);
    return c.push_bool(true);
}

// With one argument it answers whether the atom is hidden now. With two or more it posts the
// change and returns nothing, so a script must ask again to learn the state.
int act_nodraw(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    script_target_s t;
    client_arena_actor_c* unit = unit_at(c, 1, "scripted_attack_framework_s::LUAFN_act_nodraw", t);
    if (unit == nullptr || unit->atom == nullptr) return 0;
    if (c.argc == 1) return c.push_bool((unit->atom->flags & ATOM_HIDDEN) != 0);
    scripted_attack_framework_s::post_event(
        *c.context, std::make_unique<attack_local_events::act_nodraw::move_event_temp_s>(unit, c.truth(2)),
        c.argc >= 3 ? c.number(3) : 0.0f);
    return 0;
}

int act_remove(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    script_target_s t;
    client_arena_actor_c* unit = unit_at(c, 1, "scripted_attack_framework_s::LUAFN_act_remove", t);
    if (unit == nullptr) return c.push_bool(false);
    const float time = c.argc >= 2 ? c.number(2) : 0.0f;
    // Queued even at time 0: the removal never runs inside the script.
    queue(std::make_unique<move_event_actor_remove_s>(time, unit));
    // Keeps the record's latest time from falling short of the removal.
    raise_latest(*c.context, time);
    return c.push_bool(true);
}

float wrap_angle(float a) {
    // Subtracting a full turn from infinity leaves infinity, so without this test the loops below
    // would never end. NaN is passed through as well. For ordinary input the result lies within
    // plus or minus pi: 4.0 becomes about -2.283.
    if (!std::isfinite(a)) return a;
    while (a > k_appearance_pi) a -= 2.0f * k_appearance_pi;
    while (a < -k_appearance_pi) a += 2.0f * k_appearance_pi;
    return a;
}

// Script arguments are start, end, mover and either an angle or a place to face. The atom is
// tested inside each form because a missing one is answered differently: nothing for an angle,
// false for a place.
int act_rotate(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 4) return 0;
    static const char* const k_function = "scripted_attack_framework_s::LUAFN_act_rotate";
    client_arena_actor_c* unit = nullptr;
    atom_c* atom = mover_of(c, 3, k_function, unit);
    const float start = c.number(1);
    const float duration = c.number(2) - start;
    // A number is an angle; anything else names the place to face.
    if (lua_type(L, 4) == LUA_TNUMBER) {
        // The test above looks at the real Lua type, so a string such as "1.5" is treated as a
        // place, not converted. An angle given here is in radians and goes to the mutator without
        // wrapping.
        if (atom == nullptr) return 0;
        queue_mutator(start, atom, std::make_unique<mutator_rotate_to_c>(c.number(4), duration));
        return c.push_bool(true);
    }
    if (atom == nullptr) return c.push_bool(false);
    script_target_s from, to;
    c.target(3, k_function, from);
    c.target(4, k_function, to);
    float a[4], b[4];
    from.get_position(a);
    // A target with neither cell nor unit is a spawned atom, so the starting point is taken from
    // the atom itself.
    if (from.cell == nullptr && from.unit == nullptr) atom->get_position(a);
    to.get_position(b);
    // Elements 0 and 2 are the ground axes; height plays no part. The angle is counted from +z
    // towards +x, with half a turn added. A target straight along +x gives 1.571 + 3.142 = 4.712,
    // wrapped to -1.571; one along +z gives pi.
    const float angle = wrap_angle(std::atan2(b[0] - a[0], b[2] - a[2]) + k_appearance_pi);
    queue_mutator(start, atom, std::make_unique<mutator_rotate_to_c>(angle, duration));
    return c.push_bool(true);
}

// Applies the scale at once, without an event, and accepts exactly two arguments.
int act_scale(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc != 2) return 0;
    script_target_s t;
    client_arena_actor_c* unit = unit_at(c, 1, "scripted_attack_framework_s::LUAFN_act_scale", t);
    if (unit == nullptr || unit->atom == nullptr) return c.push_bool(false);
    float position[4];
    unit->atom->get_position(position);
    // The atom's current position and angle are passed back in along with the new scale, so that
    // scaling neither moves nor turns it. The refresh that follows comes after the transform is
    // set, so it works with the new values.
    unit->atom->set_transform_parts(2, position, c.number(2), unit->atom->angle_z(), 0.0f, 0.0f);
    unit->atom->refresh_in_world();
    return c.push_bool(true);
}

// Queues no event: the request is stored in the unit's description and waits there. A repeated
// call for the same direction overwrites the earlier time.
int act_small(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    script_target_s t;
    client_arena_actor_c* unit = unit_at(c, 1, "scripted_attack_framework_s::LUAFN_act_small", t);
    if (unit == nullptr) return c.push_bool(false);
    aseq_description_s* d = c.context->get_unit_aseq_description(unit, true, false);
    if (d == nullptr) return c.push_bool(false);
    const bool small = c.argc >= 3 ? c.truth(3) : true;
    // Leaving out argument 3 means shrink; an explicit false selects the separate enlarge request,
    // so one call does not erase a request of the other kind.
    aseq_description_s::size_request_s& request = small ? d->shrink : d->enlarge;
    request.set = true;
    request.time = c.number(2);
    return c.push_bool(true);
}

int act_set_armour(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    static const char* const k_function = "scripted_attack_framework_s::LUAFN_act_set_armour";
    script_target_s t;
    // The result is null both when there is no unit and when the unit is not a chesspiece; either
    // way the script gets nothing back.
    auto* piece = dynamic_cast<client_chesspiece_c*>(unit_at(c, 1, k_function, t));
    if (piece == nullptr) return 0;
    atom_c* armour = nullptr;
    // An explicit nil posts the event with a null armour. It has to be written out, because a call
    // with fewer than two arguments has already returned.
    if (lua_type(L, 2) != LUA_TNIL) {
        client_arena_actor_c* wearer = nullptr;
        atom_c* found = mover_of(c, 2, k_function, wearer);
        if (found == nullptr) return 0;
        // An atom that exists but is no pawn is a fatal error, whereas a target with no atom
        // merely returns nothing.
        armour = dynamic_cast<atom_pawn_c*>(found);
        if (armour == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    }
    scripted_attack_framework_s::post_event(
        *c.context, std::make_unique<attack_local_events::act_set_armour::move_event_temp_s>(piece, armour),
        c.argc >= 3 ? c.number(3) : 0.0f);
    return c.push_bool(true);
}

int act_set_diff_tex(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    script_target_s t;
    client_arena_actor_c* unit = unit_at(c, 1, "scripted_attack_framework_s::LUAFN_act_set_diff_tex", t);
    if (unit == nullptr) return 0;
    const std::string name = c.argc >= 2 ? c.text(2) : std::string();
    const float delay = c.argc >= 3 ? c.number(3) : 0.0f;
    // Material and mesh are passed as -1 when the script does not give them.
    const std::int32_t material = c.argc >= 4 ? c.truncated(4) : -1;
    const std::int32_t mesh = c.argc >= 5 ? c.truncated(5) : -1;
    // The texture is loaded during the script call, so a failed load can be answered with false
    // and no event is posted. The record's latest time is still raised to the delay. An empty name
    // skips the load and goes on to post the event.
    if (!name.empty() && !arena_engine_port().RenderLoadTexture(name.c_str(), 0)) {
        raise_latest(*c.context, delay);
        return c.push_bool(false);
    }
    scripted_attack_framework_s::post_event(
        *c.context,
        std::make_unique<attack_local_events::act_set_diff_tex::move_event_temp_s>(unit->atom, name.c_str(), material,
                                                                                  mesh),
        delay);
    return c.push_bool(true);
}

// Stores the teleport in the unit's description instead of queueing an event. The unit must
// currently stand on a cell, otherwise the answer is false and nothing is changed.
int act_teleport(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    static const char* const k_function = "scripted_attack_framework_s::LUAFN_act_teleport";
    script_target_s t;
    client_arena_actor_c* unit = unit_at(c, 1, k_function, t);
    if (unit == nullptr || t.get_cell() == nullptr) return c.push_bool(false);
    script_target_s destination;
    c.target(2, k_function, destination);
    // The move states of the unit and of any unit at the destination are reset before the
    // description is looked up, so the reset stays even if the function then answers false.
    unit->set_move_state(0);
    if (client_arena_actor_c* other = destination.get_unit()) other->set_move_state(0);
    aseq_description_s* d = c.context->get_unit_aseq_description(unit, true, false);
    if (d == nullptr) return c.push_bool(false);
    d->teleport.cell = destination.get_cell();
    d->teleport.start = c.argc >= 3 ? c.number(3) : 0.0f;
    // Without argument 4 the unit keeps the angle it has at the time of the call.
    d->teleport.angle = c.argc >= 4 ? c.number(4) : unit->angle;
    return c.push_bool(true);
}

int act_transformto(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 5) return 0;
    client_arena_actor_c* unit = nullptr;
    atom_c* atom = mover_of(c, 3, "scripted_attack_framework_s::LUAFN_act_transformto", unit);
    if (atom == nullptr) return c.push_bool(false);
    float here[4];
    atom->get_position(here);
    // The order is x, z, height, matching the channels below. When argument 6 is left out, the
    // atom's present height is used, so the movement stays level.
    const float to[3] = {c.number(4), c.number(5), c.argc >= 6 ? c.number(6) : here[1]};
    const float start = c.number(1);
    const float end = c.number(2);
    static constexpr std::uint32_t k_channels[3] = {MUTATOR_POS_X, MUTATOR_POS_Z, MUTATOR_POS_Y};
    for (int k = 0; k < 3; ++k)
        queue_mutator(start, atom, std::make_unique<mutator_transform_to_c>(k_channels[k], to[k], end - start));
    // The refresh comes just after the end without act_move's settling time: an end of 2.0 puts it
    // at 2.001. Spawned atoms need none.
    if (unit != nullptr) queue(std::make_unique<move_event_update_client_pos_s>(end + k_refresh_after, unit));
    return c.push_bool(true);
}

// Script arguments are unit, time and an optional animation name, empty when left out. Nothing is
// returned to the script, even on success.
int act_transform(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    script_target_s t;
    client_arena_actor_c* unit = unit_at(c, 1, "scripted_attack_framework_s::LUAFN_act_transform", t);
    if (unit == nullptr) return 0;
    const float time = c.number(2);
    const std::string animation = c.argc >= 3 ? c.text(3) : std::string();
    raise_latest(*c.context, time);
    // Queued even at time 0; a unit that is no stack gets an event without one.
    queue(std::make_unique<move_event_maketransform_s>(time, dynamic_cast<client_chesspiece_c*>(unit),
                                                       animation.c_str()));
    return 0;
}

// The value is handed to the event unchecked for range, and the script gets no result in any case.
int act_transparency(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    script_target_s t;
    client_arena_actor_c* unit = unit_at(c, 1, "scripted_attack_framework_s::LUAFN_act_transparency", t);
    if (unit == nullptr) return 0;
    scripted_attack_framework_s::post_event(
        *c.context, std::make_unique<attack_local_events::act_transparency::move_event_temp_s>(unit, c.number(2)),
        c.argc >= 3 ? c.number(3) : 0.0f);
    return 0;
}

// Scripts reach a function through its name here, so a new one needs a row of its own. The null
// pair ends the list and must stay last.
const luaL_Reg k_appearance_bodies[] = {
    {"act_animate", &act_animate},
    {"act_animation_pause", &act_animation_pause},
    {"act_aseq", &act_aseq},
    {"act_attach", &act_attach},
    {"act_attach_atom", &act_attach_atom},
    {"act_attachment_pos", &act_attachment_pos},
    {"act_change_tag", &act_change_tag},
    {"act_deattach_atom", &act_deattach_atom},
    {"act_fadeout", &act_fadeout},
    {"act_falldown", &act_falldown},
    {"act_move", &act_move},
    {"act_nodraw", &act_nodraw},
    {"act_remove", &act_remove},
    {"act_rotate", &act_rotate},
    {"act_scale", &act_scale},
    {"act_small", &act_small},
    {"act_set_armour", &act_set_armour},
    {"act_set_diff_tex", &act_set_diff_tex},
    {"act_teleport", &act_teleport},
    {"act_transform", &act_transform},
    {"act_transformto", &act_transformto},
    {"act_transparency", &act_transparency},
    {nullptr, nullptr},
};

}  // namespace attack_set_appearance

// The table has static storage, so the pointer passed on stays valid for the whole run.
void attack_set_install_appearance() {
    lua_funcset_c::add_set_bodies(lua_set_e::ATTACK, attack_set_appearance::k_appearance_bodies);
}

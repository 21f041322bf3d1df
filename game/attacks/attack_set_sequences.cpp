// The "Attack" set's functions through which a scripted action is seen:
// animation sequences of the atoms it touches, atoms it spawns for its
// length, camera shakes and tracks, and the arena's water level.
#include "game/attacks/attack_set_support.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_engine_port.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_spawn_event.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_dynamic.h"
#include "game/atoms/atom_hollow.h"
#include "game/atoms/atom_static.h"
#include "game/atoms/atom_throwable.h"
#include "game/attacks/attack_local_events.h"
#include "game/core/anim_description.h"
#include "game/core/camera_track_budget.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/logic/lua_funcset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace attack_set_sequences {

using attack_set::call_s;

constexpr float k_pi = 3.14159265358979f;
constexpr float k_turn_threshold = 0.2617994f;  // 15 degrees
// Base of the ids atom_spawn hands out: with spawned_atoms at 0, 1 and 2 they are 1000, 1001 and
// 1002.
constexpr std::int32_t k_first_spawned_id = 1000;
constexpr std::uint32_t k_two_phase_bit = 0x80u;

// Any setting but 0 counts as fast here, whereas fast_divisor halves times for exactly 1: at 2
// this is true and the divisor is still 1. A missing config means normal speed in both.
bool fast_battle() {
    const game_config_c* config = g_game_config();
    return config != nullptr && config->r_anim_speed != 0;
}

float fast_divisor() {
    const game_config_c* config = g_game_config();
    return config != nullptr && config->r_anim_speed == 1 ? 2.0f : 1.0f;
}

bool two_phase(const client_arena_actor_c* unit) {
    if (unit == nullptr) return false;
    // The flags in logic_params win over the unit's own whenever it has logic_params. A target
    // that resolves to no unit was already treated as single-phase above.
    const std::uint32_t flags = unit->logic_params != nullptr ? unit->logic_params->unit_flags : unit->unit_flags;
    return (flags & k_two_phase_bit) != 0;
}

// False means no animated atom, no sequence, an empty name or a refusal by aseq_add_animation.
// aseq_waft needs that answer to choose its fallback; the other callers ignore it, so a name that
// cannot be added is passed over.
bool add(aseq_description_s* d, const std::string& name, std::uint32_t word) {
    atom_animated_c* atom = d != nullptr ? d->animated() : nullptr;
    if (atom == nullptr || !d->sequence || name.empty()) return false;
    anim_options_s o;
    o.word = word;
    return atom->aseq_add_animation(*d->sequence, name.c_str(), o);
}

// The target's description with a sequence (made when missing) and its unit.
aseq_description_s* make(const call_s& c, script_target_s& t, const char* function, bool sequence = true) {
    // Argument 1 is always the target, so callers must first have checked the context and the
    // argument count. t is filled in for them because they still ask it for the unit, and the
    // result may be null.
    c.target(1, function, t);
    return c.context->find_aseq_description(t, true, sequence);
}

int aseq_move(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    script_target_s t;
    aseq_description_s* d = make(c, t, "scripted_attack_framework_s::LUAFN_aseq_move");
    if (d == nullptr) return 0;
    const std::string first = c.text(2);
    const std::string second = c.argc >= 3 && c.is_string(3) ? c.text(3) : first;
    // Only the low byte is kept, so the flag cannot spill into the 0x100 and 0x200 bits it is
    // combined with: 261 becomes 5, giving 0x205 for a two-phase unit and 0x105 otherwise.
    const std::uint32_t flag = c.argc >= 4 ? static_cast<std::uint32_t>(c.truncated(4)) & 0xFFu : 0u;
    if (two_phase(t.get_unit())) {
        // A two-phase unit gets both animations, the second name queued before the first, and only
        // the second carries the flag. Any other unit gets the second name alone, which equals the
        // first when argument 3 is missing or not a string.
        add(d, second, 0x200u | flag);
        add(d, first, 0x200u);
    } else {
        add(d, second, 0x100u | flag);
    }
    return 0;
}

int aseq_start(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 3) return 0;
    script_target_s t;
    aseq_description_s* d = make(c, t, "scripted_attack_framework_s::LUAFN_aseq_start");
    if (d == nullptr) return 0;
    // Here the names are queued in the order given, unlike in aseq_move. A single-phase unit uses
    // argument 2 alone, yet the count check above still demands argument 3.
    if (two_phase(t.get_unit())) {
        add(d, c.text(2), 0x200u);
        add(d, c.text(3), 0x200u);
    } else {
        add(d, c.text(2), 0x100u);
    }
    return 0;
}

int aseq_waft(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 3) return 0;
    script_target_s t;
    aseq_description_s* d = make(c, t, "scripted_attack_framework_s::LUAFN_aseq_waft");
    if (d == nullptr) return 0;
    const std::string first = c.text(2), second = c.text(3);
    if (two_phase(t.get_unit())) {
        // The add in the condition already queues the animation, so success means two in total.
        // Only when the second name is refused does the first stand in for it, six times here and
        // three times for a single-phase unit.
        if (add(d, second, 0x400u))
            add(d, second, 0x400u);
        else
            for (int i = 0; i < 6; ++i) add(d, first, 0x200u);
    } else if (!add(d, second, 0x300u)) {
        for (int i = 0; i < 3; ++i) add(d, first, 0x100u);
    }
    return 0;
}

int aseq_remove(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_aseq_remove", t);
    // Both flags are false so that a request to remove steps does not itself create a description
    // or a sequence.
    aseq_description_s* d = c.context->find_aseq_description(t, false, false);
    if (d == nullptr || !d->sequence) return 0;
    const bool any = c.argc < 2;
    const std::string name = any ? std::string() : c.text(2);
    // Steps come off the end only, and with a name the loop stops at the first that differs:
    // removing b from a, b, b leaves a, while from b, a it removes nothing. Without a name the
    // whole sequence is emptied.
    auto& steps = d->sequence->steps;
    while (!steps.empty() && (any || name == steps.back()->name.c_str())) steps.pop_back();
    return 0;
}

// A C++ remainder takes the sign of the dividend, hence the second step: -1 stays -1, then becomes
// 5, while 7 becomes 1. The result always lies from 0 to 5.
std::int32_t wrap6(std::int32_t v) { return ((v % 6) + 6) % 6; }

// Two numbers turn the atom from one direction to another, a second target turns it towards that
// target, and a name after the target adds an action to the turn. The numeric form is handled
// first because it needs no unit, and it answers true even when there was no sequence to turn.
int aseq_rotate(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    if (c.argc < 2) return c.push_bool(false);
    script_target_s t;
    aseq_description_s* d = make(c, t, "scripted_attack_framework_s::LUAFN_aseq_rotate");
    atom_animated_c* atom = d != nullptr ? d->animated() : nullptr;
    if (c.argc >= 3 && c.is_number(2) && c.is_number(3)) {
        if (atom != nullptr && d->sequence) atom->aseq_turn(*d->sequence, wrap6(c.rounded(2)), wrap6(c.rounded(3)));
        return c.push_bool(true);
    }
    client_arena_actor_c* unit = t.get_unit();
    if (atom == nullptr || !d->sequence || unit == nullptr) return c.push_bool(false);
    script_target_s to;
    c.target(2, "scripted_attack_framework_s::LUAFN_aseq_rotate", to);
    const std::int32_t facing = chesscell_c::direction_from_angle(unit->angle);
    float p[4], q[4];
    t.get_position(p);
    to.get_position(q);
    // Index 1, the height, is left out, so points straight above each other count as one place.
    // The unit then keeps its facing instead of getting a direction from a zero distance.
    const bool same = p[0] == q[0] && p[2] == q[2];
    if (c.argc >= 3 && c.is_string(3)) {
        std::int32_t direction = facing;
        float angle = 0.0f;
        chesscell_c* a = t.get_cell();
        chesscell_c* b = to.get_cell();
        // Two different cells give a direction and an angle, and an angle under 15 degrees is
        // dropped: 0.2 becomes 0, 0.3 is kept. When a cell is missing or both targets share one,
        // the direction comes from the positions and the angle stays 0.
        if (!same && a != nullptr && b != nullptr && a != b) {
            direction = chesscell_c::direction_between(a, b, &angle);
            if (std::fabs(angle) < k_turn_threshold) angle = 0.0f;
        } else if (!same) {
            direction = chesscell_c::direction_between_points(p, q);
        }
        const std::string name = c.text(3);
        atom->aseq_turn_and_act(*d->sequence, facing, direction, angle, name.c_str(), 0);
        return c.push_bool(true);
    }
    const std::int32_t direction = same ? facing : chesscell_c::direction_between_points(p, q);
    atom->aseq_turn(*d->sequence, facing, direction);
    return c.push_bool(true);
}

// The value of the key in a "timekeys" folder (-1 without the folder).
float timekey(const servlib::storage_folder_c* keys, const std::string& key) {
    return keys != nullptr ? keys->get_float(key.c_str(), -1.0f) : -1.0f;
}

// Without a description or a sequence the length is 0, and the lookup creates neither.
float sequence_length(const call_s& c) {
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_aseq_time", t);
    aseq_description_s* d = c.context->find_aseq_description(t, false, false);
    return d != nullptr && d->sequence ? atom_animated_c::aseq_length(*d->sequence) : 0.0f;
}

// (target or atom name, key): a number to push, or false for no result.
bool key_time(const call_s& c, bool modified, float& out) {
    if (c.is_string(1)) {
        const std::string name = c.text(1);
        const servlib::storage_folder_c* data =
            g_core != nullptr && !name.empty() ? g_core->find_atom_data(name.c_str()) : nullptr;
        // An unknown atom name is logged and gives the script no value, whereas a known atom
        // without the key gives -1.
        if (data == nullptr) {
            GAchtung("atom data not found: %s", name.c_str());
            return false;
        }
        out = timekey(data->find_folder("timekeys"), c.text(2));
        // Only times from atom data are divided: with r_anim_speed at 1, a key at 3.0 is reported
        // as 1.5. The test for a positive value keeps the -1 of a missing key from turning into
        // -0.5.
        if (modified && out > 0.0f) out /= fast_divisor();
        return true;
    }
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_aseq_time", t);
    aseq_description_s* d = c.context->find_aseq_description(t, false, false);
    if (d == nullptr) {
        out = -1.0f;
        return true;
    }
    const std::string key = c.text(2);
    // A sequence takes precedence and is searched for the key. The atom's own timekeys answer only
    // for a plain atom or an animated one without a sequence.
    if (d->sequence && d->animated() != nullptr) {
        out = atom_animated_c::aseq_event_time(*d->sequence, key.c_str());
        return true;
    }
    atom_c* atom = d->animated() != nullptr ? static_cast<atom_c*>(d->animated()) : d->plain();
    out = timekey(atom != nullptr ? atom->get_timekeys() : nullptr, key);
    return true;
}

// One argument asks for the length of the target's sequence, two for the time of a key, and three
// with strings in the last two places for a named animation. Other combinations fall through to
// the sequence length of argument 1.
int aseq_time(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    if (c.argc == 2) {
        float t = 0.0f;
        return key_time(c, false, t) ? c.push_number(t) : 0;
    }
    if (c.argc == 3 && c.is_string(2) && c.is_string(3)) {
        std::string atom_name;
        if (c.is_string(1)) {
            atom_name = c.text(1);
        } else {
            script_target_s t;
            c.target(1, "scripted_attack_framework_s::LUAFN_aseq_time", t);
            client_arena_actor_c* unit = c.context->get_target_unit(t);
            if (unit == nullptr || unit->atom == nullptr) return 0;
            atom_name = unit->atom->name().c_str();
        }
        const std::string animation = c.text(2), key = c.text(3);
        anim_description_s* desc =
            g_core != nullptr ? g_core->get_anim_desc(atom_name.c_str(), animation.c_str()) : nullptr;
        if (desc == nullptr) {
            GAchtung("atom animation not found: %s/%s", atom_name.c_str(), animation.c_str());
            return 0;
        }
        return c.push_number(desc->get_length(fast_battle(), key.empty() ? nullptr : key.c_str()));
    }
    return c.push_number(sequence_length(c));
}

// Differs from aseq_time in passing true to key_time, which matters only when argument 1 is an
// atom name. Sequence lengths come back unscaled, and there is no form for a named animation.
int aseq_time_mod(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    if (c.argc == 2) {
        float t = 0.0f;
        return key_time(c, true, t) ? c.push_number(t) : 0;
    }
    return c.push_number(sequence_length(c));
}

int aseq_timeshift(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    if (c.argc < 2) return c.push_bool(false);
    script_target_s t;
    // The shift is kept on the description itself, so a missing description is made but no
    // sequence is asked for.
    aseq_description_s* d = make(c, t, "scripted_attack_framework_s::LUAFN_aseq_timeshift", false);
    if (d == nullptr) return c.push_bool(false);
    d->time_shift = c.number(2);
    return c.push_bool(true);
}

// Takes (target, time, name, angle) or (x, y, z, time, name, angle). next holds the position of
// the time, 2 or 4, and the later arguments are read relative to it. The coordinate form is
// recognised by its six arguments, so the angle can be left out only with a target. The script
// gets the new id, or nothing on failure.
int atom_spawn(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 3) return 0;
    game_location_arena_c* arena = c.arena();
    if (arena == nullptr) return 0;
    float position[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int next;
    if (c.argc >= 6) {
        // x, y, z with the third the height.
        position[0] = c.number(1);
        // The script's third number goes to index 1 and its second to index 2: (3, 7, 1.5) becomes
        // 3, 1.5, 7.
        position[1] = c.number(3);
        position[2] = c.number(2);
        next = 4;
    } else {
        script_target_s t;
        c.target(1, "scripted_attack_framework_s::LUAFN_atom_spawn", t);
        t.get_position(position);
        next = 2;
    }
    const float time = c.number(next);
    const std::string name = c.text(next + 1);
    servlib::storage_folder_c* definition =
        g_core != nullptr && !name.empty() ? g_core->find_atom_data(name.c_str()) : nullptr;
    if (definition == nullptr) return 0;
    float angle = 0.0f;
    if (c.argc >= next + 2) {
        angle = c.number(next + 2);
    } else {
        // Shifting a number between 0 and two pi down by pi gives an angle from -pi to pi. g_core
        // needs no check here, because the definition could only have been found through it.
        angle = servlib::rand_range_f(&g_core->random_state, 0.0f, 2.0f * k_pi) - k_pi;
    }
    std::unique_ptr<atom_c> atom(
        atom_c::create(arena, arena->new_uid(), servlib::str_c(name.c_str()), definition, nullptr, nullptr, nullptr));
    if (!atom) {
        GAchtung("Atom %s not found", name.c_str());
        return 0;
    }
    const float scale = atom->get_main_float("spawnscale", 1.0f);
    float m[16];
    atom_c::compose_transform(m, position, scale, 0.0f, 0.0f, angle);
    // The matrix for the event and the atom's own placement are built from the same scale and
    // angle, so a change to one must be made to the other.
    atom->set_placement(scale, 0.0f, 0.0f, angle);
    auto d = std::make_unique<aseq_description_s>();
    d->id = k_first_spawned_id + c.context->spawned_atoms++;
    // The description must be pointed at the atom before the move below, which leaves the local
    // pointer empty.
    if (auto* animated = dynamic_cast<atom_animated_c*>(atom.get()))
        d->animated_atom.set_target(animated);
    else
        d->plain_atom.set_target(atom.get());
    // The event takes over the atom and the arena then takes over the event. The description keeps
    // just a plain pointer to the event, taken while the local still holds it, and the id is
    // copied out because d is empty once it has been moved into the list.
    auto event = std::make_unique<move_event_spawnatom_s>(time, m, std::move(atom), false);
    d->spawn_event = event.get();
    const std::int32_t id = d->id;
    c.context->aseq_descriptions.push_back(std::move(d));
    arena->add_move_event(std::move(event));
    // A spawn can only raise this time: with 4 already there, one at 2.5 leaves 4 and one at 6
    // makes it 6.
    c.context->latest_event_time = std::max(c.context->latest_event_time, time);
    return c.push_int(id);
}

int atom_ttl(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_atom_ttl", t);
    aseq_description_s* d = c.context->find_aseq_description(t, false, false);
    if (d == nullptr) return 0;
    atom_c* atom = d->animated() != nullptr ? static_cast<atom_c*>(d->animated()) : d->plain();
    const float seconds = c.number(2);
    // The first matching class gets the lifetime. dynamic_cast turns a null atom into null, so a
    // description without an atom changes nothing, and neither does an atom of another class.
    // Should one of these classes derive from another, the derived one has to be tested first.
    if (auto* thrown = dynamic_cast<atom_throwable_c*>(atom))
        thrown->ttl = seconds;
    else if (auto* dynamic = dynamic_cast<atom_dynamic_c*>(atom))
        dynamic->ttl = seconds;
    else if (auto* hollow = dynamic_cast<atom_hollow_c*>(atom))
        hollow->set_ttl(seconds);
    else if (auto* still = dynamic_cast<atom_motionless_c*>(atom))
        still->set_ttl(seconds);
    return 0;
}

int atom_canbe_captive(lua_State* L) {
    // Asked outside battle scripts too: no guard.
    LuaStack_c stack(L);
    if (lua_gettop(L) < 1) return 0;
    // lua_isstring also accepts numbers, which lua_tostring turns into text. Any other type is
    // asked about as an empty name, and without a UI the answer is false.
    const char* text = lua_isstring(L, 1) != 0 ? lua_tostring(L, 1) : "";
    const std::u16string wide = attack_set::widen(text != nullptr ? text : "");
    game_ui_port_c* ui = g_core != nullptr ? g_core->ui.get() : nullptr;
    stack.PushBoolean(ui != nullptr && ui->can_be_captive(wide.c_str()));
    return 1;
}

// Whole turns are added or removed until the angle lies from -pi to pi: 4 becomes about -2.28 and
// -4 about 2.28. Both ends of the range are left as they are.
float wrap_pi(float a) {
    while (a > k_pi) a -= 2.0f * k_pi;
    while (a < -k_pi) a += 2.0f * k_pi;
    return a;
}

int angleto(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    if (c.argc < 1) return c.push_bool(false);
    script_target_s a;
    c.target(1, "scripted_attack_framework_s::LUAFN_angleto", a);
    chesscell_c* from = a.get_cell();
    float to[4];
    if (c.argc >= 2) {
        script_target_s b;
        c.target(2, "scripted_attack_framework_s::LUAFN_angleto", b);
        chesscell_c* cell = b.get_cell();
        if (cell == nullptr) return c.push_number(0.0f);
        std::copy(cell->centre, cell->centre + 4, to);
    } else {
        // With one argument the angle is measured to the camera instead of a second cell. Only
        // indices 0 and 2 are used below, so height plays no part.
        arena_engine_port().camera_position(to);
    }
    // A missing cell on either side gives 0, which a script cannot tell from a true heading of 0.
    if (from == nullptr) return c.push_number(0.0f);
    const float dx = to[0] - from->centre[0], dz = to[2] - from->centre[2];
    return c.push_number(wrap_pi(chesscell_c::heading(dx, dz)));
}

int cam_shake(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    // Exactly two arguments mean a shake without a target. With more, the target comes first and
    // moves the number and the name up by one.
    if (c.argc == 2) {
        const std::string name = c.text(2);
        return c.push_bool(c.context->queue_camshake(c.number(1), name.c_str()));
    }
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_cam_shake", t);
    const std::string name = c.text(3);
    return c.push_bool(c.context->queue_camshake(t, c.number(2), name.c_str()));
}

// The duration serves one cam_track call, which resets it to -1, so it has to be set before that
// call and again for each later one.
int cam_track_duration(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    if (c.argc != 1) return c.push_bool(false);
    set_attack_camera_track_override(c.number(1));
    return c.push_bool(true);
}

int cam_track(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    float from = -1.0f, to = -1.0f;
    script_target_s first, second;
    std::string track;
    std::int32_t priority = camera_track_budget().current;
    if (c.argc == 3 || c.argc == 4) {
        c.target(2, "scripted_attack_framework_s::LUAFN_cam_track", first);
        // The short form passes one target in both places and leaves from and to at -1. The long
        // form gives all four, and in either an extra last argument replaces the current priority.
        second = first;
        track = c.text(3);
        if (c.argc == 4) priority = c.truncated(4);
    } else if (c.argc == 6 || c.argc == 7) {
        from = c.number(2);
        to = c.number(3);
        c.target(4, "scripted_attack_framework_s::LUAFN_cam_track", first);
        c.target(5, "scripted_attack_framework_s::LUAFN_cam_track", second);
        track = c.text(6);
        if (c.argc == 7) priority = c.truncated(7);
    } else {
        // Other counts, five among them, stop before the override is read, so a duration that was
        // set stays for the next call.
        return 0;
    }
    // Read and reset ahead of queuing, so the duration is used up even when queue_camtrack answers
    // false.
    const float duration = attack_camera_track_override();
    set_attack_camera_track_override(-1.0f);
    return c.push_bool(
        c.context->queue_camtrack(c.number(1), from, to, first, second, track.c_str(), priority, duration));
}

int water_height_level(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    if (c.argc < 3) return c.push_number(arena_engine_port().water_level());
    // The script gives a start and an end, but the event takes a length and a delay: start 2 and
    // end 5 post it with a delay of 2 and a length of 3. With fewer than three arguments the call
    // only reads the level.
    const float start = c.number(1), end = c.number(2), height = c.number(3);
    scripted_attack_framework_s::post_event(
        *c.context, std::make_unique<attack_local_events::water_height_level::move_event_temp_s>(height, end - start),
        start);
    return 0;
}

// A function can be reached by its script name only through a row here, and the closing null pair
// marks where the table ends.
const luaL_Reg k_bodies[] = {
    {"aseq_move", &aseq_move},
    {"aseq_start", &aseq_start},
    {"aseq_waft", &aseq_waft},
    {"aseq_remove", &aseq_remove},
    {"aseq_rotate", &aseq_rotate},
    {"aseq_time", &aseq_time},
    {"aseq_time_mod", &aseq_time_mod},
    {"aseq_timeshift", &aseq_timeshift},
    {"atom_spawn", &atom_spawn},
    {"atom_ttl", &atom_ttl},
    {"atom_canbe_captive", &atom_canbe_captive},
    {"angleto", &angleto},
    {"cam_shake", &cam_shake},
    {"cam_track", &cam_track},
    {"cam_track_duration", &cam_track_duration},
    {"water_height_level", &water_height_level},
    {nullptr, nullptr},
};

}  // namespace attack_set_sequences

void attack_set_install_sequences() {
    lua_funcset_c::add_set_bodies(lua_set_e::ATTACK, attack_set_sequences::k_bodies);
}

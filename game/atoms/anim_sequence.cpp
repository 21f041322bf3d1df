// The sequence records, and the animated atom's operations that build and
// measure sequences.
#include "game/atoms/anim_sequence.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/animation.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/memory/hook.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/client.h"
#include "game/core/anim_description.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"

// Builds chains of animation steps for an animated atom and measures them in seconds. The option
// constructors pack turn, flags and headings into one record, aseq_add_animation obtains an
// animation instance for that record and appends it, and the turning operations are layered on top
// of it. The timing operations then read frame ranges, rates and labelled events from the steps
// without changing them. Build a sequence in playing order, since steps go on at the end and times
// are summed from the front. Building can also draw from the core's random state and queue an
// arena event.
anim_options_s anim_options_s::turning(std::int8_t turn, std::uint32_t value) {
    anim_options_s options;
    options.set_turn(turn);
    // The mask cuts the value to three bits so that it cannot spill into the flag bits above: 9
    // would give 0x900 and is stored as 0x100.
    options.word |= (value << 8) & ANIM_OPTION_VALUE_MASK;
    return options;
}

anim_options_s anim_options_s::flagged(bool linked, bool second) {
    anim_options_s options;
    if (linked) options.word |= ANIM_OPTION_LINKED;
    if (second) options.word |= ANIM_OPTION_SECOND;
    return options;
}

// The turn byte stays 0. Readers have to test ANIM_OPTION_HEADINGS before using the angles,
// because 0 is also a valid heading.
anim_options_s anim_options_s::headings(float from, float via, float to) {
    anim_options_s options;
    options.word = ANIM_OPTION_HEADINGS;
    options.heading_from = from;
    options.heading_via = via;
    options.heading_to = to;
    return options;
}

anim_step_s::~anim_step_s() {
    // Releases whatever instance the step still holds, so code that takes the instance over has to
    // null the pointer.
    if (animation != nullptr) animation->Release();
}

// ---- building ------------------------------------------------------------------------------

namespace anim_sequence_impl {

constexpr float kSequencePi = 3.14159265358979f;
// One hexagon direction, 60 degrees.
constexpr float kSequenceSixth = kSequencePi / 3.0f;
constexpr float kSequenceOneDegree = 0.017453292f;

float sequence_wrap_pi(float a) { return board_wrap_angle(a); }

// Into [0, 2 pi).
float sequence_wrap_positive(float a) {
    a = sequence_wrap_pi(a);
    return a < 0.0f ? a + 2.0f * kSequencePi : a;
}

// The turn in hexagon directions from one direction to another, the short
// way.
std::int32_t sequence_turn_steps(std::int32_t from, std::int32_t to) {
    // Expects directions 0..5 and yields -3..3, positive for clock. From 5 to 0 the difference -5
    // becomes 1, and from 0 to 5 the difference 5 becomes -1. A half turn keeps the sign of the
    // plain difference: 0 to 3 gives 3, 3 to 0 gives -3.
    std::int32_t d = to - from;
    if (from >= 3 && d < -3) d += 6;
    if (from < 3 && d > 3) d -= 6;
    return d;
}

// First frame, last frame and rate of a step's animation (false without one).
bool sequence_step_range(const anim_step_s& step, float& first, float& last, float& rate) {
    if (step.animation == nullptr) return false;
    std::int32_t s = 0, e = 0;
    step.animation->GetFrameRange(&s, &e);
    first = static_cast<float>(s);
    last = static_cast<float>(e);
    rate = step.animation->GetFrameRate();
    // A rate of zero or less counts as no range, which protects the divisions by rate in the
    // timing code.
    return rate > 0.0f;
}

float sequence_step_seconds(const anim_step_s& step) {
    float first = 0, last = 0, rate = 0;
    // Time runs from the first frame to the last, so frames 0 to 30 at 15 a second take 2 seconds
    // although sequence_step_frames counts 31. aseq_time_at_frame relies on both measures.
    return sequence_step_range(step, first, last, rate) ? (last - first) / rate : 0.0f;
}

float sequence_step_frames(const anim_step_s& step) {
    float first = 0, last = 0, rate = 0;
    return sequence_step_range(step, first, last, rate) ? last - first + 1.0f : 0.0f;
}

// The last event of the step with that label, or null.
const anim_frame_event_s* sequence_step_event(const anim_step_s& step, const char* label) {
    const anim_frame_event_s* found = nullptr;
    for (const anim_frame_event_s* event : step.events.events())
        if (std::strcmp(event->label.c_str(), label) == 0) found = event;
    return found;
}

// Client flag-word bits of a battle unit: linked to a sequence (13) and a
// boss whose pending state the battle data still hold (14).
constexpr std::uint32_t kClientLinked = 0x2000u;
constexpr std::uint32_t kClientPendingBoss = 0x4000u;

// The arena event a linked step queues for a unit with both bits: when it
// runs, the unit (a pawn's client) leaves its pending state. The client owns
// it (a client that goes first drops it unrun) and is held weakly besides; a
// client that lost its linked bit in the meantime is left alone.
struct move_event_temp_s final : move_event_s {
    // Passing the client as owner puts the event on its pending list; the hook is a separate weak
    // reference that execute reads.
    explicit move_event_temp_s(client_c* client_in) : move_event_s(0.001f, client_in), client(client_in) {}
    void execute(game_location_c* arena) override {
        (void)arena;
        auto* unit = static_cast<client_c*>(client.target);
        if (unit == nullptr || (unit->flags & kClientLinked) == 0) return;
        // drop_boss answers false for a client that is no pawn client, which is fatal here. The
        // default port also answers false, but its unit_numbers fails first, so aseq_add_animation
        // does not create this event under it.
        if (!arena_port().drop_boss(unit)) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    }
    const char* class_name() const override { return "move_event_temp_s"; }
    servlib::hook_s client;
};

std::uint32_t* sequence_random_state() {
    static std::uint32_t detached = 0;  // no core: draws from a state of their own
    return g_core != nullptr ? &g_core->random_state : &detached;
}

}  // namespace anim_sequence_impl

using namespace anim_sequence_impl;

std::unique_ptr<anim_sequence_s> atom_animated_c::aseq_create() { return std::make_unique<anim_sequence_s>(); }

// Appends the named animation as one step, or as two when the description reports it twofold.
// False does not mean that the sequence is unchanged: a linked request may have left a
// placeholder, and a first half already appended stays.
bool atom_animated_c::aseq_add_animation(anim_sequence_s& sequence, const char* name, const anim_options_s& options) {
    const bool linked = (options.word & ANIM_OPTION_LINKED) != 0;
    // A linked step is never lost: a placeholder takes its place.
    const auto placeholder = [&sequence] {
        auto step = std::make_unique<anim_step_s>();
        step->options.word = ANIM_OPTION_LINKED;
        sequence.steps.push_back(std::move(step));
    };
    anim_description_s* description =
        g_core != nullptr && name != nullptr ? g_core->get_anim_desc(name_.c_str(), name) : nullptr;
    if (description == nullptr) {
        if (linked) placeholder();
        return false;
    }
    if (linked) {
        client_c* unit = dynamic_cast<client_c*>(client());
        arena_port_c& port = arena_port();
        arena_unit_numbers_s numbers;
        if (unit != nullptr && port.unit_numbers(unit, numbers)) {
            // The event is queued before the one-step limit is looked at, so a step refused just
            // below has still queued it.
            if ((unit->flags & (kClientLinked | kClientPendingBoss)) == (kClientLinked | kClientPendingBoss))
                port.add_move_event(location_, std::make_unique<move_event_temp_s>(unit));
            if ((numbers.record_flags & UNIT_RECORD_ONE_LINKED_STEP) != 0) {
                // A second linked step for such a unit is refused outright, without a placeholder.
                // The mark is set before the animation is created, so a placeholder left by a
                // failed creation uses up the allowance too.
                if (sequence.linked_taken != 0) return false;
                sequence.linked_taken = 1;
            }
        }
    }
    if (!sequence.steps.empty() && std::strcmp(sequence.steps.back()->name.c_str(), name) != 0) sequence.status = -1;
    const game_config_c* config = g_game_config();
    const bool fast = config != nullptr && config->r_anim_speed != 0;
    std::int32_t c = 0;
    for (;;) {
        // c counts the passes still to come. A plain animation enters with -1 and returns after
        // one step. A twofold one goes from -1 to 1, is decremented to 0 for the second pass, and
        // is set to -1 there, which ends the loop after two steps.
        --c;
        auto step = std::make_unique<anim_step_s>();
        step->name = servlib::str_c(name);
        step->options = options;
        if (fast)
            step->options.word |= ANIM_OPTION_FAST;
        else
            step->options.word &= ~ANIM_OPTION_FAST;
        step->description = description;
        std::uint8_t twofold = 0;
        std::uint32_t index = 0xFFFFFFFFu;
        anim_create_out_s out;
        // The outputs point into the new step, so create_animation fills in its variant, clipper,
        // model and events directly.
        out.twofold = &twofold;
        out.index = &index;
        out.name = &step->variant;
        out.clip = &step->clipper;
        out.m = &step->model;
        out.events = &step->events;
        step->animation = description->create_animation(fast, &out);
        if (twofold != 0) {
            // The animation continues in a second step; each plays half the turn.
            c = c == -1 ? 1 : (c == 0 ? -1 : c);
            // Each pass starts from a fresh copy of the caller's options, so a turn of 2 gives 1
            // and 1, not 1 and 0.
            step->options.set_turn(static_cast<std::int8_t>(step->options.turn() / 2));
        }
        if (step->animation == nullptr) {
            if (linked) placeholder();
            return false;
        }
        sequence.steps.push_back(std::move(step));
        if (c < 0) return true;
    }
}

// Adds d hexagon steps, positive for clock, preferring one longer animation and falling back to
// single steps when it cannot be added. A heading, if given, is moved by the same angle and left
// unwrapped, so the caller has to wrap it.
void atom_animated_c::aseq_turn_steps(anim_sequence_s& sequence, std::int32_t d, float* heading, bool allow_slew) {
    const auto advance = [heading](float by) {
        if (heading != nullptr) *heading += by;
    };
    const auto singles = [&](std::int32_t count) {
        for (std::int32_t i = 0; i < std::abs(count); ++i) {
            const bool clock = count > 0;
            aseq_add_animation(sequence, clock ? "clock" : "contra",
                               anim_options_s::turning(static_cast<std::int8_t>(clock ? 1 : -1), 0));
            // The heading moves on even if the single step could not be added, so it follows the
            // intended turn.
            advance(clock ? kSequenceSixth : -kSequenceSixth);
        }
    };
    if (d == 0) return;
    if (d == 2 || d == -2) {
        if (aseq_add_animation(sequence, d > 0 ? "clock2" : "contra2",
                               anim_options_s::turning(static_cast<std::int8_t>(d), 0))) {
            advance(d > 0 ? 2.0f * kSequenceSixth : -2.0f * kSequenceSixth);
            return;
        }
    } else if ((d == 3 || d == -3) && allow_slew) {
        // Both ways of a half turn use the same animation with turn 3, and adding pi is right for
        // either once the heading is wrapped.
        if (aseq_add_animation(sequence, "slew", anim_options_s::turning(3, 0))) {
            advance(kSequencePi);
            return;
        }
        // No half turn: three single steps, the way drawn at random.
        const float u = servlib::rand_range_f(sequence_random_state(), 0.0f, 1.0f);
        singles(u < 0.5f ? 3 : -3);
        return;
    }
    singles(d);
}

void atom_animated_c::aseq_turn(anim_sequence_s& sequence, std::int32_t from, std::int32_t to) {
    aseq_turn_steps(sequence, sequence_turn_steps(from, to), nullptr, true);
}

void atom_animated_c::aseq_turn_to_angle(anim_sequence_s& sequence, float heading, std::int32_t to) {
    const std::int32_t d0 = arena_port().direction_from_angle(location_, heading);
    const float target = arena_port().direction_to_angle(location_, d0);
    // Wrapped so that a difference across the 0 or 180 degree seam comes out the short way. The
    // target is the nearest of six directions, so about 30 degrees is the most it can be.
    const float diff = sequence_wrap_pi(sequence_wrap_positive(target) - sequence_wrap_positive(heading));
    // Below one degree the fine turn is left out. On an unrotated board a heading of 40 degrees is
    // nearest to direction 3 at 30, so contra gets the headings 40, 90 and 30; the middle one is
    // where a whole contra step ending at 30 would begin.
    if (diff < -kSequenceOneDegree)
        aseq_add_animation(sequence, "contra", anim_options_s::headings(heading, target + kSequenceSixth, target));
    else if (diff > kSequenceOneDegree)
        aseq_add_animation(sequence, "clock", anim_options_s::headings(heading, target - kSequenceSixth, target));
    aseq_turn(sequence, d0, to);
}

// Turns by whole steps, then by the remaining fine angle, plays the action and, with flags_in 0,
// takes the fine turn back. The whole steps are not undone. The result is the wrapped heading at
// which the action plays, even when the fine turn is undone afterwards.
float atom_animated_c::aseq_turn_and_act(anim_sequence_s& sequence, std::int32_t from, std::int32_t to, float offset,
                                         const char* action, std::uint8_t flags_in) {
    float h = arena_port().direction_to_angle(location_, from);
    std::int32_t d = sequence_turn_steps(from, to);
    // The fine offset folded into the whole steps.
    if (d == -3 && offset < 0.0f) d = 3;
    if (d == 3 && offset > 0.0f) d = -3;
    // Ensures that the fine turn does not run against the whole steps. Two steps with an offset of
    // -10 degrees become one step and +50, which is still 110 degrees in total.
    if (d > 0 && offset < 0.0f) {
        d -= 1;
        offset += kSequenceSixth;
    } else if (d < 0 && offset > 0.0f) {
        d += 1;
        offset -= kSequenceSixth;
    }
    // Folding has already reduced a half turn with an offset to two steps, so 3 or -3 arrives here
    // only with offset 0, where slew is allowed.
    aseq_turn_steps(sequence, d, &h, offset == 0.0f);
    float t = h + offset;
    h = sequence_wrap_pi(h);
    t = sequence_wrap_pi(t);
    const float fine = sequence_wrap_pi(t - h);
    // Continuing that example from direction 3 at 30 degrees: h is 90 and t is 140, so clock gets
    // 90, 80 and 140. The way back below is contra with 140, 150 and 90.
    if (fine > 0.0f)
        aseq_add_animation(sequence, "clock", anim_options_s::headings(h, t - kSequenceSixth, t));
    else if (fine < 0.0f)
        aseq_add_animation(sequence, "contra", anim_options_s::headings(h, t + kSequenceSixth, t));
    if (action != nullptr) aseq_add_animation(sequence, action, anim_options_s::flagged((flags_in & 1) != 0, false));
    if (flags_in == 0) {
        // The fine turn undone: back from t to h.
        if (fine > 0.0f)
            aseq_add_animation(sequence, "contra", anim_options_s::headings(t, h + kSequenceSixth, h));
        else if (fine < 0.0f)
            aseq_add_animation(sequence, "clock", anim_options_s::headings(t, h - kSequenceSixth, h));
    }
    return t;
}

// ---- timing --------------------------------------------------------------------------------

float atom_animated_c::aseq_length(const anim_sequence_s& sequence) {
    float total = 0.0f;
    for (const auto& step : sequence.steps) total += sequence_step_seconds(*step);
    return total;
}

// Event times are frames counted from the start of their step. The last step carrying the label
// wins, and 0 is returned when none does, the same as for an event at the very start.
float atom_animated_c::aseq_event_time(const anim_sequence_s& sequence, const char* label) {
    float before = 0.0f;
    float result = 0.0f;
    for (const auto& step : sequence.steps) {
        float first = 0, last = 0, rate = 0;
        if (sequence_step_range(*step, first, last, rate))
            if (const anim_frame_event_s* event = sequence_step_event(*step, label)) result = event->time / rate + before;
        before += sequence_step_seconds(*step);
    }
    return result;
}

float atom_animated_c::aseq_time_at_frame(const anim_sequence_s& sequence, float position) {
    float frames_before = 0.0f;
    float seconds_before = 0.0f;
    for (const auto& step : sequence.steps) {
        float first = 0, last = 0, rate = 0;
        if (!sequence_step_range(*step, first, last, rate)) continue;
        const float frames = last - first + 1.0f;
        // Position counts the frames of the whole sequence. With a first step of frames 0 to 30 at
        // 15 a second, position 36 lies 5 frames into the next step; if that has the same rate,
        // the answer is 5 / 15 + 2, about 2.33 seconds.
        if (frames_before + frames > position) return (position - frames_before) / rate + seconds_before;
        frames_before += frames;
        seconds_before += (last - first) / rate;
    }
    // The position lies at or past the end of the last usable step.
    return -1.0f;
}

// Finds the first labelled attacker event that also occurs in the target's sequence and reports
// when each side reaches it, in seconds from its own start. Both results stay 0 without a common
// label.
void atom_animated_c::sync_attack_times(const anim_sequence_s& attacker, const anim_sequence_s& target,
                                        float& attacker_delay, float& target_delay) {
    attacker_delay = 0.0f;
    target_delay = 0.0f;
    float attacker_frames = 0.0f;
    for (const auto& step : attacker.steps) {
        for (const anim_frame_event_s* event : step->events.events()) {
            // Unlabelled events would otherwise match each other.
            if (event->label.length() == 0) continue;
            float target_frames = 0.0f;
            for (const auto& other : target.steps) {
                if (const anim_frame_event_s* match = sequence_step_event(*other, event->label.c_str())) {
                    // The first match decides: the two events' times.
                    attacker_delay = aseq_time_at_frame(attacker, attacker_frames + event->time);
                    target_delay = aseq_time_at_frame(target, target_frames + match->time);
                    return;
                }
                // A step without a usable range adds 0 frames here and is skipped by
                // aseq_time_at_frame, so both count positions alike.
                target_frames += sequence_step_frames(*other);
            }
        }
        attacker_frames += sequence_step_frames(*step);
    }
}

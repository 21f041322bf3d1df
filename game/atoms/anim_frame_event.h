// Frame events: timed actions tied to an animation (run a Lua function,
// start the battle action camera, fade the atom's opacity, blend its colour,
// scale it). An animation description keeps them, sorted by time, from the
// companion folder "@" + animation name of the atom's "animations" folder;
// the animated atom fires them as its animation passes their times. Events
// are shared by reference count between a description and every playing
// instance that received a copy, so the lists are never deep-copied.
//
// (Other places call create_anim_frame_event anim_frame_event_s::create and
// load_anim_frame_events atom_animated_c::load_events, which forwards here.)
#pragma once

#include "engine/servlib/files/path.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class Animation_c;
class atom_c;
namespace servlib {
class storage_folder_c;
}

class anim_frame_event_s {
public:
    anim_frame_event_s(float time_in, const servlib::str_c& label_in) : time(time_in), label(label_in) {}
    anim_frame_event_s(const anim_frame_event_s&) = delete;
    anim_frame_event_s& operator=(const anim_frame_event_s&) = delete;
    virtual ~anim_frame_event_s() = default;
    // Fired as the atom's animation passes the event's time; the plain event
    // does nothing (its label serves lengths only).
    virtual void execute(atom_c& atom);

    void add_ref() { ++refs; }
    // Deletes the event when the count falls below 1.
    void release();

    std::int32_t refs = 1;
    float time;            // in frames
    servlib::str_c label;  // may be empty
};

// Starts the battle action camera (arena locations only).
class anim_frame_event_cam_s final : public anim_frame_event_s {
public:
    using anim_frame_event_s::anim_frame_event_s;
    void execute(atom_c& atom) override;
};

// Calls a Lua global with the atom on the Atom context stack.
class anim_frame_event_script_s final : public anim_frame_event_s {
public:
    anim_frame_event_script_s(float time_in, const servlib::str_c& label_in, const servlib::str_c& function_in)
        : anim_frame_event_s(time_in, label_in), function(function_in) {}
    void execute(atom_c& atom) override;
    servlib::str_c function;
};

// Opacity (0..1), colour and scale changes over a duration in frames.
template <class Target>
class anim_frame_event_change_s : public anim_frame_event_s {
public:
    anim_frame_event_change_s(float time_in, const servlib::str_c& label_in, Target target_in, float frames_in)
        : anim_frame_event_s(time_in, label_in), target(target_in), frames(frames_in) {}
    Target target;
    float frames;
};

class anim_frame_event_alpha_s final : public anim_frame_event_change_s<float> {
public:
    using anim_frame_event_change_s::anim_frame_event_change_s;
    void execute(atom_c& atom) override;
};

class anim_frame_event_scale_s final : public anim_frame_event_change_s<float> {
public:
    using anim_frame_event_change_s::anim_frame_event_change_s;
    void execute(atom_c& atom) override;
};

class anim_frame_event_color_s final : public anim_frame_event_change_s<std::uint32_t> {
public:
    using anim_frame_event_change_s::anim_frame_event_change_s;
    void execute(atom_c& atom) override;
};

// An ordered list of counted references: each element holds one reference,
// released (from the end) when the list shrinks or goes.
class anim_frame_event_list_c {
public:
    anim_frame_event_list_c() = default;
    anim_frame_event_list_c(const anim_frame_event_list_c&) = delete;
    anim_frame_event_list_c& operator=(const anim_frame_event_list_c&) = delete;
    ~anim_frame_event_list_c();

    std::size_t size() const { return events_.size(); }
    bool empty() const { return events_.empty(); }
    anim_frame_event_s* operator[](std::size_t i) const { return events_[i]; }
    const std::vector<anim_frame_event_s*>& events() const { return events_; }
    // Takes over the caller's reference.
    void append(anim_frame_event_s* event);
    // By time, ascending.
    void sort();
    // Exchanges the two lists' references (a prepared step's events become
    // an atom's).
    void swap(anim_frame_event_list_c& other) noexcept { events_.swap(other.events_); }

private:
    friend void copy_frame_events(anim_frame_event_list_c& target, const anim_frame_event_list_c& source);
    friend void truncate_frame_events(anim_frame_event_list_c& list, std::size_t count);
    std::vector<anim_frame_event_s*> events_;
};

// Empties the target, then appends every event of the source with one more
// reference each.
void copy_frame_events(anim_frame_event_list_c& target, const anim_frame_event_list_c& source);
// Releases the references from index count on and shortens the list.
void truncate_frame_events(anim_frame_event_list_c& list, std::size_t count);

// The pieces of a description or event text between separators (at least
// one, possibly empty).
std::vector<std::string_view> anim_text_parts(std::string_view text, char separator);

// One event from its entry name (time in frames, optionally '?' and a label)
// and its text (kind word and parameters, split at '/'); never null.
anim_frame_event_s* create_anim_frame_event(const char* name, const char* text);

// Fills the list from the folder "@" + animation of the "animations" folder,
// one event per child, reusing the list's slots and releasing surplus ones,
// then sorts by time; a missing or non-folder companion empties the list.
void load_anim_frame_events(const servlib::storage_folder_c& animations, const char* animation,
                            anim_frame_event_list_c& list);

// The playback rate of the atom's current animation instance, 0.000001 when
// it has none.
float get_current_anim_rate(atom_c& atom);

// Animation descriptions as the core caches them per atom: the base every
// description kind derives from, and the empty description that stands for
// "no such animation" so a failed look-up is cached too. The kinds
// themselves (single, model only, random choice, sequence) and the frame
// events live with the atoms (game/atoms/anim_desc.h) and are built through
// the factory hook of core_hooks.h; the core sees only this interface, so it
// needs no animation library.
//
// (Other places call create_animation "choose", restart_animation
// "continue" and anim_create_out_s "the request".)
#pragma once

#include "engine/servlib/files/path.h"
#include "engine/servlib/text/string_hash.h"

#include <cstdint>

class Animation_c;
class anim_frame_event_list_c;

// The caller's out-record of create and restart: each pointer is optional
// (null = not wanted).
struct anim_create_out_s {
    std::uint8_t* twofold = nullptr;
    // A random choice writes the chosen entry here; a sequence reads and
    // writes the caller's state word through it (0xFFFFFFFF: start over).
    std::uint32_t* index = nullptr;
    servlib::str_c* name = nullptr;
    servlib::str_c* clip = nullptr;
    std::int32_t* m = nullptr;
    // Receives a copy of the description's frame events (counted references).
    anim_frame_event_list_c* events = nullptr;
};

class anim_description_s {
public:
    anim_description_s() = default;
    anim_description_s(const anim_description_s&) = delete;
    anim_description_s& operator=(const anim_description_s&) = delete;
    virtual ~anim_description_s() = default;
    // False when the description cannot be used (the core caches the empty
    // one instead).
    virtual bool is_valid() const = 0;
    virtual bool is_empty() const = 0;
    // Seconds at the normal or fast rate, to the frame event with that label
    // when one is given; -1 when it cannot be told.
    virtual float get_length(bool fast, const char* label) = 0;
    // A new instance ready to play, or null; the caller owns it.
    virtual Animation_c* create_animation(bool fast, anim_create_out_s* out) = 0;
    // Puts the caller's instance back to this description's start, or hands
    // out a new instance (the old one stays the caller's); null when there
    // is nothing to play.
    virtual Animation_c* restart_animation(Animation_c* animation, bool fast, anim_create_out_s* out) = 0;
};

class anim_description_empty_s final : public anim_description_s {
public:
    bool is_valid() const override { return true; }
    bool is_empty() const override { return true; }
    float get_length(bool, const char* label) override { return label != nullptr ? -1.0f : 0.0f; }
    Animation_c* create_animation(bool, anim_create_out_s*) override { return nullptr; }
    Animation_c* restart_animation(Animation_c*, bool, anim_create_out_s*) override { return nullptr; }
};

// Animation name -> owned description, one table per atom.
using anim_table_t = StringHash_T<4096, anim_description_s*>;

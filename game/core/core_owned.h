// What libraries above the core keep in it (skills, embryos, the logic-unit
// library, the Lua globals, battle parameters): objects the core owns and
// deletes but never looks into. The library that builds one derives it from
// core_owned_c and casts back when it reads it.
#pragma once

#include <cstdint>

class core_owned_c {
public:
    core_owned_c() = default;
    core_owned_c(const core_owned_c&) = delete;
    core_owned_c& operator=(const core_owned_c&) = delete;
    virtual ~core_owned_c() = default;
};

class embryo_c;

// The embryo library the army code builds: the core answers look-ups by id
// through it.
class embryo_library_c : public core_owned_c {
public:
    // The embryo whose id equals `id`, or null.
    virtual embryo_c* find_by_id(std::uint32_t id) const = 0;
};

// An on-screen debug helper (also called helper_c): links itself at the head
// of the core's list when made and unlinks itself when deleted; the core
// deletes what is left at teardown. Each frame draw_screen_helpers draws it
// and takes the frame time off its remaining time; below 0 it is deleted.
class core_helper_c {
public:
    core_helper_c();
    core_helper_c(const core_helper_c&) = delete;
    core_helper_c& operator=(const core_helper_c&) = delete;
    virtual ~core_helper_c();
    core_helper_c* next() const { return next_; }
    core_helper_c* prev() const { return prev_; }

    // True when it changed the device's transforms (the pass restores the
    // camera's before the next helper).
    virtual bool draw() { return false; }

    float remaining = 0.0f;  // seconds

private:
    core_helper_c* next_ = nullptr;
    core_helper_c* prev_ = nullptr;
};

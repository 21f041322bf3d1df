// The frame layer's optional cursor manager: animated cursors of the
// program's resources (type "ANI_CURSOR") named after a base name, a state
// machine that animates between the normal cursor and the cursor over
// clickable objects, special cursors chosen by mode, progress cursors, and
// the carry of a dragged object drawn at the mouse above every frame.
// The frames module uses one only when it is installed (its cursor_manager);
// nothing installs one by default.
#pragma once

#include "engine/qvt/frames/frames_module.h"

#include "platform/window/window.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Seconds one run of an animated cursor lasts: the sum of its "rate" chunk's
// jiffies (1/60 s), else frames times the header's display rate; 0 for a
// still cursor and for data that is short or whose chunks do not fit.
double FrameCursorAnimationDuration(const std::uint8_t* data, std::size_t size);

struct FrameCursorEntry_s {
    platform::HCURSOR cursor = nullptr;
    double shown_at = 0.0;
    double duration = 0.0;
    // Whether this entry made the cursor (a fallback copies entry 0's).
    bool owned = false;
};

constexpr std::int32_t kFrameCursorCount = 55;
constexpr std::int32_t kFrameCursorNone = 55;

// The table of cursors by index and the index last set (kFrameCursorNone
// at first).
FrameCursorEntry_s* frame_cursor_table();
std::int32_t& frame_cursor_current();

class FrameCursorSet_c {
public:
    std::int32_t default_index = 13;
    std::int32_t state = 0;
    std::uint8_t over_clickable = 0;
};

class FrameCursorManager_c : public FrameCursorHooks_c {
public:
    // Loads every cursor of the base name and makes the drag frame.
    explicit FrameCursorManager_c(const char* base_name);
    FrameCursorManager_c(const FrameCursorManager_c&) = delete;
    FrameCursorManager_c& operator=(const FrameCursorManager_c&) = delete;
    virtual ~FrameCursorManager_c();

    // Loads the resource into the entry; on any failure the entry copies
    // entry 0.
    void load_cursor(std::int32_t index, const char* resource_name);
    void show_cursor_index(std::int32_t index);
    bool cursor_animation_done() const;
    static void show_system_cursor(bool show);
    void set_cursor_visible(bool visible);
    bool cursor_visible() const { return cursor_shown_ != 0; }
    void refresh_cursor();
    void reapply_cursor();
    void destroy_cursors();
    void set_over_clickable(bool on) override { set_.over_clickable = on ? 1 : 0; }
    // 1, 2 and 5 to 9 pick special cursors while not over a clickable
    // object; 3 the working cursor and 4 the default (progress) one always.
    void set_cursor_mode(std::int32_t mode);
    void set_progress_cursor(float f);
    void begin_carry(Frame_c* source, FrameObject_c* object, bool carry);
    void end_carry() override;
    // The state machine, then the carried object at the mouse.
    void draw(double dt) override;

    const FrameCursorSet_c& cursor_set() const { return set_; }
    FrameObject_c* carried() const { return carried_; }
    Frame_c& drag_frame() { return *drag_frame_; }

private:
    FrameCursorSet_c set_;
    FrameObject_c* carried_ = nullptr;
    std::unique_ptr<Frame_c> drag_frame_;
    Frame_c* source_ = nullptr;
    std::uint8_t carry_ = 0;
    std::uint8_t cursor_shown_ = 1;
};

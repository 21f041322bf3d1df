// The base of every gui control: a frame object of a gui frame with a hint,
// the gui flags that steer mouse handling and visibility, its owner frame,
// a chain of attached controls that move, show, hide, update and die with
// it, the mapping of mouse buttons to control events, and the hover test
// made of a rectangle test and a per-class pixel test (hit_test_pixel).
//
// Control classes derive from gui_frameobject_c virtually, so a control made
// of several control parts holds one gui_frameobject_c and one activator;
// the most derived class hands the object kind to the base.
//
// (Other places call contains_point the control's hit test "inside the
// rectangle"; start_close raise_order; disable/enable are the two hook slots
// after mouse_over; refresh rebuild_text.)
#pragma once

#include "engine/gui/gui_space.h"
#include "engine/qvt/frames/frame.h"
#include "engine/servlib/memory/aligned16.h"
#include "engine/servlib/memory/hook.h"
#include "engine/zv/gui_listener.h"
#include "platform/d3d9_base/d3dx_math.h"

#include <cstdint>
#include <memory>
#include <string>

class gui_frame_c;

// Bits of a control's gui flags.
enum : std::uint32_t {
    GUI_FRIGID = 0x2,             // takes no mouse input
    GUI_NOT_HIT_TESTABLE = 0x2,   // the same bit, as the floating objects name it
    GUI_CAPTURED = 0x4,           // buttons: the left button went down here and is held
    GUI_TAG_PICTURE = 0x8,        // pictures: the image comes from the frame's tag picture
    GUI_HAS_HINT = 0x10,          // a non-empty hint is stored          // a non-empty hint is stored
    GUI_PRESSED_LOOK = 0x20,      // a button shown as held
    GUI_RIGHT_CAPTURED = 0x80,    // buttons: the right button went down here
    GUI_HIDDEN = 0x200,           // draws nothing and offers no hint
    GUI_INPUT_LOCKED = 0x400,     // treated like frigid for the mouse
    GUI_HINT_SUPPRESSED = 0x800,  // the hover pass shows no hint box for it
};

// The activator state flag by which a gui frame deletes an object at its
// next update.
enum : std::uint32_t { GUI_STATE_REMOVE = 0x800 };

// The events a control sends to its frame's handle_event with its name.
enum control_events_e : std::int32_t {
    GUI_EVENT_HOVERED = 1,
    GUI_EVENT_INSIDE_FRIGID = 2,  // not hovered, frigid or locked, pointer inside
    GUI_EVENT_NOT_HOVERED = 3,
    GUI_EVENT_OTHER_DOWN = 4,
    GUI_EVENT_OTHER_UP = 5,
    GUI_EVENT_LEFT_DOWN = 6,
    GUI_EVENT_LEFT_UP = 7,
    GUI_EVENT_RIGHT_DOWN = 8,
    GUI_EVENT_RIGHT_UP = 9,
    GUI_EVENT_DOUBLE_CLICK = 10,
    GUI_EVENT_VALUE_CHANGED = 13,  // sliders and scroll bars
    GUI_EVENT_CLICK = 14,
    GUI_EVENT_RIGHT_CLICK = 15,
    GUI_EVENT_CHECKED = 16,
    GUI_EVENT_UNCHECKED = 17,
    GUI_EVENT_ROW_DOWN = 18,  // combo box rows
    GUI_EVENT_ROW_UP = 19,
    GUI_EVENT_MISSED = 20,  // a mouse button no control took (name "")
};

// Mouse button codes of on_mouse_button and mouse_button.
enum : std::int32_t {
    GUI_BUTTON_LEFT = 1,
    GUI_BUTTON_RIGHT = 2,
    GUI_BUTTON_WHEEL = 4,
    GUI_BUTTON_DOUBLE_CLICK = 1000,
};

class gui_frameobject_c;

// The attachment link: the next attached control, the one before it in the
// chain (the host for the first) and whether the chain does not own it.
class gui_tail_c {
public:
    gui_frameobject_c* next_attached = nullptr;
    gui_frameobject_c* prev_attached = nullptr;
    bool not_owned = false;
};

// The pointer position in virtual units; false when there is no mouse.
bool gui_pointer_position(gui_point_s& out);

// Controls are allocated on 16-byte boundaries.
class gui_frameobject_c : public FrameObject_c,
                          public gui_tail_c,
                          public servlib::hook_target_c,
                          public servlib::MemoryAligned16 {
public:
    explicit gui_frameobject_c(std::int32_t kind = 0);
    // Deletes the extra object and the owned controls attached after this
    // one (deepest first; not-owned ones are only unlinked), then ends the
    // chain at its predecessor.
    ~gui_frameobject_c() override;

    // Relative to the owner frame, whose position counts truncated toward
    // zero; bounds inclusive. Needs the owner frame.
    bool contains_point(float px, float py) override;

    // Alpha 255 and hidden cleared (hide: alpha 0, hidden set), down the
    // attachment chain; a control already so, its fade at rest, is left as
    // it is.
    virtual void show();
    virtual void hide();
    // The pointer lies over the control: not frigid, not locked, alpha not 0,
    // inside the rectangle and hit_test_pixel.
    virtual bool is_mouse_over();
    virtual void size_to(float width, float height) { set_size(width, height); }
    virtual void move_to(float px, float py) { set_position(px, py); }
    virtual void move_to(const FramePoint_s& p) { set_position(p); }
    virtual void set_owner_frame(gui_frame_c* frame) { owner_frame_ = frame; }
    // The control's own pixel test after the rectangle test: a plain control
    // is never hit.
    virtual bool hit_test_pixel(float px, float py) {
        (void)px, (void)py;
        return false;
    }
    // Re-resolves tags (texts, buttons, tag pictures); nothing here.
    virtual void refresh() {}
    // Sends the event of the button and direction to the owner frame when the
    // pointer is over the control; its answer is the result.
    virtual bool mouse_button(bool down, std::int32_t button);
    // The hover pass's test; may_take is for controls that change state.
    virtual bool mouse_over(bool may_take) {
        (void)may_take;
        return is_mouse_over();
    }
    virtual void disable() {}
    virtual void enable() {}
    // Arms the close delay (200).
    virtual void start_close() { close_delay_ = 200; }
    // The per-frame work; here only the attachment chain's.
    virtual void takt(float dt, std::int32_t arg);
    // Unlinks the control from its owner frame and deletes it.
    virtual void destroy();

    // Draws the attachment chain (a plain control draws nothing itself).
    void update(double dt) override;

    // Appends the object at the end of this control's chain and moves it to
    // this control's position plus (dx, dy); it is not linked into a frame.
    void attach_object(gui_frameobject_c* object, std::int32_t dx, std::int32_t dy, bool not_owned);
    gui_frameobject_c* next_attached_control() const { return next_attached; }
    // Lets the attached controls go: the owned ones are deleted, the others
    // only unlinked.
    void detach_attached();

    // Stores a copy; a non-empty text sets GUI_HAS_HINT, an empty or null
    // one clears it.
    void set_hint(const char16_t* text) { set_hint_str(text); }
    void set_hint_str(const char16_t* text);
    const std::u16string& hint() const { return hint_; }
    // The hint's language file and label.
    void set_texts(const char* file, const char* label);
    const std::string& hint_file() const { return hint_file_; }
    const std::string& hint_label() const { return hint_label_; }

    // The owned extra object (a click hook of buttons, a part of a message
    // box); replacing it deletes the old one.
    void set_extra_object(std::unique_ptr<gui_listener_c> extra) { extra_ = std::move(extra); }
    gui_listener_c* extra_object() const { return extra_.get(); }
    // Forgets the extra object without deleting it.
    gui_listener_c* release_extra_object() { return extra_.release(); }

    // The control of the frame's object of that name, or null (also when
    // the object is not a gui control); stored in *out as well when given.
    static gui_frameobject_c* find_child(gui_frame_c* frame, const char* name, bool fatal, gui_frameobject_c** out);

    gui_frame_c* owner_frame() const { return owner_frame_; }
    gui_frame_c* owner() const { return owner_frame_; }
    bool visible() const { return (gui_flags & GUI_HIDDEN) == 0; }
    std::int32_t close_delay() const { return close_delay_; }
    void set_close_delay(std::int32_t delay) { close_delay_ = delay; }

    std::uint32_t gui_flags = 0;
    // The last drawing transform (identity unless drawn rotated).
    platform::D3DXMATRIX transform;

private:
    std::int32_t close_delay_ = -1;
    std::u16string hint_;
    std::unique_ptr<gui_listener_c> extra_;
    std::string hint_file_;
    std::string hint_label_;
    gui_frame_c* owner_frame_ = nullptr;
};

// A gui frame: the screen container of the gui widgets, a Frame_c whose
// objects are gui controls. It is built from a description script of gui_*
// console commands, keeps message boxes on top of the z-order, routes mouse
// buttons to the top-most control that takes them, runs the hover pass that
// sends focus events and shows the hovered control's hint in a message box,
// and counts down the lifetime of timed frames. Its virtual defaults (tag
// texts and pictures, the hint style, control events) are what the game's
// frames override.
//
// Z-order: the object list runs bottom (head) to top (tail); drawing goes
// head to tail, mouse and hover tail to head. The description commands link
// each new control at the head, so the first control of a script is on top.
//
// Message boxes are known by an id of their own (-1 none), looked up among
// the frame's boxes, so a stale id answers -1 rather than a dead object.
//
// (Other places call show_object set_object_visible, show_message_box
// show_message_popup / add_message_box, set_message_box_part_object
// set_message_box_listeners, delete_message_boxes remove_popup.)
#pragma once

#include "engine/gui/gui_frameobject.h"
#include "engine/qvt/frames/frame.h"
#include "engine/servlib/memory/hook.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace servlib {
class block_par_c;
}

// The request of a message box or hint box: its text, where to put it
// (flags and a point, a named object or an object), its frame style, the
// padding round its text and the listeners of its OK and Cancel buttons.
// A copy leaves the listeners behind: each belongs to one box.
struct hint_descriptor_s {
    // Flags.
    static constexpr std::uint32_t kOk = 0x1;
    static constexpr std::uint32_t kOkCancel = 0x2;
    static constexpr std::uint32_t kText = 0x4;
    static constexpr std::uint32_t kAnchorNamed = 0x800;
    static constexpr std::uint32_t kMouseTransparent = 0x2000;
    // A frame's default hint: text, centred at the mouse, above it,
    // mouse-transparent.
    static constexpr std::uint32_t kDefaultHintFlags = 8476;

    std::u16string text;
    std::string anchor_name;
    std::int32_t style = 0;
    std::uint32_t flags = 0;
    std::int32_t x = 0, y = 0;
    std::int32_t pad_x = 0, pad_y = 0;
    FrameObject_c* anchor_object = nullptr;
    std::unique_ptr<gui_listener_c> ok_listener;
    std::unique_ptr<gui_listener_c> cancel_listener;

    // Reads a style: x, y, pad x, pad y, style, then flags 1..0x2000 (a
    // non-zero field sets its bit) and, with 0x800, the anchor name;
    // missing or unparsable fields give 0. The text and the objects stay.
    void parse(const std::u16string& value);
    // The style of that name in the "mbox" block, else its "default"; a
    // missing block or "default" leaves every field 0.
    void load(const servlib::block_par_c* mbox, const char16_t* style_name);

    hint_descriptor_s() = default;
    hint_descriptor_s(hint_descriptor_s&&) = default;
    hint_descriptor_s& operator=(hint_descriptor_s&&) = default;
    hint_descriptor_s(const hint_descriptor_s& other)
        : text(other.text), anchor_name(other.anchor_name), style(other.style), flags(other.flags), x(other.x),
          y(other.y), pad_x(other.pad_x), pad_y(other.pad_y), anchor_object(other.anchor_object) {}
};

// A message box of a frame, made from a request: its text framed by a
// resizing picture of the request's style, with an OK button ("mb_ok"), OK
// and Cancel buttons ("mb_cancel") or none, sized to its text and placed by
// the request's flags (centred, above, left, right or below the mouse, a
// point or a named object), kept on the virtual screen. The OK button owns
// the OK listener when the request asks for OK or for OK and Cancel, the
// Cancel button the Cancel listener when it asks for both; a listener
// without its button is deleted at once. A click on a button sends its
// click event with its name to the owner frame and calls its listener. The
// box lives until its frame deletes it. Hints are boxes of style 0 without
// buttons that the mouse passes through.
class gui_button_c;
class gui_picture_c;
class gui_resizing_picture_c;
class gui_floating_frameobject_c;

// The placement state of one floating object (floating_frameobject.h), kept
// in its frame's list beside the others rather than in the object, so the
// per-frame step walks one packed array of 48 bytes a slot, and each
// object's own memory is touched only for its position and size. The
// object keeps its anchor; the step reads the frame's packed copy.
struct gui_ffo_place_s {
    // The last placement, which the pictures follow: a bar's left and top,
    // a caption's screen point (a screen caption's left and top); then the
    // object's width and height it was made for.
    float key[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float params[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // the kind's own (a bar's size and offset, a caption's height)
    gui_floating_frameobject_c* object = nullptr;  // null: left during a step
    std::uint8_t state = 0;  // projection_e of gui_floating_frameobject_c of the last placement (none: never)
    std::uint8_t mode = 0;   // how the step places it (gui_floating_frameobject_c::place_mode_e)
    // The last placement still holds for the anchor, screen offset and
    // counters the object has now.
    bool current = false;
    bool parts_pending = false;  // the pictures are not yet where the last placement puts them
    // The anchor changed while a step ran: the projection the step made of
    // all anchors first is not of this one.
    bool moved_in_step = false;
};
static_assert(sizeof(gui_ffo_place_s) <= 48, "four slots in three cache lines");

// The anchors of four neighbouring slots (slot i in block i / 4, lane
// i % 4), coordinate by coordinate, so a step projects four with whole
// vector loads.
struct gui_ffo_anchor_block_s {
    alignas(16) float x[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float y[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float z[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

class gui_message_box_c : public virtual gui_frameobject_c {
public:
    // Lays a text out at a width (0: no limit) with the gui module's first
    // font: the size of the text picture. The size list is walked with it.
    // By default the font textures measure (the same layout the text
    // picture gets); null restores that default.
    using text_measure_fn = void (*)(gui_frame_c* frame, const std::u16string& text, std::int32_t width,
                                     float& out_width, float& out_height);
    static void set_text_measure(text_measure_fn measure);
    // The font textures' measure: the text parsed against the frame and laid
    // out with the module's first font.
    static void measure_with_font(gui_frame_c* frame, const std::u16string& text, std::int32_t width,
                                  float& out_width, float& out_height);
    static text_measure_fn text_measure();

    // Steps of the layout, exposed for their callers' checks.
    // The size list: the first block whose "width" lays the text out at most
    // that width + 20 wide and at most its "height" high (else the last);
    // answers the chosen width and height (0 x 0 without blocks).
    static void choose_text_block(const servlib::block_par_c* sizes, gui_frame_c* frame, const std::u16string& text,
                                  std::int32_t& layout_w, std::int32_t& layout_h, float& text_w, float& text_h);
    // The content size: the text, the margins and the buttons.
    static void content_size(std::uint32_t flags, std::int32_t pad_x, std::int32_t pad_y, float text_w,
                             float text_h, std::int32_t layout_w, std::int32_t layout_h, float ok_w, float ok_h,
                             float cancel_w, float cancel_h, std::int32_t& out_w, std::int32_t& out_h);
    // What the box is placed against.
    struct reference_s {
        float mouse_x = 0, mouse_y = 0;
        float anchor_x = 0, anchor_y = 0, anchor_w = 0, anchor_h = 0;
    };
    // The top-left corner of a W x H box for the flags, kept on the virtual
    // screen (virtual_w x virtual_h; the video mode for 0x40 and 0x80
    // without a reference).
    static void place(std::uint32_t flags, std::int32_t x, std::int32_t y, float box_w, float box_h,
                      const reference_s& ref, float virtual_w, float virtual_h, float video_w, float video_h,
                      float& out_x, float& out_y);

    gui_message_box_c(gui_frame_c* frame, hint_descriptor_s descriptor);
    ~gui_message_box_c() override;

    std::int32_t id() const { return id_; }
    // The request as the box keeps it (its text with the label prefix).
    const hint_descriptor_s& descriptor() const { return descriptor_; }
    // Hands the button an owned listener, deleting the one it had; a box
    // without that button deletes the listener.
    void set_part_object(bool first_part, std::unique_ptr<gui_listener_c> object);
    gui_listener_c* part_object(bool first_part) const;
    void set_ok_listener(std::unique_ptr<gui_listener_c> listener) { set_part_object(true, std::move(listener)); }
    void set_cancel_listener(std::unique_ptr<gui_listener_c> listener) { set_part_object(false, std::move(listener)); }
    // Sizes and places the box and its parts from the request.
    void layout();

    // A button, then the frame picture (which has no pixel test).
    bool hit_test_pixel(float px, float py) override;
    // False for mouse-transparent boxes; else a button or the frame picture.
    bool mouse_over(bool may_take) override;
    // Offered to OK, then to Cancel.
    bool mouse_button(bool down, std::int32_t button) override;
    // The frame picture, the buttons, the text picture, then the attached
    // controls.
    void update(double dt) override;

    gui_button_c* ok_button() const { return ok_.get(); }
    gui_button_c* cancel_button() const { return cancel_.get(); }
    gui_resizing_picture_c* frame_picture() const { return frame_picture_.get(); }
    // The picture of the text (flag 4), made by the font textures at the
    // chosen layout width and centred in the frame above the buttons; null
    // without the text flag.
    gui_picture_c* text_picture() const { return text_picture_.get(); }
    // The text picture's size and place.
    float text_w = 0, text_h = 0, text_x = 0, text_y = 0;

private:
    std::int32_t id_;
    hint_descriptor_s descriptor_;
    std::uint32_t flags_ = 0;
    std::unique_ptr<gui_resizing_picture_c> frame_picture_;
    std::unique_ptr<gui_button_c> ok_;
    std::unique_ptr<gui_button_c> cancel_;
    // A listener given while the box has no button yet is held here.
    std::unique_ptr<gui_listener_c> first_;
    std::unique_ptr<gui_listener_c> second_;
    // Last, so that it dies first, before the buttons and the frame picture.
    std::unique_ptr<gui_picture_c> text_picture_;
};

struct frame_position_s {
    std::int32_t x, y;
};

// The factory signature of "gui_object_begin".
using gui_object_factory_t = FrameObject_c* (*)(const char* type_name);
// Creates the control of a type name ("picture", "button", ...), compared
// case-sensitively; null for any other name and for types whose control is
// not built yet.
FrameObject_c* gui_create_object(const char* type_name);
// Installs the factory "gui_object_begin" calls; null restores
// gui_create_object.
void gui_set_object_factory(gui_object_factory_t factory);
gui_object_factory_t gui_object_factory();

class gui_frame_c : public Frame_c, public servlib::hook_target_c {
public:
    // Gui frame flags.
    static constexpr std::uint32_t kLeftHeld = 0x1;
    static constexpr std::uint32_t kTimed = 0x2;
    static constexpr std::uint32_t kHintSuppressed = 0x4;

    // Named after the path's file name (cut to 31 characters); becomes the
    // frame under construction, runs "exec" with the path and orders its
    // objects.
    gui_frame_c(const char* path, bool register_frame);
    // A timed frame: on_lifetime_expired runs on every update_objects once
    // the lifetime has run out.
    gui_frame_c(const char* path, float lifetime, bool register_frame);
    // A frame without a script: empty, unnamed, not registered.
    gui_frame_c();
    ~gui_frame_c() override;

    // Message boxes to the top, in the reverse of their list order (the box
    // nearest the head ends top-most).
    void refresh_object_order();
    // Links the control directly above the reference; above the top object
    // means at the very bottom; an absent reference (or an empty frame)
    // leaves it unlinked. The owner frame is set in every case.
    void insert_object_before(gui_frameobject_c* object, gui_frameobject_c* reference);
    void delete_object(FrameObject_c* object);
    // Deletes the object only when it is in this frame.
    void remove_object(FrameObject_c* object);
    void detach_object_if_member(FrameObject_c* object);

    // refresh on every control of the name (null or "": every control).
    void refresh_objects(const char* name);
    // show or hide every control of the name; true when one was found.
    bool show_object(const char* name, bool show);

    // The button codes of gui_frameobject.h; true when a control took it.
    bool on_mouse_button(bool down, std::int32_t button);
    // The hover pass; true when the pointer is over a control that blocks
    // the controls below it.
    bool update_hover();

    // -1 makes a new box at the top; another id is looked up (-1 when it is
    // not here). Unless keep_open, the box's close starts.
    // The request's listeners pass to a new box (move them in).
    std::int32_t show_message_box(std::int32_t id, hint_descriptor_s descriptor, bool keep_open);
    // With a text: shows the hint box (an existing one stays as it is); a
    // null text deletes it.
    void show_hint(const char16_t* text, const hint_descriptor_s& descriptor);
    void set_message_box_part_object(std::int32_t id, bool first_part, std::unique_ptr<gui_listener_c> object);
    void delete_message_boxes();
    gui_message_box_c* find_message_box(std::int32_t id) const;

    // Deletes the objects flagged for removal, then draws.
    void update(double dt) override;
    // takt on every control, top down, and the lifetime countdown.
    void update_objects(float dt, std::int32_t arg);

    virtual void resolve_tag_text(std::u16string& result, const char* control_name, const std::u16string& tag,
                                  const std::u16string& param);
    virtual void resolve_tag_picture(std::string& result, const char* control_name);
    virtual void get_hint_descriptor(hint_descriptor_s& descriptor);
    virtual bool handle_event(control_events_e event, const char* control_name);
    virtual void on_lifetime_expired() {}

    // Floating objects of the kinds of floating_frameobject.h, linked at the
    // bottom (defined with them).
    void add_named_ffo(servlib::hook_s& hook, std::int32_t type, const char16_t* name,
                       const servlib::block_par_c* config);
    // A floating object nobody addresses again (a flying number) with its
    // text and anchor, linked at the bottom; false when the kind makes none.
    bool add_ffo(std::int32_t type, const char16_t* text, const servlib::block_par_c* config,
                 const float position[4]);
    // The per-frame step of the floating objects: each of the frame's own
    // (its owner and its list both this frame) gets the frame time and the
    // camera matrices (view, unused, projection), oldest first. An object
    // may delete itself or others during the step.
    void update_gui_objects(double dt, const float* camera);

    FrameObject_c* top_object() const { return tail(); }
    frame_position_s truncated_position() const {
        return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
    }
    std::uint32_t gui_frame_flags = 0;
    float lifetime() const { return lifetime_; }
    std::int32_t hint_box() const { return hint_box_; }
    gui_frameobject_c* hint_owner() const { return hint_owner_; }
    const std::vector<gui_message_box_c*>& message_boxes() const { return boxes_; }

    // Objects head first (the floating objects' callers count them).
    std::uint32_t object_count() const;
    FrameObject_c* object(std::uint32_t index) const;
    FrameObject_c* find_object(const char* name) const { return Frame_c::find_object(name, false); }
    FrameObject_c* find_object(const char* name, bool fatal) const { return Frame_c::find_object(name, fatal); }

private:
    friend class gui_floating_frameobject_c;
    void build(const char* path);
    void drop_hint_box();

    // Closes the gaps objects left in the floating list.
    void compact_floating();
    // The packed copy of slot `at`'s anchor.
    void pack_floating_anchor(std::size_t at, const float anchor[4]);

    // The floating objects owned by this frame, oldest first; each object
    // enters and leaves it itself (made, given another owner, deleted), so
    // the per-frame step neither searches the object list nor allocates.
    // An object leaving during a step leaves a null until the step ends.
    std::vector<gui_ffo_place_s> floating_;
    std::int32_t floating_steps_ = 0;  // steps running (an object's step may run one)
    bool floating_gaps_ = false;
    // The camera and virtual screen of the last step.
    bool floating_view_known_ = false;
    float floating_camera_[48] = {};
    // The anchors of the slots, four a block, the only copy the step's first
    // pass reads (kept with the slots by the objects' anchor writes, listing
    // and compacting).
    std::vector<gui_ffo_anchor_block_s> floating_anchors_;
    // What a step made of them, one a slot (a multiple of four, kept between
    // steps so that a step allocates only when the list grew): the screen
    // points, and non-zero where the anchor is behind the camera.
    std::vector<std::array<float, 2>> floating_points_;
    std::vector<std::int32_t> floating_hidden_;
    std::int32_t floating_screen_[2] = {0, 0};

    gui_frameobject_c* hint_owner_ = nullptr;
    std::int32_t hint_box_ = -1;
    float lifetime_ = 0.0f;
    std::vector<gui_message_box_c*> boxes_;
};

// The frame whose description script is running (null outside one).
gui_frame_c*& gui_current_frame();


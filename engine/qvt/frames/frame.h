// The frame layer: a screen (Frame_c) is a named intrusive list of frame
// objects (FrameObject_c) in normalized screen units (0..1 left to right and
// top to bottom). The head object is drawn first and gets input first. Every
// object carries, as a virtual base, its activator (FrameActivator_c): an
// on/off state machine with a fade value, an ARGB colour and an alpha, which
// the frame drives as a hover highlight.
//
// Registered frames live on one global list whose head is the front-most
// frame: input goes front to back, drawing back to front (frames_module.h).
//
// Other names: `raise` is bring_to_front; `get_color` is the activator's
// colour. The gui layer (engine/gui) derives its controls and frames from
// these classes; contains_point is its rectangle test in virtual pixels.
#pragma once

#include "engine/qvt/camera/value_fader.h"

#include <bit>
#include <cstdint>

class Frame_c;
class FrameObject_c;
struct FrameTooltip_s;

// Activator flags (set whole by Frame_Object_Flags).
enum : std::uint32_t {
    FRAME_STATE_HIDDEN = 0x2,         // neither drawn nor hit-tested; is_on answers false
    FRAME_STATE_DRAGGABLE = 0x4,      // a left press starts a drag; wants every mouse event
    FRAME_STATE_FADE_FOLLOW = 0x8,    // with 0x10: the colour's alpha follows the fade
    FRAME_STATE_FADE_COLOUR = 0x10,   // the colour's alpha is driven by the fade
    FRAME_STATE_NO_SNAP = 0x20,       // the position is not snapped to the 1024 x 768 grid
    FRAME_STATE_MOUSE_OPAQUE = 0x40,  // the frame takes the mouse while the pointer is over it
    FRAME_STATE_CLICKABLE = 0x80,     // counts as a clickable object for the cursor
    FRAME_STATE_ALWAYS_ON = 0x100,    // switched on even without the mouse over it
    FRAME_STATE_BLINK = 0x200,        // on for 0.6 s of every second without the mouse
};

// Editor flag that hides an object from drawing and input.
constexpr std::uint32_t FRAME_EDITOR_HIDDEN = 0x4;

// Object kind codes.
enum : std::int32_t {
    FRAME_KIND_PICTURE = 1,
    FRAME_KIND_SIMPLE_TEXT = 2,
    FRAME_KIND_MENU_TEXT = 3,
    FRAME_KIND_TRIGGER_TEXT = 4,
    FRAME_KIND_SLIDER = 5,
    FRAME_KIND_LIST_TEXT = 6,
    FRAME_KIND_TEXT_INPUT = 7,
    FRAME_KIND_BUTTON = 8,
    FRAME_KIND_SCROLL_PICTURE = 9,
    FRAME_KIND_TILED_PICTURE = 10,
    FRAME_KIND_MULTI_PICTURE = 11,
    FRAME_KIND_MESH = 12,
    FRAME_KIND_CHECKBOX = 13,
    FRAME_KIND_PARTICLE = 14,
    FRAME_KIND_VIDEO = 16,
    FRAME_KIND_FILLED_RECT = 17,
    FRAME_KIND_CLIPPER = 18,
    FRAME_KIND_ZONE = 19,
};

// Mouse event codes of one tick.
enum : std::int32_t {
    FRAME_MOUSE_NONE = 0,
    FRAME_MOUSE_LEFT_UP = 1,
    FRAME_MOUSE_LEFT_DOWN = 2,
    FRAME_MOUSE_RIGHT_UP = 3,
    FRAME_MOUSE_RIGHT_DOWN = 4,
};

// Key modifiers handed to on_key.
enum : std::uint32_t { FRAME_MOD_CTRL = 1, FRAME_MOD_SHIFT = 2, FRAME_MOD_ALT = 4 };

// The hint record a frame may fill in get_hint: the first word is the hint id.
struct FrameHint_s {
    std::int32_t id = -1;
    std::int32_t value = 0;
    char object[32] = {};
};

// What the frame needs of a particle object: switching it on and off.
class FrameParticleSwitch_c {
public:
    virtual void set_running(bool on) = 0;

protected:
    ~FrameParticleSwitch_c() = default;
};

class FrameActivator_c {
public:
    enum : std::uint32_t { STATE_ON = 0, STATE_OFF = 1, STATE_SWITCHING_ON = 2, STATE_SWITCHING_OFF = 3 };

    // Alpha 255, off, fader at rest, fade times 1 s, flags 0, white.
    FrameActivator_c();
    FrameActivator_c(const FrameActivator_c&) = delete;
    FrameActivator_c& operator=(const FrameActivator_c&) = delete;
    virtual ~FrameActivator_c() = default;

    // Switches on or off (fading); `uncovered` is the frame's word and not
    // used here.
    virtual void activate(bool on, bool uncovered);
    // Not hidden, and on or switching on.
    virtual bool is_on() const;
    // Advances a running fade and keeps the colour's alpha; kinds override it
    // to draw as well.
    virtual void update(double dt);
    // Off at once, fade value 0.
    virtual void reset_off();
    // Sets (set) or clears the bits of mask.
    virtual void set_flags(std::uint32_t mask, bool set);

    // Alpha 0..255 (clamped); how the fade and the colour follow depends on
    // flag 0x10 and the state.
    void set_alpha(std::int32_t a);
    // Whether set_alpha(a) would leave the activator exactly as it is: the
    // alpha, the fade at rest where that call puts it and the colour's
    // alpha to match. Never while a fade runs (that call would retarget or
    // settle it).
    bool alpha_at_rest(std::int32_t a) const;
    std::int32_t alpha() const { return alpha_; }
    // Starts a fade toward the state's end (2 in, 3 out) at the rate of a
    // full fade from where the value stands; other states are stored only.
    void set_state(std::uint32_t s);
    std::uint32_t state() const { return state_; }
    std::uint32_t flags() const { return flags_; }
    void set_colour(std::uint32_t argb) { colour_ = argb; }
    std::uint32_t colour() const { return colour_; }
    void set_fade_times(float on, float off) {
        activation_time_ = on;
        deactivation_time_ = off;
    }
    float activation_time() const { return activation_time_; }
    float deactivation_time() const { return deactivation_time_; }
    const ValueFader& fader() const { return fader_; }

private:
    void set_colour_alpha(std::uint32_t a) { colour_ = (colour_ & 0x00FFFFFFu) | (a & 0xFFu) << 24; }

    std::uint32_t flags_ = 0;
    std::uint32_t colour_ = 0xFFFFFFFFu;
    std::int32_t alpha_ = 255;
    ValueFader fader_ = ValueFader_Make(0.0f);
    float activation_time_ = 1.0f;
    float deactivation_time_ = 1.0f;
    std::uint32_t state_ = STATE_OFF;
};

inline bool FrameActivator_c::alpha_at_rest(std::int32_t a) const {
    const std::int32_t clamped = a < 0 ? 0 : a > 255 ? 255 : a;
    if (alpha_ != clamped) return false;
    // What set_alpha writes: the fade's value and target at alpha / 255 and
    // the colour's alpha at alpha, or both at 0 while a fade-driven colour
    // is off; compared bit for bit, as a write would leave them.
    std::uint32_t shown = static_cast<std::uint32_t>(clamped);
    float level = static_cast<float>(clamped) / 255.0f;
    if ((flags_ & FRAME_STATE_FADE_COLOUR) != 0 && state_ != STATE_ON) {
        if (state_ != STATE_OFF) return false;
        shown = 0;
        level = 0.0f;
    }
    return std::bit_cast<std::uint32_t>(fader_.value) == std::bit_cast<std::uint32_t>(level) &&
           std::bit_cast<std::uint32_t>(fader_.target) == std::bit_cast<std::uint32_t>(level) &&
           std::bit_cast<std::uint64_t>(fader_.remaining) == 0u && (colour_ >> 24) == shown;
}

struct FramePoint_s {
    float x, y;
};

struct FrameRect_s {
    float x0, y0, x1, y1;
};

class FrameObject_c : public virtual FrameActivator_c {
public:
    static constexpr std::uint32_t kNameLimit = 31;
    static constexpr std::uint32_t kTemplateNameLimit = 63;
    static constexpr float kClickTimer = 0.3f;

    explicit FrameObject_c(std::int32_t kind = 0);
    ~FrameObject_c() override;

    // The pixel point, in normalized units, within x..x+w, y..y+h (edges in).
    virtual bool hit_test(std::int32_t px, std::int32_t py);
    // Draggable objects want every event; others left and right presses.
    virtual bool wants_event(std::int32_t event);
    virtual void on_mouse_event(std::int32_t event) { (void)event; }
    virtual void set_position(float px, float py);
    virtual void set_position_vec(const float xy[2]) { set_position(xy[0], xy[1]); }
    virtual void restore_resources() {}
    virtual void release_resources() {}
    // Objects of one group share render state (0: none).
    virtual std::int32_t render_group() { return 0; }
    // Switches render state unless the previous object has the same group
    // and kind.
    virtual void begin_render(FrameObject_c* previous);
    virtual void begin_render_state() {}
    virtual void end_render_state() {}
    virtual bool on_char(std::uint32_t ch) {
        (void)ch;
        return false;
    }
    virtual FrameParticleSwitch_c* particle_instance() { return nullptr; }
    // When the object's description has ended.
    virtual void on_described() {}
    // Re-applies the described settings (the base: the alpha).
    virtual void apply_settings() { set_alpha(alpha()); }
    // The fade, then the position snapped to half-pixel centres of a
    // 1024 x 768 grid (unless flag 0x20).
    void update(double dt) override;
    // The gui layer's rectangle test in its own units.
    virtual bool contains_point(float px, float py);

    void set_position(const FramePoint_s& p) { set_position(p.x, p.y); }
    void set_size(float width, float height) {
        w = width;
        h = height;
    }
    FrameRect_s get_rect() const { return {x, y, x + w, y + h}; }

    // Keeps the first 31 characters.
    void set_name(const char* name);
    const char* name() const { return name_; }
    // Keeps the first 63 characters and marks the object as made from it.
    void set_template(const char* file_name);
    bool from_template() const { return from_template_ != 0; }
    const char* template_name() const { return template_name_; }
    std::int32_t kind() const { return kind_; }

    void set_enabled(bool on) { disabled_ = on ? 0 : 1; }
    bool is_enabled() const { return disabled_ == 0; }
    // Neither the hidden activator flag nor the hiding editor flag.
    bool is_visible() const {
        return (flags() & FRAME_STATE_HIDDEN) == 0 && (editor_flags & FRAME_EDITOR_HIDDEN) == 0;
    }
    bool is_mouse_opaque() const { return (flags() & FRAME_STATE_MOUSE_OPAQUE) != 0; }
    // The frames module's record of that name; empty or unknown clears it.
    void set_tooltip(const char* name);
    FrameTooltip_s* tooltip() const { return tooltip_; }
    std::int32_t blend_operation() const { return blend_op; }
    std::int32_t source_blend() const { return blend_src; }
    std::int32_t destination_blend() const { return blend_dst; }

    // Objects that their frame keeps above all others (message boxes); the
    // frame counts those it holds, so that keeping them there costs nothing
    // while there are none.
    bool keeps_on_top() const { return keeps_on_top_ != 0; }

    void start_click_timer(bool right) { click_timers_[right ? 1 : 0] = kClickTimer; }
    void stop_click_timer(bool right) { click_timers_[right ? 1 : 0] = 0.0f; }
    bool click_timer_running(bool right) const { return click_timers_[right ? 1 : 0] > 0.0f; }
    void tick_click_timers(double dt);

    FrameObject_c* next() const { return next_; }
    FrameObject_c* prev() const { return prev_; }
    // The frame whose list holds the object, or null.
    Frame_c* list_frame() const { return list_; }

    float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
    // Where a dragged object returns to.
    float home_x = 0.0f, home_y = 0.0f;
    // Blend operation and factors (Direct3D codes): add, source alpha,
    // inverse source alpha.
    std::int32_t blend_op = 1, blend_src = 5, blend_dst = 6;
    // Bit 4 hides the object like the hidden activator flag; the others are
    // carried.
    std::uint32_t editor_flags = 0;

protected:
    // Marks the object for good as one kept on top (see keeps_on_top).
    void mark_kept_on_top();

private:
    friend class Frame_c;
    std::uint8_t from_template_ = 0;
    std::uint8_t keeps_on_top_ = 0;
    char template_name_[kTemplateNameLimit + 1] = {};
    char name_[kNameLimit + 1] = {};
    std::uint8_t disabled_ = 0;
    std::int32_t kind_;
    FrameTooltip_s* tooltip_ = nullptr;
    float click_timers_[2] = {0.0f, 0.0f};
    FrameObject_c* next_ = nullptr;
    FrameObject_c* prev_ = nullptr;
    Frame_c* list_ = nullptr;
};

class Frame_c {
public:
    static constexpr std::uint32_t kNameLimit = 31;
    // Frame flags: drawn and updated, takes mouse input, takes buttons, keys
    // and the wheel and runs takt.
    static constexpr std::uint32_t kActive = 0x1;
    static constexpr std::uint32_t kMouse = 0x2;
    static constexpr std::uint32_t kButtons = 0x4;
    static constexpr std::uint32_t kAllOn = 0x7;

    // An empty frame; with `register_frame`, in front of every registered frame.
    explicit Frame_c(bool register_frame);
    // Named after the script's file name, built by running it through "exec";
    // a script that cannot run is fatal.
    Frame_c(const char* script_path, bool register_frame);
    Frame_c(const Frame_c&) = delete;
    Frame_c& operator=(const Frame_c&) = delete;
    // Deletes every object, head first, then leaves the list of frames.
    virtual ~Frame_c();

    // When flag 1 is set: takt (flag 4), then every visible object head to
    // tail is moved to the frame origin plus its own position and updated
    // (drawn), with render state shared within runs of one group and kind and
    // the object after a clipper scissored to the clipper's rectangle.
    virtual void update(double dt);
    virtual bool on_click(const char* name);
    virtual void on_left_release() {}
    virtual void on_left_press_done(bool handled) { (void)handled; }
    virtual void on_wheel(float delta) { (void)delta; }
    virtual bool on_right_click(const char* name);
    virtual bool on_double_click(const char* name);
    virtual bool on_right_double_click(const char* name);
    virtual void takt(double dt) { (void)dt; }
    virtual void on_activate() {}
    virtual void on_deactivate() {}
    // True lets the key go on to the frames behind. The default takes a
    // press without modifiers: Escape clicks "btn_cancel", Enter and keypad
    // Enter "btn_ok".
    virtual bool on_key(std::uint8_t code, bool pressed, std::uint32_t modifiers);
    virtual bool on_drag_start(const char* name);
    virtual bool on_drop(const char* dragged, const char* target);
    virtual bool on_drop_fallback(const char* dragged, const char* target);
    virtual void on_drag_cancel(const char* name) { (void)name; }
    virtual bool get_hint(FrameHint_s* hint);
    // Offers the character to the objects head to tail; true at the first
    // that takes it.
    virtual bool on_char(std::uint32_t ch);

    // The first object of the name from the head, or null; with fatal a
    // missing object ends the program.
    FrameObject_c* find_object(const char* name, bool fatal) const;
    // The object under the pixel point nearest the tail, or null.
    FrameObject_c* object_at(std::int32_t px, std::int32_t py) const;
    // The next object under the point after `current` (tail to head), or the
    // first when current is not under it or is the last; null when none.
    FrameObject_c* next_object_at(std::int32_t px, std::int32_t py, FrameObject_c* current) const;
    // Links the object at the tail (at_end) or at the head; an object in
    // another list is unlinked from it first.
    void add_object(FrameObject_c* object, bool at_end);
    // Links the object directly after (above) the reference, which must be
    // in this list; an object in another list is unlinked from it first.
    void link_after(FrameObject_c* object, FrameObject_c* reference);
    // Unlinks the object without deleting it; an object of another list is
    // left alone.
    void detach_object(FrameObject_c* object);
    void delete_object(FrameObject_c* object);
    void delete_all_objects();
    void restore_resources();
    void release_resources();
    bool holds(const FrameObject_c* object) const { return object != nullptr && object->list_ == this; }

    FrameObject_c* head() const { return head_; }
    FrameObject_c* tail() const { return tail_; }
    // A stamp taken whenever an object joins or leaves the list or one of
    // its objects is renamed; stamps grow over all frames, so a lookup by
    // name that failed stays failed while the stamp it saw holds.
    std::uint64_t objects_stamp() const { return objects_stamp_; }
    // How many of the list's objects are kept on top.
    std::uint32_t kept_on_top_count() const { return kept_on_top_; }

    void set_name(const char* name);
    const char* name() const { return name_; }

    void set_position(const float origin[2]) {
        x = origin[0];
        y = origin[1];
    }
    void set_flags(std::uint32_t f) { flags_ = f; }
    std::uint32_t flags() const { return flags_; }
    bool is_active() const { return flags_ != 0; }
    // Sets or clears flag 4, only while flag 1 is set.
    void set_takt(bool on);
    // Flags 7 or 0, particles switched along; on: in front, on_activate and
    // the next input pass skipped; off (from on): objects reset, a drag
    // aborted, on_deactivate.
    void set_active(bool on);
    // To the front, behind the topmost frames.
    void bring_to_front();
    void set_topmost(bool on) {
        topmost_ = on ? 1 : 0;
        bring_to_front();
    }
    bool is_topmost() const { return topmost_ != 0; }
    void set_key_transparent(bool on) { key_transparent_ = on ? 1 : 0; }
    bool is_key_transparent() const { return key_transparent_ != 0; }
    bool skips_next_input() const { return skip_input_once_ != 0; }
    FramePoint_s drag_offset() const { return drag_offset_; }
    FrameObject_c* dragged() const { return dragged_; }
    bool is_registered() const { return registered_; }
    Frame_c* next_frame() const { return next_frame_; }
    Frame_c* prev_frame() const { return prev_frame_; }

    // The input pass of this frame (frames_input.cpp).
    void process_input(double dt);

    // The origin.
    float x = 0.0f, y = 0.0f;

private:
    friend class ModuleFrames_c;
    friend class FrameObject_c;
    friend void move_frame_after(Frame_c* frame, Frame_c* after);
    void unlink(FrameObject_c* object);
    void restamp();
    // An object of the list is being destroyed.
    void object_gone(FrameObject_c* object);
    void link_frame_at_head();
    void unlink_frame();
    bool start_drag_at(FrameObject_c* object, const float home[2], FramePoint_s mouse);
    void return_dragged_home();
    void finish_drag(std::int32_t px, std::int32_t py);
    void abort_drag();

    char name_[kNameLimit + 1] = {};
    FrameObject_c* head_ = nullptr;
    FrameObject_c* tail_ = nullptr;
    std::uint64_t objects_stamp_ = 0;
    std::uint32_t kept_on_top_ = 0;
    std::uint32_t flags_ = kActive;
    std::uint8_t topmost_ = 0;
    std::uint8_t key_transparent_ = 0;
    std::uint8_t skip_input_once_ = 0;
    FrameObject_c* dragged_ = nullptr;
    FramePoint_s drag_offset_{0.0f, 0.0f};
    bool registered_ = false;
    Frame_c* next_frame_ = nullptr;
    Frame_c* prev_frame_ = nullptr;
};

// ---- the frame list ---------------------------------------------------------------------

// The front-most registered frame, and the first of the list with the name.
Frame_c* first_frame();
Frame_c* find_frame(const char* name);
// Switches off every frame with flags other than keep.
void deactivate_frames_except(Frame_c* keep);
// Sets or clears flags 2 and 4 together on every active frame but keep.
void set_frames_input_except(bool on, Frame_c* keep);
// Relinks frame right behind after (when after is on the list).
void move_frame_after(Frame_c* frame, Frame_c* after);
// The frame whose description script is running.
Frame_c* current_building_frame();

// The frame layer: a screen (Frame_c) is an intrusive list of frame objects
// (FrameObject_c), drawn once per frame from the head to the tail, so the
// tail lies on top. Each object carries, as a virtual base, its activator
// (FrameActivator_c): alpha, colour, fades, state flags and the draw step.
// Object positions are relative to their frame: the frame's update moves
// each object to the frame position plus its own around its draw step.
#pragma once

#include "engine/qvt/kernel/module.h"

#include <cstdint>

class Frame_c;

// State flags of an activator.
enum : std::uint32_t {
    FRAME_STATE_HIDDEN = 0x2,  // not drawn
};

class FrameActivator_c {
public:
    FrameActivator_c() = default;
    FrameActivator_c(const FrameActivator_c&) = delete;
    FrameActivator_c& operator=(const FrameActivator_c&) = delete;
    virtual ~FrameActivator_c() = default;

    // Starts a fade of the alpha to `target` over `seconds` (0: at once).
    virtual void fade_to(std::int32_t target, float seconds);
    // Advances a running fade by dt seconds.
    virtual void update_activation(float dt);
    // Draws the object; a plain activator draws nothing.
    virtual void draw_step(float dt) { (void)dt; }
    // Sets (on) or clears the bits of mask.
    virtual void set_state_flags(std::uint32_t mask, bool on);

    // Alpha 0..255 (clamped); the colour's alpha byte follows it and a
    // running fade stops.
    void set_alpha(std::int32_t alpha);
    std::int32_t alpha() const { return alpha_; }
    // The colour's red, green and blue; its alpha byte stays the alpha's.
    void set_colour_rgb(std::uint32_t rgb) { colour_ = (colour_ & 0xFF000000u) | (rgb & 0x00FFFFFFu); }
    std::uint32_t colour() const { return colour_; }
    std::uint32_t state_flags() const { return state_flags_; }
    bool fading() const { return fade_seconds_ > 0.0f; }

private:
    std::int32_t alpha_ = 255;
    std::uint32_t colour_ = 0xFFFFFFFFu;
    std::uint32_t state_flags_ = 0;
    float fade_from_ = 255.0f;
    std::int32_t fade_target_ = 255;
    float fade_seconds_ = 0.0f;
    float fade_elapsed_ = 0.0f;
};

struct FramePoint_s {
    float x, y;
};

struct FrameRect_s {
    float x0, y0, x1, y1;
};

class FrameObject_c : public virtual FrameActivator_c {
public:
    static constexpr std::uint32_t kNameLimit = 31;

    explicit FrameObject_c(std::int32_t kind = 0) : kind_(kind) {}
    ~FrameObject_c() override;

    // Inside the rectangle x..x+w, y..y+h (bounds inclusive).
    virtual bool contains_point(float px, float py);
    virtual void set_position(float px, float py);
    virtual void set_position(const FramePoint_s& p) { set_position(p.x, p.y); }
    // The per-frame step, with the object drawn before this one (or null).
    virtual void step(FrameObject_c* previous) { (void)previous; }
    // A character typed while the object has the keyboard; true when taken.
    virtual bool on_char(char16_t c) {
        (void)c;
        return false;
    }

    void set_size(float width, float height) {
        w = width;
        h = height;
    }
    FrameRect_s get_rect() const { return {x, y, x + w, y + h}; }

    // Keeps the first 31 characters.
    void set_name(const char* name);
    const char* name() const { return name_; }
    std::int32_t kind() const { return kind_; }

    FrameObject_c* next() const { return next_; }
    FrameObject_c* prev() const { return prev_; }
    // The frame whose list holds the object, or null.
    Frame_c* list_frame() const { return list_; }

    float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
    // Blend operation and factors (Direct3D numbers): add, source alpha,
    // inverse source alpha.
    std::uint32_t blend_op = 1, blend_src = 5, blend_dst = 6;
    // Bit 4: left out of the frame's update.
    std::uint32_t exclude_flags = 0;

private:
    friend class Frame_c;
    char name_[kNameLimit + 1] = {};
    std::int32_t kind_;
    FrameObject_c* next_ = nullptr;
    FrameObject_c* prev_ = nullptr;
    Frame_c* list_ = nullptr;
};

class Frame_c {
public:
    static constexpr std::uint32_t kNameLimit = 31;
    // Frame flags.
    static constexpr std::uint32_t kActive = 0x1;
    static constexpr std::uint32_t kPerFrameHook = 0x4;

    // With `register_frame`, the frame joins the frames module's list.
    explicit Frame_c(bool register_frame);
    Frame_c(const Frame_c&) = delete;
    Frame_c& operator=(const Frame_c&) = delete;
    // Deletes every object of the list, head first, then leaves the list of
    // frames.
    virtual ~Frame_c();

    // When active: the hook (flag 4), then for each object from head to tail
    // that is neither hidden nor excluded: moved to the frame position plus
    // its own, its step, its draw step (unless its step hid it), moved back.
    virtual void update(float dt);
    virtual void per_frame_hook() {}

    // Links the object at the tail (at_end) or at the head; an object in
    // another list is unlinked from it first.
    void add_object(FrameObject_c* object, bool at_end);
    // Links the object directly after (above) the reference, which must be
    // in this list; an object in another list is unlinked from it first.
    void link_after(FrameObject_c* object, FrameObject_c* reference);
    // Unlinks the object without deleting it; an object of another list is
    // left alone.
    void detach_object(FrameObject_c* object);
    // Unlinks and deletes the object.
    void delete_object(FrameObject_c* object);
    // The first object of the name from the head, or null; with fatal a
    // missing object ends the program.
    FrameObject_c* find_object(const char* name, bool fatal) const;
    bool holds(const FrameObject_c* object) const { return object != nullptr && object->list_ == this; }

    FrameObject_c* head() const { return head_; }
    FrameObject_c* tail() const { return tail_; }

    void set_name(const char* name);
    const char* name() const { return name_; }

    float x = 0.0f, y = 0.0f;
    std::uint32_t flags = kActive;

private:
    void unlink(FrameObject_c* object);

    char name_[kNameLimit + 1] = {};
    FrameObject_c* head_ = nullptr;
    FrameObject_c* tail_ = nullptr;
    bool registered_ = false;
    Frame_c* next_frame_ = nullptr;
    Frame_c* prev_frame_ = nullptr;
    friend class ModuleFrames_c;
};

// The frames module: the list of registered frames.
class ModuleFrames_c : public Module_c {
public:
    ModuleFrames_c() : Module_c("ModuleFrames_c") {}
    static ModuleFrames_c* get();

    Frame_c* first_frame() const { return first_; }
    Frame_c* last_frame() const { return last_; }

private:
    friend class Frame_c;
    Frame_c* first_ = nullptr;
    Frame_c* last_ = nullptr;
};

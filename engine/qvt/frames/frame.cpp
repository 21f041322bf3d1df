#include "engine/qvt/frames/frame.h"

#include "engine/qvt/kernel/fatal_error.h"

#include <cstring>

// ---- FrameActivator_c -------------------------------------------------------------------

void FrameActivator_c::set_alpha(std::int32_t alpha) {
    alpha_ = alpha < 0 ? 0 : alpha > 255 ? 255 : alpha;
    colour_ = (colour_ & 0x00FFFFFFu) | static_cast<std::uint32_t>(alpha_) << 24;
    fade_seconds_ = 0.0f;
    fade_target_ = alpha_;
}

void FrameActivator_c::fade_to(std::int32_t target, float seconds) {
    if (seconds <= 0.0f) {
        set_alpha(target);
        return;
    }
    fade_from_ = static_cast<float>(alpha_);
    fade_target_ = target < 0 ? 0 : target > 255 ? 255 : target;
    fade_seconds_ = seconds;
    fade_elapsed_ = 0.0f;
}

void FrameActivator_c::update_activation(float dt) {
    if (fade_seconds_ <= 0.0f) return;
    fade_elapsed_ += dt;
    if (fade_elapsed_ >= fade_seconds_) {
        set_alpha(fade_target_);
        return;
    }
    const float t = fade_elapsed_ / fade_seconds_;
    const float seconds = fade_seconds_;
    const float elapsed = fade_elapsed_;
    const std::int32_t target = fade_target_;
    const float from = fade_from_;
    set_alpha(static_cast<std::int32_t>(from + (static_cast<float>(target) - from) * t));
    fade_seconds_ = seconds;
    fade_elapsed_ = elapsed;
    fade_target_ = target;
    fade_from_ = from;
}

void FrameActivator_c::set_state_flags(std::uint32_t mask, bool on) {
    if (on)
        state_flags_ |= mask;
    else
        state_flags_ &= ~mask;
}

// ---- FrameObject_c ----------------------------------------------------------------------

FrameObject_c::~FrameObject_c() {
    if (list_ != nullptr) list_->detach_object(this);
}

bool FrameObject_c::contains_point(float px, float py) {
    return px >= x && px <= x + w && py >= y && py <= y + h;
}

void FrameObject_c::set_position(float px, float py) {
    x = px;
    y = py;
}

void FrameObject_c::set_name(const char* name) {
    std::size_t n = 0;
    if (name != nullptr)
        for (; n < kNameLimit && name[n] != '\0'; ++n) name_[n] = name[n];
    name_[n] = '\0';
}

// ---- Frame_c ----------------------------------------------------------------------------

ModuleFrames_c* ModuleFrames_c::get() {
    static ModuleFrames_c module;
    return &module;
}

Frame_c::Frame_c(bool register_frame) : registered_(register_frame) {
    if (!registered_) return;
    ModuleFrames_c* m = ModuleFrames_c::get();
    prev_frame_ = m->last_;
    (m->last_ != nullptr ? m->last_->next_frame_ : m->first_) = this;
    m->last_ = this;
}

Frame_c::~Frame_c() {
    while (head_ != nullptr) delete_object(head_);
    if (!registered_) return;
    ModuleFrames_c* m = ModuleFrames_c::get();
    (prev_frame_ != nullptr ? prev_frame_->next_frame_ : m->first_) = next_frame_;
    (next_frame_ != nullptr ? next_frame_->prev_frame_ : m->last_) = prev_frame_;
}

void Frame_c::set_name(const char* name) {
    std::size_t n = 0;
    if (name != nullptr)
        for (; n < kNameLimit && name[n] != '\0'; ++n) name_[n] = name[n];
    name_[n] = '\0';
}

void Frame_c::unlink(FrameObject_c* o) {
    (o->prev_ != nullptr ? o->prev_->next_ : head_) = o->next_;
    (o->next_ != nullptr ? o->next_->prev_ : tail_) = o->prev_;
    o->next_ = o->prev_ = nullptr;
    o->list_ = nullptr;
}

void Frame_c::add_object(FrameObject_c* object, bool at_end) {
    if (object == nullptr) return;
    if (object->list_ != nullptr) object->list_->unlink(object);
    object->list_ = this;
    if (at_end) {
        object->prev_ = tail_;
        (tail_ != nullptr ? tail_->next_ : head_) = object;
        tail_ = object;
    } else {
        object->next_ = head_;
        (head_ != nullptr ? head_->prev_ : tail_) = object;
        head_ = object;
    }
}

void Frame_c::link_after(FrameObject_c* object, FrameObject_c* reference) {
    if (object == nullptr || object == reference || !holds(reference)) return;
    if (object->list_ != nullptr) object->list_->unlink(object);
    object->list_ = this;
    object->prev_ = reference;
    object->next_ = reference->next_;
    (reference->next_ != nullptr ? reference->next_->prev_ : tail_) = object;
    reference->next_ = object;
}

void Frame_c::detach_object(FrameObject_c* object) {
    if (holds(object)) unlink(object);
}

void Frame_c::delete_object(FrameObject_c* object) {
    if (object == nullptr) return;
    detach_object(object);
    delete object;
}

FrameObject_c* Frame_c::find_object(const char* name, bool fatal) const {
    if (name != nullptr)
        for (FrameObject_c* o = head_; o != nullptr; o = o->next_)
            if (std::strcmp(o->name_, name) == 0) return o;
    if (fatal)
        FatalError("UI: Frame object [%s] not found on the frame [%s], please check your media",
                   name != nullptr ? name : "", name_);
    return nullptr;
}

void Frame_c::update(float dt) {
    if ((flags & kActive) == 0) return;
    if ((flags & kPerFrameHook) != 0) per_frame_hook();
    FrameObject_c* previous = nullptr;
    for (FrameObject_c* o = head_; o != nullptr;) {
        FrameObject_c* next = o->next_;
        if ((o->state_flags() & FRAME_STATE_HIDDEN) == 0 && (o->exclude_flags & 4u) == 0) {
            const float ox = o->x, oy = o->y;
            o->x = x + ox;
            o->y = y + oy;
            o->step(previous);
            if ((o->state_flags() & FRAME_STATE_HIDDEN) == 0) o->draw_step(dt);
            o->x = ox;
            o->y = oy;
            previous = o;
        }
        o = next;
    }
}

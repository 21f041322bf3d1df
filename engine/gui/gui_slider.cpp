#include "engine/gui/gui_slider.h"

#include <algorithm>
#include <cmath>

gui_slider_c::gui_slider_c() : background_(false), knob_(false) {}

gui_slider_c::~gui_slider_c() = default;

void gui_slider_c::set_background(const char* texture_name) {
    background_.move_to(x, y);
    background_.size_to(w, h);
    background_.SetTextureByName(texture_name, true, false);
    background_.set_owner_frame(owner_frame());
}

void gui_slider_c::set_range(std::int32_t minimum, std::int32_t maximum) {
    min_ = minimum;
    max_ = maximum;
    step_ = maximum != minimum ? 1.0f / static_cast<float>(maximum - minimum) : 0.0f;
}

std::int32_t gui_slider_c::set_value(std::int32_t value) {
    const std::int32_t lo = std::min(min_, max_), hi = std::max(min_, max_);
    value = std::clamp(value, lo, hi);
    slider_flags |= GUI_SLIDER_SET_BY_CODE;
    if (max_ == min_) {
        position_ = 1.0f;
        return value;
    }
    position_ = static_cast<float>(value - min_) / static_cast<float>(max_ - min_);
    return value - min_;
}

std::int32_t gui_slider_c::get_value() {
    if (position_ < 0.0f) position_ = 0.0f;
    float t = position_;
    if ((slider_flags & GUI_SLIDER_SNAP) != 0) {
        const float r = static_cast<float>(std::max(max_ - min_, 1));
        t = std::round(r * t) / r;
    }
    return static_cast<std::int32_t>(std::lround(static_cast<float>(max_ - min_) * t)) + min_;
}

void gui_slider_c::step(bool backwards) {
    if ((slider_flags & GUI_SLIDER_LOCKED) != 0) return;
    position_ = backwards ? std::max(position_ - step_, 0.0f) : std::min(position_ + step_, 1.0f);
    slider_flags |= GUI_SLIDER_SET_BY_CODE;
}

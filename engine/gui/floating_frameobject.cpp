#include "engine/gui/floating_frameobject.h"

#include <cmath>
#include <cstring>

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"
#include "engine/zv/text.h"

namespace gui_ffo_impl {

// A configuration integer: 0 when missing, empty or not a number.
std::int32_t config_int(const servlib::block_par_c* config, const char16_t* key) {
    if (config == nullptr) return 0;
    const servlib::bp_str_t* text = config->get_par(key);
    std::int32_t value = 0;
    if (text == nullptr || text->length() == 0 || !servlib::wstr_to_int(text->c_str(), value)) return 0;
    return value;
}

// A configuration float: 0 when missing or empty.
float config_float(const servlib::block_par_c* config, const char16_t* key) {
    if (config == nullptr) return 0.0f;
    const servlib::bp_str_t* text = config->get_par(key);
    if (text == nullptr || text->length() == 0) return 0.0f;
    return zv::wstrToFloat(text->c_str());
}

}  // namespace gui_ffo_impl

// ---- gui_floating_frameobject_c ---------------------------------------------------------

gui_floating_frameobject_c::gui_floating_frameobject_c(ffo_type_e kind, gui_frame_c* owner)
    : gui_frameobject_c(0), kind_(kind) {
    set_owner_frame(owner);
    gui_flags |= GUI_NOT_HIT_TESTABLE;
}

void gui_floating_frameobject_c::set_world_position(const float position[4]) {
    std::memcpy(world_position_, position, sizeof world_position_);
}

void gui_floating_frameobject_c::create_hooked(servlib::hook_s& hook, ffo_type_e kind, gui_frame_c* owner,
                                               const servlib::block_par_c* config) {
    // Owned by the frame the caller links it into; the hook only refers.
    if (kind == FFO_PROGRESSBAR)
        hook.set_target(new gui_ffo_progressbar_c(kind, owner, config));
    else if (kind >= FFO_TEXT_FIRST && kind <= FFO_TEXT_LAST)
        hook.set_target(new gui_ffo_text_c(kind, owner, config));
}

// ---- gui_ffo_text_c ---------------------------------------------------------------------

gui_ffo_text_c::gui_ffo_text_c(ffo_type_e kind, gui_frame_c* owner, const servlib::block_par_c* config)
    : gui_floating_frameobject_c(kind, owner) {
    (void)config;
    show_parts(false);
}

void gui_ffo_text_c::set_text(const char16_t* text) { text_ = text != nullptr ? text : u""; }

void gui_ffo_text_c::set_counters(std::int32_t bonus, std::int32_t penalty, std::int32_t number) {
    bonus_ = bonus;
    penalty_ = penalty;
    number_ = number;
}

void gui_ffo_text_c::show_parts(bool show) { parts_shown_ = show; }

// ---- gui_ffo_progressbar_c --------------------------------------------------------------

gui_ffo_progressbar_c::gui_ffo_progressbar_c(ffo_type_e kind, gui_frame_c* owner,
                                             const servlib::block_par_c* config)
    : gui_floating_frameobject_c(kind, owner) {
    using namespace gui_ffo_impl;
    width_ = config_int(config, u"width");
    height_ = config_int(config, u"height");
    offset_x_ = config_int(config, u"offset_x");
    offset_y_ = config_int(config, u"offset_y");
    bg_width_ = config_float(config, u"bg_width");
    bg_height_ = config_float(config, u"bg_height");
    set_value(1.0f);
}

void gui_ffo_progressbar_c::set_value(float fraction) {
    value_ = fraction;
    source_ = fraction <= 0.3f ? fill_source_e::low : fraction <= 0.6f ? fill_source_e::few : fill_source_e::full;
    // std::nearbyint rounds halves to even in the default rounding mode.
    const double filled = std::nearbyint(static_cast<double>(width_) * static_cast<double>(fraction));
    filled_ = std::isfinite(filled) ? static_cast<std::int32_t>(filled < 0.0 ? 0.0 : filled) : 0;
}

void gui_ffo_progressbar_c::set_screen_offset(float dx, float dy) {
    screen_offset_[0] = dx;
    screen_offset_[1] = dy;
}

// ---- gui_frame_c::add_named_ffo -------------------------------------------------------

void gui_frame_c::add_named_ffo(servlib::hook_s& hook, std::int32_t type, const char16_t* name,
                                const servlib::block_par_c* config) {
    servlib::hook_target_c* before = hook.target;
    gui_floating_frameobject_c::create_hooked(hook, static_cast<ffo_type_e>(type), this, config);
    if (hook.target == nullptr || hook.target == before) return;
    auto* object = static_cast<gui_floating_frameobject_c*>(hook.target);
    char narrow[gui_frameobject_c::kNameLimit + 1];
    std::uint32_t n = 0;
    if (name != nullptr)
        for (; n < gui_frameobject_c::kNameLimit && name[n] != u'\0'; ++n)
            narrow[n] = name[n] < 0x80 ? static_cast<char>(name[n]) : '?';
    narrow[n] = '\0';
    object->set_name(narrow);
    add_object(object, false);
    refresh_object_order();
}

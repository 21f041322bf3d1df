// Floating frame objects: gui controls that live in a screen frame but hang
// at a point of the 3D world (a unit's life bar over the battle board). The
// frame owns its objects; owners that address one again keep a weak
// reference (servlib::hook_s) that the object clears when it is destroyed,
// so an owner finds a null target and makes a new object when it needs one.
//
// So far the objects keep what they are given and the life bar its numbers;
// projecting, drawing and painting the bar's canvas come with the floating
// objects' drawing. The frame makes them with gui_frame_c::add_named_ffo.
//
// (Other places call gui_ffo_progressbar_c::set_value set_fill,
// gui_floating_frameobject_c::set_world_position set_anchor,
// gui_frameobject_c::destroy remove, set_screen_offset set_offset,
// gui_ffo_text_c::set_counters set_markers, show_parts show_details.)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/gui/gui_frame.h"
#include "engine/servlib/memory/hook.h"

namespace servlib {
class block_par_c;
}

// The kind of floating object a frame makes: 1..7 info texts, 8 and 10..14
// flying texts, 9 the life bar; 0 and 15 and above make nothing.
enum ffo_type_e : std::int32_t {
    FFO_NONE = 0,
    FFO_TEXT_FIRST = 1,  // 1..5 a battle unit's caption by side, 6 arena info, 7 temporary info
    FFO_TEXT_LAST = 7,
    FFO_FLYING_DAMAGE = 8,
    FFO_PROGRESSBAR = 9,
    FFO_FLYING_TREASURE = 10,
    FFO_KIND_END = 15,
};

class gui_floating_frameobject_c : public gui_frameobject_c {
public:
    gui_floating_frameobject_c(ffo_type_e kind, gui_frame_c* owner);

    // The world point the object follows (x, y, z, w; w is kept, placement
    // takes it as 1).
    virtual void set_world_position(const float position[4]);
    // A screen offset added after projection; only the life bar keeps one.
    virtual void set_screen_offset(float dx, float dy) { (void)dx, (void)dy; }

    const float* world_position() const { return world_position_; }
    ffo_type_e kind() const { return kind_; }

    // Makes an object of the kind into the hook (unlinked from its old
    // target first): the info texts (1..7) and the life bar (9). Kinds that
    // make nothing here leave the hook as it was: kind 10 (made only
    // unnamed), the flying texts and unknown kinds.
    static void create_hooked(servlib::hook_s& hook, ffo_type_e kind, gui_frame_c* owner,
                              const servlib::block_par_c* config);

private:
    alignas(16) float world_position_[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    ffo_type_e kind_;
};

// The life bar over a battle unit (kind 9), sized by its configuration block
// ("width", "height", "offset_x", "offset_y", "bg_width", "bg_height").
class gui_ffo_progressbar_c final : public gui_floating_frameobject_c {
public:
    // Which source pictures paint the fill.
    enum class fill_source_e { low, few, full };

    gui_ffo_progressbar_c(ffo_type_e kind, gui_frame_c* owner, const servlib::block_par_c* config);

    // The fill fraction (0..1): the painted columns are width x fraction,
    // rounded half to even, in the low pictures up to 0.3, the few ones up
    // to 0.6, the full ones above.
    void set_value(float fraction);
    void set_screen_offset(float dx, float dy) override;

    float value() const { return value_; }
    std::int32_t filled_columns() const { return filled_; }
    fill_source_e fill_source() const { return source_; }
    const float* screen_offset() const { return screen_offset_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::int32_t offset_x() const { return offset_x_; }
    std::int32_t offset_y() const { return offset_y_; }
    float bg_width() const { return bg_width_; }
    float bg_height() const { return bg_height_; }

private:
    float screen_offset_[2] = {0.0f, 0.0f};
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t offset_x_ = 0;
    std::int32_t offset_y_ = 0;
    float bg_width_ = 0.0f;
    float bg_height_ = 0.0f;
    float value_ = 0.0f;
    std::int32_t filled_ = 0;
    fill_source_e source_ = fill_source_e::full;
};

// The info caption of kinds 1..7: over a battle unit, its number of units
// flanked by its bonus and penalty badges and its battle number. So far it
// keeps what it is given; laying out and drawing its pictures come with the
// frame UI's render side.
class gui_ffo_text_c final : public gui_floating_frameobject_c {
public:
    gui_ffo_text_c(ffo_type_e kind, gui_frame_c* owner, const servlib::block_par_c* config);

    // The caption after the kind's tag.
    void set_text(const char16_t* text);
    // The badge counts and the battle number.
    void set_counters(std::int32_t bonus, std::int32_t penalty, std::int32_t number);
    // Shows or hides the badges and the number.
    void show_parts(bool show);

    const std::u16string& text() const { return text_; }
    std::int32_t bonus_count() const { return bonus_; }
    std::int32_t penalty_count() const { return penalty_; }
    std::int32_t number() const { return number_; }
    bool parts_shown() const { return parts_shown_; }

private:
    std::u16string text_;
    std::int32_t bonus_ = 0;
    std::int32_t penalty_ = 0;
    std::int32_t number_ = 0;
    bool parts_shown_ = false;
};

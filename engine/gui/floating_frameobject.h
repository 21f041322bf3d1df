// Floating frame objects: gui controls that live in a screen frame but hang
// at a point of the 3D world (a unit's life bar over the battle board, the
// number that rises over it). Every frame the overlay frame hands them the
// camera matrices (update_gui_objects); each projects its anchor and moves
// itself and its pictures there, or wholly beyond the top-left corner of the
// screen when the anchor is behind the camera. They never take the mouse.
//
// The frame owns its objects; owners that address one again keep a weak
// reference (servlib::hook_s) that the object clears when it is destroyed,
// so an owner finds a null target and makes a new object when it needs one.
// Kinds: 1..7 info captions (gui_ffo_text_c), 8 and 10..14 flying texts
// (gui_ffo_flying_text_c), 9 the life bar (gui_ffo_progressbar_c).
//
// Camera matrices: three consecutive row-vector 4 x 4 float matrices, the
// view, one that placement does not use, and the projection.
//
// (Other places call gui_ffo_progressbar_c::set_value set_fill,
// gui_floating_frameobject_c::set_world_position set_anchor,
// gui_frameobject_c::destroy remove, set_screen_offset set_offset,
// gui_ffo_text_c::set_counters set_markers, show_parts show_details.)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_texture.h"
#include "engine/servlib/memory/hook.h"

namespace servlib {
class block_par_c;
}
class gui_picture_c;

// The life bar's own canvas: an A8R8G8B8 managed texture of the bar's size
// raised to powers of two (1 for sizes up to 1), painted by set_value. It
// survives a plain device loss; after a forced release a reset makes it
// again, empty until the next set_value.
class gui_ffo_canvas_c final : public gui_device_texture_c {
public:
    gui_ffo_canvas_c(std::int32_t width, std::int32_t height);
    static std::int32_t pow2(std::int32_t side);
    // Creates the texture when there is none.
    void restore();
    void deviceReset() override { restore(); }
    void SetTexture(std::int32_t stage) override { bind_sharp(stage); }
    RenderTextureObject_c* get_texture() override { return m_Texture.pHandle != nullptr ? this : nullptr; }
    std::int32_t tex_width() const override { return _sizeX; }
    std::int32_t tex_height() const override { return _sizeY; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }

private:
    std::int32_t width_, height_;
};

// The kind of floating object a frame makes; 0 and 15 and above make nothing.
enum ffo_type_e : std::int32_t {
    FFO_NONE = 0,
    FFO_TEXT_FIRST = 1,  // 1..5 a battle unit's caption by side, 6 arena info, 7 temporary info
    FFO_ARENA_INFO = 6,
    FFO_MAP_INFO = 7,
    FFO_TEXT_LAST = 7,
    FFO_FLYING_DAMAGE = 8,
    FFO_PROGRESSBAR = 9,
    FFO_FLYING_TREASURE = 10,
    FFO_FLYING_KILLED = 11,
    FFO_FLYING_CURE = 12,
    FFO_FLYING_CRIT = 13,
    FFO_FLYING_MISS = 14,
    FFO_KIND_END = 15,
};

class gui_floating_frameobject_c : public gui_frameobject_c {
public:
    // Listed with its owner frame, whose per-frame step walks that list.
    gui_floating_frameobject_c(ffo_type_e kind, gui_frame_c* owner);
    ~gui_floating_frameobject_c() override;
    gui_floating_frameobject_c(const gui_floating_frameobject_c&) = delete;
    gui_floating_frameobject_c& operator=(const gui_floating_frameobject_c&) = delete;

    // Moves the object to the new owner's list of floating objects.
    void set_owner_frame(gui_frame_c* frame) override;

    // The world point the object follows (x, y, z, w; w is kept, placement
    // takes it as 1).
    virtual void set_world_position(const float position[4]);
    // The text kinds render the text; nothing here.
    virtual void set_text(const char16_t* text) { (void)text; }
    // Projects the anchor and moves the object and its pictures; nothing
    // without camera matrices.
    virtual void place(const float* camera, double dt) = 0;
    virtual void set_counters(std::int32_t bonus, std::int32_t penalty, std::int32_t number) {
        (void)bonus, (void)penalty, (void)number;
    }
    virtual void show_parts(bool show) { (void)show; }
    // A screen offset added after projection; only the life bar keeps one.
    virtual void set_screen_offset(float dx, float dy) { (void)dx, (void)dy; }
    virtual void set_alpha(std::int32_t alpha) { (void)alpha; }
    // The frame's per-frame step with the camera matrices: place.
    virtual void update_world(double dt, const float* camera) { place(camera, dt); }

    const float* world_position() const { return world_position_; }
    ffo_type_e kind() const { return kind_; }

    // A new object of the kind with its text and anchor set, or null for a
    // kind that makes nothing.
    static gui_floating_frameobject_c* create(const char16_t* text, ffo_type_e kind, gui_frame_c* owner,
                                              const servlib::block_par_c* config, const float position[4]);
    // Makes an object of the kind into the hook (unlinked from its old
    // target first); neither text nor anchor is set. Kinds that make nothing
    // here leave the hook as it was: kind 10 (made only unnamed) and unknown
    // kinds.
    static void create_hooked(servlib::hook_s& hook, ffo_type_e kind, gui_frame_c* owner,
                              const servlib::block_par_c* config);

    enum class projection_e : std::uint8_t { none, hidden, visible };
    // The anchor on the virtual screen: none without matrices, hidden when
    // behind the camera (either depth below 0).
    projection_e project(const float* camera, float& sx, float& sy) const;
    // The same for any anchor.
    static projection_e project_point(const float anchor[4], const float* camera, float& sx, float& sy);

    // How the frame's step places an object: through update_world, or (the
    // kinds whose only per-frame work is their placement) straight from the
    // object's slot, without a call to the object: a life bar, a caption
    // over a world point, a caption at a fixed place of the screen.
    enum place_mode_e : std::uint8_t {
        PLACE_UPDATE_WORLD = 0,
        PLACE_BAR = 1,
        PLACE_CAPTION = 2,
        PLACE_SCREEN_CAPTION = 3
    };

protected:
    // The next placement moves every picture (something the places follow
    // from changed).
    void forget_placement() { place_record().current = false; }
    // For kinds whose only per-frame work is their placement: while camera,
    // screen, anchor and size stay those of the last placement, the frame's
    // step passes the object by; the mode says how the step places them.
    void settle_when_unmoved(place_mode_e mode) { place_record().mode = mode; }
    // Moves the anchor up or down (a rising text), as set_world_position of
    // this class does.
    void set_anchor_height(float y);
    // The placement state: the slot of the owner's list, or the object's
    // own record while it is in none.
    gui_ffo_place_s& place_record();
    const gui_ffo_place_s& place_record() const;
    // The pictures follow the object's placement lazily: a placement records
    // the state and key they follow from, and they are moved (arrange_parts)
    // when the object draws or one of them is looked at, or before anything
    // they are arranged by changes. A camera that moves every frame then
    // costs the per-frame step one write to the object, not one to every
    // picture: the drawing that touches the pictures anyway moves them.
    // Moves the pictures where the last recorded placement puts them.
    void parts_follow() const;
    // key: the placement's key and the size it was made for.
    virtual void arrange_parts(projection_e state, const float key[4]) { (void)state, (void)key; }

private:
    friend class gui_frame_c;
    void enlist(gui_frame_c* frame);
    void delist();
    // Leaves a list that is going away, keeping the placement state.
    void unlist();

    ffo_type_e kind_;
    alignas(16) float world_position_[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    gui_ffo_place_s own_record_;
    // The owner's list of floating objects and the place in it.
    gui_frame_c* listed_in_ = nullptr;
    std::size_t listed_at_ = 0;
};

// The life bar over a battle unit (kind 9): a background with the bar on
// top, the bar showing a canvas of its own painted from nine source
// pictures whenever its value is set. Configured by its block ("width",
// "height", "offset_x", "offset_y", "bg_width", "bg_height", "bg", and the
// "lives_{full,few,low}_{left,right,center}" sources); a missing key is 0 or
// no texture.
class gui_ffo_progressbar_c final : public gui_floating_frameobject_c {
public:
    enum class fill_source_e { low, few, full };
    enum source_slot_e { LEFT = 0, RIGHT = 1, CENTER = 2 };

    gui_ffo_progressbar_c(ffo_type_e kind, gui_frame_c* owner, const servlib::block_par_c* config);
    ~gui_ffo_progressbar_c() override;

    // The fill fraction (0..1): width x fraction columns (rounded half to
    // even) painted in the low sources up to 0.3, the few ones up to 0.6,
    // the full ones above; the rest opaque black. The sources are read as
    // two-column patterns: left cap, repeated centre, right cap.
    void set_value(float fraction);
    void set_screen_offset(float dx, float dy) override;
    // Centred on the projected anchor (truncated), then the screen offset.
    void place(const float* camera, double dt) override;
    void show() override;
    void hide() override;
    // Draws the background, then the bar.
    void update(double dt) override;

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
    gui_picture_c* background() const {
        parts_follow();
        return background_.get();
    }
    gui_picture_c* bar() const {
        parts_follow();
        return bar_.get();
    }
    gui_picture_c* source(fill_source_e set, source_slot_e slot) const {
        return sources_[static_cast<int>(set) * 3 + slot].get();
    }
    gui_ffo_canvas_c* canvas() const { return canvas_; }

private:
    void arrange_parts(projection_e state, const float key[4]) override;
    // The first two columns of each source picture of the set, row by row
    // (black beyond the picture), read once: painting then only copies.
    void read_sources(fill_source_e set);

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
    std::unique_ptr<gui_picture_c> background_;
    std::unique_ptr<gui_picture_c> bar_;
    // low, few, full; left, right, center within each.
    std::unique_ptr<gui_picture_c> sources_[9];
    gui_ffo_canvas_c* canvas_ = nullptr;  // held by the bar's piece
    // Per source: height x 2 texels, filled by read_sources.
    std::vector<std::uint32_t> source_columns_[9];
    bool sources_read_[3] = {false, false, false};
};

// The info caption of kinds 1..7: a background of the kind's look with its
// caption (the kind's label tag before the text); over a battle unit (kinds
// 1..5) flanked by bonus and penalty badges and its battle number; kinds 6
// and 7 sit centred at a fixed height. Configured by the "textures" and
// "tags" blocks of its configuration.
class gui_ffo_text_c final : public gui_floating_frameobject_c {
public:
    gui_ffo_text_c(ffo_type_e kind, gui_frame_c* owner, const servlib::block_par_c* config);
    ~gui_ffo_text_c() override;

    // Renders the kind's tag and the text into the caption.
    void set_text(const char16_t* text) override;
    // The badge counts and the battle number; the number picture is made
    // again only when one of them changed (or none exists).
    void set_counters(std::int32_t bonus, std::int32_t penalty, std::int32_t number) override;
    // Shows or hides the badges and the number (back left shows whenever a
    // counter is above 0).
    void show_parts(bool show) override;
    // The background's and the caption's alpha.
    void set_alpha(std::int32_t alpha) override;
    void place(const float* camera, double dt) override;
    // Draws back left, back right, background, caption, the bonus and
    // penalty badges and the number.
    void update(double dt) override;

    const std::u16string& text() const { return text_; }
    const std::u16string& tag() const { return tag_; }
    std::int32_t bonus_count() const { return bonus_; }
    std::int32_t penalty_count() const { return penalty_; }
    std::int32_t number() const { return number_; }
    bool parts_shown() const { return parts_shown_; }
    std::int32_t overlay_alpha() const { return alpha_; }
    float offset_y() const { return offset_y_; }

    enum part_e { BACK_LEFT, BACK_RIGHT, BONUS_ONE, BONUS_MANY, PENALTY_ONE, PENALTY_MANY, BADGE_COUNT };
    gui_picture_c* badge(part_e part) const {
        parts_follow();
        return badges_[part].get();
    }
    gui_picture_c* background() const {
        parts_follow();
        return background_.get();
    }
    gui_picture_c* caption() const {
        parts_follow();
        return caption_.get();
    }
    gui_picture_c* number_picture() const {
        parts_follow();
        return number_picture_.get();
    }
    // How many number pictures were made so far.
    std::int32_t number_pictures_made() const { return numbers_made_; }

private:
    void arrange_parts(projection_e state, const float key[4]) override;

    std::unique_ptr<gui_picture_c> background_;
    std::unique_ptr<gui_picture_c> caption_;
    std::unique_ptr<gui_picture_c> badges_[BADGE_COUNT];
    std::unique_ptr<gui_picture_c> number_picture_;
    std::u16string text_;
    std::u16string tag_;
    std::int32_t bonus_ = 0;
    std::int32_t penalty_ = 0;
    std::int32_t number_ = 0;
    std::int32_t alpha_ = 255;
    std::int32_t numbers_made_ = 0;
    float offset_y_ = 0.0f;
    bool parts_shown_ = false;
};

// The flying text of kinds 8 and 10..14: shows up at its anchor, rises,
// stays opaque for "time_fly" ms, fades for "time" ms and then destroys
// itself. Configured by its kind's sub-block ("flyers", "flyers_ex",
// "flyers_killed", "flyers_crit_dmg", "flyers_miss_dmg").
class gui_ffo_flying_text_c final : public gui_floating_frameobject_c {
public:
    gui_ffo_flying_text_c(ffo_type_e kind, gui_frame_c* owner, const servlib::block_par_c* config);
    ~gui_ffo_flying_text_c() override;

    // Keeps the anchor as the start of the flight as well.
    void set_world_position(const float position[4]) override;
    void set_text(const char16_t* text) override;
    void place(const float* camera, double dt) override;
    // Timers, fading, place; the object is destroyed once its fade ends.
    void update_world(double dt, const float* camera) override;
    // Draws the background (kinds 13, 14), the text and the icon (kind 10).
    void update(double dt) override;

    double elapsed() const { return elapsed_; }
    float fly_left() const { return fly_left_; }
    float fade_left() const { return fade_left_; }
    float scale() const { return scale_; }
    const std::u16string& prefix() const { return prefix_; }
    const std::u16string& shown_text() const { return shown_text_; }
    gui_picture_c* text_picture() const { return text_picture_.get(); }
    gui_picture_c* icon() const { return icon_.get(); }
    gui_picture_c* background() const { return background_.get(); }

private:
    float start_position_[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    double elapsed_ = 0.0;
    float text_w_ = 0.0f, text_h_ = 0.0f, back_w_ = 0.0f, back_h_ = 0.0f;
    float scale_ = 1.0f;
    float speed_ = 0.0f;
    float fade_left_ = 0.0f, fade_total_ = 0.0f, fly_left_ = 0.0f;
    float icon_offset_y_ = 0.0f;
    float offset_x_ = 0.0f, offset_y_ = 0.0f;
    std::u16string prefix_;
    std::u16string shown_text_;
    std::unique_ptr<gui_picture_c> text_picture_;
    std::unique_ptr<gui_picture_c> background_;
    std::unique_ptr<gui_picture_c> icon_;
    // The sub-block's parameters, kept for the icon and background names
    // that set_text looks up (kinds 10, 13, 14).
    std::vector<std::pair<std::u16string, std::u16string>> params_;
    const std::u16string* param(const char16_t* name) const;
};

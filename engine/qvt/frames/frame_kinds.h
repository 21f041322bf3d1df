// The drawn and clickable frame object kinds other than texts, meshes and
// particles: textured pictures (plain, video, scrolling, tiled, with several
// texture-coordinate sets), a filled rectangle, a clipper, an invisible zone
// and three controls built on pictures (button, check box, slider). They draw
// with the render layer's immediate drawing in normalized frame space under
// the frames module's projection; consecutive pictures with one texture and
// one blend share one triangle-list batch.
#pragma once

#include "engine/qvt/frames/frame.h"

#include <memory>
#include <vector>

class RenderTextureObject_c;

// Begins the scene with the state pictures, buttons, sliders and tiled
// pictures draw in (frame projection, no world transform, texture × diffuse,
// depth always, no depth writes).
void FramePictureRenderState();

class FramePicture_c : public virtual FrameObject_c {
public:
    static constexpr std::uint32_t kTextureNameLimit = 63;

    FramePicture_c();
    ~FramePicture_c() override;

    // True at once when the texture of that name is held; otherwise the name
    // is stored, the old texture released and, when loading is allowed, the
    // new one loaded. Answers whether a texture is held.
    bool set_texture(const char* name);
    RenderTextureObject_c* texture() const { return texture_; }
    const char* texture_name() const { return texture_name_; }
    void set_texcoords(float x0, float y0, float x1, float y1) {
        texcoords_[0] = x0;
        texcoords_[1] = y0;
        texcoords_[2] = x1;
        texcoords_[3] = y1;
    }
    const float* texcoords() const { return texcoords_; }
    // Each clamped to 0..1.
    void set_adjust_vertical(float top, float bottom);
    void set_adjust_horizontal(float left, float right);
    // Top, bottom, left, right.
    const float* adjust() const { return adjust_; }
    void set_angle(float radians, bool fit) {
        angle_ = radians;
        fit_ = fit ? 1 : 0;
    }
    float angle() const { return angle_; }
    bool fit() const { return fit_ != 0; }
    void set_rotation_offset(bool on, float ox, float oy) {
        rot_offset_on_ = on ? 1 : 0;
        rot_offset_[0] = ox;
        rot_offset_[1] = oy;
    }

    void restore_resources() override;
    void release_resources() override;
    std::int32_t render_group() override { return 1; }
    void begin_render(FrameObject_c* previous) override;
    void begin_render_state() override { FramePictureRenderState(); }
    void end_render_state() override;
    void update(double dt) override;

protected:
    // The adjusted quad of the object's rectangle with the coordinates, in
    // the activator's colour, rotated or stretched as described.
    void draw_quad(const float coords[4]);
    // The same texture and blend as the other picture.
    bool same_batch_as(const FramePicture_c& other) const;

    RenderTextureObject_c* texture_ = nullptr;
    char texture_name_[kTextureNameLimit + 1] = {};
    float texcoords_[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    float adjust_[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    float angle_ = 0.0f;
    std::uint8_t rot_offset_on_ = 0;
    float rot_offset_[2] = {0.0f, 0.0f};
    std::uint8_t fit_ = 1;
};

// A picture whose texture may be a video. Until video textures exist a video
// picture draws its texture as a still picture and never finishes.
class FrameVideo_c : public virtual FramePicture_c {
public:
    FrameVideo_c();
    void set_looping(bool on) { looping_ = on ? 1 : 0; }
    bool looping() const { return looping_ != 0; }
    bool finished() const;

private:
    std::uint8_t looping_ = 0;
};

class FrameScrollingPicture_c : public virtual FramePicture_c {
public:
    FrameScrollingPicture_c();
    void set_speed(float u, float v) {
        speed_[0] = u;
        speed_[1] = v;
    }
    const float* scrolled() const { return scrolled_; }
    void apply_settings() override;
    void update(double dt) override;

private:
    float scrolled_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float speed_[2] = {0.0f, 0.0f};
};

class FrameTiledPicture_c : public virtual FramePicture_c {
public:
    // More tiles than this on one axis draw only the first ones.
    static constexpr std::int32_t kMaxTilesPerAxis = 1024;

    FrameTiledPicture_c();
    void set_tile(float scale_x, float scale_y, float start_x, float start_y) {
        scale_[0] = scale_x;
        scale_[1] = scale_y;
        start_[0] = start_x;
        start_[1] = start_y;
    }
    void set_texture_size(float w, float h) {
        tex_size_[0] = w;
        tex_size_[1] = h;
    }
    void begin_render(FrameObject_c* previous) override { FrameObject_c::begin_render(previous); }
    void end_render_state() override;
    void update(double dt) override;

private:
    float scale_[2] = {1.0f, 1.0f};
    float start_[2] = {0.0f, 0.0f};
    float tex_size_[2] = {1.0f, 1.0f};
};

struct FrameTexCoordSet_s {
    float coords[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    char texture[64] = {};
    char name[32] = "Tex Coord Set";
};

class FrameMultiPicture_c : public virtual FramePicture_c {
public:
    FrameMultiPicture_c();
    void add_set(const FrameTexCoordSet_s& set);
    // An index outside the sets is ignored.
    void select_set(std::int32_t index);
    // The first set of the name; none: no change.
    void select_set_by_name(const char* name);
    std::int32_t set_count() const { return static_cast<std::int32_t>(sets_.size()); }
    std::int32_t current_set() const { return current_; }

private:
    std::vector<FrameTexCoordSet_s> sets_;
    std::int32_t current_ = 0;
};

class FrameFilledRect_c : public virtual FrameObject_c {
public:
    FrameFilledRect_c();
    std::int32_t render_group() override { return 1; }
    void begin_render(FrameObject_c* previous) override;
    void begin_render_state() override;
    void end_render_state() override;
    void update(double dt) override;
};

// Clips the object drawn right after it to its rectangle.
class FrameClipper_c : public virtual FrameObject_c {
public:
    FrameClipper_c();
    std::int32_t render_group() override { return 5; }
};

// An invisible rectangle that takes hits, hover and clicks.
class FrameZone_c : public virtual FrameObject_c {
public:
    FrameZone_c();
    std::int32_t render_group() override { return 6; }
};

class FrameButton_c : public virtual FramePicture_c {
public:
    FrameButton_c();
    ~FrameButton_c() override;

    FramePicture_c& over_picture() { return *over_; }
    bool wants_event(std::int32_t event) override;
    void restore_resources() override;
    void release_resources() override;
    void begin_render(FrameObject_c* previous) override { FrameObject_c::begin_render(previous); }
    void end_render_state() override;
    void apply_settings() override;
    void update(double dt) override;

protected:
    // The over picture, placed over the button, in its own batch.
    void draw_over(double dt);
    // The button's own picture in its own batch.
    void draw_own();

    std::unique_ptr<FramePicture_c> over_;
};

class FrameCheckBox_c : public virtual FrameButton_c {
public:
    FrameCheckBox_c();
    void set_checked(bool on) { checked_ = on ? 1 : 0; }
    bool is_checked() const { return checked_ != 0; }
    bool wants_event(std::int32_t event) override;
    void update(double dt) override;

private:
    std::uint8_t checked_ = 0;
};

class FrameSlider_c : public virtual FrameButton_c {
public:
    FrameSlider_c();
    float value() const { return value_; }
    // Clamped to minimum..maximum.
    void set_value(float v);
    void set_limits(float minimum, float maximum, bool vertical, float margin) {
        min_ = minimum;
        max_ = maximum;
        vertical_ = vertical ? 1 : 0;
        margin_ = margin;
    }
    void set_knob_size(float w, float h) {
        knob_[0] = w;
        knob_[1] = h;
    }
    bool dragging() const { return dragging_ != 0; }
    // The knob's place on the track, 0..1 (0 when minimum equals maximum).
    float position() const;
    bool wants_event(std::int32_t event) override;
    void on_mouse_event(std::int32_t event) override;
    void update(double dt) override;

private:
    FramePoint_s mouse() const;

    float grab_[2] = {0.0f, 0.0f};
    float knob_[2] = {0.2f, 0.2f};
    float min_ = 0.0f, max_ = 1.0f, margin_ = 0.0f, value_ = 0.0f;
    std::uint8_t dragging_ = 0;
    std::uint8_t vertical_ = 0;
};

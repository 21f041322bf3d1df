// The radar pictures of the gui widgets.
//
// gui_masked_picture_c shows a whole image inside its rectangle, turned,
// zoomed and centred on any point of the image, shaped by the alpha of a
// mask picture: the colour comes from the image through a texture transform
// of stage 0, the alpha from the mask on stage 1 with the untransformed
// coordinates. map_to_screen tells where a point of an n x n map shows and
// whether the mask shows it there.
//
// gui_picture_gt_c is a picture that asks its subclass each frame for the
// point to centre on and draws only when the subclass answers one: the
// radar's icons, placed through map_to_screen.
#pragma once

#include "engine/gui/gui_picture.h"
#include "platform/d3d9_base/d3dx_math.h"

#include <cstdint>
#include <memory>
#include <string>

class gui_texture_c;

// The frame object kind of masked pictures.
inline constexpr std::int32_t GUI_KIND_MASKED_PICTURE = 21;

class gui_masked_picture_c : public virtual gui_frameobject_c {
public:
    enum : std::uint32_t { REBUILD = 0x1 };

    gui_masked_picture_c();
    ~gui_masked_picture_c() override;

    // The image of the name (a registered image or an image file), centred;
    // false, and no image, when it gives no texture.
    bool set_image(const char* name);
    // A mask picture at the control's rectangle now (it stays there).
    void set_mask(const char* name);
    // The turn (radians), the zoom (1 / the image share across the
    // control) and the image point at the middle, as (x, y) of an n x n
    // map; each does nothing without an image.
    void set_angle(float radians);
    void set_zoom(float zoom);
    void set_centre(float px, float py, float n);
    // Where the control shows the map point (x, y) of an n x n map; true
    // when the mask shows it. False, outputs untouched, without an image
    // or a mask.
    bool map_to_screen(float px, float py, float n, float& out_x, float& out_y);

    // The image coordinate the control coordinate (u, v) shows (the
    // texture transform).
    void image_point(float u, float v, float& out_u, float& out_v) const;

    gui_texture_c* image() const { return image_.get(); }
    gui_picture_c* mask() const { return mask_.get(); }
    float angle() const { return angle_; }
    float scale_x() const { return scale_[0]; }
    float scale_y() const { return scale_[1]; }
    float centre_u() const { return centre_[0]; }
    float centre_v() const { return centre_[1]; }
    std::uint32_t masked_flags() const { return masked_flags_; }
    const platform::D3DXMATRIX& texture_matrix() const { return texture_matrix_; }

    std::int32_t render_group() override { return 7; }
    bool hit_test_pixel(float, float) override { return true; }
    // Rebuilds the texture transform when a setter changed it.
    void takt(float dt, std::int32_t arg) override;
    // The image through the mask, then the attachment chain.
    void update(double dt) override;

private:
    void rebuild_matrix();

    platform::D3DXMATRIX texture_matrix_;
    std::unique_ptr<gui_texture_c> image_;
    std::unique_ptr<gui_picture_c> mask_;
    float angle_ = 0.0f;
    float scale_[2] = {1.0f, 1.0f};
    float centre_[2] = {0.5f, 0.5f};
    std::uint32_t masked_flags_ = 0;
};

// The game UI's map-icon tables of five entries each (sizes "SMALL" to
// "ITEM_SIZE", names "ENEMY" to "ITEM_IMAGE"); null until the game UI
// fills them.
const std::uint32_t*& gui_map_icon_sizes();
const char* const*& gui_map_icon_names();

class gui_picture_gt_c : public gui_picture_c {
public:
    // Square, of the size table's entry (0 x 0 for an index of 5 or more or
    // without a table), showing the name table's picture.
    gui_picture_gt_c(std::int32_t size_index, std::int32_t texture_index);
    ~gui_picture_gt_c() override;

    // The point to centre on this frame, in virtual units; false: not shown.
    virtual bool get_screen_point(float& out_x, float& out_y) = 0;

    // Centred on the subclass's point and drawn, or not drawn; the
    // attachment chain in either case.
    void update(double dt) override;
};

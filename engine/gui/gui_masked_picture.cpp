/*
 * Draws a turned and zoomed image through a mask's alpha, and small icons centred on points that a
 * subclass supplies. The setters only store values and raise REBUILD; takt turns them into the
 * texture matrix, and update draws one quad with it. An image has to be set before angle, zoom or
 * centre, which are ignored without one. map_to_screen works the other way, from map point to
 * screen, and reads the stored values directly, so it does not wait for takt.
 */
#include "engine/gui/gui_masked_picture.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_texture.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/state_cache.h"

#include <cmath>

namespace gui_masked_picture_impl {

float nearest_even(float v) {
    // Gives 2.5 as 2 and 3.5 as 4. Rounding matters because contains_point cuts off fractions: 9.7
    // would otherwise be tested as 9 and not as 10.
    return std::nearbyint(v);  // the default rounding: ties to even
}

}  // namespace gui_masked_picture_impl

gui_masked_picture_c::gui_masked_picture_c() : gui_frameobject_c(GUI_KIND_MASKED_PICTURE) {
    platform::D3DXMatrixIdentity(&texture_matrix_);
}

gui_masked_picture_c::~gui_masked_picture_c() = default;

bool gui_masked_picture_c::set_image(const char* name) {
    image_.reset(gui_texture_c::create(name));
    if (image_ == nullptr || !image_->has_texture()) {
        image_.reset();
        return false;
    }
    // A new image starts centred on its own middle, so a centre set earlier is lost, while angle
    // and zoom carry over.
    centre_[0] = image_->u_extent * 0.5f;
    centre_[1] = image_->v_extent * 0.5f;
    masked_flags_ |= REBUILD;
    return true;
}

void gui_masked_picture_c::set_mask(const char* name) {
    // Rectangle and owner frame are copied at this moment, so both should be final before the
    // call. Without an owner frame the mask's contains_point fails, and map_to_screen then answers
    // false.
    mask_ = std::make_unique<gui_picture_c>(false);
    mask_->size_to(w, h);
    mask_->move_to(x, y);
    mask_->SetTextureByName(name, true, true);
    mask_->set_owner_frame(owner_frame());
}

void gui_masked_picture_c::set_angle(float radians) {
    if (image_ == nullptr) return;
    angle_ = radians;
    masked_flags_ |= REBUILD;
}

void gui_masked_picture_c::set_zoom(float zoom) {
    if (image_ == nullptr) return;
    // The scale is the share of the image that spans the control: zoom 2 gives 0.5, half the
    // image. The zoom must not be 0.
    scale_[0] = scale_[1] = 1.0f / zoom;
    masked_flags_ |= REBUILD;
}

void gui_masked_picture_c::set_centre(float px, float py, float n) {
    if (image_ == nullptr) return;
    centre_[0] = px / n;
    centre_[1] = py / n;
    masked_flags_ |= REBUILD;
}

void gui_masked_picture_c::image_point(float u, float v, float& out_u, float& out_v) const {
    // p x M of the two-component layout: (u, v, 1) against rows 0, 1, 2.
    const platform::D3DXMATRIX& m = texture_matrix_;
    // Uses the matrix of the last rebuild, so a setter's change shows here only after the next
    // takt.
    out_u = u * m.m[0][0] + v * m.m[1][0] + m.m[2][0];
    out_v = u * m.m[0][1] + v * m.m[1][1] + m.m[2][1];
}

void gui_masked_picture_c::rebuild_matrix() {
    using namespace platform;
    const float ue = image_->u_extent, ve = image_->v_extent;
    D3DXMATRIX s, to_half, from_centre, turn, to_centre, product;
    D3DXMatrixIdentity(&s);
    s.m[0][0] = scale_[0];
    s.m[1][1] = scale_[1];
    s.m[2][2] = 0.0f;
    // With row vectors the leftmost factor acts first: scale, shift the quad's middle onto the
    // centre, then turn about that centre. For extents of 1, centre 0.5, zoom 2 and no turn, this
    // shift is 0.5 - 0.25 = 0.25, so u 0 reads the image at 0.25 and u 1 at 0.75.
    D3DXMatrixTranslation(&to_half, centre_[0] - ue * 0.5f * scale_[0], centre_[1] - ve * 0.5f * scale_[1], 0.0f);
    D3DXMatrixTranslation(&from_centre, -centre_[0], -centre_[1], 0.0f);
    D3DXMatrixRotationZ(&turn, angle_);
    D3DXMatrixTranslation(&to_centre, centre_[0], centre_[1], 0.0f);
    D3DXMatrixMultiply(&product, &s, &to_half);
    D3DXMatrixMultiply(&product, &product, &from_centre);
    D3DXMatrixMultiply(&product, &product, &turn);
    D3DXMatrixMultiply(&product, &product, &to_centre);
    // Two-component texture transforms take the translation from row 2.
    D3DXMatrixIdentity(&texture_matrix_);
    for (int c = 0; c < 4; ++c) {
        texture_matrix_.m[0][c] = product.m[0][c];
        texture_matrix_.m[1][c] = product.m[1][c];
        // Row 3 of the product holds the translation and moves up to row 2; the product's own row
        // 2, which concerns z, is dropped.
        texture_matrix_.m[2][c] = product.m[3][c];
    }
    texture_matrix_.m[3][0] = texture_matrix_.m[3][1] = texture_matrix_.m[3][2] = 0.0f;
    texture_matrix_.m[3][3] = 1.0f;
}

bool gui_masked_picture_c::map_to_screen(float px, float py, float n, float& out_x, float& out_y) {
    if (image_ == nullptr || mask_ == nullptr) return false;
    // Undoes the texture transform: centre off, scale divided out, then the turn reversed. With n
    // 100, px 75, centre 0.5, scale 0.5 and angle 0, qx is 0.5 and out_x is x + w, the right edge.
    // The outputs are written even when the mask rejects the point.
    const float qx = (px / n - centre_[0]) / scale_[0];
    const float qy = (py / n - centre_[1]) / scale_[1];
    const float c = std::cos(angle_), s = std::sin(angle_);
    const float rx = qx * c + qy * s, ry = -qx * s + qy * c;
    out_x = x + w * (rx + 0.5f);
    out_y = y + h * (ry + 0.5f);
    const float ix = gui_masked_picture_impl::nearest_even(out_x);
    const float iy = gui_masked_picture_impl::nearest_even(out_y);
    return mask_->contains_point(ix, iy) && mask_->hit_test_pixel(ix, iy);
}

void gui_masked_picture_c::takt(float dt, std::int32_t arg) {
    (void)dt, (void)arg;
    if ((masked_flags_ & REBUILD) != 0 && image_ != nullptr) rebuild_matrix();
    // Clearing the flag without an image loses nothing, as a successful set_image raises it again.
    masked_flags_ &= ~REBUILD;
}

void gui_masked_picture_c::update(double dt) {
    using namespace platform;
    if (image_ == nullptr || mask_ == nullptr) return;
    gui_begin_draw();
    DrawSetCombiner(4);
    DrawSetTexture(image_->get_texture());
    DrawSetTextureAddress(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP);
    DrawSetBlendOp(static_cast<D3DBLENDOP>(blend_op));
    DrawSetBlend(static_cast<D3DBLEND>(blend_src), static_cast<D3DBLEND>(blend_dst));
    DrawSetTransform(D3DTS_TEXTURE0, &texture_matrix_);
    // Direct3D 9 has pixel centres at whole coordinates; the half unit lines texels up with pixels
    // when a unit is one pixel.
    const float x0 = x - 0.5f, y0 = y - 0.5f;
    const float ue = image_->u_extent, ve = image_->v_extent;
    DrawSetColor(colour());
    DrawBegin(D3DPT_TRIANGLESTRIP);
    DrawTexCoord(0.0f, 0.0f);
    DrawVertex3f(x0, y0, 0.0f);
    DrawTexCoord(0.0f, ve);
    DrawVertex3f(x0, y0 + h, 0.0f);
    DrawTexCoord(ue, 0.0f);
    DrawVertex3f(x0 + w, y0, 0.0f);
    DrawTexCoord(ue, ve);
    DrawVertex3f(x0 + w, y0 + h, 0.0f);
    image_->bind(0);
    mask_->bind_single_texture(1);
    RenderSetTextureFilter(0, 0);
    GfxDevice_SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    GfxDevice_SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // Stage 1 passes the image colour on unchanged and replaces the alpha with the mask's.
    GfxDevice_SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    GfxDevice_SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    GfxDevice_SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    GfxDevice_SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    GfxDevice_SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    GfxDevice_SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    GfxDevice_SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    GfxDevice_SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    // The strip supplies one coordinate set, so both stages read set 0; only stage 0 transforms
    // it, which keeps the mask still while the image turns.
    GfxDevice_SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    DrawEnd();
    DrawSetTransform(D3DTS_WORLD, nullptr);
    DrawSetTexture(nullptr);
    DrawSetTextureFilter(true);
    DrawEndScene();
    gui_frameobject_c::update(dt);
    // Later draws are not transformed: stage 0's transform flags go back
    // off, stage 1 takes its own coordinate set again.
    GfxDevice_SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    GfxDevice_SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    GfxDevice_SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
}

// ---- the minimap picture --------------------------------------------------------------

const std::uint32_t*& gui_map_icon_sizes() {
    // Returned by reference so that the table can be assigned through the call; the icon
    // constructor copes with it still being null.
    static const std::uint32_t* table = nullptr;
    return table;
}

const char* const*& gui_map_icon_names() {
    static const char* const* table = nullptr;
    return table;
}

gui_picture_gt_c::gui_picture_gt_c(std::int32_t size_index, std::int32_t texture_index)
    : gui_frameobject_c(1), gui_picture_c(false) {
    set_position(0.0f, 0.0f);
    const std::uint32_t* sizes = gui_map_icon_sizes();
    // Read once, here: an icon built before the table is filled stays 0 x 0.
    const float side = sizes != nullptr && size_index >= 0 && size_index < 5
                           ? static_cast<float>(sizes[size_index])
                           : 0.0f;
    set_size(side, side);
    const char* const* names = gui_map_icon_names();
    const char* name = names != nullptr && texture_index >= 0 && texture_index < 5 && names[texture_index] != nullptr
                           ? names[texture_index]
                           : "";
    SetTextureByName(name, true, false);
}

gui_picture_gt_c::~gui_picture_gt_c() = default;

void gui_picture_gt_c::update(double dt) {
    float px = 0.0f, py = 0.0f;
    if (get_screen_point(px, py)) {
        // The point is the icon's middle, but the position is its top left corner: point 100 with
        // w 16 gives 92.
        set_position(px - w / 2.0f, py - h / 2.0f);
        gui_picture_c::update(dt);  // the picture, then the attachment chain
        // Falling through would draw the attachment chain a second time.
        return;
    }
    gui_frameobject_c::update(dt);
}

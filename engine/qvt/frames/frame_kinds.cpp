/*
 * Implements the kinds of object a frame can hold: how each is drawn, how the controls answer the
 * mouse, and which class each kind name creates. Plain pictures and filled rectangles share open
 * triangle lists: begin_render opens or continues one, update adds six vertices, and
 * end_render_state closes it. Tiled pictures, buttons, check boxes and sliders open and close
 * their own lists inside update. The controls also own a second picture, over_, which they place
 * and draw themselves, so it never goes through begin_render.
 */
#include "engine/qvt/frames/frame_kinds.h"

#include "engine/qvt/frames/frame_mesh.h"
#include "engine/qvt/frames/frame_particle.h"
#include "engine/qvt/frames/frame_text.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/geom/screen.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/texture_load.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace frame_kinds_impl {

float clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// A 2D affine map for row vectors: (x, y) -> (x a + y c + tx, x b + y d + ty).
struct Affine_s {
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    void apply(float x, float y, float& ox, float& oy) const {
        ox = x * a + y * c + tx;
        oy = x * b + y * d + ty;
    }
    // This map, then m.
    void then(const Affine_s& m) {
        // The copy is needed because the fields are overwritten while the old values are still
        // being read.
        const Affine_s s = *this;
        a = s.a * m.a + s.b * m.c;
        b = s.a * m.b + s.b * m.d;
        c = s.c * m.a + s.d * m.c;
        d = s.c * m.b + s.d * m.d;
        tx = s.tx * m.a + s.ty * m.c + m.tx;
        ty = s.tx * m.b + s.ty * m.d + m.ty;
    }
    // Each of these steps acts after the map built so far, so call order matters: translate(-2, 0)
    // and then scale(3, 1) take x = 5 to 3 and then to 9.
    void translate(float x, float y) { then(Affine_s{1, 0, 0, 1, x, y}); }
    void scale(float x, float y) { then(Affine_s{x, 0, 0, y, 0, 0}); }
    void rotate(float angle) {
        const float cs = std::cos(angle), sn = std::sin(angle);
        // A positive angle turns the x axis towards the y axis: a quarter turn takes (1, 0) to (0,
        // 1).
        then(Affine_s{cs, sn, -sn, cs, 0, 0});
    }
};

// Height factor for pictures that are not fitted: a full picture with h = 0.3 and no angle is
// drawn 0.4 high.
constexpr float kAspect = 1024.0f / 768.0f;

void set_blend(const FrameObject_c& o) {
    DrawSetBlendOp(static_cast<platform::D3DBLENDOP>(o.blend_op));
    DrawSetBlend(static_cast<platform::D3DBLEND>(o.blend_src), static_cast<platform::D3DBLEND>(o.blend_dst));
}

// Colour is left out of the comparison because each object sets it inside the open list, so it
// does not split a batch.
bool same_blend(const FrameObject_c& a, const FrameObject_c& b) {
    return a.blend_op == b.blend_op && a.blend_src == b.blend_src && a.blend_dst == b.blend_dst;
}

}  // namespace frame_kinds_impl

using namespace frame_kinds_impl;

void FramePictureRenderState() {
    using namespace platform;
    // The scene stays open on return; the end_render_state methods below hold the matching
    // DrawEndScene.
    DrawBeginScene();
    DrawResetStates();
    DrawSetTransform(D3DTS_PROJECTION, &ModuleFrames_c::get()->projection());
    DrawSetTransform(static_cast<D3DTRANSFORMSTATETYPE>(0x100), nullptr);
    DrawSetCombiner(2);
    DrawSetTextureAddress(1, 1, 1);
    DrawSetCullMode(static_cast<D3DCULL>(2));
    DrawSetAlphaFunc(static_cast<D3DCMPFUNC>(8));
    DrawSetZFunc(static_cast<D3DCMPFUNC>(8));
    DrawSetZWrite(false);
}

// ---- FramePicture_c ---------------------------------------------------------------------

FramePicture_c::FramePicture_c() : FrameObject_c(FRAME_KIND_PICTURE) {}

// In a destructor this call reaches FramePicture_c's own version even for derived classes, so a
// button's over picture is released by its own destructor.
FramePicture_c::~FramePicture_c() { release_resources(); }

bool FramePicture_c::set_texture(const char* name) {
    if (name == nullptr) name = "";
    // The same name with a texture present costs nothing; the same name after a failed or skipped
    // load tries again.
    if (texture_ != nullptr && std::strcmp(name, texture_name_) == 0) return true;
    std::size_t n = 0;
    for (; n < kTextureNameLimit && name[n] != '\0'; ++n) texture_name_[n] = name[n];
    // The buffer must hold kTextureNameLimit characters and this terminator; longer names are cut.
    texture_name_[n] = '\0';
    release_resources();
    // When loading is not allowed the name is still kept, and restore_resources loads the texture
    // from it later.
    if (texture_loading_allowed()) texture_ = RenderLoadTexture(texture_name_, platform::D3DPOOL_MANAGED);
    return texture_ != nullptr;
}

void FramePicture_c::set_adjust_vertical(float top, float bottom) {
    // adjust_ holds top, bottom, left, right as fractions of the picture, an order that differs
    // from the x, y order of the rectangles in draw_quad.
    adjust_[0] = clamp01(top);
    adjust_[1] = clamp01(bottom);
}

void FramePicture_c::set_adjust_horizontal(float left, float right) {
    adjust_[2] = clamp01(left);
    adjust_[3] = clamp01(right);
}

void FramePicture_c::restore_resources() {
    if (texture_ == nullptr && texture_name_[0] != '\0')
        texture_ = RenderLoadTexture(texture_name_, platform::D3DPOOL_MANAGED);
    apply_settings();
}

void FramePicture_c::release_resources() {
    if (texture_ == nullptr) return;
    RenderReleaseObject(texture_);
    texture_ = nullptr;
}

bool FramePicture_c::same_batch_as(const FramePicture_c& other) const {
    return other.texture_ == texture_ && same_blend(*this, other);
}

void FramePicture_c::begin_render(FrameObject_c* previous) {
    FrameObject_c::begin_render(previous);
    // A previous object of the same kind and group has left its triangle list open. It is
    // continued if texture and blending match, and otherwise must be ended before the states
    // change.
    if (previous != nullptr && previous->kind() == kind() && previous->render_group() == render_group()) {
        const auto* p = dynamic_cast<const FramePicture_c*>(previous);
        if (p != nullptr && same_batch_as(*p)) return;
        DrawEnd();
    }
    DrawSetTexture(texture_);
    set_blend(*this);
    DrawBegin(platform::D3DPT_TRIANGLELIST);
}

void FramePicture_c::end_render_state() {
    DrawEnd();
    DrawEndScene();
}

void FramePicture_c::update(double dt) {
    FrameObject_c::update(dt);
    if (texture_ == nullptr) return;
    draw_quad(texcoords_);
}

void FramePicture_c::draw_quad(const float t[4]) {
    // Cropping cuts the rectangle and its texture coordinates by the same fractions, so the image
    // is not squeezed: with x = 0.1, w = 0.4 and right = 0.25 the quad spans 0.1 to 0.2 and shows
    // the first quarter of the texture.
    const float top = adjust_[0], bottom = adjust_[1], left = adjust_[2], right = adjust_[3];
    const float r[4] = {x + w * left, y + h * top, x + w * right, y + h * bottom};
    const float uv[4] = {t[0] + (t[2] - t[0]) * left, t[1] + (t[3] - t[1]) * top, t[0] + (t[2] - t[0]) * right,
                         t[1] + (t[3] - t[1]) * bottom};
    // Taken from the full rectangle, not the cropped one, so changing the crop does not move the
    // point the picture turns about.
    float cx = x + w * 0.5f, cy = y + h * 0.5f;
    if (rot_offset_on_ != 0 && fit_ == 0) {
        cx += rot_offset_[0];
        cy += rot_offset_[1];
    }
    Affine_s m;
    // Only a fitted picture without an angle uses its corners as they are; one that is not fitted
    // still needs the height factor.
    const bool identity = angle_ == 0.0f && fit_ != 0;
    if (!identity) {
        m.translate(-cx, -cy);
        if (angle_ == 0.0f) {
            // With the offset switched on, the pivot is away from the centre. Adding the offset
            // around the scale makes the stretch work from the picture's centre, while the turn
            // still works from the pivot.
            m.translate(rot_offset_[0], rot_offset_[1]);
            m.scale(1.0f, kAspect);
            m.translate(-rot_offset_[0], -rot_offset_[1]);
        } else {
            m.rotate(angle_);
            if (fit_ != 0) {
                // Fitting measures the box around the turned corners and scales it back to the
                // unturned size. A 0.4 by 0.2 picture after a quarter turn has a box of 0.2 by
                // 0.4, so sx = 2 and sy = 0.5 make it fill 0.4 by 0.2 again.
                float lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
                const float cx4[4] = {r[0], r[0], r[2], r[2]}, cy4[4] = {r[1], r[3], r[1], r[3]};
                for (int i = 0; i < 4; ++i) {
                    float px = 0, py = 0;
                    m.apply(cx4[i], cy4[i], px, py);
                    lo_x = i == 0 ? px : std::min(lo_x, px);
                    hi_x = i == 0 ? px : std::max(hi_x, px);
                    lo_y = i == 0 ? py : std::min(lo_y, py);
                    hi_y = i == 0 ? py : std::max(hi_y, py);
                }
                // A box without extent keeps scale 1, which avoids dividing by zero.
                const float sx = hi_x > lo_x ? std::fabs(r[2] - r[0]) / (hi_x - lo_x) : 1.0f;
                const float sy = hi_y > lo_y ? std::fabs(r[3] - r[1]) / (hi_y - lo_y) : 1.0f;
                m.scale(sx, sy);
            } else {
                m.translate(rot_offset_[0], rot_offset_[1]);
                m.scale(1.0f, kAspect);
                m.translate(-rot_offset_[0], -rot_offset_[1]);
            }
        }
        m.translate(cx, cy);
    }
    DrawSetColor(colour());
    // Two whole triangles rather than a strip, so that neighbouring pictures can follow each other
    // in one list.
    const float corners[6][4] = {{r[0], r[1], uv[0], uv[1]}, {r[0], r[3], uv[0], uv[3]}, {r[2], r[3], uv[2], uv[3]},
                                 {r[0], r[1], uv[0], uv[1]}, {r[2], r[3], uv[2], uv[3]}, {r[2], r[1], uv[2], uv[1]}};
    for (const auto& c : corners) {
        float px = c[0], py = c[1];
        if (!identity) m.apply(c[0], c[1], px, py);
        DrawTexCoord(c[2], c[3]);
        DrawVertex3f(px, py, 0.0f);
    }
}

// ---- FrameVideo_c -----------------------------------------------------------------------

FrameVideo_c::FrameVideo_c() : FrameObject_c(FRAME_KIND_VIDEO) {}

bool FrameVideo_c::finished() const { return false; }

// ---- FrameScrollingPicture_c ------------------------------------------------------------

FrameScrollingPicture_c::FrameScrollingPicture_c() : FrameObject_c(FRAME_KIND_SCROLL_PICTURE) {}

void FrameScrollingPicture_c::apply_settings() {
    FrameObject_c::apply_settings();
    // Applying settings starts the scroll again from the set coordinates.
    if (texture_ != nullptr) std::memcpy(scrolled_, texcoords_, sizeof scrolled_);
}

void FrameScrollingPicture_c::update(double dt) {
    FrameObject_c::update(dt);
    if (texture_ == nullptr) return;
    const float du = static_cast<float>(dt) * speed_[0], dv = static_cast<float>(dt) * speed_[1];
    scrolled_[0] += du;
    scrolled_[2] += du;
    scrolled_[1] += dv;
    scrolled_[3] += dv;
    for (int axis = 0; axis < 2; ++axis) {
        float& a = scrolled_[axis];
        float& b = scrolled_[axis + 2];
        // Shifts only when both edges have passed the limit, and shifts them together so the
        // visible span keeps its size: 0.3 to 1.3 stays, 1.25 to 2.25 becomes 0.25 to 1.25. Each
        // update shifts by at most 1 in either direction.
        if (a < 0.0f && b < 0.0f) {
            a += 1.0f;
            b += 1.0f;
        }
        if (a > 1.0f && b > 1.0f) {
            a -= 1.0f;
            b -= 1.0f;
        }
    }
    draw_quad(scrolled_);
}

// ---- FrameTiledPicture_c ----------------------------------------------------------------

FrameTiledPicture_c::FrameTiledPicture_c() : FrameObject_c(FRAME_KIND_TILED_PICTURE) {}

// There is no DrawEnd here because update closes the strip of each tile itself.
void FrameTiledPicture_c::end_render_state() { DrawEndScene(); }

void FrameTiledPicture_c::update(double dt) {
    FrameObject_c::update(dt);
    if (texture_ == nullptr) return;
    const float tw = scale_[0] * tex_size_[0], th = scale_[1] * tex_size_[1];
    DrawSetCombiner(2);
    DrawSetTexture(texture_);
    DrawSetTextureAddress(1, 1, 1);
    set_blend(*this);
    // A tile of no size (or a negative one) would never end the walk.
    if (tw > 0.0f && th > 0.0f) {
        const float clip[4] = {x, y, x + w, y + h};
        DrawSetColor(colour());
        std::int32_t columns = 0;
        // With w = 1, a tile width of 0.4 and start 0, columns begin at 0, 0.4 and 0.8, and the
        // last reaches past the edge and needs clipping. The column limit bounds the work when
        // tiles are tiny, or too small to change ox in float arithmetic.
        for (float ox = start_[0]; ox <= w && columns < kMaxTilesPerAxis; ox += tw, ++columns) {
            std::int32_t rows = 0;
            for (float oy = start_[1]; oy <= h && rows < kMaxTilesPerAxis; oy += th, ++rows) {
                float rect[4] = {x + ox, y + oy, x + ox + tw, y + oy + th};
                float uv[4] = {texcoords_[0], texcoords_[1], texcoords_[2], texcoords_[3]};
                // The clip call gets rect and uv together, and both are drawn from afterwards,
                // which is why they are fresh copies for each tile.
                if (!ScreenRect_ClipTextured(rect, uv, clip)) continue;
                DrawBegin(platform::D3DPT_TRIANGLESTRIP);
                DrawTexCoord(uv[0], uv[1]);
                DrawVertex3f(rect[0], rect[1], 0.0f);
                DrawTexCoord(uv[0], uv[3]);
                DrawVertex3f(rect[0], rect[3], 0.0f);
                DrawTexCoord(uv[2], uv[1]);
                DrawVertex3f(rect[2], rect[1], 0.0f);
                DrawTexCoord(uv[2], uv[3]);
                DrawVertex3f(rect[2], rect[3], 0.0f);
                DrawEnd();
            }
        }
    }
    DrawSetTransform(static_cast<platform::D3DTRANSFORMSTATETYPE>(0x100), nullptr);
    // Reached even when no tile was drawn, so the texture set above does not stay bound.
    DrawSetTexture(nullptr);
}

// ---- FrameMultiPicture_c ----------------------------------------------------------------

FrameMultiPicture_c::FrameMultiPicture_c() : FrameObject_c(FRAME_KIND_MULTI_PICTURE) {}

void FrameMultiPicture_c::add_set(const FrameTexCoordSet_s& set) {
    // Growing moves the stored sets, so pointers or references to them do not survive an add_set.
    if (sets_.size() == sets_.capacity()) sets_.reserve(sets_.empty() ? 16 : sets_.capacity() * 2);
    sets_.push_back(set);
}

void FrameMultiPicture_c::select_set(std::int32_t index) {
    // A bad index keeps the present selection, texture and coordinates.
    if (index < 0 || index >= set_count()) return;
    current_ = index;
    const FrameTexCoordSet_s& s = sets_[static_cast<std::size_t>(index)];
    set_texture(s.texture);
    set_texcoords(s.coords[0], s.coords[1], s.coords[2], s.coords[3]);
}

void FrameMultiPicture_c::select_set_by_name(const char* name) {
    if (name == nullptr) return;
    // The first set with the name wins; an unknown name changes nothing.
    for (std::size_t i = 0; i < sets_.size(); ++i)
        if (std::strcmp(sets_[i].name, name) == 0) {
            select_set(static_cast<std::int32_t>(i));
            return;
        }
}

// ---- FrameFilledRect_c, FrameClipper_c, FrameZone_c --------------------------------------

FrameFilledRect_c::FrameFilledRect_c() : FrameObject_c(FRAME_KIND_FILLED_RECT) {}

void FrameFilledRect_c::begin_render(FrameObject_c* previous) {
    FrameObject_c::begin_render(previous);
    if (previous != nullptr && previous->kind() == kind() && previous->render_group() == render_group()) {
        // Blending is the only state compared, since every object of such a run draws without a
        // texture.
        if (same_blend(*this, *previous)) return;
        DrawEnd();
    }
    DrawSetTexture(nullptr);
    set_blend(*this);
    DrawBegin(platform::D3DPT_TRIANGLELIST);
}

void FrameFilledRect_c::begin_render_state() {
    using namespace platform;
    DrawBeginScene();
    DrawResetStates();
    DrawSetTransform(D3DTS_PROJECTION, &ModuleFrames_c::get()->projection());
    DrawSetTransform(static_cast<D3DTRANSFORMSTATETYPE>(0x100), nullptr);
    DrawSetCullMode(static_cast<D3DCULL>(1));
    DrawSetAlphaFunc(static_cast<D3DCMPFUNC>(8));
    DrawSetZFunc(static_cast<D3DCMPFUNC>(8));
    DrawSetZWrite(false);
}

void FrameFilledRect_c::end_render_state() {
    DrawEnd();
    DrawEndScene();
}

void FrameFilledRect_c::update(double dt) {
    FrameObject_c::update(dt);
    const float x0 = x, y0 = y, x1 = x + w, y1 = y + h;
    DrawSetColor(colour());
    const float v[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x1, y1}, {x0, y1}, {x0, y0}};
    for (const auto& p : v) DrawVertex3f(p[0], p[1], 0.0f);
}

FrameClipper_c::FrameClipper_c() : FrameObject_c(FRAME_KIND_CLIPPER) {}

FrameZone_c::FrameZone_c() : FrameObject_c(FRAME_KIND_ZONE) {}

// ---- FrameButton_c ----------------------------------------------------------------------

FrameButton_c::FrameButton_c() : FrameObject_c(FRAME_KIND_BUTTON) {
    // The installed factory supplies the over picture, so a program's own picture class is used
    // here too. A factory must not answer "picture" with a button, because each one would ask for
    // another without end.
    FrameObject_c* made = object_factory()("picture");
    if (auto* p = dynamic_cast<FramePicture_c*>(made)) {
        // over_ takes ownership, so the factory has to return an object that can be deleted.
        over_.reset(p);
    } else {
        // A factory that makes other objects for "picture" cannot give the
        // button its over picture.
        delete made;
        over_ = std::make_unique<FramePicture_c>();
    }
    set_flags(FRAME_STATE_FADE_COLOUR, true);
}

FrameButton_c::~FrameButton_c() = default;

// Only the left press is accepted.
bool FrameButton_c::wants_event(std::int32_t event) { return event == FRAME_MOUSE_LEFT_DOWN; }

void FrameButton_c::restore_resources() {
    over_->restore_resources();
    FramePicture_c::restore_resources();
}

void FrameButton_c::release_resources() {
    over_->release_resources();
    FramePicture_c::release_resources();
}

void FrameButton_c::end_render_state() { DrawEndScene(); }

void FrameButton_c::apply_settings() {
    FrameObject_c::apply_settings();
    over_->set_position(x, y);
    over_->set_size(w, h);
    over_->set_angle(angle_, fit_ != 0);
}

void FrameButton_c::draw_over(double dt) {
    if (over_->texture() == nullptr) return;
    DrawSetTexture(over_->texture());
    // The over picture supplies its texture, but blending, crop, colour and alpha come from the
    // button on each draw, so values set on over_ for these do not last.
    set_blend(*this);
    DrawBegin(platform::D3DPT_TRIANGLELIST);
    over_->set_adjust_vertical(adjust_[0], adjust_[1]);
    over_->set_adjust_horizontal(adjust_[2], adjust_[3]);
    over_->set_colour(colour());
    over_->set_alpha(alpha());
    // Its update adds the quad to the list opened just above; without that DrawBegin there would
    // be no list to receive the vertices.
    over_->update(dt);
    DrawEnd();
}

void FrameButton_c::draw_own() {
    if (texture_ == nullptr) return;
    DrawSetTexture(texture_);
    set_blend(*this);
    DrawBegin(platform::D3DPT_TRIANGLELIST);
    draw_quad(texcoords_);
    DrawEnd();
}

void FrameButton_c::update(double dt) {
    // The over picture stands where the button is drawn (the frame has moved
    // the button to its screen place), so a frame away from the origin keeps
    // both together.
    over_->set_flags(FRAME_STATE_NO_SNAP, true);
    FrameObject_c::update(dt);
    over_->set_position(x, y);
    over_->set_size(w, h);
    // The button's own picture is drawn second and so lands on top of the over picture.
    draw_over(dt);
    draw_own();
}

// ---- FrameCheckBox_c --------------------------------------------------------------------

FrameCheckBox_c::FrameCheckBox_c() : FrameObject_c(FRAME_KIND_CHECKBOX) {
    // Runs after the button's constructor, which had switched this flag on.
    set_flags(FRAME_STATE_FADE_COLOUR, false);
}

bool FrameCheckBox_c::wants_event(std::int32_t event) {
    if (event != FRAME_MOUSE_LEFT_DOWN || !is_enabled()) return false;
    // Asking already flips the box, so this must be called once per click; a second call would
    // undo the first.
    checked_ ^= 1;
    return true;
}

void FrameCheckBox_c::update(double dt) {
    over_->set_flags(FRAME_STATE_NO_SNAP, true);
    FrameObject_c::update(dt);
    // Shows one picture or the other: over_ stands for checked, the box's own texture for
    // unchecked.
    if (checked_ != 0) {
        over_->set_position(x, y);
        over_->set_size(w, h);
        draw_over(dt);
    } else {
        draw_own();
    }
}

// ---- FrameSlider_c ----------------------------------------------------------------------

FrameSlider_c::FrameSlider_c() : FrameObject_c(FRAME_KIND_SLIDER) { set_flags(FRAME_STATE_FADE_COLOUR, false); }

void FrameSlider_c::set_value(float v) {
    // The ends may be given in either order, so they are sorted before clamping.
    const float lo = std::min(min_, max_), hi = std::max(min_, max_);
    value_ = v < lo ? lo : v > hi ? hi : v;
}

float FrameSlider_c::position() const {
    // Equal ends would divide by zero. Reversed ends work: from 10 to 0, the value 7.5 gives -2.5
    // / -10 = 0.25.
    if (max_ == min_) return 0.0f;
    return clamp01((value_ - min_) / (max_ - min_));
}

FramePoint_s FrameSlider_c::mouse() const {
    const InputDeviceMouse_c* m = InputGetMouse();
    if (m == nullptr) return {0.0f, 0.0f};
    const auto p = m->GetPosition();
    return ModuleFrames_c::get()->normalized_point(p.x, p.y);
}

bool FrameSlider_c::wants_event(std::int32_t event) {
    if (event == FRAME_MOUSE_LEFT_DOWN) {
        const FramePoint_s m = mouse();
        // The knob's rectangle is the one the last update placed, since over_ is positioned there.
        const FrameRect_s k = over_->get_rect();
        if (m.x >= k.x0 && m.x <= k.x1 && m.y >= k.y0 && m.y <= k.y1) {
            // Remembers the distance from the pointer to the knob's centre, so a knob grabbed off
            // centre does not jump. A press beside the knob stores zero, and the next update
            // brings the centre to the pointer.
            grab_[0] = (k.x0 + k.x1) * 0.5f - m.x;
            grab_[1] = (k.y0 + k.y1) * 0.5f - m.y;
        } else {
            grab_[0] = grab_[1] = 0.0f;
        }
        dragging_ = 1;
    }
    // Other events are accepted as well, but only a left press starts a drag.
    return true;
}

void FrameSlider_c::on_mouse_event(std::int32_t event) {
    if (event == FRAME_MOUSE_LEFT_UP) dragging_ = 0;
}

void FrameSlider_c::update(double dt) {
    over_->set_flags(FRAME_STATE_NO_SNAP, true);
    FrameObject_c::update(dt);
    // The margin is kept free at both ends: with margin_ 0.1 and w = 0.5 the knob's centre travels
    // 0.4, starting at x + 0.05. A pointer at x + 0.25 then gives t = 0.2 / 0.4 = 0.5.
    const float k = 1.0f - 2.0f * margin_;
    if (dragging_ != 0) {
        const FramePoint_s m = mouse();
        const float gx = m.x + grab_[0], gy = m.y + grab_[1];
        const float span = vertical_ != 0 ? h * k : w * k;
        float t = 0.0f;
        // Margins that leave no travel make the span 0; t then stays 0 and the value goes to min_.
        if (span != 0.0f) t = vertical_ != 0 ? (gy - y - h * margin_) / span : (gx - x - w * margin_) / span;
        t = clamp01(t);
        value_ = min_ == max_ ? min_ : min_ + t * (max_ - min_);
    }
    draw_own();
    // Computed from the value and not from the pointer, so a value given by set_value moves the
    // knob in the same way as a drag.
    const float t = position();
    float cx = 0.0f, cy = 0.0f;
    if (vertical_ != 0) {
        cx = x + w / 2.0f;
        cy = y + h * margin_ + t * h * k;
    } else {
        cx = x + w * margin_ + t * w * k;
        cy = y + h / 2.0f;
    }
    // Here cx and cy are the knob's centre, while set_position is given its corner, half a knob
    // less. The track has been drawn by now, so the knob comes out above it.
    over_->set_position(cx - knob_[0] / 2.0f, cy - knob_[1] / 2.0f);
    over_->set_size(knob_[0], knob_[1]);
    if (over_->texture() == nullptr) return;
    DrawSetTexture(over_->texture());
    set_blend(*this);
    DrawBegin(platform::D3DPT_TRIANGLELIST);
    // Unlike draw_over, this passes on no crop, so the slider's adjust values affect the track
    // alone.
    over_->set_colour(colour());
    over_->set_alpha(alpha());
    over_->update(dt);
    DrawEnd();
}

// ---- the default factory ----------------------------------------------------------------

FrameObject_c* default_object_factory(const char* kind_name) {
    const char* n = kind_name != nullptr ? kind_name : "";
    auto is = [n](const char* s) { return std::strcmp(n, s) == 0; };
    if (is("picture")) return new FramePicture_c;
    if (is("video")) return new FrameVideo_c;
    if (is("clipper")) return new FrameClipper_c;
    if (is("zone")) return new FrameZone_c;
    if (is("filled_rect")) return new FrameFilledRect_c;
    if (is("tiled_picture")) return new FrameTiledPicture_c;
    if (is("multi_picture")) return new FrameMultiPicture_c;
    if (is("scroll_picture")) return new FrameScrollingPicture_c;
    if (is("button")) return new FrameButton_c;
    if (is("checkbox")) return new FrameCheckBox_c;
    if (is("slider")) return new FrameSlider_c;
    if (is("simple_text")) return new FrameText_c;
    if (is("menu_text")) return new FrameMenuText_c;
    if (is("trigger_text")) return new FrameTextTrigger_c;
    if (is("list_text")) return new FrameTextList_c;
    if (is("text_input")) return new FrameTextInput_c;
    if (is("mesh")) return new FrameMesh_c;
    if (is("particle")) return new FrameParticle_c;
    FatalError("Available object types: picture, simple_text, menu_text etc");
}

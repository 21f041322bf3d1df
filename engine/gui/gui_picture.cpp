/*
 * Draws pictures on GUI frames and tests points against them. A picture has two independent
 * sources: a reference-counted list of pieces, each a rectangle of a texture placed by fractions
 * of the control's size, and a single render texture covering the whole control. SetTextureByName
 * and the piece setters fill the first, set_render_texture and create_from_texture_file the
 * second, and update draws the pieces and then the render texture. Code that touches a piece's
 * texture brackets the access with acquire and release. Hit tests choose a piece by its rectangle
 * and then consult that piece's bit mask.
 */
#include "engine/gui/gui_picture.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/state_cache.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/qvt/render/video_texture.h"
#include "engine/servlib/image/bitmap.h"
#include "engine/zv/log.h"
#include "platform/d3d9/d3dx_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gui_picture_impl {

// GUI scales that differ from 1 by no more than this count as unscaled, which decides filtering
// and the snapping of text.
constexpr float kScaleEpsilon = 1.1920929e-07f;
// The built-in pixel program that turns a video's three planes into colour.
constexpr std::int32_t kGuiYuvProgram = 10;

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
float round_half_even(float v) { return std::nearbyint(v); }

// The fraction is dropped before clamping, so 254.9 gives 254. The 64-bit step leaves room for
// values past the 32-bit range, which then clamp to 0 or 255.
std::int32_t clamp255(double v) {
    const auto i = static_cast<std::int64_t>(v);  // truncated
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(i, 0, 255));
}

using namespace platform;

}  // namespace gui_picture_impl

gui_picture_c::gui_picture_c(bool text_picture) : gui_frameobject_c(1) {
    if (text_picture) picture_flags |= GUI_PICTURE_TEXT;
}

// Gives up this picture's references. The piece list may be shared, so it is released rather than
// deleted and lives on while others hold it.
gui_picture_c::~gui_picture_c() {
    RenderReleaseObject(screen_vertices_);
    RenderReleaseObject(render_texture_);
    if (pieces_ != nullptr) pieces_->release();
    for (RenderTextureObject_c*& m : edge_masks_) {
        RenderReleaseObject(m);
        m = nullptr;
    }
}

// A name that cannot be loaded still yields a picture, with a natural size of 0 x 0 and an empty
// object name. A caller that must know about the failure has to look at the result, unlike with
// create_from_texture_file, which returns null.
gui_picture_c* gui_picture_c::create(gui_frame_c* frame, const char* name, float px, float py, bool add,
                                     gui_shader_binder_c* shader) {
    auto* p = new gui_picture_c(false);
    p->shader_ = shader;
    p->SetTextureByName(name, true, false);
    p->size_to(static_cast<float>(p->natural_w_), static_cast<float>(p->natural_h_));
    p->move_to(px, py);
    p->set_owner_frame(frame);
    p->set_name(p->texture_name_.c_str());
    if (add && frame != nullptr) {
        frame->add_object(p, true);
        frame->refresh_object_order();
    }
    return p;
}

gui_picture_c* gui_picture_c::create_from_texture_file(gui_frame_c* frame, const char* file, float px, float py,
                                                       bool add, bool at_end, bool additive) {
    // The texture is loaded before the picture is made, so a failure leaves nothing to undo. The
    // loaded reference passes to the picture without an addRef, and the destructor releases it.
    RenderTextureObject_c* texture = RenderLoadTexture(file, platform::D3DPOOL_MANAGED);
    if (texture == nullptr) return nullptr;
    auto* p = new gui_picture_c(false);
    p->render_texture_ = texture;
    if (additive)
        p->picture_flags |= GUI_PICTURE_ADDITIVE;
    else
        p->picture_flags &= ~GUI_PICTURE_ADDITIVE;
    p->size_to(static_cast<float>(texture->width()), static_cast<float>(texture->height()));
    p->move_to(px, py);
    p->set_owner_frame(frame);
    p->picture_flags |= GUI_PICTURE_RENDER_TEXTURE;
    p->set_name(file);
    if (add && frame != nullptr) {
        frame->add_object(p, at_end);
        frame->refresh_object_order();
    }
    return p;
}

// The new reference is taken before the old one is dropped, so setting the texture that is already
// held cannot free it in between. The caller keeps its own reference.
void gui_picture_c::set_render_texture(RenderTextureObject_c* texture) {
    if (texture != nullptr) texture->addRef();
    RenderReleaseObject(render_texture_);
    render_texture_ = texture;
}

// atan2 recovers the angle in every quadrant, and the pair need not have length 1: (0, 1) and (0,
// 5) both give a quarter turn.
void gui_picture_c::set_rotation(float cosine, float sine) { angle_ = std::atan2(sine, cosine); }

bool gui_picture_c::natural_size_of(const char* name, std::int32_t& width, std::int32_t& height) {
    width = height = 0;
    if (name == nullptr || name[0] == '\0') return false;
    if (gui_texture_manager != nullptr && gui_texture_manager->find_texture(name, width, height)) return true;
    // When the manager does not know the name, a temporary picture loads it just to read its size;
    // its destructor gives the pieces back.
    gui_picture_c probe(false);
    if (!probe.SetTextureByName(name, true, false)) return false;
    width = probe.natural_width();
    height = probe.natural_height();
    return true;
}

// Tries the pieces already held, then the texture manager, then, if allowed, an image file wrapped
// as a list of one piece. On failure the picture is left without pieces and with an empty name, so
// the next call with the same name searches again.
bool gui_picture_c::SetTextureByName(const char* name, bool allow_file, bool pixel_hit) {
    if (pixel_hit)
        picture_flags |= GUI_PICTURE_PIXEL_HIT;
    else
        picture_flags &= ~GUI_PICTURE_PIXEL_HIT;
    if (name == nullptr) name = "";
    // The same name is not loaded twice. The pixel-hit flag was updated above, so a repeated call
    // can still change how points are tested.
    if (pieces_ != nullptr && texture_name_ == name) return true;
    natural_w_ = natural_h_ = 0;
    if (pieces_ != nullptr) {
        pieces_->release();
        pieces_ = nullptr;
    }
    if (name[0] == '\0') {
        texture_name_.clear();
        return false;
    }
    if (gui_texture_manager != nullptr)
        if (gui_picture_piece_list_c* list = gui_texture_manager->lookup_pieces(name)) {
            // The list is stored without an add_ref, while a later release is this picture's to
            // make, so the reference from the lookup becomes the picture's own.
            pieces_ = list;
            gui_picture_piece_list_c::get_natural_size(list, natural_w_, natural_h_);
            texture_name_ = name;
            return true;
        }
    if (allow_file)
        if (File_c* file = FileOpenByName(name)) {
            pb_canva_c* canvas = pb_canva_c::create(file, name);
            FileClose(file);
            if (canvas != nullptr) {
                auto piece = std::make_unique<gui_picture_piece_s>();
                // The piece covers the entire canvas, so its size in the texture equals the
                // texture's size.
                piece->in_tex_size[0] = piece->texture_size[0] = canvas->tex_width();
                piece->in_tex_size[1] = piece->texture_size[1] = canvas->tex_height();
                piece->texture = canvas;  // the piece holds the canvas's first reference
                auto* list = new gui_picture_piece_list_c;
                list->append(std::move(piece));
                pieces_ = list;
                natural_w_ = canvas->tex_width();
                natural_h_ = canvas->tex_height();
                texture_name_ = name;
                return true;
            }
        }
    texture_name_.clear();
    ZV_LOG(zv::LOG_REPORT, u"QXE", u"gui_picture_c::SetTextureByName", u"ui texture " << zv::Ansi{name} << u" not found");
    return false;
}

// Taking the new reference first makes it harmless to pass the list that is already set. The name
// and natural size stay as they were.
void gui_picture_c::set_piece_list(gui_picture_piece_list_c* list) {
    if (list != nullptr) list->add_ref();
    if (pieces_ != nullptr) pieces_->release();
    pieces_ = list;
}

// Wraps the piece, whose ownership moves to a new list, and replaces the old list. The raw pointer
// is taken before the move because the unique_ptr is empty afterwards.
bool gui_picture_c::set_single_piece(std::unique_ptr<gui_picture_piece_s> piece) {
    auto* list = new gui_picture_piece_list_c;
    gui_picture_piece_s* p = piece.get();
    list->append(std::move(piece));
    if (p != nullptr) {
        p->acquire();
        p->release();
    }
    if (pieces_ != nullptr) pieces_->release();
    pieces_ = list;  // the list's first reference is the picture's
    return true;
}

// The direction is stored on every call, but the masks are loaded once. Callers can therefore pass
// a new direction each frame without touching files again.
void gui_picture_c::load_edge_masks(float ex, float ey) {
    edge_[0] = ex;
    edge_[1] = ey;
    if (edge_masks_loaded()) return;
    // The four mask names come from the picture's name without its extension: "ring.tga" leads to
    // "ring_x0", "ring_x1", "ring_y0" and "ring_y1". Indices 0 and 1 are the x pair, 2 and 3 the y
    // pair, which draw_pieces relies on.
    std::string base = texture_name_;
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);
    static const char* const kSuffix[4] = {"_x0", "_x1", "_y0", "_y1"};
    for (int i = 0; i < 4; ++i)
        edge_masks_[i] = RenderLoadTexture((base + kSuffix[i]).c_str(), platform::D3DPOOL_MANAGED);
}

gui_int_rect_s gui_picture_c::get_texture_rect() const {
    gui_int_rect_s r{0, 0, 0, 0};
    if (pieces_ == nullptr) return r;
    for (std::int32_t i = 0; i < pieces_->count(); ++i) {
        r.x1 += pieces_->at(i)->in_tex_size[0];
        r.y1 += pieces_->at(i)->in_tex_size[1];
    }
    return r;
}

// On success the piece stays acquired, so the pointer remains usable until unlock_first_texture,
// which must follow. On failure the acquire is undone here and null is returned, and then no
// unlock may be made.
std::uint8_t* gui_picture_c::lock_first_texture(std::int32_t& pitch) {
    gui_picture_piece_s* p = pieces_ != nullptr ? pieces_->at(0) : nullptr;
    if (p == nullptr) return nullptr;
    p->acquire();
    std::uint8_t* bits = p->texture != nullptr ? p->texture->lock_level0(pitch, false) : nullptr;
    if (bits == nullptr) p->release();
    return bits;
}

// Undoes both halves of a successful lock: the texture lock first, then the acquire that kept the
// texture in place. The piece list must not be exchanged between the two calls, since the first
// piece is looked up anew.
void gui_picture_c::unlock_first_texture() {
    gui_picture_piece_s* p = pieces_ != nullptr ? pieces_->at(0) : nullptr;
    if (p == nullptr) return;
    if (p->texture != nullptr) p->texture->unlock_level0();
    p->release();
}

void gui_picture_c::bind_single_texture(std::int32_t stage) {
    // One stage holds one texture, so a picture made of several pieces is not bound at all.
    if (pieces_ == nullptr || pieces_->count() != 1) return;
    gui_picture_piece_s* p = pieces_->at(0);
    p->acquire();
    if (p->texture != nullptr) p->texture->bind(stage);
    p->release();
}

// Reassembles the image from its pieces at natural size. The work goes into a local bitmap that is
// handed over at the end, so a failure on any piece leaves the caller's bitmap untouched.
bool gui_picture_c::copy_to_bitmap(servlib::bitmap_c& bitmap) {
    if (pieces_ == nullptr || natural_w_ <= 0 || natural_h_ <= 0) return false;
    servlib::bitmap_c made;
    if (!made.create_32(natural_w_, natural_h_)) return false;
    for (std::int32_t i = 0; i < pieces_->count(); ++i) {
        gui_picture_piece_s& p = *pieces_->at(i);
        const std::int32_t sw = p.in_tex_size[0], sh = p.in_tex_size[1];
        if (sw > natural_w_ || sh > natural_h_) return false;
        p.acquire();
        RenderTextureObject_c* t = p.texture != nullptr ? p.texture->get_texture() : nullptr;
        std::int32_t pitch = 0;
        const std::uint8_t* bits = t != nullptr ? p.texture->lock_level0(pitch, true) : nullptr;
        bool ok = bits != nullptr;
        if (ok) {
            const std::int32_t tw = t->width(), th = t->height();
            // The whole texture is converted to 32-bit texels whatever its format, and the piece's
            // rectangle is then cut out of it. The bounds test comes first in the condition, so a
            // rectangle reaching outside the texture is refused before any conversion.
            std::vector<std::uint32_t> argb(static_cast<std::size_t>(tw) * static_cast<std::size_t>(th));
            ok = p.in_tex_pos[0] >= 0 && p.in_tex_pos[1] >= 0 && p.in_tex_pos[0] + sw <= tw &&
                 p.in_tex_pos[1] + sh <= th &&
                 platform::D3DXReadTexels(bits, t->format(), static_cast<platform::UINT>(pitch),
                                          static_cast<platform::UINT>(tw), static_cast<platform::UINT>(th), argb.data());
            // Each piece at its offset in the image (halves to even), as
            // the whole-image texture places them.
            const double col = std::nearbyint(static_cast<double>(natural_w_) * p.geom_pos[0]);
            // Fractions turn back into pixels by rounding: a piece placed at 256/300 of a 300
            // pixel image lands on 256 even if the product is slightly off. Truncation could give
            // 255.
            const double top = std::nearbyint(static_cast<double>(natural_h_) * p.geom_pos[1]);
            ok = ok && col >= 0.0 && top >= 0.0 && col + sw <= natural_w_ && top + sh <= natural_h_;
            if (ok)
                for (std::int32_t row = 0; row < sh; ++row)
                    std::memcpy(made.bits() + static_cast<std::ptrdiff_t>(static_cast<std::int32_t>(top) + row) * made.pitch() +
                                    static_cast<std::ptrdiff_t>(col) * 4,
                                argb.data() + static_cast<std::size_t>(p.in_tex_pos[1] + row) * tw + p.in_tex_pos[0],
                                static_cast<std::size_t>(sw) * 4);
            p.texture->unlock_level0();
        }
        p.release();
        if (!ok) return false;
    }
    bitmap = made;
    return true;
}

void gui_picture_c::set_screen_space(float x0, float y0, float x1, float y1) {
    screen_rect_[0] = x0;
    screen_rect_[1] = y0;
    screen_rect_[2] = x1;
    screen_rect_[3] = y1;
    picture_flags |= GUI_PICTURE_SCREEN_SPACE;
    // The buffer is created at the first call and reused by later ones. Its 28 bytes per vertex
    // are four position floats, a 32-bit colour and two texture coordinates, matching
    // screen_vertex_s in draw_screen_space.
    if (screen_vertices_ == nullptr)
        screen_vertices_ = RenderCreateVertexBuffer(4, 28, platform::D3DFVF_XYZRHW | platform::D3DFVF_DIFFUSE |
                                                             platform::D3DFVF_TEX1,
                                                    true, false);
}

// Draws the stored rectangle in window pixels, shifted by the margins around the view. Returns
// false, with nothing drawn, when the rectangle leaves the view vertically or the vertex buffer is
// missing or cannot be locked.
bool gui_picture_c::draw_screen_space(RenderTextureObject_c* texture) {
    using namespace platform;
    const RenderMode_t* mode = RenderGetVideoMode();
    const float mx = static_cast<float>((mode->width - mode->viewWidth) / 2);
    // A 1280 x 720 view in a 1280 x 1024 window has a top margin of 152 pixels, so a stored y of
    // 10 becomes 162.
    const float my = static_cast<float>((mode->height - mode->viewHeight) / 2);
    const float x0 = screen_rect_[0] + mx, y0 = screen_rect_[1] + my;
    const float x1 = screen_rect_[2] + mx, y1 = screen_rect_[3] + my;
    if (y0 < my || y1 > my + static_cast<float>(mode->viewHeight) || screen_vertices_ == nullptr) return false;
    struct screen_vertex_s {
        float x, y, z, rhw;
        std::uint32_t colour;
        float u, v;
    };
    static_assert(sizeof(screen_vertex_s) == 28);
    const std::uint32_t c = colour();
    const screen_vertex_s quad[4] = {{x0, y0, 0, 1, c, 0, 0}, {x0, y1, 0, 1, c, 0, 1}, {x1, y0, 0, 1, c, 1, 0},
                                     {x1, y1, 0, 1, c, 1, 1}};
    void* data = screen_vertices_->Lock(0, 4, D3DLOCK_DISCARD);
    if (data == nullptr) return false;
    std::memcpy(data, quad, sizeof quad);
    screen_vertices_->Unlock();
    D3DXMATRIX pixels;
    D3DXMatrixIdentity(&pixels);
    // Maps view pixels to clip space: x from 0 to viewWidth becomes -1 to 1, and y from 0 to
    // viewHeight becomes 1 to -1. The quad's XYZRHW vertices are already in screen pixels and do
    // not pass through it.
    pixels._11 = 2.0f / static_cast<float>(mode->viewWidth > 0 ? mode->viewWidth : 1);
    pixels._22 = -2.0f / static_cast<float>(mode->viewHeight > 0 ? mode->viewHeight : 1);
    pixels._33 = 0.001f;
    pixels._41 = -1.0f;
    pixels._42 = 1.0f;
    pixels._43 = 0.5f;
    DrawSetTransform(D3DTS_PROJECTION, &pixels);
    if (texture != nullptr) texture->SetTexture(0);
    GfxDevice_SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    GfxDevice_SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    screen_vertices_->SetStreamSource(0, 0);
    RenderSetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    RenderDrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    // Paints the strips above and below the view black. With a 720 high view in a 1024 high window
    // these are rows 0 to 152 and 872 to 1024; without a top margin there is nothing to clear.
    if (g_pD3DDevice != nullptr && my > 0.0f) {
        const LONG ww = mode->width, top = static_cast<LONG>(my);
        const D3DRECT bars[2] = {{0, 0, ww, top}, {0, static_cast<LONG>(mode->viewHeight) + top, ww, mode->height}};
        const HRESULT hr = g_pD3DDevice->Clear(2, bars, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        if (hr != D3D_OK) RenderDXAssert("g_pD3DDevice->Clear( 2, rects, D3DCLEAR_TARGET, 0, 1.0f, 0 )", "gui_picture", __LINE__, hr, -1, -1);
    }
    return true;
}

// For tag pictures the object's name is a tag, not a texture name. The owner frame turns it into a
// picture name, and SetTextureByName returns early if that is the one already shown, so repeated
// refreshes are cheap.
void gui_picture_c::refresh() {
    if ((gui_flags & GUI_TAG_PICTURE) == 0 || owner_frame() == nullptr) return;
    std::string picture;
    owner_frame()->resolve_tag_picture(picture, name());
    SetTextureByName(picture.c_str(), true, false);
}

// Turns the picture about its own centre: the centre moves to the origin, the rotation and
// optional scaling apply there, and the centre moves back. Vectors are rows, so matrices
// multiplied later act later.
void gui_picture_c::rotation_transform(float rx, float ry, platform::D3DXMATRIX& out) const {
    using namespace platform;
    const float cx = rx + w * 0.5f, cy = ry + h * 0.5f;
    D3DXMATRIX a, b;
    D3DXMatrixTranslation(&out, -cx, -cy, 0.0f);
    D3DXMatrixRotationZ(&a, angle_);
    D3DXMatrixMultiply(&out, &out, &a);
    if ((picture_flags & GUI_PICTURE_FIT) != 0) {
        // Squeezes the turned picture back into its w x h box using the extent of its bounding
        // box. A 200 x 100 picture turned by 90 degrees spans 100 x 200, so it is scaled by 2
        // across and 0.5 down.
        const float c = std::fabs(std::cos(angle_)), s = std::fabs(std::sin(angle_));
        const float bw = w * c + h * s, bh = w * s + h * c;
        D3DXMatrixScaling(&b, bw != 0.0f ? w / bw : 1.0f, bh != 0.0f ? h / bh : 1.0f, 1.0f);
        D3DXMatrixMultiply(&out, &out, &b);
    }
    D3DXMatrixTranslation(&b, cx, cy, 0.0f);
    D3DXMatrixMultiply(&out, &out, &b);
}

// ---- drawing ----------------------------------------------------------------------------

void gui_picture_c::update(double dt) {
    using namespace platform;
    // A hidden picture draws nothing and skips the activator step, but the base update below still
    // runs for it.
    if ((gui_flags & GUI_HIDDEN) == 0 && (picture_flags & GUI_PICTURE_VISIBLE) != 0) {
        gui_begin_draw();
        FrameActivator_c::update(dt);
        draw_pieces();
        draw_render_texture();
        DrawEndScene();
    }
    gui_frameobject_c::update(dt);
}

// Draws each piece as a quad of its own. The loop works out texture coordinates, then corners,
// then lets stretch mode replace the coordinates, and finally sets up one of the plain, shader,
// shadow or edge-mask paths.
void gui_picture_c::draw_pieces() {
    using namespace gui_picture_impl;
    if (pieces_ == nullptr || pieces_->count() == 0) return;
    gui_picture_piece_s* first = pieces_->at(0);
    first->acquire();
    // The first piece decides for the whole picture whether it is treated as a stretch texture.
    const bool text_texture = first->texture != nullptr && first->texture->is_stretch_texture();
    first->release();
    const bool stretch = (picture_flags & GUI_PICTURE_STRETCH) != 0 || text_texture;
    bool scaled = false;
    if (stretch) {
        if ((picture_flags & GUI_PICTURE_RENDER_TEXTURE) == 0) {
            // The rounded position is written back to the control, so it stays on whole units
            // after the draw. Pictures flagged as render textures keep their fractional position.
            x = round_half_even(x);
            y = round_half_even(y);
        }
    } else {
        // Checks whether the pieces fill the control at their own size. A row of 256 x 100 and 44
        // x 100 pieces in a 300 x 100 control sums to 300 across, and the height sum stops at 100
        // after the first piece, so nothing is scaled. The flags that cut or anchor the image rule
        // out scaling altogether.
        const float rw = round_half_even(w), rh = round_half_even(h);
        float sum_w = 0.0f, sum_h = 0.0f;
        for (std::int32_t i = 0; i < pieces_->count() && sum_w < rw; ++i)
            sum_w += static_cast<float>(pieces_->at(i)->in_tex_size[0]);
        for (std::int32_t i = 0; i < pieces_->count() && sum_h < rh; ++i)
            sum_h += static_cast<float>(pieces_->at(i)->in_tex_size[1]);
        const std::uint32_t keep = GUI_PICTURE_CUT_BOTTOM | GUI_PICTURE_BOTTOM_CARE | GUI_PICTURE_RIGHT_ANCHOR |
                                   GUI_PICTURE_CUT_RIGHT;
        scaled = (picture_flags & keep) == 0 && (sum_w != rw || sum_h != rh);
    }

    if (angle_ != 0.0f)
        rotation_transform(x, y, transform);
    else
        D3DXMatrixIdentity(&transform);

    const float s = gui_get_scale();
    const bool unscaled = std::fabs(s - 1.0f) <= kScaleEpsilon;
    const float cw = std::trunc(w), ch = std::trunc(h);
    const std::uint32_t colour = this->colour();

    for (std::int32_t i = 0; i < pieces_->count(); ++i) {
        gui_picture_piece_s& p = *pieces_->at(i);
        p.acquire();
        DrawSetTransform(D3DTS_WORLD, &transform);
        RenderTextureObject_c* texture = p.texture != nullptr ? p.texture->get_texture() : nullptr;
        float tw = static_cast<float>(p.texture != nullptr ? p.texture->tex_width() : p.texture_size[0]);
        float th = static_cast<float>(p.texture != nullptr ? p.texture->tex_height() : p.texture_size[1]);
        if (tw <= 0.0f) tw = 1.0f;
        if (th <= 0.0f) th = 1.0f;
        // Coordinates are pulled in by half a texel so that filtering at a piece's border does not
        // reach into its neighbour in the same texture. In a 256 wide texture that is 0.5 / 256,
        // about 0.002.
        const float hu = 0.5f / tw, hv = 0.5f / th;
        const float sx = static_cast<float>(p.in_tex_pos[0]), sy = static_cast<float>(p.in_tex_pos[1]);
        const float sw = static_cast<float>(p.in_tex_size[0]), sh = static_cast<float>(p.in_tex_size[1]);

        // A right-anchored piece loses its left part when the control is narrower: with a piece of
        // 100 texels and a control width of 60, reading starts at texel 40. The max keeps a wider
        // control from starting before the piece.
        float u0 = (sx + ((picture_flags & GUI_PICTURE_RIGHT_ANCHOR) ? std::max(0.0f, sw - cw) : 0.0f)) / tw + hu;
        float u1 = ((picture_flags & GUI_PICTURE_CUT_RIGHT) ? (sx + cw) / tw : (sx + sw) / tw) - hu;
        float v0 = (sy + ((picture_flags & GUI_PICTURE_BOTTOM_CARE) ? std::max(0.0f, sh - ch) : 0.0f)) / th + hv;
        float v1 = ((picture_flags & GUI_PICTURE_CUT_BOTTOM) ? (sy + sw) / th : (sy + sh) / th) - hv;

        // Corners come from fractions of the control's size. Direct3D 9 places pixel centres on
        // whole coordinates, so the shift by half a unit lines texels up with pixels.
        float x0 = x + w * p.geom_pos[0] - 0.5f;
        float y0 = y + h * p.geom_pos[1] - 0.5f;
        float x1 = x + w * (p.geom_pos[0] + p.geom_size[0]) - 0.5f;
        float y1 = y + h * (p.geom_pos[1] + p.geom_size[1]) - 0.5f;
        if ((picture_flags & GUI_PICTURE_TEXT) != 0 && !unscaled) {
            // Text is snapped to whole screen pixels, which need not be whole virtual units. At
            // scale 1.5 an x of 10.3 is 15.45 on screen, floors to 15 and becomes 14.5 / 1.5,
            // about 9.67.
            x0 = (std::floor((x + w * p.geom_pos[0]) * s) - 0.5f) / s;
            y0 = (std::floor((y + h * p.geom_pos[1]) * s) - 0.5f) / s;
            x1 = x0 + p.geom_size[0] * w;
            y1 = y0 + p.geom_size[1] * h;
        }
        // A line one unit high is kept at one screen pixel. At scale 0.5 it would cover half a
        // pixel and might vanish; its height becomes 1 / 0.5 = 2 units, which is exactly one
        // pixel.
        if ((y1 - y0) * s < 1.1f) y1 = (y1 - y0) / s + y0;

        if (stretch) {
            // Stretch mode measures from the texture's edge and ignores the piece's position in
            // it. With 64 of 256 texels used the range is 0 to 0.25, or 0.75 to 1 when anchored
            // right. A cut side counts on-screen pixels instead of the piece's size.
            const float used_w = (picture_flags & GUI_PICTURE_CUT_RIGHT) ? (x1 - x0) * s : sw;
            const float used_h = (picture_flags & GUI_PICTURE_CUT_BOTTOM) ? (y1 - y0) * s : sh;
            const float eu = used_w / tw, ev = used_h / th;
            u0 = (picture_flags & GUI_PICTURE_RIGHT_ANCHOR) ? 1.0f - eu : 0.0f;
            u1 = (picture_flags & GUI_PICTURE_RIGHT_ANCHOR) ? 1.0f : eu;
            v0 = (picture_flags & GUI_PICTURE_BOTTOM_CARE) ? 1.0f - ev : 0.0f;
            v1 = (picture_flags & GUI_PICTURE_BOTTOM_CARE) ? 1.0f : ev;
        }
        if ((picture_flags & GUI_PICTURE_SCREEN_SPACE) != 0) {
            draw_screen_space(texture);
            // The continue skips the release at the end of the loop, so the acquire is balanced
            // here.
            p.release();
            continue;
        }
        // Linear filtering is used where texels do not meet pixels one to one. Stretch textures
        // keep point filtering at every GUI scale unless the picture is flagged as a render
        // texture.
        const bool linear = scaled || (picture_flags & GUI_PICTURE_RENDER_TEXTURE) != 0 || (!stretch && !unscaled);
        DrawSetTextureFilter(linear);

        const bool shadow = (picture_flags & GUI_PICTURE_SHADOW) != 0;
        if (shader_ == nullptr && !shadow) {
            DrawSetTexture(texture);
            DrawSetCombiner(2);
        } else {
            DrawSetTexture(nullptr);
            if (texture != nullptr) texture->SetTexture(0);
            DrawSetCombiner(4);
        }
        // The stage-setting paths (shader, shadow, edge masks) draw with the
        // stages as set here, so the filter is set here too.
        if (linear)
            RenderSetTextureFilter(0, 0);
        else
            RenderSetPointFilter(0);
        DrawSetTextureAddress(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP);
        DrawSetBlendOp(static_cast<D3DBLENDOP>(blend_op));
        DrawSetBlend(static_cast<D3DBLEND>(blend_src), static_cast<D3DBLEND>(blend_dst));
        if (shader_ != nullptr) {
            // The shader receives the coordinates after all cuts and anchors, so this must come
            // after the stretch step above.
            const gui_int_rect_s r = get_texture_rect();
            shader_->bind(u0, v0, u1, v1, r.x1, r.y1);
        }

        std::uint32_t vertex_colour = colour;
        bool draw = true;
        if (edge_masks_loaded()) {
            const float ex = edge_[0], ey = edge_[1];
            // A direction this close to zero draws nothing, which also keeps the division below
            // from being 0 / 0.
            draw = std::fabs(ex) >= 0.01f || std::fabs(ey) >= 0.01f;
            if (draw) {
                // Splits the weight between the two masks by the share of each axis: for a
                // direction of (0.5, 0.5) g is 127, and the y mask gets the remaining 128.
                const std::int32_t g = clamp255(std::fabs(ex) / (std::fabs(ex) + std::fabs(ey)) * 255.0);
                const std::int32_t a = clamp255(std::sqrt(static_cast<double>(ex) * ex + static_cast<double>(ey) * ey) * 255.0);
                vertex_colour = 0xFF000000u | static_cast<std::uint32_t>(g) * 0x010101u;
                const std::uint32_t factor =
                    static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(255 - g) * 0x010101u;
                // The sign of each component picks the mask of its side: a positive x takes the
                // "_x1" mask, zero or below the "_x0" one, and likewise for y.
                RenderTextureObject_c* mx = edge_masks_[ex > 0.0f ? 1 : 0];
                RenderTextureObject_c* my = edge_masks_[ey > 0.0f ? 3 : 2];
                DrawSetTexture(nullptr);
                if (mx != nullptr) mx->SetTexture(0);
                if (my != nullptr) my->SetTexture(1);
                DrawSetCombiner(4);
                DrawSetBlendOp(D3DBLENDOP_ADD);
                DrawSetBlend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
                RenderSetRenderState(D3DRS_TEXTUREFACTOR, factor);
                GfxDevice_SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
                GfxDevice_SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                GfxDevice_SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
                GfxDevice_SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
                GfxDevice_SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
                // Stage 0 has multiplied the x mask by the vertex colour; MULTIPLYADD adds the y
                // mask times the texture factor to it. As the two weights sum to 255, the mix
                // cannot exceed full brightness.
                GfxDevice_SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
                GfxDevice_SetTextureStageState(1, D3DTSS_COLORARG0, D3DTA_CURRENT);
                GfxDevice_SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                GfxDevice_SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
                GfxDevice_SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
                GfxDevice_SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            }
        } else if (shadow) {
            // The shadow has about half the picture's opacity: an alpha of 200 gives 200 / 256 *
            // 128 = 100.
            const std::uint32_t factor_alpha =
                static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<float>(alpha()) * 0.00390625f * 128.0f));
            RenderSetRenderState(D3DRS_ALPHATESTENABLE, 0);
            RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 1);
            RenderSetRenderState(D3DRS_TEXTUREFACTOR, factor_alpha << 24);
            // The colour comes from the factor alone, whose red, green and blue are 0, and the
            // alpha from the texture times the factor. The result is a black silhouette of the
            // picture.
            GfxDevice_SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
            GfxDevice_SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
            GfxDevice_SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            GfxDevice_SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            GfxDevice_SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        }

        if (draw) gui_draw_quad(vertex_colour, x0, y0, x1, y1, u0, v0, u1, v1);
        if (edge_masks_loaded() || shadow || shader_ != nullptr) {
            // Back to the plain stages for what is drawn next.
            RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 1);
            GfxDevice_SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
            GfxDevice_SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        }
        DrawSetTransform(D3DTS_WORLD, nullptr);
        // The draw layer lets go of the texture before the piece is released, so it does not keep
        // pointing at one the piece no longer holds.
        DrawSetTexture(nullptr);
        DrawSetTextureFilter(true);
        p.release();
    }
}

void gui_picture_c::draw_render_texture() {
    using namespace platform;
    using gui_picture_impl::kGuiYuvProgram;
    if (render_texture_ == nullptr) return;
    const bool filtered = (picture_flags & GUI_PICTURE_RENDER_TEXTURE) != 0;
    DrawSetTextureFilter(filtered);
    DrawSetTransform(D3DTS_WORLD, nullptr);
    // A video decoded to separate luma and chroma planes binds them itself
    // and is combined into colour by the conversion program; bound as one
    // texture it would show its luma plane alone, in grey.
    auto* video = dynamic_cast<RenderVideoTexture_c*>(render_texture_);
    const bool planes = video != nullptr && video->SetTextureYUV(0);
    if (planes) {
        DrawSetTexture(nullptr);
        DrawSetCombiner(4);
        RenderSetBuiltinShader(kGuiYuvProgram);
        for (std::uint32_t stage = 0; stage < 3; ++stage) {
            for (std::uint32_t address : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_ADDRESSW})
                RenderSetSamplerState(stage, address, D3DTADDRESS_CLAMP);
            if (filtered)
                RenderSetTextureFilter(static_cast<std::int32_t>(stage), g_r_filter);
            else
                RenderSetPointFilter(static_cast<std::int32_t>(stage));
            // The batch carries one set of coordinates: every plane reads it.
            RenderSetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, 0);
        }
    } else {
        DrawSetTexture(render_texture_);
        DrawSetCombiner(2);
        DrawSetTextureAddress(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP);
    }
    const bool additive = (picture_flags & GUI_PICTURE_ADDITIVE) != 0;
    // Source and target are added unweighted, so black texels leave the background as it is and
    // the texture's alpha has no effect.
    if (additive) {
        DrawSetCullMode(D3DCULL_NONE);
        DrawSetAlphaFunc(D3DCMP_ALWAYS);
        DrawSetZFunc(D3DCMP_ALWAYS);
        DrawSetZWrite(false);
        RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        DrawSetBlend(D3DBLEND_ONE, D3DBLEND_ONE);
        DrawSetBlendOp(D3DBLENDOP_ADD);
    }
    const float x0 = x - 0.5f, y0 = y - 0.5f;
    DrawSetColor(colour());
    DrawBegin(D3DPT_TRIANGLESTRIP);
    // The corners run top left, bottom left, top right, bottom right, the order a two-triangle
    // strip needs. The whole texture is spread over the control whatever its size.
    DrawTexCoord(0.0f, 0.0f);
    DrawVertex3f(x0, y0, 0.0f);
    DrawTexCoord(0.0f, 1.0f);
    DrawVertex3f(x0, y0 + h, 0.0f);
    DrawTexCoord(1.0f, 0.0f);
    DrawVertex3f(x0 + w, y0, 0.0f);
    DrawTexCoord(1.0f, 1.0f);
    DrawVertex3f(x0 + w, y0 + h, 0.0f);
    DrawEnd();
    DrawSetTexture(nullptr);
    if (planes) {
        // Back to one plain stage for what is drawn next.
        RenderClearPixelShader();
        // Stage 0 already reads coordinate set 0 and was unbound above, so only the other two
        // stages have to be cleared and given back the set of their own number.
        for (std::uint32_t stage = 1; stage < 3; ++stage) {
            RenderSetTexture(static_cast<std::int32_t>(stage), nullptr);
            RenderSetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
        }
        DrawSetCombiner(2);
    }
    if (additive) {
        DrawSetBlendOp(D3DBLENDOP_ADD);
        DrawSetBlend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
    }
}

// ---- hit test ---------------------------------------------------------------------------

bool gui_picture_c::hit_test_pixel(float px, float py) {
    using namespace gui_picture_impl;
    // Without pieces there is no shape to test, so the whole control counts as hit. This also
    // covers pictures that show just a render texture.
    if (pieces_ == nullptr || pieces_->count() == 0) return true;
    float fx = 0.0f, fy = 0.0f;
    if (owner_frame() != nullptr) {
        const frame_position_s o = owner_frame()->truncated_position();
        fx = static_cast<float>(o.x);
        fy = static_cast<float>(o.y);
    }
    // The point in control space, relative to the control's rounded position.
    const float lx = std::trunc(px) - fx - round_half_even(x);
    // The frame's position is taken off as well, because the point arrives in the frame's parent
    // space while the control's position is relative to its frame.
    const float ly = std::trunc(py) - fy - round_half_even(y);
    for (std::int32_t i = 0; i < pieces_->count(); ++i) {
        gui_picture_piece_s& p = *pieces_->at(i);
        const float rx = round_half_even(w * p.geom_pos[0]), ry = round_half_even(h * p.geom_pos[1]);
        const float rw = round_half_even(p.geom_size[0] * w), rh = round_half_even(p.geom_size[1] * h);
        // Both borders are inclusive, so a point on the seam between two pieces belongs to the one
        // earlier in the list. The first match alone decides; later pieces are not asked.
        if (lx < rx || lx > rx + rw || ly < ry || ly > ry + rh) continue;
        return hit_piece(p, lx, ly);
    }
    // A point that falls into none of the pieces counts as a hit too.
    return true;
}

// Answers from a mask of one bit per texel, built at the first test that needs it and then kept in
// the piece. A mask that already exists is used even when this picture lacks the pixel-hit flag.
bool gui_picture_c::hit_piece(gui_picture_piece_s& p, float lx, float ly) {
    using namespace gui_picture_impl;
    const std::int32_t sw = p.in_tex_size[0], sh = p.in_tex_size[1];
    if (p.mask.empty()) {
        if ((picture_flags & GUI_PICTURE_PIXEL_HIT) == 0) return true;
        // The mask covers the piece's own rectangle of its texture.
        p.acquire();
        std::int32_t pitch = 0;
        // Only 32-bit pages are read texel by texel here (a block-compressed
        // page answers every point of the rectangle).
        RenderTextureObject_c* page = p.texture != nullptr ? p.texture->get_texture() : nullptr;
        const bool texels32 = page != nullptr && (page->format() == platform::D3DFMT_A8R8G8B8 ||
                                                  page->format() == platform::D3DFMT_X8R8G8B8);
        const std::uint8_t* bits = texels32 ? p.texture->lock_level0(pitch, true) : nullptr;
        if (bits != nullptr) {
            const std::int32_t tw = p.texture->tex_width(), th = p.texture->tex_height();
            // The mask is built only if the piece's rectangle lies wholly inside the texture. If
            // clamping changes its width or height, reading it would run past the locked texels,
            // so the piece stays without a mask.
            const std::int32_t cw = std::clamp(sw, 0, std::max(0, tw - p.in_tex_pos[0]));
            const std::int32_t ch = std::clamp(sh, 0, std::max(0, th - p.in_tex_pos[1]));
            if (p.in_tex_pos[0] >= 0 && p.in_tex_pos[1] >= 0 && cw == sw && ch == sh)
                p.build_mask(sw, sh, bits + static_cast<std::ptrdiff_t>(p.in_tex_pos[1]) * pitch + p.in_tex_pos[0] * 4,
                             pitch);
            p.texture->unlock_level0();
        }
        p.release();
        // Still no mask means the texels could not be read, and then the entire rectangle is
        // solid.
        if (p.mask.empty()) return true;
    }
    // The point in the piece's quad (unrotated, control-relative), mapped
    // through the inverse of the rotation when the picture is turned.
    float qx = lx, qy = ly;
    if (angle_ != 0.0f) {
        platform::D3DXMATRIX m, inv;
        // The point is relative to the control, so the rotation is built for a control at the
        // origin. The inverse then takes the point back to where it would lie on the unturned
        // picture.
        rotation_transform(0.0f, 0.0f, m);
        float det = 0.0f;
        if (platform::D3DXMatrixInverse(&inv, &det, &m) == nullptr) return false;
        platform::D3DXVECTOR4 v{};
        const platform::D3DXVECTOR4 in{qx, qy, 0.0f, 1.0f};
        platform::D3DXVec4Transform(&v, &in, &inv);
        if (v.w == 0.0f) return false;
        qx = v.x / v.w;
        qy = v.y / v.w;
    }
    const float x0 = w * p.geom_pos[0], y0 = h * p.geom_pos[1];
    const float qw = w * p.geom_size[0], qh = h * p.geom_size[1];
    // An empty quad or piece is never hit, and the divisions below need sizes above zero.
    if (qw <= 0.0f || qh <= 0.0f || sw <= 0 || sh <= 0) return false;
    const float s = (qx - x0) / qw, t = (qy - y0) / qh;
    if (s < 0.0f || s > 1.0f || t < 0.0f || t > 1.0f) return false;
    // The far edges (s or t of 1) belong to the last column and row.
    const std::int64_t col = std::min<std::int64_t>(static_cast<std::int64_t>(std::lround(sw * s)), sw - 1);
    const std::int64_t row = std::min<std::int64_t>(static_cast<std::int64_t>(std::lround(sh * t)), sh - 1);
    // Bits are packed row after row without padding, the highest bit of a byte first. In a piece
    // 10 texels wide, column 3 of row 2 is bit 23, which is the lowest bit of byte 2.
    const std::int64_t index = col + row * sw;
    const std::size_t byte = static_cast<std::size_t>(index / 8);
    if (byte >= p.mask.size()) return false;
    return (p.mask[byte] >> (7 - index % 8) & 1) != 0;
}

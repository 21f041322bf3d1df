/*
 * Builds a rectangle of adjustable size out of ten textured pieces and draws it. Choosing a style
 * resolves the piece names to texture records and natural sizes; layout then corrects the width
 * and height and gives the pieces absolute positions. At drawing time those stored positions
 * become a list of textured quads, which update sends to the renderer in batches. Layout reads the
 * piece sizes, the flags and the stored style, so these must be in place before it runs, and a new
 * position reaches the pieces through another layout.
 */
#include "engine/gui/gui_resizing_picture.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_resources.h"

#include <cmath>

namespace gui_resizing_impl {

// Looked up in place of a picture that was not found, so that the piece can still have a record
// while its size stays 0 x 0.
constexpr const char* kUnknownPicture = "unknown_picture.png";

// Answers null for a number outside the style table; callers turn that into zero insets or empty
// picture names. The negative test is needed because the index is cast to an unsigned type
// afterwards.
const resize_style_s* style_of(std::int32_t style) {
    if (style < 0 || style >= static_cast<std::int32_t>(gui_resize_styles().size())) return nullptr;
    return &gui_resize_styles()[static_cast<std::size_t>(style)];
}

// The fixed flags by piece number (bg_top's 4 comes with its texture).
constexpr std::uint32_t kPieceFlags[gui_resizing_picture_c::PIECE_COUNT] = {0, 0, 0, 0, 1, 1, 2, 2, 0, 3};

}  // namespace gui_resizing_impl

// ---- gui_resizing_piece_s ------------------------------------------------------------------

gui_resizing_piece_s::~gui_resizing_piece_s() { set_record(nullptr); }

// Takes over the caller's reference: nothing is acquired here, and the reference held before is
// released. Passing null just drops the held one, which is how the destructor uses it.
void gui_resizing_piece_s::set_record(gui_picture_piece_list_c* list) {
    if (record != nullptr) record->release();
    record = list;
}

// ---- gui_resizing_picture_c ----------------------------------------------------------------

gui_resizing_picture_c::gui_resizing_picture_c() : gui_frameobject_c(0) {}

// The base is virtual, so its initializer here counts only when this class is the most derived
// one; a class derived from it has to initialize gui_frameobject_c itself.
gui_resizing_picture_c::gui_resizing_picture_c(std::int32_t x, std::int32_t y, std::int32_t width,
                                               std::int32_t height, gui_frame_c* owner, std::int32_t style)
    : gui_frameobject_c(0) {
    set_owner_frame(owner);
    set_style(x, y, width, height, style);
}

// Destroying the array frees the pieces, and each piece's destructor releases its texture record.
gui_resizing_picture_c::~gui_resizing_picture_c() = default;

void gui_resizing_picture_c::get_style_offsets(std::int32_t style, std::int32_t& x_offset, std::int32_t& y_offset) {
    const resize_style_s* s = gui_resizing_impl::style_of(style);
    x_offset = s != nullptr ? s->x_offset : 0;
    y_offset = s != nullptr ? s->y_offset : 0;
}

// Can be called again to change the style: existing piece objects are reused and their record,
// flags and size overwritten. A style number outside the table gives ten empty names, so all
// pieces end up with size 0.
void gui_resizing_picture_c::set_style(std::int32_t px, std::int32_t py, std::int32_t width, std::int32_t height,
                                       std::int32_t style) {
    set_position(static_cast<float>(px), static_cast<float>(py));
    set_size(static_cast<float>(width), static_cast<float>(height));
    style_ = style;
    const resize_style_s* s = gui_resizing_impl::style_of(style);
    for (std::int32_t i = 0; i < PIECE_COUNT; ++i) {
        std::string name = s != nullptr ? s->names[static_cast<std::size_t>(i)] : std::string();
        std::int32_t tw = 0, th = 0;
        // The tests run left to right, so an empty name or an absent texture manager counts as not
        // found without a lookup.
        bool found = !name.empty() && gui_texture_manager != nullptr && gui_texture_manager->find_texture(name.c_str(), tw, th);
        std::uint32_t flags = gui_resizing_impl::kPieceFlags[i];
        if (found) {
            // The stretch bit is set only for a picture that was really found. Layout and quads
            // can therefore use the bit alone to tell whether this style has a stretched
            // background.
            if (i == resize_style_s::BG_TOP) flags |= gui_resizing_piece_s::kStretch;
        } else {
            // A style picture the registry lacks draws nothing and counts
            // nothing towards the minimum size.
            tw = th = 0;
            name = gui_resizing_impl::kUnknownPicture;
        }
        auto& piece = pieces_[static_cast<std::size_t>(i)];
        if (!piece) piece = std::make_unique<gui_resizing_piece_s>();
        // Without a manager the record is null, and quads skips such a piece.
        piece->set_record(gui_texture_manager != nullptr ? gui_texture_manager->lookup_pieces(name.c_str()) : nullptr);
        piece->flags = flags;
        piece->w = static_cast<float>(tw);
        piece->h = static_cast<float>(th);
    }
    // Has to follow the loop, since the minimum size and the right and bottom positions depend on
    // the sizes and flags just stored.
    layout(px, py, width, height);
}

// The requested size is a wish: w and h may be replaced before the pieces are placed, so a caller
// that needs the real size must read it back afterwards.
void gui_resizing_picture_c::layout(std::int32_t px, std::int32_t py, std::int32_t width, std::int32_t height) {
    set_position(static_cast<float>(px), static_cast<float>(py));
    set_size(static_cast<float>(width), static_cast<float>(height));
    // Natural width (across) or height of a piece, 0 while no piece exists. That lets layout run
    // on an object that has had no style set yet.
    const auto size_of = [&](std::int32_t i, bool across) {
        const gui_resizing_piece_s* p = pieces_[static_cast<std::size_t>(i)].get();
        return p == nullptr ? 0.0f : across ? p->w : p->h;
    };
    std::int32_t xo = 0, yo = 0;
    get_style_offsets(style_, xo, yo);
    const gui_resizing_piece_s* bg_top = pieces_[resize_style_s::BG_TOP].get();
    // With a stretched background the requested width is ignored. The width becomes that of the BG
    // piece plus the inset on both sides: a BG 200 wide with an x offset of 12 gives 224.
    if (bg_top != nullptr && (bg_top->flags & gui_resizing_piece_s::kStretch) != 0) {
        w = std::nearbyint(size_of(resize_style_s::BG, true) + 2.0f * static_cast<float>(xo));
    } else {
        // The wider left corner plus the wider right corner, so that corners cannot overlap
        // sideways. Left corners of 16 and 20 with right corners of 18 and 12 need 20 + 18 = 38; a
        // request for 30 becomes 38.
        const float min_w = std::max(size_of(resize_style_s::LEFT_TOP, true), size_of(resize_style_s::LEFT_BOTTOM, true)) +
                            std::max(size_of(resize_style_s::RIGHT_TOP, true), size_of(resize_style_s::RIGHT_BOTTOM, true));
        if (w < min_w) w = std::nearbyint(min_w);
    }
    // The same rule for the height, pairing the two top corners and the two bottom ones. Unlike
    // the width rule it applies with a stretched background too.
    const float min_h = std::max(size_of(resize_style_s::LEFT_TOP, false), size_of(resize_style_s::RIGHT_TOP, false)) +
                        std::max(size_of(resize_style_s::LEFT_BOTTOM, false), size_of(resize_style_s::RIGHT_BOTTOM, false));
    if (h < min_h) h = std::nearbyint(min_h);
    const float fxo = static_cast<float>(xo), fyo = static_cast<float>(yo);
    for (std::int32_t i = 0; i < PIECE_COUNT; ++i) {
        gui_resizing_piece_s* p = pieces_[static_cast<std::size_t>(i)].get();
        if (p == nullptr) continue;
        // Starts at the outer top left corner; the cases change just the coordinate that differs.
        // They use the corrected w and h: with x = 100, w = 200 and a right corner 16 wide, the
        // corner lands at 284.
        float px0 = x, py0 = y;
        switch (i) {
            case resize_style_s::LEFT_TOP: break;
            case resize_style_s::RIGHT_TOP: px0 = x + w - p->w; break;
            case resize_style_s::LEFT_BOTTOM: py0 = y + h - p->h; break;
            case resize_style_s::RIGHT_BOTTOM: px0 = x + w - p->w, py0 = y + h - p->h; break;
            case resize_style_s::TOP: px0 = x + fxo; break;
            case resize_style_s::BOTTOM: px0 = x + fxo, py0 = y + h - p->h; break;
            case resize_style_s::LEFT: py0 = y + fyo; break;
            case resize_style_s::RIGHT: px0 = x + w - p->w, py0 = y + fyo; break;
            default: px0 = x + fxo, py0 = y + fyo; break;  // bg_top, bg
        }
        p->x = px0;
        p->y = py0;
    }
}

// Piece positions are absolute, so a move has to lay out everything again with the current size.
// Coordinates are rounded to whole units first, which keeps the pieces on the pixel grid.
void gui_resizing_picture_c::set_position_vec(const float xy[2]) {
    layout(static_cast<std::int32_t>(std::nearbyint(xy[0])), static_cast<std::int32_t>(std::nearbyint(xy[1])),
           static_cast<std::int32_t>(std::nearbyint(w)), static_cast<std::int32_t>(std::nearbyint(h)));
}

// Answers false when no pointer position is available. The may_take argument has no influence.
bool gui_resizing_picture_c::mouse_over(bool may_take) {
    (void)may_take;
    gui_point_s p{};
    return gui_pointer_position(p) && contains_point(static_cast<float>(p.x), static_cast<float>(p.y));
}

// Works from the positions stored by layout and changes nothing, so it can be called at any time.
// The loop runs from the highest piece number down, which puts the corners on top of whatever they
// overlap.
std::vector<gui_resizing_picture_c::quad_s> gui_resizing_picture_c::quads() const {
    std::vector<quad_s> out;
    std::int32_t xo = 0, yo = 0;
    get_style_offsets(style_, xo, yo);
    const float inner_w = w - 2.0f * static_cast<float>(xo);
    const float inner_h = h - 2.0f * static_cast<float>(yo);
    for (std::int32_t i = PIECE_COUNT - 1; i >= 0; --i) {
        const gui_resizing_piece_s* piece = pieces_[static_cast<std::size_t>(i)].get();
        if (piece == nullptr || piece->record == nullptr) continue;
        if (piece->record->count() == 0) return out;  // ends the drawing for this frame
        const bool corner = i <= resize_style_s::RIGHT_BOTTOM;
        const bool stretch = (piece->flags & gui_resizing_piece_s::kStretch) != 0;
        const bool tile_x = (piece->flags & gui_resizing_piece_s::kTileX) != 0;
        const bool tile_y = (piece->flags & gui_resizing_piece_s::kTileY) != 0;
        // Drops a piece that is no corner and has no drawing flag, such as a bg_top whose picture
        // was not found.
        if (!corner && !stretch && !tile_x && !tile_y) continue;
        for (std::int32_t k = 0; k < piece->record->count(); ++k) {
            const gui_picture_piece_s& pp = *piece->record->at(k);
            float tw = static_cast<float>(pp.texture_size[0]), th = static_cast<float>(pp.texture_size[1]);
            // Keeps the divisions below defined when a texture reports no size.
            if (tw <= 0.0f) tw = 1.0f;
            if (th <= 0.0f) th = 1.0f;
            // Half a texel, taken off at both ends so that sampling stays inside this picture's
            // area of a shared texture. For a texture 256 wide, an area starting at 64 and 32 wide
            // gives u0 = 64.5 / 256 and u1 = 95.5 / 256.
            const float hu = 0.5f / tw, hv = 0.5f / th;
            const float sx = static_cast<float>(pp.in_tex_pos[0]), sy = static_cast<float>(pp.in_tex_pos[1]);
            const float sw = static_cast<float>(pp.in_tex_size[0]), sh = static_cast<float>(pp.in_tex_size[1]);
            const float u0 = sx / tw + hu, u1 = (sx + sw) / tw - hu;
            const float v0 = sy / th + hv, v1 = (sy + sh) / th - hv;
            // Start and end of this part as fractions of the whole piece; they are multiplied by
            // the drawn size below.
            const float ox = pp.geom_pos[0], oy = pp.geom_pos[1];
            const float ex = pp.geom_pos[0] + pp.geom_size[0], ey = pp.geom_pos[1] + pp.geom_size[1];
            if (corner || stretch) {
                // A corner keeps its natural size, while the stretched background is scaled to the
                // inner area.
                const float cw = corner ? piece->w : inner_w, ch = corner ? piece->h : inner_h;
                // Direct3D 9 has pixel centres at whole coordinates, so the half pixel shift lines
                // texels up with pixels.
                out.push_back({i, k, piece->x - 0.5f + ox * cw, piece->y - 0.5f + oy * ch, piece->x - 0.5f + ex * cw,
                               piece->y - 0.5f + ey * ch, u0, v0, u1, v1});
                continue;
            }
            const float pw = piece->w, ph = piece->h;
            if (pw <= 0.0f || ph <= 0.0f) continue;  // a 0 x 0 stand-in tiles nothing
            // Number of tiles that fit, split into whole tiles and a remainder. An inner width of
            // 100 with tiles of 32 gives nx = 3.125: three whole tiles and a last one cut to
            // 0.125, or 4 pixels.
            const float nx = inner_w / pw, ny = inner_h / ph;
            const std::int32_t ix = static_cast<std::int32_t>(nx), iy = static_cast<std::int32_t>(ny);
            const float fx = nx - static_cast<float>(ix), fy = ny - static_cast<float>(iy);
            // A remainder of 0 means the tiles fit evenly and no cut tile is needed; the lower
            // bound also rejects the negative remainder of an inset larger than half the
            // rectangle.
            const bool cut_x = fx > 0.0f && fx <= 1.0f, cut_y = fy > 0.0f && fy <= 1.0f;
            // One tile at column cx, row cy, cut to the fractions asked.
            const auto tile = [&](std::int32_t cx, std::int32_t cy, bool part_x, bool part_y) {
                const float left = piece->x - 0.5f + static_cast<float>(cx) * pw + ox * pw;
                const float top = piece->y - 0.5f + static_cast<float>(cy) * ph + oy * ph;
                float right = piece->x - 0.5f + static_cast<float>(cx) * pw + ex * pw;
                float bottom = piece->y - 0.5f + static_cast<float>(cy) * ph + ey * ph;
                float qu1 = u1, qv1 = v1;
                if (part_x) {
                    // The left edge stays and the right edge and its texture coordinate shrink by
                    // the same fraction, so the picture is cropped rather than squeezed.
                    right = left + fx * ex * pw;
                    qu1 = u0 + fx * sw / tw - hu;
                }
                if (part_y) {
                    bottom = top + fy * ey * ph;
                    qv1 = v0 + fy * sh / th - hv;
                }
                out.push_back({i, k, left, top, right, bottom, u0, v0, qu1, qv1});
            };
            // Edges repeat along one direction and keep their natural size in the other.
            if (tile_x && !tile_y) {
                for (std::int32_t c = 0; c < ix; ++c) tile(c, 0, false, false);
                if (cut_x) tile(ix, 0, true, false);
            } else if (tile_y && !tile_x) {
                for (std::int32_t r = 0; r < iy; ++r) tile(0, r, false, false);
                if (cut_y) tile(0, iy, false, true);
            } else {
                // The background: whole tiles first, then the cut column at the right and the cut
                // row at the bottom. With no whole row or column, the strip is a single tile cut
                // both ways.
                for (std::int32_t r = 0; r < iy; ++r)
                    for (std::int32_t c = 0; c < ix; ++c) tile(c, r, false, false);
                if (cut_x) {
                    if (iy == 0)
                        tile(ix, 0, true, true);
                    else
                        for (std::int32_t r = 0; r < iy; ++r) tile(ix, r, true, false);
                }
                if (iy > 0 && cut_y) tile(ix, iy, true, true);
                if (cut_y) {
                    if (ix == 0)
                        tile(0, iy, true, true);
                    else
                        for (std::int32_t c = 0; c < ix; ++c) tile(c, iy, false, true);
                }
            }
        }
    }
    return out;
}

// The two base updates run for a hidden picture as well; hiding skips just the drawing between
// them.
void gui_resizing_picture_c::update(double dt) {
    using namespace platform;
    FrameActivator_c::update(dt);
    if ((gui_flags & GUI_HIDDEN) == 0) {
        gui_begin_draw();
        const std::vector<quad_s> all = quads();
        const std::uint32_t c = colour();
        std::size_t q = 0;
        // The quads of one picture piece share its texture: one batch each.
        while (q < all.size()) {
            const std::int32_t index = all[q].piece, part = all[q].part;
            // The record cannot be null here, because quads emits nothing for a piece without one.
            gui_picture_piece_s* texture_piece = pieces_[static_cast<std::size_t>(index)]->record->at(part);
            // Held from before the texture is fetched until after it has been unbound, so the
            // reference covers the whole batch.
            texture_piece->acquire();
            RenderTextureObject_c* texture =
                texture_piece->texture != nullptr ? texture_piece->texture->get_texture() : nullptr;
            DrawSetTextureFilter(false);
            DrawSetCombiner(2);
            DrawSetTexture(texture);
            DrawSetTextureAddress(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP);
            DrawSetBlendOp(static_cast<D3DBLENDOP>(blend_op));
            DrawSetBlend(static_cast<D3DBLEND>(blend_src), static_cast<D3DBLEND>(blend_dst));
            // The quads already hold absolute coordinates, so the world transform must be
            // identity.
            D3DXMatrixIdentity(&transform);
            DrawSetTransform(D3DTS_WORLD, &transform);
            DrawSetColor(c);
            DrawBegin(D3DPT_TRIANGLELIST);
            // Continues the outer loop's index. The first quad matches by construction, so each
            // batch consumes at least one quad and the outer loop ends.
            for (; q < all.size() && all[q].piece == index && all[q].part == part; ++q) {
                const quad_s& v = all[q];
                DrawEnsureRoom(6);
                // Two triangles with the same winding, sharing the diagonal from bottom left to
                // top right.
                DrawTexCoord(v.u0, v.v0);
                DrawVertex3f(v.x0, v.y0, 0.0f);
                DrawTexCoord(v.u0, v.v1);
                DrawVertex3f(v.x0, v.y1, 0.0f);
                DrawTexCoord(v.u1, v.v0);
                DrawVertex3f(v.x1, v.y0, 0.0f);
                DrawTexCoord(v.u0, v.v1);
                DrawVertex3f(v.x0, v.y1, 0.0f);
                DrawTexCoord(v.u1, v.v1);
                DrawVertex3f(v.x1, v.y1, 0.0f);
                DrawTexCoord(v.u1, v.v0);
                DrawVertex3f(v.x1, v.y0, 0.0f);
            }
            DrawEnd();
            // World transform, texture and filter are put back after each batch; combiner, address
            // mode and blend settings stay as set above.
            DrawSetTransform(D3DTS_WORLD, nullptr);
            DrawSetTexture(nullptr);
            DrawSetTextureFilter(true);
            texture_piece->release();
        }
        DrawEndScene();
    }
    gui_frameobject_c::update(dt);
}

// gui_font_texture_c: its texture, the shared GDI surface, rendering and
// measuring, the texel pipeline and create_draw_text.

#include "engine/gui/gui_font_texture.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/servlib/image/bitmap.h"
#include "engine/servlib/image/resample/resample.h"
#include "platform/d3d9/d3d9.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Shared by the font textures that hold it and counted in refs; null until the first hold_surface
// and again after the last holder is destroyed.
gui_gdi_surface_s* font_surface = nullptr;

std::int32_t font_round(double v) {
    return static_cast<std::int32_t>(std::nearbyint(v));
}

// Gives 1 for anything below 2, 128 for both 100 and 128, and stops at 2^30 so that the shift
// cannot overflow.
std::int32_t font_pow2_at_least(std::int32_t v) {
    if (v < 2) return 1;
    std::int32_t p = 1;
    while (p < v && p < (1 << 30)) p <<= 1;
    return p;
}

// GDI will not delete a bitmap that is still selected into a DC, so the old bitmap and a stock
// font go back in before anything is deleted. The count of holders is left alone, which lets
// hold_surface rebuild the surface under its present holders.
void font_release_surface_objects(gui_gdi_surface_s& s) {
    if (s.dc != nullptr) {
        platform::SelectObject(s.dc, platform::GetStockObject(platform::SYSTEM_FONT));
        if (s.old_bitmap != nullptr) platform::SelectObject(s.dc, s.old_bitmap);
        platform::DeleteDC(s.dc);
    }
    if (s.bitmap != nullptr) platform::DeleteObject(s.bitmap);
    s.dc = nullptr;
    s.bitmap = nullptr;
    s.old_bitmap = nullptr;
    s.bits = nullptr;
    s.width = s.height = s.pitch = 0;
}

bool font_make_surface_objects(gui_gdi_surface_s& s, std::int32_t width, std::int32_t height) {
    s.dc = platform::CreateCompatibleDC(nullptr);
    platform::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(platform::BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes the rows run from top to bottom, so row 0 is the first in memory, as
    // the copying code expects.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    s.bitmap = platform::CreateDIBSection(s.dc, &info, platform::DIB_RGB_COLORS, &bits, nullptr, 0);
    if (s.dc == nullptr || s.bitmap == nullptr) {
        font_release_surface_objects(s);
        return false;
    }
    s.old_bitmap = platform::SelectObject(s.dc, s.bitmap);
    s.bits = static_cast<std::uint8_t*>(bits);
    s.width = width;
    s.height = height;
    s.pitch = width * 4;
    return true;
}

// The DC maps virtual GUI units onto the render area's pixels; glyphs are
// drawn white on black without a background.
void font_set_up_dc(platform::HDC dc) {
    // With a virtual width of 800 on a render area 1600 wide, one unit covers two pixels, so
    // layout can work in virtual units while glyphs are drawn at full resolution. Without a render
    // size the mapping is one to one.
    std::int32_t rw = gui_projection_width(), rh = gui_projection_height();
    if (rw <= 0 || rh <= 0) {
        rw = gui_virtual_width();
        rh = gui_virtual_height();
    }
    platform::SetMapMode(dc, platform::MM_ANISOTROPIC);
    platform::SetViewportExtEx(dc, rw, rh, nullptr);
    platform::SetWindowExtEx(dc, gui_virtual_width(), gui_virtual_height(), nullptr);
    platform::SetBkColor(dc, 0);
    platform::SetBkMode(dc, platform::TRANSPARENT);
    platform::SetTextColor(dc, platform::RGB(255, 255, 255));
}

platform::HFONT font_of_index(std::int32_t index, platform::HFONT base) {
    const gui_module_c* m = gui_module_c::instance();
    if (m != nullptr && index >= 0 && static_cast<std::size_t>(index) < m->fonts().size() &&
        m->fonts()[static_cast<std::size_t>(index)].font != nullptr)
        return m->fonts()[static_cast<std::size_t>(index)].font;
    return base;
}

// The three weights add up to 0x01010101, so a grey of value v gives exactly v after the shift:
// 255 gives 255 and 0 gives 0. Drawn white on black, a glyph pixel's brightness is therefore its
// coverage.
std::int32_t font_coverage(const std::uint8_t* bgrx) {
    const std::uint64_t b = bgrx[0], g = bgrx[1], r = bgrx[2];
    return static_cast<std::int32_t>((g * 0x96DC7Eu + r * 0x1D4C67u + b * 0x4CD81Cu) >> 24);
}

}  // namespace

gui_gdi_surface_s* gui_gdi_surface() {
    return font_surface;
}

// ---- measuring and drawing over the surface's DC ----------------------------------------

// The measurer and painter of a render: fonts of the module's list selected
// into the surface's DC, words drawn there and copied into the texture.
class gui_text_gdi_c final : public gui_text_measurer_c, public gui_text_painter_c {
public:
    gui_text_gdi_c(gui_font_texture_c& owner, float scale) : owner_(owner), scale_(scale) {}

    void select_base() {
        current_ = owner_.font;
        apply_font();
    }
    void select_font(std::int32_t index) override {
        current_ = font_of_index(index, owner_.font);
        apply_font();
    }
    std::int32_t extent(const char16_t* text, std::size_t length) override {
        platform::SIZE size{0, 0};
        platform::GetTextExtentExPointW(surface()->dc, text, static_cast<int>(length), 0, nullptr, nullptr, &size);
        return size.cx;
    }
    std::int32_t line_height() override { return tm_.tmHeight + tm_.tmExternalLeading; }
    const platform::TEXTMETRICW& metrics() const { return tm_; }

    // Draws the word at the top of the shared surface and copies that strip into the texture. The
    // strip has a margin of one widest character on both sides, so that overhanging glyph parts
    // are not cut off. At scale 1 with x 100, w 50 and mc 20 it starts at 80, is 90 wide and has
    // the word at dx 20; with x 5 it starts at 0 and dx is 5.
    void draw_word(const gui_text_piece_s& piece, std::int32_t x, std::int32_t y, std::int32_t w,
                   const gui_text_effects_s& fx) override {
        const std::int32_t mc = tm_.tmMaxCharWidth;
        const std::int32_t x0 = std::max(x - mc, 0);
        std::int32_t dx = x - mc < 0 ? x : mc;
        std::int32_t px = font_round(x0 * scale_);
        const std::int32_t py = font_round(y * scale_);
        const std::int32_t pw = font_round((w + 2 * mc) * scale_);
        const std::int32_t ph = font_round(line_height() * scale_);
        // copy_strip puts a stroked strip 3 texels further left but not below 0. Raising px to 3
        // and taking the difference off dx keeps the same shift at the left edge: at scale 1, px 0
        // and dx 5 become 3 and 2, so the word lands on texel 2, just as 0 - 3 + 5 says.
        if (fx.stroke && px < 3) {
            dx -= 3 - px;
            px = 3;
        }
        // A line taller than the surface grows it (the DC is set up again).
        if (ph > surface()->height || pw > surface()->width) {
            owner_.hold_surface(std::max(pw, surface()->width), ph);
            font_set_up_dc(surface()->dc);
            apply_font();
        }
        gui_gdi_surface_s& s = *surface();
        platform::TextOutW(s.dc, dx, 0, piece.text.data(), static_cast<int>(piece.text.size()));
        if (fx.shadow) {
            // The shadow is two black copies, one and two units to the right and one down; at
            // scale 2 they are offset by (2, 2) and (4, 2). They go in before the word so that it
            // lies on top.
            const std::int32_t r = font_round(scale_);
            const std::int32_t first[4] = {px + r, py + r, pw, ph};
            owner_.copy_text_strip(s.bits, s.pitch, s.width, s.height, first, 0, fx.stroke, false, fx.blend);
            const std::int32_t second[4] = {px + 2 * r, py + r, pw, ph};
            owner_.copy_text_strip(s.bits, s.pitch, s.width, s.height, second, 0, fx.stroke, false, fx.blend);
        }
        const std::int32_t at[4] = {px, py, pw, ph};
        owner_.copy_text_strip(s.bits, s.pitch, s.width, s.height, at, fx.colour, fx.stroke, fx.gradient, fx.blend);
        // The part of the surface the word used goes back to black.
        const std::int32_t rows = std::min(ph + 1, s.height);
        const std::int32_t bytes = std::min(pw + 1, s.width) * 4;
        for (std::int32_t row = 0; row < rows; ++row) std::memset(s.bits + row * s.pitch, 0, static_cast<std::size_t>(bytes));
    }

    bool draw_image(gui_text_piece_s& piece, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                    bool blend) override {
        servlib::bitmap_c natural;
        if (!piece.get_picture()->copy_to_bitmap(natural)) return false;
        const std::int32_t sw = font_round(w * scale_), sh = font_round(h * scale_);
        if (sw <= 0 || sh <= 0) return false;
        servlib::bitmap_c scaled;
        gui_font_texture_c::scale_image(natural, sw, sh, scaled);
        const std::int32_t px = font_round(x * scale_), py = font_round(y * scale_);
        if (px >= owner_.tex_w_ || py >= owner_.tex_h_ || scaled.bits() == nullptr) return false;
        gui_locked_rect_s lock;
        lock.lock(owner_.d3d_texture(), 0);
        if (lock.bits == nullptr) return false;
        const std::int32_t x_from = std::max(px, 0), y_from = std::max(py, 0);
        // The scaled bitmap can differ from sw by sh, so its real size limits the copy too. A
        // picture starting left of the texture loses its first columns: with px -3 the copy begins
        // at source column 3.
        const std::int32_t x_to = std::min({px + sw, owner_.tex_w_, px + scaled.width()});
        const std::int32_t y_to = std::min({py + sh, owner_.tex_h_, py + scaled.height()});
        for (std::int32_t ty = y_from; ty < y_to; ++ty) {
            const auto* src = reinterpret_cast<const std::uint32_t*>(scaled.bits() + (ty - py) * scaled.pitch());
            std::uint32_t* dst = lock.row_at(ty);
            for (std::int32_t tx = x_from; tx < x_to; ++tx)
                dst[tx] = blend ? gui_font_texture_c::blend_texel(dst[tx], src[tx - px]) : src[tx - px];
        }
        return true;
    }

private:
    gui_gdi_surface_s* surface() const { return font_surface; }
    // The metrics are read again with each font, because line_height and the margins of draw_word
    // rest on them. A null font leaves whatever the DC holds, which is the stock system font after
    // set-up.
    void apply_font() {
        if (current_ != nullptr) platform::SelectObject(surface()->dc, current_);
        platform::GetTextMetricsW(surface()->dc, &tm_);
    }

    gui_font_texture_c& owner_;
    float scale_;
    platform::HFONT current_ = nullptr;
    platform::TEXTMETRICW tm_{};
};

// Lends fn a measurer tied to this texture's font and the current scale, valid for the length of
// the call. Without a DC fn is not called at all, so a caller must have its results preset.
void gui_font_texture_c::with_gdi_measurer(const std::function<void(gui_text_measurer_c&)>& fn) {
    gui_gdi_surface_s* surface = hold_surface(2 * tex_w_, 256);
    if (surface->dc == nullptr) return;
    font_set_up_dc(surface->dc);
    const platform::HGDIOBJ previous_font =
        platform::SelectObject(surface->dc, platform::GetStockObject(platform::SYSTEM_FONT));
    gui_text_gdi_c gdi(*this, gui_get_scale());
    gdi.select_base();
    fn(gdi);
    if (previous_font != nullptr && font_surface != nullptr) platform::SelectObject(font_surface->dc, previous_font);
}

void gui_font_texture_c::redraw_texture() {
    RenderReleaseObject(texture_);
    texture_ = nullptr;
    createFontTexture();
    render(true);
}

// ---- construction --------------------------------------------------------------------------

gui_font_texture_c::gui_font_texture_c(std::int32_t width, std::int32_t height, gui_font_texture_c* source)
    : gui_font_texture_c() {
    requested_width = std::max(width, 2);
    requested_height = std::max(height, 2);
    if (source != nullptr) {
        take_pieces(*source);
    } else {
        pieces_.push_back(std::make_unique<gui_text_piece_s>(GUI_PIECE_FONT));
    }
    createFontTexture();
}

gui_font_texture_c* gui_font_texture_c::create(std::int32_t width, std::int32_t height, gui_font_texture_c* source) {
    return new gui_font_texture_c(width, height, source);
}

gui_font_texture_c::~gui_font_texture_c() {
    RenderReleaseObject(texture_);
    texture_ = nullptr;
    // The last holder takes the surface down. holds_surface_ keeps a texture that asked many times
    // from being counted more than once, so the count here stays balanced.
    if (holds_surface_ && font_surface != nullptr && --font_surface->refs <= 0) {
        font_release_surface_objects(*font_surface);
        delete font_surface;
        font_surface = nullptr;
    }
    clear_pieces();
}

// Grows the surface when needed and does not shrink it: 512 by 256 asked for 1024 by 32 becomes
// 1024 by 256. The result is not null, but its dc is when GDI failed, so callers test that.
// Growing makes a new DC, and with it the mapping, colours and font set before are gone.
gui_gdi_surface_s* gui_font_texture_c::hold_surface(std::int32_t width, std::int32_t height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (font_surface == nullptr) font_surface = new gui_gdi_surface_s;
    gui_gdi_surface_s& s = *font_surface;
    if (s.dc == nullptr || s.width < width || s.height < height) {
        const std::int32_t w = std::max(width, s.width), h = std::max(height, s.height);
        font_release_surface_objects(s);
        // A new surface starts black; every drawn word then clears what it
        // used, so a drawing pass finds it black without a whole clear.
        if (font_make_surface_objects(s, w, h))
            for (std::int32_t row = 0; row < s.height; ++row)
                std::memset(s.bits + row * s.pitch, 0, static_cast<std::size_t>(s.pitch));
    }
    if (!holds_surface_) {
        ++s.refs;
        holds_surface_ = true;
    }
    return &s;
}

// ---- texture ---------------------------------------------------------------------------------

void gui_font_texture_c::texture_size(std::int32_t& out_w, std::int32_t& out_h, std::int32_t w, std::int32_t h,
                                          float s) {
    // Scales units to pixels, then rounds up to a power of two: 300 units at scale 1.5 are 450
    // pixels and give 512.
    out_w = font_pow2_at_least(font_round(static_cast<double>(w) * s));
    out_h = font_pow2_at_least(font_round(static_cast<double>(h) * s));
}

void gui_font_texture_c::texture_size(std::int32_t& out_w, std::int32_t& out_h, std::int32_t w, std::int32_t h) {
    texture_size(out_w, out_h, w, h, gui_get_scale());
}

void gui_font_texture_c::createFontTexture() {
    texture_size(tex_w_, tex_h_, requested_width, requested_height);
    if (g_pD3D != nullptr) {
        platform::D3DCAPS9 caps{};
        const platform::HRESULT hr = g_pD3D->GetDeviceCaps(platform::D3DADAPTER_DEFAULT, platform::D3DDEVTYPE_HAL, &caps);
        if (hr != platform::D3D_OK) {
            RenderDXAssert("g_pD3D->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps)", "gui_font_texture", 107,
                           hr, -1, -1);
        } else {
            const auto max_w = static_cast<std::int32_t>(caps.MaxTextureWidth);
            const auto max_h = static_cast<std::int32_t>(caps.MaxTextureHeight);
            if (max_w > 0 && (tex_w_ == 0 || tex_w_ > max_w)) tex_w_ = max_w;
            if (max_h > 0 && (tex_h_ == 0 || tex_h_ > max_h)) tex_h_ = max_h;
        }
    }
    RenderReleaseObject(texture_);
    texture_ = RenderCreateTexture(tex_w_, tex_h_, platform::D3DFMT_A8R8G8B8, nullptr, platform::D3DPOOL_MANAGED, 1, 1);
}

RenderTextureObject_c* gui_font_texture_c::get_texture() {
    return texture_;
}

void gui_font_texture_c::deviceLost(bool all) {
    if (!all) return;  // managed textures survive a reset
    RenderReleaseObject(texture_);
    texture_ = nullptr;
}

// A texture that is still there needs no work. Otherwise it is made and drawn again from the
// stored pieces, rect and font, so those members have to stay valid after the draw_text call that
// set them.
void gui_font_texture_c::deviceReset() {
    if (texture_ != nullptr) return;
    createFontTexture();
    render(true);
}

// Zero matters beyond being transparent: copy_strip takes a texel of 0 as empty and writes to it
// freely.
void gui_font_texture_c::clear_texture() {
    gui_locked_rect_s lock;
    lock.lock(d3d_texture(), 0);
    if (lock.bits == nullptr) return;
    for (std::int32_t y = 0; y < tex_h_; ++y) std::memset(lock.row_at(y), 0, static_cast<std::size_t>(tex_w_) * 4);
}

// ---- texels ----------------------------------------------------------------------------------

std::uint32_t gui_font_texture_c::gradient_colour(std::int32_t height, std::int32_t row, std::uint32_t colour) {
    // Runs from white at the top through the colour at half height to black at the bottom, while
    // alpha climbs from 0 to its full value in the middle and falls back to 0. For height 100, row
    // 25 and 0xFFFF0000, t is 0.5 and the result is 0x80FF8080. A height of 0 counts as the top
    // row.
    const double f = height > 0 ? static_cast<double>(row) / height : 0.0;
    const double alpha = static_cast<double>(colour >> 24) / 255.0;
    double ch[3] = {static_cast<double>((colour >> 16) & 0xFF) / 255.0, static_cast<double>((colour >> 8) & 0xFF) / 255.0,
                    static_cast<double>(colour & 0xFF) / 255.0};
    double a = 0.0;
    if (f < 0.5) {
        const double t = 2.0 * f;
        for (double& c : ch) c = (1.0 - t) + t * c;
        a = t * alpha;
    } else {
        const double t = 2.0 * (f - 0.5);
        for (double& c : ch) c = (1.0 - t) * c;
        a = (1.0 - t) * alpha;
    }
    auto byte = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
    return (byte(a) << 24) | (byte(ch[0]) << 16) | (byte(ch[1]) << 8) | byte(ch[2]);
}

// Mixes alpha by the same formula as the colours: 0x80FFFFFF over 0xFF000000 gives 0xBF808080. The
// two early returns skip the arithmetic where it would give the same result.
std::uint32_t gui_font_texture_c::blend_texel(std::uint32_t texel, std::uint32_t source) {
    const std::uint32_t sa = source >> 24;
    if (sa == 0) return texel;
    if (sa == 255) return source;
    const double a = sa / 255.0;
    auto mix = [a](double s, double d) {
        return std::min<std::uint32_t>(255, static_cast<std::uint32_t>(std::nearbyint(a * s + (1.0 - a) * d)));
    };
    std::uint32_t out = mix(sa, texel >> 24) << 24;
    for (int shift = 0; shift <= 16; shift += 8)
        out |= mix((source >> shift) & 0xFF, (texel >> shift) & 0xFF) << shift;
    return out;
}

void gui_font_texture_c::copy_strip(std::uint32_t* texels, std::int32_t texel_pitch, std::int32_t tex_w,
                                    std::int32_t tex_h, const std::uint8_t* strip, std::int32_t strip_pitch,
                                    std::int32_t strip_w, std::int32_t strip_h, const std::int32_t rect[4], std::uint32_t colour, bool stroke, bool gradient,
                                    bool blend) {
    std::int32_t x = rect[0], y = rect[1], w = rect[2], h = rect[3];
    // The outline spreads around the glyphs, so the area gains 3 texels and starts 3 higher and
    // further left, stopping at 0.
    if (stroke) {
        x = std::max(x - 3, 0);
        y = std::max(y - 3, 0);
        w += 3;
        h += 3;
    }
    if (x < 0 || y < 0) return;
    w = std::min(w, tex_w - x);
    h = std::min(h, tex_h - y);
    if (w <= 0 || h <= 0 || texels == nullptr || strip == nullptr) return;
    auto cover = [&](std::int32_t r, std::int32_t c) {
        return r < strip_h && c < strip_w ? font_coverage(strip + r * strip_pitch + c * 4) : 0;
    };
    auto texel_row = [&](std::int32_t r) {
        return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(texels) + (y + r) * texel_pitch);
    };
    // Strips of neighbouring words overlap in their margins. Without blending, a texel is replaced
    // when it is empty or the new coverage is above 70, so an empty margin does not wipe out a
    // glyph drawn earlier.
    auto write = [blend](std::uint32_t& dst, std::uint32_t value, std::int32_t coverage) {
        if (blend) dst = blend_texel(dst, value);
        else if (dst == 0 || coverage > 70) dst = value;
    };
    // The gradient spans the whole texture, not the word: with tex_h 64 the plain colour falls on
    // texture row 32. Its alpha is masked off because coverage supplies the alpha.
    auto row_colour = [&](std::int32_t r) {
        return (gradient ? gradient_colour(tex_h, y + r, colour) : colour) & 0xFFFFFFu;
    };
    if (!stroke) {
        for (std::int32_t r = 0; r < h; ++r) {
            const std::uint32_t rc = row_colour(r);
            std::uint32_t* dst = texel_row(r) + x;
            for (std::int32_t c = 0; c < w; ++c) {
                const std::int32_t l = cover(r, c);
                write(dst[c], (static_cast<std::uint32_t>(l) << 24) | rc, l);
            }
        }
        return;
    }
    static constexpr std::int32_t kernel[5][5] = {{2, 7, 12, 7, 2},
                                                  {7, 31, 52, 31, 7},
                                                  {12, 52, 127, 52, 12},
                                                  {7, 31, 52, 31, 7},
                                                  {2, 7, 12, 7, 2}};
    for (std::int32_t r = 0; r < h; ++r) {
        const std::uint32_t rc = row_colour(r);
        std::uint32_t* dst = texel_row(r) + x;
        for (std::int32_t c = 0; c < w; ++c) {
            std::int64_t sum = 0, weights = 0;
            for (std::int32_t i = -2; i <= 2; ++i)
                for (std::int32_t j = -2; j <= 2; ++j) {
                    const std::int32_t sr = r + i, sc = c + j;
                    // Neighbours outside the area are left out of weights as well, so the average
                    // is not lowered at the borders.
                    if (sr < 0 || sr >= h || sc < 0 || sc >= w) continue;
                    const std::int32_t k = kernel[i + 2][j + 2];
                    sum += static_cast<std::int64_t>(k) * cover(sr, sc);
                    weights += k;
                }
            std::int32_t a = 0;
            if (weights > 0) {
                const auto b = static_cast<std::int32_t>(sum / weights);
                const std::int32_t v = 255 - b;
                // Sharpens the blur into an outline mask a: a blurred coverage b of 0 gives 0, 6
                // gives 118, 12 gives 236, and from 13 up it is 255. Even a faint trace of a glyph
                // nearby thus makes a nearly solid outline.
                a = 255 - (v < 243 ? 0 : (v - 242) * 255 / 13);
            }
            const std::int32_t l = cover(r, c);
            // Unites glyph and outline in the alpha, while the colour below is scaled by coverage
            // and stays black in the outline. With white, l 255 and a 255 give 0xFEFDFDFD; l 0 and
            // a 255 give 0xFE000000.
            const auto alpha = static_cast<std::uint32_t>((l * l + a * 255 - l * a) >> 8);
            std::uint32_t value = std::min<std::uint32_t>(alpha, 255) << 24;
            for (int shift = 0; shift <= 16; shift += 8) {
                const auto ch = static_cast<std::int64_t>((rc >> shift) & 0xFF);
                value |= static_cast<std::uint32_t>((l * a * ch) >> 16) << shift;
            }
            // Passing l, not the alpha, lets outlines fill empty texels but not cover a
            // neighbour's glyph when blending is off.
            write(dst[c], value, l);
        }
    }
}

void gui_font_texture_c::copy_text_strip(const std::uint8_t* strip, std::int32_t strip_pitch, std::int32_t strip_w,
                                         std::int32_t strip_h, const std::int32_t rect[4], std::uint32_t colour,
                                         bool stroke, bool gradient, bool blend) {
    gui_locked_rect_s lock;
    lock.lock(d3d_texture(), 0);
    if (lock.bits == nullptr) return;
    copy_strip(reinterpret_cast<std::uint32_t*>(lock.bits), lock.pitch, tex_w_, tex_h_, strip, strip_pitch, strip_w,
               strip_h, rect, colour, stroke, gradient, blend);
}

std::int32_t gui_font_texture_c::scale_image(const servlib::bitmap_c& in, std::int32_t sw, std::int32_t sh,
                                             servlib::bitmap_c& out) {
    if (sw >= 16 && sh >= 16) {
        if (in.width() == sw && in.height() == sh) out = in;
        else in.resample(out, sw, sh, servlib::resampler_filter_cubic);
        return 0;
    }
    // Small targets are resampled to 2m times their size, at least 16 each way, and then halved:
    // 10 by 5 gets m 2, so 40 by 20, then 20 by 10, then 10 by 5. With m 3 the halving can miss
    // the target, as 18 for a size of 3 shows. Both sizes must be above 0, or the loop condition
    // would stay true; draw_image turns such sizes away.
    std::int32_t m = 1;
    while (2 * m * sw < 16 || 2 * m * sh < 16) ++m;
    in.resample(out, 2 * m * sw, 2 * m * sh, servlib::resampler_filter_cubic);
    for (std::int32_t i = 0; i < m && out.width() > sw && out.height() > sh; ++i) out.halve();
    return m;
}

// ---- text ------------------------------------------------------------------------------------

std::int32_t gui_font_texture_c::draw_text(gui_frame_c* frame, const char* owner_name, const gui_font_s* text_font,
                                           const std::u16string& text, std::int32_t colour, const std::int32_t area[4],
                                           bool already_parsed) {
    // The arguments are kept in members so that redraw_texture and deviceReset can render again
    // without them. A null text_font leaves the earlier font in use. With already_parsed the text
    // argument is not read: the pieces present are drawn.
    std::fill(std::begin(results), std::end(results), 0);
    std::copy(area, area + 4, rect);
    if (text_font != nullptr) font = text_font->font;
    colour_word = colour;
    name = owner_name != nullptr ? owner_name : "";
    if (!already_parsed) {
        std::u16string plain;
        parse_rich_text(frame, text, plain, 0);
    }
    return render(true);
}

std::int32_t gui_font_texture_c::render(bool draw) {
    const float s = gui_get_scale();
    if (!draw) {
        // Measuring overwrites the requested and texture sizes but makes no texture, so it belongs
        // on a temporary object, as in draw_request and create_draw_text.
        requested_width = rect[2];
        requested_height = 1024;
        texture_size(tex_w_, tex_h_, requested_width, requested_height, s);
    }
    gui_gdi_surface_s* surface = hold_surface(2 * tex_w_, 256);
    if (surface->dc == nullptr) return 0;
    font_set_up_dc(surface->dc);
    const platform::HGDIOBJ previous_font = platform::SelectObject(surface->dc, platform::GetStockObject(platform::SYSTEM_FONT));
    gui_text_gdi_c gdi(*this, s);
    gdi.select_base();

    gui_text_render_ctx_s ctx;
    ctx.measurer = &gdi;
    ctx.painter = draw ? &gdi : nullptr;
    ctx.drawing = draw;
    ctx.scale = s;
    ctx.texture_width = tex_w_;
    ctx.texture_height = tex_h_;
    platform::SetTextColor(surface->dc, platform::RGB(255, 255, 255));
    const std::int32_t bottom = layout_pieces(ctx, results, rect, 0, piece_count());
    if (draw) layout_subrects(ctx);
    // draw_word may have put a new DC in place since, so dc is read again from the surface.
    // Putting the font back leaves no module font selected.
    if (previous_font != nullptr) platform::SelectObject(font_surface->dc, previous_font);

    if (draw) {
        used_rect_[0] = used_rect_[1] = 0;
        used_rect_[2] = std::min(font_round(requested_width * s), tex_w_);
        used_rect_[3] = std::min(font_round(requested_height * s), tex_h_);
        // The text was drawn from the top; here its rows move down to their place. c is its height
        // in texels and t the row where it has to end. With 100 requested, bottom 40 and scale 1,
        // centring gives t 70, so rows 0 to 39 go to 30 to 69.
        if (ctx.valign != 0) {
            const std::int32_t c = std::min(font_round(bottom * s), tex_h_);
            std::int32_t t = ctx.valign == GUI_ALIGN_CENTER
                                 ? font_round((requested_height + bottom) * s * 0.5)
                                 : used_rect_[3];
            t = std::min(t, tex_h_);
            if (c <= t && c > 0) {
                gui_locked_rect_s lock;
                lock.lock(d3d_texture(), 0);
                if (lock.bits != nullptr) {
                    const auto bytes = static_cast<std::size_t>(used_rect_[2]) * 4;
                    // Works from the last row up, since source and target can overlap and going
                    // down would overwrite rows not yet copied.
                    for (std::int32_t row = c - 1; row >= 0; --row)
                        std::memmove(lock.row_at(row + t - c), lock.row_at(row), bytes);
                    for (std::int32_t row = 0; row < std::min(c, t - c); ++row) std::memset(lock.row_at(row), 0, bytes);
                }
            }
        }
    }
    results[RESULT_TEXT_H] = bottom;
    return ctx.lines;
}

// out_w and out_h have to come in as 0: without a width limit out_w is raised from its old value,
// and a break before any other piece adds to out_h. With a limit, render does the layout and both
// are simply set.
std::int32_t gui_font_texture_c::measure_text(gui_frame_c* frame, const gui_font_s* text_font,
                                              const std::u16string& text, std::int32_t& out_w, std::int32_t& out_h,
                                              std::int32_t width_limit, bool already_parsed) {
    if (!already_parsed) {
        std::u16string plain;
        parse_rich_text(frame, text, plain, 0);
    }
    font = text_font != nullptr ? text_font->font : nullptr;
    if (width_limit != 0) {
        rect[0] = rect[1] = rect[3] = 0;
        rect[2] = width_limit;
        std::fill(std::begin(results), std::end(results), 0);
        const std::int32_t lines = render(false);
        out_h = results[RESULT_TEXT_H];
        out_w = results[RESULT_TEXT_W];
        return lines;
    }
    const float s = gui_get_scale();
    gui_gdi_surface_s* surface = hold_surface(8, 8);
    if (surface->dc == nullptr) return 0;
    font_set_up_dc(surface->dc);
    const platform::HGDIOBJ previous_font = platform::SelectObject(surface->dc, platform::GetStockObject(platform::SYSTEM_FONT));
    gui_text_gdi_c gdi(*this, s);
    gdi.select_base();
    std::int32_t lines = 1, top = 0, image_w = 0, image_h = 0;
    std::u16string line;
    for (const auto& p : pieces_) {
        line += p->text;
        if (p->kind() == GUI_PIECE_BREAK) {
            ++lines;
            // The next line starts below the height reached so far plus the break's own gap: 16
            // high with a value of 4 at scale 1 puts it at 20.
            top = out_h + font_round(p->value * s);
            line.clear();
            image_w = 0;  // an image's height carries over to the lines after it
            continue;
        }
        if (p->kind() == GUI_PIECE_FONT) gdi.select_font(p->value);
        if (p->kind() == GUI_PIECE_IMAGE) {
            const gui_picture_c* picture = p->get_picture();
            // An overlay picture without the 66X85 flag adds no width. The 66X85 kind counts as 66
            // by 91 whatever its natural size, and 73X91 fixes just the height.
            if (!p->has(GUI_PIECE_OVERLAY) && !p->has(GUI_PIECE_SIZE_66X85)) image_w += picture->natural_width();
            if (p->has(GUI_PIECE_SIZE_66X85)) {
                image_w += 66;
                image_h = 91;
            } else {
                image_h = p->has(GUI_PIECE_SIZE_73X91) ? 91 : picture->natural_height();
            }
        }
        const std::int32_t e = line.empty() ? 0 : gdi.extent(line.data(), line.size());
        out_w = std::max(out_w, e + font_round(image_w * s));
        out_h = top + std::max(image_h, gdi.line_height());
    }
    if (previous_font != nullptr) platform::SelectObject(font_surface->dc, previous_font);
    return lines;
}

const gui_font_s* gui_font_texture_c::first_font() {
    const gui_module_c* module = gui_module_c::instance();
    return module != nullptr && !module->fonts().empty() ? &module->fonts().front() : nullptr;
}

// The piece gets copies of the sizes, so it has to be made after render(true) has set used_rect_,
// and a later redraw must be carried over to it as gui_editbox_c does.
std::unique_ptr<gui_picture_piece_s> gui_font_texture_c::used_piece() {
    auto piece = std::make_unique<gui_picture_piece_s>();
    piece->in_tex_pos[0] = used_rect_[0];
    piece->in_tex_pos[1] = used_rect_[1];
    piece->in_tex_size[0] = used_rect_[2];
    piece->in_tex_size[1] = used_rect_[3];
    piece->texture_size[0] = tex_w_;
    piece->texture_size[1] = tex_h_;
    piece->texture = this;  // the piece holds the texture's first reference
    return piece;
}

// Measures with a temporary object, hands its pieces to a texture of the measured size and draws
// them with the same rect, so that wrapping comes out as measured.
gui_picture_c* gui_font_texture_c::create_draw_text(const draw_text_s& request, bool add_to_frame, std::int32_t* out_w) {
    gui_font_texture_c temporary;
    std::u16string plain;
    temporary.parse_rich_text(request.frame, request.text, plain, 0);
    const gui_font_s* text_font = first_font();
    std::int32_t w = 0, h = 0;
    temporary.measure_text(request.frame, text_font, plain, w, h, request.width, true);
    // Without a width the text is laid out from 0 without wrapping.
    if (request.width == 0) std::fill(std::begin(temporary.rect), std::end(temporary.rect), 0);

    gui_font_texture_c* texture = create(w, h, &temporary);
    texture->draw_text(request.frame, "gui_font_texture_c::create_draw_text", text_font, plain, -1, temporary.rect,
                       true);
    if (out_w != nullptr) *out_w = std::min(w, texture->results[RESULT_TEXT_W]);

    std::unique_ptr<gui_picture_piece_s> piece = texture->used_piece();

    auto* picture = new gui_picture_c(true);
    // Sized in virtual units while the piece counts texels: at scale 1.5 a picture 200 wide shows
    // 300 texels.
    picture->set_size(static_cast<float>(w), static_cast<float>(h));
    picture->set_single_piece(std::move(piece));
    picture->set_position(request.x, request.y);
    picture->gui_flags |= GUI_FRIGID;
    picture->set_owner_frame(request.frame);
    picture->set_name("create_draw_text");
    if (add_to_frame && request.frame != nullptr) {
        request.frame->add_object(picture, true);
        request.frame->refresh_object_order();
    }
    return picture;
}

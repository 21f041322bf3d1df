/*
 * Draws and measures text and fills rectangles on memory DCs, with FreeType supplying the glyphs.
 * Per-DC settings (font, mapping, colours) sit in one shared state under one lock, next to the
 * open faces and brushes. A call that needs a font turns those settings into a realised font,
 * cached per DC until the font, map mode or extents are set again. Widths and heights are worked
 * out in device pixels and divided back to logical units for the caller. The lock is not
 * recursive, so DC and bitmap lookups come before it is taken, and helpers handed the state expect
 * it to be held.
 */
#include "platform/font/gdi_text.h"

#include "platform/font/font_faces.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace platform {

namespace gdi_text_impl {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kLiberationSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
constexpr double kDefaultEm = 16.0;

// One open FreeType face, shared by every DC and size that uses it. It holds the font bytes
// through the shared pointer because FreeType reads a memory font in place for as long as the face
// is open.
struct face_s {
    std::shared_ptr<const std::vector<std::uint8_t>> data;  // memory fonts: the bytes the face reads
    FT_Face face = nullptr;
    bool bold = false;
    bool italic = false;
    // The size last set on the face (26.6 em), and the advances measured at
    // each size and synthesised style.
    long size = -1;
    std::map<std::uint64_t, std::unordered_map<char16_t, long>> advances;
};

// At 72 dpi a point equals a pixel, so em64 is the em in 64ths of a pixel: 1024 sets 16 pixels.
// The remembered size saves a FreeType call when nothing changes, so the size must be set through
// here only.
void set_face_size(face_s& f, long em64) {
    if (f.size == em64) return;
    FT_Set_Char_Size(f.face, 0, static_cast<FT_F26Dot6>(em64), 72, 72);
    f.size = em64;
}

// Text settings of one DC, created with these defaults on first use. A null font stands for the
// stock system font. Extents are never zero, since set_extent refuses zeros, so the scale
// divisions are sound.
struct dc_s {
    HGDIOBJ font = nullptr;
    int map_mode = MM_TEXT;
    SIZE viewport{1, 1};
    SIZE window{1, 1};
    COLORREF text = 0;
    COLORREF background = 0xFFFFFF;
    int background_mode = OPAQUE;
};

// A font realised on a DC: its face at the device size and the scales from
// logical units to device pixels.
struct realised_s {
    face_s* face = nullptr;
    LOGFONTW description{};
    bool synth_bold = false;
    bool synth_italic = false;
    double sx = 1.0, sy = 1.0;
    double em = kDefaultEm;  // device pixels
    long em64 = 0;
    long ascent = 0, descent = 0, external = 0, max_width = 0, average_width = 0;  // device pixels
};

// The shared state; hold lock for every access to it. Both realised fonts and callers keep face_s
// pointers, which stay valid because std::map does not move its elements and no face is erased
// before shutdown.
struct state_s {
    std::mutex lock;
    FT_Library library = nullptr;
    // Faces by source (file path, or the address of memory bytes) and
    // index; kept open for the process.
    std::map<std::string, face_s> faces;
    std::map<std::uintptr_t, dc_s> dcs;
    // The realised font of each DC, until its font or mapping changes.
    std::map<std::uintptr_t, realised_s> realised;
    std::map<std::uintptr_t, COLORREF> brushes;
    std::uintptr_t next_brush = 1;
    // Order matters: faces are closed while their bytes still exist, then the entries release
    // those bytes, and the library goes last.
    ~state_s() {
        for (auto& [key, f] : faces)
            if (f.face != nullptr) FT_Done_Face(f.face);
        faces.clear();
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

state_s& state() {
    static state_s s;
    return s;
}

// Brush handles live in a range of their own, far from stock objects and
// from the bitmap and DC ids of gdi_memory.
constexpr std::uintptr_t kBrushBase = std::uintptr_t{0x5B000000};

std::uintptr_t id_of(const void* h) { return reinterpret_cast<std::uintptr_t>(h); }

bool live_memory_dc(HDC dc) { return GetCurrentObject(dc, OBJ_BITMAP) != nullptr; }

// Finds or opens a face under its key. A failed open is stored too, with a null face, so later
// requests fail at once without another try. For memory fonts the stored entry also keeps the
// bytes alive, so their address, which is part of the key, can't be reused by another font.
face_s* open_face(state_s& s, const std::string& key, const char* path, const MemoryFontFace* memory) {
    auto it = s.faces.find(key);
    if (it != s.faces.end()) return it->second.face != nullptr ? &it->second : nullptr;
    if (s.library == nullptr && FT_Init_FreeType(&s.library) != 0) return nullptr;
    face_s f;
    if (memory != nullptr) {
        f.data = memory->data;
        if (FT_New_Memory_Face(s.library, f.data->data(), static_cast<FT_Long>(f.data->size()), memory->index,
                               &f.face) != 0)
            f.face = nullptr;
        f.bold = memory->bold;
        f.italic = memory->italic;
    } else if (FT_New_Face(s.library, path, 0, &f.face) != 0) {
        f.face = nullptr;
    }
    face_s& stored = s.faces.emplace(key, std::move(f)).first->second;
    return stored.face != nullptr ? &stored : nullptr;
}

// Compares names ignoring the case of ASCII letters only. Both must end together: "ARIAL" matches
// "Arial", "Arial Black" does not.
bool same_name(const char16_t* a, const char* b) {
    for (; *a != u'\0' && *b != '\0'; ++a, ++b) {
        const char16_t x = *a >= u'A' && *a <= u'Z' ? static_cast<char16_t>(*a + 32) : *a;
        const char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
        if (x != static_cast<unsigned char>(y)) return false;
    }
    return *a == u'\0' && *b == '\0';
}

// Builds the realised font from the DC's settings: description, scales, face, size, then metrics.
// It fails only when no face can be opened.
bool realise(state_s& s, HDC dc, realised_s& out) {
    const auto d = s.dcs.find(id_of(dc));
    LOGFONTW lf{};
    // An unset font, or a handle that is no live font, falls back to weight 400, height 0 and an
    // empty name, which leads to DejaVu Sans with an em of 16.
    if (d == s.dcs.end() || d->second.font == nullptr || !GetFontDescription(d->second.font, &lf)) {
        lf = LOGFONTW{};
        lf.lfHeight = 0;
        lf.lfWeight = 400;
    }
    const dc_s state = d != s.dcs.end() ? d->second : dc_s{};
    out.description = lf;
    if (state.map_mode == MM_ANISOTROPIC) {
        out.sx = static_cast<double>(state.viewport.cx) / state.window.cx;
        out.sy = static_cast<double>(state.viewport.cy) / state.window.cy;
    }
    const bool bold = lf.lfWeight >= 600;
    const bool italic = lf.lfItalic != 0;
    // One unit longer than the field, and zeroed, so a name that fills all 32 units is still
    // terminated.
    char16_t name[LF_FACESIZE + 1] = {};
    std::memcpy(name, lf.lfFaceName, sizeof lf.lfFaceName);
    MemoryFontFace memory;
    if (name[0] != u'\0' && FindMemoryFontFace(name, bold, italic, memory)) {
        char key[64];
        std::snprintf(key, sizeof key, "mem:%p:%ld", static_cast<const void*>(memory.data.get()), memory.index);
        out.face = open_face(s, key, nullptr, &memory);
    }
    // Reached for names with no memory font and also when the memory font failed to open.
    if (out.face == nullptr) {
        const char* path = same_name(name, "Arial") ? kLiberationSans : kDejaVuSans;
        out.face = open_face(s, path, path, nullptr);
    }
    if (out.face == nullptr) return false;
    out.synth_bold = bold && !out.face->bold;
    out.synth_italic = italic && !out.face->italic;

    FT_Face face = out.face->face;
    const double upem = face->units_per_EM > 0 ? face->units_per_EM : 2048.0;
    // FreeType's descender is negative below the baseline, hence the sign change. These values
    // serve only when the OS/2 table is absent or its Windows ascent and descent are both zero.
    double win_ascent = face->ascender, win_descent = -face->descender;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 != nullptr && os2->usWinAscent + os2->usWinDescent > 0) {
        win_ascent = os2->usWinAscent;
        win_descent = os2->usWinDescent;
    }
    const double cell_units = std::max(1.0, win_ascent + win_descent);
    double em_logical = kDefaultEm;
    if (lf.lfHeight < 0) em_logical = -static_cast<double>(lf.lfHeight);
    else if (lf.lfHeight > 0) em_logical = lf.lfHeight * upem / cell_units;
    out.em = std::max(1.0, em_logical * std::fabs(out.sy));
    out.em64 = std::lround(out.em * 64.0);
    set_face_size(*out.face, out.em64);
    const double scale = out.em / upem;
    out.ascent = std::lround(win_ascent * scale);
    out.descent = std::lround(win_descent * scale);
    // A cell height asked for is the height the font gets.
    if (lf.lfHeight > 0) out.descent = std::max(0L, std::lround(lf.lfHeight * std::fabs(out.sy)) - out.ascent);
    const double line_gap = face->height - (face->ascender - face->descender);
    // The part of the line gap already covered by the Windows cell is not counted again: a gap of
    // 100 units with a cell 60 units taller than ascender minus descender leaves 40, and never
    // less than zero.
    const double external_units = std::max(0.0, line_gap - (cell_units - (face->ascender - face->descender)));
    out.external = std::lround(external_units * scale);
    out.max_width = std::lround(face->max_advance_width * scale);
    out.average_width = out.max_width / 2;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 != nullptr)
        out.average_width = std::lround(os2->xAvgCharWidth * scale);
    // Leaves room for the widening by emboldening, at least one pixel: an em of 16 adds 1, an em
    // of 48 adds 2.
    if (out.synth_bold) out.max_width += std::max(1L, std::lround(out.em / 24.0));
    return true;
}

// The DC's realised font, from its cache when nothing changed since.
bool realise_cached(state_s& s, HDC dc, realised_s& out) {
    const auto hit = s.realised.find(id_of(dc));
    if (hit != s.realised.end()) {
        out = hit->second;
        // Another DC may have used the same face at another size since, so the size is set again
        // even on a cache hit.
        set_face_size(*out.face, out.em64);
        return true;
    }
    if (!realise(s, dc, out)) return false;
    s.realised[id_of(dc)] = out;
    return true;
}

// Must follow any change to a setting that realise reads; otherwise the DC keeps its old face,
// scales and metrics. Colours and background mode don't enter there, so their setters skip it.
void forget_realised(state_s& s, HDC dc) { s.realised.erase(id_of(dc)); }

// Loads a glyph with the synthesised styles; its advance in device pixels.
long load_glyph(const realised_s& r, char16_t c, bool render) {
    FT_Face face = r.face->face;
    if (FT_Load_Char(face, c, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return 0;
    if (r.synth_italic) FT_GlyphSlot_Oblique(face->glyph);
    if (r.synth_bold) FT_GlyphSlot_Embolden(face->glyph);
    if (render && face->glyph->format != FT_GLYPH_FORMAT_BITMAP)
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
    return (face->glyph->advance.x + 32) >> 6;
}

// A glyph's advance, measured once per size and style.
long advance_of(const realised_s& r, char16_t c) {
    // The low two bits hold the synthesised styles, above them the size: an em of 16 gives 1024 <<
    // 2 = 4096, or 4098 with synthesised bold. Real bold faces need no bit, as they are separate
    // face_s entries.
    const std::uint64_t key = (static_cast<std::uint64_t>(r.em64) << 2) | (r.synth_bold ? 2u : 0u) |
                              (r.synth_italic ? 1u : 0u);
    auto& table = r.face->advances[key];
    const auto it = table.find(c);
    if (it != table.end()) return it->second;
    const long advance = load_glyph(r, c, false);
    table.emplace(c, advance);
    return advance;
}

// Rounds to the nearest unit, halves away from zero: 5 device pixels at scale 2 give 2.5, so 3.
// The scale must not be zero.
long to_logical(long device, double scale) { return std::lround(static_cast<double>(device) / scale); }

}  // namespace gdi_text_impl

using namespace gdi_text_impl;

HGDIOBJ SelectFontIntoDC(HDC dc, HGDIOBJ font) {
    if (!live_memory_dc(dc)) return nullptr;
    state_s& s = state();
    std::lock_guard guard(s.lock);
    dc_s& d = s.dcs[id_of(dc)];
    forget_realised(s, dc);
    HGDIOBJ previous = d.font != nullptr ? d.font : GetStockObject(SYSTEM_FONT);
    // The stock font is stored as null and turned back into its handle when returned as the
    // previous font, so callers can restore it like any other.
    d.font = font == GetStockObject(SYSTEM_FONT) ? nullptr : font;
    return previous;
}

// Does not ask whether the DC is still live. Without this, a later DC with the same handle value
// would inherit the old settings.
void ForgetDCText(HDC dc) {
    state_s& s = state();
    std::lock_guard guard(s.lock);
    s.dcs.erase(id_of(dc));
    forget_realised(s, dc);
}

int SetMapMode(HDC dc, int mode) {
    if (!live_memory_dc(dc) || (mode != MM_TEXT && mode != MM_ANISOTROPIC)) return 0;
    state_s& s = state();
    std::lock_guard guard(s.lock);
    dc_s& d = s.dcs[id_of(dc)];
    forget_realised(s, dc);
    const int previous = d.map_mode;
    d.map_mode = mode;
    return previous;
}

namespace {

// In MM_TEXT the call succeeds and reports the previous extent but stores nothing. Extents set
// earlier survive a switch to MM_TEXT and apply again on return to MM_ANISOTROPIC.
BOOL set_extent(HDC dc, int x, int y, SIZE* previous, bool viewport) {
    if (!live_memory_dc(dc) || x == 0 || y == 0) return FALSE;
    state_s& s = state();
    std::lock_guard guard(s.lock);
    dc_s& d = s.dcs[id_of(dc)];
    forget_realised(s, dc);
    SIZE& e = viewport ? d.viewport : d.window;
    if (previous != nullptr) *previous = e;
    if (d.map_mode == MM_ANISOTROPIC) e = SIZE{x, y};
    return TRUE;
}

}  // namespace

BOOL SetViewportExtEx(HDC dc, int x, int y, SIZE* previous) { return set_extent(dc, x, y, previous, true); }
BOOL SetWindowExtEx(HDC dc, int x, int y, SIZE* previous) { return set_extent(dc, x, y, previous, false); }

COLORREF SetTextColor(HDC dc, COLORREF colour) {
    // Stored colours are masked to 24 bits, so this failure value can't be mistaken for a previous
    // colour.
    if (!live_memory_dc(dc)) return 0xFFFFFFFFu;
    state_s& s = state();
    std::lock_guard guard(s.lock);
    return std::exchange(s.dcs[id_of(dc)].text, colour & 0xFFFFFFu);
}

COLORREF SetBkColor(HDC dc, COLORREF colour) {
    if (!live_memory_dc(dc)) return 0xFFFFFFFFu;
    state_s& s = state();
    std::lock_guard guard(s.lock);
    return std::exchange(s.dcs[id_of(dc)].background, colour & 0xFFFFFFu);
}

int SetBkMode(HDC dc, int mode) {
    if (!live_memory_dc(dc) || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    state_s& s = state();
    std::lock_guard guard(s.lock);
    return std::exchange(s.dcs[id_of(dc)].background_mode, mode);
}

namespace {

BOOL delete_brush(HGDIOBJ object) {
    state_s& s = state();
    std::lock_guard guard(s.lock);
    // FALSE for a handle that isn't a brush here lets DeleteObject go on to the next deleter.
    return s.brushes.erase(id_of(object)) != 0 ? TRUE : FALSE;
}

// The 32-bit pixels of the DC's bitmap.
struct target_s {
    std::uint8_t* bits = nullptr;
    long width = 0, height = 0, pitch = 0;
};

bool dc_target(HDC dc, target_s& out) {
    HGDIOBJ bitmap = GetCurrentObject(dc, OBJ_BITMAP);
    DIBSECTION ds{};
    // Anything but a full DIBSECTION is refused, as the pixel address and row pitch are taken from
    // it.
    if (bitmap == nullptr || GetObjectW(bitmap, sizeof ds, &ds) != static_cast<int>(sizeof ds)) return false;
    if (ds.dsBm.bmBitsPixel != 32 || ds.dsBm.bmBits == nullptr) return false;
    out.bits = static_cast<std::uint8_t*>(ds.dsBm.bmBits);
    out.width = ds.dsBm.bmWidth;
    out.height = std::labs(ds.dsBm.bmHeight);
    out.pitch = ds.dsBm.bmWidthBytes;
    return true;
}

// Takes the state lock itself, so it must not be called with that lock held. A DC without an
// entry, or in MM_TEXT, has scales of 1.
void dc_scales(HDC dc, double& sx, double& sy) {
    state_s& s = state();
    std::lock_guard guard(s.lock);
    sx = sy = 1.0;
    const auto d = s.dcs.find(id_of(dc));
    if (d != s.dcs.end() && d->second.map_mode == MM_ANISOTROPIC) {
        sx = static_cast<double>(d->second.viewport.cx) / d->second.window.cx;
        sy = static_cast<double>(d->second.viewport.cy) / d->second.window.cy;
    }
}

}  // namespace

HBRUSH CreateSolidBrush(COLORREF colour) {
    // Registered before the state lock is taken, since registering takes the font table's mutex.
    // Repeating it for each brush is harmless.
    RegisterGdiObjectDeleter(delete_brush);
    state_s& s = state();
    std::lock_guard guard(s.lock);
    // Numbers only go up, so the handle of a deleted brush is not given out again.
    const std::uintptr_t id = kBrushBase + s.next_brush++;
    s.brushes[id] = colour & 0xFFFFFFu;
    return reinterpret_cast<HBRUSH>(id);
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    if (rect == nullptr) return 0;
    COLORREF colour = 0;
    if (reinterpret_cast<HGDIOBJ>(brush) == GetStockObject(BLACK_BRUSH)) {
        colour = 0;
    } else if (reinterpret_cast<HGDIOBJ>(brush) == GetStockObject(WHITE_BRUSH)) {
        colour = 0xFFFFFF;
    } else {
        // This block ends the lock before dc_scales below takes it again.
        state_s& s = state();
        std::lock_guard guard(s.lock);
        const auto b = s.brushes.find(id_of(brush));
        if (b == s.brushes.end()) return 0;
        colour = b->second;
    }
    target_s t;
    if (!dc_target(dc, t)) return 0;
    double sx = 1.0, sy = 1.0;
    dc_scales(dc, sx, sy);
    // Edges are scaled, rounded and then clamped to the bitmap: left 3 and right 10 at scale 2
    // cover pixels 6 to 19. A rectangle wholly outside becomes empty and the call still returns 1.
    const long x0 = std::clamp(std::lround(rect->left * sx), 0L, t.width);
    const long x1 = std::clamp(std::lround(rect->right * sx), 0L, t.width);
    const long y0 = std::clamp(std::lround(rect->top * sy), 0L, t.height);
    const long y1 = std::clamp(std::lround(rect->bottom * sy), 0L, t.height);
    for (long y = y0; y < y1; ++y) {
        std::uint8_t* p = t.bits + y * t.pitch + x0 * 4;
        for (long x = x0; x < x1; ++x, p += 4) {
            // A COLORREF has red in its low byte while the pixel starts with blue: 0x0000FF is
            // written as 0, 0, 255. The fourth byte is cleared.
            p[0] = static_cast<std::uint8_t>(colour >> 16);
            p[1] = static_cast<std::uint8_t>(colour >> 8);
            p[2] = static_cast<std::uint8_t>(colour);
            p[3] = 0;
        }
    }
    return 1;
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* m) {
    if (m == nullptr || !live_memory_dc(dc)) return FALSE;
    state_s& s = state();
    std::lock_guard guard(s.lock);
    realised_s r;
    if (!realise_cached(s, dc, r)) return FALSE;
    std::memset(m, 0, sizeof *m);
    m->tmAscent = to_logical(r.ascent, r.sy);
    m->tmDescent = to_logical(r.descent, r.sy);
    m->tmHeight = to_logical(r.ascent + r.descent, r.sy);
    // Cell height beyond the em: a cell of 20 with an em of 16 gives 4.
    m->tmInternalLeading = std::max(0L, m->tmHeight - std::lround(r.em / r.sy));
    m->tmExternalLeading = to_logical(r.external, r.sy);
    m->tmAveCharWidth = to_logical(r.average_width, r.sx);
    m->tmMaxCharWidth = to_logical(r.max_width, r.sx);
    m->tmWeight = r.description.lfWeight != 0 ? r.description.lfWeight : 400;
    m->tmItalic = r.description.lfItalic;
    m->tmUnderlined = r.description.lfUnderline;
    m->tmCharSet = r.description.lfCharSet;
    m->tmDigitizedAspectX = m->tmDigitizedAspectY = 96;
    m->tmFirstChar = u' ';
    m->tmLastChar = u'\xFFFC';
    m->tmDefaultChar = u'?';
    m->tmBreakChar = u' ';
    return TRUE;
}

BOOL GetTextExtentExPointW(HDC dc, const char16_t* text, int count, int max_extent, int* fit, int* dx, SIZE* size) {
    if (count < 0 || (text == nullptr && count > 0) || !live_memory_dc(dc)) return FALSE;
    state_s& s = state();
    std::lock_guard guard(s.lock);
    realised_s r;
    if (!realise_cached(s, dc, r)) return FALSE;
    long device = 0;
    int fitting = 0;
    for (int i = 0; i < count; ++i) {
        device += advance_of(r, text[i]);
        // The running total is converted, not each advance, so rounding errors don't add up: two
        // advances of 3 at scale 2 give 6 / 2 = 3, where rounding each would give 4.
        const long logical = to_logical(device, r.sx);
        if (dx != nullptr) dx[i] = static_cast<int>(logical);
        // The loop goes on past the limit because dx and size cover the whole text.
        if (logical <= max_extent) fitting = i + 1;
    }
    if (fit != nullptr) *fit = fitting;
    if (size != nullptr) {
        size->cx = to_logical(device, r.sx);
        size->cy = to_logical(r.ascent + r.descent, r.sy);
    }
    return TRUE;
}

BOOL GetTextExtentPoint32W(HDC dc, const char16_t* text, int count, SIZE* size) {
    return GetTextExtentExPointW(dc, text, count, 0, nullptr, nullptr, size);
}

BOOL TextOutW(HDC dc, int x, int y, const char16_t* text, int count) {
    if (count < 0 || (text == nullptr && count > 0)) return FALSE;
    target_s t;
    // Done before locking, and it also refuses a DC without a usable 32-bit bitmap.
    if (!dc_target(dc, t)) return FALSE;
    state_s& s = state();
    std::lock_guard guard(s.lock);
    realised_s r;
    if (!realise_cached(s, dc, r)) return FALSE;
    const auto d = s.dcs.find(id_of(dc));
    const COLORREF colour = d != s.dcs.end() ? d->second.text : 0;
    const int channel[3] = {static_cast<int>((colour >> 16) & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                            static_cast<int>(colour & 0xFF)};  // B, G, R
    long pen = std::lround(x * r.sx);
    // The given y is the top of the cell, while FreeType places glyphs from the baseline, one
    // ascent lower.
    const long baseline = std::lround(y * r.sy) + r.ascent;
    for (int i = 0; i < count; ++i) {
        const long advance = load_glyph(r, text[i], true);
        const FT_GlyphSlot slot = r.face->face->glyph;
        const FT_Bitmap& b = slot->bitmap;
        // Glyphs without pixels, such as a space, skip the drawing but still move the pen.
        if (b.pixel_mode == FT_PIXEL_MODE_GRAY && b.buffer != nullptr) {
            const long left = pen + slot->bitmap_left;
            const long top = baseline - slot->bitmap_top;
            for (unsigned row = 0; row < b.rows; ++row) {
                const long py = top + static_cast<long>(row);
                // Clipping is per row and per pixel, so text may start or end outside the bitmap.
                if (py < 0 || py >= t.height) continue;
                const std::uint8_t* src = b.buffer + static_cast<long>(row) * b.pitch;
                std::uint8_t* line = t.bits + py * t.pitch;
                for (unsigned col = 0; col < b.width; ++col) {
                    const long px = left + static_cast<long>(col);
                    const int a = src[col];
                    if (px < 0 || px >= t.width || a == 0) continue;
                    std::uint8_t* p = line + px * 4;
                    // Moves each channel toward the text colour by coverage: from 100 toward 200
                    // at 128 gives 100 + 100 * 128 / 255 = 150, and 255 gives the text colour
                    // exactly. The fourth byte is left as it was.
                    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(p[c] + (channel[c] - p[c]) * a / 255);
                }
            }
        }
        pen += advance;
    }
    return TRUE;
}

}  // namespace platform

/*
 * Keeps the process-wide table of font objects, whose addresses serve as font handles, and the
 * list of deleters for other object kinds. Both creation routes end in the wide one, which copies
 * the description and records its address. Lookup and deletion consult that table before touching
 * a handle's memory, and a handle not found there is passed by deletion to the deleters. One mutex
 * guards table and list.
 */
#include "platform/font/gdi_object.h"

#include "platform/win/codepage.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace platform {

namespace {

// A font handle points at one of these; the set tells handles from strays.
struct FontObject {
    LOGFONTW description;
};

std::mutex g_fontsMutex;
std::set<const FontObject*> g_fonts;
std::vector<GdiObjectDeleter> g_deleters;  // guarded by g_fontsMutex too

void tahoma(LOGFONTW* f, LONG weight) {
    std::memset(f, 0, sizeof *f);
    f->lfHeight = -11;
    f->lfWeight = weight;
    const char16_t face[] = u"Tahoma";
    std::memcpy(f->lfFaceName, face, sizeof face);
}

}  // namespace

// Stock handles are plain numbers, never pointers to follow: object 4 gives 0x8004. Equal
// arguments give equal handles, so callers may compare them.
HGDIOBJ GetStockObject(int object) {
    return reinterpret_cast<HGDIOBJ>(static_cast<std::uintptr_t>(0x8000 + object));
}

BOOL SystemParametersInfoW(UINT action, UINT, void* data, UINT) {
    if (data == nullptr) return FALSE;
    switch (action) {
        case SPI_GETICONTITLELOGFONT:
            tahoma(static_cast<LOGFONTW*>(data), 400);
            return TRUE;
        case SPI_GETNONCLIENTMETRICS: {
            auto* m = static_cast<NONCLIENTMETRICSW*>(data);
            // The caller must set cbSize first; on a mismatch nothing is written.
            if (m->cbSize != sizeof(NONCLIENTMETRICSW)) return FALSE;
            tahoma(&m->lfCaptionFont, 700);
            tahoma(&m->lfMenuFont, 400);
            tahoma(&m->lfMessageFont, 400);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
    if (font == nullptr) return nullptr;
    auto* f = new FontObject{*font};
    std::lock_guard lock(g_fontsMutex);
    g_fonts.insert(f);
    return reinterpret_cast<HFONT>(f);
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
    if (font == nullptr) return nullptr;
    LOGFONTW wide{};
    wide.lfHeight = font->lfHeight;
    wide.lfWidth = font->lfWidth;
    wide.lfEscapement = font->lfEscapement;
    wide.lfOrientation = font->lfOrientation;
    wide.lfWeight = font->lfWeight;
    wide.lfItalic = font->lfItalic;
    wide.lfUnderline = font->lfUnderline;
    wide.lfStrikeOut = font->lfStrikeOut;
    wide.lfCharSet = font->lfCharSet;
    wide.lfOutPrecision = font->lfOutPrecision;
    wide.lfClipPrecision = font->lfClipPrecision;
    wide.lfQuality = font->lfQuality;
    wide.lfPitchAndFamily = font->lfPitchAndFamily;
    // A name filling the field without a terminator keeps its first 31.
    const int length = static_cast<int>(strnlen(font->lfFaceName, LF_FACESIZE - 1));
    // Only 31 of the 32 zeroed units are offered for output, so the last one stays as the
    // terminator. An empty name skips the conversion.
    if (length > 0) MultiByteToWideChar(CP_ACP, 0, font->lfFaceName, length, wide.lfFaceName, LF_FACESIZE - 1);
    return CreateFontIndirectW(&wide);
}

bool GetFontDescription(HFONT font, LOGFONTW* out) {
    auto* f = reinterpret_cast<const FontObject*>(font);
    std::lock_guard lock(g_fontsMutex);
    // The set compares addresses only, so a stray handle is rejected before anything is read
    // through it.
    if (g_fonts.count(f) == 0 || out == nullptr) return false;
    *out = f->description;
    return true;
}

BOOL DeleteObject(HGDIOBJ object) {
    auto* f = reinterpret_cast<const FontObject*>(object);
    std::vector<GdiObjectDeleter> others;
    {
        std::lock_guard lock(g_fontsMutex);
        if (g_fonts.erase(f) != 0) {
            delete f;
            return TRUE;
        }
        // The deleters run from a copy after the mutex is released. delete_brush takes the text
        // state's lock, under which realise calls GetFontDescription and so takes this mutex;
        // holding it here could deadlock.
        others = g_deleters;
    }
    for (GdiObjectDeleter deleter : others)
        if (deleter(object) != FALSE) return TRUE;
    return FALSE;
}

void RegisterGdiObjectDeleter(GdiObjectDeleter deleter) {
    if (deleter == nullptr) return;
    std::lock_guard lock(g_fontsMutex);
    if (std::find(g_deleters.begin(), g_deleters.end(), deleter) == g_deleters.end())
        g_deleters.push_back(deleter);
}

}  // namespace platform

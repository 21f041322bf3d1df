// GDI text on the memory device contexts of gdi_memory.h, over FreeType:
// fonts selected into a DC, their metrics, text extents, text drawn into
// the DIB section selected into the DC (32 bits per pixel), the mapping
// modes MM_TEXT and MM_ANISOTROPIC, solid brushes and FillRect.
//
// Faces: a font installed from memory of the description's face name (its
// bold or italic face when it has one); else "Arial" is Liberation Sans and
// every other name DejaVu Sans (Debian's fonts-liberation2 and
// fonts-dejavu-core). Bold and italic are synthesised when the face lacks
// them. Sizes: a negative height is the em size, a positive one the cell
// height (ascent plus descent), in logical units; height 0 is an em of 16.
// Glyphs are anti-aliased: each pixel moves toward the text colour by the
// glyph's coverage (white text on black leaves the coverage in R, G and B);
// text draws without a background (the background mode is recorded only).
#pragma once

#include "platform/font/gdi_memory.h"

namespace platform {

// The same brush handle type as the window stand-in's.
struct HBRUSH__;
using HBRUSH = HBRUSH__*;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}

struct TEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    char16_t tmFirstChar;
    char16_t tmLastChar;
    char16_t tmDefaultChar;
    char16_t tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};

constexpr int MM_TEXT = 1;
constexpr int MM_ANISOTROPIC = 8;
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr int WHITE_BRUSH = 0;
constexpr int SYSTEM_FONT = 13;

// Map mode: the previous one, 0 for a dead DC or an unknown mode.
int SetMapMode(HDC dc, int mode);
// Extents of MM_ANISOTROPIC (ignored in MM_TEXT, as GDI does); zero extents
// are refused.
BOOL SetViewportExtEx(HDC dc, int x, int y, SIZE* previous);
BOOL SetWindowExtEx(HDC dc, int x, int y, SIZE* previous);
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF SetBkColor(HDC dc, COLORREF colour);
int SetBkMode(HDC dc, int mode);

// Deleted through DeleteObject (of the handle as an HGDIOBJ).
HBRUSH CreateSolidBrush(COLORREF colour);
// Fills the logical rectangle (right and bottom excluded) of the DC's
// bitmap with the brush's colour; the stock white and black brushes too.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// Metrics of the selected font, in logical units.
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
// The extent of count characters in logical units (cy the font's height);
// with fit, how many characters fit within max_extent; with dx, the
// extent up to and including each character.
BOOL GetTextExtentExPointW(HDC dc, const char16_t* text, int count, int max_extent, int* fit, int* dx,
                           SIZE* size);
BOOL GetTextExtentPoint32W(HDC dc, const char16_t* text, int count, SIZE* size);
// Draws the text with its cell's top-left at the logical point.
BOOL TextOutW(HDC dc, int x, int y, const char16_t* text, int count);

// Within platform/font: SelectObject hands fonts here (the previous font
// of the DC, at first the stock system font); DeleteDC forgets the DC.
HGDIOBJ SelectFontIntoDC(HDC dc, HGDIOBJ font);
void ForgetDCText(HDC dc);

}  // namespace platform

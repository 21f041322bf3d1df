// GDI objects: handles, the stock objects, the system fonts and font
// handles made from a description, and DeleteObject, which other GDI object
// kinds (the memory bitmaps of gdi_memory.h) join through their deleters.
// Here, below the window stand-in, so that the memory GDI needs no window.
#pragma once

#include "platform/win/system.h"
#include "platform/win/win_types.h"

#include <cstdint>

namespace platform {

struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
using HFONT = HGDIOBJ;

using COLORREF = DWORD;  // 0x00BBGGRR

struct SIZE {
    LONG cx;
    LONG cy;
};

constexpr int BLACK_BRUSH = 4;
HGDIOBJ GetStockObject(int object);

// Fonts: the system's icon-title and caption fonts (Tahoma, as the engine's
// texts expect), and font handles made from a description.
constexpr int LF_FACESIZE = 32;
struct LOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    char16_t lfFaceName[LF_FACESIZE];
};
struct NONCLIENTMETRICSW {
    UINT cbSize;
    LOGFONTW lfCaptionFont;
    LOGFONTW lfMenuFont;
    LOGFONTW lfMessageFont;
};
constexpr UINT SPI_GETICONTITLELOGFONT = 0x001F;
constexpr UINT SPI_GETNONCLIENTMETRICS = 0x0029;
BOOL SystemParametersInfoW(UINT action, UINT param, void* data, UINT winIni);
HFONT CreateFontIndirectW(const LOGFONTW* font);
// The 8-bit form: the face name goes through the ANSI code page (at most
// 31 characters); the handle is one of the same table as the wide form's.
struct LOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    char lfFaceName[LF_FACESIZE];
};
HFONT CreateFontIndirectA(const LOGFONTA* font);
// The description a font handle was made from; false for other handles.
bool GetFontDescription(HFONT font, LOGFONTW* out);
// Deletes a font here; other GDI objects (the bitmaps of platform/font) go to
// the deleters registered below, each answering FALSE for handles not its own.
BOOL DeleteObject(HGDIOBJ object);
using GdiObjectDeleter = BOOL (*)(HGDIOBJ object);
// Adds a deleter once; registering the same one again changes nothing.
void RegisterGdiObjectDeleter(GdiObjectDeleter deleter);

}  // namespace platform

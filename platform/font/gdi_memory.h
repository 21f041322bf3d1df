// Memory-backed GDI: the display mode, device contexts and DIB sections, with
// the Windows names, record layouts and numeric values. A DIB section is a
// block of zeroed pixel memory with the header it was made from; a device
// context is an object that holds the bitmap selected into it. Nothing is
// drawn here: glyph rendering writes straight into a section's pixels.
//
// Handles are never reused: every object gets a fresh number, so a handle the
// caller already deleted is refused (FALSE or null) instead of reaching a
// newer object. Bitmap handles are GDI objects (HGDIOBJ, as fonts are) and are
// released through DeleteObject of platform/window, which forwards them here.
// All calls are safe from any thread.
#pragma once

#include "platform/win/win_types.h"
#include "platform/font/gdi_object.h"

#include <cstddef>

namespace platform {

struct HDC__;
using HDC = HDC__*;
using HBITMAP = HGDIOBJ;

// ---------------------------------------------------------------------------
// Display mode

constexpr int CCHDEVICENAME = 32;
constexpr int CCHFORMNAME = 32;
constexpr DWORD ENUM_CURRENT_SETTINGS = static_cast<DWORD>(-1);
constexpr DWORD ENUM_REGISTRY_SETTINGS = static_cast<DWORD>(-2);
constexpr WORD DM_SPECVERSION = 0x0401;
constexpr DWORD DM_POSITION = 0x00000020;
constexpr DWORD DM_BITSPERPEL = 0x00040000;
constexpr DWORD DM_PELSWIDTH = 0x00080000;
constexpr DWORD DM_PELSHEIGHT = 0x00100000;
constexpr DWORD DM_DISPLAYFLAGS = 0x00200000;
constexpr DWORD DM_DISPLAYFREQUENCY = 0x00400000;

struct POINTL {
    LONG x;
    LONG y;
};

// The display form of DEVMODEW (the printer fields share the position and
// orientation bytes and have no user here).
struct DEVMODEW {
    char16_t dmDeviceName[CCHDEVICENAME];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    POINTL dmPosition;
    DWORD dmDisplayOrientation;
    DWORD dmDisplayFixedOutput;
    std::int16_t dmColor;
    std::int16_t dmDuplex;
    std::int16_t dmYResolution;
    std::int16_t dmTTOption;
    std::int16_t dmCollate;
    char16_t dmFormName[CCHFORMNAME];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
};
static_assert(sizeof(DEVMODEW) == 220);
static_assert(offsetof(DEVMODEW, dmFields) == 72);
static_assert(offsetof(DEVMODEW, dmBitsPerPel) == 168);
static_assert(offsetof(DEVMODEW, dmPanningHeight) == 216);

// The one display, "\\.\DISPLAY1". The window layer reports no desktop size,
// so its mode is 1024 x 768 at 32 bits and 60 Hz. `device` null or the display's
// name; ENUM_CURRENT_SETTINGS, ENUM_REGISTRY_SETTINGS and mode 0 all give that
// mode (it is the only one); other modes and devices answer FALSE. dmSize is
// set to 220 and dmDriverExtra to 0.
BOOL EnumDisplaySettingsW(const char16_t* device, DWORD mode, DEVMODEW* devMode);
// The mode reported: the one a test set, else the desktop mode the display
// backend tells (see SetDesktopModeSource), else 1024 x 768 at 60 Hz. Width 0
// clears the test's mode.
void SetDisplayModeForTest(DWORD width, DWORD height, DWORD frequency);
// The display backend's query of the desktop's current mode (false when it
// cannot tell); null (the default, and headless) reports the fixed mode. The
// backend installs it when it starts and removes it when it stops.
using DesktopModeSource = bool (*)(int* width, int* height, int* refreshRate);
void SetDesktopModeSource(DesktopModeSource source);

constexpr DWORD DISPLAY_DEVICE_ATTACHED_TO_DESKTOP = 0x00000001;
constexpr DWORD DISPLAY_DEVICE_PRIMARY_DEVICE = 0x00000004;
constexpr DWORD EDD_GET_DEVICE_INTERFACE_NAME = 0x00000001;
struct DISPLAY_DEVICEW {
    DWORD cb;
    char16_t DeviceName[32];
    char16_t DeviceString[128];
    DWORD StateFlags;
    char16_t DeviceID[128];
    char16_t DeviceKey[128];
};
static_assert(sizeof(DISPLAY_DEVICEW) == 840);
// Device 0 of the null device is the one display; any other index or a
// named device (monitors) answers FALSE.
BOOL EnumDisplayDevicesW(const char16_t* device, DWORD index, DISPLAY_DEVICEW* out, DWORD flags);

// ---------------------------------------------------------------------------
// Bitmap records

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // negative: rows run top to bottom
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct CIEXYZ {
    LONG ciexyzX;
    LONG ciexyzY;
    LONG ciexyzZ;
};
struct CIEXYZTRIPLE {
    CIEXYZ ciexyzRed;
    CIEXYZ ciexyzGreen;
    CIEXYZ ciexyzBlue;
};

struct BITMAPV4HEADER {
    DWORD bV4Size;
    LONG bV4Width;
    LONG bV4Height;
    WORD bV4Planes;
    WORD bV4BitCount;
    DWORD bV4V4Compression;
    DWORD bV4SizeImage;
    LONG bV4XPelsPerMeter;
    LONG bV4YPelsPerMeter;
    DWORD bV4ClrUsed;
    DWORD bV4ClrImportant;
    DWORD bV4RedMask;
    DWORD bV4GreenMask;
    DWORD bV4BlueMask;
    DWORD bV4AlphaMask;
    DWORD bV4CSType;
    CIEXYZTRIPLE bV4Endpoints;
    DWORD bV4GammaRed;
    DWORD bV4GammaGreen;
    DWORD bV4GammaBlue;
};
static_assert(sizeof(BITMAPV4HEADER) == 108);

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

// A header followed by its colour table (or, for BI_BITFIELDS after a 40-byte
// header, the red, green and blue masks).
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
static_assert(sizeof(BITMAPINFO) == 44);

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;  // row pitch, a multiple of 4 bytes
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];  // red, green, blue masks of a BI_BITFIELDS section
    void* dshSection;
    DWORD dsOffset;
};

// ---------------------------------------------------------------------------
// Device contexts

// A device context of the display (`driver` "DISPLAY", any case; device, port
// and mode are not needed: there is one display and nothing is drawn through
// it). Null for any other driver (there are no printers).
HDC CreateDCW(const char16_t* driver, const char16_t* device, const char16_t* port,
              const DEVMODEW* mode);
// A memory device context compatible with `dc` (null: the display), holding
// the stock 1 x 1 monochrome bitmap until another bitmap is selected.
HDC CreateCompatibleDC(HDC dc);
// Releases a device context; a bitmap selected into it is free again (it is
// not deleted). FALSE for a handle that is not a live device context.
BOOL DeleteDC(HDC dc);

// Selects a bitmap into a memory device context and answers the bitmap it
// held. Null when either handle is not live, `dc` is a display context, or
// the bitmap is already selected into another context. Fonts (and the stock
// system font) go to the text layer (gdi_text.h), which answers the DC's
// previous font.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);

constexpr UINT OBJ_BITMAP = 7;
// The bitmap selected into `dc` (type OBJ_BITMAP); null otherwise.
HGDIOBJ GetCurrentObject(HDC dc, UINT type);

// ---------------------------------------------------------------------------
// DIB sections

// A bitmap whose pixels the caller reads and writes at *bits: rows of
// ((width x bits per pixel + 31) / 32) x 4 bytes, zeroed. Takes a 40-byte
// BITMAPINFOHEADER (its BI_BITFIELDS masks follow it) or a 108-byte
// BITMAPV4HEADER. 16, 24 and 32 bits per pixel; BI_RGB, or BI_BITFIELDS with
// 16 and 32 bits; one plane; DIB_RGB_COLORS; no file-mapping section. Null
// (and *bits null) for anything else, for a zero size, a non-null `dc` that is
// not live, or pixels beyond 2 GiB; GetLastError tells ERROR_INVALID_PARAMETER
// or ERROR_NOT_ENOUGH_MEMORY. Palette depths (1, 4, 8 bits) are not ported yet.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section,
                         DWORD offset);

// Describes a bitmap: a buffer of sizeof(DIBSECTION) bytes gets the DIB
// section record (dsBmih as created, its height negative for top-down rows,
// biSizeImage the pixel bytes), one of at least sizeof(BITMAP) the BITMAP; a null buffer
// asks for the size. Answers the bytes written, 0 for a handle that is not a
// live bitmap or a buffer too small.
int GetObjectW(HGDIOBJ object, int size, void* buffer);

// Device contexts and bitmaps alive in the process (stock objects not
// counted): the GDI object count that leak checks compare.
std::size_t liveGdiObjectCount();

}  // namespace platform

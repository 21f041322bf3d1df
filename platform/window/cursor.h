// Mouse cursors: system cursors by resource id (LoadCursorW, window.h),
// cursors made from the bytes of a cursor resource, the current cursor and
// the cursor clip. The backend shows them (SDL2: system cursors and colour
// cursors); headless, they are only recorded, which is what tests read.
#pragma once

#include "platform/window/window.h"

#include <cstdint>
#include <vector>

namespace platform {

// A cursor made from a resource: its size, hotspot and pixels (0xAARRGGBB,
// top row first). An animated cursor keeps its first frame and its frame
// count; it is shown still.
struct CursorImage {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    std::vector<std::uint32_t> pixels;
    int frames = 1;
};

// The bytes of one cursor resource: two little-endian words of hotspot, then
// a DIB whose height counts the colour (XOR) rows and the AND mask rows; or
// an animated cursor (RIFF "ACON") whose "fram" list holds cursor files.
// Answers null for bytes that are no such cursor. `icon` must be FALSE,
// `version` 0x30000; width, height and flags 0 ask for the image's own size.
HCURSOR CreateIconFromResourceEx(const BYTE* bytes, DWORD size, BOOL icon, DWORD version, int width, int height,
                                 UINT flags);
// Releases a cursor made from a resource; system cursors are shared and stay.
BOOL DestroyCursor(HCURSOR cursor);
// Makes the cursor current; answers the previous one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// Keeps the pointer inside the rectangle; null releases it.
BOOL ClipCursor(const RECT* rect);
BOOL GetClipCursor(RECT* rect);

// The image of a cursor made from a resource, or null (system cursors,
// unknown handles).
const CursorImage* GetCursorImage(HCURSOR cursor);
// True for a handle LoadCursorW gave (a system cursor).
bool IsSystemCursor(HCURSOR cursor);
// How many times SetCursor has been called; whether a clip is in force.
std::uint64_t CursorSetCount();
bool IsCursorClipped();

}  // namespace platform

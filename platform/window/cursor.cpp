/*
 * Turns cursor resource bytes into ARGB images and keeps the current cursor and clip.
 * CreateIconFromResourceEx sends RIFF data through decode_animated and decode_icon_file, which
 * rebuild the plain resource form, so that both kinds end in decode. The finished image goes into
 * a shared map, and its address serves as the handle. SetCursor, ClipCursor and DestroyCursor
 * change the shared state under its mutex and tell the window backend after releasing it.
 */
#include "platform/window/cursor.h"

#include "platform/window/backend.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

namespace {

// Handle values from 1 to 0xFFFF are resource ids cast to a handle; a cursor made from bytes has
// its image's address instead.
constexpr std::uintptr_t kLargestResourceId = 0xFFFF;
constexpr int kLargestSide = 256;

struct CursorState {
    std::mutex mutex;
    // Owns the images. The key is the address of the image it maps to, so an entry must keep its
    // object for as long as the handle is in use.
    std::map<HCURSOR, std::unique_ptr<CursorImage>> images;
    HCURSOR current = nullptr;
    std::uint64_t setCount = 0;
    bool clipped = false;
    // Meaningful while clipped is true; releasing the clip leaves the old rectangle here.
    RECT clip{};
};

CursorState& cursor_state() {
    static CursorState s;
    return s;
}

std::uint16_t word(const BYTE* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t dword(const BYTE* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Decodes the resource form; false for anything that is not a cursor whose
// every part lies inside the bytes.
bool decode(const BYTE* bytes, std::uint64_t size, CursorImage& out) {
    // The hotspot takes 4 bytes, and 40 is the size of a BITMAPINFOHEADER. Checking for both first
    // lets the fixed header fields be read and keeps size - kHotspot below from wrapping.
    constexpr std::uint64_t kHotspot = 4, kInfo = 40;
    if (bytes == nullptr || size < kHotspot + kInfo) return false;
    const BYTE* info = bytes + kHotspot;
    const std::uint32_t infoSize = dword(info);
    const auto width = static_cast<std::int32_t>(dword(info + 4));
    const auto fullHeight = static_cast<std::int32_t>(dword(info + 8));
    const std::uint16_t planes = word(info + 12);
    const std::uint16_t bits = word(info + 14);
    const std::uint32_t compression = dword(info + 16);
    const std::uint32_t colorsUsed = dword(info + 32);
    if (infoSize < kInfo || infoSize > size - kHotspot) return false;
    if (planes != 1 || compression != 0) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
    // The stored height counts colour and mask rows together, so a 32-row cursor says 64 and an
    // odd value is refused. The side limit also keeps the 64-bit offset sums below far from
    // overflow.
    if (width <= 0 || width > kLargestSide || fullHeight <= 0 || fullHeight % 2 != 0 ||
        fullHeight / 2 > kLargestSide)
        return false;
    const int height = fullHeight / 2;
    std::uint64_t paletteCount = 0;
    if (bits <= 8) {
        // A count of 0 means the full palette, 16 entries at 4 bits. A larger count than the depth
        // can index is refused.
        paletteCount = colorsUsed != 0 ? colorsUsed : (1u << bits);
        if (paletteCount > (1u << bits)) return false;
    }
    // Rows are padded to 32 bits. At width 33 and 4 bits, (132 + 31) / 32 is 5 words, so 20 bytes;
    // the 1-bit mask row takes 2 words, 8 bytes.
    const std::uint64_t xorStride = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
    const std::uint64_t andStride = ((static_cast<std::uint64_t>(width) + 31) / 32) * 4;
    const std::uint64_t paletteAt = kHotspot + infoSize;
    const std::uint64_t xorAt = paletteAt + paletteCount * 4;
    const std::uint64_t andAt = xorAt + xorStride * static_cast<std::uint64_t>(height);
    const std::uint64_t end = andAt + andStride * static_cast<std::uint64_t>(height);
    // This check covers the palette and both bitmaps, so the loops below read pixels without
    // testing bounds again.
    if (end > size) return false;

    out.width = width;
    out.height = height;
    out.hotX = word(bytes);
    out.hotY = word(bytes + 2);
    // A hotspot outside the image moves to its last column or row; width and height are at least 1
    // here.
    if (out.hotX >= width) out.hotX = width - 1;
    if (out.hotY >= height) out.hotY = height - 1;
    out.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);

    // A 32-bit image may leave its alpha bytes all 0 and rely on the AND mask. One nonzero alpha
    // byte makes the alpha channel count and the mask be ignored; without this test an image with
    // no alpha would come out fully transparent.
    bool ownAlpha = false;
    if (bits == 32)
        for (int y = 0; y < height && !ownAlpha; ++y)
            for (int x = 0; x < width; ++x)
                if (bytes[xorAt + static_cast<std::uint64_t>(y) * xorStride + static_cast<std::uint64_t>(x) * 4 + 3] != 0) {
                    ownAlpha = true;
                    break;
                }

    for (int row = 0; row < height; ++row) {
        // Rows are stored bottom-up.
        const BYTE* colors = bytes + xorAt + static_cast<std::uint64_t>(height - 1 - row) * xorStride;
        const BYTE* mask = bytes + andAt + static_cast<std::uint64_t>(height - 1 - row) * andStride;
        for (int x = 0; x < width; ++x) {
            std::uint32_t rgb = 0;
            std::uint32_t alpha = 0xFF;
            if (bits <= 8) {
                // The leftmost pixel sits in the highest bits of a byte. At 4 bits and x = 3, bit
                // is 12, so byte 1 is shifted by 8 - 4 - 4 = 0 and its low half is the index.
                const std::uint64_t bit = static_cast<std::uint64_t>(x) * bits;
                const unsigned shift = static_cast<unsigned>(8 - bits - (bit % 8));
                const unsigned index = (colors[bit / 8] >> shift) & ((1u << bits) - 1);
                // A palette may be shorter than the depth allows; an index past its end stays
                // black rather than reading into the colour rows.
                if (index < paletteCount) {
                    const BYTE* entry = bytes + paletteAt + static_cast<std::uint64_t>(index) * 4;
                    rgb = (static_cast<std::uint32_t>(entry[2]) << 16) | (entry[1] << 8) | entry[0];
                }
            } else {
                const BYTE* p = colors + static_cast<std::uint64_t>(x) * (bits / 8);
                rgb = (static_cast<std::uint32_t>(p[2]) << 16) | (p[1] << 8) | p[0];
                if (ownAlpha) alpha = p[3];
            }
            // A set mask bit makes the pixel transparent whatever its colour. For x = 10 it is bit
            // 5 of byte 1.
            if (!ownAlpha && ((mask[x / 8] >> (7 - x % 8)) & 1) != 0) alpha = 0;
            out.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                (alpha << 24) | rgb;
        }
    }
    return true;
}

bool tag(const BYTE* p, const char (&t)[5]) { return std::memcmp(p, t, 4) == 0; }

// The first image of an icon or cursor file (an "icon" chunk of an animated
// cursor): its first directory entry's hotspot and DIB, put together in the
// resource form that decode reads.
bool decode_icon_file(const BYTE* bytes, std::uint64_t size, CursorImage& out) {
    constexpr std::uint64_t kDirectory = 6, kEntry = 16;
    if (size < kDirectory + kEntry || word(bytes) != 0) return false;
    const std::uint16_t type = word(bytes + 2);
    if ((type != 1 && type != 2) || word(bytes + 4) == 0) return false;
    const BYTE* entry = bytes + kDirectory;
    const std::uint64_t length = dword(entry + 8), offset = dword(entry + 12);
    // Comparing with size - offset, after offset is known to fit, avoids adding two numbers taken
    // from the data.
    if (offset > size || length > size - offset) return false;
    std::vector<BYTE> resource(4 + length);
    // An icon has no hotspot: its entry holds planes and bits there.
    const std::uint16_t hotX = type == 2 ? word(entry + 4) : 0, hotY = type == 2 ? word(entry + 6) : 0;
    resource[0] = static_cast<BYTE>(hotX);
    resource[1] = static_cast<BYTE>(hotX >> 8);
    resource[2] = static_cast<BYTE>(hotY);
    resource[3] = static_cast<BYTE>(hotY >> 8);
    // With length 0 the resource holds the hotspot alone, and decode refuses it as too short.
    if (length != 0) std::memcpy(resource.data() + 4, bytes + offset, length);
    return decode(resource.data(), resource.size(), out);
}

// A RIFF "ACON" animated cursor: the image is its first frame, and the
// frame count that of the "fram" list. Every chunk must lie inside the bytes.
bool decode_animated(const BYTE* bytes, std::uint64_t size, CursorImage& out) {
    if (size < 12 || !tag(bytes, "RIFF") || !tag(bytes + 8, "ACON")) return false;
    // The RIFF length counts from byte 8. Taking the smaller of it and the real size ignores
    // trailing bytes and stops a too large length from leading past the buffer.
    const std::uint64_t end = std::min<std::uint64_t>(size, 8 + static_cast<std::uint64_t>(dword(bytes + 4)));
    bool have_image = false;
    int frames = 0;
    for (std::uint64_t at = 12; at + 8 <= end;) {
        const std::uint64_t length = dword(bytes + at + 4);
        // The loop condition guarantees at + 8 <= end, so this subtraction cannot wrap.
        if (length > end - at - 8) return false;
        if (tag(bytes + at, "LIST") && length >= 4 && tag(bytes + at + 8, "fram")) {
            const std::uint64_t list_end = at + 8 + length;
            // Frames start 12 bytes into the list: 8 of chunk header and 4 of list type.
            for (std::uint64_t f = at + 12; f + 8 <= list_end;) {
                const std::uint64_t n = dword(bytes + f + 4);
                if (n > list_end - f - 8) return false;
                if (tag(bytes + f, "icon")) {
                    // The first icon chunk must decode, or the whole cursor is refused. Later ones
                    // are counted without being decoded.
                    if (!have_image && !decode_icon_file(bytes + f + 8, n, out)) return false;
                    have_image = true;
                    ++frames;
                }
                // Chunks are padded to an even length: with n = 5 the step is 8 + 5 + 1 = 14.
                f += 8 + n + (n & 1);
            }
        }
        at += 8 + length + (length & 1);
    }
    if (!have_image) return false;
    out.frames = frames;
    return true;
}

}  // namespace

bool IsSystemCursor(HCURSOR cursor) {
    const auto id = reinterpret_cast<std::uintptr_t>(cursor);
    return id != 0 && id <= kLargestResourceId;
}

HCURSOR CreateIconFromResourceEx(const BYTE* bytes, DWORD size, BOOL icon, DWORD version, int width, int height,
                                 UINT) {
    if (icon != FALSE || version != 0x30000) return nullptr;
    auto image = std::make_unique<CursorImage>();
    // The RIFF tag alone picks the decoder, so RIFF data that is no valid animated cursor fails
    // instead of being tried as a plain one. Null bytes go to decode, which refuses them.
    const bool animated = bytes != nullptr && size >= 12 && tag(bytes, "RIFF");
    if (animated ? !decode_animated(bytes, size, *image) : !decode(bytes, size, *image)) return nullptr;
    // Another size than the image's own is not scaled here: the image is kept.
    (void)width;
    (void)height;
    // Must be taken before the move below empties the pointer; the image itself keeps its address
    // when ownership passes to the map.
    auto* handle = reinterpret_cast<HCURSOR>(image.get());
    CursorState& s = cursor_state();
    std::lock_guard lock(s.mutex);
    s.images.emplace(handle, std::move(image));
    return handle;
}

BOOL DestroyCursor(HCURSOR cursor) {
    if (cursor == nullptr) return FALSE;
    // Shared system cursors succeed with nothing released, and stay current if they were.
    if (IsSystemCursor(cursor)) return TRUE;
    CursorState& s = cursor_state();
    // Declared outside the locked block so that the image outlives forgetCursor. Until the backend
    // has dropped its copy, no new cursor can get the same address and so the same handle.
    std::unique_ptr<CursorImage> gone;
    {
        std::lock_guard lock(s.mutex);
        auto it = s.images.find(cursor);
        if (it == s.images.end()) return FALSE;
        gone = std::move(it->second);
        s.images.erase(it);
        if (s.current == cursor) s.current = nullptr;
    }
    windowBackend().forgetCursor(cursor);
    return TRUE;
}

// The lock covers the lookup, not the use of the result: the pointer is good until DestroyCursor
// is called on that handle.
const CursorImage* GetCursorImage(HCURSOR cursor) {
    CursorState& s = cursor_state();
    std::lock_guard lock(s.mutex);
    auto it = s.images.find(cursor);
    return it != s.images.end() ? it->second.get() : nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
    CursorState& s = cursor_state();
    HCURSOR previous;
    {
        std::lock_guard lock(s.mutex);
        previous = s.current;
        s.current = cursor;
        ++s.setCount;
    }
    // Called with the mutex released, because it is not recursive: a backend that looks up the
    // image through GetCursorImage would otherwise deadlock.
    windowBackend().setCursor(cursor);
    return previous;
}

HCURSOR GetCursor() {
    CursorState& s = cursor_state();
    std::lock_guard lock(s.mutex);
    return s.current;
}

BOOL ClipCursor(const RECT* rect) {
    CursorState& s = cursor_state();
    {
        std::lock_guard lock(s.mutex);
        s.clipped = rect != nullptr;
        if (rect != nullptr) s.clip = *rect;
    }
    // The backend learns whether a clip is in force, not its rectangle, which GetClipCursor reads
    // from the state.
    windowBackend().clipCursor(rect != nullptr);
    return TRUE;
}

// With no clip in force the answer is (0, 0)-(0x7FFF, 0x7FFF).
BOOL GetClipCursor(RECT* rect) {
    if (rect == nullptr) return FALSE;
    CursorState& s = cursor_state();
    std::lock_guard lock(s.mutex);
    *rect = s.clipped ? s.clip : RECT{0, 0, 0x7FFF, 0x7FFF};
    return TRUE;
}

std::uint64_t CursorSetCount() {
    CursorState& s = cursor_state();
    std::lock_guard lock(s.mutex);
    return s.setCount;
}

bool IsCursorClipped() {
    CursorState& s = cursor_state();
    std::lock_guard lock(s.mutex);
    return s.clipped;
}

}  // namespace platform

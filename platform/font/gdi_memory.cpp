/*
 * Answers display queries from a test mode, a backend callback or fixed values, and keeps device
 * contexts and bitmaps in one mutex-guarded table. A handle is a tagged number: idOf turns it into
 * a table key, and a key that is not in the map is refused. Selection is recorded on both sides,
 * the context naming its bitmap and the bitmap its context, so SelectObject and DeleteDC must
 * update the two together. Fonts are passed on to the text layer, and bitmaps are deleted through
 * a callback registered when the table is first used.
 */
#include "platform/font/gdi_memory.h"
#include "platform/font/gdi_text.h"

#include "platform/win/report.h"

#include <cstdint>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace platform {

namespace {

constexpr char16_t kDisplayName[] = u"\\\\.\\DISPLAY1";
constexpr DWORD kDisplayWidth = 1024;
constexpr DWORD kDisplayHeight = 768;
constexpr DWORD kDisplayBits = 32;
constexpr DWORD kDisplayFrequency = 60;

// The largest pixel block a section may have (a 32-bit process could not map more).
constexpr std::uint64_t kMaxSectionBytes = 0x7FFFFFFFu;

// Handles are numbers tagged in the high bits, which no heap address uses, so
// they never collide with font handles (addresses) or stock objects (small).
constexpr std::uintptr_t kHandleTag = std::uintptr_t{0x6D} << 56;
// Reserved for the stock bitmap, which has no table entry: code that accepts it tests for this id
// before or instead of a lookup.
constexpr std::uintptr_t kStockBitmapId = 1;

// The pixels sit in their own heap block, so their address stays the same when the record is moved
// into the table.
struct Bitmap {
    BITMAPINFOHEADER header{};
    DWORD masks[3] = {0, 0, 0};
    LONG pitch = 0;
    std::unique_ptr<std::uint8_t[]> bits;
    HDC selectedIn = nullptr;  // the memory DC holding it, if any
};

struct DeviceContext {
    bool memory = false;
    HGDIOBJ selected = nullptr;  // a memory context's bitmap
};

// Bitmaps and contexts draw ids from the same counter, so an id found in one map is never in the
// other.
struct Table {
    std::mutex mutex;
    std::uintptr_t nextId = kStockBitmapId + 1;
    std::unordered_map<std::uintptr_t, Bitmap> bitmaps;
    std::unordered_map<std::uintptr_t, DeviceContext> dcs;
};

BOOL deleteBitmap(HGDIOBJ object);

// The deleter is registered on first use, which comes before any bitmap can enter the table. The
// static makes it happen once, also with several threads.
Table& table() {
    static Table t;
    static const bool registered = (RegisterGdiObjectDeleter(&deleteBitmap), true);
    (void)registered;
    return t;
}

// Checks the top byte and strips the tag: 0x6D00000000000005 gives 5. Anything untagged, null
// included, gives 0, an id that is never issued, so the lookup that follows simply misses.
std::uintptr_t idOf(const void* handle) {
    const auto v = reinterpret_cast<std::uintptr_t>(handle);
    return (v & ~((std::uintptr_t{1} << 56) - 1)) == kHandleTag ? v & ~kHandleTag : 0;
}

template <class Handle>
Handle handleOf(std::uintptr_t id) {
    return reinterpret_cast<Handle>(kHandleTag | id);
}

HGDIOBJ stockBitmap() { return handleOf<HGDIOBJ>(kStockBitmapId); }

struct TestMode {
    std::atomic<DWORD> width{0}, height{0}, frequency{0};
};
TestMode& testMode() {
    static TestMode m;
    return m;
}
std::atomic<DesktopModeSource> g_desktopModeSource{nullptr};

// Overwrites the whole record, so fields not set here, such as the position and dmDriverExtra,
// come out as 0.
void fillDisplayMode(DEVMODEW* m) {
    std::memset(m, 0, sizeof *m);
    std::memcpy(m->dmDeviceName, kDisplayName, sizeof kDisplayName);
    m->dmSpecVersion = DM_SPECVERSION;
    m->dmSize = sizeof(DEVMODEW);
    m->dmFields = DM_POSITION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS |
                  DM_DISPLAYFREQUENCY;
    m->dmBitsPerPel = kDisplayBits;
    m->dmPelsWidth = kDisplayWidth;
    m->dmPelsHeight = kDisplayHeight;
    m->dmDisplayFrequency = kDisplayFrequency;
    int w = 0, h = 0, hz = 0;
    // A nonzero test width wins, then the backend's answer if both sizes are positive. A backend
    // telling 1920 x 1080 with rate 0 is reported as 1920 x 1080 at 60 Hz.
    if (testMode().width != 0) {
        m->dmPelsWidth = testMode().width;
        m->dmPelsHeight = testMode().height;
        m->dmDisplayFrequency = testMode().frequency;
    } else if (const DesktopModeSource source = g_desktopModeSource;
               source != nullptr && source(&w, &h, &hz) && w > 0 && h > 0) {
        m->dmPelsWidth = static_cast<DWORD>(w);
        m->dmPelsHeight = static_cast<DWORD>(h);
        m->dmDisplayFrequency = hz > 0 ? static_cast<DWORD>(hz) : kDisplayFrequency;
    }
}

bool sameText(const char16_t* a, const char16_t* b, bool ignoreCase) {
    auto fold = [ignoreCase](char16_t c) {
        return ignoreCase && c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
    };
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (fold(*a) != fold(*b)) return false;
    // The loop stops at the end of the shorter text, so this is true only if both ended: "DISPLAY"
    // against "DISPLAY1" compares 0 with '1' and fails.
    return *a == *b;
}

// The caller must hold t.mutex.
HDC newDc(Table& t, DeviceContext dc) {
    const std::uintptr_t id = t.nextId++;
    t.dcs.emplace(id, dc);
    return handleOf<HDC>(id);
}

// A bitmap still selected into a context is refused and stays alive; it has to be deselected, or
// its context deleted, first. Foreign handles map to id 0 and fail the lookup.
BOOL deleteBitmap(HGDIOBJ object) {
    const std::uintptr_t id = idOf(object);
    if (id == kStockBitmapId) return TRUE;  // stock objects need no deleting
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.bitmaps.find(id);
    if (it == t.bitmaps.end() || it->second.selectedIn != nullptr) return FALSE;
    t.bitmaps.erase(it);
    return TRUE;
}

// The common failure exit of CreateDIBSection: it also clears the caller's pixel pointer, so no
// stale address is left behind.
HBITMAP refuse(DWORD error, void** bits) {
    if (bits != nullptr) *bits = nullptr;
    SetLastError(error);
    return nullptr;
}

}  // namespace

BOOL EnumDisplaySettingsW(const char16_t* device, DWORD mode, DEVMODEW* devMode) {
    if (devMode == nullptr) return FALSE;
    if (device != nullptr && !sameText(device, kDisplayName, true)) return FALSE;
    if (mode != ENUM_CURRENT_SETTINGS && mode != ENUM_REGISTRY_SETTINGS && mode != 0) return FALSE;
    fillDisplayMode(devMode);
    return TRUE;
}

void SetDesktopModeSource(DesktopModeSource source) { g_desktopModeSource = source; }

void SetDisplayModeForTest(DWORD width, DWORD height, DWORD frequency) {
    testMode().height = height;
    testMode().frequency = frequency;
    // Written last because fillDisplayMode tests the width: when a test mode is first set, a
    // reader that sees the width also finds its height and frequency.
    testMode().width = width;
}

BOOL EnumDisplayDevicesW(const char16_t* device, DWORD index, DISPLAY_DEVICEW* out, DWORD) {
    if (out == nullptr || device != nullptr || index != 0) return FALSE;
    // The caller's size field is kept across the clearing.
    const DWORD cb = out->cb;
    std::memset(out, 0, sizeof *out);
    out->cb = cb;
    std::memcpy(out->DeviceName, kDisplayName, sizeof kDisplayName);
    std::memcpy(out->DeviceString, u"Null display", sizeof u"Null display");
    out->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE;
    return TRUE;
}

HDC CreateDCW(const char16_t* driver, const char16_t*, const char16_t*, const DEVMODEW*) {
    if (driver == nullptr || !sameText(driver, u"DISPLAY", true)) return nullptr;
    Table& t = table();
    std::lock_guard lock(t.mutex);
    return newDc(t, DeviceContext{});
}

HDC CreateCompatibleDC(HDC dc) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    // Null stands for the display; any other handle must be a live context, of either kind.
    if (dc != nullptr && t.dcs.count(idOf(dc)) == 0) return nullptr;
    DeviceContext memory;
    memory.memory = true;
    memory.selected = stockBitmap();
    return newDc(t, memory);
}

// The inner block ends the lock before ForgetDCText, so the text layer is not entered with the
// table locked.
BOOL DeleteDC(HDC dc) {
    {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        const auto it = t.dcs.find(idOf(dc));
        if (it == t.dcs.end()) return FALSE;
        // Finds nothing for a display context (selected is null, id 0) or the stock bitmap, and
        // neither has a back reference to clear.
        const auto b = t.bitmaps.find(idOf(it->second.selected));
        if (b != t.bitmaps.end()) b->second.selectedIn = nullptr;
        t.dcs.erase(it);
    }
    ForgetDCText(dc);
    return TRUE;
}

// Fonts are sorted out before the table is locked. For bitmaps all checks come before the first
// change, so a refused call leaves the selection as it was.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    LOGFONTW font;
    if (GetFontDescription(object, &font) || object == GetStockObject(SYSTEM_FONT)) return SelectFontIntoDC(dc, object);
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto d = t.dcs.find(idOf(dc));
    if (d == t.dcs.end() || !d->second.memory) return nullptr;
    const std::uintptr_t id = idOf(object);
    Bitmap* bitmap = nullptr;
    // The stock bitmap skips the ownership check, so any number of memory contexts can hold it at
    // once.
    if (id != kStockBitmapId) {
        const auto b = t.bitmaps.find(id);
        if (b == t.bitmaps.end()) return nullptr;
        bitmap = &b->second;
        if (bitmap->selectedIn != nullptr && bitmap->selectedIn != dc) return nullptr;
    }
    const HGDIOBJ previous = d->second.selected;
    const auto old = t.bitmaps.find(idOf(previous));
    // The old link is cleared before the new one is set. When the bitmap already held is selected
    // again both are the same record, and the reverse order would leave it marked as free.
    if (old != t.bitmaps.end()) old->second.selectedIn = nullptr;
    if (bitmap != nullptr) bitmap->selectedIn = dc;
    d->second.selected = object;
    return previous;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
    if (type != OBJ_BITMAP) return nullptr;
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto d = t.dcs.find(idOf(dc));
    return d != t.dcs.end() && d->second.memory ? d->second.selected : nullptr;
}

// Validates the header, allocates the pixels without holding the lock, then checks `dc` and
// inserts the record under one lock. A refusal at that last step frees the pixels with the local
// record.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section,
                         DWORD) {
    if (info == nullptr || usage != DIB_RGB_COLORS) return refuse(ERROR_INVALID_PARAMETER, bits);
    if (section != nullptr) {
        PLATFORM_NOT_PORTED("CreateDIBSection (file-mapping section)");
        return refuse(ERROR_CALL_NOT_IMPLEMENTED, bits);
    }
    // The header is read by bytes: callers hand either record type in.
    DWORD headerSize = 0;
    std::memcpy(&headerSize, info, sizeof headerSize);
    Bitmap bitmap;
    // Both header types begin with the same 40 bytes, so this copy serves either; only the place
    // of the masks is chosen by the size.
    std::memcpy(&bitmap.header, info, sizeof bitmap.header);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(info);
    if (headerSize == sizeof(BITMAPV4HEADER)) {
        std::memcpy(bitmap.masks, raw + offsetof(BITMAPV4HEADER, bV4RedMask), sizeof bitmap.masks);
    } else if (headerSize == sizeof(BITMAPINFOHEADER)) {
        if (bitmap.header.biCompression == BI_BITFIELDS)
            std::memcpy(bitmap.masks, raw + sizeof(BITMAPINFOHEADER), sizeof bitmap.masks);
    } else {
        return refuse(ERROR_INVALID_PARAMETER, bits);
    }

    const BITMAPINFOHEADER& h = bitmap.header;
    const WORD depth = h.biBitCount;
    if (depth == 1 || depth == 4 || depth == 8) {
        PLATFORM_NOT_PORTED("CreateDIBSection (palette depth)");
        return refuse(ERROR_CALL_NOT_IMPLEMENTED, bits);
    }
    const bool rgb = h.biCompression == BI_RGB && (depth == 16 || depth == 24 || depth == 32);
    const bool fields = h.biCompression == BI_BITFIELDS && (depth == 16 || depth == 32);
    if (!rgb && !fields) return refuse(ERROR_INVALID_PARAMETER, bits);
    if (fields && (bitmap.masks[0] | bitmap.masks[1] | bitmap.masks[2]) == 0)
        return refuse(ERROR_INVALID_PARAMETER, bits);
    // A V4 header may carry masks along with BI_RGB; they are dropped, so GetObjectW reports zeros
    // for such a section.
    if (!fields) std::memset(bitmap.masks, 0, sizeof bitmap.masks);
    if (h.biPlanes != 1 || h.biWidth <= 0 || h.biHeight == 0) return refuse(ERROR_INVALID_PARAMETER, bits);

    // Widened before the sign is turned, since -2147483648 has no positive counterpart in 32 bits.
    const std::int64_t height = h.biHeight;
    const auto rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
    // Rounds each row up to whole 32-bit units: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32
    // = 4 units, so 16 bytes for 15 bytes of pixels.
    const std::uint64_t pitch = (static_cast<std::uint64_t>(h.biWidth) * depth + 31) / 32 * 4;
    // The product fits 64 bits even for the largest width and height. With at least one row, the
    // limit also keeps the pitch within a LONG.
    if (pitch * rows > kMaxSectionBytes) return refuse(ERROR_NOT_ENOUGH_MEMORY, bits);
    bitmap.pitch = static_cast<LONG>(pitch);
    // The trailing () zeroes the pixels, and nothrow turns a failed allocation into null for the
    // check below.
    bitmap.bits.reset(new (std::nothrow) std::uint8_t[pitch * rows]());
    if (!bitmap.bits) return refuse(ERROR_NOT_ENOUGH_MEMORY, bits);
    // A V4 header is recorded in the 40-byte form too, the only one GetObjectW hands back; the
    // masks are kept beside it.
    bitmap.header.biSize = sizeof(BITMAPINFOHEADER);
    bitmap.header.biSizeImage = static_cast<DWORD>(pitch * rows);

    Table& t = table();
    std::lock_guard lock(t.mutex);
    if (dc != nullptr && t.dcs.count(idOf(dc)) == 0) return refuse(ERROR_INVALID_PARAMETER, bits);
    const std::uintptr_t id = t.nextId++;
    // Taken before the move, which empties the local record but leaves the block in place.
    void* pixels = bitmap.bits.get();
    t.bitmaps.emplace(id, std::move(bitmap));
    if (bits != nullptr) *bits = pixels;
    return handleOf<HBITMAP>(id);
}

// The null-buffer answer depends on the object: sizeof(BITMAP) for the stock bitmap,
// sizeof(DIBSECTION) for a section.
int GetObjectW(HGDIOBJ object, int size, void* buffer) {
    const std::uintptr_t id = idOf(object);
    if (id == kStockBitmapId) {
        if (buffer == nullptr) return sizeof(BITMAP);
        if (size < static_cast<int>(sizeof(BITMAP))) return 0;
        // One pixel of 1 bit, in a row padded to 2 bytes, with no pixel memory to point at.
        const BITMAP stock{0, 1, 1, 2, 1, 1, nullptr};
        std::memcpy(buffer, &stock, sizeof stock);
        return sizeof(BITMAP);
    }
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.bitmaps.find(id);
    if (it == t.bitmaps.end()) return 0;
    if (buffer == nullptr) return sizeof(DIBSECTION);
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    const Bitmap& b = it->second;
    DIBSECTION ds{};
    ds.dsBm.bmWidth = b.header.biWidth;
    // The negation cannot overflow: a height of -2147483648 needs at least 4 bytes for each row,
    // which CreateDIBSection refuses as too large.
    ds.dsBm.bmHeight = b.header.biHeight < 0 ? -b.header.biHeight : b.header.biHeight;
    ds.dsBm.bmWidthBytes = b.pitch;
    ds.dsBm.bmPlanes = 1;
    ds.dsBm.bmBitsPixel = b.header.biBitCount;
    // Points at the section's own pixels, not a copy, so it is valid only until the bitmap is
    // deleted.
    ds.dsBm.bmBits = b.bits.get();
    // A buffer between the two sizes gets just the BITMAP part, and the return value tells which
    // record was written.
    if (size < static_cast<int>(sizeof(DIBSECTION))) {
        std::memcpy(buffer, &ds.dsBm, sizeof ds.dsBm);
        return sizeof(BITMAP);
    }
    ds.dsBmih = b.header;
    std::memcpy(ds.dsBitfields, b.masks, sizeof ds.dsBitfields);
    std::memcpy(buffer, &ds, sizeof ds);
    return sizeof(DIBSECTION);
}

// Contexts from GetDC are counted as well until ReleaseDC.
std::size_t liveGdiObjectCount() {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    return t.bitmaps.size() + t.dcs.size();
}

}  // namespace platform

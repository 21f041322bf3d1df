/*
 * Answers key, pointer and focus queries from the shared input feed, and feeds scripted or real
 * input into it. The Feed functions that carry a state change update the feed first and post the
 * window message afterwards, so a handler that polls sees the state its message reports. Two
 * lookup tables translate between virtual keys and DirectInput scan codes. Capture and focus are
 * plain remembered handles, apart from the feed.
 */
#include "platform/window/input_view.h"

#include "platform/dinput/dik.h"
#include "platform/dinput/input_feed.h"

#include <array>

namespace platform {

namespace {

// Both directions of the key map; 0 means no counterpart. They are not exact inverses, since
// several virtual keys can share one scan code.
struct VkTables {
    std::array<std::uint8_t, 256> toDik{};
    std::array<std::uint8_t, 256> toVk{};
};

const VkTables& tables() {
    // Built on the first call and constant from then on.
    static const VkTables t = [] {
        VkTables v;
        auto& d = v.toDik;
        const std::pair<unsigned, unsigned> pairs[] = {
            {0x08, 14},  {0x09, 15},  {0x0C, 76},  {0x0D, 28},  {0x13, 197}, {0x14, 58},  {0x15, 112},
            {0x1A, 148}, {0x1B, 1},   {0x1C, 121}, {0x1D, 123}, {0x20, 57},  {0x21, 201}, {0x22, 209},
            {0x23, 207}, {0x24, 199}, {0x25, 203}, {0x26, 200}, {0x27, 205}, {0x28, 208}, {0x2C, 183},
            {0x2D, 210}, {0x2E, 211}, {0x30, 11},  {0x41, 30},  {0x42, 48},  {0x43, 46},  {0x44, 32},
            {0x45, 18},  {0x46, 33},  {0x47, 34},  {0x48, 35},  {0x49, 23},  {0x4A, 36},  {0x4B, 37},
            {0x4C, 38},  {0x4D, 50},  {0x4E, 49},  {0x4F, 24},  {0x50, 25},  {0x51, 16},  {0x52, 19},
            {0x53, 31},  {0x54, 20},  {0x55, 22},  {0x56, 47},  {0x57, 17},  {0x58, 45},  {0x59, 21},
            {0x5A, 44},  {0x5B, 219}, {0x5C, 220}, {0x5D, 221}, {0x5F, 223}, {0x60, 82},  {0x61, 79},
            {0x62, 80},  {0x63, 81},  {0x64, 75},  {0x65, 76},  {0x66, 77},  {0x67, 71},  {0x68, 72},
            {0x69, 73},  {0x6A, 55},  {0x6B, 78},  {0x6D, 74},  {0x6E, 83},  {0x6F, 181}, {0x7A, 87},
            {0x7B, 88},  {0x7C, 100}, {0x7D, 101}, {0x7E, 102}, {0x90, 69},  {0x91, 70},  {0xA0, 42},
            {0xA1, 54},  {0xA2, 29},  {0xA3, 157}, {0xA4, 56},  {0xA5, 184}, {0xA6, 234}, {0xA7, 233},
            {0xA8, 231}, {0xA9, 232}, {0xAA, 229}, {0xAB, 230}, {0xAC, 178}, {0xAD, 160}, {0xAE, 174},
            {0xAF, 176}, {0xB0, 153}, {0xB1, 144}, {0xB2, 164}, {0xB3, 162}, {0xB4, 236}, {0xB5, 237},
            {0xBA, 39},  {0xBB, 13},  {0xBC, 51},  {0xBD, 12},  {0xBE, 52},  {0xBF, 53},  {0xC0, 41},
            {0xDB, 26},  {0xDC, 43},  {0xDD, 27},  {0xDE, 40},  {0xE1, 150}, {0xE2, 86},
        };
        for (const auto& [vk, dik] : pairs) d[vk] = static_cast<std::uint8_t>(dik);
        // Digits 1 to 9 run in step, 0x31 to code 2 up to 0x39 to code 10. Digit 0 has code 11,
        // after 9, so it stands in the list above.
        for (unsigned i = 0; i < 9; ++i) d[0x31 + i] = static_cast<std::uint8_t>(2 + i);
        // F1 to F10 run from 0x70 and code 59 to 0x79 and code 68; F11 and F12 leave that run and
        // are listed above.
        for (unsigned i = 0; i < 10; ++i) d[0x70 + i] = static_cast<std::uint8_t>(59 + i);
        // Messages name the lowest virtual key of a scan code, except the
        // numeric keypad's 5 (0x65), which a key message names rather than
        // Clear (0x0C).
        for (unsigned vk = 255; vk > 0; --vk)
            if (d[vk]) v.toVk[d[vk]] = static_cast<std::uint8_t>(vk);
        v.toVk[76] = 0x65;
        // Key messages name the generic modifier, so these lines replace the left and right keys
        // the loop stored. They must follow the loop, which would otherwise put 0xA0 back for code
        // 42.
        v.toVk[42] = v.toVk[54] = VK_SHIFT;
        v.toVk[29] = v.toVk[157] = VK_CONTROL;
        v.toVk[DIK_LMENU] = v.toVk[DIK_RMENU] = VK_MENU;
        return v;
    }();
    return t;
}

struct Focus {
    HWND capture = nullptr;
    HWND focus = nullptr;
};

Focus& focus() {
    static Focus f;
    return f;
}

// Holds the feed's mutex while walking its devices. The low byte of devType is the device type,
// and one attached mouse with the button's 0x80 bit set is enough.
bool mouseButtonDown(int button) {
    auto& feed = InputFeed::instance();
    std::lock_guard lock(feed.mutex());
    for (const auto& p : feed.physicalDevices())
        if ((p.devType & 0xFF) == DI8DEVTYPE_MOUSE && p.attached && (p.buttons[button] & 0x80)) return true;
    return false;
}

bool altDown() {
    const auto& feed = InputFeed::instance();
    return feed.isKeyDown(DIK_LMENU) || feed.isKeyDown(DIK_RMENU);
}

}  // namespace

std::uint8_t virtualKeyToDik(unsigned vk) { return vk < 256 ? tables().toDik[vk] : 0; }

unsigned dikToVirtualKey(unsigned dik) { return dik < 256 ? tables().toVk[dik] : 0; }

SHORT GetAsyncKeyState(int vk) {
    // The top bit of a 16-bit value, so a pressed key reads as negative. The low bit, which Win32
    // uses for a press since the last call, is not set here.
    constexpr SHORT down = static_cast<SHORT>(0x8000);
    const auto& feed = InputFeed::instance();
    auto anyKey = [&](unsigned a, unsigned b) { return feed.isKeyDown(a) || feed.isKeyDown(b); };
    switch (vk) {
    case VK_LBUTTON: return mouseButtonDown(0) ? down : 0;
    case VK_RBUTTON: return mouseButtonDown(1) ? down : 0;
    case VK_MBUTTON: return mouseButtonDown(2) ? down : 0;
    case VK_XBUTTON1: return mouseButtonDown(3) ? down : 0;
    case VK_XBUTTON2: return mouseButtonDown(4) ? down : 0;
    // The generic modifiers have no entry in the table and would read as up through the default
    // path, so both physical keys are tested here.
    case VK_SHIFT: return anyKey(42, 54) ? down : 0;
    case VK_CONTROL: return anyKey(29, 157) ? down : 0;
    case VK_MENU: return anyKey(DIK_LMENU, DIK_RMENU) ? down : 0;
    default: break;
    }
    if (vk < 0 || vk > 255) return 0;
    const unsigned dik = virtualKeyToDik(static_cast<unsigned>(vk));
    return dik != 0 && feed.isKeyDown(dik) ? down : 0;
}

SHORT GetKeyState(int vk) { return GetAsyncKeyState(vk); }

std::uint32_t KeyStateVersion() {
    // Keeping the reference spares later calls the lookup of the instance.
    static const InputFeed& feed = InputFeed::instance();
    return feed.keyStateVersion();
}

const std::atomic<std::uint32_t>& KeyStateVersionWord() { return InputFeed::instance().keyStateVersionWord(); }

UINT GetDoubleClickTime() { return 500; }

BOOL GetCursorPos(POINT* point) {
    if (!point) return FALSE;
    const auto c = InputFeed::instance().cursor();
    *point = {c.x, c.y};
    return TRUE;
}

// Leaves the point as it is: client and screen coordinates share one origin here.
BOOL ScreenToClient(HWND, POINT* point) { return point ? TRUE : FALSE; }

BOOL GetClientRect(HWND, RECT* rect) {
    if (!rect) return FALSE;
    const auto size = InputFeed::instance().clientSize();
    *rect = {0, 0, size.x, size.y};
    return TRUE;
}

HKL GetKeyboardLayout(DWORD) { return InputFeed::instance().keyboardLayout(); }

HWND SetCapture(HWND hwnd) {
    HWND previous = focus().capture;
    focus().capture = hwnd;
    return previous;
}

BOOL ReleaseCapture() {
    focus().capture = nullptr;
    return TRUE;
}

HWND GetCapture() { return focus().capture; }

HWND SetFocus(HWND hwnd) {
    HWND previous = focus().focus;
    focus().focus = hwnd;
    return previous;
}

HWND GetFocus() { return focus().focus; }

HMENU GetMenu(HWND) { return nullptr; }

namespace {

// A nonzero layout_vk overrides the table's virtual key. A scan code with neither posts nothing,
// though the caller may already have changed the feed.
void postKeyMessage(HWND hwnd, unsigned dik, bool down, bool repeat, unsigned layout_vk = 0) {
    const unsigned vk = layout_vk != 0 ? layout_vk : dikToVirtualKey(dik);
    if (vk == 0) return;
    // The feed has already taken the change. For an Alt press altDown is therefore true, but for
    // its release it may be false, and the second test keeps that message a WM_SYSKEYUP.
    const bool alt = altDown() || (!down && (dik == DIK_LMENU || dik == DIK_RMENU));
    const UINT msg = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    // Bit 7 of the code marks an extended key and moves to bit 24. Right Ctrl, 157 or 0x9D, gives
    // 0x1D in bits 16 to 22 and so 0x011D0001, whose low 1 is the repeat count.
    LPARAM lp = static_cast<LPARAM>(dik & 0x7F) << 16 | 1;
    if (dik & 0x80) lp |= static_cast<LPARAM>(1) << 24;  // extended key
    if (repeat) lp |= static_cast<LPARAM>(1) << 30;      // was down before
    // A release sets bit 30, was down before, and bit 31, going up: right Ctrl then gives
    // 0xC11D0001.
    if (!down) lp |= static_cast<LPARAM>(0xC0000000u);
    PostMessageW(hwnd, msg, vk, lp);
}

}  // namespace

void FeedKey(HWND hwnd, unsigned dik, bool down) { FeedKeyAs(hwnd, dik, 0, down); }

void FeedKeyAs(HWND hwnd, unsigned dik, unsigned virtual_key, bool down) {
    auto& feed = InputFeed::instance();
    if (down)
        feed.keyDown(dik);
    else
        feed.keyUp(dik);
    // Must come after the feed change, since postKeyMessage reads the Alt state from the feed to
    // choose the message.
    postKeyMessage(hwnd, dik, down, false, virtual_key);
}

void FeedKeyRepeat(HWND hwnd, unsigned dik) { postKeyMessage(hwnd, dik, true, true); }

void FeedChar(HWND hwnd, char16_t character) { PostMessageW(hwnd, WM_CHAR, character, 1); }

void FeedMouseMove(HWND hwnd, LONG dx, LONG dy, LONG x, LONG y) {
    auto& feed = InputFeed::instance();
    feed.mouseMove(dx, dy);
    // Set before posting, so GetCursorPos agrees with the position in the message.
    feed.setCursor(x, y);
    PostMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
}

void FeedMouseButton(HWND hwnd, int button, bool down, bool doubleClick) {
    auto& feed = InputFeed::instance();
    // Runs before the button number is checked: a number outside 0 to 4 reaches the feed but posts
    // no message.
    feed.mouseButton(button, down);
    UINT msg = 0;
    WPARAM wp = 0;
    switch (button) {
    // The double-click flag matters for a left press alone; other presses and releases ignore it.
    case 0: msg = down ? (doubleClick ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP; break;
    case 1: msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
    case 2: msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
    // Both extra buttons share one message, and the high word of wParam tells them apart: 0x10000
    // for the first, 0x20000 for the second.
    case 3: msg = down ? WM_XBUTTONDOWN : WM_XBUTTONUP; wp = static_cast<WPARAM>(XBUTTON1) << 16; break;
    case 4: msg = down ? WM_XBUTTONDOWN : WM_XBUTTONUP; wp = static_cast<WPARAM>(XBUTTON2) << 16; break;
    default: return;
    }
    const auto c = feed.cursor();
    PostMessageW(hwnd, msg, wp, MAKELPARAM(c.x, c.y));
}

void FeedMouseWheel(HWND hwnd, int delta) {
    InputFeed::instance().mouseWheel(delta);
    const auto c = InputFeed::instance().cursor();
    // The mask keeps the delta's low 16 bits, so a negative one survives in the high word: -120
    // becomes 0xFF88 in bits 16 to 31.
    PostMessageW(hwnd, WM_MOUSEWHEEL, static_cast<WPARAM>((delta & 0xFFFF) << 16), MAKELPARAM(c.x, c.y));
}

}  // namespace platform

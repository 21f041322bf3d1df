/*
 * Picks a starting screen size from the desktop and trims requested sizes to a supported aspect
 * ratio. For a trim, the resolution table is parsed into ratios and a ratio is fitted by searching
 * downward for a whole-pixel size; a configured ratio found in the table takes precedence over the
 * largest area. Separately, a listener on the device's mode-set event passes the new mode to the
 * core's callbacks.
 */
#include "game/app/display_mode.h"

#include "engine/display/render_mode.h"
#include "engine/qvt/render/render_device.h"
#include "game/core/game_math.h"
#include "game/core/module_config.h"

#include "platform/font/gdi_memory.h"

#include <vector>

namespace qx {

namespace {

struct Ratio {
    std::int32_t x, y;
};

// The table's "x.y" entries; malformed ones are skipped.
std::vector<Ratio> tableRatios(const servlib::block_par_c& table) {
    std::vector<Ratio> out;
    for (std::uint32_t i = 0; i < table.par_count(); ++i) {
        const servlib::bp_str_t* value = table.get_par_at(i);
        const servlib::bp_str_t* name = table.get_par_name(i);
        const char16_t* text = value != nullptr && value->length() > 0 ? value->c_str()
                               : name != nullptr                       ? name->c_str()
                                                                       : u"";
        std::int64_t x = 0, y = 0;
        const char16_t* p = text;
        bool digits = false;
        // Reading stops once the number reaches 100000, so it cannot exceed 999999 and fits 32
        // bits; a longer first number then fails the test for the dot.
        for (; *p >= u'0' && *p <= u'9' && x < 100000; ++p, digits = true) x = x * 10 + (*p - u'0');
        if (!digits || *p != u'.') continue;
        digits = false;
        for (++p; *p >= u'0' && *p <= u'9' && y < 100000; ++p, digits = true) y = y * 10 + (*p - u'0');
        // Zero is refused because both numbers later serve as divisors.
        if (!digits || x <= 0 || y <= 0) continue;
        out.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
    }
    return out;
}

}  // namespace

void detectDisplayMode(game_config_c& config) {
    using namespace platform;
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    bool found = EnumDisplayDevicesW(nullptr, static_cast<DWORD>(config.r_use_adapter), &device, 0) != FALSE;
    // Falls back to the first device when the configured adapter is not found. The body runs at
    // most once: it either finds device 0 or breaks.
    for (DWORD i = 0; !found; ++i) {
        device = DISPLAY_DEVICEW{};
        device.cb = sizeof device;
        if (!EnumDisplayDevicesW(nullptr, i, &device, EDD_GET_DEVICE_INTERFACE_NAME)) break;
        found = true;
    }
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    const bool read = EnumDisplaySettingsW(found ? device.DeviceName : nullptr, ENUM_CURRENT_SETTINGS, &mode) != FALSE;
    // These stand unless the desktop has enough pixels in total, whatever its sides: 1280 x 720
    // has 921600 against 786432 and is kept, while 800 x 600 is replaced, refresh rate included.
    std::int32_t width = 1024, height = 768, refresh = 60;
    // Unreadable settings count as a small desktop.
    if (read && static_cast<std::uint64_t>(mode.dmPelsWidth) * mode.dmPelsHeight >= 1024u * 768u) {
        width = static_cast<std::int32_t>(mode.dmPelsWidth);
        height = static_cast<std::int32_t>(mode.dmPelsHeight);
        refresh = static_cast<std::int32_t>(mode.dmDisplayFrequency);
    }
    config.ScreenResoultionX = width;
    config.ScreenResoultionY = height;
    config.r_refresh_rate = refresh;
    config.windowed = false;
}

bool fitResolution(std::int32_t* w, std::int32_t* h, std::int32_t x, std::int32_t y) {
    if (x <= 0 || y <= 0) return false;
    // The first hit is the largest. For 1366 x 768 at 16:9, heights 768 to 766 give no whole
    // width, and 765 gives 1360.
    for (std::int64_t height = *h; height >= y; --height) {
        if ((height * x) % y != 0) continue;
        const std::int64_t width = height * x / y;
        if (width > *w) continue;
        *w = static_cast<std::int32_t>(width);
        *h = static_cast<std::int32_t>(height);
        return true;
    }
    return false;
}

void adjustResolution(std::int32_t* w, std::int32_t* h) {
    if (w == nullptr || h == nullptr) return;
    game_config_c& config = ModuleConfig_c::Instance()->game;
    if (config.resolutions.entry_count() == 0) config.load_tables();
    const std::vector<Ratio> ratios = tableRatios(config.resolutions);
    const std::int32_t ax = config.AspectRatioX, ay = config.AspectRatioY;
    if (ax != 0 && ay != 0) {
        for (const Ratio& r : ratios) {
            // Equal whole quotients are needed: a configured 16:10 matches an entry 8.5 (both 2),
            // but a configured 8:5 does not match 16.10.
            if (ax % r.x != 0 || ay % r.y != 0 || ax / r.x != ay / r.y) continue;
            std::int32_t fw = *w, fh = *h;
            if (fitResolution(&fw, &fh, r.x, r.y)) {
                *w = fw;
                *h = fh;
            }
            // The first matching entry decides, even when it does not fit; the size then stays and
            // no other ratio is tried.
            return;
        }
    }
    std::int64_t bestArea = -1;
    std::int32_t bestW = *w, bestH = *h;
    for (const Ratio& r : ratios) {
        std::int32_t fw = *w, fh = *h;
        if (!fitResolution(&fw, &fh, r.x, r.y)) continue;
        const std::int64_t area = static_cast<std::int64_t>(fw) * fh;
        // From 1280 x 1024, 4:3 gives 1280 x 960 and beats 16:9 with 1280 x 720.
        if (area > bestArea) {
            bestArea = area;
            bestW = fw;
            bestH = fh;
        }
    }
    *w = bestW;
    *h = bestH;
}

void onDeviceModeSet() {
    // A list already running (a listener setting a mode of its own) is not
    // entered again: the device's nested mode sets end here.
    core_display_mode_callbacks().Call(RenderGetVideoMode());
}

void installDisplayModeLink() {
    // Removing first keeps a repeated install from running the listener twice per mode set.
    RenderModeSetEvent().Remove(&onDeviceModeSet);
    RenderModeSetEvent().Add(&onDeviceModeSet);
}

void uninstallDisplayModeLink() { RenderModeSetEvent().Remove(&onDeviceModeSet); }

}  // namespace qx

#include "engine/servlib/servlib.h"

#include "engine/servlib/memory/servheap.h"
#include "engine/servlib/window_port.h"
#include "platform/win/codepage.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace servlib {

namespace {

// Box styles as the library shows them: OK/Cancel and Abort/Retry/Ignore,
// each with the exclamation icon, system-modal.
constexpr platform::UINT confirm_style = platform::MB_OKCANCEL | platform::MB_ICONWARNING | platform::MB_SYSTEMMODAL;
constexpr platform::UINT sux_style = platform::MB_ABORTRETRYIGNORE | platform::MB_ICONWARNING | platform::MB_SYSTEMMODAL;

platform::HWND g_main_window = nullptr;
std::unique_ptr<servfile_c> g_file_provider;

struct crc_table_s {
    std::uint32_t entries[256];
    constexpr crc_table_s() : entries() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            entries[i] = c;
        }
    }
};
constexpr crc_table_s crc_table;

// calc_crc's index chain eight bytes at a time. Each step's table index is
// the low byte of the running value, which the shift left clears, so it is
// the low byte of the previous step's entry xor the next byte: a chain of
// one byte, index' = L[index] ^ byte, with L the entries' low bytes. L is
// linear (the table is: entry(a ^ b) = entry(a) ^ entry(b)), so eight steps
// on, the index is L applied eight times to it, xor each of the eight bytes
// with L applied as often as steps remain after it: lookups independent of
// one another but for one per eight bytes. carried[k] is L applied k times.
struct crc_carry_tables_s {
    std::uint8_t carried[9][256];
    constexpr crc_carry_tables_s() : carried() {
        for (std::uint32_t x = 0; x < 256; ++x) carried[0][x] = static_cast<std::uint8_t>(x);
        for (int k = 1; k <= 8; ++k)
            for (std::uint32_t x = 0; x < 256; ++x)
                carried[k][x] = static_cast<std::uint8_t>(crc_table.entries[carried[k - 1][x]] & 0xFFu);
    }
};
constexpr crc_carry_tables_s crc_carry;

constexpr platform::UINT wm_close = 0x0010;
constexpr platform::UINT wm_paint = 0x000F;

// 8-bit text in the engine's code page, as the "A" forms of the box take it.
std::u16string widen(const char* text) {
    const int n = platform::MultiByteToWideChar(platform::CP_ACP, 0, text, -1, nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n > 0 ? n : 1), u'\0');
    if (n > 0) platform::MultiByteToWideChar(platform::CP_ACP, 0, text, -1, out.data(), n);
    out.resize(out.size() - 1);
    return out;
}

int show_box(const char* caption, platform::UINT style, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof(text), format, args);
    return show_message_box(g_main_window, widen(text).c_str(), widen(caption).c_str(), style);
}

}  // namespace

void ignore_text(const char*) {}

text_hook_t error_hook = ignore_text;
text_hook_t debug_print_hook = default_debug_print;
text_hook_t warning_hook = default_warning;
bool message_boxes_silenced = false;
float sin_table[256];

void report_assertion(const char* path, int line) {
    char text[300];
    std::snprintf(text, sizeof(text), "assertion: %s(%d)", path, line);
    error_hook(text);
}

void set_file_provider(std::unique_ptr<servfile_c> provider) {
    g_file_provider = std::move(provider);
}

servfile_c* file_provider() { return g_file_provider.get(); }

platform::HWND main_window() { return g_main_window; }

void init(platform::HWND main_window, platform::HINSTANCE) {
    create_heaps();
    g_main_window = main_window;
    error_hook = ignore_text;
    debug_print_hook = default_debug_print;
    warning_hook = default_warning;
    g_file_provider.reset();
    constexpr double pi = 3.14159265358979323846;
    for (int i = 0; i < 256; ++i) sin_table[i] = static_cast<float>(std::sin(2.0 * pi * i / 256.0));
}

void shutdown() {
    g_file_provider.reset();
    destroy_heaps();
}

int confirm_box(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int answer = show_box("confirm", confirm_style, format, args);
    va_end(args);
    if (answer == platform::IDCANCEL) window_port().post_message(g_main_window, wm_close, 0, 0);
    return answer;
}

int message_box(const char* format, ...) {
    if (message_boxes_silenced) return 0;
    va_list args;
    va_start(args, format);
    const int answer = show_box("sux", sux_style, format, args);
    va_end(args);
    if (answer == platform::IDABORT) window_port().post_message(g_main_window, wm_close, 0, 0);
    if (answer == platform::IDIGNORE) message_boxes_silenced = true;
    return answer;
}

void default_warning(const char* text) { confirm_box("Achtung:\n%s\ncontinue?", text); }

void default_debug_print(const char* text) {
    if (text == nullptr) return;
    const int length = static_cast<int>(std::char_traits<char>::length(text));
    std::u16string wide(static_cast<std::size_t>(length) + 1, u'\0');
    const int n = platform::MultiByteToWideChar(platform::CP_ACP, 0, text, length, wide.data(), length + 1);
    wide.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    platform::OutputDebugStringW(wide.c_str());
}

void pump_messages() {
    const window_port_s& port = window_port();
    std::vector<window_message_s> held;
    held.reserve(128);
    window_message_s msg;
    while (port.take_message(&msg)) {
        if (msg.message == wm_paint) {
            port.dispatch_message(msg);
        } else {
            if (held.size() == held.capacity()) held.reserve(held.capacity() + 128);
            held.push_back(msg);
        }
    }
    for (const window_message_s& m : held) port.dispatch_message(m);
}

void hide_cursor() {
    while (window_port().show_cursor(false) >= 0) {
    }
}

void show_cursor() {
    while (window_port().show_cursor(true) < 0) {
    }
}

std::uint32_t calc_crc(const void* data, std::uint32_t length) {
    if (length == 0) return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t c = 0xFFFFFFFFu;
    std::uint32_t i = 0;
    if (length >= 12) {
        // The index of byte i, carried eight bytes a step while at least
        // four bytes stay behind the step's end.
        const auto& k = crc_carry.carried;
        std::uint32_t index = 0xFFu ^ bytes[0];
        for (; i + 12 <= length; i += 8) {
            const std::uint8_t* b = bytes + i;
            index = k[8][index] ^ (k[7][b[1]] ^ k[6][b[2]]) ^ (k[5][b[3]] ^ k[4][b[4]]) ^ (k[3][b[5]] ^ k[2][b[6]]) ^
                    (k[1][b[7]] ^ b[8]);
        }
        // The running value after byte i, but for the entries before it,
        // which sit at least eight bits up and leave at the top within the
        // three or more steps that remain.
        c = crc_table.entries[index];
        ++i;
    }
    for (; i < length; ++i) c = (c << 8) ^ crc_table.entries[(c ^ bytes[i]) & 0xFFu];
    return ~c;
}

}  // namespace servlib

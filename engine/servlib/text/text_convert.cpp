// Width conversion and case mapping of raw texts (declared in str.h).

#include "engine/servlib/servlib.h"
#include "engine/servlib/text/str.h"
#include "platform/win/codepage.h"

#include <atomic>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <mutex>
#include <string>

namespace servlib {

namespace {

const char* conversion_error_name(platform::DWORD error) {
    switch (error) {
        case platform::ERROR_INSUFFICIENT_BUFFER: return "ERROR_INSUFFICIENT_BUFFER";
        case platform::ERROR_INVALID_FLAGS: return "ERROR_INVALID_FLAGS";
        case platform::ERROR_INVALID_PARAMETER: return "ERROR_INVALID_PARAMETER";
        case platform::ERROR_NO_UNICODE_TRANSLATION: return "ERROR_NO_UNICODE_TRANSLATION";
        default: return "unknown error";
    }
}

// Unicode's simple case mapping, taken from the C library's UTF-8 locale
// (independent of the process locale).
locale_t unicode_locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

char16_t map_unit(char16_t c, bool lower) {
    if (c < 0x80) {
        if (lower && c >= 'A' && c <= 'Z') return static_cast<char16_t>(c + 32);
        if (!lower && c >= 'a' && c <= 'z') return static_cast<char16_t>(c - 32);
        return c;
    }
    if (c >= 0xD800 && c <= 0xDFFF) return c;  // surrogate halves stay as they are
    const locale_t locale = unicode_locale();
    if (locale == static_cast<locale_t>(nullptr)) return c;
    const wint_t mapped = lower ? towlower_l(c, locale) : towupper_l(c, locale);
    return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : c;
}

// Per code page: each byte's lower- and upper-case byte (the byte itself when
// the mapped character has no single byte of its own in that page).
struct case_tables_s {
    unsigned char lower[256];
    unsigned char upper[256];
};

void build_tables(case_tables_s& t) {
    for (int b = 0; b < 256; ++b) {
        t.lower[b] = t.upper[b] = static_cast<unsigned char>(b);
        const char byte = static_cast<char>(b);
        char16_t wide = 0;
        if (b == 0 || platform::MultiByteToWideChar(platform::CP_ACP, platform::MB_ERR_INVALID_CHARS, &byte, 1, &wide, 1) != 1)
            continue;
        for (int lower = 0; lower < 2; ++lower) {
            const char16_t mapped = map_unit(wide, lower == 1);
            if (mapped == wide) continue;
            char back[4];
            platform::BOOL used_default = platform::FALSE;
            const int n = platform::WideCharToMultiByte(platform::CP_ACP, 0, &mapped, 1, back, sizeof(back), nullptr,
                                                        platform::GetACP() == platform::CP_UTF8 ? nullptr : &used_default);
            if (n == 1 && !used_default) (lower == 1 ? t.lower : t.upper)[b] = static_cast<unsigned char>(back[0]);
        }
    }
}

const case_tables_s& case_tables() {
    static std::mutex lock;
    static case_tables_s tables;
    static std::atomic<platform::UINT> built_for{0xFFFFFFFFu};
    const platform::UINT acp = platform::GetACP();
    if (built_for.load(std::memory_order_acquire) != acp) {
        std::lock_guard<std::mutex> guard(lock);
        if (built_for.load(std::memory_order_relaxed) != acp) {
            build_tables(tables);
            built_for.store(acp, std::memory_order_release);
        }
    }
    return tables;
}

void map_bytes(char* text, std::uint32_t length, bool lower) {
    if (text == nullptr) return;
    const case_tables_s& t = case_tables();
    const unsigned char* table = lower ? t.lower : t.upper;
    for (std::uint32_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(table[static_cast<unsigned char>(text[i])]);
}

}  // namespace

std::uint32_t mb_to_wide(char16_t* buffer, std::uint32_t buffer_size, const char* text, std::uint32_t length) {
    if (buffer_size == 0 || length == 0 || buffer == nullptr || text == nullptr) {
        if (buffer != nullptr && buffer_size != 0) buffer[0] = 0;
        return 0;
    }
    const int room = static_cast<int>(buffer_size - 1);
    int n = platform::MultiByteToWideChar(platform::CP_ACP, platform::MB_ERR_INVALID_CHARS, text,
                                          static_cast<int>(length), buffer, room);
    if (n == 0) {
        std::string message = "MultiByteToWideChar error: ";
        message += conversion_error_name(platform::GetLastError());
        error_hook(message.c_str());
        // The result is still defined: bytes without a character become U+FFFD.
        n = platform::MultiByteToWideChar(platform::CP_ACP, 0, text, static_cast<int>(length), buffer, room);
    }
    buffer[n] = 0;
    return static_cast<std::uint32_t>(n);
}

std::uint32_t wide_to_mb(char* buffer, std::uint32_t buffer_size, const char16_t* text, std::uint32_t length) {
    if (buffer_size == 0 || length == 0 || buffer == nullptr || text == nullptr) {
        if (buffer != nullptr && buffer_size != 0) buffer[0] = 0;
        return 0;
    }
    const int n = platform::WideCharToMultiByte(platform::CP_ACP, 0, text, static_cast<int>(length), buffer,
                                                static_cast<int>(buffer_size - 1), nullptr, nullptr);
    buffer[n] = 0;
    return static_cast<std::uint32_t>(n);
}

void str_lower(char* text, std::uint32_t length) { map_bytes(text, length, true); }
void str_upper(char* text, std::uint32_t length) { map_bytes(text, length, false); }

void wstr_lower(char16_t* text, std::uint32_t length) {
    if (text == nullptr) return;
    for (std::uint32_t i = 0; i < length; ++i) text[i] = map_unit(text[i], true);
}

}  // namespace servlib

/*
 * Converts single characters between 8-bit bytes and UTF-16 through one current table kept in
 * file-level variables. setCodePage stores the table pointer and derives a reverse index from it,
 * which wideCharToAnsi tries before a full search. installCodePage fills a table from the platform
 * and hands it to setCodePage, so both ways of choosing a table end in the same state.
 */
#include "engine/servlib/text/code_page.h"

#include "platform/win/codepage.h"

#include <array>
#include <cstdint>

namespace zv {

namespace {

const char16_t* g_table = nullptr;
std::uint8_t g_dominantHigh = 0;
std::array<std::uint8_t, 256> g_reverse{};
// The table installCodePage builds.
std::array<char16_t, 128> g_installed{};

}  // namespace

void setCodePage(const char16_t* table) {
    g_table = table;
    g_reverse.fill(0);
    g_dominantHigh = 0;
    if (table == nullptr) return;
    std::array<int, 256> counts{};
    for (int i = 0; i < 128; ++i) ++counts[table[i] >> 8];
    int best = 0;
    for (int h = 1; h < 256; ++h)
        if (counts[h] > counts[best]) best = h;
    g_dominantHigh = static_cast<std::uint8_t>(best);
    // With table[0x40] = U+0410 and high byte 4 the commonest, g_reverse[0x10] becomes 0xC0.
    for (int i = 127; i >= 0; --i)  // backwards, so the first entry wins
        if ((table[i] >> 8) == best) g_reverse[table[i] & 0xFF] = static_cast<std::uint8_t>(0x80 + i);
}

const char16_t* getCodePage() { return g_table; }

char16_t ansiCharToWide(char c, char16_t defaultChar) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) return b;
    return g_table != nullptr ? g_table[b - 0x80] : defaultChar;
}

char wideCharToAnsi(char16_t c, char defaultByte) {
    if (c < 0x80) return static_cast<char>(c);
    if (g_table == nullptr) return defaultByte;
    if ((c >> 8) == g_dominantHigh) {
        const std::uint8_t b = g_reverse[c & 0xFF];
        // 0 marks a low byte without an entry; stored bytes start at 0x80.
        if (b != 0 && g_table[b - 0x80] == c) return static_cast<char>(b);
    }
    for (int i = 0; i < 128; ++i)
        if (g_table[i] == c) return static_cast<char>(0x80 + i);
    return defaultByte;
}

bool installCodePage(platform::UINT codePage) {
    // Refused up front: lone UTF-8 bytes from 0x80 up would fail as untranslatable and pass below
    // for unassigned ones.
    if (codePage == platform::CP_UTF8) return false;
    std::array<char16_t, 128> table{};
    for (int i = 0; i < 128; ++i) {
        const char byte = static_cast<char>(0x80 + i);
        char16_t wide = 0;
        const int n = platform::MultiByteToWideChar(codePage, platform::MB_ERR_INVALID_CHARS, &byte, 1, &wide, 1);
        if (n != 1) {
            if (platform::GetLastError() != platform::ERROR_NO_UNICODE_TRANSLATION) return false;
            wide = static_cast<char16_t>(0x80 + i);
        }
        table[static_cast<std::size_t>(i)] = wide;
    }
    // The table is built in a local and kept only after SetACP succeeds, because g_table may
    // already point at g_installed.
    if (!platform::SetACP(codePage)) return false;
    g_installed = table;
    setCodePage(g_installed.data());
    return true;
}

}  // namespace zv

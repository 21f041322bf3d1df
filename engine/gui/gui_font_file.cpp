/*
 * Reads the family name out of a TrueType image held in memory, going from the table directory to
 * the name table and on to its records. Offsets come from the data itself, so inside checks each
 * range before it is read.
 */
#include "engine/gui/gui_font_file.h"

#include "platform/win/codepage.h"

#include <cctype>

namespace gui_font_file_impl {

std::uint32_t be16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) << 8 | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

// True when [offset, offset + length) lies inside the data.
bool inside(std::size_t size, std::size_t offset, std::size_t length) {
    // Compares by subtraction so that a huge offset or length cannot wrap round: size 10, offset
    // 8, length 3 fails as 3 > 2.
    return offset <= size && length <= size - offset;
}

}  // namespace gui_font_file_impl

std::string gui_font_family_name(const std::uint8_t* data, std::size_t size) {
    using namespace gui_font_file_impl;
    if (data == nullptr || !inside(size, 0, 12) || be32(data) != 0x00010000u) return {};
    const std::size_t tables = be16(data + 4);
    std::size_t name_table = 0;
    bool found = false;
    for (std::size_t i = 0; i < tables && !found; ++i) {
        const std::size_t rec = 12 + 16 * i;
        if (!inside(size, rec, 16)) return {};
        const bool same = platform::CompareStringA(platform::LOCALE_SYSTEM_DEFAULT, platform::NORM_IGNORECASE,
                                                   reinterpret_cast<const char*>(data + rec), 4, "name", 4) ==
                          platform::CSTR_EQUAL;
        if (same) {
            name_table = be32(data + rec + 8);
            found = true;
        }
    }
    if (!found || !inside(size, name_table, 6)) return {};
    const std::size_t count = be16(data + name_table + 2);
    // String offsets count from this storage area, whose own offset counts from the start of the
    // name table.
    const std::size_t storage = name_table + be16(data + name_table + 4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t rec = name_table + 6 + 12 * i;
        if (!inside(size, rec, 12)) return {};
        if (be16(data + rec + 6) != 1) continue;
        const std::size_t length = be16(data + rec + 8);
        const std::size_t offset = storage + be16(data + rec + 10);
        if (!inside(size, offset, length)) continue;  // this record lies outside: try the next
        std::string name;
        // Dropping zero bytes turns two-byte Latin text into plain one-byte text: 00 41 00 72
        // becomes "Ar".
        for (std::size_t k = 0; k < length; ++k)
            if (data[offset + k] != 0) name.push_back(static_cast<char>(data[offset + k]));
        if (!name.empty()) return name;
    }
    return {};
}

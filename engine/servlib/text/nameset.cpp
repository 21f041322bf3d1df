/*
 * Turns lists of names into bit masks or byte-wise bit sets and back, and tests numbers against
 * text patterns. The name conversions split the text into pieces and look each one up in a name
 * table, whose order fixes the bit numbers. The number test splits first at commas and then at
 * colons, and stops at the first piece that matches.
 */
#include "engine/servlib/text/nameset.h"

#include "engine/servlib/text/number_text.h"
#include "engine/servlib/servlib.h"

#include <cmath>
#include <string>
#include <vector>

namespace servlib {

namespace {

// The index wraps at 32, so names 0 and 32 share bit 0.
std::uint32_t bit_of(std::int32_t index) { return 1u << (static_cast<std::uint32_t>(index) & 31); }

// The trimmed pieces of a comma-separated text.
void split_trimmed(const str_template_c<char>& text, str_array_c& pieces) {
    pieces.split(text, ',');
    pieces.trim_all();
}

// Keeps empty pieces: "a,,b" gives three parts and an empty text gives one. For the last part the
// length computed from npos is oversized, and substr cuts it to the end of the text.
std::vector<std::string> split(const std::string& text, char delimiter) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(delimiter, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

float read_float(const std::string& text) { return str_template_c<char>(text.c_str()).to_float(); }

bool piece_matches(const std::string& piece, double v, double tolerance) {
    const std::vector<std::string> parts = split(piece, ':');
    if (parts.size() == 2) return read_float(parts[0]) <= v && v <= read_float(parts[1]);
    if (parts.size() == 3) {
        const double a = read_float(parts[0]);
        const double step = read_float(parts[1]);
        const double b = read_float(parts[2]);
        // The range ends are exact; the tolerance applies only to the distance from a grid point.
        if (v < a || v > b) return false;
        // A step of 0 has only the grid point a.
        const double k = step != 0 ? std::nearbyint((v - a) / step) : 0.0;
        // The cap makes b itself reachable when it lies off the grid: for "0:5:13" and v = 13, k
        // is 3, the point 15 is cut to 13, and v matches.
        const double m = std::min(a + step * k, b);
        return std::fabs(m - v) <= tolerance;
    }
    return std::fabs(read_float(piece) - v) <= tolerance;
}

}  // namespace

void bits_to_names(str_template_c<char>& out, const str_array_c& names, std::uint32_t mask) {
    if (names.count() > 32) report_assertion("engine/servlib/text/nameset.cpp", __LINE__);
    out.clear();
    for (std::uint32_t i = names.count(); i-- > 0;) {
        if ((mask & bit_of(static_cast<std::int32_t>(i))) == 0) continue;
        if (!out.empty()) out.append(',');
        out.append(names.get(i));
    }
}

std::uint32_t names_to_bits_from_array(const str_array_c& names, const str_array_c& pieces) {
    std::uint32_t mask = 0;
    for (std::uint32_t i = 0; i < pieces.count(); ++i) {
        const std::int32_t index = names.find(pieces.get(i));
        if (index >= 0) mask |= bit_of(index);
    }
    return mask;
}

std::uint32_t names_to_bits(const str_array_c& names, const str_template_c<char>& text) {
    str_array_c pieces;
    split_trimmed(text, pieces);
    return names_to_bits_from_array(names, pieces);
}

std::uint32_t mask_from_block_names(const block_par_c& block, const str_template_c<char16_t>& text) {
    wstr_array_c pieces;
    pieces.split(text, u',');
    std::uint32_t mask = 0;
    for (std::uint32_t i = 0; i < pieces.count(); ++i) {
        const str_template_c<char16_t>* value = block.get_par(pieces.get(i));
        std::uint32_t v = 0;
        // v is set only by a successful reading, so a parameter that is no number adds 0.
        if (value != nullptr && wstr_to_uint(value->c_str(), v)) mask |= v;
    }
    return mask;
}

void bitset_from_names(buf_granula_c& out, const str_array_c& names, const str_template_c<char>& text) {
    out.clear();
    str_array_c pieces;
    split_trimmed(text, pieces);
    for (std::uint32_t p = 0; p < pieces.count(); ++p) {
        const std::int32_t index = names.find(pieces.get(p));
        if (index < 0) continue;
        const auto i = static_cast<std::uint32_t>(index);
        const std::uint32_t need = i / 8 + 1;
        // Index 10 needs 2 bytes and sets bit 2 of byte 1. If the buffer cannot grow, the work
        // stops and the bits set so far remain.
        if (out.size() < need && !(out.reserve(need + 4) && out.resize(need))) return;
        out.bytes()[i / 8] |= static_cast<std::uint8_t>(1u << (i & 7));
    }
}

std::int32_t find_name_index(const str_array_c& names, const str_template_c<char>& name) {
    return names.find(name);
}

bool float_matches_spec(const char* spec, float v, float tolerance) {
    // Without this test an empty pattern would split into one empty piece, read as 0, and match
    // values near 0.
    if (spec == nullptr || spec[0] == 0) return false;
    const std::vector<std::string> pieces = split(spec, ',');
    for (const std::string& piece : pieces)
        if (piece_matches(piece, v, tolerance)) return true;
    return false;
}

}  // namespace servlib

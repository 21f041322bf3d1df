// Name sets: conversions between comma-separated name lists and bit sets, as
// data files write flags (unit and attack features and the like), and the
// test of a number against a value pattern.
#pragma once

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/memory/buf.h"
#include "engine/servlib/text/str.h"
#include "engine/servlib/text/str_array.h"

#include <cstdint>

namespace servlib {

// The names of the set bits, from the highest index to the lowest, joined by
// ',' (empty when no bit is set). A table of more than 32 names is reported
// as an assertion; name i then stands for bit (i AND 31).
void bits_to_names(str_template_c<char>& out, const str_array_c& names, std::uint32_t mask);

// The mask with bit (i AND 31) set for every piece of the text (split at ',',
// trimmed) equal to name i; pieces not in the table add nothing.
std::uint32_t names_to_bits(const str_array_c& names, const str_template_c<char>& text);
// The same for pieces already split (not trimmed).
std::uint32_t names_to_bits_from_array(const str_array_c& names, const str_array_c& pieces);

// The OR of the unsigned values (number-text syntax; 0 when not a number) of
// the first parameters of the block named by the pieces of the text, split at
// ',' and not trimmed; names the block does not have add nothing.
std::uint32_t mask_from_block_names(const block_par_c& block, const str_template_c<char16_t>& text);

// A bit set of any length: the buffer is emptied, then bit i is set for every
// trimmed piece of the text found at index i of the table (the buffer grows to
// i / 8 + 1 bytes as needed, new bytes zero).
void bitset_from_names(buf_granula_c& out, const str_array_c& names, const str_template_c<char>& text);

// Index of the first name equal to the given one, or -1.
std::int32_t find_name_index(const str_array_c& names, const str_template_c<char>& name);

// Whether v matches the value pattern: "a,b,..." any of the pieces; "a:b" the
// range a..b; "a:step:b" a grid point of the range within the tolerance;
// otherwise the number itself within the tolerance. Numbers are read with the
// library's float reading (0 for bad text).
bool float_matches_spec(const char* spec, float v, float tolerance);

}  // namespace servlib

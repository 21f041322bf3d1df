// The shape rules of levels pieces: small meshes over a 2 x 2 block of
// landscape cells whose nine bones (a 3 x 3 grid) are raised to the ground
// under them less the piece's own step shape. Here is the arithmetic that
// needs no mesh: the step offsets of a corner mask and a ramp code, the
// quarter turns of an angle, the 1/16-unit height steps, the nine bone
// heights over a landscape, a bone's key by its name, and the element
// record of a location file. The landscape's own step cuts use the same
// offsets (with negative heights).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/servlib/files/path.h"

namespace servlib {
class storage_folder_c;
}
class location_landscape_c;

// The shape word: corner mask (bits 0-7), ramp code (bits 8-15), placement
// pending (bit 16).
constexpr std::uint32_t LEVELS_CORNER_MASK = 0xFF;
constexpr std::uint32_t LEVELS_RAMP_SHIFT = 8;
constexpr std::uint32_t LEVELS_PLACE_PENDING = 0x10000;

// A piece's step height and shape word.
struct levels_shape_s {
    float step_height = 0.0f;
    std::uint32_t word = 0;
};

// Stores h as the pair's step height and fills out[row][column] with the
// step offsets of the pair's corner mask and ramp code. A negative h (as the
// landscape passes it) takes the second corner table. Masks and codes above
// 15 use their low four bits.
void levels_shape_offsets(levels_shape_s& shape, float out[3][3], float h);
// The cells levels_shape_offsets gives a nonzero offset for a corner mask
// with no ramp code, as bits 3 x row + column: the same answer without the
// nine floats, for passes that only ask which cells step.
std::uint32_t levels_step_cells(std::uint32_t mask, float h);
// round(angle x 2 / pi), to nearest (ties to even). Only 1, 2 and 3 turn a
// piece; other values (negative ones too) leave it as it is.
std::int32_t levels_quarter_turns(float angle);
// A height in steps of 1/16: times 16, cut to an integer towards zero, kept
// within a signed 16-bit value, divided by 16. NaN gives 0.
float levels_quantise(float height);

// The nine bone heights of a piece at column x, row y (world 2x .. 2x + 2,
// 2y .. 2y + 2): each landscape vertex height in 1/16 steps less the base
// (the centre vertex's) less the shape's offset, turned by the quarter
// turns of the angle. Answers the base height.
float levels_place_heights(const location_landscape_c& landscape, std::int32_t x, std::int32_t y, float angle,
                           const levels_shape_s& shape, float heights[3][3]);

// A bone's key: for a name of two characters C R (each '0'..'2') rotation
// all zero and translation (c - 1, heights[r][c], r - 1, 1) with c = C - '0',
// r = '2' - R; any other name gives the rest key (0, 0, 0, 1) and zero
// translation.
struct levels_bone_key_s {
    float rotation[4];
    float translation[4];
};
levels_bone_key_s levels_bone_key(const char* bone_name, const float heights[3][3]);

// One record of a location's "lelems" folder.
struct levels_element_s {
    std::int32_t x = 0;
    std::int32_t y = 0;
    float angle = 0.0f;
    levels_shape_s shape;
    std::uint32_t name_index = 0;
};
// Reads "x", "y", "a", "ucb", "rucb", "uch", "nam" (absent: 0). False when
// "nam" lies past the names: the error line names the location, the index
// and the count.
bool read_levels_element_record(const servlib::storage_folder_c& folder, const std::vector<servlib::str_c>& names,
                                const char* location_name, levels_element_s& out);

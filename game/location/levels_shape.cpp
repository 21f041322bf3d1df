/*
 * Turns a piece's corner mask, ramp code, step height and angle, together with the landscape's
 * vertex heights, into nine bone heights. The offsets are built first from the cell tables, then
 * taken from the quantised ground and stored at the cell the quarter turn calls for; a bone later
 * finds its height by its two-digit name. The corner tables also exist as bit sets, derived from
 * the same strings at compile time, for callers that need the stepping cells alone.
 */
#include "game/location/levels_shape.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "engine/servlib/storage/storage.h"
#include "game/core/achtung.h"
#include "game/location/landscape.h"

namespace levels_shape_impl {

// Cells (row-major [0][0] .. [2][2]) that take the step, by corner mask;
// bit 0 stands for corner [0][0], bit 1 [0][2], bit 2 [2][0], bit 3 [2][2].
constexpr const char* kCornerCells[16] = {
    "000000000", "100000000", "001000000", "111000000", "000000100", "100100100", "001000100", "111100100",
    "000000001", "100000001", "001001001", "111001001", "000000111", "100100111", "001001111", "111111111",
};
// The landscape's table for negative steps.
constexpr const char* kCornerCellsNegative[16] = {
    "000000000", "110110000", "011011000", "111111000", "000110110", "110110110", "011111110", "111111110",
    "000011011", "110111011", "011011011", "111111011", "000111111", "110111111", "011111111", "111111111",
};
// Ramp cells: 1 half a step, 2 the mean of the neighbours.
constexpr const char* kRampCells[16] = {
    "000000000", "120200000", "021002000", "111222000", "000200120", "120120120", "021222120", "111122120",
    "000002021", "120222021", "021021021", "111221021", "000222111", "120122111", "021221111", "111111111",
};

// A landscape vertex height in 1/16 steps; a vertex past the 32-bit range
// is outside the landscape (whose answer for such a vertex it takes).
float vertex_steps(const location_landscape_c& landscape, std::int64_t column, std::int64_t row) {
    // The range is tested before narrowing: an x of -2147483648 doubles to -4294967296, whose low
    // 32 bits are zero, so a bare cast would read column 0 as if it were inside.
    const bool inside = column >= 0 && row >= 0 && column <= INT32_MAX && row <= INT32_MAX;
    return levels_quantise(inside ? landscape.height_at_vertex(static_cast<std::int32_t>(column),
                                                               static_cast<std::int32_t>(row), false)
                                  : landscape.height_at_vertex(-1, -1, false));
}

// The cells of a corner string as bits 3 x row + column.
constexpr std::uint32_t cell_bits(const char* cells) {
    // Characters other than '1' add no bit. "100100100" sets bits 0, 3 and 6, which is 73. Each
    // string must hold nine characters.
    std::uint32_t bits = 0;
    for (int k = 0; k < 9; ++k)
        if (cells[k] == '1') bits |= 1u << k;
    return bits;
}

struct corner_bits_s {
    std::uint16_t positive[16];
    std::uint16_t negative[16];
};

// Built from the strings themselves, so an edit to a corner table reaches both the offsets and the
// bit sets.
constexpr corner_bits_s make_corner_bits() {
    corner_bits_s out{};
    for (int m = 0; m < 16; ++m) {
        out.positive[m] = static_cast<std::uint16_t>(cell_bits(kCornerCells[m]));
        out.negative[m] = static_cast<std::uint16_t>(cell_bits(kCornerCellsNegative[m]));
    }
    return out;
}

constexpr corner_bits_s kCornerBits = make_corner_bits();

}  // namespace levels_shape_impl

// Works in passes that build on each other: corner cells get h, ramp cells marked 1 add half a
// step, edges marked 2 add the mean of their two corners, and the centre comes last. The ramp adds
// to the corner step, so a cell with both ends at 1.5 h.
void levels_shape_offsets(levels_shape_s& shape, float out[3][3], float h) {
    shape.step_height = h;
    const std::uint32_t mask = shape.word & 0xF;
    const std::uint32_t ramp = (shape.word >> LEVELS_RAMP_SHIFT) & 0xF;
    const char* corner = (h < 0.0f ? levels_shape_impl::kCornerCellsNegative : levels_shape_impl::kCornerCells)[mask];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = corner[i * 3 + j] == '1' ? h : 0.0f;
    if (ramp == 0) return;
    const char* cells = levels_shape_impl::kRampCells[ramp];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (cells[i * 3 + j] == '1') out[i][j] += h * 0.5f;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Corners are never marked 2 in the ramp table, so the values averaged here are
            // already final. With mask 0, ramp 1 and h = 2, corner [0][0] is 1 and its neighbours
            // [0][1] and [1][0] each become (1 + 0) / 2 = 0.5.
            if (cells[i * 3 + j] != '2' || (i == 1 && j == 1)) continue;
            if (j == 1)
                out[i][j] += (out[i][0] + out[i][2]) * 0.5f;
            else if (i == 1)
                out[i][j] += (out[0][j] + out[2][j]) * 0.5f;
        }
    // The centre waits for all four edges. With mask 0, ramp 3 and h = 2 they are 1, 0.5, 0.5 and
    // 0, which gives 0.5.
    if (cells[4] == '2') out[1][1] += (out[0][1] + out[1][0] + out[1][2] + out[2][1]) * 0.25f;
}

std::uint32_t levels_step_cells(std::uint32_t mask, float h) {
    // A zero step offsets nothing; any other value (NaN too) offsets the
    // cells of its table, as levels_shape_offsets writes h there.
    if (h == 0.0f) return 0;
    // Mask 1 answers 1 (cell [0][0]) for a positive step, but 27 (bits 0, 1, 3 and 4) for a
    // negative one.
    return (h < 0.0f ? levels_shape_impl::kCornerBits.negative : levels_shape_impl::kCornerBits.positive)[mask & 0xF];
}

// Only quarter turns 1 to 3 move the shape's cells: a negative count or a
// whole turn leaves them where they are, while the piece's matrix still turns
// by the angle itself.
std::int32_t levels_quarter_turns(float angle) {
    const double q = std::nearbyint(static_cast<double>(angle) * 0.63661975);
    // Written as a negated comparison so that NaN fails it as well; converting NaN or a value
    // beyond the 32-bit range to an integer would be undefined.
    if (!(std::fabs(q) < 2147483647.0)) return 0;
    return static_cast<std::int32_t>(q);
}

float levels_quantise(float height) {
    const double steps = static_cast<double>(height) * 16.0;
    // NaN has to leave before the clamp, since fmin and fmax pass over a NaN operand and would
    // turn it into the top height, 2047.9375.
    if (!(steps == steps)) return 0.0f;
    // Heights past the 16-bit range are held at its ends rather than wrapped.
    const double cut = std::trunc(std::fmax(-32768.0, std::fmin(32767.0, steps)));
    return static_cast<float>(static_cast<std::int16_t>(cut)) / 16.0f;
}

float levels_place_heights(const location_landscape_c& landscape, std::int32_t x, std::int32_t y, float angle,
                           const levels_shape_s& shape, float heights[3][3]) {
    const std::int64_t column0 = 2 * std::int64_t{x}, row0 = 2 * std::int64_t{y};
    const float base = levels_shape_impl::vertex_steps(landscape, column0 + 1, row0 + 1);
    const std::int32_t q = levels_quarter_turns(angle);
    // A copy, because levels_shape_offsets writes the step height into the shape it is given and
    // the caller's is const.
    levels_shape_s pair = shape;
    float h = shape.step_height;
    // A negative step becomes a positive one on the opposite corners: mask 1 with -0.5 is worked
    // as mask 14 with 0.5. The ramp bits stay as they are.
    if (h < 0.0f) {
        h = -h;
        pair.word ^= 0xF;
    }
    float offsets[3][3];
    levels_shape_offsets(pair, offsets, h);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Ground and offset are both read at the unturned cell; the target alone turns, to
            // cancel the turn of the piece's matrix. At one quarter turn, cell [0][0] goes to
            // heights[0][2], the bone at (1, -1), which the matrix carries back to (-1, -1), over
            // the vertex that was read.
            int ti = i, tj = j;
            switch (q) {
            case 1: ti = j; tj = 2 - i; break;
            case 2: ti = 2 - i; tj = 2 - j; break;
            case 3: ti = 2 - j; tj = i; break;
            default: break;
            }
            // The base is taken off because the matrix already lifts the piece by it. A vertex at
            // 3.5 over a base of 3 with an offset of 0.5 gives a bone height of 0.
            heights[ti][tj] = levels_shape_impl::vertex_steps(landscape, column0 + j, row0 + i) - base - offsets[i][j];
        }
    return base;
}

levels_bone_key_s levels_bone_key(const char* bone_name, const float heights[3][3]) {
    levels_bone_key_s key{{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
    if (bone_name == nullptr || std::strlen(bone_name) != 2) return key;
    const char c = bone_name[0], r = bone_name[1];
    if (c < '0' || c > '2' || r < '0' || r > '2') return key;
    // The second digit counts rows backwards: "02" is column 0, row 0, and takes heights[0][0] at
    // (-1, -1).
    const int column = c - '0', row = '2' - r;
    key.rotation[3] = 0.0f;
    key.translation[0] = static_cast<float>(column - 1);
    key.translation[1] = heights[row][column];
    key.translation[2] = static_cast<float>(row - 1);
    return key;
}

bool read_levels_element_record(const servlib::storage_folder_c& folder, const std::vector<servlib::str_c>& names,
                                const char* location_name, levels_element_s& out) {
    out.x = folder.get_int("x", 0);
    out.y = folder.get_int("y", 0);
    out.angle = folder.get_float("a", 0.0f);
    const std::uint32_t corner = static_cast<std::uint32_t>(folder.get_int("ucb", 0)) & LEVELS_CORNER_MASK;
    // Without the mask a code above 255 would spill into the placement bit once shifted.
    const std::uint32_t ramp = static_cast<std::uint32_t>(folder.get_int("rucb", 0)) & 0xFF;
    out.shape.word = corner | (ramp << LEVELS_RAMP_SHIFT);
    out.shape.step_height = folder.get_float("uch", 0.0f);
    // A negative index turns into a huge unsigned one (-1 into 4294967295), so the single test
    // below refuses it too. With an empty name list each record is refused, even one without
    // "nam". The other fields are already filled by then, so the caller must go by the answer.
    out.name_index = static_cast<std::uint32_t>(folder.get_int("nam", 0));
    if (out.name_index >= names.size()) {
        DAchtung("Location %s: levels element \"nam\" %u lies past the %u names of \"astrs\"; no piece",
                 location_name != nullptr ? location_name : "", out.name_index,
                 static_cast<unsigned>(names.size()));
        return false;
    }
    return true;
}

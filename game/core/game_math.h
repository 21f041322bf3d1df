// The small geometric helpers the map, battle, landscape, attachment and UI
// code share: angles and directions, ray, segment and box tests, a grid
// walk, the core's pick ray at a height and its screen projection, the
// world-map view transform, a fade curve and transforms read from text.
// None keeps state of its own; the pick ray, the camera matrices and the
// random state are the core module's.
//
// Vectors are four floats with y up (the ground is the x-z plane);
// matrices are 16 floats, row-major, used with row vectors (a point times
// the matrix) and composed left to right. Angles are radians unless said.
//
// (Other places call wrap_angle_pi's inverse yaw_direction, parse_transform_text
// text_to_transform, segment_intersects_box segment_hits_box, and
// random_vector_in_unit_ball random_in_unit_ball.)
#pragma once

#include "engine/zv/callbacker.h"

#include <cstdint>
#include <memory>

class Camera_c;
struct RenderMode_t;
using screen_camera_ptr = std::unique_ptr<Camera_c, void (*)(Camera_c*)>;

namespace servlib {
class block_par_c;
class storage_folder_c;
template <class T>
class str_array_T;
using str_array_c = str_array_T<char>;
}  // namespace servlib

struct game_vec4_s {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
};

// ---- angles and directions --------------------------------------------------------------------
// The heading of the ground direction (a, b): atan2(a, b) + pi, brought into
// (-pi, pi]. The inverse of direction_from_angle.
float wrap_angle_pi(float a, float b);
// (sin(angle - pi), 0, cos(angle - pi), 1).
game_vec4_s direction_from_angle(float angle);
// A direction of uniform random components in [-1, 1), normalised, times a
// uniform length in [0, 1); w 0. Four draws from the core's random state
// (a state of 0 without a core).
game_vec4_s random_vector_in_unit_ball();

// ---- intersection tests -----------------------------------------------------------------------
// Two-sided: both windings hit. A near-zero determinant, a point outside the
// triangle or a hit behind the origin is a miss. t (in direction lengths) is
// written only when asked and only on a hit.
bool ray_hits_triangle(const game_vec4_s& c0, const game_vec4_s& c1, const game_vec4_s& c2, const game_vec4_s& origin,
                       const game_vec4_s& direction, float* t);
// Separating axes of a segment and an axis-aligned box; a segment that only
// touches the box misses.
bool segment_intersects_box(const game_vec4_s& start, const game_vec4_s& end, const game_vec4_s& box_min,
                            const game_vec4_s& box_max);
bool ray_intersects_box(const game_vec4_s& origin, const game_vec4_s& direction, const game_vec4_s& box_min,
                        const game_vec4_s& box_max);
// Clips the line's parameter interval [*enter, *leave] to the box's six
// faces (each allowing 0.01): 0 rejected by a face, 2 when leave > enter
// afterwards, 1 when the interval is empty or a single point.
int clip_line_to_box(const game_vec4_s& origin, const game_vec4_s& direction, const game_vec4_s& box_min,
                     const game_vec4_s& box_max, float* enter, float* leave);
// Distance from the point (x, y, 0) to the infinite line (a zero direction:
// the distance to its origin).
float point_line_distance(const game_vec4_s& origin, const game_vec4_s& direction, float x, float y);

// ---- grid and screen ----------------------------------------------------------------------------
using grid_cell_visitor_t = bool (*)(std::int32_t x, std::int32_t y, void* user);
// Visits the unit cells the segment crosses, from the start point's cell
// (coordinates truncated toward zero), one step in x or y at a time; true
// as soon as the visitor answers true, false after |dx| + |dy| + 1 cells.
bool walk_grid_cells(float start_x, float start_y, float end_x, float end_y, grid_cell_visitor_t visitor, void* user);
// Turns a 3x3 grid position by quarter turns (1, 2 or 3; others leave it).
void rotate_grid3(std::int32_t turns, std::int32_t* x, std::int32_t* y);
// The point of the core's pick ray at that height (y); a ray parallel to the
// ground gives its origin raised to the height.
game_vec4_s ray_point_at_height(float height);
// The point (x, y, 0) through the core's view and projection matrices to a
// pixel of the current video mode; false while no video mode is known.
bool world_to_screen(float x, float y, float* pixel_x, float* pixel_y);
// 255 * clamp(20 t (1 - t) (0.49 - (0.3 - t)^2), 0, 1) in 4-byte floats,
// truncated: 0 at t = 0 and t = 1, 255 around t = 0.3.
std::int32_t fade_alpha(float t);

// ---- world-map view transform -----------------------------------------------------------------
struct worldmap_transform_s {
    float m[16] = {};
    float unit = 0.0f;     // the core's world-map margin times 16
    float width1 = 0.0f;   // width - 1
    float height1 = 0.0f;  // height - 1
    // width = 2 (unit + 8 columns), height = 2 (unit + 8 rows); scale
    // size / max(width, height) * zoom %; M = scale(s, 1, s) * rotation about
    // y by -angle degrees * translation (x, 0, y). False (nothing built) for
    // a map without width or height.
    bool build(float zoom, float angle, float x, float y, float size, std::int32_t columns, std::int32_t rows);
    // Map point (x, z) to the view: components x and z.
    void to_view(float map_x, float map_z, float* view_x, float* view_z) const;
};
// The inverse of the view transform of the same seven values (x and z scaled
// by width and height apart); false when the point is off the map or the
// map has no width or height. out is (map x, 0, map z, 1).
bool worldmap_to_map(float view_x, float view_y, float zoom, float angle, float x, float y, float size,
                     std::int32_t columns, std::int32_t rows, game_vec4_s* out);

// ---- transforms from text ---------------------------------------------------------------------
// "yaw/pitch/roll/scale" or "x/y/z/yaw/pitch/roll/scale": scale * rotation
// (yaw, pitch, roll) [* translation]. Any other count of parts: false, the
// matrix untouched.
bool parse_transform_text(const char16_t* text, float (&matrix)[16]);

// ---- display ------------------------------------------------------------------------------------
// The core flag (second state word) that tells the display mode changed.
constexpr std::uint32_t CORE_DISPLAY_MODE_CHANGED = 0x80000;
// Sets the render device's video mode, marks the display mode changed and
// gives the active camera the new aspect ratio (a zero height leaves it).
void apply_video_mode(std::int32_t width, std::int32_t height, bool windowed);
// The core's display-mode callbacks: run with the new mode when the display
// mode changed under the game (the game UI keeps one entry while its display
// settings hold).
Callbacker_T<const RenderMode_t*>& core_display_mode_callbacks();
// A new camera with the name whose aspect ratio is the current video mode's
// width / height (the camera's own while no mode is set); null where no
// camera library is installed (the screen port's headless default).
screen_camera_ptr create_screen_camera(const char* name);

// ---- property bits ------------------------------------------------------------------------------
// Every plain parameter of the block (sub-blocks skipped) becomes an
// unsigned item of the folder named like it, holding the bit mask of its
// comma-separated property names: at its name's place in a sorted folder,
// appended to an unsorted one. The names are the game UI's while it exists,
// else those the item library's property-name loader gives (none without
// one: every mask 0).
void write_propbits(servlib::storage_folder_c& folder, const servlib::block_par_c& block);
// The loader of the property names by bit while no game UI exists (the item
// library installs it); null removes it.
using propbit_names_loader_t = void (*)(servlib::str_array_c& names);
void set_propbit_names_loader(propbit_names_loader_t loader);

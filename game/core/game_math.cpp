/*
 * Gathers the geometry, map, text and display helpers of the game. Most are plain functions of
 * their arguments, while the random vector, the pick ray, the screen projection and the world-map
 * border read the running core and have a fallback or a refusal for when it is absent. The
 * world-map code builds a matrix once for mapping points to the view, and a separate function goes
 * from view to map. Display calls go through the screen port, and property names come from the
 * game UI or from an installed loader.
 */
#include "game/core/game_math.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/screen_port.h"

#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/nameset.h"
#include "engine/servlib/text/str.h"
#include "engine/servlib/text/str_array.h"

#include "platform/d3d9_base/d3dx_math.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr float kGmPi = 3.14159265358979f;
constexpr float kGmTwoPi = 2.0f * kGmPi;

struct gm_v3_s {
    float x, y, z;
};
gm_v3_s gm_v3(const game_vec4_s& v) { return {v.x, v.y, v.z}; }
gm_v3_s gm_sub(const gm_v3_s& a, const gm_v3_s& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
gm_v3_s gm_cross(const gm_v3_s& a, const gm_v3_s& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float gm_dot(const gm_v3_s& a, const gm_v3_s& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Lets the box tests loop over the axes; an index other than 0 or 1 reads z.
float gm_axis(const gm_v3_s& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

// Liang-Barsky against one face: the line is inside where t * denominator
// >= numerator (allowing the face's tolerance).
bool gm_clip_face(float denominator, float numerator, float* enter, float* leave) {
    constexpr float kTolerance = 0.01f;
    // A positive denominator means the line enters through this face, so the face can only raise
    // enter. The line misses when even at leave it is still more than the tolerance outside.
    // Comparing products first puts off the division until a limit really moves.
    if (denominator > 0.0f) {
        if (numerator - denominator * *leave > kTolerance) return false;
        if (numerator > denominator * *enter) *enter = numerator / denominator;
        return true;
    }
    // A negative denominator means the line goes out through this face, so it can only lower
    // leave. Dividing by a negative number turns the comparison round: numerator > denominator *
    // leave says that the crossing lies before leave.
    if (denominator < 0.0f) {
        if (numerator - denominator * *enter > kTolerance) return false;
        if (numerator > denominator * *leave) *leave = numerator / denominator;
        return true;
    }
    // A line parallel to the face has no crossing; it passes only if its origin is inside or
    // within the tolerance.
    return numerator <= kTolerance;
}

// The width of the map's border in map units, 16 for each border step: a border of 2 gives 32.
// Without a core there is no border.
std::int32_t gm_world_map_unit() { return g_core != nullptr ? g_core->minimap_border * 16 : 0; }

}  // namespace

// ---- angles and directions --------------------------------------------------------------------

float wrap_angle_pi(float a, float b) {
    // The half turn added here is taken off again by direction_from_angle. For a = 1, b = 0 the
    // sum is 1.5 pi, which wraps to -0.5 pi, and direction_from_angle turns that back into x = 1,
    // z = 0. The result lies above -pi and up to pi.
    float angle = std::atan2(a, b) + kGmPi;
    while (angle > kGmPi) angle -= kGmTwoPi;
    while (angle <= -kGmPi) angle += kGmTwoPi;
    return angle;
}

// Gives a unit direction in the x-z plane with w = 1; angle 0 points along negative z.
game_vec4_s direction_from_angle(float angle) { return {std::sin(angle - kGmPi), 0.0f, std::cos(angle - kGmPi), 1.0f}; }

game_vec4_s random_vector_in_unit_ball() {
    std::uint32_t local_state = 0;
    // With a core the draws advance its shared random state, so their number and order affect
    // whatever draws next. Without one, each call starts again from a state of 0.
    std::uint32_t* state = g_core != nullptr ? &g_core->random_state : &local_state;
    game_vec4_s v;
    v.x = servlib::rand_range_f(state, 0.0f, 2.0f) - 1.0f;
    v.y = servlib::rand_range_f(state, 0.0f, 2.0f) - 1.0f;
    v.z = servlib::rand_range_f(state, 0.0f, 2.0f) - 1.0f;
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Drawn before the length is tested, so a call takes four draws in each case. The length is
    // even between 0 and 1, which makes points denser near the centre than an even spread over the
    // volume. With (0.6, 0, 0.8) and a scale of 0.25 the result is (0.15, 0, 0.2).
    const float scale = servlib::rand_range_f(state, 0.0f, 1.0f);
    // All three draws 0 (a one-in-billions case) leave no direction: the centre.
    const float factor = length > 0.0f ? scale / length : 0.0f;
    v.x *= factor;
    v.y *= factor;
    v.z *= factor;
    v.w = 0.0f;
    return v;
}

// ---- intersection tests -----------------------------------------------------------------------

bool ray_hits_triangle(const game_vec4_s& c0, const game_vec4_s& c1, const game_vec4_s& c2, const game_vec4_s& origin,
                       const game_vec4_s& direction, float* t) {
    const gm_v3_s d = gm_v3(direction);
    const gm_v3_s e1 = gm_sub(gm_v3(c1), gm_v3(c0));
    const gm_v3_s e2 = gm_sub(gm_v3(c2), gm_v3(c0));
    const gm_v3_s p = gm_cross(d, e2);
    // The determinant is near 0 when the ray runs parallel to the triangle or the triangle has
    // almost no area. Its sign tells which side the ray comes from.
    float det = gm_dot(e1, p);
    gm_v3_s to_origin = gm_sub(gm_v3(origin), gm_v3(c0));
    // Folding the sign makes both windings hit.
    if (det < 0.0f) {
        det = -det;
        to_origin = {-to_origin.x, -to_origin.y, -to_origin.z};
    }
    if (det < 1e-6f) return false;
    // u and v are still multiplied by det, so they are compared with det instead of 1 and a miss
    // costs no division. Both need the sign folding above, which negates to_origin along with det.
    const float u = gm_dot(to_origin, p);
    if (u < 0.0f || u > det) return false;
    const gm_v3_s q = gm_cross(to_origin, e1);
    const float v = gm_dot(d, q);
    if (v < 0.0f || u + v > det) return false;
    // Counted in lengths of direction, which need not be a unit vector. For corners (0,0,0),
    // (1,0,0), (0,1,0), origin (0.25,0.25,-2) and direction (0,0,1), det folds from -1 to 1, u and
    // v are 0.25 and the distance is 2. On a miss *t is left alone.
    const float distance = gm_dot(e2, q) / det;
    if (distance < 0.0f) return false;
    if (t != nullptr) *t = distance;
    return true;
}

bool segment_intersects_box(const game_vec4_s& start, const game_vec4_s& end, const game_vec4_s& box_min,
                            const game_vec4_s& box_max) {
    // A separating-axis test on half sizes: half is half the segment, extent half the box, and
    // offset runs from the box centre to the segment's midpoint. The box needs its minimum at or
    // below its maximum on each axis.
    const gm_v3_s half = {(end.x - start.x) * 0.5f, (end.y - start.y) * 0.5f, (end.z - start.z) * 0.5f};
    const gm_v3_s extent = {(box_max.x - box_min.x) * 0.5f, (box_max.y - box_min.y) * 0.5f,
                            (box_max.z - box_min.z) * 0.5f};
    const gm_v3_s offset = {start.x + half.x - (box_min.x + extent.x), start.y + half.y - (box_min.y + extent.y),
                            start.z + half.z - (box_min.z + extent.z)};
    // For a box from 0 to 2 and a segment from (3,1,1) to (5,1,1), the x offset is 3 while the
    // half sizes add up to 2, so the x axis separates them.
    const gm_v3_s abs_half = {std::fabs(half.x), std::fabs(half.y), std::fabs(half.z)};
    // The box's axes: touching is separated.
    for (int i = 0; i < 3; ++i)
        if (std::fabs(gm_axis(offset, i)) >= gm_axis(extent, i) + gm_axis(abs_half, i)) return false;
    // The segment's direction crossed with the axes. A segment parallel to
    // an axis makes that product zero, which separates nothing.
    const gm_v3_s c = gm_cross(half, offset);
    // Compares the offset with the box's reach along each cross-product axis. Equality does not
    // separate here, unlike in the axis test above; that is what lets the zero product of a
    // parallel segment pass.
    if (std::fabs(c.x) > extent.y * abs_half.z + extent.z * abs_half.y) return false;
    if (std::fabs(c.y) > extent.x * abs_half.z + extent.z * abs_half.x) return false;
    if (std::fabs(c.z) > extent.x * abs_half.y + extent.y * abs_half.x) return false;
    return true;
}

bool ray_intersects_box(const game_vec4_s& origin, const game_vec4_s& direction, const game_vec4_s& box_min,
                        const game_vec4_s& box_max) {
    // The same idea as the segment test, but offset starts at the ray's origin and the ray has no
    // far end. The direction's length does not matter, since both sides of each cross-product test
    // grow with it.
    const gm_v3_s extent = {(box_max.x - box_min.x) * 0.5f, (box_max.y - box_min.y) * 0.5f,
                            (box_max.z - box_min.z) * 0.5f};
    const gm_v3_s offset = {origin.x - (box_min.x + extent.x), origin.y - (box_min.y + extent.y),
                            origin.z - (box_min.z + extent.z)};
    const gm_v3_s d = gm_v3(direction);
    // Outside a slab and moving away from it.
    for (int i = 0; i < 3; ++i)
        if (std::fabs(gm_axis(offset, i)) > gm_axis(extent, i) && gm_axis(offset, i) * gm_axis(d, i) >= 0.0f) return false;
    const gm_v3_s abs_d = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
    // These three tests treat the ray as a full line; the slab test above has already dropped
    // boxes lying behind it. A zero direction passes them all, which leaves a test of whether the
    // origin is in the box.
    const gm_v3_s c = gm_cross(d, offset);
    if (std::fabs(c.x) > extent.y * abs_d.z + extent.z * abs_d.y) return false;
    if (std::fabs(c.y) > extent.x * abs_d.z + extent.z * abs_d.x) return false;
    if (std::fabs(c.z) > extent.x * abs_d.y + extent.y * abs_d.x) return false;
    return true;
}

int clip_line_to_box(const game_vec4_s& origin, const game_vec4_s& direction, const game_vec4_s& box_min,
                     const game_vec4_s& box_max, float* enter, float* leave) {
    // The caller must set *enter and *leave to the range it wants clipped, as both are read before
    // they are narrowed. On the x axis, origin -5, direction 1, box -1 to 1 and a range of 0 to
    // 100 end as 4 and 6. After a result of 0 the range may be partly narrowed.
    for (int i = 0; i < 3; ++i) {
        const float o = i == 0 ? origin.x : (i == 1 ? origin.y : origin.z);
        const float d = i == 0 ? direction.x : (i == 1 ? direction.y : direction.z);
        const float lo = i == 0 ? box_min.x : (i == 1 ? box_min.y : box_min.z);
        const float hi = i == 0 ? box_max.x : (i == 1 ? box_max.y : box_max.z);
        if (!gm_clip_face(d, lo - o, enter, leave)) return 0;
        // The upper face is the lower-face test mirrored: both the direction and the distance
        // change sign.
        if (!gm_clip_face(-d, o - hi, enter, leave)) return 0;
    }
    // 2 means a stretch of the line is inside. 1 means the range shrank to a point, or crossed
    // over within the face tolerance.
    return *leave > *enter ? 2 : 1;
}

float point_line_distance(const game_vec4_s& origin, const game_vec4_s& direction, float x, float y) {
    // The point lies in the plane z = 0, hence the bare -origin.z.
    const gm_v3_s to_point = {x - origin.x, y - origin.y, -origin.z};
    const gm_v3_s d = gm_v3(direction);
    const float length = std::sqrt(gm_dot(d, d));
    // Without a direction the line is just its origin, and this also avoids dividing by zero
    // below.
    if (length == 0.0f) return std::sqrt(gm_dot(to_point, to_point));
    // The cross product's length is the distance times the direction's length. For origin (0,0,5),
    // direction (0,0,-2) and point (3,4) it is 10, and 10 / 2 gives 5.
    const gm_v3_s c = gm_cross(to_point, d);
    return std::sqrt(gm_dot(c, c)) / length;
}

// ---- grid and screen ----------------------------------------------------------------------------

bool walk_grid_cells(float start_x, float start_y, float end_x, float end_y, grid_cell_visitor_t visitor, void* user) {
    std::int32_t cell_x = static_cast<std::int32_t>(start_x);
    std::int32_t cell_y = static_cast<std::int32_t>(start_y);
    const std::int32_t last_x = static_cast<std::int32_t>(end_x);
    const std::int32_t last_y = static_cast<std::int32_t>(end_y);
    const float dx = end_x - start_x;
    const float dy = end_y - start_y;
    const std::int32_t step_x = dx > 0.0f ? 1 : -1;
    const std::int32_t step_y = dy > 0.0f ? 1 : -1;
    constexpr float kNever = std::numeric_limits<float>::infinity();
    // Parameter (0..1 over the segment) of the next x and y cell boundary.
    float next_x = kNever;
    float next_y = kNever;
    float delta_x = kNever;
    float delta_y = kNever;
    if (dx != 0.0f) {
        // The share of the segment that one whole cell takes: 0.25 for a dx of 4. An axis without
        // movement keeps infinity and so is not stepped while the other axis moves.
        delta_x = 1.0f / std::fabs(dx);
        next_x = (static_cast<float>(step_x > 0 ? cell_x + 1 : cell_x) - start_x) / dx;
    }
    if (dy != 0.0f) {
        delta_y = 1.0f / std::fabs(dy);
        next_y = (static_cast<float>(step_y > 0 ? cell_y + 1 : cell_y) - start_y) / dy;
    }
    // When the path meets a cell corner exactly, the longer axis steps first, and y does when both
    // are equal.
    const bool prefer_y = std::fabs(dy) >= std::fabs(dx);
    // One visit for the start cell and one for each single-axis step. Counting the steps, instead
    // of waiting to meet the last cell, bounds the loop even if rounding shifts a crossing.
    const std::int64_t visits = std::llabs(static_cast<std::int64_t>(last_x) - cell_x) +
                                std::llabs(static_cast<std::int64_t>(last_y) - cell_y) + 1;
    for (std::int64_t n = 0; n < visits; ++n) {
        if (visitor(cell_x, cell_y, user)) return true;
        // From (0.5,0.5) to (2.5,1.5) the first crossings are 0.25 in x and 0.5 in y, so the
        // visits are (0,0), (1,0), (1,1), (2,1).
        if (next_x < next_y || (next_x == next_y && !prefer_y)) {
            cell_x += step_x;
            next_x += delta_x;
        } else {
            cell_y += step_y;
            next_y += delta_y;
        }
    }
    return false;
}

// Turns a cell of a 3 x 3 grid about its middle (1,1) by quarter turns: (0,0) goes to (2,0), (2,2)
// or (0,2) for 1, 2 or 3. Other turn counts change nothing. The old values are copied first
// because *x is overwritten before *y is worked out.
void rotate_grid3(std::int32_t turns, std::int32_t* x, std::int32_t* y) {
    const std::int32_t ox = *x;
    const std::int32_t oy = *y;
    switch (turns) {
    case 1:
        *x = 2 - oy;
        *y = ox;
        break;
    case 2:
        *x = 2 - ox;
        *y = 2 - oy;
        break;
    case 3:
        *x = oy;
        *y = 2 - ox;
        break;
    default:
        break;
    }
}

game_vec4_s ray_point_at_height(float height) {
    static const core_ray_s kNoRay;
    const core_ray_s& ray = g_core != nullptr ? g_core->pick_ray : kNoRay;
    // From height 10 with a y direction of -2, height 4 is reached at t = 3. A level ray gets t =
    // 0 and so keeps its origin's x and z. A negative t is not refused, so the point may lie
    // behind the origin.
    const float t = ray.direction[1] != 0.0f ? (height - ray.origin[1]) / ray.direction[1] : 0.0f;
    return {ray.origin[0] + t * ray.direction[0], height, ray.origin[2] + t * ray.direction[2], 1.0f};
}

// Projects a point of the plane z = 0 through the core's camera. True means that a core and a
// video size were there, not that the point is on the screen; on false the outputs are untouched.
bool world_to_screen(float x, float y, float* pixel_x, float* pixel_y) {
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (g_core == nullptr || !screen_port().video_mode_size(&width, &height)) return false;
    platform::D3DXMATRIX view;
    platform::D3DXMATRIX projection;
    std::memcpy(view.f, g_core->camera.view, sizeof view.f);
    std::memcpy(projection.f, g_core->camera.projection, sizeof projection.f);
    const platform::D3DXVECTOR4 point{x, y, 0.0f, 1.0f};
    platform::D3DXVECTOR4 eye;
    platform::D3DXVec4Transform(&eye, &point, &view);
    if (eye.w != 0.0f) eye = {eye.x / eye.w, eye.y / eye.w, eye.z / eye.w, 1.0f};
    platform::D3DXVECTOR4 clip;
    platform::D3DXVec4Transform(&clip, &eye, &projection);
    // After this division x and y run from -1 to 1 across the screen. Pixel rows count downwards,
    // so y is turned over: in an 800 x 600 mode (0,0) lands on (400,300) and y = 1 on row 0.
    if (clip.w != 0.0f) clip = {clip.x / clip.w, clip.y / clip.w, clip.z / clip.w, 1.0f};
    *pixel_x = (clip.x + 1.0f) * 0.5f * static_cast<float>(width);
    *pixel_y = (1.0f - 0.5f * (clip.y + 1.0f)) * static_cast<float>(height);
    return true;
}

std::int32_t fade_alpha(float t) {
    // Every step a 4-byte float, as the blinking elements were tuned with.
    const float a = 20.0f * t;
    const float b = a * (1.0f - t);
    const float c = 0.3f - t;
    const float d = 0.49f - c * c;
    // Meant for t from 0 to 1, where the curve starts and ends at 0. It rises fast and fades
    // slowly: t = 0.05 gives 103, t = 0.3 is cut to 255 and t = 0.9 gives 59.
    float value = b * d;
    if (value < 0.0f) value = 0.0f;
    if (value > 1.0f) value = 1.0f;
    return static_cast<std::int32_t>(255.0f * value);
}

// ---- world-map view transform -----------------------------------------------------------------

bool worldmap_transform_s::build(float zoom, float angle, float x, float y, float size, std::int32_t columns,
                                 std::int32_t rows) {
    const float u = static_cast<float>(gm_world_map_unit());
    // Each column is 16 units wide and the border is added on both sides: a unit of 16 and 10
    // columns give 192.
    const float width = 2.0f * (u + 8.0f * static_cast<float>(columns));
    const float height = 2.0f * (u + 8.0f * static_cast<float>(rows));
    // Written with a negation so that a NaN is refused too. The fields are first set below, so a
    // refused build keeps the earlier transform.
    if (!(width > 0.0f) || !(height > 0.0f)) return false;
    unit = u;
    width1 = width - 1.0f;
    height1 = height - 1.0f;
    // The longer side decides, so the whole map fits into size at zoom 100 and keeps its
    // proportions. A longer side of 192, size 384 and zoom 50 give a scale of 1.
    const float s = size / (width > height ? width : height) * zoom * 0.01f;
    platform::D3DXMATRIX scale;
    platform::D3DXMATRIX rotation;
    platform::D3DXMATRIX translation;
    platform::D3DXMatrixScaling(&scale, s, 1.0f, s);
    platform::D3DXMatrixRotationY(&rotation, -angle * kGmPi / 180.0f);
    platform::D3DXMatrixTranslation(&translation, x, 0.0f, y);
    platform::D3DXMATRIX result;
    // Points are row vectors, so the leftmost matrix acts first: scale, turn about the map's
    // centre, then move to (x, y). Another order would scale or turn the offset as well.
    platform::D3DXMatrixMultiply(&result, &scale, &rotation);
    platform::D3DXMatrixMultiply(&result, &result, &translation);
    std::memcpy(m, result.f, sizeof m);
    return true;
}

void worldmap_transform_s::to_view(float map_x, float map_z, float* view_x, float* view_z) const {
    // Moves the map's centre to 0 and turns z over. With a unit of 16 and 10 columns width1 is
    // 191, so map_x 79.5, the middle of 0 to 159, becomes 0. Call build first, as unit, width1,
    // height1 and m all come from it.
    const platform::D3DXVECTOR4 point{unit + map_x - width1 * 0.5f, 0.0f, height1 * 0.5f - unit - map_z, 1.0f};
    platform::D3DXMATRIX matrix;
    std::memcpy(matrix.f, m, sizeof m);
    platform::D3DXVECTOR4 out;
    platform::D3DXVec4Transform(&out, &point, &matrix);
    *view_x = out.x;
    *view_z = out.z;
}

bool worldmap_to_map(float view_x, float view_y, float zoom, float angle, float x, float y, float size,
                     std::int32_t columns, std::int32_t rows, game_vec4_s* out) {
    const float unit = static_cast<float>(gm_world_map_unit());
    const float width = 2.0f * (unit + 8.0f * static_cast<float>(columns));
    const float height = 2.0f * (unit + 8.0f * static_cast<float>(rows));
    const float scale_x = size / width * zoom * 0.01f;
    const float scale_z = size / height * zoom * 0.01f;
    // The scales are inverted below, so a zero zoom or size must stop here; *out is then left
    // unwritten.
    if (!(width > 0.0f) || !(height > 0.0f) || scale_x == 0.0f || scale_z == 0.0f) return false;
    platform::D3DXMATRIX translation;
    platform::D3DXMATRIX rotation;
    platform::D3DXMATRIX scale;
    platform::D3DXMatrixTranslation(&translation, -x, 0.0f, -y);
    platform::D3DXMatrixRotationY(&rotation, angle * kGmPi / 180.0f);
    platform::D3DXMatrixScaling(&scale, 1.0f / scale_x, 1.0f, 1.0f / scale_z);
    platform::D3DXMATRIX inverse;
    // Undoes the view steps in reverse: first the move, then the turn, then the scale.
    platform::D3DXMatrixMultiply(&inverse, &translation, &rotation);
    platform::D3DXMatrixMultiply(&inverse, &inverse, &scale);
    const platform::D3DXVECTOR4 point{view_x, 0.0f, view_y, 1.0f};
    platform::D3DXVECTOR4 r;
    platform::D3DXVec4Transform(&r, &point, &inverse);
    const float map_x = r.x - unit + (width - 1.0f) * 0.5f;
    const float map_z = (height - 1.0f) * 0.5f - unit - r.z;
    *out = {map_x, 0.0f, map_z, 1.0f};
    // *out is written even for a point outside the map, and the result tells the two apart. The
    // border does not count: 10 columns accept x from 0 to 159.
    return map_x >= 0.0f && map_x <= 16.0f * static_cast<float>(columns) - 1.0f && map_z >= 0.0f &&
           map_z <= 16.0f * static_cast<float>(rows) - 1.0f;
}

// ---- transforms from text ---------------------------------------------------------------------

bool parse_transform_text(const char16_t* text, float (&matrix)[16]) {
    if (text == nullptr) return false;
    std::vector<float> parts;
    const char16_t* piece = text;
    for (const char16_t* p = text;; ++p) {
        // The terminator closes a piece just as a slash does, so the last number is stored before
        // the loop ends. An empty text yields one piece and is refused by the count.
        if (*p == u'/' || *p == 0) {
            const servlib::str_template_c<char16_t> part(piece, static_cast<std::uint32_t>(p - piece));
            parts.push_back(part.to_float());
            if (*p == 0) break;
            piece = p + 1;
        }
    }
    if (parts.size() != 4 && parts.size() != 7) return false;
    // Four numbers are yaw, pitch, roll and scale; seven put a position in front. r is the index
    // of the yaw, so "1/2/3/0/0/0/2" moves by (1,2,3) and doubles the size.
    const std::size_t r = parts.size() == 4 ? 0 : 3;
    platform::D3DXMATRIX scale;
    platform::D3DXMATRIX rotation;
    platform::D3DXMatrixScaling(&scale, parts[r + 3], parts[r + 3], parts[r + 3]);
    platform::D3DXMatrixRotationYawPitchRoll(&rotation, parts[r], parts[r + 1], parts[r + 2]);
    platform::D3DXMATRIX result;
    platform::D3DXMatrixMultiply(&result, &scale, &rotation);
    // The move is multiplied in last, so the position is neither scaled nor turned.
    if (r == 3) {
        platform::D3DXMATRIX translation;
        platform::D3DXMatrixTranslation(&translation, parts[0], parts[1], parts[2]);
        platform::D3DXMatrixMultiply(&result, &result, &translation);
    }
    std::memcpy(matrix, result.f, sizeof matrix);
    return true;
}

// ---- property bits ------------------------------------------------------------------------------

namespace {
propbit_names_loader_t g_propbit_names_loader = nullptr;
}  // namespace

void set_propbit_names_loader(propbit_names_loader_t loader) { g_propbit_names_loader = loader; }

void write_propbits(servlib::storage_folder_c& folder, const servlib::block_par_c& block) {
    const game_ui_port_c* ui = GameUiExists() && g_core != nullptr ? g_core->ui.get() : nullptr;
    const servlib::str_array_c* ui_names = ui != nullptr ? ui->propbit_names() : nullptr;
    for (const servlib::block_par_entry_c* e = block.first_entry(); e != nullptr; e = e->next()) {
        // Only parameters with a value become bits; nested blocks and empty entries are passed
        // over.
        if (e->kind() != servlib::bp_kind_par || e->value() == nullptr) continue;
        // Without the UI's copy the names are read afresh for each parameter.
        servlib::str_array_c loaded;
        if (ui_names == nullptr && g_propbit_names_loader != nullptr) g_propbit_names_loader(loaded);
        const servlib::str_array_c& names = ui_names != nullptr ? *ui_names : loaded;
        // Turns the parameter's list of names into one mask by way of the names table, then stores
        // it under the parameter's own name.
        const std::uint32_t bits = servlib::names_to_bits(names, servlib::storage_name_t(*e->value()));
        const servlib::storage_name_t name(e->name());
        // A sorted folder takes it at its name's place, others append it.
        folder.add(new servlib::storage_uint_c(name, bits));
    }
}

// ---- display ------------------------------------------------------------------------------------

screen_camera_ptr create_screen_camera(const char* name) {
    std::int32_t width = 0;
    std::int32_t height = 0;
    float aspect = 0.0f;
    // Without a usable mode the aspect stays 0 and is handed to the port as such; the size test
    // also prevents a division by zero.
    if (screen_port().video_mode_size(&width, &height) && width > 0 && height > 0)
        aspect = static_cast<float>(width) / static_cast<float>(height);
    return screen_port().create_camera(name, aspect);
}

Callbacker_T<const RenderMode_t*>& core_display_mode_callbacks() {
    // Made on the first call, so code that registers during start-up does not depend on the order
    // in which globals are built.
    static Callbacker_T<const RenderMode_t*> list;
    return list;
}

void apply_video_mode(std::int32_t width, std::int32_t height, bool windowed) {
    screen_port().change_video_mode(width, height, windowed);
    if (g_core != nullptr) g_core->flags |= CORE_DISPLAY_MODE_CHANGED;
    // Runs after the mode change so that the camera matches the new size. A height of 0 skips only
    // this step; the change was still requested and the core's flag is still set.
    if (height != 0) screen_port().set_active_camera_aspect(static_cast<float>(width) / static_cast<float>(height));
}

/*
 * Expands shapes, collision meshes, rings, markers and arrows into coloured lines and triangles
 * and hands them to the installed port. Output takes two routes: vertex streams between begin and
 * end, coloured by set_color, and put_triangle, which passes a whole triangle together with its
 * colour. The shape and mesh routines open and close their own scene and set the world matrix; the
 * circle fence, ring, marker and arrow open none and leave that to their caller. The state they
 * share is the port pointer and the terrain height hook, both replaced through setters.
 */
#include "game/core/debug_draw.h"

#include "engine/servlib/maths/servmath.h"
#include "engine/servlib/shape/shape.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kFenceHeight = 0.1f;
constexpr std::int32_t kFenceSegmentCap = 128;
constexpr std::uint32_t kHighlightColour = 0xFFFF0000;
constexpr std::uint32_t kWrongTurnColour = 0xFFFF80FF;
constexpr std::uint32_t kColMeshTints[6] = {0x807F0000, 0x80007F00, 0x8000007F,
                                            0x807F7F00, 0x807F007F, 0x80007F7F};
constexpr std::int32_t kRingSegments = 25;
constexpr float kRingTubeRadius = 0.04f;
constexpr float kMarkerSide = 0.3f;
constexpr float kArrowHeadSide = 0.3f;
// At least five steps keep the arrow's first step, its middle and its head in separate iterations,
// however short the span is.
constexpr std::int32_t kArrowMinSteps = 5;

debug_draw_port_c g_idle_debug_port;
// Starts at the idle port and is never set to null, so the routines use it without a test.
debug_draw_port_c* g_debug_port = &g_idle_debug_port;
debug_ground_height_f g_ground_height = nullptr;

struct v3 {
    float x, y, z;
};
v3 operator+(v3 a, v3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
v3 operator-(v3 a, v3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
v3 operator*(v3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
v3 cross(v3 a, v3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(v3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
// A zero vector stays zero rather than dividing by its length.
v3 normalised(v3 a) {
    const float n = length(a);
    return n > 0.0f ? a * (1.0f / n) : v3{0, 0, 0};
}
v3 from4(const float p[4]) { return {p[0], p[1], p[2]}; }

void put_triangle(v3 a, v3 b, v3 c, std::uint32_t colour) {
    const float fa[4] = {a.x, a.y, a.z, 1.0f};
    const float fb[4] = {b.x, b.y, b.z, 1.0f};
    const float fc[4] = {c.x, c.y, c.z, 1.0f};
    g_debug_port->triangle(fa, fb, fc, colour);
}

void put_vertex(v3 p) { g_debug_port->vertex(p.x, p.y, p.z); }

// One edge of a shape's fence: ground line, a post at its start point
// shading from the lower to the upper colour, raised line.
void fence_edge(v3 from, v3 to, float height, std::uint32_t lower, std::uint32_t upper) {
    const v3 up{0, height, 0};
    debug_draw_port_c& port = *g_debug_port;
    port.set_color(lower);
    put_vertex(from);
    put_vertex(to);
    // Starts the post: this vertex still has the lower colour and its partner the upper one, which
    // gives the shading.
    put_vertex(from);
    port.set_color(upper);
    put_vertex(from + up);
    put_vertex(from + up);
    put_vertex(to + up);
}

// The two points at side distance across p.
void across(v3 p, v3 side, v3& left, v3& right) {
    left = p + side;
    right = p - side;
}

}  // namespace

debug_matrix_s debug_matrix_s::identity() {
    debug_matrix_s m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
    return m;
}

debug_draw_port_c& debug_draw_port() { return *g_debug_port; }
// Only the pointer is kept, so an installed port must outlive its use here or be replaced first.
void set_debug_draw_port(debug_draw_port_c* port) { g_debug_port = port != nullptr ? port : &g_idle_debug_port; }
void set_debug_ground_height_hook(debug_ground_height_f hook) { g_ground_height = hook; }

bool debug_draw_shape(const servlib::shape_c& shape, const float position[4], std::uint32_t colour,
                      bool as_circle, bool highlight) {
    // A shape without data counts as correct, and returning here leaves no scene open.
    if (!shape.has_data()) return true;
    debug_draw_port_c& port = *g_debug_port;
    port.begin_scene();
    port.reset_states();
    port.set_camera_transforms();
    // Identity, because the polygon corners below already have the object's position added.
    port.set_world(debug_matrix_s::identity());
    const std::uint32_t lower = highlight ? kHighlightColour : colour;
    const v3 at = from4(position);
    bool ok = true;
    if (as_circle || shape.is_circle()) {
        const servlib::shape_point_s c = shape.get_center();
        const float radius = shape.get_radius();
        const float centre[4] = {at.x + c.x, at.y, at.z + c.y, 1.0f};
        // Ten segments per unit of circumference: radius 0.5 gives 31, radius 3 would give 188 and
        // is capped at 128. A radius that rounds to 0 segments draws nothing.
        const auto wanted = static_cast<std::int32_t>(std::lround(2.0f * kPi * radius * 10.0f));
        debug_draw_circle_fence(centre, kFenceHeight, radius, lower, colour, std::min(wanted, kFenceSegmentCap));
    } else {
        const servlib::shape_polygon_s* polygons = shape.get_polygon();
        const servlib::shape_point_s* points = shape.get_points();
        const std::uint32_t contours = shape.get_contour_count();
        port.begin(kDebugLineList);
        // The null tests sit in the loop condition so that begin and end stay paired even when
        // there is nothing to draw.
        for (std::uint32_t k = 0; k < contours && polygons != nullptr && points != nullptr; ++k) {
            const servlib::shape_point_s* p = points + polygons[k].first;
            const std::uint32_t n = polygons[k].count;
            if (n < 3) continue;
            // Every corner must turn the same way (clockwise seen from above).
            std::uint32_t upper = colour;
            // The indices wrap so that the corners at the seam are tested too: with n = 4, j = 4
            // looks at points 3, 0 and 1.
            for (std::uint32_t j = 1; j <= n; ++j) {
                const servlib::shape_point_s a = p[j - 1], b = p[j % n], c = p[(j + 1) % n];
                // Cross product of the edges from a to b and a to c. (0,0), (1,0), (1,1) gives 1
                // and is a wrong turn; (0,0), (1,0), (1,-1) gives -1 and passes, as do points in a
                // line, which give 0.
                if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) > 0.0f) {
                    upper = kWrongTurnColour;
                    ok = false;
                    // One bad corner marks the whole contour; upper starts afresh for the next
                    // contour, while ok stays false.
                    break;
                }
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                // Begins with the closing edge, from the last point to the first. Adding n before
                // subtracting 1 keeps the unsigned index from wrapping at i = 0.
                const servlib::shape_point_s from = p[(i + n - 1) % n], to = p[i];
                fence_edge(at + v3{from.x, 0, from.y}, at + v3{to.x, 0, to.y}, kFenceHeight, lower, upper);
            }
        }
        port.end();
    }
    port.end_scene();
    return ok;
}

void debug_draw_circle_fence(const float centre[4], float height, float radius, std::uint32_t lower,
                             std::uint32_t upper, std::int32_t segments) {
    // Also keeps the division for step below away from zero.
    if (segments <= 0) return;
    debug_draw_port_c& port = *g_debug_port;
    // Local (x, y, z) lands at world (y, z, x) + centre: the circle lies on
    // the ground and local z is the height.
    debug_matrix_s world{};
    world.m[0][2] = 1.0f;
    world.m[1][0] = 1.0f;
    world.m[2][1] = 1.0f;
    world.m[3][0] = centre[0];
    world.m[3][1] = centre[1];
    world.m[3][2] = centre[2];
    world.m[3][3] = 1.0f;
    port.set_world(world);
    port.begin(kDebugLineList);
    const float step = 2.0f * kPi / static_cast<float>(segments);
    v3 from{radius, 0, 0};
    for (std::int32_t k = 1; k <= segments; ++k) {
        // The modulo brings the last angle back to exactly 0, so the circle ends on its starting
        // point without a rounding gap.
        const float angle = step * static_cast<float>(k % segments);
        const v3 to{radius * std::cos(angle), radius * std::sin(angle), 0};
        port.set_color(lower);
        put_vertex(from);
        put_vertex(to);
        // A line list shares no vertices, so the point is sent again: once as the end of the
        // ground line, once as the foot of the post.
        put_vertex(to);
        port.set_color(upper);
        put_vertex(to + v3{0, 0, height});
        put_vertex(from + v3{0, 0, height});
        put_vertex(to + v3{0, 0, height});
        from = to;
    }
    port.end();
    // Leaves identity behind, so that vertices sent later in world coordinates are not moved by
    // this circle's matrix.
    port.set_world(debug_matrix_s::identity());
}

void debug_draw_colmesh(const debug_matrix_s& world, const debug_tri_list_s* lists, std::int32_t list_count) {
    debug_draw_port_c& port = *g_debug_port;
    port.begin_scene();
    port.reset_states();
    // Triangles show from both sides, whatever their winding.
    port.set_render_state(kDebugStateCullMode, kDebugCullNone);
    port.set_camera_transforms();
    port.set_world(world);
    std::uint32_t tint = 0;
    for (std::int32_t l = 0; l < list_count && lists != nullptr; ++l) {
        const debug_tri_list_s& list = lists[l];
        if (list.triangles == nullptr || list.vertices == nullptr) continue;
        const auto* base = static_cast<const unsigned char*>(list.triangles);
        for (std::int32_t t = 0; t < list.count; ++t) {
            std::uint16_t index[3];
            // Indices are put together byte by byte, low byte first (0x34, 0x12 gives 0x1234), so
            // the triangle records need no alignment.
            for (int j = 0; j < 3; ++j)
                index[j] = static_cast<std::uint16_t>(base[t * list.stride + 2 * j] |
                                                      (base[t * list.stride + 2 * j + 1] << 8));
            // One index out of range drops the whole triangle, and the tint does not advance for
            // it. A vertex_count of 0 or less drops them all.
            if (index[0] >= list.vertex_count || index[1] >= list.vertex_count || index[2] >= list.vertex_count)
                continue;
            const float* v0 = list.vertices + 3 * index[0];
            const float* v1 = list.vertices + 3 * index[1];
            const float* v2 = list.vertices + 3 * index[2];
            put_triangle({v0[0], v0[1], v0[2]}, {v1[0], v1[1], v1[2]}, {v2[0], v2[1], v2[2]},
                         kColMeshTints[tint++ % 6]);
        }
    }
    port.end_scene();
}

void debug_build_tube_segment(float out[8][4], const float a[4], const float b[4], float radius) {
    const v3 A = from4(a), B = from4(b);
    const v3 d = normalised(B - A);
    // The dot product of this vector with d cancels to zero, so u is perpendicular to d. From it w
    // and v are built as two unit axes across the tube; v needs no normalising because d and w are
    // perpendicular unit vectors. If a equals b, all axes are zero and the eight points fall
    // together on a.
    const v3 u = normalised({-d.y - d.z, d.x - d.z, d.x + d.y});
    const v3 w = normalised(cross(u, d));
    const v3 v = cross(d, w);
    // Cosine and sine of 0, 120 and 240 degrees, the corners of the triangular cross-section.
    static constexpr float kCos[3] = {1.0f, -0.5f, -0.5f};
    static constexpr float kSin[3] = {0.0f, 0.8660254f, -0.8660254f};
    for (int k = 0; k < 4; ++k) {
        // The fourth pass repeats corner 0, which closes the tube.
        const int e = k % 3;
        const v3 offset = (v * kCos[e] + w * kSin[e]) * radius;
        const v3 pa = A + offset, pb = B + offset;
        out[2 * k][0] = pa.x, out[2 * k][1] = pa.y, out[2 * k][2] = pa.z, out[2 * k][3] = 1.0f;
        out[2 * k + 1][0] = pb.x, out[2 * k + 1][1] = pb.y, out[2 * k + 1][2] = pb.z, out[2 * k + 1][3] = 1.0f;
    }
}

// Sets no world matrix although its vertices are world coordinates, so the current matrix should
// be identity.
void debug_draw_ground_ring(float x, float z, float radius, std::uint32_t colour) {
    // Written as a negation so that a NaN radius is turned away as well.
    if (!(radius > 0.0f)) return;
    debug_draw_port_c& port = *g_debug_port;
    port.begin(kDebugTriangleList);
    port.set_render_state(kDebugStateCullMode, kDebugCullNone);
    port.set_color(colour);
    // Point k of the ring, 14.4 degrees apart. k = 25 wraps to point 0, so the last segment meets
    // the first. Height is sampled at each point and runs straight between them.
    const auto ground = [&](std::int32_t k) {
        const float angle = 2.0f * kPi * static_cast<float>(k % kRingSegments) / kRingSegments;
        const float px = x + radius * std::cos(angle), pz = z + radius * std::sin(angle);
        return v3{px, g_ground_height != nullptr ? g_ground_height(px, pz) : 0.0f, pz};
    };
    v3 from = ground(0);
    for (std::int32_t k = 1; k <= kRingSegments; ++k) {
        const v3 to = ground(k);
        const float a[4] = {from.x, from.y, from.z, 1.0f}, b[4] = {to.x, to.y, to.z, 1.0f};
        float tube[8][4];
        debug_build_tube_segment(tube, a, b, kRingTubeRadius);
        // The strip's six triangles are the tube's three long faces.
        for (int t = 0; t < 6; ++t)
            for (int j = 0; j < 3; ++j) port.vertex(tube[t + j][0], tube[t + j][1], tube[t + j][2]);
        from = to;
    }
    port.end();
}

void debug_draw_direction_marker(const float position[4], float angle, std::uint32_t colour, bool filled) {
    const v3 p = from4(position);
    // Equals (-sin(angle), 0, -cos(angle)): angle 0 points along -z. The tip lies one unit from
    // the position, and the base, 0.6 wide, is centred on it.
    const v3 f{std::sin(angle - kPi), 0, std::cos(angle - kPi)};
    const v3 side = normalised({-f.z, 0, f.x}) * kMarkerSide;
    const v3 outer[3] = {p + f, p + side, p - side};
    if (filled) {
        put_triangle(outer[0], outer[1], outer[2], colour);
        return;
    }
    const v3 centroid = (outer[0] + outer[1] + outer[2]) * 0.3333333f;
    v3 inner[3];
    // Halfway to the centroid gives a half-size triangle with the same centre: the tip at 1 along
    // f moves to 2/3, the base from 0 to 1/6.
    for (int i = 0; i < 3; ++i) inner[i] = outer[i] + (centroid - outer[i]) * 0.5f;
    // Each side of the outline is a four-cornered strip between outer and inner edge, split into
    // two triangles.
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        put_triangle(outer[i], outer[j], inner[j], colour);
        put_triangle(outer[i], inner[j], inner[i], colour);
    }
}

void debug_draw_path_arrow(const float start[4], const float end[4], float arc_height, std::uint32_t colour,
                           float half_width, bool solid) {
    const v3 S = from4(start), E = from4(end);
    const v3 span = E - S;
    const v3 lift{0, arc_height, 0};
    const v3 controls[4] = {S, S + span * 0.333f + lift, S + span * 0.666f + lift, E};
    servlib::spline_c curve;
    // Passes the points as consecutive floats, which relies on v3 holding x, y and z and nothing
    // else.
    curve.build(&controls[0].x, 4, true);
    // Horizontal and at right angles to the span. A vertical or zero span gives a zero vector, and
    // the arrow then has no width.
    const v3 side = normalised(cross(span, v3{0, 1, 0}));
    const v3 band = side * half_width, head = side * kArrowHeadSide;
    // About one step per unit of straight distance: 12.4 gives 12, 2 gives the minimum of 5.
    const std::int32_t steps = std::max(kArrowMinSteps, static_cast<std::int32_t>(std::lround(length(span))));
    const auto point = [&](std::int32_t k) {
        float p[3];
        curve.evaluate(static_cast<float>(k) / static_cast<float>(steps), p);
        return v3{p[0], p[1], p[2]};
    };
    v3 previous = point(0);
    for (std::int32_t k = 1; k <= steps; ++k) {
        const v3 current = point(k);
        v3 left, right;
        // The head fills the whole last step, its base at the previous point and its tip at the
        // end of the curve.
        if (k == steps) {
            across(previous, head, left, right);
            put_triangle(current, left, right, colour);
        } else if (k == 1) {
            // The start triangle has its tip at the start and widens to the first point; the
            // hollow form leaves this step empty.
            if (solid) {
                across(current, head, left, right);
                put_triangle(S, left, right, colour);
            }
        } else if (solid) {
            v3 left2, right2;
            across(previous, band, left, right);
            across(current, band, left2, right2);
            put_triangle(left, left2, right2, colour);
            put_triangle(left, right2, right, colour);
        } else {
            // A chevron has its base at the previous point and its tip at the current one, so it
            // points along the path.
            across(previous, band, left, right);
            put_triangle(current, left, right, colour);
        }
        previous = current;
    }
}

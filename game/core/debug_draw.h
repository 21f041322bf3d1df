// Debug drawing of game geometry: an object's 2D collision shape as a low
// fence on the ground, collision-mesh triangles in rotating tinted colours,
// a ring that follows the terrain, direction markers and curved path arrows.
// The routines keep no state and draw through the debug-draw port, which the
// program installs over the render device's immediate drawing; the core
// links no render library. The world is Y-up: a shape point (x, y) stands at
// world (x, 0, y) from the object's position. Colours are 32-bit ARGB.
#pragma once

#include <cstdint>

namespace servlib {
class shape_c;
}

// A world matrix as the render device takes it: row vectors, translation in
// the fourth row.
struct debug_matrix_s {
    float m[4][4];

    static debug_matrix_s identity();
};

// Primitive types and the one render state the routines set, as the render
// device numbers them.
constexpr std::uint32_t kDebugLineList = 2;
constexpr std::uint32_t kDebugLineStrip = 3;
constexpr std::uint32_t kDebugTriangleList = 4;
constexpr std::uint32_t kDebugStateCullMode = 22;
constexpr std::uint32_t kDebugCullNone = 1;

// How the routines draw. The default draws nothing (no render device);
// game/app installs one over the immediate drawing; tests install a recorder.
class debug_draw_port_c {
public:
    virtual ~debug_draw_port_c() = default;
    virtual void begin_scene() {}
    virtual void end_scene() {}
    virtual void reset_states() {}
    // View and projection from the camera matrices the core keeps.
    virtual void set_camera_transforms() {}
    virtual void set_world(const debug_matrix_s& world) { (void)world; }
    virtual void set_render_state(std::uint32_t state, std::uint32_t value) {
        (void)state;
        (void)value;
    }
    virtual void begin(std::uint32_t primitive) { (void)primitive; }
    virtual void set_color(std::uint32_t argb) { (void)argb; }
    virtual void vertex(float x, float y, float z) {
        (void)x;
        (void)y;
        (void)z;
    }
    virtual void end() {}
    // One filled triangle (corners of four floats, w = 1).
    virtual void triangle(const float a[4], const float b[4], const float c[4], std::uint32_t argb) {
        (void)a;
        (void)b;
        (void)c;
        (void)argb;
    }
};

// The installed port (never null); null puts the default back.
debug_draw_port_c& debug_draw_port();
void set_debug_draw_port(debug_draw_port_c* port);

// The terrain height under (x, z) for the ground ring; 0 until the world
// library installs the landscape's height query.
using debug_ground_height_f = float (*)(float x, float z);
void set_debug_ground_height_hook(debug_ground_height_f hook);

// One triangle list of a collision mesh: `count` triangles whose three 16-bit
// vertex indices start every `stride` bytes at `triangles`, into `vertices`
// (three floats each, `vertex_count` of them; an index past them is skipped).
struct debug_tri_list_s {
    const void* triangles = nullptr;
    std::uint32_t stride = 6;
    std::int32_t count = 0;
    const float* vertices = nullptr;
    std::int32_t vertex_count = 0;
};

// The shape as a fence of height 0.1 at position (lower colour opaque red
// when highlighted); a circle, or any shape drawn as a circle, as a circle
// fence. False when a polygon contour turns the wrong way (that contour's
// raised line is drawn in 0xFFFF80FF).
bool debug_draw_shape(const servlib::shape_c& shape, const float position[4], std::uint32_t colour,
                      bool as_circle, bool highlight);
// A fence of `segments` segments around centre: ground line, a post at each
// segment's end shading to the upper colour, raised line at height.
void debug_draw_circle_fence(const float centre[4], float height, float radius, std::uint32_t lower,
                             std::uint32_t upper, std::int32_t segments);
// Every triangle of the lists, filled, in the six tints in turn (the cycle
// runs on across the lists), culling off, under the world matrix.
void debug_draw_colmesh(const debug_matrix_s& world, const debug_tri_list_s* lists, std::int32_t list_count);
// A thin triangular tube around (x, z) at the terrain's height, in 25
// segments; drawn inside a scene the caller opened. Nothing for radius <= 0.
void debug_draw_ground_ring(float x, float z, float radius, std::uint32_t colour);
// Eight points A0, B0, A1, B1, A2, B2, A0, B0: three edges of a triangular
// tube of the radius from a to b (w = 1).
void debug_build_tube_segment(float out[8][4], const float a[4], const float b[4], float radius);
// A triangle pointing along the facing angle (filled, or a hollow outline).
void debug_draw_direction_marker(const float position[4], float angle, std::uint32_t colour, bool filled);
// A curved arrow from start to end, arched by arc_height: bands of the
// half-width (solid) or chevrons, a start triangle (solid) and a head.
void debug_draw_path_arrow(const float start[4], const float end[4], float arc_height, std::uint32_t colour,
                           float half_width, bool solid);

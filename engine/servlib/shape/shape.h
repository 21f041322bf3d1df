// Collision shapes: the 2D outline of map objects and of the clients that move
// among them, either a circle or a set of convex polygons. A shape keeps its
// data twice: the source data as loaded and a placed copy, scaled and rotated
// for the object that owns it; every query works on the placed copy.
//
// Shape files ("CLSF", little-endian):
//   0  "CLSF"            4  u32 flags (1 circle, 2 centred)
//   8  u32 polygons      12 u32 total points       16 u32 offset of the points
//   20 f32 bound radius  24 f32 radius             28 f32 centre x   32 f32 centre y
//   36 polygon table: {u32 offset of the first point, u32 point count (3..256)}
//   then the points {f32 x, f32 y}, polygon after polygon.
// A circle is the 36-byte header alone. Polygons are convex and wound so that
// the inside lies to the right of every edge; the last point closes to the first.
// In memory the data is held in native records (indices, not offsets).
//
// Positions of the other party in the queries are relative to this shape's
// origin. Contact depths are signed separations: negative means overlap; a
// contact record is replaced only by a smaller depth.
#pragma once

#include <cstdint>
#include <vector>

namespace servlib {

struct shape_point_s {
    float x;
    float y;
};

// A segment swept by a circle.
struct capsule_s {
    float x0, y0, x1, y1;
    double radius;
};

struct shape_contact_s {
    float nx;
    float ny;
    double depth;
};

// One polygon: its first point (index into the point array) and point count.
struct shape_polygon_s {
    std::uint32_t first;
    std::uint32_t count;
};

class shape_c {
public:
    static constexpr std::uint32_t flag_circle = 1;
    static constexpr std::uint32_t flag_centred = 2;
    static constexpr std::uint32_t header_size = 36;
    static constexpr std::uint32_t max_polygon_points = 256;

    shape_c() = default;
    ~shape_c() { clear(); }
    shape_c(const shape_c&) = default;
    shape_c& operator=(const shape_c&) = default;

    // The factory for the shape fields of data files: a positive number is a
    // circle of that radius at (x, y), anything else names a shape file. An
    // empty spec, "0", or a file that cannot be loaded gives null.
    static shape_c* create(const char* spec, float x, float y);

    // Reads a shape file through the library's file provider.
    bool load(const char* name);
    // Validates and takes a "CLSF" image; false (shape unchanged) when it is
    // malformed, with the reason in `why` when given.
    bool load_from_memory(const void* data, std::uint32_t size, const char** why = nullptr);
    // The source data in the file layout (the inverse of load_from_memory).
    std::vector<std::uint8_t> save_to_memory() const;

    void clear();
    bool has_data() const { return has_data_; }

    // Appends a polygon of n points (3..256; others are ignored); null points
    // leave the new points at (0, 0) and the bounds as they were.
    void add_polygon(const shape_point_s* points, std::uint32_t n);
    // Recomputes the placed copy from the source: scale k, angle a (radians).
    void place(float k, float a);
    // The same through a linear map of the plane, (x, y) -> (x m[0] + y m[2],
    // x m[1] + y m[3]): an owner's full orientation seen from above (a tilt
    // shortens the footprint). Radii scale by k, the largest stretch of the
    // map: a circle stays a circle.
    void place_linear(const float m[4], float k);
    void update_bounds();
    void set_centred();
    void set_circle();

    // Getters on the placed data.
    float get_bound_radius() const;
    float get_radius() const;
    shape_point_s get_center() const;
    bool is_circle() const;
    std::uint32_t get_flags() const;
    // The polygon table and the point array (null for a circle, reported).
    const shape_polygon_s* get_polygon() const;
    const shape_point_s* get_points() const;
    std::uint32_t polygon_count() const;
    // Contours of the polygon data: 0 for an empty shape; a circle has none
    // and is reported ("invalid shape type"), answering 0.
    std::uint32_t get_contour_count() const;
    std::uint32_t point_count() const;
    // The source data's point array (for tools and tests).
    const shape_point_s* source_points() const { return source_.points.data(); }

    // Queries.
    bool contains_point(shape_point_s p) const;
    bool intersects(const shape_c& other, shape_point_s offset) const;
    bool intersects_contact(const shape_c& other, shape_point_s offset, shape_contact_s& contact) const;
    bool circle_hits(float r, shape_point_s p) const;
    bool circle_contact(float r, shape_point_s p, shape_contact_s* contact) const;
    bool capsule_hits(const capsule_s& capsule, shape_point_s offset) const;

private:
    struct data_s {
        std::uint32_t flags = 0;
        float bound_radius = 0;
        float radius = 0;
        shape_point_s center{0, 0};
        std::vector<shape_polygon_s> polygons;
        std::vector<shape_point_s> points;
    };

    // The placed radii for scale k; false when no point is left to place.
    bool place_radii(float k);
    template <class Transform>
    void place_points(Transform transform);
    bool overlap(const shape_c& other, shape_point_s offset, shape_contact_s* contact) const;
    static void compute_bounds(data_s& data);
    static void apply_centred(data_s& data);
    bool check_data() const;
    bool check_polygons() const;

    data_s source_;
    data_s placed_;
    bool has_data_ = false;
};

// Geometric primitives. Polygons are (points, n); q is the polygon's position
// relative to the circle, so the circle centre in the polygon's frame is -q.
double point_segment_dist2(shape_point_s a, shape_point_s b, shape_point_s p);
bool point_in_polygon(const shape_point_s* points, std::uint32_t n, shape_point_s p);
void project_polygon(const shape_point_s* points, std::uint32_t n, shape_point_s axis, double& lo,
                     double& hi);
bool axis_separates(const shape_point_s* a, std::uint32_t na, const shape_point_s* b,
                    std::uint32_t nb, shape_point_s axis, shape_point_s offset);
// B is moved by offset.
bool polygons_overlap(const shape_point_s* a, std::uint32_t na, const shape_point_s* b,
                      std::uint32_t nb, shape_point_s offset);
bool circle_polygon_hit(float r, const shape_point_s* points, std::uint32_t n, shape_point_s q);
bool circle_polygon_contact(float r, const shape_point_s* points, std::uint32_t n, shape_point_s q,
                            shape_contact_s* contact);
bool capsules_touch(const capsule_s& p, const capsule_s& q);
bool capsule_point_hit(const capsule_s& capsule, float r, shape_point_s p);
// The capsule is given relative to the polygon.
bool polygon_capsule_hit(const shape_point_s* points, std::uint32_t n, const capsule_s& capsule);
// polygon_capsule_hit on the square [-h, h] x [-h, h] (corners in the order
// (-h, -h), (-h, h), (h, h), (h, -h)), with the same answer; a capsule whose
// bounds stay clear of the square by more than its radius is answered
// without the edge tests.
bool square_capsule_hit(float h, const capsule_s& capsule);
bool circle_capsule_contact(float r, const capsule_s& capsule, shape_point_s q,
                            shape_contact_s* contact);
// Whether v lies within sqrt(d2) of the square [-h, h] x [-h, h].
bool square_circle_hit(float h, float d2, shape_point_s v);
// A direction for coinciding centres: the first use draws an angle with the C
// runtime's rand step and every later use returns the same vector (while
// still advancing the random state).
shape_point_s random_direction();

}  // namespace servlib

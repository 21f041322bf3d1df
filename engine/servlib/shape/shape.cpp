/*
 * Builds, stores, places and tests flat collision shapes, each either one circle or a set of
 * convex polygons. A shape keeps two copies of its data: source_, as loaded or built, and placed_,
 * which the place calls derive from source_ and which the queries read. Pair tests first compare
 * bounding circles, then hand single polygons to the free functions in the second half, which work
 * on raw points and know nothing of shapes. A shape needs data from create, load or add_polygon
 * before it is queried; without it the queries report through the error hook and answer false.
 */
#include "engine/servlib/shape/shape.h"

#include "engine/servlib/maths/random.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/text/str.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace servlib {

namespace {

// Subtracted from every depth handed to take_contact, so even a barely touching pair reports a
// depth of about -0.001 and not zero.
constexpr double kContactGap = 0.001;

double dot(double ax, double ay, double bx, double by) { return ax * bx + ay * by; }
double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

// Assembles the value lowest byte first, so the host's byte order and the pointer's alignment
// don't matter. Each byte is widened to unsigned before its shift, which keeps a high top byte out
// of the sign bit.
std::uint32_t read_u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
// Copies the bit pattern with memcpy, since reading the integer through a float pointer would
// break the aliasing rules.
float read_f32(const std::uint8_t* p) {
    const std::uint32_t bits = read_u32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
// The inverse of read_u32: 0x01020304 is appended as 04 03 02 01.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_f32(std::vector<std::uint8_t>& out, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put_u32(out, bits);
}

// The hooks are plain variables that may be reassigned at any time, so a null one is tolerated
// here and the text dropped.
void report(text_hook_t hook, const char* text) {
    if (hook != nullptr) hook(text);
}
void shape_report_error(const char* text) { report(error_hook, text); }
void shape_report_warning(const char* text) { report(warning_hook, text); }
void shape_report_debug(const char* text) { report(debug_print_hook, text); }

// The whole file through the library's file provider.
bool shape_read_file(const char* name, std::vector<std::uint8_t>& bytes) {
    // False when there is no provider, no name, no handle, or no buffer for a file with a nonzero
    // size. An empty file succeeds and leaves bytes as they were; load then rejects it for lacking
    // a signature.
    servfile_c* provider = file_provider();
    if (provider == nullptr || name == nullptr) return false;
    void* handle = provider->open(name);
    if (handle == nullptr) return false;
    const std::uint32_t size = provider->size(handle);
    const auto* data = static_cast<const std::uint8_t*>(provider->buffer(handle));
    // The bytes are copied out before close, so nothing here relies on the provider's buffer
    // outliving its handle.
    if (data != nullptr) bytes.assign(data, data + size);
    provider->close(handle);
    return data != nullptr || size == 0;
}

}  // namespace

// ---- life cycle and data ----

void shape_c::clear() {
    // Both copies and has_data_ go together; resetting just one would leave queries or saves
    // working on stale data.
    source_ = data_s{};
    placed_ = data_s{};
    has_data_ = false;
}

// Turns a text into a shape: blank or "0" gives null, a positive number gives a circle of that
// radius centred at (x, y), and anything else is loaded as a file name, in which case x and y are
// ignored. The caller owns the result and must delete it. Null therefore means either "no shape
// wanted" or "load failed"; only the failure is reported, to the warning and debug hooks.
shape_c* shape_c::create(const char* spec, float x, float y) {
    str_template_c<char> text(spec != nullptr ? spec : "");
    text.trim();
    if (text.empty() || text == "0") return nullptr;
    // The library's float reading: a file name is never taken for a radius.
    const float r = text.to_float();
    auto* shape = new shape_c;
    if (r > 0) {
        data_s& d = shape->source_;
        d.flags = flag_circle | ((x == 0 && y == 0) ? flag_centred : 0);
        d.radius = r;
        d.center = {x, y};
        // The bound radius is measured from the shape's origin, not from the circle's centre:
        // centre (3, 4) with radius 2 gives 5 + 2 = 7.
        d.bound_radius = static_cast<float>(std::sqrt(double{x} * x + double{y} * y) + r);
        // With placed_ filled as well, the circle can be queried without a place call first.
        shape->placed_ = d;
        shape->has_data_ = true;
        return shape;
    }
    if (!shape->load(text.c_str())) {
        const std::string message = std::string("colshape not found or corrupted: ") + text.c_str();
        shape_report_warning(message.c_str());
        shape_report_debug(message.c_str());
        delete shape;
        return nullptr;
    }
    return shape;
}

// Reads the file and parses it, sending the parser's reason to the debug hook. The reason can be
// appended unchecked because load_from_memory sets it on each of its failure paths. A file that
// could not be read fails without a message here.
bool shape_c::load(const char* name) {
    std::vector<std::uint8_t> bytes;
    if (!shape_read_file(name, bytes)) return false;
    const char* why = nullptr;
    if (!load_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &why)) {
        const std::string message = std::string("colshape ") + (name != nullptr ? name : "") +
                                    ": " + why;
        shape_report_debug(message.c_str());
        return false;
    }
    return true;
}

// Parses a CLSF image into a local data_s and assigns the members only once every check has
// passed, so a failed load leaves the shape as it was. The data is copied, and the caller may free
// it afterwards.
bool shape_c::load_from_memory(const void* data, std::uint32_t size, const char** why) {
    const char* dummy = nullptr;
    // Binding a reference to either the caller's pointer or a local lets the checks below set the
    // reason without testing why each time.
    const char*& reason = why != nullptr ? *why : dummy;
    const auto* p = static_cast<const std::uint8_t*>(data);
    // The size test stands before memcmp so that a buffer of fewer than four bytes is not read
    // past its end.
    if (p == nullptr || size < 4 || std::memcmp(p, "CLSF", 4) != 0) {
        reason = "no CLSF signature";
        return false;
    }
    if (size < header_size) {
        reason = "shorter than its 36-byte header";
        return false;
    }
    data_s d;
    d.flags = read_u32(p + 4);
    const std::uint32_t polygon_count = read_u32(p + 8);
    const std::uint32_t total_points = read_u32(p + 12);
    const std::uint32_t points_offset = read_u32(p + 16);
    d.bound_radius = read_f32(p + 20);
    d.radius = read_f32(p + 24);
    d.center = {read_f32(p + 28), read_f32(p + 32)};

    if (d.flags & flag_circle) {
        // A circle has no polygon table or point array, so the counts and the offset in its header
        // are read but not used.
        if (size != header_size) {
            reason = "a circle is exactly 36 bytes long";
            return false;
        }
    } else {
        // All arithmetic in 64 bits: the counts come from outside.
        const std::uint64_t table_end = header_size + std::uint64_t{polygon_count} * 8;
        // In 32 bits a count of 0x20000000 times 8 would wrap to 0 and slip past the size checks.
        const std::uint64_t points_end = points_offset + std::uint64_t{total_points} * 8;
        if (table_end > size) {
            reason = "polygon table runs past the end";
            return false;
        }
        // The points must start behind the polygon table and end within the file. For one triangle
        // the table ends at 36 + 8 = 44, and points starting there end at 44 + 24 = 68.
        if (points_offset < table_end || points_end > size) {
            reason = "point array lies outside the file";
            return false;
        }
        // Sized only after the range checks, so a forged count cannot ask for more points than the
        // file has bytes for.
        d.points.resize(total_points);
        for (std::uint32_t i = 0; i < total_points; ++i) {
            const std::uint8_t* q = p + points_offset + std::uint64_t{i} * 8;
            d.points[i] = {read_f32(q), read_f32(q + 4)};
        }
        d.polygons.resize(polygon_count);
        for (std::uint32_t i = 0; i < polygon_count; ++i) {
            const std::uint32_t offset = read_u32(p + header_size + i * 8);
            const std::uint32_t count = read_u32(p + header_size + i * 8 + 4);
            // At least three points are guaranteed from here on, which the primitives rely on when
            // they read points[n - 1] to start their edge loops.
            if (count < 3 || count > max_polygon_points) {
                reason = "a polygon has fewer than 3 or more than 256 points";
                return false;
            }
            // The first comparison must come before the subtraction, which would wrap for an
            // offset below the array. The remainder test keeps a polygon from starting in the
            // middle of a point.
            if (offset < points_offset || (offset - points_offset) % 8 != 0 ||
                offset + std::uint64_t{count} * 8 > points_end) {
                reason = "a polygon's points lie outside the point array";
                return false;
            }
            // The file stores byte offsets from its start, memory stores point indices: with
            // points starting at 52, a polygon at offset 76 gets first = (76 - 52) / 8 = 3.
            d.polygons[i] = {(offset - points_offset) / 8, count};
        }
    }
    source_ = d;
    placed_ = std::move(d);
    // Only the placed copy is recentred; source_ keeps the file's own radius and centre, so saving
    // writes back what was loaded.
    if (placed_.flags & flag_centred) apply_centred(placed_);
    has_data_ = true;
    return true;
}

// Writes source_, so scaling and rotation by the place calls don't reach the output. The result is
// in the layout load_from_memory reads, with the points directly behind the polygon table; a
// circle is the bare 36-byte header. A shape without data gives an empty vector.
std::vector<std::uint8_t> shape_c::save_to_memory() const {
    std::vector<std::uint8_t> out;
    if (!has_data_) return out;
    const data_s& d = source_;
    const bool circle = (d.flags & flag_circle) != 0;
    const auto polygons = circle ? 0u : static_cast<std::uint32_t>(d.polygons.size());
    const auto points = circle ? 0u : static_cast<std::uint32_t>(d.points.size());
    const std::uint32_t points_offset = circle ? 0u : header_size + polygons * 8;
    out.reserve(header_size + polygons * 8 + points * 8);
    for (const char c : {'C', 'L', 'S', 'F'}) out.push_back(static_cast<std::uint8_t>(c));
    put_u32(out, d.flags);
    put_u32(out, polygons);
    put_u32(out, points);
    put_u32(out, points_offset);
    put_f32(out, d.bound_radius);
    put_f32(out, d.radius);
    put_f32(out, d.center.x);
    put_f32(out, d.center.y);
    if (circle) return out;
    for (const shape_polygon_s& poly : d.polygons) {
        // Turns the point index back into a byte offset from the start of the output, reversing
        // the division done on loading.
        put_u32(out, points_offset + poly.first * 8);
        put_u32(out, poly.count);
    }
    for (const shape_point_s& pt : d.points) {
        put_f32(out, pt.x);
        put_f32(out, pt.y);
    }
    return out;
}

// Appends one polygon to the shape, creating the shape's data if there is none. A count outside 3
// to max_polygon_points is ignored without a report, while adding to a circle reports an error.
// Null points add n points at (0, 0) and skip the bounds, which update_bounds can compute later.
void shape_c::add_polygon(const shape_point_s* points, std::uint32_t n) {
    if (n < 3 || n > max_polygon_points) return;
    if (has_data_ && (placed_.flags & flag_circle)) {
        shape_report_error("invalid shape type");
        return;
    }
    // A fresh header over the placed polygons and the new one.
    data_s d;
    // Starting from placed_ makes the current scale and rotation permanent: the merged set becomes
    // the new source_, and later place calls work relative to it.
    d.polygons = placed_.polygons;
    d.points = placed_.points;
    // The new polygon's first index is the point count before its points are appended, so this
    // line must stay ahead of the insert.
    d.polygons.push_back({static_cast<std::uint32_t>(d.points.size()), n});
    if (points != nullptr)
        d.points.insert(d.points.end(), points, points + n);
    else
        d.points.resize(d.points.size() + n, shape_point_s{0, 0});
    if (points != nullptr) compute_bounds(d);
    placed_ = d;
    source_ = std::move(d);
    has_data_ = true;
}

// Derives the header values from the points: bound_radius reaches the point farthest from the
// origin, center is the mean of all points, and radius reaches the point farthest from that mean.
// The square (0,0), (0,2), (2,2), (2,0) gives center (1, 1), radius 1.41 and bound_radius 2.83.
void shape_c::compute_bounds(data_s& d) {
    double bound2 = 0, sx = 0, sy = 0;
    for (const shape_point_s& p : d.points) {
        bound2 = std::max(bound2, dot(p.x, p.y, p.x, p.y));
        sx += p.x;
        sy += p.y;
    }
    // With no points the divisor is 1, which gives a centre of (0, 0) where 0 / 0 would give NaN.
    const double n = d.points.empty() ? 1.0 : static_cast<double>(d.points.size());
    d.center = {static_cast<float>(sx / n), static_cast<float>(sy / n)};
    double radius2 = 0;
    for (const shape_point_s& p : d.points) {
        // Measured from the stored float centre, not from the exact mean, so that the radius fits
        // the centre the queries will use.
        const double dx = double{p.x} - d.center.x, dy = double{p.y} - d.center.y;
        radius2 = std::max(radius2, dx * dx + dy * dy);
    }
    d.bound_radius = static_cast<float>(std::sqrt(bound2));
    d.radius = static_cast<float>(std::sqrt(radius2));
    // The flag is set only when the mean is exactly zero; place_radii and place_points then leave
    // the centre at the origin.
    if (d.center.x == 0 && d.center.y == 0)
        d.flags |= flag_centred;
    else
        d.flags &= ~flag_centred;
}

void shape_c::update_bounds() {
    if (!check_data()) return;
    compute_bounds(source_);
    compute_bounds(placed_);
}

// Replaces the bounding circle with the one about the origin. It may be looser, but bound_radius
// is the reach from the origin, so it still encloses the shape, and rotation leaves it unchanged.
void shape_c::apply_centred(data_s& d) {
    d.flags |= flag_centred;
    d.radius = d.bound_radius;
    d.center = {0, 0};
}

void shape_c::set_centred() {
    if (check_data()) apply_centred(placed_);
}

// Makes queries treat the placed shape as the circle given by its current centre and radius. Its
// polygons stay stored but the queries skip them, and source_ is not changed.
void shape_c::set_circle() {
    if (check_data()) placed_.flags |= flag_circle;
}

// Scales the placed radii from source_ and tells the caller whether a centre or points remain to
// be transformed. False means there is nothing left to do, as for a circle about the origin, or
// that the shape cannot be placed.
bool shape_c::place_radii(float k) {
    if (!check_data()) return false;
    // place_points writes placed_.points by source index, so copies of different size would make
    // it run past the end.
    if (source_.points.size() != placed_.points.size() ||
        source_.polygons.size() != placed_.polygons.size()) {
        report_assertion("engine/servlib/shape/shape.cpp", __LINE__);
        return false;
    }
    placed_.bound_radius = source_.bound_radius * k;
    if (placed_.flags & flag_centred) {
        placed_.radius = placed_.bound_radius;
        placed_.center = {0, 0};
        return (placed_.flags & flag_circle) == 0;
    }
    placed_.radius = source_.radius * k;
    return true;
}

// Transforms the centre and points from source_ into placed_. Reading from source_ each time means
// placements don't accumulate: scale 2 followed by scale 3 gives 3, not 6. It relies on
// place_radii having returned true, which vouches for equal array sizes.
template <class Transform>
void shape_c::place_points(Transform transform) {
    if (!(placed_.flags & flag_centred)) placed_.center = transform(source_.center);
    if (placed_.flags & flag_circle) return;
    for (std::size_t i = 0; i < source_.points.size(); ++i) placed_.points[i] = transform(source_.points[i]);
}

// Scales by k and turns by a radians, clockwise when y points up: with k = 2 and a = pi / 2, the
// point (1, 0) goes to (0, -2).
void shape_c::place(float k, float a) {
    if (!place_radii(k)) return;
    const double c = std::cos(double{a}), s = std::sin(double{a});
    place_points([&](shape_point_s p) {
        return shape_point_s{static_cast<float>(k * (c * p.x + s * p.y)),
                             static_cast<float>(k * (-s * p.x + c * p.y))};
    });
}

// Takes a 2x2 matrix applied to row vectors, where m[0] and m[1] are the image of (1, 0). The
// factor k scales only the radii, so m must already contain the scale, and k must be no less than
// the greatest stretch of m, or the bounding circles would reject real hits. The matrix {k cos a,
// -k sin a, k sin a, k cos a} does the same as place(k, a).
void shape_c::place_linear(const float m[4], float k) {
    if (!place_radii(k)) return;
    place_points([m](shape_point_s p) {
        return shape_point_s{static_cast<float>(double{p.x} * m[0] + double{p.y} * m[2]),
                             static_cast<float>(double{p.x} * m[1] + double{p.y} * m[3])};
    });
}

bool shape_c::check_data() const {
    if (has_data_) return true;
    shape_report_error("Shape not initialized");
    return false;
}

// Guards access to polygon data: both a shape without data and a circle are reported as errors.
bool shape_c::check_polygons() const {
    if (!check_data()) return false;
    if (placed_.flags & flag_circle) {
        shape_report_error("invalid shape type");
        return false;
    }
    return true;
}

float shape_c::get_bound_radius() const { return check_data() ? placed_.bound_radius : 0.0f; }
float shape_c::get_radius() const { return check_data() ? placed_.radius : 0.0f; }
shape_point_s shape_c::get_center() const {
    return check_data() ? placed_.center : shape_point_s{0, 0};
}
bool shape_c::is_circle() const { return check_data() && (placed_.flags & flag_circle) != 0; }
std::uint32_t shape_c::get_flags() const { return check_data() ? placed_.flags : 0; }
// This pointer and the one from get_points lead into placed_ and may dangle after a load, clear or
// add_polygon. A later place call rewrites the points where they are.
const shape_polygon_s* shape_c::get_polygon() const {
    return check_polygons() ? placed_.polygons.data() : nullptr;
}
const shape_point_s* shape_c::get_points() const {
    return check_polygons() ? placed_.points.data() : nullptr;
}
// Unlike get_contour_count, this answers 0 for a circle without reporting an error, as point_count
// does.
std::uint32_t shape_c::polygon_count() const {
    return has_data_ && !(placed_.flags & flag_circle)
               ? static_cast<std::uint32_t>(placed_.polygons.size())
               : 0;
}
std::uint32_t shape_c::get_contour_count() const {
    if (!has_data_) return 0;
    if (placed_.flags & flag_circle) {
        shape_report_error("invalid shape type");
        return 0;
    }
    return static_cast<std::uint32_t>(placed_.polygons.size());
}
std::uint32_t shape_c::point_count() const {
    return has_data_ && !(placed_.flags & flag_circle)
               ? static_cast<std::uint32_t>(placed_.points.size())
               : 0;
}

// ---- queries ----

bool shape_c::contains_point(shape_point_s p) const {
    // Points exactly on the boundary count as inside, for circles and polygons alike. The point is
    // compared in the shape's own placed coordinates.
    if (!check_data()) return false;
    if (placed_.flags & flag_circle) {
        const double dx = double{p.x} - placed_.center.x, dy = double{p.y} - placed_.center.y;
        return dx * dx + dy * dy <= double{placed_.radius} * placed_.radius;
    }
    for (const shape_polygon_s& poly : placed_.polygons)
        if (point_in_polygon(&placed_.points[poly.first], poly.count, p)) return true;
    return false;
}

namespace {

// Keeps the deepest contact: depths are negative for overlap, and the smaller one wins. The caller
// must set contact.depth before a query, and the same contact can then be passed through several
// queries to collect the deepest of all. The normal is stored as given, not scaled to unit length.
void take_contact(shape_contact_s& contact, double nx, double ny, double depth) {
    if (depth < contact.depth) {
        contact.nx = static_cast<float>(nx);
        contact.ny = static_cast<float>(ny);
        contact.depth = depth;
    }
}

// Contact between two circles; the normal points from the second to the first.
void circles_contact(double dx, double dy, double rr, shape_contact_s& contact) {
    // For dx = 3, dy = 4 and rr = 6 the distance is 5, so the normal is (-3, -4) and the depth 5 -
    // 6 - 0.001 = -1.001.
    const double d = std::sqrt(dx * dx + dy * dy);
    double nx = -dx, ny = -dy;
    if (d == 0) {
        const shape_point_s r = random_direction();
        nx = r.x;
        ny = r.y;
    }
    take_contact(contact, nx, ny, d - rr - kContactGap);
}

}  // namespace

bool shape_c::intersects(const shape_c& b, shape_point_s offset) const {
    return overlap(b, offset, nullptr);
}

bool shape_c::intersects_contact(const shape_c& b, shape_point_s offset,
                                 shape_contact_s& contact) const {
    return overlap(b, offset, &contact);
}

// Tests this shape against b moved by offset. Bounding circles are compared first, and only pairs
// that pass reach the polygons. A null contact asks for yes or no and lets the loops stop at the
// first hit.
bool shape_c::overlap(const shape_c& b, shape_point_s offset, shape_contact_s* contact) const {
    if (!check_data() || !b.check_data()) return false;
    const data_s& A = placed_;
    const data_s& B = b.placed_;
    const double dx = double{B.center.x} + offset.x - A.center.x;
    const double dy = double{B.center.y} + offset.y - A.center.y;
    const double rr = double{A.radius} + B.radius;
    // Comparing squares avoids a square root on the common miss. Circles that just touch don't
    // count as overlapping.
    if (dx * dx + dy * dy >= rr * rr) return false;
    const bool ca = (A.flags & flag_circle) != 0, cb = (B.flags & flag_circle) != 0;
    if (ca == cb && contact != nullptr) {
        // Contacts of two circles, and of two polygon sets, come from the
        // bounding circles.
        circles_contact(dx, dy, rr, *contact);
        return true;
    }
    if (ca && cb) return true;
    if (!ca && !cb) {
        for (const shape_polygon_s& pa : A.polygons)
            for (const shape_polygon_s& pb : B.polygons)
                if (polygons_overlap(&A.points[pa.first], pa.count, &B.points[pb.first], pb.count,
                                     offset))
                    return true;
        return false;
    }
    // One circle, one polygon set: the circle goes into the polygons' frame.
    const data_s& circle = ca ? A : B;
    const data_s& polygons = ca ? B : A;
    // The polygon functions take the polygons' origin as seen from the circle's centre. With
    // circle A centred at (1, 0) and offset (5, 0), q is (4, 0), which places the circle at (-4,
    // 0) in B's frame.
    const shape_point_s q = ca ? shape_point_s{static_cast<float>(double{offset.x} - A.center.x),
                                               static_cast<float>(double{offset.y} - A.center.y)}
                               : shape_point_s{static_cast<float>(-(double{B.center.x} + offset.x)),
                                               static_cast<float>(-(double{B.center.y} + offset.y))};
    bool hit = false;
    for (const shape_polygon_s& poly : polygons.polygons) {
        if (circle_polygon_contact(circle.radius, &polygons.points[poly.first], poly.count, q, contact)) {
            hit = true;
            // When a contact is wanted the loop goes on, since a later polygon may be deeper.
            if (contact == nullptr) break;
        }
    }
    return hit;
}

bool shape_c::circle_hits(float r, shape_point_s p) const { return circle_contact(r, p, nullptr); }

// Tests a circle of radius r centred at p, given in the shape's frame. It takes the same steps as
// overlap, without needing a second shape object.
bool shape_c::circle_contact(float r, shape_point_s p, shape_contact_s* contact) const {
    if (!check_data()) return false;
    const data_s& A = placed_;
    const double dx = double{p.x} - A.center.x, dy = double{p.y} - A.center.y;
    const double rr = double{A.radius} + r;
    if (dx * dx + dy * dy >= rr * rr) return false;
    if (A.flags & flag_circle) {
        if (contact != nullptr) circles_contact(dx, dy, rr, *contact);
        return true;
    }
    // The shape's origin seen from the circle's centre, as circle_polygon_contact expects it; that
    // function negates it back to p.
    const shape_point_s q{-p.x, -p.y};
    bool hit = false;
    for (const shape_polygon_s& poly : A.polygons) {
        if (circle_polygon_contact(r, &A.points[poly.first], poly.count, q, contact)) {
            hit = true;
            if (contact == nullptr) break;
        }
    }
    return hit;
}

// Tests a capsule against the shape moved by offset. The distance from the capsule's axis to the
// shape's centre settles the bounding circle test, and for a circle that is already the full
// answer.
bool shape_c::capsule_hits(const capsule_s& capsule, shape_point_s offset) const {
    if (!check_data()) return false;
    const data_s& A = placed_;
    const shape_point_s c{A.center.x + offset.x, A.center.y + offset.y};
    const double rr = double{A.radius} + capsule.radius;
    if (point_segment_dist2({capsule.x0, capsule.y0}, {capsule.x1, capsule.y1}, c) >= rr * rr)
        return false;
    if (A.flags & flag_circle) return true;
    // Moving the capsule back by offset saves moving every polygon point.
    const capsule_s relative{capsule.x0 - offset.x, capsule.y0 - offset.y, capsule.x1 - offset.x,
                             capsule.y1 - offset.y, capsule.radius};
    for (const shape_polygon_s& poly : A.polygons)
        if (polygon_capsule_hit(&A.points[poly.first], poly.count, relative)) return true;
    return false;
}

// ---- primitives ----

double point_segment_dist2(shape_point_s a, shape_point_s b, shape_point_s p) {
    const double ex = double{b.x} - a.x, ey = double{b.y} - a.y;
    const double px = double{p.x} - a.x, py = double{p.y} - a.y;
    const double t = dot(ex, ey, px, py);
    // A segment of zero length gives t = 0 and leaves here, so the division by len2 below cannot
    // be by zero.
    if (t <= 0) return px * px + py * py;
    const double len2 = ex * ex + ey * ey;
    if (t >= len2) {
        const double qx = double{p.x} - b.x, qy = double{p.y} - b.y;
        return qx * qx + qy * qy;
    }
    const double c = cross(ex, ey, px, py);
    return c * c / len2;
}

namespace {

// The cross product that is positive when p lies outside (to the left of) the
// edge prev -> cur.
double edge_side(shape_point_s prev, shape_point_s cur, double px, double py) {
    return (py - prev.y) * (double{cur.x} - prev.x) - (px - prev.x) * (double{cur.y} - prev.y);
}

}  // namespace

// True when p is on the inner side of, or on, each edge. This needs a convex polygon whose points
// run clockwise with y up; the opposite order would turn inside and outside around.
bool point_in_polygon(const shape_point_s* points, std::uint32_t n, shape_point_s p) {
    if (n < 1) return true;
    shape_point_s prev = points[n - 1];
    for (std::uint32_t i = 0; i < n; ++i) {
        if (edge_side(prev, points[i], p.x, p.y) > 0) return false;
        prev = points[i];
    }
    return true;
}

// Gives the range the polygon covers along the axis. The axis need not have unit length, since
// axis_separates only looks at signs.
void project_polygon(const shape_point_s* points, std::uint32_t n, shape_point_s axis, double& lo,
                     double& hi) {
    lo = DBL_MAX;
    hi = -DBL_MAX;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double d = dot(points[i].x, points[i].y, axis.x, axis.y);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
}

bool axis_separates(const shape_point_s* a, std::uint32_t na, const shape_point_s* b,
                    std::uint32_t nb, shape_point_s axis, shape_point_s offset) {
    // Moving b by offset shifts its range by s. With both ranges 0 to 2 and s = 3, the second gap
    // is 0 - (2 - 3) = 1, so the axis separates; with s = 2 it is 0, and polygons that merely
    // touch are not separated.
    const double s = dot(axis.x, axis.y, offset.x, offset.y);
    double a0, a1, b0, b1;
    project_polygon(a, na, axis, a0, a1);
    project_polygon(b, nb, axis, b0, b1);
    return a0 - s - b1 > 0 || b0 - (a1 - s) > 0;
}

// Separating axis test: two convex polygons are apart exactly when the normal of some edge of
// either one separates them. The points' winding doesn't matter here.
bool polygons_overlap(const shape_point_s* a, std::uint32_t na, const shape_point_s* b,
                      std::uint32_t nb, shape_point_s offset) {
    if (a == nullptr || b == nullptr) return false;
    for (int side = 0; side < 2; ++side) {
        const shape_point_s* pts = side == 0 ? a : b;
        const std::uint32_t n = side == 0 ? na : nb;
        shape_point_s prev = pts[n - 1];
        for (std::uint32_t i = 0; i < n; ++i) {
            // A repeated point gives the axis (0, 0), on which every projection is 0; it separates
            // nothing and does no harm.
            const shape_point_s axis{-(pts[i].y - prev.y), pts[i].x - prev.x};
            if (axis_separates(a, na, b, nb, axis, offset)) return false;
            prev = pts[i];
        }
    }
    return true;
}

// True when the circle comes nearer than r to an edge or has its centre inside the polygon. The
// parameter q is the polygon's origin relative to the circle's centre, hence the negation.
bool circle_polygon_hit(float r, const shape_point_s* points, std::uint32_t n, shape_point_s q) {
    const double cx = -double{q.x}, cy = -double{q.y};
    const double r2 = double{r} * r;
    bool outside = false;
    shape_point_s prev = points[n - 1];
    for (std::uint32_t i = 0; i < n; ++i) {
        const shape_point_s cur = points[i];
        const double ex = double{cur.x} - prev.x, ey = double{cur.y} - prev.y;
        const double vx = cx - prev.x, vy = cy - prev.y;
        // A negative t means the nearest point is the edge's start. A t beyond len2 is left to the
        // next edge, which starts at that corner, and an edge of zero length is skipped to avoid
        // dividing by zero.
        const double t = dot(vx, vy, ex, ey);
        const double len2 = ex * ex + ey * ey;
        if (t < 0) {
            if (vx * vx + vy * vy < r2) return true;
        } else if (t <= len2 && len2 > 0) {
            const double c = cross(ex, ey, vx, vy);
            if (c * c / len2 < r2) return true;
        }
        if (edge_side(prev, cur, cx, cy) > 0) outside = true;
        prev = cur;
    }
    return !outside;
}

// Like circle_polygon_hit, but goes over all edges to find the nearest feature and passes its
// normal and depth to take_contact. On a miss the contact is left untouched.
bool circle_polygon_contact(float r, const shape_point_s* points, std::uint32_t n, shape_point_s q,
                            shape_contact_s* contact) {
    if (contact == nullptr) return circle_polygon_hit(r, points, n, q);
    const double cx = -double{q.x}, cy = -double{q.y};
    const double r2 = double{r} * r;
    double best = FLT_MAX, nx = 0, ny = 0;
    bool outside = false, nearer = false;
    shape_point_s prev = points[n - 1];
    for (std::uint32_t i = 0; i < n; ++i) {
        const shape_point_s cur = points[i];
        const double ex = double{cur.x} - prev.x, ey = double{cur.y} - prev.y;
        const double vx = cx - prev.x, vy = cy - prev.y;
        const double t = dot(vx, vy, ex, ey);
        const double len2 = ex * ex + ey * ey;
        // Stays at -1 when this edge has no nearest point to offer, which the d2 >= 0 test below
        // filters out.
        double d2 = -1, cnx = 0, cny = 0;
        if (t < 0) {
            d2 = vx * vx + vy * vy;
            cnx = vx;
            cny = vy;
        } else if (t <= len2 && len2 > 0) {
            const double c = cross(ex, ey, vx, vy);
            d2 = c * c / len2;
            // The edge's left perpendicular, which points out of the polygon under the winding
            // that edge_side assumes.
            cnx = -ey;
            cny = ex;
        }
        if (d2 >= 0) {
            if (d2 < r2) nearer = true;
            if (d2 < best) {
                best = d2;
                nx = cnx;
                ny = cny;
            }
        }
        if (edge_side(prev, cur, cx, cy) > 0) outside = true;
        prev = cur;
    }
    if (outside && !nearer) return false;
    const double dist = std::sqrt(best);
    // With the centre outside, the overlap is what the radius reaches past the boundary: r = 2 and
    // dist = 1.5 give -0.501. With the centre inside, the circle must first travel dist to the
    // boundary and then r more, which gives -3.501.
    const double depth = outside ? dist - r - kContactGap : -(dist + r + kContactGap);
    take_contact(*contact, nx, ny, depth);
    return true;
}

namespace {

// True only for a proper crossing, where each segment's ends lie strictly on opposite sides of the
// other. Shared end points and collinear segments give a zero product and count as not crossing.
bool segments_cross(shape_point_s a, shape_point_s b, shape_point_s c, shape_point_s d) {
    const double d1 = cross(double{b.x} - a.x, double{b.y} - a.y, double{c.x} - a.x, double{c.y} - a.y);
    const double d2 = cross(double{b.x} - a.x, double{b.y} - a.y, double{d.x} - a.x, double{d.y} - a.y);
    const double d3 = cross(double{d.x} - c.x, double{d.y} - c.y, double{a.x} - c.x, double{a.y} - c.y);
    const double d4 = cross(double{d.x} - c.x, double{d.y} - c.y, double{b.x} - c.x, double{b.y} - c.y);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

}  // namespace

bool capsules_touch(const capsule_s& p, const capsule_s& q) {
    const shape_point_s a{p.x0, p.y0}, b{p.x1, p.y1}, c{q.x0, q.y0}, d{q.x1, q.y1};
    const double rr = p.radius + q.radius;
    // Crossing segments touch even when both radii are 0: a bare segment
    // through a polygon edge must count as a hit.
    if (segments_cross(a, b, c, d)) return true;
    // Two segments that don't cross are closest at an end point of one of them, so four point
    // distances are enough.
    const double d2 = std::min(std::min(point_segment_dist2(a, b, c), point_segment_dist2(a, b, d)),
                               std::min(point_segment_dist2(c, d, a), point_segment_dist2(c, d, b)));
    return d2 < rr * rr;
}

// Tests a circle of radius r around p against the capsule by adding both radii; touching exactly
// is not a hit.
bool capsule_point_hit(const capsule_s& capsule, float r, shape_point_s p) {
    const double rr = capsule.radius + r;
    return point_segment_dist2({capsule.x0, capsule.y0}, {capsule.x1, capsule.y1}, p) < rr * rr;
}

// Tests each edge as a capsule of radius 0. The polygon must be convex and wound as
// point_in_polygon expects, with n at least 1.
bool polygon_capsule_hit(const shape_point_s* points, std::uint32_t n, const capsule_s& capsule) {
    shape_point_s prev = points[n - 1];
    for (std::uint32_t i = 0; i < n; ++i) {
        const capsule_s edge{prev.x, prev.y, points[i].x, points[i].y, 0.0};
        if (capsules_touch(edge, capsule)) return true;
        prev = points[i];
    }
    // A capsule lying wholly inside touches no edge, so its end points are tested as well.
    return point_in_polygon(points, n, {capsule.x0, capsule.y0}) ||
           point_in_polygon(points, n, {capsule.x1, capsule.y1});
}

bool square_capsule_hit(float h, const capsule_s& capsule) {
    // The square's edges are axis-aligned, so the crossing and inside tests
    // are exact; only the distances round, by far less than this margin.
    // Anything not finite, and a negative h, take the edge tests.
    if (std::isfinite(capsule.x0) && std::isfinite(capsule.y0) && std::isfinite(capsule.x1) &&
        std::isfinite(capsule.y1) && std::isfinite(capsule.radius) && h >= 0.0f && std::isfinite(h)) {
        // Quick rejection by the box around the capsule's axis. For h = 1, radius 0.5 and an axis
        // from (3, 0) to (5, 0), clear is about 0.5006 and x_lo - h is 2, so the edge tests are
        // skipped.
        const double x_lo = std::min(capsule.x0, capsule.x1), x_hi = std::max(capsule.x0, capsule.x1);
        const double y_lo = std::min(capsule.y0, capsule.y1), y_hi = std::max(capsule.y0, capsule.y1);
        const double scale = std::max({std::abs(x_lo), std::abs(x_hi), std::abs(y_lo), std::abs(y_hi), double{h}});
        const double clear = std::abs(capsule.radius) + 1e-4 * (1.0 + scale);
        if (x_lo - h > clear || -double{h} - x_hi > clear || y_lo - h > clear || -double{h} - y_hi > clear)
            return false;
    }
    // The corners run clockwise with y up, the order point_in_polygon needs to tell inside from
    // outside.
    const shape_point_s square[4] = {{-h, -h}, {-h, h}, {h, h}, {h, -h}};
    return polygon_capsule_hit(square, 4, capsule);
}

// Tests a circle against a capsule, where q is the origin of the capsule's frame as seen from the
// circle's centre. The contact normal points from the capsule's axis towards the circle.
bool circle_capsule_contact(float r, const capsule_s& capsule, shape_point_s q,
                            shape_contact_s* contact) {
    const shape_point_s c{-q.x, -q.y};
    const double R = double{r} + capsule.radius;
    const shape_point_s a{capsule.x0, capsule.y0}, b{capsule.x1, capsule.y1};
    if (contact == nullptr) return point_segment_dist2(a, b, c) < R * R;
    const double ex = double{b.x} - a.x, ey = double{b.y} - a.y;
    const double vx = double{c.x} - a.x, vy = double{c.y} - a.y;
    const double t = dot(ex, ey, vx, vy);
    const double len2 = ex * ex + ey * ey;
    double dist, nx, ny;
    // This case also takes an axis of zero length, so the last branch can divide by the length.
    if (t <= 0) {
        dist = std::sqrt(vx * vx + vy * vy);
        nx = vx;
        ny = vy;
    } else if (t >= len2) {
        nx = double{c.x} - b.x;
        ny = double{c.y} - b.y;
        dist = std::sqrt(nx * nx + ny * ny);
    } else {
        const double side = cross(ex, ey, vx, vy);
        dist = std::abs(side) / std::sqrt(len2);
        // The perpendicular on c's side of the segment.
        if (side < 0) {
            nx = ey;
            ny = -ex;
        } else {
            nx = -ey;
            ny = ex;
        }
    }
    if (dist >= R) return false;
    take_contact(*contact, nx, ny, dist - R - kContactGap);
    return true;
}

// Tests a square of half side h against a circle whose centre lies at v from the square's centre;
// d2 is the squared radius. For h = 1 and v = (4, 5) the nearest corner is (3, 4) away, so d2 must
// be at least 25. Touching counts as a hit here.
bool square_circle_hit(float h, float d2, shape_point_s v) {
    const double ex = std::max(std::abs(double{v.x}) - h, 0.0);
    const double ey = std::max(std::abs(double{v.y}) - h, 0.0);
    return double{d2} >= ex * ex + ey * ey;
}

shape_point_s random_direction() {
    static bool made = false;
    static shape_point_s direction{1, 0};
    // A number is drawn on every call although only the first one sets the direction. Moving the
    // draw into the branch would change the sequence that other users of the shared generator see.
    const int value = crt_random().next();  // the process-wide generator
    if (!made) {
        made = true;
        const double angle = value / 32767.0 * 2.0 * 3.14159265358979323846;
        direction = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    }
    return direction;
}

}  // namespace servlib

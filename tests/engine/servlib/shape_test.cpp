#include "engine/servlib/shape/shape.h"

#include "engine/servlib/maths/random.h"
#include "engine/servlib/servlib.h"
#include "tests/engine/servlib/hook_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace servlib;

// Builds "CLSF" bytes field by field, independently of the shape code.
struct ClsfBuilder {
    std::vector<std::uint8_t> bytes;
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void f32(float f) {
        std::uint32_t b;
        std::memcpy(&b, &f, 4);
        u32(b);
    }
    void patch_u32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
};

std::vector<std::uint8_t> circle_file(float r, float x, float y, std::uint32_t flags = 1) {
    ClsfBuilder b;
    b.bytes = {'C', 'L', 'S', 'F'};
    b.u32(flags);
    b.u32(0);
    b.u32(0);
    b.u32(0);
    b.f32(std::sqrt(x * x + y * y) + r);
    b.f32(r);
    b.f32(x);
    b.f32(y);
    return b.bytes;
}

// Polygons given as point lists, laid out one after the other.
std::vector<std::uint8_t> polygon_file(const std::vector<std::vector<shape_point_s>>& polys,
                                       std::uint32_t flags = 0) {
    ClsfBuilder b;
    b.bytes = {'C', 'L', 'S', 'F'};
    std::uint32_t total = 0;
    for (const auto& p : polys) total += static_cast<std::uint32_t>(p.size());
    const std::uint32_t points_at = 36 + 8 * static_cast<std::uint32_t>(polys.size());
    b.u32(flags);
    b.u32(static_cast<std::uint32_t>(polys.size()));
    b.u32(total);
    b.u32(points_at);
    b.f32(5.0f);   // bound radius
    b.f32(4.0f);   // radius
    b.f32(0.5f);   // centre
    b.f32(-0.5f);
    std::uint32_t at = points_at;
    for (const auto& p : polys) {
        b.u32(at);
        b.u32(static_cast<std::uint32_t>(p.size()));
        at += 8 * static_cast<std::uint32_t>(p.size());
    }
    for (const auto& p : polys)
        for (const auto& pt : p) {
            b.f32(pt.x);
            b.f32(pt.y);
        }
    return b.bytes;
}

// Inside to the right of every edge (clockwise with y up).
const std::vector<shape_point_s> kSquare = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};

std::vector<shape_point_s> square_at(float cx, float cy, float h) {
    return {{cx - h, cy - h}, {cx - h, cy + h}, {cx + h, cy + h}, {cx + h, cy - h}};
}

shape_c polygon_shape(const std::vector<shape_point_s>& pts) {
    shape_c s;
    s.add_polygon(pts.data(), static_cast<std::uint32_t>(pts.size()));
    return s;
}

shape_c circle_shape(float r, float x, float y) {
    std::unique_ptr<shape_c> s(shape_c::create(std::to_string(r).c_str(), x, y));
    return *s;
}

TEST(Shape, CreateCirclesFromSpecs) {
    std::unique_ptr<shape_c> s(shape_c::create(" 2.5 ", 3, 4));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->is_circle());
    EXPECT_FLOAT_EQ(s->get_radius(), 2.5f);
    EXPECT_FLOAT_EQ(s->get_center().x, 3);
    EXPECT_FLOAT_EQ(s->get_center().y, 4);
    EXPECT_FLOAT_EQ(s->get_bound_radius(), 7.5f);
    EXPECT_EQ(s->get_flags() & shape_c::flag_centred, 0u);
    std::unique_ptr<shape_c> c(shape_c::create("2.5", 0, 0));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->get_flags() & shape_c::flag_centred, 0u);
    for (const char* spec : {"0", "", "  \t ", static_cast<const char*>(nullptr)})
        EXPECT_EQ(shape_c::create(spec, 1, 1), nullptr) << (spec ? spec : "null");
}

TEST(Shape, LoadsAndRewritesFilesByteForByte) {
    const auto circle = circle_file(2, 3, 4);
    const auto polys = polygon_file({kSquare, {{0, 0}, {0, 2}, {2, 0}}});
    for (const auto& bytes : {circle, polys}) {
        shape_c s;
        ASSERT_TRUE(s.load_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
        EXPECT_EQ(s.save_to_memory(), bytes);
    }
    shape_c s;
    ASSERT_TRUE(s.load_from_memory(polys.data(), static_cast<std::uint32_t>(polys.size())));
    EXPECT_FALSE(s.is_circle());
    ASSERT_EQ(s.polygon_count(), 2u);
    EXPECT_EQ(s.get_polygon()[1].first, 4u);
    EXPECT_EQ(s.get_polygon()[1].count, 3u);
    EXPECT_FLOAT_EQ(s.get_points()[5].y, 2.0f);
    EXPECT_FLOAT_EQ(s.get_radius(), 4.0f);  // bounds are taken as stored
    // A centred file places its radius at the bound radius around the origin.
    const auto centred = polygon_file({kSquare}, shape_c::flag_centred);
    ASSERT_TRUE(s.load_from_memory(centred.data(), static_cast<std::uint32_t>(centred.size())));
    EXPECT_FLOAT_EQ(s.get_radius(), 5.0f);
    EXPECT_FLOAT_EQ(s.get_center().x, 0.0f);
}

TEST(Shape, MalformedFilesAreRefused) {
    const auto good = polygon_file({kSquare});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"three bytes", {'C', 'L', 'S'}});
    cases.push_back({"header cut", std::vector<std::uint8_t>(good.begin(), good.begin() + 30)});
    auto bad_magic = good;
    bad_magic[3] = 'G';
    cases.push_back({"magic", bad_magic});
    auto long_circle = circle_file(1, 0, 0);
    long_circle.push_back(0);
    cases.push_back({"circle of 37 bytes", long_circle});
    cases.push_back({"two points", polygon_file({{{0, 0}, {1, 1}}})});
    cases.push_back({"257 points", polygon_file({std::vector<shape_point_s>(257, {0, 0})})});
    auto points_cut = good;
    points_cut.resize(points_cut.size() - 4);
    cases.push_back({"points cut", points_cut});
    ClsfBuilder table_past_end{good};
    table_past_end.patch_u32(8, 0x20000000u);  // polygon count
    cases.push_back({"polygon table past the end", table_past_end.bytes});
    ClsfBuilder huge_total{good};
    huge_total.patch_u32(12, 0xFFFFFFFFu);  // total points: offset + 8n overflows 32 bits
    cases.push_back({"huge point total", huge_total.bytes});
    ClsfBuilder points_inside_table{good};
    points_inside_table.patch_u32(16, 20);
    cases.push_back({"point array over the header", points_inside_table.bytes});
    ClsfBuilder poly_outside{good};
    poly_outside.patch_u32(36, 0x7FFFFFF0u);
    cases.push_back({"polygon offset outside", poly_outside.bytes});
    ClsfBuilder poly_misaligned{good};
    poly_misaligned.patch_u32(36, 36 + 8 + 4);
    cases.push_back({"polygon offset between points", poly_misaligned.bytes});

    for (const Case& c : cases) {
        shape_c s;
        const char* why = nullptr;
        EXPECT_FALSE(s.load_from_memory(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), &why))
            << c.what;
        EXPECT_NE(why, nullptr) << c.what;
        EXPECT_FALSE(s.has_data()) << c.what;
    }
}

TEST(Shape, PlacementScalesAndRotates) {
    shape_c s = polygon_shape({{1, 0}, {0, -1}, {-1, 0}, {0, 1}});  // diamond, wound as required
    s.place(2, 0);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(s.get_points()[i].x, 2 * s.source_points()[i].x);
        EXPECT_FLOAT_EQ(s.get_points()[i].y, 2 * s.source_points()[i].y);
    }
    EXPECT_FLOAT_EQ(s.get_bound_radius(), 2.0f);
    s.place(1, static_cast<float>(M_PI / 2));
    EXPECT_NEAR(s.get_points()[0].x, 0.0f, 1e-6);
    EXPECT_NEAR(s.get_points()[0].y, -1.0f, 1e-6);

    // A circle off the origin: radius scaled, centre rotated with the shape.
    shape_c c = circle_shape(1, 2, 0);
    c.place(3, static_cast<float>(M_PI / 2));
    EXPECT_FLOAT_EQ(c.get_radius(), 3.0f);
    EXPECT_NEAR(c.get_center().x, 0.0f, 1e-5);
    EXPECT_NEAR(c.get_center().y, -6.0f, 1e-5);
    EXPECT_FLOAT_EQ(c.get_bound_radius(), 9.0f);
    // Centred: the radius becomes the bound radius and the centre the origin.
    c.set_centred();
    c.place(2, 0);
    EXPECT_FLOAT_EQ(c.get_radius(), 6.0f);
    EXPECT_FLOAT_EQ(c.get_center().x, 0.0f);
}

TEST(Shape, AddPolygonComputesBounds) {
    shape_c s = polygon_shape(square_at(2, 0, 1));
    EXPECT_FLOAT_EQ(s.get_center().x, 2.0f);
    EXPECT_FLOAT_EQ(s.get_center().y, 0.0f);
    EXPECT_FLOAT_EQ(s.get_radius(), std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(s.get_bound_radius(), std::sqrt(10.0f));
    EXPECT_EQ(s.get_flags() & shape_c::flag_centred, 0u);
    s.add_polygon(square_at(-2, 0, 1).data(), 4);
    EXPECT_EQ(s.polygon_count(), 2u);
    EXPECT_EQ(s.point_count(), 8u);
    EXPECT_NE(s.get_flags() & shape_c::flag_centred, 0u);  // mean exactly at the origin
    shape_point_s two[2] = {{0, 0}, {1, 1}};
    s.add_polygon(two, 2);  // too few points: ignored
    EXPECT_EQ(s.polygon_count(), 2u);
}

TEST(Shape, ContainsPoint) {
    shape_c s = polygon_shape(kSquare);
    EXPECT_TRUE(s.contains_point({0, 0}));
    EXPECT_TRUE(s.contains_point({1, 0}));   // on an edge
    EXPECT_TRUE(s.contains_point({1, 1}));   // on a corner
    EXPECT_FALSE(s.contains_point({1.01f, 0}));
    shape_c c = circle_shape(1, 0, 0);
    EXPECT_TRUE(c.contains_point({0, 1}));
    EXPECT_FALSE(c.contains_point({0.8f, 0.8f}));
}

TEST(Shape, IntersectionCases) {
    const shape_c a = circle_shape(1, 0, 0);
    const shape_c b = circle_shape(1, 0, 0);
    EXPECT_FALSE(a.intersects(b, {2, 0}));  // touching bounding circles do not overlap
    EXPECT_TRUE(a.intersects(b, {1.999f, 0}));

    // Two triangles with overlapping bounding circles but a separating diagonal.
    const shape_c left = polygon_shape({{-1, -1}, {-1, 1}, {1, -1}});
    const shape_c right = polygon_shape({{1, 1}, {1, -1}, {-1, 1}});
    EXPECT_TRUE(left.intersects(right, {0, 0}));  // they share the diagonal
    EXPECT_FALSE(left.intersects(right, {0.2f, 0.2f}));
    shape_contact_s contact{0, 0, 1e9};
    EXPECT_TRUE(left.intersects_contact(right, {0.2f, 0.2f}, contact));
    // The contact comes from the bounding circles.
    const double d = std::hypot(right.get_center().x + 0.2 - left.get_center().x,
                                right.get_center().y + 0.2 - left.get_center().y);
    EXPECT_NEAR(contact.depth, d - (left.get_radius() + right.get_radius()) - 0.001, 1e-5);
    EXPECT_LT(contact.depth, 0);

    // Circle against polygon, both ways round.
    const shape_c square = polygon_shape(kSquare);
    const shape_c small = circle_shape(0.5f, 0, 0);
    EXPECT_TRUE(square.intersects(small, {1.4f, 0}));
    EXPECT_FALSE(square.intersects(small, {1.6f, 0}));
    EXPECT_FALSE(square.intersects(small, {1.4f, 1.4f}));  // near the corner, outside the circle
    EXPECT_TRUE(small.intersects(square, {-1.4f, 0}));
    EXPECT_FALSE(small.intersects(square, {-1.6f, 0}));
    EXPECT_TRUE(square.intersects(small, {0, 0}));  // circle wholly inside
}

TEST(Shape, ContactDepthsAndNormals) {
    const shape_c square = polygon_shape(kSquare);
    // A circle of radius 0.5 at (1.25, 0): 0.25 from the right edge, overlapping by 0.25.
    shape_contact_s contact{0, 0, 1e9};
    ASSERT_TRUE(square.circle_contact(0.5f, {1.25f, 0}, &contact));
    EXPECT_NEAR(contact.depth, 0.25 - 0.5 - 0.001, 1e-6);
    EXPECT_GT(contact.nx, 0);  // pushes outward, to +x
    EXPECT_NEAR(contact.ny, 0, 1e-6);
    // A deeper contact replaces it; a shallower one does not.
    ASSERT_TRUE(square.circle_contact(0.5f, {0.5f, 0}, &contact));
    EXPECT_NEAR(contact.depth, -(0.5 + 0.5 + 0.001), 1e-6);  // centre inside
    ASSERT_TRUE(square.circle_contact(0.5f, {1.25f, 0}, &contact));
    EXPECT_NEAR(contact.depth, -1.001, 1e-6);
    // Near a corner the normal points from the corner to the circle.
    contact = {0, 0, 1e9};
    ASSERT_TRUE(square.circle_contact(0.5f, {1.2f, 1.2f}, &contact));
    EXPECT_NEAR(contact.nx, contact.ny, 1e-6);
    EXPECT_GT(contact.nx, 0);
    EXPECT_NEAR(contact.depth, std::hypot(0.2, 0.2) - 0.5 - 0.001, 1e-6);
    EXPECT_FALSE(square.circle_contact(0.5f, {1.4f, 1.4f}, &contact));

    // Circle shape: depth from the centres; coinciding centres take the fixed random direction.
    const shape_c c = circle_shape(1, 0, 0);
    contact = {0, 0, 1e9};
    ASSERT_TRUE(c.circle_contact(1, {0, 0}, &contact));
    EXPECT_NEAR(contact.depth, -2.001, 1e-6);
    EXPECT_NEAR(std::hypot(contact.nx, contact.ny), 1.0, 1e-6);
}

TEST(Shape, CapsulesAndSquares) {
    const shape_c square = polygon_shape(kSquare);
    EXPECT_TRUE(square.capsule_hits({-3, 0, 3, 0, 0.1}, {0, 0}));      // through the middle
    EXPECT_TRUE(square.capsule_hits({-3, 1.2f, 3, 1.2f, 0.3}, {0, 0}));  // grazing the top edge
    EXPECT_FALSE(square.capsule_hits({-3, 1.2f, 3, 1.2f, 0.1}, {0, 0}));
    EXPECT_TRUE(square.capsule_hits({-0.5f, 0, 0.5f, 0, 0}, {0, 0}));  // wholly inside
    EXPECT_FALSE(square.capsule_hits({-3, 0, 3, 0, 0.1}, {0, 5}));      // shape moved away
    EXPECT_TRUE(square.capsule_hits({-3, 5, 3, 5, 0.1}, {0, 5}));

    struct {
        float h, d2;
        shape_point_s v;
        bool hit;
    } squares[] = {{1, 0, {0.5f, 0.5f}, true}, {1, 0, {1, 1}, true},     {1, 0.99f, {2, 1}, false},
                   {1, 1, {2, 1}, true},        {1, 2, {2, 2}, true},     {1, 1.99f, {-2, -2}, false}};
    for (const auto& c : squares) EXPECT_EQ(square_circle_hit(c.h, c.d2, c.v), c.hit);

    EXPECT_DOUBLE_EQ(point_segment_dist2({0, 0}, {2, 0}, {-1, 1}), 2.0);
    EXPECT_DOUBLE_EQ(point_segment_dist2({0, 0}, {2, 0}, {1, 3}), 9.0);
    EXPECT_DOUBLE_EQ(point_segment_dist2({0, 0}, {2, 0}, {4, 0}), 4.0);
    EXPECT_TRUE(capsules_touch({0, -1, 0, 1, 0}, {-1, 0, 1, 0, 0}));  // crossing, no radius
    EXPECT_TRUE(square.capsule_hits({-3, 0.5f, 3, 0.5f, 0}, {0, 0}));  // a bare segment through it
    EXPECT_FALSE(capsules_touch({0, 0, 1, 0, 0.4}, {0, 1, 1, 1, 0.6}));
    EXPECT_TRUE(capsules_touch({0, 0, 1, 0, 0.4}, {0, 1, 1, 1, 0.61}));

    shape_contact_s contact{0, 0, 1e9};
    // Circle at (1, 0.5) of radius 0.25 against a segment on the x axis with radius 0.5.
    ASSERT_TRUE(circle_capsule_contact(0.25f, {0, 0, 2, 0, 0.5}, {-1, -0.5f}, &contact));
    EXPECT_NEAR(contact.depth, 0.5 - 0.75 - 0.001, 1e-6);
    EXPECT_EQ(contact.nx, 0);
    EXPECT_GT(contact.ny, 0);  // towards the circle's side
    EXPECT_FALSE(circle_capsule_contact(0.25f, {0, 0, 2, 0, 0.5}, {-1, -0.8f}, &contact));
}

// The square test that skips the edge tests for capsules clear of the square
// answers as the polygon test on the square's four corners: over seeded
// random capsules around, across and just off the square and its corners,
// and a table of edges (grazing at the radius, touching at a corner, bare
// segments, negative and non-finite values).
TEST(Shape, SquareCapsuleAgreesWithPolygonTest) {
    const auto plain = [](float h, const capsule_s& c) {
        const shape_point_s square[4] = {{-h, -h}, {-h, h}, {h, h}, {h, -h}};
        return polygon_capsule_hit(square, 4, c);
    };
    const float inf = INFINITY, nan = NAN;
    const struct {
        float h;
        capsule_s c;
        bool hit;
    } table[] = {
        {0.5f, {-3, 0, 3, 0, 0.1}, true},          // across the middle
        {0.5f, {-3, 0.7f, 3, 0.7f, 0.25}, true},   // within the radius of the top edge
        {0.5f, {-3, 0.7f, 3, 0.7f, 0.15}, false},  // just beyond it
        {0.5f, {1.5f, 0, 2.5f, 0, 1.0}, false},    // the gap exactly the radius: not closer
        {0.5f, {1.5f, 0, 2.5f, 0, 1.01}, true},
        {0.5f, {1, 1, 2, 2, 0.70}, false},         // towards a corner, short of it
        {0.5f, {1, 1, 2, 2, 0.71}, true},
        {0.5f, {-0.2f, 0.1f, 0.2f, 0.1f, 0}, true},  // wholly inside, no radius
        {0.5f, {0.5f, -2, 0.5f, 2, 0}, false},     // a bare segment along an edge's line
        {0.5f, {0.6f, -2, 0.6f, 2, -0.2}, true},   // a negative radius counts as its size
        {0.5f, {0.9f, -2, 0.9f, 2, -0.2}, false},
        {0.5f, {5, 5, 6, 6, inf}, true},           // not finite: the edge tests decide
        {0.5f, {nan, 5, 6, 6, 0.1}, plain(0.5f, {nan, 5, 6, 6, 0.1})},
        {0.5f, {5, 5, inf, 6, 0.1}, plain(0.5f, {5, 5, inf, 6, 0.1})},
        {0.0f, {-1, 0, 1, 0, 0}, plain(0.0f, {-1, 0, 1, 0, 0})},  // a square of no size
    };
    for (const auto& row : table) {
        EXPECT_EQ(square_capsule_hit(row.h, row.c), row.hit)
            << row.h << ": " << row.c.x0 << "," << row.c.y0 << " " << row.c.x1 << "," << row.c.y1 << " r "
            << row.c.radius;
        EXPECT_EQ(square_capsule_hit(row.h, row.c), plain(row.h, row.c));
    }

    std::uint32_t state = 20261218u;
    const auto uniform = [&state](float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (int i = 0; i < 200000; ++i) {
        const float h = i % 5 == 0 ? uniform(0.0f, 3.0f) : 0.5f;
        // Half the capsules start near a corner or an edge, where the bounds
        // test and the edge tests are closest to disagreeing.
        const float spread = i % 2 == 0 ? 4.0f * h + 2.0f : 0.05f;
        const float ax = (i % 2 == 0 ? 0.0f : h) + uniform(-spread, spread);
        const float ay = (i % 2 == 0 ? 0.0f : (i % 4 == 1 ? h : -h)) + uniform(-spread, spread);
        const capsule_s c{ax, ay, ax + uniform(-3, 3), ay + uniform(-3, 3), double{uniform(-0.2f, 1.5f)}};
        ASSERT_EQ(square_capsule_hit(h, c), plain(h, c))
            << i << ": h " << h << " " << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1 << " r " << c.radius;
    }
}

// A file provider over named byte blocks in memory.
class MemoryFiles : public servfile_c {
public:
    explicit MemoryFiles(std::map<std::string, std::vector<std::uint8_t>> files)
        : files_(std::move(files)) {}
    void* open(const char* name) override {
        auto it = files_.find(name);
        return it == files_.end() ? nullptr : &it->second;
    }
    void close(void*) override {}
    std::uint32_t size(void* h) override {
        return static_cast<std::uint32_t>(static_cast<std::vector<std::uint8_t>*>(h)->size());
    }
    const void* buffer(void* h) override { return static_cast<std::vector<std::uint8_t>*>(h)->data(); }

private:
    std::map<std::string, std::vector<std::uint8_t>> files_;
};

TEST(Shape, CreateFromFilesAndReportFailures) {
    auto bad = circle_file(1, 0, 0);
    bad.push_back(0);
    set_file_provider(std::make_unique<MemoryFiles>(std::map<std::string, std::vector<std::uint8_t>>{
        {"rock.clsf", polygon_file({kSquare})}, {"bad.clsf", bad}, {"2x.clsf", circle_file(3, 0, 0)}}));
    servlib_test::hook_capture_c hooks;
    std::unique_ptr<shape_c> rock(shape_c::create(" rock.clsf ", 0, 0));
    ASSERT_NE(rock, nullptr);
    EXPECT_EQ(rock->polygon_count(), 1u);
    // A name that begins with digits is a name, not a radius.
    std::unique_ptr<shape_c> named(shape_c::create("2x.clsf", 0, 0));
    ASSERT_NE(named, nullptr);
    EXPECT_FLOAT_EQ(named->get_radius(), 3.0f);
    EXPECT_TRUE(hooks.warnings().empty());

    EXPECT_EQ(shape_c::create("missing.clsf", 0, 0), nullptr);
    ASSERT_EQ(hooks.warnings().size(), 1u);
    EXPECT_EQ(hooks.warnings()[0], "colshape not found or corrupted: missing.clsf");
    ASSERT_EQ(hooks.debug_prints().size(), 1u);
    EXPECT_EQ(hooks.debug_prints()[0], "colshape not found or corrupted: missing.clsf");

    EXPECT_EQ(shape_c::create("bad.clsf", 0, 0), nullptr);
    ASSERT_EQ(hooks.warnings().size(), 2u);
    EXPECT_EQ(hooks.warnings()[1], "colshape not found or corrupted: bad.clsf");
    // The loader names the fault before the factory's message.
    ASSERT_EQ(hooks.debug_prints().size(), 3u);
    EXPECT_NE(hooks.debug_prints()[1].find("bad.clsf"), std::string::npos);
    EXPECT_NE(hooks.debug_prints()[1].find("36 bytes"), std::string::npos);
    set_file_provider(nullptr);
}

TEST(Shape, MisuseIsReported) {
    servlib_test::hook_capture_c hooks;
    shape_c empty;
    EXPECT_FALSE(empty.contains_point({0, 0}));
    EXPECT_EQ(empty.get_radius(), 0.0f);
    EXPECT_EQ(empty.polygon_count(), 0u);
    ASSERT_EQ(hooks.errors().size(), 2u);
    EXPECT_EQ(hooks.errors()[0], "Shape not initialized");
    shape_c c = circle_shape(1, 0, 0);
    EXPECT_EQ(c.get_polygon(), nullptr);
    c.add_polygon(kSquare.data(), 4);
    EXPECT_TRUE(c.is_circle());
    ASSERT_EQ(hooks.errors().size(), 4u);
    EXPECT_EQ(hooks.errors()[2], "invalid shape type");
    EXPECT_EQ(hooks.errors()[3], "invalid shape type");
    // Contours: none for an empty shape (silently), a circle is reported.
    EXPECT_EQ(empty.get_contour_count(), 0u);
    EXPECT_EQ(hooks.errors().size(), 4u);
    EXPECT_EQ(c.get_contour_count(), 0u);
    ASSERT_EQ(hooks.errors().size(), 5u);
    EXPECT_EQ(hooks.errors()[4], "invalid shape type");
    shape_c two;
    two.add_polygon(kSquare.data(), 4);
    two.add_polygon(kSquare.data(), 3);
    EXPECT_EQ(two.get_contour_count(), 2u);
    EXPECT_EQ(hooks.errors().size(), 5u);
}

TEST(Shape, RandomDirectionIsFixedAfterFirstUse) {
    const shape_point_s a = random_direction();
    // Every use still draws from the process-wide generator.
    const std::uint32_t before = crt_random().state();
    const shape_point_s b = random_direction();
    EXPECT_EQ(crt_random().state(), before * 214013u + 2531011u);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_NEAR(std::hypot(a.x, a.y), 1.0, 1e-6);
}

}  // namespace

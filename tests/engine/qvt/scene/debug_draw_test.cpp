// Debug drawing of geometric records on the null device's call log: what
// each drawing sends, and the corners of an oriented box.
#include "engine/qvt/scene/debug_draw.h"

#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/geom/colmesh_builder.h"
#include "engine/qvt/kernel/sine_table.h"
#include "engine/qvt/render/draw.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace null = platform::d3d9null;

namespace {

// Calls the debug drawing functions and checks what reaches the device by reading back the null
// device's call log. The fixture starts the sine table and the immediate drawing set-up, and
// draws() boils the log down to one "type:count" text per DrawPrimitive call, which the tests
// compare with hand-counted figures. The log is shared and keeps growing, so it has to be cleared
// between drawings that are judged separately. The types are Direct3D's: 1 is a point list, 2 a
// line list and 4 a triangle list.
class DebugDrawTest : public render_test::ImmediateDrawTest {
protected:
    void SetUp() override {
        // A failed start leaves SetUp here, before the base fixture is set up. TearDown undoes the
        // two in the reverse order.
        ASSERT_TRUE(ModuleSinCos_c::Instance()->Initialize());
        ImmediateDrawTest::SetUp();
    }
    void TearDown() override {
        ImmediateDrawTest::TearDown();
        ModuleSinCos_c::Instance()->Shutdown();
    }
    // The counts of the draw calls, as "type:count".
    static std::vector<std::string> draws() {
        std::vector<std::string> out;
        for (const auto& l : null::call_log()) {
            // The prefix is 14 characters long, so the type starts at index 14 and runs to the
            // first comma. The count lies between the last space and the closing bracket:
            // "DrawPrimitive(2, 0, 51)" gives "2:51".
            if (l.rfind("DrawPrimitive(", 0) != 0) continue;
            const std::string type = l.substr(14, l.find(',') - 14);
            out.push_back(type + ":" + l.substr(l.rfind(' ') + 1, l.size() - l.rfind(' ') - 2));
        }
        return out;
    }
};

TEST_F(DebugDrawTest, EachDrawingSendsItsPrimitives) {
    const BoundSphere_t sphere{{1, 2, 3, 1}, 2.0f};
    const BoundingBox_t box{{0, 0, 0, 1}, {1, 2, 3, 1}};
    const Cylinder_t cylinder{{0, 0, 0, 1}, {0, 4, 0, 0}, 1.0f};
    const Triangle_t triangle{{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    const Vec4_t a{0, 0, 0, 1}, b{1, 1, 1, 1};
    BoundCone_t cone{};
    cone.direction[2] = 1.0;
    cone.angle = 0.5;
    struct Case {
        const char* name;
        void (*draw)(const void*);
        std::vector<std::string> expected;
    };
    // The lambdas below capture nothing, so that they convert to plain function pointers; whatever
    // they draw has to reach them through this record.
    struct Args {
        const BoundSphere_t* sphere;
        const BoundingBox_t* box;
        const Cylinder_t* cylinder;
        const Triangle_t* triangle;
        const Vec4_t* a;
        const Vec4_t* b;
        const BoundCone_t* cone;
    } args{&sphere, &box, &cylinder, &triangle, &a, &b, &cone};
    const Case cases[] = {
        // Three circles of 16 segments and three diameters: 102 vertices.
        {"sphere", [](const void* p) { DebugDrawSphere(static_cast<const Args*>(p)->sphere, 0xFFFFFFFF); }, {"2:51"}},
        {"box", [](const void* p) { DebugDrawBoxRotY(static_cast<const Args*>(p)->box, 1, 0.3f); }, {"2:12"}},
        // The axis, then nine rounds of three lines.
        {"cylinder", [](const void* p) { DebugDrawCylinder(static_cast<const Args*>(p)->cylinder, 1, 8); },
         {"2:1", "2:27"}},
        {"outline", [](const void* p) { DebugDrawTriangleOutline(static_cast<const Args*>(p)->triangle, 1); }, {"2:3"}},
        {"triangle", [](const void* p) { DebugDrawTriangle(static_cast<const Args*>(p)->triangle, 1); }, {"4:1"}},
        // Eight bands of 17 steps, two lines a step.
        {"wire", [](const void* p) { DebugDrawSphereWire(static_cast<const Args*>(p)->sphere, 1); }, {"2:272"}},
        {"point", [](const void* p) { DebugDrawPoint(static_cast<const Args*>(p)->a, 1); }, {"1:1"}},
        {"flag", [](const void* p) { DebugDrawFlag(static_cast<const Args*>(p)->a, 2.0f, 1); }, {"2:3"}},
        {"cone", [](const void* p) { DebugDrawBoundCone(static_cast<const Args*>(p)->cone, 1, 3.0f, 6); }, {"2:12"}},
        {"plane", [](const void* p) { DebugDrawPlane(static_cast<const Args*>(p)->a, static_cast<const Args*>(p)->b, 1.0f, 1); },
         {"2:5"}},
        {"elliptic", [](const void* p) {
             const Args* q = static_cast<const Args*>(p);
             DebugDrawEllipticCylinder(q->a, &q->cylinder->axis, 1.0f, 2.0f, 1, 0.5f);
         },
         {"2:1", "2:51"}},
    };
    for (const Case& c : cases) {
        // draws() reads the whole log, so without this a case would also see the calls of the
        // cases before it.
        null::call_log().clear();
        c.draw(&args);
        EXPECT_EQ(draws(), c.expected) << c.name;
    }
}

TEST_F(DebugDrawTest, OrientedBoxCornersFollowTheirBits) {
    // Axes x, y, z; half sizes 1, 2, 3 about (10, 20, 30).
    const OrientedBox_t box{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {10, 20, 30}, {1, 2, 3}};
    Vec4_t corners[8];
    OrientedBox_GetCorners(&box, corners);
    // The bit order is axis 0, 2, 1, not 0, 1, 2. Corner 5 has bits 0 and 2 set: x is 10 + 1 = 11,
    // z is 30 - 3 = 27 and y is 20 + 2 = 22.
    for (int k = 0; k < 8; ++k) {
        // Bit 0 picks along axis 0, bit 1 along axis 2, bit 2 along axis 1.
        EXPECT_FLOAT_EQ(corners[k].x, (k & 1) ? 11.0f : 9.0f) << k;
        EXPECT_FLOAT_EQ(corners[k].z, (k & 2) ? 33.0f : 27.0f) << k;
        EXPECT_FLOAT_EQ(corners[k].y, (k & 4) ? 22.0f : 18.0f) << k;
        EXPECT_FLOAT_EQ(corners[k].w, 1.0f);
    }
    null::call_log().clear();
    DebugDrawOrientedBox(&box, 1);
    EXPECT_EQ(draws(), std::vector<std::string>{"2:12"});
}

TEST_F(DebugDrawTest, CollisionMeshTrianglesAndOnlyUnclippedNodeSpheres) {
    ColMesh_t* mesh = ColMeshLoad(nullptr);
    ASSERT_NE(mesh, nullptr);
    ColMeshGenerator_c generator;
    generator.AddTriangle({0, 0, 0, 1}, {1, 0, 0, 1}, {0, 0, 1, 1});
    generator.AddTriangle({0, 1, 0, 1}, {1, 1, 0, 1}, {0, 1, 1, 1});
    ASSERT_TRUE(ColMeshAdoptPart(mesh, 2, generator.Build()));

    // The part sits in slot 2, so bit 2 of the mask selects it. Its two triangles go out in a
    // single call.
    DebugDrawColMesh(mesh, false, true, true, 1u << 2);
    EXPECT_EQ(draws(), std::vector<std::string>{"4:2"});  // every node has clip planes: no sphere
    null::call_log().clear();
    DebugDrawColMesh(mesh, false, true, false, 1u << 3);  // another slot: nothing
    EXPECT_EQ(draws(), std::vector<std::string>{});

    // A zeroed first plane makes the node count as unclipped, so its sphere is now drawn, with the
    // same 51 lines as in the table above.
    std::memset(&mesh->parts[2]->nodes[0].clipPlanes[0], 0, sizeof(Vec4_t));
    null::call_log().clear();
    DebugDrawColMesh(mesh, false, false, true, 0);  // spheres ignore the mask
    EXPECT_EQ(draws(), std::vector<std::string>{"2:51"});

    null::call_log().clear();
    DebugDrawMeshCollision(nullptr, mesh, nullptr, false, ~0u);  // no instance: nothing, even with a mesh
    EXPECT_EQ(draws(), std::vector<std::string>{});
    // A null mesh is accepted and draws nothing, even with every slot selected.
    DebugDrawColMesh(nullptr, false, true, true, ~0u);
    EXPECT_EQ(draws(), std::vector<std::string>{});
    mesh->ReleaseRef();
}

TEST_F(DebugDrawTest, PathStripBandsAndPosts) {
    // Stands in memory as the path record does: the count, then 12 bytes of padding that put the
    // points at offset 16. Three points make two stretches, hence two quads.
    struct {
        std::uint32_t count;
        std::uint32_t pad[3];
        Vec4_t points[3];
    } path{3, {}, {{0, 5, 0, 1}, {1, 6, 0, 1}, {2, 7, 0, 1}}};
    const Vec4_t up{0, 2, 0, 0};
    DebugDrawPathStrip(&path, 0x80FF0000, 0xFFFFFFFF, &up);
    // Two quads of two triangles, then posts at all points but the last.
    EXPECT_EQ(draws(), (std::vector<std::string>{"4:4", "2:2"}));
}

}  // namespace

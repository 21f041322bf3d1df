#include "engine/qvt/geom/colmesh_builder.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/kernel/fatal_error.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

Vec4_t BuilderPoint(float x, float y, float z) { return Vec4_t{x, y, z, 1.0f}; }

// The corners of every triangle of a node's subtree.
void BuilderSubtreeCorners(const ColMeshPart_t& part, const ColMeshNode_t* node, std::vector<ColMeshVertex_t>& out) {
    if (node == nullptr) return;
    for (std::int32_t k = 0; k < node->TriangleCount(); ++k)
        for (int j = 0; j < 3; ++j) out.push_back(part.Corner(node->triangleList[k], j));
    BuilderSubtreeCorners(part, node->spanning, out);
    BuilderSubtreeCorners(part, node->back, out);
    BuilderSubtreeCorners(part, node->front, out);
}

// Checks what every built part must hold: node 0 the root with the first
// list, lists that tile the triangle array in node order, children after
// their parent, and spheres and clip planes around each subtree's corners.
void ExpectWellFormed(const ColMeshPart_t& part) {
    ASSERT_GT(part.nodeCount, 0);
    EXPECT_EQ(part.nodes[0].triangleList == nullptr || part.nodes[0].triangleList == part.triangles, true);
    std::int32_t listed = 0;
    for (std::int32_t i = 0; i < part.nodeCount; ++i) {
        const ColMeshNode_t& n = part.nodes[i];
        if (n.triangleList != nullptr) {
            EXPECT_EQ(n.triangleList - part.triangles, listed) << "node " << i;
            for (std::int32_t k = 0; k < n.TriangleCount(); ++k)
                EXPECT_EQ(n.triangleList[k].followCount, n.TriangleCount() - 1 - k) << "node " << i;
            listed += n.TriangleCount();
        }
        for (const ColMeshNode_t* child : {n.spanning, n.back, n.front}) {
            if (child != nullptr) {
                EXPECT_GT(child - part.nodes, i);
            }
        }
        std::vector<ColMeshVertex_t> corners;
        BuilderSubtreeCorners(part, &n, corners);
        ASSERT_FALSE(corners.empty()) << "node " << i;
        for (const ColMeshVertex_t& c : corners) {
            const float dx = c.x - n.sphere.centre.x, dy = c.y - n.sphere.centre.y, dz = c.z - n.sphere.centre.z;
            EXPECT_LE(std::sqrt(dx * dx + dy * dy + dz * dz), n.sphere.radius + 1e-4f) << "node " << i;
            for (const Vec4_t& plane : n.clipPlanes)
                EXPECT_LE(plane.x * c.x + plane.y * c.y + plane.z * c.z + plane.w, 1e-4f) << "node " << i;
        }
        for (const Vec4_t& plane : n.clipPlanes)
            EXPECT_NEAR(plane.x * plane.x + plane.y * plane.y + plane.z * plane.z, 1.0f, 1e-5f) << "node " << i;
    }
    EXPECT_EQ(listed, part.triangleCount);
}

// A small triangle around (x, y, z) tilted by its own angle, so that no two
// of a set share a plane.
void AddTilted(ColMeshGenerator_c& g, float x, float y, float z, float tilt) {
    g.AddTriangle(BuilderPoint(x, y, z), BuilderPoint(x + 0.5f, y + tilt, z), BuilderPoint(x, y + 0.1f * tilt, z + 0.5f));
}

}  // namespace

TEST(ColMeshBuilder, WeldsCornersAndDropsRepeatsButNotReversals) {
    ColMeshGenerator_c g;
    const Vec4_t a = BuilderPoint(0, 0, 0), b = BuilderPoint(1, 0, 0), c = BuilderPoint(0, 0, 1);
    g.AddTriangle(a, b, c);
    g.AddTriangle(a, b, c);
    g.AddTriangle(b, c, a);  // rotated: the same triangle
    g.AddTriangle(c, a, b);
    EXPECT_EQ(g.TriangleCount(), 1);
    g.AddTriangle(a, c, b);  // reversed: another one
    EXPECT_EQ(g.TriangleCount(), 2);
    EXPECT_EQ(g.Triangles()[0].followCount, 1);  // the word a new triangle carries
    EXPECT_EQ(g.VertexCount(), 3);

    // 0.005 apart (squared 0.000025) welds, 0.02 apart (0.0004) does not.
    EXPECT_EQ(g.AddVertex(BuilderPoint(1.005f, 0, 0)), 1);
    EXPECT_EQ(g.AddVertex(BuilderPoint(1.02f, 0, 0)), 3);
    // Two corners welded together: the triangle is dropped.
    g.AddTriangle(a, BuilderPoint(0.001f, 0, 0), BuilderPoint(0, 1, 0));
    EXPECT_EQ(g.TriangleCount(), 2);

    // Reset empties the lists; an empty generator builds nothing.
    g.Reset();
    EXPECT_EQ(g.VertexCount(), 0);
    EXPECT_EQ(g.Build(), nullptr);
}

TEST(ColMeshBuilder, SmallListsStayLeavesAndCoplanarOnesShareTheirNode) {
    struct Case {
        int triangles;
        bool coplanar;
        std::int32_t nodes;
    } cases[] = {{15, false, 1}, {16, true, 1}, {1, false, 1}};
    for (const Case& c : cases) {
        ColMeshGenerator_c g;
        for (int i = 0; i < c.triangles; ++i) {
            if (c.coplanar)
                g.AddTriangle(BuilderPoint(2.0f * i, 0, 0), BuilderPoint(2.0f * i + 1, 0, 0), BuilderPoint(2.0f * i, 0, 1));
            else
                AddTilted(g, 2.0f * i, static_cast<float>(i % 3), 0.0f, 0.2f + 0.1f * i);
        }
        ColMeshPart_t* part = g.Build();
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(g.Build(), part);  // built once
        EXPECT_EQ(part->nodeCount, c.nodes) << c.triangles;
        EXPECT_EQ(part->nodes[0].TriangleCount(), c.triangles);
        EXPECT_EQ(part->nodes[0].spanning, nullptr);
        EXPECT_EQ(part->nodes[0].back, nullptr);
        EXPECT_EQ(part->nodes[0].front, nullptr);
        ExpectWellFormed(*part);
        ColMeshBuiltPartFree(part);
    }
}

TEST(ColMeshBuilder, TheSplitterScoreBalancesSidesAndRewardsCoplanarTriangles) {
    // A large horizontal triangle first, five tilted ones above and five
    // below: it scores |5 - 5| + 10 * 0 - 3 * 1 = -3, and no other candidate
    // (each alone in its plane) scores lower.
    ColMeshGenerator_c g;
    g.AddTriangle(BuilderPoint(-50, 0, -50), BuilderPoint(-50, 0, 50), BuilderPoint(50, 0, 0));
    for (int i = 0; i < 5; ++i) AddTilted(g, 3.0f * i, 1.5f, 0.0f, 0.1f + 0.05f * i);
    for (int i = 0; i < 5; ++i) AddTilted(g, 3.0f * i, -1.5f, 0.0f, 0.12f + 0.05f * i);
    std::vector<std::int32_t> list(11);
    for (int i = 0; i < 11; ++i) list[static_cast<std::size_t>(i)] = i;
    const ColMeshGenerator_c::Splitter_t s = g.ChooseSplitter(list);
    EXPECT_EQ(s.position, 0);
    EXPECT_EQ(s.behind + s.front, 10);
    EXPECT_EQ(s.behind, 5);
    EXPECT_EQ(s.spanning, 0);
    EXPECT_EQ(s.score, -3);

    // With a coplanar weight of 0 the balance alone decides: still 0 for the
    // big one, still first among equals.
    ColMeshGenerator_c::SetCoplanarWeight(0);
    EXPECT_EQ(g.ChooseSplitter(list).score, 0);
    EXPECT_EQ(ColMeshGenerator_c::SetCoplanarWeight(3), 3);
}

TEST(ColMeshBuilder, BigSoupsBuildATreeWhoseBoundsHoldEverySubtree) {
    // A cube (12 triangles) and a seeded soup of 300 triangles in and around it.
    ColMeshGenerator_c g;
    const float v[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    auto corner = [&](int i) { return BuilderPoint(v[i][0] * 8 - 4, v[i][1] * 8 - 4, v[i][2] * 8 - 4); };
    for (const auto& f : faces) {
        g.AddTriangle(corner(f[0]), corner(f[1]), corner(f[2]));
        g.AddTriangle(corner(f[0]), corner(f[2]), corner(f[3]));
    }
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-5.0f, 5.0f);
    for (int i = 0; i < 300; ++i)
        g.AddTriangle(BuilderPoint(coordinate(random), coordinate(random), coordinate(random)),
                      BuilderPoint(coordinate(random), coordinate(random), coordinate(random)),
                      BuilderPoint(coordinate(random), coordinate(random), coordinate(random)));
    ColMeshPart_t* part = g.Build();
    ASSERT_NE(part, nullptr);
    EXPECT_GT(part->nodeCount, 1);
    EXPECT_EQ(part->triangleCount, 312);
    EXPECT_EQ(part->vertexCount, g.VertexCount());
    ExpectWellFormed(*part);

    // Into a mesh slot, saved as 2.2 and read back: the loader accepts it
    // (it checks every index and list) and finds the same records.
    const std::string dir = testing::TempDir() + "colmesh_builder_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/built.cms";
    ColMesh_t* mesh = ColMeshLoad(nullptr);
    ASSERT_TRUE(ColMeshAdoptPart(mesh, 2, part));
    EXPECT_FALSE(ColMeshAdoptPart(mesh, 7, part));  // no such slot
    EXPECT_EQ(mesh->totalTriangles, 312u);
    EXPECT_EQ(mesh->parts[2]->triangles, mesh->triangleBlock);
    ExpectWellFormed(*mesh->parts[2]);
    ASSERT_TRUE(ColMeshSave(mesh, path.c_str()));
    ASSERT_TRUE(FileAddOneFile(path.c_str()));
    ColMesh_t* loaded = ColMeshLoad("built.cms");
    ASSERT_NE(loaded, nullptr);
    const ColMeshPart_t* back = loaded->parts[2];
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->nodeCount, part->nodeCount);
    for (std::int32_t i = 0; i < part->nodeCount; ++i) {
        const ColMeshNode_t &a = part->nodes[i], &b = back->nodes[i];
        EXPECT_EQ(a.TriangleCount(), b.TriangleCount());
        EXPECT_EQ(a.sphere.radius, b.sphere.radius);
        for (int p = 0; p < 6; ++p) EXPECT_EQ(a.clipPlanes[p].w, b.clipPlanes[p].w);
    }
    ExpectWellFormed(*back);

    // A second part in another slot: the block holds both, in slot order.
    ColMeshGenerator_c second;
    AddTilted(second, 0, 0, 0, 0.3f);
    ColMeshPart_t* small = second.Build();
    ASSERT_TRUE(ColMeshAdoptPart(mesh, 0, small));
    EXPECT_EQ(mesh->totalTriangles, 313u);
    EXPECT_EQ(mesh->parts[0]->triangles, mesh->triangleBlock);
    EXPECT_EQ(mesh->parts[2]->triangles, mesh->triangleBlock + 1);
    ExpectWellFormed(*mesh->parts[2]);

    loaded->ReleaseRef();
    mesh->ReleaseRef();
    FileRemoveAll();
    std::filesystem::remove_all(dir);
}

/*
 * Checks how collision meshes are written, loaded, cached and refused, how their batches and
 * adjacency are built, and how the geometry module handles the cache at shutdown. Most file tests
 * take a mesh from MakeMesh or a hand-made byte image, write it to a temporary directory, register
 * it with FileAddOneFile and load it back by bare name through ColMeshLoad. Registration has to
 * come before the load, because a name that is not registered yields null. Refusal messages arrive
 * through a warning callback that fills one global list, which the fixture clears for each test.
 * The batch and adjacency tests work on meshes in memory and touch no files.
 */
#include "engine/qvt/geom/colmesh.h"

#include "colmesh_fixture.h"
#include "engine/display/render_mode.h"
#include "engine/qvt/geom/geom_module.h"
#include "engine/qvt/geom/screen.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "platform/dinput/input_feed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace colmesh_test;

namespace {

// Global because the callback is a plain function pointer and has no object to write to. Tests in
// the fixture share it, so a test that counts warnings clears it before each load.
std::vector<std::string> g_colmeshWarnings;
void CollectColmeshWarning(const char* text) { g_colmeshWarnings.push_back(text); }

// A file image written field by field, to state the layout independently of
// the writer and to make files the writer would never make.
struct ColMeshFileBytes {
    std::vector<std::uint8_t> data;
    template <class T>
    ColMeshFileBytes& put(T v) {
        // Copies the value's own bytes, so the field width follows from T. A bare literal 0 would
        // add four bytes, which is why the 16-bit and 32-bit constants below name their type.
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        data.insert(data.end(), p, p + sizeof v);
        return *this;
    }
    ColMeshFileBytes& zeros(std::size_t n) {
        data.insert(data.end(), n, 0);
        return *this;
    }
};

// One version 2.1 part: a triangle of vertices 0, 1, 2 in one root node,
// with the fields a case may spoil.
struct ColMeshRawPart {
    // The refusal test expects -1 and 7 to be rejected, and two parts in one slot as well.
    std::int32_t slot = 0;
    std::int32_t vertexCount = 3;
    std::uint16_t index2 = 2;
    // Number of triangles after the first one in the node's list: 0 stands for a list of one
    // triangle, 1 for a list of two.
    std::uint16_t followCount = 0;
    // Index of a child node, with -1 for no child. The part has a single node, so 0 would make the
    // root its own child and 1 would point past the end.
    std::int32_t front = -1;
    std::int32_t list = 0;
};

// The total is passed separately from the parts so that the header can contradict them. With
// cutShort the closing byte is left out, and the file ends one byte early while everything before
// it stays valid.
ColMeshFileBytes ColMeshRawFile(std::uint32_t total, std::vector<ColMeshRawPart> parts, bool cutShort = false) {
    ColMeshFileBytes b;
    b.put<std::uint32_t>(0x00020001u).put<std::uint32_t>(0x4BD5u).put(total).put<std::int32_t>(std::int32_t(parts.size()));
    for (const ColMeshRawPart& p : parts) {
        // Slot, then the two counts for triangles and nodes, both 1, then the vertex count.
        b.put(p.slot).put<std::int32_t>(1).put<std::int32_t>(1).put(p.vertexCount);
        // One triangle record of 8 bytes: three 16-bit vertex indices and the follow count.
        b.put<std::uint16_t>(0).put<std::uint16_t>(1).put(p.index2).put(p.followCount);
        b.zeros(16).put(0.0f).put(0.0f).put(0.0f).put(2.0f);  // plane, sphere
        // Closes the node record: 16 bytes of plane, 16 of sphere and these four links make 48.
        b.put(p.front).put<std::int32_t>(-1).put<std::int32_t>(-1).put(p.list);
        // Writes as many vertices as the part claims, even 65537 of them, so an excessive count is
        // refused for its value and not because data runs out. The odd vertices get z = 1, which
        // gives the triangle (0,0,0), (1,0,1), (2,0,0) an area.
        for (std::int32_t v = 0; v < p.vertexCount; ++v) b.put(float(v)).put(0.0f).put(float(v & 1));
    }
    if (!cutShort) b.put<std::uint8_t>(0);
    return b;
}

// Two triangles sharing the edge 1-2 in slot 1, one more in slot 4 whose
// edge touches the first part's vertex positions.
std::vector<PartSpec> ColMeshTwoParts() {
    PartSpec a;
    a.slot = 1;
    a.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    a.triangles = {{0, 1, 2}, {2, 1, 3}};
    PartSpec b;
    b.slot = 4;
    b.vertices = {{1, 1, 0}, {0, 1, 0}, {0, 2, 0}};
    b.triangles = {{0, 1, 2}};
    // Slot 4 comes before slot 1 on purpose: a result in slot order then shows that the code sorts
    // by slot and does not merely keep the input order.
    return {b, a};
}

// Gives each test its own directory and a warning callback that is registered for the length of
// that test.
class ColMeshTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the template has to sit in a writable
        // string, which then holds the real path.
        dir_ = testing::TempDir() + "colmesh_XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        g_colmeshWarnings.clear();
        WarningCallbacks().Add(&CollectColmeshWarning);
    }
    void TearDown() override {
        WarningCallbacks().Remove(&CollectColmeshWarning);
        // Drops the file registrations before their files vanish, so the next test does not find
        // names that lead into a deleted directory.
        FileRemoveAll();
        std::filesystem::remove_all(dir_);
    }

    std::string Path(const char* name) const { return dir_ + "/" + name; }

    // Writes the mesh in the given version and registers the file.
    void Write(const ColMesh_t* mesh, const char* name, std::uint32_t version) {
        Writeable_c out(Path(name).c_str(), version);
        // A failed ASSERT leaves this helper but not the calling test, which goes on and then
        // fails at its load.
        ASSERT_TRUE(out.Open());
        ColMeshSerialize(out, const_cast<ColMesh_t*>(mesh));
        ASSERT_FALSE(out.HasError());
        ASSERT_TRUE(out.Close());
        ASSERT_TRUE(FileAddOneFile(Path(name).c_str()));
    }
    void WriteBytes(const char* name, const ColMeshFileBytes& b) {
        // The stream is a temporary that is destroyed at the end of this statement. That flushes
        // and closes the file before it is registered on the next line.
        std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(b.data.data()),
                                                          static_cast<std::streamsize>(b.data.size()));
        ASSERT_TRUE(FileAddOneFile(Path(name).c_str()));
    }
    std::vector<char> Read(const char* name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
};

}  // namespace

TEST_F(ColMeshTest, LabelWordAndVersionTwoZeroGathersTheBlockInSlotOrder) {
    // Ties the constant that ColMeshRawFile writes to the hash the serializer computes from the
    // type name.
    EXPECT_EQ(Serializeable_c::LabelHash("ColMesh_t"), 0x4BD5u);
    ColMesh_t* source = MakeMesh(ColMeshTwoParts(), true);
    Write(source, "old.cms", 0x00020000u);
    const std::vector<char> bytes = Read("old.cms");
    ASSERT_GE(bytes.size(), 12u);
    // 0x4BD5 stored as a little-endian 32-bit word, right after the four version bytes.
    EXPECT_EQ(std::memcmp(bytes.data() + 4, "\xD5\x4B\x00\x00", 4), 0);
    std::int32_t partCount = 0;
    std::memcpy(&partCount, bytes.data() + 8, 4);  // no total in 2.0
    EXPECT_EQ(partCount, 2);

    testing::internal::CaptureStdout();
    ColMesh_t* mesh = ColMeshLoad("old.cms");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(mesh, nullptr);
    // The same line is expected twice for a mesh of two parts with one node each. The comparison
    // is exact, so any other text on stdout during the load fails the test.
    EXPECT_EQ(out,
              "warning: cms old.cms has no clip planes at nodes, needs to be re-exported\n"
              "warning: cms old.cms has no clip planes at nodes, needs to be re-exported\n");
    // A 2.0 file stores no total, so the loader has to add the parts up: 2 + 1 = 3.
    EXPECT_EQ(mesh->totalTriangles, 3u);
    EXPECT_EQ(mesh->adjacency, nullptr);
    ASSERT_NE(mesh->parts[1], nullptr);
    ASSERT_NE(mesh->parts[4], nullptr);
    // Slot 1's two triangles first, then slot 4's, whatever the part order.
    EXPECT_EQ(mesh->parts[1]->triangles, mesh->triangleBlock);
    // Parts do not own separate triangle arrays but point into one block. Slot 1 fills entries 0
    // and 1, so slot 4 starts at entry 2, the same number ColMeshPartBase returns below.
    EXPECT_EQ(mesh->parts[4]->triangles, mesh->triangleBlock + 2);
    EXPECT_EQ(mesh->triangleBlock[2].index2, 2);
    EXPECT_EQ(mesh->parts[4]->vertices[2].y, 2.0f);
    for (const ColMeshPart_t* part : {mesh->parts[1], mesh->parts[4]}) {
        ASSERT_EQ(part->nodeCount, 1);
        EXPECT_EQ(part->nodes[0].triangleList, part->triangles);
        // The file has no planes to read, so the loaded nodes must hold zeros and not leftover
        // memory.
        for (const Vec4_t& p : part->nodes[0].clipPlanes) EXPECT_TRUE(p.x == 0 && p.y == 0 && p.z == 0 && p.w == 0);
    }
    EXPECT_EQ(ColMeshPartBase(mesh, 4), 2);
    mesh->ReleaseRef();
    source->ReleaseRef();
}

TEST_F(ColMeshTest, VersionTwoOneCarriesAdjacencyAndTwoTwoRewritesIdentically) {
    ColMesh_t* source = MakeMesh(ColMeshTwoParts(), true);
    ColMeshBuildAdjacency(source);
    // Eight different values, so that a swapped or shifted component would show up in the
    // comparisons after loading.
    source->extraVector0 = Vec4_t{1, 2, 3, 4};
    source->extraVector1 = Vec4_t{5, 6, 7, 8};
    Write(source, "mid.cms", 0x00020001u);
    // Unlike Write, ColMeshSave takes no version. It produces the 2.2 layout, which holds the clip
    // planes and the extra vectors.
    ASSERT_TRUE(ColMeshSave(source, Path("new.cms").c_str()));
    ASSERT_TRUE(FileAddOneFile(Path("new.cms").c_str()));

    testing::internal::CaptureStdout();
    ColMesh_t* mid = ColMeshLoad("mid.cms");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("mid.cms has no clip planes"), std::string::npos);
    ASSERT_NE(mid, nullptr);
    ASSERT_NE(mid->adjacency, nullptr);
    // Three entries, one for each triangle of both parts together.
    for (std::uint32_t i = 0; i < 3; ++i) {
        for (int e = 0; e < 3; ++e) EXPECT_EQ(mid->adjacency[i].edge[e], source->adjacency[i].edge[e]);
        EXPECT_EQ(mid->adjacency[i].slot, source->adjacency[i].slot);
    }
    EXPECT_EQ(mid->extraVector0.x, 0.0f);  // 2.1 has no extra vectors

    testing::internal::CaptureStdout();
    ColMesh_t* mesh = ColMeshLoad("new.cms");
    // A 2.2 file brings its clip planes along, so the load must print nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->extraVector0.w, 4.0f);
    EXPECT_EQ(mesh->extraVector1.x, 5.0f);
    const ColMeshNode_t& root = mesh->parts[1]->nodes[0];
    // With x = 1 and w = -1 the plane reads x - 1 = 0, which is the largest x among slot 1's
    // vertices.
    EXPECT_EQ(root.clipPlanes[0].x, 1.0f);
    EXPECT_EQ(root.clipPlanes[0].w, -1.0f);
    EXPECT_EQ(root.clipPlanes[4].y, -1.0f);
    EXPECT_FLOAT_EQ(root.sphere.radius, source->parts[1]->nodes[0].sphere.radius);
    // Saving what was just loaded and comparing the bytes covers the whole file, including fields
    // that no single check above looks at.
    ASSERT_TRUE(ColMeshSave(mesh, Path("again.cms").c_str()));
    const std::vector<char> first = Read("new.cms"), second = Read("again.cms");
    EXPECT_EQ(first, second);
    // The node record of 2.2: 48 bytes, 8 reserved, 60 of oriented box, 96 of planes.
    const std::size_t node = 4 + 4 + 4 + 4 + 16 + 2 * 8 + 48;  // version, label, total, count, head, triangles
    // The offset is 16 + 16 + 16 + 48 = 96. It counts two triangles for the first part, so it
    // holds only while slot 1 is written ahead of slot 4. The 68 bytes that must be zero are the 8
    // reserved ones and the 60 of the box.
    ASSERT_GT(first.size(), node + 68);
    for (std::size_t i = node; i < node + 68; ++i) EXPECT_EQ(first[i], 0) << i;
    mid->ReleaseRef();
    mesh->ReleaseRef();
    source->ReleaseRef();
}

TEST_F(ColMeshTest, CacheSharesByNameAndForgetsOnLastRelease) {
    ColMesh_t* source = MakeMesh(ColMeshTwoParts(), true);
    ASSERT_TRUE(ColMeshSave(source, Path("rock.cms").c_str()));
    source->ReleaseRef();
    ASSERT_TRUE(FileAddOneFile(Path("rock.cms").c_str()));

    ColMesh_t* a = ColMeshLoad("rock.cms");
    ColMesh_t* b = ColMeshLoad("rock.cms");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // The second load hands out the same object and adds a reference, so each load needs its own
    // ReleaseRef.
    EXPECT_EQ(a->refCount, 2);
    EXPECT_STREQ(a->name.Get(), "rock.cms");
    EXPECT_TRUE(ColMeshIsLoaded("rock.cms"));
    b->ReleaseRef();
    EXPECT_TRUE(ColMeshIsLoaded("rock.cms"));
    a->ReleaseRef();
    // The cache keeps no reference of its own: once the last holder lets go, the name is forgotten
    // and the pointer must not be used again.
    EXPECT_FALSE(ColMeshIsLoaded("rock.cms"));

    // A null name asks for a new empty mesh that the caller owns, while an empty string is treated
    // as a failed load and gives null.
    ColMesh_t* empty = ColMeshLoad(nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->refCount, 1);
    EXPECT_EQ(empty->name.Get()[0], 0);
    EXPECT_EQ(empty->totalTriangles, 0u);
    for (const ColMeshPart_t* p : empty->parts) EXPECT_EQ(p, nullptr);
    ColMesh_t* other = ColMeshLoad(nullptr);
    EXPECT_NE(other, empty) << "null names are never cached";
    other->ReleaseRef();
    empty->ReleaseRef();
    EXPECT_EQ(ColMeshLoad(""), nullptr);

    // A missing file is not remembered: once it exists, it loads.
    EXPECT_EQ(ColMeshLoad("later.cms"), nullptr);
    EXPECT_FALSE(ColMeshIsLoaded("later.cms"));
    std::filesystem::copy_file(Path("rock.cms"), Path("later.cms"));
    ASSERT_TRUE(FileAddOneFile(Path("later.cms").c_str()));
    ColMesh_t* later = ColMeshLoad("later.cms");
    ASSERT_NE(later, nullptr);
    later->ReleaseRef();
}

TEST_F(ColMeshTest, RefusesFilesWhoseCountsDoNotHoldTogether) {
    struct Case {
        const char* what;
        ColMeshFileBytes file;
        // Part of the expected warning. Matching the words shows that the intended check refused
        // the file and not some other one.
        const char* says;
    };
    const ColMeshRawPart good;
    // Copies the good part and changes one field, so a refusal can be traced to that field.
    auto with = [&](auto change) {
        ColMeshRawPart p = good;
        change(p);
        return p;
    };
    // The order of the loader's checks shows in some rows. Eight parts all use slot 0, yet the
    // message must name the count, so the count is tested before duplicate slots. The row with
    // parts beyond the total moves its second part to slot 2 to stay clear of the duplicate check.
    // Indices have 16 bits and reach 65536 vertices, so 65537 is the first count that no index can
    // cover.
    const std::vector<Case> cases = {
        {"slot 7", ColMeshRawFile(1, {with([](ColMeshRawPart& p) { p.slot = 7; })}), "slot 7"},
        {"slot -1", ColMeshRawFile(1, {with([](ColMeshRawPart& p) { p.slot = -1; })}), "slot -1"},
        {"a slot twice", ColMeshRawFile(2, {good, good}), "slot 0 holds two parts"},
        {"eight parts", ColMeshRawFile(8, std::vector<ColMeshRawPart>(8, good)), "8 parts"},
        {"child beyond the nodes", ColMeshRawFile(1, {with([](ColMeshRawPart& p) { p.front = 1; })}), "child 1"},
        {"root as a child", ColMeshRawFile(1, {with([](ColMeshRawPart& p) { p.front = 0; })}), "reached twice"},
        {"list beyond the triangles", ColMeshRawFile(1, {with([](ColMeshRawPart& p) { p.list = 1; })}), "starts at triangle 1"},
        {"followCount beyond the part", ColMeshRawFile(1, {with([](ColMeshRawPart& p) { p.followCount = 1; })}), "lists 2 triangles"},
        {"vertex beyond the part", ColMeshRawFile(1, {with([](ColMeshRawPart& p) { p.index2 = 3; })}), "uses a vertex beyond"},
        {"parts beyond the total", ColMeshRawFile(1, {good, with([](ColMeshRawPart& p) { p.slot = 2; })}), "more triangles than"},
        {"parts short of the total", ColMeshRawFile(3, {good}), "hold 1 triangles, the file counts 3"},
        {"too many vertices", ColMeshRawFile(1, {with([](ColMeshRawPart& p) { p.vertexCount = 65537; })}), "65537 vertices"},
        {"cut short", ColMeshRawFile(1, {good}, true), "ends early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_colmeshWarnings.clear();
        WriteBytes("bad.cms", c.file);
        // The captured text is thrown away. Capturing just keeps the output of the expected
        // failures out of the test log.
        testing::internal::CaptureStdout();
        EXPECT_EQ(ColMeshLoad("bad.cms"), nullptr);
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ColMeshIsLoaded("bad.cms"));
        // One refusal gives exactly one warning. This has to be an ASSERT, because the next lines
        // read element 0.
        ASSERT_EQ(g_colmeshWarnings.size(), 1u);
        EXPECT_NE(g_colmeshWarnings[0].find("bad.cms"), std::string::npos) << g_colmeshWarnings[0];
        EXPECT_NE(g_colmeshWarnings[0].find(c.says), std::string::npos) << g_colmeshWarnings[0];
        // Each case rewrites the same file name, so the old registration is dropped before the
        // next image is registered.
        FileRemoveAll();
    }
    // The unspoilt image loads.
    g_colmeshWarnings.clear();
    // Shows that the base image is valid, without which the refusals above would prove nothing.
    WriteBytes("good.cms", ColMeshRawFile(1, {good}));
    testing::internal::CaptureStdout();
    ColMesh_t* mesh = ColMeshLoad("good.cms");
    testing::internal::GetCapturedStdout();
    ASSERT_NE(mesh, nullptr);
    // The clip-plane notice for older versions goes to stdout, which is captured here, and must
    // not reach the warning callbacks.
    EXPECT_TRUE(g_colmeshWarnings.empty());
    mesh->ReleaseRef();
}

// A batch takes up to eight triangles, so 17 split into 8, 8 and 1.
TEST(ColMeshBatches, SeventeenTrianglesMakeBatchesOfEightEightAndOne) {
    PartSpec p;
    for (int i = 0; i < 17; ++i) {
        // Triangle i gets its own vertices 3i to 3i + 2. The point (i + 1, 0, 0) still occurs in
        // two neighbouring triangles under different indices, so the zero masks checked at the end
        // show that sharing is judged by index and not by position.
        const auto v = static_cast<std::uint16_t>(p.vertices.size());
        p.vertices.push_back({float(i), 0, 0});
        p.vertices.push_back({float(i) + 1, 0, 0});
        p.vertices.push_back({float(i), 1, float(i)});
        p.triangles.push_back({v, std::uint16_t(v + 1), std::uint16_t(v + 2)});
    }
    ColMesh_t* mesh = MakeMesh({p});
    ColMeshBuildBatches(mesh);
    const ColMeshNode_t& node = mesh->parts[0]->nodes[0];
    EXPECT_EQ(node.TriangleCount(), 17);
    EXPECT_EQ(node.BatchCount(), 3);
    ASSERT_NE(node.batches, nullptr);
    // The third batch holds triangle 16 only: its sphere reaches its corners.
    const BoundSphere_t& last = node.batches[2].sphere;
    // The centre is the mean of the corners: x = (16 + 17 + 16) / 3 and z = (0 + 0 + 16) / 3.
    EXPECT_NEAR(last.centre.x, 16.0f + 1.0f / 3, 1e-4);
    EXPECT_NEAR(last.centre.z, 16.0f / 3, 1e-4);
    for (const auto& c : {p.vertices[48], p.vertices[49], p.vertices[50]}) {
        const float dx = c[0] - last.centre.x, dy = c[1] - last.centre.y, dz = c[2] - last.centre.z;
        EXPECT_LE(std::sqrt(dx * dx + dy * dy + dz * dz), last.radius + 1e-4f);
    }
    // The mean of 8 to 15 is 11.5, and the middle corner of each triangle, one further along x,
    // adds 1/3.
    EXPECT_NEAR(node.batches[1].sphere.centre.x, 11.5f + 1.0f / 3, 1e-4);  // triangles 8 to 15
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(node.batches[b].vertexSkipMask, 0u);
        EXPECT_EQ(node.batches[b].edgeSkipMask, 0u);
    }
    mesh->ReleaseRef();
}

TEST(ColMeshBatches, SharedCornersAndEdgesMarkTheLaterTriangle) {
    struct Case {
        const char* what;
        std::vector<std::array<std::uint16_t, 3>> triangles;
        // Three bits for each triangle of the batch: corner or edge k of triangle t is bit 3t + k.
        // In the first case the second triangle is (2, 1, 3); its corners 0 and 1 were already
        // used, which sets bits 3 and 4, and its edge 0 was too, which sets bit 3.
        std::uint32_t vertexMask, edgeMask;
    };
    const std::vector<Case> cases = {
        // Second triangle runs the shared edge 1-2 backwards as its edge 0 (2-1).
        {"edge reversed", {{0, 1, 2}, {2, 1, 3}}, 0b011'000, 0b001'000},
        // Same direction: (1, 2) is the second triangle's edge 0.
        {"edge same way", {{0, 1, 2}, {1, 2, 3}}, 0b011'000, 0b001'000},
        // Shared edge 0-2 (the first's edge 2) as the second's edge 2 (a, c).
        {"closing edge", {{0, 1, 2}, {0, 3, 2}}, 0b101'000, 0b100'000},
        {"one corner", {{0, 1, 2}, {3, 4, 0}}, 0b100'000, 0},
        {"apart", {{0, 1, 2}, {3, 4, 5}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PartSpec p;
        p.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}, {2, 2, 0}};
        p.triangles = c.triangles;
        ColMesh_t* mesh = MakeMesh({p});
        ColMeshBuildBatches(mesh);
        const ColMeshBatch_t& b = mesh->parts[0]->nodes[0].batches[0];
        EXPECT_EQ(b.vertexSkipMask, c.vertexMask);
        EXPECT_EQ(b.edgeSkipMask, c.edgeMask);
        mesh->ReleaseRef();
    }
    // Marks do not carry into the next batch: triangle 8 repeats triangle 7.
    PartSpec p;
    p.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Nine copies of one triangle fill a batch of eight and start a second. In the first, the 24
    // bits are set except the three of triangle 0, which gives 0xFFFFF8. Triangle 8 opens the
    // second batch and counts as new.
    p.triangles.assign(9, {0, 1, 2});
    ColMesh_t* mesh = MakeMesh({p});
    ColMeshBuildBatches(mesh);
    const ColMeshNode_t& node = mesh->parts[0]->nodes[0];
    EXPECT_EQ(node.batches[0].vertexSkipMask, 0xFFFFF8u);
    EXPECT_EQ(node.batches[0].edgeSkipMask, 0xFFFFF8u);
    EXPECT_EQ(node.batches[1].vertexSkipMask, 0u);
    EXPECT_EQ(node.batches[1].edgeSkipMask, 0u);
    mesh->ReleaseRef();
}

TEST(ColMeshAdjacency, NeighboursAreFoundAcrossParts) {
    ColMesh_t* mesh = MakeMesh(ColMeshTwoParts());
    // Edge k runs from corner k to the next one, and the last edge returns to corner 0. Neighbours
    // are numbered by position in the shared block and matched by where the corners lie, since
    // parts do not share vertex indices.
    ColMeshBuildAdjacency(mesh);
    ASSERT_NE(mesh->adjacency, nullptr);
    // Block order: slot 1's triangles 0, 1, then slot 4's triangle 2.
    const ColMeshAdjacency_t expected[3] = {
        {{kColMeshNone, 1, kColMeshNone}, 1},
        {{0, kColMeshNone, 2}, 1},  // its edge 2 (corners 3-2) is slot 4's edge 0
        {{1, kColMeshNone, kColMeshNone}, 4},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        for (int e = 0; e < 3; ++e) EXPECT_EQ(mesh->adjacency[i].edge[e], expected[i].edge[e]) << e;
        EXPECT_EQ(mesh->adjacency[i].slot, expected[i].slot);
    }
    // The first point is 0.005 off the true corner in z and still matches; the last is 0.02 off
    // and does not.
    const float a[3] = {1.0f, 1.0f, 0.005f}, b[3] = {0.0f, 1.0f, 0.0f}, far[3] = {0.0f, 1.0f, 0.02f};
    EXPECT_EQ(ColMeshFindNeighbour(mesh, 1, a, b), 2) << "within 0.01";
    EXPECT_EQ(ColMeshFindNeighbour(mesh, 1, a, far), kColMeshNone);
    EXPECT_EQ(ColMeshFindNeighbour(mesh, 2, b, a), 1) << "either direction, own triangle skipped";
    mesh->ReleaseRef();
}

TEST(ModuleGeom, ShutdownDropsOneReferenceOfEveryCachedMeshAndStartKeepsTheScreenSize) {
    const std::string dir = testing::TempDir() + "geommod_XXXXXX";
    std::string d = dir;
    ASSERT_NE(mkdtemp(d.data()), nullptr);
    ColMesh_t* source = MakeMesh(ColMeshTwoParts(), true);
    for (const char* name : {"a.cms", "b.cms"}) {
        ASSERT_TRUE(ColMeshSave(source, (d + "/" + name).c_str()));
        ASSERT_TRUE(FileAddOneFile((d + "/" + name).c_str()));
    }
    source->ReleaseRef();
    ColMesh_t* a = ColMeshLoad("a.cms");
    ColMesh_t* kept = ColMeshLoad("b.cms");
    // This brings b.cms to two references, while a.cms stays at one. Shutdown takes one from each,
    // so a is gone afterwards and must not be touched, but kept remains valid.
    kept->AddRef();  // a holder that outlives the module
    ASSERT_TRUE(a && kept);

    ModuleGeom_c* module = ModuleGeom_c::Instance();
    EXPECT_STREQ(module->GetName(), "ModuleGeom_c");
    ASSERT_TRUE(module->Initialize());
    module->Initialize();  // a second start still leaves one record
    platform::InputFeed::instance().setClientSize(800, 600);
    // Raises the event by hand, so that the handler registered by the module picks up the new
    // client size.
    RenderModeSetEvent().Call();
    std::int32_t w = 0, h = 0;
    Screen_GetSize(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    const std::size_t records = RenderModeSetEvent().size();

    module->Shutdown();
    EXPECT_FALSE(ColMeshIsLoaded("a.cms"));  // a's only reference went with the cache
    EXPECT_FALSE(ColMeshIsLoaded("b.cms"));
    EXPECT_EQ(kept->refCount, 1);
    kept->ReleaseRef();
    module->Initialize();
    // Shutting down and starting again must not add up handlers, so the count equals the one taken
    // before.
    EXPECT_EQ(RenderModeSetEvent().size(), records);
    module->Shutdown();
    // Takes the size handler off the event, so that tests run later in this process do not call
    // it.
    RenderModeSetEvent().Remove(&Screen_UpdateSize);
    // The list ends with a null pointer, so the single dependency is followed by null.
    Module_c* const* deps = module->Dependencies();
    ASSERT_NE(deps, nullptr);
    EXPECT_STREQ(deps[0]->GetName(), "ModuleSerialize_c");
    EXPECT_EQ(deps[1], nullptr);
    FileRemoveAll();
    std::filesystem::remove_all(d);
}

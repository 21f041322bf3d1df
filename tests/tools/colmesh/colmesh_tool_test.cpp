/*
 * Checks the ColMesh tool in three ways: reading OBJ text, building a file by running the separate
 * tool program, and refusing bad input with exact messages. The cube text feeds the good cases and
 * some bad ones, so the expected counts follow from its eight positions and twelve triangles. The
 * fixture gives each test a folder to write in and removes it afterwards.
 */
#include "tools/colmesh/colmesh_tool.h"

#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/kernel/files/file_system.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A unit cube as an OBJ text: eight positions, six quads (fanned in two).
const char* const kColMeshToolCube =
    "# cube\n"
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "vt 0 0\nvn 0 0 1\n"
    "f 1/1/1 4/1/1 3/1/1 2/1/1\nf 5 6 7 8\nf 1 2 6 5\nf 3 4 8 7\nf 1//1 5//1 8//1 4//1\nf -7 -6 -2 -3\n";

class ColMeshToolTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir_ = testing::TempDir() + "colmesh_tool_" + std::to_string(::getpid());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        FileRemoveAll();
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

}  // namespace

TEST_F(ColMeshToolTest, ReadsPositionsAndFansFacesAndNamesBadLines) {
    std::vector<Vec4_t> corners;
    std::string error;
    ASSERT_TRUE(ColMeshToolReadObj(kColMeshToolCube, corners, error)) << error;
    ASSERT_EQ(corners.size(), 36u);  // 12 triangles
    // The last face counts back from the eighth position: 2 3 7 6.
    EXPECT_EQ(corners[30].x, 1.0f);
    // Five quads fill corners 0 to 29, so the last one begins at 30, where -7 of eight positions
    // means the second, (1, 0, 0).
    EXPECT_EQ(corners[30].y, 0.0f);
    // Its fan is 2 3 7 and 2 7 6, so corner 35 is position 6, (1, 0, 1).
    EXPECT_EQ(corners[35].z, 1.0f);

    // Indices start at 1 and negative ones count back from the last position, so with one position
    // both 0 and -2 name nothing.
    struct {
        const char* text;
        const char* message;
    } bad[] = {
        {"v 1 2\n", "line 1: a position needs three numbers"},
        {"v 0 0 0\nv 1 0 0\nf 1 2\n", "line 3: a face needs three corners"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", "line 4: '4' names no position"},
        {"v 0 0 0\nf 0 1 1\n", "line 2: '0' names no position"},
        {"v 0 0 0\nf -2 1 1\n", "line 2: '-2' names no position"},
        {"v 0 0 0\nf x 1 1\n", "line 2: 'x' names no position"},
    };
    for (const auto& b : bad) {
        std::vector<Vec4_t> none;
        std::string message;
        EXPECT_FALSE(ColMeshToolReadObj(b.text, none, message)) << b.text;
        EXPECT_EQ(message, b.message);
    }
}

TEST_F(ColMeshToolTest, TheToolWritesAFileTheEngineLoads) {
    const std::string obj = dir_ + "/cube.obj", out = dir_ + "/cube.cms";
    std::ofstream(obj) << kColMeshToolCube;
    const std::string command = std::string(ULM_COLMESH_TOOL) + " build '" + out + "' 2='" + obj + "' 5='" + obj + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(FileAddOneFile(out.c_str()));
    // The file was added by its full path but is loaded by its bare name, so adding has to come
    // first.
    ColMesh_t* mesh = ColMeshLoad("cube.cms");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->totalTriangles, 24u);
    for (const int slot : {2, 5}) {
        ASSERT_NE(mesh->parts[slot], nullptr);
        // The 36 corners share eight positions, so a count of 8 shows that equal corners were
        // merged.
        EXPECT_EQ(mesh->parts[slot]->vertexCount, 8);
        EXPECT_EQ(mesh->parts[slot]->nodes[0].TriangleCount(), 12);  // below sixteen: one leaf
        // The root's box holds the cube, touching it: every corner is inside
        // each clip plane and each plane has a corner on it.
        for (const Vec4_t& plane : mesh->parts[slot]->nodes[0].clipPlanes) {
            float nearest = -1e30f;
            for (int c = 0; c < 8; ++c) {
                // Bits 0, 1 and 2 of c are the corner's x, y and z, so c = 5 is (1, 0, 1). A
                // positive d lies outside the plane.
                const float d = plane.x * float(c & 1) + plane.y * float((c >> 1) & 1) + plane.z * float((c >> 2) & 1) + plane.w;
                EXPECT_LE(d, 1e-4f);
                nearest = std::max(nearest, d);
            }
            EXPECT_NEAR(nearest, 0.0f, 1e-4f);
        }
    }
    EXPECT_EQ(mesh->parts[0], nullptr);
    mesh->ReleaseRef();
}

TEST_F(ColMeshToolTest, RefusesWhatCannotBeBuilt) {
    // The source's name goes in front of the reader's own message, and a repeated slot is blamed
    // on the second source. In welded.obj two corners lie 0.001 apart and merge, so its only
    // triangle collapses.
    struct {
        std::vector<ColMeshToolSource_t> sources;
        const char* message;
    } cases[] = {
        {{{7, kColMeshToolCube, "a.obj"}}, "a.obj: slot 7 (0 to 6)"},
        {{{1, kColMeshToolCube, "a.obj"}, {1, kColMeshToolCube, "b.obj"}}, "b.obj: slot 1 has a part already"},
        {{{1, "v 0 0 0\n", "empty.obj"}}, "empty.obj: no triangles"},
        {{{1, "v 0 0 0\nv 0.001 0 0\nv 0 1 0\nf 1 2 3\n", "welded.obj"}}, "welded.obj: no triangles"},
        {{{1, "f 1 2 3\n", "bad.obj"}}, "bad.obj: line 1: '1' names no position"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ColMeshToolBuild(c.sources, dir_ + "/x.cms", error));
        EXPECT_EQ(error, c.message);
    }
    // A file where the folder should be.
    std::ofstream(dir_ + "/file") << "x";
    std::string error;
    EXPECT_FALSE(ColMeshToolBuild({{0, kColMeshToolCube, "a.obj"}}, dir_ + "/file/x.cms", error));
    EXPECT_EQ(error, "cannot write '" + dir_ + "/file/x.cms'");
    // The refused builds in the loop aimed at this path and must not leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/x.cms"));
}

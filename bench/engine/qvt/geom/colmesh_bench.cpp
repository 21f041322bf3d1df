// Loading a collision mesh of one 10,000-triangle part (read, checks and
// batches) against copying the file's bytes; a sphere sweep through the
// mesh's tree and batches against sweeping every triangle of it, with the
// heap allocations made per query.
#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/geom/colmesh_queries.h"
#include "engine/qvt/geom/swept_sphere.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "tests/engine/qvt/geom/colmesh_fixture.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include "bench/alloc_count.h"
#include <fstream>
#include <iterator>
#include <string>
#include <vector>



namespace {

// A 100 x 50 grid of quads as 10,000 triangles, in a tree of 625 nodes of 16
// triangles each (node i has children 2i + 1 and 2i + 2).
colmesh_test::PartSpec GridPart() {
    colmesh_test::PartSpec p;
    // 51 rows of 101 vertices make 5,151, so every index fits the 16 bits of a triangle corner.
    // The height runs from 0 to 0.6, which keeps neighbouring triangles from all lying in one
    // plane.
    for (int z = 0; z <= 50; ++z)
        for (int x = 0; x <= 100; ++x) p.vertices.push_back({float(x), float((x * z) % 7) * 0.1f, float(z)});
    for (int z = 0; z < 50; ++z)
        for (int x = 0; x < 100; ++x) {
            // v is the quad's corner at (x, z), v + 1 its neighbour along x and v + 101 the one in
            // the next row. For x = 2, z = 1, v is 103 and the triangles are (103, 204, 104) and
            // (104, 204, 205), both wound the same way. The last quad has v = 5048 and ends at
            // vertex 5150, the last one.
            const auto v = static_cast<std::uint16_t>(z * 101 + x);
            p.triangles.push_back({v, std::uint16_t(v + 101), std::uint16_t(v + 1)});
            p.triangles.push_back({std::uint16_t(v + 1), std::uint16_t(v + 101), std::uint16_t(v + 102)});
        }
    for (int i = 0; i < 625; ++i) {
        colmesh_test::NodeSpec n;
        // Triangles go to nodes by index, not by place: node 624 starts at 9,984 and ends exactly
        // at 10,000, so the node count and the grid size must change together.
        n.first = i * 16;
        n.count = 16;
        // Node 311 is the last with two children, 623 and 624; from node 312 on both tests fail
        // and the links keep their defaults.
        if (2 * i + 1 < 625) n.front = 2 * i + 1;
        if (2 * i + 2 < 625) n.back = 2 * i + 2;
        p.nodes.push_back(n);
    }
    return p;
}

struct GridFile {
    std::string path;
    std::vector<char> bytes;
    GridFile() {
        path = (std::filesystem::temp_directory_path() / "colmesh_bench_grid.cms").string();
        ColMesh_t* mesh = colmesh_test::MakeMesh({GridPart()}, true);
        ColMeshBuildAdjacency(mesh);
        ColMeshSave(mesh, path.c_str());
        mesh->ReleaseRef();
        // The load benchmark asks for the bare file name, so the file has to be registered before
        // the first ColMeshLoad.
        FileAddOneFile(path.c_str());
        // Read back from disk, so that the copy benchmark moves exactly as many bytes as a load
        // has to read.
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
};

const GridFile& Grid() {
    // Built on the first call, which both users make ahead of their timed loops, and then shared
    // by them.
    static const GridFile file;
    return file;
}

void BM_ColMeshLoad10kTriangles(benchmark::State& state) {
    const GridFile& file = Grid();
    const std::string name = std::filesystem::path(file.path).filename().string();
    for (auto _ : state) {
        ColMesh_t* mesh = ColMeshLoad(name.c_str());
        if (mesh == nullptr) {
            state.SkipWithError("the grid file did not load");
            break;
        }
        // Node 624 is the last of the grid's tree, in the mesh's only part.
        benchmark::DoNotOptimize(mesh->parts[0]->nodes[624].batches);
        mesh->ReleaseRef();  // the only reference: the next load reads again
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes.size()));
}
BENCHMARK(BM_ColMeshLoad10kTriangles);

void BM_MemcpyOfTheSameFile(benchmark::State& state) {
    const GridFile& file = Grid();
    // Allocated once, ahead of the loop, so that the copy alone is timed.
    std::vector<char> copy(file.bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), file.bytes.data(), copy.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes.size()));
}
BENCHMARK(BM_MemcpyOfTheSameFile);

// Spheres dropped onto the grid from above at scattered places.
struct SweepCase {
    BoundSphere_t sphere;
    Vec4_t move;
};
std::vector<SweepCase> SweepCases() {
    std::vector<SweepCase> cases;
    for (int i = 0; i < 64; ++i) {
        // 37 shares no factor with 97, so the 64 x values all differ. Both coordinates stay far
        // enough inside the 100 x 50 grid for the radius and the sideways move: i = 3 gives x =
        // 15.5 and z = 34.5.
        const float x = float((i * 37) % 97) + 1.5f, z = float((i * 11) % 47) + 1.5f;
        // The centre falls from y = 3 to y = -3 while the surface lies between 0 and 0.6, so each
        // sphere starts clear of the grid and passes through it.
        cases.push_back({BoundSphere_t{Vec4_t{x, 3.0f, z, 1.0f}, 0.4f}, Vec4_t{0.3f, -6.0f, 0.2f, 0.0f}});
    }
    return cases;
}

void BM_ColMeshSweepSphere(benchmark::State& state) {
    ColMesh_t* mesh = colmesh_test::MakeMesh({GridPart()}, true);
    // A mesh made in memory gets its batches here, ahead of the sweeps that go through them.
    ColMeshBuildBatches(mesh);
    const std::vector<SweepCase> cases = SweepCases();
    ColMeshHit_t hit;
    std::size_t i = 0;
    ColMeshSweepSphere(&hit, &cases[0].sphere, cases[0].move, mesh, 0x7F);  // the descent stack grows once
    const std::uint64_t before = BenchAllocationCount().load();
    for (auto _ : state) {
        // The mask wraps the index over the 64 cases; their number must stay a power of two and
        // match it.
        const SweepCase& c = cases[i++ & 63];
        benchmark::DoNotOptimize(ColMeshSweepSphere(&hit, &c.sphere, c.move, mesh, 0x7F));
    }
    state.counters["allocations_per_query"] =
        benchmark::Counter(double(BenchAllocationCount().load() - before) / double(state.iterations()));
    mesh->ReleaseRef();
}
BENCHMARK(BM_ColMeshSweepSphere);

void BM_SweptSphereEveryTriangle(benchmark::State& state) {
    ColMesh_t* mesh = colmesh_test::MakeMesh({GridPart()}, true);
    const ColMeshPart_t& part = *mesh->parts[0];
    std::vector<Triangle_t> all;
    for (std::int32_t k = 0; k < part.triangleCount; ++k) {
        Triangle_t t;
        // Lets the inner loop fill v0, v1 and v2 by corner number; the pointers refer to t, which
        // is copied into the list once complete.
        Vec4_t* corner[3] = {&t.v0, &t.v1, &t.v2};
        for (int j = 0; j < 3; ++j) {
            const ColMeshVertex_t v = part.Corner(part.triangles[k], j);
            *corner[j] = Vec4_t{v.x, v.y, v.z, 1.0f};
        }
        all.push_back(t);
    }
    const std::vector<SweepCase> cases = SweepCases();
    std::size_t i = 0;
    Contact_t contact;
    for (auto _ : state) {
        const SweepCase& c = cases[i++ & 63];
        // The same cases in the same order as the tree sweep, but each query gets all 10,000
        // triangles, already expanded outside the timed loop.
        benchmark::DoNotOptimize(SweptSphere_TriangleListContact(&contact, all.data(), std::int32_t(all.size()),
                                                                 &c.sphere, c.move));
    }
    mesh->ReleaseRef();
}
BENCHMARK(BM_SweptSphereEveryTriangle);

}  // namespace

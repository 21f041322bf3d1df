// Loading a collision mesh of one 10,000-triangle part (read, checks and
// batches) against copying the file's bytes.
#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "tests/engine/qvt/geom/colmesh_fixture.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A 100 x 50 grid of quads as 10,000 triangles, in a tree of 625 nodes of 16
// triangles each (node i has children 2i + 1 and 2i + 2).
colmesh_test::PartSpec GridPart() {
    colmesh_test::PartSpec p;
    for (int z = 0; z <= 50; ++z)
        for (int x = 0; x <= 100; ++x) p.vertices.push_back({float(x), float((x * z) % 7) * 0.1f, float(z)});
    for (int z = 0; z < 50; ++z)
        for (int x = 0; x < 100; ++x) {
            const auto v = static_cast<std::uint16_t>(z * 101 + x);
            p.triangles.push_back({v, std::uint16_t(v + 101), std::uint16_t(v + 1)});
            p.triangles.push_back({std::uint16_t(v + 1), std::uint16_t(v + 101), std::uint16_t(v + 102)});
        }
    for (int i = 0; i < 625; ++i) {
        colmesh_test::NodeSpec n;
        n.first = i * 16;
        n.count = 16;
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
        FileAddOneFile(path.c_str());
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
};

const GridFile& Grid() {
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
        benchmark::DoNotOptimize(mesh->parts[0]->nodes[624].batches);
        mesh->ReleaseRef();  // the only reference: the next load reads again
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes.size()));
}
BENCHMARK(BM_ColMeshLoad10kTriangles);

void BM_MemcpyOfTheSameFile(benchmark::State& state) {
    const GridFile& file = Grid();
    std::vector<char> copy(file.bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), file.bytes.data(), copy.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes.size()));
}
BENCHMARK(BM_MemcpyOfTheSameFile);

}  // namespace

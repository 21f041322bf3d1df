// Reading a 100,000-vertex packed static mesh from its file bytes into
// memory, against a plain copy of those bytes.
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/scene/mesh_file.h"
#include "engine/qvt/scene/mesh_vertex_formats.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Builds one mesh file image in memory and times two ways of taking it in: MeshFileSerialize on a
// Readable_c, and a memcpy that sets the upper bound on speed. The image is made on first use by
// filling a body and its data by hand, writing them to a temporary file and loading that back.
// Both benchmarks then borrow the same static vector, so the building is done once and stays
// outside the timed loops.
class MeshBenchMaterial_c : public FXMaterial_c {
public:
    const char* GetClassName() const override { return "k_diffuse"; }
    FXMaterial_c* Clone() const override { return new MeshBenchMaterial_c; }
};
FXMaterial_c* MeshBenchCreate() { return new MeshBenchMaterial_c; }

// A 250 x 400 grid of format-0 vertices with two triangles per cell.
const std::vector<std::uint8_t>& MeshBenchFile() {
    static const std::vector<std::uint8_t> bytes = [] {
        FXMaterialRegisterClass("k_diffuse", &MeshBenchCreate);
        const int w = 250, h = 400;
        MeshFileBody_t body;
        MeshFileMemory_c data;
        body.materials.push_back(new MeshBenchMaterial_c);
        body.vertexCount = static_cast<std::uint32_t>(w * h);
        // 100,000 vertices of 16 bytes make 1,600,000 bytes. The vector starts zeroed and only the
        // first 8 bytes of each vertex are filled, so the rest stay zero.
        std::vector<std::uint8_t>& v = data.vertexBlocks.emplace_back(static_cast<std::size_t>(w * h) * 16);
        for (int i = 0; i < w * h; ++i) {
            // Vertex 251 is column 1, row 1, giving 8 and 8. The largest values, 249 * 8 = 1992
            // and 399 * 8 = 3192, fit 16 bits.
            const std::int16_t p[4] = {static_cast<std::int16_t>(i % w * 8), 256, static_cast<std::int16_t>(i / w * 8),
                                       512};
            std::memcpy(v.data() + static_cast<std::size_t>(i) * 16, p, 8);
        }
        // 16-bit indices reach 65536 vertices: each fragment covers a band
        // of rows from its own first vertex.
        std::vector<std::uint16_t> idx;
        const int rows_per_band = 100;
        for (int band = 0; band < h / rows_per_band; ++band) {
            MeshFragment_t f;
            f.format = 0;
            f.firstIndex = static_cast<std::uint32_t>(idx.size());
            f.firstVertex = static_cast<std::uint32_t>(band * rows_per_band * w);
            // A row of cells needs the vertex row after it, which the last band lacks for its
            // final row. The other bands reach one row into the next band, closing the seam; their
            // highest index is 99 * 250 + 249 + 250 = 25249.
            const int rows = band == h / rows_per_band - 1 ? rows_per_band - 1 : rows_per_band;
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c + 1 < w; ++c) {
                    const int a = r * w + c;
                    // The first cell gives 0, 1, 250 and 1, 251, 250, counted from the band's
                    // firstVertex.
                    for (int k : {a, a + 1, a + w, a + 1, a + w + 1, a + w}) idx.push_back(static_cast<std::uint16_t>(k));
                }
            f.indexCount = static_cast<std::uint32_t>(idx.size()) - f.firstIndex;
            body.fragments.push_back(f);
        }
        body.indexCount = static_cast<std::uint32_t>(idx.size());
        data.indices.resize(idx.size() * 2);
        std::memcpy(data.indices.data(), idx.data(), data.indices.size());
        // The process id keeps benchmark runs going on at the same time from sharing a file.
        const std::string path =
            (std::filesystem::temp_directory_path() / ("mesh_bench_" + std::to_string(::getpid()) + ".cms")).string();
        {
            Writeable_c out(path.c_str(), kMeshFileVersion);
            out.Open();
            MeshFileSerialize(out, body, data);
            out.Close();
        }
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(path);
        return file;
    }();
    return bytes;
}

void BM_MeshFileRead(benchmark::State& state) {
    const std::vector<std::uint8_t>& file = MeshBenchFile();
    MeshFileMemory_c data;  // kept: later reads reuse its room, as locked buffers would be
    for (auto _ : state) {
        Readable_c in(file.data(), static_cast<std::uint32_t>(file.size()), "bench.cms", kMeshFileVersion);
        in.Open();
        // A new body for each read, while data keeps its storage.
        MeshFileBody_t body;
        if (!MeshFileSerialize(in, body, data)) state.SkipWithError("the mesh was refused");
        benchmark::DoNotOptimize(data.vertexBlocks[0].data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_MeshFileRead);

void BM_MeshFileMemcpy(benchmark::State& state) {
    const std::vector<std::uint8_t>& file = MeshBenchFile();
    std::vector<std::uint8_t> copy(file.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), file.data(), file.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as read, so the memcpy can't be dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_MeshFileMemcpy);

}  // namespace

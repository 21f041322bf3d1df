// Collision-mesh files read from arbitrary bytes, in all three versions (the
// first byte picks the minor version). A file that does not hold together
// must be refused through a warning, without crashes or leaks; one that is
// accepted gets its batches (and, when small, its adjacency) built and
// answers a ray, a sphere sweep, a box and a push-out query.
#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/geom/colmesh_queries.h"
#include "engine/qvt/kernel/data/serializer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
void IgnoreColMeshDamage(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        Serializer_c::SetFatalHook(&IgnoreColMeshDamage);
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const std::uint32_t version = 0x00020000u | (data[0] % 3u);
    std::vector<std::uint8_t> bytes(8);
    const std::uint32_t label = Serializeable_c::LabelHash("ColMesh_t");
    std::memcpy(bytes.data(), &version, 4);
    std::memcpy(bytes.data() + 4, &label, 4);
    bytes.insert(bytes.end(), data + 1, data + size);
    Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "fuzz.cms", kColMeshVersion);
    if (!in.Open()) return 0;
    ColMesh_t* mesh = ColMeshLoad(nullptr);
    ColMeshSerialize(in, mesh);
    if (!in.HasError()) {
        ColMeshBuildBatches(mesh);
        if (mesh->totalTriangles <= 256) ColMeshBuildAdjacency(mesh);
        const Ray_t ray{Vec4_t{-3, 5, -2, 1}, Vec4_t{0.6f, -0.8f, 0, 0}};
        ColMeshHit_t hit;
        ColMeshIntersectRay(&hit, &ray, mesh, 0x7F, 50);
        const BoundSphere_t sphere{Vec4_t{0.5f, 3, 0.5f, 1}, 1.5f};
        ColMeshSweepSphere(&hit, &sphere, Vec4_t{0.2f, -6, 0.1f, 0}, mesh, 0x7F);
        const BoundingBox_t box{Vec4_t{-1, -1, -1, 1}, Vec4_t{2, 2, 2, 1}};
        ColMeshOverlapBox(&box, mesh, 0x7F);
        Vec4_t push;
        ColMeshPushSphere(&sphere, mesh, 0x7F, &push);
    }
    mesh->ReleaseRef();
    return 0;
}

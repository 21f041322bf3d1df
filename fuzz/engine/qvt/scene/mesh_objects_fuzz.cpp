// Stored worlds of mesh objects read from arbitrary bytes: static meshes with
// attachments and collision meshes, animated meshes, instanced meshes and
// scatters over meshes our ".cms" tool writes at start-up. Damage must be
// refused through the serializer's hook without crashes, double releases or
// leaks; a world read whole must write again.
//
// MESH_OBJECTS_FUZZ_SEED=<file> writes the seed world (one object of each
// kind) to the file at start-up (see README.md).
#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/scene/col_mesh_class.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/qvt/scene/scene_scatters.h"
#include "tests/engine/qvt/geom/colmesh_fixture.h"
#include "tests/engine/qvt/scene/test_world.h"
#include "tools/cms/cms_tool.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "fuzz/fuzz_temp.h"

namespace {

struct MeshObjectsFuzzStop {};
void MeshObjectsFuzzIgnore(const char*) {}
void MeshObjectsFuzzUnwind(const char*) { throw MeshObjectsFuzzStop{}; }

// Skinned, two bones, one sphere: animated meshes and scatters.
const char* const kMeshObjectsWalker =
    "vb 1 0 0 0 255 0 0 0\nv -0.5 0 -0.5\n"
    "vb 1 0 0 0 255 0 0 0\nv 0.5 0 -0.5\n"
    "vb 1 0 0 0 255 0 0 0\nv 0 1 0.5\n"
    "vn 0 1 0\nf 1//1 2//1 3//1\nsphere 0 0 0.5 0 0.5\n";
// Unskinned with attach point 1: holders and instanced copies.
const char* const kMeshObjectsPlain =
    "v -1 0 -1\nv 1 0 -1\nv 1 2 1\nvn 0 1 0\nf 1//1 2//1 3//1\n"
    "attach 1 1 0 2 0 0 0 0 1\n";

void MeshObjectsWriteCms(const std::string& path, const char* obj, std::int32_t format, std::int32_t bones) {
    CmsOptions_t options;
    options.format = format;
    options.bones = bones;
    MeshFileBody_t body;
    MeshFileMemory_c data;
    std::string error;
    if (!CmsBuildFromObj(obj, options, body, data, error) || !CmsWriteFile(path, kMeshFileVersion, body, data)) {
        std::fprintf(stderr, "mesh_objects_fuzz: cannot write %s: %s\n", path.c_str(), error.c_str());
        std::abort();
    }
}

// The temporary files of the run, removed when the process ends.
struct MeshObjectsTemp {
    std::string folder;
    std::string rewritten;
    ~MeshObjectsTemp() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
        if (!rewritten.empty()) std::filesystem::remove(rewritten, ignored);
    }
};
MeshObjectsTemp g_meshObjectsTemp;

// What MeshObjectsStart started, stopped when the process ends (after
// libFuzzer's last line): a module left running says so on its way out.
void MeshObjectsStop() {
    MeshInstanceFreePools();
    MeshShutdown();
    ModuleFile_c::Instance()->Shutdown();
    ModuleConsole_c::Instance()->Shutdown();
    ModuleExtCon_c::ClearCommands();
}

// A data folder with the meshes and a collision mesh, the file module over
// it, the meshes started, and the scene's mesh classes.
void MeshObjectsStart() {
    std::string folder = (fuzz_temp_base() / "mesh_objects_fuzz_XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    g_meshObjectsTemp.folder = folder;
    folder += "/";
    ConsoleResetTables();
    ModuleExtCon_c::ClearCommands();
    if (!ModuleConsole_c::Instance()->Initialize()) std::abort();
    CmsRegisterMaterialClass("k_diffuse");
    MeshObjectsWriteCms(folder + "walker.cms", kMeshObjectsWalker, 5, 2);
    MeshObjectsWriteCms(folder + "plain.cms", kMeshObjectsPlain, 0, 0);
    colmesh_test::PartSpec part;
    part.vertices = {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}};
    part.triangles = {{0, 1, 2}, {0, 2, 3}};
    ColMesh_t* floor = colmesh_test::MakeMesh({part}, true);
    if (!ColMeshSave(floor, (folder + "floor.cms").c_str())) std::abort();
    floor->ReleaseRef();
    FileSetDataRoot(folder.c_str());
    if (!ModuleFile_c::Instance()->Initialize()) std::abort();
    MeshStartup();
    new SceneObjectClass_Mesh_c();
    new SceneObjectClass_StaticMesh_c();
    new SceneObjectClass_Scatters_c();
    new SceneObjectClass_InstancedMesh_c();
    Serializer_c::SetFatalHook(&MeshObjectsFuzzIgnore);
    FatalErrorHooks hooks;
    hooks.unwind = &MeshObjectsFuzzUnwind;
    SetFatalErrorHooks(hooks);
    // Registered after the modules' singletons were made, so it runs before
    // they are destroyed.
    std::atexit(&MeshObjectsStop);
}

// The world's graph written to the file; false when it cannot be.
bool MeshObjectsWrite(SceneWorld_c& world, const char* path) {
    Writeable_c out(path, 0x00010000);
    if (!out.Open()) return false;
    Serializer_c::SerializeGraphHeader(out, false);
    world.Serialize(out);
    return out.Close();
}

// One object of each kind: a static holder with a collision mesh carrying
// an animated mesh at attach point 1, a scatter, two instanced copies.
void MeshObjectsWriteSeed(const char* path) {
    scene_test::TestWorld world(16, 512, 256);
    world.Setup(8, 2, 8);
    SceneStaticMesh_c* holder = SceneMeshObjectCreate("plain.cms", 0, nullptr);
    holder->SetCollisionMesh("floor.cms", false);
    SceneAnimMesh_c* lamp = SceneAnimMeshCreate("walker.cms", 0, nullptr);
    if (holder == nullptr || lamp == nullptr || !holder->AttachObject(1, lamp)) std::abort();
    lamp->ReleaseRef();
    holder->SetPosition(Vec4_t{10, 1, 12, 1});
    SceneScatters_c* scatter = SceneScattersCreate("walker.cms", 2.0f, 0);
    if (scatter == nullptr) std::abort();
    scatter->Enable(true);
    scatter->SetPosition(Vec4_t{40, 3, 50, 1});
    SceneInstancedMesh_c* copies = SceneInstancedMeshCreate();
    D3DXMATRIX at;
    platform::D3DXMatrixTranslation(&at, 20, 0, 20);
    copies->AddInstance("plain.cms", &at, false);
    platform::D3DXMatrixTranslation(&at, 24, 0, 22);
    copies->AddInstance("plain.cms", &at, false);
    world.AddObject(holder);
    world.AddObject(scatter);
    world.AddObject(copies);
    if (!MeshObjectsWrite(world, path)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string rewritten = [] {
        MeshObjectsStart();
        if (const char* seed = std::getenv("MESH_OBJECTS_FUZZ_SEED")) MeshObjectsWriteSeed(seed);
        g_meshObjectsTemp.rewritten =
            (fuzz_temp_base() / ("mesh_objects_fuzz_" + std::to_string(getpid()) + ".bin"))
                .string();
        return g_meshObjectsTemp.rewritten;
    }();
    scene_test::TestWorld world(16, 512, 256);
    world.Setup(8, 2, 8);
    Readable_c in(data, static_cast<std::uint32_t>(size), "fuzz.bin", 0x00010000);
    if (!in.Open()) return 0;
    try {
        Serializer_c::SerializeGraphHeader(in, false);
        world.Serialize(in);
        // What was read whole writes again (every reference it keeps is
        // alive).
        if (!in.HasError()) MeshObjectsWrite(world, rewritten.c_str());
    } catch (const MeshObjectsFuzzStop&) {
    }
    return 0;
}

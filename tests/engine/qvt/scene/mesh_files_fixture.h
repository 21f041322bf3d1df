// Tests over real meshes: a data folder of the test's own holding meshes our
// ".cms" tool writes from small OBJ texts, the console and the file module
// over it, and the mesh system started with a chosen instance pool.
#pragma once

#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "engine/qvt/scene/scene_object.h"
#include "tools/cms/cms_tool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace scene_test {

// A ".cms" file our tool builds from an OBJ text.
inline void WriteCmsMesh(const std::string& path, const char* obj, std::int32_t format = 0, std::int32_t bones = 0,
                         std::uint32_t extraFlags = 0) {
    CmsOptions_t o;
    o.format = format;
    o.bones = bones;
    o.extraFlags = extraFlags;
    MeshFileBody_t body;
    MeshFileMemory_c data;
    std::string error;
    ASSERT_TRUE(CmsBuildFromObj(obj, o, body, data, error)) << error;
    ASSERT_TRUE(CmsWriteFile(path, kMeshFileVersion, body, data));
}

// The object written as a graph to the file at path; the file's bytes.
inline std::vector<std::uint8_t> GraphImage(SceneObject_c* object, const std::string& path) {
    {
        Writeable_c out(path.c_str(), 0x00010000);
        EXPECT_TRUE(out.Open());
        Serializer_c::SerializeGraphHeader(out, false);
        void* p = object;
        object->GetSerializer()->WriteObject(out, &p);
        EXPECT_TRUE(out.Close());
    }
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The object a graph's bytes hold; null when the read was refused (damage
// goes to the serializer's hook, and damaged tells).
inline SceneObject_c* GraphRead(const std::vector<std::uint8_t>& bytes, bool* damaged) {
    Readable_c r(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "graph.bin", 0x00010000);
    EXPECT_TRUE(r.Open());
    Serializer_c::SerializeGraphHeader(r, false);
    void* read = nullptr;
    Serializer_c::ReadObject(r, &read);
    *damaged = r.HasError();
    return static_cast<SceneObject_c*>(read);
}

// What a test over mesh files starts with: a new data folder (root gets its
// path with a trailing slash), the console, the tool's material class and
// the global mesh opacity at 1. Call it in ASSERT_NO_FATAL_FAILURE.
inline void MeshFilesBegin(std::string& root, const char* prefix = "mesh_files") {
    std::string pattern = testing::TempDir() + prefix + "_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern + "/";
    ConsoleResetTables();
    ModuleExtCon_c::ClearCommands();
    ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
    CmsForcePlainMaterialClass("k_diffuse");
    g_meshGlobalOpacity = 1.0f;
}

// The file module over the folder as written so far, then the meshes.
inline void MeshFilesStart(const std::string& root) {
    FileSetDataRoot(root.c_str());
    ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
    MeshStartup();
}

// And its end: the meshes and their pools, the console and (when started)
// the file module go, the tool's material class gives "k_diffuse" back to
// the material layer (later tests of the process read the game's meshes),
// the opacity is back at its start value and the folder is removed.
inline void MeshFilesEnd(const std::string& root, bool filesStarted) {
    MeshInstanceFreePools();
    MeshShutdown();
    FXMaterialRegisterClass("k_diffuse", nullptr);
    ModuleConsole_c::Instance()->Shutdown();
    if (filesStarted) ModuleFile_c::Instance()->Shutdown();
    ModuleExtCon_c::ClearCommands();
    g_meshGlobalOpacity = 0.75f;
    if (!root.empty()) std::filesystem::remove_all(root);
}

class MeshFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(MeshFilesBegin(root_)); }
    void TearDown() override {
        MeshFilesEnd(root_, files_);
        RenderSetModeRequest(&savedRequest_);
    }
    // A mesh file in the data folder (format 5 with bones makes a skinned mesh).
    void Write(const std::string& name, const char* obj, std::int32_t format = 0, std::int32_t bones = 0,
               std::uint32_t extraFlags = 0) {
        WriteCmsMesh(root_ + name, obj, format, bones, extraFlags);
    }
    // The file module over the folder as written so far, then the meshes.
    void Start(std::int32_t poolSize = 0) {
        RenderModeRequest_t request = savedRequest_;
        request.meshInstancePoolSize = poolSize;
        RenderSetModeRequest(&request);
        ASSERT_NO_FATAL_FAILURE(MeshFilesStart(root_));
        files_ = true;
    }

    std::string root_;
    bool files_ = false;
    RenderModeRequest_t savedRequest_ = RenderGetModeRequest();
};

}  // namespace scene_test

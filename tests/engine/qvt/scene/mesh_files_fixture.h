// Tests over real meshes: a data folder of the test's own holding meshes our
// ".cms" tool writes from small OBJ texts, the console and the file module
// over it, and the mesh system started with a chosen instance pool.
#pragma once

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "tools/cms/cms_tool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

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

class MeshFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "mesh_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern + "/";
        ConsoleResetTables();
        ModuleExtCon_c::ClearCommands();
        ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
        CmsRegisterMaterialClass("k_diffuse");
        g_meshGlobalOpacity = 1.0f;
    }
    void TearDown() override {
        MeshInstanceFreePools();
        MeshShutdown();
        ModuleConsole_c::Instance()->Shutdown();
        if (files_) ModuleFile_c::Instance()->Shutdown();
        ModuleExtCon_c::ClearCommands();
        RenderSetModeRequest(&savedRequest_);
        g_meshGlobalOpacity = 0.75f;
        std::filesystem::remove_all(root_);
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
        FileSetDataRoot(root_.c_str());
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
        files_ = true;
        MeshStartup();
    }

    std::string root_;
    bool files_ = false;
    RenderModeRequest_t savedRequest_ = RenderGetModeRequest();
};

}  // namespace scene_test

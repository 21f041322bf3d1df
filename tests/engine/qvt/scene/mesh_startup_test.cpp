// The mesh system starts and stops with the render module, through the mesh
// slots of the render port that the mesh library fills; the start installs
// the animation loaders too.
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_module.h"
#include "engine/qvt/render/render_port.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/mesh_draw.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "engine/qvt/scene/mesh_vertex_formats.h"
#include "engine/qvt/scene/raw_animation.h"
#include "engine/qvt/scene/skeleton.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class MeshStartupTest : public render_test::RenderTest {};

TEST_F(MeshStartupTest, TheRenderModuleStartsAndStopsTheMeshSystemThroughItsPort) {
    std::string pattern = testing::TempDir() + "mesh_startup_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string root = pattern + "/";
    ConsoleResetTables();
    ModuleExtCon_c::ClearCommands();
    ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
    FileSetDataRoot(root.c_str());
    ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());

    // An animation file, and no animation loaders until the start.
    RawAnimationData_c walk;
    walk.Allocate(2, 1);
    {
        const std::string path = root + "walk.bsa";
        Writeable_c out(path.c_str(), kRawAnimationVersion);
        ASSERT_TRUE(out.Open());
        ASSERT_TRUE(walk.Serialize(&out));
        ASSERT_TRUE(out.Close());
        ASSERT_TRUE(FileAddOneFile(path.c_str()));
    }
    AnimationSetLoader(".bsa", nullptr);
    AnimationSetLoader(".bca", nullptr);

    MeshInstallRenderPort();
    // The materials' frame update, and what they read of the meshes.
    EXPECT_EQ(RenderGetPort().fxMaterialsUpdate, &FXMaterialsUpdate);
    const float opacity = g_meshGlobalOpacity;
    g_meshGlobalOpacity = 0.5f;
    std::strcpy(g_currentMeshName, "rock.cms");
    EXPECT_EQ(FXSceneLightMultiplier(), 0.5f);
    EXPECT_STREQ(FXCurrentMeshName(), "rock.cms");
    g_meshGlobalOpacity = opacity;
    g_currentMeshName[0] = 0;
    RenderModeRequest_t request;
    request.width = 640;
    request.height = 480;
    request.windowed = 1;
    request.meshInstancePoolSize = 16;
    RenderSetModeRequest(&request);
    ASSERT_EQ(MeshDrawSolidMaterial(), nullptr);
    ASSERT_TRUE(ModuleRender_c::Instance()->Initialize());
    // Started: the patch commands, the auxiliary materials, the vertex
    // formats and the instance pools of the mode request.
    EXPECT_NE(ConsoleFindCommand("patch_bone_flags"), nullptr);
    EXPECT_NE(MeshDrawShadowMaterial(), nullptr);
    EXPECT_NE(MeshDrawDepthMaterial(), nullptr);
    EXPECT_NE(MeshDrawSolidMaterial(), nullptr);
    EXPECT_NE(VertexFormatGet(9), nullptr);
    EXPECT_NE(MeshInstanceDataPool(), nullptr);
    // A second creation keeps the first set (made once).
    FXMaterial_c* const made[3] = {MeshDrawShadowMaterial(), MeshDrawDepthMaterial(), MeshDrawSolidMaterial()};
    const std::int64_t live = FXMaterialLiveCount();
    MeshDrawCreateMaterials();
    EXPECT_EQ(MeshDrawShadowMaterial(), made[0]);
    EXPECT_EQ(MeshDrawDepthMaterial(), made[1]);
    EXPECT_EQ(MeshDrawSolidMaterial(), made[2]);
    EXPECT_EQ(FXMaterialLiveCount(), live);
    Animation_c* animation = AnimationCreateByName("walk.bsa", nullptr);
    EXPECT_NE(animation, nullptr) << "the animation loaders are installed";
    if (animation != nullptr) animation->Release();

    ModuleRender_c::Instance()->Shutdown();
    // Stopped: the materials released, the pools freed after the device.
    EXPECT_EQ(MeshDrawShadowMaterial(), nullptr);
    EXPECT_EQ(MeshDrawSolidMaterial(), nullptr);
    EXPECT_EQ(MeshInstanceDataPool(), nullptr);

    FileRemoveAll();
    ModuleFile_c::Instance()->Shutdown();
    ModuleConsole_c::Instance()->Shutdown();
    ModuleExtCon_c::ClearCommands();
    std::filesystem::remove_all(root);
}

}  // namespace

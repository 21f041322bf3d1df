// The world's mesh classes draw their listed objects: hidden ones (flag
// 0x200) not at all, and only the lit pass (2) chooses their lights first.
#include <gtest/gtest.h>

#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_queue.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/qvt/world/devir_world.h"

#include <memory>

namespace {

TEST(DevirMeshClass, HiddenObjectsAreSkippedAndLightsAreChosenInPassTwoOnly) {
    SceneClassRegistry().DeleteAll();
    // Fully opaque instances (the game's opacity) file opaque items.
    const float opacity = g_meshGlobalOpacity;
    g_meshGlobalOpacity = 1.0f;
    auto* cls = new DevirObjectClass_Mesh_c();
    new SceneObjectClass_Light_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
    // One fragment of one material: each drawn object files one opaque item.
    auto* mesh = new Mesh_c;
    mesh->box = BoundingBox_t{{-1, -1, -1, 1}, {1, 1, 1, 1}};
    mesh->body.tables = std::make_shared<MeshTables_t>();
    mesh->body.partsMask = 1;
    mesh->body.fragments.resize(1);
    mesh->body.materials.push_back(FXMaterialCreateRecorder("DevirMeshClassProbe"));
    auto* shown = new SceneStaticMesh_c(new MeshInstance_c(mesh, false), cls);
    auto* hidden = new SceneStaticMesh_c(new MeshInstance_c(mesh, false), cls);
    mesh->Release();
    hidden->objectFlags |= SceneFlag_Hidden;
    // A light linked to both objects, as the light world links them.
    auto* light = new SceneLight_c(Vec4_t{0, 2, 0, 1}, 10.0f);
    SceneLightLink_t shownLink{nullptr, nullptr, nullptr, nullptr, shown, light};
    SceneLightLink_t hiddenLink{nullptr, nullptr, nullptr, nullptr, hidden, light};
    shown->lightLinks = &shownLink;
    hidden->lightLinks = &hiddenLink;

    SceneObject_c* listed[] = {hidden, shown, hidden};
    for (const std::uint32_t pass : {0u, 1u, 2u}) {
        SCOPED_TRACE(pass);
        shown->instance->SetLights(0, nullptr);
        MeshQueueBeginFrame(false);
        cls->DrawObjects(pass, nullptr, listed, 3);
        EXPECT_EQ(MeshQueueGetCounts().opaque, 1) << "the shown object alone";
        EXPECT_EQ(MeshQueueOpaqueItems()[0].instance, shown->instance);
        EXPECT_EQ(shown->instance->lights[0], pass == 2 ? light : nullptr);
        EXPECT_EQ(hidden->instance->lights[0], nullptr);
    }
    hidden->objectFlags &= ~SceneFlag_Hidden;
    MeshQueueBeginFrame(false);
    cls->DrawObjects(2, nullptr, listed, 2);
    EXPECT_EQ(MeshQueueGetCounts().opaque, 2);
    EXPECT_EQ(hidden->instance->lights[0], light);

    MeshQueueBeginFrame(false);
    shown->lightLinks = nullptr;
    hidden->lightLinks = nullptr;
    shown->ReleaseRef();
    hidden->ReleaseRef();
    light->ReleaseRef();
    SceneClassRegistry().DeleteAll();
    g_meshGlobalOpacity = opacity;
}

}  // namespace

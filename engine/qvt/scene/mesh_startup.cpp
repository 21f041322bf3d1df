/*
 * Gathers the mesh modules' set-up and release into two functions and hands both to the render
 * module through its port. MeshInstallRenderPort only registers pointers and callbacks; the
 * building itself waits for MeshStartup. The instance pools are freed through a port slot of their
 * own, apart from MeshShutdown.
 */
#include "engine/qvt/scene/mesh_startup.h"
#include "engine/qvt/scene/raw_animation.h"

#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/render/render_port.h"
#include "engine/qvt/scene/mesh_draw.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_queue.h"
#include "engine/qvt/scene/mesh_parts.h"
#include "engine/qvt/scene/mesh_vertex_formats.h"
#include "engine/qvt/scene/skeleton.h"

void MeshStartup() {
    // Animated meshes read ".bca" and ".bsa" files from here on.
    AnimationInstallLoaders();
    MeshPartsRegisterCommands();
    MeshDrawCreateMaterials();
    MeshPartsBuild();
    VertexFormatsInit();
    MeshInstanceInitPools();
}

void MeshShutdown() {
    MeshDrawReleaseMaterials();
    MeshPartsRelease();
}

void MeshInstallRenderPort() {
    RenderPort port = RenderGetPort();
    port.meshStartup = &MeshStartup;
    port.meshFreeInstanceBuffers = &MeshShutdown;
    port.meshInstanceFreePools = &MeshInstanceFreePools;
    port.meshDrawBegin = &MeshDrawBegin;
    port.meshDrawGlowObjects = &MeshQueueFlushHighlight;
    port.meshDrawEnd = &MeshDrawEnd;
    RenderSetPort(port);
    // The materials advance every frame and read the mesh opacity and the
    // last mesh's name.
    FXInstallRenderPort();
    FXSceneProviders_t providers;
    // Both callbacks read their globals when called, so the materials see the current opacity and
    // name, not the values at install time.
    providers.meshOpacity = [] { return g_meshGlobalOpacity; };
    providers.currentMeshName = []() -> const char* { return g_currentMeshName; };
    FXSetSceneProviders(providers);
}

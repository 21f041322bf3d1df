/*
 * Ties the geometry layer to module start and stop: the screen-size handler is hooked to the
 * mode-set event before the base class starts, and cached collision meshes are released only after
 * the base class has shut down.
 */
#include "engine/qvt/geom/geom_module.h"

#include "engine/display/render_mode.h"
#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/geom/screen.h"
#include "engine/qvt/kernel/data/serializer.h"

ModuleGeom_c* ModuleGeom_c::Instance() {
    static ModuleGeom_c instance;
    return &instance;
}

bool ModuleGeom_c::Initialize() {
    // Once, at the head, however often the module starts.
    RenderModeSetEvent().Remove(&Screen_UpdateSize);
    RenderModeSetEvent().Add(&Screen_UpdateSize);
    return Module_c::Initialize();
}

void ModuleGeom_c::Shutdown() {
    Module_c::Shutdown();
    ColMeshCacheReleaseAll();
}

Module_c* const* ModuleGeom_c::Dependencies() {
    static Module_c* const list[] = {ModuleSerialize_c::Instance(), nullptr};
    return list;
}

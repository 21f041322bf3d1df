// The geometry module: keeps the screen size on the render device's mode-set
// event, and at shutdown drops one reference of every cached collision mesh.
#pragma once

#include "engine/qvt/kernel/module.h"

class ModuleGeom_c : public Module_c {
public:
    ModuleGeom_c() : Module_c("ModuleGeom_c") {}
    static ModuleGeom_c* Instance();

    // Puts Screen_UpdateSize at the head of RenderModeSetEvent.
    bool Initialize() override;
    void Shutdown() override;
    // The serializer module.
    Module_c* const* Dependencies() override;
};

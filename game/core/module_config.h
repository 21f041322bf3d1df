// ModuleConfig_c: the module that owns the two settings files (app.ini and
// game.ini, settings.h) and the data tables game.ini's object carries.
// Starting it declares and loads both files; stopping it writes game.ini.
#pragma once

#include "game/core/settings.h"

#include "engine/qvt/kernel/module.h"

class ModuleConfig_c : public Module_c {
public:
    // The module, created on first use; the same object until Destroy.
    static ModuleConfig_c* Instance();
    // Deletes the module and clears the global pointer; nothing when none.
    static void Destroy();

    bool Initialize() override;
    void Shutdown() override;
    // The console and file modules, and the engine's settings module, so
    // that the player's options are read over the engine's defaults and
    // never reset by them.
    Module_c* const* Dependencies() override;

    app_config_c app;
    game_config_c game;

private:
    ModuleConfig_c() : Module_c("ModuleConfig_c") {}
    ~ModuleConfig_c() override;
};

// The module while it exists, else null.
ModuleConfig_c* g_module_config();

// The game configuration with its tables loaded: what every reader of
// config.txt and the other tables asks for. Creates the module when needed.
game_config_c& game_config();

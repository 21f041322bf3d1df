#include "game/core/module_config.h"

#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/files/file_system.h"

namespace {

ModuleConfig_c* g_module = nullptr;

}  // namespace

ModuleConfig_c* g_module_config() { return g_module; }

ModuleConfig_c* ModuleConfig_c::Instance() {
    if (g_module == nullptr) g_module = new ModuleConfig_c();
    return g_module;
}

void ModuleConfig_c::Destroy() {
    delete g_module;
    g_module = nullptr;
}

ModuleConfig_c::~ModuleConfig_c() {
    // A module destroyed while running is shut down first, so that its
    // options are not lost.
    if (IsInitialized()) Shutdown();
}

bool ModuleConfig_c::Initialize() {
    load_settings_files();
    return Module_c::Initialize();
}

void ModuleConfig_c::Shutdown() {
    // A start that failed before this module loaded the settings shuts every
    // registered module down all the same: saving then would write the
    // defaults over the player's game.ini.
    if (IsInitialized()) save_game_ini();
    Module_c::Shutdown();
}

Module_c* const* ModuleConfig_c::Dependencies() {
    static Module_c* const list[] = {ModuleConsole_c::Instance(), ModuleFile_c::Instance(),
                                     ModuleQvtConfig_c::Instance(), nullptr};
    return list;
}

game_config_c& game_config() {
    game_config_c& game = ModuleConfig_c::Instance()->game;
    game.config_table();
    return game;
}

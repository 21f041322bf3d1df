/*
 * Ties the console's tables to the module's life, filling them at start and emptying them at
 * shutdown.
 */
#include "engine/qvt/kernel/console/console_module.h"

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/data/extcon.h"

ModuleConsole_c* ModuleConsole_c::Instance() {
    static ModuleConsole_c instance;
    return &instance;
}

bool ModuleConsole_c::Initialize() {
    ConsoleRegisterBuiltinCommands();
    return Module_c::Initialize();
}

void ModuleConsole_c::Shutdown() {
    Module_c::Shutdown();
    ConsoleExecCallbacks().ReleaseList();
    ConsoleResetTables();
}

// The null entry ends the list.
Module_c* const* ModuleConsole_c::Dependencies() {
    static Module_c* const list[] = {ModuleExtCon_c::Instance(), nullptr};
    return list;
}

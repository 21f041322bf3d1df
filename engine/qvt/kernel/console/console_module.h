// ModuleConsole_c: the module that owns the console's tables. Starting it
// registers the built-in commands; shutting it down frees every cell, deletes
// every command that is not static and empties the tables.
//
// There is no separate developer console window (a text console with its own
// input pump): commands reach the console through scripts and
// ConsoleParseAndExec.
#pragma once

#include "engine/qvt/kernel/module.h"

class ModuleConsole_c : public Module_c {
public:
    ModuleConsole_c() : Module_c("ModuleConsole_c") {}
    static ModuleConsole_c* Instance();

    bool Initialize() override;
    void Shutdown() override;
    Module_c* const* Dependencies() override;
};

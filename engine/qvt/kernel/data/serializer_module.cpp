/*
 * Ties the serializer's static tables to the module life cycle: the pointer table is cleared
 * before the base start-up, static pointers and the class list before the base shutdown.
 */
#include "engine/qvt/kernel/data/serializer.h"

#include "engine/qvt/kernel/files/file_system.h"

ModuleSerialize_c* ModuleSerialize_c::Instance() {
    static ModuleSerialize_c instance;
    return &instance;
}

bool ModuleSerialize_c::Initialize() {
    Serializer_c::ClearPointerTable();
    return Module_c::Initialize();
}

void ModuleSerialize_c::Shutdown() {
    Serializer_c::ClearStaticPointers();
    Serializer_c::ClearClassList();
    Module_c::Shutdown();
}

Module_c* const* ModuleSerialize_c::Dependencies() {
    static Module_c* const list[] = {ModuleFile_c::Instance(), nullptr};
    return list;
}

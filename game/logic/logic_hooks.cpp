/*
 * Fills the core's hook table with the logic side's functions, so that the core can create its
 * unit library, load skills and find the logic server through plain pointers. The hooks must be in
 * place before the core uses them.
 */
#include "game/logic/logic_hooks.h"

#include "game/logic/logic_server.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_value.h"
#include "game/logic/skill_table.h"

#include "game/core/core_hooks.h"

#include "engine/qvt/lua/lua_state_machine.h"
#include "engine/zv/memory.h"

namespace {

void install_lua_allocators() { LuaSetAllocationHooks(&zv::realloc, &zv::free); }

core_owned_c* create_lu_library() { return new lu_storage_c(); }  // the core owns it

// The library must be the lu_storage_c that create_lu_library made; a creator of another type
// would break this cast.
void load_lu_library(core_owned_c& library, const servlib::storage_folder_c& tree) {
    static_cast<lu_storage_c&>(library).load_bodies(tree, false);
}

}  // namespace

void logic_install_core_hooks() {
    core_hooks_s& hooks = CoreHooks();
    hooks.install_lua_allocators = &install_lua_allocators;
    hooks.create_lu_library = &create_lu_library;
    hooks.load_lu_library = &load_lu_library;
    hooks.load_skills = &skill_table_create_loaded;
    // The core starts after the logic server it hands messages to.
    hooks.logic_server_module = [] { return static_cast<Module_c*>(ModuleLogicServer_c::instance()); };
    lua_value_install_core_hooks();
}

// The logic side's share of the core module's life cycle: the start-up
// chain calls this once, before the core loads its game data.
#pragma once

// Lua allocates through the engine's memory manager; the global logic-unit
// library is an lu_storage_c, filled (replacing) from "lulib.strg"; the
// scripts' shared table (lua_globals) is a captured Lua table; the core's
// own skills table is a skill_table_c loaded from "skills.txt"; the core
// waits for the logic server module.
void logic_install_core_hooks();

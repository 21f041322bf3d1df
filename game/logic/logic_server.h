// What the logic-unit registry uses of the logic server module so far: its
// alias table, a folder of 8-bit text items named by alias, each holding the
// name of the unit the alias stands for ("@hero" is one). The logic server
// owns it; until the module is built it lives here alone.
#pragma once

#include "engine/servlib/storage/storage.h"

servlib::storage_folder_c& logic_aliases();
// Adds (or replaces) an alias.
void logic_add_alias(const servlib::storage_name_t& alias, const servlib::storage_name_t& unit_name);
// The unit name an alias stands for, or the text itself when it is none.
servlib::storage_name_t logic_resolve_alias(const servlib::storage_name_t& text);

// Scene mesh categories: named sets of mesh names declared by ".ctg" console
// scripts ("scene_category_mesh <name>" per line), one category per file in
// the order of the file table. The collision world's box overlap asks which
// category a mesh belongs to, to leave out objects whose meshes share it.
//
// Names are kept exactly as written: a look-up is case-sensitive.
#pragma once

#include <cstdint>

// Registers "scene_category_mesh" and runs every ".ctg" file of the file
// table as a script, each into a new category.
void SceneMeshCategoriesInit();
// Frees every category and the list.
void SceneMeshCategoriesShutdown();
// The first category (in creation order) holding exactly this name; null
// when none does.
const void* SceneMeshCategoryOf(const char* meshName);
std::int32_t SceneMeshCategoryCount();
// Whether a category (as SceneMeshCategoryOf answers it) holds the name.
bool SceneMeshCategoryHolds(const void* category, const char* meshName);

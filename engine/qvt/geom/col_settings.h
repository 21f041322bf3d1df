// Surface settings of the collision objects: per set ("default" for plain
// meshes and the base collision object, "colmesh" for meshes with a collision
// mesh, "land" for the landscape) a gravity, a bump and a default record of
// two angle limits (kept as cosines) and two friction factors. The values
// come from the rows of "colsettings.csv" and are read again whenever that
// file changes while the game runs (the loaders sit on the file-change list).
#pragma once

#include <cstdint>

struct ColSurface_t {
    float cosInner;
    float cosOuter;
    float frictionHr;
    float frictionVr;
};
static_assert(sizeof(ColSurface_t) == 16);

enum class ColSettingsRow : std::uint8_t { Default = 0, ColMesh = 1, Land = 2 };

enum : std::int32_t {
    ColSurface_Gravity = 1,
    ColSurface_Bump = 2,
};

// Each loads its row from "colsettings.csv" and puts its loader at the head
// of the file-change list; the shutdowns take the loader off the list.
void ColSettingsDefault_Init();
void ColSettingsMesh_Init();
void ColSettingsLand_Init();
void ColSettingsDefault_Shutdown();
void ColSettingsMesh_Shutdown();
void ColSettingsLand_Shutdown();

// The loaders (the file-change list's callbacks): only a file named exactly
// "colsettings.csv" (after its folder) is read. A field whose cell is missing
// or not wholly a number keeps its value; a missing row warns "Invalid file
// colsettings.csv - Update your media." and changes nothing.
void ColSettingsDefault_Load(const char* path);
void ColSettingsMesh_Load(const char* path);
void ColSettingsLand_Load(const char* path);

// The record of a kind (1 gravity, 2 bump, anything else default).
const ColSurface_t* ColSettingsGetSurface(ColSettingsRow row, std::int32_t kind);
const ColSurface_t* ColSettingsLand_GetSurface(std::int32_t kind);
// Back to the built-in values (tests).
void ColSettingsResetDefaults();

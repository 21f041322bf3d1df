// Mesh parts and the mesh patch commands.
//
// The parts table names sets of materials ("default" first, then the rows of
// "meshparts.rpg"); a material belongs to the first part whose name begins
// its own, and a part's collision flags tell the collision code what kind of
// surface it is. The eight patch commands clone a mesh (the patch target) and
// change its skeleton, bone flags, static spheres, attach points and
// instancing, and feed the registry of covering boxes per part that later
// mesh loads take over.
//
// Other names: `MeshPartsCategoryIndex` is `MeshPartsFindByName`;
// `MeshRegisterConsoleCommands` is `MeshPartsRegisterCommands`.
#pragma once

#include "engine/qvt/geom/records.h"
#include "engine/qvt/scene/mesh_startup.h"

#include <cstdint>

class Mesh_c;
class Warehouse_c;

enum : std::uint32_t {
    MeshPart_Roof = 1,
    MeshPart_Indoor = 2,
    MeshPart_Outdoor = 4,
    MeshPart_FloorIndoor = 8,
    MeshPart_FloorOutdoor = 16,
    MeshPart_Transparent = 32,
    MeshPart_Landscape = 64,
};

struct MeshPart_t {
    char name[256];
    std::uint32_t flags;
};

// Part 0 "default" (flags 20), then the rows of "meshparts.rpg" in order.
void MeshPartsBuild();
// The same from an open table.
void MeshPartsBuildFrom(Warehouse_c& table);
void MeshPartsRegisterCommands();
// Frees the patch-box registry and the table; drops the patch target.
void MeshPartsRelease();
std::int32_t MeshPartsCount();
const MeshPart_t* MeshPartsGet(std::int32_t index);
// The first part of exactly that name; -1 when none.
std::int32_t MeshPartsFindByName(const char* name);
// OR of the flags of the parts selected by the mask (bit p = part p).
std::uint32_t MeshPartsGetFlags(std::uint32_t mask);
// The boxes "patch_box" gave a part (null count 0 when none).
std::int32_t MeshPartsPatchBoxes(std::int32_t part, const BoundingBox_t** boxes);
// The mesh the patch commands change (null until "clone_parent").
Mesh_c* MeshPartsPatchTarget();

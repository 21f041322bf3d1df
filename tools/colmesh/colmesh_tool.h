// Our collision mesh writer: the triangles of OBJ files, one file per part
// slot, built into the parts of one collision mesh file.
//
// Of the OBJ text only "v x y z" (positions) and "f a b c ..." (faces; the
// index may carry "/vt/vn", negative indices count back from the last
// position, polygons are fanned into triangles) are read; other lines are
// skipped.
#pragma once

#include "engine/qvt/geom/records.h"

#include <string>
#include <vector>

struct ColMeshToolSource_t {
    int slot = 0;          // 0..6: roof, indoor, outdoor, floor_indoor, floor_outdoor, transparent, landscape
    std::string objText;
    std::string name;      // for messages
};

// The triangles of an OBJ text as corner triples; false with a message
// naming the line when the text cannot be used.
bool ColMeshToolReadObj(const std::string& objText, std::vector<Vec4_t>& corners, std::string& error);

// Builds every source into its slot and writes the mesh file (version 2.2).
// False with a message when a text cannot be used, a slot repeats or is out
// of range, a part has no triangles, too many vertices or too many
// triangles, or the file cannot be written.
bool ColMeshToolBuild(const std::vector<ColMeshToolSource_t>& sources, const std::string& outPath, std::string& error);

// What the manager's drawMesh reads: a mesh node (its transform node, mesh
// and material), the mesh (subsets with their bones, the buffer, the lit and
// vertex-colour flags) and the node set its bones index.
#pragma once

#include "engine/hw3d/material.h"
#include "engine/hw3d/transform_node.h"

#include <cstdint>
#include <vector>

namespace hw3d {

class MeshBufferDx;

struct MeshSubset {
    std::int32_t bones[20] = {};
    std::int32_t boneCount = 0;  // at most 20
    std::int32_t startTriangle = 0;
    std::int32_t triangleCount = 0;
    std::int32_t baseVertex = 0;
};

struct MeshData {
    bool skinned = false;  // drawn by subsets with bones
    std::vector<MeshSubset> subsets;
    std::int32_t skin = 0;  // handed to setBones
    MeshBufferDx* buffer = nullptr;
    bool vertexColour = false;
    bool lit = false;
};

struct MeshNode {
    TransformNode* node = nullptr;
    const MeshData* mesh = nullptr;
    const ObjectMaterialRecord* material = nullptr;
};

// The nodes a mesh's bones refer to, and the node that owns the mesh.
struct NodeSet {
    TransformNode* nodes = nullptr;
    std::uint32_t count = 0;
    TransformNode* owner = nullptr;
};

}  // namespace hw3d

// The transform tree that places the meshes the manager draws: every node
// has a local transform (rotation, translation, uniform scale) relative to
// its parent and a world transform the tree recomputes, all at once and only
// when the tree is dirty and a world transform is asked for. Nodes also
// index the tree's table of reference transforms (a bone's offset).
#pragma once

#include <cstdint>
#include <vector>

namespace hw3d {

struct Transform {
    float rotation[4] = {0, 0, 0, 1};  // quaternion x, y, z, w
    float position[3] = {0, 0, 0};
    float scale = 1;
};

class TransformTree;

class TransformNode {
public:
    Transform local;
    Transform world;
    TransformNode* parent = nullptr;
    TransformNode* nextSibling = nullptr;
    TransformNode* firstChild = nullptr;
    std::uint32_t tableIndex = 0;
    TransformTree* tree = nullptr;

    // Appends `child` to this node's children, in the same tree.
    void addChild(TransformNode& child);
    // The world transform: a root's is its local one; any other node's is
    // brought up to date when the tree is dirty.
    const Transform* getWorld();
    // The tree table's entry at the node's index, or the identity when there
    // is no table or the index is past it.
    const Transform& getTableTransform() const;
};

class TransformTree {
public:
    virtual ~TransformTree() = default;
    // Called once before the update that follows setting preUpdatePending.
    virtual void preUpdate() {}
    // Recomputes every world transform from the root, depth first.
    void update();

    std::vector<Transform> table;
    TransformNode* root = nullptr;
    bool preUpdatePending = false;
    bool dirty = false;
};

}  // namespace hw3d

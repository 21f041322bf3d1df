/*
 * Computes world transforms for a tree of nodes linked by parent, first child and next sibling. A
 * local transform is changed and the tree marked dirty from outside; the next getWorld on a
 * non-root node then recomputes the whole tree in one pass and clears the mark.
 */
#include "engine/hw3d/transform_node.h"

namespace hw3d {

namespace {

// Has static lifetime, so getTableTransform can return a reference to it.
const Transform kIdentity{};

void cross(const float* a, const float* b, float* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// The world transform of a node under a parent's world transform.
void combine(const Transform& parent, const Transform& local, Transform& out) {
    const float* Q = parent.rotation;
    const float* q = local.rotation;
    // Built in a temporary, so `out` may be the same object as either input.
    Transform t;
    // The quaternion product Q·q applies the local rotation first, then the parent's.
    t.rotation[0] = Q[3] * q[0] + Q[0] * q[3] + Q[1] * q[2] - Q[2] * q[1];
    t.rotation[1] = Q[3] * q[1] - Q[0] * q[2] + Q[1] * q[3] + Q[2] * q[0];
    t.rotation[2] = Q[3] * q[2] + Q[0] * q[1] - Q[1] * q[0] + Q[2] * q[3];
    t.rotation[3] = Q[3] * q[3] - Q[0] * q[0] - Q[1] * q[1] - Q[2] * q[2];
    // rotate(Q, v) = v + 2·Qw·(Q.xyz × v) + 2·Q.xyz × (Q.xyz × v)
    const float v[3] = {local.position[0] * parent.scale, local.position[1] * parent.scale,
                        local.position[2] * parent.scale};
    float c1[3], c2[3];
    cross(Q, v, c1);
    cross(Q, c1, c2);
    for (int i = 0; i < 3; ++i) t.position[i] = parent.position[i] + v[i] + 2 * Q[3] * c1[i] + 2 * c2[i];
    t.scale = local.scale * parent.scale;
    out = t;
}

}  // namespace

void TransformNode::addChild(TransformNode& child) {
    // The child must not already hang in another sibling list, since it is not unlinked from one.
    // Its own descendants keep their tree pointer.
    child.parent = this;
    child.tree = tree;
    child.nextSibling = nullptr;
    TransformNode** slot = &firstChild;
    while (*slot) slot = &(*slot)->nextSibling;
    *slot = &child;
}

const Transform* TransformNode::getWorld() {
    // A root answers at once, without updating a dirty tree.
    if (parent == nullptr) return &local;
    if (tree && tree->dirty) {
        if (tree->preUpdatePending) {
            tree->preUpdate();
            tree->preUpdatePending = false;
        }
        tree->update();
        tree->dirty = false;
    }
    return &world;
}

const Transform& TransformNode::getTableTransform() const {
    if (tree == nullptr || tableIndex >= tree->table.size()) return kIdentity;
    return tree->table[tableIndex];
}

void TransformTree::update() {
    TransformNode* node = root;
    while (node) {
        if (node->parent == nullptr)
            node->world = node->local;
        else
            combine(node->parent->world, node->local, node->world);
        // Going down only after this node is done means a parent's world transform is ready before
        // its children use it.
        if (node->firstChild) {
            node = node->firstChild;
            continue;
        }
        // Next sibling, or climb back until a parent has one; stop at the root.
        while (node && node != root && node->nextSibling == nullptr) node = node->parent;
        node = (node && node != root) ? node->nextSibling : nullptr;
    }
}

}  // namespace hw3d

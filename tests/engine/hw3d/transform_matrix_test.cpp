/*
 * Checks the transform tree and the matrix helpers with plain numbers, without a device. The tree
 * tests set local transforms and the tree's flags by hand, then ask a node for its world
 * transform, which brings the tree up to date when it is marked dirty. The matrix tests use
 * sixteen floats with row vectors, so the translation sits in elements 12 to 14 and the factor on
 * the left acts first.
 */
#include "engine/hw3d/matrix.h"
#include "engine/hw3d/transform_node.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace hw3d;

namespace {

// Counts the calls of the tree's hook, to show that it runs when preUpdatePending is set and not
// on every update.
struct CountingTree : TransformTree {
    void preUpdate() override { ++preUpdates; }
    int preUpdates = 0;
};

void expectNear3(const float* got, float x, float y, float z) {
    EXPECT_NEAR(got[0], x, 1e-5f);
    EXPECT_NEAR(got[1], y, 1e-5f);
    EXPECT_NEAR(got[2], z, 1e-5f);
}

TEST(Hw3dNodes, ChildUnderARotatedScaledParent) {
    CountingTree tree;
    TransformNode root, parent, child, sibling;
    root.tree = &tree;
    tree.root = &root;
    root.addChild(parent);
    // √0.5 in z and w is a quarter turn about the z axis; w is the last element.
    parent.local.rotation[2] = parent.local.rotation[3] = std::sqrt(0.5f);
    parent.local.scale = 2;
    parent.local.position[0] = 5;
    parent.addChild(child);
    child.local.position[0] = 1;
    child.local.scale = 3;
    root.addChild(sibling);
    sibling.local.position[1] = -4;
    tree.dirty = true;
    tree.preUpdatePending = true;

    const Transform* w = child.getWorld();
    // The child's (1, 0, 0) is scaled by 2, turned onto the y axis as (0, 2, 0) and moved by 5 to
    // (5, 2, 0). The scales multiply, 2 x 3 = 6, and the rotation stays the parent's because the
    // child adds none.
    expectNear3(w->position, 5, 2, 0);
    EXPECT_NEAR(w->scale, 6, 1e-5f);
    EXPECT_NEAR(w->rotation[2], std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(w->rotation[3], std::sqrt(0.5f), 1e-5f);
    expectNear3(sibling.getWorld()->position, 0, -4, 0);  // the sibling after a subtree is reached
    EXPECT_EQ(tree.preUpdates, 1);
    EXPECT_FALSE(tree.dirty);

    // Asking again without marking the tree dirty updates nothing.
    parent.local.position[0] = 100;
    // Writing to a local transform does not mark the tree, so the old world position is returned
    // until dirty is set.
    expectNear3(child.getWorld()->position, 5, 2, 0);
    tree.dirty = true;
    expectNear3(child.getWorld()->position, 100, 2, 0);
    EXPECT_EQ(tree.preUpdates, 1);  // no second pre-update without the flag
}

TEST(Hw3dNodes, ARootIsItsOwnWorldAndTableLookupsAreChecked) {
    CountingTree tree;
    TransformNode root;
    root.tree = &tree;
    tree.root = &root;
    root.local.position[2] = 7;
    tree.dirty = true;
    // A root has no parent to combine with, so the address of its local transform comes back and
    // no update runs.
    EXPECT_EQ(root.getWorld(), &root.local);
    EXPECT_TRUE(tree.dirty);  // a root does not touch the tree

    Transform entry;
    entry.scale = 4;
    // Two entries make 0 and 1 the valid indices. Index 2, one past the end, and 0xFFFFFFFF both
    // have to give the identity, with scale 1 and w = 1.
    tree.table = {Transform{}, entry};
    struct Case {
        std::uint32_t index;
        float scale;
    } cases[] = {{1, 4}, {2, 1}, {0xFFFFFFFFu, 1}};
    for (const Case& c : cases) {
        root.tableIndex = c.index;
        EXPECT_EQ(root.getTableTransform().scale, c.scale) << c.index;
        EXPECT_EQ(root.getTableTransform().rotation[3], 1.0f);
    }
    TransformNode loose;  // no tree at all
    // Index 0 would be valid in a filled table; here the missing tree alone leads to the identity.
    loose.tableIndex = 0;
    EXPECT_EQ(loose.getTableTransform().scale, 1.0f);
}

TEST(Hw3dMatrix, MultiplyInvertAndCompose) {
    const float a[16] = {1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1};  // shear plus translation
    const float b[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};  // scale
    float out[16];
    // The order shows in the first row: b × a gives 2 x (1, 2) = (2, 4), where a × b would give
    // (2, 6). The translation stays 3 instead of being scaled to 6.
    multiplyMatrix4x4(a, out, b);  // b × a
    const float ba[16] = {2, 4, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 3, 0, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(out[i], ba[i]) << i;
    float affine[16];
    multiplyAffine4x3(a, affine, b);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(affine[i], ba[i]) << i;

    float inverse[16], product[16];
    ASSERT_TRUE(invertMatrix4x4(ba, inverse));
    multiplyMatrix4x4(inverse, product, ba);
    // Indices divisible by 5 are the diagonal: 0, 5, 10 and 15.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-5f) << i;
    // Needs a row swap: the first column's largest value is in row 1.
    const float swapped[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_TRUE(invertMatrix4x4(swapped, inverse));
    // Exchanging two rows twice restores them, so this matrix is its own inverse.
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(inverse[i], swapped[i]) << i;

    // Row 1 is twice row 0, so no inverse exists. The output is filled with 9 first to prove that
    // a failed call really writes the identity.
    const float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
    float garbage[16];
    for (float& g : garbage) g = 9;
    EXPECT_FALSE(invertMatrix4x4(singular, garbage));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(garbage[i], i % 5 == 0 ? 1.0f : 0.0f) << i;

    // 90° about z maps the row vector (1, 0, 0) to (0, 1, 0).
    const float q[4] = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};
    float r[16], m[16];
    quaternionToMatrix(r, q);
    const float scale[3] = {2, 2, 2}, t[3] = {5, 0, 0};
    // Scale acts first, then rotation, then translation: (1, 0, 0) becomes (2, 0, 0), then (0, 2,
    // 0), then (5, 2, 0).
    composeScaleRotationTranslation(m, scale, r, t);
    const float p[4] = {1, 0, 0, 1};
    float moved[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k) moved[c] += p[k] * m[k * 4 + c];
    expectNear3(moved, 5, 2, 0);
    EXPECT_FLOAT_EQ(moved[3], 1);

    // Twelve floats hold three rows of four; the constant last column of the affine matrix is
    // dropped.
    float t3[12];
    transposeMatrix4x3(t3, m);
    EXPECT_FLOAT_EQ(t3[3], 5);  // the translation ends the first row
    float t4[16];
    transposeMatrix4x4(t4, m);
    EXPECT_FLOAT_EQ(t4[3], 5);
    EXPECT_FLOAT_EQ(t4[12], 0);
}

TEST(Hw3dMatrix, NormalizeRefusesTinyVectors) {
    // The length is 5, so the result is (3/5, 0, 4/5).
    float v[3] = {3, 0, 4};
    EXPECT_TRUE(normalizeVector3(v));
    expectNear3(v, 0.6f, 0, 0.8f);
    float tiny[3] = {0.000001f, 0, 0};
    EXPECT_FALSE(normalizeVector3(tiny));
    // A refused vector is left as it was, so a caller that ignores the result goes on with the
    // short one.
    EXPECT_EQ(tiny[0], 0.000001f);
}

}  // namespace

// ProbabilityTree_c: a binary tree from which a value is drawn at random,
// read from a mesh's ".ptm" file so that mesh emission picks the mesh's
// triangles with the probabilities the file stores. Inner nodes hold a
// probability threshold (float, 0..1) and two children; leaves hold a
// 32-bit payload (for mesh emission, the index of the first of a triangle's
// three vertices in the mesh's triangle list). Node 0 is the root.
//
// ".ptm" body, after the archive header (version 1.0): the label
// "ProbabilityTree_c", an int32 count, then count nodes of 16 bytes
// (index, value, left, right; little-endian).
#pragma once

#include <cstdint>
#include <vector>

class Serializeable_c;

struct ProbabilityTreeNode_t {
    std::int32_t index = -1;  // the node's own position in the array
    std::uint32_t value = 0;  // inner: float threshold bits; leaf: payload
    std::int32_t left = -1;   // -1: a leaf
    std::int32_t right = -1;
};
static_assert(sizeof(ProbabilityTreeNode_t) == 16, "a node is 16 bytes in the file");

// The archive version of ".ptm" files.
constexpr std::uint32_t kProbabilityTreeVersion = 0x00010000;

class ProbabilityTree_c {
public:
    ProbabilityTree_c() = default;
    virtual ~ProbabilityTree_c() = default;

    // Reads a ".ptm" body. A wrong label is damage (the serializer's fatal
    // hook). A count the archive cannot hold, a short read, or nodes that
    // do not form a tree every draw leaves (an inner node's children
    // outside the array, a node reached again below itself) are refused:
    // false, count 0, no nodes, and a warning naming the archive.
    bool Read(Serializeable_c& archive);

    // The payload of the leaf reached from node `start` (0: the root): at
    // each inner node r = crt_random() / 32767; r <= threshold goes right,
    // else left. 0 for a start outside the tree.
    std::uint32_t Draw(std::int32_t start = 0) const;

    std::int32_t capacity = 0;  // 0 for trees read from a file
    std::int32_t count = 0;
    std::vector<ProbabilityTreeNode_t> nodes;

private:
    // Every inner node's children lie in the array and no walk from any
    // node meets a node twice.
    bool IsWellFormed() const;
};

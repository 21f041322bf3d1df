/*
 * Loads a binary tree of probability nodes from an archive, checks its shape once, and then draws
 * leaf payloads by random descent. Read leaves either a complete checked tree or an empty one.
 * Draw relies on that check, because it follows child indices with neither a bounds test nor a
 * step limit; code that fills the public node array itself has to keep the same rules.
 */
#include "engine/qvt/particles/probability_tree.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/maths/random.h"

#include <bit>
#include <cstring>

bool ProbabilityTree_c::Read(Serializeable_c& archive) {
    count = 0;
    nodes.clear();
    if (!archive.Label("ProbabilityTree_c")) return false;
    std::int32_t stored = 0;
    if (!archive.Serialize(&stored, sizeof stored)) return false;
    // Nothing is allocated for nodes the archive cannot hold.
    if (stored < 0 || static_cast<std::uint64_t>(stored) * sizeof(ProbabilityTreeNode_t) > archive.BytesLeft()) {
        Warning("Probability tree '%s': %d nodes do not fit the file; refused.", archive.GetName(), stored);
        return false;
    }
    nodes.assign(static_cast<std::size_t>(stored), ProbabilityTreeNode_t{});
    if (stored > 0 &&
        !archive.Serialize(nodes.data(), static_cast<std::uint32_t>(stored) * sizeof(ProbabilityTreeNode_t))) {
        nodes.clear();
        return false;
    }
    // Set before the check, because IsWellFormed tests the children against count.
    count = stored;
    if (!IsWellFormed()) {
        Warning("Probability tree '%s' is not a tree (a child outside its %d nodes, or a cycle); refused.",
                archive.GetName(), stored);
        count = 0;
        nodes.clear();
        return false;
    }
    return true;
}

bool ProbabilityTree_c::IsWellFormed() const {
    const auto inside = [this](std::int32_t i) { return i >= 0 && i < count; };
    // left alone tells a leaf from an inner node; a leaf's right is ignored.
    for (const ProbabilityTreeNode_t& n : nodes)
        if (n.left != -1 && (!inside(n.left) || !inside(n.right))) return false;
    // Depth-first over every node, marking those on the current path: a
    // child on the path closes a cycle; finished nodes are not walked again.
    enum : std::uint8_t { kNew, kOnPath, kDone };
    std::vector<std::uint8_t> state(nodes.size(), kNew);
    // An explicit stack in place of recursion, so a long chain of nodes in a file cannot exhaust
    // the call stack.
    std::vector<std::int32_t> path;
    // Every node serves as a start, not just node 0, because Draw accepts any start inside the
    // array.
    for (std::int32_t root = 0; root < count; ++root) {
        if (state[static_cast<std::size_t>(root)] != kNew) continue;
        path.push_back(root);
        state[static_cast<std::size_t>(root)] = kOnPath;
        while (!path.empty()) {
            const ProbabilityTreeNode_t& n = nodes[static_cast<std::size_t>(path.back())];
            std::int32_t next = -1;
            if (n.left != -1)
                for (const std::int32_t child : {n.left, n.right}) {
                    const std::uint8_t s = state[static_cast<std::size_t>(child)];
                    // With node 0 leading to 1 and 2, and node 1 back to 0, the path is 0, 1 when
                    // child 0 is met. A finished child with two parents passes.
                    if (s == kOnPath) return false;
                    if (s == kNew) {
                        next = child;
                        break;
                    }
                }
            if (next == -1) {
                state[static_cast<std::size_t>(path.back())] = kDone;
                path.pop_back();
            } else {
                state[static_cast<std::size_t>(next)] = kOnPath;
                path.push_back(next);
            }
        }
    }
    return true;
}

std::uint32_t ProbabilityTree_c::Draw(std::int32_t start) const {
    if (start < 0 || start >= count) return 0;
    std::int32_t n = start;
    while (nodes[static_cast<std::size_t>(n)].left != -1) {
        const ProbabilityTreeNode_t& node = nodes[static_cast<std::size_t>(n)];
        // With a threshold of 0.25 a draw of 8191 gives r just below it and goes right, while 8192
        // goes left.
        const double r = servlib::crt_random().next() / 32767.0;
        n = r <= static_cast<double>(std::bit_cast<float>(node.value)) ? node.right : node.left;
    }
    return nodes[static_cast<std::size_t>(n)].value;
}

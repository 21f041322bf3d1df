// Immediate vertices: the manager's three dynamic vertex streams write into
// one shared dynamic vertex buffer behind its cursor (NOOVERWRITE) and hand
// each batch to the device at end. A batch that does not fit behind the
// cursor discards the whole buffer and starts again at 0.
#pragma once

#include <cstdint>
#include <vector>

namespace hw3d {

class VertexBufferDx;
class VertexDeclaration;

// Primitive type of a quad list (two triangles per four vertices, drawn
// through the manager's quad index buffer).
inline constexpr std::uint32_t kPrimitiveQuadListStream = 7;
// The quads of one indexed draw: the quad index buffer's 512.
inline constexpr std::uint32_t kQuadBatchVertices = 2048;

// Primitives of `vertices` vertices of a Direct3D primitive type: point list
// n, line list n/2, line strip n−1, triangle list n/3, strip and fan n−2
// (0 below their least count), any other type 0.
std::uint32_t primitiveCount(std::uint32_t type, std::uint32_t vertices);

class DynamicStream {
public:
    // A drawn run of a batch of type 0: its own primitive type, start vertex
    // within the batch and vertex count.
    struct SubBatch {
        std::uint32_t type;
        std::uint32_t start;
        std::uint32_t count;
    };

    // Binds the stream to a declaration (its stride is the vertex size) and
    // the shared buffer; nothing handed over yet.
    void init(VertexDeclaration* declaration, VertexBufferDx* shared);
    void begin(std::uint32_t primitiveType);
    // Room for n more vertices of the current batch; null when the shared
    // buffer cannot be locked (the caller then writes and draws nothing).
    void* lock(std::uint32_t n);
    // Hands the batch over and draws it.
    void end();
    void reset() { start_ = count_ = 0; }
    // A run of the current type-0 batch, drawn at end in order.
    void addSubBatch(std::uint32_t type, std::uint32_t start, std::uint32_t count) {
        subBatches_.push_back(SubBatch{type, start, count});
    }

    bool active() const { return active_; }
    std::uint32_t written() const { return written_; }
    // Byte offset and vertex count of the batch last handed over.
    std::uint32_t start() const { return start_; }
    std::uint32_t count() const { return count_; }
    VertexDeclaration* declaration() const { return declaration_; }

private:
    void handOver();
    void draw();

    VertexDeclaration* declaration_ = nullptr;
    VertexBufferDx* shared_ = nullptr;
    std::uint32_t start_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t type_ = 0;
    std::uint8_t* locked_ = nullptr;
    std::uint32_t written_ = 0;
    std::vector<SubBatch> subBatches_;
    bool active_ = false;
};

}  // namespace hw3d

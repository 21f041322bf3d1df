// The hw3d vertex buffers built on hw3d::VertexBufferDx: the static vertex
// buffer of one declaration (with quad-list drawing over the manager's
// shared quad index buffer) and the mesh buffer, vertices plus 16-bit
// indices, drawn as an indexed triangle list.
#pragma once

#include "engine/hw3d/buffers.h"
#include "engine/hw3d/index_buffer.h"
#include "engine/hw3d/vertex_declaration.h"

#include <cstdint>

namespace hw3d {

// The primitive type of a quad list: four vertices per quad.
constexpr std::uint32_t kPrimitiveQuadList = 7;
// Quads the shared quad index buffer covers.
constexpr std::uint32_t kQuadsPerBatch = 512;

class VertexBuffer {
public:
    virtual ~VertexBuffer() = default;
    virtual void* lock() = 0;
    virtual void unlock() = 0;
    virtual void draw(std::uint32_t type, std::uint32_t first, std::uint32_t count) = 0;
    virtual std::uint32_t getVertexCount() = 0;
};

class StaticVertexBuffer : public VertexBuffer {
public:
    ~StaticVertexBuffer() override;
    // Makes a buffer of count × the declaration's stride bytes; false when
    // nothing could be allocated.
    bool create(std::uint32_t count, VertexDeclarationD3D9* declaration, bool dynamic);
    // The whole buffer: a dynamic one discards once per manager frame and
    // appends otherwise. Null without a device buffer.
    void* lock() override;
    void unlock() override;
    // Draws `count` primitives from vertex `first`; a quad list (type 7) is
    // drawn in batches of at most 512 quads.
    void draw(std::uint32_t type, std::uint32_t first, std::uint32_t count) override;
    std::uint32_t getVertexCount() override { return count_; }
    VertexBufferDx* buffer() const { return buffer_; }

private:
    void bindStream(std::uint32_t offset);
    VertexBufferDx* buffer_ = nullptr;
    VertexDeclarationD3D9* declaration_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t discardFrame_ = 0xFFFFFFFFu;
    bool locked_ = false;
};

class MeshBuffer {
public:
    virtual ~MeshBuffer() = default;
    virtual std::uint32_t getTriangleCount() = 0;
    virtual std::uint32_t getVertexCount() = 0;
    virtual void* lockVertices() = 0;
    virtual void unlockVertices() = 0;
    virtual void* lockIndices() = 0;
    virtual void unlockIndices() = 0;
    virtual VertexDeclarationD3D9* getVertexDeclaration() = 0;
    virtual void draw() = 0;
};

class MeshBufferDx : public MeshBuffer {
public:
    ~MeshBufferDx() override;
    // Makes the buffers (no index buffer for 0 triangles) and zero-fills the
    // vertices; failures are logged with the sizes in bytes.
    bool init(std::uint32_t vertices, std::uint32_t triangles, VertexDeclarationD3D9* declaration);
    std::uint32_t getTriangleCount() override;
    std::uint32_t getVertexCount() override { return vertexCount_; }
    void* lockVertices() override;
    void unlockVertices() override;
    void* lockIndices() override;
    void unlockIndices() override;
    VertexDeclarationD3D9* getVertexDeclaration() override { return declaration_; }
    void draw() override;
    // Draws `count` triangles from triangle `start`, vertices from `baseVertex`.
    void drawSubset(std::uint32_t start, std::uint32_t count, std::uint32_t baseVertex);

    std::uint32_t indexBytes() const { return indexBytes_; }
    std::uint32_t vertexBytes() const { return vertexBytes_; }

private:
    void drop();
    void drawRange(std::uint32_t streamOffset, std::uint32_t startIndex, std::uint32_t triangles);
    VertexDeclarationD3D9* declaration_ = nullptr;
    std::uint32_t vertexCount_ = 0;
    VertexBufferDx* vertices_ = nullptr;
    IndexBuffer* indices_ = nullptr;
    std::uint32_t vertexBytes_ = 0;
    std::uint32_t indexBytes_ = 0;
};

}  // namespace hw3d

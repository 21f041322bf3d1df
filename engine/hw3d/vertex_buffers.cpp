/*
 * Fills and draws vertex data through Direct3D 9, either as a plain vertex buffer or as a mesh
 * with 16-bit indices. Both classes own their device buffers but only borrow the vertex
 * declaration, which must outlive them and supplies the stride for sizes and offsets. A draw binds
 * stream, declaration and, where used, indices, then calls flushBindings before the device draws,
 * and adds to the manager's primitive counters.
 */
#include "engine/hw3d/vertex_buffers.h"

#include "engine/hw3d/manager.h"
#include "engine/zv/log.h"

#include <algorithm>
#include <cstring>

namespace hw3d {

using namespace platform;

namespace {

void countPrimitives(std::uint32_t n) {
    if (ManagerImpWinDx9* m = ManagerImpWinDx9::instance()) {
        m->primitivesDrawn += n;
        // The extra counter is optional; primitivesDrawn is kept either way.
        if (m->drawCounter) *m->drawCounter += n;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Static vertex buffer

StaticVertexBuffer::~StaticVertexBuffer() { delete buffer_; }

bool StaticVertexBuffer::create(std::uint32_t count, VertexDeclarationD3D9* declaration, bool dynamic) {
    // The old buffer goes first, so after a failure there is none, while the count and declaration
    // already hold the new values.
    delete buffer_;
    buffer_ = nullptr;
    declaration_ = declaration;
    count_ = count;
    const std::uint32_t stride = declaration ? declaration->stride() : 0;
    buffer_ = createVertexBufferDx(stride * count, dynamic);
    // Matches no ordinary frame number, so the first lock of a dynamic buffer discards.
    discardFrame_ = 0xFFFFFFFFu;
    return buffer_ != nullptr;
}

void* StaticVertexBuffer::lock() {
    if (!buffer_) return nullptr;
    DWORD flags = 0;
    if (buffer_->dynamic()) {
        ManagerImpWinDx9* m = ManagerImpWinDx9::instance();
        const std::uint32_t frame = m ? m->frameNumber : 0;
        if (frame != discardFrame_) {
            flags = D3DLOCK_DISCARD;
            discardFrame_ = frame;
        } else {
            // Promises the driver that vertices used by earlier draws stay untouched, so a caller
            // locking again within a frame must write only to parts not yet drawn from.
            flags = D3DLOCK_NOOVERWRITE;
        }
    }
    void* data = buffer_->lock(0, buffer_->size(), flags);
    locked_ = data != nullptr;
    return data;
}

void StaticVertexBuffer::unlock() {
    locked_ = false;
    if (buffer_) buffer_->unlock();
}

void StaticVertexBuffer::bindStream(std::uint32_t offset) {
    IDirect3DDevice9* d = ManagerImpWinDx9::boundDevice();
    if (!d || !buffer_) return;
    const std::uint32_t stride = declaration_ ? declaration_->stride() : 0;
    d->SetStreamSource(0, buffer_->buffer(), offset, stride);
    if (declaration_) declaration_->select();
}

void StaticVertexBuffer::draw(std::uint32_t type, std::uint32_t first, std::uint32_t count) {
    IDirect3DDevice9* d = ManagerImpWinDx9::boundDevice();
    ManagerImpWinDx9* m = ManagerImpWinDx9::instance();
    if (!d || !m) return;
    if (type != kPrimitiveQuadList) {
        bindStream(0);
        flushBindings();
        countPrimitives(count);
        d->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(type), first, count);
        return;
    }
    const std::uint32_t stride = declaration_ ? declaration_->stride() : 0;
    // Moving the stream start makes the shared indices, which begin at 0, point at vertex `first`:
    // with a stride of 20 and first = 8 the offset is 160 bytes.
    bindStream(first * stride);
    setIndexBuffer(m->quadIndexBuffer());
    flushBindings();
    std::int32_t baseVertex = 0;
    // For 1200 quads the batches are 512, 512 and 176, with base vertices 0, 2048 and 4096. The
    // bindings stay the same throughout, so they are flushed only once. Each quad counts as two
    // triangles.
    for (std::uint32_t left = count; left > 0;) {
        const std::uint32_t quads = std::min(left, kQuadsPerBatch);
        d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, baseVertex, 0, 4 * quads, 0, 2 * quads);
        countPrimitives(2 * quads);
        baseVertex += static_cast<std::int32_t>(4 * quads);
        left -= quads;
    }
}

// ---------------------------------------------------------------------------
// Mesh buffer

MeshBufferDx::~MeshBufferDx() { drop(); }

void MeshBufferDx::drop() {
    delete vertices_;
    delete indices_;
    vertices_ = nullptr;
    indices_ = nullptr;
    indexBytes_ = 0;
}

bool MeshBufferDx::init(std::uint32_t vertices, std::uint32_t triangles, VertexDeclarationD3D9* declaration) {
    // Lets init be called again on a mesh that already has buffers.
    drop();
    vertexCount_ = vertices;
    declaration_ = declaration;
    vertexBytes_ = (declaration ? declaration->stride() : 0) * vertices;
    vertices_ = createVertexBufferDx(vertexBytes_, false);
    if (!vertices_) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::MeshBufferDx::init",
               u"can't create vertex buffer, size " << zv::Dec{vertexBytes_} << u" bytes");
        return false;
    }
    if (triangles > 0) {
        // Three 2-byte indices per triangle: 100 triangles take 600 bytes, passed on as 300
        // indices.
        indexBytes_ = triangles * 6;
        indices_ = createIndexBuffer(indexBytes_ / 2, false, false);
        if (!indices_) {
            ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::MeshBufferDx::init",
                   u"can't create index buffer, size " << zv::Dec{indexBytes_} << u" bytes");
            // Leaves no vertex buffer behind without its indices, so later locks return null and
            // draws do nothing.
            delete vertices_;
            vertices_ = nullptr;
            indexBytes_ = 0;
            return false;
        }
    }
    void* data = lockVertices();
    if (!data) return false;
    std::memset(data, 0, vertexBytes_);
    unlockVertices();
    return true;
}

std::uint32_t MeshBufferDx::getTriangleCount() {
    if (!indices_) return 0;
    // Works back from the byte size: 600 bytes of 2-byte indices give 300 indices, or 100
    // triangles.
    return indexBytes_ / indices_->elementSize() / 3;
}

void* MeshBufferDx::lockVertices() { return vertices_ ? vertices_->lock(0, vertexBytes_, 0) : nullptr; }

void MeshBufferDx::unlockVertices() {
    if (vertices_) vertices_->unlock();
}

void* MeshBufferDx::lockIndices() {
    // The index buffer is locked by element count, whereas the vertex buffer is locked by bytes.
    return indices_ ? indices_->lock(0, indexBytes_ / indices_->elementSize(), 0) : nullptr;
}

void MeshBufferDx::unlockIndices() {
    if (indices_) indices_->unlock();
}

void MeshBufferDx::drawRange(std::uint32_t streamOffset, std::uint32_t startIndex, std::uint32_t triangles) {
    IDirect3DDevice9* d = ManagerImpWinDx9::boundDevice();
    if (!d || !vertices_) return;
    d->SetStreamSource(0, vertices_->buffer(), streamOffset, declaration_ ? declaration_->stride() : 0);
    // The manager's stream cache must tell what is bound now.
    if (ManagerImpWinDx9* m = ManagerImpWinDx9::instance()) m->streamBound(0, vertices_->buffer(), streamOffset);
    if (declaration_) declaration_->select();
    setIndexBuffer(indices_);
    flushBindings();
    countPrimitives(triangles);
    d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertexCount_, startIndex, triangles);
}

void MeshBufferDx::draw() { drawRange(0, 0, getTriangleCount()); }

void MeshBufferDx::drawSubset(std::uint32_t start, std::uint32_t count, std::uint32_t baseVertex) {
    // The base vertex becomes a byte offset of the stream, and the start triangle becomes an index
    // position. With a stride of 32, start 10 and baseVertex 100, the offset is 3200 and the first
    // index 30.
    drawRange((declaration_ ? declaration_->stride() : 0) * baseVertex, 3 * start, count);
}

}  // namespace hw3d

/*
 * Batches vertices written by the CPU into a shared dynamic vertex buffer and draws them through
 * Direct3D 9. A batch goes through begin, its lock calls and end; handOver then unlocks the
 * buffer, moves the write cursor past the vertices and calls draw. The cursor belongs to the
 * buffer, not to the stream, so streams sharing a buffer append behind one another and their
 * batches must not overlap in time.
 */
#include "engine/hw3d/dynamic_stream.h"

#include "engine/hw3d/buffers.h"
#include "engine/hw3d/index_buffer.h"
#include "engine/hw3d/manager.h"
#include "engine/hw3d/vertex_declaration.h"

#include <algorithm>

namespace hw3d {

using namespace platform;

std::uint32_t primitiveCount(std::uint32_t type, std::uint32_t n) {
    switch (type) {
        case D3DPT_POINTLIST: return n;
        case D3DPT_LINELIST: return n / 2;
        // The test for 0 is needed because n is unsigned and n - 1 would wrap to 4294967295.
        case D3DPT_LINESTRIP: return n == 0 ? 0 : n - 1;
        case D3DPT_TRIANGLELIST: return n / 3;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN: return n < 3 ? 0 : n - 2;
        default: return 0;
    }
}

void DynamicStream::init(VertexDeclaration* declaration, VertexBufferDx* shared) {
    declaration_ = declaration;
    shared_ = shared;
    start_ = count_ = 0;
}

void DynamicStream::begin(std::uint32_t primitiveType) {
    active_ = true;
    type_ = primitiveType;
    locked_ = nullptr;
    written_ = 0;
}

void DynamicStream::handOver() {
    shared_->unlock();
    const std::uint32_t stride = declaration_->stride();
    start_ = shared_->writeCursor;
    count_ = written_;
    // The cursor moves by the vertices written, not by the bytes locked: 4 vertices of stride 24
    // advance it by 96.
    shared_->writeCursor += stride * written_;
    locked_ = nullptr;
    written_ = 0;
    draw();
}

void* DynamicStream::lock(std::uint32_t n) {
    if (!shared_ || !declaration_) return nullptr;
    const std::uint32_t stride = declaration_->stride();
    const std::uint32_t size = shared_->size();
    // A request larger than the whole buffer never fits.
    if (static_cast<std::uint64_t>(stride) * n > size) return nullptr;
    // An open batch that outgrows its space is drawn here, and the request continues in a new lock
    // with written_ back at 0.
    if (locked_ && static_cast<std::uint64_t>(written_ + n) * stride > size - shared_->writeCursor) handOver();
    if (!locked_) {
        const std::uint32_t left = shared_->writeCursor <= size ? size - shared_->writeCursor : 0;
        // The comparison is strict: with stride 24 and n = 4, exactly 96 bytes left still takes
        // the discard branch.
        if (stride * n < left) {
            locked_ = static_cast<std::uint8_t*>(
                shared_->lock(shared_->writeCursor, left, D3DLOCK_NOOVERWRITE));
        } else {
            shared_->writeCursor = 0;
            locked_ = static_cast<std::uint8_t*>(shared_->lock(0, size, D3DLOCK_DISCARD));
        }
        if (!locked_) return nullptr;
    }
    std::uint8_t* out = locked_ + static_cast<std::size_t>(stride) * written_;
    written_ += n;
    return out;
}

void DynamicStream::end() {
    active_ = false;
    if (locked_) {
        handOver();
        return;
    }
    written_ = 0;
    subBatches_.clear();
}

void DynamicStream::draw() {
    ManagerImpWinDx9* m = ManagerImpWinDx9::instance();
    IDirect3DDevice9* device = m ? m->device() : nullptr;
    if (!device) {
        // Runs left in the list would otherwise be drawn with the next batch.
        subBatches_.clear();
        return;
    }
    const auto count = [m](std::uint32_t p) {
        if (m->drawCounter) *m->drawCounter += p;
    };
    if (type_ == 0) {
        m->bindVertexStream(shared_, start_, declaration_);
        for (const SubBatch& b : subBatches_) {
            const std::uint32_t p = primitiveCount(b.type, b.count);
            flushBindings();
            count(p);
            device->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(b.type), b.start, p);
        }
        subBatches_.clear();
        return;
    }
    if (type_ == kPrimitiveQuadListStream) {
        if (count_ == 0) return;
        m->bindVertexStream(shared_, start_, declaration_);
        setIndexBuffer(m->quadIndexBuffer());
        flushBindings();
        // The quad index buffer holds 512 quads: longer lists go in runs.
        for (std::uint32_t first = 0; first < count_; first += kQuadBatchVertices) {
            // 5000 vertices go as runs of 2048, 2048 and 904; first is the base vertex, so each
            // run reuses the same indices from 0.
            const std::uint32_t vertices = std::min(count_ - first, kQuadBatchVertices);
            count(vertices / 2);
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, static_cast<INT>(first), 0, vertices, 0, vertices / 2);
        }
        return;
    }
    const std::uint32_t p = primitiveCount(type_, count_);
    m->bindVertexStream(shared_, start_, declaration_);
    flushBindings();
    count(p);
    device->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(type_), 0, p);
}

}  // namespace hw3d

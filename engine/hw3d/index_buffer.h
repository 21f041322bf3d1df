// The hw3d index buffer on Direct3D 9. Writes go to a system-memory copy
// (made, zero-filled, at the first lock); an unlock sends only the locked
// range to the device, with DISCARD (range at 0) or NOOVERWRITE on dynamic
// buffers. A device loss releases default-pool buffers and the copy restores
// them at reset; a buffer made after video memory ran out lives in the
// managed pool, is no longer dynamic and survives a plain loss.
#pragma once

#include "engine/hw3d/buffers.h"

namespace hw3d {

class IndexBuffer : public RenderBuffer {
public:
    using RenderBuffer::RenderBuffer;
    // A new buffer with the same contents.
    virtual IndexBuffer* clone() = 0;
};

class IndexBufferD3D9 : public IndexBuffer {
public:
    // Element size 4 with index32, else 2; creates the device buffer.
    IndexBufferD3D9(std::uint32_t count, bool dynamic, bool index32);
    ~IndexBufferD3D9() override;

    // Pointer into the system copy at `first`; null (nothing recorded) when
    // the range ends past the buffer.
    void* lock(std::uint32_t first, std::uint32_t count, std::uint32_t flags) override;
    // Sends the locked range; false after a read-only lock (nothing sent)
    // or when the device refuses (logged).
    bool unlock() override;
    bool init() override;
    // Releases the device buffer; without force only a default-pool one.
    bool term(bool force) override;
    bool select() override;
    IndexBuffer* clone() override;

    platform::IDirect3DIndexBuffer9* d3d() const { return buffer_; }
    platform::D3DPOOL pool() const { return pool_; }
    std::uint32_t usage() const { return usage_; }
    bool index32() const { return index32_; }

private:
    platform::IDirect3DDevice9* device_ = nullptr;
    platform::IDirect3DIndexBuffer9* buffer_ = nullptr;
    platform::D3DPOOL pool_ = platform::D3DPOOL_DEFAULT;
    std::uint32_t usage_;
    bool index32_;
};

// A new index buffer on the bound device, owned by the caller.
IndexBuffer* createIndexBuffer(std::uint32_t count, bool dynamic, bool index32);

}  // namespace hw3d

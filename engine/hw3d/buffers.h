// The hw3d layer's own buffers: hw3d::RenderBuffer, the base of its index
// buffers (on the render-buffer auto-list, hearing device loss and reset
// through the device-focus list), and hw3d::VertexBufferDx, a vertex buffer
// on the bound device (dynamic ones live in the default pool and are made
// again after a reset, their contents lost; static ones are managed). Also
// the lazy index-buffer binding that draws flush before they reach the
// device.
#pragma once

#include "engine/hw3d/focus.h"
#include "engine/zv/auto_list.h"

#include "platform/d3d9/d3d9.h"

#include <cstdint>

namespace hw3d {

class RenderBuffer : public zv::AutoListNodeOf<RenderBuffer>, public IHW3DFocus {
public:
    // With keepShadow the buffer keeps a zero-filled copy of its contents in
    // system memory.
    RenderBuffer(std::uint32_t count, std::uint32_t elementSize, std::uint32_t creation, bool keepShadow);
    ~RenderBuffer() override;

    virtual void* lock(std::uint32_t first, std::uint32_t count, std::uint32_t flags) = 0;
    virtual bool unlock() = 0;
    // Creates the device buffer.
    virtual bool init() = 0;
    // Releases it.
    virtual bool term(bool force) = 0;
    // Makes it the device's current buffer.
    virtual bool select() = 0;

    // Device-focus slots: term and init, reported when they fail.
    void onDeviceLost(bool all) override;
    void onDeviceReset() override;

    std::uint32_t size() const { return size_; }
    std::uint32_t elementSize() const { return elementSize_; }
    std::uint8_t* shadow() const { return shadow_; }

protected:
    std::uint8_t* shadow_ = nullptr;
    std::uint32_t size_;
    std::uint32_t elementSize_;
    std::uint32_t lockFlags_ = 0;
    // 0xFFFFFFFF in both: nothing dirty.
    std::uint32_t dirtyOffset_ = 0xFFFFFFFFu;
    std::uint32_t dirtySize_ = 0xFFFFFFFFu;
    std::uint32_t creation_;
};

class VertexBufferDx : public IHW3DFocus {
public:
    VertexBufferDx() = default;
    ~VertexBufferDx() override;
    // Stores the size and kind and creates the buffer (dynamic: 0x208 in the
    // default pool; otherwise managed). Answers true even when the device
    // made nothing: the buffer is then absent and every lock answers null.
    bool init(std::uint32_t size, bool dynamic);
    void onDeviceLost(bool all) override;
    void onDeviceReset() override;

    // Null without a buffer or when the device refuses.
    void* lock(std::uint32_t offset, std::uint32_t size, std::uint32_t flags);
    void unlock();

    platform::IDirect3DVertexBuffer9* buffer() const { return buffer_; }
    std::uint32_t size() const { return size_; }
    bool dynamic() const { return dynamic_; }
    std::uint32_t writeCursor = 0;

private:
    void create();
    void destroy();
    std::uint32_t size_ = 0;
    bool dynamic_ = false;
    platform::IDirect3DVertexBuffer9* buffer_ = nullptr;
};

// A new initialised vertex buffer, or null (the object deleted) when
// initialisation fails.
VertexBufferDx* createVertexBufferDx(std::uint32_t size, bool dynamic);

// The lazy index-buffer binding: setIndexBuffer only remembers the buffer;
// flushBindings binds it before a draw when it differs from the bound one;
// resetBindings forgets both (the bound one becomes "none", which no buffer
// and not even null equals).
void setIndexBuffer(RenderBuffer* buffer);
void flushBindings();
void resetBindings();

}  // namespace hw3d

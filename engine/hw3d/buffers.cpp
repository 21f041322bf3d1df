/*
 * Keeps device buffers usable across device loss and saves redundant index-buffer binds. A
 * RenderBuffer routes loss and reset to its subclass's term and init and only logs a failure,
 * while a dynamic VertexBufferDx releases and recreates its own buffer. Index binding has two
 * steps: setIndexBuffer records a request, and flushBindings acts on it when it differs from the
 * last one flushed. Both pointers are file-wide state without ownership, so a dying RenderBuffer
 * withdraws itself.
 */
#include "engine/hw3d/buffers.h"

#include "engine/hw3d/manager.h"
#include "engine/zv/log.h"

#include <cstdlib>
#include <cstring>

namespace hw3d {

using namespace platform;

namespace {

// Address 1 is only compared, not dereferenced. After resetBindings the pending null differs from
// it, so the next flush runs once, selects nothing and records null.
RenderBuffer* const kNone = reinterpret_cast<RenderBuffer*>(static_cast<std::uintptr_t>(1));
RenderBuffer* g_pendingIndices = nullptr;
RenderBuffer* g_boundIndices = kNone;

}  // namespace

RenderBuffer::RenderBuffer(std::uint32_t count, std::uint32_t elementSize, std::uint32_t creation, bool keepShadow)
    : size_(count * elementSize), elementSize_(elementSize), creation_(creation) {
    if (keepShadow && size_ != 0) shadow_ = static_cast<std::uint8_t*>(std::calloc(size_, 1));
}

RenderBuffer::~RenderBuffer() {
    // Without these two lines a later flush could call select on a dead object, or take a new
    // buffer at the same address for already bound.
    if (g_pendingIndices == this) g_pendingIndices = nullptr;
    if (g_boundIndices == this) g_boundIndices = kNone;
    std::free(shadow_);
}

void RenderBuffer::onDeviceLost(bool all) {
    if (!term(all)) ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::RenderBuffer::_onDeviceLost", u"error at device lost");
}

void RenderBuffer::onDeviceReset() {
    if (!init()) ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::RenderBuffer::_onDeviceReset", u"error at device reset");
}

VertexBufferDx::~VertexBufferDx() { destroy(); }

bool VertexBufferDx::init(std::uint32_t size, bool dynamic) {
    destroy();
    size_ = size;
    dynamic_ = dynamic;
    create();
    // The first dynamic lock starts over at the front.
    writeCursor = size_;
    return true;
}

void VertexBufferDx::create() {
    IDirect3DDevice9* d = ManagerImpWinDx9::boundDevice();
    // An existing buffer is kept, since creating over it would leak its reference.
    if (!d || buffer_) return;
    const DWORD usage = dynamic_ ? (D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY) : 0;
    // Direct3D 9 refuses dynamic usage in the managed pool, and default-pool buffers must be
    // released before a device reset.
    if (FAILED(d->CreateVertexBuffer(size_, usage, 0, dynamic_ ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, &buffer_,
                                     nullptr)))
        buffer_ = nullptr;
}

void VertexBufferDx::destroy() {
    if (buffer_) buffer_->Release();
    buffer_ = nullptr;
}

void VertexBufferDx::onDeviceLost(bool) {
    if (dynamic_) destroy();
}

void VertexBufferDx::onDeviceReset() {
    if (dynamic_) create();
}

void* VertexBufferDx::lock(std::uint32_t offset, std::uint32_t size, std::uint32_t flags) {
    if (!buffer_) return nullptr;
    void* data = nullptr;
    if (FAILED(buffer_->Lock(offset, size, &data, flags))) return nullptr;
    return data;
}

void VertexBufferDx::unlock() {
    if (buffer_) buffer_->Unlock();
}

VertexBufferDx* createVertexBufferDx(std::uint32_t size, bool dynamic) {
    auto* b = new VertexBufferDx();
    if (!b->init(size, dynamic)) {
        delete b;
        return nullptr;
    }
    return b;
}

void setIndexBuffer(RenderBuffer* buffer) { g_pendingIndices = buffer; }

void flushBindings() {
    if (g_pendingIndices == g_boundIndices) return;
    if (g_pendingIndices) g_pendingIndices->select();
    g_boundIndices = g_pendingIndices;
}

void resetBindings() {
    g_pendingIndices = nullptr;
    g_boundIndices = kNone;
}

}  // namespace hw3d

/*
 * Keeps index data in a system-memory copy and mirrors it to a Direct3D 9 index buffer. lock
 * records a byte range and its flags and hands out memory of the copy; unlock sends that range to
 * the device, so the two calls belong together. term gives up the device buffer but leaves the
 * copy, from which init refills a new one.
 */
#include "engine/hw3d/index_buffer.h"

#include "engine/hw3d/manager.h"
#include "engine/zv/log.h"

#include <cstdlib>
#include <cstring>

namespace hw3d {

using namespace platform;

namespace {

// Marks that no range is recorded; 0 can't do so, because a range may start at the first index.
constexpr std::uint32_t kIndexNothingDirty = 0xFFFFFFFFu;

void logIndexBufferCode(const char16_t* function, const char16_t* what, HRESULT hr) {
    ZV_LOG(zv::LOG_ERROR, u"HW3D", function, what << zv::Hex{static_cast<std::uint32_t>(hr)} << u"h)");
}

}  // namespace

// The object holds its own device reference until the destructor. If init fails, lock still works
// on the system copy and a later init can upload it.
IndexBufferD3D9::IndexBufferD3D9(std::uint32_t count, bool dynamic, bool index32)
    : IndexBuffer(count, index32 ? 4 : 2, 0, false),
      usage_(D3DUSAGE_WRITEONLY | (dynamic ? D3DUSAGE_DYNAMIC : 0)), index32_(index32) {
    ManagerImpWinDx9* m = ManagerImpWinDx9::instance();
    device_ = m ? m->device() : nullptr;
    if (device_) device_->AddRef();
    init();
}

IndexBufferD3D9::~IndexBufferD3D9() {
    term(true);
    if (device_) device_->Release();
}

bool IndexBufferD3D9::init() {
    if (!device_) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::IndexBufferD3D9::init", u"d3d9 device not exist");
        return false;
    }
    // A buffer still held is kept, so init can be repeated after a reset.
    if (buffer_) return true;
    const D3DFORMAT format = index32_ ? D3DFMT_INDEX32 : D3DFMT_INDEX16;
    const bool dynamic = (usage_ & D3DUSAGE_DYNAMIC) != 0;
    HRESULT hr = device_->CreateIndexBuffer(size_, usage_, format, dynamic ? D3DPOOL_DEFAULT : pool_, &buffer_,
                                            nullptr);
    if (hr == D3DERR_OUTOFVIDEOMEMORY) {
        // Direct3D 9 refuses dynamic usage in the managed pool, so the flag must go before the
        // second try. Clearing it also keeps unlock from adding DISCARD or NOOVERWRITE, which need
        // a dynamic buffer.
        usage_ &= ~D3DUSAGE_DYNAMIC;
        pool_ = D3DPOOL_MANAGED;
        hr = device_->CreateIndexBuffer(size_, usage_, format, pool_, &buffer_, nullptr);
    }
    if (FAILED(hr)) {
        buffer_ = nullptr;
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::IndexBufferD3D9::init",
               u"CreateIndexBuffer failed with code (" << zv::Hex{static_cast<std::uint32_t>(hr)} << u")");
        return false;
    }
    if (shadow_) {
        void* data = nullptr;
        const DWORD flags = D3DLOCK_NOSYSLOCK | ((usage_ & D3DUSAGE_DYNAMIC) ? D3DLOCK_DISCARD : 0);
        hr = buffer_->Lock(0, size_, &data, flags);
        if (FAILED(hr)) {
            logIndexBufferCode(u"hw3d::IndexBufferD3D9::init", u"index buffer lock failed (", hr);
            return false;
        }
        std::memcpy(data, shadow_, size_);
        hr = buffer_->Unlock();
        if (FAILED(hr)) {
            logIndexBufferCode(u"hw3d::IndexBufferD3D9::init", u"index buffer unlock failed (", hr);
            return false;
        }
    }
    // The whole copy has been sent, which covers any range recorded before.
    dirtyOffset_ = dirtySize_ = kIndexNothingDirty;
    return true;
}

bool IndexBufferD3D9::term(bool force) {
    if (!buffer_) {
        ZV_LOG(zv::LOG_WARNING, u"HW3D", u"hw3d::IndexBufferD3D9::term", u"index buffer released");
        return false;
    }
    // Default-pool resources must be released before a device reset, while managed ones survive
    // it.
    if (!force && pool_ != D3DPOOL_DEFAULT) return false;
    buffer_->Release();
    buffer_ = nullptr;
    return true;
}

void* IndexBufferD3D9::lock(std::uint32_t first, std::uint32_t count, std::uint32_t flags) {
    // The sum is taken in 64 bits, so it can't wrap. In a 12-byte buffer of 16-bit indices, first
    // 4 with count 2 ends at 12 and passes; count 3 ends at 14 and is refused.
    if ((std::uint64_t{first} + count) * elementSize_ > size_) return nullptr;
    if (!shadow_ && size_ != 0) {
        // aligned_alloc wants a size that is a multiple of the alignment: 20 bytes become 32.
        const std::size_t rounded = (static_cast<std::size_t>(size_) + 15) & ~std::size_t{15};
        shadow_ = static_cast<std::uint8_t*>(std::aligned_alloc(16, rounded));
        if (!shadow_) return nullptr;
        std::memset(shadow_, 0, rounded);
    }
    lockFlags_ = flags;
    dirtyOffset_ = first * elementSize_;
    dirtySize_ = count * elementSize_;
    return shadow_ + dirtyOffset_;
}

bool IndexBufferD3D9::unlock() {
    if (lockFlags_ & D3DLOCK_READONLY) {
        dirtyOffset_ = dirtySize_ = kIndexNothingDirty;
        return false;
    }
    // Without a device buffer the written indices stay in the copy, ready for init to upload.
    if (!buffer_ || !shadow_ || dirtyOffset_ == kIndexNothingDirty) return false;
    DWORD flags = lockFlags_ | D3DLOCK_NOSYSLOCK;
    // DISCARD gives up the old contents so the driver needn't wait for draws using them.
    // NOOVERWRITE promises that no pending draw reads this range, a promise the caller has to
    // keep.
    if (usage_ & D3DUSAGE_DYNAMIC) flags |= dirtyOffset_ == 0 ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE;
    void* data = nullptr;
    HRESULT hr = buffer_->Lock(dirtyOffset_, dirtySize_, &data, flags);
    if (FAILED(hr)) {
        logIndexBufferCode(u"hw3d::IndexBufferD3D9::unlock", u"index buffer lock failed (", hr);
        return false;
    }
    std::memcpy(data, shadow_ + dirtyOffset_, dirtySize_);
    hr = buffer_->Unlock();
    if (FAILED(hr)) {
        logIndexBufferCode(u"hw3d::IndexBufferD3D9::unlock", u"index buffer unlock failed (", hr);
        return false;
    }
    return true;
}

bool IndexBufferD3D9::select() {
    if (!device_) return false;
    const HRESULT hr = device_->SetIndices(buffer_);
    if (FAILED(hr)) {
        logIndexBufferCode(u"hw3d::IndexBufferD3D9::select", u"SetIndices failed (", hr);
        return false;
    }
    return true;
}

// The copy is written through its own lock and unlock, with the read-only flag removed because
// unlock would otherwise send nothing. If this buffer was never locked, the new one is filled with
// zeros.
IndexBuffer* IndexBufferD3D9::clone() {
    const std::uint32_t count = size_ / elementSize_;
    auto* copy = new IndexBufferD3D9(count, (usage_ & D3DUSAGE_DYNAMIC) != 0, index32_);
    if (void* data = copy->lock(0, count, lockFlags_ & ~D3DLOCK_READONLY)) {
        if (shadow_) std::memcpy(data, shadow_, size_);
        copy->unlock();
    }
    return copy;
}

IndexBuffer* createIndexBuffer(std::uint32_t count, bool dynamic, bool index32) {
    return new IndexBufferD3D9(count, dynamic, index32);
}

}  // namespace hw3d

// The render-object list: every GPU object of the 3D layer (and of the game
// classes that hold GPU resources) derives from hw3d::RenderObject and sits
// on one global list, which the device loop walks when the device is lost,
// when it has been reset and at shutdown.
#pragma once

#include "engine/zv/list.h"

#include <cstddef>
#include <cstdint>

namespace hw3d {

class RenderObject : public zv::ListNode<RenderObject> {
public:
    RenderObject();
    // Unlinks the object and counts it out of the live objects.
    virtual ~RenderObject();

    // Frees the object's default-pool resources (everything with `all`).
    virtual void deviceLost(bool all) = 0;
    // Creates them again after a reset.
    virtual void deviceReset() = 0;
    virtual void prepareRelease() {}
    // Deletes the object.
    virtual void release();

    // Render objects live in 16-byte aligned blocks of the engine's allocator.
    static void* operator new(std::size_t size);
    static void operator delete(void* block);

    void addRef() { ++m_refCount; }
    // Drops one reference and answers the references left.
    std::uint32_t dropRef() { return --m_refCount; }
    std::uint32_t refCount() const { return m_refCount; }
    std::int32_t resetOrder() const { return m_resetOrder; }
    std::uint32_t serial() const { return m_serial; }

    static zv::List& list();
    static std::uint64_t liveCount();
    // Slot 1 of every object, head to tail.
    static void deviceLostAll(bool all);
    // Slot 2 of every object with a negative reset order, head to tail; then
    // of every other object.
    static void deviceResetAll();
    // Prepares every object, then drops one reference of each object that
    // was on the list (in list order) and releases those whose last
    // reference that was; objects with more references stay.
    static void releaseAll();

protected:
    std::uint32_t m_refCount = 1;
    std::int32_t m_resetOrder = 0;  // -1: reset before the others

private:
    std::uint32_t m_serial;
};

}  // namespace hw3d

/*
 * Registers each render object on a global list for its whole life, so that device loss, reset and
 * shutdown can reach them all. Objects start with one reference, which releaseAll gives up at the
 * end. Nothing here takes a lock around the counter or the list walks.
 */
#include "engine/hw3d/render_object.h"

#include "engine/zv/memory.h"

#include <new>
#include <vector>

namespace hw3d {

namespace {
std::uint64_t g_live = 0;
}  // namespace

// The serial is the live count at creation, so it can repeat: with objects 0, 1 and 2 alive,
// destroying one makes the next serial 2 again.
RenderObject::RenderObject() : m_serial(static_cast<std::uint32_t>(g_live)) {
    ++g_live;
    list().append(this);
}

RenderObject::~RenderObject() {
    list().remove(this);
    --g_live;
}

void RenderObject::release() { delete this; }

void* RenderObject::operator new(std::size_t size) {
    // A failed allocation must throw, since a new expression does not expect null from this
    // operator.
    if (void* block = zv::allocAligned(16, size)) return block;
    throw std::bad_alloc();
}

void RenderObject::operator delete(void* block) { zv::freeAligned(block); }

zv::List& RenderObject::list() {
    // Built on first use, so objects created during static initialisation already find a list.
    static zv::List objects;
    return objects;
}

std::uint64_t RenderObject::liveCount() { return g_live; }

void RenderObject::deviceLostAll(bool all) {
    for (zv::ListNodeBase* n = list().head(); n != nullptr;) {
        // Read before the call, so deviceLost may unlink its own object without breaking the walk.
        zv::ListNodeBase* next = n->nextNode();
        static_cast<RenderObject*>(n)->deviceLost(all);
        n = next;
    }
}

void RenderObject::deviceResetAll() {
    for (int pass = 0; pass < 2; ++pass)
        for (zv::ListNodeBase* n = list().head(); n != nullptr;) {
            zv::ListNodeBase* next = n->nextNode();
            auto* o = static_cast<RenderObject*>(n);
            // Pass 0 takes negative orders and pass 1 the rest, so each object matches exactly one
            // pass.
            if ((o->m_resetOrder < 0) == (pass == 0)) o->deviceReset();
            n = next;
        }
}

void RenderObject::releaseAll() {
    // All objects are prepared before any is released, while they all still exist.
    for (zv::ListNodeBase* n = list().head(); n != nullptr; n = n->nextNode())
        static_cast<RenderObject*>(n)->prepareRelease();
    // Objects leave the list while they are released: walk a copy. The
    // list's count is 16 bits wide, so the copy follows the links instead.
    std::vector<RenderObject*> objects;
    objects.reserve(list().count());
    for (zv::ListNodeBase* n = list().head(); n != nullptr; n = n->nextNode())
        objects.push_back(static_cast<RenderObject*>(n));
    for (RenderObject* o : objects) {
        // Skipping a count of 0 keeps the unsigned decrement from wrapping round.
        if (o->m_refCount == 0) continue;
        if (--o->m_refCount == 0) o->release();
    }
}

}  // namespace hw3d

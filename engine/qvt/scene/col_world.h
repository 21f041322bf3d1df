// The collision world: the tile world of the collision objects of one engine
// world, with its own pool of 16384 tiles held inside the world object (so
// a world is about 5 MB: allocate it on the heap only). It answers the
// segment trace, walking only the columns of tiles the segment crosses, in
// the order it enters them, and stops at the first column that holds an
// accepted hit. Main thread only; queries never nest.
#pragma once

#include "engine/qvt/scene/col_object.h"

#include <cstddef>
#include <cstdint>

// The nearest hit of a world query.
struct ColQuery_t {
    Vec4_t origin;
    float bestDistance;
    ColHit_t hit;

    // Origin stored, best distance FLT_MAX, hit point = end, normal zero, no
    // owner or object (source and triangle as they were).
    void Begin(Vec4_t start, Vec4_t end);
    // Keeps the hit when strictly nearer the origin than the best so far.
    void Accept(const ColHit_t& candidate);
    // The same, measuring from the touching sphere's centre (point + radius
    // times normal).
    void AcceptSweep(const ColHit_t& candidate, float radius);
    // False (out untouched) while nothing was accepted.
    bool GetResult(ColHit_t* out) const;
};

class ColWorld_c : public SceneWorld_c {
public:
    static constexpr std::int32_t kTileSlots = 16384;
    static constexpr std::int32_t kTableCapacity = 32768;
    static constexpr std::uint32_t kTableProbeStep = 1057;

    ColWorld_c(std::int32_t sizeX, std::int32_t sizeY, std::int32_t sizeZ, std::int32_t cellCount);
    ~ColWorld_c() override;

    // A tile from the pool, null (with one error logged until a slot comes
    // back) when all slots are in use.
    SceneTile_c* NewTile(std::int32_t x, std::int32_t y, std::int32_t z) override;
    void DeleteTile(SceneTile_c* tile) override;
    void RebuildGrid() override;
    void RemoveObject(SceneObject_c* object) override;

    // All slots free, slot 0 at the head of the free list.
    void InitTilePool();
    // The head of the free list moved to the used list; null when none.
    void* TakeTile();
    // Back to the head of the free list (last in, first out).
    void ReturnTile(void* slot);
    std::int32_t FreeTileSlots() const;

    // The nearest hit of the filter's classes along start-end. False, with
    // out's owner, object and source cleared, when there is none.
    bool TraceSegment(Vec4_t start, Vec4_t end, ColHit_t* out, const ColFilter_t* filter);
    // One column of the walk, bottom to top: hits outside the column are
    // refused and their objects re-armed for the column that holds them.
    bool TraceTileColumn(std::int32_t ix, std::int32_t iz, Vec4_t start, Vec4_t end, const TileRange_t& range,
                         const ColFilter_t* filter, ColQuery_t* query);

    // The volume queries visit every tile of the range their volume covers
    // (z, then y, then x innermost) and the classes of each tile by index;
    // an empty range answers at once, without moving the query number.
    //
    // The contact whose sphere position is nearest the start; false (out's
    // owner, object and source cleared) when the sphere meets nothing.
    bool SweepSphere(Vec4_t motion, ColHit_t* out, const ColFilter_t* filter, const BoundSphere_t* sphere);
    // Without out: whether any class reports an overlap (first one wins).
    // With out: the deepest non-zero push (the first of equal ones).
    bool OverlapSphere(ColPush_t* out, const ColFilter_t* filter, const BoundSphere_t* sphere);
    // Up to capacity hits of the segment, nearest first; the number written.
    // Objects of the "colmesh" class (which must be registered) are tested
    // one by one against their collision meshes.
    std::int32_t CollectSegmentHits(Vec4_t start, Vec4_t end, ColHit_t* out, const ColFilter_t* filter,
                                    std::int32_t capacity);
    // Three counters of the interface that nothing reads or writes but
    // their reset.
    static std::uint32_t* GetCounters();
    static void ResetCounters();

protected:
    ObjectClassRegistrator_c& ClassRegistry() const override { return ColClassRegistry(); }

private:
    struct SlotLink_t {
        std::int32_t next;
        std::int32_t prev;
    };
    struct alignas(16) TileSlot_t {
        unsigned char bytes[sizeof(SceneTile_c)];
    };

    std::int32_t SlotIndex(const void* slot) const;

    TileSlot_t tiles_[kTileSlots];
    SlotLink_t links_[kTileSlots];
    // The free list holds the slots given back; after them come the slots
    // never handed out, from untouched_ up in index order, which need no
    // links until they are taken (a world starts without writing 16,384).
    std::int32_t freeHead_ = -1;
    std::int32_t untouched_ = 0;
    std::int32_t usedHead_ = -1;
    bool reportedFull_ = false;
};

// The walk over the columns of unit cells that the x-z projection of a-b
// (given in cell units) crosses, in the order it enters them: visit(ix, iz)
// for each of the |dx| + |dz| + 1 cells until it answers true (then true).
// The step decision is taken on double-precision terms, so that a segment
// through a corner takes the same way every time.
template <class Visit>
bool ColWalkColumns(const Vec4_t& a, const Vec4_t& b, Visit&& visit) {
    std::int32_t ix = static_cast<std::int32_t>(a.x), iz = static_cast<std::int32_t>(a.z);
    float dx = b.x - a.x, dz = b.z - a.z;
    float fx = a.x - static_cast<float>(ix), fz = a.z - static_cast<float>(iz);
    std::int32_t sx = 0, sz = 0;
    if (dx > 0.0f) {
        sx = 1;
        fx = 1.0f - fx;
    } else if (dx < 0.0f) {
        sx = -1;
        dx = -dx;
    }
    if (dz > 0.0f) {
        sz = 1;
        fz = 1.0f - fz;
    } else if (dz < 0.0f) {
        sz = -1;
        dz = -dz;
    }
    const std::int32_t bx = static_cast<std::int32_t>(b.x), bz = static_cast<std::int32_t>(b.z);
    const std::int32_t n = (bx > ix ? bx - ix : ix - bx) + (bz > iz ? bz - iz : iz - bz);
    const double err = double(fz) * double(dx) - double(fx) * double(dz);
    double ea = 0.0, eb = 0.0;
    std::int64_t kx = 0, kz = 0;
    for (std::int32_t i = 0; i <= n; ++i) {
        if (visit(ix, iz)) return true;
        const bool alongZ = dx > dz ? ea + eb > err : err <= ea + eb;
        if (alongZ) {
            iz += sz;
            ++kz;
            eb = -double(kz) * double(dx);
        } else {
            ix += sx;
            ++kx;
            ea = double(kx) * double(dz);
        }
    }
    return false;
}

// The first object of the current collision world overlapping the box
// (its represented object in out); with a mesh name, objects whose meshes
// share that name's mesh category are left out.
bool ColWorldOverlapBox(SceneObject_c** out, const ColFilter_t* filter, const BoundingBox_t* box,
                        const char* meshName);

// Whether the segment can touch anything in the tile: an end inside its
// content bounds, or the ray from start entering them within the segment's
// length.
bool ColTileTouchesSegment(const SceneTile_c* tile, Vec4_t start, Vec4_t end);
bool ColTileTouchesDisplacement(const SceneTile_c* tile, const BoundSphere_t* sphere, Vec4_t motion);

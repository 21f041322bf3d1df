/*
 * Answers collision queries over a world of tiles whose storage comes from a fixed pool inside the
 * world object. A query turns its volume into a clamped tile range, advances the shared query
 * number, locks each tile in turn and asks the collision classes with objects there. The segment
 * trace walks columns from the start and can stop early, while the volume queries visit the range
 * through VisitBoxTiles. Classes overwrite their hit on each call, so results are copied out
 * before the next class or tile is asked. The stamps on the objects keep one linked into several
 * tiles from being tested twice.
 */
#include "engine/qvt/scene/col_world.h"

#include "engine/qvt/scene/col_mesh_class.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_categories.h"

#include "engine/qvt/geom/queries.h"
#include "engine/qvt/geom/ray_tests.h"
#include "engine/qvt/geom/swept_volumes.h"
#include "engine/qvt/geom/vec.h"
#include "engine/zv/log.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <new>

using namespace geom;

// Query record.

void ColQuery_t::Begin(Vec4_t start, Vec4_t end) {
    origin = start;
    // FLT_MAX doubles as the mark for "nothing accepted": TraceSegment and GetResult test for it
    // instead of looking at the owner.
    bestDistance = FLT_MAX;
    hit.contact.point = end;
    hit.contact.normal = Vec4_t{0, 0, 0, 0};
    hit.owner = nullptr;
    hit.object = nullptr;
}

void ColQuery_t::Accept(const ColHit_t& candidate) {
    const float d = Length(Sub(candidate.contact.point, origin));
    // The comparison is strict, so of two hits at the same distance the one offered first stays.
    if (d < bestDistance) {
        bestDistance = d;
        hit = candidate;
    }
}

void ColQuery_t::AcceptSweep(const ColHit_t& candidate, float radius) {
    const Vec4_t centre = Add(candidate.contact.point, Scale(candidate.contact.normal, radius));
    const float d = Length(Sub(centre, origin));
    if (d < bestDistance) {
        bestDistance = d;
        hit = candidate;
    }
}

bool ColQuery_t::GetResult(ColHit_t* out) const {
    if (bestDistance == FLT_MAX) return false;
    *out = hit;
    return true;
}

// The world and its tile pool.

ColWorld_c::ColWorld_c(std::int32_t sizeX, std::int32_t sizeY, std::int32_t sizeZ, std::int32_t cellCount)
    : SceneWorld_c(sizeX, sizeY, sizeZ, cellCount) {
    InitTilePool();
}

// The tiles must go while this class is still whole. In the base destructor a virtual call would
// no longer reach this DeleteTile, and the pool arrays would already be gone.
ColWorld_c::~ColWorld_c() { DeleteAllTiles(); }

void ColWorld_c::InitTilePool() {
    freeHead_ = -1;
    untouched_ = 0;
    usedHead_ = -1;
    reportedFull_ = false;
}

std::int32_t ColWorld_c::SlotIndex(const void* slot) const {
    return static_cast<std::int32_t>(static_cast<const TileSlot_t*>(slot) - tiles_);
}

// Slots given back are used before untouched ones. From a fresh pool three calls hand out slots 0,
// 1 and 2; if slot 1 is then returned, the next call gives 1 again and the one after it gives 3.
void* ColWorld_c::TakeTile() {
    std::int32_t i = freeHead_;
    if (i >= 0) {
        freeHead_ = links_[i].next;
        if (freeHead_ >= 0) links_[freeHead_].prev = -1;
    } else if (untouched_ < kTileSlots) {
        i = untouched_++;
    } else {
        return nullptr;
    }
    // The link entry is written in full here, so a slot from the untouched range needs no earlier
    // setup. The new head has prev -1, which ReturnTile relies on to know when it must move
    // usedHead_.
    links_[i] = SlotLink_t{usedHead_, -1};
    if (usedHead_ >= 0) links_[usedHead_].prev = i;
    usedHead_ = i;
    return tiles_[i].bytes;
}

void ColWorld_c::ReturnTile(void* slot) {
    const std::int32_t i = SlotIndex(slot);
    // The link is copied before anything changes, because the same entry is rewritten below to
    // join the free list. The slot must be on the used list: returning it twice would tangle both
    // lists.
    const SlotLink_t l = links_[i];
    if (l.prev >= 0)
        links_[l.prev].next = l.next;
    else
        usedHead_ = l.next;
    if (l.next >= 0) links_[l.next].prev = l.prev;
    links_[i] = SlotLink_t{freeHead_, -1};
    if (freeHead_ >= 0) links_[freeHead_].prev = i;
    freeHead_ = i;
    reportedFull_ = false;
}

std::int32_t ColWorld_c::FreeTileSlots() const {
    // Slots never handed out are counted by subtraction, and only returned ones are walked, so the
    // cost grows with the length of the free list.
    std::int32_t n = kTileSlots - untouched_;
    for (std::int32_t i = freeHead_; i >= 0; i = links_[i].next) ++n;
    return n;
}

SceneTile_c* ColWorld_c::NewTile(std::int32_t x, std::int32_t y, std::int32_t z) {
    void* slot = TakeTile();
    if (slot == nullptr) {
        // The objects stay linked into the tiles that exist; one report per
        // run of refusals.
        if (!reportedFull_)
            ZV_LOG(zv::LOG_ERROR, u"QXE", u"ColWorld_c::NewTile",
                   u"ColWorld_c: all " << zv::Dec{static_cast<std::uint64_t>(kTileSlots)}
                                       << u" tiles are in use; tile (" << zv::Dec{static_cast<std::uint64_t>(x)} << u", "
                                       << zv::Dec{static_cast<std::uint64_t>(y)} << u", "
                                       << zv::Dec{static_cast<std::uint64_t>(z)} << u") is not made");
        reportedFull_ = true;
        return nullptr;
    }
    return ::new (slot) SceneTile_c(x, y, z);
}

void ColWorld_c::DeleteTile(SceneTile_c* tile) {
    // The tile was built by placement new in a pool slot, so its destructor is called directly and
    // the memory is never deleted. The slot is returned last, since the next NewTile may build
    // over it.
    tile->~SceneTile_c();
    ReturnTile(tile);
}

void ColWorld_c::RebuildGrid() {
    // Tiles are deleted while the old table is still set, so their slots are back in the pool
    // before the table changes. The new table's capacity, 32768, is twice the number of pool
    // slots.
    DeleteAllTiles();
    SetTileTable(new SceneTileTable_c(CountX(), CountY(), CountZ(), kTableCapacity, kTableProbeStep));
}

void ColWorld_c::RemoveObject(SceneObject_c* object) { UnlinkObject(object); }

// Segment trace.

bool ColTileTouchesSegment(const SceneTile_c* tile, Vec4_t start, Vec4_t end) {
    const BoundingBox_t& b = tile->bounds;
    if (!BoundingBox_PointOutside(&start, &b) || !BoundingBox_PointOutside(&end, &b)) return true;
    const Vec4_t d = Sub(end, start);
    const float len = Length(d);
    // Written as a negated comparison so that a NaN length is refused along with zero, before the
    // division below.
    if (!(len > 0.0f)) return false;
    const Ray_t ray{start, Scale(d, 1.0f / len)};
    Contact_t c;
    if (!Ray_BoxContact(&c, &ray, &b)) return false;
    // The ray has no end, so a box it meets may lie beyond the segment. Squared lengths are
    // compared, which gives the same answer without two square roots.
    return LengthSq(Sub(c.point, start)) <= LengthSq(d);
}

bool ColTileTouchesDisplacement(const SceneTile_c* tile, const BoundSphere_t* sphere, Vec4_t motion) {
    const BoundingBox_t& b = tile->bounds;
    if (!BoundingBox_PointOutside(&sphere->centre, &b)) return true;
    const Vec4_t end = Add(sphere->centre, motion);
    if (!BoundingBox_PointOutside(&end, &b)) return true;
    Contact_t c;
    return SweptSphere_BoxContact(&c, sphere, &b, motion);
}

bool ColWorld_c::TraceTileColumn(std::int32_t ix, std::int32_t iz, Vec4_t start, Vec4_t end, const TileRange_t& range,
                                 const ColFilter_t* filter, ColQuery_t* query) {
    if (ix < range.x0 || ix > range.x1 || iz < range.z0 || iz > range.z1) return false;
    const float tx = static_cast<float>(SizeX()), tz = static_cast<float>(SizeZ());
    // The column is widened by 0.002 on each side, so that rounding cannot leave a hit on a shared
    // face outside both neighbours. With a tile size of 10 and ix = 3 it accepts x from 29.998 to
    // 40.002.
    const float x0 = static_cast<float>(SizeX() * ix) - 0.002f, z0 = static_cast<float>(SizeZ() * iz) - 0.002f;
    bool accepted = false;
    for (std::int32_t y = range.y0; y <= range.y1; ++y) {
        SceneTile_c* tile = LockTile(ix, y, iz);
        if (tile == nullptr) continue;
        if (ColTileTouchesSegment(tile, start, end)) {
            for (std::int32_t i = 0; i < 32; ++i) {
                if ((filter->classMask >> i & 1u) == 0 || tile->lists[i] == nullptr) continue;
                auto* cls = static_cast<ColObjectClass_c*>(ColClassRegistry().GetClassByIndex(i));
                if (cls == nullptr || !cls->TraceSegment(tile->lists[i], filter, start, end)) continue;
                const ColHit_t& h = cls->hit;
                const Vec4_t& p = h.contact.point;
                // An object may reach over several columns, and its hit may lie in a later one
                // than the tile that found it. Accepting it here would end the walk early and
                // could hide a nearer hit in a column between. Height is not checked, because the
                // loop covers every tile of the column within the range.
                if (x0 <= p.x && p.x <= x0 + tx + 0.004f && z0 <= p.z && p.z <= z0 + tz + 0.004f) {
                    query->Accept(h);
                    accepted = true;
                } else if (h.object != nullptr) {
                    // Tested again in the column that holds the hit.
                    h.object->collisionStamp = ColQueryNumber() - 10u;
                }
            }
        }
        UnlockTile(tile, false);
    }
    // The loop does not stop at the first accepted hit: the other classes and higher tiles of this
    // column may hold a nearer one, and only the whole column's answer may end the walk.
    return accepted;
}

bool ColWorld_c::TraceSegment(Vec4_t start, Vec4_t end, ColHit_t* out, const ColFilter_t* filter) {
    out->owner = nullptr;
    out->object = nullptr;
    out->source = nullptr;
    // A segment without length has no direction to walk or trace along.
    if (!(LengthSq(Sub(end, start)) > 0.0f)) return false;
    BoundingBox_t box{Vec4_t{std::fmin(start.x, end.x), std::fmin(start.y, end.y), std::fmin(start.z, end.z), 1.0f},
                      Vec4_t{std::fmax(start.x, end.x), std::fmax(start.y, end.y), std::fmax(start.z, end.z), 1.0f}};
    TileRange_t range;
    GetTileRange(&box, &range);
    range.Clamp(CountX() - 1, CountY() - 1, CountZ() - 1);
    if (range.empty) return false;
    ColAdvanceQueryNumber();
    ColQuery_t query;
    query.Begin(start, end);
    const float tx = static_cast<float>(SizeX()), ty = static_cast<float>(SizeY()), tz = static_cast<float>(SizeZ());
    // The box of the clamped range in world units. x1, y1 and z1 are inclusive, hence the + 1:
    // tiles 2 to 4 of size 10 span 20 to 50.
    const Vec4_t lo{range.x0 * tx, range.y0 * ty, range.z0 * tz, 1.0f};
    const Vec4_t hi{(range.x1 + 1) * tx, (range.y1 + 1) * ty, (range.z1 + 1) * tz, 1.0f};
    float t0 = 0.0f, t1 = FLT_MAX;
    if (Segment_ClipToBox(start, end, lo, hi, t0, t1) == 0) return false;
    const Vec4_t d = Sub(end, start);
    // The clipped ends are divided by the tile size because ColWalkColumns works in cell units.
    // With a tile size of 10, x = 25 becomes 2.5, which lies in column 2.
    const Vec4_t a{(start.x + t0 * d.x) / tx, (start.y + t0 * d.y) / ty, (start.z + t0 * d.z) / tz, 1.0f};
    const Vec4_t b{(start.x + t1 * d.x) / tx, (start.y + t1 * d.y) / ty, (start.z + t1 * d.z) / tz, 1.0f};
    // The answer of TraceTileColumn ends the walk. Columns come in the order the segment enters
    // them, so a hit held by one column is nearer than what later columns could give.
    ColWalkColumns(a, b, [&](std::int32_t ix, std::int32_t iz) {
        return TraceTileColumn(ix, iz, start, end, range, filter, &query);
    });
    if (query.bestDistance == FLT_MAX) return false;
    *out = query.hit;
    return true;
}

// Volume queries.

namespace col_world_volume {

std::uint32_t g_counters[3] = {0, 0, 0};

// Touching counts.
bool TileBoundsOverlap(const SceneTile_c* tile, const BoundingBox_t& box) {
    const BoundingBox_t& b = tile->bounds;
    return !(b.max.x < box.min.x || box.max.x < b.min.x || b.max.y < box.min.y || box.max.y < b.min.y ||
             b.max.z < box.min.z || box.max.z < b.min.z);
}

// The collision class of list i of the tile when the filter's mask takes it
// and the list is not empty; null otherwise.
ColObjectClass_c* TakingPart(const SceneTile_c* tile, std::int32_t i, const ColFilter_t* filter) {
    // List i of a tile, bit i of classMask and index i of the collision registry all mean the same
    // class, which is what lets one loop counter serve all three.
    if ((filter->classMask >> i & 1u) == 0 || tile->lists[i] == nullptr) return nullptr;
    return static_cast<ColObjectClass_c*>(ColClassRegistry().GetClassByIndex(i));
}

// Takes the range of the box (false when it is empty after clamping, the
// query number unmoved), advances the query number and hands each existing
// tile, locked, to visit (z, y, x innermost) until visit answers true.
template <class Visit>
bool VisitBoxTiles(SceneWorld_c& world, const BoundingBox_t& box, Visit&& visit) {
    TileRange_t range;
    world.GetTileRange(&box, &range);
    range.Clamp(world.CountX() - 1, world.CountY() - 1, world.CountZ() - 1);
    if (range.empty) return false;
    ColAdvanceQueryNumber();
    for (std::int32_t z = range.z0; z <= range.z1; ++z)
        for (std::int32_t y = range.y0; y <= range.y1; ++y)
            for (std::int32_t x = range.x0; x <= range.x1; ++x) {
                SceneTile_c* tile = world.LockTile(x, y, z);
                if (tile == nullptr) continue;
                const bool stop = visit(tile);
                // The tile is unlocked before the stop is acted on, so an early end leaves no tile
                // locked.
                world.UnlockTile(tile, false);
                if (stop) return true;
            }
    // True says only that the range was not empty, even if no tile existed or visit found nothing.
    // The callers therefore keep their own result and ignore this one.
    return true;
}

// Sorted insertion by distance from the start; count may pass the capacity
// (the caller clamps).
void InsertHit(ColHit_t* out, std::int32_t capacity, std::int32_t* count, const Vec4_t& start, const ColHit_t& hit) {
    const float d = Length(Sub(hit.contact.point, start));
    std::int32_t j = 0;
    while (j < *count && j < capacity && !(Length(Sub(out[j].contact.point, start)) > d)) ++j;
    if (j >= capacity) return;
    // Later entries move up one place from the back, and the last one falls off when the array is
    // full. With capacity 2 and distances 1 and 5 stored, a hit at 3 gets j = 1, overwrites the 5
    // and raises count to 3. Equal distances keep their order of arrival.
    for (std::int32_t k = std::min(*count, capacity - 1); k > j; --k) out[k] = out[k - 1];
    out[j] = hit;
    ++*count;
}

}  // namespace col_world_volume

using namespace col_world_volume;

std::uint32_t* ColWorld_c::GetCounters() { return g_counters; }
void ColWorld_c::ResetCounters() { g_counters[0] = g_counters[1] = g_counters[2] = 0; }

bool ColWorld_c::SweepSphere(Vec4_t motion, ColHit_t* out, const ColFilter_t* filter, const BoundSphere_t* sphere) {
    out->owner = nullptr;
    out->object = nullptr;
    out->source = nullptr;
    const Vec4_t c = sphere->centre;
    const Vec4_t e = Add(c, motion);
    const float r = sphere->radius;
    // The box covers the sphere at both ends of its motion. For a centre moving from x = 0 to x =
    // 4 with radius 1 it runs from -1 to 5.
    const BoundingBox_t box{Vec4_t{std::fmin(c.x, e.x) - r, std::fmin(c.y, e.y) - r, std::fmin(c.z, e.z) - r, 1.0f},
                            Vec4_t{std::fmax(c.x, e.x) + r, std::fmax(c.y, e.y) + r, std::fmax(c.z, e.z) + r, 1.0f}};
    float best = FLT_MAX;
    ColHit_t found;
    found.contact.point = e;
    found.contact.normal = Vec4_t{0, 0, 0, 0};
    VisitBoxTiles(*this, box, [&](SceneTile_c* tile) {
        if (!TileBoundsOverlap(tile, box)) return false;
        for (std::int32_t i = 0; i < 32; ++i) {
            ColObjectClass_c* cls = TakingPart(tile, i, filter);
            if (cls == nullptr || !cls->SweepSphere(tile->lists[i], filter, sphere, motion)) continue;
            const ColHit_t& h = cls->hit;
            // Contact point plus radius times normal is the sphere's centre at the moment of
            // touching, so d is how far the centre travels. Measuring to the contact point instead
            // could prefer a contact that is reached later.
            const float d = Length(Sub(Add(h.contact.point, Scale(h.contact.normal, r)), c));
            if (d < best) {
                best = d;
                found = h;
            }
        }
        // Tiles are visited in index order, not along the motion, so a later tile may hold an
        // earlier contact and the visit must go on to the end.
        return false;
    });
    if (best == FLT_MAX) return false;
    *out = found;
    return true;
}

bool ColWorld_c::OverlapSphere(ColPush_t* out, const ColFilter_t* filter, const BoundSphere_t* sphere) {
    const Vec4_t c = sphere->centre;
    const float r = sphere->radius;
    const BoundingBox_t box{Vec4_t{c.x - r, c.y - r, c.z - r, c.w - r}, Vec4_t{c.x + r, c.y + r, c.z + r, c.w + r}};
    ColPush_t best;
    bool any = false;
    VisitBoxTiles(*this, box, [&](SceneTile_c* tile) {
        for (std::int32_t i = 0; i < 32; ++i) {
            ColObjectClass_c* cls = TakingPart(tile, i, filter);
            if (cls == nullptr) continue;
            ColPush_t scratch;
            // A null result pointer tells the class that only yes or no is wanted, and then the
            // first overlap ends the visit. Otherwise each class fills a fresh scratch push, so
            // nothing carries over from the class before.
            if (!cls->OverlapSphere(tile->lists[i], filter, sphere, out != nullptr ? &scratch : nullptr)) continue;
            if (out == nullptr) {
                any = true;
                return true;
            }
            if (LengthSq(scratch.push) > LengthSq(best.push)) best = scratch;
        }
        return false;
    });
    if (out == nullptr) return any;
    // An overlap whose push has no length counts as none here, though the call without out would
    // report it. On this path out is left untouched.
    if (!(LengthSq(best.push) > 0.0f)) return false;
    *out = best;
    return true;
}

std::int32_t ColWorld_c::CollectSegmentHits(Vec4_t start, Vec4_t end, ColHit_t* out, const ColFilter_t* filter,
                                            std::int32_t capacity) {
    const BoundingBox_t box{
        Vec4_t{std::fmin(start.x, end.x), std::fmin(start.y, end.y), std::fmin(start.z, end.z), 1.0f},
        Vec4_t{std::fmax(start.x, end.x), std::fmax(start.y, end.y), std::fmax(start.z, end.z), 1.0f}};
    std::int32_t count = 0;
    std::uint32_t meshBit = 0;
    bool looked = false;
    VisitBoxTiles(*this, box, [&](SceneTile_c* tile) {
        // The lookup waits for the first existing tile, so a query that meets no tile does not
        // need the "colmesh" class to be registered.
        if (!looked) {
            meshBit = ColClassRegistry().GetClass("colmesh")->GetBit();
            looked = true;
        }
        if (!ColTileTouchesSegment(tile, start, end)) return false;
        for (std::int32_t i = 0; i < 32; ++i) {
            ColObjectClass_c* cls = TakingPart(tile, i, filter);
            if (cls == nullptr) continue;
            // The "colmesh" class must not run its own trace: that would keep a single hit for the
            // whole list and stamp the objects, and Admit would then refuse them in the loop
            // below. Other classes add at most one hit for each tile list.
            if (cls->GetBit() != meshBit && cls->TraceSegment(tile->lists[i], filter, start, end)) {
                InsertHit(out, capacity, &count, start, cls->hit);
                continue;
            }
            // One by one: only objects of mesh classes carry collision meshes.
            if (dynamic_cast<ColObjectClass_Mesh_c*>(cls) == nullptr) continue;
            for (ScenePlacementCell_t* cell = tile->lists[i]; cell != nullptr; cell = cell->tileNext) {
                auto* object = static_cast<ColMeshObject_c*>(cell->object);
                if (!ColObjectClass_c::Admit(object, filter) || object->colMesh == nullptr) continue;
                // The segment is taken into the object's own space, so the mesh is tested as
                // stored and only the resulting contact has to be transformed back.
                const Vec4_t ls = Vec4_TransformPoint(start, &object->inverse);
                const Vec4_t le = Vec4_TransformPoint(end, &object->inverse);
                const Ray_t ray{ls, Scale(Sub(le, ls), 1.0f / Length(Sub(le, ls)))};
                ColMeshHit_t meshHit;
                if (!ColMeshIntersectRay(&meshHit, &ray, object->colMesh, filter->partMask, 1000.0f)) continue;
                ColHit_t h;
                h.contact.point = Vec4_TransformPoint(meshHit.contact.point, &object->world);
                // The normal is carried over as the difference of two transformed points, so the
                // translation cancels. With a shift of 10 in x, point (1, 0, 0) and normal (0, 1,
                // 0) give (11, 1, 0) - (11, 0, 0) = (0, 1, 0). It is normalised again because the
                // world matrix may scale.
                const Vec4_t tip = Vec4_TransformPoint(Add(meshHit.contact.point, meshHit.contact.normal), &object->world);
                const Vec4_t n = Sub(tip, h.contact.point);
                h.contact.normal = Scale(n, 1.0f / Length(n));
                h.owner = object->represented;
                h.object = object;
                h.source = object->colMesh;
                h.triangle = meshHit.triangle;
                InsertHit(out, capacity, &count, start, h);
            }
        }
        return false;
    });
    // InsertHit goes on counting when a hit pushes another off a full array, so count can exceed
    // the number of entries held.
    return std::min(count, capacity);
}

bool ColWorldOverlapBox(SceneObject_c** out, const ColFilter_t* filter, const BoundingBox_t* box,
                        const char* meshName) {
    if (out != nullptr) *out = nullptr;
    const void* category = meshName != nullptr ? SceneMeshCategoryOf(meshName) : nullptr;
    // The caller's filter is const, so the category goes into a copy. It replaces whatever
    // category the filter carried, with null when no mesh name is given.
    ColFilter_t record = *filter;
    record.exclusionCategory = category;
    bool found = false;
    VisitBoxTiles(*g_currentColWorld, *box, [&](SceneTile_c* tile) {
        if (!TileBoundsOverlap(tile, *box)) return false;
        for (std::int32_t i = 0; i < 32; ++i) {
            ColObjectClass_c* cls = TakingPart(tile, i, filter);
            if (cls == nullptr || !cls->OverlapBox(tile->lists[i], &record, box)) continue;
            // The owner is read straight after the class answers, before another query can
            // overwrite its hit. The object found is the first in tile and class order, not the
            // nearest.
            if (out != nullptr) *out = cls->hit.owner;
            found = true;
            return true;
        }
        return false;
    });
    return found;
}

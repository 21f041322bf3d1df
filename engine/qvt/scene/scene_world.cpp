/*
 * Keeps scene objects in two structures at once: a list per class index and a sparse grid whose
 * tiles are made on demand. Placement cells tie them together, each sitting in one tile's list and
 * one object's list. Tiles are found through an open-addressing hash table, and their bounds are
 * recomputed late, when a lock, a visibility pass or a sphere query needs them. Setup has to run
 * before objects are linked, since it makes the table and opens the cells for use. Storing writes
 * the tiles and then the objects; reading links the objects afresh instead of restoring cells.
 */
#include "engine/qvt/scene/scene_world.h"
#include "engine/qvt/scene/scene_module.h"

#include "engine/qvt/geom/overlap.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/zv/log.h"
#include "engine/zv/memory.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>

namespace {

// Shared by all worlds. An object whose stamp equals this number has already been looked at in the
// present query.
std::uint32_t g_queryNumber = 0;

// Tile factory: reads into the tile the world made and never allocates.
class SceneTileSerializer_c : public Serializer_c {
public:
    SceneTileSerializer_c() : Serializer_c("SceneTile_c") {}
    void SerializeObject(Serializeable_c& archive, void** object) override {
        // The caller has to pass an existing tile. A null pointer means the stored data refers to
        // a tile that the world has not made, which is reported as damage.
        if (*object == nullptr) {
            archive.Damaged("SceneTile_c: a tile outside the world's tile list in '%s' file", archive.GetName());
            return;
        }
        static_cast<SceneTile_c*>(*object)->Serialize(archive);
    }
};

SceneTileSerializer_c g_tileSerializer;

// A float coordinate turned into an integer without undefined conversions:
// huge values are clamped first; NaN is reported.
bool FloorToInt(float v, std::int32_t* out) {
    if (std::isnan(v)) return false;
    const float f = std::floor(v);
    // 2147483520 is 2^31 - 128, the largest float below 2^31. Converting anything larger to a
    // 32-bit integer would be undefined, and the symmetric lower limit can be negated without
    // overflow.
    if (f <= -2147483520.0f)
        *out = -2147483520;
    else if (f >= 2147483520.0f)
        *out = 2147483520;
    else
        *out = static_cast<std::int32_t>(f);
    return true;
}

// Uses ceil(v) = -floor(-v): 2.3 becomes floor(-2.3) = -3 and then 3. For NaN the && stops before
// the negation, so the output stays untouched.
bool CeilToInt(float v, std::int32_t* out) { return FloorToInt(-v, out) && ((*out = -*out), true); }

std::int32_t ClampInt(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Rounds up to a power of two, at most 256: 5 gives 8, 128 stays 128, and 129 or 1000 gives 256.
std::int32_t TableSide(std::int32_t n) {
    if (n > 128) return 256;
    std::int32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

}  // namespace

Serializer_c* SceneTileFactory() { return &g_tileSerializer; }

std::uint32_t SceneWorldQueryNumber() { return g_queryNumber; }
// Starts a new query for callers that run several CollectObjectsInSphere calls as one; under the
// same number an object is reported once at most.
std::uint32_t SceneAdvanceWorldQueryNumber() { return ++g_queryNumber; }

// Tiles.

SceneTile_c::SceneTile_c(std::int32_t tx, std::int32_t ty, std::int32_t tz) : x(tx), y(ty), z(tz) {
    BoundingBox_SetEmpty(&bounds);
    for (auto& l : lists) l = nullptr;
}

Serializer_c* SceneTile_c::GetSerializer() { return &g_tileSerializer; }

// Runs for reading and writing alike, so the order of the fields is the stored format. The tile's
// coordinates are not part of it; the world stores them ahead of the tile's body.
void SceneTile_c::Serialize(Serializeable_c& archive) {
    if (!archive.Label("SceneTile_c")) return;
    archive.Serialize(&visibilityStamp, 4);
    archive.Serialize(&lock, 4);
    archive.Serialize(&boundsValid, 1);
    archive.SerializeVector3(&bounds.min.x);
    archive.SerializeVector3(&bounds.max.x);
}

// Tile table.

SceneTileTable_c::SceneTileTable_c(std::int32_t countX, std::int32_t countY, std::int32_t countZ)
    : multY_(countX * countZ), multZ_(countX) {
    // A product of powers of two is itself a power of two, as the mask in Hash requires. A grid of
    // 5 x 1 x 20 tiles gets 8 * 1 * 32 = 256 slots.
    capacity_ = TableSide(countX) * TableSide(countY) * TableSide(countZ);
    slots_ = static_cast<Slot*>(SceneAllocPool(sizeof(Slot) * static_cast<std::size_t>(capacity_)));
    ClearAll();
}

// The capacity is taken as given here, so it has to be a power of two; with any other value the
// mask in Hash would leave some slots out as starting points.
SceneTileTable_c::SceneTileTable_c(std::int32_t countX, std::int32_t, std::int32_t countZ, std::int32_t capacity,
                                   std::uint32_t probeStep)
    : multY_(countX * countZ), multZ_(countX), capacity_(capacity), probeStep_(probeStep) {
    slots_ = static_cast<Slot*>(SceneAllocPool(sizeof(Slot) * static_cast<std::size_t>(capacity_)));
    ClearAll();
}

SceneTileTable_c::~SceneTileTable_c() { SceneFreePool(slots_, sizeof(Slot) * static_cast<std::size_t>(capacity_)); }

std::uint32_t SceneTileTable_c::Hash(std::int32_t x, std::int32_t y, std::int32_t z) const {
    // Unsigned arithmetic lets large products wrap without undefined behaviour. In a 4 x 2 x 4
    // grid the factors are 16 and 4 and the capacity is 32, so tile (3, 1, 2) gives 3 ^ 16 ^ 8 =
    // 27, which the mask of 31 keeps.
    const std::uint32_t h = static_cast<std::uint32_t>(x) ^ (static_cast<std::uint32_t>(y) * static_cast<std::uint32_t>(multY_)) ^
                            (static_cast<std::uint32_t>(z) * static_cast<std::uint32_t>(multZ_));
    return h & static_cast<std::uint32_t>(capacity_ - 1);
}

SceneTileTable_c::Slot* SceneTileTable_c::Find(std::int32_t x, std::int32_t y, std::int32_t z) {
    std::uint32_t slot = Hash(x, y, z);
    for (std::int32_t probe = 0; probe < capacity_; ++probe, slot = NextSlot(slot)) {
        Slot& s = slots_[slot];
        if (s.tile == nullptr) {
            // A slot that was never used ends the chain, while a deleted one must be stepped over:
            // the tile sought may have been inserted behind it. The probe limit ends the search in
            // a table without free slots.
            if (s.deleted == 0) return nullptr;
            continue;
        }
        if (s.tile->x == x && s.tile->y == y && s.tile->z == z) return &s;
    }
    return nullptr;
}

SceneTile_c* SceneTileTable_c::Get(std::int32_t x, std::int32_t y, std::int32_t z) {
    Slot* s = Find(x, y, z);
    return s != nullptr ? s->tile : nullptr;
}

// Compares pointers, not coordinates, so callers look the coordinates up first to avoid two tiles
// for one place. It returns false for a tile met on the way or a full table, and the caller still
// owns the tile then.
bool SceneTileTable_c::Insert(SceneTile_c* tile) {
    std::uint32_t slot = Hash(tile->x, tile->y, tile->z);
    for (std::int32_t probe = 0; probe < capacity_; ++probe, slot = NextSlot(slot)) {
        Slot& s = slots_[slot];
        if (s.tile == tile) return false;
        if (s.tile == nullptr) {
            s.tile = tile;
            s.deleted = 0;
            // A high-water mark: Remove does not lower it, and slots at or past it have held no
            // tile since the last ClearAll. Scans of the table can therefore stop here.
            if (static_cast<std::int32_t>(slot) >= usedEnd_) usedEnd_ = static_cast<std::int32_t>(slot) + 1;
            return true;
        }
    }
    return false;
}

// Finds the slot by the tile's coordinates, so it has to be called before the tile is deleted.
void SceneTileTable_c::Remove(SceneTile_c* tile) {
    Slot* s = Find(tile->x, tile->y, tile->z);
    if (s == nullptr) return;
    s->tile = nullptr;
    // A probe chain must end in a free slot: leave a tombstone only when the
    // chain goes on past this slot.
    const Slot& next = slots_[NextSlot(static_cast<std::uint32_t>(s - slots_))];
    s->deleted = (next.tile != nullptr || next.deleted != 0) ? 1 : 0;
}

void SceneTileTable_c::ClearAll() {
    // All bits zero: no tile, not deleted (one pass over tables of up to
    // 32,768 slots, made for every world and grid).
    std::memset(static_cast<void*>(slots_), 0, sizeof(Slot) * static_cast<std::size_t>(capacity_));
    usedEnd_ = 0;
}

std::int32_t SceneTileTable_c::CountTiles() const {
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < usedEnd_; ++i) n += slots_[i].tile != nullptr;
    return n;
}

// World: construction and set-up.

void* SceneWorld_c::operator new(std::size_t size) { return SceneAllocPool(size); }
void SceneWorld_c::operator delete(void* block, std::size_t size) { SceneFreePool(block, size); }

SceneWorld_c::SceneWorld_c(std::int32_t sizeX, std::int32_t sizeY, std::int32_t sizeZ, std::int32_t cellCount)
    : sizeX_(sizeX), sizeY_(sizeY), sizeZ_(sizeZ), cellCount_(cellCount < 0 ? 0 : cellCount) {
    if (sizeX_ < 1 || sizeY_ < 1 || sizeZ_ < 1)
        FatalError("SceneWorld_c: tile size %d x %d x %d is not positive", sizeX, sizeY, sizeZ);
    cells_ = static_cast<ScenePlacementCell_t*>(SceneAllocPool(CellBytes()));
    // No cell is handed out before Setup.
    cellsUntouched_ = cellCount_;
    for (auto& h : classHeads_) h = nullptr;
}

SceneWorld_c::~SceneWorld_c() {
    delete table_;
    SceneFreePool(cells_, CellBytes());
}

// Drops the class lists without releasing any reference and declares all cells free, so objects
// have to be out of the world before it is called.
void SceneWorld_c::Setup(std::int32_t countX, std::int32_t countY, std::int32_t countZ) {
    if (countX < 1 || countY < 1 || countZ < 1) {
        Warning("SceneWorld_c::Setup: tile counts %d x %d x %d raised to at least 1", countX, countY, countZ);
        if (countX < 1) countX = 1;
        if (countY < 1) countY = 1;
        if (countZ < 1) countZ = 1;
    }
    countX_ = countX;
    countY_ = countY;
    countZ_ = countZ;
    for (auto& h : classHeads_) h = nullptr;
    DeleteAllTiles();
    RebuildGrid();
    // Every cell free, the first handed out first.
    freeCells_ = nullptr;
    // With the free list empty and the count at 0, LinkToTiles takes cells from the start of the
    // array, so no pass is needed to chain them up.
    cellsUntouched_ = 0;
}

// Gives an empty grid with the present tile counts. Cells are not touched, so objects have to be
// unlinked from their tiles first, or their cells would point at deleted ones.
void SceneWorld_c::RebuildGrid() {
    DeleteAllTiles();
    table_ = new SceneTileTable_c(countX_, countY_, countZ_);
}

void SceneWorld_c::DeleteAllTiles() {
    if (table_ == nullptr) return;
    // Deleting a tile leaves the table as it is (it goes with the table).
    const SceneTileTable_c::Slot* const slots = table_->Slots();
    const std::int32_t end = table_->UsedEnd();
    for (std::int32_t i = 0; i < end; ++i)
        if (SceneTile_c* t = slots[i].tile) DeleteTile(t);
    delete table_;
    // A null table means there is no grid; the lookups test for it and then find no tiles.
    table_ = nullptr;
}

// A lock counts as content, so a locked tile survives the removal of its last object.
bool SceneWorld_c::IsTileEmpty(SceneTile_c* tile) {
    if (tile->lock > 0) return false;
    for (ScenePlacementCell_t* l : tile->lists)
        if (l != nullptr) return false;
    return true;
}

// Objects.

void SceneWorld_c::LinkToClassList(SceneObject_c* object) {
    // Takes no reference itself; the one that UnlinkFromClassList releases has to be added by
    // whoever hands the object over, as ReadObjects does.
    const std::int32_t index = object->objectClass->GetIndex();
    SceneLink_t& link = object->classLink;
    link.prev = nullptr;
    link.next = classHeads_[index];
    if (link.next != nullptr) link.next->prev = &link;
    classHeads_[index] = &link;
}

// The world holds one reference for each listed object, and it is given back here.
void SceneWorld_c::UnlinkFromClassList(SceneObject_c* object) {
    const std::int32_t index = object->objectClass->GetIndex();
    SceneLink_t& link = object->classLink;
    if (link.prev != nullptr)
        link.prev->next = link.next;
    else if (classHeads_[index] == &link)
        classHeads_[index] = link.next;
    if (link.next != nullptr) link.next->prev = link.prev;
    link.next = link.prev = nullptr;
    // Comes last because it may destroy the object, and the link is part of the object.
    object->ReleaseRef();
}

void SceneWorld_c::AddObject(SceneObject_c* object) {
    LinkToClassList(object);
    LinkToTiles(object);
}

void SceneWorld_c::UnlinkObject(SceneObject_c* object) {
    // The tiles go first: unlinking from the class list releases the world's reference, after
    // which the object may no longer exist.
    UnlinkFromTiles(object);
    UnlinkFromClassList(object);
}

void SceneWorld_c::Clear() {
    // Takes the head again and again instead of walking the list, since each removal changes the
    // links. The loop relies on RemoveObject unlinking the object it is given.
    for (std::int32_t i = 0; i < 32; ++i)
        while (classHeads_[i] != nullptr) RemoveObject(classHeads_[i]->object);
}

// Ranges.

void SceneWorld_c::GetSphereTileRange(const BoundSphere_t* s, TileRange_t* out) const {
    const float c[3] = {s->centre.x, s->centre.y, s->centre.z};
    const std::int32_t size[3] = {sizeX_, sizeY_, sizeZ_};
    std::int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        // Coordinates are floored to whole units before the integer division. With centre 10,
        // radius 3 and tile size 8, the limits 7 and 13 give tiles 0 to 1. A NaN yields the
        // default range.
        if (!FloorToInt(c[a] - s->radius, &lo[a]) || !FloorToInt(c[a] + s->radius, &hi[a])) {
            *out = TileRange_t{};
            return;
        }
        lo[a] /= size[a];  // truncating: -5 / 8 is 0
        hi[a] /= size[a];
    }
    *out = TileRange_t{lo[0], hi[0], lo[1], hi[1], lo[2], hi[2], 0};
}

void SceneWorld_c::GetTileRange(const BoundingBox_t* b, TileRange_t* out) const {
    const float mn[3] = {b->min.x, b->min.y, b->min.z};
    const float mx[3] = {b->max.x, b->max.y, b->max.z};
    const std::int32_t size[3] = {sizeX_, sizeY_, sizeZ_};
    std::int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        // The small step back keeps a box that ends on a tile's edge out of the next tile: with
        // size 8, a maximum of 16 becomes 15.9999, then 15, which is tile 1 and not 2.
        if (!FloorToInt(mn[a], &lo[a]) || !FloorToInt(mx[a] - 0.0001f, &hi[a])) {
            *out = TileRange_t{};
            return;
        }
        lo[a] /= size[a];
        hi[a] /= size[a];
        // The step back can put the end before the start. A flat box at 16 with size 8 gives a
        // start of 2 and an end of 1, and the end is raised to 2.
        if (hi[a] < lo[a]) hi[a] = lo[a];
    }
    *out = TileRange_t{lo[0], hi[0], lo[1], hi[1], lo[2], hi[2], 0};
}

// Stores the new range in the object and tells whether it differs from the old one. An object with
// both shapes is measured by its sphere.
bool SceneWorld_c::UpdateTileRange(SceneObject_c* object) {
    TileRange_t fresh;
    if (object->sphere != nullptr)
        GetSphereTileRange(object->sphere, &fresh);
    else if (object->box != nullptr)
        GetTileRange(object->box, &fresh);
    fresh.Clamp(countX_ - 1, countY_ - 1, countZ_ - 1);
    if (fresh.Equals(object->range)) return false;
    object->range = fresh;
    return true;
}

bool SceneWorld_c::IsRangeTooLarge(const SceneObject_c* object) const {
    if (object == nullptr || object->range.empty) return false;
    std::int32_t dx, dy, dz;
    object->GetTileSpans(&dx, &dy, &dz);
    // The limits are 128 units along x and z and 64 along y, in whole tiles: a size of 8 allows
    // spans of 16, 8 and 16. A tile size above the limit divides to 0, so any span above 0 is too
    // large.
    return dx > 128 / sizeX_ || dy > 64 / sizeY_ || dz > 128 / sizeZ_;
}

// Linking into tiles.

void SceneWorld_c::LinkToTiles(SceneObject_c* object) {
    // The object must hold no cells at this point, or it would be entered twice in the same tiles;
    // PlaceObject and RelinkToTiles unlink it first.
    const std::uint32_t flags = object->objectClass->GetFlags();
    if (flags & SCENE_CLASS_NO_GRID) return;
    UpdateTileRange(object);
    const TileRange_t& r = object->range;
    if (r.empty || table_ == nullptr) return;
    const std::int32_t index = object->objectClass->GetIndex();
    for (std::int32_t z = r.z0; z <= r.z1; ++z)
        for (std::int32_t y = r.y0; y <= r.y1; ++y)
            for (std::int32_t x = r.x0; x <= r.x1; ++x) {
                SceneTile_c* tile = table_->Get(x, y, z);
                if (tile == nullptr) {
                    tile = NewTile(x, y, z);
                    if (tile == nullptr) continue;
                    // The tile is not in the table when this fails, so deleting it is enough, and
                    // the object goes without that tile.
                    if (!table_->Insert(tile)) {
                        DeleteTile(tile);
                        continue;
                    }
                }
                // Returned cells are used before untouched ones. The free list is chained through
                // tileNext, which is overwritten when the cell enters its tile's list.
                ScenePlacementCell_t* cell = freeCells_;
                if (cell != nullptr)
                    freeCells_ = cell->tileNext;
                else if (cellsUntouched_ < cellCount_)
                    cell = &cells_[cellsUntouched_++];
                if (cell == nullptr) {
                    // The creator sized the cell array too small: refuse the
                    // rest of this object's tiles, once, and never write
                    // through a missing cell.
                    ZV_LOG(zv::LOG_ERROR, u"QXE", u"SceneWorld_c::LinkToTiles",
                           u"SceneWorld_c " << zv::Hex{reinterpret_cast<std::uintptr_t>(this)}
                                            << u": no free placement cell for an object of class \""
                                            << zv::Ansi{object->objectClass->GetName()} << u"\" ("
                                            << zv::Dec{static_cast<std::uint64_t>(cellCount_)}
                                            << u" cells); its remaining tiles are not linked");
                    // A tile made just now for this object holds nothing yet and would stay behind
                    // empty in the table.
                    if (IsTileEmpty(tile)) {
                        table_->Remove(tile);
                        DeleteTile(tile);
                    }
                    return;
                }
                cell->object = object;
                cell->tile = tile;
                cell->tilePrev = nullptr;
                cell->tileNext = tile->lists[index];
                if (cell->tileNext != nullptr) cell->tileNext->tilePrev = cell;
                tile->lists[index] = cell;
                cell->objectPrev = nullptr;
                cell->objectNext = object->placement;
                if (cell->objectNext != nullptr) cell->objectNext->objectPrev = cell;
                object->placement = cell;
                // The bounds are only marked as stale; UpdateTileBounds does the work once
                // somebody needs them, so linking many objects costs one pass.
                if (!(flags & SCENE_CLASS_NO_TILE_BOUNDS)) tile->boundsValid = 0;
            }
}

void SceneWorld_c::UnlinkFromTiles(SceneObject_c* object) {
    const std::uint32_t flags = object->objectClass->GetFlags();
    if (flags & SCENE_CLASS_NO_GRID) return;
    const std::int32_t index = object->objectClass->GetIndex();
    // Works from the cells and not from the stored range, so it stays correct when UpdateTileRange
    // has already replaced the range.
    while (ScenePlacementCell_t* cell = object->placement) {
        object->placement = cell->objectNext;
        if (object->placement != nullptr) object->placement->objectPrev = nullptr;
        SceneTile_c* tile = cell->tile;
        if (cell->tilePrev != nullptr)
            cell->tilePrev->tileNext = cell->tileNext;
        else
            tile->lists[index] = cell->tileNext;
        if (cell->tileNext != nullptr) cell->tileNext->tilePrev = cell->tilePrev;
        *cell = ScenePlacementCell_t{};
        // The cell is cleared first and chained afterwards, because tileNext now serves as the
        // link of the free list.
        cell->tileNext = freeCells_;
        freeCells_ = cell;
        if (!(flags & SCENE_CLASS_NO_TILE_BOUNDS)) tile->boundsValid = 0;
        if (IsTileEmpty(tile)) {
            // Removal from the table reads the tile's coordinates, so it has to come before the
            // deletion.
            table_->Remove(tile);
            DeleteTile(tile);
        }
    }
}

void SceneWorld_c::RelinkToTiles(SceneObject_c* object) {
    UnlinkFromTiles(object);
    LinkToTiles(object);
}

void SceneWorld_c::PlaceObject(SceneObject_c* object) {
    // A changed range means other tiles, so the object is linked anew. Otherwise its cells stay,
    // and what follows checks whether the tiles' bounds still hold the moved shape.
    if (UpdateTileRange(object)) {
        UnlinkFromTiles(object);
        LinkToTiles(object);  // finds the range unchanged now and links into it
        return;
    }
    const std::uint32_t flags = object->objectClass->GetFlags();
    if (flags & (SCENE_CLASS_NO_TILE_BOUNDS | SCENE_CLASS_NO_GRID)) return;
    BoundingBox_t box;
    if (object->box != nullptr) {
        box = *object->box;
    } else if (object->sphere != nullptr) {
        BoundingBox_SetEmpty(&box);
        BoundingBox_AddSphere(&box, object->sphere);
    } else {
        FatalError("Object has no bounding box or bounding sphere");
    }
    for (ScenePlacementCell_t* cell = object->placement; cell != nullptr; cell = cell->objectNext) {
        SceneTile_c* t = cell->tile;
        // Just the part of the box inside this tile matters. For tile 1 of size 8, which spans 8
        // to 16, a box from 6 to 12 is cut to 8 to 12; bounds that start at 9 do not hold it and
        // become stale.
        const float cmin[3] = {std::fmax(box.min.x, float(t->x * sizeX_)), std::fmax(box.min.y, float(t->y * sizeY_)),
                               std::fmax(box.min.z, float(t->z * sizeZ_))};
        const float cmax[3] = {std::fmin(box.max.x, float((t->x + 1) * sizeX_)),
                               std::fmin(box.max.y, float((t->y + 1) * sizeY_)),
                               std::fmin(box.max.z, float((t->z + 1) * sizeZ_))};
        const BoundingBox_t& b = t->bounds;
        // Bounds that are larger than needed are left alone: they still enclose the object, and
        // the next rebuild tightens them.
        if (cmin[0] < b.min.x || cmin[1] < b.min.y || cmin[2] < b.min.z || b.max.x < cmax[0] || b.max.y < cmax[1] ||
            b.max.z < cmax[2])
            t->boundsValid = 0;
    }
}

// Tiles and bounds.

SceneTile_c* SceneWorld_c::LockTile(std::int32_t x, std::int32_t y, std::int32_t z) {
    if (table_ == nullptr) return nullptr;
    SceneTile_c* tile = table_->Get(x, y, z);
    if (tile == nullptr) return nullptr;
    // The lock keeps the tile in the grid even if its last object leaves, so the returned pointer
    // stays usable. Each successful call needs its own UnlockTile.
    ++tile->lock;
    UpdateTileBounds(tile);
    return tile;
}

void SceneWorld_c::UnlockTile(SceneTile_c* tile, bool invalidate) {
    --tile->lock;
    // For callers that changed what the tile holds; the bounds are then rebuilt at the next
    // request.
    if (invalidate) tile->boundsValid = 0;
}

// Returns the bounds as last computed, without refreshing them; LockTile brings them up to date.
// The pointer refers to the tile itself and ends with it.
const BoundingBox_t* SceneWorld_c::GetTileBounds(std::int32_t x, std::int32_t y, std::int32_t z) {
    SceneTile_c* tile = table_ != nullptr ? table_->Get(x, y, z) : nullptr;
    return tile != nullptr ? &tile->bounds : nullptr;
}

void SceneWorld_c::UpdateTileBounds(SceneTile_c* tile) {
    if (tile->boundsValid) return;
    // The rebuild starts from an empty box, since adding shapes can enlarge a box but not shrink
    // it.
    BoundingBox_SetEmpty(&tile->bounds);
    const ObjectClassRegistrator_c& registry = ClassRegistry();
    for (std::int32_t i = 0; i < 32; ++i) {
        const SceneObjectClass_c* cls = registry.GetClassByIndex(i);
        // Classes flagged as having no part in tile bounds are skipped here; linking and unlinking
        // their objects leaves the bounds valid for the same reason.
        if (cls == nullptr || (cls->GetFlags() & SCENE_CLASS_NO_TILE_BOUNDS)) continue;
        for (ScenePlacementCell_t* cell = tile->lists[i]; cell != nullptr; cell = cell->tileNext) {
            const SceneObject_c* o = cell->object;
            if (o->sphere != nullptr)
                BoundingBox_AddSphere(&tile->bounds, o->sphere);
            else if (o->box != nullptr)
                BoundingBox_AddBox(&tile->bounds, o->box);
        }
    }
    // The vertical extent is always 0..2048, whatever the tile's y.
    const BoundingBox_t cell{{float(tile->x * sizeX_), 0.0f, float(tile->z * sizeZ_), 1.0f},
                             {float(tile->x * sizeX_ + sizeX_), 2048.0f, float(tile->z * sizeZ_ + sizeZ_), 1.0f}};
    // Objects may reach over several tiles, and clipping keeps the neighbours' share out. In tile
    // 2 of size 8, an object from 10 to 20 along x counts from 16 to 20.
    BoundingBox_Clip(&tile->bounds, &cell, 7);
    tile->boundsValid = 1;
}

std::int32_t SceneWorld_c::CountLockedTiles() const {
    std::int32_t n = 0;
    if (table_ == nullptr) return 0;
    for (SceneTileTable_c::Iterator it(table_); it.IsValid(); it.Advance()) n += it.Current()->lock > 0;
    return n;
}

SceneTile_c* SceneWorld_c::CollectVisibleTiles(const Frustum_t* volume) {
    if (table_ == nullptr) return nullptr;
    std::int32_t x0, x1, z0, z1;
    // Rounds outwards, so that partly covered tiles are included: with size 8, a volume from 20 to
    // 50 gives 2 to 7. A NaN in the volume's box ends the search with no tiles.
    if (!FloorToInt(volume->box.min.x / float(sizeX_), &x0) || !CeilToInt(volume->box.max.x / float(sizeX_), &x1) ||
        !FloorToInt(volume->box.min.z / float(sizeZ_), &z0) || !CeilToInt(volume->box.max.z / float(sizeZ_), &z1))
        return nullptr;
    x0 = ClampInt(x0, 0, countX_);
    x1 = ClampInt(x1, 0, countX_);
    z0 = ClampInt(z0, 0, countZ_);
    z1 = ClampInt(z1, 0, countZ_);
    // The result is chained through the tiles' own nextVisible links, so the next call on this
    // world overwrites it. No memory is allocated, and the tile found last comes first.
    SceneTile_c* head = nullptr;
    for (std::int32_t x = x0; x <= x1; ++x)
        for (std::int32_t y = 0; y < countY_; ++y)
            for (std::int32_t z = z0; z <= z1; ++z) {
                SceneTile_c* tile = table_->Get(x, y, z);
                // The upper limits may equal the tile counts, one past the last tile; the lookup
                // finds nothing there and the loop goes on.
                if (tile == nullptr) continue;
                UpdateTileBounds(tile);
                const BoundingBox_t& b = tile->bounds;
                // The value is 1 for a tile inside all planes, 2 for one that some plane cuts, and
                // 0 for one that lies wholly behind a plane.
                std::int32_t visibility = 1;
                for (std::int32_t i = 0; i < volume->count; ++i) {
                    const Plane_t& p = volume->planes[i];
                    int outside = 0;
                    for (int k = 0; k < 8; ++k) {
                        // The three bits of k choose minimum or maximum per axis, which gives the
                        // box's eight corners: k = 5 takes the maximum x, minimum y and maximum z.
                        const float px = (k & 1) ? b.max.x : b.min.x;
                        const float py = (k & 2) ? b.max.y : b.min.y;
                        const float pz = (k & 4) ? b.max.z : b.min.z;
                        outside += p.a * px + p.b * py + p.c * pz + p.d < 0.0f;
                    }
                    // One plane with all corners behind it is enough to hide the tile. A box that
                    // is outside but not wholly behind any single plane still counts as cut, so
                    // the test errs towards visible.
                    if (outside == 8) {
                        visibility = 0;
                        break;
                    }
                    if (outside > 0) visibility = 2;
                }
                tile->visibility = visibility;
                if (visibility != 0) {
                    tile->nextVisible = head;
                    head = tile;
                }
            }
    return head;
}

std::int32_t SceneWorld_c::QueryObjectsInSphere(const BoundSphere_t* sphere, SceneObject_c** out, std::int32_t max,
                                                std::uint32_t classMask) {
    // The new number makes all stamps of earlier queries stale at once, without a pass over the
    // objects.
    ++g_queryNumber;
    return CollectObjectsInSphere(sphere, out, max, classMask);
}

// Keeps the present query number, so objects met by an earlier call under that number are passed
// over. The room given has to be at least 1, because the limit is tested after a hit is written.
std::int32_t SceneWorld_c::CollectObjectsInSphere(const BoundSphere_t* sphere, SceneObject_c** out, std::int32_t max,
                                                  std::uint32_t classMask) {
    TileRange_t r;
    GetSphereTileRange(sphere, &r);
    r.Clamp(countX_ - 1, countY_ - 1, countZ_ - 1);
    if (r.empty || table_ == nullptr) return 0;
    std::int32_t written = 0;
    for (std::int32_t x = r.x0; x <= r.x1; ++x)
        for (std::int32_t y = r.y0; y <= r.y1; ++y)
            for (std::int32_t z = r.z0; z <= r.z1; ++z) {
                SceneTile_c* tile = table_->Get(x, y, z);
                if (tile == nullptr) continue;
                // Keeps the tile from being removed while its lists are walked; both ways out of
                // the loop take the lock off again.
                ++tile->lock;
                UpdateTileBounds(tile);
                for (std::int32_t i = 0; i < 32; ++i) {
                    // Bit i selects class list i, so a mask of 5 looks at lists 0 and 2.
                    if (!(classMask & (1u << i))) continue;
                    for (ScenePlacementCell_t* cell = tile->lists[i]; cell != nullptr; cell = cell->tileNext) {
                        SceneObject_c* o = cell->object;
                        if (o->queryStamp == g_queryNumber) continue;
                        // Stamped before the test, so an object spread over several tiles is
                        // tested once, whether it is hit or not.
                        o->queryStamp = g_queryNumber;
                        Contact_t contact;
                        bool hit = false;
                        if (o->box != nullptr)
                            hit = Frustum_t::IntersectsBounds(&contact, sphere, o->box);
                        else if (o->sphere != nullptr)
                            hit = BoundSphere_Overlap(&contact, sphere, o->sphere);
                        if (hit) out[written++] = o;
                        if (written >= max) {
                            --tile->lock;
                            return written;
                        }
                    }
                }
                --tile->lock;
            }
    return written;
}

// Serialization.

namespace {

// The objects already entered in a class list during one world read: a
// second reference to one of them in the lists is damage.
std::unordered_set<const void*>* g_listedObjects = nullptr;

}  // namespace

// Reads a count and then, for each tile, its coordinates and its body. Checking the archive's
// error in the loop condition stops a damaged count from running on.
void SceneWorld_c::ReadTiles(Serializeable_c& archive) {
    const std::uint32_t count = archive.ReadU32();
    if (archive.HasError()) return;
    for (std::uint32_t i = 0; i < count && !archive.HasError(); ++i) {
        std::int32_t xyz[3];
        if (!archive.Serialize(xyz, sizeof xyz)) return;
        // A tile outside the grid would place and bound objects far off it.
        if (xyz[0] < 0 || xyz[0] >= countX_ || xyz[1] < 0 || xyz[1] >= countY_ || xyz[2] < 0 || xyz[2] >= countZ_) {
            archive.Damaged("SceneWorld_c: tile (%d, %d, %d) outside the %d x %d x %d grid in '%s' file", xyz[0], xyz[1],
                            xyz[2], countX_, countY_, countZ_, archive.GetName());
            return;
        }
        if (table_ == nullptr || table_->Get(xyz[0], xyz[1], xyz[2]) != nullptr) {
            archive.Damaged("SceneWorld_c: tile (%d, %d, %d) twice or without a grid in '%s' file", xyz[0], xyz[1],
                            xyz[2], archive.GetName());
            return;
        }
        SceneTile_c* tile = NewTile(xyz[0], xyz[1], xyz[2]);
        if (tile == nullptr) return;
        // The tile's stored object, read into the tile made here: only a
        // tile body (the graph reader would hand the tile to whatever
        // factory the stored class names).
        std::int32_t slot = -1;
        char name[32] = {};
        // The steps consume the archive in stored order, and && stops at the first that fails. An
        // index already loaded would be a reference to an earlier object and not a body.
        const bool body = Serializer_c::ReadIndexWord(archive, &slot) && !Serializer_c::IsIndexLoaded(slot) &&
                          archive.Label("composite object begin") && archive.SerializeString(name, sizeof name) &&
                          std::strcmp(name, tile->GetSerializer()->GetClassName()) == 0;
        if (body) {
            tile->Serialize(archive);
            // Records the tile under its stored index, as its body was read here and not through
            // the graph reader.
            Serializer_c::SetIndexPointer(slot, tile);
            archive.Label("composite object end");
        }
        if (!body || archive.HasError()) {
            if (!archive.HasError())
                archive.Damaged("SceneWorld_c: tile (%d, %d, %d) is not a tile body in '%s' file", xyz[0], xyz[1],
                                xyz[2], archive.GetName());
            // The tile has not been entered in the table yet, so nothing else in the grid refers
            // to it.
            DeleteTile(tile);
            return;
        }
        if (!table_->Insert(tile)) DeleteTile(tile);
    }
}

// Reads the 32 class lists in index order, each as a count followed by its objects. The tiles have
// been read by then, so linking an object uses those already there and makes the rest.
void SceneWorld_c::ReadObjects(Serializeable_c& archive) {
    for (std::int32_t index = 0; index < 32 && !archive.HasError(); ++index) {
        const std::uint32_t count = archive.ReadU32();
        for (std::uint32_t i = 0; i < count && !archive.HasError(); ++i) {
            void* p = nullptr;
            Serializer_c::ReadObject(archive, &p);
            if (archive.HasError() || p == nullptr) {
                if (!archive.HasError())
                    archive.Damaged("SceneWorld_c: a null object in class list %d in '%s' file", index,
                                    archive.GetName());
                return;
            }
            // Only a scene object made by this read, and once (a second
            // reference to it is damage too).
            if (!SceneReadScope_c::Created(p) || !g_listedObjects->insert(p).second) {
                archive.Damaged("SceneWorld_c: class list %d names something that is not a new scene object in '%s' file",
                                index, archive.GetName());
                return;
            }
            // The cast from an untyped pointer is valid because the test above lets through only
            // scene objects created in this read.
            SceneObject_c* object = static_cast<SceneObject_c*>(p);
            if (object->objectClass == nullptr || object->objectClass->GetIndex() != index) {
                // The read still owns it and lets it go when it ends.
                archive.Damaged("SceneWorld_c: an object of another class in class list %d in '%s' file", index,
                                archive.GetName());
                return;
            }
            // The world's own reference; the read's goes when the read ends.
            object->AddRef();
            // Each object goes to the head of its list. Since lists are stored from tail to head,
            // this brings back their original order.
            AddObject(object);
        }
    }
}

void SceneWorld_c::Serialize(Serializeable_c& archive) {
    if (!archive.Label("SceneWorld_c")) return;
    // The world's count belongs to its holders, not to the file.
    std::int32_t storedCount = refCount;
    // Read or written to keep the format in step; on reading, the value is dropped and the world's
    // own count stays.
    archive.Serialize(&storedCount, 4);
    if (archive.IsReading()) {
        // The read owns every object it makes until it ends; objects left
        // out of the lists by damage (and nothing else holds) go with it.
        SceneReadScope_c scope;
        std::unordered_set<const void*> listed;
        struct Listed {
            explicit Listed(std::unordered_set<const void*>* set) { g_listedObjects = set; }
            // Clearing the pointer in a destructor covers every way out of the block, so it cannot
            // outlive the local set it points to.
            ~Listed() { g_listedObjects = nullptr; }
        } listing(&listed);
        ReadTiles(archive);
        if (!archive.HasError()) ReadObjects(archive);
    } else {
        std::uint32_t count = table_ != nullptr ? static_cast<std::uint32_t>(table_->CountTiles()) : 0;
        archive.Serialize(&count, 4);
        if (table_ != nullptr) {
            for (SceneTileTable_c::Iterator it(table_); it.IsValid(); it.Advance()) {
                SceneTile_c* tile = it.Current();
                std::int32_t xyz[3] = {tile->x, tile->y, tile->z};
                // The coordinates precede the body because the reader needs them to make the tile
                // that the body is read into.
                archive.Serialize(xyz, sizeof xyz);
                void* p = tile;
                tile->GetSerializer()->WriteObject(archive, &p);
            }
        }
        for (std::int32_t index = 0; index < 32; ++index) {
            // The first pass counts the objects that can be stored and finds the tail, for the
            // count has to stand in front of the list.
            std::uint32_t n = 0;
            SceneLink_t* tail = nullptr;
            // Objects without a stored form (sound emitters) are left out.
            for (SceneLink_t* l = classHeads_[index]; l != nullptr; l = l->next) {
                if (l->object->GetSerializer() != nullptr) ++n;
                tail = l;
            }
            archive.Serialize(&n, 4);
            // Goes from tail to head because reading reverses the order: a list A, B, C is written
            // as C, B, A, and pushing each to the front gives A, B, C again.
            for (SceneLink_t* l = tail; l != nullptr; l = l->prev) {
                Serializer_c* factory = l->object->GetSerializer();
                // Must skip the same objects as the count did, or the reader would lose its place
                // in the archive.
                if (factory == nullptr) continue;
                void* p = l->object;
                factory->WriteObject(archive, &p);
            }
        }
    }
    std::printf("SceneWorld_c objects are serialized. Length = %i\n", archive.GetPosition());
    std::fflush(stdout);
}

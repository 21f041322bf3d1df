// The scene tile world: the objects of one scene held twice, in one doubly
// linked list per object class and in a sparse 3D grid of tiles, each tile
// holding per class the placement cells of the objects whose bounds overlap
// it. The grid answers "what is near here" (sphere queries, light linking)
// and "which tiles does a camera see" without touching far objects.
//
// The world is abstract: a derived world supplies tile allocation (from a
// pool of its own), tile deletion and object removal. Main thread only; the
// query number is one global counter shared by all worlds, so queries must
// not nest.
#pragma once

#include "engine/qvt/geom/frustum.h"
#include "engine/qvt/scene/scene_object.h"

#include <cstdint>

class SceneTile_c;

// The world's own record linking one object into one tile: next and previous
// in the object's placement chain, next and previous in the tile's class list
// (or the free list), the object and the tile.
struct ScenePlacementCell_t {
    ScenePlacementCell_t* objectNext;
    ScenePlacementCell_t* objectPrev;
    ScenePlacementCell_t* tileNext;
    ScenePlacementCell_t* tilePrev;
    SceneObject_c* object;
    SceneTile_c* tile;
};

class SceneTile_c {
public:
    SceneTile_c(std::int32_t x, std::int32_t y, std::int32_t z);
    virtual ~SceneTile_c() = default;
    virtual Serializer_c* GetSerializer();

    SceneTile_c(const SceneTile_c&) = delete;
    SceneTile_c& operator=(const SceneTile_c&) = delete;

    // The tile body: stamp, lock count, valid byte and the bounds' x, y, z.
    void Serialize(Serializeable_c& archive);

    BoundingBox_t bounds;  // union of the objects' bounds, clipped to the cell
    std::int32_t x, y, z;
    std::uint32_t visibilityStamp = 0;
    SceneTile_c* nextVisible = nullptr;
    std::int32_t visibility = 0;  // 0 outside, 1 inside, 2 crossing
    std::uint32_t userWord = 0;   // kept for derived worlds
    std::int32_t lock = 0;
    ScenePlacementCell_t* lists[32];
    std::uint8_t boundsValid = 0;
};

// Open-addressing table of the world's tiles, keyed by coordinates.
class SceneTileTable_c {
public:
    struct Slot {
        SceneTile_c* tile;
        std::uint8_t deleted;
    };

    SceneTileTable_c(std::int32_t countX, std::int32_t countY, std::int32_t countZ);
    // A table of its own capacity (a power of two) and probe step, with the
    // same multipliers.
    SceneTileTable_c(std::int32_t countX, std::int32_t countY, std::int32_t countZ, std::int32_t capacity,
                     std::uint32_t probeStep);
    ~SceneTileTable_c();

    SceneTileTable_c(const SceneTileTable_c&) = delete;
    SceneTileTable_c& operator=(const SceneTileTable_c&) = delete;

    std::uint32_t Hash(std::int32_t x, std::int32_t y, std::int32_t z) const;
    Slot* Find(std::int32_t x, std::int32_t y, std::int32_t z);
    SceneTile_c* Get(std::int32_t x, std::int32_t y, std::int32_t z);
    // False when this tile is already there or no slot is left.
    bool Insert(SceneTile_c* tile);
    void Remove(SceneTile_c* tile);
    // Forgets every tile without deleting it.
    void ClearAll();

    std::int32_t Capacity() const { return capacity_; }
    const Slot* Slots() const { return slots_; }
    // One past the last slot that holds or held a tile since the table was
    // cleared: every slot from here on is empty, so walks over the tiles
    // stop here instead of at the capacity (32,768 slots for a collision
    // world, most of them never used by a small world).
    std::int32_t UsedEnd() const { return usedEnd_; }
    std::uint32_t NextSlot(std::uint32_t slot) const { return (slot + probeStep_) & (capacity_ - 1); }
    std::int32_t CountTiles() const;

    // Occupied slots in slot order.
    class Iterator {
    public:
        explicit Iterator(const SceneTileTable_c* table) : table_(table) { Skip(); }
        bool IsValid() const { return table_ != nullptr && slot_ < table_->usedEnd_; }
        SceneTile_c* Current() const { return table_->slots_[slot_].tile; }
        void Advance() {
            ++slot_;
            Skip();
        }

    private:
        void Skip() {
            while (IsValid() && table_->slots_[slot_].tile == nullptr) ++slot_;
        }
        const SceneTileTable_c* table_;
        std::int32_t slot_ = 0;
    };

    static constexpr std::int32_t kProbeStep = 15;

private:
    std::int32_t multY_;
    std::int32_t multZ_;
    std::int32_t capacity_;
    std::uint32_t probeStep_ = kProbeStep;
    Slot* slots_;
    std::int32_t usedEnd_ = 0;
};

class SceneWorld_c : public ComObject_c {
public:
    SceneWorld_c(std::int32_t sizeX, std::int32_t sizeY, std::int32_t sizeZ, std::int32_t cellCount);
    // Frees the cell array and the tile table; tiles and objects are the
    // derived world's to free before.
    ~SceneWorld_c() override;

    SceneWorld_c(const SceneWorld_c&) = delete;
    SceneWorld_c& operator=(const SceneWorld_c&) = delete;

    // Stores the counts (each raised to at least 1), forgets the class lists
    // (call Clear first), deletes all tiles, rebuilds the grid and the free
    // cell list.
    virtual void Setup(std::int32_t countX, std::int32_t countY, std::int32_t countZ);
    // Takes over the caller's reference and links the object into its tiles.
    virtual void AddObject(SceneObject_c* object);
    // RemoveObject on the head of every class list until all are empty.
    virtual void Clear();
    virtual SceneTile_c* NewTile(std::int32_t x, std::int32_t y, std::int32_t z) = 0;
    virtual void DeleteTile(SceneTile_c* tile) = 0;
    virtual void RebuildGrid();
    // False while locked; else true when all 32 class lists are empty.
    virtual bool IsTileEmpty(SceneTile_c* tile);
    virtual void RemoveObject(SceneObject_c* object) = 0;

    void AddRef() { ++refCount; }
    void ReleaseRef() {
        if (--refCount == 0) Release();
    }

    void LinkObject(SceneObject_c* object) { AddObject(object); }
    // Unlinks from tiles and class list and drops the world's reference.
    void UnlinkObject(SceneObject_c* object);
    void LinkToClassList(SceneObject_c* object);
    void UnlinkFromClassList(SceneObject_c* object);
    void DeleteAllTiles();

    // Re-places a moved object; derived kinds call it from UpdatePlacement.
    void PlaceObject(SceneObject_c* object);
    void LinkToTiles(SceneObject_c* object);
    void UnlinkFromTiles(SceneObject_c* object);
    void RelinkToTiles(SceneObject_c* object);
    // Recomputes the object's range (sphere first, else box), clamped to the
    // grid; true when it changed.
    bool UpdateTileRange(SceneObject_c* object);
    bool IsRangeTooLarge(const SceneObject_c* object) const;

    void GetTileRange(const BoundingBox_t* box, TileRange_t* out) const;
    void GetSphereTileRange(const BoundSphere_t* sphere, TileRange_t* out) const;

    // The tile with its lock count raised and bounds brought up to date; null
    // when there is none (none is created).
    SceneTile_c* LockTile(std::int32_t x, std::int32_t y, std::int32_t z);
    void UnlockTile(SceneTile_c* tile, bool invalidate);
    const BoundingBox_t* GetTileBounds(std::int32_t x, std::int32_t y, std::int32_t z);
    void UpdateTileBounds(SceneTile_c* tile);
    SceneTileTable_c* GetTileTable() { return table_; }
    // Number of tiles with a lock count above 0.
    std::int32_t CountLockedTiles() const;

    // Tiles that the view volume sees, chained through nextVisible; the head
    // is the last tile pushed, null when none.
    SceneTile_c* CollectVisibleTiles(const Frustum_t* volume);

    // Advances the query number and collects up to `max` objects of the
    // classes in `classMask` that overlap the sphere, each once.
    std::int32_t QueryObjectsInSphere(const BoundSphere_t* sphere, SceneObject_c** out, std::int32_t max,
                                      std::uint32_t classMask);
    std::int32_t CollectObjectsInSphere(const BoundSphere_t* sphere, SceneObject_c** out, std::int32_t max,
                                        std::uint32_t classMask);

    // The world body; derived worlds call it from their own.
    void Serialize(Serializeable_c& archive);

    SceneLink_t* ClassListHead(std::int32_t index) const { return classHeads_[index]; }
    std::int32_t CountX() const { return countX_; }
    std::int32_t CountY() const { return countY_; }
    std::int32_t CountZ() const { return countZ_; }
    std::int32_t SizeX() const { return sizeX_; }
    std::int32_t SizeY() const { return sizeY_; }
    std::int32_t SizeZ() const { return sizeZ_; }
    std::int32_t CellCount() const { return cellCount_; }

    static void* operator new(std::size_t size);
    // Sized: a large world (the collision world carries its tile slots) is
    // kept for the next world of its size (SceneFreePool).
    static void operator delete(void* block, std::size_t size);

    std::int32_t refCount = 1;

protected:
    // Installs the table a derived world's RebuildGrid made.
    void SetTileTable(SceneTileTable_c* table) { table_ = table; }
    // The registry whose classes the tile bounds consult.
    virtual ObjectClassRegistrator_c& ClassRegistry() const { return SceneClassRegistry(); }

private:
    void ReadTiles(Serializeable_c& archive);
    void ReadObjects(Serializeable_c& archive);

    ScenePlacementCell_t* cells_;
    ScenePlacementCell_t* freeCells_ = nullptr;
    // Cells from this index on were never handed out since the last Setup:
    // they follow the freed ones in ascending order, as if they headed the
    // free list, and are written only when handed out (a large pool costs
    // memory only where it is used). The whole pool before the first Setup.
    std::int32_t cellsUntouched_;
    SceneLink_t* classHeads_[32];
    SceneTileTable_c* table_ = nullptr;
    std::int32_t sizeX_, sizeY_, sizeZ_;
    std::int32_t countX_ = 0, countY_ = 0, countZ_ = 0;
    std::int32_t cellCount_;
    std::size_t CellBytes() const {
        return sizeof(ScenePlacementCell_t) * static_cast<std::size_t>(cellCount_ > 0 ? cellCount_ : 1);
    }
};

// The world query number shared by every world.
std::uint32_t SceneWorldQueryNumber();
// Raises it and answers the new value (the landscape pass stamps the lights
// it considers with it).
std::uint32_t SceneAdvanceWorldQueryNumber();

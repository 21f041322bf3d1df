// Scene objects and their classes. Everything that lives in a scene world is
// a SceneObject_c of one SceneObjectClass_c; the class tells the world how to
// treat its objects (tile grid or not, tile bounds, lights) and carries the
// per-class drawing and update hooks. Classes are registered in a registry of
// at most 32, looked up by name when an object is constructed.
//
// Reference counting: an object is born with a count of 1; a world that
// receives it takes over that reference. Whoever drops the count to 0 calls
// Release, which destroys the object (ReleaseRef does both).
#pragma once

#include "engine/qvt/geom/records.h"
#include "engine/qvt/kernel/memory/com_object.h"
#include "engine/qvt/kernel/data/serializer.h"

#include <cstddef>
#include <cstdint>

class SceneObject_c;
class SceneObjectClass_c;
class SceneSpotlitObject_c;
class ObjectClassRegistrator_c;
struct SceneCameraInfo_t;
struct ScenePlacementCell_t;

// Class flags read by the world.
enum : std::uint32_t {
    SCENE_CLASS_RECEIVES_LIGHTS = 0x0004,
    SCENE_CLASS_IS_LIGHT = 0x0010,
    SCENE_CLASS_NO_TILE_BOUNDS = 0x0020,  // not counted for tile bounds; moves never invalidate them
    SCENE_CLASS_NO_GRID = 0x0400,         // only in the class list, never in tiles
};

// An inclusive box of tile coordinates; constructed empty.
struct TileRange_t {
    std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0, z0 = 0, z1 = 0;
    std::uint8_t empty = 1;

    // Lower bounds raised to 0, upper bounds lowered to the maxima; a range
    // left with lower > upper on an axis becomes empty. Never clears the
    // empty flag.
    void Clamp(std::int32_t maxX, std::int32_t maxY, std::int32_t maxZ);
    // Empty ranges equal exactly the empty ranges.
    bool Equals(const TileRange_t& other) const;
    bool NotEquals(const TileRange_t& other) const { return !Equals(other); }
};

// The stored form of a tile range: six i32 and a 4-byte word whose first byte
// is the empty flag (the other three are written 0 and ignored when read).
struct TileRangeStored_t {
    std::int32_t bounds[6];
    std::uint8_t empty;
    std::uint8_t spare[3];
};
static_assert(sizeof(TileRangeStored_t) == 28);

// Link of the doubly linked list of all objects of one class in a world.
struct SceneLink_t {
    SceneLink_t* next = nullptr;
    SceneLink_t* prev = nullptr;
    SceneObject_c* object = nullptr;  // the object the link belongs to
};

class SceneObjectClass_c {
public:
    // Stores index and bit, copies up to 31 characters of the name, clears the
    // flags and enters itself in the registry slot of its index. An index
    // outside the table is fatal (naming the class); nothing is written.
    SceneObjectClass_c(const char* name, std::int32_t index, ObjectClassRegistrator_c* registry);
    virtual ~SceneObjectClass_c() = default;

    SceneObjectClass_c(const SceneObjectClass_c&) = delete;
    SceneObjectClass_c& operator=(const SceneObjectClass_c&) = delete;

    // Draws `count` visible objects of this class for one camera; `word` is
    // passed through by the renderer.
    virtual void DrawObjects(std::uint32_t word, SceneCameraInfo_t* camera, SceneObject_c** objects,
                             std::int32_t count);
    virtual void DrawObjects2(std::uint32_t word, SceneCameraInfo_t* camera, SceneObject_c** objects,
                              std::int32_t count);
    // Per-frame update of all objects of the class in a world; `first` is the
    // head of the world's list of this class (null when empty).
    virtual void UpdateClass(double dt, SceneLink_t* first);
    // The scene run's updates of the objects the frame's cameras brought
    // into use: UpdateObjects for every class, UpdateObjects2 besides for
    // classes with flag 0x2. By default nothing.
    virtual void UpdateObjects(double dt, SceneSpotlitObject_c** objects, std::int32_t count);
    virtual void UpdateObjects2(double dt, SceneSpotlitObject_c** objects, std::int32_t count);

    std::int32_t GetIndex() const { return index_; }
    std::uint32_t GetBit() const { return bit_; }
    const char* GetName() const { return name_; }
    std::uint32_t GetFlags() const { return flags_; }

    static void* operator new(std::size_t size);
    static void operator delete(void* block);

protected:
    std::int32_t index_;
    std::uint32_t bit_;
    char name_[32];
    std::uint32_t flags_ = 0;
};

class ObjectClassRegistrator_c {
public:
    static constexpr std::int32_t kMaxClasses = 32;

    ObjectClassRegistrator_c();
    ~ObjectClassRegistrator_c();

    ObjectClassRegistrator_c(const ObjectClassRegistrator_c&) = delete;
    ObjectClassRegistrator_c& operator=(const ObjectClassRegistrator_c&) = delete;

    // The first class in index order with exactly this name; none is fatal.
    SceneObjectClass_c* GetClass(const char* name) const;
    // Null for an index outside 0..31 or a free slot.
    SceneObjectClass_c* GetClassByIndex(std::int32_t index) const;
    std::int32_t NextClassIndex() { return next_++; }
    // Destroys every class (slot order), clears the slots, restarts at 0.
    void DeleteAll();

    // Used by the class constructor.
    void SetSlot(std::int32_t index, SceneObjectClass_c* cls) { classes_[index] = cls; }

private:
    SceneObjectClass_c* classes_[kMaxClasses];
    std::int32_t next_ = 0;
};

// A 16-byte aligned block from the engine's allocator (std::bad_alloc when
// none is left): objects, classes, worlds, cells and tile tables.
void* SceneAllocAligned(std::size_t size);

// Blocks of a world's pools (cells, links, tile slots; 256 KiB and more).
// A freed one is kept, up to kSceneKeptBlocks of them, and handed out again
// for the next request of the same size: a world made after another (a new
// location, a save read) reuses the last one's memory instead of mapping and
// faulting in tens of megabytes anew. The contents of a reused block are
// whatever its last user left; the pools hand out only what they set up.
// Smaller blocks go straight to SceneAllocAligned and the allocator.
inline constexpr std::size_t kSceneKeptBlockSize = std::size_t{256} << 10;
inline constexpr std::size_t kSceneKeptBlocks = 8;
void* SceneAllocPool(std::size_t size);
void SceneFreePool(void* block, std::size_t size);
// How many freed blocks are kept now; the release gives them all back.
std::size_t SceneKeptPoolBlocks();
void SceneReleaseKeptPoolBlocks();

// The scene's class registry, used by every scene object constructor.
ObjectClassRegistrator_c& SceneClassRegistry();

// The per-class flag word: one bit per class index, set by drawable classes.
std::uint32_t SceneGetClassFlagMask();
void SceneSetClassFlag(std::int32_t index);
void SceneClearClassFlagMask();

class SceneObject_c : public ComObject_c {
public:
    explicit SceneObject_c(SceneObjectClass_c* cls);
    // Leaves the read in progress, if it made the object.
    ~SceneObject_c() override;

    SceneObject_c(const SceneObject_c&) = delete;
    SceneObject_c& operator=(const SceneObject_c&) = delete;

    // Re-places the object (and what is attached to it) in its world after
    // every change of the world matrix.
    virtual void UpdatePlacement() = 0;
    // The object-graph factory of the object's concrete class.
    virtual Serializer_c* GetSerializer();

    void SetTransform(const D3DXMATRIX* m);
    // A pure translation: rotation and scale are dropped.
    void SetPosition(const Vec4_t& position);
    // The offset is added along world axes after the current transform.
    void Translate(const Vec4_t& offset);
    void GetTileSpans(std::int32_t* dx, std::int32_t* dy, std::int32_t* dz) const;
    // The object body; derived kinds register their bound records with the
    // serializer first and call this last.
    void Serialize(Serializeable_c& archive);

    void AddRef() { ++refCount; }
    // Drops one reference and destroys the object at zero.
    void ReleaseRef() {
        if (--refCount == 0) Release();
    }

    static void* operator new(std::size_t size);
    static void operator delete(void* block);

    std::int32_t refCount = 1;
    SceneLink_t classLink;
    TileRange_t range;
    BoundingBox_t* box = nullptr;
    BoundSphere_t* sphere = nullptr;
    ScenePlacementCell_t* placement = nullptr;
    std::uint32_t queryStamp = 0xFFFFFFFFu;
    SceneObjectClass_c* objectClass;
    D3DXMATRIX world;
    D3DXMATRIX inverse;

private:
    void MatrixChanged();
};

// The read of scene objects in progress. Every object a factory makes while
// reading is owned by the read: the read keeps the object's first reference
// until it ends, and whoever keeps a read object (a world's class list, an
// attachment slot, an attached light) takes a reference of its own. So the
// counts read objects end with are the counts of their holders, never a
// count stored in the file; and when damage stops a read half-way, the
// objects nothing holds go with the read. Scopes nest: an inner one joins
// the read in progress, the outermost one ends it.
class SceneReadScope_c {
public:
    // A scope of a write (reading false) does nothing.
    explicit SceneReadScope_c(bool reading = true);
    ~SceneReadScope_c();
    SceneReadScope_c(const SceneReadScope_c&) = delete;
    SceneReadScope_c& operator=(const SceneReadScope_c&) = delete;

    // Whether this scope is the read (not one joining it).
    bool Outermost() const { return outermost_; }
    // For the caller of the outermost read of one object, right after the
    // object is made: a reference of the caller's own, which outlives the
    // read's whether the read succeeds or not.
    void KeepForCaller(SceneObject_c* object);

    // Whether a read is in progress.
    static bool Active();
    // Whether the pointer is a scene object made in the read in progress
    // and still alive (a stored reference may name any block of the archive:
    // a tile, a box, an animation).
    static bool Created(const void* object);

private:
    bool outermost_ = false;
};

// Object factories call this for every object they create while reading: the
// read in progress takes it over (without one, the caller keeps the object's
// reference). Worlds accept only such objects in their lists.
void SceneObjectCreatedWhileReading(const void* object);

// The factory of a concrete scene-object kind T: T is default-constructible
// (its constructor finds its own class) and has Serialize(archive), which
// ends with SceneObject_c::Serialize. Reading into nothing creates a T.
template <class T>
class SceneObjectSerializer_T : public Serializer_c {
public:
    explicit SceneObjectSerializer_T(const char* class_name) : Serializer_c(class_name) {}
    void SerializeObject(Serializeable_c& archive, void** object) override {
        SceneReadScope_c scope(archive.IsReading());
        if (*object == nullptr) {
            T* created = new T;
            *object = static_cast<SceneObject_c*>(created);
            SceneObjectCreatedWhileReading(*object);
            scope.KeepForCaller(static_cast<SceneObject_c*>(*object));
        }
        static_cast<T*>(static_cast<SceneObject_c*>(*object))->Serialize(archive);
    }
};

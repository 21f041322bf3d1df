/*
 * Holds what scene objects share: their transform and stored form, the registry of their classes,
 * the memory they are made in and the bookkeeping of a read. Changing a transform leads through
 * one step that renews the inverse and then the placement. While a stored world is read, the
 * outermost read scope owns a file-wide state in which new objects are entered and from which
 * their destructors remove them; when the scope ends it drops the read's references and clears
 * owners that did not survive. Large pool blocks are kept after being freed and handed out again
 * for requests of the same size.
 */
#include "engine/qvt/scene/scene_object.h"
#include "engine/qvt/scene/scene_module.h"

#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/scene/spotlit.h"
#include "engine/zv/memory.h"

#include <array>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

namespace {

std::uint32_t g_classFlagMask = 0;

// The base factory: a scene object of no concrete kind cannot be created, so
// reading one into nothing is damage.
class SceneObjectSerializer_c : public Serializer_c {
public:
    SceneObjectSerializer_c() : Serializer_c("SceneObject_c") {}
    void SerializeObject(Serializeable_c& archive, void** object) override {
        if (*object == nullptr) {
            archive.Damaged("SceneObject_c: no object kind to create in '%s' file", archive.GetName());
            return;
        }
        static_cast<SceneObject_c*>(*object)->Serialize(archive);
    }
};

SceneObjectSerializer_c g_objectSerializer;

// The read in progress: the objects it made, in order, and those of them
// still alive (each holding the read's reference until it ends).
struct SceneReadState_t {
    std::vector<SceneObject_c*> made;
    std::unordered_set<const void*> alive;
};
SceneReadState_t* g_sceneRead = nullptr;

}  // namespace

Serializer_c* SceneObjectFactory() { return &g_objectSerializer; }

SceneReadScope_c::SceneReadScope_c(bool reading) {
    // A scope for writing, or one opened inside another read, does nothing: the outermost reading
    // scope alone makes the state and later ends it.
    if (!reading || g_sceneRead != nullptr) return;
    g_sceneRead = new SceneReadState_t;
    outermost_ = true;
}

SceneReadScope_c::~SceneReadScope_c() {
    if (!outermost_) return;
    SceneReadState_t* state = g_sceneRead;
    // The read's references go; what nothing else holds goes with them (and,
    // through their destructors, leaves `alive`). Every holder took its own
    // reference, so no object reaches zero before its read reference is
    // dropped here.
    for (SceneObject_c* object : state->made)
        if (state->alive.count(object) != 0) object->ReleaseRef();
    // An owner is a plain back-reference: one that did not survive is
    // forgotten rather than left dangling.
    for (SceneObject_c* object : state->made) {
        // The list may now hold pointers to destroyed objects, so `alive` has to be asked before
        // the object is touched, even for the cast. This needs a second pass, because any release
        // in the first one can still destroy an owner.
        if (state->alive.count(object) == 0) continue;
        auto* placeable = dynamic_cast<SceneSpotlitObject_c*>(object);
        if (placeable != nullptr && placeable->owner != nullptr && state->alive.count(placeable->owner) == 0)
            placeable->owner = nullptr;
    }
    // The state stays reachable until here so that objects destroyed by the releases can take
    // themselves out of `alive`.
    g_sceneRead = nullptr;
    delete state;
}

void SceneReadScope_c::KeepForCaller(SceneObject_c* object) {
    // The extra reference outlasts the one the scope drops at its end, so the object lives on for
    // the caller. An inner scope adds nothing, since the outer read still holds the object.
    if (outermost_ && object != nullptr && Created(object)) object->AddRef();
}

bool SceneReadScope_c::Active() { return g_sceneRead != nullptr; }

bool SceneReadScope_c::Created(const void* object) {
    return g_sceneRead != nullptr && object != nullptr && g_sceneRead->alive.count(object) != 0;
}

void SceneObjectCreatedWhileReading(const void* object) {
    if (g_sceneRead == nullptr || object == nullptr) return;
    // An object reported twice is entered once, otherwise its read reference would be dropped
    // twice.
    if (!g_sceneRead->alive.insert(object).second) return;
    // The cast from void adjusts nothing, so callers must pass the address of the SceneObject_c
    // part. The destructor erases by that same address.
    g_sceneRead->made.push_back(const_cast<SceneObject_c*>(static_cast<const SceneObject_c*>(object)));
}

void* SceneAllocAligned(std::size_t size) {
    void* block = zv::allocAligned(16, size);
    // Callers get a block or an exception and need no test for null. The block has to go back
    // through zv::freeAligned.
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

namespace {

struct SceneKeptBlocks_t {
    struct Entry_t {
        void* block = nullptr;
        std::size_t size = 0;
    };
    // The first `count` entries are in use, ordered from the oldest freed block to the newest;
    // both taking and keeping a block preserve that order.
    std::array<Entry_t, kSceneKeptBlocks> entries{};
    std::size_t count = 0;
    ~SceneKeptBlocks_t() { Release(); }
    void Release() {
        for (std::size_t i = 0; i < count; ++i) zv::freeAligned(entries[i].block);
        entries = {};
        count = 0;
    }
};

SceneKeptBlocks_t& SceneKept() {
    static SceneKeptBlocks_t kept;
    return kept;
}

}  // namespace

// Only an exact size match is reused, and a reused block still has its old contents, so the caller
// must initialise all of it. Smaller sizes go straight to the allocator.
void* SceneAllocPool(std::size_t size) {
    if (size >= kSceneKeptBlockSize) {
        SceneKeptBlocks_t& kept = SceneKept();
        // The most recently freed block of the size first: its pages are the
        // likeliest to be in memory still.
        for (std::size_t i = kept.count; i-- > 0;)
            if (kept.entries[i].size == size) {
                void* block = kept.entries[i].block;
                // Closes the gap without changing the order of age: taking entry 1 of 4 moves
                // entries 2 and 3 to 1 and 2, then clears slot 3.
                for (std::size_t j = i + 1; j < kept.count; ++j) kept.entries[j - 1] = kept.entries[j];
                kept.entries[--kept.count] = {};
                return block;
            }
    }
    return SceneAllocAligned(size);
}

// The size must be the one the block was requested with: it decides whether the block is kept and
// which later request may receive it.
void SceneFreePool(void* block, std::size_t size) {
    if (block == nullptr) return;
    if (size < kSceneKeptBlockSize) {
        zv::freeAligned(block);
        return;
    }
    SceneKeptBlocks_t& kept = SceneKept();
    if (kept.count == kSceneKeptBlocks) {
        // Full: the oldest goes back to the allocator.
        zv::freeAligned(kept.entries[0].block);
        for (std::size_t j = 1; j < kept.count; ++j) kept.entries[j - 1] = kept.entries[j];
        --kept.count;
    }
    kept.entries[kept.count++] = {block, size};
}

std::size_t SceneKeptPoolBlocks() { return SceneKept().count; }

// Only blocks waiting for reuse are freed; those handed out are not in the list.
void SceneReleaseKeptPoolBlocks() { SceneKept().Release(); }

// The limits are the last valid indices. A range wholly outside ends up crossed and becomes empty:
// x from -5 to -2 turns into 0 to -2, and 12 to 15 with a limit of 9 into 12 to 9. The empty mark
// is only set here, never cleared.
void TileRange_t::Clamp(std::int32_t maxX, std::int32_t maxY, std::int32_t maxZ) {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (z0 < 0) z0 = 0;
    if (x1 > maxX) x1 = maxX;
    if (y1 > maxY) y1 = maxY;
    if (z1 > maxZ) z1 = maxZ;
    if (x0 > x1 || y0 > y1 || z0 > z1) empty = 1;
}

bool TileRange_t::Equals(const TileRange_t& o) const {
    // Two empty ranges are equal whatever their bounds, and an empty one never equals one that is
    // not.
    if (empty || o.empty) return empty && o.empty;
    return x0 == o.x0 && x1 == o.x1 && y0 == o.y0 && y1 == o.y1 && z0 == o.z0 && z1 == o.z1;
}

SceneObjectClass_c::SceneObjectClass_c(const char* name, std::int32_t index, ObjectClassRegistrator_c* registry)
    : index_(index), bit_(1u << (static_cast<std::uint32_t>(index) & 31u)) {
    std::size_t n = 0;
    // A longer name is cut to fit with its closing zero, and a null name becomes the empty string.
    // The name is copied before the index check because the error message prints it.
    for (; name != nullptr && n < sizeof name_ - 1 && name[n] != 0; ++n) name_[n] = name[n];
    name_[n] = 0;
    if (index < 0 || index >= ObjectClassRegistrator_c::kMaxClasses)
        FatalError("SceneObjectClass_c: no room for class \"%s\" (index %d, the registry holds %d classes)", name_,
                   index, ObjectClassRegistrator_c::kMaxClasses);
    if (registry != nullptr) registry->SetSlot(index, this);
}

// The hooks do nothing by default, so a class overrides just those it needs.
void SceneObjectClass_c::DrawObjects(std::uint32_t, SceneCameraInfo_t*, SceneObject_c**, std::int32_t) {}
void SceneObjectClass_c::DrawObjects2(std::uint32_t, SceneCameraInfo_t*, SceneObject_c**, std::int32_t) {}
void SceneObjectClass_c::UpdateClass(double, SceneLink_t*) {}
void SceneObjectClass_c::UpdateObjects(double, SceneSpotlitObject_c**, std::int32_t) {}
void SceneObjectClass_c::UpdateObjects2(double, SceneSpotlitObject_c**, std::int32_t) {}

// Classes must be made with new: the registry deletes what sits in its slots, and that delete
// returns the block to the aligned allocator.
void* SceneObjectClass_c::operator new(std::size_t size) { return SceneAllocAligned(size); }
void SceneObjectClass_c::operator delete(void* block) { zv::freeAligned(block); }

ObjectClassRegistrator_c::ObjectClassRegistrator_c() {
    for (auto& c : classes_) c = nullptr;
}

ObjectClassRegistrator_c::~ObjectClassRegistrator_c() { DeleteAll(); }

SceneObjectClass_c* ObjectClassRegistrator_c::GetClass(const char* name) const {
    // Names are compared exactly, including case. An unknown name is a fatal error, not a null
    // result.
    for (SceneObjectClass_c* c : classes_)
        if (c != nullptr && std::strcmp(c->GetName(), name) == 0) return c;
    FatalError("ObjectClassRegistrator_c::GetClass: no class with name \"%s\"", name);
}

SceneObjectClass_c* ObjectClassRegistrator_c::GetClassByIndex(std::int32_t index) const {
    // The cast turns a negative index into a huge one (-1 becomes 4294967295), so one comparison
    // covers both ends. An unused slot gives null as well.
    if (static_cast<std::uint32_t>(index) >= static_cast<std::uint32_t>(kMaxClasses)) return nullptr;
    return classes_[index];
}

void ObjectClassRegistrator_c::DeleteAll() {
    for (auto& c : classes_) {
        // The registry owns its classes, so a class pointer held by an object is no longer valid
        // after this.
        delete c;
        c = nullptr;
    }
    next_ = 0;
}

ObjectClassRegistrator_c& SceneClassRegistry() {
    static ObjectClassRegistrator_c registry;
    return registry;
}

std::uint32_t SceneGetClassFlagMask() { return g_classFlagMask; }
// The index wraps at 32 to keep the shift defined: 33 sets bit 1.
void SceneSetClassFlag(std::int32_t index) { g_classFlagMask |= 1u << (static_cast<std::uint32_t>(index) & 31u); }
void SceneClearClassFlagMask() { g_classFlagMask = 0; }

SceneObject_c::SceneObject_c(SceneObjectClass_c* cls) : objectClass(cls) {
    // The link names its object so that a walk along the class list can get from link to object.
    classLink.object = this;
    platform::D3DXMatrixIdentity(&world);
    platform::D3DXMatrixIdentity(&inverse);
}

SceneObject_c::~SceneObject_c() {
    // Erasing an address that is not in the set does nothing, so objects from before the read may
    // be destroyed during it too.
    if (g_sceneRead != nullptr) g_sceneRead->alive.erase(static_cast<const void*>(this));
}

void* SceneObject_c::operator new(std::size_t size) { return SceneAllocAligned(size); }
void SceneObject_c::operator delete(void* block) { zv::freeAligned(block); }

Serializer_c* SceneObject_c::GetSerializer() { return &g_objectSerializer; }

void SceneObject_c::MatrixChanged() {
    // The inverse comes first so that an override of UpdatePlacement finds both matrices in step.
    // Code that writes `world` directly has to call this afterwards.
    MatrixInverse(&inverse, &world);
    UpdatePlacement();
}

void SceneObject_c::SetTransform(const D3DXMATRIX* m) {
    world = *m;
    MatrixChanged();
}

void SceneObject_c::SetPosition(const Vec4_t& p) {
    // The whole matrix is replaced, so any rotation or scale the object had is lost; Translate
    // keeps them.
    platform::D3DXMatrixTranslation(&world, p.x, p.y, p.z);
    MatrixChanged();
}

void SceneObject_c::Translate(const Vec4_t& offset) {
    D3DXMATRIX move;
    platform::D3DXMatrixTranslation(&move, offset.x, offset.y, offset.z);
    // The move is applied after the world matrix, so the offset is along the world's axes and not
    // the object's own.
    MatrixMultiply(&world, &world, &move);
    MatrixChanged();
}

// These are differences and not tile counts: x0 = 3 and x1 = 5 give 2, and a range within one tile
// gives 0.
void SceneObject_c::GetTileSpans(std::int32_t* dx, std::int32_t* dy, std::int32_t* dz) const {
    *dx = range.x1 - range.x0;
    *dy = range.y1 - range.y0;
    *dz = range.z1 - range.z0;
}

void SceneObject_c::Serialize(Serializeable_c& archive) {
    if (!archive.Label("SceneObject_c")) return;
    if (archive.IsReading()) {
        // The links are dropped without being unlinked, so an object that is read into must not be
        // in a world or class list at that time.
        placement = nullptr;
        classLink.next = classLink.prev = nullptr;
    }
    // The stored count is written for the layout's sake; a read object counts
    // its holders instead (see SceneReadScope_c): a count from the file could
    // keep it alive forever or free it while held.
    std::int32_t storedCount = refCount;
    archive.Serialize(&storedCount, 4);
    archive.Serialize(world.f, sizeof world.f);
    // The inverse is not stored but made from the matrix just read. The placement is not updated
    // here.
    MatrixInverse(&inverse, &world);
    TileRangeStored_t stored{};
    if (!archive.IsReading()) {
        // The stored order is low and high bound per axis; the reading side below must match it.
        const std::int32_t b[6] = {range.x0, range.x1, range.y0, range.y1, range.z0, range.z1};
        std::memcpy(stored.bounds, b, sizeof b);
        stored.empty = range.empty;
    }
    // The range is taken over only when the whole record was read; after a failure the object
    // keeps the one it had.
    if (archive.Serialize(&stored, sizeof stored) && archive.IsReading()) {
        range.x0 = stored.bounds[0];
        range.x1 = stored.bounds[1];
        range.y0 = stored.bounds[2];
        range.y1 = stored.bounds[3];
        range.z0 = stored.bounds[4];
        range.z1 = stored.bounds[5];
        range.empty = stored.empty;
    }
    // The fixup works on an untyped pointer, so each one passes through a local. Box before sphere
    // is the order in the archive.
    void* p = box;
    Serializer_c::FixupPointer(archive, &p);
    box = static_cast<BoundingBox_t*>(p);
    p = sphere;
    Serializer_c::FixupPointer(archive, &p);
    sphere = static_cast<BoundSphere_t*>(p);
}

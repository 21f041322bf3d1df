// A scene world of our own for the tests, benchmarks and fuzz targets: tiles
// from a fixed pool, objects removed by unlinking, and three object kinds of
// three classes ("tmesh", "tlight" and "tsound", the last outside the grid)
// that carry their own box or sphere and re-place themselves when moved.
#pragma once

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/scene/scene_world.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace scene_test {

class TestWorld : public SceneWorld_c {
public:
    TestWorld(std::int32_t tileSize, std::int32_t cells, std::int32_t poolTiles = 4096)
        : SceneWorld_c(tileSize, tileSize, tileSize, cells), storage_(poolTiles) {
        for (std::int32_t i = poolTiles - 1; i >= 0; --i) free_.push_back(i);
    }
    ~TestWorld() override {
        Clear();
        DeleteAllTiles();
    }

    SceneTile_c* NewTile(std::int32_t x, std::int32_t y, std::int32_t z) override {
        if (free_.empty()) return nullptr;
        const std::int32_t i = free_.back();
        free_.pop_back();
        ++tilesMade;
        return new (&storage_[i]) SceneTile_c(x, y, z);
    }
    void DeleteTile(SceneTile_c* tile) override {
        const std::int32_t i = static_cast<std::int32_t>(reinterpret_cast<Storage*>(tile) - storage_.data());
        tile->~SceneTile_c();
        free_.push_back(i);
        ++tilesDeleted;
    }
    void RemoveObject(SceneObject_c* object) override { UnlinkObject(object); }

    std::int32_t TilesInUse() const { return static_cast<std::int32_t>(storage_.size() - free_.size()); }

    std::int32_t tilesMade = 0;
    std::int32_t tilesDeleted = 0;

private:
    struct alignas(SceneTile_c) Storage {
        unsigned char bytes[sizeof(SceneTile_c)];
    };
    std::vector<Storage> storage_;
    std::vector<std::int32_t> free_;
};

// The world the test objects re-place themselves in.
inline SceneWorld_c*& CurrentWorld() {
    static SceneWorld_c* world = nullptr;
    return world;
}

class TestObject : public SceneObject_c {
public:
    explicit TestObject(const char* className) : SceneObject_c(SceneClassRegistry().GetClass(className)) {
        BoundingBox_SetEmpty(&ownBox);
        BoundSphere_Zero(&ownSphere);
    }

    void UseBox(const BoundingBox_t& b) {
        ownBox = b;
        box = &ownBox;
        sphere = nullptr;
    }
    void UseSphere(const BoundSphere_t& s) {
        ownSphere = s;
        sphere = &ownSphere;
        box = nullptr;
    }
    // Moves the bounds with the object.
    void MoveTo(float x, float y, float z) {
        const float dx = x - world._41, dy = y - world._42, dz = z - world._43;
        if (box != nullptr) {
            ownBox.min = Vec4_t{ownBox.min.x + dx, ownBox.min.y + dy, ownBox.min.z + dz, 1};
            ownBox.max = Vec4_t{ownBox.max.x + dx, ownBox.max.y + dy, ownBox.max.z + dz, 1};
        }
        ownSphere.centre = Vec4_t{ownSphere.centre.x + dx, ownSphere.centre.y + dy, ownSphere.centre.z + dz, 1};
        SetPosition(Vec4_t{x, y, z, 1});
    }

    void UpdatePlacement() override {
        ++placements;
        if (CurrentWorld() != nullptr && inWorld) CurrentWorld()->PlaceObject(this);
    }

    void Serialize(Serializeable_c& archive) {
        if (!archive.Label("TestObject")) return;
        std::uint8_t which = (box != nullptr ? 1 : 0) | (sphere != nullptr ? 2 : 0);
        archive.Serialize(&which, 1);
        archive.Serialize(&ownBox, sizeof ownBox);
        archive.Serialize(&ownSphere, sizeof ownSphere);
        archive.Serialize(&tag, 4);
        Serializer_c::SerializeRegisteredPointer(archive, &ownBox);
        Serializer_c::SerializeRegisteredPointer(archive, &ownSphere);
        SceneObject_c::Serialize(archive);
        if (archive.IsReading()) {
            // Only our own records may be named.
            if ((box != nullptr && box != &ownBox) || (sphere != nullptr && sphere != &ownSphere)) {
                archive.Damaged("TestObject: bounds that are not its own");
                box = nullptr;
                sphere = nullptr;
            }
            inWorld = true;
        }
    }

    std::int32_t placements = 0;
    std::int32_t tag = 0;
    bool inWorld = false;  // set once added, so that set-up moves before do not place
    BoundingBox_t ownBox;
    BoundSphere_t ownSphere;
};

template <const char* Name>
class Kind : public TestObject {
public:
    Kind() : TestObject(Name) {}
    Serializer_c* GetSerializer() override { return &factory; }
    void Serialize(Serializeable_c& archive) { TestObject::Serialize(archive); }
    static inline SceneObjectSerializer_T<Kind> factory{Name};
};

inline constexpr char kMesh[] = "tmesh";
inline constexpr char kLight[] = "tlight";
inline constexpr char kSound[] = "tsound";
using Mesh = Kind<kMesh>;
using Light = Kind<kLight>;
using Sound = Kind<kSound>;

class TestClass : public SceneObjectClass_c {
public:
    TestClass(const char* name, std::uint32_t flags)
        : SceneObjectClass_c(name, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {
        flags_ = flags;
    }
};

// Registers the three classes in the scene registry (after clearing it).
inline void RegisterTestClasses() {
    SceneClassRegistry().DeleteAll();
    new TestClass(kMesh, 0x4E);
    new TestClass(kLight, 0x32);
    new TestClass(kSound, 0x422);
}

}  // namespace scene_test

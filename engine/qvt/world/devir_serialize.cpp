/*
 * Reads and writes the state of the outdoor world, with the same functions serving both directions
 * so that the two layouts stay in step. DevirSerializeCommon passes the frame counters, the world,
 * the water, optionally the camera and scene run, and last the time state through the archive in
 * that fixed order. The world body nests the height grid, the landscape textures and the base
 * world's own data. An object is stored as an index word, followed by its body the first time it
 * is met. Failures are kept in the archive, so callers test HasError() between sections, and
 * stored values are mostly read into locals and checked before they reach live objects.
 */
#include "engine/qvt/world/devir_serialize.h"

#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/qvt/world/devir_landscape.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/devir_module.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/scene_run.h"
#include "engine/qvt/world/water.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Counts the land objects written, not those read. DevirSerializeCommon sets it back to 0 at its
// start, so it covers one pass.
std::uint32_t g_serializedObjects = 0;

// The format must hold exactly one %i, which receives the archive's size at that moment. The flush
// makes the line appear at once, even if a later section fails.
void serializeReport(const char* format, Serializeable_c& archive) {
    std::printf(format, static_cast<int>(archive.GetSize()));
    std::fflush(stdout);
}

class WorldSerializer_c final : public Serializer_c {
public:
    WorldSerializer_c() : Serializer_c("DevirWorld_c") {}
    void SerializeObject(Serializeable_c& archive, void** object) override {
        // The body gets a typed local because it may make the world when the slot is null; the
        // outcome, possibly still null, is then put back.
        auto* world = static_cast<DevirWorld_c*>(*object);
        DevirSerializeWorldBody(archive, &world);
        *object = world;
    }
};

class LandscapeSerializer_c final : public Serializer_c {
public:
    LandscapeSerializer_c() : Serializer_c("DevirLandscape_c") {}
    // A landscape belongs to its world: one is never made from an archive.
    void SerializeObject(Serializeable_c& archive, void** object) override {
        if (*object == nullptr) {
            archive.Damaged("DevirLandscape_c: a landscape outside its world in '%s' file", archive.GetName());
            return;
        }
        DevirSerializeLandscapeBody(archive, static_cast<DevirLandscape_c*>(*object));
    }
};

void landObjectBody(Serializeable_c& archive, void** object);

class LandObjectSerializer_c final : public Serializer_c {
public:
    LandObjectSerializer_c() : Serializer_c("DevirLandObject_c") {}
    void SerializeObject(Serializeable_c& archive, void** object) override { landObjectBody(archive, object); }
};

// The factory of the name, made again when the class list no longer holds it.
template <class S>
Serializer_c* ensureSerializer(std::unique_ptr<S>& slot, const char* name) {
    // A slot can hold a factory the class list has dropped, so the pointer alone is not enough and
    // the list is asked as well. The reset comes first because a plain assignment would build the
    // new factory while the old one of the same name still exists.
    if (!slot || Serializer_c::Find(name) != slot.get()) {
        slot.reset();
        slot = std::make_unique<S>();
    }
    return slot.get();
}

std::unique_ptr<WorldSerializer_c> g_worldSerializer;
std::unique_ptr<LandscapeSerializer_c> g_landscapeSerializer;
std::unique_ptr<LandObjectSerializer_c> g_landObjectSerializer;

// A new factory empties the serializer's pointer table: all three are made
// before an archive's first reference, never in the middle of one.
void ensureSerializers() {
    ensureSerializer(g_worldSerializer, "DevirWorld_c");
    ensureSerializer(g_landscapeSerializer, "DevirLandscape_c");
    ensureSerializer(g_landObjectSerializer, "DevirLandObject_c");
}

// Reads a reference whose place holds an object of one class: -1 (true, no
// object), or a body of that class met for the first time, read by `body`
// into `object` (which may be null when the body makes it). A reference to
// an object read before, or a body of another class, is damage: no place
// here takes an object twice.
template <class Body>
bool readTypedReference(Serializeable_c& archive, const char* className, void* object, Body&& body,
                        void** result) {
    *result = nullptr;
    // The result stays null for a stored -1, which returns true, and for a failure, which returns
    // false. A caller that ignores the return value has to ask archive.HasError() to tell them
    // apart.
    std::int32_t index = -1;
    if (!Serializer_c::ReadIndexWord(archive, &index)) return false;
    if (index == -1) return archive.Label("just a pointer");
    if (Serializer_c::IsIndexLoaded(index)) {
        archive.Damaged("%s: a second reference to object %d in '%s' file", className, index, archive.GetName());
        return false;
    }
    char name[32] = {};
    if (!archive.Label("composite object begin") || !archive.SerializeString(name, sizeof name)) return false;
    if (std::strcmp(name, className) != 0) {
        archive.Damaged("%s: an object of class '%s' in its place in '%s' file", className, name, archive.GetName());
        return false;
    }
    void* read = body(object);
    if (archive.HasError() || read == nullptr) return false;
    // The index is tied to the object only after its body was read without error, so a half-read
    // object is not entered in the table from here.
    Serializer_c::SetIndexPointer(index, read);
    *result = read;
    return archive.Label("composite object end");
}

// ---- texture entries ----

void textureBody(Serializeable_c& archive, DevirTextureObject_t* entry, DevirLandscape_c* landscape) {
    if (!archive.Label("DevirTextureObject_t")) return;
    // The stored order is scaleU, scaleV, offsetU, offsetV. Reading fills this array first, and
    // the entry changes only once the name has been read too.
    float values[4] = {entry->scaleU, entry->scaleV, entry->offsetU, entry->offsetV};
    for (float& v : values)
        if (!archive.Serialize(&v, 4)) return;
    char name[64] = {};
    if (!archive.IsReading()) {
        // At most 63 characters are copied into the zeroed buffer, so the last byte stays 0 and
        // the name is terminated even when it was cut. An entry without a texture or name is
        // written as an empty string.
        if (entry->texture != nullptr && entry->texture->GetName() != nullptr)
            std::strncpy(name, entry->texture->GetName(), sizeof name - 1);
        archive.SerializeString(name, sizeof name);
        return;
    }
    if (!archive.SerializeString(name, sizeof name)) return;
    entry->scaleU = values[0];
    entry->scaleV = values[1];
    entry->offsetU = values[2];
    entry->offsetV = values[3];
    entry->SetTexture(nullptr);
    // An entry stored without a texture has none to load.
    if (name[0] == 0) return;
    RenderTextureObject_c* texture = RenderLoadTexture(name, platform::D3DPOOL_MANAGED);
    // A texture that fails to load is reported but is not damage: the entry stays in the list
    // without a texture, so the entries after it keep their positions.
    if (texture == nullptr) {
        std::printf("DevirTextureObject_t serializing: can't lock texture %s\n", name);
        std::fflush(stdout);
        return;
    }
    entry->SetTexture(texture);
    landscape->AdoptTexture(texture);
}

// Writes an entry's reference: its index, then its body the first time.
void writeTextureReference(Serializeable_c& archive, DevirTextureObject_t* entry, DevirLandscape_c* landscape) {
    bool seen = true;
    Serializer_c::WriteIndexWord(archive, entry, &seen);
    if (archive.HasError()) return;
    if (seen) {
        archive.Label("just a binary pointer");
        return;
    }
    // Unlike the composite form that readTypedReference expects, this one carries no class name:
    // the place takes a single type, and the reader makes that type directly.
    archive.Label("non-poly object begin");
    textureBody(archive, entry, landscape);
    archive.Label("non-poly object end");
}

// Reads an entry's reference: a new entry the landscape then owns, or null
// for -1. Entries are listed once: a reference to one read before is damage.
DevirTextureObject_t* readTextureReference(Serializeable_c& archive, DevirLandscape_c* landscape) {
    std::int32_t index = -1;
    if (!Serializer_c::ReadIndexWord(archive, &index)) return nullptr;
    if (index == -1) {
        archive.Label("just a binary pointer");
        return nullptr;
    }
    if (Serializer_c::IsIndexLoaded(index)) {
        archive.Damaged("DevirLandscape_c: landscape texture %d listed twice in '%s' file", index, archive.GetName());
        return nullptr;
    }
    if (!archive.Label("non-poly object begin")) return nullptr;
    // The smart pointer deletes the entry on a failed return. Ownership passes to the caller only
    // at release(), after the closing label has been read and the index set.
    auto entry = std::make_unique<DevirTextureObject_t>();
    textureBody(archive, entry.get(), landscape);
    if (archive.HasError() || !archive.Label("non-poly object end")) return nullptr;
    Serializer_c::SetIndexPointer(index, entry.get());
    return entry.release();
}

// ---- land objects ----

void landObjectBody(Serializeable_c& archive, void** object) {
    SceneReadScope_c scope(archive.IsReading());
    // The void pointer was made from a SceneObject_c*, so it has to go back through that type
    // before the cast down; a direct cast would be wrong if that base does not lie at the start of
    // the object. New objects are stored through the same base below.
    auto* land = static_cast<DevirLandObject_c*>(static_cast<SceneObject_c*>(*object));
    if (!archive.Label("DevirLandObject_c")) return;
    std::uint32_t tile[2] = {land != nullptr ? land->tileX : 0u, land != nullptr ? land->tileZ : 0u};
    if (!archive.Serialize(tile, sizeof tile)) return;
    if (land == nullptr) {
        // Only a tile of the current world's grid: the object writes the
        // samples of its tile.
        DevirWorld_c* world = DevirWorld_c::Current();
        // The tile words are unsigned, so one comparison per axis is enough: a stored -1 reads as
        // 4294967295 and fails the upper bound. The check comes before the constructor, which is
        // given the tile and the world.
        if (world == nullptr || tile[0] >= static_cast<std::uint32_t>(world->TilesX()) ||
            tile[1] >= static_cast<std::uint32_t>(world->TilesZ())) {
            archive.Damaged("DevirLandObject_c: tile (%u, %u) outside the world in '%s' file", tile[0], tile[1],
                            archive.GetName());
            return;
        }
        land = new DevirLandObject_c(static_cast<std::int32_t>(tile[0]), static_cast<std::int32_t>(tile[1]), world);
        *object = static_cast<SceneObject_c*>(land);
        SceneObjectCreatedWhileReading(*object);
        scope.KeepForCaller(land);
    }
    // The index and the level of detail travel with the origin as four 32-bit words. When reading,
    // they stay in this array until the box has been read and the origin has passed its check.
    std::uint32_t words[4] = {land->originX, land->originZ, static_cast<std::uint32_t>(land->textureIndex),
                              land->levelOfDetail};
    if (!archive.Serialize(words, sizeof words)) return;
    float box[6] = {land->bounds.min.x, land->bounds.min.y, land->bounds.min.z,
                    land->bounds.max.x, land->bounds.max.y, land->bounds.max.z};
    if (!archive.Serialize(box, sizeof box)) return;
    if (archive.IsReading()) {
        // The origin follows from the tile; any other would read samples
        // outside the grid.
        if (words[0] != land->tileX * DevirWorld_c::kTileSize || words[1] != land->tileZ * DevirWorld_c::kTileSize) {
            archive.Damaged("DevirLandObject_c: origin (%u, %u) of tile (%u, %u) in '%s' file", words[0], words[1],
                            land->tileX, land->tileZ, archive.GetName());
            return;
        }
        land->textureIndex = static_cast<std::int32_t>(words[2]);
        land->levelOfDetail = words[3];
        // The archive holds just x, y and z of each corner, so the w values the object already has
        // are kept.
        land->bounds.min = Vec4_t{box[0], box[1], box[2], land->bounds.min.w};
        land->bounds.max = Vec4_t{box[3], box[4], box[5], land->bounds.max.w};
    }
    Serializer_c::SerializeRegisteredPointer(archive, &land->bounds);
    // The qualified name calls the base version itself, so the base part follows the land object's
    // own fields without coming back into this body.
    land->SceneSpotlitObject_c::Serialize(archive);
    if (!archive.IsReading()) ++g_serializedObjects;
}

}  // namespace

std::uint32_t& SceneSerializedObjectCount() { return g_serializedObjects; }

// Each of these three makes its factory again if it is gone. The serialize functions below call
// ensureSerializers() first, so a later call in the middle of an archive finds the factory there
// and leaves the pointer table alone.
Serializer_c* DevirWorldSerializer() { return ensureSerializer(g_worldSerializer, "DevirWorld_c"); }
Serializer_c* DevirLandscapeSerializer() { return ensureSerializer(g_landscapeSerializer, "DevirLandscape_c"); }
Serializer_c* DevirLandObjectSerializer() { return ensureSerializer(g_landObjectSerializer, "DevirLandObject_c"); }

Serializer_c* DevirLandObject_c::GetSerializer() { return DevirLandObjectSerializer(); }

void DevirSerializeLandscapeBody(Serializeable_c& archive, DevirLandscape_c* landscape) {
    ensureSerializers();
    if (!archive.Label("DevirLandscape_c") || !archive.Label("Landscape textures")) return;
    if (!archive.IsReading()) {
        std::uint32_t count = static_cast<std::uint32_t>(landscape->Count());
        archive.Serialize(&count, 4);
        for (std::int32_t i = 0; i < landscape->Count() && !archive.HasError(); ++i) {
            archive.Label("Landscape texture");
            writeTextureReference(archive, landscape->TextureGet(i), landscape);
        }
        return;
    }
    const std::uint32_t count = archive.ReadU32();
    if (archive.HasError()) return;
    // The old textures go as soon as a count has been read, even if the check below then refuses
    // it. That check bounds the loop: with 100 bytes left, 100 / 8 = 12, so a count of 13 is
    // refused before any entry is made.
    landscape->Clear();
    // Each entry takes at least its label and index word.
    if (count > archive.BytesLeft() / 8) {
        archive.Damaged("DevirLandscape_c: %u landscape textures in %llu bytes of '%s' file", count,
                        static_cast<unsigned long long>(archive.BytesLeft()), archive.GetName());
        return;
    }
    for (std::uint32_t i = 0; i < count && !archive.HasError(); ++i) {
        if (!archive.Label("Landscape texture")) return;
        // A null entry is either a stored -1, which is skipped, or a failure, which the loop
        // condition catches through HasError().
        if (DevirTextureObject_t* entry = readTextureReference(archive, landscape)) landscape->TextureAdd(entry);
    }
}

void DevirSerializeWorldBody(Serializeable_c& archive, DevirWorld_c** worldSlot) {
    const bool reading = archive.IsReading();
    ensureSerializers();
    if (!archive.Label("DevirWorld_c")) return;
    DevirWorld_c* world = *worldSlot;
    std::int32_t tiles[2] = {world != nullptr ? world->TilesX() : 0, world != nullptr ? world->TilesZ() : 0};
    if (!archive.Serialize(tiles, sizeof tiles)) return;
    if (reading && world == nullptr) {
        // Widened to 64 bits so that the product cannot wrap: 65536 x 65536 is 4294967296, which
        // 32 bits would turn into 0 and let through. Zero and negative sides are refused first.
        const std::int64_t x = tiles[0], z = tiles[1];
        if (x < 1 || z < 1 || x * z > kDevirMaxWorldTiles || x + z > kDevirMaxWorldSides) {
            archive.Damaged("DevirWorld_c: a world of %d x %d tiles in '%s' file", tiles[0], tiles[1],
                            archive.GetName());
            return;
        }
        // Tested before the world is made, so a refusal here leaves the current world in place.
        if (SceneClassRegistry().GetClass("landobject") == nullptr) {
            archive.Damaged("DevirWorld_c: no \"landobject\" class to read '%s' file with", archive.GetName());
            return;
        }
        // landObjectBody takes its world from DevirWorld_c::Current(), so the new world has to
        // become current below before any land object is read into it.
        world = new DevirWorld_c(tiles[0], tiles[1]);
        world->Clear();
        world->RebuildGrid();
        // The current world holds it; the caller's pointer does not.
        DevirSetCurrentWorld(world, false);
        world->ReleaseRef();
        *worldSlot = world;
    }
    if (world == nullptr) {
        archive.Damaged("DevirWorld_c: no world to write");
        return;
    }

    // The height grid: one per world, so a stored block must match it.
    std::int32_t size[2] = {world->HeightsWidth(), world->HeightsDepth()};
    if (!archive.Serialize(size, sizeof size)) return;
    const std::size_t samples = static_cast<std::size_t>(world->HeightsWidth()) *
                                static_cast<std::size_t>(world->HeightsDepth());
    if (reading) {
        if (size[0] != world->HeightsWidth() || size[1] != world->HeightsDepth()) {
            archive.Damaged("DevirWorld_c: a height block of %d x %d samples for a grid of %d x %d in '%s' file",
                            size[0], size[1], world->HeightsWidth(), world->HeightsDepth(), archive.GetName());
            return;
        }
        // Two bytes per sample. The test stands before the allocation, so a truncated archive is
        // refused without first asking for a block the size of the whole grid.
        if (samples * 2 > archive.BytesLeft()) {
            archive.Damaged("DevirWorld_c: %zu height bytes, %llu left in '%s' file", samples * 2,
                            static_cast<unsigned long long>(archive.BytesLeft()), archive.GetName());
            return;
        }
        // The samples go through a separate block so that a failed read leaves the world's height
        // grid as it was.
        std::vector<std::int16_t> block(samples);
        if (!archive.Serialize(block.data(), static_cast<std::uint32_t>(samples * 2))) return;
        std::memcpy(world->Heights(), block.data(), samples * 2);
    } else {
        archive.Serialize(world->Heights(), static_cast<std::uint32_t>(samples * 2));
    }

    // Whatever non-zero value the world holds is written as 1.
    std::uint8_t changed = world->changed != 0 ? 1 : 0;
    if (!archive.Serialize(&changed, 1)) return;
    if (reading) world->changed = changed;

    if (!reading) {
        void* landscape = &world->Landscape();
        DevirLandscapeSerializer()->WriteObject(archive, &landscape);
    } else {
        // The landscape is a part of the world and exists already, so the body is read into it and
        // the same pointer is answered. The serializer is used for writing only, where it supplies
        // the index and class name this reader expects.
        DevirLandscape_c* landscape = &world->Landscape();
        void* read = nullptr;
        readTypedReference(
            archive, "DevirLandscape_c", landscape,
            [&](void* into) -> void* {
                DevirSerializeLandscapeBody(archive, static_cast<DevirLandscape_c*>(into));
                return into;
            },
            &read);
    }
    if (archive.HasError()) return;
    serializeReport("Devir landscape is serialized. Length = %i\n", archive);

    if (!archive.Label("SceneLightWorld_c")) return;
    // The base world's data comes last. Everything after it only puts a freshly read world in
    // order, so a write stops here.
    world->SceneWorld_c::Serialize(archive);
    if (!reading || archive.HasError()) return;
    // The tiles come in the stored table's order; laid out again in grid
    // order (z, then x), the table is the one the world builds itself, so
    // the state writes back the same.
    if (SceneTileTable_c* table = world->GetTileTable()) {
        // The tiles are gathered before the table is emptied, because the iterator walks that same
        // table. With this order tile (x 5, z 0) comes before tile (x 0, z 1); y decides between
        // tiles of equal z, and x comes last.
        std::vector<SceneTile_c*> tiles;
        for (SceneTileTable_c::Iterator it(table); it.IsValid(); it.Advance()) tiles.push_back(it.Current());
        std::sort(tiles.begin(), tiles.end(), [](const SceneTile_c* a, const SceneTile_c* b) {
            if (a->z != b->z) return a->z < b->z;
            if (a->y != b->y) return a->y < b->y;
            return a->x < b->x;
        });
        table->ClearAll();
        for (SceneTile_c* tile : tiles) table->Insert(tile);
    }
    for (std::int32_t index = 0; index < 32; ++index)
        for (SceneLink_t* l = world->ClassListHead(index); l != nullptr; l = l->next) {
            auto* object = static_cast<SceneSpotlitObject_c*>(l->object);
            // The placement is refreshed before the move, in the same order
            // DevirRefreshStaticMeshes uses, so that the world files the object by its present
            // position.
            object->UpdatePlacement();
            world->MoveObject(object);
        }
    // The moves left the tiles' bounds stale: brought up to date, the world
    // stands as a world in use does (and writes back the same).
    if (SceneTileTable_c* table = world->GetTileTable()) {
        // Collected first, so that the walk over the table is finished before any tile is locked.
        // Each lock is given back at once: the pair is used only for its refresh of the bounds,
        // and a tile that cannot be locked is passed over.
        std::vector<SceneTile_c*> tiles;
        for (SceneTileTable_c::Iterator it(table); it.IsValid(); it.Advance()) tiles.push_back(it.Current());
        for (SceneTile_c* tile : tiles)
            if (SceneTile_c* locked = world->LockTile(tile->x, tile->y, tile->z)) world->UnlockTile(locked, false);
    }
}

// The archive does not record withRunData, so reading needs the same value the write had;
// otherwise the camera data would be taken for the time state, or the reverse.
void DevirSerializeCommon(Serializeable_c& archive, bool withRunData) {
    const bool reading = archive.IsReading();
    ensureSerializers();
    SceneSerializedObjectCount() = 0;
    if (!archive.Label("DevirSerializeCommon")) return;
    serializeReport("Start of devir serialize. Length = %i\n", archive);

    // Both counters are read before either is applied, so a failure on the second leaves the two
    // live values as they were.
    std::uint32_t counters[2] = {g_sceneFrameNumber, SceneVisibilityPass()};
    if (!archive.Serialize(&counters[0], 4) || !archive.Serialize(&counters[1], 4)) return;
    if (reading) {
        g_sceneFrameNumber = counters[0];
        SceneSetVisibilityPass(counters[1]);
    }

    if (!reading) {
        DevirWorld_c* world = DevirWorld_c::Current();
        if (world == nullptr) {
            // Without a world, the index word and this label form the short reference that
            // readTypedReference accepts for -1. The reader then makes no world and goes on to the
            // water.
            bool seen = true;
            Serializer_c::WriteIndexWord(archive, nullptr, &seen);
            archive.Label("just a pointer");
        } else {
            // The collision objects are taken down for the write and made again right after it.
            // The archive is checked for errors only further below, so they come back even when
            // the write failed.
            world->DestroyCollisions();
            void* object = world;
            DevirWorldSerializer()->WriteObject(archive, &object);
            world->CreateCollisions();
        }
    } else {
        void* read = nullptr;
        readTypedReference(
            archive, "DevirWorld_c", nullptr,
            [&](void*) -> void* {
                // The body starts from null, so it always takes the path that checks the stored
                // size and makes a new world instead of filling the current one.
                DevirWorld_c* world = nullptr;
                DevirSerializeWorldBody(archive, &world);
                return world;
            },
            &read);
    }
    if (archive.HasError()) return;

    WaterSerialize(archive);
    if (archive.HasError()) return;
    serializeReport("Devir world is serialized. Length = %i\n", archive);

    if (withRunData) {
        CameraSerialize(archive);
        if (archive.HasError()) return;
        SceneRunSerialize(archive);
        if (archive.HasError()) return;
        serializeReport("Devir run data is serialized. Length = %i\n", archive);
    }

    DevirTimeState_t* time = DevirGetTimeState();
    if (!reading) {
        // The time state is stored as its plain bytes, so its layout is part of the archive
        // format: adding or reordering a member changes what older archives mean.
        archive.Serialize(time, sizeof(DevirTimeState_t));
        return;
    }
    // Read into a buffer first, so a failed read does not leave the live time state half
    // overwritten.
    alignas(DevirTimeState_t) std::uint8_t bytes[sizeof(DevirTimeState_t)];
    if (!archive.Serialize(bytes, sizeof bytes)) return;
    std::memcpy(static_cast<void*>(time), bytes, sizeof bytes);
}

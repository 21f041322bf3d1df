/*
 * Keeps lights and the objects they can light paired up inside a tiled world, and makes an
 * object's light, collision and sounds follow it. Each pair is one link cell threaded on two
 * lists, the light's and the object's, and comes from a fixed pool owned by the world. Adding or
 * moving an object searches the tiles in its range for partners, and disabling it gives its cells
 * back. The search relies on two class masks, so SceneUpdateLightClassMasks has to run before
 * objects are linked. Reading a world restores the objects first and then moves each one to
 * rebuild the pairs.
 */
#include "engine/qvt/scene/spotlit.h"
#include "engine/qvt/scene/scene_module.h"

#include "engine/qvt/scene/col_object.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_sound.h"
#include "engine/zv/memory.h"

#include <cstring>

namespace {

// Bit c stands for class index c, the same index that selects a tile's object list. Both masks are
// zero until SceneUpdateLightClassMasks runs, and until then no pairs are found.
std::uint32_t g_spotlitLitMask = 0;
std::uint32_t g_spotlitLightMask = 0;

bool SpotlitIsLight(const SceneObject_c* o) { return o->objectClass->GetFlags() & SCENE_CLASS_IS_LIGHT; }
bool SpotlitIsLit(const SceneObject_c* o) { return o->objectClass->GetFlags() & SCENE_CLASS_RECEIVES_LIGHTS; }

// The factory "SceneLightWorld_c": a stored world carries no sizes, so it is
// read into a world its owner made (the pointer names a SceneLightWorld_c),
// never into nothing.
class LightWorldSerializer_c : public Serializer_c {
public:
    LightWorldSerializer_c() : Serializer_c("SceneLightWorld_c") {}
    void SerializeObject(Serializeable_c& archive, void** object) override {
        if (*object == nullptr) {
            archive.Damaged("SceneLightWorld_c: no world to read into in '%s' file", archive.GetName());
            return;
        }
        static_cast<SceneLightWorld_c*>(*object)->Serialize(archive);
    }
} g_lightWorldSerializer;

}  // namespace

Serializer_c* SceneLightWorld_c::GetSerializer() { return &g_lightWorldSerializer; }
Serializer_c* SceneLightWorldFactory() { return &g_lightWorldSerializer; }

// ---------------------------------------------------------------------------
// Sound-link cells

SceneSoundLinkPool_c::SceneSoundLinkPool_c() {
    std::memset(static_cast<void*>(cells_), 0, sizeof cells_);
    // The free list is threaded through objectNext. The loop stops one short, so the last cell
    // keeps the null from the memset and ends the list.
    for (std::int32_t i = 0; i + 1 < kCells; ++i) cells_[i].objectNext = &cells_[i + 1];
    free_ = &cells_[0];
}

// Pops the head of the free list. The pool does not grow: when it is empty the call logs an error
// and returns null, which the caller has to handle.
SceneSoundLink_t* SceneSoundLinkPool_c::Take() {
    if (free_ == nullptr) {
        QXE_LOG(zv::LOG_ERROR, u"SceneSoundLinkPool_c::Take", "no sound-link cell left (%d in use)", kCells);
        return nullptr;
    }
    SceneSoundLink_t* cell = free_;
    // The list head must move on before the cell is reset, because the reset clears the objectNext
    // that leads to the rest of the free cells.
    free_ = cell->objectNext;
    *cell = SceneSoundLink_t{};
    return cell;
}

// The cell must already be off its object's list, since the reset wipes its pointers. Giving the
// same cell back twice in a row would make it point to itself, and FreeCount would then loop for
// ever.
void SceneSoundLinkPool_c::Give(SceneSoundLink_t* cell) {
    *cell = SceneSoundLink_t{};
    cell->objectNext = free_;
    free_ = cell;
}

std::int32_t SceneSoundLinkPool_c::FreeCount() const {
    std::int32_t n = 0;
    for (const SceneSoundLink_t* c = free_; c != nullptr; c = c->objectNext) ++n;
    return n;
}

SceneSoundLinkPool_c& SceneSoundLinks() {
    // Allocated once and not deleted, so the pool still exists while static objects are being
    // destroyed at exit.
    static SceneSoundLinkPool_c* pool = new SceneSoundLinkPool_c;
    return *pool;
}

// ---------------------------------------------------------------------------
// Placeable objects

SceneSpotlitObject_c::SceneSpotlitObject_c(SceneObjectClass_c* cls) : SceneObject_c(cls) {}

// The collision object and the light leave their worlds before the references are dropped, so
// neither world keeps a pointer to something this release may delete. The sound loop at the end
// relies on each release taking the head cell off soundLinks; otherwise it would not finish.
SceneSpotlitObject_c::~SceneSpotlitObject_c() {
    if (collision != nullptr) {
        if (g_currentColWorld != nullptr) g_currentColWorld->UnlinkObject(collision);
        collision->ReleaseRef();
        collision = nullptr;
    }
    if (attachedLight != nullptr) {
        SceneLight_c* light = attachedLight;
        // Cleared before the light is disabled, so code reached from DisableObject does not find a
        // light that is on its way out.
        attachedLight = nullptr;
        if (g_currentSceneWorld != nullptr) g_currentSceneWorld->DisableObject(light);
        light->ReleaseRef();
    }
    while (soundLinks != nullptr) SceneSoundLinkRelease(soundLinks);
}

// The object holds one reference to its attached light, taken here and dropped when the light is
// replaced or the object is destroyed. Passing null only detaches the old light.
void SceneSpotlitObject_c::SetAttachedLight(SceneLight_c* light) {
    if (attachedLight != nullptr) {
        SceneLight_c* old = attachedLight;
        attachedLight = nullptr;
        if (g_currentSceneWorld != nullptr) g_currentSceneWorld->DisableObject(old);
        old->ReleaseRef();
    }
    if (light == nullptr) return;
    attachedLight = light;
    if (g_currentSceneWorld != nullptr) g_currentSceneWorld->AddObject(light);
    light->AddRef();
    light->SetTransform(&world);
}

void SceneSpotlitObject_c::UpdatePlacement() {
    if (attachedLight != nullptr) {
        const D3DXMATRIX& lw = attachedLight->world;
        // Only the position is compared, exactly and without a tolerance. An object that turns on
        // the spot therefore leaves its light alone and spares the unlinking and new tile search
        // that MoveObject does.
        if (lw._41 != world._41 || lw._42 != world._42 || lw._43 != world._43) {
            attachedLight->SetTransform(&world);
            if (g_currentSceneWorld != nullptr) g_currentSceneWorld->MoveObject(attachedLight);
        }
    }
    if (collision != nullptr) {
        collision->SetTransform(&world);
        if (g_currentColWorld != nullptr) g_currentColWorld->PlaceObject(collision);
    }
    UpdateAttachedSounds();
}

void SceneSpotlitObject_c::UpdateAttachedSounds() {
    for (SceneSoundLink_t* cell = soundLinks; cell != nullptr; cell = cell->objectNext) {
        SceneSound_c* emitter = cell->emitter;
        // An emitter bound to the camera does not take its position from this object.
        if (emitter == nullptr || emitter->IsBoundToCamera()) continue;
        const BoundingBox_t* b = box;
        if (emitter->IsBoxRelative() && b != nullptr) {
            // A box with max below min on some axis has no usable centre, so the emitter keeps its
            // last position.
            if (b->max.x >= b->min.x && b->max.y >= b->min.y && b->max.z >= b->min.z) {
                const Vec4_t& o = emitter->GetBoxOffset();
                // The offset is in half-extents from the centre: 0 is the middle, 1 the max face
                // and -1 the min face. For a box from 2 to 6 and an offset of 0.5, the result is 4
                // + 2 * 0.5 = 5.
                const Vec4_t at{(b->max.x + b->min.x) * 0.5f + (b->max.x - b->min.x) * 0.5f * o.x,
                                (b->max.y + b->min.y) * 0.5f + (b->max.y - b->min.y) * 0.5f * o.y,
                                (b->max.z + b->min.z) * 0.5f + (b->max.z - b->min.z) * 0.5f * o.z, 1.0f};
                emitter->SetPosition(at);
            }
        } else {
            // Also taken by a box-relative emitter when the object has no box.
            emitter->SetPosition(Vec4_t{world._41, world._42, world._43, 1.0f});
        }
        if (g_currentSceneWorld != nullptr) g_currentSceneWorld->MoveObject(emitter);
    }
}

// The word is held twice, here and in the collision object, and this setter keeps the copies
// equal. The cast needs the collision to be a ColObject_c.
void SceneSpotlitObject_c::SetCollisionWord(std::uint32_t value) {
    collisionWord = value;
    if (collision != nullptr) static_cast<ColObject_c*>(collision)->collisionWord = value;
}

void SceneSpotlitObject_c::Serialize(Serializeable_c& archive) {
    // Marks a read in progress for the whole method. Without it SceneSerializeObjectRef would see
    // no active read and return the owner as null when this object is read on its own.
    SceneReadScope_c scope(archive.IsReading());
    // Link cells belong to the world's pool and are not stored, so a read object starts with none;
    // SceneLightWorld_c::Serialize builds them afterwards.
    if (archive.IsReading()) lightLinks = nullptr;
    archive.Serialize(&visibilityStamp, 4);
    archive.Serialize(&updateStamp, 4);
    archive.Serialize(&queryStamp, 4);
    archive.Serialize(&objectFlags, 4);
    archive.Serialize(&collisionWord, 4);
    // The block works on a local copy, so the old light is still known when the two are compared.
    // If both are the same, the reference count is left alone.
    SceneLight_c* light = attachedLight;
    SceneSerializeLightBlock(archive, &light);
    if (archive.IsReading() && light != attachedLight) {
        // The attached light's own reference (the read keeps its own until
        // it ends).
        if (light != nullptr) light->AddRef();
        if (attachedLight != nullptr) attachedLight->ReleaseRef();
        attachedLight = light;
    }
    Serializer_c::SerializeRegisteredPointer(archive, this);
    SceneSerializeObjectRef(archive, &owner);
    SceneObject_c::Serialize(archive);
}

// The frame stamp makes an object update once per frame, even if it appears in several lists or
// twice in one.
void SceneSpotlitClass_c::UpdateObjects(double dt, SceneSpotlitObject_c** objects, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        SceneSpotlitObject_c* o = objects[i];
        if (o == nullptr || o->updateStamp == g_sceneFrameNumber || (o->objectFlags & SceneFlag_NoUpdate)) continue;
        // Stamped before the call, so an update that leads back here in the same frame skips this
        // object.
        o->updateStamp = g_sceneFrameNumber;
        o->Update(dt);
    }
}

void SceneSerializeObjectRef(Serializeable_c& archive, SceneObject_c** object) {
    if (archive.IsReading()) {
        // Outside a read in progress nothing read here would outlive the
        // call, so the reference reads as none.
        const bool inRead = SceneReadScope_c::Active();
        SceneReadScope_c scope;
        void* p = nullptr;
        Serializer_c::ReadObject(archive, &p);
        *object = nullptr;
        // The result has already been set to null, so each early return from here on leaves the
        // caller with no reference rather than an old one.
        if (archive.HasError() || p == nullptr) return;
        // A stored index may name any block of the archive (a tile, a box,
        // an animation): only a scene object of this read is one.
        if (!SceneReadScope_c::Created(p)) {
            archive.Damaged("SceneSerializeObjectRef: a reference to something that is not a scene object in '%s'",
                            archive.GetName());
            return;
        }
        if (inRead) *object = static_cast<SceneObject_c*>(p);
        return;
    }
    // A null reference is stored as index -1 followed by a label.
    if (*object == nullptr) {
        std::int32_t none = -1;
        archive.Serialize(&none, 4);
        archive.Label("just a pointer");
        return;
    }
    // Writing goes through the object's own factory; an object without one is reported as damage
    // and no reference is written.
    Serializer_c* factory = (*object)->GetSerializer();
    if (factory == nullptr) {
        archive.Damaged("SceneSerializeObjectRef: an object without a factory in '%s'", archive.GetName());
        return;
    }
    void* p = *object;
    factory->WriteObject(archive, &p);
}

// Rebuilds both masks from the class registry, so it has to run again after a class is registered
// or its flags change. If classes 3 and 5 receive lights, the lit mask is 8 + 32 = 40.
void SceneUpdateLightClassMasks() {
    g_spotlitLitMask = g_spotlitLightMask = 0;
    for (std::int32_t i = 0; i < ObjectClassRegistrator_c::kMaxClasses; ++i) {
        const SceneObjectClass_c* cls = SceneClassRegistry().GetClassByIndex(i);
        if (cls == nullptr) continue;
        if (cls->GetFlags() & SCENE_CLASS_RECEIVES_LIGHTS) g_spotlitLitMask |= 1u << i;
        if (cls->GetFlags() & SCENE_CLASS_IS_LIGHT) g_spotlitLightMask |= 1u << i;
    }
}

std::uint32_t SceneLitClassMask() { return g_spotlitLitMask; }
std::uint32_t SceneLightClassMask() { return g_spotlitLightMask; }

// Compares the squared distance from the centre to the nearest point of the box with the squared
// radius. For a box from 0 to 4 on each axis and a centre at (7, 8, 2), the axis distances are 3,
// 4 and 0, so the sum is 25 and a radius of 5 just reaches. Touching counts as reaching, and so
// does a NaN in the sum, because the test is a negated greater-than.
bool SceneSphereReachesBox(const BoundSphere_t& s, const BoundingBox_t& b) {
    const auto axis = [](float c, float m, float M) {
        // For a proper box at most one of the two terms is above zero, and both are zero when the
        // centre lies between the faces.
        const float hi = c - M > 0.0f ? c - M : 0.0f;
        const float lo = m - c > 0.0f ? m - c : 0.0f;
        return hi + lo;
    };
    const float dx = axis(s.centre.x, b.min.x, b.max.x);
    const float dy = axis(s.centre.y, b.min.y, b.max.y);
    const float dz = axis(s.centre.z, b.min.z, b.max.z);
    return !(dx * dx + dy * dy + dz * dz > s.radius * s.radius);
}

// ---------------------------------------------------------------------------
// The light world

SceneLightWorld_c::SceneLightWorld_c(std::int32_t sizeX, std::int32_t sizeY, std::int32_t sizeZ,
                                     std::int32_t cellCount, std::int32_t linkCount)
    : SceneWorld_c(sizeX, sizeY, sizeZ, cellCount), linkCount_(linkCount < 0 ? 0 : linkCount) {
    links_ = static_cast<SceneLightLink_t*>(SceneAllocPool(LinkBytes()));
    freeLinks_ = nullptr;
    // Counts the cells handed out from the front of links_ so far; cells from this index on have
    // not been used. Starting at 0 avoids chaining the whole pool into a free list.
    linksUntouched_ = 0;
}

SceneLightWorld_c::~SceneLightWorld_c() {
    // Group nodes are deleted one by one because the map holds bare pointers. The grouped objects
    // themselves are not touched.
    for (auto& g : groups_)
        while (g.second != nullptr) {
            GroupNode_t* n = g.second;
            g.second = n->next;
            delete n;
        }
    SceneFreePool(links_, LinkBytes());
}

// Makes the whole link pool available again without visiting any object. No light or object may
// still hold links at this point, since their cells would be handed out a second time.
void SceneLightWorld_c::Setup(std::int32_t countX, std::int32_t countY, std::int32_t countZ) {
    SceneWorld_c::Setup(countX, countY, countZ);
    freeLinks_ = nullptr;
    linksUntouched_ = 0;
}

void SceneLightWorld_c::AddObject(SceneObject_c* object) {
    AddLightObject(static_cast<SceneSpotlitObject_c*>(object));
}

void SceneLightWorld_c::AddLightObject(SceneSpotlitObject_c* object) {
    // An object in the world is enabled: one added with the flag set (read
    // from a damaged archive, say) could never be disabled, so never taken
    // out again, and clearing the world would wait on it for ever.
    object->objectFlags &= ~static_cast<std::uint32_t>(SceneFlag_Disabled);
    SceneWorld_c::AddObject(object);
    // The search looks through objects already in the tiles, so whichever of a light and a lit
    // object arrives second makes the pair.
    if (SpotlitIsLight(object)) LinkLight(static_cast<SceneLight_c*>(object));
    if (SpotlitIsLit(object)) LinkLitObject(object);
}

void SceneLightWorld_c::Clear() {
    // Done first, while the objects are still in the world's lists.
    if (g_currentColWorld != nullptr) DestroyCollisions();
    SceneWorld_c::Clear();
}

// Going through DisableObject means an object that is already out is not unlinked a second time.
void SceneLightWorld_c::RemoveObject(SceneObject_c* object) { DisableObject(static_cast<SceneSpotlitObject_c*>(object)); }

// Link cells and group nodes hold bare pointers to the object, so both are removed along with its
// placement. DisableObject calls this after setting the disabled flag.
void SceneLightWorld_c::RemoveLightObject(SceneSpotlitObject_c* object) {
    if (SpotlitIsLight(object)) UnlinkLight(static_cast<SceneLight_c*>(object));
    if (SpotlitIsLit(object)) UnlinkLitObject(object);
    if (object->objectFlags & SceneFlag_Grouped) RemoveFromGroups(object);
    UnlinkObject(object);
}

void SceneLightWorld_c::MoveObject(SceneSpotlitObject_c* object) {
    // A disabled object has left the tiles, and placing it here would put it back behind the
    // flag's back.
    if (object->objectFlags & SceneFlag_Disabled) return;
    // Placement comes before linking, so later searches by other lights or objects find this one
    // in its new tiles.
    PlaceObject(object);
    if (SpotlitIsLight(object)) {
        // LinkPair does not look for an existing pair, so the old links have to go first or they
        // would stay beside the new ones.
        UnlinkLight(static_cast<SceneLight_c*>(object));
        LinkLight(static_cast<SceneLight_c*>(object));
    }
    if (SpotlitIsLit(object)) {
        UnlinkLitObject(object);
        LinkLitObject(object);
    }
}

// Returns false for null or an object that is already disabled, so repeated calls do nothing.
// AddLightObject clears the flag again.
bool SceneLightWorld_c::DisableObject(SceneSpotlitObject_c* object) {
    if (object == nullptr || (object->objectFlags & SceneFlag_Disabled)) return false;
    object->SetVisible(false);
    object->DestroyCollision();
    object->Shutdown();
    object->objectFlags |= SceneFlag_Disabled;
    RemoveLightObject(object);
    return true;
}

// Puts one cell at the head of both lists. Returned cells are reused first, then the unused part
// of the pool. When both are exhausted it logs and returns false with neither list changed.
bool SceneLightWorld_c::LinkPair(SceneSpotlitObject_c* object, SceneLight_c* light) {
    SceneLightLink_t* cell = freeLinks_;
    if (cell != nullptr)
        freeLinks_ = cell->lightNext;
    else if (linksUntouched_ < linkCount_)
        cell = &links_[linksUntouched_++];
    if (cell == nullptr) {
        QXE_LOG(zv::LOG_ERROR, u"SceneLightWorld_c::LinkPair", "no light-link cell left (%d in use)", linkCount_);
        return false;
    }
    cell->object = object;
    cell->light = light;
    // A null prev marks the head of a list; SpotlitUnlinkCell depends on it to know when the
    // light's or object's own head pointer must change.
    cell->lightPrev = nullptr;
    cell->lightNext = light->links;
    if (light->links != nullptr) light->links->lightPrev = cell;
    light->links = cell;
    cell->objectPrev = nullptr;
    cell->objectNext = object->lightLinks;
    if (object->lightLinks != nullptr) object->lightLinks->objectPrev = cell;
    object->lightLinks = cell;
    return true;
}

// Searches each tile in the light's range, ends included, for lit objects whose box the sphere
// reaches. A light with an empty range gets no links.
void SceneLightWorld_c::LinkLight(SceneLight_c* light) {
    UpdateTileRange(light);
    const TileRange_t r = light->range;
    if (r.empty || GetTileTable() == nullptr) return;
    const BoundSphere_t& s = *light->sphere;
    for (std::int32_t z = r.z0; z <= r.z1; ++z)
        for (std::int32_t y = r.y0; y <= r.y1; ++y)
            for (std::int32_t x = r.x0; x <= r.x1; ++x) {
                SceneTile_c* tile = GetTileTable()->Get(x, y, z);
                if (tile == nullptr) {
                    tile = NewTile(x, y, z);
                    if (tile == nullptr) continue;
                    // A tile the table did not accept has no other owner, so it is deleted here
                    // and the search goes on with the next one.
                    if (!GetTileTable()->Insert(tile)) {
                        DeleteTile(tile);
                        continue;
                    }
                }
                // The range is a block of tiles around a sphere, so tiles near its corners can be
                // out of reach and are skipped before their lists are walked.
                if (!SceneSphereReachesBox(s, tile->bounds)) continue;
                for (std::int32_t c = 0; c < 32; ++c) {
                    if (!(g_spotlitLitMask & (1u << c))) continue;
                    for (ScenePlacementCell_t* p = tile->lists[c]; p != nullptr; p = p->tileNext) {
                        auto* o = static_cast<SceneSpotlitObject_c*>(p->object);
                        // An object without a box is passed over. A failed LinkPair ends the whole
                        // search, because no later pair could get a cell either.
                        if (o->box != nullptr && SceneSphereReachesBox(s, *o->box) && !LinkPair(o, light)) return;
                    }
                }
            }
}

// The mirror of LinkLight: walks the object's tiles for lights. Here the spheres belong to the
// lights found, so there is no early test against the tile's bounds.
void SceneLightWorld_c::LinkLitObject(SceneSpotlitObject_c* object) {
    UpdateTileRange(object);
    const TileRange_t r = object->range;
    if (r.empty || GetTileTable() == nullptr) return;
    for (std::int32_t z = r.z0; z <= r.z1; ++z)
        for (std::int32_t y = r.y0; y <= r.y1; ++y)
            for (std::int32_t x = r.x0; x <= r.x1; ++x) {
                SceneTile_c* tile = GetTileTable()->Get(x, y, z);
                if (tile == nullptr) {
                    tile = NewTile(x, y, z);
                    if (tile == nullptr) continue;
                    if (!GetTileTable()->Insert(tile)) {
                        DeleteTile(tile);
                        continue;
                    }
                }
                for (std::int32_t c = 0; c < 32; ++c) {
                    if (!(g_spotlitLightMask & (1u << c))) continue;
                    for (ScenePlacementCell_t* p = tile->lists[c]; p != nullptr; p = p->tileNext) {
                        auto* light = static_cast<SceneLight_c*>(p->object);
                        // Lights without a sphere are skipped, and running out of cells ends the
                        // search as in LinkLight.
                        if (object->box != nullptr && light->sphere != nullptr &&
                            SceneSphereReachesBox(*light->sphere, *object->box) && !LinkPair(object, light))
                            return;
                    }
                }
            }
}

namespace {

// Takes the cell out of both lists. Its light and object must still be alive, because removing a
// head cell writes to them.
void SpotlitUnlinkCell(SceneLightLink_t* cell) {
    if (cell->lightPrev != nullptr)
        cell->lightPrev->lightNext = cell->lightNext;
    else
        cell->light->links = cell->lightNext;
    if (cell->lightNext != nullptr) cell->lightNext->lightPrev = cell->lightPrev;
    if (cell->objectPrev != nullptr)
        cell->objectPrev->objectNext = cell->objectNext;
    else
        cell->object->lightLinks = cell->objectNext;
    if (cell->objectNext != nullptr) cell->objectNext->objectPrev = cell->objectPrev;
}

}  // namespace

void SceneLightWorld_c::FreeLinkCell(SceneLightLink_t* cell) {
    // Unlinking has to come before the reset, which clears the neighbour pointers it uses. Free
    // cells are then chained through lightNext alone.
    SpotlitUnlinkCell(cell);
    *cell = SceneLightLink_t{};
    cell->lightNext = freeLinks_;
    freeLinks_ = cell;
}

// Ends because FreeLinkCell moves light->links on to the next cell each time. The same calls take
// each cell off its object's list too.
void SceneLightWorld_c::UnlinkLight(SceneLight_c* light) {
    while (light->links != nullptr) FreeLinkCell(light->links);
}

void SceneLightWorld_c::UnlinkLitObject(SceneSpotlitObject_c* object) {
    while (object->lightLinks != nullptr) FreeLinkCell(object->lightLinks);
}

// Unlike MoveObject, this neither places the light in the tiles again nor tests the disabled flag,
// so a disabled light would gain links here.
void SceneLightWorld_c::RelinkLight(SceneLight_c* light) {
    UnlinkLight(light);
    LinkLight(light);
}

void SceneLightWorld_c::RelinkLitObject(SceneSpotlitObject_c* object) {
    UnlinkLitObject(object);
    LinkLitObject(object);
}

// Adds returned cells to those not yet used. With a pool of 4, three cells taken and one given
// back, this is 1 + (4 - 3) = 2.
std::int32_t SceneLightWorld_c::FreeLinkCount() const {
    std::int32_t n = 0;
    for (const SceneLightLink_t* c = freeLinks_; c != nullptr; c = c->lightNext) ++n;
    return n + (linkCount_ - linksUntouched_);
}

void SceneLightWorld_c::AddToGroup(SceneSpotlitObject_c* object, const char* name) {
    // Lets RemoveLightObject skip the search through the groups for objects that were not put in
    // one.
    object->objectFlags |= SceneFlag_Grouped;
    // A new name gets an entry with a null head. The reference points into the map, so assigning
    // head below updates the stored list, newest node first.
    GroupNode_t*& head = groups_[name];
    auto* node = new GroupNode_t{object, head, nullptr};
    if (head != nullptr) head->prev = node;
    head = node;
}

SceneLightWorld_c::GroupNode_t* SceneLightWorld_c::FindGroup(const char* name) {
    // Uses find because indexing the map would create an empty group for an unknown name.
    const auto it = groups_.find(name);
    return it == groups_.end() ? nullptr : it->second;
}

void SceneLightWorld_c::RemoveFromGroups(SceneSpotlitObject_c* object) {
    object->objectFlags &= ~SceneFlag_Grouped;
    for (auto it = groups_.begin(); it != groups_.end(); ++it)
        for (GroupNode_t* n = it->second; n != nullptr; n = n->next) {
            if (n->object != object) continue;
            if (n->prev != nullptr)
                n->prev->next = n->next;
            else
                it->second = n->next;
            if (n->next != nullptr) n->next->prev = n->prev;
            delete n;
            // An emptied group loses its entry, so FindGroup returns null for it. The return must
            // follow at once, since the node is deleted and the iterator may be invalid.
            if (it->second == nullptr) groups_.erase(it);
            return;
        }
}

bool SceneLightWorld_c::IsInClassList(const SceneObject_c* object) const {
    const SceneLink_t& link = object->classLink;
    // The head of a list has no prev either, so it is recognised by comparing it with the class's
    // list head.
    return link.prev != nullptr || ClassListHead(object->objectClass->GetIndex()) == &link;
}

void SceneLightWorld_c::Serialize(Serializeable_c& archive) {
    if (!archive.Label("SceneLightWorld_c")) return;
    SceneWorld_c::Serialize(archive);
    // Writing ends here; the rest rebuilds what the file does not hold, and is skipped if the read
    // failed.
    if (!archive.IsReading() || archive.HasError()) return;
    for (std::int32_t c = 0; c < 32; ++c)
        for (SceneLink_t* link = ClassListHead(c); link != nullptr;) {
            // Taken before the object is moved, so the walk does not depend on what the calls
            // below do to this link.
            SceneLink_t* next = link->next;
            auto* o = static_cast<SceneSpotlitObject_c*>(link->object);
            // Brings the attached light, collision and sounds to the position just read;
            // MoveObject then places the object and makes its light pairs. Since it unlinks first,
            // pairs made by objects earlier in the walk are not doubled.
            o->UpdatePlacement();
            MoveObject(o);
            link = next;
        }
}

/*
 * Runs the per-frame update of the scene objects the cameras see. SceneRunUpdate turns the tiles
 * of the pushed camera records, and tiles added by hand, into one object list per class, tells
 * objects that they came into or left view, and updates the classes. SceneRunEndFrame then swaps
 * two buffers, so the lists just run become the previous ones, and frees the camera records.
 * Persistent lists stand beside these and are updated whether or not their objects are in view. A
 * frame goes in this order: push cameras and add tiles, SceneRunUpdate, SceneRunEndFrame.
 */
#include "engine/qvt/world/scene_run.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/spotlit.h"
#include "engine/qvt/world/devir_frame.h"

#include <cstring>
#include <memory>
#include <new>

double DevirFrameStep = 0.01;

namespace {

// Tied to the 32 bits of the class mask in SceneRunUpdate and to the & 31 in the list accessors,
// so it cannot be raised alone.
constexpr std::int32_t kRunClasses = 32;
// Each record has one bit in usedMask, a single byte, so more than 8 need a wider mask.
constexpr std::int32_t kRunRecords = 8;

struct SceneRunBuffer_t {
    SceneRunTileList_t tiles;
    SceneRunObjectList_t classes[kRunClasses];
};

// buffers[current] is filled this frame; the other holds the lists of the frame before. records is
// raw storage, in which camera records are built and destroyed by hand as usedMask marks them
// taken or free.
struct SceneRunState_t {
    std::uint32_t current = 0;
    SceneRunBuffer_t buffers[2];
    SceneRunObjectList_t persistent[kRunClasses];
    alignas(SceneCameraInfo_t) unsigned char records[kRunRecords][sizeof(SceneCameraInfo_t)];
    std::uint8_t usedMask = 0;
    SceneCameraInfo_t* stack[kRunRecords] = {};
    std::int32_t stackCount = 0;
    SceneRunStats_t stats;
};

SceneRunState_t& run() {
    static const std::unique_ptr<SceneRunState_t> state = std::make_unique<SceneRunState_t>();
    return *state;
}

SceneRunBuffer_t& currentBuffer() { return run().buffers[run().current]; }
SceneRunBuffer_t& previousBuffer() { return run().buffers[1 - run().current]; }

SceneObjectClass_c* runClass(std::int32_t c) { return SceneClassRegistry().GetClassByIndex(c); }

// Drops the list's references (the object goes at its last) and empties it.
void releaseList(SceneRunObjectList_t& list) {
    for (std::uint32_t i = 0; i < list.count; ++i) {
        SceneSpotlitObject_c* o = list.entries[i];
        // Cleared before the release, so the list no longer points at the object if this was its
        // last reference.
        list.entries[i] = nullptr;
        if (o != nullptr) o->ReleaseRef();
    }
    list.count = 0;
}

void runRecordIndexOf(const SceneCameraInfo_t* record, std::int32_t* index) {
    *index = -1;
    for (std::int32_t i = 0; i < kRunRecords; ++i)
        if (reinterpret_cast<const unsigned char*>(record) == run().records[i]) *index = i;
}

}  // namespace

// ---- frame step ----------------------------------------------------------------------------

void DevirSetFrameStep(double dt, bool clamp) {
    constexpr double kMaxStep = 1.0 / 30.0;
    // With clamp a step of 0.1 becomes 1/30. There is no lower limit: 0 or less passes through and
    // makes SceneRunUpdate return at once.
    DevirFrameStep = clamp && dt > kMaxStep ? kMaxStep : dt;
}

// ---- camera records ------------------------------------------------------------------------

SceneCameraInfo_t* SceneCameraInfoPool_Alloc() {
    SceneRunState_t& s = run();
    // Takes the lowest free slot: a mask of binary 101 gives slot 1 and becomes 111. Only records
    // on the stack are freed by SceneRunEndFrame.
    for (std::int32_t i = 0; i < kRunRecords; ++i) {
        if (s.usedMask & (1u << i)) continue;
        s.usedMask = static_cast<std::uint8_t>(s.usedMask | (1u << i));
        return new (s.records[i]) SceneCameraInfo_t();
    }
    return nullptr;
}

SceneCameraInfo_t* SceneRunPushCameraInfo() {
    SceneRunState_t& s = run();
    SceneCameraInfo_t* record = SceneCameraInfoPool_Alloc();
    if (record != nullptr && s.stackCount < kRunRecords) s.stack[s.stackCount++] = record;
    // With the pool used up, the record pushed last comes back: a ninth push shares the eighth
    // record. Null means the stack is empty.
    return s.stackCount > 0 ? s.stack[s.stackCount - 1] : nullptr;
}

std::int32_t SceneRunCameraCount() { return run().stackCount; }

// ---- lists ---------------------------------------------------------------------------------

void SceneRunAddTile(SceneTile_c* tile) {
    // Add tiles after SceneRunEndFrame and before SceneRunUpdate; the swap leaves earlier ones
    // behind. Null, a repeated tile or one too many is dropped without a message.
    SceneRunTileList_t& tiles = currentBuffer().tiles;
    if (tile == nullptr || tiles.Full() || tiles.Has(tile)) return;
    tiles.entries[tiles.count++] = tile;
}

void SceneRunClearTiles() { currentBuffer().tiles.count = 0; }

const SceneRunTileList_t& SceneRunCurrentTiles() { return currentBuffer().tiles; }

// The class number wraps, so 33 reaches list 1. Whoever adds an entry has to add a reference too,
// because releaseList gives one back per entry.
SceneRunObjectList_t& SceneRunCurrentList(std::int32_t c) { return currentBuffer().classes[c & 31]; }
SceneRunObjectList_t& SceneRunPreviousList(std::int32_t c) { return previousBuffer().classes[c & 31]; }
SceneRunObjectList_t& SceneRunPersistentList(std::int32_t c) { return run().persistent[c & 31]; }

// After SceneRunEndFrame the previous buffer holds the objects of the frame just run. An object
// that is also in the persistent list gets the function twice.
void SceneRunForEach(std::int32_t c, void (*function)(SceneSpotlitObject_c* object)) {
    if (c < 0 || c >= kRunClasses || function == nullptr) return;
    for (const SceneRunObjectList_t* list : {&previousBuffer().classes[c], &run().persistent[c]})
        for (std::uint32_t i = 0; i < list->count; ++i) function(list->entries[i]);
}

void SceneRunStopSounds() {
    // The registry's name look-up is fatal on a miss; a world may well have
    // no sounds.
    const SceneObjectClass_c* sound = nullptr;
    for (std::int32_t c = 0; c < ObjectClassRegistrator_c::kMaxClasses && sound == nullptr; ++c)
        if (const SceneObjectClass_c* cls = runClass(c); cls != nullptr && std::strcmp(cls->GetName(), "sound") == 0)
            sound = cls;
    if (sound == nullptr || g_currentSceneWorld == nullptr) return;
    SceneLink_t* link = g_currentSceneWorld->ClassListHead(sound->GetIndex());
    while (link != nullptr) {
        // Disabling unlinks the object: step past it first.
        SceneLink_t* next = link->next;
        auto* object = static_cast<SceneSpotlitObject_c*>(link->object);
        if (object != nullptr) {
            // The extra reference keeps the object alive until DisableObject has returned.
            object->AddRef();
            g_currentSceneWorld->DisableObject(object);
            object->ReleaseRef();
        }
        link = next;
    }
}

void SceneRunUpdateClassList(std::int32_t c, SceneRunObjectList_t& list) {
    SceneObjectClass_c* cls = runClass(c);
    if (cls == nullptr || list.count == 0) return;
    const auto count = static_cast<std::int32_t>(list.count);
    cls->UpdateObjects(DevirFrameStep, list.entries, count);
    // The second update starts only after the first has returned for the whole list, and gets the
    // same step.
    if (cls->GetFlags() & SCENE_CLASS_SECOND_UPDATE) cls->UpdateObjects2(DevirFrameStep, list.entries, count);
}

const SceneRunStats_t& SceneRunGetStats() { return run().stats; }

// ---- the frame -----------------------------------------------------------------------------

void SceneRunUpdate(std::uint32_t mask) {
    if (DevirFrameStep <= 0.0) return;
    SceneRunOnBegin().Call();
    SceneRunState_t& s = run();
    SceneRunBuffer_t& now = currentBuffer();
    SceneRunBuffer_t& before = previousBuffer();
    ++g_sceneFrameNumber;
    SceneAdvanceVisibilityPass();
    bool overflow = false;
    for (std::int32_t k = 0; k < s.stackCount; ++k) {
        const SceneCameraInfo_t* camera = s.stack[k];
        for (std::int32_t t = 0; t < camera->tileCount; ++t) {
            SceneTile_c* tile = camera->tiles[t];
            if (tile == nullptr || now.tiles.Has(tile)) continue;
            if (now.tiles.Full()) {
                overflow = true;
                continue;
            }
            now.tiles.entries[now.tiles.count++] = tile;
        }
    }
    // A fresh stamp for this gathering: an object with cells in several tiles is met again with
    // the stamp already equal, so it is listed and referenced once.
    const std::uint32_t stamp = SceneAdvanceVisibilityPass();
    for (std::uint32_t t = 0; t < now.tiles.count; ++t) {
        SceneTile_c* tile = now.tiles.entries[t];
        for (std::int32_t c = 0; c < kRunClasses; ++c) {
            // A class whose bit is 0 gathers nothing, so its objects from the last frame count
            // below as having left view. Its UpdateClass and its persistent list still run.
            if (!((mask >> c) & 1u)) continue;
            SceneRunObjectList_t& list = now.classes[c];
            for (ScenePlacementCell_t* cell = tile->lists[c]; cell != nullptr; cell = cell->tileNext) {
                // Everything the scene world holds is placeable.
                auto* o = static_cast<SceneSpotlitObject_c*>(cell->object);
                if (o->visibilityStamp == stamp || (o->runWord & SCENE_RUN_NEVER)) continue;
                // Stamped before the test for room, so an object that found the list full is not
                // tried again from its other tiles.
                o->visibilityStamp = stamp;
                if (list.Full()) {
                    overflow = true;
                    continue;
                }
                list.entries[list.count++] = o;
                // Given back at the second SceneRunEndFrame from here, so the object is still
                // valid when the next frame goes through it as a previous one.
                o->AddRef();
            }
        }
    }
    if (overflow)
        QXE_LOG(zv::LOG_WARNING, u"SceneRunUpdate", "more than %u tiles or objects of a class in view: the rest are not run",
                SceneRunObjectList_t::kMax);
    // Three sweeps find the changes: the last frame's objects are marked unseen, this frame's lose
    // the mark, and those still marked have left view. An active object present in both frames
    // gets no call from them.
    for (SceneRunObjectList_t& list : before.classes)
        for (std::uint32_t i = 0; i < list.count; ++i) list.entries[i]->runWord |= SCENE_RUN_UNSEEN;
    for (SceneRunObjectList_t& list : now.classes)
        for (std::uint32_t i = 0; i < list.count; ++i) {
            SceneSpotlitObject_c* o = list.entries[i];
            o->runWord &= ~SCENE_RUN_UNSEEN;
            if (!(o->runWord & SCENE_RUN_ACTIVE)) {
                // The bit is set only after the call, so SetVisible still finds the old state;
                // objects that leave are handled in the same order.
                o->SetVisible(true);
                o->runWord |= SCENE_RUN_ACTIVE;
            }
        }
    for (SceneRunObjectList_t& list : before.classes)
        for (std::uint32_t i = 0; i < list.count; ++i) {
            SceneSpotlitObject_c* o = list.entries[i];
            if (!(o->runWord & SCENE_RUN_UNSEEN)) continue;
            o->runWord &= ~SCENE_RUN_UNSEEN;
            o->SetVisible(false);
            o->runWord &= ~SCENE_RUN_ACTIVE;
        }
    for (std::int32_t c = 0; c < kRunClasses; ++c) {
        SceneObjectClass_c* cls = runClass(c);
        if (cls == nullptr || !(cls->GetFlags() & SCENE_CLASS_REPORTS_VISIBILITY)) continue;
        SceneRunObjectList_t& list = now.classes[c];
        for (std::uint32_t i = 0; i < list.count; ++i) {
            SceneSpotlitObject_c* o = list.entries[i];
            const bool visible = (o->runWord & SCENE_RUN_VISIBLE) != 0;
            const bool was = (o->runWord & SCENE_RUN_WAS_VISIBLE) != 0;
            // The argument is the active state, not the bit that changed. Values of 0, 1, 1, 0
            // over four frames cause calls in the second and the fourth.
            if (visible != was) o->SetVisible((o->runWord & SCENE_RUN_ACTIVE) != 0);
            // VISIBLE is handed on and cleared, so it has to be set again before the next update
            // to count.
            o->runWord = (o->runWord & ~(SCENE_RUN_WAS_VISIBLE | SCENE_RUN_VISIBLE)) |
                         (visible ? SCENE_RUN_WAS_VISIBLE : 0u);
        }
    }
    s.stats = SceneRunStats_t{now.tiles.count, 0, 0};
    for (std::int32_t c = 0; c < kRunClasses; ++c) {
        SceneObjectClass_c* cls = runClass(c);
        if (cls == nullptr) continue;
        // Called even when the class has nothing in view, and ahead of its object updates.
        cls->UpdateClass(DevirFrameStep,
                         g_currentSceneWorld != nullptr ? g_currentSceneWorld->ClassListHead(c) : nullptr);
        SceneRunUpdateClassList(c, now.classes[c]);
        SceneRunUpdateClassList(c, s.persistent[c]);
        s.stats.objects += now.classes[c].count;
        s.stats.persistent += s.persistent[c].count;
    }
    now.tiles.count = 0;
    SceneRunOnEnd().Call();
}

void SceneRunEndFrame() {
    SceneRunState_t& s = run();
    // After the swap the current buffer is the older one, so the lists released below are those of
    // the frame before last.
    s.current = 1 - s.current;
    SceneRunBuffer_t& now = currentBuffer();
    now.tiles.count = 0;
    for (SceneRunObjectList_t& list : now.classes) releaseList(list);
    for (std::int32_t k = 0; k < s.stackCount; ++k) {
        std::int32_t index = -1;
        runRecordIndexOf(s.stack[k], &index);
        // The record was built by placement new, so its destructor is called by hand. Pointers
        // from SceneRunPushCameraInfo are invalid from here on.
        s.stack[k]->~SceneCameraInfo_t();
        if (index >= 0) s.usedMask = static_cast<std::uint8_t>(s.usedMask & ~(1u << index));
        s.stack[k] = nullptr;
    }
    s.stackCount = 0;
}

void SceneRunReset() {
    SceneRunState_t& s = run();
    s.stats = SceneRunStats_t{};
    // Each call empties one of the two buffers, so it takes two to let go of both.
    SceneRunEndFrame();
    SceneRunEndFrame();
    for (SceneRunObjectList_t& list : s.persistent) releaseList(list);
}

// Handles the 32 persistent lists in order, each as a 4-byte count followed by that many object
// references. The frame lists are not stored.
void SceneRunSerialize(Serializeable_c& archive) {
    archive.Label("SceneRunSerialize");
    SceneRunState_t& s = run();
    for (SceneRunObjectList_t& list : s.persistent) {
        if (archive.HasError()) return;
        if (!archive.IsReading()) {
            std::uint32_t count = list.count;
            archive.Serialize(&count, 4);
            for (std::uint32_t i = 0; i < list.count; ++i) {
                // A local of the base type is needed, because the call takes the address of a
                // SceneObject_c pointer.
                SceneObject_c* o = list.entries[i];
                SceneSerializeObjectRef(archive, &o);
            }
            continue;
        }
        SceneRunEndFrame();
        std::uint32_t count = 0;
        if (!archive.Serialize(&count, 4)) return;
        // The list holds a reference on each of its objects: the ones it held
        // give theirs back; a read object it keeps takes one of its own (the
        // read lets the others go).
        releaseList(list);
        for (std::uint32_t i = 0; i < count && !archive.HasError(); ++i) {
            SceneObject_c* o = nullptr;
            SceneSerializeObjectRef(archive, &o);
            // The reference has been read from the archive by now, so skipping a null or surplus
            // entry does not lose the place of the next.
            if (o == nullptr || list.Full()) continue;
            // The archive decides which object arrives, so its type is checked here, unlike in
            // SceneRunUpdate.
            auto* placed = dynamic_cast<SceneSpotlitObject_c*>(o);
            if (placed == nullptr) {
                // Entries accepted so far stay in the list with their references; the lists after
                // this one are not read.
                archive.Damaged("SceneRunSerialize: entry %u of a persistent list is not a placeable object in '%s'", i,
                                archive.GetName());
                return;
            }
            placed->AddRef();
            list.entries[list.count++] = placed;
        }
    }
}

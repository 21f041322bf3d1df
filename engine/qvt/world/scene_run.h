// The scene run: every game frame it decides which scene objects are in
// use. The world renderer takes camera records from a pool of eight; after
// rendering, the union of their visible tiles lists, per class, the objects
// standing there; objects that came into view are activated, those that left
// it deactivated, the per-class updates run over the listed objects, and
// each listed object stays referenced until the end of the next frame. A
// second set of per-class lists (the persistent lists, stored with the
// world) is updated every frame whatever the cameras see.
//
// An object's run flags (SceneSpotlitObject_c::runWord): 0x2 listed last
// frame and not yet seen this frame, 0x4 active, 0x8 never run, 0x10 visible
// this frame, 0x20 visible the frame before. Its visit stamp is its
// visibilityStamp, shared with camera collection (SceneAdvanceVisibilityPass).
// Activation changes go through SetVisible; the class updates through
// UpdateClass (all objects of the class in the current scene world),
// UpdateObjects and, for classes with flag 0x2, UpdateObjects2.
//
// Main thread only.
#pragma once

#include <cstdint>

class SceneSpotlitObject_c;
class SceneTile_c;
class Serializeable_c;
struct SceneCameraInfo_t;

enum : std::uint32_t {
    SCENE_RUN_UNSEEN = 0x2,
    SCENE_RUN_ACTIVE = 0x4,
    SCENE_RUN_NEVER = 0x8,
    SCENE_RUN_VISIBLE = 0x10,
    SCENE_RUN_WAS_VISIBLE = 0x20,
};

// Class flags the run reads.
enum : std::uint32_t {
    SCENE_CLASS_SECOND_UPDATE = 0x2,
    SCENE_CLASS_REPORTS_VISIBILITY = 0x80,
};

// Up to 1024 entries and a count.
template <class T>
struct SceneRunList_t {
    static constexpr std::uint32_t kMax = 1024;
    T* entries[kMax];
    std::uint32_t count = 0;

    bool Full() const { return count >= kMax; }
    bool Has(const T* item) const {
        for (std::uint32_t i = 0; i < count; ++i)
            if (entries[i] == item) return true;
        return false;
    }
};
using SceneRunObjectList_t = SceneRunList_t<SceneSpotlitObject_c>;
using SceneRunTileList_t = SceneRunList_t<SceneTile_c>;

struct SceneRunStats_t {
    std::uint32_t tiles = 0;
    std::uint32_t objects = 0;
    std::uint32_t persistent = 0;
};

// The lowest free record of the pool, built anew; null when all eight are
// in use.
SceneCameraInfo_t* SceneCameraInfoPool_Alloc();
// Takes a record and, while the stack holds fewer than eight, pushes it;
// answers the stack's top (with a full pool or stack the existing top).
SceneCameraInfo_t* SceneRunPushCameraInfo();
std::int32_t SceneRunCameraCount();

// The activation update over the classes of the mask. Nothing at all (no
// event, the tile list kept) while the frame step is 0 or less.
void SceneRunUpdate(std::uint32_t classMask);
// The frame flip: the other buffer becomes current, its lists give their
// references back, every camera record returns to the pool.
void SceneRunEndFrame();
// Statistics zero, both buffers released, every persistent list released and
// emptied.
void SceneRunReset();
// The persistent lists (block "SceneRunSerialize"). Reading keeps the first
// 1024 objects of a class (with a reference of the list's own) and lets the
// read drop the rest.
void SceneRunSerialize(Serializeable_c& archive);
const SceneRunStats_t& SceneRunGetStats();

void SceneRunAddTile(SceneTile_c* tile);
void SceneRunClearTiles();
const SceneRunTileList_t& SceneRunCurrentTiles();
// The current and the previous buffer's list of a class, and its
// persistent list (to fill a world's permanent updates).
SceneRunObjectList_t& SceneRunCurrentList(std::int32_t classIndex);
SceneRunObjectList_t& SceneRunPreviousList(std::int32_t classIndex);
SceneRunObjectList_t& SceneRunPersistentList(std::int32_t classIndex);
// Calls the function for every object of the previous buffer's list of the
// class, then of its persistent list.
void SceneRunForEach(std::int32_t classIndex, void (*function)(SceneSpotlitObject_c* object));
// UpdateObjects (and with class flag 0x2 UpdateObjects2) of the class over a
// non-empty list.
void SceneRunUpdateClassList(std::int32_t classIndex, SceneRunObjectList_t& list);
// Disables every object of the current world's class "sound" (nothing
// without the class or a world); each is held by one extra reference while
// the scene disables it.
void SceneRunStopSounds();

// The world's frame step in seconds (0.01 at start).
extern double DevirFrameStep;
// 1/30 when clamp is set and dt is above 1/30, else dt.
void DevirSetFrameStep(double dt, bool clamp);

// Placeable objects and the light world.
//
// SceneSpotlitObject_c is the base of every object placed in the current
// scene world with a position of its own: it carries an attached light that
// follows it, an attached collision object, the sound emitters attached to
// it, its update and visibility stamps and the hooks through which the world
// shows, hides, updates and shuts it down. SceneLightWorld_c is the tile
// world the scene uses: besides holding objects it keeps, for every light,
// the lit objects its sphere reaches and, for every lit object, the lights
// that reach it, in link cells from a fixed array.
//
// The current worlds, the scene frame number and the time-of-day provider
// are scene globals (current_world.h) that the world library writes.
#pragma once

#include "engine/qvt/scene/scene_world.h"
#include <cstdint>
#include <map>
#include <string>

class SceneLight_c;
class SceneSound_c;
class SceneSpotlitObject_c;

// Object flags of placeable objects.
enum : std::uint32_t {
    SceneFlag_Disabled = 0x1,
    SceneFlag_Visible = 0x10,
    SceneFlag_Collision = 0x40,
    SceneFlag_Grouped = 0x80,
    SceneFlag_Hidden = 0x200,
    SceneFlag_NoUpdate = 0x400,
};

// Joins one light and one lit object: next and previous in the light's list,
// next and previous in the object's list, the object, the light.
struct SceneLightLink_t {
    SceneLightLink_t* lightNext;
    SceneLightLink_t* lightPrev;
    SceneLightLink_t* objectNext;
    SceneLightLink_t* objectPrev;
    SceneSpotlitObject_c* object;
    SceneLight_c* light;
};

// Joins one sound emitter and one object it follows.
struct SceneSoundLink_t {
    SceneSoundLink_t* objectNext;
    SceneSoundLink_t* objectPrev;
    SceneSoundLink_t* emitterNext;
    SceneSoundLink_t* emitterPrev;
    SceneSound_c* emitter;
    SceneSpotlitObject_c* object;
};

// The 4096 sound-link cells, chained in order into a free list. The scene
// owns the pool until the scene-effect manager takes it over.
class SceneSoundLinkPool_c {
public:
    static constexpr std::int32_t kCells = 4096;
    SceneSoundLinkPool_c();
    // A cleared cell, or null (with one error logged) when none is left.
    SceneSoundLink_t* Take();
    void Give(SceneSoundLink_t* cell);
    std::int32_t FreeCount() const;

private:
    SceneSoundLink_t cells_[kCells];
    SceneSoundLink_t* free_;
};
SceneSoundLinkPool_c& SceneSoundLinks();

class SceneSpotlitObject_c : public SceneObject_c {
public:
    explicit SceneSpotlitObject_c(SceneObjectClass_c* cls);
    // Unlinks the collision object, disables the attached light, returns
    // the sound links.
    ~SceneSpotlitObject_c() override;

    void UpdatePlacement() override;
    // Detaches the current light (disabled in the current scene world) and
    // attaches the new one (added there at this object's transform, with
    // this object's reference).
    virtual void SetAttachedLight(SceneLight_c* light);
    virtual void CreateCollision() {}
    virtual void DestroyCollision() {}
    virtual void SetVisible(bool) {}
    virtual void Update(double) {}
    virtual const BoundingBox_t* GetBoundingBox() { return nullptr; }
    virtual void Shutdown() {}

    // Puts every attached emitter where it follows this object and moves it
    // in the current scene world; camera-bound emitters are left alone.
    void UpdateAttachedSounds();
    void SetCollisionWord(std::uint32_t value);
    std::uint32_t GetCollisionWord() const { return collisionWord; }
    // The placeable body (each kind's body ends with it).
    void Serialize(Serializeable_c& archive);

    SceneLightLink_t* lightLinks = nullptr;
    std::uint32_t objectFlags = SceneFlag_Collision;
    std::uint32_t visibilityStamp = 0xFFFFFFFFu;
    std::uint32_t updateStamp = 0xFFFFFFFFu;
    SceneSoundLink_t* soundLinks = nullptr;
    std::uint32_t runWord = 0;
    SceneObject_c* owner = nullptr;
    SceneLight_c* attachedLight = nullptr;
    // A collision object of the current collision world (one reference).
    SceneObject_c* collision = nullptr;
    std::uint32_t collisionWord = 0;
    std::uint8_t collisionByte = 0;
};

class SceneSpotlitClass_c : public SceneObjectClass_c {
public:
    SceneSpotlitClass_c(const char* name, std::int32_t index, ObjectClassRegistrator_c* registry)
        : SceneObjectClass_c(name, index, registry) {}
    // Updates each object of the array at most once per scene frame;
    // objects flagged 0x400 are skipped.
    void UpdateObjects(double dt, SceneSpotlitObject_c** objects, std::int32_t count) override;
};

// A reference to a scene object: reading through Serializer_c::ReadObject;
// writing a null pointer as -1 and "just a pointer", else through the
// object's factory.
void SceneSerializeObjectRef(Serializeable_c& archive, SceneObject_c** object);

// Rebuilds the lit mask (class flag 0x4) and the light mask (class flag
// 0x10) from the scene class registry.
void SceneUpdateLightClassMasks();
std::uint32_t SceneLitClassMask();
std::uint32_t SceneLightClassMask();

// True when a sphere reaches a box (touching counts).
bool SceneSphereReachesBox(const BoundSphere_t& sphere, const BoundingBox_t& box);

class SceneLightWorld_c : public SceneWorld_c {
public:
    SceneLightWorld_c(std::int32_t sizeX, std::int32_t sizeY, std::int32_t sizeZ, std::int32_t cellCount,
                      std::int32_t linkCount);
    ~SceneLightWorld_c() override;

    void Setup(std::int32_t countX, std::int32_t countY, std::int32_t countZ) override;
    void AddObject(SceneObject_c* object) override;
    // Destroys the collision objects first when a collision world exists.
    void Clear() override;
    void RemoveObject(SceneObject_c* object) override;

    // Links into the class list and tiles, then as a light and/or lit object.
    virtual void AddLightObject(SceneSpotlitObject_c* object);
    virtual void RemoveLightObject(SceneSpotlitObject_c* object);
    virtual void MoveObject(SceneSpotlitObject_c* object);
    // Hides, destroys the collision, shuts down, flags disabled and removes;
    // false for null or an object already disabled.
    virtual bool DisableObject(SceneSpotlitObject_c* object);
    virtual void CreateCollisions() {}
    virtual void DestroyCollisions() {}
    virtual void LoadTile(SceneTile_c*) {}

    void LinkLight(SceneLight_c* light);
    void LinkLitObject(SceneSpotlitObject_c* object);
    void UnlinkLight(SceneLight_c* light);
    void UnlinkLitObject(SceneSpotlitObject_c* object);
    void RelinkLight(SceneLight_c* light);
    void RelinkLitObject(SceneSpotlitObject_c* object);

    void AddToGroup(SceneSpotlitObject_c* object, const char* name);
    struct GroupNode_t {
        SceneSpotlitObject_c* object;
        GroupNode_t* next;
        GroupNode_t* prev;
    };
    GroupNode_t* FindGroup(const char* name);
    void RemoveFromGroups(SceneSpotlitObject_c* object);

    // Label, the tile world; reading re-places and moves every object so
    // that the link cells are rebuilt.
    void Serialize(Serializeable_c& archive);
    // The factory "SceneLightWorld_c" (reads only into an existing world).
    virtual Serializer_c* GetSerializer();
    bool IsInClassList(const SceneObject_c* object) const;
    std::int32_t FreeLinkCount() const;
    std::int32_t LinkCount() const { return linkCount_; }

private:
    bool LinkPair(SceneSpotlitObject_c* object, SceneLight_c* light);
    // Takes the cell out of its light's and its object's lists and returns
    // it to the free list.
    void FreeLinkCell(SceneLightLink_t* cell);

    // Group name -> head of its nodes (no caller adds to groups; removal
    // walks them in name order).
    std::map<std::string, GroupNode_t*> groups_;
    SceneLightLink_t* links_;
    SceneLightLink_t* freeLinks_ = nullptr;
    std::int32_t linkCount_;
    std::size_t LinkBytes() const { return sizeof(SceneLightLink_t) * (static_cast<std::size_t>(linkCount_) + 1); }
    // Links from this index on were never handed out since the last set-up:
    // they follow the freed ones in ascending order, as if they ended the
    // free list, and are written only when handed out.
    std::int32_t linksUntouched_ = 0;
};

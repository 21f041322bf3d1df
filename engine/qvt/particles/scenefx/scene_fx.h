// Scene effects: composite scene objects that play one template (particles,
// sound, light, animated mesh; each optional), start after a delay, live for a lifetime, fade out
// during an agony when they die, and may follow another scene object.
//
// Effects and effect lights come from the "scenefx" and "scenefxlight" pools
// of the scene-effect service (5120 blocks each); the service must run before
// SceneFxNew is used. Nothing in the game starts it.
#pragma once

#include "engine/qvt/particles/adsr_envelope.h"
#include "engine/qvt/particles/scenefx/scene_fx_placement.h"
#include "engine/qvt/particles/scenefx/scene_fx_template.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/spotlit.h"

#include <cstdint>

class SceneParticleSystem_c;
class SceneAnimMesh_c;
class SceneSound_c;
class SizedPool_c;
struct Emitter_t;

constexpr std::int32_t kSceneFxPoolBlocks = 5120;
constexpr std::int32_t kSceneFxMaxAttachers = 8;

// The liveness query of characters an effect may follow; no scene object
// implements it yet.
class SceneCharacter_i {
public:
    virtual ~SceneCharacter_i() = default;
    virtual bool IsAlive() const = 0;
};

// A scene light made for an effect, from the "scenefxlight" pool.
class SfxLight_c : public SceneLight_c {
public:
    SfxLight_c(float range, bool dayNight);
    // What reading makes: range 0, the scene light's own day-night default,
    // plain memory (not the pool).
    SfxLight_c();
    ~SfxLight_c() override;
    // Destroys the light; a pool block goes back to the pool (when it
    // exists), plain memory to the heap.
    void Release() override;
    static SfxLight_c* Create(float range, bool dayNight);
    // "SfxLight_c".
    Serializer_c* GetSerializer() override;
    // Label "SfxLight_c", then the scene light's record.
    void Serialize(Serializeable_c& archive);

    SfxLight_c* listNext = nullptr;
    SfxLight_c* listPrev = nullptr;
    bool pooled = false;
};

class SceneFx_c : public SceneSpotlitObject_c {
public:
    SceneFx_c(SceneFxTemplate_t* tpl, SceneObjectClass_c* cls);
    ~SceneFx_c() override;
    // Destroys the effect and returns its block to the pool (when it exists).
    void Release() override;
    // The particle system and light follow the new world matrix; the bounds
    // are recomputed.
    void UpdatePlacement() override;
    void Update(double dt) override;
    const BoundingBox_t* GetBoundingBox() override { return &bounds; }

    // Sets the remaining life; with fitting on, stretches the sustain of each
    // envelope so that it ends with the life (envelopes already longer stay).
    void SetLifetime(double seconds);
    // Watches one more object (at most eight; further ones are ignored).
    void AddAttacher(SceneObject_c* object);
    // Follows the object (one reference taken).
    void AttachTo(SceneObject_c* object);
    // Creates the template's parts and places the effect.
    void Start();
    // The world matrix from the placement frame (see scene_fx_placement.h).
    void Place(double dt);
    void ComputeBounds();
    // Follows attach point `index` of a mesh attacher (9: none). Rigid: the
    // offset becomes the template's plus the way from the effect to the
    // point in the mesh's current pose (half the mesh's height up when the
    // mesh has no such point).
    void SetAttachPoint(std::int32_t index, bool rigid);
    void BeginAgony();
    void UpdateAgony(double dt);
    // The mesh opacity the sin blend allows at the remaining life (1 when
    // the blend is off).
    float SinBlendLimit() const;

    // "SceneFx_c".
    Serializer_c* GetSerializer() override;
    // The stored record. Reading into a null object makes the effect from
    // the stored template name; with no such template a warning is logged,
    // the record is read into a scratch effect and dropped, and nothing is
    // made (the archive stays in step). The sound, the light, the smoothing
    // state and the watched objects are not stored.
    static void SerializeBody(Serializeable_c& archive, SceneFx_c** object);

    // A mesh of class "sfxmesh" by name, owned by the effect and put into
    // the world in place of the previous one; false when none can be made.
    // An animation that cannot be made leaves the mesh without one.
    bool SetAnimation(const char* meshName, const char* animationName, float fps);
    void RemoveMesh();
    // The mesh's matrix: scale envelope x the effect's world matrix, or for
    // billboards camera-facing orientation x scale x translation.
    void PlaceMesh(bool update);

    // Takes the sound out: stopped, unlinked from the effect, out of the
    // world and released.
    void RemoveSound();

    // Shows or hides the effect and its chained effects: the hidden bit
    // 0x200 of the effect, its mesh, its particle system and its light, the
    // emitter switched on or off and the sound paused or resumed. (Not the
    // world's visibility hook, which effects inherit unchanged.)
    void SetEffectVisible(bool visible);

    // What callers read of an effect. The sound, the particle system, the
    // mesh and the emitter need the parts, so they start a pending effect
    // first.
    std::int32_t AttacherCount() const { return attacherCount; }
    // Null outside 0 .. count - 1.
    SceneObject_c* GetAttacher(std::int32_t index) const;
    SceneSound_c* GetSound();
    SceneParticleSystem_c* GetParticleSystem();
    SceneAnimMesh_c* GetMesh();
    Emitter_t* GetEmitter();
    SfxLight_c* GetLight() const { return light; }
    std::int32_t GetSlotIndex() const { return slotIndex; }
    bool GetAttachedRotate() const { return attachedRotate != 0; }
    bool GetDieWithAttacher() const { return dieWithAttacher != 0; }
    std::int32_t GetBillboardMode() const { return billboardMode; }
    // Turns a billboard mesh to the camera axis; other meshes stay.
    void OrientBillboard(bool update);
    const AdsrEnvelope_t& GetScale() const { return scale; }
    // The chained effect with a reference taken for the caller (null when
    // there is none).
    SceneFx_c* GetChainedEffect();

    SceneFx_c* listNext = nullptr;
    SceneFx_c* listPrev = nullptr;
    SceneFxTemplate_t* tpl;
    double lifeRemaining;
    SceneParticleSystem_c* particleSystem = nullptr;
    BoundingBox_t bounds;
    std::uint8_t fitEnvelopesToLifetime = 1;
    std::uint8_t spawnFlag = 0;
    SceneFx_c* chainedEffect = nullptr;
    SceneSound_c* sound = nullptr;
    AdsrEnvelope_t soundVolume;
    std::int32_t loopFirst = -1, loopLast = -1;
    AdsrEnvelope_t fade, scale;
    std::int32_t sinBlendPeriods = 0, blendMin = 0, blendMax = 255;
    std::uint8_t loopAnimation = 1;
    std::int32_t randomFrameMax = 0, randomFrameMin = 0;
    AdsrEnvelope_t lightRange, lightBrightness;
    float lightColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::uint8_t attachedRotate = 1;
    SceneObject_c* attacher = nullptr;
    SceneCharacter_i* attacherCharacter = nullptr;
    std::int32_t attachPoint = kSceneFxNoAttachPoint;
    std::uint8_t dieWithAttacher = 1;
    D3DXMATRIX placementFrame;
    D3DXVECTOR4 localOffset{0.0f, 0.0f, 0.0f, 0.0f};
    float yaw = 0.0f;
    std::int32_t billboardMode = 0;
    double delayRemaining = 0.0;
    std::uint8_t pending = 1;
    std::int32_t slotIndex = -1;
    std::uint8_t dying = 0;
    double agonyRemaining = 0.0, agonyTime = 0.0;
    float fadeAtAgony = 1.0f;
    D3DXVECTOR4 positionVelocity{0.0f, 0.0f, 0.0f, 0.0f};
    double smoothTime = 0.0;
    float smoothSlope = 0.0f;
    D3DXVECTOR4 slopeVelocity{0.0f, 0.0f, 0.0f, 0.0f};
    D3DXVECTOR4 slopePosition{0.0f, 0.0f, 0.0f, 0.0f};
    SceneObject_c* attachers[kSceneFxMaxAttachers] = {};
    std::int32_t attacherCount = 0;
    SfxLight_c* light = nullptr;
    SceneAnimMesh_c* mesh = nullptr;
};

// The camera's forward axis billboards face (the drawing step of the
// "qv_scenefx" class sets it; (0, 0, 1, 1) at start).
extern D3DXVECTOR4 g_sceneFxCameraForward;

// An effect at a world position, or null when no template has the name.
// A lifetime of 0 keeps the template's; `listed` (when given) is watched.
SceneFx_c* SceneFxNew(const char* name, double lifetime, SceneObject_c* listed, bool spawnFlag,
                      const Vec4_t& position);
// An effect following `attacher`.
SceneFx_c* SceneFxNew(const char* name, SceneObject_c* attacher, double lifetime, SceneObject_c* listed,
                      bool spawnFlag);

// The effects' visibility switch: the same `visible` as before adds the
// mask to the current one; the other value replaces both. Effects that are,
// or are attached to, an object of a class whose flags meet the mask follow
// the switch in their next update. Starts visible with an empty mask.
void SceneFx_SetEffectsVisibility(bool visible, std::uint32_t classMask);
// Whether the object's class flags meet the mask, or (for an effect) those
// of what it watches, follows, chains or is owned by, or (for another
// placeable object) its owner's.
bool SceneFx_AttachedToClass(SceneObject_c* object, std::uint32_t classMask);

// The head of the list of live effects.
SceneFx_c* SceneFxFirst();

// The link cells between lights, sounds and their objects: the scene's own
// pool, adopted while the scene module runs.
void SceneFxManager_Create();
void SceneFxManager_Destroy();
SceneSoundLinkPool_c* SceneFxGetManager();
// Registers the "qv_scenefx" object class unless the registry has it.
void SceneFxRegisterTemplateClass();
// Fills the scene port's effect steps (manager and class), keeping the rest.
void SceneFxInstallScenePort();

// The effect pools of the service: made by SceneFx_InitService, freed by its
// shutdown; null while it is not running.
SizedPool_c* SceneFx_EffectPool();
SizedPool_c* SceneFx_LightPool();
void SceneFxCreatePools();
void SceneFxDestroyPools();

// A8R8G8B8 of four components in 0..1 (clamped, rounded).
std::uint32_t SceneFxPackColour(const float (&rgba)[4], float brightness);

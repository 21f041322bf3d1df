// Particle effects as the rest of the engine plays them: declarations
// (`Effect_t`), loaded particle files (`ParticleRecord_t`, found by file name
// with `ParticleAddRecord`) and running effect instances (`Emitter_t`, from
// the emitter pool), with the operations that place, show, hide, scale and
// stop an instance.
//
// So far this is the part of the particle system its callers rely on: the
// record table is filled by `ParticleInsertRecord` (reading particle files,
// the particle step and the drawing are not here yet), and an instance
// keeps its particle counts per declaration list, its bounds and its state
// word, which the particle step will maintain.
//
// Other names: callers also know `ParticleAddRecord` as
// `ParticleEffect_Load` and `ParticleEffect_AttachRecord` as
// `ParticleEffect_Init`.
#pragma once

#include "engine/qvt/geom/records.h"
#include "engine/qvt/particles/probability_tree.h"

#include <cstdint>
#include <memory>
#include <vector>

class Animation_c;
class MeshInstance_c;
class RenderTextureObject_c;
struct Effect_t;
struct Emitter_t;
struct ParticleGroup_t;

// One modifier record of a declaration: the modifier's type id (1 to 52;
// 43 attaches particles to a mesh attach point, its word 0 the attach
// point's index) and its parameter words.
struct Update_t {
    std::int32_t typeId = 0;
    std::uint32_t words[12] = {};
    // The declaration some kinds spawn (kinds 28, 47: stored in word 3;
    // 29, 48: word 1) and the texture of kind 32 (word 10), kept typed.
    Effect_t* reference = nullptr;
    RenderTextureObject_c* texture = nullptr;
};

// The spawn modifier that makes an emitter follow one of its mesh's attach
// points.
constexpr std::int32_t kParticleSpawnMeshAttachEmission = 43;

// A particle effect declaration.
struct Effect_t {
    static constexpr int kModifiers = 32;

    char name[64] = {};
    RenderTextureObject_c* texture = nullptr;
    // Drawing kind (1 to 5) and the axis of axis-oriented quads.
    std::int32_t type = 0;
    std::int32_t axisType = 0;
    // Frames per texture side.
    std::int32_t framesDim = 0;
    float renderPosJitter = 0.0f;
    float renderBoost = 1.0f;
    std::int32_t lightningSegments = 0;
    float lightningWidth = 0.0f;
    float lightningScale = 0.0f;
    float lightningStep = 0.0f;
    float lightningMinStep = 0.0f;
    float lightningMaxStep = 0.0f;
    // Most live particles of this declaration in one emitter.
    std::int32_t emissionLimit = 4096;
    // Operation, source factor, destination factor.
    std::int32_t blend[3] = {};
    float spawnDensity = 0.0f;
    // Steps during which an emitter emits (0: endless).
    std::int32_t lifetime = 0;
    // Restart delay range in steps.
    std::int32_t restartTime = 0;
    std::int32_t restartRandTime = 0;
    float emissionRadius = 0.0f;
    std::int32_t animationStartFrame = 0;
    float letterSpacing = 0.0f;
    Update_t updateModifiers[kModifiers];
    std::int32_t updateModifierCount = 0;
    float perlinScale[3] = {};
    float perlinSpeed[3] = {};
    float randomAlphaMin = 0.0f;
    float randomAlphaMax = 0.0f;
    // One reference held; the animation whose instances animate each mesh
    // particle.
    MeshInstance_c* mesh = nullptr;
    Animation_c* meshAnimation = nullptr;
    std::int32_t rotation[4] = {};
    bool scaling = true;
    // Bits: 0x10 load the mesh's probability tree when a mesh is attached;
    // 0x20 particles may be dropped at any time (released with the groups,
    // never finished on a stop); 0x200 keep stepping while paused or culled.
    std::uint32_t layer = 1;
    // Steps before the first emission.
    std::int32_t delayTime = 0;
    float emissionRate = 0.0f;
    // Run on every new particle, in order (at most 32).
    Update_t spawnModifiers[kModifiers];
    std::int32_t spawnModifierCount = 0;
    // Which of an emitter's 16 lists holds this declaration's particles.
    std::int32_t groupIndex = 0;
    // Every group of this declaration in every emitter, and their live
    // particles.
    ParticleGroup_t* groups = nullptr;
    std::int32_t liveCount = 0;
};

// One loaded particle file.
struct ParticleRecord_t {
    char name[64];
    Effect_t* mainEffect;
    Vec4_t boundsMin;
    Vec4_t boundsMax;
    std::int32_t references;
};

// The record of that file name with one more reference, or null when no
// such file is loaded.
ParticleRecord_t* ParticleAddRecord(const char* fileName);
// Enters a loaded file under its name (at most 63 characters) with one
// reference; a name already present keeps its record (null is returned).
ParticleRecord_t* ParticleInsertRecord(const char* fileName, Effect_t* mainEffect, const Vec4_t& boundsMin,
                                       const Vec4_t& boundsMax);
// Frees every record (module shutdown).
void ParticleFreeRecords();

// The particle system's global detail bias, which the current location sets
// from its particle bias (0 at start). The particle drawing reads it.
extern float particle_global_bias;

// Bits of an instance's state word.
enum : std::uint32_t {
    EMITTER_PAUSED = 0x1,
    EMITTER_HIDDEN = 0x2,
    EMITTER_STOPPING = 0x4,
    EMITTER_FINISH_ON_STOP = 0x8,
    EMITTER_CULLED = 0x10,
    EMITTER_RESTART_SCHEDULED = 0x20,
    EMITTER_ALWAYS_VISIBLE = 0x80,
    EMITTER_EXPIRED = 0x100,
    EMITTER_KEEP_STEPPING = 0x200,
    EMITTER_FOLLOW_TARGET = 0x800,
};

// What an emitter's collision callback answers: `hit` non-zero when the
// particle collides, `point` the collision point then.
struct ParticleCollision_t {
    std::uint8_t hit = 0;
    float point[4] = {};
};
// Asked with the particle's position (x, y, z, 1) and the modifier's
// argument; fills the record.
using ParticleCollideFn = void (*)(Emitter_t* emitter, const float position[4], void* argument,
                                   ParticleCollision_t* result);

// One running particle effect, taken from the emitter pool.
struct Emitter_t {
    static constexpr int kLists = 16;

    // Identity matrices, scale 1, empty bounds, no state, no particles.
    Emitter_t();
    virtual ~Emitter_t() = default;

    // A new instance from the pool, or null when the pool gives none.
    static Emitter_t* Create();

    std::int32_t particleCount = 0;
    // First key of the draw order of visible instances (0 at creation).
    std::int32_t drawOrder = 0;
    Effect_t* effect = nullptr;
    float emissionAccumulator = 0.0f;
    std::uint8_t placed = 0;
    D3DXMATRIX placement;
    D3DXMATRIX world;  // local x placement
    Vec4_t previousTranslation{0, 0, 0, 0};
    D3DXMATRIX local;  // the uniform scale
    // world x view (the view alone for world-space declarations), kept by
    // the drawing.
    D3DXMATRIX worldView;
    float scale = 1.0f;
    // The world matrix at the last spread of new particles along the
    // emitter's movement; the placement's movement in the last step; the
    // width of the last glyph text.
    D3DXMATRIX previousWorld;
    Vec4_t velocity{0, 0, 0, 0};
    float textWidth = 0.0f;
    // Live particles per declaration list, and the declaration of each list.
    std::int32_t listCounts[kLists] = {};
    Effect_t* listEffects[kLists] = {};
    // The particle groups of each list, and every live particle of the
    // emitter (a table index; 0xFFFF none).
    ParticleGroup_t* lists[kLists] = {};
    std::uint16_t particleHead = 0xFFFF;
    std::int32_t time = 0;
    std::uint32_t flags = 0;
    std::uint32_t layerMask = 0;
    Vec4_t boundsMin;
    Vec4_t boundsMax;
    // The mesh instance the effect is attached to (one reference held),
    // the animation whose frame gates emission (cleared with a new mesh),
    // the mesh's probability tree, and the attach-point matrix new
    // particles follow while EMITTER_FOLLOW_TARGET is set.
    MeshInstance_c* mesh = nullptr;
    Animation_c* animation = nullptr;
    std::unique_ptr<ProbabilityTree_c> probabilityTree;
    const D3DXMATRIX* attachTarget = nullptr;
    // Asked by the collision modifiers; nothing collides without one.
    ParticleCollideFn collide = nullptr;
};

// Instances alive (taken from the pool and not yet destroyed), and a copy
// of their list.
std::int32_t ParticleEmitterCount();
std::vector<Emitter_t*> ParticleEmitterList();

// False when the record or its main declaration is missing; otherwise the
// instance plays the main declaration.
bool ParticleEffect_AttachRecord(Emitter_t* emitter, const ParticleRecord_t* record);
// Reads (or finds) the particle file and plays its main declaration; null
// when the file did not load or has no main declaration.
ParticleRecord_t* ParticleEffect_AttachByName(Emitter_t* emitter, const char* fileName);
// Null does nothing. The time starts at minus the delay; finish-on-stop
// unless the declaration's particles may be dropped (0x20); keep-stepping
// from the declaration's 0x200.
void ParticleEffect_SetDeclaration(Emitter_t* emitter, Effect_t* declaration);
// true clears paused and hidden, false sets both.
void ParticleEffect_SetActive(Emitter_t* emitter, bool active);
void ParticleEffect_SetLayerMask(Emitter_t* emitter, std::uint32_t mask);
void ParticleEffect_SetDrawOrder(Emitter_t* emitter, std::int32_t order);
// The instance starts over: time and the fractional particles owed are 0.
void ParticleEffect_ResetTime(Emitter_t* emitter);
// The axes are divided by the length of the first one (the scale is kept
// apart); world = local x placement.
void ParticleEffect_SetTransform(Emitter_t* emitter, const D3DXMATRIX* m);
void ParticleEffect_SetScale(Emitter_t* emitter, float scale);
// Drops the live particles of every list (all, or a culled instance), or
// only of the lists whose declaration allows it (0x20).
void ParticleEffect_ReleaseGroups(Emitter_t* emitter, bool all);
// Releases the groups (all when now) and marks the instance stopping. With
// finish-on-stop, live particles and not now, it lives on unpaused until
// its last particle is gone; otherwise it is destroyed at once and the
// pointer is invalid when this returns.
void ParticleEffect_Stop(Emitter_t* emitter, bool now);
// Releases every instance's particles (module shutdown).
void ParticleEffect_ReleaseAllEmitterGroups();
// Destroys every instance (module shutdown).
void ParticleEffect_DestroyAll();

// Binds a mesh instance (or none) to the effect; a null effect does
// nothing. Another mesh than the current one: the old one's reference is
// dropped and the animation cleared; the new one gains a reference. With
// a mesh the attach point is looked up (ParticleEffect_FindAttachPoint),
// without one the attach target is cleared. The probability tree is
// dropped; with a declaration and a mesh, and the declaration's bit 0x10
// or `force`, "<mesh file name without folder and extension>.ptm" is read
// when the file system has it (no file: no tree).
void ParticleAttachMesh(Emitter_t* emitter, MeshInstance_c* mesh, bool force);
// For each of the declaration's spawn modifiers of type 43 (the last one
// wins): follow-target set, attach target = the mesh's attach matrix of the
// modifier's word 0 (null when the mesh has no such attach point).
void ParticleEffect_FindAttachPoint(Emitter_t* emitter);

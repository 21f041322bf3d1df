// The particle module: one process-wide table of particles handed out in
// groups of 32 (each group owned by one emitter and one declaration), the
// registry of declarations by name, and the drawing buffers.
#pragma once

#include "engine/qvt/kernel/module.h"
#include "engine/qvt/particles/particle_effect.h"

#include <bit>
#include <cstdint>

class RenderVertexBuffer_c;
namespace hw3d {
class IndexBuffer;
}

// No particle and no group: above every index of either table size.
constexpr std::uint16_t kParticleNone = 0xFFFF;
constexpr std::uint16_t kParticleGroupNone = 0xFFFF;
constexpr int kParticlesPerGroup = 32;

enum : std::uint8_t {
    PARTICLE_ALIVE = 0x1,
    PARTICLE_SPIN_REVERSE = 0x2,  // rotations turn the other way
    PARTICLE_WORLD_SPACE = 0x4,
};

struct Particle_t {
    float position[3];
    // Steps lived; below 0 not yet born (neither moves nor runs modifiers).
    std::int16_t age;
    // Killed when age exceeds it.
    std::int16_t lifetime;
    float velocity[3];
    std::int16_t sizeX;  // 1/512 units
    std::uint16_t rotation;  // 65536 per turn
    float colour[4];
    // The emitter's particle list.
    std::uint16_t next;
    std::uint16_t prev;
    std::uint8_t flags;
    std::uint8_t frame;
    std::int16_t sizeY;
};

struct ParticleGroup_t {
    std::int16_t first;  // group i covers 32i..32i+31
    std::uint16_t nextFree;
    std::int16_t live;
    std::uint32_t liveMask;
    ParticleGroup_t* nextInEmitter;
    ParticleGroup_t* prevInEmitter;
    ParticleGroup_t* nextInEffect;
    ParticleGroup_t* prevInEffect;
    Emitter_t* emitter;
    Effect_t* effect;
    // Per-particle scene objects of mesh-animation declarations, or null.
    void** objects;
};

// The ground height at (x, z), installed by the world.
using ParticleGroundHeightFn = float (*)(float x, float z);
// The world's current light: ambient colour, light colour and light
// direction (the particles' lighting), installed by the world.

struct ParticleManagerState;

// The module's state block, live between Initialize and Shutdown.
struct ParticleManager_t {
    ParticleGroup_t* groups = nullptr;
    Particle_t* particles = nullptr;
    std::uint16_t freeGroup = kParticleGroupNone;
    double stepAccumulator = 0.0;
    std::int32_t maxParticles = 0;
    std::int32_t groupCount = 0;
    std::uint32_t vertexFormat = 0;
    std::int32_t liveParticles = 0;
    std::int32_t emitterCount = 0;
    std::int32_t steppedEmitters = 0;
    std::int32_t drawnEmitters = 0;
    std::int32_t visibleEmitters = 0;
    std::int32_t declarationCount = 0;
    std::int32_t drawnParticles = 0;
    double renderWorkTime = 0.0;
    std::int32_t renderWorkWord = 0;
    std::int32_t fullGroups = 0;
    std::int32_t emptyGroups = 0;
    std::int32_t partlyUsedGroups = 0;
    float groupFillPercent = 0.0f;
    // Drawing buffers: quads (4 vertices a particle), triangles (3), and
    // their 16-bit index buffers.
    RenderVertexBuffer_c* quadVertices = nullptr;
    RenderVertexBuffer_c* triangleVertices = nullptr;
    hw3d::IndexBuffer* quadIndices = nullptr;
    hw3d::IndexBuffer* triangleIndices = nullptr;
    // Set by every update, cleared once the drawing pass has recomputed the
    // emitters' view matrices.
    std::uint8_t matricesDirty = 1;
    ParticleGroundHeightFn groundHeight = nullptr;
    // Name hash, pools and lists.
    ParticleManagerState* state = nullptr;
};

// Null while the module is not initialised.
extern ParticleManager_t* g_particleManager;

constexpr std::uint32_t kParticleVertexFormat = 0x142;  // position, diffuse, one texture set
constexpr std::int32_t kParticleVertexSize = 24;
constexpr std::uint32_t kParticleQuadIndexCount = 6144;
constexpr std::uint32_t kParticleTriangleIndexCount = 4096;

class ModuleParticles_c : public Module_c {
public:
    ModuleParticles_c() : Module_c("ModuleParticles_c") {}
    static ModuleParticles_c* Instance();
    bool Initialize() override;
    void Shutdown() override;
    Module_c* const* Dependencies() override;
};

// The table sizes from "r_picmip": 32768 particles at 0, else 16384.
std::int32_t ParticleMaxParticlesFor(std::int32_t picmip);

void ParticlesCreateResources();
void ParticlesReleaseResources();
void ParticleStorageCreate();
void ParticleStorageRelease();

// A free group linked at the head of the emitter's list for the
// declaration's group index and of the declaration's own list; null when
// none is free.
ParticleGroup_t* ParticleGroupAlloc(Emitter_t* emitter, Effect_t* declaration);
// Leaves both lists and goes to the head of the free chain.
void ParticleGroupFree(ParticleGroup_t* group);

// One particle for the pair, flags alive only, at the head of the emitter's
// particle list; null for a null argument or a full table.
Particle_t* ParticleAllocate(Emitter_t* emitter, Effect_t* declaration);
// Kills one particle; its group goes back when it was the last. A group
// with an empty mask is left alone.
void ParticleFree(Particle_t* particle);
std::int32_t ParticleIndex(const Particle_t* particle);
ParticleGroup_t* Particle_GetGroup(const Particle_t* particle);
Emitter_t* Particle_GetEmitter(const Particle_t* particle);
Effect_t* Particle_GetEffect(const Particle_t* particle);

// A declaration from the module's pool (defaults, no name), or null when
// the module is not running. Registered or not, it goes back with
// ParticleDeclaration_Delete.
Effect_t* ParticleDeclaration_New();
// False when the name is present, empty or the hash is full.
bool ParticleDeclaration_Register(Effect_t* declaration);
// Exact names; empty gives null. Lookups are cut to 63 characters, as
// stored names are.
Effect_t* ParticleDeclaration_Find(const char* name);
void ParticleDeclaration_Delete(Effect_t* declaration);
void ParticleDeclaration_DeleteAll();

// Installed before the module starts or after, it stays across restarts;
// null removes it (ground at 0).
void ParticlesSetGroundHeightCallback(ParticleGroundHeightFn fn);
// The light the particle renderer lights with (ambient, light colour,
// direction written out); the engine world installs its sun at start, null
// before (light (1, 1, 1, 1)). It stays across the module's restarts.
using ParticleLightFn = void (*)(float ambient[4], float colour[4], float direction[4]);
extern ParticleLightFn lightCallback;
// lo + (hi - lo) * rand / 32767 from the process generator.
float ParticleRandRange(float lo, float hi);
// Each component * 255, clamped to 0..255 and rounded to the nearest
// integer, ties to even, as A8R8G8B8 (red from x, alpha from w); a component
// that is no number packs 0. Adding 1.5 x 2^23 leaves the value rounded (by
// the processor's default rounding) in the low mantissa bits: no call, and
// the four lanes go side by side. Every drawn vertex packs its colour.
inline std::uint32_t ParticlePackColour(const float colour[4]) {
    std::uint32_t b[4];
    for (int i = 0; i < 4; ++i) {
        float v = colour[i] * 255.0f;
        v = v > 0.0f ? v : 0.0f;
        v = v < 255.0f ? v : 255.0f;
        b[i] = std::bit_cast<std::uint32_t>(v + 12582912.0f) & 0xFFu;
    }
    return b[3] << 24 | b[0] << 16 | b[1] << 8 | b[2];
}

// Full, empty and partly used groups, and how full the partly used ones are.
void ParticlePoolStatistics();

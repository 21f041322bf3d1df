// Modifier kinds: each is one object that is at once the console command
// appending a record of its kind to the current declaration, the rule that
// applies such a record to a particle, and the writer of the record as the
// script line that recreates it. The registry maps the stored type ids to
// the kinds.
#pragma once

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/particles/particle_module.h"

#include <cstdint>
#include <cstdio>

class SpawnUpdateBase_c {
public:
    virtual ~SpawnUpdateBase_c() = default;
    // Nothing unless the particle is alive.
    virtual void Apply(Particle_t* particle, Update_t* record) = 0;
    // One declaration-script line.
    virtual void Write(std::FILE* file, const Update_t* record) = 0;
};

// The kind of a stored id, null when no kind has it; the id of a kind, 0
// when it is not in the table.
SpawnUpdateBase_c* ParticleUpdateTypeById(std::int32_t id);
std::int32_t ParticleUpdateTypeId(const SpawnUpdateBase_c* type);

// Enters the spawn kinds' commands into the console (static: never deleted).
void ParticlesRegisterSpawnCommands();

// Random draws of the particle system, from the process generator.
struct ParticleVec4 {
    float x, y, z, w;
};
ParticleVec4 RandomSpread3(const float centre[3], const float half[3]);
ParticleVec4 RandomSpread4(const float centre[4], const float half[4]);
ParticleVec4 RandomVectorInRange(float lo, float hi);
ParticleVec4 RandomPointInBall(float r);
// (b, a) of the two draws a then b.
ParticleVec4 RandomPointInDisc(float r);

// Runs a declaration's spawn list on a new particle, in order.
void ParticleRunSpawnModifiers(Particle_t* particle, Effect_t* declaration);

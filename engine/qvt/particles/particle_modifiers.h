// Modifier kinds: each is one object that is at once the console command
// appending a record of its kind to the current declaration, the rule that
// applies such a record to a particle, and the writer of the record as the
// script line that recreates it. The registry maps the stored type ids to
// the kinds.
#pragma once

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/particles/particle_commands.h"
#include "engine/qvt/particles/particle_module.h"
#include "engine/servlib/maths/random.h"

#include <cstdint>
#include <cstddef>
#include <cstdio>

// The modifiers' draws from the C-runtime sequence: a unit value in [0, 1],
// a value in [-h, h] and one in [a, b].
inline double ParticleUnitRandom() { return servlib::crt_random().next() / 32767.0; }
inline float ParticleSpreadRandom(float h) { return static_cast<float>(-h + 2.0 * h * ParticleUnitRandom()); }
inline float ParticleRangeRandom(float a, float b) { return static_cast<float>(a + (b - a) * ParticleUnitRandom()); }

class SpawnUpdateBase_c {
public:
    virtual ~SpawnUpdateBase_c() = default;
    // Nothing unless the particle is alive.
    virtual void Apply(Particle_t* particle, Update_t* record) = 0;
    // One declaration-script line.
    virtual void Write(std::FILE* file, const Update_t* record) = 0;
};

// One kind as a table row: its stored id, its command (as the help text
// spells it; registered lower-cased), argument signature and help text, the
// word each argument goes to (-1 ends; a string argument names a
// declaration, or for Decaling a texture, kept typed in the record), which
// arguments are ints, the list it joins, whether it writes a line, and its
// rule.
constexpr std::int32_t kParticleExecDecaling = 32;

struct ParticleModifierKind_t {
    std::int32_t id;
    const char* command;
    const char* signature;
    const char* help;
    std::int8_t words[12];
    std::uint16_t intMask;  // bit i: argument i is an int
    bool update;            // the update list (else the spawn list)
    bool writesLine;
    void (*apply)(Particle_t&, Update_t&);
};
// The step and collision kinds' rows.
const ParticleModifierKind_t* ParticleExecKinds(std::size_t* count);

// The kind of a stored id, null when no kind has it; the id of a kind, 0
// when it is not in the table.
SpawnUpdateBase_c* ParticleUpdateTypeById(std::int32_t id);
std::int32_t ParticleUpdateTypeId(const SpawnUpdateBase_c* type);

// Hands the 51 kinds' commands (static: never deleted) to the particle
// command sink, in the declaration commands' order.
void ParticlesRegisterModifierCommands(ParticleCommandSink sink, void* context);
// Forgets the process-wide state of Jittering and Interpolation.
void ParticleExecResetState();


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

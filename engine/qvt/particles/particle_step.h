// The particle step: once per frame ParticlesUpdate runs at most one fixed
// step of 1/30 s over every emitter (emission, then every particle: age,
// move, update modifiers, the emitter's box), culls emitters by their box,
// marks expiry, schedules restarts and destroys stopped emitters whose last
// particle died.
#pragma once

#include "engine/qvt/particles/particle_modifiers.h"
#include "engine/qvt/particles/particle_module.h"

struct Frustum_t;

constexpr double kParticleStepSeconds = 1.0 / 30.0;

// Runs the frame: `simulate` false only advances the step clock.
void ParticlesUpdate(bool simulate, double frameSeconds, const Frustum_t* frustum);
// One step of one emitter; false when it only advanced its time (paused)
// or has no declaration.
bool EmitterStep(double frameSeconds, Emitter_t* emitter);
void EmitterStepParticles(double frameSeconds, Emitter_t* emitter);

// An emitted particle's start: at the emitter's origin, size 1, the
// emitter's velocity (declarations with 0x800) or none, the rotation given,
// white, age 0, lifetime 60, frame 0.
void ParticleInitialise(Particle_t* particle, const Emitter_t* emitter, const Effect_t* declaration,
                        std::uint16_t rotation);
// A new particle of the declaration, initialised and through its spawn
// list; null when the table is full.
Particle_t* ParticleSpawn(Emitter_t* emitter, Effect_t* declaration);
// A new particle of the declaration born of `parent`: initialised as
// ParticleSpawn does (rotation 0), or with `copy` a copy of the parent's
// position, sizes, velocity, rotation, colour, age, lifetime and flags; frame
// 0 and the parent's world-space bit either way; then the spawn list.
Particle_t* ParticleSpawnFromParent(Emitter_t* emitter, Effect_t* declaration, const Particle_t* parent, bool copy);
// One particle of the declaration per whole unit of `count` (0: the
// declaration's emission rate) at the parent, in the parent's emitter, while
// the declaration's emission limit allows; returns what is left of count.
float ParticleSpawnChildren(const Particle_t* parent, Effect_t* declaration, float count, bool copy);
// Asks the particle's emitter's collision callback (none: no hit) and
// returns the hit byte; the record holds the point. A particle asked again
// within one step gets the same answer without a new call.
std::uint8_t ParticleCollide(Particle_t* particle, void* argument);
const ParticleCollision_t& ParticleCollideResult();
// Forgets the last particle asked (every step starts with it).
void ParticleCollideReset();
// A random point on the ground within the declaration's emission radius of
// the emitter's placement (ground height from the callback, 0 without).
ParticleVec4 ParticleGroundDiscPoint(const Emitter_t* emitter, const Effect_t* declaration);
// The renderer's own generator: a uniform value in [lo, hi) (hi when the
// range is below the float epsilon, without a draw).
float ParticleFastRandom(float lo, float hi);
std::uint32_t& ParticleFastRandomSeed();
// Moves new particles into world space; with `spread` up to `count` of
// them are laid along the emitter's movement since the last spread.
void ParticleToWorld(Particle_t* particle, Emitter_t* emitter, bool spread, std::int32_t count);
// Glyph particles: '1'..'9' frames 0..8, '0' 9, '-' 10, '+' 11, '!' 12.
void ParticleSpawnText(Emitter_t* emitter, const char* text);
// Every particle of every emitter goes; the emitters start over.
void ParticlesKillAll();
// Clears stopping; time and owed particles back to 0.
void ParticleEffect_Restart(Emitter_t* emitter);
// Whether the declaration's particles outlive a stop.
bool EffectFinishesOnStop(const Effect_t* declaration);
// A destroyed emitter leaves the visible array.
void ParticleVisibleRemove(Emitter_t* emitter);
// The emitters drawn after the last step.
std::int32_t ParticleVisibleEmitterCount();
Emitter_t* ParticleVisibleEmitter(std::int32_t i);

// The particle step: once per frame ParticlesUpdate runs at most one fixed
// step of 1/30 s over every emitter (emission, then every particle: age,
// move, update modifiers, the emitter's box), culls emitters by their box,
// marks expiry, schedules restarts and destroys stopped emitters whose last
// particle died.
#pragma once

#include "engine/qvt/particles/particle_module.h"

struct Frustum_t;

constexpr double kParticleStepSeconds = 1.0 / 30.0;

// Runs the frame: `simulate` false only advances the step clock.
void ParticlesUpdate(bool simulate, double frameSeconds, const Frustum_t* frustum);
// One step of one emitter; false when it only advanced its time (paused)
// or has no declaration.
bool EmitterStep(double frameSeconds, Emitter_t* emitter);
void EmitterStepParticles(double frameSeconds, Emitter_t* emitter);

// A new particle of the declaration, initialised and through its spawn
// list; null when the table is full.
Particle_t* ParticleSpawn(Emitter_t* emitter, Effect_t* declaration);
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

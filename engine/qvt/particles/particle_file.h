// Particle files: archives (version 2.17) of a group of up to 16
// declarations that belong together, one of them the main effect an emitter
// plays. Declaration names read from a file are prefixed with the file's
// name, so two files never share a declaration by accident.
//
// The same routines write the stored form when given a writing archive.
#pragma once

#include "engine/qvt/particles/particle_effect.h"

#include <cstdint>

class Serializeable_c;

constexpr std::uint32_t kParticleFileVersion = 0x20011;
// An emitter keeps one list per declaration of a file.
constexpr std::int32_t kParticleFileMaxDeclarations = Emitter_t::kLists;

// What a particle file holds.
struct ParticleEffectGroup_t {
    Effect_t* mainEffect = nullptr;
    float boundsMin[3] = {};
    float boundsMax[3] = {};
    Effect_t* effects[32] = {};
    std::int32_t count = 0;
};

// Set by the first texture of a declaration that failed to load (files
// and scripts): only later failures are printed.
bool& ParticleTextureWarned();

// Whether the animation loader takes the name (".bsa" or ".bca"): it ends
// the process on any other, so names from files and scripts are checked.
bool ParticleAnimationNameLoads(const char* name);

// Lower-cased, at most 255 characters; null or empty clears it.
void ParticleSetNamePrefix(const char* prefix);
const char* ParticleNamePrefix();
// prefix + name, cut to 63 characters.
void ParticlePrefixedName(const char* name, char (&out)[64]);

// The declaration the declaration commands change.
void ParticleDeclaration_SetCurrent(Effect_t* declaration);
Effect_t* ParticleDeclaration_Current();
// The next free slot of the current declaration's list, counted; null
// without a current declaration or with 32 entries.
Update_t* ParticleDeclaration_AddSpawnModifier();
Update_t* ParticleDeclaration_AddUpdateModifier();

// The stored records. Readers refuse (error flag, a warning naming the
// file) type ids outside 1..52, more than 16 declarations and more than 32
// modifiers in a list.
void ParticleSerializeUpdate(Serializeable_c& archive, Update_t& update);
void ParticleSerializeReference(Serializeable_c& archive, Effect_t*& reference);
void ParticleSerializeEffect(Serializeable_c& archive, Effect_t& effect);
void ParticleSerializeEffectGroup(Serializeable_c& archive, ParticleEffectGroup_t& group);

// Reads a whole particle file as `fileName` (the prefix); false when the
// file is missing, refused or damaged.
bool ParticleReadFile(const char* fileName, ParticleEffectGroup_t& group);

// A particle the drawing tests place: size 512, rotation 0, white and
// opaque, frame 0, at the start of a 60-step life.
#pragma once

#include "engine/qvt/particles/particle_module.h"

#include <gtest/gtest.h>

namespace particles_test {

inline Particle_t* AddPlainParticle(Emitter_t* emitter, Effect_t* declaration, float x, float y, float z) {
    Particle_t* p = ParticleAllocate(emitter, declaration);
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return nullptr;
    p->position[0] = x, p->position[1] = y, p->position[2] = z;
    p->sizeX = p->sizeY = 512;
    p->rotation = 0;
    for (float& c : p->colour) c = 1.0f;
    p->frame = 0;
    p->age = 0;
    p->lifetime = 60;
    return p;
}

}  // namespace particles_test

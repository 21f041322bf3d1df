/*
 * Steps the particle emitters and keeps the sorted list of those in view. ParticlesUpdate gathers
 * frame time into steps, culls against the frustum and calls EmitterStep, which emits what the
 * rate owes and then has EmitterStepParticles age, move and modify the particles and rebuild the
 * emitter's bounds. Those bounds feed the next frustum test. New particles get defaults first,
 * then the spawn modifiers, then the move into world space. The collision answer, the fast random
 * seed and the visible list are state shared by the whole program, with no locking here.
 */
#include "engine/qvt/particles/particle_step.h"

#include "engine/qvt/geom/frustum.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/sine_table.h"
#include "engine/qvt/particles/particle_modifiers.h"
#include "engine/qvt/particles/particle_render.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/servlib/maths/random.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Allocated once and never freed, so the list stays usable while other statics are being
// destroyed. It holds plain pointers and owns no emitter.
std::vector<Emitter_t*>& PsVisible() {
    static std::vector<Emitter_t*>* visible = new std::vector<Emitter_t*>;
    return *visible;
}

// True only when all eight corners lie on or behind one and the same plane. The test is
// conservative: a box beyond a corner of the frustum, but not wholly behind a single plane, still
// counts as inside. The bits of k pick the corner, so k = 5 takes hi.x, lo.y, hi.z.
bool PsBoxOutside(const Frustum_t& f, const Vec4_t& lo, const Vec4_t& hi) {
    for (std::int32_t i = 0; i < f.count && i < 12; ++i) {
        const Plane_t& p = f.planes[i];
        bool allOut = true;
        for (int k = 0; k < 8 && allOut; ++k) {
            const float x = (k & 1) ? hi.x : lo.x, y = (k & 2) ? hi.y : lo.y, z = (k & 4) ? hi.z : lo.z;
            if (p.a * x + p.b * y + p.c * z + p.d > 0.0f) allOut = false;
        }
        if (allOut) return true;
    }
    return false;
}

// Row-vector convention, with the translation in the fourth row. `in` and `out` must be different
// arrays, because out[0] is written before in[0] is read for the next component.
void PsTransformPoint(const D3DXMATRIX& m, const float in[3], float out[3]) {
    for (int c = 0; c < 3; ++c) out[c] = in[0] * m.m[0][c] + in[1] * m.m[1][c] + in[2] * m.m[2][c] + m.m[3][c];
}

// Leaves the translation row out, so directions and velocities turn and scale but do not shift.
void PsTransformVector(const D3DXMATRIX& m, const float in[3], float out[3]) {
    for (int c = 0; c < 3; ++c) out[c] = in[0] * m.m[0][c] + in[1] * m.m[1][c] + in[2] * m.m[2][c];
}

void PsBoxAdd(Vec4_t& lo, Vec4_t& hi, float x, float y, float z, float w) {
    lo.x = std::min(lo.x, x);
    lo.y = std::min(lo.y, y);
    lo.z = std::min(lo.z, z);
    lo.w = std::min(lo.w, w);
    hi.x = std::max(hi.x, x);
    hi.y = std::max(hi.y, y);
    hi.z = std::max(hi.z, z);
    hi.w = std::max(hi.w, w);
}

void PsRunUpdateModifiers(Particle_t& p, Effect_t& d) {
    const std::int32_t n = std::min(d.updateModifierCount, Effect_t::kModifiers);
    for (std::int32_t i = 0; i < n; ++i) {
        // Checked before each modifier, because an earlier one may have freed the particle and the
        // rest must not touch its slot.
        if (!(p.flags & PARTICLE_ALIVE)) return;
        Update_t& u = d.updateModifiers[i];
        if (SpawnUpdateBase_c* kind = ParticleUpdateTypeById(u.typeId)) kind->Apply(&p, &u);
    }
}

}  // namespace

// An effect with layer bit 0x20 clear qualifies at once. With the bit set, it qualifies only
// through an update modifier of type 28 whose referenced effect has the bit clear. The look-up
// goes one level deep: the modifiers of the referenced effect are not searched.
bool EffectFinishesOnStop(const Effect_t* d) {
    if (d == nullptr) return false;
    if (!(d->layer & 0x20)) return true;
    const std::int32_t n = std::min(d->updateModifierCount, Effect_t::kModifiers);
    for (std::int32_t i = 0; i < n; ++i) {
        const Update_t& u = d->updateModifiers[i];
        if (u.typeId == 28 && u.reference != nullptr && !(u.reference->layer & 0x20)) return true;
    }
    return false;
}

// Live particles stay as they are; only the emission clock and the fraction owed start again.
void ParticleEffect_Restart(Emitter_t* emitter) {
    emitter->flags &= ~EMITTER_STOPPING;
    emitter->time = 0;
    emitter->emissionAccumulator = 0.0f;
}

// These defaults must be in place before the spawn modifiers run, since the modifiers work on top
// of them. Sizes are fixed point with 512 standing for 1.0, and the lifetime of 60 counts steps.
// The flags are not touched here.
void ParticleInitialise(Particle_t* p, const Emitter_t* emitter, const Effect_t* d, std::uint16_t rotation) {
    std::memset(p->position, 0, sizeof p->position);
    p->sizeX = p->sizeY = 512;
    if (d->layer & 0x800) {
        p->velocity[0] = emitter->velocity.x;
        p->velocity[1] = emitter->velocity.y;
        p->velocity[2] = emitter->velocity.z;
    } else {
        std::memset(p->velocity, 0, sizeof p->velocity);
    }
    p->rotation = rotation;
    for (float& c : p->colour) c = 1.0f;
    p->age = 0;
    p->lifetime = 60;
    p->frame = 0;
}

Particle_t* ParticleSpawn(Emitter_t* emitter, Effect_t* d) {
    Particle_t* p = ParticleAllocate(emitter, d);
    if (p == nullptr) return nullptr;
    ParticleInitialise(p, emitter, d, static_cast<std::uint16_t>(d->rotation[3]));
    ParticleRunSpawnModifiers(p, d);
    if ((d->layer & 0x80) && d->emissionRadius > 0.0f) {
        // The ground point is added to whatever offset the modifiers left in the position. The sum
        // is already in world space, so the flag is set directly and the emitter's matrix must not
        // be applied as well.
        const ParticleVec4 g = ParticleGroundDiscPoint(emitter, d);
        p->position[0] += g.x;
        p->position[1] += g.y;
        p->position[2] += g.z;
        p->flags |= PARTICLE_WORLD_SPACE;
        return p;
    }
    // With 0x4 alone, each particle goes to world space as it is born. With 0x8 set too, this is
    // left to the caller, which spreads the whole batch along the emitter's path in one call.
    if ((d->layer & 0x4) && !(d->layer & 0x8)) ParticleToWorld(p, emitter, false, 1);
    return p;
}

// With `copy` and a parent, the child takes over age as well as lifetime, so it has only the
// parent's remaining steps to live unless a modifier changes that. Otherwise it gets the defaults
// with rotation 0. The spawn modifiers run after either path and so can override copied values.
Particle_t* ParticleSpawnFromParent(Emitter_t* emitter, Effect_t* d, const Particle_t* parent, bool copy) {
    Particle_t* p = ParticleAllocate(emitter, d);
    if (p == nullptr) return nullptr;
    if (copy && parent != nullptr) {
        std::memcpy(p->position, parent->position, sizeof p->position);
        p->sizeX = parent->sizeX;
        p->sizeY = parent->sizeY;
        std::memcpy(p->velocity, parent->velocity, sizeof p->velocity);
        p->rotation = parent->rotation;
        std::memcpy(p->colour, parent->colour, sizeof p->colour);
        p->age = parent->age;
        p->lifetime = parent->lifetime;
        // The whole byte: a copy of a live parent is alive.
        p->flags = static_cast<std::uint8_t>(parent->flags | PARTICLE_ALIVE);
    } else {
        ParticleInitialise(p, emitter, d, 0);
    }
    p->frame = 0;
    // The child takes on the parent's world-space flag even when nothing else was copied. The test
    // further down then skips the transform for it.
    if (parent != nullptr) p->flags |= parent->flags & PARTICLE_WORLD_SPACE;
    ParticleRunSpawnModifiers(p, d);
    if (!(p->flags & PARTICLE_WORLD_SPACE) && (d->layer & 0x4) && !(d->layer & 0x8)) ParticleToWorld(p, emitter, false, 1);
    return p;
}

// Returns the part of `count` that was not spawned, so a caller can carry it over: 2.5 spawns two
// children and returns 0.5. A count of 0 means the declaration's emission rate. The emission limit
// or a failed allocation ends the loop early and leaves a larger remainder.
float ParticleSpawnChildren(const Particle_t* parent, Effect_t* d, float count, bool copy) {
    if (d == nullptr || parent == nullptr || g_particleManager == nullptr) return 0.0f;
    Emitter_t* e = Particle_GetEmitter(parent);
    if (e == nullptr) return 0.0f;
    if (count == 0.0f) count = d->emissionRate;
    // A group index outside the emitter's lists falls back to list 0, as it does in EmitterStep.
    // Both must agree, because the limit is checked against that list's count.
    const int list = (d->groupIndex >= 0 && d->groupIndex < Emitter_t::kLists) ? d->groupIndex : 0;
    const float asked = count;
    Particle_t* first = nullptr;
    while (count >= 1.0f && e->listCounts[list] < d->emissionLimit) {
        Particle_t* p = ParticleSpawnFromParent(e, d, parent, copy);
        if (p == nullptr) break;
        if (first == nullptr) first = p;
        count -= 1.0f;
    }
    if (first != nullptr && (d->layer & 0x4) && (d->layer & 0x8) && !(first->flags & PARTICLE_WORLD_SPACE))
        ParticleToWorld(first, e, true, static_cast<std::int32_t>(asked));
    return count;
}

namespace {
ParticleCollision_t psCollision;
// The particle that psCollision belongs to; null means that no answer is held.
const Particle_t* psCollideLast = nullptr;
std::uint32_t psFastSeed = 0;
}  // namespace

// Several questions about the same particle in a row cost one call of the emitter's callback,
// since the answer is kept until another particle asks or ParticleCollideReset runs. Without a
// manager, emitter or callback it returns 0 and leaves the stored result untouched.
std::uint8_t ParticleCollide(Particle_t* p, void* argument) {
    if (p == nullptr || g_particleManager == nullptr) return 0;
    if (p != psCollideLast) {
        Emitter_t* e = Particle_GetEmitter(p);
        if (e == nullptr || e->collide == nullptr) return 0;
        psCollision = ParticleCollision_t{};
        const float position[4] = {p->position[0], p->position[1], p->position[2], 1.0f};
        e->collide(e, position, argument, &psCollision);
        psCollideLast = p;
    }
    return psCollision.hit;
}

const ParticleCollision_t& ParticleCollideResult() { return psCollision; }

void ParticleCollideReset() {
    psCollideLast = nullptr;
    psCollision = ParticleCollision_t{};
}

// Returned by reference, so a caller can both read and set the seed; the same seed gives the same
// sequence.
std::uint32_t& ParticleFastRandomSeed() { return psFastSeed; }

// The low 23 bits of the new seed become the mantissa of a float in [1, 2), and subtracting 1
// gives r in [0, 1). From seed 0 the next seed is 1013904223, its low bits are 7271263 and r is
// about 0.8668, so a range of 0 to 2 yields about 1.7336. An empty range returns `hi` without
// advancing the seed.
float ParticleFastRandom(float lo, float hi) {
    if (std::fabs(hi - lo) < FLT_EPSILON) return hi;
    psFastSeed = psFastSeed * 1664525u + 1013904223u;
    const float r = std::bit_cast<float>(0x3F800000u | (psFastSeed & 0x7FFFFFu)) - 1.0f;
    return lo + (hi - lo) * r;
}

// The radius is drawn evenly, not by area, so points lie denser towards the centre of the disc.
// The angle t runs from 0 to 2 and is scaled to table units: 0.5 becomes 16384. The height comes
// from the ground callback, or is 0 without one; the emitter's own height plays no part.
ParticleVec4 ParticleGroundDiscPoint(const Emitter_t* e, const Effect_t* d) {
    const float r = ParticleFastRandom(0.0f, d->emissionRadius);
    const float t = ParticleFastRandom(0.0f, 2.0f);
    const auto a = static_cast<std::int32_t>(t * 32768.0f);
    const float x = e->placement._41 + r * SinTableCos(a);
    const float z = e->placement._43 + r * SinTableSin(a);
    const ParticleGroundHeightFn ground = g_particleManager != nullptr ? g_particleManager->groundHeight : nullptr;
    const float y = ground != nullptr ? ground(x, z) : 0.0f;
    return {x, y, z, 1.0f};
}

void ParticleToWorld(Particle_t* p, Emitter_t* e, bool spread, std::int32_t count) {
    if (count == 0 || p == nullptr || e == nullptr) return;
    if (!spread || e->particleCount <= 1) {
        // Kept up to date even when there is nothing to spread, so that the next batch starts from
        // this step's position and not from an old one.
        if (spread) e->previousWorld = e->world;
        if (p->flags & PARTICLE_WORLD_SPACE) return;
        float out[3];
        PsTransformPoint(e->world, p->position, out);
        std::memcpy(p->position, out, sizeof out);
        const Effect_t* d = Particle_GetEffect(p);
        // With bit 0x800 the velocity was taken from the emitter's own movement, so it is not
        // turned by the world matrix.
        if (d == nullptr || !(d->layer & 0x800)) {
            PsTransformVector(e->world, p->velocity, out);
            std::memcpy(p->velocity, out, sizeof out);
        }
        p->flags |= PARTICLE_WORLD_SPACE;
        return;
    }
    // Both end points are read before previousWorld is overwritten; the other order would collapse
    // the path to a point.
    const float p0[3] = {e->previousWorld._41, e->previousWorld._42, e->previousWorld._43};
    const float p1[3] = {e->world._41, e->world._42, e->world._43};
    e->previousWorld = e->world;
    float follow[3] = {0, 0, 0};
    if ((e->flags & EMITTER_FOLLOW_TARGET) && e->attachTarget != nullptr) {
        follow[0] = e->attachTarget->_41 - e->placement._41;
        follow[1] = e->attachTarget->_42 - e->placement._42;
        follow[2] = e->attachTarget->_43 - e->placement._43;
    }
    Particle_t* q = p;
    for (std::int32_t i = 0; i < count && q != nullptr; ++i) {
        // t stays below 1, because the end point is where the next batch begins. Four particles
        // between x = 0 and x = 8 land at 0, 2, 4 and 6. The interpolated position replaces the
        // one the spawn modifiers set.
        const float t = static_cast<float>(i) / static_cast<float>(count);
        for (int c = 0; c < 3; ++c) q->position[c] = p0[c] + t * (p1[c] - p0[c]) + follow[c];
        q->flags |= PARTICLE_WORLD_SPACE;
        q = q->prev != kParticleNone ? &g_particleManager->particles[q->prev] : nullptr;
    }
}

// One step of one emitter: velocity, emission, particles, clock. It returns false when paused or
// without an effect. The caller must make sure that the particle manager exists.
bool EmitterStep(double dt, Emitter_t* e) {
    ParticleManager_t& m = *g_particleManager;
    if ((e->flags & EMITTER_PAUSED) && !(e->flags & EMITTER_KEEP_STEPPING)) {
        // The clock runs on while paused, so a restart delay or a limited lifetime keeps passing.
        ++e->time;
        return false;
    }
    ++m.steppedEmitters;
    Effect_t* d = e->effect;
    if (d == nullptr) return false;
    std::int32_t frame = 0;
    if (e->animation != nullptr) frame = static_cast<std::int32_t>(e->animation->GetFrame());
    // The velocity is the change of the placement per step, not per second. It has to be known
    // before the spawning below, which hands it to new particles with bit 0x800.
    if (e->placed) {
        const Vec4_t now{e->placement._41, e->placement._42, e->placement._43, e->placement._44};
        e->velocity = Vec4_t{now.x - e->previousTranslation.x, now.y - e->previousTranslation.y,
                             now.z - e->previousTranslation.z, now.w - e->previousTranslation.w};
        e->previousTranslation = now;
    }
    const int list = (d->groupIndex >= 0 && d->groupIndex < Emitter_t::kLists) ? d->groupIndex : 0;
    // A negative time is a restart delay still counting up to 0, and a lifetime of 0 means no end.
    // While the list is at its limit the rate is not added either, so no backlog builds up during
    // that time.
    if (e->time >= 0 && (d->lifetime == 0 || e->time <= d->lifetime) && e->listCounts[list] < d->emissionLimit &&
        !(e->flags & EMITTER_STOPPING) && !(d->layer & 0x1000) && frame >= d->animationStartFrame) {
        e->flags &= ~EMITTER_RESTART_SCHEDULED;
        // Fractions carry over between steps: a rate of 0.4 gives 0.4, 0.8, then 1.2, which spawns
        // one particle and keeps 0.2.
        e->emissionAccumulator += d->emissionRate;
        // Taken before the loop uses up the accumulator; it sets the spacing of the batch along
        // the emitter's path.
        const auto owed = static_cast<std::int32_t>(e->emissionAccumulator);
        Particle_t* first = nullptr;
        while (e->emissionAccumulator >= 1.0f && e->listCounts[list] < d->emissionLimit) {
            Particle_t* p = ParticleSpawn(e, d);
            if (p == nullptr) break;
            if (first == nullptr) first = p;
            e->emissionAccumulator -= 1.0f;
        }
        if (first != nullptr && (d->layer & 0x4) && (d->layer & 0x8)) ParticleToWorld(first, e, true, owed);
    }
    EmitterStepParticles(dt, e);
    ++e->time;
    return true;
}

// The time argument is ignored: ages and velocities are in whole steps. An emitter without
// particles returns at once and keeps its earlier bounds.
void EmitterStepParticles(double, Emitter_t* e) {
    ParticleManager_t& m = *g_particleManager;
    if (e->particleCount == 0) return;
    // A particle slot asked in an earlier step is asked again: its answer
    // then may not hold now.
    ParticleCollideReset();
    // Starts inside out, so the first point added sets both corners.
    Vec4_t lo{FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX}, hi{-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
    float last[4] = {0, 0, 0, 0};
    bool anyAlive = false;
    for (int list = 0; list < Emitter_t::kLists; ++list) {
        float maxSize = 0.0f;
        float alpha = 1.0f;
        ParticleGroup_t* g = e->lists[list];
        if (g != nullptr && g->effect != nullptr && g->effect->randomAlphaMax > 0.0f) {
            const Effect_t& d0 = *g->effect;
            // Drawn once per list and step, so the particles it applies to flicker together. A
            // draw of 0 gives randomAlphaMin and 32767 gives randomAlphaMax.
            alpha = d0.randomAlphaMin +
                    (d0.randomAlphaMax - d0.randomAlphaMin) * static_cast<float>(servlib::crt_random().next() / 32767.0);
        }
        const Effect_t* listEffect = g != nullptr ? g->effect : nullptr;
        while (g != nullptr) {
            // Read first, because freeing the last particle gives the group back and its link can
            // no longer be relied on.
            ParticleGroup_t* following = g->nextInEmitter;
            Effect_t* d = g->effect;
            // Walks a copy of the mask from the lowest bit up: 0b1010 visits slots 1 and 3. A
            // particle that a modifier spawns into this group meanwhile is not in the copy and
            // waits for the next step.
            for (std::uint32_t mask = g->liveMask; mask != 0; mask &= mask - 1) {
                Particle_t& p = m.particles[g->first + std::countr_zero(mask)];
                p.age = static_cast<std::int16_t>(p.age + 1);
                if (p.age > p.lifetime) {
                    // Has to be worked out before ParticleFree, which may hand the whole group
                    // back. It is true when this slot's bit is the only one left.
                    const bool lastOne = g->liveMask == (1u << std::countr_zero(mask));
                    ParticleFree(&p);
                    if (lastOne) break;  // the group went back to the free chain
                    continue;
                }
                // A negative age is a delayed start: the particle only counts up and neither
                // moves, runs modifiers nor adds to the bounds.
                if (p.age < 0) continue;
                for (int c = 0; c < 3; ++c) p.position[c] += p.velocity[c];
                if (d != nullptr) PsRunUpdateModifiers(p, *d);
                if (g->liveMask == 0) break;  // a modifier freed the group's last particle
                // Comes after the modifiers, so the random alpha replaces whatever they put there.
                if (d != nullptr && d->randomAlphaMax > 0.0f) p.colour[3] = alpha;
                maxSize = std::max({maxSize, p.sizeX / 512.0f, p.sizeY / 512.0f});
                // A modifier may have freed the particle just now, and a dead one must not widen
                // the box.
                if (p.flags & PARTICLE_ALIVE) {
                    float w[3];
                    if (p.flags & PARTICLE_WORLD_SPACE)
                        std::memcpy(w, p.position, sizeof w);
                    else
                        PsTransformPoint(e->world, p.position, w);
                    PsBoxAdd(lo, hi, w[0], w[1], w[2], 1.0f);
                    last[0] = w[0];
                    last[1] = w[1];
                    last[2] = w[2];
                    last[3] = 1.0f;
                    anyAlive = true;
                }
            }
            g = following;
        }
        if (anyAlive) {
            const float r = maxSize * e->scale;
            float ext[4] = {r, r, r, r};
            // For type 4 with an axisType of 0 to 2, the size padding is left out along that axis.
            if (listEffect != nullptr && listEffect->type == 4 && listEffect->axisType >= 0 && listEffect->axisType <= 2) {
                ext[listEffect->axisType] = 0.0f;
                ext[3] = 1.0f;
            }
            PsBoxAdd(lo, hi, last[0] - ext[0], last[1] - ext[1], last[2] - ext[2], last[3] - ext[3]);
            PsBoxAdd(lo, hi, last[0] + ext[0], last[1] + ext[1], last[2] + ext[2], last[3] + ext[3]);
        }
    }
    // The emitter's origin always belongs to the box, even when its particles have drifted away
    // from it.
    PsBoxAdd(lo, hi, e->world._41, e->world._42, e->world._43, e->world._44);
    if (hi.x < lo.x || hi.y < lo.y || hi.z < lo.z) {
        const float in[3] = {0.001f, 0.001f, 0.001f};
        float w[3];
        PsTransformPoint(e->world, in, w);
        lo = hi = Vec4_t{w[0], w[1], w[2], 0.001f};
    } else {
        // Gives each side a length of at least 0.1 by moving the upper corner: 5 to 5 becomes 5 to
        // 5.1. A flat or single-point box thus still has volume.
        hi.x = lo.x + std::max(hi.x - lo.x, 0.1f);
        hi.y = lo.y + std::max(hi.y - lo.y, 0.1f);
        hi.z = lo.z + std::max(hi.z - lo.z, 0.1f);
        hi.w = lo.w + std::max(hi.w - lo.w, 0.1f);
    }
    e->boundsMin = lo;
    e->boundsMax = hi;
}

void ParticlesUpdate(bool simulate, double dt, const Frustum_t* frustum) {
    ParticleManager_t* m = g_particleManager;
    if (m == nullptr || m->declarationCount == 0 || ParticleEmitterCount() == 0) return;
    m->matricesDirty = 1;
    m->drawnParticles = 0;
    m->stepAccumulator += dt;
    const auto n = static_cast<std::int64_t>(m->stepAccumulator / kParticleStepSeconds);
    // Only whole steps are taken out: 2.5 steps' worth of time gives n = 2 and leaves half a step
    // for the next call.
    m->stepAccumulator -= static_cast<double>(n) * kParticleStepSeconds;
    // Each mesh particle's own animation runs with the frame.
    for (Emitter_t* e : ParticleEmitterList()) {
        if (e->effect == nullptr || (e->flags & EMITTER_CULLED)) continue;
        for (ParticleGroup_t* g : e->lists)
            for (; g != nullptr; g = g->nextInEmitter)
                if (g->objects != nullptr)
                    for (int i = 0; i < kParticlesPerGroup; ++i)
                        if (g->objects[i] != nullptr) static_cast<Animation_c*>(g->objects[i])->Advance(dt);
    }
    std::vector<Emitter_t*>& visible = PsVisible();
    // Without a whole step due, or with `simulate` off, the visible list and its counts stay as
    // the last pass left them.
    if (simulate && n > 0) {
        m->steppedEmitters = m->drawnEmitters = m->visibleEmitters = 0;
        visible.clear();
        if (visible.capacity() == 0) visible.reserve(1024);
        // A snapshot: stopping the current emitter destroys only it.
        const std::vector<Emitter_t*> emitters = ParticleEmitterList();
        for (Emitter_t* e : emitters) {
            Effect_t* d = e->effect;
            if (d == nullptr) continue;
            // Uses the bounds of the previous step to decide whether stepping is worthwhile. An
            // emitter outside is frozen, clock included, unless one of the two flags keeps it
            // going.
            const bool outside = frustum != nullptr && PsBoxOutside(*frustum, e->boundsMin, e->boundsMax);
            if (!outside || (e->flags & (EMITTER_ALWAYS_VISIBLE | EMITTER_KEEP_STEPPING))) EmitterStep(dt, e);
            if (e->flags & EMITTER_ALWAYS_VISIBLE) {
                e->flags &= ~EMITTER_CULLED;
                ++m->visibleEmitters;
                visible.push_back(e);
            } else if (frustum != nullptr) {
                // Tested again because the step may have changed the bounds. With a null frustum,
                // only emitters flagged always visible enter the list.
                if (PsBoxOutside(*frustum, e->boundsMin, e->boundsMax)) {
                    e->flags |= EMITTER_CULLED;
                } else {
                    e->flags &= ~EMITTER_CULLED;
                    ++m->visibleEmitters;
                    visible.push_back(e);
                }
            }
            if (d->lifetime != 0 && e->time > d->lifetime) e->flags |= EMITTER_EXPIRED;
            if (e->particleCount == 0) {
                // A stopping emitter is let go only once its last particle is gone. It may be
                // destroyed by this call, hence the `continue`: nothing below may use it.
                if (e->flags & EMITTER_STOPPING) {
                    ParticleEffect_Stop(e, true);
                    continue;
                }
                // The flag keeps the delay from being drawn anew on each step; EmitterStep clears
                // it when emission resumes.
                if (!(e->flags & EMITTER_RESTART_SCHEDULED) && d->restartTime != 0) {
                    std::int32_t delay = d->restartTime;
                    // Equal times would make the span 0 and the remainder undefined. With 30 and
                    // 50 the span is 20, so a draw of 47 gives a delay of 37 and a time of -37;
                    // emission waits until that has counted up to 0.
                    if (d->restartRandTime != d->restartTime) {
                        const std::int32_t span = d->restartRandTime - d->restartTime;
                        delay = d->restartTime + servlib::crt_random().next() % span;
                    }
                    e->flags |= EMITTER_RESTART_SCHEDULED;
                    e->time = -delay;
                }
            }
            // A count of 1 means a single holder of the mesh is left. The animation pointer is
            // cleared before the stop, and this stays last in the loop because the emitter may not
            // outlive the call.
            if (e->mesh != nullptr && e->mesh->refCount() == 1) {
                e->animation = nullptr;
                ParticleEffect_Stop(e, false);
            }
        }
    }
    ParticlePoolStatistics();
    // Runs on each call that gets this far, even without a step. Being stable, it keeps emitters
    // that compare equal in the same order, so they do not swap from frame to frame.
    std::stable_sort(visible.begin(), visible.end(),
                     [](const Emitter_t* a, const Emitter_t* b) { return ParticlesCompareEmitters(a, b) < 0; });
}

// Spawns one particle per character at once, without looking at the emission limit here. The
// frames follow the order 1 to 9, 0, -, +, !, so "-25" gets frames 10, 1 and 4. Other characters
// still take up a particle and keep the frame it was spawned with.
void ParticleSpawnText(Emitter_t* e, const char* text) {
    if (e == nullptr || text == nullptr || text[0] == 0 || e->effect == nullptr) return;
    Effect_t* d = e->effect;
    e->textWidth = 0.0f;
    for (const char* c = text; *c != 0; ++c) {
        Particle_t* p = ParticleSpawn(e, d);
        if (p != nullptr) {
            const char ch = *c;
            if (ch >= '1' && ch <= '9') p->frame = static_cast<std::uint8_t>(ch - '1');
            else if (ch == '0') p->frame = 9;
            else if (ch == '-') p->frame = 10;
            else if (ch == '+') p->frame = 11;
            else if (ch == '!') p->frame = 12;
            e->textWidth += p->sizeX / 512.0f * g_r_aspect + d->letterSpacing;
        }
    }
    // The loop added a spacing after each glyph, so the last one comes off: three glyphs of width
    // 1 with spacing 0.1 make 3.2 at aspect 1.
    e->textWidth -= d->letterSpacing;
}

// The emitters themselves stay and begin emitting again from time 0. The loop runs over the live
// list, so releasing the groups must not remove an emitter from it.
void ParticlesKillAll() {
    if (g_particleManager == nullptr) return;
    for (Emitter_t* e : ParticleEmitterList()) {
        ParticleEffect_ReleaseGroups(e, true);
        e->particleHead = kParticleNone;
        e->time = 0;
        e->emissionAccumulator = 0.0f;
    }
}

// The visible list outlives a step, so an emitter has to be taken out before its memory goes. An
// emitter that is not in the list does no harm.
void ParticleVisibleRemove(Emitter_t* e) {
    std::vector<Emitter_t*>& v = PsVisible();
    v.erase(std::remove(v.begin(), v.end(), e), v.end());
}

std::int32_t ParticleVisibleEmitterCount() { return static_cast<std::int32_t>(PsVisible().size()); }
// The index is not checked: it must lie between 0 and the visible count less one. The order is
// that of the last sort.
Emitter_t* ParticleVisibleEmitter(std::int32_t i) { return PsVisible()[static_cast<std::size_t>(i)]; }

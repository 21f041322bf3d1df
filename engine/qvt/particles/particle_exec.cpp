// The step and collision modifier kinds: the records of a declaration's
// update list, run on every live particle at every step after it moved.
#include "engine/qvt/particles/particle_modifiers.h"
#include "engine/qvt/particles/particle_step.h"
#include "engine/qvt/particles/perlin.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/servlib/maths/random.h"

#include "platform/d3d9_base/d3dx_math.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// Applies one modifier to one particle: a handler takes the particle and the record holding its
// parameters, then moves or recolours the particle, frees it or spawns others. The record's words
// are raw 32-bit values, read as floats through PxF or as integers through PxI. kPxKinds ties type
// ids to handlers and maps parameters to words, so a handler's word indices and its table row must
// change together; ParticleExecKinds hands the table out. State outlives a call in two places: the
// process-wide jitter counter and interpolation frame, cleared by ParticleExecResetState, and
// words that the two carry-keeping spawners write back into their record.
float PxF(const Update_t& u, int i) { return std::bit_cast<float>(u.words[i]); }
std::int32_t PxI(const Update_t& u, int i) { return static_cast<std::int32_t>(u.words[i]); }
// Writes into the record itself, so the value stays for the next call made with the same record,
// whichever particle that call is for.
void PxSetF(Update_t& u, int i, float v) { u.words[i] = std::bit_cast<std::uint32_t>(v); }

// Both ends are inclusive: with words of 5 and 10, ages 5 and 10 still pass. The bounds are
// floats, so the age is converted before comparing.
bool PxInWindow(const Particle_t& p, const Update_t& u, int from, int to) {
    const auto age = static_cast<float>(p.age);
    return age >= PxF(u, from) && age <= PxF(u, to);
}

// Null when there is no particle manager, so handlers have to test the result before using it.
Emitter_t* PxEmitter(const Particle_t& p) { return g_particleManager != nullptr ? Particle_GetEmitter(&p) : nullptr; }
Effect_t* PxEffect(const Particle_t& p) { return g_particleManager != nullptr ? Particle_GetEffect(&p) : nullptr; }

// Hands the particle back with ParticleFree. Handlers call it as their last action, because p must
// not be touched afterwards.
void PxKill(Particle_t& p) { ParticleFree(&p); }

// Converts radians to 16-bit angle units, where 65536 is a full turn: pi/2 gives 16384. Going
// through int32 first lets negative angles wrap: -pi/2 gives -16384, stored as 49152, which is the
// same direction.
std::uint16_t PxAngleStep(float radians) {
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(radians * 32768.0f / 3.14159274f));
}

// Process-wide state of Jittering and Interpolation.
float pxJitterCounter = 0.0f;
// The line along which PxInterpolation lays out a particle list. The head of the list fills it and
// the particles after it read it, so a list has to be run from its head, and to its end before
// another list starts.
struct PxInterpolationFrame {
    float step[3] = {};
    float axes[3][3] = {};
    float base[3] = {};
    // Particles placed since the head; the first one after the head gets 1.
    std::int32_t counter = 0;
} pxInterpolation;

// Pulls a particle towards its list neighbours: word 0 weighs the previous one, word 1 the next.
// With both at 0.25, a particle at 0 between -2 and 10 moves by 2.5 - 0.5 = 2. Positions change in
// place, so a neighbour run later in the same step already sees the moved position.
void PxChain(Particle_t& p, Update_t& u) {
    if (g_particleManager == nullptr) return;
    Particle_t* table = g_particleManager->particles;
    const auto neighbour = [&](std::uint16_t i) -> const Particle_t& {
        if (i == kParticleNone) return p;
        const Particle_t& q = table[i];
        // Positions in different spaces can't be subtracted. Such a neighbour, like a missing one,
        // is replaced by p itself, which makes its pull zero.
        return ((q.flags ^ p.flags) & PARTICLE_WORLD_SPACE) != 0 ? p : q;
    };
    const Particle_t& prev = neighbour(p.prev);
    const Particle_t& next = neighbour(p.next);
    float d[3];
    for (int c = 0; c < 3; ++c)
        d[c] = (next.position[c] - p.position[c]) * PxF(u, 1) + (prev.position[c] - p.position[c]) * PxF(u, 0);
    for (int c = 0; c < 3; ++c) p.position[c] += d[c];
}

// The sine is added to the position at each step, so words 1 to 3 are the largest move per step,
// not the width of the swing. Word 0 is radians per step of age: at pi/2, ages 1, 2 and 3 add +1,
// 0 and -1 times those words.
void PxSinWave(Particle_t& p, Update_t& u) {
    const float s = std::sin(static_cast<float>(p.age) * PxF(u, 0));
    for (int c = 0; c < 3; ++c) p.position[c] += s * PxF(u, 1 + c);
}

// Limits each velocity component on its own, not the length of the vector: words 0 to 2 are the
// lower bounds, 3 to 5 the upper. With -1 and 2, a component of 5 becomes 2 and -3 becomes -1. The
// lower bound is applied last, so it wins if the two cross.
void PxSpeedLimit(Particle_t& p, Update_t& u) {
    for (int c = 0; c < 3; ++c) p.velocity[c] = std::max(PxF(u, c), std::min(PxF(u, 3 + c), p.velocity[c]));
}

// Turns the position about a pivot (words 0 to 2) by fixed yaw, pitch and roll in radians (words 3
// to 5). The turn is repeated on the already turned position, so the angles are per step. The
// velocity is not turned.
void PxCorkScrew(Particle_t& p, Update_t& u) {
    float pivot[3] = {PxF(u, 0), PxF(u, 1), PxF(u, 2)};
    const Effect_t* d = PxEffect(p);
    const Emitter_t* e = PxEmitter(p);
    // With bit 0x4 of the layer word, the pivot is given in the emitter's space and is taken
    // through its world matrix first. Without it, the pivot is used as it stands.
    if (d != nullptr && e != nullptr && (d->layer & 0x4)) {
        const D3DXMATRIX& w = e->world;
        float out[3];
        for (int c = 0; c < 3; ++c)
            out[c] = pivot[0] * w.m[0][c] + pivot[1] * w.m[1][c] + pivot[2] * w.m[2][c] + w.m[3][c];
        // The result is built in a separate array because all three pivot components are needed
        // for each output component.
        std::memcpy(pivot, out, sizeof pivot);
    }
    D3DXMATRIX r;
    D3DXMatrixRotationYawPitchRoll(&r, PxF(u, 3), PxF(u, 4), PxF(u, 5));
    // The offset is taken before the loop writes the position, so the rotation works on the old
    // coordinates throughout.
    const float rel[3] = {p.position[0] - pivot[0], p.position[1] - pivot[1], p.position[2] - pivot[2]};
    for (int c = 0; c < 3; ++c)
        p.position[c] = pivot[c] + rel[0] * r.m[0][c] + rel[1] * r.m[1][c] + rel[2] * r.m[2][c];
}

void PxSizeSpeed(Particle_t& p, Update_t& u) {
    if (!PxInWindow(p, u, 1, 2)) return;
    // Sizes are 16-bit integers in units of 1/512. The cast drops the fraction: 0.01 gives 5.12,
    // stored as 5, and a rate smaller than 1/512 has no effect.
    const auto grow = static_cast<std::int32_t>(PxF(u, 0) * 512.0f);
    p.sizeX = static_cast<std::int16_t>(p.sizeX + grow);
    p.sizeY = static_cast<std::int16_t>(p.sizeY + grow);
    // A size that shrinks below zero ends the particle; exactly zero keeps it.
    if (p.sizeX < 0 || p.sizeY < 0) PxKill(p);
}

// Asks RandomSpread3 for a new change at each step instead of fixing one per particle. Words 3 and
// 7 are not read, and the age window sits in words 8 and 9, matching the gaps in the kind's table
// row.
void PxAcseleration(Particle_t& p, Update_t& u) {
    if (!PxInWindow(p, u, 8, 9)) return;
    const float c[3] = {PxF(u, 0), PxF(u, 1), PxF(u, 2)}, h[3] = {PxF(u, 4), PxF(u, 5), PxF(u, 6)};
    const ParticleVec4 v = RandomSpread3(c, h);
    p.velocity[0] += v.x;
    p.velocity[1] += v.y;
    p.velocity[2] += v.z;
}

void PxRotationSpeed(Particle_t& p, Update_t& u) {
    if (!PxInWindow(p, u, 1, 2)) return;
    const std::uint16_t step = PxAngleStep(PxF(u, 0));
    // The 16-bit cast makes the angle wrap without a range check: 60000 + 10000 becomes 4464.
    p.rotation = static_cast<std::uint16_t>((p.flags & PARTICLE_SPIN_REVERSE) ? p.rotation - step : p.rotation + step);
}

// Adds to red, green, blue and alpha without a limit, so values may leave 0 to 1 while the window
// lasts.
void PxColorSpeed(Particle_t& p, Update_t& u) {
    if (!PxInWindow(p, u, 4, 5)) return;
    for (int c = 0; c < 4; ++c) p.colour[c] += PxF(u, c);
}

// (position x perlinScale + t x perlinSpeed) x frequency, per component.
bool PxPerlinPoint(const Particle_t& p, const Update_t& u, float (&c)[3]) {
    const Effect_t* d = PxEffect(p);
    // A declaration is found only when the manager exists, so this test also covers the use of
    // g_particleManager below.
    if (d == nullptr) return false;
    const auto t = static_cast<float>(g_particleManager->stepAccumulator);
    for (int i = 0; i < 3; ++i) c[i] = (p.position[i] * d->perlinScale[i] + t * d->perlinSpeed[i]) * PxF(u, i);
    return true;
}

// Replaces the alpha instead of adding to it, so earlier alpha changes are lost. Word 3 scales the
// noise and word 4 is the base value.
void PxPerlinAlphaNoise(Particle_t& p, Update_t& u) {
    float c[3];
    if (PxPerlinPoint(p, u, c)) p.colour[3] = PerlinNoise3(c) * PxF(u, 3) + PxF(u, 4);
}

// Shifts the position; the velocity is left alone. Words 0 to 2 serve twice, as sampling frequency
// and as strength per axis, so a zero word both stops movement on that axis and takes the axis out
// of the noise sample.
void PxPerlinVelocityNoise(Particle_t& p, Update_t& u) {
    float c[3];
    if (!PxPerlinPoint(p, u, c)) return;
    // One noise value drives all three axes, so the particle slides back and forth along the
    // direction given by the words.
    const float n = PerlinNoise3(c);
    for (int i = 0; i < 3; ++i) p.position[i] += 2.0f * n * PxF(u, i);
}

// The draw is repeated at each step inside the window, so word 0 is a chance per step, not per
// lifetime.
void PxRandomSpawn(Particle_t& p, Update_t& u) {
    if (!PxInWindow(p, u, 1, 2)) return;
    if (ParticleUnitRandom() <= PxF(u, 0)) ParticleSpawnChildren(&p, u.reference, 0.0f, true);
}

// Fires again at each step while the particle is at or below the height in word 0; the particle
// itself lives on.
void PxGroundSpawn(Particle_t& p, Update_t& u) {
    if (PxF(u, 0) >= p.position[1]) ParticleSpawnChildren(&p, u.reference, 0.0f, true);
}

// Strictly below: a particle exactly at the height is kept, although PxGroundSpawn already fires
// there.
void PxGroundKill(Particle_t& p, Update_t& u) {
    if (PxF(u, 0) > p.position[1]) PxKill(p);
}

// Folds each coordinate into a cell of size s (words 3 to 5) next to the offset o (words 0 to 2).
void PxEverywhere(Particle_t& p, Update_t& u) {
    for (int c = 0; c < 3; ++c) {
        const float o = PxF(u, c), s = PxF(u, 3 + c), x = p.position[c];
        // A coordinate of 0 has no side and a size of 0 no cell: the offset.
        if (x == 0.0f || s == 0.0f) {
            p.position[c] = o;
            continue;
        }
        const float q = x / s;
        // The fraction keeps the sign of q. With o = 0 and s = 5, x = 7 gives q = 1.4 and f = 0.4,
        // so the result is 2 - 5 = -3; x = -7 gives -2 + 5 = 3.
        const float f = q - std::trunc(q);
        const float sign = x > 0.0f ? 1.0f : -1.0f;
        p.position[c] = o + s * f - s * sign;
    }
}

// Rounds to the nearest step and clamps outside 0 to 1: 0.5 gives 128.
std::uint32_t PxChannel(float c) {
    if (c >= 1.0f) return 255;
    if (c <= 0.0f) return 0;
    return static_cast<std::uint32_t>(c * 255.0f + 0.5f);
}

// Colours the particle from a texture laid over a rectangle in space. Words 0 to 2 place the
// rectangle, 3 and 4 scale it, 5 to 7 turn it, and 8 and 9 choose which texels are skipped.
// Particles beside the rectangle keep their colour.
void PxDecaling(Particle_t& p, Update_t& u) {
    auto* texture = dynamic_cast<RenderTexture_c*>(u.texture);
    // Texels are read below as four bytes in A8R8G8B8 order, so other formats are turned away. A
    // null texture also ends here, since the cast then yields null.
    if (texture == nullptr || texture->format() != platform::D3DFMT_A8R8G8B8 || texture->m_pTexture.pHandle == nullptr)
        return;
    platform::IDirect3DTexture9* handle = texture->m_pTexture.pHandle;
    platform::D3DLOCKED_RECT rData{};
    // The lock is taken and given back for a single particle. From here on, the way out must pass
    // UnlockRect, so don't add a return in between.
    const platform::HRESULT locked = handle->LockRect(0, &rData, nullptr, platform::D3DLOCK_READONLY);
    if (locked != platform::D3D_OK) {
        RenderDXAssert("pT->m_pTexture.pHandle->LockRect(0, &rData, NULL, D3DLOCK_READONLY)", "pexec", 588, locked,
                       -1, -1);
        // Nothing was locked: no texel may be read, the particle stays.
        return;
    }
    D3DXMATRIX s, r, t, m;
    D3DXMatrixScaling(&s, PxF(u, 3), PxF(u, 4), 1.0f);
    D3DXMatrixRotationYawPitchRoll(&r, PxF(u, 5), PxF(u, 6), PxF(u, 7));
    D3DXMatrixTranslation(&t, PxF(u, 0), PxF(u, 1), PxF(u, 2));
    // Vectors are rows here, so the product order scale, rotation, translation is also the order
    // in which they act.
    D3DXMatrixMultiply(&m, &s, &r);
    D3DXMatrixMultiply(&m, &m, &t);
    // Points of the rectangle have local z = 0, so the third matrix row is left out.
    const auto corner = [&m](float x, float y, float (&out)[3]) {
        for (int c = 0; c < 3; ++c) out[c] = x * m.m[0][c] + y * m.m[1][c] + m.m[3][c];
    };
    float a[3], b[3], c[3];
    // Three corners of a square from -1 to 1 are enough to span it. Its sides are 2 long, so the
    // scale words are half the width and half the height.
    corner(-1.0f, 1.0f, a);
    corner(-1.0f, -1.0f, b);
    corner(1.0f, 1.0f, c);
    float e1[3], e2[3], rel[3];
    for (int i = 0; i < 3; ++i) {
        e1[i] = b[i] - a[i];
        e2[i] = c[i] - a[i];
        rel[i] = p.position[i] - a[i];
    }
    const auto dot = [](const float* x, const float* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    // Projects the particle onto each edge as a fraction of the edge's length, 0 at corner a and 1
    // at the far end. Distance from the plane drops out, so particles in front of or behind the
    // rectangle are coloured too.
    const float uu = dot(rel, e1) / dot(e1, e1);
    const float vv = dot(rel, e2) / dot(e2, e2);
    // A zero scale makes an edge vanish and the fraction 0/0. That NaN fails the comparisons, so
    // the particle is left as it is.
    if (uu >= 0.0f && uu < 1.0f && vv >= 0.0f && vv < 1.0f && rData.pBits != nullptr) {
        const std::int32_t w = texture->width(), h = texture->height();
        const auto column = std::clamp(static_cast<std::int32_t>(std::fmod(uu, 1.0f) * static_cast<float>(w)), 0, w - 1);
        const auto row = std::clamp(static_cast<std::int32_t>(std::fmod(vv, 1.0f) * static_cast<float>(h)), 0, h - 1);
        std::uint32_t texel = 0;
        // Rows are Pitch bytes apart, which may be more than width times 4, so the row offset must
        // not be computed from the width.
        std::memcpy(&texel, static_cast<const std::uint8_t*>(rData.pBits) + row * rData.Pitch + column * 4, 4);
        const std::uint32_t red = (texel >> 16) & 0xFF, green = (texel >> 8) & 0xFF, blue = texel & 0xFF;
        // The texel's own alpha is ignored. The particle keeps its alpha, rounded to 1/255 steps:
        // 0.5 comes back as 128/255, about 0.502.
        const std::uint32_t alpha = PxChannel(p.colour[3]);
        // Integer brightness weighted 5/8 green, 1/8 red and 2/8 blue. White stays 255, and pure
        // green of 200 gives 125.
        const std::uint32_t lum = (5 * green + red + 2 * blue) / 8;
        const std::int32_t draw = servlib::random_int_in_range(0, 256);
        const std::int32_t mode = PxI(u, 8), threshold = PxI(u, 9);
        // Mode 1 leaves the particle unchanged on texels darker than the threshold; mode 2 skips
        // at random, more often the higher the threshold. Other modes take the texel. The
        // brightness is cast to signed so that a negative threshold compares properly.
        const bool skip = (mode == 1 && static_cast<std::int32_t>(lum) < threshold) || (mode == 2 && draw < threshold);
        if (!skip) {
            constexpr float kInv = 0.0039215689f;
            p.colour[0] = static_cast<float>(red) * kInv;
            p.colour[1] = static_cast<float>(green) * kInv;
            p.colour[2] = static_cast<float>(blue) * kInv;
            p.colour[3] = static_cast<float>(alpha) * kInv;
        }
    }
    const platform::HRESULT unlocked = handle->UnlockRect(0);
    if (unlocked != platform::D3D_OK)
        RenderDXAssert("pT->m_pTexture.pHandle->UnlockRect(0)", "pexec", 682, unlocked, -1, -1);
}

// Takes a fixed amount of speed off per step and keeps the direction. With a rate of 2, a speed of
// 5 goes to 3, then 1, then 0.
void PxSlowing(Particle_t& p, Update_t& u) {
    const float rate = PxF(u, 0), limit = PxF(u, 1);
    const float s = std::sqrt(p.velocity[0] * p.velocity[0] + p.velocity[1] * p.velocity[1] + p.velocity[2] * p.velocity[2]);
    const Emitter_t* e = PxEmitter(p);
    // The limit is measured against the emitter's time, not the particle's age, and zero or less
    // means no limit. Once it is reached, the velocity is cleared at once instead of being left to
    // coast.
    const bool inTime = limit <= 0.0f || (e != nullptr && static_cast<float>(e->time) < limit);
    // For a rate of zero or more this also catches a speed of zero, which keeps the division below
    // from dividing by it.
    if (rate >= s || !inTime) {
        p.velocity[0] = p.velocity[1] = p.velocity[2] = 0.0f;
        return;
    }
    // The speed drops by the rate each step (s > rate > ... here, s > 0).
    const float k = (s - rate) / s;
    for (float& v : p.velocity) v *= k;
}

// A zero vector stays zero instead of turning into NaN.
void PxNormalise(float (&v)[3]) {
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 0.0f)
        for (float& c : v) c /= len;
}

// The output is written component by component, so it must not be the same array as an input.
void PxCross(const float (&a)[3], const float (&b)[3], float (&out)[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Spreads the list on a straight line from the head particle towards the point in words 0 to 2,
// with random sideways offsets sized by words 4 to 6.
void PxInterpolation(Particle_t& p, Update_t& u) {
    PxInterpolationFrame& f = pxInterpolation;
    if (p.prev == kParticleNone) {
        const Emitter_t* e = PxEmitter(p);
        const float n = e != nullptr && e->particleCount > 0 ? static_cast<float>(e->particleCount) : 1.0f;
        const float d[3] = {PxF(u, 0) - p.position[0], PxF(u, 1) - p.position[1], PxF(u, 2) - p.position[2]};
        // With 4 particles, the head at 0 and the target at 8, the step is 2 and the others land
        // at 2, 4 and 6, so the last one stops a step short of the target.
        for (int c = 0; c < 3; ++c) f.step[c] = d[c] / n;
        float a1[3] = {-d[1], d[0], 0.0f};
        // The sideways vector is built from x and y and would be zero for a line along z. This
        // replacement, along x, is still at right angles to the line.
        if (d[0] == 0.0f && d[1] == 0.0f) a1[0] = -d[2], a1[1] = 0.0f;
        float a2[3], a3[3];
        PxCross(d, a1, a2);
        PxCross(d, a2, a3);
        PxNormalise(a1);
        PxNormalise(a2);
        PxNormalise(a3);
        std::memcpy(f.axes[0], a1, sizeof a1);
        std::memcpy(f.axes[1], a2, sizeof a2);
        std::memcpy(f.axes[2], a3, sizeof a3);
        std::memcpy(f.base, p.position, sizeof f.base);
        f.counter = 0;
        // The head only sets up the frame and keeps its own position.
        return;
    }
    const float j3 = ParticleSpreadRandom(PxF(u, 6));
    const float j2 = ParticleSpreadRandom(PxF(u, 5));
    const float j1 = ParticleSpreadRandom(PxF(u, 4));
    // The position is computed anew from the base, so random offsets don't add up over the steps.
    const auto k = static_cast<float>(++f.counter);
    for (int c = 0; c < 3; ++c)
        p.position[c] = f.base[c] + k * f.step[c] + j1 * f.axes[0][c] + j2 * f.axes[1][c] + j3 * f.axes[2][c];
}

// Compares with the emitter's time, so particles of any age go together once the limit is reached,
// new ones included. A limit of 0 turns it off.
void PxTimeKill(Particle_t& p, Update_t& u) {
    const float limit = PxF(u, 0);
    const Emitter_t* e = PxEmitter(p);
    if (limit != 0.0f && e != nullptr && static_cast<float>(e->time) >= limit) PxKill(p);
}

void PxJittering(Particle_t& p, Update_t& u) {
    // The counter is shared by all users of this kind, so it counts calls, not the steps of one
    // particle. With word 3 at 3, three calls raise it from 0 to 3 and the fourth moves its
    // particle and resets it. With 0 or less, each call moves its particle.
    if (pxJitterCounter >= PxF(u, 3)) {
        const float z = ParticleSpreadRandom(PxF(u, 2));
        const float y = ParticleSpreadRandom(PxF(u, 1));
        const float x = ParticleSpreadRandom(PxF(u, 0));
        p.position[0] += x;
        p.position[1] += y;
        p.position[2] += z;
        pxJitterCounter = 0.0f;
    } else {
        pxJitterCounter += 1.0f;
    }
}

void PxTextureAnimation(Particle_t& p, Update_t& u) {
    if (!PxInWindow(p, u, 1, 2)) return;
    // A period of -1 (divisor 0) advances every step, as 0 does.
    const std::int32_t period = PxI(u, 0) + 1;
    // The zero test must come first, or the remainder would divide by zero. With word 0 at 3 the
    // period is 4, so the frame advances at ages 0, 4 and 8.
    if (period != 0 && p.age % period != 0) return;
    const Effect_t* d = PxEffect(p);
    std::int32_t frames = d != nullptr ? d->framesDim * d->framesDim : 1;
    // No frame count (0) acts as one frame per side.
    if (frames <= 0) frames = 1;
    // Frames run row by row over a square sheet and start over after the last: with 4 per side,
    // frame 15 is followed by 0.
    p.frame = static_cast<std::uint8_t>(((p.frame + 1) % 256) % frames);
}

void PxTextureNextFrame(Particle_t& p, Update_t& u) {
    const auto at = static_cast<std::int32_t>(PxF(u, 2));
    // Acts at one exact age only, compared on the age's low 16 bits.
    if (static_cast<std::int32_t>(static_cast<std::uint16_t>(p.age)) != at) return;
    const std::int32_t lo = PxI(u, 0), hi = PxI(u, 1);
    // The upper frame is exclusive: 4 and 8 give 4 to 7. Equal bounds are handled apart because
    // the remainder would divide by zero.
    p.frame = static_cast<std::uint8_t>(hi != lo ? lo + servlib::crt_random().next() % (hi - lo) : lo);
}

// Word 2 is a carry: what ParticleSpawnChildren returns is added to the emission rate in the next
// call. The table row gives no parameter to word 2, which leaves it free for this. The carry
// belongs to the record, so particles run with the same record share it.
void PxAttachedSpawn(Particle_t& p, Update_t& u) {
    if (!PxInWindow(p, u, 0, 1)) return;
    if (u.reference == nullptr) {
        PxSetF(u, 2, 0.0f);
        return;
    }
    PxSetF(u, 2, ParticleSpawnChildren(&p, u.reference, u.reference->emissionRate + PxF(u, 2), true));
}

// Spawns only after the emitter's time has passed its declaration's lifetime. The carry works as
// in PxAttachedSpawn but sits in word 0, which the table row leaves free by putting the reference
// in word 1.
void PxExitNode(Particle_t& p, Update_t& u) {
    if (u.reference == nullptr) {
        PxSetF(u, 0, 0.0f);
        return;
    }
    const Emitter_t* e = PxEmitter(p);
    const Effect_t* d = PxEffect(p);
    if (e == nullptr || d == nullptr || e->time <= d->lifetime) return;
    PxSetF(u, 0, ParticleSpawnChildren(&p, u.reference, u.reference->emissionRate + PxF(u, 0), false));
}

// Draws a new alpha at each step of the window, so the particle flickers instead of keeping one
// random value.
void PxRandomAlpha(Particle_t& p, Update_t& u) {
    if (PxInWindow(p, u, 0, 1)) p.colour[3] = ParticleRangeRandom(PxF(u, 2), PxF(u, 3));
}

// Width and height have separate rates and separate age windows. The size test comes once, after
// both changes, so the particle is freed at most once here.
void PxSizeSpeedXY(Particle_t& p, Update_t& u) {
    if (PxInWindow(p, u, 2, 3)) p.sizeX = static_cast<std::int16_t>(p.sizeX + static_cast<std::int32_t>(PxF(u, 0) * 512.0f));
    if (PxInWindow(p, u, 4, 5)) p.sizeY = static_cast<std::int16_t>(p.sizeY + static_cast<std::int32_t>(PxF(u, 1) * 512.0f));
    if (p.sizeX < 0 || p.sizeY < 0) PxKill(p);
}

// Mirrors v at the plane whose normal is in words 0 to 2. The normal is used as given and must
// have length 1 for the speed to be kept: v = (3, -4, 0) with normal (0, 1, 0) gives d = -4 and
// the result (3, 4, 0).
void PxReflect(const float (&v)[3], const Update_t& u, float (&out)[3]) {
    const float n[3] = {PxF(u, 0), PxF(u, 1), PxF(u, 2)};
    const float d = v[0] * n[0] + v[1] * n[1] + v[2] * n[2];
    for (int c = 0; c < 3; ++c) out[c] = v[c] - 2.0f * d * n[c];
}

void PxBounce(Particle_t& p, Update_t& u) {
    if (ParticleCollide(&p, &u) == 0) return;
    const ParticleCollision_t& hit = ParticleCollideResult();
    // Puts the particle on the contact point before its velocity is mirrored, so it leaves from
    // the surface.
    std::memcpy(p.position, hit.point, sizeof p.position);
    const float v[3] = {p.velocity[0], p.velocity[1], p.velocity[2]};
    PxReflect(v, u, p.velocity);
}

void PxSpawnOnCollision(Particle_t& p, Update_t& u) {
    if (ParticleCollide(&p, &u) == 0) return;
    // The hit point is copied out of the shared result before the new particle is set up, so later
    // changes to that result can't move it.
    const float h[3] = {ParticleCollideResult().point[0], ParticleCollideResult().point[1],
                        ParticleCollideResult().point[2]};
    Emitter_t* e = PxEmitter(p);
    Effect_t* d = PxEffect(p);
    Particle_t* q = ParticleAllocate(e, d);
    if (q == nullptr) return;
    // The slot may hold a dead particle's fields: it starts as an emitted one.
    ParticleInitialise(q, e, d, static_cast<std::uint16_t>(d->rotation[3]));
    // The hit point is in the parent's space, so the new particle has to carry the same space flag
    // for the position to mean the same place.
    q->flags |= p.flags & PARTICLE_WORLD_SPACE;
    std::memcpy(q->position, h, sizeof h);
}

// Call it only right after ParticleCollide reported a hit, because it takes the point from the
// shared result. It returns null when no particle could be spawned.
Particle_t* PxSpawnCopyAt(Particle_t& p) {
    const float h[3] = {ParticleCollideResult().point[0], ParticleCollideResult().point[1],
                        ParticleCollideResult().point[2]};
    Particle_t* q = ParticleSpawnFromParent(PxEmitter(p), PxEffect(p), &p, true);
    if (q != nullptr) std::memcpy(q->position, h, sizeof h);
    return q;
}

void PxSpawnCopyOnCollision(Particle_t& p, Update_t& u) {
    if (ParticleCollide(&p, &u) != 0) PxSpawnCopyAt(p);
}

// Only the copy gets the mirrored velocity; the particle that hit flies on unchanged.
void PxSpawnBounceOnCollision(Particle_t& p, Update_t& u) {
    if (ParticleCollide(&p, &u) == 0) return;
    const float v[3] = {p.velocity[0], p.velocity[1], p.velocity[2]};
    if (Particle_t* q = PxSpawnCopyAt(p)) PxReflect(v, u, q->velocity);
}

void PxKillOnCollision(Particle_t& p, Update_t& u) {
    if (ParticleCollide(&p, &u) != 0) PxKill(p);
}

// Wraps a row's word map in braces. Entry i names the word that receives parameter i, and -1 marks
// an unused entry: the eight parameters of kind 24 go to words 0, 1, 2, 4, 5, 6, 8 and 9, which
// are the ones PxAcseleration reads.
#define PX_W(...) {__VA_ARGS__}
// clang-format off
const ParticleModifierKind_t kPxKinds[] = {
    {19, "particle_exec_Chain", "nn", "particle_exec_Chain /// adds chain update", PX_W(0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0, true, true, PxChain},
    {20, "particle_exec_SinWave", "nnnn", "particle_exec_SinWave /// adds sinwave update", PX_W(0, 1, 2, 3, -1, -1, -1, -1, -1, -1, -1, -1), 0, true, true, PxSinWave},
    {21, "particle_exec_SpeedLimit", "nnnnnn", "particle_exec_SpeedLimit /// adds speed limit update", PX_W(0, 1, 2, 3, 4, 5, -1, -1, -1, -1, -1, -1), 0, true, true, PxSpeedLimit},
    {22, "particle_exec_CorkScrew", "nnnnnn", "particle_exec_CorkScrew /// adds corkscrew effect", PX_W(0, 1, 2, 3, 4, 5, -1, -1, -1, -1, -1, -1), 0, true, true, PxCorkScrew},
    {23, "particle_exec_SizeSpeed", "nnn", "particle_exec_SizeSpeed /// adds sizespeed update", PX_W(0, 1, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0, true, true, PxSizeSpeed},
    {24, "particle_exec_Acseleration", "nnnnnnnn", "particle_exec_Acseleration /// adds gravity update", PX_W(0, 1, 2, 4, 5, 6, 8, 9, -1, -1, -1, -1), 0, true, true, PxAcseleration},
    {25, "particle_exec_RotationSpeed", "nnn", "particle_exec_RotationSpeed /// adds sizespeed update", PX_W(0, 1, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0, true, true, PxRotationSpeed},
    {26, "particle_exec_ColorSpeed", "nnnnnn", "particle_exec_ColorSpeed /// adds extra color speed update", PX_W(0, 1, 2, 3, 4, 5, -1, -1, -1, -1, -1, -1), 0, true, true, PxColorSpeed},
    {27, "particle_exec_PerlinAlphaNoise", "nnnnn", "particle_exec_PerlinAlphaNoise /// adds perlin noise alpha", PX_W(0, 1, 2, 3, 4, -1, -1, -1, -1, -1, -1, -1), 0, true, true, PxPerlinAlphaNoise},
    {28, "particle_exec_RandomSpawn", "nnns", "particle_exec_RandomSpawn /// adds random spawn update", PX_W(0, 1, 2, 3, -1, -1, -1, -1, -1, -1, -1, -1), 0, true, true, PxRandomSpawn},
    {29, "particle_exec_GroundSpawn", "ns", "particle_exec_GroundSpawn /// adds groundspawn update", PX_W(0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0, true, true, PxGroundSpawn},
    {30, "particle_exec_GroundKill", "n", "particle_exec_GroundKill /// adds groundkill update", PX_W(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0, true, true, PxGroundKill},
    {31, "particle_exec_Everywhere", "nnnnnn", "particle_exec_Everywhere /// adds everywhere update", PX_W(0, 1, 2, 3, 4, 5, -1, -1, -1, -1, -1, -1), 0, true, true, PxEverywhere},
    {32, "particle_exec_Decaling", "nnnnnnnnnns", "particle_exec_Decaling /// adds decaling update", PX_W(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1), 0x300, true, true, PxDecaling},
    {33, "particle_exec_Slowing", "nn", "particle_exec_Slowing /// adds slowing effect", PX_W(0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0, true, true, PxSlowing},
    {34, "particle_exec_Interpolation", "nnnnnn", "particle_exec_Interpolation /// adds interpolation effect", PX_W(0, 1, 2, 4, 5, 6, -1, -1, -1, -1, -1, -1), 0, true, true, PxInterpolation},
    {35, "particle_exec_TimeKill", "n", "particle_exec_TimeKill /// adds timekill effect", PX_W(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0, true, true, PxTimeKill},
    {36, "particle_exec_Jittering", "nnnn", "particle_exec_Jittering /// adds jittering to particle position", PX_W(0, 1, 2, 3, -1, -1, -1, -1, -1, -1, -1, -1), 0, true, true, PxJittering},
    {37, "particle_exec_PerlinVelocityNoise", "nnn", "particle_exec_PerlinVelocityNoise /// adds perlin noise velocity", PX_W(0, 1, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0, true, true, PxPerlinVelocityNoise},
    {45, "particle_exec_TextureAnimation", "nnn", "particle_exec_TextureAnimation /// make texture animation", PX_W(0, 1, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0x1, true, true, PxTextureAnimation},
    {46, "particle_exec_TextureNextFrame", "nnn", "particle_exec_TextureNextFrame /// set rnadom animation frame", PX_W(0, 1, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0x3, true, true, PxTextureNextFrame},
    {47, "particle_exec_AttachedSpawn", "nns", "particle_exec_AttachedSpawn /// adds attached spawn update", PX_W(0, 1, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0, true, true, PxAttachedSpawn},
    {48, "particle_exec_ExitNode", "s", "particle_exec_ExitNode /// adds exit node update", PX_W(1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0, true, true, PxExitNode},
    {50, "particle_exec_RandomAlpha", "nnnn", "particle_exec_RandomAlpha /// adds random alpha update", PX_W(0, 1, 2, 3, -1, -1, -1, -1, -1, -1, -1, -1), 0, true, true, PxRandomAlpha},
    {52, "particle_exec_SizeSpeedXY", "nnnnnn", "particle_exec_SizeSpeedXY /// adds sizespeedxy update", PX_W(0, 1, 2, 3, 4, 5, -1, -1, -1, -1, -1, -1), 0, true, true, PxSizeSpeedXY},
    {38, "particle_collision_Bounce", "nnn", "particle_collision_Bounce /// adds bounce update", PX_W(0, 1, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0, true, true, PxBounce},
    {39, "particle_collision_SpawnOnCollision", "", "particle_collision_SpawnOnCollision /// adds spawn on collision update", PX_W(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0, true, false, PxSpawnOnCollision},
    {40, "particle_collision_SpawnCopyOnCollision", "", "particle_collision_SpawnCopyOnCollision /// adds copy spawn on collision update", PX_W(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0, true, false, PxSpawnCopyOnCollision},
    {41, "particle_collision_SpawnBounceOnCollision", "", "particle_collision_SpawnBounceOnCollision /// adds bounce spawn on collision update", PX_W(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0, true, false, PxSpawnBounceOnCollision},
    {42, "particle_collision_KillOnCollision", "", "particle_collision_KillOnCollision /// adds kill on collision update", PX_W(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0, true, false, PxKillOnCollision},
};
// clang-format on
#undef PX_W

}  // namespace

// The count may be null if the caller doesn't want it. The table is static, so the pointer stays
// valid and must not be freed.
const ParticleModifierKind_t* ParticleExecKinds(std::size_t* count) {
    if (count != nullptr) *count = std::size(kPxKinds);
    return kPxKinds;
}

// Without this, a half-counted jitter interval and the last interpolation line would carry over to
// whatever runs next. Carries kept in modifier records are not touched.
void ParticleExecResetState() {
    pxJitterCounter = 0.0f;
    pxInterpolation = PxInterpolationFrame{};
}

/*
 * Applies a declaration's spawn modifiers to a new particle and offers every listed modifier kind
 * as a console command. Each kind is a table row that ties an id, a command, a signature and a
 * word layout to an apply function. SpawnKind_c wraps a row to apply a record, print it as a
 * command line, or fill a new record of the current declaration from command arguments. The rows
 * here and those of ParticleExecKinds share one registry, built on first use. Records run in list
 * order, which matters because some functions add to the particle's state and others replace it.
 */
#include "engine/qvt/particles/particle_modifiers.h"

#include "engine/qvt/particles/particle_file.h"
#include "engine/qvt/particles/perlin.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/hw3d/index_buffer.h"
#include "engine/servlib/maths/random.h"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

namespace {


// Parameters are untyped 32-bit words, so the reader picks the type: 0x3F800000 is 1.0 here but
// 1065353216 through PmI. The choice must match the row's intMask, which decides how a command
// stores the word.
float PmF(const Update_t* u, int i) { return std::bit_cast<float>(u->words[i]); }
std::int32_t PmI(const Update_t* u, int i) { return static_cast<std::int32_t>(u->words[i]); }

// Words 0 to 2 are the centre and 4 to 6 the half extents; word 3 is skipped. The result is added,
// so several position modifiers in one list stack up.
void PmBoxPosition(Particle_t& p, Update_t& u) {
    const float c[3] = {PmF(&u, 0), PmF(&u, 1), PmF(&u, 2)}, h[3] = {PmF(&u, 4), PmF(&u, 5), PmF(&u, 6)};
    const ParticleVec4 v = RandomSpread3(c, h);
    p.position[0] += v.x;
    p.position[1] += v.y;
    p.position[2] += v.z;
}
void PmSphericalPosition(Particle_t& p, Update_t& u) {
    // The radius is drawn anew for each particle, base plus spread, before a point is drawn inside
    // a ball of that radius.
    const float r = PmF(&u, 0) + ParticleSpreadRandom(PmF(&u, 1));
    const ParticleVec4 v = RandomPointInBall(r);
    p.position[0] += v.x;
    p.position[1] += v.y;
    p.position[2] += v.z;
}
void PmCylindricalPosition(Particle_t& p, Update_t& u) {
    const float r = PmF(&u, 0) + ParticleSpreadRandom(PmF(&u, 1));
    const ParticleVec4 v = RandomPointInDisc(r);
    // The disc's two coordinates go to x and z, so the disc lies flat and y is left for other
    // modifiers.
    p.position[0] += v.x;
    p.position[2] += v.y;
}
void PmRandomSize(Particle_t& p, Update_t& u) {
    const float s = PmF(&u, 0) + ParticleSpreadRandom(PmF(&u, 1));
    // Sizes are fixed point with 512 steps to a unit: 1.5 becomes 768. Sixteen signed bits hold
    // values just short of 64. Unlike the positions, the size is replaced, not added to.
    p.sizeX = p.sizeY = static_cast<std::int16_t>(static_cast<std::int32_t>(s * 512.0f));
}
void PmBoxVelocity(Particle_t& p, Update_t& u) {
    const float c[3] = {PmF(&u, 0), PmF(&u, 1), PmF(&u, 2)}, h[3] = {PmF(&u, 4), PmF(&u, 5), PmF(&u, 6)};
    const ParticleVec4 v = RandomSpread3(c, h);
    p.velocity[0] += v.x;
    p.velocity[1] += v.y;
    p.velocity[2] += v.z;
}
void PmStarVelocity(Particle_t& p, Update_t& u) {
    // The direction runs from the centre in words 0 to 2 to where the particle is now, so position
    // modifiers have to come earlier in the list to have a say.
    float d[3] = {p.position[0] - PmF(&u, 0), p.position[1] - PmF(&u, 1), p.position[2] - PmF(&u, 2)};
    const float s = PmF(&u, 4) + ParticleSpreadRandom(PmF(&u, 5));
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // At the centre there is no direction: the velocity stays as it is.
    if (len == 0.0f) return;
    // Dividing by the length leaves the speed alone to set the strength: an offset of (3, 0, 4)
    // has length 5, and speed 10 adds (6, 0, 8).
    for (int i = 0; i < 3; ++i) p.velocity[i] += s * (d[i] / len);
}
void PmRandomRotation(Particle_t& p, Update_t& u) {
    const float a = PmF(&u, 0) + ParticleSpreadRandom(PmF(&u, 1));
    // Radians become 16-bit steps, 32768 to half a turn, so a quarter turn is about 16384. A full
    // turn is 65536, which makes the wrap of the unsigned cast below the same as the wrap of the
    // angle.
    const auto step = static_cast<std::int32_t>(a * 32768.0f / 3.14159274f);
    // Reads the flag that PmRandomSpin sets, so that kind only affects this one when it stands
    // earlier in the list.
    const std::int32_t k = (p.flags & PARTICLE_SPIN_REVERSE) ? -1 : 1;
    p.rotation = static_cast<std::uint16_t>(p.rotation + k * step);
}
void PmBoxColor(Particle_t& p, Update_t& u) {
    // Centre in words 0 to 3, half extents in 4 to 7, alpha last in each. The colour is replaced,
    // so of several such records the last one wins.
    const float c[4] = {PmF(&u, 0), PmF(&u, 1), PmF(&u, 2), PmF(&u, 3)};
    const float h[4] = {PmF(&u, 4), PmF(&u, 5), PmF(&u, 6), PmF(&u, 7)};
    const ParticleVec4 v = RandomSpread4(c, h);
    p.colour[0] = v.x;
    p.colour[1] = v.y;
    p.colour[2] = v.z;
    p.colour[3] = v.w;
}
void PmPerlinAlpha(Particle_t& p, Update_t& u) {
    const Effect_t* d = g_particleManager != nullptr ? Particle_GetEffect(&p) : nullptr;
    if (d == nullptr) return;
    const float t = static_cast<float>(g_particleManager->stepAccumulator);
    float c[3];
    // The sample point is the particle's position, scaled per axis, shifted by time. Words 0 to 2
    // weight the declaration's speed on each axis; a weight of 0 stops the drift along it.
    for (int i = 0; i < 3; ++i) c[i] = t * d->perlinSpeed[i] * PmF(&u, i) + p.position[i] * d->perlinScale[i];
    // Word 3 scales the noise and word 4 is added to it; the other three colour channels are not
    // touched.
    p.colour[3] = PerlinNoise3(c) * PmF(&u, 3) + PmF(&u, 4);
}
void PmRandomTime(Particle_t& p, Update_t& u) {
    const auto t = static_cast<std::int16_t>(static_cast<std::int32_t>(PmF(&u, 0) + ParticleSpreadRandom(PmF(&u, 1))));
    // The fraction is cut off first, then a negative result becomes 1: a base of 30 with a draw of
    // -40 gives -10 and so a lifetime of 1.
    p.lifetime = t < 0 ? std::int16_t{1} : t;
}
void PmDelayTime(Particle_t& p, Update_t& u) {
    // Sets the age the particle starts with and leaves its lifetime alone.
    p.age = static_cast<std::int16_t>(static_cast<std::int32_t>(PmF(&u, 0) + ParticleSpreadRandom(PmF(&u, 1))));
}
void PmResetPosition(Particle_t& p, Update_t&) {
    p.position[0] = p.position[1] = p.position[2] = 0.0f;
    // The attach kinds may have set this flag for the position just wiped out, so it goes along
    // with it.
    p.flags &= static_cast<std::uint8_t>(~PARTICLE_WORLD_SPACE);
}
void PmResetVelocity(Particle_t& p, Update_t&) { p.velocity[0] = p.velocity[1] = p.velocity[2] = 0.0f; }
void PmResetRotation(Particle_t& p, Update_t&) { p.rotation = 0; }
// Null when there is no manager, no emitter or no mesh; the mesh kinds then leave the particle
// unchanged. A result that is not null also proves that the manager and the emitter exist, which
// callers rely on.
MeshInstance_c* PmMesh(const Particle_t& p) {
    if (g_particleManager == nullptr) return nullptr;
    const Emitter_t* e = Particle_GetEmitter(&p);
    return e != nullptr ? e->mesh : nullptr;
}
// The index positions of a strip triangle at or after t whose three
// indices differ (false when none is left in the subset).
bool PmStripTriangle(hw3d::IndexBuffer* ib, const MeshFragment_t& f, std::uint32_t t, std::uint32_t (&k)[3]) {
    // The buffer's size is halved to count 16-bit indices. The sum is made in 64 bits, since a
    // large firstIndex plus indexCount could wrap in 32 and pass the test.
    if (ib == nullptr || f.indexCount < 3 || std::uint64_t{f.firstIndex} + f.indexCount > ib->size() / 2) return false;
    const auto* idx = static_cast<const std::uint16_t*>(ib->lock(f.firstIndex, f.indexCount, platform::D3DLOCK_READONLY));
    if (idx == nullptr) return false;
    bool found = false;
    // Triangles that repeat an index have no area and are skipped. With indices 4 5 6 6 7 8 and t
    // = 1, positions 1 and 2 fail and position 3 (6, 7, 8) is taken. The search does not wrap
    // round to the positions before t.
    for (std::uint32_t i = t; i + 2 < f.indexCount; ++i) {
        if (idx[i] != idx[i + 1] && idx[i] != idx[i + 2] && idx[i + 1] != idx[i + 2]) {
            // idx counts from the start of the fragment, so firstIndex is added back to give
            // positions in the whole buffer.
            k[0] = f.firstIndex + i;
            k[1] = k[0] + 1;
            k[2] = k[0] + 2;
            found = true;
            break;
        }
    }
    // The loop leaves by break rather than return so that the buffer is unlocked on either result.
    ib->unlock();
    return found;
}

// Puts the particle on a random triangle of the emitter's mesh and pushes it along the surface
// normal. It picks three index positions, fetches their vertices, then mixes them with random
// weights.
void PmMeshEmission(Particle_t& p, Update_t& u) {
    MeshInstance_c* m = PmMesh(p);
    if (m == nullptr || m->mesh == nullptr) return;
    const Emitter_t* e = Particle_GetEmitter(&p);
    std::uint32_t k[3] = {0, 1, 2};
    // With layer bit 0x10 and a tree, the tree's draw is the position of a triangle's first index,
    // and the next two complete it. Otherwise the code below picks a subset, then a triangle in
    // it.
    if (e->probabilityTree != nullptr && e->effect != nullptr && (e->effect->layer & 0x10)) {
        const std::uint32_t first = e->probabilityTree->Draw();
        k[0] = first;
        k[1] = first + 1;
        k[2] = first + 2;
    } else {
        const std::vector<MeshFragment_t>& subsets = m->mesh->body.fragments;
        // Without subsets there is no triangle to stand on.
        if (subsets.empty()) return;
        // Each subset has the same chance whatever its triangle count, so triangles of small
        // subsets are picked more often.
        const MeshFragment_t& f = subsets[static_cast<std::size_t>(servlib::crt_random().next()) % subsets.size()];
        const bool strips = (m->mesh->body.flags & MeshFlag_Strips) != 0;
        // Twelve indices make ten triangles as a strip but four as a list. The test for at least
        // two keeps the unsigned subtraction from wrapping to a huge number.
        const std::uint32_t triangles = strips ? (f.indexCount >= 2 ? f.indexCount - 2 : 0) : f.indexCount / 3;
        // Zero triangles would mean a division by zero in the remainder, so t stays 0 then.
        const std::uint32_t t = triangles != 0 ? static_cast<std::uint32_t>(servlib::crt_random().next()) % triangles : 0;
        if (strips) {
            if (!PmStripTriangle(m->mesh->indexBuffer, f, t, k)) return;
        } else {
            k[0] = f.firstIndex + 3 * t;
            k[1] = k[0] + 1;
            k[2] = k[0] + 2;
        }
    }
    Vec4_t a, b, c, n;
    // A tree leaf or subset naming no vertex leaves the particle as it is.
    if (!m->GetVertexPosition(&a, k[0]) || !m->GetVertexPosition(&b, k[1]) || !m->GetVertexPosition(&c, k[2]) ||
        !m->GetVertexNormal(&n, k[0]))
        return;
    float wa = static_cast<float>(ParticleUnitRandom());
    float wb = static_cast<float>(ParticleUnitRandom());
    // Two independent weights cover a square, of which the triangle is one half. Mirroring the
    // other half back keeps the third weight from going negative: 0.7 and 0.6 become 0.3 and 0.4,
    // leaving 0.3 for the third corner.
    if (wa + wb > 1.0f) {
        wa = 1.0f - wa;
        wb = 1.0f - wb;
    }
    const float wc = 1.0f - wa - wb;
    // The position is replaced, so what earlier position modifiers added is lost; the velocity
    // below is added to.
    p.position[0] = wa * a.x + wb * b.x + wc * c.x;
    p.position[1] = wa * a.y + wb * b.y + wc * c.y;
    p.position[2] = wa * a.z + wb * b.z + wc * c.z;
    // The normal is that of the first corner only, not a blend of the three, so all points of one
    // triangle are pushed the same way.
    const float speed = PmF(&u, 0);
    p.velocity[0] += speed * n.x;
    p.velocity[1] += speed * n.y;
    p.velocity[2] += speed * n.z;
    // The new position comes straight from the mesh's vertices, so a flag left by an earlier
    // attach kind would no longer fit it.
    p.flags &= static_cast<std::uint8_t>(~PARTICLE_WORLD_SPACE);
}
void PmMeshPosition(Particle_t& p, Update_t&) {
    MeshInstance_c* m = PmMesh(p);
    if (m == nullptr) return;
    const BoundingBox_t* b = m->GetBoundingBox();
    // The midpoint of the bounding box is added: a box from 2 to 6 on x moves the particle by 4.
    p.position[0] += (b->min.x + b->max.x) * 0.5f;
    p.position[1] += (b->min.y + b->max.y) * 0.5f;
    p.position[2] += (b->min.z + b->max.z) * 0.5f;
}
void PmRandomSpin(Particle_t& p, Update_t&) {
    // The low bit of the draw decides. The flag is only ever set here, so a second such record in
    // the list raises the share of reversed particles.
    if (servlib::crt_random().next() & 1) p.flags |= PARTICLE_SPIN_REVERSE;
}
void PmMeshAttachEmission(Particle_t& p, Update_t& u) {
    MeshInstance_c* m = PmMesh(p);
    if (m == nullptr) return;
    Vec4_t a{0, 0, 0, 0};
    m->GetAttachPosition(&a, PmI(&u, 0));
    const Effect_t* d = Particle_GetEffect(&p);
    // With layer bit 0x4 the attach position is added as it is and the particle is marked as being
    // in world space.
    if (d != nullptr && (d->layer & 0x4)) {
        p.position[0] += a.x;
        p.position[1] += a.y;
        p.position[2] += a.z;
        p.flags |= PARTICLE_WORLD_SPACE;
        return;
    }
    // Without that bit the translation of the first palette matrix is taken off: an attach point
    // at x 12 with the matrix at x 10 adds 2.
    const D3DXMATRIX* w = m->GetPaletteEntry(0);
    p.position[0] += a.x - w->_41;
    p.position[1] += a.y - w->_42;
    p.position[2] += a.z - w->_43;
}
void PmTextureStartFrame(Particle_t& p, Update_t& u) {
    // Equal bounds: the upper one is raised for good, in the record.
    if (PmI(&u, 0) == PmI(&u, 1)) u.words[1] = static_cast<std::uint32_t>(PmI(&u, 1) + 1);
    // The upper bound is exclusive: 4 and 8 give frames 4 to 7. Equal bounds of 4 have just become
    // 4 and 5, which gives frame 4 each time, and Write will then print the raised value.
    const std::int32_t lo = PmI(&u, 0), hi = PmI(&u, 1);
    const std::int32_t span = hi - lo;
    std::int32_t f = lo;
    if (span != 0) {
        const std::int32_t r = servlib::crt_random().next();
        f = lo + r % span;
    }
    // Frames are kept in eight bits, so 256 would come out as 0.
    p.frame = static_cast<std::uint8_t>(f);
}
void PmMeshAttachDirectionEmission(Particle_t& p, Update_t& u) {
    MeshInstance_c* m = PmMesh(p);
    if (m == nullptr) return;
    // The attach matrix is one static the next call overwrites: copied.
    const D3DXMATRIX* attach = m->GetAttachMatrix(PmI(&u, 0));
    // No such attach point: no axis to emit along, nothing happens.
    if (attach == nullptr) return;
    const D3DXMATRIX am = *attach;
    Vec4_t a{0, 0, 0, 0};
    m->GetAttachPosition(&a, PmI(&u, 0));
    const float speed = PmF(&u, 1);
    // The matrix's third row plus its translation is the point one step along its z axis; taking
    // off the attach position leaves the direction. It is not normalised, so a scaled matrix also
    // scales the speed.
    const float d[3] = {am._31 + am._41 - a.x, am._32 + am._42 - a.y, am._33 + am._43 - a.z};
    const Effect_t* decl = Particle_GetEffect(&p);
    if (decl != nullptr && (decl->layer & 0x4)) {
        p.position[0] += a.x;
        p.position[1] += a.y;
        p.position[2] += a.z;
        p.flags |= PARTICLE_WORLD_SPACE;
        // Position and velocity are both left in world space here, in step with the flag set
        // above.
        for (int i = 0; i < 3; ++i) p.velocity[i] += speed * d[i];
        return;
    }
    // As in PmMeshAttachEmission, the position is taken relative to the translation of the first
    // palette matrix.
    const D3DXMATRIX& w = *m->GetPaletteEntry(0);
    p.position[0] += a.x - w._41;
    p.position[1] += a.y - w._42;
    p.position[2] += a.z - w._43;
    D3DXMATRIX inv;
    MatrixInverse(&inv, &w);
    const float v[3] = {speed * d[0], speed * d[1], speed * d[2]};
    for (int c = 0; c < 3; ++c)
        p.velocity[c] += v[0] * inv.m[0][c] + v[1] * inv.m[1][c] + v[2] * inv.m[2][c] + inv.m[3][c];
}

void PmRandomSizeAxis(Particle_t& p, Update_t& u) {
    // Same fixed point as PmRandomSize, but each axis has its own base and spread and its own
    // draw: 2.0 by 0.5 gives 1024 and 256.
    p.sizeX = static_cast<std::int16_t>(static_cast<std::int32_t>((PmF(&u, 0) + ParticleSpreadRandom(PmF(&u, 1))) * 512.0f));
    p.sizeY = static_cast<std::int16_t>(static_cast<std::int32_t>((PmF(&u, 2) + ParticleSpreadRandom(PmF(&u, 3))) * 512.0f));
}

// clang-format off
const ParticleModifierKind_t kPmSpawnKinds[] = {
    {1, "particle_spawn_BoxPosition", "nnnnnn", "particle_spawn_BoxPosition /// adds box emission spawn", {0, 1, 2, 4, 5, 6, -1, -1, -1, -1, -1, -1}, 0, false, true, PmBoxPosition},
    {2, "particle_spawn_SphericalPosition", "nn", "particle_spawn_SphericalPosition /// adds spherical emission spawn", {0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 0, false, true, PmSphericalPosition},
    {3, "particle_spawn_CylindrycalPosition", "nn", "particle_spawn_CylindrycalPosition /// adds cylindrical emission spawn", {0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 0, false, true, PmCylindricalPosition},
    {4, "particle_spawn_RandomSize", "nn", "particle_spawn_RandomSize /// adds random size emission spawn", {0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 0, false, true, PmRandomSize},
    {5, "particle_spawn_BoxVelocity", "nnnnnn", "particle_spawn_BoxVelocity /// adds box emission spawn", {0, 1, 2, 4, 5, 6, -1, -1, -1, -1, -1, -1}, 0, false, true, PmBoxVelocity},
    {6, "particle_spawn_StarVelocity", "nnnnn", "particle_spawn_StarVelocity /// adds star velocity spawn", {0, 1, 2, 4, 5, -1, -1, -1, -1, -1, -1, -1}, 0, false, true, PmStarVelocity},
    {7, "particle_spawn_RandomRotation", "nn", "particle_spawn_RandomRotation /// adds random rotation emission spawn", {0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 0, false, true, PmRandomRotation},
    {8, "particle_spawn_BoxColor", "nnnnnnnn", "particle_spawn_BoxColor /// adds box color spawn", {0, 1, 2, 3, 4, 5, 6, 7, -1, -1, -1, -1}, 0, false, true, PmBoxColor},
    {9, "particle_spawn_PerlinAlpha", "nnnnn", "particle_spawn_PerlinAlpha /// adds perlin noise alpha", {0, 1, 2, 3, 4, -1, -1, -1, -1, -1, -1, -1}, 0, false, true, PmPerlinAlpha},
    {10, "particle_spawn_RandomTime", "nn", "particle_spawn_RandomTime /// adds random time emission spawn", {0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 0, false, true, PmRandomTime},
    {11, "particle_spawn_DelayTime", "nn", "particle_spawn_DelayTime /// adds random time emission spawn", {0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 0, false, true, PmDelayTime},
    {12, "particle_spawn_ResetPosition", "", "particle_spawn_ResetPosition /// reset particle position", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 0, false, true, PmResetPosition},
    {13, "particle_spawn_ResetVelocity", "", "particle_spawn_ResetVelocity /// reset particle velocity", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 0, false, true, PmResetVelocity},
    {14, "particle_spawn_ResetRotation", "", "particle_spawn_ResetRotation /// reset particle rotation", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 0, false, true, PmResetRotation},
    {15, "particle_spawn_MeshEmission", "n", "particle_spawn_MeshEmission /// adds mesh emission spawn", {0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 0, false, true, PmMeshEmission},
    {16, "particle_spawn_MeshPosition", "", "particle_spawn_MeshPosition /// spawn particles at mesh center position", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 0, false, true, PmMeshPosition},
    {17, "particle_spawn_RandomSpin", "", "particle_spawn_RandomSpin /// random rotation direction", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 0, false, true, PmRandomSpin},
    {43, "particle_spawn_MeshAttachEmission", "n", "particle_spawn_MeshAttachEmission /// adds attach emission spawn", {0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 0x1, false, true, PmMeshAttachEmission},
    {44, "particle_spawn_TextureStartFrame", "nn", "particle_spawn_TextureStartFrame /// adds texture animation spawn with random frame", {0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 0x3, false, true, PmTextureStartFrame},
    {49, "particle_spawn_MeshAttachDirectionEmission", "nn", "particle_spawn_MeshAttachDirectionEmission /// adds attach emission spawn with direction", {0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 0x1, false, true, PmMeshAttachDirectionEmission},
    {51, "particle_spawn_RandomSizeAxis", "nnnn", "particle_spawn_RandomSizeAxis /// adds random non uniform size emission spawn", {0, 1, 2, 3, -1, -1, -1, -1, -1, -1, -1, -1}, 0, false, true, PmRandomSizeAxis},
};
// clang-format on

class SpawnKind_c final : public SpawnUpdateBase_c, public ConsoleCommand_c {
public:
    // The row is kept by reference, not copied, so the tables passed in must outlive the object.
    explicit SpawnKind_c(const ParticleModifierKind_t& k) : ConsoleCommand_c(k.command, k.signature), kind_(k) {
        description_ = k.help;
    }
    void Apply(Particle_t* p, Update_t* u) override {
        // The flag is tested for each record, so once a modifier clears it, the ones after it in
        // the list do nothing.
        if (p != nullptr && u != nullptr && (p->flags & PARTICLE_ALIVE)) kind_.apply(*p, *u);
    }
    // Prints the arguments in the order Execute takes them. Signature and words run side by side,
    // and the first negative entry ends the list. For a string argument the entry only marks that
    // the argument exists; its value is not used as an index.
    void Write(std::FILE* f, const Update_t* u) override {
        if (!kind_.writesLine || f == nullptr || u == nullptr) return;
        std::fputs(GetName(), f);
        for (int i = 0; i < 12 && kind_.words[i] >= 0; ++i) {
            // A string is a texture name for the decaling kind and the name of another declaration
            // for the rest.
            if (kind_.signature[i] == 's') {
                if (kind_.id == kParticleExecDecaling)
                    std::fprintf(f, " \"%s\"", u->texture != nullptr ? u->texture->GetName() : "");
                else
                    std::fprintf(f, " \"%s\"", u->reference != nullptr ? u->reference->name : "default");
            } else if (kind_.intMask & (1u << i)) {
                // Bit i of the mask counts arguments, not words. A mask of 0x1, as kind 49 has,
                // makes the first argument an integer and the second a float.
                std::fprintf(f, " %d", PmI(u, kind_.words[i]));
            } else {
                std::fprintf(f, " %f", static_cast<double>(PmF(u, kind_.words[i])));
            }
        }
        std::fputc('\n', f);
    }
    void Execute(const ConsoleArgs_c& args, bool&) override {
        // The row decides which list grows. Without a current declaration, or with a full list,
        // there is no slot and the command has no effect.
        Update_t* u = kind_.update ? ParticleDeclaration_AddUpdateModifier() : ParticleDeclaration_AddSpawnModifier();
        if (u == nullptr) return;
        // The slot arrives freshly reset, so words outside the row's layout keep their defaults.
        u->typeId = kind_.id;
        for (int i = 0; i < 12 && kind_.words[i] >= 0; ++i) {
            if (kind_.signature[i] == 's') {
                const char* name = args.GetString(i);
                if (kind_.id == kParticleExecDecaling) {
                    u->texture = name != nullptr && name[0] != 0
                                     ? RenderLoadTexture(name, static_cast<platform::D3DPOOL>(1))
                                     : nullptr;
                } else {
                    char full[64];
                    // The prefix in force is added before the look-up, and nothing is created: a
                    // declaration that is not registered by then leaves a null reference.
                    ParticlePrefixedName(name, full);
                    u->reference = ParticleDeclaration_Find(full);
                }
            } else if (kind_.intMask & (1u << i)) {
                // Stores the bits that PmI reads back: integer 3 is kept as 3, while the float
                // branch keeps 3.0 as 0x40400000 for PmF.
                u->words[kind_.words[i]] = static_cast<std::uint32_t>(args.GetInt(i));
            } else {
                u->words[kind_.words[i]] = std::bit_cast<std::uint32_t>(args.GetFloat(i));
            }
        }
    }
    std::int32_t Id() const { return kind_.id; }

private:
    const ParticleModifierKind_t& kind_;
};

struct PmRegistry {
    PmRegistry() {
        // One object per row serves all records of that kind. It holds no state from a particle,
        // as everything variable is in the Update_t passed in.
        for (const ParticleModifierKind_t& k : kPmSpawnKinds) kinds.push_back(new SpawnKind_c(k));
        std::size_t n = 0;
        const ParticleModifierKind_t* exec = ParticleExecKinds(&n);
        for (std::size_t i = 0; i < n; ++i) kinds.push_back(new SpawnKind_c(exec[i]));
    }
    // The kinds live for the whole run.
    std::vector<SpawnKind_c*> kinds;
};

PmRegistry& PmKinds() {
    // Allocated and never deleted, so no destructor runs at exit and the pointers given to the
    // command sink stay valid.
    static PmRegistry* registry = new PmRegistry;
    return *registry;
}

// The order the declaration commands enter the kinds into the console.
constexpr std::int32_t kPmRegistrationOrder[] = {12, 13, 14, 9,  1,  2,  3,  4,  51, 5,  6,  7,  8,
                                                 10, 11, 15, 16, 17, 43, 49, 44, 19, 20, 22, 21, 23,
                                                 52, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35,
                                                 36, 37, 45, 46, 47, 48, 50, 38, 39, 40, 41, 42};

}  // namespace

SpawnUpdateBase_c* ParticleUpdateTypeById(std::int32_t id) {
    // The step asks for every record of every particle: one table look-up.
    static const auto* byId = [] {
        // Starts out all null, so an id without a kind is found as null rather than as garbage. An
        // id of 64 or more would need a larger table as well as a wider test below.
        auto* table = new std::array<SpawnKind_c*, 64>{};
        for (SpawnKind_c* k : PmKinds().kinds)
            if (k->Id() >= 0 && k->Id() < 64) (*table)[static_cast<std::size_t>(k->Id())] = k;
        return table;
    }();
    // The range test comes first because the id is taken from a record and used as an index.
    return id >= 0 && id < 64 ? (*byId)[static_cast<std::size_t>(id)] : nullptr;
}

// The reverse of ParticleUpdateTypeById, by a linear search. Zero stands for null or an unknown
// type, which works because the kinds in use start at 1.
std::int32_t ParticleUpdateTypeId(const SpawnUpdateBase_c* type) {
    if (type == nullptr) return 0;
    for (SpawnKind_c* k : PmKinds().kinds)
        if (k == type) return k->Id();
    return 0;
}

void ParticlesRegisterModifierCommands(ParticleCommandSink sink, void* context) {
    // The list of ids drives the outer loop, so its order is the order of the sink calls. A kind
    // whose id is missing from that list gets no command, so a new kind has to be entered there
    // too.
    for (std::int32_t id : kPmRegistrationOrder)
        for (SpawnKind_c* k : PmKinds().kinds)
            if (k->Id() == id) sink(k, true, context);
}

ParticleVec4 RandomSpread3(const float centre[3], const float half[3]) {
    // Drawn as z, y, x in separate statements, which fixes the order of the draws; another order
    // would give the same random sequence to other axes.
    const float z = ParticleSpreadRandom(half[2]);
    const float y = ParticleSpreadRandom(half[1]);
    const float x = ParticleSpreadRandom(half[0]);
    return {centre[0] + x, centre[1] + y, centre[2] + z, 0.0f};
}

ParticleVec4 RandomSpread4(const float centre[4], const float half[4]) {
    // The fourth component is drawn first, then the rest as in RandomSpread3; for a colour that
    // means alpha comes before blue.
    const float w = ParticleSpreadRandom(half[3]);
    const float z = ParticleSpreadRandom(half[2]);
    const float y = ParticleSpreadRandom(half[1]);
    const float x = ParticleSpreadRandom(half[0]);
    return {centre[0] + x, centre[1] + y, centre[2] + z, centre[3] + w};
}

ParticleVec4 RandomVectorInRange(float lo, float hi) {
    const float z = ParticleRangeRandom(lo, hi);
    const float y = ParticleRangeRandom(lo, hi);
    const float x = ParticleRangeRandom(lo, hi);
    return {x, y, z, 1.0f};
}

ParticleVec4 RandomPointInBall(float r) {
    // A radius read from a file may be no number at all: no draw would ever
    // fall inside.
    if (!std::isfinite(r)) return {0.0f, 0.0f, 0.0f, 1.0f};
    for (;;) {
        // Draws from the enclosing cube until a point falls inside the ball. The ball fills about
        // 52 percent of the cube, so about two rounds are usual, and points do not bunch at the
        // centre as they would with a random direction and length.
        const ParticleVec4 v = RandomVectorInRange(-r, r);
        if (v.x * v.x + v.y * v.y + v.z * v.z <= r * r) return v;
    }
}

ParticleVec4 RandomPointInDisc(float r) {
    if (!std::isfinite(r)) return {0.0f, 0.0f, 0.0f, 0.0f};
    for (;;) {
        const float a = ParticleSpreadRandom(r);
        const float b = ParticleSpreadRandom(r);
        // The same method on a square, of which the disc fills about 79 percent. The second draw
        // becomes x and the first y.
        if (a * a + b * b <= r * r) return {b, a, 0.0f, 0.0f};
    }
}

// The particle must carry PARTICLE_ALIVE before this call, or Apply skips each record.
void ParticleRunSpawnModifiers(Particle_t* particle, Effect_t* declaration) {
    if (particle == nullptr || declaration == nullptr) return;
    // Caps the count at the size of the array; a negative count runs no round at all.
    const std::int32_t n = std::min(declaration->spawnModifierCount, Effect_t::kModifiers);
    for (std::int32_t i = 0; i < n; ++i) {
        // Taken by reference because a kind may change its own record, as PmTextureStartFrame does
        // with equal bounds.
        Update_t& u = declaration->spawnModifiers[i];
        // A record whose id has no kind is passed over and the rest still run.
        if (SpawnUpdateBase_c* kind = ParticleUpdateTypeById(u.typeId)) kind->Apply(particle, &u);
    }
}

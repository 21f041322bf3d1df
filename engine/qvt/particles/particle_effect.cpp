/*
 * Keeps two stores: loaded effect files, found by name, and live emitters in pool blocks. A file
 * name leads to a record, the record to its main declaration, and ParticleEffect_SetDeclaration
 * ties that to an emitter, which holds only a pointer to it. The mesh should be attached after the
 * declaration, which decides about attach points and the triangle tree. ParticleEffect_Stop either
 * destroys an emitter at once or leaves it marked as stopping while particles remain.
 */
#include "engine/qvt/particles/particle_effect.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/kernel/memory/pool.h"
#include "engine/qvt/particles/particle_file.h"
#include "engine/qvt/particles/particle_module.h"
#include "engine/qvt/particles/particle_step.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/servlib/text/string_hash.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

// Loaded files by name; the keys are the records' own name fields.
struct ParticleRecordTable {
    StringHash_T<4096, ParticleRecord_t*> byName;
    // Owns the records. Holding them by pointer keeps each one at a fixed address while the vector
    // grows, which both the keys in byName and the pointers given to callers depend on.
    std::vector<std::unique_ptr<ParticleRecord_t>> records;
};

// Returns the holder itself and not the table, so that ParticleFreeRecords can swap in a new one.
// References to the table must not be kept across that call.
std::unique_ptr<ParticleRecordTable>& ParticleRecordsHolder() {
    static std::unique_ptr<ParticleRecordTable> table = std::make_unique<ParticleRecordTable>();
    return table;
}

struct ParticleEmitterPool {
    ParticleEmitterPool() { pool.Init(2048, sizeof(Emitter_t)); }
    Pool_c pool;
    // The emitters now constructed in the pool. Create adds to it and ParticleEmitterDestroy
    // removes from it; counting and the calls that act on all emitters rely on it.
    std::vector<Emitter_t*> live;
};

// Created on first use and never deleted, so emitters can still be destroyed while static objects
// are going away.
ParticleEmitterPool& ParticleEmitters() {
    static ParticleEmitterPool* emitters = new ParticleEmitterPool;
    return *emitters;
}

// Kills every particle of one list; the emptied groups go back to the
// free chain as their last particle dies.
void ParticleEmitterFreeList(Emitter_t* emitter, int list) {
    ParticleManager_t* m = g_particleManager;
    if (m == nullptr) return;
    while (ParticleGroup_t* g = emitter->lists[list]) {
        // Works on a copy of the live mask and clears its lowest set bit each round: mask 1010 in
        // binary with first = 64 frees particles 65 and 67. The head of the list is tested again
        // each time, because freeing the last particle also frees the group, and g must not be
        // used after that.
        for (std::uint32_t mask = g->liveMask; mask != 0 && emitter->lists[list] == g; mask &= mask - 1)
            ParticleFree(&m->particles[g->first + std::countr_zero(mask)]);
        // Without this, an empty group would stay at the head and the outer loop would never end.
        if (emitter->lists[list] == g) ParticleGroupFree(g);  // a group with no live particle
    }
}

// Undoes everything tied to the emitter before its memory goes back. The particles go first, since
// freeing them reads the emitter's lists. The pointer is invalid afterwards.
void ParticleEmitterDestroy(Emitter_t* emitter) {
    for (int i = 0; i < Emitter_t::kLists; ++i) ParticleEmitterFreeList(emitter, i);
    ParticleVisibleRemove(emitter);
    ParticleEmitterPool& p = ParticleEmitters();
    for (std::size_t i = 0; i < p.live.size(); ++i)
        if (p.live[i] == emitter) {
            p.live.erase(p.live.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    // The emitter's mesh reference goes (the instance with it when it was
    // the last), and its tree.
    if (emitter->mesh != nullptr) emitter->mesh->Release();
    emitter->mesh = nullptr;
    emitter->probabilityTree.reset();
    emitter->animation = nullptr;
    // The emitter was built by placement new inside a pool block, so its destructor is called by
    // hand and the pool takes the block back.
    emitter->~Emitter_t();
    p.pool.Free(emitter, false);
}

}  // namespace

float particle_global_bias = 0.0f;

// ---------------------------------------------------------------------------
// Records

ParticleRecord_t* ParticleAddRecord(const char* fileName) {
    if (fileName == nullptr || fileName[0] == 0) return nullptr;
    // Looked up as stored: names keep 63 characters.
    char key[sizeof ParticleRecord_t::name];
    // Names that agree in their first 63 characters share one record, and the file is opened under
    // the cut name too.
    std::snprintf(key, sizeof key, "%s", fileName);
    const auto& table = std::as_const(ParticleRecordsHolder()->byName);
    const auto* slot = table.find(key);
    if (slot != nullptr && slot->value != nullptr) {
        // Each further request for a loaded file adds one to the count, which ParticleInsertRecord
        // starts at 1: two requests give 2.
        ++slot->value->references;
        return slot->value;
    }
    ParticleEffectGroup_t group;
    // A failed read stores nothing, so the next request for the same name tries the file again.
    if (!ParticleReadFile(key, group)) return nullptr;
    const Vec4_t lo{group.boundsMin[0], group.boundsMin[1], group.boundsMin[2], 0.0f};
    const Vec4_t hi{group.boundsMax[0], group.boundsMax[1], group.boundsMax[2], 0.0f};
    return ParticleInsertRecord(key, group.mainEffect, lo, hi);
}

// Adds a record for a declaration that already exists, without reading a file. It answers null for
// an empty name or when the table does not take the name, and the new record is then destroyed.
ParticleRecord_t* ParticleInsertRecord(const char* fileName, Effect_t* mainEffect, const Vec4_t& boundsMin,
                                       const Vec4_t& boundsMax) {
    if (fileName == nullptr || fileName[0] == 0) return nullptr;
    ParticleRecordTable& table = *ParticleRecordsHolder();
    auto record = std::make_unique<ParticleRecord_t>();
    std::size_t n = 0;
    for (; n < sizeof record->name - 1 && fileName[n] != 0; ++n) record->name[n] = fileName[n];
    record->name[n] = 0;
    record->mainEffect = mainEffect;
    record->boundsMin = boundsMin;
    record->boundsMax = boundsMax;
    record->references = 1;
    // The key passed is the record's own copy of the name, because the caller's string may not
    // live as long as the table.
    if (table.byName.insert(record.get(), record->name) != StringHash_T<4096, ParticleRecord_t*>::inserted)
        return nullptr;
    table.records.push_back(std::move(record));
    return table.records.back().get();
}

// Pointers obtained from ParticleAddRecord or ParticleInsertRecord dangle after this call,
// whatever their reference count.
void ParticleFreeRecords() { ParticleRecordsHolder() = std::make_unique<ParticleRecordTable>(); }

// ---------------------------------------------------------------------------
// Instances

Emitter_t::Emitter_t() {
    platform::D3DXMatrixIdentity(&placement);
    platform::D3DXMatrixIdentity(&world);
    platform::D3DXMatrixIdentity(&local);
    platform::D3DXMatrixIdentity(&previousWorld);
    platform::D3DXMatrixIdentity(&worldView);
    // An inverted, empty box: taking the minimum and maximum with a first point at x = 3 gives 3
    // for both ends.
    boundsMin = Vec4_t{FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
    boundsMax = Vec4_t{-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
}

// Answers null when the pool has no block to give. The new emitter has no declaration yet, and it
// is given up through ParticleEffect_Stop, not with delete.
Emitter_t* Emitter_t::Create() {
    ParticleEmitterPool& p = ParticleEmitters();
    void* block = p.pool.Alloc(false);
    if (block == nullptr) return nullptr;
    auto* emitter = new (block) Emitter_t;
    p.live.push_back(emitter);
    return emitter;
}

std::int32_t ParticleEmitterCount() { return static_cast<std::int32_t>(ParticleEmitters().live.size()); }
// Returns a copy, so the caller may stop emitters while walking it; entries for destroyed emitters
// then dangle.
std::vector<Emitter_t*> ParticleEmitterList() { return ParticleEmitters().live; }

bool ParticleEffect_AttachRecord(Emitter_t* emitter, const ParticleRecord_t* record) {
    if (record == nullptr || record->mainEffect == nullptr) return false;
    ParticleEffect_SetDeclaration(emitter, record->mainEffect);
    return true;
}

// With a null emitter this only loads the file and counts a reference, which lets a caller load an
// effect ahead of its use.
ParticleRecord_t* ParticleEffect_AttachByName(Emitter_t* emitter, const char* fileName) {
    ParticleRecord_t* record = ParticleAddRecord(fileName);
    if (record == nullptr || record->mainEffect == nullptr) return nullptr;
    if (emitter != nullptr) ParticleEffect_SetDeclaration(emitter, record->mainEffect);
    return record;
}

// Starts the emitter on a declaration. With an emission rate of 0.25 the accumulator begins at
// 0.75, one addition of the rate short of 1.
void ParticleEffect_SetDeclaration(Emitter_t* emitter, Effect_t* declaration) {
    if (declaration == nullptr) return;
    emitter->effect = declaration;
    // Time starts below zero by the delay: a delay of 500 gives -500, so the delay is over when
    // time reaches 0.
    emitter->time = -declaration->delayTime;
    // The first step that emits emits at once.
    emitter->emissionAccumulator = 1.0f - declaration->emissionRate;
    if (EffectFinishesOnStop(declaration)) emitter->flags |= EMITTER_FINISH_ON_STOP;
    if (declaration->layer & 0x200) emitter->flags |= EMITTER_KEEP_STEPPING;
}

// Both flags change together here, while ParticleEffect_Stop clears only the pause: a deactivated
// emitter left to finish keeps its hidden flag.
void ParticleEffect_SetActive(Emitter_t* emitter, bool active) {
    if (active)
        emitter->flags &= ~(EMITTER_PAUSED | EMITTER_HIDDEN);
    else
        emitter->flags |= EMITTER_PAUSED | EMITTER_HIDDEN;
}

void ParticleEffect_SetLayerMask(Emitter_t* emitter, std::uint32_t mask) { emitter->layerMask = mask; }

void ParticleEffect_SetDrawOrder(Emitter_t* emitter, std::int32_t order) { emitter->drawOrder = order; }

// Not the same as a fresh start: time goes to 0 and skips the delay, and the accumulator loses the
// head start ParticleEffect_SetDeclaration gives it.
void ParticleEffect_ResetTime(Emitter_t* emitter) {
    emitter->time = 0;
    emitter->emissionAccumulator = 0.0f;
}

// Takes the placement from a matrix but removes its scale, measured as the length of the first
// row: a row (0, 2, 0) becomes (0, 1, 0). This assumes the same scale on all axes and a first row
// that is not zero. The emitter's size comes from ParticleEffect_SetScale alone.
void ParticleEffect_SetTransform(Emitter_t* emitter, const D3DXMATRIX* m) {
    const float length = std::sqrt(m->_11 * m->_11 + m->_12 * m->_12 + m->_13 * m->_13);
    const float f = 1.0f / length;
    D3DXMATRIX& p = emitter->placement;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) p.m[row][col] = m->m[row][col] * f;
        p.m[row][3] = m->m[row][3];
    }
    // The translation row is copied undivided, since removing the scale must not move the emitter.
    for (int col = 0; col < 4; ++col) p.m[3][col] = m->m[3][col];
    // Scale comes first and placement second, so the scale does not affect the position: with
    // scale 2 and a translation of 10, the world translation is still 10.
    platform::D3DXMatrixMultiply(&emitter->world, &emitter->local, &emitter->placement);
    // On the first placement the previous position is set to the current one, so the emitter does
    // not appear to have travelled from its default position.
    if (!emitter->placed) {
        emitter->previousTranslation = Vec4_t{m->_41, m->_42, m->_43, m->_44};
        emitter->placed = 1;
    }
}

void ParticleEffect_SetScale(Emitter_t* emitter, float scale) {
    emitter->scale = scale;
    platform::D3DXMatrixScaling(&emitter->local, scale, scale, scale);
    platform::D3DXMatrixMultiply(&emitter->world, &emitter->local, &emitter->placement);
}

// Kills the particles of the emitter's lists but keeps the emitter. Without `all`, only lists
// whose declaration has layer bit 0x20 are released, and a list without a declaration is kept; a
// culled emitter loses everything.
void ParticleEffect_ReleaseGroups(Emitter_t* emitter, bool all) {
    if (emitter->flags & EMITTER_CULLED) all = true;
    for (int i = 0; i < Emitter_t::kLists; ++i) {
        if (emitter->listCounts[i] == 0) continue;
        const Effect_t* declaration = emitter->listEffects[i];
        if (!all && (declaration == nullptr || !(declaration->layer & 0x20))) continue;
        ParticleEmitterFreeList(emitter, i);
        // Counts kept without the module's table.
        emitter->particleCount -= emitter->listCounts[i];
        // The subtraction above reads the count after the free, so particles already counted off
        // are not taken twice. Zeroing it makes a second release skip this list.
        emitter->listCounts[i] = 0;
    }
}

// Callers must treat the pointer as lost, since nothing tells them whether the emitter was
// destroyed. Particles are released first, so an emitter left with none is destroyed even if it is
// marked to finish.
void ParticleEffect_Stop(Emitter_t* emitter, bool now) {
    ParticleEffect_ReleaseGroups(emitter, now);
    emitter->flags |= EMITTER_STOPPING;
    if ((emitter->flags & EMITTER_FINISH_ON_STOP) && emitter->particleCount > 0 && !now) {
        // The remaining particles live out their lives.
        emitter->flags &= ~EMITTER_PAUSED;
        return;
    }
    ParticleEmitterDestroy(emitter);
}

void ParticleEffect_ReleaseAllEmitterGroups() {
    for (Emitter_t* e : ParticleEmitters().live) ParticleEffect_ReleaseGroups(e, true);
}

// Each destroy erases the emitter from the live list, so the loop takes the last entry until none
// is left; an iterator would be invalidated by the erase.
void ParticleEffect_DestroyAll() {
    ParticleEmitterPool& p = ParticleEmitters();
    while (!p.live.empty()) ParticleEmitterDestroy(p.live.back());
}

// ---------------------------------------------------------------------------
// Mesh emission

void ParticleAttachMesh(Emitter_t* emitter, MeshInstance_c* mesh, bool force) {
    if (emitter == nullptr) return;
    if (mesh != emitter->mesh) {
        // The new reference is taken before the old one goes: the same
        // instance can never be destroyed on the way.
        if (mesh != nullptr) mesh->addRef();
        if (emitter->mesh != nullptr) emitter->mesh->Release();
        emitter->mesh = mesh;
        // The animation went with the previous mesh, so it is dropped, without a release.
        // Attaching the same mesh again keeps it, but still looks up the attach point and the tree
        // anew.
        emitter->animation = nullptr;
    }
    if (mesh != nullptr)
        ParticleEffect_FindAttachPoint(emitter);
    else
        emitter->attachTarget = nullptr;
    // Dropped before the early return below, so a tree never outlives a change to a mesh that
    // loads none.
    emitter->probabilityTree.reset();
    if (emitter->effect == nullptr || mesh == nullptr || ((emitter->effect->layer & 0x10u) == 0 && !force)) return;
    char base[260];
    mesh->GetMeshBaseName(base);
    char name[272];
    // The base name has at most 259 characters, so with the four of ".ptm" and the terminator it
    // needs 264 bytes and fits.
    std::snprintf(name, sizeof name, "%s.ptm", base);
    File_c* file = FileOpenByName(name);
    if (file == nullptr) return;  // no tree: mesh emission draws triangles uniformly
    Readable_c archive(file->GetData(), file->GetSize(), file->GetName(), kProbabilityTreeVersion);
    if (archive.Open()) {
        auto tree = std::make_unique<ProbabilityTree_c>();
        // The tree is kept only when the whole read succeeded; a partly read one is discarded and
        // the emitter stays without a tree.
        if (tree->Read(archive) && !archive.HasError()) emitter->probabilityTree = std::move(tree);
    }
    // The archive reads from the file's own data, so it is closed before the file.
    archive.Close();
    FileClose(file);
}

// Looks for mesh-attach modifiers in the declaration and points the emitter at the matrix they
// name. The target comes from the mesh, so ParticleAttachMesh calls this again for each mesh it is
// given.
void ParticleEffect_FindAttachPoint(Emitter_t* emitter) {
    if (emitter == nullptr || emitter->effect == nullptr) return;
    const Effect_t& declaration = *emitter->effect;
    // The stored count is limited to the array size, so a negative or too large value cannot lead
    // the loop outside it.
    const std::int32_t count = std::clamp(declaration.spawnModifierCount, 0, Effect_t::kModifiers);
    for (std::int32_t i = 0; i < count; ++i) {
        const Update_t& modifier = declaration.spawnModifiers[i];
        if (modifier.typeId != kParticleSpawnMeshAttachEmission) continue;
        emitter->flags |= EMITTER_FOLLOW_TARGET;
        // There is no break, so with several such modifiers the last one decides. Without a mesh
        // the follow flag is still set, but the target is null.
        emitter->attachTarget = emitter->mesh != nullptr
                                    ? emitter->mesh->GetAttachMatrix(static_cast<std::int32_t>(modifier.words[0]))
                                    : nullptr;
    }
}

/*
 * Owns the storage of the particle system and its table of named declarations. Particles lie in
 * one fixed array cut into groups of 32; a free group is handed to one emitter and one declaration
 * and linked into a list of each. ParticleAllocate takes a slot from such a group, fetching
 * another group when none has room, and ParticleFree gives back the slot and, with the last live
 * one, the group. Declarations come from a pool, are registered under their names, and are emptied
 * of groups when deleted. Initialize builds the shared manager and Shutdown undoes it, so the
 * storage exists only in between.
 */
#include "engine/qvt/particles/particle_module.h"

#include "engine/hw3d/index_buffer.h"
#include "engine/qvt/geom/geom_module.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/memory/pool.h"
#include "engine/qvt/kernel/sine_table.h"
#include "engine/qvt/particles/particle_commands.h"
#include "engine/qvt/particles/particle_file.h"
#include "engine/qvt/particles/particle_modifiers.h"
#include "engine/qvt/particles/perlin.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/render/render_module.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/text/string_hash.h"
#include "engine/zv/memory.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <utility>
#include <new>
#include <utility>

// The manager's private half, created and deleted together with it. The pools must outlive the
// declarations and groups that hold their blocks, so it goes late in Shutdown.
struct ParticleManagerState {
    // The keys are the names inside the declarations themselves.
    StringHash_T<4096, Effect_t*> declarations;
    // Newest first.
    std::list<Effect_t*> declarationList;
    // Memory of the declarations, registered or not; blocks are constructed and destroyed in place
    // by ParticleDeclaration_New and ParticleDeclaration_Delete.
    Pool_c effectPool;
    // The per-particle object blocks of groups of mesh-animation
    // declarations: 32 pointers, 256 bytes.
    PoolGroup_c objectBlocks;
};

// Null before Initialize and again after Shutdown; the allocation and declaration functions test
// it and then do nothing or return null.
ParticleManager_t* g_particleManager = nullptr;

namespace {

ModuleParticles_c g_moduleParticles;

// One bit per slot of a group, so this value means that its 32 slots are taken.
constexpr std::uint32_t kParticleFullMask = 0xFFFFFFFFu;

// The list an emitter keeps for a declaration; -1 outside the 16.
int ParticleListOf(const Effect_t* declaration) {
    const std::int32_t i = declaration->groupIndex;
    return (i >= 0 && i < Emitter_t::kLists) ? i : -1;
}

// Groups cover the particle array in consecutive runs, so a division finds the owner: with 32 to a
// group, particle 67 belongs to group 2. The index must be valid; it is not checked here.
ParticleGroup_t* ParticleGroupOfIndex(std::int32_t index) {
    return &g_particleManager->groups[index / kParticlesPerGroup];
}

// A zero-filled, 16-byte aligned table, or std::bad_alloc, so callers need not test for null. No
// constructors run: T must be usable as plain zero bytes, and the table goes back through
// zv::freeAligned.
template <class T>
T* ParticleAllocTable(std::int32_t count) {
    void* block = zv::allocAligned(16, sizeof(T) * static_cast<std::size_t>(count));
    if (block == nullptr) throw std::bad_alloc();
    std::memset(block, 0, sizeof(T) * static_cast<std::size_t>(count));
    return static_cast<T*>(block);
}

// Writes the constant index pattern once, since it does not depend on the particles drawn. Quad k
// uses vertices 4k to 4k+3 as two triangles sharing a diagonal: k = 1 gives 4, 5, 6 and 4, 6, 7.
// When the lock fails the buffer is left unwritten.
void ParticleFillIndices(hw3d::IndexBuffer* buffer, std::uint32_t count, bool quads) {
    auto* p = static_cast<std::uint16_t*>(buffer->lock(0, count, 0));
    if (p == nullptr) return;
    if (quads) {
        for (std::uint32_t k = 0; k < count / 6; ++k) {
            const auto v = static_cast<std::uint16_t>(4 * k);
            const std::uint16_t six[6] = {v, static_cast<std::uint16_t>(v + 1), static_cast<std::uint16_t>(v + 2), v,
                                          static_cast<std::uint16_t>(v + 2), static_cast<std::uint16_t>(v + 3)};
            std::memcpy(p + 6 * k, six, sizeof six);
        }
    } else {
        // Whole triangles only: the last index stays unwritten.
        for (std::uint32_t i = 0; i + 1 < count; ++i) p[i] = static_cast<std::uint16_t>(i);
    }
    buffer->unlock();
}

}  // namespace

ModuleParticles_c* ModuleParticles_c::Instance() { return &g_moduleParticles; }

namespace {
// Kept outside the manager so that a callback set before Initialize is not lost, and one set
// earlier survives a Shutdown and a new Initialize.
ParticleGroundHeightFn pmGroundHeight = nullptr;
}  // namespace

// The list ends with a null entry and is static because the caller receives a pointer to it.
Module_c* const* ModuleParticles_c::Dependencies() {
    static Module_c* const deps[] = {ModuleTimer_c::Instance(),    ModuleConsole_c::Instance(),
                                     ModuleGeom_c::Instance(),     ModuleRender_c::Instance(),
                                     ModulePerlin_c::Instance(),   ModuleProfiler_c::Instance(),
                                     ModuleSinCos_c::Instance(),   nullptr};
    return deps;
}

// The manager is built only when there is none, so a repeated call goes straight to the base
// class. Returns false when its memory cannot be had.
bool ModuleParticles_c::Initialize() {
    if (g_particleManager == nullptr) {
        void* block = zv::allocAligned(16, sizeof(ParticleManager_t));
        if (block == nullptr) return false;
        g_particleManager = new (block) ParticleManager_t;
        g_particleManager->state = new ParticleManagerState;
        g_particleManager->groundHeight = pmGroundHeight;
        // Works on g_particleManager, so the pointer is set first. It also computes groupCount,
        // which the size of the object block pool below is taken from.
        ParticlesCreateResources();
        g_particleManager->state->effectPool.Init(2048, sizeof(Effect_t));
        g_particleManager->state->objectBlocks.Init(static_cast<std::uint32_t>(g_particleManager->groupCount),
                                                    kParticlesPerGroup * sizeof(void*));
        ParticlesRegisterCommands();
    }
    return Module_c::Initialize();
}

// Takes things down from users to storage. Deleting declarations frees their particles and groups,
// which writes to the particle and group tables and to both pools; those tables therefore go
// afterwards, the state with its pools next, and the manager last.
void ModuleParticles_c::Shutdown() {
    Module_c::Shutdown();
    // Without a manager, as on a second Shutdown, there is nothing left to release.
    if (g_particleManager == nullptr) return;
    ParticleToolEventsRelease();
    ParticleFreeRecords();
    ParticleDeclaration_DeleteAll();
    ParticleManagerState* state = g_particleManager->state;
    while (!state->declarationList.empty()) ParticleDeclaration_Delete(state->declarationList.front());
    ParticleEffect_DestroyAll();
    ParticlesReleaseResources();
    delete state;
    g_particleManager->~ParticleManager_t();
    zv::freeAligned(g_particleManager);
    g_particleManager = nullptr;
}

// Both sizes are multiples of the 32-slot group, giving 1024 or 512 groups. At the larger size the
// last group starts at 32736, which still fits the signed 16-bit first field, and the last index
// 32767 fits the 16-bit particle links.
std::int32_t ParticleMaxParticlesFor(std::int32_t picmip) { return picmip == 0 ? 32768 : 16384; }

namespace {
// The serials of the two vertex buffers: another object made later at the
// same address is not ours.
std::uint32_t pmBufferSerials[2] = {};

// Searches the live render objects for this address without reading through the given pointer,
// which may already be dangling. The serial is read from the list node found, so memory is touched
// only when something living is there.
bool ParticleRenderObjectAlive(const hw3d::RenderObject* object, std::uint32_t serial) {
    if (object == nullptr) return false;
    for (zv::ListNodeBase* n = hw3d::RenderObject::list().head(); n != nullptr; n = n->nextNode())
        if (static_cast<const zv::ListNodeBase*>(object) == n)
            return static_cast<const hw3d::RenderObject*>(static_cast<const zv::ListNode<hw3d::RenderObject>*>(n))
                       ->serial() == serial;
    return false;
}
}  // namespace

// Sizes the vertex buffers and the particle storage from the same maxParticles, so that is set
// first. A quad particle has four vertices and a triangle particle three.
void ParticlesCreateResources() {
    ParticleManager_t& m = *g_particleManager;
    m.maxParticles = ParticleMaxParticlesFor(g_r_picmip);
    m.quadVertices = RenderCreateVertexBuffer(4 * m.maxParticles, kParticleVertexSize, kParticleVertexFormat, true,
                                              false);
    m.triangleVertices = RenderCreateVertexBuffer(3 * m.maxParticles, kParticleVertexSize, kParticleVertexFormat,
                                                  true, false);
    // Recorded now because ParticlesReleaseResources must not ask a buffer that may be gone by
    // then; 0 stands for a buffer that was not created.
    pmBufferSerials[0] = m.quadVertices != nullptr ? m.quadVertices->serial() : 0;
    pmBufferSerials[1] = m.triangleVertices != nullptr ? m.triangleVertices->serial() : 0;
    m.quadIndices = hw3d::createIndexBuffer(kParticleQuadIndexCount, false, false);
    m.triangleIndices = hw3d::createIndexBuffer(kParticleTriangleIndexCount, false, false);
    ParticleFillIndices(m.quadIndices, kParticleQuadIndexCount, true);
    ParticleFillIndices(m.triangleIndices, kParticleTriangleIndexCount, false);
    m.drawnParticles = 0;
    m.stepAccumulator = 0.0;
    m.renderWorkTime = 0.0;
    m.renderWorkWord = 0;
    m.vertexFormat = kParticleVertexFormat;
    ParticleStorageCreate();
}


void ParticlesReleaseResources() {
    ParticleManager_t& m = *g_particleManager;
    // Comes before the storage is released, because emitters' lists point into the group table.
    ParticleEffect_ReleaseAllEmitterGroups();
    ParticleStorageRelease();
    // The render device's stop releases every render object, and the module
    // may stop after it: only buffers still on the render object list go.
    if (ParticleRenderObjectAlive(m.quadVertices, pmBufferSerials[0])) RenderReleaseObject(m.quadVertices);
    if (ParticleRenderObjectAlive(m.triangleVertices, pmBufferSerials[1])) RenderReleaseObject(m.triangleVertices);
    // Cleared even when a buffer was not released here, so that no stale pointer remains.
    m.quadVertices = m.triangleVertices = nullptr;
    delete m.quadIndices;
    delete m.triangleIndices;
    m.quadIndices = m.triangleIndices = nullptr;
}

// Chains the groups in index order into the free list: 0 leads to 1, and the last ends in
// kParticleGroupNone. The first allocations thus take groups from the start of the table.
void ParticleStorageCreate() {
    ParticleManager_t& m = *g_particleManager;
    m.groupCount = m.maxParticles / kParticlesPerGroup;
    m.groups = ParticleAllocTable<ParticleGroup_t>(m.groupCount);
    for (std::int32_t i = 0; i < m.groupCount; ++i) {
        ParticleGroup_t& g = m.groups[i];
        g.first = static_cast<std::int16_t>(i * kParticlesPerGroup);
        g.nextFree = i + 1 < m.groupCount ? static_cast<std::uint16_t>(i + 1) : kParticleGroupNone;
    }
    m.freeGroup = 0;
    m.fullGroups = m.emptyGroups = m.partlyUsedGroups = 0;
    m.groupFillPercent = 0.0f;
    m.particles = ParticleAllocTable<Particle_t>(m.maxParticles);
    m.liveParticles = 0;
}

// Frees both tables without visiting emitters or declarations, so links into the groups must have
// been dropped before.
void ParticleStorageRelease() {
    ParticleManager_t& m = *g_particleManager;
    zv::freeAligned(m.groups);
    m.groups = nullptr;
    m.fullGroups = m.emptyGroups = m.partlyUsedGroups = 0;
    m.groupFillPercent = 0.0f;
    // An empty free list makes ParticleGroupAlloc return null instead of indexing the released
    // table.
    m.freeGroup = kParticleGroupNone;
    m.liveParticles = 0;
    zv::freeAligned(m.particles);
    m.particles = nullptr;
}

// Takes the head of the free list and puts the group at the front of two doubly linked lists: the
// emitter's list for the declaration's groupIndex, and the declaration's own list. Returns null
// when that index has no list or no group is free. The group starts with no live particles.
ParticleGroup_t* ParticleGroupAlloc(Emitter_t* emitter, Effect_t* declaration) {
    ParticleManager_t* m = g_particleManager;
    if (m == nullptr || emitter == nullptr || declaration == nullptr) return nullptr;
    const int list = ParticleListOf(declaration);
    if (list < 0 || m->freeGroup == kParticleGroupNone) return nullptr;
    ParticleGroup_t* g = &m->groups[m->freeGroup];
    g->objects = nullptr;
    // Only declarations with a mesh animation need per-slot objects. When the block cannot be had,
    // objects stays null and the group is used without them.
    if (declaration->meshAnimation != nullptr)
        g->objects = static_cast<void**>(m->state->objectBlocks.Alloc(false));
    m->freeGroup = g->nextFree;
    if (g->objects != nullptr) {
        // Every slot plays its own instance at its own phase; the mesh must
        // be skinned for an animation to move it.
        const bool skinned = declaration->mesh != nullptr && declaration->mesh->mesh != nullptr &&
                             (declaration->mesh->mesh->body.flags & MeshFlag_Skinned);
        for (int i = 0; i < kParticlesPerGroup; ++i) {
            // The pool block is not assumed to be cleared. Slots left null, for an unskinned mesh
            // or a failed clone, are skipped by ParticleGroupFree.
            g->objects[i] = nullptr;
            if (!skinned) continue;
            Animation_c* a = declaration->meshAnimation->Clone();
            if (a == nullptr) continue;
            a->SetPlaybackMode(AnimPlay_Loop);
            a->SetFrame(ParticleRandRange(0.0f, static_cast<float>(a->GetFrameCount())));
            g->objects[i] = a;
        }
    }
    // Fields are reset here and not trusted from the last use: ParticleGroupFree leaves the old
    // list links in place.
    g->live = 0;
    g->liveMask = 0;
    g->nextFree = kParticleGroupNone;
    g->emitter = emitter;
    g->effect = declaration;
    g->prevInEmitter = nullptr;
    g->nextInEmitter = emitter->lists[list];
    if (g->nextInEmitter != nullptr) g->nextInEmitter->prevInEmitter = g;
    emitter->lists[list] = g;
    emitter->listEffects[list] = declaration;
    g->prevInEffect = nullptr;
    g->nextInEffect = declaration->groups;
    if (g->nextInEffect != nullptr) g->nextInEffect->prevInEffect = g;
    declaration->groups = g;
    return g;
}

// Releases the animation clones, unlinks the group from both lists and pushes it on the free list,
// where it is the next to be reused. It does not correct particle counts or the emitter's particle
// list, so live particles must go through ParticleFree first.
void ParticleGroupFree(ParticleGroup_t* g) {
    ParticleManager_t* m = g_particleManager;
    if (m == nullptr || g == nullptr) return;
    if (g->objects != nullptr) {
        for (int i = 0; i < kParticlesPerGroup; ++i)
            if (g->objects[i] != nullptr) static_cast<Animation_c*>(g->objects[i])->Release();
        m->state->objectBlocks.Free(g->objects, false);
        g->objects = nullptr;
    }
    // List heads are moved on before the neighbours are joined; both steps need the emitter and
    // effect fields, which are cleared only afterwards.
    if (g->emitter != nullptr && g->effect != nullptr) {
        const int list = ParticleListOf(g->effect);
        if (list >= 0 && g->emitter->lists[list] == g) g->emitter->lists[list] = g->nextInEmitter;
    }
    if (g->effect != nullptr && g->effect->groups == g) g->effect->groups = g->nextInEffect;
    if (g->nextInEmitter != nullptr) g->nextInEmitter->prevInEmitter = g->prevInEmitter;
    if (g->prevInEmitter != nullptr) g->prevInEmitter->nextInEmitter = g->nextInEmitter;
    if (g->nextInEffect != nullptr) g->nextInEffect->prevInEffect = g->prevInEffect;
    if (g->prevInEffect != nullptr) g->prevInEffect->nextInEffect = g->nextInEffect;
    g->emitter = nullptr;
    g->effect = nullptr;
    g->live = 0;
    g->liveMask = 0;
    g->nextFree = m->freeGroup;
    // Free groups are linked by table index, not by pointer; the subtraction turns the address
    // back into one.
    m->freeGroup = static_cast<std::uint16_t>(g - m->groups);
}

// Uses the first group in the emitter's list with a free slot, or a new group when there is none.
// Of the particle itself only the flags and the list links are set; other fields keep whatever the
// slot held before, so the caller must fill them. Returns null when no group can be had.
Particle_t* ParticleAllocate(Emitter_t* emitter, Effect_t* declaration) {
    ParticleManager_t* m = g_particleManager;
    if (m == nullptr || emitter == nullptr || declaration == nullptr) return nullptr;
    const int list = ParticleListOf(declaration);
    if (list < 0) return nullptr;
    ParticleGroup_t* g = emitter->lists[list];
    while (g != nullptr && g->liveMask == kParticleFullMask) g = g->nextInEmitter;
    const bool fresh = g == nullptr;
    if (fresh) {
        g = ParticleGroupAlloc(emitter, declaration);
        if (g == nullptr) return nullptr;
    }
    // The number of trailing ones is the lowest free slot: a mask of binary 0111 gives 3, and in
    // the group starting at 64 that is particle 67. The mask is not full here, so the result stays
    // below 32.
    const int bit = std::countr_one(g->liveMask);
    const std::int32_t index = g->first + bit;
    Particle_t* p = &m->particles[index];
    p->flags = PARTICLE_ALIVE;
    ++g->live;
    g->liveMask |= 1u << bit;
    ++emitter->particleCount;
    ++declaration->liveCount;
    ++emitter->listCounts[list];
    ++m->liveParticles;
    // The particle becomes the head of the emitter's list. The old head's back link is set before
    // particleHead is overwritten.
    if (emitter->particleHead != kParticleNone) m->particles[emitter->particleHead].prev = static_cast<std::uint16_t>(index);
    p->next = emitter->particleHead;
    p->prev = kParticleNone;
    emitter->particleHead = static_cast<std::uint16_t>(index);
    // The list is chosen by groupIndex alone, so a reused group can carry another declaration with
    // the same index. This is reported, and the particle is still returned.
    if (g->effect != declaration)
        std::printf("[ %s ] wrong particle group allocation '%s' -> '%s', group - %s, particles %d / 0x%X\n",
                    "ParticleSpawn", declaration->name, g->effect != nullptr ? g->effect->name : "",
                    fresh ? "new" : "reuse", g->live, g->liveMask);
    return p;
}

// The particle must be an element of the manager's array; a copy held elsewhere gives a
// meaningless index.
std::int32_t ParticleIndex(const Particle_t* particle) {
    return static_cast<std::int32_t>(particle - g_particleManager->particles);
}

// A particle stores no owner: its position gives the group, and the group names emitter and
// declaration. Those two are null once the group has been freed.
ParticleGroup_t* Particle_GetGroup(const Particle_t* particle) { return ParticleGroupOfIndex(ParticleIndex(particle)); }
Emitter_t* Particle_GetEmitter(const Particle_t* particle) { return Particle_GetGroup(particle)->emitter; }
Effect_t* Particle_GetEffect(const Particle_t* particle) { return Particle_GetGroup(particle)->effect; }

// Reverses ParticleAllocate: counts, mask bit and emitter list are all put back. Null is ignored,
// as is a particle that is already dead.
void ParticleFree(Particle_t* p) {
    ParticleManager_t* m = g_particleManager;
    if (m == nullptr || p == nullptr) return;
    const std::int32_t index = ParticleIndex(p);
    ParticleGroup_t* g = ParticleGroupOfIndex(index);
    if (g->liveMask == 0) return;
    // The slot's bit within its group: index 67 in the group starting at 64 is bit 3.
    const std::uint32_t bit = 1u << (index - g->first);
    if ((g->liveMask & bit) == 0) return;  // already dead: counting it again would corrupt the lists
    p->lifetime = 0;
    p->flags = 0;
    Emitter_t* e = g->emitter;
    Effect_t* d = g->effect;
    const int list = d != nullptr ? ParticleListOf(d) : -1;
    if (e != nullptr) {
        if (list >= 0) --e->listCounts[list];
        --e->particleCount;
    }
    if (d != nullptr) --d->liveCount;
    --g->live;
    --m->liveParticles;
    g->liveMask &= ~bit;
    if (p->next != kParticleNone) m->particles[p->next].prev = p->prev;
    // No previous particle means this one is the head, so the emitter's head moves on instead of a
    // neighbour's link.
    if (p->prev == kParticleNone) {
        if (e != nullptr) e->particleHead = p->next;
    } else {
        m->particles[p->prev].next = p->next;
    }
    // The last live particle gives the group back, which clears its emitter and effect. Callers
    // must not rely on the group after freeing a particle in it.
    if (g->liveMask == 0) ParticleGroupFree(g);
}

// The result is not yet registered, and can be given up through ParticleDeclaration_Delete, which
// accepts unregistered declarations too. Null when there is no manager or the pool gives no block.
Effect_t* ParticleDeclaration_New() {
    if (g_particleManager == nullptr) return nullptr;
    void* block = g_particleManager->state->effectPool.Alloc(false);
    if (block == nullptr) return nullptr;
    return new (block) Effect_t;
}

// Fails for an empty name or when the hash does not accept it as a new entry; the declaration then
// stays with the caller. Since the key is the name inside the declaration, that name must not
// change while it is registered.
bool ParticleDeclaration_Register(Effect_t* declaration) {
    ParticleManager_t* m = g_particleManager;
    if (m == nullptr || declaration == nullptr || declaration->name[0] == 0) return false;
    // Termination is forced before the hash reads the name as a string.
    declaration->name[sizeof declaration->name - 1] = 0;
    if (m->state->declarations.insert(declaration, declaration->name) !=
        StringHash_T<4096, Effect_t*>::inserted)
        return false;
    m->state->declarationList.push_front(declaration);
    ++m->declarationCount;
    return true;
}

Effect_t* ParticleDeclaration_Find(const char* name) {
    ParticleManager_t* m = g_particleManager;
    if (m == nullptr || name == nullptr || name[0] == 0) return nullptr;
    // Stored names keep 63 characters; a longer name is looked up as stored.
    char key[sizeof Effect_t::name];
    std::size_t n = 0;
    for (; n + 1 < sizeof key && name[n] != 0; ++n) key[n] = name[n];
    key[n] = 0;
    const auto& hash = std::as_const(m->state->declarations);
    const auto* slot = hash.find(key);
    return slot != nullptr ? slot->value : nullptr;
}

// Frees the declaration's particles and groups, takes it out of the list and the hash, drops its
// mesh and animation, then destroys it in the pool. The hash entry must go before the destructor,
// because its key lies in the declaration.
void ParticleDeclaration_Delete(Effect_t* declaration) {
    ParticleManager_t* m = g_particleManager;
    if (m == nullptr || declaration == nullptr) return;
    // The mask is walked as a copy, since ParticleFree clears bits in the group. With the last
    // live particle it also frees the group, so declaration->groups no longer equals g; only a
    // group that still heads the list is freed directly, and never twice.
    while (declaration->groups != nullptr) {
        ParticleGroup_t* g = declaration->groups;
        // The group's particles leave their emitter's counts and list.
        for (std::uint32_t mask = g->liveMask; mask != 0 && declaration->groups == g; mask &= mask - 1)
            ParticleFree(&m->particles[g->first + std::countr_zero(mask)]);
        if (declaration->groups == g) ParticleGroupFree(g);
    }
    ParticleManagerState& s = *m->state;
    const auto it = std::find(s.declarationList.begin(), s.declarationList.end(), declaration);
    // A declaration that was never registered is not found here, and so leaves the count and the
    // hash untouched.
    if (it != s.declarationList.end()) {
        s.declarationList.erase(it);
        --m->declarationCount;
        // Only the registered one under this name leaves the hash.
        if (ParticleDeclaration_Find(declaration->name) == declaration) s.declarations.remove(declaration->name);
    }
    if (declaration->mesh != nullptr) declaration->mesh->Release();
    if (declaration->meshAnimation != nullptr) declaration->meshAnimation->Release();
    declaration->mesh = nullptr;
    declaration->meshAnimation = nullptr;
    // Otherwise the current declaration would point at a block already returned to the pool.
    if (ParticleDeclaration_Current() == declaration) ParticleDeclaration_SetCurrent(nullptr);
    declaration->~Effect_t();
    s.effectPool.Free(declaration, false);
}

// Starts again from the front each time, because ParticleDeclaration_Delete erases the entry and
// would invalidate an iterator held across the call.
void ParticleDeclaration_DeleteAll() {
    ParticleManager_t* m = g_particleManager;
    if (m == nullptr) return;
    while (!m->state->declarationList.empty()) ParticleDeclaration_Delete(m->state->declarationList.front());
}

ParticleLightFn lightCallback = nullptr;

// May be called at any time: the value is remembered for the next Initialize and also given to a
// manager that already exists.
void ParticlesSetGroundHeightCallback(ParticleGroundHeightFn fn) {
    pmGroundHeight = fn;
    if (g_particleManager != nullptr) g_particleManager->groundHeight = fn;
}


// Both ends can be reached: for 2 to 6, a draw of 0 gives 2 and a draw of 32767 gives 6. Each call
// advances the shared C-runtime sequence by one.
float ParticleRandRange(float lo, float hi) {
    const int r = servlib::crt_random().next();
    return lo + (hi - lo) * static_cast<float>(r / 32767.0);
}

// Recounts from the group table and stores the result in the manager. The fill percentage covers
// partly used groups only: two of them with 8 and 24 live particles give 32 of 64 slots, or 50,
// however many full groups there are.
void ParticlePoolStatistics() {
    ParticleManager_t* m = g_particleManager;
    if (m == nullptr || m->groups == nullptr) return;
    std::int32_t full = 0, empty = 0, partly = 0, partlyLive = 0;
    for (std::int32_t i = 0; i < m->groupCount; ++i) {
        const ParticleGroup_t& g = m->groups[i];
        if (g.live == kParticlesPerGroup && g.liveMask == kParticleFullMask)
            ++full;
        else if (g.live == 0)
            ++empty;
        else if (g.liveMask != 0) {
            ++partly;
            partlyLive += g.live;
        }
    }
    m->fullGroups = full;
    m->emptyGroups = empty;
    m->partlyUsedGroups = partly;
    // No partly used group: 0, not 0/0.
    m->groupFillPercent =
        partly == 0 ? 0.0f : static_cast<float>(partlyLive) * 100.0f / static_cast<float>(partly * kParticlesPerGroup);
}

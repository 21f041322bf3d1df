/*
 * Runs scene effects that combine particles, a sound, a light and an animated mesh under one
 * placement and one lifetime. SceneFxNew builds an effect from a named template in pool memory,
 * creates its chained effect and adds both to the current world. The class's per-frame update then
 * counts down the delay, starts the parts, places them, advances the envelopes and ends the
 * effect, at once or through a fading agony. Ending disables the object; parts still held are let
 * go in its destructor. The pools have to exist before any effect is made, and the slot table, the
 * object lists and the visibility switch are shared by all effects.
 */
#include "engine/qvt/particles/scenefx/scene_fx.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/memory/pool.h"
#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/particles/scenefx/scene_particles.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/scene_sound.h"
#include "engine/sound/sound_manager.h"
#include "engine/sound/sound_objects.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <array>
#include <unordered_map>
#include <numbers>

// Written by DrawObjects and read by PlaceMesh: updates before the first draw use this default,
// later ones the direction of the last camera drawn.
D3DXVECTOR4 g_sceneFxCameraForward{0.0f, 0.0f, 1.0f, 1.0f};

namespace {

// The service's shutdown frees the pools; a process that ends with the
// service running leaves them to the system (their report is the
// shutdown's, not the exit's).
struct SfxPools {
    std::unique_ptr<SizedPool_c> effect;
    std::unique_ptr<SizedPool_c> light;
};
// The effect slots of animated-mesh attachers: per attacher, the newest
// effect of each slot. An effect holds its attacher, so an entry never
// outlives the mesh it is keyed by.
using SfxSlotRow = std::array<SceneFx_c*, kSceneFxMaxSlots>;
// Allocated on first use and not deleted, so effects destroyed during process exit still find a
// live table. Indexing with a new attacher creates a row of null slots.
std::unordered_map<const SceneObject_c*, SfxSlotRow>& SfxSlotTable() {
    static auto* table = new std::unordered_map<const SceneObject_c*, SfxSlotRow>;
    return *table;
}

// Looks up without creating a row; a slot out of range or an attacher without a row gives null.
SceneFx_c* SfxSlotHolder(const SceneObject_c* attacher, std::int32_t slot) {
    if (slot < 0 || slot >= kSceneFxMaxSlots) return nullptr;
    const auto it = SfxSlotTable().find(attacher);
    return it != SfxSlotTable().end() ? it->second[slot] : nullptr;
}

// Clears the slot just when this effect still holds it, so an older effect that ends later does
// not evict the newer one that took its place.
void SfxSlotRelease(const SceneObject_c* attacher, std::int32_t slot, const SceneFx_c* fx) {
    if (slot < 0 || slot >= kSceneFxMaxSlots) return;
    const auto it = SfxSlotTable().find(attacher);
    if (it == SfxSlotTable().end() || it->second[slot] != fx) return;
    it->second[slot] = nullptr;
    // The row goes with its last effect, so no key is left behind for an object whose address may
    // be used again.
    for (SceneFx_c* held : it->second)
        if (held != nullptr) return;
    SfxSlotTable().erase(it);
}

SfxPools& SfxPoolsHeld() {
    static SfxPools* pools = new SfxPools;
    return *pools;
}
// Heads of the intrusive lists: effects and lights put themselves in front when constructed and
// unlink themselves when destroyed.
SceneFx_c* g_sfxFirst = nullptr;
SfxLight_c* g_sfxLightFirst = nullptr;
SceneSoundLinkPool_c* g_sfxManager = nullptr;
bool g_sfxVisibleSwitch = true;
std::uint32_t g_sfxVisibleMask = 0;

// Ownership and attachment may form cycles in damaged worlds; the walk is
// bounded.
bool SfxAttachedToClass(SceneObject_c* object, std::uint32_t mask, int depth);

// DBL_MAX marks a lifetime without end; Update does not count such a lifetime down.
bool SfxEndless(double life) { return life >= DBL_MAX; }

SceneObjectClass_c* SfxClassByName(const char* name) {
    for (std::int32_t i = 0; i < ObjectClassRegistrator_c::kMaxClasses; ++i) {
        SceneObjectClass_c* cls = SceneClassRegistry().GetClassByIndex(i);
        if (cls != nullptr && std::strcmp(cls->GetName(), name) == 0) return cls;
    }
    return nullptr;
}

// Null and objects that are not SceneSpotlitObject_c count as not disabled, since the cast gives
// null for both.
bool SfxDisabled(const SceneObject_c* object) {
    const auto* spotlit = dynamic_cast<const SceneSpotlitObject_c*>(object);
    return spotlit != nullptr && (spotlit->objectFlags & SceneFlag_Disabled) != 0;
}

// Without a current world the flag alone marks the object. The caller's own reference is not
// released here.
void SfxDisable(SceneSpotlitObject_c* object) {
    if (g_currentSceneWorld != nullptr) g_currentSceneWorld->DisableObject(object);
    else object->objectFlags |= SceneFlag_Disabled;
}

void SfxMove(SceneSpotlitObject_c* object) {
    if (g_currentSceneWorld != nullptr) g_currentSceneWorld->MoveObject(object);
}

// A paused sound (a hidden effect's) is not over: showing the effect again
// resumes it.
bool SfxSoundOver(SceneSound_c* sound) {
    if (sound->GetSound() != nullptr && sound->GetSound()->paused()) return false;
    return !sound->IsActive();
}

// Whether the effect is in the current world's lists but in none of its
// tiles (objects of classes kept out of the grid never are).
bool SfxOutsideTiles(const SceneObject_c* object) {
    // An object that has not been added to the world does not count as outside, so a missing tile
    // range does not end it.
    if (g_currentSceneWorld == nullptr || !g_currentSceneWorld->IsInClassList(object)) return false;
    if (object->objectClass != nullptr && (object->objectClass->GetFlags() & SCENE_CLASS_NO_GRID) != 0)
        return false;
    return object->range.empty != 0;
}

// Every effect of the class is updated once per frame.
class qvObjectClass_SceneFxTemplate_c final : public SceneSpotlitClass_c {
public:
    qvObjectClass_SceneFxTemplate_c()
        : SceneSpotlitClass_c("qv_scenefx", SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {}
    void UpdateClass(double dt, SceneLink_t* first) override;
    // Billboards face the camera of the frame being drawn.
    void DrawObjects(std::uint32_t word, SceneCameraInfo_t* camera, SceneObject_c** objects,
                     std::int32_t count) override;
};

// The factory of stored effects.
class SceneFxSerializer_c final : public Serializer_c {
public:
    SceneFxSerializer_c() : Serializer_c("SceneFx_c") {}
    // The void pointer holds a SceneObject_c address, so it is cast back to that type before going
    // down to SceneFx_c; a direct cast could give a wrong address. When the read creates no
    // effect, *object stays as it was.
    void SerializeObject(Serializeable_c& archive, void** object) override {
        SceneFx_c* fx = *object != nullptr ? static_cast<SceneFx_c*>(static_cast<SceneObject_c*>(*object)) : nullptr;
        SceneFx_c::SerializeBody(archive, &fx);
        if (fx != nullptr) *object = static_cast<SceneObject_c*>(fx);
    }
};
SceneFxSerializer_c g_sfxSerializer;
SceneObjectSerializer_T<SfxLight_c> g_sfxLightSerializer("SfxLight_c");

// Stored blocks are written field by field in the archive's little-endian
// form, never as the in-memory struct.
constexpr std::uint32_t kSfxEnvelopeBytes = 4 + 4 + 5 * 8;
constexpr std::uint32_t kSfxMatrixBytes = 16 * 4;
static_assert(kSfxEnvelopeBytes == 48);
static_assert(kSfxMatrixBytes == 64);

// The order of the calls is the stored layout, so reordering them would misread existing files.
// The same calls serve reading and writing.
void SfxSerializeEnvelope(Serializeable_c& archive, AdsrEnvelope_t& env) {
    archive.Serialize(&env.peak, 4);
    archive.Serialize(&env.sustainLevel, 4);
    for (double* d : {&env.attackEnd, &env.decayEnd, &env.sustainEnd, &env.releaseEnd, &env.elapsed})
        archive.Serialize(d, 8);
}

void SfxSerializeVector(Serializeable_c& archive, float* v) {
    for (int i = 0; i < 4; ++i) archive.Serialize(&v[i], 4);
}

// Writing leaves *ref unchanged. Reading with `keep` takes a reference for the effect; without it
// the pointer becomes null, so a scratch effect ends up owning nothing.
void SfxSerializeRef(Serializeable_c& archive, SceneObject_c** ref, bool keep) {
    SceneObject_c* read = *ref;
    SceneSerializeObjectRef(archive, &read);
    if (!archive.IsReading()) return;
    if (keep && read != nullptr) read->AddRef();
    *ref = keep ? read : nullptr;
}

}  // namespace

// ---- pools, manager, class, port --------------------------------------------------------

SizedPool_c* SceneFx_EffectPool() { return SfxPoolsHeld().effect.get(); }
SizedPool_c* SceneFx_LightPool() { return SfxPoolsHeld().light.get(); }

// Replaces pools already held, so it must not run while effects or lights from the old ones are
// alive.
void SceneFxCreatePools() {
    SfxPoolsHeld().effect = std::make_unique<SizedPool_c>("scenefx");
    SfxPoolsHeld().effect->AddClass(sizeof(SceneFx_c), kSceneFxPoolBlocks);
    SfxPoolsHeld().light = std::make_unique<SizedPool_c>("scenefxlight");
    SfxPoolsHeld().light->AddClass(sizeof(SfxLight_c), kSceneFxPoolBlocks);
}

// Pooled effects and lights have to be gone before this: their destructors run inside the pool's
// blocks, and Release skips just the Free call when the pool is null.
void SceneFxDestroyPools() {
    SfxPoolsHeld().effect.reset();
    SfxPoolsHeld().light.reset();
}

// The pool belongs to SceneSoundLinks; the create and destroy hooks merely set and clear the
// pointer to it.
void SceneFxManager_Create() { g_sfxManager = &SceneSoundLinks(); }
void SceneFxManager_Destroy() { g_sfxManager = nullptr; }
SceneSoundLinkPool_c* SceneFxGetManager() { return g_sfxManager; }

// The name check makes a second call do nothing. SceneFx_c's constructor later finds the class by
// the same name, so it has to be registered before effects are made.
void SceneFxRegisterTemplateClass() {
    if (SfxClassByName("qv_scenefx") == nullptr) new qvObjectClass_SceneFxTemplate_c();
}

void SceneFxInstallScenePort() {
    // Starts from the current port and changes three hooks, so the hooks other code installed stay
    // in place.
    ScenePort_t port = SceneGetPort();
    port.fxManagerCreate = &SceneFxManager_Create;
    port.fxManagerDestroy = &SceneFxManager_Destroy;
    port.registerFxTemplateClass = &SceneFxRegisterTemplateClass;
    SceneSetPort(port);
}

SceneFx_c* SceneFxFirst() { return g_sfxFirst; }

void qvObjectClass_SceneFxTemplate_c::DrawObjects(std::uint32_t, SceneCameraInfo_t* camera,
                                                  SceneObject_c** objects, std::int32_t count) {
    if (camera == nullptr) return;
    D3DXMATRIX inverse;
    MatrixInverse(&inverse, &camera->view);
    // The third row of the inverted view matrix is the camera's z axis in world space.
    g_sceneFxCameraForward = {inverse._31, inverse._32, inverse._33, inverse._34};
    for (std::int32_t i = 0; i < count; ++i) {
        auto* fx = static_cast<SceneFx_c*>(objects[i]);
        // Passing false sets the mesh transform without MoveObject, so the world's placement of
        // objects is not changed from here in the middle of drawing.
        if (fx != nullptr) fx->OrientBillboard(false);
    }
}

void qvObjectClass_SceneFxTemplate_c::UpdateClass(double dt, SceneLink_t* first) {
    for (SceneLink_t* link = first; link != nullptr;) {
        SceneLink_t* next = link->next;  // the update may take the effect out
        // The cast is unchecked, so objects of this class have to be SceneFx_c.
        static_cast<SceneFx_c*>(link->object)->Update(dt);
        link = next;
    }
}

// Packs alpha, red, green, blue from the high byte down, each clamped and rounded; brightness
// scales alpha too. {1, 0.5, 0, 1} at brightness 1 gives 255, 128, 0, 255, packed as 0xFFFF8000.
std::uint32_t SceneFxPackColour(const float (&rgba)[4], float brightness) {
    std::uint32_t c[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const float v = rgba[i] * brightness;
        c[i] = v >= 1.0f ? 255u : (v <= 0.0f ? 0u : static_cast<std::uint32_t>(v * 255.0f + 0.5f));
    }
    return c[3] << 24 | c[0] << 16 | c[1] << 8 | c[2];
}

// ---- effect lights ------------------------------------------------------------------------

SfxLight_c::SfxLight_c(float range, bool dayNight) : SceneLight_c(Vec4_t{0.0f, 0.0f, 0.0f, 1.0f}, range) {
    dayCycle = dayNight ? 1 : 0;
    listNext = g_sfxLightFirst;
    if (listNext != nullptr) listNext->listPrev = this;
    g_sfxLightFirst = this;
}

SfxLight_c::SfxLight_c() : SceneLight_c() {
    listNext = g_sfxLightFirst;
    if (listNext != nullptr) listNext->listPrev = this;
    g_sfxLightFirst = this;
}

Serializer_c* SfxLight_c::GetSerializer() { return &g_sfxLightSerializer; }

void SfxLight_c::Serialize(Serializeable_c& archive) {
    if (!archive.Label("SfxLight_c")) return;
    SceneLight_c::Serialize(archive);
}

SfxLight_c::~SfxLight_c() {
    // A light without a predecessor is the head of the list, so the head moves on to its
    // successor.
    if (listPrev != nullptr) listPrev->listNext = listNext;
    else if (g_sfxLightFirst == this) g_sfxLightFirst = listNext;
    if (listNext != nullptr) listNext->listPrev = listPrev;
}

void SfxLight_c::Release() {
    // A read light is plain memory: it never goes into the pool.
    if (!pooled) {
        SceneLight_c::Release();
        return;
    }
    // The block belongs to the pool, so the destructor is called by hand and the memory goes back
    // through Free; delete would hand it to the wrong allocator.
    this->~SfxLight_c();
    if (SfxPoolsHeld().light != nullptr) SfxPoolsHeld().light->Free(this, false);
}

// Gives null without a pool or a block, and Start then runs the effect without a light. Setting
// `pooled` here is what lets Release tell a pool block from plain memory.
SfxLight_c* SfxLight_c::Create(float range, bool dayNight) {
    void* block = SfxPoolsHeld().light != nullptr ? SfxPoolsHeld().light->Alloc(sizeof(SfxLight_c), false) : nullptr;
    if (block == nullptr) return nullptr;
    auto* light = ::new (block) SfxLight_c(range, dayNight);
    light->pooled = true;
    return light;
}

// ---- visibility switch --------------------------------------------------------------------

void SceneFx_SetEffectsVisibility(bool visible, std::uint32_t classMask) {
    // Calls for the same state add up, a change of state starts a new mask: hiding 0x1 and then
    // 0x2 leaves 0x3, and showing 0x1 afterwards leaves 0x1, so effects attached just to 0x2 stay
    // hidden. Nothing changes here yet; each effect compares itself with the switch in its next
    // Update.
    if (visible == g_sfxVisibleSwitch) {
        g_sfxVisibleMask |= classMask;
    } else {
        g_sfxVisibleSwitch = visible;
        g_sfxVisibleMask = classMask;
    }
}

namespace {

// The object's own class counts as a match. An effect branches into its listed attachers, main
// attacher, chained effect and owner; any other placed object leads on to its owner alone.
bool SfxAttachedToClass(SceneObject_c* object, std::uint32_t mask, int depth) {
    if (object == nullptr || depth > 16) return false;
    if (object->objectClass != nullptr && (object->objectClass->GetFlags() & mask) != 0) return true;
    // Tested before the general case below, because an effect is a SceneSpotlitObject_c as well
    // and would otherwise be followed through its owner alone.
    if (auto* fx = dynamic_cast<SceneFx_c*>(object)) {
        for (std::int32_t i = 0; i < fx->attacherCount; ++i)
            if (SfxAttachedToClass(fx->attachers[i], mask, depth + 1)) return true;
        return SfxAttachedToClass(fx->attacher, mask, depth + 1) ||
               SfxAttachedToClass(fx->chainedEffect, mask, depth + 1) ||
               SfxAttachedToClass(fx->owner, mask, depth + 1);
    }
    if (auto* placed = dynamic_cast<SceneSpotlitObject_c*>(object))
        return SfxAttachedToClass(placed->owner, mask, depth + 1);
    return false;
}

}  // namespace

bool SceneFx_AttachedToClass(SceneObject_c* object, std::uint32_t classMask) {
    return SfxAttachedToClass(object, classMask, 0);
}

// ---- effects ------------------------------------------------------------------------------

SceneFx_c::SceneFx_c(SceneFxTemplate_t* t, SceneObjectClass_c* cls)
    : SceneSpotlitObject_c(cls != nullptr ? cls : SfxClassByName("qv_scenefx")), tpl(t), lifeRemaining(DBL_MAX) {
    platform::D3DXMatrixIdentity(&placementFrame);
    // An inverted box, minimum above maximum, stands for empty: the first box added to it replaces
    // both corners.
    bounds.min = Vec4_t{FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
    bounds.max = Vec4_t{-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
    box = &bounds;
    listNext = g_sfxFirst;
    if (listNext != nullptr) listNext->listPrev = this;
    g_sfxFirst = this;
    // Envelopes and settings are copied, so each effect advances its own and the template stays
    // untouched. The template is read without a null check, so the caller has to supply one. The
    // parts themselves are not created until Start.
    delayRemaining = t->delay;
    fitEnvelopesToLifetime = t->changeFadeLifetime;
    lifeRemaining = t->lifetime;
    sinBlendPeriods = t->sinBlendPeriods;
    blendMin = t->blendMin;
    blendMax = t->blendMax;
    scale = t->animScale;
    fade = t->animFade;
    slotIndex = t->slotIndex;
    loopAnimation = t->loopAnimation;
    loopFirst = t->loopFirst;
    loopLast = t->loopLast;
    randomFrameMax = t->randomFrameMax;
    randomFrameMin = t->randomFrameMin;
    dieWithAttacher = t->dieWithAttacher;
    soundVolume = t->soundVolume;
    billboardMode = t->billboard;
    smoothSlope = static_cast<float>(t->smoothSlope);
    lightRange = t->lightRange;
    lightBrightness = t->lightBrightness;
}

SceneFx_c::~SceneFx_c() {
    // Done while the effect still holds its reference, so the attacher used as the key is alive;
    // ReleaseRef comes further down.
    if (attacher != nullptr) SfxSlotRelease(attacher, slotIndex, this);
    RemoveSound();
    RemoveMesh();
    if (particleSystem != nullptr) {
        // The world may keep the particle system after this effect is gone, so the emitter is
        // stopped and cut off from the attacher's mesh and animation first.
        if (Emitter_t* e = particleSystem->effect) {
            ParticleEffect_SetActive(e, false);
            if (e->mesh != nullptr) ParticleAttachMesh(e, nullptr, false);
            e->animation = nullptr;
        }
        // The owner pointer carries no protection of its own; left set, it would point at a
        // destroyed effect.
        particleSystem->owner = nullptr;
        SfxDisable(particleSystem);
        particleSystem->ReleaseRef();
        particleSystem = nullptr;
    }
    if (light != nullptr) {
        // The attachment lets go of the light before the effect drops its own reference.
        SetAttachedLight(nullptr);
        light->ReleaseRef();
        light = nullptr;
    }
    if (attacher != nullptr) attacher->ReleaseRef();
    if (chainedEffect != nullptr) chainedEffect->ReleaseRef();
    // No null test is needed, because AddAttacher refuses null and fills the array without gaps.
    for (std::int32_t i = 0; i < attacherCount; ++i) attachers[i]->ReleaseRef();
    if (listPrev != nullptr) listPrev->listNext = listNext;
    else if (g_sfxFirst == this) g_sfxFirst = listNext;
    if (listNext != nullptr) listNext->listPrev = listPrev;
}

// For effects in pool blocks. The scratch effect in SerializeBody lives on the stack and is
// destroyed directly, without passing through here.
void SceneFx_c::Release() {
    this->~SceneFx_c();
    if (SfxPoolsHeld().effect != nullptr) SfxPoolsHeld().effect->Free(this, false);
}

Serializer_c* SceneFx_c::GetSerializer() { return &g_sfxSerializer; }

// Reads or writes one effect, with the order of the calls as the record's layout. When reading
// with *object null, the stored name picks the template and a new effect is made. If the template
// is unknown, the record is read into a scratch effect instead, so the archive still moves past
// it, and *object stays null.
void SceneFx_c::SerializeBody(Serializeable_c& archive, SceneFx_c** object) {
    SceneReadScope_c scope(archive.IsReading());
    if (!archive.Label("SceneFx_c")) return;
    char name[256] = {};
    // Copies at most 255 bytes into a zeroed buffer, so the name stays terminated.
    if (!archive.IsReading() && *object != nullptr)
        std::memcpy(name, (*object)->tpl->name, strnlen((*object)->tpl->name, sizeof name - 1));
    if (!archive.SerializeString(name, sizeof name)) return;
    // The constructor copies its settings from a template, so the scratch effect needs one as
    // well; default values do, because the record overwrites what it stores.
    static SceneFxTemplate_t scratchTemplate;
    alignas(SceneFx_c) unsigned char scratchBlock[sizeof(SceneFx_c)];
    SceneFx_c* scratch = nullptr;
    if (*object == nullptr) {
        if (!archive.IsReading()) return;
        SceneFxTemplate_t* t = SceneFx_FindTemplate(name);
        if (t == nullptr || SfxPoolsHeld().effect == nullptr) {
            Warning("Serialization error: can't find '%s' game effect", name);
            scratch = ::new (scratchBlock) SceneFx_c(&scratchTemplate, nullptr);
        } else {
            *object = ::new (SfxPoolsHeld().effect->Alloc(sizeof(SceneFx_c), false)) SceneFx_c(t, nullptr);
            SceneObjectCreatedWhileReading(static_cast<SceneObject_c*>(*object));
            scope.KeepForCaller(*object);
        }
    }
    // The scratch effect goes however the read ends (a fatal error may
    // unwind through here).
    struct ScratchEnd {
        SceneFx_c* fx;
        ~ScratchEnd() {
            if (fx == nullptr) return;
            // The read holds what the scratch record named; nothing is kept.
            fx->attacher = nullptr;
            fx->particleSystem = nullptr;
            fx->chainedEffect = nullptr;
            fx->attacherCharacter = nullptr;
            fx->mesh = nullptr;
            // The destructor still has to run: it takes the scratch effect out of the global list,
            // which would otherwise point into this finished stack frame.
            fx->~SceneFx_c();
        }
    } scratchEnd{scratch};
    SceneFx_c* self = scratch != nullptr ? scratch : *object;
    const bool keep = scratch == nullptr;
    Serializer_c::SerializeRegisteredPointer(archive, &self->bounds);
    SfxSerializeVector(archive, &self->bounds.min.x);
    SfxSerializeVector(archive, &self->bounds.max.x);
    SfxSerializeVector(archive, self->lightColor);
    SfxSerializeEnvelope(archive, self->lightBrightness);
    SfxSerializeEnvelope(archive, self->lightRange);
    SfxSerializeEnvelope(archive, self->fade);
    SfxSerializeEnvelope(archive, self->scale);
    archive.Serialize(&self->lifeRemaining, 8);
    archive.Serialize(&self->attachedRotate, 1);
    for (int i = 0; i < 16; ++i) archive.Serialize(&self->placementFrame.f[i], 4);
    // The attacher and the local offset have not been read at this point, and a step of 0 turns
    // smoothing off.
    if (archive.IsReading() && !archive.HasError() && keep) self->Place(0.0);
    SfxSerializeVector(archive, &self->localOffset.x);
    archive.Serialize(&self->fitEnvelopesToLifetime, 1);
    // The references are read as the base type and cast down afterwards; when writing, these
    // locals just carry the current parts.
    SceneObject_c* mesh = self->mesh;
    SceneObject_c* particles = self->particleSystem;
    SceneObject_c* chained = self->chainedEffect;
    SfxSerializeRef(archive, &self->attacher, keep);
    SfxSerializeRef(archive, &mesh, keep);
    SfxSerializeRef(archive, &particles, keep);
    SfxSerializeRef(archive, &chained, keep);
    if (archive.IsReading()) {
        self->particleSystem = dynamic_cast<SceneParticleSystem_c*>(particles);
        self->chainedEffect = dynamic_cast<SceneFx_c*>(chained);
        // A reference of another kind is dropped with its reference.
        if (self->particleSystem == nullptr && particles != nullptr) particles->ReleaseRef();
        if (self->chainedEffect == nullptr && chained != nullptr) chained->ReleaseRef();
        // Not stored, so it has to be derived again from the attacher.
        self->attacherCharacter = dynamic_cast<SceneCharacter_i*>(self->attacher);
        self->mesh = dynamic_cast<SceneAnimMesh_c*>(mesh);
        if (self->mesh == nullptr && mesh != nullptr) mesh->ReleaseRef();
    }
    // Sixteen bytes of the record that no field uses: written as zeros and dropped when read.
    // Leaving them out would shift every field after them.
    float reserved[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    SfxSerializeVector(archive, reserved);
    archive.Serialize(&self->delayRemaining, 8);
    archive.Serialize(&self->pending, 1);
    archive.Serialize(&self->sinBlendPeriods, 4);
    archive.Serialize(&self->blendMin, 4);
    archive.Serialize(&self->blendMax, 4);
    archive.Serialize(&self->yaw, 4);
    archive.Serialize(&self->dieWithAttacher, 1);
    archive.Serialize(&self->slotIndex, 4);
    archive.Serialize(&self->loopAnimation, 1);
    // The agony state is stored with its remaining time and starting alpha, so an effect saved
    // while it fades goes on fading from there.
    archive.Serialize(&self->dying, 1);
    archive.Serialize(&self->agonyRemaining, 8);
    archive.Serialize(&self->agonyTime, 8);
    archive.Serialize(&self->fadeAtAgony, 4);
    archive.Serialize(&self->attachPoint, 4);
    if (archive.IsReading() && keep && self->particleSystem != nullptr && self->particleSystem->effect != nullptr)
        if (auto* host = dynamic_cast<SceneStaticMesh_c*>(self->attacher))
            ParticleAttachMesh(self->particleSystem->effect, host->instance, false);
    // A read effect takes its slot on an animated-mesh attacher again.
    if (archive.IsReading() && keep && self->attacher != nullptr &&
        dynamic_cast<SceneAnimMesh_c*>(self->attacher) != nullptr && self->slotIndex >= 0 &&
        self->slotIndex < kSceneFxMaxSlots)
        SfxSlotTable()[self->attacher][self->slotIndex] = self;
    // The effect's light is not part of its record: a read effect starts
    // without one.
    SceneLight_c* ownLight = self->attachedLight;
    // Cleared just while the base class writes; restored after it, so the running effect keeps its
    // light.
    if (!archive.IsReading()) self->attachedLight = nullptr;
    self->SceneSpotlitObject_c::Serialize(archive);
    if (!archive.IsReading()) self->attachedLight = ownLight;
}

// The new mesh is made before the old one is removed, so a failed load returns false and leaves
// the old mesh in place. An animation that cannot be created still returns true, with a mesh that
// has none.
bool SceneFx_c::SetAnimation(const char* meshName, const char* animationName, float fps) {
    SceneAnimMesh_c* made = SceneAnimMeshCreate(meshName, 0, SceneFx_MeshClass());
    if (made == nullptr) return false;
    RemoveMesh();
    mesh = made;
    mesh->owner = this;
    // Without this the mesh of a hidden effect would show.
    mesh->objectFlags |= objectFlags & SceneFlag_Hidden;
    // The world adopts the creation reference; the effect keeps one.
    if (g_currentSceneWorld != nullptr) {
        g_currentSceneWorld->AddObject(mesh);
        mesh->AddRef();
    }
    if (animationName != nullptr && animationName[0] != 0) {
        if (Animation_c* animation = AnimationCreateByName(animationName, nullptr))
            mesh->SetAnimation(animation, fps, false);
    }
    ComputeBounds();
    return true;
}

// The member and the owner pointer are cleared before the world is told, so code reached from
// there sees neither half of the pair. The effect's reference goes last, since the earlier calls
// still use the mesh.
void SceneFx_c::RemoveMesh() {
    if (mesh == nullptr) return;
    SceneAnimMesh_c* gone = mesh;
    mesh = nullptr;
    gone->owner = nullptr;
    SfxDisable(gone);
    gone->ReleaseRef();
}

// Stops and detaches the sound while the effect's reference still keeps it alive. Does nothing
// when there is no sound, so the destructor can call it after Update has already done so.
void SceneFx_c::RemoveSound() {
    if (sound == nullptr) return;
    SceneSound_c* gone = sound;
    sound = nullptr;
    gone->StopSound();
    gone->DetachAll();
    SfxDisable(gone);
    gone->ReleaseRef();
}

// Scaling stands on the left, so it acts in the mesh's own space and leaves the position alone.
// Billboard mode takes the position from `world` and drops its rotation in favour of the camera
// direction.
void SceneFx_c::PlaceMesh(bool update) {
    if (mesh == nullptr) return;
    const float s = static_cast<float>(AdsrEnvelope_GetValue(scale));
    D3DXMATRIX m;
    if (billboardMode == 1) {
        SceneFxBillboardMatrix(&m, g_sceneFxCameraForward, s, world._41, world._42, world._43);
    } else {
        D3DXMATRIX scaling;
        platform::D3DXMatrixScaling(&scaling, s, s, s);
        platform::D3DXMatrixMultiply(&m, &scaling, &world);
    }
    mesh->SetTransform(&m);
    if (update) SfxMove(mesh);
}

// Walks the chain from this effect on; the limit of 64 ends a chain that loops. Parts are hidden,
// deactivated or paused but kept, so a later call with true resumes them.
void SceneFx_c::SetEffectVisible(bool visible) {
    int guard = 0;
    for (SceneFx_c* fx = this; fx != nullptr && guard < 64; fx = fx->chainedEffect, ++guard) {
        auto hide = [visible](SceneSpotlitObject_c* o) {
            if (o == nullptr) return;
            if (visible) o->objectFlags &= ~SceneFlag_Hidden;
            else o->objectFlags |= SceneFlag_Hidden;
        };
        hide(fx);
        hide(fx->particleSystem);
        hide(fx->light);
        hide(fx->mesh);
        if (fx->particleSystem != nullptr && fx->particleSystem->effect != nullptr)
            ParticleEffect_SetActive(fx->particleSystem->effect, visible);
        if (fx->sound != nullptr) fx->sound->Pause(!visible);
    }
}

SceneObject_c* SceneFx_c::GetAttacher(std::int32_t index) const {
    return index >= 0 && index < attacherCount ? attachers[index] : nullptr;
}

// Asking for a part of a pending effect starts it at once and skips the rest of its delay;
// GetMesh, GetEmitter and GetParticleSystem do the same. The result is still null when the
// template names no such part.
SceneSound_c* SceneFx_c::GetSound() {
    if (pending) Start();
    return sound;
}

SceneAnimMesh_c* SceneFx_c::GetMesh() {
    if (pending) Start();
    return mesh;
}

Emitter_t* SceneFx_c::GetEmitter() {
    if (pending) Start();
    return particleSystem != nullptr ? particleSystem->effect : nullptr;
}

void SceneFx_c::OrientBillboard(bool update) {
    if (billboardMode == 1) PlaceMesh(update);
}

// Adds a reference the caller has to release, unlike GetMesh or GetSound, which lend the pointer
// without one.
SceneFx_c* SceneFx_c::GetChainedEffect() {
    if (chainedEffect != nullptr) chainedEffect->AddRef();
    return chainedEffect;
}

// Without fitEnvelopesToLifetime the envelopes keep the template's timing and may run out before
// or after the new lifetime.
void SceneFx_c::SetLifetime(double seconds) {
    lifeRemaining = seconds;
    if (!fitEnvelopesToLifetime) return;
    for (AdsrEnvelope_t* env : {&soundVolume, &lightRange, &fade, &scale, &lightBrightness})
        AdsrEnvelope_FitSustain(*env, seconds);
}

// Null and anything beyond kSceneFxMaxAttachers are ignored without a report. An object added
// twice takes two entries and two references, both released by the destructor. These objects do
// not move the effect; Update ends it when one of them is disabled.
void SceneFx_c::AddAttacher(SceneObject_c* object) {
    if (object == nullptr || attacherCount >= kSceneFxMaxAttachers) return;
    object->AddRef();
    attachers[attacherCount++] = object;
}

void SceneFx_c::AttachTo(SceneObject_c* object) {
    if (object == nullptr) return;
    // Taken before the old attacher is released, so attaching to the same object again cannot drop
    // its last reference.
    object->AddRef();
    if (attacher != nullptr) {
        // The slot is keyed by the old attacher, so it has to be given up before the pointer
        // changes.
        SfxSlotRelease(attacher, slotIndex, this);
        attacher->ReleaseRef();
    }
    attacher = object;
    attacherCharacter = dynamic_cast<SceneCharacter_i*>(object);
    // The newest effect in a slot of an animated mesh owns it.
    if (dynamic_cast<SceneAnimMesh_c*>(object) != nullptr && slotIndex >= 0 && slotIndex < kSceneFxMaxSlots)
        SfxSlotTable()[object][slotIndex] = this;
    // Starts the tilt tracking at the attacher's own position, so the first step does not see a
    // large movement.
    slopePosition = {object->world._41, object->world._42, object->world._43, object->world._44};
}

SceneParticleSystem_c* SceneFx_c::GetParticleSystem() {
    if (pending) Start();
    return particleSystem;
}

// Creates the parts the template names and places them once. A part whose particles, sound or
// light cannot be made is left out and the effect runs without it; a missing mesh is reported
// through FatalError.
void SceneFx_c::Start() {
    // Cleared first, so getters called while the parts are made, or a chain leading back here, do
    // not start the effect a second time.
    pending = 0;
    // The chained effect goes first, because this one may attach to its mesh further down.
    if (chainedEffect != nullptr && chainedEffect->pending) chainedEffect->Start();
    const bool hidden = (objectFlags & SceneFlag_Hidden) != 0;
    if (tpl->particleRecord != nullptr) {
        particleSystem = SceneParticleSystemCreate(tpl->particleRecord->name);
        if (particleSystem != nullptr) {
            particleSystem->owner = this;
            particleSystem->objectFlags |= (objectFlags & SceneFlag_Hidden) | 0x4 | 0x8 | 0x10 | 0x20;
            particleSystem->SetState(true);
            if (particleSystem->effect != nullptr) {
                // A hidden effect leaves the emitter inactive; SetEffectVisible(true) activates it
                // later.
                if (!hidden) ParticleEffect_SetActive(particleSystem->effect, true);
                ParticleEffect_SetScale(particleSystem->effect, tpl->particleScale);
            }
            // The world adopts the creation reference; the effect keeps one.
            if (g_currentSceneWorld != nullptr) {
                g_currentSceneWorld->AddObject(particleSystem);
                particleSystem->AddRef();
            }
        }
    }
    if (tpl->soundName[0] != 0) {
        sound = SceneSpawnSoundEmitter(tpl->soundName);
        if (sound != nullptr) {
            // The world adopts the creation reference; the effect keeps one.
            if (g_currentSceneWorld != nullptr) {
                g_currentSceneWorld->AddObject(sound);
                sound->AddRef();
            }
            // The sound follows the effect through a link cell.
            sound->AttachTo(this);
            // The volume is set before Play, so the sound begins at the envelope's value.
            sound->FadeTo(static_cast<float>(AdsrEnvelope_GetValue(soundVolume)), 0.0f);
            sound->Play();
            // Played and then paused: SfxSoundOver does not count a paused sound as finished, so
            // it waits for the effect to be shown.
            if (hidden) sound->Pause(true);
        }
    }
    if (tpl->hasLight) {
        // Drawn alpha, blue, green, red: each within colour +- delta.
        for (int i = 3; i >= 0; --i) {
            const float lo = tpl->lightColor[i] - tpl->lightColorDelta[i];
            const float hi = tpl->lightColor[i] + tpl->lightColorDelta[i];
            const float r = qx::randomFraction();
            // A colour of 0.5 with delta 0.1 spans 0.4 to 0.6, and a draw of 0.25 gives 0.45.
            // Values outside 0..1 are clamped when the colour is packed.
            lightColor[i] = lo + (hi - lo) * r;
        }
        // Copies set back to time 0 give the light's first range and colour without rewinding the
        // template or the effect's own envelopes.
        AdsrEnvelope_t range0 = tpl->lightRange, bright0 = tpl->lightBrightness;
        range0.elapsed = bright0.elapsed = 0.0;
        light = SfxLight_c::Create(static_cast<float>(AdsrEnvelope_GetValue(range0)), tpl->lightDayNight != 0);
        if (light != nullptr) {
            light->colour = SceneFxPackColour(lightColor, static_cast<float>(AdsrEnvelope_GetValue(bright0)));
            light->objectFlags |= objectFlags & SceneFlag_Hidden;
            // The world adopts the creation reference; the effect and the
            // attachment hold one each.
            light->AddRef();
            SetAttachedLight(light);
        }
    }
    if (tpl->meshPath[0] != 0) {
        SetAnimation(tpl->meshPath, tpl->animPath, tpl->animFps);
        if (mesh == nullptr) FatalError("Cant load mesh %s for %s", tpl->meshPath, tpl->name);
        if (Animation_c* animation = mesh != nullptr ? mesh->animation : nullptr) {
            // A looping animation without both loop frames, where -1 means unset, keeps the
            // playback mode it was created with.
            if (!loopAnimation) {
                animation->SetPlaybackMode(AnimPlay_Once);
            } else if (loopFirst != -1 && loopLast != -1) {
                animation->SetPlaybackMode(AnimPlay_LoopRange);
                animation->SetFrameRange(loopFirst, loopLast);
            }
            // A maximum of 0 means no random start frame.
            if (randomFrameMax != 0)
                animation->SetFrame(static_cast<float>(qx::randomInt(randomFrameMin, randomFrameMax)));
        }
    }
    smoothTime = tpl->smoothTime;
    // agonyTime keeps the full length while agonyRemaining counts down; their ratio is the fade in
    // UpdateAgony.
    agonyTime = agonyRemaining = tpl->agony;
    attachedRotate = tpl->attachedRotate;
    // An offset shorter than 0.01 counts as unset and takes the template's; a longer one, set
    // before the start, is kept.
    if (localOffset.x * localOffset.x + localOffset.y * localOffset.y + localOffset.z * localOffset.z < 0.0001f)
        localOffset = {tpl->offset[0], tpl->offset[1], tpl->offset[2], tpl->offset[3]};
    Place(0.0);
    // An effect declared on another effect rides on that effect's mesh.
    if (attacher == nullptr && chainedEffect != nullptr && chainedEffect->mesh != nullptr)
        AttachTo(chainedEffect->mesh);
    if (attacher != nullptr) {
        // Particles of a mesh attacher are emitted from its mesh.
        auto* host = dynamic_cast<SceneStaticMesh_c*>(attacher);
        if (host != nullptr && particleSystem != nullptr && particleSystem->effect != nullptr)
            ParticleAttachMesh(particleSystem->effect, host->instance, false);
        ComputeBounds();
        // Replaces the result of Place above with the attacher's own transform. When Update made
        // the start, its own Place call in the same frame applies offset and yaw again.
        SetTransform(&attacher->world);
        SfxMove(this);
    }
    // Comes last, because a rigid attach point is measured from the attacher and from the effect's
    // world position, both settled just above.
    SetAttachPoint(tpl->attachPoint, tpl->attachRigid != 0);
}

// Builds the world matrix from yaw, tilt, local offset and a frame. The frame is placementFrame,
// moved along with the attacher, or in attach-point mode the matrix of a point on the attacher's
// mesh. A step of 0 skips smoothing, tilt and the copying of the attacher's rotation.
void SceneFx_c::Place(double dt) {
    D3DXMATRIX x;
    platform::D3DXMatrixIdentity(&x);
    D3DXMATRIX frame = placementFrame;
    // A rigid attach point follows the attacher's position too, because SetAttachPoint has already
    // put the point's distance into localOffset.
    const bool follow = attachPoint == kSceneFxNoAttachPoint || tpl->attachRigid;
    if (follow) {
        if (attacher != nullptr) {
            const D3DXVECTOR4 target{attacher->world._41, attacher->world._42, attacher->world._43, 1.0f};
            // The last position, saved before the next lines overwrite it; smoothing starts from
            // here.
            const D3DXVECTOR4 before{placementFrame._41, placementFrame._42, placementFrame._43,
                                     placementFrame._44};
            placementFrame._41 = target.x, placementFrame._42 = target.y, placementFrame._43 = target.z;
            placementFrame._44 = 1.0f;
            // Copies the attacher's first three rows, which hold its axes; the fourth, the
            // position, stays as set above.
            if (attachedRotate && dt != 0.0)
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 4; ++c) placementFrame.m[r][c] = attacher->world.m[r][c];
            if (dt != 0.0 && smoothTime != 0.0) {
                const D3DXVECTOR4 p = SmoothDamp(before, target, positionVelocity, smoothTime, dt);
                placementFrame._41 = p.x, placementFrame._42 = p.y, placementFrame._43 = p.z;
                placementFrame._44 = p.w;
            }
            if (dt != 0.0 && smoothSlope != 0.0f && mesh != nullptr)
                SceneFxTilt(&x, slopePosition, slopeVelocity, target, smoothSlope, dt);
        }
        frame = placementFrame;
    } else {
        // Attach-point mode: only mesh attachers have points; a missing
        // point leaves the effect where it is.
        auto* host = dynamic_cast<SceneStaticMesh_c*>(attacher);
        if (host == nullptr || host->instance == nullptr) return;
        const D3DXMATRIX* point = host->instance->GetAttachMatrix(attachPoint);
        if (point == nullptr) return;
        // Works on a copy, so smoothing does not alter the mesh's own attach matrix.
        frame = *point;
        const D3DXVECTOR4 target{frame._41, frame._42, frame._43, frame._44};
        if (dt != 0.0 && smoothTime != 0.0) {
            // placementFrame is not updated in this mode, so smoothing starts from the effect's
            // current world position instead.
            const D3DXVECTOR4 current{world._41, world._42, world._43, world._44};
            const D3DXVECTOR4 p = SmoothDamp(current, target, positionVelocity, smoothTime, dt);
            frame._41 = p.x, frame._42 = p.y, frame._43 = p.z, frame._44 = p.w;
        }
        if (dt != 0.0 && smoothSlope != 0.0f && mesh != nullptr)
            SceneFxTilt(&x, slopePosition, slopeVelocity, target, smoothSlope, dt);
    }
    D3DXMATRIX local, t;
    // With row vectors the factors apply from left to right: yaw, tilt, offset, frame. The frame
    // turns the offset but the yaw does not: offset (1, 0, 0) in an unrotated frame at (10, 0, 0)
    // lands at (11, 0, 0) for any yaw.
    platform::D3DXMatrixRotationY(&local, yaw);
    platform::D3DXMatrixMultiply(&local, &local, &x);
    platform::D3DXMatrixTranslation(&t, localOffset.x, localOffset.y, localOffset.z);
    platform::D3DXMatrixMultiply(&local, &local, &t);
    D3DXMATRIX m;
    platform::D3DXMatrixMultiply(&m, &local, &frame);
    SetTransform(&m);
}

// Not rigid: just the index is stored, and Place reads the point's matrix at every step. Rigid:
// the distance from the effect to the unskinned point becomes part of localOffset once, so
// animation of the point no longer moves the effect.
void SceneFx_c::SetAttachPoint(std::int32_t index, bool rigid) {
    attachPoint = index;
    auto* host = dynamic_cast<SceneStaticMesh_c*>(attacher);
    if (!rigid || host == nullptr || host->instance == nullptr || index == kSceneFxNoAttachPoint) return;
    // Used when the point cannot be found: half the height of the attacher's box, so a box from y
    // 0 to 2 lifts the effect by 1.
    D3DXVECTOR4 correction{0.0f, (host->ownBox.max.y - host->ownBox.min.y) * 0.5f, 0.0f, 0.0f};
    D3DXMATRIX point;
    if (host->instance->GetAttachMatrixUnskinned(index, &point))
        correction = {point._41 - world._41, point._42 - world._42, point._43 - world._43, point._44 - world._44};
    // Computed from the template's offset and not from the current one, so repeated calls do not
    // add up.
    localOffset = {tpl->offset[0] + correction.x, tpl->offset[1] + correction.y, tpl->offset[2] + correction.z,
                   tpl->offset[3] + correction.w};
}

void SceneFx_c::UpdatePlacement() {
    if (particleSystem != nullptr) {
        const float dx = particleSystem->world._41 - world._41, dy = particleSystem->world._42 - world._42,
                    dz = particleSystem->world._43 - world._43;
        // A move of more than 1 unit counts as a jump. The emitter lets its groups go and stays
        // inactive during the move, so that particles are not drawn out across the gap.
        const bool jump = std::sqrt(dx * dx + dy * dy + dz * dz) > 1.0f;
        if (jump && particleSystem->effect != nullptr) {
            ParticleEffect_ReleaseGroups(particleSystem->effect, true);
            ParticleEffect_SetActive(particleSystem->effect, false);
        }
        particleSystem->SetTransform(&world);
        SfxMove(particleSystem);
        // A hidden particle system stays inactive after the jump, to be activated when it is
        // shown.
        if (jump && particleSystem->effect != nullptr && !(particleSystem->objectFlags & SceneFlag_Hidden))
            ParticleEffect_SetActive(particleSystem->effect, true);
    }
    PlaceMesh(true);
    ComputeBounds();
    if (light != nullptr) {
        light->SetTransform(&world);
        SfxMove(light);
    }
    SceneSpotlitObject_c::UpdatePlacement();
}

// Starts from a box around placementFrame and grows it by the particle and mesh boxes once the
// effect has started. A box whose minimum lies above its maximum is empty and is skipped, as it
// would spoil the result.
void SceneFx_c::ComputeBounds() {
    D3DXVECTOR4 lo{}, hi{};
    SceneFxFrameBounds(placementFrame, &lo, &hi);
    bounds.min = Vec4_t{lo.x, lo.y, lo.z, lo.w};
    bounds.max = Vec4_t{hi.x, hi.y, hi.z, hi.w};
    if (!pending && particleSystem != nullptr && particleSystem->box != nullptr &&
        particleSystem->box->min.x <= particleSystem->box->max.x)
        BoundingBox_AddBox(&bounds, particleSystem->box);
    if (!pending && mesh != nullptr && mesh->box != nullptr && mesh->box->min.x <= mesh->box->max.x)
        BoundingBox_AddBox(&bounds, mesh->box);
}

// An upper limit for the mesh's alpha that swings between blendMin / 255 and blendMax / 255: with
// 51 and 255 it runs from 0.2 to 1. It is driven by the remaining life, so an endless effect,
// whose life is not counted down, gets a constant limit.
float SceneFx_c::SinBlendLimit() const {
    if (sinBlendPeriods == 0) return 1.0f;
    const double blend = (blendMax - blendMin) *
                             std::fabs(std::sin(lifeRemaining / std::numbers::pi * sinBlendPeriods)) +
                         blendMin;
    return static_cast<float>(blend / 255.0);
}

// Notes the alpha of this moment, so the fade-out starts from what is on screen and not from full.
// With an agony time of 0 the next update disables the effect.
void SceneFx_c::BeginAgony() {
    dying = 1;
    fadeAtAgony = static_cast<float>(AdsrEnvelope_GetValue(fade));
    agonyRemaining = agonyTime;
}

void SceneFx_c::UpdateAgony(double dt) {
    if (agonyRemaining <= dt) {
        SfxDisable(this);
        return;
    }
    agonyRemaining -= dt;
    // Linear down to 0: a starting alpha of 0.8 with 0.5 s left of 2 s gives 0.2. The test for 0
    // guards the division.
    if (mesh != nullptr && agonyTime != 0.0)
        mesh->instance->SetAlpha(static_cast<float>(fadeAtAgony * agonyRemaining / agonyTime));
    // A dying effect still follows its attacher; once that is disabled, the effect stays where it
    // was last placed.
    if (attacher != nullptr && !SfxDisabled(attacher)) {
        Place(dt);
        SfxMove(this);
    }
}

// The order matters: visibility first, so it also reaches dying and pending effects, then the
// reasons to end, then the delay, and placement before the parts use the new position. After
// BeginAgony it returns, and the next frame continues in UpdateAgony.
void SceneFx_c::Update(double dt) {
    if (objectFlags & SceneFlag_Disabled) return;
    const bool hidden = (objectFlags & SceneFlag_Hidden) != 0;
    // The walk through the attachments is made just when the effect's state differs from the
    // switch.
    if (hidden != !g_sfxVisibleSwitch && SceneFx_AttachedToClass(this, g_sfxVisibleMask))
        SetEffectVisible(g_sfxVisibleSwitch);
    if (dying) {
        UpdateAgony(dt);
        return;
    }
    const auto* placed = dynamic_cast<const SceneSpotlitObject_c*>(attacher);
    // On an animated mesh an effect ends when a newer one takes its slot. Slot 0 is exempt, so
    // several effects can run there together.
    const bool slotLost = dynamic_cast<const SceneAnimMesh_c*>(attacher) != nullptr && slotIndex != 0 &&
                          SfxSlotHolder(attacher, slotIndex) != this;
    if ((placed != nullptr && (placed->objectFlags & 0x100u)) || slotLost) {
        BeginAgony();
        return;
    }
    // dieWithAttacher concerns characters alone. A disabled chained effect or listed attacher ends
    // the effect whatever that setting says.
    bool alive = !dieWithAttacher || attacherCharacter == nullptr || attacherCharacter->IsAlive();
    alive = alive && (chainedEffect == nullptr || !SfxDisabled(chainedEffect));
    for (std::int32_t i = 0; i < attacherCount && alive; ++i) alive = !SfxDisabled(attachers[i]);
    if (!alive) {
        BeginAgony();
        return;
    }
    if (pending) {
        // While the delay runs, the effect neither follows its attacher nor uses up its lifetime.
        delayRemaining -= dt;
        if (delayRemaining > 0.0) return;
        Start();
        // The part of the frame after the start: a delay of 0.01 s left in a frame of 0.03 s gives
        // a first step of 0.02 s.
        dt = -delayRemaining;
    }
    ComputeBounds();
    if (attacher != nullptr) {
        Place(dt);
        // Checked after Place, so the agony begins at the attacher's last position.
        if (SfxDisabled(attacher)) {
            BeginAgony();
            return;
        }
        SfxMove(this);
    }
    if (light != nullptr) {
        AdsrEnvelope_Advance(lightRange, dt);
        AdsrEnvelope_Advance(lightBrightness, dt);
        // Either envelope running out ends the light for good, while the rest of the effect goes
        // on.
        if (AdsrEnvelope_GetPhase(lightRange) == ADSR_PHASE_OFF ||
            AdsrEnvelope_GetPhase(lightBrightness) == ADSR_PHASE_OFF) {
            SetAttachedLight(nullptr);
            light->ReleaseRef();
            light = nullptr;
        } else {
            light->colour =
                SceneFxPackColour(lightColor, static_cast<float>(AdsrEnvelope_GetValue(lightBrightness)));
            light->ownSphere.radius = static_cast<float>(AdsrEnvelope_GetValue(lightRange));
            SfxMove(light);
        }
    }
    if (sound != nullptr) {
        if (SfxSoundOver(sound)) {
            RemoveSound();
        } else {
            AdsrEnvelope_Advance(soundVolume, dt);
            sound->FadeTo(static_cast<float>(AdsrEnvelope_GetValue(soundVolume)), 0.0f);
        }
    }
    AdsrEnvelope_Advance(fade, dt);
    AdsrEnvelope_Advance(scale, dt);
    if (mesh != nullptr) {
        PlaceMesh(true);
        const float faded = static_cast<float>(AdsrEnvelope_GetValue(fade));
        const float limit = SinBlendLimit();
        // The lower of the two wins: a fade of 0.9 under a limit of 0.6 gives 0.6.
        mesh->instance->SetAlpha(faded < limit ? faded : limit);
        // The mesh stays until both envelopes have finished, so a fade that ends early does not
        // cut off the scaling.
        if (AdsrEnvelope_GetPhase(fade) == ADSR_PHASE_OFF && AdsrEnvelope_GetPhase(scale) == ADSR_PHASE_OFF)
            RemoveMesh();
    }
    // Set again in every update, because the attacher may have changed its animation since the
    // last one.
    if (particleSystem != nullptr && particleSystem->effect != nullptr && attacher != nullptr)
        if (auto* animated = dynamic_cast<SceneAnimated_i*>(attacher))
            particleSystem->effect->animation = animated->GetAnimation();
    if (particleSystem != nullptr) {
        Emitter_t* e = particleSystem->effect;
        const Effect_t* declaration = e != nullptr ? e->effect : nullptr;
        // Without this an endless effect would stay on after its emitter had finished. It waits
        // until no particles are left and the emitter's time is more than 30 past its lifetime; a
        // lifetime of 0 is exempt.
        if (declaration != nullptr && declaration->lifetime != 0 && e->particleCount == 0 &&
            SfxEndless(lifeRemaining) && e->time > declaration->lifetime + 30) {
            SfxDisable(this);
            return;
        }
    }
    if (!SfxEndless(lifeRemaining)) {
        lifeRemaining -= dt;
        if (lifeRemaining <= 0.0) {
            // With an agony time the effect fades first; without one it is disabled in this same
            // update.
            if (agonyTime != 0.0) BeginAgony();
            else SfxDisable(this);
            return;
        }
    }
    // Out of the world's tiles, or with nothing left to show, the effect
    // ends.
    if (SfxOutsideTiles(this) || (light == nullptr && particleSystem == nullptr && mesh == nullptr && sound == nullptr))
        SfxDisable(this);
}

// ---- creation -----------------------------------------------------------------------------

namespace {

// Gives null for an unknown name or before the pools exist. The new effect is in no world yet;
// SfxPlaceAndAdd takes care of that.
SceneFx_c* SfxConstruct(const char* name, bool spawnFlag) {
    SceneFxTemplate_t* t = SceneFx_FindTemplate(name);
    if (t == nullptr || SfxPoolsHeld().effect == nullptr) return nullptr;
    void* block = SfxPoolsHeld().effect->Alloc(sizeof(SceneFx_c), false);
    auto* fx = ::new (block) SceneFx_c(t, nullptr);
    fx->spawnFlag = spawnFlag ? 1 : 0;
    return fx;
}

// Placed and given its bounds before AddObject, so the world receives it with its real position
// and not with the empty box from the constructor. Without a current world it is just placed.
void SfxPlaceAndAdd(SceneFx_c* fx, float x, float y, float z) {
    platform::D3DXMatrixIdentity(&fx->placementFrame);
    fx->placementFrame._41 = x, fx->placementFrame._42 = y, fx->placementFrame._43 = z;
    fx->Place(0.0);
    fx->ComputeBounds();
    if (g_currentSceneWorld != nullptr) g_currentSceneWorld->AddObject(fx);
}

}  // namespace

// Creates an effect at a fixed position. A lifetime of 0 keeps the template's, and a chained
// effect that cannot be made leaves this one without a chain.
SceneFx_c* SceneFxNew(const char* name, double lifetime, SceneObject_c* listed, bool spawnFlag,
                      const Vec4_t& position) {
    SceneFx_c* fx = SfxConstruct(name, spawnFlag);
    if (fx == nullptr) return nullptr;
    if (fx->tpl->attachEffectName[0] != 0)
        if (SceneFx_c* chained = SceneFxNew(fx->tpl->attachEffectName, lifetime, listed, spawnFlag, position)) {
            // The creation reference went to the world when the chained effect was added, so this
            // effect takes one of its own.
            chained->AddRef();
            fx->chainedEffect = chained;
        }
    SfxPlaceAndAdd(fx, position.x, position.y, position.z);
    if (lifetime != 0.0) fx->SetLifetime(lifetime);
    fx->AddAttacher(listed);
    return fx;
}

// Creates an effect that follows `attacher`; null puts it at the origin. The lifetime, the listed
// object and the flag are passed on to the chained effects as well.
SceneFx_c* SceneFxNew(const char* name, SceneObject_c* attacher, double lifetime, SceneObject_c* listed,
                      bool spawnFlag) {
    SceneFx_c* fx = SfxConstruct(name, spawnFlag);
    if (fx == nullptr) return nullptr;
    if (lifetime != 0.0) fx->SetLifetime(lifetime);
    if (fx->tpl->attachEffectName[0] != 0)
        if (SceneFx_c* chained = SceneFxNew(fx->tpl->attachEffectName, attacher, lifetime, listed, spawnFlag)) {
            chained->AddRef();
            fx->chainedEffect = chained;
        }
    // Attached before it is placed, so the first Place already follows the attacher. With a
    // chained effect this is left out: Start attaches to that effect's mesh instead, if it has
    // one.
    if (fx->chainedEffect == nullptr) fx->AttachTo(attacher);
    if (attacher != nullptr) SfxPlaceAndAdd(fx, attacher->world._41, attacher->world._42, attacher->world._43);
    else SfxPlaceAndAdd(fx, 0.0f, 0.0f, 0.0f);
    fx->AddAttacher(listed);
    return fx;
}

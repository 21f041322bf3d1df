/*
 * Puts running particle effects and point attractors into the scene as placeable objects. A
 * particle object is built in a block of a fixed-size pool around one effect instance; when it is
 * placed or updated, the effect's bounds become the object's box and the object's world matrix
 * goes to the effect. Spawning needs a current scene world, and from then on Update keeps the
 * object in step until its effect expires. A stored particle object is rebuilt from its
 * definition's name before its other fields are read. The pool must have been created before the
 * first particle object is made.
 */
#include "engine/qvt/particles/scenefx/scene_particles.h"

#include "engine/qvt/particles/scenefx/scene_fx.h"

#include "engine/qvt/particles/particle_module.h"
#include "engine/qvt/particles/particle_render.h"
#include "engine/qvt/scene/scene_module.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/memory/pool.h"
#include "engine/qvt/scene/current_world.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// The pool object is made on first use and never deleted, so it still exists for an object
// released during static destruction. Its blocks come only with Init.
Pool_c& SceneParticlePool() {
    static Pool_c* pool = new Pool_c;
    return *pool;
}

// The factory of stored particle objects: reading into nothing makes the
// object from the stored definition name.
class SceneParticleSerializer_c : public Serializer_c {
public:
    SceneParticleSerializer_c() : Serializer_c("SceneParticleSystem_c") {}
    void SerializeObject(Serializeable_c& archive, void** object) override {
        // The void pointer carries a SceneObject_c address, so both directions go through that
        // base. Casting straight to the particle class would give a wrong address wherever the
        // base does not sit at offset 0.
        SceneParticleSystem_c* particles =
            *object != nullptr ? static_cast<SceneParticleSystem_c*>(static_cast<SceneObject_c*>(*object)) : nullptr;
        SceneParticleSystem_c::SerializeBody(archive, &particles);
        // When the body could not be read, particles is still null and the caller's pointer is
        // left as it was.
        if (particles != nullptr) *object = static_cast<SceneObject_c*>(particles);
    }
};

SceneParticleSerializer_c g_particleSerializer;
SceneObjectSerializer_T<SceneAttractor_c> g_attractorSerializer("SceneAttractor_c");

}  // namespace

// ---------------------------------------------------------------------------
// Classes

SceneObjectClass_ParticleSystem_c::SceneObjectClass_ParticleSystem_c(const char* name, std::int32_t index,
                                                                     ObjectClassRegistrator_c* registry)
    : SceneSpotlitClass_c(name != nullptr ? name : "particles", index, registry) {
    flags_ = 0xA3;
}

SceneObjectClass_AttractorSystem_c::SceneObjectClass_AttractorSystem_c(const char* name, std::int32_t index,
                                                                       ObjectClassRegistrator_c* registry)
    : SceneSpotlitClass_c(name != nullptr ? name : "attractor", index, registry) {
    flags_ = 0xA1;
}

// ---------------------------------------------------------------------------
// The pool

void SceneParticlePoolCreate() { SceneParticlePool().Init(2048, sizeof(SceneParticleSystem_c)); }
void SceneParticlePoolDestroy() { SceneParticlePool().Clear(); }
std::int32_t SceneParticlePoolUsed() { return SceneParticlePool().UsedCount(); }

void SceneParticlesInstallScenePort() {
    // Starts from the port as it stands, so steps set by others survive; only the particle members
    // are replaced.
    ScenePort_t port = SceneGetPort();
    // The scene starts after the particle module.
    port.particlesModule = ModuleParticles_c::Instance();
    port.renderParticles = &ParticlesRenderScene;
    port.particlePoolCreate = &SceneParticlePoolCreate;
    port.particlePoolDestroy = &SceneParticlePoolDestroy;
    SceneSetPort(port);
    // Follows SceneSetPort because port is a local copy: storing it afterwards would overwrite
    // whatever this call puts into the port.
    SceneFxInstallScenePort();
}

SceneParticleSystem_c* SceneParticleSystemCreate(const char* name) {
    // The definition is looked up first, so a name without one takes no block from the pool.
    ParticleRecord_t* definition = ParticleAddRecord(name);
    if (definition == nullptr) return nullptr;
    void* block = SceneParticlePool().Alloc(false);
    if (block == nullptr) return nullptr;
    return ::new (block) SceneParticleSystem_c(definition, nullptr);
}

SceneParticleSystem_c* SceneParticleSystemSpawn(const char* name, const D3DXMATRIX* m) {
    // Tested before anything is created; otherwise a failed spawn would have to give its pool
    // block back.
    if (g_currentSceneWorld == nullptr) {
        QXE_LOG(zv::LOG_ERROR, u"SceneParticleSystemSpawn", "no current scene world for particle system '%s'",
                name != nullptr ? name : "");
        return nullptr;
    }
    SceneParticleSystem_c* particles = SceneParticleSystemCreate(name);
    if (particles == nullptr) return nullptr;
    g_currentSceneWorld->AddObject(particles);
    particles->SetTransform(m);
    g_currentSceneWorld->MoveObject(particles);
    // Update takes the object out of the world once the effect reports EMITTER_EXPIRED; objects
    // from SceneParticleSystemCreate alone keep 0 here and stay.
    particles->removeWhenEnded = 1;
    return particles;
}

SceneParticleSystem_c* SceneParticleSystemSpawnAt(const char* name, const Vec4_t& position) {
    D3DXMATRIX m;
    platform::D3DXMatrixTranslation(&m, position.x, position.y, position.z);
    return SceneParticleSystemSpawn(name, &m);
}

// ---------------------------------------------------------------------------
// Particle objects

SceneParticleSystem_c::SceneParticleSystem_c(ParticleRecord_t* record, SceneObjectClass_c* cls)
    : SceneSpotlitObject_c(cls != nullptr ? cls : SceneClassRegistry().GetClass("particles")), definition(record) {
    ownBox = BoundingBox_t{record->boundsMin, record->boundsMax};
    // The base's box pointer refers into this same object, so a bytewise copy would still point at
    // the original's box.
    box = &ownBox;
    effect = Emitter_t::Create();
    // Without an instance the object stays usable but shows nothing: the other methods test effect
    // for null before touching it.
    if (effect != nullptr) {
        ParticleEffect_AttachRecord(effect, record);
        ParticleEffect_SetActive(effect, false);
        ParticleEffect_SetLayerMask(effect, 2);
    }
}

SceneParticleSystem_c::~SceneParticleSystem_c() {
    // An object released without being shut down would leave its instance
    // running with nothing to place it.
    if (effect != nullptr) ParticleEffect_Stop(effect, true);
    effect = nullptr;
}

// The block came from the pool, so the destructor is called by hand and the block returned; a
// plain delete would hand it to the heap. The object must not be touched afterwards.
void SceneParticleSystem_c::Release() {
    this->~SceneParticleSystem_c();
    SceneParticlePool().Free(this, false);
}

Serializer_c* SceneParticleSystem_c::GetSerializer() { return &g_particleSerializer; }

void SceneParticleSystem_c::UpdatePlacement() {
    SceneSpotlitObject_c::UpdatePlacement();
    UpdateBounds();
}

void SceneParticleSystem_c::UpdateBounds() {
    if (effect == nullptr) return;
    const Vec4_t& lo = effect->boundsMin;
    const Vec4_t& hi = effect->boundsMax;
    // One inverted axis is enough to count as empty, for example lo.x = 1 with hi.x = -1. The zero
    // box sent through the world matrix then shrinks to the translation, so the object still has a
    // place in the scene.
    if (hi.x < lo.x || hi.y < lo.y || hi.z < lo.z) {
        const BoundingBox_t zero{{0, 0, 0, 0}, {0, 0, 0, 0}};
        BoundingBox_Transform(&ownBox, &zero, &world);
    } else {
        // Effect bounds are taken as they stand, without the world matrix. They are copied before
        // the matrix is handed over below, so the box shows the bounds as they were on entry.
        ownBox = BoundingBox_t{lo, hi};
    }
    ParticleEffect_SetTransform(effect, &world);
    position = Vec4_t{world._41, world._42, world._43, world._44};
}

// Stopping does not hide the effect: SetVisible(true) keeps it shown while the visible flag is
// set. It only lets a later SetVisible(false) work again, which running overrides.
void SceneParticleSystem_c::SetState(bool run) {
    running = run ? 1 : 0;
    SetVisible(true);
}

void SceneParticleSystem_c::SetVisible(bool flag) {
    if (effect == nullptr) return;
    if (running) {
        objectFlags |= SceneFlag_Visible;
        flag = true;
    }
    if ((objectFlags & SceneFlag_Visible) && flag) {
        // A hidden object's effect is switched off here but keeps its particle groups, since the
        // return comes before the release below.
        ParticleEffect_SetActive(effect, !(objectFlags & SceneFlag_Hidden));
        return;
    }
    if (releaseOnHide) ParticleEffect_ReleaseGroups(effect, true);
    ParticleEffect_SetActive(effect, false);
}

void SceneParticleSystem_c::Update(double) {
    if (effect == nullptr) return;
    if (removeWhenEnded && (effect->flags & EMITTER_EXPIRED)) {
        // Returns right after this, so no member is read once the world has let go of the object.
        if (g_currentSceneWorld != nullptr) g_currentSceneWorld->DisableObject(this);
        return;
    }
    UpdateBounds();
    if (g_currentSceneWorld != nullptr) g_currentSceneWorld->MoveObject(this);
}

// Can be called repeatedly: the second call finds effect null and returns, and so does the
// destructor's own stop.
void SceneParticleSystem_c::Shutdown() {
    if (effect == nullptr) return;
    Emitter_t* stopped = effect;
    effect = nullptr;  // stopping at once destroys the instance
    ParticleEffect_Stop(stopped, true);
}

// Reading and writing share this one sequence of label, name, box, base, scale, flags and
// release-on-hide, so a changed order or size breaks stored data.
void SceneParticleSystem_c::SerializeBody(Serializeable_c& archive, SceneParticleSystem_c** object) {
    SceneReadScope_c scope(archive.IsReading());
    if (!archive.Label("SceneParticleSystem_c")) return;
    // As large as the definition's name, so a written name is never cut.
    char name[sizeof ParticleRecord_t::name] = {};
    // Copies at most one byte less than the buffer, which is zeroed, so the name always ends in a
    // zero.
    if (!archive.IsReading() && *object != nullptr && (*object)->definition != nullptr)
        std::memcpy(name, (*object)->definition->name, strnlen((*object)->definition->name, sizeof name - 1));
    if (!archive.SerializeString(name, sizeof name)) return;
    if (*object == nullptr) {
        if (!archive.IsReading()) return;
        *object = SceneParticleSystemCreate(name);
        if (*object == nullptr) FatalError("Can't load %s particle system", name);
        SceneObjectCreatedWhileReading(static_cast<SceneObject_c*>(*object));
        scope.KeepForCaller(*object);
    }
    SceneParticleSystem_c* self = *object;
    Serializer_c::SerializeRegisteredPointer(archive, &self->ownBox);
    archive.Serialize(&self->ownBox, sizeof self->ownBox);
    self->SceneSpotlitObject_c::Serialize(archive);
    // An object without an effect writes scale 1 and flags 0, which keeps the record's layout the
    // same.
    float scale = self->effect != nullptr ? self->effect->scale : 1.0f;
    archive.Serialize(&scale, 4);
    std::uint32_t state = self->effect != nullptr ? self->effect->flags : 0;
    archive.Serialize(&state, 4);
    archive.Serialize(&self->releaseOnHide, 1);
    // Leaves only after every field is consumed, so the archive stands at the next record even
    // when no effect could be made.
    if (!archive.IsReading() || self->effect == nullptr) return;
    ParticleEffect_SetScale(self->effect, scale);
    // Replaces the whole flag word after the scale is set, so the stored flags have the last word.
    self->effect->flags = state;
    self->UpdateBounds();
    // Live particles are not part of the record, so the groups are dropped after the placement is
    // restored.
    ParticleEffect_ReleaseGroups(self->effect, true);
}

// ---------------------------------------------------------------------------
// Attractors

SceneAttractor_c::SceneAttractor_c(float range, float base, float perStep, bool limited, SceneObjectClass_c* cls)
    : SceneSpotlitObject_c(cls != nullptr ? cls : SceneClassRegistry().GetClass("attractor")),
      baseStrength(base),
      strengthPerStep(perStep),
      rangeLimited(limited ? 1 : 0) {
    BoundSphere_Reset(&ownSphere);
    ownSphere.centre = Vec4_t{0, 0, 0, 0};
    ownSphere.radius = range;
}

SceneAttractor_c* SceneAttractorCreate(float range, float baseStrength, float strengthPerStep, bool rangeLimited) {
    return new SceneAttractor_c(range, baseStrength, strengthPerStep, rangeLimited);
}

void SceneAttractor_c::UpdatePlacement() {
    SceneSpotlitObject_c::UpdatePlacement();
    ownSphere.centre = Vec4_t{world._41, world._42, world._43, world._44};
}

Serializer_c* SceneAttractor_c::GetSerializer() { return &g_attractorSerializer; }

void SceneAttractor_c::GetPull(Vec4_t* out, const Vec4_t& point, std::int32_t step) const {
    const float strength = baseStrength + strengthPerStep * static_cast<float>(step);
    const Vec4_t d{ownSphere.centre.x - point.x, ownSphere.centre.y - point.y, ownSphere.centre.z - point.z,
                   ownSphere.centre.w - point.w};
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Written as a negated test so that a NaN length also ends here instead of spreading into the
    // result.
    if (!(length > 0.0f)) {
        // At the centre there is no direction to pull in.
        *out = Vec4_t{0, 0, 0, 0};
        return;
    }
    const float k = strength / length;
    *out = Vec4_t{d.x * k, d.y * k, d.z * k, d.w * k};
}

bool SceneAttractor_c::TestPoint(const Vec4_t& point) const {
    if (!rangeLimited) return true;
    const float dx = point.x - ownSphere.centre.x;
    const float dy = point.y - ownSphere.centre.y;
    const float dz = point.z - ownSphere.centre.z;
    // Comparing squares saves the root. With range 5, a point at distance 5 answers false (25 >
    // 25) and one at 6 answers true.
    return dx * dx + dy * dy + dz * dz > ownSphere.radius * ownSphere.radius;
}

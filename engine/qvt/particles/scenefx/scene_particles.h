// Particle effects and attractors as scene objects.
//
// A SceneParticleSystem_c puts one running particle effect into the scene:
// it owns the effect instance, hands it the object's transform, keeps the
// object's box equal to the effect's bounds (so the tile grid and the
// visibility pass see it), shows the effect only while the object is
// visible, and can take itself out when a one-shot effect has ended.
// Particle objects live in the scene's particle-object pool (2048 blocks),
// never on the general heap.
//
// A SceneAttractor_c is a point with a strength and a range that computes a
// pull toward itself; it enters no tile.
//
// Other names: callers also know `SceneParticleSystemSpawnAt` as
// `SceneParticleSystemCreateAt`.
#pragma once

#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/scene/spotlit.h"

#include <cstdint>

class SceneObjectClass_ParticleSystem_c : public SceneSpotlitClass_c {
public:
    // The name given, or "particles"; flags 0xA3.
    SceneObjectClass_ParticleSystem_c(const char* name, std::int32_t index, ObjectClassRegistrator_c* registry);
};

class SceneObjectClass_AttractorSystem_c : public SceneSpotlitClass_c {
public:
    // The name given, or "attractor"; flags 0xA1.
    SceneObjectClass_AttractorSystem_c(const char* name, std::int32_t index, ObjectClassRegistrator_c* registry);
};

class SceneParticleSystem_c : public SceneSpotlitObject_c {
public:
    // The class given or "particles"; the box is the definition's; a new
    // effect instance plays the definition, hidden, on particle layer 2.
    explicit SceneParticleSystem_c(ParticleRecord_t* definition, SceneObjectClass_c* cls = nullptr);
    // Stops an effect that was never shut down, then the placeable base.
    ~SceneParticleSystem_c() override;
    // Destroys the object and returns its block to the particle-object pool.
    void Release() override;

    // The placeable base, then UpdateBounds.
    void UpdatePlacement() override;
    // "SceneParticleSystem_c".
    Serializer_c* GetSerializer() override;
    // Shows the effect while the object is visible (always while running)
    // and not hidden (0x200); otherwise hides it, dropping its particles
    // first when release-on-hide is set.
    void SetVisible(bool flag) override;
    // A spawned effect that has ended takes the object out of the current
    // scene world; otherwise the bounds follow and the object is moved.
    void Update(double dt) override;
    // Stops the effect at once and forgets it.
    void Shutdown() override;

    void SetState(bool run);
    // Empty effect bounds give the point box of the translation; otherwise
    // the box is the effect's bounds. The effect gets the world matrix.
    void UpdateBounds();
    // The stored body (see the factory). Reading into a null object creates
    // it from the stored definition name; a missing one is fatal.
    static void SerializeBody(Serializeable_c& archive, SceneParticleSystem_c** object);

    Emitter_t* GetEffect() const { return effect; }
    const ParticleRecord_t* GetDefinition() const { return definition; }

    std::uint8_t releaseOnHide = 1;
    std::uint8_t running = 0;
    std::uint8_t removeWhenEnded = 0;
    Emitter_t* effect = nullptr;
    BoundingBox_t ownBox;
    Vec4_t position{0, 0, 0, 0};
    ParticleRecord_t* definition;
};

// The particle-object pool (2048 blocks), made and destroyed by the scene
// module through its port; destroying it frees every block.
void SceneParticlePoolCreate();
void SceneParticlePoolDestroy();
std::int32_t SceneParticlePoolUsed();
// Fills the scene port's particle steps this library provides (the pool's
// making and emptying), keeping the rest of the port; the program calls it
// at start-up, before the scene module starts.
void SceneParticlesInstallScenePort();

// A particle object for a particle file, not in any world; null when the
// file is not loaded or the pool is full.
SceneParticleSystem_c* SceneParticleSystemCreate(const char* name);
// Created, added to the current scene world, placed and moved there, and
// removed again once its effect has ended; null as above, or without a
// current scene world.
SceneParticleSystem_c* SceneParticleSystemSpawn(const char* name, const D3DXMATRIX* m);
SceneParticleSystem_c* SceneParticleSystemSpawnAt(const char* name, const Vec4_t& position);

class SceneAttractor_c : public SceneSpotlitObject_c {
public:
    // The class given or "attractor"; the sphere at 0 with the range.
    SceneAttractor_c(float range, float baseStrength, float strengthPerStep, bool rangeLimited,
                     SceneObjectClass_c* cls = nullptr);
    // What reading a stored attractor makes (its body holds nothing).
    SceneAttractor_c() : SceneAttractor_c(0.0f, 0.0f, 0.0f, false) {}

    // The placeable base, then the sphere centre = the translation.
    void UpdatePlacement() override;
    // "SceneAttractor_c", whose body reads and writes nothing.
    Serializer_c* GetSerializer() override;
    void Serialize(Serializeable_c&) {}

    // (centre - point) / |centre - point| x (base + per step x step); no
    // pull at the centre itself.
    void GetPull(Vec4_t* out, const Vec4_t& point, std::int32_t step) const;
    // True without range limiting; with it, true for points farther than
    // the range from the centre.
    bool TestPoint(const Vec4_t& point) const;

    BoundSphere_t ownSphere;
    float baseStrength;
    float strengthPerStep;
    std::uint8_t rangeLimited;
};

SceneAttractor_c* SceneAttractorCreate(float range, float baseStrength, float strengthPerStep, bool rangeLimited);

// The particle frame object: one particle effect instance of its own, a
// named effect attached to it, fitted into the object's rectangle in the
// frame's flat space (z scales the effect and sets its depth), and drawn
// with the particle system under the frames module's perspective mesh
// projection. The frame starts it when switched on and stops it (its
// particles released) when switched off; the hidden activator flag does the
// same at once.
//
// Other names: the effect instance is an Emitter_t; the template a
// ParticleRecord_t attached with ParticleEffect_AttachByName.
#pragma once

#include "engine/qvt/frames/frame.h"

#include "platform/d3d9_base/d3dx_math.h"

#include <cstdint>

struct Emitter_t;
struct ParticleRecord_t;

class FrameParticle_c : public FrameObject_c, public FrameParticleSwitch_c {
public:
    static constexpr std::uint32_t kNameLimit = 63;

    FrameParticle_c();
    ~FrameParticle_c() override;
    FrameParticle_c(const FrameParticle_c&) = delete;
    FrameParticle_c& operator=(const FrameParticle_c&) = delete;

    // Releases the effect's particles and attaches the named effect; false
    // when there is none. Otherwise the effect is hidden and fitted.
    bool set_particle(const char* name);
    // With an effect attached: its box moved by the matrix, and the effect
    // placed by it.
    void set_transform(const platform::D3DXMATRIX& m);
    void set_running(bool on) override;
    bool is_running() const;
    // The particles released and the emission clock started over.
    void restart();

    void set_z(float z) { z_ = z; }
    float z() const { return z_; }
    void set_rotation(float x, float y, float z);
    void set_scale(float x, float y, float z);
    const float* rotation() const { return rotation_; }
    const float* scale() const { return scale_; }
    Emitter_t* effect() const { return effect_; }
    const ParticleRecord_t* effect_template() const { return template_; }
    const char* effect_name() const { return effect_name_; }
    // The effect's box as last placed {min, max}.
    const platform::D3DXVECTOR4* box() const { return box_; }

    std::int32_t render_group() override { return 3; }
    void begin_render_state() override;
    void end_render_state() override;
    FrameParticleSwitch_c* particle_instance() override { return this; }
    void apply_settings() override;
    void set_flags(std::uint32_t mask, bool set) override;
    void update(double dt) override;

protected:
    // Shown or hidden; with hiding its particles go.
    void show_effect(bool on);

private:
    void place(const platform::D3DXMATRIX& m);

    // A defined start for the depth, which descriptions set.
    float z_ = 1.0f;
    float rotation_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float scale_[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    Emitter_t* effect_ = nullptr;
    ParticleRecord_t* template_ = nullptr;
    char effect_name_[kNameLimit + 1] = {};
    platform::D3DXVECTOR4 box_[2] = {};
};

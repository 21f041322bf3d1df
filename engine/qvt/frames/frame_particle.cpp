/*
 * Holds one particle emitter, fits the bounds of its effect to the object's rectangle and draws
 * it. set_particle() attaches a template and calls apply_settings(), which builds the placement
 * step by step through place(); place() also refreshes box_, the bounds the next step measures.
 * Drawing happens in update(), under the view, projection and layer mask that begin_render_state()
 * sets.
 */
#include "engine/qvt/frames/frame_particle.h"

#include "engine/qvt/frames/frame_util.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/fx/fog_params.h"
#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/particles/particle_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>


using platform::D3DXMATRIX;
using platform::D3DXVECTOR4;

FrameParticle_c::FrameParticle_c() : FrameObject_c(FRAME_KIND_PARTICLE) {
    effect_ = Emitter_t::Create();
    // The same layer mask is selected in begin_render_state(); the two must agree for the emitter
    // to be drawn.
    if (effect_ != nullptr) ParticleEffect_SetLayerMask(effect_, 1);
}

FrameParticle_c::~FrameParticle_c() {
    if (effect_ != nullptr) ParticleEffect_Stop(effect_, true);
}

void FrameParticle_c::set_rotation(float x, float y, float z) { frame_set_triple(rotation_, x, y, z); }

void FrameParticle_c::set_scale(float x, float y, float z) { frame_set_triple(scale_, x, y, z); }

// Groups of the previous effect go before the new one is attached. The effect is left inactive, so
// set_running(true) or clearing the hidden flag has to start it. After a failed attach template_
// is null, and placement calls do nothing.
bool FrameParticle_c::set_particle(const char* name) {
    frame_copy_cut(effect_name_, kNameLimit, name);
    if (effect_ == nullptr) return false;
    ParticleEffect_ReleaseGroups(effect_, true);
    template_ = ParticleEffect_AttachByName(effect_, effect_name_);
    if (template_ == nullptr) return false;
    ParticleEffect_SetActive(effect_, false);
    apply_settings();
    return true;
}

// Needs both effect_ and template_; the callers check them.
void FrameParticle_c::place(const platform::D3DXMATRIX& m) {
    frame_box_through(template_->boundsMin, template_->boundsMax, m, box_);
    const float length = std::sqrt(m._11 * m._11 + m._12 * m._12 + m._13 * m._13);
    if (length != 0.0f) {
        ParticleEffect_SetTransform(effect_, &m);
        return;
    }
    // A collapsed effect (no extent along x) keeps its zero axes: the
    // particle system's placement divides the axes by that extent.
    effect_->placement = m;
    // Done by hand because ParticleEffect_SetTransform() is bypassed here; the world matrix must
    // follow the new placement.
    platform::D3DXMatrixMultiply(&effect_->world, &effect_->local, &effect_->placement);
}

void FrameParticle_c::set_transform(const platform::D3DXMATRIX& m) {
    if (effect_ == nullptr || template_ == nullptr) return;
    place(m);
}

void FrameParticle_c::show_effect(bool on) {
    if (effect_ == nullptr) return;
    ParticleEffect_SetActive(effect_, on);
    effect_->flags |= EMITTER_ALWAYS_VISIBLE;
    if (!on) ParticleEffect_ReleaseGroups(effect_, true);
}

void FrameParticle_c::set_running(bool on) { show_effect(on); }

bool FrameParticle_c::is_running() const { return effect_ != nullptr && (effect_->flags & EMITTER_EXPIRED) == 0; }

// Old particles are released before the time is reset, so the new run does not begin among them.
void FrameParticle_c::restart() {
    if (effect_ == nullptr) return;
    ParticleEffect_ReleaseGroups(effect_, true);
    ParticleEffect_ResetTime(effect_);
}

void FrameParticle_c::begin_render_state() {
    ParticlesRenderBegin();
    platform::D3DXMATRIX identity;
    platform::D3DXMatrixIdentity(&identity);
    // With an identity view, the placements from apply_settings() are used as view space directly.
    ParticlesSetViewMatrix(&identity);
    ParticlesSetProjectionMatrix(&ModuleFrames_c::get()->perspective_mesh_projection());
    const FogParams_t fog;
    ParticlesSetFog(&fog);
    ParticlesSetRenderLayerMask(1);
}

void FrameParticle_c::end_render_state() { ParticlesRenderEnd(); }

// Hiding drops the live particles as well as deactivating the effect, and clearing the flag
// activates it again. The base call then stores the flags.
void FrameParticle_c::set_flags(std::uint32_t mask, bool set) {
    if ((mask & FRAME_STATE_HIDDEN) != 0) show_effect(!set);
    FrameObject_c::set_flags(mask, set);
}

void FrameParticle_c::apply_settings() {
    FrameObject_c::apply_settings();
    if (effect_ == nullptr || effect_->effect == nullptr || template_ == nullptr) return;
    const float cx = x + w / 2.0f, cy = y + h / 2.0f;
    platform::D3DXMATRIX m;
    platform::D3DXMatrixIdentity(&m);
    place(m);
    const D3DXVECTOR4 c{(box_[0].x + box_[1].x) / 2.0f, (box_[0].y + box_[1].y) / 2.0f,
                        (box_[0].z + box_[1].z) / 2.0f, 1.0f};
    // Centring comes before the rotation, so the effect turns about the middle of its bounds.
    m = frame_matrix_mul(frame_matrix_translation(-c.x, -c.y, -c.z), frame_matrix_rotations(rotation_));
    place(m);

    FrameRect_s p = frame_project_box(box_);
    const float pw = std::fabs(p.x1 - p.x0), ph = std::fabs(p.y1 - p.y0);
    // A box of no projected width or height cannot be fitted on that axis.
    const float sx = pw != 0.0f ? std::fabs(z_ * w / pw) * scale_[0] : scale_[0];
    // Size shrinks with distance under perspective, hence the factor z_: with z_ = 2, h = 0.25 and
    // ph = 0.5 the fit is 1.0, times scale_[1]. In an unrotated effect a zero z_ or w makes the x
    // axis vanish, the case place() handles apart.
    const float sy = ph != 0.0f ? std::fabs(z_ * h / ph) * scale_[1] : scale_[1];
    platform::D3DXMATRIX s;
    platform::D3DXMatrixScaling(&s, sx, sy, scale_[2]);
    m = frame_matrix_mul(m, s);
    place(m);

    p = frame_project_box(box_);
    // The centre is measured again after scaling. The shift is multiplied by z_ because a deeper
    // effect must move further for the same distance on screen.
    const float tx = (cx - (p.x0 + std::fabs(p.x1 - p.x0) / 2.0f) - 1.0f - 0.5f) * z_ + 0.5f;
    const float ty = ((p.y0 + std::fabs(p.y1 - p.y0) / 2.0f) - cy - 0.5f) * z_ + 0.5f;
    const D3DXVECTOR4 u = ModuleFrames_c::get()->unproject_point(tx, ty, 0.0f);
    m = frame_matrix_mul(m, frame_matrix_translation(u.x, -u.y, z_));
    place(m);
}

// Base state is brought up to date first; an emitter without an attached effect draws nothing.
void FrameParticle_c::update(double dt) {
    FrameObject_c::update(dt);
    if (effect_ != nullptr && effect_->effect != nullptr) ParticlesRenderEmitter(effect_, 0xFFFFFFFFu);
}

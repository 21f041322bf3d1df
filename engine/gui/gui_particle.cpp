/*
 * Places a particle effect on the GUI by giving the particle layer a projection of this control's
 * own. init stores the position as fractions of the virtual GUI size, and update turns them, with
 * the scale, into a matrix set before the base class runs. The begin and end hooks bracket the
 * drawing with an identity view and default fog. Without an owner, update also watches the effect
 * and retires the control once nothing of it is left.
 */
#include "engine/gui/gui_particle.h"

#include "engine/qvt/render/render_device.h"
#include "engine/gui/gui_button.h"
#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/fx/fog_params.h"
#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/particles/particle_render.h"

gui_particle_c::gui_particle_c(const gui_particle_desc_s& desc, gui_button_c* owner) {
    init(desc, owner);
}

gui_particle_c::~gui_particle_c() {
    // The owner may already point to another particle, so its pointer is cleared only while it
    // still names this one.
    if (owner_ != nullptr && owner_->focus_particle == this) owner_->focus_particle = nullptr;
}

void gui_particle_c::init(const gui_particle_desc_s& desc, gui_button_c* owner) {
    set_z(0.0f);
    set_fade_times(1.0f, 1.0f);
    scale_factor_ = desc.scale;
    owner_ = owner;
    const float vw = static_cast<float>(gui_virtual_width()), vh = static_cast<float>(gui_virtual_height());
    // With a virtual width of 1024, an x of 256 is stored as 0.25. A zero virtual size gives 0
    // instead of a division by zero.
    pos_x_ = vw != 0.0f ? desc.x / vw : 0.0f;
    pos_y_ = vh != 0.0f ? desc.y / vh : 0.0f;
    set_size(vw != 0.0f ? 8.0f / vw : 0.0f, vh != 0.0f ? 8.0f / vh : 0.0f);
    if (desc.effect_name != nullptr) set_particle(desc.effect_name);
    if (effect() != nullptr) effect()->flags |= EMITTER_ALWAYS_VISIBLE;
    blend_op = 1;
    blend_src = 5;
    blend_dst = 6;
}

platform::D3DXMATRIX gui_particle_c::screen_projection() {
    const RenderMode_t* mode = RenderGetVideoMode();
    // The window's client area (the back buffer) over the mode's view.
    const float a = mode->viewWidth > 0 ? static_cast<float>(mode->width) / static_cast<float>(mode->viewWidth) - 1.0f
                                        : 0.0f;
    const float b = mode->viewHeight > 0
                        ? static_cast<float>(mode->height) / static_cast<float>(mode->viewHeight) - 1.0f
                        : 0.0f;
    // A 1280 wide window with a 1024 wide view gives a = 0.25, so x runs from -0.125 to 1.125 and
    // the unit square covers the middle 1024 pixels. Passing the larger value as the bottom makes
    // y grow downwards.
    platform::D3DXMATRIX p;
    platform::D3DXMatrixOrthoOffCenterLH(&p, -a / 2.0f, 1.0f + a / 2.0f, 1.0f + b / 2.0f, -b / 2.0f, -1000.0f, 1000.0f);
    return p;
}

void gui_particle_c::begin_render_state() {
    ParticlesRenderBegin();
    platform::D3DXMATRIX identity;
    platform::D3DXMatrixIdentity(&identity);
    ParticlesSetViewMatrix(&identity);
    const FogParams_t fog;
    ParticlesSetFog(&fog);
    ParticlesSetRenderLayerMask(1);
}

void gui_particle_c::end_render_state() { ParticlesRenderEnd(); }

void gui_particle_c::apply_settings() {
    platform::D3DXMATRIX identity;
    platform::D3DXMatrixIdentity(&identity);
    set_transform(identity);
}

void gui_particle_c::update(double dt) {
    const float vw = static_cast<float>(gui_virtual_width()), vh = static_cast<float>(gui_virtual_height());
    const platform::D3DXMATRIX p = screen_projection();
    platform::D3DXMATRIX s, t, st;
    // The factor vw / vh keeps the effect's proportions: at 1024 x 768 and scale 1 the factors are
    // 0.5 and 0.667, which are 512 virtual units on both axes.
    platform::D3DXMatrixScaling(&s, scale_factor_ * 0.5f, vh != 0.0f ? scale_factor_ * 0.5f * vw / vh : 0.0f, 1.0f);
    platform::D3DXMatrixTranslation(&t, pos_x_, pos_y_, 0.0f);
    platform::D3DXMatrixMultiply(&st, &s, &t);
    platform::D3DXMatrixMultiply(&projection_, &st, &p);
    ParticlesSetProjectionMatrix(&projection_);
    FrameParticle_c::update(dt);
    if (owner_ != nullptr) return;
    const Emitter_t* e = effect();
    bool finished = e == nullptr || e->effect == nullptr;
    if (!finished && (e->flags & EMITTER_EXPIRED) != 0) {
        finished = true;
        // An expired emitter can still hold particle groups, so one non-null list is enough to
        // keep the control for another update.
        for (const ParticleGroup_t* list : e->lists)
            if (list != nullptr) finished = false;
    }
    // Hidden, and removed by the frame at its next update.
    if (finished) set_flags(static_cast<std::uint32_t>(FRAME_STATE_HIDDEN) | static_cast<std::uint32_t>(GUI_STATE_REMOVE), true);
}

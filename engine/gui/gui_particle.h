// The gui particle control: a particle effect put on a gui frame at a point
// of the virtual GUI space at a chosen size, without the frame-space fitting
// of the particle frame object (the effect keeps its own placement and the
// control sets the particle projection itself). It is the highlight effect
// of buttons: a button owns one through `owner`; a control whose owner has
// gone draws until its effect has finished, then hides itself and marks
// itself for removal by its frame.
#pragma once

#include "engine/qvt/frames/frame_particle.h"

#include "platform/d3d9_base/d3dx_math.h"

class gui_button_c;

struct gui_particle_desc_s {
    const char* effect_name = nullptr;
    float x = 0.0f, y = 0.0f;  // virtual GUI units
    float scale = 1.0f;
};

class gui_particle_c : public virtual FrameParticle_c {
public:
    gui_particle_c(const gui_particle_desc_s& desc, gui_button_c* owner);
    // Clears the owner's pointer to this control.
    ~gui_particle_c() override;

    // Also used to give a free control to a new owner.
    void init(const gui_particle_desc_s& desc, gui_button_c* owner);

    gui_button_c* owner() const { return owner_; }
    // Frees the control (its owner is going).
    void set_owner(gui_button_c* owner) { owner_ = owner; }
    float position_x() const { return pos_x_; }
    float position_y() const { return pos_y_; }
    float effect_scale() const { return scale_factor_; }
    // The particle projection of the last update.
    const platform::D3DXMATRIX& particle_projection() const { return projection_; }
    // The orthographic projection that puts the unit square of normalised
    // GUI units over the video mode's area, centred in the window.
    static platform::D3DXMATRIX screen_projection();

    std::int32_t render_group() override { return 3; }
    void begin_render_state() override;
    void end_render_state() override;
    void apply_settings() override;
    void update(double dt) override;

private:
    float pos_x_ = 0.0f, pos_y_ = 0.0f;
    float scale_factor_ = 1.0f;
    gui_button_c* owner_ = nullptr;
    platform::D3DXMATRIX projection_{};
};

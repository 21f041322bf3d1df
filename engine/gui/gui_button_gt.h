// A four-state button on a backing plate: beneath its state picture it
// draws an underlay centred on the button (moved by an offset of its own)
// and, over that, a second picture of the underlay's size centred without
// the offset. Ability and skill slots use it. The whole rectangle takes the
// mouse; a left click sends 7 and 14, a right press and release over it 8,
// 9 and 15.
#pragma once

#include "engine/gui/gui_button.h"

#include <cstdint>
#include <memory>
#include <string>

class gui_frame_c;

// The description of gui_button_gt_c::create; the listener passes to the
// button.
struct gui_button_gt_desc_s {
    gui_frame_c* frame = nullptr;
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    std::int32_t underlay_dx = 0, underlay_dy = 0;
    std::string normal, focused, pressed, disabled, underlay;
    std::unique_ptr<gui_listener_c> listener;
};

class gui_button_gt_c : public gui_button_c {
public:
    gui_button_gt_c();
    ~gui_button_gt_c() override;

    // A button of the description named "create_button_gt": state pictures
    // and underlay by name (image files allowed), the underlay and the
    // overlay sized to the underlay's image; with add it is linked at the top
    // and the frame reorders its message boxes.
    static gui_button_gt_c* create(gui_button_gt_desc_s& desc, bool add);

    gui_picture_c& underlay() { return underlay_; }
    gui_picture_c& overlay() { return overlay_; }
    void set_underlay_offset(float dx, float dy) {
        underlay_dx_ = dx;
        underlay_dy_ = dy;
    }
    float underlay_dx() const { return underlay_dx_; }
    float underlay_dy() const { return underlay_dy_; }

    // Where the next draw puts the underlay and the overlay.
    void place_underlay();

    void set_position(float px, float py) override;
    using gui_button_c::set_position;
    std::int32_t render_group() override { return 1; }
    void show() override;
    void hide() override;
    void set_owner_frame(gui_frame_c* frame) override;
    bool hit_test_pixel(float, float) override { return true; }
    void refresh() override;
    bool mouse_button(bool down, std::int32_t button) override { return variant_mouse_button(down, button); }
    // The underlay, the overlay, the state's picture and caption, then the
    // attachment chain.
    void update(double dt) override;

private:
    float underlay_dx_ = 0.0f, underlay_dy_ = 0.0f;
    gui_picture_c underlay_;
    gui_picture_c overlay_;
};

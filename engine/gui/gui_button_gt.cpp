/*
 * Builds a button from a description and keeps two extra pictures, the underlay and the overlay,
 * in step with it. Showing, hiding and changing the owner frame are passed to both pictures as
 * well as to the base button. A move gives them only a provisional place, because update calls
 * place_underlay before it draws them and centres them afresh.
 */
#include "engine/gui/gui_button_gt.h"

#include "engine/gui/gui_frame.h"

gui_button_gt_c::gui_button_gt_c() : gui_frameobject_c(0), underlay_(false), overlay_(false) {}

gui_button_gt_c::~gui_button_gt_c() = default;

gui_button_gt_c* gui_button_gt_c::create(gui_button_gt_desc_s& desc, bool add) {
    auto* b = new gui_button_gt_c;
    b->set_extra_object(std::move(desc.listener));
    b->size_to(static_cast<float>(desc.w), static_cast<float>(desc.h));
    const FramePoint_s at{static_cast<float>(desc.x), static_cast<float>(desc.y)};
    b->move_to(at);
    const std::string* names[4] = {&desc.normal, &desc.focused, &desc.pressed, &desc.disabled};
    for (std::int32_t i = 0; i < 4; ++i) b->picture(i).SetTextureByName(names[i]->c_str(), true, false);
    b->underlay_.SetTextureByName(desc.underlay.c_str(), true, false);
    // The size comes from the loaded image, so the texture must be set first; the overlay has no
    // image yet and borrows this size.
    const auto uw = static_cast<float>(b->underlay_.natural_width());
    const auto uh = static_cast<float>(b->underlay_.natural_height());
    for (gui_picture_c* p : {&b->underlay_, &b->overlay_}) {
        p->size_to(uw, uh);
        p->move_to(at);
        p->set_owner_frame(desc.frame);
    }
    b->set_owner_frame(desc.frame);
    b->set_name("create_button_gt");
    if (add && desc.frame != nullptr) {
        desc.frame->add_object(b, true);
        desc.frame->refresh_object_order();
    }
    b->set_underlay_offset(static_cast<float>(desc.underlay_dx), static_cast<float>(desc.underlay_dy));
    return b;
}

void gui_button_gt_c::place_underlay() {
    // A button at x 100, 64 wide, with an underlay 80 wide gives left = 100 + (64 - 80) * 0.5 =
    // 92; an offset of 3 puts the underlay at 95 and leaves the overlay at 92.
    const float left = x + (w - underlay_.w) * 0.5f;
    const float top = y + (h - underlay_.h) * 0.5f;
    underlay_.move_to(left + underlay_dx_, top + underlay_dy_);
    overlay_.move_to(left, top);
}

void gui_button_gt_c::set_position(float px, float py) {
    gui_button_c::set_position(px, py);
    underlay_.move_to(px, py);
    overlay_.move_to(px, py);
}

void gui_button_gt_c::show() {
    underlay_.set_alpha(255);
    overlay_.set_alpha(255);
    gui_button_c::show();
}

void gui_button_gt_c::hide() {
    underlay_.set_alpha(0);
    overlay_.set_alpha(0);
    gui_button_c::hide();
}

void gui_button_gt_c::set_owner_frame(gui_frame_c* frame) {
    gui_button_c::set_owner_frame(frame);
    underlay_.set_owner_frame(frame);
    overlay_.set_owner_frame(frame);
}

void gui_button_gt_c::refresh() {
    gui_button_c::refresh();
    overlay_.refresh();
}

void gui_button_gt_c::update(double dt) {
    place_underlay();
    underlay_.update(dt);
    overlay_.update(dt);
    // From state 4 on, neither a state picture nor a caption is drawn.
    if (state() < 4) {
        picture(state()).update(dt);
        label(state()).update(dt);
    }
    gui_frameobject_c::update(dt);
}

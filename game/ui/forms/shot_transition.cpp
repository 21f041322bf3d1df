/*
 * Shows PNG screenshots in picture controls and runs a timed fade over one of them.
 * shot_transition_c::create links an overlay and an animation into the shot's frame, both idle.
 * start copies the shot's pieces to the overlay, so it has to run while the shot still holds the
 * old image. Each advance call then lowers the overlay's opacity by elapsed time, and end puts
 * both controls back to idle. The animation's playing flag decides whether a fade is in progress:
 * start sets it, end clears it and advance does nothing without it.
 */
#include "game/ui/forms/shot_transition.h"

#include "engine/gui/gui_animation.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_texture.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"

#include <algorithm>
#include <cmath>
#include <memory>

void picture_from_png(gui_picture_c& picture, const std::uint8_t* data, std::uint32_t size, std::int32_t w,
                      std::int32_t h) {
    pb_canva_c* canvas = pb_canva_c::create(data, size, nullptr);
    // Without a canvas the picture keeps the pieces it had.
    if (canvas == nullptr) return;
    auto piece = std::make_unique<gui_picture_piece_s>();
    piece->in_tex_size[0] = w;
    piece->in_tex_size[1] = h;
    piece->texture_size[0] = canvas->tex_width();
    piece->texture_size[1] = canvas->tex_height();
    piece->texture = canvas;  // the piece holds the canvas's first reference
    picture.set_single_piece(std::move(piece));
}

gui_picture_c* slot_thumbnail(gui_frame_c& frame, const std::uint8_t* png, std::uint32_t size, float x, float y,
                              const char* name) {
    gui_picture_c* thumb = nullptr;
    if (png != nullptr) {
        thumb = gui_picture_c::create(&frame, "", x + 9.0f, y + 4.0f, false, nullptr);
        if (thumb != nullptr) {
            // The piece is set before the picture joins the frame. The other branch makes no
            // add_object call and passes true to create instead.
            picture_from_png(*thumb, png, size, 72, 54);
            frame.add_object(thumb, true);
            frame.refresh_object_order();
        }
    } else {
        thumb = gui_picture_c::create(&frame, "Save_Load_screen_empty02.png", x + 9.0f, y + 4.0f, true, nullptr);
    }
    if (thumb == nullptr) return nullptr;
    thumb->set_name(name);
    thumb->set_size(72.0f, 54.0f);
    thumb->gui_flags |= GUI_FRIGID;
    return thumb;
}

namespace {

// Links the control directly in front of the shot. The frame's insertion
// puts a control "above" its top object at the very bottom, where a shot
// that is the frame's top object would hide it: that case goes on top.
void link_in_front_of(gui_frame_c& frame, gui_frameobject_c* object, gui_picture_c& shot) {
    if (frame.top_object() == static_cast<FrameObject_c*>(&shot)) {
        object->set_owner_frame(&frame);
        frame.add_object(object, true);
        frame.refresh_object_order();
        return;
    }
    frame.insert_object_before(object, &shot);
}

}  // namespace

void shot_transition_c::create(gui_frame_c& frame, gui_picture_c& shot) {
    // Overlay and animation share one whole-number corner: a shot at x 10.7 puts both at 10.
    const float x = std::trunc(shot.x), y = std::trunc(shot.y);
    overlay_ = gui_picture_c::create(&frame, "", x, y, false, nullptr);
    if (overlay_ != nullptr) {
        overlay_->set_name("shot_transition");
        overlay_->set_size(shot.w, shot.h);
        overlay_->set_alpha(0);
        link_in_front_of(frame, overlay_, shot);
    }
    // Called for its effect alone, since the result is dropped. It has to come before the
    // animations block is read below.
    game_config().config_table();  // the data tables, animations.txt among them
    const servlib::block_par_c* block = game_config().animations.get_block(u"shot_transition");
    animation_ = new gui_animation_c(block, x, y, &frame);  // the frame owns it once linked
    animation_->set_name("shot_transition_animation");
    animation_->size_to(shot.w, shot.h);
    link_in_front_of(frame, animation_, shot);
    // Puts the new controls in the idle state: time 0, alpha 0, not playing.
    end();
}

void shot_transition_c::set_animation_alpha(std::int32_t alpha) {
    if (animation_ == nullptr) return;
    animation_->set_alpha(alpha);
    for (std::uint32_t i = 0; i < animation_->picture_count(); ++i)
        if (gui_picture_c* picture = animation_->picture(i)) picture->set_alpha(alpha);
}

void shot_transition_c::start(gui_picture_c& shot) {
    time_ = 0.0f;
    if (overlay_ != nullptr) {
        overlay_->set_piece_list(shot.pieces());
        overlay_->set_alpha(255);
    }
    if (animation_ == nullptr) return;
    set_animation_alpha(255);
    // The playback fields are set before the playing flag. last is an index, so 10 frames give 9.
    animation_->current = 0;
    animation_->timer = animation_->frame_time;
    animation_->last = animation_->frame_count - 1;
    animation_->anim_flags |= gui_animation_c::ANIM_PLAYING;
}

float shot_transition_c::duration() const {
    if (animation_ == nullptr) return 0.0f;
    const std::int32_t frames = span_ == span_e::frame_count ? animation_->frame_count : animation_->frame_count - 1;
    return kSpanFactor * static_cast<float>(frames) * animation_->frame_time;
}

bool shot_transition_c::running() const {
    return animation_ != nullptr && (animation_->anim_flags & gui_animation_c::ANIM_PLAYING) != 0;
}

void shot_transition_c::advance(float dt) {
    if (!running()) return;
    const float length = duration();
    // A length that is no time at all (no frames, a rate of 0) would leave
    // the old screenshot over the new one: the fade ends at once.
    if (!(length > 0.0f) || !std::isfinite(length) || time_ > length) {
        end();
        return;
    }
    // With a length of 3 s and 1.5 s elapsed, 0.5 x 255 = 127.5 is stored as 127. dt is added only
    // afterwards, so the first call after start still draws full opacity.
    const float alpha = std::clamp((1.0f - time_ / length) * 255.0f, 0.0f, 255.0f);
    if (overlay_ != nullptr) overlay_->set_alpha(static_cast<std::int32_t>(alpha));
    time_ += dt;
}

void shot_transition_c::end() {
    time_ = 0.0f;
    if (overlay_ != nullptr) overlay_->set_alpha(0);
    set_animation_alpha(0);
    if (animation_ == nullptr) return;
    animation_->anim_flags &= ~gui_animation_c::ANIM_PLAYING;
    animation_->current = 0;
}

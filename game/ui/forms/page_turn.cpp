/*
 * Plays one page turn at a time for a book screen. start draws the leaving and arriving controls
 * into a texture, puts it on the mesh sheet of that direction and records the start time; update
 * then advances the sheet until its animation ends, and finish swaps the controls over.
 * create_sheets has to run first, since a turn without a sheet ends at its first update. The two
 * control lists kept between start and finish belong to the owner and are followed only while the
 * hook still has its target. The book_form functions at the end are independent of the turn.
 */
#include "game/ui/forms/page_turn.h"

#include "engine/display/render_mode.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_mesh_view.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/ui/forms/form_generic.h"
#include "game/ui/ui_game.h"
#include "platform/window/input_view.h"

#include <algorithm>
#include <utility>

namespace {

// Without a core the time stays at 0, so start and update see the same moment and the sheet gets
// no advance.
double page_turn_clock() { return g_core != nullptr ? g_core->clock : 0.0; }

// Draws one control where the canvas puts it: (dx, dy) added for the draw.
// With `back` the control returns to where it was.
void page_turn_draw_moved(gui_frameobject_c* object, float dx, float dy, bool back) {
    const float x = object->x, y = object->y;
    object->move_to(x + dx, y + dy);
    // The controls draw in their update; the frame's own step already ran.
    object->update(0.0);
    // Lifted controls skip the way back because draw_pages deletes them right after this draw.
    if (back) object->move_to(x, y);
}

}  // namespace

page_turn_c::page_turn_c(const page_turn_style_s& style) : style_(style) {}

page_turn_c::~page_turn_c() {
    // The sheets drop the texture and are destroyed before it is released, so neither still refers
    // to it at that point.
    for (gui_mesh_view_s* sheet : {forward_.get(), back_.get()})
        if (sheet != nullptr) sheet->reset_texture();
    forward_.reset();
    back_.reset();
    if (texture_ != nullptr) RenderReleaseObject(texture_);
}

void page_turn_c::create_sheets(float x, float y) {
    forward_ = std::make_unique<gui_mesh_view_s>(x, y, kForwardMesh, kAnimation, 1u, kFrameRate);
    back_ = std::make_unique<gui_mesh_view_s>(x, y, kBackMesh, kAnimation, 1u, kFrameRate);
}

gui_mesh_view_s* page_turn_c::sheet(std::int32_t direction) const {
    if (direction == 1) return forward_.get();
    if (direction == 0) return back_.get();
    return nullptr;
}

// Quality 0 gives 32, 3 gives 256, and 5 or more gives 1024, the same as kCanvasSize. A smaller
// edge still holds the whole canvas, only coarser, because draw_pages projects by kCanvasSize and
// not by this edge.
std::int32_t page_turn_c::texture_edge(std::int32_t quality) {
    // Clamped before the shift: a large quality would shift past the word.
    return 32 << std::clamp(quality, 0, 5);
}

void page_turn_c::sheet_projection(platform::D3DXMATRIX& out, const RenderMode_t* mode, float gui_width,
                                   float gui_height) {
    platform::D3DXMatrixOrthoOffCenterLH(&out, -1.0f, 1.0f, -1.0f, 1.0f, -1000.0f, 1000.0f);
    // Without a GUI size the plain box stays, which also keeps the divisions below away from zero.
    if (gui_width <= 0.0f || gui_height <= 0.0f) return;
    float rx = 1.0f, ry = 1.0f, shift = 0.0f;
    if (mode != nullptr && mode->width > 0 && mode->height > 0 && mode->viewWidth > 0 && mode->viewHeight > 0) {
        const float view_w = static_cast<float>(mode->viewWidth), view_h = static_cast<float>(mode->viewHeight);
        const float back_w = static_cast<float>(mode->width), back_h = static_cast<float>(mode->height);
        rx = view_w / back_w;
        ry = view_h / back_h;
        // Zero when view and back buffer are equally high. With a view of 800 in a back buffer of
        // 1000 and a GUI height of 800 it is 0.5 * 1 * 200 / 1000 = 0.1.
        shift = 0.5f * (gui_height / view_h) * (back_h - view_h) / back_h;
    }
    const float scale = 1.07f * 1280.0f / gui_width;
    out.m[0][0] = rx * scale;
    // 1.25 and 0.8 cancel out, so the vertical factor is the horizontal one times the GUI's width
    // over height. At 1280 by 720 with both ratios 1 that gives 1.07 across and about 1.902 down.
    out.m[1][1] = ry * scale * 1.25f * (0.8f * gui_width / gui_height);
    out.m[3][1] += shift;
}

void page_turn_c::start(std::int32_t direction, gui_frame_c* frame, servlib::hook_target_c* owner,
                        control_list& new_left, control_list& new_right, control_list& old_left,
                        control_list& old_right) {
    start_time_ = page_turn_clock();
    sheet_time_ = start_time_;
    direction_ = direction;
    const bool forward = direction == 1;
    // This list needs no member: draw_pages empties it before start returns, while the two lists
    // below are needed again in finish.
    control_list& lifted = forward ? old_right : old_left;
    show_at_end_ = forward ? &new_left : &new_right;
    delete_at_end_ = forward ? &old_left : &old_right;
    owner_.set_target(owner);

    if (gui_mesh_view_s* s = sheet(direction)) {
        // Clears the end mark of an earlier turn, as update would otherwise end this one at once.
        // The projection is set anew at each start, so it follows the current video mode.
        s->finished = 0;
        platform::D3DXMATRIX projection;
        sheet_projection(projection, RenderGetVideoMode(), static_cast<float>(gui_virtual_width()),
                         static_cast<float>(gui_virtual_height()));
        s->set_projection(projection);
    }
    // Made by the first turn that has a device and reused afterwards, so a later change of the
    // quality setting does not resize it. Without a texture the turn still runs: draw_pages skips
    // the drawing but handles the controls as usual.
    if (texture_ == nullptr && g_pD3DDevice != nullptr) {
        const game_config_c* config = g_game_config();
        const std::int32_t edge = texture_edge(config != nullptr ? config->bookquality : 5);
        texture_ = RenderCreateTarget(edge, edge, platform::D3DFMT_A8R8G8B8, false, false);
    }
    draw_pages(frame, lifted, *show_at_end_);
    if (gui_mesh_view_s* s = sheet(direction); s != nullptr && texture_ != nullptr) s->set_texture(texture_);
    hold_ = 2;
}

void page_turn_c::draw_pages(gui_frame_c* frame, control_list& lifted, control_list& arriving) {
    // The shift that carries the layout's "bg" corner to the canvas corner. A control 40 right of
    // and 10 below "bg" is drawn at (-71 + 40, 303 + 10) = (-31, 313).
    float dx = kCanvasX, dy = kCanvasY;
    if (frame != nullptr)
        if (gui_frameobject_c* bg = gui_frameobject_c::find_child(frame, "bg", false, nullptr))
            dx -= bg->x, dy -= bg->y;

    // Taken before anything is redirected and put back at the end; otherwise later drawing would
    // keep going into the page texture.
    RenderTarget_c* colour = RenderGetColorTarget();
    RenderTarget_c* depth = RenderGetDepthTarget();
    const platform::D3DXMATRIX saved = gui_projection();
    const bool drawing = texture_ != nullptr;
    if (drawing) {
        RenderSetTargets(texture_, nullptr);
        // A new target holds whatever memory it got: the canvas starts clear.
        RenderClear(platform::D3DCLEAR_TARGET, 0, 1.0f, 0);
        platform::D3DXMATRIX canvas;
        const float size = static_cast<float>(kCanvasSize);
        // Bottom is the canvas size and top is 0, so y grows downwards.
        platform::D3DXMatrixOrthoOffCenterLH(&canvas, 0.0f, size, size, 0.0f, -1000.0f, 1000.0f);
        gui_set_projection(canvas);
        if (frame != nullptr)
            if (gui_picture_c* background = gui_picture_c::create(frame, style_.background, kCanvasX, kCanvasY,
                                                                  false, nullptr)) {
                // Lives for this one draw only, and comes first so that the page controls lie on
                // top of it.
                background->update(0.0);
                background->destroy();
            }
    }
    for (gui_frameobject_c* object : lifted) {
        if (object == nullptr) continue;
        if (drawing) page_turn_draw_moved(object, dx, dy, false);
        if (frame != nullptr) frame->delete_object(object);
    }
    lifted.clear();
    for (gui_frameobject_c* object : arriving) {
        if (object == nullptr) continue;
        if (drawing) page_turn_draw_moved(object, dx, dy, true);
        // Switched off only after the draw above, or the texture would show the page without these
        // controls.
        if (style_.switch_off_arriving) {
            object->set_alpha(0);
            object->disable();
        } else {
            object->hide();
        }
    }
    if (drawing && frame != nullptr)
        for (const char* name : {"book_spell_school", "prev_page", "next_page"})
            if (gui_frameobject_c* control = gui_frameobject_c::find_child(frame, name, false, nullptr))
                page_turn_draw_moved(control, dx, dy, true);
    if (drawing) {
        RenderSetTargets(colour, depth);
        gui_set_projection(saved);
    }
}

bool page_turn_c::update(gui_frame_c* frame) {
    // Lowered before it is tested: from 2, the first two updates see 1 and 0 and stay at the start
    // time, the third sees -1 and follows the clock.
    --hold_;
    gui_mesh_view_s* s = sheet(direction_);
    // Must precede the missing-sheet branch: sheet(-1) is null too, and an idle update would
    // otherwise report a finished turn.
    if (direction_ == -1) return false;
    if (s == nullptr || s->mesh == nullptr || s->animation == nullptr) {
        // Nothing to play: the turn ends as if the sheet had landed.
        finish(frame);
        return true;
    }
    // The sheet's time: the start while held, then the core clock; the view
    // advances by the difference.
    const double now = hold_ >= 0 ? start_time_ : page_turn_clock();
    // The first step after the hold also covers the held time: a start at 10.0 and a third update
    // at 10.1 advance the sheet by 0.1. A clock that went backwards counts as no time.
    const double dt = std::max(0.0, now - sheet_time_);
    sheet_time_ = now;
    s->draw(dt);
    if (!s->is_finished()) return false;
    finish(frame);
    return true;
}

void page_turn_c::finish(gui_frame_c* frame) {
    direction_ = -1;
    // When the owner is gone its lists are gone with it, so the pointers are dropped unread.
    const bool lists = owner_.target != nullptr;
    if (lists && show_at_end_ != nullptr)
        for (gui_frameobject_c* object : *show_at_end_) {
            if (object == nullptr) continue;
            if (style_.switch_off_arriving) {
                object->set_alpha(255);
                object->enable();
            } else {
                object->show();
            }
        }
    if (lists && delete_at_end_ != nullptr) {
        for (gui_frameobject_c* object : *delete_at_end_)
            if (object != nullptr && frame != nullptr) frame->delete_object(object);
        // Leaves the owner no pointers to the controls just deleted.
        delete_at_end_->clear();
    }
    show_at_end_ = nullptr;
    delete_at_end_ = nullptr;
    owner_.clear();
}

// ---- the book screens --------------------------------------------------------------------------

namespace book_form {

void activate(game_form_generic_c& form, std::int32_t state) {
    if (state == 1 || state == 3)
        if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(0x1, true);
    // The qualified call runs that class's own version, so a form's override can call this helper
    // without ending up in itself again.
    form.game_form_generic_c::activate(state);
}

bool modifier_held() {
    // The high bit tells that the key is down at this moment; the other bits are ignored. VK_MENU
    // is Alt.
    for (int key : {platform::VK_SHIFT, platform::VK_CONTROL, platform::VK_MENU})
        if ((platform::GetAsyncKeyState(key) & 0x8000) != 0) return true;
    return false;
}

void modifier_changed(game_form_c& form) {
    form.process_event(1, "");
    if (gui_frame_c* frame = form.get_frame()) {
        frame->update_hover();
        frame->update_hover();
    }
}

// A frame at (100, 50) with "page_pos" at (20, 30) gives (120, 80). Without a frame the point is
// (0, 0).
void sheet_point(gui_frame_c* frame, float& x, float& y, bool& reported) {
    x = frame != nullptr ? frame->x : 0.0f;
    y = frame != nullptr ? frame->y : 0.0f;
    gui_frameobject_c* pos = frame != nullptr ? gui_frameobject_c::find_child(frame, "page_pos", false, nullptr) : nullptr;
    if (pos != nullptr) {
        // The control's place is the frame's: the sheet draws in the GUI's
        // space, where the centred frame has moved it.
        x += pos->x, y += pos->y;
        return;
    }
    if (!reported) DAchtung("page_pos not found: the page sheets sit at the frame's origin");
    reported = true;
}

}  // namespace book_form

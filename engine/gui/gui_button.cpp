/*
 * Builds push buttons, runs their mouse states and erases a mask picture column by column for a
 * cooldown display. One state number picks the picture and label drawn; the create functions load
 * the pictures before the button is linked to its frame. Hovering moves the state between normal
 * and focused, left presses and releases over the button go through left_over, and a whole click
 * ends in completed_click. Attached controls move one unit when the pressed state begins and back
 * when it ends, so these two moves must stay paired.
 */
#include "engine/gui/gui_button.h"
#include "engine/gui/gui_animation.h"
#include "engine/gui/gui_particle.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_texture.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_resources.h"
#include "platform/win/clock.h"

#include <algorithm>
#include <cmath>

// ---- gui_button_c -----------------------------------------------------------------------

gui_button_c::gui_button_c()
    : gui_frameobject_c(0), creation_time_(platform::timeGetTime()),
      pictures_{gui_picture_c(false), gui_picture_c(false), gui_picture_c(false), gui_picture_c(false)},
      sounds_{"", "default_button_sound_push", "default_button_sound_checked", "default_button_sound_unchecked"} {}

gui_button_c::~gui_button_c() {
    // The effect stays on the frame, cleared and hidden, free for another
    // button or to finish.
    if (focus_particle != nullptr) {
        focus_particle->restart();
        focus_particle->set_flags(FRAME_STATE_HIDDEN, true);
        // With no owner, the effect passes the owner test in create_button_ex and can be taken
        // over by a later button.
        focus_particle->set_owner(nullptr);
    }
}

void gui_button_c::show_focus_particle(bool on) {
    gui_particle_c* p = focus_particle;
    if (p == nullptr || p->effect() == nullptr || p->effect_template() == nullptr) return;
    p->restart();
    p->set_flags(FRAME_STATE_HIDDEN, !on);
}

namespace gui_button_impl {

// The hook is moved out of the caller's description, so a second create from the same description
// makes a button without one.
gui_button_c* make_button(float x, float y, float w, float h,
                          std::unique_ptr<gui_listener_c> extra) {
    auto* b = new gui_button_c;
    b->size_to(w, h);
    b->set_position(x, y);
    b->set_extra_object(std::move(extra));
    return b;
}

void finish_button(gui_button_c* b, gui_frame_c* frame, bool add) {
    // The owner frame is set even without add, so an unlinked button can still send its events to
    // that frame.
    b->set_owner_frame(frame);
    b->set_name("create_button");
    if (add && frame != nullptr) {
        frame->add_object(b, true);
        frame->refresh_object_order();
    }
}

}  // namespace gui_button_impl

gui_button_c* gui_button_c::create(gui_button_states_desc_s& desc, bool add) {
    gui_button_c* b = gui_button_impl::make_button(desc.x, desc.y, desc.w, desc.h, std::move(desc.extra));
    // The order must match the state numbers 0 to 3, because the index is also the picture's
    // state.
    const std::string* names[4] = {&desc.normal, &desc.focused, &desc.pressed, &desc.disabled};
    for (std::int32_t i = 0; i < 4; ++i) b->picture(i).SetTextureByName(names[i]->c_str(), true, false);
    gui_button_impl::finish_button(b, desc.frame, add);
    return b;
}

gui_button_c* gui_button_c::create_from_base_name(gui_button_desc_s& desc, bool add, bool disabled_fallback) {
    gui_button_c* b = gui_button_impl::make_button(desc.x, desc.y, desc.w, desc.h, std::move(desc.extra));
    const std::string& base = desc.name;
    b->picture(STATE_FOCUSED).SetTextureByName((base + "_onmouse.png").c_str(), true, false);
    b->picture(STATE_PRESSED).SetTextureByName((base + "_onpress.png").c_str(), true, false);
    const bool disabled = b->picture(STATE_DISABLED).SetTextureByName((base + "_disable.png").c_str(), true, false);
    b->picture(STATE_NORMAL).SetTextureByName((base + "_normal.png").c_str(), true, false);
    // The fallback depends on the load result kept above: base "ok" without "ok_disable.png" shows
    // "ok_normal.png" when disabled.
    if (!disabled && disabled_fallback)
        b->picture(STATE_DISABLED).SetTextureByName((base + "_normal.png").c_str(), true, false);
    gui_button_impl::finish_button(b, desc.frame, add);
    return b;
}

gui_button_c* gui_button_c::create_button_ex(gui_button_desc_s& desc, const char* effect, bool add) {
    gui_button_c* b = gui_button_impl::make_button(desc.x, desc.y, desc.w, desc.h, std::move(desc.extra));
    const char* name = desc.name.c_str();
    b->picture(STATE_NORMAL).SetTextureByName(name, true, false);
    b->picture(STATE_FOCUSED).SetTextureByName(name, true, false);
    gui_picture_c& pressed = b->picture(STATE_PRESSED);
    pressed.SetTextureByName(name, true, false);
    // Must follow make_button, whose size_to and set_position give all four pictures the same
    // rectangle. A 100 x 40 button at (10, 20) gets a pressed picture of 98 x 38 at (11, 21).
    pressed.size_to(desc.w - 2.0f, desc.h - 2.0f);
    pressed.move_to(desc.x + 1.0f, desc.y + 1.0f);
    gui_button_impl::finish_button(b, desc.frame, add);
    // Replaces the name set by finish_button; the frame receives this one with click and
    // double-click events.
    b->set_name("create_button_ex");

    const gui_particle_desc_s pd{effect, desc.x + 0.5f * desc.w, desc.y + 0.5f * desc.h, 0.2f};
    gui_particle_c* p = nullptr;
    if (desc.frame != nullptr) {
        // A control marked for removal is deleted by the frame at its next
        // update: only free ones that stay are taken over.
        for (FrameObject_c* o = desc.frame->head(); o != nullptr && p == nullptr; o = o->next()) {
            auto* candidate = dynamic_cast<gui_particle_c*>(o);
            if (candidate != nullptr && candidate->owner() == nullptr && (candidate->flags() & GUI_STATE_REMOVE) == 0)
                p = candidate;
        }
    }
    if (p != nullptr) {
        p->init(pd, b);
    } else {
        p = new gui_particle_c(pd, b);
        if (desc.frame != nullptr) {
            desc.frame->add_object(p, true);
            desc.frame->refresh_object_order();
        }
    }
    p->restart();
    p->set_flags(FRAME_STATE_HIDDEN, true);
    b->focus_particle = p;
    return b;
}

void gui_button_c::set_sound(std::int32_t index, const char* name) {
    // A null name or bad index leaves the old sound in place. An empty name is accepted and
    // silences the slot, since play_sound skips it.
    if (name == nullptr || index < 0 || index > 3) return;
    sounds_[static_cast<std::size_t>(index)] = name;
}

void gui_button_c::play_sound(const std::string& sound) {
    if (!sound.empty()) gui_play_sound(sound.c_str());
}

void gui_button_c::shift_attached(float dx, float dy) {
    // The walk starts behind the button itself, so its own pictures and labels do not move.
    for (gui_frameobject_c* c = next_attached; c != nullptr; c = c->next_attached) c->move_to(c->x + dx, c->y + dy);
}

void gui_button_c::invoke_button_action() {
    gui_listener_c* hook = extra_object();
    // The released pointer is dropped here, so a hook that answers true must see to its own
    // lifetime.
    if (hook != nullptr && hook->answer()) (void)release_extra_object();
}

// Each call needs one matching release: nothing here checks for an earlier press, and every call
// moves the attached controls by another unit.
void gui_button_c::press_visual() {
    state_ = STATE_PRESSED;
    gui_flags |= GUI_PRESSED_LOOK;
    for (gui_frameobject_c* c = next_attached; c != nullptr; c = c->next_attached) {
        if (auto* p = dynamic_cast<gui_picture_c*>(c); p != nullptr && p->render_texture() != nullptr)
            p->picture_flags |= GUI_PICTURE_VISIBLE;
        if (auto* a = dynamic_cast<gui_animation_c*>(c)) {
            a->anim_flags |= gui_animation_c::ANIM_PLAYING;
            a->current = 0;
        }
        c->move_to(c->x + 1.0f, c->y + 1.0f);
    }
}

void gui_button_c::release_selected() {
    // disable() overwrites state 2 with 3 but leaves the pressed look set. Restoring state 2 lets
    // release_visual undo the shift; the button then ends up normal, no longer disabled.
    if (state_ == STATE_DISABLED && (gui_flags & GUI_PRESSED_LOOK) != 0) state_ = STATE_PRESSED;
    release_visual();
}

void gui_button_c::release_visual() {
    // The state test makes a repeated release harmless: a control pressed from (50, 50) to (51,
    // 51) returns once and is not moved further.
    if (state_ == STATE_PRESSED) {
        state_ = STATE_NORMAL;
        for (gui_frameobject_c* c = next_attached; c != nullptr; c = c->next_attached) {
            if (auto* p = dynamic_cast<gui_picture_c*>(c); p != nullptr && p->render_texture() != nullptr)
                p->picture_flags &= ~GUI_PICTURE_VISIBLE;
            if (auto* a = dynamic_cast<gui_animation_c*>(c)) {
                a->anim_flags &= ~gui_animation_c::ANIM_PLAYING;
                a->current = 0;
            }
            c->move_to(c->x - 1.0f, c->y - 1.0f);
        }
    }
    gui_flags &= ~GUI_PRESSED_LOOK;
}

void gui_button_c::set_position(float px, float py) {
    for (std::size_t k = 0; k < pictures_.size(); ++k) {
        // Each label keeps its offset from its picture.
        const float dx = px - pictures_[k].x, dy = py - pictures_[k].y;
        // The offsets must be taken before this move; afterwards the picture already stands at
        // (px, py) and the label's shift would come out as zero.
        pictures_[k].move_to(px, py);
        labels_[k].move_to(labels_[k].x + dx, labels_[k].y + dy);
    }
    gui_frameobject_c::set_position(px, py);
}

void gui_button_c::size_to(float width, float height) {
    gui_frameobject_c::size_to(width, height);
    // The labels are not touched here; refresh centres them in the new size.
    for (gui_picture_c& p : pictures_) p.size_to(width, height);
}

void gui_button_c::show() {
    // Full alpha is written whatever it was before, so a partial alpha does not survive hide and
    // show.
    for (gui_picture_c& p : pictures_) p.set_alpha(255);
    for (gui_text_c& l : labels_) l.set_alpha(255);
    gui_frameobject_c::show();
}

void gui_button_c::hide() {
    for (gui_picture_c& p : pictures_) p.set_alpha(0);
    for (gui_text_c& l : labels_) l.set_alpha(0);
    gui_frameobject_c::hide();
}

void gui_button_c::set_owner_frame(gui_frame_c* frame) {
    gui_frameobject_c::set_owner_frame(frame);
    for (gui_picture_c& p : pictures_) p.set_owner_frame(frame);
    for (gui_text_c& l : labels_) l.set_owner_frame(frame);
}

bool gui_button_c::hit_test_pixel(float px, float py) {
    // All four pictures are tested whatever the state, so the hit area does not change with the
    // picture being drawn.
    return std::any_of(pictures_.begin(), pictures_.end(), [&](gui_picture_c& p) { return p.hit_test_pixel(px, py); });
}

bool gui_button_c::mouse_over(bool may_take) {
    if (state_ == STATE_DISABLED || is_input_blocked() || (gui_flags & GUI_PRESSED_LOOK) != 0)
        return is_mouse_over();
    const bool over = is_mouse_over();
    if (over && may_take) {
        // Already focused or pressed: returning here keeps the focus sound from playing again on
        // every mouse move.
        if (state_ != STATE_NORMAL) return true;
        state_ = STATE_FOCUSED;
        show_focus_particle(true);
        gui_frame_c* frame = owner_frame();
        // The pointer has come back with the left button still held after a press that began here.
        // Leaving had reset the state and the shift but kept the capture flag, so the pressed
        // state is restored.
        if (frame != nullptr && (frame->gui_frame_flags & gui_frame_c::kLeftHeld) != 0 &&
            (gui_flags & GUI_CAPTURED) != 0) {
            state_ = STATE_PRESSED;
            shift_attached(1.0f, 1.0f);
        }
        play_sound(sounds_[SOUND_FOCUS]);
        return true;
    }
    // Both tests need the old state, so they come before the reset. This part also runs when the
    // pointer is over the button but may_take is false.
    if (state_ == STATE_PRESSED) shift_attached(-1.0f, -1.0f);
    if (state_ == STATE_FOCUSED) show_focus_particle(false);
    state_ = STATE_NORMAL;
    return over;
}

bool gui_button_c::mouse_button(bool down, std::int32_t button) {
    const bool over = is_mouse_over();
    // Handled before the disabled and blocked test, so those states do not hold back a double
    // click.
    if (button == GUI_BUTTON_DOUBLE_CLICK && down && over) {
        if (gui_frame_c* frame = owner_frame()) frame->handle_event(GUI_EVENT_DOUBLE_CLICK, name());
        return true;
    }
    if (state_ == STATE_DISABLED || is_input_blocked()) return false;
    const bool left = button == GUI_BUTTON_LEFT;
    // A button held by press_visual keeps its state and shift here; its release asks the hook
    // directly instead of going through completed_click.
    if ((gui_flags & GUI_PRESSED_LOOK) != 0 && over && left) {
        if (!down) invoke_button_action();
        gui_frameobject_c::mouse_button(down, button);
        return true;
    }
    if ((gui_flags & GUI_PRESSED_LOOK) == 0 && over && left) {
        if (!left_over(down)) return false;
        // The qualified name switches off virtual dispatch: an override of completed_click is not
        // run from here.
        if (!down) gui_button_c::completed_click();
        return true;
    }
    // Reached off the button, or over it with a button other than the left. Over it the state
    // stays and just the capture is dropped.
    if (!over && (gui_flags & GUI_PRESSED_LOOK) == 0) state_ = STATE_NORMAL;
    gui_flags &= ~GUI_CAPTURED;
    return gui_frameobject_c::mouse_button(down, button);
}

bool gui_button_c::left_over(bool down) {
    if (down) {
        state_ = STATE_PRESSED;
        gui_flags |= GUI_CAPTURED;
        gui_frameobject_c::mouse_button(down, GUI_BUTTON_LEFT);
        shift_attached(1.0f, 1.0f);
        return true;
    }
    // Must be read before the state is overwritten, as it alone tells a click from a release whose
    // press began elsewhere.
    const bool was_pressed = state_ == STATE_PRESSED;
    state_ = STATE_FOCUSED;
    gui_flags &= ~GUI_CAPTURED;
    // Released here without a press here: only focused, and the attached
    // controls, which never moved down, stay.
    if (!was_pressed) return false;
    shift_attached(-1.0f, -1.0f);
    return true;
}

void gui_button_c::completed_click() {
    play_sound(sounds_[SOUND_CLICK]);
    gui_frameobject_c::mouse_button(false, GUI_BUTTON_LEFT);
    if (gui_frame_c* frame = owner_frame()) frame->handle_event(GUI_EVENT_CLICK, name());
    invoke_button_action();
}

void gui_button_c::update(double dt) {
    // The mask keeps the index within the four entries even if a variant passes another number to
    // set_state; 5 would draw entry 1.
    pictures_[static_cast<std::size_t>(state_ & 3)].update(dt);
    labels_[static_cast<std::size_t>(state_ & 3)].update(dt);
    gui_frameobject_c::update(dt);
}

void gui_button_c::refresh() {
    for (gui_text_c& l : labels_) {
        l.refresh();
        // Centring uses the rendered text size, so the label has to be refreshed first.
        gui_center_button_label(*this, l, 0.0f, 0.0f);
    }
    gui_center_button_label(*this, labels_[STATE_PRESSED], 1.0f, 1.0f);
}

void gui_center_button_label(gui_button_c& button, gui_text_c& label, float dx, float dy) {
    // A 60 x 16 text on a 100 x 40 button at (10, 20) lands at (30, 32), or (31, 33) when pressed.
    // Text wider than the button sticks out equally on both sides.
    const float lx = (button.w - static_cast<float>(label.text_width())) * 0.5f + button.x + dx;
    const float ly = (button.h - static_cast<float>(label.text_height())) * 0.5f + button.y + dy;
    label.set_position(lx, ly);
}

// ---- gui_effect_mask_c ------------------------------------------------------------------

namespace gui_button_impl {

// A private canvas of the image file, or null.
pb_canva_c* load_canvas(const char* name) {
    File_c* file = FileOpenByName(name);
    if (file == nullptr) return nullptr;
    pb_canva_c* canvas = pb_canva_c::create(file, name);
    // The file is closed whether or not a canvas was made; the caller gets the canvas's reference,
    // or null.
    FileClose(file);
    return canvas;
}

}  // namespace gui_button_impl

gui_effect_mask_c::gui_effect_mask_c(std::int32_t maximum, const char* texture_name)
    : gui_frameobject_c(0), gui_picture_c(false), maximum_(maximum),
      texture_name_(texture_name != nullptr ? texture_name : "") {
    pb_canva_c* canvas = gui_button_impl::load_canvas(texture_name_.c_str());
    if (canvas == nullptr) {
        size_to(0.0f, 0.0f);
        return;
    }
    auto piece = std::make_unique<gui_picture_piece_s>();
    piece->in_tex_size[0] = piece->texture_size[0] = canvas->tex_width();
    piece->in_tex_size[1] = piece->texture_size[1] = canvas->tex_height();
    piece->texture = canvas;  // the piece holds the canvas's first reference
    const float tw = static_cast<float>(canvas->tex_width()), th = static_cast<float>(canvas->tex_height());
    set_single_piece(std::move(piece));
    size_to(tw, th);
}

// With width 64, maximum 10 and value 3 the share is 19.2, so columns 45 to 63 are cleared and the
// line covers 40 to 44.
void gui_effect_mask_c::set_cooldown(std::int32_t value) {
    gui_picture_piece_list_c* list = pieces();
    if (list == nullptr || list->count() == 0 || list->at(0)->texture == nullptr) return;
    D3DManagedTexture_c* mask = list->at(0)->texture;
    const std::int32_t width = mask->tex_width(), height = mask->tex_height();
    std::int32_t pitch = 0;
    std::uint8_t* bits = mask->lock_level0(pitch, false);
    // All early returns lie before a successful lock, so the single unlock at the end is enough.
    if (bits == nullptr) return;
    // A maximum of 0 or less leaves nothing to count down: fully erased.
    const double share = maximum_ > 0 ? static_cast<double>(width) / maximum_ * value : (value >= 0 ? width : 0);
    const std::int32_t cleared = std::clamp(static_cast<std::int32_t>(std::lround(share)), 0, width);
    auto row = [&](std::uint8_t* base, std::int32_t p, std::int32_t r) {
        // The pitch counts bytes, so the row offset is added before the cast to 32-bit pixels.
        return reinterpret_cast<std::uint32_t*>(base + static_cast<std::ptrdiff_t>(p) * r);
    };
    for (std::int32_t r = 0; r < height; ++r) std::fill_n(row(bits, pitch, r) + (width - cleared), cleared, 0u);
    if (value < maximum_)
        if (pb_canva_c* line = gui_button_impl::load_canvas("ba1_cooldownline.png")) {
            std::int32_t line_pitch = 0;
            if (std::uint8_t* lbits = line->lock_level0(line_pitch, true)) {
                const std::int32_t rows = std::min(height, line->tex_height());
                const std::int32_t cols = std::min(5, line->tex_width());
                for (std::int32_t r = 0; r < rows; ++r)
                    for (std::int32_t c = 0; c < cols; ++c) {
                        // Near the left edge part of the line falls outside: with 62 of 64 columns
                        // cleared, col runs from -3 to 1 and three columns are skipped.
                        const std::int32_t col = width - cleared - 5 + c;
                        if (col < 0 || col >= width) continue;
                        std::uint32_t& m = row(bits, pitch, r)[col];
                        // Pixels that are wholly zero stay so, which keeps the line inside the
                        // mask's shape.
                        if (m == 0) continue;
                        const std::uint32_t l = row(lbits, line_pitch, r)[c];
                        const double a = static_cast<double>(l >> 24) / 255.0;
                        std::uint32_t out = 0xFF000000u;
                        for (int shift = 0; shift <= 16; shift += 8) {
                            const double lc = ((l >> shift) & 0xFF) / 255.0, mc = ((m >> shift) & 0xFF) / 255.0;
                            const auto v = static_cast<std::uint32_t>((lc * a + mc * (1.0 - a)) * 255.0);
                            out |= std::min<std::uint32_t>(v, 255u) << shift;
                        }
                        m = out;
                    }
                line->unlock_level0();
            }
            // Gives back the reference from load_canvas; the line image is loaded anew on each
            // call below the maximum.
            RenderReleaseObject(line);
        }
    mask->unlock_level0();
}

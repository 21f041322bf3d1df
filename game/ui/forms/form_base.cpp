/*
 * Gives forms their common ground: reading placement and hint style from a description block,
 * choosing a layout file, and running the frame that shows the form. A form and its frame point at
 * each other, and both pointers are cut when the frame is destroyed. Control events go from the
 * frame to the form's script binding and on to the UI port. Frames enter a shared list when built
 * and leave it in their destructor. Destroying a frame normally just marks it; a later call of
 * delete_marked frees the marked ones, so a destroyed frame must not be used although it still
 * exists.
 */
#include "game/ui/forms/super_frame.h"
#include "game/ui/form_effects.h"

#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include "engine/gui/gui_space.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace form_base_impl {

// Every live form frame, for the deletion pass.
std::vector<game_form_c::super_frame_c*>& live_frames() {
    // A static inside the function is built at the first call, so the list exists before the first
    // frame registers, whatever the order of global initialisation.
    static std::vector<game_form_c::super_frame_c*> frames;
    return frames;
}

game_ui_port_c* port() { return g_core != nullptr ? g_core->ui.get() : nullptr; }

}  // namespace form_base_impl

// ---- game_form_c -------------------------------------------------------------------------

game_form_c::game_form_c(const char* name, const char* kind, const std::string& param,
                         const servlib::block_par_c* description, std::uint32_t mode_word)
    : param(param), mode_word(mode_word), class_key_(kind != nullptr ? kind : ""),
      description_name_(name != nullptr ? name : "") {
    hint = std::make_shared<hint_descriptor_s>();
    // Hint and effects are made before the description is tested, so a form without a description
    // has both, with no hint style loaded.
    effects = std::make_shared<form_effect_manager_c>(this);
    if (description == nullptr) return;
    // "under" wins: when a description has both keys, "above" is not read.
    if (const servlib::bp_str_t* under = description->get_par(u"under")) {
        owner_name = ui_shell::narrow(std::u16string(under->c_str(), under->length()));
        placement_flags |= kPlaceUnder;
    } else if (const servlib::bp_str_t* above = description->get_par(u"above")) {
        owner_name = ui_shell::narrow(std::u16string(above->c_str(), above->length()));
        placement_flags |= kPlaceAbove;
    }
    const servlib::bp_str_t* style = description->get_par(u"hint_descriptor");
    const std::u16string style_name = style != nullptr ? std::u16string(style->c_str(), style->length()) : u"ui_default";
    hint->load(game_config().config_table().get_block(u"mbox"), style_name.c_str());
}

// Plays the effect at the middle of the control: a rectangle from 100,50 to 140,70 gives the point
// 120,60. A missing frame, manager, name or control means no effect and no error.
void play_form_screen_effect(game_form_c& form, const char* effect, const char* control) {
    gui_frame_c* on = form.frame != nullptr ? form.frame : form.get_frame();
    form_effect_manager_c* effects = form.effects.get();
    if (on == nullptr || effects == nullptr || effect == nullptr || control == nullptr) return;
    FrameObject_c* object = on->find_object(control);
    if (object == nullptr) return;
    const FrameRect_s rect = object->get_rect();
    const std::string name(effect);
    effects->add_effect(std::make_unique<form_effect_manager_c::delayed_effect_c>(
        on, (rect.x0 + rect.x1) / 2.0f, (rect.y0 + rect.y1) / 2.0f, std::u16string(name.begin(), name.end()),
        nullptr));
}

// The queue is emptied even when there is no frame, so names queued for a missing frame are
// dropped, not kept for the next one.
void game_form_c::refresh_queued_controls(gui_frame_c* on) {
    if (on != nullptr)
        for (const std::string& name : pending_refresh) on->refresh_objects(name.c_str());
    pending_refresh.clear();
}

// A key named after the current layout resolution comes first, then "ui". With neither, the path
// is empty.
std::string form_layout_file(const servlib::block_par_c* description) {
    if (description == nullptr) return {};
    const std::u16string variant = UI_Game_c::layout_resolution();
    const servlib::bp_str_t* file = description->get_par(variant.c_str());
    if (file == nullptr) file = description->get_par(u"ui");
    return file != nullptr ? ui_shell::narrow(std::u16string(file->c_str(), file->length())) : std::string();
}

// ---- super_frame_c -----------------------------------------------------------------------

game_form_c::super_frame_c::super_frame_c(game_form_c* form, const char* layout_path)
    : gui_frame_c(layout_path, true), form(form) {
    form_base_impl::live_frames().push_back(this);
    gui_update_projection();
}

game_form_c::super_frame_c::~super_frame_c() {
    auto& frames = form_base_impl::live_frames();
    frames.erase(std::remove(frames.begin(), frames.end(), this), frames.end());
    // The form may already hold a newer frame, so its pointer is cleared just when it still names
    // this one.
    if (form != nullptr && form->frame == this) form->frame = nullptr;
}

void game_form_c::super_frame_c::update(double dt) {
    // A marked frame stays in memory until the deletion pass, so updates that still reach it must
    // do nothing.
    if ((frame_flags & kMarkedForDeletion) != 0) return;
    gui_frame_c::update(dt);
}

void game_form_c::super_frame_c::takt(double dt) {
    if ((frame_flags & kMarkedForDeletion) != 0) return;
    update_objects(static_cast<float>(dt), 0);
    // The floating objects follow the world's camera: view, a matrix they
    // do not use, projection.
    float camera[48] = {};
    // The 48 floats are three 4 by 4 matrices: 0 to 15 the view, 16 to 31 left at zero, 32 to 47
    // the projection.
    std::memcpy(camera, FXGetViewMatrix(), sizeof(float) * 16);
    std::memcpy(camera + 32, FXGetProjectionMatrix(), sizeof(float) * 16);
    update_gui_objects(dt, camera);
}

// The limits start inside out, so the first object sets all four. A frame without objects returns
// them that way, which does no harm in center_at, as it then has nothing to move.
void game_form_c::super_frame_c::get_bounds(float rect[4]) const {
    rect[0] = rect[1] = 1e30f;
    rect[2] = rect[3] = -1e30f;
    for (FrameObject_c* o = head(); o != nullptr; o = o->next()) {
        rect[0] = std::min(rect[0], o->x);
        rect[1] = std::min(rect[1], o->y);
        rect[2] = std::max(rect[2], o->x + o->w);
        rect[3] = std::max(rect[3], o->y + o->h);
    }
}

void game_form_c::super_frame_c::center_at(const float rect[4], const float point[2]) {
    const float dx = point[0] - (rect[0] + rect[2]) / 2.0f;
    const float dy = point[1] - (rect[1] + rect[3]) / 2.0f;
    for (FrameObject_c* o = head(); o != nullptr; o = o->next()) o->set_position(o->x + dx, o->y + dy);
}

// Aims at half the width and 45 percent of the height. At 1280 by 960 the point is 640,432; bounds
// of 0,0 to 200,100 have their middle at 100,50, so center_at moves the objects by 540 and 382.
void game_form_c::center_on_screen(game_form_c& form) {
    if (form.frame == nullptr) return;
    float bounds[4];
    form.frame->get_bounds(bounds);
    const float point[2] = {std::nearbyint(0.5f * static_cast<float>(gui_virtual_width())),
                            std::nearbyint(0.45f * static_cast<float>(gui_virtual_height()))};
    form.frame->center_at(bounds, point);
}

std::int32_t game_form_c::get_resolution_offset(const char* form) {
    if (form == nullptr) return 0;
    const std::int32_t gui_width = gui_virtual_width(), gui_height = gui_virtual_height();
    struct row_s {
        const char* names[2];
        std::int32_t offsets[3];  // 1280x960, 1280x1024, 1680x1050
    };
    static constexpr row_s kRows[] = {
        {{"records", nullptr}, {-16, -62, -66}},      {{"options", "save_load"}, {-57, -56, -69}},
        {{"book", nullptr}, {-38, -40, -39}},         {{"casket", "pet"}, {-43, -45, -47}},
        {{"level_up", "sp_level_up"}, {-87, -96, -101}},
    };
    std::int32_t column = -1;
    if (gui_width == 1280 && gui_height == 960) column = 0;
    else if (gui_width == 1280 && gui_height == 1024) column = 1;
    else if (gui_width == 1680 && gui_height == 1050) column = 2;
    // Other screen sizes than the three listed get no offset. At 1280 by 1024 the form "pet" gets
    // -45, the second value of its row.
    if (column < 0) return 0;
    for (const row_s& row : kRows)
        for (const char* name : row.names)
            if (name != nullptr && std::strcmp(name, form) == 0) return row.offsets[column];
    return 0;
}

void game_form_c::super_frame_c::get_hint_descriptor(hint_descriptor_s& descriptor) {
    if (form == nullptr || !form->hint) {
        // Just the text is cleared here; the other fields of the caller's descriptor keep their
        // values.
        descriptor.text.clear();
        return;
    }
    descriptor = hint_descriptor_s(*form->hint);
}

bool game_form_c::super_frame_c::handle_event(control_events_e event, const char* control_name) {
    if (event == GUI_EVENT_NOT_HOVERED || form == nullptr) return false;
    const std::string* binding = form->control_script(control_name);
    if (binding == nullptr) return false;
    // The script receives one string of form, control, event number and binding, such as
    // "options/b_ok/3/close" for event 3 and binding "close". A non-empty answer counts as
    // handled; an empty one lets a derived frame go on with its own handling.
    const std::string call = std::string(form->description_name()) + "/" + (control_name != nullptr ? control_name : "") +
                             "/" + std::to_string(static_cast<std::int32_t>(event)) + "/" + *binding;
    game_ui_port_c* ui = form_base_impl::port();
    return ui != nullptr && !ui->gcall("ctl", call.c_str()).empty();
}

// Cuts the links to the form first, so the dying frame can no longer reach it. The deletion itself
// normally waits, because the caller may be running inside one of this frame's own event handlers.
// Without a UI, or while the UI is being destroyed, the frame is deleted at once.
void game_form_c::super_frame_c::destroy(super_frame_c* frame) {
    if (frame == nullptr) return;
    if (frame->form != nullptr && frame->form->frame == frame) frame->form->frame = nullptr;
    frame->form = nullptr;
    game_ui_port_c* ui = form_base_impl::port();
    if (ui == nullptr || (ui->flags() & UI_Game_c::kDestroying) != 0) {
        delete frame;
        return;
    }
    frame->frame_flags |= kMarkedForDeletion;
    frame->set_flags(0);  // neither drawn nor given input any more
    ui->set_flag_bits(UI_Game_c::kFramesMarked, true);
}

void game_form_c::super_frame_c::delete_marked() {
    // The doomed frames are collected first, because each destructor erases from the live list and
    // would break a loop running over it.
    std::vector<super_frame_c*> doomed;
    for (super_frame_c* f : form_base_impl::live_frames())
        if ((f->frame_flags & kMarkedForDeletion) != 0) doomed.push_back(f);
    for (super_frame_c* f : doomed) delete f;
}

#include "game/ui/dprocessing/achievement_processing.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_text.h"
#include "game/army/item_builder.h"
#include "game/core/app_state.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/ui/forms/super_frame.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"
#include "engine/zv/log.h"

#include <utility>

const char* social_network_name(std::int32_t network) {
    switch (network) {
    case 0: return "fb";
    case 1: return "tw";
    case 2: return "vk";
    default: return "";
    }
}

namespace new_achievement_impl {

void achievement_pause(bool on) {
    if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(kAchievementPause, on);
}

std::u16string label_ref(const std::string& name) { return u"<label=" + ui_shell::widen(name.c_str()) + u">"; }

// The dialog's control of that name and class; null when missing or of
// another class (that part of the dialog keeps its layout).
template <class T>
T* dialog_control(game_form_c& form, const char* name) {
    gui_frame_c* frame = form.frame;
    gui_frameobject_c* found = frame != nullptr ? gui_frameobject_c::find_child(frame, name, false, nullptr) : nullptr;
    return dynamic_cast<T*>(found);
}

void set_icon(game_form_c& form, const char* texture) {
    if (auto* icon = dialog_control<gui_picture_c>(form, "achievement_ico")) icon->SetTextureByName(texture, true, false);
}

void set_text(game_form_c& form, const char* name, const std::u16string& text) {
    if (auto* control = dialog_control<gui_text_c>(form, name)) control->set_text(text);
}

}  // namespace new_achievement_impl

namespace nai = new_achievement_impl;

// ---- new achievement --------------------------------------------------------------------------

new_achievement_processing_c::new_achievement_processing_c(std::int32_t kind, std::string subject,
                                                           std::unique_ptr<gui_listener_c> completion)
    : kind_(kind), subject_(std::move(subject)), completion_(std::move(completion)) {}

void new_achievement_processing_c::start(game_form_c& form) {
    form_.set_target(&form);
    nai::achievement_pause(true);
    switch (kind_) {
    case mode_achievement: start_achievement(form); break;
    case mode_title: start_title(form); break;
    case mode_end_game: start_end_game(form); break;
    default: break;
    }
    update_publish_buttons(form);
}

void new_achievement_processing_c::start_achievement(game_form_c& form) {
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    logic_unit_c* hero = session != nullptr ? session->get_hero_lu() : nullptr;
    if (hero == nullptr) {
        ZV_LOG(zv::LOG_ERROR, u"QXE", u"new_achievement_processing_c::start_achievement",
               u"Hero not available, unable to process achievement");
        return;
    }
    const std::vector<medal_entry_s> medals = hero->list_item_defs();
    const item_builder_c* item = nullptr;
    for (const medal_entry_s& entry : medals)
        if (entry.def != nullptr && subject_ == entry.def->name().c_str()) {
            item = entry.def;
            break;
        }
    if (item == nullptr) return;
    nai::set_icon(form, item->image().c_str());  // the gained picture in every case
    const std::string name = item->name().c_str();
    const std::size_t cut = name.rfind('_');
    const std::string base = cut == std::string::npos ? name : name.substr(0, cut);
    nai::set_text(form, "achievement_description", nai::label_ref("achievement_description") + nai::label_ref("reward_" + base));
    nai::set_text(form, "achievement_unlocked", nai::label_ref("achievement_unlocked"));
    nai::set_text(form, "achievement_name", nai::label_ref("achievement_name") + item->label());
}

void new_achievement_processing_c::start_title(game_form_c& form) {
    nai::set_icon(form, "fanfare_100x100.png");
    nai::set_text(form, "achievement_description", nai::label_ref("achievement_description") + nai::label_ref(subject_ + "_desc"));
    nai::set_text(form, "achievement_unlocked", nai::label_ref("titul_unlocked"));
    nai::set_text(form, "achievement_name", nai::label_ref("achievement_name") + nai::label_ref(subject_));
}

void new_achievement_processing_c::start_end_game(game_form_c& form) {
    nai::set_icon(form, "endgame.png");
    nai::set_text(form, "achievement_description",
             nai::label_ref("achievement_description") + nai::label_ref("end_game_win_description"));
    nai::set_text(form, "achievement_unlocked", nai::label_ref("end_gane_win"));
    nai::set_text(form, "achievement_name", nai::label_ref("achievement_name") + nai::label_ref("end_game_win_name"));
}

void new_achievement_processing_c::update_publish_buttons(game_form_c& form) {
    const bool steam = steam_available();
    for (const char* code : {"fb", "tw", "vk"}) {
        auto* button = nai::dialog_control<gui_button_c>(form, (std::string("b_publish_") + code).c_str());
        if (button == nullptr) continue;
        if (steam) {
            button->picture(gui_button_c::STATE_NORMAL)
                .SetTextureByName((std::string(code) + "_normal_32.png").c_str(), true, false);
        } else {
            button->disable();
            button->hide();
        }
    }
}

bool new_achievement_processing_c::on_close(std::int32_t) {
    nai::achievement_pause(false);
    return true;
}

servlib::storage_wstr_t new_achievement_processing_c::text(const char*) { return {}; }

void new_achievement_processing_c::notify_completion() {
    // Heard once: the listener goes with its call.
    if (const std::unique_ptr<gui_listener_c> listener = std::move(completion_)) listener->answer();
}

// ---- posting ----------------------------------------------------------------------------------

post_achievement_processing_c::post_achievement_processing_c(std::int32_t kind, std::string subject,
                                                             new_achievement_processing_c* source,
                                                             std::int32_t network)
    : kind_(kind), subject_(std::move(subject)), network_(network), source_(source) {}

void post_achievement_processing_c::start(game_form_c& form) {
    form_.set_target(&form);
    nai::achievement_pause(true);
}

bool post_achievement_processing_c::on_close(std::int32_t reason) {
    if (reason == game_form_c::kCloseDestroyed) return true;
    nai::achievement_pause(false);
    refresh_book();
    return true;
}

void post_achievement_processing_c::refresh_book() {
    if (auto* book = book_.get<form_custom_processing_c>(); book != nullptr && refill_ != nullptr) refill_(*book);
}

servlib::storage_wstr_t post_achievement_processing_c::text(const char*) { return {}; }

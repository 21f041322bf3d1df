#include "game/ui/dprocessing/achievement_processing.h"

#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include <utility>

const char* social_network_name(std::int32_t network) {
    switch (network) {
    case 0: return "fb";
    case 1: return "tw";
    case 2: return "vk";
    default: return "";
    }
}

namespace {

void achievement_pause(bool on) {
    if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(kAchievementPause, on);
}

}  // namespace

// ---- new achievement --------------------------------------------------------------------------

new_achievement_processing_c::new_achievement_processing_c(std::int32_t kind, std::string subject,
                                                           std::unique_ptr<gui_listener_c> completion)
    : kind_(kind), subject_(std::move(subject)), completion_(std::move(completion)) {}

void new_achievement_processing_c::start(game_form_c&) {
    paused_ = true;
    achievement_pause(true);
}

bool new_achievement_processing_c::on_close(std::int32_t) {
    if (paused_) {
        paused_ = false;
        achievement_pause(false);
    }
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

void post_achievement_processing_c::start(game_form_c&) { achievement_pause(true); }

bool post_achievement_processing_c::on_close(std::int32_t reason) {
    if (reason == game_form_c::kCloseDestroyed) return true;
    achievement_pause(false);
    return true;
}

servlib::storage_wstr_t post_achievement_processing_c::text(const char*) { return {}; }

// The processors of the achievement screens, least: what the
// new-achievement screen and the posting screen construct and read of them.
// The new-achievement processor carries what was earned and the opener's
// completion listener; the posting processor carries what is posted where.
//
// Social network ids: 0 "fb", 1 "tw", 2 "vk". Posting kinds: 0 an
// achievement, 1 a hero title, 2 the end of the game.
#pragma once

#include "engine/servlib/memory/hook.h"
#include "engine/zv/gui_listener.h"
#include "game/core/form_processing.h"
#include "game/core/info_container.h"

#include <cstdint>
#include <memory>
#include <string>

// Pause bit of the book, the new-achievement dialog and the posting screen.
inline constexpr std::uint32_t kAchievementPause = 0x1;

class new_achievement_processing_c : public form_custom_processing_c, public interface_info_container_c {
public:
    new_achievement_processing_c(std::int32_t kind, std::string subject, std::unique_ptr<gui_listener_c> completion);
    // The dialog's start pauses the game; any close resumes it.
    void start(game_form_c& form) override;
    bool on_close(std::int32_t reason) override;
    servlib::storage_wstr_t text(const char* tag) override;
    // The opener's listener hears once that the dialog was dismissed.
    void notify_completion();

    std::int32_t kind() const { return kind_; }
    const std::string& subject() const { return subject_; }
    bool paused() const { return paused_; }

private:
    std::int32_t kind_;
    std::string subject_;
    std::unique_ptr<gui_listener_c> completion_;
    bool paused_ = false;
};

class post_achievement_processing_c : public form_custom_processing_c, public interface_info_container_c {
public:
    // From the new-achievement dialog.
    post_achievement_processing_c(std::int32_t kind, std::string subject, new_achievement_processing_c* source,
                                  std::int32_t network);
    // Keeps the form and pauses the game.
    void start(game_form_c& form) override;
    // Reason 3 (the form goes) does nothing more; any other resumes the game.
    bool on_close(std::int32_t reason) override;
    servlib::storage_wstr_t text(const char* tag) override;

    std::int32_t kind() const { return kind_; }
    const std::string& subject() const { return subject_; }
    std::int32_t network() const { return network_; }
    new_achievement_processing_c* source() const { return source_; }

private:
    std::int32_t kind_ = 0;
    std::string subject_;
    std::int32_t network_ = 0;
    new_achievement_processing_c* source_ = nullptr;
};

// The network's short name ("fb", "tw", "vk"); empty for another id.
const char* social_network_name(std::int32_t network);

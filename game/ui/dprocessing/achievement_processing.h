// The processors of the achievement announcements: the new-achievement
// dialog ("new_achievement", info container "nap") and the social posting
// screen ("post_achievement", "pap").
//
// The new-achievement processor fills the dialog by what it announces (an
// achievement the hero gained, a title, the won game), prepares the three
// publish buttons (offered only while Steam is in use) and carries the
// opener's listener, heard once when the player dismisses the dialog. The
// posting processor carries what is posted where, and refills the
// achievements book it was opened from when the post ends.
//
// Social network ids: 0 "fb", 1 "tw", 2 "vk". Kinds (new_achievement_mode_e):
// 0 an achievement, 1 a hero title, 2 the end of the game.
#pragma once

#include "engine/servlib/memory/hook.h"
#include "engine/zv/gui_listener.h"
#include "game/core/form_processing.h"
#include "game/core/info_container.h"

#include <cstdint>
#include <memory>
#include <string>

// Pause bit of the book, the new-achievement dialog and the posting screen:
// one bit, not a count, so the first of them to close resumes the game.
inline constexpr std::uint32_t kAchievementPause = 0x1;

enum new_achievement_mode_e : std::int32_t { mode_achievement = 0, mode_title = 1, mode_end_game = 2 };

class new_achievement_processing_c : public form_custom_processing_c, public interface_info_container_c {
public:
    // The name is copied: a title's text may be a buffer its caller reuses.
    new_achievement_processing_c(std::int32_t kind, std::string subject, std::unique_ptr<gui_listener_c> completion);
    // Pauses the game, fills the dialog's four controls by the mode (another
    // mode leaves them as laid out) and prepares the publish buttons.
    void start(game_form_c& form) override;
    // Any close resumes the game.
    bool on_close(std::int32_t reason) override;
    servlib::storage_wstr_t text(const char* tag) override;
    // The opener's listener hears once that the dialog was dismissed.
    void notify_completion();

    std::int32_t kind() const { return kind_; }
    const std::string& subject() const { return subject_; }
    // The dialog's form while it lives.
    game_form_c* form() const { return form_.get<game_form_c>(); }

private:
    void start_achievement(game_form_c& form);
    void start_title(game_form_c& form);
    void start_end_game(game_form_c& form);
    void update_publish_buttons(game_form_c& form);

    std::int32_t kind_;
    std::string subject_;
    std::unique_ptr<gui_listener_c> completion_;
    servlib::hook_s form_;
};

class post_achievement_processing_c : public form_custom_processing_c, public interface_info_container_c {
public:
    // From the new-achievement dialog: no book to refill.
    post_achievement_processing_c(std::int32_t kind, std::string subject, new_achievement_processing_c* source,
                                  std::int32_t network);
    // From the achievements book (kind 0): the book's fill_pages runs when
    // the post ends, while the book lives (held by hook).
    template <class Book>
    post_achievement_processing_c(std::int32_t kind, std::string subject, Book* book, std::int32_t network)
        : post_achievement_processing_c(kind, std::move(subject), static_cast<new_achievement_processing_c*>(nullptr),
                                        network) {
        form_custom_processing_c* base = book;
        book_.set_target(base);
        refill_ = [](form_custom_processing_c& target) { static_cast<Book&>(target).fill_pages(); };
    }
    // Keeps the form and pauses the game.
    void start(game_form_c& form) override;
    // Reason 3 (the form goes) does nothing more; any other resumes the game
    // and refills the book.
    bool on_close(std::int32_t reason) override;
    servlib::storage_wstr_t text(const char* tag) override;
    // The book's fill_pages when there is a book; nothing otherwise.
    void refresh_book();

    std::int32_t kind() const { return kind_; }
    const std::string& subject() const { return subject_; }
    std::int32_t network() const { return network_; }
    new_achievement_processing_c* source() const { return source_.get<new_achievement_processing_c>(); }
    game_form_c* form() const { return form_.get<game_form_c>(); }
    bool has_book() const { return book_.target != nullptr; }

private:
    std::int32_t kind_ = 0;
    std::string subject_;
    std::int32_t network_ = 0;
    servlib::hook_s source_;
    servlib::hook_s form_;
    servlib::hook_s book_;
    void (*refill_)(form_custom_processing_c& book) = nullptr;
};

// The network's short name ("fb", "tw", "vk"); empty for another id.
const char* social_network_name(std::int32_t network);

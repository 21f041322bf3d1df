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
#include <vector>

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
    bool on_close(close_reason_e reason) override;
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
    bool on_close(close_reason_e reason) override;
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

// ---- the achievements book's pages --------------------------------------------------------------

class game_form_achievements_c;
class gui_frame_c;
class gui_frameobject_c;
class gui_picture_c;
class gui_picture_piece_list_c;
class item_builder_c;
struct medal_entry_s;

// The page processor of the achievements book: builds the entries of the
// spread UI_Game_c::achievement_page (entries 15 + 6p .. 20 + 6p of the
// hero's medal list, three a page) on the book's frame, keeps the page
// buttons and schedules page turns for the next core tick. The book's
// opener constructs it and hands it to open_form; start fills the spread
// shown; it deletes itself when its form goes.
class achievement_processing_c final : public form_custom_processing_c {
public:
    using control_list = std::vector<gui_frameobject_c*>;
    static constexpr std::int32_t kFirstEntry = 15;
    static constexpr std::int32_t kPerSpread = 6;
    static constexpr std::int32_t kLastSpread = 4;

    achievement_processing_c() = default;
    // Keeps the form and fills the spread once.
    void start(game_form_c& form) override;
    // Reason 3 (the form goes): the processor deletes itself.
    bool on_close(close_reason_e reason) override;

    // Clears the shown spread and builds spread UI_Game_c::achievement_page.
    void fill_pages();
    // One entry with its top-left corner at (x, y); its controls go to list.
    void add_element(std::int32_t x, std::int32_t y, const medal_entry_s& entry, control_list& list);
    // Deletes the shown spread's controls, then refreshes the page buttons.
    void achievement_page_clear_controls();
    // "prev_page" hidden on spread 0 (shown only while no turn runs),
    // "next_page" hidden on the last; each gets a new listener.
    void update_page_buttons();
    // A turn (0 back, 1 forward) for the next tick; nothing while the
    // button of that direction is a hidden button.
    void turn_page(std::int32_t direction);
    // What the tick runs: nothing while a turn runs; else the spread
    // changes and the book animates the turn.
    void exec_turn(std::int32_t direction);

    // "S:max" with S the statistic named by "var" capped at "max".
    static std::string counter_progress_text(const item_builder_c& item);
    // The five achievements' names in the colour of gained or not.
    static std::u16string related_list_text(const char* const (&names)[5]);
    // The description body of an entry (gained: the reward; else the
    // condition and its progress).
    static std::u16string description_text(const medal_entry_s& entry);

    const control_list& left_controls() const { return left_; }
    const control_list& right_controls() const { return right_; }
    const control_list& old_left_controls() const { return old_left_; }
    const control_list& old_right_controls() const { return old_right_; }
    game_form_achievements_c* form() const;
    // A frigid text picture on the book's frame at (x, y), linked at the
    // end. Each text and wrap width is drawn into a texture once while the
    // book is open: a refill (a turn back, a post's end) shares the drawn
    // texture instead of drawing the same text again.
    gui_picture_c* text_picture(const std::u16string& text, std::int32_t width, float x, float y);
    // Texts drawn and kept for sharing.
    std::size_t drawn_text_count() const { return drawn_texts_.size(); }

private:
    // A drawn text: its markup and wrap width, the picture's size and the
    // piece list holding the texture (one reference is the book's).
    struct drawn_text_s {
        std::u16string text;
        std::int32_t width = 0;
        float w = 0.0f, h = 0.0f;
        gui_picture_piece_list_c* pieces = nullptr;
    };
    // Five spreads of six entries, two texts each, and room for changed
    // progress texts; beyond it the kept textures are dropped.
    static constexpr std::size_t kDrawnTextLimit = 80;

    ~achievement_processing_c() override;
    gui_frame_c* frame() const;
    void forget_drawn_texts();

    control_list left_, right_, old_left_, old_right_;
    servlib::hook_s form_;
    std::vector<drawn_text_s> drawn_texts_;
};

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
#include <vector>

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

// ---- the achievements book's pages --------------------------------------------------------------

class game_form_achievements_c;
class gui_frame_c;
class gui_frameobject_c;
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
    bool on_close(std::int32_t reason) override;

    // Clears the shown spread and builds spread UI_Game_c::achievement_page.
    void fill_pages();
    // One entry with its top-left corner at (x, y); its controls go to list.
    void add_element(std::int32_t x, std::int32_t y, const medal_entry_s& entry, control_list& list);
    // Deletes the shown spread's controls, then refreshes the page buttons.
    void clear_controls();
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

private:
    ~achievement_processing_c() override = default;
    gui_frame_c* frame() const;

    control_list left_, right_, old_left_, old_right_;
    servlib::hook_s form_;
};

// Two processors without tags or controls of their own. The addon list's
// carries the main menu's campaign choice while the list form is open:
// the form finds and changes it, and a confirmation hands it back to the
// menu. The save processor only marks the save/load screen's save mode
// (that screen without a processor loads). Both leave Escape and Enter to
// their forms and delete themselves when their form goes.
#pragma once

#include "game/core/addon_desc.h"
#include "game/core/form_processing.h"

#include <functional>
#include <string>

// A campaign: its session (empty: app.ini's) and its add-on. Two choices
// are equal when both names are.
struct addon_choice {
    std::string session;
    std::string addon;
};

// The add-on names compared first, then the sessions.
bool str_pair_equal(const addon_choice& a, const addon_choice& b);

class addons_processing_c final : public form_custom_processing_c {
public:
    // Called with the confirmed choice (the main menu makes it its own).
    using confirm_t = std::function<void(const addon_choice&)>;

    // Keeps the list (not owned) and the menu's answer, copies the choice,
    // and has the core recount every campaign's saves.
    addons_processing_c(addon_list_t* list, const addon_choice& current, confirm_t main_menu);

    // Reason 3 (the form goes) deletes the processor; always true.
    bool on_close(close_reason_e reason) override;
    void start(game_form_c& form) override { (void)form; }

    // The player selected an entry.
    void set_current(const addon_choice& choice) { current_ = choice; }
    const addon_choice& current() const { return current_; }
    // The first entry whose choice equals the current one; null when none
    // does (or without a list).
    addon_desc_c* find_current() const;
    // The player confirmed: the main menu takes the current choice.
    void update_addons_button_text();

    addon_list_t* list() const { return list_; }

private:
    addon_choice current_;
    addon_list_t* list_;
    confirm_t main_menu_;
};

class save_processing_c final : public form_custom_processing_c {
public:
    save_processing_c();
    // Reason 3 (the form goes) deletes the processor; always true.
    bool on_close(close_reason_e reason) override;
    void start(game_form_c& form) override { (void)form; }
};

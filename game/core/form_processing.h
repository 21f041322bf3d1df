// The game UI's forms as the rule side reaches them: a form shown by the
// game shell, the conversation form's handle, and the base of the dialog
// processors attached to forms. The screens implement the forms; the rule
// side implements processors (the conversation's is chat_processing_c).
#pragma once

#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <string>
#include <vector>

class form_custom_processing_c;

// An open form. Holders keep a servlib::hook_s on it: the hook clears when
// the form is destroyed.
class game_form_c : public servlib::hook_target_c {
public:
    // Reasons a form closes for: the processor asked (or the player chose
    // to leave), and the form is being destroyed.
    static constexpr std::int32_t kCloseRequested = 1;
    static constexpr std::int32_t kCloseDestroyed = 3;

    ~game_form_c() override = default;
    // The description name the form was opened by ("chat", "map").
    virtual const char* description_name() const = 0;
    // Asks the form's processor whether the form may close for the reason
    // and closes it when the processor agrees; answers whether it agreed.
    virtual bool query_close(std::int32_t reason) = 0;
};

// The conversation form ("chat"): the processor keeps its face and name
// controls, clears what it showed and hands it the lines to show: first the
// speech, then answers "<i>.<j>/<text>" (dialog i, answer j), which the form
// turns into entries that choose that answer.
class game_form_chat_c : public game_form_c {
public:
    // Adds the control name to the form's kept controls unless present.
    virtual void keep_control(const char* name) = 0;
    // Removes the run-time content (lines and entries) the form shows.
    virtual void clear_content() = 0;
    virtual void take_lines(std::vector<std::u16string> lines) = 0;
};

// A dialog processor attached to a form: the form starts it, links itself
// to it (a reference), and closes it with a reason; a form being destroyed
// closes it with kCloseDestroyed.
class form_custom_processing_c {
public:
    virtual ~form_custom_processing_c() = default;
    // Whether the form may close; always called once with kCloseDestroyed
    // when the form goes.
    virtual bool on_close(std::int32_t reason) = 0;
    virtual void start(game_form_c& form) = 0;
    // The form keeps a reference to its processor.
    virtual void link() = 0;
};

// The processor of the "entertext" form: it carries the three texts a
// script gave (Game.EnterText) to the form, which reads them. It counts its
// references: the maker's, and the form's once linked; the last release
// deletes it.
class entertext_processing_c final : public form_custom_processing_c {
public:
    entertext_processing_c(std::string first, std::string second, std::string third)
        : texts{std::move(first), std::move(second), std::move(third)} {}
    // kCloseDestroyed drops the form's reference; always true.
    bool on_close(std::int32_t reason) override {
        if (reason == game_form_c::kCloseDestroyed) release();
        return true;
    }
    void start(game_form_c&) override {}
    void link() override { ++references_; }
    void release() {
        if (--references_ == 0) delete this;
    }
    std::uint32_t references() const { return references_; }

    std::string texts[3];
    // Both set by the maker.
    bool first_flag = true;
    bool second_flag = true;

private:
    ~entertext_processing_c() override = default;
    std::uint32_t references_ = 1;
};

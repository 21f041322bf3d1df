// The conversation screen ("chat"): one node of a dialog tree, the
// speaker's text in a scrolling text and the answers as a column of
// buttons under it. The chat processor fills it (take_lines) and hears the
// chosen answer through the listener on each answer button; the screen lays
// the answers out, scrolls the text by its arrows, the arrow keys, the
// wheel and the bar, and hands Cancel and Escape to the processor's end
// answer.
#pragma once

#include "game/ui/forms/form_chat.h"
#include "game/ui/forms/super_frame.h"

#include <cstdint>
#include <string>
#include <vector>

class chat_processing_c;
class gui_multitext_c;
class gui_slider_vertical_c;
class FrameObject_c;

class game_form_chat_screen_c final : public game_form_chat_c {
public:
    // Form state bits of the screen.
    static constexpr std::uint32_t kBuiltOnce = 0x400;
    static constexpr std::uint32_t kRebuildDue = 0x100;
    // Game UI state bits while the screen is up.
    static constexpr std::uint32_t kUiChatShown = 0x100;
    static constexpr std::uint32_t kUiChatCleared = 0x400;
    static constexpr std::int32_t kKeyEscape = 27;
    static constexpr std::int32_t kKeyUp = 38;
    static constexpr std::int32_t kKeyDown = 40;
    static constexpr std::int32_t kKeyWheel = 4;

    game_form_chat_screen_c(form_custom_processing_c* processor, const char* name, const char* kind,
                            const std::string& param, const servlib::block_par_c* description);
    ~game_form_chat_screen_c() override;

    // ---- what the processor calls ----------------------------------------------------
    void keep_control(const char* name) override;
    // Forgets the lines; the answer buttons stay until the rebuild (a click
    // on one of them may be what called this).
    void clear_content() override { conversation_.clear(); }
    void take_lines(std::vector<std::u16string> lines) override { set_conversation(std::move(lines)); }
    // The speech, then the answers: built at once the first time, after
    // that at the next tick (however often it comes before).
    void set_conversation(std::vector<std::u16string> lines);

    // ---- the form's slots ------------------------------------------------------------
    gui_frame_c* get_frame() override { return frame; }
    void activate(std::int32_t mode) override;
    void tick() override;
    void refresh_pending() override { refresh_queued_controls(frame); }
    void create_frame(const char* layout) override;
    std::int32_t update_cursor(std::int32_t round) override;
    void get_tag_picture(std::string& result, const char* control) override;
    void get_tag_text(std::u16string& result, const char*, const std::u16string&, const std::u16string&) override {
        result.clear();
    }
    void enable_control(const char* control, bool enable) override;
    gui_frameobject_c* find_control(const char* control) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool hover() override;

    // The frame's events after the control scripts declined them.
    bool frame_event(control_events_e event, const char* control);
    // Cancel (by "b_cancel", else Escape): the processor's end answer, when
    // it has one.
    void cancel(bool by_button);

    const std::vector<std::u16string>& conversation() const { return conversation_; }
    std::uint32_t state() const { return state_; }
    std::int32_t rebuilds() const { return rebuilds_; }
    const std::vector<FrameObject_c*>& answer_objects() const { return dynamic_; }
    gui_slider_vertical_c* scroll_bar() const { return scroll_bar_; }
    gui_multitext_c& text();
    const chat_scroll_repeat_c& repeat() const { return repeat_; }

private:
    chat_processing_c* chat() const;
    void build_frame(const std::string& layout);
    void setup();
    void rebuild();
    void step_text(std::int32_t steps);
    void show_scroll_controls(bool show);
    bool cancellable() const;

    std::vector<std::u16string> conversation_;
    std::vector<FrameObject_c*> dynamic_;  // owned by the frame, removed by the screen
    gui_slider_vertical_c* scroll_bar_ = nullptr;
    chat_scroll_repeat_c repeat_;
    bool key_held_ = false;
    std::int32_t wheel_delta_ = 0;
    std::uint32_t state_ = 0;
    std::int32_t rebuilds_ = 0;
};

// Fills the registry slot of "chat".
void register_chat_form();

// The processor of the message-box form ("message_box"): it holds one
// request (style, text, pause bits, OK and Cancel listeners), and its start
// shows it as the message box of the form's frame. Each button closes
// "message_box", clears the pause bits and then runs its listener. The
// processors alive are counted: while one lives, new message boxes wait in
// the game UI's queue.
#pragma once

#include "game/core/form_processing.h"

#include "engine/zv/gui_listener.h"

#include <cstdint>
#include <memory>
#include <string>

// The message-box processors alive now (constructor +1, destructor -1).
extern std::int32_t message_box_count;

class mb_processing_c final : public form_custom_processing_c {
public:
    mb_processing_c(std::u16string style, std::u16string text, std::uint32_t pause_bits,
                    std::unique_ptr<gui_listener_c> ok, std::unique_ptr<gui_listener_c> cancel);
    ~mb_processing_c() override;

    // Reason 3 (the form goes) deletes the processor; always true.
    bool on_close(close_reason_e reason) override;
    // Sets the pause bits, loads the style from the "mbox" block, puts the
    // text in, wraps the listeners and adds the box to the form's frame.
    void start(game_form_c& form) override;

    // Press the box's first (OK) or second (Cancel) button as the keys do:
    // its wrapped listener runs; false when the box has no such listener.
    bool press_ok();
    bool press_cancel();

    const std::u16string& style() const { return style_; }
    const std::u16string& text() const { return text_; }
    std::uint32_t pause_bits() const { return pause_bits_; }
    // The box's id in the frame (-1 before start).
    std::int32_t box_id() const { return box_id_; }

private:
    std::u16string style_;
    std::u16string text_;
    std::uint32_t pause_bits_ = 0;
    std::unique_ptr<gui_listener_c> ok_;
    std::unique_ptr<gui_listener_c> cancel_;
    std::int32_t box_id_ = -1;
    gui_frame_c* frame_ = nullptr;

    bool press_button(bool first);
};

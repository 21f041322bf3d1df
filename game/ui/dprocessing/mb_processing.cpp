#include "game/ui/dprocessing/mb_processing.h"

#include "game/ui/forms/super_frame.h"
#include "game/ui/ui_game.h"

#include "engine/gui/gui_frame.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/settings.h"
#include "game/core/module_config.h"

namespace {

std::uint32_t g_message_boxes_alive = 0;

// A button of the box: closes the form, clears the pause bits, then runs
// the request's listener (which may own itself: answering true, it is
// forgotten, not deleted).
class mb_button_listener_c final : public gui_listener_c {
public:
    mb_button_listener_c(std::unique_ptr<gui_listener_c> inner, std::uint32_t pause_bits)
        : inner_(std::move(inner)), pause_bits_(pause_bits) {}
    ~mb_button_listener_c() override = default;
    bool answer() override {
        // Closing the form deletes the processor; the frame, and with it this
        // listener, goes only in the deletion pass after the frame.
        std::unique_ptr<gui_listener_c> inner = std::move(inner_);
        if (UI_Game_c* ui = game_ui()) {
            ui->close_form("message_box");
            ui->set_pause_flags(pause_bits_, false);
        }
        if (inner && inner->answer()) static_cast<void>(inner.release());
        return false;
    }

private:
    std::unique_ptr<gui_listener_c> inner_;
    std::uint32_t pause_bits_;
};

}  // namespace

mb_processing_c::mb_processing_c(std::u16string style, std::u16string text, std::uint32_t pause_bits,
                                 std::unique_ptr<gui_listener_c> ok, std::unique_ptr<gui_listener_c> cancel)
    : style_(std::move(style)), text_(std::move(text)), pause_bits_(pause_bits), ok_(std::move(ok)),
      cancel_(std::move(cancel)) {
    ++g_message_boxes_alive;
}

mb_processing_c::~mb_processing_c() { --g_message_boxes_alive; }

std::uint32_t mb_processing_c::live_count() { return g_message_boxes_alive; }

bool mb_processing_c::on_close(std::int32_t reason) {
    if (reason == game_form_c::kCloseDestroyed) delete this;
    return true;
}

void mb_processing_c::start(game_form_c& form) {
    if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(pause_bits_, true);
    hint_descriptor_s request;
    request.load(game_config().config_table().get_block(u"mbox"), style_.c_str());
    request.text += text_;
    request.ok_listener = std::make_unique<mb_button_listener_c>(std::move(ok_), pause_bits_);
    request.cancel_listener = std::make_unique<mb_button_listener_c>(std::move(cancel_), pause_bits_);
    frame_ = form.frame;
    if (frame_ != nullptr) box_id_ = frame_->show_message_box(-1, std::move(request), false);
}

bool mb_processing_c::press(bool first) {
    gui_message_box_c* box = frame_ != nullptr ? frame_->find_message_box(box_id_) : nullptr;
    gui_listener_c* listener = box != nullptr ? box->part_object(first) : nullptr;
    if (listener == nullptr) return false;
    listener->answer();
    return true;
}

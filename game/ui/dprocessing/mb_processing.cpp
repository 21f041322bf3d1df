#include "game/ui/dprocessing/mb_processing.h"

#include "game/ui/forms/form_generic.h"
#include "game/ui/forms/super_frame.h"
#include "game/ui/ui_game.h"

#include "engine/gui/gui_frame.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/atoms/atom_hero.h"
#include "game/atoms/client_automoved.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/server_command.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/logic/logic_server.h"

std::int32_t message_box_count = 0;

namespace {

// The conversion failures' reports name this code by a fixed path and lines.
constexpr const char* kMbSource = "source/ui/game/dprocessing/dprocess_mb";
constexpr int kMbFormLine = 109;
constexpr int kMbHeroClientLine = 64;

// The hero's client, or null without a hero.
client_base_c* mb_hero_client() {
    if (g_core == nullptr || g_core->hero_atom == nullptr) return nullptr;
    return static_cast<atom_hero_c*>(g_core->hero_atom)->client();
}

// The hero stops walking while a box is up.
void mb_break_hero_path() {
    auto* client = dynamic_cast<client_c*>(mb_hero_client());
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    if (client == nullptr || server == nullptr) return;
    cmd_server_actor_break_path_c command(client);
    server->execute_command(&command);
}

// The box answered: the hero may move again; its path link (the boat's
// while it rides one) is released.
void mb_release_hero() {
    client_base_c* base = mb_hero_client();
    if (base == nullptr) return;
    auto* hero = dynamic_cast<client_hero_c*>(base);
    if (hero == nullptr) FatalError("NULL pointer conversion: %s:%i", kMbSource, kMbHeroClientLine);
    hero->flags &= ~CLIENT_TO_HERO;
    client_boat_c* boat = (hero->flags & CLIENT_ABOARD) != 0 ? hero->get_boat() : nullptr;
    if (boat != nullptr)
        boat->detach(boat);
    else
        hero->detach(hero);
}

// A button of the box: closes the form, clears the pause bits, then runs
// the request's listener (which may own itself: answering true, it is
// forgotten, not deleted).
class box_lst_c final : public gui_listener_c {
public:
    box_lst_c(std::unique_ptr<gui_listener_c> inner, std::uint32_t pause_bits)
        : inner_(std::move(inner)), pause_bits_(pause_bits) {}
    ~box_lst_c() override = default;
    bool answer() override {
        // Closing the form deletes the processor; the frame, and with it this
        // listener, goes only in the deletion pass after the frame.
        std::unique_ptr<gui_listener_c> inner = std::move(inner_);
        UI_Game_c* ui = game_ui();
        if (ui != nullptr && pause_bits_ != 0) ui->set_pause_flags(pause_bits_, false);
        mb_release_hero();
        if (ui != nullptr) ui->close_form("message_box");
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
    ++message_box_count;
}

mb_processing_c::~mb_processing_c() { --message_box_count; }

bool mb_processing_c::on_close(close_reason_e reason) {
    if (reason == close_destroyed) delete this;
    return true;
}

void mb_processing_c::start(game_form_c& form) {
    UI_Game_c* ui = game_ui();
    if (ui != nullptr && pause_bits_ != 0) ui->set_pause_flags(pause_bits_, true);
    hint_descriptor_s request;
    request.load(game_config().config_table().get_block(u"mbox"), style_.c_str());
    request.text += text_;
    request.ok_listener = std::make_unique<box_lst_c>(std::move(ok_), pause_bits_);
    // Without a Cancel button the caller's Cancel listener stays here and
    // goes, never called, with the processor.
    if ((request.flags & hint_descriptor_s::kOkCancel) != 0)
        request.cancel_listener = std::make_unique<box_lst_c>(std::move(cancel_), pause_bits_);
    auto* box_form = dynamic_cast<game_form_mb_c*>(&form);
    if (box_form == nullptr) FatalError("NULL pointer conversion: %s:%i", kMbSource, kMbFormLine);
    frame_ = box_form->frame;
    if (frame_ != nullptr) box_id_ = frame_->show_message_box(-1, std::move(request), false);
    mb_break_hero_path();
}

bool mb_processing_c::press_ok() { return press_button(true); }

bool mb_processing_c::press_cancel() { return press_button(false); }

bool mb_processing_c::press_button(bool first) {
    gui_message_box_c* box = frame_ != nullptr ? frame_->find_message_box(box_id_) : nullptr;
    gui_listener_c* listener = box != nullptr ? box->part_object(first) : nullptr;
    if (listener == nullptr) return false;
    listener->answer();
    return true;
}

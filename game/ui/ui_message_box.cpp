/*
 * Shows a message box at once when nothing stands in its way, and otherwise freezes its text and
 * queues it. The queue is kept in descending priority and served from the back, so the lowest
 * number goes first. replay_message_queue takes one entry, raises kQueuedBoxShowing and hands the
 * entry to a timer; when that fires, the entry runs and calls message_box again. While the flag is
 * up no further entry is started, and clear_message_queue lowers it.
 */
#include "game/ui/ui_message_box.h"

#include "game/ui/dprocessing/mb_processing.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include "engine/servlib/text/servlang.h"
#include "game/arena/arena_location.h"
#include "game/core/form_processing.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

namespace {

// A taken queue entry waiting for its countdown; runs it, then goes.
class mb_replay_c final : public servlib::timer_subscriber_c {
public:
    // Members are initialised in the order they are declared, so entry_ already holds the entry
    // when key_ reads its address. The parameter itself is empty by then.
    mb_replay_c(UI_Game_c& ui, std::unique_ptr<post_levelup_commands_c> entry)
        : entry_(std::move(entry)), ui_(ui), key_(entry_.get()) {}
    void on_timer(std::uint32_t) override;
    std::unique_ptr<post_levelup_commands_c> entry_;

private:
    UI_Game_c& ui_;
    // The entry's address, used only as the key of the subscription and never followed, so it
    // still serves after the entry has been moved out.
    const void* key_;
};

void mb_replay_c::on_timer(std::uint32_t) {
    std::unique_ptr<post_levelup_commands_c> entry = std::move(entry_);
    // The UI's map owns this replay: out of it first, ended on return.
    const std::unique_ptr<servlib::timer_subscriber_c> self = ui_.take_timer_subscription(key_);
    // A null self means the subscription was no longer in the UI's map; the entry is then dropped
    // without running.
    if (self && entry) entry->run();
}

// The unit the owner name registers (templates do not count), or null.
logic_unit_c* mb_owner_unit(const std::string& owner) {
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    lu_storage_c* units = session != nullptr ? session->units() : nullptr;
    return units != nullptr && !owner.empty() ? units->find_by_id(owner.c_str(), true) : nullptr;
}

bool mb_in_arena() {
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    return session != nullptr && dynamic_cast<game_location_arena_c*>(session->current_location()) != nullptr;
}

}  // namespace

// ---- the queued box ------------------------------------------------------------------------

mb_after_levelup_c::mb_after_levelup_c(std::string style, std::u16string text, std::string owner,
                                       std::uint32_t pause_bits, std::unique_ptr<gui_listener_c> ok,
                                       std::unique_ptr<gui_listener_c> cancel)
    : post_levelup_commands_c(kPriority), style_(std::move(style)), text_(std::move(text)), owner_(std::move(owner)),
      pause_bits_(pause_bits), ok_(std::move(ok)), cancel_(std::move(cancel)) {}

// The listeners are moved out, so an entry can deliver its box only once. The owner is looked up
// again by name, as the unit may have gone while the entry waited.
void mb_after_levelup_c::run() {
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return;
    if (logic_unit_c* unit = mb_owner_unit(owner_)) ui->publish_for_logic_unit(unit);
    // Neither remaining level-ups nor a forced queueing holds the box back now, but a cutscene, a
    // blocking chat or another open box still sends it to the queue again.
    ui->message_box(style_.c_str(), text_.c_str(), pause_bits_, std::move(ok_), std::move(cancel_), owner_.c_str(),
                    false, false);
}

// A halving search. In {30, 20, 20, 10} a priority of 15 first meets the 20 at index 2, moves
// right and ends at 3, between 20 and 10. On an equal priority the new entry goes directly before
// the match it met, and so runs after that one.
std::size_t message_queue_position(const std::vector<std::int32_t>& q, std::int32_t priority) {
    const std::size_t n = q.size();
    if (n == 0) return 0;
    if (n == 1) return q[0] > priority ? 1 : 0;
    std::size_t lo = 0, hi = n;
    do {
        const std::size_t m = (lo + hi) / 2;
        if (q[m] == priority) return m;
        if (q[m] > priority)
            lo = m + 1;
        else
            hi = m;
    } while (lo + 1 < hi);
    // The search can end past the last entry: {30, 20} with priority 10 gives 2. Without this test
    // the next line would read outside the vector.
    if (lo >= n) return lo;
    return q[lo] > priority ? lo + 1 : lo;
}

// ---- the service ---------------------------------------------------------------------------

void UI_Game_c::message_box(const char* kind, const char16_t* text, std::uint32_t pause_bits,
                            std::unique_ptr<gui_listener_c> yes, std::unique_ptr<gui_listener_c> no,
                            const char* owner, bool wait_levelups, bool queue_only) {
    const std::string style = kind != nullptr ? kind : "";
    const std::u16string body = text != nullptr ? text : u"";
    const std::string owner_name = owner != nullptr ? owner : "";
    const bool chat_blocks = is_form_open("chat") && (state_flags & kStateDeferredChatAnswer) == 0;
    // Level-ups hold a box back only if the caller asked to wait for them, and never inside an
    // arena location.
    const bool levelups_block = !levelup_queue().empty() && wait_levelups && !mb_in_arena();
    if (!cutscene_running() && !queue_only && !chat_blocks && message_box_count <= 0 && !levelups_block) {
        if (logic_unit_c* unit = mb_owner_unit(owner_name)) publish_for_logic_unit(unit);
        auto* processor = new mb_processing_c(ui_shell::widen(style.c_str()), body, pause_bits, std::move(yes),
                                              std::move(no));
        open_form(processor, 0, "message_box", owner_name.c_str(), 0, 0);
        return;
    }
    std::u16string frozen = body;
    if (g_core != nullptr && g_core->language) {
        servlib::lang_str_t expanded(frozen.c_str());
        g_core->language->expand_labels(expanded);
        frozen.assign(expanded.c_str(), expanded.length());
    }
    // Done while queueing, so the box later shows the values of this moment. Labels were expanded
    // first, so generated tags that came in with a label's text are resolved too.
    freeze_generated_texts(frozen, [&](std::u16string& out, const std::u16string& argument) {
        return game_form_c::resolve_builtin_tag(out, "message_box", owner_name.c_str(), nullptr, u"gen", argument);
    });
    queue_message_box(std::make_unique<mb_after_levelup_c>(style, std::move(frozen), owner_name, pause_bits,
                                                           std::move(yes), std::move(no)));
}

void UI_Game_c::queue_message_box(std::unique_ptr<post_levelup_commands_c> entry) {
    if (!entry) return;
    std::vector<std::int32_t> priorities;
    priorities.reserve(command_queue_.size());
    for (const auto& e : command_queue_) priorities.push_back(e->priority);
    // Worked out before the insertion, while the entry still holds its priority; the statement
    // below moves it away.
    const std::size_t at = message_queue_position(priorities, entry->priority);
    command_queue_.insert(command_queue_.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
}

// True when a queued box is already under way or one has just been started, false when the queue
// had nothing to give.
bool UI_Game_c::start_next_message_box() {
    return (flags() & kQueuedBoxShowing) != 0 || replay_message_queue();
}

bool UI_Game_c::replay_message_queue() {
    if ((flags() & kQueuedBoxShowing) != 0 || command_queue_.empty()) return false;
    set_flag_bits(kQueuedBoxShowing, true);
    std::unique_ptr<post_levelup_commands_c> entry = std::move(command_queue_.back());
    command_queue_.pop_back();
    // Taken before the entry is moved away. The object itself stays at this address, so
    // mb_replay_c computes the same key and can find its own subscription.
    const void* key = entry.get();
    add_timer_subscription(key, std::make_unique<mb_replay_c>(*this, std::move(entry)), kReplayDelay);
    return true;
}

// Waiting entries go without running, and their listeners with them. An entry already handed to
// the timer is no longer in the queue and is not touched here.
void UI_Game_c::clear_message_queue() {
    command_queue_.clear();
    set_flag_bits(kQueuedBoxShowing, false);
}

std::uint32_t UI_Game_c::message_box_processors() const {
    // A negative count would turn into a huge number in the unsigned result.
    return message_box_count > 0 ? static_cast<std::uint32_t>(message_box_count) : 0;
}

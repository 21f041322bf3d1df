// The message boxes of the game UI: a request shown at once as the form
// "message_box", or, while the game is busy, queued as an entry that the
// adventure-map screen replays later (replay_message_queue).
#pragma once

#include "game/core/game_ui_port.h"

#include "engine/servlib/maths/timer.h"
#include "engine/zv/gui_listener.h"

#include <cstdint>
#include <memory>
#include <string>

// A queued message box: its request with the labels expanded and the
// generated texts frozen; replayed, it shows itself with nothing to wait
// for and no queueing.
class mb_after_levelup_c final : public post_levelup_commands_c {
public:
    static constexpr std::int32_t kPriority = 20;
    mb_after_levelup_c(std::string style, std::u16string text, std::string owner, std::uint32_t pause_bits,
                       std::unique_ptr<gui_listener_c> ok, std::unique_ptr<gui_listener_c> cancel);
    void run() override;

    const std::u16string& text() const { return text_; }

private:
    std::string style_;
    std::u16string text_;
    std::string owner_;
    std::uint32_t pause_bits_;
    std::unique_ptr<gui_listener_c> ok_;
    std::unique_ptr<gui_listener_c> cancel_;
};

// Where an entry of priority P goes in a queue of descending priorities
// (the last entry runs first).
std::size_t message_queue_position(const std::vector<std::int32_t>& priorities, std::int32_t priority);

// Replaces every "<gen=" argument ">" tag the resolver answers by its text,
// searching again at the same place after each replacement (at most
// kMaxExpansionsAtOnePlace times, then past it); a tag the resolver leaves
// stays, and a "<gen=" without its '>' ends the search.
inline constexpr std::int32_t kMaxExpansionsAtOnePlace = 100;
template <class Resolve>
void freeze_generated_texts(std::u16string& text, Resolve&& resolve) {
    static constexpr std::u16string_view open = u"<gen=";
    std::size_t at = 0;
    std::int32_t here = 0;
    while ((at = text.find(open, at)) != std::u16string::npos) {
        const std::size_t close = text.find(u'>', at + open.size());
        if (close == std::u16string::npos) break;
        std::u16string value;
        if (here < kMaxExpansionsAtOnePlace &&
            resolve(value, text.substr(at + open.size(), close - at - open.size()))) {
            text.replace(at, close - at + 1, value);
            ++here;
            continue;
        }
        ++at;
        here = 0;
    }
}

// The conversation screen's own arithmetic, apart from its frame: reading
// one answer line the chat processor hands it ("<node>.<answer>/<text>"),
// placing the answer column under the speech, the scroll bar's range, and
// the repeat of a held scroll arrow (one line at once, then one per step).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One answer line: which answer of which running dialog it chooses, and the
// text shown. Lines are mod content: a line without "/" chooses answer 0 of
// dialog 0 and shows nothing; an identifier without "." or with a part that
// is no decimal number in range gives 0 for both numbers.
struct chat_answer_line_s {
    std::int32_t node = 0;
    std::int32_t answer = 0;
    std::u16string text;
};
chat_answer_line_s parse_chat_answer(const std::u16string& line);

// Where the answers go, in GUI units from the top of "bottom_pic".
struct chat_answer_place_s {
    float x = 0.0f;
    float button_y = 0.0f;
    float text_y = 0.0f;
    float height = 0.0f;  // the button's; its width is kAnswerWidth
};
struct chat_answers_layout_s {
    std::vector<chat_answer_place_s> places;
    // "bottom_pic"'s new height; negative when there is no answer (the
    // picture keeps its layout size).
    float bottom_height = -1.0f;
};

namespace chat_layout {
inline constexpr float kLeftInset = 27.0f;
inline constexpr float kTopInset = 10.0f;
inline constexpr float kAnswerWidth = 432.0f;
inline constexpr float kTextMargin = 15.0f;
inline constexpr float kMinAnswerHeight = 36.0f;
inline constexpr float kGap = 1.0f;
inline constexpr float kBottomMargin = 40.0f;
inline constexpr double kRepeatSeconds = 0.1;
// Taller answer texts are laid out as this tall.
inline constexpr float kMaxTextHeight = 100000.0f;
}  // namespace chat_layout

// Each answer is max(36, text + 15) high with its text centred; the first
// one's text starts at the top inset, the rest follow 1 apart.
chat_answers_layout_s layout_chat_answers(float bottom_x, float bottom_y, const std::vector<float>& text_heights);

// The scroll bar's lower index: 100 / r with r = content ÷ view height
// (integer parts); with r or the view height 0 (or not finite) the bar
// stays at its top: 0.
std::int32_t chat_scroll_low_index(float content_height, float view_height);

// The repeat of a scroll arrow held or pressed: a press makes one step due
// at once; while held, one step more each time 0.1 s has run out.
class chat_scroll_repeat_c {
public:
    enum direction_e : std::int32_t { kNone = 0, kUp = -1, kDown = 1 };
    void press(direction_e direction);
    void release();
    // Steps due after dt seconds more (the sign gives the direction).
    std::int32_t advance(double dt);
    // The text cannot scroll further that way: the direction is dropped.
    void stop() { release(); }
    direction_e direction() const { return direction_; }

private:
    direction_e direction_ = kNone;
    double timer_ = chat_layout::kRepeatSeconds;
    bool due_now_ = false;
};

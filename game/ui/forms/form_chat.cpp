/*
 * Holds the arithmetic of the conversation screen as code that touches no control. Parsing and
 * layout are plain functions of their input; only the scroll repeat keeps state between calls, set
 * by press and release and used up by advance. Malformed lines and unusable measurements become
 * default values instead of errors.
 */
#include "game/ui/forms/form_chat.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A decimal i32 ("-" allowed first); false for anything else or out of range.
bool parse_decimal(const std::u16string& text, std::int32_t& value) {
    if (text.empty()) return false;
    std::size_t i = 0;
    const bool negative = text[0] == u'-';
    if (negative) i = 1;
    if (i == text.size()) return false;
    std::int64_t result = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
        result = result * 10 + (text[i] - u'0');
        // Checked at each digit, so the 64-bit sum cannot overflow however long the text is. One
        // more than the largest value is let through for -2147483648; the range check after the
        // sign rejects it when positive.
        if (result > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return false;
    }
    if (negative) result = -result;
    if (result < std::numeric_limits<std::int32_t>::min() || result > std::numeric_limits<std::int32_t>::max())
        return false;
    value = static_cast<std::int32_t>(result);
    return true;
}

}  // namespace

chat_answer_line_s parse_chat_answer(const std::u16string& line) {
    chat_answer_line_s parsed;
    // The first slash splits the line, so the text may hold more of them: "12.3/a/b" gives node
    // 12, answer 3 and text "a/b".
    const std::size_t slash = line.find(u'/');
    if (slash == std::u16string::npos) return parsed;
    parsed.text = line.substr(slash + 1);
    const std::u16string id = line.substr(0, slash);
    const std::size_t dot = id.find(u'.');
    if (dot == std::u16string::npos) return parsed;
    std::int32_t node = 0;
    std::int32_t answer = 0;
    if (parse_decimal(id.substr(0, dot), node) && parse_decimal(id.substr(dot + 1), answer)) {
        parsed.node = node;
        parsed.answer = answer;
    }
    return parsed;
}

chat_answers_layout_s layout_chat_answers(float bottom_x, float bottom_y, const std::vector<float>& text_heights) {
    using namespace chat_layout;
    chat_answers_layout_s layout;
    const float x = bottom_x + kLeftInset;
    float y = bottom_y + kTopInset;
    bool first = true;
    for (float text : text_heights) {
        // A text no renderer measured (negative, NaN, absurdly tall) keeps
        // the column finite and in order.
        if (!std::isfinite(text) || text < 0.0f) text = 0.0f;
        text = std::min(text, kMaxTextHeight);
        const float height = std::max(kMinAnswerHeight, text + kTextMargin);
        const float d = (height - text) * 0.5f;
        chat_answer_place_s place;
        place.x = x;
        place.height = height;
        // With bottom_y 0 and heights 15 and 60, the first button is 36 high at -0.5 with its text
        // at 10. The second is 75 high at 36.5 with its text at 44, and the bottom height becomes
        // 112.5 + 40 = 152.5.
        if (first) {
            // The first text starts at the inset; its button reaches above.
            place.button_y = y - d;
            place.text_y = y;
            y = y - d + height + kGap;
            first = false;
        } else {
            place.button_y = y;
            place.text_y = y + d;
            y = y + height + kGap;
        }
        layout.places.push_back(place);
    }
    if (!layout.places.empty()) layout.bottom_height = y - bottom_y + kBottomMargin;
    return layout;
}

std::int32_t chat_scroll_low_index(float content_height, float view_height) {
    if (!std::isfinite(content_height) || !std::isfinite(view_height) || view_height <= 0.0f) return 0;
    // Content 300 in a view of 100 gives ratio 3 and index 33.
    const double ratio = static_cast<double>(content_height) / view_height;
    if (!(ratio > 0.0)) return 0;
    // A text shorter than its view would give more than 100: the whole range.
    return static_cast<std::int32_t>(std::clamp(std::trunc(100.0 / ratio), 0.0, 100.0));
}

void chat_scroll_repeat_c::press(direction_e direction) {
    direction_ = direction;
    timer_ = chat_layout::kRepeatSeconds;
    due_now_ = direction != kNone;
}

void chat_scroll_repeat_c::release() {
    direction_ = kNone;
    timer_ = chat_layout::kRepeatSeconds;
    due_now_ = false;
}

std::int32_t chat_scroll_repeat_c::advance(double dt) {
    if (direction_ == kNone) return 0;
    // With no step due and a full timer, 0.25 s takes it to -0.15; two refills bring it to 0.05,
    // so two steps are made, returned as -2 for up.
    if (std::isfinite(dt) && dt > 0.0) timer_ -= dt;
    std::int32_t steps = 0;
    // A long frame makes every step it owes, bounded so a stalled clock
    // cannot spin here.
    for (std::int32_t guard = 0; guard < 1000; ++guard) {
        if (timer_ < 0.0) {
            timer_ += chat_layout::kRepeatSeconds;
        } else if (due_now_) {
            timer_ = chat_layout::kRepeatSeconds;
            due_now_ = false;
        } else {
            break;
        }
        ++steps;
    }
    return steps * direction_;
}

// The conversation screen's arithmetic: answer lines from the chat processor
// (hostile mod text included), the answer column's places and the bottom
// picture's height, the scroll bar's range, and the held-arrow repeat.
#include "game/ui/forms/form_chat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(ChatAnswerLine, ReadsNodeAnswerAndTextAndFallsBackToZeroOnBadIdentifiers) {
    struct row_s {
        std::u16string line;
        std::int32_t node;
        std::int32_t answer;
        std::u16string text;
    };
    const std::vector<row_s> rows = {
        {u"1.2/Hello", 1, 2, u"Hello"},
        {u"0.0/", 0, 0, u""},
        {u"3.4/a/b.c", 3, 4, u"a/b.c"},  // split at the first "/" only
        {u"12.7/<color=255,0,0>Run</color>", 12, 7, u"<color=255,0,0>Run</color>"},
        {u"no slash at all", 0, 0, u""},
        {u"", 0, 0, u""},
        {u"5/no dot", 0, 0, u"no dot"},
        {u"x.1/junk node", 0, 0, u"junk node"},
        {u"1.y/junk answer", 0, 0, u"junk answer"},
        {u"./empty parts", 0, 0, u"empty parts"},
        {u"99999999999.1/overflow", 0, 0, u"overflow"},
        {u"2147483647.-2147483648/limits", 2147483647, -2147483648, u"limits"},
        {u"1.2.3/two dots", 0, 0, u"two dots"},
    };
    for (const row_s& row : rows) {
        const chat_answer_line_s parsed = parse_chat_answer(row.line);
        EXPECT_EQ(parsed.node, row.node) << std::string(row.line.begin(), row.line.end());
        EXPECT_EQ(parsed.answer, row.answer) << std::string(row.line.begin(), row.line.end());
        EXPECT_EQ(parsed.text, row.text) << std::string(row.line.begin(), row.line.end());
    }
}

TEST(ChatAnswerLayout, FirstTextStartsAtTheInsetAndLaterButtonsFollowOneApart) {
    // Text heights 20 (button 36, d 8), 30 (button 45, d 7.5), 50 (button 65).
    const chat_answers_layout_s layout = layout_chat_answers(100.0f, 200.0f, {20.0f, 30.0f, 50.0f});
    ASSERT_EQ(layout.places.size(), 3u);
    const chat_answer_place_s& a = layout.places[0];
    EXPECT_FLOAT_EQ(a.x, 127.0f);
    EXPECT_FLOAT_EQ(a.height, 36.0f);
    EXPECT_FLOAT_EQ(a.text_y, 210.0f);
    EXPECT_FLOAT_EQ(a.button_y, 202.0f);  // y - (H - text) / 2
    const chat_answer_place_s& b = layout.places[1];
    EXPECT_FLOAT_EQ(b.height, 45.0f);
    EXPECT_FLOAT_EQ(b.button_y, 239.0f);  // 202 + 36 + 1
    EXPECT_FLOAT_EQ(b.text_y, 246.5f);
    const chat_answer_place_s& c = layout.places[2];
    EXPECT_FLOAT_EQ(c.height, 65.0f);
    EXPECT_FLOAT_EQ(c.button_y, 285.0f);  // 239 + 45 + 1
    EXPECT_FLOAT_EQ(c.text_y, 292.5f);
    // Next y 351, less the picture's top, plus the bottom margin.
    EXPECT_FLOAT_EQ(layout.bottom_height, 351.0f - 200.0f + 40.0f);
}

TEST(ChatAnswerLayout, NoAnswersKeepTheBottomPictureAndHostileHeightsStayFinite) {
    EXPECT_TRUE(layout_chat_answers(0.0f, 0.0f, {}).places.empty());
    EXPECT_LT(layout_chat_answers(0.0f, 0.0f, {}).bottom_height, 0.0f);
    const chat_answers_layout_s odd =
        layout_chat_answers(0.0f, 0.0f, {-5.0f, std::numeric_limits<float>::quiet_NaN()});
    ASSERT_EQ(odd.places.size(), 2u);
    for (const chat_answer_place_s& place : odd.places) EXPECT_FLOAT_EQ(place.height, 36.0f);
    EXPECT_FLOAT_EQ(odd.bottom_height, 10.0f - 18.0f + 37.0f + 37.0f + 40.0f);
    // A text measured absurdly tall leaves the next answers below it, finite.
    const chat_answers_layout_s tall = layout_chat_answers(0.0f, 0.0f, {3e38f, 3e38f, 20.0f});
    ASSERT_EQ(tall.places.size(), 3u);
    EXPECT_TRUE(std::isfinite(tall.bottom_height));
    EXPECT_GT(tall.places[2].button_y, tall.places[1].button_y);
    EXPECT_GT(tall.places[1].button_y, tall.places[0].button_y);
}

TEST(ChatScrollRange, LowIndexIsHundredOverTheRatioAndTopWhenThereIsNoRatio) {
    EXPECT_EQ(chat_scroll_low_index(300.0f, 100.0f), 33);
    EXPECT_EQ(chat_scroll_low_index(200.0f, 100.0f), 50);
    EXPECT_EQ(chat_scroll_low_index(50.0f, 100.0f), 100);  // fits: the whole range
    EXPECT_EQ(chat_scroll_low_index(0.0f, 100.0f), 0);
    EXPECT_EQ(chat_scroll_low_index(300.0f, 0.0f), 0);
    EXPECT_EQ(chat_scroll_low_index(std::numeric_limits<float>::infinity(), 100.0f), 0);
}

TEST(ChatScrollRepeat, HeldArrowStepsAtOnceThenEveryTenthOfASecondUntilReleased) {
    chat_scroll_repeat_c repeat;
    EXPECT_EQ(repeat.advance(0.5), 0);  // nothing held
    repeat.press(chat_scroll_repeat_c::kDown);
    const double frame = 1.0 / 64.0;  // exact in binary: no rounding at the boundaries
    std::int32_t lines = repeat.advance(frame);
    EXPECT_EQ(lines, 1);  // at once
    // 0.1 s later (6.4 frames): the second line, not before.
    for (int i = 0; i < 6; ++i) lines += repeat.advance(frame);
    EXPECT_EQ(lines, 1);
    lines += repeat.advance(frame);
    EXPECT_EQ(lines, 2);
    // A long frame makes every line it owes.
    lines += repeat.advance(0.35);
    EXPECT_EQ(lines, 5);
    repeat.release();
    EXPECT_EQ(repeat.advance(1.0), 0);
    // Up counts negative; the end of the text stops it.
    repeat.press(chat_scroll_repeat_c::kUp);
    EXPECT_EQ(repeat.advance(frame), -1);
    repeat.stop();
    EXPECT_EQ(repeat.direction(), chat_scroll_repeat_c::kNone);
    EXPECT_EQ(repeat.advance(1.0), 0);
}

}  // namespace

// The scrolling text pane on the null device: blocks of texels the test
// paints (so every canvas row can be compared with the block row it must
// hold), line and pixel scrolling with their stops, the scroll fraction,
// blending of a block moved up over the one before, the overflow test, and
// texts laid out by the font textures once each, with their control tags
// and the side column.
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_multitext.h"
#include "engine/gui/gui_text.h"
#include "platform/d3d9/null_device.h"
#include "tests/engine/gui/gui_picture_fixture.h"
#include "tests/engine/gui/gui_test_support.h"

#include <memory>
#include <string>
#include <vector>

namespace gui_multitext_test {

// Drives a scrolling pane through hand-painted blocks and laid-out texts, then checks its state
// numbers and reads its canvas back texel by texel. The fixture owns the device, module and pane;
// a test opens the view, appends blocks or sets texts, moves the offset, and lets takt or redraw
// compose the canvas before rows copies it out. Because a painted texel depends only on its block
// and position, the expected canvas can be computed without the pane's own drawing code. The later
// input and tag tests need no device: they use only block measurements, held keys and the tag
// parser.
class MultitextTest : public gui_test::PictureFixture<render_test::RenderTest> {
protected:
    // The base set-up comes first, then the device, since the blocks' textures and the canvas are
    // made on it. The pane gets its owner frame before a test touches it.
    void SetUp() override {
        RenderTest::SetUp();
        start_device(1024, 768);
        module = gui_module_c::get();
        pane = std::make_unique<gui_multitext_c>();
        pane->set_owner_frame(frame.get());
    }
    // Undoes SetUp in reverse: the pane with its blocks and canvas goes while the module and the
    // device still exist, and the base class comes last.
    void TearDown() override {
        pane.reset();
        delete module;
        finish();
        RenderTest::TearDown();
    }
    // A w x h pane at (10, 20) with its view.
    void open(std::int32_t pw, std::int32_t ph, std::int32_t step) {
        // The pane's own rectangle and the view's are set separately, so both get the same
        // numbers. A step of 0 selects scrolling by whole lines, any other value used here scrolls
        // by that many pixels.
        pane->set_position(10, 20);
        pane->set_size(static_cast<float>(pw), static_cast<float>(ph));
        pane->create_view(10, 20, pw, ph, step);
    }
    // A block of w x h texels: texel (x, y) = fill(x, y); `lines` lines.
    template <class Fill>
    static std::unique_ptr<multitext_block_s> block(std::int32_t bw, std::int32_t bh, std::int32_t lines, Fill fill,
                                                    std::vector<std::string> tags = {}) {
        // The block is handed back as a unique_ptr, so append_block takes over both it and its
        // texture.
        auto b = std::make_unique<multitext_block_s>();
        b->texture = gui_font_texture_c::create(bw, bh, nullptr);
        std::int32_t pitch = 0;
        if (std::uint8_t* bits = b->texture->lock_level0(pitch, false)) {
            // Loops over the real texture size, which may exceed the requested one, and clears
            // everything outside w x h. Padding that reached the canvas would then show as 0 and
            // not as stray memory.
            for (std::int32_t y = 0; y < b->texture->tex_height(); ++y)
                for (std::int32_t x = 0; x < b->texture->tex_width(); ++x)
                    reinterpret_cast<std::uint32_t*>(bits + y * pitch)[x] = x < bw && y < bh ? fill(x, y) : 0u;
            b->texture->unlock_level0();
        }
        b->lines = lines;
        b->text_width = bw;
        b->text_height = bh;
        // Whole-number division, guarded for a block of no lines: 60 rows in 3 lines give 20.
        b->line_height = lines > 0 ? bh / lines : 0;
        b->tags = std::move(tags);
        return b;
    }
    // Rows of a texture, each cut to `width` texels.
    static std::vector<std::vector<std::uint32_t>> rows(gui_font_texture_c& t, std::int32_t count, std::int32_t width) {
        std::vector<std::vector<std::uint32_t>> out;
        std::int32_t pitch = 0;
        // Locks for reading only. A failed lock gives an empty result, which is why callers check
        // the size before they index a row.
        const std::uint8_t* bits = t.lock_level0(pitch, true);
        if (bits == nullptr) return out;
        // The row count is cut to the texture's height but the width is not, so a caller must keep
        // width within the texture.
        for (std::int32_t y = 0; y < count && y < t.tex_height(); ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(bits + y * pitch);
            out.emplace_back(row, row + width);
        }
        t.unlock_level0();
        return out;
    }
    // The three blocks of 40, 60 and 30 rows (2, 3 and 2 lines), each texel
    // naming its block and row.
    void three_blocks() {
        // The line heights come out as 20, 20 and 15, so lines end at 20, 40, 60, 80, 100, 115 and
        // 130. The expected line-scrolling offsets follow from these ends.
        const std::int32_t heights[3] = {40, 60, 30}, lines[3] = {2, 3, 2};
        for (std::uint32_t k = 0; k < 3; ++k)
            pane->append_block(block(50, heights[k], lines[k], [k](std::int32_t, std::int32_t y) {
                // The block number, counted from 1, sits in bits 16 and up and the row in the low
                // bits: row 5 of the second block is 0xFF020005. The full alpha keeps every
                // painted texel apart from a blank 0.
                return 0xFF000000u | ((k + 1) << 16) | static_cast<std::uint32_t>(y);
            }));
    }

    // Fetched in SetUp and deleted by hand in TearDown, unlike the pane, which its unique_ptr
    // owns.
    gui_module_c* module = nullptr;
    std::unique_ptr<gui_multitext_c> pane;
};

TEST_F(MultitextTest, LineScrollingStopsWithTheLastLineWhole) {
    open(200, 100, 0);
    three_blocks();
    EXPECT_EQ(pane->content_height(), 130);
    EXPECT_EQ(pane->get_scroll_fraction(), 0.0f);
    std::vector<std::int32_t> down;
    // Each step brings the next line end to the pane's bottom edge. At offset 0 that edge is at
    // 100, so the line ending at 115 needs offset 15 and the one ending at 130 needs 30; further
    // steps change nothing.
    for (int i = 0; i < 4; ++i) {
        pane->scroll_down_step();
        down.push_back(pane->scroll_offset());
    }
    EXPECT_EQ(down, (std::vector<std::int32_t>{15, 30, 30, 30}));  // the lines end at 115 and 130
    EXPECT_FLOAT_EQ(pane->get_scroll_fraction(), 1.0f);
    EXPECT_FALSE(pane->can_scroll_down());
    EXPECT_TRUE(pane->can_scroll_up());
    std::vector<std::int32_t> up;
    for (int i = 0; i < 3; ++i) {
        pane->scroll_up_step();
        up.push_back(pane->scroll_offset());
    }
    // Upwards the steps align line tops with the pane's top edge instead: the nearest top above 30
    // is 20, then 0. The way back therefore does not revisit 15.
    EXPECT_EQ(up, (std::vector<std::int32_t>{20, 0, 0}));
    EXPECT_FALSE(pane->can_scroll_up());
    // The percentage is taken of the whole content, 50% of 130 rows being 65, and not of the 30
    // rows that can be scrolled. The offset is not clamped here; only the fraction is.
    EXPECT_EQ(pane->set_scroll_percent(50.0f), 65);
    EXPECT_FLOAT_EQ(pane->get_scroll_fraction(), 1.0f);  // past the range
}

TEST_F(MultitextTest, PixelStepsStopAtTheTopAndOneStepPastTheEnd) {
    open(200, 100, 8);
    three_blocks();
    // An offset smaller than the step of 8 must end at 0 and not at -3.
    pane->set_scroll_offset(5);
    pane->scroll_up_step();
    EXPECT_EQ(pane->scroll_offset(), 0);
    EXPECT_NE(pane->flags() & gui_multitext_c::REDRAW, 0u);
    EXPECT_FALSE(pane->can_scroll_up());
    std::vector<std::int32_t> down;
    for (int i = 0; i < 6; ++i) {
        // From 24 a step to 32 leaves 132 - 130 = 2 blank rows, which is within one step and so
        // allowed.
        pane->scroll_down_step();
        down.push_back(pane->scroll_offset());
    }
    // 100 + 40 - 130 = 10 rows past the content would be more than a step.
    EXPECT_EQ(down, (std::vector<std::int32_t>{8, 16, 24, 32, 32, 32}));
    pane->set_scroll_offset(4);
    EXPECT_FALSE(pane->can_scroll_up());  // less than a step from the top
}

TEST_F(MultitextTest, TheCanvasHoldsTheBlocksRowsAtTheOffset) {
    open(200, 100, 0);
    three_blocks();
    struct case_s {
        std::int32_t offset;
    };
    // The offsets cover the top, a cut through a line, the exact end, and a place far past the
    // end. At 125 only content rows 125 to 129 are left, so canvas rows 0 to 4 show the third
    // block and the other 95 must be cleared.
    for (const case_s c : {case_s{0}, case_s{15}, case_s{30}, case_s{125}}) {
        pane->set_scroll_offset(c.offset);
        pane->takt(0.0f, 0);  // the marked canvas is composed once
        EXPECT_EQ(pane->flags() & gui_multitext_c::REDRAW, 0u);
        const auto canvas = rows(*pane->canvas(), 100, 60);
        ASSERT_EQ(canvas.size(), 100u);
        for (std::int32_t r = 0; r < 100; ++r) {
            const std::int32_t content = r + c.offset;
            std::uint32_t want = 0;
            if (content < 130) {
                // Turns a content row into block and row using the block starts 0, 40 and 100. At
                // offset 15, canvas row 25 is content row 40, which is row 0 of the second block.
                const std::uint32_t k = content < 40 ? 1 : content < 100 ? 2 : 3;
                const std::int32_t row = content - (k == 1 ? 0 : k == 2 ? 40 : 100);
                want = 0xFF000000u | (k << 16) | static_cast<std::uint32_t>(row);
            }
            // Column 49 is the last texel of the 50 wide blocks and column 50 the first beyond
            // them, so a copy one texel too narrow or too wide fails.
            EXPECT_EQ(canvas[static_cast<std::size_t>(r)][49], want) << "offset " << c.offset << " row " << r;
            EXPECT_EQ(canvas[static_cast<std::size_t>(r)][50], 0u) << "offset " << c.offset << " row " << r;
        }
    }
}

TEST_F(MultitextTest, BlendingMixesByTheSourceAlphaAndOtherwiseOverwrites) {
    auto under = [](std::int32_t, std::int32_t) { return 0xFF804020u; };
    // Three source alphas side by side: none, full and about half. Column 0 has a colour despite
    // its zero alpha, so plain copying and blending give different results there.
    auto over = [](std::int32_t x, std::int32_t) {
        return x == 0 ? 0x00123456u : x == 1 ? 0xFF010203u : 0x80FFFFFFu;
    };
    struct case_s {
        std::vector<std::string> tags;
        std::uint32_t col0, col1, col2;
    };
    // Under blocks of 40 and 20 rows; the third moved 30 rows up lies over
    // rows 30 to 49 of both.
    for (const case_s& c : {case_s{{"br:-30", "blend:on"}, 0xFF804020u, 0xFF010203u, 0xBFC0A090u},
                            case_s{{"br:-30"}, 0x00123456u, 0xFF010203u, 0x80FFFFFFu},
                            case_s{{"br:-30", "blend:on", "blend:off"}, 0x00123456u, 0xFF010203u, 0x80FFFFFFu}}) {
        // A new pane for each case, so that blocks and blending state from the case before cannot
        // carry over.
        pane = std::make_unique<gui_multitext_c>();
        pane->set_owner_frame(frame.get());
        open(100, 100, 0);
        pane->append_block(block(10, 40, 1, under));
        pane->append_block(block(10, 20, 1, under));
        pane->append_block(block(10, 20, 1, over, c.tags));
        pane->redraw();
        const auto canvas = rows(*pane->canvas(), 61, 3);
        ASSERT_EQ(canvas.size(), 61u);
        const std::vector<std::uint32_t> plain{0xFF804020u, 0xFF804020u, 0xFF804020u};
        EXPECT_EQ(canvas[29], plain);
        // Rows 30 and 49 are the edges of the overlap, and 39 and 40 lie on either side of the
        // seam between the two lower blocks.
        for (std::size_t r : {30u, 39u, 40u, 49u})
            EXPECT_EQ(canvas[r], (std::vector<std::uint32_t>{c.col0, c.col1, c.col2})) << c.tags.size() << " row " << r;
        EXPECT_EQ(canvas[50], plain);
        EXPECT_EQ(canvas[60], (std::vector<std::uint32_t>{0, 0, 0}));
    }
}

TEST_F(MultitextTest, AHugeDownTagSaturatesTheHeightsInsteadOfWrapping) {
    auto white = [](std::int32_t, std::int32_t) { return 0xFFFFFFFFu; };
    open(100, 100, 0);
    // The tag's number is beyond 32 bits and the block adds 100 more rows, so both the parsed
    // value and the sum have to stop at INT32_MAX.
    pane->append_block(block(10, 100, 1, white, {"down:9999999998"}));
    EXPECT_EQ(pane->main_height(), INT32_MAX);
    EXPECT_EQ(pane->content_height(), INT32_MAX);
    // The opposite extreme must not drive the height below zero.
    pane->append_block(block(10, 20, 1, white, {"down:-9999999998"}));
    EXPECT_GE(pane->main_height(), 0);
}

TEST_F(MultitextTest, TheViewTakesTheBlankCanvasTextBounds) {
    // The blank text's extent still reaches down to the top margin, so the
    // view's height shows whether the bounds were handed over.
    open(200, 300, 0);
    ASSERT_NE(pane->view(), nullptr);
    ASSERT_NE(pane->canvas(), nullptr);
    const std::int32_t* results = pane->canvas()->results;
    EXPECT_EQ(pane->view()->text_width(), results[gui_font_texture_c::RESULT_TEXT_W]);
    EXPECT_EQ(pane->view()->text_height(), results[gui_font_texture_c::RESULT_TEXT_H]);
    EXPECT_GT(pane->view()->text_height(), 0);
    // The setter takes all four.
    gui_text_c text;
    // The last two values are a width and a height, not a right and bottom edge, which would give
    // 29 and 38.
    text.set_text_bounds({1, 2, 30, 40});
    EXPECT_EQ(text.text_width(), 30);
    EXPECT_EQ(text.text_height(), 40);
}

TEST_F(MultitextTest, OverflowRatioAndARedrawWithoutAView) {
    struct case_s {
        std::int32_t content;
        bool overflowing;
    };
    auto white = [](std::int32_t, std::int32_t) { return 0xFFFFFFFFu; };
    pane->append_block(block(10, 10, 1, white));
    // The redraw request is dropped even though no canvas exists, so the flag does not stay set
    // until a view is made.
    pane->redraw();  // no view yet: nothing to draw into
    EXPECT_EQ(pane->canvas(), nullptr);
    EXPECT_EQ(pane->flags() & gui_multitext_c::REDRAW, 0u);
    open(100, 100, 0);
    // The limit lies above the pane's height: content of 104 rows in 100 still counts as fitting,
    // 105 does not. Clearing first matters, since otherwise the heights of successive blocks would
    // add up.
    for (const case_s c : {case_s{104, false}, case_s{105, true}, case_s{40, false}}) {
        pane->clear();
        pane->append_block(block(10, c.content, 1, white));
        EXPECT_EQ(pane->is_overflowing(), c.overflowing) << c.content;
        EXPECT_FLOAT_EQ(pane->content_ratio(), c.content / 100.0f);
    }
    pane->clear();
    EXPECT_EQ(pane->content_height(), 0);
    EXPECT_TRUE(pane->blocks().empty());
    EXPECT_EQ(pane->down_block(), -1);
}

TEST_F(MultitextTest, TextsAreLaidOutOnceEachWithTheirTags) {
    open(300, 60, 0);
    // Each call appends a block. The flag asks for scrolling to the end, so only the third text
    // moves the offset.
    pane->set_text(u"First line of the pane", false);
    pane->set_text(u"<mtc=br:-5>Second <mtc=blend:on>block", false);
    pane->set_text(u"Third block of text that is long enough to wrap onto a second line in three hundred", true);
    ASSERT_EQ(pane->blocks().size(), 3u);
    // Tags are collected in order from anywhere in the text and stored without their mtc wrapper.
    EXPECT_EQ(pane->blocks()[1]->tags, (std::vector<std::string>{"br:-5", "blend:on"}));
    EXPECT_TRUE(pane->blocks()[0]->tags.empty());
    std::int32_t sum = 0;
    for (const auto& b : pane->blocks()) {
        EXPECT_GT(b->lines, 0);
        EXPECT_EQ(b->line_height, b->text_height / b->lines);
        sum += b->text_height;
    }
    EXPECT_GE(pane->blocks()[2]->lines, 2);
    EXPECT_EQ(pane->content_height(), sum);
    ASSERT_GT(pane->content_height(), 60);
    // Scrolled to the end, on the top of a line.
    EXPECT_GE(pane->scroll_offset(), pane->content_height() - 60);
    EXPECT_FALSE(pane->can_scroll_down());

    // Scrolling and redrawing make no texture.
    const int made = platform::d3d9null::count_calls("CreateTexture");
    for (int i = 0; i < 3; ++i) {
        pane->scroll_up_step();
        pane->takt(0.0f, 0);
    }
    pane->set_scroll_offset(0);
    pane->takt(0.0f, 0);
    EXPECT_EQ(platform::d3d9null::count_calls("CreateTexture"), made);
    // The canvas's first rows are the first block's.
    multitext_block_s& first = *pane->blocks()[0];
    const std::int32_t width = std::min(first.text_width, 300);
    EXPECT_EQ(rows(*pane->canvas(), first.text_height, width), rows(*first.texture, first.text_height, width));

    // A short text scrolled to its end keeps the offset.
    pane->clear();
    // The offset is accepted although the pane is empty, so the check below can tell "left alone"
    // from "reset to 0".
    pane->set_scroll_offset(7);
    pane->set_text(u"Short", true);
    EXPECT_EQ(pane->scroll_offset(), 7);
}

TEST_F(MultitextTest, TheSideColumnIndentsTheMainBlocksUntilADownTag) {
    open(300, 200, 0);
    pane->set_side_column_mode(true);
    // The text between begin and end becomes a side block and the rest a main block, so one call
    // fills both lists.
    pane->set_text(u"<mtc=begin>Side<mtc=end>Main text beside the column", false);
    ASSERT_EQ(pane->side_blocks().size(), 1u);
    ASSERT_EQ(pane->blocks().size(), 1u);
    const std::int32_t side_w = pane->side_width();
    EXPECT_GT(side_w, 0);
    EXPECT_EQ(side_w, pane->side_blocks()[0]->text_width);
    EXPECT_EQ(pane->side_height(), pane->side_blocks()[0]->text_height);
    EXPECT_EQ(pane->down_block(), -1);

    pane->set_text(u"<mtc=down:10>Below the column", false);
    EXPECT_EQ(pane->down_block(), 1);
    const std::int32_t main_before = pane->blocks()[0]->text_height;
    // Which column is taller depends on the font, so both outcomes are covered. With a side of 20
    // rows and a lower block of 20, the main height is 20 + 10 + 20 = 50. If the main text is
    // taller, say 60 against 20, the side column is shifted by (60 - 20 - 10) / 2 = 15, and never
    // by less than 0.
    if (pane->side_height() >= main_before)
        EXPECT_EQ(pane->main_height(), pane->side_height() + 10 + pane->blocks()[1]->text_height);
    else
        EXPECT_EQ(pane->side_offset(), std::max((main_before - pane->side_height() - 10) / 2, 0));
    pane->redraw();

    // The side block's rows lie at the left, the first main block's past it.
    multitext_block_s& side = *pane->side_blocks()[0];
    const auto canvas = rows(*pane->canvas(), side.text_height, 300);
    const auto side_rows = rows(*side.texture, side.text_height, side.text_width);
    ASSERT_EQ(canvas.size(), side_rows.size());
    for (std::size_t r = 0; r < canvas.size(); ++r)
        EXPECT_EQ(std::vector<std::uint32_t>(canvas[r].begin(), canvas[r].begin() + side.text_width), side_rows[r]) << r;
    multitext_block_s& main = *pane->blocks()[0];
    const auto main_rows = rows(*main.texture, 1, main.text_width);
    // Reads just far enough to hold the side column and the first main block, whose texels must
    // start exactly at column side_w.
    const auto first = rows(*pane->canvas(), 1, side_w + main.text_width);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(std::vector<std::uint32_t>(first[0].begin() + side_w, first[0].end()), main_rows[0]);
}

class MultitextInputTest : public gui_test::GuiInputTest {};

// The key press only records the direction and each takt then moves one step, so offsets change
// per frame and not per press. No view is opened, which shows that scrolling needs just the block
// heights and line heights.
TEST_F(MultitextInputTest, ArrowsHeldOverThePaneScrollAStepAFrame) {
    gui_test::recording_frame_c frame;
    gui_multitext_c pane;
    pane.set_owner_frame(&frame);
    pane.set_position(100, 100);
    pane.set_size(200, 100);
    for (std::int32_t height : {40, 60, 30}) {
        auto b = std::make_unique<multitext_block_s>();  // rows without texels
        b->text_height = height;
        b->lines = height / 10;
        b->line_height = 10;
        pane.append_block(std::move(b));
    }
    pointer(500, 500);
    EXPECT_FALSE(pane.mouse_button(true, gui_multitext_c::KEY_DOWN));  // not over the pane
    pointer(150, 150);
    EXPECT_FALSE(pane.mouse_button(true, GUI_BUTTON_LEFT));
    EXPECT_TRUE(pane.mouse_button(true, gui_multitext_c::KEY_DOWN));
    std::vector<std::int32_t> offsets;
    for (int i = 0; i < 4; ++i) {
        pane.takt(0.0f, 0);
        offsets.push_back(pane.scroll_offset());
    }
    // Lines of 10 rows and a pane of 100 leave 130 - 100 = 30 rows to scroll, reached after three
    // frames while the key is still held.
    EXPECT_EQ(offsets, (std::vector<std::int32_t>{10, 20, 30, 30}));
    EXPECT_TRUE(pane.mouse_button(true, gui_multitext_c::KEY_UP));  // up takes over from down
    pane.takt(0.0f, 0);
    EXPECT_EQ(pane.scroll_offset(), 20);
    // After the release the next takt must leave the offset where it was.
    EXPECT_TRUE(pane.mouse_button(false, gui_multitext_c::KEY_UP));
    pane.takt(0.0f, 0);
    EXPECT_EQ(pane.scroll_offset(), 20);
}

TEST(GuiMultitextTags, ValuesOfControlTags) {
    struct case_s {
        const char* tag;
        const char* name;
        bool ok;
        std::int32_t value;
    };
    // A tag counts only if it starts with the given name and a number follows. Numbers too large
    // for 32 bits still succeed and stop at the nearest limit. The lower limit is written as
    // -2147483647 - 1 because 2147483648 does not fit a 32-bit int.
    for (const case_s& c : {case_s{"br:-20", "br:", true, -20}, case_s{"down:7", "down:", true, 7},
                            case_s{"br:", "br:", false, 0}, case_s{"br:x", "br:", false, 0},
                            case_s{"down:7", "br:", false, 0}, case_s{"br:99999999999", "br:", true, 2147483647},
                            case_s{"br:-99999999999", "br:", true, -2147483647 - 1}}) {
        std::int32_t v = 0;
        EXPECT_EQ(gui_multitext_tag_value(c.tag, c.name, v), c.ok) << c.tag;
        // The value is compared only on success, so what a failed parse leaves in v is not fixed
        // by this test.
        if (c.ok) EXPECT_EQ(v, c.value) << c.tag;
    }
}

}  // namespace gui_multitext_test

// Floating frame objects: which kinds a frame makes into a hook, the hook
// after destruction and re-pointing, names, and the life bar's numbers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/gui/floating_frameobject.h"
#include "engine/servlib/storage/blockpar.h"

namespace {

// Parameters are text and are converted when a bar reads them. The odd spellings are deliberate:
// "$10" is hexadecimal and gives 16, and an empty value gives 0.
void fill_bar_config(servlib::block_par_c& config) {
    config.add_par(u"width", u"10");
    config.add_par(u"height", u"4");
    config.add_par(u"offset_x", u"$10");
    config.add_par(u"offset_y", u"x");  // not a number: 0
    config.add_par(u"bg_width", u"20.5");
    config.add_par(u"bg_height", u"");
}

TEST(FloatingFrameObjectTest, TheTextKindsAndTheLifeBarAreMadeIntoAHookAndNamedAtTheFront) {
    servlib::block_par_c config;
    fill_bar_config(config);
    enum class made_e { none, text, bar, flying };
    struct case_s {
        std::int32_t kind;
        made_e made;
    };
    // Kind 10 yields nothing here although its neighbours 8, 11 and 14 are flying texts; 0, 15 and
    // -1 lie outside the known kinds.
    const case_s cases[] = {{0, made_e::none}, {1, made_e::text}, {5, made_e::text}, {7, made_e::text},
                            {8, made_e::flying}, {9, made_e::bar}, {10, made_e::none}, {11, made_e::flying},
                            {14, made_e::flying}, {15, made_e::none}, {-1, made_e::none}};
    for (const case_s& c : cases) {
        gui_frame_c frame;
        servlib::hook_s earlier;
        frame.add_named_ffo(earlier, FFO_PROGRESSBAR, u"first", &config);
        servlib::hook_s hook(earlier.target);  // the caller's hook refers to an older object
        frame.add_named_ffo(hook, static_cast<ffo_type_e>(c.kind), u"floating_pb", &config);
        // A refused kind must leave the caller's hook on its older object, neither cleared nor
        // moved, and add nothing to the frame.
        if (c.made == made_e::none) {
            EXPECT_EQ(hook.target, earlier.target) << c.kind;
            EXPECT_EQ(frame.object_count(), 1u) << c.kind;
            continue;
        }
        ASSERT_NE(hook.target, nullptr);
        EXPECT_NE(hook.target, earlier.target);
        auto* object = static_cast<gui_floating_frameobject_c*>(hook.target);
        // Each of the three casts is compared with the expected answer in both directions, so a
        // text must also prove not to be a bar or a flying text.
        const bool is_text = dynamic_cast<gui_ffo_text_c*>(object) != nullptr;
        EXPECT_EQ(is_text, c.made == made_e::text) << c.kind;
        EXPECT_EQ(dynamic_cast<gui_ffo_progressbar_c*>(object) != nullptr, c.made == made_e::bar) << c.kind;
        EXPECT_EQ(dynamic_cast<gui_ffo_flying_text_c*>(object) != nullptr, c.made == made_e::flying) << c.kind;
        EXPECT_EQ(frame.object_count(), 2u);
        // Index 0 is the front of the list, so the new object stands ahead of the one added
        // earlier.
        EXPECT_EQ(frame.object(0), object);
        EXPECT_EQ(frame.find_object("floating_pb"), object);
        EXPECT_EQ(object->owner(), &frame);
        EXPECT_EQ(object->kind(), c.kind);
        EXPECT_NE(object->gui_flags & GUI_NOT_HIT_TESTABLE, 0u);
        // The earlier object keeps its own hook only.
        EXPECT_EQ(static_cast<gui_ffo_progressbar_c*>(earlier.target)->hook_head, &earlier);
    }
}

TEST(FloatingFrameObjectTest, InfoTextKeepsItsCaptionCountersAndPartsUntilDestroyed) {
    gui_frame_c frame;
    servlib::hook_s hook;
    // A null config is accepted for a text kind; the caption then starts empty.
    frame.add_named_ffo(hook, static_cast<ffo_type_e>(2), u"floating_text", nullptr);
    auto* text = static_cast<gui_ffo_text_c*>(static_cast<gui_floating_frameobject_c*>(hook.target));
    ASSERT_NE(text, nullptr);
    // Made with its parts hidden and nothing counted.
    EXPECT_FALSE(text->parts_shown());
    EXPECT_EQ(text->text(), u"");
    text->set_text(u"-12");
    text->set_counters(2, 1, 7);
    text->show_parts(true);
    EXPECT_EQ(text->text(), u"-12");
    EXPECT_EQ(text->bonus_count(), 2);
    EXPECT_EQ(text->penalty_count(), 1);
    EXPECT_EQ(text->number(), 7);
    EXPECT_TRUE(text->parts_shown());
    // Null clears the caption just as an empty string would.
    text->set_text(nullptr);
    EXPECT_EQ(text->text(), u"");
    // The object is gone after this call, so only the hook and the frame are examined from here
    // on.
    text->destroy();
    EXPECT_EQ(hook.target, nullptr);
    EXPECT_EQ(frame.object_count(), 0u);
}

TEST(FloatingFrameObjectTest, DestructionClearsEveryHookAndRepointingLeavesTheOldList) {
    servlib::block_par_c config;
    fill_bar_config(config);
    gui_frame_c frame;
    servlib::hook_s a;
    frame.add_named_ffo(a, FFO_PROGRESSBAR, u"a", &config);
    // a and b now hang on the same object, which keeps its hooks in a linked list starting at
    // hook_head.
    servlib::hook_s b(a.target);
    servlib::hook_s c;
    frame.add_named_ffo(c, FFO_PROGRESSBAR, u"c", &config);
    auto* first = a.get<gui_ffo_progressbar_c>();
    auto* second = c.get<gui_ffo_progressbar_c>();
    // b moves to the second object: destroying the first leaves it alone.
    frame.add_named_ffo(b, FFO_PROGRESSBAR, u"b", &config);
    auto* third = b.get<gui_ffo_progressbar_c>();
    // With b moved away, a must be the list's only entry. Were b still linked, destroying the
    // first object would clear b although it refers to the third.
    EXPECT_EQ(first->hook_head, &a);
    EXPECT_EQ(a.next, nullptr);
    first->destroy();
    EXPECT_EQ(a.target, nullptr);
    EXPECT_EQ(b.target, third);
    EXPECT_EQ(frame.object_count(), 2u);
    EXPECT_EQ(frame.find_object("a"), nullptr);
    // The frame's end deletes the rest and clears their hooks.
    auto other = std::make_unique<gui_frame_c>();
    // d and e are declared outside the frame's lifetime and survive its reset, so they can show
    // that the frame's deletion clears several hooks on one object.
    servlib::hook_s d;
    other->add_named_ffo(d, FFO_PROGRESSBAR, u"d", &config);
    servlib::hook_s e(d.target);
    ASSERT_NE(d.target, nullptr);
    EXPECT_EQ(second->owner(), &frame);
    other.reset();
    EXPECT_EQ(d.target, nullptr);
    EXPECT_EQ(e.target, nullptr);
}

TEST(FloatingFrameObjectTest, NamesAreCutTo31CharactersAndDetachHandsTheObjectOver) {
    servlib::block_par_c config;
    fill_bar_config(config);
    gui_frame_c frame;
    servlib::hook_s hook;
    // The name has 40 characters, of which 31 are kept: three full runs of ten digits and one more
    // 0.
    frame.add_named_ffo(hook, FFO_PROGRESSBAR, u"0123456789012345678901234567890123456789", &config);
    auto* bar = hook.get<gui_ffo_progressbar_c>();
    EXPECT_EQ(std::string(bar->name()), "0123456789012345678901234567890");
    // Detaching unlinks the object without deleting it, so the unique_ptr must take it over. The
    // hook follows the object and not the list: it stays set until the object is deleted.
    frame.detach_object(bar);
    std::unique_ptr<gui_frameobject_c> taken(bar);
    EXPECT_EQ(frame.object_count(), 0u);
    EXPECT_FALSE(frame.holds(bar));
    frame.detach_object(bar);  // not in the list: nothing happens
    EXPECT_EQ(frame.object_count(), 0u);
    EXPECT_EQ(hook.target, bar);
    taken.reset();
    EXPECT_EQ(hook.target, nullptr);
}

TEST(FloatingFrameObjectTest, LifeBarReadsItsBlockAndCountsItsFill) {
    servlib::block_par_c config;
    fill_bar_config(config);
    // No frame owns this bar; reading the block and counting the fill need none.
    gui_ffo_progressbar_c bar(FFO_PROGRESSBAR, nullptr, &config);
    EXPECT_EQ(bar.width(), 10);
    EXPECT_EQ(bar.height(), 4);
    EXPECT_EQ(bar.offset_x(), 16);
    EXPECT_EQ(bar.offset_y(), 0);
    EXPECT_FLOAT_EQ(bar.bg_width(), 20.5f);
    EXPECT_FLOAT_EQ(bar.bg_height(), 0.0f);
    EXPECT_FLOAT_EQ(bar.value(), 1.0f);  // made full
    using src = gui_ffo_progressbar_c::fill_source_e;
    struct case_s {
        float fraction;
        std::int32_t filled;
        src source;
    };
    // The fill is fraction times 10 columns, rounded: 0.25 and 0.75 give exactly 2.5 and 7.5,
    // which go to the even 2 and 8, while 0.05f lies slightly above 0.05 and goes up to 1. The
    // source follows the fraction and not the columns, so 0.3 and 0.31 both fill 3 but differ in
    // source; 0.3 and 0.6 still belong to the lower range.
    const case_s cases[] = {{1.0f, 10, src::full}, {0.0f, 0, src::low},   {0.3f, 3, src::low},
                            {0.31f, 3, src::few},  {0.6f, 6, src::few},   {0.61f, 6, src::full},
                            {0.25f, 2, src::low},  {0.75f, 8, src::full},  {0.05f, 1, src::low},
                            {-0.5f, 0, src::low}};
    for (const case_s& c : cases) {
        bar.set_value(c.fraction);
        EXPECT_EQ(bar.filled_columns(), c.filled) << c.fraction;
        EXPECT_EQ(bar.fill_source(), c.source) << c.fraction;
    }
    bar.set_screen_offset(5.0f, -10.0f);
    EXPECT_FLOAT_EQ(bar.screen_offset()[0], 5.0f);
    EXPECT_FLOAT_EQ(bar.screen_offset()[1], -10.0f);
    // The fourth component is kept as given and not forced to 1.
    const float anchor[4] = {1.0f, 2.0f, 3.0f, 0.5f};
    bar.set_world_position(anchor);
    EXPECT_FLOAT_EQ(bar.world_position()[3], 0.5f);
}

}  // namespace

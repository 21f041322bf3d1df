// Floating frame objects: which kinds a frame makes into a hook, the hook
// after destruction and re-pointing, names, and the life bar's numbers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/gui/floating_frameobject.h"
#include "engine/servlib/storage/blockpar.h"

namespace {

void fill_bar_config(servlib::block_par_c& config) {
    config.add_par(u"width", u"10");
    config.add_par(u"height", u"4");
    config.add_par(u"offset_x", u"$10");
    config.add_par(u"offset_y", u"x");  // not a number: 0
    config.add_par(u"bg_width", u"20.5");
    config.add_par(u"bg_height", u"");
}

TEST(FloatingFrameObjectTest, OnlyTheLifeBarKindIsMadeIntoAHookAndNamedAtTheFront) {
    servlib::block_par_c config;
    fill_bar_config(config);
    struct case_s {
        std::int32_t kind;
        bool made;
    };
    const case_s cases[] = {{0, false}, {1, false}, {8, false}, {9, true}, {10, false}, {15, false}, {-1, false}};
    for (const case_s& c : cases) {
        gui_frame_c frame;
        servlib::hook_s earlier;
        frame.add_named_ffo(earlier, FFO_PROGRESSBAR, u"first", &config);
        servlib::hook_s hook(earlier.target);  // the caller's hook refers to an older object
        frame.add_named_ffo(hook, static_cast<ffo_type_e>(c.kind), u"floating_pb", &config);
        if (!c.made) {
            EXPECT_EQ(hook.target, earlier.target) << c.kind;
            EXPECT_EQ(frame.object_count(), 1u) << c.kind;
            continue;
        }
        ASSERT_NE(hook.target, nullptr);
        EXPECT_NE(hook.target, earlier.target);
        auto* bar = hook.get<gui_ffo_progressbar_c>();
        EXPECT_EQ(frame.object_count(), 2u);
        EXPECT_EQ(frame.object(0), bar);
        EXPECT_EQ(frame.find_object("floating_pb"), bar);
        EXPECT_EQ(bar->owner(), &frame);
        EXPECT_EQ(bar->kind(), FFO_PROGRESSBAR);
        EXPECT_NE(bar->gui_flags & GUI_NOT_HIT_TESTABLE, 0u);
        // The earlier object keeps its own hook only.
        EXPECT_EQ(static_cast<gui_ffo_progressbar_c*>(earlier.target)->hook_head, &earlier);
    }
}

TEST(FloatingFrameObjectTest, DestructionClearsEveryHookAndRepointingLeavesTheOldList) {
    servlib::block_par_c config;
    fill_bar_config(config);
    gui_frame_c frame;
    servlib::hook_s a;
    frame.add_named_ffo(a, FFO_PROGRESSBAR, u"a", &config);
    servlib::hook_s b(a.target);
    servlib::hook_s c;
    frame.add_named_ffo(c, FFO_PROGRESSBAR, u"c", &config);
    auto* first = a.get<gui_ffo_progressbar_c>();
    auto* second = c.get<gui_ffo_progressbar_c>();
    // b moves to the second object: destroying the first leaves it alone.
    frame.add_named_ffo(b, FFO_PROGRESSBAR, u"b", &config);
    auto* third = b.get<gui_ffo_progressbar_c>();
    EXPECT_EQ(first->hook_head, &a);
    EXPECT_EQ(a.next, nullptr);
    first->destroy();
    EXPECT_EQ(a.target, nullptr);
    EXPECT_EQ(b.target, third);
    EXPECT_EQ(frame.object_count(), 2u);
    EXPECT_EQ(frame.find_object("a"), nullptr);
    // The frame's end deletes the rest and clears their hooks.
    auto other = std::make_unique<gui_frame_c>();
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
    frame.add_named_ffo(hook, FFO_PROGRESSBAR, u"0123456789012345678901234567890123456789", &config);
    auto* bar = hook.get<gui_ffo_progressbar_c>();
    EXPECT_EQ(std::string(bar->name()), "0123456789012345678901234567890");
    std::unique_ptr<gui_frameobject_c> taken = frame.detach_object(bar);
    EXPECT_EQ(taken.get(), bar);
    EXPECT_EQ(frame.object_count(), 0u);
    EXPECT_EQ(frame.detach_object(bar), nullptr);
    EXPECT_EQ(hook.target, bar);
    taken.reset();
    EXPECT_EQ(hook.target, nullptr);
}

TEST(FloatingFrameObjectTest, LifeBarReadsItsBlockAndCountsItsFill) {
    servlib::block_par_c config;
    fill_bar_config(config);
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
    const float anchor[4] = {1.0f, 2.0f, 3.0f, 0.5f};
    bar.set_world_position(anchor);
    EXPECT_FLOAT_EQ(bar.world_position()[3], 0.5f);
}

}  // namespace

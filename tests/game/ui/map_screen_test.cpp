// The adventure-map screen on its real class over a test layout: the bars
// follow the hero's counters, the title bit, the save record and its
// loader, the time-of-day index, the two status-text slots, and the input
// order (input block, Escape, the save keys and their locks, the micro
// console and its dispatch). The object-click debounce runs on the one
// clock's values, the console split on odd lines.
#include "tests/game/ui/map_fixture.h"
#include "tests/game/ui/dialog_sample_files.h"

#include "engine/gui/gui_animation.h"
#include "engine/gui/gui_editbox.h"
#include "engine/gui/gui_masked_picture.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_slider.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/army/army_items.h"
#include "game/army/item_builder.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_var.h"
#include "game/session/game_session.h"
#include "game/atoms/atom_hero.h"
#include "game/core/settings.h"
#include "game/ui/dprocessing/addons_processing.h"
#include "game/ui/forms/form_map.h"
#include "platform/dinput/dik.h"
#include "platform/dinput/input_feed.h"
#include "tests/game/atoms/atom_fixture.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

namespace {

// The screen is opened before the hero exists, so the empty state can be checked first. The bars
// are fed by refresh_hero_panel(), which copies the hero's counters and limits into the *_shown
// pairs and derives each bar's progress from them.
TEST_F(MapScreen, BarsFollowTheHeroCounters) {
    UI_Game_c& ui = start();
    // Without a hero the bars are empty.
    game_form_map_c* map = open_map(ui);
    ASSERT_NE(map, nullptr);
    ASSERT_NE(map->mana_bar(), nullptr);
    ASSERT_NE(map->experience_bar(), nullptr);
    // The maximum is 0 here, so the progress must come out as a plain 0 and not as the result of 0
    // / 0.
    EXPECT_EQ(map->mana_shown.maximum, 0);
    EXPECT_EQ(map->mana_shown.value, 0);
    EXPECT_FLOAT_EQ(map->mana_bar()->progress(), 0.0f);
    EXPECT_EQ(game_form_map_c::current(), map);
    EXPECT_EQ(ui.get_map_form(), static_cast<map_form_port_c*>(map));

    logic_unit_c* hero = make_hero();
    hero->item_count_change_by_name("mana", 30);
    hero->item_count_change_by_name("rage", 50);
    // 1000 is far above the limit, to reach the capped case below: the shown value stops one short
    // of the maximum, so 99 of 100 gives 0.99.
    hero->item_count_change_by_name("experience", 1000);
    ASSERT_EQ(hero->item_count_by_name("mana"), 30);
    ASSERT_EQ(hero->item_limit_by_name("mana"), 100);
    // The counters changed after the screen was opened, so the HUD has to be refreshed before the
    // new values can be read. With 30 mana of a limit of 100 the bar stands at 0.3.
    map->refresh_hero_panel();
    EXPECT_EQ(map->mana_shown.maximum, 100);
    EXPECT_EQ(map->mana_shown.value, 30);
    EXPECT_NEAR(map->mana_bar()->progress(), 0.3f, 1e-6f);
    EXPECT_EQ(map->rage_shown.value, 50);
    // Experience at its non-zero limit never fills the bar.
    EXPECT_EQ(map->experience_shown.maximum, 100);
    EXPECT_EQ(map->experience_shown.value, 99);
    EXPECT_NEAR(map->experience_bar()->progress(), 0.99f, 1e-6f);

    ui.close_form("map");
    EXPECT_EQ(game_form_map_c::current(), nullptr);
}

TEST_F(MapScreen, TitleBitSaveRecordAndLoader) {
    UI_Game_c& ui = start();
    // The bit must be set before the screen opens, because opening is what consumes it. The empty
    // timed text below shows that no title was put up for this opening.
    core->flags |= game_form_map_c::kCoreNoTitle;
    game_form_map_c* map = open_map(ui);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(core->flags & game_form_map_c::kCoreNoTitle, 0u) << "the one-shot bit is used up";
    EXPECT_TRUE(map->timed_text().empty());

    // The record sits at its sorted place.
    servlib::storage_folder_c folder;
    // The names are added in the wrong order and then sorted, giving "a", "z". save_state() has to
    // keep that order, so "form_map" must land at index 1, between them, and the folder grows to
    // three entries.
    folder.add(new servlib::storage_uint_c("z", 1));
    folder.add(new servlib::storage_uint_c("a", 1));
    folder.sort(false);
    ASSERT_TRUE(folder.is_sorted());
    EXPECT_TRUE(map->save_state(folder));
    ASSERT_EQ(folder.count(), 3u);
    EXPECT_STREQ(folder.get(1)->name().c_str(), "form_map");
    EXPECT_EQ(folder.get(1)->get_uint(), 0u);

    // Loading it reopens the screen and marks that a loader opened one.
    ui.close_form("map");
    // Cleared first, so that finding the bit set at the end proves that apply_records() set it and
    // not an earlier opening.
    ui.set_flag_bits(UI_Game_c::kScreenOpenedByLoad, false);
    servlib::storage_folder_c save;
    save.put(new servlib::storage_uint_c("form_map", 0));
    EXPECT_TRUE(ui.apply_records(save, false));
    EXPECT_NE(dynamic_cast<game_form_map_c*>(ui.find_form("map")), nullptr);
    EXPECT_NE(ui.flags() & UI_Game_c::kScreenOpenedByLoad, 0u);
}

TEST_F(MapScreen, TimeOfDayRestartsOnlyOnAChangeAndTheFirstJumpsToItsEnd) {
    UI_Game_c& ui = start();
    game_form_map_c* map = open_map(ui);
    ASSERT_NE(map, nullptr);
    // The frame is fresh and has no index yet, so this first call takes the jump path. Later calls
    // with another index take the playing path, which is why day_night_jumped turns false for
    // index 3.
    map->set_daytime_icon(2);
    EXPECT_EQ(map->day_night_started, 2);
    EXPECT_TRUE(map->day_night_jumped);
    // No index has the value -7, so it serves as a marker: if the same index started an animation
    // again, day_night_started would be overwritten with 2.
    map->day_night_started = -7;
    map->set_daytime_icon(2);
    EXPECT_EQ(map->day_night_started, -7) << "the same index restarts nothing";
    map->set_daytime_icon(3);
    EXPECT_EQ(map->day_night_started, 3);
    EXPECT_FALSE(map->day_night_jumped);
    // A new frame: the next index jumps again.
    map->create_frame(root.at("map.txt").c_str());
    map->set_daytime_icon(0);
    EXPECT_TRUE(map->day_night_jumped);
}

TEST_F(MapScreen, DayNightAnimationsComeFromTheTableAndFollowTheIndex) {
    // Blocks 1, 2 and 4: slot 3 stays empty.
    UI_Game_c& ui = start();
    servlib::block_par_c& table = game_config().animations;
    const std::string text = "day_night1 {\nframes=3\nname=dn1_\n}\nday_night2 {\nframes=4\nname=dn2_\n}\n"
                             "day_night4 {\nframes=2\nname=dn4_\n}\n";
    // The table has to be filled before open_map(), since the animations are already built when
    // the screen has opened. Block names count from 1 and slots from 0, so "day_night4" belongs to
    // slot 3 and the missing "day_night3" leaves slot 2 null.
    table.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
    game_form_map_c* map = open_map(ui);
    ASSERT_NE(map, nullptr);
    const std::int32_t frames[4] = {3, 4, 0, 2};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        gui_animation_c* animation = map->day_night_animations[i];
        if (frames[i] == 0) {
            EXPECT_EQ(animation, nullptr);
            continue;
        }
        ASSERT_NE(animation, nullptr);
        // Pictures count from 0, so the block with frames=3 rests on picture 2.
        EXPECT_EQ(animation->current, frames[i] - 1) << "built on its last picture";
        EXPECT_EQ(animation->anim_flags & gui_animation_c::ANIM_PLAYING, 0u);
        EXPECT_EQ(map->frame->find_object(("day_night" + std::to_string(i + 1)).c_str(), false),
                  static_cast<FrameObject_c*>(animation))
            << "one of the frame's objects";
    }
    const auto playing = [map](int i) {
        return (map->day_night_animations[i]->anim_flags & gui_animation_c::ANIM_PLAYING) != 0;
    };
    // The first index shows its last picture; the others rest on their first.
    map->set_daytime_icon(1);
    // Index 1 is the block with four frames, so the jump ends on picture 3. The playing bit is set
    // even though the animation already stands on its last picture, so the bit tells which
    // animation is current and not whether pictures are still to come.
    EXPECT_TRUE(playing(1));
    EXPECT_EQ(map->day_night_animations[1]->current, 3);
    EXPECT_FALSE(playing(0));
    EXPECT_EQ(map->day_night_animations[0]->current, 0);
    // The same index again restarts nothing.
    map->day_night_animations[1]->current = 2;
    map->set_daytime_icon(1);
    EXPECT_EQ(map->day_night_animations[1]->current, 2);
    // A later index plays from its first picture; the one before stops.
    map->set_daytime_icon(3);
    EXPECT_TRUE(playing(3));
    EXPECT_EQ(map->day_night_animations[3]->current, 0);
    EXPECT_FALSE(playing(1));
    EXPECT_EQ(map->day_night_animations[1]->current, 0);
    // The blocks were loaded into the game's configuration and not into the screen, so they are
    // taken out again; left there, they could give animations to a screen opened by a later test.
    table.clear();
}

TEST_F(MapScreen, StatusTextSlots) {
    UI_Game_c& ui = start();
    game_form_map_c* map = open_map(ui);
    ASSERT_NE(map, nullptr);
    // 9999 s is timed, 10000 s persistent.
    map->show_message(u"long", 9999.0f, 0);
    EXPECT_EQ(map->timed_text(), u"long");
    EXPECT_FLOAT_EQ(map->timed_duration(), 9999.0f);
    EXPECT_EQ(map->state & game_form_map_c::kPersistentShown, 0u);
    map->show_message(u"pause", 10000.0f, 0);
    EXPECT_EQ(map->persistent_text(), u"pause");
    EXPECT_NE(map->state & game_form_map_c::kPersistentShown, 0u);

    // The same timed text again restarts its time.
    map->show_message(u"saved", 5.0f, 0);
    map->update_status_texts();
    core->frame_dt = 1.0;
    map->update_status_texts();
    EXPECT_FLOAT_EQ(map->timed_elapsed(), 1.0f);
    map->show_message(u"saved", 5.0f, 0);
    EXPECT_FLOAT_EQ(map->timed_elapsed(), 0.0f);
    // After it ran out the persistent text comes back.
    for (int i = 0; i < 7; ++i) map->update_status_texts();
    EXPECT_NE(map->state & game_form_map_c::kPersistentShown, 0u);

    // An empty notice keeps the notice state two more ticks.
    map->show_message(u"shot", 3.0f, 1);
    map->update_status_texts();
    EXPECT_TRUE(map->is_message_shown());
    map->show_message(u"", 1.0f, 1);
    EXPECT_EQ(map->notice_countdown(), 2);
    map->update_status_texts();
    EXPECT_TRUE(map->is_message_shown());
    map->update_status_texts();
    EXPECT_FALSE(map->is_message_shown());

    // The pause shows the "labels" text and takes it away again.
    game_form_map_c::set_pause(true);
    EXPECT_NE(ui.pause_flags & game_form_map_c::kPlayerPause, 0u);
    EXPECT_EQ(map->persistent_text(), u"PAUSED");
    game_form_map_c::set_pause(false);
    EXPECT_EQ(ui.pause_flags & game_form_map_c::kPlayerPause, 0u);
    EXPECT_TRUE(map->persistent_text().empty());
}

// The curve is not symmetric: 0.1 after the start gives 206, but 0.1 before the end gives 59, so
// the fade-out cannot be had by mirroring the fade-in. The values are compared as exact integers,
// so a change in rounding shows up as well.
TEST(MapScreenFade, OpacityOverTheTimedText) {
    EXPECT_EQ(map_screen::fade_alpha(0.0f), 0);
    EXPECT_EQ(map_screen::fade_alpha(0.1f), 206);
    EXPECT_EQ(map_screen::fade_alpha(0.2f), 255);
    EXPECT_EQ(map_screen::fade_alpha(0.9f), 59);
    EXPECT_EQ(map_screen::fade_alpha(1.0f), 0);
}

TEST_F(MapScreen, InputOrderEscapeSaveKeysAndLocks) {
    UI_Game_c& ui = start();
    game_form_map_c* map = open_map(ui);
    ASSERT_NE(map, nullptr);
    make_hero_atom();

    // The core's input block swallows everything.
    core->flags |= game_form_map_c::kCoreInputBlock;
    // The blocked key is still reported as handled, so the return value alone cannot tell a
    // swallowed Escape from one that worked; the closed menu does. The bit has to be cleared
    // afterwards, or the key presses below would be swallowed too.
    EXPECT_TRUE(map->input(true, 27, 1));
    EXPECT_FALSE(ui.is_form_open("menu"));
    core->flags &= ~game_form_map_c::kCoreInputBlock;

    // F8, F5 and F2: each works once, then not under the save lock nor with
    // a modifier held.
    struct case_s {
        const char* what;
        bool save_lock;
        unsigned modifier;  // a held key, 0 for none
        bool acts;
    } cases[] = {{"free", false, 0, true},
                 {"save lock", true, 0, false},
                 {"shift", false, platform::DIK_LSHIFT, false},
                 {"right ctrl", false, platform::DIK_RCONTROL, false},
                 {"left alt", false, platform::DIK_LMENU, false}};
    platform::InputFeed& feed = platform::InputFeed::instance();
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case opens this form. Without closing it here, the later cases would find it
        // open and seem to have acted.
        ui.close_form("save_load");
        core->flags = c.save_lock ? core->flags | game_form_map_c::kCoreSaveLock
                                  : core->flags & ~game_form_map_c::kCoreSaveLock;
        // The reset drops the modifier held by the case before. The keyboard is added again before
        // a key can be held down on it.
        feed.reset();
        feed.addKeyboard();
        if (c.modifier != 0) feed.keyDown(c.modifier);
        // The request counters keep growing over the cases, so each press is measured against the
        // value just before it.
        const std::uint32_t loads = ui.quick_load_requests;
        map->input(true, 0x77, 0x42);
        EXPECT_EQ(ui.quick_load_requests, loads + (c.acts ? 1u : 0u));
        const std::uint32_t saves = ui.quick_save_requests;
        map->input(true, 0x74, 0x3F);
        EXPECT_EQ(ui.quick_save_requests, saves + (c.acts ? 1u : 0u));
        // F2 is sent with a virtual-key code of 0, so it has to be recognised by its scan code
        // 0x3C alone.
        map->input(true, 0, 0x3C);
        EXPECT_EQ(ui.is_form_open("save_load"), c.acts);
    }
    // A held modifier or the save lock left over from the last case must not take part in the
    // Escape check.
    feed.reset();
    core->flags &= ~game_form_map_c::kCoreSaveLock;

    // Escape with nothing pending opens the menu.
    EXPECT_TRUE(map->input(true, 27, 1));
    EXPECT_TRUE(ui.is_form_open("menu"));
}

TEST_F(MapScreen, MicroConsoleOpensPausesAndDispatchesItsWords) {
    UI_Game_c& ui = start();
    game_form_map_c* map = open_map(ui);
    ASSERT_NE(map, nullptr);
    make_hero_atom();
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.addKeyboard();

    // Without Shift the key does nothing.
    map->input(true, 0xC0, 0x29);
    EXPECT_FALSE(map->console_open());
    feed.keyDown(platform::DIK_LSHIFT);
    EXPECT_TRUE(map->input(true, 0xC0, 0x29));
    // The release of the console key is taken by the screen as well, while Shift is still down. It
    // must not close the console that the press has just opened.
    EXPECT_TRUE(map->input(false, 0xC0, 0x29));
    feed.keyUp(platform::DIK_LSHIFT);
    ASSERT_TRUE(map->console_open());
    gui_editbox_c* edit = map->console_edit();
    EXPECT_EQ(edit->max_chars(), 100);
    // On a US keyboard Shift with this key types "~", the very character the edit box refuses, so
    // opening the console leaves no stray character in the line.
    EXPECT_EQ(edit->forbidden_chars, "~");
    EXPECT_NE(ui.pause_flags & game_form_map_c::kConsolePause, 0u);
    // Other keys go nowhere while it is open.
    EXPECT_FALSE(map->input(true, 0x48, 0x23));

    // Escape closes the console first, before the menu.
    EXPECT_TRUE(map->input(true, 27, 1));
    EXPECT_FALSE(map->console_open());
    EXPECT_FALSE(ui.is_form_open("menu"));
    EXPECT_EQ(ui.pause_flags & game_form_map_c::kConsolePause, 0u);

    // Enter sends the words without empty ones.
    feed.keyDown(platform::DIK_LSHIFT);
    map->input(true, 0xC0, 0x29);
    feed.keyUp(platform::DIK_LSHIFT);
    ASSERT_TRUE(map->console_open());
    map->console_edit()->set_initial_text(u"  fps  ");
    // The flags are saved and compared by XOR because the command toggles bit 28: the check holds
    // whether the bit was set or clear before. The spaces round "fps" would produce empty words,
    // and the command is found only if those are dropped.
    const std::uint32_t flags = core->flags;
    EXPECT_TRUE(map->input(true, 13, 0x1C));
    EXPECT_FALSE(map->console_open());
    EXPECT_NE((core->flags ^ flags) & (1u << 28), 0u);  // the command line's "fps" ran
}

// Only a space separates words: the tab inside "give\tgold" stays, so that line gives two words
// and not three. Tabs and line ends at the edges of a word are trimmed, so "\ta\r" becomes "a".
// The line is UTF-16 and the words are narrow strings.
TEST(MapScreenConsole, LinesSplitAtSpacesWithoutEmptyWords) {
    struct case_s {
        std::u16string line;
        std::vector<std::string> words;
    } cases[] = {
        {u"", {}},
        {u"    ", {}},
        {u"  a  b ", {"a", "b"}},
        {u"give\tgold 5", {"give\tgold", "5"}},
        {u"\ta\r b\n", {"a", "b"}},
        {u"one", {"one"}},
    };
    for (const case_s& c : cases) EXPECT_EQ(map_screen::split_console_line(c.line), c.words);
}

// The gap must be more than 500 ms, so 1000 to 1500 is dropped and 1501 passes. The time is an
// unsigned 32-bit count that may wrap: from 0xFFFFFF00 to 0 is 256 ms, and 0xF5 adds 245, which
// makes 501. Comparing the two times directly, without the unsigned difference, would get this
// case wrong.
TEST(MapScreenClicks, ObjectClicksWithin500MsAreDropped) {
    struct case_s {
        std::uint32_t first, second;
        bool second_accepted;
    } cases[] = {
        {1000, 1500, false},
        {1000, 1501, true},
        {100, 100, false},            // a first click at 100 ms counts
        {0xFFFFFF00u, 0xF5u, true},  // the clock wrapped: 501 ms later
        {0xFFFFFF00u, 0xF4u, false},
    };
    for (const case_s& c : cases) {
        // The last click is kept outside any screen object, so it outlasts a case and even a test.
        // Without the reset, the first click of a case could be dropped as too close to the one
        // before. The call after the loop does the same for later tests.
        map_screen::reset_object_clicks();
        EXPECT_TRUE(map_screen::accept_object_click(c.first));
        EXPECT_EQ(map_screen::accept_object_click(c.second), c.second_accepted) << c.first << " " << c.second;
    }
    map_screen::reset_object_clicks();
}

TEST_F(MapScreen, GameVariablesAndTheMessageBoxQueue) {
    UI_Game_c& ui = start();
    // A variable that was not set reads as 0. Values are set as text and converted on reading; 1.5
    // has an exact binary form, so it can be compared for equality.
    EXPECT_EQ(ui.get_game_var_float("disable_long_travel"), 0.0f);
    ui.set_game_var("disable_long_travel", "1.5");
    EXPECT_EQ(ui.get_game_var_float("disable_long_travel"), 1.5f);

    EXPECT_FALSE(ui.start_next_message_box()) << "nothing queued";
    ui.set_flag_bits(UI_Game_c::kQueuedBoxShowing, true);
    // The queue is still empty here, so the true result comes from the showing bit alone: the
    // caller is told that a box is in progress, not that a new one was taken from the queue.
    EXPECT_TRUE(ui.start_next_message_box()) << "a queued box is showing";
    ui.set_flag_bits(UI_Game_c::kQueuedBoxShowing, false);
}

TEST_F(MapScreen, ItsTickReplaysAQueuedBoxAndAFullLoadEmptiesTheQueue) {
    UI_Game_c& ui = start();
    game_form_map_c* map = open_map(ui);
    ASSERT_NE(map, nullptr);
    ui.message_box("amb", u"queued", 0, nullptr, nullptr, "", false, true);
    ASSERT_EQ(ui.message_queue().size(), 1u);
    // The tick takes the entry out of the queue and sets the showing bit, but the form itself is
    // made by a real-time timer. Between these two moments the bit is the only sign that a box is
    // on its way; advancing the timers by 2 ms is enough to bring it up.
    map->tick();
    EXPECT_TRUE(ui.message_queue().empty());
    EXPECT_NE(ui.flags() & UI_Game_c::kQueuedBoxShowing, 0u);
    EXPECT_EQ(ui.find_form("message_box"), nullptr) << "shown only when the countdown runs out";
    core->realtime_timers.update(0.002);
    EXPECT_NE(ui.find_form("message_box"), nullptr);
    ui.close_form("message_box");
    // Closing the box must clear the bit, since a set bit makes start_next_message_box() report a
    // box as showing and would hold back the next one.
    EXPECT_EQ(ui.flags() & UI_Game_c::kQueuedBoxShowing, 0u);

    // A full load forgets what waits and the showing bit.
    ui.message_box("amb", u"one", 0, nullptr, nullptr, "", false, true);
    ui.message_box("amb", u"two", 0, nullptr, nullptr, "", false, true);
    ui.set_flag_bits(UI_Game_c::kQueuedBoxShowing, true);
    servlib::storage_folder_c save;
    ui.apply_records(save, true);
    EXPECT_TRUE(ui.message_queue().empty());
    EXPECT_EQ(ui.flags() & UI_Game_c::kQueuedBoxShowing, 0u);
    // The screen is opened anew and its pointer taken again, as the one from before the full load
    // must not be relied on. The tick and the timer step then show that no queued entry and no
    // running countdown brings a box back.
    map = open_map(ui);
    ASSERT_NE(map, nullptr);
    map->tick();
    core->realtime_timers.update(0.002);
    EXPECT_EQ(ui.find_form("message_box"), nullptr);
}

TEST_F(MapScreen, F2OpensTheSaveScreenWithASaveProcessor) {
    UI_Game_c& ui = start();
    game_form_map_c* map = open_map(ui);
    ASSERT_NE(map, nullptr);
    make_hero_atom();
    EXPECT_TRUE(map->input(true, 0x71, 0x3C));
    game_form_c* save = ui.find_form("save_load");
    ASSERT_NE(save, nullptr);
    // The form "save_load" is named for both uses, so its being open is not enough; the type of
    // its processor shows that it was opened for saving.
    EXPECT_NE(dynamic_cast<save_processing_c*>(save->processor()), nullptr);
}

// A session whose current location may be a cave.
struct cave_session_s final : session_port_c {
    const char* current_location_name() const override { return "grotto"; }
    bool is_cave(const char* name) const override { return cave && std::string(name) == "grotto"; }
    bool cave = true;
};

TEST_F(MapScreen, SeaTravelNeedsABoatAndIsRefusedFromACave) {
    UI_Game_c& ui = start();
    game_form_map_c* map = open_map(ui);
    ASSERT_NE(map, nullptr);
    // core owns its session, so this destroys the fixture's own one. Code that expects that
    // session's type must not run after this line in the test.
    core->session = std::make_unique<cave_session_s>();
    make_hero_atom();
    // Both refusals return false, so the message box is what tells them apart: on foot nothing is
    // shown, while from a boat in a cave the warning appears and the "bigmap" form stays closed.
    EXPECT_FALSE(map->start_sea_travel()) << "on foot";
    EXPECT_EQ(ui.find_form("message_box"), nullptr);
    hero_atom_->state_flags |= ATOM_HERO_IN_BOAT;
    EXPECT_FALSE(map->start_sea_travel());
    game_form_c* box = ui.find_form("message_box");
    ASSERT_NE(box, nullptr) << "the warning";
    EXPECT_FALSE(ui.is_form_open("bigmap"));
    hero_atom_->state_flags &= ~ATOM_HERO_IN_BOAT;
}

TEST_F(MapScreen, TheTickChecksMedalsWhenAskedAndNoBoxWaits) {
    UI_Game_c& ui = start();
    make_hero();
    game_form_map_c* map = open_map(ui);
    ASSERT_NE(map, nullptr);
    struct case_s {
        const char* what;
        bool box_waits;
        bool request_stays;
    } cases[] = {{"a box waits first", true, true}, {"nothing waits: the check runs", false, false}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        // The request is a bit that survives a tick on which a box is showing, and is cleared once
        // the check has run. It is made again for the second case so that this case does not
        // depend on what the first one left.
        ui.request_medal_check();
        ui.set_flag_bits(UI_Game_c::kQueuedBoxShowing, c.box_waits);
        map->tick();
        EXPECT_EQ((ui.requests & UI_Game_c::kRequestMedals) != 0, c.request_stays);
        ui.set_flag_bits(UI_Game_c::kQueuedBoxShowing, false);
    }
}

TEST(MapBuffs, AtMostEightNamedAdventureBuffsAreCounted) {
    const std::string text = "category=o\n";
    servlib::block_par_c definition;
    definition.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
    item_load_s buff_load;
    // This property is the only difference between the two kinds of template, so it alone decides
    // whether a named item counts as an adventure buff.
    buff_load.props = 0x2000;
    item_load_s plain_load;
    // Owns the builders while the item lists hold plain pointers to them. Growth of the vector
    // moves only the unique_ptrs, so pointers handed out earlier stay valid.
    std::vector<std::unique_ptr<item_builder_c>> kept;
    const auto make = [&](const char* name, const item_load_s& load) {
        kept.push_back(std::make_unique<item_builder_c>(name, &definition, &load));
        return static_cast<const item_builder_c*>(kept.back().get());
    };
    const item_builder_c* plain = make("plain", plain_load);
    const item_builder_c* unnamed = make("", buff_load);
    struct case_s {
        std::int32_t buffs;
        bool counted;
        std::int32_t count;
    } cases[] = {{0, true, 0}, {3, true, 3}, {8, true, 8}, {9, false, 77}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.buffs);
        // None of these three may be counted: one lacks the property, one lacks a name and one is
        // null. With 3 buffs the list has 6 entries and the count must still be 3.
        std::vector<const item_builder_c*> items = {plain, unnamed, nullptr};
        for (std::int32_t i = 0; i < c.buffs; ++i) items.push_back(make(("buff" + std::to_string(i)).c_str(), buff_load));
        // 77 is no possible count, so finding it unchanged after nine buffs shows that the output
        // was not touched on refusal.
        std::int32_t count = 77;
        // The list of recent texts is shared, so a warning raised by another case would otherwise
        // be found here.
        DAchtungRecentTexts().clear();
        EXPECT_EQ(map_screen::count_adventure_buffs(items, count), c.counted);
        EXPECT_EQ(count, c.count) << "a ninth keeps the count as it was";
        EXPECT_EQ(DAchtungRecentTexts().contains("Too many adv buffs!"), !c.counted);
    }
}

TEST_F(MapScreen, NewAdventureBuffsFlashForTwoSecondsThenTheListEmpties) {
    UI_Game_c& ui = start();
    make_hero();
    game_form_map_c* map = open_map(ui);
    ASSERT_NE(map, nullptr);
    item_builder_c buff("buff", nullptr);
    // The list keeps a plain pointer to this local builder, so it has to be empty again before the
    // test ends; both ways of emptying it are checked below.
    ui.new_adventure_buffs.push_back(&buff);
    map->count_adventure_buffs(false);
    EXPECT_FLOAT_EQ(map->buff_flash_timer, 1.0f);
    core->frame_dt = 1.0;
    map->tick_adventure_buffs();
    // The timer runs from 1 to 0 at half a unit per second: one second takes it from 1.0 to 0.5,
    // the next to 0, and only then is the list emptied.
    EXPECT_FLOAT_EQ(map->buff_flash_timer, 0.5f);
    EXPECT_EQ(ui.new_adventure_buffs.size(), 1u) << "still flashing after one second";
    map->tick_adventure_buffs();
    EXPECT_FLOAT_EQ(map->buff_flash_timer, 0.0f);
    EXPECT_TRUE(ui.new_adventure_buffs.empty()) << "two seconds: the new ones are no longer new";
    // Counting with clear pending drops the new ones: no flash.
    ui.new_adventure_buffs.push_back(&buff);
    map->count_adventure_buffs(true);
    EXPECT_TRUE(ui.new_adventure_buffs.empty());
    EXPECT_FLOAT_EQ(map->buff_flash_timer, 0.0f);
    core->frame_dt = 0.0;
    // Refreshing the HUD recounts them (this hero carries none).
    map->adventure_buff_count = 5;
    map->refresh_hero_panel();
    EXPECT_EQ(map->adventure_buff_count, 0);
}

TEST_F(MapScreen, DeveloperKeysOnlyBehindTheDeveloperBit) {
    UI_Game_c& ui = start();
    logic_unit_c* hero = make_hero();
    game_form_map_c* map = open_map(ui);
    ASSERT_NE(map, nullptr);
    make_hero_atom();
    platform::InputFeed& feed = platform::InputFeed::instance();
    const auto can_fly = [hero] {
        const logic_var_c* var = hero->vars().find("canfly");
        return var != nullptr && var->get_int(0) != 0;
    };
    struct case_s {
        const char* what;
        bool developer;
        bool acts;
    } cases[] = {{"a player", false, false}, {"a developer", true, true}};
    // The player's case has to come first: both cases use the same hero, and the "canfly" variable
    // set by the developer's case stays set.
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        core->flags = c.developer ? core->flags | game_form_map_c::kCoreDeveloper
                                  : core->flags & ~game_form_map_c::kCoreDeveloper;
        core->flags &= ~game_form_map_c::kCoreDevNoDraw;
        map->state &= ~game_form_map_c::kDevDelete;
        // Ctrl+Shift+Alt+F: the hero may fly.
        feed.reset();
        feed.addKeyboard();
        feed.keyDown(platform::DIK_LCONTROL);
        feed.keyDown(platform::DIK_LSHIFT);
        feed.keyDown(platform::DIK_LMENU);
        map->input(true, 'F', 0x21);
        EXPECT_EQ(can_fly(), c.acts);
        feed.reset();
        // Delete's release toggles the core's no-draw bit, mirrored in the
        // screen's state; twice restores both.
        for (int round = 0; round < 2; ++round) {
            map->input(false, 0x2E, 0xD3);
            // For a developer the first release switches the bits on and the second switches them
            // off again. For a player both rounds must leave them clear.
            const bool on = c.acts && round == 0;
            EXPECT_EQ((core->flags & game_form_map_c::kCoreDevNoDraw) != 0, on);
            EXPECT_EQ((map->state & game_form_map_c::kDevDelete) != 0, on);
        }
    }
    core->flags &= ~game_form_map_c::kCoreDeveloper;
}

TEST_F(MapScreen, AWaitingLevelUpClosesTheSaveScreenForTheHerosDialog) {
    struct case_s {
        const char* what;
        bool hero;
        bool save_screen_stays;
    } cases[] = {{"no hero", false, true}, {"a hero", true, false}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        UI_Game_c& ui = start();
        if (c.hero) make_hero();
        game_form_map_c* map = open_map(ui);
        ASSERT_NE(map, nullptr);
        ui.open_form_by_name("save_load");
        ASSERT_TRUE(ui.is_form_open("save_load"));
        // The entry is created on request, and a count of 1 stands for one waiting level-up. The
        // showing bit is set as well, and the tick clears it in both cases, whether or not there
        // is a hero to open the dialog for.
        ui.find_levelup_entry("", true)->count = 1;
        ui.set_flag_bits(UI_Game_c::kQueuedBoxShowing, true);
        map->tick();
        EXPECT_EQ(ui.flags() & UI_Game_c::kQueuedBoxShowing, 0u);
        EXPECT_EQ(ui.is_form_open("save_load"), c.save_screen_stays);
        ui.clear_levelup_queue();
        // The fixture is torn down and set up by hand, so the second case starts from a new world.
        // References such as ui and map end here, and the last SetUp() is matched by the
        // TearDown() that the test framework runs after the body.
        TearDown();
        SetUp();
    }
}

TEST_F(MapScreen, TheSampleLayoutHoldsEveryControlTheScreenNames) {
    use_screen_1024();
    UI_Game_c* ui = start_sample_dialogs(*core);
    ASSERT_NE(ui, nullptr);
    const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/interface/";
    for (const char* file : {"map.txt", "army_tooltip.txt"}) ASSERT_TRUE(FileAddOneFile((base + file).c_str())) << file;
    // The factory is emptied and registered again, so that open_map() below builds the screen
    // through register_map_form().
    game_form_registry::set_factory("map", nullptr);
    register_map_form();
    game_form_map_c* map = open_map(*ui);
    ASSERT_NE(map, nullptr);
    ASSERT_NE(map->frame, nullptr);
    for (const char* name : {"mana_pos", "rage_pos", "progress_pos", "b_quests", "buff_icon", "buff_text",
                             "fly_zaglushka", "fly_button1", "fly_button2", "travel_bg", "travel_button",
                             "travel_text_1", "travel_text_2", "travel_border", "b_hero", "hero_butt", "b_book",
                             "b_menu", "lopata", "b_map", "reserve_open"})
        EXPECT_NE(gui_frameobject_c::find_child(map->frame, name, false, nullptr), nullptr) << name;
    EXPECT_NE(map->mana_bar(), nullptr);
    EXPECT_NE(map->rage_bar(), nullptr);
    EXPECT_NE(map->experience_bar(), nullptr);
    // The minimap's controls, of the kinds the screen over a location takes
    // them as (any other stops the game).
    EXPECT_NE(dynamic_cast<gui_picture_c*>(gui_frameobject_c::find_child(map->frame, "ukazatel", false, nullptr)),
              nullptr);
    EXPECT_NE(dynamic_cast<gui_picture_c*>(gui_frameobject_c::find_child(map->frame, "kompas", false, nullptr)),
              nullptr);
    EXPECT_NE(dynamic_cast<gui_masked_picture_c*>(gui_frameobject_c::find_child(map->frame, "radar", false, nullptr)),
              nullptr);
    // Away from a boat the sea-travel group is hidden.
    EXPECT_FALSE(gui_frameobject_c::find_child(map->frame, "travel_button", false, nullptr)->visible());
    // The army tooltip's forms are described.
    make_hero();
    // The cast is unchecked and relies on core still holding the fixture's script session, whose
    // hero make_hero() has just set.
    logic_unit_c* unit = static_cast<script_session_s*>(core->session.get())->hero;
    // The flag chooses between two forms, true for "army_hint" and false for "army_info". Opening
    // the second must also take the first away.
    map->show_army_info(unit, true);
    EXPECT_TRUE(ui->is_form_open("army_hint"));
    map->show_army_info(unit, false);
    EXPECT_TRUE(ui->is_form_open("army_info"));
    EXPECT_FALSE(ui->is_form_open("army_hint"));
}

}  // namespace

}  // namespace uitest

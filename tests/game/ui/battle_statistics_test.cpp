// The battle statistics screen: the statistics read from the game's
// statistics folder (shares, "-", the five strongest units), the pet bar's
// run on a virtual clock (delay, 1 % steps, level-ups, the top level, equal
// thresholds), and the screen under its opener (place, texts, hints, the
// "battle_details_opened" statistic, closing with or without the opener).
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/servlib/storage/storage.h"
#include "game/logic/logic_var.h"
#include "game/ui/forms/form_victory_details.h"
#include "game/ui/ui_text.h"
#include "tests/engine/servlib/bitmap_test_tools.h"

#include <string>
#include <utility>
#include <vector>

namespace battle_statistics_test {

using uitest::GenericFormsTest;

// A statistics folder as the battle leaves it.
std::unique_ptr<servlib::storage_folder_c> statistics(double total, double pet, double magic,
                                                      const std::vector<std::pair<std::string, std::pair<int, int>>>& units) {
    // The nodes are made with new and handed to their folder by add; nothing here deletes them.
    // The caller holds just the root and must keep it while reading from it.
    auto stats = std::make_unique<servlib::storage_folder_c>("gv");
    auto* battle = new servlib::storage_folder_c("latest_battle");
    battle->add(new servlib::storage_int_c("mana_spent", 12));
    battle->add(new servlib::storage_int_c("rage_spent", 7));
    battle->add(new servlib::storage_double_c("total_damage", total));
    // This value is stored as a float node while its neighbours are doubles, so the reader has to
    // cope with both kinds. An argument must fit a float: 3e38 still does, the maximum being about
    // 3.4e38.
    battle->add(new servlib::storage_float_c("pet_damage", static_cast<float>(pet)));
    battle->add(new servlib::storage_double_c("magic_damage", magic));
    stats->add(battle);
    auto* counts = new servlib::storage_folder_c("latest_battle_units");
    auto* damages = new servlib::storage_folder_c("latest_battle_units_damage");
    for (const auto& [name, cd] : units) {
        // Each name goes into both folders, since the count and the damage of a unit are tied
        // together by nothing but that name. The order given here is the folder order that decides
        // ties.
        counts->add(new servlib::storage_int_c(name.c_str(), cd.first));
        damages->add(new servlib::storage_int_c(name.c_str(), cd.second));
    }
    stats->add(counts);
    stats->add(damages);
    return stats;
}

TEST(BattleStatistics, SharesRoundHalfUpAndNoDamageShowsADash) {
    // The pet did 125 of 1000, which is 12.5 % and lies exactly on the rounding edge; magic did
    // nothing, so its share is the dash.
    const auto stats = statistics(1000, 125, 0, {});
    const battle_statistics_s read = read_battle_statistics(stats.get());
    EXPECT_EQ(read.mana_spent, 12);
    EXPECT_EQ(read.rage_spent, 7);
    EXPECT_EQ(read.pet_share, 13) << "floor(12.5 + 0.5)";
    EXPECT_EQ(share_text(read.pet_share), u"13%");
    EXPECT_EQ(share_text(read.magic_share), u"-");
    // No damage at all: the total counts 1, every share 0.
    const battle_statistics_s none = read_battle_statistics(statistics(0, 0, 0, {{"a", {1, 0}}}).get());
    // With a total of 1 in place of 0 the division stays defined: the pet and unit "a" both come
    // out at 0 / 1 = 0, which is shown as the dash.
    EXPECT_FLOAT_EQ(none.total_damage, 1.0f);
    EXPECT_EQ(share_text(none.pet_share), u"-");
    EXPECT_EQ(share_text(none.unit_shares.at(0)), u"-");
    // An empty folder reads as nothing; shares far beyond 32 bits clamp.
    const battle_statistics_s empty = read_battle_statistics(nullptr);
    EXPECT_TRUE(empty.units.empty());
    // The folder is a temporary that lives until the end of this statement, long enough for the
    // share to be read. A damage of 3e38 against a total of 1 must end at the largest 32-bit value
    // instead of being converted out of range.
    EXPECT_EQ(read_battle_statistics(statistics(1, 3e38, -3e38, {}).get()).pet_share, 2147483647);
    // The minimum is written as a subtraction because 2147483648 does not fit an int, so negating
    // it would give a wider type.
    EXPECT_EQ(read_battle_statistics(statistics(1, 3e38, -3e38, {}).get()).magic_share, -2147483647 - 1);
}

TEST(BattleStatistics, UnitsSortByDamageWithTiesInFolderOrder) {
    // "b" and "d" tie at 300, and "g" did no damage. All seven units are expected back, so cutting
    // the list to the strongest five is left to the screen.
    const auto stats = statistics(1000, 0, 0,
                                  {{"a", {1, 10}}, {"b", {2, 300}}, {"c", {3, 50}}, {"d", {4, 300}},
                                   {"e", {5, 5}}, {"f", {6, 70}}, {"g", {7, 0}}});
    const battle_statistics_s read = read_battle_statistics(stats.get());
    std::vector<std::string> names;
    for (const unit_damage_s& unit : read.units) names.push_back(unit.name);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "d", "f", "c", "a", "e", "g"}));
    // The second place belongs to "d", whose count is 4: the count has to travel with its unit
    // through the sort. The first share is 300 of 1000, so the shares follow the sorted order as
    // well.
    EXPECT_EQ(read.units[1].count, 4);
    EXPECT_EQ(read.unit_shares[0], 30);
}

// Builds a run ready for ticking. The thresholds must be in place before start, which finds the
// level that holds the given experience; the delay is assigned last, so the value passed here
// holds whatever start does. The default is negative, for tests that want no waiting time.
level_bar_run_s run_over(std::vector<std::int32_t> thresholds, std::int32_t from, double delay = -1.0) {
    level_bar_run_s run;
    run.thresholds = std::move(thresholds);
    run.start(from);
    run.animation_delay = delay;
    return run;
}

TEST(PetBar, TheTopLevelOrEqualThresholdsNeverRunOrDivide) {
    // Three ways to have no level to run through: 250 lies above the last threshold, 100 sits on
    // two equal thresholds whose span is 0 and would be a division by zero, and the empty table
    // has no threshold at all.
    for (const auto& [table, from] : {std::pair{std::vector<std::int32_t>{100, 200}, 250},
                                      std::pair{std::vector<std::int32_t>{100, 100}, 100},
                                      std::pair{std::vector<std::int32_t>{}, 5}}) {
        level_bar_run_s run = run_over(table, from);
        EXPECT_TRUE(run.at_top) << from;
        EXPECT_FLOAT_EQ(run.shown_fill(), 0.999f);
        // Ten seconds of ticks towards 1000, far above each table, would show up any movement. The
        // bar rests at 0.999, just short of full.
        for (int i = 0; i < 100; ++i) EXPECT_FALSE(run.tick(0.1, 1000));
        EXPECT_FLOAT_EQ(run.shown_fill(), 0.999f) << "still";
        EXPECT_EQ(run.level_ups, 0);
    }
}

TEST(PetBar, TwoLevelsGainedRunTwiceAndStopAtThePresentExperience) {
    // 150 lies in the level from 100 to 200, so the run begins at step 50 of 100. On the way to
    // 350 it crosses 200 and 300, which are the two level-ups.
    level_bar_run_s run = run_over({100, 200, 300, 400}, 150);
    ASSERT_FALSE(run.at_top);
    EXPECT_EQ(run.step(), 50);
    EXPECT_FLOAT_EQ(run.fraction(), 0.5f);
    // One step every 0.015 s: 1 % of the level's span each.
    run.tick(0.015, 350);
    run.tick(0.015, 350);
    // Step 50 shows 100 + 100 * 50 / 100 = 150, the start itself, so the number does not move yet.
    // 151 comes with step 51, on the third frame.
    EXPECT_EQ(run.shown_experience, 150);
    run.tick(0.015, 350);
    EXPECT_EQ(run.shown_experience, 151);
    int level_ticks = 0;
    // Used as a condition, a tick's result tells whether this tick gained a level, not whether the
    // bar moved; the sum must therefore equal level_ups. The run needs roughly 200 steps, so the
    // limit of 1000 frames just makes a stuck run fail instead of hanging.
    for (int i = 0; i < 1000 && !run.at_top; ++i) level_ticks += run.tick(0.015, 350) ? 1 : 0;
    // at_top also marks a run that has ended at its target: 350 is still below the last threshold
    // of 400. The final fill is (350 - 300) / 100 = 0.5.
    EXPECT_TRUE(run.at_top);
    EXPECT_EQ(run.level_ups, 2);
    EXPECT_EQ(level_ticks, 2);
    EXPECT_EQ(run.prev_threshold, 300);
    EXPECT_FLOAT_EQ(run.shown_fill(), 0.5f);
}

TEST(PetBar, TheShownExperienceNeverStepsPastTheTarget) {
    // 350 is reached by the last step itself, 351 and 399 between two
    // steps, 360 exactly at a step of its level.
    for (const std::int32_t target : {350, 351, 360, 399}) {
        level_bar_run_s run = run_over({100, 200, 300, 400}, 150);
        for (int i = 0; i < 1000 && !run.at_top; ++i) {
            // A frame of 0.02 s is longer than a step of 0.015 s, so time left over builds up
            // between frames. The limit is checked after each tick, because an overshoot corrected
            // later would not show in the final values.
            run.tick(0.02, target);
            ASSERT_LE(run.shown_experience, target) << target << " after tick " << i;
        }
        EXPECT_TRUE(run.at_top) << target;
        EXPECT_EQ(run.shown_experience, target);
        // bar_value counts from the level's lower threshold, so for 351 it must be 51 above 300.
        // This catches a bar that stops one step behind the number.
        EXPECT_EQ(run.prev_threshold + run.bar_value, target) << "the bar's last step shows the target";
        for (int i = 0; i < 10; ++i) run.tick(0.02, target);
        EXPECT_EQ(run.shown_experience, target) << "and stays there";
    }
}

TEST(PetBar, ADelayOfHalfASecondHoldsTheFirstStep) {
    level_bar_run_s run = run_over({100, 200}, 150, 0.5);
    // 1/256 is exact in binary, so t adds up without rounding and the loop makes exactly 128 ticks
    // to reach 0.5. A step such as 0.01 could end the loop one tick early or late.
    const double dt = 1.0 / 256.0;
    double t = 0.0;
    while (t < 0.5) {
        run.tick(dt, 199);
        t += dt;
    }
    EXPECT_EQ(run.shown_experience, 150);
    // The experience is already 150, half of the level, yet the fill stays 0 until the first step
    // has been taken. shown_fill is therefore not the same as fraction during the delay.
    EXPECT_FLOAT_EQ(run.shown_fill(), 0.0f) << "nothing shown yet";
    // Five more ticks add about 0.0195 s, enough for one step of 0.015 s but not for two, so the
    // fill is that of the start: (150 - 100) / 100.
    for (int i = 0; i < 5; ++i) run.tick(dt, 199);
    EXPECT_FLOAT_EQ(run.shown_fill(), 0.5f) << "the first step by 0.52 s";
}

// Step k of a level shows prev + span * k / 100, truncated: the run keeps
// span * k by adding and divides once per step, which must give the same
// for every span (not a multiple of 100, near the 32-bit limit) and from a
// start inside the level (whose first step shows the start itself).
TEST(PetBar, EveryStepShowsTheTruncatedShareOfItsLevel) {
    struct case_s {
        std::int32_t prev, next, from;
    };
    // The spans include 1, 7, 99 and 101, where many steps show the same number or skip one, and
    // two of 2147483647, whose product with 100 needs 64 bits.
    for (const case_s& c : {case_s{0, 1, 0}, case_s{10, 17, 10}, case_s{0, 99, 0}, case_s{100, 200, 150},
                            case_s{0, 101, 0}, case_s{-50, 12295, 4000}, case_s{-1000000000, 1147483647, 0},
                            case_s{0, 2147483647, 1000000000}}) {
        level_bar_run_s run = run_over({c.prev, c.next}, c.from);
        ASSERT_FALSE(run.at_top) << c.next;
        const std::int64_t span = static_cast<std::int64_t>(c.next) - c.prev;
        // The step that holds the start, rounded down. For 4000 between -50 and 12295 it is 4050 *
        // 100 / 12345 = 32.
        std::int64_t k = (static_cast<std::int64_t>(c.from) - c.prev) * 100 / span;
        EXPECT_EQ(run.step(), k) << c.next;
        std::int64_t shown = c.from;
        int steps = 0;
        // A little over one step a frame: exactly one step each.
        for (int frame = 0; frame < 200 && !run.at_top; ++frame) {
            // The surplus of a thousandth of a step per frame adds up to about a tenth of a step
            // over the 101 steps of a whole level, so no frame makes two. The target of -1 sets no
            // limit inside the level: the run goes on to c.next.
            const level_bar_tick_s ticked = run.tick(level_bar_run_s::kStep * 1.001, -1);
            // The tick that ends the run comes after step 100 has been shown and is not counted as
            // a step.
            if (run.at_top) break;
            ASSERT_TRUE(ticked.stepped) << c.next << " frame " << frame;
            // The bar shows the value from before this step, one step behind shown_experience.
            // From 4000 the bar first gets 4050, while the experience becomes -50 + 12345 * 32 /
            // 100 = 3900, the truncated value of step 32.
            ASSERT_EQ(run.bar_value, shown - c.prev) << c.next << " step " << k;
            shown = c.prev + span * k / 100;
            ++k;
            ASSERT_EQ(run.shown_experience, shown) << c.next << " step " << k;
            ASSERT_EQ(run.step(), k) << c.next;
            ++steps;
        }
        EXPECT_TRUE(run.at_top) << c.next;
        EXPECT_EQ(run.shown_experience, c.next) << c.next;
        // Steps from the starting one up to and including 100: 101 from the bottom of a level, 101
        // - 32 = 69 for the start at 4000.
        EXPECT_EQ(steps, 101 - (static_cast<std::int64_t>(c.from) - c.prev) * 100 / span) << c.next;
    }
}

// A hostile table can put two thresholds more than 2^31 apart: the level's
// span and the part reached no longer fit the filler's 32-bit values, so
// both are halved and the bar shows the same share.
TEST(PetBar, ThresholdsFurtherApartThan31BitsShowTheSameShareHalved) {
    // The bottom, the middle and the last point before the top. From 1999999999 the part reached
    // is 3999999999, and halving it drops the remainder: 1999999999, still not above the halved
    // span of 2000000000.
    for (const std::int32_t from : {-2000000000, 0, 1999999999}) {
        level_bar_run_s run = run_over({-2000000000, 2000000000}, from);
        ASSERT_FALSE(run.at_top) << from;
        const std::int64_t span = 4000000000;
        EXPECT_EQ(run.bar_span, span / 2) << from;
        int steps = 0;
        for (int frame = 0; frame < 200 && !run.at_top; ++frame) {
            // Taken before the tick, because the bar shows the experience the step started from.
            // It is 64 bits wide so that adding 2000000000 below cannot overflow.
            const std::int64_t before = run.shown_experience;
            const level_bar_tick_s ticked = run.tick(level_bar_run_s::kStep * 1.001, -1);
            if (!ticked.stepped) continue;
            ++steps;
            ASSERT_EQ(run.bar_value, (before + 2000000000) / 2) << from << " frame " << frame;
            ASSERT_LE(run.bar_value, run.bar_span) << from << " frame " << frame;
            ASSERT_NEAR(run.shown_fill(), static_cast<double>(before + 2000000000) / static_cast<double>(span), 1e-6);
        }
        // Ticks without a step skip the checks above, so this makes sure that some were made.
        EXPECT_GT(steps, 0) << from;
        EXPECT_TRUE(run.at_top) << from;
        EXPECT_EQ(run.shown_experience, 2000000000) << from;
    }
}

// Runs the real screen against layouts written by the test. start has to come first: it creates
// the UI and the session with its hero, which fill_statistics and set_pet then fill. Both must be
// done before the form is opened for the screen to have something to show.
class BattleDetails : public GenericFormsTest {
protected:
    // Writes one layout object of 60 by 20 units. The text in more is inserted just before the end
    // mark, so it has to finish with its own line break.
    static std::string object(const char* kind, const std::string& name, int x, int y, const std::string& more = "") {
        return std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position " +
               std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + 60) + " " +
               std::to_string(y + 20) + "\n" + more + "gui_object_end\n";
    }
    UI_Game_c& start() {
        use_screen_1024();
        std::string details = "gui_begin 1024 768\n";
        int y = 0;
        for (const char* name : {"details_mana_num", "details_rage_num", "pet_num", "book_num", "pet_level_text",
                                 "pet_progress_pos"})
            details += object("simple_text", name, 10, y += 22, "gui_object_text mmenu Value: 0 0 0 0\n");
        for (int i = 1; i <= 5; ++i) {
            details += object("simple_text", "los_th" + std::to_string(i), 100, 22 * i);
            details += object("simple_text", "troop_num" + std::to_string(i), 200, 22 * i);
            details += object("picture", "los_h" + std::to_string(i), 300, 22 * i);
        }
        for (const char* name : {"button_details_close", "b_ok"}) details += object("button", name, 400, y += 22);
        add("vd.txt", details + "gui_end\n");
        for (const char* png : {"lvl_progressbar04.png", "lvl_progressbar04y.png"}) {
            const std::vector<std::uint8_t> bytes =
                bitmap_test::encode_png(40, 6, PNG_COLOR_TYPE_RGBA, 8, std::vector<std::uint8_t>(40 * 6 * 4, 0xC0));
            // Built from a pair of iterators, because a PNG holds zero bytes that would cut a C
            // string short.
            add(png, std::string(bytes.begin(), bytes.end()));
        }
        add("win.txt", "gui_begin 1024 768\n" + object("picture", "bottom", 30, 400) + "gui_end\n");
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // Static, as the console is given its address and the command has to outlive a single
        // test. The lookup keeps a later test in the same process from registering it again.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        // The delay is configured in milliseconds: 500 here must arrive in the pet bar as 0.5 s.
        UI_Game_c& ui = start_ui("forms {\nvictory_details {\nform=victory_details\nui=vd.txt\n}\n"
                                 "win {\nform=dialog\nui=win.txt\n}\n}\n"
                                 "ffo_config {\npet_level_animation_start_delay=500\n}\n");
        auto made = std::make_unique<uitest::script_session_s>();
        // The plain pointer is taken before the move, after which core owns the session.
        session = made.get();
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        // With these thresholds an experience of 350 is at the top and 150 is inside the first
        // level.
        ui.rules.battle_exp = {100, 200, 300};
        return ui;
    }
    // The upgrade creates the pet's folder, so the two numbers can only be written after it. 999
    // matches no threshold, which lets a test tell whether a text came from the pet or from the
    // table. A failed ASSERT here leaves just this helper, not the calling test.
    void set_pet(std::int32_t level, std::int32_t experience) {
        session->hero->serv_upgrade_spirit("pet", level, "", logic_unit_c::kSpiritReset);
        servlib::storage_folder_c* spirits = session->hero->vars().find(".spirits")->get_folder();
        ASSERT_NE(spirits, nullptr);
        servlib::storage_folder_c* pet = spirits->find_folder("pet");
        ASSERT_NE(pet, nullptr);
        pet->put(new servlib::storage_int_c("spxp", experience));
        pet->put(new servlib::storage_int_c("nxp", 999));
    }
    void fill_statistics(UI_Game_c& ui) {
        const auto stats = statistics(1000, 125, 0,
                                      {{"a", {1, 10}}, {"b", {2, 300}}, {"c", {3, 50}}, {"d", {4, 300}},
                                       {"e", {5, 5}}, {"f", {6, 70}}, {"g", {7, 0}}});
        for (std::uint32_t i = 0; i < stats->count(); ++i) {
            auto* folder = dynamic_cast<servlib::storage_folder_c*>(stats->get(i));
            ASSERT_NE(folder, nullptr);
            // The game's variables get their own copies, because stats and its folders are
            // destroyed when this helper returns. The name is set again after copy_from so that
            // the copy is found under it in any case.
            auto* copy = new servlib::storage_folder_c(folder->name().c_str());
            copy->copy_from(*folder);
            copy->set_name(folder->name().c_str());
            ui.game_vars().add(copy);
        }
    }
    std::u16string text_of(game_form_c* form, const char* name) {
        auto* text = dynamic_cast<gui_text_c*>(form->find_control(name));
        // A missing control, or one that is not a text, gives "?", so the comparison fails with a
        // readable value instead of a crash.
        return text != nullptr ? text->text() : u"?";
    }
    static bool ends_with(const std::u16string& text, const std::u16string& end) {
        // The size is compared first, since the unsigned subtraction would wrap round for a text
        // shorter than the ending.
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }
    uitest::script_session_s* session = nullptr;
};

TEST_F(BattleDetails, TheScreenSitsUnderItsOpenerAndShowsTheBattle) {
    UI_Game_c& ui = start();
    fill_statistics(ui);
    set_pet(4, 350);  // above the last threshold: the top level
    uitest::probe_processor_c opener_processor;
    game_form_c* opener = ui.open_form(&opener_processor, 0, "win", "", 0, 0);
    ASSERT_NE(opener, nullptr);
    auto* details = dynamic_cast<game_form_victory_details_c*>(ui.open_form(nullptr, 0, "victory_details", "win", 0, 0));
    ASSERT_NE(details, nullptr);
    FrameObject_c* bottom = opener->get_frame()->find_object("bottom");
    // The position of "bottom" is relative to the opener's frame, so the frame's own position is
    // added. The screen then sits 7 units lower.
    EXPECT_FLOAT_EQ(details->frame->x, bottom->x + opener->get_frame()->x);
    EXPECT_FLOAT_EQ(details->frame->y, bottom->y + opener->get_frame()->y + 7.0f);
    EXPECT_TRUE(ui.stat_get_bool("battle_details_opened"));

    EXPECT_TRUE(ends_with(text_of(details, "details_mana_num"), u"12"));
    EXPECT_TRUE(ends_with(text_of(details, "pet_num"), u"13%"));
    EXPECT_TRUE(ends_with(text_of(details, "book_num"), u"-"));
    // The magic share is the single character "-", so dropping the last character leaves exactly
    // the text from the layout.
    const std::u16string prefix = text_of(details, "book_num").substr(0, text_of(details, "book_num").size() - 1);
    EXPECT_EQ(text_of(details, "pet_num"), prefix + u"13%") << "the layout's text stays in front";
    // The five strongest of seven, their counts, shares and hint keys.
    const char* expected[] = {"b", "d", "f", "c", "a"};
    for (int i = 1; i <= 5; ++i) {
        auto* picture = dynamic_cast<gui_picture_c*>(details->find_control(("los_h" + std::to_string(i)).c_str()));
        ASSERT_NE(picture, nullptr);
        const std::string name = expected[i - 1];
        // "a" is the one unit among the five with a count of 1 and takes the other key prefix; the
        // rest have two or more.
        const std::string key = (name == "a" ? "cpn_" : "cpsn_") + name;
        EXPECT_EQ(picture->hint(), ui_shell::widen(("<label=" + key + ">").c_str())) << i;
    }
    // The first row is "b" with 300 of 1000 damage, the second "d" with a count of 4: the los_th
    // texts hold counts, the troop_num texts shares.
    EXPECT_TRUE(ends_with(text_of(details, "troop_num1"), u"30%"));
    EXPECT_TRUE(ends_with(text_of(details, "los_th2"), u"4"));

    // At the top level: the full picture at 999 of 1000, and it stays.
    ASSERT_NE(details->progress_bar(), nullptr);
    EXPECT_TRUE(details->pet_bar().at_top);
    EXPECT_FLOAT_EQ(details->progress_bar()->progress(), 0.999f);
    EXPECT_EQ(details->progress_bar()->fill()->texture_name(), "lvl_progressbar04.png");
    EXPECT_EQ(details->old_progress(), nullptr);
    EXPECT_DOUBLE_EQ(details->pet_bar().animation_delay, 0.5);
    core->frame_dt = 0.1;
    // Two seconds of frames, well past the delay of 0.5 s, so a bar that was merely waiting would
    // have moved.
    for (int i = 0; i < 20; ++i) details->tick();
    EXPECT_FLOAT_EQ(details->progress_bar()->progress(), 0.999f);
    std::u16string text;
    details->get_tag_text(text, "pet_level_text", u"pet_level", u"");
    EXPECT_EQ(text, u"4");
    // At the top both "pett" numbers are the last threshold; the pet's own
    // next-level experience (999) is not read.
    for (const char16_t* argument : {u"e", u"expmax"}) {
        details->get_tag_text(text, "x", u"pett", argument);
        EXPECT_EQ(text, u"300") << "at the top the last threshold";
    }
    details->get_tag_text(text, "x", u"totaldamage", u"");
    EXPECT_EQ(text, u"1000");

    // "button_details_close": the statistic false, this screen closed.
    EXPECT_TRUE(details->frame_event(GUI_EVENT_CLICK, "button_details_close"));
    EXPECT_FALSE(ui.is_form_open("victory_details"));
    EXPECT_TRUE(ui.is_form_open("win"));
    EXPECT_FALSE(ui.stat_get_bool("battle_details_opened"));
    // Closed by hand while opener_processor, which the form was opened with, still exists.
    ui.close_form("win");
}

TEST_F(BattleDetails, OkClosesTheOpenerOnlyWhenItAgrees) {
    UI_Game_c& ui = start();
    set_pet(1, 150);
    for (const bool agree : {false, true}) {
        uitest::probe_processor_c opener_processor;
        // The opener's answer decides whether "b_ok" may close it too; the details screen closes
        // in both passes.
        opener_processor.agree = agree;
        ASSERT_NE(ui.open_form(&opener_processor, 0, "win", "", 0, 0), nullptr);
        auto* details = dynamic_cast<game_form_victory_details_c*>(ui.open_form(nullptr, 0, "victory_details", "win", 0, 0));
        ASSERT_NE(details, nullptr);
        // Below the top: the running picture and the old progress under it.
        EXPECT_FALSE(details->pet_bar().at_top);
        EXPECT_EQ(details->progress_bar()->fill()->texture_name(), "lvl_progressbar04y.png");
        EXPECT_NE(details->old_progress(), nullptr);
        // Below the top "pett" reads the pet: its experience and its own
        // next-level experience; any other argument is empty.
        for (const auto& [argument, expected] : {std::pair<const char16_t*, const char16_t*>{u"e", u"150"},
                                                  {u"expmax", u"999"}, {u"exp", u""}}) {
            // Preset to "?", so that the empty result expected for "exp" proves the text was
            // written and not just left alone.
            std::u16string pett = u"?";
            details->get_tag_text(pett, "x", u"pett", argument);
            EXPECT_EQ(pett, expected) << agree;
        }
        EXPECT_TRUE(details->frame_event(GUI_EVENT_CLICK, "b_ok"));
        EXPECT_FALSE(ui.is_form_open("victory_details"));
        EXPECT_EQ(ui.is_form_open("win"), !agree) << agree;
        EXPECT_TRUE(ui.stat_get_bool("battle_details_opened")) << "ok leaves it open next time";
        // In the pass where the opener refused it is still open. Both calls come before the end of
        // the loop body, where its processor is destroyed, and leave a clean start for the next
        // pass.
        ui.close_form("win");
        ui.delete_marked_frames();
    }
    // Without its opener "b_ok" closes only the screen.
    auto* alone = dynamic_cast<game_form_victory_details_c*>(ui.open_form(nullptr, 0, "victory_details", "gone", 0, 0));
    ASSERT_NE(alone, nullptr);
    EXPECT_TRUE(alone->frame_event(GUI_EVENT_CLICK, "b_ok"));
    EXPECT_FALSE(ui.is_form_open("victory_details"));
}

}  // namespace battle_statistics_test

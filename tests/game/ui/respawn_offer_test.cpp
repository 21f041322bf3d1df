// The resurrection offer after a won battle: the percent text of the skill
// level, the draw on the battle's own random state, the choice of the lost
// kind that weighs most in leadership, and the queued request that looks
// for room in slots 1..7 and asks in a "warning" box whose confirming button
// puts the units into the army.
#include "engine/gui/gui_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/servlang.h"
#include "game/arena/arena_data.h"
#include "game/arena/win_bonus.h"
#include "game/logic/army.h"
#include "game/ui/dprocessing/mb_processing.h"
#include "game/ui/dprocessing/respawn_offer.h"
#include "game/ui/dprocessing/result_processing.h"
#include "game/ui/forms/form_generic.h"
#include "game/ui/ui_text.h"
#include "tests/game/ui/ui_fixture.h"

#include <map>
#include <memory>
#include <string>

namespace respawn_offer_test {

// Each case gives the raw skill parameter and the three results read from it: the text to show and
// the two numbers.
TEST(RespawnPercent, TheTextBeforeTheCommaGivesTheRange) {
    struct case_s {
        const char* pars;
        const char* text;
        std::int32_t low, high;
    };
    // The text is cut at the first comma, then split at its first dash, so "30%%-40%%,x-y" never
    // sees the second dash. A number ends at the first character that does not fit: "x1" gives 0.
    // Without a dash the high end is 0, as for "15%", and a leading dash leaves the low end empty,
    // so "-5%" is 0 and 5 and not a negative number. Hexadecimal is read in both spellings: "0x10"
    // is 16 and "$20" is 32.
    const case_s cases[] = {
        {"10-20%", "10-20%", 10, 20},   {"15%", "15%", 15, 0},        {"20-10%,5", "20-10%", 20, 10},
        {"30%%-40%%,x-y", "30%%-40%%", 30, 40}, {"x1-7", "x1-7", 0, 7}, {"", "", 0, 0},
        {",50", "", 0, 0},             {"-5%", "-5%", 0, 5},         {"0x10-$20", "0x10-$20", 16, 32},
    };
    for (const case_s& c : cases) {
        const respawn_percent_s r = respawn_percent_range(c.pars);
        EXPECT_EQ(r.text, c.text) << c.pars;
        EXPECT_EQ(r.low, c.low) << c.pars;
        EXPECT_EQ(r.high, c.high) << c.pars;
    }
}

// The draw's expectation computed apart: one step of the state, its mix,
// the high half of mix x n.
std::int32_t expected_draw(std::int64_t low, std::int64_t high, std::uint32_t state) {
    // Unsigned 32-bit arithmetic, so the step wraps round without undefined behaviour.
    const std::uint32_t next = state * 1664525u + 1013904223u;
    // Counted in 64 bits, because the widest range holds 2^32 values and would not fit in 32. A
    // range written backwards gives n = 1: for 20 and 10 it is max(20, 10) - 20 + 1.
    const std::uint64_t n = static_cast<std::uint64_t>(std::max(low, high) - low + 1);
    // The high half of the product lies in 0..n-1. For 10 to 20, n is 11, and a mixed value of
    // 2^31 gives 5, so the draw is 15. With n = 1 the offset is 0 and the low number itself comes
    // out.
    return static_cast<std::int32_t>(low + static_cast<std::int64_t>((servlib::mix_draw(next) * n) >> 32));
}

TEST(RespawnPercent, TheDrawStaysInTheRangeAndAdvancesTheState) {
    // The set covers a normal range, a single value, a reversed range and the full span of 32-bit
    // integers, where a size computed in 32 bits would overflow to 0.
    const respawn_percent_s ranges[] = {respawn_percent_range("10-20%"), respawn_percent_range("15%"),
                                        respawn_percent_range("20-10%"),
                                        respawn_percent_range("-2147483648-2147483647")};
    for (const respawn_percent_s& r : ranges) {
        for (std::uint32_t s : {0u, 1u, 77u, 0xFFFFFFFFu, 0x12345678u}) {
            std::uint32_t state = s;
            const std::int32_t p = respawn_draw_percent(r, &state);
            EXPECT_EQ(p, expected_draw(r.low, r.high, s)) << r.text << " " << s;
            // The state moves by exactly one step whatever the range, even where only one result
            // is possible, so the battle's later draws do not depend on the skill's text.
            EXPECT_EQ(state, s * 1664525u + 1013904223u);
            EXPECT_GE(p, r.low);
            // The upper bound takes the larger number, since "15%" yields a high end of 0, below
            // its low end.
            EXPECT_LE(p, std::max(r.low, r.high));
        }
    }
    // A single value or a range written backwards gives its first number.
    std::uint32_t state = 5;
    EXPECT_EQ(respawn_draw_percent(respawn_percent_range("15%"), &state), 15);
    EXPECT_EQ(respawn_draw_percent(respawn_percent_range("20-10%"), &state), 20);
}

// Builds the hero's losses. kinds_lost[1] is both the next free line and the final count, so the
// number of lines and the lines themselves cannot drift apart.
battle_losses_s hero_losses(std::initializer_list<std::pair<const char*, std::int32_t>> lines) {
    battle_losses_s losses;
    for (const auto& [name, count] : lines) losses.units.allies[losses.kinds_lost[1]++] = {name, count};
    return losses;
}

TEST(RespawnPick, TheHeaviestKindThatBringsOneBackWins) {
    // "a" and "c" weigh the same to test ties, "free" weighs nothing, and "huge" drives the
    // products beyond 32 bits.
    const std::map<std::string, std::int32_t> leads = {{"a", 10}, {"b", 50}, {"c", 10}, {"free", 0}, {"huge", 2000000000}};
    // An empty result means a kind without data, which is not the same as "free" with its known
    // value of 0; the cases below expect both to be passed over.
    const respawn_lead_fn lead = [&](const std::string& unit) -> std::optional<std::int32_t> {
        const auto it = leads.find(unit);
        if (it == leads.end()) return std::nullopt;
        return it->second;
    };
    struct case_s {
        battle_losses_s losses;
        std::int32_t percent;
        const char* unit;  // null: no offer
        std::int32_t count;
    };
    // The count is lost x percent / 100, rounded down. Four b at 30 give 1, so b now beats a.
    // Seven a at 15 give 105 / 100 = 1, but at 14 only 98 / 100 = 0 and no offer. A percent of
    // zero or less brings nobody back. In the last case 2000000000 x 2000000000 / 100 is far above
    // the 32-bit limit, and the count stops at 2147483647.
    const case_s cases[] = {
        // B weighs more but 3 x 30 / 100 is 0: A stays.
        {hero_losses({{"a", 10}, {"b", 3}}), 30, "a", 3},
        {hero_losses({{"a", 10}, {"b", 4}}), 30, "b", 1},
        // Equal weights: the earlier line.
        {hero_losses({{"a", 10}, {"c", 10}}), 30, "a", 3},
        {hero_losses({{"c", 10}, {"a", 10}}), 30, "c", 3},
        // No arena parameters, no leadership: passed over.
        {hero_losses({{"ghost", 100}, {"free", 100}}), 50, nullptr, 0},
        {hero_losses({{"ghost", 100}, {"a", 7}}), 15, "a", 1},
        {hero_losses({{"a", 7}}), 14, nullptr, 0},
        {hero_losses({{"a", 7}}), 0, nullptr, 0},
        {hero_losses({{"a", 7}}), -50, nullptr, 0},
        {hero_losses({}), 100, nullptr, 0},
        // 64-bit products clamped: no wrap to a small or negative weight.
        {hero_losses({{"huge", 2000000000}, {"a", 2000000000}}), 100, "huge", 2000000000},
        {hero_losses({{"a", 2000000000}}), 2000000000, "a", 2147483647},
    };
    for (const case_s& c : cases) {
        const std::optional<respawn_pick_s> pick = respawn_pick(c.losses, c.percent, lead);
        if (c.unit == nullptr) {
            EXPECT_FALSE(pick.has_value()) << c.losses.units.allies[0].name << " " << c.percent;
            continue;
        }
        ASSERT_TRUE(pick.has_value()) << c.unit << " " << c.percent;
        EXPECT_EQ(pick->unit, c.unit);
        EXPECT_EQ(pick->count, c.count) << c.unit;
    }
    // Lines beyond kinds_lost or with an empty name do not count.
    battle_losses_s stale = hero_losses({{"a", 10}});
    // The count of lines stays 1, so this second line is left over data; at 50 percent it would
    // otherwise bring back 50. Clearing the name of the first line then leaves nothing to pick.
    stale.units.allies[1] = {"b", 100};
    stale.units.allies[0].name.clear();
    EXPECT_FALSE(respawn_pick(stale, 50, lead).has_value());
}

TEST(RespawnBoxText, PlaceholdersAreReplacedInOrderEverywhere) {
    // The unit's name appears in two forms: as the label "cpsn_" plus the name, and as a picture
    // file with ".png". Every occurrence is replaced, as the second <count> shows.
    EXPECT_EQ(ui_shell::narrow(respawn_box_text(u"<count> <name> <uimg> (<perc>) <count>", 3, "bowman", "10-20%")),
              "3 <label=cpsn_bowman> <imu=bowman.png> (10-20%) 3");
    // A percent text holding a later placeholder is not replaced again;
    // an earlier one is.
    EXPECT_EQ(ui_shell::narrow(respawn_box_text(u"<perc>", 1, "x", "<count>")), "<count>");
    // The name is put in before <perc> is looked for, so a name that reads "<perc>" is itself
    // replaced by the 9.
    EXPECT_EQ(ui_shell::narrow(respawn_box_text(u"<name>", 1, "<perc>", "9")), "<label=cpsn_9>");
    EXPECT_EQ(ui_shell::narrow(respawn_box_text(u"", 1, "x", "9")), "");
}

using uitest::GenericFormsTest;

// A won battle on the result-dialog opener with a hero who has the skill.
class RespawnOffer : public GenericFormsTest {
protected:
    // The bonus is counted by references, so the fixture gives up its own with release() instead
    // of deleting the object.
    void TearDown() override {
        if (bonus != nullptr) bonus->release();
        GenericFormsTest::TearDown();
    }
    // Sets up the UI, the skill's data, a hero and two unit kinds. A skill_level of 0 leaves the
    // skill unset altogether.
    UI_Game_c& start(std::int32_t skill_level = 1) {
        use_screen_1024();
        add("plain.txt",
            "gui_begin 1024 768\ngui_object_begin simple_text\ngui_object_name title_text\n"
            "gui_object_position 100 50 300 30\ngui_object_end\ngui_end\n");
        // Level 1 offers a range followed by a second parameter that must not show up in the
        // percent text. Level 2 is a single value, so its draw is 30 whatever the state. There is
        // no level 3.
        add("skills.txt",
            "0 {\n  resurrection {\n    pos=0,0\n    levels {\n      1 {\n        pars=10-20%,3\n      }\n"
            "      2 {\n        pars=30%\n      }\n    }\n  }\n}\n");
        UI_Game_c& ui = start_ui("forms {\nmap {\nform=map\n}\nvictory_few {\nform=dialog\nui=plain.txt\n}\n"
                                 "message_box {\nform=mb\nui=plain.txt\n}\n}\n"
                                 "mbox {\ndefault=0,0,0,0,1,1,1,1\nwarning=0,0,0,0,1,1,1,1\n}\n");
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        auto made = std::make_unique<uitest::script_session_s>();
        session = made.get();
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        if (skill_level != 0) session->hero->set_skill("resurrection", skill_level);
        // The weights for the pick come from "leadership" under "arena_params" of each unit: 10
        // for a bowman, 50 for a knight. They have nothing to do with the hero's own leadership.
        for (const auto& [name, lead] : {std::pair<const char*, int>{"bowman", 10}, {"knight", 50}}) {
            auto* definition = new servlib::storage_folder_c(name);
            auto* params = new servlib::storage_folder_c("arena_params");
            params->add(new servlib::storage_int_c("leadership", lead));
            definition->add(params);
            core->atoms.insert_owned(name, definition);
        }
        // Uses all four placeholders, so one look at the box text checks every replacement.
        core->language->set_label(nullptr, u"necromancy_yesno",
                                  servlib::lang_str_t(u"Raise <count> <name> <uimg> (<perc>)?"));
        return ui;
    }
    // The hero lost `lost` bowmen; the battle's state is `state`.
    victory_processing_c* win(UI_Game_c& ui, std::int32_t lost, std::uint32_t state) {
        // Losses are the difference between the two armies. Two bowmen survive, so `lost` + 2
        // before and 2 after make exactly `lost`.
        battle.armies_before.allies[0] = {"bowman", lost + 2};
        battle.armies_after.allies[0] = {"bowman", 2};
        battle.seed2 = state;
        if (bonus != nullptr) bonus->release();
        bonus = new win_arena_bouns_s(WIN_BONUS_VICTORY, battle.armies_before, battle.armies_after);
        battle_dialogs_port().open_result(battle, "victory_few", true, bonus);
        return dynamic_cast<victory_processing_c*>(ui.find_info_container("vic"));
    }
    // A state whose draw over 10..20 gives p (searched with the draw's
    // expectation).
    static std::uint32_t state_for(std::int32_t p) {
        for (std::uint32_t s = 0; s < 100000; ++s)
            if (expected_draw(10, 20, s) == p) return s;
        ADD_FAILURE() << "no state for " << p;
        return 0;
    }
    // Changes the named slots only; other stacks the hero has stay as they are. Nothing reaches
    // the hero before write_back().
    void set_army(std::initializer_list<std::pair<int, std::pair<const char*, int>>> slots) {
        army_c army;
        army.attach(session->hero);
        for (const auto& [slot, stack] : slots) army.set_slot(slot, stack.first, stack.second, false);
        army.write_back();
    }
    // Reads through a newly attached army each time, so it sees what the confirmed box has stored.
    // An empty slot reads as an empty name.
    std::pair<std::string, std::int32_t> slot(int i) {
        army_c army;
        army.attach(session->hero);
        std::string name;
        std::int32_t count = 0;
        army.get_slot(i, &name, &count);
        return {name, count};
    }
    // The queue still owns the request that is returned, so the pointer must not be used after the
    // queue is cleared or replayed. Null means that no offer is waiting.
    const show_me_da_respawn_dlg_c* queued(UI_Game_c& ui) {
        const show_me_da_respawn_dlg_c* found = nullptr;
        for (const auto& entry : ui.message_queue())
            if (auto* offer = dynamic_cast<const show_me_da_respawn_dlg_c*>(entry.get())) found = offer;
        return found;
    }
    // Takes the next queued request and lets its countdown run.
    void run_next(UI_Game_c& ui) {
        // A failed assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(ui.replay_message_queue());
        core->realtime_timers.update(0.002);
    }
    uitest::script_session_s* session = nullptr;
    location_arena_data_c battle{nullptr, "arena"};
    // The fixture's own counted reference, given up by the next win() or by TearDown.
    win_arena_bouns_s* bonus = nullptr;
};

// Walks through every percent that level 1 can draw. Seven bowmen at 14 percent are 98 / 100 = 0,
// so no offer; from 15 (105 / 100) up to 20 (140 / 100) it is exactly one.
TEST_F(RespawnOffer, SevenLostAtTenToTwentyPercentOffersOneFromFifteenOn) {
    UI_Game_c& ui = start();
    for (std::int32_t p = 10; p <= 20; ++p) {
        // Without this the offer from the round before would still be found in the queue.
        ui.clear_message_queue();
        const std::uint32_t state = state_for(p);
        ASSERT_NE(win(ui, 7, state), nullptr);
        // The draw advanced the battle's own sequence.
        EXPECT_EQ(battle.seed2, state * 1664525u + 1013904223u) << p;
        ui.close_forms_except(nullptr);
        const show_me_da_respawn_dlg_c* offer = queued(ui);
        if (p < 15) {
            EXPECT_EQ(offer, nullptr) << p;
            continue;
        }
        ASSERT_NE(offer, nullptr) << p;
        EXPECT_EQ(offer->priority, 10);
        EXPECT_EQ(offer->unit(), "bowman");
        EXPECT_EQ(offer->count(), 1);
        EXPECT_EQ(offer->percent_text(), "10-20%");
    }
}

// A hundred lost bowmen would bring back at least ten at the lowest percent, so a missing offer
// can only be due to the skill or the hero.
TEST_F(RespawnOffer, NoSkillNoSkillLevelRecordOrNoHeroMakesNoOffer) {
    UI_Game_c& ui = start(0);
    // Level 3 has no record in the skill's data.
    for (const std::int32_t level : {0, -1, 3}) {
        session->hero->set_skill("resurrection", level);
        const std::uint32_t state = 1;
        ASSERT_NE(win(ui, 100, state), nullptr);
        ui.close_forms_except(nullptr);
        EXPECT_EQ(queued(ui), nullptr) << level;
        // Nothing was drawn.
        EXPECT_EQ(battle.seed2, state) << level;
    }
    // The counter-check: with a level that has data, the same battle does make an offer, so the
    // empty results above were not caused by the setup.
    session->hero->set_skill("resurrection", 2);
    ASSERT_NE(win(ui, 100, 1), nullptr);
    ui.close_forms_except(nullptr);
    EXPECT_NE(queued(ui), nullptr);
    ui.clear_message_queue();
    // The hero goes last, since the skill is set on him in the steps before.
    session->hero = nullptr;
    ASSERT_NE(win(ui, 100, 1), nullptr);
    ui.close_forms_except(nullptr);
    EXPECT_EQ(queued(ui), nullptr);
}

TEST_F(RespawnOffer, TheBoxUsesTheFirstEmptyOrMatchingSlotAndOkFillsIt) {
    UI_Game_c& ui = start(2);  // 30 %
    // Slot 2 is the first empty one and comes before slot 4, which already holds bowmen. The lower
    // slot wins, so the two stacks are not merged.
    set_army({{1, {"knight", 5}}, {4, {"bowman", 2}}, {3, {"knight", 1}}});
    ASSERT_NE(win(ui, 10, 1), nullptr);
    ui.close_forms_except(nullptr);
    ASSERT_NE(queued(ui), nullptr);
    run_next(ui);
    game_form_c* box = ui.find_form("message_box");
    ASSERT_NE(box, nullptr);
    auto* mb = dynamic_cast<mb_processing_c*>(box->processor());
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(ui_shell::narrow(mb->style()), "warning");
    EXPECT_EQ(ui_shell::narrow(mb->text()), "Raise 3 <label=cpsn_bowman> <imu=bowman.png> (30%)?");
    EXPECT_NE(ui.pause_flags & show_me_da_respawn_dlg_c::kBoxPause, 0u);
    // The army changes while the box is open: the promised stack wins.
    set_army({{2, {"knight", 9}}});
    EXPECT_TRUE(box->input(true, 13, game_form_generic_c::kScanEnter));
    // The slot was chosen when the box opened and is not looked for again. The nine knights placed
    // there since then are replaced by the three bowmen, and slot 4 keeps its two.
    EXPECT_EQ(slot(2), (std::pair<std::string, std::int32_t>{"bowman", 3}));
    EXPECT_EQ(slot(4), (std::pair<std::string, std::int32_t>{"bowman", 2}));
    EXPECT_EQ(ui.find_form("message_box"), nullptr);
    ui.delete_marked_frames();
}

// Here slot 1 holds the same kind, so it is chosen ahead of the empty slots after it. Escape must
// leave the army as it was, and only then is the same offer accepted.
TEST_F(RespawnOffer, AMatchingStackGrowsAndDecliningChangesNothing) {
    UI_Game_c& ui = start(2);
    set_army({{1, {"bowman", 4}}});
    ASSERT_NE(win(ui, 10, 1), nullptr);
    ui.close_forms_except(nullptr);
    run_next(ui);
    game_form_c* box = ui.find_form("message_box");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->input(true, 27, game_form_generic_c::kScanEscape));
    EXPECT_EQ(slot(1), (std::pair<std::string, std::int32_t>{"bowman", 4}));
    for (int i = 2; i <= 10; ++i) EXPECT_EQ(slot(i).first, "") << i;
    ui.delete_marked_frames();

    // The same offer accepted: slot 1 holds the sum.
    ASSERT_NE(win(ui, 10, 1), nullptr);
    ui.close_forms_except(nullptr);
    ui.set_flag_bits(UI_Game_c::kQueuedBoxShowing, false);
    run_next(ui);
    box = ui.find_form("message_box");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->input(true, 13, game_form_generic_c::kScanEnter));
    // Three of ten lost bowmen at 30 percent join the four already there.
    EXPECT_EQ(slot(1), (std::pair<std::string, std::int32_t>{"bowman", 7}));
    ui.delete_marked_frames();
}

// A request after the offer, to see the queue go on.
class after_offer_c final : public post_levelup_commands_c {
public:
    // The 30 puts this request behind the offer, whose priority is 10, although the test queues it
    // first. `runs` must outlive the request, which keeps only the pointer.
    explicit after_offer_c(int* runs) : post_levelup_commands_c(30), runs_(runs) {}
    void run() override { ++*runs_; }

private:
    int* runs_;
};

// An offer that finds no room must not hold up the queue. The first replay takes the offer and
// shows nothing; the second one reaches the request behind it.
TEST_F(RespawnOffer, SevenFullSlotsShowNoBoxAndTheNextRequestRuns) {
    UI_Game_c& ui = start(2);
    // Slots 8..10 are free but not offered.
    set_army({{1, {"knight", 1}}, {2, {"knight", 1}}, {3, {"knight", 1}}, {4, {"knight", 1}},
              {5, {"knight", 1}}, {6, {"knight", 1}}, {7, {"knight", 1}}});
    int runs = 0;
    ui.queue_message_box(std::make_unique<after_offer_c>(&runs));
    ASSERT_NE(win(ui, 10, 1), nullptr);
    ui.close_forms_except(nullptr);
    run_next(ui);
    EXPECT_EQ(ui.find_form("message_box"), nullptr);
    // With this flag left set, the UI would still count a queued box as showing although none was
    // opened.
    EXPECT_EQ(ui.flags() & UI_Game_c::kQueuedBoxShowing, 0u);
    EXPECT_EQ(runs, 0);
    run_next(ui);
    EXPECT_EQ(runs, 1);
    // The three returning bowmen are not moved to the free slots beyond 7 either.
    for (int i = 8; i <= 10; ++i) EXPECT_EQ(slot(i).first, "") << i;
}

}  // namespace respawn_offer_test

// The map screen's command line: each command's effect on the hero (name,
// experience, counters, army), its word-count and case rules, the cheat
// log it leaves in the game variables, the tones of "beep" and the end
// through the crash path of "crash".
#include "game/army/item_table.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/logic/item_containers.h"
#include "game/logic/logic_var.h"
#include "engine/zv/log.h"
#include "platform/win/system.h"
#include "game/ui/forms/form_arena.h"
#include "tests/game/ui/ui_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ui_console_test {

// Session double that owns a real unit registry and Lua state, so commands act on a live hero.
// Members are destroyed in reverse order, so the registry and its units go before the Lua state
// declared above it.
struct located_session_s final : session_port_c {
    lua_funcset_c* lua_state() override { return &lua; }
    logic_unit_c* get_hero_lu() override { return hero; }
    lu_storage_c* units() override { return &registry; }
    const char* current_location_name() const override { return location.c_str(); }
    lua_funcset_c lua;
    lu_storage_c registry;
    // Borrowed from the registry, which owns the unit. Setting it to null gives a session without
    // a hero, while the unit itself lives on.
    logic_unit_c* hero = nullptr;
    // Becomes the name of each cheat log entry; a test changes it to move the hero to another
    // place.
    std::string location = "map01";
};

class Console : public uitest::UiTest {
protected:
    // The template registry holds a plain pointer to the table, and the fixture's members die only
    // after TearDown, so the pointer is cleared while the table still exists.
    void TearDown() override {
        army_item_templates().set_table(nullptr);
        UiTest::TearDown();
    }
    // Must run first in each test: session is null until then, and hero() and count() go through
    // it. The experience settings make each next level cost 100, which the level-up numbers rest
    // on.
    UI_Game_c& start() {
        UI_Game_c& ui = start_ui(config("", "exptable=100\nnextexp=100,0\n"));
        auto made = std::make_unique<located_session_s>();
        // The plain pointer is taken before ownership moves to the core; the move leaves the
        // object where it is, so the pointer stays good as long as the core keeps this session.
        session = made.get();
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        table = uitest::install_item_table(
            "experience {\n}\nmoney {\n}\nmana {\n}\nrage {\n}\ncrystals {\n}\nleadership {\n}\n"
            "rune_might {\n}\nrune_mind {\n}\nrune_magic {\n}\n");
        // Called only once the item table is in place; the magicbook test keeps the same order
        // when it swaps the table.
        session->hero->items_var();
        return ui;
    }
    logic_unit_c& hero() { return *session->hero; }
    // Dereferences the hero, so it can't be used after a test has set session->hero to null.
    std::int32_t count(const char* item) { return hero().item_count_by_name(item); }
    static std::vector<std::string> words(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }
    // The cheat log's entries as "name=value".
    std::vector<std::string> cheat_log(UI_Game_c& ui) {
        std::vector<std::string> out;
        // A missing folder counts as an empty log, so a test that expects no entries passes
        // whether or not the folder was ever made.
        servlib::storage_folder_c* log = ui.game_vars().find_folder("cheatlog");
        if (log == nullptr) return out;
        // Walks by index, not by name, because several entries carry the same location name and a
        // lookup by name could not tell them apart.
        for (std::uint32_t i = 0; i < log->count(); ++i)
            out.push_back(std::string(log->get(i)->name().c_str()) + "=" + log->get(i)->get_str().c_str());
        return out;
    }
    located_session_s* session = nullptr;
    std::unique_ptr<item_table_c> table;
};

TEST_F(Console, LevelUpTakesOneToThirtyNextThresholdsAndLogsItself) {
    UI_Game_c& ui = start();
    ui.docmd(words({"LEVELUP", "50"}));
    EXPECT_EQ(count("experience"), 3000);  // 30 levels of 100 at most
    // Without a number one level is taken: 3000 + 100 = 3100. Text that is no number, as "x"
    // below, counts as one level too.
    ui.docmd(words({"levelup"}));
    EXPECT_EQ(count("experience"), 3100);
    ui.docmd(words({"levelup", "x"}));
    EXPECT_EQ(count("experience"), 3200);
    // The log keeps the words as typed: upper case stays, and the amount is the 50 asked for, not
    // the 30 levels granted.
    EXPECT_EQ(cheat_log(ui), std::vector<std::string>({"map01=day/0/cmd/LEVELUP/50", "map01=day/0/cmd/levelup",
                                                       "map01=day/0/cmd/levelup/x"}));
}

TEST_F(Console, CountersClampTheirAmountsAndMoneyNeverGoesBelowZero) {
    UI_Game_c& ui = start();
    ui.docmd(words({"money", "200"}));
    // 200 - 1000 would be -800; the counter stops at 0.
    ui.docmd(words({"money", "-1000"}));
    EXPECT_EQ(count("money"), 0);
    ui.docmd(words({"money"}));  // one argument exactly
    ui.docmd(words({"exp", "-5"}));
    EXPECT_EQ(count("experience"), 0);
    // The command is "crystal" but the item it changes is "crystals". The 20000 is cut to 10000.
    ui.docmd(words({"crystal", "20000"}));
    EXPECT_EQ(count("crystals"), 10000);
    // One command adds the same amount to all three rune counters.
    ui.docmd(words({"rune", "7"}));
    EXPECT_EQ(std::vector<int>({count("rune_might"), count("rune_mind"), count("rune_magic")}),
              std::vector<int>({7, 7, 7}));
    ui.docmd(words({"leadership", "many"}));  // no number: 0
    EXPECT_EQ(count("leadership"), 0);
    // With an amount, mana raises the limit along with the count, both cut to 10000. The bare
    // command below relies on that limit.
    ui.docmd(words({"mana", "20000"}));
    EXPECT_EQ(std::vector<int>({count("mana"), hero().item_limit_by_name("mana")}), std::vector<int>({10000, 10000}));
    hero().item_count_change_by_name("mana", 3);
    ui.docmd(words({"Mana"}));
    EXPECT_EQ(count("mana"), 10000);  // refilled to its limit
    const std::vector<std::string> log = cheat_log(ui);
    EXPECT_EQ(log.size(), 8u);  // every change, "exp -5" included; not "money" alone
    // Third entry, after the two money changes: it is logged though the experience stayed at 0.
    EXPECT_EQ(log[2], "map01=day/0/cmd/exp/-5");
}

TEST_F(Console, NamesTakeTheRestOfTheWordsAndTheArmyDoublesItsSlots) {
    UI_Game_c& ui = start();
    // The words after the command are joined with single spaces, and the result goes both to the
    // start parameters and to the hero's "name" variable.
    ui.docmd(words({"name", "Olaf", "the", "Red"}));
    EXPECT_EQ(ui.start_params.hero_name, u"Olaf the Red");
    ASSERT_NE(hero().vars().find("name"), nullptr);
    EXPECT_EQ(std::u16string(hero().vars().find("name")->get_string(&hero()).c_str()), u"Olaf the Red");
    // With no words left to join, the name becomes empty instead of being kept.
    ui.docmd(words({"NAME"}));
    EXPECT_EQ(ui.start_params.hero_name, u"");
    ui.docmd(words({"petname", "Rex"}));
    ui.docmd(words({"nickname", "Bold"}));
    EXPECT_EQ(ui.start_params.pet_name + u"/" + ui.start_params.nickname, u"Rex/Bold");
    EXPECT_TRUE(cheat_log(ui).empty());  // names are not logged

    uitest::set_army(&hero(), {{"knight", 3}, {"", 0}, {"archer", 5}, {"peasant", 7}, {"bowman", 2}});
    // 9 lies past the five slots, and the last one is doubled: bowman 2 becomes 4, the rest stay.
    ui.docmd(words({"doublearmy", "9"}));
    EXPECT_EQ(uitest::army_text_of(&hero()), "knight|3|||archer|5|peasant|7|bowman|4");
    // Without a slot number each filled slot doubles, bowman from the 4 left by the call above to
    // 8. The empty second slot stays empty and in place.
    ui.docmd(words({"doublearmy"}));
    EXPECT_EQ(uitest::army_text_of(&hero()), "knight|6|||archer|10|peasant|14|bowman|8");
    const std::vector<std::string> log = cheat_log(ui);
    // One entry for the single slot plus four for the filled ones; the empty slot logs nothing.
    // Each entry ends with the unit and its new count.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], "map01=day/0/cmd/doublearmy/9/bowman/4");
    EXPECT_EQ(log[1], "map01=day/0/cmd/doublearmy/knight/6");
}

TEST_F(Console, FpsIsExactTheHerolessCommandsDoNothingAndBeepLogsFourTones) {
    UI_Game_c& ui = start();
    const std::uint32_t flags = core->flags;
    // Unlike the other commands, "fps" is matched by exact case, so the capitals leave the flags
    // alone. The lower-case word flips bit 28, and a second call flips it back.
    ui.docmd(words({"FPS"}));
    EXPECT_EQ(core->flags, flags);
    ui.docmd(words({"fps"}));
    EXPECT_EQ(core->flags, flags ^ (1u << 28));
    ui.docmd(words({"fps"}));
    EXPECT_EQ(core->flags, flags);

    // Each tone comes out as a line on standard error here, so capturing it checks the four tones
    // and their order.
    testing::internal::CaptureStderr();
    ui.docmd(words({"Beep"}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Beep 1500 50\nBeep 3000 50\nBeep 4500 50\nBeep 1500 50\n");

    session->hero = nullptr;
    // Known commands, an unknown one and then an empty word list must all pass without a hero. The
    // log check at the end also covers "fps" and "beep" above, which log nothing.
    for (const char* command : {"money", "levelup", "name", "doublearmy", "mana", "unknown"})
        ui.docmd(words({command, "5"}));
    ui.docmd({});
    EXPECT_TRUE(cheat_log(ui).empty());
}

TEST_F(Console, EntriesOfOneLocationStandSideBySide) {
    UI_Game_c& ui = start();
    ui.log_cheat(words({"a"}));
    session->location = "map02";
    ui.log_cheat(words({"b", "c"}));
    session->location = "map01";
    ui.log_cheat(words({"d"}));
    // The second map01 entry is appended after map02; it neither replaces the first nor joins it.
    EXPECT_EQ(cheat_log(ui), std::vector<std::string>({"map01=day/0/cmd/a", "map02=day/0/cmd/b/c", "map01=day/0/cmd/d"}));
}

// "magicbook" fills the spell book (adventure spells only as scrolls), and
// "item" gives plain items only: no spell, no excluded definition bit, no
// unknown name; both with exactly their word counts.
TEST_F(Console, MagicbookFillsTheBookAndItemGivesOnlyPlainItems) {
    UI_Game_c& ui = start();
    // Property names p0..p31, so "propbits=p<k>" sets bit k.
    const std::string items =
        "experience {\n}\nfire {\ncategory=s\nschool=1\n}\ntrip {\ncategory=s\nschool=5\n}\n"
        "sword {\ncategory=o\npropbits=p1,p2\n}\nrelic {\ncategory=o\npropbits=p3\n}\n"
        "bride {\ncategory=o\npropbits=p0\n}\nkey {\ncategory=o\npropbits=p13\n}\n";
    servlib::block_par_c block;
    ASSERT_GT(block.load_from_buffer(items.data(), static_cast<std::uint32_t>(items.size()), false), 0u);
    item_table_c::load_context_s context;
    // Names are added in index order, so the place of a name in the list is its bit number.
    for (int i = 0; i < 32; ++i) context.propbits.add(servlib::storage_name_t(("p" + std::to_string(i)).c_str()));
    table = std::make_unique<item_table_c>();
    table->load(&block, context);
    army_item_templates().set_table(table.get());
    session->hero->items_var();
    const item_template_if_c* templates = item_templates();
    ASSERT_NE(templates, nullptr);
    const item_builder_c* fire = templates->find("fire");
    const item_builder_c* trip = templates->find("trip");

    // The extra word makes the command do nothing, and it is missing from the log checked at the
    // end.
    ui.docmd(words({"magicbook", "now"}));  // one word exactly
    ic_book_c book;
    hero().bind_spell_book(&book);
    EXPECT_EQ(book.spell_count() + book.scroll_count(), 0);
    ui.docmd(words({"MagicBook"}));
    hero().bind_spell_book(&book);
    // fire (school 1) enters the book as a spell and also as scrolls; trip (school 5) comes as
    // scrolls only. Each gets 7 scrolls.
    EXPECT_TRUE(book.has_spell(fire));
    EXPECT_FALSE(book.has_spell(trip));
    ASSERT_TRUE(book.has_scroll(fire) && book.has_scroll(trip));
    EXPECT_EQ(book.scroll_at(book.find_scroll(fire)).count, 7);
    EXPECT_EQ(book.scroll_at(book.find_scroll(trip)).count, 7);
    ui.docmd(words({"magicbook"}));  // nothing more to add, still logged
    hero().bind_spell_book(&book);
    EXPECT_EQ(book.spell_count(), 1);
    EXPECT_EQ(book.scroll_count(), 2);

    // relic (bit 3), bride (bit 0) and key (bit 13) fail on their definition bits, fire on its
    // category, and "nothing" is not in the table. The sword has only bits 1 and 2, so the call
    // after this fails purely on its third word.
    for (const char* name : {"relic", "bride", "key", "fire", "nothing"}) ui.docmd(words({"item", name}));
    ui.docmd(words({"item", "sword", "2"}));
    ic_rucksack_c rucksack;
    hero().bind_rucksack_items(&rucksack);
    EXPECT_EQ(rucksack.get_template_at(0), nullptr);
    ui.docmd(words({"Item", "sword"}));
    hero().bind_rucksack_items(&rucksack);
    EXPECT_EQ(rucksack.get_template_at(0), templates->find("sword"));
    // An empty second place shows that none of the refused calls left anything behind.
    EXPECT_EQ(rucksack.get_template_at(1), nullptr);
    EXPECT_EQ(cheat_log(ui), std::vector<std::string>({"map01=day/0/cmd/MagicBook", "map01=day/0/cmd/magicbook",
                                                       "map01=day/0/cmd/Item/sword"}));
}

// "replay" opens the combat replay only with the game option on: round
// limit 1000 alone, else its argument (0 for text that is no number).
TEST_F(Console, ReplayOpensTheCombatReplayOnlyWithTheOption) {
    UI_Game_c& ui = start();
    game_config_c* config = g_game_config();
    ASSERT_NE(config, nullptr);
    config->save_combat_replay_log = false;
    // The round limit outlives closing the replay, so a value still at 77 proves that the command
    // opened nothing.
    game_form_arena_c::open_replay(77);  // a known limit to see untouched
    game_form_arena_c::close_replay();
    ui.docmd(words({"replay"}));
    EXPECT_EQ(game_form_arena_c::replay_round_limit(), 77);
    config->save_combat_replay_log = true;
    struct case_s {
        std::vector<std::string> command;
        std::int32_t limit;
    };
    for (const case_s& c : {case_s{words({"replay"}), 1000}, case_s{words({"REPLAY", "12"}), 12},
                            case_s{words({"replay", "x"}), 0}}) {
        ui.docmd(c.command);
        // A failed EXPECT lets the test run on, so the replay is still closed and the option
        // switched off again below.
        EXPECT_EQ(game_form_arena_c::replay_round_limit(), c.limit) << c.command.size();
    }
    game_form_arena_c::close_replay();
    config->save_combat_replay_log = false;
    EXPECT_TRUE(cheat_log(ui).empty());
}

// The hero's boats share one owner id: taken from the core's boat counter
// once and kept in "cbbuid"; a kept id is used as it stands. Without a hero
// "boat" does nothing and logs nothing.
TEST_F(Console, TheHerosBoatsShareOneOwnerIdFromTheBoatCounter) {
    UI_Game_c& ui = start();
    // With the counter at 4 the first call takes 5 and stores it; the second returns the stored 5
    // and leaves the counter alone.
    core->uniqs[CORE_UNIQ_LAST_BOAT] = 4;
    EXPECT_EQ(ui.hero_boat_owner_id(), 5u);
    EXPECT_EQ(ui.hero_boat_owner_id(), 5u);
    EXPECT_EQ(ui.stat_get_uint("cbbuid"), 5u);
    EXPECT_EQ(core->uniqs[CORE_UNIQ_LAST_BOAT], 5u);
    // A stored 12 wins over the counter, which stays at 5.
    ui.stat_set_uint("cbbuid", 12);
    EXPECT_EQ(ui.hero_boat_owner_id(), 12u);
    EXPECT_EQ(core->uniqs[CORE_UNIQ_LAST_BOAT], 5u);
    session->hero = nullptr;
    ui.docmd(words({"boat"}));
    EXPECT_TRUE(cheat_log(ui).empty());
}

// Records on standard error as "<level> <channel> <text>".
class stderr_log_c final : public zv::ILogTracer {
public:
    void write(const zv::LogRecord& r) override {
        // A null channel or text is written as an empty string. The converted strings are
        // temporaries that live until the fprintf call has finished.
        std::fprintf(stderr, "%d %s %s\n", static_cast<int>(r.level), platform::toUtf8(r.channel ? r.channel : u"").c_str(),
                     platform::toUtf8(r.text ? r.text : u"").c_str());
    }
};

using ConsoleDeath = Console;

TEST_F(ConsoleDeath, CrashLogsAFatalRecordAndEndsTheProcess) {
    // The threadsafe style starts the test program afresh for the child, which runs this test from
    // its beginning, start() included, up to the death statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    UI_Game_c& ui = start();
    // The sink is built inside the statement, so it exists only in the dying child, whose standard
    // error is matched against the pattern: level 0, channel QXE, then the text.
    EXPECT_DEATH(
        {
            stderr_log_c sink;
            ui.docmd(words({"CRASH"}));
        },
        "0 QXE Manual crash");
}

}  // namespace ui_console_test

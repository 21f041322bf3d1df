// The records table and its files, the score script and the record of a
// finished game, over the real core and game UI (no screens): the player's
// folder is a temporary folder, the game data a temporary data folder.
#include "game/ui/ui_records.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/app_state.h"
#include "game/core/achtung.h"
#include "game/core/my_file.h"
#include "engine/servlib/servlib.h"
#include "tests/game/ui/ui_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using uitest::UiTest;

// UTF-16 LE bytes of the text, with the byte-order mark when asked.
std::string utf16le(const std::u16string& text, bool mark = true) {
    std::string out;
    if (mark) out += "\xFF\xFE";
    // Each unit goes out low byte first: U+0416 becomes 0x16, then 0x04. A character outside the
    // basic plane is already two units in the string, so it needs no case of its own.
    for (const char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// One char becomes one unit, which is right for ASCII alone. Copying by iterators keeps a NUL
// inside the text, and the NUL case further down depends on that.
std::u16string widen_ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// One record sub-block with the fields a test cares about.
std::string record_text(const std::string& name, int score_day, const std::string& picture = "face.png",
                        const std::string& extra = "", int type = 1) {
    // The sub-block has no name before its brace, so several results can simply be joined.
    // score_day is written as game_over_date, and extra must bring its own line end because the
    // closing brace follows it directly.
    return "{\ntype=" + std::to_string(type) + "\nhero_name=" + name + "\nhero_picture=" + picture + "\ngame_over_date=" +
           std::to_string(score_day) + "\n" + extra + "}\n";
}

// The picture is filled in because a row without one counts as empty. The score given here holds
// only until something derives the record, which replaces it with the script's answer.
game_record_s row(const std::u16string& name, std::int32_t score, std::int32_t day, std::int32_t type = 1) {
    game_record_s r;
    r.type = type;
    r.hero_name = name;
    r.hero_picture = "face.png";
    r.score = score;
    r.game_over_date = day;
    return r;
}

// Each test gets its own player folder and file provider on top of the UI fixture. Tests that need
// a score call start_ui() first and then install a script; the order and insert tests work on
// stored scores and need neither.
class RecordsTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The slash is added here because the folder is passed as a prefix for file names.
        set_personal_folder((player.path() + "/").c_str());
        // The data loader reads records.txt through the game's file provider.
        servlib::set_file_provider(std::make_unique<my_file_c>());
    }
    // The provider and the personal folder are global settings, so they are put back before the
    // base fixture goes down. Otherwise the next test could start with a path to a folder that is
    // already deleted.
    void TearDown() override {
        servlib::set_file_provider(nullptr);
        set_personal_folder("");
        UiTest::TearDown();
    }
    // (Re)places a game data file.
    void data_file(const std::string& name, const std::string& bytes) {
        // The old entry has to go first, since a single test may install several scripts under the
        // same name, as the loop over script answers does.
        if (File_c* old = FileFind(name.c_str())) FileRemove(old);
        add(name, bytes);
    }
    // Score = the script's answer for every record.
    void score_script(const std::string& body) { data_file("records_score_calc.txt", body); }
    void write_player_file(const std::string& bytes) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the table can read the whole file straight away.
        std::ofstream(player.at("records.dat"), std::ios::binary) << bytes;
    }
    std::string player_file() const {
        // A missing file leaves the stream failed and gives an empty string, not an error.
        std::ifstream in(player.at("records.dat"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Being a member, the folder exists before SetUp() runs and is removed only after TearDown()
    // has cleared the path to it.
    zvtest::TempFolder player;
};

TEST_F(RecordsTest, TableOrderIsScoreThenGreaterNameByUnsignedUnitsThenEarlierDay) {
    struct Case {
        game_record_s a, b;
        bool before;
    };
    // Pairs given in both directions check that the order is not symmetric. In the third case the
    // greater name wins although its day is later, so the day counts only when score and name are
    // both equal. The last case needs false for equal rows, as a strict order must give.
    const Case cases[] = {
        {row(u"a", 5, 9), row(u"z", 4, 1), true},
        {row(u"z", 4, 1), row(u"a", 5, 9), false},
        {row(u"b", 5, 9), row(u"a", 5, 1), true},
        // 0xFFFF is the greatest unit, not a negative one.
        {row(u"\xFFFF", 5, 9), row(u"z", 5, 1), true},
        {row(u"ab", 5, 1), row(u"a", 5, 1), true},  // a prefix is the smaller name
        {row(u"a", 5, 1), row(u"a", 5, 2), true},
        {row(u"a", 5, 2), row(u"a", 5, 1), false},
        {row(u"a", 5, 1), row(u"a", 5, 1), false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(record_comes_before(cases[i].a, cases[i].b), cases[i].before) << "case " << i;
}

TEST_F(RecordsTest, InsertPlacesAfterEqualRowsRejectsTypeOneAtTheEndAndDemotesTheNewest) {
    game_records_table_s table;
    // Scores run from 100 down to 92, so the table is full and already in order before the first
    // insert.
    for (std::int32_t i = 0; i < 9; ++i) table.rows[static_cast<std::size_t>(i)] = row(u"r", 100 - i, 1);
    // Row 4, with score 96, plays the newest game. The first insert below pushes it to row 5,
    // where its type is checked at the end.
    table.rows[4].type = 2;

    // Equal in all three keys to row 3: goes after it.
    game_record_s same = row(u"r", 97, 1);
    // The title is not part of the order, so it can tell the new row from its equal neighbour.
    same.hero_title = "new";
    EXPECT_EQ(table.insert(same), 4);
    EXPECT_EQ(table.rows[4].hero_title, "new");
    EXPECT_EQ(table.rows[3].hero_title, "");
    EXPECT_EQ(table.rows[5].score, 96) << "the rows below moved down";

    EXPECT_EQ(table.insert(row(u"r", 1, 1, 1)), -1) << "a type 1 record after all nine does not enter";
    // 93 stood in row 7 at first. The insert at 4 moved it to the last row and pushed 92 out, and
    // the refused record changed nothing.
    EXPECT_EQ(table.rows[8].score, 93);

    // Score 1 belongs after all nine rows, so the newest game takes the last row and 93 is lost.
    EXPECT_EQ(table.insert(row(u"late", 1, 1, 2)), 8) << "a newest game always enters";
    EXPECT_EQ(table.rows[8].hero_name, u"late");
    int newest = 0;
    for (const game_record_s& r : table.rows) newest += r.type == 2;
    EXPECT_EQ(newest, 1) << "the old type 2 row became type 1";
    EXPECT_EQ(table.rows[5].type, 1);
}

TEST_F(RecordsTest, SortDerivesEveryRowAndKeepsEqualRowsInOrder) {
    start_ui();
    score_script("function calc_record_score(t) return t.hero_experience end\n");
    game_records_table_s table;
    table.rows[0] = row(u"low", 0, 1);
    table.rows[0].hero_experience = 3;
    table.rows[1] = row(u"high", 0, 1);
    table.rows[1].hero_experience = 30;
    table.rows[2] = row(u"empty", 0, 1);
    // Without a picture the row is empty. Its experience of 99 would put it at the top if the
    // script were asked about it, so its place shows that it was not.
    table.rows[2].hero_picture.clear();
    table.rows[2].hero_experience = 99;
    table.sort();
    EXPECT_EQ(table.rows[0].hero_name, u"high");
    EXPECT_EQ(table.rows[0].score, 30);
    EXPECT_EQ(table.rows[1].score, 3);
    EXPECT_EQ(table.rows[2].hero_name, u"empty") << "an empty row keeps score 0 and sorts by name";
    EXPECT_EQ(table.rows[2].score, 0);
    EXPECT_EQ(table.rows[2].damage_army_share, 0) << "derive leaves an empty row alone";
}

TEST_F(RecordsTest, ScoreScriptAnswersAreTruncatedAndFailuresGiveZero) {
    start_ui();
    struct Case {
        const char* script;
        std::int32_t score;
    };
    // The answer is cut towards zero, not rounded down, so -12.9 gives -12. A numeric string is
    // converted, a missing result gives 0, true gives 1, values outside 32 bits stop at the
    // nearest limit, and not-a-number gives 0. The library case adds 2 + 2 + 1 = 5.
    const Case cases[] = {
        {"function calc_record_score(t) return 12.9 end", 12},
        {"function calc_record_score(t) return -12.9 end", -12},
        {"function calc_record_score(t) return \"42\" end", 42},
        {"function calc_record_score(t) end", 0},
        {"function calc_record_score(t) return true end", 1},
        {"function calc_record_score(t) return 1e30 end", 2147483647},
        {"function calc_record_score(t) return -1e30 end", -2147483647 - 1},
        {"function calc_record_score(t) return 0/0 end", 0},
        // The libraries the script may use are open, io is not.
        {"function calc_record_score(t) return math.floor(2.5) + string.len('ab') + table.getn({1}) end", 5},
        {"function calc_record_score(t) if io then return 1 end return 7 end", 7},
    };
    game_record_s record = row(u"x", 0, 1);
    for (const Case& c : cases) {
        // Each pass replaces the script while the record stays the same, so calc_score() has to
        // use the current script and not keep an earlier one.
        score_script(c.script);
        EXPECT_EQ(record.calc_score(), c.score) << c.script;
    }
}

TEST_F(RecordsTest, NoScriptOrABrokenOneIsLoggedAndScoresZero) {
    start_ui();
    game_record_s record = row(u"x", 0, 1);
    // With no script file the function is never defined, so the call itself fails on a nil value
    // and the score falls back to 0.
    EXPECT_EQ(record.calc_score(), 0);
    EXPECT_TRUE(warned("Error executing lua function 'calc_record_score':\n"
                       "attempt to call a nil value"))
        << (coretest::warnings().empty() ? "" : coretest::warnings().back());
    // Emptied so that the search below can match only what the broken script logs.
    coretest::warnings().clear();
    DAchtungRecentTexts().clear();
    // The missing closing parenthesis is a syntax error on the first line, hence the
    // "calcrecords:1:" in the expected text.
    score_script("function calc_record_score(t return 5 end");
    EXPECT_EQ(record.calc_score(), 0);
    bool named = false;
    // rfind from position 0 checks for a prefix. The rest of the message is Lua's own wording and
    // is left open.
    for (const std::string& w : coretest::warnings()) named |= w.rfind("LUA FILE calcrecords LOAD ERROR!\ncalcrecords:1:", 0) == 0;
    EXPECT_TRUE(named);
}

TEST_F(RecordsTest, IntegersReachTheScriptAsSinglePrecisionFloats) {
    start_ui();
    score_script("function calc_record_score(t) return t.hero_experience - 16777216 + t.hero_level * 1000 end");
    game_record_s record = row(u"x", 0, 1);
    // 16777217 is 2^24 + 1, the first whole number a single-precision float cannot hold. It
    // arrives as 16777216, the difference is 0 and the level adds 3 x 1000. A double would have
    // given 3001.
    record.hero_experience = 16777217;
    record.hero_level = 3;
    EXPECT_EQ(record.calc_score(), 3000) << "16777217 arrives as 16777216";
}

TEST_F(RecordsTest, DeriveComputesSharesAndLevels) {
    UI_Game_c& ui = start_ui();
    score_script("function calc_record_score(t) return 0 end");
    ui.rules.hero_exp = {100, 250, 1000};
    ui.rules.battle_exp = {10, 20};
    // One factor for each difficulty from 0 to 3. The exp row scales the hero's thresholds and the
    // spexp row the pet's.
    ui.rules.difficulty_k[static_cast<std::size_t>(difficulty_row_e::exp)] = {1.0f, 1.5f, 2.0f, 3.0f};
    ui.rules.difficulty_k[static_cast<std::size_t>(difficulty_row_e::spexp)] = {1.0f, 1.0f, 2.0f, 1.0f};

    game_record_s r = row(u"x", 0, 1);
    r.derive();
    // With no damage at all the army and magic shares take this fixed value. The pet's share is
    // what the other two leave of 100: 100 - 1000000 - 1000000 = -1999900.
    EXPECT_EQ(r.damage_army_share, 1000000);
    EXPECT_EQ(r.damage_magic_share, 1000000);
    EXPECT_EQ(r.damage_pet_share, -1999900);
    EXPECT_EQ(r.most_effective_army[0].share, 0.0f);

    struct Level {
        std::int32_t difficulty, experience, level;
    };
    // The level is one more than the number of scaled thresholds reached. Difficulty 1 turns 100,
    // 250 and 1000 into 150, 375 and 1500, so 375 reaches two of them and gives level 3.
    const Level levels[] = {
        {1, 375, 3},    // round(1.5 x 250) = 375 reached: past threshold 2
        {1, 374, 2},    // one less
        {1, 149, 1},    // below round(1.5 x 100)
        {1, 1500, 4},   // at or above every threshold: n + 1
        {9, 375, 2},    // a difficulty beyond 3 reads as 3: 300 reached, 750 not
        {-4, 100, 2},   // below 0 reads as 0: 100 reached
    };
    // The same record is derived again and again, so the level must come from the current
    // experience and not build on the previous result.
    for (const Level& l : levels) {
        r.game_difficult = l.difficulty;
        r.hero_experience = l.experience;
        r.derive();
        EXPECT_EQ(r.hero_level, l.level) << l.difficulty << " " << l.experience;
    }
    EXPECT_EQ(ui.start_params.difficulty, 0) << "the game's own difficulty is untouched";

    r.game_difficult = 2;
    r.pet_info = 40;
    r.damage_army = 300;
    r.damage_magic = 100;
    r.damage_pet = 200;
    // The fields are name, number bought, share and damage. The share starts at 0 because derive()
    // fills it in.
    r.most_effective_army[0] = {"archer", 3, 0.0f, 100};
    r.derive();
    EXPECT_EQ(r.pet_level, 3) << "2 x 20 = 40 reached";
    // The total is 600: army 300 / 600 gives 50, magic 100 / 600 gives 16.7 and rounds to 17, and
    // the pet gets the remaining 33, so the three add up to 100.
    EXPECT_EQ(r.damage_army_share, 50);
    EXPECT_EQ(r.damage_magic_share, 17);
    EXPECT_EQ(r.damage_pet_share, 33);
    // A unit's share is measured against the army's damage, 100 of 300, and not against the total
    // of 600.
    EXPECT_FLOAT_EQ(r.most_effective_army[0].share, 100.0f / 3.0f);
}

TEST_F(RecordsTest, PlayerFileWriteReadWriteIsByteIdenticalWithKeysInOrder) {
    start_ui();
    // The score follows hero_rank, so the ranks set below decide the order of the rows when the
    // file is read back.
    score_script("function calc_record_score(t) return t.hero_rank end");
    game_records_table_s table;
    game_record_s a = row(u"Ann \x0416", 0, 4, 2);
    a.hero_rank = 70;
    a.medals = "m1.png/2/m2.png/0";
    a.pet_name = u"Rex";
    a.hero_title = "Lord";
    a.hero_heraldry = "h.png";
    a.damage_army = -5;
    a.pet_info = 12;
    // The units stand in falling order of damage. Loading sorts them that way, so any other order
    // here would change the bytes of the second write.
    a.most_effective_army[0] = {"knight", 2, 0.0f, 900};
    a.most_effective_army[1] = {"archer", 0, 0.0f, 40};
    table.rows[0] = a;
    table.rows[1] = row(u"Bob", 0, 2, 1);
    table.rows[1].hero_rank = 5;
    // Type 0 marks a preset row, which saving must leave out.
    table.rows[2] = row(u"Preset", 0, 1, 0);
    table.rows[2].hero_rank = 50;
    table.selslot = 0;
    ASSERT_TRUE(table.save_player_file());
    const std::string first = player_file();
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first.substr(0, 2), "\xFF\xFE");
    // The temporary file must be gone after a successful save.
    EXPECT_FALSE(std::filesystem::exists(player.at("records.dat.tmp")));

    // Keys in the file's order, presets never written.
    std::u16string text;
    // Starts after the two mark bytes and joins low and high byte. The casts to unsigned char
    // matter, since a byte of 0x80 or more could otherwise be negative and spoil the upper bits.
    for (std::size_t i = 2; i + 1 < first.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(first[i]) |
                                             static_cast<unsigned char>(first[i + 1]) << 8));
    EXPECT_EQ(text.find(u"Preset"), std::u16string::npos);
    const char16_t* keys[] = {u"type=",         u"hero_name=",    u"hero_class=",   u"hero_picture=",
                              u"hero_title=",   u"hero_rank=",    u"hero_heraldry=", u"hero_experience=",
                              u"game_over_date=", u"quests_completed=", u"damage_pet=", u"medals=",
                              u"pet_name=",     u"game_difficult=", u"play_time=",  u"most_effective_army0=",
                              u"most_effective_army6=", u"pet_info="};
    std::size_t at = 0;
    for (const char16_t* key : keys) {
        // Searching on from the previous hit checks the order of the keys as well as their
        // presence.
        const std::size_t found = text.find(key, at);
        ASSERT_NE(found, std::u16string::npos) << std::string(key, key + std::char_traits<char16_t>::length(key));
        at = found;
    }
    // A unit is written as name, bought and damage. Its share is left out because it is derived
    // again on loading.
    EXPECT_NE(text.find(u"most_effective_army0=knight,2,900"), std::u16string::npos);
    // An unused unit slot is still written, with an empty name and zeros.
    EXPECT_NE(text.find(u"most_effective_army2=,0,0"), std::u16string::npos);
    EXPECT_NE(text.find(u"damage_army=-5"), std::u16string::npos);
    EXPECT_NE(text.find(u"selslot=0"), std::u16string::npos);

    game_records_table_s back;
    back.load_player_file();
    EXPECT_EQ(back.rows[0].hero_name, u"Ann \x0416");
    EXPECT_EQ(back.rows[0].score, 70);
    EXPECT_EQ(back.rows[0].type, 2);
    EXPECT_EQ(back.rows[0].medals, "m1.png/2/m2.png/0");
    EXPECT_EQ(back.rows[0].most_effective_army[1].name, "archer");
    EXPECT_EQ(back.rows[1].hero_name, u"Bob");
    EXPECT_FALSE(back.rows[2].present());
    ASSERT_TRUE(back.save_player_file());
    EXPECT_EQ(player_file(), first);
}

TEST_F(RecordsTest, LoadMergesPresetsWithThePlayersPresentRowsAndSelectsTheNewest) {
    start_ui();
    score_script("function calc_record_score(t) return t.hero_rank end");
    std::string presets;
    // The ranks rise with the index, so the unread tenth preset, with 90, would head the table if
    // it were read. Each preset also claims type 2, which must not make it the newest game.
    for (int i = 0; i < 10; ++i)
        presets += "preset" + std::to_string(i) + " {\ntype=2\nhero_name=P" + std::to_string(i) +
                   "\nhero_picture=p.png\nhero_rank=" + std::to_string(10 * i) + "\n}\n";
    data_file("records.txt", presets);
    // Ghost has the highest rank but no picture, so its absence shows that the merge goes by the
    // picture and not by the score.
    write_player_file(utf16le(widen_ascii(record_text("Mine", 3, "m.png", "hero_rank=45\n", 2) +
                                          record_text("Old", 2, "o.png", "hero_rank=85\n") +
                                          record_text("Ghost", 1, "", "hero_rank=1000\n") + "selslot=7\n")));
    game_records_table_s table;
    table.load();
    // Presets 0..8 (scores 0..80), the tenth never read; Old (85) first,
    // Mine (45) between 50 and 40, the empty-picture row not merged.
    EXPECT_EQ(table.rows[0].hero_name, u"Old");
    EXPECT_EQ(table.rows[0].type, 1);
    EXPECT_EQ(table.rows[1].hero_name, u"P8");
    EXPECT_EQ(table.rows[1].type, 0) << "a preset's own type is ignored";
    // The merged scores are 85, 80, 70, 60, 50, 45, 40, 30 and 20, which puts Mine in row 5 and P2
    // in the last row. P1 and P0 no longer fit.
    EXPECT_EQ(table.rows[5].hero_name, u"Mine");
    EXPECT_EQ(table.rows[5].type, 2);
    EXPECT_EQ(table.selslot, 5) << "the newest game's row, not the file's selslot";
    EXPECT_EQ(table.rows[8].hero_name, u"P2");
    for (const game_record_s& r : table.rows) EXPECT_NE(r.hero_name, u"Ghost");

    // Saving writes the player's rows only.
    ASSERT_TRUE(table.save_player_file());
    game_records_table_s mine;
    mine.load_player_file();
    EXPECT_EQ(mine.rows[0].hero_name, u"Old");
    EXPECT_EQ(mine.rows[1].hero_name, u"Mine");
    EXPECT_FALSE(mine.rows[2].present());
    // The row number of the merged table is saved and read back unchanged, although Mine is now
    // row 1. load() looks for the newest row again, so it does not rely on this number.
    EXPECT_EQ(mine.selslot, 5);
}

TEST_F(RecordsTest, WithoutANewestGameNothingIsSelected) {
    start_ui();
    score_script("function calc_record_score(t) return 1 end");
    game_records_table_s table;
    table.load();
    EXPECT_EQ(table.selslot, -1) << "no records.dat";
    // record_text() gives type 1 unless told otherwise, so this file holds a finished game but no
    // newest one.
    write_player_file(utf16le(widen_ascii(record_text("One", 3))));
    table.load();
    EXPECT_EQ(table.selslot, -1) << "no type 2 row";
    EXPECT_EQ(table.rows[0].hero_name, u"One");
}

TEST_F(RecordsTest, PlayerFileBytesEdgeCases) {
    start_ui();
    score_script("function calc_record_score(t) return 0 end");
    game_records_table_s table;

    // The same bytes as bytes and as records.dat. Odd length: the last byte
    // dropped (the mark, not skipped then, is left to the parser, which
    // passes over it); a file without a mark is read as well.
    struct Case {
        const char* what;
        std::string bytes;
        const char16_t* name;  // of row 0, null: no row
        std::int32_t selslot;
    };
    // The text ends right after the 3, with no line end, so the extra byte "4" of the odd case
    // would touch the number if it were not dropped.
    const std::string odd_text = record_text("Odd", 1) + "selslot=3";
    const Case cases[] = {
        {"odd length", utf16le(widen_ascii(odd_text)) + "4", u"Odd", 3},
        {"no mark", utf16le(widen_ascii(odd_text), false), u"Odd", 3},
        {"nothing", "", nullptr, 0},
        {"a mark only", "\xFF\xFE", nullptr, 0},
        {"one byte", "\x01", nullptr, 0},
    };
    for (const Case& c : cases) {
        // Both ways of loading must give the same result for the same bytes.
        for (const bool from_file : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (from_file ? " from the file" : " from bytes"));
            // The table is used again for every case, so a load has to replace what the previous
            // one left. The cases without a row check that an earlier record is gone.
            table.rows[0].hero_name = u"stale";
            if (from_file) {
                write_player_file(c.bytes);
                table.load_player_file();
            } else {
                table.load_player_bytes(std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end()));
            }
            EXPECT_EQ(table.rows[0].present(), c.name != nullptr);
            if (c.name != nullptr) EXPECT_EQ(table.rows[0].hero_name, c.name);
            EXPECT_EQ(table.selslot, c.selslot) << "the odd byte is no part of the text";
        }
    }

    // Ten sub-blocks: nine read.
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += record_text("N" + std::to_string(i), i);
    const std::string ten_bytes = utf16le(widen_ascii(ten));
    table.load_player_bytes(std::vector<std::uint8_t>(ten_bytes.begin(), ten_bytes.end()));
    int present = 0;
    for (const game_record_s& r : table.rows) {
        present += r.present();
        EXPECT_NE(r.hero_name, u"N9");
    }
    EXPECT_EQ(present, 9);

    // An empty unit entry 3 stops the unit sort: 4..6 keep the file's order.
    const std::string units = utf16le(widen_ascii(record_text(
        "U", 1, "u.png",
        "most_effective_army0=a,1,10\nmost_effective_army1=b,0,30\nmost_effective_army2=c,0,20\n"
        "most_effective_army3=\nmost_effective_army4=d,0,1\nmost_effective_army5=e,0,50\n"
        "most_effective_army6=f,x,y\n")));
    table.load_player_bytes(std::vector<std::uint8_t>(units.begin(), units.end()));
    const auto& army = table.rows[0].most_effective_army;
    const char* names[] = {"b", "c", "a", "", "d", "e", "f"};
    const std::int32_t damages[] = {30, 20, 10, 0, 1, 50, 0};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(army[i].name, names[i]) << i;
        EXPECT_EQ(army[i].damage, damages[i]) << i;
    }
    EXPECT_EQ(army[3].bought, 0);

    // Keys in another order, repeated, or naming a sub-block: each field
    // takes the first parameter of its name wherever it stands.
    const std::string shuffled = utf16le(widen_ascii(
        "{\npet_info=7\nhero_picture=p.png\nmost_effective_army1=b,2,5\nhero_name=First\n"
        "hero_name=Second\ntype=1\nbattles_count {\n}\nbattles_count=4\nbattles_count=9\n"
        "most_effective_army0=a,1,9\nhero_picture=q.png\nplay_time=77\n}\n"));
    table.load_player_bytes(std::vector<std::uint8_t>(shuffled.begin(), shuffled.end()));
    const game_record_s& mixed = table.rows[0];
    EXPECT_EQ(mixed.hero_name, u"First");
    EXPECT_EQ(mixed.hero_picture, "p.png");
    EXPECT_EQ(mixed.battles_count, 4);
    EXPECT_EQ(mixed.play_time, 77);
    EXPECT_EQ(mixed.pet_info, 7);
    EXPECT_EQ(mixed.most_effective_army[0].name, "a");
    EXPECT_EQ(mixed.most_effective_army[1].name, "b");
    EXPECT_EQ(mixed.most_effective_army[1].bought, 2);
    EXPECT_EQ(mixed.game_over_date, 0) << "absent";

    // A NUL inside a value ends it, and the blanks before it go as the blanks
    // at the end of any value do: what is read is what the table writes, and
    // the file written reads back into the very same bytes.
    using namespace std::string_literals;
    // The s suffix makes a std::string of the full length. A plain literal would end at the first
    // NUL when converted.
    const std::string nul = utf16le(widen_ascii(
        "{\ntype=1\nhero_name=Ann \0Bob\nhero_picture=p.png \0x\nmost_effective_army0=a \0b,1,9\n}\n"s));
    table.load_player_bytes(std::vector<std::uint8_t>(nul.begin(), nul.end()));
    EXPECT_EQ(table.rows[0].hero_name, u"Ann");
    EXPECT_EQ(table.rows[0].hero_picture, "p.png");
    // This blank stays, unlike the two above. In the written form a comma follows the name, so the
    // blank is not at the end of the value and survives the next reading.
    EXPECT_EQ(table.rows[0].most_effective_army[0].name, "a ");
    const std::string written = table.player_file_bytes();
    game_records_table_s again;
    again.load_player_bytes(std::vector<std::uint8_t>(written.begin(), written.end()));
    EXPECT_EQ(again.player_file_bytes(), written);

}

TEST_F(RecordsTest, ADamagedFileIsKeptAsBadAndAFailedWriteKeepsTheOldFile) {
    start_ui();
    score_script("function calc_record_score(t) return 0 end");
    // No record can be read from this text, so saving has to set the old file aside before it
    // writes the new one.
    write_player_file("this is no records file");
    game_records_table_s table;
    table.rows[0] = row(u"New", 1, 1, 2);
    ASSERT_TRUE(table.save_player_file());
    std::ifstream bad(player.at("records.dat.bad"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bad), {}), "this is no records file");
    const std::string good = player_file();

    // A folder in the way of the temporary file: nothing is replaced.
    std::filesystem::create_directory(player.at("records.dat.tmp"));
    // The inner folder keeps the outer one from being empty, so simply removing the path cannot
    // clear the way for the temporary file.
    std::filesystem::create_directory(player.at("records.dat.tmp/x"));
    table.rows[0].hero_name = u"Other";
    EXPECT_FALSE(table.save_player_file());
    // The new bytes must reach the temporary file before records.dat is touched, so a failure at
    // that step leaves the old file whole.
    EXPECT_EQ(player_file(), good);
    bool logged = false;
    for (const std::string& w : coretest::warnings()) logged |= w.find(player.at("records.dat")) != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(RecordsTest, BuildFromGameReadsNamesStatisticsAndTheStrongestUnits) {
    UI_Game_c& ui = start_ui();
    score_script("function calc_record_score(t) return t.damage_army + t.battles_count end");
    ui.start_params.hero_name = u"";
    ui.start_params.nickname = u"";
    ui.start_params.difficulty = 2;
    ui.stat_set("battles_count", 4);
    ui.stat_set("enemy_units_leadership", 77);
    ui.stat_set("damage_army", 600);
    // archer and cleric tie at 100 and keep this order behind bowman. The unit with 0 gets no
    // entry at all.
    ui.stat_set_in("units_stats", "archer", 100);
    ui.stat_set_in("units_stats", "bowman", 300);
    ui.stat_set_in("units_stats", "cleric", 100);
    ui.stat_set_in("units_stats", "dead", 0);
    // The number bought comes from this second group of statistics. bowman has no entry there and
    // reads as 0.
    ui.stat_set_in("units_kupleno", "cleric", 6);
    game_record_s r;
    r.build_from_game();
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.hero_name, u" ") << "two empty parts give one space";
    EXPECT_EQ(r.pet_name, u"?") << "no hero unit";
    EXPECT_EQ(r.medals, "");
    EXPECT_EQ(r.game_difficult, 2);
    EXPECT_EQ(r.battles_count, 4);
    EXPECT_EQ(r.enemy_units_lead, 77);
    const char* names[] = {"bowman", "archer", "cleric", "", "", "", ""};
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(r.most_effective_army[i].name, names[i]) << i;
    EXPECT_EQ(r.most_effective_army[2].bought, 6);
    EXPECT_EQ(r.most_effective_army[0].bought, 0);
    // 300 of the army's 600 damage.
    EXPECT_FLOAT_EQ(r.most_effective_army[0].share, 50.0f);
    EXPECT_TRUE(r.present()) << "the face lookup gives a picture name";
    // 600 + 4: the script sees the statistics already copied into the record, so the score has to
    // be worked out last.
    EXPECT_EQ(r.score, 604) << "the record is derived";
    EXPECT_EQ(ui.stat_get_in("units_stats", "bowman"), 300) << "the statistics are not changed";
}

TEST_F(RecordsTest, BuildFromGameWithAHeroReadsItsVariables) {
    UI_Game_c& ui = start_ui();
    score_script("function calc_record_score(t) return t.hero_rank end");
    auto made = std::make_unique<uitest::script_session_s>();
    // core takes ownership in the next statement, so the plain pointer is taken first to go on
    // filling the session.
    uitest::script_session_s* session = made.get();
    core->session = std::move(made);
    session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
    session->hero->set_var_int("hrank", 3);
    session->hero->set_var_int("heraldic", 2);
    ui.start_params.hero_name = u"Brann";
    ui.start_params.nickname = u"Olaf";
    game_record_s r;
    r.build_from_game();
    EXPECT_EQ(r.hero_name, u"Brann Olaf");
    EXPECT_EQ(r.hero_rank, 3);
    // The file name counts from one and has two digits, so heraldic 2 becomes 03.
    EXPECT_EQ(r.hero_heraldry, "newgame_heraldry03.png");
    EXPECT_EQ(r.pet_name, u"?") << "no \"petname\" variable";
    EXPECT_EQ(r.score, 3);
}

// A records.dat made outside the game (iconv's UTF-16 LE with a mark put
// first) reads in, and the file the game writes back decodes in Python as
// UTF-16 LE to the same names.
TEST_F(RecordsTest, AnIconvMadeFileReadsAndTheWrittenOneDecodesInPython) {
    start_ui();
    score_script("function calc_record_score(t) return t.hero_rank end");
    const std::string source = player.at("records.utf8");
    std::ofstream(source, std::ios::binary) << "{\ntype=2\nhero_name=Ærin Þór\nhero_picture=a.png\nhero_rank=7\n}\n"
                                               "{\ntype=1\nhero_name=Ольга\nhero_picture=b.png\nhero_rank=9\n}\n"
                                               "selslot=1\n";
    // The shell's printf turns the octal escapes into the bytes FF FE. iconv writes no mark when
    // asked for UTF-16LE, so its output is appended after them.
    const std::string made = "printf '\\377\\376' > '" + player.at("records.dat") + "' && iconv -f UTF-8 -t UTF-16LE '" +
                             source + "' >> '" + player.at("records.dat") + "'";
    ASSERT_EQ(std::system(made.c_str()), 0) << made;

    game_records_table_s table;
    table.load_player_file();
    // The second record of the file comes first because its rank of 9 beats 7: reading the
    // player's file sorts the rows too.
    EXPECT_EQ(table.rows[0].hero_name, u"Ольга");
    EXPECT_EQ(table.rows[0].score, 9);
    EXPECT_EQ(table.rows[1].hero_name, u"Ærin Þór");
    EXPECT_EQ(table.rows[1].type, 2);
    // Taken from the file as it stands, since load_player_file() does not look for the newest game
    // as load() does.
    EXPECT_EQ(table.selslot, 1);
    ASSERT_TRUE(table.save_player_file());

    // The Python side checks the mark, decodes the rest and prints the hero names in file order,
    // joined by a bar. If its assertion fails, the exit code is not zero and the pclose() check
    // reports it.
    const std::string read = "python3 -c \"import sys; t = open(sys.argv[1], 'rb').read(); "
                             "assert t[:2] == b'\\xff\\xfe'; "
                             "sys.stdout.buffer.write('|'.join(l.split('=', 1)[1] for l in "
                             "t[2:].decode('utf-16-le').splitlines() if l.strip().startswith('hero_name=')"
                             ").encode('utf-8'))\" '" +
                             player.at("records.dat") + "'";
    FILE* pipe = popen(read.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string names;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) names += buffer;
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(names, "Ольга|Ærin Þór");
}

TEST_F(RecordsTest, TheUiRootOwnsAnEmptyTable) {
    UI_Game_c& ui = start_ui();
    // A table that was never loaded starts at 0, which differs from the -1 that load() sets when
    // there is no newest game.
    EXPECT_EQ(ui.records_table.selslot, 0);
    for (const game_record_s& r : ui.records_table.rows) EXPECT_FALSE(r.present());
}

}  // namespace

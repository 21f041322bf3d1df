/*
 * Checks how morale rules are parsed, loaded and looked up. The fixture writes a text into a
 * temporary folder, registers it with the file system and lets the holder load it for the races A,
 * B and C. Captured messages show which bad rules were reported, and look-ups by race mask and
 * unit name show which rules were kept. Skill conditions depend on the session's hero, so the last
 * test first asks without a session and then creates the core, a session and a hero.
 */
#include "game/arena/morale.h"

#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/storage/blockpar.h"
#include "tests/engine/qvt/lua/lua_fixture.h"
#include "tests/engine/zv/temp_folder.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// UTF-16 LE with its byte-order mark, converted by iconv.
std::string morale_test_utf16(const std::string& text) {
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Four bytes of room for each input byte is more than enough, since a byte of UTF-8 never
    // becomes more than two bytes of UTF-16. The extra two hold the byte-order mark, which is
    // written by hand because iconv adds none for "UTF-16LE".
    std::string out(text.size() * 4 + 2, '\0');
    out[0] = '\xFF';
    out[1] = '\xFE';
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char* to = out.data() + 2;
    std::size_t to_left = out.size() - 2;
    EXPECT_NE(iconv(cd, &in, &in_left, &to, &to_left), static_cast<std::size_t>(-1));
    iconv_close(cd);
    // Cuts off what iconv left unused. For "A=1" the buffer has 14 bytes, 6 remain free, and the
    // result is 8: the mark and three characters.
    out.resize(out.size() - to_left);
    return out;
}

// Drops the high byte of each character, so it suits ASCII only. It is used just for the trace
// text.
std::string morale_test_narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The registry owns the hero; the pointer beside it stays null until a test sets it.
struct MoraleTestSession : session_port_c {
    logic_unit_c* get_hero_lu() override { return hero; }
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

// The position in this list is the race's bit in a mask: A is 1, B is 2 and C is 4, so A with B is
// 3.
const std::vector<std::string> k_morale_races = {"A", "B", "C"};

class MoraleTables : public testing::Test {
protected:
    void SetUp() override { DAchtungRecentTexts().clear(); }
    // Only a test that asked for a hero has created the core, hence the null check. Dropping the
    // registered files keeps this test's morale file from being found by the next one.
    void TearDown() override {
        if (g_core != nullptr) ModuleCore_c::Destroy();
        FileRemoveAll();
    }
    // Loads the text as the morale file, once as 8-bit text and once as
    // UTF-16 LE; both must give the same tables (checked by the caller on
    // the second).
    void load_text(moral_holder_s& holder, const std::string& text, bool utf16) {
        FileRemoveAll();
        folder.write("morale.txt", utf16 ? morale_test_utf16(text) : text);
        // A failed ASSERT leaves only this helper; the calling test carries on with a holder that
        // was not loaded.
        ASSERT_TRUE(FileAddOneFile(folder.at("morale.txt").c_str()));
        holder.load_file("morale.txt", k_morale_races);
    }
    std::vector<std::string> messages() const { return luatest::Warnings::texts(); }
    // Counts exact matches of the whole message, so a single differing character gives 0.
    std::size_t message_count(const std::string& text) const {
        const auto& t = luatest::Warnings::texts();
        return static_cast<std::size_t>(std::count(t.begin(), t.end(), text));
    }

    zvtest::TempFolder folder;
    luatest::Warnings warnings;
};

}  // namespace

TEST(MoraleRuleValue, ParsesModLabelAndCondition) {
    struct case_s {
        const char16_t* value;
        std::int32_t mod;
        const char16_t* label;
        const char* skill;
        char16_t op;
        std::int16_t cond;
    };
    // The part before the first comma is the modifier, and without a comma there is no rule at
    // all: "3" gives 0 and no label. A condition needs an operator, so "3,L,S" loses its skill.
    // Blanks around the modifier are accepted, but those in front of a label or around a skill
    // name are kept.
    const case_s cases[] = {
        {u"3,L,S>2", 3, u"L", "S", u'>', 2},
        {u"3,L,S", 3, u"L", "", 0, 0},
        {u" +4 , L", 4, u" L", "", 0, 0},
        {u"-2,bad,lead=x", -2, u"bad", "lead", u'=', 0},
        {u"0x10,hex, sk <7", 16, u"hex", " sk ", u'<', 7},
        {u"3", 0, u"", "", 0, 0},
        {u"abc,L", 0xABC, u"L", "", 0, 0},  // "abc" is hexadecimal
        {u"x,L", 0, u"L", "", 0, 0},
        {u"2,", 2, u"", "", 0, 0},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(morale_test_narrow(c.value));
        // The outputs start with leftover values, so a row that expects 0 or an empty text proves
        // that the parser overwrites them and does not simply leave them alone.
        std::int32_t mod = 99;
        std::u16string label = u"old";
        moral_condition_s cond;
        cond.skill = "old";
        parse_moral_def(c.value, mod, label, cond);
        EXPECT_EQ(mod, c.mod);
        EXPECT_EQ(label, c.label);
        EXPECT_EQ(cond.skill, c.skill);
        EXPECT_EQ(cond.op, c.op);
        EXPECT_EQ(cond.value, c.cond);
    }
}

TEST_F(MoraleTables, LoadsRulesLevelsAndPowerReportingBadRulesOnce) {
    // Good and bad rules are mixed in every section, so the checks below show that a bad rule is
    // dropped alone and does not take its valid neighbours with it.
    const std::string text =
        "onerace {\n"
        "A,B=3,ab\n"
        "A,Q=2,aq\n"
        "Q,R=1,qr\n"
        "A,B=3\n"
        "}\n"
        "race2race {\n"
        "Zzz {\n"
        "A=1,z\n"
        "}\n"
        "C {\n"
        "A=0,zero\n"
        "B=1,\n"
        "}\n"
        "A {\n"
        "B=2,ba\n"
        "A,B=5,second\n"
        "}\n"
        "}\n"
        "unit2unit {\n"
        " ,\t, {\n"
        "x=1,y\n"
        "}\n"
        "}\n"
        "-5 {\n"
        "krit_prob=-1.5\n"
        "attack=-20\n"
        "}\n"
        "5 {\n"
        "krit_prob=2.5\n"
        "attack=30\n"
        "defence=x\n"
        "}\n"
        "krit_power=0.5\n";
    for (const bool utf16 : {false, true}) {
        SCOPED_TRACE(utf16 ? "UTF-16LE" : "8-bit");
        // Both message stores are emptied for each pass; otherwise the second encoding would find
        // the messages of the first and the counts would be 2.
        luatest::Warnings::texts().clear();
        DAchtungRecentTexts().clear();
        moral_holder_s holder;
        load_text(holder, text, utf16);

        // Onerace: "A,Q" keeps A silently; "Q,R" names no race.
        ASSERT_EQ(holder.tables.onerace.size(), 2u);
        // A is bit 1 and B is bit 2, which makes 3. In the next entry the unknown Q adds no bit,
        // so only A's 1 is left.
        EXPECT_EQ(holder.tables.onerace[0].races, 3u);
        EXPECT_EQ(holder.tables.onerace[1].races, 1u);
        EXPECT_EQ(holder.tables.onerace[1].label, u"aq");
        EXPECT_EQ(message_count("[onerace moral] bad definition: <Q,R:1,qr>, unknown (undefined) race(s)"), 1u);
        EXPECT_EQ(message_count("[onerace moral] bad definition: <A,B:3>, zero moral mod, no label defined"), 1u);
        // race2race: the unknown block, the block whose rules all fail, and
        // one kept entry with its two rules.
        EXPECT_EQ(message_count("[race2race moral] no such race: Zzz"), 1u);
        EXPECT_EQ(message_count("[race2race moral] bad definition: <A:0,zero>, zero moral mod"), 1u);
        EXPECT_EQ(message_count("[race2race moral] bad definition: <B:1,>, no label defined"), 1u);
        EXPECT_EQ(message_count("[race2race moral] empty mod-list for race C"), 1u);
        ASSERT_EQ(holder.tables.race2race.size(), 1u);
        EXPECT_EQ(holder.tables.race2race[0].race, 0);
        EXPECT_EQ(holder.tables.race2race[0].race_rules.size(), 2u);
        // The key holds nothing but separators and blanks, so no unit name remains. The message
        // shows it with the leading blank already trimmed.
        EXPECT_EQ(message_count("[unit2unit moral] empty list: ,\t,"), 1u);
        EXPECT_TRUE(holder.tables.unit2unit.empty());
        // Levels: clamped look-up, negative krit_prob stored as 0, text 0.
        EXPECT_FLOAT_EQ(holder.moral_level(9).krit_prob, 2.5f);
        EXPECT_EQ(holder.moral_level(9).attack, 30);
        EXPECT_EQ(holder.moral_level(9).defence, 0);
        EXPECT_FLOAT_EQ(holder.moral_level(-7).krit_prob, 0.0f);
        // Level -7 is read as -5. Its negative attack is kept, while the negative krit_prob of the
        // same block became 0.
        EXPECT_EQ(holder.moral_level(-7).attack, -20);
        EXPECT_EQ(holder.moral_level(0).attack, 0);
        // A power below 1 is reported but still stored as given.
        EXPECT_FLOAT_EQ(holder.krit_power, 0.5f);
        EXPECT_EQ(message_count("Kritikal damage koef less then 1.0! fix it (see morale.txt)"), 1u);
    }
}

TEST_F(MoraleTables, MissingFileGivesNoRulesZeroLevelsAndPowerOneSilently) {
    moral_holder_s holder;
    // The holder is filled with old data first, to show that loading resets the rules, levels and
    // power even when there is no file to read. Index 10 corresponds to level 5, as the levels
    // start at -5.
    holder.tables.onerace.push_back({1u, 2, u"old", {}});
    holder.levels[10].attack = 7;
    holder.krit_power = 3.0f;
    holder.load_file("morale.txt", k_morale_races);
    EXPECT_TRUE(holder.tables.onerace.empty());
    EXPECT_EQ(holder.moral_level(5).attack, 0);
    EXPECT_FLOAT_EQ(holder.krit_power, 1.0f);
    EXPECT_TRUE(messages().empty());
}

TEST_F(MoraleTables, LookUpsAnswerPerEntryInTableOrder) {
    moral_holder_s holder;
    load_text(holder,
              "onerace {\nA,B=1,ab\n}\n"
              "race2race {\n"
              "A {\nB=2,first\nB=9,shadowed\n}\n"
              "C {\nC=4,cc\n}\n"
              "B {\nA,B=3,second\n}\n"
              "}\n"
              "race2unit {\nB {\nimp, orc=5,ru\n}\n}\n"
              "unit2unit {\nwolf,bear {\nimp=6,uu,mind>1\n}\n}\n",
              false);
    const moral_tables_s& t = holder.tables;
    moral_answer_s answer;
    // Onerace: exactly A and B.
    struct onerace_s {
        std::uint32_t mask;
        bool found;
    };
    // The mask has to match exactly: 1 lacks B, and 7 is refused because C is present too.
    for (const onerace_s& c : {onerace_s{3u, true}, onerace_s{1u, false}, onerace_s{7u, false}}) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(t.find_onerace(c.mask, answer), c.found);
    }
    // A unit of race B in an army of A, B and C: entries A and B answer,
    // entry C does not hold B; one answer per entry.
    std::size_t it = 0;
    // The look-up moves the position forward past the entry that answered, so the loop collects
    // one answer per entry, and the position must go back to 0 before another search. Entry A has
    // two rules for B; the first one answers, which is why "shadowed" never appears.
    std::vector<std::u16string> labels;
    while (t.find_race2race(it, 7u, 1, answer)) labels.push_back(answer.label);
    EXPECT_EQ(labels, (std::vector<std::u16string>{u"first", u"second"}));
    // A unit of unknown race sets bit 31 and matches nothing here.
    it = 0;
    EXPECT_FALSE(t.find_race2race(it, 7u | moral_race_bit(-1), -1, answer));
    // race2unit: "orc" trimmed from " orc"; the entry's race must serve.
    it = 0;
    EXPECT_TRUE(t.find_race2unit(it, 2u, "orc", answer));
    EXPECT_EQ(answer.mod, 5);
    it = 0;
    // Mask 1 contains only race A, and the table's single entry is for B.
    EXPECT_FALSE(t.find_race2unit(it, 1u, "orc", answer));
    // unit2unit with a skill condition: holds without a session hero, then
    // by the hero's level.
    it = 0;
    // The entry lists wolf and bear, and having one of them in the army is enough. An army of imps
    // alone, as asked next, has neither.
    EXPECT_TRUE(t.find_unit2unit(it, {"bear", "imp"}, "imp", answer));
    it = 0;
    EXPECT_FALSE(t.find_unit2unit(it, {"imp"}, "imp", answer));

    ModuleCore_c::Instance();
    auto session = std::make_unique<MoraleTestSession>();
    MoraleTestSession* s = session.get();
    g_core->session = std::move(session);
    // The hero is created for the session's own registry, which then owns it; the session keeps
    // only the returned pointer.
    s->hero = s->registry.insert_unit(std::make_unique<logic_unit_c>(&s->registry, "hero"));
    // The condition is "mind>1", so level 1 just fails and level 2 just holds. The army now has
    // the wolf instead of the bear, which covers the other listed name.
    for (const std::int32_t level : {1, 2}) {
        s->hero->set_skill("mind", level);
        it = 0;
        EXPECT_EQ(t.find_unit2unit(it, {"wolf", "imp"}, "imp", answer), level > 1) << level;
    }
}

/*
 * Puts condition filters through loading, checking and saving. Key and value pairs become a
 * storage folder, the folder is loaded into a filter, and the filter then judges subjects or is
 * written out to a second folder. The fixture fills the global config table with a few logic bit
 * and race names, so the names used in conditions resolve against a known set. A "~" in front of a
 * key negates the condition, and the tables pair plain and negated forms to show that a condition
 * which cannot be met turns into one that holds.
 */
#include "game/arena/condition_filter.h"

#include "game/arena/arena_data.h"
#include "game/arena/arena_unit_params.h"
#include "game/core/daytime.h"
#include "game/core/module_config.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using filter_children_t = std::vector<std::pair<const char*, const char*>>;

// Takes an ordered list of pairs and not a map, because a key may occur twice and saving depends
// on the order. The folder dies when this returns, so the filter must not need it after load().
std::unique_ptr<cl_filter_c> filter_of(const filter_children_t& children) {
    servlib::storage_folder_c folder("filter");
    for (const auto& [key, value] : children)
        folder.add(new servlib::storage_str_c(key, servlib::storage_name_t(value)));
    auto filter = std::make_unique<cl_filter_c>();
    filter->load(folder);
    return filter;
}

class ConditionFilter : public testing::Test {
protected:
    // The blanks around "forest" and before "cave" are deliberate: the saving test expects the
    // names without them. The position in a list gives the number, so "human" is race 0 and "elf"
    // is race 1.
    void SetUp() override {
        servlib::block_par_c* common = game_config().config_table().add_block(u"arenacommon");
        common->set_par(u"logic_bits", u"water, forest ,cave");
        game_config().config_table().set_par(u"races", u"human,elf");
    }
    // The config table and the default time of day are global and outlive the fixture, so both are
    // reset to keep later tests independent of this one.
    void TearDown() override {
        game_config().config_table().clear();
        set_default_time_of_day(0.0f);
    }
};

}  // namespace

TEST_F(ConditionFilter, ConditionsPassTheSubjectsTheyName) {
    const arena_belligerent_c enemy_side(4, 19);
    // A race of -1 means the subject has no race. The flag with_reference decides whether "enemy"
    // and "ally" are judged relative to side 4 or with no reference side.
    struct subject_case_s {
        std::uint32_t side;
        std::int32_t level;
        std::int8_t race;
        const char* unit;
        bool with_reference;
        bool passes;
    };
    struct case_s {
        const char* what;
        filter_children_t children;
        std::vector<subject_case_s> subjects;
    };
    // Names within one belligerent condition narrow it and do not add up: side 4 passes "enemy"
    // alone but fails "player,enemy". Alternatives of a number do add up: with "<3,7", level 2
    // passes by the first part, 7 by the second, and 3 and 8 by neither.
    const case_s cases[] = {
        {"empty filter", {}, {{0, 1, -1, "", false, true}}},
        {"player and enemy: side 1 only",
         {{"belligerent", "player,enemy"}},
         {{1, 1, -1, "", false, true}, {4, 1, -1, "", false, false}, {2, 1, -1, "", false, false}}},
        {"not player", {{"~belligerent", "player"}}, {{1, 1, -1, "", false, false}, {8, 1, -1, "", false, true}}},
        {"unknown names never pass", {{"belligerent", "friends"}}, {{1, 1, -1, "", false, false}}},
        {"unknown names negated always pass", {{"~belligerent", "friends"}}, {{1, 1, -1, "", false, true}}},
        {"enemy without reference: 4, 8, 16",
         {{"belligerent", " enemy\t"}},
         {{4, 1, -1, "", false, true},
          {8, 1, -1, "", false, true},
          {16, 1, -1, "", false, true},
          {1, 1, -1, "", false, false},
          {2, 1, -1, "", false, false}}},
        {"ally without reference: the player's own too",
         {{"belligerent", "ally"}},
         {{1, 1, -1, "", false, true}, {2, 1, -1, "", false, true}, {4, 1, -1, "", false, false}}},
        {"enemy of side 4", {{"belligerent", "enemy"}}, {{1, 1, -1, "", true, true}, {8, 1, -1, "", true, false}}},
        {"loctype off an arena fails", {{"loctype", "water"}}, {{1, 1, -1, "", false, false}}},
        {"loctype off an arena negated passes", {{"~loctype", "water"}}, {{1, 1, -1, "", false, true}}},
        {"level below 3 or exactly 7",
         {{"level", "<3,7"}},
         {{1, 1, -1, "", false, true},
          {1, 2, -1, "", false, true},
          {1, 3, -1, "", false, false},
          {1, 7, -1, "", false, true},
          {1, 8, -1, "", false, false}}},
        {"count above letters passes nothing", {{"count", ">x"}}, {{1, 1, -1, "", false, false}}},
        {"empty alternatives fail", {{"level", ""}}, {{1, 1, -1, "", false, false}}},
        {"empty alternatives negated pass", {{"~level", ""}}, {{1, 1, -1, "", false, true}}},
        // A race name is no number either: it reads 0 as well.
        {"race without race compares the empty text",
         {{"race", "<1"}},
         {{1, 1, -1, "", false, true}, {1, 1, 1, "", false, true}}},
        {"race without race is not a name", {{"race", "elf,"}}, {{1, 1, -1, "", false, true}, {1, 1, 0, "", false, false}}},
        {"race by name", {{"race", "elf"}}, {{1, 1, 1, "", false, true}, {1, 1, 0, "", false, false}}},
        {"unknown parameter is the empty text", {{"colour", ",red"}}, {{1, 1, 1, "", false, true}}},
        {"unit names keep their blanks",
         {{"unit", "a, b"}},
         {{1, 1, -1, "a", false, true}, {1, 1, -1, "b", false, false}, {1, 1, -1, " b", false, true}}},
        {"two children of one key both hold",
         {{"level", ">1"}, {"level", "<4"}},
         {{1, 1, -1, "", false, false}, {1, 3, -1, "", false, true}, {1, 5, -1, "", false, false}}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        // One filter serves the whole row, so a check must not leave anything behind that changes
        // the answer for the next subject.
        const auto filter = filter_of(c.children);
        for (const subject_case_s& s : c.subjects) {
            arena_actor_logic_params_s params;
            // The level is narrowed to eight bits, so levels in the table have to stay between 0
            // and 255.
            params.level = static_cast<std::uint8_t>(s.level);
            params.race = s.race;
            cl_filter_c::subject_s subject;
            subject.unit_name = s.unit;
            subject.side = s.side;
            // The subject holds only a pointer, so params has to stay alive until check() has
            // returned.
            subject.params = &params;
            subject.reference_side = s.with_reference ? &enemy_side : nullptr;
            EXPECT_EQ(filter->check(subject), s.passes)
                << "side " << s.side << " level " << s.level << " race " << int(s.race) << " unit '" << s.unit << "'";
        }
    }
}

// The filter is built once, before any hour is set, so the hour has to be read at check time and
// not at load time. Hour 2 passes because night runs over midnight, from 23 to 5; hours 9 and
// 20.25 fall into morning and evening, which the condition does not name.
TEST_F(ConditionFilter, DaytimeFollowsThePartOfTheDay) {
    const auto filter = filter_of({{"daytime", "day,night"}});
    struct case_s {
        float hour;
        bool passes;
    };
    // Default keys: 7.5-11 morning, 11-18 day, 20-20.5 evening, 23-5 night.
    for (const case_s c : {case_s{12.0f, true}, case_s{9.0f, false}, case_s{20.25f, false}, case_s{2.0f, true}}) {
        set_default_time_of_day(c.hour);
        // The subject stays at its defaults, since the time of day comes from global state and not
        // from the unit.
        cl_filter_c::subject_s subject;
        EXPECT_EQ(filter->check(subject), c.passes) << c.hour;
    }
}

// Named bits are written from the highest down, whatever order they were read in: water is the
// first bit and cave the third, so "water,cave" comes back as "cave,water". Conditions kept as
// text, such as "a, b" and "<3,7", come back unchanged, and the "~" stays on the key.
TEST_F(ConditionFilter, SavesConditionsBackHighestBitFirst) {
    EXPECT_EQ(load_logic_bit_names(), (std::vector<std::string>{"water", "forest", "cave"}));
    const auto filter = filter_of({{"~belligerent", "player,enemy"},
                                   {"daytime", "nightly"},
                                   {"loctype", "water,cave"},
                                   {"unit", "a, b"},
                                   {"~level", "<3,7"},
                                   {"race", ""}});
    servlib::storage_folder_c out("out");
    filter->save(out);
    // Flattening to "key=value" lets one comparison check the number, order and text of the saved
    // children. The empty race condition is still written, as "race=".
    std::vector<std::string> saved;
    for (std::uint32_t i = 0; i < out.count(); ++i)
        saved.push_back(std::string(out.get(i)->name().c_str()) + "=" + out.get(i)->get_str().c_str());
    // The daytime condition knows no name: it is not written.
    EXPECT_EQ(saved, (std::vector<std::string>{"~belligerent=enemy,player", "loctype=cave,water", "unit=a, b",
                                               "~level=<3,7", "race="}));
}

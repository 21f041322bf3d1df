// The sample battle entered as the game enters it (sample_battle_rig.h),
// now with the sample's morale rules (config/morale.txt), a hero whose worn
// sword and "tactics" skill change his stacks' combat values, and orcs whose
// "ondamage" hook (the sample's count_blows) counts the blows they take.
// The digest (every action with every stack, the stacks' combat values at
// the battle's first frame, the hook's counts, the closing handlers, the
// outcome) is the same at 16 and 50 ms steps and equals the recorded one
// (ULM_UPDATE_GOLDEN=1 re-records it).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/lua/lua_api.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/morale.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "tests/engine/zv/temp_folder.h"
#include "tests/game/arena/item_templates_fixture.h"
#include "tests/game/arena/sample_battle_rig.h"

namespace {

class SampleMoraleBattleTest : public ::testing::Test, protected battlerig::sample_entry_rig_c {
protected:
    void SetUp() override {
        more_files_ = {"config/morale.txt"};
        hero_leads_side_1_ = true;
        set_up();
        // The sample's two races; the morale rules name them.
        game_config().config_table().set_par(u"races", u"human,orc");
        arena_load_morale(arena_current_race_names());
        // The hero's "attack", "defense" and "leadership" counters (his army
        // well within his leadership), his sword and his "tactics" at level
        // 2 of 2.
        for (const char* counter : {"attack", "defense", "leadership"}) items_.add(counter, "");
        items_.counters = {{"attack", 2}, {"defense", 1}, {"leadership", 1000}};
        items_.add("sword",
                   "category=o\nfight {\nb {\npbonus=attack,3\nfilter {\nbelligerent=player\n}\n}\n"
                   "m {\npbonus=moral,1\n}\n}\n");
        auto* worn = static_cast<servlib::storage_folder_c*>(session->hero->items_var()->value());
        auto* sword = new servlib::storage_folder_c("sword");
        sword->add(new servlib::storage_str_c("slbody", "hand"));
        worn->add(sword);
        skills_.write("skills.txt",
                      "0 {\n  tactics {\n    levels {\n      1 {\n      }\n      2 {\n        fight {\n"
                      "          b {\n            pbonus=defense,0,50\n            filter {\n"
                      "              belligerent=player\n            }\n          }\n        }\n      }\n"
                      "    }\n  }\n}\n");
        ASSERT_TRUE(FileAddOneFile(skills_.at("skills.txt").c_str()));
        session->hero->set_skill("tactics", 2);
        // The orcs count the blows they take.
        servlib::storage_folder_c* orc = core->find_atom_data("orc");
        ASSERT_NE(orc, nullptr);
        ASSERT_NE(orc->find_folder("arena_params"), nullptr);
        orc->find_folder("arena_params")->add(new servlib::storage_str_c("ondamage", "count_blows"));
    }
    void TearDown() override {
        tear_down();
        arena_morale().load(nullptr, {});
    }

    // One battle at that step: the digest, then each stack's combat values
    // as the battle's first frame left them and the hook's counts.
    std::vector<std::string> battle(const char* name, double step) {
        lua_State* L = session->lua.GetLuaStateMachine();
        for (const char* counter : {"blows_taken", "kills_taken"}) {
            lua_pushnil(L);
            lua_setglobal(L, counter);
        }
        std::vector<std::string> values;
        each_frame_ = [this, &values]() {
            if (!values.empty() || !store->record) return;
            for (client_arena_actor_c* u : fighting) {
                const arena_actor_logic_params_s* b = u->logic_params;
                if (b == nullptr) continue;
                values.push_back("values " + std::to_string(u->atom->uid()) + ":" + u->atom->name().c_str() +
                                 " attack " + std::to_string(b->params[PARAM_ATTACK].effective()) + " defense " +
                                 std::to_string(b->params[PARAM_DEFENSE].effective()) + " moral " +
                                 std::to_string(b->params[PARAM_MORAL].effective()) + " (" +
                                 std::string(b->morale_reasons.begin(), b->morale_reasons.end()) + ") top " +
                                 std::to_string(b->top_health));
            }
        };
        std::int32_t rounds = 0;
        std::vector<std::string> lines = entered_battle(name, 1234, step, 0, rounds);
        each_frame_ = nullptr;
        EXPECT_FALSE(store->record) << name << ": the battle did not end";
        EXPECT_LE(rounds, 50) << name;
        lines.insert(lines.end(), values.begin(), values.end());
        for (const char* counter : {"blows_taken", "kills_taken"}) {
            lua_getglobal(L, counter);
            lines.push_back(std::string("ondamage ") + counter + " " +
                            std::to_string(lua_isnumber(L, -1) ? static_cast<long>(lua_tonumber(L, -1)) : 0L));
            lua_pop(L, 1);
        }
        return lines;
    }

    itemtest::templates_c items_;
    zvtest::TempFolder skills_;
};

std::string morale_all(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

std::vector<std::string> morale_golden_read(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(SampleMoraleBattleTest, MoraleItemsSkillsAndAnOndamageUnitReplayTheSame) {
    // The sample's rules were read against its races.
    ASSERT_EQ(arena_morale().tables.onerace.size(), 2u);
    ASSERT_EQ(arena_morale().tables.unit2unit.size(), 1u);
    EXPECT_FLOAT_EQ(arena_morale().krit_power, 1.5f);

    const std::vector<std::string> first = battle("morale0", 0.016);
    const std::string all = morale_all(first);
    ASSERT_FALSE(store->record) << all;
    const auto line_of = [&first](const std::string& start) {
        const auto it = std::find_if(first.begin(), first.end(),
                                     [&start](const std::string& l) { return l.rfind(start, 0) == 0; });
        return it != first.end() ? *it : std::string();
    };
    // The knights (attack 6, defense 5, 12 hit points) start from 11 and 9:
    // the hero's 2 and the sword's 3 attack, his 1 and the skill's 50 % of 5
    // defense. Morale: one race 1, knights beside knights 1, the sword 1 = 3,
    // so 30 % and 15 % of 11 and 9 more. The second knight stack is not
    // evaluated for items: it copies the first one's reasons, and its chain
    // holds 2 (20 % and 10 %). Full top health.
    EXPECT_EQ(line_of("values 3:knight"),
              "values 3:knight attack 14 defense 10 moral 3 (1.mor_one_race,1.mor_brothers,1.$sword) top 12")
        << all;
    EXPECT_EQ(line_of("values 4:knight"),
              "values 4:knight attack 13 defense 9 moral 2 (1.mor_one_race,1.mor_brothers,1.$sword) top 12")
        << all;
    // The orcs (attack 5, defense 4), led by no hero: the horde's 2 alone,
    // 20 % and 10 % of 5 and 4 more.
    EXPECT_EQ(line_of("values 5:orc"), "values 5:orc attack 6 defense 4 moral 2 (2.mor_horde) top 14") << all;
    // The orcs' hook ran for every blow they took and never failed.
    const std::string blows = line_of("ondamage blows_taken ");
    ASSERT_FALSE(blows.empty()) << all;
    EXPECT_GT(std::atoi(blows.c_str() + std::strlen("ondamage blows_taken ")), 0) << all;
    for (const std::string& w : worldtest::warnings()) EXPECT_EQ(w.find("count_blows"), std::string::npos) << w;

    EXPECT_EQ(battle("morale1", 0.05), first);
    EXPECT_EQ(battle("morale2", 0.016), first);
    const std::string golden = std::string(ULM_ARENA_GOLDEN_DIR) + "/sample_morale_battle.txt";
    if (const char* update = std::getenv("ULM_UPDATE_GOLDEN"); update != nullptr && std::strcmp(update, "1") == 0) {
        std::ofstream out(golden);
        for (const std::string& line : first) out << line << '\n';
    }
    EXPECT_EQ(morale_golden_read(golden), first) << "re-record with ULM_UPDATE_GOLDEN=1 when the battle changed on purpose";
}

}  // namespace

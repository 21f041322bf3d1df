// Quest rewards against an embryo world double: placing records, reward
// points, hand-out, the reward text, contracts and hero titles.
#include "game/scenario/quest.h"
#include "game/scenario/quest_pool.h"

#include "game/core/game_ui_port.h"
#include "game/core/info_container.h"
#include "game/core/module_config.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/logic/lua_funcset.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/servlang.h"

#include "tests/game/scenario/quest_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace questtest;

namespace {

// A null text gives an empty string. Each unit is cut to its low byte, so this suits the ASCII
// texts used here.
std::string rewards_narrow(const char16_t* text) {
    std::string narrow;
    for (; text != nullptr && *text != 0; ++text) narrow.push_back(static_cast<char>(*text));
    return narrow;
}

// The world index as a map by name; hand-outs and texts noted.
class test_embryo_world_c final : public embryo_world_if_c {
public:
    // Callers of the interface see the base record; tests that need the box read it through the
    // records map.
    struct record_s : embryo_world_record_s {
        std::uint32_t embryo_id = 0;
        std::string box;  // the "it" key of the box it was made from
    };
    void clear() override { records.clear(); }
    // Gives null for an unknown name. The map keeps ownership, so a pointer found here ends with
    // clear or with a new record of the same name.
    embryo_world_record_s* find(const char* name) override {
        auto it = records.find(name);
        return it != records.end() ? it->second.get() : nullptr;
    }
    // Finds the smallest id not in use, starting from 1, by scanning the records again for every
    // candidate. With 1 and 2 taken it tries both, then returns 3; a gap left by a record that is
    // gone would be filled first.
    std::uint32_t free_embryo_id() const override {
        std::uint32_t id = 1;
        for (bool used = true; used; ++id) {
            used = false;
            for (const auto& [name, record] : records) used = used || record->embryo_id == id;
            if (!used) return id;
        }
        return id;
    }
    embryo_world_record_s* add_box_record(const char* name, std::uint32_t difficulty, std::uint32_t flags,
                                          const servlib::storage_folder_c& box) override {
        auto record = std::make_unique<record_s>();
        record->name = name;
        record->difficulty = difficulty;
        record->flags = flags;
        record->embryo_id = free_embryo_id();
        record->box = box.get_str("it").c_str();
        // Taken before the move, which leaves the unique_ptr empty; the record itself stays at the
        // same address in the map.
        record_s* made = record.get();
        // A record already held under this name would be destroyed here, so a caller that wants to
        // keep it must try find first.
        records[name] = std::move(record);
        return made;
    }
    bool can_hand_out(const embryo_world_record_s& record, std::uint32_t flags) override {
        // The check and the hand-out itself must be given the same flags, so both methods expect
        // this value.
        EXPECT_EQ(flags, 0x30001u);
        // Being in the map is what refuses a record; the bool stored with it is not looked at.
        return refused.count(record.name.c_str()) == 0;
    }
    bool flush(embryo_world_record_s& record, logic_unit_c* unit, std::uint32_t flags) override {
        EXPECT_EQ(unit, nullptr) << "rewards go to the hero";
        EXPECT_EQ(flags, 0x30001u);
        // Names are kept in the order of the hand-outs, and tests compare the whole list, so an
        // extra or repeated hand-out fails too.
        flushed.push_back(record.name.c_str());
        return true;
    }
    servlib::storage_wstr_t reward_text(const embryo_world_record_s& record, const char* generator) override {
        // Noted before the lookup, so the generator's name is kept even for a record that has no
        // text.
        generators.push_back(generator);
        auto it = texts.find(record.name.c_str());
        return servlib::storage_wstr_t(it != texts.end() ? it->second.c_str() : u"");
    }

    std::map<std::string, std::unique_ptr<record_s>> records;
    std::map<std::string, std::u16string> texts;
    std::map<std::string, bool> refused;
    std::vector<std::string> flushed;
    std::vector<std::string> generators;
};

test_embryo_world_c* g_rewards_world = nullptr;

// Keeps message boxes instead of showing them, so that a test can change the quest while a box is
// open and answer it later.
class rewards_ui_c final : public game_ui_port_c {
public:
    struct box_s {
        std::string kind;
        std::string text;
        std::uint32_t flags;
        // Owned by the recorded box and not by the quest, so it stays alive after the quest has
        // gone. Calling its answer stands for the player's confirmation.
        std::unique_ptr<gui_listener_c> yes;
    };
    std::uint32_t highest_difficulty() const override { return highest; }
    void message_box(const char* kind, const char16_t* text, std::uint32_t flags, std::unique_ptr<gui_listener_c> yes,
                     std::unique_ptr<gui_listener_c> no, const char*, bool, bool) override {
        // Reward boxes offer no refusal, so a second listener would be an error.
        EXPECT_EQ(no, nullptr);
        boxes.push_back(box_s{kind, rewards_narrow(text), flags, std::move(yes)});
    }
    // The limit a quest's dif is held against: 3 passes without a report, 4 gets one.
    std::uint32_t highest = 3;
    std::vector<box_s> boxes;
};

class rewards_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    lua_funcset_c lua;
};

// A reward object whose box has the item "it".
std::unique_ptr<quest_reward_c> rewards_box(const char* item, std::int32_t qcpi = -1) {
    // The item's name ends up in the record's box field, which tells a test which slot a record
    // was made from.
    auto reward = std::make_unique<quest_reward_c>();
    reward->qcpi = qcpi;
    reward->box.add(new servlib::storage_str_c("it", item));
    return reward;
}

class QuestRewardsTest : public quest_test_c {
protected:
    void SetUp() override {
        quest_test_c::SetUp();
        // Must be set before the server is first asked for its embryo world; the static_cast below
        // relies on the object having come from this factory.
        ModuleLogicServer_c::set_embryo_world_factory(
            []() -> std::unique_ptr<embryo_world_if_c> { return std::make_unique<test_embryo_world_c>(); });
        world = static_cast<test_embryo_world_c*>(ModuleLogicServer_c::instance()->embryo_world());
        g_rewards_world = world;
        // Gives the server its running quest pool, which running_quest_pool hands to the tests.
        quest_pool_install();
        // Takes the place that with_ui would fill with the plain test UI; the base TearDown
        // removes it the same way.
        auto made = std::make_unique<rewards_ui_c>();
        ui = made.get();
        core->ui = std::move(made);
        SetGameUiExists(true);
        hero = add_unit("hero");
        port.hero = hero;
    }
    void TearDown() override {
        // The config table is shared by the whole process, and some tests add blocks to it that
        // must not reach the next one.
        game_config().config_table().clear();
        core->language.reset();
        // The pointer is set by with_lua alone; a test that installs another kind of session has
        // to reset it itself.
        if (session != nullptr) core->session.reset();
        // The factory is dropped before the base TearDown destroys the server, and with it the
        // world these pointers refer to.
        ModuleLogicServer_c::set_embryo_world_factory(nullptr);
        g_rewards_world = nullptr;
        quest_test_c::TearDown();
    }
    // A quest with nodes n0..n{count-1} (plain) and reward slots at the points.
    std::unique_ptr<quest_c> quest_with_slots(std::uint32_t uid, std::uint32_t nodes,
                                              const std::vector<std::int32_t>& points) {
        // Slot i holds the item "box<i>" and has its point in both the slot and the reward object.
        // Points {1, 1, 3} make box0 and box1 due at point 1 and box2 at point 3. The slots are
        // added after loading, so they don't depend on the stored form.
        auto quest = load_quest(quest_folder(uid, 0, 1, std::vector<std::uint32_t>(nodes, 0u), {}));
        for (std::size_t i = 0; i < points.size(); ++i) {
            quest_reward_slot_s slot;
            slot.qrcpi = points[i];
            slot.reward = rewards_box(("box" + std::to_string(i)).c_str(), points[i]);
            quest->rewards.push_back(std::move(slot));
        }
        return quest;
    }
    // Runs the source once, so that its globals and functions exist before the quest code calls
    // them. An ASSERT that fails here leaves this helper, not the calling test.
    void with_lua(const char* source) {
        auto made = std::make_unique<rewards_session_c>();
        session = made.get();
        core->session = std::move(made);
        session->lua.init();
        lua_State* state = session->lua.GetLuaStateMachine();
        ASSERT_EQ(luaL_loadbuffer(state, source, std::strlen(source), "=test"), 0);
        ASSERT_EQ(lua_pcall(state, 0, 0, 0), 0);
    }
    // The global must be nil, a string or a number, as lua_tostring gives null for other types; a
    // number is converted, so 1 reads as "1". The text is copied before the pop, after which Lua
    // may free it.
    std::string lua_global(const char* name) {
        lua_State* state = session->lua.GetLuaStateMachine();
        lua_getglobal(state, name);
        std::string text = lua_isnil(state, -1) ? "nil" : lua_tostring(state, -1);
        lua_pop(state, 1);
        return text;
    }

    test_embryo_world_c* world = nullptr;
    rewards_ui_c* ui = nullptr;
    logic_unit_c* hero = nullptr;
    rewards_session_c* session = nullptr;
};

TEST_F(QuestRewardsTest, PlacingMakesNamedBoxRecordsAndFindsThemAgain) {
    auto quest = quest_with_slots(77, 1, {0, 0});
    // Added to 1024 to give the record's difficulty: 1024 + 2 = 1026 below.
    quest->dif = 2;
    scenario_reports().clear();
    quest_reward_slot_s empty_slot;  // no reward object: stays without a record
    empty_slot.qrcpi = 0;
    quest->rewards.push_back(std::move(empty_slot));
    quest->place_rewards("", *world);

    ASSERT_EQ(world->records.size(), 2u);
    // Names are built from the prefix, the quest's uid and the slot's index, so with an empty
    // prefix the first slot of quest 77 becomes "_77_0".
    const auto* first = world->records.at("_77_0").get();
    EXPECT_EQ(first->difficulty, 1026u);
    EXPECT_EQ(first->flags, 4u);
    EXPECT_EQ(first->box, "box0");
    EXPECT_EQ(quest->rewards[0].record_ptr(), first);
    EXPECT_EQ(quest->rewards[1].record_ptr(), world->records.at("_77_1").get());
    EXPECT_EQ(quest->rewards[1].record_ptr()->name, servlib::storage_name_t("_77_1"));
    EXPECT_EQ(quest->rewards[2].record_ptr(), nullptr);
    EXPECT_TRUE(scenario_reports().empty());

    // The next placement (a copy, or after loading) finds the same records.
    auto again = quest_with_slots(77, 1, {0, 0});
    again->place_rewards("", *world);
    EXPECT_EQ(world->records.size(), 2u);
    // Compares addresses: the second quest must point at the very same record and not at an equal
    // new one.
    EXPECT_EQ(again->rewards[0].record_ptr(), first);

    // A prefix goes first; a record that goes leaves its slot without one.
    auto prefixed = quest_with_slots(5, 1, {0});
    prefixed->place_rewards("lib", *world);
    EXPECT_NE(world->find("lib_5_0"), nullptr);
    // Drops the records behind the quest's back; the slot must then report null and not an address
    // that is no longer valid.
    world->clear();
    EXPECT_EQ(prefixed->rewards[0].record_ptr(), nullptr);
}

// The logic server places the rewards of the session's library and of the
// running pool when a game starts and when a saved game is loaded.
TEST_F(QuestRewardsTest, TheServerPlacesLibraryAndRunningRewardsAtStartAndLoad) {
    // Builds the stored form of a pool with one quest and one reward slot. The saved quest is
    // released into the folder, which takes it over.
    const auto pool_of = [this](std::uint32_t uid) {
        servlib::storage_folder_c folder("quest");
        folder.add(quest_with_slots(uid, 1, {0})->save().release());
        return folder;
    };
    class library_session_c final : public session_port_c {
    public:
        // The server reaches the library through this call, so the test needs no other part of a
        // session.
        quest_pool_if_c* session_quests() override { return &library; }
        quest_pool_c library;
    };
    auto made = std::make_unique<library_session_c>();
    // Has to be loaded before the session moves into the core, since the local pointer is empty
    // after that.
    made->library.load(pool_of(40), false);
    core->session = std::move(made);

    ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
    // The running pool is empty at this point, so the single record can only have come from the
    // library.
    server->start_server(nullptr, true);
    EXPECT_NE(world->find("_40_0"), nullptr) << "the library's box, at a new game";
    EXPECT_EQ(world->records.size(), 1u);

    servlib::storage_folder_c saved("server");
    saved.add(new servlib::storage_folder_c(pool_of(41)));
    // Places the library a second time along with the loaded quest 41. The total of 2 shows that
    // "_40_0" was found again and one new record was made.
    server->load_server_record(saved);
    EXPECT_NE(world->find("_41_0"), nullptr) << "the running pool's box, after a load";
    EXPECT_NE(world->find("_40_0"), nullptr);
    EXPECT_EQ(world->records.size(), 2u) << "records found again, not made twice";
    // The server gives out the pool interface; the cast gets back to the class that has find and
    // the reward slots.
    auto* running = dynamic_cast<quest_pool_c*>(server->quests());
    ASSERT_NE(running, nullptr);
    ASSERT_NE(running->find(41), nullptr);
    EXPECT_EQ(running->find(41)->rewards[0].record_ptr(), world->find("_41_0"));
    // The fixture's own session pointer is still null in this test, so TearDown would leave this
    // session in the core.
    core->session.reset();
}

TEST_F(QuestRewardsTest, AnomalousDifficultyIsReportedAndTheRecordMadeAnyway) {
    auto quest = quest_with_slots(9, 1, {0});
    quest->dif = 4;  // the UI's highest is 3
    quest->place_rewards("", *world);
    // The report is a warning and does not clamp: the record still gets 1024 + 4 = 1028.
    EXPECT_TRUE(reported("Anomalous quest difficulty: 4 (quest [9])"));
    ASSERT_NE(world->find("_9_0"), nullptr);
    EXPECT_EQ(world->find("_9_0")->difficulty, 1028u);
}

TEST_F(QuestRewardsTest, RewardPointsMoveCpiOrHandOut) {
    // Slots at points 1, 1 and 3; node 2 has no slot.
    struct case_s {
        std::int32_t cpi_before;
        std::uint32_t node;
        bool reward_bit;
        std::int32_t cpi_after;
        std::vector<std::string> flushed;
    };
    // Records are named after the slot, so point 1 owns "_40_0" and "_40_1" and point 3 owns
    // "_40_2". In the second row cpi stays at -1 although rewards are given: handing out a point
    // does not move cpi to it.
    const case_s cases[] = {
        {-1, 1, false, 1, {}},                   // slot found, bit clear: cpi moves
        {-1, 3, true, -1, {"_40_2"}},            // slot found, bit set: that point handed out
        {1, 2, true, 1, {"_40_0", "_40_1"}},     // no slot, bit set: the rewards of cpi
        {1, 2, false, 1, {}},                    // no slot, bit clear: nothing
    };
    for (const case_s& c : cases) {
        // Made anew for each case, so that a cpi changed by one row can't affect the next.
        auto quest = quest_with_slots(40, 4, {1, 1, 3});
        quest->place_rewards("", *world);
        // Clearing the world's records leaves this list alone, so it needs its own reset for each
        // case.
        world->flushed.clear();
        quest->cpi = c.cpi_before;
        quest->select_reward_point(c.node, c.reward_bit);
        EXPECT_EQ(quest->cpi, c.cpi_after) << c.node << c.reward_bit;
        EXPECT_EQ(world->flushed, c.flushed) << c.node << c.reward_bit;
        world->clear();
    }
}

TEST_F(QuestRewardsTest, HandOutSkipsRefusedAndUnplacedSlots) {
    auto quest = quest_with_slots(41, 1, {0, 0, 0});
    quest->place_rewards("", *world);
    // Slot 1 keeps its record and is turned down by the world, while slot 2 below has no record to
    // ask about; neither may stop slot 0 from being given.
    world->refused["_41_1"] = true;
    // Empties the slot's link alone. The world still holds "_41_2", so the hand-out must go by the
    // link and not look the name up again.
    quest->rewards[2].record.clear();
    quest->hand_out_rewards(0);
    EXPECT_EQ(world->flushed, std::vector<std::string>{"_41_0"});
}

TEST_F(QuestRewardsTest, RewardTextJoinsTheDueRecordsTexts) {
    servlib::block_par_c& config = game_config().config_table();
    config.add_block(u"labels")->add_par(u"reward", u"Reward: ");
    // Names the generator that the quest must pass on to the world with each request for a text.
    config.add_par(u"reward_text_generator", u"gen_reward");
    // With cpi at 2, slots 0, 1 and 3 are due. Slot 3 is given no text, so the expected "A, B."
    // also shows that an empty text adds no separator.
    auto quest = quest_with_slots(50, 3, {2, 2, 1, 2});
    quest->place_rewards("", *world);
    world->texts["_50_0"] = u"A";
    world->texts["_50_1"] = u"B";
    world->texts["_50_2"] = u"C";  // not due: point 1
    quest->cpi = 2;
    EXPECT_EQ(rewards_narrow(quest->reward_text().c_str()), "Reward: A, B.");
    EXPECT_EQ(world->generators.front(), "gen_reward");

    // No texts: the label unchanged, no full stop.
    world->texts.clear();
    EXPECT_EQ(rewards_narrow(quest->reward_text().c_str()), "Reward: ");
    // Nothing due at all.
    quest->cpi = 0;
    // Gives slot 0 a text again, so the bare label shows that the slot is left out by its point, 2
    // against a cpi of 0, and not for want of a text.
    world->texts["_50_0"] = u"A";
    EXPECT_EQ(rewards_narrow(quest->reward_text().c_str()), "Reward: ");
}

TEST_F(QuestRewardsTest, CompletionHandsOutAtOnceWithoutAContractBox) {
    auto quest = quest_with_slots(60, 1, {0});
    quest->place_rewards("", *world);
    // Makes the slot at point 0 the due one, which completion then hands out.
    quest->cpi = 0;
    quest->set_state(2);
    EXPECT_EQ(world->flushed, std::vector<std::string>{"_60_0"});
    // Without the game UI, completion gives nothing.
    world->flushed.clear();
    SetGameUiExists(false);
    // Leaves the completed state first, so that the next call is a real change and the empty list
    // is down to the absent UI.
    quest->set_state(1);
    quest->set_state(2);
    EXPECT_TRUE(world->flushed.empty());
}

TEST_F(QuestRewardsTest, ContractConfirmedAfterCompletionHandsOut) {
    servlib::block_par_c* templates = game_config().config_table().add_block(u"templates");
    // The config holds the name of a template and the language holds its text. Here donemsg leads
    // to "done", which is "<i>$</i>", and the quest's done text replaces the $, giving
    // "<i>Slain</i>".
    templates->add_block(u"quest")->add_par(u"donemsg", u"done");
    auto language = std::make_unique<servlib::servlang_c>();
    language->templates_block().add_par(u"done", u"<i>$</i>");
    core->language = std::move(language);

    quest_pool_c* pool = running_quest_pool();
    auto library = quest_with_slots(70, 1, {0});
    // The actor whose defeat fulfils the contract; the pool compares it with the number passed to
    // on_enemy_hero_defeated.
    library->tkact = 12;
    library->done = u"Slain";
    library->place_rewards("", *world);
    // add returns the pool's own quest, and the calls below must use that one, as changes to the
    // source object would not reach it.
    quest_c* quest = pool->add(*library);
    quest->cpi = 0;
    // Cleared so that the mark seen after the defeat must have been set by it.
    quest->flags &= ~quest_c::kUpdated;

    pool->on_enemy_hero_defeated(11);  // another actor
    EXPECT_TRUE(ui->boxes.empty());
    pool->on_enemy_hero_defeated(12);
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_EQ(ui->boxes[0].kind, "amb");
    EXPECT_EQ(ui->boxes[0].flags, 256u);
    EXPECT_EQ(ui->boxes[0].text, "<i>Slain</i>");
    EXPECT_NE(quest->flags & quest_c::kUpdated, 0u);
    ASSERT_NE(ui->info_container("qst"), nullptr);
    EXPECT_EQ(ui->info_container("qst")->references(), 1u) << "the registry holds the only reference";
    ASSERT_NE(quest->listener(), nullptr);
    // Traces the wait: done is 1 while the box is open and the quest is not complete. Completion
    // turns it to 0 and notes point 0 as the one to give, and the answer then hands out that
    // point.
    EXPECT_EQ(quest->listener()->done, 1);

    // State 2 while the box is up: the rewards wait for the player.
    quest->set_state(2);
    EXPECT_TRUE(world->flushed.empty());
    EXPECT_EQ(quest->listener()->done, 0);
    EXPECT_EQ(quest->listener()->point, 0);
    EXPECT_TRUE(ui->boxes[0].yes->answer());
    EXPECT_EQ(world->flushed, std::vector<std::string>{"_70_0"});
    // The box still owns the listener object, but the quest must have let go of it, so that a
    // later completion doesn't wait for a second answer.
    EXPECT_EQ(quest->listener(), nullptr);
}

TEST_F(QuestRewardsTest, ContractConfirmedBeforeCompletionGivesAtCompletion) {
    quest_pool_c* pool = running_quest_pool();
    auto library = quest_with_slots(71, 1, {0});
    library->tkact = 12;
    library->place_rewards("", *world);
    quest_c* quest = pool->add(*library);
    quest->cpi = 0;
    pool->on_enemy_hero_defeated(12);
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_EQ(ui->boxes[0].text, "") << "no template: the done text itself";
    // Confirming first gives nothing, as the quest is not complete yet. It ends the wait, so the
    // later change to state 2 hands out at once, as it does with no box.
    EXPECT_TRUE(ui->boxes[0].yes->answer());
    EXPECT_TRUE(world->flushed.empty());
    EXPECT_EQ(quest->listener(), nullptr);
    quest->set_state(2);
    EXPECT_EQ(world->flushed, std::vector<std::string>{"_71_0"});
}

TEST_F(QuestRewardsTest, AnswerAfterTheQuestIsGoneDoesNothing) {
    quest_pool_c* pool = running_quest_pool();
    auto library = quest_with_slots(72, 1, {0});
    library->tkact = 3;
    library->place_rewards("", *world);
    pool->add(*library);
    pool->on_enemy_hero_defeated(3);
    ASSERT_EQ(ui->boxes.size(), 1u);
    // The open box keeps its listener while the quest is destroyed, so the answer must find out
    // that quest 72 is gone and not use an old pointer.
    pool->remove(72);
    EXPECT_TRUE(ui->boxes[0].yes->answer());
    EXPECT_TRUE(world->flushed.empty());
}

TEST_F(QuestRewardsTest, LibraryContractOfADeadTargetEntersThePoolClosed) {
    quest_pool_c library;
    auto folder = std::make_unique<storage_folder_c>("lib");
    library.load(*folder, false);
    // Has a target and no reward slots, as this test is about entering the pool and not about
    // payment.
    auto contract = quest_with_slots(80, 1, {});
    contract->tkact = 21;
    // save returns an owned folder; release passes it to the list, which goes into the library as
    // a whole.
    auto owned = contract->save();
    auto list = std::make_unique<storage_folder_c>("quest");
    list->add(owned.release());
    auto other = quest_with_slots(81, 1, {});
    other->tkact = 22;
    list->add(other->save().release());
    library.load(*list, false);
    port.library = &library;

    quest_pool_c* pool = running_quest_pool();
    // The running pool has no quest for actor 21, so the contract comes from the library and is
    // closed at once. Quest 81 waits for actor 22 and must stay out.
    pool->on_enemy_hero_defeated(21);
    ASSERT_NE(pool->find(80), nullptr);
    EXPECT_EQ(pool->find(80)->sta, quest_c::kClosed);
    EXPECT_EQ(pool->find(81), nullptr);
    // Taken once only.
    pool->on_enemy_hero_defeated(21);
    EXPECT_EQ(pool->count(), 1u);
    // Without the game UI nothing happens.
    SetGameUiExists(false);
    // Actor 22 matches quest 81, which is still absent, so the missing UI is what keeps it out
    // here.
    pool->on_enemy_hero_defeated(22);
    EXPECT_EQ(pool->find(81), nullptr);
}

TEST_F(QuestRewardsTest, HeroTitlesFromTheCompletedQuests) {
    struct case_s {
        std::vector<int> completed;  // table indices
        const char* title;
    };
    // The cases refer to these quests by index, so the order of this table is part of the test.
    const std::uint32_t ids[17] = {0x4F151AAC, 0x1D7FCB53, 0x59AF5826, 0x1A5E62C1, 0x08734A32, 0x65021210,
                                   0x0658706E, 0x50447508, 0x66865CC9, 0x08868F8D, 0x1278D9B3, 0x71FD9911,
                                   0x4743F5EB, 0x75A94F66, 0x71D00A67, 0x284746D9, 0x34E5BA18};
    // Several rows check which title wins when more than one fits. {0} alone gives
    // last_hope_of_darkness, but {16, 0} gives danger_of_seas. {9, 10} gives nightmare, yet the
    // longer lists that contain both give a higher title. {9} alone gives none, so a pair needs
    // both of its quests.
    const case_s cases[] = {
        {{}, ""},
        {{9, 10}, "nightmare"},
        {{9}, ""},
        {{14}, "danger_of_seas"},
        {{16, 0}, "danger_of_seas"},
        {{0}, "last_hope_of_darkness"},
        {{2, 13, 1}, "conqueror_elves_lands"},
        {{5, 6, 3, 4, 9, 10}, "idol_orcs_demons_vampires"},
        {{9, 10, 11, 2, 13, 1, 12}, "dark_lord_seven_kingdoms"},
        {{9, 10, 11, 2, 13, 1, 12, 5, 6, 3, 4}, "lord_of_netan"},
        {{7, 8}, "friend_of_conung"},
        {{8, 1}, "land_collector"},
    };
    for (const case_s& c : cases) {
        quest_pool_c* pool = running_quest_pool();
        // The running pool is the same object for all the cases, so quests completed by the row
        // before must go.
        pool->clear();
        for (int k : c.completed) {
            auto quest = quest_with_slots(ids[k], 1, {});
            // Writes the state directly instead of calling set_state, so no completion work or
            // hand-out runs and only the title lookup is tested.
            pool->add(*quest)->sta = quest_c::kCompleted;
        }
        // A quest of the table that is only active counts for nothing.
        auto active = quest_with_slots(ids[2], 1, {});
        // Rows that complete index 2 already have this quest in the pool; adding it again would
        // put an active one with the same uid beside the completed one.
        if (pool->find(ids[2]) == nullptr) pool->add(*active)->sta = quest_c::kActive;
        EXPECT_STREQ(quest_c::hero_title(), c.title);
    }
}

TEST_F(QuestRewardsTest, ATitleIsGivenOnceEvenWhenTheScriptFails) {
    // The script counts the call and keeps the title before it raises its error, so the test can
    // see both that it ran and that it failed.
    with_lua("calls = 0; function hero_change_title(t) calls = calls + 1; last = t; error('no title screen') end");
    quest_pool_c* pool = running_quest_pool();
    auto quest = quest_with_slots(0x71D00A67, 1, {});
    pool->add(*quest)->sta = quest_c::kCompleted;
    quest_c::update_hero_title();
    EXPECT_EQ(lua_global("calls"), "1");
    EXPECT_EQ(lua_global("last"), "danger_of_seas");
    // A hero variable named after the title marks it as given. It must be set even though the
    // script failed, or each later update would call the script again.
    EXPECT_NE(hero->vars().find("danger_of_seas"), nullptr);
    bool logged = false;
    for (const std::string& r : scenario_reports())
        logged = logged || r.rfind("Error executing lua function 'hero_change_title':\n", 0) == 0;
    EXPECT_TRUE(logged);
    // The same title again: no second call.
    quest_c::update_hero_title();
    EXPECT_EQ(lua_global("calls"), "1");
    // Every hand-out updates the title.
    hero->vars().clear();
    // The quest has no slots at point 5, so nothing is given, but the title is still updated and
    // the count goes from 1 to 2.
    pool->find(0x71D00A67)->hand_out_rewards(5);
    EXPECT_EQ(lua_global("calls"), "2");
}

}  // namespace

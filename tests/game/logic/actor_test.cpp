/*
 * Checks how actors and heroes load from storage folders, how actor state is saved and restored,
 * and how engagement, unit hiding and kill notices follow from it. The tests build definition
 * folders by hand, load them into a list and read the result back. Outside decisions go through a
 * recording rules port that the fixture installs, so a test sets the answers first and inspects
 * the calls afterwards. Kill notices land in a file-wide list instead, because the pools that
 * receive them live inside the session and the logic server.
 */
#include "game/logic/actor.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/quest_pool_port.h"
#include "game/logic/lu_storage.h"

#include "engine/servlib/pack/stream.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using servlib::storage_folder_c;

namespace {

// Packs the ids as 32-bit little-endian words, so 7 becomes the bytes 07 00 00 00. Extra bytes can
// break the multiple of four: ids {7, 9} with an extra of 3 give 11 bytes, which hold only two
// whole ids.
servlib::storage_file_c* actor_test_chats(const char* name, std::vector<std::uint32_t> ids, std::uint32_t extra = 0) {
    std::vector<unsigned char> bytes;
    for (std::uint32_t id : ids)
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<unsigned char>(id >> (8 * b)));
    for (std::uint32_t i = 0; i < extra; ++i) bytes.push_back(0xEE);
    return new servlib::storage_file_c(name, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

storage_folder_c* actor_test_definition(storage_folder_c& parent, std::uint32_t id, const char* key) {
    auto* folder = new storage_folder_c();
    folder->add(new servlib::storage_uint_c("uid", id));
    folder->add(new servlib::storage_str_c("fp", key));
    parent.add(folder);
    return folder;
}

std::string actor_test_bytes(const storage_folder_c& folder) {
    servlib::stream_output_memory_c<1024> out;
    EXPECT_TRUE(folder.save(out, 0));
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// The folder's name decides the answer: only "self_given" can pass, and only for a unit that is
// not null. This shows whether the asking unit was handed through.
struct ActorTestCondition : actor_condition_c {
    explicit ActorTestCondition(std::string name) : name(std::move(name)) {}
    bool check(logic_unit_c* self) override { return self != nullptr && name == "self_given"; }
    std::string name;
};

struct ActorTestRules : actor_rules_port_c {
    std::unique_ptr<actor_condition_c> create_condition(const storage_folder_c& folder) override {
        return std::make_unique<ActorTestCondition>(folder.name().c_str());
    }
    bool chat_available(std::uint32_t chat, std::vector<std::uint32_t>&, bool& available) override {
        asked.push_back(chat);
        auto found = chats.find(chat);
        // An id missing from the map means the chat does not exist, which differs from a chat that
        // exists but is unavailable; available stays untouched then.
        if (found == chats.end()) return false;
        available = found->second;
        return true;
    }
    void set_unit_hidden(logic_unit_c& unit, bool hidden, bool special) override {
        // Gives texts such as "b_hut hide atom"; the last word is "part" when special is set and
        // "atom" when it is not.
        hides.push_back(std::string(unit.name().c_str()) + (hidden ? " hide" : " show") + (special ? " part" : " atom"));
    }
    std::map<std::uint32_t, bool> chats;
    std::vector<std::uint32_t> asked;
    std::vector<std::string> hides;
};

// The pools put their own name in front of the id, so the order of notices between pools can be
// checked. The list outlives a test and has to be cleared before use.
std::vector<std::string> g_actor_test_kills;

struct ActorTestQuests : quest_pool_if_c {
    explicit ActorTestQuests(const char* name) : name(name) {}
    void clear() override {}
    void load(const storage_folder_c&, bool) override {}
    std::unique_ptr<storage_folder_c> save() const override { return nullptr; }
    void update_all() override {}
    bool contains(std::uint32_t) const override { return false; }
    logic_unit_c* quest_unit(std::uint32_t) const override { return nullptr; }
    void on_enemy_hero_defeated(std::uint32_t id) override {
        g_actor_test_kills.push_back(name + " " + std::to_string(id));
    }
    std::string name;
};

struct ActorTestSession : session_port_c {
    quest_pool_if_c* session_quests() override { return &quests; }
    ActorTestQuests quests{"session"};
};

// The rules port points to a member of the fixture, so TearDown must unset it before the fixture
// is destroyed; otherwise the global would be left pointing to a dead object.
class ActorTest : public ::testing::Test {
protected:
    void SetUp() override { set_actor_rules_port(&rules); }
    void TearDown() override { set_actor_rules_port(nullptr); }
    logic_unit_c* add(const char* name) {
        return registry.insert_unit(std::make_unique<logic_unit_c>(&registry, servlib::storage_name_t(name)));
    }
    ActorTestRules rules;
    lu_storage_c registry;
};

}  // namespace

// The definitions arrive as 30, 10, 10, 20 and must come out by ascending id, with the two of id
// 10 in their original order. A lookup of a duplicate id therefore has a fixed answer, the one
// listed first.
TEST_F(ActorTest, DefinitionsSortByIdAndTheFirstOfAnIdIsFound) {
    add("guard");
    storage_folder_c definitions("actors");
    storage_folder_c* late = actor_test_definition(definitions, 30, "late");
    late->add(new servlib::storage_wstr_c("fn", u"Late one"));
    late->add(new servlib::storage_uint_c("mi", 2));
    late->add(actor_test_chats("asc", {7, 9}, 3));  // trailing bytes ignored
    auto* dsl = new storage_folder_c("dsl");
    auto* record = new storage_folder_c();
    record->add(new servlib::storage_str_c("lu", "guard"));
    record->add(new servlib::storage_str_c("emb", "e1"));
    dsl->add(record);
    late->add(dsl);
    actor_test_definition(definitions, 10, "first");
    actor_test_definition(definitions, 10, "second");
    actor_test_definition(definitions, 20, "middle");

    actor_list_c list;
    actor_list_load(list, definitions, &registry);
    std::vector<std::string> order;
    for (const auto& actor : list) order.push_back(actor->key_name().c_str());
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "middle", "late"}));
    EXPECT_STREQ(actor_c::find_by_id(list, 10)->key_name().c_str(), "first");
    EXPECT_EQ(actor_c::find_by_id(list, 11), nullptr);

    const actor_c* actor = actor_c::find_by_id(list, 30);
    EXPECT_EQ(actor->chats(), (std::vector<std::uint32_t>{7, 9}));
    EXPECT_EQ(actor->first_chat(), 7u);
    EXPECT_TRUE(actor->name_text() == servlib::storage_wstr_t(u"Late one"));
    // A freshly loaded actor carries kReevaluate, so its first engagement question really walks
    // the chats.
    EXPECT_EQ(actor->flags(), actor_c::kReevaluate | actor_c::kMapFlag);
    ASSERT_EQ(actor->dependents().size(), 1u);
    EXPECT_EQ(actor->dependents()[0]->unit.target, registry.find_by_id("guard", true));
    EXPECT_STREQ(actor->get_name(true).c_str(), "clate");
    EXPECT_STREQ(actor->get_name(false).c_str(), "late");
}

// Saves two actors, loads them into a second list that starts with different state, and saves
// again; equal bytes show that nothing was lost or added on the way. Absence has a meaning here:
// an actor folder without "ki" makes the actor not killed.
TEST_F(ActorTest, SavedStateRoundTripsAndMissingKeysClearTheirBits) {
    logic_unit_c* guard = add("guard");
    actor_list_c list;
    list.push_back(std::make_unique<actor_c>(4));
    list.push_back(std::make_unique<actor_c>(12));
    list[0]->set_chats({3, 1});
    list[0]->add_dependent(guard);
    list[0]->add_dependent(guard);  // one dependent on guard already: not added
    list[0]->add_dependent(nullptr);  // neither unit nor embryo: not saved
    list[0]->kill();
    list[0]->set_flags(list[0]->flags() | 0x1234);
    ASSERT_EQ(list[0]->dependents().size(), 2u);

    storage_folder_c first("session");
    actor_list_save_state(list, first);
    const storage_folder_c* four = first.find_folder("actos")->find_folder("4");
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(four->find_folder("dsl")->count(), 1u);
    EXPECT_EQ(four->get_uint("ki"), 1u);
    EXPECT_EQ(four->get_uint("se"), 0x1234u);
    const storage_folder_c* twelve = first.find_folder("actos")->find_folder("12");
    EXPECT_EQ(twelve->count(), 1u);  // only "se"

    actor_list_c loaded;
    loaded.push_back(std::make_unique<actor_c>(4));
    loaded.push_back(std::make_unique<actor_c>(12));
    // This actor starts killed and with 0x77 set, while its saved folder says neither; the load
    // must replace that state, not merge into it.
    loaded[1]->set_flags(actor_c::kKilled | 0x77);
    actor_list_load_state(loaded, *first.find_folder("actos"), &registry);
    EXPECT_EQ(loaded[0]->chats(), (std::vector<std::uint32_t>{3, 1}));
    EXPECT_EQ(loaded[1]->flags() & (actor_c::kKilled | actor_c::kSeMask), 0u);
    storage_folder_c second("session");
    actor_list_save_state(loaded, second);
    EXPECT_EQ(actor_test_bytes(first), actor_test_bytes(second));

    // Unknown ids and names that are no number are skipped.
    storage_folder_c actos("actos");
    auto* stray = new storage_folder_c("99");
    stray->add(new servlib::storage_uint_c("se", 5));
    actos.add(stray);
    auto* bad = new storage_folder_c("x4");
    bad->add(new servlib::storage_uint_c("se", 5));
    actos.add(bad);
    actor_list_load_state(loaded, actos, &registry);
    // The value loaded earlier is still there; reading "x4" loosely as 4 would have put 5 in its
    // place.
    EXPECT_EQ(loaded[0]->flags() & actor_c::kSeMask, 0x1234u);
}

// Engagement needs both an available chat and a passing condition. The chat answer is cached until
// kReevaluate is set, while the condition is asked with the unit of the current call.
TEST_F(ActorTest, EngagementComesFromChatsAndIsCachedUntilAskedAgain) {
    storage_folder_c definitions("actors");
    storage_folder_c* with_condition = actor_test_definition(definitions, 1, "sage");
    with_condition->add(actor_test_chats("asc", {5, 6, 7}));
    auto* co = new storage_folder_c("co");
    co->add(new storage_folder_c("self_given"));
    with_condition->add(co);
    actor_test_definition(definitions, 2, "mute");
    actor_list_c list;
    actor_list_load(list, definitions, &registry);
    actor_c* sage = list[0].get();
    actor_c* mute = list[1].get();
    logic_unit_c* hero = add("hero");
    ASSERT_TRUE(sage->has_condition());

    // No chat found or none available: not engaged, whatever the condition.
    rules.chats = {{6, false}};
    EXPECT_FALSE(sage->is_engaged(hero));
    // 5 and 7 are unknown and 6 is unavailable, so the walk had to go to the end.
    EXPECT_EQ(rules.asked, (std::vector<std::uint32_t>{5, 6, 7}));
    rules.chats = {{6, true}};
    EXPECT_FALSE(sage->is_engaged(hero));  // cached
    EXPECT_EQ(rules.asked.size(), 3u);
    sage->set_flags(sage->flags() | actor_c::kReevaluate);
    rules.asked.clear();
    EXPECT_TRUE(sage->is_engaged(hero));
    EXPECT_EQ(rules.asked, (std::vector<std::uint32_t>{5, 6}));  // the first yes ends the walk
    // The chats still say yes from the cache; the null unit alone turns the answer.
    EXPECT_FALSE(sage->is_engaged(nullptr));  // the condition sees the asking unit
    EXPECT_FALSE(mute->is_engaged(hero));

    // Without the scenario no chat is ever found.
    set_actor_rules_port(nullptr);
    // Without this flag the cached yes would answer and the absent port would not be asked at all.
    sage->set_flags(sage->flags() | actor_c::kReevaluate);
    EXPECT_FALSE(sage->is_engaged(hero));
}

// A unit lists actors, each with an enabled switch, and stays shown while at least one is enabled.
// The dependents are first derived from the units' lists; then switches are flipped to see when
// visibility changes.
TEST_F(ActorTest, DependentsAndSwitchesFollowTheUnitsActors) {
    logic_unit_c* a = add("a_tower");
    logic_unit_c* b = add("b_hut");
    add("c_none");
    EXPECT_EQ(a->add_actor(1, true), 0);
    EXPECT_EQ(a->add_actor(2, false), 1);
    EXPECT_EQ(b->add_actor(2, false), 0);
    EXPECT_EQ(a->add_actor(2, true), 1);  // the entry is set, not appended
    actor_list_c list;
    list.push_back(std::make_unique<actor_c>(1));
    list.push_back(std::make_unique<actor_c>(2));
    actor_list_rebuild_dependents(list, registry);
    ASSERT_EQ(list[1]->dependents().size(), 2u);
    EXPECT_EQ(list[1]->dependents()[0]->unit.target, a);
    EXPECT_EQ(list[1]->dependents()[1]->unit.target, b);
    // a_tower enables both its actors and c_none lists none, so neither of them is hidden.
    EXPECT_EQ(rules.hides, std::vector<std::string>{"b_hut hide atom"});  // lists actors, enables none

    rules.hides.clear();
    // The dependent only tells which unit is meant; the actor switched is the one the call is made
    // on.
    list[0]->set_active(*list[1]->dependents()[0], false);  // unit a switches actor 1 off
    bool enabled = true;
    EXPECT_EQ(a->actor_at(0, &enabled), 1u);
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(rules.hides.empty());  // a still enables actor 2
    list[1]->set_active(*list[1]->dependents()[0], false);
    EXPECT_EQ(rules.hides, std::vector<std::string>{"a_tower hide part"});
    list[1]->set_active(*list[1]->dependents()[1], true);
    EXPECT_EQ(rules.hides.back(), "b_hut show part");
    EXPECT_EQ(a->actor_index(3), -1);
    // Switching an actor off keeps its entry in the list, so the count stays 2.
    EXPECT_EQ(a->actor_count(), 2u);
}

// A box name joins the actor's id and the box's position in "th": gold, the first box of actor 17,
// becomes "_a17_0".
TEST_F(ActorTest, BoxesAreNamedByActorAndIndex) {
    storage_folder_c definitions("actors");
    storage_folder_c* chest = actor_test_definition(definitions, 17, "chest");
    auto* th = new storage_folder_c("th");
    th->add(new storage_folder_c("gold"));
    th->add(new storage_folder_c("gems"));
    chest->add(th);
    actor_test_definition(definitions, 3, "none");
    actor_list_c list;
    actor_list_load(list, definitions, &registry);
    std::vector<std::string> names;
    for (const auto& name : actor_list_bind_boxes(list, "")) names.push_back(name.c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"_a17_0", "_a17_1"}));
    // The load sorted by id, so chest with 17 sits behind the actor with 3.
    EXPECT_STREQ(list[1]->boxes()[1]->embryo.c_str(), "_a17_1");
    EXPECT_STREQ(list[1]->boxes()[1]->definition.name().c_str(), "gems");
}

TEST_F(ActorTest, ClearSeKeepsTheOtherBits) {
    actor_list_c list;
    list.push_back(std::make_unique<actor_c>(1));
    list[0]->set_flags(actor_c::kKilled | actor_c::kMapFlag | 0xBEEF);
    actor_list_clear_se(list);
    EXPECT_EQ(list[0]->flags(), actor_c::kKilled | actor_c::kMapFlag);
}

// Heroes are sorted by id like actors, so mage with 2 comes before knight with 9. Keys left out of
// a definition must show their defaults.
TEST_F(ActorTest, HeroDefinitionsReadTheirKeysWithDefaults) {
    storage_folder_c definitions("heroes");
    auto* knight = new storage_folder_c("knight");
    knight->add(new servlib::storage_uint_c("uid", 9));
    knight->add(new servlib::storage_str_c("sp", "fire/ice//heal"));
    knight->add(new servlib::storage_uint_c("ma", 7));
    auto* fi = new storage_folder_c("fi");
    fi->add(new servlib::storage_int_c("gold", 100));
    knight->add(fi);
    definitions.add(knight);
    auto* mage = new storage_folder_c("mage");
    mage->add(new servlib::storage_uint_c("uid", 2));
    definitions.add(mage);
    hero_list_c heroes;
    hero_list_load(heroes, definitions);
    ASSERT_EQ(heroes.size(), 2u);
    EXPECT_EQ(heroes[0]->id, 2u);
    const hero_c* k = hero_find_by_id(heroes, 9);
    ASSERT_NE(k, nullptr);
    std::vector<std::string> spells;
    for (const auto& s : k->sp) spells.push_back(s.c_str());
    // Splitting at "/" keeps the empty piece between the two slashes, so four pieces come out, not
    // three.
    EXPECT_EQ(spells, (std::vector<std::string>{"fire", "ice", "", "heal"}));
    EXPECT_EQ(k->fi.get_int("gold"), 100);
    EXPECT_EQ(k->ma, 7u);
    EXPECT_EQ(k->le, 1u);
    EXPECT_EQ(heroes[0]->ma, 5u);
}

// Marking the actor needs no core module; who is told depends on what exists at that moment. The
// session's pool needs a session and the logic server's pool needs the game UI. An actor already
// marked still sends its notice again.
TEST_F(ActorTest, KillMarksTheActorAndTellsTheQuestPools) {
    actor_c actor(42);
    actor.kill();  // no core: only the bit
    EXPECT_NE(actor.flags() & actor_c::kKilled, 0u);

    ModuleCore_c* core = ModuleCore_c::Instance();
    ModuleLogicServer_c::set_quest_pool_factory(
        []() -> std::unique_ptr<quest_pool_if_c> { return std::make_unique<ActorTestQuests>("server"); });
    g_actor_test_kills.clear();
    actor.kill();  // no game UI, no session: nobody is told
    EXPECT_TRUE(g_actor_test_kills.empty());
    core->session = std::make_unique<ActorTestSession>();
    actor.kill();
    EXPECT_EQ(g_actor_test_kills, std::vector<std::string>{"session 42"});
    // Both the UI object and its exists flag are set, and the server's pool is now told ahead of
    // the session's.
    core->ui = std::make_unique<game_ui_port_c>();
    SetGameUiExists(true);
    g_actor_test_kills.clear();
    actor.kill();
    EXPECT_EQ(g_actor_test_kills, (std::vector<std::string>{"server 42", "session 42"}));
    // All of this is process-wide state, so it is undone here; a factory or core left behind would
    // reach into later tests.
    SetGameUiExists(false);
    core->ui.reset();
    core->session.reset();
    ModuleLogicServer_c::destroy();
    ModuleLogicServer_c::set_quest_pool_factory(nullptr);
    ModuleCore_c::Destroy();
}

using ActorDeathTest = ActorTest;

// EXPECT_EXIT runs its statement in a child process, so the fatal exit does not end the test run.
// GoogleTest runs suites whose names end in DeathTest before the others.
TEST_F(ActorDeathTest, ConditionOrHeroFolderOfTheWrongKindIsFatal) {
    storage_folder_c actor_folder;
    actor_folder.add(new servlib::storage_uint_c("uid", 1));
    auto* co = new storage_folder_c("co");
    // "co" is a folder as required, but its entry is a number where the loader needs a folder.
    co->add(new servlib::storage_int_c("expr", 1));
    actor_folder.add(co);
    actor_c actor(0);
    EXPECT_EXIT(actor.load_definition(actor_folder, &registry), testing::ExitedWithCode(1),
                "NULL pointer conversion: .*actor.cpp:[0-9]+");
    storage_folder_c hero_folder;
    // Here the key itself has the wrong kind: "fi" must be a folder.
    hero_folder.add(new servlib::storage_int_c("fi", 1));
    hero_c hero;
    EXPECT_EXIT(hero.load(hero_folder), testing::ExitedWithCode(1), "NULL pointer conversion");
}

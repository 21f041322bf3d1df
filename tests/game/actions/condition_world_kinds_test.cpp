// LOGIC and INRAD conditions over the test world's clients, and the SFHIP
// form of LOGIC.
#include "game/actions/condition_world_kinds.h"

#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/core/game_ui_port.h"
#include "game/logic/actor.h"
#include "game/logic/army.h"
#include "game/logic/embryo_world_port.h"
#include "game/scenario/quest.h"

#include "tests/game/logic/item_templates_double.h"

#include "tests/game/actions/actions_fixture.h"

namespace {

using servlib::storage_folder_c;

// The test world with a hero's boat, marionette links and radius answers.
class world_kinds_world_c final : public action_world_port_c {
public:
    std::uint32_t client_flags(const client_c& client) override { return of_client(client).flags; }
    std::int32_t client_atom_kind(const client_c& client) override { return of_client(client).atom_kind; }
    const client_c* hero_client() override { return hero; }
    const client_c* hero_boat(const client_c&) override { return boat; }
    // The link is by address: the puppet comes back only for the client stored in puppet_of, so a
    // test can hang the same puppet on the boat or on the hero and any other client has none.
    const client_c* marionette_puppet(const client_c& client) override {
        return &client == puppet_of ? puppet : nullptr;
    }
    // Keeps the arguments of the latest call so a test can see what the condition passed on. With
    // inside left null the answer is false for every client, since the address of a reference is
    // never null.
    bool in_radius(const client_c& client, const char* tag, std::uint32_t layers, bool by_kind) override {
        asked_tag = tag;
        asked_layers = layers;
        asked_by_kind = by_kind;
        return &client == inside;
    }
    const client_c* hero = nullptr;
    const client_c* boat = nullptr;
    const client_c* puppet_of = nullptr;
    const client_c* puppet = nullptr;
    const client_c* inside = nullptr;
    std::string asked_tag;
    std::uint32_t asked_layers = 0;
    bool asked_by_kind = false;
};

// Conditions are checked against ctx, which starts with two named units and no clients, target or
// quest set here. Tests change ctx, the units and kinds_world between checks, so the order of
// statements inside a test matters.
class ConditionWorldKindsTest : public actions_test_c {
protected:
    void SetUp() override {
        actions_test_c::SetUp();
        set_action_world_port(&kinds_world);
        self = add_unit("self");
        sender = add_unit("sender");
        ctx.self = self;
        ctx.sender = sender;
    }
    void TearDown() override {
        // LogicBadParametersAndOptions leaves the option at 3, and the configuration is not part
        // of the fixture, so it is put back for the tests that follow.
        game_config().apprehensive_must_die = 0;
        actions_test_c::TearDown();
    }
    // Builds a LOGIC folder and takes it through condition_create, so loading is exercised along
    // with the check. Each call makes a new condition but reads the current ctx. A failed creation
    // is recorded as a test failure and then answers false.
    bool logic(std::uint32_t who, std::uint32_t what) {
        auto* f = new storage_folder_c("LOGIC");
        f->add(new servlib::storage_uint_c("who", who));
        f->add(new servlib::storage_uint_c("what", what));
        std::unique_ptr<storage_folder_c> folder(f);
        auto condition = condition_create(*folder);
        EXPECT_NE(condition, nullptr);
        return condition && condition->check(ctx);
    }

    world_kinds_world_c kinds_world;
    logic_unit_c* self = nullptr;
    logic_unit_c* sender = nullptr;
    condition_ctx_s ctx;
};

// "who" picks the unit, 0 for self and 1 for the sender, and "what" picks the question. Each
// question is asked before and after its one cause is set up, so a constant answer would not pass.
TEST_F(ConditionWorldKindsTest, LogicQuestionsOnTheUnit) {
    EXPECT_FALSE(logic(0, 0)) << "an empty army";
    {
        army_c army;
        army.attach(sender);
        army.set_slot(3, "archer", 2, false);
        // The slot has to be written to the unit here, because the army object ends with this
        // block and the question below is answered from the unit alone.
        army.write_back();
    }
    EXPECT_FALSE(logic(0, 0));
    EXPECT_TRUE(logic(1, 0)) << "the sender's army counts two creatures";

    EXPECT_FALSE(logic(0, 5));
    // Question 5 turns on bit 32 of the unit's flags and needs no client, as none is bound yet.
    self->set_flags(32u, true);
    EXPECT_TRUE(logic(0, 5));

    // Box questions: no client, a client of another kind, a box.
    EXPECT_FALSE(logic(0, 1));
    EXPECT_TRUE(reported("cs_logic_c: logic unit self has no client"));
    test_client_s client;
    client.atom_kind = 3;
    bind(self, client);
    EXPECT_FALSE(logic(0, 1));
    EXPECT_TRUE(reported("cs_logic_c: logic unit self has non box client"));
    // Kind 4 gets past the client test, but the answer stays false until the unit's own flag 4 is
    // set as well. The two fours are unrelated: one is the client's atom kind, the other a bit in
    // the unit's flags.
    client.atom_kind = 4;
    EXPECT_FALSE(logic(0, 1));
    self->set_flags(4u, true);
    EXPECT_TRUE(logic(0, 1));
    // With no unit both the client question and the flag question answer false, even though the
    // unit that was there would have given true.
    ctx.self = nullptr;
    EXPECT_FALSE(logic(0, 1));
    EXPECT_FALSE(logic(0, 5));
}

// A rejected parameter gives false and a report that carries the value. For "who" the first bad
// value is 2; for "what" the value 2 is a gap between valid questions and 11 is the first past the
// end.
TEST_F(ConditionWorldKindsTest, LogicBadParametersAndOptions) {
    const struct {
        std::uint32_t who;
        std::uint32_t what;
        const char* report;
    } bad[] = {
        {2, 0, "cs_logic_c: bad param <who>: 2"},
        {0, 2, "cs_logic_c: bad param <what>: 2"},
        {1, 11, "cs_logic_c: bad param <what>: 11"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(logic(b.who, b.what));
        EXPECT_TRUE(reported(b.report)) << b.report;
    }
    // Questions 8, 9 and 10 each match one option value, namely what - 8. With option 1 only
    // question 9 holds, as 9 - 8 = 1; option 3 matches none of the three, so all of them are
    // false.
    for (std::int32_t option : {0, 1, 2, 3}) {
        game_config().apprehensive_must_die = option;
        for (std::uint32_t what : {8u, 9u, 10u})
            EXPECT_EQ(logic(0, what), option == static_cast<std::int32_t>(what - 8)) << option << " " << what;
    }
}

TEST_F(ConditionWorldKindsTest, LogicHeroAboardAndSentForHero) {
    test_client_s hero, boat, puppet, other;
    EXPECT_FALSE(logic(0, 6)) << "no hero client";
    EXPECT_FALSE(logic(0, 7));
    kinds_world.hero = as_client(hero);
    EXPECT_FALSE(logic(0, 6));
    // The hidden flag on the hero's client is what counts as being aboard. It stays set for the
    // next steps, so question 7 takes the boat as its reference until the flags are overwritten.
    hero.flags = action_world_port_c::kClientHidden;
    EXPECT_TRUE(logic(0, 6));

    // Aboard without a boat: nothing to compare.
    logic_unit_c* target = add_unit("target");
    bind(target, puppet);
    ctx.target = target;
    EXPECT_FALSE(logic(0, 7));
    // The boat is the reference: it must be marked and linked to the puppet.
    kinds_world.boat = as_client(boat);
    // The link is complete before the mark is set, so the false answer that follows can only come
    // from the missing mark on the boat.
    kinds_world.puppet_of = as_client(boat);
    kinds_world.puppet = as_client(puppet);
    EXPECT_FALSE(logic(0, 7)) << "the boat is not marked";
    boat.flags = action_world_port_c::kClientSentForHero;
    EXPECT_TRUE(logic(0, 7));
    // On foot the hero's own client is the reference.
    hero.flags = action_world_port_c::kClientSentForHero;
    EXPECT_FALSE(logic(0, 7)) << "the hero's client has no puppet";
    kinds_world.puppet_of = as_client(hero);
    EXPECT_TRUE(logic(0, 7));
    // Else the sender's client is compared.
    test_client_s elsewhere;
    // The target now has a client that is not the puppet, and the sender has no client yet, so
    // neither matches. Binding the sender to the puppet turns the answer true, and binding it to
    // another client turns it false again.
    target->set_client(as_client(elsewhere));
    EXPECT_FALSE(logic(0, 7));
    bind(sender, puppet);
    EXPECT_TRUE(logic(0, 7));
    bind(sender, other);
    EXPECT_FALSE(logic(0, 7));
}

// The values in the folder are ignored: who 1 and what 2 become 0 and 7. A LOGIC folder with what
// 2 would be reported as bad, so the empty report list shows that they are not even checked.
TEST_F(ConditionWorldKindsTest, SfhipIsLogicZeroSevenAndSavesAsLogic) {
    storage_folder_c folder("SFHIP");
    folder.add(new servlib::storage_uint_c("who", 1));
    folder.add(new servlib::storage_uint_c("what", 2));
    auto condition = condition_create(folder);
    ASSERT_NE(condition, nullptr);
    auto& made = static_cast<cs_logic_c&>(*condition);
    EXPECT_EQ(made.who, 0u);
    EXPECT_EQ(made.what, 7u);
    auto saved = condition->save();
    // Saving under the LOGIC name means that a reload takes the ordinary LOGIC path, so who and
    // what have to be written out with the fixed values.
    EXPECT_EQ(saved->name(), servlib::storage_name_t("LOGIC"));
    EXPECT_EQ(saved->get_uint("who"), 0u);
    EXPECT_EQ(saved->get_uint("what"), 7u);
    EXPECT_TRUE(scenario_reports().empty());
}

TEST_F(ConditionWorldKindsTest, InRadiusAsksTheSelfUnitsClient) {
    auto inrad = [&](storage_folder_c* owned) {
        std::unique_ptr<storage_folder_c> folder(owned);
        return condition_create(*folder);
    };
    auto* f = new storage_folder_c("INRAD");
    f->add(new servlib::storage_int_c("icl", 7));
    // The top bit is set so that a layer mask squeezed through a signed or narrower type would
    // show up in asked_layers.
    f->add(new servlib::storage_uint_c("lay", 0x80000003u));
    f->add(new servlib::storage_str_c("taga", "tree"));
    auto condition = inrad(f);
    ASSERT_NE(condition, nullptr);

    EXPECT_FALSE(condition->check(ctx));
    EXPECT_TRUE(reported("Logic unit self has no client attached"));
    test_client_s client;
    bind(self, client);
    // Still false because no client is marked as inside, but now the question reaches the world
    // port, so the recorded arguments can be compared. Any "icl" other than zero, here 7, arrives
    // as true.
    EXPECT_FALSE(condition->check(ctx));
    EXPECT_EQ(kinds_world.asked_tag, "tree");
    EXPECT_EQ(kinds_world.asked_layers, 0x80000003u);
    EXPECT_TRUE(kinds_world.asked_by_kind);
    kinds_world.inside = as_client(client);
    EXPECT_TRUE(condition->check(ctx));
    client.flags = action_world_port_c::kClientFrozen;  // frozen but not walking
    EXPECT_TRUE(condition->check(ctx));
    // The client is still the one marked as inside, so the false answer comes from the pair of
    // flags and not from the world port's reply.
    client.flags |= action_world_port_c::kClientWalking;
    EXPECT_FALSE(condition->check(ctx)) << "a frozen walking client is never in radius";
    condition_ctx_s none;
    EXPECT_FALSE(condition->check(none));

    // "icl" saves as 1; a loaded condition without "taga" saves none.
    auto saved = condition->save();
    EXPECT_EQ(saved->get_int("icl", 0), 1);
    auto* bare = new storage_folder_c("INRAD");
    bare->add(new servlib::storage_uint_c("lay", 2));
    // Loading without "taga" must drop the built-in tag "hero", which a condition made by name
    // alone still has. Without "icl" nothing is written for it either, which leaves "lay" as the
    // single saved item.
    auto without_tag = inrad(bare);
    saved = without_tag->save();
    EXPECT_EQ(saved->find_item("taga"), nullptr);
    EXPECT_EQ(saved->find_item("icl"), nullptr);
    ASSERT_EQ(saved->count(), 1u);
    auto by_name = condition_create_by_name("INRAD");
    EXPECT_EQ(by_name->save()->get_str("taga"), servlib::storage_name_t("hero"));
}

}  // namespace

namespace {

// The embryo world of the ACTOR tests: named records only.
class actor_test_embryo_world_c final : public embryo_world_if_c {
public:
    void clear() override { records.clear(); }
    // The returned pointer still belongs to records, so it is good only until that entry is
    // replaced or the map is cleared. An unknown name gives null.
    embryo_world_record_s* find(const char* name) override {
        auto it = records.find(name);
        return it != records.end() ? it->second.get() : nullptr;
    }
    std::uint32_t free_embryo_id() const override { return 1; }
    embryo_world_record_s* add_box_record(const char*, std::uint32_t, std::uint32_t,
                                          const servlib::storage_folder_c&) override {
        return nullptr;
    }
    bool can_hand_out(const embryo_world_record_s&, std::uint32_t) override { return false; }
    bool flush(embryo_world_record_s&, logic_unit_c*, std::uint32_t) override { return false; }
    servlib::storage_wstr_t reward_text(const embryo_world_record_s&, const char*) override { return {}; }
    std::map<std::string, std::unique_ptr<embryo_world_record_s>> records;
};

// The platforms of the PLATFORM tests: answers by the platform record.
class platform_test_world_c final : public action_world_port_c {
public:
    struct platform_s {
        std::string name;
        platform_state_s state;
    };
    // The atom pointers are handles to entries of list in disguise. They may only be passed back
    // to platform_state, which undoes the cast, and list must not grow while one is held, since
    // growth can move the entries.
    std::vector<atom_c*> platforms(const char* name) override {
        std::vector<atom_c*> found;
        for (platform_s& p : list)
            if (p.name == name) found.push_back(reinterpret_cast<atom_c*>(&p));
        return found;
    }
    bool platform_state(atom_c* platform, platform_state_s& state) override {
        state = reinterpret_cast<platform_s*>(platform)->state;
        return true;
    }
    // The index is the position in stations, so the order of that vector fixes the numbers used in
    // the platform records. An unknown name gives -1, the same number the records use for no
    // station.
    std::int32_t station_index(const char* station) override {
        for (std::size_t i = 0; i < stations.size(); ++i)
            if (stations[i].first == station) return static_cast<std::int32_t>(i);
        return -1;
    }
    bool station_state(const char* station, std::uint32_t* state) override {
        const std::int32_t at = station_index(station);
        if (at < 0) return false;
        *state = stations[static_cast<std::size_t>(at)].second;
        return true;
    }
    std::vector<platform_s> list;
    std::vector<std::pair<std::string, std::uint32_t>> stations;
};

// Takes over the folder and checks that the condition made from it saves back identically. Callers
// therefore have to add every key the kind saves, in the order it saves them, or the byte
// comparison fails.
std::unique_ptr<condition_simple_c> world_kind(storage_folder_c* owned) {
    std::unique_ptr<storage_folder_c> folder(owned);
    auto made = condition_create(*folder);
    EXPECT_NE(made, nullptr) << folder->name().c_str();
    if (made) {
        EXPECT_TRUE(made->save()->equals(*folder)) << folder->name().c_str();
        // Names and key order too.
        EXPECT_EQ(action_tree_bytes(*made->save()), action_tree_bytes(*folder)) << folder->name().c_str();
    }
    return made;
}

itemdouble::Templates::template_s world_item(const char* name, std::uint32_t props, std::uint32_t category) {
    itemdouble::Templates::template_s made;
    made.name = name;
    made.props = props;
    made.category = category;
    return made;
}

// One ".items" entry of the unit: worn in a body slot, or "slot,count" in the rucksack.
void give_item(logic_unit_c* unit, const char* name, const char* key, const char* value) {
    unit->items_var();
    auto* entry = new storage_folder_c(name);
    entry->add(new servlib::storage_str_c(key, value));
    unit->items_folder()->add(entry);
}

// The self unit wears two swords and has four more in rucksack slot 3, so option 4 (worn only)
// counts 2 and option 0 (everything) counts 2 + 4 = 6. The bounds are inclusive.
TEST_F(ConditionWorldKindsTest, CheckItemCountsWornRucksackAndTheHeldItem) {
    itemdouble::Templates templates({world_item("sword", 0, 0), world_item("ring", 0, 1), world_item("amulet", 0, 1)});
    give_item(self, "sword", "slbody", "hand");
    give_item(self, "sword", "slbody", "belt");
    give_item(self, "sword", "slruck", "3,4");
    give_item(self, "ring", "slruck", "1,1");
    // Several rows would pass on the count alone but must fail: "axe" has no template, and option
    // 2 has no hero to look at, though both ranges admit zero. Category 1 items ignore the range,
    // so one ring satisfies 5 to 5 while an amulet nobody has fails 0 to 9.
    const struct {
        const char* tag;
        std::uint32_t min, max, opt;
        bool holds;
    } cases[] = {
        {"sword", 2, 2, 4, true},   {"sword", 6, 6, 4, false}, {"sword", 6, 6, 0, true},
        {"sword", 1, 5, 0, false},  {"sword", 0, 99, 3, false}, {"sword", 0, 0, 1, true},  // the sender holds none
        {"sword", 0, 0, 2, false},  // no hero
        {"axe", 0, 9, 0, false},    {"ring", 5, 5, 0, true},   // possession only
        {"amulet", 0, 9, 0, false},
    };
    for (const auto& c : cases) {
        auto* f = new storage_folder_c("CHECKITEM");
        f->add(new servlib::storage_str_c("TAG", c.tag));
        f->add(new servlib::storage_uint_c("MIN", c.min));
        f->add(new servlib::storage_uint_c("MAX", c.max));
        f->add(new servlib::storage_uint_c("OPT", c.opt));
        EXPECT_EQ(world_kind(f)->check(ctx), c.holds) << c.tag << " " << c.min << " " << c.max << " " << c.opt;
    }

    // The sword on the mouse cursor counts on the body or in the rucksack.
    core->ui = std::make_unique<game_ui_port_c>();
    SetGameUiExists(true);
    core->ui->held_item.unit.set_target(self);
    core->ui->held_item.item = "sword";
    core->ui->held_item.count = 1;
    // A held sword adds one where it was taken from. From the body the worn count is 2 + 1 = 3;
    // from the rucksack it stays 2. With option 0 both origins give 6 + 1 = 7.
    const struct {
        bool from_body;
        std::uint32_t min, opt;
        bool holds;
    } held[] = {{true, 3, 4, true}, {false, 2, 4, true}, {false, 3, 4, false}, {false, 7, 0, true}, {true, 7, 0, true}};
    for (const auto& c : held) {
        core->ui->set_flag_bits(game_ui_port_c::kHeldFromBody, c.from_body);
        cs_checkitem_c check;
        check.tag = "sword";
        check.min = check.max = c.min;
        check.opt = c.opt;
        EXPECT_EQ(check.check(ctx), c.holds) << c.from_body << " " << c.min << " " << c.opt;
    }
    SetGameUiExists(false);
    cs_checkitem_c made;
    EXPECT_EQ(made.min, 1u);
    EXPECT_EQ(made.max, 1u);
    EXPECT_EQ(made.opt, 2u);
}

TEST_F(ConditionWorldKindsTest, ActorFlagsEmbryosAndTheQuestsActor) {
    for (std::uint32_t id : {5u, 6u}) session->actor_list.push_back(std::make_unique<actor_c>(id));
    actor_c::find_by_id(session->actor_list, 5)->set_flags(1);
    actor_c::find_by_id(session->actor_list, 6)->set_flags(2 | actor_c::kReevaluate);
    // The factory has to be in place before the logic server is asked for its embryo world,
    // because the cast below relies on getting this test's own type.
    ModuleLogicServer_c::set_embryo_world_factory(
        []() -> std::unique_ptr<embryo_world_if_c> { return std::make_unique<actor_test_embryo_world_c>(); });
    auto* embryos = static_cast<actor_test_embryo_world_c*>(ModuleLogicServer_c::instance()->embryo_world());
    for (auto [name, flags] : {std::pair{"open", 0x100u}, {"shut", 0x80u}}) {
        auto record = std::make_unique<embryo_world_record_s>();
        record->flags = flags;
        embryos->records[name] = std::move(record);
    }
    quest_c quest;
    quest.tkact = 6;
    // An actor found by uid decides first: flags 1 hold and flags 2 do not. Otherwise the embryo
    // record or the quest's actor is consulted, and if nobody is found the condition holds.
    const struct {
        std::uint32_t uid;
        const char* emb;
        bool with_quest;
        bool holds;
    } cases[] = {
        {5, "", false, true},      {6, "", false, false},     {99, "", false, true},  // nobody: true
        {99, "", true, false},     // the quest's actor 6
        {0, "open", false, true},  {0, "shut", true, false},  {0, "none", false, true},
        {0, "none", true, false},  {5, "shut", true, true},   // a found actor decides
    };
    for (const auto& c : cases) {
        auto* f = new storage_folder_c("ACTOR");
        f->add(new servlib::storage_uint_c("uid", c.uid));
        f->add(new servlib::storage_str_c("emb", c.emb));
        // A copy is used so that the quest of one row does not stay in the fixture's context for
        // the next.
        condition_ctx_s context = ctx;
        context.quest = c.with_quest ? &quest : nullptr;
        EXPECT_EQ(world_kind(f)->check(context), c.holds) << c.uid << " " << c.emb << " " << c.with_quest;
    }
    // The server goes first, taking the embryo world and its records with it; embryos must not be
    // used after this. Clearing the factory keeps later tests from getting this world.
    ModuleLogicServer_c::destroy();
    ModuleLogicServer_c::set_embryo_world_factory(nullptr);
}

// "what" 4: the actor of the enemy hero the unit stands for (unless it is
// marked unusable), else the unit's first enabled actor, has state 4 or more.
TEST_F(ConditionWorldKindsTest, LogicActorReachedItsFourthState) {
    // Actors by id and their flags word (the state in bits 0..15).
    for (auto [id, flags] : {std::pair{5u, 4u}, {6u, 3u}, {7u, 5u}, {8u, 9u}}) {
        session->actor_list.push_back(std::make_unique<actor_c>(id));
        session->actor_list.back()->set_flags(flags);
    }
    // Hero 4 points at an actor that does not exist, which is reported before the unit's own actor
    // is tried. Hero 9 is not in the table at all and is passed over without a report.
    port.hero_actors = {{1, 5}, {2, 6}, {3, 7}, {4, 99}};
    self->vars().put(std::make_unique<logic_var_c>(".ehero", logic_var_c::kUnitData), ".ehero");
    const struct {
        std::uint32_t ehero;
        std::uint32_t unit_actor;  // the unit's one enabled actor (0: none)
        bool holds;
        const char* reported;
    } cases[] = {
        {0, 0, false, nullptr},  {0, 5, true, nullptr},  {0, 6, false, nullptr},
        {1, 0, true, nullptr},   {2, 8, true, nullptr},  {2, 0, false, nullptr},
        {3, 6, false, nullptr},  {3, 8, true, nullptr},  // 7 is state 5 but unusable (bit 0)
        {4, 5, true, "Actor not found: 99 (hero 4)"},    {9, 5, true, nullptr},  // no such hero
    };
    for (const auto& c : cases) {
        scenario_reports().clear();
        self->vars().find(".ehero")->set_uint(self, c.ehero);
        // Without this the actors of earlier rows would stay on the unit, and the first enabled
        // one would answer for every later row.
        self->vars().remove(".actors");
        if (c.unit_actor != 0) self->add_actor(c.unit_actor, true);
        EXPECT_EQ(logic(0, 4), c.holds) << c.ehero << " " << c.unit_actor;
        if (c.reported != nullptr) {
            EXPECT_TRUE(reported(c.reported)) << c.ehero;
        } else {
            EXPECT_TRUE(scenario_reports().empty()) << c.ehero;
        }
    }
    // A disabled actor is no actor of the unit; a null unit has none.
    self->vars().find(".ehero")->set_uint(self, 0);
    self->vars().remove(".actors");
    self->add_actor(8, false);
    EXPECT_FALSE(logic(0, 4));
    ctx.self = nullptr;
    EXPECT_FALSE(logic(0, 4));
    port.hero_actors.clear();
}

TEST_F(ConditionWorldKindsTest, PlatformQuestionsOnPlatformsAndStations) {
    platform_test_world_c platforms;
    set_action_world_port(&platforms);
    // The positions give north 0, south 1 and east 2, while the second numbers are the states read
    // by questions 6 and 7: north with 0 satisfies 6, south with 2 satisfies 7.
    platforms.stations = {{"north", 0}, {"south", 2}, {"east", 1}};
    platforms.list.push_back({"tram", {0, false, -1, -1, "n1"}});
    // The two trams share a name, and one match is enough. This one is moving and tied to stations
    // 1 and 2, so question 4 holds for south and question 3 for east, while question 1 for north
    // is met by the other tram.
    platforms.list.push_back({"tram", {-1, true, 1, 2, ""}});
    platforms.list.push_back({"cart", {1, false, -1, -1, "s2"}});
    // An unknown or empty station has index -1, which also stands in the records for no station.
    // The rows with "west" in question 4 and "" in question 1 make sure that these two do not
    // count as a match.
    const struct {
        std::uint32_t o;
        const char* p;
        const char* s;
        bool holds;
    } cases[] = {
        {0, "tram", "", true},      {0, "boat", "", false},     {1, "tram", "north", true},
        {1, "tram", "south", false}, {1, "cart", "south", true}, {1, "tram", "", false},
        {2, "tram", "", true},      {2, "cart", "", false},     {3, "tram", "east", true},
        {3, "tram", "south", false}, {4, "tram", "south", true}, {4, "tram", "west", false},
        {5, "tram", "n1", true},    {5, "tram", "", true},      // the moving tram has no stop
        {5, "cart", "n1", false},   {6, "", "north", true},     {6, "", "east", false},
        {6, "", "west", false},     {7, "", "south", true},     {7, "", "north", false},
        {8, "tram", "north", false}, {0x80000000u, "tram", "", false},
    };
    for (const auto& c : cases) {
        auto* f = new storage_folder_c("PLATFORM");
        f->add(new servlib::storage_uint_c("o", c.o));
        f->add(new servlib::storage_str_c("p", c.p));
        f->add(new servlib::storage_str_c("s", c.s));
        EXPECT_EQ(world_kind(f)->check(ctx), c.holds) << c.o << " " << c.p << " " << c.s;
    }
    // The platform world is a local and ends with this function, before TearDown runs, so the port
    // must stop pointing at it here.
    set_action_world_port(&kinds_world);
}

// Question 3 looks at the port's hero and not at ctx.self. Wearing something is not enough: the
// stick has props 0 and fails, while aria has props 1 and makes it true.
TEST_F(ConditionWorldKindsTest, LogicHeroHoldsACompanion) {
    itemdouble::Templates templates({world_item("aria", 1, 0), world_item("stick", 0, 0)});
    logic_unit_c* hero = add_unit("hero");
    EXPECT_FALSE(logic(0, 3)) << "no hero";
    port.hero = hero;
    give_item(hero, "stick", "slbody", "hand");
    EXPECT_FALSE(logic(0, 3));
    give_item(hero, "aria", "slbody", "wife0");
    EXPECT_TRUE(logic(0, 3));
}

}  // namespace

/*
 * Checks an attack from its storage folder to its effect on the board. The first tests build
 * single attacks and look at the fields, the moves, the required skill and the damage with its
 * modificators. The next ones create attacks by type name and link those of one group into a
 * chain, which the board tests then walk for target cells, cursors and execution. probe_attack_c
 * offers preset cells and answers and counts the calls it gets. The config table, the installed
 * creators, the current group list and the core's flags are shared state, so whatever a test sets
 * there has to be undone.
 */
#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_spawn.h"
#include "game/arena/client_arena_actor.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "tests/game/arena/attack_fixture.h"
#include "tests/game/arena/board_fixture.h"

namespace {

using attacktest::add_damage;
using attacktest::folder;
using attacktest::probe_attack_c;

class AttackRecord : public worldtest::WorldTest {
protected:
    // The place in the list is the index the tests use: "physical" is damage type 0 and "fire" is
    // 1; "undead" is feature bit 0x1 and "flying" 0x2. The blank after a comma in "features" is
    // deliberate and must not become part of the name.
    void SetUp() override {
        WorldTest::SetUp();
        game_config().config_table().set_par(u"resistances", u"physical,fire");
        game_config().config_table().set_par(u"features", u"undead, flying,big");
    }
    void TearDown() override {
        // The table belongs to the shared config, so the names would otherwise still be there for
        // the next test.
        game_config().config_table().clear();
        WorldTest::TearDown();
    }
};

TEST_F(AttackRecord, FolderKeysReadAsTheRecordSays) {
    struct damage_case_s {
        const char* text;  // null: the type is absent from the folder
        std::int32_t min, max;
    };
    // One number serves as both ends. With a comma, a missing or unreadable minimum is 0, while a
    // missing maximum takes the minimum: "4," gives 4 to 4, not 4 to 0.
    const damage_case_s cases[] = {{"5", 5, 5}, {"3,7", 3, 7}, {",7", 0, 7}, {"x,7", 0, 7}, {"4,", 4, 4}, {nullptr, 0, 0}};
    for (const damage_case_s& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(absent)");
        auto f = folder("hit", {});
        if (c.text != nullptr) add_damage(*f, {{"physical", c.text}});
        else add_damage(*f, {});
        probe_attack_c a(nullptr, f.get());
        EXPECT_EQ(a.get_base_min_damage(0), c.min);
        EXPECT_EQ(a.get_base_max_damage(0), c.max);
        // "fire" is never given: 0/0.
        EXPECT_EQ(a.get_min_damage(1), 0);
        EXPECT_EQ(a.get_max_damage(1), 0);
    }
}

TEST_F(AttackRecord, MovesDistanceWarningDeviceAndDefaults) {
    {
        // "moves" 0 and absent are unlimited: use never exhausts, add_moves
        // answers -100.
        for (const char* moves : {static_cast<const char*>("0"), static_cast<const char*>(nullptr)}) {
            // Both forms have to behave alike: use() answers false however often it is called, and
            // exhaust() leaves the unlimited mark in place instead of writing 0 over it.
            auto f = moves != nullptr ? folder("a", {{"moves", moves}}) : folder("a", {});
            probe_attack_c a(nullptr, f.get());
            EXPECT_EQ(a.moves_left, ATTACK_MOVES_UNLIMITED);
            for (int i = 0; i < 5; ++i) EXPECT_FALSE(a.use());
            EXPECT_EQ(a.add_moves(3), ATTACK_MOVES_UNLIMITED);
            EXPECT_EQ(a.add_moves(0), ATTACK_MOVES_UNLIMITED);
            a.exhaust();
            EXPECT_EQ(a.moves_left, ATTACK_MOVES_UNLIMITED);
        }
    }
    {
        // Two uses take 3 down to 1 and each starts the reload of 2. add_moves(0) refills to the
        // folder's 3 and answers the old 1, but a nonzero amount answers the new value: 3 - 2 = 1.
        // The next use takes the last move and so answers true.
        auto f = folder("a", {{"moves", "3"}, {"reload", "2"}});
        probe_attack_c a(nullptr, f.get());
        EXPECT_FALSE(a.use());
        EXPECT_EQ(a.reload_countdown, 2);
        EXPECT_FALSE(a.use());
        EXPECT_EQ(a.add_moves(0), 1);  // the value before the refill
        EXPECT_EQ(a.moves_left, 3);
        EXPECT_EQ(a.add_moves(0), 3);  // full: nothing to refill
        EXPECT_EQ(a.add_moves(-2), 1);
        EXPECT_TRUE(a.use());  // 0 left: exhausted
        a.make_ready();
        EXPECT_EQ(a.reload_countdown, 0);
        a.exhaust();
        EXPECT_EQ(a.moves_left, 0);
        EXPECT_EQ(a.reload_countdown, 2);
    }
    {
        // A distance of 0 is raised to 1. A slash at the very start does not split the device, so
        // "/x" stays whole and the point is empty; "axe/hand" below is split in two.
        auto f = folder("shot", {{"distance", "0"}, {"device", "/x"}});
        probe_attack_c a(nullptr, f.get());
        EXPECT_EQ(a.distance, 1);
        EXPECT_EQ(a.device, "/x");
        EXPECT_EQ(a.device_point, "");
        EXPECT_EQ(a.warning, u"sw_default");
        EXPECT_EQ(a.name, "shot");
        EXPECT_TRUE(a.has_flag(ATTACK_AD_FACTOR));
        EXPECT_TRUE(a.has_flag(ATTACK_ENDMOVE));
        EXPECT_TRUE(a.has_flag(ATTACK_CHAIN_HEAD));
        EXPECT_FALSE(a.has_flag(ATTACK_DISABLED));
    }
    {
        auto f = folder("axe", {{"device", "axe/hand"}, {"warning", "careful"}, {"distance", "4"}, {"ad_factor", "0"},
                                {"endmove", "0"}, {"base_attack", "0"}, {"showdmg", "1"}, {"deadonly", "1"}});
        probe_attack_c a(nullptr, f.get());
        EXPECT_EQ(a.device, "axe");
        EXPECT_EQ(a.device_point, "hand");
        EXPECT_EQ(a.warning, u"careful");
        EXPECT_EQ(a.distance, 4);
        EXPECT_FALSE(a.has_flag(ATTACK_AD_FACTOR));
        EXPECT_FALSE(a.has_flag(ATTACK_ENDMOVE));
        EXPECT_FALSE(a.has_flag(ATTACK_BASE_ATTACK));  // the key overrides the kind's default
        EXPECT_TRUE(a.has_flag(ATTACK_SHOWDMG));
        EXPECT_TRUE(a.has_flag(ATTACK_DEADONLY));
    }
    {
        // No folder at all.
        probe_attack_c a(nullptr, nullptr);
        // A null folder is allowed and gives the defaults. The damage table still has one entry
        // for each type in the config, with nothing in it, so its total is 0.
        EXPECT_EQ(a.moves_left, ATTACK_MOVES_UNLIMITED);
        EXPECT_EQ(a.distance, 1);
        EXPECT_TRUE(a.has_flag(ATTACK_AD_FACTOR));
        EXPECT_TRUE(a.has_flag(ATTACK_BASE_ATTACK));
        EXPECT_EQ(a.damage_type_count(), 2);
        EXPECT_EQ(a.get_total_max_damage(), 0);
    }
}

TEST_F(AttackRecord, FeaturesCustomParamsAndConditions) {
    // The attack lists two features, flying and big, yet the mask with flying alone matches, so a
    // target need not have them all. "nfeatures" is kept apart: undead matches there and not in
    // has_features.
    auto f = folder("a", {{"features", "flying, big"}, {"nfeatures", "undead"}});
    auto* custom = new servlib::storage_folder_c("custom_params");
    custom->add(new servlib::storage_int_c("power", 9));
    f->add(custom);
    // Even an empty "conditions" folder makes the attack hold a conditions object.
    f->add(new servlib::storage_folder_c("conditions"));
    probe_attack_c a(nullptr, f.get());
    servlib::buf_granula_c flying;
    const std::uint8_t bit_flying = 0x2, bit_undead = 0x1;
    flying.append(&bit_flying, 1);
    servlib::buf_granula_c undead;
    undead.append(&bit_undead, 1);
    EXPECT_TRUE(a.has_features(flying));
    EXPECT_FALSE(a.has_features(undead));
    EXPECT_TRUE(a.has_nfeatures(undead));
    EXPECT_EQ(a.custom_params.get_int("power"), 9);
    EXPECT_NE(a.conditions, nullptr);
    EXPECT_FALSE(warned_with("feature(s) not defined"));

    // An unknown feature name does not stop the attack from being built; it is reported by name.
    auto bad = folder("b", {{"features", "nosuch"}});
    probe_attack_c b(nullptr, bad.get());
    EXPECT_TRUE(warned_with("feature(s) not defined: nosuch"));
}

// A session with just a hero. The registry owns the hero's unit, and the bare pointer beside it
// stays valid as long as the session does.
class SkillSession final : public session_port_c {
public:
    logic_unit_c* get_hero_lu() override { return hero; }
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

TEST_F(AttackRecord, RequiredSkillEnablesAtTheHerosLevel) {
    auto made = std::make_unique<SkillSession>();
    // The bare pointer is taken before the move, because the core owns the session from the next
    // line on.
    SkillSession* session = made.get();
    core->session = std::move(made);
    session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));

    // The key alone disables the attack when it is built. check_required_skill() lifts that once
    // the hero's level reaches the number after the colon: levels 0 and 1 fall short of 2, and
    // level 2 is enough.
    auto f = folder("a", {{"require_skill", "sword:2"}});
    probe_attack_c a(nullptr, f.get());
    EXPECT_TRUE(a.has_flag(ATTACK_DISABLED));
    a.check_required_skill();
    EXPECT_TRUE(a.has_flag(ATTACK_DISABLED));  // level 0
    session->hero->set_skill("sword", 1);
    a.check_required_skill();
    EXPECT_TRUE(a.has_flag(ATTACK_DISABLED));
    session->hero->set_skill("sword", 2);
    a.check_required_skill();
    EXPECT_FALSE(a.has_flag(ATTACK_DISABLED));

    // An explicit "disabled" of 0 wins over the required skill, so the attack is enabled before
    // any check.
    auto g = folder("b", {{"require_skill", "sword:2"}, {"disabled", "0"}});
    probe_attack_c b(nullptr, g.get());
    EXPECT_FALSE(b.has_flag(ATTACK_DISABLED));

    // A level that is no number asks for level 0.
    auto h = folder("c", {{"require_skill", "axe:x"}});
    // The hero has no "axe" skill, so his level is 0, and that already meets a required level of
    // 0.
    probe_attack_c c(nullptr, h.get());
    c.check_required_skill();
    EXPECT_FALSE(c.has_flag(ATTACK_DISABLED));
    core->session.reset();
}

// Makes a reference-counted node with one reference, which belongs to the caller and has to be
// given back with release(). A chain that takes the node in holds a reference of its own. The
// percentages apply to the base value or to the value reached so far, and nodes are applied by
// rising group.
param_modificator_s* at_node(const char* name, std::int32_t flat, std::int32_t pbase, std::int32_t pcur,
                             std::int32_t group) {
    param_modificator_desc_s d;
    d.set_name(name);
    d.flat = flat;
    d.percent_base = pbase;
    d.percent_current = pcur;
    d.group = group;
    return param_modificator_s::make(d);
}

TEST_F(AttackRecord, DamageModificatorsSumByPriorityAndHoldTheFloor) {
    auto f = folder("a", {});
    add_damage(*f, {{"physical", "15"}, {"fire", "2"}});
    probe_attack_c a(nullptr, f.get());

    param_modificator_s* up = at_node("up", 0, 10, 0, 0);
    param_modificator_s* down = at_node("down", 0, -10, 0, 0);
    // The two node arguments are for the minimum and the maximum, and either may be null. With
    // base 15, 10 percent is 1.5 and counts as 2, so the maximum becomes 17 and the minimum 13.
    ASSERT_TRUE(a.attach_damage_modificators("physical", nullptr, up));
    a.add_min_damage_modificator("physical", down);
    EXPECT_EQ(a.get_max_damage(0), 17);  // 150 / 100 rounds away from zero
    EXPECT_EQ(a.get_min_damage(0), 13);
    // Only the test's own reference goes here; the nodes stay in the attack's chains until the
    // attack is destroyed.
    up->release();
    down->release();

    // Same priority: both see 10; the higher priority sees their result.
    a.set_damage(1, 10, 10);
    param_modificator_s* p1 = at_node("p1", 0, 0, 50, 1);
    param_modificator_s* p2 = at_node("p2", 0, 0, 50, 1);
    param_modificator_s* p3 = at_node("p3", 0, 0, 50, 2);
    a.add_max_damage_modificator("fire", p1);
    a.add_max_damage_modificator("fire", p2);
    // Each of the two adds half of 10, not half of what the other left: 10 + 5 + 5 = 20. The node
    // of group 2 then adds half of 20, which makes 30.
    EXPECT_EQ(a.get_max_damage(1), 20);
    a.add_max_damage_modificator("fire", p3);
    EXPECT_EQ(a.get_max_damage(1), 30);
    // A detached node counts nothing; the excluded name neither.
    p2->attached = false;
    // Group 1 now reaches 15; half of that is 7.5, taken as 8, so the result is 23.
    EXPECT_EQ(a.get_max_damage(1), 23);
    // With p1 left out by name and p2 detached, p3 sees the bare 10 and adds 5.
    EXPECT_EQ(a.max_slot(1).effective("p1"), 15);
    p1->release();
    p2->release();
    p3->release();

    // The floor 0 holds.
    param_modificator_s* big = at_node("big", -100, 0, 0, 0);
    // 10 - 100 would be -90; the getter answers 0 instead.
    a.add_min_damage_modificator("fire", big);
    EXPECT_EQ(a.get_min_damage(1), 0);
    big->release();

    // 2^30 with 300 % of base wraps as 32-bit, without undefined behaviour:
    // 300 x 2^30 is 0 modulo 2^32; 301 % leaves 2^30 / 100 rounded up.
    for (const auto& [percent, expected] : {std::pair<std::int32_t, std::int32_t>{300, 1 << 30},
                                            std::pair<std::int32_t, std::int32_t>{301, (1 << 30) + 10737419}}) {
        probe_attack_c fresh(nullptr, nullptr);
        fresh.set_damage(0, 1 << 30, 1 << 30);
        param_modificator_s* huge = at_node("huge", 0, percent, 0, 0);
        fresh.add_min_damage_modificator("physical", huge);
        // The part left over at 301 percent is 2^30 / 100 = 10737418.24 and counts as 10737419: a
        // fraction is rounded away from zero, not to the nearest number.
        EXPECT_EQ(fresh.get_min_damage(0), expected) << percent;
        huge->release();
    }

    // Unknown type: reported, nothing attached, false.
    param_modificator_s* lost = at_node("lost", 5, 0, 0, 0);
    // The same node is offered for both ends, and the count of 1 afterwards shows that neither
    // chain took a reference before the type was found missing.
    EXPECT_FALSE(a.attach_damage_modificators("ice", lost, lost));
    EXPECT_TRUE(warned_with("Resistance not found: ice"));
    EXPECT_EQ(lost->references, 1u);
    lost->release();
    // The attack's destruction drops the remaining chain references (ASan
    // sees any node freed twice or kept).
}

// ---- the type table and chains -------------------------------------------------------------

std::unique_ptr<aa_attack_c> make_probe(client_arena_actor_c* owner, const servlib::storage_folder_c* f) {
    return std::make_unique<probe_attack_c>(owner, f);
}

// An empty type name is a quiet null, an unknown one a null with a warning. The set of type names
// is fixed: set_creator refuses "bogus" and accepts "throw", a name the table already has.
TEST_F(AttackRecord, CreateByTypeUsesTheInstalledCreators) {
    EXPECT_EQ(aa_attack_c::create_by_type("", nullptr, nullptr), nullptr);
    EXPECT_TRUE(worldtest::warnings().empty());
    EXPECT_EQ(aa_attack_c::create_by_type("bogus", nullptr, nullptr), nullptr);
    EXPECT_TRUE(warned_with("Attack not found: bogus"));
    EXPECT_FALSE(aa_attack_c::set_creator("bogus", &make_probe));
    ASSERT_TRUE(aa_attack_c::set_creator("throw", &make_probe));
    auto f = folder("t", {{"distance", "3"}});
    std::unique_ptr<aa_attack_c> made = aa_attack_c::create_by_type("throw", nullptr, f.get());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->distance, 3);
    // A null creator takes the type out of use again, and creating it then warns as for an unknown
    // name. Without this the test's creator would stay installed for later tests.
    aa_attack_c::set_creator("throw", nullptr);
    worldtest::warnings().clear();
    EXPECT_EQ(aa_attack_c::create_by_type("throw", nullptr, nullptr), nullptr);
    EXPECT_TRUE(warned_with("Attack not found: throw"));
}

// Owns the attacks of a test group. The links between them are bare pointers, so a member has to
// be cut out of its chain when it is deleted.
struct chain_s {
    std::vector<std::unique_ptr<probe_attack_c>> attacks;
};

// Attacks "a0".."aN" with the given "group" texts (null: no key) and
// showdmg marks, created while one group list collects.
chain_s make_group(std::initializer_list<std::pair<const char*, bool>> defs) {
    // Attacks enter the current group list while they are being built, so the list must be set
    // before the first one and link_chains() must run after the last.
    chain_s out;
    attack_group_list_s list;
    attack_group_list_s::set_current(&list);
    int i = 0;
    for (const auto& [group, showdmg] : defs) {
        auto f = folder(("a" + std::to_string(i)).c_str(), {});
        if (group != nullptr) f->add(new servlib::storage_str_c("group", group));
        if (showdmg) f->add(new servlib::storage_str_c("showdmg", "1"));
        // The damage names the attack: a0 deals 1, a1 deals 2 and so on, so a range tells which
        // member it was taken from.
        add_damage(*f, {{"physical", std::to_string(i + 1).c_str()}});
        out.attacks.push_back(std::make_unique<probe_attack_c>(nullptr, f.get()));
        ++i;
    }
    list.link_chains();
    // The list is a local variable; a current pointer left set would dangle after the return.
    attack_group_list_s::set_current(nullptr);
    return out;
}

std::string chain_text(const aa_attack_c* head) {
    std::string out;
    for (const aa_attack_c* a = head; a != nullptr; a = a->next()) out += (out.empty() ? "" : ">") + a->name;
    return out;
}

// A creator for "moveattack" that also sets the flag of that kind. Loading a unit treats an attack
// with it as melee, while a base attack without it makes the unit a thrower.
std::unique_ptr<aa_attack_c> make_melee(client_arena_actor_c* owner, const servlib::storage_folder_c* f) {
    auto a = std::make_unique<probe_attack_c>(owner, f);
    a->flags |= ATTACK_MOVEATTACK;
    return a;
}

TEST_F(AttackRecord, AUnitsBlockLoadsItsAttacksAndChainsThem) {
    aa_attack_c::set_creator("moveattack", &make_melee);
    aa_attack_c::set_creator("throw", &make_probe);
    servlib::storage_folder_c params("arena_params");
    // Five entries give two attacks. The empty entry and "ghost" have no folder, and "odd" has a
    // class no creator knows; each is reported and skipped. "hit" has order 2 in group 1 and
    // "shot" order 1, so the chain is shot>hit although "hit" was listed first.
    params.add(new servlib::storage_str_c("attacks", "hit,,shot,ghost,odd"));
    auto hit = folder("hit", {{"class", "moveattack"}, {"group", "1,2"}});
    auto shot = folder("shot", {{"group", "1,1"}});
    shot->add(new servlib::storage_str_c("class", "throw"));
    auto odd = folder("odd", {{"class", "bogus"}});
    // release() hands the folders over to params, which deletes them with itself.
    params.add(hit.release());
    params.add(shot.release());
    params.add(odd.release());
    // GAchtung keeps its own memory of texts: a new unit name each run.
    static int runs = 0;
    const std::string who = "u" + std::to_string(++runs);
    arena_actor_logic_params_s block;
    block.load(12, &params, 3, 1, true, who.c_str());
    ASSERT_EQ(block.attacks.size(), 2u);
    EXPECT_EQ(block.attacks[0]->name, "hit");
    EXPECT_EQ(chain_text(block.attacks[1].get()), "shot>hit");
    EXPECT_TRUE(block.attacks[1]->has_flag(ATTACK_CHAIN_HEAD));
    EXPECT_TRUE(warned_with("attack definition not found: " + who + ", "));
    EXPECT_TRUE(warned_with("attack definition not found: " + who + ", ghost"));
    EXPECT_TRUE(warned_with("unknown attack: " + who + ", bogus"));
    EXPECT_NE(block.state_flags & STATE_THROWER, 0u);  // a ranged base attack
    // Loading sets a group list of its own to collect the attacks and must leave none behind.
    EXPECT_EQ(attack_group_list_s::current(), nullptr);
    // The answer is an index into the block's attacks. "hit" at 0 is a base attack too but is not
    // the head of its chain, so the choice falls on 1.
    block.select_base_attack();
    EXPECT_EQ(block.current_attack, 1);  // the first head with base_attack

    // An explicit "thrower" key outweighs the guess from the attacks: the value 2 turns the mark
    // off for the same ranged "shot".
    params.add(new servlib::storage_str_c("thrower", "2"));
    arena_actor_logic_params_s told;
    told.load(12, &params, 3, 1, false, "u");
    EXPECT_EQ(told.state_flags & STATE_THROWER, 0u);

    // Without "attacks": the default move-attack when asked for.
    arena_actor_logic_params_s plain;
    // The fifth argument asks for the default attack. It matters only when no attacks are listed,
    // and a null folder counts as such.
    plain.load(12, nullptr, 1, 1, true, "p");
    ASSERT_EQ(plain.attacks.size(), 1u);
    EXPECT_TRUE(plain.attacks[0]->has_flag(ATTACK_MOVEATTACK));
    EXPECT_EQ(plain.state_flags & STATE_THROWER, 0u);
    arena_actor_logic_params_s none;
    none.load(12, nullptr, 1, 1, false, "p");
    EXPECT_TRUE(none.attacks.empty());
    aa_attack_c::set_creator("moveattack", nullptr);
    aa_attack_c::set_creator("throw", nullptr);
}

// A "group" text is the group's number, then the order within it. The lowest order leads, so 3, 1,
// 2 links up as a1>a2>a0 and only a1 keeps the head flag.
TEST_F(AttackRecord, GroupsChainByOrderStably) {
    chain_s c = make_group({{"1,3", false}, {"1,1", false}, {"1,2", false}});
    EXPECT_FALSE(c.attacks[0]->has_flag(ATTACK_CHAIN_HEAD));
    EXPECT_TRUE(c.attacks[1]->has_flag(ATTACK_CHAIN_HEAD));
    EXPECT_FALSE(c.attacks[2]->has_flag(ATTACK_CHAIN_HEAD));
    EXPECT_EQ(chain_text(c.attacks[1].get()), "a1>a2>a0");
    // No showdmg in the group: the head gets it and shows its own range.
    EXPECT_TRUE(c.attacks[1]->has_flag(ATTACK_SHOWDMG));
    attack_damage_range_s r;
    c.attacks[1]->get_damage_range(r);
    EXPECT_EQ(r.min, 2);

    // Equal orders keep the order of creation, so the sort behind this must be a stable one.
    chain_s equal = make_group({{"4,5", false}, {"4,5", false}, {"4,5", false}, {"4,1", false}});
    EXPECT_EQ(chain_text(equal.attacks[3].get()), "a3>a0>a1>a2");

    // A missing and an empty "group" both leave the attack alone, as the head of a chain of one.
    chain_s lone = make_group({{nullptr, false}, {"", false}});
    for (const auto& a : lone.attacks) {
        EXPECT_TRUE(a->has_flag(ATTACK_CHAIN_HEAD));
        EXPECT_EQ(a->next(), nullptr);
    }

    // A member already marked "showdmg" keeps the head from getting the mark, and a range asked of
    // the head is taken from that member: a2 with 3, not a0 with 1.
    chain_s shown = make_group({{"2,1", false}, {"2,2", false}, {"2,3", true}});
    EXPECT_FALSE(shown.attacks[0]->has_flag(ATTACK_SHOWDMG));
    shown.attacks[0]->get_damage_range(r);
    EXPECT_EQ(r.min, 3);
    EXPECT_EQ(r.max, 3);

    // Two groups do not mix.
    chain_s two = make_group({{"1,2", false}, {"2,1", false}, {"1,1", false}});
    EXPECT_EQ(chain_text(two.attacks[2].get()), "a2>a0");
    EXPECT_EQ(chain_text(two.attacks[1].get()), "a1");
}

TEST_F(AttackRecord, DeletingAMiddleAttackCutsTheChain) {
    chain_s c = make_group({{"1,1", false}, {"1,2", false}, {"1,3", true}});
    // The chain is not joined up again around the gap: a0 ends up with no next attack, and a2 is
    // no longer reached from it.
    c.attacks[1].reset();
    EXPECT_EQ(chain_text(c.attacks[0].get()), "a0");
    attack_damage_range_s r;
    c.attacks[0]->get_damage_range(r);  // its own now: the showdmg attack is no longer reached
    EXPECT_EQ(r.min, 1);
    c.attacks[2].reset();
    c.attacks[0].reset();
}

TEST_F(AttackRecord, ChainQueriesAskEveryMember) {
    chain_s c = make_group({{"1,1", false}, {"1,2", false}, {"1,3", false}});
    probe_attack_c& head = *c.attacks[0];
    // One instant member anywhere makes the whole chain instant. Finding that out must not work
    // out any cells, hence the check of the counters.
    EXPECT_FALSE(aa_attack_c::chain_is_instant(&head));
    c.attacks[2]->instant = true;
    EXPECT_TRUE(aa_attack_c::chain_is_instant(&head));
    EXPECT_EQ(c.attacks[0]->calculated + c.attacks[1]->calculated, 0);

    attack_selection_s sel;
    // While all members refuse, the question travels to the last one, whose counter shows it. Once
    // the second accepts, the third is not asked again.
    EXPECT_FALSE(aa_attack_c::chain_applicable(&head, nullptr, 0, sel));
    EXPECT_EQ(c.attacks[2]->checked, 1);
    c.attacks[1]->accepts = true;
    EXPECT_TRUE(aa_attack_c::chain_applicable(&head, nullptr, 0, sel));
    EXPECT_EQ(c.attacks[2]->checked, 1);  // stopped at the first that accepts

    std::string cursor;
    head.cursor_name = "head";
    // A member without a cursor name leaves the text as it is, and a later member with one
    // replaces it, so the last name in the chain wins.
    EXPECT_TRUE(aa_attack_c::chain_cursor(&head, cursor, nullptr, sel));
    EXPECT_EQ(cursor, "head");
    c.attacks[2]->cursor_name = "third";
    EXPECT_TRUE(aa_attack_c::chain_cursor(&head, cursor, nullptr, sel));
    EXPECT_EQ(cursor, "third");
}

}  // namespace

// ---- target cells and execution on a board ----------------------------------------------------

class RecordingUi final : public game_ui_port_c {
public:
    // Keeps each call as "event(text)", so that a test can compare the calls and their order in
    // one go.
    std::string gcall(const char* event, const char* text) override {
        calls.push_back(std::string(event) + "(" + text + ")");
        return {};
    }
    std::vector<std::string> calls;
};

class AttackBoard : public boardtest::board_test_c {
protected:
    // Builds a board of 4 by 5 cells with sides 1 and 2 hostile to each other, and puts a unit of
    // side 1 on cell 7. Unit and block point at each other, and the cell points at the atom;
    // taking the atom off the cell is how a test moves the owner off the board.
    void SetUp() override {
        board_test_c::SetUp();
        game_config().config_table().set_par(u"resistances", u"physical");
        boardtest::grid_s g;
        g.rows = 4;
        g.columns = 5;
        build(g);
        data = std::make_unique<location_arena_data_c>(nullptr, "a0");
        arena->location_data = data.get();
        data->add_belligerent(1, 2);
        data->add_belligerent(2, 1);
        owner_atom = atoms.make(CELL_ATOM_CHESSPIECE, 0, 1);
        owner = static_cast<client_arena_actor_c*>(owner_atom->client());
        owner->logic_params = &block;
        block.owner = owner;
        cell(7)->atom = owner_atom;
    }
    // The attacks go first because they point at their owner, whose atom belongs to the board. The
    // arena goes before the data it points to. Developer mode is cleared here for the test that
    // turns it on.
    void TearDown() override {
        block.attacks.clear();
        core->flags &= ~CORE_DEV_MODE;
        arena.reset();
        data.reset();
        game_config().config_table().clear();
        board_test_c::TearDown();
    }
    // A chain of probes owned by the unit, in the block's attack list.
    std::vector<probe_attack_c*> chain(int n, bool owned = true) {
        // The returned pointers are borrowed: the block owns the attacks, and they stay valid
        // until TearDown clears its list. The links are set by hand, without a group list. With
        // owned false the attacks have no owner, which is what marks them as a spell.
        std::vector<probe_attack_c*> out;
        for (int i = 0; i < n; ++i) {
            auto f = folder(("p" + std::to_string(i)).c_str(), {});
            auto a = std::make_unique<probe_attack_c>(owned ? owner : nullptr, f.get());
            out.push_back(a.get());
            block.attacks.push_back(std::move(a));
        }
        for (int i = 0; i + 1 < n; ++i) out[static_cast<std::size_t>(i)]->set_next(out[static_cast<std::size_t>(i) + 1]);
        return out;
    }
    static std::vector<int> ids(const chessboard_cell_array_c& list) {
        std::vector<int> out;
        for (chesscell_c* c : list) out.push_back(c->id);
        return out;
    }

    std::unique_ptr<location_arena_data_c> data;
    arena_actor_logic_params_s block;
    atom_c* owner_atom = nullptr;
    client_arena_actor_c* owner = nullptr;
};

// Each member adds its cells without repeating those already listed, and a later member that finds
// a cell again takes it over. Cell 1 goes from the head to the third attack, and cell 3 from the
// second to the third. Cell 2 stays with the second, which resolves to another attack, and that
// one is recorded.
TEST_F(AttackBoard, ChainCellsRecordTheirAttackMergeAndKeepTheHeadsPaths) {
    std::vector<probe_attack_c*> c = chain(3);
    probe_attack_c stand_in(nullptr, nullptr);
    c[0]->cells = {1, 2};
    c[0]->path_mark = 7;
    c[1]->cells = {2, 3};
    c[1]->last_cells = {4};
    c[1]->path_mark = 9;
    c[1]->resolves_to = &stand_in;
    c[2]->cells = {3, 5, 1};
    c[2]->last_cells = {4, 6};
    c[2]->path_mark = 11;
    chessboard_cell_array_c available, last;
    EXPECT_EQ(aa_attack_c::calc_avcells(c[0], arena.get(), 1, available, &last, false), 1);
    EXPECT_EQ(ids(available), (std::vector<int>{1, 2, 3, 5}));
    EXPECT_EQ(ids(last), (std::vector<int>{4, 6}));
    EXPECT_EQ(c[0]->seen_owner_cell, cell(7));
    EXPECT_EQ(cell(1)->cell_attack, c[2]);
    EXPECT_EQ(cell(2)->cell_attack, &stand_in);  // resolve of the attack that found it
    EXPECT_EQ(cell(3)->cell_attack, c[2]);
    EXPECT_EQ(cell(6)->cell_attack, c[2]);
    // Every probe writes its own mark to the cells' path distances, 7, 9 and 11. The head's 7 has
    // to be there at the end, so the paths of later members may not stay.
    for (const auto& each : arena->board->cells) EXPECT_EQ(each->path_distance, 7) << each->id;

    // Without a last list the second lists merge into the available one.
    chessboard_cell_array_c only;
    // Cells 4 and 6, which were in the last list above, now count as available ones.
    aa_attack_c::calc_avcells(c[0], arena.get(), 1, only, nullptr, false);
    EXPECT_EQ(ids(only), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

// The flag lets the attack that carries it add its cells and then ends the walk if an enemy stands
// beside the owner. On the head that leaves cell 1; on the second attack it leaves cells 1 and 2.
TEST_F(AttackBoard, AnEnemyNextToTheOwnerStopsTheChainAtNonextifenemy) {
    std::vector<probe_attack_c*> c = chain(3);
    c[0]->cells = {1};
    c[1]->cells = {2};
    c[2]->cells = {3};
    chessboard_cell_array_c available;
    // No enemy yet: everything.
    c[0]->flags |= ATTACK_NONEXTIFENEMY;
    aa_attack_c::calc_avcells(c[0], arena.get(), 1, available, nullptr, false);
    EXPECT_EQ(ids(available), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(c[0]->seen_enemy_adjacent, 0);

    atom_c* enemy = atoms.make(CELL_ATOM_CHESSPIECE, 0, 2);
    cell(7)->neighbour(2)->atom = enemy;
    // The list is emptied between the runs, so that cells of the run before cannot hide a missing
    // one.
    available.clear();
    aa_attack_c::calc_avcells(c[0], arena.get(), 1, available, nullptr, false);
    EXPECT_EQ(ids(available), (std::vector<int>{1}));
    EXPECT_EQ(c[1]->calculated, 1);  // only the first run reached it

    // On the second attack: it still adds its own.
    c[0]->flags &= ~ATTACK_NONEXTIFENEMY;
    c[1]->flags |= ATTACK_NONEXTIFENEMY;
    available.clear();
    aa_attack_c::calc_avcells(c[0], arena.get(), 1, available, nullptr, false);
    EXPECT_EQ(ids(available), (std::vector<int>{1, 2}));

    // A friend beside the owner is no enemy; the side mask decides.
    EXPECT_TRUE(aa_attack_c::enemy_adjacent(cell(7), 2));
    // The only neighbour is of side 2, which mask 1 does not cover. A null cell has no neighbours
    // and answers false.
    EXPECT_FALSE(aa_attack_c::enemy_adjacent(cell(7), 1));
    EXPECT_FALSE(aa_attack_c::enemy_adjacent(nullptr, 2));
}

// Being dead is not enough for a refusal: with count 0 the chain still answers 1 until some
// member, here the second, is marked deadonly. Then the answer is -1, and both lists are emptied,
// including the cells the caller had put in.
TEST_F(AttackBoard, ADeadOwnerWithADeadonlyAttackOffersNothing) {
    std::vector<probe_attack_c*> c = chain(2);
    c[0]->cells = {1};
    block.count = 0;
    chessboard_cell_array_c available, last;
    available.push_back(cell(3));
    last.push_back(cell(4));
    EXPECT_EQ(aa_attack_c::calc_avcells(c[0], arena.get(), 1, available, &last, false), 1);  // no deadonly attack
    c[1]->flags |= ATTACK_DEADONLY;
    EXPECT_EQ(aa_attack_c::calc_avcells(c[0], arena.get(), 1, available, &last, false), -1);
    EXPECT_TRUE(available.empty());
    EXPECT_TRUE(last.empty());
    block.count = 1;
    EXPECT_EQ(aa_attack_c::calc_avcells(c[0], arena.get(), 1, available, &last, false), 1);
}

TEST_F(AttackBoard, TheModeWarningOnlyInDeveloperMode) {
    std::vector<probe_attack_c*> c = chain(2);
    // The head keeps its own mode, so the two members now disagree. Nothing is said about it until
    // the core's developer flag is set.
    c[1]->mode = 3;
    chessboard_cell_array_c available;
    aa_attack_c::calc_avcells(c[0], arena.get(), 1, available, nullptr, false);
    EXPECT_FALSE(warned_with("Incompatible selection mode"));
    core->flags |= CORE_DEV_MODE;
    aa_attack_c::calc_avcells(c[0], arena.get(), 1, available, nullptr, false);
    EXPECT_TRUE(warned_with("Incompatible selection mode of attacks:\nmoveattack\nmoveattack\n(See chesspiece"));

    // Attacks without an owner have no chesspiece to point to, so the warning names a spell
    // instead.
    std::vector<probe_attack_c*> spell = chain(2, false);
    spell[1]->mode = 2;
    aa_attack_c::calc_avcells(spell[0], arena.get(), 1, available, nullptr, false);
    EXPECT_TRUE(warned_with("(Attack is spell)"));
}

TEST_F(AttackBoard, ExecuteCallsBeforeatkThenTheChain) {
    auto ui = std::make_unique<RecordingUi>();
    // The core owns the UI from the next line on; this pointer is kept to read the recorded calls.
    RecordingUi* rec = ui.get();
    core->ui = std::move(ui);
    SetGameUiExists(true);
    std::vector<probe_attack_c*> c = chain(3);
    // With this set, a probe acts only if the selected cell was recorded as found by that probe,
    // so cell_attack decides who acts.
    for (probe_attack_c* p : c) p->acts_only_for_own_cells = true;
    attack_execute_params_s params;
    params.arena = arena.get();
    params.selection.cells[0] = cell(4);
    params.selection.count = 1;
    // No attack is recorded for the cell, so all three members are asked and none acts, which
    // gives false. The event has still gone out, once for the whole chain and with the id of the
    // owner's cell.
    cell(4)->cell_attack = nullptr;
    EXPECT_FALSE(aa_attack_c::execute(c[0], params));
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"beforeatk(7)"}));
    EXPECT_EQ(c[2]->executed, 1);

    // Now the second member acts, and the walk ends there with true: the third attack's counter
    // stays at 1.
    cell(4)->cell_attack = c[1];
    EXPECT_TRUE(aa_attack_c::execute(c[0], params));
    EXPECT_EQ(c[2]->executed, 1);  // the second acted

    // An owner who stands on no cell is announced as -1, and a spell, having no owner, with an
    // empty text.
    cell(7)->atom = nullptr;  // off the board
    aa_attack_c::execute(c[0], params);
    std::vector<probe_attack_c*> spell = chain(1, false);
    aa_attack_c::execute(spell[0], params);
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"beforeatk(7)", "beforeatk(7)", "beforeatk(-1)", "beforeatk()"}));
    SetGameUiExists(false);
}

TEST_F(AttackBoard, CellTargetsAreTheStandingAtomOrTheBoss) {
    probe_attack_c a(owner, nullptr);
    EXPECT_EQ(aa_attack_c::get_cell_target(&a, arena.get(), cell(7), false), owner_atom);
    EXPECT_EQ(aa_attack_c::get_cell_target(&a, arena.get(), cell(8), false), nullptr);
    EXPECT_EQ(aa_attack_c::get_cell_target(&a, arena.get(), nullptr, false), nullptr);
    atom_c* boss_atom = atoms.make(CELL_ATOM_PAWN, 0, 2);
    data->boss = static_cast<client_pawn_c*>(boss_atom->client());
    // No atom stands on cell 8. The boss bit alone makes the arena's boss the target there, where
    // the same cell gave null before.
    cell(8)->props |= 1u << CELL_PROP_BOSS_SHIFT;
    EXPECT_EQ(aa_attack_c::get_cell_target(&a, arena.get(), cell(8), false), boss_atom);
    // The boss refuses every attack so far.
    EXPECT_EQ(aa_attack_c::get_cell_target(&a, arena.get(), cell(8), true), nullptr);
    data->boss = nullptr;
}

namespace {

// A last argument of 1 adds to the base value and 0 replaces it: the minimum goes from 3 to 3 + 2
// = 5, the maximum from 7 to 4. The two ends are set on their own, so the minimum stays 5. An
// unknown type or a null attack changes nothing, and the total remains 0 + 4.
TEST_F(AttackRecord, TheArenaPortAdjustsTheDamageTable) {
    auto f = folder("a", {});
    add_damage(*f, {{"fire", "3,7"}});
    probe_attack_c a(nullptr, f.get());
    arena_port_c& port = arena_effects_port();
    port.adjust_min_damage(&a, "fire", 2, 1);
    EXPECT_EQ(a.get_base_min_damage(1), 5);
    port.adjust_max_damage(&a, "fire", 4, 0);
    EXPECT_EQ(a.get_base_max_damage(1), 4);
    EXPECT_EQ(a.get_base_min_damage(1), 5);
    port.adjust_max_damage(&a, "ice", 4, 0);  // unknown: nothing
    port.adjust_min_damage(nullptr, "fire", 4, 0);
    EXPECT_EQ(a.get_total_max_damage(), 4);
}

}  // namespace

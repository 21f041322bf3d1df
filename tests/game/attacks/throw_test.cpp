// The throw attack: its folder, the cells it offers, its cursor and
// distance factor, and the execution's refusals, timing, splash and events.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/servlib/servlib.h"

#include "game/arena/arena_attack_events.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_turns.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/atoms/atom_throwable.h"
#include "game/atoms/brain_objects.h"
#include "game/attacks/attack_throw.h"
#include "game/core/game_camera_port.h"
#include "game/core/module_core.h"
#include "tests/game/attacks/attack_queue_probe.h"
#include "tests/game/attacks/moveattack_fixture.h"

namespace {

// An event that only marks its place in the queue.
struct throwtest_marker_s final : move_event_s {
    // Sets just the start time and does nothing when executed, so a changed start shows that a
    // throw has shifted the queue. Tests find it by its class name.
    explicit throwtest_marker_s(float at) { start = at; }
    void execute(game_location_c*) override {}
    const char* class_name() const override { return "throwtest_marker_s"; }
};

// Builds throw attacks from text keys, puts units at known points and reads the arena's event
// queue back. A test usually calls offered() before v_execute or get_cursor, because offering
// marks the cells with the attack and both calls refuse a cell marked for another attack or for
// none.
class ThrowTest : public matest::MoveAttackTest {
protected:
    aa_attack_throw_c* thrower(const matest::unit_s& u, std::initializer_list<std::pair<const char*, const char*>> keys,
                               std::int32_t dist = 3) {
        // This folder handle ends with the call while the attack lives on, so the constructor has
        // to take what it needs from the folder.
        auto f = attacktest::folder("shot", keys);
        attacktest::add_damage(*f, {{"physical", "2"}});
        throws_.push_back(std::make_unique<aa_attack_throw_c>(u.client, f.get()));
        // Set after construction, so the test's distance holds whatever the constructor chose.
        throws_.back()->distance = dist;
        // The bare pointer stays good when throws_ grows: the vector moves its unique_ptrs, not
        // the attacks they own.
        return throws_.back().get();
    }
    // The unit's atom stands at its cell's centre (the missile's points
    // derive from it).
    void place(const matest::unit_s& u, int id) {
        // The unchecked cast relies on the fixture's units having test atoms. Elements 12 to 14 of
        // the matrix are the position.
        auto* atom = static_cast<worldtest::test_atom_c*>(u.atom);
        atom->matrix[12] = cell(id)->centre[0];
        atom->matrix[13] = cell(id)->centre[1];
        atom->matrix[14] = cell(id)->centre[2];
    }
    std::vector<const cmd_server_arena_actor_damage_c*> blows() const { return queueprobe::blows(*arena); }
    const move_event_s* first_of(const std::string& name) const { return queueprobe::first_of(*arena, name); }
    std::size_t count_of(const std::string& name) const { return queueprobe::count_of(*arena, name); }
    std::size_t warnings_with(const std::string& part) const {
        std::size_t n = 0;
        // A warning counts once, however many times it contains the part.
        for (const std::string& w : worldtest::warnings()) n += w.find(part) != std::string::npos ? 1u : 0u;
        return n;
    }

    // Keeps each attack of a test alive to the end of the fixture, since cells hold bare pointers
    // to them and several attacks can be in use at once.
    std::vector<std::unique_ptr<aa_attack_throw_c>> throws_;
};

// ---- the folder ---------------------------------------------------------------------------

TEST_F(ThrowTest, FolderKeysAndTheirDefaults) {
    matest::unit_s u = unit(1, 33);
    // No folder at all and a folder without keys are different cases: here the penalty is 1 and
    // the missile and frame key have names, while the empty folder below gives a penalty of 0 and
    // empty texts. The minimum distance is 2 in both.
    aa_attack_throw_c none(u.client, nullptr);
    EXPECT_FLOAT_EQ(none.penalty, 1.0f);
    EXPECT_EQ(none.anim_cast, "cast");
    EXPECT_EQ(none.attach_release, "throw");
    EXPECT_EQ(none.attach_impact, "thtarget");
    EXPECT_EQ(none.missile, "goblinaxe");
    EXPECT_EQ(none.framekey, "x");
    EXPECT_EQ(none.mindist, 2);
    EXPECT_FALSE(none.is_instant());

    aa_attack_throw_c* empty = thrower(u, {});
    EXPECT_FLOAT_EQ(empty->penalty, 0.0f);
    EXPECT_TRUE(empty->missile.empty());
    EXPECT_TRUE(empty->framekey.empty());
    EXPECT_EQ(empty->mindist, 2);
    EXPECT_EQ(empty->anim_cast, "cast");  // no "animation": the defaults stay

    // The penalty is read as decimal text. Text that is no number gives 0, and 0x10 gives 0 rather
    // than 16.
    struct case_s {
        const char* penalty;
        float expected;
    } cases[] = {{"0.5", 0.5f}, {"abc", 0.0f}, {"-1.25", -1.25f}, {"0x10", 0.0f}, {"", 0.0f}};
    for (const case_s& c : cases) {
        aa_attack_throw_c* a = thrower(u, {{"penalty", c.penalty}});
        EXPECT_FLOAT_EQ(a->penalty, c.expected) << c.penalty;
    }
    // The animation text splits at the slashes into the cast animation, the release point and the
    // impact point, in that order.
    aa_attack_throw_c* full = thrower(u, {{"up", "2.5"},
                                          {"mindist", "1"},
                                          {"7in1", "0.5"},
                                          {"friendly_fire", "1"},
                                          {"animation", "shoot/hand/chest"},
                                          {"throw", "arrow"},
                                          {"framekey", "hit"}});
    EXPECT_FLOAT_EQ(full->up, 2.5f);
    EXPECT_EQ(full->mindist, 1);
    EXPECT_FLOAT_EQ(full->splash, 0.5f);
    EXPECT_EQ(full->friendly_fire, 1);
    EXPECT_EQ(full->anim_cast, "shoot");
    EXPECT_EQ(full->attach_release, "hand");
    EXPECT_EQ(full->attach_impact, "chest");
    EXPECT_EQ(full->missile, "arrow");
    EXPECT_EQ(full->framekey, "hit");
    // A stored splash that is no number switches the splash off.
    for (const float bad : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
        auto f = attacktest::folder("shot", {});
        // Stored as a float item instead of text, so the constructor meets the NaN or the infinity
        // itself and has to turn it into 0.
        f->add(new servlib::storage_float_c("7in1", bad));
        aa_attack_throw_c odd(u.client, f.get());
        EXPECT_EQ(odd.splash, 0.0f);
    }
}

// The hook's lambda captures nothing, so the reports go to a static list that it can reach by
// name. The list outlives a test and has to be cleared before use.
std::vector<std::string>& throwtest_reports() {
    static std::vector<std::string> reports;
    return reports;
}

TEST_F(ThrowTest, AShortAnimationTextIsReportedAndKeepsTheDefaultNames) {
    matest::unit_s u = unit(1, 33);
    throwtest_reports().clear();
    const servlib::text_hook_t saved = servlib::error_hook;
    servlib::error_hook = [](const char* text) { throwtest_reports().emplace_back(text); };
    aa_attack_throw_c* a = thrower(u, {{"animation", "shoot"}});
    // Put back straight after the constructor and before the first assertion that could leave the
    // test, so later tests get their own hook.
    servlib::error_hook = saved;
    // The one part present fills the first name; the two missing parts are reported and leave
    // their defaults alone.
    EXPECT_EQ(a->anim_cast, "shoot");
    EXPECT_EQ(a->attach_release, "throw");
    EXPECT_EQ(a->attach_impact, "thtarget");
    ASSERT_FALSE(throwtest_reports().empty());
    EXPECT_NE(throwtest_reports()[0].find("out of range of string array <shoot>"), std::string::npos);
}

TEST_F(ThrowTest, TheTypeTableMakesThrows) {
    // Registers the creator under "throw"; create_by_type below finds it by that name and must
    // cope with a null owner and folder.
    attacks_install_throw_scripted();
    std::unique_ptr<aa_attack_c> made = aa_attack_c::create_by_type("throw", nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<aa_attack_throw_c*>(made.get()), nullptr);
    EXPECT_STREQ(made->type_name, "throw");
}

// ---- cells --------------------------------------------------------------------------------

TEST_F(ThrowTest, CellsAreEnemiesAndTargetablePawnsBeyondTheMinimumDistance) {
    // Distances count from cell 33: 34 is 1 away and below the default minimum of 2, while 35 is
    // exactly 2 away and is offered, so the minimum itself is allowed.
    matest::unit_s u = unit(1, 33);
    unit(4, 34);  // adjacent: too near
    unit(4, 35);
    unit(4, 38);
    unit(1, 36);  // own side
    unit(0, 52, 0, CELL_ATOM_PAWN);  // a targetable pawn
    matest::unit_s stone = unit(0, 53, 0, CELL_ATOM_PAWN);
    // Without its flags this pawn cannot be damaged, which is what keeps 53 out although 52, also
    // a pawn, is offered.
    stone.block->unit_flags = 0;  // takes no damage
    matest::unit_s gilford = unit(0, 55, 0, CELL_ATOM_PAWN);
    gilford.atom->set_name(servlib::str_c("gilford"));
    gilford.client->values.add(new servlib::storage_int_c("giford_phase", 1));
    aa_attack_throw_c* a = thrower(u, {});
    std::vector<int> last;
    // With a last list passed in, the targets go there and the returned list stays empty.
    EXPECT_EQ(offered(a, &last), std::vector<int>{});
    EXPECT_EQ(last, (std::vector<int>{35, 38, 52}));
    for (int id : {35, 38, 52}) EXPECT_EQ(cell(id)->cell_attack, a) << id;
    // Without a last list the cells are the available ones.
    EXPECT_EQ(offered(a), (std::vector<int>{35, 38, 52}));
    // Gilford in another phase is a target; "mindist" 1 keeps the neighbour.
    gilford.client->values.clear();
    gilford.client->values.add(new servlib::storage_int_c("giford_phase", 2));
    aa_attack_throw_c* near = thrower(u, {{"mindist", "1"}});
    EXPECT_EQ(offered(near), (std::vector<int>{34, 35, 38, 52, 55}));
}

// Bare cells of the boss's area are targets only while the boss's cell
// script accepts the throw there.
TEST_F(ThrowTest, BossAreaCellsAreTargetsWhereTheBossAcceptsThem) {
    // The script accepts part 1 alone. It is a global function, so defining it again later in the
    // test changes what the next offer gets.
    ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(), "function boss_cell(cell, part) return part == 1 end"), 0);
    matest::unit_s u = unit(1, 33);
    boss(57, "boss_cell", {45, 46, 47});
    // The old part's bits are cleared before 2 goes in; or-ing 2 onto 1 would give part 3. The
    // script then refuses cell 46 while 45 and 47 still pass.
    cell(46)->props = (cell(46)->props & ~CELL_PROP_BOSS_MASK) | (2u << CELL_PROP_BOSS_SHIFT);
    aa_attack_throw_c* a = thrower(u, {});
    EXPECT_EQ(offered(a), (std::vector<int>{45, 47, 57}));
    EXPECT_EQ(cell(45)->cell_attack, a);
    EXPECT_NE(cell(46)->cell_attack, a);
    // A failing script accepts nothing.
    ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(), "function boss_cell(cell, part) error('no') end"), 0);
    // Cell 57 holds the boss itself and is offered as an enemy, so it does not depend on the
    // script's answer.
    EXPECT_EQ(offered(a), std::vector<int>{57});
    // Without a boss the area is bare ground.
    ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(), "function boss_cell(cell, part) return true end"), 0);
    EXPECT_EQ(offered(a), (std::vector<int>{45, 46, 47, 57}));
    // The script accepts all parts at this point, so the loss of 45 to 47 comes from the missing
    // boss and not from a refusal.
    data->boss = nullptr;
    EXPECT_EQ(offered(a), std::vector<int>{57});
}

TEST_F(ThrowTest, InvisibleEnemiesAreNoTargetsUnlessTheThrowerIsEyeless) {
    matest::unit_s u = unit(1, 33);
    matest::unit_s ghost = unit(4, 36);
    unit(4, 37);
    // The block is given the bare pointer below, so the spell is held in a local until the test
    // ends.
    const auto invisibility = spell("spell_invisibility");
    ghost.block->add_spell(invisibility.get(), 3, 0);
    aa_attack_throw_c* a = thrower(u, {});
    EXPECT_EQ(offered(a), std::vector<int>{37});
    // The feature bytes need room before the first one can be written; 0x2 then sets its second
    // bit.
    u.block->features.resize(1);
    u.block->features.bytes()[0] = 0x2;  // "eyeless"
    EXPECT_EQ(offered(a), (std::vector<int>{36, 37}));
}

// ---- cursor and factor --------------------------------------------------------------------

TEST_F(ThrowTest, CursorByDistanceOwnerAndTarget) {
    matest::unit_s u = unit(1, 33);
    unit(4, 36);  // 3 away
    unit(4, 37);  // 4 away
    aa_attack_throw_c* a = thrower(u, {}, 3);
    // get_cursor asks whether the selected cell is marked for this attack, so the cells have to be
    // offered first.
    offered(a);
    std::string cursor;
    ASSERT_TRUE(a->get_cursor(cursor, arena.get(), select(36)));
    EXPECT_EQ(cursor, "archer_arrow");
    // Beyond the distance the call still succeeds: with a distance of 3, cell 37 at 4 away gets
    // the broken arrow instead of a refusal.
    ASSERT_TRUE(a->get_cursor(cursor, arena.get(), select(37)));
    EXPECT_EQ(cursor, "archer_arrow_broken");
    // An empty cell the attack offers (a fixed list would): busy.
    cell(60)->cell_attack = a;
    ASSERT_TRUE(a->get_cursor(cursor, arena.get(), select(60)));
    EXPECT_EQ(cursor, "busy");
    // Not this attack's cell, or the thrower's own.
    cursor = "unchanged";
    cell(61)->cell_attack = nullptr;
    EXPECT_FALSE(a->get_cursor(cursor, arena.get(), select(61)));
    aa_attack_throw_c* other = thrower(u, {});
    cell(62)->cell_attack = other;
    EXPECT_FALSE(a->get_cursor(cursor, arena.get(), select(62)));
    // The mark alone is not enough here, as the thrower's own cell is refused even when it carries
    // this attack.
    cell(33)->cell_attack = a;
    EXPECT_FALSE(a->get_cursor(cursor, arena.get(), select(33)));
    EXPECT_EQ(cursor, "unchanged");
    // Without an owner: the spell's stick.
    aa_attack_throw_c ownerless(nullptr, nullptr);
    cell(36)->cell_attack = &ownerless;
    ASSERT_TRUE(ownerless.get_cursor(cursor, arena.get(), select(36)));
    EXPECT_EQ(cursor, "magicstick");
}

TEST_F(ThrowTest, FactorIsOneWithinTheDistanceAndThePenaltyBeyond) {
    matest::unit_s u = unit(1, 30);
    unit(4, 33);  // 3 away
    unit(4, 34);  // 4 away
    // Cell 33 is 3 away from 30 and within the distance, so its factor is 1 whatever the penalty.
    // Cell 34 is 4 away and gets the penalty itself: 0.5 with the key, and 0 without it, which
    // leaves no damage.
    struct case_s {
        const char* penalty;  // null: no key
        int target;
        float expected;
    } cases[] = {{"0.5", 33, 1.0f}, {"0.5", 34, 0.5f}, {nullptr, 34, 0.0f}, {nullptr, 33, 1.0f}, {"0.5", 50, 1.0f}};
    for (const case_s& c : cases) {
        aa_attack_throw_c* a =
            c.penalty != nullptr ? thrower(u, {{"penalty", c.penalty}}, 3) : thrower(u, {}, 3);
        EXPECT_FLOAT_EQ(a->get_damage_factor(cell(30), cell(c.target), -1), c.expected)
            << (c.penalty != nullptr ? c.penalty : "none") << " " << c.target;
    }
    aa_attack_throw_c bare(u.client, nullptr);
    // Built without thrower(), so the distance is set by hand. Cell 34 lies beyond it, and the
    // penalty of 1 leaves the damage whole.
    bare.distance = 3;
    EXPECT_FLOAT_EQ(bare.get_damage_factor(cell(30), cell(34), -1), 1.0f);  // no folder: penalty 1
    EXPECT_FLOAT_EQ(bare.throw_penalty(), 1.0f);
}

// ---- execution ----------------------------------------------------------------------------

TEST_F(ThrowTest, RefusalsLeaveTheChainToTheNextAttack) {
    matest::unit_s u = unit(1, 33);
    matest::unit_s enemy = unit(4, 36);
    unit(4, 37);
    aa_attack_throw_c* a = thrower(u, {{"framekey", "refusal_key"}});
    offered(a);
    cell(37)->cell_attack = nullptr;
    EXPECT_FALSE(a->v_execute(params(37)));  // not its cell
    cell(33)->cell_attack = a;
    EXPECT_FALSE(a->v_execute(params(33)));  // its own cell
    cell(60)->cell_attack = a;
    EXPECT_FALSE(a->v_execute(params(60)));  // nobody there
    // A target at work (its brain is not the idle one) is busy.
    enemy.client->set_brain(new brain_arena_actor_dead_c(), true);
    EXPECT_FALSE(a->v_execute(params(36)));
    // All four refusals must come before anything is queued, or the next attack of the chain would
    // add to leftover events.
    EXPECT_TRUE(arena->running_events.empty());
    enemy.client->set_brain(new brain_arena_actor_idle_c(false), false);
    // The same call succeeds once the brain is idle, so it was the brain that refused it and the
    // refusals left nothing behind.
    EXPECT_TRUE(a->v_execute(params(36)));
}

TEST_F(ThrowTest, TheBlowLandsWhenTheMissileArrives) {
    matest::unit_s u = unit(1, 33);
    matest::unit_s enemy = unit(4, 36);
    place(u, 33);
    place(enemy, 36);
    aa_attack_throw_c* a = thrower(u, {{"throw", "no_such_missile"}, {"framekey", "arrival_key"}});
    offered(a);
    // Queued before the throw on purpose: the throw must move waiting events back by its impact
    // time, here from 0.5 to 0.56.
    arena->add_move_event(std::make_unique<throwtest_marker_s>(0.5f));
    ASSERT_TRUE(a->v_execute(params(36)));
    // No animations: the release at 0; the points one above the units'
    // positions, 3 cells of 2 apart; an unknown missile flies at 100.
    const float impact = 6.0f / THROW_DEFAULT_SPEED;
    EXPECT_FLOAT_EQ(a->last_release, 0.0f);
    EXPECT_FLOAT_EQ(a->last_impact, impact);
    ASSERT_EQ(blows().size(), 1u);
    EXPECT_EQ(blows()[0]->blow.target, enemy.client);
    EXPECT_FALSE(blows()[0]->retaliate);
    EXPECT_FALSE(blows()[0]->counter);
    EXPECT_EQ(blows()[0]->blow.damage, 3);
    EXPECT_EQ(count_of("move_event_throw_s"), 0u);  // no missile made
    EXPECT_EQ(count_of("move_event_move_done_s"), 0u);  // the blow ends the move
    EXPECT_EQ(count_of("move_event_run_sequence_s"), 2u);
    for (const auto& e : arena->running_events) {
        const std::string name = e->class_name();
        if (name == "move_event_command_s") {
            EXPECT_FLOAT_EQ(e->start, impact);
        }
        if (name == "throwtest_marker_s") {
            EXPECT_FLOAT_EQ(e->start, 0.5f + impact);  // queued before: shifted
        }
    }
    // The index and the unchecked cast rest on the queue's order: the thrower's action at 0 comes
    // first and the target's reaction second. The marker was added earlier than both but starts
    // later.
    const auto* reaction = static_cast<const move_event_run_sequence_s*>(arena->running_events[1].get());
    EXPECT_EQ(reaction->target.get<client_arena_actor_c>(), enemy.client);
    EXPECT_FLOAT_EQ(reaction->start, impact);  // the impact less the key time 0
    EXPECT_EQ(static_cast<const move_event_run_sequence_s*>(arena->running_events[0].get())->target.get<client_arena_actor_c>(), u.client);
    EXPECT_FLOAT_EQ(arena->running_events[0]->start, 0.0f);
}

TEST_F(ThrowTest, ARealMissileFliesAtItsOwnSpeed) {
    // Makes the class name "throwable" in the definition below known, so that a real missile can
    // be created.
    atom_throwable_install();
    // The missile's definition: the throwable class at 20 per second.
    auto definition = std::make_unique<servlib::storage_folder_c>("arrow");
    auto* main = new servlib::storage_folder_c("main");
    main->add(new servlib::storage_str_c("class", servlib::str_c("throwable")));
    main->add(new servlib::storage_float_c("speed", 20.0f));
    definition->add(main);
    // release() gives the definition up to the atom table, which owns it from here on.
    g_core->atoms.insert_owned("arrow", definition.release());
    matest::unit_s u = unit(1, 33);
    matest::unit_s enemy = unit(4, 36);
    place(u, 33);
    place(enemy, 36);
    aa_attack_throw_c* a = thrower(u, {{"throw", "arrow"}, {"up", "1.5"}});
    offered(a);
    ASSERT_TRUE(a->v_execute(params(36)));
    // The points one above the units, 3 cells of 2 apart: 6 at 20.
    EXPECT_FLOAT_EQ(a->last_impact, 0.3f);
    // Exactly one flight event is needed before the first one is cast without a check.
    ASSERT_EQ(count_of("move_event_throw_s"), 1u);
    const auto* flight = static_cast<const move_event_throw_s*>(first_of("move_event_throw_s"));
    EXPECT_FLOAT_EQ(flight->start, 0.0f);  // at the release
    ASSERT_NE(flight->missile, nullptr);
    EXPECT_STREQ(flight->missile->name().c_str(), "arrow");
    EXPECT_FLOAT_EQ(flight->arc, 1.5f);
    // Both end points are raised by the same amount above their units, so the offset between them
    // equals the one between the cell centres.
    EXPECT_FLOAT_EQ(flight->to[0] - flight->from[0], cell(36)->centre[0] - cell(33)->centre[0]);
    ASSERT_EQ(blows().size(), 1u);
    for (const auto& e : arena->running_events)
        if (std::string(e->class_name()) == "move_event_command_s") {
            EXPECT_FLOAT_EQ(e->start, 0.3f);
        }
}

TEST_F(ThrowTest, FlightTimesNeverStall) {
    // The points differ by 3 and 4 on two axes, which makes a distance of 5: 0.5 at speed 10 and
    // 0.05 at 100. A speed of zero or below falls back to 100, so there is no division by zero and
    // no negative time. The fourth element is no part of the distance.
    const float from[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    const float to[4] = {3.0f, 1.0f, 4.0f, 1.0f};
    struct case_s {
        float speed;
        float expected;
    } cases[] = {{10.0f, 0.5f}, {100.0f, 0.05f}, {0.0f, 0.05f}, {-5.0f, 0.05f}};
    for (const case_s& c : cases) EXPECT_FLOAT_EQ(throw_flight_time(from, to, c.speed), c.expected) << c.speed;
    EXPECT_FLOAT_EQ(throw_flight_time(from, from, 10.0f), 0.0f);
}

TEST_F(ThrowTest, AMissingFrameKeyIsReportedOncePerName) {
    matest::unit_s u = unit(1, 33);
    unit(4, 36);
    unit(4, 37);
    // Reports are kept per name, so the names here are used by no other test in the file. Two
    // throws with the first name must give one warning, and the second name must still give its
    // own.
    aa_attack_throw_c* a = thrower(u, {{"framekey", "once_per_name_a"}});
    offered(a);
    ASSERT_TRUE(a->v_execute(params(36)));
    offered(a);
    ASSERT_TRUE(a->v_execute(params(37)));
    EXPECT_EQ(warnings_with("framekey <once_per_name_a> not found"), 1u);
    aa_attack_throw_c* b = thrower(u, {{"framekey", "once_per_name_b"}});
    offered(b);
    ASSERT_TRUE(b->v_execute(params(36)));
    EXPECT_EQ(warnings_with("framekey <once_per_name_b> not found"), 1u);
    // A missing key must not push the release before the start of the action.
    EXPECT_GE(a->last_release, 0.0f);  // never before the action starts
}

TEST_F(ThrowTest, TheThrowerFacesTheTargetWithinFifteenDegreesWithoutAResidual) {
    matest::unit_s u = unit(1, 33);
    unit(4, 36);  // straight along direction 1
    unit(4, 55);  // off the six directions by more than 15 degrees
    aa_attack_throw_c* a = thrower(u, {{"mindist", "1"}}, 9);
    offered(a);
    ASSERT_TRUE(a->v_execute(params(36)));
    EXPECT_FLOAT_EQ(a->last_facing, chesscell_c::direction_to_angle(1));
    float residual = 0.0f;
    const int d = chesscell_c::direction_between(cell(33), cell(55), &residual);
    // Checks the layout itself: if cell 55 were within the limit, the facing below would not test
    // the case with a residual.
    ASSERT_GT(std::fabs(residual), THROW_RESIDUAL_LIMIT);
    offered(a);
    ASSERT_TRUE(a->v_execute(params(55)));
    // std::remainder folds the difference into half a turn either way, so two angles a full turn
    // apart count as equal.
    EXPECT_NEAR(std::remainder(a->last_facing - (chesscell_c::direction_to_angle(d) + residual), 6.2831853),
                0.0, 1e-5);
}

TEST_F(ThrowTest, SplashHitsEnemyNeighboursAtTheFactorTimesTheSplash) {
    matest::unit_s u = unit(1, 30);
    matest::unit_s target = unit(4, 33);
    matest::unit_s enemy_beside = unit(4, 34);    // neighbour 1 of 33
    matest::unit_s friend_beside = unit(1, 43);   // neighbour of 33 (row above)
    // The damage answer has to be set before the throw, because v_execute already works out the
    // blows that it queues.
    damage("20");
    aa_attack_throw_c* a = thrower(u, {{"7in1", "0.5"}, {"penalty", "0.5"}}, 3);
    offered(a);
    ASSERT_TRUE(a->v_execute(params(33)));
    ASSERT_EQ(blows().size(), 2u);
    EXPECT_EQ(blows()[0]->blow.target, target.client);
    // The target is 3 cells away and takes the full 20. The neighbour's 5 below is 20 times 0.5
    // times 0.5, measured by its own distance of 4 and not by the target's.
    EXPECT_EQ(blows()[0]->blow.damage, 20);
    EXPECT_EQ(blows()[1]->blow.target, enemy_beside.client);
    // 4 cells from the thrower: penalty 0.5, times the splash 0.5.
    EXPECT_EQ(blows()[1]->blow.damage, 5);
    EXPECT_NE(blows()[1]->blow.flags & DAMAGE_NO_FOLLOWUP, 0u);
    for (const auto* b : blows()) EXPECT_NE(b->blow.target, friend_beside.client);

    // Friendly fire strikes the friend too.
    arena->running_events.clear();
    // The distance of 9 brings cell 34 within reach, so the missing penalty, which reads as 0,
    // does not matter here.
    aa_attack_throw_c* wild = thrower(u, {{"7in1", "0.5"}, {"friendly_fire", "1"}}, 9);
    offered(wild);
    ASSERT_TRUE(wild->v_execute(params(33)));
    std::vector<const client_arena_actor_c*> hit;
    for (const auto* b : blows()) hit.push_back(b->blow.target);
    EXPECT_NE(std::find(hit.begin(), hit.end(), friend_beside.client), hit.end());
    // The target, the enemy on 34 and the friend on 43.
    EXPECT_EQ(hit.size(), 3u);
}

TEST_F(ThrowTest, AUnitOnTwoNeighbourCellsIsHitOnce) {
    matest::unit_s u = unit(1, 30);
    unit(4, 33);
    matest::unit_s big = unit(4, 34);
    // Both neighbour cells now lead to the same atom, so a splash that went by cells instead of
    // units would strike it twice.
    cell(43)->atom = big.atom;  // its second cell, also beside 33
    aa_attack_throw_c* a = thrower(u, {{"7in1", "1"}}, 9);
    offered(a);
    ASSERT_TRUE(a->v_execute(params(33)));
    std::size_t big_hits = 0;
    for (const auto* b : blows()) big_hits += b->blow.target == big.client ? 1u : 0u;
    EXPECT_EQ(big_hits, 1u);
    // The unit was placed on 34 alone, so the extra link made by hand is taken back by hand.
    cell(43)->atom = nullptr;
}

TEST_F(ThrowTest, ARetaliatingThrowNeverSplashesAndCountsAsCounter) {
    matest::unit_s u = unit(1, 30);
    unit(4, 33);
    unit(4, 34);
    aa_attack_throw_c* a = thrower(u, {{"7in1", "1"}}, 9);
    offered(a);
    // The last argument marks the throw as a retaliation. With a splash of 1 and an enemy on 34 an
    // ordinary throw would give two blows, so the single blow shows that the splash was left out.
    ASSERT_TRUE(a->v_execute(params(33, -1, true)));
    ASSERT_EQ(blows().size(), 1u);
    EXPECT_TRUE(blows()[0]->counter);
}

TEST_F(ThrowTest, OnlyLokiAndTheThroneStrikeBackAThrow) {
    struct case_s {
        const char* name;
        bool retaliate;
    } cases[] = {{"loki", true}, {"gilford_throne", true}, {"unit36", false}, {"lokix", false}};
    // "lokix" shows that the whole name must match and not just its beginning.
    for (const case_s& c : cases) {
        arena->running_events.clear();
        matest::unit_s u = unit(1, 30);
        matest::unit_s target = unit(4, 33);
        target.atom->set_name(servlib::str_c(c.name));
        aa_attack_throw_c* a = thrower(u, {}, 9);
        offered(a);
        ASSERT_TRUE(a->v_execute(params(33))) << c.name;
        ASSERT_EQ(blows().size(), 1u);
        EXPECT_EQ(blows()[0]->retaliate, c.retaliate) << c.name;
        // Both cells are emptied so that the next round can place its units on them.
        cell(30)->atom = nullptr;
        cell(33)->atom = nullptr;
    }
}

TEST_F(ThrowTest, AKillingBlowWithoutADeathAnimationIsReported) {
    matest::unit_s u = unit(1, 30);
    // The last argument is the unit's count: a single creature, so 100 damage brings the new count
    // to 0 and makes this a killing blow.
    matest::unit_s target = unit(4, 33, 5, CELL_ATOM_CHESSPIECE, 1);
    damage("100");
    aa_attack_throw_c* a = thrower(u, {}, 9);
    offered(a);
    // The missing animation is a warning and no refusal; the throw goes ahead.
    ASSERT_TRUE(a->v_execute(params(33)));
    ASSERT_EQ(blows().size(), 1u);
    EXPECT_EQ(blows()[0]->blow.new_count, 0);
    EXPECT_TRUE(warned_with("animation <death> not found for atom <unit33>"));
    (void)target;
}

// Records the records the throw hands the action cameras.
class throwtest_camera_c final : public game_camera_port_c {
public:
    void set_camera_action(const camera_action_record_s& action) override {
        actions.push_back(action);
        // Copied into a string of its own, so the test can read the name later without relying on
        // text the record points to.
        attacker_animations.emplace_back(action.attacker_animation);
    }
    std::vector<camera_action_record_s> actions;
    std::vector<std::string> attacker_animations;
};

TEST_F(ThrowTest, TheActionCamerasGetTheBlowWithItsCriticalMarkUnlessACutFiredThisTurn) {
    struct case_s {
        const char* name;
        // The sign carries the mark: -3 is a blow with the critical mark, and 3 is one without.
        const char* damage;  // a negative answer marks the result 0x2
        bool cut_fired;
        bool handed;
        bool crit;
    } cases[] = {
        {"a plain blow", "3", false, true, false},
        {"a marked blow", "-3", false, true, true},
        {"after a cut this turn", "-3", true, false, false},
    };
    // The loop reads and writes the core's flags, so a missing core has to end the test here.
    ASSERT_NE(g_core, nullptr);
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        arena->running_events.clear();
        throwtest_camera_c camera;
        set_game_camera_port(&camera);
        // Stands for a cut that already fired this turn; the throw must then hand nothing to the
        // camera port.
        if (c.cut_fired) g_core->flags |= CORE_ACTION_CAMERA;
        damage(c.damage);
        matest::unit_s u = unit(1, 30);
        matest::unit_s target = unit(4, 33, 5, CELL_ATOM_CHESSPIECE, 4);
        // Gives the thrower's cell a layer that can be recognised in the record, where it must
        // appear as camlevel 2.
        cell(30)->set_layer(2);
        aa_attack_throw_c* a = thrower(u, {{"animation", "shoot/hand/chest"}}, 9);
        offered(a);
        // The result is kept and asserted later. The flag and the port are reset first, because a
        // failed ASSERT leaves the test at once and the port would go on pointing at this round's
        // local camera.
        const bool executed = a->v_execute(params(33));
        g_core->flags &= ~CORE_ACTION_CAMERA;
        set_game_camera_port(nullptr);
        ASSERT_TRUE(executed);
        // The size is asserted before actions[0] is read, and it also proves that the throw hands
        // over no more than one record.
        ASSERT_EQ(camera.actions.size(), c.handed ? 1u : 0u);
        if (c.handed) {
            const camera_action_record_s& r = camera.actions[0];
            EXPECT_EQ(r.attacker, u.atom);
            EXPECT_EQ(r.receiver, target.atom);
            EXPECT_EQ(camera.attacker_animations[0], "shoot");
            // The count is the one before the blow: the target was placed with 4.
            EXPECT_EQ(r.count_before, 4);
            EXPECT_EQ(r.crit, c.crit);
            EXPECT_EQ(r.camlevel, 2);
            EXPECT_EQ(r.pending, 0x6u);
        }
        // The layer belongs to the board's cell and not to the unit, so it has to be set back for
        // the next round.
        cell(30)->set_layer(0);
        cell(30)->atom = nullptr;
        cell(33)->atom = nullptr;
    }
}

}  // namespace

// The army atom: phases, aggro and its sound, the enemy hero's relation,
// the rancor gesture toward a flying hero, cursors, start and offline.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/servlib/maths/random.h"
#include "game/atoms/atom_army.h"
#include "game/atoms/atom_npc.h"
#include "game/atoms/brain.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/client_map_objects.h"
#include "game/core/audio_port.h"
#include "game/location/game_scene_objects.h"
#include "game/location/location_map.h"
#include "game/logic/actor.h"
#include "game/logic/army.h"
#include "game/logic/logic_server.h"
#include "game/logic/msg_inpool.h"
#include "tests/game/atoms/map_kind_fixture.h"

namespace {

using namespace mapobj_test;

// Runs army atoms on a real map location and checks the state they reach: phase, relation,
// animation, cursor, client flags, saved record. The fixture builds a definition in memory, makes
// the army from it, links a logic unit to its client and can put a hero atom into core; the tests
// then call the army's methods directly and set its phase by hand, so no frame loop is needed.
// Sounds and hero records come in through two global hooks, which SetUp points at test objects and
// TearDown resets before those objects go.
class army_audio_c final : public game_audio_port_c {
public:
    void play_sound_detached(const char16_t* file) override { played.push_back(game_ui_c::narrow(file)); }
    std::vector<std::string> played;
};

// Many tests make several armies in one run. Each call of make() with a unit moves the unit field
// on to the new unit, while earlier armies keep their own.
class AtomArmyTest : public MapKindTest {
protected:
    // The base set-up comes first because the map location is built over its session. The hero
    // list is static and outlives a test, so it is emptied here as well as in TearDown.
    void SetUp() override {
        MapKindTest::SetUp();
        SetGameUiExists(true);
        set_game_audio_port(&audio);
        // The source returns the address of the static list, so records added later in a test are
        // seen without registering it again.
        set_army_hero_source([]() -> const hero_list_c* { return &hero_records(); });
        hero_records().clear();
        location = std::make_unique<game_location_map_c>(session);
        map = static_cast<game_location_map_c*>(location.get());
    }
    // core holds a plain pointer to the hero, so it is cleared before the atom is destroyed. The
    // audio port is a member of the fixture and must be unregistered before the fixture ends.
    void TearDown() override {
        core->hero_atom = nullptr;
        hero.reset();
        set_game_audio_port(nullptr);
        set_army_hero_source(nullptr);
        hero_records().clear();
        MapKindTest::TearDown();
    }
    // An army of the definition (a radius-10 logic shape on layer 3, the
    // animations "rancor" and "death"), with a unit unless without_unit.
    atom_army_c* make(const char* name = "army_orc", servlib::storage_folder_c** main_out = nullptr,
                      bool with_unit = true) {
        // main_out hands back the definition's main folder. Tests add keys such as "aggro_sound"
        // or "norndframe" through it after the army exists, which works because the army reads
        // them when it needs them.
        servlib::storage_folder_c* definition =
            define(name, "army", {{"rancor", "open.bsa"}, {"death", "open.bsa"}}, main_out);
        auto* collisions = new servlib::storage_folder_c("collisions");
        collisions->add(new servlib::storage_str_c("test3", servlib::str_c("10")));
        definition->add(collisions);
        atom_army_c* army = keep(new atom_army_c(params(definition)), name);
        if (with_unit) {
            // The registry takes ownership of the unit; the fixture and the client keep plain
            // pointers to it.
            unit = session->registry.insert_unit(
                std::make_unique<logic_unit_c>(&session->registry, ("armyunit" + std::to_string(uids)).c_str()));
            // Sets the client's side of the link alone. A test in which the unit must find its
            // army has to call bind_unit, as the actor test at the end does.
            static_cast<client_c*>(army->client())->unit = unit;
        }
        return army;
    }
    // The hero atom at (x, 0, z) with a hero client, flying or walking.
    void place_hero(float x, float z, bool flying) {
        // The place is written straight into the translation cells of the matrix, 12 for x and 14
        // for z, and tests later move the hero the same way.
        hero = std::make_unique<worldtest::test_atom_c>(params(nullptr), ATOM_KIND_HERO);
        hero->matrix[12] = x;
        hero->matrix[14] = z;
        auto client = std::make_unique<client_hero_c>(hero.get());
        if (flying) client->flags |= CLIENT_HERO_FLYING;
        // Taken before the move below, which leaves the local pointer empty.
        hero_client = client.get();
        hero->set_client(std::move(client));
        core->hero_atom = hero.get();
    }
    // Runs the rancor check once now.
    static void check(atom_army_c* army) {
        // A phase of zero makes the very next update_info run the check, whatever phase the
        // constructor gave this army.
        army->phase = 0.0;
        army->update_info();
    }
    // The id must equal the au field of a hero record for the relation check to find this actor.
    // The session's list owns it.
    void add_actor(std::uint32_t id, std::uint32_t flags) {
        auto actor = std::make_unique<actor_c>(id);
        actor->set_flags(flags);
        session->actor_list.push_back(std::move(actor));
    }
    // The removal messages (27) waiting in the logic server's queue.
    static std::uint32_t queued_removals() {
        ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
        // With no server there is no queue, which counts as no removals.
        if (server == nullptr) return 0;
        msg_pool_c& pool = server->messages();
        servlib::storage_folder_c folder("q");
        // The queue is read through its saved form: each message becomes a sub-folder, and its
        // "msg" text is compared with the name of MSG_REMOVING.
        pool.save_queue(pool.current(), folder);
        std::uint32_t count = 0;
        for (std::uint32_t i = 0; i < folder.count(); ++i) {
            const auto* m = static_cast<const servlib::storage_folder_c*>(folder.get(i));
            if (std::strcmp(m->get_str("msg").c_str(), msg_name(MSG_REMOVING)) == 0) ++count;
        }
        return count;
    }
    // A function-local static, because the hero source is a lambda without captures and could not
    // reach a member of the fixture.
    static hero_list_c& hero_records() {
        static hero_list_c list;
        return list;
    }
    army_audio_c audio;
    // The same object as location, already cast and not owned. It is valid only while location
    // still holds the map made in SetUp.
    game_location_map_c* map = nullptr;
    // The unit of the latest make() that asked for one; a make() without a unit leaves the
    // previous pointer here.
    logic_unit_c* unit = nullptr;
    std::unique_ptr<worldtest::test_atom_c> hero;
    client_hero_c* hero_client = nullptr;
};

TEST_F(AtomArmyTest, ThePhaseCountsArmiesInPeriodsOf201) {
    // The phase is the army's number modulo 201, in thousandths. Number 200 gives 0.2, number 201
    // wraps to 0.0, number 202 gives 0.001 again, and number 402 is twice 201, so 0.0.
    const std::pair<std::uint32_t, double> cases[] = {{0, 0.001}, {199, 0.2}, {200, 0.0}, {201, 0.001}, {401, 0.0}};
    for (const auto& [before, phase] : cases) {
        // The counter is shared by all armies of the process, so it is set before each
        // construction to make the result independent of earlier tests.
        atom_army_c::constructed = before;
        atom_army_c* army = make();
        EXPECT_NEAR(army->phase, phase, 1e-9) << "army number " << before + 1;
    }
}

TEST_F(AtomArmyTest, AnArmyStartsWithAMediumEnemyMarkAndNoControl) {
    atom_army_c* army = make();
    EXPECT_EQ(army->mark_size, 1u);
    EXPECT_EQ(army->mark_kind, 0u);
    EXPECT_EQ(army->mark_control(), nullptr);
}

TEST_F(AtomArmyTest, AggroPlaysItsSoundOnceAndLeavesTradeAndAcceptanceAlone) {
    struct case_s {
        const char* what;
        const char* name;
        const char* aggro_sound;  // null: no key
        std::int32_t relation;
        // Passed to set_aggro one after another on the same army.
        std::vector<int> codes;
        std::int32_t after;
        std::vector<std::string> played;
    };
    // Without a key the sound is the atom's name from its sixth character on plus "_aggro":
    // "army_orc" gives "orc_aggro", and "abcde" leaves just "_aggro". Relations 3 and 4 refuse a
    // new code, while 0 and 5 take it. The sound belongs to the change into 1, so 1, 1 plays it
    // once and 1, 0, 1 twice.
    const case_s cases[] = {
        {"twice aggressive: one sound", "army_orc", nullptr, 0, {1, 1}, 1, {"orc_aggro"}},
        {"the definition's sound", "army_orc", "roar", 0, {1}, 1, {"roar"}},
        {"a five-character name", "abcde", nullptr, 0, {1}, 1, {"_aggro"}},
        {"accepted stays accepted", "army_orc", nullptr, 4, {1}, 4, {}},
        {"trade stays trade", "army_orc", nullptr, 3, {1, 2}, 3, {}},
        {"a failed test may turn aggressive", "army_orc", nullptr, 5, {1}, 1, {"orc_aggro"}},
        {"aggressive, calm, aggressive: two sounds", "army_orc", nullptr, 0, {1, 0, 1}, 1, {"orc_aggro", "orc_aggro"}},
        {"other codes play nothing", "army_orc", nullptr, 0, {2}, 2, {}},
    };
    for (const case_s& c : cases) {
        audio.played.clear();
        servlib::storage_folder_c* main = nullptr;
        atom_army_c* army = make(c.name, &main);
        if (c.aggro_sound != nullptr) main->add(new servlib::storage_str_c("aggro_sound", servlib::str_c(c.aggro_sound)));
        // Written directly and not through set_aggro, so preparing a case cannot itself play a
        // sound.
        army->relation = c.relation;
        for (int code : c.codes) army->set_aggro(code);
        EXPECT_EQ(army->relation, c.after) << c.what;
        EXPECT_EQ(audio.played, c.played) << c.what;
    }
}

// The relation is found along a chain: the unit's ".ehero" names a hero record, the record's au
// names an actor, and the actor's flags decide. The cases break the chain at each link in turn.
TEST_F(AtomArmyTest, TheEnemyHerosActorSetsRelationsFourAndFive) {
    struct case_s {
        const char* what;
        std::uint32_t ehero;  // 0: none
        std::uint32_t au;     // the hero record's actor (0: none)
        bool actor_exists;
        std::uint32_t actor_flags;
        std::int32_t before;
        std::int32_t after;
    };
    // An engaged actor gives 4, other flags give 5, and no flags take 4 or 5 back to 0 but leave
    // an aggressive 1 alone. No enemy hero, or a record without an actor, also clears. An actor
    // that is named but not in the session's list leaves the relation as it was.
    const case_s cases[] = {
        {"accepted", 7, 70, true, actor_c::kEngaged, 0, 4},
        {"failed test with actor flags", 7, 70, true, 0x3, 0, 5},
        {"failed test without flags clears 5", 7, 70, true, 0, 5, 0},
        {"failed test without flags clears 4", 7, 70, true, 0, 4, 0},
        {"failed test keeps aggression", 7, 70, true, 0, 1, 1},
        {"no enemy hero clears 5", 0, 70, true, 0, 5, 0},
        {"a hero record without actor clears 4", 7, 0, true, 0, 4, 0},
        {"a missing actor changes nothing", 7, 70, false, 0, 5, 5},
    };
    for (const case_s& c : cases) {
        // Both lists are emptied for each case; otherwise actor 70 of an earlier case would be
        // found in the case that needs it missing.
        session->actor_list.clear();
        hero_records().clear();
        atom_army_c* army = make();
        if (c.ehero != 0) {
            unit->vars().put(std::make_unique<logic_var_c>(".ehero", logic_var_c::kUnitData), ".ehero");
            // Looked up again because put took over the pointer, and the value is set with the
            // unit as the variable's owner.
            unit->vars().find(".ehero")->set_uint(unit, c.ehero);
        }
        auto record = std::make_unique<hero_c>();
        record->id = 7;
        record->au = c.au;
        hero_records().push_back(std::move(record));
        if (c.actor_exists) add_actor(70, c.actor_flags);
        army->relation = c.before;
        // A phase above zero is not due, so the stored relation comes back without a look at the
        // actor.
        army->phase = 0.05;
        EXPECT_EQ(army->get_relation(), c.before) << c.what << ": not due yet";
        army->phase = -0.5;
        EXPECT_EQ(army->get_relation(), c.after) << c.what;
        EXPECT_EQ(army->relation, c.after) << c.what;
        // The overdue phase is raised by 0.201 until it is positive: -0.5 + 3 * 0.201 = 0.103.
        // Adding whole periods keeps the army's offset from the others, which a plain reset would
        // lose.
        EXPECT_NEAR(army->phase, 0.103, 1e-9) << c.what << ": re-armed by whole periods";
    }
}

TEST_F(AtomArmyTest, RancorGreetsAFlyingHeroOncePerApproach) {
    atom_army_c* army = make();
    army->start(0);
    // (5, 5) is about 7.07 from the origin, inside the radius of 10; the x of 30 used further down
    // is outside.
    place_hero(5.0f, 5.0f, true);
    check(army);
    EXPECT_EQ(playing(*army), "rancor");
    EXPECT_TRUE(static_cast<client_army_c*>(army->client())->engaged());
    steps(*army, 2);  // "rancor" ends: the face-the-hero turn ends
    EXPECT_FALSE(static_cast<client_army_c*>(army->client())->engaged());
    // Puts another animation in place, so that a second greeting would show as a change back to
    // "rancor".
    army->play_animation("idle", false, false);
    check(army);
    EXPECT_EQ(playing(*army), "idle") << "once per approach";

    struct case_s {
        const char* what;
        std::function<void()> reset;
        bool again;
    };
    // Each case starts with the greeting already spent by the one before. on_moved renews it by
    // itself; the next three run a check while the condition is broken, which renews it, and then
    // restore the condition. "nothing happened" comes last, right after a case that greeted, and
    // so shows that the greeting stays spent.
    const case_s cases[] = {
        {"the army moved", [&] { army->on_moved(); }, true},
        {"the hero left the radius", [&] { hero->matrix[12] = 30.0f; check(army); hero->matrix[12] = 5.0f; }, true},
        {"the hero landed", [&] { hero_client->flags &= ~CLIENT_HERO_FLYING; check(army);
                                  hero_client->flags |= CLIENT_HERO_FLYING; }, true},
        {"a take-off in progress", [&] { hero_client->flight_duration = 1.0f; check(army);
                                          hero_client->flight_duration = 0.0f; }, true},
        {"nothing happened", [] {}, false},
    };
    for (const case_s& c : cases) {
        army->play_animation("idle", false, false);
        c.reset();
        check(army);
        EXPECT_EQ(playing(*army), c.again ? "rancor" : "idle") << c.what;
    }
}

TEST_F(AtomArmyTest, AWalkingHeroIsNeverGreetedAndTheCheckWaitsForItsPhase) {
    atom_army_c* army = make();
    army->start(0);
    place_hero(1.0f, 1.0f, false);
    for (int i = 0; i < 3; ++i) check(army);
    EXPECT_EQ(playing(*army), "idle");
    hero_client->flags |= CLIENT_HERO_FLYING;
    // One update takes 0.1 off: 0.15 becomes 0.05 and is not due, and the second call goes below
    // zero and runs the check.
    army->phase = 0.15;
    army->update_info();  // 0.05 left: not yet
    EXPECT_EQ(playing(*army), "idle");
    army->update_info();
    EXPECT_EQ(playing(*army), "rancor");
}

TEST_F(AtomArmyTest, ArmiesOffTheMapOrAHeroWithoutHeroClientAreFatal) {
    atom_army_c* army = make();
    place_hero(1.0f, 1.0f, true);
    // A plain client in place of the hero's own makes the conversion to client_hero_c fail, which
    // is fatal here and not skipped.
    hero->set_client(std::make_unique<client_c>(hero.get()));
    expect_fatal("NULL pointer conversion", [&] { check(army); });
    // An army on an arena (its walking client registers nowhere there).
    core->hero_atom = nullptr;
    hero.reset();
    location = std::make_unique<worldtest::test_location_c>();
    location->flags |= LOCATION_ARENA;
    place_hero(1.0f, 1.0f, true);
    atom_army_c* lost = make("army_lost");
    expect_fatal("NULL pointer conversion", [&] { check(lost); });
}

TEST_F(AtomArmyTest, CursorsFollowTheUnit) {
    struct case_s {
        const char* what;
        bool with_unit;
        const char* cursor_var;
        const char* own;
        const char* mmt;
        const char* expected;
    };
    // The order is the unit's "cursor" variable, then the atom's own cursor, then the unit's
    // "mmt". "FRIEND" gives "take" and "NEUTRAL" gives "arrow"; "ENEMY", a missing "mmt" and a
    // missing unit all end at "attack".
    const case_s cases[] = {
        {"the unit's cursor wins", true, "sword", "own", "FRIEND", "sword"},
        {"the atom's own", true, nullptr, "own", "FRIEND", "own"},
        {"no unit", false, nullptr, nullptr, nullptr, "attack"},
        {"no mmt", true, nullptr, nullptr, nullptr, "attack"},
        {"friend", true, nullptr, nullptr, "FRIEND", "take"},
        {"enemy", true, nullptr, nullptr, "ENEMY", "attack"},
        {"neutral", true, nullptr, nullptr, "NEUTRAL", "arrow"},
    };
    // A case without a unit must leave cursor_var and mmt null, since the unit field still points
    // to the unit of the case before.
    for (const case_s& c : cases) {
        atom_army_c* army = make("army_orc", nullptr, c.with_unit);
        if (c.cursor_var != nullptr) set_unit_var(unit, "cursor", c.cursor_var);
        if (c.mmt != nullptr) set_unit_var(unit, "mmt", c.mmt);
        if (c.own != nullptr) army->cursor = servlib::str_c(c.own);
        EXPECT_STREQ(army->get_cursor_name().c_str(), c.expected) << c.what;
    }
}

TEST_F(AtomArmyTest, StartSetsTheRandomFrameTheIdleBrainAndTheHomePoint) {
    for (const std::uint32_t norndframe : {0u, 1u}) {
        servlib::storage_folder_c* main = nullptr;
        atom_army_c* army = make("army_orc", &main);
        main->add(new servlib::storage_uint_c("norndframe", norndframe));
        const float spot[3] = {4.0f, 0.0f, 6.0f};
        // The place and angle set here are what start must copy into the client's home point: x 4,
        // z 6 and angle 0.5.
        army->set_transform_parts(1 | 4, spot, 1.0f, 0.5f, 0.0f, 0.0f);
        // Set before start, which reads it and marks the army SPECIAL_LOGIC_OFF.
        ui->map.logic_on = false;
        // A random start frame is drawn from the C runtime's generator.
        const std::uint32_t drawn = servlib::crt_random().state();
        army->start(0);
        // A changed generator state proves that a number was drawn. That must happen with
        // norndframe 0 and must not with 1.
        EXPECT_EQ(servlib::crt_random().state() != drawn, norndframe == 0) << norndframe;
        auto* client = static_cast<client_army_c*>(army->client());
        ASSERT_NE(client->brains, nullptr);
        EXPECT_EQ(client->brains->type, BRAIN_MAP_IDLE);
        EXPECT_NE(army->state_flags & 1u, 0u);
        EXPECT_NE(army->state & SPECIAL_LOGIC_OFF, 0u);
        EXPECT_NE(client->flags & CLIENT_BASE_POINT, 0u);
        EXPECT_FLOAT_EQ(client->base_point[0], 4.0f);
        EXPECT_FLOAT_EQ(client->base_point[2], 6.0f);
        EXPECT_FLOAT_EQ(client->base_angle, 0.5f);
    }
    // Starts with bit 0 or 4 (a load, a spawn) keep the home point.
    atom_army_c* loaded = make();
    loaded->start(0x10);
    EXPECT_EQ(static_cast<client_army_c*>(loaded->client())->flags & CLIENT_BASE_POINT, 0u);
}

TEST_F(AtomArmyTest, OfflineArmiesStandStillAndTheirRecordRoundTrips) {
    atom_army_c* army = make("army_rec");
    army->start(0);
    EXPECT_TRUE(army->set_offline(true));
    EXPECT_TRUE(army->is_offline());
    EXPECT_NE(army->flags & ATOM_HIDDEN, 0u);
    const Animation_c* before = army->current_animation();
    steps(*army, 3);
    EXPECT_EQ(army->current_animation(), before) << "an offline army does not animate";

    servlib::storage_folder_c first("a");
    ASSERT_TRUE(army->save(nullptr, nullptr, first, 0));
    EXPECT_EQ(first.get_uint("nao", 0), 1u);
    atom_army_c* copy = make("army_rec", nullptr, false);
    // The copy gets the same uid so that the identity of the atom cannot make the two records
    // differ.
    copy->set_uid(army->uid());
    copy->load(first);
    EXPECT_TRUE(copy->is_offline());
    servlib::storage_folder_c second("a");
    ASSERT_TRUE(copy->save(nullptr, nullptr, second, 0));
    // Comparing the bytes of both trees also catches a key that load drops or save adds, without
    // naming the keys here.
    EXPECT_EQ(worldtest::tree_bytes(first), worldtest::tree_bytes(second));

    EXPECT_TRUE(army->set_offline(false));
    EXPECT_FALSE(army->is_offline());
    EXPECT_EQ(army->life_state(), SPECIAL_ALIVE);
    EXPECT_EQ(army->flags & ATOM_HIDDEN, 0u);
    servlib::storage_folder_c online("a");
    army->save(nullptr, nullptr, online, 0);
    // find_item tells a missing key from a stored 0: "nao" is written for an offline army and left
    // out for an online one.
    EXPECT_EQ(online.find_item("nao"), nullptr);
}

TEST_F(AtomArmyTest, AnArmyWhoseLogicIsOffStands) {
    for (const bool logic_on : {true, false}) {
        atom_army_c* army = make();
        ui->map.logic_on = logic_on;
        army->start(0);
        EXPECT_EQ((army->state & SPECIAL_LOGIC_OFF) != 0, !logic_on);
        auto* client = static_cast<client_army_c*>(army->client());
        // A segment of length 3 walked at speed 2 for 0.2 seconds leaves 3 - 0.4 = 2.6. With logic
        // off the same update drops the rest of the segment and the speed to zero.
        client->start_segment(0.0f, 3.0f, nullptr, false, false);
        client->speed = 2.0f;
        client->update(0.2f);
        if (logic_on) {
            EXPECT_FLOAT_EQ(client->distance, 2.6f) << "a walking army takes its step";
        } else {
            EXPECT_FLOAT_EQ(client->distance, 0.0f) << "a standing army ends its segment";
            EXPECT_FLOAT_EQ(client->speed, 0.0f);
        }
    }
}

TEST_F(AtomArmyTest, AnArmyWithoutStacksAsksItsUnitToRemoveIt) {
    struct case_s {
        const char* what;
        const char* stacks;  // the ".army" stack text, null: none
        std::uint32_t unit_flags;
        bool asked;
    };
    // The request goes out when the unit has no stacks and nothing holds it back; pending or
    // expanded traps, or a unit already marked removed, hold it back.
    const case_s cases[] = {
        {"no stacks", nullptr, 0, true},
        {"stacks left", "bowman|5", 0, false},
        {"traps pending", nullptr, logic_unit_c::kTrapsPending, false},
        {"traps expanded", nullptr, logic_unit_c::kTrapsRestored, false},
        {"already dead", nullptr, logic_unit_c::kRemoved, false},
    };
    for (const case_s& c : cases) {
        // A new server for each case starts with an empty queue, so the count belongs to this case
        // alone.
        ModuleLogicServer_c::destroy();
        ModuleLogicServer_c::instance();
        atom_army_c* army = make();
        if (c.stacks != nullptr) {
            army_c stacks;
            stacks.attach(unit);
            stacks.set_definition(c.stacks, false, false, false);
            // The army_c is a local working copy; write_back is what puts the stacks into the
            // unit, where the client's update finds them.
            stacks.write_back();
        }
        unit->set_flags(unit->flags() | c.unit_flags);
        static_cast<client_army_c*>(army->client())->update(0.1f);
        EXPECT_EQ(queued_removals(), c.asked ? 1u : 0u) << c.what;
    }
    // The server is global and would otherwise stay for the tests that follow.
    ModuleLogicServer_c::destroy();
}

TEST_F(AtomArmyTest, LeavingTheMapRemovesDyingArmiesAndCharacters) {
    struct case_s {
        const char* what;
        std::uint32_t state;
        bool removed;
    };
    // The state is a set of bits, so a pending death is combined with SPECIAL_ALIVE, and such an
    // army goes although it still counts as alive.
    const case_s cases[] = {
        {"alive", SPECIAL_ALIVE, false},
        {"dying", SPECIAL_DYING, true},
        {"fading", SPECIAL_FADING, true},
        {"death pending", SPECIAL_ALIVE | SPECIAL_DEATH_PENDING, true},
        {"offline", SPECIAL_OFFLINE, false},
    };
    std::vector<std::uint32_t> uids;
    for (const case_s& c : cases) {
        atom_army_c* army = make(("army_" + std::to_string(uids.size())).c_str());
        // Written directly, so that nothing set_life_state may do comes before the deactivation
        // under test.
        army->state = c.state;
        uids.push_back(army->uid());
    }
    servlib::storage_folder_c* main = nullptr;
    auto* npc = keep(new atom_npc_c(params(define("npc_dying", "npc", {}, &main))), "npc_dying");
    npc->set_life_state(SPECIAL_DYING);
    const std::uint32_t npc_uid = npc->uid();
    map->deactivate();
    for (std::size_t i = 0; i < uids.size(); ++i) {
        atom_c* found = map->find_atom(uids[i]);
        // Removal may have deleted the atom or just marked it while it is still listed; both count
        // as gone.
        const bool gone = found == nullptr || (found->flags & ATOM_REMOVED) != 0;
        EXPECT_EQ(gone, cases[i].removed) << cases[i].what;
    }
    atom_c* found = map->find_atom(npc_uid);
    EXPECT_TRUE(found == nullptr || (found->flags & ATOM_REMOVED) != 0) << "a dying character";

    // An army-kind atom of another class is the fatal conversion.
    keep(new worldtest::test_atom_c(params(nullptr), 3), "impostor");
    expect_fatal("NULL pointer conversion", [&] { map->deactivate(); });
}

TEST_F(AtomArmyTest, ADyingArmyLeavesWhenItsAnimationEnds) {
    atom_army_c* army = make();
    army->start(0);
    EXPECT_TRUE(army->is_active());
    army->set_life_state(SPECIAL_DYING);
    // The army stops being active as soon as it is dying, before its animation has even begun,
    // while its removal waits for the animation to end.
    EXPECT_FALSE(army->is_active());
    army->play_animation("death", false, false);
    steps(*army, 2);
    EXPECT_NE(army->flags & ATOM_REMOVED, 0u);
}

}  // namespace

namespace {

TEST_F(AtomArmyTest, ActorsSwitchTheirUnitsArmyOfflineAndBack) {
    atom_army_c* army = make("army_actor");
    army->start(0);
    auto* client = static_cast<client_c*>(army->client());
    // Undoes the link made by make(), so that the first call below meets a unit without an army.
    client->unit = nullptr;
    // Not yet bound: nothing happens.
    actor_unit_object_hidden(*unit, true, true);
    EXPECT_FALSE(army->is_offline());
    // Links both sides; from here the unit can reach the army, and the same call that did nothing
    // above hides it.
    client->bind_unit(unit);
    actor_unit_object_hidden(*unit, true, true);
    EXPECT_TRUE(army->is_offline());
    EXPECT_NE(army->flags & ATOM_HIDDEN, 0u);
    actor_unit_object_hidden(*unit, false, true);
    EXPECT_FALSE(army->is_offline());
    EXPECT_EQ(army->life_state(), SPECIAL_ALIVE);
    // A unit whose actors are all off: its object (not of kind 5) goes.
    actor_unit_object_hidden(*unit, true, false);
    EXPECT_TRUE(army->is_offline());
    // Takes the link apart while army and unit both still exist, before the fixture destroys them.
    client->detach_unit();
}

}  // namespace

// The hero's client and the boats: the landing circle from the
// configuration, banking while flying, riding a boat (embark, carry,
// disembark) and the relations both write into the location data's folder.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/client_hero.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "tests/game/atoms/client_fixture.h"

namespace {

using worldtest::test_atom_c;

// One sixth of pi, 30 degrees in radians: the largest lean to either side that these tests accept
// for both the bank and its target.
constexpr float kHeroTestBankLimit = 0.5235988f;

// Common ground for the hero and boat tests: each test gets its own map and definition from the
// base fixture and fills the map through add().
class HeroClientTest : public clienttest::map_client_test_c {
protected:
    template <class C>
    C* add(std::uint32_t kind, std::uint32_t uid, float x, float z) {
        C* c = clienttest::add_client<C>(*map, *definition, kind, uid);
        // The height is passed last here, so x and z are the first two arguments; the ground
        // position must be set after the client exists.
        c->set_position3(x, z, 0.0f);
        return c;
    }

    // Kind 2 carries the hero clients and kind 15 the boats throughout this fixture. As a member,
    // the scope is built anew for each test and ends with it.
    worldtest::test_kind_scope_c kinds{{2, 15}};
};

// The hero without a landing shape has to be made before the first set_par(), because the shape is
// decided while a client is being added.
TEST_F(HeroClientTest, LandingCircleFromTheConfiguration) {
    auto* plain = add<client_hero_c>(2, 1, 10.0f, 10.0f);
    EXPECT_NE(plain->flags & CLIENT_HERO, 0u);
    EXPECT_EQ(plain->landing_shape, nullptr);  // no configuration: none

    struct radius_case_s {
        const char16_t* d;
        float radius;
    };
    // Radii below 1 are raised to 1: "0.4" gives 1.0, "2.5" stays, and "-3" also gives 1.0, which
    // shows that the sign is not simply dropped (that would give 3).
    const radius_case_s cases[] = {{u"0.4", 1.0f}, {u"2.5", 2.5f}, {u"-3", 1.0f}};
    for (const radius_case_s& c : cases) {
        game_config().config_table().set_par(u"d", c.d);
        auto* hero = add<client_hero_c>(2, 2, 12.0f, 12.0f);
        ASSERT_NE(hero->landing_shape, nullptr);
        EXPECT_FLOAT_EQ(hero->landing_shape->get_radius(), c.radius);
        // The uid 2 is used again in the next round, so the old atom is removed and flushed first.
        map->remove_atom(hero->atom, true);
        map->flush_dead_atoms();
    }
    // The configuration is shared program state. It is emptied and destroyed here so that a later
    // test can again start with no landing radius.
    game_config().config_table().clear();
    ModuleConfig_c::Destroy();
}

TEST_F(HeroClientTest, BankFollowsTheTurnWithinItsLimit) {
    auto* hero = add<client_hero_c>(2, 1, 10.0f, 10.0f);
    hero->set_turn_speed(1.0f);
    hero->update(0.1f);
    EXPECT_FLOAT_EQ(hero->bank, 0.0f);  // on the ground: no bank

    // Flying is a property of the location: the flag is set on the map alone, and the hero's
    // fly_mode() follows it.
    map->flags |= LOCATION_HERO_FLIES;
    EXPECT_TRUE(hero->fly_mode());
    // At the rate checked after the reversal, 2 * 0.5236 * 0.1 = 0.105 per step, five steps would
    // reach the limit. Twenty steps therefore also prove that the target stops there.
    for (int i = 0; i < 20; ++i) {
        hero->update(0.1f);
        EXPECT_LE(std::fabs(hero->bank_target), kHeroTestBankLimit);
        EXPECT_LE(std::fabs(hero->bank), kHeroTestBankLimit);
    }
    EXPECT_FLOAT_EQ(hero->bank_target, kHeroTestBankLimit);
    // The bank trails its target, so it gets a loose lower bound while the target is compared
    // exactly.
    EXPECT_GT(hero->bank, 0.4f);
    // Turning the other way starts the target again from 0.
    hero->set_turn_speed(-1.0f);
    hero->update(0.1f);
    // One step from 0 gives -0.105. Had the target continued from its old value, it would be 0.524
    // - 0.105 = 0.419, still leaning the wrong way.
    EXPECT_NEAR(hero->bank_target, -2.0f * kHeroTestBankLimit * 0.1f, 1e-6f);
    float roll = 0.0f, pitch = 0.0f;
    hero->apply_flight_tilt(roll, pitch);
    EXPECT_FLOAT_EQ(roll, hero->bank);
    // No turn: the target is 0 and the bank fades.
    hero->set_turn_speed(0.0f);
    // Absolute values are compared because after a single step of opposite turning the bank may
    // still lean to the first side.
    const float before = std::fabs(hero->bank);
    hero->update(0.1f);
    EXPECT_FLOAT_EQ(hero->bank_target, 0.0f);
    EXPECT_LT(std::fabs(hero->bank), before);
}

TEST_F(HeroClientTest, BoatsCarryTheirRiderAndPutTheOldOneOff) {
    auto* hero = add<client_hero_c>(2, 1, 10.0f, 10.0f);
    auto* other = add<client_hero_c>(2, 2, 20.0f, 20.0f);
    auto* boat = add<client_boat_c>(15, 3, 14.0f, 14.0f);

    // A first rider goes aboard so that the next embark() has somebody to displace.
    boat->embark(other);
    EXPECT_EQ(boat->rider(), other);
    EXPECT_NE(other->flags & CLIENT_ABOARD, 0u);
    EXPECT_EQ(other->get_boat(), boat);
    boat->embark(hero);  // the first rider is put off first
    EXPECT_EQ(boat->rider(), hero);
    EXPECT_EQ(other->flags & CLIENT_ABOARD, 0u);
    EXPECT_EQ(other->get_boat(), nullptr);
    EXPECT_NE(hero->flags & CLIENT_ABOARD, 0u);
    // A rider's atom is hidden and leaves the collision field, and the hero jumps from x 10 to the
    // boat's x 14.
    EXPECT_NE(hero->atom->flags & ATOM_HIDDEN, 0u);
    EXPECT_EQ(hero->atom->flags & COLSHAPE_REGISTERED, 0u);
    EXPECT_FLOAT_EQ(hero->position[0], 14.0f);

    // A moving boat takes its rider to exactly its place.
    boat->set_angle(-3.14159265f / 2.0f, true);
    // The angle -pi/2 points along +x, so a segment of 1.5 takes the boat from 14 to 15.5 within
    // the four quarter-second updates.
    boat->start_segment(-3.14159265f / 2.0f, 1.5f, nullptr, false, false);
    for (int i = 0; i < 4; ++i) {
        boat->update(0.25f);
        // Exact equality is intended: a rider moved by its own arithmetic could differ by
        // rounding.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(hero->position[k], boat->position[k]) << i << " " << k;
    }
    EXPECT_FLOAT_EQ(boat->position[0], 15.5f);

    // Saves: the hero aboard writes "boatj", the boat its marionette link.
    boat->attach(boat, other);
    // Attaching makes the other hero the boat's puppet and marks it for constant interaction.
    EXPECT_NE(other->flags & CLIENT_INTERACT_ALWAYS, 0u);
    servlib::storage_folder_c pfd("pfd");
    servlib::storage_folder_c hero_folder("h");
    ASSERT_TRUE(hero->save(&pfd, nullptr, hero_folder, 1));
    // The default 9 makes a missing entry fail; the expected 0 says that the hero is not flying.
    EXPECT_EQ(hero_folder.get_uint("amhf", 9), 0u);
    ASSERT_NE(pfd.find_folder("boatj"), nullptr);
    // The link is kept as rider uid to boat uid, here "1" to 3, in the shared folder and not in
    // the hero's own record.
    EXPECT_EQ(pfd.find_folder("boatj")->get_uint("1"), 3u);
    servlib::storage_folder_c boat_folder("b");
    ASSERT_TRUE(boat->save(&pfd, nullptr, boat_folder, 1));
    ASSERT_NE(pfd.find_folder("sfhj"), nullptr);
    std::string where;
    EXPECT_TRUE(client_check_record(hero_folder, &where)) << where;
    EXPECT_TRUE(client_check_record(boat_folder, &where)) << where;
    // The boat's uid is the key and its puppet's uid the value: "3" to 2.
    EXPECT_EQ(pfd.find_folder("sfhj")->get_uint("3"), 2u);

    // Loading drops the links (the location data relinks them).
    auto* copy = add<client_hero_c>(2, 4, 30.0f, 30.0f);
    hero_folder.remove("amhf");
    // The saved 0 is replaced by 1 so that the flying flag on the copy can only come from the
    // record.
    hero_folder.add(new servlib::storage_uint_c("amhf", 1));
    copy->load(hero_folder);
    EXPECT_NE(copy->flags & CLIENT_HERO_FLYING, 0u);
    EXPECT_EQ(copy->get_boat(), nullptr);

    boat->disembark();
    EXPECT_EQ(boat->rider(), nullptr);
    EXPECT_EQ(hero->flags & CLIENT_ABOARD, 0u);
    EXPECT_EQ(hero->atom->flags & ATOM_HIDDEN, 0u);
    EXPECT_NE(hero->atom->flags & COLSHAPE_REGISTERED, 0u);
    boat->disembark();  // nobody aboard: nothing
}

TEST_F(HeroClientTest, RelationsSavedAreLinkedAgainAfterLoading) {
    auto* hero = add<client_hero_c>(2, 1, 10.0f, 10.0f);
    auto* boat = add<client_boat_c>(15, 3, 14.0f, 14.0f);
    auto* other = add<client_boat_c>(15, 4, 10.8f, 10.0f);
    boat->embark(hero);
    boat->attach(boat, other);
    // The mask 0x3 must come back as the record's hits after the restore.
    hero->add_contact_record(other, 0x3);
    servlib::storage_folder_c pfd("pfd");
    servlib::storage_folder_c hero_folder("h");
    servlib::storage_folder_c boat_folder("b");
    ASSERT_TRUE(hero->save(&pfd, nullptr, hero_folder, 1));
    ASSERT_TRUE(boat->save(&pfd, nullptr, boat_folder, 1));

    // Loading cut every link; the relations bring them back.
    hero->load(hero_folder);
    boat->load(boat_folder);
    while (!hero->contact_records().empty()) hero->end_interactions();
    // The loop before this ends whatever contacts remain, so the links found later must come from
    // the restore.
    EXPECT_EQ(hero->get_boat(), nullptr);
    EXPECT_EQ(boat->rider(), nullptr);
    EXPECT_EQ(boat->puppet(), nullptr);
    // Entries naming nobody, or not a number, are skipped.
    pfd.find_folder("boatj")->add(new servlib::storage_uint_c("77", 3));
    pfd.find_folder("sfhj")->add(new servlib::storage_uint_c("x3", 4));
    // The result counts links made: rider, puppet and contact give 3, and the two bad entries add
    // nothing.
    EXPECT_EQ(client_restore_relations(*map, pfd), 3u);
    EXPECT_EQ(hero->get_boat(), boat);
    EXPECT_EQ(boat->rider(), hero);
    EXPECT_EQ(boat->puppet(), other);
    ASSERT_EQ(hero->contact_records().size(), 1u);
    EXPECT_EQ(hero->contact_records()[0]->get(), other);
    EXPECT_EQ(hero->contact_records()[0]->hits, 0x3u);
}

}  // namespace

namespace {

TEST_F(HeroClientTest, TheWalkerTheRelationsNameFindsItsBoatOrItsHeroAgain) {
    auto* hero = add<client_hero_c>(2, 1, 10.0f, 10.0f);
    auto* near_boat = add<client_boat_c>(15, 3, 14.0f, 14.0f);
    auto* last_boat = add<client_boat_c>(15, 4, 18.0f, 14.0f);
    // As after a restore: the next free uid lies above every uid.
    map->renumber_atoms(false);
    struct case_s {
        const char* name;
        std::uint32_t mover;  // uid named "m"; 0: none
        client_boat_c* boat;  // the boat linked; null: no link
    };
    const case_s cases[] = {
        {"hero walks: the last boat within the uid range", 1, last_boat},
        {"a boat walks: the first hero", 3, near_boat},
        {"no walker named", 0, nullptr},
        {"the walker named is gone", 9, nullptr},
    };
    for (const case_s& c : cases) {
        // A link from the previous case would hide a missing one, so both ends are cut before each
        // round.
        hero->boat_hook.clear();
        near_boat->rider_hook.clear();
        last_boat->rider_hook.clear();
        servlib::storage_folder_c pfd("pfd");
        auto* imps = new servlib::storage_folder_c("amprevimps");
        if (c.mover != 0) imps->add(new servlib::storage_uint_c("m", c.mover));
        pfd.add(imps);
        // The start value is deliberately not null: the cases without a walker pass only if the
        // restore itself writes null.
        client_automoved_c* mover = reinterpret_cast<client_automoved_c*>(&pfd);  // overwritten
        client_restore_relations(*map, pfd, &mover);
        // The return value says whether a link was made, and the checks after it look at both ends
        // of that link.
        EXPECT_EQ(client_relink_hero_and_boat(*map, mover), c.boat != nullptr) << c.name;
        EXPECT_EQ(hero->get_boat(), c.boat) << c.name;
        if (c.boat != nullptr) {
            EXPECT_EQ(c.boat->rider(), hero) << c.name;
        }
    }
    // A hero walking alone on a map without boats stays alone.
    map->remove_atom(near_boat->atom, true);
    map->remove_atom(last_boat->atom, true);
    map->flush_dead_atoms();
    hero->boat_hook.clear();
    EXPECT_FALSE(client_relink_hero_and_boat(*map, hero));
    EXPECT_EQ(hero->get_boat(), nullptr);
}

}  // namespace

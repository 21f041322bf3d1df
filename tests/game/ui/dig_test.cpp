// The dig and the treasure marker on a location with real box atoms: a hero
// without "search_radius" gets no marker and digs the failure effect at its
// own place; paused, blocked, in a boat, without a placed hero or without a
// current location nothing happens at all.
#include <gtest/gtest.h>

#include "game/atoms/atom_box.h"
#include "game/atoms/client_automoved.h"
#include "game/atoms/client_map_objects.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/logic/logic_unit.h"
#include "game/ui/ui_game.h"
#include "tests/game/atoms/map_kind_fixture.h"
#include "tests/game/ui/ui_fixture.h"

#include <memory>
#include <string>

namespace {

class DigTest : public mapobj_test::MapKindTest {
protected:
    void SetUp() override {
        MapKindTest::SetUp();
        session->current = location.get();
        hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        session->hero = hero;
        hero->set_location(servlib::storage_name_t("here"));
        hero->set_flags(hero->flags() | logic_unit_c::kPlaced);
        hero->set_position(10.0f, 0.0f, 10.0f);
        // A box stands in for the hero atom: only its matrix and client count.
        hero_atom = make_box("heroatom", 10.0f, 10.0f, false);
        core->hero_atom = static_cast<atom_c*>(hero_atom);
        define("digfail", "box");
        define("marker", "box");
        const std::string text =
            "default_dig_failure_effect=digfail\ndefault_treasure_effect=marker\n";
        config().load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
        atom_box_install();
        game = std::make_unique<UI_Game_c>();
    }
    void TearDown() override {
        game.reset();
        core->hero_atom = nullptr;
        MapKindTest::TearDown();
    }
    // A box atom at (x, 0, z); buried and diggable by anyone, with its unit
    // in the location's box list, when buried.
    atom_box_c* make_box(const char* name, float x, float z, bool buried) {
        atom_box_c* box = keep(new atom_box_c(params(define(name, "box"))), name);
        const float at[3] = {x, 0.0f, z};
        box->set_transform_parts(1, at, 0.0f, 0.0f, 0.0f, 0.0f);
        if (buried) {
            logic_unit_c* unit = session->registry.insert_unit(
                std::make_unique<logic_unit_c>(&session->registry, (std::string(name) + "_unit").c_str()));
            unit->attach_client_quiet(static_cast<client_c*>(box->client()));
            unit->set_position(x, 0.0f, z);
            unit->set_flags(logic_unit_c::behaviour_flag_bit("BURRIED"), true);
            unit->set_flags(logic_unit_c::behaviour_flag_bit("CANDIG"), true);
            location->add_box(unit, false);
        }
        box->start(0);
        return box;
    }
    // The atoms of that definition name in the location.
    std::vector<atom_c*> named(const char* name) const {
        std::vector<atom_c*> out;
        for (atom_c* a = location->first_atom(); a != nullptr; a = location->next_atom(a))
            if (std::string(a->name().c_str()) == name) out.push_back(a);
        return out;
    }
    // Deletes the effect atoms the UI made (the location does not own them
    // in this fixture).
    void drop_made(const char* name) {
        for (atom_c* a : named(name)) {
            location->remove_atom(a, false);
            delete a;
        }
    }

    logic_unit_c* hero = nullptr;
    atom_box_c* hero_atom = nullptr;
    std::unique_ptr<UI_Game_c> game;
};

TEST_F(DigTest, AHeroWithoutSearchRadiusGetsNoMarkerAndDigsTheFailureEffectAtItsPlace) {
    make_box("near_box", 13.0f, 10.0f, true);
    ASSERT_NE(location->diggable_box(0), nullptr);
    game->update_treasure_marker();
    EXPECT_EQ(game->treasure_marker.get<atom_c>(), nullptr);
    EXPECT_TRUE(named("marker").empty());

    ASSERT_NE(hero_atom->get_matrix(), nullptr);
    game->dig();
    const std::vector<atom_c*> made = named("digfail");
    ASSERT_EQ(made.size(), 1u);
    const float* m = made[0]->get_matrix();
    const float* h = hero_atom->get_matrix();
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(m[12], h[12]);
    EXPECT_FLOAT_EQ(m[13], h[13] + 0.05f);
    EXPECT_FLOAT_EQ(m[14], h[14]);
    // The box stays buried where it lies.
    EXPECT_NE(location->diggable_box(0), nullptr);
    drop_made("digfail");
}

TEST_F(DigTest, PausedBlockedInABoatUnplacedOrWithoutALocationNothingHappens) {
    struct case_s {
        const char* what;
        std::function<void()> set, reset;
    };
    const case_s cases[] = {
        {"paused", [&] { game->pause_flags = 1; }, [&] { game->pause_flags = 0; }},
        {"blocked", [&] { game->lock_counter = 1; }, [&] { game->lock_counter = 0; }},
        {"in a boat", [&] { hero_atom->client()->flags |= CLIENT_ABOARD; },
         [&] { hero_atom->client()->flags &= ~CLIENT_ABOARD; }},
        {"unplaced", [&] { hero->set_flags(hero->flags() & ~logic_unit_c::kPlaced); },
         [&] { hero->set_flags(hero->flags() | logic_unit_c::kPlaced); }},
        {"no location", [&] { session->current = nullptr; }, [&] { session->current = location.get(); }},
    };
    for (const case_s& c : cases) {
        c.set();
        game->dig();
        EXPECT_TRUE(named("digfail").empty()) << c.what;
        c.reset();
    }
    // The same dig with nothing in the way shows the failure effect.
    game->dig();
    EXPECT_EQ(named("digfail").size(), 1u);
    drop_made("digfail");
    EXPECT_FALSE(game->is_hero_airborne());
}

// The marker with a search radius of 10: on the nearest buried box; kept
// while the hero walks within the radius of it though another box comes
// nearer; moved on once the hero leaves that radius; none beyond it.
TEST_F(DigTest, TheMarkerStaysWithinTheRadiusAndMovesOnBeyondIt) {
    const std::unique_ptr<item_table_c> table = uitest::install_item_table("search_radius {\n}\n");
    hero->items_var();
    hero->item_add_amount_by_name("search_radius", 10);
    make_box("west_box", 6.0f, 10.0f, true);
    make_box("east_box", 22.0f, 10.0f, true);
    game->update_treasure_marker();
    atom_c* marker = game->treasure_marker.get<atom_c>();
    ASSERT_NE(marker, nullptr);
    float at[4];
    marker->get_position(at);
    EXPECT_FLOAT_EQ(at[0], 6.0f);  // 4 away; the east box is 12 away

    hero->set_position(15.0f, 0.0f, 10.0f);  // 9 from the marker, 7 from the east box
    game->update_treasure_marker();
    EXPECT_EQ(game->treasure_marker.get<atom_c>(), marker);
    EXPECT_EQ(named("marker").size(), 1u);

    hero->set_position(17.0f, 0.0f, 10.0f);  // 11 from the marker
    game->update_treasure_marker();
    atom_c* moved = game->treasure_marker.get<atom_c>();
    ASSERT_NE(moved, nullptr);
    moved->get_position(at);
    EXPECT_FLOAT_EQ(at[0], 22.0f);

    hero->set_position(40.0f, 0.0f, 10.0f);  // 18 from the east box
    game->update_treasure_marker();
    EXPECT_EQ(game->treasure_marker.get<atom_c>(), nullptr);
    location->flush_dead_atoms();
    EXPECT_TRUE(named("marker").empty());

    // A location being destroyed keeps the marker (it goes with it); the
    // link is dropped all the same.
    hero->set_position(20.0f, 0.0f, 10.0f);
    game->update_treasure_marker();
    ASSERT_NE(game->treasure_marker.get<atom_c>(), nullptr);
    location->flags |= LOCATION_DESTROYING;
    game->remove_treasure_marker();
    location->flags &= ~LOCATION_DESTROYING;
    EXPECT_EQ(game->treasure_marker.get<atom_c>(), nullptr);
    EXPECT_EQ(named("marker").size(), 1u);
    drop_made("marker");
    army_item_templates().set_table(nullptr);
}

// Without a pass field one try: a box whose entry has no popup radius comes
// up where it lies; it is no longer buried and the marker on it goes. (No
// collision world here, so no success effect stands.)
TEST_F(DigTest, WithoutAFieldTheBoxComesUpWhereItLies) {
    const std::unique_ptr<item_table_c> table = uitest::install_item_table("search_radius {\n}\n");
    hero->items_var();
    hero->item_add_amount_by_name("search_radius", 10);
    atom_box_c* box = make_box("near_box", 13.0f, 10.0f, true);
    game->update_treasure_marker();
    ASSERT_NE(game->treasure_marker.get<atom_c>(), nullptr);
    logic_unit_c* unit = location->diggable_box(0);
    ASSERT_NE(unit, nullptr);
    static_cast<client_c*>(box->client())->unit = unit;  // bound both ways, as the game binds
    ASSERT_EQ(box->field(), nullptr);
    game->dig();
    EXPECT_EQ(game->treasure_marker.get<atom_c>(), nullptr);
    EXPECT_FALSE(unit->test_flags(logic_unit_c::behaviour_flag_bit("BURRIED")));
    float at[4];
    box->get_position(at);
    EXPECT_FLOAT_EQ(at[0], 13.0f);
    EXPECT_FLOAT_EQ(at[2], 10.0f);
    EXPECT_TRUE(named("digfail").empty());
    location->flush_dead_atoms();
    army_item_templates().set_table(nullptr);
}

}  // namespace

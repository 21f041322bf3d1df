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
#include "game/ui/ui_text.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/servlib/shape/shape.h"
#include "game/atoms/client_hero.h"
#include "game/location/game_render_classes.h"
#include "game/location/location_map.h"
#include "platform/win/clock.h"
#include "tests/engine/input/log_capture.h"
#include "tests/game/atoms/client_fixture.h"
#include "tests/game/location/height_landscape.h"
#include "tests/game/atoms/map_kind_fixture.h"
#include "tests/game/ui/ui_fixture.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

class DigTest : public mapobj_test::MapKindTest {
protected:
    void SetUp() override {
        MapKindTest::SetUp();
        prepare_location();
        session->current = location.get();
        hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        session->hero = hero;
        hero->set_location(servlib::storage_name_t("here"));
        hero->set_flags(hero->flags() | logic_unit_c::kPlaced);
        hero->set_position(10.0f, 0.0f, 10.0f);
        hero_atom = make_hero_atom();
        core->hero_atom = hero_atom;
        define("digfail", "box");
        define("digok", "box");
        define("marker", "box");
        const std::string text =
            "default_dig_failure_effect=digfail\ndefault_treasure_effect=marker\n"
            "default_dig_success_effect=digok\ndefault_dig_failure_sound=dig_fail_snd\n"
            "default_dig_success_sound=dig_ok_snd\n";
        config().load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
        atom_box_install();
        game = std::make_unique<UI_Game_c>();
    }
    void TearDown() override {
        game.reset();
        core->hero_atom = nullptr;
        MapKindTest::TearDown();
    }
    // The location before anything is put on it.
    virtual void prepare_location() {}
    // A box stands in for the hero atom: only its matrix and client count.
    virtual atom_c* make_hero_atom() { return make_box("heroatom", 10.0f, 10.0f, false); }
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
    atom_c* hero_atom = nullptr;
    std::unique_ptr<UI_Game_c> game;
};

TEST_F(DigTest, AHeroWithoutSearchRadiusGetsNoMarkerAndDigsTheFailureEffectAtItsPlace) {
    make_box("near_box", 13.0f, 10.0f, true);
    ASSERT_NE(location->diggable_box(0), nullptr);
    game->update_treasure_marker();
    EXPECT_EQ(game->treasure_marker.get<atom_c>(), nullptr);
    EXPECT_TRUE(named("marker").empty());

    ASSERT_NE(hero_atom->get_matrix(), nullptr);
    testing_support::LogCapture log;
    game->dig();
    // Without sound tables the sound service reports the name it was asked
    // for: one report is one play.
    EXPECT_EQ(log.count(u"sample info not found [dig_fail_snd]"), 1);
    EXPECT_EQ(log.count(u"sample info not found [dig_ok_snd]"), 0);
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
    testing_support::LogCapture log;
    for (const case_s& c : cases) {
        c.set();
        game->dig();
        EXPECT_TRUE(named("digfail").empty()) << c.what;
        EXPECT_TRUE(log.records.empty()) << c.what;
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

// The search reads the list's packed positions: a listed box found where it
// was moved to (set or loaded), and a list whose units ended and shifted is
// read anew, so no stale spot lends its place to another entry.
TEST_F(DigTest, TheSearchFollowsListedBoxesThatMoveLoadOrEnd) {
    const std::unique_ptr<item_table_c> table = uitest::install_item_table("search_radius {\n}\n");
    hero->items_var();
    hero->item_add_amount_by_name("search_radius", 10);
    const auto marked_x = [&]() -> float {
        game->update_treasure_marker();
        atom_c* marker = game->treasure_marker.get<atom_c>();
        float at[4] = {-1.0f, 0.0f, 0.0f, 1.0f};
        if (marker != nullptr) marker->get_position(at);
        game->remove_treasure_marker();
        location->flush_dead_atoms();
        return at[0];
    };
    // A unit listed without a map object: never a candidate, but first in
    // the list.
    logic_unit_c* ghost = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "ghost"));
    ghost->set_position(14.0f, 0.0f, 10.0f);
    location->add_box(ghost, false);
    make_box("wander", 30.0f, 10.0f, true);
    logic_unit_c* wander = location->box_unit(1);
    ASSERT_NE(wander, nullptr);
    EXPECT_EQ(marked_x(), -1.0f);  // 20 away

    wander->set_position(13.0f, 0.0f, 10.0f);
    EXPECT_EQ(marked_x(), 13.0f);
    const std::unique_ptr<servlib::storage_folder_c> near_spot = wander->save(false);
    wander->set_position(30.0f, 0.0f, 10.0f);
    EXPECT_EQ(marked_x(), -1.0f);
    wander->load(*near_spot, false);
    EXPECT_EQ(marked_x(), 13.0f);
    wander->set_position(40.0f, 0.0f, 10.0f);
    EXPECT_EQ(marked_x(), -1.0f);

    // The ghost ends and the purge shifts the box to the front: the ghost's
    // old spot (4 from the hero) is not read as the box's.
    session->registry.remove_unit(ghost);
    logic_unit_c* late = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "late"));
    late->set_position(50.0f, 0.0f, 10.0f);
    location->add_box(late, true);
    ASSERT_EQ(location->box_unit(0), wander);
    EXPECT_EQ(marked_x(), -1.0f);
    wander->set_position(12.0f, 0.0f, 10.0f);
    EXPECT_EQ(marked_x(), 12.0f);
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
    testing_support::LogCapture log;
    game->dig();
    EXPECT_EQ(game->treasure_marker.get<atom_c>(), nullptr);
    EXPECT_FALSE(unit->test_flags(logic_unit_c::behaviour_flag_bit("BURRIED")));
    float at[4];
    box->get_position(at);
    EXPECT_FLOAT_EQ(at[0], 13.0f);
    EXPECT_FLOAT_EQ(at[2], 10.0f);
    EXPECT_TRUE(named("digfail").empty());
    EXPECT_TRUE(named("digok").empty());
    // No effect placed, so no sound.
    EXPECT_EQ(log.count(u"sample info not found [dig_ok_snd]"), 0);
    EXPECT_EQ(log.count(u"sample info not found [dig_fail_snd]"), 0);
    location->flush_dead_atoms();
    army_item_templates().set_table(nullptr);
}

// An entry whose atom is of the box kind but no box is a data fault the
// dig cannot go on from.
TEST_F(DigTest, AnEntryOfTheBoxKindThatIsNoBoxIsFatal) {
    const std::unique_ptr<item_table_c> table = uitest::install_item_table("search_radius {\n}\n");
    hero->items_var();
    hero->item_add_amount_by_name("search_radius", 10);
    auto* fake = keep(new worldtest::test_atom_c(params(define("fakebox", "box")), 4), "fakebox");
    fake->set_client(std::make_unique<client_c>(fake));
    logic_unit_c* unit = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "fake"));
    unit->attach_client_quiet(static_cast<client_c*>(fake->client()));
    unit->set_position(12.0f, 0.0f, 10.0f);
    unit->set_flags(logic_unit_c::behaviour_flag_bit("BURRIED"), true);
    unit->set_flags(logic_unit_c::behaviour_flag_bit("CANDIG"), true);
    location->add_box(unit, false);
    expect_fatal("dig", [&] { game->dig(); });
    EXPECT_TRUE(named("digfail").empty());
    army_item_templates().set_table(nullptr);
}

// A hero client standing in a location that is no adventure map, or a
// client with the hero's flag that is no hero client: the airborne test
// cannot answer.
TEST_F(DigTest, AHeroOutsideAnAdventureMapOrAFalseHeroClientIsFatal) {
    // (A walking client joins only adventure maps and arenas: this one
    // stands in an arena.)
    location->flags |= LOCATION_ARENA;
    const auto definition = clienttest::walker_definition("0.4", {});
    client_hero_c* real = clienttest::add_client<client_hero_c>(*location, *definition, ATOM_KIND_HERO, 901);
    core->hero_atom = real->atom;
    expect_fatal("a hero in a plain location", [&] { game->is_hero_airborne(); });
    core->hero_atom = hero_atom;
    hero_atom->client()->flags |= CLIENT_HERO;
    expect_fatal("a box client with the hero's flag", [&] { game->is_hero_airborne(); });
    hero_atom->client()->flags &= ~CLIENT_HERO;
    EXPECT_FALSE(game->is_hero_airborne());
    location->flags &= ~LOCATION_ARENA;
}

// The sample's configuration names the marker and both dig effects, each a
// dynamic atom of the sample on a model the sample has, and a positive
// pop-up radius; with it the search marks a box with "dig_marker" and an
// empty dig shows "dig_failure" at the hero.
TEST_F(DigTest, TheSamplesDigKeysNameItsEffectAtoms) {
    const std::string sample = ULM_SAMPLE_DIR;
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string text = read(sample + "/sessions/base/config/config.txt");
    ASSERT_FALSE(text.empty());
    config().clear();
    config().load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
    const auto value = [&](const char16_t* key) {
        const servlib::bp_str_t* v = config().get_par(key);
        return v != nullptr ? ui_shell::narrow(std::u16string(v->c_str(), v->length())) : std::string();
    };
    EXPECT_GT(std::strtof(value(u"default_treasure_popup_radius").c_str(), nullptr), 0.0f);
    for (const char16_t* key : {u"default_treasure_effect", u"default_dig_success_effect", u"default_dig_failure_effect"}) {
        const std::string name = value(key);
        ASSERT_FALSE(name.empty());
        const std::string atom = read(sample + "/sessions/base/atoms/" + name + ".atom");
        servlib::block_par_c block;
        ASSERT_GT(block.load_from_buffer(atom.data(), static_cast<std::uint32_t>(atom.size()), false), 0u) << name;
        const servlib::block_par_c* main = block.get_block(u"main");
        ASSERT_NE(main, nullptr) << name;
        const servlib::bp_str_t* kind = main->get_par(u"class");
        const servlib::bp_str_t* model = main->get_par(u"model");
        ASSERT_NE(kind, nullptr) << name;
        ASSERT_NE(model, nullptr) << name;
        EXPECT_EQ(std::u16string(kind->c_str(), kind->length()), u"dynamic") << name;
        EXPECT_TRUE(std::filesystem::exists(sample + "/data/meshes/" +
                                            ui_shell::narrow(std::u16string(model->c_str(), model->length()))))
            << name;
        define(name.c_str(), "box");  // the kind does not matter to the dig
    }
    const std::unique_ptr<item_table_c> table = uitest::install_item_table("search_radius {\n}\n");
    hero->items_var();
    hero->item_add_amount_by_name("search_radius", 5);
    make_box("sample_box", 13.0f, 10.0f, true);
    game->update_treasure_marker();
    EXPECT_EQ(named("dig_marker").size(), 1u);
    hero->set_position(30.0f, 0.0f, 10.0f);  // 17 away: nothing to dig
    game->update_treasure_marker();
    game->dig();
    EXPECT_EQ(named("dig_failure").size(), 1u);
    drop_made("dig_failure");
    location->flush_dead_atoms();
    army_item_templates().set_table(nullptr);
}

// The ground the dig stands on: a map location whose landscape is one
// plane rising 0.5 along x and 0.25 along z (steps the engine's 1/16 units
// hold exactly, so every collider triangle has the plane's normal), made
// current so that its collision world and pass field are live; the hero is a
// real hero client with a ground shape of radius 0.4.
float dig_ground_height(std::int32_t column, std::int32_t row) {
    return 1000.0f + 0.5f * static_cast<float>(column) + 0.25f * static_cast<float>(row);
}

class DigOnGroundTest : public DigTest {
protected:
    void prepare_location() override {
        game_scene_classes_register(*core);
        auto map = std::make_unique<game_location_map_c>(nullptr);
        map->name = "here";
        map->flags |= LOCATION_NO_STREAMING;
        worldtest::load_height_landscape(*map, dig_ground_height);
        location = std::move(map);
    }
    atom_c* make_hero_atom() override {
        hero_definition = clienttest::walker_definition("0.4", {{0, "0.6"}});
        hero_client = clienttest::add_client<client_hero_c>(*location, *hero_definition, ATOM_KIND_HERO, 900);
        return hero_client->atom;
    }
    void SetUp() override {
        DigTest::SetUp();
        location->activate(0);
        ASSERT_NE(location->engine_world(), nullptr);
        ASSERT_NE(location->landscape().passfield(), nullptr);
        hero_client->set_position(10.0f, 10.0f);
        table = uitest::install_item_table("search_radius {\n}\n");
        hero->items_var();
        hero->item_add_amount_by_name("search_radius", 10);
    }
    void TearDown() override {
        location->deactivate();
        army_item_templates().set_table(nullptr);
        DigTest::TearDown();
        DevirWorld_c::SetCurrent(nullptr);
        game_scene_classes_unregister();
    }
    // A buried box whose unit is bound both ways (as the game binds) and
    // may come up within popup of its spot.
    atom_box_c* buried_box(const char* name, float x, float z, const char* popup) {
        atom_box_c* box = make_box(name, x, z, true);
        logic_unit_c* unit = location->box_unit(location->box_count() - 1);
        static_cast<client_c*>(box->client())->unit = unit;
        if (popup != nullptr) mapobj_test::set_unit_var(unit, "radius", popup);
        return box;
    }
    static logic_unit_c* unit_of(atom_box_c& box) { return static_cast<client_c*>(box.client())->unit; }
    static bool buried(atom_box_c& box) {
        return unit_of(box)->test_flags(logic_unit_c::behaviour_flag_bit("BURRIED"));
    }
    static float planar(const float a[3], float x, float z) { return std::hypot(a[0] - x, a[2] - z); }

    std::unique_ptr<servlib::storage_folder_c> hero_definition;
    client_hero_c* hero_client = nullptr;
    std::unique_ptr<item_table_c> table;
};

// The success effect stands where a vertical trace through the box's new
// place meets the slope: raised 0.05, its up axis the slope's normal, the
// other two unit axes square to it (the first also to z); the success sound
// plays once; the marker goes.
TEST_F(DigOnGroundTest, ASuccessfulDigStandsItsEffectOnTheTracedSlopeAndPlaysOnce) {
    atom_box_c* box = buried_box("slope_box", 13.0f, 10.0f, "4");
    game->update_treasure_marker();
    ASSERT_NE(game->treasure_marker.get<atom_c>(), nullptr);
    testing_support::LogCapture log;
    game->dig();
    EXPECT_FALSE(buried(*box));
    EXPECT_EQ(game->treasure_marker.get<atom_c>(), nullptr);
    float at[4];
    box->get_position(at);
    EXPECT_LE(planar(at, 13.0f, 10.0f), 4.0f + 1e-4f);
    EXPECT_NEAR(at[1], location->landscape().height_at(at[0], at[2], false), 1e-3f);
    EXPECT_EQ(log.count(u"sample info not found [dig_ok_snd]"), 1);
    EXPECT_EQ(log.count(u"sample info not found [dig_fail_snd]"), 0);
    EXPECT_TRUE(named("digfail").empty());
    const std::vector<atom_c*> made = named("digok");
    ASSERT_EQ(made.size(), 1u);
    const float* m = made[0]->get_matrix();
    ASSERT_NE(m, nullptr);
    EXPECT_NEAR(m[12], at[0], 1e-3f);
    EXPECT_NEAR(m[13], at[1] + 0.05f, 1e-3f);
    EXPECT_NEAR(m[14], at[2], 1e-3f);
    const float length = std::sqrt(0.5f * 0.5f + 1.0f + 0.25f * 0.25f);
    const float normal[3] = {-0.5f / length, 1.0f / length, -0.25f / length};
    const float* side = m;
    const float* up = m + 4;
    const float* front = m + 8;
    auto dot = [](const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(up[i], normal[i], 1e-4f) << i;
    EXPECT_NEAR(dot(side, side), 1.0f, 1e-4f);
    EXPECT_NEAR(dot(front, front), 1.0f, 1e-4f);
    EXPECT_NEAR(dot(side, up), 0.0f, 1e-4f);
    EXPECT_NEAR(dot(front, up), 0.0f, 1e-4f);
    EXPECT_NEAR(dot(front, side), 0.0f, 1e-4f);
    EXPECT_NEAR(side[2], 0.0f, 1e-4f);  // square to z
    EXPECT_EQ(m[3], 0.0f);
    EXPECT_EQ(m[7], 0.0f);
    EXPECT_EQ(m[11], 0.0f);
    EXPECT_EQ(m[15], 1.0f);
}

// The dig's seed is the clock's tick count and the box's uid: dug again at
// the same virtual time, the box comes up at the same point; a millisecond
// later, elsewhere.
TEST_F(DigOnGroundTest, TwoDigsAtOneVirtualTimeComeUpAtOnePoint) {
    atom_box_c* box = buried_box("seed_box", 13.0f, 10.0f, "4");
    const auto dig_again = [&] {
        unit_of(*box)->set_flags(logic_unit_c::behaviour_flag_bit("BURRIED"), true);
        game->dig();
        EXPECT_FALSE(buried(*box));
        float at[4];
        box->get_position(at);
        return std::vector<float>(at, at + 3);
    };
    const std::vector<float> first = dig_again();
    EXPECT_EQ(dig_again(), first);
    platform::advanceVirtualClock(1000000ull);
    EXPECT_NE(dig_again(), first);
}

// A box nearer the hero than its ground shape's bound radius gets no
// marker, and is dug all the same.
TEST_F(DigOnGroundTest, ABoxInsideTheHerosBoundRadiusGetsNoMarkerButIsDug) {
    ASSERT_NE(hero_atom->ground(), nullptr);
    ASSERT_FLOAT_EQ(hero_atom->ground()->get_bound_radius(), 0.4f);
    atom_box_c* box = buried_box("underfoot", 10.3f, 10.0f, "3");
    game->update_treasure_marker();
    EXPECT_EQ(game->treasure_marker.get<atom_c>(), nullptr);
    EXPECT_TRUE(named("marker").empty());
    game->dig();
    EXPECT_FALSE(buried(*box));
    EXPECT_EQ(named("digok").size(), 1u);
}

// On a real hero: during a cutscene, flying (its own flag or the
// location's), taking off or landing, the dig does nothing at all; once
// grounded and free the same dig brings the box up.
TEST_F(DigOnGroundTest, InACutsceneOrAirborneTheHeroDigsNothing) {
    atom_box_c* box = buried_box("sky_box", 13.0f, 10.0f, "4");
    servlib::hook_target_c player;
    struct case_s {
        const char* what;
        bool airborne;
        std::function<void()> set, reset;
    };
    const case_s cases[] = {
        {"cutscene", false, [&] { game->cutscene_player.set_target(&player); },
         [&] { game->cutscene_player.set_target(nullptr); }},
        {"flying", true, [&] { hero_client->flags |= CLIENT_HERO_FLYING; },
         [&] { hero_client->flags &= ~CLIENT_HERO_FLYING; }},
        {"the location flies", true, [&] { location->flags |= LOCATION_HERO_FLIES; },
         [&] { location->flags &= ~LOCATION_HERO_FLIES; }},
        {"taking off", true, [&] { hero_client->flight_duration = 1.5f; },
         [&] { hero_client->flight_duration = 0.0f; }},
        {"landing", true, [&] { hero_client->flight_duration = -0.5f; },
         [&] { hero_client->flight_duration = 0.0f; }},
    };
    testing_support::LogCapture log;
    for (const case_s& c : cases) {
        c.set();
        EXPECT_EQ(game->is_hero_airborne(), c.airborne) << c.what;
        game->dig();
        EXPECT_TRUE(buried(*box)) << c.what;
        EXPECT_TRUE(named("digok").empty()) << c.what;
        EXPECT_TRUE(named("digfail").empty()) << c.what;
        EXPECT_TRUE(log.records.empty()) << c.what;
        c.reset();
    }
    EXPECT_FALSE(game->is_hero_airborne());
    game->dig();
    EXPECT_FALSE(buried(*box));
    EXPECT_EQ(named("digok").size(), 1u);
}

}  // namespace

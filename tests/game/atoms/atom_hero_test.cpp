// The hero atom on an adventure map: its client, the model chosen by the
// hero class and switched in place for locations that ask for a special
// one, the current hero and its published position, the camera, the start,
// the record and the boat.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/scene/mesh_instance.h"
#include "engine/servlib/memory/hook.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/atoms/atom_hero.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/mutator.h"
#include "game/core/achtung.h"
#include "game/core/game_camera_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/location/game_scene_objects.h"
#include "game/location/location_map.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "tests/game/atoms/animated_fixture.h"
#include "tests/game/atoms/client_fixture.h"

namespace {

using animatedtest::animated_def_s;

// Gives the code under test a unit registry and a hero unit. The registry owns the unit; "hero"
// merely points at it, and a test may set it to null to act out a session without a hero.
class hero_session_c final : public session_port_c {
public:
    lu_storage_c* units() override { return &registry; }
    logic_unit_c* get_hero_lu() override { return hero; }
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

// Counts aims (answering whether a look-at-hero controller exists) and
// writes a camera state of its own.
class hero_camera_c final : public game_camera_port_c {
public:
    bool aim_hero_camera(CamCtl_LookAtLocalHero_c*, const float position[4]) override {
        ++aims;
        // aimed_at is an array member, so its sizeof covers all four floats. Taking sizeof of the
        // position parameter would give the size of a pointer.
        std::memcpy(aimed_at, position, sizeof aimed_at);
        return controller;
    }
    void save_hero_camera_state(std::vector<std::uint8_t>& state) override {
        ++saves;
        // Recognisable bytes, which a test later finds in core->hero_camera_state as proof that
        // the saved state came through this port.
        state = {7, 8, 9};
    }
    int aims = 0;
    int saves = 0;
    // Set to false, it makes an aim fail: the hero then stays without ATOM_HERO_CAMERA_AIMED and
    // asks again next time.
    bool controller = true;
    float aimed_at[4] = {};
};

// Answers with a fixed hero class, the key into the "heroclasses" block, and counts the refreshes
// that takt() asks for.
class class_ui_c final : public game_ui_port_c {
public:
    explicit class_ui_c(std::int32_t hero_class) : hero_class_(hero_class) {}
    std::int32_t hero_class() const override { return hero_class_; }
    void refresh_hero_surroundings() override { ++refreshes; }
    std::int32_t hero_class_;
    int refreshes = 0;
};

// Sets up a map, a session with a hero unit and three hero definitions, and swaps process-wide
// registrations for test versions. Tests create heroes through the regular atom factory and
// observe them through the session, camera and UI ports.
class HeroAtomTest : public animatedtest::AnimatedSceneTest {
protected:
    // The base class goes first because the rest needs core. The previous factories are kept in
    // saved_idle_ and saved_kind_ so that TearDown can put them back.
    void SetUp() override {
        AnimatedSceneTest::SetUp();
        session = new hero_session_c();
        // The core takes ownership; the raw pointer stays behind for the tests to inspect and
        // change.
        core->session.reset(session);
        session->hero = session->registry.insert_unit(
            std::make_unique<logic_unit_c>(&session->registry, servlib::storage_name_t("hero")));
        saved_idle_ = brain_register_factory(
            BRAIN_MAP_IDLE, [] { return static_cast<brain_c*>(new clienttest::recording_brain_c(BRAIN_MAP_IDLE)); });
        // Registering null returns the factory that was there and empties the slot, before
        // atom_hero_install() fills it with the hero's own.
        saved_kind_ = atom_register_kind(ATOM_KIND_HERO, nullptr);
        atom_hero_install();
        set_game_camera_port(&camera);
        map = clienttest::make_map();
        const animatedtest::animated_pairs_t animations{{"idle", "idle.bsa"}, {"flight", "flight.bsa"},
                                                        {"walk", "walk.bsa"}};
        // The definitions differ where the tests look: "hero_main_0" names no special hero,
        // "hero_knight" names "hero_rider", and the rider has another mesh and a spawn scale of
        // 1.5. A switch of model is therefore visible in name, mesh and scale.
        animatedtest::add_definition(*core, "hero_main_0", "hero", {{"one.cms"}, false, {}, animations});
        animatedtest::add_definition(*core, "hero_knight", "hero",
                                     {{"one.cms"}, false, {{"specialhero", "hero_rider"}}, animations});
        animatedtest::add_definition(*core, "hero_rider", "hero",
                                     {{"two.cms"}, false, {{"spawnscale", "1.5"}}, animations});
    }
    // Works back from the tests' objects to the base class: heroes go while the map still exists,
    // and the map while the core does. The camera port must be cleared because it points at a
    // member of this fixture, and the configuration, aliases and log are shared with later tests.
    void TearDown() override {
        heroes.clear();
        map.reset();
        set_game_camera_port(nullptr);
        atom_register_kind(ATOM_KIND_HERO, saved_kind_);
        brain_register_factory(BRAIN_MAP_IDLE, saved_idle_);
        game_config().config_table().clear();
        ModuleLogicServer_c::destroy();
        clienttest::brain_log().clear();
        AnimatedSceneTest::TearDown();
    }
    // Goes through atom_c::create, so the registered factory and the client setup both run. Uids
    // count from 1 by the number of heroes made so far. The fixture owns the result; if another
    // kind comes out, the test is marked failed and null is returned, which a caller has to
    // expect.
    atom_hero_c* make_hero(const char* name, void* spawn_context = nullptr) {
        atom_c* atom = atom_c::create(map.get(), static_cast<std::uint32_t>(heroes.size() + 1), servlib::str_c(name),
                                      core->find_atom_data(name), nullptr, nullptr, spawn_context);
        auto* hero = dynamic_cast<atom_hero_c*>(atom);
        EXPECT_NE(hero, nullptr) << name;
        if (hero != nullptr) heroes.emplace_back(hero);
        return hero;
    }
    // Maps a class number, written as text, to a model name without its "hero_" prefix: the pair
    // "2", "knight" stands for "hero_knight". The block is added to the shared table, so a test
    // that calls this repeatedly clears the table first.
    void hero_classes(std::initializer_list<std::pair<const char16_t*, const char16_t*>> entries) {
        servlib::block_par_c* block = game_config().config_table().add_block(u"heroclasses");
        for (const auto& [key, value] : entries) block->add_par(key, value);
    }
    // Returns 0xFFFFFFFF when the variable does not exist, which separates "never written" from a
    // written 0. It reads through session->hero and so cannot be called once a test has set that
    // to null.
    std::uint32_t walking() const {
        logic_var_c* var = session->hero->vars().find("walking");
        return var != nullptr ? static_cast<std::uint32_t>(var->get_int(-1)) : 0xFFFFFFFFu;
    }
    // Cuts the path off after the last slash or backslash. Without either, find_last_of gives
    // npos, npos + 1 wraps to 0 and the whole name is returned.
    static std::string mesh_of(const atom_hero_c& hero) {
        const std::string name = hero.current()->instance->GetMeshName();
        return name.substr(name.find_last_of("/\\") + 1);
    }

    hero_session_c* session = nullptr;
    // Installed by address as the global camera port, so its counters run on through all heroes of
    // one test unless the test resets them.
    hero_camera_c camera;
    std::unique_ptr<game_location_map_c> map;
    std::vector<std::unique_ptr<atom_hero_c>> heroes;
    brain_factory_t saved_idle_ = nullptr;
    atom_factory_t saved_kind_ = nullptr;
};

// Checks the defaults of a plain hero, such as the radar radius of 16 when the definition has no
// "radar_radius", and then a definition that sets it to 40.
TEST_F(HeroAtomTest, ClientRadarAndCursor) {
    atom_hero_c* hero = make_hero("hero_main_0");
    ASSERT_NE(hero, nullptr);
    EXPECT_EQ(hero->kind(), ATOM_KIND_HERO);
    ASSERT_NE(hero->hero_client(), nullptr);
    EXPECT_EQ(hero->hero_client()->atom, hero);
    EXPECT_FLOAT_EQ(hero->radar_radius(), 16.0f);
    EXPECT_STREQ(hero->get_cursor_name().c_str(), "nopath");

    animatedtest::add_definition(*core, "scout", "hero", {{"one.cms"}, false, {{"radar_radius", "40"}}, {}});
    // An existing hero client is adopted.
    auto* adopted = new client_hero_c();
    atom_hero_c* scout = make_hero("scout", adopted);
    ASSERT_NE(scout, nullptr);
    EXPECT_EQ(scout->client(), adopted);
    EXPECT_EQ(adopted->atom, scout);
    EXPECT_FLOAT_EQ(scout->radar_radius(), 40.0f);
}

// With the check on, a name that no definition answers to is replaced by a fallback; with it off,
// the configured name is returned as it is.
TEST_F(HeroAtomTest, ModelNameFromTheHeroClass) {
    struct Case {
        std::int32_t hero_class;
        bool block;
        bool check;
        const char* expected;
    };
    // Class 1 is configured as "ghost": unchecked that gives "hero_ghost", checked it becomes
    // "hero_main_1". That name has no definition here either, so the fallback itself is not looked
    // up. Class 7 falls back to plain "hero_main" without a number. A missing entry or block gives
    // an empty name in both modes, with no fallback.
    const Case cases[] = {
        {2, true, true, "hero_knight"},   // registered name
        {2, true, false, "hero_knight"},
        {1, true, true, "hero_main_1"},   // "hero_ghost" names no atom
        {1, true, false, "hero_ghost"},
        {7, true, true, "hero_main"},     // "hero_nobody" names no atom
        {7, true, false, "hero_nobody"},
        {0, true, true, ""},              // no entry
        {0, true, false, ""},
        {0, false, true, ""},             // no block
        {0, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hero_class);
        // Drops the block of the previous round; otherwise the cases without one would still find
        // its entries.
        game_config().config_table().clear();
        if (c.block) {
            hero_classes({{u"2", u"knight"}, {u"1", u"ghost"}, {u"7", u"nobody"}});
        } else {
            // Leaves the table non-empty but without "heroclasses", so that the missing block is
            // what is tested and not an empty table.
            game_config().config_table().add_block(u"other");
        }
        core->ui.reset(new class_ui_c(c.hero_class));
        EXPECT_STREQ(atom_hero_c::get_model_name(c.check).c_str(), c.expected);
    }
}

// Takes one hero through an ordinary location, two visits to one that wants the special model, and
// back. The atom must stay the same object throughout, since the map, the client and hooks all
// refer to it.
TEST_F(HeroAtomTest, SpecialModelInLocationsThatAskForIt) {
    hero_classes({{u"0", u"knight"}});
    SetGameUiExists(true);
    atom_hero_c* hero = make_hero("hero_knight");
    ASSERT_NE(hero, nullptr);
    // Remembered together with the uid before any switch, to show later that the rebuild kept
    // both.
    client_c* client = hero->client() != nullptr ? static_cast<client_c*>(hero->client()) : nullptr;
    const std::uint32_t uid = hero->uid();
    map->add_atom(hero, nullptr);

    // Already the desired model, no special wish: "walking" 0, nothing rebuilt.
    hero->update_model(map.get());
    EXPECT_EQ(walking(), 0u);
    EXPECT_STREQ(hero->name().c_str(), "hero_knight");
    EXPECT_EQ(mesh_of(*hero), "one.cms");

    // A location asking for the special model: rebuilt in place as the rider.
    map->flags |= LOCATION_SPECIAL_HERO;
    // Follows the atom object itself. Had the switch deleted the hero and made a new one, the hook
    // would no longer lead to it.
    servlib::hook_s watcher(hero);
    // Set, like the transform below, as state that does not come from the definition; a rebuild
    // that started from scratch would lose it.
    hero->flags |= ATOM_HIDDEN;
    const float position[3] = {5.0f, 1.0f, 6.0f};
    hero->set_transform_parts(1, position, 1.0f, 0.0f, 0.0f, 0.0f);
    hero->update_model(map.get());
    EXPECT_EQ(walking(), 1u);
    EXPECT_STREQ(hero->name().c_str(), "hero_rider");
    EXPECT_EQ(mesh_of(*hero), "two.cms");
    EXPECT_EQ(watcher.get<atom_c>(), hero);
    EXPECT_EQ(hero->uid(), uid);
    EXPECT_EQ(map->find_atom(uid), hero);
    EXPECT_EQ(map->atom_list_head(ATOM_KIND_HERO), hero);
    EXPECT_EQ(hero->location(), map.get());
    EXPECT_EQ(hero->client(), client);
    EXPECT_EQ(client->atom, hero);
    // The rider's "spawnscale", applied to the client that the knight had been using, so the
    // switch updates the client as well as the mesh.
    EXPECT_FLOAT_EQ(client->scale, 1.5f);
    EXPECT_NE(hero->flags & ATOM_HIDDEN, 0u);
    float here[4];
    hero->get_position(here);
    EXPECT_FLOAT_EQ(here[0], 5.0f);
    EXPECT_FLOAT_EQ(here[2], 6.0f);

    // The next such location keeps the rider; "walking" is written again.
    hero->client();
    // Puts the variable back to 0 so that a second write can be noticed. Without this, the 1 left
    // by the first switch would pass the check below even if update_model() returned early.
    session->hero->vars().find("walking")->set_uint(session->hero, 0);
    hero->update_model(map.get());
    EXPECT_EQ(walking(), 1u);
    EXPECT_STREQ(hero->name().c_str(), "hero_rider");

    // Back in an ordinary location: the desired model again.
    map->flags &= ~LOCATION_SPECIAL_HERO;
    hero->update_model(map.get());
    EXPECT_EQ(walking(), 0u);
    EXPECT_STREQ(hero->name().c_str(), "hero_knight");
    EXPECT_EQ(mesh_of(*hero), "one.cms");
    EXPECT_EQ(watcher.get<atom_c>(), hero);
}

// The location asks for a special hero, but the definition names none, so update_model() leaves
// both the model and the "walking" variable alone.
TEST_F(HeroAtomTest, NoSpecialHeroKeyChangesNothing) {
    // Class 0 falls back to "hero_main_0", which names no special model.
    atom_hero_c* hero = make_hero("hero_main_0");
    ASSERT_NE(hero, nullptr);
    map->flags |= LOCATION_SPECIAL_HERO;
    hero->update_model(map.get());
    EXPECT_EQ(walking(), 0xFFFFFFFFu);  // never written
    EXPECT_STREQ(hero->name().c_str(), "hero_main_0");
    // Without a hero unit nothing is written either.
    session->hero = nullptr;
    map->flags &= ~LOCATION_SPECIAL_HERO;
    hero->update_model(map.get());
}

// The first hero added in the running game becomes the current one and remains so when a second
// joins. The camera state is saved when the current hero leaves, not when another does.
TEST_F(HeroAtomTest, CurrentHeroAndTheCamera) {
    atom_hero_c* outside = make_hero("hero_main_0");
    outside->add_to_world(nullptr);
    EXPECT_EQ(atom_hero_c::current_hero(), nullptr);  // only in the running game
    outside->remove_from_world(nullptr);

    SetGameUiExists(true);
    atom_hero_c* first = make_hero("hero_main_0");
    atom_hero_c* second = make_hero("hero_main_0");
    first->add_to_world(nullptr);
    second->add_to_world(nullptr);
    EXPECT_EQ(atom_hero_c::current_hero(), first);
    // Set by hand because no aim has run in this test; leaving the world must clear it, so that
    // the hero can aim again after it comes back.
    first->flags |= ATOM_HERO_CAMERA_AIMED;
    second->remove_from_world(nullptr);
    // The second hero was never the current one, so its removal must not overwrite the stored
    // camera state.
    EXPECT_EQ(camera.saves, 0);
    first->remove_from_world(nullptr);
    EXPECT_EQ(camera.saves, 1);
    EXPECT_EQ(core->hero_camera_state, (std::vector<std::uint8_t>{7, 8, 9}));
    EXPECT_EQ(atom_hero_c::current_hero(), nullptr);
    EXPECT_EQ(first->flags & ATOM_HERO_CAMERA_AIMED, 0u);
}

// Starts a hero under three conditions and checks what start() passes on: the animation, the
// client's position and brain, the published hero position and the camera aim.
TEST_F(HeroAtomTest, StartPlaysFlightOrIdleAndAimsTheCamera) {
    struct Case {
        bool location_flies;
        bool airborne;
        bool controller;
        const char* animation;
    };
    // Either a location where heroes fly or a client already flying is enough for "flight"; with
    // neither, "idle" plays. The third case also has no camera controller, so its aim does not
    // succeed.
    const Case cases[] = {{false, false, true, "idle"}, {true, false, true, "flight"}, {false, true, false, "flight"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        map->flags = c.location_flies ? (map->flags | LOCATION_HERO_FLIES) : (map->flags & ~LOCATION_HERO_FLIES);
        camera.controller = c.controller;
        // The camera object outlives the cases, so its counter has to start at zero for each of
        // them.
        camera.aims = 0;
        atom_hero_c* hero = make_hero("hero_main_0");
        client_hero_c* client = hero->hero_client();
        // Must be set before start(), which picks the animation from it.
        if (c.airborne) client->flags |= CLIENT_HERO_FLYING;
        const float position[3] = {20.0f, 0.0f, 30.0f};
        // Placed on the atom alone. The checks below find the same point in the client, in
        // core->hero_spot and in the camera port, so start() is what spreads it.
        hero->set_transform_parts(1, position, 1.0f, 0.0f, 0.0f, 0.0f);
        hero->start(0);
        EXPECT_STREQ(hero->animation().c_str(), c.animation);
        EXPECT_FLOAT_EQ(client->position[0], 20.0f);
        EXPECT_FLOAT_EQ(client->position[2], 30.0f);
        ASSERT_NE(client->brains, nullptr);
        EXPECT_EQ(client->brains->type, BRAIN_MAP_IDLE);
        EXPECT_NE(hero->flags & ATOM_HERO_STARTED, 0u);
        EXPECT_NE(hero->state_flags & 0x1u, 0u);
        EXPECT_FLOAT_EQ(core->hero_spot[0], 20.0f);
        EXPECT_FLOAT_EQ(core->hero_spot[2], 30.0f);
        EXPECT_EQ(camera.aims, 1);
        EXPECT_FLOAT_EQ(camera.aimed_at[0], 20.0f);
        EXPECT_EQ((hero->flags & ATOM_HERO_CAMERA_AIMED) != 0, c.controller);
        // Aimed once: a second aim only publishes.
        hero->aim_camera(nullptr);
        // After a successful aim the flag blocks a second call to the port and the count stays 1.
        // When the port answered false the flag was never set, so the second attempt reaches the
        // port and the count is 2.
        EXPECT_EQ(camera.aims, c.controller ? 1 : 2);
    }
}

// Loads known values of "hfl" and saves them again: 1 stands for started, 4 for in a boat, and 5 =
// 1 + 4 for both.
TEST_F(HeroAtomTest, RecordKeepsStartedAndBoat) {
    struct Case {
        std::uint32_t hfl;
        bool started;
        bool in_boat;
    };
    const Case cases[] = {{0, false, false}, {1, true, false}, {4, false, true}, {5, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hfl);
        atom_hero_c* hero = make_hero("hero_main_0");
        servlib::storage_folder_c record("r");
        ASSERT_TRUE(hero->save(nullptr, nullptr, record, 0));
        // The default of 99 tells a missing key from a saved 0; a new hero must write the key even
        // though no flag is set.
        EXPECT_EQ(record.get_uint("hfl", 99), 0u);
        record.remove("hfl");
        record.add(new servlib::storage_uint_c("hfl", c.hfl));
        // Set before loading to show that load() clears it. The aim is not part of the record, so
        // a loaded hero is free to aim the camera again.
        hero->flags |= ATOM_HERO_CAMERA_AIMED;
        hero->load(record);
        EXPECT_EQ((hero->flags & ATOM_HERO_STARTED) != 0, c.started);
        EXPECT_EQ((hero->flags & ATOM_HERO_IN_BOAT) != 0, c.in_boat);
        EXPECT_EQ(hero->flags & ATOM_HERO_CAMERA_AIMED, 0u);
        servlib::storage_folder_c again("r");
        ASSERT_TRUE(hero->save(nullptr, nullptr, again, 0));
        EXPECT_EQ(again.get_uint("hfl", 99), c.hfl);
    }
}

// In a boat takt() holds back the animation and the mutators but still publishes the client's
// position and refreshes the surroundings.
TEST_F(HeroAtomTest, InABoatTheAnimationWaitsButTheClientMoves) {
    SetGameUiExists(true);
    auto* ui = new class_ui_c(0);
    core->ui.reset(ui);
    atom_hero_c* hero = make_hero("hero_main_0");
    hero->start(0);
    ASSERT_STREQ(hero->animation().c_str(), "idle");
    client_hero_c* client = hero->hero_client();
    hero->set_mutator(std::make_unique<mutator_move_to_c>(MUTATOR_POS_Y, 3.0f, 1.0f));
    // The value before the boat, compared twice: it must be unchanged after a takt() in the boat
    // and different after one outside it.
    const float rise = hero->mutator(MUTATOR_POS_Y)->value;
    hero->set_in_boat(true);
    // The same pointer is read again after the boat, so the frame comparison covers one animation
    // that was paused and resumed, not one that was restarted.
    Animation_c* playing = hero->current_animation();
    const float frame = playing->GetFrame();
    // Moves the client and not the atom; hero_spot must show 12 after the takt(), although the
    // animation stands still.
    client->position[0] = 12.0f;
    hero->takt(0.1f, true);
    EXPECT_FLOAT_EQ(playing->GetFrame(), frame);
    ASSERT_NE(hero->mutator(MUTATOR_POS_Y), nullptr);
    EXPECT_FLOAT_EQ(hero->mutator(MUTATOR_POS_Y)->value, rise);  // the mutator waits too
    EXPECT_FLOAT_EQ(core->hero_spot[0], 12.0f);
    EXPECT_EQ(ui->refreshes, 1);
    hero->takt(0.0f, true);  // no update: no refresh
    EXPECT_EQ(ui->refreshes, 1);
    hero->set_in_boat(false);
    hero->takt(0.1f, true);
    EXPECT_GT(playing->GetFrame(), frame);
    // Checked before the value is read, because a mutator that has gone would be a null pointer
    // here.
    ASSERT_NE(hero->mutator(MUTATOR_POS_Y), nullptr);
    EXPECT_NE(hero->mutator(MUTATOR_POS_Y)->value, rise);
}

// atom_c::create sets the client up from the definition: the walking hero
// client's logic shapes ("test3" only: layer mask 0x8) and the walking
// flag; a client handed in (spawn context) is not read from the
// definition, and the flag still follows it.
TEST_F(HeroAtomTest, CreationSetsTheClientUpFromTheDefinition) {
    servlib::storage_folder_c* definition =
        animatedtest::add_definition(*core, "hero_scout", "hero", {{"one.cms"}, false, {}, {}});
    auto* collisions = new servlib::storage_folder_c("collisions");
    collisions->add(new servlib::storage_str_c("ground", servlib::str_c("0.5")));
    collisions->add(new servlib::storage_str_c("test3", servlib::str_c("0.6")));
    // Attached before the hero is created, since creation is what turns the collision entries into
    // the client's layer mask. The adopted client further down keeps its mask of 0 for the same
    // definition.
    definition->add(collisions);

    atom_hero_c* made = make_hero("hero_scout");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->hero_client()->layer_mask, 0x8u);
    EXPECT_NE(made->flags & COLSHAPE_WALKING, 0u);

    auto* adopted = new client_hero_c();
    atom_hero_c* spawned = make_hero("hero_scout", adopted);
    ASSERT_NE(spawned, nullptr);
    EXPECT_EQ(adopted->layer_mask, 0u);
    EXPECT_NE(spawned->flags & COLSHAPE_WALKING, 0u);
}

// The map places the player's hero on the entry "hero" only: the hero
// class's definition (a map that asks for it: its special hero with that
// one's spawn scale) at the hero start on the ground with the next uid,
// bound to a new "@hero" unit made from the "hero" template, and started;
// without the template the atom goes again.
TEST_F(HeroAtomTest, TheMapPlacesTheHeroOnTheHeroEntry) {
    // Each case describes how the map is entered and what must stand there afterwards; the scale
    // is looked at only when a hero is placed.
    struct Case {
        const char* entry;
        bool special;
        bool has_template;
        const char* placed;  // null: no hero stays
        float scale;
    };
    const Case cases[] = {{"hero", false, true, "hero_main_0", 1.0f},
                          {"hero", true, true, "hero_rider", 1.5f},
                          {"p1", false, true, nullptr, 0.0f},
                          {"hero", false, false, nullptr, 0.0f}};
    // The map reaches the session's units, and with them the hero template, through its owner.
    map->owner = session;
    hero_classes({{u"0", u"main_0"}});
    // The fixture's "hero_main_0" names no special hero. The second case needs one, so the key is
    // added for this test.
    core->find_atom_data("hero_main_0")
        ->find_folder("main")
        ->add(new servlib::storage_str_c("specialhero", servlib::str_c("hero_rider")));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        // Switches just the template bit and keeps the unit's other flags, so that one unit can
        // serve as template in some rounds and not in others.
        const std::uint32_t kept = session->hero->flags() & ~logic_unit_c::kTemplate;
        session->hero->set_flags(c.has_template ? kept | logic_unit_c::kTemplate : kept);
        map->flags = c.special ? (map->flags | LOCATION_SPECIAL_HERO) : (map->flags & ~LOCATION_SPECIAL_HERO);
        // The start is a pair of ground coordinates: the second number becomes the client's z, 7,
        // while its y comes from the ground height at (6, 7).
        map->hero_position[0] = 6.0f;
        map->hero_position[1] = 7.0f;
        map->hero_angle = 0.5f;
        DAchtungRecentTexts().clear();
        // Read before entering, because placing the hero uses up the next uid.
        const std::uint32_t uid = map->last_uid + 1;
        map->enter(c.entry);
        // Without a template the hero is created and then removed again. The flush takes such an
        // atom out of the list before its head is read below.
        map->flush_dead_atoms();
        auto* hero = dynamic_cast<atom_hero_c*>(map->atom_list_head(ATOM_KIND_HERO));
        if (c.placed == nullptr) {
            EXPECT_EQ(hero, nullptr);
            // Separates the two ways to end up without a hero: entry "p1" never tries and must
            // report nothing, while entry "hero" without a template must report the missing unit.
            EXPECT_EQ(DAchtungRecentTexts().contains("Hero logic unit not found"), !c.has_template);
            continue;
        }
        ASSERT_NE(hero, nullptr);
        EXPECT_STREQ(hero->name().c_str(), c.placed);
        EXPECT_EQ(hero->uid(), uid);
        client_hero_c* client = hero->hero_client();
        EXPECT_FLOAT_EQ(client->position[0], 6.0f);
        EXPECT_FLOAT_EQ(client->position[1], map->ground_height(6.0f, 7.0f, false));
        EXPECT_FLOAT_EQ(client->position[2], 7.0f);
        EXPECT_FLOAT_EQ(client->scale, c.scale);
        EXPECT_FLOAT_EQ(client->angle, 0.5f);
        ASSERT_NE(client->unit, nullptr);
        // The hero gets a unit of its own; binding the template itself would let the game change
        // what later heroes are made from.
        EXPECT_NE(client->unit, session->hero);
        const servlib::storage_item_base_c* alias = logic_aliases().find_item("@hero");
        ASSERT_NE(alias, nullptr);
        EXPECT_STREQ(alias->get_str().c_str(), client->unit->name().c_str());
        EXPECT_NE(hero->flags & ATOM_HERO_STARTED, 0u);
        ASSERT_NE(client->brains, nullptr);
        EXPECT_EQ(client->brains->type, BRAIN_MAP_IDLE);
        // Clears the hero and its alias away, so that the next round neither finds this hero at
        // the list head nor resolves "@hero" to its unit.
        map->remove_atom(hero, true);
        map->flush_dead_atoms();
        logic_aliases().clear();
    }
    // Rounds without a hero leave the loop body early and skip the clearing above, so the shared
    // alias table is emptied once more.
    logic_aliases().clear();
}

}  // namespace

namespace {

// What was entered for the new game ends up in variables of the hero's own unit: three texts and
// the heraldic number.
TEST_F(HeroAtomTest, TheNewGamesHeroTakesWhatThePlayerEntered) {
    map->owner = session;
    hero_classes({{u"0", u"main_0"}});
    session->hero->set_flags(session->hero->flags() | logic_unit_c::kTemplate);
    auto* ui = new class_ui_c(0);
    core->ui.reset(ui);
    SetGameUiExists(true);
    ui->new_game.name = u"Ada";
    ui->new_game.nickname = u"the Bold";
    ui->new_game.petname = u"Rex";
    ui->new_game.heraldic = 5;
    EXPECT_EQ(ui->hero_selection, -1);
    map->enter("hero");
    EXPECT_EQ(ui->hero_selection, 1);  // none chosen: the first
    auto* hero = dynamic_cast<atom_hero_c*>(map->atom_list_head(ATOM_KIND_HERO));
    ASSERT_NE(hero, nullptr);
    logic_unit_c* unit = hero->hero_client()->unit;
    ASSERT_NE(unit, nullptr);
    // Returns an empty string for a missing variable, so that a forgotten copy fails the
    // comparison instead of reading through null.
    const auto text = [unit](const char* name) {
        const logic_var_c* var = unit->vars().find(name);
        return var != nullptr ? var->get_string(unit) : servlib::storage_wstr_t();
    };
    EXPECT_TRUE(text("name") == servlib::storage_wstr_t(u"Ada"));
    EXPECT_TRUE(text("nickname") == servlib::storage_wstr_t(u"the Bold"));
    EXPECT_TRUE(text("petname") == servlib::storage_wstr_t(u"Rex"));
    EXPECT_EQ(unit->get_var_int("heraldic"), 5);
    SetGameUiExists(false);
    map->remove_atom(hero, true);
    map->flush_dead_atoms();
    logic_aliases().clear();
}

// No "heroclasses" block exists here, so the model comes from core->hero_atom_name and the
// position from a portal unit rather than from the map.
TEST_F(HeroAtomTest, WithoutAHeroClassTheDefaultHeroStartsAtTheFirstPortal) {
    map->owner = session;
    session->hero->set_flags(session->hero->flags() | logic_unit_c::kTemplate);
    core->hero_atom_name = "hero_main_0";
    map->hero_position[0] = 6.0f;  // the map's own start is not used
    map->hero_position[1] = 7.0f;
    map->hero_angle = 0.5f;
    // Checks the placed hero and then removes it, so that the next enter() starts without one. The
    // ASSERT leaves just this lambda, in which case the removal is skipped.
    const auto placed = [&](float x, float z, float angle) {
        auto* hero = dynamic_cast<atom_hero_c*>(map->atom_list_head(ATOM_KIND_HERO));
        ASSERT_NE(hero, nullptr);
        EXPECT_STREQ(hero->name().c_str(), "hero_main_0");
        const client_hero_c* client = hero->hero_client();
        EXPECT_FLOAT_EQ(client->position[0], x);
        EXPECT_FLOAT_EQ(client->position[2], z);
        EXPECT_FLOAT_EQ(client->angle, angle);
        map->remove_atom(hero, true);
        map->flush_dead_atoms();
        logic_aliases().clear();
    };
    // No portal unit: the error, and the start (0, 0) facing 0.
    DAchtungRecentTexts().clear();
    map->enter("hero");
    EXPECT_TRUE(DAchtungRecentTexts().contains("Hero not defined"));
    placed(0.0f, 0.0f, 0.0f);
    // The first unit with a ".portal" gives the start.
    logic_unit_c* portal =
        session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, servlib::storage_name_t("gate")));
    // A non-empty ".portal" variable is what marks the unit as a portal. Its x and z, 3 and 4,
    // become the start; the angle stays 0 and does not take the map's 0.5.
    portal->vars().put(std::make_unique<logic_var_c>(".portal", 0), ".portal");
    portal->vars().find(".portal")->set_str(portal, "gate");
    portal->set_position(3.0f, 0.0f, 4.0f);
    // Forgets the error of the first entry, so that the next check speaks for the second one
    // alone.
    DAchtungRecentTexts().clear();
    map->enter("hero");
    EXPECT_FALSE(DAchtungRecentTexts().contains("Hero not defined"));
    placed(3.0f, 4.0f, 0.0f);
}

}  // namespace

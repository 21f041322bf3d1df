// The adventure map's per-frame services to its screen: the cursor over the
// map, the hovered atom's infobox, the walkers' refresh window, the default
// view, arenas, areas and paths by point and name.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "game/atoms/client_hero.h"
#include "game/core/audio_port.h"
#include "game/core/app_state.h"
#include "game/core/daytime.h"
#include "game/core/debug_draw.h"
#include "game/core/key_state.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/location/passfield.h"
#include "game/location/path_graph.h"
#include "tests/game/atoms/client_fixture.h"

namespace {

using worldtest::test_atom_c;

// The map screen as the infobox reaches it: one line per box shown or
// hidden.
class recording_map_form_c final : public map_form_port_c {
public:
    bool is_message_shown() const override { return false; }
    void show_message(const char16_t*, float, std::int32_t) override {}
    void set_daytime_icon(std::int32_t icon) override { icons.push_back(icon); }
    std::vector<std::int32_t> icons;
    std::int32_t show_atom_infobox(std::int32_t id, const char16_t* text, const char*, bool show) override {
        // The text is narrowed one character at a time, which is enough for the plain ASCII texts
        // used here. Tests compare only the start of a line.
        std::string line = show ? "show " : "hide ";
        for (const char16_t* c = text; c != nullptr && *c != 0; ++c) line += static_cast<char>(*c);
        log.push_back(line);
        (void)id;
        return show ? 7 : -1;
    }
    std::vector<std::string> log;
};

// Stands in for the game's screens: it keeps each message box and map cursor it is given, and the
// tests answer the boxes by calling the stored listeners.
class cursor_ui_c final : public game_ui_port_c {
public:
    void message_box(const char* kind, const char16_t* text, std::uint32_t flags, std::unique_ptr<gui_listener_c> yes,
                     std::unique_ptr<gui_listener_c> no, const char*, bool, bool) override {
        // A line reads kind/flags: text, for example "aqu/32: " followed by the message.
        std::string line = std::string(kind) + "/" + std::to_string(flags) + ": ";
        for (const char16_t* c = text; c != nullptr && *c != 0; ++c) line += static_cast<char>(*c);
        boxes.push_back(line);
        // Index 0 is "yes" and 1 is "no". A new box replaces both, which destroys the listeners of
        // the box before.
        answers[0] = std::move(yes);
        answers[1] = std::move(no);
    }
    std::vector<std::string> boxes;
    std::unique_ptr<gui_listener_c> answers[2];
    current_form_e current_form() const override { return current_form_e::map; }
    map_form_port_c* get_map_form() override { return &form; }
    void set_map_cursor(const char* name) override {
        // The base class keeps the name in map_cursor; the list below adds a record of how many
        // times a cursor was set.
        game_ui_port_c::set_map_cursor(name);
        cursors.emplace_back(name != nullptr ? name : "");
    }
    recording_map_form_c form;
    std::vector<std::string> cursors;
};

// An atom whose own cursor is its name.
class named_cursor_atom_c final : public test_atom_c {
public:
    using test_atom_c::test_atom_c;
    // The ground cases never expect this name, so seeing it proves that the atom was asked.
    servlib::str_c get_cursor_name() override { return servlib::str_c("talk"); }
};

class MapCursorTest : public clienttest::map_client_test_c {
protected:
    void SetUp() override {
        map_client_test_c::SetUp();
        ui = new cursor_ui_c();
        // core owns the screen from here on; ui is only a borrowed pointer for the tests.
        core->ui.reset(ui);
        SetGameUiExists(true);
        // Borrowed from the map made by the base SetUp. A test that makes a new map has to fetch
        // the field again before using it.
        field = map->landscape().passfield();
        ASSERT_NE(field, nullptr);
    }
    void TearDown() override {
        // hero_atom points at an atom of the map, so it is cleared before the base class takes the
        // map down. The game UI flag is global and goes back to false for the next test.
        core->hero_atom = nullptr;
        SetGameUiExists(false);
        map_client_test_c::TearDown();
    }
    client_hero_c* add_hero(float x, float z) {
        auto* hero = clienttest::add_client<client_hero_c>(*map, *definition, ATOM_KIND_HERO, 1);
        // The first two arguments are x and z, whereas a picked point is x, height, z.
        hero->set_position3(x, z, 0.0f);
        core->hero_atom = hero->atom;
        return hero;
    }
    // The cursor update_cursor hands the screen now.
    std::string cursor() {
        // Clearing first makes the helper check that one update sets exactly one cursor. Any other
        // number returns a text such as "(0 cursors)", which matches no expected name and shows
        // the count in the failure.
        ui->cursors.clear();
        EXPECT_TRUE(map->update_cursor());
        return ui->cursors.size() == 1 ? ui->cursors.back() : "(" + std::to_string(ui->cursors.size()) + " cursors)";
    }
    void pick_ground(float x, float z) {
        const float point[3] = {x, 1024.0f, z};
        map->set_pick(true, nullptr, point);
    }
    // Unlike add_hero, this makes an atom without a client. The uid should be one that is not yet
    // used on the map.
    test_atom_c* add_atom(std::uint32_t kind, std::uint32_t uid, bool named_cursor = false) {
        atom_create_params_s p;
        p.location = map.get();
        p.uid = uid;
        p.definition = definition.get();
        test_atom_c* atom = named_cursor ? new named_cursor_atom_c(p, kind) : new test_atom_c(p, kind);
        map->add_atom(atom, nullptr);
        return atom;
    }

    // Covers the kinds the tests make: among them 11 for the bridge and 15 for the boat. As a
    // member it lasts for the whole test.
    worldtest::test_kind_scope_c kinds{{1, 2, 11, 15}};
    cursor_ui_c* ui = nullptr;
    passfield_c* field = nullptr;
};

TEST_F(MapCursorTest, OnFootTheGroundGivesArrowWhereTheHeroMayStand) {
    // Without the game UI nothing is decided.
    SetGameUiExists(false);
    // The false return means that no cursor was decided, so the screen must not have been called
    // either.
    EXPECT_FALSE(map->update_cursor());
    EXPECT_TRUE(ui->cursors.empty());
    SetGameUiExists(true);

    pick_ground(30.0f, 30.0f);
    EXPECT_EQ(cursor(), "nopath");  // no hero yet
    add_hero(10.0f, 10.0f);
    EXPECT_EQ(cursor(), "arrow");
    EXPECT_EQ(ui->map_cursor, "arrow");

    struct case_s {
        const char* what;
        float x, z;
        bool hit;
        const char* expected;
    };
    // A cell is one unit wide, so the point (40, 40) lies in cell (40, 40). The field is 64 cells
    // across, which puts x = 70 in the table outside it.
    field->cell(40, 40)->flags |= PASSCELL_OBSTACLE;
    field->cell(41, 40)->flags |= PASSCELL_WATER;
    // Both bits are set on purpose: the free bit has to win over the obstacle bit in the same
    // cell.
    field->cell(42, 40)->flags |= PASSCELL_OBSTACLE | PASSCELL_FREE;
    auto* other = clienttest::add_client<client_automoved_c>(*map, *definition, 1, 30);
    other->set_position3(50.0f, 50.0f, 0.0f);
    const case_s cases[] = {
        {"open ground", 30.0f, 30.0f, true, "arrow"},
        {"obstacle", 40.0f, 40.0f, true, "nopath"},
        {"water", 41.0f, 40.0f, true, "nopath"},
        {"free obstacle", 42.0f, 40.0f, true, "arrow"},
        {"another stands there", 50.0f, 50.0f, true, "nopath"},
        {"off the field", 70.0f, 10.0f, true, "nopath"},
        {"the pick hit nothing", 30.0f, 30.0f, false, "nopath"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        const float point[3] = {c.x, 1024.0f, c.z};
        // The last case repeats the open ground point with no hit, so the hit flag alone turns
        // "arrow" into "nopath".
        map->set_pick(c.hit, nullptr, point);
        EXPECT_EQ(cursor(), c.expected);
    }
}

TEST_F(MapCursorTest, AtomsGiveTheirOwnCursorAndBridgesAreGround) {
    add_hero(10.0f, 10.0f);
    test_atom_c* npc = add_atom(1, 20, true);
    // The bridge has a cursor name of its own as well, so "arrow" below shows that the name is
    // passed over for this kind.
    test_atom_c* bridge = add_atom(11, 21, true);
    const float point[3] = {30.0f, 1024.0f, 30.0f};
    map->set_pick(true, npc, point);
    EXPECT_EQ(cursor(), "talk");
    map->set_pick(true, bridge, point);
    EXPECT_EQ(cursor(), "arrow");
    // The cell under the bridge now blocks, and the result changes with it: a bridge goes through
    // the same standing test as bare ground.
    field->cell(30, 30)->flags |= PASSCELL_OBSTACLE;
    EXPECT_EQ(cursor(), "nopath");
}

TEST_F(MapCursorTest, ASailingHeroSteersItsBoatOnWater) {
    client_hero_c* hero = add_hero(10.0f, 10.0f);
    auto* boat = clienttest::add_client<client_boat_c>(*map, *definition, 15, 2);
    boat->atom->flags |= ATOM_IN_WATER;  // as a boat atom stands
    boat->set_position3(10.0f, 10.0f, 0.0f);
    boat->embark(hero);
    ASSERT_NE(hero->flags & CLIENT_ABOARD, 0u);
    // Columns 0 to 31 become water over the full depth of the field; from column 32 on it stays
    // land. The points below are chosen on either side of that line.
    for (std::int32_t z = 0; z < field->szy(); ++z)
        for (std::int32_t x = 0; x < 32; ++x) field->cell(x, z)->flags |= PASSCELL_WATER;
    pick_ground(20.0f, 20.0f);
    EXPECT_EQ(cursor(), "boat");
    // Nothing picked: the mouse ray's own meeting with the water decides.
    map->set_pick(false, nullptr, nullptr);
    // The first four numbers are the ray's origin, with 1 as the last for a point, and the other
    // four its direction, with 0. This ray goes straight down at (20, 20), over water.
    core->pick_ray = core_ray_s{{20.0f, 1100.0f, 20.0f, 1.0f}, {0.0f, -1.0f, 0.0f, 0.0f}};
    EXPECT_EQ(cursor(), "boat");
    // The same origin with the direction turned up: the ray never meets the water, so there is
    // nothing to steer to.
    core->pick_ray = core_ray_s{{20.0f, 1100.0f, 20.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 0.0f}};
    EXPECT_EQ(cursor(), "nopath");
    core->pick_ray = core_ray_s{{50.0f, 1100.0f, 20.0f, 1.0f}, {0.0f, -1.0f, 0.0f, 0.0f}};
    EXPECT_EQ(cursor(), "nopath");  // over land: no water the boat may enter there
    core->pick_ray = core_ray_s{};  // the mouse off the map again
    // Land the hero cannot reach from its boat.
    pick_ground(50.0f, 20.0f);
    EXPECT_EQ(cursor(), "nopath");
    // Land right by the boat, where the hero would touch it on the boats'
    // layer: it may land there.
    boat->set_position3(31.4f, 20.0f, 0.0f);
    ui->boat_interaction_layer = 0;
    // The boat at x = 31.4 is nearest to column 31, the last one with water, and 31.9 is nearest
    // to column 32, the first one on land. They are only 0.5 apart.
    pick_ground(31.9f, 20.0f);
    EXPECT_EQ(cursor(), "anchor");
    // Too far from the boat to touch it.
    pick_ground(34.0f, 20.0f);
    // The point is 34.0 - 31.4 = 2.6 away from the boat, against 0.5 for the one that gave the
    // anchor.
    EXPECT_EQ(cursor(), "nopath");
    // Aboard, the hero's footprint and layers stay withdrawn, and come back
    // when it leaves the boat.
    EXPECT_NE(hero->flags & CLIENT_COLLISIONS_OFF, 0u);
    EXPECT_NE(hero->flags & CLIENT_DISABLED, 0u);
    EXPECT_EQ(hero->atom->flags & COLSHAPE_REGISTERED, 0u);
    // Leaving the boat has to undo both marks of being aboard: the collisions-off flag goes and
    // the atom's shape is registered again.
    boat->disembark();
    EXPECT_EQ(hero->flags & CLIENT_COLLISIONS_OFF, 0u);
    EXPECT_NE(hero->atom->flags & COLSHAPE_REGISTERED, 0u);
}

TEST_F(MapCursorTest, TheHoveredAtomShowsItsInfoboxUntilThePickLeavesIt) {
    add_hero(10.0f, 10.0f);
    test_atom_c* first = add_atom(1, 20);
    test_atom_c* second = add_atom(1, 21);
    test_atom_c* plain = add_atom(1, 22);
    first->infobox_new(u"first", u"");
    second->infobox_new(u"second", u"");
    const float point[3] = {30.0f, 1024.0f, 30.0f};

    map->set_pick(true, first, point);
    // The call returns false even though it has just shown a box, so the result does not tell
    // whether anything is hovered.
    EXPECT_FALSE(map->update_hover_infobox());
    EXPECT_EQ(map->hovered_atom(), first);
    map->update_hover_infobox();  // the same atom: nothing again
    map->set_pick(true, second, point);
    map->update_hover_infobox();
    EXPECT_EQ(map->hovered_atom(), second);
    // An atom without an infobox hides the hovered one and is not hovered.
    map->set_pick(true, plain, point);
    map->update_hover_infobox();
    EXPECT_EQ(map->hovered_atom(), nullptr);
    // Four lines for four calls, but not one each: the repeated call adds none, and the change
    // from first to second adds two, a hide before a show.
    ASSERT_EQ(ui->form.log.size(), 4u);
    EXPECT_EQ(ui->form.log[0].rfind("show first", 0), 0u);
    EXPECT_EQ(ui->form.log[1].rfind("hide", 0), 0u);
    EXPECT_EQ(ui->form.log[2].rfind("show second", 0), 0u);
    EXPECT_EQ(ui->form.log[3].rfind("hide", 0), 0u);

    // The pick leaving every atom hides it; the cursor does the same.
    map->set_pick(true, first, point);
    map->update_hover_infobox();
    ui->form.log.clear();
    pick_ground(30.0f, 30.0f);
    // update_cursor alone has to notice that the pick left the atom; update_hover_infobox is not
    // called in between.
    EXPECT_EQ(cursor(), "arrow");
    EXPECT_EQ(map->hovered_atom(), nullptr);
    EXPECT_EQ(ui->form.log.size(), 1u);

    // A hovered atom that leaves the map takes its box and the pick with it.
    map->set_pick(true, first, point);
    map->update_hover_infobox();
    ui->form.log.clear();
    // Both the hovered and the picked atom are plain pointers, so removal has to clear them or the
    // next frame would use an atom that has left the map.
    map->remove_atom(first, true);
    EXPECT_EQ(map->hovered_atom(), nullptr);
    EXPECT_EQ(map->picked_atom(), nullptr);
    ASSERT_EQ(ui->form.log.size(), 1u);
    EXPECT_EQ(ui->form.log[0].rfind("hide", 0), 0u);
    // And the screen may drop the hovered one itself.
    map->set_pick(true, second, point);
    map->update_hover_infobox();
    // This clears the pick along with the hovered atom; with the pick left in place, the next
    // update would show the box again.
    map->clear_hover_infobox();
    EXPECT_EQ(map->hovered_atom(), nullptr);
    EXPECT_EQ(map->picked_atom(), nullptr);
}

TEST_F(MapCursorTest, EveryWalkerIsFlaggedAboutEvery273Milliseconds) {
    // One walker: flagged on every full step.
    client_automoved_c* only = clienttest::add_client<client_automoved_c>(*map, *definition, 1, 1);
    map->add_walker(only);
    core->frame_dt = 0.001;
    for (int frame = 0; frame < 3; ++frame) {
        // The flag is cleared by hand before each step, so finding it set proves that this step
        // set it.
        only->flags &= ~CLIENT_INTERACT_DUE;
        map->takt(true, true);
        // One walker for 1 ms gives 1 x 1 / 273, which rounds to 0. The lower limit of one per
        // frame is what flags it here.
        EXPECT_NE(only->flags & CLIENT_INTERACT_DUE, 0u) << frame;
    }
    // Steps that are not full flag nobody.
    only->flags &= ~CLIENT_INTERACT_DUE;
    map->takt(true, false);
    EXPECT_EQ(only->flags & CLIENT_INTERACT_DUE, 0u);
}

TEST_F(MapCursorTest, TheRefreshWindowWalksRoundTheWalkers) {
    struct case_s {
        std::int32_t walkers;
        double dt;
        std::int32_t per_frame;
    };
    // round(1000 dt n / 273), at least 1, at most n.
    for (const case_s c : {case_s{273, 0.001, 1}, case_s{273, 0.010, 10}, case_s{10, 0.5, 10}, case_s{5, 0.0001, 1}}) {
        SCOPED_TRACE(c.walkers);
        // Each case gets a new map, so neither the walkers nor the window position of the case
        // before carry over.
        map = clienttest::make_map();
        std::vector<client_automoved_c*> walkers;
        for (std::int32_t i = 0; i < c.walkers; ++i) {
            walkers.push_back(clienttest::add_client<client_automoved_c>(*map, *definition, 1,
                                                                         static_cast<std::uint32_t>(i + 1)));
            map->add_walker(walkers.back());
        }
        core->frame_dt = c.dt;
        std::vector<int> flagged(static_cast<std::size_t>(c.walkers), 0);
        // Enough steps for about two rounds, and for at least one. With 273 walkers and 10 a frame
        // it is 2 x 282 / 10 = 56 steps, which set 560 flags.
        const int frames = 2 * (c.walkers + c.per_frame - 1) / c.per_frame;
        for (int frame = 0; frame < frames; ++frame) {
            for (client_automoved_c* w : walkers) w->flags &= ~CLIENT_INTERACT_DUE;
            map->takt(true, true);
            int now = 0;
            for (std::size_t i = 0; i < walkers.size(); ++i)
                if ((walkers[i]->flags & CLIENT_INTERACT_DUE) != 0) ++now, ++flagged[i];
            ASSERT_EQ(now, c.per_frame) << frame;
            // Entry 0 is where the window begins and entry 1 where the next one will, wrapping at
            // the end: from 270, ten of 273 walkers lead to 280 - 273 = 7. When all are flagged at
            // once the two are equal, which then means full and not empty.
            EXPECT_EQ(map->refresh_window[1], (map->refresh_window[0] + c.per_frame) % c.walkers);
        }
        // Every walker had its turn, none was skipped.
        for (int f : flagged) EXPECT_GE(f, 1);
    }
}

TEST_F(MapCursorTest, DefaultViewArenasAreasAndPaths) {
    float position[4], direction[4];
    ASSERT_TRUE(map->get_default_view(position, direction));
    // Four tiles of 16 units make the map 64 wide, so the view stands at the middle in x.
    EXPECT_FLOAT_EQ(position[0], 32.0f);  // 4 x 4 tiles
    EXPECT_FLOAT_EQ(position[1], 1031.5f);
    EXPECT_FLOAT_EQ(position[2], 19.0f);
    EXPECT_FLOAT_EQ(position[3], 3.0f);
    EXPECT_FLOAT_EQ(direction[1], -0.5f);
    EXPECT_FLOAT_EQ(direction[2], 1.0f);

    map->default_arena = "meadow";
    const float anywhere[3] = {5.0f, 1024.0f, 5.0f};
    EXPECT_STREQ(map->arena_at(anywhere).c_str(), "meadow");  // the field names none
    // A null point is allowed: the arena falls back to the map's default, while the area, which
    // has no default, is empty.
    EXPECT_STREQ(map->arena_at(nullptr).c_str(), "meadow");
    EXPECT_STREQ(map->area_at(anywhere).c_str(), "");
    EXPECT_STREQ(map->area_at(nullptr).c_str(), "");
    // A zone of the field names both at its cells (x, z of the point).
    servlib::storage_folder_c record("passfield_c");
    record.add(new servlib::storage_uint_c("pass_szx", 64));
    record.add(new servlib::storage_uint_c("pass_szy", 64));
    auto* triggers = new servlib::storage_folder_c("pass_trigger_zones");
    // The number before the # is what cells refer to, and the text after it is what area_at
    // returns. The item's own name, "forest", is not returned.
    triggers->add(new servlib::storage_str_c("forest", servlib::str_c("3#Dark wood")));
    record.add(triggers);
    auto* arenas = new servlib::storage_folder_c("pass_arena_tags");
    // Arenas are stored the other way round from zones: the item's name is the arena and its value
    // is the number that cells refer to.
    arenas->add(new servlib::storage_uint_c("hills", 2));
    record.add(arenas);
    field->load(record);
    // The record holds no cells, so the tags are set by hand after the load. Tag 0 carries the
    // zone number and tag 2 the arena number.
    field->cell(12, 30)->tags[0] = 3;
    field->cell(12, 30)->tags[2] = 2;
    // The point goes to the nearest cell: 12.2 becomes 12 and 29.8 becomes 30. Cutting the
    // fraction off would give row 29, which has no tags.
    const float in_zone[3] = {12.2f, 1030.0f, 29.8f};
    EXPECT_STREQ(map->arena_at(in_zone).c_str(), "hills");
    EXPECT_STREQ(map->area_at(in_zone).c_str(), "Dark wood");
    EXPECT_STREQ(map->arena_at(anywhere).c_str(), "meadow");

    servlib::storage_folder_c paths("paths");
    auto* road = new servlib::storage_folder_c("road");
    for (const char* tag : {"a", "b"}) {
        auto* node = new servlib::storage_folder_c(tag);
        node->add(new servlib::storage_str_c("t", servlib::str_c(tag)));
        road->add(node);
    }
    paths.add(road);
    map->paths.load(paths);
    path_graph_c copy;
    map->copy_path("road", copy);
    ASSERT_EQ(copy.count(), 2);
    EXPECT_STREQ(copy.node(1)->t.c_str(), "b");
    // copy still holds two nodes here. An unknown name has to empty it, so the caller does not go
    // on with the path copied before.
    map->copy_path("nowhere", copy);
    EXPECT_EQ(copy.count(), 0);
}

}  // namespace

namespace {

// The session data as far as the deferred unit switches go.
class switch_test_data_c final : public server_session_data_c {
public:
    void new_session_id() override {}
    void clear_boats() override {}
    void add_boat(const char*, const servlib::storage_folder_c&, std::uint32_t) override {}
    void logic_event(std::int32_t) override {}
    // Hands out the lists themselves, not copies, so what the map takes off them is gone from off_
    // and on_ when the tests look.
    std::vector<std::string>* unit_switches(bool off) override { return off ? &off_ : &on_; }
    void set_daytime(std::uint32_t phase) override { phases.push_back(phase); }
    std::vector<std::uint32_t> phases;
    // The client is kept only as an address to compare; nothing may be read through it later.
    void remove_client(const char* location, client_base_c* client) override {
        removed.emplace_back(location != nullptr ? location : "", client);
    }
    std::vector<std::pair<std::string, client_base_c*>> removed;
    std::vector<std::string> off_;
    std::vector<std::string> on_;
};

// An atom that records how it was switched.
class switch_atom_c final : public test_atom_c {
public:
    using test_atom_c::test_atom_c;
    // Only records the call: the base class is not called, so the atom's real state stays as it
    // was. True is returned every time.
    bool set_offline(bool off) override {
        switches.push_back(off);
        return true;
    }
    std::vector<bool> switches;
};

// Adds a running logic server to the cursor tests' setup, so that the map has session data to read
// its unit switches from and report to.
class MapEntryTest : public MapCursorTest {
protected:
    void SetUp() override {
        MapCursorTest::SetUp();
        map->owner = session;
        // The factory has to be set before the server starts, because the cast below relies on the
        // session data being of this type.
        ModuleLogicServer_c::set_session_data_factory(
            []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<switch_test_data_c>(); });
        ModuleLogicServer_c::instance()->start_server(nullptr, true);
        data = static_cast<switch_test_data_c*>(ModuleLogicServer_c::instance()->session_data());
    }
    void TearDown() override {
        // The factory is global; without this, later tests that start a server would get this
        // recording type.
        ModuleLogicServer_c::set_session_data_factory(nullptr);
        MapCursorTest::TearDown();
    }
    // A unit named name standing for a map object of the map (bound to its
    // client), in the location given ("" none).
    switch_atom_c* bound_unit(const char* name, std::uint32_t uid, const char* location) {
        atom_create_params_s p;
        p.location = map.get();
        p.uid = uid;
        p.definition = definition.get();
        auto* atom = new switch_atom_c(p, 1);
        map->add_atom(atom, nullptr);
        auto client = std::make_unique<client_automoved_c>(atom);
        // The bare pointer is taken before the client moves into the atom, since the unique_ptr is
        // empty afterwards.
        client_automoved_c* c = client.get();
        atom->set_client(std::move(client));
        c->init(definition.get());
        logic_unit_c* unit = session->registry.insert_unit(
            std::make_unique<logic_unit_c>(&session->registry, servlib::storage_name_t(name)));
        // Binding comes after the unit is in the session's registry, which owns it and hands back
        // the pointer used here.
        c->bind_unit(unit);
        unit->set_location(servlib::storage_name_t(location));
        return atom;
    }

    switch_test_data_c* data = nullptr;
};

TEST_F(MapEntryTest, UnitsSwitchedMeanwhileSwitchTheirObjectsOnEntry) {
    switch_atom_c* off = bound_unit("u_off", 1, "");
    switch_atom_c* on = bound_unit("u_on", 2, "");
    switch_atom_c* away = bound_unit("u_away", 3, "elsewhere");  // not taking part: waits
    switch_atom_c* gone = bound_unit("u_gone", 4, "");
    session->registry.find_by_id("u_gone", false)->set_flags(session->registry.find_by_id("u_gone", false)->flags() |
                                                            logic_unit_c::kRemoved);
    data->off_ = {"u_off", "u_away", "nobody", "u_gone"};
    data->on_ = {"u_on"};
    map->enter("p1");  // any entry: the lists are looked at first
    EXPECT_EQ(off->switches, std::vector<bool>{true});
    EXPECT_EQ(on->switches, std::vector<bool>{false});
    EXPECT_TRUE(away->switches.empty());
    EXPECT_TRUE(gone->switches.empty());
    // An entry leaves its list only once it has been carried out. The unit elsewhere, the name
    // without a unit and the removed unit all stay, in their old order.
    EXPECT_EQ(data->off_, (std::vector<std::string>{"u_away", "nobody", "u_gone"}));
    EXPECT_TRUE(data->on_.empty());
    // Once it takes part here, the waiting one goes too.
    session->registry.find_by_id("u_away", false)->set_flags(session->registry.find_by_id("u_away", false)->flags() |
                                                            logic_unit_c::kAlwaysActive);
    map->enter(nullptr);
    EXPECT_EQ(away->switches, std::vector<bool>{true});
    EXPECT_EQ(data->off_, (std::vector<std::string>{"nobody", "u_gone"}));
    // u_off came off the list at the first entry, so the second entry must not switch it again.
    EXPECT_EQ(off->switches.size(), 1u);
}

}  // namespace

namespace {

// What the location asks of the sound side.
class recording_audio_c final : public game_audio_port_c {
public:
    void play_theme(const char* playlist) override { calls.push_back(std::string("theme ") + playlist); }
    // std::to_string writes six decimals, so full volume is recorded as "volume 1.000000".
    void set_master_volume(float volume) override { calls.push_back("volume " + std::to_string(volume)); }
    std::vector<std::string> calls;
};

TEST_F(MapCursorTest, ActivationPlaysTheThemeAndLeavingStopsTheBrains) {
    recording_audio_c audio;
    // The port is global and points to a local object, so it has to be taken back before the test
    // returns, as the last line does.
    set_game_audio_port(&audio);
    map->playlist = "forest";
    // In the running game: the player's volume (none read: full), the theme.
    map->activate(0);
    EXPECT_EQ(audio.calls, (std::vector<std::string>{"volume 1.000000", "theme forest"}));
    // The brains of what stays behind are told to stop.
    client_automoved_c* walker = clienttest::add_client<client_automoved_c>(*map, *definition, 1, 5);
    auto* brain = new clienttest::recording_brain_c();
    walker->set_brain(brain, false);
    // The brain log is shared by all brains and may already hold lines from set_brain. Clearing it
    // leaves only what deactivate causes.
    clienttest::brain_log().clear();
    map->deactivate();
    EXPECT_EQ(clienttest::brain_log(), std::vector<std::string>{std::to_string(brain->serial) + " msg 7"});
    // Tools: full volume, no music.
    audio.calls.clear();
    // Without the game UI the same two calls behave differently: activate sets the volume but
    // starts no theme, and deactivate sends the brains nothing.
    SetGameUiExists(false);
    map->activate(0);
    EXPECT_EQ(audio.calls, std::vector<std::string>{"volume 1.000000"});
    clienttest::brain_log().clear();
    map->deactivate();
    EXPECT_TRUE(clienttest::brain_log().empty());
    set_game_audio_port(nullptr);
}

}  // namespace

namespace {

TEST_F(MapEntryTest, TheSecondsTickShowsTheDaysPhase) {
    struct case_s {
        float hours;
        std::uint32_t phase;
        std::int32_t icon;
    };
    // Night 3, morning 0, day 1, evening 2; the night's icon is 0.
    const case_s cases[] = {{2.0f, 3, 0}, {6.0f, 3, 0}, {8.0f, 0, 1}, {12.0f, 1, 2}, {21.0f, 2, 3}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.hours);
        set_default_time_of_day(c.hours);
        ui->form.icons.clear();
        data->phases.clear();
        // Both arguments have to be true for the phase to be reported; these two calls each leave
        // one of them false.
        map->takt(false, true);  // not the second's tick
        map->takt(true, false);  // a paused step
        EXPECT_TRUE(ui->form.icons.empty());
        EXPECT_TRUE(data->phases.empty());
        map->takt(true, true);
        EXPECT_EQ(ui->form.icons, std::vector<std::int32_t>{c.icon});
        EXPECT_EQ(data->phases, std::vector<std::uint32_t>{c.phase});
    }
    // The default time is global, so it is set back for the tests that follow.
    set_default_time_of_day(0.0f);
}

}  // namespace

namespace {

TEST_F(MapCursorTest, AHeroWalkingAPathStopsWhenTheMapBecomesCurrent) {
    client_automoved_c* hero = clienttest::add_client<client_automoved_c>(*map, *definition, ATOM_KIND_HERO, 1);
    auto* brain = new clienttest::recording_brain_c(BRAIN_FOLLOW_PATH);
    hero->set_brain(brain, false);
    const std::string stop = std::to_string(brain->serial) + " msg 7";
    const auto stopped = [&stop] {
        const std::vector<std::string>& log = clienttest::brain_log();
        // Searches the whole log instead of comparing it, because activate may make the brain
        // write other lines too.
        return std::find(log.begin(), log.end(), stop) != log.end();
    };
    // Not walking: nothing to stop.
    hero->flags &= ~CLIENT_WALKING;
    clienttest::brain_log().clear();
    map->activate(0);
    EXPECT_FALSE(stopped());
    // With the UI off, deactivate sends no message to the brains. The brain therefore reaches the
    // second half of the test without having been stopped.
    SetGameUiExists(false);
    map->deactivate();
    SetGameUiExists(true);
    // Walking: its path brain is told to stop and finishes.
    hero->flags |= CLIENT_WALKING;
    clienttest::brain_log().clear();
    map->activate(0);
    EXPECT_TRUE(stopped());
    // The message alone is not enough: the path brain also has to mark itself finished in answer
    // to it.
    EXPECT_NE(brain->flags & BRAIN_FINISHED, 0u);
    SetGameUiExists(false);
    map->deactivate();
}

}  // namespace

namespace {

// What the developer's drawings put through the debug-draw port: the
// colours set, the vertices.
class drawing_recorder_c final : public debug_draw_port_c {
public:
    void set_color(std::uint32_t argb) override { colours.push_back(argb); }
    void vertex(float, float, float) override { ++vertices; }
    // A triangle's colour goes into the same list as the colours that were set, so used finds a
    // colour whichever way it was drawn.
    void triangle(const float*, const float*, const float*, std::uint32_t argb) override { colours.push_back(argb); }
    bool used(std::uint32_t argb) const { return std::find(colours.begin(), colours.end(), argb) != colours.end(); }
    std::vector<std::uint32_t> colours;
    int vertices = 0;
};

// The key source is a plain function pointer that cannot carry any state, so the key's state is
// kept in a global.
bool g_p_held = false;
bool p_key_state(int virtual_key) { return g_p_held && virtual_key == 'P'; }

TEST_F(MapCursorTest, TheDevelopersDrawingsFollowTheDisplayBitAndThePKey) {
    drawing_recorder_c recorder;
    // The recorder is local and the port global, so the port is cleared at the end, together with
    // the key source.
    set_debug_draw_port(&recorder);
    set_key_state_source(&p_key_state);
    servlib::storage_folder_c paths("paths");
    auto* road = new servlib::storage_folder_c("road");
    for (const char* tag : {"a", "b"}) road->add(new servlib::storage_folder_c(tag));
    paths.add(road);
    map->paths.load(paths);
    const float eye[3] = {10.0f, 1040.0f, 10.0f};

    map->update_view_center(eye);
    EXPECT_TRUE(recorder.colours.empty());
    EXPECT_EQ(recorder.vertices, 0);
    // The passability display on: the camera's target as a ring of the
    // configured radius (none configured: nothing to draw).
    core->flags |= CORE_PASSFIELD_DISPLAY;
    map->update_view_center(eye);
    // Only the ring's colour is checked, as the display may draw other things even when no radius
    // is configured.
    EXPECT_FALSE(recorder.used(0xFFFF8080u));
    game_config().config_table().set_par(u"descent_area_radius", u"3");
    map->update_view_center(eye);
    EXPECT_TRUE(recorder.used(0xFFFF8080u));
    // The radius is removed from the shared configuration at once, so that it reaches neither the
    // rest of this test nor the next one.
    game_config().config_table().clear();
    ModuleConfig_c::Destroy();
    core->flags &= ~CORE_PASSFIELD_DISPLAY;
    map->update_view_center(eye);
    // P held shows the way graphs, only to a developer.
    recorder.colours.clear();
    recorder.vertices = 0;
    g_p_held = true;
    map->update_view_center(eye);
    // The key is held but developer mode is still off, so nothing may be drawn yet; the next call
    // changes only the mode.
    EXPECT_EQ(recorder.vertices, 0);
    set_developer_mode(true);
    map->update_view_center(eye);
    EXPECT_GT(recorder.vertices, 0);
    EXPECT_FALSE(recorder.used(0xFFFF8080u));
    set_developer_mode(false);
    g_p_held = false;
    set_key_state_source(nullptr);
    set_debug_draw_port(nullptr);
}

}  // namespace

namespace {

TEST_F(MapEntryTest, AnAtomLeavingTheRunningMapTakesItsClientOffTheServer) {
    client_automoved_c* walker = clienttest::add_client<client_automoved_c>(*map, *definition, 1, 3);
    atom_c* atom = walker->atom;
    // With false the atom outlives its removal: the test goes on using the pointer and puts the
    // atom back on the map further down.
    map->remove_atom(atom, false);
    ASSERT_EQ(data->removed.size(), 1u);
    EXPECT_EQ(data->removed[0].first, "fieldmap");
    EXPECT_EQ(data->removed[0].second, walker);
    // Tools: the atom only leaves.
    map->add_atom(atom, nullptr);
    SetGameUiExists(false);
    map->remove_atom(atom, true);
    // Still the one entry from before: without the game UI, removing the atom reports nothing to
    // the session data.
    EXPECT_EQ(data->removed.size(), 1u);
    // The atom was removed with true this time, so it is not touched again, and the dead atoms are
    // dropped while the map still exists.
    map->flush_dead_atoms();
}

}  // namespace

namespace {

TEST_F(MapCursorTest, TooLongInTheStereoViewThePlayerIsAskedToLeaveIt) {
    game_config_c& config = game_config();
    config.EnableStereoMode = true;
    config.stereo_offtime = 1.0f;  // minutes
    const std::string caution = "aqu/32: <label=too_long_in_stereo_mode_caution>";
    // The time counts from this step, not from when the mode was switched on. The limit of 1
    // minute is 60000 ms, so 59000 stays below it and 2000 more passes it.
    map->takt(true, true);  // the run begins
    advance_ms(59000);
    map->takt(true, true);
    EXPECT_TRUE(ui->boxes.empty());
    advance_ms(2000);
    map->takt(true, true);
    ASSERT_EQ(ui->boxes, std::vector<std::string>{caution});
    // Unanswered: not again at once.
    map->takt(true, true);
    EXPECT_EQ(ui->boxes.size(), 1u);
    // "No": the count starts again from the answer.
    advance_ms(30000);
    ASSERT_NE(ui->answers[1], nullptr);
    // The answer comes 30 s after the box. 50 s later, 80 s have passed since the box but only 50
    // since the answer, so nothing is asked; 11 s more make 61, and the second box comes.
    EXPECT_FALSE(ui->answers[1]->answer());
    advance_ms(50000);
    map->takt(true, true);
    EXPECT_EQ(ui->boxes.size(), 1u);
    advance_ms(11000);
    map->takt(true, true);
    ASSERT_EQ(ui->boxes.size(), 2u);
    // "Yes": the stereo view goes off; a later one is a new run.
    EXPECT_FALSE(ui->answers[0]->answer());
    EXPECT_FALSE(config.EnableStereoMode);
    config.EnableStereoMode = true;
    // This step starts the new run, so the 61 s that follow are counted from here and not from any
    // earlier run.
    map->takt(true, true);
    advance_ms(61000);
    map->takt(true, true);
    EXPECT_EQ(ui->boxes.size(), 3u);
    // A limit of 0 never asks.
    config.stereo_offtime = 0.0f;
    // Ten minutes pass, far more than the earlier limit, to show that 0 turns the question off and
    // does not mean at once.
    advance_ms(600000);
    map->takt(true, true);
    EXPECT_EQ(ui->boxes.size(), 3u);
    config.EnableStereoMode = false;
    // The screen still holds the listeners of the third box, which nobody answered. They are
    // released before the configuration is destroyed, and config is not used after that.
    ui->answers[0].reset();
    ui->answers[1].reset();
    ModuleConfig_c::Destroy();
}

}  // namespace

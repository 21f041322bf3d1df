// The session's side of a location switch around the locations themselves:
// what the game UI is told and in which order, the time of day carried over,
// the paused map while level-ups wait, the embryo world's passes after a
// switch, the drawn atoms' marks cleared each frame, and what activation does
// for units that register with their location or show a map icon.
#include "game/session/game_session.h"

#include "game/core/entry_point.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/location/location_map.h"
#include "game/logic/embryo_world_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "game/logic/unit_traps.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/atoms/client_fixture.h"

#include "engine/qvt/world/devir_light.h"
#include "engine/servlib/storage/blockpar.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The UI, the entry point and the embryo world stubs all append to this one log, so calls made by
// separate objects can be compared as a single ordered list. It sits at file scope because core
// holds the UI stub, the factory makes the world and each switch takes its own entry point, which
// leaves no common owner for it.
std::vector<std::string> g_steps;

class steps_ui_c final : public game_ui_port_c {
public:
    void prepare_switch() override { g_steps.push_back("prepare"); }
    void on_location_switch(bool arena) override { g_steps.push_back(arena ? "screen arena" : "screen map"); }
};

class steps_entry_c final : public get_entry_point_c {
public:
    // Logged when the switch asks for the entry text, which the order test takes as the moment the
    // hero or the armies are placed.
    servlib::str_c entry_text(game_location_c* location) override {
        g_steps.push_back("enter " + std::string(location->get_name().c_str()));
        return servlib::str_c("");
    }
    std::uint32_t prepare_seed() override { return 0; }
};

// Records the passes it is asked for.
class steps_embryo_world_c final : public embryo_world_if_c {
public:
    // The apply passes at the end of this class are what gets logged. The calls from here to
    // reward_text give inert answers: nothing found, nothing handed out and a fixed free id of 1.
    void clear() override {}
    embryo_world_record_s* find(const char*) override { return nullptr; }
    std::uint32_t free_embryo_id() const override { return 1; }
    embryo_world_record_s* add_box_record(const char*, std::uint32_t, std::uint32_t,
                                          const servlib::storage_folder_c&) override {
        return nullptr;
    }
    bool can_hand_out(const embryo_world_record_s&, std::uint32_t) override { return false; }
    bool flush(embryo_world_record_s&, logic_unit_c*, std::uint32_t) override { return false; }
    servlib::storage_wstr_t reward_text(const embryo_world_record_s&, const char*) override { return {}; }
    void apply_switches(const char* location) override { g_steps.push_back("switches " + std::string(location)); }
    void apply_aggressive(const char* location) override { g_steps.push_back("aggressive " + std::string(location)); }
    void apply_assortments(const char* location) override {
        g_steps.push_back("assortments " + std::string(location));
    }
};

// A unit's traps lead through these portals.
class steps_traps_port_c final : public unit_traps_port_c {
public:
    // Whatever unit is asked about has traps and leads to the same portals, so in the map icon
    // test the units differ by their flags alone.
    bool has_traps(const unit_traps_c&) override { return true; }
    void collect_portals(const unit_traps_c&, std::vector<servlib::str_c>& out) override {
        for (const char* portal : portals) out.emplace_back(portal);
    }
    // Holds bare pointers, so the text behind them has to outlive the port; the test here fills it
    // with literals.
    std::vector<const char*> portals;
};

class SessionSwitchStepsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_steps.clear();
        core = ModuleCore_c::Instance();
        core->ui = std::make_unique<steps_ui_c>();
        SetGameUiExists(true);
        // The session is a plain member of the fixture and core merely borrows it. TearDown has to
        // take it back with release(), because a reset() there would delete an object that was not
        // allocated on its own.
        core->session.reset(&session);
        ModuleLogicServer_c::instance();
        ModuleLogicServer_c::set_embryo_world_factory(
            []() -> std::unique_ptr<embryo_world_if_c> { return std::make_unique<steps_embryo_world_c>(); });
        // Makes "meadow" and "forest" maps and "duel" the one arena.
        for (const char* name : {"meadow", "forest", "duel"}) make(name, std::string(name) == "duel");
    }
    void TearDown() override {
        set_unit_traps_port(nullptr);
        // The session is emptied while core and the logic server still exist; both are destroyed
        // further down.
        session.reset();
        SetGameUiExists(false);
        core->session.release();
        // The factory is a static setting that outlives the fixture, so it is unset here and a
        // later test does not get this file's stub world.
        ModuleLogicServer_c::set_embryo_world_factory(nullptr);
        ModuleLogicServer_c::destroy();
        ModuleCore_c::Destroy();
        // The table is still reachable after core is destroyed, and the map icon test adds a block
        // to it. Without this line the block would still be there for the next test.
        game_config().config_table().clear();
    }
    game_location_c* make(const char* name, bool arena) {
        auto made = std::make_unique<game_location_map_c>(&session);
        made->name = name;
        // Both kinds of location are kept from streaming; the arena flag is what separates "duel"
        // from the others in these tests.
        made->flags |= LOCATION_NO_STREAMING | (arena ? LOCATION_ARENA : 0u);
        made->landscape().resize(1, 1);
        // The session takes ownership, so the returned pointer is borrowed and is good for as long
        // as the session keeps the location.
        return session.add_location(std::move(made));
    }
    logic_unit_c* add(const char* name, const char* location) {
        auto unit = std::make_unique<logic_unit_c>(session.units(), servlib::storage_name_t(name));
        // The location is set before the unit is handed over, so the registry receives a unit that
        // already knows where it belongs. The pointer returned by add() is borrowed from the
        // registry.
        unit->set_location(location);
        return session.units()->insert_unit(std::move(unit));
    }
    // The steps a switch to the location takes, from the first the game UI
    // is told.
    std::vector<std::string> switch_to(const char* name) {
        // Drops whatever was logged since the last switch, so the returned list starts with this
        // switch's own first step.
        g_steps.clear();
        EXPECT_TRUE(session.goto_location(name, std::make_unique<steps_entry_c>()));
        std::vector<std::string> steps;
        // The swap also leaves the shared log empty, ready for steps logged outside a switch.
        steps.swap(g_steps);
        return steps;
    }

    // Declared ahead of the session and therefore destroyed after it, so the session's own
    // teardown still runs inside this scope.
    worldtest::test_kind_scope_c kinds{0};
    ModuleCore_c* core = nullptr;
    game_session_c session;
};

}  // namespace

TEST_F(SessionSwitchStepsTest, TheScreenOpensAfterAMapPlacesItsHeroAndBeforeAnArenaPlacesItsArmies) {
    const std::vector<std::string> passes_meadow{"switches meadow", "aggressive meadow", "assortments meadow"};
    std::vector<std::string> expected{"prepare"};
    // The three embryo passes come between "prepare" and the entry, which gives six steps for a
    // map: prepare, switches, aggressive, assortments, enter, screen.
    expected.insert(expected.end(), passes_meadow.begin(), passes_meadow.end());
    expected.insert(expected.end(), {"enter meadow", "screen map"});
    EXPECT_EQ(switch_to("meadow"), expected);

    // The same six steps for an arena, with the last two swapped: the screen is told first and the
    // entry point is asked afterwards.
    EXPECT_EQ(switch_to("duel"), (std::vector<std::string>{"prepare", "switches duel", "aggressive duel",
                                                            "assortments duel", "screen arena", "enter duel"}));
    // A background load runs none of the embryo passes.
    g_steps.clear();
    // The location is loaded without being entered, so "prepare", the screen and the entry point
    // have to stay silent as well; the log is expected to be wholly empty.
    ASSERT_NE(session.load_location("forest", LOCATION_LOAD_DATA_ONLY | LOCATION_LOAD_NO_PROGRESS), nullptr);
    EXPECT_EQ(g_steps, std::vector<std::string>{});
    // Without a game UI neither the screens nor the embryo world are told.
    SetGameUiExists(false);
    // The entry point belongs to the switch and not to the UI, so its step is the one that
    // remains.
    EXPECT_EQ(switch_to("meadow"), std::vector<std::string>{"enter meadow"});
    EXPECT_EQ(session.current_location(), session.find_location("meadow"));
}

// The time lives in one global state. On the second visit "meadow" was last left at 13.5, yet
// 21.25 is expected, so the time brought along wins over the one the location was left with.
TEST_F(SessionSwitchStepsTest, TheTimeOfDayCarriesOverIntoTheLocationEntered) {
    switch_to("meadow");
    DevirGetTimeState()->fTime = 13.5f;
    switch_to("forest");
    EXPECT_FLOAT_EQ(DevirGetTimeState()->fTime, 13.5f);
    DevirGetTimeState()->fTime = 21.25f;
    switch_to("meadow");
    EXPECT_FLOAT_EQ(DevirGetTimeState()->fTime, 21.25f);
}

TEST_F(SessionSwitchStepsTest, WaitingLevelUpsHoldAMapPausedButNotAnArena) {
    struct {
        const char* location;
        bool levelups;
        bool paused;
    } cases[] = {{"meadow", true, true}, {"duel", true, false}, {"forest", false, false}};
    // The three cases visit different locations in turn, so each pass of the loop is a real change
    // of location and not a return to the active one.
    for (const auto& c : cases) {
        game_ui_port_c& ui = *core->ui;
        ui.clear_levelup_queue();
        if (c.levelups) ui.find_levelup_entry("", true)->count = 1;
        // The target is a local of this pass, which is why the hook is cleared at the end of the
        // loop body, before the target goes out of scope.
        servlib::hook_target_c target;  // what the UI's next-step hook points at
        ui.levelup_step.set_target(&target);
        // Sets a pause bit that has nothing to do with level-ups, to show that the switch drops it
        // whether or not the level-up pause is raised.
        ui.set_pause_flags(0x4, true);
        switch_to(c.location);
        EXPECT_EQ((ui.pause_flags & game_ui_port_c::kLevelupPause) != 0, c.paused) << c.location;
        EXPECT_EQ(ui.pause_flags & 0x4, 0u) << c.location;  // the others were cleared
        // The hook follows the pause: where level-ups hold the map its target is gone, and in the
        // other cases it still points at the local target.
        EXPECT_EQ(ui.levelup_step.get<servlib::hook_target_c>() == nullptr, c.paused) << c.location;
        ui.levelup_step.clear();
    }
}

TEST_F(SessionSwitchStepsTest, EachFrameTheDrawnAtomsLoseTheirMarkAndCountAsMoved) {
    switch_to("meadow");
    game_location_c* meadow = session.current_location();
    auto definition = worldtest::make_definition("post", "static");
    // Declared after the definition, so the atoms are destroyed first and their raw definition
    // pointer stays good for their whole life.
    std::vector<std::unique_ptr<worldtest::test_atom_c>> atoms;
    for (std::uint32_t uid = 1; uid <= 3; ++uid) {
        atom_create_params_s p;
        p.definition = definition.get();
        p.location = meadow;
        p.uid = uid;
        atoms.push_back(std::make_unique<worldtest::test_atom_c>(p, 0));
    }
    // Atoms 0 and 2 are noted as drawn and atom 1 is left out as the control.
    meadow->note_drawn(atoms[0].get());
    meadow->note_drawn(atoms[2].get());
    ASSERT_EQ(meadow->drawn_list().size(), 2u);
    core->update_session();
    EXPECT_TRUE(meadow->drawn_list().empty());
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        EXPECT_EQ(atoms[i]->flags & ATOM_DRAWN, 0u) << i;
        // Index 1 has to lack the moved flag as well, which shows that the frame walks the drawn
        // list and not all the atoms.
        EXPECT_EQ((atoms[i]->flags & ATOM_MOVED) != 0, i != 1) << i;  // the one not drawn is left alone
    }
    // Without a current location there is nothing to clear.
    session.set_current_location(nullptr);
    // Called directly and not through core, to show that the call itself copes with a null current
    // location.
    session.clear_flagged_atoms();
    meadow->begin_drawn_frame();
}

TEST_F(SessionSwitchStepsTest, ActivationShowsTheMapIconOfAPlacedUnitStandingNowhereOnce) {
    steps_traps_port_c traps;
    traps.portals = {"p1.map2", "gate.map3"};
    set_unit_traps_port(&traps);
    // The par's name "4" matches the number put into each unit's "mapicon" variable below.
    game_config().config_table().add_block(u"mapicons")->add_par(u"4", u"x");
    // Each of the last three cases differs from "standing" by one thing: the placed flag is
    // missing, bit 0x1 is added, or the client uid flag is added. Each of these alone is enough to
    // withhold the icon.
    struct {
        const char* name;
        std::uint32_t flags;
        bool icon;
    } cases[] = {
        {"standing", logic_unit_c::kPlaced, true},
        {"unplaced", 0, false},
        {"saved_uid", logic_unit_c::kPlaced | 0x1, false},
        {"stored_uid", logic_unit_c::kPlaced | logic_unit_c::kClientUid, false},
    };
    for (const auto& c : cases) {
        logic_unit_c* unit = add(c.name, "meadow");
        // The flags are merged with those the unit already has, so anything set while it was
        // created or inserted is kept.
        unit->set_flags(unit->flags() | c.flags);
        unit->vars().put(std::make_unique<logic_var_c>(servlib::storage_name_t("mapicon"), 0u), "mapicon");
        unit->vars().find("mapicon")->set_int(unit, 4);
        unit->set_traps(std::make_unique<unit_traps_c>());
    }
    switch_to("meadow");
    for (const auto& c : cases) {
        logic_unit_c* unit = session.units()->find_by_id(c.name, false);
        logic_var_c* temp = unit->vars().find(".temp");
        // A unit without an icon may lack the ".temp" variable or its folder, so both are checked
        // before the lookup, and either gap counts as no record.
        const servlib::storage_folder_c* bmd =
            temp != nullptr && temp->get_folder() != nullptr ? temp->get_folder()->find_folder("bmd") : nullptr;
        // This has to be an ASSERT, because the checks below read through bmd whenever an icon is
        // expected.
        ASSERT_EQ(bmd != nullptr, c.icon) << c.name;
        EXPECT_EQ((unit->flags() & logic_unit_c::kMapIconDone) != 0, c.icon) << c.name;
        if (!c.icon) continue;
        // The first portal names the place; its location is the label.
        EXPECT_EQ(std::string(bmd->get_str("p").c_str()), "p1");
        // Together with "p" this shows the split at the dot: "p1.map2" gives place "p1" and
        // location "map2". The second portal, "gate.map3", leaves no trace in the record.
        EXPECT_EQ(std::string(bmd->get_str("l").c_str()), "map2");
        EXPECT_EQ(servlib::wstr_c(bmd->get_wstr("h").c_str()), ModuleCore_c::make_label("map2"));
    }
    // Once per unit: the record is not written again on the next visit.
    logic_unit_c* standing = session.units()->find_by_id("standing", false);
    // Removes the record but leaves kMapIconDone set on the unit. If activation looked at the
    // record instead of the flag, the second visit would write it again.
    standing->remove_temp_value("bmd");
    switch_to("forest");
    switch_to("meadow");
    logic_var_c* temp = standing->vars().find(".temp");
    EXPECT_TRUE(temp == nullptr || temp->get_folder() == nullptr || temp->get_folder()->find_folder("bmd") == nullptr);
}

TEST_F(SessionSwitchStepsTest, TrackedUnitsJoinTheirLocationAndTemporaryOnesLeaveWithTheirObjects) {
    game_location_c* meadow = session.find_location("meadow");
    auto definition = worldtest::make_definition("walker", "army");
    // "flags" of ".temp": 8 tracked, 2 deleted with the location.
    auto bound = [&](const char* name, std::uint32_t behaviour, std::uint32_t uid) {
        // Each unit is tied to a map object through a client, so the test can follow the unit by
        // name and its atom by uid.
        logic_unit_c* unit = add(name, "meadow");
        unit->set_flags(behaviour, true);
        client_c* client = clienttest::add_client<client_c>(*meadow, *definition, 1, uid);
        client->bind_unit(unit);
        return client;
    };
    client_c* sentry = bound("sentry", logic_unit_c::kTracked, 11);
    client_c* ghost = bound("ghost", logic_unit_c::kDeathOnDeactivate, 12);
    // Kept aside because the ghost's unit, and the way to the atom through it, are gone after the
    // switch.
    atom_c* ghost_atom = ghost->atom;
    switch_to("meadow");
    // Two units stand in the meadow but one box is expected, since the ghost is not flagged as
    // tracked.
    ASSERT_EQ(meadow->box_count(), 1u);
    EXPECT_EQ(meadow->box_unit(0), sentry->unit);
    switch_to("meadow");  // active already: nothing joins twice
    EXPECT_EQ(meadow->box_count(), 1u);

    switch_to("forest");
    EXPECT_EQ(session.units()->find_by_id("ghost", false), nullptr);
    EXPECT_NE(session.units()->find_by_id("sentry", false), nullptr);
    EXPECT_EQ(meadow->find_atom(12), nullptr);  // its map object went with it
    // The removed atom is merely marked at this point and can still be read. This check has to
    // stay above flush_dead_atoms(), after which the pointer must not be used.
    EXPECT_NE(ghost_atom->flags & ATOM_REMOVED, 0u);
    meadow->flush_dead_atoms();
    // The sentry's atom outlives both the switch and the flush, so it is the unit's flag, and not
    // leaving the location, that takes an atom away.
    EXPECT_NE(meadow->find_atom(11), nullptr);
}

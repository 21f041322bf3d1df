// Treasure on the sample map, through the program's own start-up and main
// loop at a fixed frame time (the game UI's new game stood in for, as the
// road test does; the treasure search, the dig and the command words run on
// a game UI object of their own over the live map): a new game on sample01
// rolls the
// map's buried box and places it when the map is entered (buried: listed
// for the search, out of the scene world); the sample hero carries
// "search_radius" 10, so the search marks the box from the start; the dig
// brings it up near its spot on the ground with the success effect, and a
// second dig finds nothing and leaves the failure effect at the hero. The
// developer's "boat" on the same map puts the sample boat on the pond west
// of the hero; a second "boat" takes the first away; both are logged. The
// program's own game UI enters the map on its map screen, whose console
// takes "boat" typed through the one input feed.
#include "tests/game/app/headless_run.h"
#include "tests/game/app/hero_start_entry.h"
#include "tests/game/app/sample_map_probe.h"

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/kernel/module.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_boat.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/atom_hero.h"
#include "game/atoms/client.h"
#include "game/atoms/client_hero.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/location/location_map.h"
#include "game/location/passfield.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/session/game_session.h"
#include "game/app/application.h"
#include "game/ui/forms/form_loading.h"
#include "game/ui/forms/form_map.h"
#include "game/ui/ui_game.h"
#include "engine/gui/gui_editbox.h"
#include "engine/gui/gui_masked_picture.h"
#include "engine/gui/gui_picture.h"
#include "platform/dinput/dik.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/input_view.h"

namespace {

// The buried box's spot in sample01.loc.txt and the sample's
// "default_treasure_popup_radius".
constexpr float kBuriedX = 10.0f;
constexpr float kBuriedZ = 22.0f;
constexpr float kPopupRadius = 3.0f;

// The atoms of the location named so, in walk order.
std::vector<atom_c*> dig_sample_atoms_named(game_location_c& location, const char* name) {
    std::vector<atom_c*> found;
    location.walk_atoms([&](atom_c* atom) {
        if (std::string(atom->name().c_str()) == name) found.push_back(atom);
    });
    return found;
}

game_ui_port_c* dig_sample_make_ui() { return new game_ui_port_c(); }

class DigSampleProbe : public Module_c {
public:
    explicit DigSampleProbe(bool boats) : Module_c("DigSampleProbe"), boats_(boats) {}

    void Update(double frameSeconds) override {
        ++frames;
        if (frames == 1) start_game();
        if (frames == kDigFrame && ui != nullptr) {
            boats_ ? boat_twice() : dig_twice();
            ui = nullptr;
            owned_ui.reset();
        }
        Module_c::Update(frameSeconds);
    }

    // A new game as the game UI starts one.
    void start_game() {
        SetGameUiExists(true);  // the map's records place their objects only under a game UI
        ModuleLogicServer_c::instance()->start_server("sample01", false);
        auto* session = dynamic_cast<game_session_c*>(g_core->session.get());
        if (session == nullptr) return;
        started = session->goto_location(nullptr, std::make_unique<apptest::hero_start_entry_c>());
        map = dynamic_cast<game_location_map_c*>(session->current_location());
        if (map == nullptr) return;
        owned_ui = std::make_unique<UI_Game_c>();
        ui = owned_ui.get();
        listed = map->box_count();
        if (listed == 0) return;
        box_unit = map->box_unit(0);
        box = box_unit != nullptr && box_unit->client() != nullptr
                  ? dynamic_cast<atom_box_c*>(box_unit->client()->atom)
                  : nullptr;
        if (box == nullptr) return;
        buried_at_start = box_unit->test_flags(logic_unit_c::behaviour_flag_bit("BURRIED"));
        in_world_at_start = (box->flags & ATOM_IN_WORLD) != 0;
        if (logic_unit_c* hero = g_core->session->get_hero_lu()) radius = hero->item_count_by_name("search_radius");
    }

    void dig_twice() {
        if (box == nullptr) return;
        pause_flags = ui->pause_flags;
        // The hero's steps ask for the search; here it is asked once more.
        ui->update_treasure_marker();
        if (auto* marker = ui->treasure_marker.get<atom_c>()) {
            marked = true;
            marker->get_position(marker_at);
            marker_name = marker->name().c_str();
        }
        box->get_position(box_before);
        ui->dig();
        box->get_position(box_after);
        ground_after = map->ground_height(box_after[0], box_after[2], false);
        buried_after = box_unit->test_flags(logic_unit_c::behaviour_flag_bit("BURRIED"));
        in_world_after = (box->flags & ATOM_IN_WORLD) != 0;
        marker_after_dig = ui->treasure_marker.get<atom_c>() != nullptr;
        successes = dig_sample_atoms_named(*map, "dig_success").size();
        failures_after_first = dig_sample_atoms_named(*map, "dig_failure").size();

        // Nothing buried is left in reach: the failure effect at the hero.
        ui->dig();
        const std::vector<atom_c*> failed = dig_sample_atoms_named(*map, "dig_failure");
        failures = failed.size();
        if (!failed.empty()) failed.front()->get_position(failure_at);
        if (auto* hero = static_cast<atom_c*>(g_core->hero_atom)) hero->get_position(hero_at);
        successes_after_second = dig_sample_atoms_named(*map, "dig_success").size();
    }

    // The sample's boats on the map: their uids and places.
    void list_boats(std::vector<std::uint32_t>& uids, std::vector<std::array<float, 4>>& at) {
        for (atom_c* boat = map->atom_list_head(ATOM_KIND_BOAT); boat != nullptr; boat = boat->kind_next) {
            uids.push_back(boat->uid());
            at.emplace_back();
            boat->get_position(at.back().data());
        }
    }
    // "boat" twice through the command words, as the map screen's command
    // line hands them on.
    void boat_twice() {
        if (auto* hero = static_cast<atom_c*>(g_core->hero_atom)) hero->get_position(hero_at);
        ui->docmd({"boat"});
        list_boats(first_boats, first_at);
        if (!first_at.empty()) {
            const passfield_cell_s* cell = map->landscape().passfield()->cell(
                static_cast<std::int32_t>(first_at[0][0]), static_cast<std::int32_t>(first_at[0][2]));
            first_on_water = cell != nullptr && (cell->flags & PASSCELL_WATER) != 0;
            if (auto* boat = dynamic_cast<atom_boat_c*>(map->find_atom(first_boats[0])))
                boat_unit = boat->boat_client() != nullptr && boat->boat_client()->unit != nullptr
                                ? boat->boat_client()->unit->name().c_str()
                                : "";
        }
        ui->docmd({"BOAT"});
        list_boats(second_boats, second_at);
        if (servlib::storage_folder_c* log = ui->game_vars().find_folder("cheatlog"))
            for (std::uint32_t i = 0; i < log->count(); ++i)
                cheat_log.push_back(std::string(log->get(i)->name().c_str()) + "=" + log->get(i)->get_str().c_str());
    }

    static constexpr int kDigFrame = 4;
    const bool boats_;
    int frames = 0;
    std::unique_ptr<UI_Game_c> owned_ui;
    UI_Game_c* ui = nullptr;
    bool started = false;
    game_location_map_c* map = nullptr;
    std::uint32_t listed = 0;
    logic_unit_c* box_unit = nullptr;
    atom_box_c* box = nullptr;
    bool buried_at_start = false;
    bool in_world_at_start = true;
    std::int32_t radius = -1;
    std::uint32_t pause_flags = 0xFFFFFFFFu;
    bool marked = false;
    float marker_at[4] = {};
    std::string marker_name;
    float box_before[4] = {};
    float box_after[4] = {};
    float ground_after = 0.0f;
    bool buried_after = true;
    bool in_world_after = false;
    bool marker_after_dig = true;
    std::size_t successes = 0;
    std::size_t failures_after_first = 0;
    std::size_t failures = 0;
    std::size_t successes_after_second = 0;
    float failure_at[4] = {};
    float hero_at[4] = {};
    // The boats.
    std::vector<std::uint32_t> first_boats, second_boats;
    std::vector<std::array<float, 4>> first_at, second_at;
    bool first_on_water = false;
    std::string boat_unit;
    std::vector<std::string> cheat_log;
};

TEST(DigSampleRun, TheSampleMapsBuriedBoxIsMarkedAndDugUpNearItsSpot) {
    DigSampleProbe probe(false);
    Module_c::RegisterModule(&probe);
    SetGameUiFactory(&dig_sample_make_ui);
    const apptest::RunResult r =
        apptest::runGame("ulmgard_dig", {"--headless", "--frames", "6", "--fixed-step", "20", "-res", "160", "120", "1"});
    SetGameUiFactory(nullptr);
    SetGameUiExists(false);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_TRUE(probe.started) << r.log;
    ASSERT_NE(probe.map, nullptr);

    // Entering the map placed the rolled box buried: listed for the search,
    // not in the scene world; the hero senses 10 units.
    ASSERT_EQ(probe.listed, 1u) << r.log;
    ASSERT_NE(probe.box, nullptr) << r.log;
    EXPECT_TRUE(probe.buried_at_start);
    EXPECT_FALSE(probe.in_world_at_start);
    EXPECT_NEAR(probe.box_before[0], kBuriedX, 1e-4f);
    EXPECT_NEAR(probe.box_before[2], kBuriedZ, 1e-4f);
    EXPECT_EQ(probe.radius, 10);
    EXPECT_EQ(probe.pause_flags, 0u);

    // The marker stands on the box's spot.
    ASSERT_TRUE(probe.marked) << r.log;
    EXPECT_EQ(probe.marker_name, "dig_marker");
    EXPECT_NEAR(probe.marker_at[0], kBuriedX, 1e-4f);
    EXPECT_NEAR(probe.marker_at[2], kBuriedZ, 1e-4f);

    // The dig: the box up within the pop-up radius of its spot, on the
    // ground, in the world; the marker gone; one success effect.
    EXPECT_FALSE(probe.buried_after);
    EXPECT_TRUE(probe.in_world_after);
    EXPECT_LE(std::hypot(probe.box_after[0] - kBuriedX, probe.box_after[2] - kBuriedZ), kPopupRadius + 1e-4f);
    EXPECT_NEAR(probe.box_after[1], probe.ground_after, 1e-4f);
    EXPECT_FALSE(probe.marker_after_dig);
    EXPECT_EQ(probe.successes, 1u);
    EXPECT_EQ(probe.failures_after_first, 0u);

    // The second dig: nothing buried in reach, the failure effect 0.05
    // above the hero.
    EXPECT_EQ(probe.failures, 1u);
    EXPECT_EQ(probe.successes_after_second, 1u);
    EXPECT_NEAR(probe.failure_at[0], probe.hero_at[0], 1e-4f);
    EXPECT_NEAR(probe.failure_at[1], probe.hero_at[1] + 0.05f, 1e-4f);
    EXPECT_NEAR(probe.failure_at[2], probe.hero_at[2], 1e-4f);
}

// The developer's boat on the live map: on the sample's pond (water cells
// x = 4..8, z = 8..14) within 10 of the hero, with its own unit from the
// sample's "boatman"; the second "boat" (any case) replaces the first. The
// cheat log holds both under the map's name.
TEST(DigSampleRun, BoatOnTheSampleMapStandsOnItsPondAndASecondReplacesIt) {
    DigSampleProbe probe(true);
    Module_c::RegisterModule(&probe);
    SetGameUiFactory(&dig_sample_make_ui);
    const apptest::RunResult r =
        apptest::runGame("ulmgard_boat", {"--headless", "--frames", "6", "--fixed-step", "20", "-res", "160", "120", "1"});
    SetGameUiFactory(nullptr);
    SetGameUiExists(false);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_TRUE(probe.started) << r.log;
    ASSERT_EQ(probe.first_boats.size(), 1u) << r.log;
    EXPECT_TRUE(probe.first_on_water) << probe.first_at[0][0] << ", " << probe.first_at[0][2];
    EXPECT_LE(std::hypot(probe.first_at[0][0] - probe.hero_at[0], probe.first_at[0][2] - probe.hero_at[2]), 10.0f);
    EXPECT_EQ(probe.boat_unit.rfind("boatman@", 0), 0u) << probe.boat_unit;
    ASSERT_EQ(probe.second_boats.size(), 1u);
    EXPECT_NE(probe.second_boats[0], probe.first_boats[0]);
    EXPECT_EQ(probe.cheat_log, (std::vector<std::string>{"sample01=day/0/cmd/boat", "sample01=day/0/cmd/BOAT"}));
}

// The program's own game UI on the sample map: entering sample01 opens its
// map screen with the minimap's pointer, compass and radar; Shift and the
// key left of 1 (with the '~' a keyboard sends along, which the line
// refuses) open the console and pause the game, "boat" typed into it and
// Enter put the sample boat on the pond, close the console, lift the pause
// and log the command.
class ConsoleBoatProbe : public apptest::sample_map_probe_c {
public:
    ConsoleBoatProbe() : sample_map_probe_c("ConsoleBoatProbe") {}

    // The keys go in from the frame after the map screen took input.
    void step(int since_ready) override {
        const platform::HWND window = qx::mainWindowHandle();
        const int step = since_ready - 1;
        if (map_form() != nullptr && step >= 0) {
            if (step == 0) {
                look_at_screen();
                platform::FeedKey(window, platform::DIK_LSHIFT, true);
                platform::FeedKey(window, platform::DIK_GRAVE, true);
                platform::FeedChar(window, u'~');
                platform::FeedKey(window, platform::DIK_GRAVE, false);
            } else if (step == 1) {
                // The frame's messages ran with Shift held.
                platform::FeedKey(window, platform::DIK_LSHIFT, false);
                opened = map_form()->console_open();
                paused_while_open = ui != nullptr && (ui->pause_flags & game_form_map_c::kConsolePause) != 0;
                for (const char16_t c : std::u16string(u"boat")) platform::FeedChar(window, c);
            } else if (step == 3) {
                // The characters reached the line through the gui's reading
                // of the keyboard.
                if (gui_editbox_c* line = map_form()->console_edit()) typed = line->get_text();
                platform::FeedKey(window, platform::DIK_RETURN, true);
                platform::FeedKey(window, platform::DIK_RETURN, false);
            } else if (step == 5) {
                closed = !map_form()->console_open();
                paused_after = ui != nullptr && (ui->pause_flags & game_form_map_c::kConsolePause) != 0;
                for (atom_c* boat = map->atom_list_head(ATOM_KIND_BOAT); boat != nullptr; boat = boat->kind_next) {
                    boats.emplace_back();
                    boat->get_position(boats.back().data());
                }
                if (ui != nullptr)
                    if (servlib::storage_folder_c* log = ui->game_vars().find_folder("cheatlog"))
                        for (std::uint32_t i = 0; i < log->count(); ++i)
                            cheat_log.push_back(std::string(log->get(i)->name().c_str()) + "=" +
                                                log->get(i)->get_str().c_str());
            }
        }
    }

    void look_at_screen() {
        game_form_map_c* form = map_form();
        minimap = form->radar() != nullptr && form->radar_pointer() != nullptr && form->compass() != nullptr;
        if (auto* hero = static_cast<atom_c*>(g_core->hero_atom)) hero->get_position(hero_at);
    }

    bool minimap = false;
    bool opened = false;
    bool paused_while_open = false;
    std::u16string typed;
    bool closed = false;
    bool paused_after = true;
    float hero_at[4] = {};
    std::vector<std::array<float, 4>> boats;
    std::vector<std::string> cheat_log;
};

// The program's own game UI on sample01: Shift and the key left of 1 open
// the map screen's console, "boat" typed into it and Enter spawn the boat
// beside the hero, and the program ends cleanly.
TEST(DigSampleRun, TheGameUisMapScreenTakesBoatTypedIntoItsConsole) {
    ConsoleBoatProbe probe;
    Module_c::RegisterModule(&probe);
    platform::InputFeed::instance().addKeyboard();
    const apptest::RunResult r =
        apptest::runGame("ulmgard_console", {"--headless", "--frames", "24", "--fixed-step", "20", "-res", "160", "120", "1"});
    platform::InputFeed::instance().reset();
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_NE(probe.ui, nullptr) << r.log;
    ASSERT_TRUE(probe.started) << r.log;
    ASSERT_NE(probe.map, nullptr) << r.log;
    EXPECT_TRUE(probe.minimap) << r.log;
    EXPECT_TRUE(probe.opened) << r.log;
    EXPECT_TRUE(probe.paused_while_open);
    EXPECT_TRUE(probe.typed == u"boat");
    EXPECT_TRUE(probe.closed);
    EXPECT_FALSE(probe.paused_after);
    ASSERT_EQ(probe.boats.size(), 1u) << r.log;
    EXPECT_LE(std::hypot(probe.boats[0][0] - probe.hero_at[0], probe.boats[0][2] - probe.hero_at[2]), 10.0f);
    EXPECT_EQ(probe.cheat_log, std::vector<std::string>{"sample01=day/0/cmd/boat"});
}

}  // namespace

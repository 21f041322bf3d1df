// The sample's shore map and its objects through the program's start-up and
// main loop at a fixed frame time, on the program's own game UI: a new game
// entering shore01 places the hero, the oak box (a real box atom with the unit
// "oakbox"), the captain (an NPC whose unit "captain" leads five knights)
// and the boat on the pond (its unit made from "boatman"). The map screen
// then works on them: the pointer over the box starts its "charge", leaving
// it early marks the release pending, a click plays "click" on the real box
// atom; two clicks 500 ms apart (25 frames of 20 ms) start one "click", a
// third 520 ms later another; a right click on the captain shows his army
// in "army_info".
#include "tests/game/app/headless_run.h"
#include "tests/game/app/sample_map_probe.h"

#include <cstdint>
#include <string>
#include <vector>

#include "game/atoms/atom.h"
#include "game/atoms/atom_boat.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/client.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/logic/army.h"
#include "game/logic/logic_unit.h"
#include "game/ui/dprocessing/army_infobox_processing.h"
#include "game/ui/forms/form_map.h"
#include "game/ui/ui_game.h"

namespace {

std::string unit_name_of(atom_c* atom) {
    auto* client = atom != nullptr && atom->client() != nullptr ? atom->client()->as_client() : nullptr;
    return client != nullptr && client->unit != nullptr ? std::string(client->unit->name().c_str()) : std::string();
}

class SampleObjectsProbe : public apptest::sample_map_probe_c {
public:
    SampleObjectsProbe() : sample_map_probe_c("SampleObjectsProbe") { destination = "shore01"; }

    void step(int since_ready) override {
        game_form_map_c* form = map_form();
        if (form == nullptr) return;
        if (since_ready == 0) look_at_objects();
        auto* box = map != nullptr ? dynamic_cast<atom_box_c*>(map->find_atom(4)) : nullptr;
        if (box == nullptr) return;
        float at[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        box->get_position(at);
        if (since_ready == 1) {
            // The pointer comes onto the box and leaves it while "charge" plays.
            idle_before = box->animation().c_str();
            map->set_pick(true, box, at);
            form->update_box_hover();
            after_hover = box->animation().c_str();
            hovered = form->hovered_box_atom() == box;
            map->set_pick(false, nullptr, nullptr);
            form->update_box_hover();
            release_pending = (box->flags & ATOM_BOX_RELEASE_PENDING) != 0;
            hover_kept = form->hovered_box_atom() != nullptr;
        }
        // Clicks at frames 2, 27 (500 ms later) and 53 (520 ms after that).
        if (since_ready == 2 || since_ready == 27 || since_ready == 53) {
            box->play_animation("idle", false, false);
            map->set_pick(true, box, at);
            form->input(true, 1, 0);
            form->input(false, 1, 0);
            map->set_pick(false, nullptr, nullptr);
            clicks.push_back(box->animation().c_str());
        }
        if (since_ready == 54) right_click_captain(*form);
    }

    void look_at_objects() {
        hero = g_core->hero_atom != nullptr;
        if (atom_c* boat = map->find_atom(3)) {
            boat_is_boat = boat->kind() == ATOM_KIND_BOAT && dynamic_cast<atom_boat_c*>(boat) != nullptr;
            boat_unit = unit_name_of(boat);
        }
        if (atom_c* box = map->find_atom(4)) {
            box_is_box = dynamic_cast<atom_box_c*>(box) != nullptr;
            box_unit = unit_name_of(box);
        }
        if (atom_c* captain = map->find_atom(6)) {
            captain_unit = unit_name_of(captain);
            auto* client = captain->client() != nullptr ? captain->client()->as_client() : nullptr;
            if (client != nullptr && client->unit != nullptr) {
                army_c army;
                army.attach(client->unit);
                leadership = army.leadership_total();
            }
        }
    }

    void right_click_captain(game_form_map_c& form) {
        atom_c* captain = map->find_atom(6);
        if (captain == nullptr) return;
        float at[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        captain->get_position(at);
        map->set_pick(true, captain, at);
        form.input(true, 2, 0);
        map->set_pick(false, nullptr, nullptr);
        if (game_form_c* info = ui->find_form("army_info"))
            if (auto* tooltip = dynamic_cast<army_infobox_processing_c*>(info->processor()))
                army_info_unit = tooltip->unit() != nullptr ? tooltip->unit()->name().c_str() : "";
        done = true;
    }

    bool hero = false;
    bool boat_is_boat = false;
    std::string boat_unit;
    bool box_is_box = false;
    std::string box_unit;
    std::string captain_unit;
    std::int32_t leadership = 0;
    std::string idle_before, after_hover;
    bool hovered = false, release_pending = false, hover_kept = true;
    std::vector<std::string> clicks;
    std::string army_info_unit;
    bool done = false;
};

TEST(SampleMapObjectsRun, TheHeroBoxCaptainAndBoatStandOnTheMapAndAnswerTheScreen) {
    SampleObjectsProbe probe;
    Module_c::RegisterModule(&probe);
    const apptest::RunResult r = apptest::runGame(
        "ulmgard_objects", {"--headless", "--frames", "80", "--fixed-step", "20", "-res", "160", "120", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_TRUE(probe.started) << r.log;
    EXPECT_TRUE(probe.hero);
    EXPECT_TRUE(probe.boat_is_boat);
    EXPECT_EQ(probe.boat_unit.rfind("boatman@", 0), 0u) << probe.boat_unit;
    EXPECT_TRUE(probe.box_is_box);
    EXPECT_EQ(probe.box_unit, "oakbox");
    EXPECT_EQ(probe.captain_unit, "captain");
    // Five knights of leadership 20.
    EXPECT_EQ(probe.leadership, 100);

    EXPECT_EQ(probe.idle_before, "idle");
    EXPECT_EQ(probe.after_hover, "charge");
    EXPECT_TRUE(probe.hovered);
    EXPECT_TRUE(probe.release_pending);
    EXPECT_FALSE(probe.hover_kept);
    EXPECT_EQ(probe.clicks, (std::vector<std::string>{"click", "idle", "click"}));

    ASSERT_TRUE(probe.done) << r.log;
    EXPECT_EQ(probe.army_info_unit, "captain");
}

}  // namespace

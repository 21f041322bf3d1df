// The adventure-map screen's minimap over a real map location (32 x 16
// tiles, border 2): the radar's centre, turn and zoom, the pointer and the
// compass with and without "RotateRadar", the placeholder, the radar icons
// of map objects, the main panel's turn; and the screen's tag pictures.
#include "tests/game/ui/map_radar_fixture.h"

#include "engine/gui/floating_frameobject.h"
#include "engine/gui/gui_frame.h"
#include "game/ui/forms/form_arena.h"
#include "engine/gui/gui_masked_picture.h"
#include "engine/gui/gui_picture.h"
#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "game/atoms/minimap_mark.h"
#include "game/camera/game_controllers.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/location/location_map.h"
#include "tests/engine/servlib/bitmap_test_tools.h"
#include "tests/game/atoms/client_fixture.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace uitest {

TEST(MapRadarPoint, TheBorderAndTheLongerSideMakeTheSquare) {
    struct case_s {
        std::int32_t w, h, b;
        float x, z, u, v, side;
    };
    for (const case_s& c : {case_s{40, 20, 2, 0, 0, 32, 511, 703}, case_s{20, 40, 2, 0, 0, 192, 671, 703},
                            case_s{32, 16, 2, 100, 50, 132, 365, 575}, case_s{4, 4, 0, 0, 0, 0, 63, 63}}) {
        float u = 0, v = 0, side = 0;
        map_screen::radar_point(c.w, c.h, c.b, c.x, c.z, u, v, side);
        EXPECT_EQ(std::vector<float>({u, v, side}), std::vector<float>({c.u, c.v, c.side})) << c.w << "x" << c.h;
    }
}

TEST_F(MapRadar, WithRotateRadarOffTheRadarShowsEvenWithoutItsPicture) {
    game_form_map_c* map = start_radar(false);
    ASSERT_NE(map, nullptr);
    float u = 0, v = 0, side = 0;
    ASSERT_TRUE(game_form_map_c::radar_map_point(0.0f, 0.0f, u, v, side));
    EXPECT_EQ(std::vector<float>({u, v, side}), std::vector<float>({32, 415, 575}));
    ASSERT_NE(map->radar(), nullptr);
    EXPECT_EQ(map->radar()->image(), nullptr);
    // Setup showed the placeholder; its own update's rule (the radar is not
    // turned by a camera) shows the radar again.
    EXPECT_TRUE(shown(map, "radar"));
    EXPECT_TRUE(shown(map, "ukazatel"));
    EXPECT_FALSE(shown(map, "minimap_zaglushka"));
    // Without a map location the current location is fatal.
    map_.reset();
    session_->location = nullptr;
    EXPECT_FALSE(game_form_map_c::radar_map_point(0.0f, 0.0f, u, v, side));
}

// The update leaves a control that is already shown (or hidden) at rest
// as it is; whatever else another part did to it, the update undoes, as
// show() or hide() would: hidden, a lower alpha, another colour alpha.
TEST_F(MapRadar, AnUpdateUndoesWhatOthersDidToTheMinimapsControls) {
    game_form_map_c* map = start_radar(false);
    ASSERT_NE(map, nullptr);
    struct case_s {
        const char* control;
        const char* done;
        bool shown;  // as the update must leave it
    };
    for (const case_s& c : {case_s{"radar", "hidden", true}, case_s{"radar", "alpha", true},
                            case_s{"ukazatel", "hidden", true}, case_s{"ukazatel", "alpha", true},
                            case_s{"ukazatel", "colour", true}, case_s{"minimap_zaglushka", "shown", false},
                            case_s{"minimap_zaglushka", "alpha", false}, case_s{"radar", "nothing", true}}) {
        SCOPED_TRACE(std::string(c.control) + " " + c.done);
        map->update_minimap();
        gui_frameobject_c* control = map->find_control(c.control);
        ASSERT_NE(control, nullptr);
        const std::string done = c.done;
        if (done == "hidden") control->hide();
        if (done == "shown") control->show();
        if (done == "alpha") control->set_alpha(100);
        if (done == "colour") control->set_colour(0x40FFFFFFu);
        map->update_minimap();
        const std::int32_t alpha = c.shown ? 255 : 0;
        EXPECT_EQ(control->visible(), c.shown);
        EXPECT_EQ(control->alpha(), alpha);
        EXPECT_EQ(control->colour() >> 24, static_cast<std::uint32_t>(alpha));
        EXPECT_FLOAT_EQ(control->fader().value, c.shown ? 1.0f : 0.0f);
    }
}

TEST_F(MapRadar, WithoutItsPictureOrAHeroCameraThePlaceholderShows) {
    game_config().RotateRadar = true;
    game_form_map_c* map = start_radar(false);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->radar()->image(), nullptr);
    EXPECT_TRUE(shown(map, "minimap_zaglushka"));
    EXPECT_FALSE(shown(map, "radar"));
    EXPECT_FALSE(shown(map, "ukazatel"));
    // A hero camera comes: the rule of the update shows the radar again.
    install_camera<CamCtl_LookAtLocalHero_c>(0.0f);
    map->update_minimap();
    EXPECT_FALSE(shown(map, "minimap_zaglushka"));
    EXPECT_TRUE(shown(map, "radar"));
}

// The tick looks a missing placeholder up again only once the frame's
// objects change: a picture added later and renamed is found.
TEST_F(MapRadar, APlaceholderMissingAtFirstIsFoundOnceTheFrameGetsOne) {
    game_config().RotateRadar = true;
    game_form_map_c* map = start_radar(false);
    ASSERT_NE(map, nullptr);
    gui_frame_c* frame = map->frame;
    frame->delete_object(gui_frameobject_c::find_child(frame, "minimap_zaglushka", false, nullptr));
    map->update_minimap();
    map->update_minimap();
    EXPECT_EQ(map->find_control("minimap_zaglushka"), nullptr);
    gui_picture_c* late = gui_picture_c::create(frame, "late.png", 0.0f, 0.0f, true, nullptr);
    ASSERT_NE(late, nullptr);
    late->hide();
    map->update_minimap();
    EXPECT_FALSE(late->visible());
    late->set_name("minimap_zaglushka");
    map->update_minimap();
    EXPECT_TRUE(late->visible());
    // Held from now on: a camera hides it again.
    install_camera<CamCtl_LookAtLocalHero_c>(0.0f);
    map->update_minimap();
    EXPECT_FALSE(late->visible());
}

// Without "RotateRadar" the pointer turns by the location's "bigmaps"
// angle (plus pi, the hero standing still): another location and a
// location entered again each read it anew. (The radius's part is the
// picture test's: the zoom needs the radar's image.)
TEST_F(MapRadar, ThePointerFollowsAnotherLocationsAngle) {
    game_form_map_c* map = start_radar(true);
    ASSERT_NE(map, nullptr);
    gui_picture_c* pointer = map->radar_pointer();
    ASSERT_NE(pointer, nullptr);
    const float degree = kPi / 180.0f;
    map->update_minimap();
    EXPECT_FLOAT_EQ(pointer->angle(), kPi + 90.0f * degree);

    servlib::block_par_c* maps = game_config().config_table().get_block(u"bigmaps");
    servlib::block_par_c* entry = maps != nullptr ? maps->get_block(u"fieldmap") : nullptr;
    ASSERT_NE(entry, nullptr);
    const auto load_angle = [entry](const char16_t* angle) { entry->set_par(u"angle", angle); };
    load_angle(u"30");
    std::unique_ptr<game_location_map_c> other = clienttest::make_map();
    other->landscape().resize(32, 16);
    session_->location = other.get();
    map->update_minimap();
    EXPECT_FLOAT_EQ(pointer->angle(), kPi + 30.0f * degree);
    load_angle(u"45");
    map->setup_minimap();
    EXPECT_FLOAT_EQ(pointer->angle(), kPi + 45.0f * degree);
    session_->location = map_.get();
}

TEST_F(MapRadar, AFrameWithoutTheCompassStopsTheGame) {
    game_form_map_c* map = start_radar(false);
    ASSERT_NE(map, nullptr);
    map->frame->delete_object(map->find_control("kompas"));
    EXPECT_DEATH(map->setup_minimap(), "NULL pointer conversion");
}

TEST_F(MapRadar, IconsSitBeforeTheRadarAndGoWhenTheirMarkEnds) {
    game_form_map_c* map = start_radar(true);
    ASSERT_NE(map, nullptr);
    atom_create_params_s params;
    worldtest::test_atom_c object(params, 4);
    minimap_mark_control_c* mark = map->create_minimap_mark(&object, MINIMAP_SIZE_SMALL, MINIMAP_KIND_ENEMY);
    ASSERT_NE(mark, nullptr);
    auto* picture = dynamic_cast<gui_frameobject_c*>(mark);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(map->radar()->next(), picture) << "drawn right after the radar";
    servlib::hook_s hook;
    hook.set_target(mark);
    // Still in the radius: a new kind keeps the icon.
    mark->refresh(MINIMAP_SIZE_MEDIUM, MINIMAP_KIND_FRIEND);
    EXPECT_NE(hook.target, nullptr);
    mark->refresh(MINIMAP_OFF, MINIMAP_OFF);
    EXPECT_EQ(hook.target, nullptr) << "a mark turned off loses its icon";
    EXPECT_EQ(map->create_minimap_mark(&object, MINIMAP_OFF, MINIMAP_OFF), nullptr);
}

TEST(MapPanel, TheMainPanelCatchesUpAtFiveHundredDegreesASecondTheShortWay) {
    const float degree = kPi / 180.0f;
    struct case_s {
        float last, heading, dt, step;
    };
    for (const case_s& c : {case_s{0.0f, 90.0f, 0.1f, 50.0f}, case_s{0.0f, 10.0f, 0.1f, 10.0f},
                            case_s{359.0f, 1.0f, 0.1f, 2.0f}, case_s{1.0f, 359.0f, 0.1f, -2.0f},
                            case_s{10.0f, -160.0f, 1.0f, -170.0f}, case_s{0.0f, 270.0f, 0.05f, -25.0f}}) {
        map_screen::panel_turn_s turn{c.last * degree, 0.0f};
        map_screen::turn_panel(turn, c.heading * degree, c.dt);
        EXPECT_NEAR(turn.shown / degree, c.step, 1e-3f) << c.last << " -> " << c.heading;
    }
}

TEST_F(MapRadar, ThePanelTurnsAfterTheParentCamera) {
    game_form_map_c* map = start_radar(false);
    ASSERT_NE(map, nullptr);
    install_camera<CamCtl_LookAtLocalHero_c>(0.5f);
    map_screen::panel_turn() = {};
    core->frame_dt = 1.0;
    map->rotate_panel();
    auto* panel = dynamic_cast<gui_picture_c*>(map->find_control("panel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_NEAR(panel->angle(), 0.5f, 1e-5f);
    // Whole turns the shown angle gathered going round are not drawn.
    for (const float turns : {3.0f, -2.0f, 1000.0f, 0.0f}) {
        map_screen::panel_turn() = {0.5f, 0.5f + turns * 2.0f * kPi};
        map->rotate_panel();
        EXPECT_NEAR(panel->angle(), 0.5f, 1e-3f) << turns << " turns";
    }
    game_config().disable_3d_mainpanel = true;
    install_camera<CamCtl_LookAtLocalHero_c>(1.5f);
    map->rotate_panel();
    EXPECT_NEAR(panel->angle(), 0.5f, 1e-5f) << "switched off";
    map_screen::panel_turn() = {};
}

// The panel's angle is worked out again only for a turn's angle it was
// not drawn from, and drawn again only on a control that does not hold
// it: a run of turns, each after one change (or none), must leave the turn
// and the panel's angle as the whole step from that moment's state gives
// them.
TEST_F(MapRadar, EachPanelTurnLeavesTheStateOfTheWholeStep) {
    game_form_map_c* map = start_radar(false);
    ASSERT_NE(map, nullptr);
    install_camera<CamCtl_LookAtLocalHero_c>(0.5f);
    ASSERT_FALSE(HasFatalFailure());
    auto* controller = dynamic_cast<CamCtl_LookAtLocalHero_c*>(CameraGetActive()->GetController());
    ASSERT_NE(controller, nullptr);
    map_screen::panel_turn() = {};
    core->frame_dt = 0.016;
    const auto panel = [map] { return dynamic_cast<gui_picture_c*>(map->find_control("panel")); };
    ASSERT_NE(panel(), nullptr);
    const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    using step_s = radar_step_s;
    const std::vector<step_s> steps = {
        {"nothing", [] {}},
        {"nothing again", [] {}},
        {"the camera turns", [&] { controller->yaw = 0.8f; }},
        {"nothing while the panel catches up", [] {}},
        {"nothing once it has", [] {}},
        {"nothing again", [] {}},
        {"the camera a whole turn on", [&] { controller->yaw += 2.0f * kPi; }},
        {"nothing", [] {}},
        {"another part turns the panel", [&] { panel()->set_angle(2.0f); }},
        {"the turn set back", [] { map_screen::panel_turn() = {}; }},
        {"the turn's angle a whole turn on",
         [] { map_screen::panel_turn().shown += 2.0f * kPi; }},
        {"the turn's last heading moved", [] { map_screen::panel_turn().last_heading += 0.25f; }},
        {"nothing", [] {}},
        {"a time step below 0", [&] { core->frame_dt = -0.5; }},
        {"the same time step again", [] {}},
        {"a time step of 0", [&] { core->frame_dt = 0.0; }},
        {"the camera turns with no time", [&] { controller->yaw = 1.5f; }},
        {"time again", [&] { core->frame_dt = 0.016; }},
        {"a heading and a turn of -0",
         [&] {
             controller->yaw = -0.0f;
             map_screen::panel_turn() = {0.0f, -0.0f};
         }},
        {"nothing after -0", [] {}},
        {"the panel replaced",
         [&] {
             map->frame->delete_object(map->find_control("panel"));
             gui_picture_c* late = gui_picture_c::create(map->frame, "late.png", 0.0f, 0.0f, true, nullptr);
             late->set_name("panel");
         }},
        {"nothing", [] {}},
    };
    for (const step_s& step : steps) {
        SCOPED_TRACE(step.change);
        step.make();
        map_screen::panel_turn_s expected = map_screen::panel_turn();
        map_screen::turn_panel(expected, controller->yaw, static_cast<float>(core->frame_dt));
        map->rotate_panel();
        const map_screen::panel_turn_s& turn = map_screen::panel_turn();
        EXPECT_EQ(bits(turn.last_heading), bits(expected.last_heading));
        EXPECT_EQ(bits(turn.shown), bits(expected.shown));
        ASSERT_NE(panel(), nullptr);
        // Whole turns are not drawn; an angle within one half turn is drawn
        // as it is.
        if (std::fabs(expected.shown) <= kPi)
            EXPECT_EQ(bits(panel()->angle()), bits(expected.shown));
        else
            EXPECT_NEAR(panel()->angle(), std::remainder(expected.shown, 2.0f * kPi), 1e-5f);
    }
    map_screen::panel_turn() = {};
}

TEST(MapTags, TagNumbersAreTheDigitsAfterTheLastUnderscore) {
    struct case_s {
        const char* name;
        std::int32_t n;
    };
    for (const case_s& c : {case_s{"hero_unit_3", 3}, case_s{"hero_unit_poloska_12", 12}, case_s{"hero_umorale_6", 6},
                            case_s{"reserve_count_2", 2}, case_s{"hero_unit_", -1}, case_s{"hero_unit_3a", -1},
                            case_s{"nounderscore", -1}, case_s{"x_1234567890", -1}, case_s{"x_-1", -1}})
        EXPECT_EQ(map_screen::tag_number(c.name), c.n) << c.name;
    EXPECT_EQ(map_screen::tag_number(nullptr), -1);
}

TEST_F(MapRadar, TagPicturesShowTheArmySlotsUnitsAndStripes) {
    game_form_map_c* map = start_radar(false);
    ASSERT_NE(map, nullptr);
    session_->hero = session_->registry.insert_unit(std::make_unique<logic_unit_c>(&session_->registry, "hero"));
    set_army(session_->hero, {{"archer", 0}, {"knight", 0}, {"U", 10}});
    struct case_s {
        const char* tag;
        const char* picture;
    };
    for (const case_s& c : {case_s{"hero_unit_3", "U.png"}, case_s{"hero_unit_poloska_3", "greypixel.png"},
                            case_s{"hero_unit_1", ""}, case_s{"hero_unit_poloska_2", ""}, case_s{"hero_umorale_6", ""},
                            case_s{"hero_umorale_0", ""}, case_s{"something_else", ""}}) {
        std::string picture = "?";
        map->get_tag_picture(picture, c.tag);
        EXPECT_EQ(picture, c.picture) << c.tag;
    }
    session_->hero = nullptr;
    std::string picture = "?";
    map->get_tag_picture(picture, "hero_unit_3");
    EXPECT_EQ(picture, "") << "no hero, no picture";
}

}  // namespace uitest

namespace uitest {

// The status texts are floating texts of kind 7 in the screen's frame: made
// at the tick after a change, faded by the timed text's time, gone when
// the interface is hidden (the stored texts stay).
TEST_F(MapScreen, StatusTextsAreFloatingTextsOfTheFrame) {
    UI_Game_c& ui = start();
    game_form_map_c* map = open_map(ui);
    ASSERT_NE(map, nullptr);
    map->show_message(u"", 10000.0f, 0);
    map->show_message(u"hello", 1.0f, 0);
    core->frame_dt = 0.1;
    map->update_status_texts();
    auto* text = dynamic_cast<gui_ffo_text_c*>(map->frame->find_object("map_info_text"));
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text->text().find(u"hello"), std::u16string::npos);
    map->update_status_texts();
    EXPECT_EQ(text->overlay_alpha(), map_screen::fade_alpha(0.1f));
    // Shown again: the same control, its time from 0.
    map->show_message(u"hello", 1.0f, 0);
    map->update_status_texts();
    EXPECT_EQ(map->frame->find_object("map_info_text"), text);
    EXPECT_EQ(text->overlay_alpha(), 0);
    // Interface hidden: both controls go, the texts stay.
    map->show_message(u"PAUSED", 10000.0f, 0);
    ui.state_flags |= game_form_map_c::kInterfaceHidden;
    map->show_message(u"other", 1.0f, 0);
    EXPECT_EQ(map->frame->find_object("map_info_text"), nullptr);
    EXPECT_EQ(map->timed_text(), u"hello");
    EXPECT_EQ(map->persistent_text(), u"PAUSED");
    ui.state_flags &= ~game_form_map_c::kInterfaceHidden;
}

}  // namespace uitest

namespace uitest {

TEST(ArenaAttackHint, HealAndRaiseTextsOfTheTargetUnderThePointer) {
    // 12 per healer, 3 healers, the top unit misses 20 of 50.
    EXPECT_EQ(arena_attack_hint::heal_text(36, 50, 30),
              u"<label=dmg_hint_just_heal> 20.<br><label=dmg_hint_just_effectiveness> 55%.");
    // Full health: nothing to heal.
    EXPECT_EQ(arena_attack_hint::heal_text(36, 50, 50),
              u"<label=dmg_hint_just_heal> 0.<br><label=dmg_hint_just_effectiveness> 0%.");
    // H = 36 on 4 units of 10 (at most 10 of them, 35 health in all).
    EXPECT_EQ(arena_attack_hint::raise_text(36, 10, 10, 35, 4),
              u"<label=dmg_hint_just_raise> 4.<br><label=dmg_hint_just_effectiveness> 100%.");
    EXPECT_EQ(arena_attack_hint::raise_text(36, 10, 10, 100, 10),
              u"<label=dmg_hint_just_raise> 0.<br><label=dmg_hint_just_effectiveness> 0%.");
    // No healing power or a unit without health: no hint.
    EXPECT_TRUE(arena_attack_hint::heal_text(0, 50, 30).empty());
    EXPECT_TRUE(arena_attack_hint::raise_text(0, 10, 10, 35, 4).empty());
    EXPECT_TRUE(arena_attack_hint::raise_text(36, 0, 10, 35, 4).empty());
}

TEST(ArenaAttackHint, TheAnchorIsProjectedOrBehindTheCamera) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::int32_t x = -1, y = -1;
    const float centre[3] = {0.0f, 0.0f, 0.5f};
    ASSERT_TRUE(arena_attack_hint::project(centre, identity, identity, 1024, 768, x, y));
    EXPECT_EQ(x, 512);
    EXPECT_EQ(y, 384);
    const float corner[3] = {-1.0f, 1.0f, 0.5f};
    ASSERT_TRUE(arena_attack_hint::project(corner, identity, identity, 1024, 768, x, y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    const float behind[3] = {0.0f, 0.0f, -0.5f};
    EXPECT_FALSE(arena_attack_hint::project(behind, identity, identity, 1024, 768, x, y));
}

}  // namespace uitest

// The adventure-map screen when nothing changes: one idle tick of the real
// screen (its HUD over a layout of 40 controls, the flying-button refresh
// every 0.04 s of 16 ms frames, no key held, no button down, no hero unit
// yet) against the update pass of the screen's own frame, which every
// frame runs anyway. Measured: about 0.5 us against 3 us.
// A mouse move while the hero follows the pointer (the tick that meets the
// pointer ray with the hero's height plane and sends the hero there, the
// pointer 2 units from the last target each time) against one
// passfield_c::nearest_reachable toward the same points. Measured: about
// 11 us against 8.7 us (1.28x); the move's time is the follow-path
// command's route search, the screen's own part is the idle tick's.
// Callgrind: 102k against 81k instructions (1.25x) while the tick looked
// up the layout's missing controls by name every time, 98k (1.21x) since a
// failed look-up waits for the frame's objects to change, 97.6k (1.197x)
// since the hero client and the map location are known by their exact
// (final) types. The follow-path command's route search alone
// (passfield_c::find_path) is ~95k, 1.16x the look-up: the screen's own
// part is ~1.5k of the move.
// The tick with radar and panel against the same tick over the same map
// without them (no minimap set up, no hero camera): callgrind 3.2k against
// 0.9k instructions, 2.3k once the radar read its location once and held
// its controls by kind (the rest: the camera and controller look-ups, the
// "radar_radius" read, the panel's rotation). Later, against a baseline
// of 726: 2,049 (2.8x) → 1,561 (2.15x) once the hero camera's controller
// was known by its exact type and the panel's class was cast once per
// control. Of the 835 left, the "radar_radius" read is ~280 (two folder
// look-ups by name), the panel's angle ~190 (cos, sin, then atan2 in
// set_rotation), the two active-camera look-ups ~110: these alone put
// the floor near 1.8x of the tick without radar and panel.
// Measured again: 1,463 against 730 (2.0x). With the camera looked up once
// per tick for both steps, the radius and the location's angle held per
// hero atom (and definition) and location, and the panel's angle drawn
// by taking whole turns off in double precision (the library remainder
// ran on nearly every tick here, as the yaw keeps growing): 1,029 against
// 730 (1.41x). Left beyond the tick without them: the radar's update
// ~225 (centre, three angles, zoom, two shows against one hide), the
// panel's turn ~75. With the radar's centre and zoom set only when the
// map, border, hero spot, radius or picture changed, and a control already
// shown (hidden) at rest left alone: 1,007 against 757 (1.33x; CPU 112 vs
// 91 ns on the loaded machine); with the camera still 1,011. Left: the
// update's own steps ~140 (look-ups, the cache's comparison, the three
// angles), the three controls' checks ~75, the panel's turn ~70.
// Counted again as game_form_map_c::tick's inclusive instructions per
// call over the whole run (so with the flying-button refresh of every
// 2.5th tick in both): 1,115 against 811 (1.37x), still 1,096. With show()
// and hide() leaving a control already so at rest alone in the gui base
// (no prediction in the radar), the settings read once per tick for both
// steps, the panel's angle worked out and drawn again only for another
// turn's angle or a control not holding it, and the held controls' and
// the location angle's hits inline: 1,009 against 766 (1.32x), still 985
// (CPU 111 and 120 against 102 ns on the loaded machine). Left beyond the
// tick without them, ~245: the radar's update ~145 (location, hero, radius
// and view checks ~60, the mover's look-up 28, three angles ~25, two shown
// controls' show() ~35 each against one hidden pointer's), the panel ~95
// (its turn ~25 and, with the yaw still growing here, whole turns taken off
// ~22, the control ~15). Only a still camera leaves the panel's angle as it
// was; a turning one changes all three radar angles every tick, so a cache
// keyed by the yaw would cost its comparison and skip nothing here: near
// 1.3x is the floor of this work without dropping some of it.
#include "bench/game/ui/screen_bench_rig.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/draw.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/ui/forms/form_map.h"
#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "game/camera/game_controllers.h"
#include "game/atoms/client_hero.h"
#include "game/location/passfield.h"
#include "game/ui/ui_game.h"
#include "platform/dinput/input_feed.h"

#include "tests/game/atoms/client_fixture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kMapControls = 40;

std::string map_bench_layout() {
    std::string text = "gui_begin 1024 768\n";
    const char* named[] = {"mana_pos", "rage_pos", "progress_pos", "fly_zaglushka", "fly_button1", "fly_button2",
                           "travel_bg", "travel_button"};
    for (int i = 0; i < kMapControls; ++i) {
        const std::string name = i < 8 ? named[i] : "label_" + std::to_string(i);
        const int y = 10 + 18 * i;
        text += "gui_object_begin simple_text\ngui_object_name " + name + "\ngui_object_position 20 " +
                std::to_string(y) + " 220 " + std::to_string(y + 16) + "\ngui_object_end\n";
    }
    // The minimap's controls.
    text += "gui_object_begin masked_picture\ngui_object_name radar\ngui_object_position 800 20 960 180\ngui_object_end\n";
    for (const char* name : {"ukazatel", "kompas", "panel"})
        text += std::string("gui_object_begin picture\ngui_object_name ") + name +
                "\ngui_object_position 860 80 900 120\ngui_object_end\n";
    return text + "gui_end\n";
}

// The core module over a data folder of its own, with the game UI the core
// makes, and the map screen open.
class MapBenchWorld {
public:
    MapBenchWorld()
        : folder_("map_screen_bench",
                  {{"map.txt", map_bench_layout()},
                   {"config.txt", "forms {\nmain_menu {\nform=dialog\n}\nmap {\nform=map\nui=map.txt\n}\n}\n"}}) {
        core_ = folder_.core();
        ui_ = folder_.ui();
        if (ui_ == nullptr) return;
        ui_->open_form_by_name("map");
        map = dynamic_cast<game_form_map_c*>(ui_->find_form("map"));
        ok = base_.ok() && map != nullptr && map->frame != nullptr && map->mana_bar() != nullptr;
        core_->frame_dt = 0.016;
    }
    game_form_map_c* map = nullptr;
    bool ok = false;
    ModuleCore_c* core_ = nullptr;

private:
    screen_bench::screen_base_c base_;
    screen_bench::core_folder_c folder_;
    UI_Game_c* ui_ = nullptr;
};

void BM_MapIdleTick(benchmark::State& state) {
    MapBenchWorld world;
    if (!world.ok) return state.SkipWithError("the map screen did not open");
    for (auto _ : state) {
        world.map->tick();
        benchmark::DoNotOptimize(world.map->state);
    }
}
BENCHMARK(BM_MapIdleTick);

void BM_MapFrameUpdatePass(benchmark::State& state) {
    MapBenchWorld world;
    if (!world.ok) return state.SkipWithError("the map screen did not open");
    for (auto _ : state) {
        world.map->frame->update_objects(0.016f, 0);
        benchmark::DoNotOptimize(world.map->frame);
    }
}
BENCHMARK(BM_MapFrameUpdatePass);

class map_bench_session_c final : public session_port_c {
public:
    lu_storage_c* units() override { return &registry; }
    logic_unit_c* get_hero_lu() override { return nullptr; }
    game_location_c* current_location() const override { return location; }
    lu_storage_c registry;
    game_location_c* location = nullptr;
};

// The map screen over the fieldmap with a hero client at (10, 10).
struct FollowWorld {
    FollowWorld() {
        if (!world.ok) return;
        auto* session = new map_bench_session_c();
        world.core_->session.reset(session);
        world_install();
        location = clienttest::make_map();
        session->location = location.get();
        location->last_uid = 30;
        definition = clienttest::walker_definition("0.4", {{0, "0.6"}});
        definition->find_folder("main")->add(new servlib::storage_float_c("turn_speed", 2.0f));
        hero = clienttest::add_client<client_hero_c>(*location, *definition, ATOM_KIND_HERO, 1);
        hero->set_position3(10.0f, 10.0f, 0.0f);
        world.core_->hero_atom = hero->atom;
        world.core_->hero_spot[0] = 10.0f;
        world.core_->hero_spot[1] = 0.0f;
        world.core_->hero_spot[2] = 10.0f;
        ok = hero->atom->field() != nullptr;
    }
    ~FollowWorld() {
        if (world.core_ != nullptr) {
            world.core_->hero_atom = nullptr;
            world.core_->session.reset();
        }
        location.reset();
    }
    // The pointer ray from above through (x, z) at height 0.
    void point_at(float x, float z) { world.core_->pick_ray = {{x, 10.0f, z, 1.0f}, {0.0f, -1.0f, 0.0f, 0.0f}}; }

    MapBenchWorld world;
    std::unique_ptr<game_location_map_c> location;
    std::unique_ptr<servlib::storage_folder_c> definition;
    client_hero_c* hero = nullptr;
    bool ok = false;
};

void BM_MapFollowMouseMove(benchmark::State& state) {
    FollowWorld w;
    if (!w.ok) return state.SkipWithError("the map or its hero did not start");
    std::uint32_t n = 0;
    for (auto _ : state) {
        w.world.map->state |= game_form_map_c::kFollowing;
        w.point_at((n & 1) != 0 ? 14.0f : 12.0f, 12.0f);
        w.world.map->tick();
        benchmark::DoNotOptimize(w.world.map->walk_target);
        ++n;
    }
}
BENCHMARK(BM_MapFollowMouseMove);

// The minimap set up with "RotateRadar" on and an active hero camera, whose
// controller is answered; undone at the end of the scope.
class radar_camera_c {
public:
    explicit radar_camera_c(FollowWorld& w) {
        w.world.map->setup_minimap();
        game_config().RotateRadar = true;
        CameraResetAll();
        auto* camera = new Camera_c("main");
        CameraAdd(camera);
        CameraActivate("main", 0.0);
        controller = CamCtl_LookAtLocalHero_c::CreateForLoad();
        camera->SetController(controller);
    }
    ~radar_camera_c() {
        game_config().RotateRadar = false;
        CameraResetAll();
    }
    radar_camera_c(const radar_camera_c&) = delete;
    radar_camera_c& operator=(const radar_camera_c&) = delete;

    CamCtl_LookAtLocalHero_c* controller = nullptr;
};

// One tick of the screen over the fieldmap with the minimap at work: the
// radar centred, turned by the hero camera's yaw and zoomed, the pointer,
// the compass and the main panel turned (against BM_MapIdleTick, the tick
// without a location, where none of them runs).
void BM_MapTickWithRadarAndPanel(benchmark::State& state) {
    FollowWorld w;
    if (!w.ok) return state.SkipWithError("the map or its hero did not start");
    radar_camera_c camera(w);
    float yaw = 0.0f;
    for (auto _ : state) {
        camera.controller->yaw = (yaw += 0.01f);
        w.world.map->tick();
        benchmark::DoNotOptimize(w.world.map->state);
    }
}
BENCHMARK(BM_MapTickWithRadarAndPanel);

// The same with the camera held still (the usual frame): the radar's
// centre and zoom, the pointer, the compass and the panel stay as they are.
void BM_MapTickWithRadarAndPanelStill(benchmark::State& state) {
    FollowWorld w;
    if (!w.ok) return state.SkipWithError("the map or its hero did not start");
    radar_camera_c camera(w);
    camera.controller->yaw = 0.5f;
    for (auto _ : state) {
        w.world.map->tick();
        benchmark::DoNotOptimize(w.world.map->state);
    }
}
BENCHMARK(BM_MapTickWithRadarAndPanelStill);

// The same tick over the same map and hero without the minimap set up and
// without a hero camera: neither the radar nor the panel turns.
void BM_MapTickWithoutRadarAndPanel(benchmark::State& state) {
    FollowWorld w;
    if (!w.ok) return state.SkipWithError("the map or its hero did not start");
    CameraResetAll();
    for (auto _ : state) {
        w.world.map->tick();
        benchmark::DoNotOptimize(w.world.map->state);
    }
}
BENCHMARK(BM_MapTickWithoutRadarAndPanel);

void BM_MapNearestReachable(benchmark::State& state) {
    FollowWorld w;
    if (!w.ok) return state.SkipWithError("the map or its hero did not start");
    passfield_c* field = w.hero->atom->field();
    std::uint32_t n = 0;
    for (auto _ : state) {
        const passfield_position_s p =
            field->nearest_reachable({(n & 1) != 0 ? 14.0f : 12.0f, 0.0f, 12.0f, 1.0f}, *w.hero->atom);
        benchmark::DoNotOptimize(p);
        ++n;
    }
}
BENCHMARK(BM_MapNearestReachable);

}  // namespace

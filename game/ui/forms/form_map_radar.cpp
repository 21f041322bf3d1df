// The adventure-map screen's minimap: the radar (the location's picture
// centred on the hero, turned and zoomed), the hero's pointer, the compass
// rose, the placeholder for locations without a radar picture, the icons of
// map objects on the radar, and the main panel that turns after the camera.
#include "game/ui/forms/form_map.h"

#include "game/ui/ui_game.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_masked_picture.h"
#include "engine/gui/gui_picture.h"
#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/atoms/atom.h"
#include "game/atoms/client.h"
#include "game/atoms/minimap_mark.h"
#include "game/camera/game_controllers.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/location/game_location.h"
#include "game/location/location_map.h"
#include "game/ui/ui_text.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <typeinfo>

namespace form_map_radar_impl {

constexpr float rdr_kDegrees = 0.017453292519943295f;
constexpr float rdr_kPanelSpeed = 8.726646f;  // 500 degrees per second
constexpr float rdr_kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr float rdr_kPi = std::numbers::pi_v<float>;
// Bit 1 of the game UI's pause word.
constexpr std::uint32_t rdr_kPauseRadarShown = 0x2;

[[noreturn]] void rdr_conversion_failed(int line) { FatalError("NULL pointer conversion: %s:%i", __FILE__, line); }

game_location_map_c* rdr_map_location() {
    if (g_core == nullptr || g_core->session == nullptr) return nullptr;
    return map_screen::as_map_location(g_core->session->current_location());
}

atom_c* rdr_hero_atom() { return g_core != nullptr ? static_cast<atom_c*>(g_core->hero_atom) : nullptr; }

gui_frameobject_c* rdr_control_of(gui_frame_c* frame, const char* name) {
    return frame != nullptr ? gui_frameobject_c::find_child(frame, name, false, nullptr) : nullptr;
}

void rdr_set_shown(gui_frameobject_c* control, bool shown) {
    if (control == nullptr) return;
    shown ? control->show() : control->hide();
}

// The location's radar angle (radians): "angle" of its entry in "bigmaps".
float rdr_radar_angle(const char* location) {
    if (location == nullptr) return 0.0f;
    const servlib::block_par_c* maps = game_config().config_table().get_block(u"bigmaps");
    const std::u16string name = ui_shell::widen(location);
    const servlib::block_par_c* entry = maps != nullptr ? maps->get_block(name.c_str()) : nullptr;
    const servlib::bp_str_t* angle = entry != nullptr ? entry->get_par(u"angle") : nullptr;
    return angle != nullptr ? angle->to_float(0.0f) * rdr_kDegrees : 0.0f;
}

// The controller of the active camera, or null.
CamCtl_c* rdr_active_controller() {
    Camera_c* camera = CameraGetActive();
    return camera != nullptr ? camera->GetController() : nullptr;
}

// The controller as the class wanted, or null. The hero camera's own class
// (the usual case, every frame) is known by its exact type; any other
// class is asked by a cast.
template <class T>
T* rdr_controller_as(CamCtl_c* controller) {
    if (controller == nullptr) return nullptr;
    if (typeid(*controller) == typeid(CamCtl_LookAtLocalHero_c))
        return static_cast<CamCtl_LookAtLocalHero_c*>(controller);
    return dynamic_cast<T*>(controller);
}

// The angle within [-pi, pi], as a picture's rotation by cosine and sine
// gives it. The panel's angle grows by whole turns as the camera goes
// round: those are taken off in double precision (a library remainder
// cost as much as the rest of the panel's step).
inline float rdr_wrapped_angle(float angle) {
    if (!(angle > rdr_kPi || angle < -rdr_kPi)) return angle;
    const double a = angle;
    if (!(std::fabs(a) < 1.0e9)) return std::remainder(angle, rdr_kTwoPi);
    constexpr double turn = 2.0 * std::numbers::pi;
    const double turns = a / turn;
    const auto whole = static_cast<std::int64_t>(turns + (turns >= 0.0 ? 0.5 : -0.5));
    return static_cast<float>(a - static_cast<double>(whole) * turn);
}

// One step of the panel's turn (map_screen::turn_panel), here where the
// tick makes it every frame.
inline void rdr_turn_panel(map_screen::panel_turn_s& turn, float heading, float dt) {
    float last = turn.last_heading;
    while (last < 0.0f) last += rdr_kTwoPi;
    while (heading < 0.0f) heading += rdr_kTwoPi;
    float change = heading - last;
    if (last >= rdr_kPi) {
        if (change < -rdr_kPi) change += rdr_kTwoPi;
    } else if (change > rdr_kPi) {
        change -= rdr_kTwoPi;
    }
    const float limit = dt * rdr_kPanelSpeed;
    turn.shown += std::fabs(change) <= limit ? change : (change < 0.0f ? -limit : limit);
    turn.last_heading = heading;
}

// A map object's icon on the radar: each draw it asks the radar where the
// object's map point shows.
class radar_mark_c final : public gui_picture_gt_c, public minimap_mark_control_c {
public:
    radar_mark_c(game_form_map_c& map, atom_c* atom, std::uint32_t size, std::uint32_t kind)
        : gui_picture_gt_c(static_cast<std::int32_t>(size), static_cast<std::int32_t>(kind)), atom_(atom) {
        map_.set_target(&map);
    }

    bool get_screen_point(float& out_x, float& out_y) override {
        auto* map = map_.get<game_form_map_c>();
        gui_masked_picture_c* radar = map != nullptr ? map->radar() : nullptr;
        if (radar == nullptr || atom_ == nullptr) return false;
        float where[4];
        atom_->get_position(where);
        float u = 0.0f, v = 0.0f, side = 0.0f;
        if (!game_form_map_c::radar_map_point(where[0], where[2], u, v, side)) return false;
        return radar->map_to_screen(u, v, side, out_x, out_y);
    }

    // A mark turned off, or an object gone out of the hero's radar radius,
    // loses its icon; otherwise the icon takes the new size and kind.
    void refresh(std::uint32_t size, std::uint32_t kind) override {
        if (size >= MINIMAP_OFF || kind >= MINIMAP_OFF || !within_radius()) {
            destroy();
            return;
        }
        const std::uint32_t* sizes = gui_map_icon_sizes();
        const char* const* names = gui_map_icon_names();
        const float side = sizes != nullptr ? static_cast<float>(sizes[size]) : 0.0f;
        set_size(side, side);
        SetTextureByName(names != nullptr && names[kind] != nullptr ? names[kind] : "", true, false);
    }

    void destroy() override { gui_frameobject_c::destroy(); }
    using gui_picture_gt_c::refresh;

private:
    bool within_radius() const {
        atom_c* hero = rdr_hero_atom();
        if (hero == nullptr || atom_ == nullptr) return false;
        float here[4], there[4];
        hero->get_position(here);
        atom_->get_position(there);
        const float dx = here[0] - there[0], dy = here[1] - there[1], dz = here[2] - there[2];
        const float r = hero->get_main_float("radar_radius", 16.0f);
        return dx * dx + dy * dy + dz * dz <= r * r;
    }

    servlib::hook_s map_;
    atom_c* atom_;
};

}  // namespace form_map_radar_impl

using namespace form_map_radar_impl;

namespace map_screen {

panel_turn_s& panel_turn() {
    static panel_turn_s turn;
    return turn;
}

void turn_panel(panel_turn_s& turn, float heading, float dt) { rdr_turn_panel(turn, heading, dt); }

}  // namespace map_screen

void map_screen::radar_point(std::int32_t w, std::int32_t h, std::int32_t b, float x, float z, float& u, float& v,
                             float& side) {
    const std::int32_t W = 16 * (w + 2 * b) - 1;
    const std::int32_t H = 16 * (h + 2 * b) - 1;
    const std::int32_t S = std::max(W, H);
    u = static_cast<float>(16 * b + (S - W) / 2) + x;
    v = static_cast<float>(S) - (z + static_cast<float>(16 * b + (S - H) / 2));
    side = static_cast<float>(S);
}

bool game_form_map_c::radar_map_point(float x, float z, float& u, float& v, float& side) {
    game_location_map_c* location = rdr_map_location();
    if (location == nullptr) return false;
    map_screen::radar_point(location->landscape().size_x(), location->landscape().size_y(),
                            g_core != nullptr ? g_core->minimap_border : 0, x, z, u, v, side);
    return true;
}

// The controls as setup_minimap found them, while their hooks say they
// are alive.
gui_masked_picture_c* game_form_map_c::radar() const {
    return radar_.get<gui_frameobject_c>() != nullptr ? radar_kind_ : nullptr;
}
gui_picture_c* game_form_map_c::radar_pointer() const {
    return radar_pointer_.get<gui_frameobject_c>() != nullptr ? radar_pointer_kind_ : nullptr;
}
gui_picture_c* game_form_map_c::compass() const { return compass_.get<gui_frameobject_c>() != nullptr ? compass_kind_ : nullptr; }

gui_frameobject_c* game_form_map_c::look_up_control(held_control_s& held, const char* name) {
    gui_frameobject_c* control = held.hook.get<gui_frameobject_c>();
    if (control != nullptr || frame == nullptr) return control;
    if (held.missed_in == frame && held.missed_stamp == frame->objects_stamp()) return nullptr;
    control = rdr_control_of(frame, name);
    held.cast_from = nullptr;
    if (control != nullptr) {
        held.hook.set_target(control);
        held.missed_in = nullptr;
    } else {
        held.missed_in = frame;
        held.missed_stamp = frame->objects_stamp();
    }
    return control;
}

void game_form_map_c::setup_minimap() {
    if (g_core == nullptr || g_core->session == nullptr || g_core->session->current_location() == nullptr) return;
    auto* pointer = dynamic_cast<gui_picture_c*>(rdr_control_of(frame, "ukazatel"));
    if (pointer == nullptr) rdr_conversion_failed(__LINE__);
    auto* rose = dynamic_cast<gui_picture_c*>(rdr_control_of(frame, "kompas"));
    if (rose == nullptr) rdr_conversion_failed(__LINE__);
    auto* map_picture = dynamic_cast<gui_masked_picture_c*>(rdr_control_of(frame, "radar"));
    if (map_picture == nullptr) rdr_conversion_failed(__LINE__);
    radar_pointer_.set_target(pointer);
    compass_.set_target(rose);
    radar_.set_target(map_picture);
    radar_pointer_kind_ = pointer;
    compass_kind_ = rose;
    radar_kind_ = map_picture;
    // A location entered (again): its angle and the hero's radius are read
    // anew.
    radar_values_.hero.clear();
    radar_values_.location.clear();
    radar_view_ = {};
    const char* location = g_core->session->current_location_name();
    const std::string picture = std::string("radar_") + (location != nullptr ? location : "") + ".png";
    const bool loaded = map_picture->set_image(picture.c_str());
    rdr_set_shown(rdr_control_of(frame, "minimap_zaglushka"), !loaded);
    rdr_set_shown(map_picture, loaded);
    rdr_set_shown(pointer, loaded);
    update_minimap();
}

inline float game_form_map_c::radar_radius_of(atom_c* hero) {
    if (radar_values_.hero.target != hero || radar_values_.hero_definition != hero->definition()) {
        radar_values_.radius = hero->get_main_float("radar_radius", 16.0f);
        radar_values_.hero.set_target(hero);
        radar_values_.hero_definition = hero->definition();
    }
    return radar_values_.radius;
}

inline float game_form_map_c::radar_angle_of(game_location_c* location) {
    return radar_values_.location.target == location ? radar_values_.angle : read_radar_angle(location);
}

float game_form_map_c::read_radar_angle(game_location_c* location) {
    radar_values_.angle = rdr_radar_angle(g_core->session->current_location_name());
    radar_values_.location.set_target(location);
    return radar_values_.angle;
}

CamCtl_c* game_form_map_c::active_camera_controller() { return rdr_active_controller(); }

void game_form_map_c::update_minimap() { update_minimap(rdr_active_controller(), game_config()); }

void game_form_map_c::update_minimap(CamCtl_c* controller, const game_config_c& config) {
    game_location_c* current =
        g_core != nullptr && g_core->session != nullptr ? g_core->session->current_location() : nullptr;
    if (current == nullptr) return;
    game_location_map_c* location = map_screen::as_map_location(current);
    if (location == nullptr) rdr_conversion_failed(__LINE__);
    UI_Game_c* ui = game_ui();
    const std::uint32_t pause = ui != nullptr ? ui->pause_flags : 0u;
    bool shown = (pause & rdr_kPauseRadarShown) != 0;
    atom_c* hero = rdr_hero_atom();
    gui_masked_picture_c* map_radar = radar();
    gui_picture_c* rose = compass();
    gui_picture_c* pointer = radar_pointer();
    if (hero != nullptr && map_radar != nullptr) {
        const float radius = radar_radius_of(hero);
        const std::int32_t size_x = location->landscape().size_x();
        const std::int32_t size_y = location->landscape().size_y();
        const std::int32_t border = g_core->minimap_border;
        const float spot_x = g_core->hero_spot[0];
        const float spot_z = g_core->hero_spot[2];
        radar_view_s& last = radar_view_;
        // Compared as values: a NaN never matches, so it is always set.
        if (map_radar != last.radar || map_radar->image() != last.image || size_x != last.size_x ||
            size_y != last.size_y || border != last.border || !(spot_x == last.spot_x) ||
            !(spot_z == last.spot_z) || !(radius == last.radius)) {
            float u = 0.0f, v = 0.0f, side = 0.0f;
            map_screen::radar_point(size_x, size_y, border, spot_x, spot_z, u, v, side);
            map_radar->set_centre(u, v, side);
            // A radius or a map without size keeps the zoom it had.
            const float inner = 16.0f * static_cast<float>(std::max(size_x, size_y)) - 1.0f;
            if (radius != 0.0f && inner != 0.0f) map_radar->set_zoom(0.5f * side * side / (inner * radius));
            last = {map_radar, map_radar->image(), size_x, size_y, border, spot_x, spot_z, radius};
        }
        const float angle = radar_angle_of(current);
        client_c* mover = hero_movement_client();
        const float heading = mover != nullptr ? mover->angle : 0.0f;
        if (!config.RotateRadar) {
            map_radar->set_angle(-angle);
            if (rose != nullptr) rose->set_angle(0.0f);
            if (pointer != nullptr) pointer->set_angle(heading + rdr_kPi + angle);
            shown = true;
        } else if ((pause & rdr_kPauseRadarShown) == 0) {
            if (auto* camera = rdr_controller_as<CamCtl_LookAtLocalHero_c>(controller)) {
                map_radar->set_angle(camera->yaw);
                if (pointer != nullptr) pointer->set_angle(heading - camera->yaw + rdr_kPi);
                if (rose != nullptr) rose->set_angle(-camera->yaw - angle);
                shown = true;
            }
        }
    }
    rdr_set_shown(held_control(placeholder_, "minimap_zaglushka"), !shown);
    rdr_set_shown(pointer != nullptr ? pointer : held_control(pointer_by_name_, "ukazatel"), shown);
    rdr_set_shown(map_radar, shown);
}

void game_form_map_c::rotate_panel() { rotate_panel(rdr_active_controller(), game_config()); }

void game_form_map_c::rotate_panel(CamCtl_c* controller, const game_config_c& config) {
    if (config.disable_3d_mainpanel) return;
    auto* camera = rdr_controller_as<CamCtl_LookAtLocalHeroParent_c>(controller);
    if (camera == nullptr) return;
    // The hero camera keeps one yaw: its heading.
    const float heading = camera->yaw;
    const float dt = static_cast<float>(g_core != nullptr ? g_core->frame_dt : 0.0);
    gui_frameobject_c* control = held_control(panel_, "panel");
    if (control != panel_.cast_from) {
        panel_.cast_from = control;
        panel_.as_kind = dynamic_cast<gui_picture_c*>(control);
    }
    map_screen::panel_turn_s& turn = map_screen::panel_turn();
    rdr_turn_panel(turn, heading, dt);
    auto* panel = static_cast<gui_picture_c*>(panel_.as_kind);
    if (panel == nullptr) return;
    // The angle itself, as a rotation by its cosine and sine would give it;
    // worked out again only for another turn's angle, and drawn again only
    // on a control that does not hold it.
    panel_step_s& step = panel_step_;
    const std::uint32_t shown = std::bit_cast<std::uint32_t>(turn.shown);
    if (step.valid && shown == step.shown && panel == step.control &&
        std::bit_cast<std::uint32_t>(panel->angle()) == step.drawn)
        return;
    const float angle = rdr_wrapped_angle(turn.shown);
    panel->set_angle(angle);
    step = {panel, shown, std::bit_cast<std::uint32_t>(angle), true};
}

minimap_mark_control_c* game_form_map_c::create_minimap_mark(void* atom, std::uint32_t size, std::uint32_t kind) {
    gui_masked_picture_c* map_radar = radar();
    if (map_radar == nullptr || frame == nullptr || size >= MINIMAP_OFF || kind >= MINIMAP_OFF) return nullptr;
    auto* mark = new radar_mark_c(*this, static_cast<atom_c*>(atom), size, kind);
    mark->set_name("minimap_mark");
    frame->insert_object_before(mark, map_radar);
    return mark;
}

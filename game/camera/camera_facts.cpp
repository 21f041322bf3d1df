/*
 * Answers what the cameras need to know about the rest of the game: open forms, settings, the
 * hero's motion, the board's axes and collisions. The UI and the location are looked up again on
 * each call instead of being kept, since either may be absent; a missing one mostly gives a
 * neutral answer, such as false or defaults. Callers reach all this through camera_facts(), which
 * gives the installed object or the built-in one.
 */
#include "game/camera/camera_facts.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/current_world.h"
#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_hero.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/client_automoved.h"
#include "game/atoms/client_hero.h"
#include "game/core/form_processing.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/location/game_location.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {
camera_facts_c g_default_facts;
camera_facts_c* g_facts = nullptr;

game_location_c* current_location() {
    if (g_core == nullptr || !g_core->session) return nullptr;
    return g_core->session->current_location();
}
}  // namespace

game_ui_port_c* camera_facts_c::game_ui() {
    if (!GameUiExists() || g_core == nullptr) return nullptr;
    return g_core->ui.get();
}

// Undoes mark_action_camera. No list of marked atoms is kept, so the whole current location is
// swept; the atoms' other flags stay.
void camera_facts_c::clear_action_camera_marks() {
    game_location_c* location = current_location();
    if (location == nullptr) return;
    for (atom_c* atom = location->first_atom(); atom != nullptr; atom = location->next_atom(atom))
        atom->flags &= ~ATOM_NEVER_DIM;
}

void camera_facts_c::emit_flying_texts() {
    game_ui_port_c* ui = game_ui();
    if (ui == nullptr) return;
    if (arena_form_port_c* form = ui->get_arena_form()) form->emit_flying_texts();
}

camera_options_s camera_facts_c::options() {
    // Without a config the caller gets the structure's own defaults. The result is a copy, so a
    // changed setting shows at the next call.
    camera_options_s out;
    if (const game_config_c* config = g_game_config()) {
        out.AutoCamera = config->AutoCamera;
        out.map_camera_sens_x = config->map_camera_sens_x;
        out.map_camera_sens_y = config->map_camera_sens_y;
        out.map_camera_wheel_sens = config->map_camera_wheel_sens;
        out.map_camera_dist_sens = config->map_camera_dist_sens;
        out.arena_camera_sens_x = config->arena_camera_sens_x;
        out.arena_camera_sens_y = config->arena_camera_sens_y;
        out.arena_camera_wheel_sens = config->arena_camera_wheel_sens;
        out.cl_uncam = config->cl_uncam;
    }
    return out;
}

bool camera_facts_c::input_locked() {
    game_ui_port_c* ui = game_ui();
    // Locked while the lock count is above 0 or the cutscene player has a target. Without a UI
    // nothing is locked.
    return ui != nullptr && (ui->scenario_locks > 0 || ui->cutscene_player.target != nullptr);
}

bool camera_facts_c::has_blocking_form() {
    game_ui_port_c* ui = game_ui();
    return ui != nullptr && ui->has_blocking_form();
}

bool camera_facts_c::building_camera_locked() {
    game_ui_port_c* ui = game_ui();
    return ui != nullptr && (ui->building_form_state() & game_ui_port_c::kBuildingCameraLock) != 0;
}

// From the active form down the chain of forms that take input instead of
// the one before. A form may answer itself (the passive top form) and a
// damaged stack could cycle, so the walk ends at a repeat or after 64 forms.
bool camera_facts_c::buy_form_open() {
    game_ui_port_c* ui = game_ui();
    if (ui == nullptr) return false;
    game_form_c* seen[64];
    std::size_t count = 0;
    // Each step asks which form blocks the present one, so a buying form is found even when it is
    // not the active form itself.
    for (game_form_c* form = ui->get_active_form(); form != nullptr && count < std::size(seen);
         form = ui->get_blocking_form(form)) {
        if (std::find(seen, seen + count, form) != seen + count) break;
        seen[count++] = form;
        // A prefix test: "buy_from_x" counts and "buy_form" does not. The 8 is the prefix's length
        // and must change with it.
        if (std::strncmp(form->description_name(), "buy_from", 8) == 0) return true;
    }
    return false;
}

// The request is a bit on the map form. Reading it does not use it up; it stays set until
// clear_auto_camera drops it.
bool camera_facts_c::auto_camera_requested() {
    game_ui_port_c* ui = game_ui();
    map_form_port_c* map = ui != nullptr ? ui->get_map_form() : nullptr;
    return map != nullptr && (map->form_flags & map_form_port_c::kAutoCamera) != 0;
}

void camera_facts_c::clear_auto_camera() {
    game_ui_port_c* ui = game_ui();
    if (map_form_port_c* map = ui != nullptr ? ui->get_map_form() : nullptr) map->form_flags &= ~map_form_port_c::kAutoCamera;
}

bool camera_facts_c::map_form_exists() {
    game_ui_port_c* ui = game_ui();
    return ui != nullptr && ui->get_map_form() != nullptr;
}

// config.txt's "camera_eye_radius", 3 without it.
float camera_facts_c::camera_eye_radius() {
    if (const servlib::bp_str_t* value = game_config().config_table().get_par(u"camera_eye_radius"))
        return value->to_float();
    return 3.0f;
}

// Tells whether the battle form exists; whether another form covers it is not looked at.
bool camera_facts_c::arena_form_active() {
    game_ui_port_c* ui = game_ui();
    return ui != nullptr && ui->get_arena_form() != nullptr;
}

bool camera_facts_c::hero_mover(float& heading, float& speed) {
    // The outputs are written only when the answer is true, so a caller must not read them after
    // false.
    if (g_core == nullptr || g_core->hero_atom == nullptr) return false;
    auto* hero = static_cast<atom_hero_c*>(g_core->hero_atom);
    if (hero->client() == nullptr) return false;
    client_hero_c* client = hero->hero_client();
    // A hero without any client is an ordinary false above, but a client that gives no hero client
    // stops the game.
    if (client == nullptr) FatalError("NULL pointer conversion: %s:%i", "camera", __LINE__);
    // Aboard, the boat moves and the hero is carried, so heading and speed come from the boat.
    // With the flag set but no boat there is no answer.
    if ((client->flags & CLIENT_ABOARD) != 0) {
        client_boat_c* boat = client->get_boat();
        if (boat == nullptr) return false;
        heading = boat->angle;
        speed = boat->speed;
        return true;
    }
    heading = hero->angle_z();
    speed = client->speed;
    return true;
}

bool camera_facts_c::eye_collides(const float eye[4], float radius) {
    auto* world = dynamic_cast<ColWorld_c*>(g_currentColWorld);
    // Without a collision world of this type nothing collides, and the camera is not held back.
    if (world == nullptr) return false;
    ColFilter_t filter;
    filter.classMask = 0;
    if (g_core != nullptr)
        filter.classMask = g_core->scene_masks.acamcoll | g_core->scene_masks.scamcoll | g_core->scene_masks.landobject;
    filter.partMask = 0xffffff9fu;
    filter.include = 0xffffe01fu;
    filter.exclude = 0x800u;
    BoundSphere_t sphere{{eye[0], eye[1], eye[2], 1.0f}, radius};
    return world->OverlapSphere(nullptr, &filter, &sphere);
}

bool camera_facts_c::board_axes(float world_to_board[4], float board_to_world[4]) {
    game_location_c* location = current_location();
    if (location == nullptr) return false;
    auto* arena = dynamic_cast<game_location_arena_c*>(location);
    // A current location that is not a battle is fatal here, so this may be asked only in battle
    // or with no location at all. The arena_layout method tests the location's flag first and
    // simply answers false.
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", "camera", __LINE__);
    for (int k = 0; k < 4; ++k) {
        // The two matrices must undo each other: the battle camera turns an offset into board
        // axes, clamps it and turns it back.
        world_to_board[k] = arena->board->inverse_rotation[k];
        board_to_world[k] = arena->board->rotation[k];
    }
    return true;
}

bool camera_facts_c::arena_layout(std::int32_t& shape) {
    game_location_c* location = current_location();
    if (location == nullptr || (location->flags & LOCATION_ARENA) == 0) return false;
    auto* arena = dynamic_cast<game_location_arena_c*>(location);
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", "camera_selector", __LINE__);
    shape = arena->ashape;
    return true;
}

// The board's side bits 1 and 2 are the player's and the computer's.
std::int32_t camera_facts_c::battle_side(atom_c* atom) {
    // A null atom and an atom whose client is no battle unit both end as 2, neither side.
    auto* unit = atom != nullptr ? dynamic_cast<client_arena_actor_c*>(atom->client()) : nullptr;
    if (unit == nullptr) return 2;
    const std::uint32_t side = unit->get_belligerent();
    // Maps the bits to indices: 1 gives 0, 2 gives 1, and anything else, such as 0 or both bits
    // (3), gives 2.
    return side == 1 ? 0 : side == 2 ? 1 : 2;
}

const char* camera_facts_c::atom_name(atom_c* atom) { return atom != nullptr ? atom->name().c_str() : ""; }

// The atom must not be null here, unlike in atom_name and mark_action_camera.
void camera_facts_c::atom_frame(atom_c* atom, float position[4], float matrix[16]) {
    atom->get_position(position);
    const float* m = atom->get_matrix();
    // Without a matrix the identity is given: k % 5 is 0 just for elements 0, 5, 10 and 15, the
    // diagonal.
    for (int k = 0; k < 16; ++k) matrix[k] = m != nullptr ? m[k] : (k % 5 == 0 ? 1.0f : 0.0f);
}

void camera_facts_c::mark_action_camera(atom_c* atom) {
    // The mark stays on the atom until clear_action_camera_marks sweeps the location.
    if (atom != nullptr) atom->flags |= ATOM_NEVER_DIM;
}

camera_facts_c& camera_facts() { return g_facts != nullptr ? *g_facts : g_default_facts; }
// Null brings the built-in object back. The pointer is not owned, so the object must live until it
// is replaced.
void set_camera_facts(camera_facts_c* facts) { g_facts = facts; }

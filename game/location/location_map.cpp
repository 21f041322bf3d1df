/*
 * Runs the adventure map from loading to leaving: it reads the map's own keys, places the hero,
 * follows the mouse pick and removes atoms. Loading fills the hero start and default arena, enter
 * then turns the start into an atom, a logic unit and a server client, and the per-frame methods
 * work on whatever the base class has picked. Hover state, the walking clients and the landing
 * marker live in the map object, while the view point and two installed callbacks are shared by
 * the whole process. Changes to the server's clients go out as commands, which run directly when
 * there is no logic server.
 */
#include "game/location/location_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/particles/scenefx/scene_particles.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/atoms/atom_army.h"
#include "game/atoms/atom_platform.h"
#include "game/atoms/client_hero.h"
#include "game/core/app_state.h"
#include "game/core/debug_draw.h"
#include "game/core/key_state.h"
#include "game/core/settings.h"
#include "game/location/engine_world.h"
#include "game/location/passfield.h"
#include "platform/d3d9_base/d3dx_math.h"
#include "game/atoms/atom_hero.h"
#include "game/atoms/atom_npc.h"
#include "game/atoms/client_automoved.h"
#include "game/core/game_ui_port.h"
#include "game/atoms/server_command.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/location_data.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"

namespace {

// Both callbacks may stay null: saving then falls back on the stored view point, and binding gives
// no location data.
map_view_point_source_t g_map_view_source = nullptr;
map_data_binder_t g_map_data_binder = nullptr;
float g_saved_view[2] = {0.0f, 0.0f};

}  // namespace

void set_map_view_point_source(map_view_point_source_t source) { g_map_view_source = source; }
void set_saved_map_view_point(float x, float y) {
    g_saved_view[0] = x;
    g_saved_view[1] = y;
}
void saved_map_view_point(float& x, float& y) {
    x = g_saved_view[0];
    y = g_saved_view[1];
}
void set_map_data_binder(map_data_binder_t binder) { g_map_data_binder = binder; }

game_location_map_c::game_location_map_c(session_port_c* owner_in) : game_location_c(owner_in, true) {
    kind_name = servlib::str_c("map");
}

game_location_map_c::~game_location_map_c() {
    flags |= LOCATION_DESTROYING;
    // The atoms (and their clients) go after this map's own members: the
    // clients must not reach back into the list then.
    for (client_automoved_c* walker : walkers_) walker->forget_location();
    walkers_.clear();
    drop_pending_object();
    hovered_.clear();
}

void game_location_map_c::add_walker(client_automoved_c* client) {
    // Null and repeated clients are ignored, so callers may register freely. A client listed twice
    // would take two places in the refresh window of takt.
    if (client == nullptr || std::find(walkers_.begin(), walkers_.end(), client) != walkers_.end()) return;
    if (walkers_.size() == walkers_.capacity()) walkers_.reserve(walkers_.capacity() + 128);
    walkers_.push_back(client);
}

void game_location_map_c::remove_walker(client_automoved_c* client) {
    const auto it = std::find(walkers_.begin(), walkers_.end(), client);
    // Erasing rather than swapping with the last entry keeps the order that takt's index window
    // walks through.
    if (it != walkers_.end()) walkers_.erase(it);
}

location_data_c* game_location_map_c::bind_location_data() {
    location_data_c* data = g_map_data_binder != nullptr ? g_map_data_binder(this) : nullptr;
    // The back reference is set on each bind, so data that served an earlier map object points to
    // this one from now on.
    if (data != nullptr) data->location = this;
    return data;
}

// Leaves the map in a fixed order: capture the state, mark the map as left, collect the dying,
// hide the hover, remove them, drop the marker, then let the base finish. The capture therefore
// runs while the dying atoms are still listed.
void game_location_map_c::deactivate() {
    if (GameUiExists())
        if (location_data_c* data = get_location_data()) data->capture(this, 0);
    flags |= LOCATION_LEFT;
    // Characters, then armies, that are dying, fading or waiting for their
    // death leave with the map rather than finish their death later.
    constexpr std::uint32_t kNpcKind = 6;
    // The kind numbers must agree with the casts in the loop: kind 6 has to be an atom_npc_c and
    // kind 3 an atom_army_c, or the map stops with a fatal error.
    constexpr std::uint32_t kArmyKind = 3;
    // The atoms are gathered first and removed afterwards, because removing one during the walk
    // would pull the kind_next link out from under the loop.
    std::vector<atom_c*> dying;
    for (const std::uint32_t kind : {kNpcKind, kArmyKind})
        for (atom_c* atom = atom_list_head(kind); atom != nullptr; atom = atom->kind_next) {
            atom_map_actor_c* actor = nullptr;
            if (kind == kNpcKind)
                actor = dynamic_cast<atom_npc_c*>(atom);
            else
                actor = dynamic_cast<atom_army_c*>(atom);
            if (actor == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
            const std::uint32_t life = actor->life_state();
            if (life == SPECIAL_DYING || life == SPECIAL_FADING || (actor->state & SPECIAL_DEATH_PENDING) != 0)
                dying.push_back(atom);
        }
    // This also covers a hovered atom that is not dying and so stays in the map; remove_atom would
    // hide the infobox only for the atoms it removes.
    hide_hovered();
    for (atom_c* atom : dying) remove_atom(atom, true);
    drop_pending_object();
    game_location_c::deactivate();
}

bool game_location_map_c::load_root(const servlib::storage_folder_c& root, std::uint32_t load_flags) {
    // A missing base folder is not an error and only skips the base loader. A base loader that
    // fails ends the load before any of the map's own keys are read.
    if (const servlib::storage_item_base_c* base = root.find_item("game_location_c"))
        if (!load(base, root, load_flags, nullptr)) return false;
    const servlib::storage_folder_c* path_folder = root.find_folder("paths");
    // An empty folder stands in for a missing one, so the path set goes through its loader either
    // way.
    paths.load(path_folder != nullptr ? *path_folder : servlib::storage_folder_c());
    default_arena = root.get_str("defarena");
    hero_tag = root.get_str("hero");
    hero_position[0] = hero_position[1] = 0.0f;
    if (const servlib::storage_item_base_c* pos = root.find_item("heropos")) {
        // The value counts only as a raw file item of exactly two floats; otherwise the zeros set
        // above remain. The second float is the world z, not a height: enter takes the height from
        // the ground.
        std::uint32_t size = 0;
        const void* data = pos->kind() == servlib::storage_kind_file
                               ? static_cast<const servlib::storage_file_c*>(pos)->get_data(size)
                               : nullptr;
        if (data != nullptr && size == 8) std::memcpy(hero_position, data, 8);
    }
    hero_angle = root.get_float("heroang", 0.0f);
    return true;
}

bool game_location_map_c::save_current(servlib::storage_folder_c& save_folder) {
    servlib::storage_folder_c* curloc = write_curloc(save_folder);
    float x = 0.0f, y = 0.0f;
    // The installed source may also refuse by returning false, and then the last stored view point
    // is written instead, so both keys are present in each save.
    if (g_map_view_source == nullptr || !g_map_view_source(x, y)) saved_map_view_point(x, y);
    curloc->add(new servlib::storage_float_c("bmx", x));
    curloc->add(new servlib::storage_float_c("bmy", y));
    return true;
}

// ---- hero placement ----------------------------------------------------------------------------

namespace location_map_impl {

// The units switched off (then on) while they were not taking part: those
// that take part now (active here, or in no location) and stand for a map
// object switch it and leave their list; the others wait in it.
void apply_unit_switches(lu_storage_c* units) {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    server_session_data_c* data = server != nullptr ? server->session_data() : nullptr;
    if (data == nullptr || units == nullptr) return;
    // The off list is handled before the on list, so a unit that is named in both and takes part
    // now ends up switched on.
    for (const bool off : {true, false}) {
        std::vector<std::string>* list = data->unit_switches(off);
        if (list == nullptr) continue;
        // The index moves on only past entries that must wait. After an erase the next entry
        // slides into the same place: with a, b, c and b switched at index 1, c is looked at next,
        // again at index 1.
        for (std::size_t i = 0; i < list->size();) {
            logic_unit_c* unit = units->find_by_id((*list)[i].c_str(), false);
            const std::uint32_t f = unit != nullptr ? unit->flags() : 0u;
            const bool takes_part = unit != nullptr && (f & (logic_unit_c::kRemoved | logic_unit_c::kTemplate)) == 0 &&
                                    ((f & logic_unit_c::kAlwaysActive) != 0 || unit->location().length() == 0);
            // The client is asked for only when the unit takes part and is bound. A unit that is
            // unknown, unbound or without an atom keeps its entry for a later entry into the map.
            client_c* client = takes_part && (f & logic_unit_c::kBound) != 0 ? unit->client() : nullptr;
            if (client == nullptr || client->atom == nullptr) {
                ++i;
                continue;
            }
            client->atom->set_offline(off);
            list->erase(list->begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

// A UTF-16 text into the unit's variable of that name (made when missing).
void set_unit_text(logic_unit_c* unit, const char* name, const std::u16string& text) {
    logic_var_c* var = unit->vars().find(name);
    if (var == nullptr) {
        auto made = std::make_unique<logic_var_c>(servlib::storage_name_t(name), 0);
        // The raw pointer is taken before ownership moves into the unit's variables. The move
        // hands over the same object, so the pointer is still good for setting the text below.
        var = made.get();
        unit->vars().add(std::move(made));
    }
    var->set_wstr(unit, servlib::storage_wstr_t(text.c_str()));
}

}  // namespace location_map_impl

// Places the hero in stages: choose a tag and a start, find the definition, create and position
// the atom, add it to the map, bind a logic unit, register with the server, start. A failure after
// the atom has joined the map takes it out again through remove_atom.
void game_location_map_c::enter(const char* entry) {
    lu_storage_c* units = owner != nullptr ? owner->units() : nullptr;
    // Waiting unit switches are applied for any entry, including those that place no hero.
    location_map_impl::apply_unit_switches(units);
    if (entry == nullptr || std::strcmp(entry, "hero") != 0) return;
    if (GameUiExists() && g_core->ui->hero_selection < 0) g_core->ui->hero_selection = 1;
    // This replaces the tag that load_root read from the map file. When a model name is found, the
    // start position and angle from the file stay in force.
    hero_tag = atom_hero_c::get_model_name(true);
    if (hero_tag.length() == 0) {
        // No class names a hero: the game's default hero at the first portal.
        hero_tag = g_core != nullptr ? g_core->hero_atom_name : servlib::str_c();
        const logic_unit_c* portal = units != nullptr ? units->first_portal_unit() : nullptr;
        if (portal != nullptr) {
            // The unit's position is x, height, z, so index 2 fills the second coordinate of the
            // start and the height is left out.
            hero_position[0] = portal->position()[0];
            hero_position[1] = portal->position()[2];
            const client_c* client = portal->client();
            hero_angle = client != nullptr ? client->angle : 0.0f;
        } else {
            DAchtung("Hero not defined");
            hero_position[0] = hero_position[1] = 0.0f;
            hero_angle = 0.0f;
        }
    }
    servlib::storage_folder_c* definition =
        g_core != nullptr && hero_tag.length() != 0 ? g_core->find_atom_data(hero_tag.c_str()) : nullptr;
    if (definition == nullptr) return;
    // Definition and tag change together, and only when the special definition is really found. A
    // special name that leads nowhere leaves the ordinary hero in place.
    if ((flags & LOCATION_SPECIAL_HERO) != 0)
        if (const servlib::storage_folder_c* main = definition->find_folder("main")) {
            const servlib::str_c special = main->get_str("specialhero");
            if (servlib::storage_folder_c* other =
                    special.length() != 0 ? g_core->find_atom_data(special.c_str()) : nullptr) {
                definition = other;
                hero_tag = special;
            }
        }

    atom_c* atom = atom_c::create(this, new_uid(), hero_tag, definition, nullptr, nullptr, nullptr);
    if (atom == nullptr) return;
    auto* client = dynamic_cast<client_automoved_c*>(atom->client());
    if (client == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    const float x = hero_position[0];
    const float z = hero_position[1];
    const servlib::storage_folder_c* main = definition->find_folder("main");
    // Scale, angle and position are set before add_atom, so the atom joins the map already
    // standing at its start. A definition without "spawnscale" gives a scale of 1.
    client->scale = main != nullptr ? main->get_float("spawnscale", 1.0f) : 1.0f;
    client->set_angle(hero_angle, true);
    client->set_position3(x, z, ground_height(x, z, false));
    // From here on the atom belongs to the map's lists, so every early return below has to call
    // remove_atom first.
    add_atom(atom, nullptr);

    const logic_unit_c* model = units != nullptr ? units->find_by_name("hero") : nullptr;
    if (model == nullptr) {
        DAchtung("Hero logic unit not found");
        remove_atom(atom, true);
        return;
    }
    logic_unit_c* unit = units->create_dynamic_unit(*model, name.c_str(), "@hero");
    if (unit == nullptr) {
        remove_atom(atom, true);
        return;
    }
    client->bind_unit(unit);
    client->on_logic_unit(unit);
    unit->poll_qchange_traps();
    unit->add_experience(0);
    // What the player entered for the new game.
    if (GameUiExists()) {
        const game_ui_port_c::new_game_s& chosen = g_core->ui->new_game;
        location_map_impl::set_unit_text(unit, "name", chosen.name);
        location_map_impl::set_unit_text(unit, "nickname", chosen.nickname);
        location_map_impl::set_unit_text(unit, "petname", chosen.petname);
        unit->set_var_int("heraldic", chosen.heraldic);
    }

    // The command sits on the stack and its result is read right after the call, so
    // execute_command must have finished with it when it returns.
    cmd_server_addclient_c add(client, this);
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
        server->execute_command(&add);
    else
        add.execute();
    // Results 0 to 5 count as success, and anything from 6 up means the hero was not taken.
    if (add.result >= 6) {
        DAchtung("Hero not added to server!");
        remove_atom(atom, true);
        return;
    }
    // Starting comes last, once the unit is bound and the server has accepted the client.
    atom->start(0);
}

void game_location_map_c::rancor_set_false(std::uint32_t uid) {
    if (auto it = rancor_.find(uid); it != rancor_.end()) it->second = false;
}

bool game_location_map_c::rancor_set_true(std::uint32_t uid) {
    // Indexing creates a missing entry as false, so the first call for an army reports a change.
    // Calling twice in a row gives true, then false; after rancor_set_false the next call gives
    // true again.
    bool& entry = rancor_[uid];
    const bool changed = !entry;
    entry = true;
    return changed;
}

bool game_location_map_c::rancor(std::uint32_t uid) const {
    // The look-up uses find so that asking about an unknown army answers false without adding an
    // entry.
    const auto it = rancor_.find(uid);
    return it != rancor_.end() && it->second;
}

// ---- the map screen's per-frame services --------------------------------------------------------

namespace location_map_impl {

constexpr std::uint32_t kBridgeKind = 11;
constexpr std::uint32_t kPlatformKind = 16;

// Hides the atom's infobox; an atom without one is reported.
void hide_infobox_of(atom_c* atom) {
    if (atom->has_infobox())
        atom->show_infobox(false);
    else
        DAchtung("Atom has no infobox: %s:%u", atom->name().c_str(), atom->uid());
}

}  // namespace location_map_impl

void game_location_map_c::hide_hovered() {
    atom_c* atom = hovered_.get<atom_c>();
    if (atom == nullptr) return;
    location_map_impl::hide_infobox_of(atom);
    // The atom is withdrawn from the pick while the local pointer still names it; only then is the
    // hook emptied.
    clear_picked_atom(atom);
    hovered_.clear();
}

void game_location_map_c::clear_hover_infobox() { hide_hovered(); }

bool game_location_map_c::update_hover_infobox() {
    // The picked atom counts only while the hit flag is raised; without the flag the frame is
    // treated as having no pick.
    atom_c* picked = (flags & LOCATION_PICK_HIT) != 0 ? picked_atom() : nullptr;
    if (picked == nullptr) {
        hide_hovered();
        return false;
    }
    atom_c* hovered = hovered_.get<atom_c>();
    if (hovered != nullptr && hovered != picked) {
        // Only the infobox is hidden here. hide_hovered would also withdraw the atom from the
        // pick, which is not wanted when the hover merely passes to another atom.
        location_map_impl::hide_infobox_of(hovered);
        hovered_.clear();
    }
    // An atom that is already hovered is not shown again, and one without an infobox is never
    // hooked, so hovered_ only takes atoms that had an infobox at that moment.
    if (hovered_.get<atom_c>() != picked && picked->has_infobox()) {
        picked->show_infobox(true);
        hovered_.set_target(picked);
    }
    return false;
}

void game_location_map_c::remove_atom(atom_c* atom, bool delete_it) {
    // Hover and server are dealt with before the base call, since the base may delete the atom and
    // both steps still need it or its client.
    if (atom != nullptr && atom == hovered_.get<atom_c>()) hide_hovered();
    if (atom != nullptr && GameUiExists())
        if (auto* client = dynamic_cast<client_c*>(atom->client())) {
            cmd_server_delclient_c del(client, this);
            if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
                server->execute_command(&del);
            else
                del.execute();
        }
    game_location_c::remove_atom(atom, delete_it);
}

void game_location_map_c::activate(std::uint32_t load_flags) {
    // The left bit that deactivate raised is cleared before the base activates, so the base
    // already sees the map as entered again.
    flags &= ~LOCATION_LEFT;
    game_location_c::activate(load_flags | LOCATION_LOAD_PLACE_VIEW);
    if (!GameUiExists()) return;
    // A hero that was walking somewhere stops where it stands.
    atom_c* hero = atom_list_head(ATOM_KIND_HERO);
    client_base_c* base = hero != nullptr ? hero->client() : nullptr;
    auto* client = dynamic_cast<client_c*>(base);
    // A missing hero, a missing client and a client of another class all arrive here as null,
    // because a dynamic_cast of null gives null; one test covers them.
    if (client == nullptr || (client->flags & CLIENT_WALKING) == 0) return;
    auto* walker = dynamic_cast<client_automoved_c*>(client);
    if (walker == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    cmd_server_actor_break_path_c stop(walker);
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
        server->execute_command(&stop);
    else
        stop.execute();
}

void game_location_map_c::takt(bool update, bool full) {
    // The developer's map keeps the core's bit 5 of its second word raised.
    if (g_core != nullptr && developer_mode()) g_core->flags |= 0x20;
    const std::int32_t n = static_cast<std::int32_t>(walkers_.size());
    if (full && n > 0) {
        const double dt = g_core != nullptr ? g_core->frame_dt : 0.0;
        // The share of clients grows with the frame time. With 50 clients and a 16 ms frame, 1000
        // * 0.016 * 50 / 273 is 2.93, so 3 are flagged and a full round takes 17 frames, or 272
        // ms. The lower limit of 1 keeps the round moving on very short frames.
        const std::int32_t k = std::clamp(static_cast<std::int32_t>(std::lround(1000.0 * dt * n / 273.0)), 1, n);
        // The stored position may be the initial -1 or lie past the end after clients have left
        // the list; both start again at 0.
        const std::int32_t start = refresh_window[1] >= 0 && refresh_window[1] < n ? refresh_window[1] : 0;
        for (std::int32_t i = 0; i < k; ++i) walkers_[static_cast<std::size_t>((start + i) % n)]->flags |= CLIENT_INTERACT_DUE;
        refresh_window[0] = start;
        // The window wraps around: with 50 clients, a start of 48 and 3 to flag, entries 48, 49
        // and 0 are marked and the next window begins at 1.
        refresh_window[1] = (start + k) % n;
    }
    // The base steps last, so the flags raised above are already set when it runs.
    game_location_c::takt(update, full);
}

void game_location_map_c::update_view_center(const float* eye) {
    game_location_c::update_view_center(eye);
    if (g_core == nullptr) return;
    if (GameUiExists() && (g_core->flags & CORE_PASSFIELD_DISPLAY) != 0 && eye != nullptr) {
        // A missing configuration or key leaves the radius at 0, and the ring is still requested
        // with it.
        float radius = 0.0f;
        if (game_config_c* config = g_game_config())
            if (const servlib::bp_str_t* value = config->config_table().get_par(u"descent_area_radius"))
                radius = value->to_float(0.0f);
        debug_draw_ground_ring(g_core->camera_target[0], g_core->camera_target[2], radius, 0xFFFF8080u);
    }
    // The P key (scan code 0x19) shows the way graphs.
    if (developer_mode() && key_held('P')) {
        path_graph_view_s view;
        view.location = this;
        for (std::int32_t i = 0; i < paths.count(); ++i) paths.entry(i)->graph.debug_draw(view);
    }
}

bool game_location_map_c::get_default_view(float position[4], float direction[4]) const {
    // A landscape of 64 by 64 gives the position (512, 1031.5, 499). The direction is not of unit
    // length: (0, -0.5, 1) measures about 1.118.
    position[0] = 8.0f * static_cast<float>(landscape().size_x());
    position[1] = 1031.5f;
    position[2] = 8.0f * static_cast<float>(landscape().size_y()) - 13.0f;
    position[3] = 3.0f;
    direction[0] = 0.0f;
    direction[1] = -0.5f;
    direction[2] = 1.0f;
    direction[3] = 1.0f;
    return true;
}

// Works in two steps: first settle the target point, which for a sailing hero may lie on the
// water, then ask the field whether the hero or its boat can use that point.
const char* game_location_map_c::ground_cursor(const float* point) {
    passfield_c* field = landscape().passfield();
    auto* hero = g_core != nullptr ? static_cast<atom_c*>(g_core->hero_atom) : nullptr;
    if (field == nullptr || hero == nullptr) return "nopath";
    auto* client = dynamic_cast<client_hero_c*>(hero->client());
    if (client == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    float target[3] = {0.0f, 0.0f, 0.0f};
    const bool sailing = (client->flags & CLIENT_ABOARD) != 0;
    if (sailing) {
        float water[3], normal[3];
        const float* o = g_core->pick_ray.origin;
        const float* d = g_core->pick_ray.direction;
        const bool on_water = landscape().pick_water(o, d, water, normal);
        if (point == nullptr && !on_water) return "nopath";
        if (point == nullptr) {
            std::copy(water, water + 3, target);
        } else if (on_water) {
            // The ray can meet both the water and the ground, and the hit nearer to its origin
            // wins. Squared distances suffice for comparing: looking straight down from height
            // 100, water at 10 gives 8100 and the bed at 4 gives 9216, so the water is taken. A
            // tie goes to the ground point.
            const auto dist2 = [o](const float* p) {
                return (p[0] - o[0]) * (p[0] - o[0]) + (p[1] - o[1]) * (p[1] - o[1]) + (p[2] - o[2]) * (p[2] - o[2]);
            };
            const float* nearer = dist2(water) < dist2(point) ? water : point;
            std::copy(nearer, nearer + 3, target);
        } else {
            std::copy(point, point + 3, target);
        }
    } else {
        if (point == nullptr) return "nopath";
        std::copy(point, point + 3, target);
    }
    const passfield_cell_s* cell = field->cell_nearest(target[0], target[2]);
    if (cell == nullptr) return "nopath";
    const passfield_point_s at{target[0], target[2]};
    if (sailing) {
        client_boat_c* boat = client->get_boat();
        atom_c* boat_atom = boat != nullptr ? boat->atom : nullptr;
        // Open water is tested before landing, so a spot the boat itself can enter shows "boat"
        // even if the hero could also step off there.
        if (boat_atom != nullptr && field->can_enter(*cell, *boat_atom)) return "boat";
        if (boat_atom == nullptr) return "nopath";
        // Could the hero step off here and still touch its boat?
        const std::uint32_t layer =
            GameUiExists() ? static_cast<std::uint32_t>(g_core->ui->boat_interaction_layer) : 0u;
        const bool lands = field->can_disembark(*hero, *boat_atom, layer, at.x, at.z);
        return lands ? "anchor" : "nopath";
    }
    // Both tests are needed: the first asks whether the cell admits the hero, the second whether
    // the exact spot is blocked for it.
    if (field->can_enter(*cell, *hero) && !field->is_blocked_at(at, *hero, nullptr)) return "arrow";
    return "nopath";
}

bool game_location_map_c::update_cursor() {
    if (!GameUiExists()) return false;
    const bool hit = (flags & LOCATION_PICK_HIT) != 0;
    float point[3] = {pick_point()[0], pick_point()[1], pick_point()[2]};
    const char* cursor = nullptr;
    servlib::str_c own;
    if (atom_c* picked = hit ? picked_atom() : nullptr) {
        // The infobox is updated before the cursor is chosen, so a bridge or a standing platform
        // can show one although it then counts as ground.
        update_hover_infobox();
        bool ground = picked->kind() == location_map_impl::kBridgeKind;
        if (picked->kind() == location_map_impl::kPlatformKind) {
            auto* platform = dynamic_cast<atom_platform_c*>(picked);
            if (platform == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
            ground = !platform->is_moving();
        }
        if (!ground) {
            own = picked->get_cursor_name();
            g_core->ui->set_map_cursor(own.c_str());
            return true;
        }
        cursor = ground_cursor(point);
    } else {
        hide_hovered();
        // A miss is passed as null rather than as an old pick point. A sailing hero can still get
        // a cursor from it, because ground_cursor tests the water on its own.
        cursor = ground_cursor(hit ? point : nullptr);
    }
    g_core->ui->set_map_cursor(cursor);
    return true;
}

void game_location_map_c::show_landing_marker(const float position[3]) {
    engine_world_c* world = engine_world();
    // The effect is created once and reused by later calls. As long as creation does not succeed,
    // each call reads the configuration and tries again.
    if (landing_marker_ == nullptr) {
        if (world == nullptr) return;
        game_config_c* config = g_game_config();
        const servlib::block_par_c* pointers = config != nullptr ? config->config_table().get_block(u"pointers") : nullptr;
        const servlib::bp_str_t* name = pointers != nullptr ? pointers->get_par(u"landing") : nullptr;
        if (name == nullptr || name->length() == 0) return;
        const servlib::str_c effect(*name);
        landing_marker_ = SceneParticleSystemCreate(effect.c_str());
        if (landing_marker_ == nullptr) return;
        world->AddObject(landing_marker_);
    }
    D3DXMATRIX m;
    platform::D3DXMatrixTranslation(&m, position[0], position[1], position[2]);
    landing_marker_->SetTransform(&m);
    // The world is told of the move only after the new transform is set, so it works with the new
    // place.
    if (world != nullptr) world->MoveObject(landing_marker_);
}

void game_location_map_c::drop_pending_object() {
    if (landing_marker_ == nullptr) return;
    if (engine_world_c* world = engine_world()) world->RemoveObject(landing_marker_);
    // The marker is only taken out of the world, not deleted here. Clearing the pointer makes the
    // next show_landing_marker create a fresh one.
    landing_marker_ = nullptr;
}

servlib::str_c game_location_map_c::arena_at(const float* point) const {
    const passfield_c* field = landscape().passfield();
    if (point != nullptr && field != nullptr) {
        passfield_zone_info_s zone;
        // Zones are looked up in the ground plane, so the height is ignored: the point (120, 7,
        // 45) asks at (120, 45). A zone without an arena tag falls through to the default.
        field->get_zone_info(passfield_point_s{point[0], point[2]}, zone);
        if (zone.arena_tag.length() != 0) return zone.arena_tag;
    }
    return default_arena;
}

servlib::str_c game_location_map_c::area_at(const float* point) const {
    const passfield_c* field = landscape().passfield();
    if (point == nullptr || field == nullptr) return servlib::str_c();
    passfield_zone_info_s zone;
    field->get_zone_info(passfield_point_s{point[0], point[2]}, zone);
    return zone.trigger_text;
}

void game_location_map_c::copy_path(const char* name, path_graph_c& out) const {
    const path_graph_c* graph = name != nullptr ? paths.find(name) : nullptr;
    // The target is overwritten in either case, so nothing from an earlier copy remains when the
    // name is null or unknown.
    out = graph != nullptr ? *graph : path_graph_c();
}

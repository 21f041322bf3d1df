#include "game/location/location_map.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_army.h"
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
#include "game/logic/lu_storage.h"

namespace {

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
}

void game_location_map_c::add_walker(client_automoved_c* client) {
    if (client == nullptr || std::find(walkers_.begin(), walkers_.end(), client) != walkers_.end()) return;
    if (walkers_.size() == walkers_.capacity()) walkers_.reserve(walkers_.capacity() + 128);
    walkers_.push_back(client);
}

void game_location_map_c::remove_walker(client_automoved_c* client) {
    const auto it = std::find(walkers_.begin(), walkers_.end(), client);
    if (it != walkers_.end()) walkers_.erase(it);
}

location_data_c* game_location_map_c::bind_location_data() {
    location_data_c* data = g_map_data_binder != nullptr ? g_map_data_binder(this) : nullptr;
    if (data != nullptr) data->location = this;
    return data;
}

void game_location_map_c::deactivate() {
    if (GameUiExists())
        if (location_data_c* data = get_location_data()) data->capture(this, 0);
    flags |= LOCATION_LEFT;
    // Characters, then armies, that are dying, fading or waiting for their
    // death leave with the map rather than finish their death later.
    constexpr std::uint32_t kNpcKind = 6;
    constexpr std::uint32_t kArmyKind = 3;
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
    for (atom_c* atom : dying) remove_atom(atom, true);
    game_location_c::deactivate();
}

bool game_location_map_c::load_root(const servlib::storage_folder_c& root, std::uint32_t load_flags) {
    if (const servlib::storage_item_base_c* base = root.find_item("game_location_c"))
        if (!load(base, root, load_flags, nullptr)) return false;
    const servlib::storage_folder_c* path_folder = root.find_folder("paths");
    paths.load(path_folder != nullptr ? *path_folder : servlib::storage_folder_c());
    default_arena = root.get_str("defarena");
    hero_tag = root.get_str("hero");
    hero_position[0] = hero_position[1] = 0.0f;
    if (const servlib::storage_item_base_c* pos = root.find_item("heropos")) {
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
    if (g_map_view_source == nullptr || !g_map_view_source(x, y)) saved_map_view_point(x, y);
    curloc->add(new servlib::storage_float_c("bmx", x));
    curloc->add(new servlib::storage_float_c("bmy", y));
    return true;
}

// ---- hero placement ----------------------------------------------------------------------------

void game_location_map_c::enter(const char* entry) {
    if (entry == nullptr || std::strcmp(entry, "hero") != 0) return;
    lu_storage_c* units = owner != nullptr ? owner->units() : nullptr;
    hero_tag = atom_hero_c::get_model_name(true);
    if (hero_tag.length() == 0) {
        // No class names a hero: the game's default hero at the first portal.
        hero_tag = g_core != nullptr ? g_core->hero_atom_name : servlib::str_c();
        const logic_unit_c* portal = units != nullptr ? units->first_portal_unit() : nullptr;
        if (portal != nullptr) {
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
    client->scale = main != nullptr ? main->get_float("spawnscale", 1.0f) : 1.0f;
    client->set_angle(hero_angle, true);
    client->set_position3(x, z, ground_height(x, z, false));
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

    cmd_server_addclient_c add(client, this);
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
        server->execute_command(&add);
    else
        add.execute();
    if (add.result >= 6) {
        DAchtung("Hero not added to server!");
        remove_atom(atom, true);
        return;
    }
    atom->start(0);
}

void game_location_map_c::rancor_set_false(std::uint32_t uid) {
    if (auto it = rancor_.find(uid); it != rancor_.end()) it->second = false;
}

bool game_location_map_c::rancor_set_true(std::uint32_t uid) {
    bool& entry = rancor_[uid];
    const bool changed = !entry;
    entry = true;
    return changed;
}

bool game_location_map_c::rancor(std::uint32_t uid) const {
    const auto it = rancor_.find(uid);
    return it != rancor_.end() && it->second;
}

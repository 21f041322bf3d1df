#include "game/location/location_map.h"

#include <algorithm>
#include <cstring>

#include "engine/servlib/storage/storage.h"
#include "game/atoms/client_automoved.h"
#include "game/core/game_ui_port.h"
#include "game/location/location_data.h"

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

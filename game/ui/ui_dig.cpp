// Treasure search and digging: the marker effect on the nearest buried box
// within the hero's "search_radius", and the dig that brings that box up
// at a free point near its spot.
#include "game/ui/ui_game.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/col_world.h"
#include "game/location/engine_world.h"
#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/sound/sound_manager.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/atom_hero.h"
#include "game/atoms/client.h"
#include "game/atoms/client_automoved.h"
#include "game/atoms/client_hero.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/location/game_location.h"
#include "game/location/location_map.h"
#include "game/location/passfield.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/ui/treasure_search.h"
#include "game/ui/ui_text.h"
#include "platform/win/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kDigSource = "ui_game";
constexpr int kDigBoxLine = 212;
constexpr int kDigClientLine = 228;
constexpr int kDigLocationLine = 226;
constexpr std::uint32_t kBoxKind = 4;

game_location_c* current_location() {
    return g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
}

// The core's hero atom and its client (any atom class: tools and tests
// stand other kinds in for the hero).
atom_c* hero_atom_any() { return g_core != nullptr ? static_cast<atom_c*>(g_core->hero_atom) : nullptr; }
client_base_c* hero_client_base() {
    atom_c* atom = hero_atom_any();
    return atom != nullptr ? atom->client() : nullptr;
}

logic_unit_c* hero_unit() { return g_core != nullptr && g_core->session ? g_core->session->get_hero_lu() : nullptr; }

// The wide text of a "config.txt" key, empty when missing.
std::u16string config_text(const char16_t* key) {
    // The tables load on first use.
    const servlib::bp_str_t* value = game_config().config_table().get_par(key);
    return value != nullptr ? std::u16string(value->c_str(), value->length()) : std::u16string();
}

// The atom definition a configured effect key names, with its 8-bit name.
servlib::storage_folder_c* config_effect(const char16_t* key, std::string& name) {
    name = ui_shell::narrow(config_text(key));
    if (name.empty() || g_core == nullptr) return nullptr;
    return g_core->find_atom_data(name.c_str());
}

// A decimal number of the configuration (0 when missing or not a number).
float config_number(const char16_t* key) {
    const std::string text = ui_shell::narrow(config_text(key));
    return text.empty() ? 0.0f : std::strtof(text.c_str(), nullptr);
}

// The box atom of a searchable entry: its bound client's atom when the atom
// is a box (kind 4), else null.
atom_c* entry_box(const logic_unit_c* unit) {
    if (unit == nullptr || (unit->flags() & logic_unit_c::kBound) == 0) return nullptr;
    client_c* client = unit->client();
    atom_c* atom = client != nullptr ? client->atom : nullptr;
    return atom != nullptr && atom->kind() == kBoxKind ? atom : nullptr;
}

// The nearest entry of the location's searchable list with near <= d <=
// radius from the hero, or null. The distances come from the list's packed
// positions; only an entry that could win is looked at in full.
logic_unit_c* nearest_box_unit(const game_location_c& location, const logic_unit_c& hero, float near, float radius) {
    const std::vector<game_location_c::box_spot_s>& spots = location.box_spots();
    const std::int32_t found = treasure::nearest_spot(
        hero.position(), static_cast<std::uint32_t>(spots.size()), near, radius,
        [&](std::uint32_t i) { return spots[i].position; },
        [&](std::uint32_t i) { return entry_box(location.diggable_box(spots[i].index)) != nullptr; });
    return found < 0 ? nullptr : location.diggable_box(spots[static_cast<std::uint32_t>(found)].index);
}

// A new atom of the definition with the location's next uid.
atom_c* make_effect(game_location_c& location, const std::string& name, servlib::storage_folder_c* definition) {
    return atom_c::create(&location, location.new_uid(), servlib::str_c(name.c_str()), definition, nullptr, nullptr,
                          nullptr);
}

// The shape's placement marks of a box: re-registered at its owner when it
// stands in the field.
void resync_shape(atom_c& box) {
    if ((box.flags & COLSHAPE_REGISTERED) != 0) box.set_registered(true);
}

// The effect's transform at the hit: position raised by 0.05, the up axis
// along the surface normal, the others unit cross products of it with z
// (with x when that one is too short).
void surface_transform(const ColHit_t& hit, float m[16]) {
    const float n[3] = {hit.contact.normal.x, hit.contact.normal.y, hit.contact.normal.z};
    auto cross = [](const float a[3], const float b[3], float out[3]) {
        out[0] = a[1] * b[2] - a[2] * b[1];
        out[1] = a[2] * b[0] - a[0] * b[2];
        out[2] = a[0] * b[1] - a[1] * b[0];
        return std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    };
    const float z_axis[3] = {0.0f, 0.0f, 1.0f};
    const float x_axis[3] = {1.0f, 0.0f, 0.0f};
    float side[3];
    float length = cross(n, z_axis, side);
    if (length < 0.05f) length = cross(n, x_axis, side);
    for (float& v : side) v /= length;
    float front[3];
    const float front_length = cross(side, n, front);
    for (float& v : front) v /= front_length;
    const float rows[16] = {side[0],  side[1],  side[2],  0.0f, n[0], n[1], n[2], 0.0f,
                            front[0], front[1], front[2], 0.0f, hit.contact.point.x,
                            hit.contact.point.y + 0.05f, hit.contact.point.z, 1.0f};
    std::memcpy(m, rows, sizeof rows);
}

}  // namespace

bool UI_Game_c::is_hero_airborne() const {
    client_base_c* base = hero_client_base();
    if (base == nullptr) return false;
    auto* client = dynamic_cast<client_hero_c*>(base);
    if (client == nullptr) {
        if ((base->flags & CLIENT_HERO) != 0) FatalError("NULL pointer conversion: %s:%i", kDigSource, kDigClientLine);
        return false;
    }
    if ((client->flags & CLIENT_HERO) != 0) {
        // The hero flies over adventure maps only: a hero standing in a
        // location of another class is a broken world.
        const game_location_c* location = client->atom != nullptr ? client->atom->location() : nullptr;
        if (location != nullptr && dynamic_cast<const game_location_map_c*>(location) == nullptr)
            FatalError("NULL pointer conversion: %s:%i", kDigSource, kDigLocationLine);
    }
    if (client->fly_mode()) return true;
    return is_hero_in_flight_transition();
}

bool UI_Game_c::is_hero_in_flight_transition() const {
    const auto* client = dynamic_cast<const client_hero_c*>(hero_client_base());
    return client != nullptr && !(client->flight_duration == 0.0f);
}

void UI_Game_c::remove_treasure_marker() {
    atom_c* marker = treasure_marker.get<atom_c>();
    treasure_marker.clear();
    if (marker == nullptr) return;
    game_location_c* location = marker->location();
    if (location != nullptr && (location->flags & LOCATION_DESTROYING) == 0) location->remove_atom(marker, true);
}

void UI_Game_c::update_treasure_marker() {
    game_location_c* location = current_location();
    logic_unit_c* hero = hero_unit();
    if (location == nullptr || hero == nullptr || !hero->is_placed()) return;
    const float radius = static_cast<float>(hero->item_count_by_name("search_radius"));
    atom_c* hero_atom = hero_atom_any();
    const float near = hero_atom != nullptr && hero_atom->ground() != nullptr ? hero_atom->ground()->get_bound_radius()
                                                                                : 0.0f;
    if (atom_c* marker = treasure_marker.get<atom_c>()) {
        float at[4];
        marker->get_position(at);
        if (treasure::spot_distance(at, hero->position()) <= radius) return;
        remove_treasure_marker();
    }
    logic_unit_c* spot = nearest_box_unit(*location, *hero, near, radius);
    if (spot == nullptr) return;
    std::string name;
    servlib::storage_folder_c* definition = config_effect(u"default_treasure_effect", name);
    if (definition == nullptr) return;
    atom_c* marker = make_effect(*location, name, definition);
    if (marker == nullptr || !location->add_atom(marker, nullptr)) return;
    marker->set_transform_parts(1, spot->position(), 0.0f, 0.0f, 0.0f, 0.0f);
    marker->start(0);
    treasure_marker.set_target(marker);
}

void UI_Game_c::dig() {
    ++dig_presses;
    if (pause_flags != 0 || lock_counter > 0 || cutscene_running() || is_hero_airborne()) return;
    game_location_c* location = current_location();
    logic_unit_c* hero = hero_unit();
    if (location == nullptr || hero == nullptr) return;
    atom_c* hero_atom = hero_atom_any();
    client_base_c* hero_client = hero_client_base();
    if ((hero_client != nullptr && (hero_client->flags & CLIENT_ABOARD) != 0) || !hero->is_placed()) return;

    const float radius = static_cast<float>(hero->item_count_by_name("search_radius"));
    logic_unit_c* spot = nearest_box_unit(*location, *hero, 0.0f, radius);
    atom_box_c* box = nullptr;
    if (spot != nullptr) {
        box = dynamic_cast<atom_box_c*>(entry_box(spot));
        if (box == nullptr) FatalError("NULL pointer conversion: %s:%i", kDigSource, kDigBoxLine);
    }

    bool success = false;
    float point[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (box != nullptr) {
        float popup = 0.0f;
        if (const logic_var_c* value = spot->vars().find("radius"))
            popup = std::max(0.0f, std::strtof(value->get_str_value().c_str(), nullptr));
        else
            popup = std::max(0.0f, config_number(u"default_treasure_popup_radius"));
        std::uint32_t state = static_cast<std::uint32_t>(platform::GetTickCount()) ^ box->uid();
        // The box's own shape counts in the placement tests.
        if (box->ground() != nullptr) {
            box->flags |= COLSHAPE_ACTIVE;
        } else {
            resync_shape(*box);
            box->flags &= ~COLSHAPE_ACTIVE;
        }
        passfield_c* field = box->field();
        treasure::dig_query_s query;
        std::memcpy(query.box, spot->position(), sizeof query.box);
        std::memcpy(query.hero, hero->position(), sizeof query.hero);
        query.popup_radius = popup;
        query.search_radius = radius;
        query.has_field = field != nullptr;
        success = treasure::find_dig_point(
            query, &state,
            [&](float x, float z) { return field->is_blocked_at(passfield_point_s{x, z}, *box, nullptr); }, point);
        if (success) {
            if (treasure_marker.get<atom_c>() != nullptr) remove_treasure_marker();
            point[1] = location->ground_height(point[0], point[2], (box->flags & ATOM_IN_WATER) != 0);
            point[3] = 1.0f;
            box->dig_out(point);
        }
        resync_shape(*box);
        box->flags &= ~COLSHAPE_ACTIVE;
    }

    std::string name;
    servlib::storage_folder_c* definition =
        config_effect(success ? u"default_dig_success_effect" : u"default_dig_failure_effect", name);
    const std::u16string sound = config_text(success ? u"default_dig_success_sound" : u"default_dig_failure_sound");
    if (definition == nullptr) return;
    float m[16];
    if (success) {
        engine_world_c* world = location->engine_world();
        ColWorld_c* collision = world != nullptr ? world->CollisionWorld() : nullptr;
        if (collision == nullptr) return;
        ColFilter_t filter = ColDefaultFilter();
        const ModuleCore_c::scene_masks_s& masks = g_core->scene_masks;
        filter.classMask = masks.landobject | masks.bridge | masks.platform | masks.lvls;
        ColHit_t hit;
        if (!collision->TraceSegment(Vec4_t{point[0], point[1] + 128.0f, point[2], 1.0f},
                                     Vec4_t{point[0], point[1] - 128.0f, point[2], 1.0f}, &hit, &filter))
            return;
        surface_transform(hit, m);
    } else {
        if (hero_atom == nullptr || hero_atom->get_matrix() == nullptr) return;
        std::memcpy(m, hero_atom->get_matrix(), sizeof m);
        m[13] += 0.05f;
    }
    atom_c* effect = make_effect(*location, name, definition);
    if (effect == nullptr || !location->insert_atom(effect, m)) return;
    effect->start(0);
    if (!sound.empty()) qx::playSound(sound.c_str(), true);
}

#include "game/atoms/client_hero.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_platform.h"
#include "game/atoms/brain.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "game/location/passfield.h"

namespace {

constexpr float kHeroBankLimit = 0.5235988f;  // pi / 6
constexpr float kHeroBlendBase = 0.995f;

// The folder of pfd with that name, made when missing.
servlib::storage_folder_c* hero_relation_folder(servlib::storage_folder_c& pfd, const char* name) {
    servlib::storage_folder_c* folder = pfd.find_folder(name);
    if (folder == nullptr) {
        folder = new servlib::storage_folder_c(name);
        pfd.add(folder);
    }
    return folder;
}

void hero_add_relation(servlib::storage_folder_c* pfd, const char* folder, std::uint32_t key_uid,
                       std::uint32_t value) {
    if (pfd == nullptr) return;
    char name[16];
    std::snprintf(name, sizeof name, "%u", key_uid);
    hero_relation_folder(*pfd, folder)->add(new servlib::storage_uint_c(name, value));
}

void hero_track_every_frame(client_c* client) {
    if (client != nullptr && (client->flags & CLIENT_WALKING) != 0) client->flags |= CLIENT_INTERACT_ALWAYS;
}

// The configuration's "d": the landing circle's radius is max(d, 1).
std::unique_ptr<servlib::shape_c> hero_landing_shape() {
    ModuleConfig_c* config = g_module_config();
    if (config == nullptr) return nullptr;
    const servlib::bp_str_t* d = config->game.config_table().get_par(u"d");
    if (d == nullptr) return nullptr;
    float radius = d->to_float(0.0f);
    if (!(radius >= 1.0f)) radius = 1.0f;
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(radius));
    return std::unique_ptr<servlib::shape_c>(servlib::shape_c::create(text, 0.0f, 0.0f));
}

}  // namespace

// ---- marionette relation -------------------------------------------------------------------

void sfh_marionetka_c::attach(client_c* self, client_c* new_puppet) {
    hero_track_every_frame(puppet());
    puppet_hook.clear();
    puppet_hook.set_target(new_puppet);
    if (self != nullptr) self->flags |= CLIENT_INTERACT_ALWAYS;
    hero_track_every_frame(new_puppet);
}

void sfh_marionetka_c::detach(client_c* self) {
    hero_track_every_frame(puppet());
    puppet_hook.clear();
    if (self != nullptr) self->flags |= CLIENT_INTERACT_ALWAYS;
}

void sfh_marionetka_c::save_link(std::uint32_t own_uid, servlib::storage_folder_c* pfd) const {
    if (const client_c* linked = puppet()) hero_add_relation(pfd, "sfhj", own_uid, linked->uid);
}

// ---- hero ----------------------------------------------------------------------------------

client_hero_c::client_hero_c() { flags |= CLIENT_HERO; }

client_hero_c::client_hero_c(atom_c* atom_in) : client_automoved_c(atom_in), landing_shape(hero_landing_shape()) {
    flags |= CLIENT_HERO;
}

client_hero_c::~client_hero_c() {
    landing_shape.reset();
    boat_hook.clear();
    unlink();
}

bool client_hero_c::fly_mode() const {
    if ((flags & CLIENT_HERO) == 0) return false;
    if ((flags & CLIENT_HERO_FLYING) != 0) return true;
    const game_location_c* location = atom != nullptr ? atom->location() : nullptr;
    return location != nullptr && (location->flags & LOCATION_HERO_FLIES) != 0;
}

client_boat_c* client_hero_c::get_boat() const {
    client_c* hooked = boat_hook.get<client_c>();
    if (hooked == nullptr) return nullptr;
    auto* boat = dynamic_cast<client_boat_c*>(hooked);
    if (boat == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return boat;
}

void client_hero_c::board(client_c* boat) {
    boat_hook.set_target(boat);
    client_automoved_c::board(boat);
}

void client_hero_c::unboard(client_c* boat) {
    boat_hook.clear();
    client_automoved_c::unboard(boat);
}

void client_hero_c::init(const servlib::storage_folder_c* definition) {
    client_c::init(definition);
    if (fly_mode())
        flags &= ~CLIENT_HERO_GROUND_POSE;
    else
        flags |= CLIENT_HERO_GROUND_POSE;
}

void client_hero_c::apply_flight_tilt(float& roll, float& pitch) const {
    (void)pitch;
    roll += bank;
}

void client_hero_c::update(float dt) {
    // 1. A take-off or descent in progress moves the height along.
    if (flight_duration != 0.0f) {
        flight_progress += dt / std::fabs(flight_duration);
        if (flight_progress > 1.0f) {
            flight_progress = 0.0f;
            flight_duration = 0.0f;
        }
        set_position(position[0], position[2]);
    }

    // 2. Pitch and 3. bank ease at the same rate.
    const float keep = std::pow(kHeroBlendBase, dt * 1000.0f);
    const float k = 1.0f - keep;
    const float old_bank = bank;
    const float old_pitch = pitch_blend;
    const bool flying = fly_mode();
    if (flying && speed != 0.0f)
        pitch_blend = k + (1.0f - k) * pitch_blend;
    else
        pitch_blend = keep * pitch_blend;
    if (flying && turn_speed != 0.0f) {
        const float s = std::copysign(kHeroBankLimit, turn_speed);
        if (bank_target * s < 0.0f) bank_target = 0.0f;
        bank_target += 2.0f * s * dt;
        if (bank_target > kHeroBankLimit) bank_target = kHeroBankLimit;
        if (bank_target < -kHeroBankLimit) bank_target = -kHeroBankLimit;
        bank = k * bank_target + (1.0f - k) * bank;
    } else {
        bank_target = 0.0f;
        bank = keep * bank;
    }
    // 4.
    if (bank != old_bank || pitch_blend != old_pitch) flags |= CLIENT_TRANSFORM_CHANGED;

    // 5.
    servlib::hook_s self(this);
    client_automoved_c::update(dt);
    if (self.target == nullptr) return;
    track_interactions();
    if (self.target == nullptr) return;

    // 6. Aboard: the boat stays on free water near the hero.
    if ((flags & CLIENT_ABOARD) == 0) return;
    client_boat_c* boat = get_boat();
    passfield_c* field = atom != nullptr ? atom->field() : nullptr;
    if (boat == nullptr || boat->atom == nullptr || field == nullptr) return;
    const double cx = std::nearbyint(double{position[0]});
    const double cz = std::nearbyint(double{position[2]});
    if (!(cx >= 0.0 && cz >= 0.0 && cx < field->szx() && cz < field->szy())) return;
    const passfield_cell_s* cell = field->cell(static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz));
    if (cell == nullptr || (cell->flags & (PASSCELL_WATER | PASSCELL_FREE)) != 0) return;
    passfield_position_s near;
    near.x = position[0];
    near.y = position[1];
    near.z = position[2];
    const passfield_position_s spot = field->find_free_point_near(near, *boat->atom);
    boat->set_position(spot.x, spot.z);
}

bool client_hero_c::save(servlib::storage_folder_c* pfd, servlib::storage_folder_c* parent,
                         servlib::storage_folder_c& folder, std::uint32_t full) {
    if (!client_automoved_c::save(pfd, parent, folder, full)) return false;
    save_link(uid, pfd);
    if ((flags & CLIENT_ABOARD) != 0)
        if (const client_boat_c* boat = get_boat()) hero_add_relation(pfd, "boatj", uid, boat->uid);
    folder.add(new servlib::storage_uint_c("amhf", (flags & CLIENT_HERO_FLYING) != 0 ? 1u : 0u));
    return true;
}

void client_hero_c::load(const servlib::storage_folder_c& folder) {
    client_automoved_c::load(folder);
    unlink();
    boat_hook.clear();
    if (folder.get_uint("amhf", 0) != 0)
        flags |= CLIENT_HERO_FLYING;
    else
        flags &= ~CLIENT_HERO_FLYING;
    flight_duration = 0.0f;
    if (g_core != nullptr) {
        if (is_frozen())
            g_core->flags |= CORE_HERO_FROZEN;
        else
            g_core->flags &= ~CORE_HERO_FROZEN;
    }
}

// ---- boat ----------------------------------------------------------------------------------

client_boat_c::client_boat_c() = default;
client_boat_c::client_boat_c(atom_c* atom_in) : client_automoved_c(atom_in) {}

client_boat_c::~client_boat_c() {
    rider_hook.clear();
    unlink();
}

void client_boat_c::embark(client_c* new_rider) {
    if (rider() != nullptr) disembark();
    if (new_rider == nullptr) return;
    auto* walker = dynamic_cast<client_automoved_c*>(new_rider);
    if (walker == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    rider_hook.set_target(new_rider);
    new_rider->board(this);
    float y = position[1];
    if (atom != nullptr && atom->location() != nullptr)
        y = atom->location()->ground_height(position[0], position[2], true);
    walker->set_position3(position[0], position[2], y);
}

void client_boat_c::disembark() {
    client_c* current = rider();
    if (current == nullptr) return;
    current->unboard(this);
    rider_hook.clear();
}

void client_boat_c::set_position(float x, float z) {
    float y = position[1];
    if (atom != nullptr && atom->location() != nullptr) y = atom->location()->ground_height(x, z, true);
    client_automoved_c::set_position3(x, z, y);
    if (client_c* current = rider()) {
        auto* walker = dynamic_cast<client_automoved_c*>(current);
        if (walker == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        walker->set_position3(x, z, y);
    }
}

void client_boat_c::update(float dt) {
    servlib::hook_s self(this);
    client_automoved_c::update(dt);
    if (self.target == nullptr) return;
    track_interactions();
}

bool client_boat_c::save(servlib::storage_folder_c* pfd, servlib::storage_folder_c* parent,
                         servlib::storage_folder_c& folder, std::uint32_t full) {
    if (!client_automoved_c::save(pfd, parent, folder, full)) return false;
    save_link(uid, pfd);
    return true;
}

void client_boat_c::load(const servlib::storage_folder_c& folder) {
    client_automoved_c::load(folder);
    unlink();
    rider_hook.clear();
}

// ---- relations -----------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kHeroRelationPlatformKind = 16;


// The live client of the atom whose uid the text names, or null.
client_c* hero_relation_client(game_location_c& location, const char* uid_text) {
    if (uid_text == nullptr || *uid_text == '\0') return nullptr;
    char* end = nullptr;
    const unsigned long value = std::strtoul(uid_text, &end, 10);
    if (end == uid_text || *end != '\0' || value > 0xFFFFFFFFul) return nullptr;
    atom_c* atom = location.find_atom(static_cast<std::uint32_t>(value));
    return atom != nullptr ? dynamic_cast<client_c*>(atom->client()) : nullptr;
}

client_c* hero_relation_client_by_uid(game_location_c& location, std::uint32_t uid) {
    atom_c* atom = location.find_atom(uid);
    return atom != nullptr ? dynamic_cast<client_c*>(atom->client()) : nullptr;
}

bool hero_relation_uint(const servlib::storage_item_base_c& item, std::uint32_t& value) {
    if (item.kind() != servlib::storage_kind_uint && item.kind() != servlib::storage_kind_int) return false;
    value = item.get_uint();
    return true;
}

}  // namespace

std::uint32_t client_restore_relations(game_location_c& location, const servlib::storage_folder_c& pfd) {
    std::uint32_t links = 0;
    if (const servlib::storage_folder_c* imps = pfd.find_folder("amprevimps")) {
        client_automoved_c* walker = nullptr;
        for (std::uint32_t i = 0; i < imps->count(); ++i) {
            const servlib::storage_item_base_c& item = *imps->get(i);
            std::uint32_t value = 0;
            if (!hero_relation_uint(item, value)) continue;
            if (std::strcmp(item.name().c_str(), "m") == 0) {
                walker = dynamic_cast<client_automoved_c*>(hero_relation_client_by_uid(location, value));
                continue;
            }
            client_c* other = walker != nullptr ? hero_relation_client(location, item.name().c_str()) : nullptr;
            if (other == nullptr) continue;
            walker->add_contact_record(other, value);
            ++links;
        }
    }
    if (const servlib::storage_folder_c* sfhj = pfd.find_folder("sfhj")) {
        for (std::uint32_t i = 0; i < sfhj->count(); ++i) {
            const servlib::storage_item_base_c& item = *sfhj->get(i);
            std::uint32_t value = 0;
            if (!hero_relation_uint(item, value)) continue;
            client_c* self = hero_relation_client(location, item.name().c_str());
            auto* linker = dynamic_cast<sfh_marionetka_c*>(self);
            client_c* puppet = hero_relation_client_by_uid(location, value);
            if (linker == nullptr || puppet == nullptr) continue;
            linker->attach(self, puppet);
            ++links;
        }
    }
    if (const servlib::storage_folder_c* prilip = pfd.find_folder("prilip")) {
        for (std::uint32_t i = 0; i < prilip->count(); ++i) {
            const servlib::storage_item_base_c& item = *prilip->get(i);
            std::uint32_t value = 0;
            if (!hero_relation_uint(item, value)) continue;
            atom_c* atom = location.find_atom(static_cast<std::uint32_t>(std::strtoul(item.name().c_str(), nullptr, 10)));
            if (atom == nullptr || atom->kind() != kHeroRelationPlatformKind) continue;
            auto* platform = dynamic_cast<atom_platform_c*>(atom);
            if (platform == nullptr) FatalError("NULL pointer conversion: %s:%i", "location_data", __LINE__);
            auto* rider = dynamic_cast<client_automoved_c*>(hero_relation_client_by_uid(location, value));
            if (rider == nullptr) continue;
            platform->attach_rider(rider);
            ++links;
        }
    }
    if (const servlib::storage_folder_c* boatj = pfd.find_folder("boatj")) {
        for (std::uint32_t i = 0; i < boatj->count(); ++i) {
            const servlib::storage_item_base_c& item = *boatj->get(i);
            std::uint32_t value = 0;
            if (!hero_relation_uint(item, value)) continue;
            auto* hero = dynamic_cast<client_hero_c*>(hero_relation_client(location, item.name().c_str()));
            auto* boat = dynamic_cast<client_boat_c*>(hero_relation_client_by_uid(location, value));
            if (hero == nullptr || boat == nullptr) continue;
            hero->boat_hook.set_target(boat);
            boat->rider_hook.set_target(hero);
            ++links;
        }
    }
    return links;
}

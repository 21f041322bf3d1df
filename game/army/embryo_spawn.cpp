// Spawning the world's records on their locations, and what spawning
// reports.
#include "game/army/embryo_world.h"

#include "game/atoms/atom.h"
#include "game/atoms/client.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/location/location_data.h"
#include "game/location/passfield.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"

#include "engine/servlib/maths/random.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/text/fixed_string.h"
#include "engine/servlib/window_port.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// Built on the first call, so the list is ready whatever the order in which other static objects
// are set up. The functions below share this one list and take no lock.
std::vector<zv::FixedString<64>>& spawn_errors() {
    static std::vector<zv::FixedString<64>> list;
    return list;
}

void spawn_errors_box(const std::u16string& text) {
    servlib::show_message_box(nullptr, text.c_str(), u"ACHTUNG!",
                              platform::MB_ICONERROR | platform::MB_SYSTEMMODAL | platform::MB_SETFOREGROUND |
                                  platform::MB_TOPMOST);
}

}  // namespace

// A null text is stored as an empty one and still counts as an error.
void embryo_spawn_error_add(const char16_t* text) { spawn_errors().emplace_back(text != nullptr ? text : u""); }

std::size_t embryo_spawn_error_count() { return spawn_errors().size(); }

void embryo_spawn_errors_clear() { spawn_errors().clear(); }

void embryo_spawn_errors_show() {
    constexpr std::size_t kBuffer = 1024;
    std::u16string buffer;
    for (const auto& text : spawn_errors()) {
        const std::size_t n = text.length();
        // Each text takes its length plus a line break, and a box is shown before the buffer would
        // reach 1024. With texts of 63 characters, 15 of them fill 960; the next would give 960 +
        // 1 + 63 = 1024, so the box appears with 15 lines. The empty test keeps a blank box from
        // being shown ahead of the first text.
        if (!buffer.empty() && buffer.size() + 1 + n >= kBuffer) {
            spawn_errors_box(buffer);
            buffer.clear();
        }
        buffer.append(text.c_str(), n);
        buffer.push_back(u'\n');
    }
    if (!buffer.empty()) spawn_errors_box(buffer);
    spawn_errors().clear();
}

// ---- spawning ------------------------------------------------------------------------------------

servlib::storage_folder_c embryo_spawn_placement(atom_c& atom, const embryo_instance_s& point) {
    servlib::storage_folder_c placement("spawn");
    placement.add_binary16("pos", point.position);
    placement.add(new servlib::storage_float_c("angz", point.angle));
    const servlib::storage_folder_c* main = atom.main_folder();
    const servlib::storage_item_base_c* spawnscale = main != nullptr ? main->find_item("spawnscale") : nullptr;
    // The atom's value is taken as it is, even 0 or less; only the point's scale is tested.
    // Without "spawnscale", a point scale of 1.5 gives 1.5 and a scale of 0 gives 1.0, which the
    // container relies on when it zeroes the point's scale.
    const float scale = spawnscale != nullptr ? spawnscale->get_float() : (point.scale > 0.0f ? point.scale : 1.0f);
    placement.add(new servlib::storage_float_c("scale", scale));
    return placement;
}

std::string embryo_spawn_template_name(atom_c& atom) {
    const servlib::storage_folder_c* main = atom.main_folder();
    const servlib::storage_item_base_c* lutemplate = main != nullptr ? main->find_item("lutemplate") : nullptr;
    return lutemplate != nullptr && lutemplate->kind() != servlib::storage_kind_folder ? lutemplate->get_str().c_str()
                                                                                        : "";
}

// Turns the record's roll into an object. The roll is used up by the embryo's spawn whether or not
// that gives a client, so a second call returns null unless a new roll was made in between.
client_c* army_embryo_world_c::spawn_record(army_embryo_record_s& record, game_location_c& location) {
    if (!record.embryo) return nullptr;
    embryo_generation_name_scope_c naming(record.name.c_str());
    // A record without a roll normally spawns nothing; with the regenerate flag set it is rolled
    // here first, from the location's seed2 and the world seed.
    if (!record.pregen && g_core != nullptr && (g_core->flags & CORE_EMBRYO_REGENERATE) != 0)
        if (location_data_c* data = location.get_location_data())
            pregenerate_record(record, &data->seed2, embryo_world_seed(), false, false, false);
    if (!record.pregen) return nullptr;
    const std::int32_t index = record.pregen->iin;
    // The roll names its spawn point by position in the instances. A fresh container record has -1
    // here, so nothing spawns until a point has been chosen; the roll is kept in that case.
    if (index < 0 || static_cast<std::size_t>(index) >= record.instances.size()) return nullptr;
    client_c* client =
        record.embryo->spawn(record, record.pregen.get(), location, *record.instances[static_cast<std::size_t>(index)]);
    record.pregen.reset();
    if (client == nullptr) return nullptr;
    record.gauid = client->atom != nullptr ? client->atom->uid() : 0;
    if (logic_unit_c* unit = client->unit) {
        if (servlib::storage_folder_c* temp = unit->lock_temp_folder()) {
            temp->put(new servlib::storage_uint_c("ugid", record.rndid));
            unit->unlock_temp_folder();
        }
        // Called after "ugid" is in the temp folder and the folder is unlocked, so the client can
        // already read it from the unit.
        client->on_logic_unit(unit);
    }
    return client;
}

void army_embryo_world_c::place(army_embryo_record_s& record, game_location_c& location, location_data_c* receiver) {
    client_c* client = spawn_record(record, location);
    if (client == nullptr) return;
    // Handed over before the checks below, so a client without an atom, or one standing off the
    // pass field, still reaches the receiver.
    if (receiver != nullptr) receiver->add_client(client);
    atom_c* atom = client->atom;
    passfield_c* field = location.landscape().passfield();
    if (atom == nullptr || field == nullptr) return;
    const float* m = atom->get_matrix();
    if (m == nullptr) return;
    // Elements 12 and 14 are the x and z of the atom's translation; the field's second axis is the
    // world's z. An atom at x 10.4, z 7.6 is tested against cell (10, 8).
    const double x = std::nearbyint(static_cast<double>(m[12]));
    const double z = std::nearbyint(static_cast<double>(m[14]));
    // Compared while still double, because converting a value beyond the integer range is
    // undefined.
    if (x < 0.0 || z < 0.0 || x >= field->szx() || z >= field->szy()) return;
    const passfield_cell_s* cell = field->cell(static_cast<std::int32_t>(x), static_cast<std::int32_t>(z));
    if (cell != nullptr && (cell->flags & 0x4) != 0) atom->flags |= 0x40;
}

void army_embryo_world_c::generate_now(embryo_world_record_s& base) {
    auto* record = dynamic_cast<army_embryo_record_s*>(&base);
    game_location_c* location = g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
    if (record == nullptr || location == nullptr) return;
    const std::uint32_t world_seed = embryo_world_seed();
    // The seed is built from the record's name and the world seed, not from the location's seed2,
    // so this roll does not touch the location's own sequence.
    std::uint32_t start = embryo_seed(servlib::calc_crc(record->name.c_str(), record->name.length()));
    std::uint32_t local = embryo_seed(servlib::mix_next(&start) ^ servlib::mix_draw(world_seed));
    // A roll already waiting on the record is kept and placed as it is.
    if (!record->pregen) pregenerate_record(*record, &local, world_seed, true, true, false);
    if (record->pregen) place(*record, *location, location->get_location_data());
}

void embryo_records_spawn_all(embryo_location_record_s& list, game_location_c& location, location_data_c* receiver) {
    embryo_set_current_name(nullptr);
    // The flag stays set through the loop and the error box; a return added in between would have
    // to clear it and the current name as well.
    if (g_core != nullptr) g_core->flags |= CORE_EMBRYO_SPAWNING;
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    auto* world = server != nullptr ? dynamic_cast<army_embryo_world_c*>(server->embryo_world()) : nullptr;
    for (const auto& own : list.records) {
        embryo_set_current_name(own->name.c_str());
        if ((own->flags & army_embryo_record_s::kTakesPart) == 0 || world == nullptr) continue;
        // The location's own record gives just the name and the takes-part bit; what gets placed
        // is the world record found under them. The server needs no test here, since world is null
        // whenever the server is.
        embryo_world_record_s* found = server->find_location_embryo(location.name.c_str(), own->name.c_str());
        if (auto* record = dynamic_cast<army_embryo_record_s*>(found)) world->place(*record, location, receiver);
    }
    if (embryo_spawn_error_count() != 0) embryo_spawn_errors_show();
    if (g_core != nullptr) g_core->flags &= ~CORE_EMBRYO_SPAWNING;
    embryo_set_current_name(nullptr);
}

void army_location_embryos_c::spawn_all(game_location_c& location, location_data_c* receiver) {
    embryo_records_spawn_all(list, location, receiver);
}

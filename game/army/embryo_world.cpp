#include "game/army/embryo_world.h"

#include "engine/servlib/storage/blockpar.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool name_before(const embryo_world_record_s& a, const char* b) { return std::strcmp(a.name.c_str(), b) < 0; }

// Request bit: the contents stay in the record after the hand-out.
constexpr std::uint32_t kKeepContents = 0x10000;

// The first unit of the registry on that location whose map object has that
// uid: the uid it holds while unbound by id, else its client's.
logic_unit_c* live_object_unit(const lu_storage_c& registry, const std::string& location, std::uint32_t uid) {
    for (std::uint32_t i = 0; i < registry.count(); ++i) {
        logic_unit_c* unit = registry.at(i);
        if (unit == nullptr || location != unit->location().c_str()) continue;
        std::uint32_t object = 0;
        if ((unit->flags() & logic_unit_c::kClientUid) != 0)
            object = unit->stored_uid();
        else if (!logic_client_uid(unit->client(), &object))
            continue;
        if (object == uid) return unit;
    }
    return nullptr;
}

}  // namespace

namespace {
bool embryo_box_base_key(const char* name) {
    return std::strcmp(name, "chance") == 0 || std::strcmp(name, "uid") == 0 || std::strcmp(name, "wuid") == 0 ||
           std::strcmp(name, "class") == 0;
}
}  // namespace

void embryo_box_c::init(const servlib::storage_folder_c& folder) {
    embryo_c::init(folder);
    stored.clear();
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const servlib::storage_item_base_c* item = folder.get(i);
        if (item != nullptr && !embryo_box_base_key(item->name().c_str())) stored.add(item->clone());
    }
}

void embryo_box_c::init_text(const servlib::block_par_c& block) {
    embryo_c::init_text(block);
    stored.clear();
    servlib::storage_folder_c all;
    servlib::append_from_block_par(all, block);
    for (std::uint32_t i = 0; i < all.count(); ++i) {
        const servlib::storage_item_base_c* item = all.get(i);
        if (item != nullptr && !embryo_box_base_key(item->name().c_str())) stored.add(item->clone());
    }
}

std::uint32_t embryo_box_c::save(servlib::storage_folder_c& folder) const {
    for (std::uint32_t i = 0; i < stored.count(); ++i)
        if (const servlib::storage_item_base_c* item = stored.get(i)) folder.add(item->clone());
    return kBox;
}

std::uint32_t embryo_box_c::save_text(servlib::block_par_c& block) const {
    // The text form is kept for the box's own keys that are texts.
    for (std::uint32_t i = 0; i < stored.count(); ++i) {
        const servlib::storage_item_base_c* item = stored.get(i);
        if (item == nullptr || item->kind() == servlib::storage_kind_folder || item->kind() == servlib::storage_kind_file)
            continue;
        const servlib::storage_name_t key = item->name();
        const servlib::storage_wstr_t value = item->get_wstr();
        const std::string narrow = key.c_str();
        block.add_par(std::u16string(narrow.begin(), narrow.end()).c_str(), value.c_str());
    }
    return kBox;
}

std::unique_ptr<pregen_c> embryo_box_c::pregenerate(const embryo_generation_context_s&, servlib::storage_folder_c&,
                                                    std::uint32_t, const char*) {
    return nullptr;
}

void embryo_box_c::bind_spawn_point(embryo_world_record_s&, pregen_c*, embryo_instance_s&) {}

client_c* embryo_box_c::spawn(embryo_world_record_s&, pregen_c*, game_location_c&, embryo_instance_s&) {
    return nullptr;
}

embryo_world_record_s* army_embryo_world_c::find(const char* name) {
    if (name == nullptr) return nullptr;
    const auto it = std::lower_bound(index_.records.begin(), index_.records.end(), name,
                                     [](const auto& record, const char* key) { return name_before(*record, key); });
    return it != index_.records.end() && std::strcmp((*it)->name.c_str(), name) == 0 ? it->get() : nullptr;
}

std::uint32_t army_embryo_world_c::free_embryo_id() const {
    std::vector<std::uint32_t> used;
    used.reserve(index_.records.size());
    for (const auto& record : index_.records)
        if (record->embryo) used.push_back(record->embryo->uid);
    std::sort(used.begin(), used.end());
    std::uint32_t id = 1;
    for (std::uint32_t u : used) {
        if (u < id) continue;
        if (u > id) break;
        ++id;
    }
    return id;
}

embryo_world_record_s* army_embryo_world_c::add_box_record(const char* name, std::uint32_t difficulty,
                                                           std::uint32_t flags,
                                                           const servlib::storage_folder_c& box) {
    auto record = std::make_unique<army_embryo_record_s>();
    record->name = name != nullptr ? name : "";
    record->difficulty = difficulty;
    record->flags = army_embryo_record_s::kNotIndexed | army_embryo_record_s::kIndexRecord;
    auto made = std::make_unique<embryo_box_c>();
    made->init(box);
    made->chance = 100;
    made->uid = free_embryo_id();
    record->embryo = std::move(made);
    record->flags |= flags;
    army_embryo_record_s* kept = record.get();
    insert(std::move(record));
    return kept;
}

void army_embryo_world_c::load_index(const servlib::storage_folder_c& folder) {
    index_.load(folder, true);
    std::vector<std::unique_ptr<army_embryo_record_s>> read = std::move(index_.records);
    index_.records.clear();
    for (auto& record : read) insert(std::move(record));
}

void army_embryo_world_c::insert(std::unique_ptr<army_embryo_record_s> record) {
    record->flags &= ~army_embryo_record_s::kNotIndexed;
    // After every record of the same name: the sort is stable.
    const auto at = std::upper_bound(index_.records.begin(), index_.records.end(), record,
                                     [](const auto& a, const auto& b) {
                                         return std::strcmp(a->name.c_str(), b->name.c_str()) < 0;
                                     });
    index_.records.insert(at, std::move(record));
}

bool army_embryo_world_c::can_hand_out(const embryo_world_record_s& record, std::uint32_t flags) {
    const auto* own = dynamic_cast<const army_embryo_record_s*>(&record);
    return own != nullptr && own->embryo && own->embryo->accepts(flags);
}

bool army_embryo_world_c::flush(embryo_world_record_s& record, logic_unit_c* unit, std::uint32_t flags) {
    const auto* own = dynamic_cast<const army_embryo_record_s*>(&record);
    if (own == nullptr || !own->embryo || !own->embryo->accepts(flags & ~kKeepContents)) return false;
    // Without a unit given the hero's takes what the object holds, as it
    // takes the contents.
    if (unit == nullptr && g_core != nullptr && g_core->session) unit = g_core->session->get_hero_lu();
    const char* name = record.name.c_str();
    const char* dot = std::strchr(name, '.');
    if (unit != nullptr && unit->registry() != nullptr && record.gauid != 0 && dot != nullptr && dot != name) {
        const std::string location(name, dot);
        if (const logic_unit_c* object = live_object_unit(*unit->registry(), location, record.gauid)) {
            if (const logic_var_c* army = object->vars().find(".army"))
                unit->vars().put(std::make_unique<logic_var_c>(*army), army->name());
            if (const logic_var_c* hero = object->vars().find(".ehero"))
                unit->vars().put(std::make_unique<logic_var_c>(*hero), hero->name());
            else
                unit->vars().remove(".ehero");
            return true;
        }
    }
    // The contents the record would roll are not generated yet.
    return false;
}

servlib::storage_wstr_t army_embryo_world_c::reward_text(const embryo_world_record_s&, const char*) { return {}; }

void army_install_embryo_world() {
    ModuleLogicServer_c::set_embryo_world_factory(
        []() -> std::unique_ptr<embryo_world_if_c> { return std::make_unique<army_embryo_world_c>(); });
}

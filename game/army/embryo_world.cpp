#include "game/army/embryo_world.h"

#include "game/logic/logic_server.h"

#include <algorithm>
#include <cstring>

namespace {

bool name_before(const embryo_world_record_s& a, const char* b) { return std::strcmp(a.name.c_str(), b) < 0; }

}  // namespace

void embryo_box_c::init(const servlib::storage_folder_c& folder) {
    stored.copy_from(folder);
    uid = folder.get_uint("uid", 0);
    wuid = folder.get_uint("wuid", 0);
    chance = folder.find_item("chance") != nullptr ? folder.get_uint("chance", 100) : 100;
}

void embryo_box_c::write_storage(servlib::storage_folder_c& folder) const {
    folder.copy_from(stored);
    folder.put(new servlib::storage_uint_c("uid", uid));
    folder.put(new servlib::storage_uint_c("wuid", wuid));
    folder.put(new servlib::storage_uint_c("chance", chance));
}

embryo_world_record_s* army_embryo_world_c::find(const char* name) {
    if (name == nullptr) return nullptr;
    const auto it = std::lower_bound(records_.begin(), records_.end(), name,
                                     [](const auto& record, const char* key) { return name_before(*record, key); });
    return it != records_.end() && std::strcmp((*it)->name.c_str(), name) == 0 ? it->get() : nullptr;
}

std::uint32_t army_embryo_world_c::free_embryo_id() const {
    std::vector<std::uint32_t> used;
    used.reserve(records_.size());
    for (const auto& record : records_)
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
    record->embryo = std::make_unique<embryo_box_c>();
    record->embryo->init(box);
    record->embryo->chance = 100;
    record->embryo->uid = free_embryo_id();
    record->flags |= flags;
    army_embryo_record_s* kept = record.get();
    insert(std::move(record));
    return kept;
}

void army_embryo_world_c::insert(std::unique_ptr<army_embryo_record_s> record) {
    record->flags &= ~army_embryo_record_s::kNotIndexed;
    // After every record of the same name: the sort is stable.
    const auto at = std::upper_bound(records_.begin(), records_.end(), record,
                                     [](const auto& a, const auto& b) {
                                         return std::strcmp(a->name.c_str(), b->name.c_str()) < 0;
                                     });
    records_.insert(at, std::move(record));
}

bool army_embryo_world_c::can_hand_out(const embryo_world_record_s& record, std::uint32_t flags) {
    const auto* own = dynamic_cast<const army_embryo_record_s*>(&record);
    return own != nullptr && own->embryo && own->embryo->accepts(flags);
}

bool army_embryo_world_c::flush(embryo_world_record_s&, logic_unit_c*, std::uint32_t) { return false; }

servlib::storage_wstr_t army_embryo_world_c::reward_text(const embryo_world_record_s&, const char*) { return {}; }

void army_install_embryo_world() {
    ModuleLogicServer_c::set_embryo_world_factory(
        []() -> std::unique_ptr<embryo_world_if_c> { return std::make_unique<army_embryo_world_c>(); });
}

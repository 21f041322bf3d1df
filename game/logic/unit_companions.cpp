// A unit's companions: items worn in the body slots "wife0" (the primary)
// to "wife2", each opening further slots for its own items, and the hero's
// slot overrides in ".temp" "hsl".
#include "game/logic/item_templates.h"
#include "game/logic/logic_support.h"
#include "game/logic/logic_unit.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/zv/log.h"
#include "engine/zv/text.h"

#include <cstring>
#include <string>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;

namespace {

constexpr const char* kCompanionSlots[] = {"wife0", "wife1", "wife2"};

const storage_folder_c* companion_entry_folder(const storage_item_base_c* child) {
    return child != nullptr && child->kind() == servlib::storage_kind_folder ? static_cast<const storage_folder_c*>(child)
                                                                            : nullptr;
}

}  // namespace

std::int32_t logic_unit_c::companion_slot_number(const char* slot) {
    if (slot == nullptr || std::strlen(slot) < 5) return -1;
    std::int32_t value = 0;
    for (const char* p = slot + 4; *p != 0; ++p) {
        if (*p < '0' || *p > '9' || value > 100000) return -1;
        value = value * 10 + (*p - '0');
    }
    return value;
}

std::string logic_unit_c::companion_template_name(const char* slot, const char* base_and_level) {
    std::string name = base_and_level != nullptr ? base_and_level : "";
    name += companion_slot_number(slot) == 0 ? "_a" : "_b";
    return name;
}

std::int32_t logic_unit_c::companion_level_of(const char* template_name) {
    const std::size_t length = template_name != nullptr ? std::strlen(template_name) : 0;
    if (length < 3) return 0;
    const std::int32_t level = template_name[length - 3] - '0';
    if (level > 3) {
        QXE_LOG(zv::LOG_ERROR, u"logic_unit_c::hero_get_companion_level", "invalid companion level (max 3)");
        return 0;
    }
    return level < 0 ? 0 : level;
}

std::uint32_t logic_unit_c::companion_count() const {
    const storage_folder_c* folder = items_folder();
    if (folder == nullptr) return 0;
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < folder->count(); ++i)
        if (const storage_folder_c* entry = companion_entry_folder(folder->get(i)))
            if (item_entry_is_companion(*entry)) ++count;
    return count;
}

const item_builder_c* logic_unit_c::companion_template(std::int32_t i) const {
    const storage_folder_c* folder = items_folder();
    if (folder == nullptr) return nullptr;
    for (std::uint32_t n = 0; n < folder->count(); ++n) {
        const storage_folder_c* entry = companion_entry_folder(folder->get(n));
        if (entry == nullptr || !item_entry_is_companion(*entry) || entry->find_item("slbody") == nullptr) continue;
        if (companion_slot_number(entry->get_str("slbody").c_str()) == i) return item_template_find(entry->name().c_str());
    }
    return nullptr;
}

std::string logic_unit_c::item_body_slot(const char* item) const {
    const storage_folder_c* entry = item_entry(item);
    if (entry == nullptr || entry->find_item("slbody") == nullptr) return {};
    return entry->get_str("slbody").c_str();
}

storage_folder_c* logic_unit_c::body_slot_entry(const char* slot) const {
    storage_folder_c* folder = items_folder();
    if (folder == nullptr || slot == nullptr) return nullptr;
    for (std::uint32_t n = 0; n < folder->count(); ++n) {
        storage_item_base_c* child = folder->get(n);
        if (child->kind() != servlib::storage_kind_folder) continue;
        auto* entry = static_cast<storage_folder_c*>(child);
        if (entry->find_item("slbody") != nullptr && item_slot_listed(entry->get_str("slbody"), slot)) return entry;
    }
    return nullptr;
}

std::string logic_unit_c::free_companion_slot() const {
    for (const char* slot : kCompanionSlots)
        if (body_slot_entry(slot) == nullptr) return slot;
    return {};
}

std::int32_t logic_unit_c::hero_get_companion_level(const char* item) const {
    const std::string slot = item_body_slot(item);
    const storage_folder_c* worn = slot.empty() ? nullptr : body_slot_entry(slot.c_str());
    return worn != nullptr ? companion_level_of(worn->name().c_str()) : 0;
}

std::uint32_t logic_unit_c::hero_slot_value(const char* key) const {
    if (key == nullptr) return 0;
    const logic_var_c* temp = vars_.find(reserved_var_name(kTempVar));
    if (temp != nullptr && temp->value() != nullptr && temp->value()->kind() == servlib::storage_kind_folder) {
        const auto* folder = static_cast<const storage_folder_c*>(temp->value());
        if (const storage_folder_c* overrides = folder->find_folder("hsl"))
            if (overrides->find_item(key) != nullptr) return overrides->get_uint(key);
    }
    const item_template_if_c* templates = item_templates();
    if (templates == nullptr) return 0;
    if (std::strncmp(key, "comp_item_", 10) == 0) {
        const item_builder_c* primary = companion_template(0);
        return primary != nullptr ? templates->slot_value(primary, key) : 0;
    }
    const std::int32_t position = std::strcmp(key, "comp1_item") == 0 ? 1 : (std::strcmp(key, "comp2_item") == 0 ? 2 : 0);
    if (position == 0) return 0;
    const item_builder_c* companion = companion_template(position);
    return companion != nullptr ? templates->slot_value(companion, "comp_item_0") : 0;
}

void logic_unit_c::set_hero_slots(const servlib::block_par_c& block) {
    storage_folder_c* temp = lock_temp_folder();
    temp->remove_all("hsl");
    auto* overrides = new storage_folder_c("hsl");
    for (std::uint32_t n = 0; n < block.par_count(); ++n) {
        const servlib::bp_str_t* name = block.get_par_name(n);
        const servlib::bp_str_t* value = block.get_par_at(n);
        if (name == nullptr || value == nullptr) continue;
        char narrow[256];
        zv::wideToAnsi(name->c_str(), narrow, sizeof narrow);
        overrides->put(new servlib::storage_uint_c(narrow, value->to_uint(0, 0)));
    }
    temp->add(overrides);
    unlock_temp_folder();
}

#include "game/army/item_table.h"

#include "game/core/achtung.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/nameset.h"

#include <algorithm>
#include <cstring>

namespace item_table_local {

// Keys hold at most 255 characters; longer names are found by their cut.
constexpr std::size_t kKeyChars = 255;

std::string key_of(const char* name) {
    std::string key(name != nullptr ? name : "");
    if (key.size() > kKeyChars) key.resize(kKeyChars);
    return key;
}

}  // namespace item_table_local

item_table_c::item_table_c() = default;

item_table_c::~item_table_c() { clear(); }

std::uint32_t item_table_c::hash(const char* name) {
    std::uint32_t h = 0;
    if (name == nullptr) return h;
    for (std::uint32_t i = 0; name[i] != '\0'; ++i) {
        const std::uint32_t c = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(name[i])));
        const std::uint32_t r = i & 31;
        h ^= r == 0 ? c : (c << r) | (c >> (32 - r));
    }
    return h;
}

std::uint32_t item_table_c::search(const char* key, std::uint32_t h) const {
    std::uint32_t i = h & kMask;
    for (std::uint32_t probe = 0; probe < kProbeLimit; ++probe) {
        const slot_s& slot = slots_[i];
        if (slot.flag != 0 || !slot.key) return i;
        if (slot.hash == h && std::strcmp(slot.key.get(), key) == 0) return i;
        i = (i + kStep) & kMask;
    }
    return kSlots;
}

item_builder_c* item_table_c::find(const char* name) const {
    const std::string key = item_table_local::key_of(name);
    const std::uint32_t h = hash(key.c_str());
    const std::uint32_t i = search(key.c_str(), h);
    if (i == kSlots) return nullptr;
    const slot_s& slot = slots_[i];
    if (slot.flag != 0 || !slot.key || slot.hash != h || std::strcmp(slot.key.get(), key.c_str()) != 0) return nullptr;
    return slot.value;
}

bool item_table_c::add(std::unique_ptr<item_builder_c>& item) {
    if (!item) return false;
    const std::string key = item_table_local::key_of(item->name().c_str());
    if (find(key.c_str()) != nullptr) {
        DAchtung("Duplicate item! [%s]", item->name().c_str());
        return false;
    }
    const std::uint32_t h = hash(key.c_str());
    const std::uint32_t i = search(key.c_str(), h);
    if (i == kSlots) {
        DAchtung("Item table full, item refused: [%s]", item->name().c_str());
        return false;
    }
    item_builder_c* added = item.release();
    added->set_links(last_, nullptr);
    if (last_ != nullptr) last_->set_links(last_->prev(), added);
    if (first_ == nullptr) first_ = added;
    last_ = added;
    slot_s& slot = slots_[i];
    if (!slot.key) {
        slot.key = std::make_unique<char[]>(item_table_local::kKeyChars + 1);
        std::memcpy(slot.key.get(), key.c_str(), key.size() + 1);
    }
    slot.value = added;
    slot.hash = h;
    slot.flag = 0;
    added->set_table_slot(i);
    return true;
}

void item_table_c::clear() {
    for (item_builder_c* item = first_; item != nullptr;) {
        item_builder_c* next = item->next();
        delete item;
        item = next;
    }
    first_ = last_ = nullptr;
    for (slot_s& slot : slots_) slot = slot_s{};
}

void item_table_c::load(const servlib::block_par_c* block, const load_context_s& context) {
    clear();
    if (block == nullptr) return;
    for (const servlib::block_par_entry_c* e = block->first_entry(); e != nullptr; e = e->next()) {
        if (e->kind() != servlib::bp_kind_block || e->block() == nullptr) continue;
        const servlib::storage_name_t name(e->name());
        auto item = std::make_unique<item_builder_c>(name.c_str(), e->block());
        item_builder_c* made = item.get();
        if (!add(item)) continue;
        if (item_object_data_s* object = made->object()) {
            const servlib::bp_str_t* race = e->block()->get_par(u"race");
            object->race = race != nullptr ? context.races.find(servlib::storage_name_t(*race)) : -1;
            const servlib::bp_str_t* bits = e->block()->get_par(u"propbits");
            object->props = bits != nullptr ? servlib::names_to_bits(context.propbits, servlib::storage_name_t(*bits)) : 0;
        }
    }
}

void item_table_c::add_watcher(const char* name, item_change_callback_fn callback) {
    item_builder_c* item = find(name);
    if (item == nullptr || item->counter() == nullptr || callback == nullptr) return;
    auto& callbacks = item->counter()->callbacks;
    callbacks.erase(std::remove(callbacks.begin(), callbacks.end(), callback), callbacks.end());
    callbacks.push_back(callback);
}

#include "game/army/item_table.h"
#include "game/army/item_texts.h"

#include "game/core/achtung.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/nameset.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace {
// Stamps are unique over all tables: a table made where another was
// freed starts with a stamp of its own.
std::atomic<std::uint64_t> g_last_table_stamp{0};
std::uint64_t next_table_stamp() { return ++g_last_table_stamp; }
}  // namespace

item_table_c::item_table_c() : names_(std::make_unique<names_t>()), stamp_(next_table_stamp()) {}

item_table_c::~item_table_c() { delete_items(); }

namespace {

// Equal first and last sizeof(W) bytes of two runs of n >= sizeof(W) bytes
// (all of them when n <= 2 * sizeof(W)).
template <class W>
bool same_ends(const char* a, const char* b, std::size_t n) {
    W a0, a1, b0, b1;
    std::memcpy(&a0, a, sizeof(W));
    std::memcpy(&b0, b, sizeof(W));
    std::memcpy(&a1, a + n - sizeof(W), sizeof(W));
    std::memcpy(&b1, b + n - sizeof(W), sizeof(W));
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Equal bytes of a known count: names are short, and a few loads that may
// overlap beat a library call.
bool same_name_bytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8 && n <= 16) return same_ends<std::uint64_t>(a, b, n);
    if (n >= 4 && n < 8) return same_ends<std::uint32_t>(a, b, n);
    return std::memcmp(a, b, n) == 0;
}

}  // namespace

std::uint32_t item_table_c::hash(const char* name) { return name != nullptr ? servlib::string_hash(name) : 0; }

item_builder_c* item_table_c::find(const char* name) const {
    if (name == nullptr || *name == '\0' || index_count_ == 0) return nullptr;
    const std::size_t length = std::strlen(name);
    const std::uint32_t h = servlib::detail::index_hash(name, length);
    const std::size_t mask = index_.size() - 1;
    const char* names = index_names_.data();
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const index_slot_s& slot = index_[i];
        if (slot.item == nullptr) return nullptr;
        if (slot.hash == h && slot.length == length && same_name_bytes(names + slot.offset, name, length))
            return slot.item;
    }
}

void item_table_c::index_place(const index_slot_s& slot) {
    const std::size_t mask = index_.size() - 1;
    std::size_t i = slot.hash & mask;
    while (index_[i].item != nullptr) i = (i + 1) & mask;
    index_[i] = slot;
    ++index_count_;
}

void item_table_c::index_add(item_builder_c* item) {
    if (2 * (static_cast<std::size_t>(index_count_) + 1) > index_.size()) {
        std::vector<index_slot_s> old = std::move(index_);
        index_.assign(std::max<std::size_t>(64, old.size() * 2), index_slot_s{});
        index_count_ = 0;
        for (const index_slot_s& slot : old)
            if (slot.item != nullptr) index_place(slot);
    }
    const char* name = item->name().c_str();
    const std::size_t length = std::strlen(name);
    const auto offset = static_cast<std::uint32_t>(index_names_.size());
    index_names_.insert(index_names_.end(), name, name + length);
    index_place(index_slot_s{servlib::detail::index_hash(name, length), static_cast<std::uint32_t>(length), offset,
                             item});
}

void item_table_c::index_clear() {
    index_.clear();
    index_names_.clear();
    index_count_ = 0;
}

bool item_table_c::add(std::unique_ptr<item_builder_c>& item) {
    if (!item) return false;
    const char* key = item->name().c_str();
    if (find(key) != nullptr) {
        DAchtung("Duplicate item! [%s]", key);
        return false;
    }
    if (*key == '\0') {
        DAchtung("Item without a name refused");
        return false;
    }
    // The template keeps its name for as long as the table holds it.
    if (names_->insert(item.get(), key) != names_t::inserted) {
        DAchtung("Item table full, item refused: [%s]", key);
        return false;
    }
    stamp_ = next_table_stamp();
    item_builder_c* added = item.release();
    added->set_links(last_, nullptr);
    if (last_ != nullptr) last_->set_links(last_->prev(), added);
    if (first_ == nullptr) first_ = added;
    last_ = added;
    const names_t::slot_s* slot = std::as_const(*names_).find(key);
    added->set_table_slot(static_cast<std::uint32_t>(slot - &std::as_const(*names_).slot(0)));
    index_add(added);
    return true;
}

void item_table_c::delete_items() {
    for (item_builder_c* item = first_; item != nullptr;) {
        item_builder_c* next = item->next();
        delete item;
        item = next;
    }
    first_ = last_ = nullptr;
}

void item_table_c::clear() {
    // Only add fills the names, and every name it adds is a listed template:
    // with none listed the names are already empty and need no new table.
    if (first_ == nullptr) return;
    stamp_ = next_table_stamp();
    delete_items();
    index_clear();
    // Emptied in place: a new table is a large zero-filled block, and the
    // items whose names its slots held are gone already.
    names_->clear_slots();
}

void item_table_c::load(const servlib::block_par_c* block, const load_context_s& context) {
    clear();
    if (block == nullptr) return;
    const auto templates = std::make_shared<const item_hint_templates_c>();
    const auto text_store = std::make_shared<item_text_store_c>();
    for (const servlib::block_par_entry_c* e = block->first_entry(); e != nullptr; e = e->next()) {
        if (e->kind() != servlib::bp_kind_block || e->block() == nullptr) continue;
        const servlib::storage_name_t name(e->name());
        // The bits come first: the texts the template builds choose their
        // hint templates by them.
        item_load_s made_with;
        made_with.templates = templates;
        made_with.text_store = text_store;
        const servlib::bp_str_t* race = e->block()->get_par(u"race");
        made_with.race = race != nullptr ? context.races.find(servlib::storage_name_t(*race)) : -1;
        const servlib::bp_str_t* bits = e->block()->get_par(u"propbits");
        made_with.props = bits != nullptr ? servlib::names_to_bits(context.propbits, servlib::storage_name_t(*bits)) : 0;
        auto item = std::make_unique<item_builder_c>(name.c_str(), e->block(), &made_with);
        add(item);
    }
}

void item_table_c::add_watcher(const char* name, item_change_callback_fn callback) {
    item_builder_c* item = find(name);
    if (item == nullptr || item->counter() == nullptr || callback == nullptr) return;
    auto& callbacks = item->counter()->callbacks;
    callbacks.erase(std::remove(callbacks.begin(), callbacks.end(), callback), callbacks.end());
    callbacks.push_back(callback);
}

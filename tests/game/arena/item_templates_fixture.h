// Item templates for the arena tests, made from definition texts: worn
// copies read their morale from their entry ("moral", 100 when absent) and
// counter templates answer the counts the test sets.
#pragma once

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/army/item_builder.h"
#include "game/logic/item_templates.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace itemtest {

// Registers itself as the global source of item templates for as long as it lives. The destructor
// sets the source to null and does not restore an earlier one, so the lifetimes of two such
// objects must not overlap.
class templates_c final : public item_template_if_c {
public:
    templates_c() { set_item_templates(this); }
    ~templates_c() override { set_item_templates(nullptr); }
    item_use_ctx_s* make_use_context(void*, logic_unit_c*, std::uint32_t) override { return nullptr; }
    void free_use_context(item_use_ctx_s*) override {}
    const item_builder_c* find(const char* name) const override {
        const auto it = items.find(name);
        return it != items.end() ? it->second.get() : nullptr;
    }
    const char* name(const item_builder_c* item) const override { return item->name().c_str(); }
    // The definition decides the kind: an item whose builder has an object is an object, and
    // anything else is a counter.
    std::int32_t kind(const item_builder_c* item) const override {
        return item->object() != nullptr ? item_kind_object : item_kind_counter;
    }
    // A counter the test has not set counts as 0.
    std::int32_t default_count(const item_builder_c* item) const override {
        const auto it = counters.find(item->name().c_str());
        return it != counters.end() ? it->second : 0;
    }
    item_state_s read_state(const item_builder_c* item, const servlib::storage_folder_c& entry) const override {
        item_state_s state;
        state.item = item;
        state.moral = entry.get_int("moral", 100);
        return state;
    }
    // The map owns the builder, and the returned pointer is for use only. Adding a name a second
    // time frees the earlier builder, so pointers to it must no longer be used.
    item_builder_c* add(const char* name, const char* definition) {
        servlib::block_par_c block;
        block.load_from_buffer(definition, static_cast<std::uint32_t>(std::strlen(definition)), false);
        items[name] = std::make_unique<item_builder_c>(name, &block);
        return items[name].get();
    }
    std::map<std::string, std::unique_ptr<item_builder_c>> items;
    std::map<std::string, std::int32_t> counters;
};

}  // namespace itemtest

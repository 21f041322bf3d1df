// Item templates for tests below the item system: plain counters (no
// modifiers, no limit rules) under the names given, nothing else. A
// template is the address of its name's slot.
#pragma once

#include "game/logic/item_templates.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace itemdouble {

class PlainCounters : public item_template_if_c {
public:
    explicit PlainCounters(std::vector<std::string> names) : names_(std::move(names)) { set_item_templates(this); }
    ~PlainCounters() override { set_item_templates(nullptr); }
    PlainCounters(const PlainCounters&) = delete;
    PlainCounters& operator=(const PlainCounters&) = delete;

    item_use_ctx_s* make_use_context(void*, logic_unit_c*, std::uint32_t) override { return nullptr; }
    void free_use_context(item_use_ctx_s*) override {}
    const item_builder_c* find(const char* name) const override {
        for (const std::string& n : names_)
            if (n == name) return reinterpret_cast<const item_builder_c*>(&n);
        return nullptr;
    }
    const char* name(const item_builder_c* item) const override {
        return reinterpret_cast<const std::string*>(item)->c_str();
    }
    bool has_counter(const item_builder_c*) const override { return true; }

private:
    std::vector<std::string> names_;
};

// Templates described by records, in list order: kind, definition flags
// (props), parameters, slot table, a change script that multiplies count
// and limit, whether the template has a script of its own. A medal
// qualifies while its name is in `qualifying`. A template is the address of
// its record.
class Templates : public item_template_if_c {
public:
    struct template_s {
        std::string name;
        std::int32_t kind = item_kind_object;
        std::uint32_t props = 0;
        std::uint32_t category = 0;
        std::map<std::string, std::string> params;
        std::map<std::string, std::uint32_t> slots;
        std::int32_t count_factor = 1;
        std::int32_t limit_factor = 1;
        bool script = false;
        std::int32_t school = 0;  // a spell's school (0: no spell)
        std::string button_image;
        std::vector<std::string> opened;    // the slots it opens (its first "wifeslots")
        std::vector<std::string> children;  // the items it may bear
        std::uint32_t weight = 10;
    };
    explicit Templates(std::vector<template_s> list) : list_(std::move(list)) { set_item_templates(this); }
    ~Templates() override { set_item_templates(nullptr); }
    Templates(const Templates&) = delete;
    Templates& operator=(const Templates&) = delete;

    item_use_ctx_s* make_use_context(void*, logic_unit_c*, std::uint32_t) override { return nullptr; }
    void free_use_context(item_use_ctx_s*) override {}
    const item_builder_c* find(const char* name) const override {
        for (const template_s& t : list_)
            if (t.name == name) return reinterpret_cast<const item_builder_c*>(&t);
        return nullptr;
    }
    const item_builder_c* first() const override {
        return list_.empty() ? nullptr : reinterpret_cast<const item_builder_c*>(&list_[0]);
    }
    const item_builder_c* next(const item_builder_c* item) const override {
        const std::size_t at = static_cast<std::size_t>(&of(item) - list_.data()) + 1;
        return at < list_.size() ? reinterpret_cast<const item_builder_c*>(&list_[at]) : nullptr;
    }
    const char* name(const item_builder_c* item) const override { return of(item).name.c_str(); }
    std::int32_t kind(const item_builder_c* item) const override { return of(item).kind; }
    std::uint32_t props(const item_builder_c* item) const override { return of(item).props; }
    std::uint32_t category_flags(const item_builder_c* item) const override { return of(item).category; }
    std::int32_t spell_school(const item_builder_c* item) const override { return of(item).school; }
    std::vector<std::string> opened_slots(const item_builder_c* item) const override { return of(item).opened; }
    std::vector<std::string> children(const item_builder_c* item) const override { return of(item).children; }
    std::uint32_t object_weight(const item_builder_c* item) const override { return of(item).weight; }
    const char* spell_button_image(const item_builder_c* item) const override { return of(item).button_image.c_str(); }
    const char* param(const item_builder_c* item, const char* name) const override {
        const auto found = of(item).params.find(name);
        return found != of(item).params.end() ? found->second.c_str() : nullptr;
    }
    std::uint32_t slot_value(const item_builder_c* item, const char* slot) const override {
        const auto found = of(item).slots.find(slot);
        return found != of(item).slots.end() ? found->second : 0;
    }
    std::u16string display_name(const item_builder_c* item) const override {
        const std::string& n = of(item).name;
        return u"[" + std::u16string(n.begin(), n.end()) + u"]";
    }
    bool medal_condition(const item_builder_c* item, logic_unit_c*) const override {
        asked.push_back(of(item).name);
        return qualifying.count(of(item).name) != 0;
    }
    std::uint64_t change_stamp() const override { return stamp; }
    // Other templates in place of the list (give them another stamp).
    void replace(std::vector<template_s> list) { list_ = std::move(list); }
    bool has_script(const item_builder_c* item) const override { return of(item).script; }
    void run_onchest(const item_builder_c* item, logic_unit_c*, std::int32_t& count,
                     std::int32_t& limit) const override {
        ++change_scripts_run;
        count *= of(item).count_factor;
        limit *= of(item).limit_factor;
    }
    servlib::storage_folder_c* make_entry(const item_builder_c* item, logic_unit_c*, std::int32_t count,
                                          bool) const override {
        auto* entry = new servlib::storage_folder_c(of(item).name.c_str());
        entry->put(new servlib::storage_int_c("count", count));
        return entry;
    }

    std::set<std::string> qualifying;
    // The medals whose condition was asked, in order.
    mutable std::vector<std::string> asked;
    // 0: the templates keep no stamp.
    std::uint64_t stamp = 0;
    mutable int change_scripts_run = 0;

private:
    static const template_s& of(const item_builder_c* item) { return *reinterpret_cast<const template_s*>(item); }
    std::vector<template_s> list_;
};

}  // namespace itemdouble

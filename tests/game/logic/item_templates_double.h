// Item templates for tests below the item system: plain counters (no
// modifiers, no limit rules) under the names given, nothing else. A
// template is the address of its name's slot.
#pragma once

#include "game/logic/item_templates.h"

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

}  // namespace itemdouble

// item_use_ctx_s: the record an item's scripts run with: the owner unit,
// the template and the instance (by id) or the spell level; the "Obj"
// function set reads and changes the instance through it.
#pragma once

#include <cstdint>

class item_builder_c;
class logic_unit_c;

struct item_use_ctx_s {
    // by_id: value is the instance id (level -1); otherwise the level (id 0).
    item_use_ctx_s(logic_unit_c* owner, const item_builder_c* item, std::int32_t value, bool by_id,
                   std::int32_t multiuse)
        : unit(owner), item(item), id(by_id ? value : 0), level(by_id ? -1 : value), multiuse(multiuse) {}

    logic_unit_c* unit = nullptr;
    const item_builder_c* item = nullptr;
    std::int32_t id = 0;
    std::int32_t level = -1;
    std::int32_t multiuse = 1;
    bool changed = false;
    std::int32_t where = 0;
};

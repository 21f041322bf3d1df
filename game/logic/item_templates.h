// What the logic side asks of the item system, which sits above it (in
// game/army): the item system installs its object at start-up. Until then
// there is none, and callers report what they cannot do.
//
// So far: the use context handed to item scripts (the Obj set's record).
#pragma once

#include <cstdint>

class logic_unit_c;
struct item_use_ctx_s;

class item_template_if_c {
public:
    virtual ~item_template_if_c() = default;
    // A new use context of the item for its owner: index taken from the
    // value, flags 1. Freed with free_use_context.
    virtual item_use_ctx_s* make_use_context(void* item, logic_unit_c* owner, std::uint32_t value) = 0;
    virtual void free_use_context(item_use_ctx_s* context) = 0;
};

// The installed item templates, or null. The installer keeps ownership and
// uninstalls (null) before destroying.
item_template_if_c* item_templates();
void set_item_templates(item_template_if_c* templates);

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
    // The kind and definition flags of the template of that name; false
    // when unknown.
    virtual bool definition(const char* name, std::uint32_t& kind, std::uint32_t& flags) const {
        (void)name, (void)kind, (void)flags;
        return false;
    }
};

// The installed item templates, or null. The installer keeps ownership and
// uninstalls (null) before destroying.
item_template_if_c* item_templates();
void set_item_templates(item_template_if_c* templates);

// What the logic side reads of an item template's definition (the session's
// item table): its kind (1: an ordinary item) and definition flags (bit 0:
// a companion). False for an unknown name or without item templates.
bool item_template_definition(const char* name, std::uint32_t& kind, std::uint32_t& flags);

// Animation descriptions as the core caches them per atom: the base every
// description kind derives from, and the empty description that stands for
// "no such animation" so a failed look-up is cached too. The kinds
// themselves (single, random, sequence) live with the atoms and are built
// through the factory hook of core_hooks.h.
#pragma once

#include "engine/servlib/text/string_hash.h"

class anim_description_s {
public:
    anim_description_s() = default;
    anim_description_s(const anim_description_s&) = delete;
    anim_description_s& operator=(const anim_description_s&) = delete;
    virtual ~anim_description_s() = default;
    // True when the description can be used.
    virtual bool usable() const = 0;
    // True for the empty description.
    virtual bool empty() const = 0;
    virtual float duration(int variant, int flags) const = 0;
    virtual int pick(int variant, int flags) const = 0;
    virtual int play(void* target, int variant, int flags) const = 0;
};

class anim_description_empty_s final : public anim_description_s {
public:
    bool usable() const override { return true; }
    bool empty() const override { return true; }
    float duration(int, int flags) const override { return flags != 0 ? -1.0f : 0.0f; }
    int pick(int, int) const override { return 0; }
    int play(void*, int, int) const override { return 0; }
};

// Animation name -> owned description, one table per atom.
using anim_table_t = StringHash_T<4096, anim_description_s*>;

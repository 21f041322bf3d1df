// item_table_c: the session's item templates by name (the game session
// holds one): the engine's fixed open-addressing string table of 2,048 slots
// (searched from the name's hash in steps of 117 for at most 1,365 probes),
// keyed by each template's own name, plus the chain of templates in load
// order. The table owns its templates. Look-ups go through a second index
// beside it (one well-mixed hash of the name, grown by doubling, with its own
// packed copy of the names): the fixed table decides what is stored and what
// is refused, the index only finds what it stored.
//
// (Other places call load/add/find game_session_c::load_items, add_item and
// find_item.)
#pragma once

#include "game/army/item_builder.h"

#include "engine/servlib/text/str_array.h"
#include "engine/servlib/text/string_hash.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace servlib {
class block_par_c;
}

class item_table_c {
public:
    static constexpr std::uint32_t kSlots = 2048;
    static constexpr std::uint32_t kMask = kSlots - 1;
    static constexpr std::uint32_t kProbeLimit = 1365;
    static constexpr std::uint32_t kStep = 117;

    // What loading reads besides the items: the race names and the
    // property-bit names (a name's bit is 1 << its index).
    struct load_context_s {
        servlib::str_array_c races;
        servlib::str_array_c propbits;
    };

    item_table_c();
    ~item_table_c();
    item_table_c(const item_table_c&) = delete;
    item_table_c& operator=(const item_table_c&) = delete;

    // Empties the table, then one template per sub-block of the block (null:
    // none) in file order; objects get their race and property bits.
    void load(const servlib::block_par_c* block, const load_context_s& context);
    // Adds a template: a name already present is reported ("Duplicate item!
    // [%s]") and refused (the caller keeps it); a full table is reported and
    // refused.
    bool add(std::unique_ptr<item_builder_c>& item);
    item_builder_c* find(const char* name) const;
    void clear();
    // A number no other table state ever had: taken anew by every add,
    // clear and load, so that what was derived from the templates (a freed
    // template's address may come back as another) can be kept while it
    // holds. Never 0.
    std::uint64_t stamp() const { return stamp_; }
    // The template of that name lists the callback once, at the end.
    void add_watcher(const char* name, item_change_callback_fn callback);

    item_builder_c* first() const { return first_; }
    item_builder_c* last() const { return last_; }

    // The hash of a name: each byte, sign-extended, rotated left by its
    // position and XORed in.
    static std::uint32_t hash(const char* name);

private:
    void delete_items();
    void index_add(item_builder_c* item);
    void index_clear();

    // A slot holds where its name's bytes sit among the index's own copy
    // of the names: a look-up compares them there, without reading the
    // template (a large block of its own) or its name's block.
    struct index_slot_s {
        std::uint32_t hash = 0;
        std::uint32_t length = 0;
        std::uint32_t offset = 0;
        item_builder_c* item = nullptr;
    };
    void index_place(const index_slot_s& slot);

    using names_t = StringHash_T<kSlots, item_builder_c*>;
    static_assert(names_t::probe_step == kStep);

    // Emptied by making it anew; the keys are the templates' own names.
    std::unique_ptr<names_t> names_;
    // Open addressing, linear probing, a power-of-two size at least twice
    // the templates held (empty until the first add).
    std::vector<index_slot_s> index_;
    std::uint32_t index_count_ = 0;
    // The names the index holds, one after another in the order added
    // (templates are only ever added or all cleared, so nothing is freed
    // in between).
    std::vector<char> index_names_;
    item_builder_c* first_ = nullptr;
    item_builder_c* last_ = nullptr;
    std::uint64_t stamp_ = 0;
};

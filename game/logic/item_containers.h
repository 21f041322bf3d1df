// Item containers: working copies of a logic unit's items for the screens
// and the rules. `ic_rucksack_c` holds the rucksack (numbered slots, holes
// allowed), `ic_herobody_c` the worn equipment (named body slots),
// `ic_book_c` the spell book (".spells").
//
// Several containers of one class may be bound to the same unit; the first
// one bound is the base instance and holds the contents, every other one
// forwards each operation to it. Every change made through a container is
// written through to the unit's ".items" at once (the unit's own record,
// put-on, take-off and forget operations). A base that is detached hands its
// contents to another instance of the same unit; a destroyed rucksack or
// body frees its contents, so the unit's other instances have no base until
// one of them is bound again (a destroyed book hands over as well).
//
// They live here rather than in game/army because the unit's own general
// add (game/logic) binds them, and they need only units, the item-template
// interface and the game-UI port.
//
// (Other places call ic_rucksack_c::reload_owner and
// ic_herobody_c::reload_owner container_reload_rucksack/_body.)
#pragma once

#include "game/logic/item_templates.h"

#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class logic_unit_c;

class ic_common_c {
public:
    ic_common_c() = default;
    ic_common_c(const ic_common_c&) = delete;
    ic_common_c& operator=(const ic_common_c&) = delete;
    virtual ~ic_common_c() = default;

    // Moves the owner hook to the unit (null: none); true. The containers
    // add the base-instance protocol and answer whether they became the base.
    virtual bool attach(logic_unit_c* owner);
    // The bound unit; null when unbound or when the unit died.
    // (Out of line: the unit's class is incomplete here.)
    logic_unit_c* owner() const;
    bool is_base() const { return base_; }

    // Asks the player to turn the object into crystals: the language label
    // "item_destruction_message" with "<name>" the resource name "crystals"
    // and "<count>" the object's level, in a "taken" message box (flags
    // 64). Only a confirmation adds the level to the hero's "crystals" (with
    // the change announced); a hero gone by then gets nothing. Removing the
    // item is the caller's task.
    static void convert_item(const item_builder_c* item);

protected:
    // The live instances of one container class, in creation order.
    struct chain_s {
        ic_common_c* first = nullptr;
        ic_common_c* last = nullptr;
    };
    void chain_link(chain_s& chain);
    void chain_unlink(chain_s& chain);
    // The first instance other than this one with the same (non-null) owner
    // and the base mark; null when there is none.
    ic_common_c* chain_find_base(const chain_s& chain) const;
    // The protocol's attach: detach first, then become the base when no
    // other instance is the unit's base.
    bool chain_attach(chain_s& chain, logic_unit_c* owner);
    // A base hands its contents to the first other instance of its unit;
    // then the hook goes, the contents are freed and the base mark cleared.
    void chain_detach(chain_s& chain);
    // Every base instance of the unit (normally one).
    static std::vector<ic_common_c*> chain_bases_of(const chain_s& chain, const logic_unit_c* unit);
    static void chain_unmark(ic_common_c* instance) { instance->base_ = false; }
    static ic_common_c* chain_next(const ic_common_c* instance) { return instance->next_; }
    // Exchanges the contents with another instance of the same class.
    virtual void swap_contents(ic_common_c& other) = 0;
    virtual void free_contents() = 0;

    servlib::hook_s owner_;
    ic_common_c* prev_ = nullptr;
    ic_common_c* next_ = nullptr;
    bool base_ = false;
};

// What every container class shares over its own live instances: the chain
// they sit in, binding, finding the unit's base, and binding the base again.
// One class's words (its missing-base report, which unit binding refills
// it) are given in item_containers.cpp, where the three containers'
// instances are made.
template <class Derived>
class ic_chain_T : public ic_common_c {
public:
    // Binds the container; true when it became the unit's base.
    bool attach(logic_unit_c* owner) override;
    // The base instance of the same owner (this one when it is the base or
    // none is found): what reads work on.
    Derived* get_base();
    const Derived* get_base() const;
    // The same for writes; a missing base is reported ("cant find base
    // rucksack (write)", "... body ...", "... book ...") and this instance
    // is used.
    Derived* write_base();

    // The unit's base container of this class, if any, loses its mark and
    // is bound again, refilled from the unit's records (after item scripts
    // changed the unit directly).
    static void reload_owner(logic_unit_c* unit);

protected:
    ic_chain_T();
    ~ic_chain_T() override;
    static chain_s& chain();
    // Every base instance of the unit (normally one).
    static std::vector<Derived*> bases_of(const logic_unit_c* unit);

private:
    static const char* missing_base_text();
    static void bind_again(logic_unit_c* unit, Derived* base);
};

// The slot array of the rucksack and the worn equipment, and what they do
// alike over it.
template <class Derived, class Element>
class ic_slots_T : public ic_chain_T<Derived> {
public:
    // In every base container of the unit, the first element of that
    // template and id takes the morale; the unit's view is announced when a
    // morale changed (answered).
    static bool set_moral_of(logic_unit_c* unit, const item_builder_c* item, std::int32_t id, std::int32_t moral);
    // The id when above 0; else one more than the largest id held (counting
    // from 1, so 2 in an empty container), and above every id of the
    // owner's entries, so that a copy's id stays unique within its unit.
    // Past the largest id there is (2^31 - 1 held), the smallest positive
    // id that neither the container nor the owner's entries hold.
    std::int32_t unique_id(const item_builder_c* item, std::int32_t id) const;
    // The length of the slot array (holes included).
    std::int32_t slot_count() const;

protected:
    void swap_contents(ic_common_c& other) override;
    void free_contents() override;

    std::vector<std::unique_ptr<Element>> slots_;

private:
    static void announce_changed();
};

// One rucksack slot: a copy (or, for a stacking item, all of them).
struct ic_rucksack_element_s {
    const item_builder_c* item = nullptr;
    std::int32_t moral = 100;
    std::int32_t id = 0;
    servlib::storage_name_t lvars;
    std::int32_t count = 0;
};

// The shared operations (ic_chain_T, ic_slots_T): attach, get_base,
// write_base, reload_owner (bound again from ".items"), set_moral_of,
// unique_id, slot_count.
class ic_rucksack_c : public ic_slots_T<ic_rucksack_c, ic_rucksack_element_s> {
public:
    // Adds count copies at the slot (negative: after the last occupied
    // one): a stacking item onto its element anywhere (answers that slot),
    // anything else inserted there, occupants moving up one slot each until
    // a hole takes the last (answers 0); -1 without an owner.
    std::int32_t add_item(const item_state_s& state, std::int32_t count, std::int32_t slot);
    // A new element into an empty slot (the array grows as needed); an
    // occupied slot is reported and nothing changes (false). With write and
    // an owner the unit records it. Answers whether the id had to change.
    bool put_at(const item_state_s& state, std::int32_t count, std::int32_t slot, bool write);
    // Takes n copies from the template's elements: a stacking item from
    // every slot holding it, anything else from that slot or (negative)
    // from every slot holding it; an element left below 1 goes (a hole).
    void remove_item(const item_builder_c* item, std::int32_t n, std::int32_t slot);
    // The same for the elements of that template and id.
    void remove_item_by_id(const item_builder_c* item, std::int32_t n, std::int32_t id);
    // remove_item at the k-th occupied slot (1-based); nothing past the last.
    void remove_from_nth(const item_builder_c* item, std::int32_t n, std::int32_t k);
    // Closes the holes keeping the order; moved elements are recorded anew.
    void compact();
    // Whether element a (count a) may stay before element b (count b); the
    // counts are the element's for stacking items, else 1.
    using order_fn = std::function<bool(const ic_rucksack_element_s& a, std::int32_t count_a,
                                        const ic_rucksack_element_s& b, std::int32_t count_b)>;
    // Compacts, then (with an owner) an exchange sort from the front.
    void sort(const order_fn& keeps_order);
    // When the slot holds the use record's template, runs the record's
    // script of the mode (0 "onuse", 1 "ondlg", 2 "onupg") and, when one
    // ran, compacts. True when a script ran. (The script may change the
    // rucksack: nothing is held across it.)
    bool use_at(item_use_ctx_s* use, std::int32_t slot, std::int32_t mode);

    // Slot reads (the empty-slot values: null, 0, 0, -1, "", false; also
    // past the end of the array).
    const item_builder_c* get_template_at(std::int32_t slot) const;
    std::int32_t get_count(std::int32_t slot) const;
    std::int32_t get_id_at(std::int32_t slot) const;
    std::int32_t get_moral_at(std::int32_t slot) const;
    servlib::storage_name_t get_lvars_at(std::int32_t slot) const;
    bool get_state_at(std::int32_t slot, item_state_s* state) const;
    // The k-th occupied slot (1-based).
    const item_builder_c* get_nth_template(std::int32_t k) const;
    std::int32_t get_nth_count(std::int32_t k) const;
    bool get_nth_state(std::int32_t k, item_state_s* state) const;
    // The count of the first element of that template (and id; negative:
    // any), 0 when none.
    std::int32_t count_of(const item_builder_c* item, std::int32_t id) const;
    std::int32_t used_slots() const;

private:
    const ic_rucksack_element_s* element_at(std::int32_t slot) const;
    std::int32_t nth_slot(std::int32_t k) const;
    // An element holding count copies of the state, with a unique id.
    std::unique_ptr<ic_rucksack_element_s> new_element(const item_state_s& state, std::int32_t count) const;
    // Stores the element at the slot, moving occupants up one slot each.
    void insert_at(std::unique_ptr<ic_rucksack_element_s> element, std::size_t slot);
    void take_from(std::size_t slot, std::int32_t n);
    void record(ic_rucksack_element_s& element, std::int32_t slot, std::int32_t count);
    void forget(const ic_rucksack_element_s& element, std::int32_t n);
    void refresh_owner(std::int32_t new_items);
};

// One body slot: its name and the copy worn there (none: a named empty slot).
struct ic_body_element_s {
    servlib::storage_name_t slot;
    const item_builder_c* item = nullptr;
    std::int32_t moral = 100;
    std::int32_t id = 0;
    servlib::storage_name_t lvars;
};

// The shared operations as the rucksack's (bound again from the worn
// entries).
class ic_herobody_c : public ic_slots_T<ic_herobody_c, ic_body_element_s> {
public:
    // Puts the copy on the named slot. An existing slot's old copy is taken
    // off the unit and the new one put on (whatever the write flag; answers
    // false); a new slot is appended and, with write, the unit puts the
    // copy on. Answers whether the id had to change.
    bool put_item(const item_state_s& state, const char* slot, bool write);
    // Takes the slot's copy off the unit and drops the slot; a copy that
    // opens slots (bit 1) takes every worn item of bit 1024 with it.
    void remove_item(const char* slot);
    // The same by index; a copy that opens slots also empties the slots
    // it opened.
    void remove_at(std::int32_t index);
    // Drops every slot whose copy has bit 1024 (last to first); true when
    // any went.
    bool remove_goes_with();
    // Empties the slots the item opens (the first four names of its
    // "wifeslots") that hold a copy; true when any was emptied.
    bool empty_opened_slots(const item_builder_c* item);
    // The copy on the named slot; false (empty template) when the slot is
    // missing or empty.
    bool find_item(const char* slot, item_state_s* state) const;
    // The slot's copy and name; the name is null for an empty slot.
    const char* get_state_at(std::int32_t index, item_state_s* state) const;
    const item_builder_c* get_template_at(std::int32_t index) const;
    // The name of the first slot holding the template, or null.
    const char* slot_of(const item_builder_c* item) const;
    // The morale of the first worn living copy (bit 16) of that name.
    bool moral_of(const char* name, std::int32_t* moral) const;
    // Whether an object may be worn there: the unit's slot value and the
    // item's property bits have a bit in common.
    bool accepts(const char* slot, const item_builder_c* item) const;
    // When the named slot holds the use record's template, runs the
    // record's script of the mode (0 "onuse", 1 "ondlg", 2 "onupg"), then
    // the owner's views refresh. True when a script ran.
    bool use_in_slot(item_use_ctx_s* use, const char* slot, std::int32_t mode);

private:
    std::int32_t find_slot(const char* slot) const;
    // Takes the copy of element i off the unit; answers its template.
    const item_builder_c* take_off(std::size_t index);
    void erase_slot(std::size_t index);
    void refresh_owner(bool effects);
};

// A learnt spell and its level (1..3); a scroll and its charges.
struct ic_book_spell_s {
    const item_builder_c* item = nullptr;
    std::int32_t level = 0;
};
struct ic_book_scroll_s {
    const item_builder_c* item = nullptr;
    std::int32_t count = 0;
};

// The spell book: the learnt spells and the scrolls, each list kept in book
// order (profit tier, then school, then name, bytewise), and what the
// owner's skills allow: per school (1..5) the highest level that may be
// learnt, and the crystal discount. A base that goes hands its contents
// and these six words to another instance of its unit. The shared
// operations are ic_chain_T's; reload_owner refills the book from ".spells"
// (other places call it ic_book_c::detach_owner).
class ic_book_c : public ic_chain_T<ic_book_c> {
public:
    ic_book_c() = default;
    ~ic_book_c() override;

    // Every base book's school levels and discount from its owner's skills
    // (the game UI's skills table, else "skills.txt" read for the call): a
    // stored level 255 becomes -1 in the unit, one above the skill's levels
    // is lowered (and stored); each level's "msl" raises its school's level,
    // its "upgreb" the discount.
    static void recompute_schools();

    // A hidden spell is ignored; a known one takes the level. With write
    // and an owner the unit records it and the screens are told.
    void add_spell(const item_builder_c* spell, std::int32_t level, bool write);
    // Nothing for n 0 or a hidden spell; charges add up.
    void add_scroll(const item_builder_c* spell, std::int32_t n, bool write);
    // Uses n charges of the scroll at the index; a negative n, or fewer
    // than 1 left, removes the entry (true).
    bool use_scroll(std::int32_t index, std::int32_t n);
    void sort();
    std::int32_t find_spell(const item_builder_c* spell) const;
    std::int32_t find_scroll(const item_builder_c* spell) const;
    bool has_spell(const item_builder_c* spell) const { return find_spell(spell) >= 0; }
    bool has_scroll(const item_builder_c* spell) const { return find_scroll(spell) >= 0; }
    std::int32_t spells_of_school(std::int32_t school) const;
    // The sum of the charges (sum) or the number of scroll entries.
    std::int32_t scrolls_of_school(std::int32_t school, bool sum) const;
    std::int32_t scroll_total() const;
    // Raising a spell: school 1..5, level below 3 and below the school's
    // level, and the hero holds the crystals the next level costs.
    bool can_upgrade(std::int32_t index, logic_unit_c* hero) const;
    // One level up when the school allows it; with an owner the unit stores
    // it and the hero pays the crystals (tests nothing else).
    bool upgrade(std::int32_t index, logic_unit_c* hero);
    // Learning a scroll's spell: school 1..5 open, not yet known, and the
    // crystals of level 1 held.
    bool can_learn(std::int32_t index, logic_unit_c* hero) const;
    // One charge of the scroll goes; the spell is learnt at level 1; with an
    // owner the unit follows and the hero pays.
    bool learn_scroll(std::int32_t index, logic_unit_c* hero);

    std::int32_t spell_count() const;
    std::int32_t scroll_count() const;
    // An index beyond a list is reported and reads an empty entry.
    ic_book_spell_s spell_at(std::int32_t index) const;
    ic_book_scroll_s scroll_at(std::int32_t index) const;
    std::int32_t discount() const { return get_base()->discount_; }
    // 0 outside 1..5.
    std::int32_t school_level(std::int32_t school) const;

private:
    void swap_contents(ic_common_c& other) override;
    void free_contents() override;
    void request_refresh() const;
    std::int32_t crystals_for(const item_builder_c* spell, std::int32_t level, const logic_unit_c* hero) const;

    std::int32_t discount_ = 0;
    std::int32_t schools_[5] = {};
    std::vector<ic_book_spell_s> spells_;
    std::vector<ic_book_scroll_s> scrolls_;
};

// A book's entries by position, read from its base book; a position out of
// range is reported and answers null or 0. The building screen reads its
// stock's scrolls through the two scroll functions too.
inline const item_builder_c* book_spell_item(const ic_book_c& book, std::int32_t i) { return book.spell_at(i).item; }
inline std::int32_t book_spell_level(const ic_book_c& book, std::int32_t i) { return book.spell_at(i).level; }
inline const item_builder_c* book_scroll_item(const ic_book_c& book, std::int32_t j) { return book.scroll_at(j).item; }
inline std::int32_t book_scroll_charges(const ic_book_c& book, std::int32_t j) { return book.scroll_at(j).count; }

// Each class's own words of the shared protocol, and the shared code made
// once for the three classes, in item_containers.cpp.
template <>
const char* ic_chain_T<ic_rucksack_c>::missing_base_text();
template <>
const char* ic_chain_T<ic_herobody_c>::missing_base_text();
template <>
const char* ic_chain_T<ic_book_c>::missing_base_text();
template <>
void ic_chain_T<ic_rucksack_c>::bind_again(logic_unit_c* unit, ic_rucksack_c* base);
template <>
void ic_chain_T<ic_herobody_c>::bind_again(logic_unit_c* unit, ic_herobody_c* base);
template <>
void ic_chain_T<ic_book_c>::bind_again(logic_unit_c* unit, ic_book_c* base);
template <>
void ic_slots_T<ic_rucksack_c, ic_rucksack_element_s>::announce_changed();
template <>
void ic_slots_T<ic_herobody_c, ic_body_element_s>::announce_changed();
extern template class ic_chain_T<ic_rucksack_c>;
extern template class ic_chain_T<ic_herobody_c>;
extern template class ic_chain_T<ic_book_c>;
extern template class ic_slots_T<ic_rucksack_c, ic_rucksack_element_s>;
extern template class ic_slots_T<ic_herobody_c, ic_body_element_s>;

/*
 * Keeps a unit's items in slot arrays and makes several container instances on one unit act as
 * one. Instances of a class are linked in a chain, and one instance on the unit carries the base
 * mark and holds the contents. Reads are redirected to it through get_base, and changes through
 * write_base. The containers pass additions and removals on to the owning unit, which hands back
 * the id a stored copy then carries. Interface refreshes follow those calls, so the order is
 * usually old entry out, array changed, new entry in, refresh.
 */
#include "game/logic/item_containers.h"

#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"

#include "game/core/game_ui_port.h"

#include "game/core/achtung.h"
#include "game/core/module_core.h"

#include "engine/servlib/text/servlang.h"
#include "engine/zv/gui_listener.h"

#include "engine/servlib/servlib.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace item_containers_local {

// Property bits the containers act on.
constexpr std::uint32_t kOpensSlots = 0x1;
// moral_of considers only worn items with this bit.
constexpr std::uint32_t kLiving = 0x10;
// An item with this bit gathers in one slot: add_item raises the count of the first slot that
// already holds it instead of filling another.
constexpr std::uint32_t kStacking = 0x20;
// Worn items with this bit come off together when an item with kOpensSlots is removed, see
// remove_goes_with.
constexpr std::uint32_t kGoesWithSlots = 0x400;

// Without a template interface or an item the result is 0, so each bit test made on it fails and
// callers need no null check of their own.
std::uint32_t props_of(const item_builder_c* item) {
    const item_template_if_c* t = item_templates();
    return t != nullptr && item != nullptr ? t->props(item) : 0;
}

bool is_object(const item_builder_c* item) {
    const item_template_if_c* t = item_templates();
    return t != nullptr && item != nullptr && t->kind(item) == item_kind_object;
}

const char* name_of(const item_builder_c* item) {
    const item_template_if_c* t = item_templates();
    return t != nullptr && item != nullptr ? t->name(item) : "";
}

// 1 + the largest id of the unit's entries (1 without any).
std::int32_t owner_next_id(const logic_unit_c* unit) {
    if (unit == nullptr) return 1;
    const servlib::storage_folder_c* folder = unit->items_folder();
    std::int32_t highest = 0;
    if (folder != nullptr)
        for (std::uint32_t i = 0; i < folder->count(); ++i) {
            const servlib::storage_item_base_c* child = folder->get(i);
            if (child->kind() == servlib::storage_kind_folder)
                highest = std::max(highest, static_cast<const servlib::storage_folder_c*>(child)->get_int("id", 0));
        }
    // Stops at the top of the range instead of overflowing: a largest id of 7 gives 8, but
    // 2147483647 gives itself. That value can therefore be in use already, which unique_id checks
    // with owner_holds_id.
    return highest < INT32_MAX ? highest + 1 : highest;
}

// The positive ids of the owner's entries, appended.
void owner_ids(const logic_unit_c* unit, std::vector<std::int32_t>& out) {
    const servlib::storage_folder_c* folder = unit != nullptr ? unit->items_folder() : nullptr;
    if (folder == nullptr) return;
    for (std::uint32_t i = 0; i < folder->count(); ++i) {
        const servlib::storage_item_base_c* child = folder->get(i);
        if (child->kind() != servlib::storage_kind_folder) continue;
        const std::int32_t id = static_cast<const servlib::storage_folder_c*>(child)->get_int("id", 0);
        if (id > 0) out.push_back(id);
    }
}

bool owner_holds_id(const logic_unit_c* unit, std::int32_t id) {
    std::vector<std::int32_t> ids;
    owner_ids(unit, ids);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// An index beyond a slot array: the library's range report.
void report_range(const char* where, std::int32_t index, std::size_t count) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: index %d out of range (%zu slots)", where, index, count);
    servlib::error_hook(text);
}

// Copies the four fields that both element types have. The count of a rucksack element and the
// slot name of a body element are not part of the state, so callers hand them over separately.
template <class E>
item_state_s state_of(const E& element) {
    item_state_s state;
    state.item = element.item;
    state.moral = element.moral;
    state.id = element.id;
    state.lvars = element.lvars;
    return state;
}

}  // namespace item_containers_local

// ---- the base-instance protocol ----------------------------------------------------------------

logic_unit_c* ic_common_c::owner() const { return owner_.get<logic_unit_c>(); }

bool ic_common_c::attach(logic_unit_c* owner) {
    owner_.set_target(owner);
    return true;
}

// Appends at the tail, so the chain runs in order of construction. That order decides which
// sibling chain_detach picks as the next base.
void ic_common_c::chain_link(chain_s& chain) {
    prev_ = chain.last;
    next_ = nullptr;
    if (chain.last != nullptr)
        chain.last->next_ = this;
    else
        chain.first = this;
    chain.last = this;
}

// The chain's ends are moved only if this instance really is the end, so a call for an instance
// that is not linked leaves the chain as it was.
void ic_common_c::chain_unlink(chain_s& chain) {
    if (prev_ != nullptr)
        prev_->next_ = next_;
    else if (chain.first == this)
        chain.first = next_;
    if (next_ != nullptr)
        next_->prev_ = prev_;
    else if (chain.last == this)
        chain.last = prev_;
    prev_ = next_ = nullptr;
}

// Looks for the base among the other instances on the same unit and skips this one, whose own mark
// the callers have tested before. Without an owner there is nothing to share and the result is
// null.
ic_common_c* ic_common_c::chain_find_base(const chain_s& chain) const {
    logic_unit_c* unit = owner();
    if (unit == nullptr) return nullptr;
    for (ic_common_c* at = chain.first; at != nullptr; at = at->next_)
        if (at != this && at->base_ && at->owner() == unit) return at;
    return nullptr;
}

std::vector<ic_common_c*> ic_common_c::chain_bases_of(const chain_s& chain, const logic_unit_c* unit) {
    std::vector<ic_common_c*> bases;
    if (unit == nullptr) return bases;
    for (ic_common_c* at = chain.first; at != nullptr; at = at->next_)
        if (at->base_ && at->owner() == unit) bases.push_back(at);
    return bases;
}

// The first instance attached to a unit becomes its base and gets true; a second one on the same
// unit gets false and works on the first one's contents. Detaching has to come first, because
// chain_detach needs the old owner to find a sibling that can inherit the contents.
bool ic_common_c::chain_attach(chain_s& chain, logic_unit_c* owner) {
    chain_detach(chain);
    bool other_base = false;
    if (owner != nullptr)
        for (ic_common_c* at = chain.first; at != nullptr && !other_base; at = at->next_)
            other_base = at != this && at->base_ && at->owner() == owner;
    // The qualified name picks the plain hook setter. The attach of the chain class calls this
    // method, so going through it here would recurse.
    ic_common_c::attach(owner);
    base_ = owner != nullptr && !other_base;
    return base_;
}

// A base that leaves its unit passes contents and mark to the first sibling in the chain on that
// unit, so the items outlive it there. If no sibling exists, the contents are dropped with
// free_contents.
void ic_common_c::chain_detach(chain_s& chain) {
    logic_unit_c* unit = owner();
    if (base_ && unit != nullptr) {
        for (ic_common_c* at = chain.first; at != nullptr; at = at->next_) {
            if (at == this || at->owner() != unit) continue;
            // After the swap this instance holds whatever the sibling had, and free_contents below
            // discards it.
            swap_contents(*at);
            at->base_ = true;
            break;
        }
    }
    owner_.clear();
    free_contents();
    base_ = false;
}

// ---- one class's chain ---------------------------------------------------------------------------

template <class Derived>
ic_chain_T<Derived>::ic_chain_T() {
    chain_link(chain());
}

// Takes the instance out of the chain so that its neighbours and the chain's ends do not keep a
// pointer to a destroyed object.
template <class Derived>
ic_chain_T<Derived>::~ic_chain_T() {
    chain_unlink(chain());
}

// The static exists once per Derived, so rucksacks, bodies and books have separate chains. This is
// what makes the static_casts from chain members to Derived valid. Being created on first use, it
// is ready even for instances constructed during static initialisation.
template <class Derived>
ic_common_c::chain_s& ic_chain_T<Derived>::chain() {
    static chain_s instances;
    return instances;
}

template <class Derived>
bool ic_chain_T<Derived>::attach(logic_unit_c* owner) {
    return chain_attach(chain(), owner);
}

// Falls back to this instance when no base is found, so the result is not null and an unattached
// container simply serves its own contents.
template <class Derived>
Derived* ic_chain_T<Derived>::get_base() {
    if (base_) return static_cast<Derived*>(this);
    ic_common_c* base = chain_find_base(chain());
    return static_cast<Derived*>(base != nullptr ? base : this);
}

template <class Derived>
const Derived* ic_chain_T<Derived>::get_base() const {
    return const_cast<ic_chain_T*>(this)->get_base();
}

// Differs from get_base in reporting a missing base, and still returns this instance then.
// Changing methods compare the result with this and forward the call if it differs; on the base
// itself the mark ends the forwarding after one step.
template <class Derived>
Derived* ic_chain_T<Derived>::write_base() {
    if (base_) return static_cast<Derived*>(this);
    if (ic_common_c* base = chain_find_base(chain())) return static_cast<Derived*>(base);
    DAchtung("%s", missing_base_text());
    return static_cast<Derived*>(this);
}

template <class Derived>
std::vector<Derived*> ic_chain_T<Derived>::bases_of(const logic_unit_c* unit) {
    std::vector<Derived*> bases;
    for (ic_common_c* at : chain_bases_of(chain(), unit)) bases.push_back(static_cast<Derived*>(at));
    return bases;
}

// Sends the first base in chain order through chain_unmark and then back to the unit's bind call.
// A null unit has no bases, so the method returns before bind_again could dereference it.
template <class Derived>
void ic_chain_T<Derived>::reload_owner(logic_unit_c* unit) {
    const std::vector<Derived*> bases = bases_of(unit);
    if (bases.empty()) return;
    chain_unmark(bases.front());
    bind_again(unit, bases.front());
}

template <>
const char* ic_chain_T<ic_rucksack_c>::missing_base_text() {
    return "cant find base rucksack (write)";
}
template <>
const char* ic_chain_T<ic_herobody_c>::missing_base_text() {
    return "cant find base body (write)";
}
template <>
const char* ic_chain_T<ic_book_c>::missing_base_text() {
    return "cant find base book (write)";
}

template <>
void ic_chain_T<ic_rucksack_c>::bind_again(logic_unit_c* unit, ic_rucksack_c* base) {
    unit->bind_rucksack_items(base);
}
template <>
void ic_chain_T<ic_herobody_c>::bind_again(logic_unit_c* unit, ic_herobody_c* base) {
    unit->bind_body_items(base);
}
template <>
void ic_chain_T<ic_book_c>::bind_again(logic_unit_c* unit, ic_book_c* base) {
    unit->bind_spell_book(base);
}

// The template members are defined in this source file, so these instantiations provide them to
// other translation units. They have to follow the specialisations above, since a member may not
// be specialised once it has been instantiated.
template class ic_chain_T<ic_rucksack_c>;
template class ic_chain_T<ic_herobody_c>;
template class ic_chain_T<ic_book_c>;

// ---- the slot arrays of the rucksack and the worn equipment ------------------------------------

namespace item_containers_local {

// Whether a slot holds a copy whose id counts: a rucksack hole holds none,
// and neither does a named body slot with nothing on it.
bool holds_copy(const ic_rucksack_element_s* element) { return element != nullptr; }
bool holds_copy(const ic_body_element_s* element) { return element != nullptr && element->item != nullptr; }

}  // namespace item_containers_local

namespace {

// The listener of the conversion box: the hero (by hook) gets the amount of
// the resource when the player confirms.
class afterok_c final : public gui_listener_c {
public:
    afterok_c(logic_unit_c* hero, const char* resource, std::int32_t amount)
        : hero_(hero), resource_(resource), amount_(amount) {}
    // The hero is looked up at the time of the answer, and nothing is added if the hook no longer
    // leads to a unit. The result is false in both cases.
    bool answer() override {
        if (logic_unit_c* hero = hero_.get<logic_unit_c>()) hero->item_add_amount_by_name(resource_.c_str(), amount_);
        return false;
    }

private:
    servlib::hook_s hero_;
    // A copy of the name, so the listener does not depend on the caller's pointer staying valid.
    std::string resource_;
    std::int32_t amount_;
};

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, because an empty one matches at each position and
// the loop would not end.
void item_containers_replace_all(std::u16string& text, std::u16string_view what, std::u16string_view with) {
    for (std::size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

// Only puts up the box and takes nothing out of a container. The amount is the item's object
// level, so a level 3 item offers 3 crystals, which afterok_c adds on the answer. If the
// templates, the interface, the hero or the item is missing, no box appears.
void ic_common_c::convert_item(const item_builder_c* item) {
    item_template_if_c* t = item_templates();
    game_ui_port_c* ui = logic_game_ui();
    logic_unit_c* hero = logic_hero_lu();
    if (t == nullptr || ui == nullptr || hero == nullptr || item == nullptr) return;
    const std::int32_t level = t->object_level(item);
    servlib::lang_str_t label;
    if (g_core != nullptr && g_core->language) g_core->language->get_label(label, u"item_destruction_message");
    std::u16string text(label.c_str());
    item_containers_replace_all(text, u"<name>", u"crystals");
    const std::string count = std::to_string(level);
    // The number consists of ASCII characters, so widening it one char at a time gives valid
    // UTF-16.
    item_containers_replace_all(text, u"<count>", std::u16string(count.begin(), count.end()));
    ui->message_box("taken", text.c_str(), 64, std::make_unique<afterok_c>(hero, "crystals", level), nullptr, nullptr,
                    false, false);
}

// The cast requires the other container to be of the same class. chain_detach meets this by taking
// it from the same chain.
template <class Derived, class Element>
void ic_slots_T<Derived, Element>::swap_contents(ic_common_c& other) {
    slots_.swap(static_cast<ic_slots_T&>(other).slots_);
}

// Destroys the elements without calling forget or take_off, so the unit's own records are not
// touched when a container lets go of its contents.
template <class Derived, class Element>
void ic_slots_T<Derived, Element>::free_contents() {
    slots_.clear();
    slots_.shrink_to_fit();
}

// Sets the value on the first copy with this template and id in each base of the unit. The result
// is true only if a stored value really differed, so setting 5 over 5 reports no change.
template <class Derived, class Element>
bool ic_slots_T<Derived, Element>::set_moral_of(logic_unit_c* unit, const item_builder_c* item, std::int32_t id,
                                                std::int32_t moral) {
    if (unit == nullptr) return false;
    bool changed = false;
    for (Derived* at : ic_slots_T::bases_of(unit)) {
        for (auto& element : at->slots_) {
            if (element == nullptr || element->item != item || element->id != id) continue;
            changed = changed || element->moral != moral;
            element->moral = moral;
            break;
        }
    }
    // Announced once after the loops, however many elements were changed.
    if (changed) announce_changed();
    return changed;
}

// A positive id is kept without looking for duplicates. Otherwise the new id lies above both the
// ids in the slots and those in the unit's entries: with 3 and 7 in the slots and 5 as the unit's
// largest, max(8, 6) gives 8. The search starts from 1, so an empty container on a unit without
// entries gives 2.
template <class Derived, class Element>
std::int32_t ic_slots_T<Derived, Element>::unique_id(const item_builder_c* item, std::int32_t id) const {
    (void)item;
    if (id > 0) return id;
    const Derived* base = this->get_base();
    std::int32_t highest = 1;
    for (const auto& element : base->slots_)
        if (item_containers_local::holds_copy(element.get())) highest = std::max(highest, element->id);
    if (highest < INT32_MAX) {
        const std::int32_t next = std::max(highest + 1, item_containers_local::owner_next_id(base->owner()));
        // INT32_MAX is ambiguous here: it is either a free id one above the largest, or the capped
        // result of owner_next_id for an id already taken. Asking the unit for that id tells the
        // two apart.
        if (next < INT32_MAX || !item_containers_local::owner_holds_id(base->owner(), INT32_MAX)) return next;
    }
    // Counting up has run out (a saved id of 2^31 - 1): the smallest free
    // positive id, so that no two copies share one.
    std::vector<std::int32_t> used;
    for (const auto& element : base->slots_)
        if (item_containers_local::holds_copy(element.get()) && element->id > 0) used.push_back(element->id);
    item_containers_local::owner_ids(base->owner(), used);
    std::sort(used.begin(), used.end());
    // Walks the sorted ids and raises the candidate on each hit. With 1, 2, 2, 5 it goes to 2 and
    // 3, passes over the second 2, stops at 5 and returns 3.
    std::int32_t free_id = 1;
    for (const std::int32_t id_used : used) {
        if (id_used > free_id) break;
        if (id_used == free_id) ++free_id;
    }
    return free_id;
}

// The length of the array, so holes in the rucksack and named body slots with nothing on them
// count too; used_slots leaves holes out.
template <class Derived, class Element>
std::int32_t ic_slots_T<Derived, Element>::slot_count() const {
    return static_cast<std::int32_t>(this->get_base()->slots_.size());
}

template <>
void ic_slots_T<ic_rucksack_c, ic_rucksack_element_s>::announce_changed() {
    if (game_ui_port_c* ui = logic_game_ui()) ui->announce_rucksack_changed();
}
template <>
void ic_slots_T<ic_herobody_c, ic_body_element_s>::announce_changed() {
    if (game_ui_port_c* ui = logic_game_ui()) ui->announce_body_changed();
}

template class ic_slots_T<ic_rucksack_c, ic_rucksack_element_s>;
template class ic_slots_T<ic_herobody_c, ic_body_element_s>;

// ---- the rucksack -------------------------------------------------------------------------------

const ic_rucksack_element_s* ic_rucksack_c::element_at(std::int32_t slot) const {
    const ic_rucksack_c* base = get_base();
    // A hole and an index outside the array both come out as null, so the getters built on this
    // treat them alike as empty.
    if (slot < 0 || static_cast<std::size_t>(slot) >= base->slots_.size()) return nullptr;
    return base->slots_[static_cast<std::size_t>(slot)].get();
}

// Turns a position among the occupied slots, counted from 1, into an array index. With an item, a
// hole and an item, k = 2 gives index 2. The null test stands before the decrement so that holes
// do not use up k.
std::int32_t ic_rucksack_c::nth_slot(std::int32_t k) const {
    const ic_rucksack_c* base = get_base();
    if (k < 1) return -1;
    for (std::size_t i = 0; i < base->slots_.size(); ++i)
        if (base->slots_[i] != nullptr && --k == 0) return static_cast<std::int32_t>(i);
    return -1;
}

// The count is the number being added, which for a stack can be less than what the element holds.
// The unit's returned id replaces the element's own.
void ic_rucksack_c::record(ic_rucksack_element_s& element, std::int32_t slot, std::int32_t count) {
    if (logic_unit_c* unit = owner()) element.id = unit->item_put_in_rucksack(item_containers_local::state_of(element), slot, count);
}

// Removal uses the same unit call as record, with slot -1 and a negative count. The element must
// still carry the id it was recorded under, so call this before changing or destroying it.
void ic_rucksack_c::forget(const ic_rucksack_element_s& element, std::int32_t n) {
    if (logic_unit_c* unit = owner()) unit->item_put_in_rucksack(item_containers_local::state_of(element), -1, -n);
}

// The interface hears about new items only when this container belongs to the hero.
void ic_rucksack_c::refresh_owner(std::int32_t new_items) {
    logic_unit_c* unit = owner();
    if (unit == nullptr || unit != logic_hero_lu()) return;
    if (game_ui_port_c* ui = logic_game_ui()) ui->add_new_items(new_items);
}

// The id is drawn while the element is still outside the array, so unique_id compares against the
// other copies alone.
std::unique_ptr<ic_rucksack_element_s> ic_rucksack_c::new_element(const item_state_s& state, std::int32_t count) const {
    auto element = std::make_unique<ic_rucksack_element_s>();
    element->item = state.item;
    element->moral = state.moral;
    element->lvars = state.lvars;
    element->count = count;
    element->id = unique_id(state.item, state.id);
    return element;
}

// With A, B, a hole and C, inserting X at 0 gives X, A, B, C: A and B each move up one, the hole
// takes B, and C stays. An index beyond the end first extends the array with holes.
void ic_rucksack_c::insert_at(std::unique_ptr<ic_rucksack_element_s> element, std::size_t slot) {
    // Each occupant moves up one slot until a hole (or the end) takes the last.
    while (element != nullptr) {
        if (slot >= slots_.size()) slots_.resize(slot + 1);
        std::unique_ptr<ic_rucksack_element_s> displaced = std::move(slots_[slot]);
        // The displaced element leaves the unit's records under its old slot here and is recorded
        // again in the next round, one slot higher.
        if (displaced != nullptr) forget(*displaced, displaced->count);
        slots_[slot] = std::move(element);
        record(*slots_[slot], static_cast<std::int32_t>(slot), slots_[slot]->count);
        element = std::move(displaced);
        ++slot;
    }
}

// A negative slot means behind the last occupied one, and a stacking item that is already present
// joins its stack whatever slot was asked for. The result is the stack's index after such a merge,
// 0 for a newly placed element, and -1 without an owner, although the item has been stored then as
// well.
std::int32_t ic_rucksack_c::add_item(const item_state_s& state, std::int32_t count, std::int32_t slot) {
    ic_rucksack_c* base = write_base();
    if (base != this) return base->add_item(state, count, slot);
    if (slot < 0) {
        slot = 0;
        // Searches from the end, so holes between items are not filled: with an item, a hole, an
        // item and a hole, the new one goes to index 3.
        for (std::size_t i = slots_.size(); i > 0; --i)
            if (slots_[i - 1] != nullptr) {
                slot = static_cast<std::int32_t>(i);
                break;
            }
    }
    if ((item_containers_local::props_of(state.item) & item_containers_local::kStacking) != 0) {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            ic_rucksack_element_s* element = slots_[i].get();
            if (element == nullptr || element->item != state.item) continue;
            // Summed in 64 bits and clamped, so adding 5 to a stack of 2147483647 leaves it there
            // instead of overflowing.
            element->count = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(static_cast<std::int64_t>(element->count) + count, INT32_MIN, INT32_MAX));
            if (owner() == nullptr) return -1;
            record(*element, static_cast<std::int32_t>(i), count);
            refresh_owner(count);
            return static_cast<std::int32_t>(i);
        }
    }
    auto element = new_element(state, count);
    insert_at(std::move(element), static_cast<std::size_t>(slot));
    if (owner() == nullptr) return -1;
    refresh_owner(count);
    return 0;
}

// Places an element at exactly this slot and moves nothing aside. The result tells whether the
// stored id differs from the one handed in, as when id 0 is replaced by a new one; a negative or
// occupied slot also gives false and stores nothing. With write off, neither the unit nor the
// interface is told.
bool ic_rucksack_c::put_at(const item_state_s& state, std::int32_t count, std::int32_t slot, bool write) {
    ic_rucksack_c* base = write_base();
    if (base != this) return base->put_at(state, count, slot, write);
    if (slot < 0) return false;
    const std::size_t at = static_cast<std::size_t>(slot);
    if (at < slots_.size() && slots_[at] != nullptr) {
        DAchtung("Internal items storage tragical error. Please reinit.");
        return false;
    }
    if (at >= slots_.size()) slots_.resize(at + 1);
    auto element = new_element(state, count);
    // Compared before record runs, so an id assigned there by the unit does not affect the result.
    const bool changed = element->id != state.id;
    slots_[at] = std::move(element);
    if (write && owner() != nullptr) {
        record(*slots_[at], slot, count);
        refresh_owner(count);
    }
    return changed;
}

// The slot must be occupied. Taking 2 from a count of 5 leaves 3, while taking 5 or more empties
// the slot and leaves a hole, so other items keep their index until compact runs. The full removal
// calls forget before reset because it still reads the element.
void ic_rucksack_c::take_from(std::size_t slot, std::int32_t n) {
    ic_rucksack_element_s* element = slots_[slot].get();
    const std::int64_t left = static_cast<std::int64_t>(element->count) - n;
    if (left < 1) {
        forget(*element, element->count);
        slots_[slot].reset();
    } else {
        element->count = static_cast<std::int32_t>(left);
        forget(*element, n);
    }
}

// The slot matters only for items that do not stack, and it must hold the given item. For stacking
// items, or with a negative slot, n is taken from each slot that holds the item.
void ic_rucksack_c::remove_item(const item_builder_c* item, std::int32_t n, std::int32_t slot) {
    ic_rucksack_c* base = write_base();
    if (base != this) return base->remove_item(item, n, slot);
    const bool stacking = (item_containers_local::props_of(item) & item_containers_local::kStacking) != 0;
    if (!stacking && slot >= 0) {
        const std::size_t at = static_cast<std::size_t>(slot);
        if (at < slots_.size() && slots_[at] != nullptr && slots_[at]->item == item) take_from(at, n);
    } else {
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i] != nullptr && slots_[i]->item == item) take_from(i, n);
    }
}

void ic_rucksack_c::remove_item_by_id(const item_builder_c* item, std::int32_t n, std::int32_t id) {
    ic_rucksack_c* base = write_base();
    if (base != this) return base->remove_item_by_id(item, n, id);
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i] != nullptr && slots_[i]->item == item && slots_[i]->id == id) take_from(i, n);
}

// A k outside the occupied slots gives -1 from nth_slot. It must be stopped here, because
// remove_item would read a negative slot as a request to search all slots.
void ic_rucksack_c::remove_from_nth(const item_builder_c* item, std::int32_t n, std::int32_t k) {
    const std::int32_t slot = nth_slot(k);
    if (slot >= 0) remove_item(item, n, slot);
}

// Closes the holes and keeps the order: with A, a hole and B, B moves to index 1. Elements already
// in place keep their id and cause no calls to the unit, while moved ones are recorded again under
// a new id.
void ic_rucksack_c::compact() {
    ic_rucksack_c* base = write_base();
    if (base != this) return base->compact();
    std::size_t free_slot = 0;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] == nullptr) continue;
        if (i != free_slot) {
            // The element moves down: the unit records it at its new slot.
            forget(*slots_[i], slots_[i]->count);
            slots_[free_slot] = std::move(slots_[i]);
            // The element is already back in the array, so its old id is cleared to keep it out of
            // the search for the new one. If 9 moves beside 4 and the unit has nothing above 4,
            // the new id is 5 rather than 10.
            slots_[free_slot]->id = 0;
            slots_[free_slot]->id = unique_id(slots_[free_slot]->item, 0);
            record(*slots_[free_slot], static_cast<std::int32_t>(free_slot), slots_[free_slot]->count);
        }
        ++free_slot;
    }
    // Everything from here on has been moved down or was a hole, so the cut loses no item.
    slots_.resize(free_slot);
}

// Swaps neighbours that are out of order and steps back after each swap: C, A, B becomes A, C, B
// and then A, B, C. The compact call comes first because the loop dereferences each slot without a
// null test. The comparison must accept equal elements in either order, or the same two would be
// swapped without end.
void ic_rucksack_c::sort(const order_fn& keeps_order) {
    ic_rucksack_c* base = write_base();
    if (base != this) return base->sort(keeps_order);
    compact();
    if (owner() == nullptr || !keeps_order) return;
    // Items that do not stack are compared with a count of 1, whatever their element stores.
    auto count_of_element = [](const ic_rucksack_element_s& e) {
        return (item_containers_local::props_of(e.item) & item_containers_local::kStacking) != 0 ? e.count : 1;
    };
    std::size_t i = 0;
    while (i + 1 < slots_.size()) {
        const ic_rucksack_element_s& a = *slots_[i];
        const ic_rucksack_element_s& b = *slots_[i + 1];
        if (keeps_order(a, count_of_element(a), b, count_of_element(b))) {
            ++i;
            continue;
        }
        // Both elements leave the unit's records before they trade places, and both are recorded
        // afterwards under their new slots.
        forget(*slots_[i], slots_[i]->count);
        forget(*slots_[i + 1], slots_[i + 1]->count);
        std::swap(slots_[i], slots_[i + 1]);
        record(*slots_[i], static_cast<std::int32_t>(i), slots_[i]->count);
        record(*slots_[i + 1], static_cast<std::int32_t>(i + 1), slots_[i + 1]->count);
        // The element moved down may also belong before its new lower neighbour, so that pair is
        // looked at again.
        if (i > 0) --i;
    }
}

// Runs the use only if the slot still holds the item the use context names. After a successful use
// the holes are closed, so slot indices obtained earlier may then point to other items.
bool ic_rucksack_c::use_at(item_use_ctx_s* use, std::int32_t slot, std::int32_t mode) {
    item_template_if_c* t = item_templates();
    if (t == nullptr || use == nullptr) return false;
    const item_builder_c* held = get_template_at(slot);
    if (held == nullptr || held != t->use_item(use)) return false;
    if (!t->run_use(use, mode)) return false;
    compact();
    return true;
}

const item_builder_c* ic_rucksack_c::get_template_at(std::int32_t slot) const {
    const ic_rucksack_element_s* e = element_at(slot);
    return e != nullptr ? e->item : nullptr;
}
std::int32_t ic_rucksack_c::get_count(std::int32_t slot) const {
    const ic_rucksack_element_s* e = element_at(slot);
    return e != nullptr ? e->count : 0;
}
std::int32_t ic_rucksack_c::get_id_at(std::int32_t slot) const {
    const ic_rucksack_element_s* e = element_at(slot);
    return e != nullptr ? e->id : 0;
}
// An empty slot gives -1 here, while get_count and get_id_at give 0 for it.
std::int32_t ic_rucksack_c::get_moral_at(std::int32_t slot) const {
    const ic_rucksack_element_s* e = element_at(slot);
    return e != nullptr ? e->moral : -1;
}
servlib::storage_name_t ic_rucksack_c::get_lvars_at(std::int32_t slot) const {
    const ic_rucksack_element_s* e = element_at(slot);
    return e != nullptr ? e->lvars : servlib::storage_name_t();
}
// A null state pointer turns this into a mere test for an item. For an empty slot the caller's
// state is left unchanged, unlike in find_item of the body.
bool ic_rucksack_c::get_state_at(std::int32_t slot, item_state_s* state) const {
    const ic_rucksack_element_s* e = element_at(slot);
    if (e == nullptr) return false;
    if (state != nullptr) *state = item_containers_local::state_of(*e);
    return true;
}
// A k without a matching item becomes slot -1, which element_at answers with null, so the getters
// by position return their empty values.
const item_builder_c* ic_rucksack_c::get_nth_template(std::int32_t k) const { return get_template_at(nth_slot(k)); }
std::int32_t ic_rucksack_c::get_nth_count(std::int32_t k) const { return get_count(nth_slot(k)); }
bool ic_rucksack_c::get_nth_state(std::int32_t k, item_state_s* state) const {
    return get_state_at(nth_slot(k), state);
}

// A negative id matches any copy. The result is the count of the first matching slot, not a sum
// over several.
std::int32_t ic_rucksack_c::count_of(const item_builder_c* item, std::int32_t id) const {
    for (const auto& element : get_base()->slots_)
        if (element != nullptr && element->item == item && (id < 0 || element->id == id)) return element->count;
    return 0;
}

std::int32_t ic_rucksack_c::used_slots() const {
    std::int32_t used = 0;
    for (const auto& element : get_base()->slots_) used += element != nullptr ? 1 : 0;
    return used;
}


// ---- the worn equipment --------------------------------------------------------------------------

std::int32_t ic_herobody_c::find_slot(const char* slot) const {
    if (slot == nullptr) return -1;
    // Elements are dereferenced without a null test because the body keeps no holes: put_item
    // appends complete elements and erase_slot closes each gap.
    const auto& slots = get_base()->slots_;
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (std::strcmp(slots[i]->slot.c_str(), slot) == 0) return static_cast<std::int32_t>(i);
    return -1;
}

// The refresh follows whether or not the use succeeded; the result reports the use alone.
bool ic_herobody_c::use_in_slot(item_use_ctx_s* use, const char* slot, std::int32_t mode) {
    item_template_if_c* t = item_templates();
    if (t == nullptr || use == nullptr) return false;
    const std::int32_t index = find_slot(slot);
    if (index < 0) return false;
    const item_builder_c* held = get_template_at(index);
    if (held == nullptr || held != t->use_item(use)) return false;
    const bool ran = t->run_use(use, mode);
    write_base()->refresh_owner(true);
    return ran;
}

void ic_herobody_c::refresh_owner(bool effects) {
    (void)effects;  // the unit's counters follow its own put-on and take-off
    if (game_ui_port_c* ui = logic_game_ui()) {
        ui->set_hero_changed();
        ui->request_army_refresh();
    }
}

// Tells the unit but leaves the element in the array, so the caller has to overwrite or erase it
// next. The item is returned because callers test its properties after the element is gone. A slot
// with nothing on it causes no call.
const item_builder_c* ic_herobody_c::take_off(std::size_t index) {
    ic_body_element_s& element = *slots_[index];
    const item_builder_c* item = element.item;
    if (item != nullptr)
        if (logic_unit_c* unit = owner()) unit->item_take_off_slot(item, element.slot.c_str());
    return item;
}

// Fills the gap with the last element, so the order changes: erasing index 0 of head, hand, feet
// leaves feet, hand. Indices found before the call must be looked up again.
void ic_herobody_c::erase_slot(std::size_t index) {
    if (index + 1 != slots_.size()) slots_[index] = std::move(slots_.back());
    slots_.pop_back();
}

// A known slot is overwritten in place, the unit is told regardless of write, and the result is
// false. A new slot is appended, is passed to the unit only with write on, and yields true if the
// id given to it differs from the one handed in.
bool ic_herobody_c::put_item(const item_state_s& state, const char* slot, bool write) {
    ic_herobody_c* base = write_base();
    if (base != this) return base->put_item(state, slot, write);
    if (slot == nullptr) return false;
    const std::int32_t found = find_slot(slot);
    if (found >= 0) {
        const std::size_t at = static_cast<std::size_t>(found);
        // Has to run before the fields are overwritten, since it reads the old item from the
        // element.
        take_off(at);
        ic_body_element_s& element = *slots_[at];
        element.item = state.item;
        element.moral = state.moral;
        element.id = state.id;
        element.lvars = state.lvars;
        if (logic_unit_c* unit = owner()) element.id = unit->item_put_on_body_slot(state, slot);
        refresh_owner(true);
        return false;
    }
    auto element = std::make_unique<ic_body_element_s>();
    element->slot = servlib::storage_name_t(slot);
    element->item = state.item;
    element->moral = state.moral;
    element->lvars = state.lvars;
    element->id = unique_id(state.item, state.id);
    const bool changed = element->id != state.id;
    slots_.push_back(std::move(element));
    if (write) {
        if (logic_unit_c* unit = owner()) {
            ic_body_element_s& stored = *slots_.back();
            stored.id = unit->item_put_on_body_slot(item_containers_local::state_of(stored), slot);
            refresh_owner(true);
        }
    }
    return changed;
}

// Runs from the back because erase_slot puts the last element into the gap, and that one has then
// been checked already. Removing index 1 of 4 moves the former index 3 there, and the loop goes on
// with 0.
bool ic_herobody_c::remove_goes_with() {
    ic_herobody_c* base = write_base();
    if (base != this) return base->remove_goes_with();
    bool removed = false;
    for (std::size_t i = slots_.size(); i > 0; --i) {
        const item_builder_c* item = slots_[i - 1]->item;
        if (item == nullptr || (item_containers_local::props_of(item) & item_containers_local::kGoesWithSlots) == 0)
            continue;
        take_off(i - 1);
        erase_slot(i - 1);
        removed = true;
    }
    if (removed) refresh_owner(true);
    return removed;
}

// Takes off what is worn in the slots that this item opens. The removals go through remove_item,
// which does not come back here, so opened slots of the items removed this way are not followed
// further.
bool ic_herobody_c::empty_opened_slots(const item_builder_c* item) {
    ic_herobody_c* base = write_base();
    if (base != this) return base->empty_opened_slots(item);
    const item_template_if_c* t = item_templates();
    if (t == nullptr || item == nullptr) return false;
    bool emptied = false;
    for (const std::string& name : t->opened_slots(item)) {
        // Looked up anew for each name, because the previous removal may have reordered the array.
        const std::int32_t at = find_slot(name.c_str());
        if (at < 0 || slots_[static_cast<std::size_t>(at)]->item == nullptr) continue;
        remove_item(name.c_str());
        emptied = true;
    }
    return emptied;
}

// Removing an item that opens slots also removes the worn items marked kGoesWithSlots. If any came
// off, remove_goes_with has already refreshed the owner and the second refresh is skipped.
void ic_herobody_c::remove_item(const char* slot) {
    ic_herobody_c* base = write_base();
    if (base != this) return base->remove_item(slot);
    const std::int32_t at = find_slot(slot);
    if (at < 0) return;
    const item_builder_c* item = take_off(static_cast<std::size_t>(at));
    erase_slot(static_cast<std::size_t>(at));
    const bool opens = item != nullptr && (item_containers_local::props_of(item) & item_containers_local::kOpensSlots) != 0;
    if (opens && remove_goes_with()) return;
    refresh_owner(true);
}

// Works like remove_item, but by index and with the opened slots emptied as well. An index out of
// range is reported and changes nothing.
void ic_herobody_c::remove_at(std::int32_t index) {
    ic_herobody_c* base = write_base();
    if (base != this) return base->remove_at(index);
    if (index < 0 || static_cast<std::size_t>(index) >= slots_.size()) {
        item_containers_local::report_range("ic_herobody_c::remove_at", index, slots_.size());
        return;
    }
    const item_builder_c* item = take_off(static_cast<std::size_t>(index));
    erase_slot(static_cast<std::size_t>(index));
    if (item != nullptr && (item_containers_local::props_of(item) & item_containers_local::kOpensSlots) != 0) {
        // Both results are stored first so that both steps run; joined directly with ||, a success
        // of the first would skip the second.
        const bool goes_with = remove_goes_with();
        const bool emptied = empty_opened_slots(item);
        if (goes_with || emptied) {
            refresh_owner(false);
            return;
        }
    }
    refresh_owner(true);
}

// When nothing is worn in the slot, the caller's state is reset to its defaults, so no values from
// an earlier call remain in it.
bool ic_herobody_c::find_item(const char* slot, item_state_s* state) const {
    const std::int32_t at = find_slot(slot);
    const ic_body_element_s* element = at >= 0 ? get_base()->slots_[static_cast<std::size_t>(at)].get() : nullptr;
    if (element == nullptr || element->item == nullptr) {
        if (state != nullptr) *state = item_state_s{};
        return false;
    }
    if (state != nullptr) *state = item_containers_local::state_of(*element);
    return true;
}

// A slot with nothing on it still fills the state but returns null, while an index out of range is
// reported and leaves the state alone. The returned name belongs to the element and must not be
// used after the slot is erased.
const char* ic_herobody_c::get_state_at(std::int32_t index, item_state_s* state) const {
    const auto& slots = get_base()->slots_;
    if (index < 0 || static_cast<std::size_t>(index) >= slots.size()) {
        item_containers_local::report_range("ic_herobody_c::get_state_at", index, slots.size());
        return nullptr;
    }
    const ic_body_element_s& element = *slots[static_cast<std::size_t>(index)];
    if (state != nullptr) *state = item_containers_local::state_of(element);
    return element.item != nullptr ? element.slot.c_str() : nullptr;
}

// An index out of range gives null without a report, which lets callers probe freely; an empty
// slot looks the same to them.
const item_builder_c* ic_herobody_c::get_template_at(std::int32_t index) const {
    const auto& slots = get_base()->slots_;
    if (index < 0 || static_cast<std::size_t>(index) >= slots.size()) return nullptr;
    return slots[static_cast<std::size_t>(index)]->item;
}

// The null test matters because named slots with nothing on them store a null item, and a null
// query would otherwise match the first of these.
const char* ic_herobody_c::slot_of(const item_builder_c* item) const {
    for (const auto& element : get_base()->slots_)
        if (item != nullptr && element->item == item) return element->slot.c_str();
    return nullptr;
}

// Matches by template name and returns the value of the first living item worn under it. If there
// is none, the caller's value stays unchanged.
bool ic_herobody_c::moral_of(const char* name, std::int32_t* moral) const {
    if (name == nullptr) return false;
    for (const auto& element : get_base()->slots_) {
        if (element->item == nullptr || (item_containers_local::props_of(element->item) & item_containers_local::kLiving) == 0)
            continue;
        if (std::strcmp(item_containers_local::name_of(element->item), name) != 0) continue;
        if (moral != nullptr) *moral = element->moral;
        return true;
    }
    return false;
}

// The unit supplies a bit mask for the slot, and one bit shared with the item's properties is
// enough: mask 0x40 accepts properties 0x41 but not 0x21. A mask of 0 accepts nothing, and neither
// does a body without an owner.
bool ic_herobody_c::accepts(const char* slot, const item_builder_c* item) const {
    if (!item_containers_local::is_object(item) || slot == nullptr) return false;
    const logic_unit_c* unit = get_base()->owner();
    if (unit == nullptr) return false;
    return (unit->hero_slot_value(slot) & item_containers_local::props_of(item)) != 0;
}

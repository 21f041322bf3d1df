// The spell-book container (item_containers.h): book order, the writes
// that reach the unit's ".spells", learning and raising spells for
// crystals, and the skill-derived school levels.
#include "game/logic/item_containers.h"

#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/skill_table.h"

#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"

#include "engine/servlib/servlib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace item_book_local {

const item_template_if_c* templates() { return item_templates(); }

// Real schools are numbered 1 to 5. The 0 given for a null spell or missing templates fails the
// range checks of the learning and upgrading methods.
std::int32_t school_of(const item_builder_c* spell) {
    const item_template_if_c* t = templates();
    return t != nullptr && spell != nullptr ? t->spell_school(spell) : 0;
}

const char* name_of(const item_builder_c* spell) {
    const item_template_if_c* t = templates();
    return t != nullptr && spell != nullptr ? t->name(spell) : "";
}

// Book order: profit tier, school, then the name bytewise.
bool book_before(const item_builder_c* a, const item_builder_c* b) {
    const item_template_if_c* t = templates();
    // Without templates no spell comes before another, which is still a valid ordering for
    // std::sort and std::upper_bound.
    if (t == nullptr) return false;
    const std::int32_t pa = t->spell_profit(a);
    const std::int32_t pb = t->spell_profit(b);
    // A later key counts only when the earlier ones are equal: profit 1 in school 5 comes before
    // profit 2 in school 1.
    if (pa != pb) return pa < pb;
    const std::int32_t sa = t->spell_school(a);
    const std::int32_t sb = t->spell_school(b);
    if (sa != sb) return sa < sb;
    return std::strcmp(t->name(a), t->name(b)) < 0;
}

// A null spell or missing templates also count as hidden, so add_spell and add_scroll turn such
// entries away before they reach the lists.
bool hidden(const item_builder_c* spell) {
    const item_template_if_c* t = templates();
    return t == nullptr || spell == nullptr || t->spell_hidden(spell);
}

std::int32_t hero_crystals(const logic_unit_c* hero) {
    return hero != nullptr ? hero->item_count_by_name("crystals") : 0;
}

void report_book_range(const char* where, std::int32_t index, std::size_t count) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: index %d out of range (%zu entries)", where, index, count);
    servlib::error_hook(text);
}

}  // namespace item_book_local

ic_book_c::~ic_book_c() {
    // A base hands its contents over before it goes.
    if (base_) chain_detach(chain());
}

// The two lists change places, but the discount and school levels are copied one way, from this
// book to the other. The cast is unchecked, so the other container must be a book as well.
void ic_book_c::swap_contents(ic_common_c& other_base) {
    auto& other = static_cast<ic_book_c&>(other_base);
    spells_.swap(other.spells_);
    scrolls_.swap(other.scrolls_);
    other.discount_ = discount_;
    std::copy(std::begin(schools_), std::end(schools_), std::begin(other.schools_));
}

void ic_book_c::free_contents() {
    spells_.clear();
    scrolls_.clear();
    std::fill(std::begin(schools_), std::end(schools_), 0);
}

// Does nothing without a game UI or an open arena form, so the methods that change the book can
// call it freely.
void ic_book_c::request_refresh() const {
    game_ui_port_c* ui = logic_game_ui();
    if (ui == nullptr) return;
    if (arena_form_port_c* form = ui->get_arena_form()) form->book_refresh_request();
}

// The level is the one to be reached, not the one the spell has now. The discount is read from the
// base, where recompute_schools stores it; without templates the cost is 1.
std::int32_t ic_book_c::crystals_for(const item_builder_c* spell, std::int32_t level, const logic_unit_c* hero) const {
    const item_template_if_c* t = item_templates();
    return t != nullptr ? t->crystal_cost(spell, level, get_base()->discount_, hero) : 1;
}

// The lists live in the base, so any other book of the chain passes the call on. A spell already
// in the book gets exactly the given level, even a lower one: adding at 1 what stands at 3 leaves
// 1.
void ic_book_c::add_spell(const item_builder_c* spell, std::int32_t level, bool write) {
    ic_book_c* base = write_base();
    if (base != this) return base->add_spell(spell, level, write);
    if (item_book_local::hidden(spell)) return;
    const std::int32_t at = find_spell(spell);
    if (at < 0) {
        // Names are unique, so inserting at its place keeps the book order
        // a full sort would give.
        const auto place = std::upper_bound(spells_.begin(), spells_.end(), spell,
                                            [](const item_builder_c* s, const ic_book_spell_s& e) {
                                                return item_book_local::book_before(s, e.item);
                                            });
        spells_.insert(place, {spell, level});
    } else {
        spells_[static_cast<std::size_t>(at)].level = level;
    }
    logic_unit_c* unit = owner();
    // With write false only the lists change; the unit's stored spells and the UI stay untouched.
    if (!write || unit == nullptr) return;
    request_refresh();
    if (game_ui_port_c* ui = logic_game_ui()) {
        ui->book_school_tab = 0;
        ui->book_page = 0;
    }
    unit->book_set_spell(item_book_local::name_of(spell), level);
}

// Forwards to the base like add_spell, but the number is added to what is held instead of
// replacing it. Adding 0 of a spell changes nothing and makes no entry.
void ic_book_c::add_scroll(const item_builder_c* spell, std::int32_t n, bool write) {
    ic_book_c* base = write_base();
    if (base != this) return base->add_scroll(spell, n, write);
    if (n == 0 || item_book_local::hidden(spell)) return;
    std::int32_t at = find_scroll(spell);
    if (at < 0) {
        const auto place = std::upper_bound(scrolls_.begin(), scrolls_.end(), spell,
                                            [](const item_builder_c* s, const ic_book_scroll_s& e) {
                                                return item_book_local::book_before(s, e.item);
                                            });
        // The insertion may move the list: its start is read after it.
        const auto inserted = scrolls_.insert(place, {spell, n});
        // An index is kept rather than the iterator, so that the write at the end works the same
        // for a new entry and an existing one.
        at = static_cast<std::int32_t>(inserted - scrolls_.begin());
    } else {
        std::int32_t& count = scrolls_[static_cast<std::size_t>(at)].count;
        // The sum is formed in 64 bits and clamped, so 2147483647 plus 1 stays 2147483647 instead
        // of overflowing.
        count = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(static_cast<std::int64_t>(count) + n, INT32_MIN, INT32_MAX));
    }
    logic_unit_c* unit = owner();
    if (!write || unit == nullptr) return;
    request_refresh();
    // The unit is given the new total, not the number added: 2 held and 3 more write 5.
    unit->book_add_scroll(item_book_local::name_of(spell), scrolls_[static_cast<std::size_t>(at)].count, false);
}

// Takes n scrolls from the entry, or the whole entry when n is negative. The answer tells whether
// the entry is gone, in which case the indexes after it have moved down by one.
bool ic_book_c::use_scroll(std::int32_t index, std::int32_t n) {
    ic_book_c* base = write_base();
    if (base != this) return base->use_scroll(index, n);
    if (index < 0 || static_cast<std::size_t>(index) >= scrolls_.size()) {
        item_book_local::report_book_range("ic_book_c::use_scroll", index, scrolls_.size());
        return false;
    }
    ic_book_scroll_s& scroll = scrolls_[static_cast<std::size_t>(index)];
    // Copied out now because erasing the entry below leaves the scroll reference dangling, and the
    // name is still needed for the unit.
    const item_builder_c* spell = scroll.item;
    bool removed = n < 0;
    if (!removed) {
        scroll.count = static_cast<std::int32_t>(std::max<std::int64_t>(static_cast<std::int64_t>(scroll.count) - n, INT32_MIN));
        // With 3 held, using 2 leaves 1 and the entry stays; using 3 leaves 0 and the entry goes.
        removed = scroll.count < 1;
    }
    if (removed) scrolls_.erase(scrolls_.begin() + index);
    if (logic_unit_c* unit = owner()) {
        request_refresh();
        // The unit keeps its own scroll list, so the position there is looked up by name instead
        // of reusing this book's index.
        const std::int32_t position = unit->book_scroll_index(item_book_local::name_of(spell));
        if (position >= 0) unit->book_use_scroll_at(position, n);
    }
    return removed;
}

// Puts both lists into book order. Indexes obtained earlier may point to other entries afterwards.
void ic_book_c::sort() {
    ic_book_c* base = write_base();
    if (base != this) return base->sort();
    std::sort(spells_.begin(), spells_.end(),
              [](const ic_book_spell_s& a, const ic_book_spell_s& b) { return item_book_local::book_before(a.item, b.item); });
    std::sort(scrolls_.begin(), scrolls_.end(), [](const ic_book_scroll_s& a, const ic_book_scroll_s& b) {
        return item_book_local::book_before(a.item, b.item);
    });
    request_refresh();
}

// Entries are matched by the address of the item template, not by name. The index refers to the
// base's list and holds only until that list changes; -1 means not in the book.
std::int32_t ic_book_c::find_spell(const item_builder_c* spell) const {
    const auto& spells = get_base()->spells_;
    for (std::size_t i = 0; i < spells.size(); ++i)
        if (spells[i].item == spell) return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t ic_book_c::find_scroll(const item_builder_c* spell) const {
    const auto& scrolls = get_base()->scrolls_;
    for (std::size_t i = 0; i < scrolls.size(); ++i)
        if (scrolls[i].item == spell) return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t ic_book_c::spells_of_school(std::int32_t school) const {
    std::int32_t n = 0;
    for (const ic_book_spell_s& spell : get_base()->spells_) n += item_book_local::school_of(spell.item) == school ? 1 : 0;
    return n;
}

// With sum set the copies are added up, otherwise entries are counted: two entries of the school
// holding 3 and 1 copies give 4 or 2.
std::int32_t ic_book_c::scrolls_of_school(std::int32_t school, bool sum) const {
    std::int64_t n = 0;
    for (const ic_book_scroll_s& scroll : get_base()->scrolls_)
        if (item_book_local::school_of(scroll.item) == school) n += sum ? scroll.count : 1;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, INT32_MIN, INT32_MAX));
}

std::int32_t ic_book_c::scroll_total() const {
    std::int64_t n = 0;
    for (const ic_book_scroll_s& scroll : get_base()->scrolls_) n += scroll.count;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, INT32_MIN, INT32_MAX));
}

std::int32_t ic_book_c::spell_count() const { return static_cast<std::int32_t>(get_base()->spells_.size()); }
std::int32_t ic_book_c::scroll_count() const { return static_cast<std::int32_t>(get_base()->scrolls_.size()); }

// Returns a copy, so later changes to the list do not affect it. A bad index is reported and gives
// an empty entry, not a failure the caller must catch.
ic_book_spell_s ic_book_c::spell_at(std::int32_t index) const {
    const auto& spells = get_base()->spells_;
    if (index < 0 || static_cast<std::size_t>(index) >= spells.size()) {
        item_book_local::report_book_range("ic_book_c::spell_at", index, spells.size());
        return {};
    }
    return spells[static_cast<std::size_t>(index)];
}

ic_book_scroll_s ic_book_c::scroll_at(std::int32_t index) const {
    const auto& scrolls = get_base()->scrolls_;
    if (index < 0 || static_cast<std::size_t>(index) >= scrolls.size()) {
        item_book_local::report_book_range("ic_book_c::scroll_at", index, scrolls.size());
        return {};
    }
    return scrolls[static_cast<std::size_t>(index)];
}

std::int32_t ic_book_c::school_level(std::int32_t school) const {
    // Schools 1 to 5 are stored at places 0 to 4. Any other number has level 0, which allows
    // neither learning nor upgrading.
    return school >= 1 && school <= 5 ? get_base()->schools_[school - 1] : 0;
}

// Only asks and changes nothing, so it suits deciding whether to offer the upgrade.
bool ic_book_c::can_upgrade(std::int32_t index, logic_unit_c* hero) const {
    const ic_book_spell_s spell = spell_at(index);
    const std::int32_t school = item_book_local::school_of(spell.item);
    if (school < 1 || school > 5) return false;
    // A spell stops at level 3 and never rises above its school: with the school at 2, a spell at
    // 1 may go to 2, but one at 2 may not go on.
    if (spell.level >= 3 || spell.level >= school_level(school)) return false;
    return crystals_for(spell.item, spell.level + 1, hero) <= item_book_local::hero_crystals(hero);
}

// Raises the spell by one level, writes it to the unit and then takes the crystals. The comparison
// of the cost with the crystals held is made in can_upgrade, so ask that first.
bool ic_book_c::upgrade(std::int32_t index, logic_unit_c* hero) {
    ic_book_c* base = write_base();
    if (base != this) return base->upgrade(index, hero);
    if (index < 0 || static_cast<std::size_t>(index) >= spells_.size()) {
        item_book_local::report_book_range("ic_book_c::upgrade", index, spells_.size());
        return false;
    }
    ic_book_spell_s& spell = spells_[static_cast<std::size_t>(index)];
    const std::int32_t school = item_book_local::school_of(spell.item);
    if (school < 1 || school > 5 || spell.level >= schools_[school - 1]) return false;
    ++spell.level;
    logic_unit_c* unit = owner();
    // A book without an owner has no unit to write to; the level still rises, and no crystals are
    // taken.
    if (unit == nullptr) return true;
    request_refresh();
    unit->book_set_spell(item_book_local::name_of(spell.item), spell.level);
    // The level has already been raised here, so this is the same price can_upgrade worked out
    // with level + 1: going from 1 to 2, both ask for the cost of level 2.
    const std::int32_t cost = crystals_for(spell.item, spell.level, hero);
    if (cost >= 1 && hero != nullptr) hero->item_add_amount_by_name("crystals", -cost);
    return true;
}

bool ic_book_c::can_learn(std::int32_t index, logic_unit_c* hero) const {
    const ic_book_scroll_s scroll = scroll_at(index);
    const std::int32_t school = item_book_local::school_of(scroll.item);
    // The school must have been opened to at least level 1, and a spell already in the book cannot
    // be learned again.
    if (school < 1 || school > 5 || school_level(school) < 1 || has_spell(scroll.item)) return false;
    return crystals_for(scroll.item, 1, hero) <= item_book_local::hero_crystals(hero);
}

// Turns one scroll into a spell of level 1. As with upgrade, whether the hero can pay is tested in
// the matching query, can_learn.
bool ic_book_c::learn_scroll(std::int32_t index, logic_unit_c* hero) {
    ic_book_c* base = write_base();
    if (base != this) return base->learn_scroll(index, hero);
    if (index < 0 || static_cast<std::size_t>(index) >= scrolls_.size()) {
        item_book_local::report_book_range("ic_book_c::learn_scroll", index, scrolls_.size());
        return false;
    }
    // The item is read before the scroll entry can be erased, since after that the index may name
    // another scroll or none.
    const item_builder_c* spell = scrolls_[static_cast<std::size_t>(index)].item;
    const std::int32_t school = item_book_local::school_of(spell);
    if (school < 1 || school > 5 || schools_[school - 1] < 1 || has_spell(spell)) return false;
    // Learning uses up one copy; when it was the last one the whole entry goes.
    if (--scrolls_[static_cast<std::size_t>(index)].count < 1) scrolls_.erase(scrolls_.begin() + index);
    spells_.push_back({spell, 1});
    std::sort(spells_.begin(), spells_.end(),
              [](const ic_book_spell_s& a, const ic_book_spell_s& b) { return item_book_local::book_before(a.item, b.item); });
    logic_unit_c* unit = owner();
    if (unit == nullptr) return true;
    request_refresh();
    const char* name = item_book_local::name_of(spell);
    // The unit's stored book is now brought in line with the lists: one scroll less, then the
    // spell at level 1. Its scroll position is found by name, as it need not equal index.
    const std::int32_t position = unit->book_scroll_index(name);
    if (position >= 0) unit->book_use_scroll_at(position, 1);
    unit->book_set_spell(name, 1);
    const std::int32_t cost = crystals_for(spell, 1, hero);
    if (cost >= 1 && hero != nullptr) hero->item_add_amount_by_name("crystals", -cost);
    return true;
}

// Rebuilds the school levels from the skills of each base's owner. Other books of the chain are
// passed over because their reads go to the base anyway.
void ic_book_c::recompute_schools() {
    const skills_ref_s skills;
    for (ic_common_c* at = chain().first; at != nullptr; at = chain_next(at)) {
        if (!at->is_base()) continue;
        auto* book = static_cast<ic_book_c*>(at);
        // Cleared before the owner is looked at, so a school whose skill is gone falls back to 0,
        // and a base without an owner has no schools open.
        std::fill(std::begin(book->schools_), std::end(book->schools_), 0);
        logic_unit_c* unit = book->owner();
        if (unit == nullptr) continue;
        for (std::int32_t i = 0; i < unit->skill_count(); ++i) {
            servlib::storage_name_t name;
            std::int32_t level = 0;
            unit->find_skill(i, &name, &level);
            if (level == 255) {
                unit->set_skill(name.c_str(), -1);  // a stored "unset"
                continue;
            }
            if (level < 1) continue;
            const skill_c* skill = skills->find_skill(name.c_str());
            if (skill == nullptr) continue;
            // A level beyond the skill's table is cut to the last row and written back to the
            // unit: 4 with three rows becomes 3. A skill with no rows ends at 0 and must be
            // skipped, or the lookup below would use index -1.
            if (static_cast<std::uint32_t>(level) > skill->level_count()) {
                level = static_cast<std::int32_t>(skill->level_count());
                unit->set_skill(name.c_str(), level);
                if (level < 1) continue;
            }
            // Skill levels count from 1 and the rows from 0, so level 1 uses row 0.
            const skill_level_c* row = skill->levels[static_cast<std::size_t>(level - 1)].get();
            if (row == nullptr) continue;
            const std::uint32_t school = row->msl[0];
            // The row names a school and the level it grants. When several skills grant the same
            // school the highest wins, not the sum: 1 and 3 give 3.
            if (school >= 1 && school <= 5)
                book->schools_[school - 1] = std::max(book->schools_[school - 1], static_cast<std::int32_t>(row->msl[1]));
            book->discount_ = std::max(book->discount_, static_cast<std::int32_t>(row->upgreb));
        }
    }
}

/*
 * Keeps an army as a row of slots, a troop name and a count in each, loads it from the ".army" var
 * of the unit it is bound to and writes it back there. The var holds either plain stack text or a
 * "?" script whose result fills the slots; the slot text of a scripted army is also cached in the
 * unit's temp folder, so that a later attach need not run the script. Several armies may be bound
 * to one unit: they find each other through a global list, and a propagated change is repeated on
 * these siblings before a single write-back. Without a unit nothing is stored.
 */
#include "game/logic/army.h"

#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lua_funcset.h"

#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/text/number_text.h"

#include <algorithm>
#include <vector>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;

namespace {

// Ends of the linked list of living armies, in order of construction. The constructor and
// destructor maintain it; siblings() and is_alive() walk it.
army_c* g_army_head = nullptr;
army_c* g_army_tail = nullptr;
army_leadership_fn g_army_leadership = nullptr;

constexpr const char* kArmyVar = ".army";
// Longest script argument and longest script result, in bytes; anything beyond is cut off.
constexpr std::size_t kArmyScriptText = 255;

logic_unit_c* army_hero_unit() {
    return g_core != nullptr && g_core->session ? g_core->session->get_hero_lu() : nullptr;
}

// The var's value as a folder, or null when the var is missing, has no value or holds another
// kind. The kind check is what makes the static_cast valid.
storage_folder_c* army_folder_of(logic_var_c* var) {
    if (var == nullptr || var->value() == nullptr || var->value()->kind() != servlib::storage_kind_folder) return nullptr;
    return static_cast<storage_folder_c*>(var->value());
}

}  // namespace

// Empty pieces are kept, because a piece's position decides its slot: "a||b" gives "a", "", "b",
// and "a|" gives "a", "". Empty text gives no pieces at all rather than one empty piece.
std::vector<std::string> army_split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return pieces;
}

// Text that is no number counts as 0. The stack writer leaves the count piece blank for counts
// below 1, so such a slot reads back as 0.
std::int32_t army_count_of(const std::string& text) {
    std::int32_t value = 0;
    if (!servlib::str_to_int(text.c_str(), value)) value = 0;
    return value;
}


army_c::army_c() {
    // Appends to the tail, so a walk from the head meets the armies in the order they were made.
    prev_ = g_army_tail;
    if (g_army_tail != nullptr)
        g_army_tail->next_ = this;
    else
        g_army_head = this;
    g_army_tail = this;
}

army_c::~army_c() {
    // Unlinks from both neighbours; at either end the global pointer takes the neighbour's place.
    // After this is_alive() answers false for this address.
    if (prev_ != nullptr)
        prev_->next_ = next_;
    else
        g_army_head = next_;
    if (next_ != nullptr)
        next_->prev_ = prev_;
    else
        g_army_tail = prev_;
}

logic_unit_c* army_c::unit() const { return unit_.get<logic_unit_c>(); }

// ---- binding and persistence ----------------------------------------------------------

void army_c::attach(logic_unit_c* unit) {
    parsed_ = false;
    logic_var_c* var = unit != nullptr ? unit->vars().find(kArmyVar) : nullptr;
    if (var != nullptr && (var->kind() & logic_var_c::kLocked) != 0) DAchtung("%s", "locked var");
    const storage_folder_c* folder = army_folder_of(var);
    // With no army folder the unit is still bound, but to empty slots. detach() also clears the
    // unit reference, so the target has to be set after it.
    if (folder == nullptr) {
        detach();
        unit_.set_target(unit);
        return;
    }
    // Bound before the script is handled: ensure_parsed() takes the cache folder and the script's
    // context from unit().
    unit_.set_target(unit);
    // A "stack" item wins over "script". Clearing the script marks the army as plain, which later
    // decides the form write_back() stores.
    if (const storage_item_base_c* stack = folder->find_item("stack")) {
        parse_stack(stack->get_str().c_str());
        script_.clear();
        parsed_ = true;
    } else {
        script_ = folder->get_str("script").c_str();
        ensure_parsed(true);
    }
    // Both flags are stored only when set, so a missing item reads as false.
    const storage_item_base_c* nrs = folder->find_item("nrs");
    const storage_item_base_c* tdf = folder->find_item("tdf");
    nrs_ = nrs != nullptr && nrs->get_uint() != 0;
    tdf_ = tdf != nullptr && tdf->get_uint() != 0;
}

void army_c::detach() {
    unit_.clear();
    script_.clear();
    // Empty slots with no script have nothing left to work out, so the army counts as parsed. The
    // unit's ".army" var is not touched here.
    parsed_ = true;
    nrs_ = false;
    tdf_ = false;
    for (slot_s& s : slots_) s = slot_s{};
}

// Stores this army in its unit: plain armies as "stack", scripted ones as "script" with the
// current slots beside it in the temp folder. The "nrs" and "tdf" items are added only when set,
// matching what attach() expects.
void army_c::write_back() {
    logic_unit_c* owner = unit();
    if (owner == nullptr) return;
    const bool hero = owner == logic_hero_lu();
    logic_var_c* var = owner->vars().find(kArmyVar);
    if (var == nullptr) {
        owner->vars().put(std::make_unique<logic_var_c>(kArmyVar, logic_var_c::kUnitData), kArmyVar);
        // Looked up again because the new var was moved into put().
        var = owner->vars().find(kArmyVar);
    }
    auto* folder = new storage_folder_c();
    std::unique_ptr<storage_item_base_c> value(folder);
    if (script_.empty()) {
        folder->add(new servlib::storage_str_c("stack", slots_text().c_str()));
    } else {
        folder->add(new servlib::storage_str_c("script", script_.c_str()));
    }
    if (nrs_) folder->add(new servlib::storage_uint_c("nrs", 1));
    if (tdf_) folder->add(new servlib::storage_uint_c("tdf", 1));
    var->set_item(owner, value);
    // A plain army must not leave an older script result behind in the temp folder, so the "army"
    // entry is removed.
    if (script_.empty()) {
        owner->remove_temp_value("army");
    } else {
        // The var holds only the script, so changed slots of a scripted army survive in this cache
        // entry alone; attach() prefers it to running the script. When the slots give no text no
        // entry is left, and the next cached parse runs the script again.
        const std::string text = slots_text();
        storage_folder_c* temp = owner->lock_temp_folder();
        temp->remove_all("army");
        if (!text.empty()) temp->add(new servlib::storage_str_c("army", text.c_str()));
        owner->unlock_temp_folder();
    }
    if (!hero) return;
    if (game_ui_port_c* ui = logic_game_ui()) {
        ui->request_army_refresh();
        ui->refresh_army_slots();
    }
}

// Fills the slots of a scripted army; a plain one returns at once. With use_cache and a unit, the
// temp folder's "army" text is taken if present, otherwise the script runs and a non-empty result
// is cached. Without either, the script runs and its result is not cached here.
void army_c::ensure_parsed(bool use_cache) {
    if (script_.empty()) return;
    logic_unit_c* owner = unit();
    if (!use_cache || owner == nullptr) {
        // An empty result leaves the slots as they were. parsed_ is set all the same, so a failing
        // script is not run again by each query.
        const std::string made = army_run_script(owner, script_);
        if (!made.empty()) parse_stack(made);
        parsed_ = true;
        return;
    }
    storage_folder_c* temp = owner->lock_temp_folder();
    if (const storage_item_base_c* cached = temp->find_item("army")) {
        parse_stack(cached->get_str().c_str());
    } else {
        const std::string made = army_run_script(owner, script_);
        if (!made.empty()) {
            temp->add(new servlib::storage_str_c("army", made.c_str()));
            parse_stack(made);
        }
    }
    // Both branches above come here, so the lock taken on the temp folder is released whether the
    // text was cached or made.
    owner->unlock_temp_folder();
    parsed_ = true;
}

// The definition form: the script itself for a scripted army, otherwise the stack text.
// stack_string() differs in that it always answers the slots.
std::string army_c::to_string() const { return script_.empty() ? slots_text() : script_; }

std::string army_c::stack_string() {
    ensure_parsed(true);
    return slots_text();
}

void army_c::parse_stack(const std::string& text) {
    const std::vector<std::string> pieces = army_split(text, '|');
    for (int k = 0; k < kSlots; ++k) {
        // Two pieces belong to a slot: "knight|5|||archer|3" splits into knight, 5, two empty
        // pieces, archer, 3, which fills the first and third slots and empties the second.
        const std::size_t at = static_cast<std::size_t>(k) * 2;
        slot_s& s = slots_[k];
        // Pairs beyond the tenth are dropped; a last name without its count
        // piece stays with a count of 0 (as the writer trims it).
        s.name = at < pieces.size() ? pieces[at] : std::string();
        s.count = at + 1 < pieces.size() ? army_count_of(pieces[at + 1]) : 0;
    }
}

std::string army_c::slots_text() const {
    bool any = false;
    // One slot with both a name and a count of at least 1 is needed; otherwise the text is empty,
    // even if names without counts are present.
    for (const slot_s& s : slots_) any = any || (!s.name.empty() && s.count >= 1);
    if (!any) return {};
    std::string text;
    for (const slot_s& s : slots_) {
        text += s.name;
        text += '|';
        // Counts of 0 and below are written as a blank piece, so the negated counts of the
        // explorer view would not survive in this text.
        if (s.count > 0) text += std::to_string(s.count);
        text += '|';
    }
    while (!text.empty() && text.back() == '|') text.pop_back();
    return text;
}

// ---- queries ----------------------------------------------------------------------------

void army_c::parse_for_query() {
    // Runs a pending script on first need, so that queries never see slots the script has yet to
    // fill. Plain armies pass straight through.
    if (!script_.empty() && !parsed_) ensure_parsed(true);
}

void army_c::get_slot(int i, std::string* name, std::int32_t* count) {
    parse_for_query();
    *name = valid(i) ? slot(i).name : std::string();
    *count = valid(i) ? slot(i).count : 0;
}

std::int32_t army_c::get_count(int i) {
    parse_for_query();
    return valid(i) ? slot(i).count : 0;
}

int army_c::count_filled_slots(int n) {
    parse_for_query();
    int filled = 0;
    // Slots are counted from 1 here, while slots_ starts at 0. A slot is filled when it has a
    // name, whatever its count.
    for (int i = 1; i <= std::min(n, kSlots); ++i) filled += slot(i).name.empty() ? 0 : 1;
    return filled;
}

int army_c::count_empty_slots(int n) {
    parse_for_query();
    int empty = 0;
    for (int i = 1; i <= std::min(n, kSlots); ++i) empty += slot(i).name.empty() ? 1 : 0;
    return empty;
}

// k starts at 0 and only filled slots use it up: with slots 2 and 5 filled, k = 0 answers 2, k = 1
// answers 5 and k = 2 answers -1.
int army_c::nth_filled_slot(int k) {
    parse_for_query();
    for (int i = 1; i <= kSlots; ++i)
        if (!slot(i).name.empty() && k-- == 0) return i;
    return -1;
}

std::int32_t army_c::count_unit(const char* name, int n) {
    parse_for_query();
    // Here 0 or less means the whole army, unlike the other counting queries, where it means no
    // slots.
    if (n <= 0) n = kSlots;
    std::int32_t total = 0;
    for (int i = 1; i <= std::min(n, kSlots); ++i)
        if (slot(i).name == name) total += slot(i).count;
    return total;
}

std::int32_t army_c::total_count(int n) {
    parse_for_query();
    std::int32_t total = 0;
    for (int i = 1; i <= std::min(n, kSlots); ++i) total += slot(i).count;
    return total;
}

std::int32_t army_c::leadership_total() {
    parse_for_query();
    // Summed in 64 bits, then cut to 32 as the game's word.
    std::int64_t total = 0;
    // Only the first kHeroSlots slots count towards leadership; the rest are left out.
    for (int i = 1; i <= kHeroSlots; ++i)
        if (!slot(i).name.empty())
            total += static_cast<std::int64_t>(slot(i).count) * army_unit_leadership(slot(i).name.c_str());
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(total)));
}

void army_c::collect_unit_counts(std::map<std::string, std::int32_t>& counts, bool hero_only) {
    parse_for_query();
    // hero_only narrows the range only if this army belongs to the session's hero; for other units
    // all slots are added. Counts are added to what the map already holds.
    const int n = hero_only && unit() != nullptr && unit() == army_hero_unit() ? kHeroSlots : kSlots;
    for (int i = 1; i <= n; ++i)
        if (!slot(i).name.empty()) counts[slot(i).name] += slot(i).count;
}

// ---- mutations ----------------------------------------------------------------------------

void army_c::prepare_mutation() {
    if (script_.empty()) return;
    // A pending script has to run before the slots are changed, or a later parse would overwrite
    // the change. The cache is passed over and the script is kept, so the army stays scripted.
    if (!parsed_) ensure_parsed(false);
    GAchtung("[army definition] scripted stack modification! script %s", script_.c_str());
}

template <class Op>
void army_c::mutate(bool propagate, Op op) {
    // Applies op to this army first, then to its siblings, and stores the result once at the end.
    // Without propagate only this object changes and the unit's var stays as it was.
    op(*this);
    logic_unit_c* owner = unit();
    if (!propagate || owner == nullptr) return;
    // op may run a script, so each sibling is checked against the live list and against the owner
    // again before it is used.
    for (army_c* other : siblings())
        if (is_alive(other) && other->unit() == owner) op(*other);
    if (unit() == owner) write_back();
}

std::vector<army_c*> army_c::siblings() const {
    std::vector<army_c*> found;
    logic_unit_c* owner = unit();
    // Other armies bound to the same unit; none when this one is unbound, so two armies without a
    // unit are not taken for siblings.
    for (army_c* other = g_army_head; other != nullptr; other = other->next_)
        if (other != this && owner != nullptr && other->unit() == owner) found.push_back(other);
    return found;
}

bool army_c::is_alive(const army_c* army) {
    // Compares addresses only and never follows the pointer asked about, so it may be given one
    // whose army is gone.
    for (const army_c* a = g_army_head; a != nullptr; a = a->next_)
        if (a == army) return true;
    return false;
}

void army_c::count_as_bought() const {
    game_ui_port_c* ui = logic_game_ui();
    if (ui == nullptr || unit() == nullptr || unit() != logic_hero_lu()) return;
    for (const slot_s& s : slots_) {
        if (s.count <= 0) continue;
        // Adds the slot's full count to the hero's statistic, not the difference from an earlier
        // army. The sum is made in 64 bits and then cut to 32.
        const std::int64_t bought = static_cast<std::int64_t>(ui->stat_get_in("units_kupleno", s.name.c_str())) + s.count;
        ui->stat_set_in("units_kupleno", s.name.c_str(), static_cast<std::int32_t>(static_cast<std::uint32_t>(bought)));
        ui->request_medal_check();
    }
}

void army_c::set_from_entries(const std::vector<std::string>& entries) {
    script_.clear();
    const std::size_t k = std::min<std::size_t>(entries.size(), kHeroSlots);
    std::string count_text;
    for (std::size_t i = 0; i < k; ++i) {
        const std::string& entry = entries[i];
        const std::size_t bar = entry.find('|');
        // An entry is "name|count". One without a bar keeps the count text of the entry before it:
        // "knight|5" followed by "archer" gives 5 of both.
        if (bar != std::string::npos) count_text = entry.substr(bar + 1);
        slots_[i] = slot_s{entry.substr(0, bar), army_count_of(count_text)};
    }
    for (std::size_t i = k; i < static_cast<std::size_t>(kSlots); ++i) slots_[i] = slot_s{};
}

void army_c::apply_explorer_view() {
    parse_for_query();
    logic_unit_c* hero = logic_hero_lu();
    if (hero == nullptr) return;
    // Reduces this copy to what the hero's "explorer" skill reveals: from level 3 everything
    // stays, at level 0 or below one "unknown_troop" entry replaces the army. Nothing is written
    // back.
    const std::int32_t level = hero->skill_level("explorer");
    if (level >= 3) return;
    if (level <= 0) {
        bool any = false;
        for (const slot_s& s : slots_) any = any || !s.name.empty();
        if (!any) return;
        clear();
        slots_[0] = slot_s{"unknown_troop", 0};
        return;
    }
    // Level 1 hides the counts as 0; level 2 negates them, 25 becoming -25, so a second call would
    // turn them back. The unsigned subtraction avoids signed overflow on the lowest value.
    for (slot_s& s : slots_) s.count = level == 1 ? 0 : static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(s.count));
}

void army_c::set_slot(int i, const char* name, std::int32_t count, bool propagate) {
    if (!valid(i)) return;
    const std::string text = name != nullptr ? name : "";
    mutate(propagate, [&](army_c& a) {
        a.prepare_mutation();
        a.slot(i) = slot_s{text, count};
    });
}

void army_c::set_count(int i, std::int32_t count, bool propagate) {
    if (!valid(i)) return;
    mutate(propagate, [&](army_c& a) {
        a.prepare_mutation();
        a.slot(i).count = count;
        // A count of exactly 0 empties the slot, name included.
        if (count == 0) a.slot(i).name.clear();
    });
}

void army_c::add_count(int i, std::int32_t delta, bool propagate) {
    if (!valid(i)) return;
    mutate(propagate, [&](army_c& a) {
        a.prepare_mutation();
        slot_s& s = a.slot(i);
        s.count += delta;
        // A slot that falls below 1 is emptied, so 5 with a delta of -8 leaves no name and a count
        // of 0, not -3.
        if (s.count < 1) s = slot_s{};
    });
}

void army_c::clear_slot(int i, bool propagate) {
    if (!valid(i)) return;
    mutate(propagate, [&](army_c& a) {
        a.prepare_mutation();
        a.slot(i) = slot_s{};
    });
}

void army_c::move_slot(int from, int to, bool propagate) {
    if (!valid(from) || !valid(to)) return;
    mutate(propagate, [&](army_c& a) {
        a.prepare_mutation();
        // Copied out before the source is cleared, so a move onto the same slot leaves it
        // unchanged. Whatever the target held is replaced.
        const slot_s moved = a.slot(from);
        a.slot(from) = slot_s{};
        a.slot(to) = moved;
    });
}

void army_c::split_to_slot(int from, int to, std::int32_t count, bool propagate) {
    if (!valid(from) || !valid(to)) return;
    mutate(propagate, [&](army_c& a) {
        a.prepare_mutation();
        slot_s& source = a.slot(from);
        // The target is overwritten, not added to: splitting 5 from 20 leaves 15 in the source and
        // 5 in the target. Taking the full count empties the source.
        a.slot(to) = slot_s{source.name, count};
        if (source.count == count)
            source = slot_s{};
        else
            source.count -= count;
    });
}

void army_c::set_unit_total(const char* name, std::int32_t total, int n, bool propagate) {
    if (total < 0 || name == nullptr) return;
    const std::string unit_name = name;
    const int limit = std::clamp(n, 0, kSlots);
    // The run itself decides whether anything changed: with no room for
    // more, nothing is written.
    bool changed = false;
    // Brings one army's total of the unit within the first limit slots to the wanted number and
    // answers whether a slot changed. mutate() is not used because it would write back even when
    // nothing changed.
    auto op = [&](army_c& a) {
        if (!a.script_.empty() && !a.parsed_) a.ensure_parsed(false);
        std::vector<int> holding;
        int empty = 0;
        std::int32_t sum = 0;
        for (int i = 1; i <= limit; ++i) {
            if (a.slot(i).name == unit_name) {
                holding.push_back(i);
                sum += a.slot(i).count;
            } else if (empty == 0 && a.slot(i).name.empty()) {
                empty = i;
            }
        }
        if (sum == total) return false;
        if (!a.script_.empty()) GAchtung("[army definition] scripted stack modification! script %s", a.script_.c_str());
        if (sum < total) {
            // A shortfall goes entirely to the first slot that holds the unit, or else to the
            // first empty one.
            if (!holding.empty())
                a.slot(holding.front()).count += total - sum;
            else if (empty != 0)
                a.slot(empty) = slot_s{unit_name, total - sum};
            else
                return false;
            return true;
        }
        // Surplus is taken from the last holding slot backwards. With 10 in slot 1 and 8 in slot
        // 4, a total of 5 gives an excess of 13: slot 4 is emptied, 5 remain to be taken, and slot
        // 1 keeps 5.
        std::int32_t excess = sum - total;
        for (auto it = holding.rbegin(); it != holding.rend() && excess > 0; ++it) {
            slot_s& s = a.slot(*it);
            if (s.count > excess) {
                s.count -= excess;
                excess = 0;
            } else {
                excess -= s.count;
                s = slot_s{};
            }
        }
        return true;
    };
    changed = op(*this);
    logic_unit_c* owner = unit();
    if (!changed || !propagate || owner == nullptr) return;
    for (army_c* other : siblings())
        if (is_alive(other) && other->unit() == owner) op(*other);
    if (unit() == owner) write_back();
}

// Adds name and count pairs, joining a slot of the same name before using an empty one; an odd
// last piece is ignored. Answers the highest slot used, counted from 0, or -1 when no pair found
// room. A dry run changes no slots for the pairs.
int army_c::add_units(bool dry_run, const std::vector<std::string>& pairs, int n, bool propagate) {
    const int limit = std::clamp(n, 0, kSlots);
    // Where each pair goes, decided on this army as it stands.
    auto place = [&](const army_c& a, const std::string& name) {
        for (int i = 1; i <= limit; ++i)
            if (a.slots_[i - 1].name == name) return i;
        for (int i = 1; i <= limit; ++i)
            if (a.slots_[i - 1].name.empty()) return i;
        return 0;
    };
    int highest = -1;
    if (dry_run) {
        parse_for_query();
        for (std::size_t p = 0; p + 1 < pairs.size(); p += 2)
            if (const int i = place(*this, pairs[p])) highest = std::max(highest, i - 1);
        return highest;
    }
    game_ui_port_c* ui = logic_game_ui();
    const bool hero = unit() != nullptr && unit() == logic_hero_lu();
    // mutate() runs the operation once per army; only the first run, on this army, may set the
    // answer, the interface and the bought statistic, or siblings would count the same units
    // again.
    bool first = true;
    mutate(propagate, [&](army_c& a) {
        a.prepare_mutation();
        for (std::size_t p = 0; p + 1 < pairs.size(); p += 2) {
            const std::int32_t count = army_count_of(pairs[p + 1]);
            const int i = place(a, pairs[p]);
            // No room for this pair: it is skipped and the following ones are still tried.
            if (i == 0) continue;
            slot_s& s = a.slot(i);
            if (s.name.empty())
                s = slot_s{pairs[p], count};
            else
                s.count = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(s.count) + count));
            if (!first) continue;
            highest = std::max(highest, i - 1);
            if (ui == nullptr || !hero) continue;
            ui->set_ui_override(i - 1, true);
            if (count > 0) {
                const std::int64_t bought = static_cast<std::int64_t>(ui->stat_get_in("units_kupleno", pairs[p].c_str())) + count;
                ui->stat_set_in("units_kupleno", pairs[p].c_str(),
                                static_cast<std::int32_t>(static_cast<std::uint32_t>(bought)));
                ui->request_medal_check();
            }
        }
        first = false;
    });
    return highest;
}

bool army_c::can_fit_units(const std::vector<std::string>& pairs, int n) {
    const int limit = std::clamp(n, 0, kSlots);
    parse_for_query();
    // Gives each pair a slot of its own, so this is stricter than add_units(): two pairs of the
    // same name need two slots here, though adding would join them.
    bool taken[kSlots] = {};
    for (std::size_t p = 0; p + 1 < pairs.size(); p += 2) {
        int chosen = 0;
        for (int i = 1; i <= limit && chosen == 0; ++i)
            if (!taken[i - 1] && slot(i).name == pairs[p]) chosen = i;
        for (int i = 1; i <= limit && chosen == 0; ++i)
            if (!taken[i - 1] && slot(i).name.empty()) chosen = i;
        if (chosen == 0) return false;
        taken[chosen - 1] = true;
    }
    return true;
}

std::int32_t army_take_stacks(army_c& destination, const std::string& text, int n) {
    std::vector<std::string> pairs = army_split(text, '/');
    // The text is "name/count/name/count"; a name left without a count is dropped. The transfer is
    // all or nothing, and the answer is the number of pairs: "knight/5/archer/3" gives 2.
    if (pairs.size() % 2 != 0) pairs.pop_back();
    if (pairs.empty() || !destination.can_fit_units(pairs, n)) return 0;
    destination.add_units(false, pairs, n, true);
    return static_cast<std::int32_t>(pairs.size() / 2);
}

void army_c::clear() {
    // Empties the slots only; the script, the parsed state and the unit's var stay as they are.
    for (slot_s& s : slots_) s = slot_s{};
}

void army_c::reset(bool tdf) {
    tdf_ = tdf;
    clear();
}

void army_c::merge_stacks() {
    // The two halves of the row are merged separately, so equal troops on different sides never
    // join. Within a half, knight 5, archer 3, knight 2 becomes knight 7, archer 3, packed to the
    // front.
    for (int half = 0; half < 2; ++half) {
        std::vector<slot_s> merged;
        for (int i = half * kHeroSlots + 1; i <= half * kHeroSlots + kHeroSlots; ++i) {
            const slot_s& s = slot(i);
            if (s.count == 0 || s.name.empty()) continue;
            auto same = std::find_if(merged.begin(), merged.end(), [&](const slot_s& m) { return m.name == s.name; });
            if (same != merged.end())
                same->count += s.count;
            else
                merged.push_back(s);
        }
        if (merged.empty()) continue;
        for (int k = 0; k < kHeroSlots; ++k)
            slot(half * kHeroSlots + 1 + k) = k < static_cast<int>(merged.size()) ? merged[k] : slot_s{};
    }
}

void army_c::set_definition(const char* text, bool run_now, bool tdf, bool propagate) {
    const std::string definition = text != nullptr ? text : "";
    tdf_ = tdf;
    parsed_ = false;
    if (definition.empty() || definition[0] != '?') {
        parse_stack(definition);
        script_.clear();
        parsed_ = true;
    } else if (definition.size() >= 2 && definition[1] == '?') {
        script_.clear();
        parsed_ = true;
        clear();
    } else {
        script_ = definition;
        if (run_now) ensure_parsed(false);
    }
    logic_unit_c* owner = unit();
    if (!propagate || owner == nullptr) return;
    for (army_c* other : siblings()) {
        if (!is_alive(other) || other->unit() != owner) continue;
        // Siblings take the definition without running or propagating it, which also prevents
        // endless recursion. With run_now they then copy these slots, so the script runs only
        // once.
        other->set_definition(definition.c_str(), false, tdf, false);
        if (run_now) {
            std::copy(std::begin(slots_), std::end(slots_), std::begin(other->slots_));
            other->parsed_ = parsed_;
        }
    }
    count_as_bought();
    write_back();
}

// ---- scripts and texts ----------------------------------------------------------------

std::string army_run_script(logic_unit_c* unit, const std::string& script) {
    if (script.empty() || script[0] != '?') return {};
    lua_funcset_c* lua = logic_game_lua();
    if (lua == nullptr) return {};
    lua->push_logic_context(unit);
    lua_context_scope_c scope(*lua, lua_context_e::LOGIC);
    // The leading "?" makes piece 0 empty, so in "?make?a?b" the function name is piece 1 and its
    // arguments start at piece 2. Padding to six pieces gives missing arguments as empty strings;
    // pieces after the fourth argument are ignored.
    std::vector<std::string> pieces = army_split(script, '?');
    pieces.resize(std::max<std::size_t>(pieces.size(), 6));
    LuaStack_c stack(lua->GetLuaStateMachine());
    if (!stack.GetGlobalFunction(pieces[1].c_str())) return {};
    for (int k = 2; k <= 5; ++k) stack.PushString(pieces[k].substr(0, kArmyScriptText).c_str());
    if (!lua->Call(4, 1)) return {};
    std::string result;
    // Copied into a std::string before Pop(), since Lua need not keep the text once its value has
    // left the stack. A result that is no string gives empty text.
    if (stack.IsString(-1)) result = std::string(stack.GetString(-1)).substr(0, kArmyScriptText);
    lua->Pop(1);
    return result;
}

void army_stack_string_get_slot(const std::string& text, int i, std::string* name, std::int32_t* count) {
    const std::vector<std::string> pieces = army_split(text, '|');
    const std::size_t at = static_cast<std::size_t>(i) * 2 - 2;
    // i is tested first because at wraps round for values below 1. Unlike parse_stack(), a last
    // name without its count piece is treated as no slot.
    if (i < 1 || at + 1 >= pieces.size()) {
        name->clear();
        *count = 0;
        return;
    }
    *name = pieces[at];
    *count = name->empty() ? 0 : army_count_of(pieces[at + 1]);
}

void set_army_leadership_source(army_leadership_fn source) { g_army_leadership = source; }

std::int32_t army_unit_leadership(const char* unit_name) {
    // Without an installed source each unit weighs 0, so leadership_total() is 0 too.
    return g_army_leadership != nullptr && unit_name != nullptr ? g_army_leadership(unit_name) : 0;
}

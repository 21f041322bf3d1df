// A pregenerated army into a logic unit: its stacks (or its script's stack
// text) as the unit's army, the bonus into the unit's ".temp", the leading
// hero's face and id; and the atom that shows such an army on the map.
#include "game/army/embryo_army.h"

#include "game/core/app_state.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/actor.h"
#include "game/logic/army.h"
#include "game/logic/battle_port.h"
#include "game/logic/logic_unit.h"

#include "game/core/achtung.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// An id of 0 stands for no hero. Null is also the answer while there is no session or hero list,
// so callers need only one test.
const hero_c* army_find_hero(std::uint32_t uid) {
    if (uid == 0 || g_core == nullptr || !g_core->session) return nullptr;
    const hero_list_c* heroes = g_core->session->hero_list();
    return heroes != nullptr ? hero_find_by_id(*heroes, uid) : nullptr;
}

// The face is changed only if the hero's actor is found; otherwise the unit keeps the one it has.
// The hero's id is written in either case.
void army_apply_hero(logic_unit_c& unit, const hero_c& hero) {
    if (g_core != nullptr && g_core->session)
        if (actor_list_c* actors = g_core->session->actors())
            if (const actor_c* actor = actor_c::find_by_id(*actors, hero.au))
                unit.set_face(actor->get_name(true).c_str());
    unit.set_ehero(hero.id);
}

bool embpg_army_stack_s::flush_to_lu(embryo_c* embryo, logic_unit_c* unit, std::uint32_t request_flags) {
    // Only requests with the bit of value 2 set concern the army: flags of 3 go on, flags of 1
    // return false with the unit untouched.
    if ((request_flags & 2) == 0) return false;
    auto* army = dynamic_cast<embryo_army_c*>(embryo);
    if (army == nullptr) FatalError("NULL pointer conversion: %s:%i", "embryo_army", __LINE__);
    const army_choice_s* choice = army->choice_at(slot);
    // A saved record may name a slot the definition no longer has.
    if (choice == nullptr || unit == nullptr) return false;
    // The script runs for the receiving unit here, while embryo_army_c::spawn runs it for the
    // hero's unit.
    const std::string result = choice->script.empty() ? std::string() : army_run_script(unit, "?" + choice->script);
    write_army(*choice, result, unit, army->tdf, true);
    return true;
}

void embpg_army_stack_s::write_army(const army_choice_s& choice, const std::string& script_result, logic_unit_c* unit,
                                    bool tdf, bool with_hero) const {
    if (unit == nullptr) return;
    {
        // The braces end the army_c's life before the unit's temp folder is locked for the bonus.
        army_c army;
        army.attach(unit);
        // A script's text replaces the record's stacks completely; they are used only when the
        // result is empty.
        if (script_result.empty())
            fill_army(army, choice.arra, tdf);
        else
            army.set_definition(script_result.c_str(), false, tdf, true);
    }
    // A bonus without a name means there is none, and the temp folder then keeps whatever it held.
    if (bonus.name().length() != 0) {
        if (servlib::storage_folder_c* temp = unit->lock_temp_folder()) {
            // Removed first so that writing the army again replaces the old bonus and does not
            // leave a second folder of the same name.
            temp->remove_all("winbonus");
            auto* holder = new servlib::storage_folder_c("winbonus");
            temp->add(holder);
            // A copy goes into the folder, so the record keeps its own bonus and can be written
            // again.
            holder->add(new servlib::storage_folder_c(bonus));
            if (std::strcmp(bonus.name().c_str(), "1") == 0) {
                temp->remove_all("embdiff");
                temp->add(new servlib::storage_uint_c("embdiff", difficulty));
            }
            // Pairs with lock_temp_folder above; an early exit added in between would have to
            // unlock as well.
            unit->unlock_temp_folder();
        }
    }
    if (with_hero)
        if (const hero_c* hero = army_find_hero(choice.hero)) army_apply_hero(*unit, *hero);
}

// Mode 0 puts each stack at the position it asks for, and mode 1 joins equal units and fills the
// slots in order. Another mode leaves the army as reset made it, and that is still written back.
void embpg_army_stack_s::fill_army(army_c& army, std::int32_t mode, bool tdf) const {
    army.reset(tdf);
    if (mode == 0) {
        const auto place = [&army](const embpg_army_stack_s& record, std::int32_t offset) {
            for (const stack_s& s : record.stacks) {
                // Slots count from 1: a stack with extra 2 goes to slot 3 in the first record and
                // to slot 8 in the next one. The sum is formed in 64 bits so that it can't
                // overflow, and results outside 1 to kSlots are skipped.
                const std::int64_t slot = std::int64_t{s.extra} + offset;
                if (slot >= 1 && slot <= army_c::kSlots)
                    army.set_slot(static_cast<int>(slot), s.unit.c_str(), s.count, true);
            }
        };
        place(*this, 1);
        if (next) place(*next, 6);
    } else if (mode == 1) {
        struct entry_s {
            std::string unit;
            std::int64_t count = 0;
        };
        std::vector<entry_s> list;
        // Adds up equal units, looking only at entries from index "from" on: 10 archers, 5 knights
        // and 20 archers become 30 archers and 5 knights. Once the list has kSlots entries, a new
        // unit is dropped, but units already listed still gain.
        const auto merge = [&list](const embpg_army_stack_s& record, std::size_t from) {
            for (const stack_s& s : record.stacks) {
                bool merged = false;
                for (std::size_t i = from; i < list.size(); ++i) {
                    if (!list[i].unit.empty() && list[i].unit == s.unit) {
                        list[i].count += s.count;
                        merged = true;
                        break;
                    }
                }
                if (!merged && list.size() < army_c::kSlots) list.push_back({s.unit, s.count});
            }
        };
        merge(*this, 0);
        if (next && !next->stacks.empty()) {
            // Empty entries fill the gap so that the next record's units start right behind the
            // hero slots. They also keep its units from being added to those of the first record.
            if (list.size() < army_c::kHeroSlots) list.resize(army_c::kHeroSlots);
            merge(*next, army_c::kHeroSlots);
        }
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Entry i belongs to slot i + 1. Padding clears its slot, and a count summed in 64
            // bits is capped at INT32_MAX before it is narrowed.
            if (list[i].unit.empty())
                army.clear_slot(static_cast<int>(i + 1), true);
            else
                army.set_slot(static_cast<int>(i + 1), list[i].unit.c_str(),
                              static_cast<std::int32_t>(std::min<std::int64_t>(list[i].count, INT32_MAX)), true);
        }
        army.set_nrs();
    }
    army.write_back();
}

// ---- the map atom ---------------------------------------------------------------------------------

namespace {

// A unit that may show the army: battle data, not arena-only.
bool atom_unit_qualifies(const std::string& unit, unit_type_data_s& data) {
    // Also fills data, which the strongest choice reads right after a successful call. An empty
    // name is turned down before the port is asked.
    return !unit.empty() && logic_battle_port().unit_type_data(unit.c_str(), data) && !data.arena_only;
}

}  // namespace

std::string army_atom_name(const embpg_army_stack_s& record, bool strongest, const std::string& script_result,
                           const char* record_name) {
    // Without stacks there is no atom, even if a script gave a result, and no message is written.
    if (record.stacks.empty()) return {};
    const char* name = record_name != nullptr ? record_name : "";
    std::string tried = script_result;
    // Serves only the failure message: the script's text, or in developer mode the record's units
    // joined with slashes.
    if (script_result.empty() && developer_mode())
        for (std::size_t i = 0; i < record.stacks.size(); ++i) tried += (i != 0 ? "/" : "") + record.stacks[i].unit;
    unit_type_data_s data;
    if (strongest) {
        std::string best;
        if (script_result.empty()) {
            // Starting from 0 with a strict comparison means that a stack with flags of 0 is not
            // chosen and that the earlier of two equal stacks wins.
            std::uint32_t key = 0;
            for (const auto& s : record.stacks)
                if (s.flags > key && atom_unit_qualifies(s.unit, data)) {
                    key = s.flags;
                    best = s.unit;
                }
        } else {
            // Units and counts alternate, as in "archer|20|knight|5", so the loop steps by two. A
            // last unit without a count is taken as 0.
            const std::vector<std::string> pieces = army_split(script_result, '|');
            std::uint64_t key = 0;
            bool found = false;
            for (std::size_t i = 0; i < pieces.size(); i += 2) {
                if (!atom_unit_qualifies(pieces[i], data)) continue;
                const std::int64_t count = i + 1 < pieces.size() ? army_count_of(pieces[i + 1]) : 0;
                // Packs level, then leadership times count, then health into one number to
                // compare. Level 2, leadership 10, count 20 and health 50 give 200 + 32768 =
                // 32968, shifted by 12 bits to 135036928, plus 50. The parts stay apart while the
                // product is below 16384 and the health below 4096.
                const std::uint64_t strength =
                    ((static_cast<std::uint64_t>(std::int64_t{data.leadership} * count) |
                      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(data.level)) << 14))
                     << 12) |
                    static_cast<std::uint32_t>(data.health);
                // The found flag lets the first qualifying unit win even with a strength of 0.
                if (!found || strength > key) {
                    key = strength;
                    best = pieces[i];
                    found = true;
                }
            }
        }
        if (!best.empty()) return "army_" + best;
        GAchtung("Army generation failed (strongest, [%s]): %s", name, tried.c_str());
        return {};
    }
    if (!script_result.empty()) {
        const std::vector<std::string> pieces = army_split(script_result, '|');
        for (std::size_t i = 0; i < pieces.size(); i += 2)
            if (atom_unit_qualifies(pieces[i], data)) return "army_" + pieces[i];
    } else {
        std::string first;
        for (const auto& s : record.stacks) {
            if (!atom_unit_qualifies(s.unit, data)) continue;
            // A qualifying unit that matches the formation wins wherever it stands; otherwise the
            // first qualifying one is taken. With archer, knight and the formation "knight", the
            // result is "army_knight".
            if (s.unit == record.formation) return "army_" + record.formation;
            if (first.empty()) first = s.unit;
        }
        if (!first.empty()) return "army_" + first;
    }
    GAchtung("Army generation failed (first, [%s]): %s", name, tried.c_str());
    return {};
}

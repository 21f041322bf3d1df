// A logic unit's army stacks: changing the count of a unit type, the
// leadership a unit type costs after the unit's item bonuses, and a won
// battle granted without fighting.
#include "game/logic/logic_unit.h"

#include "game/logic/actor.h"
#include "game/logic/army.h"
#include "game/logic/battle_port.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_support.h"
#include "game/logic/logic_var.h"
#include "game/logic/msg_inpool.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"

#include "engine/servlib/text/servlang.h"

#include <algorithm>
#include <cstring>
#include <string>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;

// Edits the stacks of a unit's army, works out the leadership a unit type costs after item
// bonuses, and grants a battle win without a fight. Stack work goes through an army_c attached to
// the unit, with slots numbered from 1. A removal may spread over several stacks, while an
// addition goes only to the first stack of the type and does nothing when there is none. The UI is
// told after the stacks have changed, so a missing UI does not stop the change. The granted win
// copies both armies first, then has the battle port make the bonus and open the dialog with the
// finished text.
void logic_unit_c::army_change(const char* unit_type, std::int32_t change) {
    if (unit_type == nullptr) return;
    army_c army;
    army.attach(this);
    bool changed = false;
    int bought_slot = 0;
    if (change < 0) {
        // A removal larger than the unit has empties every stack of the
        // type; the rest is dropped.
        std::int64_t remaining = -static_cast<std::int64_t>(change);
        // With stacks of 5 and 8 and a change of -7, the first stack is cleared and leaves 2 to
        // remove, so the second is set to 6.
        for (int i = 1; i <= army_c::kSlots && remaining > 0; ++i) {
            std::string name;
            std::int32_t count = 0;
            army.get_slot(i, &name, &count);
            if (name != unit_type) continue;
            changed = true;
            // A stack of exactly the remaining size takes the other branch and is cleared, not set
            // to zero.
            if (remaining < count) {
                army.set_count(i, static_cast<std::int32_t>(count - remaining), true);
                remaining = 0;
            } else {
                remaining -= count;
                army.clear_slot(i, true);
            }
        }
    } else {
        for (int i = 1; i <= army_c::kSlots; ++i) {
            std::string name;
            std::int32_t count = 0;
            army.get_slot(i, &name, &count);
            if (name != unit_type) continue;
            const std::int64_t total = static_cast<std::int64_t>(count) + change;
            // The sum is made in 64 bits and capped, so 2147483600 plus 100 is stored as
            // 2147483647 and does not wrap.
            army.set_count(i, static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX)), true);
            // A change of zero asks for no army refresh, yet the slot is still noted, so for the
            // hero it gets its UI override all the same.
            changed = change != 0;
            bought_slot = i;
            break;
        }
    }
    game_ui_port_c* ui = logic_game_ui();
    if (ui == nullptr) return;
    if (bought_slot != 0 && this == logic_hero_lu()) {
        // Army slots count from 1, the UI's overrides from 0.
        ui->set_ui_override(bought_slot - 1, true);
        if (change > 0) {
            const std::int64_t bought = static_cast<std::int64_t>(ui->stat_get_in("units_kupleno", unit_type)) + change;
            ui->stat_set_in("units_kupleno", unit_type, static_cast<std::int32_t>(std::min<std::int64_t>(bought, INT32_MAX)));
            ui->request_medal_check();
        }
    }
    if (changed) ui->request_army_refresh();
}

// Adds up the counts of the counter items whose "units" parameter lists the type and takes that
// sum off as a percentage. A leadership of 200 with counts 10 and 15 costs 200 - 200 * 25 / 100 =
// 150. Without a type, templates or items folder the leadership comes back unchanged.
std::int32_t logic_unit_c::leadership_cost(std::int32_t leadership, const char* unit_type) const {
    const item_template_if_c* t = item_templates();
    const storage_folder_c* folder = items_folder();
    if (unit_type == nullptr || unit_type[0] == '\0' || t == nullptr || folder == nullptr) return leadership;
    // From the first "sp_" entry to the end of the folder, whatever follows.
    const std::int32_t first = folder->find_prefix("sp_");
    std::int64_t bonus = 0;
    // With no "sp_" entry the index starts at the folder's count, so the loop does not run and the
    // bonus stays 0.
    for (std::uint32_t i = first < 0 ? folder->count() : static_cast<std::uint32_t>(first); i < folder->count(); ++i) {
        const storage_item_base_c* child = folder->get(i);
        const item_builder_c* item = t->find(child->name().c_str());
        if (item == nullptr || t->kind(item) != item_kind_counter) continue;
        const char* units = t->param(item, "units");
        if (units == nullptr || !item_slot_listed(servlib::storage_name_t(units), unit_type)) continue;
        // A negative count counts only for a counter that allows it.
        const std::int32_t count = item_count(item);
        if (count < 0 && (t->counter_flags(item) & item_counter_clamp_zero) != 0) continue;
        bonus += count;
    }
    // Multiplying before dividing keeps the share of small costs, and the division drops the
    // fraction: 33 with a bonus of 10 gives 33 - 3 = 30.
    const std::int64_t cost = leadership - static_cast<std::int64_t>(leadership) * bonus / 100;
    // A bonus above 100 would turn the cost negative, so it stops at 0; a negative bonus raises
    // the cost, up to INT32_MAX.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(cost, 0, INT32_MAX));
}

namespace {

// Copies slots 1 to count into array indexes 0 to count - 1, so the array needs at least count
// entries. A null unit leaves the entries as they were, which covers a missing hero.
void fake_win_stacks(logic_unit_c* unit, fake_win_s::stack_s* stacks, int count) {
    if (unit == nullptr) return;
    army_c army;
    army.attach(unit);
    for (int i = 1; i <= count; ++i) army.get_slot(i, &stacks[i - 1].type, &stacks[i - 1].count);
}

// The hero number of the actor the unit's ".ehero" names: the session's hero
// record of that actor; 0 when there is none.
std::int32_t fake_win_enemy_hero_of(const logic_unit_c& unit) {
    const logic_var_c* ehero = unit.vars().find(".ehero");
    if (ehero == nullptr || ehero->value() == nullptr || g_core == nullptr || !g_core->session) return 0;
    // The variable holds an actor id, not a hero number: the actor must be in the session's list
    // before the hero records are searched for it.
    const std::uint32_t actor_id = static_cast<std::uint32_t>(ehero->get_int(0));
    const actor_list_c* actors = g_core->session->actors();
    if (actor_id == 0 || actors == nullptr || actor_c::find_by_id(*actors, actor_id) == nullptr) return 0;
    if (const hero_list_c* heroes = g_core->session->hero_list())
        for (const std::unique_ptr<hero_c>& hero : *heroes)
            if (hero && hero->au == actor_id) return static_cast<std::int32_t>(hero->id);
    return 0;
}

void fake_win_replace(std::u16string& text, const std::u16string& tag, std::int32_t value) {
    const std::string digits = std::to_string(value);
    const std::u16string wide(digits.begin(), digits.end());
    // The search goes on behind the inserted digits, so every occurrence is replaced and the new
    // text is not scanned again.
    for (std::size_t at = text.find(tag); at != std::u16string::npos; at = text.find(tag, at + wide.size()))
        text.replace(at, tag.size(), wide);
}

}  // namespace

bool logic_unit_c::army_fake_win(const char* bonus) {
    if (bonus == nullptr) return false;
    fake_win_s win;
    win.bonus = bonus;
    win.unit = this;
    fake_win_stacks(this, win.enemy_start, 10);
    logic_unit_c* hero = logic_hero_lu();
    fake_win_stacks(hero, win.hero_start, 5);
    // Both hero snapshots are read from the same untouched army, so start and end are equal and
    // the hero has no losses.
    fake_win_stacks(hero, win.hero_end, 5);
    win.enemy_hero = fake_win_enemy_hero_of(*this);

    // While the bonus is made, the battle's enemy hero is the unit's.
    set_fake_win_enemy_hero(win.enemy_hero);
    if (!logic_battle_port().make_win_bonus(win)) {
        // The enemy hero set above holds only while this win is handled, so this exit and the
        // normal one both put back -1.
        set_fake_win_enemy_hero(-1);
        return false;
    }
    servlib::wstr_c label = ModuleCore_c::make_label("spare_message");
    if (g_core != nullptr && g_core->language) g_core->language->expand_labels(label);
    std::u16string text(label.c_str(), label.length());
    fake_win_replace(text, u"<exp>", win.experience);
    fake_win_replace(text, u"<money>",
                     win.reward_unit != nullptr ? win.reward_unit->item_counter_value("money", "count") : 0);
    logic_battle_port().open_retreat_dialog(win, text);
    set_fake_win_enemy_hero(-1);

    if (ModuleLogicServer_c* server = ModuleLogicServer_c::instance()) {
        auto* message = new msg_inpool_c(MSG_ARENA_WIN, MSG_TO_TARGET);
        message->set_target(this);
        message->set_source(hero);
        server->post_message(message);
    }
    logic_ui_stat_add("clear_wins", 1);
    return true;
}

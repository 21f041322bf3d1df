// The battle decision (victory, defeat, the boss's phase change), the end of
// a battle ordered by a script, the found-items notification, the pet's
// emotions, the army snapshots and the name lists of the battle screen.

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/battle_end.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/win_bonus.h"
#include "game/atoms/atom.h"
#include "game/atoms/brain_objects.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"

namespace {

// Null when there is no core or no game UI, so callers test the result before use.
game_ui_port_c* decision_ui() { return g_core != nullptr && GameUiExists() ? g_core->ui.get() : nullptr; }

lua_funcset_c* decision_lua() { return g_core != nullptr && g_core->session ? g_core->session->lua_state() : nullptr; }

// Every stack still standing cheers; the pet (when it has a figure) shows
// the emotion of the outcome.
void decision_celebrate(location_arena_data_c& data, std::uint32_t pet_emotion) {
    for (client_arena_actor_c* u : data.units) {
        auto* piece = dynamic_cast<client_chesspiece_c*>(u);
        // Pawns fail the cast, and stacks with a count below 1 are already beaten; neither gets a
        // victory brain.
        if (piece == nullptr || piece->logic_params == nullptr || piece->logic_params->count < 1) continue;
        piece->set_brain(new brain_arena_actor_victory_c(), false);
    }
    if (data.pet_figure != nullptr && data.pet != nullptr)
        data.pet->set_brain(new brain_arena_actor_emotion_c(&data, pet_emotion), false);
}

// The boss "gilford" in its first phase, the last hostile unit: its
// script moves it to the second phase (which may bring new units).
void decision_boss_phase(location_arena_data_c& data) {
    client_pawn_c* boss = data.boss;
    // An exact, case-sensitive match on the atom name, after the null tests it depends on.
    if (boss == nullptr || boss->atom == nullptr || std::strcmp(boss->atom->name().c_str(), "gilford") != 0) return;
    const servlib::storage_item_base_c* phase = boss->values.find_item("giford_phase");
    // Only an integer item holding 1 counts as the first phase. A missing item, another kind or
    // another number leaves the boss alone, so the script is not run for a later phase.
    if (phase == nullptr || (phase->kind() != servlib::storage_kind_int && phase->kind() != servlib::storage_kind_uint) ||
        phase->get_int(0) != 1)
        return;
    // The boss itself is left out of the count, so any other hostile unit still standing postpones
    // the change.
    if (data.count_enemies_except({boss}) != 0) return;
    lua_funcset_c* lua = decision_lua();
    if (lua == nullptr) return;
    game_location_arena_c* arena = game_location_arena_c::current();
    // The battle data of the current arena is preferred; the data passed in serves when there is
    // none.
    location_arena_data_c* current = arena != nullptr ? arena->battle_data() : nullptr;
    attack_context_s context(nullptr, current != nullptr ? current : &data, 1, nullptr, nullptr);
    // The scope has to exist while the script runs. Being declared after the context, it is also
    // destroyed before it.
    attack_script_scope_c scope(*lua, context, nullptr, 0);
    bool ignored = false;
    // The script's answer is not used: check_battle_over counts the enemies afterwards and so sees
    // any units the script brought in.
    lua->CallGetBoolean(ignored, "gilford_boss_to_phase_2");
}

void decision_fill_armies(location_arena_data_c& data, battle_armies_s& record) {
    // All sides write into the same record, so it is emptied first to keep entries of an earlier
    // snapshot out.
    record = battle_armies_s{};
    for (const auto& side : data.sides) side->fill_army(record);
    // Written after the sides, so a boss takes the first enemy entry over whatever a side put
    // there.
    if (data.boss != nullptr && data.boss->atom != nullptr) {
        record.enemies[0].name = data.boss->atom->name().c_str();
        record.enemies[0].count = 1;
    }
}

}  // namespace

// Returns the position of a name and appends it when it is new. With "a" and "b" listed, "b" gives
// 1 and "c" is added as 2. Nothing is removed, so positions handed out earlier stay valid; null
// gives -1.
std::int32_t name_index_add(std::vector<std::string>& list, const char* name) {
    if (name == nullptr) return -1;
    const auto it = std::find(list.begin(), list.end(), name);
    if (it != list.end()) return static_cast<std::int32_t>(it - list.begin());
    list.emplace_back(name);
    return static_cast<std::int32_t>(list.size() - 1);
}

bool location_arena_data_c::check_battle_over() {
    arena_screen_state_s& screen = arena_screen_state();
    // Once an outcome has been decided, later calls answer false and change nothing. True is
    // therefore returned only by the call that decides the battle.
    if ((screen.flags & ARENA_SCREEN_END_SHOWN) != 0) return false;
    battle_over = 0;
    // Defeat is tested first, so a battle in which both sides are gone counts as lost.
    if (count_friends() == 0) {
        outcome = ARENA_OUTCOME_DEFEAT;
        arm_countdown(1.0, 1);
        decision_celebrate(*this, 12);
        screen.flags |= ARENA_SCREEN_END_SHOWN;
        battle_over = 1;
        // Recorded for a defeat only, as a lost battle may still have cost the enemy its army.
        enemy_army_gone = is_enemy_army_gone() ? 1 : 0;
        return true;
    }
    // Must come before the enemy count: the script may bring new units, and counting first would
    // declare victory over a boss that is about to continue.
    decision_boss_phase(*this);
    if (count_enemies() > 0) return false;
    outcome = ARENA_OUTCOME_VICTORY;
    arm_countdown(1.0, 1);
    // Rage is handed to the hero on victory alone, and only when there is some to give.
    if (last_rage > 0)
        if (logic_unit_c* hero = logic_hero_lu()) hero->item_add_amount_by_name("rage", last_rage);
    decision_celebrate(*this, 11);
    screen.flags |= ARENA_SCREEN_END_SHOWN;
    battle_over = 1;
    return true;
}

void location_arena_data_c::end_battle_by_script() {
    set_win_bonus(nullptr);
    arm_countdown(0.001, 5);
    if (g_core != nullptr) ++g_core->fights;
    if (game_ui_port_c* ui = decision_ui()) ui->clear_pacified_item();
    // notify_found_items passes this pointer on, so a notification made after a scripted end
    // carries no enemy.
    enemy_unit = nullptr;
}

void location_arena_data_c::notify_found_items(win_arena_bouns_s* container, bool won) {
    if (g_core == nullptr || g_core->hero_atom == nullptr) return;
    game_ui_port_c* ui = decision_ui();
    logic_unit_c* hero = logic_hero_lu();
    std::string item;
    std::int32_t value = 0;
    // Looks in the hero's temporary folder for "item_id" and takes its first entry: the entry's
    // name is the item and its integer the value. If any step fails, both keep their defaults, an
    // empty name and 0.
    if (servlib::storage_folder_c* temp = hero != nullptr ? hero->temp_folder() : nullptr) {
        const servlib::storage_item_base_c* entry = temp->find_item("item_id");
        // The kind is checked because the cast below would otherwise treat a plain value as a
        // folder.
        if (entry != nullptr && entry->kind() == servlib::storage_kind_folder) {
            const auto* list = static_cast<const servlib::storage_folder_c*>(entry);
            if (list->count() > 0) {
                item = list->get(0)->name().c_str();
                value = list->get(0)->get_int(0);
            }
        }
    }
    // Built even when no item was found, since it also carries the container and the outcome.
    // Without a UI it is simply freed.
    auto notification = std::make_unique<notify_af_items_s>(item.c_str(), value, container, enemy_unit, won);
    if (ui != nullptr) ui->queue_message_box(std::move(notification));
}

bool location_arena_data_c::play_pet_emotion(std::int32_t event) {
    game_ui_port_c* ui = decision_ui();
    arena_form_port_c* screen = ui != nullptr ? ui->get_arena_form() : nullptr;
    if (pet_figure == nullptr || pet_figure->atom == nullptr || screen == nullptr) return false;
    // Events 11 and 12, the emotions of victory and defeat, skip the screen's permission; every
    // other event needs it.
    if (event != 11 && event != 12 && !screen->pet_may_react()) return false;
    const servlib::block_par_c* block = game_config().config_table().get_block(u"petemotions");
    if (block == nullptr) return false;
    const std::string key = std::to_string(event);
    // Copying character by character is enough here, because the decimal text of a number is plain
    // ASCII.
    const std::u16string wide_key(key.begin(), key.end());
    const servlib::bp_str_t* entry = block->get_par(wide_key.c_str());
    if (entry == nullptr) return false;
    std::string animation;
    std::string chance_text;
    bool second = false;
    for (std::uint32_t i = 0; i < entry->length(); ++i) {
        const char16_t c = (*entry)[i];
        // Only the first comma separates. An entry "jump,30" gives the animation "jump" and the
        // chance text "30"; an entry without a comma leaves the chance text empty.
        if (c == u',' && !second) {
            second = true;
            continue;
        }
        (second ? chance_text : animation).push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    // An empty or non-numeric text converts to 0, and with chance 0 the animation does not play.
    const std::int32_t chance = std::atoi(chance_text.c_str());
    if (g_core == nullptr) return false;
    // With chance 30 the draws 0 to 29 play and 30 to 99 do not. The draw uses up a step of the
    // shared random state even when nothing is played.
    if (static_cast<std::int32_t>(servlib::rand_below(&g_core->random_state, 100)) >= chance) return false;
    return pet_figure->atom->play_animation(animation.c_str(), false, false);
}

std::int32_t location_arena_data_c::count_enemies_except(const std::vector<client_arena_actor_c*>& except) const {
    std::int32_t n = 0;
    for (client_arena_actor_c* u : units) {
        // Units named in the exception list and units without top health are not counted.
        if (std::find(except.begin(), except.end(), u) != except.end() || u->top_health() < 1) continue;
        if (const auto* piece = dynamic_cast<const client_chesspiece_c*>(u)) {
            const std::uint32_t first = piece->get_first_side();
            // The first side counts as well as the current one, so a stack that began on side 4
            // and now stands on side 1 is still an enemy here.
            if (first == 4 || first == 8 || piece->current_side() == 16) ++n;
        } else if (u->is_pawn() && (u->flags & CLIENT_FLAG_MUST_DIE) != 0 && (u->flags & CLIENT_FLAG_DEAD) == 0) {
            ++n;
        }
    }
    return n;
}

bool location_arena_data_c::is_enemy_army_gone() const {
    for (const client_arena_actor_c* u : units) {
        const auto* piece = dynamic_cast<const client_chesspiece_c*>(u);
        const arena_actor_logic_params_s* p = piece != nullptr ? piece->logic_params : nullptr;
        // Here only the current side 4 matters, unlike in the enemy count, and a stack must have
        // at least one member left.
        if (p == nullptr || piece->current_side() != 4 || p->count < 1) continue;
        if ((p->unit_flags & UNIT_FLAG_OUT_OF_ARMY) != 0) continue;
        // Narrowed to a byte, so a slot of -1 reads as 255. Slots 1 to 254 mean a stack of the
        // army; 0 and 255 do not.
        const auto slot = static_cast<std::uint8_t>(p->slot);
        if (slot >= 1 && slot != 255) return false;
    }
    return true;
}

void location_arena_data_c::record_armies_before() {
    // Emptied first, so a missing hero or a variable that is not a folder leaves no spirits from
    // an earlier battle.
    hero_spirits.clear();
    if (logic_unit_c* hero = logic_hero_lu())
        if (const logic_var_c* spirits = hero->vars().find(".spirits"))
            if (const servlib::storage_item_base_c* value = spirits->value();
                value != nullptr && value->kind() == servlib::storage_kind_folder)
                hero_spirits.copy_from(*static_cast<const servlib::storage_folder_c*>(value));
    enemy_strength = 0;
    std::int64_t player = 0;
    armies_before = battle_armies_s{};
    // One pass both fills the record and sums leadership: side 1 for the player, sides 4 and 8 for
    // the enemy. The boss below gets an entry but adds nothing to the strength.
    for (const auto& side : sides) {
        side->fill_army(armies_before);
        if (side->id == 1) player += side->total_leadership();
        if (side->id == 4 || side->id == 8) enemy_strength += side->total_leadership();
    }
    if (boss != nullptr && boss->atom != nullptr) {
        armies_before.enemies[0].name = boss->atom->name().c_str();
        armies_before.enemies[0].count = 1;
    }
    // Enemy over player: 1500 against 1000 gives 1.5. The casts keep the fraction that an integer
    // division would drop.
    strength_ratio = static_cast<float>(enemy_strength) / static_cast<float>(player);
}

void location_arena_data_c::record_armies_after() { decision_fill_armies(*this, armies_after); }

void location_arena_data_c::set_extra_army_entry(const char* statistic, std::int32_t index) {
    game_ui_port_c* ui = decision_ui();
    const servlib::storage_folder_c* stats = ui != nullptr ? ui->stats_folder() : nullptr;
    // The index must be 0 to 9. Call this after record_armies_before, which replaces the whole
    // record and would wipe the entry.
    if (stats == nullptr || statistic == nullptr || index < 0 || index >= 10) return;
    const servlib::storage_item_base_c* entry = stats->find_item(statistic);
    if (entry == nullptr || entry->kind() != servlib::storage_kind_folder) return;
    const auto* list = static_cast<const servlib::storage_folder_c*>(entry);
    if (list->count() == 0) return;
    // Only the first item of the statistic is used: its integer becomes the count and its name the
    // name of the entry.
    const servlib::storage_item_base_c* first = list->get(0);
    battle_armies_s::entry_s& slot = armies_before.allies[index];
    slot.count = first->get_int(0);
    if (slot.name != first->name().c_str()) slot.name = first->name().c_str();
}

// The end of a battle: the countdown callback (next move, battle end, the
// exits), the settlement after the result dialog, leaving the arena and the
// after-fight notification of the items.

#include "game/arena/battle_end.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/actions/switch_location_action.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/win_bonus.h"
#include "game/atoms/atom.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/server_command.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/logic/actor.h"
#include "game/logic/item_templates.h"
#include "game/army/item_use.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"

namespace {

// Stands for an empty event queue: the most negative finite float, so no finite event time lies
// below it. end_flush_events writes it back once the queue is cleared.
constexpr float kEndNoHorizon = std::numeric_limits<float>::lowest();

// Null when there is no core or no game UI. Callers test the result, so a battle can end without a
// UI: statistics, forms and log lines are then skipped while the settlement still runs.
game_ui_port_c* end_ui() { return g_core != nullptr && GameUiExists() ? g_core->ui.get() : nullptr; }

// The battle screen while it is the current form; without it the screen's
// step is logged and skipped.
arena_form_port_c* end_screen(const char* step) {
    // A missing UI is passed over silently. Only a UI that exists but shows another form is
    // logged, with the step that was lost.
    game_ui_port_c* ui = end_ui();
    arena_form_port_c* screen = ui != nullptr ? ui->get_arena_form() : nullptr;
    if (screen == nullptr && ui != nullptr) GAchtung("battle end: the battle screen is not shown (%s skipped)", step);
    return screen;
}

void end_log_label(const char* label) {
    if (arena_form_port_c* screen = end_screen(label)) {
        // "battle_end_win" becomes "<label=battle_end_win>". The widening goes char by char, so
        // labels have to stay plain ASCII.
        const std::string tag = std::string("<label=") + label + ">";
        const std::u16string wide(tag.begin(), tag.end());
        screen->log_line(wide.c_str());
    }
}

void end_stat_add(const char* name, std::int32_t amount) {
    if (game_ui_port_c* ui = end_ui()) ui->stat_add(name, amount);
}

// A decimal parameter of the top block of the configuration tables.
std::optional<float> end_config_factor(const char16_t* key, bool& present) {
    const servlib::bp_str_t* text = game_config().config_table().get_par(key);
    // Tells a missing key from a malformed value, since both return nullopt. settle_battle pays
    // the unscaled total for a missing key but takes a malformed one as factor 0.
    present = text != nullptr;
    if (text == nullptr) return std::nullopt;
    return parse_compensation_factor(text->c_str(), text->length());
}

// Narrows the text for ASCII use: a unit of 0x80 or above becomes '?'. A missing key gives the
// same empty string as an empty value, and the exits treat both as a portal that is not defined.
std::string end_config_text(const char16_t* key) {
    const servlib::bp_str_t* text = game_config().config_table().get_par(key);
    std::string out;
    if (text != nullptr)
        for (std::uint32_t i = 0; i < text->length(); ++i)
            out.push_back((*text)[i] < 0x80 ? static_cast<char>((*text)[i]) : '?');
    return out;
}

// The enemy hero's actor record of the enemy unit, when the session knows it.
actor_c* end_enemy_hero(logic_unit_c* enemy) {
    if (enemy == nullptr || g_core == nullptr || !g_core->session) return nullptr;
    const std::uint32_t id = enemy->get_ehero();
    const actor_list_c* actors = g_core->session->actors();
    // Id 0 means that no hero leads the enemy army, so the actor list is not searched for it.
    return id != 0 && actors != nullptr ? actor_c::find_by_id(*actors, id) : nullptr;
}

// A number of a definition folder: unit definitions keep theirs as text.
std::int32_t end_folder_int(const servlib::storage_folder_c& folder, const char* name) {
    const servlib::storage_item_base_c* item = folder.find_item(name);
    // A missing item counts as 0, and so does text that atoi cannot read, so a unit without an
    // "isboss" entry is no boss.
    if (item == nullptr) return 0;
    if (item->kind() == servlib::storage_kind_str) return std::atoi(item->get_str().c_str());
    return item->get_int(0);
}

// The battle record of a unit type ("arena_params" of its definition).
const arena_actor_logic_params_s* end_unit_type(const std::string& name) {
    if (g_core == nullptr || name.empty()) return nullptr;
    const servlib::storage_folder_c* definition = g_core->find_atom_data(name.c_str());
    // The folder is looked for first, so arena_unit_params is asked only for names that have a
    // battle record. Null makes the callers leave the unit out of their sums.
    if (definition == nullptr || definition->find_folder("arena_params") == nullptr) return nullptr;
    return arena_unit_params(name.c_str());
}

// The statistics of a decided battle: battles, own losses, enemy losses.
void end_count_losses(const battle_losses_s& losses) {
    game_ui_port_c* ui = end_ui();
    if (ui == nullptr) return;
    ui->stat_add("battles_count", 1);
    std::int64_t dead = 0;
    std::int64_t leadership = 0;
    // In kinds_lost, index 1 counts the lines of units.allies and index 0 those of units.enemies.
    // Mixing them up would read past the filled lines and swap own and enemy losses.
    for (int i = 0; i < losses.kinds_lost[1]; ++i) {
        const battle_armies_s::entry_s& line = losses.units.allies[i];
        const arena_actor_logic_params_s* type = end_unit_type(line.name);
        if (type == nullptr) continue;
        dead += line.count;
        leadership += static_cast<std::int64_t>(line.count) * type->leadership_value;
    }
    // The sums run in 64 bits because count times leadership can exceed 32 bits over several
    // lines. They are cut to the statistics' range only when stored.
    const auto clamp32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    ui->stat_add("own_units_dead", clamp32(dead));
    ui->stat_add("own_units_leadership", clamp32(leadership));
    std::int64_t killed = 0;
    leadership = 0;
    for (int i = 0; i < losses.kinds_lost[0]; ++i) {
        const battle_armies_s::entry_s& line = losses.units.enemies[i];
        // An enemy type without a battle record adds nothing to the two enemy totals or to the
        // boss count, yet its own "units_killed" entry below still grows. A non-null type also
        // proves that g_core is set, which the next look-up relies on.
        if (const arena_actor_logic_params_s* type = end_unit_type(line.name)) {
            killed += line.count;
            leadership += static_cast<std::int64_t>(line.count) * type->leadership_value;
            const servlib::storage_folder_c* definition = g_core->find_atom_data(line.name.c_str());
            const servlib::storage_folder_c* main = definition != nullptr ? definition->find_folder("main") : nullptr;
            // Adds one per loss line, not per creature: a line of three bosses counts as one.
            if (main != nullptr && end_folder_int(*main, "isboss") != 0) ui->stat_add("bosses_defeated", 1);
        }
        // The kills are kept per unit name, so the old number is read, raised in 64 bits and
        // stored clamped. An entry already at INT32_MAX stays there instead of wrapping.
        const std::int64_t total =
            static_cast<std::int64_t>(ui->stat_get_in("units_killed", line.name.c_str())) + line.count;
        ui->stat_set_in("units_killed", line.name.c_str(), clamp32(total));
        ui->request_medal_check();
    }
    ui->stat_add("enemy_units_killed", clamp32(killed));
    ui->stat_add("enemy_units_leadership", clamp32(leadership));
}

// Runs every pending move event at once (those an event queues too), then
// empties the queue and the event clock.
void end_flush_events(game_location_arena_c& arena) {
    // Set for the whole run, and cleared before the queue is emptied, to mark that events are
    // being executed.
    arena.flags |= ARENA_EVENT_RUNNING;
    // Goes by index and reads the size anew each round, because an executing event may append to
    // this vector. Iterators would not survive the reallocation.
    for (std::size_t i = 0; i < arena.running_events.size(); ++i) {
        // Moved out before it runs, so the event stays alive even if the vector grows under it.
        // The slot left behind is null, and the final clear removes it.
        std::unique_ptr<move_event_s> event = std::move(arena.running_events[i]);
        if (!event || event->owner_gone) continue;
        event->execute(&arena);
        move_event_s::leave_owner(event.get());
    }
    arena.flags &= ~ARENA_EVENT_RUNNING;
    arena.event_clock = 0.0f;
    arena.running_events.clear();
    arena.event_horizon = kEndNoHorizon;
}

std::string end_round_text(const location_arena_data_c& data) { return std::to_string(data.round); }

// Leaves for "$" + target (no switch flag), then drops the record. Without
// a hero client the arena is left for its return location.
void end_exit_to(location_arena_data_c& data, const std::string& target) {
    // This path ends in leave_arena, which drops the record as well, so whichever way the function
    // returns, the caller must not touch data again.
    if (g_core == nullptr || g_core->hero_atom == nullptr) {
        data.leave_arena();
        return;
    }
    // The "$" is the same mark that leave_arena tests for in a return location: target "home" is
    // entered as "$home".
    const std::string entry = "$" + target;
    // Copied now because it is needed after the switch, for dropping the record by name.
    const std::string name = data.name().c_str();
    // The hero's boat stays behind where the battle was entered: the
    // session keeps it under that location, the hero lets it go.
    auto* hero = dynamic_cast<client_hero_c*>(static_cast<atom_c*>(g_core->hero_atom)->client());
    if (client_boat_c* boat = hero != nullptr ? hero->get_boat() : nullptr) {
        game_location_arena_c* arena = data.arena_location();
        const std::string entered = arena != nullptr ? arena->game_location_c::get_came_from().c_str() : "";
        ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
        // The session keeps the boat only when it has an atom to take the uid from. The hero lets
        // go of it in either case, and this has to happen before the switch below moves the hero.
        if (server_session_data_c* session = server != nullptr ? server->session_data() : nullptr;
            session != nullptr && boat->atom != nullptr)
            session->set_boat_location(entered.c_str(), boat->atom->uid());
        hero->unboard(boat);
    }
    logic_action_switch_location_c::do_switch(entry.c_str(), false);
    game_location_arena_c* arena = data.arena_location();
    // The arena is asked for again after the switch. Its pointer is cleared only while it still
    // names this record, so that data already set for another battle is left alone.
    if (arena != nullptr && arena->location_data == &data) arena->location_data = nullptr;
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::instance())
        if (server_session_data_c* session = server->session_data()) session->drop_location_data(name.c_str());
}

battle_dialogs_port_c g_default_dialogs;
// Never null: the setter puts the default back for a null port. The pointer does not own the port,
// so an installed one must outlive its use or be replaced first.
battle_dialogs_port_c* g_dialogs = &g_default_dialogs;

}  // namespace

// ---- the rules -------------------------------------------------------------------------------

std::optional<float> parse_compensation_factor(const char16_t* text, std::uint32_t length) {
    if (text == nullptr) return std::nullopt;
    std::string digits;
    bool point = false;
    bool any = false;
    for (std::uint32_t i = 0; i < length; ++i) {
        const char16_t c = text[i];
        // The minus counts only as the first character. "-1.5" and ".5" are read, while "+1",
        // "1,5", "1.2.3" and text with blanks fall through to nullopt.
        if (c == u'-' && i == 0) {
            digits.push_back('-');
        } else if (c == u'.' && !point) {
            point = true;
            digits.push_back('.');
        } else if (c >= u'0' && c <= u'9') {
            any = true;
            digits.push_back(static_cast<char>(c));
        } else {
            return std::nullopt;
        }
    }
    // Rejects the empty text as well as "-", "." and "-.", which pass the character checks but
    // hold no digit.
    if (!any) return std::nullopt;
    return std::strtof(digits.c_str(), nullptr);
}

std::int32_t compensation_amount(std::int64_t total, std::optional<float> factor) {
    double amount = static_cast<double>(total);
    if (factor) amount = static_cast<double>(*factor) * static_cast<double>(static_cast<float>(total));
    std::int64_t a = 0;
    // The clamp comes before the cast, as casting a double outside the integer's range is
    // undefined. A product that is not finite leaves a at 0 and so ends as the smallest payment,
    // 100.
    if (std::isfinite(amount))
        a = static_cast<std::int64_t>(std::clamp(std::trunc(amount), static_cast<double>(INT32_MIN),
                                                 static_cast<double>(INT32_MAX)));
    if (a == 0) a = 1;
    // A total of 1234 with factor 0.5 gives 617, then 600 + 100 = 700, while an exact 600 stays.
    // The 1 that replaced a zero becomes 100. A negative -250 is cut to -200 and then raised to
    // -100.
    if (a % 100 != 0) a = a / 100 * 100 + 100;
    // Saturated at the last multiples of 100 of the 32-bit range.
    constexpr std::int64_t kLimit = INT32_MAX / 100 * 100;
    // Rounding up can leave the 32-bit range: 2147483647 becomes 2147483700, which is brought back
    // to 2147483600.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(a, -kLimit, kLimit));
}

std::int32_t win_streak_after(std::optional<std::int32_t> wins, bool victory) {
    if (victory) {
        if (!wins) return 1;
        // A change of fortune stops at 0 first: from -3 one victory gives 0 and the next gives 1,
        // just as defeats lead from 4 to 0 and then to -1. The limits are held so that the step
        // cannot overflow.
        return *wins >= 0 ? (*wins == INT32_MAX ? INT32_MAX : *wins + 1) : 0;
    }
    if (!wins) return -1;
    return *wins > 0 ? 0 : (*wins == INT32_MIN ? INT32_MIN : *wins - 1);
}

std::string battle_result_form(bool victory, const battle_losses_s& losses, bool hero_led) {
    // Both sides must stay within five lost types. Six lost enemy types and no own loss already
    // give "victory_many", or "victory_many_hero" against a hero.
    const bool few = losses.kinds_lost[0] <= 5 && losses.kinds_lost[1] <= 5;
    std::string form = std::string(victory ? "victory_" : "lose_") + (few ? "few" : "many");
    if (victory && hero_led) form += "_hero";
    return form;
}

// ---- the result dialogs ----------------------------------------------------------------------

void battle_dialogs_port_c::open_result(location_arena_data_c& data, const char* form, bool won,
                                        win_arena_bouns_s* bonus) {
    (void)bonus;
    if (game_ui_port_c* ui = end_ui()) ui->open_form(nullptr, 0, form, "");
    // Settles within the same call. A port that waits for the player has to make this call itself
    // later, as the settlement pays the hero and arms the countdown that leaves the arena.
    data.settle_battle(false, won);
}

battle_dialogs_port_c& battle_dialogs_port() { return *g_dialogs; }
void set_battle_dialogs_port(battle_dialogs_port_c* port) { g_dialogs = port != nullptr ? port : &g_default_dialogs; }

// ---- the after-fight notification -------------------------------------------------------------

notify_af_items_s::notify_af_items_s(const char* item_in, std::int32_t value_in, win_arena_bouns_s* reward_in,
                                     logic_unit_c* enemy, bool won_in)
    : post_levelup_commands_c(40),
      item(item_in != nullptr ? item_in : ""),
      value(value_in),
      reward(reward_in),
      enemy_unit(enemy),
      won(won_in) {
    // The notification is queued and may run after settle_battle has let go of the record's
    // container. Its own reference, given back in the destructor, keeps the reward alive until
    // then.
    if (reward != nullptr) reward->add_ref();
}

notify_af_items_s::~notify_af_items_s() {
    if (reward != nullptr) reward->release();
    if (game_ui_port_c* ui = end_ui()) ui->set_flag_bits(0x400, false);
}

void notify_af_items_s::fire() {
    const item_template_if_c* templates = item_templates();
    logic_unit_c* hero = logic_hero_lu();
    bool notified = false;
    // Only a won battle that names an item comes here. If the definition is unknown or no use
    // context can be made, notified stays false and the general scripts below run instead.
    if (!item.empty() && won && templates != nullptr) {
        if (const item_builder_c* definition = templates->find(item.c_str())) {
            auto* t = const_cast<item_template_if_c*>(templates);
            if (item_use_ctx_s* context =
                    t->make_use_context(const_cast<item_builder_c*>(definition), hero, static_cast<std::uint32_t>(value))) {
                templates->run_apacify(*context, reward);
                // The context belongs to this function once made, so it goes back to the templates
                // right after the run.
                t->free_use_context(context);
                notified = true;
            }
        }
    }
    // Read from the weak hook only now: the enemy's unit may have gone while the notification was
    // queued, and then the scripts get null.
    auto* enemy = enemy_unit.get<logic_unit_c>();
    if (templates != nullptr) {
        // Event 5 stands for the "afight" scripts and event 6 for "aafight". An item notified
        // above replaces the first of them but not the second.
        if (won && !notified) templates->run_item_scripts(5, enemy, reward);
        templates->run_item_scripts(6, enemy, reward);
    }
    if (game_ui_port_c* ui = end_ui())
        if (map_form_port_c* map = ui->get_map_form()) map->mark_after_fight();
}

// ---- the battle data --------------------------------------------------------------------------

void location_arena_data_c::set_win_bonus(win_arena_bouns_s* bonus) {
    if (bonus == win_bonus) return;
    // The new reference is taken before the old one is released, and the old container goes only
    // after the member has changed, so the record never points at a released one. Creators still
    // release their own reference after handing a container over.
    if (bonus != nullptr) bonus->add_ref();
    win_arena_bouns_s* old = win_bonus;
    win_bonus = bonus;
    if (old != nullptr) old->release();
}

void location_arena_data_c::finish_battle(std::uint32_t code) {
    game_location_arena_c* arena = arena_location();
    game_ui_port_c* ui = end_ui();
    // Code 0 asks for the next move, 1 ends the battle and shows the result, and the others leave.
    // Codes 2, 3 and 4 are those settle_battle arms after the result. The exits through
    // leave_arena and end_exit_to drop this record, so they must return at once.
    switch (code) {
        case 0: {
            // The command lives on the stack, so it is executed before this case returns: through
            // the logic server when there is one, else directly.
            cmd_server_logic_event_c command(4, arena);
            if (ModuleLogicServer_c* server = ModuleLogicServer_c::instance())
                server->execute_command(&command);
            else
                command.execute();
            return;
        }
        case 1:
            break;
        case 2:
            leave_arena();  // this record is gone
            return;
        case 3:
            if (ui != nullptr && !ui->is_form_open("splash_defeat")) ui->open_form(nullptr, 0, "splash_defeat", "");
            return;
        case 4:
        case 5: {
            if (ui != nullptr) ui->clear_levelup_queue();
            std::string target;
            if (code == 4) {
                // The script may name the place to wake up in. An empty answer falls back to the
                // configured home portal, and a missing portal to the location the arena was
                // entered from.
                if (ui != nullptr) target = ui->gcall("fight_lose", end_round_text(*this).c_str());
                if (target.empty()) {
                    target = end_config_text(u"homeportal");
                    if (target.empty()) {
                        GAchtung("home portal not defined");
                        leave_arena();
                        return;
                    }
                }
            } else {
                target = end_config_text(u"aftergilford");
                if (target.empty()) {
                    GAchtung("gilford portal not defined");
                    leave_arena();
                    return;
                }
            }
            end_exit_to(*this, target);  // this record is gone
            return;
        }
        default:
            return;
    }

    // ---- code 1: the battle end ----------------------------------------------------------------
    arena_screen_state().flags |= ARENA_SCREEN_FINISHED;
    lua_funcset_c* lua = g_core != nullptr && g_core->session ? g_core->session->lua_state() : nullptr;
    // Works on a copy, since removing spells and running their events may change units, which
    // would break the iteration.
    const std::vector<client_arena_actor_c*> list = units;
    for (client_arena_actor_c* u : list) {
        auto* piece = dynamic_cast<client_chesspiece_c*>(u);
        if (piece == nullptr) continue;
        if (piece->logic_params != nullptr) {
            attack_context_s context(piece, nullptr, this, piece->current_side(), &piece->values, &piece->values);
            if (lua != nullptr) {
                // The scope holds the attack context for the scripts that the removal may start,
                // so it has to enclose the call. Without a Lua state the spells are removed
                // plainly.
                attack_script_scope_c scope(*lua, context, nullptr, 0);
                piece->logic_params->remove_all_spells();
            } else {
                piece->logic_params->remove_all_spells();
            }
        }
        // Flushed after each piece, so whatever its removed spells queued has run before the next
        // piece is handled.
        if (arena != nullptr) end_flush_events(*arena);
    }
    // Taken only after the spells and pending events are done, so that their effect on the stacks
    // enters the loss count.
    record_armies_after();
    battle_losses_s losses;
    set_extra_army_entry("latest_battle_additional_units_1", 5);
    set_extra_army_entry("latest_battle_additional_units_2", 6);
    losses.add_losses(armies_before, armies_after);

    std::string form;
    bool won = false;
    if (outcome == ARENA_OUTCOME_DEFEAT) {
        set_win_bonus(nullptr);
        auto* bonus = new win_arena_bouns_s(WIN_BONUS_DEFEAT, armies_before, armies_after);
        set_win_bonus(bonus);
        bonus->release();
        notify_found_items(win_bonus, false);
        form = battle_result_form(false, losses, false);
        bool alive = false;
        for (client_arena_actor_c* u : units) {
            // Looks for a living piece whose first side is 1. A defeat with such a survivor logs
            // "battle_end_ooc" ahead of the usual line.
            const auto* piece = dynamic_cast<const client_chesspiece_c*>(u);
            if (piece != nullptr && piece->get_first_side() == 1 && piece->top_health() > 0) alive = true;
        }
        if (alive) end_log_label("battle_end_ooc");
        end_log_label("battle_end_lose");
        end_stat_add("battles_loose", 1);
        // The returned target is ignored here. The exit with code 4 calls the script again and
        // uses its answer.
        if (ui != nullptr) ui->gcall("fight_lose", end_round_text(*this).c_str());
    } else if (outcome == ARENA_OUTCOME_VICTORY) {
        set_win_bonus(nullptr);
        if (g_core == nullptr || g_core->hero_atom == nullptr) return;
        if (ui != nullptr) ui->gcall("fight_win", end_round_text(*this).c_str());
        // The reward is built with the data of the map the arena was entered from. This record
        // serves only when the arena, the server or that map cannot be found.
        location_data_c* embryo_data = this;
        if (arena != nullptr)
            if (ModuleLogicServer_c* server = ModuleLogicServer_c::instance())
                if (server_session_data_c* session = server->session_data())
                    if (location_data_c* map = session->find_map(arena->game_location_c::get_came_from().c_str()))
                        embryo_data = map;
        auto* bonus = new win_arena_bouns_s(arena != nullptr ? arena->boscript.c_str() : "", armies_before,
                                            armies_after, enemy_unit, embryo_data, 0);
        set_win_bonus(bonus);
        bonus->release();
        notify_found_items(win_bonus, true);
        if (ui != nullptr) ui->register_info_container("bns", win_bonus);
        if (losses.kinds_lost[1] == 0) end_stat_add("clear_wins", 1);
        // The enemy's hero has to be looked up before the dialog opens, because settle_battle
        // clears enemy_unit.
        form = battle_result_form(true, losses, end_enemy_hero(enemy_unit) != nullptr);
        end_log_label("battle_end_win");
        won = true;
    } else {
        // An undecided outcome stops here: spells and events are already cleaned up, but nothing
        // is counted, shown or settled.
        return;
    }
    end_count_losses(losses);
    // The dialog opens last: the default one closes at once, settling the
    // battle (a countdown leaves the arena afterwards).
    battle_dialogs_port().open_result(*this, form.c_str(), won, win_bonus);
}

void location_arena_data_c::settle_battle(bool escaped, bool won) {
    game_ui_port_c* ui = end_ui();
    logic_unit_c* hero = logic_hero_lu();
    const bool victory = won && !escaped;
    if (!victory && hero != nullptr) {
        std::int64_t total = 0;
        for (const battle_armies_s::entry_s& entry : armies_before.allies) {
            // Values the whole army as it entered the battle, not just the losses: 10 units of
            // cost 50 add 500 even if some survived. Empty lines and types without a battle record
            // add nothing.
            if (entry.count < 1 || entry.name.empty()) continue;
            if (const arena_actor_logic_params_s* type = end_unit_type(entry.name))
                total += static_cast<std::int64_t>(entry.count) * type->cost;
        }
        const std::int32_t times = hero->get_var_int("compensation_pay_times");
        const servlib::bp_str_t* limit_text = game_config().config_table().get_par(u"compensation_pay_limit");
        // Without a configured limit it is 0, so times < limit fails at once and the "after limit"
        // factor applies from the first defeat.
        const std::int32_t limit = limit_text != nullptr ? std::atoi(end_config_text(u"compensation_pay_limit").c_str()) : 0;
        bool present = false;
        const std::optional<float> factor =
            end_config_factor(times < limit ? u"i_wanna_compensation_for_my_army_defeated_k"
                                            : u"compensation_after_limit_reached",
                              present);
        // A missing key passes nullopt, which pays the rounded total. A malformed value passes 0,
        // which ends as 100.
        const std::int32_t amount = compensation_amount(total, present ? std::optional<float>(factor.value_or(0.0f))
                                                                       : std::nullopt);
        // Raised only below the limit, so the counter stops there. The factor was chosen with the
        // old value: with a limit of 3, the first three payments use the normal factor.
        if (times < limit) hero->set_var_int("compensation_pay_times", times + 1);
        hero->set_var_int("compensation_for_lose", amount);
        hero->item_add_amount_by_name("money", amount);
        // After a defeat or an escape the hero's spirits are overwritten with the copy this record
        // holds, provided the variable is a folder.
        if (logic_var_c* spirits = hero->vars().find(".spirits"))
            if (servlib::storage_item_base_c* value = spirits->value();
                value != nullptr && value->kind() == servlib::storage_kind_folder)
                static_cast<servlib::storage_folder_c*>(value)->copy_from(hero_spirits);
    }
    std::optional<std::int32_t> wins;
    if (ui != nullptr)
        if (const servlib::storage_folder_c* stats = ui->stats_folder(); stats != nullptr && stats->find_item("wins"))
            wins = ui->stat_get("wins");
    if (escaped) {
        auto* bonus = new win_arena_bouns_s(WIN_BONUS_ESCAPE, armies_before, armies_after);
        set_win_bonus(bonus);
        bonus->release();
        notify_found_items(win_bonus, false);
        // The exit is left to a short countdown instead of being taken here, since it drops this
        // record while this function and the dialog still use it.
        arm_countdown(0.001, 4);
        if (ui != nullptr) ui->stat_set("wins", win_streak_after(wins, false));
        // A decided defeat was counted in finish_battle already. An escape does not pass through
        // there, so it is counted here.
        end_stat_add("battles_loose", 1);
    } else if (!won) {
        // Code 3 shows the defeat splash and code 4 takes the hero to the home portal. The splash
        // is chosen when either field is set.
        arm_countdown(0.001, tdf != 0 || enemy_army_gone != 0 ? 3 : 4);
        if (ui != nullptr) ui->stat_set("wins", win_streak_after(wins, false));
    } else {
        if (ui != nullptr) ui->stat_set("wins", win_streak_after(wins, true));
        arm_countdown(0.001, 2);
        // A container already marked as taken is not given a second time. After giving, the record
        // drops its reference, while a queued notification keeps its own.
        if (win_bonus != nullptr && !win_bonus->taken) {
            win_bonus->give(false);
            set_win_bonus(nullptr);
        }
        if (g_core != nullptr) ++g_core->fights_won;
        // Must come before enemy_unit is cleared below, because the hero is found through that
        // unit.
        if (actor_c* enemy_hero = end_enemy_hero(enemy_unit)) {
            enemy_hero->kill();
            end_stat_add("enemy_heroes_killed", 1);
        }
    }
    if (g_core != nullptr) ++g_core->fights;
    if (ui != nullptr) ui->clear_pacified_item();
    enemy_unit = nullptr;
}

void location_arena_data_c::stop_battle() {
    battle_over = 1;
    // Ends the timer callbacks registered for this record, and the waiting AI commands and pending
    // actor go with them, so no further move starts from here.
    if (g_core != nullptr) g_core->log_timers.unsubscribe_all(this);
    ai_commands.clear();
    pending_actor = nullptr;
}

void location_arena_data_c::leave_arena() {
    game_location_arena_c* arena = arena_location();
    // Both strings are copied up front, as the switch below may replace the arena they are read
    // from.
    const std::string where = arena != nullptr ? arena->get_came_from().c_str() : "";
    const std::string name = this->name().c_str();
    // A return location marked with "$" goes through the switch action, here with the flag that
    // end_exit_to leaves false. Any other location is entered through the session.
    if (!where.empty() && where[0] == '$') {
        logic_action_switch_location_c::do_switch(where.c_str(), true);
    } else if (g_core != nullptr && g_core->session) {
        g_core->session->goto_location(where.c_str(), nullptr);
    }
    // The arena forgets the record before the session drops it.
    arena = arena_location();
    if (arena != nullptr && arena->location_data == this) arena->location_data = nullptr;
    // Has to stay last: dropping the data by name ends this record, so no member may be used
    // afterwards.
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::instance())
        if (server_session_data_c* session = server->session_data()) session->drop_location_data(name.c_str());
}

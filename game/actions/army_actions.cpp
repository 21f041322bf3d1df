/*
 * Runs the two actions that prepare a fight and undoes their work when it ends. CHANGE_ARMY
 * attaches an army object to the selected unit, can first store the old army as text in the unit's
 * temp folder, and then edits slots, takes an embryo's army or takes a share of another unit's
 * army. FIGHT_MODE keeps the chosen opponent in one hook shared by the whole module and marks that
 * unit's temp folder. The end of the fight acts only for the unit in that hook: it clears the
 * hook, then restores the opponent and the hero from their temp folders. A backup therefore has to
 * be stored before the army is edited.
 */
#include "game/actions/army_actions.h"

#include "game/actions/action_world_port.h"
#include "game/actions/switch_location_action.h"
#include "game/scenario/scenario_port.h"

#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/progress_bar.h"
#include "game/core/seed_mix.h"
#include "game/core/session_port.h"
#include "game/logic/actor.h"
#include "game/logic/army.h"
#include "game/logic/embryo_world_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/maths/random.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

using servlib::storage_folder_c;

namespace {

// Set by FIGHT_MODE and cleared by end_fight. While it yields a unit, FIGHT_MODE refuses a
// different one.
servlib::hook_s g_fight_mode_unit;

// Checked first by both actions, so the code after it may use g_core and g_core->ui without
// testing them again.
bool army_actions_ui() { return GameUiExists() && g_core != nullptr && g_core->ui; }

// The slot limit of a unit's army: the hero leads five stacks.
int army_actions_limit(const logic_unit_c* unit) {
    // The null test comes first so that an absent unit is not taken for the hero when there is no
    // hero unit either; it gets the ordinary limit.
    return unit != nullptr && unit == scenario_port().hero_unit() ? army_c::kHeroSlots : army_c::kSlots;
}

// A variable that is absent or has no value reads as 0. The unit itself must not be null.
std::uint32_t army_actions_uint_var(const logic_unit_c* unit, const char* name) {
    const logic_var_c* var = unit->vars().find(name);
    return var != nullptr && var->value() != nullptr ? var->value()->get_uint() : 0;
}

// Creates the variable as unit data when the unit lacks it. Ownership moves into the container
// with put, so the pointer is looked up again before the value is set.
void army_actions_set_uint_var(logic_unit_c* unit, const char* name, std::uint32_t value) {
    logic_var_c* var = unit->vars().find(name);
    if (var == nullptr) {
        unit->vars().put(std::make_unique<logic_var_c>(name, logic_var_c::kUnitData), name);
        var = unit->vars().find(name);
    }
    var->set_uint(unit, value);
}

// A count text read through the session's random state, rounded.
std::int32_t army_actions_draw(const std::string& text) {
    // Without a session state the draw runs on a local state that starts at 0 and is dropped
    // afterwards.
    std::uint32_t* state = scenario_port().session_random_state();
    std::uint32_t fallback = 0;
    const float value = servlib::random_float_from_spec(state != nullptr ? state : &fallback,
                                                        servlib::storage_name_t(text.c_str()), 1.0f);
    // Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives
    // 4.
    return static_cast<std::int32_t>(std::nearbyint(value));
}

// Ten slots give nine commas even when some texts are empty, so the position in the list is the
// slot number.
std::string army_actions_join(const logic_action_change_army_c::slot_op_s (&slots)[logic_action_change_army_c::kSlots],
                              bool tags) {
    std::string text;
    for (int i = 0; i < logic_action_change_army_c::kSlots; ++i) {
        if (i != 0) text += ',';
        text += tags ? slots[i].tag : slots[i].count;
    }
    return text;
}

// Keeps empty pieces, which keeps the slot positions: "a,,b" gives "a", "" and "b". A text without
// a comma comes back as one piece, so the result is not empty.
std::vector<std::string> army_actions_split(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(',', start);
        pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return pieces;
        start = at + 1;
    }
}

// Restores what CHANGE_ARMY backed up in the unit's ".temp" for a fight.
void army_actions_restore(logic_unit_c* unit) {
    if (unit == nullptr) return;
    storage_folder_c* temp = unit->lock_temp_folder();
    // The fight mark goes whether or not an army was backed up.
    temp->remove_all("fhuid");
    const servlib::storage_item_base_c* stored = temp->find_item("storedarmy");
    std::string text;
    // Tells "no backup" apart from a backup whose text is empty; only the first leaves the army as
    // it is.
    bool kept = false;
    bool tdf = false;
    if (stored != nullptr) {
        kept = true;
        // The text is copied out here because the item it belongs to is removed a few lines
        // further down.
        text = stored->get_str().c_str();
        tdf = temp->get_uint("satdf", 0) != 0;
        const std::uint32_t hero = temp->get_uint("saher", 0);
        // Removing the three keys makes the restore happen once: a second call finds no
        // "storedarmy" and leaves the army and ".ehero" alone.
        temp->remove_all("storedarmy");
        temp->remove_all("satdf");
        temp->remove_all("saher");
        // The folder is unlocked before the variable and the army are written, and the other
        // branch unlocks it too, so each lock has its unlock.
        unit->unlock_temp_folder();
        army_actions_set_uint_var(unit, ".ehero", hero);
    } else {
        unit->unlock_temp_folder();
    }
    if (!kept) return;
    army_c army;
    army.attach(unit);
    army.set_definition(text.c_str(), false, tdf, true);
}

}  // namespace

// ---- CHANGE_ARMY ----------------------------------------------------------------------------

void logic_action_change_army_c::load(const storage_folder_c& folder) {
    const std::vector<std::string> tags = army_actions_split(folder.get_str("tags").c_str());
    const std::vector<std::string> counts = army_actions_split(folder.get_str("cnts").c_str());
    for (int i = 0; i < kSlots; ++i) {
        // Resetting first keeps values of an earlier load out. A slot beyond the end of a short
        // list stays at "_clear" and "1", and pieces after the tenth are ignored.
        slots[i] = slot_op_s{};
        // The split yields at least one piece even for an absent key, so without the presence test
        // the first slot would lose its default.
        if (folder.find_item("tags") != nullptr && static_cast<std::size_t>(i) < tags.size()) slots[i].tag = tags[i];
        if (folder.find_item("cnts") != nullptr && static_cast<std::size_t>(i) < counts.size()) slots[i].count = counts[i];
    }
    lu.load(folder.find_item("lu"));
    from.load(folder.find_item("from"));
    // Repeats the constructor's default, since the load above has already run on a null item.
    if (folder.find_item("from") == nullptr) from.text = "$send";
    emb = folder.get_str("emb");
    // An absent "dop" means slot mode with no flags and a share of 0, unlike a newly built action,
    // whose share is 20.
    dop = folder.get_uint("dop", 0);
    huid = folder.get_uint("huid", 0);
}

std::unique_ptr<storage_folder_c> logic_action_change_army_c::save() const {
    auto folder = logic_action_c::save();
    folder->add(new servlib::storage_str_c("tags", army_actions_join(slots, true).c_str()));
    folder->add(new servlib::storage_str_c("cnts", army_actions_join(slots, false).c_str()));
    lu.save(*folder, "lu");
    from.save(*folder, "from");
    folder->add(new servlib::storage_str_c("emb", emb));
    folder->add(new servlib::storage_uint_c("dop", dop));
    folder->add(new servlib::storage_uint_c("huid", huid));
    return folder;
}

void logic_action_change_army_c::execute(la_execute_params_s& params) {
    if (!army_actions_ui()) return;
    bool single = true;
    logic_unit_c* unit = lu.get_lu(&single, params);
    if (unit == nullptr) return;
    army_c army;
    army.attach(unit);
    // The backup is taken before the mode is looked at, so it holds the army as it was before this
    // action, together with the ".ehero" value that a share transfer may overwrite.
    if ((dop & kBackup) != 0) {
        const std::string definition = army.to_string();
        const std::uint32_t hero = army_actions_uint_var(unit, ".ehero");
        storage_folder_c* temp = unit->lock_temp_folder();
        temp->put(new servlib::storage_str_c("storedarmy", definition.c_str()));
        temp->put(new servlib::storage_uint_c("satdf", army.tdf() ? 1u : 0u));
        temp->put(new servlib::storage_uint_c("saher", hero));
        unit->unlock_temp_folder();
    }
    // The low byte of dop is the mode, bits 8 and 9 are flags and the upper half is the
    // percentage. For example 0x00320302 is mode 2 with backup and set-nrs, and a share of 0x32,
    // which is 50 percent.
    switch (mode()) {
    case mode_slots:
        run_slots(army, params);
        return;
    case mode_embryo:
        // The embryo's army goes into the unit through the logic server's
        // embryo world; an embryo it does not know, or one that refuses these
        // flags, gives nothing.
        if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
            if (embryo_world_if_c* world = server->embryo_world())
                if (embryo_world_record_s* embryo = world->find(emb.c_str()))
                    if (world->can_hand_out(*embryo, kEmbryoFlush)) world->flush(*embryo, unit, kEmbryoFlush);
        // The set-nrs flag and huid have no effect in this mode.
        return;
    case mode_copy_share:
    case mode_move_share: {
        logic_unit_c* source_unit = from.get_lu(&single, params);
        // The target has not been touched yet, so a source that cannot be found leaves its army as
        // it was.
        if (source_unit == nullptr) {
            DAchtung("%s", "[logic_action_change_army] from-lu not found");
            return;
        }
        army_c source;
        source.attach(source_unit);
        transfer_share(army, source);
        if ((dop & kSetNrs) != 0) {
            army.set_nrs();
            army.write_back();
        }
        std::uint32_t actor_id = 0;
        // A huid of 0 means that no hero goes with the army, so ".face" and ".ehero" keep their
        // values.
        if (huid == 0 || !scenario_port().hero_actor(huid, &actor_id)) return;
        actor_list_c* actors = g_core != nullptr && g_core->session ? g_core->session->actors() : nullptr;
        // The actor only supplies the name for ".face". When it is not found, ".ehero" below is
        // still set.
        if (const actor_c* actor = actors != nullptr ? actor_c::find_by_id(*actors, actor_id) : nullptr) {
            logic_var_c* face = unit->vars().find(".face");
            if (face == nullptr) {
                unit->vars().put(std::make_unique<logic_var_c>(".face", logic_var_c::kUnitData), ".face");
                face = unit->vars().find(".face");
            }
            face->set_str(unit, actor->get_name(true));
        }
        army_actions_set_uint_var(unit, ".ehero", huid);
        return;
    }
    // An unknown mode changes no army, though a requested backup has been stored by then.
    default:
        return;
    }
}

// Applies the ten operations in slot order. Army slots count from 1 and the operation array from
// 0, hence the i - 1. A tag that is not one of the underscore words is taken as the name of the
// creature to put in the slot.
void logic_action_change_army_c::run_slots(army_c& army, la_execute_params_s& params) {
    std::unique_ptr<army_c> source;
    for (int i = 1; i <= kSlots; ++i) {
        const slot_op_s& op = slots[i - 1];
        if (op.tag == "_clear") {
            army.clear_slot(i, true);
        } else if (op.tag == "_add" || op.tag == "_remove") {
            // An empty slot is skipped before the draw, so it uses up no number of the session's
            // random state.
            if (army.get_count(i) == 0) continue;
            const std::int32_t n = army_actions_draw(op.count);
            army.add_count(i, op.tag == "_add" ? n : -n, true);
        } else if (op.tag == "_cpf" || op.tag == "_cpf2x") {
            // The source army is attached at the first copy and shared by the later ones, so a
            // list without copies needs no source unit. If the unit is not found, each copying
            // slot tries again and reports for itself.
            if (!source) {
                bool single = true;
                logic_unit_c* source_unit = from.get_lu(&single, params);
                if (source_unit == nullptr) {
                    DAchtung("[logic_action_change_army] from-lu not found (slot %i)", i);
                    continue;
                }
                source = std::make_unique<army_c>();
                source->attach(source_unit);
            }
            // For the two copy tags the count text names the source slot, not an amount. A draw of
            // 3 copies the source's slot 3; if that holds 12 creatures, "_cpf" sets 12 and
            // "_cpf2x" sets 24.
            const std::int32_t k = army_actions_draw(op.count);
            // Must stay before get_slot, because the drawn number can be anything the text allows.
            // A number outside 1 to 10 leaves the target slot unchanged.
            if (k < 1 || k > kSlots) {
                DAchtung("[logic_action_change_army] from-slot is out of range [1..10] (slot %i)", i);
                continue;
            }
            std::string name;
            std::int32_t count = 0;
            source->get_slot(k, &name, &count);
            army.set_slot(i, name.c_str(), op.tag == "_cpf2x" ? count * 2 : count, true);
        } else if (op.tag != "_nochange") {
            army.set_slot(i, op.tag.c_str(), army_actions_draw(op.count), true);
        }
    }
    source.reset();
    if ((dop & kSetNrs) != 0) {
        army.set_nrs();
        army.write_back();
    }
}

// Gives the target p percent of each creature the source has, counted per name and not per slot.
// Source and target may be the same unit; then nothing is cleared or subtracted, and the share
// becomes the new total in place.
void logic_action_change_army_c::transfer_share(army_c& target, army_c& source) {
    // Held in 64 bits so that count times percentage cannot overflow: the share goes up to 65535
    // and a count can fill 31 bits.
    const std::int64_t p = share();
    const int target_limit = army_actions_limit(target.unit());
    const int source_limit = army_actions_limit(source.unit());
    const bool different = source.unit() != target.unit();
    // Names in byte order with their totals over the source's slots.
    std::map<std::string, std::int32_t> totals;
    // All totals are read before any slot is written, so later changes to either army do not alter
    // the shares.
    for (int i = 1; i <= source_limit; ++i) {
        std::string name;
        std::int32_t count = 0;
        source.get_slot(i, &name, &count);
        if (!name.empty()) totals[name] += count;
    }
    // The share replaces the target's old army and is not added to it. For one and the same unit
    // this would wipe the army being shared out.
    if (different)
        for (int i = 1; i <= army_c::kSlots; ++i) target.clear_slot(i, true);
    // Moves n of the name: the target's total becomes `total`, and the
    // source gives only what the target gained (a full target takes none).
    auto move = [&](const std::string& name, std::int32_t total) {
        // With 80 creatures at 25 percent the total asked for is 20. If the target goes from 0 to
        // 20, the source drops from 80 to 60. Nothing is taken when the target gained nothing.
        const std::int32_t before = target.count_unit(name.c_str(), target_limit);
        target.set_unit_total(name.c_str(), total, target_limit, true);
        const std::int32_t gained = target.count_unit(name.c_str(), target_limit) - before;
        if (different && gained > 0)
            source.set_unit_total(name.c_str(), source.count_unit(name.c_str(), source_limit) - gained, source_limit,
                                  true);
    };
    if (mode() == mode_copy_share) {
        for (const auto& [name, c] : totals) {
            // The division drops the fraction: 7 creatures at 20 percent give 1, and 4 give 0. A
            // zero share is skipped, and copying has no one-by-one pass to make up for it.
            const auto n = static_cast<std::int32_t>(c * p / 100);
            if (n > 0) target.set_unit_total(name.c_str(), n, target_limit, true);
        }
        return;
    }
    // Becomes true as soon as one name has a share of at least 1, so the pass below runs only when
    // all names round to 0.
    bool moved = false;
    for (const auto& [name, c] : totals) {
        const auto n = static_cast<std::int32_t>(c * p / 100);
        if (n <= 0) continue;
        moved = true;
        move(name, n);
    }
    if (moved || totals.empty()) return;
    // Every share rounds to nothing: creatures move one by one in a random
    // order until the leadership moved reaches the share (at least one).
    std::uint32_t state = mix(static_cast<std::uint32_t>(totals.size()) ^ scenario_port().session_random_seed());
    std::int64_t sum = 0;
    std::vector<std::string> order;
    for (const auto& [name, c] : totals) {
        sum += static_cast<std::int64_t>(c) * army_unit_leadership(name.c_str());
        // One list entry per creature. The list stays short for a share of at least 1 percent,
        // since a name gets here only with count times share below 100.
        for (std::int32_t k = 0; k < c; ++k) {
            // Inserting at a random place, the end included, shuffles the list as it grows. The
            // draws advance the local state and not the session's.
            const std::uint32_t at = servlib::rand_below(&state, order.size() + 1);
            order.insert(order.begin() + at, name);
        }
    }
    // The goal is measured in leadership, not in heads: 4 creatures of leadership 10 and 4 of 50
    // at 20 percent sum to 240, which gives a goal of 48.
    const std::int64_t goal = sum * p / 100;
    std::int64_t acc = 0;
    for (std::size_t e = 0; e < order.size(); ++e) {
        const std::int64_t next = acc + army_unit_leadership(order[e].c_str());
        // Stops before a creature that would overshoot, if staying short is closer. With the goal
        // of 48 and 30 moved, a creature of 50 would lead to 80: 18 short beats 32 over, so it
        // stays. With 10 moved it would lead to 60, which is closer, so it goes. The acc test lets
        // the first creature move even when it alone exceeds the goal, and the last creature in
        // the list stays behind if it would overshoot.
        if (next > goal && acc >= 1 && ((goal - acc) < (next - goal) || e + 1 == order.size())) break;
        move(order[e], target.count_unit(order[e].c_str(), target_limit) + 1);
        acc = next;
        if (acc >= goal) break;
    }
}

// ---- FIGHT_MODE -----------------------------------------------------------------------------

logic_unit_c* logic_action_fight_mode_c::fight_mode_unit() { return g_fight_mode_unit.get<logic_unit_c>(); }

void logic_action_fight_mode_c::execute(la_execute_params_s& params) {
    if (!army_actions_ui()) return;
    // A delayed location switch is under way.
    if (logic_action_switch_location_c::switch_lock() == -2) return;
    if ((g_core->ui->flags() & 0x100) != 0 && params.from_dialog == 0) return;
    if ((g_core->flags & (0x20000u | 0x4000000u | 0x8000000u | 0x100u)) != 0) return;
    // The action's target is preferred, and the acting unit stands in when there is none.
    logic_unit_c* unit = params.target != nullptr ? params.target : params.self;
    action_world_port_c& world = action_world_port();
    const client_c* hero_client = world.hero_client();
    if (hero_client == nullptr || unit == nullptr) return;
    // The hero cannot be the opponent. The message is left out when an item started the action.
    if (unit == scenario_port().hero_unit()) {
        if (params.item == nullptr) GAchtung("%s", "Do not use [fight mode] on hero!");
        return;
    }
    // A pending switch shows its own loading progress.
    if (params.from_dialog == 0 && params.item == nullptr && !logic_action_switch_location_c::switch_pending())
        g_core->progress_bar.start(kProgressLocationStages, 4, 0);
    logic_unit_c* current = fight_mode_unit();
    // The first opponent holds until end_fight. Running the action again for the same unit passes
    // and only renews its marks.
    if (current != nullptr && current != unit) return;
    g_fight_mode_unit.set_target(unit);
    storage_folder_c* temp = unit->lock_temp_folder();
    // Marks the unit with the hero's client id; the restore at the end of the fight removes the
    // mark.
    temp->put(new servlib::storage_uint_c("fhuid", world.client_id(*hero_client)));
    unit->unlock_temp_folder();
    if (const client_c* client = action_unit_client(unit)) world.set_aggression(*client, 0);
}

void logic_action_fight_mode_c::end_fight(logic_unit_c* unit) {
    // The null test matters because fight_mode_unit() is null outside a fight, and a null argument
    // would otherwise match it.
    if (unit == nullptr || unit != fight_mode_unit()) return;
    g_fight_mode_unit.clear();
    army_actions_restore(unit);
    // CHANGE_ARMY may have backed up the hero's army too. Without a backup, or without a hero
    // unit, this changes no army.
    army_actions_restore(scenario_port().hero_unit());
}

// Each factory returns an action in its default state. The kind registered here has to be the one
// that the class's constructor passes to its base.
void register_army_actions() {
    logic_action_register_kind(logic_action_c::kind_change_army,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_change_army_c); });
    logic_action_register_kind(logic_action_c::kind_fight_mode,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_fight_mode_c); });
}

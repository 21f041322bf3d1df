// An army embryo's map object: the atom that shows the army at the world
// record's spawn point, its logic unit made from the behaviour's template,
// the army, bonus, traps and leading hero written into it.
#include "game/army/embryo_army.h"
#include "game/army/embryo_world.h"

#include "game/atoms/atom.h"
#include "game/atoms/atom_army.h"
#include "game/atoms/client.h"
#include "game/atoms/minimap_mark.h"
#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/location/game_location.h"
#include "game/logic/actor.h"
#include "game/logic/army.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "game/logic/unit_traps.h"

#include "engine/servlib/storage/blockpar.h"

#include <cstring>
#include <string>

namespace {

// A missing parameter (null) becomes an empty text, so callers can pass the result of get_par
// directly.
std::string spawn_narrow(const servlib::bp_str_t* text) {
    if (text == nullptr) return {};
    const servlib::str_template_c<char> narrow(*text);
    return narrow.c_str();
}

// The two cursor classes keep these defaults when the behaviour does not name its own. The
// template has no default, and spawn gives up when it stays empty.
struct spawn_behaviour_s {
    std::string mms = "MEDIUM";
    std::string mmt = "ENEMY";
    std::string lutemplate;
};

// The behaviour's cursor classes and template; false when the "unitbeh"
// block is missing.
bool spawn_behaviour(const std::string& beh, spawn_behaviour_s& out) {
    // A leading "$" names the template directly: "$guard" gives the template "guard" with the
    // default classes, and the configuration is not read.
    if (!beh.empty() && beh[0] == '$') {
        out.lutemplate = beh.substr(1);
        return true;
    }
    const servlib::block_par_c* block = game_config().config_table().get_block(u"unitbeh");
    if (block == nullptr) {
        DAchtung("No any behaviours found!");
        return false;
    }
    // Each byte becomes one UTF-16 unit, so a behaviour's name has to be plain ASCII to match its
    // block.
    const std::u16string wide(beh.begin(), beh.end());
    const servlib::block_par_c* sub = block->get_block(wide.c_str());
    if (sub == nullptr) {
        DAchtung("Behaviour not found! <%s>", beh.c_str());
        // An unknown behaviour is reported and then treated as "Aggression", so a wrong name alone
        // does not stop the spawn.
        sub = block->get_block(u"Aggression");
    }
    // With the fallback block missing too, this still counts as success, but the template is empty
    // and spawn stops later, at the template lookup.
    if (sub == nullptr) return true;
    if (const servlib::bp_str_t* mms = sub->get_par(u"mms")) out.mms = spawn_narrow(mms);
    if (const servlib::bp_str_t* mmt = sub->get_par(u"mmt")) out.mmt = spawn_narrow(mmt);
    out.lutemplate = spawn_narrow(sub->get_par(u"lutemplate"));
    return true;
}

// The location record's traps built for the unit, their targets resolved
// in the registry, and the unit's traps-restored flag.
void spawn_copy_traps(const trap_c::list_t& traps, logic_unit_c& unit, const lu_storage_c* registry) {
    // The traps pass through a temporary folder: the list is saved into it and the traps port
    // loads the unit's own set from it. The location's list is only read.
    servlib::storage_folder_c scratch("traps");
    trap_c::save_all(traps, scratch);
    unit.set_traps(unit_traps_port().load(unit, scratch, nullptr));
    // Has to follow set_traps, as it works on the traps the unit now holds.
    unit.include_traps(registry);
    unit.set_flags(unit.flags() | logic_unit_c::kTrapsRestored);
}

}  // namespace

// Makes the file-local helper above available to other files.
void embryo_spawn_copy_traps(const trap_c::list_t& traps, logic_unit_c& unit, const lu_storage_c* registry) {
    spawn_copy_traps(traps, unit, registry);
}

// Takes the part after the first dot as the record's name within the location: "castle.guard1" is
// looked up as "guard1". Null is returned for a name without a dot, for an unknown record and for
// one that has no traps. The caller must not delete the list, which stays with the record.
const trap_c::list_t* embryo_location_find_traps(const embryo_world_record_s& record, game_location_c& location) {
    const auto* list = dynamic_cast<army_location_embryos_c*>(location.embryos.get());
    if (list == nullptr) return nullptr;
    const char* dot = std::strchr(record.name.c_str(), '.');
    if (dot == nullptr) return nullptr;
    const char* own = dot + 1;
    const auto& records = list->list.records;
    // The file's order is expected to be the names' order: said once per
    // location when it is not.
    if (!list->order_checked) {
        // Set before the loop, so the check is not repeated on later calls, whatever it finds.
        list->order_checked = true;
        for (std::size_t i = 1; i < records.size(); ++i)
            if (std::strcmp(records[i - 1]->name.c_str(), records[i]->name.c_str()) > 0) {
                DAchtung("Location %s: embryo records are not in name order; traps may not be found",
                         location.name.c_str());
                break;
            }
    }
    std::size_t lo = 0;
    std::size_t hi = records.size();
    // Binary search over the range from lo up to, but not including, hi. With records a, c, e and
    // the name d, the middle is c, so lo becomes 2; then e is too high, hi becomes 2, and the
    // empty range ends in null. It uses the same strcmp order as the check above; records out of
    // that order can be missed.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        const int c = std::strcmp(records[mid]->name.c_str(), own);
        if (c == 0) return records[mid]->traps.get();
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

// The choice, the atom's name and its definition are settled first, so a failure there draws no
// uid and creates no atom. The returned client is also null when the finished atom has none, so
// null alone does not prove that nothing was spawned.
client_c* embryo_army_c::spawn(embryo_world_record_s& world_record, pregen_c* pregen, game_location_c& location,
                               embryo_instance_s& point) {
    auto* record = dynamic_cast<embpg_army_stack_s*>(pregen);
    if (record == nullptr) FatalError("NULL pointer conversion: %s:%i", "embryo_army", __LINE__);
    const army_choice_s* choice = choice_at(record->slot);
    if (choice == nullptr) return nullptr;
    // An unchecked cast: the world record passed in must be an army's.
    auto& own = static_cast<army_embryo_record_s&>(world_record);
    lu_storage_c* registry = g_core != nullptr && g_core->session ? g_core->session->units() : nullptr;
    logic_unit_c* hero_unit = g_core != nullptr && g_core->session ? g_core->session->get_hero_lu() : nullptr;

    // The script runs once, and its result serves both the choice of the atom and the army written
    // below, so the figure on the map and the stacks come from the same answer.
    const std::string result = choice->script.empty() ? std::string() : army_run_script(hero_unit, "?" + choice->script);
    const hero_c* hero = army_find_hero(choice->hero);
    // The leading hero's own atom comes first; the stacks decide only when there is no hero or the
    // hero names no atom.
    std::string atom_name = hero != nullptr && hero->ato.length() != 0 ? std::string(hero->ato.c_str()) : std::string();
    if (atom_name.empty()) atom_name = army_atom_name(*record, choice->disp != 0, result, world_record.name.c_str());
    if (atom_name.empty()) return nullptr;
    servlib::storage_folder_c* definition = g_core != nullptr ? g_core->find_atom_data(atom_name.c_str()) : nullptr;
    if (definition == nullptr) {
        GAchtung("atom not found: %s", atom_name.c_str());
        return nullptr;
    }
    // A uid of 0 means the point has none yet. The new one is stored in the point, so a later
    // spawn from it reuses the number and reserves it.
    if (point.uid == 0)
        point.uid = location.new_uid();
    else
        location.reserve_uid(point.uid);
    atom_c* atom = atom_c::create(&location, point.uid, servlib::str_c(atom_name.c_str()), definition, &own.aov,
                                  nullptr, nullptr);
    if (atom == nullptr) return nullptr;

    const servlib::storage_folder_c placement = embryo_spawn_placement(*atom, point);
    if (!location.add_atom(atom, &placement)) {
        GAchtung("Atom not added to location! <%s>", atom_name.c_str());
        // The location did not take the atom, so it is still owned here and has to be deleted
        // directly. After a successful add, it is taken out through remove_atom instead.
        delete atom;
        return nullptr;
    }

    spawn_behaviour_s behaviour;
    if (!spawn_behaviour(choice->beh, behaviour)) return nullptr;
    if (atom->kind() != kArmy || dynamic_cast<atom_army_c*>(atom) == nullptr)
        FatalError("NULL pointer conversion: %s:%i", "embryo_army", __LINE__);
    if (auto* mark = dynamic_cast<minimapized_c*>(atom)) mark->set_mark_class(behaviour.mmt.c_str(), behaviour.mms.c_str());

    // A model can be found only through the registry, so once the null check below is passed the
    // registry is known to exist as well.
    const logic_unit_c* model =
        registry != nullptr && !behaviour.lutemplate.empty() ? registry->find_by_name(behaviour.lutemplate.c_str()) : nullptr;
    if (model == nullptr) {
        DAchtung("army embryo spawn failed : Template logic unit not found: %s", behaviour.lutemplate.c_str());
        location.remove_atom(atom, true);
        return nullptr;
    }
    logic_unit_c* unit = registry->create_dynamic_unit(*model, location.name.c_str(), nullptr);
    if (unit == nullptr) {
        location.remove_atom(atom, true);
        return nullptr;
    }
    if (const trap_c::list_t* traps = embryo_location_find_traps(world_record, location))
        spawn_copy_traps(*traps, *unit, registry);
    // The hero is left out here (the last argument) and applied further down, once the point's
    // variables have been merged.
    record->write_army(*choice, result, unit, tdf, false);
    client_c* client = atom->client() != nullptr ? atom->client()->as_client() : nullptr;
    if (client != nullptr) unit->attach_client(client);
    // Merged before the loop below, so the behaviour's cursor classes replace values the point may
    // carry under "mms" and "mmt".
    unit->vars().merge(unit, point.variables);
    for (const auto& [key, value] : {std::pair{"mms", &behaviour.mms}, std::pair{"mmt", &behaviour.mmt}}) {
        logic_var_c* variable = unit->vars().find(key);
        if (variable == nullptr) {
            // The list takes over the new variable, hence the second lookup to get a pointer to
            // it.
            unit->vars().add(std::make_unique<logic_var_c>(servlib::storage_name_t(key), 1));
            variable = unit->vars().find(key);
        }
        if (variable != nullptr) variable->set_str(unit, servlib::storage_name_t(value->c_str()));
    }
    if (hero != nullptr) army_apply_hero(*unit, *hero);
    // Done before start, so a switched-off army is already offline when its atom starts.
    if ((world_record.flags & embryo_world_record_s::kSwitchedOff) != 0) atom->set_offline(true);
    // Comes after the army, the variables and the hero, so that effects and traps work on the
    // completed unit.
    unit->refresh_item_effects(false);
    unit->poll_qchange_traps();
    atom->start(0);
    return client;
}

/*
 * Runs a numbered scenario for the self unit of an action list. raw_exec is the centre: the stored
 * action, the Lua hook and the location text all end there, and it hands each number to a helper
 * or a port call. Most helpers first turn the unit into a client, a box or a boat through guards
 * that log and give null when the unit does not fit. Random results are drawn from the session
 * seed so that a replay repeats them. The answer true stops the action list, and only running away
 * with no way left gives it.
 */
#include "game/actions/run_scenario_action.h"

#include "game/actions/action_lua_set.h"
#include "game/actions/action_ui.h"
#include "game/actions/action_world_port.h"
#include "game/actions/switch_location_action.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/brain_path.h"
#include "game/atoms/brain_scenario.h"
#include "game/atoms/client.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/server_command.h"
#include "game/core/audio_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/escape_handler.h"
#include "game/location/game_location.h"
#include "game/location/location_light.h"
#include "game/location/passfield.h"
#include "game/logic/item_containers.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/msg_inpool.h"
#include "game/scenario/scenario_port.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/text/code_page.h"
#include "engine/servlib/text/servlang.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using servlib::storage_folder_c;

namespace run_scenario_impl {

constexpr const char16_t* kFunction = u"logic_action_run_scenario_c::raw_exec";
// Client flag bits the scenarios read or set.
constexpr std::uint32_t kClientActor = 0x200;
constexpr std::uint32_t kClientHero = 0x400;
constexpr std::uint32_t kClientAirborne = 0x10000000;
// The unit's ".temp" "flags" bit asking for fresh interactions before a chase.
constexpr std::uint32_t kUnitReevaluate = 0x1;
// Location flag bit 18: the hero always flies on this map.
constexpr std::uint32_t kLocationHeroFlies = 1u << 18;
// The game UI's pause bit while the pet's renaming dialog is open.
constexpr std::uint32_t kPetRenamePause = 0x100;
// The day-phase hour the next morning starts at: the morning's start.
constexpr int kMorningStartHour = 1;
// Sound names reach the sound layer cut to this many UTF-16 units.
constexpr std::size_t kSoundNameUnits = 260;

const char* unit_name(const logic_unit_c& unit) { return unit.name().c_str(); }

// The guards: each logs its text and answers null (false for the bools).
bool map_current(const logic_unit_c& self) {
    // The hero's atom stands for "a map is being played": without it the path and interaction
    // scenarios have nothing to work on.
    if (g_core != nullptr && g_core->hero_atom != nullptr) return true;
    QXE_LOG(zv::LOG_ERROR, kFunction, "logic_action_run_scenario: not available for non map locations: %s",
            unit_name(self));
    return false;
}

// A given message replaces the standard text and is logged as it stands; only the standard text
// names the unit.
const client_c* placed_client(const logic_unit_c& self, const char* message = nullptr) {
    if (const client_c* client = action_unit_client(&self)) return client;
    if (message != nullptr)
        QXE_LOG(zv::LOG_ERROR, kFunction, "%s", message);
    else
        QXE_LOG(zv::LOG_ERROR, kFunction, "logic_action_run_scenario_c: not attached to client: %s", unit_name(self));
    return nullptr;
}

bool is_actor(const logic_unit_c& self, const client_c& client) {
    if ((action_world_port().client_flags(client) & kClientActor) != 0) return true;
    QXE_LOG(zv::LOG_ERROR, kFunction, "logic_action_run_scenario_c: attached client must be an actor: %s",
            unit_name(self));
    return false;
}

// The actor client of the unit, or null after the guard's text.
const client_c* actor_client(const logic_unit_c& self, const char* message = nullptr) {
    // The client guard comes first and is_actor runs only on a real client, so a failure logs one
    // text, not two.
    const client_c* client = placed_client(self, message);
    return client != nullptr && is_actor(self, *client) ? client : nullptr;
}

bool is_hero(const client_c& client) { return (action_world_port().client_flags(client) & kClientHero) != 0; }

// Atom kinds the guards ask for.
constexpr std::int32_t kAtomKindBox = 4;
// The walk away from the hero keeps this distance.
constexpr float kAwayRadius = 4.0f;
// Definition flag of the items a won game takes from the hero.
constexpr std::uint32_t kItemVictoryRemoved = 1u << 13;

// The box atom of the unit's client, or null after the guard's text.
atom_box_c* box_of(const logic_unit_c& self) {
    const client_c* client = placed_client(self);
    if (client == nullptr) return nullptr;
    action_world_port_c& world = action_world_port();
    // A wrong kind is a mistake in the scenario data and is only logged. If the kind says box but
    // the cast below fails, the program's own types disagree, and that is fatal.
    if (world.client_atom_kind(*client) != kAtomKindBox) {
        QXE_LOG(zv::LOG_ERROR, kFunction, "logic_action_run_scenario_c: attached client must be a box: %s",
                unit_name(self));
        return nullptr;
    }
    auto* box = dynamic_cast<atom_box_c*>(world.client_atom(*client));
    if (box == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return box;
}

constexpr std::int32_t kAtomKindBoat = 15;

// The boat client of the unit, or null after the guard's text.
client_boat_c* boat_of(const logic_unit_c& self) {
    const client_c* client = placed_client(self);
    if (client == nullptr) return nullptr;
    if (action_world_port().client_atom_kind(*client) != kAtomKindBoat) {
        QXE_LOG(zv::LOG_ERROR, kFunction, "logic_action_run_scenario_c: SCN_TOBOAT: logic unit must be a boat: %s",
                unit_name(self));
        return nullptr;
    }
    // The port hands out const clients, but boarding and leaving change the boat, so the const is
    // taken off here for both callers.
    auto* boat = dynamic_cast<client_boat_c*>(const_cast<client_c*>(client));
    if (boat == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return boat;
}

// 4: the sender's actor goes aboard the unit's boat as its pilot, vanishing
// behind its kind's hide effect.
void to_boat(const logic_unit_c& self, logic_unit_c* sender) {
    // A missing sender is passed over silently, unlike a sender that is no actor, which is logged.
    if (sender == nullptr) return;
    const client_c* rider = action_unit_client(sender);
    action_world_port_c& world = action_world_port();
    // Boats walk like actors, but no boat carries a boat.
    if (rider == nullptr || (world.client_flags(*rider) & kClientActor) == 0 ||
        world.client_atom_kind(*rider) == kAtomKindBoat) {
        QXE_LOG(zv::LOG_ERROR, kFunction,
                "logic_action_run_scenario_c: SCN_TOBOAT :source logic unit must be an actor: %s", unit_name(self));
        return;
    }
    client_boat_c* boat = boat_of(self);
    if (boat == nullptr) return;
    auto* pilot = const_cast<client_c*>(rider);
    // The hide effect is started before embark, while the pilot's atom is still where the player
    // sees it.
    if (pilot->atom != nullptr) pilot->atom->spawn_show_hide_fx(false);
    boat->embark(pilot);
}

// 5: the pilot steps ashore where it touches the boat nearest the point the
// player chose on the map. The search needs the pilot's shape in the field,
// which it lacks while aboard; without a landing point it stays aboard.
void leave_boat(const logic_unit_c& self) {
    client_boat_c* boat = boat_of(self);
    if (boat == nullptr || boat->rider() == nullptr) return;
    game_ui_port_c* ui = action_game_ui();
    const map_form_port_c* form = ui != nullptr ? ui->get_map_form() : nullptr;
    float wanted[3] = {};
    // Without a UI, a map form or a chosen point there is nothing to measure the landing against,
    // so the pilot stays aboard and nothing has been changed yet.
    if (form == nullptr || !form->chosen_destination(wanted)) return;
    auto* pilot = dynamic_cast<client_automoved_c*>(boat->rider());
    if (pilot == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    pilot->flags |= CLIENT_KEPT_SHAPE_ACTIVE;
    pilot->set_collision_active(true);
    passfield_c* field = pilot->atom != nullptr ? pilot->atom->field() : nullptr;
    passfield_point_s landing{};
    // The search works on the ground plane, so it gets x and z of the chosen point and leaves out
    // the height in wanted[1].
    if (field == nullptr || boat->atom == nullptr ||
        !field->find_contact_point(*pilot->atom, *boat->atom, static_cast<std::uint32_t>(ui->boat_interaction_layer),
                                   {wanted[0], wanted[2]}, &landing)) {
        // Takes back the collision switched on for the search, as the pilot remains aboard.
        pilot->set_collision_active(false);
        return;
    }
    // From here the landing is certain. The pilot leaves the boat first and is then put on the
    // landing point.
    boat->disembark();
    pilot->set_position(landing.x, landing.z);
    // The direction runs from the boat to the landing point, so the pilot ends up facing away from
    // the boat. With the boat at (10, 5) and the landing at (12, 5) it is (2, 0).
    pilot->set_angle(brain_direction_angle(landing.x - boat->position[0], landing.z - boat->position[2]), true);
    action_world_port_c& world = action_world_port();
    world.break_path(*boat);
    // Has to follow set_position, so that the pilot's interactions are worked out for the shore
    // and not for its place aboard.
    world.reevaluate_interactions(*pilot);
    if (pilot->atom != nullptr) pilot->atom->spawn_show_hide_fx(true);
}

// The scenario text as a whole decimal number; the fallback otherwise.
std::int32_t text_number(const servlib::str_c& text, std::int32_t fallback) {
    if (text.length() == 0) return fallback;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // "12" gives 12; "12a", an overflow or text without digits gives the fallback. The two range
    // tests matter where long has 64 bits, since the result has 32.
    if (end == text.c_str() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) return fallback;
    return static_cast<std::int32_t>(value);
}

// 3 takes the box's content (the "taken" message box and the number as its
// custom event); 7 only opens it (the flying text).
void open_box(const logic_unit_c& self, const servlib::str_c& text, bool take) {
    atom_box_c* box = box_of(self);
    if (box == nullptr) return;
    // Any box with "chest" somewhere in its name counts, so "old_chest_2" does as well. Merely
    // opening a box does not count.
    if (take && std::strstr(box->name().c_str(), "chest") != nullptr)
        if (game_ui_port_c* ui = action_game_ui()) ui->stat_add("chest_gather", 1);
    // The text matters only when taking: "250" passes 250 as the event, while empty or unreadable
    // text passes -1, the same as opening.
    box->take(take, take ? text_number(text, -1) : -1);
}

// Runs a map-walk command for the client; answers the command's result.
std::int32_t map_walk(const client_c& client, bool approach) {
    // Answers 0 when there is no server or core to run the command.
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    if (server == nullptr || g_core == nullptr) return 0;
    auto* walker = const_cast<client_c*>(&client);
    // The walk is measured from the camera's target on the ground plane, not from a position read
    // from the hero's client.
    const float x = g_core->camera_target[0];
    const float z = g_core->camera_target[2];
    // The flag only chooses between the command with the radius and the one without it; both get
    // the same point.
    if (approach) {
        cmd_server_map_actor_walk_c command(walker, x, z, kAwayRadius);
        return server->execute_command(&command);
    }
    cmd_server_map_actor_walk_c command(walker, x, z);
    return server->execute_command(&command);
}

// The named way, walked by the unit's actor.
void follow_way(const client_c& client, const servlib::str_c& way) {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    if (server == nullptr) return;
    cmd_server_actor_follow_path_c command(const_cast<client_c*>(&client), way.c_str());
    server->execute_command(&command);
}

// Whether the body slot is one the wife's "wifeslots" names.
bool wife_slot(const item_template_if_c& templates, const item_builder_c* wife, const char* slot) {
    // Without a wife no slot is hers, so 14 moves nothing and 13 moves every worn copy.
    if (wife == nullptr) return false;
    const std::vector<std::string> opened = templates.opened_slots(wife);
    // A slot belongs to the wife if she opens it by name or if her template gives it a value other
    // than 0.
    return std::find(opened.begin(), opened.end(), slot) != opened.end() || templates.slot_value(wife, slot) != 0;
}

// 13 and 14: the hero's worn copies outside (13) or inside (14) the wife's
// slots go to the backpack, in body order.
void unequip(bool wife_slots) {
    logic_unit_c* hero = logic_hero_lu();
    const item_template_if_c* templates = item_templates();
    if (hero == nullptr || templates == nullptr) return;
    ic_herobody_c body;
    hero->bind_body_items(&body);
    ic_rucksack_c rucksack;
    hero->bind_rucksack_items(&rucksack);
    // Read before any slot is emptied, so all slots are judged by the same wife.
    const item_builder_c* wife = body.get_template_at(0);
    std::vector<std::string> slots;
    for (std::int32_t i = 0; i < body.slot_count(); ++i) {
        item_state_s state;
        const char* slot = body.get_state_at(i, &state);
        if (slot == nullptr || state.item == nullptr) continue;
        // The flag is compared with the test's result: true keeps the wife's slots, false keeps
        // the others. Names are collected first because the removals below change the body.
        if (wife_slot(*templates, wife, slot) == wife_slots) slots.emplace_back(slot);
    }
    for (const std::string& slot : slots) {
        item_state_s state;
        if (!body.find_item(slot.c_str(), &state)) continue;  // went with an earlier slot
        // find_item has already filled the local state, so the copy can leave the body before it
        // is put into the backpack.
        body.remove_item(slot.c_str());
        rucksack.add_item(state, 1, -1);
    }
}

// 18: the wife (the object worn on body slot 0) bears one of her children
// the hero does not hold yet, drawn by weight; a name spawned before weighs
// half as much for each time. The draw and the slot the child takes follow
// from the session seed, the wife and how many children there are, so a
// replay bears the same child.
void child_birth() {
    logic_unit_c* hero = logic_hero_lu();
    const item_template_if_c* templates = item_templates();
    game_ui_port_c* ui = action_game_ui();
    if (hero == nullptr || templates == nullptr || ui == nullptr) return;
    ic_herobody_c body;
    hero->bind_body_items(&body);
    const item_builder_c* wife = body.get_template_at(0);
    if (wife == nullptr) return;
    const std::vector<std::string> children = templates->children(wife);
    if (children.empty()) return;
    std::vector<std::string> spawned;
    const std::string list = ui->game_vars().get_str("childrensp").c_str();
    // Splits at "|": for "a|b" the names are "a" and "b", then at becomes 4, past the size of 3,
    // and the loop ends. The test for an empty list keeps it from yielding one empty name.
    for (std::size_t at = 0; !list.empty() && at <= list.size();) {
        const std::size_t end = std::min(list.find('|', at), list.size());
        spawned.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    struct candidate_s {
        const item_builder_c* item;
        std::uint64_t weight;
    };
    std::vector<candidate_s> candidates;
    std::uint32_t born = 0;
    std::uint64_t total = 0;
    for (const std::string& name : children) {
        const item_builder_c* child = templates->find(name.c_str());
        // A child name without a template is skipped; it is neither a candidate nor counted as
        // born.
        if (child == nullptr) continue;
        if (hero->has_item(name.c_str())) {
            // Children the hero holds cannot be drawn, but their number goes into the draw's
            // state, so the next birth starts from a different one.
            ++born;
            continue;
        }
        // The shift by 20 leaves room for the halvings. Weight 3 becomes 3145728, and after two
        // earlier spawns 786432.
        std::uint64_t weight = std::uint64_t{templates->object_weight(child)} << 20;
        // The limit of 63 is needed because shifting a 64-bit value by 64 or more is undefined.
        weight >>= std::min<std::size_t>(std::count(spawned.begin(), spawned.end(), name), 63);
        // At least 1 remains, so a child spawned very often can still be drawn and total is not 0
        // when there is a candidate.
        candidates.push_back({child, std::max<std::uint64_t>(weight, 1)});
        total += candidates.back().weight;
    }
    if (candidates.empty()) return;
    const char* wife_name = templates->name(wife);
    const std::uint32_t mixed = servlib::mix_draw(scenario_port().session_random_seed());
    // Unsigned addition may wrap, which does no harm here: the same seed, wife and number of held
    // children still give the same state.
    std::uint32_t state = mixed + servlib::calc_crc(wife_name, static_cast<std::uint32_t>(std::strlen(wife_name))) + born;
    const std::uint64_t pick = servlib::rand_below(&state, total);
    QXE_LOG(zv::LOG_DEBUG, kFunction, "Child gen: grnd(%u), cnt(%u), crnd(%u)", mixed, born,
            static_cast<std::uint32_t>(pick));
    std::uint64_t reach = 0;
    for (const candidate_s& c : candidates) {
        reach += c.weight;
        // Each candidate owns a stretch as long as its weight. With weights 4, 2 and 1 a pick of 4
        // is not below 4 but is below 6, so the second one is taken.
        if (pick >= reach) continue;
        // Goes on with the same state as the draw, which makes the slot repeatable too. If no slot
        // takes the child, the function leaves before the name is recorded, so its weight stays as
        // it was.
        if (!hero->equip_random_slot(wife, c.item, &state)) return;
        std::string names = templates->name(c.item);
        // The new name goes in front: "c" before "a|b" gives "c|a|b". Repeats are kept on purpose
        // of the count above, which halves the weight once for each.
        if (!list.empty()) names += "|" + list;
        ui->game_vars().put(new servlib::storage_str_c("childrensp", servlib::str_c(names.c_str())));
        return;
    }
}

// The won game's ending opens when its achievement dialog closes.
class victory_listener_c final : public gui_listener_c {
public:
    bool answer() override {
        if (game_ui_port_c* ui = action_game_ui()) ui->open_form(nullptr, 0, "splash_victory", nullptr);
        return false;
    }
};

// 19: the hero loses the items a won game takes, then the achievement.
void victory() {
    logic_unit_c* hero = logic_hero_lu();
    if (hero == nullptr) return;
    if (const item_template_if_c* templates = item_templates()) {
        // Templates are gathered first because item_remove changes the list being walked. A
        // template found in several entries is kept once, so its removal is asked for once.
        std::vector<const item_builder_c*> removed;
        if (const servlib::storage_folder_c* items = hero->items_folder())
            for (std::uint32_t i = 0; i < items->count(); ++i) {
                const servlib::storage_item_base_c* entry = items->get(i);
                if (entry->name().length() == 0) continue;
                const item_builder_c* item = templates->find(entry->name().c_str());
                if (item != nullptr && (templates->props(item) & kItemVictoryRemoved) != 0 &&
                    std::find(removed.begin(), removed.end(), item) == removed.end())
                    removed.push_back(item);
            }
        for (const item_builder_c* item : removed) hero->item_remove(item, nullptr);
    }
    // Comes after the removal and does not depend on it: the achievement is shown even without
    // templates or when nothing was taken.
    if (game_ui_port_c* ui = action_game_ui()) ui->show_new_achievement(2, "", std::make_unique<victory_listener_c>());
}

// Scenario 2 and 16: the client's scenario brain with the record's units.
void run_scripted(const client_c& client, const char* text, la_execute_params_s& params, bool lock_ui) {
    // Empty text starts no brain. Otherwise the message and the three units travel in the record,
    // while the text and the UI lock are passed beside it.
    if (text == nullptr || text[0] == '\0') return;
    brain_scenario_params_s record;
    record.message = params.message;
    record.self = params.self;
    record.sender = params.sender;
    record.target = params.target;
    const_cast<client_c&>(client).run_scenario_brain(&record, text, lock_ui);
}

// A placed unit's sound sounds where the unit stands (a 3D emitter of the
// scene, once); an unplaced unit's plays as a plain 2D sound.
void play_sound(const logic_unit_c& self, const servlib::str_c& text) {
    if (text.length() == 0) return;
    if ((self.flags() & logic_unit_c::kPlaced) != 0) {
        const float* at = self.position();
        const float position[3] = {at[0], at[1], at[2]};
        // Each sound that cannot sound there is reported once.
        static std::set<std::string> reported;
        // The name enters the set only when playing failed, and insert reports true only the first
        // time, so a repeated failure stays quiet. A placed unit's sound does not fall back to 2D.
        if (!action_world_port().play_sound_at(text.c_str(), position) && reported.insert(text.c_str()).second)
            Warning("Can't play as 3D: %s", text.c_str());
        return;
    }
    std::u16string wide;
    // Widens the name one byte at a time and stops at 260 units, so a longer name is cut rather
    // than refused.
    for (std::size_t i = 0; i < text.length() && wide.size() < kSoundNameUnits; ++i)
        wide.push_back(zv::ansiCharToWide(text[i]));
    game_audio_port().play_sound_detached(wide.c_str());
}

// The world map shows the location when the player answers the box.
class open_location_listener_c final : public gui_listener_c {
public:
    // Keeps its own copy of the name, since the answer comes after open_location has returned and
    // the caller's text may be gone by then.
    explicit open_location_listener_c(const char* name) : name_(name) {}
    bool answer() override {
        if (game_ui_port_c* ui = action_game_ui()) {
            ui->open_form(nullptr, 0, "bigmap", name_.c_str());
            // The screen shows the world overview, where the new location's
            // button now stands.
            ui->redraw_location("", false);
        }
        return true;
    }

private:
    std::string name_;
};

bool listed(const servlib::str_c& list, const char* name) {
    const std::string text = list.c_str();
    const std::size_t length = std::strlen(name);
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find(',', at), text.size());
        // Compares whole entries between commas, so "mill" is not found in "old_mill,port". The
        // length test comes first and keeps a longer entry from matching by its beginning.
        if (end - at == length && text.compare(at, length, name) == 0) return true;
        at = end + 1;
    }
    return false;
}

void replace_all(servlib::lang_str_t& text, const char16_t* what, const servlib::lang_str_t& with) {
    std::u16string s(text.c_str());
    const std::u16string key(what);
    // The search goes on behind the inserted text, so a replacement that contains the key is not
    // replaced again and the loop ends.
    for (std::size_t at = s.find(key); at != std::u16string::npos; at = s.find(key, at + with.length()))
        s.replace(at, key.size(), with.c_str());
    text = servlib::lang_str_t(s.c_str());
}

servlib::lang_str_t wide_of(const std::string& text) {
    std::u16string w;
    for (char c : text) w.push_back(zv::ansiCharToWide(c));
    return servlib::lang_str_t(w.c_str());
}

// School 5: the spells cast on the adventure map.
constexpr std::int32_t kMapSpellSchool = 5;

// A location opened again gives the hero one of the map spells, drawn from
// the session seed and the last hand-over the player made (so a replay
// gives the same spell); the box text shows it. Nothing without such a
// spell or a hero.
void give_map_spell(game_ui_port_c& ui, servlib::lang_str_t& text) {
    const item_template_if_c* templates = item_templates();
    logic_unit_c* hero = logic_hero_lu();
    if (templates == nullptr || hero == nullptr) return;
    std::vector<const item_builder_c*> spells;
    // Walks the whole template list in its own order. The draw picks by position, so the result
    // also depends on that order.
    for (const item_builder_c* item = templates->first(); item != nullptr; item = templates->next(item))
        if (templates->spell_school(item) == kMapSpellSchool) spells.push_back(item);
    // Must come before the draw, which would otherwise be asked for a number below 0 and index an
    // empty list.
    if (spells.empty()) return;
    std::uint32_t state = servlib::mix_draw(scenario_port().session_random_seed()) ^ ui.last_emptied_container_crc;
    const item_builder_c* spell = spells[servlib::rand_below(&state, spells.size())];
    ic_book_c book;
    hero->bind_spell_book(&book);
    book.add_spell(spell, 1, true);
    const std::string image = templates->spell_button_image(spell);
    // The bare tag in the label gets the picture's name: for an image "x", "<image>" becomes
    // "<image=x>", and the blend tag likewise.
    replace_all(text, u"<image>", wide_of("<image=" + image + ">"));
    replace_all(text, u"<blend>", wide_of("<blend=" + image + ">"));
    replace_all(text, u"<name>", servlib::lang_str_t(templates->display_name(spell).c_str()));
    ui.publish_item_text(templates->name(spell));
}

}  // namespace run_scenario_impl

void logic_action_run_scenario_c::load(const storage_folder_c& folder) {
    core.id = folder.get_int("st", 0);
    core.text = folder.get_str("scnr");
}

std::unique_ptr<storage_folder_c> logic_action_run_scenario_c::save() const {
    auto folder = logic_action_c::save();
    folder->add(new servlib::storage_int_c("st", core.id));
    folder->add(new servlib::storage_str_c("scnr", core.text));
    return folder;
}

void logic_action_run_scenario_c::execute(la_execute_params_s& params) {
    // Sets the stop mark on true but does not clear it on false, so a mark set by an earlier
    // action stays.
    if (raw_exec(core, params)) params.stop = 1;
}

bool logic_action_run_scenario_c::raw_exec(const lars_core_s& core, la_execute_params_s& params) {
    using namespace run_scenario_impl;
    // The self unit is needed by every case, even those that work on the hero or the UI, because
    // it is bound to a reference here.
    if (params.self == nullptr) return false;
    const logic_unit_c& self = *params.self;
    action_world_port_c& world = action_world_port();
    switch (core.id) {
        case SCN_BREAK_PATH:
            if (!map_current(self)) return false;
            if (const client_c* client = actor_client(self)) world.break_path(*client);
            return false;
        case SCN_CHASE_HERO: {
            if (!map_current(self)) return false;
            const client_c* hero = world.hero_client();
            if (hero == nullptr) return false;
            game_location_c* map = g_core->session ? g_core->session->current_location() : nullptr;
            // The hero counts as flying if the map says so or its client is airborne; either one
            // calls off the chase before the unit is looked at.
            if ((map != nullptr && (map->flags & kLocationHeroFlies) != 0) ||
                (world.client_flags(*hero) & kClientAirborne) != 0)
                return false;
            const client_c* client = actor_client(self);
            if (client == nullptr) return false;
            logic_unit_c* unit = params.self;
            // The unit's bit works once: both sides get fresh interactions, then it is cleared, so
            // the next chase skips this until something sets it again.
            if (unit->test_flags(kUnitReevaluate)) {
                world.reevaluate_interactions(*client);
                world.reevaluate_interactions(*hero);
                unit->set_flags(kUnitReevaluate, false);
            }
            float goal[3] = {};
            // Only the position is asked for, as the null shows. The walk gets the hero's place at
            // this moment and the hero's client as well.
            world.client_pose(*hero, goal, nullptr);
            world.follow_path(*client, goal, hero);
            return false;
        }
        case SCN_SCRIPTED:
        case SCN_SCRIPTED_LOCKED:
            // Both numbers take the same path and differ only in whether the UI is locked. The
            // client need not be an actor here.
            if (const client_c* client = placed_client(
                    self, "logic_action_run_scenario_c: SCN_SCRIPTED :source logic unit has no client"))
                run_scripted(*client, core.text.c_str(), params, core.id == SCN_SCRIPTED_LOCKED);
            return false;
        case SCN_SCRIPTED_NOMORE:
            if (const client_c* client = placed_client(
                    self, "logic_action_run_scenario_c: SCN_SCRIPTED_NOMORE :source logic unit has no client"))
                const_cast<client_c&>(*client).post_to_scenario_brain();
            return false;
        case SCN_UPDATE_INTERACTIONS: {
            if (!map_current(self)) return false;
            const client_c* client = placed_client(self);
            if (client == nullptr) return false;
            // A client that is no actor skips its own refresh but does not end the case, so the
            // hero below may still be refreshed.
            if ((world.client_flags(*client) & kClientActor) != 0) world.reevaluate_interactions(*client);
            // The hero is refreshed only when a message started this and was delivered to its
            // target.
            if (params.message != nullptr && params.message->delivery == MSG_TO_TARGET)
                if (const client_c* hero = world.hero_client()) world.reevaluate_interactions(*hero);
            return false;
        }
        case SCN_AGGRESSION_0:
        case SCN_AGGRESSION_1:
        case SCN_AGGRESSION_2:
            // The level is the distance from the first number, 0 to 2, so the three constants have
            // to stay consecutive and in this order.
            if (const client_c* client = actor_client(self))
                world.set_aggression(*client, core.id - SCN_AGGRESSION_0);
            return false;
        case SCN_PLAY_SOUND:
            play_sound(self, core.text);
            return false;
        case SCN_DEFEAT:
            // The test for an open form keeps a second defeat in the same moment from stacking
            // another splash screen.
            if (game_ui_port_c* ui = action_game_ui(); ui != nullptr && !ui->is_form_open("splash_defeat"))
                ui->open_form(nullptr, 0, "splash_defeat", nullptr);
            return false;
        case SCN_NEXT_MORNING:
            next_morning();
            return false;
        case SCN_LOCK_SWITCH:
            logic_action_switch_location_c::lock_switch(true);
            return false;
        case SCN_HOLD_SWITCH:
            logic_action_switch_location_c::set_switch_lock(-2);
            return false;
        case SCN_FREE_SWITCH:
            logic_action_switch_location_c::set_switch_lock(0);
            return false;
        case SCN_OPEN_LOCATION:
            // From a dialog the location is opened silently: it is recorded, but no box appears
            // over the conversation.
            open_location(core.text.c_str(), params.from_dialog != 0);
            return false;
        case SCN_PET_RENAME:
            if (game_ui_port_c* ui = action_game_ui()) {
                ui->set_pause_flags(kPetRenamePause, true);
                ui->open_form(nullptr, 0, "pet_rename", nullptr);
            }
            return false;
        case SCN_LOCK_INTERSECTIONS:
            if (const client_c* client = actor_client(
                    self, "logic_action_run_scenario_c: SCN_LOCK_INTERSECTIONS :source logic unit has no client"))
                if (!is_hero(*client)) world.pause_client_interactions(*client);
            return false;
        case SCN_BOX_TAKE:
        case SCN_BOX_OPEN:
            open_box(self, core.text, core.id == SCN_BOX_TAKE);
            return false;
        case SCN_FOLLOW_PATH:
            if (const client_c* client = actor_client(self)) follow_way(*client, core.text);
            return false;
        case SCN_UNEQUIP_OTHER_SLOTS:
        case SCN_UNEQUIP_WIFE_SLOTS:
            unequip(core.id == SCN_UNEQUIP_WIFE_SLOTS);
            return false;
        case SCN_VICTORY:
            victory();
            return false;
        case SCN_AWAY:
            if (const client_c* client =
                    actor_client(self, "logic_action_run_scenario_c: SCN_AWAY :source logic unit has no client"))
                if (!is_hero(*client)) map_walk(*client, true);
            return false;
        case SCN_RUN_AWAY:
            if (const client_c* client =
                    actor_client(self, "logic_action_run_scenario_c: SCN_RUN_AWAY :source logic unit has no client"))
                if (!is_hero(*client)) return map_walk(*client, false) == CMD_RESULT_NO_WAY;
            return false;
        case SCN_TOBOAT:
            to_boat(self, params.sender);
            return false;
        case SCN_LEAVE_BOAT:
            leave_boat(self);
            return false;
        case SCN_CHILD_BIRTH:
            child_birth();
            return false;
        default:
            return false;  // 17 and numbers outside 0..29 do nothing
    }
}

void logic_action_run_scenario_c::next_morning() {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    server_session_data_c* data = server != nullptr ? server->session_data() : nullptr;
    game_location_c* location = g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
    // Without session data or a current location there is no clock to move or no table of hours to
    // read, so the time stays as it is.
    if (data == nullptr || location == nullptr) return;
    // The hour comes from the current location's own light settings, so the morning may start at a
    // different time on another map.
    data->advance_to(location->light().chosen_hours()[run_scenario_impl::kMorningStartHour]);
}

void logic_action_run_scenario_c::open_location(const char* name, bool silent) {
    using namespace run_scenario_impl;
    game_ui_port_c* ui = action_game_ui();
    if (ui == nullptr || name == nullptr || name[0] == '\0') return;
    storage_folder_c& vars = ui->game_vars();
    const servlib::str_c discovered = vars.get_str("discovered_locations");
    const bool known = listed(discovered, name);
    // Works on the list read above, so it must run at most once per call, and only for a name not
    // yet listed. The branches below keep to that.
    const auto note = [&] {
        std::string list = discovered.c_str();
        // The comma goes only between names: an empty list becomes "mill", and "mill" becomes
        // "mill,port".
        list += list.empty() ? "" : ",";
        list += name;
        vars.put(new servlib::storage_str_c("discovered_locations", servlib::str_c(list.c_str())));
    };
    // A silent opening ends here for known locations too, so they give no map spell.
    if (silent) {
        if (!known) note();
        return;
    }
    servlib::lang_str_t text;
    if (!known) {
        note();
        action_language().get_label(text, u"discovered_new_location");
    } else {
        action_language().get_label(text, u"location_already_opened");
        // Needs the label text already in place, because it fills the spell's tags in it.
        give_map_spell(*ui, text);
    }
    const std::string own(name);
    // The closing ">" is part of both keys, so "<locname>" does not match inside "<locnamefull>"
    // and the order of the two lines is free. For "mill" the labels are "mill_full" and "mill".
    replace_all(text, u"<locnamefull>", servlib::make_label_tag(wide_of(own + "_full")));
    replace_all(text, u"<locname>", servlib::make_label_tag(wide_of(own)));
    ui->message_box("amb", text.c_str(), 0, std::make_unique<open_location_listener_c>(name), nullptr, nullptr, false,
                    false);
}

// Runs a text as a UI-locking script with one unit in all three roles. The answer is dropped, as
// there is no action list here to stop. A null text becomes an empty one, which starts nothing.
void logic_action_run_scenario_c::exec_text(logic_unit_c* unit, const char* text) {
    lars_core_s core;
    core.id = SCN_SCRIPTED_LOCKED;
    core.text = text != nullptr ? text : "";
    la_execute_params_s params;
    params.self = unit;
    params.sender = unit;
    params.target = unit;
    raw_exec(core, params);
}

namespace run_scenario_impl {

// Gives raw_exec's answer back to the caller and, unlike execute, does not set the stop mark
// itself.
bool lua_run(const char* scnr, std::int32_t st, la_execute_params_s& params) {
    lars_core_s core;
    core.id = st;
    core.text = scnr != nullptr ? scnr : "";
    return logic_action_run_scenario_c::raw_exec(core, params);
}

// Exists to fit the location's hook, which passes the text first, while exec_text takes the unit
// first.
void location_text(const char* text, logic_unit_c* self) { logic_action_run_scenario_c::exec_text(self, text); }

}  // namespace run_scenario_impl

// Connects the three ways in: the action's factory, the function for Lua and the one for location
// texts. Until this has run, none of them is set from here.
void register_run_scenario_action() {
    logic_action_register_kind(logic_action_c::kind_run_scenario,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_run_scenario_c); });
    set_action_run_scenario(&run_scenario_impl::lua_run);
    set_location_exec_text(&run_scenario_impl::location_text);
}

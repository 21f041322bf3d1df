/*
 * Keeps what a campaign remembers while its locations come and go: map and arena records, boats,
 * the on and off switches of atoms and units, map initialization values, the day with its phase,
 * and two seeds. store_map and store_arena find a record by name, or make it, and tie it to the
 * live location; apply_switches and spawn_boats put recorded state back onto that location's
 * atoms. Clock changes that pass midnight forwards go through post_new_day, which broadcasts them
 * to the game logic. save writes this state as a "sesd" folder, and load lets check_folder examine
 * the whole folder before it changes a single field, so a rejected folder leaves the session as it
 * was.
 */
#include "game/session/session_data.h"

#include <algorithm>
#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/servlib.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_boat.h"
#include "game/atoms/client_base.h"
#include "game/location/game_location.h"
#include "game/core/achtung.h"
#include "game/core/daytime.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/seed_mix.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/logic/logic_unit.h"
#include "game/logic/msg_inpool.h"
#include "game/session/cutscene_player.h"
#include "platform/win/clock.h"

namespace {

// load falls back to these two when a saved folder holds no seeds. They are fixed, not taken from
// the clock, so such a save gives the same random results after every load.
constexpr std::uint32_t kDefaultSeed1 = 0x270C94C2u;
constexpr std::uint32_t kDefaultSeed2 = 0x11AA3626u;
constexpr std::int32_t kTravelMana = 1000000;

// Empty text gives no parts at all, but an empty part between or after slashes is kept: "a//b"
// gives "a", "", "b" and "a/" gives "a", "". Keeping them matters for the "ii" list, where a key
// and its value are found by position and a value may be empty.
std::vector<std::string> sesd_split(const std::string& text) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        parts.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// "/"-joined names; a name holding "/" would split into two on load, so it
// is left out and reported.
std::string sesd_join(const std::vector<std::string>& names, const char* what) {
    std::string out;
    // A flag and not a test for empty output: when the first name is empty, the output is still
    // empty at the second, yet the slash is needed. The names "" and "a" become "/a", which
    // sesd_split turns back into the same two.
    bool first = true;
    for (const std::string& n : names) {
        if (n.find('/') != std::string::npos) {
            DAchtung("session data: %s entry \"%s\" holds \"/\" and is not saved", what, n.c_str());
            continue;
        }
        if (!first) out += '/';
        out += n;
        first = false;
    }
    return out;
}

// Stores the uids as four bytes each, lowest byte first, whatever the machine's own byte order:
// 0x01020304 becomes 04 03 02 01. An empty list writes no item, and sesd_get_uids reads a missing
// item as an empty list.
void sesd_put_uids(servlib::storage_folder_c& folder, const char* key, const std::vector<std::uint32_t>& uids) {
    if (uids.empty()) return;
    std::vector<std::uint8_t> bytes(uids.size() * 4);
    for (std::size_t i = 0; i < uids.size(); ++i)
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<std::uint8_t>(uids[i] >> (8 * b));
    folder.add(new servlib::storage_file_c(key, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
}

// The reverse of sesd_put_uids. An item that is missing or is not a file gives an empty list, and
// fewer than four bytes left at the end are ignored; in load, check_folder has already refused
// such a size.
std::vector<std::uint32_t> sesd_get_uids(const servlib::storage_folder_c& folder, const char* key) {
    std::vector<std::uint32_t> uids;
    const auto* file = dynamic_cast<const servlib::storage_file_c*>(folder.find_item(key));
    if (file == nullptr) return uids;
    std::uint32_t size = 0;
    const auto* p = static_cast<const std::uint8_t*>(file->get_data(size));
    // The top byte is widened to unsigned before its shift, because a value of 128 or more shifted
    // by 24 would not fit a signed int. The other three bytes stay well inside it.
    for (std::uint32_t i = 0; i + 4 <= size; i += 4)
        uids.push_back(p[i] | (p[i + 1] << 8) | (p[i + 2] << 16) | (std::uint32_t{p[i + 3]} << 24));
    return uids;
}

// Removes the first match only, which is enough for lists filled by record_switch, since that adds
// a uid once. The order of the rest is kept.
bool sesd_remove_uid(std::vector<std::uint32_t>& list, std::uint32_t uid) {
    const auto it = std::find(list.begin(), list.end(), uid);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// A missing item passes, because load has a default for it; only an item that is present with
// another kind fails. On failure *where gets the path of the item, at being the prefix of the
// enclosing folders with its closing slash.
bool sesd_kind(const servlib::storage_folder_c& folder, const char* key, std::uint32_t kind, const std::string& at,
               std::string* where) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    if (item == nullptr || item->kind() == kind) return true;
    if (where != nullptr) *where = at + key;
    return false;
}

// Every child of the folder is a folder; false names the first that is not.
bool sesd_folders_only(const servlib::storage_folder_c& folder, const std::string& at, std::string* where) {
    // check_folder and load cast children to folders with static_cast, which checks nothing at run
    // time, so this test has to come before those casts.
    for (std::uint32_t i = 0; i < folder.count(); ++i)
        if (folder.get(i)->kind() != servlib::storage_kind_folder) {
            if (where != nullptr) *where = at + folder.get(i)->name().c_str();
            return false;
        }
    return true;
}

}  // namespace

// Both seeds start from the millisecond clock and may well be equal. new_session_id or load
// replaces them.
session_data_c::session_data_c() : seed1(platform::timeGetTime()), seed2(platform::timeGetTime()) {}

session_data_c::~session_data_c() = default;

// Derives both seeds from one clock reading, with unsigned arithmetic that wraps at 32 bits. seed2
// follows from seed1 alone, and the logged ID is mix(seed1), the same value random feeds into its
// key, so the log identifies the session's random results.
void session_data_c::new_session_id() {
    const std::uint32_t x = platform::timeGetTime() + 2u;
    seed1 = spread(x) * 1664525u + 1013904223u;
    seed2 = spread(mix(seed1));
    QXE_LOG(zv::LOG_REPORT, u"session_data_c::new_session_id", "Session ID: %u", mix(seed1));
}

void session_data_c::clear_boats() { boats.clear(); }

// location and number are set after the atom record is read, so the arguments win over anything
// the record put there. No check is made for a boat already listed, and a null location is kept as
// an empty name.
void session_data_c::add_boat(const char* location, const servlib::storage_folder_c& record, std::uint32_t id) {
    auto boat = std::make_unique<boat_descriptor_c>();
    boat->from_atom_record(record);
    boat->location = location != nullptr ? location : "";
    boat->number = id;
    boats.push_back(std::move(boat));
}

// Only event 7 matters here: it starts the count at day 1 and takes the phase from the daytime now
// in force. Both are set directly, so no new day message goes out, unlike in set_daytime.
void session_data_c::on_logic_event(std::int32_t id) {
    if (id != 7) return;
    std::int32_t in_force = 0;
    get_daytime_blend(&in_force, nullptr, nullptr);
    phase = static_cast<std::uint32_t>(in_force);
    day = 1;
}

// ---- location data ------------------------------------------------------------------------

location_data_c* session_data_c::find_map(const char* name) const {
    // A null name is compared as an empty one. The pointer handed out belongs to the list and is
    // valid until remove_location drops the record or load clears the list.
    for (const auto& m : maps)
        if (std::strcmp(m->name().c_str(), name != nullptr ? name : "") == 0) return m.get();
    return nullptr;
}

location_data_c* session_data_c::find_arena(const char* name) const {
    for (const auto& a : arenas)
        if (std::strcmp(a->name().c_str(), name != nullptr ? name : "") == 0) return a.get();
    return nullptr;
}

location_map_data_c* session_data_c::store_map(game_location_c* location) {
    if (location == nullptr) return nullptr;
    const std::string name = location->get_name().c_str();
    // The name is set only while the record is made and activated, and is cleared before
    // returning.
    current_name = name;
    location_map_data_c* data = nullptr;
    for (const auto& m : maps)
        if (std::strcmp(m->name().c_str(), name.c_str()) == 0) data = m.get();
    if (data == nullptr) {
        // The first visit of a further map opens with the epic intro.
        if (GameUiExists() && g_core != nullptr && g_core->ui && !maps.empty())
            cutscene_play(g_core->ui->cutscene_player, "mega_epic_intro", false, true);
        // Runs only for a map without a record. A map visited before, or one restored by load,
        // keeps its record, so its clients are not registered a second time and the intro does not
        // play again.
        maps.push_back(std::make_unique<location_map_data_c>(this, name.c_str()));
        data = maps.back().get();
        data->register_location_clients(*location);
    }
    // The live location gets its record before activate runs, so code reached from activate can
    // already find the record through the location.
    location->location_data = data;
    data->activate(location);
    current_name.clear();
    return data;
}

namespace {

// The arena's way to its battle data: the running session data's record of
// that data name.
location_data_c* session_arena_binder(game_location_arena_c* arena, const char* data_name) {
    (void)arena;
    // Looks the session data up at each call and holds no pointer to it, so the binder stays
    // usable when the server or its session data is replaced. With no server, or session data of
    // another type, the arena gets null.
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    auto* data = server != nullptr ? dynamic_cast<session_data_c*>(server->session_data()) : nullptr;
    return data != nullptr ? data->find_arena(data_name) : nullptr;
}

}  // namespace

void session_data_c::install_arena_binder() { set_arena_data_binder(&session_arena_binder); }

// Gives null for a location that is not an arena. The record is found by the arena's data name,
// not by the location name that store_map uses.
location_data_c* session_data_c::store_arena(game_location_c* location) {
    auto* arena = dynamic_cast<game_location_arena_c*>(location);
    if (arena == nullptr) return nullptr;
    const std::string name = arena->get_data_name().c_str();
    location_data_c* data = find_arena(name.c_str());
    if (data == nullptr) {
        std::unique_ptr<location_data_c> made = make_arena_data(this, name.c_str());
        // Drawn once, when the record is made. Entering again while the record exists hands the
        // same seed to begin_battle. This is the seed2 of the battle's record, not the one of the
        // session.
        made->seed2 = random_seed_init(true, 0);
        QXE_LOG(zv::LOG_REPORT, u"session_data_c::store_arena", "battle data %s: seed %u", name.c_str(), static_cast<unsigned>(made->seed2));
        data = made.get();
        arenas.push_back(std::move(made));
    }
    arena->location_data = data;
    data->location = arena;
    if (auto* battle = dynamic_cast<location_arena_data_c*>(data)) battle->begin_battle(arena, battle->seed2);
    return data;
}

// Puts the recorded switches onto the atoms of a location. The off list goes first, so a uid found
// in both lists would end switched on. A uid without an atom in the location is passed over, as
// are atoms of kinds not named below.
void session_data_c::apply_switches(game_location_c* location) {
    if (location == nullptr) return;
    const switch_record_s* record = find_switches(location->get_name().c_str());
    if (record == nullptr) return;
    // Copies: a switched atom may record its switch again.
    const std::vector<std::uint32_t> off = record->f;
    const std::vector<std::uint32_t> on = record->n;
    const std::string name = location->get_name().c_str();
    auto apply = [this, location, &name](const std::vector<std::uint32_t>& uids, bool offline) {
        for (std::uint32_t uid : uids) {
            atom_c* atom = location->find_atom(uid);
            if (atom == nullptr) continue;
            const std::uint32_t kind = atom->kind();
            if (kind == 0 || kind == 1 || kind == 10)
                atom->set_offline(offline);
            else if (kind == ATOM_KIND_BOAT)
                switch_boat_in(location, name.c_str(), uid, offline);
        }
    };
    apply(off, true);
    apply(on, false);
}

// ---- boats -------------------------------------------------------------------------------

void session_data_c::set_boat_location(const char* location, std::uint32_t boat_uid) {
    // Changes only the record; no atom is removed or spawned here. A later spawn_boats for the new
    // location makes the boat appear there. An unknown uid is ignored.
    for (const auto& b : boats)
        if (b->uid == boat_uid) {
            b->location = location != nullptr ? location : "";
            return;
        }
}

// The atoms changed are those of the session's current location. The location argument only
// selects the boat record, by its recorded place, and without a current location nothing happens.
void session_data_c::switch_boat(const char* location, std::uint32_t uid, bool off) {
    game_location_c* current =
        g_core != nullptr && g_core->session != nullptr ? g_core->session->current_location() : nullptr;
    if (current != nullptr) switch_boat_in(current, location, uid, off);
}

// Works in two steps. With a record for this uid and place, the boats carrying the record's number
// are taken out, and switching on then spawns a new one, so a boat already present is replaced and
// not doubled. Switching off falls back to the atom's own uid when there is no record or no boat
// carried the number. Switching on without a record does nothing.
void session_data_c::switch_boat_in(game_location_c* current, const char* location, std::uint32_t uid, bool off) {
    if (current == nullptr) return;
    const std::string name = location != nullptr ? location : "";
    boat_descriptor_c* record = nullptr;
    for (const auto& b : boats)
        if (b->uid == uid && b->location == name) record = b.get();
    // Collected first: removing an atom changes the kind list.
    auto boats_where = [current](auto&& match) {
        std::vector<atom_c*> found;
        for (atom_c* a = current->atom_list_head(ATOM_KIND_BOAT); a != nullptr; a = a->kind_next)
            if (match(*a)) found.push_back(a);
        return found;
    };
    // While the location is being destroyed, its atoms are left for that teardown to deal with;
    // the hide effect is still requested and the boat still counts as found.
    const bool removable = (current->flags & LOCATION_DESTROYING) == 0;
    std::size_t removed = 0;
    if (record != nullptr) {
        const std::uint32_t number = record->number;
        for (atom_c* a : boats_where([number](atom_c& a) {
                 auto* boat = dynamic_cast<atom_boat_c*>(&a);
                 return boat != nullptr && boat->number == number;
             })) {
            ++removed;
            a->spawn_show_hide_fx(false);
            if (removable) current->remove_atom(a, true);
        }
        if (!off) record->spawn(current);
    }
    // removed counts the boats found by number, even where they could not be taken out, so this
    // fallback does not handle the same boat twice.
    if ((record == nullptr || removed == 0) && off)
        for (atom_c* a : boats_where([uid](atom_c& a) { return a.uid() == uid; }))
            if (removable) current->remove_atom(a, true);
}

void session_data_c::spawn_boats(game_location_c* location) {
    if (location == nullptr) return;
    const std::string name = location->get_name().c_str();
    // By index: a spawn may add records through the scripts it starts.
    for (std::size_t i = 0; i < boats.size(); ++i) {
        // The reference is to the descriptor itself, which the list holds by pointer, so it stays
        // valid when a spawn makes the list grow.
        boat_descriptor_c& b = *boats[i];
        // A boat whose uid is already in the location is skipped, so calling this again for the
        // same location does not double it.
        if (b.location != name || location->find_atom(b.uid) != nullptr) continue;
        b.spawn(location);
    }
}

// An arena record is preferred over a map record of the same name, here and in remove_client. With
// neither, the call does nothing.
void session_data_c::add_client(const char* location, client_base_c* client) {
    location_data_c* data = find_arena(location);
    if (data == nullptr) data = find_map(location);
    if (data != nullptr) data->add_client(client);
}

void session_data_c::remove_client(const char* location, client_base_c* client) {
    location_data_c* data = find_arena(location);
    if (data == nullptr) data = find_map(location);
    if (data != nullptr) data->remove_client(client);
}

// Destroys the record, so pointers obtained from find_map, find_arena, store_map or store_arena
// must not be used afterwards. The last record takes the freed place, which changes the list's
// order. An arena of that name goes first, and a map of the same name then stays.
bool session_data_c::remove_location(const char* name) {
    auto drop = [name](auto& list) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (std::strcmp(list[i]->name().c_str(), name != nullptr ? name : "") == 0) {
                std::swap(list[i], list.back());
                list.pop_back();
                return true;
            }
        return false;
    };
    return drop(arenas) || drop(maps);
}

// ---- scenario registries ------------------------------------------------------------------

const session_data_c::switch_record_s* session_data_c::find_switches(const char* location) const {
    // The pointer leads into the switches list and can go stale as soon as record_switch adds a
    // location, so it must not be kept across calls that may switch atoms.
    for (const switch_record_s& s : switches)
        if (s.location == location) return &s;
    return nullptr;
}

void session_data_c::record_switch(const char* location, std::uint32_t atom_uid, std::uint32_t value) {
    switch_record_s* record = nullptr;
    for (switch_record_s& s : switches)
        if (s.location == location) record = &s;
    if (record == nullptr) {
        switches.push_back(switch_record_s{location != nullptr ? location : "", {}, {}});
        record = &switches.back();
    }
    // Value 0 means switched on and puts the uid into n; any other value means off and puts it
    // into f. The uid is taken out of the opposite list first, so it stands in one of them at
    // most: recording 5 with value 1 and then 0 leaves 5 in n only.
    std::vector<std::uint32_t>& into = value == 0 ? record->n : record->f;
    std::vector<std::uint32_t>& out_of = value == 0 ? record->f : record->n;
    sesd_remove_uid(out_of, atom_uid);
    if (std::find(into.begin(), into.end(), atom_uid) == into.end()) into.push_back(atom_uid);
}

void session_data_c::record_unit_switch(const char* unit_id, bool off) {
    // The same rule for units, by name: off goes to names_b and on to names_a, and a name stands
    // in one of them at most. save writes the two as "noff" and "non".
    const std::string id = unit_id != nullptr ? unit_id : "";
    std::vector<std::string>& into = off ? names_b : names_a;
    std::vector<std::string>& out_of = off ? names_a : names_b;
    // The last entry takes the place of the one that leaves.
    const auto found = std::find(out_of.begin(), out_of.end(), id);
    if (found != out_of.end()) {
        *found = out_of.back();
        out_of.pop_back();
    }
    if (std::find(into.begin(), into.end(), id) == into.end()) into.push_back(id);
}

// Forgets only a switch to off; an entry in the on list stays.
void session_data_c::unrecord_switch(const char* location, std::uint32_t atom_uid) {
    for (switch_record_s& s : switches)
        if (s.location == location) sesd_remove_uid(s.f, atom_uid);
}

void session_data_c::set_map_init(const char* key, const char* value) {
    const std::string k = key != nullptr ? key : "";
    const std::string v = value != nullptr ? value : "";
    if (k.find('/') != std::string::npos || v.find('/') != std::string::npos) {
        // The registry is saved "/"-joined: such a pair would not load back.
        DAchtung("Map initialization refused, \"/\" in [%s]:[%s]", k.c_str(), v.c_str());
        return;
    }
    const auto found = map_inits.find(k);
    if (found != map_inits.end())
        DAchtung("Duplicate map initialization detected! [%s]:[%s]", k.c_str(), found->second.c_str());
    // A second value for a key is reported above but still replaces the first. It is stored before
    // the waiters are told, so a unit that asks map_init_text from its callback gets the new
    // value.
    map_inits[k] = v;
    for (std::size_t i = 0; i < init_waiters.size();) {
        if (init_waiters[i].name != k) {
            ++i;
            continue;
        }
        // The hook gives null when the unit no longer exists; its entry is then simply dropped
        // with the others.
        if (logic_unit_c* unit = init_waiters[i].unit.get<logic_unit_c>()) unit->set_item_map_key(k.c_str(), v.c_str());
        // The last waiter moves into the freed place, and i is not advanced, so the moved one is
        // examined next.
        init_waiters[i] = init_waiters.back();
        init_waiters.pop_back();
    }
}

// False when the key has no value yet, and *value is then left untouched. A null value pointer
// turns this into a plain test.
bool session_data_c::map_init_text(const char* key, std::string* value) const {
    const auto found = map_inits.find(key != nullptr ? key : "");
    if (found == map_inits.end()) return false;
    if (value != nullptr) *value = found->second;
    return true;
}

// Does not look whether the key already has a value: the unit is told at the next set_map_init for
// the key, so a caller asks map_init_text first. The same unit waits once per key.
void session_data_c::wait_map_init(const char* key, logic_unit_c* unit) {
    const std::string k = key != nullptr ? key : "";
    for (const init_waiter_s& w : init_waiters)
        if (w.name == k && w.unit.target == unit) return;
    init_waiters.push_back(init_waiter_s{k, servlib::hook_s(unit)});
}

// ---- time of day and days -----------------------------------------------------------------

void session_data_c::post_new_day(std::uint32_t phase_value) const {
    // The message carries the phase being entered. set_daytime sends it for every change of phase,
    // so a receiver must look at the parameter and not take each message for a new date.
    auto* message = new msg_inpool_c(MSG_NEW_DAY, MSG_BROADCAST);
    message->parameter = phase_value;
    ModuleLogicServer_c::instance()->post_message(message);
}

// Phase 3 is the one that begins a new day: going from 2 to 3 raises the day, while setting 3
// again returns at once and raises nothing. The message is posted before phase itself changes.
void session_data_c::set_daytime(std::uint32_t new_phase) {
    if (new_phase == phase) return;
    if (new_phase == 3) ++day;
    post_new_day(new_phase);
    phase = new_phase;
}

// Moves the clock forward to an hour of the day. An hour earlier than now means tomorrow: from 22
// to 6 raises the day and enters phase 3, while from 6 to 22 only sets the clock, as does the
// present hour itself.
void session_data_c::advance_to(float hour) {
    if (world_time_of_day() > hour) {
        ++day;
        post_new_day(3);
        phase = 3;
    }
    set_world_time_of_day(hour);
}

// Sets the clock alone, held within 0 to 24; day and phase stay as they are.
void session_data_c::set_time(float hour) { set_world_time_of_day(std::clamp(hour, 0.0f, 24.0f)); }

// Brings a time of 24 or more back below 24, with one day and one message for each midnight
// passed: 50 becomes 26, then 2, and the day rises by two. Exactly 24 counts as midnight and gives
// 0. A negative time comes back unchanged.
float session_data_c::cross_midnights(float t) {
    while (t >= 24.0f) {
        ++day;
        t -= 24.0f;
        post_new_day(3);
        phase = 3;
    }
    return t;
}

void session_data_c::add_time(float hours) {
    float t = cross_midnights(world_time_of_day() + hours);
    // Going back takes days off without a message or a change of phase: 1 o'clock plus -3 hours is
    // -2, which becomes 22 on the day before.
    while (t < 0.0f) {
        --day;
        t += 24.0f;
    }
    set_world_time_of_day(t);
}

void session_data_c::travel(float hours) {
    // The configured factor stretches or shortens the trip; without the entry the hours count as
    // given.
    const servlib::bp_str_t* factor = game_config().config_table().get_par(u"travel_time");
    if (factor != nullptr) hours *= factor->to_float(1.0f);
    const float t = world_time_of_day() + hours;
    // The hero arrives rested: full mana (as far as its limit allows), no rage.
    // The counters' change announcement refreshes their displays.
    if (logic_unit_c* hero = g_core != nullptr && g_core->session ? g_core->session->get_hero_lu() : nullptr) {
        hero->item_count_change_by_name("mana", kTravelMana);
        hero->item_count_change_by_name("rage", 0);
    }
    set_world_time_of_day(cross_midnights(t));
}

// ---- random --------------------------------------------------------------------------------

std::uint32_t session_data_c::random(std::uint32_t n, servlib::buf_granula_c& key) const {
    // Maps a checksum of the key, n and the session's seed to a number from 0 to n - 1 (0 when n
    // is 0). The seeds do not advance, so equal keys give equal results, also after a load. The
    // caller's key grows by 8 bytes, so using it again without resetting it gives another draw.
    const std::uint32_t words[2] = {n, mix(seed1)};
    key.append(words, 8);
    const std::uint32_t r = servlib::calc_crc(key.bytes(), key.size()) * 134775813u + 1u;
    // Takes the upper half of the 64-bit product, which scales r to the range without a remainder:
    // r = 0x80000000 with n = 6 gives 3.
    return static_cast<std::uint32_t>((std::uint64_t{r} * n) >> 32);
}

// ---- save and load -------------------------------------------------------------------------

bool session_data_c::save(servlib::storage_folder_c& parent) {
    auto* sesd = new servlib::storage_folder_c("sesd");
    // The folder joins its parent before it is filled. When a location fails to save, the result
    // is false and an incomplete "sesd" remains there, so the caller must not use the parent.
    parent.add(sesd);
    sesd->add(new servlib::storage_uint_c("uid", uid));
    sesd->add(new servlib::storage_uint_c("day", day));
    // A count of -1 is stored as 0xFFFFFFFF and comes back as -1 through the cast in load, which
    // also takes that value when the item is missing.
    sesd->add(new servlib::storage_uint_c("fc", static_cast<std::uint32_t>(battles)));
    sesd->add(new servlib::storage_uint_c("ptime", phase));
    sesd->add(new servlib::storage_uint_c("seed1", seed1));
    sesd->add(new servlib::storage_uint_c("seed2", seed2));
    if (!names_a.empty()) sesd->add(new servlib::storage_str_c("non", sesd_join(names_a, "non").c_str()));
    if (!names_b.empty()) sesd->add(new servlib::storage_str_c("noff", sesd_join(names_b, "noff").c_str()));
    if (!map_inits.empty()) {
        std::vector<std::string> pairs;
        for (const auto& [k, v] : map_inits) {
            pairs.push_back(k);
            pairs.push_back(v);
        }
        // Keys and values alternate, so losing one entry in sesd_join would shift all that follow.
        // set_map_init refuses any "/" to prevent this.
        sesd->add(new servlib::storage_str_c("ii", sesd_join(pairs, "ii").c_str()));
    }
    auto* aoff = new servlib::storage_folder_c("aoff");
    sesd->add(aoff);
    for (const switch_record_s& s : switches) {
        auto* record = new servlib::storage_folder_c(s.location.c_str());
        sesd_put_uids(*record, "n", s.n);
        sesd_put_uids(*record, "f", s.f);
        aoff->add(record);
    }
    auto* boat_folder = new servlib::storage_folder_c("boats");
    sesd->add(boat_folder);
    for (const auto& b : boats) boat_folder->add(b->save().release());

    game_location_c* const current = g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
    auto save_list = [&](const char* key, auto& list) {
        auto* folder = new servlib::storage_folder_c(key);
        sesd->add(folder);
        for (auto& data : list) {
            // A battle's record is never saved.
            if (dynamic_cast<const location_arena_data_c*>(data.get()) != nullptr) continue;
            // The current live location's state goes in as it is now.
            if (data->location != nullptr && data->location == current) data->capture(data->location, 0);
            std::unique_ptr<servlib::storage_folder_c> saved = data->save(sesd, 0);
            if (!saved) return false;
            folder->add(saved.release());
        }
        return true;
    };
    return save_list("arenas", arenas) && save_list("maps", maps);
}

// Checks kinds and sizes of the whole tree without changing anything. Missing items are accepted.
// On failure *where names the first bad item by its path, such as "aoff/town/n" for the on list of
// a location named "town".
bool session_data_c::check_folder(const servlib::storage_folder_c& sesd, std::string* where) {
    for (const char* key : {"uid", "day", "fc", "ptime", "seed1", "seed2"})
        if (!sesd_kind(sesd, key, servlib::storage_kind_uint, "", where)) return false;
    for (const char* key : {"non", "noff", "ii"})
        if (!sesd_kind(sesd, key, servlib::storage_kind_str, "", where)) return false;
    for (const char* key : {"aoff", "boats", "arenas", "maps"})
        if (!sesd_kind(sesd, key, servlib::storage_kind_folder, "", where)) return false;
    // An odd number of parts would leave a key without a value. An empty text has no parts and
    // passes.
    if (sesd.find_item("ii") != nullptr && sesd_split(sesd.get_str("ii").c_str()).size() % 2 != 0) {
        if (where != nullptr) *where = "ii";
        return false;
    }
    if (const servlib::storage_folder_c* aoff = sesd.find_folder("aoff")) {
        if (!sesd_folders_only(*aoff, "aoff/", where)) return false;
        for (std::uint32_t i = 0; i < aoff->count(); ++i) {
            const auto* record = static_cast<const servlib::storage_folder_c*>(aoff->get(i));
            const std::string at = std::string("aoff/") + record->name().c_str() + "/";
            for (const char* key : {"n", "f"}) {
                if (!sesd_kind(*record, key, servlib::storage_kind_file, at, where)) return false;
                const auto* file = static_cast<const servlib::storage_file_c*>(record->find_item(key));
                // Each uid takes four bytes, so 10 bytes would be two uids and a torn third.
                if (file != nullptr && file->size() % 4 != 0) {
                    if (where != nullptr) *where = at + key;
                    return false;
                }
            }
        }
    }
    if (const servlib::storage_folder_c* boat_folder = sesd.find_folder("boats")) {
        if (!sesd_folders_only(*boat_folder, "boats/", where)) return false;
        for (std::uint32_t i = 0; i < boat_folder->count(); ++i) {
            std::string item;
            if (!boat_descriptor_c::check_folder(*static_cast<const servlib::storage_folder_c*>(boat_folder->get(i)),
                                                 &item)) {
                if (where != nullptr)
                    *where = std::string("boats/") + boat_folder->get(i)->name().c_str() + "/" + item;
                return false;
            }
        }
    }
    for (const char* key : {"arenas", "maps"}) {
        const servlib::storage_folder_c* list = sesd.find_folder(key);
        if (list == nullptr) continue;
        const std::string at = std::string(key) + "/";
        if (!sesd_folders_only(*list, at, where)) return false;
        for (std::uint32_t i = 0; i < list->count(); ++i) {
            std::string item;
            if (!location_data_c::check_folder(*static_cast<const servlib::storage_folder_c*>(list->get(i)), &item)) {
                if (where != nullptr) *where = at + list->get(i)->name().c_str() + "/" + item;
                return false;
            }
        }
    }
    return true;
}

bool session_data_c::load(servlib::storage_folder_c& sesd) {
    std::string where;
    if (!check_folder(sesd, &where)) {
        DAchtung("session data: item %s has the wrong kind or size", where.c_str());
        return false;
    }
    // From here on nothing is refused: check_folder has passed, so the casts below are valid and
    // each missing item gets its default.
    uid = sesd.get_uint("uid", 0);
    day = sesd.get_uint("day", 0);
    battles = static_cast<std::int32_t>(sesd.get_uint("fc", 0xFFFFFFFFu));
    phase = sesd.get_uint("ptime", 0);
    names_b = sesd_split(sesd.find_item("noff") != nullptr ? sesd.get_str("noff").c_str() : "");
    names_a = sesd_split(sesd.find_item("non") != nullptr ? sesd.get_str("non").c_str() : "");
    map_inits.clear();
    if (sesd.find_item("ii") != nullptr) {
        const std::vector<std::string> pairs = sesd_split(sesd.get_str("ii").c_str());
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) map_inits[pairs[i]] = pairs[i + 1];
    }
    switches.clear();
    if (const servlib::storage_folder_c* aoff = sesd.find_folder("aoff"))
        for (std::uint32_t i = 0; i < aoff->count(); ++i) {
            const auto* record = static_cast<const servlib::storage_folder_c*>(aoff->get(i));
            switches.push_back(
                switch_record_s{record->name().c_str(), sesd_get_uids(*record, "n"), sesd_get_uids(*record, "f")});
        }
    seed1 = sesd.get_uint("seed1", kDefaultSeed1);
    seed2 = sesd.get_uint("seed2", kDefaultSeed2);
    boats.clear();
    if (const servlib::storage_folder_c* boat_folder = sesd.find_folder("boats"))
        for (std::uint32_t i = 0; i < boat_folder->count(); ++i) {
            auto boat = std::make_unique<boat_descriptor_c>();
            boat->load(*static_cast<const servlib::storage_folder_c*>(boat_folder->get(i)));
            boats.push_back(std::move(boat));
        }
    // Destroys the records of the previous session, so no live location may still use one of them
    // when load is called.
    arenas.clear();
    maps.clear();
    if (servlib::storage_folder_c* list = sesd.find_folder("arenas"))
        for (std::uint32_t i = 0; i < list->count(); ++i) {
            auto* child = static_cast<servlib::storage_folder_c*>(list->get(i));
            // The one maker of arena records, as the arena's entry uses.
            std::unique_ptr<location_data_c> data = make_arena_data(this, child->name().c_str());
            data->load(*child);
            arenas.push_back(std::move(data));
        }
    if (servlib::storage_folder_c* list = sesd.find_folder("maps"))
        for (std::uint32_t i = 0; i < list->count(); ++i) {
            auto* child = static_cast<servlib::storage_folder_c*>(list->get(i));
            auto data = std::make_unique<location_map_data_c>(this, child->name().c_str());
            data->load(*child);
            maps.push_back(std::move(data));
        }
    return true;
}

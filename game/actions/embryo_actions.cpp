/*
 * Carries out four kinds of scenario action that change embryos or the map objects behind them. An
 * action is filled by load, written back by save and acts in execute, which gives up at once
 * without a game UI. Its fields hold names and numbers, not pointers, so the target is looked up
 * anew on each run through the session or the logic server. A switch acts on the live object when
 * one is at hand and otherwise leaves a record with the session data. Requests on embryos go to
 * the logic server's embryo world.
 */
#include "game/actions/embryo_actions.h"

#include "game/actions/action_ui.h"
#include "game/actions/action_world_port.h"

#include "game/atoms/atom.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/logic/actor.h"
#include "game/logic/embryo_world_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

using servlib::storage_folder_c;

namespace embryo_actions_impl {

// Null before the core or its session exists, and the session's own answer otherwise; callers have
// to test it or rely on is_current.
game_location_c* current_location() {
    return g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
}

// True proves that current_location() is not null, which switch_object relies on when it looks for
// the atom.
bool is_current(const std::string& location) {
    game_location_c* current = current_location();
    return current != nullptr && location == current->get_name().c_str();
}

embryo_world_if_c* embryo_world() {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    return server != nullptr ? server->embryo_world() : nullptr;
}

// A non-null result also proves that the embryo world exists, since the record came from it. The
// execute methods below therefore call embryo_world() again after a hit without testing it.
embryo_world_record_s* find_embryo(const char* name) {
    embryo_world_if_c* world = embryo_world();
    return world != nullptr && name != nullptr ? world->find(name) : nullptr;
}

server_session_data_c* session_data() {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    return server != nullptr ? server->session_data() : nullptr;
}

// The uid text after the first "." as unsigned decimal; 0 when empty or not
// a number.
std::uint32_t uid_of(const std::string& text) {
    if (text.empty()) return 0;
    // strtoul reports overflow only through errno and does not clear it on success, so an old
    // error has to be wiped first.
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // The whole text must be digits: "42" gives 42, while "42x" leaves end on the "x" and gives 0.
    // strtoul accepts "-5" and wraps it to a huge number, hence the test of the first character.
    // The UINT32_MAX test matters where unsigned long has 64 bits.
    if (end == text.c_str() || *end != '\0' || errno != 0 || text[0] == '-' || value > UINT32_MAX) return 0;
    return static_cast<std::uint32_t>(value);
}

// A map object switched in view of the player: off, then the kind's hide
// effect; on, then its show effect.
void switch_atom(atom_c& atom, bool off) {
    atom.set_offline(off);
    atom.spawn_show_hide_fx(!off);
}

// "$<id>": the unit's object now when it takes part in the game, else the
// switch waits in the session data's unit lists.
void switch_unit(const char* id, bool off) {
    lu_storage_c* units = g_core != nullptr && g_core->session ? g_core->session->units() : nullptr;
    logic_unit_c* unit = units != nullptr ? units->find_by_id(id, true) : nullptr;
    // The unit must be active and bound, and have both a client and an atom. If one of these is
    // missing, control falls through to the record below, so the switch is not lost.
    if (unit != nullptr && unit->is_active() && (unit->flags() & logic_unit_c::kBound) != 0)
        if (const client_c* client = action_unit_client(unit))
            if (atom_c* atom = action_world_port().client_atom(*client)) {
                switch_atom(*atom, off);
                return;
            }
    if (server_session_data_c* data = session_data()) data->record_unit_switch(id, off);
}

// "*<location>.<uid>" and "^<location>.<uid>".
void switch_object(const std::string& target, bool boat, bool off) {
    const std::size_t dot = target.find('.');
    // For "*mill.42" the dot is at 5, so four characters from index 1 give "mill", and the text
    // after the dot gives 42. Without a dot the whole rest is the location and the uid is 0.
    const std::string location = target.substr(1, dot == std::string::npos ? std::string::npos : dot - 1);
    const std::uint32_t uid = dot == std::string::npos ? 0 : uid_of(target.substr(dot + 1));
    server_session_data_c* data = session_data();
    // On the current location the switch happens at once; for another location it is only recorded
    // with the session data.
    if (is_current(location)) {
        // A boat is taken off the map, or made again from the session's
        // record of it, by the session data, which keeps the boats.
        if (boat) {
            if (data != nullptr) data->switch_boat(location.c_str(), uid, off);
            return;
        }
        // A uid that finds no atom on the current map ends here: nothing is switched and nothing
        // is recorded.
        if (atom_c* atom = current_location()->find_atom(uid)) switch_atom(*atom, off);
        return;
    }
    if (data != nullptr) data->record_switch(location.c_str(), uid, off ? 1 : 0);
}

}  // namespace embryo_actions_impl

// ---- EMBRYO_SWITCH -------------------------------------------------------------------------

void logic_action_embryo_switch_c::load(const storage_folder_c& folder) {
    emb = folder.get_str("emb");
    // A missing "ofl" reads as 0, which means switched on; any other number than 0 means off.
    ofl = folder.get_uint("ofl", 0) != 0;
}

std::unique_ptr<storage_folder_c> logic_action_embryo_switch_c::save() const {
    auto folder = logic_action_c::save();
    // An empty target leaves no "emb" entry, while the flag is written as 0 or 1 in both cases.
    if (emb.length() != 0) folder->add(new servlib::storage_str_c("emb", emb));
    folder->add(new servlib::storage_uint_c("ofl", ofl ? 1 : 0));
    return folder;
}

void logic_action_embryo_switch_c::execute(la_execute_params_s&) {
    using namespace embryo_actions_impl;
    if (action_game_ui() == nullptr || emb.length() == 0) return;
    const std::string target = emb.c_str();
    // The first character picks the kind of target, and a name without one of the three marks is
    // taken as an embryo's. The order of the tests does not matter, as the marks exclude each
    // other.
    if (target[0] == '$') {
        switch_unit(target.c_str() + 1, ofl);
        return;
    }
    if (target[0] == '*' || target[0] == '^') {
        switch_object(target, target[0] == '^', ofl);
        return;
    }
    // An unknown embryo name ends the action silently, with no record for later.
    if (embryo_world_record_s* embryo = find_embryo(target.c_str())) embryo_world()->switch_state(*embryo, ofl);
}

// ---- AGGRESSIVE ----------------------------------------------------------------------------

void logic_action_embryo_aggressive_c::load(const storage_folder_c& folder) {
    emb = folder.get_str("emb");
    agr = folder.get_uint("agr", 0) != 0;
}

std::unique_ptr<storage_folder_c> logic_action_embryo_aggressive_c::save() const {
    auto folder = logic_action_c::save();
    if (emb.length() != 0) folder->add(new servlib::storage_str_c("emb", emb));
    folder->add(new servlib::storage_uint_c("agr", agr ? 1 : 0));
    return folder;
}

void logic_action_embryo_aggressive_c::execute(la_execute_params_s&) {
    using namespace embryo_actions_impl;
    if (action_game_ui() == nullptr || emb.length() == 0) return;
    // The flag is set to the stored value rather than toggled, so running the action twice asks
    // for the same state.
    if (embryo_world_record_s* embryo = find_embryo(emb.c_str())) embryo_world()->set_aggressive(*embryo, agr);
}

// ---- ASSORT --------------------------------------------------------------------------------

void logic_action_embryo_assortment_c::load(const storage_folder_c& folder) {
    emb = folder.get_str("emb");
    tag = folder.get_str("tag");
    clb = folder.get_uint("clb", 0);
}

std::unique_ptr<storage_folder_c> logic_action_embryo_assortment_c::save() const {
    auto folder = logic_action_c::save();
    if (emb.length() != 0) folder->add(new servlib::storage_str_c("emb", emb));
    if (tag.length() != 0) folder->add(new servlib::storage_str_c("tag", tag));
    folder->add(new servlib::storage_uint_c("clb", clb));
    return folder;
}

void logic_action_embryo_assortment_c::execute(la_execute_params_s&) {
    using namespace embryo_actions_impl;
    if (action_game_ui() == nullptr || emb.length() == 0) return;
    // The tag is passed on even when it is empty, together with clb; what they select is left to
    // the embryo world.
    if (embryo_world_record_s* embryo = find_embryo(emb.c_str()))
        embryo_world()->set_assortment(*embryo, tag.c_str(), clb);
}

// ---- FLUSH_EMBRYO --------------------------------------------------------------------------

void logic_action_flush_embryo_c::load(const storage_folder_c& folder) {
    // Reads all three fields whichever form was saved; au then decides in execute which of them
    // count.
    name = folder.get_str("flush_embryo");
    au = folder.get_uint("au", 0);
    in = folder.get_uint("in", 0);
}

std::unique_ptr<storage_folder_c> logic_action_flush_embryo_c::save() const {
    auto folder = logic_action_c::save();
    // The two forms exclude each other: with au set, the name is not written and so does not
    // survive a save.
    if (au == 0) {
        folder->add(new servlib::storage_str_c("flush_embryo", name));
    } else {
        folder->add(new servlib::storage_uint_c("au", au));
        folder->add(new servlib::storage_uint_c("in", in));
    }
    return folder;
}

void logic_action_flush_embryo_c::execute(la_execute_params_s&) {
    using namespace embryo_actions_impl;
    game_ui_port_c* ui = action_game_ui();
    if (ui == nullptr) return;
    embryo_world_record_s* embryo = nullptr;
    if (au != 0) {
        actor_list_c* actors = g_core != nullptr && g_core->session ? g_core->session->actors() : nullptr;
        const actor_c* actor = actors != nullptr ? actor_c::find_by_id(*actors, au) : nullptr;
        // The index counts from 0, so an actor with two boxes accepts 0 and 1. An unknown actor or
        // an index past the end does nothing.
        if (actor == nullptr || in >= actor->boxes().size()) return;
        embryo = find_embryo(actor->boxes()[in]->embryo.c_str());
    } else {
        embryo = find_embryo(name.c_str());
    }
    if (embryo == nullptr) return;
    // Not null here, because the embryo found above came from this world.
    embryo_world_if_c* world = embryo_world();
    // An embryo with a live map object copies from that object's unit into
    // the target: the hero's unit stands in as the flush's target.
    if (!world->can_hand_out(*embryo, kFlushMode)) return;
    world->flush(*embryo, nullptr, kFlushFlags);
    // Reached only after the flush was asked for; an embryo refused by can_hand_out causes no
    // announcement.
    ui->announce_rucksack_changed();
}

// Ties each kind to a factory that makes an empty action with the defaults of its class. A new
// kind of action in this group needs its own row here.
void register_embryo_actions() {
    logic_action_register_kind(logic_action_c::kind_embryo_switch,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_embryo_switch_c); });
    logic_action_register_kind(logic_action_c::kind_aggressive,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_embryo_aggressive_c); });
    logic_action_register_kind(logic_action_c::kind_assort,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_embryo_assortment_c); });
    logic_action_register_kind(logic_action_c::kind_flush_embryo,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_flush_embryo_c); });
}

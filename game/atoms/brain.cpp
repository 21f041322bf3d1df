/*
 * Holds what all brains share: serial numbers, ownership of the chain, the common save keys, and a
 * table of factories indexed by brain type. Loading matches a folder's name to a type, makes a
 * default brain through that type's row, sets its client and lets it read its keys. Apart from the
 * client scenario the rows start empty, so the other factories must be registered before a save is
 * read, or their brains come back as null. The serial counter and the table are plain globals
 * shared by every client. The helpers at the end find and run the Lua scripts named in an atom's
 * definition.
 */
#include "game/atoms/brain.h"

#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "game/atoms/atom.h"
#include "game/atoms/client.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/lua_funcset.h"

namespace brain_frame_impl {

// Indexed by brain type, so the order must follow the enum: "cas" is entry 5, BRAIN_CASTLE. The
// names are also written into saves; a renamed entry would no longer match the folders saved
// before.
const char* const kStorageNames[BRAIN_TYPE_COUNT] = {"mai", "maww", "mafp", "mawar", "cs", "cas",
                                                     "mus", "aai", "aad", "aav", "ee", "ra"};

// The order the factory compares names in; "ee" is never rebuilt.
const std::uint32_t kFactoryOrder[] = {BRAIN_MAP_IDLE,  BRAIN_WAY_WALK,  BRAIN_FOLLOW_PATH, BRAIN_WALK_AND_ROTATE,
                                       BRAIN_CLIENT_SCENARIO, BRAIN_CASTLE, BRAIN_RUN_ANIM_SEQ, BRAIN_ARENA_IDLE,
                                       BRAIN_ARENA_DEAD, BRAIN_ARENA_VICTORY, BRAIN_MULTISTATE};

std::uint32_t g_serial_counter = 0;
// A factory takes no arguments, so this wrapper fixes push to false.
brain_c* make_default_scenario() { return brain_client_scenario_create(false); }

brain_factory_t g_factories[BRAIN_TYPE_COUNT] = {nullptr, nullptr, nullptr, nullptr, &make_default_scenario};

}  // namespace brain_frame_impl

// The serial is the counter's value before the increment: at 7 the brain gets 7 and the counter
// becomes 8.
brain_c::brain_c(std::uint32_t type_in) : serial(brain_frame_impl::g_serial_counter++), type(type_in) {}

brain_c::~brain_c() {
    if (client != nullptr && client->brains == this) client->brains = nullptr;
    // The chain behind is destroyed link by link, without recursion through
    // every destructor of a long chain.
    brain_c* rest = next;
    next = nullptr;
    while (rest != nullptr) {
        brain_c* following = rest->next;
        // Cut before the delete, or the link's own destructor would destroy the following brain,
        // which this loop still has to visit.
        rest->next = nullptr;
        delete rest;
        rest = following;
    }
}

// With the counter at 10, a saved serial 15 raises it to 16 and a saved 3 leaves it at 10; without
// "bru" the brain gets 10 and the counter becomes 11. A brain made by a factory has already used
// up one serial in its constructor.
void brain_c::load(const servlib::storage_folder_c& folder) {
    std::uint32_t& counter = brain_frame_impl::g_serial_counter;
    serial = folder.find_item("bru") != nullptr ? folder.get_uint("bru") : counter;
    if (serial >= counter) counter = serial + 1;
    flags = folder.get_uint("brf", 0);
}

std::unique_ptr<servlib::storage_folder_c> brain_c::save() {
    auto folder = std::make_unique<servlib::storage_folder_c>(brain_storage_name(type));
    folder->add(new servlib::storage_uint_c("brf", flags));
    folder->add(new servlib::storage_uint_c("bru", serial));
    return folder;
}

brain_c* brain_c::create_from_storage(client_c* owner, const servlib::storage_item_base_c& item) {
    const char* name = item.name().c_str();
    if (name == nullptr) name = "";
    for (std::uint32_t type : brain_frame_impl::kFactoryOrder) {
        if (std::strcmp(name, brain_frame_impl::kStorageNames[type]) != 0) continue;
        brain_factory_t factory = brain_frame_impl::g_factories[type];
        // Tested before the item's kind, so a type without a factory gives null even when the item
        // is no folder.
        if (factory == nullptr) return nullptr;
        if (item.kind() != servlib::storage_kind_folder)
            FatalError("NULL pointer conversion: %s:%i", "game/atoms/brain.cpp", __LINE__);
        brain_c* brain = factory();
        if (brain == nullptr) return nullptr;
        // Must precede load: the idle brains read their script name through the client's atom
        // while loading.
        brain->client = owner;
        brain->load(static_cast<const servlib::storage_folder_c&>(item));
        return brain;
    }
    return nullptr;
}

const char* brain_storage_name(std::uint32_t type) {
    return type < BRAIN_TYPE_COUNT ? brain_frame_impl::kStorageNames[type] : nullptr;
}

brain_factory_t brain_register_factory(std::uint32_t type, brain_factory_t factory) {
    if (type >= BRAIN_TYPE_COUNT) return nullptr;
    brain_factory_t previous = brain_frame_impl::g_factories[type];
    brain_frame_impl::g_factories[type] = factory;
    return previous;
}

brain_c* brain_create(std::uint32_t type) {
    if (type >= BRAIN_TYPE_COUNT || brain_frame_impl::g_factories[type] == nullptr) return nullptr;
    return brain_frame_impl::g_factories[type]();
}

std::uint32_t brain_serial_counter() { return brain_frame_impl::g_serial_counter; }
void brain_set_serial_counter(std::uint32_t value) { brain_frame_impl::g_serial_counter = value; }

const servlib::storage_folder_c* brain_atom_scripts(const atom_c* atom) {
    if (atom == nullptr || atom->definition() == nullptr) return nullptr;
    return atom->definition()->find_folder("scripts");
}

servlib::str_c brain_atom_script(const atom_c* atom, const char* key, bool* scripts_present) {
    const servlib::storage_folder_c* scripts = brain_atom_scripts(atom);
    if (scripts_present != nullptr) *scripts_present = scripts != nullptr;
    if (scripts == nullptr) return servlib::str_c();
    return servlib::str_c(scripts->get_str(key).c_str());
}

void brain_run_atom_script(const char* function, client_c* client) {
    if (function == nullptr || client == nullptr) return;
    lua_funcset_c* lua = (g_core != nullptr && g_core->session != nullptr) ? g_core->session->lua_state() : nullptr;
    if (lua == nullptr) {
        DAchtung("brain_map_actor_idle: LUA function execution failed: %s", function);
        return;
    }
    // Kept in a local so that the push and the pop of the Logic stack are decided by the same
    // value, even if the script changes the client's unit.
    logic_unit_c* unit = client->unit;
    lua->push_atom_context(client->atom);
    if (unit != nullptr) lua->push_logic_context(unit);
    const bool ok = lua->ExecuteFunc(function, nullptr);
    // Popped in reverse order of the pushes and before ok is looked at, so a failed script leaves
    // neither context behind.
    if (unit != nullptr) lua->pop_logic_context();
    lua->pop_atom_context();
    if (!ok) DAchtung("brain_map_actor_idle: LUA function execution failed: %s", function);
}

// The idle brains of castles, multistate objects and battle units, and the
// victory, dead and emotion brains of a battle's end.
#include "game/atoms/brain_objects.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "game/atoms/client.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/logic/lua_funcset.h"

#include <memory>

namespace brain_objects_impl {

// Null for a brain without a client; the callers here rely on that instead of testing the client
// themselves.
atom_c* brain_atom(const brain_c& brain) { return brain.client != nullptr ? brain.client->atom : nullptr; }

lua_funcset_c* game_lua() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->lua_state() : nullptr;
}

// Plays the animation from its start; an atom that plays none here is a
// fault of the data that made it (the fatal conversion).
void play_restarted(atom_c* atom, const char* animation, int line) {
    // A missing atom is passed over quietly; only an atom that exists but is not animated is
    // fatal. The line comes from the caller, so the message points at the place that asked for the
    // animation.
    if (atom == nullptr) return;
    if (!atom->is_animated()) FatalError("NULL pointer conversion: %s:%i", "game/atoms/brain_objects.cpp", line);
    atom->play_animation(animation, false, false);
}

// The idle script name of the brain's atom ("" when there is none).
servlib::str_c read_idle_script(const brain_c& brain) { return brain_atom_script(brain_atom(brain), "idle", nullptr); }

// The idle script with the atom on the Atom stack and, with a unit, the
// unit on the Logic stack; failures logged with the brain's text.
void run_idle_script(const brain_c& brain, const servlib::str_c& function, logic_unit_c* unit, const char* failure) {
    atom_c* atom = brain_atom(brain);
    lua_funcset_c* lua = game_lua();
    if (lua == nullptr) {
        DAchtung(failure, function.c_str());
        return;
    }
    // There is no explicit pop for the Atom stack here: the scope object declared after the push
    // stands for it. It is destroyed on return, after the Logic stack has been popped by hand,
    // which keeps the two nested.
    lua->push_atom_context(atom);
    lua_context_scope_c atom_scope(*lua, lua_context_e::ATOM);
    if (unit != nullptr) lua->push_logic_context(unit);
    const bool ok = lua->ExecuteFunc(function.c_str(), nullptr);
    if (unit != nullptr) lua->pop_logic_context();
    if (!ok) DAchtung(failure, function.c_str());
}

// The same text as brain_run_atom_script logs, used here by the castle and the battle idle brain.
constexpr const char* kMapIdleFailure = "brain_map_actor_idle: LUA function execution failed: %s";

}  // namespace brain_objects_impl

using brain_objects_impl::brain_atom;

// ---- idle objects: castle, multistate --------------------------------------------------

void brain_idle_object_c::start_idle() {
    // Read again at every start. Without a script the start ends here: spr is kept and no ACT is
    // sent, so the "idle" animation waits for the next ACT from outside.
    idle_script_ = brain_objects_impl::read_idle_script(*this);
    if (idle_script_.length() == 0) return;
    if (atom_c* atom = brain_atom(*this)) atom->spr = servlib::str_c();
    // A virtual call, so the concrete brain's own ACT branch runs at once, with its choice of unit
    // and failure text.
    on_event(BRAIN_EVENT_ACT, -1);
}

void brain_idle_object_c::act_idle(logic_unit_c* unit, const char* failure) {
    // The script replaces the animation: the "idle" animation is played only for an atom that
    // names no script.
    if (idle_script_.length() == 0) {
        brain_objects_impl::play_restarted(brain_atom(*this), "idle", __LINE__);
        return;
    }
    brain_objects_impl::run_idle_script(*this, idle_script_, unit, failure);
}

// The client must be set before this call, as create_from_storage does. Without one the script
// name stays empty, and a later ACT does nothing as long as there is no atom.
void brain_idle_object_c::load(const servlib::storage_folder_c& folder) {
    brain_c::load(folder);
    idle_script_ = brain_objects_impl::read_idle_script(*this);
}

brain_castle_c::brain_castle_c() : brain_idle_object_c(BRAIN_CASTLE) {}

// Passes no unit, so a castle's script runs with only the Atom stack filled.
void brain_castle_c::on_event(std::int32_t event, std::int32_t) {
    if (event == BRAIN_EVENT_STARTED) start_idle();
    else if (event == BRAIN_EVENT_ACT) act_idle(nullptr, brain_objects_impl::kMapIdleFailure);
}

brain_multistate_c::brain_multistate_c() : brain_idle_object_c(BRAIN_MULTISTATE) {}

void brain_multistate_c::on_event(std::int32_t event, std::int32_t) {
    if (event == BRAIN_EVENT_STARTED) {
        start_idle();
        // Comes after start_idle, so a script's first run happens before the state is set to
        // "default".
        if (atom_c* atom = brain_atom(*this)) atom->set_state("default", false);
    } else if (event == BRAIN_EVENT_ACT) {
        act_idle(client != nullptr ? client->unit : nullptr, "brain_multistate_c: LUA function execution failed: %s");
    }
}

// ---- battle idle --------------------------------------------------------------------------

brain_arena_actor_idle_c::brain_arena_actor_idle_c(bool suspended) : brain_arena_actor_c(BRAIN_ARENA_IDLE) {
    // The bit lives in the common flags, so brain_c::load replaces it with whatever "brf" holds.
    if (suspended) flags |= kSuspended;
}

void brain_arena_actor_idle_c::on_event(std::int32_t event, std::int32_t) {
    switch (event) {
        case BRAIN_EVENT_STARTED: {
            // The script is read and spr cleared even while suspended; only the first run is held
            // back.
            idle_script_ = brain_objects_impl::read_idle_script(*this);
            atom_c* atom = brain_atom(*this);
            if (idle_script_.length() == 0) {
                DAchtung("brain_arena_actor_idle_c: atom <%s> has not idle script",
                         atom != nullptr ? atom->name().c_str() : "");
                return;
            }
            if (atom != nullptr) atom->spr = servlib::str_c();
            if ((flags & kSuspended) == 0) act();
            return;
        }
        case BRAIN_EVENT_RESUMED:
            // Only lifts the suspension. The script runs with the next ACT, not here.
            flags &= ~kSuspended;
            return;
        case BRAIN_EVENT_ACT:
            if ((flags & kSuspended) == 0) act();
            return;
        default:
            return;
    }
}

// Does one idle step. Without the game UI it plays the "idle" animation and needs neither script
// nor arena; with it the atom must stand in an arena location, and the script runs with the atom
// and, where there is one, an attack context.
void brain_arena_actor_idle_c::act() {
    atom_c* atom = brain_atom(*this);
    if (atom == nullptr) return;
    if (!GameUiExists()) {
        if (atom->is_animated()) atom->play_animation("idle", false, false);
        return;
    }
    game_location_c* arena = atom->location();
    if (arena == nullptr || (arena->flags & LOCATION_ARENA) == 0)
        FatalError("NULL pointer conversion: %s:%i", "game/atoms/brain_objects.cpp", __LINE__);
    lua_funcset_c* lua = brain_objects_impl::game_lua();
    if (lua == nullptr || idle_script_.length() == 0) {
        // Reports only the missing Lua state. An empty script name is passed over here, as STARTED
        // logs that case.
        if (idle_script_.length() != 0) DAchtung(brain_objects_impl::kMapIdleFailure, idle_script_.c_str());
        return;
    }
    servlib::hook_target_c* data = arena_port().battle_data(arena, true);
    lua->push_atom_context(atom);
    lua_context_scope_c atom_scope(*lua, lua_context_e::ATOM);
    // May be null; the script then runs without an attack context. The object must outlive the
    // call, because Lua is given a pointer to its record, and it is popped before the object goes.
    std::unique_ptr<arena_attack_context_c> attack = arena_port().idle_attack_context(client, data);
    if (attack) lua->push_context_ptr(lua_context_e::ATTACK, attack->record());
    const bool ok = lua->ExecuteFunc(idle_script_.c_str(), nullptr);
    if (attack) lua->pop_context(lua_context_e::ATTACK);
    if (!ok) DAchtung(brain_objects_impl::kMapIdleFailure, idle_script_.c_str());
}

// A missing script is not reported here, unlike at STARTED.
void brain_arena_actor_idle_c::load(const servlib::storage_folder_c& folder) {
    brain_c::load(folder);
    idle_script_ = brain_objects_impl::read_idle_script(*this);
}

// ---- victory and emotion ------------------------------------------------------------------

void brain_arena_actor_victory_c::on_event(std::int32_t event, std::int32_t) {
    // STARTED is ignored too, so the animation begins with the first ACT.
    if (event != BRAIN_EVENT_ACT) return;
    atom_c* atom = brain_atom(*this);
    if (atom != nullptr && atom->is_animated()) atom->play_animation("victory", false, false);
}

// Needs battle data and an emotion that a factory without arguments cannot supply; this type has
// no row in brain_objects_install and is absent from the factory order.
brain_arena_actor_emotion_c::brain_arena_actor_emotion_c(servlib::hook_target_c* battle_data, std::uint32_t emotion)
    : brain_arena_actor_c(BRAIN_ARENA_EMOTION), battle_data_(battle_data), emotion_(emotion) {}

void brain_arena_actor_emotion_c::on_event(std::int32_t event, std::int32_t param) {
    if (event == BRAIN_EVENT_STARTED) {
        // The start plays the emotion at once, and every later ACT tries it again.
        on_event(BRAIN_EVENT_ACT, param);
        return;
    }
    if (event != BRAIN_EVENT_ACT) return;
    // Stays false when the battle data is gone or the port plays nothing; the atom then falls back
    // to "idle", provided it is animated.
    bool played = false;
    if (battle_data_.target != nullptr)
        played = arena_port().play_pet_emotion(battle_data_.target, static_cast<std::int32_t>(emotion_));
    atom_c* atom = brain_atom(*this);
    if (!played && atom != nullptr && atom->is_animated()) atom->play_animation("idle", false, false);
}

// Must run before saved brains of these types are rebuilt, since an empty row gives null. The
// battle idle brain is made unsuspended, and load then sets its flags from the save.
void brain_objects_install() {
    brain_register_factory(BRAIN_CASTLE, []() -> brain_c* { return new brain_castle_c(); });
    brain_register_factory(BRAIN_MULTISTATE, []() -> brain_c* { return new brain_multistate_c(); });
    brain_register_factory(BRAIN_ARENA_IDLE, []() -> brain_c* { return new brain_arena_actor_idle_c(false); });
    brain_register_factory(BRAIN_ARENA_DEAD, []() -> brain_c* { return new brain_arena_actor_dead_c(); });
    brain_register_factory(BRAIN_ARENA_VICTORY, []() -> brain_c* { return new brain_arena_actor_victory_c(); });
}

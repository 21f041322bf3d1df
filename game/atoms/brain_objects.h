// The everyday brains of map objects and battle units: a castle's and a
// multistate object's idle script, a battle unit's idle script in the
// battle's context, its victory cheer, its stillness when dead, and a pet's
// emotion after a battle. Each idle brain reads its script name from the
// "idle" entry of the atom's "scripts" folder and clears the atom's "spr"
// text before it first acts; without a script it plays the "idle"
// animation from its start.
#pragma once

#include "engine/servlib/files/path.h"
#include "engine/servlib/memory/hook.h"
#include "game/atoms/brain.h"

#include <cstdint>

class logic_unit_c;

// A map object's brain that runs the idle script of its definition.
class brain_idle_object_c : public brain_c {
public:
    void command(const brain_msg_s&) override {}
    // The common keys, then the idle script name again.
    void load(const servlib::storage_folder_c& folder) override;

    const servlib::str_c& idle_script() const { return idle_script_; }

protected:
    using brain_c::brain_c;
    // Started: the idle script read anew; with one, the atom's "spr" cleared
    // and a first act.
    void start_idle();
    // One act: without a script the "idle" animation from its start, else
    // the script, with the unit (if any) on the Logic stack; `failure` is the
    // warning when the call fails.
    void act_idle(logic_unit_c* unit, const char* failure);

    servlib::str_c idle_script_;
};

// A castle: its idle script with the atom on the Atom stack.
class brain_castle_c final : public brain_idle_object_c {
public:
    brain_castle_c();
    void on_event(std::int32_t event, std::int32_t param) override;
};

// A multistate object: as the castle, with its logic unit on the Logic
// stack; started, it takes its "default" state.
class brain_multistate_c final : public brain_idle_object_c {
public:
    brain_multistate_c();
    void on_event(std::int32_t event, std::int32_t param) override;
};

// The base of the battle unit's brains that take commands of no kind.
class brain_arena_actor_c : public brain_c {
public:
    void command(const brain_msg_s&) override {}

protected:
    explicit brain_arena_actor_c(std::uint32_t type_in) : brain_c(type_in) {}
};

// A battle unit idling through its script, with the battle's attack record
// on the Attack stack. Made suspended, it waits for its first resume.
class brain_arena_actor_idle_c final : public brain_arena_actor_c {
public:
    static constexpr std::uint32_t kSuspended = 8;

    explicit brain_arena_actor_idle_c(bool suspended);
    void on_event(std::int32_t event, std::int32_t param) override;
    void load(const servlib::storage_folder_c& folder) override;

    const servlib::str_c& idle_script() const { return idle_script_; }

private:
    void act();
    servlib::str_c idle_script_;
};

// A dead battle unit: it ignores every event and command.
class brain_arena_actor_dead_c final : public brain_arena_actor_c {
public:
    brain_arena_actor_dead_c() : brain_arena_actor_c(BRAIN_ARENA_DEAD) {}
    void on_event(std::int32_t, std::int32_t) override {}
};

// A winning battle unit: it plays "victory" from its start at every act.
class brain_arena_actor_victory_c final : public brain_arena_actor_c {
public:
    brain_arena_actor_victory_c() : brain_arena_actor_c(BRAIN_ARENA_VICTORY) {}
    void on_event(std::int32_t event, std::int32_t param) override;
};

// The hero's pet after a battle: the battle data play the emotion of that
// number while they exist; when they do not play it, the pet idles. Saved
// like every brain, never rebuilt from a save.
class brain_arena_actor_emotion_c final : public brain_arena_actor_c {
public:
    brain_arena_actor_emotion_c(servlib::hook_target_c* battle_data, std::uint32_t emotion);
    void on_event(std::int32_t event, std::int32_t param) override;

private:
    servlib::hook_s battle_data_;
    std::uint32_t emotion_;
};

// Installs the factory rows of the castle, multistate, arena idle, dead and
// victory brains (world_install calls it).
void brain_objects_install();

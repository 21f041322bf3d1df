// Looks into an arena's move-event queue: events by class name and the
// damage commands queued, in queue order.
#pragma once

#include <string>
#include <vector>

#include "game/arena/arena_commands.h"
#include "game/arena/arena_location.h"

namespace queueprobe {

// Compares the whole class name text, so a nested event type must be given with its full scope. A
// name that matches nothing gives 0.
inline std::size_t count_of(const game_location_arena_c& arena, const std::string& name) {
    std::size_t n = 0;
    for (const auto& e : arena.running_events) n += name == e->class_name() ? 1u : 0u;
    return n;
}

// The queue keeps ownership: the pointer is good until its event is taken out. Null means no event
// of that name.
inline const move_event_s* first_of(const game_location_arena_c& arena, const std::string& name) {
    for (const auto& e : arena.running_events)
        if (name == e->class_name()) return e.get();
    return nullptr;
}

// Needs two casts, first to the event that carries a command, then to the command's own type.
// Other events and other commands are skipped.
inline std::vector<const cmd_server_arena_actor_damage_c*> blows(const game_location_arena_c& arena) {
    std::vector<const cmd_server_arena_actor_damage_c*> out;
    for (const auto& e : arena.running_events)
        if (auto* c = dynamic_cast<const move_event_command_s*>(e.get()))
            if (auto* d = dynamic_cast<const cmd_server_arena_actor_damage_c*>(c->command.get())) out.push_back(d);
    return out;
}

}  // namespace queueprobe

// The move event that turns a stack into its "transformto" unit type in the
// middle of a battle (a script's "act_transform"): a new stack of that type
// takes the old one's place, side, count, turn and charges.
#pragma once

#include <string>

#include "engine/servlib/memory/hook.h"
#include "game/atoms/arena_port.h"

class client_arena_actor_c;

// The unit is held weakly: a unit gone before the event runs ends it
// quietly. The animation name is played on the new stack afterwards
// ("death" as a sequence; empty: none).
struct move_event_maketransform_s final : move_event_s {
    move_event_maketransform_s(float start_time, client_arena_actor_c* unit_in, const char* animation_in);
    void execute(game_location_c* arena) override;
    const char* class_name() const override { return "move_event_maketransform_s"; }

    servlib::hook_s unit;
    std::string animation;
};

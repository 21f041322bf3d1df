// The battle set-up: the army line ("@hero/1/knight/10/@enemy/7/orc/5"),
// the weighted draws of the arena's obstacle, pawn and box groups from the
// set-up's own random state, and the placement of the stacks on the board's
// placement rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/arena/arena_lists.h"

// One stack of the line: its side (1 or 4), the row it starts on, its army
// slot (0 when the text is no number), unit name and count.
struct army_stack_s {
    std::uint32_t side = 1;
    std::int32_t row = 0;
    std::int32_t slot = 0;
    std::string name;
    std::int32_t count = 0;
    // Stacks after the same side marker share a group (their row moves
    // together).
    std::int32_t group = 0;
};

struct army_line_s {
    std::vector<army_stack_s> stacks;
    bool tdf = false;
};

// Reads the line: "@hero" selects side 1 (row 0, or 1 when one of its
// stacks has a slot above 5), "@enemy" side 4 (row 3, or 4); "@tdf" sets
// the flag anywhere. A stack cut short by the end of the line is dropped.
army_line_s parse_army_line(const std::string& line);

// The set-up's random state (null outside a set-up); the scope points it at
// a state and clears it however the set-up ends.
std::uint32_t* setup_random_state();
class setup_random_scope_c {
public:
    explicit setup_random_scope_c(std::uint32_t* state);
    ~setup_random_scope_c();
    setup_random_scope_c(const setup_random_scope_c&) = delete;
    setup_random_scope_c& operator=(const setup_random_scope_c&) = delete;
};

// A weighted draw without replacement from the set-up's random state: the
// entry whose weight span holds rand_below(total) is taken out of the lists.
// False when the lists are empty or nothing matches (all weights 0). A
// draw outside a set-up is a fatal error.
bool draw_weighted(weighted_list_s& group, std::string& name);
bool draw_weighted3(weighted_list_s& group, std::string& name, std::string& parameter);

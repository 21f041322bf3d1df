// Values the rules, scripts and screens derive from a unit's parameter
// block: its named values (what condition filters and scripts ask for).
#pragma once

#include <optional>
#include <vector>
#include <string>

struct arena_actor_logic_params_s;

// "level", "count" and "leadership" in decimal, "race" the name of the
// unit's race (none without one); any other name none.
std::optional<std::string> get_named_value(const arena_actor_logic_params_s& params, const char* name);

// The race names: the game UI's list while one exists, else the
// configuration's.
std::vector<std::string> arena_current_race_names();

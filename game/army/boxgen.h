// Box generation scripts: a variant's "script" names a Lua function that
// builds the variant's content at run time through the "Boxgen" set:
// "parcount"/"parlimit" set resource amounts, "object" and "scroll" list
// items and scrolls or set random rules (kept only when a trial roll finds
// something), "rnd" draws from the box's own random state.
//
// The set's record is the variant being built and the state to draw from;
// it is pushed for one script call and popped again whatever the call did.
#pragma once

#include <cstdint>

struct box_variant_s;
struct lua_State;

// Runs the function with the argument over the variant: its boolean
// answer, or false (reported) when it is missing, fails or answers
// something else.
bool exec_genbox_script(box_variant_s& variant, std::uint32_t* state, const char* function, std::uint32_t argument);
// Calls the global function with the argument as a typed unsigned value;
// true when it ran and answered a boolean (stored in result).
bool genbox_call_lua(lua_State* state, bool& result, const char* function, std::uint32_t argument);
// The set's bodies, installed once at start-up.
void army_install_boxgen_set();

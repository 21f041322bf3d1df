/*
 * Keeps one process-wide function pointer and forwards each key query to it.
 */
#include "game/core/key_state.h"

namespace {
key_state_source_t g_key_state_source = nullptr;
}  // namespace

void set_key_state_source(key_state_source_t source) { g_key_state_source = source; }

// The null test short-circuits before the call.
bool key_held(int virtual_key) { return g_key_state_source != nullptr && g_key_state_source(virtual_key); }

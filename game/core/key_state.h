// Whether a key is held right now, as the rule side asks it (scenario
// conditions on Shift, Control and Alt): a source the application installs
// over the platform's asynchronous key state, so that rule code includes no
// input header. Without a source no key is held.
#pragma once

// Virtual-key codes the rule side asks about.
constexpr int kKeyShift = 0x10;
constexpr int kKeyControl = 0x11;
constexpr int kKeyAlt = 0x12;

using key_state_source_t = bool (*)(int virtual_key);
// Null removes the source.
void set_key_state_source(key_state_source_t source);
bool key_held(int virtual_key);

/*
 * Passes the scan code to the platform's key table and returns its index.
 */
#include "engine/input/state.h"

#include "platform/dinput/dik.h"

namespace input {

int keySlot(unsigned dik) { return platform::namedKeyIndex(dik); }

}  // namespace input

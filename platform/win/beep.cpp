/*
 * Logs each tone and reports success at once, without waiting out the duration.
 */
#include "platform/win/beep.h"

#include <cstdio>

namespace platform {

BOOL Beep(DWORD frequency, DWORD duration) {
    std::fprintf(stderr, "Beep %u %u\n", static_cast<unsigned>(frequency), static_cast<unsigned>(duration));
    return TRUE;
}

}  // namespace platform

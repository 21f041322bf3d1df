// The speaker tone: there is no speaker here, so each tone's frequency and
// duration are written to standard error as "Beep <hz> <ms>".
#pragma once

#include "platform/win/win_types.h"

namespace platform {

BOOL Beep(DWORD frequency, DWORD duration);

}  // namespace platform

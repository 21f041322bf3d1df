/*
 * Keeps a separate last error code for each thread, initially ERROR_SUCCESS.
 */
#include "platform/win/win_types.h"

namespace platform {

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

}  // namespace platform

// How the platform layer reports. It sits below the engine's log, so it
// reports through one hook that the engine installs at start-up (its records
// go out on the "PLATFORM" channel); until then, and always for not-ported
// calls, the text also goes to standard error.
#pragma once

namespace platform {

// Levels as the engine's log counts them: 0 fatal, 1 error, 2 warning,
// 3 report, 4 debug.
using ReportHook = void (*)(int level, const char* text, const char* file, int line,
                            const char* function);

void setReportHook(ReportHook hook);
void report(int level, const char* text, const char* file, int line, const char* function);

// A Windows call this project has not ported yet: reported once per call name
// and source location, at error level and on standard error, never silent.
void reportNotPorted(const char* call, const char* file, int line, const char* function);

}  // namespace platform

#define PLATFORM_NOT_PORTED(call) ::platform::reportNotPorted(call, __FILE__, __LINE__, __func__)

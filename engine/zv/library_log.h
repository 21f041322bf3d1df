// Routes the utility library's three report hooks (error, warning, debug
// print) into the log on the "SERVLIB" channel, at Error, Warning and Report
// level, so that what the library reports reaches the log file instead of
// being dropped or shown in a box.
#pragma once

namespace zv {

inline constexpr const char16_t* kLibraryLogChannel = u"SERVLIB";

// Installs the three hooks; the program calls it at start-up, after the
// library itself started (which installs its default hooks).
void installLibraryLogHooks();

}  // namespace zv

// The switches the project added for running and testing the game
// ("--headless", "--frames N", "--fixed-step MS") and the usage text
// ("--help", "-h"), checked before the engine starts: a missing or malformed
// value is refused at once instead of being read as 0. The game's own
// switches ("-language=", "-wd", "-load", "-res", "-dev") are read later, as
// before, and unknown switches stay ignored.
#pragma once

#include <cstdio>

namespace qx {

// The usage text: our switches and the game's own that the program honours.
const char* usageText();

// Exit codes of the check.
constexpr int kSwitchesOk = -1;       // go on and start the game
constexpr int kSwitchesHelp = 0;      // the usage text was printed
constexpr int kSwitchesRefused = 2;   // one line naming switch and value was printed

// Checks argv (argv[0] is the program). Prints the usage text to `out` for
// "--help" or "-h", or one refusal line to `err` for the first bad value.
int checkOwnSwitches(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace qx

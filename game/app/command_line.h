// The game's own switches, read during the "starting" step: "-load NAME",
// "-res WIDTH HEIGHT WINDOWED" and "-dev". ("-language=" and "-wd" are read
// earlier by the application.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class app_config_c;
class game_config_c;

namespace qx {

struct CommandLineSwitches {
    bool load = false;
    std::string location;  // at most 127 characters
    bool res = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool windowed = false;  // false when its token was missing
    bool dev = false;
};

// Parses a whole process command line (8-bit): the program name (quoted, or
// up to the first space) is skipped, the rest split at single spaces.
CommandLineSwitches parseCommandLine(std::string_view commandLine);
// "1", "true", "enable": true; anything else false.
bool parseSwitchBool(std::string_view token);

// Stores what the switches set: the start location, the screen size (when
// both are above 0) and the windowed flag, and developer mode.
void applyCommandLine(const CommandLineSwitches& switches, app_config_c* app, game_config_c* game);

// The process command line as 8-bit text in the engine's code page.
std::string processCommandLine();

}  // namespace qx
